// Section garbage collection of the ELF linker: virtual-table records and
// the lookup of INPUT_SECTION_FLAGS (the relocation cookie is the
// exception-frame module's).
#pragma once

#include <cstddef>

#include "qel/elflink/elf-eh-frame.h"
#include "qel/elflink/elflink.h"

// The slots of a virtual table that some code reads.
struct vtable_entry_info {
  qel_size size;                // bytes covered by `used`
  bool *used;                   // one per address-sized slot; used[-1] is the done flag
  elf_link_hash_entry *parent;  // all ones: no parent
};

inline elf_link_hash_entry *const vtable_no_parent = reinterpret_cast<elf_link_hash_entry *>(~(uintptr_t)0);

bool qel_elf_gc_record_vtinherit(qel_file *file, qel_section *sec, elf_link_hash_entry *h, qel_vma offset);
bool qel_elf_gc_record_vtentry(qel_file *file, qel_section *sec, elf_link_hash_entry *h, qel_vma addend);
// The two walks over the table before marking: slots used by a parent are
// used by its children, and relocations of unused slots are cleared.
bool elf_gc_propagate_vtable_entries(qel_link_info *info);
bool elf_gc_smash_unused_vtentry_relocs(qel_link_info *info);

bool qel_elf_gc_sections(qel_file *output, qel_link_info *info);
bool _qel_elf_gc_mark(qel_link_info *info, qel_section *sec, eh_gc_mark_hook_fn hook);
bool _qel_elf_gc_mark_reloc(qel_link_info *info, qel_section *sec, eh_gc_mark_hook_fn hook, elf_reloc_cookie *cookie);
qel_section *_qel_elf_gc_mark_rsec(qel_link_info *info, qel_section *sec, eh_gc_mark_hook_fn hook,
                                   elf_reloc_cookie *cookie);
// The section the cookie's current relocation reaches, through the mark
// hook; with `mark` the global symbol it names (and its weak definition)
// is marked as used, which only garbage collection may do: once the
// dynamic symbols are hashed the weak-definition link holds their hash.
qel_section *elf_gc_reloc_section(qel_link_info *info, qel_section *sec, eh_gc_mark_hook_fn hook,
                                  elf_reloc_cookie *cookie, bool mark);
qel_section *_qel_elf_gc_mark_hook(qel_section *sec, qel_link_info *info, elf_internal_rela *rel,
                                   elf_link_hash_entry *h, elf_internal_sym *sym);
void _qel_elf_gc_keep(qel_link_info *info);
bool qel_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *info);
bool _qel_elf_gc_mark_extra_sections(qel_link_info *info, eh_gc_mark_hook_fn hook);

// GOT offsets from the reference counts (local ones in link order, then the
// table's entries), for back ends that have no allocation of their own.
bool qel_elf_gc_common_finalize_got_offsets(qel_file *output, qel_link_info *info);
bool qel_elf_gc_common_final_link(qel_file *output, qel_link_info *info);

bool qel_elf_lookup_section_flags(qel_link_info *info, section_flag_info *flaginfo, qel_section *sec);
