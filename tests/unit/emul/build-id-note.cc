// The build-ID note: made by the after-open hook in the first ELF input and
// filled by the after-write hook once the output is written. The output here
// is written through the library's no-link path, with the note's output
// section laid out as a link would lay it out; llvm-readelf reads it back.
// Faults caught: a wrong note header (namesz, descsz, type, owner), an ID of
// the wrong size or style, an ID that is not reproducible or does not follow
// the contents, a note made for unrecognised styles or non-ELF inputs, a
// failed write when the script discarded the note.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "qel/elf/elf-qel.h"
#include "qel/elf/common.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"

#if defined(VY_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vy-emul-build-id-XXXXXX";
    dir = mkdtemp(templ);
  }
  return dir;
}

// The library keeps the caller's names for the run.
const char *keep(const std::string &s) {
  static std::deque<std::string> names;
  names.push_back(s);
  return names.back().c_str();
}

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

qel_file *assembled_input(const std::string &name) {
  std::string dir = scratch_dir();
  std::string src = dir + "/" + name + ".s";
  FILE *f = fopen(src.c_str(), "w");
  fputs(".text\n.globl f\nf: ret\n", f);
  fclose(f);
  const char *obj = keep(dir + "/" + name + ".o");
  std::string cmd = "llvm-mc -filetype=obj -triple=x86_64-pc-linux " + src + " -o " + obj;
  if (system(cmd.c_str()) != 0)
    return nullptr;
  qel_file *file = qel_openr(obj, nullptr);
  if (file == nullptr || !qel_check_format(file, format_object))
    return nullptr;
  return file;
}

// The hex bytes of a section as llvm-readelf -x prints them.
std::vector<unsigned char> section_bytes(const std::string &file, const std::string &section) {
  std::string dump = run("llvm-readelf -x " + section + " " + file);
  std::vector<unsigned char> bytes;
  size_t pos = 0;
  while ((pos = dump.find("0x", pos)) != std::string::npos) {
    size_t line_end = dump.find('\n', pos);
    std::string line = dump.substr(pos, line_end - pos);
    pos = line_end;
    // "0xADDRESS HHHHHHHH HHHHHHHH ... ASCII": the groups after the address.
    size_t p = line.find(' ');
    for (int group = 0; group < 4 && p != std::string::npos; group++) {
      while (p < line.size() && line[p] == ' ')
        p++;
      size_t q = p;
      while (q < line.size() && isxdigit(static_cast<unsigned char>(line[q])))
        q++;
      if (q == p || (q - p) % 2 != 0 || (q < line.size() && line[q] != ' '))
        break;
      for (size_t k = p; k < q; k += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(line.substr(k, 2), nullptr, 16)));
      p = q;
    }
  }
  return bytes;
}

struct written_output {
  bool note_made = false;
  bool closed = false;
  std::string path;
  std::string messages;
};

// One relocatable link's worth of the hooks: after-open with the style,
// then an output with .text (the given byte) and the note's output section,
// closed so that the after-write hook runs. `discard` sends the note to the
// absolute section, as a script's /DISCARD/ would.
written_output link_with_build_id(const char *style, const std::string &name, unsigned char text_byte = 0xc3,
                                  bool discard = false) {
  written_output w;
  qel_init();
  qel_file *input = assembled_input(name + "-in");
  if (input == nullptr)
    return w;
  w.path = scratch_dir() + "/" + name;
  qel_file *output = qel_openw(keep(w.path), "elf64-x86-64");
  if (output == nullptr || !qel_set_format(output, format_object) ||
      !qel_set_arch_mach(output, get_elf_backend_data(output)->arch, 0))
    return w;

  vy_set_default_settings();
  link_info.relocatable = true;
  link_info.output_file = output;
  link_info.input_files = input;
  input->link_next = nullptr;
  link_info.hash = output->target->link_hash_table_create(output);
  link_info.build_id_style = style != nullptr ? xstrdup(style) : nullptr;

  testing::internal::CaptureStderr();
  vy_elf_x86_64_emulation.after_open();
  qel_section *note = qel_get_section_by_name(input, ".note.zaq.build-id");
  w.note_made = note != nullptr;

  qel_section *text =
      qel_make_section_with_flags(output, ".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents);
  qel_set_section_size(output, text, 1);
  if (note != nullptr) {
    qel_section *osec = qel_make_section_with_flags(output, ".note.zaq.build-id",
                                                    sec_alloc | sec_load | sec_readonly | sec_data | sec_has_contents);
    qel_set_section_size(output, osec, note->size);
    osec->alignment_power = 2;
    elf_section_data_of(osec)->own_shdr.sh_type = SHT_NOTE;
    note->output_section = discard ? qel_abs_section_ptr : osec;
    note->output_offset = 0;
  }
  qel_set_symtab(output, nullptr, 0);
  if (qel_set_section_contents(output, text, &text_byte, 0, 1))
    w.closed = qel_close(output);
  w.messages = testing::internal::GetCapturedStderr();

  link_info.hash = nullptr;
  link_info.output_file = nullptr;
  link_info.input_files = nullptr;
  vy_set_default_settings();
  return w;
}

// The descriptor of the note, after checking its header.
std::vector<unsigned char> build_id(const written_output &w, size_t descsz) {
  std::vector<unsigned char> bytes = section_bytes(w.path, ".note.zaq.build-id");
  size_t padded = (descsz + 3) & ~size_t(3);
  EXPECT_EQ(16 + padded, bytes.size());
  if (bytes.size() < 16)
    return {};
  const unsigned char header[12] = {4, 0, 0, 0, static_cast<unsigned char>(descsz), 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(0, memcmp(bytes.data(), header, 12)) << "namesz 4, descsz, type 3";
  EXPECT_EQ(0, memcmp(bytes.data() + 12, "ZAQ", 4));
  for (size_t i = 16 + descsz; i < bytes.size(); i++)
    EXPECT_EQ(0, bytes[i]) << "padding";
  return std::vector<unsigned char>(bytes.begin() + 16, bytes.begin() + 16 + descsz);
}

class BuildIdNote : public ::testing::Test {
protected:
  void SetUp() override {
#if defined(VY_SANITIZE)
    __lsan_disable();  // files and the link's tables live until exit, as in a link
#endif
  }
  void TearDown() override {
#if defined(VY_SANITIZE)
    __lsan_enable();
#endif
  }
};

struct style_case {
  const char *style;
  size_t descsz;
  std::vector<unsigned char> fixed;  // the expected ID of a hex style
};

}  // namespace

// Every style gives its descriptor size under the ZAQ owner; hex styles give
// their own bytes, ':' and '-' between pairs skipped.
TEST_F(BuildIdNote, EveryStyleGivesItsSizeAndHeader) {
  const style_case cases[] = {
      {"sha1", 20, {}},
      {"md5", 16, {}},
      {"uuid", 16, {}},
      {"0x0102", 2, {0x01, 0x02}},
      {"0x01:02-03", 3, {0x01, 0x02, 0x03}},
      {"0xDEADbeef", 4, {0xde, 0xad, 0xbe, 0xef}},
  };
  int n = 0;
  for (const style_case &c : cases) {
    SCOPED_TRACE(c.style);
    written_output w = link_with_build_id(c.style, "style" + std::to_string(n++));
    ASSERT_TRUE(w.note_made);
    ASSERT_TRUE(w.closed);
    EXPECT_EQ("", w.messages);
    std::vector<unsigned char> id = build_id(w, c.descsz);
    if (!c.fixed.empty())
      EXPECT_EQ(c.fixed, id);
    // A note that ends inside its own padding is refused by readers.
    std::string notes = run("llvm-readelf -n " + w.path + " 2>&1");
    EXPECT_NE(std::string::npos, notes.find("ZAQ")) << notes;
    EXPECT_EQ(std::string::npos, notes.find("warning")) << notes;
  }
}

// The digest styles are reproducible and follow the contents; uuid is not.
TEST_F(BuildIdNote, DigestsAreReproducibleAndFollowTheContents) {
  for (const char *style : {"sha1", "md5"}) {
    SCOPED_TRACE(style);
    size_t descsz = strcmp(style, "sha1") == 0 ? 20 : 16;
    std::vector<unsigned char> first = build_id(link_with_build_id(style, std::string(style) + "-a"), descsz);
    std::vector<unsigned char> second = build_id(link_with_build_id(style, std::string(style) + "-b"), descsz);
    std::vector<unsigned char> changed = build_id(link_with_build_id(style, std::string(style) + "-c", 0x90), descsz);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, changed);
    EXPECT_NE(std::vector<unsigned char>(descsz, 0), first);
  }
  std::vector<unsigned char> u1 = build_id(link_with_build_id("uuid", "uuid-a"), 16);
  std::vector<unsigned char> u2 = build_id(link_with_build_id("uuid", "uuid-b"), 16);
  EXPECT_NE(u1, u2);
}

// Unrecognised styles warn and make no note; the style is dropped.
TEST_F(BuildIdNote, UnrecognisedStylesWarnAndMakeNoNote) {
  int n = 0;
  for (const char *style : {"0x1", "0xZZ", "0x", "0x01:2", "sha256", "SHA1"}) {
    SCOPED_TRACE(style);
    written_output w = link_with_build_id(style, "bad" + std::to_string(n++));
    EXPECT_FALSE(w.note_made);
    EXPECT_TRUE(w.closed);
    EXPECT_NE(std::string::npos, w.messages.find("warning: unrecognized --build-id style ignored.")) << w.messages;
  }
}

// Without --build-id nothing is made and the output is written as usual.
TEST_F(BuildIdNote, NoStyleNoNote) {
  written_output w = link_with_build_id(nullptr, "none");
  EXPECT_FALSE(w.note_made);
  EXPECT_TRUE(w.closed);
  EXPECT_EQ("", w.messages);
}

// A note the script discarded only warns when the output is written.
TEST_F(BuildIdNote, DiscardedNoteWarnsAndTheWriteSucceeds) {
  written_output w = link_with_build_id("sha1", "discarded", 0xc3, true);
  ASSERT_TRUE(w.note_made);
  EXPECT_TRUE(w.closed);
  EXPECT_NE(std::string::npos, w.messages.find("warning: .note.zaq.build-id section discarded, --build-id ignored."))
      << w.messages;
  std::vector<unsigned char> bytes = section_bytes(w.path, ".note.zaq.build-id");
  EXPECT_EQ(std::vector<unsigned char>(36, 0), bytes);
}

// The note made by after-open: its section record.
TEST_F(BuildIdNote, NoteSectionRecord) {
  qel_init();
  qel_file *input = assembled_input("record-in");
  ASSERT_NE(nullptr, input);
  qel_file *output = qel_openw(keep(scratch_dir() + "/record"), "elf64-x86-64");
  ASSERT_NE(nullptr, output);
  ASSERT_TRUE(qel_set_format(output, format_object));
  vy_set_default_settings();
  link_info.relocatable = true;
  link_info.output_file = output;
  link_info.input_files = input;
  link_info.hash = output->target->link_hash_table_create(output);
  link_info.build_id_style = xstrdup("sha1");
  vy_elf_x86_64_emulation.after_open();
  qel_section *note = qel_get_section_by_name(input, ".note.zaq.build-id");
  ASSERT_NE(nullptr, note);
  EXPECT_EQ(36u, note->size);
  EXPECT_EQ(2u, note->alignment_power);
  EXPECT_EQ(0x10402bu, note->flags);
  EXPECT_EQ(SHT_NOTE, elf_section_type(note));
  EXPECT_NE(nullptr, elf_tdata(output)->after_write_hook);
  EXPECT_STREQ("sha1", link_info.build_id_style);
  link_info.hash = nullptr;
  link_info.output_file = nullptr;
  link_info.input_files = nullptr;
  vy_set_default_settings();
}
