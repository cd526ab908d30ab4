// What the i386 and x86-64 back ends share: the relocation type numbers of
// both machines and the helpers that their relocate_section routines use.
#pragma once

#include <cstdint>

#include "qel/elf-qel.h"

// i386 relocation types (REL: the addend lies in the field).
enum elf_i386_reloc_type : unsigned int {
  R_386_NONE = 0,
  R_386_32 = 1,
  R_386_PC32 = 2,
  R_386_GOT32 = 3,
  R_386_PLT32 = 4,
  R_386_COPY = 5,
  R_386_GLOB_DAT = 6,
  R_386_JUMP_SLOT = 7,
  R_386_RELATIVE = 8,
  R_386_GOTOFF = 9,
  R_386_GOTPC = 10,
  R_386_TLS_TPOFF = 14,
  R_386_TLS_IE = 15,
  R_386_TLS_GOTIE = 16,
  R_386_TLS_LE = 17,
  R_386_TLS_GD = 18,
  R_386_TLS_LDM = 19,
  R_386_16 = 20,
  R_386_PC16 = 21,
  R_386_8 = 22,
  R_386_PC8 = 23,
  R_386_TLS_LDO_32 = 32,
  R_386_TLS_IE_32 = 33,
  R_386_TLS_LE_32 = 34,
  R_386_TLS_DTPMOD32 = 35,
  R_386_TLS_DTPOFF32 = 36,
  R_386_TLS_TPOFF32 = 37,
  R_386_TLS_GOTDESC = 39,
  R_386_TLS_DESC_CALL = 40,
  R_386_TLS_DESC = 41,
  R_386_IRELATIVE = 42,
  R_386_GOT32X = 43,
  R_386_ZAQ_VTINHERIT = 250,
  R_386_ZAQ_VTENTRY = 251,
};

// x86-64 relocation types (RELA), also those of x32, L1OM and K1OM.
enum elf_x86_64_reloc_type : unsigned int {
  R_X86_64_NONE = 0,
  R_X86_64_64 = 1,
  R_X86_64_PC32 = 2,
  R_X86_64_GOT32 = 3,
  R_X86_64_PLT32 = 4,
  R_X86_64_COPY = 5,
  R_X86_64_GLOB_DAT = 6,
  R_X86_64_JUMP_SLOT = 7,
  R_X86_64_RELATIVE = 8,
  R_X86_64_GOTPCREL = 9,
  R_X86_64_32 = 10,
  R_X86_64_32S = 11,
  R_X86_64_16 = 12,
  R_X86_64_PC16 = 13,
  R_X86_64_8 = 14,
  R_X86_64_PC8 = 15,
  R_X86_64_DTPMOD64 = 16,
  R_X86_64_DTPOFF64 = 17,
  R_X86_64_TPOFF64 = 18,
  R_X86_64_TLSGD = 19,
  R_X86_64_TLSLD = 20,
  R_X86_64_DTPOFF32 = 21,
  R_X86_64_GOTTPOFF = 22,
  R_X86_64_TPOFF32 = 23,
  R_X86_64_PC64 = 24,
  R_X86_64_GOTOFF64 = 25,
  R_X86_64_GOTPC32 = 26,
  R_X86_64_GOT64 = 27,
  R_X86_64_GOTPCREL64 = 28,
  R_X86_64_GOTPC64 = 29,
  R_X86_64_GOTPLT64 = 30,
  R_X86_64_PLTOFF64 = 31,
  R_X86_64_GOTPC32_TLSDESC = 34,
  R_X86_64_TLSDESC_CALL = 35,
  R_X86_64_TLSDESC = 36,
  R_X86_64_IRELATIVE = 37,
  R_X86_64_RELATIVE64 = 38,
  R_X86_64_GOTPCRELX = 41,
  R_X86_64_REX_GOTPCRELX = 42,
  R_X86_64_ZAQ_VTINHERIT = 250,
  R_X86_64_ZAQ_VTENTRY = 251,
};

// The GOT load forms of today's assemblers are linked exactly as the plain
// GOT loads they stand for; nothing is rewritten.
constexpr unsigned int elf_i386_plain_type(unsigned int r_type) {
  return r_type == R_386_GOT32X ? (unsigned int)R_386_GOT32 : r_type;
}
constexpr unsigned int elf_x86_64_plain_type(unsigned int r_type) {
  return r_type == R_X86_64_GOTPCRELX || r_type == R_X86_64_REX_GOTPCRELX ? (unsigned int)R_X86_64_GOTPCREL
                                                                            : r_type;
}

// Description rows and lookups of the two machines.
const reloc_howto *elf_i386_rtype_to_howto(qel_file *file, unsigned int r_type);
const reloc_howto *elf_x86_64_rtype_to_howto(qel_file *file, unsigned int r_type);
const reloc_howto *elf_i386_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *elf_x86_64_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *elf_i386_reloc_name_lookup(qel_file *file, const char *name);
const reloc_howto *elf_x86_64_reloc_name_lookup(qel_file *file, const char *name);
elf_reloc_type_class elf_i386_reloc_type_class(const elf_internal_rela *rela);
elf_reloc_type_class elf_x86_64_reloc_type_class(const elf_internal_rela *rela);
void elf_i386_info_to_howto_rel(qel_file *file, qel_reloc *reloc, elf_internal_rela *rela);
void elf_x86_64_info_to_howto(qel_file *file, qel_reloc *reloc, elf_internal_rela *rela);
