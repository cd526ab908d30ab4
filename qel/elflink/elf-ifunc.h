// Indirect functions (STT_ZAQ_IFUNC) of the ELF linker: the sections that
// hold their PLT entries, GOT words and IRELATIVE relocations, the counting
// of the dynamic relocations that references to them need, and the sizing
// of each such symbol's PLT, GOT and relocation space. The x86 back ends
// call these from relocation scanning and from dynamic sizing.
#pragma once

#include <cstdint>

#include "qel/elflink/elflink.h"

// Dynamic relocations one input section needs against one symbol (the
// back ends keep a list of these on each symbol and on each local symbol).
struct dyn_reloc_count {
  dyn_reloc_count *next;
  qel_section *section;
  uint64_t count;
  uint64_t pc_count;
  // The section's dynamic relocation section when the record was made with
  // it at hand (null otherwise: sizing looks it up), so that sizing need not
  // reach it through the section's records.
  qel_section *sreloc;
};

// Creates, in the dynamic object, ".rel.ifunc"/".rela.ifunc" for a shared
// link, else ".iplt", ".rel.iplt"/".rela.iplt" and ".igot.plt" (or ".igot"),
// and records them in the table. Does nothing when they exist already.
bool _qel_elf_create_ifunc_sections(qel_file *dynobj, qel_link_info *info);

// Counts one dynamic relocation of `section` against an indirect function on
// the list at `head`. `sreloc` is the section's dynamic relocation section
// when the caller has it already; null makes (or finds) it. Returns that
// section, which the caller keeps for the section's other relocations, or
// null on failure.
qel_section *_qel_elf_create_ifunc_dyn_reloc(qel_file *input, qel_link_info *info, qel_section *section,
                                             qel_section *sreloc, dyn_reloc_count **head);

// Sizes the PLT entry, GOT word and relocations of one indirect function
// defined in a regular object. `head` is the entry's list of dynamic
// relocation counts.
bool _qel_elf_allocate_ifunc_dyn_relocs(qel_link_info *info, elf_link_hash_entry *h, dyn_reloc_count **head,
                                        unsigned int plt_entry_size, unsigned int got_entry_size);
