// Stabs merging of objects whose .stab/.stabstr sections are written byte by
// byte: one string table, one unit header, repeated header runs replaced by
// N_EXCL, and string indices outside the string section refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/stabs.h"

namespace {

using elflinktest::elf_link_fixture;

struct stab {
  std::string str;  // "" gives string index 0
  unsigned type;
  unsigned desc;
  unsigned value;
};

// The assembly of a unit: a header entry first, then the entries, with
// their strings in .stabstr. `bad_index` replaces the string index of
// entry n (1-based after the header) when not 0.
std::string unit_source(const std::string &unit, const std::vector<stab> &entries, size_t bad_entry = 0,
                        unsigned bad_index = 0) {
  std::string strtab(1, '\0');
  auto add = [&](const std::string &s) -> unsigned {
    if (s.empty())
      return 0;
    unsigned at = (unsigned)strtab.size();
    strtab += s;
    strtab += '\0';
    return at;
  };
  std::vector<unsigned> idx;
  unsigned unit_idx = add(unit);
  for (auto &e : entries)
    idx.push_back(add(e.str));
  std::string s = ".section .stab,\"\",@progbits\n";
  char line[128];
  snprintf(line, sizeof line, ".long %u\n.byte 0,0\n.short %zu\n.long %zu\n", unit_idx, entries.size(), strtab.size());
  s += line;
  for (size_t i = 0; i < entries.size(); i++) {
    unsigned strx = bad_entry == i + 1 ? bad_index : idx[i];
    snprintf(line, sizeof line, ".long %u\n.byte %u,0\n.short %u\n.long %u\n", strx, entries[i].type, entries[i].desc,
             entries[i].value);
    s += line;
  }
  s += ".section .stabstr,\"\",@progbits\n";
  for (char c : strtab) {
    snprintf(line, sizeof line, ".byte %u\n", (unsigned char)c);
    s += line;
  }
  return s;
}

struct stabs_fixture : elf_link_fixture {
  void SetUp() override {
    elf_link_fixture::SetUp();
    open_output("elf32-i386", "out");
  }
  qel_file *object(const std::string &name, const std::string &source, bool expect_ok = true) {
    qel_file *f = open_input(compile(name, source, "--target=i386-linux-gnu"), "elf32-i386");
    EXPECT_EQ(elflinktest::load(&info, out, f), expect_ok) << all_messages();
    return f;
  }
  static stab_section_info *record(qel_file *f) {
    return static_cast<stab_section_info *>(elf_section_data_of(qel_get_section_by_name(f, ".stab"))->sec_info);
  }
};

const std::vector<stab> header_run(const char *typenum) {
  return {
      {"hdr.h", N_BINCL, 0, 0},
      {std::string("point:T") + typenum + "=s8x:(0,1),0,32;;", 0x80, 0, 0},
      {"", N_EINCL, 0, 0},
      {"main:F(0,1)", N_FUN, 0, 0},
  };
}

TEST_F(stabs_fixture, repeated_header_run_becomes_n_excl_in_the_second_object) {
  qel_file *a = object("a.s", unit_source("a.c", header_run("(3,7)")));
  qel_file *b = object("b.s", unit_source("b.c", header_run("(12,7)")));
  qel_section *sa = qel_get_section_by_name(a, ".stab");
  qel_section *sb = qel_get_section_by_name(b, ".stab");
  EXPECT_EQ(sa->sec_info_kind, sec_info_stabs);
  EXPECT_EQ(sa->size, 5u * 12) << "the first unit keeps everything";
  // b loses its header, the run's body and its N_EINCL; N_BINCL and N_FUN stay.
  EXPECT_EQ(sb->rawsize, 5u * 12);
  EXPECT_EQ(sb->size, 2u * 12);
  ASSERT_NE(record(b)->excls, nullptr);
  EXPECT_EQ(record(b)->excls->type, N_EXCL) << "file numbers after '(' do not count";
  EXPECT_EQ(record(a)->excls->type, N_BINCL);
  EXPECT_EQ(record(a)->excls->val, record(b)->excls->val);
  EXPECT_TRUE(qel_get_section_by_name(b, ".stabstr")->flags & sec_exclude);
  // Offsets of b's entries move down past the deleted ones.
  EXPECT_EQ(_qel_stab_section_offset(sb, record(b), 0), (qel_vma)-1);
  EXPECT_EQ(_qel_stab_section_offset(sb, record(b), 12 + 8), 8u);
  EXPECT_EQ(_qel_stab_section_offset(sb, record(b), 24), (qel_vma)-1);
  EXPECT_EQ(_qel_stab_section_offset(sb, record(b), 48 + 8), 12u + 8);

  // Written out: the second run is one N_EXCL entry carrying the sum.
  ASSERT_TRUE(elflinktest::place_sections(&info, out));
  for (qel_section *s : {sa, sb}) {
    std::vector<qel_byte> contents(s->rawsize);
    ASSERT_TRUE(qel_get_section_contents(s->owner, s, contents.data(), 0, s->rawsize));
    ASSERT_TRUE(
        _qel_write_section_stabs(out, &htab()->stab_info, s, &elf_section_data_of(s)->sec_info, contents.data()))
        << all_messages();
    if (s == sb) {
      EXPECT_EQ(contents[4], N_EXCL);
      EXPECT_EQ(qel_getl32(contents.data() + 8), record(b)->excls->val);
      EXPECT_EQ(contents[12 + 4], N_FUN);
    } else {
      EXPECT_EQ(qel_getl16(contents.data() + 6), 6u) << "entries of the whole output less one";
      EXPECT_EQ(qel_getl32(contents.data() + 8),
                _qel_stringtab_size(static_cast<qel_stringtab *>(htab()->stab_info.strings)));
    }
  }
  EXPECT_TRUE(_qel_write_stab_strings(out, &htab()->stab_info));
}

TEST_F(stabs_fixture, a_run_differing_outside_type_numbers_stays) {
  object("a.s", unit_source("a.c", header_run("(0,7)")));
  auto other = header_run("(0,7)");
  other[1].str = "point:T(0,7)=s8y:(0,1),0,32;;";
  qel_file *b = object("b.s", unit_source("b.c", other));
  EXPECT_EQ(record(b)->excls->type, N_BINCL);
  EXPECT_EQ(qel_get_section_by_name(b, ".stab")->size, 4u * 12) << "only the unit header goes";
}

// Every string index is checked against the string section, also those
// read while a header run is summed.
TEST_F(stabs_fixture, invalid_string_indices_fail_with_the_message) {
  struct bad_case {
    const char *what;
    size_t entry;
  } cases[] = {{"an N_FUN entry", 4}, {"an entry inside an include run", 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    elflinktest::messages().clear();
    qel_file *f = object(std::string("bad") + std::to_string(c.entry) + ".s",
                         unit_source("x.c", header_run("(0,1)"), c.entry, 100000), false);
    EXPECT_TRUE(elflinktest::any_message_contains("(.stab+0x" + std::to_string(c.entry * 12 == 48 ? 30 : 18) +
                                                  "): Stabs entry has invalid string index."))
        << all_messages();
    EXPECT_EQ(qel_get_error(), error_bad_value);
    (void)f;
  }
}

TEST_F(stabs_fixture, sections_that_are_not_stabs_are_left_alone) {
  // 13 bytes are not a whole number of entries.
  qel_file *f =
      object("odd.s", ".section .stab,\"\",@progbits\n.zero 13\n.section .stabstr,\"\",@progbits\n.asciz \"x\"\n");
  EXPECT_EQ(qel_get_section_by_name(f, ".stab")->sec_info_kind, sec_info_none);
  EXPECT_EQ(qel_get_section_by_name(f, ".stab")->size, 13u);
}

}  // namespace
