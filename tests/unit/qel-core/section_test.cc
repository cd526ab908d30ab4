// Sections: lookup by name in creation order, unique names, standard
// sections, range checks, and sections whose creation fails.
#include "qel-test.h"

using namespace qeltest;

namespace {

struct section_fixture : ::testing::Test {
  qel_file *file = nullptr;
  void SetUp() override {
    file = _qel_new_qel();
    file->target = &qel_elf32_little_generic_vec;
  }
  void TearDown() override { _qel_delete_qel(file); }
};

bool fail_hook(qel_file *, qel_section *) {
  qel_set_error(error_no_memory);
  return false;
}

}  // namespace

TEST_F(section_fixture, SectionsOfOneNameAreFoundInCreationOrder) {
  qel_section *a = qel_make_section_anyway(file, ".text");
  qel_section *b = qel_make_section_anyway(file, ".text");
  qel_section *c = qel_make_section_anyway(file, ".text");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(qel_get_section_by_name(file, ".text"), a);
  EXPECT_EQ(qel_get_next_section_by_name(a), b);
  EXPECT_EQ(qel_get_next_section_by_name(b), c);
  EXPECT_EQ(qel_get_next_section_by_name(c), nullptr);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(c->index, 2);
  EXPECT_EQ(file->section_count, 3u);
  EXPECT_EQ(a->symbol->flags, sym_section);
  EXPECT_STREQ(a->symbol->name, ".text");
  EXPECT_EQ(qel_make_section_with_flags(file, ".text", 0), nullptr);
  EXPECT_EQ(qel_make_section_old_way(file, ".text"), a);
}

TEST_F(section_fixture, UniqueNamesSkipExistingOnes) {
  qel_make_section(file, ".text.5");
  int count = 5;
  char *name = qel_get_unique_section_name(file, ".text", &count);
  EXPECT_STREQ(name, ".text.6");
  EXPECT_EQ(count, 7);
}

TEST_F(section_fixture, StandardNamesGiveTheSharedSections) {
  EXPECT_EQ(qel_make_section_with_flags(file, "*ABS*", 0), nullptr);
  EXPECT_EQ(qel_make_section_old_way(file, "*ABS*"), qel_abs_section_ptr);
  EXPECT_EQ(qel_abs_section_ptr->output_section, qel_abs_section_ptr);
  EXPECT_EQ(qel_abs_section_ptr->symbol, &global_syms[2]);
  EXPECT_EQ(qel_com_section_ptr->flags, sec_is_common);
  EXPECT_EQ(std_section[3].id, 3);
  EXPECT_EQ(qel_und_section_ptr->gc_mark, 1u);
}

TEST_F(section_fixture, ContentsAreRangeChecked) {
  qel_section *s = qel_make_section_with_flags(file, ".data", sec_has_contents | sec_in_memory);
  qel_byte bytes[40] = {1, 2, 3};
  s->contents = bytes;
  s->size = 32;
  s->rawsize = 40;
  file->direction = direction_read;
  qel_byte buf[40];
  EXPECT_TRUE(qel_get_section_contents(file, s, buf, 40, 0));
  EXPECT_TRUE(qel_get_section_contents(file, s, buf, 0, 40));  // the input's raw size
  EXPECT_FALSE(qel_get_section_contents(file, s, buf, 40, 1));
  EXPECT_STREQ(qel_errmsg(qel_get_error()), "Bad value");
  file->direction = direction_write;
  EXPECT_FALSE(qel_get_section_contents(file, s, buf, 0, 40));  // an output: only 32
  EXPECT_TRUE(qel_get_section_contents(file, s, buf, 0, 32));
  qel_section *bss = qel_make_section(file, ".bss");
  EXPECT_FALSE(qel_set_section_contents(file, bss, buf, 0, 0));
  EXPECT_STREQ(qel_errmsg(qel_get_error()), "Section has no contents");
  file->output_has_begun = 1;
  EXPECT_FALSE(qel_set_section_size(file, s, 8));
  EXPECT_STREQ(qel_errmsg(qel_get_error()), "Invalid operation");
  EXPECT_EQ(qel_make_section(file, ".late"), nullptr);
}

// A section whose format hook refuses it is neither listed nor found by name.
TEST_F(section_fixture, ASectionWhoseCreationFailsIsNotFindable) {
  qel_target vec = qel_elf32_little_generic_vec;
  vec.new_section_hook = fail_hook;
  file->target = &vec;
  int id = section_id;
  EXPECT_EQ(qel_make_section(file, ".broken"), nullptr);
  EXPECT_EQ(qel_get_section_by_name(file, ".broken"), nullptr);
  EXPECT_EQ(qel_make_section_anyway(file, ".broken"), nullptr);
  EXPECT_EQ(qel_get_section_by_name(file, ".broken"), nullptr);
  EXPECT_EQ(file->section_count, 0u);
  EXPECT_EQ(section_id, id);
  file->target = &qel_elf32_little_generic_vec;
  qel_section *ok = qel_make_section(file, ".broken");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(qel_get_section_by_name(file, ".broken"), ok);
  EXPECT_EQ(qel_get_next_section_by_name(ok), nullptr);
}

TEST_F(section_fixture, RenamedSectionsAreFoundByTheirNewName) {
  qel_section *s = qel_make_section(file, ".old");
  qel_rename_section(file, s, ".new");
  EXPECT_EQ(qel_get_section_by_name(file, ".new"), s);
  EXPECT_EQ(qel_get_section_by_name(file, ".old"), nullptr);
}

// The standard sections are shared by every file: a file's hook must not
// leave its own symbol in them.
TEST_F(section_fixture, StandardSectionsKeepTheirSharedSymbol) {
  EXPECT_EQ(qel_make_section_old_way(file, "*UND*"), qel_und_section_ptr);
  EXPECT_EQ(qel_und_section_ptr->symbol, &global_syms[1]);
  EXPECT_EQ(qel_und_section_ptr->symbol_ptr_ptr, &qel_und_section_ptr->symbol);
}

// Making one more section of a name continues after the last one made; that
// shortcut must not survive a rename of that section or a probe that threw
// its sections away (the remembered entry would then be in another chain or
// in freed memory, and later sections would be lost or out of order).
TEST_F(section_fixture, ManySectionsOfOneNameKeepCreationOrderAcrossRenamesAndProbes) {
  static const char *const others[] = {".text.a", ".text.b", ".text.c", ".text.d"};
  auto walk = [&](const char *name) {
    std::vector<qel_section *> got;
    for (qel_section *s = qel_get_section_by_name(file, name); s != nullptr; s = qel_get_next_section_by_name(s))
      got.push_back(s);
    return got;
  };
  std::vector<qel_section *> expect;
  for (int i = 0; i < 40; i++) {
    qel_section *g = qel_make_section_anyway(file, ".group");
    ASSERT_NE(g, nullptr);
    expect.push_back(g);
    ASSERT_NE(qel_make_section_anyway(file, others[i % 4]), nullptr);
  }
  expect.push_back(qel_make_section_anyway(file, ".group"));
  EXPECT_EQ(walk(".group"), expect);
  // The last of the name, just made, leaves; the next one follows the one
  // before it.
  qel_section *moved = expect.back();
  qel_rename_section(file, moved, ".moved");
  expect.pop_back();
  expect.push_back(qel_make_section_anyway(file, ".group"));
  EXPECT_EQ(walk(".group"), expect);
  EXPECT_EQ(walk(".moved"), std::vector<qel_section *>{moved});
  // A probe that makes sections of the name and is undone.
  qel_preserve preserve;
  ASSERT_TRUE(qel_preserve_save(file, &preserve));
  for (int i = 0; i < 3; i++)
    ASSERT_NE(qel_make_section_anyway(file, ".group"), nullptr);
  qel_preserve_restore(file, &preserve);
  for (int i = 0; i < 5; i++)
    expect.push_back(qel_make_section_anyway(file, ".group"));
  EXPECT_EQ(walk(".group"), expect);
  // A probe that makes sections of the name and is kept.
  ASSERT_TRUE(qel_preserve_save(file, &preserve));
  std::vector<qel_section *> kept;
  for (int i = 0; i < 4; i++)
    kept.push_back(qel_make_section_anyway(file, ".group"));
  qel_preserve_finish(file, &preserve);
  kept.push_back(qel_make_section_anyway(file, ".group"));
  EXPECT_EQ(walk(".group"), kept);
}

// A file without sections lends its own table to a probe: a probe that is
// kept leaves its sections in it, one that is undone leaves the file
// without sections, and the file goes on making and finding sections
// (of names made in the undone probe too), with probes nested in probes.
TEST_F(section_fixture, ProbesOfAFileWithoutSectionsUseItsOwnTable) {
  ASSERT_EQ(file->sections, nullptr);
  objalloc_pool *own = file->section_table.memory;
  qel_preserve outer;
  ASSERT_TRUE(qel_preserve_save(file, &outer));
  EXPECT_EQ(file->section_table.memory, own);
  qel_preserve inner;
  ASSERT_TRUE(qel_preserve_save(file, &inner));  // still empty: the same table again
  EXPECT_EQ(file->section_table.memory, own);
  qel_preserve_restore(file, &inner);  // made nothing: nothing to empty
  EXPECT_EQ(file->section_table.memory, own);
  for (int i = 0; i < 100; i++)  // enough to grow the table
    ASSERT_NE(qel_make_section_anyway(file, i % 2 ? ".text" : ".data"), nullptr);
  ASSERT_TRUE(qel_preserve_save(file, &inner));  // has sections: a table of its own
  EXPECT_NE(file->section_table.memory, own);
  ASSERT_NE(qel_make_section(file, ".inner"), nullptr);
  qel_preserve_restore(file, &inner);
  EXPECT_EQ(file->section_count, 100u);
  EXPECT_EQ(qel_get_section_by_name(file, ".inner"), nullptr);
  qel_preserve_restore(file, &outer);
  EXPECT_EQ(file->sections, nullptr);
  EXPECT_EQ(file->section_count, 0u);
  EXPECT_EQ(file->section_table.count, 0u);
  EXPECT_EQ(qel_get_section_by_name(file, ".text"), nullptr);
  EXPECT_EQ(qel_get_section_by_name(file, ".data"), nullptr);
  qel_section *text = qel_make_section(file, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(qel_get_section_by_name(file, ".text"), text);
  EXPECT_EQ(qel_get_next_section_by_name(text), nullptr);
  EXPECT_EQ(file->sections, text);

  qel_section_list_clear(file);
  ASSERT_TRUE(qel_preserve_save(file, &outer));
  qel_section *kept = qel_make_section(file, ".kept");
  qel_preserve_finish(file, &outer);
  EXPECT_EQ(qel_get_section_by_name(file, ".kept"), kept);
  EXPECT_EQ(file->sections, kept);
}
