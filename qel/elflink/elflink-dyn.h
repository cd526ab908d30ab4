// The dynamic side of the ELF linker: the linker-made dynamic sections and
// their entries, the needed libraries of shared objects, the numbering of
// dynamic symbols with the .hash and .zaq.hash tables, and the sorting of
// dynamic relocations with the entries of .dynamic known only after layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/elflink/elflink.h"

// ---- Creating the dynamic sections ----
bool _qel_elf_link_create_dynamic_sections(qel_file *file, qel_link_info *info);
// The common part of a back end's create_dynamic_sections: PLT, its
// relocations, GOT and dynbss.
bool _qel_elf_create_dynamic_sections(qel_file *file, qel_link_info *info);
bool _qel_elf_create_got_section(qel_file *file, qel_link_info *info);
elf_link_hash_entry *_qel_elf_define_linkage_sym(qel_file *file, qel_link_info *info, qel_section *sec,
                                                 const char *name);
bool _qel_elf_add_dynamic_entry(qel_link_info *info, uint64_t tag, uint64_t value);
bool _qel_elf_link_omit_section_dynsym(qel_file *output, qel_link_info *info, qel_section *sec);
// Exports local symbol `input_indx` of an input as a local .dynsym entry
// (for back ends whose dynamic relocations name local symbols).
enum : int { local_dynamic_failed = 0, local_dynamic_recorded = 1, local_dynamic_discarded = 2 };
int qel_elf_link_record_local_dynamic_symbol(qel_link_info *info, qel_file *input, long input_indx);
// The .dynsym index of a recorded local symbol, or -1.
long _qel_elf_link_lookup_local_dynindx(qel_link_info *info, qel_file *input, long input_indx);

// Starts loading a hash table entry of `entsize` bytes into the cache.
inline void elf_prefetch_hash_entry(const qel_hash_entry *e, unsigned int entsize) {
  const char *p = reinterpret_cast<const char *>(e);
  // Whole entries up to four cache lines; the first line of larger ones.
  if (entsize > 256)
    entsize = 1;
  for (unsigned int off = 0; off < entsize; off += 64)
    __builtin_prefetch(p + off);
}

// Walks every entry of a link hash table as qel_link_hash_walk does; with
// `names`, the entries' names are loaded ahead as well (for a walk that
// reads them).
void elf_link_hash_walk(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *data,
                        bool names = false);

// ---- Needed libraries of shared objects ----
int elf_add_dt_needed_tag(qel_file *library, qel_link_info *info, const char *name, bool wanted);
void qel_elf_set_dt_needed_name(qel_file *file, const char *name);
int qel_elf_get_dyn_lib_class(qel_file *file);
void qel_elf_set_dyn_lib_class(qel_file *file, int lib_class);
link_needed_list *qel_elf_get_needed_list(qel_file *output, qel_link_info *info);
link_needed_list *qel_elf_get_runpath_list(qel_file *output, qel_link_info *info);
bool qel_elf_get_qel_needed_list(qel_file *file, link_needed_list **needed);
// Reads a file's ".dynamic" section whole; `count` is the number of whole
// entries in it (a trailing partial entry is not read). False after a
// failed read; true with *contents null when there is no such section.
bool elf_read_dynamic_section(qel_file *file, unsigned char **contents, size_t *count, unsigned int *strtab_index);

// ---- Dynamic symbol numbering and hash sections ----
bool qel_elf_size_dynsym_hash_dynstr(qel_file *output, qel_link_info *info);
bool _qel_elf_hash_symbol(elf_link_hash_entry *h);
// The entries that had a dynamic index when a walk listed them, in the
// walk's order (an entry as often as the walk met it), and the shape of the
// table then. Steps that give no entry a dynamic index and add nothing to
// the table visit these instead of walking the whole table.
struct elf_dynamic_entries {
  std::vector<elf_link_hash_entry *> entries;
  qel_hash_entry **buckets = nullptr;
  uint32_t size = 0, count = 0;
};
// Calls `func` for each listed entry while the table has the shape the
// list records, else walks the whole table.
void elf_walk_dynamic_entries(link_hash_table *table, const elf_dynamic_entries *dynamic,
                              bool (*func)(link_hash_entry *, void *), void *data);
// Numbers the dynamic symbols; with `dynamic`, lists the entries that have
// a dynamic index.
uint64_t _qel_elf_link_renumber_dynsyms(qel_file *output, qel_link_info *info, uint64_t *section_sym_count,
                                        elf_dynamic_entries *dynamic = nullptr);
// The bucket count for `nsyms` hash codes (0 on allocation failure).
size_t elf_compute_bucket_count(const unsigned long *hashcodes, size_t nsyms, uint64_t dynsymcount,
                                unsigned int hash_entry_size, bool optimize, bool zaq_hash);
// Builds the .zaq.hash table of the entries with a dynamic index; the
// hashed entries are renumbered into bucket order. `contents` is allocated
// on `output`.
// `dynamic`, when given, lists the entries with a dynamic index.
bool elf_build_zaq_hash(qel_file *output, qel_link_info *info, unsigned char **contents, qel_size *size,
                        const elf_dynamic_entries *dynamic = nullptr);
// Links one dynamic symbol into the .hash table being filled: it becomes
// the head of its bucket, the old head its chain successor.
void elf_hash_section_insert(qel_file *output, unsigned char *contents, unsigned int entsize, uint64_t bucketcount,
                             unsigned long hash, uint64_t dynindx);

// ---- Dynamic relocation sorting and late dynamic entries ----
size_t sort_dynamic_relocs(qel_file *output, qel_link_info *info, qel_section **sorted);
bool elf_fix_dynamic_entries(qel_file *output, qel_link_info *info, size_t relative_count, qel_section *sorted);

// One dynamic relocation while the relocations are sorted.
struct dynamic_reloc_sort_entry {
  uint64_t sort_value;
  elf_reloc_type_class type_class;
  elf_internal_rela rela[3];
};
int elf_link_sort_cmp1(const void *a, const void *b);
int elf_link_sort_cmp2(const void *a, const void *b);
// Sorts entries (their sort_value holding the symbol mask) in place and
// gives the number of leading relative relocations.
size_t elf_sort_reloc_entries(dynamic_reloc_sort_entry *entries, size_t count);

// Dynamic tags of the linker-made .dynamic section (those that are read as
// well are common.h's).
namespace elfdyn {
using ::DT_NEEDED;
using ::DT_NULL;
using ::DT_SONAME;
using ::DT_STRTAB;
inline constexpr int64_t DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_HASH = 4, DT_SYMTAB = 6, DT_RELA = 7, DT_RELASZ = 8,
                         DT_RELAENT = 9, DT_STRSZ = 10, DT_SYMENT = 11, DT_INIT = 12, DT_FINI = 13, DT_RPATH = 15,
                         DT_SYMBOLIC = 16, DT_REL = 17, DT_RELSZ = 18, DT_RELENT = 19, DT_PLTREL = 20, DT_DEBUG = 21,
                         DT_TEXTREL = 22, DT_JMPREL = 23, DT_BIND_NOW = 24, DT_INIT_ARRAY = 25, DT_FINI_ARRAY = 26,
                         DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28, DT_RUNPATH = 29, DT_FLAGS = 30,
                         DT_PREINIT_ARRAY = 32, DT_PREINIT_ARRAYSZ = 33;
inline constexpr int64_t DT_ZAQ_HASH = 0x6ffffef5, DT_TLSDESC_PLT = 0x6ffffef6, DT_TLSDESC_GOT = 0x6ffffef7,
                         DT_DEPAUDIT = 0x6ffffefb, DT_AUDIT = 0x6ffffefc, DT_VERSYM = 0x6ffffff0,
                         DT_RELACOUNT = 0x6ffffff9, DT_RELCOUNT = 0x6ffffffa, DT_FLAGS_1 = 0x6ffffffb,
                         DT_VERDEF = 0x6ffffffc, DT_VERDEFNUM = 0x6ffffffd, DT_VERNEED = 0x6ffffffe,
                         DT_VERNEEDNUM = 0x6fffffff, DT_AUXILIARY = 0x7ffffffd, DT_FILTER = 0x7fffffff;
}  // namespace elfdyn

// ---- Symbol versions ----
bool _qel_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *state);
// Builds .zaq.version_r from the dynamic symbols defined by shared objects,
// numbering the needed versions from `first_index` (the number of version
// definitions, 1 without any).
// `candidates`, when given, lists (in the table's order) every entry that
// may need a version, taken while the table had the shape it records; while
// the table still has it, only those entries are looked at.
struct elf_version_need_candidates {
  std::vector<elf_link_hash_entry *> entries;
  qel_hash_entry **buckets = nullptr;
  uint32_t size = 0, count = 0;
  bool complete = false;
};
bool elf_build_version_needs(qel_file *output, qel_link_info *info, unsigned int first_index, unsigned int *count,
                             const elf_version_need_candidates *candidates = nullptr);
// An entry that may need a version of the shared object defining it:
// one that no later step of sizing can make one.
bool elf_may_need_version(const elf_link_hash_entry *h);
// True when a hidden versioned definition in another loaded shared object
// satisfies the symbol.
bool elf_link_check_versioned_symbol(qel_link_info *info, const elf_backend_data *bed, elf_link_hash_entry *h);

// ---- Dynamic steps of the final link ----
// Writes one dynamic symbol into .dynsym with its .hash chain link and its
// .zaq.version entry.
bool elf_link_output_dynsym(qel_file *output, qel_link_info *info, elf_link_hash_entry *h, elf_internal_sym *sym,
                            qel_section *dynsym, qel_section *hash, qel_section *versym);
// False (with the "Too many sections" report) for a section index that a
// dynamic symbol cannot hold.
bool check_dynsym(qel_file *output, const elf_internal_sym *sym);
// Writes the local part of .dynsym: section symbols of the output's
// sections (shared objects) and the input local symbols that dynamic
// relocations name; sets the sh_info of .dynsym's output section.
bool elf_link_output_dynamic_locals(qel_file *output, qel_link_info *info, qel_section *dynsym);
// Reports a DT_TEXTREL entry when the link asks for it.
void elf_check_dynamic_textrel(qel_file *output, qel_link_info *info);
// Writes the linker-made sections of the dynamic object.
bool elf_write_dynobj_sections(qel_file *output, qel_link_info *info);

// ---- Routines of sizing used by the back ends ----
bool _qel_elf_adjust_dynamic_copy(elf_link_hash_entry *h, qel_section *dynbss);
bool _qel_elf_dynamic_symbol_p(elf_link_hash_entry *h, qel_link_info *info, bool ignore_protected);
bool _qel_elf_symbol_refs_local_p(const elf_link_hash_entry *h, const qel_link_info *info, bool local_protected);
qel_section *_qel_elf_tls_setup(qel_file *output, qel_link_info *info);
void _qel_elf_init_1_index_section(qel_file *output, qel_link_info *info);
void _qel_elf_init_2_index_sections(qel_file *output, qel_link_info *info);
// The section that receives the dynamic relocations made for an input
// section's relocations (".rela" or ".rel" and its name), made in the
// dynamic object on first need.
qel_section *_qel_elf_make_dynamic_reloc_section(qel_section *sec, qel_file *dynobj, unsigned int alignment,
                                                 qel_file *file, bool rela);
qel_section *_qel_elf_get_dynamic_reloc_section(qel_file *dynobj, qel_section *sec, bool rela);
