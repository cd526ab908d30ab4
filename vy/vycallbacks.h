// The driver's side of the link callbacks: how the library's reports of a
// link (archive members pulled in, symbol conflicts, undefined references,
// relocation troubles, notices) become messages, and the three name lists
// that options fill (symbols to keep, to trace, to wrap).
#pragma once

#include "qel/qellink.h"

// The table main stores in link_info.callbacks.
extern link_callbacks_table link_callbacks;

// Relocation overflows reported before the rest are summarised;
// overflow_cutoff_none (set by --verbose) reports every one,
// overflow_cutoff_reached nothing more.
extern int overflow_cutoff_limit;
inline constexpr int overflow_cutoff_reached = -1;
inline constexpr int overflow_cutoff_none = -2;

// The library's own assertion handler, kept by main when it installs ours.
extern qel_assert_handler_type default_qel_assert_handler;

// Reports through the library's handler, then fails the link.
void vy_qel_assert_handler(const char *format, const char *version, const char *file, int line);

// -y NAME: trace every reference to and definition of NAME.
void add_ysym(const char *name);
// --wrap NAME.
void add_wrap(const char *name);
// --retain-symbols-file FILE: keep only the symbols listed in FILE.
void add_keepsyms_file(const char *filename);

// The callbacks themselves, also called directly by the tests.
bool add_archive_element(qel_link_info *info, qel_file *member, const char *name, qel_file **replacement);
bool multiple_definition(qel_link_info *info, link_hash_entry *entry, qel_file *nfile, qel_section *nsec, qel_vma nval);
bool multiple_common(qel_link_info *info, link_hash_entry *entry, qel_file *nfile, link_hash_type ntype, qel_vma nsize);
bool add_to_set(qel_link_info *info, link_hash_entry *entry, qel_reloc_code_real code, qel_file *file,
                qel_section *section, qel_vma value);
bool constructor_callback(qel_link_info *info, bool constructor, const char *name, qel_file *file, qel_section *section,
                          qel_vma value);
bool warning_callback(qel_link_info *info, const char *warning, const char *symbol, qel_file *file,
                      qel_section *section, qel_vma address);
bool undefined_symbol(qel_link_info *info, const char *name, qel_file *file, qel_section *section, qel_vma address,
                      bool is_error);
bool reloc_overflow(qel_link_info *info, link_hash_entry *entry, const char *name, const char *reloc_name,
                    qel_vma addend, qel_file *file, qel_section *section, qel_vma address);
bool reloc_dangerous(qel_link_info *info, const char *message, qel_file *file, qel_section *section, qel_vma address);
bool unattached_reloc(qel_link_info *info, const char *name, qel_file *file, qel_section *section, qel_vma address);
bool notice(qel_link_info *info, link_hash_entry *entry, qel_file *file, qel_section *section, qel_vma value,
            flagword flags, const char *string);

// Forgets the remembered undefined name, the --warn-once table and the map
// header (between the links of the tests).
void vycallbacks_reset();

// The modules the callbacks feed: constructor sets, cross references and
// segment assignment.
#include "vy/link/vycref.h"
#include "vy/link/vyctor.h"
#include "vy/link/vysize.h"
