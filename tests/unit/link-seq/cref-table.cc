// The cross-reference table: recording, the printed order and columns, the
// entries left out, and the snapshot and restore around an as-needed
// library.

#include "size-fixture.h"
#include "vy/link/vycref.h"

namespace {

// Four input files with one .text section each share one output section. Index i ties files[i],
// names[i] and secs[i] together, so &secs[1] is the section of b.o, and the expected texts name
// files by that index.
class CrefTest : public SizeTest {
protected:
  void SetUp() override {
    SizeTest::SetUp();
    // The table is global state. Without this reset, symbols recorded by an earlier test would
    // show up in the text printed here.
    cref_reset();
    for (int i = 0; i < 4; i++) {
      files[i] = qel_file{};
      files[i].filename = names[i];
      files[i].target = out->target;
      secs[i] = qel_section{};
      secs[i].name = ".text";
      secs[i].owner = &files[i];
      secs[i].output_section = out_section_or_make();
    }
  }
  void TearDown() override {
    cref_reset();
    SizeTest::TearDown();
  }
  qel_section *out_section_or_make() {
    // The first of the four calls creates the output's .text and the later ones find it, so all
    // input sections share one output section.
    qel_section *s = qel_get_section_by_name(out, ".text");
    return s != nullptr ? s : qel_make_section(out, ".text");
  }
  void define(const char *name, qel_section *sec) {
    link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, true, false, false);
    h->type = link_hash_defined;
    h->u.def.section = sec;
    h->u.def.value = 0;
  }
  std::string printed() {
    FILE *f = tmpfile();
    output_cref(f);
    rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    fclose(f);
    return text;
  }
  // File names start in column 50, the width of "Symbol" and the 44 spaces in the header. "e "
  // takes 2 characters and pad(2) adds 48; a further file of the same symbol has no name before it
  // and takes pad(0). A `from` above 50 would wrap around.
  static std::string pad(size_t from) { return std::string(50 - from, ' '); }

  const char *names[4] = {"a.o", "b.o", "c.o", "so.so"};
  qel_file files[4];
  qel_section secs[4];
};

const std::string header = "\nCross Reference Table\n\nSymbol" + std::string(44, ' ') + "File\n";

TEST_F(CrefTest, NoSymbols) {
  EXPECT_EQ(header + "No symbols\n", printed());
}

// The defining file first, then the others newest first.
TEST_F(CrefTest, DefinitionFirstThenReverseOrderOfUse) {
  define("f", &secs[0]);
  add_cref("f", &files[0], &secs[0], 0);
  add_cref("f", &files[1], qel_und_section_ptr, 0);
  add_cref("f", &files[2], qel_und_section_ptr, 0);
  // A second use from b.o must not add a second line, nor move b.o ahead of c.o.
  add_cref("f", &files[1], qel_und_section_ptr, 0);
  // "e" is recorded after "f" but expected before it: symbols are printed by name, not in the
  // order of recording.
  define("e", &secs[1]);
  add_cref("e", &files[1], &secs[1], 0);
  EXPECT_EQ(header + "e " + pad(2) + "b.o\n" + "f " + pad(2) + "a.o\n" + pad(0) + "c.o\n" + pad(0) + "b.o\n",
            printed());
}

TEST_F(CrefTest, SharedOnlySymbolIsLeftOut) {
  files[3].flags = dynamic;
  define("s", &secs[3]);
  add_cref("s", &files[3], &secs[3], 0);
  define("t", &secs[3]);
  add_cref("t", &files[3], &secs[3], 0);
  // The use from a.o is what separates "t" from "s"; both are defined in the shared library.
  add_cref("t", &files[0], qel_und_section_ptr, 0);
  EXPECT_EQ(header + "t " + pad(2) + "so.so\n" + pad(0) + "a.o\n", printed());
}

TEST_F(CrefTest, CommonAndUndefinedBits) {
  add_cref("c", &files[0], qel_com_section_ptr, 0);
  add_cref("c", &files[0], qel_und_section_ptr, 0);
  cref_entry *e = reinterpret_cast<cref_entry *>(qel_hash_lookup(&cref_table, "c", false, false));
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, e->refs);
  // Two references from one file fold into one record that collects the bits, so the common and
  // the undefined bit are both set on it.
  EXPECT_EQ(nullptr, e->refs->next);
  EXPECT_TRUE(e->refs->common);
  EXPECT_TRUE(e->refs->undef);
  EXPECT_FALSE(e->refs->def);
}

// A dropped as-needed library leaves no trace, even after it made the
// table grow.
TEST_F(CrefTest, DroppedAsNeededLibraryLeavesNoTrace) {
  define("f", &secs[0]);
  add_cref("f", &files[0], &secs[0], 0);
  add_cref("f", &files[1], qel_und_section_ptr, 0);
  std::string before = printed();
  // printed() demangled the entries; a fresh table is printed below.
  cref_reset();
  add_cref("f", &files[0], &secs[0], 0);
  add_cref("f", &files[1], qel_und_section_ptr, 0);
  unsigned count = cref_symcount;
  uint32_t size = cref_table.size;
  ASSERT_TRUE(handle_asneeded_cref(&files[3], as_needed_loading));
  // All names are built before the first one is handed over, so no later push_back can move a
  // string that the table may still point to.
  std::vector<std::string> many;
  for (int i = 0; i < 5000; i++)
    many.push_back("sym" + std::to_string(i));
  for (auto &n : many)
    add_cref(n.c_str(), &files[3], &secs[3], 0);
  // These two calls change the older entry "f": the library joins its references, and b.o, so far
  // just a user, becomes a definer. The restore therefore has to undo changes to old entries as
  // well as drop new ones.
  add_cref("f", &files[3], &secs[3], 0);
  add_cref("f", &files[1], &secs[1], 0);
  EXPECT_NE(size, cref_table.size);  // the table grew
  ASSERT_TRUE(handle_asneeded_cref(&files[3], as_needed_not_needed));
  EXPECT_EQ(count, cref_symcount);
  EXPECT_EQ(size, cref_table.size);
  EXPECT_EQ(nullptr, qel_hash_lookup(&cref_table, "sym17", false, false));
  EXPECT_EQ(before, printed());
}

TEST_F(CrefTest, KeptAsNeededLibraryStays) {
  add_cref("f", &files[0], &secs[0], 0);
  ASSERT_TRUE(handle_asneeded_cref(&files[3], as_needed_loading));
  add_cref("g", &files[3], &secs[3], 0);
  ASSERT_TRUE(handle_asneeded_cref(&files[3], as_needed_needed));
  EXPECT_NE(nullptr, qel_hash_lookup(&cref_table, "g", false, false));
  EXPECT_FALSE(handle_asneeded_cref(&files[3], 3));
}

// A table made only by the dropped library goes as a whole.
TEST_F(CrefTest, TableMadeAfterSnapshotPointIsFreed) {
  // The snapshot is taken while no table exists. The next add_cref creates one, so going back
  // means having no table at all, which cref_initialized shows.
  ASSERT_TRUE(handle_asneeded_cref(&files[3], as_needed_loading));
  add_cref("g", &files[3], &secs[3], 0);
  EXPECT_TRUE(cref_initialized);
  ASSERT_TRUE(handle_asneeded_cref(&files[3], as_needed_not_needed));
  EXPECT_FALSE(cref_initialized);
  EXPECT_EQ(header + "No symbols\n", printed());
}

}  // namespace
