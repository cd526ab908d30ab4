// qelinfo --armap: an archive's symbol map, one "SYMBOL in MEMBER" line per
// entry in map order after an "Archive map" line (the layout of
// llvm-nm --print-armap), so that the two can be compared.
#pragma once

#include <cstdio>

#include "qel/core/archive.h"
#include "qel/core/libqel.h"

// False with the library's error code set when the file is not an archive
// or a member named by the map cannot be opened.
inline bool qelinfo_print_armap(qel_file *file) {
  if (!qel_check_format(file, format_archive))
    return false;
  printf("Archive map\n");
  if (!file->has_armap)
    return true;
  armap_entry *entry = nullptr;
  for (symindex i = qel_get_next_mapent(file, qel_no_more_symbols, &entry); i != qel_no_more_symbols;
       i = qel_get_next_mapent(file, i, &entry)) {
    qel_file *member = file->target->get_elt_at_index(file, i);
    if (member == nullptr)
      return false;
    printf("%s in %s\n", entry->name, member->filename);
  }
  return true;
}
