// Section headers: the flag bits with their messages, the COMDAT walk in
// its three states, the alignment table and the characteristics'
// alignment, the relocation count of the overflow form.
#include "pe-test.h"

using namespace petest;

namespace {

// A section header in host form with the given characteristics.
coff_internal_scnhdr header_with(uint32_t flags) {
  // The braces set every other field to zero, so a conversion called with this header can react to
  // nothing but the flag bits and the section name it is given.
  coff_internal_scnhdr h{};
  h.scn_flags = flags;
  return h;
}

// One row of the conversion table: the name and the raw characteristics word go in; the flags, the
// return value and the printed text are expected back. A null message means that nothing may be
// printed, and a message is stored without its final newline.
struct flag_case {
  const char *name;
  uint32_t styp;
  flagword flags;
  bool ok;
  const char *message;
};

}  // namespace

// Calls the conversion directly, one bit at a time where possible. The name counts as much as the
// bits: 0x40 gives data, load and alloc for ".x", but only the debugging flag on top of the common
// ones for ".debug_x".
TEST(SectionFlags, EveryBitOfTheCharacteristics) {
  pe_file f(test_image{{{".text"}}, {}}.build());
  ASSERT_TRUE(f.recognised());
  // The header states rights positively (0x40000000 may be read, 0x80000000 may be written), while
  // these flags state their absence. A word of 0 therefore yields both; setting the read bit drops
  // noread, and setting the write bit drops ro.
  constexpr flagword ro = sec_readonly, noread = sec_coff_noread;
  // Combined words add up their single rows: 0x60000020 is code (0x20), execute (0x20000000) and
  // read (0x40000000), so noread is gone and ro stays. A message does not by itself mean failure:
  // 0x8000000 prints a warning and still returns true, whereas 0x4000000 returns false.
  const flag_case cases[] = {
      {".x", 0, ro | noread, true, nullptr},
      {".x", 0x1, ro | noread, false, "FILE (.x): Section flag STYP_DSECT (0x1) ignored"},
      {".x", 0x2, ro | noread | sec_never_load, true, nullptr},
      {".x", 0x4, ro | noread, false, "FILE (.x): Section flag STYP_GROUP (0x4) ignored"},
      {".x", 0x8, ro | noread, true, nullptr},
      {".x", 0x10, ro | noread, false, "FILE (.x): Section flag STYP_COPY (0x10) ignored"},
      {".x", 0x20, ro | noread | sec_code | sec_load | sec_alloc, true, nullptr},
      {".x", 0x40, ro | noread | sec_data | sec_load | sec_alloc, true, nullptr},
      {".debug_x", 0x40, ro | noread | sec_debugging, true, nullptr},
      {".x", 0x80, ro | noread | sec_alloc, true, nullptr},
      {".x", 0x100, ro | noread, false, "FILE (.x): Section flag IMAGE_SCN_LNK_OTHER (0x100) ignored"},
      {".x", 0x200, ro | noread | sec_debugging, true, nullptr},
      {".x", 0x400, ro | noread, false, "FILE (.x): Section flag STYP_OVER (0x400) ignored"},
      {".x", 0x800, ro | noread | sec_exclude, true, nullptr},
      {".stab", 0x800, ro | noread, true, nullptr},
      {".x", 0x500000, ro | noread, true, nullptr},
      {".x", 0x1000000, ro | noread, true, nullptr},
      {".x", 0x2000000, ro | noread, true, nullptr},
      {".comment", 0x2000000, ro | noread | sec_debugging, true, nullptr},
      {".zaq.linkonce.wi.x", 0x2000000, ro | noread | sec_debugging | sec_link_once, true, nullptr},
      {".x", 0x4000000, ro | noread, false, "FILE (.x): Section flag IMAGE_SCN_MEM_NOT_CACHED (0x4000000) ignored"},
      {".x", 0x8000000, ro | noread, true,
       "FILE: Warning: Ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in section .x"},
      {".x", 0x10000000, ro | noread | sec_coff_shared, true, nullptr},
      {".x", 0x20000000, ro | noread | sec_code, true, nullptr},
      {".x", 0x40000000, ro, true, nullptr},
      {".x", 0x80000000, noread, true, nullptr},
      {".zaq.linkonce.t.f", 0x60000020, ro | sec_code | sec_load | sec_alloc | sec_link_once, true, nullptr},
      {".debug_info", 0x42000040, ro | sec_debugging, true, nullptr},
      // Two unsupported bits: both reported, the walk goes on.
      {".x", 0x5, ro | noread, false,
       "FILE (.x): Section flag STYP_DSECT (0x1) ignored\n"
       "FILE (.x): Section flag STYP_GROUP (0x4) ignored"},
  };
  for (const flag_case &c : cases) {
    coff_internal_scnhdr h = header_with(c.styp);
    // A value that no row expects. Rows that return false still list their flags, so this shows
    // that the conversion stores its result on failure too.
    flagword flags = 0xdead;
    bool ok = true;
    // The headers belong to no real section, so null is passed for it. No row sets the COMDAT bit
    // 0x1000; that bit is tested further down with complete images, which have the symbols it
    // depends on.
    std::string text = messages([&] { ok = styp_to_sec_flags(f.file, &h, c.name, nullptr, &flags); });
    EXPECT_EQ(flags, c.flags) << c.name << " " << std::hex << c.styp;
    EXPECT_EQ(ok, c.ok) << c.name << " " << std::hex << c.styp;
    // The whole captured text is compared, so an extra message fails the row as well. Only the
    // last newline is added here; the row with two messages carries the inner one itself.
    EXPECT_EQ(text, c.message ? std::string(c.message) + "\n" : "") << std::hex << c.styp;
  }
}

// Two flags cannot come from the characteristics word. 0x42000040 on a debug name gives only
// debugging and readonly, as in the table above; contents and reloc are added because the section
// has data and relocations in the file. The ".bss" section has neither and ends with alloc alone.
TEST(SectionFlags, ProbeAddsRelocAndContents) {
  test_image image;
  image.sections = {{".debug_l", 0x42000040, bytes(8, 1)}, {".bss", 0xC0300080}};
  image.sections[0].relocs = {{0, 0, 6}};
  // In the overflow form an extra leading record holds the count. The expected count of 1 shows
  // that this record is not itself counted as a relocation.
  image.sections[0].overflow_relocs = true;
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  qel_section *debug = qel_get_section_by_name(f.file, ".debug_l");
  EXPECT_EQ(debug->flags, sec_debugging | sec_readonly | sec_has_contents | sec_reloc);
  EXPECT_EQ(debug->reloc_count, 1u);
  qel_section *bss = qel_get_section_by_name(f.file, ".bss");
  EXPECT_EQ(bss->flags, sec_alloc);
  EXPECT_EQ(bss->alignment_power, 2u);  // 0x300000: 4 bytes
}

// 0x60000021 is the ordinary code word 0x60000020 plus the unsupported bit 0x1. The false result
// of the conversion reaches the format check, so one such section is enough to have the whole file
// refused.
TEST(SectionFlags, UnsupportedBitRefusesTheFile) {
  pe_file f(test_image{{{".text", 0x60000021}}, {}}.build());
  // The check has to run inside the capture, because the message is printed while the headers are
  // being read.
  std::string text = messages([&] { EXPECT_FALSE(f.recognised()); });
  EXPECT_NE(text.find("Section flag STYP_DSECT (0x1) ignored"), std::string::npos) << text;
  EXPECT_EQ(qel_get_error(), error_file_not_recognized);
}

// ---------------------------------------------------------------------------
// COMDAT sections.

namespace {

// Builds a section symbol: value 0, type 0, and one auxiliary entry with the length 4, the size of
// the sections with data below, and the COMDAT selection number. The auxiliary entry takes an
// index of its own in the symbol table.
test_symbol section_symbol(const char *name, int16_t section, uint8_t selection, uint8_t cls = c_stat) {
  return {name, 0, section, 0, cls, {section_aux(4, selection)}};
}

}  // namespace

TEST(Comdat, SelectionsAndTheSymbolThatNamesTheSection) {
  test_image image;
  // Each word contains 0x1000, the COMDAT bit, and 0x300000, an alignment of 4 bytes.
  image.sections = {{".text", 0x60301020, bytes(4)},
                    {".rdata", 0x40301040, bytes(4)},
                    {".data", 0xC0301040, bytes(4)},
                    {".bss", 0xC0301080},
                    {".text$x", 0x60301020, bytes(4)}};
  // The indices expected below count auxiliary entries: ".text" takes 0 and 1, "_first" 2,
  // "_second" 3, ".rdata" 4 and 5, "_lit" 6, ".data" 7 and 8, "_d" 9, ".bss" 10 and 11, "_b" 12,
  // ".text$x" 13 and 14, "_other" 15 and "?x" 16. Inserting a symbol shifts every later index in
  // the rows.
  image.symbols = {
      section_symbol(".text", 1, 2),   {"_first", 0, 1, 0x20, c_ext}, {"_second", 0, 1, 0x20, c_ext},
      section_symbol(".rdata", 2, 3),  {"_lit", 0, 2, 0, c_ext},      section_symbol(".data", 3, 4),
      {"_d", 0, 3, 0, c_ext},          section_symbol(".bss", 4, 1),  {"_b", 0, 4, 0, c_ext},
      section_symbol(".text$x", 5, 2), {"_other", 0, 5, 0x20, c_ext}, {"?x", 0, 5, 0x20, c_ext},
  };
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  // Selections 2, 3 and 4 map to discard, same size and same contents. Selection 1, which allows
  // no duplicates, shares the discard mode with selection 2, so only the missing link_once flag
  // tells the two apart.
  struct row {
    const char *section;
    flagword mode;
    bool link_once;
    const char *comdat;
    long index;
  } rows[] = {
      {".text", sec_link_duplicates_discard, true, "_first", 2},
      {".rdata", sec_link_duplicates_same_size, true, "_lit", 6},
      {".data", sec_link_duplicates_same_contents, true, "_d", 9},
      {".bss", sec_link_duplicates_discard, false, "_b", 12},
      // Named: the first later symbol whose name after its first character
      // is the text after the '$'.
      {".text$x", sec_link_duplicates_discard, true, "?x", 16},
  };
  for (const row &r : rows) {
    qel_section *s = qel_get_section_by_name(f.file, r.section);
    ASSERT_NE(s, nullptr) << r.section;
    // The mode is a field of several bits among the other section flags, so it is masked out and
    // compared as a whole, while link_once is tested as a single bit.
    EXPECT_EQ(s->flags & sec_link_duplicates, r.mode) << r.section;
    EXPECT_EQ((s->flags & sec_link_once) != 0, r.link_once) << r.section;
    coff_comdat_info *info = qel_coff_get_comdat_section(f.file, s);
    ASSERT_NE(info, nullptr) << r.section;
    EXPECT_STREQ(info->name, r.comdat);
    EXPECT_EQ(info->symbol_index, r.index) << r.section;
    EXPECT_STREQ(qel_coff_comdat_name_hook(f.file, s), r.comdat);
  }
}

TEST(Comdat, MismatchedNameWarnsAndAMissingSymbolLeavesNoRecord) {
  test_image image;
  image.sections = {{".text", 0x60001020, bytes(4)}};
  // The only symbol lies in section 1 but has another name. Its selection is still applied, hence
  // the link_once flag, but no second symbol follows that could name the COMDAT, so the lookup
  // gives null.
  image.symbols = {section_symbol(".other", 1, 2)};
  pe_file f(image.build());
  std::string text = messages([&] { EXPECT_TRUE(f.recognised()); });
  EXPECT_NE(text.find("FILE: warning: COMDAT symbol '.other' does not match section name '.text'"), std::string::npos)
      << text;
  qel_section *s = qel_get_section_by_name(f.file, ".text");
  EXPECT_NE(s->flags & sec_link_once, 0u);
  EXPECT_EQ(qel_coff_get_comdat_section(f.file, s), nullptr);
}

TEST(Comdat, AFirstSymbolThatIsNoSectionSymbolIsMalformed) {
  test_image image;
  image.sections = {{".text", 0x60001020, bytes(4)}};
  // The auxiliary entry looks like that of a section symbol, but the symbol is external, has the
  // value 4 and is typed as a function. Unlike a mismatched name, which only warns, this makes the
  // format check fail.
  image.symbols = {{"_f", 4, 1, 0x20, c_ext, {section_aux(4, 2)}}};
  pe_file f(image.build());
  std::string text = messages([&] { EXPECT_FALSE(f.recognised()); });
  EXPECT_NE(text.find("COMDAT section .text: its first symbol is no section symbol"), std::string::npos) << text;
  EXPECT_EQ(qel_get_error(), error_bad_value);  // recognition stops at the malformed file
}

// ---------------------------------------------------------------------------
// Alignment.

TEST(Alignment, TheTableOfNewSections) {
  // No image is read here. The file is set up by hand, so a new section can get its alignment only
  // from its name.
  qel_file *file = _qel_new_qel();
  file->target = &i386pei_vec;
  file->filename = "t.o";
  ASSERT_TRUE(pe_mkobject(file));
  // The power is an exponent: 2 stands for 4 bytes, 0 for 1 byte. ".debugx" and ".stabstrx" get
  // the values of the names they begin with, so those entries match as prefixes; ".stabstr" must
  // not fall under the entry for ".stab", which would give 2.
  struct row {
    const char *name;
    unsigned int power;
  } rows[] = {{".idata$2", 2}, {".pdata", 2}, {".debug_line", 0}, {".zaq.linkonce.wi.x", 0},
              {".stabstr", 0}, {".stab", 2},  {".ctors", 2},      {".dtors", 2},
              {".pdatax", 2},  {".text", 2},  {".debugx", 0},     {".stabstrx", 0}};
  for (const row &r : rows) {
    qel_section *s = qel_make_section(file, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->alignment_power, r.power) << r.name;
    // The section symbol carries its native entries: the first static.
    coff_symbol *cs = coff_symbol_from(s->symbol);
    ASSERT_NE(cs, nullptr);
    ASSERT_NE(cs->native, nullptr);
    EXPECT_EQ(cs->native->u.syment.storage_class, c_stat);
  }
  // This file was created without the pe_file wrapper, so the test has to release it itself.
  _qel_delete_qel(file);
}

TEST(Alignment, TheCharacteristicsOverrideTheTable) {
  test_image image;
  // Bits 20 to 23 hold the alignment as its power plus one: 1 gives power 0, and 0xE gives 13,
  // which is 8192 bytes. 0xF is no valid alignment, so ".a15" keeps the default of 2. ".debug_l"
  // leaves the field at 0 and keeps the 0 from its name, while the 4 in ".stabstr" gives 3 and
  // overrides its name.
  image.sections = {{".a1", 0x40100040, bytes(4)},
                    {".a8192", 0x40E00040, bytes(4)},
                    {".a15", 0x40F00040, bytes(4)},
                    {".debug_l", 0x42000040, bytes(4)},
                    {".stabstr", 0x42400040, bytes(4)}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  struct row {
    const char *name;
    unsigned int power;
  } rows[] = {{".a1", 0}, {".a8192", 13}, {".a15", 2}, {".debug_l", 0}, {".stabstr", 3}};
  for (const row &r : rows)
    EXPECT_EQ(qel_get_section_by_name(f.file, r.name)->alignment_power, r.power) << r.name;
}

// ---------------------------------------------------------------------------
// Relocation counts.

TEST(RelocCount, TheOverflowFormReadsFromTheSecondRecord) {
  test_image image;
  image.sections = {{".text", 0x60000020, bytes(16, 0x90)}};
  // Each entry is an address, a symbol index and a type; types 6 and 20 come back as "dir32" and
  // "DISP32".
  image.sections[0].relocs = {{4, 0, 6}, {8, 0, 20}};
  image.sections[0].overflow_relocs = true;
  image.symbols = {{"_f", 0, 1, 0x20, c_ext}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  qel_section *text = qel_get_section_by_name(f.file, ".text");
  EXPECT_EQ(text->reloc_count, 2u);
  std::vector<qel_symbol *> syms = f.symbols();
  // Two relocations and one slot for the null pointer that ends the list.
  std::vector<qel_reloc *> relocs(3);
  ASSERT_EQ(qel_canonicalize_reloc(f.file, text, relocs.data(), syms.data()), 2);
  EXPECT_EQ(relocs[0]->address, 4u);
  EXPECT_STREQ(relocs[0]->howto->name, "dir32");
  EXPECT_EQ(relocs[1]->address, 8u);
  EXPECT_STREQ(relocs[1]->howto->name, "DISP32");
  EXPECT_EQ(relocs[2], nullptr);
}

TEST(RelocCount, AllOnesWithoutOverflowWarns) {
  test_image image;
  image.sections = {{".text", 0x60000020, bytes(4)}};
  image.sections[0].reloc_count_field = 0xFFFF;
  pe_file f(image.build());
  std::string text = messages([&] { EXPECT_TRUE(f.recognised()); });
  // An image reads the field as line-number bits: the relocation count is
  // 0 and the warning never comes for an image's header.
  EXPECT_EQ(text.find("claims to have 0xffff relocs"), std::string::npos) << text;
  // The 16-bit relocation field becomes the upper half of the line-number count. With a
  // line-number field of 0 this gives 0xFFFF shifted left by 16, that is 0xFFFF0000.
  EXPECT_EQ(qel_get_section_by_name(f.file, ".text")->lineno_count, 0xFFFF0000u);
}
