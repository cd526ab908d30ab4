// Thread-local storage and indirect functions on both x86 machines: the
// choice of a cheaper TLS access model, the instruction checks that must
// hold before an access is rewritten, the rewrites themselves with the TLS
// GOT entries and dynamic relocations of the relocation pass, the entries
// of local indirect functions, and what scanning and relocating do with a
// reference to an indirect function defined in a regular object.
#pragma once

#include <cstdint>

#include "qel/elflink/elf-ifunc.h"
#include "qel/x86/elfxx-x86.h"

// ---- Choosing the access model ----

// Replaces *r_type by the type the relocation takes in this output. Called
// by the scan (no contents, GOT kind 0) and by the relocation pass (the
// section's contents and the symbol's GOT kind). False after reporting a
// sequence that the rewrite could not handle.
bool elf_i386_tls_transition(qel_link_info *info, qel_file *input, qel_section *sec, unsigned char *contents,
                             elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                             unsigned int tls_type, const elf_internal_rela *rel, const elf_internal_rela *relend,
                             elf_link_hash_entry *h, unsigned long r_symndx);
bool elf_x86_64_tls_transition(qel_link_info *info, qel_file *input, qel_section *sec, unsigned char *contents,
                               elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                               unsigned int tls_type, const elf_internal_rela *rel, const elf_internal_rela *relend,
                               elf_link_hash_entry *h, unsigned long r_symndx);

// ---- The relocation pass ----

// Whether a type is one of the TLS types the relocation pass handles here.
inline bool elf_i386_is_tls_reloc(unsigned int r_type) {
  switch (r_type) {
  case R_386_TLS_GD:
  case R_386_TLS_GOTDESC:
  case R_386_TLS_DESC_CALL:
  case R_386_TLS_IE:
  case R_386_TLS_IE_32:
  case R_386_TLS_GOTIE:
  case R_386_TLS_LDM:
  case R_386_TLS_LDO_32:
  case R_386_TLS_LE:
  case R_386_TLS_LE_32: return true;
  default: return false;
  }
}

inline bool elf_x86_64_is_tls_reloc(unsigned int r_type) {
  switch (r_type) {
  case R_X86_64_TLSGD:
  case R_X86_64_GOTPC32_TLSDESC:
  case R_X86_64_TLSDESC_CALL:
  case R_X86_64_GOTTPOFF:
  case R_X86_64_TLSLD:
  case R_X86_64_DTPOFF32:
  case R_X86_64_DTPOFF64:
  case R_X86_64_TPOFF32:
  case R_X86_64_TPOFF64: return true;
  default: return false;
  }
}

// The TLS types: transitions, GOT entries, dynamic relocations and values.
x86_next_step elf_i386_relocate_tls(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation);
x86_next_step elf_x86_64_relocate_tls(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation);

// ---- Indirect functions ----

// The entry that stands for the local symbol of a relocation of `input`;
// made (zeroed, dynindx -1) when `create` is set. Null when absent or out of
// memory.
elf_link_hash_entry *elf_i386_get_local_sym_hash(elf_i386_link_hash_table *htab, qel_file *input,
                                                 const elf_internal_rela *rel, bool create);
elf_link_hash_entry *elf_x86_64_get_local_sym_hash(elf_x86_64_link_hash_table *htab, qel_file *input,
                                                   const elf_internal_rela *rel, bool create);
// Frees the local indirect-function entries of an x86 link hash table.
void elf_x86_free_local_ifunc(link_hash_table *table);

// Scanning a reference to an indirect function defined in a regular
// object. `sreloc` is the section's dynamic relocation section once made.
// `name` is the symbol's name for the refusal of an unhandled type.
bool elf_i386_scan_ifunc(qel_file *input, qel_link_info *info, qel_section *sec, elf_link_hash_entry *h,
                         unsigned int r_type, const char *name, qel_section **sreloc);
bool elf_x86_64_scan_ifunc(qel_file *input, qel_link_info *info, qel_section *sec, elf_link_hash_entry *h,
                           unsigned int r_type, const char *name, qel_section **sreloc);

// Relocating a reference to an indirect function defined in a regular
// object (`h`: its entry, for a local one its local entry); `apply` leaves
// the value in *relocation.
x86_next_step elf_i386_relocate_ifunc(const x86_reloc_site &site, elf_link_hash_entry *h, const reloc_howto *howto,
                                      unsigned int r_type, qel_vma *relocation);
x86_next_step elf_x86_64_relocate_ifunc(const x86_reloc_site &site, elf_link_hash_entry *h, const reloc_howto *howto,
                                        unsigned int r_type, qel_vma *relocation);
