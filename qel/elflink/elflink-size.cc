// Sizing the dynamic sections: the steps run by the emulation's
// before-allocation hook, in their order, with the per-symbol walks they
// need and the recording of the script's symbol assignments.
#include "qel/elflink/elflink-size.h"

#include <cstring>

namespace {

constexpr const char *module = "qel/elflink-size";

// Flags a loader ignores in an executable.
constexpr uint64_t df_1_not_for_executables = DF_1_NODELETE | DF_1_INITFIRST | DF_1_NOOPEN;

unsigned visibility(const elf_link_hash_entry *h) {
  return ELF_ST_VISIBILITY(h->sym_other);
}

bool binds_symbolically(const elf_link_hash_entry *h, const qel_link_info *info) {
  return !h->unique_global && (info->symbolic || (info->dynamic_list_used && !h->dynamic));
}

const elf_backend_data *dynobj_backend(qel_link_info *info) {
  qel_file *dynobj = elf_hash_table(info)->dynobj;
  return get_elf_backend_data(dynobj != nullptr ? dynobj : info->output_file);
}

// ---- The stack segment ----

// The permissions the output's stack segment asks for: fixed by -z
// execstack / -z noexecstack, else by the inputs' .note.ZAQ-stack sections.
// Every executable and shared object gets a stack segment, read and write
// unless a note asks for code: compilers name their notes otherwise, and a
// program without the segment runs with every readable page executable.
// A relocatable output only passes on what its inputs' notes say.
void set_stack_flags(qel_file *output, qel_link_info *info) {
  if (info->execstack) {
    elf_tdata(output)->stack_flags = PF_R | PF_W | PF_X;
    return;
  }
  if (info->noexecstack) {
    elf_tdata(output)->stack_flags = PF_R | PF_W;
    return;
  }
  const elf_backend_data *bed = get_elf_backend_data(output);
  qel_section *notesec = nullptr;
  int exec = 0;
  for (qel_file *input = info->input_files; input != nullptr; input = input->link_next) {
    if ((input->flags & (dynamic | exec_p | plugin | file_linker_created)) != 0)
      continue;
    qel_section *s = qel_get_section_by_name(input, ".note.ZAQ-stack");
    if (s != nullptr) {
      if ((s->flags & sec_code) != 0)
        exec = PF_X;
      notesec = s;
    } else if (info->relocatable && bed->has(elf_backend_default_execstack)) {
      exec = PF_X;
    }
  }
  if (!info->relocatable) {
    elf_tdata(output)->stack_flags = PF_R | PF_W | exec;
    return;
  }
  if (notesec == nullptr)
    return;
  elf_tdata(output)->stack_flags = PF_R | PF_W | exec;
  // A relocatable output carries the request on to the next link.
  if (exec != 0 && info->relocatable && notesec->output_section != nullptr &&
      !qel_is_abs_section(notesec->output_section))
    notesec->output_section->flags |= sec_code;
}

// ---- __ehdr_start ----

// A referenced __ehdr_start stands for the file header, whose address only
// layout knows. Sizing must already see it as the output's own symbol: it
// is defined here, hidden, at the start of the first allocated output
// section, so that it gets no dynamic symbol and a PIE's references to it
// relative records; layout then moves it to the header.
void provide_ehdr_start(qel_file *output, qel_link_info *info) {
  link_hash_entry *e = qel_link_hash_lookup(info->hash, "__ehdr_start", false, false, true);
  if (e == nullptr || (e->type != link_hash_new && e->type != link_hash_undefined && e->type != link_hash_undefweak))
    return;
  qel_section *first = output->sections;
  while (first != nullptr && (first->flags & sec_alloc) == 0)
    first = first->next;
  if (first == nullptr)
    return;
  elf_link_hash_table *htab = elf_hash_table(info);
  elf_link_hash_entry *h = elf_entry(e);
  htab->ehdr_start = h;
  htab->ehdr_start_type = e->type;
  htab->ehdr_start_owner = e->type == link_hash_new ? nullptr : e->u.undef.owner_file;
  e->type = link_hash_defined;
  e->u.def.section = first;
  e->u.def.value = 0;
  h->def_regular = 1;
  h->non_elf = 0;
  if (ELF_ST_VISIBILITY(h->sym_other) != STV_INTERNAL && ELF_ST_VISIBILITY(h->sym_other) != STV_HIDDEN)
    h->sym_other = (uint8_t)((h->sym_other & ~STV_MASK) | STV_HIDDEN);
  elf_bed_hide_symbol(get_elf_backend_data(output))(info, h, true);
}

// ---- Entries of .dynamic ----

bool add_entry(qel_link_info *info, int64_t tag, uint64_t value) {
  return _qel_elf_add_dynamic_entry(info, (uint64_t)tag, value);
}

// Adds a name to .dynstr (copied) and appends an entry with its index.
bool add_string_entry(qel_link_info *info, int64_t tag, const char *name, uint64_t *index = nullptr) {
  uint64_t indx = _qel_elf_strtab_add(elf_hash_table(info)->dynstr, name, true);
  if (indx == elf_strtab_failure)
    return false;
  if (index != nullptr)
    *index = indx;
  return add_entry(info, tag, indx);
}

bool add_run_path_entries(qel_link_info *info, const char *rpath) {
  elf_strtab *dynstr = elf_hash_table(info)->dynstr;
  uint64_t indx = _qel_elf_strtab_add(dynstr, rpath, true);
  if (indx == elf_strtab_failure)
    return false;
  if (info->new_dtags)
    _qel_elf_strtab_addref(dynstr, indx);
  return add_entry(info, elfdyn::DT_RPATH, indx) && (!info->new_dtags || add_entry(info, elfdyn::DT_RUNPATH, indx));
}

bool add_filter_and_audit_entries(qel_link_info *info, const char *filter_shlib, const char *audit,
                                  const char *depaudit, const char *const *auxiliary_filters) {
  if (filter_shlib != nullptr && !add_string_entry(info, elfdyn::DT_FILTER, filter_shlib))
    return false;
  if (auxiliary_filters != nullptr)
    for (const char *const *p = auxiliary_filters; *p != nullptr; p++)
      if (!add_string_entry(info, elfdyn::DT_AUXILIARY, *p))
        return false;
  if (audit != nullptr && !add_string_entry(info, elfdyn::DT_AUDIT, audit))
    return false;
  return depaudit == nullptr || add_string_entry(info, elfdyn::DT_DEPAUDIT, depaudit);
}

bool regular_function_entry(qel_link_info *info, const char *name) {
  if (name == nullptr)
    return false;
  link_hash_entry *bh = qel_link_hash_lookup(info->hash, name, false, false, false);
  if (bh == nullptr)
    return false;
  elf_link_hash_entry *h = elf_entry(bh);
  return h->ref_regular || h->def_regular;
}

// An ELF input (not a shared object, not made by the link) with a section
// of type SHT_PREINIT_ARRAY.
qel_file *first_preinit_array_input(qel_link_info *info) {
  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
    if (!is_elf_file(sub) || (sub->flags & (file_linker_created | dynamic)) != 0)
      continue;
    for (qel_section *o = sub->sections; o != nullptr; o = o->next)
      if (elf_section_data_of(o) != nullptr && elf_section_type(o) == SHT_PREINIT_ARRAY)
        return sub;
  }
  return nullptr;
}

bool output_section_has_input(qel_file *output, const char *name) {
  qel_section *s = qel_get_section_by_name(output, name);
  return s != nullptr && s->linker_has_input;
}

bool add_array_entries(qel_file *output, qel_link_info *info) {
  if (output_section_has_input(output, ".preinit_array")) {
    if (!info->executable) {
      if (qel_file *sub = first_preinit_array_input(info); sub != nullptr)
        _qel_error_handler("%B: .preinit_array section is not allowed in DSO", sub);
      qel_set_error(error_nonrepresentable_section);
      return false;
    }
    if (!add_entry(info, elfdyn::DT_PREINIT_ARRAY, 0) || !add_entry(info, elfdyn::DT_PREINIT_ARRAYSZ, 0))
      return false;
  }
  if (output_section_has_input(output, ".init_array") &&
      (!add_entry(info, elfdyn::DT_INIT_ARRAY, 0) || !add_entry(info, elfdyn::DT_INIT_ARRAYSZ, 0)))
    return false;
  if (output_section_has_input(output, ".fini_array") &&
      (!add_entry(info, elfdyn::DT_FINI_ARRAY, 0) || !add_entry(info, elfdyn::DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

// DT_HASH ... DT_SYMENT, unless .dynstr went to the discarded section.
bool add_symbol_table_entries(qel_link_info *info) {
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_section *dynstr = qel_get_linker_section(htab->dynobj, ".dynstr");
  if (dynstr == nullptr || (dynstr->output_section != nullptr && qel_is_abs_section(dynstr->output_section)))
    return true;
  uint64_t strsize = _qel_elf_strtab_size(htab->dynstr);
  const elf_size_info *size = elf_size_of(htab->dynobj);
  return (!info->emit_hash || add_entry(info, elfdyn::DT_HASH, 0)) &&
         (!info->emit_zaq_hash || add_entry(info, elfdyn::DT_ZAQ_HASH, 0)) && add_entry(info, elfdyn::DT_STRTAB, 0) &&
         add_entry(info, elfdyn::DT_SYMTAB, 0) && add_entry(info, elfdyn::DT_STRSZ, strsize) &&
         add_entry(info, elfdyn::DT_SYMENT, size->sym_size);
}

bool add_flags_entries(qel_link_info *info) {
  if ((info->new_dtags && info->flags != 0) || (info->flags & DF_STATIC_TLS) != 0) {
    if (!add_entry(info, elfdyn::DT_FLAGS, info->flags))
      return false;
  } else if ((info->flags & DF_BIND_NOW) != 0) {
    if (!add_entry(info, elfdyn::DT_BIND_NOW, 0))
      return false;
  }
  if (info->flags_1 != 0) {
    if (info->executable)
      info->flags_1 &= ~df_1_not_for_executables;
    if (!add_entry(info, elfdyn::DT_FLAGS_1, info->flags_1))
      return false;
  }
  return true;
}

// ---- Walks ----

bool export_one(link_hash_entry *h, void *data) {
  return _qel_elf_export_symbol(elf_entry(h), data);
}
bool assign_version_one(link_hash_entry *h, void *data) {
  return _qel_elf_link_assign_sym_version(elf_entry(h), data);
}

bool walk(qel_link_info *info, bool (*fn)(link_hash_entry *, void *), bool names = false) {
  elf_info_failed state{info, false};
  elf_link_hash_walk(&elf_hash_table(info)->root, fn, &state, names);
  return !state.failed;
}

// The adjusting walk also lists, in the walk's order, the entries that may
// need a version of a shared object: after it the version needs are looked
// for among those only.
struct adjust_walk_state {
  elf_info_failed base;  // first: the per-entry routines take the state as this
  elf_version_need_candidates *needs;
  bool stopped;
};

bool adjust_and_list_one(link_hash_entry *bh, void *data) {
  auto *state = static_cast<adjust_walk_state *>(data);
  elf_link_hash_entry *h = elf_entry(bh);
  if (!_qel_elf_adjust_dynamic_symbol(h, &state->base)) {
    state->stopped = true;
    return false;
  }
  if (elf_may_need_version(h))
    state->needs->entries.push_back(h);
  return true;
}

bool adjust_walk(qel_link_info *info, elf_version_need_candidates *needs) {
  adjust_walk_state state{{info, false}, needs, false};
  link_hash_table *table = &elf_hash_table(info)->root;
  needs->entries.clear();
  elf_link_hash_walk(table, adjust_and_list_one, &state);
  needs->buckets = table->table.buckets;
  needs->size = table->table.size;
  needs->count = table->table.count;
  // Only a walk that ran to its end saw every candidate.
  needs->complete = !state.stopped;
  return !state.base.failed;
}

// Steps of sizing that need the dynamic sections: the entries from the
// command line, the symbols' export, versions and adjustment, and the
// entries that follow them. `soname_index` receives the soname's .dynstr
// index (all ones without one).
bool size_dynamic_symbols(qel_file *output, const char *soname, const char *rpath, const char *filter_shlib,
                          const char *audit, const char *depaudit, const char *const *auxiliary_filters,
                          qel_link_info *info, uint64_t *soname_index, elf_version_need_candidates *needs) {
  if (soname != nullptr && !add_string_entry(info, elfdyn::DT_SONAME, soname, soname_index))
    return false;
  if (info->symbolic) {
    if (!add_entry(info, elfdyn::DT_SYMBOLIC, 0))
      return false;
    info->flags |= DF_SYMBOLIC;
  }
  if (rpath != nullptr && !add_run_path_entries(info, rpath))
    return false;
  if (!add_filter_and_audit_entries(info, filter_shlib, audit, depaudit, auxiliary_filters))
    return false;

  if ((info->export_dynamic || (info->executable && info->dynamic_list_used)) && !walk(info, export_one))
    return false;
  if (!elf_mark_defined_versions(output, info))
    return false;
  // Versions are read from the names.
  if (!walk(info, assign_version_one, true))
    return false;
  if (!info->allow_undefined_version && !elf_check_undefined_versions(info))
    return false;
  if (!adjust_walk(info, needs))
    return false;

  if (regular_function_entry(info, info->init_function) && !add_entry(info, elfdyn::DT_INIT, 0))
    return false;
  if (regular_function_entry(info, info->fini_function) && !add_entry(info, elfdyn::DT_FINI, 0))
    return false;
  return add_array_entries(output, info) && add_symbol_table_entries(info);
}

// The version sections and the entries that follow the back end's.
bool size_version_sections(qel_file *output, const char *soname, uint64_t soname_index, qel_link_info *info,
                           const elf_version_need_candidates *needs) {
  elf_link_hash_table *htab = elf_hash_table(info);
  unsigned int verdefs = 0;
  if (!elf_build_version_definitions(output, info, soname_index, soname, &verdefs))
    return false;
  if (!add_flags_entries(info))
    return false;
  unsigned int verneeds = 0;
  if (!elf_build_version_needs(output, info, verdefs != 0 ? verdefs : 1, &verneeds, needs))
    return false;
  qel_section *versym = qel_get_linker_section(htab->dynobj, ".zaq.version");
  QEL_ASSERT(module, versym != nullptr);
  if (versym != nullptr) {
    uint64_t section_syms = 0;
    if ((elf_tdata(output)->verref_count == 0 && elf_tdata(output)->verdef_count == 0) ||
        _qel_elf_link_renumber_dynsyms(output, info, &section_syms) == 0)
      versym->flags |= sec_exclude;
  }
  return true;
}

}  // namespace

// ---- Sizing ----

bool _qel_elf_size_group_sections(qel_link_info *info) {
  for (qel_file *input = info->input_files; input != nullptr; input = input->link_next)
    if (is_elf_file(input) && !_qel_elf_fixup_group_sections(input, qel_abs_section_ptr))
      return false;
  return true;
}

bool qel_elf_size_dynamic_sections(qel_file *output, const char *soname, const char *rpath, const char *filter_shlib,
                                   const char *audit, const char *depaudit, const char *const *auxiliary_filters,
                                   qel_link_info *info, qel_section **interp) {
  *interp = nullptr;
  if (!is_elf_hash_table(info->hash))
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_backend_data *bed = get_elf_backend_data(output);

  set_stack_flags(output, info);
  if (!info->relocatable)
    provide_ehdr_start(output, info);
  // Entries made from now on count their GOT and PLT uses from "none".
  htab->init_got_refcount = (int64_t)htab->init_got_offset;
  htab->init_plt_refcount = (int64_t)htab->init_plt_offset;
  if (info->relocatable && !_qel_elf_size_group_sections(info))
    return false;
  if (bed->always_size_sections != nullptr && !bed->always_size_sections(output, info))
    return false;
  if (htab->dynobj == nullptr)
    return _qel_elf_maybe_strip_eh_frame_hdr(info);

  uint64_t soname_index = elf_strtab_failure;
  elf_version_need_candidates needs;
  if (htab->dynamic_sections_created) {
    *interp = qel_get_linker_section(htab->dynobj, ".interp");
    QEL_ASSERT(module, *interp != nullptr || !info->executable);
    if (!size_dynamic_symbols(output, soname, rpath, filter_shlib, audit, depaudit, auxiliary_filters, info,
                              &soname_index, &needs))
      return false;
  }

  if (bed->size_dynamic_sections != nullptr && !bed->size_dynamic_sections(output, info))
    return false;
  if (!_qel_elf_maybe_strip_eh_frame_hdr(info))
    return false;
  if (!htab->dynamic_sections_created)
    return true;
  return size_version_sections(output, soname, soname_index, info, &needs);
}

// ---- Per-symbol walks ----

bool _qel_elf_export_symbol(elf_link_hash_entry *h, void *data) {
  auto *state = static_cast<elf_info_failed *>(data);
  if (h->root.type == link_hash_indirect)
    return true;
  qel_link_info *info = state->info;
  if (h->dynindx == -1 && (h->def_regular || h->ref_regular) && (info->export_dynamic || h->dynamic) &&
      !qel_hide_sym_by_version(info->version_info, h->root.root.string) &&
      !qel_elf_link_record_dynamic_symbol(info, h)) {
    state->failed = true;
    return false;
  }
  return true;
}

namespace {

// An entry that came from a non-ELF input: its ELF flags are made from
// what it is now.
bool fix_non_elf_flags(elf_link_hash_entry *h, elf_info_failed *state) {
  while (h->root.type == link_hash_indirect)
    h = elf_entry(h->root.u.i.link);
  if (!elf_defined(h)) {
    h->ref_regular = 1;
    h->ref_regular_nonweak = 1;
  } else {
    qel_file *owner = h->root.u.def.section->owner;
    if (owner != nullptr && is_elf_file(owner)) {
      h->ref_regular = 1;
      h->ref_regular_nonweak = 1;
    } else {
      h->def_regular = 1;
    }
  }
  if (h->dynindx == -1 && (h->def_dynamic || h->ref_dynamic) && !qel_elf_link_record_dynamic_symbol(state->info, h)) {
    state->failed = true;
    return false;
  }
  return true;
}

// A weak definition of a shared object whose strong alias is known: the
// alias takes the references the weak name collected.
void fix_weak_alias(elf_link_hash_entry *h, qel_link_info *info, const elf_backend_data *bed) {
  elf_link_hash_entry *weakdef = h->u.weakdef;
  if (weakdef->def_regular) {
    h->u.weakdef = nullptr;
    return;
  }
  while (h->root.type == link_hash_indirect)
    h = elf_entry(h->root.u.i.link);
  QEL_ASSERT(module, elf_defined(h));
  QEL_ASSERT(module, weakdef->def_dynamic);
  QEL_ASSERT(module, elf_defined(weakdef));
  elf_bed_copy_indirect(bed)(info, weakdef, h);
}

}  // namespace

bool _qel_elf_fix_symbol_flags(elf_link_hash_entry *h, elf_info_failed *state) {
  qel_link_info *info = state->info;
  if (h->non_elf) {
    if (!fix_non_elf_flags(h, state))
      return false;
  } else if (elf_defined(h) && !h->def_regular) {
    qel_section *sec = h->root.u.def.section;
    if (sec->owner != nullptr ? !is_elf_file(sec->owner) : (qel_is_abs_section(sec) && !h->def_dynamic))
      h->def_regular = 1;
  }

  // A failing back end stops the walk as a failure: a walk that merely
  // stopped would leave the remaining symbols unsized and report success.
  const elf_backend_data *bed = dynobj_backend(info);
  if (bed->fixup_symbol != nullptr && !bed->fixup_symbol(info, h)) {
    state->failed = true;
    return false;
  }

  // A common symbol of a regular object that no shared object defines:
  // the link allocated it.
  if (h->root.type == link_hash_defined && !h->def_regular && h->ref_regular && !h->def_dynamic &&
      (h->root.u.def.section->owner == nullptr || (h->root.u.def.section->owner->flags & dynamic) == 0))
    h->def_regular = 1;

  // A symbol bound within the shared object needs no PLT entry; hidden and
  // internal ones become local.
  unsigned vis = visibility(h);
  if (h->needs_plt && info->shared && is_elf_hash_table(info->hash) && h->def_regular &&
      (binds_symbolically(h, info) || vis != STV_DEFAULT))
    elf_bed_hide_symbol(bed)(info, h, vis == STV_INTERNAL || vis == STV_HIDDEN);

  if (vis != STV_DEFAULT && h->root.type == link_hash_undefweak)
    elf_bed_hide_symbol(bed)(info, h, true);

  if (h->u.weakdef != nullptr)
    fix_weak_alias(h, info, bed);
  return true;
}

bool _qel_elf_adjust_dynamic_symbol(elf_link_hash_entry *h, void *data) {
  auto *state = static_cast<elf_info_failed *>(data);
  qel_link_info *info = state->info;
  if (!is_elf_hash_table(info->hash))
    return false;
  if (h->root.type == link_hash_indirect)
    return true;
  if (!_qel_elf_fix_symbol_flags(h, state))
    return false;

  elf_link_hash_table *htab = elf_hash_table(info);
  // Nothing for the back end: a symbol defined in the output, one that no
  // shared object defines, or one only shared objects refer to.
  if (!h->needs_plt && h->sym_type != STT_ZAQ_IFUNC &&
      (h->def_regular || !h->def_dynamic ||
       (!h->ref_regular && (h->u.weakdef == nullptr || h->u.weakdef->dynindx == -1)))) {
    h->plt.offset = htab->init_plt_offset;
    return true;
  }
  if (h->dynamic_adjusted)
    return true;
  h->dynamic_adjusted = 1;

  // The strong alias of a weak definition is adjusted first, so that the
  // back end can make the weak one follow it.
  if (h->u.weakdef != nullptr) {
    h->u.weakdef->ref_regular = 1;
    if (!_qel_elf_adjust_dynamic_symbol(h->u.weakdef, state))
      return false;
  }
  if (h->size == 0 && h->sym_type == STT_NOTYPE && !h->needs_plt)
    _qel_error_handler("warning: type and size of dynamic symbol `%s' are not defined", h->root.root.string);

  const elf_backend_data *bed = get_elf_backend_data(htab->dynobj);
  if (bed->adjust_dynamic_symbol != nullptr && !bed->adjust_dynamic_symbol(info, h)) {
    state->failed = true;
    return false;
  }
  return true;
}

// ---- Script assignments ----

bool qel_elf_record_link_assignment(qel_file *output, qel_link_info *info, const char *name, bool provide,
                                    bool hidden) {
  if (!is_elf_hash_table(info->hash))
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  link_hash_entry *bh = qel_link_hash_lookup(info->hash, name, !provide, true, false);
  if (bh == nullptr)
    return provide;
  elf_link_hash_entry *h = elf_entry(bh);
  const elf_backend_data *bed = get_elf_backend_data(output);

  switch (h->root.type) {
  case link_hash_defined:
  case link_hash_defweak:
  case link_hash_common: break;
  case link_hash_undefweak:
  case link_hash_undefined:
    // The symbol is defined now: sizing must not take it for undefined.
    h->root.type = link_hash_new;
    if (h->root.undef_next != nullptr || htab->root.undefs_tail == &h->root)
      qel_link_repair_undef_list(&htab->root);
    break;
  case link_hash_new:
    qel_elf_link_mark_dynamic_symbol(info, h, nullptr);
    h->non_elf = 0;
    break;
  case link_hash_indirect: {
    // A versioned name of a shared object: the versioned name now leads
    // to the script's definition.
    elf_link_hash_entry *hv = elf_follow_link(h);
    h->root.type = link_hash_undefined;
    hv->root.type = link_hash_indirect;
    hv->root.u.i.link = &h->root;
    elf_bed_copy_indirect(bed)(info, h, hv);
    break;
  }
  case link_hash_warning:
    _qel_error_handler("%B: cannot assign a value to `%s': the symbol carries a link warning", output, name);
    qel_set_error(error_bad_value);
    return false;
  }

  if (h->def_dynamic && !h->def_regular) {
    // Defined only by a shared object: a PROVIDE lets the generic linker
    // assign the value; a plain assignment cuts the tie to the object.
    if (provide)
      h->root.type = link_hash_undefined;
    else
      h->verinfo = nullptr;
  }
  h->def_regular = 1;
  if (hidden) {
    h->sym_other = (uint8_t)((h->sym_other & ~STV_MASK) | STV_HIDDEN);
    elf_bed_hide_symbol(bed)(info, h, true);
  }
  unsigned vis = visibility(h);
  if (!info->relocatable && h->dynindx != -1 && (vis == STV_HIDDEN || vis == STV_INTERNAL))
    h->forced_local = 1;

  if ((h->def_dynamic || h->ref_dynamic || info->shared || (info->executable && htab->relocatable_executable)) &&
      h->dynindx == -1) {
    if (!qel_elf_link_record_dynamic_symbol(info, h))
      return false;
    if (h->u.weakdef != nullptr && h->u.weakdef->dynindx == -1 &&
        !qel_elf_link_record_dynamic_symbol(info, h->u.weakdef))
      return false;
  }
  return true;
}
