// Target table, lookup by name and triplet, ZAQTARGET and format recognition
// (with injected vectors whose probes follow a script).
#include <cstring>

#include "qel-test.h"

using namespace qeltest;

namespace {

// One lookup and its expected result. The vector is compared by its name string, so several
// triplets can share one answer.
struct triplet_case {
  const char *name;
  const char *vector;  // null: not found
};

// Names and triplets, including rows whose vector is taken from the next row.
const triplet_case triplet_cases[] = {
    {"elf32-i386", "elf32-i386"},
    {"elf64-x86-64", "elf64-x86-64"},
    {"ihex", "ihex"},
    {"x86_64-pc-netbsd", "elf64-x86-64"},
    {"i586-dunor-linux-uclibc", "elf32-i386"},
    {"i386-pc-sysv4", "elf32-i386"},
    {"i686-pc-elf", "elf32-i386"},
    {"i486-pc-netbsdelf5", "elf32-i386"},
    {"i686-pc-beoself", "elf32-i386"},
    {"i686-pc-linux-aout", "a.out-i386-linux"},
    {"i686-pc-linux-gnu", "elf32-i386"},
    {"i686-pc-interix3", "pei-i386"},
    {"x86_64-unknown-linux-gnu", "elf64-x86-64"},
    {"i886-pc-linux-gnu", nullptr},
    {"vax-dec-ultrix", nullptr},
    {"ELF32-I386", nullptr},
};

}  // namespace

TEST(Targets, TableHoldsTheSeventeenVectorsInOrder) {
  const char *expected[] = {"elf32-i386", "a.out-i386-linux", "pei-i386",  "elf64-x86-64", "elf32-x86-64", "elf64-l1om",
                            "elf64-k1om", "elf64-little",     "elf64-big", "elf32-little", "elf32-big",    "srec",
                            "symbolsrec", "verilog",          "tekhex",    "binary",       "ihex"};
  // Seventeen vectors and the null that ends the table. This is an ASSERT because the loop below
  // indexes the table up to 16 and would otherwise read past a shorter one.
  ASSERT_EQ(_qel_target_vector_entries, 18u);
  for (size_t i = 0; i < 17; i++)
    EXPECT_STREQ(_qel_target_vector[i]->name, expected[i]);
  EXPECT_EQ(_qel_target_vector[17], nullptr);
  // The generic vectors of one word size point at each other across byte order: 64-bit little
  // names big here, and 32-bit big names little.
  EXPECT_EQ(qel_elf64_little_generic_vec.alternative_target, &qel_elf64_big_generic_vec);
  EXPECT_EQ(qel_elf32_big_generic_vec.alternative_target, &qel_elf32_little_generic_vec);
  // A lower number is a better match, as the recognition tests below show. At 255, binary loses to
  // the other two vectors checked here.
  EXPECT_EQ(i386linux_vec.match_priority, 0);
  EXPECT_EQ(qel_elf64_k1om_vec.match_priority, 1);
  EXPECT_EQ(binary_vec.match_priority, 255);
  EXPECT_EQ(i386pei_vec.section_flags, 0xe013fu);
}

TEST(Targets, LookupByNameAndTripletFollowsTheAliasTable) {
  for (const triplet_case &c : triplet_cases) {
    // Cleared for each row, so that the error left by an earlier failing row cannot satisfy the
    // check of a later one.
    qel_set_error(error_none);
    const qel_target *t = find_target(c.name);
    // Failing rows must return null and also set the error. ELF32-I386 is among them because names
    // are matched with case, although elf32-i386 is a valid name.
    if (c.vector == nullptr) {
      EXPECT_EQ(t, nullptr) << c.name;
      EXPECT_EQ(qel_get_error(), error_invalid_target) << c.name;
      EXPECT_STREQ(qel_errmsg(qel_get_error()), "Invalid qel target");
    } else {
      // Stops the test on null, since the next line reads through the pointer.
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_STREQ(t->name, c.vector) << c.name;
    }
  }
}

// A null name makes the lookup consult the environment. The steps run unset, a triplet, then
// "default", so target_defaulted goes 1, 0, 1 and each expectation needs a real change by the call
// before it.
TEST(Targets, ZaqtargetSelectsTheTargetAndDefaultMarksTheFile) {
  qel_file *file = _qel_new_qel();
  ASSERT_NE(file, nullptr);
  // The process may have been started with the variable set, which would change the first result.
  unsetenv("ZAQTARGET");
  EXPECT_EQ(qel_find_target(nullptr, file), qel_default_vector[0]);
  EXPECT_EQ(file->target_defaulted, 1u);
  setenv("ZAQTARGET", "x86_64-pc-linux-gnu", 1);
  EXPECT_EQ(qel_find_target(nullptr, file), &qel_elf64_x86_64_vec);
  EXPECT_EQ(file->target, &qel_elf64_x86_64_vec);
  EXPECT_EQ(file->target_defaulted, 0u);
  setenv("ZAQTARGET", "default", 1);
  EXPECT_EQ(qel_find_target(nullptr, file), qel_default_vector[0]);
  EXPECT_EQ(file->target_defaulted, 1u);
  // Removed again so that later lookups in this process do not see it.
  unsetenv("ZAQTARGET");
  // An unknown name leaves the target alone but clears the defaulted bit.
  EXPECT_EQ(qel_find_target("no-such-target", file), nullptr);
  // The target is still the one chosen by the "default" step, while the bit that step had set to 1
  // is now 0.
  EXPECT_EQ(file->target, qel_default_vector[0]);
  EXPECT_EQ(file->target_defaulted, 0u);
  _qel_delete_qel(file);
}

TEST(Targets, SetDefaultTargetTakesTripletsAndListNamesEachVectorOnce) {
  // qel_default_vector is global state that other tests compare against, so its first slot is
  // saved before the calls below replace it.
  const qel_target *saved = qel_default_vector[0];
  EXPECT_TRUE(qel_set_default_target("x86_64-pc-linux-gnu"));
  EXPECT_EQ(qel_default_vector[0], &qel_elf64_x86_64_vec);
  // A name that is not found returns false and keeps the vector set by the successful call before
  // it.
  EXPECT_FALSE(qel_set_default_target("nonsense"));
  EXPECT_EQ(qel_default_vector[0], &qel_elf64_x86_64_vec);
  // The checks above are all EXPECTs, so this restore is reached even when one of them fails.
  qel_default_vector[0] = saved;

  // The caller owns the returned array and releases it with one free; the name strings are not
  // freed.
  const char **names = qel_target_list();
  ASSERT_NE(names, nullptr);
  size_t n = 0;
  while (names[n])
    n++;
  // Counting stops at the null, so the result is 17 where the table's entry count, which includes
  // its null, is 18.
  EXPECT_EQ(n, 17u);
  EXPECT_STREQ(names[16], "ihex");
  free(names);
}

TEST(Targets, TargetInfoFindsTheDefaultArchitecture) {
  // Starts as true so that the first call, on a little-endian target, has to write false to pass.
  bool big = true;
  int underscoring = 0;
  const char *arch = nullptr;
  EXPECT_EQ(qel_get_target_info("elf64-x86-64", nullptr, &big, &underscoring, &arch), &qel_elf64_x86_64_vec);
  EXPECT_FALSE(big);
  EXPECT_EQ(underscoring, 0);
  EXPECT_STREQ(arch, "i386:x86-64");
  EXPECT_EQ(qel_get_target_info("elf32-big", nullptr, &big, &underscoring, &arch), &qel_elf32_big_generic_vec);
  EXPECT_TRUE(big);
  // arch still held "i386:x86-64" from the first call, so null here shows that the call overwrites
  // it when the target has no default architecture.
  EXPECT_EQ(arch, nullptr);
  // A null is accepted in place of the byte-order result. The underscoring result is the prefix
  // character itself, not a yes or no.
  EXPECT_EQ(qel_get_target_info("a.out-i386-linux", nullptr, nullptr, &underscoring, &arch), &i386linux_vec);
  EXPECT_EQ(underscoring, '_');
}

TEST(Targets, FormatStringNamesInvalidKinds) {
  EXPECT_STREQ(qel_format_string(format_archive), "archive");
  // A value outside the known formats gets a printable string and not null, so callers can put the
  // result straight into a message.
  EXPECT_STREQ(qel_format_string(static_cast<qel_format>(7)), "invalid");
}

// --- recognition ---------------------------------------------------------

namespace {

// Supplies a real file to open. Its text does not matter where a table is injected, since the
// scripted vectors answer from scripts() and not from the bytes. dir has to be declared before
// path, because members are initialised in declaration order and path is made from dir.
struct recognition_fixture : ::testing::Test {
  temp_dir dir;
  std::string path = dir.file("input.o", "some bytes of an object file");

  // The environment variable is cleared first, so a null target really means the default. The
  // caller closes the file.
  qel_file *open_input(const char *target = nullptr) {
    unsetenv("ZAQTARGET");
    return qel_openr(path.c_str(), target);
  }
};

}  // namespace

// The search runs in table order and ends as soon as the default vector matches. So a, which
// stands before it, is probed once, and c is never probed even though its priority 0 is better
// than the default's 1.
TEST_F(recognition_fixture, TheDefaultVectorIsAcceptedWithoutTryingOthers) {
  qel_target a = make_vector("a", 1), dflt = make_vector("dflt", 1), c = make_vector("c", 0);
  injected_table table({&a, &dflt, &c}, &dflt);
  scripts()[&a].first = answer::full;
  scripts()[&dflt].first = answer::full;
  scripts()[&c].first = answer::full;
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(qel_check_format(file, format_object));
  EXPECT_EQ(file->target, &dflt);
  EXPECT_EQ(scripts()[&c].calls, 0);
  EXPECT_EQ(scripts()[&a].calls, 1);
  qel_close(file);
}

// The best priority so far moves from 2 (generic) to 1 (best). After that later, at 2, cannot win
// and is skipped, but other, at 1, must still be probed, because a match there would make the
// result ambiguous.
TEST_F(recognition_fixture, TheLowestPriorityWinsAndWorsePrioritiesAreSkipped) {
  qel_target generic = make_vector("generic", 2), best = make_vector("best", 1), later = make_vector("later", 2),
             other = make_vector("other", 1);
  injected_table table({&generic, &best, &later, &other}, nullptr);
  scripts()[&generic].first = answer::full;
  scripts()[&best].first = answer::full;
  scripts()[&later].first = answer::full;
  scripts()[&other].first = answer::wrong;
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(qel_check_format(file, format_object));
  EXPECT_EQ(file->target, &best);
  EXPECT_EQ(scripts()[&later].calls, 0);  // priority 2 after a match of priority 1
  EXPECT_EQ(scripts()[&other].calls, 1);
  qel_close(file);
}

// The tie is between one and two, both at priority 1. The list still starts with worse, which
// matched at priority 3 before them: it holds the vectors that matched, not just the tied ones.
TEST_F(recognition_fixture, EqualMatchesAreAmbiguousAndListedInTableOrder) {
  qel_target worse = make_vector("worse", 3), one = make_vector("one", 1), two = make_vector("two", 1);
  injected_table table({&worse, &one, &two}, nullptr);
  scripts()[&worse].first = answer::full;
  scripts()[&one].first = answer::full;
  scripts()[&two].first = answer::full;
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  // Probing changes the file's target, so a failed recognition has to put back this one and leave
  // the format unknown.
  const qel_target *saved = file->target;
  char **matching = nullptr;
  EXPECT_FALSE(qel_check_format_matches(file, format_object, &matching));
  EXPECT_EQ(qel_get_error(), error_file_ambiguously_recognized);
  EXPECT_STREQ(qel_errmsg(qel_get_error()), "File format is ambiguous");
  ASSERT_NE(matching, nullptr);
  EXPECT_STREQ(matching[0], "worse");
  EXPECT_STREQ(matching[1], "one");
  EXPECT_STREQ(matching[2], "two");
  EXPECT_EQ(matching[3], nullptr);
  // One free releases the whole list, names included.
  free(matching);
  EXPECT_EQ(file->format, format_unknown);
  EXPECT_EQ(file->target, saved);
  qel_close(file);
}

TEST_F(recognition_fixture, NoMatchIsNotRecognizedAndARealFailureEndsTheSearch) {
  qel_target a = make_vector("a", 1), b = make_vector("b", 1);
  {
    // Neither vector is given a script here, and such a vector refuses the file. The block ends
    // the injected table before the next one is made.
    injected_table table({&a, &b}, nullptr);
    qel_file *file = open_input();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(qel_check_format(file, format_object));
    EXPECT_STREQ(qel_errmsg(qel_get_error()), "File format not recognized");
    qel_close(file);
  }
  {
    injected_table table({&a, &b}, nullptr);
    // Out of memory is not a refusal: the search stops at a with that error, and b, which would
    // have accepted the file, is never asked.
    scripts()[&a].first = answer::fail;
    scripts()[&a].error = error_no_memory;
    scripts()[&b].first = answer::full;
    qel_file *file = open_input();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(qel_check_format(file, format_object));
    EXPECT_EQ(qel_get_error(), error_no_memory);
    EXPECT_EQ(scripts()[&b].calls, 0);
    qel_close(file);
  }
}

// Naming a target only puts it first. When it refuses, the search goes on through the table and
// finds other, the only scripted vector that accepts.
TEST_F(recognition_fixture, ANamedTargetThatRefusesLetsTheOthersTryButNotBinary) {
  qel_target named = make_vector("named", 1), other = make_vector("other", 1);
  injected_table table({&named, &other, &binary_vec}, nullptr);
  scripts()[&other].first = answer::full;
  qel_file *file = open_input("named");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(qel_check_format(file, format_object));
  EXPECT_EQ(file->target, &other);
  EXPECT_EQ(scripts()[&named].calls, 1);  // only the named probe, not again in the search
  qel_close(file);
}

// Both vectors match only partially and with equal priority. The default wins although a comes
// first in the table, so position does not decide it. The default answers partial on its first
// probe and is accepted on its second, hence the two calls.
TEST_F(recognition_fixture, AnArchiveWithoutMapIsPartialAndTheDefaultIsPreferred) {
  qel_target a = make_vector("a", 1), dflt = make_vector("dflt", 1);
  injected_table table({&a, &dflt}, &dflt);
  scripts()[&a].first = answer::full_without_armap;
  scripts()[&a].then = answer::full_without_armap;
  scripts()[&dflt].first = answer::partial;
  scripts()[&dflt].then = answer::full_without_armap;
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(qel_check_format(file, format_archive));
  EXPECT_EQ(file->target, &dflt);
  EXPECT_EQ(scripts()[&dflt].calls, 2);  // probed again as the chosen vector
  qel_close(file);
}

// The chosen vector is probed again when another probe ran after it; a
// failure of that probe is the result of recognition.
TEST_F(recognition_fixture, TheSecondProbeOfTheChosenVectorIsChecked) {
  // The probes run chosen (full), later (partial), then chosen again, since the file was last
  // touched by later. That third probe fails, and its error must come out even though the first
  // one succeeded.
  qel_target chosen = make_vector("chosen", 0), later = make_vector("later", 0);
  injected_table table({&chosen, &later}, nullptr);
  scripts()[&chosen].first = answer::full;
  scripts()[&chosen].then = answer::fail;
  scripts()[&chosen].error = error_file_truncated;
  scripts()[&later].first = answer::full_without_armap;  // partial, but it ran last
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  const qel_target *saved = file->target;
  EXPECT_FALSE(qel_check_format(file, format_archive));
  EXPECT_EQ(qel_get_error(), error_file_truncated);
  EXPECT_EQ(scripts()[&chosen].calls, 2);
  EXPECT_EQ(file->format, format_unknown);
  EXPECT_EQ(file->target, saved);
  qel_close(file);
}

// Once the file is an object, asking for an archive is answered from the stored format: the result
// is false and the call count stays at 1.
TEST_F(recognition_fixture, AKnownFormatIsNotProbedAgain) {
  qel_target a = make_vector("a", 1);
  injected_table table({&a}, nullptr);
  scripts()[&a].first = answer::full;
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(qel_check_format(file, format_object));
  EXPECT_FALSE(qel_check_format(file, format_archive));
  EXPECT_EQ(scripts()[&a].calls, 1);
  qel_close(file);
}

// No table is injected here, so the plain text of the input meets the vectors of the real table,
// and none of them takes it.
TEST_F(recognition_fixture, PlaceholderVectorsRefuseEveryFile) {
  qel_file *file = open_input();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(qel_check_format(file, format_object));
  EXPECT_EQ(qel_get_error(), error_file_not_recognized);
  qel_close(file);
}

TEST_F(recognition_fixture, BinaryNamedForAnArchiveIsNotRecognized) {
  // Opening with this target succeeds; the refusal comes only when the archive format is checked.
  qel_file *file = open_input("binary");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(qel_check_format(file, format_archive));
  EXPECT_EQ(qel_get_error(), error_file_not_recognized);
  qel_close(file);
}
