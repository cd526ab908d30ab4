// ELF records as the file holds them: byte arrays in the file's byte order.
#pragma once

struct Elf32_External_Ehdr {
  unsigned char e_ident[16];
  unsigned char e_type[2];
  unsigned char e_machine[2];
  unsigned char e_version[4];
  unsigned char e_entry[4];
  unsigned char e_phoff[4];
  unsigned char e_shoff[4];
  unsigned char e_flags[4];
  unsigned char e_ehsize[2];
  unsigned char e_phentsize[2];
  unsigned char e_phnum[2];
  unsigned char e_shentsize[2];
  unsigned char e_shnum[2];
  unsigned char e_shstrndx[2];
};

struct Elf64_External_Ehdr {
  unsigned char e_ident[16];
  unsigned char e_type[2];
  unsigned char e_machine[2];
  unsigned char e_version[4];
  unsigned char e_entry[8];
  unsigned char e_phoff[8];
  unsigned char e_shoff[8];
  unsigned char e_flags[4];
  unsigned char e_ehsize[2];
  unsigned char e_phentsize[2];
  unsigned char e_phnum[2];
  unsigned char e_shentsize[2];
  unsigned char e_shnum[2];
  unsigned char e_shstrndx[2];
};

struct Elf32_External_Phdr {
  unsigned char p_type[4];
  unsigned char p_offset[4];
  unsigned char p_vaddr[4];
  unsigned char p_paddr[4];
  unsigned char p_filesz[4];
  unsigned char p_memsz[4];
  unsigned char p_flags[4];
  unsigned char p_align[4];
};

struct Elf64_External_Phdr {
  unsigned char p_type[4];
  unsigned char p_flags[4];
  unsigned char p_offset[8];
  unsigned char p_vaddr[8];
  unsigned char p_paddr[8];
  unsigned char p_filesz[8];
  unsigned char p_memsz[8];
  unsigned char p_align[8];
};

struct Elf32_External_Shdr {
  unsigned char sh_name[4];
  unsigned char sh_type[4];
  unsigned char sh_flags[4];
  unsigned char sh_addr[4];
  unsigned char sh_offset[4];
  unsigned char sh_size[4];
  unsigned char sh_link[4];
  unsigned char sh_info[4];
  unsigned char sh_addralign[4];
  unsigned char sh_entsize[4];
};

struct Elf64_External_Shdr {
  unsigned char sh_name[4];
  unsigned char sh_type[4];
  unsigned char sh_flags[8];
  unsigned char sh_addr[8];
  unsigned char sh_offset[8];
  unsigned char sh_size[8];
  unsigned char sh_link[4];
  unsigned char sh_info[4];
  unsigned char sh_addralign[8];
  unsigned char sh_entsize[8];
};

struct Elf32_External_Sym {
  unsigned char st_name[4];
  unsigned char st_value[4];
  unsigned char st_size[4];
  unsigned char st_info[1];
  unsigned char st_other[1];
  unsigned char st_shndx[2];
};

struct Elf64_External_Sym {
  unsigned char st_name[4];
  unsigned char st_info[1];
  unsigned char st_other[1];
  unsigned char st_shndx[2];
  unsigned char st_value[8];
  unsigned char st_size[8];
};

// One word of an SHT_SYMTAB_SHNDX section.
struct Elf_External_Sym_Shndx {
  unsigned char est_shndx[4];
};

struct Elf32_External_Rel {
  unsigned char r_offset[4];
  unsigned char r_info[4];
};

struct Elf32_External_Rela {
  unsigned char r_offset[4];
  unsigned char r_info[4];
  unsigned char r_addend[4];
};

struct Elf64_External_Rel {
  unsigned char r_offset[8];
  unsigned char r_info[8];
};

struct Elf64_External_Rela {
  unsigned char r_offset[8];
  unsigned char r_info[8];
  unsigned char r_addend[8];
};

struct Elf32_External_Dyn {
  unsigned char d_tag[4];
  unsigned char d_val[4];
};

struct Elf64_External_Dyn {
  unsigned char d_tag[8];
  unsigned char d_val[8];
};

// Note header (the name and descriptor follow, each padded to 4 bytes).
struct Elf_External_Note {
  unsigned char namesz[4];
  unsigned char descsz[4];
  unsigned char type[4];
};

// Symbol version records (the same in both classes).
struct Elf_External_Verdef {
  unsigned char vd_version[2];
  unsigned char vd_flags[2];
  unsigned char vd_ndx[2];
  unsigned char vd_cnt[2];
  unsigned char vd_hash[4];
  unsigned char vd_aux[4];
  unsigned char vd_next[4];
};

struct Elf_External_Verdaux {
  unsigned char vda_name[4];
  unsigned char vda_next[4];
};

struct Elf_External_Verneed {
  unsigned char vn_version[2];
  unsigned char vn_cnt[2];
  unsigned char vn_file[4];
  unsigned char vn_aux[4];
  unsigned char vn_next[4];
};

struct Elf_External_Vernaux {
  unsigned char vna_hash[4];
  unsigned char vna_flags[2];
  unsigned char vna_other[2];
  unsigned char vna_name[4];
  unsigned char vna_next[4];
};

struct Elf_External_Versym {
  unsigned char vs_vers[2];
};

static_assert(sizeof(Elf32_External_Ehdr) == 52 && sizeof(Elf64_External_Ehdr) == 64);
static_assert(sizeof(Elf32_External_Phdr) == 32 && sizeof(Elf64_External_Phdr) == 56);
static_assert(sizeof(Elf32_External_Shdr) == 40 && sizeof(Elf64_External_Shdr) == 64);
static_assert(sizeof(Elf32_External_Sym) == 16 && sizeof(Elf64_External_Sym) == 24);
static_assert(sizeof(Elf32_External_Rel) == 8 && sizeof(Elf32_External_Rela) == 12);
static_assert(sizeof(Elf64_External_Rel) == 16 && sizeof(Elf64_External_Rela) == 24);
static_assert(sizeof(Elf32_External_Dyn) == 8 && sizeof(Elf64_External_Dyn) == 16);
static_assert(sizeof(Elf_External_Verdef) == 20 && sizeof(Elf_External_Verdaux) == 8);
static_assert(sizeof(Elf_External_Verneed) == 16 && sizeof(Elf_External_Vernaux) == 16);
