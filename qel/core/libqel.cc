// Byte-order access, generic slot fillers, heap allocation with error codes,
// generic reading and writing of section contents, LEB128 and small helpers.
#include "qel/core/libqel.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Byte-order access. Buffers may have any alignment.

namespace {

const qel_byte *bytes_of(const void *p) {
  return static_cast<const qel_byte *>(p);
}
qel_byte *bytes_of(void *p) {
  return static_cast<qel_byte *>(p);
}

// Builds the value byte by byte from p[0], the most significant: 12 34 with n = 2 gives 0x12, then
// 0x1234. Only single bytes are read, so neither alignment nor the host's own byte order matters.
// n is at most 8.
uint64_t get_big(const void *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++)
    v = (v << 8) | bytes_of(p)[i];
  return v;
}

// Same loop as get_big, run from the last byte down, because that one is the most significant
// here: 34 12 gives 0x1234.
uint64_t get_little(const void *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = (v << 8) | bytes_of(p)[i];
  return v;
}

// Stores the low byte last and shifts v down at each step. Bits above the n bytes are dropped
// silently: 0x12345 with n = 2 is stored as 23 45.
void put_big(uint64_t v, void *p, int n) {
  for (int i = n - 1; i >= 0; i--, v >>= 8)
    bytes_of(p)[i] = static_cast<qel_byte>(v);
}

void put_little(uint64_t v, void *p, int n) {
  for (int i = 0; i < n; i++, v >>= 8)
    bytes_of(p)[i] = static_cast<qel_byte>(v);
}

// Sign-extends the low `bits` bits of v.
int64_t sign_extend(uint64_t v, int bits) {
  // `bits` has to be 1 to 64, or this shift is undefined.
  uint64_t sign = uint64_t{1} << (bits - 1);
  if (bits == 64)
    return static_cast<int64_t>(v);
  v &= (sign << 1) - 1;
  // Flipping the sign bit and subtracting it again maps the upper half to negatives. With 16 bits,
  // 0xfffe becomes 0x7ffe, less 0x8000 is -2; 5 becomes 0x8005, less 0x8000 is 5 again.
  return static_cast<int64_t>((v ^ sign) - sign);
}

}  // namespace

qel_vma qel_getb16(const void *p) {
  return get_big(p, 2);
}
qel_vma qel_getl16(const void *p) {
  return get_little(p, 2);
}
qel_signed_vma qel_getb_signed_16(const void *p) {
  return sign_extend(get_big(p, 2), 16);
}
qel_signed_vma qel_getl_signed_16(const void *p) {
  return sign_extend(get_little(p, 2), 16);
}
qel_vma qel_getb32(const void *p) {
  return get_big(p, 4);
}
qel_vma qel_getl32(const void *p) {
  return get_little(p, 4);
}
qel_signed_vma qel_getb_signed_32(const void *p) {
  return sign_extend(get_big(p, 4), 32);
}
qel_signed_vma qel_getl_signed_32(const void *p) {
  return sign_extend(get_little(p, 4), 32);
}
uint64_t qel_getb64(const void *p) {
  return get_big(p, 8);
}
uint64_t qel_getl64(const void *p) {
  return get_little(p, 8);
}
int64_t qel_getb_signed_64(const void *p) {
  // A full 64-bit value already has its sign bit in place, so the cast is enough.
  return static_cast<int64_t>(get_big(p, 8));
}
int64_t qel_getl_signed_64(const void *p) {
  return static_cast<int64_t>(get_little(p, 8));
}
void qel_putb16(qel_vma value, void *p) {
  put_big(value, p, 2);
}
void qel_putl16(qel_vma value, void *p) {
  put_little(value, p, 2);
}
void qel_putb32(qel_vma value, void *p) {
  put_big(value, p, 4);
}
void qel_putl32(qel_vma value, void *p) {
  put_little(value, p, 4);
}
void qel_putb64(uint64_t value, void *p) {
  put_big(value, p, 8);
}
void qel_putl64(uint64_t value, void *p) {
  put_little(value, p, 8);
}

uint64_t qel_get_bits(const void *p, int bits, bool big_endian) {
  // Any whole number of bytes from 1 to 8 is accepted, so 24 bits reads 3 bytes. Another width is
  // a caller's mistake and ends in the abort, not in an error code.
  if (bits % 8 != 0 || bits <= 0 || bits > 64)
    QEL_ABORT("qel/libqel");
  return big_endian ? get_big(p, bits / 8) : get_little(p, bits / 8);
}

void qel_put_bits(uint64_t value, void *p, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits <= 0 || bits > 64)
    QEL_ABORT("qel/libqel");
  if (big_endian)
    put_big(value, p, bits / 8);
  else
    put_little(value, p, bits / 8);
}

bool qel_write_bigendian_4byte_int(qel_file *file, unsigned int value) {
  // The bytes are laid out here first, so the file gets big-endian order whatever its target's
  // byte order is.
  qel_byte buf[4];
  qel_putb32(value, buf);
  return qel_bwrite(buf, 4, file) == 4;
}

// ---------------------------------------------------------------------------
// Fillers that are not templates.

namespace {
// Falls back to "qel" because a filler may have no file to name: _qel_first_file yields null when
// a slot's first argument is not a qel_file pointer.
const char *target_name(const qel_file *file) {
  return file && file->target ? file->target->name : "qel";
}
}  // namespace

// Only reports. The error code is set by the caller, as qel_not_yet does right after this call.
void _qel_report_not_yet(const qel_file *file, const char *operation) {
  _qel_error_handler("%s: operation %s is not yet supported", target_name(file), operation);
}

void _qel_report_unsupported(const qel_file *file, const char *operation) {
  _qel_error_handler("%s: operation %s is not supported", target_name(file), operation);
}

// Room for one pointer: the null that _qel_norelocs_canonicalize_reloc stores to end its empty
// list.
long _qel_norelocs_get_reloc_upper_bound(qel_file *, qel_section *) {
  return sizeof(qel_reloc *);
}

long _qel_norelocs_canonicalize_reloc(qel_file *, qel_section *, qel_reloc **relocs, qel_symbol **) {
  *relocs = nullptr;
  // No relocations, with the list already ended by the null above. This is a success, so no error
  // code is set.
  return 0;
}

bool _qel_nocore_core_file_matches_executable_p(qel_file *, qel_file *) {
  qel_set_error(error_invalid_operation);
  return false;
}

char *_qel_nocore_core_file_failing_command(qel_file *) {
  qel_set_error(error_invalid_operation);
  return nullptr;
}

// 0 is also the failure value here, so a caller tells the refusal by the error code.
int _qel_nocore_core_file_failing_signal(qel_file *) {
  qel_set_error(error_invalid_operation);
  return 0;
}

int _qel_nocore_core_file_pid(qel_file *) {
  qel_set_error(error_invalid_operation);
  return 0;
}

// Fails with error_wrong_format, not error_invalid_operation as the core-file fillers do: the
// answer is that the file does not match, not that the request was improper.
const qel_target *_qel_dummy_target(qel_file *) {
  qel_set_error(error_wrong_format);
  return nullptr;
}

// "Not found" is not treated as an error: the error code and the output arguments stay as they
// were, so the caller must not read them after false.
bool _qel_generic_find_line(qel_file *, qel_symbol **, qel_symbol *, const char **, unsigned int *) {
  return false;
}

bool _qel_generic_find_nearest_line_discriminator(qel_file *, qel_section *, qel_symbol **, qel_vma, const char **,
                                                  const char **, unsigned int *, unsigned int *) {
  return false;
}

bool _qel_generic_init_private_section_data(qel_file *, qel_section *, qel_file *, qel_section *, qel_link_info *) {
  return true;
}

bool qel_generic_is_local_label_name(qel_file *file, const char *name) {
  // Targets that put '_' before symbols mark local labels with 'L', the rest with '.'. Only the
  // first character is compared, so "L1" is local for the former and ".L1" for the latter, and an
  // empty name is never local.
  char locals_prefix = (file->target->symbol_leading_char == '_') ? 'L' : '.';
  return name[0] == locals_prefix;
}

// ---------------------------------------------------------------------------
// Heap allocation.

namespace {

// Ceiling for one request through these allocators: anything above 4 GiB less one byte fails as
// out of memory without asking the heap.
constexpr qel_size size_limit = 0xffffffffu;

bool product_overflows(qel_size count, qel_size size, qel_size *product) {
  // Two tests are needed: the first catches a product that wraps around qel_size, the second one
  // that fits but is over the limit. 0x10000 times 0x10000 is refused, being one more than
  // size_limit.
  if (__builtin_mul_overflow(count, size, product))
    return true;
  return *product > size_limit;
}

}  // namespace

void *qel_malloc(qel_size size) {
  if (size > size_limit) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  void *p = malloc(static_cast<size_t>(size));
  // malloc may return null for a size of 0, which is no failure. A caller that may ask for 0 bytes
  // cannot take null alone as an error.
  if (p == nullptr && size != 0)
    qel_set_error(error_no_memory);
  return p;
}

void *qel_malloc2(qel_size count, qel_size size) {
  qel_size product;
  if (product_overflows(count, size, &product)) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  return qel_malloc(product);
}

// A null block makes this a plain allocation. When a nonzero request fails, the old block is
// untouched and still the caller's to free.
void *qel_realloc(void *block, qel_size size) {
  if (size > size_limit) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  void *p = block ? realloc(block, static_cast<size_t>(size)) : malloc(static_cast<size_t>(size));
  if (p == nullptr && size != 0)
    qel_set_error(error_no_memory);
  return p;
}

void *qel_realloc2(void *block, qel_size count, qel_size size) {
  qel_size product;
  if (product_overflows(count, size, &product)) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  return qel_realloc(block, product);
}

// Unlike qel_realloc, gives up the old block when it cannot grow, a request over the limit
// included, so the caller may store the result over its only pointer to the block.
void *qel_realloc_or_free(void *block, qel_size size) {
  void *p = qel_realloc(block, size);
  if (p == nullptr)
    free(block);
  return p;
}

void *qel_zmalloc(qel_size size) {
  void *p = qel_malloc(size);
  if (p)
    memset(p, 0, static_cast<size_t>(size));
  return p;
}

void *qel_zmalloc2(qel_size count, qel_size size) {
  void *p = qel_malloc2(count, size);
  // The product cannot have wrapped here: qel_malloc2 returns null for a count and size whose
  // product overflows.
  if (p)
    memset(p, 0, static_cast<size_t>(count * size));
  return p;
}

// ---------------------------------------------------------------------------
// Generic section contents.

namespace {

// The size that bounds reads: an input keeps its size before the linker
// changed it.
qel_size read_bound(const qel_file *file, const qel_section *section) {
  // A file open both ways counts as writing. With rawsize 0x100 and size 0x80, an input may be
  // read up to 0x100 but an output only up to 0x80. A rawsize of 0 means there is no earlier size,
  // and size is used.
  bool writing = file->direction == direction_write || file->direction == direction_both;
  return (!writing && section->rawsize != 0) ? section->rawsize : section->size;
}

}  // namespace

bool _qel_generic_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset,
                                       qel_size count) {
  // Nothing to read succeeds before any check, even for a compressed section or an offset out of
  // range.
  if (count == 0)
    return true;
  // This function copies bytes straight from the file and decompresses nothing, so a section with
  // a compression status is refused.
  if (section->compress_status != 0) {
    _qel_error_handler("%B: unable to get decompressed section %A", file, section);
    qel_set_error(error_invalid_operation);
    return false;
  }
  qel_size bound = read_bound(file, section);
  qel_size uoffset = static_cast<qel_size>(offset);
  // The middle test catches a sum that wraps around, which would otherwise look small enough to
  // pass. With a bound of 0x100, offset 0xf0 and count 0x10 end exactly on it and pass; count 0x11
  // fails.
  if (offset < 0 || uoffset + count < count || uoffset + count > bound) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  return qel_read_exact(file, section->filepos + offset, buffer, count);
}

bool _qel_generic_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                                       qel_size count) {
  if (count == 0)
    return true;
  // The offset is relative to the section, so filepos must be settled before contents are written.
  if (qel_seek(file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  return qel_bwrite(bytes, count, file) == count;
}

bool _qel_generic_get_section_contents_in_window(qel_file *, qel_section *, qel_window *, file_ptr, qel_size) {
  QEL_ABORT("qel/libqel");
}

bool _qel_generic_verify_endian_match(qel_file *input, qel_file *output) {
  qel_endian in = input->target->byteorder;
  qel_endian out = output->target->byteorder;
  // An unknown byte order on either side is compatible with everything, for formats that carry no
  // byte order.
  if (in == out || in == endian_unknown || out == endian_unknown)
    return true;
  // Both orders are known and different by now, so the input's alone decides the message.
  if (in == endian_big)
    _qel_error_handler("%B: compiled for a big endian system and target is little endian", input);
  else
    _qel_error_handler("%B: compiled for a little endian system and target is big endian", input);
  qel_set_error(error_wrong_format);
  return false;
}

// A short read is a failure, not a partial success. The file's position is moved, so callers
// cannot count on the old one.
bool qel_read_exact(qel_file *file, file_ptr position, void *buffer, qel_size count) {
  if (qel_seek(file, position, SEEK_SET) != 0)
    return false;
  return qel_bread(buffer, count, file) == count;
}

void qel_release_mapped_pages(qel_file *file) {
  qel_size size;
  // A member takes its size from its archive header data; a file that stands alone uses the size
  // of its map.
  if (file->member_data != nullptr) {
    size = static_cast<const archive_member_data *>(file->member_data)->parsed_size;
  } else {
    size = file->map_size;
  }
  // Small files (most archive members of a system library) share their
  // pages with their neighbours: giving them back saves little and costs a
  // call and the faults that read them again.
  constexpr qel_size least_released = 0x10000;
  if (size < least_released)
    return;
  const qel_file *outer = file;
  // Archives can be nested, and the outermost file is the one whose map_is_copy tells what kind of
  // memory holds the bytes. Dropping pages that no file backs would lose their contents.
  while (outer->my_archive)
    outer = outer->my_archive;
  if (outer->map_is_copy)  // memory of its own, not pages of the file
    return;
  const qel_byte *bytes = qel_mapped_contents(file, 0, size);
  if (bytes == nullptr)
    return;
  // The pages that hold any of the bytes: a neighbour's bytes on a shared
  // page are read again as well when needed.
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds the start down and the end up to whole pages, which relies on the page size being a
  // power of two. With 0x1000 pages, bytes at 0x12340 of size 0x10000 give 0x12000 to 0x23000.
  uintptr_t start = reinterpret_cast<uintptr_t>(bytes) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size + page - 1) & ~(page - 1);
  // The result is ignored because this only saves memory: if the call fails, the pages simply stay
  // resident.
  madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
}

namespace {

// Calls fn for the archive of each run of members on the input list. A list
// holds an archive's members one after another, save where a group took
// them in more than one pass: then the archive comes twice.
template <typename Fn> void for_each_archive_of(qel_file *inputs, Fn fn) {
  const qel_file *last = nullptr;
  for (qel_file *file = inputs; file != nullptr; file = file->link_next) {
    // Files outside archives do not reset `last`, so members of A, a plain file and more of A give
    // one call; A, B, A gives three.
    if (file->my_archive != nullptr && file->my_archive != last) {
      last = file->my_archive;
      fn(file->my_archive);
    }
  }
}

}  // namespace

void qel_release_archived_pages(qel_file *inputs) {
  // The archives of a small link hold few pages, and reading them again
  // would cost it more than it saves.
  constexpr qel_size least_released = qel_size{64} << 20;
  // An archive that comes twice is added twice, which is tolerable since the sum only decides
  // whether releasing is worthwhile. Releasing it twice is harmless too.
  qel_size mapped = 0;
  for_each_archive_of(inputs, [&](qel_file *archive) { mapped += archive->map_size; });
  if (mapped >= least_released)
    for_each_archive_of(inputs, qel_release_mapped_pages);
}

// ---------------------------------------------------------------------------
// Small routines.

unsigned int qel_log2(qel_vma value) {
  unsigned int n = 0;
  // Rounds up to the next power of two: 5 and 8 both give 3, while 0 and 1 give 0. Testing n first
  // keeps the shift below 64; values above 2^63 give 64.
  while (n < 64 && (uint64_t{1} << n) < value)
    n++;
  return n;
}

namespace {

qel_cursor leb128_cursor(const qel_byte *bytes, const qel_byte *end) {
  // An `end` before `bytes` makes an empty span; the bare subtraction would turn into a huge size.
  return qel_cursor(qel_span{bytes, end > bytes ? static_cast<qel_size>(end - bytes) : 0}, endian_little);
}

}  // namespace

uint64_t read_unsigned_leb128(qel_file *, const qel_byte *bytes, unsigned int *length, const qel_byte *end) {
  qel_cursor c = leb128_cursor(bytes, end);
  uint64_t value = 0;
  (void)c.uleb128_to_end(&value);  // nothing taken at the end: 0
  // The cursor began at `bytes`, so its position is the number of bytes taken: e5 8e 26 gives
  // 624485 and a length of 3. `length` may be null.
  if (length)
    *length = static_cast<unsigned int>(c.position());
  return value;
}

// Differs from the unsigned reader in that the top bit of the last 7-bit group is the sign: the
// single byte 7f is -1 here and 127 there.
int64_t read_signed_leb128(qel_file *, const qel_byte *bytes, unsigned int *length, const qel_byte *end) {
  qel_cursor c = leb128_cursor(bytes, end);
  int64_t value = 0;
  (void)c.sleb128_to_end(&value);
  if (length)
    *length = static_cast<unsigned int>(c.position());
  return value;
}

namespace {
// Complemented addresses of the function names already warned about, or-ed
// together: a caller is warned once.
uintptr_t deprecated_seen_mask;
}  // namespace

void warn_deprecated(const char *what, const char *file, int line, const char *function) {
  uintptr_t key = ~reinterpret_cast<uintptr_t>(function);
  // Once a function has been warned about, all the bits of its key are in the mask and later calls
  // return here. The key comes from the address of the name, not from its text.
  if ((key & ~deprecated_seen_mask) == 0)
    return;
  // Puts out pending normal output first, so the warning appears after it when both streams go to
  // the same place.
  fflush(stdout);
  // Without a function name, the file and line are left out of the message as well.
  if (function)
    fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, function);
  else
    fprintf(stderr, "Deprecated %s called\n", what);
  deprecated_seen_mask |= key;
}
