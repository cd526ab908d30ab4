// Helpers of the old-style, Ada and style tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "support/cplus-dem.h"

namespace old_test {

// The result of cplus_demangle as a value (nullopt for a null result).
inline std::optional<std::string> demangle(const std::string &name, int options) {
  char *text = cplus_demangle(name.c_str(), options);
  if (!text)
    return std::nullopt;
  std::string result = text;
  free(text);
  return result;
}

// Restores the style in force (process-wide) when a test ends.
class style_guard {
public:
  style_guard() : saved_(current_demangling_style) {}
  ~style_guard() {
    current_demangling_style = saved_;
    set_cplus_marker_for_demangling('$');
  }
  style_guard(const style_guard &) = delete;
  style_guard &operator=(const style_guard &) = delete;

private:
  int saved_;
};

// One row of a table: a mangled name and the expected text (null: the name
// must not demangle).
struct old_case {
  const char *mangled;
  const char *expected;
};

inline std::ostream &operator<<(std::ostream &out, const old_case &c) {
  return out << c.mangled;
}

inline constexpr int params_ansi = demangle_params | demangle_ansi;

}  // namespace old_test
