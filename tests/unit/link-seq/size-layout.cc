// Sizing a statement list over hand-made sections: addresses, alignment,
// padding, data statements, regions and their messages, the DATA_SEGMENT
// re-runs, empty sections and the section dot is relative to.

#include "size-fixture.h"

namespace {

// Catches input sections placed without their alignment, padding that is
// not counted in the output section, and dot not following the sections.
TEST_F(SizeTest, InputSectionsAreAlignedAndPadded) {
  script("SECTIONS { . = 0x1000; .text : { *(.text) } .data : { *(.data) } end = .; }");
  qel_section *a = place(".text", ".text", 0x13, 2);
  // The first section ends at offset 0x13. This one needs 2^4 = 16 bytes of alignment and moves up
  // to 0x20, which leaves a gap of 0xd bytes.
  qel_section *b = place(".text", ".text", 8, 4);
  qel_section *d = place(".data", ".data", 4, 3);
  layout();
  qel_section *text = out_section(".text");
  qel_section *data = out_section(".data");
  EXPECT_EQ(0x1000u, text->vma);
  EXPECT_EQ(0u, a->output_offset);
  EXPECT_EQ(0x20u, b->output_offset);
  // The size is 0x20 + 8, so it includes the gap. The output section also takes the largest
  // alignment of its inputs, power 4.
  EXPECT_EQ(0x28u, text->size);
  EXPECT_EQ(4u, text->alignment_power);
  // .text ends at 0x1000 + 0x28 = 0x1028, already a multiple of 8, so .data starts there without a
  // gap.
  EXPECT_EQ(0x1028u, data->vma);
  EXPECT_EQ(0u, d->output_offset);
  EXPECT_EQ(0x102cu, data->vma + data->size);
  link_hash_entry *end = symbol("end");
  ASSERT_NE(nullptr, end);
  // A symbol's value is relative to its section, so the section's address has to be added to
  // compare it with an absolute one.
  EXPECT_EQ(0x102cu, end->u.def.value + end->u.def.section->vma);
  // The gap before b is a padding statement of its section.
  lang_statement_union *wild = lang_output_section_statement_lookup(".text", 0, false)->children.head;
  lang_statement_union *second = wild->wild_statement.children.head->header.next;
  ASSERT_EQ(stmt_padding, second->header.kind);
  EXPECT_EQ(0x13u, second->padding_statement.output_offset);
  EXPECT_EQ(0xdu, second->padding_statement.size);
  // A second sizing reuses the padding instead of adding another.
  lang_reset_memory_regions();
  // The regions are reset first so that the second sizing does not start from the positions the
  // first one left in them.
  layout();
  // The statement after the padding must still be the input section b. A second padding statement
  // would stand between them.
  EXPECT_EQ(stmt_input_section, second->header.next->header.kind);
  EXPECT_EQ(0x28u, out_section(".text")->size);
}

// Catches data statements of the wrong size and values not stored by the
// assignment pass.
TEST_F(SizeTest, DataStatementsTakeTheirSizes) {
  // Data statements are packed without alignment: the offsets are 0, 1, 1 + 2 = 3, 3 + 4 = 7 and 7
  // + 8 = 15. The last 8 bytes end at 23, or 0x17, so x is 0x2017.
  script("SECTIONS { .d 0x2000 : { BYTE(1) SHORT(2) LONG(3) QUAD(4) SQUAD(-1) x = .; } }");
  layout();
  qel_section *d = out_section(".d");
  EXPECT_EQ(0x2000u, d->vma);
  EXPECT_EQ(1u + 2 + 4 + 8 + 8, d->size);
  std::vector<uint64_t> offsets, values;
  for (lang_statement_union *s :
       statements_of_kind(lang_output_section_statement_lookup(".d", 0, false)->children, stmt_data)) {
    offsets.push_back(s->data_statement.output_offset);
    values.push_back(s->data_statement.value);
  }
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 3, 7, 15}), offsets);
  // SQUAD(-1) is kept as a 64-bit value with all bits set, so it is compared with ~uint64_t(0).
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, ~uint64_t(0)}), values);
  EXPECT_EQ(0x2017u, symbol("x")->u.def.value + symbol("x")->u.def.section->vma);
}

// Catches an assignment to dot inside a section that leaves no padding, and
// a backwards move that is not fatal.
TEST_F(SizeTest, DotAssignmentInsideSectionPads) {
  script("SECTIONS { .s 0x100 : { *(.s) . = . + 0x10; *(.t) } }");
  place(".s", ".s", 4, 0);
  // place() finds the wild statement whose pattern is .t, which stands after the assignment. The
  // input .s ends at 4, dot moves on by 0x10, so .t lands at 0x14 and the output section ends at
  // 0x18.
  qel_section *t = place(".s", ".t", 4, 0);
  layout();
  EXPECT_EQ(0x14u, t->output_offset);
  EXPECT_EQ(0x18u, out_section(".s")->size);
}

using SizeDeathTest = SizeTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is what the alias
// is for. EXPECT_EXIT runs the layout in a child process, so the exit does not end the test
// program.
TEST_F(SizeDeathTest, DotMovedBackwardsInsideSectionIsFatal) {
  script("SECTIONS { .s 0x100 : { *(.s) . = . - 0x10; } }");
  place(".s", ".s", 0x20, 0);
  // The message gives absolute addresses: the section starts at 0x100, dot is at 0x120 after the
  // input of 0x20 bytes, and the assignment asks for 0x110.
  EXPECT_EXIT(layout(), ::testing::ExitedWithCode(1),
              "cannot move location counter backwards \\(from 0000000000000120 to "
              "0000000000000110\\)");
}

TEST_F(SizeTest, DotMovedBackwardsAtTopLevelIsAccepted) {
  // Outside an output section dot may go back. 0x1000 - 0x10 gives 0xff0, and .s starts there.
  script("SECTIONS { . = 0x1000; . = . - 0x10; .s : { *(.s) } }");
  place(".s", ".s", 4, 0);
  layout();
  EXPECT_EQ(0xff0u, out_section(".s")->vma);
}

TEST_F(SizeDeathTest, NonConstantSectionAddressIsFatal) {
  // The address of .s depends on .later, which comes after it and has no address yet when .s is
  // sized.
  script("SECTIONS { .s ADDR(.later) : { *(.s) } .later : { *(.l) } }");
  place(".s", ".s", 4, 0);
  EXPECT_EXIT(lang_size_sections(nullptr, true), ::testing::ExitedWithCode(1),
              "non constant or forward reference address expression for section .s");
}

// The region messages, to the letter.
struct RegionCase {
  const char *name;
  const char *script;
  qel_size size;
  const char *sizing_message;  // empty: none
  const char *check_message;   // empty: none
};

class RegionTest : public SizeTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionTest, Messages) {
  const RegionCase &c = GetParam();
  script(c.script);
  place(".text", ".text", c.size, 0);
  ::testing::internal::CaptureStderr();
  layout();
  // Sizing and the later address check each get a capture of their own, so a message given by the
  // wrong step fails the test.
  std::string sizing = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  lang_check_section_addresses();
  std::string check = ::testing::internal::GetCapturedStderr();
  // A message that is not empty is searched for as a part, since the real text can hold the output
  // path, which changes with the process id. An empty one demands that nothing at all was printed.
  if (*c.sizing_message)
    EXPECT_NE(std::string::npos, sizing.find(c.sizing_message)) << sizing;
  else
    EXPECT_EQ("", sizing);
  if (*c.check_message)
    EXPECT_NE(std::string::npos, check.find(c.check_message)) << check;
  else
    EXPECT_EQ("", check);
}

// In Overflow 0x20 bytes meet a region of 0x10, so 16 are too many. In both FilledExactly cases
// the section ends right at origin plus length, which still fits. In AddressOutside 0x200 lies
// beyond the region's end at 0x120. In the last case no region is named, but the writable section
// matches the w of rom, so nothing is printed.
INSTANTIATE_TEST_SUITE_P(Regions, RegionTest,
                         ::testing::Values(RegionCase{"Overflow",
                                                      "MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 0x10 } "
                                                      "SECTIONS { .text : { *(.text) } > rom }",
                                                      0x20, "vy: " /* output file */ "",
                                                      "vy: region `rom' overflowed by 16 bytes\n"},
                                           RegionCase{"FilledExactly",
                                                      "MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 0x20 } "
                                                      "SECTIONS { .text : { *(.text) } > rom }",
                                                      0x20, "", ""},
                                           RegionCase{"FilledExactlyFromZero",
                                                      "MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 0x20 } "
                                                      "SECTIONS { .text : { *(.text) } > rom }",
                                                      0x20, "", ""},
                                           RegionCase{"AddressOutside",
                                                      "MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 0x20 } "
                                                      "SECTIONS { .text 0x200 : { *(.text) } > rom }",
                                                      0x10, "section `.text' is not within region `rom'\n", ""},
                                           RegionCase{"NoRegionForLoadableSection",
                                                      "MEMORY { rom (w) : ORIGIN = 0x100, LENGTH = 0x20 } "
                                                      "SECTIONS { .text : { *(.text) } }",
                                                      0x10, "", ""}),
                         [](const ::testing::TestParamInfo<RegionCase> &info) { return info.param.name; });

TEST_F(SizeTest, OverflowNamesFileSectionAndRegion) {
  script("MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 0x10 } SECTIONS { .text : { *(.text) } > rom }");
  place(".text", ".text", 0x20, 0);
  ::testing::internal::CaptureStderr();
  layout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // The whole text is compared here, with the output path in it, which the parametrized case
  // cannot spell out.
  EXPECT_EQ("vy: " + path + " section `.text' will not fit in region `rom'\n", err);
  EXPECT_FALSE(config.make_executable);
}

TEST_F(SizeTest, AddressOutsideRegionMessage) {
  script("MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 0x20 } "
         "SECTIONS { .text 0x200 : { *(.text) } > rom }");
  place(".text", ".text", 0x10, 0);
  ::testing::internal::CaptureStderr();
  layout();
  // The address reported is the end of the section, 0x200 + 0x10 = 0x210, and not its start.
  EXPECT_EQ("vy: address 0x210 of " + path + " section `.text' is not within region `rom'\n",
            ::testing::internal::GetCapturedStderr());
}

TEST_F(SizeTest, RegionAllocatesByAttributes) {
  script("MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 0x100 "
         "ram (w) : ORIGIN = 0x8000, LENGTH = 0x100 } "
         "SECTIONS { .text : { *(.text) } .data : { *(.data) } }");
  // script() gives both output sections the same flags, which describe writable data. The code and
  // read-only bits must be added before the layout, since they are what makes .text match rom
  // instead of ram.
  out_section(".text")->flags |= sec_code | sec_readonly;
  place(".text", ".text", 0x10, 0);
  place(".data", ".data", 0x10, 2);
  layout();
  EXPECT_EQ(0x1000u, out_section(".text")->vma);
  EXPECT_EQ(0x8000u, out_section(".data")->vma);
  // Each region's current position moves past what was placed in it: 0x1000 + 0x10 here and 0x8000
  // + 0x10 for ram.
  EXPECT_EQ(0x1010u, lang_memory_region_lookup("rom", false)->current);
  EXPECT_EQ(0x8010u, lang_memory_region_lookup("ram", false)->current);
}

TEST_F(SizeTest, NoRegionForLoadableSectionIsFatalWithAddressChecks) {
  script("MEMORY { rom (x) : ORIGIN = 0x100, LENGTH = 0x20 } SECTIONS { .data : { *(.data) } }");
  place(".data", ".data", 4, 0, sec_alloc | sec_load | sec_has_contents | sec_readonly);
  // place() sets the flags of the input section alone, so the output section is made read-only
  // separately. Read-only data without code then matches no region, as rom accepts just x.
  out_section(".data")->flags = sec_alloc | sec_load | sec_has_contents | sec_readonly;
  // The error is fatal because the fixture turns on command_line.check_section_addresses.
  EXPECT_EXIT(layout(), ::testing::ExitedWithCode(1), "error: no memory region specified for loadable section `.data'");
}

// Catches overlap checks on run-time addresses instead of load addresses.
TEST_F(SizeTest, OverlappingLoadAddresses) {
  // The run-time ranges 0x1000 to 0x100f and 0x2000 to 0x200f are apart, but the load ranges share
  // 0x4008 to 0x400f. A check on run-time addresses would find nothing.
  script("SECTIONS { .a 0x1000 : AT(0x4000) { *(.a) } .b 0x2000 : AT(0x4008) { *(.b) } }");
  place(".a", ".a", 0x10, 0);
  place(".b", ".b", 0x10, 0);
  layout();
  ::testing::internal::CaptureStderr();
  lang_check_section_addresses();
  EXPECT_EQ("vy: section .b loaded at [0000000000004008,0000000000004017] overlaps section .a "
            "loaded at [0000000000004000,000000000000400f]\n",
            ::testing::internal::GetCapturedStderr());
}

TEST_F(SizeTest, SameRunTimeAddressDistinctLoadAddressesPass) {
  // The reverse case: both sections run at 0x1000 but are loaded 0x1000 bytes apart, so the check
  // must stay silent.
  script("SECTIONS { .a 0x1000 : AT(0x4000) { *(.a) } .b 0x1000 : AT(0x5000) { *(.b) } }");
  place(".a", ".a", 0x10, 0);
  place(".b", ".b", 0x10, 0);
  layout();
  ::testing::internal::CaptureStderr();
  lang_check_section_addresses();
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

// Catches a load address that does not keep the previous section's offset.
TEST_F(SizeTest, LoadAddressFollowsPreviousSection) {
  script("SECTIONS { .a 0x1000 : AT(0x4000) { *(.a) } .b : { *(.b) } }");
  place(".a", ".a", 0x10, 0);
  place(".b", ".b", 0x10, 0);
  layout();
  EXPECT_EQ(0x1010u, out_section(".b")->vma);
  // .a is loaded 0x3000 above its run-time address. .b gives no load address and keeps that
  // distance: 0x1010 + 0x3000 = 0x4010.
  EXPECT_EQ(0x4010u, out_section(".b")->lma);
}

TEST_F(SizeTest, AlignmentWarningOnlyWhenAskedOrAddressed) {
  // Both sections are moved up by 8 bytes for an alignment of 16. .a just follows dot, so its move
  // is silent; .b was given the address 0x2008, so changing it to 0x2010 is worth a warning.
  script("SECTIONS { . = 0x1008; .a : { *(.a) } .b 0x2008 : ALIGN(16) { *(.b) } }");
  place(".a", ".a", 8, 4);
  out_section(".a")->alignment_power = 4;
  place(".b", ".b", 8, 0);
  ::testing::internal::CaptureStderr();
  layout();
  EXPECT_EQ("vy: warning: changing start of section .b by 8 bytes\n", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(0x1010u, out_section(".a")->vma);
  EXPECT_EQ(0x2010u, out_section(".b")->vma);
}

// Catches a .tbss-like section that takes address space in a final link.
TEST_F(SizeTest, TbssTakesNoAddressSpace) {
  script("SECTIONS { . = 0x1000; .tbss : { *(.tbss) } .data : { *(.data) } }");
  // Thread-local without sec_load is what makes this section take no room. script() gave it the
  // flags of loaded data, so they are replaced before the sizing.
  out_section(".tbss")->flags = sec_alloc | sec_thread_local;
  place(".tbss", ".tbss", 0x40, 0, sec_alloc | sec_thread_local);
  place(".data", ".data", 4, 0);
  layout();
  EXPECT_EQ(0x40u, out_section(".tbss")->size);
  // The section keeps its size of 0x40, but dot does not move past it, so .data starts at the same
  // 0x1000.
  EXPECT_EQ(0x1000u, out_section(".data")->vma);
}

// The relro part ends on a common page after the re-runs.
TEST_F(SizeTest, RelroEndLandsOnPageBoundary) {
  link_info.relro = 1;
  script("SECTIONS { . = 0x1000; .text : { *(.text) } "
         ". = DATA_SEGMENT_ALIGN(0x1000, 0x1000); "
         ".relro : { *(.relro) } "
         ". = DATA_SEGMENT_RELRO_END(0, .); "
         ".data : { *(.data) } "
         ". = DATA_SEGMENT_END(.); }");
  place(".text", ".text", 0x123, 0);
  place(".relro", ".relro", 0x30, 3);
  place(".data", ".data", 0x10, 2);
  layout();
  qel_section *relro = out_section(".relro");
  // The base of the data segment is moved so that the relro part ends exactly on a multiple of
  // 0x1000. .data then starts at that end, which keeps it off the relro pages.
  EXPECT_EQ(0u, (relro->vma + relro->size) % 0x1000);
  EXPECT_EQ(relro->vma + relro->size, link_info.relro_end);
  // The relro part starts at the data segment's base.
  EXPECT_LE(link_info.relro_start, relro->vma);
  // .relro is aligned to 2^3 = 8, so at most 7 bytes of alignment can lie between the base of the
  // segment and the section.
  EXPECT_GT(link_info.relro_start + 8, relro->vma);
  EXPECT_EQ(link_info.relro_end, out_section(".data")->vma);
  EXPECT_EQ(dataseg_relro_adjust, expld.dataseg.state);
}

// Without relro, one page is saved when the partial pages fit in one.
TEST_F(SizeTest, DataSegmentEndKeepsOnePartialPage) {
  script("SECTIONS { . = 0x1000; .text : { *(.text) } "
         ". = DATA_SEGMENT_ALIGN(0x10000, 0x1000); "
         ".data : { *(.data) } "
         ". = DATA_SEGMENT_END(.); }");
  place(".text", ".text", 0x100, 0);
  place(".data", ".data", 0x100, 0);
  layout();
  EXPECT_EQ(dataseg_done, expld.dataseg.state);
  // .text ends at 0x1100. The align step goes up to 0x10000 and adds the offset 0x1100, giving
  // 0x11100. The data ends at 0x11200, still in the same common page, so moving it would save
  // nothing and the state goes straight to done.
  EXPECT_EQ(0x11100u, out_section(".data")->vma);
}

TEST_F(SizeTest, DataSegmentEndSavesAPage) {
  script("SECTIONS { . = 0x1000; .text : { *(.text) } "
         ". = DATA_SEGMENT_ALIGN(0x10000, 0x1000); "
         ".data : { *(.data) } "
         ". = DATA_SEGMENT_END(.); }");
  place(".text", ".text", 0x100, 0);
  place(".data", ".data", 0x1000, 0);
  layout();
  // At 0x11100 the data would fill 0xf00 bytes of one common page and 0x100 of the next. Together
  // these are exactly 0x1000, so one page is enough, and the re-run moves the start to the next
  // page boundary, 0x12000.
  EXPECT_EQ(dataseg_adjust, expld.dataseg.state);
  // The page of data lies in one common page now instead of two.
  EXPECT_EQ(0x12000u, out_section(".data")->vma);
}

// Catches an empty section left in the output, and an empty section's
// assignments lost when it is stripped.
TEST_F(SizeTest, EmptySectionsAreStrippedButKeepAssignments) {
  script("SECTIONS { . = 0x1000; .empty : { *(.none) } .kept : { k = .; *(.none) } "
         ".text : { *(.text) } }");
  place(".text", ".text", 4, 0);
  // The count is taken before stripping, because sections without content must be removed before
  // the layout gives out addresses. .text has an input section and stays; the other two go.
  unsigned before = out->section_count;
  strip_excluded_output_sections();
  EXPECT_EQ(before - 2, out->section_count);
  EXPECT_TRUE(stripped_excluded_sections);
  output_section_statement *empty = lang_output_section_statement_lookup(".empty", 0, false);
  output_section_statement *kept = lang_output_section_statement_lookup(".kept", 0, false);
  EXPECT_TRUE(empty->ignored);
  // Both output sections leave the file, but the statement of .kept is not ignored, because its
  // assignment must still be evaluated. This is how k gets defined in the layout below.
  EXPECT_FALSE(kept->ignored);
  EXPECT_NE(0u, empty->qel_section->flags & sec_exclude);
  // The section is out of the file's list, yet its statement still points to it, so its flags can
  // be read here.
  EXPECT_TRUE(qel_section_removed_from_list(out, empty->qel_section));
  layout();
  ASSERT_NE(nullptr, symbol("k"));
  EXPECT_EQ(link_hash_defined, symbol("k")->type);
  EXPECT_EQ(0x1000u, out_section(".text")->vma);
}

// A top-level symbol after a section takes that section in the final
// phase.
TEST_F(SizeTest, FinalPhaseDotIsRelativeToTheSectionBefore) {
  script("SECTIONS { . = 0x1000; .text : { *(.text) } after = .; }");
  place(".text", ".text", 0x20, 0);
  layout();
  link_hash_entry *h = symbol("after");
  ASSERT_NE(nullptr, h);
  // The address 0x1020 is stored as .text plus 0x20 and not as an absolute number, so the symbol
  // moves along if .text moves.
  EXPECT_EQ(out_section(".text"), h->u.def.section);
  EXPECT_EQ(0x20u, h->u.def.value);
  EXPECT_EQ(out_section(".text"), section_for_dot());
}

TEST_F(SizeTest, OverrideSegmentAssignmentByRegion) {
  script("MEMORY { a (rx) : ORIGIN = 0, LENGTH = 0x1000 b (w) : ORIGIN = 0x8000, LENGTH = 0x1000 } "
         "SECTIONS { .x : { *(.x) } > a .y : { *(.y) } > a .z : { *(.z) } > b }");
  qel_section *x = out_section(".x"), *y = out_section(".y"), *z = out_section(".z");
  // x and y share region a, so the caller's own choice stands: true stays true, and false stays
  // false in the next line. z is in region b, which forces a new segment even when the caller
  // asked for none.
  EXPECT_TRUE(vylang_override_segment_assignment(&link_info, out, y, x, true));
  EXPECT_FALSE(vylang_override_segment_assignment(&link_info, out, y, x, false));
  EXPECT_TRUE(vylang_override_segment_assignment(&link_info, out, z, y, false));
  // With no current section there are no regions to compare, and the caller's false is returned.
  EXPECT_FALSE(vylang_override_segment_assignment(&link_info, out, nullptr, y, false));
}

}  // namespace

namespace {

// Alignment inside the relro part pushes its end past the page after the
// first move: the second re-size moves the base back by that alignment.
TEST_F(SizeTest, RelroSecondResizeForAlignment) {
  link_info.relro = 1;
  script("SECTIONS { . = 0x1000; .text : { *(.text) } "
         ". = DATA_SEGMENT_ALIGN(0x1000, 0x1000); "
         ".relro1 : { *(.relro1) } .relro2 : { *(.relro2) } "
         ". = DATA_SEGMENT_RELRO_END(0, .); "
         ".data : { *(.data) } "
         ". = DATA_SEGMENT_END(.); }");
  place(".text", ".text", 0x123, 0);
  place(".relro1", ".relro1", 0x10, 0);
  // The alignment of 2^8 is what makes a second move necessary. From the first base, 0x2123,
  // .relro2 ends at 0x2210. Moving the base by 0xdf0 to 0x2f13 should bring that end to 0x3000,
  // but alignment now pushes .relro2 itself to 0x3000.
  place(".relro2", ".relro2", 0x10, 8);
  place(".data", ".data", 0x10, 0);
  layout();
  // Going back by 0x100 from 0x2f13 gives this base. .relro1 then ends at 0x2e23, .relro2 is
  // aligned to 0x2f00 and ends at 0x2f10, and the relro part runs on to the page end at 0x3000.
  EXPECT_EQ(0x2e13u, link_info.relro_start);
  EXPECT_EQ(0x3000u, link_info.relro_end);
  EXPECT_EQ(0x2e13u, out_section(".relro1")->vma);
  EXPECT_EQ(0x2f00u, out_section(".relro2")->vma);
  EXPECT_EQ(0x3000u, out_section(".data")->vma);
}

// The relaxation rounds: a pass repeats while a relaxation step asks for
// another, then the layout is sized once more with region checks.
int relax_calls;
bool shrink_once(qel_file *, qel_section *s, qel_link_info *, bool *again) {
  relax_calls++;
  // A section of 8 bytes shrinks once to 4 and asks for another round. At 4 it no longer matches,
  // which is what ends the rounds. The request goes through *again; the return value stays true
  // either way.
  if (s->size == 8) {
    s->size = 4;
    *again = true;
  }
  return true;
}

TEST_F(SizeTest, RelaxationRepeatsUntilNothingChanges) {
  qel_target relaxing = *out->target;
  relaxing.relax_section = shrink_once;
  // The changed target goes on the input file, which owns the sections to be relaxed, and the
  // output keeps its own. The copy is local, but it lives as long as the layout calls in this
  // test.
  input.target = &relaxing;
  command_line.relax_state = relax_enabled;
  link_info.relax_pass = 1;
  relax_calls = 0;
  script("SECTIONS { .text 0x1000 : { *(.a) *(.b) } }");
  place(".text", ".a", 8, 0);
  qel_section *b = place(".text", ".b", 4, 0);
  // A first sizing gives the sections their addresses before relaxation starts. .b lies at 0x1008
  // here, after the 8 bytes of .a.
  lang_size_sections(nullptr, false);
  EXPECT_EQ(0x1008u, b->output_section->vma + b->output_offset);
  lang_relax_sections(false);
  EXPECT_EQ(1, link_info.relax_pass);
  EXPECT_EQ(1, link_info.relax_trip);
  // Two sections times two rounds: the first round shrinks .a, the second finds nothing to do.
  // relax_trip counts from zero, so it stands at 1 after the second round.
  EXPECT_EQ(4, relax_calls);
  // The layout was sized again after the shrinking: .b moves from offset 8 to 4, and the output
  // section goes from 12 bytes to 8.
  EXPECT_EQ(4u, b->output_offset);
  EXPECT_EQ(8u, out_section(".text")->size);
}

}  // namespace
