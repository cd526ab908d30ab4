// The ELF vectors' answers about an already-read file: source lines
// (DWARF 1, DWARF 2-4, stabs, else the symbol table), the function symbol
// around an offset, synthetic "@plt" symbols and the two printers.
#pragma once

#include "qel/qel.h"

bool _qel_elf_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                                const char **filename, const char **functionname, unsigned int *line);
bool _qel_elf_find_nearest_line_discriminator(qel_file *file, qel_section *section, qel_symbol **symbols,
                                              qel_vma offset, const char **filename, const char **functionname,
                                              unsigned int *line, unsigned int *discriminator);
bool _qel_elf_find_line(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                        unsigned int *line);
bool _qel_elf_find_line_discriminator(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                                      unsigned int *line, unsigned int *discriminator);
bool _qel_elf_find_inliner_info(qel_file *file, const char **filename, const char **functionname, unsigned int *line);

// The function symbol of `symbols` around `offset` in `section`, and the
// file symbol before it; false when there is none.
bool elf_find_function(qel_file *file, qel_symbol **symbols, qel_section *section, qel_vma offset,
                       const char **filename, const char **functionname);

// Releases the line-lookup state of a file that is being closed.
void _qel_elf_lines_cleanup(qel_file *file);

// The PLT entries of an executable or shared object as symbols named
// after the ones they serve ("puts@plt", "name+0x10@plt"): their count
// (0 for other files), -1 on failure. `*ret` is one block the caller frees.
long _qel_elf_get_synthetic_symtab(qel_file *file, long symcount, qel_symbol **symbols, long dynsymcount,
                                   qel_symbol **dynsyms, qel_symbol **ret);

// One symbol with its ELF extras (section, size, version, visibility).
void qel_elf_print_symbol(qel_file *file, void *stream, qel_symbol *symbol, qel_print_symbol_type how);

// The program headers, the dynamic section and the version records.
bool _qel_elf_print_private_qel_data(qel_file *file, void *stream);
