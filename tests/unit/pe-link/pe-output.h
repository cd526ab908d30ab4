// The PE output of the writing tests: a file of the PE vector in a
// temporary file, its symbols, and the bytes it holds once written.
#pragma once

#include <fstream>
#include <iterator>

#include "../qel-pe/pe-test.h"

namespace petest {

inline uint32_t u32(const bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t u16(const bytes &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

struct output_file {
  std::string path;
  qel_file *file = nullptr;
  output_file() {
    char templ[] = "/tmp/qel-pelink-XXXXXX";
    int fd = mkstemp(templ);
    close(fd);
    path = templ;
    file = qel_openw(path.c_str(), "pei-i386");
    EXPECT_TRUE(file != nullptr && qel_set_format(file, format_object));
  }
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;
  ~output_file() {
    if (file != nullptr)
      qel_close_all_done(file);
    unlink(path.c_str());
  }
  qel_symbol *make_symbol(const char *name, qel_section *section, flagword flags, qel_vma value = 0) {
    qel_symbol *s = qel_make_empty_symbol(file);
    s->name = name;
    s->section = section;
    s->flags = flags;
    s->value = value;
    return s;
  }
  bytes on_disk() const {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace petest
