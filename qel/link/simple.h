// Reading one section of an object with its relocations applied, outside
// any link: the debugging readers need the sections of relocatable objects
// as they would be once linked, each section counted from 0.
#pragma once

#include "qel/qel.h"

// The contents of `section` of `file`, relocated when the file is a
// relocatable object and the section has relocations, else read raw. The
// result is `buffer` (when given: max(rawsize, size) bytes) or a new block
// the caller frees; null on a read or allocation failure. `symbols` may be
// null: the file's own symbol table is then read. Every section's
// placement (output section and offset) and the section's relocations are
// as before when this returns, so that a second read gives the same.
qel_byte *qel_simple_get_relocated_section_contents(qel_file *file, qel_section *section, qel_byte *buffer,
                                                    qel_symbol **symbols);
