// The record formats: every swap slot of the back-end table read and
// written back, the values writing fixes (DOS header and stub, linker
// version, time stamp, section characteristics, count overflows), and the
// data directories taken from sections.
#include <ctime>

#include "pe-test.h"

using namespace petest;

namespace {

coff_swap_table &table() {
  return qel_coff_std_swap_table;
}

// A file of the PE vector with its private data, for the swap routines.
struct pe_object {
  qel_file *file;
  pe_object() {
    file = _qel_new_qel();
    file->target = &i386pei_vec;
    file->filename = "t.exe";
    file->format = format_object;
    EXPECT_TRUE(pe_mkobject(file));
  }
  ~pe_object() { _qel_delete_qel(file); }
};

}  // namespace

TEST(Records, TableHoldsTheFormatsSizes) {
  coff_swap_table &t = table();
  EXPECT_EQ(t.filehdr_size, 152u);
  EXPECT_EQ(t.aouthdr_size, 224u);
  EXPECT_EQ(t.scnhdr_size, 40u);
  EXPECT_EQ(t.syment_size, 18u);
  EXPECT_EQ(t.auxent_size, 18u);
  EXPECT_EQ(t.reloc_size, 10u);
  EXPECT_EQ(t.lineno_size, 6u);
  EXPECT_EQ(t.aux_file_name_length, 18u);
  EXPECT_EQ(t.default_section_alignment_power, 2u);
  EXPECT_EQ(t.debug_string_prefix_length, 2u);
  EXPECT_TRUE(t.long_file_names);
  EXPECT_EQ(t.aux_pointerize_hook, nullptr);
  EXPECT_EQ(t.final_link_start_hook, nullptr);
  EXPECT_EQ(t.reloc_symndx_adjust_hook, nullptr);
  EXPECT_EQ(t.pdata_print_hook, nullptr);
  EXPECT_EQ(i386pei_vec.backend_data, &qel_coff_std_swap_table);
}

TEST(Records, FileHeaderWritesTheDosStubAndReadsBack) {
  pe_object o;
  coff_internal_filehdr in{};
  in.machine = coff_machine_i386;
  in.section_count = 3;
  in.time_date = 1234;
  in.symbol_table_pos = 0x600;
  in.symbol_entries = 9;
  in.characteristics = image_file_relocs_stripped | image_file_executable_image;
  pe_data(o.file)->is_dll = true;
  pe_data(o.file)->has_reloc_section = true;
  qel_byte out[152] = {};
  time_t before = time(nullptr);
  EXPECT_EQ(table().swap_filehdr_out(o.file, &in, out), 20u);
  time_t after = time(nullptr);

  const qel_byte dos_start[] = {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(out, dos_start, sizeof dos_start), 0);
  EXPECT_EQ(qel_getl16(out + 16), 0xB8u);
  EXPECT_EQ(qel_getl16(out + 24), 0x40u);
  EXPECT_EQ(qel_getl32(out + 60), 0x80u);
  const char stub_text[] = "This program cannot be run in DOS mode.\r\r\n$";
  const qel_byte stub_code[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  EXPECT_EQ(memcmp(out + 64, stub_code, sizeof stub_code), 0);
  EXPECT_EQ(memcmp(out + 64 + 14, stub_text, sizeof stub_text - 1), 0);
  for (int i = 64 + 14 + 43; i < 128; i++)
    EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(memcmp(out + 128, "PE\0\0", 4), 0);
  uint32_t stamp = static_cast<uint32_t>(qel_getl32(out + 136));
  EXPECT_GE(stamp, static_cast<uint32_t>(before));
  EXPECT_LE(stamp, static_cast<uint32_t>(after));
  // A DLL, relocations kept: the characteristics change in the record too.
  EXPECT_EQ(in.characteristics, image_file_executable_image | image_file_dll);
  EXPECT_EQ(qel_getl16(out + 150), in.characteristics);

  coff_internal_filehdr back{};
  table().swap_filehdr_in(o.file, out, &back);
  EXPECT_EQ(back.machine, coff_machine_i386);
  EXPECT_EQ(back.section_count, 3);
  EXPECT_EQ(back.symbol_table_pos, 0x600);
  EXPECT_EQ(back.symbol_entries, 9u);
  EXPECT_EQ(back.characteristics, in.characteristics);
}

TEST(Records, SymbolsWithoutATablePositionReadAsNone) {
  pe_object o;
  qel_byte record[152] = {};
  qel_putl32(5, record + 144);
  coff_internal_filehdr in{};
  table().swap_filehdr_in(o.file, record, &in);
  EXPECT_EQ(in.symbol_entries, 0u);
  EXPECT_EQ(in.characteristics, image_file_local_syms_stripped);
}

TEST(Records, OptionalHeaderWritesLinkerVersion2_23AndTheDirectories) {
  pe_object o;
  pe_internal_opthdr &pe = pe_data(o.file)->pe_opthdr;
  pe.ImageBase = 0x400000;
  pe.SectionAlignment = 0x1000;
  pe.FileAlignment = 0x200;
  pe.MajorLinkerVersion = 14;
  pe.Subsystem = 3;
  pe.DataDirectory[pe_import_table] = {0x2000, 0x28};
  pe.DataDirectory[pe_tls_table] = {0x3000, 0x18};
  pe.DataDirectory[pe_export_table] = {0x9000, 0x99};  // cleared: no .edata
  coff_internal_aouthdr in{};
  in.magic = pe32_magic;
  in.entry = 0x401010;
  in.text_size = 0x10;
  in.text_start = 0x401000;
  in.bss_size = 0x301;
  qel_byte out[224];
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(table().swap_aouthdr_out(o.file, &in, out), 224u);
  EXPECT_EQ(out[2], 0x02);
  EXPECT_EQ(out[3], 0x17);
  EXPECT_EQ(qel_getl32(out + 16), 0x1010u);
  EXPECT_EQ(qel_getl32(out + 20), 0x1000u);
  EXPECT_EQ(qel_getl32(out + 12), 0x400u);  // bss rounded to the file alignment
  EXPECT_EQ(qel_getl32(out + 28), 0x400000u);
  EXPECT_EQ(qel_getl16(out + 68), 3u);
  EXPECT_EQ(qel_getl32(out + 92), 16u);
  EXPECT_EQ(qel_getl32(out + 96), 0u);
  EXPECT_EQ(qel_getl32(out + 96 + 8), 0x2000u);
  EXPECT_EQ(qel_getl32(out + 100 + 8), 0x28u);
  EXPECT_EQ(qel_getl32(out + 96 + 8 * 9), 0x3000u);

  coff_internal_aouthdr back{};
  table().swap_aouthdr_in(o.file, out, &back);
  EXPECT_EQ(back.pe.MajorLinkerVersion, 2);
  EXPECT_EQ(back.pe.MinorLinkerVersion, 23);
  EXPECT_EQ(back.pe.ImageBase, 0x400000u);
  EXPECT_EQ(back.entry, 0x401010u);  // absolute again
  EXPECT_EQ(back.pe.AddressOfEntryPoint, 0x1010u);
  EXPECT_EQ(back.pe.DataDirectory[pe_import_table].VirtualAddress, 0x2000u);
  EXPECT_EQ(back.pe.DataDirectory[pe_tls_table].Size, 0x18u);
}

TEST(Records, ADirectoryOfSizeZeroHasNoAddress) {
  pe_object o;
  qel_byte record[224] = {};
  qel_putl32(0x5000, record + 96 + 8 * 2);
  coff_internal_aouthdr in{};
  table().swap_aouthdr_in(o.file, record, &in);
  EXPECT_EQ(in.pe.DataDirectory[2].VirtualAddress, 0u);
  EXPECT_EQ(in.pe.DataDirectory[2].Size, 0u);
}

TEST(Records, FileAlignmentZeroRoundsEverySizeToZero) {
  pe_object o;
  coff_internal_aouthdr in{};
  in.bss_size = 0x123;
  qel_byte out[224];
  table().swap_aouthdr_out(o.file, &in, out);
  EXPECT_EQ(qel_getl32(out + 4), 0u);
  EXPECT_EQ(qel_getl32(out + 8), 0u);
  EXPECT_EQ(qel_getl32(out + 12), 0u);
}

TEST(Records, SectionHeaderAddressesGainTheImageBase) {
  pe_object o;
  pe_data(o.file)->pe_opthdr.ImageBase = 0x400000;
  qel_byte record[40] = {};
  memcpy(record, ".text", 5);
  qel_putl32(0x1000, record + 12);
  qel_putl32(0x10, record + 8);
  qel_putl32(0x1000, record + 16);  // raw size above the virtual size
  qel_putl16(2, record + 32);       // an image's relocation count field
  qel_putl16(3, record + 34);
  coff_internal_scnhdr in{};
  table().swap_scnhdr_in(o.file, record, &in);
  EXPECT_EQ(in.address, 0x401000u);
  EXPECT_EQ(in.raw_size, 0x10u);
  EXPECT_EQ(in.lineno_count, 0x20003u);
  EXPECT_EQ(in.reloc_count, 0u);

  qel_byte zero[40] = {};
  table().swap_scnhdr_in(o.file, zero, &in);
  EXPECT_EQ(in.address, 0u);

  // Uninitialised data: SizeOfRawData 0 and VirtualSize 0x400 read as 0x400
  // and are written back as they were.
  qel_byte bss[40] = {};
  memcpy(bss, ".bss", 4);
  qel_putl32(0x400, bss + 8);
  qel_putl32(0x2000, bss + 12);
  qel_putl32(image_scn_cnt_uninitialized_data, bss + 36);
  table().swap_scnhdr_in(o.file, bss, &in);
  EXPECT_EQ(in.raw_size, 0x400u);
  qel_byte out[40];
  EXPECT_EQ(table().swap_scnhdr_out(o.file, &in, out), 40u);
  EXPECT_EQ(qel_getl32(out + 8), 0x400u);
  EXPECT_EQ(qel_getl32(out + 16), 0u);
  EXPECT_EQ(qel_getl32(out + 12), 0x2000u);
  EXPECT_EQ(qel_getl32(out + 36), image_scn_cnt_uninitialized_data | 0xC0000080u);
}

TEST(Records, WrittenSectionCharacteristicsByName) {
  pe_object o;
  struct row {
    const char *name;
    uint32_t flags;
    bool wp_text;
    uint32_t written;
  } rows[] = {
      {".text", 0x80000000, false, 0xE0000020},  {".text", 0x80000000, true, 0x60000020},
      {".data", 0x80000000, true, 0xC0000040},   {".data", 0, false, 0xC0000040},
      {".rdata", 0x80000040, false, 0x40000040}, {".reloc", 0, false, 0x42000040},
      {".arch", 0, false, 0x42400040},           {".other", 0x80000001, false, 0x80000001},
      {".idata", 0, false, 0xC0000040},          {".xdata", 0, false, 0x40000040},
  };
  for (const row &r : rows) {
    o.file->flags = r.wp_text ? wp_text : 0;
    coff_internal_scnhdr in{};
    memcpy(in.name, r.name, strlen(r.name));
    in.scn_flags = r.flags;
    qel_byte out[40];
    table().swap_scnhdr_out(o.file, &in, out);
    EXPECT_EQ(qel_getl32(out + 36), r.written) << r.name;
    EXPECT_EQ(in.scn_flags, r.written) << r.name;
  }
}

TEST(Records, RelocationAndLineCountOverflows) {
  pe_object o;
  qel_byte out[40];
  coff_internal_scnhdr in{};
  memcpy(in.name, ".data", 5);
  in.reloc_count = 0xFFFE;
  table().swap_scnhdr_out(o.file, &in, out);
  EXPECT_EQ(qel_getl16(out + 32), 0xFFFEu);
  EXPECT_EQ(qel_getl32(out + 36) & image_scn_lnk_nreloc_ovfl, 0u);
  in.reloc_count = 0xFFFF;
  in.scn_flags = 0;
  table().swap_scnhdr_out(o.file, &in, out);
  EXPECT_EQ(qel_getl16(out + 32), 0xFFFFu);
  EXPECT_NE(qel_getl32(out + 36) & image_scn_lnk_nreloc_ovfl, 0u);

  // Line numbers: the .text of an executable link splits the count over
  // both fields; elsewhere a count above 0xFFFF fails the header.
  qel_link_info info{};
  coff_data(o.file)->link_info = &info;
  coff_internal_scnhdr text{};
  memcpy(text.name, ".text", 5);
  text.lineno_count = 0x10001;
  EXPECT_EQ(table().swap_scnhdr_out(o.file, &text, out), 40u);
  EXPECT_EQ(qel_getl16(out + 34), 1u);
  EXPECT_EQ(qel_getl16(out + 32), 1u);
  coff_internal_scnhdr data{};
  memcpy(data.name, ".data", 5);
  data.lineno_count = 0x10001;
  unsigned int result = 1;
  std::string text_out = messages([&] { result = table().swap_scnhdr_out(o.file, &data, out); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(qel_get_error(), error_file_truncated);
  EXPECT_EQ(qel_getl16(out + 34), 0xFFFFu);
  EXPECT_NE(text_out.find("t.exe: line number overflow: 0x10001 > 0xffff"), std::string::npos) << text_out;
  coff_data(o.file)->link_info = nullptr;
}

TEST(Records, SymbolAuxRelocAndLineRecordsRoundTrip) {
  pe_object o;
  coff_swap_table &t = table();
  qel_byte raw[18] = {'_', 'm', 'a', 'i', 'n', 0, 0, 0};
  qel_putl32(0x20, raw + 8);
  qel_putl16(static_cast<uint16_t>(-1), raw + 12);
  qel_putl16(0x20, raw + 14);
  raw[16] = c_ext;
  raw[17] = 1;
  coff_internal_syment sym{};
  t.swap_sym_in(o.file, raw, &sym);
  EXPECT_EQ(sym.section_number, -1);
  EXPECT_EQ(sym.value, 0x20u);
  qel_byte out[18];
  EXPECT_EQ(t.swap_sym_out(o.file, &sym, out), 18u);
  EXPECT_EQ(memcmp(raw, out, 18), 0);

  qel_byte longname[18] = {};
  qel_putl32(0x1234, longname + 4);
  t.swap_sym_in(o.file, longname, &sym);
  EXPECT_EQ(sym.name.n.zeroes, 0u);
  EXPECT_EQ(sym.name.n.string_offset, 0x1234u);
  t.swap_sym_out(o.file, &sym, out);
  EXPECT_EQ(memcmp(longname, out, 18), 0);

  // The auxiliary forms, chosen by the owning symbol.
  struct form {
    int type, storage_class;
    qel_byte record[18];
  } forms[] = {
      {0, c_stat, {0x10, 0, 0, 0, 2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 3, 0, 2}},
      {0x20, c_ext, {5, 0, 0, 0, 0x40, 0, 0, 0, 0x10, 0, 0, 0, 9, 0, 0, 0, 0, 0}},
      {0, c_fcn, {0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}},
      {0, c_ext, {1, 0, 0, 0, 3, 0, 4, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}},
      {0, c_file, {'a', '.', 'c'}},
  };
  for (const form &f : forms) {
    coff_internal_auxent aux{};
    t.swap_aux_in(o.file, f.record, f.type, f.storage_class, 0, 1, &aux);
    qel_byte back[18];
    EXPECT_EQ(t.swap_aux_out(o.file, &aux, f.type, f.storage_class, 0, 1, back), 18u);
    EXPECT_EQ(memcmp(f.record, back, 18), 0) << f.storage_class;
  }
  coff_internal_auxent scn{};
  t.swap_aux_in(o.file, forms[0].record, 0, c_stat, 0, 1, &scn);
  EXPECT_EQ(scn.scn.section_length, 0x10u);
  EXPECT_EQ(scn.scn.checksum, 0x12345678u);
  EXPECT_EQ(scn.scn.comdat_selection, 2);
  coff_internal_auxent fn{};
  t.swap_aux_in(o.file, forms[1].record, 0x20, c_ext, 0, 1, &fn);
  EXPECT_EQ(fn.sym.misc.function_size, 0x40u);
  EXPECT_EQ(fn.sym.fcnary.fcn.end_index, 9u);
  // The same record of a static function symbol is in the symbol form.
  coff_internal_auxent stat_fn{};
  t.swap_aux_in(o.file, forms[1].record, 0x20, c_stat, 0, 1, &stat_fn);
  EXPECT_EQ(stat_fn.sym.misc.function_size, 0x40u);

  qel_byte reloc[10] = {0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 20, 0};
  coff_internal_reloc r{};
  t.swap_reloc_in(o.file, reloc, &r);
  EXPECT_EQ(r.symbol_index, -1);
  EXPECT_EQ(r.reloc_type, 20);
  qel_byte reloc_out[10];
  EXPECT_EQ(t.swap_reloc_out(o.file, &r, reloc_out), 10u);
  EXPECT_EQ(memcmp(reloc, reloc_out, 10), 0);

  qel_byte line[6] = {0x44, 0x33, 0x22, 0x11, 0x05, 0x01};
  coff_internal_lineno l{};
  t.swap_lineno_in(o.file, line, &l);
  EXPECT_EQ(l.address_or_symbol, 0x11223344u);
  EXPECT_EQ(l.line, 0x105u);
  qel_byte line_out[6];
  EXPECT_EQ(t.swap_lineno_out(o.file, &l, line_out), 6u);
  EXPECT_EQ(memcmp(line, line_out, 6), 0);
}

TEST(Records, DataEntryFromASection) {
  pe_object o;
  o.file->direction = direction_write;
  qel_section *pdata = qel_make_section(o.file, ".pdata");
  ASSERT_NE(pdata, nullptr);
  pdata->vma = 0x405000;
  coff_section_data *sd = coff_make_section_data(o.file, pdata);
  sd->pe_extra = static_cast<pe_section_extra *>(qel_zalloc(o.file, sizeof(pe_section_extra)));
  pe_internal_opthdr header{};
  sd->pe_extra->virtual_size = 0;
  add_data_entry(o.file, &header, pe_exception_table, ".pdata", 0x400000);
  EXPECT_EQ(header.DataDirectory[3].VirtualAddress, 0u);
  EXPECT_EQ(pdata->flags & sec_data, 0u);
  sd->pe_extra->virtual_size = 0x30;
  add_data_entry(o.file, &header, pe_exception_table, ".pdata", 0x400000);
  EXPECT_EQ(header.DataDirectory[3].VirtualAddress, 0x5000u);
  EXPECT_EQ(header.DataDirectory[3].Size, 0x30u);
  EXPECT_NE(pdata->flags & sec_data, 0u);
  EXPECT_EQ(add_data_entry(o.file, &header, 0, ".edata", 0x400000), nullptr);
}
