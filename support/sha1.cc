// SHA-1 message digests (FIPS 180-1).
//
// Blocks are compressed by one of two engines, chosen once: the processor's
// SHA instructions where it has them (x86 SHA extensions with SSE4.1), else
// portable code. Both give the same chaining values for every block.
#include "support/sha1.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Computes SHA-1 by feeding 64-byte blocks to a compression function that updates five chaining
// words. The context functions carry those words between calls, while the digest_detail templates
// handle buffering, padding and stream reading and call back into sha1_process_block. That
// function uses the engine held in chosen_engine, which is shared by the whole process and can be
// switched with sha1_use_hardware. A context goes through init, any number of process calls, then
// finish.
#define SHA1_HAVE_X86_ENGINE 1
#else
#define SHA1_HAVE_X86_ENGINE 0
#endif

#include "support/digest-common.h"

using digest_detail::rotate_left;

namespace {

// Copying with memcpy allows p any alignment. On a little-endian host the swap turns the bytes 01
// 02 03 04 into 0x01020304.
inline uint32_t load_be32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void store_be32(unsigned char *p, uint32_t v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}

// SHA-1 ends its padding with the bit count as 64 bits, high word first.
void put_length_be(unsigned char *p, uint64_t bits) {
  store_be32(p, uint32_t(bits >> 32));
  store_be32(p + 4, uint32_t(bits));
}

// --- the portable engine: the message schedule in a ring of 16 words,
// rounds unrolled five at a time so that the variables rotate by renaming.

constexpr uint32_t k0 = 0x5a827999, k1 = 0x6ed9eba1, k2 = 0x8f1bbcdc, k3 = 0xca62c1d6;

// Takes the bit of c where b is 1 and of d where b is 0, without needing the complement of b.
inline uint32_t f_choose(uint32_t b, uint32_t c, uint32_t d) {
  return d ^ (b & (c ^ d));
}
inline uint32_t f_parity(uint32_t b, uint32_t c, uint32_t d) {
  return b ^ c ^ d;
}
// Each result bit is the value that at least two of the three inputs have.
inline uint32_t f_majority(uint32_t b, uint32_t c, uint32_t d) {
  return (b & c) | (d & (b | c));
}

// Word t of the schedule (t >= 16), kept in w[t % 16].
inline uint32_t schedule(uint32_t *w, int t) {
  // Word t - 16 shares its slot with word t and is not needed again, so it can be overwritten. For
  // t = 16 this reads slots 13, 8, 2 and 0 and stores into slot 0. Words must be made in rising
  // order, since each depends on earlier ones.
  uint32_t v = rotate_left(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
  w[t & 15] = v;
  return v;
}

template <uint32_t (*f)(uint32_t, uint32_t, uint32_t), uint32_t k>
inline void round_step(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t w) {
  // Only two variables change: e now holds the new a, and b its rotated value. The caller passes
  // the names shifted by one place in the next round instead of moving values.
  e += rotate_left(a, 5) + f(b, c, d) + k + w;
  b = rotate_left(b, 30);
}

// Twenty rounds starting at round t0 with one round function.
template <uint32_t (*f)(uint32_t, uint32_t, uint32_t), uint32_t k>
inline void twenty_rounds(uint32_t *w, int t0, uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e) {
  // After five rounds each variable is back in its own role, so the loop can repeat with the same
  // names. The first 16 rounds read message words directly; from round 16 on, schedule makes them.
  for (int t = t0; t < t0 + 20; t += 5) {
    uint32_t w0 = t < 16 ? w[t] : schedule(w, t);
    round_step<f, k>(a, b, c, d, e, w0);
    uint32_t w1 = t + 1 < 16 ? w[t + 1] : schedule(w, t + 1);
    round_step<f, k>(e, a, b, c, d, w1);
    uint32_t w2 = t + 2 < 16 ? w[t + 2] : schedule(w, t + 2);
    round_step<f, k>(d, e, a, b, c, w2);
    uint32_t w3 = t + 3 < 16 ? w[t + 3] : schedule(w, t + 3);
    round_step<f, k>(c, d, e, a, b, w3);
    uint32_t w4 = t + 4 < 16 ? w[t + 4] : schedule(w, t + 4);
    round_step<f, k>(b, c, d, e, a, w4);
  }
}

void compress_portable(uint32_t *state, const unsigned char *p, size_t blocks) {
  for (; blocks > 0; blocks--, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
      w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    twenty_rounds<f_choose, k0>(w, 0, a, b, c, d, e);
    twenty_rounds<f_parity, k1>(w, 20, a, b, c, d, e);
    twenty_rounds<f_majority, k2>(w, 40, a, b, c, d, e);
    twenty_rounds<f_parity, k3>(w, 60, a, b, c, d, e);
    // The block's result is added to the values it started from, modulo 2^32, and becomes the
    // input of the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#if SHA1_HAVE_X86_ENGINE

// --- the engine of the x86 SHA instructions. The register holding A..D
// has A in its top lane; the E register carries E (later rol30 of the old A)
// plus the first message word in its top lane and the next three words below.
// The schedule keeps the message in four registers, group j (words 4j..4j+3)
// in m[j % 4].

#define SHA1_GROUP(j, fn)                                                                                              \
  do {                                                                                                                 \
    if ((j) >= 4) {                                                                                                    \
      __m128i next = _mm_sha1msg1_epu32(m[(j) % 4], m[((j) + 1) % 4]);                                                 \
      next = _mm_xor_si128(next, m[((j) + 2) % 4]);                                                                    \
      m[(j) % 4] = _mm_sha1msg2_epu32(next, m[((j) + 3) % 4]);                                                         \
    }                                                                                                                  \
    __m128i e_in = (j) == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(prev, m[(j) % 4]);                         \
    prev = abcd;                                                                                                       \
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, fn);                                                                        \
  } while (0)

// The target attribute allows these instructions here without enabling them for the rest of the
// build, so this may run only after x86_sha_present returned true.
__attribute__((target("sha,sse4.1"))) void compress_x86_sha(uint32_t *state, const unsigned char *p, size_t blocks) {
  // Reverses all 16 bytes of a register, which both turns the words big-endian and puts the first
  // word in the top lane, where the SHA instructions expect it.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_set_epi32(int(state[0]), int(state[1]), int(state[2]), int(state[3]));
  uint32_t e = state[4];
  for (; blocks > 0; blocks--, p += 64) {
    const __m128i abcd_start = abcd;
    const __m128i e0 = _mm_set_epi32(int(e), 0, 0, 0);
    __m128i m[4];
    for (int i = 0; i < 4; i++)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), byte_swap);
    // Group 0 takes E from e0 and doesn't read this; each group then leaves its starting abcd
    // here, from which the next derives E.
    __m128i prev = _mm_setzero_si128();
    // A group is four rounds, so five groups cover each twenty-round stage. The second argument
    // selects the stage's function and constant and must be a compile-time constant, hence the
    // unrolled calls.
    SHA1_GROUP(0, 0);
    SHA1_GROUP(1, 0);
    SHA1_GROUP(2, 0);
    SHA1_GROUP(3, 0);
    SHA1_GROUP(4, 0);
    SHA1_GROUP(5, 1);
    SHA1_GROUP(6, 1);
    SHA1_GROUP(7, 1);
    SHA1_GROUP(8, 1);
    SHA1_GROUP(9, 1);
    SHA1_GROUP(10, 2);
    SHA1_GROUP(11, 2);
    SHA1_GROUP(12, 2);
    SHA1_GROUP(13, 2);
    SHA1_GROUP(14, 2);
    SHA1_GROUP(15, 3);
    SHA1_GROUP(16, 3);
    SHA1_GROUP(17, 3);
    SHA1_GROUP(18, 3);
    SHA1_GROUP(19, 3);
    // E gains rol30 of the A before the last group.
    e += uint32_t(_mm_extract_epi32(_mm_sha1nexte_epu32(prev, _mm_setzero_si128()), 3));
    // Only A to D are added here; e has already been added to its own starting value above.
    abcd = _mm_add_epi32(abcd, abcd_start);
  }
  state[0] = uint32_t(_mm_extract_epi32(abcd, 3));
  state[1] = uint32_t(_mm_extract_epi32(abcd, 2));
  state[2] = uint32_t(_mm_extract_epi32(abcd, 1));
  state[3] = uint32_t(_mm_extract_epi32(abcd, 0));
  state[4] = e;
}

#undef SHA1_GROUP

bool x86_sha_present() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return false;
  // The byte shuffle needs SSSE3, and the lane extracts need SSE4.1.
  bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!ssse3 || !sse41)
    return false;
  // __cpuid_count doesn't check the leaf number itself, so leaf 7 must be known to exist before it
  // is queried.
  if (__get_cpuid_max(0, nullptr) < 7)
    return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 29)) != 0;
}

#endif

using compress_fn = void (*)(uint32_t *, const unsigned char *, size_t);

compress_fn hardware_engine() {
#if SHA1_HAVE_X86_ENGINE
  // CPUID is queried once, on the first call; later calls reuse the answer.
  static const bool present = x86_sha_present();
  if (present)
    return compress_x86_sha;
#endif
  return nullptr;
}

// Returns a reference so that sha1_use_hardware can replace the choice. Initialisation of the
// static is thread-safe, but a later replacement is a plain write and must not overlap with
// hashing in another thread.
compress_fn &chosen_engine() {
  static compress_fn chosen = hardware_engine() ? hardware_engine() : compress_portable;
  return chosen;
}

}  // namespace

bool sha1_hardware_available() {
  return hardware_engine() != nullptr;
}

// Asking for hardware that is absent returns false and leaves the current engine in place.
bool sha1_use_hardware(bool on) {
  if (on && hardware_engine() == nullptr)
    return false;
  chosen_engine() = on ? hardware_engine() : compress_portable;
  return true;
}

// Ignores the process-wide choice, so the engines can be run side by side. It works on bare
// chaining values, without padding or length counting, and falls back to portable code when
// hardware is absent.
void sha1_compress_blocks(uint32_t state[5], const void *data, size_t blocks, bool hardware) {
  compress_fn f = hardware ? hardware_engine() : compress_portable;
  if (f == nullptr)
    f = compress_portable;
  f(state, static_cast<const unsigned char *>(data), blocks);
}

void sha1_init_ctx(sha1_ctx *ctx) {
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->E = 0xc3d2e1f0;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

void sha1_process_block(const void *data, size_t length, sha1_ctx *ctx) {
  digest_detail::add_to_total(ctx, length);
  uint32_t state[5] = {ctx->A, ctx->B, ctx->C, ctx->D, ctx->E};
  // length must be a multiple of 64, as the division drops any remainder. The engine is looked up
  // on every call, so a switch also affects contexts already in use.
  chosen_engine()(state, static_cast<const unsigned char *>(data), length / 64);
  ctx->A = state[0];
  ctx->B = state[1];
  ctx->C = state[2];
  ctx->D = state[3];
  ctx->E = state[4];
}

void sha1_process_bytes(const void *data, size_t length, sha1_ctx *ctx) {
  digest_detail::process_bytes<sha1_ctx, sha1_process_block>(data, length, ctx);
}

// Writes 20 bytes, high byte of A first, at any alignment. It adds no padding, so buffered bytes
// are not reflected; sha1_finish_ctx gives the digest of the whole message.
void *sha1_read_ctx(const sha1_ctx *ctx, void *result) {
  unsigned char *r = static_cast<unsigned char *>(result);
  store_be32(r, ctx->A);
  store_be32(r + 4, ctx->B);
  store_be32(r + 8, ctx->C);
  store_be32(r + 12, ctx->D);
  store_be32(r + 16, ctx->E);
  return result;
}

void *sha1_finish_ctx(sha1_ctx *ctx, void *result) {
  // Padding compresses the last block or blocks, so the chaining words are final only after this
  // call.
  digest_detail::pad_and_finish<sha1_ctx, sha1_process_block>(ctx, put_length_be);
  return sha1_read_ctx(ctx, result);
}

void *sha1_buffer(const char *data, size_t length, void *result) {
  sha1_ctx ctx;
  sha1_init_ctx(&ctx);
  sha1_process_bytes(data, length, &ctx);
  return sha1_finish_ctx(&ctx, result);
}

// The stream loop gets the SHA-1 functions as template arguments, so it needs no function pointers
// at run time.
int sha1_stream(FILE *stream, void *result) {
  return digest_detail::stream<sha1_ctx, sha1_init_ctx, sha1_process_block, sha1_process_bytes, sha1_finish_ctx>(
      stream, result);
}
