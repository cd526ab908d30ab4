// Every built-in default script of every ELF emulation parses into the
// statement model (a fault here would stop every link without -T).

#include <string>

#include "script_test_util.h"
#include "vy/emul/elf-scripts.h"

namespace {

struct emulation_case {
  const char *name;
  const elf_script_constants *constants;
  qel_architecture arch;
};

const emulation_case emulations[] = {
    {"elf_i386", &elf_i386_script_constants, arch_i386},
    {"elf_x86_64", &elf_x86_64_script_constants, arch_i386},
    {"elf32_x86_64", &elf32_x86_64_script_constants, arch_i386},
    {"elf_l1om", &elf_l1om_script_constants, arch_l1om},
    {"elf_k1om", &elf_k1om_script_constants, arch_k1om},
};

TEST_F(ScriptTest, EveryBuiltInScriptParses) {
  for (const emulation_case &e : emulations) {
    for (int k = 0; k < built_in_script_count; k++) {
      reset_script_state();
      vyfile_output_architecture = arch_unknown;
      std::string text = elf_generate_script(*e.constants, static_cast<built_in_script_kind>(k));
      SCOPED_TRACE(std::string(e.name) + " " + built_in_script_suffix(static_cast<built_in_script_kind>(k)));
      ASSERT_EQ(0, parse_text(text, input_script, "built in linker script"));
      // OUTPUT_ARCH chose the architecture.
      EXPECT_EQ(e.arch, vyfile_output_architecture);
      EXPECT_NE(nullptr, output_target);
      // Relocatable scripts place sections by name only; the others lay
      // out .text and friends.
      bool has_text = false;
      for (output_section_statement *os : output_sections())
        if (std::strcmp(os->name, ".text") == 0)
          has_text = true;
      EXPECT_TRUE(has_text);
    }
  }
}

}  // namespace
