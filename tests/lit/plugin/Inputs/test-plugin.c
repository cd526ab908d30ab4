/* A plug-in for the tests: it claims ELF64 objects whose section .testir
   begins with the line "TESTIR 1", describes the symbols that section lists,
   and once all symbols are read asks for their resolutions and adds the
   files it names.  Options (-plugin-opt):
     log=FILE     every call, with its arguments and results, goes to FILE
     fail=HOOK    onload, claim, all-symbols-read or cleanup returns an error
     message=N    onload sends a level-N message with a printf format
     null         all-symbols-read calls through a null pointer
     v1           resolutions come from get_symbols instead of get_symbols_v2
   Lines of .testir after the first:
     sym NAME KIND VISIBILITY SIZE VERSION KEY   (- for no version, no key)
     query NAME KIND                             (asked about, never added)
     file PATH | lib NAME | path DIR             (added after all symbols are read)
   KIND is def, weakdef, undef, weakundef or common; VISIBILITY default,
   protected, internal, hidden or a number. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "test-plugin-api.h"

static FILE *log_file;
static const char *fail_hook = "";
static int message_level = -1;
static int null_call;
static int use_v1;

static int (*tv_message)(int level, const char *format, ...);
static int (*tv_register_claim_file)(tp_claim_file_handler handler);
static int (*tv_register_all_symbols_read)(tp_all_symbols_read_handler handler);
static int (*tv_register_cleanup)(tp_cleanup_handler handler);
static int (*tv_add_symbols)(void *handle, int count, const struct tp_symbol *symbols);
static int (*tv_get_input_file)(const void *handle, struct tp_input_file *file);
static int (*tv_release_input_file)(const void *handle);
static int (*tv_get_symbols)(const void *handle, int count, struct tp_symbol *symbols);
static int (*tv_get_symbols_v2)(const void *handle, int count, struct tp_symbol *symbols);
static int (*tv_add_input_file)(const char *name);
static int (*tv_add_input_library)(const char *name);
static int (*tv_set_extra_library_path)(const char *path);

/* One thing to add after all symbols are read. */
struct addition {
  char kind; /* 'f' file, 'l' library, 'p' path */
  char *name;
};

struct claimed_file {
  struct claimed_file *next;
  char *name;
  void *handle;
  struct tp_symbol *symbols; /* the added ones, then the queries */
  int n_symbols, n_added;
  struct addition *additions;
  int n_additions;
};

static struct claimed_file *claimed_files, **claimed_tail = &claimed_files;

static void logf_(const char *format, ...) {
  if (log_file == NULL)
    return;
  va_list ap;
  va_start(ap, format);
  vfprintf(log_file, format, ap);
  va_end(ap);
  fputc('\n', log_file);
  fflush(log_file);
}

static int failing(const char *hook) {
  return strcmp(fail_hook, hook) == 0;
}

/* ---- Reading .testir through the descriptor. */

static int read_at(int fd, int64_t offset, void *buffer, size_t size) {
  return pread(fd, buffer, size, (off_t)offset) == (ssize_t)size;
}

static uint64_t get_le(const unsigned char *p, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; i--)
    value = value << 8 | p[i];
  return value;
}

/* The contents of .testir (malloc, NUL-terminated), or null. */
static char *read_testir(const struct tp_input_file *file) {
  unsigned char ehdr[64];
  if (file->filesize < 64 || !read_at(file->fd, file->offset, ehdr, sizeof ehdr))
    return NULL;
  if (memcmp(ehdr, "\177ELF", 4) != 0 || ehdr[4] != 2 || ehdr[5] != 1)
    return NULL;
  uint64_t shoff = get_le(ehdr + 0x28, 8);
  uint64_t shentsize = get_le(ehdr + 0x3a, 2), shnum = get_le(ehdr + 0x3c, 2), shstrndx = get_le(ehdr + 0x3e, 2);
  uint64_t size = (uint64_t)file->filesize;
  if (shentsize != 64 || shnum == 0 || shstrndx >= shnum || shoff > size || shnum * 64 > size - shoff)
    return NULL;
  unsigned char *shdrs = malloc(shnum * 64);
  if (shdrs == NULL || !read_at(file->fd, file->offset + (int64_t)shoff, shdrs, shnum * 64)) {
    free(shdrs);
    return NULL;
  }
  char *result = NULL;
  const unsigned char *strhdr = shdrs + shstrndx * 64;
  uint64_t stroff = get_le(strhdr + 24, 8), strsize = get_le(strhdr + 32, 8);
  char *strtab = NULL;
  if (stroff <= size && strsize <= size - stroff && strsize > 0 && (strtab = malloc(strsize + 1)) != NULL &&
      read_at(file->fd, file->offset + (int64_t)stroff, strtab, strsize)) {
    strtab[strsize] = '\0';
    for (uint64_t i = 0; i < shnum && result == NULL; i++) {
      const unsigned char *sh = shdrs + i * 64;
      uint64_t name = get_le(sh, 4), off = get_le(sh + 24, 8), len = get_le(sh + 32, 8);
      if (name >= strsize || strcmp(strtab + name, ".testir") != 0 || off > size || len > size - off)
        continue;
      result = malloc(len + 1);
      if (result != NULL && !read_at(file->fd, file->offset + (int64_t)off, result, len)) {
        free(result);
        result = NULL;
      } else if (result != NULL) {
        result[len] = '\0';
      }
    }
  }
  free(strtab);
  free(shdrs);
  return result;
}

/* ---- The description. */

static int kind_of(const char *word) {
  static const char *const kinds[] = {"def", "weakdef", "undef", "weakundef", "common"};
  for (int i = 0; i < 5; i++)
    if (strcmp(word, kinds[i]) == 0)
      return i;
  return atoi(word);
}

static int visibility_of(const char *word) {
  static const char *const names[] = {"default", "protected", "internal", "hidden"};
  for (int i = 0; i < 4; i++)
    if (strcmp(word, names[i]) == 0)
      return i;
  return atoi(word);
}

static char *optional(const char *word) {
  return strcmp(word, "-") == 0 ? NULL : strdup(word);
}

/* Fills `file` from the lines after the magic one. */
static void parse_description(char *text, struct claimed_file *file) {
  int lines = 0;
  for (const char *p = text; *p; p++)
    lines += *p == '\n';
  file->symbols = calloc((size_t)lines + 1, sizeof *file->symbols);
  file->additions = calloc((size_t)lines + 1, sizeof *file->additions);
  struct tp_symbol *queries = calloc((size_t)lines + 1, sizeof *queries);
  int n_queries = 0;
  char *save = NULL;
  strtok_r(text, "\n", &save); /* the magic line */
  for (char *line = strtok_r(NULL, "\n", &save); line != NULL; line = strtok_r(NULL, "\n", &save)) {
    char word[7][128];
    int n = sscanf(line, "%127s %127s %127s %127s %127s %127s %127s", word[0], word[1], word[2], word[3], word[4],
                   word[5], word[6]);
    if (n == 7 && strcmp(word[0], "sym") == 0) {
      struct tp_symbol *s = &file->symbols[file->n_added++];
      s->name = strdup(word[1]);
      s->def = kind_of(word[2]);
      s->visibility = visibility_of(word[3]);
      s->size = strtoull(word[4], NULL, 0);
      s->version = optional(word[5]);
      s->comdat_key = optional(word[6]);
    } else if (n == 3 && strcmp(word[0], "query") == 0) {
      struct tp_symbol *s = &queries[n_queries++];
      s->name = strdup(word[1]);
      s->def = kind_of(word[2]);
    } else if (n == 2 && (strcmp(word[0], "file") == 0 || strcmp(word[0], "lib") == 0 || strcmp(word[0], "path") == 0)) {
      struct addition *a = &file->additions[file->n_additions++];
      a->kind = word[0][0];
      a->name = strdup(word[1]);
    }
  }
  memcpy(file->symbols + file->n_added, queries, (size_t)n_queries * sizeof *queries);
  file->n_symbols = file->n_added + n_queries;
  free(queries);
}

/* ---- The handlers. */

static int claim_file(const struct tp_input_file *file, int *claimed) {
  logf_("claim %s offset=%lld size=%lld", file->name, (long long)file->offset, (long long)file->filesize);
  *claimed = 0;
  if (failing("claim"))
    return TP_ERR;
  char *text = read_testir(file);
  if (text == NULL || strncmp(text, "TESTIR 1\n", 9) != 0) {
    free(text);
    logf_("claimed=0");
    return TP_OK;
  }
  struct claimed_file *record = calloc(1, sizeof *record);
  record->name = strdup(file->name);
  record->handle = file->handle;
  parse_description(text, record);
  free(text);
  *claimed_tail = record;
  claimed_tail = &record->next;
  *claimed = 1;
  logf_("claimed=1");
  int status = tv_add_symbols(file->handle, record->n_added, record->symbols);
  logf_("add_symbols %d = %d", record->n_added, status);
  struct tp_input_file again;
  logf_("get_input_file = %d", tv_get_input_file(file->handle, &again));
  logf_("release_input_file = %d", tv_release_input_file(file->handle));
  return TP_OK;
}

static int all_symbols_read(void) {
  logf_("all_symbols_read");
  if (null_call) {
    int (*volatile nothing)(void) = NULL;
    return nothing();
  }
  for (struct claimed_file *f = claimed_files; f != NULL; f = f->next) {
    int status = use_v1 ? tv_get_symbols(f->handle, f->n_symbols, f->symbols)
                        : tv_get_symbols_v2(f->handle, f->n_symbols, f->symbols);
    logf_("%s %s %d = %d", use_v1 ? "get_symbols" : "get_symbols_v2", f->name, f->n_symbols, status);
    for (int i = 0; i < f->n_symbols; i++)
      logf_("resolution %s %d", f->symbols[i].name, f->symbols[i].resolution);
    for (int i = 0; i < f->n_additions; i++) {
      const struct addition *a = &f->additions[i];
      if (a->kind == 'f')
        logf_("add_input_file %s = %d", a->name, tv_add_input_file(a->name));
      else if (a->kind == 'l')
        logf_("add_input_library %s = %d", a->name, tv_add_input_library(a->name));
      else
        logf_("set_extra_library_path %s = %d", a->name, tv_set_extra_library_path(a->name));
    }
  }
  return failing("all-symbols-read") ? TP_ERR : TP_OK;
}

static int cleanup(void) {
  logf_("cleanup");
  return failing("cleanup") ? TP_ERR : TP_OK;
}

/* ---- The entry point. */

static void take_option(const char *option) {
  if (strncmp(option, "log=", 4) == 0)
    log_file = fopen(option + 4, "a");
  else if (strncmp(option, "fail=", 5) == 0)
    fail_hook = option + 5;
  else if (strncmp(option, "message=", 8) == 0)
    message_level = atoi(option + 8);
  else if (strcmp(option, "null") == 0)
    null_call = 1;
  else if (strcmp(option, "v1") == 0)
    use_v1 = 1;
}

static void log_entry(const struct tp_tv *tv) {
  switch (tv->tag) {
  case TP_TV_API_VERSION:
  case TP_TV_LINKER_VERSION:
  case TP_TV_LINKER_OUTPUT: logf_("tv %d %d", tv->tag, tv->u.val); break;
  case TP_TV_OUTPUT_NAME:
  case TP_TV_OPTION: logf_("tv %d %s", tv->tag, tv->u.string); break;
  default: logf_("tv %d", tv->tag); break;
  }
}

static void take_entry(const struct tp_tv *tv) {
  switch (tv->tag) {
  case TP_TV_MESSAGE: tv_message = tv->u.message; break;
  case TP_TV_REGISTER_CLAIM_FILE: tv_register_claim_file = tv->u.register_claim_file; break;
  case TP_TV_REGISTER_ALL_SYMBOLS_READ: tv_register_all_symbols_read = tv->u.register_all_symbols_read; break;
  case TP_TV_REGISTER_CLEANUP: tv_register_cleanup = tv->u.register_cleanup; break;
  case TP_TV_ADD_SYMBOLS: tv_add_symbols = tv->u.add_symbols; break;
  case TP_TV_GET_INPUT_FILE: tv_get_input_file = tv->u.get_input_file; break;
  case TP_TV_RELEASE_INPUT_FILE: tv_release_input_file = tv->u.release_input_file; break;
  case TP_TV_GET_SYMBOLS: tv_get_symbols = tv->u.get_symbols; break;
  case TP_TV_GET_SYMBOLS_V2: tv_get_symbols_v2 = tv->u.get_symbols; break;
  case TP_TV_ADD_INPUT_FILE: tv_add_input_file = tv->u.add_input_file; break;
  case TP_TV_ADD_INPUT_LIBRARY: tv_add_input_library = tv->u.add_input_library; break;
  case TP_TV_SET_EXTRA_LIBRARY_PATH: tv_set_extra_library_path = tv->u.set_extra_library_path; break;
  case TP_TV_OPTION: take_option(tv->u.string); break;
  default: break;
  }
}

int onload(struct tp_tv *tv) {
  const struct tp_tv *p;
  for (p = tv; p->tag != TP_TV_NULL; p++)
    take_entry(p);
  logf_("onload");
  for (p = tv; p->tag != TP_TV_NULL; p++)
    log_entry(p);
  log_entry(p);
  if (failing("onload"))
    return TP_ERR;
  logf_("register_claim_file = %d", tv_register_claim_file(claim_file));
  logf_("register_all_symbols_read = %d", tv_register_all_symbols_read(all_symbols_read));
  logf_("register_cleanup = %d", tv_register_cleanup(cleanup));
  if (message_level >= 0)
    logf_("message = %d", tv_message(message_level, "%x %zu %s", 0xbeefu, (size_t)12345, "from the plugin"));
  return TP_OK;
}
