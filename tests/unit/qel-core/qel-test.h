// Helpers of the qel core tests: temporary files, descriptor counts, test
// target vectors with scripted probes, and an injected target table.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qel/core/libqel.h"

namespace qeltest {

// A fresh directory under the build tree, removed with its files at the end.
struct temp_dir {
  std::string path;
  temp_dir() {
    std::string templ = std::string(VY_BINARY_DIR) + "/qel-core-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    char *p = mkdtemp(buf.data());
    if (p)
      path = p;
  }
  ~temp_dir() {
    if (!path.empty()) {
      std::string cmd = "rm -rf '" + path + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  std::string file(const std::string &name, const std::string &contents) const {
    std::string full = path + "/" + name;
    FILE *f = fopen(full.c_str(), "wb");
    if (f) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    return full;
  }
};

// Number of descriptors this process has open.
inline int open_descriptor_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr)
    return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      n++;
  closedir(d);
  return n - 1;  // the directory stream itself
}

// What a scripted probe answers: a full match, a refusal, a partial match,
// or a failure with an error code. `then` is the answer from the second call
// on.
enum class answer { full, full_without_armap, wrong, partial, fail };
struct script {
  answer first = answer::wrong;
  answer then = answer::wrong;
  qel_error_code error = error_file_truncated;
  int calls = 0;
};

inline std::map<const qel_target *, script> &scripts() {
  static std::map<const qel_target *, script> m;
  return m;
}

inline const qel_target *scripted_probe(qel_file *file) {
  script &s = scripts()[file->target];
  answer a = s.calls++ == 0 ? s.first : s.then;
  switch (a) {
  case answer::full: file->has_armap = 1; return file->target;
  case answer::full_without_armap: file->has_armap = 0; return file->target;
  case answer::wrong: qel_set_error(error_wrong_format); return nullptr;
  case answer::partial: qel_set_error(error_wrong_object_format); return nullptr;
  case answer::fail: qel_set_error(s.error); return nullptr;
  }
  return nullptr;
}

inline bool write_nothing(qel_file *) {
  return true;
}
inline bool set_nothing(qel_file *) {
  return true;
}
inline bool write_section_nothing(qel_file *, qel_section *, const void *, file_ptr, qel_size) {
  return true;
}

// A vector like the ELF ones, with scripted probes and formats that can be
// created and written (writing does nothing).
inline qel_target make_vector(const char *name, unsigned char priority) {
  qel_target t = qel_elf32_little_generic_vec;
  t.name = name;
  t.match_priority = priority;
  t.object_flags = 0x1ff;
  for (int i = 0; i < 4; i++) {
    t.check_format[i] = scripted_probe;
    t.set_format[i] = set_nothing;
    t.write_contents[i] = write_nothing;
  }
  t.set_section_contents = write_section_nothing;
  t.alternative_target = nullptr;
  return t;
}

// Replaces the target table and the default vector for the life of the
// object.
struct injected_table {
  std::vector<const qel_target *> table;
  const qel_target *const *saved_table;
  const qel_target *saved_default;
  injected_table(std::vector<const qel_target *> vectors, const qel_target *default_vector)
      : table(std::move(vectors)), saved_table(qel_target_vector), saved_default(qel_default_vector[0]) {
    table.push_back(nullptr);
    qel_target_vector = table.data();
    qel_default_vector[0] = default_vector;
    scripts().clear();
  }
  ~injected_table() {
    qel_target_vector = saved_table;
    qel_default_vector[0] = saved_default;
    scripts().clear();
  }
};

}  // namespace qeltest
