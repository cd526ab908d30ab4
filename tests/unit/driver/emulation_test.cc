// Emulation dispatch: choice by name, the listings, the default target and
// the neutral results of optional hooks an emulation leaves empty.  A fault
// here picks the wrong target or calls through a null hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/qellink.h"
#include "vy/vyheaders.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vylang.h"

namespace {

std::string listed(void (*list)(FILE *)) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  list(stream);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(Emulation, ListInOrder) {
  EXPECT_EQ(listed(vyemul_list_emulations), "elf_i386 i386linux elf_x86_64 elf32_x86_64 elf_l1om elf_k1om");
  const char *targets[] = {"elf32-i386",   "a.out-i386-linux", "elf64-x86-64",
                           "elf32-x86-64", "elf64-l1om",       "elf64-k1om"};
  int i = 0;
  for (emulation_hooks **e = vy_emulations; *e != nullptr; e++, i++) {
    ASSERT_LT(i, 6);
    EXPECT_STREQ((*e)->target_name, targets[i]);
    // Slots 0 to 12 are set in every table.
    EXPECT_NE((*e)->before_parse, nullptr);
    EXPECT_NE((*e)->syslib, nullptr);
    EXPECT_NE((*e)->hll, nullptr);
    EXPECT_NE((*e)->after_parse, nullptr);
    EXPECT_NE((*e)->after_open, nullptr);
    EXPECT_NE((*e)->after_allocation, nullptr);
    EXPECT_NE((*e)->set_output_arch, nullptr);
    EXPECT_NE((*e)->choose_target, nullptr);
    EXPECT_NE((*e)->before_allocation, nullptr);
    EXPECT_NE((*e)->get_script, nullptr);
    EXPECT_NE((*e)->finish, nullptr);
  }
  EXPECT_EQ(i, 6);
}

TEST(Emulation, ChoiceByNameDropsZem) {
  vyemul_choose_mode("zemelf_x86_64");
  ASSERT_NE(vyemul_current(), nullptr);
  EXPECT_STREQ(vyemul_current()->emulation_name, "elf_x86_64");
  vyemul_choose_mode("elf32_x86_64");
  EXPECT_STREQ(vyemul_current()->emulation_name, "elf32_x86_64");
}

TEST(Emulation, UnknownNameIsFatalAndListsTheEmulations) {
  program_name = "vy";
  EXPECT_EXIT(vyemul_choose_mode("elf_386"), ::testing::ExitedWithCode(1),
              "vy: unrecognised emulation mode: elf_386\nSupported "
              "emulations: elf_i386 i386linux elf_x86_64 elf32_x86_64 "
              "elf_l1om elf_k1om\n");
  // The name must match exactly.
  EXPECT_EXIT(vyemul_choose_mode("elf_i386x"), ::testing::ExitedWithCode(1), "unrecognised emulation mode");
  EXPECT_EXIT(vyemul_choose_mode("zem"), ::testing::ExitedWithCode(1), "unrecognised emulation mode: zem");
}

TEST(Emulation, DefaultTargetComesFromTheEnvironmentFirst) {
  vyemul_choose_mode("elf_k1om");
  unsetenv("ZAQTARGET");
  EXPECT_STREQ(vyemul_choose_target(0, nullptr), "elf64-k1om");
  setenv("ZAQTARGET", "srec", 1);
  EXPECT_STREQ(vyemul_choose_target(0, nullptr), "srec");
  unsetenv("ZAQTARGET");
}

// Before the options every emulation chooses the output architecture and
// allows dynamic inputs and shared outputs.
TEST(Emulation, BeforeParseSetsArchitectureAndModes) {
  struct Row {
    const char *name;
    qel_architecture arch;
    unsigned long mach;  // 0: not checked
  };
  const Row rows[] = {
      {"elf_i386", arch_i386, 0},
      {"i386linux", arch_i386, 0},
      {"elf_x86_64", arch_i386, qel_mach_x86_64},
      {"elf32_x86_64", arch_i386, qel_mach_x64_32},
      {"elf_l1om", arch_l1om, 0},
      {"elf_k1om", arch_k1om, 0},
  };
  for (const Row &row : rows) {
    vy_set_default_settings();
    vyfile_output_architecture = arch_unknown;
    vyfile_output_machine = 0;
    vyemul_choose_mode(row.name);
    vyemul_before_parse();
    EXPECT_EQ(vyfile_output_architecture, row.arch) << row.name;
    if (row.mach != 0)
      EXPECT_EQ(vyfile_output_machine, row.mach) << row.name;
    EXPECT_EQ(input_flags.dynamic, 1) << row.name;
    EXPECT_EQ(config.shared_supported, 1) << row.name;
  }
}

void set_mark() {
  config.stats = 1;
}

// An emulation whose optional slots are all empty.
TEST(Emulation, EmptyOptionalHooksGiveNeutralResults) {
  emulation_hooks bare = *vy_emulations[0];
  bare.create_output_section_statements = nullptr;
  bare.open_dynamic_archive = nullptr;
  bare.place_orphan = nullptr;
  bare.set_symbols = nullptr;
  bare.parse_args = nullptr;
  bare.add_options = nullptr;
  bare.handle_option = nullptr;
  bare.unrecognized_file = nullptr;
  bare.list_options = nullptr;
  bare.recognized_file = nullptr;
  bare.find_potential_libraries = nullptr;
  bare.new_vers_pattern = nullptr;
  bare.finish = set_mark;
  bare.emulation_name = "bare";

  emulation_hooks *saved = vy_emulations[0];
  vy_emulations[0] = &bare;
  vyemul_choose_mode("bare");
  vyemul_create_output_section_statements();
  vyemul_set_symbols();
  EXPECT_FALSE(vyemul_open_dynamic_archive("", nullptr, nullptr));
  EXPECT_EQ(vyemul_place_orphan(nullptr, ".x", 0), nullptr);
  EXPECT_FALSE(vyemul_parse_args(0, nullptr));
  EXPECT_FALSE(vyemul_handle_option('z'));
  EXPECT_FALSE(vyemul_unrecognized_file(nullptr));
  EXPECT_FALSE(vyemul_recognized_file(nullptr));
  EXPECT_FALSE(vyemul_find_potential_libraries(nullptr, nullptr));
  version_expr pattern{};
  EXPECT_EQ(vyemul_new_vers_pattern(&pattern), &pattern);
  char *shortopts = nullptr;
  vyemul_add_options(0, &shortopts, 0, nullptr, 0, nullptr);
  EXPECT_EQ(shortopts, nullptr);
  // Mandatory hooks go to the table.
  config.stats = 0;
  vyemul_finish();
  EXPECT_EQ(config.stats, 1);
  vy_emulations[0] = saved;
}

TEST(Emulation, OptionsListedPerEmulationOrNone) {
  std::string text = listed(vyemul_list_emulation_options);
  bool any = false;
  for (emulation_hooks **e = vy_emulations; *e != nullptr; e++)
    any = any || (*e)->list_options != nullptr;
  if (any)
    EXPECT_NE(text.find(": \n"), std::string::npos);
  else
    EXPECT_EQ(text, "  no emulation specific options.\n");
}

}  // namespace

namespace {

// The entry symbol becomes an undefined reference so that archives supply
// it, unless it is an address given on the command line.
TEST(Emulation, EntrySymbolBecomesUndefined) {
  struct Row {
    const char *entry;
    bool from_cmdline;
    bool executable;
    const char *want;  // the name entered, or null
  };
  const Row rows[] = {
      {"start", true, true, "start"},    {"start", true, false, "start"}, {"_start", false, true, "_start"},
      {"_start", false, false, nullptr},  // ENTRY in a shared-object link
      {"0x1000", true, true, nullptr},   {"4096", true, true, nullptr},   {"0x10zz", true, true, "0x10zz"},
      {"0x1000", false, true, "0x1000"}, {nullptr, false, true, nullptr},
  };
  lang_init();
  for (const Row &row : rows) {
    vy_set_default_settings();
    link_info.executable = row.executable;
    entry_symbol.name = nullptr;
    entry_symbol.next = nullptr;
    entry_from_cmdline = false;
    if (row.entry != nullptr)
      lang_add_entry(row.entry, row.from_cmdline);
    after_parse_default();
    if (row.want == nullptr) {
      EXPECT_EQ(entry_symbol.next, nullptr) << (row.entry ? row.entry : "-");
    } else {
      ASSERT_NE(entry_symbol.next, nullptr) << row.entry;
      EXPECT_STREQ(entry_symbol.next->name, row.want);
    }
  }
  entry_symbol.name = nullptr;
  entry_symbol.next = nullptr;
  lang_finish();
}

}  // namespace
