// Archive scanning for a link: the members whose symbols the link needs are
// found through the archive's symbol map and loaded, until no undefined
// symbol the map names is left.
#pragma once

#include "qel/qel.h"
#include "qel/qellink.h"

// A member check: tells through `needed` whether the member was loaded;
// false is an error.
typedef bool (*archive_member_check)(qel_file *member, qel_link_info *info, bool *needed);

bool _qel_generic_link_add_archive_symbols(qel_file *archive, qel_link_info *info, archive_member_check check);
qel_hash_entry *archive_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string);
bool generic_link_check_archive_element_no_collect(qel_file *member, qel_link_info *info, bool *needed);
bool generic_link_check_archive_element_collect(qel_file *member, qel_link_info *info, bool *needed);
