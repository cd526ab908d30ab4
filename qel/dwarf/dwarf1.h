// Source lookup from DWARF 1: the flat entries of ".debug" and the line
// tables of ".line". The per-file state is kept in the ELF per-file data.
#pragma once

#include "qel/qel.h"

struct dwarf1_stash;

// The file (the enclosing unit's name), the line and the enclosing
// function of `offset` in `section`; true when a line or a function was
// found. The outputs start as null, null and 0.
bool _qel_dwarf1_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                                   const char **filename, const char **functionname, unsigned int *line);
