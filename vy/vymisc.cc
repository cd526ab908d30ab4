// The message formatter and its printers.
#include "vy/vymisc.h"

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-qel.h"
#include "qel/core/libqel.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "vy/vyheaders.h"
#include "vy/vy.h"
#include "vy/script/vyexp.h"
#include "vy/script/vylang.h"
#include "vy/script/vylex.h"

#define VY_MODULE "vy/vymisc"

namespace {

// Parameters and ANSI qualifiers, as messages and the map file show names.
constexpr int demangle_params_ansi = 3;

// The "In function" header last printed by %C or %H: its file and private
// copies of its source file name and function name.
const qel_file *last_file = nullptr;
char *last_filename = nullptr;
char *last_function = nullptr;

void forget_function_context() {
  last_file = nullptr;
  free(last_filename);
  last_filename = nullptr;
  free(last_function);
  last_function = nullptr;
}

void put_text(FILE *fp, const char *text) {
  if (text != nullptr)
    fputs(text, fp);
}

void put_hex(FILE *fp, uint64_t value) {
  fprintf(fp, "%" PRIx64, value);
}

// %B
void print_file(FILE *fp, const qel_file *file) {
  if (file == nullptr) {
    put_text(fp, program_name);
    fputs(" generated", fp);
    return;
  }
  if (file->my_archive != nullptr) {
    put_text(fp, file->my_archive->filename);
    fputc('(', fp);
    put_text(fp, file->filename);
    fputc(')', fp);
    return;
  }
  put_text(fp, file->filename);
}

// The name shown after a section's own: the group of an ELF section (none
// for the group section itself), the COMDAT name of a COFF section.
const char *section_group_name(const qel_section *section) {
  qel_file *owner = section->owner;
  if (owner == nullptr || owner->target == nullptr)
    return nullptr;
  if (owner->target->flavour == flavour_coff) {
    if (qel_coff_comdat_name_hook == nullptr)
      return nullptr;
    return qel_coff_comdat_name_hook(owner, const_cast<qel_section *>(section));
  }
  if (owner->target->flavour != flavour_elf || section->format_data == nullptr)
    return nullptr;
  if (elf_next_in_group(section) == nullptr || (section->flags & sec_group))
    return nullptr;
  return elf_group_name(section);
}

// %A
void print_section(FILE *fp, const qel_section *section) {
  if (section == nullptr) {
    fputs("*unknown*", fp);
    return;
  }
  put_text(fp, section->name);
  const char *group = section_group_name(section);
  if (group != nullptr) {
    fputc('[', fp);
    put_text(fp, group);
    fputc(']', fp);
  }
}

// %T
void print_symbol(FILE *fp, const char *name) {
  if (name == nullptr || *name == '\0') {
    fputs("no symbol", fp);
    return;
  }
  if (demangling) {
    char *demangled = qel_demangle(link_info.output_file, name, demangle_params_ansi);
    if (demangled != nullptr) {
      fputs(demangled, fp);
      free(demangled);
      return;
    }
  }
  fputs(name, fp);
}

// %I
void print_input_statement(FILE *fp, const input_statement *entry) {
  if (entry == nullptr)
    return;
  const char *archive = nullptr, *file = nullptr;
  const char *local = entry->local_sym_name;
  if (entry->the_qel != nullptr) {
    file = entry->the_qel->filename;
    if (entry->the_qel->my_archive != nullptr)
      archive = entry->the_qel->my_archive->filename;
  }
  if (archive != nullptr) {
    fputc('(', fp);
    fputs(archive, fp);
    fputc(')', fp);
  }
  put_text(fp, local);
  if (archive == nullptr && file != nullptr && (local == nullptr || filename_cmp(local, file) != 0)) {
    fputs(" (", fp);
    fputs(file, fp);
    fputc(')', fp);
  }
}

// %S
void print_script_position(FILE *fp, const exp_node *node) {
  const char *file = node != nullptr ? node->type.filename : vylex_filename();
  unsigned line = node != nullptr ? node->type.lineno : lineno;
  if (file != nullptr)
    fprintf(fp, "%s:%u", file, line);
}

// %R
void print_reloc(FILE *fp, const qel_reloc *reloc) {
  if (reloc == nullptr)
    return;
  if (reloc->sym_ptr_ptr != nullptr && *reloc->sym_ptr_ptr != nullptr)
    put_text(fp, (*reloc->sym_ptr_ptr)->name);
  fputs("+0x", fp);
  put_hex(fp, reloc->addend);
  fputs(" (type ", fp);
  if (reloc->howto != nullptr)
    put_text(fp, reloc->howto->name);
  fputc(')', fp);
}

void print_section_offset(FILE *fp, const qel_section *section, uint64_t offset) {
  fputc('(', fp);
  print_section(fp, section);
  fputs("+0x", fp);
  put_hex(fp, offset);
  fputc(')', fp);
}

bool same_text(const char *a, const char *b) {
  return strcmp(a, b) == 0;
}

bool find_nearest_line(qel_file *file, qel_section *section, uint64_t offset, const char **filename,
                       const char **function, unsigned *line) {
  if (file->target == nullptr || file->target->find_nearest_line == nullptr)
    return false;
  return file->target->find_nearest_line(file, section, file->outsymbols, offset, filename, function, line);
}

// %C, %D, %G and %H: the source location of an offset in a section.
void print_location(FILE *fp, char kind, qel_file *file, qel_section *section, uint64_t offset) {
  if (file == nullptr) {
    print_file(fp, file);
    fputc(':', fp);
    print_section_offset(fp, section, offset);
    forget_function_context();
    return;
  }
  if (!qel_generic_link_read_symbols(file))
    einfo("%B%F: could not read symbols: %E\n", file);

  const char *filename = nullptr, *function = nullptr;
  unsigned line = 0;
  if (!find_nearest_line(file, section, offset, &filename, &function, &line)) {
    print_file(fp, file);
    fputc(':', fp);
    print_section_offset(fp, section, offset);
    forget_function_context();
    return;
  }

  bool forget_after = true;
  if ((kind == 'C' || kind == 'H') && function != nullptr) {
    forget_after = false;
    bool same_context = last_file != nullptr && last_filename != nullptr && last_function != nullptr &&
                        last_file == file && (filename == nullptr || same_text(last_filename, filename)) &&
                        same_text(last_function, function);
    if (!same_context) {
      print_file(fp, file);
      fputs(": In function `", fp);
      print_symbol(fp, function);
      fputs("':\n", fp);
      // Copy before freeing: the new names may be the remembered ones.
      char *new_filename = filename != nullptr ? xstrdup(filename) : nullptr;
      char *new_function = xstrdup(function);
      forget_function_context();
      last_file = file;
      last_filename = new_filename;
      last_function = new_function;
    }
  } else {
    print_file(fp, file);
    fputc(':', fp);
  }

  if (filename != nullptr)
    fprintf(fp, "%s:", filename);

  bool done = false;
  if (kind == 'G' && function != nullptr) {
    print_symbol(fp, function);
    done = true;
  } else if (filename != nullptr && line != 0) {
    fprintf(fp, "%u", line);
    if (kind == 'H')
      fputc(':', fp);
    else
      done = true;
  }
  if (!done)
    print_section_offset(fp, section, offset);
  if (forget_after)
    forget_function_context();
}

}  // namespace

void vy_forget_function_context() {
  forget_function_context();
}

void vfinfo(FILE *fp, const char *fmt, va_list ap, bool is_warning) {
  bool fatal = false;
  while (*fmt != '\0') {
    // One write for each run of ordinary characters.
    const char *run = fmt;
    while (*fmt != '\0' && *fmt != '%')
      fmt++;
    if (fmt != run)
      fwrite(run, 1, fmt - run, fp);
    if (*fmt == '\0')
      break;

    fmt++;  // the '%'
    char directive = *fmt;
    if (directive == '\0') {
      fputc('%', fp);
      break;
    }
    fmt++;
    switch (directive) {
    case '%': fputc('%', fp); break;
    case 'X': config.make_executable = false; break;
    case 'F': fatal = true; break;
    case 'P': put_text(fp, program_name); break;
    case 'E': put_text(fp, qel_errmsg(qel_get_error())); break;
    case 'V': fprintf(fp, "%016" PRIx64, va_arg(ap, uint64_t)); break;
    case 'v': put_hex(fp, va_arg(ap, uint64_t)); break;
    case 'W': {
      uint64_t value = va_arg(ap, uint64_t);
      char digits[17];
      int n = snprintf(digits, sizeof digits, "%" PRIx64, value);
      for (int i = n; i < 8; i++)
        fputc(' ', fp);
      fputs("0x", fp);
      fputs(digits, fp);
      break;
    }
    case 'T': print_symbol(fp, va_arg(ap, const char *)); break;
    case 'A': print_section(fp, va_arg(ap, const qel_section *)); break;
    case 'B': print_file(fp, va_arg(ap, const qel_file *)); break;
    case 'I': print_input_statement(fp, va_arg(ap, const input_statement *)); break;
    case 'R': print_reloc(fp, va_arg(ap, const qel_reloc *)); break;
    case 'S': print_script_position(fp, va_arg(ap, const exp_node *)); break;
    case 'C':
    case 'D':
    case 'G':
    case 'H': {
      qel_file *file = va_arg(ap, qel_file *);
      qel_section *section = va_arg(ap, qel_section *);
      uint64_t offset = va_arg(ap, uint64_t);
      print_location(fp, directive, file, section, offset);
      break;
    }
    case 's': put_text(fp, va_arg(ap, const char *)); break;
    case 'd': fprintf(fp, "%d", va_arg(ap, int)); break;
    case 'u': fprintf(fp, "%u", va_arg(ap, unsigned)); break;
    case 'p': fprintf(fp, "%p", va_arg(ap, void *)); break;
    case 'l':
      if (*fmt == 'd') {
        fprintf(fp, "%ld", va_arg(ap, long));
        fmt++;
      } else if (*fmt == 'u') {
        fprintf(fp, "%lu", va_arg(ap, unsigned long));
        fmt++;
      } else {
        fputs("%l", fp);
      }
      break;
    default:
      fputc('%', fp);
      fputc(directive, fp);
      break;
    }
  }

  if (is_warning && config.fatal_warnings)
    config.make_executable = false;
  if (fatal)
    xexit(1);
}

void einfo(const char *fmt, ...) {
  fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vfinfo(stderr, fmt, ap, true);
  va_end(ap);
  fflush(stderr);
}

void info_msg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfinfo(stdout, fmt, ap, false);
  va_end(ap);
}

void minfo(const char *fmt, ...) {
  if (config.map_file == nullptr)
    return;
  va_list ap;
  va_start(ap, fmt);
  vfinfo(config.map_file, fmt, ap, false);
  va_end(ap);
}

void lfinfo(FILE *fp, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfinfo(fp, fmt, ap, false);
  va_end(ap);
}

void info_assert(const char *module, int line) {
  einfo("%F%P: internal error %s %d\n", module, line);
  std::exit(1);  // not reached: %F ends the run
}

void vy_abort(const char *module, int line, const char *function) {
  if (function != nullptr)
    einfo("%P: internal error: aborting at %s line %d in %s\n", module, line, function);
  else
    einfo("%P: internal error: aborting at %s line %d\n", module, line);
  einfo("%P%F: please report this bug\n");
  std::exit(1);  // not reached
}

void vy_print_script_text(FILE *out, FILE *script, const char *text) {
  if (script != nullptr) {
    char buffer[8192];
    rewind(script);
    size_t n;
    // Whatever was read is written as it is: NUL bytes and '%' included.
    while ((n = fread(buffer, 1, sizeof buffer, script)) > 0)
      fwrite(buffer, 1, n, out);
    rewind(script);
    return;
  }
  if (text != nullptr)
    fputs(text, out);
}

void print_space() {
  if (config.map_file != nullptr)
    fputc(' ', config.map_file);
}

void print_nl() {
  if (config.map_file != nullptr)
    fputc('\n', config.map_file);
}
