// The a.out format module: the layout of read files by kind of header, the
// layout of outputs (QMAGIC text padding, the NMAGIC data pad),
// recognition by magic and machine, symbol translation, and the relocation
// records and descriptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/aout/aout.h"
#include "qel/core/libqel.h"

namespace {

// Owns a fresh directory for its lifetime: mkdtemp picks the name on construction, and the
// destructor removes the directory with everything in it. Files opened below it should be closed
// first.
struct temp_dir {
  std::string path;
  temp_dir() {
    std::string templ = std::string(VY_BINARY_DIR) + "/aout-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so it gets a writable,
    // null-terminated copy instead of the string itself.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (char *p = mkdtemp(buf.data()))
      path = p;
  }
  ~temp_dir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string file(const std::string &name, const std::vector<qel_byte> &bytes) const {
    std::string full = path + "/" + name;
    if (FILE *f = fopen(full.c_str(), "wb")) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return full;
  }
};

// Stores x little-endian at offset at. The buffer grows with zero bytes when it ends before at + 4
// and never shrinks, so the order of the stores does not matter.
void put32(std::vector<qel_byte> &v, size_t at, uint32_t x) {
  if (v.size() < at + 4)
    v.resize(at + 4);
  qel_putl32(x, v.data() + at);
}

// A file of `size` bytes with the header words given (info, text, data,
// bss, syms, entry, trsize, drsize).
std::vector<qel_byte> image(std::initializer_list<uint32_t> words, size_t size) {
  std::vector<qel_byte> v(size, 0);
  size_t at = 0;
  for (uint32_t w : words) {
    put32(v, at, w);
    at += 4;
  }
  return v;
}

// gtest builds a new fixture for each test, so no two tests share a directory. Within one test,
// open() rewrites the same in.o on every call, which is why the loops close one file before they
// open the next.
struct aout_test : ::testing::Test {
  temp_dir dir;
  void SetUp() override { qel_init(); }
  qel_file *open(const std::vector<qel_byte> &bytes) {
    qel_file *f = qel_openr(dir.file("in.o", bytes).c_str(), "a.out-i386-linux");
    return f;
  }
};

// The first three numbers go into the header; the rest are the section positions, addresses and
// text size expected back.
struct read_layout_case {
  const char *what;
  uint32_t info, text, entry;
  file_ptr text_pos;
  qel_vma text_vma, text_size, data_vma;
  file_ptr data_pos;
};

// In the QMAGIC row a_text counts the 32 header bytes: the text has 0x2000 - 32 bytes from 0x1020,
// so it ends at 0x3000, where the data starts. The two ZMAGIC rows differ only in the entry point,
// 0x1020 against 0x1010, and that alone moves the text from offset 32 to 1024. OMAGIC data follows
// the text directly in memory, at 0x10, while NMAGIC data moves up to 0x1000; both keep file
// offset 0x30.
TEST_F(aout_test, ReadLayoutByKind) {
  const read_layout_case cases[] = {
      {"QMAGIC", N_SET_INFO(QMAGIC, M_386, 0), 0x2000, 0x1020, 32, 0x1020, 0x2000 - 32, 0x3000, 0x2000},
      {"ZMAGIC, header in text", N_SET_INFO(ZMAGIC, M_386, 0), 0x1000, 0x1020, 32, 32, 0x1000 - 32, 0x1000, 0x1000},
      {"ZMAGIC", N_SET_INFO(ZMAGIC, M_386, 0), 0x1000, 0x1010, 1024, 0, 0x1000, 0x1000, 1024 + 0x1000},
      {"OMAGIC", N_SET_INFO(OMAGIC, M_386, 0), 0x10, 0, 32, 0, 0x10, 0x10, 0x30},
      {"NMAGIC", N_SET_INFO(NMAGIC, M_UNKNOWN, 0), 0x10, 0, 32, 0, 0x10, 0x1000, 0x30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qel_file *f = open(image({c.info, c.text, 0, 0, 0, c.entry, 0, 0}, 0x4000));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(qel_check_format(f, format_object));
    aout_file_data *data = aout_data(f);
    EXPECT_EQ(data->text_section->filepos, c.text_pos);
    EXPECT_EQ(data->text_section->vma, c.text_vma);
    EXPECT_EQ(data->text_section->size, c.text_size);
    EXPECT_EQ(data->data_section->vma, c.data_vma);
    EXPECT_EQ(data->data_section->filepos, c.data_pos);
    qel_close(f);
  }
}

// An unknown machine is accepted, but a foreign machine number or magic is refused. For QMAGIC the
// text must at least hold the 32-byte header: 16 is refused, while 32, which leaves no text bytes
// after the header, is taken.
TEST_F(aout_test, RecognitionByMagicAndMachine) {
  struct row {
    uint32_t info, text;
    bool taken;
  } rows[] = {
      {N_SET_INFO(OMAGIC, M_UNKNOWN, 0), 0, true},
      {N_SET_INFO(OMAGIC, 101, 0), 0, false},
      {N_SET_INFO(0x109, M_386, 0), 0, false},
      {N_SET_INFO(QMAGIC, M_386, 0), 16, false},  // header counted in a text too small for it
      {N_SET_INFO(QMAGIC, M_386, 0), 32, true},
  };
  for (const auto &r : rows) {
    qel_file *f = open(image({r.info, r.text, 0, 0, 0, 0, 0, 0}, 64));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qel_check_format(f, format_object), r.taken) << std::hex << r.info << " " << r.text;
    qel_close(f);
  }
}

// Output layouts: a QMAGIC final link and an NMAGIC one with a data pad.
struct output_test : aout_test {
  qel_file *out = nullptr;
  // Opens the output and creates its sections, so a test must call it before it touches
  // aout_data(out). It returns void because the ASSERT macros expand to a plain return.
  void make(flagword flags) {
    out = qel_openw((dir.path + "/out").c_str(), "a.out-i386-linux");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(qel_set_format(out, format_object));
    ASSERT_TRUE(qel_set_arch_mach(out, arch_i386, 0));
    out->flags |= flags;
    ASSERT_TRUE(aout_32_make_sections(out));
  }
  // Runs before the fixture's members are destroyed, so the output is closed while its directory
  // still exists. out is null when make was not called or the open failed.
  void TearDown() override {
    if (out != nullptr)
      qel_close(out);
  }
};

// With the header the text takes 0x1234 + 32 = 0x1254 bytes, which rounds up to 0x2000. The
// section gets 0x2000 - 32 of them, so from 0x1020 it ends exactly at the data's 0x3000, and
// a_text holds the full 0x2000. The 0x10 data bytes are likewise padded to 0x1000.
TEST_F(output_test, QmagicTextPadsToThePage) {
  make(d_paged | wp_text);
  aout_file_data *data = aout_data(out);
  data->subformat = subformat_qmagic;
  data->text_section->vma = 0x1020;
  data->text_section->user_set_vma = 1;
  data->text_section->size = 0x1234;
  data->text_section->alignment_power = 2;
  data->data_section->vma = 0x3000;
  data->data_section->user_set_vma = 1;
  data->data_section->size = 0x10;
  qel_size text_size = 0;
  file_ptr text_end = 0;
  ASSERT_TRUE(aout_32_adjust_sizes_and_vmas(out, &text_size, &text_end));
  EXPECT_EQ(text_size, 0x2000u - 32);
  EXPECT_EQ(data->data_section->filepos, 0x2000);
  EXPECT_EQ(data->exec_header->a_text, 0x2000u);
  EXPECT_EQ(N_MAGIC(static_cast<uint32_t>(data->exec_header->a_info)), QMAGIC);
  EXPECT_EQ(data->exec_header->a_data, 0x1000u);
}

// Without d_paged the output becomes NMAGIC. Six data bytes at 0x1000 end at 0x1006, and the bss
// alignment of 2**3 asks for 0x1008, so the data grows by 2 to 8 bytes. The bss address is still
// expected at 0x1006, the end of the data before the pad.
TEST_F(output_test, NmagicDataPadKeepsTheBssAddress) {
  make(wp_text);
  aout_file_data *data = aout_data(out);
  data->text_section->size = 0x10;
  data->data_section->size = 0x6;
  data->bss_section->size = 0x8;
  data->bss_section->alignment_power = 3;
  qel_size text_size = 0;
  file_ptr text_end = 0;
  ASSERT_TRUE(aout_32_adjust_sizes_and_vmas(out, &text_size, &text_end));
  EXPECT_EQ(data->data_section->vma, 0x1000u);
  EXPECT_EQ(data->data_section->size, 0x8u);  // 2 bytes of pad
  EXPECT_EQ(data->bss_section->vma, 0x1006u);
  EXPECT_EQ(N_MAGIC(static_cast<uint32_t>(data->exec_header->a_info)), NMAGIC);
}

TEST_F(output_test, BssHasNoContents) {
  make(0);
  qel_byte b = 0;
  EXPECT_FALSE(qel_set_section_contents(out, aout_data(out)->bss_section, &b, 0, 1));
  EXPECT_EQ(qel_get_error(), error_no_contents);
}

TEST_F(aout_test, SymbolTranslation) {
  // A QMAGIC file with text at 0x1020 and four symbols.
  std::vector<qel_byte> v = image({N_SET_INFO(QMAGIC, M_386, 0), 0x1000, 0, 0, 4 * 12, 0, 0, 0}, 0x1000 - 32 + 32);
  // The text size of 0x1000 includes the header and there are no data or relocations, so the
  // symbol table starts right at the end of the image.
  size_t sym = v.size();
  struct rec {
    uint32_t strx;
    unsigned char type;
    uint32_t value;
  } recs[] = {{4, N_TEXT | N_EXT, 0x1020}, {6, N_UNDF | N_EXT, 16}, {8, N_UNDF | N_EXT, 0}, {10, N_ABS, 0xfffffff0}};
  for (const rec &r : recs) {
    // Growing the vector can move its storage, so the resize comes before any address into it is
    // taken.
    v.resize(v.size() + 12);
    qel_putl32(r.strx, &v[sym]);
    v[sym + 4] = r.type;
    qel_putl32(r.value, &v[sym + 8]);
    sym += 12;
  }
  // The first four bytes are room for the table's size, so the names start at offsets 4, 6, 8 and
  // 10, the strx values above.
  const char strings[] = "\0\0\0\0a\0c\0u\0n";
  v.insert(v.end(), strings, strings + sizeof strings);
  // sym has moved past the last record and now marks the string table's start. The size stored
  // there counts its own four bytes and the final null.
  qel_putl32(sizeof strings, &v[sym]);
  qel_file *f = open(v);
  ASSERT_TRUE(qel_check_format(f, format_object));
  std::vector<qel_symbol *> syms(static_cast<size_t>(qel_get_symtab_upper_bound(f)) / sizeof(qel_symbol *));
  ASSERT_EQ(qel_canonicalize_symtab(f, syms.data()), 4);
  // Values become relative to their section: 0x1020 less the text address 0x1020 is 0.
  EXPECT_EQ(syms[0]->value, 0u);
  EXPECT_EQ(syms[0]->section, aout_data(f)->text_section);
  EXPECT_EQ(syms[0]->flags, sym_global);
  // The undefined external with a nonzero value is a common symbol whose value, 16, is its size;
  // the one with value 0 is plainly undefined.
  EXPECT_TRUE(qel_is_com_section(syms[1]->section));
  EXPECT_EQ(syms[1]->value, 16u);
  EXPECT_TRUE(qel_is_und_section(syms[2]->section));
  // The 32-bit value 0xfffffff0 is sign-extended, not zero-extended, to the wider address type.
  EXPECT_EQ(static_cast<int64_t>(syms[3]->value), -16);
  qel_close(f);
}

TEST(aout_relocs, DescriptionsByFlags) {
  // There is no fixture here, so the library is initialised by hand, and /dev/null as the output
  // needs no temporary directory.
  qel_init();
  struct row {
    qel_byte bits;
    const char *name;
  } rows[] = {{0x0d, "DISP32"}, {0x04, "32"}, {0x10, "GOT_REL"}, {0x30, nullptr}, {0x0a, "16"}};
  qel_file *f = qel_openw("/dev/null", "a.out-i386-linux");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(qel_set_format(f, format_object));
  for (const auto &r : rows) {
    // The first four bytes are the address, the next three the symbol index, here 6, and the last
    // the flag bits under test.
    qel_byte raw[8] = {0, 0, 0, 0, 6, 0, 0, r.bits};
    aout_std_reloc rel;
    aout_32_get_std_reloc(f, raw, &rel);
    const reloc_howto *h = aout_std_howto(aout_std_howto_index(rel));
    if (r.name == nullptr) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr) << r.name;
      EXPECT_STREQ(h->name, r.name);
    }
    qel_byte back[8];
    aout_32_put_std_reloc(f, rel, back);
    // The round trip must give back the same eight bytes even for 0x30, which has no description,
    // so the record's fields may not depend on finding one.
    EXPECT_EQ(memcmp(raw, back, 8), 0);
  }
  ASSERT_TRUE(qel_set_arch_mach(f, arch_i386, 0));
  // Pointers are compared, so the lookups must return the table's own entries and not copies. The
  // name lookup also has to ignore case.
  EXPECT_EQ(aout_32_reloc_type_lookup(f, QEL_RELOC_CTOR), &aout_32_std_howto_table[2]);
  EXPECT_EQ(aout_32_reloc_type_lookup(f, QEL_RELOC_32_BASEREL), &aout_32_std_howto_table[10]);
  EXPECT_EQ(aout_32_reloc_name_lookup(f, "disp32"), &aout_32_std_howto_table[6]);
  qel_close(f);
}

}  // namespace

namespace {

// An OMAGIC object with `count` undefined external symbols named "s".
std::vector<qel_byte> many_symbols(uint32_t count) {
  std::vector<qel_byte> v = image({N_SET_INFO(OMAGIC, M_386, 0), 0, 0, 0, count * 12, 0, 0, 0}, 32);
  v.resize(32 + size_t{count} * 12);
  for (uint32_t i = 0; i < count; i++) {
    qel_putl32(4, &v[32 + i * 12]);
    v[32 + i * 12 + 4] = N_UNDF | N_EXT;
  }
  const char strings[] = "\6\0\0\0s";
  v.insert(v.end(), strings, strings + sizeof strings);
  return v;
}

}  // namespace

// Above 31249 records the minisymbols are the raw records themselves, each
// translated on demand; up to it, the generic canonical symbols.
TEST_F(aout_test, MinisymbolsHandOutRawRecordsOfLargeTables) {
  struct row {
    uint32_t count;
    unsigned int element;
  } rows[] = {{31249, sizeof(qel_symbol *)}, {31250, EXTERNAL_NLIST_SIZE}};
  for (const auto &r : rows) {
    qel_file *f = open(many_symbols(r.count));
    ASSERT_TRUE(qel_check_format(f, format_object));
    void *block = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(f->target->read_minisymbols(f, false, &block, &size), static_cast<long>(r.count));
    EXPECT_EQ(size, r.element);
    // Room for the translated symbol, which has to outlive the checks on s below.
    aout_symbol spare{};
    // Stepping by the reported element size reaches the last entry in both forms, whether the
    // block holds pointers or raw records.
    const void *last = static_cast<const qel_byte *>(block) + size_t{size} * (r.count - 1);
    qel_symbol *s = f->target->minisymbol_to_symbol(f, false, last, &spare.symbol);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "s");
    EXPECT_TRUE(qel_is_und_section(s->section));
    // The block belongs to the caller. It is freed only after the last use of s, which may depend
    // on it.
    free(block);
    qel_close(f);
  }
}
