// Duplicate COMDAT groups and .zaq.linkonce sections kept once, the
// match of single-member groups with link-once sections, and references
// into discarded copies.
#include <cstdio>

#include "elf-link-test.h"

namespace {

using elflinktest::elf_link_fixture;

std::string capture(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
      text += buf;
    pclose(p);
  }
  return text;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

elf_backend_data *bed_of(const qel_target &vec) {
  return const_cast<elf_backend_data *>(static_cast<const elf_backend_data *>(vec.backend_data));
}

class duplicates : public elf_link_fixture {
protected:
  elf_backend_data *patched = nullptr;
  void TearDown() override {
    elf_link_fixture::TearDown();
    if (patched != nullptr)
      patched->relocate_section = nullptr;
  }
  void stand_in_relocation(const qel_target &vec) {
    if (bed_of(vec)->relocate_section == nullptr) {
      patched = bed_of(vec);
      patched->relocate_section = elflinktest::relocatable_relocate_section;
    }
  }
  qel_section *section(qel_file *f, const char *name) {
    qel_section *s = qel_get_section_by_name(f, name);
    EXPECT_NE(s, nullptr) << f->filename << " " << name;
    return s;
  }
};

// Fault caught: the i386 crt files' two COMDAT copies of
// __x86.get_pc_thunk.bx both reach the output.
TEST_F(duplicates, i386_crt_files_keep_one_pc_thunk) {
  const char *crti = "/usr/lib32/crti.o";
  std::string crtbegin = capture("clang -m32 -print-file-name=crtbeginS.o");
  while (!crtbegin.empty() && crtbegin.back() == '\n')
    crtbegin.pop_back();
  if (access(crti, R_OK) != 0 || access(crtbegin.c_str(), R_OK) != 0)
    GTEST_SKIP() << "no i386 crt files";
  stand_in_relocation(qel_elf32_i386_vec);
  open_output("elf32-i386", "crt.o");
  info.relocatable = 1;
  qel_file *a = open_input(crti, "elf32-i386");
  qel_file *b = open_input(crtbegin, "elf32-i386");
  ASSERT_TRUE(elflinktest::load(&info, out, a)) << all_messages();
  ASSERT_TRUE(elflinktest::load(&info, out, b)) << all_messages();

  qel_section *kept = nullptr, *dropped = nullptr;
  for (qel_section *s = a->sections; s != nullptr; s = s->next)
    if ((s->flags & sec_group) && strcmp(elf_group_name(elf_next_in_group(s)), "__x86.get_pc_thunk.bx") == 0)
      kept = s;
  for (qel_section *s = b->sections; s != nullptr; s = s->next)
    if ((s->flags & sec_group) && strcmp(elf_group_name(elf_next_in_group(s)), "__x86.get_pc_thunk.bx") == 0)
      dropped = s;
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(dropped, nullptr);
  EXPECT_FALSE(kept->output_section != nullptr && qel_is_abs_section(kept->output_section));
  ASSERT_NE(dropped->output_section, nullptr);
  EXPECT_TRUE(qel_is_abs_section(dropped->output_section));
  qel_section *member = elf_next_in_group(dropped);
  EXPECT_TRUE(qel_is_abs_section(member->output_section));
  EXPECT_EQ(member->kept_section, kept);
  // The thunk's symbol of the dropped copy was added as undefined; the
  // kept copy defines it.
  elf_link_hash_entry *thunk = entry("__x86.get_pc_thunk.bx");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk->root.type, link_hash_defined);
  EXPECT_EQ(thunk->root.u.def.section->owner, a);

  ASSERT_TRUE(elflinktest::place_sections(&info, out));
  qel_set_arch_mach(out, arch_i386, qel_mach_i386_i386);
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages() << qel_errmsg(qel_get_error());
  keep_output = true;
  TearDown();
  out = nullptr;
  info.hash = nullptr;
  inputs.clear();
  std::string dis = capture("llvm-objdump -d " + dir.path + "/crt.o");
  EXPECT_EQ(count_of(dis, "<__x86.get_pc_thunk.bx>:"), 1u) << dis;
  std::string groups = capture("llvm-readelf -g " + dir.path + "/crt.o 2>&1");
  EXPECT_EQ(count_of(groups, "[__x86.get_pc_thunk.bx]"), 1u) << groups;
}

const char *linkonce_s = R"(
  .section .zaq.linkonce.t.foo,"ax",@progbits
  .globl foo
foo:
  ret
  .section .zaq.linkonce.r.foo,"a",@progbits
  .byte 1
  .section .zaq.linkonce.d,"aw",@progbits
  .byte 2
)";

// Fault caught: a second copy of a link-once section is kept, or the
// read-only part of a copy whose text was dropped stays behind.
TEST_F(duplicates, linkonce_sections_are_kept_once) {
  open_output("elf64-x86-64");
  qel_file *a = open_input(compile("one.s", linkonce_s), "elf64-x86-64");
  qel_file *b = open_input(compile("two.s", linkonce_s), "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, a));
  ASSERT_TRUE(elflinktest::load(&info, out, b));
  auto discarded = [](qel_section *s) { return s->output_section != nullptr && qel_is_abs_section(s->output_section); };
  EXPECT_FALSE(discarded(section(a, ".zaq.linkonce.t.foo")));
  EXPECT_FALSE(discarded(section(a, ".zaq.linkonce.r.foo")));
  EXPECT_TRUE(discarded(section(b, ".zaq.linkonce.t.foo")));
  EXPECT_TRUE(discarded(section(b, ".zaq.linkonce.r.foo")));
  EXPECT_EQ(section(b, ".zaq.linkonce.t.foo")->kept_section, section(a, ".zaq.linkonce.t.foo"));
  // A name with no "." after the prefix uses its whole name.
  EXPECT_TRUE(discarded(section(b, ".zaq.linkonce.d")));
  EXPECT_EQ(entry("foo")->root.u.def.section->owner, a);
}

// Fault caught: a single-member group that defines the same symbols as a
// kept link-once section survives beside it, or one that defines an extra
// symbol is wrongly dropped.
TEST_F(duplicates, single_member_group_matches_linkonce_by_its_symbols) {
  open_output("elf64-x86-64");
  qel_file *a = open_input(compile("one.s", linkonce_s), "elf64-x86-64");
  qel_file *same = open_input(compile("same.s", R"(
  .section .text.foo,"axG",@progbits,foo,comdat
  .globl foo
foo:
  ret
)"),
                              "elf64-x86-64");
  qel_file *extra = open_input(compile("extra.s", R"(
  .section .text.foo,"axG",@progbits,foo,comdat
  .globl foo
foo:
  ret
local_extra:
  ret
)"),
                               "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, a));
  ASSERT_TRUE(elflinktest::load(&info, out, extra));
  qel_section *extra_member = section(extra, ".text.foo");
  EXPECT_FALSE(extra_member->output_section != nullptr && qel_is_abs_section(extra_member->output_section));
  ASSERT_TRUE(elflinktest::load(&info, out, same));
  // The group of `same` meets the group of `extra` first under "foo".
  qel_section *same_member = section(same, ".text.foo");
  ASSERT_NE(same_member->output_section, nullptr);
  EXPECT_TRUE(qel_is_abs_section(same_member->output_section));
  EXPECT_TRUE(qel_elf_match_symbols_in_sections(section(a, ".zaq.linkonce.t.foo"), same_member, &info));
  EXPECT_FALSE(qel_elf_match_symbols_in_sections(section(a, ".zaq.linkonce.t.foo"), extra_member, &info));
}

// Fault caught: a reference into a discarded group copy is accepted
// silently, or not redirected to the kept copy of the same size.
TEST_F(duplicates, reference_into_discarded_copy_is_reported_and_redirected) {
  stand_in_relocation(qel_elf64_x86_64_vec);
  open_output("elf64-x86-64");
  info.relocatable = 1;
  const char *group = R"(
  .section .text.f,"axG",@progbits,f,comdat
  .globl f
f:
  ret
inner:
  ret
)";
  // Both copies refer to their section, so both carry its section symbol
  // and define the same symbols.
  qel_file *a = open_input(compile("a.s", std::string(group) + "  .data\n  .quad inner\n"), "elf64-x86-64");
  qel_file *b = open_input(compile("b.s", std::string(group) + R"(
  .text
  .globl user
user:
  call inner
  .section .debug_info,"",@progbits
  .quad inner
)"),
                           "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, a));
  ASSERT_TRUE(elflinktest::load(&info, out, b));
  ASSERT_TRUE(elflinktest::place_sections(&info, out));
  qel_set_arch_mach(out, arch_i386, qel_mach_x86_64);
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages();
  std::string text = all_messages();
  // Reported for .text only: debugging sections pretend quietly.
  EXPECT_EQ(count_of(text, "defined in discarded section"), 1u) << text;
  EXPECT_NE(text.find("[.text]"), std::string::npos) << text;
  EXPECT_EQ(section(b, ".text.f")->kept_section, section(a, ".text.f"));
}

}  // namespace

namespace {

// The vector's discard_group slot takes a whole group out of the output:
// the group section and each member of its ring, and nothing else. Fault
// caught: the slot refused ("not yet supported") and kept the group.
TEST_F(duplicates, discard_group_slot_discards_the_whole_group) {
  std::string obj = compile("g.s",
                            ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\nf: ret\n"
                            ".section .data.f,\"awG\",@progbits,f,comdat\n.long 1\n"
                            ".text\n.globl g\ng: ret\n",
                            "-target x86_64-pc-linux");
  qel_file *f = open_input(obj, "elf64-x86-64");
  ASSERT_NE(f, nullptr);
  qel_section *group = section(f, ".group");
  ASSERT_NE(group, nullptr);
  ASSERT_TRUE(f->target->is_group_section(f, group));
  EXPECT_TRUE(f->target->discard_group(f, group)) << all_messages();
  for (const char *name : {".group", ".text.f", ".data.f"})
    EXPECT_TRUE(qel_is_abs_section(section(f, name)->output_section)) << name;
  EXPECT_EQ(section(f, ".text")->output_section, nullptr);
  EXPECT_TRUE(elflinktest::messages().empty()) << all_messages();
}

}  // namespace
