// The open-file object: creation and deletion, the openers and closers,
// memory owned by a file, and separate debugging files named by a
// ".zaq_debuglink" section.
#include "qel/core/libqel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/filenames.h"
#include "support/objalloc.h"

// Ordinary ids count up from 0 and reserved ids count down from -1, so the two ranges stay apart.
// An id is taken before the allocations that follow it in _qel_new_qel, so a creation that fails
// there leaves a gap in the numbering.
int qel_id_counter = 0;
int qel_reserved_id_counter = 0;
// Number of coming files that are to take a reserved id. Set to 2, it gives the next two files -1
// and -2 when the reserved counter still stands at 0, and then ordinary numbering resumes.
int qel_use_reserved_id = 0;

void qel_init() {}

// A null name, a name that cannot be looked up and a non-directory all give false, so false does
// not mean that the file exists.
bool qel_is_directory(const char *name) {
  struct stat st;
  return name != nullptr && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Common first step of the openers here. The result has an id, its own memory pool and an empty
// section table, but no target, name or stream; the caller fills those in and gives the file to
// _qel_delete_qel if a later step fails.
qel_file *_qel_new_qel() {
  auto *file = static_cast<qel_file *>(qel_zmalloc(sizeof(qel_file)));
  if (file == nullptr)
    return nullptr;
  if (qel_use_reserved_id > 0) {
    file->id = --qel_reserved_id_counter;
    qel_use_reserved_id--;
  } else {
    file->id = qel_id_counter++;
  }
  file->memory = objalloc_create();
  if (file->memory == nullptr) {
    qel_set_error(error_no_memory);
    free(file);
    return nullptr;
  }
  file->arch_info = &qel_default_arch_struct;
  file->direction = direction_none;
  file->format = format_unknown;
  // The table is set up last, so a failure here has just the pool and the struct to undo.
  // _qel_delete_qel would also free the section table, which does not exist at this point.
  if (!qel_hash_table_init_n(&file->section_table, qel_section_hash_newfunc, sizeof(section_hash_entry),
                             qel_file_section_buckets)) {
    objalloc_free(file->memory);
    free(file);
    return nullptr;
  }
  return file;
}

// Makes the file object for a member of an archive. It takes over the archive's target and I/O
// table, but not its iostream; my_archive is the way back to the archive. The member is read-only
// whatever the direction of the archive.
qel_file *_qel_new_qel_contained_in(qel_file *archive) {
  qel_file *file = _qel_new_qel();
  if (file == nullptr)
    return nullptr;
  file->target = archive->target;
  file->iovec = archive->iovec;
  file->my_archive = archive;
  file->direction = direction_read;
  file->target_defaulted = archive->target_defaulted;
  return file;
}

// Frees the object and what it owns, but neither writes contents nor closes the stream. Callers
// must have dealt with iostream first, as qel_close does through bclose.
void _qel_delete_qel(qel_file *file) {
  // The map goes first: its record names the file by a name the file owns.
  if (file->map_base && file->map_is_copy) {
    free(const_cast<qel_byte *>(file->map_base));
  } else if (file->map_base) {
    qel_cache_forget_map(file);
    munmap(const_cast<qel_byte *>(file->map_base), static_cast<size_t>(file->map_size));
  }
  // The pool is null after _qel_free_cached_info, which has already freed the section table as
  // well, so this test prevents a second free of both.
  if (file->memory) {
    qel_hash_table_free(&file->section_table);
    objalloc_free(file->memory);
  }
  free(file->map_status);
  free(file);
}

// Drops the pool and the section table while keeping the file object. Pointers obtained from
// qel_alloc on this file die here, and qel_alloc must not be called on it afterwards because it
// passes file->memory straight on. A second call does nothing.
bool _qel_free_cached_info(qel_file *file) {
  if (file->memory) {
    qel_hash_table_free(&file->section_table);
    objalloc_free(file->memory);
    // These fields are cleared together with the pool so that no later reader follows them into
    // freed memory.
    file->sections = nullptr;
    file->section_last = nullptr;
    file->outsymbols = nullptr;
    file->tdata = nullptr;
    file->usrdata = nullptr;
    file->memory = nullptr;
  }
  return true;
}

namespace {

qel_direction direction_of_mode(const char *mode) {
  // The plus sign is looked for only directly after the first letter, which is where
  // mode_of_descriptor puts it: "r+b" and "a+b" give direction_both, while "rb" gives
  // direction_read and "ab" gives direction_write.
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+')
    return direction_both;
  if (mode[0] == 'r')
    return direction_read;
  return direction_write;
}

// The fopen mode that matches an open descriptor's access mode.
const char *mode_of_descriptor(int fd) {
  // The access mode is a small field inside the flags, not a set of separate bits, so it is masked
  // with O_ACCMODE and compared as a whole. For example, O_RDWR with O_APPEND set gives "a+b".
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0)
    return nullptr;
  switch (fl & O_ACCMODE) {
  case O_RDONLY: return "rb";
  case O_WRONLY: return (fl & O_APPEND) ? "ab" : "wb";
  case O_RDWR: return (fl & O_APPEND) ? "a+b" : "r+b";
  default: return nullptr;
  }
}

}  // namespace

namespace {

// A file opened by name for reading: the stream is opened before the file
// is made and its status is taken from the descriptor, so that the name is
// looked up once. `open_error` keeps the errno of a failed open, reported
// where the open used to fail.
struct early_open {
  FILE *stream = nullptr;
  int open_error = 0;
  bool known = false;
  // Holds a value only while known is true; qel_fopen passes a null pointer on otherwise.
  struct stat status;

  // False (with the error set) for a directory, as qel_is_directory finds.
  bool open(const char *filename, const char *mode) {
    stream = real_fopen(filename, mode);
    if (stream == nullptr) {
      open_error = errno;
      // A failed open counts as success here unless the name is a directory. The caller then finds
      // a null stream and reports open_error at its own point, after the target has been looked
      // up.
      return !qel_is_directory(filename);
    }
    known = fstat(fileno(stream), &status) == 0;
    // Opening a directory for reading can succeed at the stream level, so the descriptor's status
    // has to be checked as well.
    if (known && S_ISDIR(status.st_mode)) {
      fclose(stream);
      stream = nullptr;
      return false;
    }
    return true;
  }
};

}  // namespace

// Opens by name when fd is -1, otherwise wraps the given descriptor. The order of checks decides
// which error the caller sees: directory first, then target, then the failed open itself.
qel_file *qel_fopen(const char *filename, const char *target, const char *mode, int fd) {
  early_open early;
  // Only a plain read by name takes the early path. Opening for writing could create or truncate
  // the file, so that waits until the target is known to be valid.
  bool by_name = fd == -1 && filename != nullptr && direction_of_mode(mode) == direction_read;
  if (by_name ? !early.open(filename, mode) : qel_is_directory(filename)) {
    qel_set_error(error_file_not_recognized);
    if (fd != -1)
      close(fd);
    return nullptr;
  }
  qel_file *file = _qel_new_qel();
  if (file == nullptr || qel_find_target(target, file) == nullptr) {
    if (fd != -1)
      close(fd);
    // The file object has not been given the stream yet, so deleting it would not close the
    // stream.
    if (early.stream != nullptr)
      fclose(early.stream);
    if (file != nullptr)
      _qel_delete_qel(file);
    return nullptr;
  }
  FILE *stream = by_name ? early.stream : fd != -1 ? fdopen(fd, mode) : real_fopen(filename, mode);
  if (stream == nullptr) {
    // Creating the file and finding the target ran after the failed open and may have changed
    // errno, so the saved value is put back before the system-call error is set.
    if (by_name)
      errno = early.open_error;
    qel_set_error(error_system_call);
    _qel_delete_qel(file);
    return nullptr;
  }
  file->iostream = stream;
  file->filename = filename;
  file->direction = direction_of_mode(mode);
  // The cache gets the status already read from the descriptor when there is one, or null when the
  // file was not opened early or fstat failed.
  if (!qel_cache_init_opened(file, early.known ? &early.status : nullptr)) {
    fclose(stream);
    file->iostream = nullptr;
    _qel_delete_qel(file);
    return nullptr;
  }
  file->opened_once = 1;
  // Only a file opened by name is marked cacheable; one built on a caller's descriptor is left
  // unmarked.
  if (fd == -1)
    file->cacheable = 1;
  return file;
}

qel_file *qel_openr(const char *filename, const char *target) {
  return qel_fopen(filename, target, "rb", -1);
}

// The stream mode is derived from the descriptor itself, since fdopen needs a mode compatible with
// how the descriptor was opened. A descriptor opened for writing therefore yields a file with a
// writing direction, despite the entry point's name.
qel_file *qel_fdopenr(const char *filename, const char *target, int fd) {
  const char *mode = mode_of_descriptor(fd);
  if (mode == nullptr) {
    qel_set_error(error_system_call);
    close(fd);
    return nullptr;
  }
  return qel_fopen(filename, target, mode, fd);
}

// Wraps a stream the caller has already opened. The failure paths here do not close it, so it
// remains the caller's concern, and the file is not marked cacheable.
qel_file *qel_openstreamr(const char *filename, const char *target, void *stream) {
  qel_file *file = _qel_new_qel();
  if (file == nullptr)
    return nullptr;
  if (qel_find_target(target, file) == nullptr) {
    _qel_delete_qel(file);
    return nullptr;
  }
  file->iostream = stream;
  file->filename = filename;
  file->direction = direction_read;
  if (!qel_cache_init(file)) {
    file->iostream = nullptr;
    _qel_delete_qel(file);
    return nullptr;
  }
  return file;
}

// ---------------------------------------------------------------------------
// Files read through caller-supplied functions.

namespace {

// State of one callback-backed file, stored in iostream. The callbacks read at explicit offsets,
// so the current position exists only in where, and seeking calls no callback.
struct opncls_stream {
  void *stream;
  file_ptr (*pread)(qel_file *file, void *stream, void *buf, file_ptr nbytes, file_ptr offset);
  int (*close)(qel_file *file, void *stream);
  int (*stat)(qel_file *file, void *stream, struct stat *sb);
  file_ptr where;
};

opncls_stream *opncls_of(qel_file *file) {
  return static_cast<opncls_stream *>(file->iostream);
}

file_ptr opncls_bread(qel_file *file, void *buf, file_ptr nbytes) {
  opncls_stream *vec = opncls_of(file);
  file_ptr got = vec->pread(file, vec->stream, buf, nbytes, vec->where);
  // The position moves by what was really read, so a short read leaves it right after the last
  // byte delivered. A negative result is passed on and leaves it unchanged.
  if (got >= 0)
    vec->where += got;
  return got;
}

file_ptr opncls_bwrite(qel_file *, const void *, file_ptr) {
  return -1;
}

file_ptr opncls_btell(qel_file *file) {
  return opncls_of(file)->where;
}

// Seeking only records the new position; no bounds are checked, and an offset past the end shows
// up at the next read. SEEK_END is refused with -1, since the size is not kept here.
int opncls_bseek(qel_file *file, file_ptr offset, int whence) {
  opncls_stream *vec = opncls_of(file);
  switch (whence) {
  case SEEK_SET: vec->where = offset; return 0;
  case SEEK_CUR: vec->where += offset; return 0;
  default: return -1;
  }
}

// The opncls_stream itself is not freed here because it lives in the file's pool and goes with it.
// A missing close callback counts as success.
bool opncls_bclose(qel_file *file) {
  opncls_stream *vec = opncls_of(file);
  int status = 0;
  if (vec->close)
    status = vec->close(file, vec->stream);
  file->iostream = nullptr;
  return status == 0;
}

int opncls_bflush(qel_file *) {
  return 0;
}

int opncls_bstat(qel_file *file, struct stat *sb) {
  opncls_stream *vec = opncls_of(file);
  // Cleared first so that without a stat callback the caller gets an all-zero status and a success
  // result, not leftover stack data.
  memset(sb, 0, sizeof(*sb));
  if (vec->stat == nullptr)
    return 0;
  return vec->stat(file, vec->stream, sb);
}

void *opncls_bmmap(qel_file *, void *, qel_size, int, int, file_ptr) {
  // The value of MAP_FAILED, so callers see an ordinary failed mapping.
  return reinterpret_cast<void *>(-1);
}

}  // namespace

// I/O table installed by qel_openr_iovec. It serves reading only: writing and mapping report
// failure, and flushing has nothing to do.
const qel_iovec opncls_iovec = {
    .bread = opncls_bread,
    .bwrite = opncls_bwrite,
    .btell = opncls_btell,
    .bseek = opncls_bseek,
    .bclose = opncls_bclose,
    .bflush = opncls_bflush,
    .bstat = opncls_bstat,
    .bmmap = opncls_bmmap,
};

qel_file *qel_openr_iovec(const char *filename, const char *target,
                          void *(*open_func)(qel_file *file, void *open_closure), void *open_closure,
                          file_ptr (*pread_func)(qel_file *file, void *stream, void *buf, file_ptr nbytes,
                                                 file_ptr offset),
                          int (*close_func)(qel_file *file, void *stream),
                          int (*stat_func)(qel_file *file, void *stream, struct stat *sb)) {
  qel_file *file = _qel_new_qel();
  if (file == nullptr)
    return nullptr;
  if (qel_find_target(target, file) == nullptr) {
    _qel_delete_qel(file);
    return nullptr;
  }
  // Name and direction are set before open_func runs, because the callback is handed this file and
  // may look at them.
  file->filename = filename;
  file->direction = direction_read;
  void *stream = open_func(file, open_closure);
  if (stream == nullptr) {
    _qel_delete_qel(file);
    return nullptr;
  }
  auto *vec = static_cast<opncls_stream *>(qel_zalloc(file, sizeof(opncls_stream)));
  if (vec == nullptr) {
    _qel_delete_qel(file);
    return nullptr;
  }
  vec->stream = stream;
  vec->pread = pread_func;
  vec->close = close_func;
  vec->stat = stat_func;
  file->iostream = vec;
  file->iovec = &opncls_iovec;
  return file;
}

// ---------------------------------------------------------------------------
// Output files.

qel_file *qel_openw(const char *filename, const char *target) {
  qel_file *file = _qel_new_qel();
  if (file == nullptr)
    return nullptr;
  if (qel_find_target(target, file) == nullptr) {
    _qel_delete_qel(file);
    return nullptr;
  }
  // qel_open_file receives nothing but the file, so the name and direction it works from must be
  // in place first.
  file->filename = filename;
  file->direction = direction_write;
  if (qel_open_file(file) == nullptr) {
    qel_set_error(error_system_call);
    _qel_delete_qel(file);
    return nullptr;
  }
  return file;
}

// Makes an object file with no stream behind it. The template supplies only the target.
// direction_none marks the result as not yet opened, which is the state qel_make_writable
// requires.
qel_file *qel_create(const char *filename, qel_file *templ) {
  if (templ == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  qel_file *file = _qel_new_qel();
  if (file == nullptr)
    return nullptr;
  file->filename = filename;
  file->target = templ->target;
  file->direction = direction_none;
  qel_set_format(file, format_object);
  return file;
}

// Second step of the in-memory sequence: qel_create, qel_make_writable, fill in the contents,
// qel_make_readable. Calling it twice fails, since the first call changes the direction.
bool qel_make_writable(qel_file *file) {
  if (file->direction != direction_none) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  // Allocated from the heap and not from the file's pool, so it does not go away when the pool is
  // released.
  auto *bim = static_cast<qel_in_memory *>(qel_zmalloc(sizeof(qel_in_memory)));
  if (bim == nullptr)
    return false;
  file->iostream = bim;
  file->flags |= in_memory;
  file->iovec = &_qel_memory_iovec;
  file->origin = 0;
  file->where = 0;
  file->direction = direction_write;
  return true;
}

// Turns a finished in-memory output into an input without going through disk. The contents are
// written into the memory buffer, the target's private state is cleaned up, and the object is then
// reset and recognised afresh.
bool qel_make_readable(qel_file *file) {
  if (file->direction != direction_write || (file->flags & in_memory) == 0) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  // Must come before the reset below, because the writer is chosen by the current format and needs
  // the sections and symbols that are about to be dropped.
  if (!file->target->write_contents[file->format](file))
    return false;
  if (!file->target->close_and_cleanup(file))
    return false;
  file->arch_info = &qel_default_arch_struct;
  file->where = 0;
  file->format = format_unknown;
  file->my_archive = nullptr;
  file->origin = 0;
  file->opened_once = 0;
  file->mtime_set = 0;
  // Marks the target as not fixed by the caller for the recognition that ends this function.
  file->target_defaulted = 1;
  file->direction = direction_read;
  file->sections = nullptr;
  file->symcount = 0;
  file->outsymbols = nullptr;
  file->tdata = nullptr;
  // The marks of where the file came from stay: a placeholder of a claimed
  // input is read as one.
  file->flags &= in_memory | plugin | file_linker_created;
  file->usrdata = nullptr;
  file->cacheable = 0;
  file->output_has_begun = 0;
  qel_section_list_clear(file);
  // The file is now an input: its contents must be recognised before use.
  return qel_check_format(file, format_object);
}

namespace {

// Gives an executable or shared output execute permission where the umask
// allows it.
void add_execute_permission(qel_file *file) {
  // Applies to pure outputs only; files opened for both reading and writing keep their
  // permissions. The flags are those of an executable or a shared object.
  if (file->direction != direction_write || (file->flags & (exec_p | dynamic)) == 0)
    return;
  struct stat st;
  // The regular-file test keeps an output such as /dev/null from having its mode changed.
  if (file->filename == nullptr || stat(file->filename, &st) != 0 || !S_ISREG(st.st_mode))
    return;
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With umask
  // 022, a file of mode 0644 becomes 0755; with umask 077, mode 0600 becomes 0700. The final 0777
  // drops any special bits.
  mode_t mask = umask(0);
  umask(mask);
  chmod(file->filename, (st.st_mode | (0111 & ~mask)) & 0777);
}

}  // namespace

// Writes pending output, closes nested archives, lets the target clean up, closes the stream and
// finally deletes the object. If writing or the target's cleanup fails, it returns false with this
// file object still allocated; a failed stream close still deletes it.
bool qel_close(qel_file *file) {
  if (file->direction == direction_write || file->direction == direction_both) {
    // The format indexes a table of four functions, so a value above format_core is refused before
    // the lookup.
    if (file->format > format_core || !file->target->write_contents[file->format](file))
      return false;
  }
  for (qel_file *nested = file->nested_archives; nested != nullptr;) {
    // The link is read before the call because a successful qel_close frees the nested file.
    qel_file *next = nested->archive_next;
    qel_close(nested);
    nested = next;
  }
  if (!file->target->close_and_cleanup(file))
    return false;
  // A file from qel_create that was not made writable may have no I/O table, which counts as a
  // successful close.
  bool ok = file->iovec ? file->iovec->bclose(file) : true;
  // Done after the stream is closed but before deletion, since the name and flags are read from
  // the file object.
  if (ok)
    add_execute_permission(file);
  _qel_delete_qel(file);
  return ok;
}

// For a file whose contents are already complete: it skips write_contents, nested archives and the
// target's cleanup, and goes straight to closing and deleting.
bool qel_close_all_done(qel_file *file) {
  bool ok = qel_cache_close(file);
  if (ok)
    add_execute_permission(file);
  _qel_delete_qel(file);
  return ok;
}

// ---------------------------------------------------------------------------
// Memory owned by a file.

void *qel_alloc(qel_file *file, qel_size size) {
  // Requests of 4 GiB or more are refused as out of memory, which also catches huge sizes computed
  // from damaged input before they are converted to unsigned long.
  if (size > 0xffffffffu) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  void *p = objalloc_alloc(file->memory, static_cast<unsigned long>(size));
  if (p == nullptr)
    qel_set_error(error_no_memory);
  return p;
}

void *qel_alloc2(qel_file *file, qel_size count, qel_size size) {
  qel_size product;
  // Both an overflowing product and one over the limit fail. For example, 0x10000 items of 0x10000
  // bytes make 0x100000000, which is one byte too many.
  if (__builtin_mul_overflow(count, size, &product) || product > 0xffffffffu) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  return qel_alloc(file, product);
}

void *qel_zalloc(qel_file *file, qel_size size) {
  void *p = qel_alloc(file, size);
  if (p)
    memset(p, 0, static_cast<size_t>(size));
  return p;
}

void *qel_zalloc2(qel_file *file, qel_size count, qel_size size) {
  void *p = qel_alloc2(file, count, size);
  // The product cannot overflow here, because qel_alloc2 returns null when it would.
  if (p)
    memset(p, 0, static_cast<size_t>(count * size));
  return p;
}

// An objalloc pool releases in stack order: freeing a block also frees everything allocated from
// the same pool after it. Use it only to undo recent work on this file.
void qel_release(qel_file *file, void *block) {
  objalloc_free_block(file->memory, block);
}

// ---------------------------------------------------------------------------
// Separate debugging files.

namespace {

uint32_t crc32_table[256];

void init_crc32_table() {
  // Entry 1 serves as the "already built" mark because it is nonzero once computed; entry 0 would
  // not do, as its value is 0 in the finished table too.
  if (crc32_table[1] != 0)
    return;
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    // One step per bit of the index, lowest bit first. Index 128 shifts down to 1 in seven steps,
    // and the eighth gives 0xedb88320.
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    crc32_table[n] = c;
  }
}

// CRC-32 of the whole file, read in blocks of 8192 bytes; false when it
// cannot be opened or read.
bool crc32_of_file(const char *name, unsigned long *crc) {
  FILE *f = real_fopen(name, "rb");
  if (f == nullptr)
    return false;
  unsigned char buffer[8192];
  unsigned long c = 0;
  size_t count;
  // Each block continues from the previous result, so the block size does not affect the checksum.
  // An empty file leaves it at 0.
  while ((count = fread(buffer, 1, sizeof buffer, f)) > 0)
    c = qel_calc_zaq_debuglink_crc32(c, buffer, count);
  // fread returns 0 at the end of the file and on an error alike, so the two are told apart here.
  bool ok = !ferror(f);
  fclose(f);
  *crc = c;
  return ok;
}

bool crc_matches(const char *name, unsigned long crc) {
  unsigned long actual;
  return crc32_of_file(name, &actual) && actual == crc;
}

// Padded length of a debug-link name: the name, its NUL and padding to a
// multiple of 4.
size_t padded_length(size_t len) {
  // Adding 4, not 3, leaves room for the NUL: length 3 gives 4, while length 4 gives 8 and length
  // 0 gives 4.
  return (len + 4) & ~size_t{3};
}

// The directory part of a name, up to and including its last separator.
std::string_view directory_part(const char *name) {
  const char *last = nullptr;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\')
      last = p;
  // With no separator the result is empty, so joining it to a name gives a path relative to the
  // current directory. The view points into the argument and must be copied if that string is to
  // be freed.
  return last ? std::string_view(name, static_cast<size_t>(last - name + 1)) : std::string_view();
}

}  // namespace

unsigned long qel_calc_zaq_debuglink_crc32(unsigned long crc, const unsigned char *buf, qel_size len) {
  init_crc32_table();
  // Inverting on entry and again on return lets a caller start with 0 and pass each result back in
  // for the next block: the two inversions between blocks cancel out.
  uint32_t c = ~static_cast<uint32_t>(crc);
  for (qel_size i = 0; i < len; i++)
    c = crc32_table[(c ^ buf[i]) & 0xff] ^ (c >> 8);
  return ~c;
}

// Returns the path of the debugging file as a heap string that the caller frees, or null. A
// candidate is accepted only if the checksum of its contents equals the one stored in the section.
char *qel_follow_zaq_debuglink(qel_file *file, const char *directory) {
  QEL_ASSERT("qel/opncls", file != nullptr);
  if (file == nullptr)
    return nullptr;
  if (file->filename == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  if (directory == nullptr)
    directory = ".";

  qel_section *sect = qel_get_section_by_name(file, ".zaq_debuglink");
  if (sect == nullptr)
    return nullptr;
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, sect, &contents)) {
    free(contents);
    return nullptr;
  }
  // When reading, a nonzero rawsize is the size used to bound the contents; otherwise size is.
  qel_size size = (file->direction == direction_read && sect->rawsize) ? sect->rawsize : sect->size;
  qel_span span{contents, size};
  long name_length = span.strlen_at(0);
  // Both the terminated name and four bytes at its padded end must lie inside the section. For
  // "foo.debug", 9 characters pad to 12, so the checksum takes bytes 12 to 15 and at least 16
  // bytes are needed.
  if (name_length < 0 || !span.contains(padded_length(static_cast<size_t>(name_length)), 4)) {
    // No terminated name with its CRC: nothing to follow.
    free(contents);
    qel_set_error(error_bad_value);
    return nullptr;
  }
  if (name_length == 0) {
    free(contents);
    qel_set_error(error_no_debug_section);
    return nullptr;
  }
  // Read through the target, so the byte order matches the put_32 used when the section is filled
  // in.
  unsigned long crc = file->target->get_32(contents + padded_length(static_cast<size_t>(name_length)));
  // The name comes from the file: only its last component is used, so it
  // can only name a file in the directories searched below.
  std::string name(dos_lbasename(reinterpret_cast<const char *>(contents)));
  free(contents);
  // A stored name ending in a separator leaves an empty last component, and "." or ".." would name
  // a directory, so none of these can be searched for.
  if (name.empty() || name == "." || name == "..") {
    qel_set_error(error_bad_value);
    return nullptr;
  }

  std::string dir(directory_part(file->filename));
  char *canon = lrealpath(file->filename);
  // Copied into a string before canon is freed, as directory_part only returns a view. If the real
  // path cannot be found, the directory as given is used.
  std::string canon_dir = canon ? std::string(directory_part(canon)) : dir;
  free(canon);

  std::string candidates[3];
  candidates[0] = dir + name;
  candidates[1] = dir + ".debug/" + name;
  std::string global = directory;
  size_t dirlen = global.size();
  // A separator is added only when neither side supplies one. With directory "/usr/lib/debug" and
  // a file in "/usr/bin/", the last candidate is "/usr/lib/debug/usr/bin/" followed by the name.
  if (dirlen > 1 && global[dirlen - 1] != '/' && (canon_dir.empty() || canon_dir[0] != '/'))
    global += '/';
  candidates[2] = global + canon_dir + name;

  // Order matters: beside the file, then its .debug subdirectory, then the global directory. The
  // first match wins, and later candidates are not read.
  for (const std::string &candidate : candidates) {
    if (crc_matches(candidate.c_str(), crc)) {
      char *result = static_cast<char *>(qel_malloc(candidate.size() + 1));
      if (result)
        memcpy(result, candidate.c_str(), candidate.size() + 1);
      return result;
    }
  }
  return nullptr;
}

// Only creates the section and fixes its size; the debugging file is not opened.
// qel_fill_in_zaq_debuglink_section writes the bytes later and must get a name with the same last
// component, or the sizes differ. A second such section in one file is refused.
qel_section *qel_create_zaq_debuglink_section(qel_file *file, const char *filename) {
  if (file == nullptr || filename == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  const char *debuglink = ".zaq_debuglink";
  if (qel_get_section_by_name(file, debuglink) != nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  qel_section *sect = qel_make_section_with_flags(file, debuglink, sec_has_contents | sec_readonly | sec_debugging);
  if (sect == nullptr)
    return nullptr;
  // Padded name plus four bytes of checksum: "foo.debug" takes 12 + 4 = 16 bytes.
  size_t size = padded_length(strlen(lbasename(filename))) + 4;
  if (!qel_set_section_size(file, sect, size))
    return nullptr;
  return sect;
}

bool qel_fill_in_zaq_debuglink_section(qel_file *file, qel_section *section, const char *filename) {
  if (file == nullptr || section == nullptr || filename == nullptr) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  unsigned long crc;
  // The debugging file must already be in its final state, because any later change to it makes
  // the stored checksum fail to match.
  if (!crc32_of_file(filename, &crc)) {
    qel_set_error(error_system_call);
    return false;
  }
  const char *base = lbasename(filename);
  size_t padded = padded_length(strlen(base));
  auto *contents = static_cast<qel_byte *>(qel_zmalloc(padded + 4));
  if (contents == nullptr)
    return false;
  // Copies the name without its NUL; the terminator and padding rely on the zeroed buffer from
  // qel_zmalloc.
  memcpy(contents, base, strlen(base));
  file->target->put_32(crc, contents + padded);
  bool ok = qel_set_section_contents(file, section, contents, 0, padded + 4);
  free(contents);
  return ok;
}
