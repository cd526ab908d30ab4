// .zaq.warning sections of the inputs become link warnings before allocation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "qel/qellink.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vylang.h"

#if defined(VY_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// One call of the warning callback. The text is copied into an owned string and so outlives the
// caller's buffer; the symbol, file and section pointers are only borrowed and serve for identity
// checks.
struct reported_warning {
  std::string text;
  const char *symbol;
  qel_file *file;
  qel_section *section;
  qel_vma address;
};

// The callback has no parameter for user data, so the calls are collected at file scope. A test
// must clear the list before its run, or older entries would spoil its count.
std::vector<reported_warning> reported;

// The symbol may be null because it is kept as a pointer, but the text must not be, since a
// std::string is built from it.
bool record_warning(qel_link_info *, const char *text, const char *symbol, qel_file *file, qel_section *section,
                    qel_vma address) {
  reported.push_back({text, symbol, file, section, address});
  return true;
}

// Assembles x86-64 source into an object and opens it.
qel_file *assemble(const std::string &name, const std::string &source) {
  // The directory is made on the first call and shared by later ones, so two inputs need different
  // names or the second overwrites the first.
  static std::string dir;
  if (dir.empty()) {
    // mkdtemp replaces the X characters in place, which needs a writable array and not a string
    // literal.
    char templ[] = "/tmp/vy-emul-warn-XXXXXX";
    dir = mkdtemp(templ);
  }
  std::string src = dir + "/" + name + ".s";
  FILE *f = fopen(src.c_str(), "w");
  fputs(source.c_str(), f);
  fclose(f);
  // The library keeps the caller's name for the run.
  static std::deque<std::string> names;
  // push_back on a deque leaves existing elements where they are, so the c_str() of earlier names
  // stays valid. A vector could move them when it grows.
  names.push_back(dir + "/" + name + ".o");
  std::string cmd = "llvm-mc -filetype=obj -triple=x86_64-pc-linux " + src + " -o " + names.back();
  if (system(cmd.c_str()) != 0)
    return nullptr;
  qel_init();
  qel_file *file = qel_openr(names.back().c_str(), nullptr);
  if (file == nullptr || !qel_check_format(file, format_object))
    return nullptr;
  return file;
}

// .ascii adds no terminating zero, so the section holds exactly the 15 characters of the message.
const char warning_source[] = ".section .zaq.warning,\"\",@progbits\n"
                              ".ascii \"f is deprecated\"\n"
                              ".text\n"
                              ".globl f\n"
                              "f: ret\n";

}  // namespace

// Each input's warning is printed once, whatever references it, and the
// section takes no space; just-symbols inputs say nothing.
TEST(WarningSections, BecomeLinkWarningsAndTakeNoSpace) {
#if defined(VY_SANITIZE)
  __lsan::ScopedDisabler files_live_until_exit;
#endif
  qel_file *warned = assemble("warned", warning_source);
  qel_file *symbols_only = assemble("symbols", warning_source);
  ASSERT_NE(nullptr, warned);
  ASSERT_NE(nullptr, symbols_only);

  vy_set_default_settings();
  link_info.relocatable = true;  // nothing to strip from the output
  link_callbacks_table callbacks{};
  callbacks.warning = record_warning;
  link_info.callbacks = &callbacks;
  reported.clear();

  input_statement first{}, second{};
  first.filename = "warned.o";
  first.the_qel = warned;
  // The chain is first, then second, whose null next_loaded ends it.
  first.next_loaded = reinterpret_cast<lang_statement_union *>(&second);
  second.filename = "symbols.o";
  second.the_qel = symbols_only;
  second.flags.just_syms = 1;
  lang_statement_list saved = file_chain;
  file_chain.head = reinterpret_cast<lang_statement_union *>(&first);

  qel_section *s = qel_get_section_by_name(warned, ".zaq.warning");
  ASSERT_NE(nullptr, s);
  qel_section output{};
  // The output starts at an arbitrary 100 bytes so that the loss of the 15-byte section shows as
  // 85.
  output.size = 100;
  s->output_section = &output;

  vy_elf_x86_64_emulation.before_allocation();
  // The chain is global while both statements live on this stack frame, so it must not keep
  // pointing at them.
  file_chain = saved;

  // Both objects carry the same warning section, so a count of one shows that the just_syms input
  // was passed over.
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ("f is deprecated", reported[0].text);
  EXPECT_EQ(nullptr, reported[0].symbol);
  EXPECT_EQ(warned, reported[0].file);
  EXPECT_EQ(nullptr, reported[0].section);
  EXPECT_EQ(0u, reported[0].address);
  EXPECT_EQ(0u, s->size);
  EXPECT_EQ(100u - 15u, output.size);
  EXPECT_EQ(sec_exclude | sec_keep, s->flags & (sec_exclude | sec_keep));
  vy_set_default_settings();
}
