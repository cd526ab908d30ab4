// Virtual-table records of garbage collection and the INPUT_SECTION_FLAGS
// lookup: over-large addends, inheritance cycles, parents without tables
// and children smaller than their parents must neither crash nor overrun.
#include <gtest/gtest.h>

#include <string>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-gc.h"

namespace {

using elflinktest::elf_link_fixture;

// Loads one object whose .data holds three tables of 8-byte slots: parent_vt at offset 0 with 8
// slots, child_vt at 64 with 2, and lonely_vt at 80 with 1. The tests name a child table by these
// offsets, so a change to the source moves the numbers they use.
struct vtable_fixture : elf_link_fixture {
  qel_file *in = nullptr;
  qel_section *data = nullptr;
  void SetUp() override {
    elf_link_fixture::SetUp();
    open_output("elf64-x86-64", "out");
    std::string src = ".text\n";
    for (int i = 0; i < 8; i++)
      src += ".globl f" + std::to_string(i) + "\nf" + std::to_string(i) + ": ret\n";
    src += ".data\n.globl parent_vt, child_vt, lonely_vt\n"
           ".type parent_vt,@object\n.size parent_vt, 64\nparent_vt: .quad f0,f1,f2,f3,f4,f5,f6,f7\n"
           ".type child_vt,@object\n.size child_vt, 16\nchild_vt: .quad f0,f1\n"
           ".type lonely_vt,@object\n.size lonely_vt, 8\nlonely_vt: .quad f2\n";
    in = open_input(compile("vt.s", src), "elf64-x86-64");
    ASSERT_TRUE(elflinktest::load(&info, out, in)) << all_messages();
    data = qel_get_section_by_name(in, ".data");
  }
};

TEST_F(vtable_fixture, vtentry_addend_beyond_4gib_is_refused) {
  // The addends are 2^32, a value just below it, and the largest one. With 0xfffffffc, adding one
  // 8-byte slot gives 0x100000004, which would wrap to 4 in 32 bits.
  for (qel_vma addend : {(qel_vma)0x100000000ull, (qel_vma)0xfffffffcull, ~(qel_vma)0}) {
    // Without this, a message from an earlier round could satisfy the check below.
    elflinktest::messages().clear();
    EXPECT_FALSE(qel_elf_gc_record_vtentry(in, data, entry("parent_vt"), addend));
    EXPECT_EQ(qel_get_error(), error_bad_value);
    EXPECT_TRUE(elflinktest::any_message_contains("vt.o: .data: invalid VTENTRY addend")) << all_messages();
  }
}

TEST_F(vtable_fixture, vtinherit_without_a_symbol_at_the_offset_fails) {
  // The child is found by the offset at which its symbol starts. Offset 4 lies inside parent_vt,
  // but symbols start only at 0, 64 and 80.
  EXPECT_FALSE(qel_elf_gc_record_vtinherit(in, data, entry("parent_vt"), 4));
  EXPECT_TRUE(elflinktest::any_message_contains(".data+4: No symbol found for INHERIT")) << all_messages();
}

TEST_F(vtable_fixture, parent_slots_propagate_without_overrunning_a_smaller_child) {
  // Offset 64 makes child_vt the child of parent_vt. The addends below are byte offsets into a
  // table: 56 is slot 7 and 8 is slot 1. All records must be in place before the propagation,
  // which in turn precedes the clearing of relocations.
  ASSERT_TRUE(qel_elf_gc_record_vtinherit(in, data, entry("parent_vt"), 64));
  ASSERT_TRUE(qel_elf_gc_record_vtentry(in, data, entry("parent_vt"), 56));
  ASSERT_TRUE(qel_elf_gc_record_vtentry(in, data, entry("parent_vt"), 0));
  ASSERT_TRUE(qel_elf_gc_record_vtentry(in, data, entry("child_vt"), 8));
  ASSERT_TRUE(elf_gc_propagate_vtable_entries(&info));
  vtable_entry_info *vt = entry("child_vt")->vtable;
  // 16 bytes are two slots, so only used[0] and used[1] may be read here.
  ASSERT_EQ(vt->size, 16u);
  EXPECT_TRUE(vt->used[0]) << "slot 0 comes from the parent";
  EXPECT_TRUE(vt->used[1]);
  // Slot 7 of the parent lies beyond the child's table and is not copied.
  ASSERT_TRUE(elf_gc_smash_unused_vtentry_relocs(&info));
}

TEST_F(vtable_fixture, unused_slots_of_a_child_lose_their_relocations) {
  ASSERT_TRUE(qel_elf_gc_record_vtinherit(in, data, entry("parent_vt"), 64));
  ASSERT_TRUE(qel_elf_gc_record_vtentry(in, data, entry("child_vt"), 8));
  ASSERT_TRUE(elf_gc_propagate_vtable_entries(&info)) << "a parent without table information has no used slots";
  ASSERT_TRUE(elf_gc_smash_unused_vtentry_relocs(&info));
  elf_internal_rela *rels = elf_section_data_of(data)->relocs;
  ASSERT_NE(rels, nullptr);
  // Slot 1 of child_vt, at 64 + 8 = 72, is marked used and keeps its relocation, while slot 0 at
  // 64 loses it. The other two tables have no recorded parent, so their relocations stay and the
  // total cleared is one.
  int cleared = 0, kept_child = 0;
  for (unsigned i = 0; i < data->reloc_count; i++) {
    if (rels[i].r_info == 0)
      cleared++;
    if (rels[i].r_offset == 72)
      kept_child++;
  }
  EXPECT_EQ(cleared, 1) << "slot 0 of child_vt";
  EXPECT_EQ(kept_child, 1);
}

TEST_F(vtable_fixture, inheritance_cycle_stops_the_walk) {
  // The three records close a loop: child_vt inherits from parent_vt, parent_vt from lonely_vt,
  // and lonely_vt from child_vt. A walk towards the root that did not mark visited tables would
  // not end.
  ASSERT_TRUE(qel_elf_gc_record_vtinherit(in, data, entry("parent_vt"), 64));
  ASSERT_TRUE(qel_elf_gc_record_vtinherit(in, data, entry("lonely_vt"), 0));
  ASSERT_TRUE(qel_elf_gc_record_vtinherit(in, data, entry("child_vt"), 80));
  ASSERT_TRUE(qel_elf_gc_record_vtentry(in, data, entry("child_vt"), 0));
  ASSERT_TRUE(qel_elf_gc_record_vtentry(in, data, entry("parent_vt"), 8));
  EXPECT_TRUE(elf_gc_propagate_vtable_entries(&info));
  EXPECT_TRUE(elf_gc_smash_unused_vtentry_relocs(&info));
}

TEST_F(vtable_fixture, input_section_flags_lookup) {
  flag_info_list alloc{nullptr, "SHF_ALLOC", true, false};
  // The false after the name asks for the flag to be absent. With the entry it links to, the list
  // accepts allocated sections that are not executable, so .data matches and .text does not.
  flag_info_list noexec{&alloc, "SHF_EXECINSTR", false, false};
  section_flag_info fi{0, 0, &noexec, false};
  EXPECT_TRUE(qel_elf_lookup_section_flags(&info, &fi, data));
  EXPECT_FALSE(qel_elf_lookup_section_flags(&info, &fi, qel_get_section_by_name(in, ".text")));
  EXPECT_TRUE(alloc.valid && noexec.valid);
  flag_info_list bogus{nullptr, "SHF_BOGUS", true, false};
  section_flag_info bad{0, 0, &bogus, false};
  EXPECT_FALSE(qel_elf_lookup_section_flags(&info, &bad, data));
  EXPECT_TRUE(elflinktest::any_message_contains("Unrecognized INPUT_SECTION_FLAG SHF_BOGUS")) << all_messages();
  // A failed lookup must not mark the flags as initialized, since the list was not fully
  // translated.
  EXPECT_FALSE(bad.flags_initialized);
}

}  // namespace
