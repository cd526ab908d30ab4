// File I/O in positions relative to the file (also for archive members),
// dispatched to the file's i/o vector; the in-memory i/o vector.
#include "qel/core/libqel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>

// These three wrappers use the 64-bit variants of the stdio calls, so positions beyond 2 GB work
// even where the plain ones take a 32-bit offset.
FILE *real_fopen(const char *name, const char *mode) {
  return fopen64(name, mode);
}

int real_fseek(FILE *stream, file_ptr position, int whence) {
  return fseeko64(stream, position, whence);
}

file_ptr real_ftell(FILE *stream) {
  return ftello64(stream);
}

namespace {

// Sum of the origins of the file and of every enclosing archive.
file_ptr total_origin(const qel_file *file) {
  file_ptr origin = 0;
  // Nested archives add up: a member at 200 of an archive that itself starts at 1000 of the outer
  // file lies at 1200.
  for (const qel_file *f = file; f != nullptr; f = f->my_archive)
    origin += f->origin;
  return origin;
}

const archive_member_data *member_of(const qel_file *file) {
  return static_cast<const archive_member_data *>(file->member_data);
}

}  // namespace

// `where` is relative to the file, and a member's reads stop at its parsed_size: at position 90 of
// 100, a request for 20 reads 10. A -1 from the vector leaves `where` alone and is returned as the
// largest qel_size.
qel_size qel_bread(void *buffer, qel_size size, qel_file *file) {
  if (file->member_data != nullptr) {
    qel_size parsed = member_of(file)->parsed_size;
    qel_size where = static_cast<qel_size>(file->where);
    if (file->where < 0 || where >= parsed)
      return 0;
    if (size > parsed - where)
      size = parsed - where;
  }
  if (file->iovec == nullptr)
    return 0;
  file_ptr got = file->iovec->bread(file, buffer, static_cast<file_ptr>(size));
  if (got != -1)
    file->where += got;
  return static_cast<qel_size>(got);
}

qel_size qel_bwrite(const void *buffer, qel_size size, qel_file *file) {
  if (file->iovec == nullptr)
    return 0;
  file_ptr put = file->iovec->bwrite(file, buffer, static_cast<file_ptr>(size));
  if (put != -1)
    file->where += put;
  // A short write need not set errno, yet qel_errmsg words a system call error from it, so ENOSPC
  // is supplied.
  if (static_cast<qel_size>(put) != size) {
    errno = ENOSPC;
    qel_set_error(error_system_call);
  }
  return static_cast<qel_size>(put);
}

int qel_seek(qel_file *file, file_ptr position, int whence) {
  QEL_ASSERT("qel/qelio", whence == SEEK_SET || whence == SEEK_CUR);
  if (whence == SEEK_CUR && position == 0)
    return 0;
  // The shortcut below trusts `where`. Archives and their members are left out, because they share
  // one stream that a seek for another member may have moved.
  bool plain = file->my_archive == nullptr && file->format != format_archive;
  if (whence == SEEK_SET && plain && position == file->where)
    return 0;
  // Absolute positions are shifted by the origins of the file and its archives; relative moves
  // need no shift.
  file_ptr target = position;
  if (whence == SEEK_SET)
    target += total_origin(file);
  if (file->iovec == nullptr)
    return -1;
  int result = file->iovec->bseek(file, target, whence);
  if (result != 0) {
    // qel_tell may change errno, so it is saved first. It also brings `where` back in line with
    // the stream after the failed seek.
    int saved_errno = errno;
    file->where = qel_tell(file);
    if (saved_errno == EINVAL) {
      qel_set_error(error_file_truncated);
    } else {
      qel_set_error(error_system_call);
      errno = saved_errno;
    }
    return result;
  }
  // `where` keeps the position relative to the file, not the shifted target.
  if (whence == SEEK_SET)
    file->where = position;
  else
    file->where += position;
  return 0;
}

// Also refreshes `where` from the stream, which qel_seek uses to recover after a failure.
file_ptr qel_tell(qel_file *file) {
  if (file->iovec == nullptr) {
    file->where = 0;
    return 0;
  }
  file_ptr pos = file->iovec->btell(file) - total_origin(file);
  file->where = pos;
  return pos;
}

int qel_flush(qel_file *file) {
  if (file->iovec == nullptr)
    return 0;
  return file->iovec->bflush(file);
}

int qel_stat(qel_file *file, struct stat *status) {
  int result = file->iovec ? file->iovec->bstat(file, status) : -1;
  if (result < 0)
    qel_set_error(error_system_call);
  return result;
}

long qel_get_mtime(qel_file *file) {
  // A time obtained from the system below does not set mtime_set, so the next call asks again.
  if (file->mtime_set)
    return file->mtime;
  if (file->iovec == nullptr)
    return 0;
  struct stat st;
  if (file->iovec->bstat(file, &st) != 0)
    return 0;
  file->mtime = static_cast<int32_t>(st.st_mtime);
  return file->mtime;
}

// 0 stands for failure as well as for an empty file. In the mapped case a member gets the size of
// the outermost file, not its own.
file_ptr qel_get_size(qel_file *file) {
  if (file->iovec == nullptr)
    return 0;
  // A file read through its map has the size it was mapped with: every read
  // is bounded by it, and asking the system again would reopen a descriptor
  // that the cache has closed.
  const qel_file *outer = file;
  while (outer->my_archive)
    outer = outer->my_archive;
  if (outer->map_base != nullptr && file->iovec == &cache_iovec)
    return static_cast<file_ptr>(outer->map_size);
  struct stat st;
  if (file->iovec->bstat(file, &st) != 0)
    return 0;
  return st.st_size;
}

void *qel_mmap(qel_file *file, void *addr, qel_size len, int prot, int flags, file_ptr offset) {
  if (file->iovec == nullptr)
    return reinterpret_cast<void *>(-1);
  return file->iovec->bmmap(file, addr, len, prot, flags, offset);
}

// Returns a pointer into the map, or null when the range is not available that way. The range must
// fit the member and the mapped file. Both tests subtract instead of adding, so a huge size cannot
// wrap: offset 90 of 100 leaves 10, and 20 is refused.
const qel_byte *qel_mapped_contents(qel_file *file, file_ptr offset, qel_size size) {
  if (offset < 0)
    return nullptr;
  if (file->member_data != nullptr) {
    qel_size parsed = member_of(file)->parsed_size;
    if (static_cast<qel_size>(offset) > parsed || size > parsed - static_cast<qel_size>(offset))
      return nullptr;
  }
  const qel_file *outer = file;
  while (outer->my_archive)
    outer = outer->my_archive;
  if (outer->map_base == nullptr || file->iovec != &cache_iovec)
    return nullptr;
  qel_size absolute = static_cast<qel_size>(offset + total_origin(file));
  if (absolute > outer->map_size || size > outer->map_size - absolute)
    return nullptr;
  return outer->map_base + absolute;
}

// ---------------------------------------------------------------------------
// The in-memory i/o vector.

namespace {

qel_in_memory *memory_of(qel_file *file) {
  return static_cast<qel_in_memory *>(file->iostream);
}

constexpr qel_size memory_step = 128;

// The mask works because the step is a power of two: 1 and 128 give 128, 129 gives 256, and 0
// stays 0.
qel_size round_up_step(qel_size n) {
  return (n + memory_step - 1) & ~(memory_step - 1);
}

// Grows the buffer to hold `newsize` bytes; the new part is zero. False
// (and the file emptied) when memory runs out.
bool memory_grow(qel_in_memory *bim, qel_size newsize) {
  // The capacity is not stored but recomputed from the size, so every buffer must be allocated in
  // these steps.
  qel_size oldcap = round_up_step(bim->size);
  qel_size newcap = round_up_step(newsize);
  if (newcap > oldcap || bim->buffer == nullptr) {
    auto *buf = static_cast<qel_byte *>(qel_realloc_or_free(bim->buffer, newcap ? newcap : memory_step));
    if (buf == nullptr) {
      bim->buffer = nullptr;
      bim->size = 0;
      return false;
    }
    bim->buffer = buf;
    // Clears up to the new capacity, not just the new size, because later growth within the
    // capacity skips this branch. Going from 100 to 130 bytes clears bytes 100 to 255.
    qel_size zero_from = bim->size < newsize ? bim->size : newsize;
    memset(buf + zero_from, 0, static_cast<size_t>((newcap ? newcap : memory_step) - zero_from));
  }
  bim->size = newsize;
  return true;
}

file_ptr memory_bread(qel_file *file, void *buf, file_ptr nbytes) {
  qel_in_memory *bim = memory_of(file);
  file_ptr get = nbytes;
  if (file->where < 0)
    return 0;
  qel_size where = static_cast<qel_size>(file->where);
  // A read past the end returns what is there and records error_file_truncated: at 120 of 128
  // bytes, a request for 20 gives 8.
  if (where + static_cast<qel_size>(nbytes) > bim->size) {
    get = where >= bim->size ? 0 : static_cast<file_ptr>(bim->size - where);
    qel_set_error(error_file_truncated);
  }
  if (get > 0)
    memcpy(buf, bim->buffer + where, static_cast<size_t>(get));
  return get;
}

file_ptr memory_bwrite(qel_file *file, const void *buf, file_ptr nbytes) {
  qel_in_memory *bim = memory_of(file);
  if (file->where < 0 || nbytes < 0)
    return -1;
  qel_size end = static_cast<qel_size>(file->where) + static_cast<qel_size>(nbytes);
  // Returning 0 for lack of memory makes qel_bwrite see a short write and report it.
  if (end > bim->size && !memory_grow(bim, end))
    return 0;
  if (nbytes > 0)
    memcpy(bim->buffer + file->where, buf, static_cast<size_t>(nbytes));
  return nbytes;
}

file_ptr memory_btell(qel_file *file) {
  return file->where;
}

int memory_bseek(qel_file *file, file_ptr position, int whence) {
  qel_in_memory *bim = memory_of(file);
  file_ptr nwhere = whence == SEEK_SET ? position : file->where + position;
  if (nwhere < 0) {
    file->where = 0;
    errno = EINVAL;
    return -1;
  }
  // A writable file grows with zeros up to the new position. Otherwise the position stops at the
  // end, and EINVAL makes qel_seek report a truncated file.
  if (static_cast<qel_size>(nwhere) > bim->size) {
    if (file->direction == direction_write || file->direction == direction_both) {
      if (!memory_grow(bim, static_cast<qel_size>(nwhere))) {
        errno = EINVAL;
        return -1;
      }
    } else {
      file->where = static_cast<file_ptr>(bim->size);
      errno = EINVAL;
      qel_set_error(error_file_truncated);
      return -1;
    }
  }
  // The new position is not stored here; qel_seek updates `where` when it gets 0.
  return 0;
}

// The vector owns both the buffer and its descriptor, so both must come from malloc.
bool memory_bclose(qel_file *file) {
  qel_in_memory *bim = memory_of(file);
  if (bim) {
    free(bim->buffer);
    free(bim);
  }
  file->iostream = nullptr;
  return true;
}

int memory_bflush(qel_file *) {
  return 0;
}

int memory_bstat(qel_file *file, struct stat *sb) {
  memset(sb, 0, sizeof(*sb));
  sb->st_size = static_cast<off_t>(memory_of(file)->size);
  return 0;
}

void *memory_bmmap(qel_file *, void *, qel_size, int, int, file_ptr) {
  return reinterpret_cast<void *>(-1);
}

}  // namespace

// A file using this vector has its qel_in_memory in iostream, and `where` is its only position.
const qel_iovec _qel_memory_iovec = {
    .bread = memory_bread,
    .bwrite = memory_bwrite,
    .btell = memory_btell,
    .bseek = memory_bseek,
    .bclose = memory_bclose,
    .bflush = memory_bflush,
    .bstat = memory_bstat,
    .bmmap = memory_bmmap,
};
