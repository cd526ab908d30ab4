// Helpers of the DWARF lookup tests: objects compiled by clang in a
// temporary directory, opened with their symbols, and a recorder of the
// library's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/core/libqel.h"

namespace dwarftest {

inline std::vector<std::string> &messages() {
  static std::vector<std::string> m;
  return m;
}

inline void record_message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[1024];
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  messages().push_back(buf);
}

struct temp_dir {
  std::string path;
  temp_dir() {
    std::string templ = std::string(VY_BINARY_DIR) + "/dwarf-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (char *p = mkdtemp(buf.data()))
      path = p;
  }
  ~temp_dir() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) {
    }
  }
  std::string write(const std::string &name, const std::string &contents) const {
    std::string full = path + "/" + name;
    if (FILE *f = fopen(full.c_str(), "wb")) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    return full;
  }
  bool run(const std::string &command) const { return system(("cd '" + path + "' && " + command).c_str()) == 0; }
};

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
    dir.write(name + ".c", source);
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
