// Garbage collection support of the ELF linker: virtual-table records and INPUT_SECTION_FLAGS.
#include "qel/elflink/elflink-gc.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "qel/elflink/elflink-dyn.h"
#include "qel/link/linker.h"

namespace {

// Gives the base-two logarithm of the file's word size, which serves as the vtable slot size. With
// 8-byte words it is 3, so byte offset 16 falls in slot 2.
unsigned int file_align_log2(const qel_file *file) {
  return elf_size_of(file)->file_align_log2;
}

// The number of global symbol entries of a file.
size_t global_symbol_count(qel_file *file) {
  // The sh_info field of a symbol table header is the index of the first non-local symbol. With
  // sh_size 240, entries of 24 bytes and sh_info 4, there are 10 symbols and 6 of them are global.
  // A file flagged bad_symtab has no such split, so all 10 are counted. A zero entry size or an
  // sh_info beyond the table gives 0 instead of a division by zero or a wrapped count.
  elf_internal_shdr *symtab = &elf_tdata(file)->symtab_hdr;
  size_t sym_size = elf_size_of(file)->sym_size;
  size_t count = sym_size != 0 ? symtab->sh_size / sym_size : 0;
  if (!elf_tdata(file)->bad_symtab)
    count = symtab->sh_info <= count ? count - symtab->sh_info : 0;
  return count;
}

// State for the two passes over the vtable symbols. The visiting set holds the tables on the
// current recursion path and is used by the propagation pass; ok carries a failure out of the
// traversal, since the callbacks can return no more than a bool.
struct vtable_walk {
  qel_link_info *info;
  std::unordered_set<elf_link_hash_entry *> visiting;
  bool ok = true;
};

// Merges the used slots of the ancestors into h, because a call through a parent's slot may land
// in the child's override. The parent is finished first, so one step up is enough to collect the
// whole chain. Tables without a record, without an inheritance record, or at the root of a
// hierarchy have nothing to inherit.
void propagate(vtable_walk *walk, elf_link_hash_entry *h) {
  vtable_entry_info *vt = h->vtable;
  if (vt == nullptr || vt->parent == nullptr || vt->parent == vtable_no_parent)
    return;
  // Element -1 of the slot array is a "done" mark, which is why the array is allocated one element
  // longer than the slot count. Hash traversal order is arbitrary, so a table may be reached first
  // through one of its children and again on its own.
  if (vt->used != nullptr && vt->used[-1])
    return;
  // A table that inherits from itself through its parents stops here.
  if (!walk->visiting.insert(h).second)
    return;
  elf_link_hash_entry *parent = vt->parent;
  propagate(walk, parent);
  vtable_entry_info *pvt = parent->vtable;
  // A parent without table information has no used slots.
  if (pvt != nullptr && pvt->used != nullptr) {
    if (vt->used == nullptr) {
      // The child has no slots of its own recorded, so it shares the parent's array instead of
      // copying it. After this point, a write through either table is seen by both, and the array
      // must not be resized or released through one of them.
      vt->used = pvt->used;
      vt->size = pvt->size;
    } else if (vt->used != pvt->used) {
      // The mark is set in the child's own array. The pointer comparison above keeps a table that
      // already shares its parent's array from being merged with itself.
      vt->used[-1] = true;
      unsigned int log = elf_defined(h) && h->root.u.def.section != nullptr && is_elf_file(h->root.u.def.section->owner)
                             ? file_align_log2(h->root.u.def.section->owner)
                             : 2;
      // Copy no more slots than the child has.
      qel_size n = std::min(pvt->size >> log, vt->size >> log);
      for (qel_size i = 0; i < n; i++)
        if (pvt->used[i])
          vt->used[i] = true;
    }
  } else if (vt->used != nullptr) {
    // The parent contributes nothing, so the child's own slots are already the final answer.
    vt->used[-1] = true;
  }
  // Taking h off the path again lets the set detect cycles alone; a parent shared by several
  // children must remain reachable from each of them.
  walk->visiting.erase(h);
}

bool propagate_entry(link_hash_entry *h, void *data) {
  propagate(static_cast<vtable_walk *>(data), elf_entry(h));
  return true;
}

// Clears the relocations of vtable slots that nothing calls through, so that marking does not keep
// the functions they point to. Tables without an inheritance record are left untouched: the
// compiler gave no hierarchy for them, so their unused slots can't be judged. Roots carry
// vtable_no_parent, which is not null, and are therefore processed.
bool smash_entry(link_hash_entry *hh, void *data) {
  auto *walk = static_cast<vtable_walk *>(data);
  elf_link_hash_entry *h = elf_entry(hh);
  vtable_entry_info *vt = h->vtable;
  if (vt == nullptr || vt->parent == nullptr)
    return true;
  if (!elf_defined(h) || h->root.u.def.section == nullptr || !is_elf_file(h->root.u.def.section->owner))
    return true;
  qel_section *sec = h->root.u.def.section;
  if (sec->reloc_count == 0)
    return true;
  // The relocations are edited in place, so the array has to stay with the section for the marking
  // pass to see the changes. That is why true is passed here, where the sweep passes
  // info->keep_memory.
  elf_internal_rela *relstart = _qel_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, true);
  if (relstart == nullptr) {
    walk->ok = false;
    return false;
  }
  const elf_backend_data *bed = get_elf_backend_data(sec->owner);
  unsigned int log = bed->size_info->file_align_log2;
  // One external relocation may expand to several internal ones, so the end is computed from
  // relocs_per_external and not from reloc_count alone.
  elf_internal_rela *relend = relstart + (size_t)sec->reloc_count * bed->size_info->relocs_per_external;
  qel_vma start = h->root.u.def.value;
  qel_vma end = start + vt->size;
  for (elf_internal_rela *rel = relstart; rel < relend; rel++) {
    if (rel->r_offset < start || rel->r_offset >= end)
      continue;
    // With 8-byte slots and a table starting at 0x40, a relocation at 0x50 gives (0x50 - 0x40) >>
    // 3, which is slot 2.
    qel_vma slot = (rel->r_offset - start) >> log;
    if (vt->used != nullptr && slot < (vt->size >> log) && vt->used[slot])
      continue;
    // A zero r_info names symbol 0, for which elf_gc_reloc_section returns no section, so the
    // cleared entry keeps nothing alive.
    rel->r_offset = rel->r_info = 0;
    rel->r_addend = 0;
  }
  return true;
}

struct flag_name {
  const char *name;
  uint32_t flag;
};

// Names accepted in INPUT_SECTION_FLAGS. A row's flag must be non-zero, since the lookup takes a
// zero mask to mean that the name was not found.
const flag_name elf_flags_to_names[] = {
    {"SHF_WRITE", SHF_WRITE},           {"SHF_ALLOC", SHF_ALLOC},
    {"SHF_EXECINSTR", SHF_EXECINSTR},   {"SHF_MERGE", SHF_MERGE},
    {"SHF_STRINGS", SHF_STRINGS},       {"SHF_INFO_LINK", SHF_INFO_LINK},
    {"SHF_LINK_ORDER", SHF_LINK_ORDER}, {"SHF_OS_NONCONFORMING", SHF_OS_NONCONFORMING},
    {"SHF_GROUP", SHF_GROUP},           {"SHF_TLS", SHF_TLS},
    {"SHF_MASKOS", SHF_MASKOS},         {"SHF_EXCLUDE", SHF_EXCLUDE},
};

}  // namespace

// Records that the vtable defined at the given section and offset derives from h. The relocation
// gives the child by position, not by symbol, so the file's global symbols are searched for one
// defined at exactly that place; a local symbol there does not count, and the link gets an error
// when none matches.
bool qel_elf_gc_record_vtinherit(qel_file *file, qel_section *sec, elf_link_hash_entry *h, qel_vma offset) {
  elf_link_hash_entry **sym_hashes = elf_sym_hashes(file);
  size_t count = sym_hashes != nullptr ? global_symbol_count(file) : 0;
  elf_link_hash_entry *child = nullptr;
  for (size_t i = 0; i < count; i++) {
    elf_link_hash_entry *c = sym_hashes[i];
    if (c != nullptr && elf_defined(c) && c->root.u.def.section == sec && c->root.u.def.value == offset) {
      child = c;
      break;
    }
  }
  if (child == nullptr) {
    _qel_error_handler("%B: %A+%lu: No symbol found for INHERIT", file, sec, (unsigned long)offset);
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (child->vtable == nullptr) {
    // Zeroed memory is required: a null used array and a size of 0 mean that no slot has been
    // recorded yet, and qel_elf_gc_record_vtentry depends on both.
    child->vtable = static_cast<vtable_entry_info *>(qel_zalloc(file, sizeof(vtable_entry_info)));
    if (child->vtable == nullptr)
      return false;
  }
  // A null h means the table is the root of its hierarchy. The special value keeps that case apart
  // from a null parent, which means that no inheritance was recorded.
  child->vtable->parent = h != nullptr ? h : vtable_no_parent;
  return true;
}

// Notes that the slot at byte offset addend of the vtable h is called through, growing the slot
// array on demand. h is dereferenced at once, so unlike in qel_elf_gc_record_vtinherit it must not
// be null.
bool qel_elf_gc_record_vtentry(qel_file *file, qel_section *sec, elf_link_hash_entry *h, qel_vma addend) {
  unsigned int log = file_align_log2(file);
  qel_vma slot = (qel_vma)1 << log;
  // A table larger than 4 GiB cannot exist; refusing such an addend keeps
  // the slot array and its size from overflowing.
  if (addend > 0xffffffffu - slot) {
    _qel_error_handler("%B: %A: invalid VTENTRY addend", file, sec);
    qel_set_error(error_bad_value);
    return false;
  }
  if (h->vtable == nullptr) {
    h->vtable = static_cast<vtable_entry_info *>(qel_zalloc(file, sizeof(vtable_entry_info)));
    if (h->vtable == nullptr)
      return false;
  }
  vtable_entry_info *vt = h->vtable;
  if (addend >= vt->size) {
    qel_size size;
    // An undefined table has no known size yet, so the array grows just far enough for this slot.
    // Otherwise the symbol's size is used, which usually avoids regrowing, unless the addend lies
    // past it.
    if (h->root.type == link_hash_undefined)
      size = addend + slot;
    else {
      size = h->size;
      if (addend >= size)
        size = addend + slot;
    }
    if (size > 0xffffffffu) {
      _qel_error_handler("%B: %A: invalid VTENTRY addend", file, sec);
      qel_set_error(error_bad_value);
      return false;
    }
    // Rounds up to whole slots. With 8-byte slots, a table of 20 bytes becomes 24, giving 3 slots
    // and an allocation of 4 elements. Either way the new size is greater than the old one, so the
    // count passed to memset below can't wrap.
    size = (size + slot - 1) & ~(slot - 1);
    size_t slots = (size_t)(size >> log);
    size_t old_slots = (size_t)(vt->size >> log);
    // The allocation starts one element before used, at the "done" mark, so that address is the
    // one that must go to the reallocation.
    bool *base = vt->used != nullptr ? vt->used - 1 : nullptr;
    auto *grown = static_cast<bool *>(qel_realloc(base, (slots + 1) * sizeof(bool)));
    if (grown == nullptr)
      return false;
    // Fresh memory has an undefined mark; an existing array keeps the one it had. The new slots
    // are cleared separately because reallocation leaves the added tail uninitialized.
    if (base == nullptr)
      grown[0] = false;
    memset(grown + 1 + old_slots, 0, (slots - old_slots) * sizeof(bool));
    vt->used = grown + 1;
    vt->size = size;
  }
  vt->used[addend >> log] = true;
  return true;
}

// Must run after all inheritance and entry records are in, and before
// elf_gc_smash_unused_vtentry_relocs, which would otherwise drop slots that are used only through
// a parent.
bool elf_gc_propagate_vtable_entries(qel_link_info *info) {
  vtable_walk walk;
  walk.info = info;
  qel_link_hash_traverse(info->hash, propagate_entry, &walk);
  return walk.ok;
}

bool elf_gc_smash_unused_vtentry_relocs(qel_link_info *info) {
  vtable_walk walk;
  walk.info = info;
  qel_link_hash_traverse(info->hash, smash_entry, &walk);
  return walk.ok;
}

// Tells whether a section satisfies an INPUT_SECTION_FLAGS list. The first successful call turns
// the names into two bit masks and stores them in flaginfo; later calls go straight to the test.
// An unknown name returns before the masks are stored, so the next call parses the list and
// reports the name again.
bool qel_elf_lookup_section_flags(qel_link_info *info, section_flag_info *flaginfo, qel_section *sec) {
  if (!flaginfo->flags_initialized) {
    flagword with_hex = 0, without_hex = 0;
    for (flag_info_list *tf = flaginfo->flag_list; tf != nullptr; tf = tf->next) {
      uint32_t mask = 0;
      for (const flag_name &row : elf_flags_to_names)
        if (strcmp(tf->name, row.name) == 0) {
          mask = row.flag;
          break;
        }
      if (mask == 0) {
        info->callbacks->einfo("Unrecognized INPUT_SECTION_FLAG %s\n", tf->name);
        return false;
      }
      if (tf->with)
        with_hex |= mask;
      else
        without_hex |= mask;
      tf->valid = true;
    }
    flaginfo->flags_initialized = true;
    flaginfo->only_with_flags |= with_hex;
    flaginfo->not_with_flags |= without_hex;
  }
  if (!is_elf_file(sec->owner) || elf_section_data_of(sec) == nullptr)
    return false;
  uint64_t flags = elf_section_flags(sec);
  // All required bits must be set and no forbidden one. With SHF_ALLOC required and SHF_WRITE
  // forbidden, an allocated code section matches and an allocated writable one does not. Empty
  // masks match any ELF section.
  return (flags & flaginfo->only_with_flags) == flaginfo->only_with_flags && (flags & flaginfo->not_with_flags) == 0;
}

// ---------------------------------------------------------------------------
// Marking and sweeping.

namespace {

using gc_mark_hook_fn = eh_gc_mark_hook_fn;

// At least one character must follow the prefix, so a bare "__start_" is an ordinary name.
bool start_stop_name(const char *name) {
  return (strncmp(name, "__start_", 8) == 0 && name[8] != '\0') ||
         (strncmp(name, "__stop_", 7) == 0 && name[7] != '\0');
}

struct gc_walk {
  qel_link_info *info;
  bool ok = true;
};

bool mark_dynamic_ref_entry(link_hash_entry *h, void *data) {
  auto *walk = static_cast<gc_walk *>(data);
  const elf_backend_data *bed = get_elf_backend_data(walk->info->output_file);
  // Both the back end's function and the default take the link info as their data argument, so
  // walk->info is handed on and not the walk itself.
  auto fn = bed->gc_mark_dynamic_ref != nullptr ? bed->gc_mark_dynamic_ref : qel_elf_gc_mark_dynamic_ref_symbol;
  return fn(elf_entry(h), walk->info);
}

// Runs after the sweep and hides the symbols that went away with it. A symbol that a marked
// section's relocation refers to has its mark set and stays.
bool hide_swept_entry(link_hash_entry *hh, void *data) {
  auto *walk = static_cast<gc_walk *>(data);
  elf_link_hash_entry *h = elf_entry(hh);
  if (h->mark)
    return true;
  bool swept = false;
  if (elf_defined(h)) {
    qel_section *sec = h->root.u.def.section;
    // Symbols of no input section (the script's, absolute or relative to
    // output sections, which nothing marks) are not swept.
    if (sec != nullptr && (sec->owner == nullptr || sec->owner == walk->info->output_file))
      return true;
    // A definition survives if it comes from a regular object and its section was kept, even when
    // no relocation named the symbol. An unmarked definition from a shared library counts as
    // swept, since no kept section refers to it.
    swept = !(h->def_regular && sec != nullptr && sec->gc_mark);
  } else if (h->root.type == link_hash_undefined || h->root.type == link_hash_undefweak)
    swept = true;
  if (!swept)
    return true;
  elf_bed_hide_symbol(get_elf_backend_data(walk->info->output_file))(walk->info, h, true);
  // With these bits cleared, later steps no longer treat the symbol as defined or referenced by a
  // regular object.
  h->def_regular = 0;
  h->ref_regular = 0;
  h->ref_regular_nonweak = 0;
  return true;
}

}  // namespace

// Default mapping from a relocation's symbol to the section that must be kept. Callers pass either
// a global entry or a local symbol, with the other one null; a null result means there is nothing
// to mark.
qel_section *_qel_elf_gc_mark_hook(qel_section *sec, qel_link_info *info, elf_internal_rela *, elf_link_hash_entry *h,
                                   elf_internal_sym *sym) {
  if (h != nullptr) {
    switch (h->root.type) {
    case link_hash_defined:
    case link_hash_defweak: return h->root.u.def.section;
    case link_hash_common: return h->root.u.c.common_info != nullptr ? h->root.u.c.common_info->section : nullptr;
    case link_hash_undefined:
    case link_hash_undefweak:
      if (start_stop_name(h->root.root.string)) {
        // Sections reached through their start and stop symbols stay.
        const char *name = h->root.root.string;
        // Skips the prefix, 8 characters for "__start_" and 7 for "__stop_", so both "__start_foo"
        // and "__stop_foo" lead to sections named "foo".
        const char *sec_name = name + (strncmp(name, "__start_", 8) == 0 ? 8 : 7);
        for (qel_file *i = info->input_files; i != nullptr; i = i->link_next) {
          qel_section *s = qel_get_section_by_name(i, sec_name);
          if (s != nullptr)
            s->flags |= sec_keep;
        }
      }
      return nullptr;
    default: return nullptr;
    }
  }
  return sym != nullptr ? qel_section_from_elf_index(sec->owner, sym->st_shndx) : nullptr;
}

qel_section *_qel_elf_gc_mark_rsec(qel_link_info *info, qel_section *sec, gc_mark_hook_fn hook,
                                   elf_reloc_cookie *cookie) {
  return elf_gc_reloc_section(info, sec, hook, cookie, true);
}

// Resolves the cookie's current relocation to its target section. With mark set it also marks the
// global symbol, which later protects it in hide_swept_entry; without it, the lookup leaves the
// symbol marks alone.
qel_section *elf_gc_reloc_section(qel_link_info *info, qel_section *sec, gc_mark_hook_fn hook, elf_reloc_cookie *cookie,
                                  bool mark) {
  uint64_t r_symndx = cookie->rel->r_info >> cookie->r_sym_shift;
  if (r_symndx == 0)
    return nullptr;
  // An index below locsymcount is not proof of a local symbol: in a file flagged bad_symtab,
  // globals may be mixed in, so the binding is checked as well.
  if (r_symndx >= cookie->locsymcount || cookie->locsyms == nullptr ||
      ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) != STB_LOCAL) {
    elf_link_hash_entry *h = elf_reloc_cookie_global(cookie, r_symndx);
    if (h == nullptr)
      return nullptr;
    // Indirect entries are followed first, so that the mark lands on the real symbol and not on an
    // alias.
    h = elf_follow_link(h);
    if (mark) {
      h->mark = 1;
      // A weak symbol from a shared library may have a strong alias for the same object; both must
      // stay together.
      if (h->u.weakdef != nullptr)
        h->u.weakdef->mark = 1;
    }
    return hook(sec, info, cookie->rel, h, nullptr);
  }
  return hook(sec, info, cookie->rel, nullptr, &cookie->locsyms[r_symndx]);
}

bool _qel_elf_gc_mark_reloc(qel_link_info *info, qel_section *sec, gc_mark_hook_fn hook, elf_reloc_cookie *cookie) {
  qel_section *rsec = _qel_elf_gc_mark_rsec(info, sec, hook, cookie);
  if (rsec == nullptr || rsec->gc_mark || qel_is_const_section(rsec))
    return true;
  // Sections of non-ELF files and shared libraries are marked but not searched, as their
  // relocations take no part in this collection.
  if (!is_elf_file(rsec->owner) || (rsec->owner->flags & dynamic) != 0) {
    rsec->gc_mark = 1;
    return true;
  }
  return _qel_elf_gc_mark(info, rsec, hook);
}

// Marks a section and, by recursion, everything it needs: the rest of its group, the targets of
// its relocations, and what its unwind entries refer to. A false result means a failure such as
// unreadable relocations, not an unused section.
bool _qel_elf_gc_mark(qel_link_info *info, qel_section *sec, gc_mark_hook_fn hook) {
  // The mark is set before any recursion; otherwise two sections that refer to each other would
  // recurse forever.
  sec->gc_mark = 1;
  // Group members form a ring, so marking the next one in turn reaches them all and stops at the
  // first that is already marked.
  qel_section *group_next = elf_next_in_group(sec);
  if (group_next != nullptr && !group_next->gc_mark && !_qel_elf_gc_mark(info, group_next, hook))
    return false;
  bool ret = true;
  qel_section *eh_frame = elf_tdata(sec->owner)->eh_frame_section;
  // The relocations of .eh_frame point to all the functions it describes, so following them here
  // would keep all that code. Instead, the block below follows just the entries that belong to
  // sec.
  if ((sec->flags & sec_reloc) != 0 && sec->reloc_count != 0 && sec != eh_frame) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, info, sec))
      return false;
    for (; cookie.rel < cookie.relend; cookie.rel++)
      if (!_qel_elf_gc_mark_reloc(info, sec, hook, &cookie)) {
        ret = false;
        break;
      }
    fini_reloc_cookie_for_section(&cookie, sec);
  }
  if (ret && eh_frame != nullptr && elf_section_data_of(sec)->fde_list != nullptr) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, info, eh_frame))
      return false;
    if (!_qel_elf_gc_mark_fdes(info, sec, eh_frame, hook, &cookie))
      ret = false;
    fini_reloc_cookie_for_section(&cookie, eh_frame);
  }
  return ret;
}

// Flags the sections of the symbols on gc_sym_list as roots. Names that are unknown or not defined
// are passed over silently. The absolute section is skipped because it is no input section that
// could be kept or dropped.
void _qel_elf_gc_keep(qel_link_info *info) {
  for (qel_sym_chain *sym = info->gc_sym_list; sym != nullptr; sym = sym->next) {
    link_hash_entry *h = qel_link_hash_lookup(info->hash, sym->name, false, false, false);
    if (h != nullptr && (h->type == link_hash_defined || h->type == link_hash_defweak) &&
        !qel_is_abs_section(h->u.def.section))
      h->u.def.section->flags |= sec_keep;
  }
}

// Makes a section a root when one of its symbols can be reached from outside the output: a shared
// library refers to it, or the link exports it. Internal and hidden symbols are not exported.
bool qel_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *data) {
  auto *info = static_cast<qel_link_info *>(data);
  if (!elf_defined(h) || h->root.u.def.section == nullptr)
    return true;
  unsigned vis = ELF_ST_VISIBILITY(h->sym_other);
  if (h->ref_dynamic ||
      ((!info->executable || info->export_dynamic) && h->def_regular && vis != STV_INTERNAL && vis != STV_HIDDEN &&
       (strchr(h->root.root.string, '@') != nullptr ||
        !qel_hide_sym_by_version(info->version_info, h->root.root.string))))
    h->root.u.def.section->flags |= sec_keep;
  return true;
}

// Must run after marking, since it decides by which sections were kept. The first loop has to
// finish before the second starts, because a kept section may come last in the file.
// Linker-created sections are always marked but don't count as a reason to keep the rest.
bool _qel_elf_gc_mark_extra_sections(qel_link_info *info, gc_mark_hook_fn) {
  for (qel_file *ibfd = info->input_files; ibfd != nullptr; ibfd = ibfd->link_next) {
    if (!is_elf_file(ibfd))
      continue;
    bool some_kept = false;
    for (qel_section *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
      if (isec->flags & sec_linker_created)
        isec->gc_mark = 1;
      else if (isec->gc_mark)
        some_kept = true;
    }
    if (!some_kept)
      continue;
    // Debugging and other unloaded sections stay with their file.
    for (qel_section *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
      qel_section *next = elf_next_in_group(isec);
      // Members of a real group are left to the group's own fate; a section that is alone in its
      // ring is treated as ungrouped. The mark is set directly and no relocations are followed, so
      // debugging information does not keep the code it describes.
      if ((next == nullptr || next == isec) &&
          ((isec->flags & sec_debugging) != 0 || (isec->flags & (sec_alloc | sec_load | sec_reloc)) == 0))
        isec->gc_mark = 1;
    }
  }
  return true;
}

// Drives the collection, and the order matters: roots are flagged, unwind data is parsed, unused
// vtable slots are cleared, marking runs, then unmarked sections are excluded and their symbols
// hidden. A back end without support only gets a warning, and the link goes on.
bool qel_elf_gc_sections(qel_file *output, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  if (!bed->has(elf_backend_can_gc_sections) || !is_elf_hash_table(info->hash)) {
    _qel_error_handler("Warning: gc-sections option ignored");
    return true;
  }
  (bed->gc_keep != nullptr ? bed->gc_keep : _qel_elf_gc_keep)(info);

  // Parsing comes before marking because _qel_elf_gc_mark relies on eh_frame_section and on the
  // per-section fde_list.
  _qel_elf_begin_eh_frame_parsing(info);
  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
    if (!is_elf_file(sub))
      continue;
    for (qel_section *sec = qel_get_section_by_name(sub, ".eh_frame"); sec != nullptr;
         sec = qel_get_next_section_by_name(sec)) {
      elf_reloc_cookie cookie;
      if (!init_reloc_cookie_for_section(&cookie, info, sec))
        break;
      _qel_elf_parse_eh_frame(sub, info, sec, &cookie);
      if (elf_section_data_of(sec)->sec_info != nullptr && (sec->flags & sec_linker_created) == 0)
        elf_tdata(sub)->eh_frame_section = sec;
      fini_reloc_cookie_for_section(&cookie, sec);
    }
  }
  _qel_elf_end_eh_frame_parsing(info);

  if (!elf_gc_propagate_vtable_entries(info) || !elf_gc_smash_unused_vtentry_relocs(info))
    return false;

  // These flags must be in place before the marking loop below, which takes its roots from
  // sec_keep.
  if (elf_hash_table(info)->dynamic_sections_created) {
    gc_walk walk{info};
    qel_link_hash_traverse(info->hash, mark_dynamic_ref_entry, &walk);
  }

  gc_mark_hook_fn hook = bed->gc_mark_hook != nullptr ? bed->gc_mark_hook : _qel_elf_gc_mark_hook;
  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
    if (!is_elf_file(sub))
      continue;
    for (qel_section *o = sub->sections; o != nullptr; o = o->next) {
      if (o->gc_mark || (o->flags & sec_exclude) != 0)
        continue;
      // Notes are normally read by tools or the loader and not referred to by relocations, so an
      // ungrouped one is a root itself. A grouped note follows its group.
      bool note_outside_group =
          elf_section_data_of(o) != nullptr && elf_section_type(o) == SHT_NOTE && elf_next_in_group(o) == nullptr;
      if (((o->flags & sec_keep) != 0 || note_outside_group) && !_qel_elf_gc_mark(info, o, hook))
        return false;
    }
  }

  (bed->gc_mark_extra_sections != nullptr ? bed->gc_mark_extra_sections : _qel_elf_gc_mark_extra_sections)(info, hook);

  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
    if (!is_elf_file(sub))
      continue;
    for (qel_section *o = sub->sections; o != nullptr; o = o->next) {
      // A group section lives or dies with its first member.
      if ((o->flags & sec_group) != 0) {
        qel_section *first = elf_next_in_group(o);
        o->gc_mark = first != nullptr && first->gc_mark;
      }
      if (o->gc_mark || (o->flags & sec_exclude) != 0)
        continue;
      o->flags |= sec_exclude;
      if (info->print_gc_sections && o->size != 0)
        // The file argument comes first: %B and %A are expanded before the rest.
        _qel_error_handler("Removing unused section '%s' in file '%B'", sub, o->name);
      // Lets the back end take back what it counted for the removed section's relocations, such as
      // GOT references. Sections already sent to the absolute output section are discarded and are
      // skipped.
      if (bed->gc_sweep_hook != nullptr && (o->flags & sec_reloc) != 0 && o->reloc_count != 0 &&
          !(o->output_section != nullptr && qel_is_abs_section(o->output_section))) {
        elf_internal_rela *relocs = _qel_elf_link_read_relocs(sub, o, nullptr, nullptr, info->keep_memory);
        if (relocs == nullptr)
          return false;
        bool r = bed->gc_sweep_hook(sub, info, o, relocs);
        // The reader may have stored the array in the section data, which then owns it; only a
        // private copy is freed here.
        if (elf_section_data_of(o)->relocs != relocs)
          free(relocs);
        if (!r)
          return false;
      }
    }
  }

  gc_walk walk{info};
  qel_link_hash_traverse(info->hash, hide_swept_entry, &walk);
  uint64_t section_sym_count = 0;
  // Hiding symbols can take some out of the dynamic symbol table, so the remaining ones need
  // consecutive indexes again. The section symbol count is not needed here.
  _qel_elf_link_renumber_dynsyms(output, info, &section_sym_count);
  return true;
}

// ---------------------------------------------------------------------------
// GOT offsets from reference counts, for back ends without an allocation
// pass of their own.

namespace {

struct got_walk {
  qel_file *output;
  qel_link_info *info;
  qel_vma offset;
};

// Gives a global symbol its GOT offset if any reference is left after the sweep, and the "no slot"
// value otherwise. The count is read before the offset is stored, and the running offset grows by
// the entry size the back end reports.
bool allocate_got_offset(link_hash_entry *hh, void *data) {
  auto *walk = static_cast<got_walk *>(data);
  elf_link_hash_entry *h = elf_entry(hh);
  if (h->got.refcount > 0) {
    h->got.offset = walk->offset;
    const elf_backend_data *bed = get_elf_backend_data(walk->output);
    walk->offset += (bed->got_elt_size != nullptr ? bed->got_elt_size : _qel_elf_default_got_elt_size)(
        walk->output, walk->info, h, nullptr, 0);
  } else {
    h->got.offset = elf_no_slot_offset;
  }
  return true;
}

}  // namespace

// Turns GOT reference counts into offsets, locals of each file first and then the globals, in one
// running sequence. It must run once per link: a second run would read the stored local offsets as
// counts.
bool qel_elf_gc_common_finalize_got_offsets(qel_file *output, qel_link_info *info) {
  QEL_ASSERT("qel/elflink-gc", info->output_file == output);
  if (!is_elf_hash_table(info->hash))
    return false;
  const elf_backend_data *bed = get_elf_backend_data(output);
  auto elt_size = bed->got_elt_size != nullptr ? bed->got_elt_size : _qel_elf_default_got_elt_size;
  // When the back end uses a separate .got.plt, the header lives there and .got starts at 0;
  // otherwise the header's space is left free first.
  got_walk walk{output, info, bed->has(elf_backend_want_got_plt) ? 0 : bed->got_header_size};
  for (qel_file *i = info->input_files; i != nullptr; i = i->link_next) {
    if (!is_elf_file(i))
      continue;
    int64_t *local_got = elf_tdata(i)->local_got.refcounts;
    if (local_got == nullptr)
      continue;
    elf_internal_shdr *symtab = &elf_tdata(i)->symtab_hdr;
    size_t sym_size = elf_size_of(i)->sym_size;
    // Normally sh_info is the number of local symbols. In a file flagged bad_symtab locals can be
    // anywhere, so the array covers the whole table.
    size_t count = !elf_tdata(i)->bad_symtab ? symtab->sh_info : sym_size != 0 ? symtab->sh_size / sym_size : 0;
    for (size_t j = 0; j < count; j++) {
      if (local_got[j] > 0) {
        // The offset overwrites the count in the same array. With a 24-byte header and 8-byte
        // entries, counts of 2, 0 and 1 become 24, -1 and 32, and the next entry gets 40.
        local_got[j] = (int64_t)walk.offset;
        walk.offset += elt_size(output, info, nullptr, i, (unsigned long)j);
      } else {
        local_got[j] = -1;
      }
    }
  }
  qel_link_hash_traverse(info->hash, allocate_got_offset, &walk);
  return true;
}

// The offsets must be settled before the final link, which relocates the sections against them.
bool qel_elf_gc_common_final_link(qel_file *output, qel_link_info *info) {
  if (!qel_elf_gc_common_finalize_got_offsets(output, info))
    return false;
  return qel_elf_final_link(output, info);
}
