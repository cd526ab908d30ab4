// The after-open hook makes .eh_frame_hdr for --eh-frame-hdr in an ELF
// input and hands it to the ELF linker's frame-header state. Faults caught:
// a header made in a relocatable link or with --traditional-format, one
// missing when no input has frames (it is dropped later, silently), wrong
// flags or alignment, a warning where nothing failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "qel/elf/elf-qel.h"
#include "qel/elflink/elflink.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"

#if defined(VY_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vy-emul-ehdr-XXXXXX";
    dir = mkdtemp(templ);
  }
  return dir;
}

const char *keep(const std::string &s) {
  static std::deque<std::string> names;
  names.push_back(s);
  return names.back().c_str();
}

qel_file *assembled_input(const std::string &name, const char *source) {
  std::string src = scratch_dir() + "/" + name + ".s";
  FILE *f = fopen(src.c_str(), "w");
  fputs(source, f);
  fclose(f);
  const char *obj = keep(scratch_dir() + "/" + name + ".o");
  std::string cmd = "llvm-mc -filetype=obj -triple=x86_64-pc-linux " + src + " -o " + obj;
  if (system(cmd.c_str()) != 0)
    return nullptr;
  qel_file *file = qel_openr(obj, nullptr);
  if (file == nullptr || !qel_check_format(file, format_object))
    return nullptr;
  return file;
}

const char with_frames[] = ".text\n.globl f\n.type f,@function\nf:\n.cfi_startproc\nret\n.cfi_endproc\n";
const char without_frames[] = ".data\n.globl d\nd: .long 1\n";

struct case_row {
  const char *name;
  bool relocatable;
  bool traditional_format;
  const char *first_source;
  const char *second_source;
  bool made;
  int made_in;  // index of the input holding the section
};

}  // namespace

TEST(EhFrameHdr, MadeInTheRightInputOnlyWhenAsked) {
#if defined(VY_SANITIZE)
  __lsan::ScopedDisabler files_live_until_exit;
#endif
  const case_row rows[] = {
      // The walk stops at the first input once frames and an ELF input are known.
      {"frames-first", false, false, with_frames, without_frames, true, 0},
      {"frames-second", false, false, without_frames, with_frames, true, 1},
      // Without frames it still goes into the last ELF input, without a word.
      {"no-frames", false, false, without_frames, without_frames, true, 1},
      {"relocatable", true, false, with_frames, with_frames, false, 0},
      {"traditional", false, true, with_frames, with_frames, false, 0},
  };
  for (const case_row &r : rows) {
    SCOPED_TRACE(r.name);
    qel_init();
    qel_file *inputs[2] = {assembled_input(std::string(r.name) + "-1", r.first_source),
                           assembled_input(std::string(r.name) + "-2", r.second_source)};
    ASSERT_NE(nullptr, inputs[0]);
    ASSERT_NE(nullptr, inputs[1]);
    qel_file *output = qel_openw(keep(scratch_dir() + "/" + r.name), "elf64-x86-64");
    ASSERT_NE(nullptr, output);
    ASSERT_TRUE(qel_set_format(output, format_object));

    vy_set_default_settings();
    // A shared object: executables also search needed libraries here.
    link_info.shared = true;
    link_info.executable = false;
    link_info.relocatable = r.relocatable;
    link_info.traditional_format = r.traditional_format;
    link_info.eh_frame_hdr = true;
    link_info.output_file = output;
    link_info.input_files = inputs[0];
    inputs[0]->link_next = inputs[1];
    inputs[1]->link_next = nullptr;
    link_info.hash = output->target->link_hash_table_create(output);
    ASSERT_TRUE(is_elf_hash_table(link_info.hash));

    testing::internal::CaptureStderr();
    vy_elf_x86_64_emulation.after_open();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    qel_section *hdr = elf_hash_table(&link_info)->eh_info.hdr_section;
    if (!r.made) {
      EXPECT_EQ(nullptr, hdr);
      EXPECT_EQ(nullptr, qel_get_section_by_name(inputs[0], ".eh_frame_hdr"));
      EXPECT_EQ(nullptr, qel_get_section_by_name(inputs[1], ".eh_frame_hdr"));
    } else {
      ASSERT_NE(nullptr, hdr);
      EXPECT_STREQ(".eh_frame_hdr", hdr->name);
      EXPECT_EQ(inputs[r.made_in], hdr->owner);
      EXPECT_EQ(2u, hdr->alignment_power);
      flagword expected = get_elf_backend_data(inputs[r.made_in])->dynamic_section_flags | sec_readonly;
      EXPECT_EQ(expected, hdr->flags);
    }
    link_info.hash = nullptr;
    link_info.output_file = nullptr;
    link_info.input_files = nullptr;
    vy_set_default_settings();
  }
}
