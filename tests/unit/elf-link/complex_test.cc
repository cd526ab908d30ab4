// Complex relocation expressions and self-describing relocation fields:
// each case names the fault it would catch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-complex.h"

namespace {

using elflinktest::elf_link_fixture;

// Evaluates prefix-notation relocation expressions and applies relocations whose addend describes
// the bit field to write, checking values, messages and status codes. The fixture carries one
// small x86-64 object through loading and placement at fixed output addresses, then SetUp gathers
// its local symbols and their sections into env. Expression tests go through eval, which passes
// env to eval_symbol; the field test calls qel_elf_perform_complex_relocation on a byte buffer of
// its own.
struct complex_fixture : elf_link_fixture {
  qel_file *in = nullptr;
  std::vector<elf_internal_sym> syms;
  std::vector<qel_section *> secs;
  complex_reloc_env env{};

  void SetUp() override {
    elf_link_fixture::SetUp();
    open_output("elf64-x86-64", "out");
    in = open_input(compile("a.s", ".text\nlab: .zero 8\n.globl gsym\ngsym: .zero 8\n"
                                   ".data\n.globl dsym\ndsym: .quad 0\n.globl lab2\nlab2: .quad 0\n"),
                    "elf64-x86-64");
    // load appends the object to info.input_files, which place_sections walks, and placement
    // creates the output sections whose addresses are set next. With .text at 0x1000, lab is
    // 0x1000, gsym is 8 bytes on at 0x1008, and the 16-byte section ends at 0x1010.
    ASSERT_TRUE(elflinktest::load(&info, out, in)) << all_messages();
    ASSERT_TRUE(elflinktest::place_sections(&info, out));
    qel_get_section_by_name(out, ".text")->vma = 0x1000;
    qel_get_section_by_name(out, ".data")->vma = 0x2000;
    elf_internal_shdr *symtab = &elf_tdata(in)->symtab_hdr;
    // sh_info of a symbol table counts its local symbols, so globals such as gsym are not in syms
    // and must be found through the link hash table.
    size_t nlocal = symtab->sh_info;
    elf_internal_sym *all = qel_elf_get_elf_syms(in, symtab, nlocal, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(all, nullptr);
    syms.assign(all, all + nlocal);
    free(all);
    // Keeps secs parallel to syms: one entry per symbol, null for an undefined symbol (index 0) or
    // a reserved index from 0xff00 up.
    for (auto &s : syms)
      secs.push_back(s.st_shndx != 0 && s.st_shndx < 0xff00 ? qel_section_from_elf_index(in, s.st_shndx) : nullptr);
    // env holds raw pointers into both vectors, so neither may be resized after this.
    env = {&info, out, in, syms.data(), syms.size(), secs.data()};
  }

  bool eval(const std::string &text, qel_vma *value, bool signed_p = false) {
    const char *p = text.c_str();
    return eval_symbol(value, &p, &env, 0x1234, signed_p);
  }
};

struct expr_case {
  const char *fault;
  const char *text;
  bool signed_p;
  qel_vma value;
};

TEST_F(complex_fixture, expressions_evaluate) {
  // Numbers after '#' are hexadecimal and operators nest: ">><<#1 #3f #3f" shifts 1 left by 63,
  // then right by 63, giving all ones when signed and 1 when not.
  const expr_case cases[] = {
      {"two-operand operator with separator", "+#10 #5", false, 0x15},
      {"':' after an operator is skipped", "+:#10 #5", false, 0x15},
      {"'<=' tried before '<'", "<=#3 #3", false, 1},
      {"'<' of equal values", "<#3 #3", false, 0},
      {"arithmetic shift in signed mode", ">><<#1 #3f #3f", true, ~(qel_vma)0},
      {"logical shift otherwise", ">><<#1 #3f #3f", false, 1},
      {"current address", "+. #1", false, 0x1235},
      {"negation", "0-#1", false, ~(qel_vma)0},
      {"signed division", "/0-#8 #2", true, (qel_vma)-4},
      {"shift by 64 or more is defined", "<<#1 #40", false, 0},
      {"most negative / -1 wraps", "/<<#1 #3f 0-#1", true, (qel_vma)1 << 63},
      {"local symbol", "s3 lab", false, 0x1000},
      {"global symbol", "s4 gsym", false, 0x1008},
      {"section by name", "S5 .data", false, 0x2000},
      {"section end", "S9 .text.end", false, 0x1010},
  };
  for (auto &c : cases) {
    qel_vma v = 0;
    EXPECT_TRUE(eval(c.text, &v, c.signed_p)) << c.fault << ": " << all_messages();
    EXPECT_EQ(v, c.value) << c.fault;
  }
}

struct failure_case {
  const char *fault;
  std::string text;
  const char *message;  // or null: only error_invalid_operation
};

TEST_F(complex_fixture, bad_expressions_fail_without_crashing) {
  const failure_case cases[] = {
      {"division by zero", "/#10 #0", "division by zero in complex symbol"},
      {"remainder by zero", "%#10 #0", "division by zero in complex symbol"},
      {"undefined name", "s4 nope", "undefined symbol reference in complex symbol: nope"},
      {"undefined section", "S4 nope", "undefined section reference in complex symbol: nope"},
      {"name length past the text", "s99 ab", nullptr},
      {"no separator before the name", "s4", nullptr},
      {"missing second operand", "+#1", nullptr},
      {"expression longer than 4096", "+#1 " + std::string(5000, '#'), nullptr},
      {"unknown operator", "@#1", "unknown operator '@' in complex symbol"},
  };
  for (auto &c : cases) {
    // Recorded messages and the library error outlast a call; uncleared, the remainder case could
    // pass on the division case's identical message.
    elflinktest::messages().clear();
    qel_set_error(error_none);
    qel_vma v;
    EXPECT_FALSE(eval(c.text, &v)) << c.fault;
    if (c.message != nullptr)
      EXPECT_TRUE(elflinktest::any_message_contains(c.message)) << c.fault << ": " << all_messages();
    else
      EXPECT_EQ(qel_get_error(), error_invalid_operation) << c.fault;
  }
}

TEST_F(complex_fixture, symbol_of_a_shared_object_has_no_output_section) {
  link_hash_entry *h = qel_link_hash_lookup(info.hash, "dsym", false, false, true);
  ASSERT_NE(h, nullptr);
  qel_section *sec = h->u.def.section;
  qel_section *saved = sec->output_section;
  // Clearing the output section imitates a symbol from a shared object; the pointer is put back
  // once the checks are done.
  sec->output_section = nullptr;
  qel_vma v;
  EXPECT_FALSE(eval("s4 dsym", &v));
  EXPECT_TRUE(elflinktest::any_message_contains("has no output section")) << all_messages();
  sec->output_section = saved;
}

TEST_F(complex_fixture, self_describing_fields) {
  qel_section *text = qel_get_section_by_name(in, ".text");
  std::vector<qel_byte> contents(text->size, 0);
  elf_internal_rela rel{};
  // lsb0, start 15, len 8, wordsz 4, chunksz 2.
  rel.r_addend = 15 | (8 << 6) | (4 << 18) | (2 << 22) | (1 << 27);
  EXPECT_EQ(qel_elf_perform_complex_relocation(in, text, contents.data(), &rel, 0xab), reloc_status_ok);
  // Bits 15 to 8 make the word 0xab00. The high 2-byte chunk, 0, comes first, then 0xab00 in
  // little-endian order, so 0xab lands in byte 3.
  EXPECT_EQ(std::vector<qel_byte>(contents.begin(), contents.begin() + 4), (std::vector<qel_byte>{0, 0, 0, 0xab}));
  // A value too wide for an unsigned 8-bit field overflows.
  EXPECT_EQ(qel_elf_perform_complex_relocation(in, text, contents.data(), &rel, 0x1ab), reloc_status_overflow);

  struct bad {
    const char *fault;
    int64_t addend;
    uint64_t offset;
  } cases[] = {
      {"field longer than its word", 0 | (40 << 6) | (4 << 18) | (4 << 22), 0},
      {"unit size 3", 0 | (8 << 6) | (3 << 18) | (3 << 22), 0},
      {"word past the section", 0 | (8 << 6) | (4 << 18) | (4 << 22), 14},
  };
  for (auto &c : cases) {
    // The cases break one limit each: 40 bits exceed a 4-byte word's 32, 3 is no valid unit size,
    // and 4 bytes at offset 14 pass the section's 16.
    rel.r_addend = c.addend;
    rel.r_offset = c.offset;
    EXPECT_NE(qel_elf_perform_complex_relocation(in, text, contents.data(), &rel, 1), reloc_status_ok) << c.fault;
  }
}

}  // namespace
