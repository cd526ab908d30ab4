// Section garbage collection over clang objects: roots, marking through
// relocations, __start_/__stop_ sections, sections kept with their file,
// and the exact report of removed sections.
#include <gtest/gtest.h>

#include <string>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-gc.h"

namespace {

using elflinktest::elf_link_fixture;

struct gc_fixture : elf_link_fixture {
  qel_target vec{};
  elf_backend_data bed{};
  qel_sym_chain entry_sym{nullptr, "main"};

  void SetUp() override {
    elf_link_fixture::SetUp();
    open_output("elf64-x86-64", "out");
  }
  // The output's vector with garbage collection allowed or not.
  void allow_gc(bool allow = true) {
    vec = *out->target;
    bed = *static_cast<const elf_backend_data *>(vec.backend_data);
    if (allow)
      bed.flags |= elf_backend_can_gc_sections;
    else
      bed.flags &= ~elf_backend_can_gc_sections;
    vec.backend_data = &bed;
    out->target = &vec;
  }
};

const char gc_source[] = "__attribute__((section(\"foo\"))) int in_foo = 1;\n"
                         "extern int __start_foo[], __stop_foo[];\n"
                         "int unused(void) { return 42; }\n"
                         "static int helper(void) { return 7; }\n"
                         "int used(void) { return helper(); }\n"
                         "int main(void) { return used() + (int)(__stop_foo - __start_foo); }\n";

TEST_F(gc_fixture, unused_function_is_removed_and_reported) {
  allow_gc();
  qel_file *f = open_input(
      compile("gc.c", gc_source,
              "-O0 -ffunction-sections -fdata-sections -g -fno-asynchronous-unwind-tables -fno-unwind-tables"),
      "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
  info.gc_sym_list = &entry_sym;
  info.gc_sections = 1;
  info.print_gc_sections = 1;
  ASSERT_TRUE(out->target->gc_sections(out, &info)) << all_messages();
  auto excluded = [&](const char *name) {
    qel_section *s = qel_get_section_by_name(f, name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr && (s->flags & sec_exclude) != 0;
  };
  EXPECT_TRUE(excluded(".text.unused"));
  EXPECT_FALSE(excluded(".text.main"));
  EXPECT_FALSE(excluded(".text.used"));
  EXPECT_FALSE(excluded(".text.helper")) << "reached through a local symbol";
  EXPECT_FALSE(excluded("foo")) << "reached only through __start_foo/__stop_foo";
  EXPECT_FALSE(excluded(".comment")) << "non-allocated sections stay with their file";
  EXPECT_FALSE(excluded(".debug_info"));
  EXPECT_TRUE(elflinktest::any_message_contains("Removing unused section '.text.unused' in file '" +
                                                std::string(f->filename) + "'"))
      << all_messages();
  EXPECT_FALSE(elflinktest::any_message_contains("Removing unused section '.text.main'"));
}

TEST_F(gc_fixture, without_back_end_support_the_option_is_ignored) {
  allow_gc(false);
  qel_file *f = open_input(compile("gc.c", gc_source, "-ffunction-sections"), "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, f));
  info.gc_sym_list = &entry_sym;
  ASSERT_TRUE(out->target->gc_sections(out, &info));
  EXPECT_TRUE(elflinktest::any_message_contains("Warning: gc-sections option ignored")) << all_messages();
  EXPECT_EQ(qel_get_section_by_name(f, ".text.unused")->flags & sec_exclude, 0u);
}

// Back ends without their own GOT allocation take offsets from the counts:
// counted local symbols first, in link order, from the header's end when
// the back end has no .got.plt, then counted entries; uncounted ones get
// all ones. A wrong start or a count left in place gives wrong GOT slots.
TEST_F(gc_fixture, got_offsets_come_from_counts_locals_first) {
  allow_gc();
  bed.flags &= ~elf_backend_want_got_plt;
  bed.got_header_size = 12;
  qel_file *f =
      open_input(compile("got.c", "int a; int b; static int c; int f(void) { return a + b + c; }\n", "-O0 -fno-pic"),
                 "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
  auto entry = [&](const char *name) { return elf_entry(qel_link_hash_lookup(info.hash, name, false, false, false)); };
  ASSERT_NE(entry("a"), nullptr);
  ASSERT_NE(entry("b"), nullptr);
  size_t locals = elf_tdata(f)->symtab_hdr.sh_info;
  ASSERT_GE(locals, 2u);
  auto *counts = static_cast<int64_t *>(qel_zalloc(f, locals * sizeof(int64_t)));
  counts[1] = 3;
  elf_tdata(f)->local_got.refcounts = counts;
  entry("a")->got.refcount = 2;
  entry("b")->got.refcount = 0;
  ASSERT_TRUE(qel_elf_gc_common_finalize_got_offsets(out, &info)) << all_messages();
  EXPECT_EQ(counts[0], -1);
  EXPECT_EQ(counts[1], 12);
  for (size_t i = 2; i < locals; i++)
    EXPECT_EQ(counts[i], -1) << i;
  EXPECT_EQ(entry("a")->got.offset, 20u);
  EXPECT_EQ(entry("b")->got.offset, ~(uint64_t)0);
}

}  // namespace
