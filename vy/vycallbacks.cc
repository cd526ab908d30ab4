// The link callbacks: every event the library reports during a link becomes
// a message here, in the driver's formatter.  Errors are marked with %X and
// the link goes on, so that all problems of a link are listed before it
// fails; only table failures and internal errors stop at once.
#include "vy/vycallbacks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qel/core/archive.h"
#include "qel/link/linker.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/plugin.h"
#include "vy/script/vylang.h"
#include "vy/vymisc.h"

// Turns the library's link events into driver messages and records. The link_callbacks table at
// the end is how the library reaches these functions; they return true so that the link goes on,
// while %X in a message marks it as failed. Archive members become input statements, constructors
// become set entries, and the rest mostly report. State kept between calls limits repeated
// messages and is cleared by vycallbacks_reset, and the add_ functions for option names fill
// tables in link_info that later events consult.
#define VY_MODULE "vy/vycallbacks"

// Counted down by reloc_overflow, one for each overflow it describes. A negative value other than
// overflow_cutoff_reached means no limit.
int overflow_cutoff_limit = 10;

namespace {

// The name last reported as undefined (a private copy) and how many reports
// of it came in a row.
char *error_name;
// Zero for the first report of a name, so it counts the repeats and not the reports.
unsigned int error_count;

// --warn-once: the names already reported.
qel_hash_table *undefined_once_table;

bool archive_header_printed;

// Undefined references reported in a row before the summary line.
constexpr unsigned int max_errors_in_a_row = 5;

// Makes a name table; size 0 selects the library's default. `failure` must be a fatal message
// (%F), since the table would otherwise be returned without being set up.
qel_hash_table *new_name_table(unsigned size, const char *failure) {
  qel_hash_table *table = static_cast<qel_hash_table *>(xmalloc(sizeof *table));
  bool made = size == 0 ? qel_hash_table_init(table, qel_hash_newfunc, sizeof(qel_hash_entry))
                        : qel_hash_table_init_n(table, qel_hash_newfunc, sizeof(qel_hash_entry), size);
  if (!made)
    einfo(failure);
  return table;
}

// Creates the table on its first name, so a null table pointer means that no names were given.
void enter_name(qel_hash_table **table, unsigned size, const char *name) {
  if (*table == nullptr)
    *table = new_name_table(size, "%P%F: qel_hash_table_init failed: %E\n");
  if (qel_hash_lookup(*table, name, true, true) == nullptr)
    einfo("%P%F: qel_hash_lookup failed: %E\n");
}

// Follows warning and indirect entries to the entry that holds the symbol.
link_hash_entry *real_entry(link_hash_entry *h) {
  // The step limit keeps a circular chain from hanging the link. After 1000 steps the entry
  // reached is returned, even if it is still an indirect one. Null passes straight through.
  for (int guard = 0; h != nullptr && guard < 1000; guard++) {
    if (h->type != link_hash_indirect && h->type != link_hash_warning)
      return h;
    h = h->u.i.link;
  }
  return h;
}

// The file an archive member was pulled in for, as the map shows it.
qel_file *file_to_blame(const char *name) {
  // For an undefined symbol this is the file that refers to it, for a defined or common one the
  // owner of its section. Null means that no file can be named.
  link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, false, false, true);
  if (h == nullptr)
    return nullptr;
  switch (h->type) {
  case link_hash_undefined:
  case link_hash_undefweak: return h->u.undef.owner_file;
  case link_hash_defined:
  case link_hash_defweak: return h->u.def.section->owner;
  case link_hash_common: return h->u.c.common_info != nullptr ? h->u.c.common_info->section->owner : nullptr;
  default: return nullptr;
  }
}

void print_archive_member_line(qel_file *member, const char *name) {
  if (!archive_header_printed) {
    minfo("%s", "Archive member included because of file (symbol)\n\n");
    archive_header_printed = true;
  }
  size_t len;
  if (member->my_archive != nullptr) {
    minfo("%s(%s)", member->my_archive->filename, member->filename);
    len = std::strlen(member->my_archive->filename) + std::strlen(member->filename) + 2;
  } else {
    minfo("%s", member->filename);
    len = std::strlen(member->filename);
  }
  // Aligns the second column at position 30. `libc.a(puts.o)` is 6 + 6 + 2 = 14 characters and
  // gets 16 spaces; a name longer than 28 goes on a line of its own, followed by 30 spaces. The
  // two columns are thus at least two spaces apart.
  if (len > 28) {
    minfo("\n");
    len = 0;
  }
  do {
    minfo(" ");
    len++;
  } while (len < 30);
  link_hash_entry *h =
      link_info.hash != nullptr ? qel_link_hash_lookup(link_info.hash, name, false, false, true) : nullptr;
  qel_file *blame = link_info.hash != nullptr ? file_to_blame(name) : nullptr;
  if (blame != nullptr)
    minfo("%B ", blame);
  if (h != nullptr)
    minfo("(%T)\n", h->root.string);
  else
    minfo("(%s)\n", name);
}

// The search for the relocation that names a warned symbol.
struct warning_search {
  const char *warning;
  const char *symbol;
  qel_symbol **symbols;
  // Set by the first matching relocation; it also ends the caller's walk over the sections.
  bool found;
};

// Looks through one section for a relocation against the named symbol and reports the warning at
// its address. Symbols are compared by name, and only the first hit is reported. Failure to read
// the relocations is fatal, so the code after each check can rely on a count that is not negative.
void warning_find_reloc(qel_file *file, qel_section *section, warning_search *search) {
  if (search->found)
    return;
  long size = qel_get_reloc_upper_bound(file, section);
  if (size < 0)
    einfo("%B%F: could not read relocs: %E\n", file);
  if (size == 0)
    return;
  qel_reloc **relocs = static_cast<qel_reloc **>(xmalloc(static_cast<size_t>(size)));
  long count = qel_canonicalize_reloc(file, section, relocs, search->symbols);
  if (count < 0)
    einfo("%B%F: could not read relocs: %E\n", file);
  for (long i = 0; i < count && relocs[i] != nullptr; i++) {
    qel_reloc *r = relocs[i];
    if (r->sym_ptr_ptr != nullptr && *r->sym_ptr_ptr != nullptr &&
        std::strcmp((*r->sym_ptr_ptr)->name, search->symbol) == 0) {
      einfo("%C: %s%s\n", file, section, r->address, "warning: ", search->warning);
      search->found = true;
      break;
    }
  }
  free(relocs);
}

// Offers an archive member to the plug-ins: the archive that holds it, at
// the member's place; a member of a thin archive is a file of its own.
void offer_archive_member(qel_file *member, input_statement *input) {
  // The archive's own name is passed with the member's origin and size, so the plug-in can find
  // the member inside it. A member of a thin archive, or a file without an archive, is passed
  // whole, with offset 0 and size -1.
  qel_file *archive = member->my_archive;
  if (archive != nullptr && !archive->is_thin_archive)
    plugin_offer_input(archive->filename, member->origin, int64_t(arelt_size(member)), input);
  else
    plugin_offer_input(member->filename, 0, -1, input);
}

}  // namespace

// Returns the state kept between messages to its initial values, so that a new link counts and
// reports afresh. The table's contents are released before the record that holds them.
void vycallbacks_reset() {
  free(error_name);
  error_name = nullptr;
  error_count = 0;
  if (undefined_once_table != nullptr) {
    qel_hash_table_free(undefined_once_table);
    free(undefined_once_table);
    undefined_once_table = nullptr;
  }
  archive_header_printed = false;
}

// Passes the assertion on to the earlier handler, then marks the link as failed without stopping
// it. default_qel_assert_handler must hold the handler that was in force before this one; if it
// held this function, the call would recurse without end.
void vy_qel_assert_handler(const char *format, const char *version, const char *file, int line) {
  if (default_qel_assert_handler != nullptr)
    default_qel_assert_handler(format, version, file, line);
  config.make_executable = false;
}

void add_ysym(const char *name) {
  enter_name(&link_info.notice_hash, 61, name);
}

void add_wrap(const char *name) {
  enter_name(&link_info.wrap_hash, 61, name);
}

// Reads the names to keep, separated by white space, into keep_hash and switches stripping to
// strip_some. If the file can't be opened, both are left as they were. An empty file still
// switches the mode, with an empty table.
void add_keepsyms_file(const char *filename) {
  if (link_info.strip == strip_some)
    einfo("%X%P: error: duplicate retain-symbols-file\n");
  FILE *file = std::fopen(filename, "r");
  if (file == nullptr) {
    qel_set_error(error_system_call);
    einfo("%X%P: %s: %E\n", filename);
    return;
  }
  link_info.keep_hash = new_name_table(0, "%P%F: qel_hash_table_init failed: %E\n");
  size_t bufsize = 100;
  char *buf = static_cast<char *>(xmalloc(bufsize));
  int c = std::fgetc(file);
  while (c != EOF) {
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      c = std::fgetc(file);
    if (c == EOF)
      break;
    size_t len = 0;
    while (c != EOF && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
      buf[len++] = static_cast<char>(c);
      // Growing as soon as the buffer is full leaves room for the terminator: the 100th character
      // makes len 100, the buffer becomes 200 bytes, and the zero fits at index 100.
      if (len >= bufsize) {
        bufsize *= 2;
        buf = static_cast<char *>(xrealloc(buf, bufsize));
      }
      c = std::fgetc(file);
    }
    buf[len] = '\0';
    if (qel_hash_lookup(link_info.keep_hash, buf, true, true) == nullptr)
      einfo("%P%F: qel_hash_lookup for insertion failed: %E\n");
  }
  std::fclose(file);
  free(buf);
  // Tested before strip is overwritten, while it still shows what earlier options asked for.
  if (link_info.strip != strip_none)
    einfo("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  link_info.strip = strip_some;
}

// Wraps an archive member in a new input statement and adds it to the link. Plug-ins see the
// member first; if one claims it, the library is handed the statement's file through
// `replacement`, which is otherwise not written. The map line names the original member, even when
// it was claimed.
bool add_archive_element(qel_link_info *, qel_file *member, const char *name, qel_file **replacement) {
  input_statement *input = static_cast<input_statement *>(stat_alloc(sizeof *input));
  // The claim test below and the statement's other flags depend on starting from zero.
  std::memset(input, 0, sizeof *input);
  input->header.kind = stmt_input;
  input->filename = member->filename;
  input->local_sym_name = member->filename;
  input->the_qel = member;
  if (plugin_active_plugins_p() && !no_more_claiming) {
    offer_archive_member(member, input);
    if (input->flags.claimed) {
      input->flags.claim_archive = 1;
      *replacement = input->the_qel;
    }
  }
  vylang_add_file(input);
  if (config.map_file != nullptr)
    print_archive_member_line(member, name);
  if (trace_files || verbose)
    info_msg("%I\n", input);
  return true;
}

// Reports a second definition unless it is harmless: multiple definitions are allowed, both are
// absolute with the same value, or one of them lies in a discarded section. The entry must be
// defined, weakly defined or indirect; any other type aborts.
bool multiple_definition(qel_link_info *info, link_hash_entry *entry, qel_file *nfile, qel_section *nsec,
                         qel_vma nval) {
  if (info->allow_multiple_definition)
    return true;
  qel_section *osec;
  qel_vma oval;
  qel_file *ofile;
  switch (entry->type) {
  case link_hash_defined:
  case link_hash_defweak:
    osec = entry->u.def.section;
    oval = entry->u.def.value;
    ofile = osec->owner;
    break;
  // An indirect symbol has no section or file of its own, so the indirect section stands in and
  // the `first defined here` line is left out.
  case link_hash_indirect:
    osec = qel_ind_section_ptr;
    oval = 0;
    ofile = nullptr;
    break;
  default: vy_abort(VY_MODULE, __LINE__, "multiple_definition");
  }
  // An output section that is the absolute section marks an input section as discarded. Two
  // absolute symbols of value 0x10 agree and pass; 0x10 against 0x20 is reported.
  if (qel_is_abs_section(osec)) {
    if (qel_is_abs_section(nsec)) {
      if (nval == oval)
        return true;
    } else if (nsec->output_section != nullptr && qel_is_abs_section(nsec->output_section)) {
      return true;
    }
  } else {
    // A definition in a discarded section does not clash.
    if (osec->output_section != nullptr && qel_is_abs_section(osec->output_section))
      return true;
    if (!qel_is_abs_section(nsec) && nsec->output_section != nullptr && qel_is_abs_section(nsec->output_section))
      return true;
  }
  const char *name = entry->root.string;
  // Without a new file, the older definition is the only place that can be shown.
  if (nfile != nullptr) {
    einfo("%X%C: multiple definition of `%T'\n", nfile, nsec, nval, name);
    if (ofile != nullptr)
      einfo("%D: first defined here\n", ofile, osec, oval);
  } else {
    einfo("%X%C: multiple definition of `%T'\n", ofile, osec, oval, name);
  }
  // Changing the state also keeps this message from appearing again at the next clash.
  if (command_line.relax_state == relax_enabled) {
    einfo("%P: Disabling relaxation: it will not work with multiple definitions\n");
    command_line.relax_state = relax_disabled_by_default;
  }
  return true;
}

// Speaks only under the warn_common setting, and its messages carry no %X, so they don't fail the
// link by that mark. `entry` still describes the old symbol; the parameters beginning with n
// describe the new one.
bool multiple_common(qel_link_info *, link_hash_entry *entry, qel_file *nfile, link_hash_type ntype, qel_vma nsize) {
  if (!config.warn_common)
    return true;
  const char *name = entry->root.string;
  link_hash_type otype = entry->type;
  qel_file *ofile = nullptr;
  qel_vma osize = 0;
  if (otype == link_hash_common) {
    if (entry->u.c.common_info != nullptr && entry->u.c.common_info->section != nullptr)
      ofile = entry->u.c.common_info->section->owner;
    osize = entry->u.c.size;
  } else if (otype == link_hash_defined || otype == link_hash_defweak) {
    ofile = entry->u.def.section->owner;
  }
  auto is_definition = [](link_hash_type t) {
    return t == link_hash_defined || t == link_hash_defweak || t == link_hash_indirect;
  };
  if (otype == link_hash_common && is_definition(ntype)) {
    einfo("%B: warning: definition of `%T' overriding common\n", nfile, name);
    if (ofile != nullptr)
      einfo("%B: warning: common is here\n", ofile);
  } else if (is_definition(otype) && ntype == link_hash_common) {
    einfo("%B: warning: common of `%T' overridden by definition\n", nfile, name);
    if (ofile != nullptr)
      einfo("%B: warning: defined here\n", ofile);
  } else if (otype == link_hash_common && ntype == link_hash_common) {
    // With an old common of 8 bytes, a new one of 4 is overridden by the larger, another of 8 is a
    // plain repeat, and one of 16 overrides the smaller.
    if (nsize < osize) {
      einfo("%B: warning: common of `%T' overridden by larger common\n", nfile, name);
      if (ofile != nullptr)
        einfo("%B: warning: larger common is here\n", ofile);
    } else if (nsize == osize) {
      einfo("%B: warning: multiple common of `%T'\n", nfile, name);
      if (ofile != nullptr)
        einfo("%B: warning: previous common is here\n", ofile);
    } else {
      einfo("%B: warning: common of `%T' overriding smaller common\n", nfile, name);
      if (ofile != nullptr)
        einfo("%B: warning: smaller common is here\n", ofile);
    }
  } else {
    info_assert(VY_MODULE, __LINE__);
  }
  return true;
}

bool add_to_set(qel_link_info *, link_hash_entry *entry, qel_reloc_code_real code, qel_file *file, qel_section *section,
                qel_vma value) {
  if (config.warn_constructors)
    einfo("%P: warning: global constructor %s used\n", entry->root.string);
  if (!config.build_constructors)
    return true;
  vyctor_add_set_entry(entry, code, nullptr, section, value);
  // A set symbol nobody has mentioned yet is entered as undefined and put on the undefined list,
  // with this file as the one that refers to it.
  if (entry->type == link_hash_new) {
    entry->type = link_hash_undefined;
    entry->u.undef.owner_file = file;
    qel_link_add_undef(link_info.hash, entry);
  }
  return true;
}

// Adds a constructor or destructor to the set symbol for its kind, creating that symbol on first
// use. Unlike add_to_set, it gets no entry from the library and has to build the symbol's name and
// look it up.
bool constructor_callback(qel_link_info *info, bool constructor, const char *name, qel_file *file, qel_section *section,
                          qel_vma value) {
  if (config.warn_constructors)
    einfo("%P: warning: global constructor %s used\n", name);
  if (!config.build_constructors)
    return true;
  // The output format must support the constructor relocation. For a final link, support in the
  // input file's format is accepted instead; for a relocatable link it is not.
  if (qel_reloc_type_lookup(info->output_file, QEL_RELOC_CTOR) == nullptr &&
      (info->relocatable || qel_reloc_type_lookup(file, QEL_RELOC_CTOR) == nullptr))
    einfo("%P%F: QEL backend error: QEL_RELOC_CTOR unsupported\n");
  const char *set = constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  char lead = file->target->symbol_leading_char;
  // Two extra bytes, for the leading character and the terminator. With `_` as the leading
  // character, `__CTOR_LIST__` (13) becomes `___CTOR_LIST__` (14) and fills all 15 bytes.
  char *set_name = static_cast<char *>(xmalloc(std::strlen(set) + 2));
  char *p = set_name;
  if (lead != '\0')
    *p++ = lead;
  std::strcpy(p, set);
  link_hash_entry *h = qel_link_hash_lookup(info->hash, set_name, true, true, true);
  free(set_name);
  if (h == nullptr)
    einfo("%P%F: qel_link_hash_lookup failed: %E\n");
  if (h->type == link_hash_new) {
    h->type = link_hash_undefined;
    h->u.undef.owner_file = file;
    qel_link_add_undef(info->hash, h);
  }
  vyctor_add_set_entry(h, QEL_RELOC_CTOR, name, section, value);
  return true;
}

// Places a warning as exactly as its arguments allow: at an address if a section is given, without
// a place if there is no file, and at the file if no symbol is named. With a symbol, the file's
// relocations are searched for a use of it, and the file alone is named if none turns up.
bool warning_callback(qel_link_info *, const char *warning, const char *symbol, qel_file *file, qel_section *section,
                      qel_vma address) {
  // Recognised by its exact text, so this string must match the library's wording.
  if (!config.warn_multiple_gp && std::strcmp(warning, "using multiple gp values") == 0)
    return true;
  if (section != nullptr) {
    einfo("%C: %s%s\n", file, section, address, "warning: ", warning);
  } else if (file == nullptr) {
    einfo("%P: %s%s\n", "warning: ", warning);
  } else if (symbol == nullptr) {
    einfo("%B: %s%s\n", file, "warning: ", warning);
  } else {
    if (!qel_generic_link_read_symbols(file))
      einfo("%B%F: could not read symbols: %E\n", file);
    warning_search search = {warning, symbol, file->outsymbols, false};
    for (qel_section *s = file->sections; s != nullptr && !search.found; s = s->next)
      warning_find_reloc(file, s, &search);
    if (!search.found)
      einfo("%B: %s%s\n", file, "warning: ", warning);
  }
  return true;
}

// Reports an undefined reference but shortens runs of the same name. The first five are printed in
// full, the sixth becomes the `more undefined references` line, and later ones are silent. Another
// name restarts the count, so a, b, a counts as three first reports.
bool undefined_symbol(qel_link_info *, const char *name, qel_file *file, qel_section *section, qel_vma address,
                      bool is_error) {
  // Under --warn-once a name already in the table returns before the counting below, so each name
  // is reported once.
  if (config.warn_once) {
    if (undefined_once_table == nullptr)
      undefined_once_table = new_name_table(0, "%F%P: qel_hash_table_init failed: %E\n");
    if (qel_hash_lookup(undefined_once_table, name, false, false) != nullptr)
      return true;
    if (qel_hash_lookup(undefined_once_table, name, true, true) == nullptr)
      einfo("%F%P: qel_hash_lookup failed: %E\n");
  }
  if (error_name != nullptr && std::strcmp(name, error_name) == 0) {
    error_count++;
  } else {
    error_count = 0;
    free(error_name);
    // A private copy, because the comparison happens in a later call, when the caller's string may
    // be gone.
    error_name = xstrdup(name);
  }
  if (section != nullptr) {
    if (error_count < max_errors_in_a_row) {
      if (is_error)
        einfo("%X%C: undefined reference to `%T'\n", file, section, address, name);
      else
        einfo("%C: warning: undefined reference to `%T'\n", file, section, address, name);
    } else if (error_count == max_errors_in_a_row) {
      if (is_error)
        einfo("%X%D: more undefined references to `%T' follow\n", file, section, address, name);
      else
        einfo("%D: warning: more undefined references to `%T' follow\n", file, section, address, name);
    } else if (is_error) {
      // Prints no text but still marks the link as failed. Silent repeats of a mere warning skip
      // it.
      einfo("%X");
    }
  } else {
    if (error_count < max_errors_in_a_row) {
      if (is_error)
        einfo("%X%B: undefined reference to `%T'\n", file, name);
      else
        einfo("%B: warning: undefined reference to `%T'\n", file, name);
    } else if (error_count == max_errors_in_a_row) {
      if (is_error)
        einfo("%X%B: more undefined references to `%T' follow\n", file, name);
      else
        einfo("%B: warning: more undefined references to `%T' follow\n", file, name);
    } else if (is_error) {
      einfo("%X");
    }
  }
  return true;
}

// Describes a relocation that did not fit, building one line from several einfo calls; each path
// has to end that line itself.
bool reloc_overflow(qel_link_info *, link_hash_entry *entry, const char *name, const char *reloc_name, qel_vma addend,
                    qel_file *file, qel_section *section, qel_vma address) {
  if (overflow_cutoff_limit == overflow_cutoff_reached)
    return true;
  einfo("%X%H:", file, section, address);
  // With a limit of 10, ten overflows are described and bring it to 0. The eleventh prints the
  // omission notice and leaves it at -1.
  if (overflow_cutoff_limit >= 0) {
    if (overflow_cutoff_limit-- == 0) {
      einfo(" additional relocation overflows omitted from the output\n");
      return true;
    }
  }
  entry = real_entry(entry);
  // Without an entry the symbol is known just by the name passed in.
  if (entry == nullptr) {
    einfo(" relocation truncated to fit: %s against `%T'", reloc_name, name);
  } else {
    switch (entry->type) {
    case link_hash_undefined:
    case link_hash_undefweak:
      einfo(" relocation truncated to fit: %s against undefined symbol `%T'", reloc_name, entry->root.string);
      break;
    case link_hash_defined:
    case link_hash_defweak: {
      qel_section *s = entry->u.def.section;
      // An absolute symbol belongs to no input file, so the output file is named for it.
      qel_file *owner = qel_is_abs_section(s) ? link_info.output_file : s->owner;
      einfo(" relocation truncated to fit: %s against symbol `%T' defined in %A section in %B", reloc_name,
            entry->root.string, s, owner);
      break;
    }
    case link_hash_common:
      // A common symbol has no section to name yet; say what is known
      // rather than stop the link.
      einfo(" relocation truncated to fit: %s against common symbol `%T'", reloc_name, entry->root.string);
      break;
    default: vy_abort(VY_MODULE, __LINE__, "reloc_overflow");
    }
  }
  if (addend != 0)
    einfo("+%v", addend);
  einfo("\n");
  return true;
}

bool reloc_dangerous(qel_link_info *, const char *message, qel_file *file, qel_section *section, qel_vma address) {
  einfo("%X%H: dangerous relocation: %s\n", file, section, address, message);
  return true;
}

bool unattached_reloc(qel_link_info *, const char *name, qel_file *file, qel_section *section, qel_vma address) {
  einfo("%X%H: reloc refers to symbol `%T' which is not being output\n", file, section, address, name);
  return true;
}

// Traces symbols asked for through add_ysym and collects cross references; both can apply to one
// event. A null entry marks an as-needed event instead, for which `flags` carries the event's code
// and not symbol flags.
bool notice(qel_link_info *info, link_hash_entry *entry, qel_file *file, qel_section *section, qel_vma value,
            flagword flags, const char *) {
  if (entry == nullptr) {
    if (command_line.cref || nocrossref_list != nullptr)
      return handle_asneeded_cref(file, static_cast<int>(flags));
    return true;
  }
  const char *name = entry->root.string;
  if (info->notice_hash != nullptr && qel_hash_lookup(info->notice_hash, name, false, false)) {
    if (qel_is_und_section(section))
      einfo("%B: reference to %s\n", file, name);
    else
      einfo("%B: definition of %s\n", file, name);
  }
  if (command_line.cref || nocrossref_list != nullptr)
    add_cref(name, file, section, value);
  return true;
}

// The initialisers are positional, so their order must follow the fields of link_callbacks_table.
// vy_set_default_settings stores the table's address in link_info.
link_callbacks_table link_callbacks = {
    add_archive_element,
    multiple_definition,
    multiple_common,
    add_to_set,
    constructor_callback,
    warning_callback,
    undefined_symbol,
    reloc_overflow,
    reloc_dangerous,
    unattached_reloc,
    notice,
    einfo,
    info_msg,
    minfo,
    vylang_override_segment_assignment,
};
