// Error codes and messages, the default error handler's %A and %B, the
// assertion handler.
#include <cstring>

#include "qel-test.h"

using namespace qeltest;

namespace {

// The program name outlasts a single test, so TearDown sets it back to null; "vy" is the prefix
// that the expected texts start with.
struct handler_fixture : ::testing::Test {
  void SetUp() override { qel_set_error_program_name("vy"); }
  void TearDown() override { qel_set_error_program_name(nullptr); }
};

// GoogleTest allows one stderr capture at a time, so calls to this must not be nested. A failed
// EXPECT inside f reports on stdout and stays out of the returned text.
std::string captured(const std::function<void()> &f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Errors, MessagesByCode) {
  EXPECT_STREQ(qel_errmsg(error_none), "No error");
  EXPECT_STREQ(qel_errmsg(error_file_truncated), "File truncated");
  EXPECT_STREQ(qel_errmsg(error_no_armap), "Archive has no index; run ranlib to add one");
  EXPECT_STREQ(qel_errmsg(error_nonrepresentable_section), "Nonrepresentable section on output");
  EXPECT_STREQ(qel_errmsg(static_cast<qel_error_code>(25)), "#<Invalid error code>");
  // The text for this code comes from errno, so errno is set directly before the call.
  errno = ENOENT;
  EXPECT_STREQ(qel_errmsg(error_system_call), strerror(ENOENT));
}

TEST(Errors, ErrorOnInputNamesTheMemberAndTheNestedError) {
  qel_file *member = _qel_new_qel();
  member->filename = "x.o";
  qel_set_error(error_on_input, member, error_file_truncated);
  EXPECT_EQ(qel_get_error(), error_on_input);
  EXPECT_STREQ(qel_errmsg(qel_get_error()), "Error reading x.o: File truncated");
  _qel_delete_qel(member);
}

TEST_F(handler_fixture, AnArchiveMemberPrintsAsArchiveAndMember) {
  qel_file *archive = _qel_new_qel();
  archive->filename = "lib.a";
  qel_file *member = _qel_new_qel_contained_in(archive);
  member->filename = "x.o";
  member->target = &qel_elf32_i386_vec;
  qel_section *sec = qel_make_section(member, ".debug_info");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(captured([&] { _qel_error_handler("%B: unable to get decompressed section %A", member, sec); }),
            "vy: lib.a(x.o): unable to get decompressed section .debug_info\n");
  EXPECT_EQ(captured([&] { _qel_error_handler("%B: %d %s", member, 42, "text"); }), "vy: lib.a(x.o): 42 text\n");
  _qel_delete_qel(member);
  _qel_delete_qel(archive);
}

// A '%' in a file or section name is text, never a directive, and the
// arguments after it still line up.
TEST_F(handler_fixture, PercentSignsInNamesArePrintedLiterally) {
  qel_file *f = _qel_new_qel();
  f->filename = "a%s%nb.o";
  f->target = &qel_elf32_i386_vec;
  qel_section *sec = qel_make_section(f, ".text%d");
  // If the names were pasted into the format unescaped, their %s would consume "after" and their
  // %n would write through an argument.
  EXPECT_EQ(captured([&] { _qel_error_handler("%B: %A: %s %%", f, sec, "after"); }),
            "vy: a%s%nb.o: .text%d: after %\n");
  _qel_delete_qel(f);
}

// When the names have used up the message buffer, a further name prints as
// two asterisks and the following arguments still line up.
TEST_F(handler_fixture, NamesBeyondTheBufferBecomeTwoAsterisks) {
  qel_file *f = _qel_new_qel();
  std::string percents(1200, '%');
  f->filename = percents.c_str();
  qel_file *g = _qel_new_qel();
  g->filename = "second";
  // The expected text is compared literally, so its %% is two percent signs: of the 1200 in the
  // name only two are printed, and %s still picks up "end".
  EXPECT_EQ(captured([&] { _qel_error_handler("%B %B %s", f, g, "end"); }), "vy: %% ** end\n");
  std::string longname(1200, 'n');
  f->filename = longname.c_str();
  std::string out = captured([&] { _qel_error_handler("%B %s", f, "end"); });
  // A long name is cut at its end: 994 of the 1200 n's are printed, and the rest of the format
  // follows.
  EXPECT_EQ(out, "vy: " + std::string(1000 - 6, 'n') + " end\n");
  _qel_delete_qel(f);
  _qel_delete_qel(g);
}

TEST_F(handler_fixture, AssertionsReportAndContinue) {
  std::string out = captured([] { qel_assert("qel/section", 123); });
  EXPECT_EQ(out, "vy: QEL (Zaq Corvale) 2.23.1.20121113 assertion fail qel/section:123\n");
}

TEST(Errors, InternalErrorsEndTheProgramWithStatusOne) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
  // pattern may match any part of the child's stderr.
  EXPECT_EXIT(_qel_abort("qel/hash", 7, "qel_hash_rename"), ::testing::ExitedWithCode(1),
              "internal error, aborting at qel/hash line 7 in qel_hash_rename");
}

TEST(Dispatch, VmaPrintingFollowsTheAddressSize) {
  qel_file *f = _qel_new_qel();
  f->target = &srec_vec;
  char buf[32];
  qel_sprintf_vma(f, buf, 0x1234);
  EXPECT_STREQ(buf, "00001234");
  // With only a target set the address took 8 digits; an x86-64 architecture on the same file
  // widens it to 16.
  f->arch_info = qel_lookup_arch(arch_i386, qel_mach_x86_64);
  qel_sprintf_vma(f, buf, 0x1234);
  EXPECT_STREQ(buf, "0000000000001234");
  const char *end;
  EXPECT_EQ(qel_scan_vma("0x1fz", &end, 0), 0x1fu);
  EXPECT_STREQ(end, "z");
  _qel_delete_qel(f);
}

// A vector whose operations are still to come, as a format module's
// placeholder holds them.
qel_target placeholder_vector() {
  qel_target t = qel_elf32_little_generic_vec;
  t.name = "placeholder";
  // The template argument is the text that later appears in the message, so it has to match the
  // name of the member it fills.
  t.get_symtab_upper_bound = qel_not_yet<"get_symtab_upper_bound">;
  t.link_hash_table_create = qel_not_yet<"link_hash_table_create">;
  t.final_link = qel_not_yet<"final_link">;
  return t;
}

TEST(Dispatch, PlaceholderOperationsFailLoudly) {
  // Static, so the vector that f->target points to outlives the file.
  static const qel_target placeholder = placeholder_vector();
  qel_file *f = _qel_new_qel();
  f->target = &placeholder;
  f->format = format_object;
  // The failure value follows the operation's return type: -1 for a size, null for a table, false
  // for the link.
  std::string out = captured([&] { EXPECT_EQ(qel_get_symtab_upper_bound(f), -1); });
  EXPECT_NE(out.find("placeholder: operation get_symtab_upper_bound is not yet supported"), std::string::npos);
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
  captured([&] { EXPECT_EQ(f->target->link_hash_table_create(f), nullptr); });
  captured([&] { EXPECT_FALSE(f->target->final_link(f, nullptr)); });
  _qel_delete_qel(f);
}

// A file that was never read as ELF refuses ELF queries for good, and the
// message does not promise a later module.
TEST(Dispatch, RefusedOperationsSayNotSupported) {
  qel_file *f = _qel_new_qel();
  f->target = &qel_elf32_little_generic_vec;
  f->format = format_unknown;
  std::string out = captured([&] { EXPECT_EQ(qel_get_symtab_upper_bound(f), -1); });
  EXPECT_NE(out.find("operation get_symtab_upper_bound is not supported"), std::string::npos) << out;
  EXPECT_EQ(out.find("not yet"), std::string::npos) << out;
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
  _qel_delete_qel(f);
}

TEST(Demangle, LeadingCharacterPrefixAndVersionSuffix) {
  qel_file *f = _qel_new_qel();
  f->target = &i386linux_vec;  // leading character '_'
  // Dropping the target's '_' leaves _Z3fooi, which demangles. The result belongs to the caller,
  // who releases it with free.
  char *d = qel_demangle(f, "__Z3fooi", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "foo(int)");
  free(d);
  d = qel_demangle(f, "_plain", 3);  // does not demangle: the name without its '_'
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "plain");
  free(d);
  f->target = &qel_elf64_x86_64_vec;
  // For this target the '_' is part of the mangled name and must stay. The text from the first '@'
  // is set aside and put back after demangling.
  d = qel_demangle(f, "_Z3fooi@@VERS_1", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "foo(int)@@VERS_1");
  free(d);
  d = qel_demangle(f, ".$_Z3barv", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, ".$bar()");
  free(d);
  // Nothing was stripped and nothing demangled, so the result is null, not a copy; callers must
  // then use the name they passed in. "_plain" above gave a new string because its '_' was
  // removed.
  EXPECT_EQ(qel_demangle(f, "plain", 3), nullptr);
  _qel_delete_qel(f);
}
