// Source locations in messages (%C, %D, %G, %H): the "In function" header
// appears once per function and file, a %D in between or a failed lookup
// brings it back, and each directive ends as it should.  A fault here prints
// misleading locations in every undefined-reference report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel/qellink.h"
#include "vy/vy.h"
#include "vy/vymisc.h"

namespace {

// What the fake target's line lookup answers, by offset.
struct Answer {
  bool found;
  const char *file;
  const char *function;
  unsigned line;
};

Answer answer_for(qel_vma offset) {
  switch (offset) {
  case 0x10: return {true, "a.c", "f", 12};
  case 0x14: return {true, "a.c", "f", 13};
  case 0x20: return {true, "a.c", "g", 30};
  case 0x30: return {true, nullptr, "h", 0};    // function only
  case 0x40: return {true, "b.c", nullptr, 7};  // no function
  default: return {false, nullptr, nullptr, 0};
  }
}

bool fake_find_nearest_line(qel_file *, qel_section *, qel_symbol **, qel_vma offset, const char **file,
                            const char **function, unsigned *line) {
  Answer a = answer_for(offset);
  *file = a.file;
  *function = a.function;
  *line = a.line;
  return a.found;
}

class Location : public ::testing::Test {
protected:
  void SetUp() override {
    vy_set_default_settings();
    program_name = "vy";
    demangling = false;
    vy_forget_function_context();
    target.name = "fake";
    target.find_nearest_line = fake_find_nearest_line;
    for (qel_file *f : {&one, &two}) {
      f->target = &target;
      f->outsymbols = symbols;  // already read
    }
    one.filename = "one.o";
    two.filename = "two.o";
    text.name = ".text";
    text.owner = &one;
  }

  template <typename... Args> std::string format(const char *fmt, Args... args) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    lfinfo(stream, fmt, args...);
    fclose(stream);
    std::string out(buffer, size);
    free(buffer);
    return out;
  }

  qel_target target{};
  qel_symbol *symbols[1] = {nullptr};
  qel_file one{}, two{};
  qel_section text{};
};

TEST_F(Location, FunctionHeaderOncePerFunction) {
  qel_vma f1 = 0x10, f2 = 0x14, g = 0x20;
  EXPECT_EQ(format("%C: x\n", &one, &text, f1), "one.o: In function `f':\na.c:12: x\n");
  EXPECT_EQ(format("%C: x\n", &one, &text, f2), "a.c:13: x\n") << "same function: no second header";
  EXPECT_EQ(format("%C: x\n", &one, &text, g), "one.o: In function `g':\na.c:30: x\n");
  EXPECT_EQ(format("%C: x\n", &two, &text, g), "two.o: In function `g':\na.c:30: x\n") << "another file: a new header";
}

TEST_F(Location, DBetweenBringsTheHeaderBack) {
  qel_vma f = 0x10;
  format("%C", &one, &text, f);
  EXPECT_EQ(format("%D", &one, &text, f), "one.o:a.c:12");
  EXPECT_EQ(format("%C", &one, &text, f), "one.o: In function `f':\na.c:12");
}

TEST_F(Location, EachDirectiveEndsAsItShould) {
  qel_vma f = 0x10, h = 0x30, nofunc = 0x40, missing = 0x99;
  EXPECT_EQ(format("%G", &one, &text, f), "one.o:a.c:f");
  EXPECT_EQ(format("%H", &one, &text, f), "one.o: In function `f':\na.c:12:(.text+0x10)");
  // A function but no line: the section and offset.
  EXPECT_EQ(format("%C", &one, &text, h), "one.o: In function `h':\n(.text+0x30)");
  // A line but no function: no header.
  EXPECT_EQ(format("%C", &one, &text, nofunc), "one.o:b.c:7");
  // Nothing found.
  EXPECT_EQ(format("%C", &one, &text, missing), "one.o:(.text+0x99)");
  // A null file is the linker's own.
  EXPECT_EQ(format("%D", static_cast<qel_file *>(nullptr), &text, f), "vy generated:(.text+0x10)");
}

TEST_F(Location, FailedLookupForgetsTheContext) {
  qel_vma f = 0x10, missing = 0x99;
  format("%C", &one, &text, f);
  format("%C", &one, &text, missing);
  EXPECT_EQ(format("%C", &one, &text, f), "one.o: In function `f':\na.c:12");
}

// Names in locations are outside text.
TEST_F(Location, NamesInLocationsAreText) {
  one.filename = "o%s.o";
  text.name = ".t%d";
  qel_vma missing = 0x99;
  EXPECT_EQ(format("%C", &one, &text, missing), "o%s.o:(.t%d+0x99)");
}

}  // namespace
