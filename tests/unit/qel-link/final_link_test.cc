// The generic final link: output sections filled from their link orders
// (input sections, repeated fill patterns, the architecture's fill), the
// output symbol table (locals of each input in input order, then the other
// globals, then a null), relocations created by relocation orders, and the
// refusals of a relocatable link.
#include <algorithm>
#include <set>

#include "link-test.h"

using namespace linktest;

namespace {

// One input, "in.o", with four bytes of text and three symbols, is mapped onto a 15-byte output
// .text at 0x1000. SetUp only builds these tables. A test enters symlist into the hash table
// itself, after it has changed the symbols or info the way it needs.
struct final_fixture : link_fixture {
  std::unique_ptr<test_file> in;
  qel_section *in_text = nullptr;
  qel_section *out_text = nullptr;
  // The library is handed pointers into these arrays, so they are fixture members and outlive the
  // link.
  qel_byte text_bytes[4] = {'A', 'B', 'C', 'D'};
  qel_symbol syms[3] = {};
  // Four slots for three symbols: the last one stays null and ends the list.
  qel_symbol *symlist[4] = {};

  void SetUp() override {
    // The base SetUp must come first, since it creates `out`, whose .text section is made below.
    link_fixture::SetUp();
    in = std::make_unique<test_file>("in.o");
    in_text = in->section(".text", sec_alloc | sec_load | sec_has_contents | sec_code);
    in_text->size = 4;
    in_text->contents = text_bytes;
    out_text = out->section(".text", sec_alloc | sec_load | sec_has_contents | sec_code);
    out_text->vma = 0x1000;
    out_text->size = 15;
    in_text->output_section = out_text;
    info.input_files = in->file;

    const char *names[3] = {"loc", "g", "u"};
    // "u" carries no flag at all; only its section, set in the next array, makes it undefined.
    flagword flags[3] = {sym_local, sym_global, 0};
    qel_section *sections[3] = {in_text, in_text, qel_und_section_ptr};
    for (int i = 0; i < 3; i++) {
      syms[i].owner = in->file;
      syms[i].name = names[i];
      syms[i].flags = flags[i];
      syms[i].section = sections[i];
      // Only "g" gets a non-zero value, so a test can see whether the link kept it.
      syms[i].value = i == 1 ? 2 : 0;
      symlist[i] = &syms[i];
    }
    // The file has no symbol table to read, so the list and its count are set by hand; the null in
    // the fourth slot is not counted.
    in->file->outsymbols = symlist;
    in->file->symcount = 3;
  }

  // Appends an order that copies `input` to `offset` in `output`. The input section records the
  // same offset, so the order and the section's own placement agree.
  link_order *indirect(qel_section *output, qel_section *input, qel_vma offset) {
    link_order *o = qel_new_link_order(out->file, output);
    o->type = link_order_indirect;
    o->offset = offset;
    o->size = input->size;
    o->u.indirect.section = input;
    input->output_offset = offset;
    return o;
  }
  // Appends a fill order. The pattern's length comes from strlen, so a pattern cannot hold a zero
  // byte, and "" gives size 0, which selects the architecture's fill. The order keeps the pointer,
  // so the pattern must outlive the link; string literals do.
  link_order *fill(qel_section *output, qel_vma offset, qel_size size, const char *pattern) {
    link_order *o = qel_new_link_order(out->file, output);
    o->type = link_order_data;
    o->offset = offset;
    o->size = size;
    o->u.data.size = static_cast<unsigned>(strlen(pattern));
    o->u.data.contents = reinterpret_cast<qel_byte *>(const_cast<char *>(pattern));
    return o;
  }
  // Reads exactly symcount entries; the null after them is left for the test to check.
  std::vector<std::string> output_symbol_names() {
    std::vector<std::string> names;
    for (unsigned i = 0; i < out->file->symcount; i++)
      names.push_back(out->file->outsymbols[i]->name);
    return names;
  }
};

TEST_F(final_fixture, SectionsAreFilledFromTheirLinkOrders) {
  ASSERT_TRUE(generic_link_add_symbol_list(in->file, &info, 3, symlist, false));
  // The three orders cover the 15 bytes without a gap: 0 to 3 from the input, 4 to 11 from the
  // pattern, 12 to 14 from the architecture.
  indirect(out_text, in_text, 0);
  fill(out_text, 4, 8, "xyz");  // the pattern twice, then its first two bytes
  fill(out_text, 12, 3, "");    // the architecture's code fill
  ASSERT_TRUE(_qel_generic_final_link(out->file, &info))
      << ::testing::PrintToString(events()) << qel_errmsg(qel_get_error());

  // The expected bytes come from the same fill function, so the test does not depend on which
  // bytes it picks. The buffer belongs to the caller and is freed below.
  auto *nop = static_cast<qel_byte *>(qel_get_arch_info(out->file)->fill(3, false, true));
  ASSERT_NE(nop, nullptr);
  // The explicit length 3 keeps any zero byte of the fill in the string.
  std::string expected = std::string("ABCDxyzxyzxy") + std::string(reinterpret_cast<char *>(nop), 3);
  free(nop);
  const std::vector<qel_byte> &got = written()[out_text];
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  // An input section that an indirect order brought into the output is marked.
  EXPECT_TRUE(in_text->linker_mark);

  // The input's local first; the globals from the hash table; a null
  // after the last.
  std::vector<std::string> names = output_symbol_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "loc");
  // Compared as a set, because the order in which the hash table yields its globals is not fixed
  // by this test.
  EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end()), (std::set<std::string>{"g", "u"}));
  EXPECT_EQ(out->file->outsymbols[3], nullptr);
  // "g" is still relative to its input section: value 2, not the output address 0x1002.
  EXPECT_EQ(syms[1].section, in_text);
  EXPECT_EQ(syms[1].value, 2u);
  EXPECT_TRUE(syms[1].flags & sym_global);
  // "u" stays undefined, and that alone did not make the link fail.
  EXPECT_EQ(syms[2].section, qel_und_section_ptr);
}

// The link itself still succeeds with its section order; the local and both globals are left out.
TEST_F(final_fixture, StripAllWritesNoSymbols) {
  info.strip = strip_all;
  ASSERT_TRUE(generic_link_add_symbol_list(in->file, &info, 3, symlist, false));
  indirect(out_text, in_text, 0);
  ASSERT_TRUE(_qel_generic_final_link(out->file, &info));
  EXPECT_EQ(out->file->symcount, 0u);
}

TEST_F(final_fixture, ALocalOfARemovedOutputSectionIsNotWritten) {
  qel_section *gone = out->section(".gone");
  // The input section lives on in its file and still points to .gone, which is how the link meets
  // a symbol whose output section is no longer listed.
  qel_section *in_gone = in->section(".gone.in");
  in_gone->output_section = gone;
  syms[0].section = in_gone;
  // Take .gone out of the output's list.
  out_text->next = nullptr;
  // The tail pointer has to move together with the `next` link above, or the list's two ends would
  // disagree. .gone was made after .text, so cutting behind .text removes just that section.
  out->file->section_last = out_text;
  // No link orders are added here: only the symbol table matters.
  ASSERT_TRUE(generic_link_add_symbol_list(in->file, &info, 3, symlist, false));
  ASSERT_TRUE(_qel_generic_final_link(out->file, &info));
  std::vector<std::string> names = output_symbol_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "loc"), 0);
}

TEST_F(final_fixture, RelocationOrdersOfARelocatableLink) {
  qel_set_arch_info(out->file, &qel_i386_arch);  // CTOR relocations are 32-bit
  info.relocatable = 1;
  ASSERT_TRUE(generic_link_add_symbol_list(in->file, &info, 3, symlist, false));
  qel_section *out_data = out->section(".data", sec_alloc | sec_has_contents);
  // The order stores a pointer to this record. Its target section is known only at run time, so
  // the union starts empty and is filled on the next line.
  static link_order_reloc against_section{QEL_RELOC_CTOR, {}, 5};
  against_section.u.section = out_text;
  link_order *o = qel_new_link_order(out->file, out_data);
  o->type = link_order_section_reloc;
  o->offset = 8;
  o->size = 4;
  o->u.reloc.p = &against_section;
  // One relocation order counts as one output relocation, and the count needs only the list,
  // before any link has run.
  EXPECT_EQ(_qel_count_link_order_relocs(out_data->link_order_head.link_order), 1u);
  ASSERT_TRUE(_qel_generic_final_link(out->file, &info)) << ::testing::PrintToString(events());
  ASSERT_EQ(out_data->reloc_count, 1u);
  // .data was created without sec_reloc; the link adds the flag along with the relocation.
  EXPECT_TRUE(out_data->flags & sec_reloc);
  qel_reloc *r = out_data->orelocation[0];
  // The order's offset 8 becomes the address, and the record's addend 5 stays in the relocation.
  EXPECT_EQ(r->address, 8u);
  EXPECT_EQ(r->addend, 5u);
  EXPECT_EQ(r->howto, &qel_howto_32);
  // The relocation shares the section's own symbol pointer rather than a new symbol.
  EXPECT_EQ(r->sym_ptr_ptr, out_text->symbol_ptr_ptr);
}

TEST_F(final_fixture, ASymbolRelocationToAnUnknownSymbolIsUnattached) {
  qel_set_arch_info(out->file, &qel_i386_arch);
  info.relocatable = 1;
  qel_section *out_data = out->section(".data", sec_alloc | sec_has_contents);
  static link_order_reloc against_symbol{QEL_RELOC_CTOR, {}, 0};
  // No symbols are added in this test, so the hash table has no entry of this name.
  against_symbol.u.name = "nosuch";
  link_order *o = qel_new_link_order(out->file, out_data);
  o->type = link_order_symbol_reloc;
  o->offset = 0;
  o->size = 4;
  o->u.reloc.p = &against_symbol;
  // The recording callback returns true, yet the link still fails with a bad value: reporting the
  // relocation does not excuse it.
  EXPECT_FALSE(_qel_generic_final_link(out->file, &info));
  EXPECT_EQ(events(), std::vector<std::string>{"unattached_reloc nosuch"});
  EXPECT_EQ(qel_get_error(), error_bad_value);
}

TEST_F(final_fixture, ARelocatableLinkWithoutOutputRelocationsIsRefused) {
  info.relocatable = 1;
  // One input relocation with nowhere to go: the final link, which would set up the output
  // relocations, has not run, and the order is carried out directly.
  in_text->reloc_count = 1;
  link_order *o = indirect(out_text, in_text, 0);
  EXPECT_FALSE(default_indirect_link_order(out->file, &info, out_text, o, true));
  // The message names target vectors, not files. Both files use the memory vector, so the same
  // name appears twice.
  EXPECT_EQ(events(), std::vector<std::string>{"error: Attempt to do relocatable link with qel-link-test input and "
                                               "qel-link-test output"});
  EXPECT_EQ(qel_get_error(), error_wrong_format);
}

}  // namespace
