// The dynamic symbol hash tables: built for sets of names and looked up by
// readers written here after the dynamic loader's published algorithms, so
// a table that the loader would misread (wrong bloom bits, bucket starts or
// chain ends) fails a lookup.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"

namespace {

using elflinktest::elf_link_fixture;

// Bytes are combined by hand, so the value is little-endian whatever the host. The cast on p[3]
// comes before its shift because a byte of 0x80 or more, promoted to int, would be shifted into
// the sign bit.
uint32_t le32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t le64(const unsigned char *p) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return le32(p) | (uint64_t)le32(p + 4) << 32;
}

// Folds the top four bits back in and clears them after each character, so the result fits in 28
// bits. For "exit": 0x65, 0x6c8, 0x6ce9, 0x6cf04. Reading through unsigned char keeps bytes above
// 0x7f from being added as negative numbers.
uint32_t sysv_hash(const std::string &s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    uint32_t g = h & 0xf0000000u;
    if (g)
      h ^= g >> 24;
    h &= ~g;
  }
  return h;
}
// Overflow past 32 bits wraps and is part of the hash. An empty name gives the starting value,
// 5381 or 0x1505.
uint32_t djb_hash(const std::string &s) {
  uint32_t h = 5381;
  for (unsigned char c : s)
    h = h * 33 + c;
  return h;
}

// The loader's lookup in a bloom-filtered table: -1 when not found.
long zaq_lookup(const unsigned char *t, size_t size, unsigned word_bits, const std::string &name,
                const std::map<long, std::string> &names) {
  // Four header words come first, then bloom_size words of word_bits each, then nbuckets bucket
  // words, then the chain. nbuckets and bloom_size serve as divisors below, so both must be
  // nonzero.
  uint32_t nbuckets = le32(t), symoffset = le32(t + 4), bloom_size = le32(t + 8), shift = le32(t + 12);
  size_t word_bytes = word_bits / 8;
  const unsigned char *bloom = t + 16;
  const unsigned char *buckets = bloom + bloom_size * word_bytes;
  const unsigned char *chain = buckets + 4 * nbuckets;
  uint32_t h = djb_hash(name);
  uint64_t word = word_bytes == 8 ? le64(bloom + word_bytes * ((h / word_bits) % bloom_size))
                                  : le32(bloom + word_bytes * ((h / word_bits) % bloom_size));
  // Two bits of one bloom word must both be set. With 64-bit words and a shift of 6, "printf"
  // (0x156b2bb8) needs bits 56 and 46. A clear bit proves the name absent; set bits prove nothing,
  // so the chain is still walked.
  uint64_t mask = (uint64_t)1 << (h % word_bits) | (uint64_t)1 << ((h >> shift) % word_bits);
  if ((word & mask) != mask)
    return -1;
  // An empty bucket holds 0, which is below symoffset and so ends the lookup here. Without that
  // check idx - symoffset would wrap around.
  uint32_t idx = le32(buckets + 4 * (h % nbuckets));
  if (idx < symoffset)
    return -1;
  for (;; idx++) {
    // The chain has no words for the symbols below symoffset, so chain word 0 belongs to index
    // symoffset.
    const unsigned char *c = chain + 4 * (idx - symoffset);
    if (c + 4 > t + size)
      return -2;  // ran off the table: a missing end bit
    // The low bit of a chain word is the end mark and not part of the hash, hence the | 1 on both
    // sides. Two names can agree in the other 31 bits, so the name itself is compared as well.
    uint32_t h2 = le32(c);
    auto it = names.find(idx);
    if ((h | 1) == (h2 | 1) && it != names.end() && it->second == name)
      return idx;
    if (h2 & 1)
      return -1;
  }
}

// The loader's lookup in a System V table of 4-byte words.
long sysv_lookup(const unsigned char *t, const std::string &name, const std::map<long, std::string> &names) {
  // After the two counts come nbucket heads and then nchain links. Unlike the bloom-filtered
  // table, the chain is indexed by the dynamic index itself, and index 0 ends it.
  uint32_t nbucket = le32(t), nchain = le32(t + 4);
  const unsigned char *bucket = t + 8, *chain = bucket + 4 * nbucket;
  unsigned steps = 0;
  for (uint32_t idx = le32(bucket + 4 * (sysv_hash(name) % nbucket)); idx != 0; idx = le32(chain + 4 * idx)) {
    // A walk over distinct indices takes at most nchain steps, so a larger count means that the
    // chain loops. Both that and an index outside the chain give -2, to tell a damaged table from
    // a missing name.
    if (idx >= nchain || ++steps > nchain)
      return -2;
    auto it = names.find(idx);
    if (it != names.end() && it->second == name)
      return idx;
  }
  return -1;
}

// Drives a link table by hand: start opens the output, symbol enters names and records them as
// dynamic, and index_names reads back what the numbering made of them. The tests call the
// numbering and table-building functions themselves, between the last symbol and index_names.
struct hash_fixture : elf_link_fixture {
  qel_section *text = nullptr;

  // A failed ASSERT returns from this function only, and the calling test goes on. The section is
  // made directly in the output, so it is its own output section.
  void start(const char *target) {
    open_output(target, "out");
    text = qel_make_section_anyway_with_flags(out, ".text", sec_alloc | sec_load | sec_code | sec_has_contents);
    ASSERT_NE(text, nullptr);
    text->output_section = text;
  }
  // Uses EXPECT because gtest's fatal assertions need a function returning void. The lookup is
  // given the string kept in names, which lasts beyond this call, rather than the parameter.
  elf_link_hash_entry *symbol(const std::string &name, bool defined) {
    names.push_back(name);
    link_hash_entry *h = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
    EXPECT_NE(h, nullptr);
    if (defined) {
      h->type = link_hash_defined;
      h->u.def.section = text;
      h->u.def.value = 0;
    } else {
      h->type = link_hash_undefined;
      h->u.undef.owner_file = nullptr;
    }
    elf_link_hash_entry *eh = elf_entry(h);
    eh->non_elf = 0;
    // As sizing leaves a symbol without a PLT entry (the x86 back ends keep
    // symbols that only a PLT entry stands for out of .zaq.hash).
    eh->plt.offset = elf_no_slot_offset;
    EXPECT_TRUE(qel_elf_link_record_dynamic_symbol(&info, eh));
    return eh;
  }
  // Dynamic index to unversioned name, after numbering.
  std::map<long, std::string> index_names() {
    // Entries with dynindx -1 are not dynamic and are left out. Versions are cut off because the
    // hash tables are searched by bare name: "beta@@V1" becomes "beta", and a name without '@'
    // stays whole. Two symbols with the same index would collapse into one map entry.
    std::map<long, std::string> m;
    qel_link_hash_traverse(
        info.hash,
        [](link_hash_entry *h, void *data) {
          auto *eh = elf_entry(h);
          if (eh->dynindx != -1) {
            std::string n = h->root.string;
            (*static_cast<std::map<long, std::string> *>(data))[eh->dynindx] = n.substr(0, n.find('@'));
          }
          return true;
        },
        &m);
    return m;
  }
};

// Checks the library's hash functions against fixed values, independently of the readers above.
// "printf" is short enough never to reach the top four bits of the System V hash, while the
// seventh character of "libc.so.6" does and makes the fold run.
TEST(ElfDynHash, known_strings_give_the_published_hash_values) {
  struct row {
    const char *s;
    unsigned long sysv, zaq;
  } rows[] = {{"", 0, 0x1505},
              {"printf", 0x077905a6, 0x156b2bb8},
              {"exit", 0x6cf04, 0x7c967e3f},
              {"libc.so.6", 0x0865f4e6, 0x5fd7d493}};
  for (const row &r : rows) {
    EXPECT_EQ(qel_elf_hash(r.s), r.sysv) << r.s;
    EXPECT_EQ(qel_elf_zaq_hash(r.s), r.zaq) << r.s;
  }
}

// Without optimizing, the count depends on n alone, so the codes can all be 7. The size steps up
// only when n reaches the next one: 16 names still get 3 buckets, 17 get 17, and 100 get 97. The
// last flag selects the .zaq.hash variant, which gives 2 where the other gives 1.
TEST(ElfDynHash, bucket_counts_without_optimizing_follow_the_table) {
  std::vector<unsigned long> codes(200, 7);
  struct row {
    size_t n;
    size_t sysv, zaq;
  } rows[] = {{0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {3, 3, 3}, {16, 3, 3}, {17, 17, 17}, {100, 97, 97}};
  for (const row &r : rows) {
    EXPECT_EQ(elf_compute_bucket_count(codes.data(), r.n, r.n + 1, 4, false, false), r.sysv) << r.n;
    EXPECT_EQ(elf_compute_bucket_count(codes.data(), r.n, r.n + 1, 4, false, true), r.zaq) << r.n;
  }
}

TEST(ElfDynHash, optimized_zaq_bucket_count_is_never_a_multiple_of_32) {
  std::vector<unsigned long> codes;
  for (unsigned i = 0; i < 64; i++)
    codes.push_back(qel_elf_zaq_hash(("sym" + std::to_string(i)).c_str()));
  // The accepted range runs from a quarter of the 64 names to twice their number, 16 to 128.
  size_t n = elf_compute_bucket_count(codes.data(), codes.size(), 65, 4, true, true);
  EXPECT_GE(n, 16u);
  EXPECT_LT(n, 129u);
  // With a multiple of 32 buckets, the bucket number would fix h % 32. Names sharing a bucket
  // would then also share that bit position in a 32-bit bloom word, and the filter would tell them
  // apart less well.
  EXPECT_NE(n % 32, 0u);
}

// hashed counts the defined symbols, the ones that enter the table. The last two fields are the
// shift and the number of bloom words expected in the header.
struct zaq_case {
  const char *target;
  unsigned word_bits;
  unsigned hashed;
  unsigned expect_shift2;
  unsigned expect_maskwords;
};

class ZaqHashLayout : public hash_fixture, public ::testing::WithParamInterface<zaq_case> {};

// Every hashed name is found at its own index, undefined names are not in
// the table and sit below symindx, and each bucket's last chain word ends
// it.
TEST_P(ZaqHashLayout, loader_finds_every_hashed_name_and_nothing_else) {
  const zaq_case &c = GetParam();
  start(c.target);
  std::vector<std::string> defined;
  for (unsigned i = 0; i < c.hashed; i++) {
    // The numbers are multiples of 7919 (fn_0, fn_7919, ...), so "fn_1" is never defined and can
    // serve below as a near miss.
    defined.push_back("fn_" + std::to_string(i * 7919));
    symbol(defined.back(), true);
  }
  // Entered after the defined names, so their place below symindx has to come from the numbering
  // and not from the order of these calls.
  symbol("undefined_one", false);
  symbol("undefined_two", false);
  _qel_elf_link_renumber_dynsyms(out, &info, nullptr);
  unsigned char *contents = nullptr;
  qel_size size = 0;
  ASSERT_TRUE(elf_build_zaq_hash(out, &info, &contents, &size));
  ASSERT_NE(contents, nullptr);
  uint32_t nbuckets = le32(contents), symindx = le32(contents + 4), maskwords = le32(contents + 8);
  EXPECT_EQ(le32(contents + 12), c.expect_shift2);
  EXPECT_EQ(maskwords, c.expect_maskwords);
  // Hashed symbols take the top of the index range. With 12 of them, the null symbol and the two
  // undefined ones, dynsymcount is 15 and symindx 3.
  EXPECT_EQ(symindx, htab()->dynsymcount - c.hashed);
  // Header, buckets and one chain word per hashed symbol are 4 bytes each; only the bloom words
  // vary with the target, 8 bytes or 4.
  EXPECT_EQ(size, (4 + nbuckets + c.hashed) * 4 + maskwords * c.word_bits / 8);

  // Read only after elf_build_zaq_hash, so that the map holds the indices as the build leaves
  // them.
  std::map<long, std::string> names = index_names();
  for (const std::string &n : defined) {
    // The reader returns an index only if the name stored for that index matches, so any result
    // from symindx up is the right symbol. Both failure codes are negative and fail the signed
    // comparison.
    long idx = zaq_lookup(contents, size, c.word_bits, n, names);
    EXPECT_GE(idx, (long)symindx) << n;
  }
  for (const char *n : {"undefined_one", "undefined_two", "not_there", "fn_1"})
    EXPECT_EQ(zaq_lookup(contents, size, c.word_bits, n, names), -1) << n;
  for (auto &[idx, name] : names)
    if (name.rfind("undefined", 0) == 0)
      EXPECT_LT(idx, (long)symindx);
  // Indices stay a permutation of 1..count-1.
  std::set<long> seen;
  for (auto &[idx, name] : names)
    seen.insert(idx);
  // Distinct indices, count - 1 of them, with smallest 1 and largest count - 1, leave no room for
  // a gap. With 12 hashed names that is 14 indices running from 1 to 14.
  EXPECT_EQ(seen.size(), htab()->dynsymcount - 1);
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), (long)htab()->dynsymcount - 1);
  // Exactly one end bit per non-empty bucket.
  unsigned ends = 0, nonempty = 0;
  // The buckets start after the 16-byte header and the bloom words, at offset 32 for two 64-bit
  // words. A bucket in use holds a nonzero index, as index 0 is the null symbol.
  const unsigned char *buckets = contents + 16 + maskwords * c.word_bits / 8;
  for (uint32_t b = 0; b < nbuckets; b++)
    nonempty += le32(buckets + 4 * b) != 0;
  for (unsigned i = 0; i < c.hashed; i++)
    ends += le32(buckets + 4 * nbuckets + 4 * i) & 1;
  EXPECT_EQ(ends, nonempty);
}

// In every row the bloom filter's size in bits is 1 << expect_shift2: 2 words of 64 and 4 words of
// 32 are both 128, or 1 << 7, and 32 words of 64 are 2048, or 1 << 11. The 8 and 12 name rows lie
// on either side of the step from 64 to 128 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, ZaqHashLayout,
                         ::testing::Values(zaq_case{"elf64-x86-64", 64, 1, 6, 1}, zaq_case{"elf32-i386", 32, 1, 5, 1},
                                           zaq_case{"elf64-x86-64", 64, 12, 7, 2},
                                           zaq_case{"elf64-x86-64", 64, 8, 6, 1}, zaq_case{"elf32-i386", 32, 12, 7, 4},
                                           zaq_case{"elf64-x86-64", 64, 300, 11, 32}));

TEST_F(hash_fixture, empty_zaq_hash_has_the_fixed_layout) {
  start("elf64-x86-64");
  symbol("only_undefined", false);
  _qel_elf_link_renumber_dynsyms(out, &info, nullptr);
  unsigned char *contents = nullptr;
  qel_size size = 0;
  ASSERT_TRUE(elf_build_zaq_hash(out, &info, &contents, &size));
  // A 16-byte header, one 8-byte bloom word and one empty bucket make 28 bytes, with no chain. The
  // zero bloom word turns every lookup away before the bucket is read.
  ASSERT_EQ(size, 28u);
  EXPECT_EQ(le32(contents), 1u);
  EXPECT_EQ(le32(contents + 4), 1u);
  EXPECT_EQ(le32(contents + 8), 1u);
  EXPECT_EQ(le32(contents + 12), 0u);
  EXPECT_EQ(le64(contents + 16), 0u);
  EXPECT_EQ(le32(contents + 24), 0u);
}

// The .hash chains as the output symbols fill them: every name is found,
// the later-written symbol heads a shared bucket.
TEST_F(hash_fixture, sysv_hash_chains_serve_every_name) {
  start("elf64-x86-64");
  std::vector<std::string> all;
  for (unsigned i = 0; i < 40; i++) {
    all.push_back("data_" + std::to_string(i));
    // Every third name is undefined, because .hash, unlike .zaq.hash, must serve undefined names
    // too.
    symbol(all.back(), i % 3 != 0);
  }
  uint64_t count = _qel_elf_link_renumber_dynsyms(out, &info, nullptr);
  std::map<long, std::string> names = index_names();
  std::vector<unsigned long> codes;
  for (auto &[idx, n] : names)
    codes.push_back(qel_elf_hash(n.c_str()));
  size_t buckets = elf_compute_bucket_count(codes.data(), codes.size(), count, 4, false, false);
  EXPECT_EQ(buckets, 37u);
  // The table must start as zeros: a zero bucket is empty and a zero link ends a chain. The 40
  // names and the null symbol make count 41, so the size is (2 + 37 + 41) * 4 = 320 bytes.
  std::vector<unsigned char> table((2 + buckets + count) * 4, 0);
  out->target->put_32(buckets, table.data());
  out->target->put_32(count, table.data() + 4);
  for (auto &[idx, n] : names)
    elf_hash_section_insert(out, table.data(), 4, buckets, qel_elf_hash(n.c_str()), (uint64_t)idx);
  for (auto &[idx, n] : names)
    EXPECT_EQ(sysv_lookup(table.data(), n, names), idx) << n;
  EXPECT_EQ(sysv_lookup(table.data(), "absent", names), -1);
}

TEST_F(hash_fixture, later_symbol_heads_its_bucket) {
  start("elf64-x86-64");
  // Two header words, one bucket and links for indices 0 to 2. The header can stay zero because
  // the insertion takes the bucket count as an argument. With one bucket, hashes 5 and 9 are bound
  // to collide, and the second insertion must move the old head, 1, into chain[2].
  std::vector<unsigned char> table((2 + 1 + 3) * 4, 0);
  elf_hash_section_insert(out, table.data(), 4, 1, 5, 1);
  elf_hash_section_insert(out, table.data(), 4, 1, 9, 2);
  EXPECT_EQ(le32(table.data() + 8), 2u);       // bucket head
  EXPECT_EQ(le32(table.data() + 12 + 8), 1u);  // chain[2] -> 1
  EXPECT_EQ(le32(table.data() + 12 + 4), 0u);  // chain[1] ends
}

}  // namespace

namespace {

// The whole sizing step on a dynamic object's linker-made sections: sizes
// of .zaq.version, .dynsym, .hash and .zaq.hash from the final count, the
// closing DT_VERSYM and exactly spare + 1 DT_NULL entries, and .dynstr
// offsets that are final (suffix-shared) byte offsets.
struct sizing_fixture : hash_fixture {
  // An ordinary compiled object that stands in as the owner of the linker-made sections.
  qel_file *dynobj = nullptr;
  void dynamic_sections() {
    dynobj = open_input(compile("dyn.c", "int x;\n"), "elf64-x86-64");
    ASSERT_NE(dynobj, nullptr);
    htab()->dynobj = dynobj;
    htab()->dynamic_sections_created = true;
    for (const char *n : {".zaq.version", ".dynsym", ".dynstr", ".dynamic", ".hash", ".zaq.hash"}) {
      qel_section *s = qel_make_section_anyway_with_flags(dynobj, n, sec_alloc | sec_load | sec_linker_created);
      ASSERT_NE(s, nullptr);
      // The width of a .hash word is taken from sh_entsize, so it is set here by hand before
      // sizing.
      if (strcmp(n, ".hash") == 0)
        elf_section_data_of(s)->own_shdr.sh_entsize = 4;
    }
  }
};

TEST_F(sizing_fixture, sizes_and_closing_entries) {
  for (unsigned spare : {0u, 2u}) {
    SetUp();
    start("elf64-x86-64");
    dynamic_sections();
    info.emit_hash = 1;
    info.emit_zaq_hash = 1;
    info.spare_dynamic_tags = spare;
    symbol("alpha", true);
    symbol("beta@@V1", true);
    symbol("ta", false);  // shares the tail of "beta"
    symbol("gamma", true);
    ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(out, &info));
    const elf_size_info *size = elf_size_of(out);
    // Four names and the null symbol; the sizes below all follow from this 5, such as 5 * 2 = 10
    // bytes of version entries.
    EXPECT_EQ(htab()->dynsymcount, 5u);
    EXPECT_EQ(qel_get_linker_section(dynobj, ".zaq.version")->size, 10u);
    EXPECT_EQ(qel_get_linker_section(dynobj, ".dynsym")->size, 5u * size->sym_size);
    qel_section *hash = qel_get_linker_section(dynobj, ".hash");
    ASSERT_EQ(hash->size, (2u + htab()->bucketcount + 5u) * 4u);
    EXPECT_EQ(le32(hash->contents), htab()->bucketcount);
    EXPECT_EQ(le32(hash->contents + 4), 5u);
    qel_section *zaq = qel_get_linker_section(dynobj, ".zaq.hash");
    EXPECT_EQ(le32(zaq->contents + 4), 2u);  // symindx: null and the undefined one
    std::map<long, std::string> names = index_names();
    for (const char *n : {"alpha", "beta", "gamma"})
      EXPECT_GE(zaq_lookup(zaq->contents, zaq->size, 64, n, names), 2);

    qel_section *sdyn = qel_get_linker_section(dynobj, ".dynamic");
    size_t count = sdyn->size / size->dyn_size;
    // One DT_VERSYM and spare + 1 DT_NULL: two entries for spare 0, four for spare 2.
    ASSERT_EQ(count, 2u + spare);
    elf_internal_dyn d;
    size->swap_dyn_in(dynobj, sdyn->contents, &d);
    EXPECT_EQ(d.d_tag, elfdyn::DT_VERSYM);
    for (size_t i = 1; i < count; i++) {
      size->swap_dyn_in(dynobj, sdyn->contents + i * size->dyn_size, &d);
      EXPECT_EQ(d.d_tag, elfdyn::DT_NULL);
    }
    // "\0alpha\0beta\0gamma\0" with "ta" inside "beta".
    EXPECT_EQ(qel_get_linker_section(dynobj, ".dynstr")->size, 1u + 6u + 5u + 6u);
    // After sizing, dynstr_index is a byte offset. Four different offsets, all below 18, show that
    // "ta" points into "beta" instead of having bytes of its own.
    std::set<uint32_t> offsets;
    qel_link_hash_traverse(
        info.hash,
        [](link_hash_entry *h, void *data) {
          if (elf_entry(h)->dynindx != -1)
            static_cast<std::set<uint32_t> *>(data)->insert(elf_entry(h)->dynstr_index);
          return true;
        },
        &offsets);
    EXPECT_EQ(offsets.size(), 4u);
    EXPECT_LT(*offsets.rbegin(), 18u);
    TearDown();
    // The same fixture object serves both rounds, so the members that a fresh object would
    // initialize are reset by hand. input_tail points into info and has to be set back to the
    // emptied list.
    info = qel_link_info{};
    out = nullptr;
    inputs.clear();
    input_tail = &info.input_files;
  }
  // gtest runs TearDown once more after the body, and it needs a fixture that is set up.
  SetUp();
}

}  // namespace

namespace {

// Writing one dynamic symbol: its .zaq.version entry (regular definitions
// number after the base, +1 with default_symver, 0x8000 when hidden;
// imported ones by the need index) and the refusal of a versioned name
// without version information.
TEST_F(hash_fixture, dynamic_symbol_gets_its_version_entry) {
  start("elf64-x86-64");
  const elf_size_info *size = elf_size_of(out);
  // Room for four symbols: a version entry takes 2 bytes, and the hash table has two header words,
  // one bucket and four links. These vectors own the bytes that the section structures below only
  // point to.
  std::vector<unsigned char> dynsym(4 * size->sym_size), versym(8), hash((2 + 1 + 4) * 4);
  qel_section ds{}, vs{}, hs{};
  ds.contents = dynsym.data();
  ds.size = dynsym.size();
  vs.contents = versym.data();
  vs.size = versym.size();
  elf_section_data hdata{};
  hdata.own_shdr.sh_entsize = 4;
  hs.contents = hash.data();
  hs.size = hash.size();
  hs.format_data = &hdata;
  // With a single bucket every hash lands in the same place, so the head can be checked at a fixed
  // offset.
  htab()->bucketcount = 1;

  version_tree node{};
  // The expected numbers are one above these: vernum 3 gives 4, or 0x8004 when hidden, and
  // vd_exp_refno 4 gives 5.
  node.vernum = 3;
  elf_internal_verdef def{};
  def.vd_exp_refno = 4;
  struct row {
    const char *name;
    bool regular, hidden, default_symver, with_node, with_def;
    bool ok;
    unsigned version;
  } rows[] = {
      {"plain", true, false, false, false, false, true, 1},
      {"plain_dsv", true, false, true, false, false, true, 2},
      {"noded", true, true, false, true, false, true, 0x8004},
      {"imported", false, false, false, false, true, true, 5},
      {"unversioned_import", false, false, false, false, false, true, 0},
      {"trailing@", true, false, false, false, false, true, 1},
      {"sym@VER", true, false, false, false, false, false, 0},
  };
  for (const row &r : rows) {
    elf_link_hash_entry *h = symbol(r.name, true);
    // Every row writes at index 1, so its version is always in bytes 2 and 3 of versym.
    h->dynindx = 1;
    h->def_regular = r.regular;
    h->hidden = r.hidden;
    // verinfo is one untyped pointer for two kinds of record: a version_tree node for a regular
    // definition, a elf_internal_verdef for an imported one. def_regular and the pointer must
    // agree in each row.
    h->verinfo = r.with_node ? (void *)&node : r.with_def ? (void *)&def : nullptr;
    h->u.elf_hash_value = 7;
    info.default_symver = r.default_symver;
    elf_internal_sym sym{};
    // Cleared for each row, so that a message from an earlier one cannot satisfy the check.
    elflinktest::messages().clear();
    EXPECT_EQ(elf_link_output_dynsym(out, &info, h, &sym, &ds, &hs, &vs), r.ok) << r.name;
    if (r.ok)
      EXPECT_EQ(versym[2] | versym[3] << 8, (int)r.version) << r.name;
    else
      EXPECT_TRUE(elflinktest::any_message_contains("No symbol version section for versioned symbol")) << r.name;
  }
  EXPECT_EQ(le32(hash.data() + 8), 1u);  // the bucket names index 1
}

}  // namespace
