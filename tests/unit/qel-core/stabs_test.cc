// Source lines from stabs: functions, files without functions, included
// files, unit string bases, relocations and missing sections.
#include "qel-test.h"

using namespace qeltest;

namespace {

// One entry in readable form. add() turns it into the twelve bytes that the reader under test
// expects, so a test lists entries in address order and never handles raw bytes.
struct stab {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

struct stabs_fixture : ::testing::Test {
  qel_file *file = nullptr;
  qel_target vec = make_vector("stabvec", 1);
  std::vector<qel_byte> stab_bytes;
  std::string strings;
  // Passed by address to every lookup of a test, so the first call fills it and later calls run on
  // what that call left there.
  void *cache = nullptr;
  qel_section *text = nullptr;

  // Returns the index at which the string starts, taken before it is appended. With the NUL from
  // SetUp at index 0, str("/src/") gives 1 and the next string starts at 7: five characters and
  // their NUL further on.
  uint32_t str(const std::string &s) {
    uint32_t at = static_cast<uint32_t>(strings.size());
    strings += s;
    strings += '\0';
    return at;
  }
  void add(const stab &s) {
    // The fields go in little-endian at fixed places: strx at 0, type at 4, desc at 6, value at 8.
    // Byte 5 is not set and stays zero.
    qel_byte e[12] = {};
    qel_putl32(s.strx, e);
    e[4] = s.type;
    qel_putl16(s.desc, e + 6);
    qel_putl32(s.value, e + 8);
    stab_bytes.insert(stab_bytes.end(), e, e + 12);
  }
  void SetUp() override {
    file = _qel_new_qel();
    file->target = &vec;
    file->filename = "prog.o";
    file->direction = direction_read;
    file->format = format_object;
    text = qel_make_section(file, ".text");
    text->vma = 0x1000;
    // Index 0 must read as the empty string, because entries without a name use strx 0.
    strings += '\0';
  }
  // Call this after the last add() and str(): the sections point straight into stab_bytes and
  // strings, and their sizes are taken here. Later growth could move the buffers and would not be
  // counted.
  void finish(bool with_strings = true) {
    qel_section *s = qel_make_section_with_flags(file, ".stab", sec_has_contents | sec_in_memory);
    s->contents = stab_bytes.data();
    s->size = stab_bytes.size();
    if (with_strings) {
      qel_section *t = qel_make_section_with_flags(file, ".stabstr", sec_has_contents | sec_in_memory);
      t->contents = reinterpret_cast<qel_byte *>(strings.data());
      t->size = strings.size();
    }
  }
  void TearDown() override { _qel_delete_qel(file); }

  struct result {
    bool ok, found;
    std::string file, function;
    unsigned line;
  };
  // The offset is relative to .text, whose vma is 0x1000, so lookup(0x4) asks about address
  // 0x1004. Null names come back as "(null)", since a std::string cannot be built from a null
  // pointer.
  result lookup(qel_vma offset) {
    bool found;
    const char *f, *fn;
    unsigned line;
    bool ok = _qel_stab_section_find_nearest_line(file, nullptr, text, offset, &found, &f, &fn, &line, &cache);
    return {ok, found, f ? f : "(null)", fn ? fn : "(null)", line};
  }
};

}  // namespace

TEST_F(stabs_fixture, FunctionsLinesAndTheirFiles) {
  add({0, 0, 0, 0});
  // Directory and file arrive as two entries at one address, and the expected name joins them.
  add({str("/src/"), 0x64, 0, 0x1000});
  add({str("main.c"), 0x64, 0, 0x1000});
  add({str("main:F(0,1)"), 0x24, 0, 0x1000});
  add({0, 0x44, 10, 0x0});
  add({0, 0x44, 11, 0x8});
  add({str("inc.h"), 0x84, 0, 0x1010});
  add({0, 0x44, 3, 0x10});
  add({str("other:F(0,1)"), 0x24, 0, 0x1020});
  add({0, 0x44, 20, 0x4});  // the first line lies after the function's start
  add({0, 0x64, 0, 0x1040});
  finish();
  result r = lookup(0x4);
  EXPECT_TRUE(r.ok && r.found);
  EXPECT_EQ(r.file, "/src/main.c");
  EXPECT_EQ(r.function, "main");
  EXPECT_EQ(r.line, 10u);
  r = lookup(0x9);
  EXPECT_EQ(r.line, 11u);
  r = lookup(0x12);
  EXPECT_EQ(r.file, "/src/inc.h");  // an included file is relative to the directory too
  EXPECT_EQ(r.line, 3u);
  r = lookup(0x20);
  EXPECT_EQ(r.function, "other");
  EXPECT_EQ(r.line, 20u);
  EXPECT_EQ(r.file, "/src/inc.h");  // the function follows the included file
}

TEST_F(stabs_fixture, AFileWithoutFunctionsStillNamesItsFile) {
  add({0, 0, 0, 0});
  add({str("data.c"), 0x64, 0, 0x1000});
  // With no function to count from, the line value is a full address: 0x1004 covers lookup(0x8),
  // address 0x1008.
  add({0, 0x44, 5, 0x1004});
  add({0, 0x64, 0, 0x1100});
  finish();
  result r = lookup(0x8);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.file, "data.c");
  EXPECT_EQ(r.function, "(null)");
  EXPECT_EQ(r.line, 5u);
}

TEST_F(stabs_fixture, WithoutAStringSectionNothingIsFoundAndNothingIsRead) {
  add({1, 0x24, 0, 0x1000});
  finish(false);
  result r = lookup(0);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.found);
  EXPECT_NE(cache, nullptr);
  // The second lookup starts with a non-null cache and must give the same negative answer.
  EXPECT_FALSE(lookup(0).found);
}

// String indexes and unit lengths from the file may point anywhere; reads
// stay inside the two sections.
TEST_F(stabs_fixture, IndexesOutsideTheStringsReadAsEmpty) {
  // The value here is the unit's string length, far beyond the real strings; the next two entries
  // carry string indexes just as far out.
  add({0, 0, 0, 0xfffffff0});
  add({0x7fffffff, 0x64, 0, 0x1000});
  add({0xfffffff0, 0x24, 0, 0x1000});
  add({str("f:F1"), 0x24, 0, 0x1000});
  add({0, 0x44, 7, 0x0});
  // Five whole entries take 60 bytes, so the section is 65 bytes long and its size is no multiple
  // of 12.
  stab_bytes.resize(stab_bytes.size() + 5, 0xff);  // a partial entry at the end
  finish();
  result r = lookup(0x2);
  EXPECT_TRUE(r.ok);
}

namespace {

reloc_howto pcrel_howto = {1, 0, 2, 32, true, 0, complain_dont, nullptr, "PC32", false, 0, 0xffffffff, true};
qel_symbol reloc_symbol;
qel_reloc the_reloc;
qel_symbol *reloc_symbol_ptr = &reloc_symbol;

// Room for one relocation pointer and the null that ends the list, the two slots that
// one_pcrel_reloc writes.
long one_reloc_bound(qel_file *, qel_section *) {
  return 2 * sizeof(qel_reloc *);
}
long one_pcrel_reloc(qel_file *, qel_section *, qel_reloc **relocs, qel_symbol **) {
  // Offset 8 is where add() puts the value field of the first entry.
  the_reloc = {&reloc_symbol_ptr, 8, 0, &pcrel_howto};
  relocs[0] = &the_reloc;
  relocs[1] = nullptr;
  return 1;
}

}  // namespace

TEST_F(stabs_fixture, APcRelativeRelocationIsUnsupported) {
  vec.get_reloc_upper_bound = one_reloc_bound;
  vec.canonicalize_reloc = one_pcrel_reloc;
  add({str("f:F1"), 0x24, 0, 0});
  finish();
  qel_section *s = qel_get_section_by_name(file, ".stab");
  // finish() makes .stab without relocations, so the flag and a count that agrees with the hook's
  // return value are added afterwards.
  s->flags |= sec_reloc;
  s->reloc_count = 1;
  ::testing::internal::CaptureStderr();
  result r = lookup(0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(err.find("Unsupported .stab relocation"), std::string::npos);
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
}
