// Archive reading: recognition, the symbol maps of every flavour, the
// long-name tables, member headers, members opened on demand through a
// cache keyed by header position, and thin archives whose members are
// outside files (possibly members of further archives).
//
// Everything here reads hostile input: every count, offset and name taken
// from an archive is checked against the bytes actually read, and a map or
// header that points outside them makes the archive malformed.
#include "qel/core/archive.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "qel/core/libqel.h"
#include "support/filenames.h"
#include "support/hashtab.h"
#include "support/safe-ctype.h"
#include "support/xmalloc.h"

namespace {

qel_size round_even(qel_size n) {
  return (n + 1) & ~static_cast<qel_size>(1);
}

// A position made even; false when it would not fit in a file_ptr.
bool even_position(qel_size position, file_ptr *out) {
  if (position >= static_cast<qel_size>(INT64_MAX))
    return false;
  *out = static_cast<file_ptr>(round_even(position));
  return true;
}

// Parses an unsigned number of `base` from the `width` bytes at `text`
// (leading blanks skipped, the number ends at the first byte that is not a
// digit or at the end of the field). False when no digit is found or the
// value does not fit in 64 bits.
bool parse_field(const char *text, unsigned width, unsigned base, uint64_t *out) {
  unsigned i = 0;
  while (i < width && text[i] == ' ')
    i++;
  uint64_t value = 0;
  unsigned digits = 0;
  for (; i < width; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else
      break;
    if (d >= base)
      break;
    if (value > (UINT64_MAX - d) / base)
      return false;
    value = value * base + d;
    digits++;
  }
  if (digits == 0)
    return false;
  *out = value;
  return true;
}

// The same for a NUL-terminated decimal text; `end` receives the first byte
// after the digits.
bool parse_decimal(const char *text, uint64_t *out, const char **end) {
  uint64_t value = 0;
  const char *p = text;
  if (!ISDIGIT(*p))
    return false;
  for (; ISDIGIT(*p); p++) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (value > (UINT64_MAX - d) / 10)
      return false;
    value = value * 10 + d;
  }
  *out = value;
  *end = p;
  return true;
}

bool name_is(const char *field, const char *name) {
  // Special names are compared over all 16 bytes, padded with blanks.
  char padded[ar_name_size];
  memset(padded, ' ', sizeof padded);
  memcpy(padded, name, strlen(name));
  return memcmp(field, padded, ar_name_size) == 0;
}

unsigned max_namelen(const qel_file *file) {
  unsigned n = file->target->ar_max_namelen;
  return n == 0 || n > ar_name_size ? ar_name_size : n;
}

// ---------------------------------------------------------------------------
// Maps.

// Records `count` entries read from a map: offsets decoded by `get_offset`
// from `offsets` (`width` bytes each), names taken one after another from
// the NUL-terminated `strings` of `string_size` bytes.
bool fill_map(qel_file *file, armap_entry *entries, qel_size count, const qel_byte *offsets, unsigned width,
              uint64_t (*get_offset)(const qel_byte *), const char *strings, qel_size string_size) {
  qel_size at = 0;
  for (qel_size i = 0; i < count; i++) {
    if (at >= string_size) {
      qel_set_error(error_malformed_archive);
      return false;
    }
    uint64_t offset = get_offset(offsets + i * width);
    if (offset >= static_cast<uint64_t>(INT64_MAX)) {
      qel_set_error(error_malformed_archive);
      return false;
    }
    entries[i].name = strings + at;
    entries[i].file_offset = static_cast<file_ptr>(offset);
    at += strlen(strings + at) + 1;  // the copy ends with an extra NUL
  }
  (void)file;
  return true;
}

uint64_t get_be32(const qel_byte *p) {
  return qel_getb32(p);
}
uint64_t get_le32(const qel_byte *p) {
  return qel_getl32(p);
}
uint64_t get_be64(const qel_byte *p) {
  return qel_getb64(p);
}

// Whether `size` bytes can follow the current position of the archive. A
// symbol map or name table that claims more than the file holds is
// corrupt: refused before anything is allocated or read for it, so that no
// format probe clears gigabytes for a forged size.
bool fits_in_archive(qel_file *file, qel_size size) {
  if (file->my_archive != nullptr)
    return true;  // a nested archive's reads are clipped to its member
  file_ptr total = qel_get_size(file);
  file_ptr at = qel_tell(file);
  return at >= 0 && at <= total && size <= static_cast<qel_size>(total - at);
}

// Reads the member header of a map; the record is not kept.
bool read_map_header(qel_file *file, qel_size *size) {
  auto *mapdata = static_cast<archive_member_data *>(file->target->read_ar_hdr(file));
  if (mapdata == nullptr)
    return false;
  *size = mapdata->parsed_size;
  qel_release(file, mapdata);
  if (!fits_in_archive(file, *size)) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  return true;
}

// The System V / COFF map of 32-bit offsets, or the 64-bit one.
bool do_slurp_coff_armap(qel_file *file, unsigned width) {
  archive_data *ardata = qel_ardata(file);
  qel_size parsed_size;
  if (!read_map_header(file, &parsed_size))
    return false;

  qel_byte count_bytes[8];
  if (qel_bread(count_bytes, width, file) != width) {
    _qel_keep_system_error(error_malformed_archive);
    return false;
  }
  uint64_t (*get)(const qel_byte *) = width == 8 ? get_be64 : get_be32;
  uint64_t nsymz = get(count_bytes);
  if (parsed_size < width) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  qel_size rest = parsed_size - width;
  if (width == 4) {
    // Only one old COFF target (the i960's) wrote the count little-endian;
    // it is recognised by its string size being implausibly large.
    qel_size stringsize = nsymz <= rest / 4 ? rest - 4 * nsymz : ~static_cast<qel_size>(0);
    if (stringsize > 0xfffff && file->target->flavour == flavour_coff && qel_get_arch(file) == arch_i960) {
      nsymz = qel_getl32(count_bytes);
      get = get_le32;
    }
  }
  if (nsymz >= (static_cast<uint64_t>(1) << 60))
    return false;
  if (nsymz > rest / width) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  qel_size table_size = nsymz * width;
  qel_size string_size = rest - table_size;

  qel_size entries_size = nsymz * sizeof(armap_entry);
  if (table_size > UINT32_MAX || string_size > UINT32_MAX || entries_size + table_size + string_size + 1 > UINT32_MAX) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  // Where the archive is mapped and its strings end with a NUL, the entries
  // point into the map; otherwise entries, offsets and a copy of the strings
  // with one extra NUL come in one allocation. Every byte of it is written
  // before it is read.
  file_ptr table_at = qel_tell(file);
  const qel_byte *mapped = table_at < 0 ? nullptr : qel_mapped_contents(file, table_at, table_size + string_size);
  if (mapped != nullptr && (string_size == 0 || mapped[table_size + string_size - 1] != '\0'))
    mapped = nullptr;
  qel_byte *block = static_cast<qel_byte *>(
      qel_alloc(file, mapped != nullptr ? entries_size : entries_size + table_size + string_size + 1));
  if (block == nullptr)
    return false;
  auto *entries = reinterpret_cast<armap_entry *>(block);
  const qel_byte *offsets;
  const char *strings;
  if (mapped != nullptr) {
    offsets = mapped;
    strings = reinterpret_cast<const char *>(mapped + table_size);
    if (qel_seek(file, table_at + static_cast<file_ptr>(table_size + string_size), SEEK_SET) != 0) {
      qel_release(file, block);
      return false;
    }
  } else {
    qel_byte *copy = block + entries_size;
    char *copied_strings = reinterpret_cast<char *>(copy + table_size);
    if (qel_bread(copy, table_size, file) != table_size ||
        qel_bread(copied_strings, string_size, file) != string_size) {
      _qel_keep_system_error(error_malformed_archive);
      qel_release(file, block);
      return false;
    }
    copied_strings[string_size] = '\0';
    offsets = copy;
    strings = copied_strings;
  }
  if (!fill_map(file, entries, nsymz, offsets, width, get, strings, string_size)) {
    qel_release(file, block);
    return false;
  }
  ardata->symdefs = entries;
  ardata->symdef_count = static_cast<unsigned int>(nsymz);
  if (!even_position(static_cast<qel_size>(qel_tell(file)), &ardata->first_file_filepos)) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  file->has_armap = 1;

  if (width == 4) {
    // A second map of another layout may follow the first; skip it.
    if (qel_seek(file, ardata->first_file_filepos, SEEK_SET) == 0) {
      qel_error_code saved = qel_get_error();
      auto *tmp = static_cast<archive_member_data *>(file->target->read_ar_hdr(file));
      if (tmp != nullptr) {
        if (tmp->arch_header[0] == '/' && tmp->arch_header[1] == ' ') {
          qel_size skip = tmp->parsed_size + ar_hdr_size + 1;
          qel_size next = static_cast<qel_size>(ardata->first_file_filepos) + skip;
          if (skip > tmp->parsed_size && next < static_cast<qel_size>(INT64_MAX))
            ardata->first_file_filepos = static_cast<file_ptr>(next & ~static_cast<qel_size>(1));
        }
        qel_release(file, tmp);
      }
      qel_set_error(saved);
    }
  }
  return true;
}

// The BSD map: a size of the entry array, entries of (name offset, member
// position) and the string area. Numbers in the target's header order.
bool do_slurp_bsd_armap(qel_file *file) {
  archive_data *ardata = qel_ardata(file);
  qel_size parsed_size;
  if (!read_map_header(file, &parsed_size))
    return false;
  if (parsed_size > UINT32_MAX) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  auto *raw = static_cast<qel_byte *>(qel_alloc(file, parsed_size + 1));
  if (raw == nullptr)
    return false;
  if (qel_bread(raw, parsed_size, file) != parsed_size) {
    _qel_keep_system_error(error_malformed_archive);
    qel_release(file, raw);
    return false;
  }
  raw[parsed_size] = '\0';
  qel_span span{raw, parsed_size};
  // The map holds at least the size of the entries and of the strings.
  if (!span.contains(0, 8)) {
    qel_set_error(error_malformed_archive);
    qel_release(file, raw);
    return false;
  }
  qel_size ranlib_bytes = file->target->header_get_32(raw);
  qel_size nsymz = ranlib_bytes / 8;
  if (nsymz > (parsed_size - 8) / 8) {
    // Read in this target's byte order the first word announces more
    // entries than the member holds: the map is in the other order.
    qel_set_error(error_wrong_format);
    qel_release(file, raw);
    return false;
  }
  const qel_byte *rbase = raw + 4;
  qel_size stringsize = file->target->header_get_32(rbase + nsymz * 8);
  qel_size string_at = 4 + nsymz * 8 + 4;
  if (stringsize > parsed_size - string_at) {
    qel_set_error(error_malformed_archive);
    qel_release(file, raw);
    return false;
  }
  qel_span strings{raw + string_at, stringsize};
  auto *entries = static_cast<armap_entry *>(qel_alloc2(file, nsymz ? nsymz : 1, sizeof(armap_entry)));
  if (entries == nullptr) {
    qel_release(file, raw);
    return false;
  }
  for (qel_size i = 0; i < nsymz; i++, rbase += 8) {
    qel_size name_offset = file->target->header_get_32(rbase);
    // Every name lies in the string area and ends with its NUL there.
    if (strings.strlen_at(name_offset) < 0) {
      qel_set_error(error_malformed_archive);
      qel_release(file, raw);
      return false;
    }
    entries[i].name = reinterpret_cast<const char *>(strings.data + name_offset);
    entries[i].file_offset = static_cast<file_ptr>(file->target->header_get_32(rbase + 4));
  }
  ardata->symdefs = entries;
  ardata->symdef_count = static_cast<unsigned int>(nsymz);
  if (!even_position(static_cast<qel_size>(qel_tell(file)), &ardata->first_file_filepos)) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  file->has_armap = 1;
  return true;
}

}  // namespace

bool qel_slurp_armap(qel_file *file) {
  char nextname[17];
  qel_size got = qel_bread(nextname, 16, file);
  if (got == 0)
    return true;
  if (got != 16)
    return false;
  if (qel_seek(file, -16, SEEK_CUR) != 0)
    return false;

  if (name_is(nextname, "__.SYMDEF") || name_is(nextname, "__.SYMDEF/"))
    return do_slurp_bsd_armap(file);
  if (name_is(nextname, "/"))
    return do_slurp_coff_armap(file, 4);
  if (name_is(nextname, "/SYM64/"))
    return do_slurp_coff_armap(file, 8);
  if (name_is(nextname, "#1/20")) {
    // A BSD 4.4 header whose 20-byte name may be the map's.
    char hdr_and_name[ar_hdr_size + 20];
    if (qel_bread(hdr_and_name, sizeof hdr_and_name, file) != sizeof hdr_and_name)
      return false;
    if (qel_seek(file, -static_cast<file_ptr>(sizeof hdr_and_name), SEEK_CUR) != 0)
      return false;
    const char *extname = hdr_and_name + ar_hdr_size;
    if (strncmp(extname, "__.SYMDEF SORTED", 16) == 0 || strncmp(extname, "__.SYMDEF", 9) == 0)
      return do_slurp_bsd_armap(file);
  }
  file->has_armap = 0;
  return true;
}

bool qel_elf64_archive_slurp_armap(qel_file *file) {
  char nextname[17];
  qel_size got = qel_bread(nextname, 16, file);
  if (got == 0)
    return true;
  if (got != 16)
    return false;
  if (qel_seek(file, -16, SEEK_CUR) != 0)
    return false;
  if (name_is(nextname, "/"))
    return qel_slurp_armap(file);
  if (name_is(nextname, "/SYM64/"))
    return do_slurp_coff_armap(file, 8);
  file->has_armap = 0;
  return true;
}

bool qel_slurp_bsd_armap_f2(qel_file *file) {
  char nextname[17];
  qel_size got = qel_bread(nextname, 16, file);
  if (got == 0)
    return true;
  if (got != 16)
    return false;
  if (qel_seek(file, -16, SEEK_CUR) != 0)
    return false;
  if (name_is(nextname, "__.SYMDEF") || name_is(nextname, "__.SYMDEF/"))
    return do_slurp_bsd_armap(file);
  if (!name_is(nextname, "/")) {
    file->has_armap = 0;
    return true;
  }
  archive_data *ardata = qel_ardata(file);
  qel_size parsed_size;
  if (!read_map_header(file, &parsed_size))
    return false;
  if (parsed_size < 6 || parsed_size > UINT32_MAX) {
    qel_set_error(error_wrong_format);
    return false;
  }
  auto *raw = static_cast<qel_byte *>(qel_alloc(file, parsed_size + 1));
  if (raw == nullptr)
    return false;
  if (qel_bread(raw, parsed_size, file) != parsed_size) {
    _qel_keep_system_error(error_malformed_archive);
    qel_release(file, raw);
    return false;
  }
  raw[parsed_size] = '\0';
  qel_size nsymz = file->target->header_get_16(raw);
  qel_size stringsize = file->target->header_get_32(raw + 2);
  if (stringsize > parsed_size - 6 || nsymz > (parsed_size - 6 - stringsize) / 8) {
    qel_set_error(error_wrong_format);
    qel_release(file, raw);
    return false;
  }
  qel_span strings{raw + 6, stringsize};
  const qel_byte *rbase = raw + 6 + stringsize;
  auto *entries = static_cast<armap_entry *>(qel_alloc2(file, nsymz ? nsymz : 1, sizeof(armap_entry)));
  if (entries == nullptr) {
    qel_release(file, raw);
    return false;
  }
  for (qel_size i = 0; i < nsymz; i++, rbase += 8) {
    qel_size name_offset = file->target->header_get_32(rbase);
    if (strings.strlen_at(name_offset) < 0) {
      qel_set_error(error_malformed_archive);
      qel_release(file, raw);
      return false;
    }
    entries[i].name = reinterpret_cast<const char *>(strings.data + name_offset);
    entries[i].file_offset = static_cast<file_ptr>(file->target->header_get_32(rbase + 4));
  }
  ardata->symdefs = entries;
  ardata->symdef_count = static_cast<unsigned int>(nsymz);
  if (!even_position(static_cast<qel_size>(qel_tell(file)), &ardata->first_file_filepos)) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  file->has_armap = 1;
  return true;
}

bool _qel_slurp_extended_name_table(qel_file *file) {
  archive_data *ardata = qel_ardata(file);
  if (qel_seek(file, ardata->first_file_filepos, SEEK_SET) != 0)
    return false;
  char nextname[17];
  if (qel_bread(nextname, 16, file) != 16)
    return true;
  if (qel_seek(file, -16, SEEK_CUR) != 0)
    return false;
  if (!name_is(nextname, "ARFILENAMES/") && !name_is(nextname, "//")) {
    ardata->extended_names = nullptr;
    ardata->extended_names_size = 0;
    return true;
  }
  auto *namedata = static_cast<archive_member_data *>(file->target->read_ar_hdr(file));
  if (namedata == nullptr)
    return false;
  qel_size amt = namedata->parsed_size;
  if (amt == ~static_cast<qel_size>(0) || amt >= UINT32_MAX || !fits_in_archive(file, amt)) {
    qel_set_error(error_malformed_archive);
    qel_release(file, namedata);
    return false;
  }
  ardata->extended_names_size = amt;
  ardata->extended_names = static_cast<char *>(qel_zalloc(file, amt + 1));
  if (ardata->extended_names == nullptr) {
    qel_release(file, namedata);
    return false;
  }
  if (qel_bread(ardata->extended_names, amt, file) != amt) {
    _qel_keep_system_error(error_malformed_archive);
    qel_release(file, namedata);
    ardata->extended_names = nullptr;
    ardata->extended_names_size = 0;
    return false;
  }
  // Names end with a newline, System V names with "/" before it: that "/"
  // or else the newline ends the name. Backslashes become slashes.
  char *ext = ardata->extended_names;
  for (qel_size i = 0; i < amt; i++) {
    if (ext[i] == '\n') {
      if (i > 0 && ext[i - 1] == '/')
        ext[i - 1] = '\0';
      else
        ext[i] = '\0';
    }
    if (ext[i] == '\\')
      ext[i] = '/';
  }
  ext[amt] = '\0';
  if (!even_position(static_cast<qel_size>(qel_tell(file)), &ardata->first_file_filepos)) {
    qel_set_error(error_malformed_archive);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Member headers.

void *_qel_generic_read_ar_hdr(qel_file *file) {
  return _qel_generic_read_ar_hdr_mag(file, nullptr);
}

void *_qel_generic_read_ar_hdr_mag(qel_file *file, const char *magic) {
  char hdr[ar_hdr_size];
  if (qel_bread(hdr, ar_hdr_size, file) != ar_hdr_size) {
    _qel_keep_system_error(error_no_more_archived_files);
    return nullptr;
  }
  if (memcmp(hdr + ar_fmag_offset, arfmag, 2) != 0 &&
      (magic == nullptr || memcmp(hdr + ar_fmag_offset, magic, 2) != 0)) {
    qel_set_error(error_malformed_archive);
    return nullptr;
  }
  uint64_t parsed_size;
  if (!parse_field(hdr + ar_size_offset, 10, 10, &parsed_size)) {
    qel_set_error(error_malformed_archive);
    return nullptr;
  }

  archive_data *ardata = qel_ardata(file);
  const char *long_name = nullptr;
  file_ptr origin = 0;
  qel_size extra_size = 0;
  const char *bsd_name = nullptr;
  qel_size name_room = 0;
  unsigned maxlen = max_namelen(file);

  bool long_form = hdr[0] == '/' || (hdr[0] == ' ' && memchr(hdr, '/', maxlen) == nullptr);
  if (long_form && ardata != nullptr && ardata->extended_names != nullptr) {
    // "/" + offset into the long-name table; in a thin archive ":" and the
    // position of the member inside a nested archive may follow.
    char field[ar_name_size + 1];
    memcpy(field, hdr, ar_name_size);
    field[ar_name_size] = '\0';
    uint64_t index = 0;
    const char *end = field + 1;
    if (ISDIGIT(field[1]) && !parse_decimal(field + 1, &index, &end)) {
      qel_set_error(error_malformed_archive);
      return nullptr;
    }
    if (index >= ardata->extended_names_size) {
      qel_set_error(error_malformed_archive);
      return nullptr;
    }
    if (file->is_thin_archive && *end == ':') {
      uint64_t nested;
      const char *nested_end;
      if (!parse_decimal(end + 1, &nested, &nested_end) || nested >= static_cast<uint64_t>(INT64_MAX)) {
        qel_set_error(error_malformed_archive);
        return nullptr;
      }
      origin = static_cast<file_ptr>(nested);
    }
    long_name = ardata->extended_names + index;
  } else if (hdr[0] == '#' && hdr[1] == '1' && hdr[2] == '/' && ISDIGIT(hdr[3])) {
    // BSD 4.4: the name of n bytes follows the header, then the data.
    uint64_t namelen;
    if (!parse_field(hdr + 3, ar_name_size - 3, 10, &namelen) || namelen > parsed_size) {
      qel_set_error(error_malformed_archive);
      return nullptr;
    }
    extra_size = namelen;
    name_room = namelen + 1;
    bsd_name = "";
  } else {
    name_room = ar_name_size + 1;
  }

  if (name_room > UINT32_MAX) {
    qel_set_error(error_malformed_archive);
    return nullptr;
  }
  auto *ared =
      static_cast<archive_member_data *>(qel_zalloc(file, sizeof(archive_member_data) + ar_hdr_size + name_room));
  if (ared == nullptr)
    return nullptr;
  char *copy = reinterpret_cast<char *>(ared + 1);
  memcpy(copy, hdr, ar_hdr_size);
  ared->arch_header = copy;
  ared->parsed_size = parsed_size - extra_size;
  ared->extra_size = extra_size;
  ared->origin = origin;
  char *name_space = copy + ar_hdr_size;

  if (long_name != nullptr) {
    ared->filename = const_cast<char *>(long_name);
  } else if (bsd_name != nullptr) {
    if (qel_bread(name_space, extra_size, file) != extra_size) {
      _qel_keep_system_error(error_no_more_archived_files);
      qel_release(file, ared);
      return nullptr;
    }
    name_space[extra_size] = '\0';
    ared->filename = name_space;
  } else {
    // The short name ends at a NUL, else at a "/", else at a blank.
    const char *e = static_cast<const char *>(memchr(hdr, '\0', maxlen));
    if (e == nullptr)
      e = static_cast<const char *>(memchr(hdr, '/', maxlen));
    if (e == nullptr)
      e = static_cast<const char *>(memchr(hdr, ' ', maxlen));
    size_t len = e ? static_cast<size_t>(e - hdr) : maxlen;
    memcpy(name_space, hdr, len);
    name_space[len] = '\0';
    ared->filename = name_space;
  }
  return ared;
}

// ---------------------------------------------------------------------------
// The member cache.

namespace {

struct ar_cache_entry {
  file_ptr ptr;
  qel_file *member;
};

bool is_absolute_member_name(const char *name) {
  return name[0] == '/' || name[0] == '\\' || (ISALPHA(name[0]) && name[1] == ':');
}

// Reads the 8-byte magic of an outside file: true when it is an archive.
bool looks_like_archive(qel_file *file) {
  char magic[sarmag];
  qel_error_code saved = qel_get_error();
  bool archive =
      qel_seek(file, 0, SEEK_SET) == 0 && qel_bread(magic, sarmag, file) == sarmag &&
      (memcmp(magic, armag, sarmag) == 0 || memcmp(magic, armagt, sarmag) == 0 || memcmp(magic, armagb, sarmag) == 0);
  qel_seek(file, 0, SEEK_SET);
  qel_set_error(saved);
  return archive;
}

// Opens an outside file named by a thin archive under the archive's target.
qel_file *open_outside_file(qel_file *archive, const char *name) {
  const char *target = archive->target_defaulted ? nullptr : archive->target->name;
  return qel_openr(name, target);
}

// The nested archive `name` of a thin archive: one already opened, or a
// newly opened one put at the head of the archive's list.
qel_file *find_nested_archive(qel_file *archive, const char *name) {
  for (qel_file *a = archive->nested_archives; a != nullptr; a = a->archive_next)
    if (filename_cmp(a->filename, name) == 0)
      return a;
  qel_file *nested = open_outside_file(archive, name);
  if (nested == nullptr)
    return nullptr;
  nested->archive_next = archive->nested_archives;
  archive->nested_archives = nested;
  return nested;
}

}  // namespace

unsigned int hash_file_ptr(const void *element) {
  auto ptr = static_cast<const ar_cache_entry *>(element)->ptr;
  return static_cast<unsigned int>(static_cast<uint64_t>(ptr) & 0xffffffffu);
}

int eq_file_ptr(const void *stored, const void *looked_up) {
  return static_cast<const ar_cache_entry *>(stored)->ptr == static_cast<const ar_cache_entry *>(looked_up)->ptr;
}

qel_file *_qel_look_for_qel_in_cache(qel_file *archive, file_ptr position) {
  archive_data *ardata = qel_ardata(archive);
  if (ardata == nullptr || ardata->cache == nullptr)
    return nullptr;
  ar_cache_entry key{position, nullptr};
  auto *entry = static_cast<ar_cache_entry *>(htab_find(ardata->cache, &key));
  return entry ? entry->member : nullptr;
}

bool _qel_add_qel_to_archive_cache(qel_file *archive, file_ptr position, qel_file *member) {
  archive_data *ardata = qel_ardata(archive);
  if (ardata->cache == nullptr) {
    ardata->cache = htab_create_alloc(16, hash_file_ptr, eq_file_ptr, nullptr, calloc, free);
    if (ardata->cache == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
  }
  auto *entry = static_cast<ar_cache_entry *>(qel_zalloc(archive, sizeof(ar_cache_entry)));
  if (entry == nullptr)
    return false;
  entry->ptr = position;
  entry->member = member;
  void **slot = htab_find_slot(ardata->cache, entry, INSERT);
  if (slot == nullptr) {
    qel_set_error(error_no_memory);
    return false;
  }
  *slot = entry;
  return true;
}

char *_qel_append_relative_path(qel_file *archive, const char *name) {
  const char *arch_name = archive->filename ? archive->filename : "";
  const char *base = lbasename(arch_name);
  size_t prefix_len = static_cast<size_t>(base - arch_name);
  if (prefix_len == 0)
    return const_cast<char *>(name);
  size_t name_len = strlen(name);
  auto *path = static_cast<char *>(qel_alloc(archive, prefix_len + name_len + 1));
  if (path == nullptr)
    return nullptr;
  memcpy(path, arch_name, prefix_len);
  memcpy(path + prefix_len, name, name_len + 1);
  return path;
}

namespace {

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

const char *adjust_relative_path(const char *path, const char *reference) {
  static char *pathbuf = nullptr;
  static size_t pathbuf_len = 0;

  // Symbolic links, "." and ".." are removed where the host can.
  char *lpath = lrealpath(path);
  char *rpath = lrealpath(reference);
  const char *pathp = lpath ? lpath : path;
  const char *refp = rpath ? rpath : reference;

  // Leading components equal in both are dropped.
  for (;;) {
    const char *e1 = pathp;
    const char *e2 = refp;
    while (*e1 && !is_path_separator(*e1))
      e1++;
    while (*e2 && !is_path_separator(*e2))
      e2++;
    if (*e1 == '\0' || *e2 == '\0' || e1 - pathp != e2 - refp ||
        filename_ncmp(pathp, refp, static_cast<size_t>(e1 - pathp)) != 0)
      break;
    pathp = e1 + 1;
    refp = e2 + 1;
  }

  // One "../" for each directory left in the reference path; a ".." there
  // instead names a directory of the current one.
  size_t dir_up = 0, dir_down = 0;
  const char *component = refp;
  for (const char *p = refp; *p; p++) {
    if (!is_path_separator(*p))
      continue;
    if (p - component == 2 && component[0] == '.' && component[1] == '.')
      dir_down++;
    else
      dir_up++;
    component = p + 1;
  }
  size_t len = strlen(pathp) + 1 + 3 * dir_up;
  const char *down = nullptr;
  const char *pwd = dir_down ? getpwd() : nullptr;
  if (pwd != nullptr && *pwd != '\0') {
    // Step back over as many separators from the end of the current
    // directory.
    const char *d = pwd + strlen(pwd) - 1;
    while (dir_down > 0 && d > pwd) {
      if (is_path_separator(*d))
        dir_down--;
      if (dir_down > 0)
        d--;
    }
    down = is_path_separator(*d) ? d + 1 : d;
    len += strlen(down) + 1;
  }
  if (len > pathbuf_len) {
    char *grown = static_cast<char *>(realloc(pathbuf, len));
    if (grown == nullptr) {
      free(lpath);
      free(rpath);
      return path;
    }
    pathbuf = grown;
    pathbuf_len = len;
  }
  char *newp = pathbuf;
  for (size_t i = 0; i < dir_up; i++, newp += 3)
    memcpy(newp, "../", 3);
  if (down != nullptr)
    snprintf(newp, pathbuf_len - static_cast<size_t>(newp - pathbuf), "%s/%s", down, pathp);
  else
    memcpy(newp, pathp, strlen(pathp) + 1);
  free(lpath);
  free(rpath);
  return pathbuf;
}

qel_file *_qel_create_empty_archive_element_shell(qel_file *archive) {
  return _qel_new_qel_contained_in(archive);
}

bool qel_set_archive_head(qel_file *archive, qel_file *member) {
  archive->archive_head = member;
  return true;
}

qel_file *_qel_get_elt_at_filepos(qel_file *archive, file_ptr position) {
  qel_file *n_file = _qel_look_for_qel_in_cache(archive, position);
  if (n_file != nullptr)
    return n_file;
  if (position < 0) {
    qel_set_error(error_malformed_archive);
    return nullptr;
  }
  if (qel_seek(archive, position, SEEK_SET) != 0)
    return nullptr;
  auto *new_areldata = static_cast<archive_member_data *>(archive->target->read_ar_hdr(archive));
  if (new_areldata == nullptr)
    return nullptr;
  const char *filename = new_areldata->filename;
  // Just after the header (and a BSD 4.4 name): where the member's data
  // starts, and where the next header is looked for.
  file_ptr after_header = qel_tell(archive);

  if (archive->is_thin_archive) {
    if (!is_absolute_member_name(filename)) {
      filename = _qel_append_relative_path(archive, filename);
      if (filename == nullptr) {
        qel_release(archive, new_areldata);
        return nullptr;
      }
    }
    if (new_areldata->origin > 0) {
      // A member of an archive outside: that archive is opened (once) and
      // must be an ordinary archive, so that nesting stops there.
      qel_file *ext_arch = find_nested_archive(archive, filename);
      if (ext_arch == nullptr || !qel_check_format(ext_arch, format_archive) || ext_arch->is_thin_archive) {
        qel_set_error(error_malformed_archive);
        qel_release(archive, new_areldata);
        return nullptr;
      }
      n_file = _qel_get_elt_at_filepos(ext_arch, new_areldata->origin);
      if (n_file == nullptr) {
        qel_set_error(error_malformed_archive);
        qel_release(archive, new_areldata);
        return nullptr;
      }
      n_file->proxy_origin = after_header;
      return n_file;
    }
    n_file = open_outside_file(archive, filename);
    if (n_file == nullptr) {
      qel_set_error(error_malformed_archive);
      qel_release(archive, new_areldata);
      return nullptr;
    }
    // An outside archive is reached only through its nested position; a
    // thin archive that names an archive (itself, say) as a plain member
    // would otherwise nest without end.
    if (looks_like_archive(n_file)) {
      qel_close(n_file);
      qel_set_error(error_malformed_archive);
      qel_release(archive, new_areldata);
      return nullptr;
    }
  } else {
    n_file = _qel_create_empty_archive_element_shell(archive);
    if (n_file == nullptr) {
      qel_release(archive, new_areldata);
      return nullptr;
    }
  }

  n_file->proxy_origin = after_header;
  if (archive->is_thin_archive) {
    n_file->origin = 0;
  } else {
    n_file->origin = n_file->proxy_origin;
    n_file->filename = filename;
  }
  n_file->member_data = new_areldata;
  n_file->flags |= archive->flags & (compress | decompress);

  if (_qel_add_qel_to_archive_cache(archive, position, n_file))
    return n_file;
  if (archive->is_thin_archive)
    qel_close(n_file);
  else
    _qel_delete_qel(n_file);
  qel_release(archive, new_areldata);
  return nullptr;
}

qel_file *_qel_generic_get_elt_at_index(qel_file *archive, symindex index) {
  archive_data *ardata = qel_ardata(archive);
  if (ardata == nullptr || index >= ardata->symdef_count) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  qel_file *member = _qel_get_elt_at_filepos(archive, ardata->symdefs[index].file_offset);
  // A map entry that leads to no member header is a fault of the archive,
  // not the end of its members.
  if (member == nullptr && qel_get_error() == error_no_more_archived_files)
    qel_set_error(error_malformed_archive);
  return member;
}

qel_file *qel_openr_next_archived_file(qel_file *archive, qel_file *previous) {
  if (archive->format != format_archive || archive->direction == direction_write) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  return archive->target->openr_next_archived_file(archive, previous);
}

qel_file *qel_generic_openr_next_archived_file(qel_file *archive, qel_file *previous) {
  archive_data *ardata = qel_ardata(archive);
  if (ardata == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  file_ptr filestart;
  if (previous == nullptr) {
    filestart = ardata->first_file_filepos;
  } else {
    qel_size next = static_cast<qel_size>(previous->proxy_origin);
    if (!archive->is_thin_archive) {
      qel_size size = previous->member_data ? arelt_size(previous) : 0;
      if (size > static_cast<qel_size>(INT64_MAX) - next) {
        qel_set_error(error_malformed_archive);
        return nullptr;
      }
      next += size;
    }
    if (!even_position(next, &filestart)) {
      qel_set_error(error_malformed_archive);
      return nullptr;
    }
  }
  return _qel_get_elt_at_filepos(archive, filestart);
}

int qel_generic_stat_arch_elt(qel_file *member, struct stat *status) {
  if (member->member_data == nullptr) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  const char *hdr = arch_eltdata(member)->arch_header;
  uint64_t date, uid, gid, mode;
  if (!parse_field(hdr + ar_date_offset, 12, 10, &date) || !parse_field(hdr + ar_uid_offset, 6, 10, &uid) ||
      !parse_field(hdr + ar_gid_offset, 6, 10, &gid) || !parse_field(hdr + ar_mode_offset, 8, 8, &mode))
    return -1;
  memset(status, 0, sizeof *status);
  status->st_mtime = static_cast<time_t>(date);
  status->st_uid = static_cast<uid_t>(uid);
  status->st_gid = static_cast<gid_t>(gid);
  status->st_mode = static_cast<mode_t>(mode);
  status->st_size = static_cast<off_t>(arelt_size(member));
  return 0;
}

symindex qel_get_next_mapent(qel_file *archive, symindex previous, armap_entry **entry) {
  if (!archive->has_armap || qel_ardata(archive) == nullptr) {
    qel_set_error(error_invalid_operation);
    return qel_no_more_symbols;
  }
  symindex next = previous == qel_no_more_symbols ? 0 : previous + 1;
  archive_data *ardata = qel_ardata(archive);
  if (next >= ardata->symdef_count)
    return qel_no_more_symbols;
  *entry = ardata->symdefs + next;
  return next;
}

// ---------------------------------------------------------------------------
// Recognition.

namespace {

// Closes the members in a cache and frees it.
int close_cached_member(void **slot, void *) {
  auto *entry = static_cast<ar_cache_entry *>(*slot);
  if (entry->member != nullptr)
    qel_close(entry->member);
  return 1;
}

void free_cache(open_hash_table *cache) {
  if (cache == nullptr)
    return;
  htab_traverse_noresize(cache, close_cached_member, nullptr);
  htab_delete(cache);
}

}  // namespace

bool _qel_archive_close_and_cleanup(qel_file *file) {
  if (file->format != format_archive || qel_ardata(file) == nullptr)
    return true;
  archive_data *ardata = qel_ardata(file);
  open_hash_table *cache = ardata->cache;
  ardata->cache = nullptr;
  free_cache(cache);
  return true;
}

const qel_target *qel_generic_archive_p(qel_file *file) {
  char armag_bytes[sarmag];
  if (qel_bread(armag_bytes, sarmag, file) != sarmag) {
    _qel_keep_system_error(error_wrong_format);
    return nullptr;
  }
  file->is_thin_archive = memcmp(armag_bytes, armagt, sarmag) == 0;
  if (memcmp(armag_bytes, armag, sarmag) != 0 && memcmp(armag_bytes, armagb, sarmag) != 0 && !file->is_thin_archive)
    return nullptr;

  void *tdata_hold = file->tdata;
  auto *previous = static_cast<archive_data *>(tdata_hold);
  auto *ardata = static_cast<archive_data *>(qel_zalloc(file, sizeof(archive_data)));
  if (ardata == nullptr)
    return nullptr;
  ardata->first_file_filepos = sarmag;
  // An earlier probe of this recognition left its members in a cache;
  // they are the same members, so the cache carries over.
  open_hash_table *inherited = file->format == format_archive && previous != nullptr ? previous->cache : nullptr;
  ardata->cache = inherited;
  file->tdata = ardata;
  file->has_armap = 0;

  auto fail = [&](qel_error_code code) -> const qel_target * {
    if (code != error_none)
      _qel_keep_system_error(code);
    file->tdata = tdata_hold;
    if (ardata->cache != inherited)
      free_cache(ardata->cache);
    // Entries added to an inherited cache live in this memory: it stays.
    if (inherited == nullptr)
      qel_release(file, ardata);
    return nullptr;
  };

  if (!file->target->slurp_armap(file) || !file->target->slurp_extended_name_table(file))
    return fail(error_wrong_format);

  if (file->target_defaulted && file->has_armap) {
    // The first member says whether this archive holds this target's
    // objects.
    qel_error_code saved = qel_get_error();
    qel_file *first = qel_openr_next_archived_file(file, nullptr);
    if (first != nullptr) {
      first->target_defaulted = 0;
      if (qel_check_format(first, format_object) && first->target != file->target)
        return fail(error_wrong_object_format);
    }
    qel_set_error(saved);
  }
  return file->target;
}
