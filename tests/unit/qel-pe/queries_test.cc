// The COFF queries: local labels, header sizes, the source line of an
// address with its cache, symbol printing, native records, and the
// already-linked decision for link-once and COMDAT sections.
#include "pe-test.h"

#include "qel/link/linker.h"

using namespace petest;

TEST(Queries, LocalLabelsBeginWithLOrDotL) {
  const qel_target &v = i386pei_vec;
  EXPECT_TRUE(v.is_local_label_name(nullptr, "L1"));
  EXPECT_TRUE(v.is_local_label_name(nullptr, ".L1"));
  EXPECT_FALSE(v.is_local_label_name(nullptr, "_L1"));
  EXPECT_FALSE(v.is_local_label_name(nullptr, ".x"));
  EXPECT_TRUE(_qel_coff_is_local_label_name(nullptr, ".L1"));
  EXPECT_FALSE(_qel_coff_is_local_label_name(nullptr, "L1"));
}

TEST(Queries, HeaderSizes) {
  pe_file f(test_image({{".text"}, {".data", 0xC0000040}, {".bss", 0xC0000080}}).build());
  ASSERT_TRUE(f.recognised());
  qel_link_info info{};
  info.relocatable = 1;
  EXPECT_EQ(coff_sizeof_headers(f.file, &info), 272);
  info.relocatable = 0;
  EXPECT_EQ(coff_sizeof_headers(f.file, &info), 496);
}

// ---------------------------------------------------------------------------
// Nearest line.

namespace {

// _f at 0x10 (first line 20; lines at 0x14 and 0x18), _g at 0x40 (first
// line 10; a line at 0x44); the file name in ".file".
test_image lines_image() {
  test_section text(".text", 0x60000020, bytes(0x100, 0x90));
  // Symbol indices: .file 0-1, .text 2-3, _f 4-5, .bf 6-7, _g 8-9, .bf 10-11.
  text.lines = {{4, 0}, {0x14, 2}, {0x18, 3}, {8, 0}, {0x44, 2}};
  test_image image({text});
  image.symbols = {{".file", 0, -2, 0, c_file, {name_aux("lines.c")}}, {".text", 0, 1, 0, c_stat, {section_aux(0x100)}},
                   {"_f", 0x10, 1, 0x20, c_ext, {bytes(18)}},          {".bf", 0x10, 1, 0, c_fcn, {line_aux(20)}},
                   {"_g", 0x40, 1, 0x20, c_ext, {bytes(18)}},          {".bf", 0x40, 1, 0, c_fcn, {line_aux(10)}}};
  return image;
}

struct where {
  std::string file, function;
  unsigned int line;
  bool found;
};

where lookup(pe_file &f, qel_vma offset) {
  std::vector<qel_symbol *> syms = f.symbols();
  syms.push_back(nullptr);
  qel_section *text = qel_get_section_by_name(f.file, ".text");
  const char *file = nullptr, *function = nullptr;
  unsigned int line = 0;
  bool found = f.file->target->find_nearest_line(f.file, text, syms.data(), offset, &file, &function, &line);
  return {file ? file : "", function ? function : "", line, found};
}

}  // namespace

TEST(NearestLine, FunctionsLinesAndTheEndOfTheTable) {
  pe_file f(lines_image().build());
  ASSERT_TRUE(f.recognised());
  struct row {
    qel_vma offset;
    const char *function;
    unsigned int line;
  } rows[] = {
      {0x10, "_f", 20}, {0x15, "_f", 21}, {0x18, "_f", 22},
      {0x40, "_g", 10}, {0x44, "_g", 11}, {0xC0, "_g", 11},  // 0x80 past the last function: still it
      {0x240, "", 0},                                        // 0x200 past it: none
  };
  for (const row &r : rows) {
    where w = lookup(f, r.offset);
    EXPECT_TRUE(w.found) << r.offset;
    EXPECT_EQ(w.file, "lines.c") << r.offset;
    EXPECT_EQ(w.function, r.function) << std::hex << r.offset;
    EXPECT_EQ(w.line, r.line) << std::hex << r.offset;
  }
}

TEST(NearestLine, ALaterLookupStartsWhereTheLastStopped) {
  pe_file f(lines_image().build());
  ASSERT_TRUE(f.recognised());
  qel_section *text = qel_get_section_by_name(f.file, ".text");
  where first = lookup(f, 0x15);
  EXPECT_EQ(first.line, 21u);
  coff_section_data *sd = coff_section_data_of(text);
  EXPECT_TRUE(sd->line_cache_valid);
  EXPECT_EQ(sd->line_cache_offset, 0x15u);
  EXPECT_EQ(sd->line_cache_index, 1);  // stopped at the line of 0x18
  EXPECT_STREQ(sd->line_cache_function, "_f");
  EXPECT_EQ(sd->line_cache_base, 20u);
  where second = lookup(f, 0x44);
  EXPECT_EQ(second.function, "_g");
  EXPECT_EQ(second.line, 11u);
  EXPECT_EQ(sd->line_cache_offset, 0x44u);
  // A lower offset starts from the beginning again.
  where third = lookup(f, 0x14);
  EXPECT_EQ(third.function, "_f");
  EXPECT_EQ(third.line, 21u);
}

TEST(NearestLine, PastTheLastFunctionAlsoFromTheCache) {
  pe_file f(lines_image().build());
  ASSERT_TRUE(f.recognised());
  EXPECT_EQ(lookup(f, 0x240).function, "");
  pe_file g(lines_image().build());
  ASSERT_TRUE(g.recognised());
  EXPECT_EQ(lookup(g, 0xC0).function, "_g");
  where w = lookup(g, 0x240);
  EXPECT_EQ(w.function, "");
  EXPECT_EQ(w.line, 0u);
}

TEST(NearestLine, TheFileNameFollowsTheChainOfFileSymbols) {
  auto image_with_chain = [](uint32_t next) {
    // Indices: .file a.c 0-1, _fa 2, .file b.c 3-4, _fb 5.
    return test_image({{".text", 0x60000020, bytes(0x80, 0x90)}}, {{".file", next, -2, 0, c_file, {name_aux("a.c")}},
                                                                   {"_fa", 0x10, 1, 0x20, c_ext},
                                                                   {".file", 0, -2, 0, c_file, {name_aux("b.c")}},
                                                                   {"_fb", 0x40, 1, 0x20, c_ext}});
  };
  pe_file chained(image_with_chain(3).build());
  ASSERT_TRUE(chained.recognised());
  EXPECT_EQ(lookup(chained, 0x14).file, "a.c");
  EXPECT_EQ(lookup(chained, 0x44).file, "b.c");
  // Without the chain only the first file is looked at; a chain that
  // points backwards or at no file symbol ends there too.
  for (uint32_t next : {0u, 1u, 2u, 99u}) {
    pe_file unchained(image_with_chain(next).build());
    ASSERT_TRUE(unchained.recognised());
    EXPECT_EQ(lookup(unchained, 0x44).file, "a.c") << next;
  }
}

TEST(NearestLine, StabsAnswerFirst) {
  std::string strings(1, '\0');
  auto str = [&](const std::string &text) {
    uint32_t at = static_cast<uint32_t>(strings.size());
    strings += text + '\0';
    return at;
  };
  bytes stabs;
  auto add = [&](uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    append(stabs, strx, 4);
    append(stabs, type, 1);
    append(stabs, 0, 1);
    append(stabs, desc, 2);
    append(stabs, value, 4);
  };
  constexpr uint8_t n_so = 0x64, n_fun = 0x24, n_sline = 0x44;
  add(0, 0, 0, 0);
  add(str("s.c"), n_so, 0, 0);
  add(str("sf:F1"), n_fun, 0, 0x10);
  add(0, n_sline, 7, 0);
  add(0, n_sline, 8, 4);
  add(0, n_so, 0, 0x40);
  test_image image = lines_image();
  image.sections.push_back({".stab", 0x42000040, stabs});
  image.sections.push_back({".stabstr", 0x42000040, bytes(strings.begin(), strings.end())});
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  where w = lookup(f, 0x14);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.file, "s.c");
  EXPECT_EQ(w.function, "sf");
  EXPECT_EQ(w.line, 8u);
}

TEST(NearestLine, WithoutASymbolTableThereIsNoAnswer) {
  pe_file f(test_image({{".text"}}).build());
  ASSERT_TRUE(f.recognised());
  where w = lookup(f, 0);
  EXPECT_FALSE(w.found);
}

// ---------------------------------------------------------------------------
// Printing and native records.

TEST(Printing, TheThreeKinds) {
  pe_file f(lines_image().build());
  ASSERT_TRUE(f.recognised());
  qel_symbol *fsym = f.symbol("_f");
  ASSERT_NE(fsym, nullptr);
  auto printed = [&](qel_symbol *s, qel_print_symbol_type how) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    f.file->target->print_symbol(f.file, stream, s, how);
    fclose(stream);
    std::string out = text;
    free(text);
    return out;
  };
  EXPECT_EQ(printed(fsym, print_symbol_name), "_f");
  EXPECT_EQ(printed(fsym, print_symbol_more), "coff n l");
  EXPECT_EQ(printed(fsym, print_symbol_all), "[  4](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 1) 0x00000010 _f\n"
                                             "AUX tagndx 0 ttlsiz 0x0 lnnos 0 next 0\n"
                                             "_f :\n"
                                             "   2 : 00000014\n"
                                             "   3 : 00000018");
  EXPECT_EQ(printed(f.symbol(".text"), print_symbol_all),
            "[  2](sec  1)(fl 0x00)(ty   0)(scl   3) (nx 1) 0x00000000 .text\n"
            "AUX scnlen 0x100 nreloc 0 nlnno 0");
  EXPECT_EQ(printed(f.symbol("lines.c"), print_symbol_all),
            "[  0](sec -2)(fl 0x00)(ty   0)(scl 103) (nx 1) 0x00000000 lines.c\nFile ");
}

TEST(Printing, NativeRecordsAndTheStorageClass) {
  pe_file f(lines_image().build());
  ASSERT_TRUE(f.recognised());
  qel_symbol *fsym = f.symbol("_f");
  coff_internal_syment s;
  ASSERT_TRUE(qel_coff_get_syment(f.file, fsym, &s));
  EXPECT_EQ(s.storage_class, c_ext);
  EXPECT_EQ(s.value, 0x10u);
  ASSERT_TRUE(qel_coff_set_symbol_class(f.file, fsym, c_stat));
  ASSERT_TRUE(qel_coff_get_syment(f.file, fsym, &s));
  EXPECT_EQ(s.storage_class, c_stat);
  qel_symbol foreign{};
  EXPECT_FALSE(qel_coff_get_syment(f.file, &foreign, &s));
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
  EXPECT_FALSE(qel_coff_set_symbol_class(f.file, &foreign, c_ext));
  // A COFF symbol without a native entry gets one.
  qel_symbol *made = coff_make_empty_symbol(f.file);
  made->section = qel_und_section_ptr;
  made->value = 0;
  ASSERT_TRUE(qel_coff_set_symbol_class(f.file, made, c_ext));
  ASSERT_TRUE(qel_coff_get_syment(f.file, made, &s));
  EXPECT_EQ(s.storage_class, c_ext);
  EXPECT_EQ(s.section_number, 0);
}

// ---------------------------------------------------------------------------
// Already-linked sections.

namespace {

std::vector<std::string> &einfo_messages() {
  static std::vector<std::string> m;
  return m;
}
void record_einfo(const char *format, ...) {
  einfo_messages().push_back(format);
}

struct linked_file {
  qel_file *file;
  explicit linked_file(const char *name) {
    file = _qel_new_qel();
    file->target = &i386pei_vec;
    file->filename = name;
    file->format = format_object;
    EXPECT_TRUE(pe_mkobject(file));
  }
  ~linked_file() { _qel_delete_qel(file); }
  qel_section *once(const char *name, const char *comdat = nullptr) {
    qel_section *s = qel_make_section_anyway(file, name);
    s->flags = sec_has_contents | sec_link_once;
    s->size = 4;
    if (comdat != nullptr) {
      coff_section_data *sd = coff_make_section_data(file, s);
      sd->comdat = static_cast<coff_comdat_info *>(qel_zalloc(file, sizeof(coff_comdat_info)));
      sd->comdat->name = comdat;
    }
    return s;
  }
};

struct already_linked : ::testing::Test {
  link_callbacks_table callbacks{};
  qel_link_info info{};
  void SetUp() override {
    callbacks.einfo = record_einfo;
    info.callbacks = &callbacks;
    einfo_messages().clear();
    ASSERT_TRUE(qel_section_already_linked_table_init());
  }
  void TearDown() override { qel_section_already_linked_table_free(); }
};

}  // namespace

TEST_F(already_linked, ASecondLinkOnceSectionOfTheNameIsDiscarded) {
  linked_file a("a.o"), b("b.o");
  qel_section *first = a.once(".zaq.linkonce.t.N");
  qel_section *second = b.once(".zaq.linkonce.t.N");
  EXPECT_FALSE(_qel_coff_section_already_linked(a.file, first, &info));
  EXPECT_TRUE(_qel_coff_section_already_linked(b.file, second, &info));
  EXPECT_EQ(second->kept_section, first);
  EXPECT_EQ(second->output_section, qel_abs_section_ptr);
  EXPECT_NE(qel_section_already_linked_table_lookup("N"), nullptr);
  EXPECT_TRUE(einfo_messages().empty());
}

TEST_F(already_linked, ComdatAndLinkOnceSectionsAreNotCompared) {
  linked_file a("a.o"), b("b.o"), c("c.o");
  qel_section *comdat = a.once(".text", "N");
  qel_section *linkonce = b.once(".zaq.linkonce.t.N");
  EXPECT_FALSE(_qel_coff_section_already_linked(a.file, comdat, &info));
  EXPECT_FALSE(_qel_coff_section_already_linked(b.file, linkonce, &info));
  // A second COMDAT section of the same symbol goes.
  qel_section *again = c.once(".text", "N");
  EXPECT_TRUE(_qel_coff_section_already_linked(c.file, again, &info));
  EXPECT_EQ(again->kept_section, comdat);
}

TEST_F(already_linked, SectionsThatAreNotLinkOnceStay) {
  linked_file a("a.o");
  qel_section *s = a.once(".text");
  s->flags &= ~sec_link_once;
  EXPECT_FALSE(_qel_coff_section_already_linked(a.file, s, &info));
  qel_section *grouped = a.once(".text");
  grouped->flags |= sec_group;
  EXPECT_FALSE(_qel_coff_section_already_linked(a.file, grouped, &info));
  EXPECT_EQ(qel_section_already_linked_table_lookup(".text")->entry, nullptr);
}

TEST(ComdatHook, OnlyCoffSectionsWithARecordHaveAName) {
  linked_file a("a.o");
  qel_section *plain = a.once(".text");
  qel_section *named = a.once(".rdata", "??_C@lit");
  EXPECT_EQ(qel_coff_comdat_name_hook(a.file, plain), nullptr);
  EXPECT_STREQ(qel_coff_comdat_name_hook(a.file, named), "??_C@lit");
  qel_file *elf = _qel_new_qel();
  elf->target = &qel_elf32_i386_vec;
  EXPECT_EQ(qel_coff_get_comdat_section(elf, named), nullptr);
  _qel_delete_qel(elf);
}
