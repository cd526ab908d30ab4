// Archive writing. An archive opened for writing is given its members as a
// list of open files (`archive_head`, linked by `archive_next`) and is
// written when it is closed: the magic, the symbol map when one is wanted
// and a member is an object, the long-name table, then every member's
// header and (unless the archive is thin) its bytes.
#include "qel/core/archive-write.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "qel/core/libqel.h"
#include "support/filenames.h"

namespace {

// Drives the writing of an archive from one function, `_qel_write_archive_contents`, which calls
// the naming, header and symbol map steps through the archive's target; COFF, ELF64, BSD and BSD
// 4.4 forms of those steps are defined here. The steps share the header text held in each member's
// `member_data`: it is filled first, the name step then edits its name field, and the header step
// writes it out. The long-name table must be built before the map is written, although it follows
// the map in the file, because the map records member positions that depend on the table's length.
// Failures return false with the error set, and the archive may by then be partly written.
constexpr qel_size copy_piece = 8192;
// Bounds the rewriting of the map's date: each rewrite changes the archive's modification time
// again, so without a bound a slow file system could keep the loop going.
constexpr unsigned int timestamp_tries = 5;
constexpr long ar_id_limit = 999999;  // what the 6-digit owner and group fields hold
constexpr unsigned int field_text_limit = 19;
constexpr file_ptr armap_date_position = sarmag + ar_date_offset;
// Seconds added to the archive's modification time when the map is dated, so that the writes still
// to come do not make the file newer than its map.
constexpr long timestamp_slack = 60;
constexpr mode_t default_member_mode = 0644;

// Members start on even offsets, so 33 becomes 34 and 34 stays as it is.
qel_size round_even(qel_size n) {
  return (n + 1) & ~static_cast<qel_size>(1);
}

// A short write counts as failure, so callers can chain pieces with && and stop at the first that
// does not fit.
bool write_bytes(qel_file *archive, const void *bytes, qel_size count) {
  return qel_bwrite(bytes, count, archive) == count;
}

void fill_magic(char *header, size_t length) {
  memcpy(header + ar_fmag_offset, arfmag, 2);
  (void)length;
}

// A header of spaces with `name` and the end marker.
void blank_header(char *header, const char *name) {
  memset(header, ' ', ar_hdr_size);
  memcpy(header, name, strlen(name));
  fill_magic(header, ar_hdr_size);
}

// Wraps the current error so that it names the member at fault. It returns false in every case,
// which lets callers write `return input_error(member)`.
bool input_error(qel_file *member) {
  qel_error_code nested = qel_get_error();
  // The nested code must be a plain one: an error that is itself `error_on_input` or above is
  // replaced, so wrappers do not nest.
  if (nested >= error_on_input)
    nested = error_invalid_operation;
  qel_set_error(error_on_input, member, nested);
  return false;
}

// The header of a member opened from a file (or made in memory): date,
// owner, group and mode from the file system, or the fixed values of a
// deterministic archive.
bool make_header_from_file(qel_file *archive, qel_file *member) {
  struct stat status;
  // Zeroing gives in-memory members owner and group 0, since that branch sets only time, mode and
  // size.
  memset(&status, 0, sizeof status);
  if ((member->flags & in_memory) != 0) {
    status.st_mtime = time(nullptr);
    status.st_mode = default_member_mode;
    status.st_size = static_cast<off_t>(static_cast<qel_in_memory *>(member->iostream)->size);
  } else if (stat(member->filename, &status) != 0) {
    qel_set_error(error_system_call);
    return false;
  }
  // Date, owner, group and mode are fixed so that equal inputs give equal archives. The size is
  // left alone because the copy depends on it.
  if ((archive->flags & deterministic_output) != 0) {
    status.st_mtime = 0;
    status.st_uid = 0;
    status.st_gid = 0;
    status.st_mode = default_member_mode;
  }

  // The record and its header text share one allocation on the archive's memory, with the text
  // directly after the record. `arch_header` therefore lives exactly as long as the record.
  auto *record = static_cast<archive_member_data *>(qel_zalloc(archive, sizeof(archive_member_data) + ar_hdr_size));
  if (record == nullptr)
    return false;
  char *header = reinterpret_cast<char *>(record + 1);
  memset(header, ' ', ar_hdr_size);
  // An id over six digits would be cut by the field and read back as a different id, so it is
  // recorded as 0: 1234567 becomes 0, not 123456.
  long uid = static_cast<long>(status.st_uid) > ar_id_limit ? 0 : static_cast<long>(status.st_uid);
  long gid = static_cast<long>(status.st_gid) > ar_id_limit ? 0 : static_cast<long>(status.st_gid);
  _qel_ar_spacepad(header + ar_date_offset, 12, "%-12ld", static_cast<long>(status.st_mtime));
  _qel_ar_spacepad(header + ar_uid_offset, 6, "%ld", uid);
  _qel_ar_spacepad(header + ar_gid_offset, 6, "%ld", gid);
  _qel_ar_spacepad(header + ar_mode_offset, 8, "%-8lo", static_cast<long>(status.st_mode));
  // The size is the one field that may not be cut, so an oversized member fails here before it
  // gets any `member_data`.
  if (!_qel_ar_sizepad(header + ar_size_offset, 10, static_cast<qel_size>(status.st_size)))
    return false;
  fill_magic(header, ar_hdr_size);
  record->arch_header = header;
  record->parsed_size = static_cast<qel_size>(status.st_size);
  member->member_data = record;
  return true;
}

// Copies exactly `arelt_size` bytes from the member's start, in pieces of at most `copy_piece`,
// then evens out the length. The header has already been written with that size, so a member that
// yields fewer bytes is an error.
bool copy_member(qel_file *archive, qel_file *member) {
  if (qel_seek(member, 0, SEEK_SET) != 0)
    return input_error(member);
  std::vector<qel_byte> buffer(copy_piece);
  qel_size remaining = arelt_size(member);
  while (remaining > 0) {
    qel_size piece = remaining < copy_piece ? remaining : copy_piece;
    // Cleared so that the test after a short read sees only what this read reported. A stale
    // system error would otherwise hide a plain truncation.
    qel_set_error(error_none);
    if (qel_bread(buffer.data(), piece, member) != piece) {
      if (qel_get_error() != error_system_call)
        qel_set_error(error_file_truncated);
      return input_error(member);
    }
    if (!write_bytes(archive, buffer.data(), piece))
      return false;
    remaining -= piece;
  }
  // The filler newline is not counted in the header's size: a 33-byte member takes 34 bytes, and
  // the next header starts after the filler.
  return arelt_size(member) % 2 == 0 || write_bytes(archive, "\n", 1);
}

// Writes the table as a member with only name, size and end marker filled in. Its size field
// includes the filler byte, unlike that of an ordinary member: a 35-byte table is recorded as 36.
bool write_name_table(qel_file *archive, const char *table, qel_size length, const char *name) {
  char header[ar_hdr_size];
  blank_header(header, name);
  if (!_qel_ar_sizepad(header + ar_size_offset, 10, round_even(length)))
    return false;
  return write_bytes(archive, header, ar_hdr_size) && write_bytes(archive, table, length) &&
         (length % 2 == 0 || write_bytes(archive, "\n", 1));
}

}  // namespace

// Writes the value left-justified and fills the rest of the field with spaces, with no terminating
// null. Text wider than the field is cut silently, so callers for whom that matters must limit the
// value first.
void _qel_ar_spacepad(char *field, size_t width, const char *format, long value) {
  char text[field_text_limit + 1];
  snprintf(text, sizeof text, format, value);
  size_t length = strlen(text);
  if (length > width)
    length = width;
  memcpy(field, text, length);
  memset(field + length, ' ', width - length);
}

// Unlike `_qel_ar_spacepad`, refuses a number that does not fit, since a cut size would misplace
// everything after it. With a width of 10 the largest size accepted is 9999999999.
bool _qel_ar_sizepad(char *field, size_t width, qel_size size) {
  // Room for the 20 digits of the largest 64-bit value and the null, so the length test below sees
  // the whole number.
  char text[field_text_limit + 2];
  snprintf(text, sizeof text, "%-10llu", static_cast<unsigned long long>(size));
  size_t length = strlen(text);
  if (length > width) {
    qel_set_error(error_file_too_big);
    return false;
  }
  memcpy(field, text, length);
  memset(field + length, ' ', width - length);
  return true;
}

// Attaches zeroed archive data to the file. The BSD map code keeps its date and the date's
// position there between writing the map and checking it.
bool _qel_generic_mkarchive(qel_file *file) {
  auto *data = static_cast<archive_data *>(qel_zalloc(file, sizeof(archive_data)));
  if (data == nullptr)
    return false;
  file->tdata = data;
  return true;
}

bool _qel_write_archive_contents(qel_file *archive) {
  bool makemap = archive->has_armap;
  bool hasobjects = false;
  for (qel_file *current = archive->archive_head; current != nullptr; current = current->archive_next) {
    // Members are read back while the archive is written, so one that is itself open for writing
    // is refused before any output.
    if (current->direction == direction_write || current->direction == direction_both) {
      qel_set_error(error_invalid_operation);
      return input_error(current);
    }
    // A member that already has a record keeps its header. Only a new one gets a header built and
    // its name put in, and this must happen for every member before the name table step edits the
    // headers.
    if (current->member_data == nullptr) {
      if (!make_header_from_file(archive, current))
        return input_error(current);
      archive->target->truncate_arname(archive, current->filename, arch_eltdata(current)->arch_header);
    }
    // One object is enough to call for a map, so the format check stops being made once one is
    // found.
    if (makemap && !hasobjects && qel_check_format(current, format_object))
      hasobjects = true;
  }

  char *table = nullptr;
  qel_size length = 0;
  const char *table_name = nullptr;
  // Also rewrites the name fields in the members' headers, so it must come before any header is
  // written. A length of 0 afterwards means that no table is needed.
  if (!archive->target->construct_extended_name_table(archive, &table, &length, &table_name))
    return false;

  if (qel_seek(archive, 0, SEEK_SET) != 0)
    return false;
  if (!write_bytes(archive, archive->is_thin_archive ? armagt : armag, sarmag))
    return false;
  bool with_map = makemap && hasobjects;
  // The table's length is passed on because the map comes first in the file yet must give
  // positions of members that lie beyond the table.
  if (with_map && !_qel_compute_and_write_armap(archive, static_cast<unsigned int>(length)))
    return false;
  if (length != 0 && !write_name_table(archive, table, length, table_name))
    return false;

  for (qel_file *current = archive->archive_head; current != nullptr; current = current->archive_next) {
    if (!archive->target->write_ar_hdr(archive, current))
      return false;
    if (!archive->is_thin_archive && !copy_member(archive, current))
      return false;
  }

  // Runs once all bytes are written, since each write can move the modification time. True from
  // the target ends the loop; if the tries run out, the archive still counts as written.
  if (with_map)
    for (unsigned int tries = 0; tries < timestamp_tries; tries++) {
      if (archive->target->update_armap_timestamp(archive))
        break;
      _qel_error_handler("Warning: writing archive was slow: rewriting timestamp\n");
    }
  return true;
}

// ---------------------------------------------------------------------------
// Member names.

void qel_bsd_truncate_arname(qel_file *archive, const char *path, char *header) {
  const char *name = lbasename(path);
  size_t maxlen = archive->target->ar_max_namelen;
  size_t length = strlen(name);
  if (length >= maxlen) {
    memcpy(header, name, maxlen);
    return;
  }
  memcpy(header, name, length);
  header[length] = archive->target->ar_pad_char;
}

// Puts in only names that fit whole. A longer one leaves the name field as it was, for the
// long-name table step to fill with an offset.
void qel_dont_truncate_arname(qel_file *archive, const char *path, char *header) {
  if ((archive->flags & traditional_format) != 0) {
    qel_bsd_truncate_arname(archive, path, header);
    return;
  }
  const char *name = lbasename(path);
  if (name == nullptr)
    QEL_ABORT("qel/archive");
  size_t maxlen = archive->target->ar_max_namelen;
  size_t length = strlen(name);
  if (length > maxlen)
    return;  // the long-name table holds it
  memcpy(header, name, length);
  // The second test covers a limit below the field width: with a limit of 15 and a 16-byte field,
  // a 15-character name still gets its pad character in the last byte.
  if (length < maxlen || length < ar_name_size)
    header[length] = archive->target->ar_pad_char;
}

// Cuts a long name but keeps a final `.o`, so the member can still be told as an object by its
// name. With a limit of 15, `averyverylongname.o` becomes `averyverylong.o`.
void qel_zaq_truncate_arname(qel_file *archive, const char *path, char *header) {
  const char *name = lbasename(path);
  size_t maxlen = archive->target->ar_max_namelen;
  size_t length = strlen(name);
  if (length > maxlen) {
    bool object = length >= 2 && name[length - 2] == '.' && name[length - 1] == 'o';
    memcpy(header, name, maxlen);
    if (object && maxlen >= 2) {
      header[maxlen - 2] = '.';
      header[maxlen - 1] = 'o';
    }
    length = maxlen;
  } else {
    memcpy(header, name, length);
  }
  if (length < ar_name_size)
    header[length] = archive->target->ar_pad_char;
}

// ---------------------------------------------------------------------------
// Long-name tables.

namespace {

// The name a thin archive records for a member: the member's path (or, for
// a member of an ordinary archive being flattened, that archive's), made
// relative to the archive's directory when both are relative. On the
// archive's memory; null when that is exhausted.
const char *thin_member_name(qel_file *archive, qel_file *member) {
  const char *name = member->filename;
  if (member->my_archive != nullptr && !member->my_archive->is_thin_archive)
    name = member->my_archive->filename;
  if (name == nullptr)
    name = "";
  if (!IS_ABSOLUTE_PATH(name) && archive->filename != nullptr && !IS_ABSOLUTE_PATH(archive->filename))
    name = adjust_relative_path(name, archive->filename);
  size_t length = strlen(name);
  auto *copy = static_cast<char *>(qel_alloc(archive, length + 1));
  if (copy != nullptr)
    memcpy(copy, name, length + 1);
  return copy;
}

// The name that goes in the table for a member, or null when it stays in
// the header (ordinary archives, names that fit).
struct table_names {
  std::vector<const char *> names;  // per member, in order
};

void write_short_name(qel_file *archive, char *header, const char *name, size_t length) {
  size_t maxname = archive->target->ar_max_namelen;
  char pad = archive->target->ar_pad_char;
  // A name field that is already right is left untouched, which keeps a header carried over with
  // its member as it was.
  if (strncmp(name, header, length) == 0 && header[length] == pad)
    return;
  memcpy(header, name, length);
  if (length < maxname || (length == maxname && length < ar_name_size))
    header[length] = pad;
}

}  // namespace

// Works in two passes: the first picks the names for the table and adds up their size, the second
// lays them out and points the headers at them. `long_names` must gain exactly one entry per
// member, null for a name kept in the header, because the second pass walks it in step with the
// member list.
bool _qel_construct_extended_name_table(qel_file *archive, bool trailing_slash, char **tabloc, qel_size *tablen) {
  size_t maxname = archive->target->ar_max_namelen;
  bool thin = archive->is_thin_archive;
  qel_size total = 0;
  std::vector<const char *> long_names;
  const char *last = nullptr;
  *tabloc = nullptr;
  *tablen = 0;

  for (qel_file *current = archive->archive_head; current != nullptr; current = current->archive_next) {
    if (thin) {
      const char *name = thin_member_name(archive, current);
      if (name == nullptr)
        return false;
      long_names.push_back(name);
      // Thin archives can have neighbouring members with the same path, for instance several from
      // one nested archive. The name is still pushed, but its space is counted once. Only
      // neighbours are compared, so a path that comes back later is stored again.
      if (last != nullptr && filename_cmp(last, name) == 0)
        continue;
      last = name;
      total += strlen(name) + 1 + (trailing_slash ? 1 : 0);
      continue;
    }
    const char *normal = current->filename != nullptr ? lbasename(current->filename) : nullptr;
    if (normal == nullptr)
      return false;
    size_t length = strlen(normal);
    // Traditional archives have no long names, so the name is cut to the limit and takes the short
    // path below.
    if (length > maxname && (archive->flags & traditional_format) != 0)
      length = maxname;
    if (length > maxname) {
      long_names.push_back(normal);
      total += length + 1 + (trailing_slash ? 1 : 0);
    } else {
      long_names.push_back(nullptr);
      write_short_name(archive, arch_eltdata(current)->arch_header, normal, length);
    }
  }
  // With nothing to store, the null table and zero length set at the start stand, and the caller
  // writes no table.
  if (total == 0)
    return true;

  auto *table = static_cast<char *>(qel_zalloc(archive, total));
  if (table == nullptr)
    return false;
  char *next = table;
  last = nullptr;
  long last_offset = 0;
  size_t index = 0;
  char pad = archive->target->ar_pad_char;
  for (qel_file *current = archive->archive_head; current != nullptr; current = current->archive_next, index++) {
    const char *name = long_names[index];
    if (name == nullptr)
      continue;
    long offset;
    // Repeats the neighbour test of the first pass. In an ordinary archive that pass counts
    // repeats in full, so the table may end up shorter than `total`; the length returned is
    // therefore taken from `next`.
    if (last != nullptr && filename_cmp(last, name) == 0) {
      offset = last_offset;
    } else {
      size_t length = strlen(name);
      offset = static_cast<long>(next - table);
      memcpy(next, name, length);
      next += length;
      if (trailing_slash)
        *next++ = '/';
      *next++ = '\n';
      last = name;
      last_offset = offset;
    }
    char *header = arch_eltdata(current)->arch_header;
    // The name field becomes the pad character and a decimal offset into the table: with `/` as
    // the pad and a name starting at byte 27, it reads `/27`.
    header[0] = pad;
    // A thin member lying inside another archive needs its place there as well as that archive's
    // path. With offset 12, origin 408 and a 60-byte header, the field reads `/12:348`, giving the
    // position of the member's header rather than of its data.
    if (thin && current->origin > 0) {
      char text[field_text_limit + 1];
      int used = snprintf(text, sizeof text, "%-ld:", offset);
      size_t room = maxname - 1;
      // Both numbers share the `maxname - 1` characters after the pad, so the second gets only the
      // room the first leaves.
      size_t taken = static_cast<size_t>(used) < room ? static_cast<size_t>(used) : room;
      memcpy(header + 1, text, taken);
      _qel_ar_spacepad(header + 1 + taken, room - taken, "%-ld", static_cast<long>(current->origin - ar_hdr_size));
    } else {
      _qel_ar_spacepad(header + 1, maxname - 1, "%-ld", offset);
    }
  }
  *tabloc = table;
  *tablen = static_cast<qel_size>(next - table);
  return true;
}

// Entries end in a slash and a newline, so the table holds `name/` on each line.
bool _qel_archive_coff_construct_extended_name_table(qel_file *archive, char **table, qel_size *length,
                                                     const char **name) {
  *name = "//";
  return _qel_construct_extended_name_table(archive, true, table, length);
}

// Entries end in a newline alone, with no slash before it.
bool _qel_archive_bsd_construct_extended_name_table(qel_file *archive, char **table, qel_size *length,
                                                    const char **name) {
  *name = "ARFILENAMES/";
  return _qel_construct_extended_name_table(archive, false, table, length);
}

namespace {

constexpr char bsd44_prefix[] = "#1/";

// Rounds up to a multiple of four: 18 becomes 20, and 20 stays.
qel_size round_four(qel_size n) {
  return (n + 3) & ~static_cast<qel_size>(3);
}

bool is_bsd44_name(const char *header) {
  return memcmp(header, bsd44_prefix, sizeof bsd44_prefix - 1) == 0;
}

}  // namespace

// Builds no table: a name that does not suit the header is written between the header and the
// member's bytes, and the header only announces its length. The table length stays 0, so the
// driver skips the table.
bool _qel_archive_bsd44_construct_extended_name_table(qel_file *archive, char **table, qel_size *length,
                                                      const char **name) {
  *table = nullptr;
  *length = 0;
  *name = "";
  size_t maxname = archive->target->ar_max_namelen;
  for (qel_file *current = archive->archive_head; current != nullptr; current = current->archive_next) {
    const char *normal = current->filename != nullptr ? lbasename(current->filename) : nullptr;
    if (normal == nullptr)
      return false;
    size_t len = strlen(normal);
    // A name with a space goes the long way even when short, because the field is padded with
    // spaces and the name's end could not be told.
    if (len <= maxname && strchr(normal, ' ') == nullptr)
      continue;
    qel_size rounded = round_four(len);
    archive_member_data *record = arch_eltdata(current);
    // An 18-character name is announced as `#1/20`. `extra_size` keeps the same rounded length for
    // the header writer and for the BSD map's positions.
    _qel_ar_spacepad(record->arch_header, ar_name_size, "#1/%lu", static_cast<long>(rounded));
    record->extra_size = rounded;
  }
  return true;
}

bool _qel_generic_write_ar_hdr(qel_file *archive, qel_file *member) {
  return write_bytes(archive, arch_eltdata(member)->arch_header, ar_hdr_size);
}

// Writes the header, and for a `#1/` name the name itself with nulls up to a multiple of four. It
// relies on the name table step having set both the prefix and `extra_size`.
bool _qel_bsd44_write_ar_hdr(qel_file *archive, qel_file *member) {
  archive_member_data *record = arch_eltdata(member);
  char *header = record->arch_header;
  if (!is_bsd44_name(header))
    return _qel_generic_write_ar_hdr(archive, member);
  const char *name = lbasename(member->filename);
  qel_size length = strlen(name);
  qel_size rounded = round_four(length);
  QEL_ASSERT("qel/archive", rounded == record->extra_size);
  // The size field covers the name as well as the data: 100 bytes of data and a name rounded to 20
  // give 120. `parsed_size` is not changed, so the data copy still takes 100 bytes.
  if (!_qel_ar_sizepad(header + ar_size_offset, 10, record->parsed_size + rounded))
    return false;
  static const char zeros[4] = {0, 0, 0, 0};
  return write_bytes(archive, header, ar_hdr_size) && write_bytes(archive, name, length) &&
         write_bytes(archive, zeros, rounded - length);
}

// ---------------------------------------------------------------------------
// Symbol maps.

namespace {

// Takes symbols that can satisfy a reference from another object. Undefined ones are left out
// whatever their flags, and common ones are taken even with none of the listed flags.
bool symbol_goes_in_map(const qel_symbol *symbol) {
  flagword flags = symbol->flags;
  const qel_section *section = symbol->section;
  if (section == nullptr || qel_is_und_section(section))
    return false;
  return (flags & (sym_global | sym_weak | sym_indirect | sym_unique)) != 0 || qel_is_com_section(section);
}

}  // namespace

// Gathers the symbols of each object member in list order and hands them to the target's map
// writer. That order matters: the writers step through members and map side by side and never go
// back.
bool _qel_compute_and_write_armap(qel_file *archive, unsigned int elength) {
  // Turns the table's length into the whole space it takes in the file, header included. With a
  // 60-byte header, 35 gives 95, rounded to 96; 0 stays 0 because no table is written.
  if (elength != 0)
    elength = static_cast<unsigned int>(round_even(elength + ar_hdr_size));

  // A map carried over from an archive being copied is made again.
  while (archive->archive_head != nullptr && archive->archive_head->filename != nullptr &&
         strcmp(archive->archive_head->filename, "__.SYMDEF") == 0)
    archive->archive_head = archive->archive_head->archive_next;

  // A mark taken before any name is copied, so that one release at the end, on success or failure,
  // can stand for all the names.
  void *names_mark = qel_alloc(archive, 1);
  if (names_mark == nullptr)
    return false;
  std::vector<armap_symbol> map;
  map.reserve(1024);
  std::vector<qel_symbol *> symbols;
  long stridx = 0;
  bool ok = true;
  for (qel_file *current = archive->archive_head; ok && current != nullptr; current = current->archive_next) {
    if (!qel_check_format(current, format_object) || (current->flags & has_syms) == 0)
      continue;
    long storage = qel_get_symtab_upper_bound(current);
    if (storage < 0) {
      ok = false;
      break;
    }
    if (storage == 0)
      continue;
    size_t slots = static_cast<size_t>(storage) / sizeof(qel_symbol *) + 1;
    // The buffer is shared by all members and only grows, so a small object after a large one
    // needs no new memory.
    if (symbols.size() < slots)
      symbols.resize(slots);
    long count = qel_canonicalize_symtab(current, symbols.data());
    if (count < 0) {
      ok = false;
      break;
    }
    for (long i = 0; i < count; i++) {
      qel_symbol *symbol = symbols[static_cast<size_t>(i)];
      if (!symbol_goes_in_map(symbol))
        continue;
      size_t length = strlen(symbol->name);
      // The name is copied because the map outlives the member's cached information, which is
      // freed at the end of this round.
      auto *name = static_cast<char *>(qel_alloc(archive, length + 1));
      if (name == nullptr) {
        ok = false;
        break;
      }
      memcpy(name, symbol->name, length + 1);
      map.push_back({name, current, stridx});
      // Offsets count the terminating null: after `main` at 0 the next name starts at 5. The final
      // value is the size of all the names together.
      stridx += static_cast<long>(length) + 1;
    }
    if (ok && !current->target->free_cached_info(current))
      ok = false;
  }
  if (ok)
    ok = archive->target->write_armap(archive, elength, map.data(), static_cast<unsigned int>(map.size()),
                                      static_cast<int>(stridx));
  qel_release(archive, names_mark);
  return ok;
}

namespace {

// Writes the names with their nulls in map order, which is what makes the `name_offset` values and
// the total in `stridx` hold.
bool write_names(qel_file *archive, const armap_symbol *map, unsigned int count) {
  for (unsigned int i = 0; i < count; i++)
    if (!write_bytes(archive, map[i].name, strlen(map[i].name) + 1))
      return false;
  return true;
}

long map_date(qel_file *archive) {
  return (archive->flags & deterministic_output) != 0 ? 0 : static_cast<long>(time(nullptr));
}

// A map member's header: `name`, the date, owner and group 0, the mode
// field given (null leaves it blank), and the size.
bool write_map_header(qel_file *archive, const char *name, long date, const char *mode_format, qel_size size) {
  char header[ar_hdr_size];
  blank_header(header, name);
  _qel_ar_spacepad(header + ar_date_offset, 12, "%ld", date);
  _qel_ar_spacepad(header + ar_uid_offset, 6, "%ld", 0);
  _qel_ar_spacepad(header + ar_gid_offset, 6, "%ld", 0);
  if (mode_format != nullptr)
    _qel_ar_spacepad(header + ar_mode_offset, 8, mode_format, 0);
  if (!_qel_ar_sizepad(header + ar_size_offset, 10, size))
    return false;
  return write_bytes(archive, header, ar_hdr_size);
}

// The position of the header after `member`'s, from `position` (its own).
qel_size next_member_position(const qel_file *archive, const qel_file *member, qel_size position, bool with_extra) {
  position += ar_hdr_size;
  if (!archive->is_thin_archive) {
    position += arelt_size(member);
    if (with_extra)
      position += arch_eltdata(member)->extra_size;
  }
  return round_even(position);
}

// Writes one member position per map symbol, member by member, in
// `width` big-endian bytes.
bool write_positions(qel_file *archive, const armap_symbol *map, unsigned int count, qel_size first,
                     unsigned int width) {
  qel_size position = first;
  unsigned int written = 0;
  for (qel_file *current = archive->archive_head; current != nullptr && written < count;
       current = current->archive_next) {
    for (; written < count && map[written].member == current; written++) {
      qel_byte bytes[8];
      if (width == 4) {
        // A 4-byte entry cannot hold a position above 4294967295. The call fails rather than
        // record a wrapped value, though the map's header is already out by then.
        if (position > UINT32_MAX) {
          qel_set_error(error_file_truncated);
          return false;
        }
        qel_putb32(position, bytes);
      } else {
        qel_putb64(position, bytes);
      }
      if (!write_bytes(archive, bytes, width))
        return false;
    }
    position = next_member_position(archive, current, position, false);
  }
  return true;
}

}  // namespace

// Writes the count, one 4-byte position per symbol, then the names. For `main` and `foo` that is 4
// + 8 + 9 = 21, made 22 by a filler byte; the first member then lies 22 bytes, the map's header,
// the magic and `elength` into the file.
bool coff_write_armap(qel_file *archive, unsigned int elength, armap_symbol *map, unsigned int count, int stridx) {
  qel_size mapsize = 4 * static_cast<qel_size>(count) + 4 + static_cast<qel_size>(stridx);
  bool pad = mapsize % 2 != 0;
  if (pad)
    mapsize++;
  if (!write_map_header(archive, "/", map_date(archive), "%-7lo", mapsize))
    return false;
  qel_byte bytes[4];
  qel_putb32(count, bytes);
  if (!write_bytes(archive, bytes, 4))
    return false;
  if (!write_positions(archive, map, count, sarmag + ar_hdr_size + mapsize + elength, 4))
    return false;
  return write_names(archive, map, count) && (!pad || write_bytes(archive, "", 1));
}

// The same layout with 8-byte numbers and the size rounded to a multiple of eight. `main` and
// `foo` give 8 + 16 + 9 = 33, so 7 bytes of padding make it 40.
bool qel_elf64_archive_write_armap(qel_file *archive, unsigned int elength, armap_symbol *map, unsigned int count,
                                   int stridx) {
  constexpr qel_size word = 8;
  qel_size mapsize = word * static_cast<qel_size>(count) + word + static_cast<qel_size>(stridx);
  // The outer remainder turns a padding of 8 into 0 when the size is already a multiple of eight.
  qel_size padding = (word - mapsize % word) % word;
  mapsize += padding;
  if (!write_map_header(archive, "/SYM64/", map_date(archive), "%-7lo", mapsize))
    return false;
  qel_byte bytes[word];
  qel_putb64(count, bytes);
  if (!write_bytes(archive, bytes, word))
    return false;
  if (!write_positions(archive, map, count, sarmag + ar_hdr_size + mapsize + elength, 8))
    return false;
  static const char zeros[word] = {};
  return write_names(archive, map, count) && write_bytes(archive, zeros, padding);
}

// Writes pairs of name offset and member position between two lengths, then the names. For `main`
// and `foo` the pairs take 16 bytes and the names 9 plus 1 of filler, so with the two 4-byte
// lengths the map is 34. Here the filler is counted in the string length.
bool bsd_write_armap(qel_file *archive, unsigned int elength, armap_symbol *map, unsigned int count, int stridx) {
  archive_data *ardata = qel_ardata(archive);
  qel_size pad = static_cast<qel_size>(stridx) % 2;
  qel_size ranlibsize = 8 * static_cast<qel_size>(count);
  qel_size stringsize = static_cast<qel_size>(stridx) + pad;
  qel_size mapsize = ranlibsize + stringsize + 8;

  // The date stays 0 for deterministic archives, or when the file cannot be examined. Otherwise it
  // is set ahead of the file's own time, and is checked again once everything is written.
  ardata->armap_timestamp = 0;
  struct stat status;
  if ((archive->flags & deterministic_output) == 0 && archive->filename != nullptr &&
      stat(archive->filename, &status) == 0)
    ardata->armap_timestamp = static_cast<long>(status.st_mtime) + timestamp_slack;
  ardata->armap_datepos = armap_date_position;
  if (!write_map_header(archive, "__.SYMDEF", ardata->armap_timestamp, nullptr, mapsize))
    return false;

  const qel_target *target = archive->target;
  qel_byte bytes[8];
  // The numbers go out in the target's own byte order, whereas the COFF and 64-bit maps are
  // big-endian whatever the target.
  target->header_put_32(ranlibsize, bytes);
  if (!write_bytes(archive, bytes, 4))
    return false;
  qel_size position = sarmag + ar_hdr_size + mapsize + elength;
  qel_file *current = archive->archive_head;
  for (unsigned int i = 0; i < count; i++) {
    // `current` and `position` carry over between symbols, so further symbols of one member reuse
    // its position. Inline names are counted because BSD 4.4 members hold them ahead of their
    // data.
    while (current != nullptr && current != map[i].member) {
      position = next_member_position(archive, current, position, true);
      current = current->archive_next;
    }
    // Positions here are limited to 2147483647, half the range the COFF map allows.
    if (position > INT32_MAX) {
      qel_set_error(error_file_truncated);
      return false;
    }
    target->header_put_32(static_cast<qel_vma>(map[i].name_offset), bytes);
    target->header_put_32(position, bytes + 4);
    if (!write_bytes(archive, bytes, 8))
      return false;
  }
  target->header_put_32(stringsize, bytes);
  if (!write_bytes(archive, bytes, 4))
    return false;
  return write_names(archive, map, count) && (pad == 0 || write_bytes(archive, "", 1));
}

// Returns true when there is nothing more to do and false when the date was rewritten and must be
// checked again, as that write may itself have made the file newer. A failure is reported but also
// returns true, so it ends the loop without failing the archive.
bool _qel_archive_bsd_update_armap_timestamp(qel_file *archive) {
  if ((archive->flags & deterministic_output) != 0)
    return true;
  archive_data *ardata = qel_ardata(archive);
  // Buffered output must reach the file first, or the time read below could be older than the
  // final one.
  qel_flush(archive);
  struct stat status;
  if (qel_stat(archive, &status) == -1) {
    qel_perror("Reading archive file mod timestamp");
    return true;
  }
  if (static_cast<long>(status.st_mtime) <= ardata->armap_timestamp)
    return true;
  ardata->armap_timestamp = static_cast<long>(status.st_mtime) + timestamp_slack;
  // Exactly the 12 bytes of the date field, so the write in place touches nothing beside it. The
  // stream is left just after that field.
  char field[12];
  _qel_ar_spacepad(field, sizeof field, "%ld", ardata->armap_timestamp);
  if (qel_seek(archive, ardata->armap_datepos, SEEK_SET) != 0 || !write_bytes(archive, field, sizeof field)) {
    qel_perror("Writing updated armap timestamp");
    return true;
  }
  return false;
}

// For maps whose date needs no agreement with the file's time: true ends the driver's loop on its
// first round.
bool _qel_archive_no_timestamp_update(qel_file *) {
  return true;
}
