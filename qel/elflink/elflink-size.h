// Sizing the dynamic sections of an ELF link before addresses are assigned:
// the stack permissions of the output, the script's symbol assignments, the
// final flags of every symbol with the back end's adjustment of each dynamic
// one, the export of dynamic symbols, the versions of the output's symbols
// and its version definitions, and the entries of .dynamic in their order.
#pragma once

#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink.h"

// The state of a walk over the link hash table: a callback that fails sets
// `failed` and stops the walk.
struct elf_info_failed {
  qel_link_info *info;
  bool failed;
};

// ---- Sizing ----

// Sizes the dynamic sections. `*interp` becomes the dynamic object's
// .interp section when the dynamic sections exist (null otherwise).
// Strings may be null; `auxiliary_filters` is null or null-terminated.
bool qel_elf_size_dynamic_sections(qel_file *output, const char *soname, const char *rpath, const char *filter_shlib,
                                   const char *audit, const char *depaudit, const char *const *auxiliary_filters,
                                   qel_link_info *info, qel_section **interp);
// Records a script assignment to a symbol before the dynamic sections are
// sized, so that the script's value wins over a shared object's.
bool qel_elf_record_link_assignment(qel_file *output, qel_link_info *info, const char *name, bool provide, bool hidden);
// Recomputes the sizes of the group sections of every ELF input after
// members went to the discarded section (a relocatable link).
bool _qel_elf_size_group_sections(qel_link_info *info);

// ---- Per-symbol walks (state: elf_info_failed) ----

// Makes a regularly defined or referenced symbol dynamic when the link
// exports its symbols or the entry asks for it, unless the version script
// hides it.
bool _qel_elf_export_symbol(elf_link_hash_entry *h, void *state);
// Settles the definition and reference flags of an entry before it is
// adjusted or given a version; false (with state->failed) on failure.
bool _qel_elf_fix_symbol_flags(elf_link_hash_entry *h, elf_info_failed *state);
// Fixes an entry's flags and lets the back end give it a PLT entry or a
// copy relocation when the output needs one.
bool _qel_elf_adjust_dynamic_symbol(elf_link_hash_entry *h, void *state);

// ---- Symbol versions (qel/elflink/elflink-ver.cc) ----

// Marks each literal global pattern of the version script whose name has a
// versioned definition in the link (name@VERS or name@@VERS).
bool elf_mark_defined_versions(qel_file *output, qel_link_info *info);
// Reports every literal global pattern that is neither defined nor
// provided by the script; false (error_bad_value) when any was reported.
bool elf_check_undefined_versions(qel_link_info *info);
// Gives an entry its version from its own name or from the version script
// (state: elf_info_failed).
bool _qel_elf_link_assign_sym_version(elf_link_hash_entry *h, void *state);
// Builds .zaq.version_d from the version script and appends DT_VERDEF and
// DT_VERDEFNUM; `*count` is the number of definitions (0 when the section
// is excluded). `soname_index` is the .dynstr index of the soname, or all
// ones without one.
bool elf_build_version_definitions(qel_file *output, qel_link_info *info, uint64_t soname_index, const char *soname,
                                   unsigned int *count);
