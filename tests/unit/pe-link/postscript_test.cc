// The data directories filled after a link from the symbols that locate
// the import, import-address and thread-storage tables: a link without
// them, the ".idata$" pieces, a missing ".idata$5", "__IAT_start__" and
// "__IAT_end__" at one address, "__tls_used" undefined or never named; and
// the copies of PE file and section data.
#include "../qel-pe/pe-test.h"

namespace {

constexpr qel_vma image_base = 0x400000;

// An output of the PE vector inside a link whose hash table holds the
// symbols a test defines.
struct linked_output {
  qel_file *file = nullptr;
  link_hash_table *hash = nullptr;
  qel_link_info info{};
  qel_section *idata = nullptr;

  linked_output() {
    file = qel_openw("/dev/null", "pei-i386");
    EXPECT_TRUE(file != nullptr && qel_set_format(file, format_object));
    hash = _qel_generic_link_hash_table_create(file);
    info.hash = hash;
    coff_data(file)->link_info = &info;
    pe_data(file)->pe_opthdr.ImageBase = image_base;
    idata = qel_make_section(file, ".idata");
    idata->output_section = idata;
    idata->vma = image_base + 0x3000;
  }
  ~linked_output() {
    _qel_generic_link_hash_table_free(hash);
    qel_close_all_done(file);
  }
  link_hash_entry *entry(const char *name) { return qel_link_hash_lookup(hash, name, true, true, false); }
  // A symbol defined at image_base + 0x3000 + offset.
  void define(const char *name, qel_vma offset) {
    link_hash_entry *h = entry(name);
    h->type = link_hash_defined;
    h->u.def.section = idata;
    h->u.def.value = offset;
  }
  void reference(const char *name) { entry(name)->type = link_hash_undefined; }
  pe_data_directory &directory(unsigned int index) { return pe_data(file)->pe_opthdr.DataDirectory[index]; }
  bool run(std::string *text) {
    bool ok = false;
    *text = petest::messages([&] { ok = i386pei_vec_postscript()(file, nullptr); });
    return ok;
  }
  static bool (*i386pei_vec_postscript())(qel_file *, coff_final_link_info *) {
    return static_cast<const coff_swap_table *>(i386pei_vec.backend_data)->final_link_postscript;
  }
};

TEST(Postscript, ALinkWithoutImportSymbolsLeavesTheDirectories) {
  linked_output o;
  o.directory(pe_import_table) = {0x1234, 0x10};
  o.define("_main", 0);
  std::string text;
  EXPECT_TRUE(o.run(&text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(o.directory(pe_import_table).VirtualAddress, 0x1234u);
  EXPECT_EQ(o.directory(pe_import_table).Size, 0x10u);
  EXPECT_EQ(o.directory(pe_import_address_table).VirtualAddress, 0u);
  EXPECT_EQ(o.directory(pe_tls_table).Size, 0u);
}

TEST(Postscript, ImportTablesFromTheIdataPieces) {
  linked_output o;
  o.define(".idata$2", 0x10);
  o.define(".idata$4", 0x3c);
  o.define(".idata$5", 0x50);
  o.define(".idata$6", 0x5c);
  std::string text;
  EXPECT_TRUE(o.run(&text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(o.directory(pe_import_table).VirtualAddress, 0x3010u);
  EXPECT_EQ(o.directory(pe_import_table).Size, 0x2cu);
  EXPECT_EQ(o.directory(pe_import_address_table).VirtualAddress, 0x3050u);
  EXPECT_EQ(o.directory(pe_import_address_table).Size, 0xcu);
}

TEST(Postscript, AMissingIdata5IsReportedAndTheRestFilled) {
  linked_output o;
  o.directory(pe_import_address_table) = {0x777, 0x8};
  o.define(".idata$2", 0x10);
  o.define(".idata$4", 0x3c);
  o.reference(".idata$5");  // named but not defined: not present
  o.define(".idata$6", 0x5c);
  std::string text;
  EXPECT_FALSE(o.run(&text));
  EXPECT_EQ(text, "FILE: unable to fill in DataDictionary[12] because .idata$5 is missing\n");
  EXPECT_EQ(o.directory(pe_import_table).VirtualAddress, 0x3010u);
  EXPECT_EQ(o.directory(pe_import_table).Size, 0x2cu);
  // The address stays; the size is measured from it.
  EXPECT_EQ(o.directory(pe_import_address_table).VirtualAddress, 0x777u);
  EXPECT_EQ(o.directory(pe_import_address_table).Size, static_cast<uint32_t>(0x305c - 0x777));
}

TEST(Postscript, EveryMissingPieceHasItsMessage) {
  linked_output o;
  o.reference(".idata$2");
  std::string text;
  EXPECT_FALSE(o.run(&text));
  EXPECT_EQ(text, "FILE: unable to fill in DataDictionary[1] because .idata$2 is missing\n"
                  "FILE: unable to fill in DataDictionary[1] because .idata$4 is missing\n"
                  "FILE: unable to fill in DataDictionary[12] because .idata$5 is missing\n"
                  "FILE: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE (12)] because .idata$6 is "
                  "missing\n");
}

TEST(Postscript, ImportAddressTableBetweenStartAndEndSymbols) {
  struct row {
    qel_vma start, end;
    bool define_end;
    uint32_t address, size;
    bool ok;
  } rows[] = {
      {0x100, 0x120, true, 0x3100, 0x20, true},
      {0x100, 0x100, true, 0x999, 0, true},  // size 0: the address is left
      {0x100, 0, false, 0x999, 0x4, false},
  };
  for (const row &r : rows) {
    linked_output o;
    o.directory(pe_import_address_table) = {0x999, 0x4};
    o.define("__IAT_start__", r.start);
    if (r.define_end)
      o.define("__IAT_end__", r.end);
    std::string text;
    EXPECT_EQ(o.run(&text), r.ok);
    EXPECT_EQ(o.directory(pe_import_address_table).VirtualAddress, r.address);
    EXPECT_EQ(o.directory(pe_import_address_table).Size, r.size);
    EXPECT_EQ(text, r.ok ? ""
                         : "FILE: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE(12)] because .idata$6 is "
                           "missing\n");
  }
}

TEST(Postscript, ThreadStorageDirectory) {
  {
    linked_output o;
    o.define("__tls_used", 0x40);
    std::string text;
    EXPECT_TRUE(o.run(&text));
    EXPECT_EQ(o.directory(pe_tls_table).VirtualAddress, 0x3040u);
    EXPECT_EQ(o.directory(pe_tls_table).Size, 24u);
  }
  {
    linked_output o;
    o.reference("__tls_used");
    std::string text;
    EXPECT_FALSE(o.run(&text));
    EXPECT_EQ(text, "FILE: unable to fill in DataDictionary[9] because __tls_used is missing\n");
    EXPECT_EQ(o.directory(pe_tls_table).VirtualAddress, 0u);
    EXPECT_EQ(o.directory(pe_tls_table).Size, 24u);
  }
  {
    linked_output o;
    o.define("_tls_used", 0x40);  // the name without the leading character is not looked up
    std::string text;
    EXPECT_TRUE(o.run(&text));
    EXPECT_EQ(o.directory(pe_tls_table).Size, 0u);
  }
}

TEST(Postscript, ASymbolWhoseSectionWentNowhereIsNotPresent) {
  linked_output o;
  qel_section *dropped = qel_make_section(o.file, ".dropped");
  link_hash_entry *h = o.entry("__tls_used");
  h->type = link_hash_defined;
  h->u.def.section = dropped;  // no output section
  std::string text;
  EXPECT_FALSE(o.run(&text));
  EXPECT_EQ(text, "FILE: unable to fill in DataDictionary[9] because __tls_used is missing\n");
}

TEST(PrivateCopy, FileDataFollowsTheInput) {
  linked_output in, out;
  pe_data(in.file)->is_dll = true;
  pe_data(in.file)->characteristics = 0;  // relocations not stripped
  pe_data(out.file)->pe_opthdr.Subsystem = 3;
  out.directory(pe_base_relocation_table) = {0x5000, 0x10};
  EXPECT_TRUE(i386pei_vec.copy_private_qel_data(in.file, out.file));
  EXPECT_TRUE(pe_data(out.file)->is_dll);
  EXPECT_EQ(pe_data(out.file)->pe_opthdr.Subsystem, 3);  // same vector: kept
  EXPECT_EQ(out.directory(pe_base_relocation_table).VirtualAddress, 0u);
  EXPECT_EQ(out.directory(pe_base_relocation_table).Size, 0u);
  EXPECT_TRUE(pe_data(out.file)->keep_relocs);
  // Headers and symbols carry nothing more of their own: their copies succeed.
  EXPECT_TRUE(i386pei_vec.copy_private_header_data(in.file, out.file));
  qel_symbol *isym = qel_make_empty_symbol(in.file);
  qel_symbol *osym = qel_make_empty_symbol(out.file);
  EXPECT_TRUE(i386pei_vec.copy_private_symbol_data(in.file, isym, out.file, osym));
}

TEST(PrivateCopy, SectionDataIsCopiedWhenTheInputHasIt) {
  linked_output in, out;
  qel_section *isec = qel_make_section(in.file, ".text");
  qel_section *osec = qel_make_section(out.file, ".text");
  coff_section_data *isd = coff_make_section_data(in.file, isec);
  isd->pe_extra = static_cast<pe_section_extra *>(qel_zalloc(in.file, sizeof(pe_section_extra)));
  *isd->pe_extra = {0x123, 0x60000020};
  EXPECT_TRUE(i386pei_vec.copy_private_section_data(in.file, isec, out.file, osec));
  ASSERT_NE(coff_section_data_of(osec), nullptr);
  ASSERT_NE(coff_section_data_of(osec)->pe_extra, nullptr);
  EXPECT_EQ(coff_section_data_of(osec)->pe_extra->virtual_size, 0x123u);
  EXPECT_EQ(coff_section_data_of(osec)->pe_extra->pe_characteristics, 0x60000020u);
  qel_section *bare = qel_make_section(in.file, ".bare");  // no PE data: nothing changes
  EXPECT_TRUE(i386pei_vec.copy_private_section_data(in.file, bare, out.file, osec));
  EXPECT_EQ(coff_section_data_of(osec)->pe_extra->virtual_size, 0x123u);
}

}  // namespace
