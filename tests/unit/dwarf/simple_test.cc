// Relocated reads of one section outside a link: references to other
// debugging sections become offsets, placed sections keep their placement,
// and every section's placement is the same afterwards.
#include "dwarf-test.h"
#include "qel/link/simple.h"

using namespace dwarftest;

namespace {

const char *source = "int counter;\nint bar(void) { return counter; }\n";

struct placement {
  qel_section *section;
  qel_vma offset;
};

std::vector<placement> placements(qel_file *file) {
  std::vector<placement> all;
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    all.push_back({s->output_section, s->output_offset});
  return all;
}

void expect_same(const std::vector<placement> &a, const std::vector<placement> &b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].section, b[i].section) << i;
    EXPECT_EQ(a[i].offset, b[i].offset) << i;
  }
}

// The 64-bit value of the unit's DW_AT_low_pc: clang 14's -gdwarf-4 unit
// entry puts it right after producer, language, name, stmt_list and
// comp_dir (offset 0x1e of the section).
constexpr size_t low_pc_at = 0x1e;

}  // namespace

using simple_fixture = dwarf_fixture;

TEST_F(simple_fixture, RelocatedDiffersFromRawAndKeepsPlacement) {
  opened o = open(compile("u", source, "-gdwarf-4"));
  qel_section *info = qel_get_section_by_name(o.file, ".debug_info");
  ASSERT_NE(info, nullptr);
  std::vector<placement> before = placements(o.file);
  qel_byte *relocated = qel_simple_get_relocated_section_contents(o.file, info, nullptr, o.syms());
  ASSERT_NE(relocated, nullptr);
  expect_same(before, placements(o.file));
  qel_byte *raw = nullptr;
  ASSERT_TRUE(qel_malloc_and_get_section(o.file, info, &raw));
  EXPECT_NE(memcmp(raw, relocated, info->size), 0);
  free(raw);

  // A second read is relocated alike (the file's relocations are kept as
  // they were), and without symbols the file's own table gives the same.
  qel_byte *again = qel_simple_get_relocated_section_contents(o.file, info, nullptr, o.syms());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(memcmp(relocated, again, info->size), 0);
  qel_byte *own = qel_simple_get_relocated_section_contents(o.file, info, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(memcmp(relocated, own, info->size), 0);
  free(own);
  free(again);
  free(relocated);
}

TEST_F(simple_fixture, PlacedCodeKeepsItsOutputAddress) {
  opened o = open(compile("u", source, "-gdwarf-4"));
  opened other = open(compile("v", source, "-gdwarf-4"));
  qel_section *info = qel_get_section_by_name(o.file, ".debug_info");
  qel_section *text = qel_get_section_by_name(o.file, ".text");
  qel_section *out = qel_get_section_by_name(other.file, ".text");
  ASSERT_TRUE(info && text && out);
  out->vma = 0x400000;
  text->output_section = out;
  text->output_offset = 0x20;
  std::vector<placement> before = placements(o.file);
  std::vector<qel_byte> buffer(info->size);
  qel_byte *got = qel_simple_get_relocated_section_contents(o.file, info, buffer.data(), o.syms());
  ASSERT_EQ(got, buffer.data());
  EXPECT_EQ(qel_getl64(buffer.data() + low_pc_at), 0x400020u);
  expect_same(before, placements(o.file));
}

TEST_F(simple_fixture, SharedObjectsAndUnrelocatedSectionsComeBackRaw) {
  dir.file("s.c", source);
  ASSERT_TRUE(dir.run("clang -shared -fPIC -fuse-ld=lld -gdwarf-4 s.c -o s.so"));
  opened so = open(dir.path + "/s.so");
  qel_section *info = qel_get_section_by_name(so.file, ".debug_info");
  ASSERT_NE(info, nullptr);
  qel_byte *got = qel_simple_get_relocated_section_contents(so.file, info, nullptr, so.syms());
  qel_byte *raw = nullptr;
  ASSERT_TRUE(qel_malloc_and_get_section(so.file, info, &raw));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(memcmp(raw, got, info->size), 0);
  free(raw);
  free(got);

  opened o = open(compile("u", source, "-gdwarf-4"));
  qel_section *abbrev = qel_get_section_by_name(o.file, ".debug_abbrev");
  ASSERT_NE(abbrev, nullptr);
  ASSERT_EQ(abbrev->flags & sec_reloc, 0u);
  got = qel_simple_get_relocated_section_contents(o.file, abbrev, nullptr, o.syms());
  ASSERT_TRUE(qel_malloc_and_get_section(o.file, abbrev, &raw));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(memcmp(raw, got, abbrev->size), 0);
  free(raw);
  free(got);
}
