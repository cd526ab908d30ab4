// Shared pieces of the PE unit tests: a writer of small PE files (an image
// shell with given sections, symbols, line numbers and strings), opening
// them through the library, and capturing the library's messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel/coff/coff-qel.h"

namespace petest {

using bytes = std::vector<qel_byte>;

inline void put(bytes &b, size_t at, uint64_t value, int width) {
  if (b.size() < at + width)
    b.resize(at + width);
  for (int i = 0; i < width; i++)
    b[at + i] = static_cast<qel_byte>(value >> (8 * i));
}
inline void append(bytes &b, uint64_t value, int width) {
  put(b, b.size(), value, width);
}
inline void append(bytes &b, const bytes &more) {
  b.insert(b.end(), more.begin(), more.end());
}

// One symbol-table entry and its auxiliary records (18 bytes each).
struct test_symbol {
  std::string name;  // longer than 8: written to the string table
  uint32_t value = 0;
  int16_t section = 0;
  uint16_t type = 0;
  uint8_t storage_class = c_ext;
  std::vector<bytes> aux;
  test_symbol(std::string n, uint32_t v = 0, int16_t sec = 0, uint16_t t = 0, uint8_t cls = c_ext,
              std::vector<bytes> a = {})
      : name(std::move(n)), value(v), section(sec), type(t), storage_class(cls), aux(std::move(a)) {}
};

inline bytes section_aux(uint32_t length, uint8_t selection = 0) {
  bytes b(18);
  put(b, 0, length, 4);
  put(b, 14, selection, 1);
  return b;
}
inline bytes line_aux(uint16_t line) {
  bytes b(18);
  put(b, 4, line, 2);
  return b;
}
inline bytes name_aux(const std::string &name, size_t entries = 1) {
  bytes b(18 * entries);
  memcpy(b.data(), name.data(), name.size() < b.size() ? name.size() : b.size());
  return b;
}

struct test_section {
  std::string name;
  uint32_t flags = 0x60000020;
  bytes data;
  uint32_t vsize = 0;
  uint32_t vaddr = 0;
  std::vector<std::array<uint32_t, 3>> relocs;  // address, symbol index, type
  bool overflow_relocs = false;                 // written in the NRELOC_OVFL form
  std::vector<std::pair<uint32_t, uint16_t>> lines;
  uint16_t reloc_count_field = 0;
  test_section(std::string n, uint32_t f = 0x60000020, bytes d = {})
      : name(std::move(n)), flags(f), data(std::move(d)) {}
};

struct test_image {
  std::vector<test_section> sections;
  std::vector<test_symbol> symbols;
  std::string strings;  // initial strings (offset 4 on)
  uint16_t characteristics = 0x0102;
  bytes opthdr;
  test_image(std::vector<test_section> s = {}, std::vector<test_symbol> y = {})
      : sections(std::move(s)), symbols(std::move(y)) {}

  bytes build() const {
    std::string strtab = strings;
    bytes syms;
    unsigned int count = 0;
    for (const test_symbol &s : symbols) {
      size_t at = syms.size();
      if (s.name.size() <= 8) {
        syms.resize(at + 8);
        memcpy(syms.data() + at, s.name.data(), s.name.size());
      } else {
        append(syms, 0, 4);
        append(syms, 4 + strtab.size(), 4);
        strtab += s.name + '\0';
      }
      append(syms, s.value, 4);
      append(syms, static_cast<uint16_t>(s.section), 2);
      append(syms, s.type, 2);
      append(syms, s.storage_class, 1);
      append(syms, s.aux.size() == 0 ? 0 : s.aux[0].size() / 18, 1);
      count++;
      for (const bytes &a : s.aux) {
        append(syms, a);
        count += static_cast<unsigned int>(a.size() / 18);
      }
    }
    const size_t lfanew = 0x80;
    size_t head = lfanew + 4 + 20 + opthdr.size() + sections.size() * 40;
    bytes out(head);
    out[0] = 'M';
    out[1] = 'Z';
    put(out, 60, lfanew, 4);
    bytes body;
    std::vector<bytes> headers;
    for (const test_section &s : sections) {
      bytes h(40);
      memcpy(h.data(), s.name.data(), s.name.size() < 8 ? s.name.size() : 8);
      put(h, 8, s.vsize, 4);
      put(h, 12, s.vaddr, 4);
      put(h, 16, s.data.size(), 4);
      if (!s.data.empty())
        put(h, 20, head + body.size(), 4);
      append(body, s.data);
      if (!s.relocs.empty()) {
        put(h, 24, head + body.size(), 4);
        if (s.overflow_relocs) {
          append(body, s.relocs.size() + 1, 4);
          append(body, 0, 4);
          append(body, 0, 2);
        }
        for (auto &r : s.relocs) {
          append(body, r[0], 4);
          append(body, r[1], 4);
          append(body, r[2], 2);
        }
      }
      if (!s.lines.empty()) {
        put(h, 28, head + body.size(), 4);
        for (auto &l : s.lines) {
          append(body, l.first, 4);
          append(body, l.second, 2);
        }
      }
      put(h, 32, s.reloc_count_field, 2);
      put(h, 34, s.lines.size(), 2);
      put(h, 36, s.flags | (s.overflow_relocs ? image_scn_lnk_nreloc_ovfl : 0), 4);
      headers.push_back(h);
    }
    size_t symptr = syms.empty() ? 0 : head + body.size();
    append(body, syms);
    append(body, 4 + strtab.size(), 4);
    body.insert(body.end(), strtab.begin(), strtab.end());
    put(out, lfanew, pe_signature, 4);
    put(out, lfanew + 4, coff_machine_i386, 2);
    put(out, lfanew + 6, sections.size(), 2);
    put(out, lfanew + 12, symptr, 4);
    put(out, lfanew + 16, count, 4);
    put(out, lfanew + 20, opthdr.size(), 2);
    put(out, lfanew + 22, characteristics, 2);
    if (!opthdr.empty())
      memcpy(out.data() + lfanew + 24, opthdr.data(), opthdr.size());
    size_t at = lfanew + 24 + opthdr.size();
    for (const bytes &h : headers) {
      memcpy(out.data() + at, h.data(), 40);
      at += 40;
    }
    append(out, body);
    return out;
  }
};

// A file of the given bytes in a fresh directory, opened for reading
// through the PE vector; closed and removed at the end.
struct pe_file {
  std::string path;
  qel_file *file = nullptr;
  explicit pe_file(const bytes &contents, const char *target = nullptr) {
    char templ[] = "/tmp/qel-pe-XXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0)
      return;
    path = templ;
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    }
    close(fd);
    file = qel_openr(path.c_str(), target);
  }
  ~pe_file() {
    if (file)
      qel_close(file);
    if (!path.empty())
      unlink(path.c_str());
  }
  bool recognised() { return file != nullptr && qel_check_format(file, format_object); }
  std::vector<qel_symbol *> symbols() {
    std::vector<qel_symbol *> out;
    long bound = qel_get_symtab_upper_bound(file);
    if (bound < 0)
      return out;
    out.resize(static_cast<size_t>(bound) / sizeof(qel_symbol *));
    long count = qel_canonicalize_symtab(file, out.data());
    out.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return out;
  }
  qel_symbol *symbol(const char *name) {
    for (qel_symbol *s : symbols())
      if (strcmp(s->name, name) == 0)
        return s;
    return nullptr;
  }
};

// The library's messages while `f` runs, one a line. %B is written as
// FILE; the tests' messages name no section.
inline std::string *&message_sink() {
  static std::string *sink = nullptr;
  return sink;
}
inline void record_message(const char *format, ...) {
  std::string fmt = format;
  va_list ap;
  va_start(ap, format);
  size_t at = fmt.find("%B");
  if (at != std::string::npos) {
    (void)va_arg(ap, qel_file *);
    fmt.replace(at, 2, "FILE");
  }
  char buffer[1024];
  vsnprintf(buffer, sizeof buffer, fmt.c_str(), ap);
  va_end(ap);
  if (message_sink() != nullptr)
    *message_sink() += std::string(buffer) + "\n";
}
inline std::string messages(const std::function<void()> &f) {
  std::string text;
  message_sink() = &text;
  qel_error_handler_type saved = qel_set_error_handler(record_message);
  f();
  qel_set_error_handler(saved);
  message_sink() = nullptr;
  return text;
}

}  // namespace petest
