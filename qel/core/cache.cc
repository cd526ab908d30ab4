// The descriptor cache: operating-system files are kept in a ring of at
// most ten open descriptors; the least recently used cacheable file is
// closed when another one must be opened, and reopened (at its saved
// position) when it is used again.
//
// Files opened for reading that are ordinary files are also mapped whole,
// once; reads and seeks of such files are served from the map without
// touching the descriptor, and the map outlives the descriptor when the
// cache closes it.
//
// Files opened for writing keep their own position. An ordinary file open
// for reading and writing is written through a shared map of the whole
// file: its blocks are reserved (fallocate) as the writes reach further, so
// a full disk fails the write that needs the room, never a store into the
// map; at close the file is cut to the bytes written. Where a map cannot
// be had (other files, descriptors without read access or in append mode,
// file systems without reservation) the writes gather in a window of
// contiguous bytes that goes to the descriptor with pwrite when a write
// falls outside it, and before any read, stat, flush or close, so that the
// many small positioned writes of a link become a few large ones.
//
// An output that is not an ordinary file (a pipe, a terminal, /dev/null)
// cannot be positioned or read back: its bytes are held in memory, in
// full, and go to the descriptor in order when the file is closed. Such a
// file is never closed by the cache before that.
#include "qel/core/libqel.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/filenames.h"
#include "support/xmalloc.h"

int open_files = 0;
qel_file *qel_last_cache = nullptr;

namespace {

constexpr file_ptr max_read_piece = 0x800000;  // 8 MiB

qel_file *outermost(qel_file *file) {
  while (file->my_archive)
    file = file->my_archive;
  return file;
}

FILE *stream_of(qel_file *file) {
  return static_cast<FILE *>(file->iostream);
}

// Puts the file first in the ring and makes it the most recent.
void insert(qel_file *file) {
  if (qel_last_cache == nullptr) {
    file->lru_next = file;
    file->lru_prev = file;
  } else {
    file->lru_next = qel_last_cache;
    file->lru_prev = qel_last_cache->lru_prev;
    file->lru_prev->lru_next = file;
    file->lru_next->lru_prev = file;
  }
  qel_last_cache = file;
}

void snip(qel_file *file) {
  file->lru_prev->lru_next = file->lru_next;
  file->lru_next->lru_prev = file->lru_prev;
  if (file == qel_last_cache)
    qel_last_cache = file->lru_next == file ? nullptr : file->lru_next;
  file->lru_next = nullptr;
  file->lru_prev = nullptr;
}

}  // namespace

struct qel_write_window {
  file_ptr pos;    // the file's position
  file_ptr start;  // where `bytes` go
  size_t used;
  size_t filled;  // bytes from `used` on hold the file's own bytes up to here
  file_ptr end;   // the size of the file on disk (without the window); with
                  // a map, the size of the file as written so far
  char *bytes;
  // Writing through a map: the file is `capacity` bytes long on disk (all
  // reserved), `map` (null until the first use) maps all of them.
  bool mapped;
  char *map;
  size_t capacity;
  size_t untrimmed;           // bytes written through the map since its pages were let go
  size_t trim_from, trim_to;  // the span of those writes
  // A stretch of the file is mapped apart (qel_map_output_stretch) and
  // written through from other threads: the map is kept whatever happens,
  // and writes inside the stretch go through it (their pages are mapped
  // once; their owner lets them go).
  bool stretched;
  char *stretch_map;
  size_t stretch_first, stretch_length;
  // Holding the whole file: `bytes` has room for `capacity` bytes, of which
  // `end` are the file's.
  bool held;
};

namespace {

constexpr size_t write_window_size = 0x400000;  // 4 MiB

bool is_writing(const qel_file *file) {
  return (file->direction == direction_write || file->direction == direction_both) && file->my_archive == nullptr &&
         (file->flags & in_memory) == 0;
}

bool pwrite_all(int fd, const char *bytes, size_t n, file_ptr at) {
  while (n > 0) {
    ssize_t put = pwrite(fd, bytes, n, at);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    bytes += put;
    n -= static_cast<size_t>(put);
    at += put;
  }
  return true;
}

// Writes out what the window holds; false (with the error set) on failure.
// A map needs nothing: its bytes are the file's.
bool window_flush(qel_file *file) {
  qel_write_window *w = file->write_window;
  if (w == nullptr || w->mapped || w->held || w->used == 0)
    return true;
  bool ok = pwrite_all(fileno(stream_of(file)), w->bytes, w->used, w->start);
  if (ok && w->start + static_cast<file_ptr>(w->used) > w->end)
    w->end = w->start + static_cast<file_ptr>(w->used);
  w->used = 0;
  w->filled = 0;
  if (!ok)
    qel_set_error(error_system_call);
  return ok;
}

bool output_maps_allowed = true;

// Whether writes to the descriptor may go through a shared map: an ordinary
// file open for reading and writing, not in append mode.
bool mappable(int fd, const struct stat &st) {
  if (!output_maps_allowed || !S_ISREG(st.st_mode))
    return false;
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_ACCMODE) == O_RDWR && (fl & O_APPEND) == 0;
}

// The window of an open writing file, made on first use at the position
// the file had when its descriptor was last closed.
qel_write_window *window_of(qel_file *file) {
  if (file->write_window == nullptr) {
    auto *w = static_cast<qel_write_window *>(xmalloc(sizeof(qel_write_window)));
    w->pos = file->where;
    w->start = 0;
    w->used = 0;
    w->filled = 0;
    int fd = fileno(stream_of(file));
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    w->held = known && !S_ISREG(st.st_mode);
    w->end = known && !w->held ? static_cast<file_ptr>(st.st_size) : 0;
    w->mapped = known && mappable(fd, st);
    w->map = nullptr;
    w->capacity = w->mapped ? static_cast<size_t>(w->end) : 0;
    w->untrimmed = 0;
    w->trim_from = SIZE_MAX;
    w->trim_to = 0;
    w->stretched = false;
    w->stretch_map = nullptr;
    w->stretch_first = 0;
    w->stretch_length = 0;
    w->bytes = w->mapped || w->held ? nullptr : static_cast<char *>(xmalloc(write_window_size));
    file->write_window = w;
  }
  return file->write_window;
}

// Gives up the map: the file is cut to its written size and further writes
// go through the window's bytes. False (with the error set) when the file
// cannot be cut.
bool map_release(qel_file *file, qel_write_window *w) {
  bool ok = true;
  if (w->map != nullptr)
    munmap(w->map, w->capacity);
  w->map = nullptr;
  if (w->capacity != static_cast<size_t>(w->end) &&
      ftruncate(fileno(stream_of(file)), static_cast<off_t>(w->end)) != 0) {
    qel_set_error(error_system_call);
    ok = false;
  }
  w->capacity = static_cast<size_t>(w->end);
  return ok;
}

bool to_window_bytes(qel_file *file, qel_write_window *w) {
  if (w->stretched) {
    // Writes of other threads go to the stretch's bytes; a window of bytes
    // would write over them, and cutting the file would fault them: the
    // write fails instead.
    if (errno == 0)
      errno = ENOMEM;
    qel_set_error(error_system_call);
    return false;
  }
  bool ok = map_release(file, w);
  w->mapped = false;
  w->bytes = static_cast<char *>(xmalloc(write_window_size));
  return ok;
}

constexpr size_t map_step = 0x10000;           // 64 KiB
constexpr size_t map_first = 0x100000;         // 1 MiB
constexpr size_t map_most_ahead = 0x10000000;  // 256 MiB

size_t round_to_step(size_t n) {
  return (n + map_step - 1) & ~(map_step - 1);
}

// The map's pages count as the process's memory while they are mapped in,
// so written pages are let go (they stay in the page cache, dirty, for the
// system to write out) every so many bytes, and read pages after reading.
constexpr size_t map_trim_every = 0x400000;  // 4 MiB

void map_let_go(qel_write_window *w, size_t from, size_t to) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  from &= ~(page - 1);
  to &= ~(page - 1);
  if (w->map != nullptr && to > from)
    madvise(w->map + from, to - from, MADV_DONTNEED);
}

bool no_room(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// Makes the map reach `upto` bytes (and at least the written size),
// reserving the blocks first; the file grows by about its size at a time.
// True when the map serves; false with the error set when the disk has no
// room (where a write would have failed too); when no map can be had the
// file goes on with the window's bytes (true, w->mapped cleared).
bool map_reach(qel_file *file, qel_write_window *w, size_t upto) {
  size_t need = upto > static_cast<size_t>(w->end) ? upto : static_cast<size_t>(w->end);
  if (need == 0 || (w->map != nullptr && need <= w->capacity))
    return true;
  if (need > SIZE_MAX / 2)
    return to_window_bytes(file, w);
  size_t ahead = w->capacity < map_first ? map_first : w->capacity;
  if (ahead > map_most_ahead)
    ahead = map_most_ahead;
  size_t capacity = round_to_step(need + ahead);
  int fd = fileno(stream_of(file));
  // Reserves every block up to `capacity`, also holes an existing file had.
  int status = fallocate(fd, 0, 0, static_cast<off_t>(capacity));
  if (status != 0 && no_room(errno)) {
    capacity = round_to_step(need);
    status = fallocate(fd, 0, 0, static_cast<off_t>(capacity));
  }
  if (status != 0) {
    int err = errno;
    // A failed reservation may have lengthened the file: cut it back.
    if (ftruncate(fd, static_cast<off_t>(w->capacity)) != 0) {
      qel_set_error(error_system_call);
      return false;
    }
    if (no_room(err)) {
      errno = err;
      qel_set_error(error_system_call);
      return false;
    }
    return to_window_bytes(file, w);
  }
  void *m = w->map == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                              : mremap(w->map, w->capacity, capacity, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) {
    if (w->map != nullptr)
      munmap(w->map, w->capacity);
    w->map = nullptr;
    w->capacity = capacity;  // the file's length now; cut back to the written size
    return to_window_bytes(file, w);
  }
  w->map = static_cast<char *>(m);
  w->capacity = capacity;
  return true;
}

// --- holding a file that cannot be positioned.

// Gives the held bytes room up to `upto`; the new bytes are zeros.
bool held_reach(qel_write_window *w, file_ptr upto) {
  if (upto < 0 || static_cast<uint64_t>(upto) > SIZE_MAX / 2) {
    errno = EFBIG;
    qel_set_error(error_system_call);
    return false;
  }
  size_t need = static_cast<size_t>(upto);
  if (need > w->capacity) {
    size_t capacity = w->capacity < map_first ? map_first : w->capacity;
    while (capacity < need)
      capacity *= 2;
    w->bytes = static_cast<char *>(xrealloc(w->bytes, capacity));
    memset(w->bytes + w->capacity, 0, capacity - w->capacity);
    w->capacity = capacity;
  }
  return true;
}

file_ptr held_bwrite(qel_write_window *w, const void *buf, file_ptr nbytes) {
  file_ptr to;
  if (__builtin_add_overflow(w->pos, nbytes, &to) || !held_reach(w, to)) {
    errno = EFBIG;
    qel_set_error(error_system_call);
    return -1;
  }
  memcpy(w->bytes + w->pos, buf, static_cast<size_t>(nbytes));
  w->pos = to;
  if (to > w->end)
    w->end = to;
  return nbytes;
}

// Writes the held bytes to the descriptor from first to last.
bool held_write_out(qel_file *file, qel_write_window *w) {
  int fd = fileno(stream_of(file));
  const char *at = w->bytes;
  size_t left = static_cast<size_t>(w->end);
  while (left > 0) {
    ssize_t put = write(fd, at, left);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      if (put == 0)
        errno = ENOSPC;
      qel_set_error(error_system_call);
      return false;
    }
    at += put;
    left -= static_cast<size_t>(put);
  }
  return true;
}

// Flushes and frees the window, keeping the position in `where`.
bool window_drop(qel_file *file) {
  qel_write_window *w = file->write_window;
  if (w == nullptr)
    return true;
  bool ok = w->mapped ? map_release(file, w) : w->held ? held_write_out(file, w) : window_flush(file);
  file->where = w->pos;
  free(w->bytes);
  free(w);
  file->write_window = nullptr;
  return ok;
}

bool qel_cache_delete(qel_file *file) {
  bool ok = window_drop(file);
  if (fclose(stream_of(file)) != 0) {
    qel_set_error(error_system_call);
    ok = false;
  }
  snip(file);
  file->iostream = nullptr;
  open_files--;
  return ok;
}

// Closes the least recently used cacheable descriptor. Files that may not
// be closed (descriptors handed in by the caller) are skipped, so the limit
// can be exceeded by them.
bool close_one() {
  if (qel_last_cache == nullptr)
    return true;
  qel_file *victim = nullptr;
  for (qel_file *f = qel_last_cache->lru_prev;; f = f->lru_prev) {
    if (f->cacheable) {
      victim = f;
      break;
    }
    if (f == qel_last_cache)
      break;
  }
  if (victim == nullptr)
    return true;
  if (victim->write_window != nullptr)
    victim->where = victim->write_window->pos;
  else
    victim->where = victim->map_base ? victim->map_pos : real_ftell(stream_of(victim));
  return qel_cache_delete(victim);
}

// The maps of the inputs, for a signal handler to name the file a fault
// lies in. Records are never freed, only reused: a handler may be walking
// them on another thread. A record is claimed through `in_use`, filled, and
// published by storing `base` last.
struct mapped_input {
  std::atomic<bool> in_use;
  std::atomic<const qel_byte *> base;
  std::atomic<qel_size> size;
  std::atomic<const char *> name;
  mapped_input *next;
};

std::atomic<mapped_input *> mapped_inputs{nullptr};
// Records given back and not yet claimed again: while there are none (a
// link unmaps nothing until it ends), a new map does not walk the records
// of all the inputs mapped before it.
std::atomic<long> released_records{0};

void remember_map(const qel_byte *base, qel_size size, const char *name) {
  mapped_input *record = nullptr;
  for (mapped_input *m = mapped_inputs.load(); m != nullptr && record == nullptr && released_records.load() > 0;
       m = m->next) {
    bool free_one = false;
    if (m->in_use.compare_exchange_strong(free_one, true)) {
      record = m;
      released_records.fetch_sub(1);
    }
  }
  if (record == nullptr) {
    record = new mapped_input{};
    record->in_use.store(true);
    record->next = mapped_inputs.load();
    while (!mapped_inputs.compare_exchange_weak(record->next, record)) {
    }
  }
  record->name.store(name);
  record->size.store(size);
  record->base.store(base);
}

// Ordinary files up to this size are read into memory instead of mapped:
// a map and its first fault cost more than reading a few pages.
constexpr off_t largest_copied_input = 0x4000;  // 16 KiB

// Reads the whole file into memory; null when it cannot be read in full.
qel_byte *read_whole(int fd, size_t size) {
  auto *bytes = static_cast<qel_byte *>(malloc(size));
  if (bytes == nullptr)
    return nullptr;
  size_t at = 0;
  while (at < size) {
    ssize_t got = pread(fd, bytes + at, size - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      free(bytes);
      return nullptr;
    }
    at += static_cast<size_t>(got);
  }
  return bytes;
}

// Maps (or reads in) an ordinary file opened for reading, once. `known` is
// the status of a descriptor just opened, or null.
void map_if_ordinary(qel_file *file, const struct stat *known) {
  if (file->map_base != nullptr || file->direction != direction_read || (file->flags & in_memory) != 0)
    return;
  int fd = fileno(stream_of(file));
  struct stat st;
  if (fd < 0)
    return;
  if (known != nullptr)
    st = *known;
  else if (fstat(fd, &st) != 0)
    return;
  if (!S_ISREG(st.st_mode) || st.st_size <= 0)
    return;
  const auto size = static_cast<size_t>(st.st_size);
  if (st.st_size <= largest_copied_input) {
    // The descriptor's position is not moved: reads still start from it.
    qel_byte *bytes = read_whole(fd, size);
    if (bytes == nullptr)
      return;
    file->map_base = bytes;
    file->map_is_copy = 1;
  } else {
    void *base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED)
      return;
    file->map_base = static_cast<const qel_byte *>(base);
  }
  file->map_size = static_cast<qel_size>(st.st_size);
  if (!file->map_is_copy)
    remember_map(file->map_base, file->map_size, file->filename);
  file->map_status = static_cast<struct stat *>(xmalloc(sizeof st));
  *file->map_status = st;
  file->map_pos = known != nullptr ? 0 : real_ftell(stream_of(file));
  if (file->map_pos < 0)
    file->map_pos = 0;
}

FILE *cache_lookup(qel_file *file, int flags) {
  if (file == qel_last_cache)
    return stream_of(file);
  return qel_cache_lookup_worker(file, flags);
}

// --- the cache's i/o vector.

file_ptr cache_bread_mapped(qel_file *outer, void *buf, file_ptr nbytes) {
  file_ptr pos = outer->map_pos;
  qel_size avail =
      pos < 0 || static_cast<qel_size>(pos) >= outer->map_size ? 0 : outer->map_size - static_cast<qel_size>(pos);
  file_ptr n = static_cast<qel_size>(nbytes) > avail ? static_cast<file_ptr>(avail) : nbytes;
  if (n > 0)
    memcpy(buf, outer->map_base + pos, static_cast<size_t>(n));
  outer->map_pos += n;
  if (n < nbytes)
    qel_set_error(error_file_truncated);
  return n;
}

// Reads of a file written through a map come from the map (`bytes` is the
// map, or the bytes of a held file); past the written size they are short,
// as at the end of a file.
file_ptr written_bread(qel_write_window *w, const char *bytes, void *buf, file_ptr nbytes) {
  file_ptr avail = w->pos < w->end ? w->end - w->pos : 0;
  file_ptr n = nbytes < avail ? nbytes : avail;
  if (n > 0)
    memcpy(buf, bytes + w->pos, static_cast<size_t>(n));
  if (n < nbytes)
    qel_set_error(error_file_truncated);
  w->pos += n;
  return n;
}

file_ptr window_bread(qel_file *file, void *buf, file_ptr nbytes) {
  if (cache_lookup(file, 0) == nullptr)
    return -1;
  if (!window_flush(file))
    return -1;
  qel_write_window *w = window_of(file);
  if (w->held)
    return written_bread(w, w->bytes, buf, nbytes);
  if (w->mapped && !map_reach(file, w, 0))
    return -1;
  if (w->mapped)
    return written_bread(w, w->map, buf, nbytes);
  int fd = fileno(stream_of(file));
  file_ptr total = 0;
  while (total < nbytes) {
    ssize_t got = pread(fd, static_cast<char *>(buf) + total, static_cast<size_t>(nbytes - total), w->pos + total);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      qel_set_error(error_system_call);
      if (total == 0)
        return -1;
      break;
    }
    if (got == 0) {
      qel_set_error(error_file_truncated);
      break;
    }
    total += got;
  }
  w->pos += total;
  return total;
}

// Extends the window's bytes to `upto` with the file's own bytes, reading
// ahead a piece so that the padding skipped by the next writes is at hand.
constexpr size_t gap_read_ahead = 0x10000;

bool window_fill_gap(qel_file *file, qel_write_window *w, size_t upto) {
  if (upto > w->filled) {
    size_t from = w->filled > w->used ? w->filled : w->used;
    size_t to = upto > from + gap_read_ahead ? upto : from + gap_read_ahead;
    if (to > write_window_size)
      to = write_window_size;
    size_t on_disk = w->end > w->start ? static_cast<size_t>(w->end - w->start) : 0;
    size_t read_to = on_disk < to ? (on_disk > from ? on_disk : from) : to;
    memset(w->bytes + read_to, 0, to - read_to);
    size_t at = from;
    while (at < read_to) {
      ssize_t got = pread(fileno(stream_of(file)), w->bytes + at, read_to - at, w->start + static_cast<file_ptr>(at));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        qel_set_error(error_system_call);
        return false;
      }
      if (got == 0) {  // shorter than we knew: the rest reads as zeros
        memset(w->bytes + at, 0, read_to - at);
        break;
      }
      at += static_cast<size_t>(got);
    }
    w->filled = to;
  }
  w->used = upto;
  return true;
}

file_ptr window_bwrite(qel_file *file, const void *buf, file_ptr nbytes) {
  if (cache_lookup(file, 0) == nullptr)
    return 0;
  qel_write_window *w = window_of(file);
  if (nbytes <= 0)
    return 0;
  if (w->held)
    return held_bwrite(w, buf, nbytes);
  size_t n = static_cast<size_t>(nbytes);
  if (w->mapped) {
    file_ptr to;
    if (__builtin_add_overflow(w->pos, nbytes, &to)) {
      errno = EFBIG;
      qel_set_error(error_system_call);
      return -1;
    }
    if (!map_reach(file, w, static_cast<size_t>(to)))
      return -1;
    if (w->mapped) {
      size_t from = static_cast<size_t>(w->pos);
      bool in_stretch = w->stretched && from >= w->stretch_first && from - w->stretch_first + n <= w->stretch_length;
      memcpy(in_stretch ? w->stretch_map + (from - w->stretch_first) : w->map + from, buf, n);
      w->pos = to;
      if (to > w->end)
        w->end = to;
      if (in_stretch)
        return nbytes;
      w->untrimmed += n;
      if (from < w->trim_from)
        w->trim_from = from;
      if (static_cast<size_t>(to) > w->trim_to)
        w->trim_to = static_cast<size_t>(to);
      if (w->untrimmed >= map_trim_every) {
        // The last page stays: the next write most likely goes on in it.
        map_let_go(w, w->trim_from, w->trim_to);
        w->untrimmed = 0;
        w->trim_from = SIZE_MAX;
        w->trim_to = 0;
      }
      return nbytes;
    }
  }
  // A write a little after the window's bytes (past alignment padding) joins
  // it: the skipped bytes are what the file holds there, zeros past its end.
  bool inside = w->used != 0 && w->pos >= w->start && static_cast<size_t>(w->pos - w->start) + n <= write_window_size;
  if (inside && static_cast<size_t>(w->pos - w->start) > w->used &&
      !window_fill_gap(file, w, static_cast<size_t>(w->pos - w->start)))
    return -1;
  if (!inside) {
    if (!window_flush(file))
      return -1;
    if (n > write_window_size) {
      if (!pwrite_all(fileno(stream_of(file)), static_cast<const char *>(buf), n, w->pos)) {
        qel_set_error(error_system_call);
        return -1;
      }
      w->pos += nbytes;
      if (w->pos > w->end)
        w->end = w->pos;
      return nbytes;
    }
    w->start = w->pos;
    w->filled = 0;
  }
  size_t at = static_cast<size_t>(w->pos - w->start);
  memcpy(w->bytes + at, buf, n);
  if (at + n > w->used)
    w->used = at + n;
  if (w->used > w->filled)
    w->filled = w->used;
  w->pos += nbytes;
  return nbytes;
}

file_ptr cache_bread(qel_file *file, void *buf, file_ptr nbytes) {
  if (nbytes <= 0)
    return 0;
  if (file->flags & in_memory)
    QEL_ABORT("qel/cache");
  qel_file *outer = outermost(file);
  if (outer->map_base)
    return cache_bread_mapped(outer, buf, nbytes);
  if (is_writing(file))
    return window_bread(file, buf, nbytes);
  file_ptr total = 0;
  while (total < nbytes) {
    FILE *f = cache_lookup(file, 0);
    if (f == nullptr)
      return total;
    file_ptr want = nbytes - total;
    if (want > max_read_piece)
      want = max_read_piece;
    size_t got = fread(static_cast<char *>(buf) + total, 1, static_cast<size_t>(want), f);
    if (static_cast<file_ptr>(got) < want) {
      if (ferror(f)) {
        qel_set_error(error_system_call);
        if (total == 0 && got == 0)
          return -1;
      } else {
        qel_set_error(error_file_truncated);
      }
      return total + static_cast<file_ptr>(got);
    }
    total += want;
  }
  return total;
}

file_ptr cache_bwrite(qel_file *file, const void *buf, file_ptr nbytes) {
  if (is_writing(file))
    return window_bwrite(file, buf, nbytes);
  FILE *f = cache_lookup(file, 0);
  if (f == nullptr)
    return 0;
  size_t put = fwrite(buf, 1, static_cast<size_t>(nbytes), f);
  if (static_cast<file_ptr>(put) < nbytes && ferror(f)) {
    qel_set_error(error_system_call);
    return -1;
  }
  return static_cast<file_ptr>(put);
}

file_ptr cache_btell(qel_file *file) {
  qel_file *outer = outermost(file);
  if (outer->map_base)
    return outer->map_pos;
  if (is_writing(file))
    return file->write_window != nullptr ? file->write_window->pos : file->where;
  FILE *f = cache_lookup(file, cache_no_open);
  if (f == nullptr)
    return outer->where;
  return real_ftell(f);
}

// Sets *pos to base + offset; a sum that overflows or falls before the
// start is refused as the system's seek refuses it.
int seek_from(file_ptr base, file_ptr offset, file_ptr *pos) {
  file_ptr sum;
  if (__builtin_add_overflow(base, offset, &sum) || sum < 0) {
    errno = EINVAL;
    return -1;
  }
  *pos = sum;
  return 0;
}

int window_bseek(qel_file *file, file_ptr offset, int whence) {
  if (cache_lookup(file, 0) == nullptr)
    return -1;
  qel_write_window *w = window_of(file);
  file_ptr base = w->pos;
  if (whence == SEEK_SET) {
    base = 0;
  } else if (whence == SEEK_END && (w->mapped || w->held)) {
    base = w->end;
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat(fileno(stream_of(file)), &st) != 0) {
      qel_set_error(error_system_call);
      return -1;
    }
    base = static_cast<file_ptr>(st.st_size);
    if (w->used != 0 && w->start + static_cast<file_ptr>(w->used) > base)
      base = w->start + static_cast<file_ptr>(w->used);
  }
  return seek_from(base, offset, &w->pos);
}

int cache_bseek(qel_file *file, file_ptr offset, int whence) {
  qel_file *outer = outermost(file);
  if (outer->map_base) {
    file_ptr base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? outer->map_pos
                                         : static_cast<file_ptr>(outer->map_size);
    return seek_from(base, offset, &outer->map_pos);
  }
  if (is_writing(file))
    return window_bseek(file, offset, whence);
  FILE *f = cache_lookup(file, whence == SEEK_CUR ? 0 : cache_no_seek);
  if (f == nullptr)
    return -1;
  return real_fseek(f, offset, whence);
}

bool cache_bclose(qel_file *file) {
  return qel_cache_close(file);
}

int cache_bflush(qel_file *file) {
  FILE *f = cache_lookup(file, cache_no_open);
  if (f == nullptr)
    return 0;
  if (!window_flush(file))
    return -1;
  int result = fflush(f);
  if (result < 0)
    qel_set_error(error_system_call);
  return result;
}

int cache_bstat(qel_file *file, struct stat *sb) {
  // A file read through its map is the file as it was mapped; its
  // descriptor, which the cache may have closed, is not needed to say so.
  const qel_file *outer = outermost(file);
  if (outer->map_status != nullptr && !is_writing(file)) {
    *sb = *outer->map_status;
    return 0;
  }
  FILE *f = cache_lookup(file, cache_no_seek_error);
  if (f == nullptr)
    return -1;
  if (!window_flush(file))
    return -1;
  int result = fstat(fileno(f), sb);
  if (result < 0)
    qel_set_error(error_system_call);
  // A file written through a map is longer on disk until it is closed; a
  // held file is as long as what it holds.
  qel_write_window *w = file->write_window;
  if (result == 0 && w != nullptr && (w->mapped || w->held))
    sb->st_size = static_cast<off_t>(w->end);
  return result;
}

void *cache_bmmap(qel_file *file, void *, qel_size, int, int, file_ptr) {
  if (file->flags & in_memory)
    QEL_ABORT("qel/cache");
  return reinterpret_cast<void *>(-1);
}

}  // namespace

FILE *qel_cache_lookup_worker(qel_file *file, int flags) {
  if (file->flags & in_memory)
    QEL_ABORT("qel/cache");
  qel_file *outer = outermost(file);
  if (outer->iostream != nullptr) {
    if (outer != qel_last_cache) {
      snip(outer);
      insert(outer);
    }
    return stream_of(outer);
  }
  if (flags & cache_no_open)
    return nullptr;
  FILE *f = qel_open_file(outer);
  if (f != nullptr) {
    if (flags & cache_no_seek)
      return f;
    if (real_fseek(f, outer->where, SEEK_SET) == 0)
      return f;
    if (flags & cache_no_seek_error)
      return f;
    qel_set_error(error_system_call);
  }
  _qel_error_handler("reopening %B: %s\n", file, qel_errmsg(qel_get_error()));
  return nullptr;
}

bool qel_process_written(qel_file *file, file_ptr offset, qel_size size, void (*process)(const void *, size_t, void *),
                         void *arg) {
  if (file->iovec != &cache_iovec || !is_writing(file) || offset < 0)
    return false;
  if (cache_lookup(file, 0) == nullptr)
    return false;
  qel_write_window *w = window_of(file);
  if (!(w->mapped || w->held) || offset > w->end || size > static_cast<qel_size>(w->end - offset))
    return false;
  if (w->held) {
    process(w->bytes != nullptr ? w->bytes + offset : "", static_cast<size_t>(size), arg);
    return true;
  }
  if (!map_reach(file, w, 0) || !w->mapped)
    return false;
  if (size == 0) {
    process(w->map != nullptr ? w->map + offset : "", 0, arg);
    return true;
  }
  size_t at = static_cast<size_t>(offset), end = at + static_cast<size_t>(size);
  while (at < end) {
    size_t n = end - at < map_trim_every ? end - at : map_trim_every;
    process(w->map + at, n, arg);
    map_let_go(w, at, at + n);
    at += n;
  }
  return true;
}

bool qel_map_output_stretch(qel_file *file, file_ptr from, file_ptr to, qel_output_stretch *stretch) {
  *stretch = qel_output_stretch{};
  if (file->iovec != &cache_iovec || !is_writing(file) || from < 0 || to <= from ||
      static_cast<uint64_t>(to) > SIZE_MAX / 2)
    return false;
  // The descriptor is not reopened here: where it was let go, the writes
  // that need it reopen it as they always have.
  if (cache_lookup(file, cache_no_open) == nullptr)
    return false;
  qel_write_window *w = window_of(file);
  if (!w->mapped || w->stretched)
    return false;
  // Reserving the room now moves to here what the first write past the
  // written size would have met: a failure leaves the file as it was and
  // the writes to meet it again, with the error of their own.
  qel_error_code saved = qel_get_error();
  bool reached = map_reach(file, w, static_cast<size_t>(to));
  qel_set_error(saved);
  if (!reached || !w->mapped)
    return false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t first = static_cast<size_t>(from) & ~(page - 1);
  size_t length = static_cast<size_t>(to) - first;
  void *m =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(stream_of(file)), static_cast<off_t>(first));
  if (m == MAP_FAILED)
    return false;
  stretch->map = static_cast<qel_byte *>(m);
  stretch->first = static_cast<file_ptr>(first);
  stretch->length = length;
  stretch->was_cacheable = file->cacheable;
  // The descriptor stays open, and with it the window and its map, until
  // the stretch goes.
  file->cacheable = 0;
  w->stretched = true;
  w->stretch_map = reinterpret_cast<char *>(stretch->map);
  w->stretch_first = first;
  w->stretch_length = length;
  return true;
}

qel_byte *qel_output_stretch_at(const qel_output_stretch *stretch, file_ptr offset, qel_size size) {
  if (stretch->map == nullptr || offset < stretch->first)
    return nullptr;
  uint64_t at = static_cast<uint64_t>(offset - stretch->first);
  if (at > stretch->length || size > stretch->length - at)
    return nullptr;
  return stretch->map + at;
}

void qel_output_stretch_written(qel_file *file, file_ptr offset, qel_size size) {
  qel_write_window *w = file->write_window;
  if (w == nullptr || !w->stretched)
    return;
  file_ptr to = offset + static_cast<file_ptr>(size);
  w->pos = to;
  file->where = to;  // an output file starts at its origin
  if (to > w->end)
    w->end = to;
}

void qel_output_stretch_let_go(const qel_output_stretch *stretch, file_ptr from, file_ptr to) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (stretch->map == nullptr || from < stretch->first || to <= from)
    return;
  size_t lo = static_cast<size_t>(from - stretch->first) & ~(page - 1);
  size_t hi = static_cast<size_t>(to - stretch->first);
  if (hi > stretch->length)
    hi = stretch->length;
  hi &= ~(page - 1);
  if (hi > lo)
    madvise(stretch->map + lo, hi - lo, MADV_DONTNEED);
}

void qel_unmap_output_stretch(qel_file *file, qel_output_stretch *stretch) {
  if (stretch->map == nullptr)
    return;
  munmap(stretch->map, stretch->length);
  file->cacheable = stretch->was_cacheable;
  if (file->write_window != nullptr)
    file->write_window->stretched = false;
  *stretch = qel_output_stretch{};
}

const char *qel_mapped_input_name(const void *address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  for (mapped_input *m = mapped_inputs.load(); m != nullptr; m = m->next) {
    auto base = reinterpret_cast<uintptr_t>(m->base.load());
    if (base != 0 && at >= base && at - base < m->size.load())
      return m->name.load();
  }
  return nullptr;
}

void qel_cache_forget_map(qel_file *file) {
  for (mapped_input *m = mapped_inputs.load(); m != nullptr; m = m->next) {
    if (m->base.load() == file->map_base) {
      m->base.store(nullptr);
      m->in_use.store(false);
      released_records.fetch_add(1);
      return;
    }
  }
}

void qel_cache_allow_output_maps(bool allow) {
  output_maps_allowed = allow;
}

bool qel_cache_init_opened(qel_file *file, const struct stat *status) {
  QEL_ASSERT("qel/cache", file->iostream != nullptr);
  if (open_files >= qel_cache_max_open && !close_one())
    return false;
  file->iovec = &cache_iovec;
  insert(file);
  open_files++;
  map_if_ordinary(file, status);
  return true;
}

bool qel_cache_init(qel_file *file) {
  return qel_cache_init_opened(file, nullptr);
}

bool qel_cache_close(qel_file *file) {
  if (file->iovec != &cache_iovec || file->iostream == nullptr)
    return true;
  return qel_cache_delete(file);
}

bool qel_cache_close_all() {
  bool ok = true;
  while (qel_last_cache != nullptr)
    ok &= qel_cache_close(qel_last_cache);
  return ok;
}

FILE *qel_open_file(qel_file *file) {
  file->cacheable = 1;
  if (open_files >= qel_cache_max_open && !close_one())
    return nullptr;
  FILE *f = nullptr;
  switch (file->direction) {
  case direction_none:
  case direction_read: f = real_fopen(file->filename, "rb"); break;
  case direction_write:
  case direction_both:
    if (file->opened_once) {
      f = real_fopen(file->filename, "r+b");
      if (f == nullptr)
        f = real_fopen(file->filename, "w+b");
    } else {
      struct stat st;
      // An existing non-empty file is replaced, not rewritten in place, so
      // that other names linked to it keep their contents.
      if (stat(file->filename, &st) == 0 && st.st_size != 0)
        unlink_if_ordinary(file->filename);
      f = real_fopen(file->filename, "w+b");
      file->opened_once = 1;
    }
    break;
  }
  if (f == nullptr) {
    qel_set_error(error_system_call);
    return nullptr;
  }
  file->iostream = f;
  // An output that is not an ordinary file keeps its descriptor: closing
  // it would send what it holds early.
  struct stat st;
  if (file->direction != direction_read && file->direction != direction_none && fstat(fileno(f), &st) == 0 &&
      !S_ISREG(st.st_mode))
    file->cacheable = 0;
  if (!qel_cache_init(file)) {
    fclose(f);
    file->iostream = nullptr;
    return nullptr;
  }
  return f;
}

const qel_iovec cache_iovec = {
    .bread = cache_bread,
    .bwrite = cache_bwrite,
    .btell = cache_btell,
    .bseek = cache_bseek,
    .bclose = cache_bclose,
    .bflush = cache_bflush,
    .bstat = cache_bstat,
    .bmmap = cache_bmmap,
};
