// Option scanner: permutation, "--", abbreviations, ambiguity and the exact
// message texts. A fault here reorders file names, takes the wrong long
// option or prints a different diagnostic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/getopt.h"

namespace {

// One scan of a whole vector: every result as text ("o=out" for an option
// with its argument, "1=a.o" for a non-option, "-1@3" for the end with
// optind), the vector afterwards and the messages printed.
struct scan_result {
  // An error entry also has '/' and optopt behind it: "?/122" is a refused 'z', whose character
  // code is 122.
  std::string results;
  // The arguments joined by spaces, in the order the scan left them.
  std::string vector;
  std::string messages;
};

// Selects which of the three scanner functions scan calls.
enum class mode { short_only, long_, long_only };

// "alpha" and "alps" share "alp", so that abbreviation is ambiguous while "--alph" fits one row.
// The row of zeros ends the table.
const long_option test_longs[] = {
    {"alpha", no_argument, nullptr, 'A'},
    {"alps", no_argument, nullptr, 'P'},
    {"output", required_argument, nullptr, 'o'},
    {"level", optional_argument, nullptr, 'L'},
    {nullptr, 0, nullptr, 0},
};

// Runs one scan from a fresh state to its end. args is taken by value because the scanner needs
// writable strings; it reorders the pointers in argv, not the strings in args.
scan_result scan(std::vector<std::string> args, const char *shortopts, mode m, const long_option *longs = test_longs) {
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = int(args.size());
  // The scanner keeps its position in globals and hidden state between calls. Zero makes it start
  // over, and without this a case would go on from where the one before it stopped.
  optind = 0;
  opterr = 1;
  scan_result r;
  testing::internal::CaptureStderr();
  // Bounds a scanner that never reports the end; the results then lack their "-1@" entry and the
  // case fails instead of hanging.
  for (int guard = 0; guard < 100; guard++) {
    int c;
    // Cleared before each call, so that a value left by an earlier error cannot appear in this
    // one's entry.
    optopt = 0;
    switch (m) {
    case mode::short_only: c = getopt(argc, argv.data(), shortopts); break;
    case mode::long_: c = getopt_long(argc, argv.data(), shortopts, longs, nullptr); break;
    default: c = getopt_long_only(argc, argv.data(), shortopts, longs, nullptr); break;
    }
    if (!r.results.empty())
      r.results += ' ';
    // c has to be an int: the option byte 0xff must arrive as 255 and not as -1, or the scan would
    // seem to end there.
    if (c == -1) {
      r.results += "-1@" + std::to_string(optind);
      break;
    }
    // A result of 1 marks a non-option and is written as the digit, since byte 1 cannot be
    // printed. Other results are written as their own character.
    r.results += c == 1 ? std::string("1") : std::string(1, char(c));
    // Null for an option that took no argument, such as "--level" followed by a separate word.
    if (optarg)
      r.results += std::string("=") + optarg;
    if (c == '?' || c == ':')
      r.results += "/" + std::to_string(optopt);
  }
  r.messages = testing::internal::GetCapturedStderr();
  // Reads argv, not args, because the new order shows just in the pointers.
  for (int i = 0; i < argc; i++)
    r.vector += (i ? " " : "") + std::string(argv[i]);
  return r;
}

// One row of the table: the input of a scan and the three texts it must produce.
struct getopt_case {
  const char *name;
  std::vector<std::string> args;
  const char *shortopts;
  mode m;
  // In the form that scan writes, ending with the final optind.
  const char *results;
  const char *vector;  // null: unchanged
  const char *messages;
};

// The first character of shortopts sets the order: '+' stops at the first non-option, '-' returns
// non-options in place as 1, and neither moves them behind the options. A leading ':' turns the
// result for a missing argument from '?' into ':'. In the first row "-o out" moves before "a.o",
// so the end is reported with optind 3, the index of "a.o". For a refused argument of a long
// option optopt is the row's value, 65 for 'A'; an unknown or ambiguous name leaves 0.
const getopt_case cases[] = {
    {"PermuteMovesNonOptionsBehind",
     {"prog", "a.o", "-o", "out", "b.o"},
     "o:",
     mode::short_only,
     "o=out -1@3",
     "prog -o out a.o b.o",
     ""},
    {"ReturnInOrderGivesNonOptionsAsOne",
     {"prog", "a.o", "-o", "out", "b.o"},
     "-o:",
     mode::short_only,
     "1=a.o o=out 1=b.o -1@5",
     nullptr,
     ""},
    {"RequireOrderStopsAtFirstNonOption", {"prog", "-a", "x.o", "-b"}, "+ab", mode::short_only, "a -1@2", nullptr, ""},
    {"DoubleDashEndsOptions", {"prog", "-a", "--", "-x", "f"}, "ax", mode::short_only, "a -1@3", nullptr, ""},
    {"DoubleDashAfterNonOptionsIsMovedWithOptions",
     {"prog", "f", "-a", "--", "-x"},
     "ax",
     mode::short_only,
     "a -1@3",
     "prog -a -- f -x",
     ""},
    {"ClusterWithJoinedArgument",
     {"prog", "-abofile", "-o", "x"},
     "abo:",
     mode::short_only,
     "a b o=file o=x -1@4",
     nullptr,
     ""},
    {"OptionalArgumentOnlyJoined",
     {"prog", "-lfoo", "-l", "bar"},
     "l::",
     mode::short_only,
     "l=foo l -1@3",
     "prog -lfoo -l bar",
     ""},
    {"HighByteOptionIsNoEnd",
     {"prog", "-\xff", "-a"},
     "\xff"
     "a",
     mode::short_only,
     "\xff a -1@3",
     nullptr,
     ""},
    {"InvalidShortOption", {"prog", "-z"}, "a", mode::short_only, "?/122 -1@2", nullptr, "prog: invalid option -- z\n"},
    {"ColonIsNoOption", {"prog", "-:"}, "a:", mode::short_only, "?/58 -1@2", nullptr, "prog: invalid option -- :\n"},
    {"MissingShortArgument",
     {"prog", "-o"},
     "o:",
     mode::short_only,
     "?/111 -1@2",
     nullptr,
     "prog: option requires an argument -- o\n"},
    {"MissingShortArgumentWithLeadingColon",
     {"prog", "-o"},
     ":o:",
     mode::short_only,
     ":/111 -1@2",
     nullptr,
     "prog: option requires an argument -- o\n"},
    {"AbbreviationOfTwoIsAmbiguous",
     {"prog", "--alp"},
     "",
     mode::long_,
     "?/0 -1@2",
     nullptr,
     "prog: option `--alp' is ambiguous\n"},
    {"UniqueAbbreviation",
     {"prog", "--alph", "--alps", "--out=f", "--outp", "g"},
     "",
     mode::long_,
     "A P o=f o=g -1@6",
     nullptr,
     ""},
    {"LongMissingArgument",
     {"prog", "--output"},
     "",
     mode::long_,
     "?/111 -1@2",
     nullptr,
     "prog: option `--output' requires an argument\n"},
    {"LongMissingArgumentWithLeadingColon",
     {"prog", "--out"},
     ":",
     mode::long_,
     ":/111 -1@2",
     nullptr,
     "prog: option `--out' requires an argument\n"},
    {"LongArgumentNotAllowed",
     {"prog", "--alpha=1"},
     "",
     mode::long_,
     "?/65 -1@2",
     nullptr,
     "prog: option `--alpha' doesn't allow an argument\n"},
    {"LongOptionalArgument",
     {"prog", "--level", "x", "--level=3"},
     "",
     mode::long_,
     "L L=3 -1@3",
     "prog --level --level=3 x",
     ""},
    {"UnrecognizedLong",
     {"prog", "--bogus"},
     "",
     mode::long_,
     "?/0 -1@2",
     nullptr,
     "prog: unrecognized option `--bogus'\n"},
    {"EmptyLongNameMatchesNothing",
     {"prog", "--=x"},
     "",
     mode::long_,
     "?/0 -1@2",
     nullptr,
     "prog: unrecognized option `--=x'\n"},
    {"LongOnlyTakesSingleDashLong",
     {"prog", "-alpha", "-a", "-out", "f"},
     "a",
     mode::long_only,
     "A a o=f -1@5",
     nullptr,
     ""},
    {"LongOnlyArgumentNotAllowedMessage",
     {"prog", "-alpha=2"},
     "",
     mode::long_only,
     "?/65 -1@2",
     nullptr,
     "prog: option `-alpha' doesn't allow an argument\n"},
    {"LongOnlyUnrecognized",
     {"prog", "-zzz"},
     "a",
     mode::long_only,
     "?/0 -1@2",
     nullptr,
     "prog: unrecognized option `-zzz'\n"},
    {"LongOnlyAmbiguousSingleDash",
     {"prog", "-al"},
     "",
     mode::long_only,
     "?/0 -1@2",
     nullptr,
     "prog: option `-al' is ambiguous\n"},
    {"WSemicolonNamesLongOption",
     {"prog", "-W", "alpha", "-Woutput=f", "-W", "nothing"},
     "W;",
     mode::long_,
     "A o=f W=nothing -1@6",
     nullptr,
     ""},
    {"WSemicolonAmbiguous",
     {"prog", "-W", "alp"},
     "W;",
     mode::long_,
     "?/0 -1@3",
     nullptr,
     "prog: option `-W alp' is ambiguous\n"},
    {"WSemicolonArgumentNotAllowed",
     {"prog", "-Walpha=1"},
     "W;",
     mode::long_,
     "?/0 -1@2",
     nullptr,
     "prog: option `-W alpha' doesn't allow an argument\n"},
    {"WSemicolonMissingArgument",
     {"prog", "-Woutput"},
     "W;",
     mode::long_,
     "?/0 -1@2",
     nullptr,
     "prog: option `-Woutput' requires an argument\n"},
    {"WSemicolonMissingName",
     {"prog", "-W"},
     "W;",
     mode::long_,
     "?/87 -1@2",
     nullptr,
     "prog: option requires an argument -- W\n"},
};

// The test library finds this by argument type and uses it to show a failed case by name instead
// of as raw bytes. It must stay in the namespace of getopt_case to be found.
void PrintTo(const getopt_case &c, std::ostream *os) {
  *os << c.name;
}

class GetoptTable : public testing::TestWithParam<getopt_case> {};

TEST_P(GetoptTable, Scan) {
  const getopt_case &c = GetParam();
  // If the environment had this variable, scanning would stop at the first non-option and the
  // message for a bad letter would change, failing rows of the table.
  unsetenv("POSIXLY_CORRECT");
  scan_result r = scan(c.args, c.shortopts, c.m);
  EXPECT_EQ(r.results, c.results);
  // Joined in the same way as scan joins its vector, so that the two texts can be compared.
  std::string original;
  for (size_t i = 0; i < c.args.size(); i++)
    original += (i ? " " : "") + c.args[i];
  // A row without an expected vector asserts that the scanner moved nothing.
  EXPECT_EQ(r.vector, c.vector ? c.vector : original.c_str());
  EXPECT_EQ(r.messages, c.messages);
}

// The row names become parts of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, GetoptTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<getopt_case> &info) { return std::string(info.param.name); });

// POSIXLY_CORRECT stops at the first non-option and changes the message.
TEST(Getopt, PosixlyCorrectOrderAndMessage) {
  // Set before the scan, because the scanner reads the variable when it starts over.
  setenv("POSIXLY_CORRECT", "1", 1);
  scan_result r = scan({"prog", "-z", "a.o", "-a"}, "a", mode::short_only);
  // Removed at once, as the environment is shared with every later test in the process.
  unsetenv("POSIXLY_CORRECT");
  // The end comes at index 2, at "a.o"; the "-a" behind it is never returned.
  EXPECT_EQ(r.results, "?/122 -1@2");
  EXPECT_EQ(r.messages, "prog: illegal option -- z\n");
}

// Without opterr nothing is printed, yet the results are the same.
TEST(Getopt, OpterrZeroIsSilent) {
  std::string a0 = "prog", a1 = "--bogus";
  char *argv[] = {a0.data(), a1.data(), nullptr};
  optind = 0;
  opterr = 0;
  testing::internal::CaptureStderr();
  int c = getopt_long(2, argv, "", test_longs, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c, '?');
  // opterr is global, so the default is put back for later tests.
  opterr = 1;
}

// A flag pointer takes the value and the scanner returns 0; the index
// names the row.
TEST(Getopt, FlagAndIndex) {
  // -1 is no valid row, so a scanner that fails to store the index is noticed.
  int flag = 0, index = -1;
  // The first row has a null flag and would return its value 1. The second has a pointer, so 42
  // goes to flag and the call returns 0.
  const long_option longs[] = {
      {"one", no_argument, nullptr, 1}, {"set", no_argument, &flag, 42}, {nullptr, 0, nullptr, 0}};
  std::string a0 = "prog", a1 = "--set";
  char *argv[] = {a0.data(), a1.data(), nullptr};
  optind = 0;
  EXPECT_EQ(getopt_long(2, argv, "", longs, &index), 0);
  EXPECT_EQ(flag, 42);
  EXPECT_EQ(index, 1);
}

// The driver's retry: an element refused by one scan is scanned again with
// another table after setting optind back to it.
TEST(Getopt, RetryOfOneElementWithAnotherTable) {
  const long_option first[] = {{"alpha", no_argument, nullptr, 'A'}, {nullptr, 0, nullptr, 0}};
  const long_option second[] = {{"beta", no_argument, nullptr, 'B'}, {nullptr, 0, nullptr, 0}};
  std::string a0 = "prog", a1 = "--beta", a2 = "x.o";
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  optind = 0;
  opterr = 0;
  // Still 0 here, as the scanner has not started; 0 is a request to start over and names no
  // element.
  int before = optind;
  // The '-' keeps non-options in place. Without reordering, the saved optind still names the same
  // element at the retry.
  int c = getopt_long_only(3, argv, "-", first, nullptr);
  EXPECT_EQ(c, '?');
  // Element 0 is the program name, so a first scan that began at 0 is retried from 1, the index of
  // "--beta". Setting 0 would reset the scanner instead of stepping back.
  optind = before ? before : 1;
  c = getopt_long(3, argv, "-", second, nullptr);
  EXPECT_EQ(c, 'B');
  // After the retry the first table takes over again and goes on with the next element, a
  // non-option returned as 1 with its text in optarg.
  c = getopt_long_only(3, argv, "-", first, nullptr);
  EXPECT_EQ(c, 1);
  EXPECT_STREQ(optarg, "x.o");
  opterr = 1;
}

}  // namespace
