// Sorting of dynamic relocations and the late .dynamic values: a wrong
// order or a wrong relative count makes the loader skip or misapply
// relocations, which shows only when a program runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"

namespace {

using elflinktest::elf_link_fixture;

constexpr uint64_t mask64 = ~uint64_t{0xffffffff};

// sort_value has two uses: it enters the sort as the mask that selects the symbol half of r_info,
// and for non-relative entries it leaves as the offset of their symbol's group. The low half of
// r_info holds type 1, so a comparison that forgot the mask would see nonzero bits there.
dynamic_reloc_sort_entry reloc(uint64_t sym, uint64_t offset, elf_reloc_type_class c) {
  dynamic_reloc_sort_entry e{};
  e.sort_value = mask64;
  e.type_class = c;
  e.rela[0].r_info = sym << 32 | 1;
  e.rela[0].r_offset = offset;
  return e;
}

// Offsets are distinct within a row, so a symbol and offset pair identifies one entry and the
// class needs no check of its own.
struct sort_case {
  const char *what;
  std::vector<dynamic_reloc_sort_entry> in;
  size_t relative;
  std::vector<std::pair<uint64_t, uint64_t>> out;  // symbol, offset
};

// A symbol's group is placed by its lowest offset. In the first row A has 0x10 and 0x30 and B has
// 0x20, so A's group comes first and its 0x30 stays ahead of B's 0x20. Within a group the class
// decides before the offset, which is why the copy at 0x10 follows the normal entry at 0x18.
TEST(ElfDynRelocSort, relative_first_then_symbols_by_first_use) {
  const auto N = reloc_class_normal, R = reloc_class_relative, P = reloc_class_plt, C = reloc_class_copy;
  std::vector<sort_case> cases = {
      {"A at 0x30 and 0x10, B at 0x20, two relative",
       {reloc(1, 0x30, N), reloc(2, 0x20, N), reloc(0, 0x50, R), reloc(1, 0x10, N), reloc(0, 0x40, R)},
       2,
       {{0, 0x40}, {0, 0x50}, {1, 0x10}, {1, 0x30}, {2, 0x20}}},
      {"copy after normal for one symbol at an equal group offset",
       {reloc(3, 0x10, C), reloc(3, 0x18, N)},
       0,
       {{3, 0x18}, {3, 0x10}}},
      {"plt between normal and copy",
       {reloc(4, 0x08, C), reloc(4, 0x30, P), reloc(4, 0x40, N)},
       0,
       {{4, 0x40}, {4, 0x30}, {4, 0x08}}},
      {"symbol whose first use is later follows",
       {reloc(9, 0x100, N), reloc(5, 0x200, N), reloc(9, 0x300, N)},
       0,
       {{9, 0x100}, {9, 0x300}, {5, 0x200}}},
      {"only relative", {reloc(0, 0x20, R), reloc(0, 0x10, R)}, 2, {{0, 0x10}, {0, 0x20}}},
  };
  for (sort_case &c : cases) {
    size_t rel = elf_sort_reloc_entries(c.in.data(), c.in.size());
    EXPECT_EQ(rel, c.relative) << c.what;
    // The loop below indexes both vectors by the length of out, so a row with unequal lengths has
    // to stop here.
    ASSERT_EQ(c.in.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); i++) {
      EXPECT_EQ(c.in[i].rela[0].r_info >> 32, c.out[i].first) << c.what << " #" << i;
      EXPECT_EQ(c.in[i].rela[0].r_offset, c.out[i].second) << c.what << " #" << i;
    }
  }
}

// The sort works on small keys; it must give exactly the order a stable
// sort of the full entries by the two comparators gives, also among
// relocations with equal keys (told apart here by their addends), or the
// output's bytes would change.
std::vector<dynamic_reloc_sort_entry> reference_sort(std::vector<dynamic_reloc_sort_entry> v) {
  auto less = [](int (*cmp)(const void *, const void *)) {
    return [cmp](const dynamic_reloc_sort_entry &a, const dynamic_reloc_sort_entry &b) { return cmp(&a, &b) < 0; };
  };
  // The first pass brings relative entries to the front and puts entries of one symbol side by
  // side, lowest offset first; the loops below depend on both.
  std::stable_sort(v.begin(), v.end(), less(elf_link_sort_cmp1));
  size_t relative = 0;
  while (relative < v.size() && v[relative].type_class == reloc_class_relative)
    relative++;
  size_t first = relative;
  // Gives each entry the offset of the first one in its symbol's run: offsets 0x10 and 0x30 of one
  // symbol both get 0x10. A changed symbol half of r_info starts a new run. With relative entries
  // only, the loop never runs and v[first] is not read.
  for (size_t i = relative; i < v.size(); i++) {
    if (((v[i].rela[0].r_info ^ v[first].rela[0].r_info) & mask64) != 0)
      first = i;
    v[i].sort_value = v[first].rela[0].r_offset;
  }
  // The relative prefix stays out of the second pass because its sort_value still holds the mask,
  // not a group offset.
  std::stable_sort(v.begin() + (std::ptrdiff_t)relative, v.end(), less(elf_link_sort_cmp2));
  return v;
}

TEST(ElfDynRelocSort, equal_keys_keep_their_order_like_the_comparator_sort) {
  const elf_reloc_type_class classes[] = {reloc_class_normal, reloc_class_relative, reloc_class_plt, reloc_class_copy};
  // The fixed seed makes a failure repeatable. The result is taken from the high bits, since the
  // low bits of such a generator repeat with short periods.
  uint64_t seed = 12345;
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  for (size_t count : {1u, 2u, 7u, 100u, 5000u}) {
    std::vector<dynamic_reloc_sort_entry> in;
    for (size_t i = 0; i < count; i++) {
      elf_reloc_type_class c = classes[next(4)];
      // At most 464 different keys can arise (9 * 16 * 3 non-relative and 2 * 16 relative), so
      // 5000 entries are certain to contain ties.
      dynamic_reloc_sort_entry e = reloc(c == reloc_class_relative ? next(2) : next(9), next(16) * 8, c);
      e.rela[0].r_addend = (int64_t)i;
      in.push_back(e);
    }
    std::vector<dynamic_reloc_sort_entry> want = reference_sort(in);
    std::vector<dynamic_reloc_sort_entry> got = in;
    size_t relative = elf_sort_reloc_entries(got.data(), got.size());
    size_t want_relative = 0;
    while (want_relative < want.size() && want[want_relative].type_class == reloc_class_relative)
      want_relative++;
    EXPECT_EQ(relative, want_relative) << count;
    for (size_t i = 0; i < count; i++) {
      EXPECT_EQ(got[i].rela[0].r_addend, want[i].rela[0].r_addend) << count << " #" << i;
      EXPECT_EQ(got[i].sort_value, want[i].sort_value) << count << " #" << i;
    }
  }
}

// start() must run first in each test: dynobj and sdyn are null until then, and entries()
// dereferences both.
struct dynamic_fixture : elf_link_fixture {
  qel_file *dynobj = nullptr;
  qel_section *sdyn = nullptr;

  void start() {
    open_output("elf64-x86-64", "out");
    dynobj = open_input(compile("dyn.c", "int x;\n"), "elf64-x86-64");
    ASSERT_NE(dynobj, nullptr);
    htab()->dynobj = dynobj;
    htab()->dynamic_sections_created = true;
    htab()->dynstr = _qel_elf_strtab_init();
    sdyn = qel_make_section_anyway_with_flags(dynobj, ".dynamic", sec_alloc | sec_load | sec_linker_created);
    ASSERT_NE(sdyn, nullptr);
  }
  std::vector<elf_internal_dyn> entries() {
    std::vector<elf_internal_dyn> v;
    const elf_size_info *size = elf_size_of(dynobj);
    // Stops before a partial entry at the end; at 16 bytes an entry, a 48-byte section is read at
    // 0, 16 and 32.
    for (qel_size off = 0; off + size->dyn_size <= sdyn->size; off += size->dyn_size) {
      elf_internal_dyn d;
      size->swap_dyn_in(dynobj, sdyn->contents + off, &d);
      v.push_back(d);
    }
    return v;
  }
  qel_section *rela_dyn() {
    qel_section *s = qel_make_section_anyway_with_flags(out, ".rela.dyn", sec_alloc | sec_load);
    elf_section_data_of(s)->own_shdr.sh_type = SHT_RELA;
    return s;
  }
};

TEST_F(dynamic_fixture, first_spare_null_becomes_relacount) {
  start();
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(_qel_elf_add_dynamic_entry(&info, elfdyn::DT_NULL, 0));
  ASSERT_TRUE(elf_fix_dynamic_entries(out, &info, 5, rela_dyn()));
  auto e = entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].d_tag, elfdyn::DT_RELACOUNT);
  EXPECT_EQ(e[0].d_val, 5u);
  EXPECT_EQ(e[1].d_tag, elfdyn::DT_NULL);
  EXPECT_EQ(e[2].d_tag, elfdyn::DT_NULL);
}

// A loader reads .dynamic up to DT_NULL, so the last one must survive as terminator even though a
// count of 5 was passed.
TEST_F(dynamic_fixture, only_null_being_last_gets_no_count) {
  start();
  ASSERT_TRUE(_qel_elf_add_dynamic_entry(&info, elfdyn::DT_NULL, 0));
  ASSERT_TRUE(elf_fix_dynamic_entries(out, &info, 5, rela_dyn()));
  auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].d_tag, elfdyn::DT_NULL);
}

// DT_INIT takes the address of a defined function only; an undefined one
// leaves the entry as it was.
TEST_F(dynamic_fixture, init_is_filled_only_for_a_defined_function) {
  start();
  qel_section *text = qel_make_section_anyway_with_flags(out, ".text", sec_alloc | sec_code);
  // An output section stands as its own output section here, so the expected DT_FINI is 0x401000 +
  // 0x20 = 0x401020.
  text->output_section = text;
  text->vma = 0x401000;
  link_hash_entry *fini = qel_link_hash_lookup(info.hash, "_fini", true, false, false);
  fini->type = link_hash_defined;
  fini->u.def.section = text;
  fini->u.def.value = 0x20;
  link_hash_entry *init = qel_link_hash_lookup(info.hash, "_init", true, false, false);
  init->type = link_hash_undefined;
  init->u.undef.owner_file = nullptr;
  info.init_function = "_init";
  info.fini_function = "_fini";
  // The nonzero start value tells an untouched entry from one overwritten with 0.
  ASSERT_TRUE(_qel_elf_add_dynamic_entry(&info, elfdyn::DT_INIT, 0x1234));
  ASSERT_TRUE(_qel_elf_add_dynamic_entry(&info, elfdyn::DT_FINI, 0));
  ASSERT_TRUE(elf_fix_dynamic_entries(out, &info, 0, nullptr));
  auto e = entries();
  EXPECT_EQ(e[0].d_val, 0x1234u);
  EXPECT_EQ(e[1].d_val, 0x401020u);
}

TEST_F(dynamic_fixture, missing_init_array_fails_with_the_message) {
  start();
  ASSERT_TRUE(_qel_elf_add_dynamic_entry(&info, elfdyn::DT_INIT_ARRAYSZ, 0));
  EXPECT_FALSE(elf_fix_dynamic_entries(out, &info, 0, nullptr));
  EXPECT_TRUE(elflinktest::any_message_contains("could not find output section .init_array"));
}

}  // namespace
