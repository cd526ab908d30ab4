// Merging an incoming ELF symbol with the entry that already carries its
// name: precedence between regular and shared objects, weak and common
// symbols, TLS mismatches, visibility, and the dynamic-list marks.
#include <cstring>

#include "qel/elflink/elflink.h"

namespace {

constexpr const char *module = "qel/elflink-merge";

bool is_plugin_file(const qel_file *file) {
  return file != nullptr && (file->flags & plugin) != 0;
}

// The file and section the entry's current meaning comes from.
void old_file_and_section(elf_link_hash_entry *h, qel_file **oldbfd, qel_section **oldsec) {
  *oldbfd = nullptr;
  *oldsec = nullptr;
  switch (h->root.type) {
  case link_hash_undefined:
  case link_hash_undefweak: *oldbfd = h->root.u.undef.owner_file; break;
  case link_hash_defined:
  case link_hash_defweak:
    *oldsec = h->root.u.def.section;
    *oldbfd = *oldsec != nullptr ? (*oldsec)->owner : nullptr;
    break;
  case link_hash_common:
    *oldsec = h->root.u.c.common_info->section;
    *oldbfd = *oldsec != nullptr ? (*oldsec)->owner : nullptr;
    break;
  default: break;
  }
}

// Reports a use of one name as TLS in one file and as non-TLS in another.
bool report_tls_mismatch(const char *name, qel_file *tbfd, qel_section *tsec, bool tdef, qel_file *ntbfd,
                         qel_section *ntsec, bool ntdef) {
  if (tdef && ntdef)
    _qel_error_handler("%s: TLS definition in %B section %A mismatches non-TLS definition in %B section %A", tbfd, tsec,
                       ntbfd, ntsec, name);
  else if (!tdef && !ntdef)
    _qel_error_handler("%s: TLS reference in %B mismatches non-TLS reference in %B", tbfd, ntbfd, name);
  else if (tdef)
    _qel_error_handler("%s: TLS definition in %B section %A mismatches non-TLS reference in %B", tbfd, tsec, ntbfd,
                       name);
  else
    _qel_error_handler("%s: TLS reference in %B mismatches non-TLS definition in %B section %A", tbfd, ntbfd, ntsec,
                       name);
  qel_set_error(error_bad_value);
  // The result is the constant false, so the caller can return this call directly and stop the
  // merge with the error set.
  return false;
}

// The entry forgets a definition that a shared object gave it, for a
// regular symbol of non-default visibility.
void drop_dynamic_definition(qel_link_info *info, elf_link_hash_entry *h, unsigned int new_visibility,
                             const elf_backend_data *bed) {
  // A protected symbol stays visible to shared objects, so their reference to it is kept. For
  // hidden or internal symbols the dynamic state is undone instead.
  if (new_visibility == STV_PROTECTED) {
    h->ref_dynamic = 1;
  } else {
    elf_bed_hide_symbol(bed)(info, h, true);
    // The hide hook was asked to force the entry local. That mark is taken back because the
    // regular symbol that follows still has to be entered under this name.
    h->forced_local = 0;
    h->ref_dynamic = 0;
  }
  h->def_dynamic = 0;
  h->dynamic_def = 0;
  // Size and type described the shared object's definition. Left in place, they would be compared
  // with the regular symbol's own values.
  h->size = 0;
  h->sym_type = STT_NOTYPE;
}

// Once a shared object has defined the name, dynamic_def sticks and later calls change nothing.
// Until then dynamic_weak means that the references seen are all weak: weak then strong clears it,
// and strong then weak leaves it clear. This relies on ref_dynamic describing earlier files, so it
// must not be set for the current file before this call.
void note_dynamic_reference(elf_link_hash_entry *h, const qel_section *sec, bool newweak) {
  if (h->dynamic_def)
    return;
  if (!qel_is_und_section(sec)) {
    h->dynamic_def = 1;
  } else if (h->ref_dynamic) {
    if (!newweak)
      h->dynamic_weak = 0;
  } else if (newweak) {
    h->dynamic_weak = 1;
  }
}

bool on_undefined_list(const qel_link_info *info, const elf_link_hash_entry *h) {
  // The last entry of the list has a null undef_next, like an entry that is on no list, so the
  // tail is compared separately.
  return h->root.undef_next != nullptr || info->hash->undefs_tail == &h->root;
}

}  // namespace

bool _qel_elf_merge_symbol(qel_file *abfd, qel_link_info *info, const char *name, elf_internal_sym *sym,
                           qel_section **psec, qel_vma *pvalue, bool *pold_weak, unsigned int *pold_alignment,
                           elf_link_hash_entry **sym_hash, bool *skip, bool *override, bool *type_change_ok,
                           bool *size_change_ok) {
  return elf_merge_symbol_hashed(abfd, info, name, qel_hash_string(name), nullptr, sym, psec, pvalue, pold_weak,
                                 pold_alignment, sym_hash, skip, override, type_change_ok, size_change_ok);
}

// Returns false only on failure; a symbol to be ignored gives true with *skip set. The code here
// sets *skip, *override and the two change flags but does not clear them, and step 14 reads
// *type_change_ok, so the caller must initialise them. *pold_weak is written only when an older
// meaning of the name reaches step 6.
bool elf_merge_symbol_hashed(qel_file *abfd, qel_link_info *info, const char *name, uint32_t hash,
                             link_hash_entry *entry, elf_internal_sym *sym, qel_section **psec, qel_vma *pvalue,
                             bool *pold_weak, unsigned int *pold_alignment, elf_link_hash_entry **sym_hash, bool *skip,
                             bool *override, bool *type_change_ok, bool *size_change_ok) {
  qel_section *sec = *psec;
  unsigned int bind = ELF_ST_BIND(sym->st_info);
  unsigned int type = ELF_ST_TYPE(sym->st_info);
  const elf_backend_data *bed = get_elf_backend_data(abfd);

  // 1. A TLS symbol of a just-symbols section adds nothing.
  if (type == STT_TLS && sec->sec_info_kind == sec_info_just_syms) {
    *skip = true;
    return true;
  }

  // 2. The entry of the name.
  link_hash_entry *found;
  // Wrapping applies to undefined symbols only, and it is tested before the entry passed in
  // because that entry may belong to the unwrapped name.
  if (info->wrap_hash != nullptr && qel_is_und_section(sec))
    found = qel_wrapped_link_hash_lookup(abfd, info, name, true, false, false);
  else if (entry != nullptr)
    found = entry;
  else
    found = qel_link_hash_lookup_hashed(info->hash, name, hash, true, false, false);
  if (found == nullptr)
    return false;
  // hi is the entry found under this very name, while h below is the one reached through indirect
  // links. They differ when, say, foo is an indirect entry for foo@@V1, and the later steps must
  // keep both consistent.
  elf_link_hash_entry *hi = elf_entry(found);
  *sym_hash = hi;

  // 3. The rules hold between compatible ELF files only.
  if (!elf_bed_relocs_compatible(bed, abfd->target, info->output_file->target))
    return true;

  // 4.
  elf_link_hash_entry *h = elf_follow_link(hi);
  // This has to run before the return for new entries, because the dynamic list is matched only
  // while the entry's type is still link_hash_new.
  qel_elf_link_mark_dynamic_symbol(info, h, sym);

  // 5.
  if (h->root.type == link_hash_new) {
    h->non_elf = 0;
    return true;
  }

  // 6. The terms.
  qel_file *oldbfd;
  qel_section *oldsec;
  old_file_and_section(h, &oldbfd, &oldsec);
  bool newweak = bind == STB_WEAK;
  bool oldweak = h->root.type == link_hash_defweak || h->root.type == link_hash_undefweak;
  if (pold_weak != nullptr)
    *pold_weak = oldweak;
  // Without an owning file, the dynamic flag on the old section's symbol decides whether the old
  // meaning came from a shared object.
  bool newdyn = (abfd->flags & dynamic) != 0;
  bool olddyn;
  if (oldbfd != nullptr)
    olddyn = (oldbfd->flags & dynamic) != 0;
  else
    olddyn = oldsec != nullptr && oldsec->symbol != nullptr && (oldsec->symbol->flags & sym_dynamic) != 0;
  // A common symbol counts as neither a definition nor a reference here, so steps that care about
  // it test for it by name.
  bool newdef = !qel_is_und_section(sec) && !qel_is_com_section(sec);
  bool olddef =
      h->root.type != link_hash_undefined && h->root.type != link_hash_undefweak && h->root.type != link_hash_common;
  bool newfunc = type != STT_NOTYPE && elf_bed_is_function_type(bed, type);
  bool oldfunc = h->sym_type != STT_NOTYPE && elf_bed_is_function_type(bed, h->sym_type);

  // 7. A symbol never merges with itself.
  if (abfd == oldbfd && (newweak || oldweak) && (!newdyn || !h->def_regular))
    return true;

  // 8. A default-version name whose types disagree with a regular symbol.
  if (pold_alignment == nullptr && !info->shared && !info->export_dynamic && !h->ref_dynamic && newdyn && newdef &&
      !olddyn && (olddef || h->root.type == link_hash_common) && type != h->sym_type && type != STT_NOTYPE &&
      h->sym_type != STT_NOTYPE && !(newfunc && oldfunc)) {
    *skip = true;
    // For example, an executable's own data symbol foo meets a library's function foo as its
    // default version: the library's symbol is dropped and the regular one stays untouched.
    return true;
  }

  // 9. TLS against non-TLS.
  if (is_plugin_file(oldbfd)) {
    *type_change_ok = true;
  } else if (oldbfd != nullptr && (type == STT_TLS) != (h->sym_type == STT_TLS)) {
    // The TLS side is passed first whichever file it comes from, so the message names the right
    // file for each role.
    if (type == STT_TLS)
      return report_tls_mismatch(name, abfd, sec, newdef, oldbfd, oldsec, olddef);
    return report_tls_mismatch(name, oldbfd, oldsec, olddef, abfd, sec, newdef);
  }

  // 10. A symbol of a shared object.
  if (newdyn) {
    note_dynamic_reference(h, sec, newweak);
    // With an indirect name both entries get the marks, since step 11 or step 23 may later make
    // either of them the one that survives.
    if (hi != h)
      note_dynamic_reference(hi, sec, newweak);
    if (!qel_is_und_section(sec) && ELF_ST_VISIBILITY(h->sym_other) != STV_DEFAULT) {
      *skip = true;
      // The shared object's definition cannot take over a name of restricted visibility, but the
      // fact that the library uses the name is still recorded.
      h->ref_dynamic = 1;
      hi->ref_dynamic = 1;
      // Protected symbols remain visible to the library, so the entry needs a place in the dynamic
      // symbol table. A failure to give it one is passed on.
      if (ELF_ST_VISIBILITY(h->sym_other) == STV_PROTECTED)
        return qel_elf_link_record_dynamic_symbol(info, h);
      return true;
    }
  }

  // 11. A regular symbol of non-default visibility removes a shared
  // object's definition.
  unsigned int new_visibility = ELF_ST_VISIBILITY(sym->st_other);
  if (!newdyn && new_visibility != STV_DEFAULT && h->def_dynamic) {
    if (hi->root.type == link_hash_indirect) {
      // When regular files have already referred to the name, the two entries swap roles: hi takes
      // over the meaning of h, and h becomes the indirect one.
      if (h->ref_regular) {
        hi->root.type = h->root.type;
        // Copied while h still holds its own meaning; the lines below replace that with a link.
        hi->root.u = h->root.u;
        h->root.type = link_hash_indirect;
        h->root.u.i.link = &hi->root;
        h->root.u.i.warning = nullptr;
        // The hook takes the surviving entry first and the entry that became indirect second, here
        // and in step 23. It runs after the types and links are set.
        elf_bed_copy_indirect(bed)(info, hi, h);
        // Both entries have to lose the definition: h is cleaned here, and hi by the call after
        // the list test, where h stands for hi.
        drop_dynamic_definition(info, h, new_visibility, bed);
      }
      h = hi;
    }
    // An entry still chained on the undefined list has to stay undefined, now on behalf of this
    // file. One that is not on the list can go back to new, as if the name had not been seen.
    if (on_undefined_list(info, h)) {
      h->root.type = link_hash_undefined;
      h->root.u.undef.owner_file = abfd;
    } else {
      h->root.type = link_hash_new;
      h->root.u.undef.owner_file = nullptr;
    }
    drop_dynamic_definition(info, h, new_visibility, bed);
    // *skip stays as it was, so the caller goes on to enter the regular symbol into the emptied
    // entry.
    return true;
  }

  // 12.
  if (bind == STB_ZAQ_UNIQUE)
    h->unique_global = 1;

  // 13. Strength across regular and shared objects.
  if (!newdyn && newdef && olddyn)
    newweak = false;
  // Between a regular and a shared definition the regular one wins whatever its binding. A weak
  // foo in an object against a strong foo in a library counts as strong here, so step 18 keeps it;
  // in the other order newweak is cleared and step 21 replaces the library's. *pold_weak keeps the
  // binding as it was before this adjustment.
  if (newdyn && olddef)
    oldweak = false;

  // 14. What may change without a warning.
  if (newfunc && oldfunc)
    *type_change_ok = true;
  // A weak side, or a first definition after a plain reference, may change both type and size. If
  // only the type was cleared before, as for two functions or a plugin's symbol, the size is
  // cleared with it.
  if (newweak || oldweak || (newdef && h->root.type == link_hash_undefined)) {
    *type_change_ok = true;
    *size_change_ok = true;
  } else if (*type_change_ok || h->root.type == link_hash_undefined) {
    *size_change_ok = true;
  }

  // 15. Uninitialised data of shared objects.
  bool newdyncommon = newdyn && newdef && !newweak && !newfunc && (sec->flags & sec_alloc) != 0 &&
                      (sec->flags & sec_load) == 0 && sym->st_size > 0;
  // Allocated but not loaded means .bss-like storage. Such a definition behaves much like a common
  // symbol, so the larger size has to win. Weak definitions and functions are excluded.
  bool olddyncommon = olddyn && h->root.type == link_hash_defined && h->def_dynamic && oldsec != nullptr &&
                      (oldsec->flags & sec_alloc) != 0 && (oldsec->flags & sec_load) == 0 && h->size > 0 && !oldfunc;

  // 16. The machine's rules.
  if (bed->merge_symbol != nullptr) {
    // The initialiser is positional, so its order must match the fields of elf_merge_symbol_state.
    elf_merge_symbol_state state{info,    abfd,    name,   sym,          psec,           pvalue,         pold_alignment,
                                 h,       hi,      skip,   override,     type_change_ok, size_change_ok, newdyn,
                                 olddyn,  newdef,  olddef, newdyncommon, olddyncommon,   newweak,        oldweak,
                                 newfunc, oldfunc, oldbfd, oldsec};
    if (!bed->merge_symbol(&state))
      return false;
    // The hook may have changed any of these terms, so they are read back before the remaining
    // steps use them. The section is reloaded through psec, since the hook was given that pointer;
    // hi is not read back.
    h = state.h;
    newdyn = state.newdyn;
    olddyn = state.olddyn;
    newdef = state.newdef;
    olddef = state.olddef;
    newdyncommon = state.newdyncommon;
    olddyncommon = state.olddyncommon;
    newweak = state.newweak;
    oldweak = state.oldweak;
    newfunc = state.newfunc;
    oldfunc = state.oldfunc;
    oldbfd = state.oldbfd;
    oldsec = state.oldsec;
    sec = *psec;
  }

  // 17. Two uninitialised data definitions of shared objects.
  if (olddyncommon && newdyncommon && sym->st_size != h->size) {
    if (!info->callbacks->multiple_common(info, &h->root, abfd, link_hash_common, sym->st_size))
      return false;
    // The entry keeps the larger size: a stored 256 against a new 400 becomes 400, while 256
    // against 100 stays 256.
    if (sym->st_size > h->size)
      h->size = sym->st_size;
    *size_change_ok = true;
  }

  // 18. The existing symbol wins.
  if (newdyn && newdef && (olddef || (h->root.type == link_hash_common && (newweak || newfunc)))) {
    *override = true;
    // The shared definition now counts as a mere reference, so the terms are cleared to keep step
    // 19 from treating it as a weak duplicate.
    newdef = false;
    newdyncommon = false;
    *psec = sec = qel_und_section_ptr;
    *size_change_ok = true;
    // A common symbol gets here only against a weak or function symbol, so the types may well
    // differ.
    if (h->root.type == link_hash_common)
      *type_change_ok = true;
  } else if (newdyncommon && h->root.type == link_hash_common) {
    *override = true;
    *pvalue = sym->st_size;
    *psec = sec = elf_bed_common_section(bed, oldsec);
    *size_change_ok = true;
  }

  // 19. A weak definition after a definition.
  if (newdef && olddef && newweak) {
    // A weak duplicate is dropped unless the older definition comes from a plugin file and the new
    // one from a real file, which then takes its place.
    if (!(is_plugin_file(oldbfd) && !is_plugin_file(abfd)))
      *skip = true;
    // Even a skipped definition contributes its visibility. If that makes the name hidden or
    // internal after it received a dynamic index, it has to be hidden again.
    elf_merge_st_other(abfd, h, sym, true, newdyn);
    unsigned int vis = ELF_ST_VISIBILITY(h->sym_other);
    if (h->dynindx != -1 && (vis == STV_INTERNAL || vis == STV_HIDDEN))
      elf_bed_hide_symbol(bed)(info, h, true);
  }

  // 20.
  if (newdyn)
    return true;

  // Only regular symbols get this far. A non-null flip means that this name was an indirect entry
  // for a versioned one and the link has to be turned round in step 23.
  elf_link_hash_entry *flip = nullptr;

  // 21. A regular definition replaces a shared object's.
  if ((newdef || (qel_is_com_section(sec) && (oldweak || oldfunc))) && olddyn && olddef && h->def_dynamic) {
    // Marked undefined, the entry can accept the regular symbol without a clash. The shared object
    // stays recorded as the file that refers to it.
    h->root.type = link_hash_undefined;
    h->root.u.undef.owner_file = oldsec != nullptr ? oldsec->owner : oldbfd;
    olddef = false;
    // Cleared so that step 22 does not handle the same symbol a second time.
    olddyncommon = false;
    *size_change_ok = true;
    if (qel_is_com_section(sec)) {
      // A common symbol is data, so nothing of the library's function may remain: the definition
      // mark and the type both go.
      if (oldfunc) {
        h->def_dynamic = 0;
        h->sym_type = STT_NOTYPE;
      }
      *type_change_ok = true;
    }
    // With no indirect name to turn round, only the version information of the replaced definition
    // has to go.
    if (hi->root.type == link_hash_indirect)
      flip = hi;
    else
      h->verinfo = nullptr;
  }

  // 22. A regular common symbol against uninitialised data of a shared
  // object.
  if (olddyncommon && qel_is_com_section(sec)) {
    if (!info->callbacks->multiple_common(info, &h->root, abfd, link_hash_common, sym->st_size))
      return false;
    // For a common symbol *pvalue is its size. A 4-byte common against 16 bytes in the library
    // becomes 16, so that the storage suits both.
    if (h->size > *pvalue)
      *pvalue = h->size;
    QEL_ASSERT(module, pold_alignment != nullptr);
    // The alignment is a power of two, so 5 stands for 32 bytes. It is handed back because the
    // entry forgets its old section just below.
    if (pold_alignment != nullptr)
      *pold_alignment = oldsec->alignment_power;
    h->root.type = link_hash_undefined;
    h->root.u.undef.owner_file = oldsec->owner;
    *size_change_ok = true;
    *type_change_ok = true;
    if (hi->root.type == link_hash_indirect)
      flip = hi;
    else
      h->verinfo = nullptr;
  }

  // 23. The versioned name of the shared object now stands for the new
  // definition.
  if (flip != nullptr) {
    // Before this foo leads to foo@@V1; afterwards foo holds the undefined state ready for the new
    // definition and foo@@V1 leads to foo. The state must be copied before h is given its link.
    flip->root.type = h->root.type;
    flip->root.u.undef.owner_file = h->root.u.undef.owner_file;
    h->root.type = link_hash_indirect;
    h->root.u.i.link = &flip->root;
    h->root.u.i.warning = nullptr;
    elf_bed_copy_indirect(bed)(info, flip, h);
    // The library no longer supplies the definition, but it still uses the name, so its mark turns
    // into a reference on the surviving entry.
    if (h->def_dynamic) {
      h->def_dynamic = 0;
      flip->ref_dynamic = 1;
    }
  }
  (void)olddef;
  return true;
}

void elf_merge_st_other(qel_file *abfd, elf_link_hash_entry *h, const elf_internal_sym *isym, bool definition,
                        bool dynamic) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The machine's hook also sees symbols of shared objects, so it comes before the return for
  // them. Their visibility does not restrict the entry.
  if (bed->merge_symbol_attribute != nullptr)
    bed->merge_symbol_attribute(h, isym, definition, dynamic);
  if (dynamic)
    return;
  unsigned int symvis = ELF_ST_VISIBILITY(isym->st_other);
  bool no_export = abfd->no_export || (abfd->my_archive != nullptr && abfd->my_archive->no_export);
  // A definition from a file or archive marked no_export becomes hidden even if it was default or
  // protected. Internal is stricter still and is kept.
  if (definition && no_export && symvis != STV_INTERNAL)
    symvis = STV_HIDDEN;
  if (symvis == STV_DEFAULT)
    return;
  unsigned int hvis = ELF_ST_VISIBILITY(h->sym_other);
  // The restricted values run from internal 1 through hidden 2 to protected 3, so the smaller one
  // is stricter; default is 0 and needs its own test. Protected 3 met by hidden 2 gives 2, and
  // default 0 met by 3 gives 3.
  unsigned int nvis = hvis == STV_DEFAULT ? symvis : (symvis < hvis ? symvis : hvis);
  // Only the visibility bits change; the rest of the byte is left to the machine's hook.
  h->sym_other = (uint8_t)((h->sym_other & ~STV_MASK) | nvis);
}

void qel_elf_link_mark_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h, const elf_internal_sym *sym) {
  if (h->dynamic || info->relocatable)
    return;
  // The incoming symbol's type is preferred, since a new entry has not received one yet. Callers
  // without a symbol fall back on the entry's type.
  unsigned int type = sym != nullptr ? ELF_ST_TYPE(sym->st_info) : h->sym_type;
  if ((info->dynamic_data && type == STT_OBJECT) ||
      (info->dynamic_list != nullptr && h->root.type == link_hash_new &&
       info->dynamic_list->match(&info->dynamic_list->head, nullptr, h->root.root.string) != nullptr))
    h->dynamic = 1;
}

// Orders by value, then section id, then size. Both entries must be defined, because u.def is read
// without a check.
int elf_sort_symbol(const void *arg1, const void *arg2) {
  const elf_link_hash_entry *h1 = *static_cast<elf_link_hash_entry *const *>(arg1);
  const elf_link_hash_entry *h2 = *static_cast<elf_link_hash_entry *const *>(arg2);
  int64_t vdiff = (int64_t)(h1->root.u.def.value - h2->root.u.def.value);
  // The sign is returned rather than the difference itself: 0x100000000 cut down to int would be 0
  // and look equal.
  if (vdiff != 0)
    return vdiff > 0 ? 1 : -1;
  int sdiff = h1->root.u.def.section->id - h2->root.u.def.section->id;
  if (sdiff != 0)
    return sdiff > 0 ? 1 : -1;
  int64_t zdiff = (int64_t)(h1->size - h2->size);
  return zdiff == 0 ? 0 : (zdiff > 0 ? 1 : -1);
}

// The array elements are themselves string pointers, so each argument is a pointer to one of them.
int elf_sym_name_compare(const void *arg1, const void *arg2) {
  const char *n1 = *static_cast<const char *const *>(arg1);
  const char *n2 = *static_cast<const char *const *>(arg2);
  return strcmp(n1, n2);
}
