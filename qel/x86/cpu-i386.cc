// The i386 family's architecture records (i386, x86-64, x64-32, i8086 and
// their Intel-syntax variants), l1om and k1om, the i386 compatibility rule
// and the no-operation fills of code gaps.
#include "qel/core/libqel.h"

#include <cstring>

namespace {

// No-operation instructions by length (1 to 10 bytes).
const qel_byte nop_1[] = {0x90};
const qel_byte nop_2[] = {0x66, 0x90};
const qel_byte nop_3[] = {0x0f, 0x1f, 0x00};
const qel_byte nop_4[] = {0x0f, 0x1f, 0x40, 0x00};
const qel_byte nop_5[] = {0x0f, 0x1f, 0x44, 0x00, 0x00};
const qel_byte nop_6[] = {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00};
const qel_byte nop_7[] = {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00};
const qel_byte nop_8[] = {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
const qel_byte nop_9[] = {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
const qel_byte nop_10[] = {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
// Entry n - 1 holds the nop of n bytes, the index that nop_fill counts on. An entry out of place
// would make it copy the wrong length or read beyond the end of a shorter array.
const qel_byte *const long_nops[] = {nop_1, nop_2, nop_3, nop_4, nop_5, nop_6, nop_7, nop_8, nop_9, nop_10};

// Fills `count` bytes with copies of the longest nop of `nops` (whose
// longest has `max` bytes), then one nop of the remaining length.
void *nop_fill(qel_size count, bool code, const qel_byte *const *nops, qel_size max) {
  // A count of 0 still asks for one byte, so a null result means that the allocation failed and
  // not that the gap was empty. The buffer goes to the caller; nothing here keeps or frees it.
  auto *fill = static_cast<qel_byte *>(qel_malloc(count ? count : 1));
  if (fill == nullptr)
    return nullptr;
  // Only gaps in code get instructions. A gap in data is zeroed whatever table and maximum the
  // caller passed.
  if (!code) {
    memset(fill, 0, static_cast<size_t>(count));
    return fill;
  }
  qel_size at = 0;
  // `at` never passes `count`, so the unsigned difference cannot wrap. With max 10 and count 23,
  // two ten-byte nops are copied, `at` reaches 20 and the loop ends with 3 bytes left.
  while (count - at >= max) {
    memcpy(fill + at, nops[max - 1], static_cast<size_t>(max));
    at += max;
  }
  // The rest is shorter than `max`: 3 bytes left pick nops[2], which is nop_3. When `count` is a
  // multiple of `max` nothing is left, and the test keeps the index 0 - 1 from wrapping to a huge
  // value.
  if (count > at)
    memcpy(fill + at, nops[count - at - 1], static_cast<size_t>(count - at));
  return fill;
}

}  // namespace

// Starts from the default rule's choice and can only narrow it. When exactly one of the two mach
// values has a qel_mach_x64_32 bit set, the result becomes null; when both or neither have one,
// the default answer stands, null included.
const qel_arch_info *qel_i386_compatible(const qel_arch_info *a, const qel_arch_info *b) {
  const qel_arch_info *compat = qel_default_compatible(a, b);
  // x64-32 objects mix with neither x86-64 nor i386 ones.
  if (compat && ((a->mach & qel_mach_x64_32) != 0) != ((b->mach & qel_mach_x64_32) != 0))
    return nullptr;
  return compat;
}

// A maximum of 2 limits the fill to nop_1 and nop_2, which avoids the 0f 1f forms that early
// processors of the family do not decode. A gap of 7 bytes becomes three times 66 90 and then 90.
// The unnamed bool has no effect.
void *qel_arch_i386_short_nop_fill(qel_size count, bool, bool code) {
  return nop_fill(count, code, long_nops, 2);
}

// Uses the whole table, so a gap of 7 bytes is the single instruction nop_7 instead of four short
// ones. The 10 must stay equal to the number of entries in long_nops.
void *qel_arch_i386_long_nop_fill(qel_size count, bool, bool code) {
  return nop_fill(count, code, long_nops, 10);
}

// A const object at namespace scope has internal linkage in C++, so the extern declaration in
// front is what lets other sources name the record. `word` sets both the word and the address
// size. An alignment power of 3 means 8 bytes.
#define I386_ARCH(var, word, mach_, arch_name_, printable, is_default, fill_, next_)                                   \
  extern const qel_arch_info var;                                                                                      \
  const qel_arch_info var = {.bits_per_word = word,                                                                    \
                             .bits_per_address = word,                                                                 \
                             .bits_per_byte = 8,                                                                       \
                             .arch = arch_i386,                                                                        \
                             .mach = mach_,                                                                            \
                             .arch_name = arch_name_,                                                                  \
                             .printable_name = printable,                                                              \
                             .section_align_power = 3,                                                                 \
                             .the_default = is_default,                                                                \
                             .compatible = qel_i386_compatible,                                                        \
                             .scan = qel_default_scan,                                                                 \
                             .fill = fill_,                                                                            \
                             .next = next_}

// Unlike I386_ARCH, this fixes 64 bits, uses one string for both names and takes
// qel_default_compatible, so the x64-32 check does not apply to these records.
#define OTHER_ARCH(var, arch_, mach_, name, is_default, next_)                                                         \
  extern const qel_arch_info var;                                                                                      \
  const qel_arch_info var = {.bits_per_word = 64,                                                                      \
                             .bits_per_address = 64,                                                                   \
                             .bits_per_byte = 8,                                                                       \
                             .arch = arch_,                                                                            \
                             .mach = mach_,                                                                            \
                             .arch_name = name,                                                                        \
                             .printable_name = name,                                                                   \
                             .section_align_power = 3,                                                                 \
                             .the_default = is_default,                                                                \
                             .compatible = qel_default_compatible,                                                     \
                             .scan = qel_default_scan,                                                                 \
                             .fill = qel_arch_i386_short_nop_fill,                                                     \
                             .next = next_}

// Each record stores the address of a later one, so the later ones must be declared before the
// first definition.
extern const qel_arch_info qel_x86_64_arch;
extern const qel_arch_info qel_x64_32_arch;
extern const qel_arch_info i8086_arch;
extern const qel_arch_info qel_i386_arch_intel_syntax;
extern const qel_arch_info qel_x86_64_arch_intel_syntax;
extern const qel_arch_info qel_x64_32_arch_intel_syntax;
extern const qel_arch_info qel_l1om_arch_intel_syntax;
extern const qel_arch_info qel_k1om_arch_intel_syntax;

// The records in list order: each names the next of its family.
I386_ARCH(qel_i386_arch, 32, qel_mach_i386_i386, "i386", "i386", true, qel_arch_i386_short_nop_fill, &qel_x86_64_arch);
I386_ARCH(qel_x86_64_arch, 64, qel_mach_x86_64, "i386", "i386:x86-64", false, qel_arch_i386_long_nop_fill,
          &qel_x64_32_arch);
// Word and address are both given as 64 bits, as for x86-64. What tells the two apart in
// qel_i386_compatible is the mach value alone.
I386_ARCH(qel_x64_32_arch, 64, qel_mach_x64_32, "i386", "i386:x64-32", false, qel_arch_i386_long_nop_fill, &i8086_arch);
// Only the names and the mach value set this record apart from qel_i386_arch: it keeps arch_i386,
// 32 bits and the short nops.
I386_ARCH(i8086_arch, 32, qel_mach_i386_i8086, "i8086", "i8086", false, qel_arch_i386_short_nop_fill,
          &qel_i386_arch_intel_syntax);
I386_ARCH(qel_i386_arch_intel_syntax, 32, qel_mach_i386_i386_intel_syntax, "i386:intel", "i386:intel", true,
          qel_arch_i386_short_nop_fill, &qel_x86_64_arch_intel_syntax);
I386_ARCH(qel_x86_64_arch_intel_syntax, 64, qel_mach_x86_64_intel_syntax, "i386:intel", "i386:x86-64:intel", false,
          qel_arch_i386_long_nop_fill, &qel_x64_32_arch_intel_syntax);
// The null ends the chain of seven that starts at qel_i386_arch. A new record has to be linked in
// before this one or take over the null.
I386_ARCH(qel_x64_32_arch_intel_syntax, 64, qel_mach_x64_32_intel_syntax, "i386:intel", "i386:x64-32:intel", false,
          qel_arch_i386_long_nop_fill, nullptr);

// l1om and k1om each form a chain of two records of their own, which the `next` pointers of the
// i386 chain do not reach.
OTHER_ARCH(qel_l1om_arch, arch_l1om, qel_mach_l1om, "l1om", true, &qel_l1om_arch_intel_syntax);
OTHER_ARCH(qel_l1om_arch_intel_syntax, arch_l1om, qel_mach_l1om_intel_syntax, "l1om:intel", true, nullptr);
OTHER_ARCH(qel_k1om_arch, arch_k1om, qel_mach_k1om, "k1om", true, &qel_k1om_arch_intel_syntax);
OTHER_ARCH(qel_k1om_arch_intel_syntax, arch_k1om, qel_mach_k1om_intel_syntax, "k1om:intel", true, nullptr);
