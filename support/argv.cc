// Argument vectors and response files.
#include "support/argv.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "support/safe-ctype.h"
#include "support/xmalloc.h"

char **dupargv(char *const *vector) {
  if (!vector)
    return nullptr;
  int count = countargv(vector);
  char **copy = static_cast<char **>(malloc(sizeof(char *) * size_t(count + 1)));
  if (!copy)
    return nullptr;
  for (int i = 0; i < count; i++) {
    copy[i] = strdup(vector[i]);
    if (!copy[i]) {
      while (i-- > 0)
        free(copy[i]);
      free(copy);
      return nullptr;
    }
  }
  copy[count] = nullptr;
  return copy;
}

void freeargv(char **vector) {
  if (!vector)
    return;
  for (char **entry = vector; *entry; entry++)
    free(*entry);
  free(vector);
}

int countargv(char *const *vector) {
  int count = 0;
  if (vector)
    while (vector[count])
      count++;
  return count;
}

static const char *skip_white(const char *p) {
  while (ISSPACE(*p))
    p++;
  return p;
}

char **buildargv(const char *text) {
  if (!text)
    return nullptr;
  char *scratch = static_cast<char *>(malloc(strlen(text) + 1));
  if (!scratch)
    return nullptr;
  int room = 0, count = 0;
  char **vector = nullptr;
  const char *p = skip_white(text);
  do {
    // Room for this argument and the null entry.
    if (count >= room - 1) {
      int new_room = room == 0 ? 8 : room * 2;
      char **grown = static_cast<char **>(realloc(vector, sizeof(char *) * size_t(new_room)));
      if (!grown)
        goto failed;
      vector = grown;
      room = new_room;
      vector[count] = nullptr;
    }
    {
      bool escape = false, single_quote = false, double_quote = false;
      char *out = scratch;
      for (; *p; p++) {
        char c = *p;
        if (ISSPACE(c) && !escape && !single_quote && !double_quote)
          break;
        if (escape) {
          *out++ = c;
          escape = false;
        } else if (c == '\\') {
          escape = true;
        } else if (single_quote) {
          if (c == '\'')
            single_quote = false;
          else
            *out++ = c;
        } else if (double_quote) {
          if (c == '"')
            double_quote = false;
          else
            *out++ = c;
        } else if (c == '\'') {
          single_quote = true;
        } else if (c == '"') {
          double_quote = true;
        } else {
          *out++ = c;
        }
      }
      *out = '\0';
      vector[count] = strdup(scratch);
      if (!vector[count])
        goto failed;
      vector[++count] = nullptr;
    }
    p = skip_white(p);
  } while (*p);
  free(scratch);
  return vector;

failed:
  free(scratch);
  freeargv(vector);
  return nullptr;
}

int writeargv(char *const *vector, FILE *stream) {
  if (!stream)
    return 1;
  for (; vector && *vector; vector++) {
    const char *arg = *vector;
    // An empty argument is written as a pair of quotes, which reads back as
    // an empty argument; an empty line would read back as none.
    if (*arg == '\0' && fputs("\"\"", stream) == EOF)
      return 1;
    for (; *arg; arg++) {
      char c = *arg;
      if ((ISSPACE(c) || c == '\\' || c == '\'' || c == '"') && fputc('\\', stream) == EOF)
        return 1;
      if (fputc(c, stream) == EOF)
        return 1;
    }
    if (fputc('\n', stream) == EOF)
      return 1;
  }
  return 0;
}

namespace {

// The arguments of a response file: a vector (perhaps empty), or null when
// the file cannot be opened or read, or its arguments cannot be allocated;
// the "@" argument then stays as it is.
char **read_response_file(const char *name) {
  FILE *file = fopen(name, "r");
  if (!file)
    return nullptr;
  char **arguments = nullptr;
  char *buffer = nullptr;
  long length;
  size_t got;
  struct stat status;
  // A directory opens, but its "length" is no length to allocate.
  if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))
    goto done;
  if (fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0)
    goto done;
  buffer = static_cast<char *>(xmalloc(size_t(length) + 1));
  // Fewer bytes than the length are fine (line-end translation); an error is not.
  got = fread(buffer, 1, size_t(length), file);
  if (got < size_t(length) && ferror(file))
    goto done;
  buffer[got] = '\0';
  if (*skip_white(buffer) == '\0') {
    arguments = static_cast<char **>(xmalloc(sizeof(char *)));
    arguments[0] = nullptr;
  } else {
    arguments = buildargv(buffer);
  }
done:
  free(buffer);
  fclose(file);
  return arguments;
}

}  // namespace

void expandargv(int *count, char ***vector) {
  int limit = 2000;
  // The caller's array is never changed: the first expansion works on a copy,
  // which later expansions then grow in place.
  bool own_copy = false;
  for (int i = 1; i < *count; i++) {
    char **argv = *vector;
    if (argv[i][0] != '@')
      continue;
    if (--limit == 0) {
      fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      xexit(1);
    }
    char **arguments = read_response_file(argv[i] + 1);
    if (!arguments)
      continue;

    if (!own_copy) {
      argv = dupargv(argv);
      if (!argv) {
        fputs("\nout of memory\n", stderr);
        xexit(1);
      }
      *vector = argv;
      own_copy = true;
    }
    int added = countargv(arguments);
    argv = static_cast<char **>(xrealloc(argv, sizeof(char *) * size_t(*count + added + 1)));
    free(argv[i]);
    // Move the arguments after i (and the null entry) behind the new ones.
    memmove(argv + i + added, argv + i + 1, sizeof(char *) * size_t(*count - i));
    memcpy(argv + i, arguments, sizeof(char *) * size_t(added));
    free(arguments);
    *vector = argv;
    *count += added - 1;
    // Look at position i again: a response file may name further ones.
    i--;
  }
}
