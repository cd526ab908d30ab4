// Archive writing: the members' headers from the file system, name
// truncation, the long-name tables ("//", "ARFILENAMES/" and BSD 4.4
// names), the three symbol-map writers (BSD, System V, 64-bit) and the BSD
// map's timestamp check. A vector takes the writers of its flavour as one
// set, below.
#pragma once

#include "qel/core/archive.h"

// One symbol of the map being written.
struct armap_symbol {
  const char *name;  // a copy on the archive's memory
  qel_file *member;  // the member that defines it
  long name_offset;  // offset of the name in the map's string area
};

// Slot `set_format` for archives, and the writer run when an archive is
// closed (slot `write_contents` for archives).
bool _qel_generic_mkarchive(qel_file *file);
bool _qel_write_archive_contents(qel_file *archive);
bool _qel_compute_and_write_armap(qel_file *archive, unsigned int elength);

// The map writers (slot `write_armap`).
bool bsd_write_armap(qel_file *archive, unsigned int elength, armap_symbol *map, unsigned int count, int stridx);
bool coff_write_armap(qel_file *archive, unsigned int elength, armap_symbol *map, unsigned int count, int stridx);
bool qel_elf64_archive_write_armap(qel_file *archive, unsigned int elength, armap_symbol *map, unsigned int count,
                                   int stridx);
bool _qel_archive_bsd_update_armap_timestamp(qel_file *archive);

// Long-name tables (slot `construct_extended_name_table`).
bool _qel_construct_extended_name_table(qel_file *archive, bool trailing_slash, char **table, qel_size *length);
bool _qel_archive_coff_construct_extended_name_table(qel_file *archive, char **table, qel_size *length,
                                                     const char **name);
bool _qel_archive_bsd_construct_extended_name_table(qel_file *archive, char **table, qel_size *length,
                                                    const char **name);
bool _qel_archive_bsd44_construct_extended_name_table(qel_file *archive, char **table, qel_size *length,
                                                      const char **name);

// Member names in the header (slot `truncate_arname`).
void qel_bsd_truncate_arname(qel_file *archive, const char *path, char *header);
void qel_dont_truncate_arname(qel_file *archive, const char *path, char *header);
void qel_zaq_truncate_arname(qel_file *archive, const char *path, char *header);

// Member headers (slot `write_ar_hdr`).
bool _qel_generic_write_ar_hdr(qel_file *archive, qel_file *member);
bool _qel_bsd44_write_ar_hdr(qel_file *archive, qel_file *member);

// Header fields: a number in `format` cut to `width` bytes and space
// filled (no NUL stored); a size, which fails with error_file_too_big when
// it does not fit.
void _qel_ar_spacepad(char *field, size_t width, const char *format, long value);
bool _qel_ar_sizepad(char *field, size_t width, qel_size size);

// The writer slots of one archive flavour, as a vector fills them.
struct archive_writer_set {
  bool (*construct_extended_name_table)(qel_file *, char **, qel_size *, const char **);
  void (*truncate_arname)(qel_file *, const char *, char *);
  bool (*write_armap)(qel_file *, unsigned int, armap_symbol *, unsigned int, int);
  bool (*write_ar_hdr)(qel_file *, qel_file *);
  bool (*update_armap_timestamp)(qel_file *);
};

bool _qel_archive_no_timestamp_update(qel_file *archive);

// System V / COFF: "//" names, the "/" map in big-endian.
inline constexpr archive_writer_set qel_sysv_archive_writers = {
    .construct_extended_name_table = _qel_archive_coff_construct_extended_name_table,
    .truncate_arname = qel_dont_truncate_arname,
    .write_armap = coff_write_armap,
    .write_ar_hdr = _qel_generic_write_ar_hdr,
    .update_armap_timestamp = _qel_archive_no_timestamp_update,
};

// System V names with the 64-bit "/SYM64/" map.
inline constexpr archive_writer_set qel_sysv64_archive_writers = {
    .construct_extended_name_table = _qel_archive_coff_construct_extended_name_table,
    .truncate_arname = qel_dont_truncate_arname,
    .write_armap = qel_elf64_archive_write_armap,
    .write_ar_hdr = _qel_generic_write_ar_hdr,
    .update_armap_timestamp = _qel_archive_no_timestamp_update,
};

// BSD: "ARFILENAMES/" names, the "__.SYMDEF" map in the header byte order,
// whose date is checked against the archive's own once it is written.
inline constexpr archive_writer_set qel_bsd_archive_writers = {
    .construct_extended_name_table = _qel_archive_bsd_construct_extended_name_table,
    .truncate_arname = qel_bsd_truncate_arname,
    .write_armap = bsd_write_armap,
    .write_ar_hdr = _qel_generic_write_ar_hdr,
    .update_armap_timestamp = _qel_archive_bsd_update_armap_timestamp,
};

// BSD 4.4: names longer than the header holds follow it ("#1/N"), with the
// BSD map.
inline constexpr archive_writer_set qel_bsd44_archive_writers = {
    .construct_extended_name_table = _qel_archive_bsd44_construct_extended_name_table,
    .truncate_arname = qel_bsd_truncate_arname,
    .write_armap = bsd_write_armap,
    .write_ar_hdr = _qel_bsd44_write_ar_hdr,
    .update_armap_timestamp = _qel_archive_bsd_update_armap_timestamp,
};
