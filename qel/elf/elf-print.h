// Printing of what the library read from an ELF file, for the development
// tools: one line per item, in the layout of LLVM's readers so that the two
// can be compared line by line.
#pragma once

#include <cstdio>

#include "qel/qel.h"

// True when the file was read by an ELF vector.
bool qel_elf_print_applies(qel_file *file);

// "[idx] name type flags size" per section made from a section header; the
// type names and flag letters are llvm-readelf's.
void qel_elf_print_sections(qel_file *file, FILE *stream);

// Every group with its flag word and its members in ring order.
void qel_elf_print_groups(qel_file *file, FILE *stream);

// The symbols as llvm-nm prints them (value, class letter, name), with
// "@VERSION" or "@@VERSION" after versioned dynamic symbols. Section and
// file symbols are left out, as llvm-nm does without -a.
bool qel_elf_print_symbols(qel_file *file, FILE *stream, bool dynamic);

// The relocations of every section as llvm-objdump -r prints them.
bool qel_elf_print_relocs(qel_file *file, FILE *stream);

// The dynamic relocations of a shared object or executable as llvm-objdump
// -R prints them.
bool qel_elf_print_dynamic_relocs(qel_file *file, FILE *stream);

// The full (decompressed) contents of the named section as raw bytes.
bool qel_elf_write_section_contents(qel_file *file, const char *name, FILE *stream);

// The version name of a dynamic symbol and whether it is the default
// version ("@@"); null when the symbol has none.
const char *qel_elf_symbol_version_name(qel_file *file, const qel_symbol *symbol, bool *is_default);

// sh_type as llvm-readelf names it, and the flag letters of sh_flags.
const char *qel_elf_section_type_name(unsigned int machine, unsigned int type, char *buffer, size_t size);
void qel_elf_section_flag_letters(unsigned int machine, unsigned long long flags, char *buffer, size_t size);

// The ELF items of qelinfo's description, each line prefixed by `indent`:
//   elfsection INDEX NAME TYPE FLAGS SIZE      (as llvm-readelf -S)
//   group NAME [COMDAT] [SIGNATURE]: MEMBER... (members in file order)
//   dynsymbol VALUE CLASS NAME[@VERSION|@@VERSION]   (as llvm-nm -D)
// Nothing for files that were not read as ELF.
void qel_elf_describe(qel_file *file, FILE *stream, const char *indent);
