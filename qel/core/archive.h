// Archives: reading archives of every flavour (System V, 64-bit, BSD and
// thin archives, long-name tables, the member cache) and the scan that
// pulls the members a link still needs out of an archive.
#pragma once

#include "qel/qel.h"
#include "qel/qellink.h"

struct open_hash_table;

// Size of a member header and its fields.
enum : unsigned {
  ar_hdr_size = 60,
  ar_name_size = 16,
  ar_date_offset = 16,
  ar_uid_offset = 28,
  ar_gid_offset = 34,
  ar_mode_offset = 40,
  ar_size_offset = 48,
  ar_fmag_offset = 58,
};

inline constexpr char armag[] = "!<arch>\n";
inline constexpr char armagt[] = "!<thin>\n";
inline constexpr char armagb[] = "!<bout>\n";
inline constexpr unsigned sarmag = 8;
inline constexpr char arfmag[] = "`\n";

// The value that qel_get_next_mapent returns after the last entry.
inline constexpr symindex qel_no_more_symbols = ~static_cast<symindex>(0);

// One symbol of an archive's map: the name and the position of the header
// of the member that defines it.
struct armap_entry {
  const char *name;
  file_ptr file_offset;
};

// The format data of an archive (its tdata), from the archive's memory.
struct archive_data {
  file_ptr first_file_filepos;  // first member header after map and long names
  open_hash_table *cache;       // header position -> member qel_file
  armap_entry *symdefs;
  unsigned int symdef_count;
  // Made when a link first needs them, for the map `hashed_symdefs`: the
  // qel_hash_string of each name, and one bit per name that holds "@@".
  uint32_t *symdef_hashes;
  unsigned char *symdef_default_version;
  const armap_entry *hashed_symdefs;
  char *extended_names;  // long-name table, NUL-terminated copy
  qel_size extended_names_size;
  long armap_timestamp;    // the BSD map's date
  file_ptr armap_datepos;  // where that date is written
  void *tdata;             // format-specific data
};

inline archive_data *qel_ardata(const qel_file *file) {
  return static_cast<archive_data *>(file->tdata);
}
inline archive_member_data *arch_eltdata(const qel_file *file) {
  return static_cast<archive_member_data *>(file->member_data);
}
// Data bytes of a member (without a BSD 4.4 name).
inline qel_size arelt_size(const qel_file *file) {
  return arch_eltdata(file)->parsed_size;
}

// Recognition and the archive slots of the target vectors.
const qel_target *qel_generic_archive_p(qel_file *file);
bool qel_slurp_armap(qel_file *file);
bool qel_slurp_bsd_armap_f2(qel_file *file);
bool qel_elf64_archive_slurp_armap(qel_file *file);
bool _qel_slurp_extended_name_table(qel_file *file);
void *_qel_generic_read_ar_hdr(qel_file *file);
void *_qel_generic_read_ar_hdr_mag(qel_file *file, const char *magic);
qel_file *_qel_get_elt_at_filepos(qel_file *archive, file_ptr position);
qel_file *_qel_generic_get_elt_at_index(qel_file *archive, symindex index);
qel_file *qel_openr_next_archived_file(qel_file *archive, qel_file *previous);
qel_file *qel_generic_openr_next_archived_file(qel_file *archive, qel_file *previous);
int qel_generic_stat_arch_elt(qel_file *member, struct stat *status);
symindex qel_get_next_mapent(qel_file *archive, symindex previous, armap_entry **entry);

// The member cache.
qel_file *_qel_look_for_qel_in_cache(qel_file *archive, file_ptr position);
bool _qel_add_qel_to_archive_cache(qel_file *archive, file_ptr position, qel_file *member);
unsigned int hash_file_ptr(const void *element);
int eq_file_ptr(const void *stored, const void *looked_up);

char *_qel_append_relative_path(qel_file *archive, const char *name);
qel_file *_qel_create_empty_archive_element_shell(qel_file *archive);
bool qel_set_archive_head(qel_file *archive, qel_file *member);
const char *adjust_relative_path(const char *path, const char *reference);

// Closes the members the archive opened (its cache) and frees the cache.
// The close of an archive calls it; true.
bool _qel_archive_close_and_cleanup(qel_file *file);
