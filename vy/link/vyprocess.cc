// The link sequence.  lang_process reads as the table of contents of a
// link: one call per step, in order; each step is a function below it.
#include "vy/link/vyprocess.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/elf/common.h"
#include "qel/link/linker.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/link/vyctor.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vyexp.h"
#include "vy/vyfile.h"
#include "vy/script/vylang.h"
#include "vy/link/vyload.h"
#include "vy/vymisc.h"
#include "vy/link/vyorphan.h"
#include "vy/plugin.h"
#include "vy/link/vysize.h"
#include "vy/link/vywild.h"

#define VY_MODULE "vy/vyprocess"

unsigned int opb_shift;
const char *entry_section = ".text";

void lang_process() {
  lang_finish_dynamic_list();
  lang_open_output_file();
  vyemul_create_output_section_statements();
  lang_place_undefineds();
  lang_create_already_linked_table();
  lang_open_inputs();
  lang_load_plugin_outputs();
  lang_set_gc_roots();
  lang_after_open();
  lang_check();
  lang_apply_version_exports();
  vyctor_build_sets();
  lang_mark_assignments();
  lang_gc_sections();
  lang_common();
  lang_sort_sections();
  lang_map_sections();
  process_insert_statements();
  lang_place_orphans();
  lang_merge_sections();
  vyemul_before_allocation();
  lang_record_phdrs();
  lang_find_relro_sections();
  lang_size_for_layout();
  vyemul_after_allocation();
  lang_define_startof_sizeof();
  lang_do_assignments(exp_phase_final);
  vyemul_finish();
  if (command_line.check_section_addresses)
    lang_check_section_addresses();
  lang_end();
}

// ---------------------------------------------------------------------------
// Opening the output and the inputs.

void lang_finish_dynamic_list() {
  if (link_info.dynamic_list != nullptr)
    lang_finalize_version_expr_head(&link_info.dynamic_list->head);
}

void lang_open_output_file() {
  current_target = default_target;
  lang_for_each_statement(vylang_open_output);
  unsigned int octets = qel_arch_mach_octets_per_byte(vyfile_output_architecture, vyfile_output_machine);
  VY_ASSERT(octets != 0 && (octets & (octets - 1)) == 0);
  opb_shift = 0;
  while ((1u << opb_shift) < octets)
    opb_shift++;
}

void lang_place_undefineds() {
  for (symbol_chain *s = entry_symbol.next; s != nullptr; s = s->next) {
    link_hash_entry *h = qel_link_hash_lookup(link_info.hash, s->name, true, false, true);
    if (h == nullptr)
      einfo("%P%F: qel_link_hash_lookup failed: %E\n");
    if (h->type == link_hash_new) {
      h->type = link_hash_undefined;
      h->u.undef.owner_file = nullptr;
      qel_link_add_undef(link_info.hash, h);
    }
  }
}

void lang_create_already_linked_table() {
  if (!qel_section_already_linked_table_init())
    einfo("%P%F: Failed to create hash table\n");
}

void lang_open_inputs() {
  current_target = default_target;
  open_input_qels(&statement_list, open_input_normal);
}

namespace {

void lang_list_insert_after(lang_statement_list *dest, lang_statement_list *orig, lang_statement_union **field) {
  *orig->tail = *field;
  *field = orig->head;
  if (dest->tail == field)
    dest->tail = orig->tail;
}

// Where the files the plug-ins added go: in the place of the first claimed
// file, or after the last plain object loaded before a claimed archive
// member (which stands in no list), or after the last plain object.
input_statement *find_replacements_insert_point() {
  input_statement *last_object = &input_file_chain.head->input_statement;
  for (lang_statement_union *s = file_chain.head; s != nullptr; s = s->input_statement.next_loaded) {
    input_statement *entry = &s->input_statement;
    if (entry->flags.claimed)
      return entry->flags.claim_archive ? last_object : entry;
    if (entry->the_qel != nullptr && entry->the_qel->my_archive == nullptr)
      last_object = entry;
  }
  return last_object;
}

// Loads the statements appended to the current list since `added` was
// taken, and keeps its tail when the walk splices statements at its end.
void open_added_inputs(const lang_statement_list &added) {
  lang_statement_list walk = {*added.tail, stat_ptr->tail};
  if (walk.head == nullptr)
    return;
  lang_statement_union **tail = stat_ptr->tail;
  open_input_qels(&walk, open_input_normal);
  if (stat_ptr->tail == tail)
    stat_ptr->tail = walk.tail;
}

}  // namespace

void lang_load_plugin_outputs() {
  if (!plugin_active_plugins_p())
    return;
  lang_statement_list added = *stat_ptr;
  lang_statement_list files = file_chain;
  lang_statement_list inputfiles = input_file_chain;
  if (plugin_call_all_symbols_read() != 0)
    einfo("%P%F: %s: plugin reported error after all symbols read\n", plugin_error_plugin());
  link_info.loading_lto_outputs = true;
  open_added_inputs(added);
  lang_list_remove_tail(stat_ptr, &added);
  lang_list_remove_tail(&file_chain, &files);
  lang_list_remove_tail(&input_file_chain, &inputfiles);
  if (added.head == nullptr)
    return;
  plugin_insert = find_replacements_insert_point();
  VY_ASSERT(plugin_insert != nullptr);
  lang_list_insert_after(stat_ptr, &added, &plugin_insert->header.next);
  if (inputfiles.head != nullptr)
    lang_list_insert_after(&input_file_chain, &inputfiles, &plugin_insert->next_named);
  if (files.head != nullptr) {
    if (plugin_insert->filename != nullptr)
      lang_list_insert_after(&file_chain, &files, &plugin_insert->next_loaded);
    else
      lang_list_insert_after(&file_chain, &files, &file_chain.head);
  }
  open_input_qels(&statement_list, open_input_rescan);
}

void lang_set_gc_roots() {
  // symbol_chain and qel_sym_chain are the same record: next, name.
  static_assert(sizeof(symbol_chain) == sizeof(qel_sym_chain));
  symbol_chain *roots = entry_symbol.name != nullptr ? &entry_symbol : entry_symbol.next;
  link_info.gc_sym_list = reinterpret_cast<qel_sym_chain *>(roots);
}

void lang_after_open() {
  vyemul_after_open();
  qel_section_already_linked_table_free();
}

// ---------------------------------------------------------------------------
// Checking the inputs.

namespace {

void ignore_messages(const char *, ...) {}

}  // namespace

void lang_check() {
  qel_file *output = link_info.output_file;
  for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded) {
    input_statement *entry = &f->input_statement;
    qel_file *input = entry->the_qel;
    if (input == nullptr || entry->flags.claimed)
      continue;
    const qel_arch_info *compatible = qel_arch_get_compatible(input, output, command_line.accept_unknown_input_arch);
    if ((link_info.relocatable || link_info.emit_relocs) &&
        (compatible == nullptr || input->target->flavour != output->target->flavour) &&
        (input->flags & has_relocs) != 0) {
      einfo("%P%F: Relocatable linking with relocations from format %s (%B) to format %s (%B) "
            "is not supported\n",
            input->target->name, input, output->target->name, output);
    }
    if (compatible == nullptr) {
      if (command_line.warn_mismatch)
        einfo("%P%X: %s architecture of input file `%B' is incompatible with %s output\n", qel_printable_name(input),
              input, qel_printable_name(output));
    } else if (input->sections != nullptr) {
      qel_error_handler_type saved = nullptr;
      if (!command_line.warn_mismatch)
        saved = qel_set_error_handler(ignore_messages);
      bool merged = output->target->merge_private_data(input, output);
      if (!command_line.warn_mismatch)
        qel_set_error_handler(saved);
      else if (!merged)
        einfo("%P%X: failed to merge target specific data of file %B\n", input);
    }
  }
}

void lang_apply_version_exports() {
  if (command_line.version_exports_section == nullptr)
    return;
  version_expr *globals = nullptr;
  for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded) {
    qel_file *file = f->input_statement.the_qel;
    if (file == nullptr)
      continue;
    qel_section *sec = qel_get_section_by_name(file, ".exports");
    if (sec == nullptr)
      continue;
    // A size beyond the file cannot be read; such a section is skipped like
    // any other that fails to read.
    file_ptr file_size = qel_get_size(file);
    bool readable = file_size >= 0 && sec->size <= static_cast<qel_size>(file_size);
    char *contents = readable ? static_cast<char *>(xmalloc(sec->size + 1)) : nullptr;
    if (!readable || !qel_get_section_contents(file, sec, contents, 0, sec->size)) {
      einfo("%X%P: unable to read .exports section contents\n");
      free(contents);
      continue;
    }
    // The strings stay allocated: the patterns point into them.  The
    // terminating NUL keeps an unterminated last string inside the buffer.
    contents[sec->size] = '\0';
    for (char *p = contents; p < contents + sec->size; p += std::strlen(p) + 1)
      globals = lang_new_vers_pattern(globals, p, nullptr, false);
    sec->flags |= sec_exclude | sec_keep;
  }
  version_expr *locals = lang_new_vers_pattern(nullptr, xstrdup("*"), nullptr, false);
  lang_register_vers_node(command_line.version_exports_section, lang_new_vers_node(globals, locals), nullptr);
}

void lang_mark_assignments() {
  lang_do_assignments(exp_phase_mark);
  expld.phase = exp_phase_first;
}

// ---------------------------------------------------------------------------
// Garbage collection and common symbols.

void lang_gc_sections() {
  lang_gc_sections_1(statement_list.head);
  if (link_info.relocatable) {
    for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded) {
      input_statement *entry = &f->input_statement;
      if (entry->the_qel == nullptr || entry->flags.claimed)
        continue;
      for (qel_section *s = entry->the_qel->sections; s != nullptr; s = s->next)
        if ((s->flags & sec_debugging) == 0)
          s->flags &= ~flagword(sec_exclude);
    }
  }
  if (link_info.gc_sections && !link_info.output_file->target->gc_sections(link_info.output_file, &link_info))
    einfo("%X%P: can not collect garbage sections: %E\n");
}

namespace {

bool common_header_printed;

void print_one_common(const char *name, qel_size size, qel_file *owner) {
  if (!common_header_printed) {
    minfo("\nAllocating common symbols\n");
    minfo("Common symbol       size              file\n\n");
    common_header_printed = true;
  }
  char *demangled = qel_demangle(link_info.output_file, name, 3);
  const char *shown = demangled != nullptr ? demangled : name;
  minfo("%s", shown);
  size_t len = std::strlen(shown);
  free(demangled);
  if (len >= 19) {
    print_nl();
    len = 0;
  }
  while (len < 20) {
    print_space();
    len++;
  }
  minfo("0x");
  char buf[32];
  if (size <= 0xffffffffu)
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(size));
  else
    std::snprintf(buf, sizeof buf, "%016" PRIx64, static_cast<uint64_t>(size));
  minfo("%s", buf);
  for (len = std::strlen(buf); len < 16; len++)
    print_space();
  minfo("%B\n", owner);
}

}  // namespace

bool lang_one_common(link_hash_entry *h, void *threshold) {
  if (h->type != link_hash_common)
    return true;
  qel_size size = h->u.c.size;
  unsigned int power = h->u.c.common_info->alignment_power;
  if (threshold != nullptr) {
    unsigned int limit = *static_cast<unsigned int *>(threshold);
    if (config.sort_common == sort_common_descending && power < limit)
      return true;
    if (config.sort_common == sort_common_ascending && power > limit)
      return true;
  }
  qel_file *output = link_info.output_file;
  if (!output->target->define_common_symbol(output, &link_info, h))
    einfo("%P%F: Could not define common symbol `%T': %E\n", h->root.string);
  if (config.map_file != nullptr) {
    qel_file *owner = h->type == link_hash_defined || h->type == link_hash_defweak ? h->u.def.section->owner : nullptr;
    print_one_common(h->root.string, size, owner);
  }
  return true;
}

void lang_common() {
  if (command_line.inhibit_common_definition)
    return;
  if (link_info.relocatable && !command_line.force_common_definition)
    return;
  if (config.sort_common == sort_common_none) {
    qel_link_hash_traverse(link_info.hash, lang_one_common, nullptr);
  } else if (config.sort_common == sort_common_descending) {
    for (unsigned int power = 4; power > 0; power--)
      qel_link_hash_traverse(link_info.hash, lang_one_common, &power);
    unsigned int power = 0;
    qel_link_hash_traverse(link_info.hash, lang_one_common, &power);
  } else {
    for (unsigned int power = 0; power <= 4; power++)
      qel_link_hash_traverse(link_info.hash, lang_one_common, &power);
    unsigned int power = ~0u;
    qel_link_hash_traverse(link_info.hash, lang_one_common, &power);
  }
}

// ---------------------------------------------------------------------------
// Placement.

void lang_sort_sections() {
  if (sort_section != sort_none)
    update_wild_statements(statement_list.head);
}

void lang_map_sections() {
  lang_statement_iteration++;
  map_input_to_output_sections(statement_list.head, nullptr, nullptr);
}

namespace {

output_section_statement *os_of(lang_statement_union *s) {
  return &s->output_section_statement;
}

// Moves the output sections of a moved run of statements in the output
// file's section list to just after the target's section.
void move_run_sections(output_section_statement *first_os, output_section_statement *last_os,
                       output_section_statement *where) {
  qel_file *output = link_info.output_file;
  qel_section *first_sec = nullptr, *last_sec = nullptr;
  for (output_section_statement *os = first_os; os != nullptr; os = os->next_os) {
    if (os->qel_section != nullptr && os->qel_section->owner == output) {
      last_sec = os->qel_section;
      if (first_sec == nullptr)
        first_sec = last_sec;
    }
    if (os == last_os)
      break;
  }
  if (last_sec == nullptr)
    return;
  qel_section *sec = where->qel_section;
  if (sec == nullptr)
    sec = output_prev_sec_find(where);
  if (sec == nullptr || sec == last_sec)
    return;
  // The run's sections, first to last, leave the list and come back after
  // the target's section.
  if (first_sec->prev != nullptr)
    first_sec->prev->next = last_sec->next;
  else
    output->sections = last_sec->next;
  if (last_sec->next != nullptr)
    last_sec->next->prev = first_sec->prev;
  else
    output->section_last = first_sec->prev;
  last_sec->next = sec->next;
  if (sec->next != nullptr)
    sec->next->prev = last_sec;
  else
    output->section_last = last_sec;
  first_sec->prev = sec;
  sec->next = first_sec;
}

// Unlinks the run from the chain of output section statements and links
// it in again after the target.
void move_run_statements(output_section_statement *first_os, output_section_statement *last_os,
                         output_section_statement *where) {
  output_section_statement *before = first_os->prev_os;
  before->next_os = last_os->next_os;
  if (last_os->next_os == nullptr)
    lang_output_section_statement.tail = reinterpret_cast<lang_statement_union **>(&before->next_os);
  else
    last_os->next_os->prev_os = before;
  last_os->next_os = where->next_os;
  if (where->next_os == nullptr)
    lang_output_section_statement.tail = reinterpret_cast<lang_statement_union **>(&last_os->next_os);
  else
    where->next_os->prev_os = last_os;
  first_os->prev_os = where;
  where->next_os = first_os;
}

void restore_constraints(output_section_statement *first_os, output_section_statement *last_os) {
  for (output_section_statement *os = first_os; os != nullptr; os = os->next_os) {
    os->constraint = -2 - os->constraint;
    if (os == last_os)
      break;
  }
}

void fix_statement_list_tail() {
  lang_statement_union **link = &statement_list.head;
  while (*link != nullptr)
    link = &(*link)->header.next;
  statement_list.tail = link;
}

}  // namespace

void process_insert_statements() {
  output_section_statement *first_os = nullptr, *last_os = nullptr;
  // The walk starts after "*ABS*", which never moves.
  lang_statement_union *abs = reinterpret_cast<lang_statement_union *>(abs_output_section);
  lang_statement_union **s = &abs->header.next;
  while (*s != nullptr) {
    if ((*s)->header.kind == stmt_output_section) {
      output_section_statement *os = os_of(*s);
      last_os = os;
      // Invisible to lookups while it may move.
      os->constraint = -2 - os->constraint;
      if (first_os == nullptr)
        first_os = os;
      s = &(*s)->header.next;
      continue;
    }
    if ((*s)->header.kind != stmt_insert) {
      s = &(*s)->header.next;
      continue;
    }
    insert_statement *insert = &(*s)->insert_statement;
    output_section_statement *where = lang_output_section_statement_lookup(insert->where, 0, false);
    if (where != nullptr && insert->is_before) {
      do
        where = where->prev_os;
      while (where != nullptr && where->constraint < 0);
    }
    if (where == nullptr)
      einfo("%F%P: %s not found for insert\n", insert->where);

    if (last_os != nullptr) {
      move_run_statements(first_os, last_os, where);
      restore_constraints(first_os, last_os);
      move_run_sections(first_os, last_os, where);
      first_os = last_os = nullptr;
    }
    // Everything from after "*ABS*" up to the INSERT moves after the
    // target; the INSERT statement itself leaves the tree.
    lang_statement_union **ptr = insert_os_after(where);
    lang_statement_union *first = abs->header.next;
    lang_statement_union *rest = (*s)->header.next;
    // A point inside the run (the target is "*ABS*") leaves the run where
    // it is.
    bool point_in_run = ptr == &abs->header.next;
    for (lang_statement_union *p = first; p != *s && !point_in_run; p = p->header.next)
      point_in_run = ptr == &p->header.next;
    if (point_in_run || first == *s) {
      *s = rest;
    } else {
      abs->header.next = rest;
      *s = *ptr;
      *ptr = first;
    }
    fix_statement_list_tail();
#ifndef NDEBUG
    check_statement_list(&statement_list);
    check_output_section_chain();
#endif
    s = &abs->header.next;
  }
  restore_constraints(first_os, last_os);
}

// ---------------------------------------------------------------------------
// Before allocation.

void lang_merge_sections() {
  if (link_info.relocatable)
    return;
  qel_file *output = link_info.output_file;
  output->target->merge_sections(output, &link_info);
  qel_section *text = qel_get_section_by_name(output, ".text");
  if (text == nullptr)
    return;
  if (config.text_read_only)
    text->flags |= sec_readonly;
  else
    text->flags &= ~flagword(sec_readonly);
}

void lang_record_phdrs() {
  size_t alc = 10;
  qel_section **secs = static_cast<qel_section **>(xmalloc(alc * sizeof *secs));
  phdr_name_list *last = nullptr;
  output_section_statement *first = &lang_output_section_statement.head->output_section_statement;
  for (phdr_entry *l = lang_phdr_list; l != nullptr; l = l->next) {
    unsigned int c = 0;
    for (output_section_statement *os = first; os != nullptr; os = os->next_os) {
      if (os->constraint < 0)
        continue;
      phdr_name_list *pl = os->phdrs;
      if (pl != nullptr) {
        last = pl;
      } else {
        if (os->sectype == sectype_noload || os->qel_section == nullptr || (os->qel_section->flags & sec_alloc) == 0)
          continue;
        // Orphans never go to PT_INTERP.
        if (l->type == PT_INTERP)
          continue;
        if (last == nullptr) {
          for (output_section_statement *tmp = os; tmp != nullptr; tmp = tmp->next_os)
            if (tmp->phdrs != nullptr) {
              last = tmp->phdrs;
              break;
            }
          if (last == nullptr)
            einfo("%F%P: no sections assigned to phdrs\n");
        }
        pl = last;
      }
      if (os->qel_section == nullptr)
        continue;
      for (; pl != nullptr; pl = pl->next) {
        if (std::strcmp(pl->name, l->name) != 0)
          continue;
        if (c >= alc) {
          alc *= 2;
          secs = static_cast<qel_section **>(xrealloc(secs, alc * sizeof *secs));
        }
        secs[c++] = os->qel_section;
        pl->used = true;
      }
    }
    flagword flags = l->flags != nullptr ? static_cast<flagword>(exp_get_vma(l->flags, 0, "phdr flags")) : 0;
    qel_vma at = l->at != nullptr ? exp_get_vma(l->at, 0, "phdr load address") : 0;
    if (!qel_record_phdr(link_info.output_file, l->type, l->flags != nullptr, flags, l->at != nullptr, at, l->filehdr,
                         l->phdrs, c, secs))
      einfo("%F%P: qel_record_phdr failed: %E\n");
  }
  free(secs);
  for (output_section_statement *os = first; os != nullptr; os = os->next_os) {
    if (os->constraint < 0 || os->qel_section == nullptr)
      continue;
    for (phdr_name_list *pl = os->phdrs; pl != nullptr; pl = pl->next)
      if (!pl->used && std::strcmp(pl->name, "NONE") != 0)
        einfo("%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name, pl->name);
  }
}

namespace {

void find_relro_section_callback(wild_statement *, wildcard_list *, qel_section *section, section_flag_info *,
                                 input_statement *, void *data) {
  bool *found = static_cast<bool *>(data);
  if (*found)
    return;
  qel_section *out = section->output_section;
  if (out != nullptr && out->owner == link_info.output_file && (out->flags & sec_exclude) == 0 &&
      (section->flags & sec_alloc) != 0 &&
      !((section->flags & sec_thread_local) != 0 && (section->flags & sec_load) == 0) && section->size != 0)
    *found = true;
}

void find_relro_sections_1(lang_statement_union *s, bool *found) {
  for (; s != nullptr && !*found; s = s->header.next) {
    if (s == expld.dataseg.relro_end_stmt)
      break;
    switch (s->header.kind) {
    case stmt_wild: walk_wild(&s->wild_statement, find_relro_section_callback, found); break;
    case stmt_constructors: find_relro_sections_1(constructor_list.head, found); break;
    case stmt_output_section: find_relro_sections_1(s->output_section_statement.children.head, found); break;
    case stmt_group: find_relro_sections_1(s->group_statement.children.head, found); break;
    default: break;
    }
  }
}

}  // namespace

void lang_find_relro_sections() {
  if (!link_info.relro || link_info.relocatable)
    return;
  bool found = false;
  find_relro_sections_1(expld.dataseg.relro_start_stmt, &found);
  if (!found)
    link_info.relro = 0;
}

void lang_size_for_layout() {
  lang_size_sections(nullptr, command_line.relax_state != relax_enabled);
}

// ---------------------------------------------------------------------------
// After allocation.

void lang_define_startof_sizeof() {
  if (link_info.relocatable)
    return;
  for (qel_section *s = link_info.output_file->sections; s != nullptr; s = s->next) {
    char *name = concat(".startof.", s->name, static_cast<const char *>(nullptr));
    link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, false, false, true);
    if (h != nullptr && h->type == link_hash_undefined) {
      h->type = link_hash_defined;
      h->u.def.value = 0;
      h->u.def.section = s;
    }
    free(name);
    name = concat(".sizeof.", s->name, static_cast<const char *>(nullptr));
    h = qel_link_hash_lookup(link_info.hash, name, false, false, true);
    if (h != nullptr && h->type == link_hash_undefined) {
      h->type = link_hash_defined;
      h->u.def.value = s->size >> opb_shift;
      h->u.def.section = qel_abs_section_ptr;
    }
    free(name);
  }
}

void lang_end() {
  bool warn = true;
  if ((link_info.relocatable && !link_info.gc_sections) || (link_info.shared && !link_info.executable))
    warn = entry_from_cmdline;
  if (link_info.gc_sections && link_info.relocatable && !(entry_from_cmdline || undef_from_cmdline))
    einfo("%P%F: gc-sections requires either an entry or an undefined symbol\n");
  if (entry_symbol.name == nullptr) {
    entry_symbol.name = entry_symbol_default;
    warn = false;
  }
  qel_file *output = link_info.output_file;
  link_hash_entry *h = qel_link_hash_lookup(link_info.hash, entry_symbol.name, false, false, true);
  if (h != nullptr && (h->type == link_hash_defined || h->type == link_hash_defweak) &&
      h->u.def.section->output_section != nullptr) {
    qel_vma val = h->u.def.value + h->u.def.section->output_section->vma + h->u.def.section->output_offset;
    if (!qel_set_start_address(output, val))
      einfo("%P%F:%s: can't set start address\n", entry_symbol.name);
    return;
  }
  const char *send;
  qel_vma val = qel_scan_vma(entry_symbol.name, &send, 0);
  if (*send == '\0') {
    if (!qel_set_start_address(output, val))
      einfo("%P%F: can't set start address\n");
    return;
  }
  qel_section *ts = qel_get_section_by_name(output, entry_section);
  if (ts != nullptr) {
    if (warn)
      einfo("%P: warning: cannot find entry symbol %s; defaulting to %V\n", entry_symbol.name, ts->vma);
    if (!qel_set_start_address(output, ts->vma))
      einfo("%P%F: can't set start address\n");
  } else if (warn) {
    einfo("%P: warning: cannot find entry symbol %s; not setting start address\n", entry_symbol.name);
  }
}
