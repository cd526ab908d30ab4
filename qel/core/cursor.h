// Bounded reading of data taken from a file: overflow-checked size
// arithmetic, a span of bytes, and a cursor that reads numbers, LEB128
// numbers and strings from a span.
//
// The one convention of every read of the cursor: it answers true and
// stores what it read, or answers false and leaves both the cursor and the
// out value as they were. No read looks at a byte outside the span and the
// position never passes its end, so a record is read field by field and
// the caller gives up at the first false. Everything is defined here so
// that the reads inline into the loops that walk large sections.
#pragma once

#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "qel/qel.h"

// ---------------------------------------------------------------------------
// Size arithmetic on values read from a file. Each answers true when the
// exact result does not fit in the type of `*result` (which then holds the
// wrapped value), false when `*result` is exact.

template <typename A, typename B, typename R> constexpr bool qel_add_overflows(A a, B b, R *result) {
  static_assert(std::is_integral_v<A> && std::is_integral_v<B> && std::is_integral_v<R>);
  return __builtin_add_overflow(a, b, result);
}

template <typename A, typename B, typename R> constexpr bool qel_mul_overflows(A a, B b, R *result) {
  static_assert(std::is_integral_v<A> && std::is_integral_v<B> && std::is_integral_v<R>);
  return __builtin_mul_overflow(a, b, result);
}

// Whether the bytes [offset, offset + size) lie inside [0, total).
constexpr bool qel_range_fits(uint64_t offset, uint64_t size, uint64_t total) {
  uint64_t end = 0;
  return !qel_add_overflows(offset, size, &end) && end <= total;
}

// ---------------------------------------------------------------------------
// Bytes of a file in memory. Every offset and count taken from a file's
// contents is checked against the span before it is used.

struct qel_span {
  const qel_byte *data;
  qel_size size;

  constexpr bool contains(qel_size offset, qel_size count) const { return qel_range_fits(offset, count, size); }
  // The bytes [offset, offset + count), or null when they are not all inside.
  const qel_byte *at(qel_size offset, qel_size count) const {
    return contains(offset, count) ? data + offset : nullptr;
  }
  // Length of the NUL-terminated string at `offset`, or -1 when the span
  // ends before its NUL.
  long strlen_at(qel_size offset) const {
    if (offset >= size)
      return -1;
    const void *nul = memchr(data + offset, 0, size - offset);
    return nul ? static_cast<const qel_byte *>(nul) - (data + offset) : -1;
  }
};

// ---------------------------------------------------------------------------
// A position in a span. Numbers are read in the cursor's byte order (an
// unknown order reads big-endian, as the target vectors do) unless a read
// names its own.

class qel_cursor {
public:
  qel_cursor() = default;
  qel_cursor(qel_span span, qel_endian order)
      : data_(span.data), size_(span.size), big_(order != qel_endian::endian_little) {}

  qel_size position() const { return pos_; }
  qel_size size() const { return size_; }
  qel_size remaining() const { return size_ - pos_; }
  bool at_end() const { return pos_ == size_; }
  // The byte at the position and the end of the span (neither may be read
  // through without a check of its own).
  const qel_byte *here() const { return data_ + pos_; }
  const qel_byte *end() const { return data_ + size_; }
  qel_span span() const { return {data_, size_}; }
  qel_endian order() const { return big_ ? qel_endian::endian_big : qel_endian::endian_little; }

  // Moves to `position` of the span (its end included).
  [[nodiscard]] bool seek(qel_size position) {
    if (position > size_)
      return false;
    pos_ = position;
    return true;
  }
  [[nodiscard]] bool skip(qel_size count) {
    if (count > remaining())
      return false;
    pos_ += count;
    return true;
  }
  void skip_to_end() { pos_ = size_; }
  // Moves to the next multiple of `alignment` (counted from the start of
  // the span); fails when that lies past the end.
  [[nodiscard]] bool align(qel_size alignment) {
    qel_size misalignment = alignment != 0 ? pos_ % alignment : 0;
    return misalignment == 0 || skip(alignment - misalignment);
  }

  // The next `count` bytes, as a span or as a cursor of the same byte
  // order whose positions count from their first byte; this cursor moves
  // past them.
  [[nodiscard]] bool take(qel_size count, qel_span *bytes) {
    if (count > remaining())
      return false;
    *bytes = {here(), count};
    pos_ += count;
    return true;
  }
  [[nodiscard]] bool sub(qel_size count, qel_cursor *child) {
    qel_span bytes;
    if (!take(count, &bytes))
      return false;
    *child = qel_cursor(bytes, order());
    return true;
  }

  // Fixed-width unsigned numbers.
  [[nodiscard]] bool u8(uint8_t *value) {
    if (pos_ >= size_)
      return false;
    *value = data_[pos_++];
    return true;
  }
  [[nodiscard]] bool u16(uint16_t *value) { return fixed(value, big_); }
  [[nodiscard]] bool u16(uint16_t *value, qel_endian order) { return fixed(value, order != qel_endian::endian_little); }
  [[nodiscard]] bool u32(uint32_t *value) { return fixed(value, big_); }
  [[nodiscard]] bool u32(uint32_t *value, qel_endian order) { return fixed(value, order != qel_endian::endian_little); }
  [[nodiscard]] bool u64(uint64_t *value) { return fixed(value, big_); }
  [[nodiscard]] bool u64(uint64_t *value, qel_endian order) { return fixed(value, order != qel_endian::endian_little); }

  // The same, sign-extended.
  [[nodiscard]] bool s8(int8_t *value) { return fixed(value, big_); }
  [[nodiscard]] bool s16(int16_t *value) { return fixed(value, big_); }
  [[nodiscard]] bool s32(int32_t *value) { return fixed(value, big_); }
  [[nodiscard]] bool s64(int64_t *value) { return fixed(value, big_); }

  // A number of `width` bytes (1, 2, 4 or 8; any other width fails),
  // zero- or sign-extended to 64 bits.
  [[nodiscard]] bool uint(unsigned int width, uint64_t *value) {
    switch (width) {
    case 1: return widened<uint8_t>(value);
    case 2: return widened<uint16_t>(value);
    case 4: return widened<uint32_t>(value);
    case 8: return fixed(value, big_);
    default: return false;
    }
  }
  [[nodiscard]] bool sint(unsigned int width, int64_t *value) {
    switch (width) {
    case 1: return widened<int8_t>(value);
    case 2: return widened<int16_t>(value);
    case 4: return widened<int32_t>(value);
    case 8: return fixed(value, big_);
    default: return false;
    }
  }

  // LEB128 numbers; a number whose last byte the end of the span cuts off
  // fails. Bits beyond the 64th are dropped.
  [[nodiscard]] bool uleb128(uint64_t *value) {
    leb128 n;
    if (!take_leb128(true, &n))
      return false;
    *value = n.bits;
    return true;
  }
  [[nodiscard]] bool sleb128(int64_t *value) {
    leb128 n;
    if (!take_leb128(true, &n))
      return false;
    *value = n.sign_extended();
    return true;
  }
  [[nodiscard]] bool skip_leb128() {
    leb128 n;
    return take_leb128(true, &n);
  }
  // The same, except that a number the end of the span cuts off is taken
  // as far as it goes (the cursor moves to the end): only a read at the end
  // fails. For the formats whose readers have always accepted that.
  [[nodiscard]] bool uleb128_to_end(uint64_t *value) {
    leb128 n;
    if (!take_leb128(false, &n))
      return false;
    *value = n.bits;
    return true;
  }
  [[nodiscard]] bool sleb128_to_end(int64_t *value) {
    leb128 n;
    if (!take_leb128(false, &n))
      return false;
    *value = n.sign_extended();
    return true;
  }

  // The NUL-terminated string at the position, without its NUL (which lies
  // inside the span, so `text->data()` is NUL-terminated); the cursor moves
  // past the NUL. Fails when the span ends before a NUL.
  [[nodiscard]] bool cstring(std::string_view *text) {
    if (pos_ >= size_)
      return false;
    const void *nul = memchr(here(), 0, remaining());
    if (nul == nullptr)
      return false;
    qel_size length = static_cast<qel_size>(static_cast<const qel_byte *>(nul) - here());
    *text = std::string_view(reinterpret_cast<const char *>(here()), length);
    pos_ += length + 1;
    return true;
  }

private:
  template <typename T> bool fixed(T *value, bool big) {
    using U = std::make_unsigned_t<T>;
    if (sizeof(U) > remaining())
      return false;
    U v;
    memcpy(&v, here(), sizeof v);
    if (big != (std::endian::native == std::endian::big))
      v = swapped(v);
    *value = static_cast<T>(v);
    pos_ += sizeof v;
    return true;
  }
  static uint8_t swapped(uint8_t v) { return v; }
  static uint16_t swapped(uint16_t v) { return __builtin_bswap16(v); }
  static uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }
  static uint64_t swapped(uint64_t v) { return __builtin_bswap64(v); }
  template <typename T, typename W> bool widened(W *value) {
    T v;
    if (!fixed(&v, big_))
      return false;
    *value = static_cast<W>(v);
    return true;
  }

  struct leb128 {
    uint64_t bits;
    qel_size length;     // bytes taken, up to the end of the span
    unsigned int shift;  // bits taken, 7 a byte (no more counted past 64)
    qel_byte last;
    bool complete;  // the last byte taken ends the number

    int64_t sign_extended() const {
      uint64_t v = bits;
      if (length != 0 && shift < 64 && (last & 0x40) != 0)
        v |= ~uint64_t{0} << shift;
      return static_cast<int64_t>(v);
    }
  };
  // Decodes the number at the position and moves past it; `whole` refuses
  // a number the end cuts off, otherwise only an empty read fails.
  bool take_leb128(bool whole, leb128 *n) {
    *n = decode_leb128();
    if (whole ? !n->complete : n->length == 0)
      return false;
    pos_ += n->length;
    return true;
  }
  leb128 decode_leb128() const {
    leb128 n{0, 0, 0, 0, false};
    for (qel_size i = pos_; i < size_;) {
      n.last = data_[i++];
      n.length++;
      if (n.shift < 64) {
        n.bits |= static_cast<uint64_t>(n.last & 0x7f) << n.shift;
        n.shift += 7;
      }
      if ((n.last & 0x80) == 0) {
        n.complete = true;
        break;
      }
    }
    return n;
  }

  const qel_byte *data_ = nullptr;
  qel_size size_ = 0;
  qel_size pos_ = 0;
  bool big_ = false;
};
