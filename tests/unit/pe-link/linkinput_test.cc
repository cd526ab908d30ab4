// Pieces of the COFF final link that need no image writer: one input's
// symbols and line numbers written into the output file (a line-0 entry
// naming a symbol outside the table drops its run; the type merge reads
// members only up to the table's end), and the relocation of a section
// (a weak external whose alternative lies outside the table resolves to 0;
// a symbol index at the symbol count is refused; a local symbol's value
// counts once, in absolute and in PC-relative fields).
#include <memory>

#include "../qel-link/link-test.h"
#include "pe-output.h"
#include "qel/coff/cofflink.h"

namespace {

using petest::bytes;
using petest::pe_file;
using petest::test_image;
using petest::test_section;
using petest::test_symbol;

constexpr qel_vma output_text_vma = 0x1000;
constexpr qel_vma input_offset = 0x10;
constexpr file_ptr output_lines_at = 0x400;

using petest::u16;
using petest::u32;

// A function's auxiliary record: end index and line pointer.
bytes function_aux(uint32_t end_index) {
  bytes b(18);
  petest::put(b, 12, end_index, 4);
  return b;
}
bytes tag_aux(uint32_t end_index) {
  return function_aux(end_index);
}
bytes weak_aux(uint32_t tag) {
  bytes b(18);
  petest::put(b, 0, tag, 4);
  petest::put(b, 4, 3, 4);  // search the alternative
  return b;
}

// An output of the PE vector with one ".text" at 0x1000, whose symbol table
// and line numbers are written at fixed places of the file.
struct link_output : ::testing::Test {
  std::unique_ptr<petest::output_file> output;
  qel_file *out = nullptr;
  qel_section *text = nullptr;
  qel_link_info info{};
  std::vector<std::unique_ptr<pe_file>> inputs;
  coff_final_link_info f{};
  std::vector<coff_internal_syment> syms;
  std::vector<qel_section *> secs;
  std::vector<long> indices;
  bytes outsyms, linenos;

  void SetUp() override {
    linktest::events().clear();
    output = std::make_unique<petest::output_file>();
    out = output->file;
    ASSERT_NE(out, nullptr);
    text = qel_make_section_with_flags(out, ".text", sec_alloc | sec_load | sec_has_contents | sec_code);
    text->vma = output_text_vma;
    text->output_section = text;
    text->target_index = 1;
    coff_section_data *sd = coff_make_section_data(out, text);
    ASSERT_NE(sd, nullptr);
    sd->lineno_pos = output_lines_at;
    info.hash = _qel_coff_link_hash_table_create(out);
    info.callbacks = &linktest::recording_callbacks;
    info.output_file = out;
    info.auto_import = -1;
    coff_data(out)->symbol_table_pos = 0;
    coff_data(out)->link_info = &info;
    constexpr size_t room = 64;
    syms.resize(room);
    secs.resize(room);
    indices.resize(room);
    outsyms.resize(room * coff_syment_size);
    linenos.resize(room * coff_lineno_size);
    f.info = &info;
    f.output_file = out;
    f.last_file_index = -1;
    f.last_bf_index = -1;
    f.strtab = _qel_stringtab_init();
    ASSERT_TRUE(
        qel_hash_table_init(&f.debug_merge, _qel_coff_debug_merge_hash_newfunc, sizeof(coff_debug_merge_entry)));
    f.debug_merge_made = true;
    f.internal_syms = syms.data();
    f.sec_ptrs = secs.data();
    f.sym_indices = indices.data();
    f.outsyms = outsyms.data();
    f.linenos = linenos.data();
  }
  void TearDown() override {
    inputs.clear();
    qel_hash_table_free(&f.debug_merge);
    _qel_stringtab_free(f.strtab);
    _qel_coff_link_hash_table_free(info.hash);
    output.reset();
  }
  // An input whose ".text" goes to the output's at offset 0x10; its
  // contents are not written (no image writer here).
  qel_file *input(const test_image &image) {
    inputs.push_back(std::make_unique<pe_file>(image.build()));
    EXPECT_TRUE(inputs.back()->recognised());
    qel_file *in = inputs.back()->file;
    for (qel_section *s = in->sections; s != nullptr; s = s->next) {
      s->output_section = text;
      s->output_offset = input_offset;
      s->linker_mark = true;
      s->flags &= ~flagword(sec_has_contents | sec_reloc);
    }
    EXPECT_TRUE(_qel_coff_link_add_symbols(in, &info));
    return in;
  }
  bytes written() {
    qel_close_all_done(out);
    output->file = out = nullptr;
    return output->on_disk();
  }
};

}  // namespace

TEST_F(link_output, ALineZeroEntryNamingASymbolOutsideTheTableDropsItsRun) {
  test_image image;
  test_section code(".text", 0x60300020, bytes(32));
  code.vaddr = 0x100;
  code.lines = {{1000, 0}, {0x104, 5}, {0, 0}, {0x108, 6}, {1, 0}, {0x10c, 7}};
  image.sections = {code};
  image.symbols = {{"_f", 0x100, 1, 0x20, c_ext, {function_aux(2)}}};
  qel_file *in = input(image);
  ASSERT_TRUE(_qel_coff_link_input_qel(&f, in));
  EXPECT_EQ(coff_data(out)->symbol_count, 2u);
  EXPECT_EQ(text->lineno_count, 2u);
  bytes b = written();
  ASSERT_GE(b.size(), static_cast<size_t>(output_lines_at) + 12);
  // The function's first entry names its output symbol, the next one is
  // moved to its output address; the runs of index 1000 and of the
  // auxiliary entry 1 are gone.
  EXPECT_EQ(u32(b, output_lines_at), 0u);
  EXPECT_EQ(u16(b, output_lines_at + 4), 0u);
  EXPECT_EQ(u32(b, output_lines_at + 6), 0x108 + output_text_vma + input_offset - 0x100);
  EXPECT_EQ(u16(b, output_lines_at + 10), 6u);
  // The function symbol is written in place with its line pointer.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data()), 2), "_f");
  EXPECT_EQ(u32(b, coff_syment_size + coff_aux_lineno_pos), static_cast<uint32_t>(output_lines_at));
  EXPECT_EQ(u32(b, coff_syment_size + coff_aux_end_index), 2u);
}

TEST_F(link_output, ATagWhoseEndLiesPastTheTableMergesUpToTheEnd) {
  // Each input: a structure tag whose record claims members up to entry
  // 1000, one member, and the end-of-structure entry.
  auto image = [] {
    test_image i;
    i.sections = {{".text", 0x60300020, bytes(4)}};
    i.symbols = {{"_s", 0, coff_section_debug, 8, c_strtag, {tag_aux(1000)}},
                 {"_a", 0, coff_section_absolute, 4, c_mos},
                 {".eos", 4, coff_section_absolute, 0, c_eos, {bytes(18)}}};
    return i;
  };
  qel_file *first = input(image());
  qel_file *second = input(image());
  ASSERT_TRUE(_qel_coff_link_input_qel(&f, first));
  EXPECT_EQ(coff_data(out)->symbol_count, 5u);
  ASSERT_TRUE(_qel_coff_link_input_qel(&f, second));
  // The second input's tag is the first one's: nothing more is written.
  EXPECT_EQ(coff_data(out)->symbol_count, 5u);
  EXPECT_EQ(indices[0], 0);
}

TEST_F(link_output, AWeakExternalFallsBackOnlyToADefinedAlternativeInTheTable) {
  struct row {
    const char *what;
    uint32_t tag;
    uint32_t expected;
  } rows[] = {
      {"defined alternative", 2, output_text_vma + input_offset + 8},
      {"tag outside the table", 1000, 0},
      {"tag naming an auxiliary entry", 1, 0},
      {"tag at the symbol count", 3, 0},
  };
  for (const row &r : rows) {
    TearDown();
    SetUp();
    test_image image;
    test_section code(".text", 0x60300020, bytes(16));
    image.sections = {code};
    image.symbols = {{"_w", 0, 0, 0, c_nt_weak, {weak_aux(r.tag)}}, {"_alt", 8, 1, 0, c_ext}};
    qel_file *in = input(image);
    qel_section *s = qel_get_section_by_name(in, ".text");
    coff_file_data *c = coff_data(in);
    ASSERT_TRUE(_qel_coff_get_external_symbols(in));
    for (uint32_t i = 0; i < c->symbol_count; i++) {
      coff_backend(in)->swap_sym_in(in, c->raw_symbols + i * coff_syment_size, &syms[i]);
      secs[i] = i == 1 ? nullptr : (syms[i].section_number > 0 ? s : qel_und_section_ptr);
    }
    bytes contents(16);
    coff_internal_reloc reloc{0, 0, r_i386_dir32};
    s->reloc_count = 1;
    EXPECT_TRUE(
        _qel_coff_generic_relocate_section(out, &info, in, s, contents.data(), &reloc, syms.data(), secs.data()))
        << r.what;
    EXPECT_EQ(u32(contents, 0), r.expected) << r.what;
  }
}

TEST_F(link_output, ARelocationAtTheSymbolCountIsRefused) {
  test_image image;
  image.sections = {{".text", 0x60300020, bytes(16)}};
  image.symbols = {{"_g", 0, 1, 0, c_ext}};
  qel_file *in = input(image);
  qel_section *s = qel_get_section_by_name(in, ".text");
  secs[0] = s;
  bytes contents(16);
  coff_internal_reloc reloc{0, 1, r_i386_dir32};
  s->reloc_count = 1;
  std::string text = petest::messages([&] {
    EXPECT_FALSE(
        _qel_coff_generic_relocate_section(out, &info, in, s, contents.data(), &reloc, syms.data(), secs.data()));
  });
  EXPECT_EQ(text, "FILE: illegal symbol index 1 in relocs\n");
}

TEST_F(link_output, ALocalSymbolsValueCountsOnceInAbsoluteAndPcRelativeFields) {
  test_image image;
  image.sections = {{".text", 0x60300020, bytes(16)}};
  image.symbols = {{"_s", 12, 1, 0, c_stat}};
  qel_file *in = input(image);
  qel_section *s = qel_get_section_by_name(in, ".text");
  coff_file_data *c = coff_data(in);
  ASSERT_TRUE(_qel_coff_get_external_symbols(in));
  coff_backend(in)->swap_sym_in(in, c->raw_symbols, &syms[0]);
  secs[0] = s;
  bytes contents(16);
  coff_internal_reloc relocs[] = {{0, 0, r_i386_dir32}, {4, 0, r_i386_pcrlong}};
  s->reloc_count = 2;
  EXPECT_TRUE(_qel_coff_generic_relocate_section(out, &info, in, s, contents.data(), relocs, syms.data(), secs.data()));
  // _s lies at 0x1000 + 0x10 + 12; the second field ends at 0x1000 + 0x10 + 8.
  EXPECT_EQ(u32(contents, 0), output_text_vma + input_offset + 12);
  EXPECT_EQ(u32(contents, 4), 4u);
}
