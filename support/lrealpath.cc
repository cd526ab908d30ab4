// Canonical absolute paths, and relocation of configured prefixes to where
// the program actually lives.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/filenames.h"
#include "support/host.h"

char *lrealpath(const char *name) {
  // realpath resolves links and "." and ".." and keeps the case of names;
  // it fails for names that do not exist, which are then copied unchanged.
  if (char *resolved = realpath(name, nullptr))
    return resolved;
  return strdup(name);
}

namespace {

// A NUL-terminated malloc copy of length bytes, or null.
char *save_string(const char *text, size_t length) {
  char *copy = static_cast<char *>(malloc(length + 1));
  if (!copy)
    return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void free_split_directories(char **list) {
  if (!list)
    return;
  for (char **entry = list; *entry; entry++)
    free(*entry);
  free(list);
}

// Calls entry(start, length) for each component of path together with the
// run of separators after it; a leading run of separators is an entry of
// its own. False as soon as entry does.
template <typename F> bool for_each_entry(const char *path, F entry) {
  const char *p = path;
  if (IS_DIR_SEPARATOR(*p)) {
    while (IS_DIR_SEPARATOR(*p))
      p++;
    if (!entry(path, size_t(p - path)))
      return false;
  }
  while (*p) {
    const char *start = p;
    while (*p && !IS_DIR_SEPARATOR(*p))
      p++;
    while (IS_DIR_SEPARATOR(*p))
      p++;
    if (!entry(start, size_t(p - start)))
      return false;
  }
  return true;
}

// The entries of path in a null-terminated array; null when memory runs out.
char **split_directories(const char *path, int *count) {
  int entries = 0;
  for_each_entry(path, [&](const char *, size_t) { return ++entries, true; });
  char **list = static_cast<char **>(malloc(sizeof(char *) * size_t(entries + 1)));
  if (!list)
    return nullptr;
  int n = 0;
  list[0] = nullptr;
  bool ok = for_each_entry(path, [&](const char *start, size_t length) {
    list[n] = save_string(start, length);
    if (!list[n])
      return false;
    list[++n] = nullptr;
    return true;
  });
  if (!ok) {
    free_split_directories(list);
    return nullptr;
  }
  if (count)
    *count = n;
  return list;
}

// Entries naming the same component, whatever separators follow them: the
// program's directory "bin/" is the configured directory "bin".
bool same_component(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  while (la > 1 && IS_DIR_SEPARATOR(a[la - 1]))
    la--;
  while (lb > 1 && IS_DIR_SEPARATOR(b[lb - 1]))
    lb--;
  return la == lb && memcmp(a, b, la) == 0;
}

bool is_regular_file(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// The program's file found along PATH (elements separated by ':', an empty
// one meaning the current directory), or null.
char *search_path(const char *program) {
  const char *path = getenv("PATH");
  if (!path)
    return nullptr;
  size_t program_length = strlen(program);
  for (const char *element = path;;) {
    const char *end = strchr(element, ':');
    if (!end)
      end = element + strlen(element);
    size_t length = size_t(end - element);
    const char *dir = element;
    if (length == 0) {
      dir = "./";
      length = 2;
    }
    bool slash = IS_DIR_SEPARATOR(dir[length - 1]);
    char *candidate = static_cast<char *>(malloc(length + 1 + program_length + 1));
    if (!candidate)
      return nullptr;
    memcpy(candidate, dir, length);
    size_t n = length;
    if (!slash)
      candidate[n++] = '/';
    memcpy(candidate + n, program, program_length + 1);
    if (access(candidate, F_OK) == 0 && is_regular_file(candidate))
      return candidate;
    free(candidate);
    if (*end == '\0')
      return nullptr;
    element = end + 1;
  }
}

// The program's path as given or found; with resolve, its canonical form.
char *locate_program(const char *program, int resolve) {
  char *found = nullptr;
  if (lbasename(program) == program) {
    found = search_path(program);
    // Not on PATH: the running program's own file is known to the system;
    // only the resolving form asks, as that file is the resolved one.
    if (!found && resolve)
      found = host_program_path();
  }
  const char *path = found ? found : program;
  char *result = resolve ? lrealpath(path) : strdup(path);
  free(found);
  return result;
}

char *make_relative_prefix_1(const char *program, const char *bin_prefix, const char *prefix, int resolve) {
  if (!program || !bin_prefix || !prefix)
    return nullptr;
  char *full_program = locate_program(program, resolve);
  if (!full_program)
    return nullptr;

  int prog_num = 0, bin_num = 0, prefix_num = 0;
  char **prog_dirs = split_directories(full_program, &prog_num);
  char **bin_dirs = split_directories(bin_prefix, &bin_num);
  char **prefix_dirs = nullptr;
  char *result = nullptr;
  free(full_program);
  if (!prog_dirs || !bin_dirs)
    goto done;

  // The program's own file name is no directory.
  if (prog_num > 0)
    prog_num--;

  if (prog_num == bin_num) {
    int i = 0;
    while (i < prog_num && same_component(prog_dirs[i], bin_dirs[i]))
      i++;
    // Still in its configured directory, or nothing known of where it is.
    if (i == prog_num)
      goto done;
  }

  prefix_dirs = split_directories(prefix, &prefix_num);
  if (!prefix_dirs)
    goto done;
  {
    int common = 0;
    while (common < bin_num && common < prefix_num && strcmp(bin_dirs[common], prefix_dirs[common]) == 0)
      common++;
    if (common == 0)
      goto done;

    size_t length = 1;
    for (int i = 0; i < prog_num; i++)
      length += strlen(prog_dirs[i]);
    length += size_t(bin_num - common) * 3;
    for (int i = common; i < prefix_num; i++)
      length += strlen(prefix_dirs[i]);

    result = static_cast<char *>(malloc(length));
    if (!result)
      goto done;
    char *end = result;
    for (int i = 0; i < prog_num; i++)
      end = stpcpy(end, prog_dirs[i]);
    for (int i = common; i < bin_num; i++)
      end = stpcpy(end, "../");
    for (int i = common; i < prefix_num; i++)
      end = stpcpy(end, prefix_dirs[i]);
    *end = '\0';
  }

done:
  free_split_directories(prog_dirs);
  free_split_directories(bin_dirs);
  free_split_directories(prefix_dirs);
  return result;
}

}  // namespace

char *make_relative_prefix(const char *program, const char *bin_prefix, const char *prefix) {
  return make_relative_prefix_1(program, bin_prefix, prefix, 1);
}

char *make_relative_prefix_ignore_links(const char *program, const char *bin_prefix, const char *prefix) {
  return make_relative_prefix_1(program, bin_prefix, prefix, 0);
}
