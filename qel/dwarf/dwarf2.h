// Source lookup from DWARF 2, 3 and 4: for an address in a section, the
// file, line, discriminator and enclosing function; for a symbol, where it
// was declared; and the chain of inlined calls around the last address.
// The per-file state (a dwarf2_stash) is kept by the caller's format data
// and passed in by address; it is built on the first query.
#pragma once

#include "qel/qel.h"

// The plain and compressed names of one debugging section.
struct dwarf_debug_section {
  const char *uncompressed_name;
  const char *compressed_name;
};

// The rows of the name table, by the index the lookup reads them at.
enum dwarf_debug_section_index : unsigned int {
  debug_abbrev = 0,
  debug_aranges,
  debug_frame,
  debug_info,
  debug_line,
  debug_loc,
  debug_macinfo,
  debug_macro,
  debug_pubnames,
  debug_pubtypes,
  debug_ranges,
  debug_static_func,
  debug_static_vars,
  debug_str,
  debug_types,
  debug_sfnames,
  debug_srcinfo,
  debug_funcnames,
  debug_typenames,
  debug_varnames,
  debug_weaknames,
  debug_max,
};

// The library's table: 21 rows and a null row.
extern const dwarf_debug_section dwarf_debug_sections[];

struct dwarf2_stash;

// Address query: the location of `offset` in `section`. True when a line
// or a function was found. `functionname` and `discriminator` may be null.
// `addr_size` is 0 (taken as 4), 4 or 8.
bool _qel_dwarf2_find_nearest_line(qel_file *file, const dwarf_debug_section *debug_sections, qel_section *section,
                                   qel_symbol **symbols, qel_vma offset, const char **filename,
                                   const char **functionname, unsigned int *line, unsigned int *discriminator,
                                   unsigned int addr_size, dwarf2_stash **stash);

// Symbol query: where `symbol` was declared.
bool _qel_dwarf2_find_line(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                           unsigned int *line, unsigned int *discriminator, unsigned int addr_size,
                           dwarf2_stash **stash);

// After an address query that ended in an inlined function: the call site
// and the caller, one level further out on each call; false beyond the
// outermost.
bool _qel_dwarf2_find_inliner_info(qel_file *file, const char **filename, const char **functionname, unsigned int *line,
                                   dwarf2_stash **stash);

// Builds the state once; true when it existed already or was just built
// with info data.
bool _qel_dwarf2_slurp_debug_info(qel_file *file, qel_file *debug_file, const dwarf_debug_section *debug_sections,
                                  qel_symbol **symbols, dwarf2_stash **stash);

// Releases what the state owns beyond the file's memory.
void _qel_dwarf2_cleanup_debug_info(qel_file *file, dwarf2_stash **stash);
