// Link orders from placed statements (data bytes in the output's byte
// order, raw formats following -EL/-EB, padding, never-loaded inputs) and
// the splitting of output sections by relocations and size.

#include "size-fixture.h"
#include "vy/link/vywrite.h"

namespace {

bool copy_nothing(qel_file *, qel_section *, qel_file *, qel_section *) {
  return true;
}

class WriteTest : public SizeTest {
protected:
  void SetUp() override {
    SizeTest::SetUp();
    saved_target = out->target;
    target = *out->target;
    target.copy_private_section_data = copy_nothing;
    out->target = &target;
  }
  void TearDown() override {
    out->target = saved_target;
    SizeTest::TearDown();
  }
  std::vector<link_order *> orders(const char *name) {
    std::vector<link_order *> v;
    for (link_order *o = out_section(name)->link_order_head.link_order; o; o = o->next)
      v.push_back(o);
    return v;
  }
  std::vector<int> bytes(const link_order *o) {
    return std::vector<int>(o->u.data.contents, o->u.data.contents + o->u.data.size);
  }
  const qel_target *saved_target;
  qel_target target;
};

TEST_F(WriteTest, DataPaddingAndInputOrders) {
  script("SECTIONS { .d 0x100 : { *(.a) LONG(0x12345678) SHORT(0xabcd) *(.b) } }");
  qel_section *a = place(".d", ".a", 3, 0);
  qel_section *b = place(".d", ".b", 4, 3);
  layout();
  lang_for_each_statement(build_link_order);
  auto v = orders(".d");
  ASSERT_EQ(5u, v.size());
  EXPECT_EQ(link_order_indirect, v[0]->type);
  EXPECT_EQ(a, v[0]->u.indirect.section);
  EXPECT_EQ(link_order_data, v[1]->type);
  EXPECT_EQ(3u, v[1]->offset);
  EXPECT_EQ((std::vector<int>{0x78, 0x56, 0x34, 0x12}), bytes(v[1]));
  EXPECT_EQ((std::vector<int>{0xcd, 0xab}), bytes(v[2]));
  // Padding of the zero pattern asks for the architecture's fill.
  EXPECT_EQ(link_order_data, v[3]->type);
  EXPECT_EQ(9u, v[3]->offset);
  EXPECT_EQ(7u, v[3]->size);
  EXPECT_EQ(0u, v[3]->u.data.size);
  EXPECT_EQ(b, v[4]->u.indirect.section);
  EXPECT_EQ(0x10u, v[4]->offset);
}

TEST_F(WriteTest, SectionWithoutContentsTakesNothing) {
  script("SECTIONS { .n 0x100 (NOLOAD) : { BYTE(1) *(.n) } }");
  out_section(".n")->flags = sec_alloc;
  place(".n", ".n", 4, 0, sec_alloc);
  layout();
  lang_for_each_statement(build_link_order);
  EXPECT_EQ(nullptr, out_section(".n")->link_order_head.link_order);
}

TEST_F(WriteTest, NeverLoadedInputIsZeros) {
  script("SECTIONS { .d 0x100 : { *(.z) } }");
  place(".d", ".z", 4, 0, sec_alloc | sec_has_contents | sec_never_load);
  layout();
  lang_for_each_statement(build_link_order);
  auto v = orders(".d");
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(link_order_data, v[0]->type);
  EXPECT_EQ((std::vector<int>{0}), bytes(v[0]));
  EXPECT_EQ(4u, v[0]->size);
}

// A raw format has no byte order: -EL reverses the value, -EB does not.
TEST_F(WriteTest, RawFormatFollowsRequestedEndian) {
  target.byteorder = endian_unknown;
  target.put_32 = qel_putb32;
  struct {
    int endian;
    std::vector<int> expected;
  } cases[] = {{endian_request_little, {0x78, 0x56, 0x34, 0x12}}, {endian_request_big, {0x12, 0x34, 0x56, 0x78}}};
  script("SECTIONS { .d 0x100 : { LONG(0x12345678) } }");
  layout();
  for (auto &c : cases) {
    command_line.endian = c.endian;
    out_section(".d")->link_order_head.link_order = nullptr;
    out_section(".d")->link_order_tail.link_order = nullptr;
    lang_for_each_statement(build_link_order);
    EXPECT_EQ(c.expected, bytes(orders(".d")[0]));
  }
}

// The pieces of a split follow the algorithm: a new piece starts when the
// running count reaches the limit.
TEST_F(WriteTest, SplitByReloc) {
  link_info.relocatable = 1;
  script("SECTIONS { .text 0x1000 : { *(.text) } .stabstr 0 : { *(.stabstr) } }");
  qel_section *in[3];
  unsigned relocs[3] = {2, 0, 1};
  for (int i = 0; i < 3; i++) {
    in[i] = place(".text", ".text", 0x10, 0);
    in[i]->reloc_count = relocs[i];
  }
  for (int i = 0; i < 3; i++)
    place(".stabstr", ".stabstr", 8, 0)->reloc_count = 5;
  out_section(".stabstr")->flags |= sec_has_contents;
  layout();
  lang_for_each_statement(build_link_order);
  config.split_by_reloc = 1;
  config.split_by_file = ~uint64_t(0);
  split_output_sections(out, &link_info);
  qel_section *text = out_section(".text");
  EXPECT_EQ(0x10u, text->size);
  ASSERT_NE(text, in[1]->output_section);
  EXPECT_STREQ(".text.1", in[1]->output_section->name);
  EXPECT_STREQ(".text.2", in[2]->output_section->name);
  EXPECT_EQ(0x1010u, in[1]->output_section->vma);
  EXPECT_EQ(0x1020u, in[2]->output_section->vma);
  EXPECT_EQ(0x10u, in[2]->output_section->size);
  EXPECT_EQ(0u, in[2]->output_offset);
  EXPECT_EQ(link_hash_defined, symbol(".text.2")->type);
  // ".stabstr" is never split.
  EXPECT_EQ(0x18u, out_section(".stabstr")->size);
  EXPECT_EQ(nullptr, qel_get_section_by_name(out, ".stabstr.1"));
}

TEST_F(WriteTest, SplitByFileSize) {
  script("SECTIONS { .data 0 : { *(.data) } }");
  qel_section *in[4];
  for (int i = 0; i < 4; i++)
    in[i] = place(".data", ".data", 0x10, 0);
  layout();
  lang_for_each_statement(build_link_order);
  config.split_by_reloc = ~uint32_t(0);
  config.split_by_file = 0x21;
  split_output_sections(out, &link_info);
  EXPECT_EQ(out_section(".data"), in[1]->output_section);
  EXPECT_NE(out_section(".data"), in[2]->output_section);
  EXPECT_EQ(in[2]->output_section, in[3]->output_section);
  EXPECT_EQ(0x20u, out_section(".data")->size);
  EXPECT_EQ(0x20u, in[2]->output_section->size);
  EXPECT_EQ(0x10u, in[3]->output_offset);
}

}  // namespace

namespace {

bool final_link_ok(qel_file *, qel_link_info *) {
  return true;
}
bool final_link_fails_silently(qel_file *, qel_link_info *) {
  return false;
}

// In a relocatable link nothing strips empty sections, so the mapping
// chain of input sections is still in the link-order fields: the orders
// must start from an empty list, not behind an input section.
TEST_F(WriteTest, RelocatableLinkOrdersStartFromEmptyLists) {
  link_info.relocatable = 1;
  stripped_excluded_sections = false;
  target.final_link = final_link_ok;
  config.split_by_reloc = ~uint32_t(0);
  config.split_by_file = ~uint64_t(0);
  script("SECTIONS { .text 0 : { *(.text) } }");
  qel_section *a = place(".text", ".text", 4, 0);
  out_section(".text")->link_order_head.s = a;
  out_section(".text")->link_order_tail.s = a;
  layout();
  vywrite();
  auto v = orders(".text");
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(a, v[0]->u.indirect.section);
}

using WriteDeathTest = WriteTest;

// A final link that reported its own errors ends with status 1 and no
// further message.
TEST_F(WriteDeathTest, FailedFinalLinkWithoutLibraryErrorExitsQuietly) {
  target.final_link = final_link_fails_silently;
  config.split_by_reloc = ~uint32_t(0);
  config.split_by_file = ~uint64_t(0);
  script("SECTIONS { .text 0 : { *(.text) } }");
  layout();
  EXPECT_EXIT(vywrite(), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace

namespace {

// With a limit of two, a piece ends as soon as its count would reach two:
// one relocation-carrying input per piece, inputs without relocations
// staying with the one before them.
TEST_F(WriteTest, SplitByRelocTwoFollowsTheCount) {
  link_info.relocatable = 1;
  script("SECTIONS { .text 0 : { *(.text) } }");
  qel_section *in[4];
  unsigned relocs[4] = {1, 1, 1, 0};
  for (int i = 0; i < 4; i++) {
    in[i] = place(".text", ".text", 0x10, 0);
    in[i]->reloc_count = relocs[i];
  }
  layout();
  lang_for_each_statement(build_link_order);
  config.split_by_reloc = 2;
  config.split_by_file = ~uint64_t(0);
  split_output_sections(out, &link_info);
  EXPECT_STREQ(".text", in[0]->output_section->name);
  EXPECT_STREQ(".text.1", in[1]->output_section->name);
  EXPECT_STREQ(".text.2", in[2]->output_section->name);
  EXPECT_EQ(in[2]->output_section, in[3]->output_section);
  EXPECT_EQ(0x20u, in[2]->output_section->size);
}

}  // namespace
