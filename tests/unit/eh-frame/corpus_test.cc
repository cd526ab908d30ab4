// A corpus of corrupt .eh_frame contents: each leaves its section unparsed
// (copied unchanged, no table) with the error message, and never reads
// outside the section (the sanitizer build watches the reads).
#include <cstdint>
#include <string>
#include <vector>

#include "eh-frame-test.h"

namespace {

using bytes = std::vector<uint8_t>;

void put32(bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b.push_back((uint8_t)(v >> (8 * i)));
}
bytes operator+(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// An entry: its length word, the id and the body, padded with nops to a
// multiple of 4 unless `exact`.
bytes entry(uint32_t id, bytes body, bool exact = false) {
  while (!exact && (body.size() + 8) % 4 != 0)
    body.push_back(0);
  bytes b;
  put32(b, (uint32_t)(body.size() + 4));
  put32(b, id);
  return b + body;
}
bytes le(uint32_t v) {
  bytes b;
  put32(b, v);
  return b;
}
bytes str(const std::string &s) {
  return bytes(s.begin(), s.end());
}

// A CIE "zR" with pc-relative 4-byte FDE pointers.
const bytes cie_body = bytes{1} + str("zR") + bytes{0, 1, 0x78, 16, 1, 0x1b, 0x0c, 7, 8, 0x90, 1};
const bytes good_cie = entry(0, cie_body);
// An FDE at `offset` pointing to the CIE at 0, for code at a non-zero place.
bytes fde_at(uint32_t offset, uint32_t location = 0x100, bytes insns = {0x41, 0x0e, 16}, uint32_t range = 16) {
  return entry(offset + 4, le(location) + le(range) + bytes{0} + insns);
}
const bytes terminator = le(0);

struct corrupt_case {
  const char *name;
  bytes contents;
  bool parses;
};

std::vector<corrupt_case> corpus() {
  uint32_t fde_offset = (uint32_t)good_cie.size();
  bytes good = good_cie + fde_at(fde_offset) + terminator;
  bytes version2 = good;
  version2[8] = 2;
  bytes unterminated = entry(0, bytes{1} + str("zRzRzRzRzR"), true);
  std::vector<corrupt_case> cases = {
      {"well_formed_control", good, true},
      {"cie_only_control", good_cie + terminator, true},
      {"three_bytes", {1, 0, 0}, false},
      {"length_word_then_nothing", le(8), false},
      {"huge_length", le(0xfffffff0u) + le(0), false},
      {"sixty_four_bit_format", le(0xffffffffu) + le(0) + le(0), false},
      {"length_shorter_than_id", le(2) + bytes{0, 0}, false},
      {"length_past_end", le((uint32_t)good_cie.size() + 4) + bytes(good_cie.begin() + 4, good_cie.end()), false},
      {"unterminated_augmentation", unterminated, false},
      {"augmentation_of_twenty_characters", entry(0, bytes{1} + str("zzzzzzzzzzzzzzzzzzzz") + bytes{0, 1, 0x78, 16}),
       false},
      {"unknown_augmentation_letter", entry(0, bytes{1} + str("zQ") + bytes{0, 1, 0x78, 16, 0}), false},
      {"version_2", version2, false},
      {"fde_encoding_of_width_5", entry(0, bytes{1} + str("zR") + bytes{0, 1, 0x78, 16, 1, 0x05}), false},
      {"fde_encoding_with_bits_0x60", entry(0, bytes{1} + str("zR") + bytes{0, 1, 0x78, 16, 1, 0x6b}), false},
      {"lsda_encoding_invalid", entry(0, bytes{1} + str("zL") + bytes{0, 1, 0x78, 16, 1, 0x07}), false},
      {"code_alignment_leb128_runs_to_end", entry(0, bytes{1, 0, 0x80, 0x80, 0x80}, true), false},
      {"return_column_missing", entry(0, bytes{1, 0, 1, 0x78}, true), false},
      {"augmentation_size_runs_to_end", entry(0, bytes{1} + str("zR") + bytes{0, 1, 0x78, 16, 0xff}, true), false},
      {"encoding_byte_missing", entry(0, bytes{1} + str("zR") + bytes{0, 1, 0x78, 16, 1}, true), false},
      {"personality_without_relocation", entry(0, bytes{1} + str("zP") + bytes{0, 1, 0x78, 16, 5, 0x03} + le(0)),
       false},
      {"personality_encoding_invalid", entry(0, bytes{1} + str("zP") + bytes{0, 1, 0x78, 16, 5, 0x0f} + le(0)), false},
      {"version_4_wrong_address_size", entry(0, bytes{4, 0, 2, 0, 1, 0x78, 16}), false},
      {"version_4_segment_size", entry(0, bytes{4, 0, 8, 1, 1, 0x78, 16}), false},
      {"version_4_sizes_missing", entry(0, bytes{4, 0, 8}, true), false},
      {"old_style_eh_without_address", entry(0, bytes{1} + str("eh") + bytes{0, 1, 2}, true), false},
      {"set_loc_in_cie", entry(0, cie_body + bytes{0x01, 1, 2, 3, 4}), false},
      {"cie_pointer_out_of_range", good_cie + entry(0x1000, le(0x100) + le(16) + bytes{0}) + terminator, false},
      {"cie_pointer_to_an_fde",
       good_cie + fde_at(fde_offset) + entry(fde_offset + 24 + 4 - fde_offset, le(1) + le(1) + bytes{0}), false},
      {"cie_pointer_forward", entry(0xfffffff0u, le(0x100) + le(16) + bytes{0}) + good_cie, false},
      {"fde_before_any_cie", fde_at(0) + good_cie, false},
      {"fde_range_past_end", good_cie + entry(fde_offset + 4, le(0x100), true), false},
      {"fde_augmentation_data_past_end",
       good_cie + entry(fde_offset + 4, le(0x100) + le(16) + bytes{0x7f}) + terminator, false},
      {"unknown_cfa_instruction", good_cie + fde_at(fde_offset, 0x100, {0x3f}) + terminator, false},
      {"advance_loc4_truncated", good_cie + entry(fde_offset + 4, le(0x100) + le(16) + bytes{0, 0x04, 1}, true), false},
      {"expression_length_past_end", good_cie + fde_at(fde_offset, 0x100, {0x0f, 0x7f, 1}) + terminator, false},
      {"val_expression_register_unterminated",
       good_cie + entry(fde_offset + 4, le(0x100) + le(16) + bytes{0, 0x16, 0x80}, true), false},
      {"set_loc_operand_truncated", good_cie + entry(fde_offset + 4, le(0x100) + le(16) + bytes{0, 0x01, 1, 2}, true),
       false},
      // Fields cut off by the end of their entry, where the bytes after
      // it (the next entry's length word) would complete them.
      {"augmentation_nul_only_in_the_next_entry", entry(0, bytes{1} + str("zR"), true) + good_cie + terminator, false},
      {"code_alignment_ends_in_the_next_entry", entry(0, bytes{1, 0, 0x80}, true) + good_cie + terminator, false},
      {"data_alignment_leb128_runs_to_end", entry(0, bytes{1, 0, 1, 0x80, 0x80}, true), false},
      {"return_column_leb128_runs_to_end", entry(0, bytes{3, 0, 1, 0x78, 0x90}, true), false},
      {"version_4_both_sizes_missing", entry(0, bytes{4, 0}, true), false},
      {"lsda_encoding_byte_missing", entry(0, bytes{1} + str("zL") + bytes{0, 1, 0x78, 16, 1}, true), false},
      {"personality_encoding_byte_missing", entry(0, bytes{1} + str("zP") + bytes{0, 1, 0x78, 16, 5}, true), false},
      {"fde_augmentation_length_runs_to_end",
       good_cie + entry(fde_offset + 4, le(0x100) + le(16) + bytes{0x80}, true) + terminator, false},
      {"fde_instructions_end_in_the_next_entry",
       good_cie + entry(fde_offset + 4, le(0x100) + le(16) + bytes{0, 0x0e}, true) + good_cie + terminator, false},
      {"terminator_not_last", good_cie + terminator + fde_at(fde_offset + 4), false},
      {"trailing_bytes_after_entries", good + bytes{1, 2}, false},
  };
  return cases;
}

class eh_frame_corpus : public elflinktest::elf_link_fixture, public ::testing::WithParamInterface<corrupt_case> {
protected:
  void TearDown() override {
    if (info.hash != nullptr)
      _qel_elf_eh_frame_hdr_info_free(&htab()->eh_info);
    elflinktest::elf_link_fixture::TearDown();
  }
  bytes buffer;
  qel_file *input = nullptr;
  qel_section *eh = nullptr;

  // A clang object whose .eh_frame is replaced by the case's bytes, as a
  // linker-made section without relocations (so FDEs need none).
  void load_case(const bytes &contents) {
    open_output("elf64-x86-64", "out.o");
    std::string obj = compile("a.c", "int f(void) { return 1; }\n");
    input = open_input(obj, "elf64-x86-64");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(elflinktest::load(&info, out, input));
    eh = qel_get_section_by_name(input, ".eh_frame");
    ASSERT_NE(eh, nullptr);
    buffer = contents;
    eh->contents = buffer.data();
    eh->size = buffer.size();
    eh->flags |= sec_in_memory | sec_linker_created;
    eh->reloc_count = 0;
    qel_section *o = qel_make_section_anyway_with_flags(out, ".eh_frame", eh->flags & ~sec_in_memory);
    ASSERT_NE(o, nullptr);
    ehtest::place(eh, o);
  }

  bool parse() {
    htab()->eh_info.table = true;
    _qel_elf_begin_eh_frame_parsing(&info);
    elf_reloc_cookie cookie;
    EXPECT_TRUE(init_reloc_cookie_for_section(&cookie, &info, eh));
    _qel_elf_parse_eh_frame(input, &info, eh, &cookie);
    bool changed = _qel_elf_discard_section_eh_frame(input, &info, eh, ehtest::reloc_symbol_deleted, &cookie);
    fini_reloc_cookie_for_section(&cookie, eh);
    _qel_elf_end_eh_frame_parsing(&info);
    return changed;
  }
};

// Fault caught: a corrupt entry read past its end or past the section, or
// half-parsed and then edited.
TEST_P(eh_frame_corpus, corrupt_section_left_unedited) {
  load_case(GetParam().contents);
  ASSERT_FALSE(HasFailure());
  bytes before = buffer;
  qel_size size = eh->size;
  parse();
  EXPECT_EQ(buffer, before);  // the input is never changed by parsing
  if (GetParam().parses) {
    EXPECT_EQ(eh->sec_info_kind, (unsigned)sec_info_eh_frame);
    EXPECT_TRUE(htab()->eh_info.table);
    EXPECT_EQ(all_messages(), "");
  } else {
    EXPECT_EQ(eh->sec_info_kind, (unsigned)sec_info_none);
    EXPECT_EQ(elf_section_data_of(eh)->sec_info, nullptr);
    EXPECT_FALSE(htab()->eh_info.table);
    EXPECT_EQ(eh->size, size);
    EXPECT_EQ(_qel_elf_eh_frame_section_offset(out, &info, eh, 4), 4u);
    EXPECT_NE(all_messages().find("error in " + std::string(input->filename) +
                                  "([.eh_frame]); no .eh_frame_hdr table will be created."),
              std::string::npos)
        << all_messages();
  }
}

INSTANTIATE_TEST_SUITE_P(cases, eh_frame_corpus, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<corrupt_case> &p) { return std::string(p.param.name); });

class eh_frame_linker_made : public eh_frame_corpus {};

// Fault caught: a linker-made FDE without relocations judged by its initial
// location, which the final link writes only later (the PLT's FDE is then
// always dropped), or an FDE of an empty range kept although it describes
// nothing.
TEST_F(eh_frame_linker_made, fde_kept_by_its_address_range) {
  uint32_t fde_offset = (uint32_t)good_cie.size();
  bytes plt = fde_at(fde_offset, 0);  // location not written yet, range 16
  uint32_t second_offset = fde_offset + (uint32_t)plt.size();
  load_case(good_cie + plt + fde_at(second_offset, 0x100, {0x41, 0x0e, 16}, 0) + terminator);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(parse());
  EXPECT_EQ(all_messages(), "");
  EXPECT_EQ(htab()->eh_info.fde_count, 1u);
  EXPECT_EQ(eh->size, good_cie.size() + (plt.size() + 7) / 8 * 8 + 4);  // padded to the address size
  EXPECT_EQ(_qel_elf_eh_frame_section_offset(out, &info, eh, fde_offset + 8), (qel_vma)fde_offset + 8);
  EXPECT_EQ(_qel_elf_eh_frame_section_offset(out, &info, eh, second_offset + 8), (qel_vma)-1);
}

}  // namespace
