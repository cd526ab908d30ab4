// Laying out and writing PE output: padding to 512 bytes outside a link and
// to the FileAlignment in one, offsets that follow addresses in a paged
// image, no header for sections of size 0 (their symbols naming section 1),
// no file position for .bss, the extra leading record of 0xFFFF
// relocations, objects without an optional header, long section names, the
// checksum of a file of odd length, the refused relocation against a symbol
// that is not in the table, the COMDAT selection, too many sections.
#include "pe-output.h"

namespace {

using petest::bytes;

using petest::u16;
using petest::u32;

// The fields of one written section header.
struct header {
  std::string name;
  uint32_t virtual_size, address, raw_size, data_pos, reloc_pos, lineno_pos, flags;
  uint16_t reloc_count, lineno_count;
};

// The sum a PE loader checks, computed here the plain way: every 16-bit
// word but the CheckSum field, carries folded back at the end, plus the
// length.
uint32_t expected_checksum(const bytes &b, size_t field) {
  uint64_t sum = 0;
  for (size_t at = 0; at < b.size(); at += 2) {
    if (at >= field && at < field + 4)
      continue;
    sum += b[at] | (at + 1 < b.size() ? b[at + 1] << 8 : 0);
  }
  while (sum > 0xFFFF)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + b.size());
}

constexpr size_t coff_at = pe_filehdr_machine;
constexpr size_t checksum_at = pe_filehdr_size + pe_opt_checksum;

// A PE output written through the library's own writer at close.
struct output : petest::output_file {
  qel_link_info info{};
  std::vector<std::pair<qel_section *, bytes>> contents;
  std::vector<qel_symbol *> symbols;

  output() { EXPECT_TRUE(qel_set_arch_mach(file, arch_i386, 0)); }
  // Writing inside a link: the file alignment comes from the optional
  // header.
  void in_link(qel_vma file_alignment, qel_vma section_alignment) {
    coff_data(file)->link_info = &info;
    pe_data(file)->pe_opthdr.FileAlignment = file_alignment;
    pe_data(file)->pe_opthdr.SectionAlignment = section_alignment;
  }
  qel_section *section(const char *name, flagword flags, qel_vma vma, bytes data, qel_size size = 0) {
    if (!data.empty())
      flags |= sec_has_contents;
    qel_section *s = qel_make_section_anyway_with_flags(file, name, flags);
    EXPECT_TRUE(qel_set_section_size(file, s, size != 0 ? size : data.size()));
    s->vma = s->lma = vma;
    s->output_section = s;
    if (!data.empty())
      contents.emplace_back(s, std::move(data));
    return s;
  }
  qel_symbol *symbol(const char *name, qel_section *section, flagword flags, qel_vma value = 0) {
    symbols.push_back(make_symbol(name, section, flags, value));
    return symbols.back();
  }
  // Closes the file (the writer runs); false when writing failed.
  bool finish() {
    if (!symbols.empty()) {
      symbols.push_back(nullptr);
      EXPECT_TRUE(qel_set_symtab(file, symbols.data(), static_cast<unsigned int>(symbols.size() - 1)));
    }
    for (auto &[s, data] : contents)
      EXPECT_TRUE(qel_set_section_contents(file, s, data.data(), 0, data.size()));
    if (!qel_close(file))
      return false;
    file = nullptr;
    return true;
  }
  bytes written() { return on_disk(); }
};

size_t headers_at(const bytes &b) {
  return pe_filehdr_size + u16(b, pe_filehdr_opthdr_size);
}

std::vector<header> headers(const bytes &b) {
  std::vector<header> out;
  size_t at = headers_at(b);
  for (unsigned int i = 0; i < u16(b, pe_filehdr_section_count); i++, at += coff_scnhdr_size) {
    const char *name = reinterpret_cast<const char *>(b.data() + at);
    out.push_back({std::string(name, strnlen(name, coff_section_name_length)), u32(b, at + coff_scn_virtual_size),
                   u32(b, at + coff_scn_address), u32(b, at + coff_scn_raw_size), u32(b, at + coff_scn_data_pos),
                   u32(b, at + coff_scn_reloc_pos), u32(b, at + coff_scn_lineno_pos), u32(b, at + coff_scn_flags),
                   u16(b, at + coff_scn_reloc_count), u16(b, at + coff_scn_lineno_count)});
  }
  return out;
}

constexpr flagword code = sec_alloc | sec_load | sec_readonly | sec_code;
constexpr flagword data = sec_alloc | sec_load | sec_data;

TEST(ImageLayout, PaddingOutsideALinkIs512AndFileAlignmentZeroInALinkIsOne) {
  struct row {
    bool link;
    qel_vma file_alignment;
    uint32_t padded;
  } rows[] = {{false, 0, 512}, {true, 0, 1}, {true, 0x200, 512}, {true, 0x80, 0x80}};
  for (const row &r : rows) {
    output o;
    if (r.link)
      o.in_link(r.file_alignment, 0);
    o.section(".text", code, 0, bytes(3, 0xC3));
    o.section(".data", data, 0x1000, bytes(5, 1));
    ASSERT_TRUE(o.finish());
    bytes b = o.written();
    std::vector<header> h = headers(b);
    ASSERT_EQ(h.size(), 2u);
    size_t first = pe_filehdr_size + 2 * coff_scnhdr_size;  // an object: no optional header
    EXPECT_EQ(h[0].data_pos, first) << r.padded;
    EXPECT_EQ(h[0].raw_size, std::max<uint32_t>(r.padded, 4)) << r.padded;  // .text is aligned to 4 too
    EXPECT_EQ(h[1].data_pos, first + h[0].raw_size) << r.padded;
    EXPECT_EQ(h[1].raw_size, r.padded == 1 ? 8u : std::max<uint32_t>(r.padded, 8)) << r.padded;
    EXPECT_EQ(h[0].virtual_size, 3u);
    EXPECT_EQ(h[1].virtual_size, 5u);
  }
}

TEST(ImageLayout, PagedImageOffsetsFollowAddressesModuloTheFileAlignment) {
  output o;
  o.in_link(0x200, 0x1000);
  o.file->flags |= d_paged;
  o.section(".text", code, 0x401234, bytes(0x10, 0x90));
  o.section(".data", data, 0x402468, bytes(0x10, 1));
  qel_set_start_address(o.file, 0x401234);
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  ASSERT_EQ(headers(b).size(), 2u);
  for (const header &h : headers(b)) {
    EXPECT_EQ(h.data_pos % 0x200, h.address % 0x200) << h.name;
    EXPECT_GE(h.data_pos, pe_filehdr_size + pe_aouthdr_size + 2 * coff_scnhdr_size) << h.name;
  }
  EXPECT_EQ(u16(b, pe_filehdr_opthdr_size), pe_aouthdr_size);
  EXPECT_EQ(u32(b, pe_filehdr_size + pe_opt_entry), 0x401234u);
}

TEST(ImageLayout, SizeZeroSectionsGetNoHeaderAndTheirSymbolsNameSectionOne) {
  output o;
  o.section(".text", code, 0x1000, bytes(4, 0xC3));
  qel_section *empty = o.section(".empty", data, 0x2000, {});
  qel_section *bss = o.section(".bss", sec_alloc, 0x3000, {}, 0x40);
  o.symbol("in_empty", empty, sym_global);
  o.symbol("in_bss", bss, sym_global);
  qel_set_start_address(o.file, 0x1000);
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  std::vector<header> h = headers(b);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].name, ".text");
  EXPECT_EQ(h[1].name, ".bss");
  EXPECT_EQ(h[1].data_pos, 0u);  // no contents in the file
  EXPECT_EQ(h[1].raw_size, 0u);
  EXPECT_EQ(h[1].virtual_size, 0x40u);
  EXPECT_EQ(h[1].flags & image_scn_cnt_uninitialized_data, image_scn_cnt_uninitialized_data);
  // The headers were placed for all three sections.
  EXPECT_EQ(h[0].data_pos, pe_filehdr_size + pe_aouthdr_size + 3 * coff_scnhdr_size);
  size_t symbols = u32(b, pe_filehdr_symbol_table_pos);
  ASSERT_EQ(u32(b, pe_filehdr_symbol_entries), 2u);
  EXPECT_EQ(u16(b, symbols + coff_sym_section_number), 1);  // in_empty: "section 1"
  EXPECT_EQ(u16(b, symbols + coff_syment_size + coff_sym_section_number), 2);
}

TEST(ImageLayout, ObjectsHaveNoOptionalHeaderAndNoChecksum) {
  output o;
  o.section(".text", code, 0, bytes(4, 0xC3));
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  EXPECT_EQ(u16(b, pe_filehdr_opthdr_size), 0);
  uint16_t flags = u16(b, pe_filehdr_characteristics);
  EXPECT_EQ(flags & image_file_executable_image, 0);
  EXPECT_EQ(flags, image_file_relocs_stripped | image_file_line_nums_stripped | image_file_local_syms_stripped |
                       image_file_debug_stripped | image_file_32bit_machine);
  EXPECT_EQ(u32(b, pe_filehdr_symbol_table_pos), 0u);
  EXPECT_EQ(u32(b, pe_lfanew_offset), pe_written_lfanew);
  EXPECT_EQ(u16(b, coff_at), coff_machine_i386);
  EXPECT_EQ(headers(b)[0].data_pos, pe_filehdr_size + coff_scnhdr_size);
}

TEST(ImageLayout, ChecksumOfAFileOfOddLength) {
  output o;
  o.section(".text", code, 0x1000, bytes{0x55, 0x89, 0xE5, 0xC3});
  o.symbol("_start", o.contents[0].first, sym_global | sym_function);
  o.symbol("ten_chars_", o.contents[0].first, sym_global);  // string table of 4 + 11 bytes
  qel_set_start_address(o.file, 0x1000);
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  ASSERT_EQ(b.size() % 2, 1u);
  EXPECT_EQ(b.back(), 0);  // the NUL of the long name, a word of value 0
  EXPECT_EQ(u32(b, checksum_at), expected_checksum(b, checksum_at));
}

TEST(ImageLayout, RelocationsOfAnOverflowingSectionGetALeadingCountRecord) {
  output o;
  qel_section *text = o.section(".text", code | sec_reloc, 0x1000, bytes(4, 0));
  qel_section *small = o.section(".data", data | sec_reloc, 0x2000, bytes(4, 0));
  qel_symbol *target = o.symbol("target", text, sym_global);
  const reloc_howto *dir32 = qel_reloc_name_lookup(o.file, "dir32");
  constexpr unsigned int count = coff_reloc_count_overflow;
  std::vector<qel_reloc> relocs(count + 1);
  std::vector<qel_reloc *> pointers;
  for (unsigned int i = 0; i <= count; i++) {
    relocs[i] = {&target, i % 4, 0, dir32};
    pointers.push_back(&relocs[i]);
  }
  qel_set_reloc(o.file, text, pointers.data(), count);
  qel_set_reloc(o.file, small, pointers.data() + count, 1);
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  std::vector<header> h = headers(b);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].reloc_count, coff_reloc_count_overflow);
  EXPECT_EQ(h[0].flags & image_scn_lnk_nreloc_ovfl, image_scn_lnk_nreloc_ovfl);
  EXPECT_EQ(u32(b, h[0].reloc_pos), count + 1);  // the count record
  EXPECT_EQ(u32(b, h[0].reloc_pos + 4), 0u);
  EXPECT_EQ(u16(b, h[0].reloc_pos + 8), 0);
  size_t first = h[0].reloc_pos + coff_reloc_size;
  EXPECT_EQ(u32(b, first), 0x1000u);  // the relocation's address plus the section's
  EXPECT_EQ(u16(b, first + 8), r_i386_dir32);
  // The next section's relocations come after count + 1 records.
  EXPECT_EQ(h[1].reloc_pos, h[0].reloc_pos + (count + 1) * coff_reloc_size);
  EXPECT_EQ(h[1].reloc_count, 1);
  EXPECT_EQ(h[1].flags & image_scn_lnk_nreloc_ovfl, 0u);
  EXPECT_EQ(u32(b, pe_filehdr_symbol_table_pos), h[1].reloc_pos + coff_reloc_size);
}

TEST(ImageLayout, RelocationAgainstASymbolNotInTheTableFails) {
  output o;
  qel_section *text = o.section(".text", code | sec_reloc, 0, bytes(4, 0));
  o.symbol("present", text, sym_global);
  // A symbol of another file whose name no output symbol has.
  output other;
  qel_symbol *stranger = qel_make_empty_symbol(other.file);
  stranger->name = "stranger";
  stranger->section = qel_und_section_ptr;
  qel_reloc r{&stranger, 0, 0, qel_reloc_name_lookup(o.file, "dir32")};
  qel_reloc *list[] = {&r};
  qel_set_reloc(o.file, text, list, 1);
  bool ok = true;
  std::string text_out = petest::messages([&] { ok = o.finish(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_NE(text_out.find("FILE: reloc against a non-existant symbol index: "), std::string::npos) << text_out;
}

TEST(ImageLayout, RelocationsAgainstAForeignSymbolAndTheAbsoluteSection) {
  output o;
  qel_section *text = o.section(".text", code | sec_reloc, 0, bytes(8, 0));
  o.symbol("local", text, sym_local);
  o.symbol("shared", qel_und_section_ptr, sym_global);
  output other;
  qel_symbol *twin = qel_make_empty_symbol(other.file);
  twin->name = "shared";
  twin->section = qel_und_section_ptr;
  qel_reloc r{&twin, 4, 0, qel_reloc_name_lookup(o.file, "DISP32")};
  // The absolute section's own symbol belongs to no file: index -1.
  qel_reloc absolute{qel_abs_section_ptr->symbol_ptr_ptr, 0, 0, qel_reloc_name_lookup(o.file, "dir32")};
  qel_reloc *list[] = {&r, &absolute};
  qel_set_reloc(o.file, text, list, 2);
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  header h = headers(b)[0];
  EXPECT_EQ(u32(b, h.reloc_pos), 4u);
  EXPECT_EQ(u32(b, h.reloc_pos + 4), 1u);  // "shared" is entry 1
  EXPECT_EQ(u16(b, h.reloc_pos + 8), r_i386_pcrlong);
  EXPECT_EQ(u32(b, h.reloc_pos + coff_reloc_size + 4), 0xFFFFFFFFu);
}

TEST(ImageLayout, LineNumbersOfAFunctionArePlacedAndWritten) {
  output o;
  qel_section *text = o.section(".text", code, 0x1000, bytes(16, 0x90));
  o.symbol("_g", text, sym_global | sym_function, 0);
  qel_symbol *f = o.symbol("_f", text, sym_global | sym_function, 4);
  // A function as read from a COFF input: a native entry with the
  // function's auxiliary record, and its line list: the start (line 0), two
  // lines and the end of the list.
  auto *native = static_cast<coff_native_entry *>(qel_zalloc(o.file, 2 * sizeof(coff_native_entry)));
  native[0].is_symbol = true;
  native[0].u.syment.storage_class = c_ext;
  native[0].u.syment.sym_type = coff_derived_function;
  native[0].u.syment.aux_count = 1;
  coff_symbol_from(f)->native = native;
  qel_lineno lines[4] = {};
  lines[0].u.sym = f;
  lines[1] = {{.offset = 4}, 3};
  lines[2] = {{.offset = 8}, 5};
  coff_symbol_from(f)->lineno = lines;
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  header h = headers(b)[0];
  EXPECT_EQ(h.lineno_count, 3);
  EXPECT_EQ(u16(b, pe_filehdr_characteristics) & image_file_line_nums_stripped, 0);
  // No relocations: the lines start the area after the contents, the
  // symbol table follows them.
  ASSERT_EQ(h.lineno_pos, (h.data_pos + h.raw_size + 3) / 4 * 4);
  EXPECT_EQ(u32(b, pe_filehdr_symbol_table_pos), h.lineno_pos + 3 * coff_lineno_size);
  EXPECT_EQ(u32(b, h.lineno_pos), 1u);  // _f is entry 1
  EXPECT_EQ(u16(b, h.lineno_pos + 4), 0);
  EXPECT_EQ(u32(b, h.lineno_pos + coff_lineno_size), 0x1004u);  // offsets become addresses
  EXPECT_EQ(u16(b, h.lineno_pos + coff_lineno_size + 4), 3);
  EXPECT_EQ(u32(b, h.lineno_pos + 2 * coff_lineno_size), 0x1008u);
  EXPECT_EQ(u16(b, h.lineno_pos + 2 * coff_lineno_size + 4), 5);
  // The function's auxiliary record points at its lines.
  size_t aux = u32(b, pe_filehdr_symbol_table_pos) + 2 * coff_syment_size;
  EXPECT_EQ(u32(b, aux + coff_aux_lineno_pos), h.lineno_pos);
}

TEST(ImageLayout, ExecutableSectionsCloseTheGapsBetweenThem) {
  output o;
  o.in_link(1, 0);
  qel_section *text = o.section(".text", code, 0x1000, bytes(3, 0xC3));
  text->alignment_power = 4;
  qel_section *more = o.section(".data", data, 0x2000, bytes(5, 1));
  more->alignment_power = 6;
  qel_set_start_address(o.file, 0x1000);
  ASSERT_TRUE(o.finish());
  std::vector<header> h = headers(o.written());
  ASSERT_EQ(h.size(), 2u);
  // .text is padded to 16 and then grows to where the 64-aligned .data
  // begins; .data's own end is padded to 64.
  EXPECT_EQ(h[1].data_pos % 64, 0u);
  EXPECT_EQ(h[0].data_pos + h[0].raw_size, h[1].data_pos);
  EXPECT_GT(h[0].raw_size, 16u);
  EXPECT_EQ(h[1].raw_size, 64u);
  EXPECT_EQ(h[0].virtual_size, 3u);
}

TEST(ImageLayout, HeaderCharacteristicsFromSectionFlags) {
  struct row {
    const char *name;
    flagword flags;
    uint32_t characteristics;  // without the alignment bits
    unsigned int alignment_power = 2;
  } rows[] = {
      {".text", code, image_scn_cnt_code | image_scn_mem_execute | image_scn_mem_read},
      {".data", data, image_scn_cnt_initialized_data | image_scn_mem_read | image_scn_mem_write},
      // A debugging name keeps only the link-once bits of its flags (and
      // the section gets alignment 1 when it is made).
      {".debug_info", data | sec_code | sec_exclude,
       image_scn_cnt_initialized_data | image_scn_mem_discardable | image_scn_mem_read, 0},
      {".drop", data | sec_exclude,
       image_scn_cnt_initialized_data | image_scn_lnk_remove | image_scn_mem_read | image_scn_mem_write},
      {".once", data | sec_link_once,
       image_scn_cnt_initialized_data | image_scn_lnk_comdat | image_scn_mem_read | image_scn_mem_write},
      {".shared", data | sec_readonly | sec_coff_shared | sec_coff_noread,
       image_scn_cnt_initialized_data | image_scn_mem_shared},
  };
  for (const row &r : rows) {
    output o;
    o.section(r.name, r.flags, 0, bytes(4, 0));
    ASSERT_TRUE(o.finish());
    header h = headers(o.written())[0];
    EXPECT_EQ(h.flags & ~image_scn_align_mask, r.characteristics) << r.name;
    EXPECT_EQ(h.flags & image_scn_align_mask, (r.alignment_power + 1) << image_scn_align_shift) << r.name;
  }
}

TEST(ImageLayout, AlignmentsAboveWhatTheHeaderHoldsAreWrittenAs8192) {
  output o;
  qel_section *s = o.section(".data", data, 0, bytes(4, 0));
  s->alignment_power = 15;
  ASSERT_TRUE(o.finish());
  header h = headers(o.written())[0];
  EXPECT_EQ(h.flags & image_scn_align_mask, 14u << image_scn_align_shift);
  EXPECT_EQ(h.flags & image_scn_lnk_nreloc_ovfl, 0u);
}

TEST(ImageLayout, LargeAddressAwareIsCarried) {
  output o;
  pe_data(o.file)->characteristics = image_file_large_address_aware;
  o.section(".text", code, 0, bytes(4, 0xC3));
  ASSERT_TRUE(o.finish());
  EXPECT_EQ(u16(o.written(), pe_filehdr_characteristics) & image_file_large_address_aware,
            image_file_large_address_aware);
}

TEST(ImageLayout, LibrarySectionCountsItsRecordsInItsLoadAddress) {
  output o;
  // Two records of 3 and 2 words.
  bytes records = {3, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 2, 0, 0, 0, 'h', 'i', 0, 0};
  qel_section *lib = o.section(".lib", data, 0x5000, records);
  ASSERT_TRUE(qel_set_section_contents(o.file, lib, records.data(), 0, records.size()));
  EXPECT_EQ(lib->vma, 0u);
  EXPECT_EQ(lib->lma, 2u);
  // A record of length 0 ends the walk instead of stalling it.
  bytes stall = {0, 0, 0, 0, 1, 0, 0, 0};
  std::string text =
      petest::messages([&] { EXPECT_TRUE(qel_set_section_contents(o.file, lib, stall.data(), 0, stall.size())); });
  EXPECT_EQ(lib->lma, 2u);
  EXPECT_NE(text.find("assertion fail qel/coffcode"), std::string::npos) << text;
  o.contents.clear();
  ASSERT_TRUE(o.finish());
  EXPECT_EQ(headers(o.written())[0].address, 0u);
}

// Long section names are a setting of the vector for the whole run: the
// test puts it back.
struct long_names_on {
  bool saved = qel_coff_std_swap_table.long_section_names;
  explicit long_names_on(qel_file *f) { qel_coff_set_long_section_names_allowed(f, 1); }
  ~long_names_on() { qel_coff_std_swap_table.long_section_names = saved; }
};

TEST(ImageLayout, LongSectionNamesAreStringTableOffsets) {
  output o;
  long_names_on on(o.file);
  o.section(".text.startup", code, 0, bytes(4, 0xC3));
  o.section(".eight..", data, 0x100, bytes(4, 0));
  o.section(".rdata$zzz", data, 0x200, bytes(4, 0));
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  std::vector<header> h = headers(b);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].name, "/4");
  EXPECT_EQ(h[1].name, ".eight..");
  EXPECT_EQ(h[2].name, "/18");  // 4 + strlen(".text.startup") + 1
  // Without symbols the string table is still written, and found.
  size_t table = u32(b, pe_filehdr_symbol_table_pos);
  ASSERT_NE(table, 0u);
  EXPECT_EQ(u32(b, pe_filehdr_symbol_entries), 0u);
  EXPECT_EQ(u32(b, table), 4u + 14u + 11u);
  EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + table + 4), ".text.startup");
  EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + table + 18), ".rdata$zzz");
}

TEST(ImageLayout, LongSectionNamesAreCutWhenTheSettingIsOff) {
  output o;
  ASSERT_FALSE(coff_backend(o.file)->long_section_names);
  o.section(".text.startup", code, 0, bytes(4, 0xC3));
  ASSERT_TRUE(o.finish());
  bytes b = o.written();
  EXPECT_EQ(headers(b)[0].name, ".text.st");
  EXPECT_EQ(u32(b, pe_filehdr_symbol_table_pos), 0u);
}

TEST(ImageLayout, ComdatSectionSymbolTakesItsSelectionAndComesFirst) {
  struct row {
    flagword duplicates;
    uint8_t selection;
  } rows[] = {{sec_link_duplicates_discard, coff_comdat_any},
              {sec_link_duplicates_one_only, coff_comdat_no_duplicates},
              {sec_link_duplicates_same_size, coff_comdat_same_size},
              {sec_link_duplicates_same_contents, coff_comdat_exact_match}};
  for (const row &r : rows) {
    output o;
    qel_section *s = o.section(".text$f", code | sec_link_once | r.duplicates, 0, bytes(4, 0xC3));
    o.symbol("_f", s, sym_local | sym_function);
    qel_symbol *section_symbol = o.symbol(".text$f", s, sym_local);
    coff_symbol *cs = coff_symbol_from(section_symbol);
    ASSERT_NE(cs, nullptr);
    auto *native = static_cast<coff_native_entry *>(qel_zalloc(o.file, 2 * sizeof(coff_native_entry)));
    native[0].is_symbol = true;
    native[0].u.syment.storage_class = c_stat;
    native[0].u.syment.aux_count = 1;
    cs->native = native;
    ASSERT_TRUE(o.finish());
    bytes b = o.written();
    size_t symbols = u32(b, pe_filehdr_symbol_table_pos);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + symbols), 7), ".text$f");
    EXPECT_EQ(b[symbols + coff_syment_size + coff_aux_scn_selection], r.selection);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + symbols + 2 * coff_syment_size), 2), "_f");
    EXPECT_EQ(headers(b)[0].flags & image_scn_lnk_comdat, image_scn_lnk_comdat);
  }
}

TEST(ImageLayout, TooManySections) {
  output o;
  for (int i = 0; i < 32767; i++)
    o.section(".s", data, 0, bytes(1, 0));
  std::string text = petest::messages([&] { EXPECT_FALSE(coff_compute_section_file_positions(o.file)); });
  EXPECT_EQ(qel_get_error(), error_file_too_big);
  EXPECT_EQ(text, "FILE: too many sections (32768)\n");
}

}  // namespace
