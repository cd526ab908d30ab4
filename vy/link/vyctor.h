// Constructor sets: the elements of named sets that the library reports
// while symbols are added, and the vectors built from them once per link
// (the element count, one word per element, a terminating zero, with the
// set's symbol at its start).
#pragma once

#include "qel/qellink.h"

struct set_entry {
  set_entry *next;
  const char *name;  // symbol name, or null
  qel_section *section;
  qel_vma value;
};

struct ctor_set {
  ctor_set *next;
  link_hash_entry *h;
  qel_reloc_code_real reloc;
  unsigned count;
  set_entry *elements;
};

// The sets, newest first.
extern ctor_set *sets;
// Set once the vectors are built; later calls build nothing.
extern bool vyctor_sets_built;

void vyctor_add_set_entry(link_hash_entry *entry, qel_reloc_code_real reloc, const char *name, qel_section *section,
                          qel_vma value);
void vyctor_build_sets();
// The sorting priority of an element named for a GLOBAL_ constructor; -1
// for any other name.
int ctor_prio(const char *name);
