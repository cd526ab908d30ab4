// Garbage collection support of the ELF linker: virtual-table records and INPUT_SECTION_FLAGS.
#include "qel/elflink-gc.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

unsigned int file_align_log2(const qel_file *file) { return elf_size_of(file)->file_align_log2; }

// The number of global symbol entries of a file.
size_t global_symbol_count(qel_file *file) {
  elf_internal_shdr *symtab = &elf_tdata(file)->symtab_hdr;
  size_t sym_size = elf_size_of(file)->sym_size;
  size_t count = sym_size != 0 ? symtab->sh_size / sym_size : 0;
  // In a well-formed table sh_info is the index of the first global: 240 bytes of 24-byte symbols
  // give 10, and sh_info 4 leaves 6. A bad table mixes locals and globals, so the whole count
  // stands. An sh_info past the end yields 0.
  if (!elf_tdata(file)->bad_symtab)
    count = symtab->sh_info <= count ? count - symtab->sh_info : 0;
  return count;
}

// State for both traversals. `visiting` holds the chain of children that propagate is working on,
// and `ok` turns false when smash_entry cannot read relocations.
struct vtable_walk {
  qel_link_info *info;
  std::unordered_set<elf_link_hash_entry *> visiting;
  bool ok = true;
};

// Merges the parent's used slots into the child. It recurses to the parent first, so a use
// recorded on a grandparent has reached the parent by the time the child copies from it.
void propagate(vtable_walk *walk, elf_link_hash_entry *h) {
  vtable_entry_info *vt = h->vtable;
  if (vt == nullptr || vt->parent == nullptr || vt->parent == vtable_no_parent)
    return;
  // The element before slot 0 is a done flag, which is why `used` points one past the start of its
  // allocation.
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
    // A child with no slots of its own borrows the parent's array and size instead of copying. On
    // a later visit the two pointers are equal, and the test below then skips the merge.
    if (vt->used == nullptr) {
      vt->used = pvt->used;
      vt->size = pvt->size;
    } else if (vt->used != pvt->used) {
      vt->used[-1] = true;
      // The slot width comes from the file that defines the child; without a usable definition 2
      // is assumed, meaning 4-byte slots. With log 3, a 40-byte parent and a 24-byte child, min(5,
      // 3) copies 3 slots.
      unsigned int log = elf_defined(h) && h->root.u.def.section != nullptr &&
                                 is_elf_file(h->root.u.def.section->owner)
                             ? file_align_log2(h->root.u.def.section->owner)
                             : 2;
      // Copy no more slots than the child has.
      qel_size n = std::min(pvt->size >> log, vt->size >> log);
      for (qel_size i = 0; i < n; i++)
        if (pvt->used[i])
          vt->used[i] = true;
    }
  } else if (vt->used != nullptr) {
    vt->used[-1] = true;
  }
  walk->visiting.erase(h);
}

bool propagate_entry(link_hash_entry *h, void *data) {
  propagate(static_cast<vtable_walk *>(data), elf_entry(h));
  return true;
}

// Clears the relocations of slots that nobody uses, so that they no longer keep the functions they
// point to. A table whose parent was never recorded is left alone; one recorded as having no
// parent is handled.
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
  // The last argument asks for the array to be kept. The zeroing below is done in place and not
  // written back, so it counts only if later readers get this same array.
  elf_internal_rela *relstart = _qel_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, true);
  if (relstart == nullptr) {
    walk->ok = false;
    return false;
  }
  const elf_backend_data *bed = get_elf_backend_data(sec->owner);
  unsigned int log = bed->size_info->file_align_log2;
  elf_internal_rela *relend = relstart + (size_t)sec->reloc_count * bed->size_info->relocs_per_external;
  qel_vma start = h->root.u.def.value;
  qel_vma end = start + vt->size;
  for (elf_internal_rela *rel = relstart; rel < relend; rel++) {
    if (rel->r_offset < start || rel->r_offset >= end)
      continue;
    // Relocations outside the table's own range were skipped above. For a table at 0x100 with
    // 8-byte slots, one at 0x110 belongs to slot 2. With no `used` array, every relocation inside
    // the range is cleared.
    qel_vma slot = (rel->r_offset - start) >> log;
    if (vt->used != nullptr && slot < (vt->size >> log) && vt->used[slot])
      continue;
    rel->r_offset = rel->r_info = 0;
    rel->r_addend = 0;
  }
  return true;
}

struct flag_name {
  const char *name;
  uint32_t flag;
};

// A flag of 0 in this table would look like an unknown name to the lookup, so each row needs a
// nonzero value. SHF_MASKOS covers eight bits, and a section must have all eight to satisfy it.
const flag_name elf_flags_to_names[] = {
    {"SHF_WRITE", 0x1},        {"SHF_ALLOC", 0x2},      {"SHF_EXECINSTR", 0x4},          {"SHF_MERGE", 0x10},
    {"SHF_STRINGS", 0x20},     {"SHF_INFO_LINK", 0x40}, {"SHF_LINK_ORDER", 0x80},        {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},      {"SHF_TLS", 0x400},      {"SHF_MASKOS", 0xff00000},       {"SHF_EXCLUDE", 0x80000000},
};

}  // namespace

// The child is not named by the record: it is the global of this file defined exactly at `offset`
// in `sec`. `h` is the parent, and null says that the table inherits from nothing.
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
    (*_qel_error_handler)("%B: %A+%lu: No symbol found for INHERIT", file, sec, (unsigned long)offset);
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (child->vtable == nullptr) {
    child->vtable = static_cast<vtable_entry_info *>(qel_zalloc(file, sizeof(vtable_entry_info)));
    if (child->vtable == nullptr)
      return false;
  }
  // vtable_no_parent differs from a null parent: the first says that a record was seen for a root
  // table, the second that there was no record. smash_entry acts on the first and skips the
  // second.
  child->vtable->parent = h != nullptr ? h : vtable_no_parent;
  return true;
}

bool qel_elf_gc_record_vtentry(qel_file *file, qel_section *sec, elf_link_hash_entry *h, qel_vma addend) {
  unsigned int log = file_align_log2(file);
  qel_vma slot = (qel_vma)1 << log;
  // A table larger than 4 GiB cannot exist; refusing such an addend keeps
  // the slot array and its size from overflowing.
  if (addend > 0xffffffffu - slot) {
    (*_qel_error_handler)("%B: %A: invalid VTENTRY addend", file, sec);
    qel_set_error(error_bad_value);
    return false;
  }
  if (h->vtable == nullptr) {
    h->vtable = static_cast<vtable_entry_info *>(qel_zalloc(file, sizeof(vtable_entry_info)));
    if (h->vtable == nullptr)
      return false;
  }
  vtable_entry_info *vt = h->vtable;
  // Grows the slot array when the addend lies past it. An undefined symbol has no known size, so
  // the array reaches just past this slot; otherwise the symbol's size is used unless the addend
  // is beyond that too.
  if (addend >= vt->size) {
    qel_size size;
    if (h->root.type == link_hash_undefined)
      size = addend + slot;
    else {
      size = h->size;
      if (addend >= size)
        size = addend + slot;
    }
    if (size > 0xffffffffu) {
      (*_qel_error_handler)("%B: %A: invalid VTENTRY addend", file, sec);
      qel_set_error(error_bad_value);
      return false;
    }
    // Rounds up to whole slots: with 8-byte slots a size of 20 becomes 24, giving 3 slots.
    size = (size + slot - 1) & ~(slot - 1);
    size_t slots = (size_t)(size >> log);
    size_t old_slots = (size_t)(vt->size >> log);
    // The allocation starts one element before `used`, at the done flag, and realloc must be given
    // that true start.
    bool *base = vt->used != nullptr ? vt->used - 1 : nullptr;
    auto *grown = static_cast<bool *>(qel_realloc(base, (slots + 1) * sizeof(bool)));
    if (grown == nullptr)
      return false;
    if (base == nullptr)
      grown[0] = false;
    // Just the added slots are cleared; the flag and the marks already recorded survive the
    // growth. The flag itself is cleared separately on the first allocation.
    memset(grown + 1 + old_slots, 0, (slots - old_slots) * sizeof(bool));
    vt->used = grown + 1;
    vt->size = size;
  }
  vt->used[addend >> log] = true;
  return true;
}

// Has to run before elf_gc_smash_unused_vtentry_relocs, which would otherwise clear slots of a
// child that are used only through its parent.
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

// The first call turns the flag names into two masks and stores them in `flaginfo`; later calls go
// straight to the test. An unknown name is reported and rejects the section before the stored
// masks are touched.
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
  // All wanted bits must be present and no unwanted one. With wanted 0x6 and unwanted 0x1, a
  // section with flags 0x6 passes and one with 0x7 does not.
  uint64_t flags = elf_section_flags(sec);
  return (flags & flaginfo->only_with_flags) == flaginfo->only_with_flags && (flags & flaginfo->not_with_flags) == 0;
}
