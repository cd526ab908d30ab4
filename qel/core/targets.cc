// The table of known target vectors, the default vector, and the lookup of
// a vector by name or by configuration triplet.
#include "qel/core/libqel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/fnmatch.h"

namespace {

// Turns a target name, a configuration triplet or no name at all into a vector from the
// null-terminated tables at the end. Exact vector names are tried before the triplet patterns, and
// a missing name falls back on the environment and then on the default vector. Lookups that are
// given a file also record the choice in it. Changing the default alters shared state that later
// nameless lookups read.
const char *const default_target_name = "default";

// Among the rows of the alias table, a null vector stands for the vector of
// the next row that has one.
const qel_target *alias_row_vector(const qel_target_match_row *row) {
  // For "x86_64-pc-netbsd" the matching row has no vector, so the walk moves on to the openbsd row
  // and returns its vector. Row order in the table therefore carries meaning.
  while (row->triplet != nullptr && row->vector == nullptr)
    row++;
  return row->vector;
}

}  // namespace

// The table's triplet is the pattern and `name` the text matched against it. The first matching
// row wins, and error_invalid_target is set only when both tables fail.
const qel_target *find_target(const char *name) {
  for (const qel_target *const *t = qel_target_vector; *t != nullptr; t++)
    if (strcmp(name, (*t)->name) == 0)
      return *t;
  for (const qel_target_match_row *row = qel_target_match; row->triplet != nullptr; row++)
    if (fnmatch(row->triplet, name, 0) == 0)
      return alias_row_vector(row);
  qel_set_error(error_invalid_target);
  return nullptr;
}

const qel_target *qel_find_target(const char *name, qel_file *file) {
  const char *targname = name ? name : getenv("ZAQTARGET");
  if (targname == nullptr || strcmp(targname, default_target_name) == 0) {
    const qel_target *target = qel_default_vector[0] ? qel_default_vector[0] : qel_target_vector[0];
    if (file) {
      file->target = target;
      file->target_defaulted = 1;
    }
    return target;
  }
  // Cleared before the lookup, so after an unknown name the flag is 0 while `file->target` keeps
  // its earlier value.
  if (file)
    file->target_defaulted = 0;
  const qel_target *target = find_target(targname);
  if (target == nullptr)
    return nullptr;
  if (file)
    file->target = target;
  return target;
}

// `name` must not be null, as it goes straight to strcmp. A failed lookup leaves the current
// default in place.
bool qel_set_default_target(const char *name) {
  if (qel_default_vector[0] && strcmp(qel_default_vector[0]->name, name) == 0)
    return true;
  const qel_target *target = find_target(name);
  if (target == nullptr)
    return false;
  qel_default_vector[0] = target;
  return true;
}

// Returns a null-terminated array, or null if memory runs out. The array is newly allocated, but
// its strings belong to the vectors and must not be freed.
const char **qel_target_list() {
  size_t count = 0;
  while (qel_target_vector[count] != nullptr)
    count++;
  auto **names = static_cast<const char **>(qel_malloc2(count + 1, sizeof(char *)));
  if (names == nullptr)
    return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < count; i++) {
    // A vector listed again later (the default at the head of a table) is
    // named once.
    if (i > 0 && qel_target_vector[i] == qel_target_vector[0])
      continue;
    names[n++] = qel_target_vector[i]->name;
  }
  names[n] = nullptr;
  return names;
}

// Stops at the first vector for which the predicate returns nonzero; `data` is passed through
// untouched.
const qel_target *qel_search_for_target(int (*predicate)(const qel_target *, void *), void *data) {
  for (const qel_target *const *t = qel_target_vector; *t != nullptr; t++)
    if (predicate(*t, data))
      return *t;
  return nullptr;
}

namespace {

// Accepts the first printable name that ends in `pattern` where the pattern
// starts the name or follows a ':'.
bool find_arch_match(const char *pattern, const char **names, const char **out) {
  size_t plen = strlen(pattern);
  for (const char **n = names; *n != nullptr; n++) {
    const char *name = *n;
    size_t nlen = strlen(name);
    if (nlen < plen)
      continue;
    const char *tail = name + nlen - plen;
    // Pattern "x86-64" accepts "i386:x86-64" because a ':' comes before the tail, but "86-64"
    // doesn't, since the character there is 'x'.
    if (strcmp(tail, pattern) == 0 && (tail == name || tail[-1] == ':')) {
      *out = name;
      return true;
    }
  }
  return false;
}

}  // namespace

bool _qel_find_arch_match(const char *pattern, const char **names, const char **out) {
  return find_arch_match(pattern, names, out);
}

const qel_target *qel_get_target_info(const char *name, qel_file *file, bool *is_big_endian, int *underscoring,
                                      const char **default_arch) {
  // The outputs get their defaults before the lookup, so they are defined even when null is
  // returned. Each of these pointers may be null if the caller has no use for the value.
  if (is_big_endian)
    *is_big_endian = false;
  if (underscoring)
    *underscoring = -1;
  if (default_arch)
    *default_arch = nullptr;
  const qel_target *target = qel_find_target(name, file);
  if (target == nullptr)
    return nullptr;
  if (is_big_endian)
    *is_big_endian = target->byteorder == endian_big;
  if (underscoring)
    *underscoring = target->symbol_leading_char;
  if (default_arch) {
    const char **arches = qel_arch_list();
    if (arches != nullptr) {
      const char *dash = strchr(target->name, '-');
      std::string part = dash ? dash + 1 : target->name;
      // Drops trailing parts until an architecture fits: for a target named "elf64-a-b" it tries
      // "a-b" and then "a". If none fits, `*default_arch` stays null.
      while (!find_arch_match(part.c_str(), arches, default_arch)) {
        size_t cut = part.rfind('-');
        if (cut == std::string::npos)
          break;
        part.resize(cut);
      }
      // Only the array is freed; `*default_arch` still points at one of its strings.
      free(arches);
    }
  }
  return target;
}

// ---------------------------------------------------------------------------
// The tables.

const qel_target *const _qel_target_vector[] = {
    &qel_elf32_i386_vec,
    &i386linux_vec,
    &i386pei_vec,
    &qel_elf64_x86_64_vec,
    &qel_elf32_x86_64_vec,
    &qel_elf64_l1om_vec,
    &qel_elf64_k1om_vec,
    &qel_elf64_little_generic_vec,
    &qel_elf64_big_generic_vec,
    &qel_elf32_little_generic_vec,
    &qel_elf32_big_generic_vec,
    &srec_vec,
    &symbolsrec_vec,
    &verilog_vec,
    &tekhex_vec,
    &binary_vec,
    &ihex_vec,
    nullptr,
};

// Counts the closing null too: 17 vectors give 18.
const size_t _qel_target_vector_entries = sizeof(_qel_target_vector) / sizeof(_qel_target_vector[0]);

const qel_target *const *qel_target_vector = _qel_target_vector;

// Slot 0 is the current default, replaced by qel_set_default_target; slot 1 is the closing null.
const qel_target *qel_default_vector[2] = {&qel_elf32_i386_vec, nullptr};

// Specific patterns must stand before broader ones: "i686-pc-linux-gnuaout" fits both i386 linux
// rows and gets i386linux_vec only because the aout row comes first. A new row put after one with
// a null vector would change what that one resolves to.
const qel_target_match_row qel_target_match[] = {
    {"i[3-7]86-*-sysv4*", nullptr},
    {"i[3-7]86-*-unixware*", nullptr},
    {"i[3-7]86-*-elf", nullptr},
    {"i[3-7]86-*-sco3.2v5*", nullptr},
    {"i[3-7]86-*-dgux*", nullptr},
    {"i[3-7]86-*-sysv5*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-kaos*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-nto*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-aros*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-chorus*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-dicos*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-rtems*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-dragonfly*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-netbsdelf*", nullptr},
    {"i[3-7]86-*-netbsd*-zaq*", nullptr},
    {"i[3-7]86-*-knetbsd*-zaq", &qel_elf32_i386_vec},
    {"i[3-7]86-*-openbsd*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-netware*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-linux*aout*", &i386linux_vec},
    {"i[3-7]86-*-linux-*", &qel_elf32_i386_vec},
    {"x86_64-*-dicos*", &qel_elf64_x86_64_vec},
    {"x86_64-*-elf*", &qel_elf64_x86_64_vec},
    {"x86_64-*-dragonfly*", &qel_elf64_x86_64_vec},
    {"x86_64-*-netbsd*", nullptr},
    {"x86_64-*-openbsd*", &qel_elf64_x86_64_vec},
    {"x86_64-*-linux-*", &qel_elf64_x86_64_vec},
    {"i[3-7]86-*-lynxos*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-zaq*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-moss*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-beoself*", nullptr},
    {"i[3-7]86-*-beos*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-interix*", &i386pei_vec},
    {"i[3-7]86-*-rdos*", &qel_elf32_i386_vec},
    {"i[3-7]86-*-chaos", &qel_elf32_i386_vec},
    {nullptr, nullptr},
};
