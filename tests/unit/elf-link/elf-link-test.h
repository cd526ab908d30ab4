// Helpers of the ELF linker tests: an ELF output file with its ELF link
// hash table, input files compiled by clang, a recorder of library messages
// that understands the %B and %A directives, and link orders built by hand
// the way the driver's placement builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../qel-link/link-test.h"
#include "qel/elflink.h"

namespace elflinktest {

// A library message with its %B/%A arguments (which come first) replaced
// by the names of the files and sections.
inline std::string format_library_message(const char *format, va_list ap) {
  std::vector<std::string> names;
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == 'B') {
      auto *f = va_arg(ap, qel_file *);
      names.push_back(f != nullptr && f->filename != nullptr ? f->filename : "(null)");
    } else if (p[1] == 'A') {
      auto *s = va_arg(ap, qel_section *);
      names.push_back(s != nullptr ? s->name : "(null)");
    }
    if (p[1] != '\0') p++;
  }
  std::string rewritten;
  size_t next = 0;
  for (const char *p = format; *p; p++) {
    if (*p == '%' && (p[1] == 'B' || p[1] == 'A')) {
      for (char c : names[next++]) {
        rewritten += c;
        if (c == '%') rewritten += '%';
      }
      p++;
    } else {
      rewritten += *p;
      if (*p == '%' && p[1] != '\0') rewritten += *++p;
    }
  }
  char buf[2048];
  vsnprintf(buf, sizeof buf, rewritten.c_str(), ap);
  return buf;
}

inline std::vector<std::string> &messages() {
  static std::vector<std::string> m;
  return m;
}

inline void record_message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  messages().push_back(format_library_message(format, ap));
  va_end(ap);
}

inline bool any_message_contains(const std::string &text) {
  for (const std::string &m : messages())
    if (m.find(text) != std::string::npos) return true;
  for (const std::string &m : linktest::events())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// An ELF link: output file, table and inputs.
struct elf_link_fixture : ::testing::Test {
  linktest::temp_dir dir;
  qel_link_info info{};
  qel_file *out = nullptr;
  std::vector<qel_file *> inputs;
  qel_file **input_tail = &info.input_files;
  qel_error_handler_type saved_handler = nullptr;
  bool keep_output = false;
  std::deque<std::string> names;  // files keep pointers to their names

  void SetUp() override {
    messages().clear();
    linktest::events().clear();
    saved_handler = qel_set_error_handler(record_message);
    ASSERT_TRUE(qel_section_already_linked_table_init());
  }
  void TearDown() override {
    if (info.hash != nullptr) out->target->link_hash_table_free(info.hash);
    for (qel_file *f : inputs) qel_close(f);
    if (out != nullptr) {
      if (keep_output)
        EXPECT_TRUE(qel_close(out)) << qel_errmsg(qel_get_error());
      else
        qel_close_all_done(out);
    }
    qel_section_already_linked_table_free();
    qel_set_error_handler(saved_handler);
  }

  void open_output(const char *target, const char *name = "out.o") {
    names.push_back(dir.path + "/" + name);
    out = qel_openw(names.back().c_str(), target);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(qel_set_format(out, format_object));
    info.output_file = out;
    info.callbacks = &linktest::recording_callbacks;
    info.hash = out->target->link_hash_table_create(out);
    ASSERT_NE(info.hash, nullptr);
  }

  elf_link_hash_table *htab() { return elf_hash_table(&info); }

  // Compiles C (or assembly, by the suffix of `name`) with clang.
  std::string compile(const std::string &name, const std::string &source, const std::string &flags = "") {
    dir.file(name, source);
    std::string obj = name.substr(0, name.rfind('.')) + ".o";
    EXPECT_TRUE(dir.run("clang -c -O1 -fno-addrsig -fcommon -Wno-unused-command-line-argument " + flags + " " + name + " -o " + obj)) << name;
    return dir.path + "/" + obj;
  }

  qel_file *open_input(const std::string &path, const char *target, qel_format format = format_object) {
    names.push_back(path);
    qel_file *f = qel_openr(names.back().c_str(), target);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return nullptr;
    EXPECT_TRUE(qel_check_format(f, format)) << path << ": " << qel_errmsg(qel_get_error());
    inputs.push_back(f);
    return f;
  }

  // Adds a file's symbols; objects join the link's input list.
  bool add(qel_file *f) {
    if (f->format == format_object) {
      *input_tail = f;
      input_tail = &f->link_next;
    }
    return f->target->link_add_symbols(f, &info);
  }

  elf_link_hash_entry *entry(const char *name, bool follow = true) {
    link_hash_entry *h = qel_link_hash_lookup(info.hash, name, false, false, follow);
    return h != nullptr ? elf_entry(h) : nullptr;
  }

  std::string all_messages() {
    std::string s;
    for (auto &m : messages()) s += m + "\n";
    for (auto &m : linktest::events()) s += m + "\n";
    return s;
  }
};

}  // namespace elflinktest
