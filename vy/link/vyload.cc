// Input loading: the walk over the statements that loads every input in
// order (archives searched on demand, groups rescanned, files that are not
// objects read as scripts in place), and the opening of the output file.
#include "vy/link/vyload.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "qel/core/archive.h"
#include "support/filenames.h"
#include "support/safe-ctype.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/vycallbacks.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vyexp.h"
#include "vy/plugin.h"
#include "vy/vyfile.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"
#include "vy/script/vylex.h"
#include "vy/vymisc.h"
#include "vy/vysignal.h"

// Loads the inputs by walking the statements in order, and opens the output file. open_input_list
// recurses through nested statements and open_input_statement passes inputs to load_symbols, which
// adds the symbols of objects and archives or has another file parsed as a script, whose
// statements are spliced into the walk. Wild statements reach load_symbols through lookup_name.
// open_output creates link_info.hash, which groups and symbol loading use, so it has to run before
// the walk.
#define VY_MODULE "vy/vyload"

const char *current_target;
// Statement up to which a rescan leaves inputs alone. open_input_list clears it after passing that
// statement, and null is what lets the rescan rules in open_input_statement take effect.
input_statement *plugin_insert;

namespace {

const qel_target *winner;

bool has_wildcard(const char *name) {
  return std::strpbrk(name, "?*[") != nullptr;
}

// A statement for a file named only by a wild statement, in no list.
input_statement *new_search_file(const char *name) {
  input_statement *p = static_cast<input_statement *>(stat_alloc(sizeof *p));
  std::memset(p, 0, sizeof *p);
  p->header.kind = stmt_input;
  p->filename = name;
  p->local_sym_name = name;
  p->target = default_target;
  p->flags.dynamic = input_flags.dynamic;
  p->flags.copy_dt_needed_entries = input_flags.copy_dt_needed_entries;
  p->flags.as_needed = input_flags.as_needed;
  p->flags.whole_archive = input_flags.whole_archive;
  p->flags.sysrooted = input_flags.sysrooted;
  p->flags.search_dirs = 1;
  p->flags.real = 1;
  // Being on input_file_chain lets the next lookup_name for this name find the statement instead
  // of making a second one.
  lang_statement_append(&input_file_chain, reinterpret_cast<lang_statement_union *>(p), &p->next_named);
  return p;
}

// --exclude-libs: the archive's symbols are not exported.
void apply_excluded_libs(qel_file *archive) {
  const char *base = lbasename(archive->filename);
  for (excluded_lib *lib = excluded_libs; lib != nullptr; lib = lib->next) {
    // With lib->name "libfoo" len is 6: "libfoo" ends at base[6], and "libfoo.a" has ".", "a" and
    // the terminator at 6, 7 and 8, so both match, while "libfoobar.a" does not. Indexing stays
    // within base because its first len characters were found equal.
    size_t len = std::strlen(lib->name);
    if (std::strcmp(lib->name, "ALL") == 0 ||
        (filename_ncmp(lib->name, base, len) == 0 &&
         (base[len] == '\0' || (base[len] == '.' && base[len + 1] == 'a' && base[len + 2] == '\0')))) {
      archive->no_export = 1;
      return;
    }
  }
}

// Adds the members one after another, whether or not a symbol needs them. The callback may supply
// a substitute file; symbols then come from that, while messages still name the member.
bool load_whole_archive(input_statement *entry) {
  qel_file *archive = entry->the_qel;
  bool loaded = true;
  for (qel_file *member = qel_openr_next_archived_file(archive, nullptr); member != nullptr;
       member = qel_openr_next_archived_file(archive, member)) {
    if (!qel_check_format(member, format_object)) {
      einfo("%F%B: member %B in archive is not an object\n", archive, member);
      loaded = false;
    }
    qel_file *subst = nullptr;
    if (!link_info.callbacks->add_archive_element(&link_info, member, "--whole-archive", &subst))
      vy_abort(VY_MODULE, __LINE__, "load_whole_archive");
    qel_file *file = subst != nullptr ? subst : member;
    if (!file->target->link_add_symbols(file, &link_info)) {
      einfo("%F%B: could not read symbols: %E\n", member);
      loaded = false;
    }
  }
  return loaded;
}

// Compares device and inode, so two paths or links to one file count as the same. If either cannot
// be examined, equal names decide.
bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
    return std::strcmp(a, b) == 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A script that INPUT or GROUP names again while its own inclusions are
// read, itself or through others, would be read without end.
void refuse_included_again(const input_statement *entry) {
  // Starts with the including script, since entry would match itself at once. If a.t names b.t and
  // b.t names a.t again, the chain from the second a.t leads over b.t to the first, and the loop
  // is reported.
  for (const input_statement *p = entry->included_by; p != nullptr; p = p->included_by)
    if (same_file(p->filename, entry->filename))
      einfo("%P%F: %s: script includes itself\n", entry->filename);
}

// A file that is neither object nor archive, read as a linker script whose
// statements go to `place`.
void load_as_script(input_statement *entry, lang_statement_list *place) {
  refuse_included_again(entry);
  // The script is parsed under the flags of the statement that named it, and the old flags come
  // back afterwards. Only missing_file is carried over, since dropping it would hide a file found
  // missing during the parse.
  input_file_flags saved_flags = input_flags;
  FILE *saved = saved_script_handle, *previous = previous_script_handle;
  vyfile_open_command_file(entry->filename);
  FILE *stream = saved_script_handle;
  push_stat_ptr(place);
  input_flags.as_needed = entry->flags.as_needed;
  input_flags.copy_dt_needed_entries = entry->flags.copy_dt_needed_entries;
  input_flags.whole_archive = entry->flags.whole_archive;
  input_flags.dynamic = entry->flags.dynamic;
  vyfile_assumed_script = true;
  parser_input = input_script;
  const input_statement *includer = lang_script_input;
  lang_script_input = entry;
  yyparse();
  lang_script_input = includer;
  vyfile_assumed_script = false;
  unsigned missing = input_flags.missing_file;
  input_flags = saved_flags;
  input_flags.missing_file |= missing;
  pop_stat_ptr();
  std::fclose(stream);
  // The scanner must not keep a handle that has just been closed.
  if (yyin == stream)
    yyin = nullptr;
  saved_script_handle = saved;
  previous_script_handle = previous;
  entry->flags.loaded = 1;
}

// Loads one input statement of the walk and splices the statements of a
// script input after it (or at the end of the current list when the script
// made output sections).
void open_input_statement(lang_statement_list *list, lang_statement_union *s, unsigned mode) {
  input_statement *entry = &s->input_statement;
  entry->target = current_target;
  // An archive is searched again because its members may define symbols that became undefined
  // since. With whole_archive its members have been added already, so it stays loaded.
  if ((mode & open_input_forced) != 0 || ((mode & open_input_rescan) != 0 && plugin_insert == nullptr)) {
    if (entry->flags.loaded && entry->the_qel != nullptr && qel_check_format(entry->the_qel, format_archive) &&
        !entry->flags.whole_archive)
      entry->flags.loaded = 0;
  }
  // An as-needed library that nothing needed may be needed by the files the
  // plug-ins added; its symbols are read again, but it is not added again.
  if ((mode & open_input_rescan) != 0 && plugin_insert == nullptr && entry->flags.loaded && entry->flags.as_needed &&
      entry->the_qel != nullptr && plugin_should_reload(entry->the_qel)) {
    entry->flags.loaded = 0;
    entry->flags.reload = 1;
  }
  lang_statement_list add;
  lang_list_init(&add);
  lang_statement_union **os_tail = lang_output_section_statement.tail;
  if (!load_symbols(entry, &add))
    config.make_executable = false;
  if (add.head == nullptr)
    return;
  if (os_tail != lang_output_section_statement.tail) {
    einfo("%P: warning: %s contains output sections; did you forget -T?\n", entry->filename);
    *stat_ptr->tail = add.head;
    stat_ptr->tail = add.tail;
  } else {
    *add.tail = s->header.next;
    // With A, S, B in the list and X, Y from script S, the result is A, S, X, Y, B. The walk reads
    // the next pointer of S only after this, so it loads X and Y before B.
    s->header.next = add.head;
    // The list's tail moves when the statement was its last.
    if (list->tail == &s->header.next)
      list->tail = add.tail;
  }
}

void open_input_list(lang_statement_list *list, unsigned mode) {
  for (lang_statement_union *s = list->head; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_constructors: open_input_list(&constructor_list, mode); break;
    case stmt_output_section: open_input_list(&s->output_section_statement.children, mode); break;
    case stmt_wild: {
      const char *name = s->wild_statement.filename;
      // A plain file name in a wild statement makes that file an input of its own. Names with
      // wildcards or the path separator are not opened here, and a rescan leaves the lookup to the
      // first walk.
      if ((mode & open_input_rescan) == 0 && name != nullptr && !has_wildcard(name) &&
          std::strchr(name, link_info.path_separator) == nullptr)
        lookup_name(name);
      open_input_list(&s->wild_statement.children, mode);
      break;
    }
    case stmt_group: {
      // Searched again while a pass adds undefined symbols.
      link_hash_entry *undefs;
      // The pass repeats while undefs_tail moves, that is, while the last pass put a new undefined
      // symbol on the list. open_input_forced makes the archives inside load again each time.
      do {
        undefs = link_info.hash->undefs_tail;
        open_input_list(&s->group_statement.children, mode | open_input_forced);
      } while (undefs != link_info.hash->undefs_tail);
      break;
    }
    case stmt_target: current_target = s->target_statement.target; break;
    case stmt_assignment:
      // Folded at its place in the walk, so that inputs loaded after it already see the symbol's
      // value.
      if (s->assignment_statement.exp->type.node_class == node_assign && s->assignment_statement.exp->assign.defsym)
        exp_fold_tree_no_dot(s->assignment_statement.exp);
      break;
    case stmt_input:
      if (s->input_statement.flags.real)
        open_input_statement(list, s, mode);
      break;
    default: break;
    }
    // Tested after the statement was handled, so a rescan still treats the statement itself as
    // lying before the insertion point.
    if (&s->input_statement == plugin_insert)
      plugin_insert = nullptr;
  }
  if (input_flags.missing_file)
    einfo("%F");
}

void open_output(const char *name) {
  VY_ASSERT(link_info.output_file == nullptr);
  output_target = lang_get_output_target();
  if (command_line.endian != endian_request_unset) {
    const qel_target *target = find_target(output_target);
    qel_endian desired = command_line.endian == endian_request_big ? qel_endian::endian_big : qel_endian::endian_little;
    // When the byte order differs, the target's own counterpart is the first choice and the
    // closest name found by the search the second. Failing both, the target stays as it was, with
    // a warning.
    if (target != nullptr && target->byteorder != desired) {
      if (target->alternative_target != nullptr && target->alternative_target->byteorder == desired) {
        output_target = target->alternative_target->name;
      } else {
        winner = nullptr;
        qel_search_for_target(closest_target_match, const_cast<qel_target *>(target));
        if (winner != nullptr)
          output_target = winner->name;
        else
          einfo("%P: warning: could not find any targets that match endianness requirement\n");
      }
    }
  }
  // Opening for writing could destroy an input that is the same file, so this test has to come
  // first.
  check_output_is_not_input(name);
  qel_file *output = qel_openw(name, output_target);
  if (output == nullptr) {
    if (qel_get_error() == error_invalid_target)
      einfo("%P%F: target %s not found\n", output_target);
    einfo("%P%F: cannot open output file %s: %E\n", name);
  }
  delete_output_file_on_failure = true;
  vy_output_incomplete(name);
  if (!qel_set_format(output, format_object))
    einfo("%P%F:%s: can not make object file: %E\n", name);
  if (!qel_set_arch_mach(output, vyfile_output_architecture, vyfile_output_machine))
    einfo("%P%F:%s: can not set architecture: %E\n", name);
  link_info.output_file = output;
  link_info.hash = output->target->link_hash_table_create(output);
  if (link_info.hash == nullptr)
    einfo("%P%F: can not create hash table: %E\n");
  qel_set_gp_size(output, g_switch_value);

  vyemul_set_output_arch();
  if (config.page_align_data && !link_info.relocatable)
    output->flags |= d_paged;
  else
    output->flags &= ~flagword(d_paged);
  if (config.text_read_only)
    output->flags |= wp_text;
  else
    output->flags &= ~flagword(wp_text);
  if (link_info.traditional_format)
    output->flags |= traditional_format;
  else
    output->flags &= ~flagword(traditional_format);
}

}  // namespace

void open_input_qels(lang_statement_list *list, unsigned mode) {
  open_input_list(list, mode);
}

bool load_symbols(input_statement *entry, lang_statement_list *place) {
  if (entry->flags.loaded)
    return true;
  vyfile_open_file(entry);
  if (entry->flags.missing_file)
    return true;
  qel_file *file = entry->the_qel;
  if (file == nullptr)
    return false;

  char **matching = nullptr;
  bool is_archive = qel_check_format(file, format_archive);
  if (!is_archive && !qel_check_format_matches(file, format_object, &matching)) {
    // Kept because the hook below may change the library's error, which the messages and the
    // choice that follows depend on.
    qel_error_code err = qel_get_error();
    if (vyemul_unrecognized_file(entry)) {
      free(matching);
      return true;
    }
    qel_set_error(err);
    if (err == error_file_ambiguously_recognized) {
      einfo("%B: file not recognized: %E\n", file);
      einfo("%B: matching formats:", file);
      for (char **p = matching; p != nullptr && *p != nullptr; p++)
        einfo(" %s", *p);
      einfo("%F\n");
    } else if (err != error_file_not_recognized || place == nullptr) {
      // Only a file of unrecognized format that comes with a place for statements goes on to be
      // read as a script. lookup_name passes no place, so a file named by a wild statement cannot
      // become one.
      einfo("%F%B: file not recognized: %E\n", file);
    }
    free(matching);
    // load_as_script opens the file again by name, so this handle goes, and entry must not keep
    // pointing to it.
    qel_close(file);
    entry->the_qel = nullptr;
    load_as_script(entry, place);
    return true;
  }
  free(matching);

  if (vyemul_recognized_file(entry))
    return true;

  if (!is_archive) {
    if (!entry->flags.reload)
      vylang_add_file(entry);
    if (trace_files || verbose)
      info_msg("%I\n", entry);
  } else {
    apply_excluded_libs(file);
    if (entry->flags.whole_archive) {
      entry->flags.loaded = load_whole_archive(entry);
      return entry->flags.loaded;
    }
  }
  if (!file->target->link_add_symbols(file, &link_info))
    einfo("%F%B: could not read symbols: %E\n", file);
  entry->flags.loaded = 1;
  return true;
}

input_statement *lookup_name(const char *name) {
  lang_statement_union *search;
  for (search = input_file_chain.head; search != nullptr; search = search->input_statement.next_named) {
    const char *local = search->input_statement.local_sym_name;
    if (local != nullptr && filename_cmp(local, name) == 0)
      break;
  }
  input_statement *entry = search != nullptr ? &search->input_statement : new_search_file(name);
  if (entry->flags.loaded || !entry->flags.real)
    return entry;
  if (!load_symbols(entry, nullptr))
    return nullptr;
  return entry;
}

void vylang_open_output(lang_statement_union *statement) {
  switch (statement->header.kind) {
  case stmt_output: open_output(statement->output_statement.name); break;
  case stmt_target: current_target = statement->target_statement.target; break;
  default: break;
  }
}

// An output target already set wins, then a current target that differs from the default, then the
// format of the first real input that proves to be an object, and last the default. The search
// opens input files on its way but loads no symbols.
const char *lang_get_output_target() {
  if (output_target != nullptr)
    return output_target;
  if (current_target != nullptr && default_target != nullptr && std::strcmp(current_target, default_target) != 0)
    return current_target;
  for (lang_statement_union *s = file_chain.head; s != nullptr; s = s->input_statement.next_loaded) {
    input_statement *entry = &s->input_statement;
    if (!entry->flags.real)
      continue;
    vyfile_open_file(entry);
    if (entry->the_qel != nullptr && qel_check_format(entry->the_qel, format_object))
      return entry->the_qel->target->name;
  }
  return default_target;
}

// Scores how alike two target names are without case and the first "big" and "little".
// "elf32-bigarm" and "elf32-littlearm" both become "elf32-arm", equal over 9 characters, and score
// 90; "elf32-arm" and "elf32-powerpc" share only "elf32-" and score 6. The factor 10 lets a full
// match beat a name that merely begins alike.
int name_compare(const char *first, const char *second) {
  auto lowered = [](const char *text) {
    char *copy = xstrdup(text);
    for (char *p = copy; *p; p++)
      *p = static_cast<char>(TOLOWER(*p));
    for (const char *word : {"big", "little"}) {
      char *at = std::strstr(copy, word);
      if (at != nullptr)
        std::memmove(at, at + std::strlen(word), std::strlen(at + std::strlen(word)) + 1);
    }
    return copy;
  };
  char *a = lowered(first), *b = lowered(second);
  int result = 0;
  while (a[result] != '\0' && a[result] == b[result])
    result++;
  if (a[result] == '\0' && b[result] == '\0')
    result *= 10;
  free(a);
  free(b);
  return result;
}

// Callback for the target search. It returns 0 on every path and leaves its result in winner,
// which the caller has to clear beforehand.
int closest_target_match(const qel_target *target, void *data) {
  const qel_target *original = static_cast<const qel_target *>(data);
  qel_endian desired = command_line.endian == endian_request_big ? qel_endian::endian_big : qel_endian::endian_little;
  if (target->byteorder != desired)
    return 0;
  if (target->flavour != original->flavour)
    return 0;
  for (const char *generic : {"elf32-big", "elf64-big", "elf32-little", "elf64-little"})
    if (std::strcmp(target->name, generic) == 0)
      return 0;
  if (winner == nullptr) {
    winner = target;
    return 0;
  }
  // On equal scores the earlier candidate stays.
  if (name_compare(target->name, original->name) > name_compare(winner->name, original->name))
    winner = target;
  return 0;
}

// Compares device and inode, which also catches a link or another path to the same file. An output
// that does not exist yet cannot be an input, and inputs that cannot be examined are passed over.
void check_output_is_not_input(const char *name) {
  struct stat out;
  if (name == nullptr || stat(name, &out) != 0)
    return;
  for (lang_statement_union *s = input_file_chain.head; s != nullptr; s = s->input_statement.next_named) {
    input_statement *entry = &s->input_statement;
    if (!entry->flags.real || entry->flags.library || entry->filename == nullptr)
      continue;
    struct stat in;
    if (stat(entry->filename, &in) != 0)
      continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      einfo("%P%F: input file `%s' is the same as the output file\n", entry->filename);
  }
}
