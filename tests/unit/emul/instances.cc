// The five ELF emulation instances: their hook tables and constants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel/qel.h"
#include "vy/vyheaders.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"

namespace {

// Runs a table of five emulation instances against their hook tables, with each row holding the
// names and architecture code its hooks should yield. The static tests read the tables alone:
// which slots are filled, which are shared defaults, which are null and which functions differ
// between instances. The other two call before_parse and get_script, which work with global link
// settings, so they reset those with vy_set_default_settings before each instance.
struct instance_case {
  emulation_hooks *hooks;
  const char *name, *target, *arch, *format;
  qel_architecture arch_code;
};

// The first three rows share arch_i386 and are told apart by the machine in the arch string, so
// the architecture code alone can't show that two of them were swapped.
const instance_case instances[] = {
    {&vy_elf_i386_emulation, "elf_i386", "elf32-i386", "i386", "elf32-i386", arch_i386},
    {&vy_elf_x86_64_emulation, "elf_x86_64", "elf64-x86-64", "i386:x86-64", "elf64-x86-64", arch_i386},
    {&vy_elf32_x86_64_emulation, "elf32_x86_64", "elf32-x86-64", "i386:x64-32", "elf32-x86-64", arch_i386},
    {&vy_elf_l1om_emulation, "elf_l1om", "elf64-l1om", "l1om", "elf64-l1om", arch_l1om},
    {&vy_elf_k1om_emulation, "elf_k1om", "elf64-k1om", "k1om", "elf64-k1om", arch_k1om},
};

}  // namespace

// The slots the driver must find set are set, and the ones the ELF
// emulations leave empty are null (so a version pattern passes unchanged).
TEST(ElfInstances, HookTables) {
  for (const instance_case &c : instances) {
    const emulation_hooks &h = *c.hooks;
    EXPECT_STREQ(c.name, h.emulation_name);
    EXPECT_STREQ(c.target, h.target_name);
    EXPECT_TRUE(h.before_parse && h.syslib && h.hll && h.after_parse && h.after_open && h.after_allocation &&
                h.set_output_arch && h.choose_target && h.before_allocation && h.get_script && h.finish)
        << c.name;
    EXPECT_EQ(syslib_default, h.syslib);
    EXPECT_EQ(after_parse_default, h.after_parse);
    EXPECT_EQ(set_output_arch_default, h.set_output_arch);
    EXPECT_EQ(vyemul_default_target, h.choose_target);
    EXPECT_EQ(finish_default, h.finish);
    EXPECT_TRUE(h.open_dynamic_archive && h.place_orphan && h.add_options && h.handle_option && h.list_options &&
                h.recognized_file)
        << c.name;
    // An OR of pointers is false only when all of them are null, so one filled slot is enough to
    // fail.
    EXPECT_FALSE(h.create_output_section_statements || h.set_symbols || h.parse_args || h.unrecognized_file ||
                 h.find_potential_libraries || h.new_vers_pattern)
        << c.name;
  }
}

// Each instance has its own functions and its own constants: catches two
// tables sharing one instance.
TEST(ElfInstances, EachHasItsOwnHooks) {
  for (const instance_case &a : instances)
    for (const instance_case &b : instances)
      if (&a != &b) {
        EXPECT_NE(a.hooks->before_parse, b.hooks->before_parse);
        EXPECT_NE(a.hooks->get_script, b.hooks->get_script);
        EXPECT_NE(a.hooks->handle_option, b.hooks->handle_option);
      }
}

TEST(ElfInstances, BeforeParseSetsArchitectureAndInputModes) {
  for (const instance_case &c : instances) {
    vy_set_default_settings();
    // Cleared after the reset, so a true value below can only come from the hook.
    input_flags.dynamic = false;
    config.shared_supported = false;
    c.hooks->before_parse();
    EXPECT_TRUE(input_flags.dynamic) << c.name;
    EXPECT_TRUE(config.shared_supported) << c.name;
    EXPECT_EQ(c.arch_code, vyfile_output_architecture) << c.name;
    const qel_arch_info *info = qel_scan_arch(c.arch);
    // When the lookup finds no entry for the arch string, the machine number is not compared.
    if (info != nullptr)
      EXPECT_EQ(info->mach, vyfile_output_machine) << c.name;
  }
}

TEST(ElfInstances, DefaultScriptOfEachInstance) {
  for (const instance_case &c : instances) {
    vy_set_default_settings();
    // Starts at 1, so the 0 expected below shows that the hook wrote to it.
    int isfile = 1;
    const char *script = c.hooks->get_script(&isfile);
    EXPECT_EQ(0, isfile);
    std::string text = script;
    EXPECT_EQ(0u, text.find("/* Script for -z combreloc: combine and sort reloc sections */")) << c.name;
    EXPECT_NE(std::string::npos, text.find(std::string("OUTPUT_FORMAT(\"") + c.format + "\"")) << c.name;
    // The closing parenthesis matters: "i386" is a prefix of "i386:x86-64", and without it the
    // elf_i386 row would also accept another instance's script.
    EXPECT_NE(std::string::npos, text.find(std::string("OUTPUT_ARCH(") + c.arch + ")")) << c.name;
  }
}
