// Complex relocations: symbols whose names are expressions in prefix form
// (STT_RELC, STT_SRELC), and self-describing relocation fields.
#pragma once

#include "qel/elf/elf-qel.h"

// What an expression's names are resolved against during a final link.
struct complex_reloc_env {
  qel_link_info *info;
  qel_file *output;
  qel_file *input;
  elf_internal_sym *isymbuf;  // the input's local symbols
  size_t locsymcount;
  qel_section **local_sections;  // the section of each local symbol, or null
};

bool eval_symbol(qel_vma *result, const char **symp, const complex_reloc_env *env, qel_vma dot, bool signed_p);
bool resolve_symbol(const char *name, const complex_reloc_env *env, qel_vma *result);
bool resolve_section(const char *name, qel_section *sections, qel_vma *result);
// Evaluates the expression of a STT_RELC or STT_SRELC local symbol with the
// current address `dot` and makes the symbol absolute with the result.
bool qel_elf_eval_complex_symbol(const complex_reloc_env *env, elf_internal_sym *sym, qel_vma dot);
// The same for a global STT_RELC or STT_SRELC symbol: its hash entry becomes
// defined in the absolute section with the result.
bool qel_elf_eval_complex_entry(const complex_reloc_env *env, elf_link_hash_entry *h, qel_vma dot);
qel_reloc_status qel_elf_perform_complex_relocation(qel_file *input, qel_section *section, qel_byte *contents,
                                                    const elf_internal_rela *rel, qel_vma relocation);
