// Helpers of the DWARF lookup tests: objects compiled by clang in a
// temporary directory (the link tests' one) and opened with their symbols;
// the library's messages go to the ELF link tests' recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/core/libqel.h"

namespace dwarftest {

using elflinktest::messages;
using elflinktest::record_message;
using linktest::temp_dir;

// One opened input with its canonical symbols (null-terminated).
struct opened {
  qel_file *file = nullptr;
  std::vector<qel_symbol *> symbols;
  qel_symbol **syms() { return symbols.empty() ? nullptr : symbols.data(); }
  qel_symbol *symbol(const char *name) {
    for (qel_symbol *s : symbols)
      if (s != nullptr && strcmp(s->name, name) == 0)
        return s;
    return nullptr;
  }
};

struct dwarf_fixture : ::testing::Test {
  temp_dir dir;
  std::vector<qel_file *> files;
  std::vector<std::string> names;  // files keep pointers to their names
  qel_error_handler_type saved = nullptr;

  void SetUp() override {
    names.reserve(64);
    messages().clear();
    saved = qel_set_error_handler(record_message);
  }
  void TearDown() override {
    for (qel_file *f : files)
      qel_close(f);
    qel_set_error_handler(saved);
  }

  // Compiles `source` (C) with clang and the given flags into NAME.o.
  std::string compile(const std::string &name, const std::string &source, const std::string &flags) {
    dir.file(name + ".c", source);
    EXPECT_TRUE(
        dir.run("clang -c " + flags + " -fdebug-prefix-map=" + dir.path + "=. " + name + ".c -o " + name + ".o"))
        << name;
    return dir.path + "/" + name + ".o";
  }

  opened open(const std::string &path) {
    opened o;
    names.push_back(path);
    o.file = qel_openr(names.back().c_str(), nullptr);
    EXPECT_NE(o.file, nullptr) << path;
    if (o.file == nullptr)
      return o;
    o.file->flags |= decompress;
    files.push_back(o.file);
    EXPECT_TRUE(qel_check_format(o.file, format_object)) << path;
    long bound = qel_get_symtab_upper_bound(o.file);
    if (bound > 0) {
      o.symbols.resize(static_cast<size_t>(bound) / sizeof(qel_symbol *) + 1);
      long n = qel_canonicalize_symtab(o.file, o.symbols.data());
      o.symbols.resize(n >= 0 ? static_cast<size_t>(n) + 1 : 0);
    }
    return o;
  }
};

}  // namespace dwarftest
