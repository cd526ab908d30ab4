// Weak stand-ins for operations the script code calls before their owners
// provide them.  Each definition is weak: the owner's module replaces it as
// soon as it is linked in.  Stand-ins that would need the link itself stop
// with a clear "not yet supported" error; the few that are plain (message
// printing, error codes, tables) do the plain thing.

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fnmatch.h"
#include "support/hashtab.h"
#include "support/xmalloc.h"
#include "vy/pending-script.h"
#include "vy/vyemul.h"
#include "vy/vyexp.h"
#include "vy/vylang.h"
#include "vy/vylex.h"

#define WEAK __attribute__((weak))

namespace {

[[noreturn]] void not_yet(const char *what) {
  fflush(stdout);
  fprintf(stderr, "vy: %s: not yet supported\n", what);
  xexit(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings records and driver globals.

WEAK vy_config config;
WEAK vy_command_line command_line;
WEAK input_file_flags input_flags;
WEAK qel_link_info link_info;
WEAK const char *program_name = "vy";
WEAK bool lang_has_input_file;
WEAK const char *output_filename = "a.out";
WEAK bool demangling;
WEAK int current_demangling_style = 0x100;

// ---------------------------------------------------------------------------
// Messages: a formatter with the driver's directives.

namespace {

void vfinfo_standin(FILE *fp, const char *fmt, va_list ap, bool is_warning) {
  bool fatal = false;
  for (; *fmt; fmt++) {
    if (*fmt != '%') {
      fputc(*fmt, fp);
      continue;
    }
    switch (*++fmt) {
      case 0: fmt--; break;
      case '%': fputc('%', fp); break;
      case 'F': fatal = true; break;
      case 'X': config.make_executable = 0; break;
      case 'P': fputs(program_name, fp); break;
      case 'E': fputs(qel_errmsg(qel_get_error()), fp); break;
      case 'S': {
        exp_node *tree = va_arg(ap, exp_node *);
        const char *name = tree ? tree->type.filename : vylex_filename();
        unsigned line = tree ? tree->type.lineno : lineno;
        if (name) fprintf(fp, "%s:%u", name, line);
        break;
      }
      case 'V': fprintf(fp, "%016" PRIx64, va_arg(ap, uint64_t)); break;
      case 'v': fprintf(fp, "%" PRIx64, va_arg(ap, uint64_t)); break;
      case 'W': {
        char buf[32];
        int n = snprintf(buf, sizeof buf, "%" PRIx64, va_arg(ap, uint64_t));
        for (int i = n; i < 8; i++) fputc(' ', fp);
        fprintf(fp, "0x%s", buf);
        break;
      }
      case 'B': {
        qel_file *f = va_arg(ap, qel_file *);
        if (!f)
          fprintf(fp, "%s generated", program_name);
        else if (f->my_archive)
          fprintf(fp, "%s(%s)", f->my_archive->filename, f->filename);
        else
          fputs(f->filename, fp);
        break;
      }
      case 'A': fputs(va_arg(ap, qel_section *)->name, fp); break;
      case 'T': {
        const char *s = va_arg(ap, const char *);
        fputs(s && *s ? s : "no symbol", fp);
        break;
      }
      case 'I': fputs(va_arg(ap, input_statement *)->local_sym_name, fp); break;
      case 's': fputs(va_arg(ap, const char *), fp); break;
      case 'c': fputc(va_arg(ap, int), fp); break;
      case 'd': fprintf(fp, "%d", va_arg(ap, int)); break;
      case 'u': fprintf(fp, "%u", va_arg(ap, unsigned)); break;
      case 'p': fprintf(fp, "%p", va_arg(ap, void *)); break;
      case 'l':
        if (fmt[1] == 'd') {
          fprintf(fp, "%ld", va_arg(ap, long));
          fmt++;
        } else if (fmt[1] == 'u') {
          fprintf(fp, "%lu", va_arg(ap, unsigned long));
          fmt++;
        } else {
          fputs("%l", fp);
        }
        break;
      default: fputc('%', fp); fputc(*fmt, fp); break;
    }
  }
  if (is_warning && config.fatal_warnings) config.make_executable = 0;
  if (fatal) xexit(1);
}

}  // namespace

WEAK void einfo(const char *format, ...) {
  fflush(stdout);
  va_list ap;
  va_start(ap, format);
  vfinfo_standin(stderr, format, ap, true);
  va_end(ap);
  fflush(stderr);
}

WEAK void info_msg(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfinfo_standin(stdout, format, ap, false);
  va_end(ap);
}

WEAK void minfo(const char *format, ...) {
  if (!config.map_file) return;
  va_list ap;
  va_start(ap, format);
  vfinfo_standin(config.map_file, format, ap, false);
  va_end(ap);
}

WEAK void lfinfo(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfinfo_standin(stream, format, ap, false);
  va_end(ap);
}

WEAK void vy_abort(const char *file, int line, const char *function) {
  if (function)
    einfo("%P: internal error: aborting at %s line %d in %s\n", file, line, function);
  else
    einfo("%P: internal error: aborting at %s line %d\n", file, line);
  einfo("%P%F: please report this bug\n");
  xexit(1);
}

WEAK void info_assert(const char *file, unsigned int line) {
  einfo("%F%P: internal error %s %d\n", file, line);
}

// ---------------------------------------------------------------------------
// Script and input file search.

WEAK bool vyfile_assumed_script;
WEAK FILE *saved_script_handle;
WEAK FILE *previous_script_handle;

// Opens the name as given; the search path and the script directories are
// not searched yet.
WEAK void vyfile_open_command_file(const char *name) {
  FILE *f = fopen(name, "r");
  if (f == nullptr) {
    qel_set_error(error_system_call);
    einfo("%P%F: cannot open linker script file %s: %E\n", name);
  }
  lex_push_file(f, name, 0);
  saved_script_handle = f;
  lineno = 1;
}

WEAK void vyfile_add_library_path(const char *, bool) { not_yet("SEARCH_DIR"); }

WEAK void vyfile_set_output_arch(const char *, int) { not_yet("OUTPUT_ARCH"); }

// ---------------------------------------------------------------------------
// Emulation dispatch.

WEAK void vyemul_hll(const char *) { not_yet("HLL"); }
WEAK void vyemul_syslib(const char *) { not_yet("SYSLIB"); }
WEAK version_expr *vyemul_new_vers_pattern(version_expr *entry) { return entry; }

// ---------------------------------------------------------------------------
// The link sequence.

WEAK qel_section *section_for_dot() { not_yet("section_for_dot"); }

WEAK void walk_wild_section_general(wild_statement *, input_statement *, walk_wild_callback,
                                    void *) {
  not_yet("walk_wild_section_general");
}
WEAK void walk_wild_section_specs1_wild0(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs1_wild0");
}
WEAK void walk_wild_section_specs1_wild1(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs1_wild1");
}
WEAK void walk_wild_section_specs2_wild1(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs2_wild1");
}
WEAK void walk_wild_section_specs3_wild2(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs3_wild2");
}
WEAK void walk_wild_section_specs4_wild2(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs4_wild2");
}

// ---------------------------------------------------------------------------
// Object-file library.

WEAK qel_section std_section[std_section_count];

namespace {
qel_error_code standin_error;
}

WEAK void qel_set_error(qel_error_code code, ...) { standin_error = code; }
WEAK qel_error_code qel_get_error() { return standin_error; }
WEAK const char *qel_errmsg(qel_error_code code) {
  if (code == error_system_call) return strerror(errno);
  return code == error_none ? "no error" : "error";
}

WEAK link_hash_entry *qel_wrapped_link_hash_lookup(qel_file *, qel_link_info *, const char *,
                                                   bool, bool, bool) {
  not_yet("qel_wrapped_link_hash_lookup");
}
WEAK link_hash_entry *qel_link_hash_lookup(link_hash_table *, const char *, bool, bool, bool) {
  not_yet("qel_link_hash_lookup");
}
WEAK void qel_link_add_undef(link_hash_table *, link_hash_entry *) {
  not_yet("qel_link_add_undef");
}
WEAK unsigned int qel_octets_per_byte(const qel_file *) { not_yet("qel_octets_per_byte"); }
WEAK char *qel_demangle(qel_file *, const char *, int options) {
  // ELF names of these targets carry no leading character, so the plain
  // form is the name itself.
  if (options == 0) return nullptr;
  not_yet("qel_demangle");
}
WEAK qel_section *qel_get_section_by_name(qel_file *, const char *) {
  not_yet("qel_get_section_by_name");
}
WEAK qel_section *qel_make_section_anyway_with_flags(qel_file *, const char *, flagword) {
  not_yet("qel_make_section_anyway_with_flags");
}
WEAK void qel_set_gp_size(qel_file *, unsigned int) { not_yet("qel_set_gp_size"); }

// The generic hash table, chained by string.
WEAK uint32_t qel_hash_string(const char *string) {
  uint32_t h = 0;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(string); *s; s++)
    h = h * 31 + *s;
  return h;
}

WEAK void *qel_hash_allocate(qel_hash_table *, unsigned size) { return xcalloc(1, size); }

WEAK qel_hash_entry *qel_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table,
                                      const char *) {
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof *entry));
  return entry;
}

WEAK bool qel_hash_table_init_n(qel_hash_table *table, qel_hash_newfunc_type newfunc,
                                unsigned entsize, unsigned size) {
  table->buckets = static_cast<qel_hash_entry **>(xcalloc(size, sizeof(qel_hash_entry *)));
  table->newfunc = newfunc;
  table->memory = nullptr;
  table->size = size;
  table->count = 0;
  table->entsize = entsize;
  table->frozen = 0;
  return true;
}

WEAK void qel_hash_table_free(qel_hash_table *table) {
  free(table->buckets);
  table->buckets = nullptr;
}

WEAK qel_hash_entry *qel_hash_lookup(qel_hash_table *table, const char *string, bool create,
                                     bool copy) {
  uint32_t hash = qel_hash_string(string);
  uint32_t index = hash % table->size;
  for (qel_hash_entry *e = table->buckets[index]; e; e = e->next)
    if (e->hash == hash && std::strcmp(e->string, string) == 0) return e;
  if (!create) return nullptr;
  qel_hash_entry *e = table->newfunc(nullptr, table, string);
  if (e == nullptr) return nullptr;
  e->string = copy ? xstrdup(string) : string;
  e->hash = hash;
  e->next = table->buckets[index];
  table->buckets[index] = e;
  table->count++;
  return e;
}

// ---------------------------------------------------------------------------
// Support library: open-addressing hash table and wildcard matching.

WEAK hashval_t htab_hash_string(const void *text) {
  hashval_t h = 0;
  for (const unsigned char *s = static_cast<const unsigned char *>(text); *s; s++)
    h = h * 67 + *s - 113;
  return h;
}

WEAK htab_t htab_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f) {
  htab_t t = static_cast<htab_t>(xcalloc(1, sizeof *t));
  t->size = size < 7 ? 7 : size * 2 + 1;
  t->entries = static_cast<void **>(xcalloc(t->size, sizeof(void *)));
  t->hash_f = hash_f;
  t->eq_f = eq_f;
  t->del_f = del_f;
  return t;
}

WEAK void **htab_find_slot(htab_t table, const void *element, insert_option insert) {
  size_t i = table->hash_f(element) % table->size;
  for (size_t n = 0; n < table->size; n++, i = (i + 1) % table->size) {
    void **slot = &table->entries[i];
    if (*slot == HTAB_EMPTY_ENTRY) {
      if (insert == NO_INSERT) return nullptr;
      if (table->n_elements + 1 >= table->size) not_yet("growing hash tables");
      table->n_elements++;
      return slot;
    }
    if (table->eq_f(*slot, element)) return slot;
  }
  return nullptr;
}

WEAK void *htab_find(htab_t table, const void *element) {
  void **slot = htab_find_slot(table, element, NO_INSERT);
  return slot ? *slot : nullptr;
}

WEAK int fnmatch(const char *pattern, const char *string, int flags) {
  (void)flags;
  for (;; pattern++, string++) {
    char p = *pattern;
    if (p == 0) return *string ? FNM_NOMATCH : 0;
    if (p == '*') {
      while (pattern[1] == '*') pattern++;
      if (pattern[1] == 0) return 0;
      for (const char *s = string; *s; s++)
        if (fnmatch(pattern + 1, s, flags) == 0) return 0;
      return FNM_NOMATCH;
    }
    if (*string == 0) return FNM_NOMATCH;
    if (p == '?') continue;
    if (p == '[') {
      const char *q = pattern + 1;
      bool negate = *q == '!' || *q == '^';
      if (negate) q++;
      bool found = false;
      bool first = true;
      for (; *q && (first || *q != ']'); q++, first = false) {
        if (q[1] == '-' && q[2] && q[2] != ']') {
          if (*string >= q[0] && *string <= q[2]) found = true;
          q += 2;
        } else if (*q == *string) {
          found = true;
        }
      }
      if (*q != ']') return FNM_NOMATCH;
      if (found == negate) return FNM_NOMATCH;
      pattern = q;
      continue;
    }
    if (p == '\\' && pattern[1]) p = *++pattern;
    if (p != *string) return FNM_NOMATCH;
  }
}
