// The built-in scripts as the grammar reads them: the statements they make,
// not just their text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/script/script_test_util.h"
#include "vy/emul/eelf.h"
#include "vy/emul/elf-scripts.h"

#if defined(VY_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const elf_script_constants *const all_constants[] = {
    &elf_i386_script_constants, &elf_x86_64_script_constants, &elf32_x86_64_script_constants,
    &elf_l1om_script_constants, &elf_k1om_script_constants,
};

// The statement model and the names a script defines live until exit, as in
// a link; the sanitizer build does not count them as leaks here.
class ParsedScript : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void reset() {
#if defined(VY_SANITIZE)
    __lsan::ScopedDisabler lasting_state;
#endif
    reset_script_state();
  }
  void parse(const elf_script_constants &k, built_in_script_kind kind) {
#if defined(VY_SANITIZE)
    __lsan::ScopedDisabler lasting_names;
#endif
    text_ = elf_generate_script(k, kind);
    ASSERT_EQ(0, parse_text(text_, input_script, "built in linker script")) << built_in_script_suffix(kind);
  }
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (output_section_statement *os : output_sections())
      v.push_back(os->name);
    return v;
  }
  output_section_statement *find(const char *name, int constraint = 0) {
    for (output_section_statement *os : output_sections())
      if (std::string(os->name) == name && os->constraint == constraint)
        return os;
    return nullptr;
  }
  std::string text_;
};

// The wild statement of an output section whose only pattern is `pattern`.
wildcard_list *pattern_in(output_section_statement *os, const std::string &pattern) {
  for (lang_statement_union *s = os->children.head; s != nullptr; s = s->header.next) {
    if (s->header.kind != stmt_wild)
      continue;
    for (wildcard_list *w = s->wild_statement.section_list; w != nullptr; w = w->next)
      if (w->spec.name != nullptr && pattern == w->spec.name)
        return w;
  }
  return nullptr;
}

}  // namespace

// Every script of every emulation is accepted by the grammar.
TEST_F(ParsedScript, AllSixtyFiveParse) {
  for (const elf_script_constants *k : all_constants)
    for (int i = 0; i < built_in_script_count; i++) {
      reset();
      parse(*k, built_in_script_kind(i));
    }
}

// Catches the priority arrays sorted by name again (.init_array.1000 would
// then run before .init_array.101), and .ctors/.dtors sorted by priority
// (their zero-padded 65535-minus-priority names, walked from the other end,
// would then run in reverse priority order).
TEST_F(ParsedScript, PriorityTablesSortTheWayTheyAreWalked) {
  struct row {
    const char *table;
    sort_kind sorted;
  };
  const row rows[] = {{".init_array", sort_by_init_priority},
                      {".fini_array", sort_by_init_priority},
                      {".ctors", sort_by_name},
                      {".dtors", sort_by_name}};
  for (const elf_script_constants *k : all_constants) {
    reset();
    parse(*k, script_xc);
    for (const row &r : rows) {
      output_section_statement *os = find(r.table);
      ASSERT_NE(nullptr, os) << r.table;
      wildcard_list *w = pattern_in(os, std::string(r.table) + ".*");
      ASSERT_NE(nullptr, w) << r.table;
      EXPECT_EQ(r.sorted, w->spec.sorted) << r.table;
    }
  }
}

TEST_F(ParsedScript, ReadOnlyAndWritableExceptionTables) {
  parse(elf_x86_64_script_constants, script_xc);
  for (const char *name : {".eh_frame", ".ruv_except_table", ".exception_ranges"}) {
    EXPECT_NE(nullptr, find(name, ONLY_IF_RO)) << name;
    EXPECT_NE(nullptr, find(name, ONLY_IF_RW)) << name;
  }
}

// The order of the dynamic sections matters to orphan placement and to the
// dynamic tags: .rela.dyn before .rela.plt, both before the code.
TEST_F(ParsedScript, SectionOrderOfTheCombrelocExecutable) {
  parse(elf_x86_64_script_constants, script_xc);
  std::vector<std::string> v = names();
  std::vector<std::string> expected = {".interp",
                                       ".note.zaq.build-id",
                                       ".hash",
                                       ".zaq.hash",
                                       ".dynsym",
                                       ".dynstr",
                                       ".zaq.version",
                                       ".zaq.version_d",
                                       ".zaq.version_r",
                                       ".rela.dyn",
                                       ".rela.plt",
                                       ".init",
                                       ".plt",
                                       ".text",
                                       ".fini",
                                       ".rodata",
                                       ".rodata1",
                                       ".eh_frame_hdr",
                                       ".eh_frame",
                                       ".ruv_except_table",
                                       ".exception_ranges",
                                       ".eh_frame",
                                       ".ruv_except_table",
                                       ".exception_ranges",
                                       ".tdata",
                                       ".tbss",
                                       ".preinit_array",
                                       ".init_array",
                                       ".fini_array",
                                       ".ctors",
                                       ".dtors",
                                       ".jcr",
                                       ".data.rel.ro",
                                       ".dynamic",
                                       ".got",
                                       ".got.plt",
                                       ".data",
                                       ".data1",
                                       ".bss",
                                       ".lbss",
                                       ".lrodata",
                                       ".ldata"};
  ASSERT_GE(v.size(), expected.size());
  EXPECT_EQ(expected, std::vector<std::string>(v.begin(), v.begin() + expected.size()));
  EXPECT_EQ("/DISCARD/", v.back());
}

// In relocatable output every section but the build-ID note and the frame
// header table is placed at 0.
TEST_F(ParsedScript, RelocatableSectionsAtZero) {
  for (const elf_script_constants *k : all_constants) {
    reset();
    parse(*k, script_xr);
    for (output_section_statement *os : output_sections()) {
      std::string name = os->name;
      if (name == ".note.zaq.build-id" || name == ".eh_frame_hdr")
        EXPECT_EQ(nullptr, os->addr_tree) << name;
      else
        EXPECT_NE(nullptr, os->addr_tree) << name;
    }
  }
}

namespace {

qel_section section_named(const char *name, flagword flags = 0) {
  qel_section s{};
  s.name = name;
  s.flags = flags;
  return s;
}

}  // namespace

// Relocation orphans go after the last relocation section of their kind
// that is in the output, never after .rela.plt (the dynamic tags describe
// .rela.plt last), and the combined .rela.dyn before all of them.
TEST_F(ParsedScript, RelocationOrphansStayBeforeThePltRelocations) {
  parse(elf_x86_64_script_constants, script_x);
  qel_section allocated = section_named("out", sec_alloc | sec_readonly);
  for (const char *name : {".hash", ".rela.text", ".rela.data"})
    find(name)->qel_section = &allocated;

  qel_section rela = section_named(".rela.foo", sec_alloc);
  EXPECT_STREQ(".rela.data", elf_output_rel_find(&rela, false)->name);
  // A REL orphan among RELA sections goes after the first allocated one.
  qel_section rel = section_named(".rel.foo", sec_alloc);
  EXPECT_STREQ(".rela.text", elf_output_rel_find(&rel, false)->name);
  // Headed for the combined section: before every relocation section.
  EXPECT_STREQ(".hash", elf_output_rel_find(&rela, true)->name);
  // A short ELF relocation section name is read within its bounds.
  qel_section short_name = section_named("r", sec_alloc);
  EXPECT_NE(nullptr, elf_output_rel_find(&short_name, false));

  // Without any allocated relocation section, the last one before .rela.plt.
  find(".rela.text")->qel_section = nullptr;
  find(".rela.data")->qel_section = nullptr;
  EXPECT_STREQ(".rela.ifunc", elf_output_rel_find(&rela, false)->name);
}
