// The cross-reference table (--cref, and the NOCROSSREFS checks): for every
// global symbol, the input files that define it, hold it as a common symbol
// or refer to it.  The table survives the trial loading of an as-needed
// shared object that is then dropped.
#pragma once

#include <cstdio>

#include "qel/qellink.h"

struct cref_file_ref {
  cref_file_ref *next;
  qel_file *file;
  unsigned def : 1;
  unsigned common : 1;
  unsigned undef : 1;
};

struct cref_entry {
  qel_hash_entry root;
  const char *demangled;  // set when the table is printed
  cref_file_ref *refs;    // newest first
};

extern qel_hash_table cref_table;
extern bool cref_initialized;
extern unsigned cref_symcount;

// Records one notice of `name` by `file` in `section`.
void add_cref(const char *name, qel_file *file, qel_section *section, qel_vma value);
// An as_needed_event: as_needed_loading before an as-needed shared object is
// added (snapshot), as_needed_not_needed when it was not needed (restore),
// as_needed_needed when it was (forget the snapshot).
bool handle_asneeded_cref(qel_file *file, int action);
void output_cref(FILE *stream);
void check_nocrossrefs();
// Frees the table and any snapshot (the table is built anew on next use).
void cref_reset();
