// Merging of mergeable sections of clang objects: equal strings and
// constants kept once, tails sharing storage under the alignment rules,
// references translated into the merged contents, and crafted sections that
// must be left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/merge.h"

namespace {

using elflinktest::elf_link_fixture;
using elflinktest::messages;

struct merge_fixture : elf_link_fixture {
  void SetUp() override {
    elf_link_fixture::SetUp();
    open_output("elf64-x86-64", "out");
  }

  qel_file *object(const std::string &name, const std::string &source, const std::string &flags = "") {
    qel_file *f = open_input(compile(name, source, flags), "elf64-x86-64");
    EXPECT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
    return f;
  }
  void merge() {
    ASSERT_TRUE(elflinktest::place_sections(&info, out));
    ASSERT_TRUE(out->target->merge_sections(out, &info)) << all_messages();
  }
  static std::string merged(qel_section *s) {
    std::vector<qel_byte> bytes;
    EXPECT_TRUE(_qel_merged_section_contents(s, elf_section_data_of(s)->sec_info, &bytes));
    return std::string(bytes.begin(), bytes.end());
  }
  // Where offset `off` of section `s` ends up: the section holding the data
  // and the offset in it.
  static std::pair<qel_section *, qel_vma> translate(qel_section *s, qel_vma off) {
    qel_section *t = s;
    qel_vma v = _qel_merged_section_offset(nullptr, &t, elf_section_data_of(s)->sec_info, off);
    return {t, v};
  }
  // The merged place every relocation of `text` reaches in a merged
  // section, through the routines the back ends call.
  std::vector<std::pair<qel_section *, qel_vma>> reached(qel_file *f, qel_section *text) {
    std::vector<std::pair<qel_section *, qel_vma>> result;
    elf_internal_shdr *symtab = &elf_tdata(f)->symtab_hdr;
    size_t count = symtab->sh_size / symtab->sh_entsize;
    elf_internal_sym *syms = qel_elf_get_elf_syms(f, symtab, count, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(syms, nullptr);
    elf_internal_rela *rels = _qel_elf_link_read_relocs(f, text, nullptr, nullptr, false);
    EXPECT_NE(rels, nullptr);
    for (unsigned i = 0; i < text->reloc_count; i++) {
      elf_internal_rela rel = rels[i];
      elf_internal_sym *sym = &syms[ELF64_R_SYM(rel.r_info)];
      qel_section *sec = qel_section_from_elf_index(f, sym->st_shndx);
      if (sec == nullptr || (sec->flags & sec_merge) == 0)
        continue;
      if (ELF_ST_TYPE(sym->st_info) == STT_SECTION) {
        // The x86-64 back end adds the addend to the returned value; a
        // pc-relative use adds 4 back for the place.
        uint32_t type = (uint32_t)ELF64_R_TYPE(rel.r_info);
        qel_vma bias = type == 2 /* PC32 */ || type == 4 /* PLT32 */ ? 4 : 0;
        rel.r_addend += bias;
        qel_section *psec = sec;
        qel_vma value = _qel_elf_rela_local_sym(out, sym, &psec, &rel) + rel.r_addend;
        // Find the section whose output range holds the value.
        qel_section *holder = nullptr;
        for (qel_file *in = info.input_files; in != nullptr; in = in->link_next)
          for (qel_section *s = in->sections; s != nullptr; s = s->next)
            if ((s->flags & sec_merge) && (s->flags & sec_exclude) == 0 && s->output_section == sec->output_section &&
                value >= s->output_offset && value < s->output_offset + s->size)
              holder = s;
        result.push_back({holder, holder != nullptr ? value - holder->output_offset : value});
      } else {
        qel_section *psec = sec;
        qel_vma v = _qel_elf_rel_local_sym(out, sym, &psec, 0);
        result.push_back({psec, v});
      }
    }
    free(rels);
    free(syms);
    return result;
  }
};

TEST_F(merge_fixture, same_literal_in_two_objects_is_kept_once_and_references_move) {
  qel_file *a = object("a.c", "const char *a(void) { return \"hello\"; }\n", "-fno-pic");
  qel_file *b =
      object("b.c", "const char *b(void) { return \"hello\"; }\nconst char *c(void) { return \"lo\"; }\n", "-fno-pic");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.str1.1");
  qel_section *sb = qel_get_section_by_name(b, ".rodata.str1.1");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sa->sec_info_kind, sec_info_merge);
  EXPECT_EQ(merged(sa), std::string("hello\0", 6));
  EXPECT_EQ(sb->rawsize, 9u);
  EXPECT_TRUE(sb->flags & sec_exclude) << "the second copy keeps nothing";
  EXPECT_TRUE(sb->flags & sec_keep);
  // "hello" of b and its tail "lo" both live in a's section.
  auto r = reached(b, qel_get_section_by_name(b, ".text"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].first, sa);
  EXPECT_EQ(r[0].second, 0u);
  EXPECT_EQ(r[1].first, sa);
  EXPECT_EQ(r[1].second, 3u);
  EXPECT_EQ(translate(sb, 1), std::make_pair(sa, (qel_vma)1));
}

TEST_F(merge_fixture, pc_relative_references_into_merged_strings_translate) {
  qel_file *a = object("a.c", "const char *a(void) { return \"hello\"; }\n", "-fPIC");
  qel_file *b =
      object("b.c", "const char *c(void) { return \"lo\"; }\nconst char *d(void) { return \"xy\"; }\n", "-fPIC");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.str1.1");
  qel_section *sb = qel_get_section_by_name(b, ".rodata.str1.1");
  EXPECT_EQ(merged(sa), std::string("hello\0", 6));
  EXPECT_EQ(merged(sb), std::string("xy\0", 3));
  auto r = reached(b, qel_get_section_by_name(b, ".text"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], std::make_pair(sa, (qel_vma)3));
  EXPECT_EQ(r[1], std::make_pair(sb, (qel_vma)0));
}

TEST_F(merge_fixture, constants_of_cst8_sections_are_kept_once) {
  qel_file *a = object("a.c", "double f(double x) { return x * 3.5; }\n");
  qel_file *b = object("b.c", "double g(double x) { return x * 3.5 + 1.25; }\n");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.cst8");
  qel_section *sb = qel_get_section_by_name(b, ".rodata.cst8");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sa->size, 8u);
  EXPECT_EQ(sb->rawsize, 16u);
  EXPECT_EQ(sb->size, 8u) << "only 1.25 is new";
  // Whichever constant of b is 3.5 now lives in a.
  auto first = translate(sb, 0), second = translate(sb, 8);
  EXPECT_TRUE((first.first == sa && second.first == sb) || (first.first == sb && second.first == sa));
  auto r = reached(b, qel_get_section_by_name(b, ".text"));
  ASSERT_EQ(r.size(), 2u);
}

TEST_F(merge_fixture, comment_and_debug_str_merge) {
  qel_file *a = object("a.c", "int a(void) { return 1; }\n", "-g");
  qel_file *b = object("b.c", "int b(void) { return 2; }\n", "-g");
  merge();
  qel_section *ca = qel_get_section_by_name(a, ".comment");
  qel_section *cb = qel_get_section_by_name(b, ".comment");
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->sec_info_kind, sec_info_merge);
  EXPECT_TRUE(cb->flags & sec_exclude);
  qel_section *da = qel_get_section_by_name(a, ".debug_str");
  qel_section *db = qel_get_section_by_name(b, ".debug_str");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(da->sec_info_kind, sec_info_merge);
  EXPECT_LT(db->size, db->rawsize) << "the producer string and the like are shared";
}

// Tails share only where their place in the longer string keeps the
// alignment their own start needs.
TEST_F(merge_fixture, tail_sharing_respects_string_alignment) {
  qel_file *a = object("a.s", ".section .rodata.s,\"aMS\",@progbits,1\n.p2align 2\n"
                              ".asciz \"xyzab\"\n.zero 2\n.asciz \"ab\"\n");
  qel_file *b = object("b.s", ".section .rodata.s,\"aMS\",@progbits,1\n.p2align 2\n"
                              ".asciz \"pqrscd\"\n.zero 1\n.asciz \"cd\"\n");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.s");
  qel_section *sb = qel_get_section_by_name(b, ".rodata.s");
  // "ab" at offset 8 needs 4; at offset 3 of "xyzab" it cannot share.
  EXPECT_EQ(merged(sa), std::string("xyzab\0\0\0ab\0", 11));
  EXPECT_EQ(sa->size, 11u) << "only the last section of a group is rounded";
  // "cd" at offset 8 needs 4; offset 4 of "pqrscd" keeps it.
  EXPECT_EQ(merged(sb), std::string("pqrscd\0\0", 8));
  EXPECT_EQ(translate(sb, 8), std::make_pair(sb, (qel_vma)4));
  EXPECT_EQ(translate(sa, 8), std::make_pair(sa, (qel_vma)8));
}

TEST_F(merge_fixture, last_string_without_terminator_is_merged_as_terminated) {
  qel_file *a = object("a.s", ".section .rodata.s,\"aMS\",@progbits,1\n.ascii \"ab\\0cd\"\n");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.s");
  EXPECT_EQ(merged(sa), std::string("ab\0cd\0", 6));
  EXPECT_EQ(translate(sa, 4), std::make_pair(sa, (qel_vma)4));
}

struct unmerged_case {
  const char *name;
  const char *section;
};

// Sections that must be left as they are (read in place, never past their
// contents).
TEST_F(merge_fixture, unsuitable_sections_are_left_unmerged) {
  const unmerged_case cases[] = {
      {"size 10 with entry size 4 (would read past the end)",
       ".section .m1,\"aM\",@progbits,4\n.byte 1,2,3,4,5,6,7,8,9,10\n"},
      {"entry size 3 with alignment 4", ".section .m2,\"aM\",@progbits,3\n.p2align 2\n.byte 1,2,3,1,2,3\n"},
      {"relocations", ".section .m3,\"aM\",@progbits,8\n.quad sym\n"},
  };
  std::string source;
  for (auto &c : cases)
    source += c.section;
  qel_file *a = object("a.s", source);
  qel_file *b = object("b.s", source);
  merge();
  for (qel_file *f : {a, b}) {
    int n = 0;
    for (const char *name : {".m1", ".m2", ".m3"}) {
      qel_section *s = qel_get_section_by_name(f, name);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->sec_info_kind, sec_info_none) << cases[n].name;
      EXPECT_EQ(elf_section_data_of(s)->sec_info, nullptr) << cases[n].name;
      EXPECT_EQ(s->flags & sec_exclude, 0u) << cases[n].name;
      n++;
    }
  }
  EXPECT_EQ(qel_get_section_by_name(a, ".m1")->size, 10u);
}

TEST_F(merge_fixture, offsets_at_and_past_the_end) {
  qel_file *a = object("a.s", ".section .rodata.s,\"aMS\",@progbits,1\n.asciz \"abc\"\n.asciz \"abc\"\n");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.s");
  EXPECT_EQ(sa->size, 4u);
  messages().clear();
  EXPECT_EQ(translate(sa, 8), std::make_pair(sa, (qel_vma)4));
  EXPECT_TRUE(messages().empty()) << "the end itself is a valid place";
  EXPECT_EQ(translate(sa, 9), std::make_pair(sa, (qel_vma)4));
  EXPECT_TRUE(elflinktest::any_message_contains("access beyond end of merged section (9)")) << all_messages();
  // Pointers into the second copy move to the first.
  EXPECT_EQ(translate(sa, 6), std::make_pair(sa, (qel_vma)2));
}

TEST_F(merge_fixture, wide_strings_merge_by_units) {
  qel_file *a = object("a.s", ".section .rodata.w,\"aMS\",@progbits,2\n.p2align 1\n"
                              ".short 0x61,0x62,0x0100,0\n.short 0x0100,0\n");
  merge();
  qel_section *sa = qel_get_section_by_name(a, ".rodata.w");
  // The tail unit 0x0100 shares the first string's last unit.
  EXPECT_EQ(sa->size, 8u);
  EXPECT_EQ(translate(sa, 8), std::make_pair(sa, (qel_vma)4));
}

}  // namespace
