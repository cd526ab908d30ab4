// qelinfo: shows what the qel library makes of files. A development tool,
// built with the tests and never installed.
//
// Usage:
//   qelinfo [--target NAME] FILE...     describe each file
//   qelinfo --target NAME               print the vector NAME selects
//   qelinfo [--target NAME] -x SECTION FILE
//                                       hex dump of one section's contents
//   qelinfo --list                      the names of the target table
//   qelinfo [--target NAME] --armap FILE...
//                                       an archive's symbol map
//   qelinfo [--target NAME] --relocated SECTION FILE
//                                       hex dump of one section as the
//                                       debugging readers see it (relocated
//                                       in a relocatable object, else raw)
//   qelinfo [--target NAME] --line SECTION OFFSET ... FILE
//                                       the source location of each offset
//   qelinfo [--target NAME] --symbol-line NAME ... FILE
//                                       where each symbol was declared
//   qelinfo [--target NAME] --synthetic FILE...
//                                       the vector's synthetic symbols, one
//                                       "synthetic ADDRESS NAME" a line
//   qelinfo [--target NAME] --print-private FILE...   (or --private)
//                                       the vector's private-data printer
//   qelinfo [--target NAME] --print-dynamic-symbols FILE...
//                                       the same for the dynamic symbols
//   qelinfo --vdso                      this process's vDSO, read through a
//                                       memory-copy callback as an image of
//                                       another address space: "vdso header
//                                       ADDRESS", "vdso load-base ADDRESS",
//                                       then its description
//   qelinfo [--target NAME] --print-symbols FILE...
//                                       each symbol as the vector's
//                                       print_symbol prints it (kind all),
//                                       one symbol a line group
//   qelinfo --write-archive OUT [--target NAME] [--thin] [--deterministic]
//           [--no-map] MEMBER...        writes the archive OUT of the
//                                       members (through the target's
//                                       archive writer; a map unless
//                                       --no-map)
//
// NAME is a vector name or a configuration triplet. Errors are printed as
// "qelinfo: NAME: MESSAGE" with the library's error text, and the exit
// status is then 1.
//
// Output of a description (one item per line, fields separated by blanks;
// numbers in hexadecimal without prefix unless stated):
//   file NAME
//   target VECTOR
//   format object|archive|core
//   arch PRINTABLE-NAME
//   flags FILE-FLAGS
//   section INDEX NAME flags=FLAGS size=SIZE vma=VMA lma=LMA align=2**POWER
//   comdat SECTION NAME                (a COFF section's COMDAT symbol)
//   symbol VALUE CLASS NAME            (CLASS: the class letter, as nm)
//   reloc SECTION OFFSET TYPE SYMBOL+ADDEND   (or SYMBOL-ADDEND)
//   armap SYMBOL MEMBER                (archives with a map; added with the
//                                       archive reader, which owns the map)
//   member NAME                        (followed by the member's own
//                                       description, indented two blanks)
// A location prints "line SECTION+0xOFFSET FILE:LINE FUNCTION" (a missing
// file or function as "??"), then "inlined-by FILE:LINE FUNCTION" for each
// call site of the inliner chain, or "line SECTION+0xOFFSET not found".
// A declaration prints "symbol-line NAME FILE:LINE" or "symbol-line NAME
// not found".
// A hex dump prints lines "OFFSET  XX XX ... XX" of 16 bytes. After a
// relocated read or the lookups qelinfo checks that every section's
// placement (address, output section and offset) is as before, and fails
// with "placement changed" otherwise.
//
// Later formats extend the items; keep each item one line with the keyword
// first so that tests can FileCheck it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/coff/coff-qel.h"
#include "qel/elf/elf-print.h"
#include "qel/elf/elf-qel.h"
#include "qel/core/libqel.h"
#include "qel/link/simple.h"
#include "qelinfo-armap.h"

namespace {

const char *program = "qelinfo";

int report(const char *name) {
  fflush(stdout);
  fprintf(stderr, "%s: %s: %s\n", program, name, qel_errmsg(qel_get_error()));
  return 1;
}

void print_sections(qel_file *file, const std::string &indent) {
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    printf("%ssection %d %s flags=%x size=%llx vma=%llx lma=%llx align=2**%u\n", indent.c_str(), s->index, s->name,
           s->flags, static_cast<unsigned long long>(s->size), static_cast<unsigned long long>(s->vma),
           static_cast<unsigned long long>(s->lma), s->alignment_power);
}

void print_comdats(qel_file *file, const std::string &indent) {
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    if (coff_comdat_info *comdat = qel_coff_get_comdat_section(file, s))
      printf("%scomdat %s %s\n", indent.c_str(), s->name, comdat->name);
}

// The file's symbols for the lookups, as the driver reads them; null
// when it has none.
bool read_symbols(qel_file *file, std::vector<qel_symbol *> *symbols) {
  if ((file->flags & has_syms) == 0)
    return true;
  long bound = qel_get_symtab_upper_bound(file);
  if (bound < 0)
    return false;
  symbols->resize(static_cast<size_t>(bound) / sizeof(qel_symbol *) + 1);
  long count = qel_canonicalize_symtab(file, symbols->data());
  if (count < 0)
    return false;
  symbols->resize(static_cast<size_t>(count) + 1);
  return true;
}

bool print_symbols(qel_file *file, const std::string &indent, std::vector<qel_symbol *> *out) {
  if (!read_symbols(file, out))
    return false;
  for (size_t i = 0; i + 1 < out->size(); i++) {
    symbol_info info;
    qel_symbol_info((*out)[i], &info);
    printf("%ssymbol %016llx %c %s\n", indent.c_str(), static_cast<unsigned long long>(info.value), info.type,
           info.name ? info.name : "");
  }
  return true;
}

bool print_relocs(qel_file *file, std::vector<qel_symbol *> &symbols, const std::string &indent) {
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_reloc) == 0 || s->reloc_count == 0)
      continue;
    long bound = qel_get_reloc_upper_bound(file, s);
    if (bound < 0)
      return false;
    std::vector<qel_reloc *> relocs(static_cast<size_t>(bound) / sizeof(qel_reloc *) + 1);
    long count = qel_canonicalize_reloc(file, s, relocs.data(), symbols.empty() ? nullptr : symbols.data());
    if (count < 0)
      return false;
    for (long i = 0; i < count; i++) {
      qel_reloc *r = relocs[i];
      const char *sym = r->sym_ptr_ptr && *r->sym_ptr_ptr ? (*r->sym_ptr_ptr)->name : "*ABS*";
      auto addend = static_cast<long long>(r->addend);
      printf("%sreloc %s %llx %s %s%c%llx\n", indent.c_str(), s->name, static_cast<unsigned long long>(r->address),
             r->howto ? r->howto->name : "?", sym, addend < 0 ? '-' : '+',
             static_cast<unsigned long long>(addend < 0 ? -static_cast<unsigned long long>(addend) : addend));
    }
  }
  return true;
}

bool describe_object(qel_file *file, const std::string &indent) {
  printf("%sarch %s\n", indent.c_str(), qel_printable_name(file));
  printf("%sflags %x\n", indent.c_str(), file->flags);
  print_sections(file, indent);
  print_comdats(file, indent);
  qel_elf_describe(file, stdout, indent.c_str());
  std::vector<qel_symbol *> symbols;
  if (!print_symbols(file, indent, &symbols))
    return false;
  return print_relocs(file, symbols, indent);
}

bool describe(qel_file *file, const std::string &indent);

bool describe_archive(qel_file *archive, const std::string &indent) {
  for (qel_file *member = archive->target->openr_next_archived_file(archive, nullptr); member != nullptr;
       member = archive->target->openr_next_archived_file(archive, member)) {
    printf("%smember %s\n", indent.c_str(), member->filename);
    if (!describe(member, indent + "  "))
      report(member->filename);
  }
  return qel_get_error() == error_no_more_archived_files;
}

bool describe(qel_file *file, const std::string &indent) {
  char **matching = nullptr;
  qel_format format = format_unknown;
  for (qel_format f : {format_object, format_archive, format_core}) {
    if (qel_check_format_matches(file, f, f == format_object ? &matching : nullptr)) {
      format = f;
      break;
    }
    if (qel_get_error() == error_file_ambiguously_recognized) {
      fprintf(stderr, "%s: %s: matching formats:", program, file->filename);
      for (char **m = matching; m && *m; m++)
        fprintf(stderr, " %s", *m);
      fprintf(stderr, "\n");
      free(matching);
      return false;
    }
    if (qel_get_error() != error_file_not_recognized)
      return false;
  }
  if (format == format_unknown)
    return false;
  printf("%starget %s\n", indent.c_str(), file->target->name);
  printf("%sformat %s\n", indent.c_str(), qel_format_string(format));
  if (format == format_archive)
    return describe_archive(file, indent);
  return describe_object(file, indent);
}

void print_hex(const qel_byte *contents, qel_size size) {
  for (qel_size at = 0; at < size; at += 16) {
    printf("%08llx ", static_cast<unsigned long long>(at));
    for (qel_size i = at; i < at + 16 && i < size; i++)
      printf(" %02x", contents[i]);
    printf("\n");
  }
}

// The dynamic symbols (null-terminated; empty when there are none).
bool read_dynamic_symbols(qel_file *file, std::vector<qel_symbol *> *symbols) {
  long bound = file->target->get_dynamic_symtab_upper_bound(file);
  if (bound < 0)
    return false;
  symbols->resize(static_cast<size_t>(bound) / sizeof(qel_symbol *) + 1);
  long count = file->target->canonicalize_dynamic_symtab(file, symbols->data());
  if (count < 0)
    return false;
  symbols->resize(static_cast<size_t>(count) + 1);
  return true;
}

qel_section *find_section(qel_file *file, const char *section_name) {
  qel_section *s = qel_get_section_by_name(file, section_name);
  if (s == nullptr)
    fprintf(stderr, "%s: %s: no section %s\n", program, file->filename, section_name);
  return s;
}

// The symbols the vector makes up (PLT entries named after their symbols).
int print_synthetic(qel_file *file) {
  if (!qel_check_format(file, format_object))
    return report(file->filename);
  std::vector<qel_symbol *> symbols;
  if (!read_symbols(file, &symbols))
    return report(file->filename);
  std::vector<qel_symbol *> dynamic_symbols;
  if ((file->flags & (dynamic | exec_p)) != 0 && !read_dynamic_symbols(file, &dynamic_symbols))
    return report(file->filename);
  long dyncount = dynamic_symbols.empty() ? 0 : static_cast<long>(dynamic_symbols.size()) - 1;
  qel_symbol *made = nullptr;
  long symcount = symbols.empty() ? 0 : static_cast<long>(symbols.size()) - 1;
  long count = file->target->get_synthetic_symtab(file, symcount, symbols.empty() ? nullptr : symbols.data(), dyncount,
                                                  dynamic_symbols.empty() ? nullptr : dynamic_symbols.data(), &made);
  if (count < 0)
    return report(file->filename);
  for (long i = 0; i < count; i++)
    printf("synthetic %llx %s\n", static_cast<unsigned long long>(made[i].value + made[i].section->vma), made[i].name);
  free(made);
  return 0;
}

int print_private(qel_file *file) {
  if (!qel_check_format(file, format_object))
    return report(file->filename);
  if (!file->target->print_private_qel_data(file, stdout))
    return report(file->filename);
  return 0;
}

// Each symbol (each dynamic symbol) through the vector's own printer.
int print_symbols_all(qel_file *file, bool dynamic_table) {
  std::vector<qel_symbol *> symbols;
  if (!qel_check_format(file, format_object) ||
      !(dynamic_table ? read_dynamic_symbols(file, &symbols) : read_symbols(file, &symbols)))
    return report(file->filename);
  for (size_t i = 0; i + 1 < symbols.size(); i++) {
    file->target->print_symbol(file, stdout, symbols[i], print_symbol_all);
    printf("\n");
  }
  return 0;
}

int hex_dump(qel_file *file, const char *section_name) {
  if (!qel_check_format(file, format_object))
    return report(file->filename);
  qel_section *s = find_section(file, section_name);
  if (s == nullptr)
    return 1;
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, s, &contents)) {
    free(contents);
    return report(file->filename);
  }
  print_hex(contents, s->size);
  free(contents);
  return 0;
}

struct placement {
  qel_section *output_section;
  qel_vma output_offset;
  qel_vma vma;
  bool operator==(const placement &) const = default;
};

std::vector<placement> placements(qel_file *file) {
  std::vector<placement> all;
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    all.push_back({s->output_section, s->output_offset, s->vma});
  return all;
}

int relocated_dump(qel_file *file, const char *section_name) {
  if (!qel_check_format(file, format_object))
    return report(file->filename);
  qel_section *s = find_section(file, section_name);
  if (s == nullptr)
    return 1;
  std::vector<placement> before = placements(file);
  qel_byte *contents = qel_simple_get_relocated_section_contents(file, s, nullptr, nullptr);
  if (placements(file) != before) {
    fprintf(stderr, "%s: %s: placement changed\n", program, file->filename);
    free(contents);
    return 1;
  }
  if (contents == nullptr)
    return report(file->filename);
  print_hex(contents, s->rawsize != 0 ? s->rawsize : s->size);
  free(contents);
  return 0;
}

const char *or_unknown(const char *text) {
  return text != nullptr && *text != '\0' ? text : "??";
}

struct line_query {
  const char *section;
  qel_vma offset;
};

int print_lines(qel_file *file, const std::vector<line_query> &queries, const std::vector<const char *> &names) {
  if (!qel_check_format(file, format_object))
    return report(file->filename);
  std::vector<qel_symbol *> symbols;
  if (!read_symbols(file, &symbols))
    return report(file->filename);
  qel_symbol **syms = symbols.empty() ? nullptr : symbols.data();
  std::vector<placement> before = placements(file);
  int status = 0;
  for (const line_query &q : queries) {
    qel_section *s = find_section(file, q.section);
    if (s == nullptr) {
      status = 1;
      continue;
    }
    const char *filename = nullptr, *function = nullptr;
    unsigned int line = 0;
    bool found = file->target->find_nearest_line(file, s, syms, q.offset, &filename, &function, &line);
    fflush(stderr);
    printf("line %s+0x%llx ", q.section, static_cast<unsigned long long>(q.offset));
    if (!found) {
      printf("not found\n");
      continue;
    }
    printf("%s:%u %s\n", or_unknown(filename), line, or_unknown(function));
    while (file->target->find_inliner_info(file, &filename, &function, &line))
      printf("inlined-by %s:%u %s\n", or_unknown(filename), line, or_unknown(function));
  }
  for (const char *name : names) {
    qel_symbol *symbol = nullptr;
    for (qel_symbol *sym : symbols)
      if (sym != nullptr && strcmp(sym->name, name) == 0)
        symbol = sym;
    const char *filename = nullptr;
    unsigned int line = 0;
    if (symbol != nullptr && file->target->find_line(file, syms, symbol, &filename, &line))
      printf("symbol-line %s %s:%u\n", name, or_unknown(filename), line);
    else
      printf("symbol-line %s not found\n", name);
  }
  if (placements(file) != before) {
    fprintf(stderr, "%s: %s: placement changed\n", program, file->filename);
    status = 1;
  }
  return status;
}

// The members are opened for reading and handed to the archive, which
// writes them when it is closed.
int write_archive(const char *out, const char *target, bool thin, bool deterministic, bool map,
                  const std::vector<const char *> &members) {
  qel_file *archive = qel_openw(out, target);
  if (archive == nullptr)
    return report(out);
  archive->is_thin_archive = thin;
  archive->has_armap = map;
  if (deterministic)
    archive->flags |= deterministic_output;
  if (!qel_set_format(archive, format_archive))
    return report(out);
  qel_file *last = nullptr;
  for (const char *name : members) {
    qel_file *member = qel_openr(name, target);
    if (member == nullptr)
      return report(name);
    if (last == nullptr)
      qel_set_archive_head(archive, member);
    else
      last->archive_next = member;
    last = member;
  }
  if (!qel_close(archive))
    return report(out);
  qel_cache_close_all();
  return 0;
}

// The C library's reader of the auxiliary vector, declared here: its
// header brings the system's ELF declarations, which clash with the
// library's own.
extern "C" unsigned long getauxval(unsigned long type);
// The auxiliary vector's entry for the vDSO's file header.
constexpr unsigned long auxv_sysinfo_ehdr = 33;

// The other address space of --vdso is this one.
int copy_from_memory(qel_vma address, unsigned char *buffer, qel_size length) {
  memcpy(buffer, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), length);
  return 0;
}

int describe_vdso() {
  qel_vma header = getauxval(auxv_sysinfo_ehdr);
  if (header == 0) {
    fprintf(stderr, "%s: no vDSO\n", program);
    return 1;
  }
  qel_file *templ = _qel_new_qel();
  if (templ == nullptr)
    return report("vdso");
  templ->target = &qel_elf64_x86_64_vec;
  qel_vma load_base = 0;
  qel_file *file = qel_elf_qel_from_remote_memory(templ, header, &load_base, copy_from_memory);
  _qel_delete_qel(templ);
  if (file == nullptr)
    return report("vdso");
  printf("vdso header %llx\n", static_cast<unsigned long long>(header));
  printf("vdso load-base %llx\n", static_cast<unsigned long long>(load_base));
  printf("file %s\n", file->filename);
  int status = describe(file, "") ? 0 : report("vdso");
  qel_close(file);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  qel_init();
  qel_set_error_program_name(program);
  const char *target = nullptr;
  const char *dump = nullptr;
  const char *relocated = nullptr;
  bool armap = false;
  std::vector<line_query> lines;
  std::vector<const char *> symbol_lines;
  bool print_all = false;
  bool synthetic = false;
  bool print_dynamic = false;
  bool print_private_data = false;
  const char *archive_out = nullptr;
  bool thin = false, deterministic = false, map = true;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--target") == 0 && i + 1 < argc)
      target = argv[++i];
    else if (strcmp(argv[i], "-x") == 0 && i + 1 < argc)
      dump = argv[++i];
    else if (strcmp(argv[i], "--relocated") == 0 && i + 1 < argc)
      relocated = argv[++i];
    else if (strcmp(argv[i], "--line") == 0 && i + 2 < argc) {
      lines.push_back({argv[i + 1], strtoull(argv[i + 2], nullptr, 0)});
      i += 2;
    } else if (strcmp(argv[i], "--symbol-line") == 0 && i + 1 < argc)
      symbol_lines.push_back(argv[++i]);
    else if (strcmp(argv[i], "--armap") == 0)
      armap = true;
    else if (strcmp(argv[i], "--vdso") == 0)
      return describe_vdso();
    else if (strcmp(argv[i], "--print-symbols") == 0)
      print_all = true;
    else if (strcmp(argv[i], "--print-dynamic-symbols") == 0)
      print_dynamic = true;
    else if (strcmp(argv[i], "--synthetic") == 0)
      synthetic = true;
    else if (strcmp(argv[i], "--print-private") == 0 || strcmp(argv[i], "--private") == 0)
      print_private_data = true;
    else if (strcmp(argv[i], "--write-archive") == 0 && i + 1 < argc)
      archive_out = argv[++i];
    else if (strcmp(argv[i], "--thin") == 0)
      thin = true;
    else if (strcmp(argv[i], "--deterministic") == 0)
      deterministic = true;
    else if (strcmp(argv[i], "--no-map") == 0)
      map = false;
    else if (strcmp(argv[i], "--list") == 0) {
      const char **names = qel_target_list();
      for (const char **n = names; n && *n; n++)
        printf("%s\n", *n);
      free(names);
      return 0;
    } else
      files.push_back(argv[i]);
  }
  if (archive_out != nullptr)
    return write_archive(archive_out, target, thin, deterministic, map, files);
  if (files.empty()) {
    if (target == nullptr) {
      fprintf(stderr, "usage: %s [--target NAME] [-x SECTION] FILE... | --list\n", program);
      return 2;
    }
    const qel_target *t = qel_find_target(target, nullptr);
    if (t == nullptr)
      return report(target);
    printf("%s\n", t->name);
    return 0;
  }
  int status = 0;
  for (const char *name : files) {
    qel_file *file = qel_openr(name, target);
    if (file == nullptr) {
      status |= report(name);
      continue;
    }
    file->flags |= decompress;  // as the driver opens every input
    if (armap) {
      if (!qelinfo_print_armap(file))
        status |= report(name);
    } else if (!lines.empty() || !symbol_lines.empty()) {
      status |= print_lines(file, lines, symbol_lines);
    } else if (relocated) {
      status |= relocated_dump(file, relocated);
    } else if (print_dynamic) {
      status |= print_symbols_all(file, true);
    } else if (synthetic) {
      status |= print_synthetic(file);
    } else if (print_private_data) {
      status |= print_private(file);
    } else if (print_all) {
      status |= print_symbols_all(file, false);
    } else if (dump) {
      status |= hex_dump(file, dump);
    } else {
      printf("file %s\n", name);
      if (!describe(file, ""))
        status |= report(name);
    }
    qel_close(file);
  }
  qel_cache_close_all();
  return status;
}
