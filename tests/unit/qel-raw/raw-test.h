// Helpers of the raw image tests: files in a temporary directory, records
// built with correct checksums, reading a file through one vector with the
// library's messages captured, and writing an image from sections.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel/core/libqel.h"

namespace rawtest {

struct temp_dir {
  std::string path;
  temp_dir() {
    std::string templ = std::string(VY_BINARY_DIR) + "/qel-raw-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (char *p = mkdtemp(buf.data()))
      path = p;
  }
  ~temp_dir() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) {
    }
  }
  std::string file(const std::string &name, const std::string &contents) const {
    std::string full = path + "/" + name;
    if (FILE *f = fopen(full.c_str(), "wb")) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    return full;
  }
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string hex(const std::vector<unsigned> &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned b : bytes) {
    s += digits[(b >> 4) & 0xf];
    s += digits[b & 0xf];
  }
  return s;
}

// An S-record of `type` with the address in `address_bytes` bytes.
inline std::string srec(int type, unsigned address_bytes, uint64_t address, const std::vector<unsigned> &data) {
  std::vector<unsigned> body;
  body.push_back(address_bytes + static_cast<unsigned>(data.size()) + 1);
  for (unsigned i = address_bytes; i-- > 0;)
    body.push_back(static_cast<unsigned>(address >> (8 * i)) & 0xff);
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned b : body)
    sum += b;
  body.push_back(0xff - (sum & 0xff));
  return "S" + std::to_string(type) + hex(body) + "\r\n";
}

// An Intel HEX record.
inline std::string ihex(unsigned type, unsigned address, const std::vector<unsigned> &data) {
  std::vector<unsigned> body{static_cast<unsigned>(data.size()), (address >> 8) & 0xff, address & 0xff, type};
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned b : body)
    sum += b;
  body.push_back((0x100 - (sum & 0xff)) & 0xff);
  return ":" + hex(body) + "\r\n";
}

// What reading a file through a named vector gave.
struct read_result {
  bool recognised = false;
  qel_error_code error = error_none;
  std::string messages;
  std::vector<std::string> sections;  // "NAME VMA SIZE" in hex
  qel_vma start = 0;
  unsigned int symcount = 0;
};

inline read_result read_as(const std::string &path, const char *target) {
  read_result r;
  qel_file *file = qel_openr(path.c_str(), target);
  if (file == nullptr) {
    r.error = qel_get_error();
    return r;
  }
  testing::internal::CaptureStderr();
  r.recognised = qel_check_format(file, format_object);
  r.messages = testing::internal::GetCapturedStderr();
  r.error = qel_get_error();
  if (r.recognised) {
    for (qel_section *s = file->sections; s != nullptr; s = s->next) {
      char line[128];
      snprintf(line, sizeof line, "%s %llx %llx", s->name, static_cast<unsigned long long>(s->vma),
               static_cast<unsigned long long>(s->size));
      r.sections.push_back(line);
    }
    r.start = file->start_address;
    r.symcount = file->symcount;
  }
  qel_close(file);
  return r;
}

// The contents of one section of a file read through a named vector.
inline std::vector<unsigned char> contents_of(const std::string &path, const char *target, const char *section,
                                              bool *ok) {
  std::vector<unsigned char> bytes;
  *ok = false;
  qel_file *file = qel_openr(path.c_str(), target);
  if (file == nullptr)
    return bytes;
  if (qel_check_format(file, format_object)) {
    if (qel_section *s = qel_get_section_by_name(file, section)) {
      bytes.resize(s->size);
      *ok = qel_get_section_contents(file, s, bytes.data(), 0, s->size);
    }
  }
  qel_close(file);
  return bytes;
}

// One section of an image to write.
struct out_section {
  const char *name;
  qel_vma lma;
  std::vector<unsigned char> data;
  flagword flags = sec_alloc | sec_load | sec_has_contents;
};

// Writes the sections through `target` (and its start address); the
// file's text, or "" when a step failed (then *messages holds what the
// library said and *error its code).
inline std::string write_as(const std::string &path, const char *target, const std::vector<out_section> &sections,
                            qel_vma start, std::string *messages = nullptr, qel_error_code *error = nullptr,
                            qel_symbol **symbols = nullptr, unsigned int symbol_count = 0) {
  qel_file *file = qel_openw(path.c_str(), target);
  if (file == nullptr || !qel_set_format(file, format_object))
    return "";
  bool ok = true;
  std::vector<qel_section *> made;
  for (const out_section &o : sections) {
    qel_section *s = qel_make_section_anyway_with_flags(file, o.name, o.flags);
    ok = ok && s != nullptr && qel_set_section_size(file, s, o.data.size());
    if (!ok)
      break;
    s->vma = s->lma = o.lma;
    made.push_back(s);
  }
  if (symbols != nullptr)
    ok = ok && qel_set_symtab(file, symbols, symbol_count);
  qel_set_start_address(file, start);
  testing::internal::CaptureStderr();
  for (size_t i = 0; ok && i < made.size(); i++)
    if (!sections[i].data.empty())
      ok = qel_set_section_contents(file, made[i], sections[i].data.data(), 0, sections[i].data.size());
  ok = qel_close(file) && ok;
  std::string said = testing::internal::GetCapturedStderr();
  if (messages != nullptr)
    *messages = said;
  if (error != nullptr)
    *error = qel_get_error();
  return ok ? slurp(path) : "";
}

inline std::vector<unsigned char> counting(size_t n, unsigned first = 0) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = static_cast<unsigned char>(first + i);
  return v;
}

}  // namespace rawtest
