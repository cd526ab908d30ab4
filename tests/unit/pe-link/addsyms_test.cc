// Adding COFF symbols to a PE link: which archive members are pulled in
// (not for commons or weak undefined symbols; "__imp_" names through the
// bare name), the type-change warning, the common alignment cap, pooled
// "??_" constants of COMDAT sections defined once, section sizes from a
// section symbol's auxiliary record, and the ".drectve" commands with
// their bounds.
#include <memory>

#include "../qel-link/link-test.h"
#include "pe-output.h"
#include "qel/coff/cofflink.h"

namespace {

using petest::bytes;
using petest::output_file;
using petest::pe_file;
using petest::section_aux;
using petest::test_image;
using petest::test_section;
using petest::test_symbol;

// A link to PE output with the COFF hash table and the recording callbacks.
struct coff_link : ::testing::Test {
  std::unique_ptr<output_file> out;
  qel_link_info info{};
  std::vector<std::unique_ptr<pe_file>> inputs;

  void SetUp() override {
    linktest::events().clear();
    out = std::make_unique<output_file>();
    info.hash = _qel_coff_link_hash_table_create(out->file);
    ASSERT_NE(info.hash, nullptr);
    info.callbacks = &linktest::recording_callbacks;
    info.output_file = out->file;
    info.auto_import = -1;
  }
  void TearDown() override {
    inputs.clear();
    _qel_coff_link_hash_table_free(info.hash);
  }
  qel_file *input(const test_image &image) {
    inputs.push_back(std::make_unique<pe_file>(image.build()));
    EXPECT_TRUE(inputs.back()->recognised());
    return inputs.back()->file;
  }
  coff_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<coff_link_hash_entry *>(qel_link_hash_lookup(info.hash, name, false, false, false));
  }
  // Adds the file's symbols, collecting the library's messages.
  std::string add(qel_file *file, bool expect = true) {
    return petest::messages([&] { EXPECT_EQ(_qel_coff_link_add_symbols(file, &info), expect); });
  }
  bool pulled(const char *name) {
    for (const std::string &e : linktest::events())
      if (e.rfind("add_archive_element ", 0) == 0 && e.find(name) != std::string::npos)
        return true;
    return false;
  }
};

test_image defining(const char *name, uint16_t type = 0, uint32_t value = 0, int16_t section = 1) {
  test_image image;
  image.sections = {{".text", 0x60300020, bytes(16)}};
  image.symbols = {{name, value, section, type, c_ext}};
  return image;
}

// An undefined reference of the given kind to `name`.
test_image referencing(const char *name, uint8_t storage_class = c_ext, uint32_t common_size = 0) {
  test_image image;
  image.sections = {{".text", 0x60300020, bytes(4)}};
  image.symbols = {{name, common_size, 0, 0, storage_class}};
  return image;
}

}  // namespace

TEST_F(coff_link, AMemberIsPulledOnlyForAnUndefinedSymbol) {
  struct row {
    const char *what;
    test_image reference;
    bool pulled;
  } rows[] = {
      {"undefined", referencing("_needed"), true},
      {"common", referencing("_needed", c_ext, 8), false},
      {"weak undefined", referencing("_needed", c_weakext), false},
  };
  for (const row &r : rows) {
    TearDown();
    SetUp();
    ASSERT_EQ(add(input(r.reference)), "") << r.what;
    qel_file *member = input(defining("_needed"));
    bool needed = false;
    EXPECT_TRUE(coff_link_check_archive_element(member, &info, &needed)) << r.what;
    EXPECT_EQ(needed, r.pulled) << r.what;
    EXPECT_EQ(pulled("_needed"), r.pulled) << r.what;
    coff_link_hash_entry *h = entry("_needed");
    ASSERT_NE(h, nullptr);
    if (r.pulled)
      EXPECT_EQ(h->root.type, link_hash_defined) << r.what;
    else
      EXPECT_NE(h->root.type, link_hash_defined) << r.what;
  }
}

TEST_F(coff_link, AMemberOfCommonsAndUnneededMembersAreLeft) {
  // A member holding only a common of a name nobody needs.
  qel_file *member = input(referencing("_other", c_ext, 8));
  bool needed = true;
  EXPECT_TRUE(coff_link_check_archive_element(member, &info, &needed));
  EXPECT_FALSE(needed);
  EXPECT_EQ(entry("_other"), nullptr);
  // A member whose common answers an undefined symbol is pulled.
  ASSERT_EQ(add(input(referencing("_c"))), "");
  qel_file *commons = input(referencing("_c", c_ext, 8));
  EXPECT_TRUE(coff_link_check_archive_element(commons, &info, &needed));
  EXPECT_TRUE(needed);
  EXPECT_EQ(entry("_c")->root.type, link_hash_common);
}

TEST_F(coff_link, AnImportNameIsFoundThroughItsBareName) {
  struct row {
    int auto_import;
    bool pulled;
  } rows[] = {{-1, true}, {0, false}};
  for (const row &r : rows) {
    TearDown();
    SetUp();
    info.auto_import = r.auto_import;
    ASSERT_EQ(add(input(referencing("_foo_data"))), "");
    qel_file *member = input(defining("__imp__foo_data"));
    bool needed = false;
    EXPECT_TRUE(coff_link_check_archive_element(member, &info, &needed));
    EXPECT_EQ(needed, r.pulled) << r.auto_import;
    EXPECT_EQ(entry("__imp__foo_data") != nullptr, r.pulled);
  }
}

TEST_F(coff_link, TypeChangesAreReportedUnlessOnlyTheBaseTypeWasUnknown) {
  struct row {
    uint16_t first, second, result;
    const char *message;
  } rows[] = {
      {0x20, 0x24, 0x24, ""},
      {0x24, 0x20, 0x24, ""},
      {0x04, 0x24, 0x24, "Warning: type of symbol `_f' changed from 4 to 36 in FILE\n"},
      {0x24, 0x24, 0x24, ""},
      {0, 0x24, 0x24, ""},
  };
  for (const row &r : rows) {
    TearDown();
    SetUp();
    test_image first = referencing("_f");
    first.symbols[0].type = r.first;
    EXPECT_EQ(add(input(first)), "");
    EXPECT_EQ(add(input(defining("_f", r.second))), r.message) << r.first << " " << r.second;
    coff_link_hash_entry *h = entry("_f");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->sym_type, r.result);
    EXPECT_EQ(h->storage_class, c_ext);
  }
}

TEST_F(coff_link, ACommonSymbolIsAlignedAtMostToFourBytes) {
  EXPECT_EQ(add(input(referencing("_big", c_ext, 64))), "");
  coff_link_hash_entry *h = entry("_big");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->root.type, link_hash_common);
  EXPECT_EQ(h->root.u.c.size, 64u);
  EXPECT_EQ(h->root.u.c.common_info->alignment_power, 2u);
}

TEST_F(coff_link, APooledConstantOfTwoComdatSectionsIsDefinedOnce) {
  const char *name = "??_C@_03ABC@xyz@";
  auto image = [&] {
    test_image i;
    i.sections = {{".rdata", 0x40301040, bytes(4)}};
    i.symbols = {{".rdata", 0, 1, 0, c_stat, {section_aux(4, coff_comdat_any)}}, {name, 0, 1, 0, c_ext}};
    return i;
  };
  qel_file *a = input(image());
  qel_file *b = input(image());
  EXPECT_EQ(add(a), "");
  EXPECT_EQ(add(b), "");
  for (const std::string &e : linktest::events())
    EXPECT_EQ(e.find("multiple_definition"), std::string::npos) << e;
  coff_link_hash_entry *h = entry(name);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.type, link_hash_defined);
  EXPECT_EQ(h->root.u.def.section->owner, a);
  // The second file's reference finds the one definition.
  EXPECT_EQ(coff_data(b)->sym_hashes[2], h);
  // The same name outside a COMDAT section is an ordinary definition.
  test_image plain = defining(name);
  EXPECT_EQ(add(input(plain)), "");
  ASSERT_EQ(linktest::events().size(), 1u);
  EXPECT_EQ(linktest::events()[0].rfind("multiple_definition ??_C@", 0), 0u) << linktest::events()[0];
}

namespace {

// The PE reader turns storage class 104 into static symbols; these tests
// read section symbols through a table that keeps the class, as plain COFF
// readers do.
void keep_section_class(qel_file *file, const qel_byte *external, coff_internal_syment *in) {
  _qel_pei_swap_sym_in(file, external, in);
  if (external[coff_sym_storage_class] == c_section && in->section_number != coff_section_undefined)
    in->storage_class = c_section;
}

const qel_target *section_class_vector() {
  static coff_swap_table table = [] {
    coff_swap_table t = qel_coff_std_swap_table;
    t.swap_sym_in = keep_section_class;
    return t;
  }();
  static qel_target vector = [] {
    qel_target v = i386pei_vec;
    v.backend_data = &table;
    return v;
  }();
  return &vector;
}

}  // namespace

TEST_F(coff_link, ASectionSymbolGivesAnEmptySectionItsSize) {
  test_image image;
  image.sections = {{".bss", 0xC0300080}};
  image.symbols = {{".bss", 0, 1, 0, c_section, {section_aux(0x200)}}};
  qel_file *f = input(image);
  f->target = section_class_vector();
  qel_section *bss = qel_get_section_by_name(f, ".bss");
  ASSERT_NE(bss, nullptr);
  ASSERT_EQ(bss->size, 0u);
  EXPECT_EQ(add(f), "");
  EXPECT_EQ(bss->size, 0x200u);
  coff_link_hash_entry *h = entry(".bss");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->coff_link_flags & coff_link_pe_section_symbol, 0);
  // A second section symbol of the name enters nothing and says nothing;
  // one whose name is already a symbol is reported.
  qel_file *again = input(image);
  again->target = section_class_vector();
  EXPECT_EQ(add(again), "");
  EXPECT_EQ(qel_get_section_by_name(again, ".bss")->size, 0x200u);
  EXPECT_EQ(add(input(defining("_both"))), "");
  test_image clash;
  clash.sections = {{".data", 0xC0300040, bytes(4)}};
  clash.symbols = {{"_both", 0, 1, 0, c_section, {section_aux(4)}}};
  qel_file *c = input(clash);
  c->target = section_class_vector();
  EXPECT_EQ(add(c), "Warning: symbol `_both' is both section and non-section\n");
  // Through the PE reader itself the section symbol is a local one.
  qel_file *pe = input(image);
  EXPECT_EQ(add(pe), "");
  EXPECT_EQ(qel_get_section_by_name(pe, ".bss")->size, 0u);
}

TEST_F(coff_link, AFileWithoutSymbolsAddsNothing) {
  test_image image;
  image.sections = {{".text", 0x60300020, bytes(4)}};
  qel_file *f = input(image);
  EXPECT_EQ(add(f), "");
  EXPECT_EQ(coff_data(f)->sym_hashes, nullptr);
}

TEST_F(coff_link, AnAuxiliaryCountPastTheTableEndsTheWalkThere) {
  test_image image = defining("_last");
  bytes raw = image.build();
  // The symbol claims 200 auxiliary entries; the table holds none.
  pe_file f(raw);
  ASSERT_TRUE(f.recognised());
  coff_file_data *c = coff_data(f.file);
  ASSERT_TRUE(_qel_coff_get_external_symbols(f.file));
  c->raw_symbols[coff_sym_aux_count] = 200;
  EXPECT_TRUE(coff_link_add_symbols(f.file, &info));
  EXPECT_NE(entry("_last"), nullptr);
}

// ---------------------------------------------------------------------------
// ".drectve" commands.

namespace {

struct drectve_row {
  const char *text;
  qel_vma stack_reserve, stack_commit, heap_reserve, heap_commit;
  flagword foo_flags;  // of the input's ".foo" section
};

}  // namespace

TEST_F(coff_link, DrectveCommandsSetSizesAndAttributes) {
  constexpr qel_vma unset = 7;
  const flagword base = sec_alloc | sec_load | sec_has_contents | sec_data;
  drectve_row rows[] = {
      {"-stack 0x200000,0x1000", 0x200000, 0x1000, unset, unset, base},
      {"-heap 0x5000", unset, unset, 0x5000, unset, base},
      {"-heap 010,20 -stack 3", 3, unset, 8, 20, base},
      {"-attr .foo RW", unset, unset, unset, unset, base},
      {"-attr .foo RX", unset, unset, unset, unset, base | sec_code | sec_readonly},
      {"-attr .nothere RX -aligncomm:_x,4 -other", unset, unset, unset, unset, base},
      // Commands cut off by the end of the text.
      {"-stack", 0, unset, unset, unset, base},
      {"-attr", unset, unset, unset, unset, base},
      {"-attr .foo", unset, unset, unset, unset, base | sec_readonly},
      {"-heap 0x10,", unset, unset, 0x10, 0, base},
      {"-", unset, unset, unset, unset, base},
      {"", unset, unset, unset, unset, base},
  };
  for (const drectve_row &r : rows) {
    test_image image;
    image.sections = {{".foo", 0xC0300040, bytes(4)}};
    qel_file *in = input(image);
    qel_section *foo = qel_get_section_by_name(in, ".foo");
    ASSERT_NE(foo, nullptr);
    foo->flags = base;
    pe_internal_opthdr &opt = pe_data(out->file)->pe_opthdr;
    opt.SizeOfStackReserve = opt.SizeOfStackCommit = opt.SizeOfHeapReserve = opt.SizeOfHeapCommit = unset;
    // Exactly the text and the NUL the reader puts after it: a scan past
    // them is an out-of-bounds read under the sanitizers.
    size_t size = strlen(r.text);
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), r.text, size + 1);
    coff_process_drectve(in, out->file, text.get(), size);
    EXPECT_EQ(opt.SizeOfStackReserve, r.stack_reserve) << r.text;
    EXPECT_EQ(opt.SizeOfStackCommit, r.stack_commit) << r.text;
    EXPECT_EQ(opt.SizeOfHeapReserve, r.heap_reserve) << r.text;
    EXPECT_EQ(opt.SizeOfHeapCommit, r.heap_commit) << r.text;
    EXPECT_EQ(foo->flags, r.foo_flags) << r.text;
  }
}

// ---------------------------------------------------------------------------
// A PE input in a link to another format: its symbols enter that format's
// table through the input's own entering routine, and nothing of a COFF
// entry is written into entries of another format.

TEST(AnotherFormatsTable, APeInputEntersItsSymbolsAsGenericOnes) {
  linktest::events().clear();
  linktest::test_file out("out.elf");
  out.file->direction = direction_write;
  qel_link_info info{};
  info.hash = _qel_generic_link_hash_table_create(out.file);
  ASSERT_NE(info.hash, nullptr);
  info.callbacks = &linktest::recording_callbacks;
  info.output_file = out.file;
  test_image image;
  image.sections = {{".text", 0x60300020, bytes(16)}};
  image.symbols = {{"_f", 4, 1, 0x20, c_ext}, {"_g", 0, 0, 0x20, c_ext}};
  pe_file in(image.build());
  ASSERT_TRUE(in.recognised());
  EXPECT_EQ(petest::messages([&] { EXPECT_TRUE(_qel_coff_link_add_symbols(in.file, &info)); }), "");
  auto *f = reinterpret_cast<generic_link_hash_entry *>(qel_link_hash_lookup(info.hash, "_f", false, false, false));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->root.type, link_hash_defined);
  EXPECT_EQ(f->root.u.def.value, 4u);
  EXPECT_EQ(f->sym, nullptr);
  EXPECT_FALSE(f->written);
  link_hash_entry *g = qel_link_hash_lookup(info.hash, "_g", false, false, false);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, link_hash_undefined);
  _qel_generic_link_hash_table_free(info.hash);
}
