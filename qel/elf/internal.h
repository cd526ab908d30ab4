// ELF records in host form, the same for both file classes. Counts and
// indices are widened so that extended numbering fits.
#pragma once

#include <cstdint>

struct qel_file;
struct qel_section;
struct version_tree;

struct elf_internal_ehdr {
  unsigned char e_ident[16];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_version;
  uint32_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct elf_internal_shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  // Links that exist only in memory.
  qel_section *section;
  unsigned char *contents;
};

struct elf_internal_phdr {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct elf_internal_sym {
  uint64_t st_value;
  uint64_t st_size;
  uint32_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;
  uint32_t st_shndx;
};

struct elf_internal_rela {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};

struct elf_internal_dyn {
  int64_t d_tag;
  uint64_t d_val;
};

struct elf_internal_verdaux {
  uint32_t vda_name;
  uint32_t vda_next;
  const char *vda_nodename;
  elf_internal_verdaux *vda_nextptr;
};

struct elf_internal_verdef {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint32_t vd_hash;
  uint32_t vd_aux;
  uint32_t vd_next;
  qel_file *vd_owner;
  const char *vd_nodename;
  elf_internal_verdef *vd_nextdef;
  elf_internal_verdaux *vd_auxptr;
  version_tree *vd_exp;
  // The version-need index the output gave this definition (0: none).
  unsigned int vd_exp_refno;
};

struct elf_internal_vernaux {
  uint32_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint32_t vna_name;
  uint32_t vna_next;
  const char *vna_nodename;
  elf_internal_vernaux *vna_nextptr;
};

struct elf_internal_verneed {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint32_t vn_file;
  uint32_t vn_aux;
  uint32_t vn_next;
  qel_file *vn_owner;
  const char *vn_filename;
  elf_internal_vernaux *vn_auxptr;
  elf_internal_verneed *vn_nextref;
};
