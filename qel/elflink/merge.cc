// Merging of mergeable sections. Sections of like kind that go to the same
// output section form a group with one hash table of their strings or
// constants; each distinct entry is kept in the first section where it
// occurs, strings that end another string of the group share its bytes,
// and sections left with nothing are excluded from the output.
#include "qel/elflink/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qel/elflink/elflink-ahead.h"
#include "qel/elflink/elflink-scan.h"
#include "qel/elflink/elflink.h"
#include "support/workers.h"

namespace {

const char module[] = "qel/merge";

qel_hash_entry *sec_merge_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(sec_merge_hash_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = qel_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *ret = reinterpret_cast<sec_merge_hash_entry *>(entry);
    ret->len = 0;
    ret->alignment = 0;
    ret->u.merged_offset = 0;
    ret->secinfo = nullptr;
    ret->next = nullptr;
  }
  return entry;
}

bool unit_is_zero(const unsigned char *p, unsigned int entsize) {
  for (unsigned int i = 0; i < entsize; i++)
    if (p[i] != 0)
      return false;
  return true;
}

// A hash of `len` bytes, eight at a time. The hash only picks the bucket
// and screens candidates before the bytes are compared, so any function
// gives the same entries.
uint32_t hash_bytes(const unsigned char *p, size_t len) {
  constexpr uint64_t k = 0x9e3779b97f4a7c15ull;
  uint64_t h = len * k;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  if (i < len) {
    uint64_t w = 0;
    memcpy(&w, p + i, len - i);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  h *= k;
  return (uint32_t)(h >> 32);
}

// The hash and the length of the entry at `string`. Strings are read up to
// their terminating unit, which every contents copy guarantees.
uint32_t entry_hash(const sec_merge_hash *table, const unsigned char *string, uint32_t *plen) {
  uint32_t entsize = table->entsize;
  if (!table->strings) {
    *plen = entsize;
    return hash_bytes(string, entsize);
  }
  if (entsize == 1) {
    size_t n = strlen(reinterpret_cast<const char *>(string));
    *plen = (uint32_t)(n + 1);
    return hash_bytes(string, n);
  }
  uint32_t n = 0;
  const unsigned char *s = string;
  for (; !unit_is_zero(s, entsize); s += entsize)
    n++;
  *plen = (n + 1) * entsize;
  return hash_bytes(string, (size_t)n * entsize);
}

// Finds the entry of the bytes at `string` (of length `len`, whose hash is
// `hash`), or makes one when `create` is set. A match that is less aligned
// than asked for is not used: when creating, it is marked replaced and a
// new entry takes its place.
sec_merge_hash_entry *sec_merge_hash_lookup_hashed(sec_merge_hash *table, const unsigned char *string, uint32_t hash,
                                                   uint32_t len, uint32_t alignment, bool create) {
  uint32_t index = hash % table->table.size;
  sec_merge_hash_entry *replaced = nullptr;
  for (qel_hash_entry *he = table->table.buckets[index]; he != nullptr; he = he->next) {
    auto *e = reinterpret_cast<sec_merge_hash_entry *>(he);
    if (he->hash == hash && e->len == len && memcmp(he->string, string, len) == 0) {
      if (e->alignment >= alignment)
        return e;
      if (!create)
        return nullptr;
      e->len = 0;
      e->alignment = 0;
      replaced = e;
      break;
    }
  }
  if (!create)
    return nullptr;
  auto *e = reinterpret_cast<sec_merge_hash_entry *>(
      qel_hash_insert(&table->table, reinterpret_cast<const char *>(string), hash));
  if (e == nullptr)
    return nullptr;
  e->len = len;
  e->alignment = alignment;
  if (replaced != nullptr)
    replaced->u.replaced_by = e;
  return e;
}

sec_merge_hash_entry *sec_merge_hash_lookup(sec_merge_hash *table, const unsigned char *string, uint32_t alignment,
                                            bool create) {
  uint32_t len;
  uint32_t hash = entry_hash(table, string, &len);
  return sec_merge_hash_lookup_hashed(table, string, hash, len, alignment, create);
}

sec_merge_hash *sec_merge_init(uint32_t entsize, bool strings) {
  auto *table = static_cast<sec_merge_hash *>(qel_zmalloc(sizeof(sec_merge_hash)));
  if (table == nullptr)
    return nullptr;
  if (!qel_hash_table_init_n(&table->table, sec_merge_hash_newfunc, sizeof(sec_merge_hash_entry),
                             sec_merge_hash_buckets)) {
    free(table);
    return nullptr;
  }
  table->entsize = entsize;
  table->strings = strings;
  return table;
}

// The bytes of the string at `p` before its terminating unit, when it ends
// within `size` bytes; else all of them (the contents copy ends with a zero
// unit, which terminates it).
qel_size string_bytes(const qel_byte *p, qel_size size, uint32_t entsize) {
  if (entsize == 1) {
    const void *nul = memchr(p, 0, size);
    return nul != nullptr ? (qel_size)(static_cast<const qel_byte *>(nul) - p) : size;
  }
  qel_size n = 0;
  while (n + entsize <= size && !unit_is_zero(p + n, entsize))
    n += entsize;
  return n;
}

// The entries record_section adds for the `size` bytes of a section at
// `bytes`, in the order it adds them, with their hashes and lengths.
void split_entries(const qel_byte *bytes, qel_size size, uint32_t entsize, bool strings, uint64_t align,
                   std::vector<sec_merge_piece> *out) {
  if (!strings) {
    for (qel_size o = 0; o + entsize <= size; o += entsize)
      out->push_back(sec_merge_piece{o, entsize, hash_bytes(bytes + o, entsize), 1});
    return;
  }
  bool nul = false;
  qel_size o = 0;
  while (o < size) {
    uint64_t alignment = o == 0 ? align : (o & -o);
    if (alignment > align)
      alignment = align;
    qel_size n = string_bytes(bytes + o, size - o, entsize);
    auto len = (uint32_t)(n + entsize);
    out->push_back(sec_merge_piece{o, len, hash_bytes(bytes + o, n), (uint32_t)alignment});
    o += len != 0 ? len : entsize;
    while (o < size && unit_is_zero(bytes + o, entsize)) {
      if (!nul && (o & (align - 1)) == 0) {
        nul = true;
        out->push_back(sec_merge_piece{o, entsize, hash_bytes(bytes + o, 0), (uint32_t)align});
      }
      o += entsize;
    }
  }
}

sec_merge_hash_entry *sec_merge_add(sec_merge_hash *table, const unsigned char *contents, const sec_merge_piece &piece,
                                    sec_merge_sec_info *secinfo) {
  sec_merge_hash_entry *e =
      sec_merge_hash_lookup_hashed(table, contents + piece.offset, piece.hash, piece.len, piece.alignment, true);
  if (e == nullptr)
    return nullptr;
  if (e->secinfo == nullptr) {
    table->entry_count++;
    e->secinfo = secinfo;
    if (table->first == nullptr)
      table->first = e;
    else
      table->last->next = e;
    table->last = e;
  }
  return e;
}

// Adds one entry of a section to its group's table and notes where it
// starts.
sec_merge_hash_entry *record_entry(sec_merge_sec_info *secinfo, const sec_merge_piece &piece,
                                   std::vector<sec_merge_start> *starts) {
  sec_merge_hash_entry *e = sec_merge_add(secinfo->htab, secinfo->contents, piece, secinfo);
  if (e != nullptr)
    starts->push_back(sec_merge_start{piece.offset, e});
  return e;
}

// Keeps the starts noted for a section with it. Without them (no memory)
// offsets are translated through the table alone, to the same entries.
void keep_starts(sec_merge_sec_info *secinfo, const std::vector<sec_merge_start> &starts) {
  secinfo->starts = nullptr;
  secinfo->start_count = 0;
  if (starts.empty())
    return;
  auto *kept = static_cast<sec_merge_start *>(qel_alloc(secinfo->section->owner, starts.size() * sizeof(starts[0])));
  if (kept == nullptr)
    return;
  memcpy(kept, starts.data(), starts.size() * sizeof(starts[0]));
  secinfo->starts = kept;
  secinfo->start_count = starts.size();
}

// Adds every entry of one section to its group's table, as a scan ahead of
// the pass split them or, without one, as they are split here; `starts` is
// scratch space for the offsets where they begin.
bool record_section(sec_merge_sec_info *secinfo, std::vector<sec_merge_start> *starts) {
  sec_merge_hash *htab = secinfo->htab;
  qel_section *sec = secinfo->section;
  const sec_merge_piece *p = secinfo->scanned, *end = secinfo->scanned_end;
  std::vector<sec_merge_piece> pieces;
  if (p == end) {
    split_entries(secinfo->contents, sec->rawsize, htab->entsize, htab->strings, (uint64_t)1 << sec->alignment_power,
                  &pieces);
    p = pieces.data();
    end = p + pieces.size();
  }
  starts->clear();
  for (; p != end; ++p)
    if (record_entry(secinfo, *p, starts) == nullptr)
      return false;
  keep_starts(secinfo, *starts);
  return true;
}

// The entry that the bytes at `start` of a section stand for now, when an
// entry was recorded there; null otherwise. It is the one live entry of
// those bytes, which a lookup in the group's table finds as well.
sec_merge_hash_entry *recorded_entry(const sec_merge_sec_info *secinfo, qel_vma start) {
  const sec_merge_start *begin = secinfo->starts;
  const sec_merge_start *end = begin + secinfo->start_count;
  const sec_merge_start *p =
      std::lower_bound(begin, end, start, [](const sec_merge_start &a, qel_vma o) { return a.offset < o; });
  if (p == end || p->offset != start)
    return nullptr;
  sec_merge_hash_entry *e = p->entry;
  while (e->len == 0)
    e = e->u.replaced_by;
  return e;
}

// Orders strings by their last characters backwards; a tail of another
// string sorts before it. Lengths exclude the terminator here.
int strrevcmp(const sec_merge_hash_entry *a, const sec_merge_hash_entry *b) {
  uint32_t lena = a->len, lenb = b->len;
  const auto *s = reinterpret_cast<const unsigned char *>(a->root.string) + lena;
  const auto *t = reinterpret_cast<const unsigned char *>(b->root.string) + lenb;
  for (uint32_t l = std::min(lena, lenb); l > 0; l--) {
    --s;
    --t;
    if (*s != *t)
      return (int)*s - (int)*t;
  }
  return lena < lenb ? -1 : lena > lenb ? 1 : 0;
}

bool is_suffix(const sec_merge_hash_entry *whole, const sec_merge_hash_entry *tail) {
  if (whole->len <= tail->len)
    return false;
  return memcmp(whole->root.string + whole->len - tail->len, tail->root.string, tail->len) == 0;
}

qel_size align_up(qel_size v, uint64_t a) {
  return a <= 1 ? v : (v + a - 1) & ~(qel_size)(a - 1);
}

// An entry to sort with the last (up to) eight bytes of its string read
// backwards, the last byte highest. Keys that differ order their entries
// as strrevcmp does (a string that ends before the eighth byte reads as
// zeros there, and sorts first as a tail does); equal keys leave the
// order to strrevcmp. So sorting by key and then strrevcmp gives the order
// of strrevcmp alone, with the bytes of most comparisons in the array.
struct keyed_entry {
  uint64_t key;
  sec_merge_hash_entry *entry;
};

uint64_t tail_key(const sec_merge_hash_entry *e) {
  const auto *end = reinterpret_cast<const unsigned char *>(e->root.string) + e->len;
  uint32_t n = std::min<uint32_t>(e->len, 8);
  uint64_t key = 0;
  for (uint32_t i = 0; i < n; i++)
    key |= (uint64_t)end[-1 - (int64_t)i] << (56 - 8 * i);
  return key;
}

bool rev_less(const keyed_entry &a, const keyed_entry &b) {
  if (a.key != b.key)
    return a.key < b.key;
  return strrevcmp(a.entry, b.entry) < 0;
}

// Strings whose ends are equally far past their alignment, each in the
// order of rev_less.
bool rev_less_align(const keyed_entry &a, const keyed_entry &b) {
  uint32_t ta = a.entry->len & (a.entry->alignment - 1), tb = b.entry->len & (b.entry->alignment - 1);
  if (ta != tb)
    return ta < tb;
  return rev_less(a, b);
}

// Arrays shorter than this are sorted by the calling thread alone.
constexpr size_t parallel_sort_least = 16384;

// Sorts the entries of one group. Their contents are distinct, so no two
// are equal under the orders used and the sorted array is the same however
// it was sorted: a large one is sorted in runs on the workers, which are
// then merged in pairs.
template <class T, class Less> void sort_entries(T *array, size_t n, Less less) {
  size_t runs = workers_available();
  if (runs < 2 || n < parallel_sort_least) {
    std::sort(array, array + n, less);
    return;
  }
  size_t width = (n + runs - 1) / runs;
  workers_for_each(runs, [&](size_t r) {
    size_t begin = std::min(n, r * width), end = std::min(n, begin + width);
    std::sort(array + begin, array + end, less);
  });
  for (; width < n; width *= 2) {
    workers_for_each((n + 2 * width - 1) / (2 * width), [&](size_t p) {
      size_t begin = p * 2 * width, middle = std::min(n, begin + width), end = std::min(n, begin + 2 * width);
      std::inplace_merge(array + begin, array + middle, array + end, less);
    });
  }
}

// Lets strings that end a longer string share its bytes.
void merge_string_tails(sec_merge_hash *htab) {
  uint32_t entsize = htab->entsize;
  size_t count = 0;
  for (sec_merge_hash_entry *e = htab->first; e != nullptr; e = e->next)
    if (e->alignment != 0)
      count++;
  auto *array = static_cast<keyed_entry *>(qel_malloc((count + 1) * sizeof(keyed_entry)));
  if (array == nullptr)
    return;
  size_t n = 0;
  bool one_alignment = true;
  for (sec_merge_hash_entry *e = htab->first; e != nullptr; e = e->next) {
    if (e->alignment == 0)
      continue;
    e->len -= entsize;
    if (n != 0 && e->alignment != array[0].entry->alignment)
      one_alignment = false;
    array[n++] = keyed_entry{tail_key(e), e};
  }
  htab->entry_count = n;
  if (n > 1) {
    if (one_alignment && array[0].entry->alignment > entsize)
      sort_entries(array, n, rev_less_align);
    else
      sort_entries(array, n, rev_less);
  }
  for (size_t i = 0; i < n; i++)
    array[i].entry->len += entsize;
  if (n > 1) {
    sec_merge_hash_entry *cand = array[n - 1].entry;
    for (size_t i = n - 1; i-- > 0;) {
      sec_merge_hash_entry *e = array[i].entry;
      if (cand->alignment >= e->alignment && (cand->len - e->len) % e->alignment == 0 && is_suffix(cand, e)) {
        e->u.suffix_of = cand;
        e->alignment = 0;
      } else {
        cand = e;
      }
    }
  }
  free(array);
}

void merge_strings(sec_merge_hash *htab) {
  merge_string_tails(htab);

  // Positions, in order of first occurrence.
  qel_size size = 0;
  sec_merge_sec_info *cur = nullptr;
  for (sec_merge_hash_entry *e = htab->first; e != nullptr; e = e->next) {
    if (e->secinfo != cur) {
      if (cur != nullptr)
        cur->section->size = size;
      cur = e->secinfo;
    }
    if (e->alignment == 0)
      continue;
    if (cur->first_str == nullptr) {
      cur->first_str = e;
      size = 0;
    }
    size = align_up(size, e->alignment);
    e->u.merged_offset = size;
    size += e->len;
  }
  if (cur != nullptr)
    cur->section->size = align_up(size, (uint64_t)1 << cur->section->alignment_power);

  // Tails and replaced entries leave the list of stored entries.
  sec_merge_hash_entry **pp = &htab->first;
  htab->last = nullptr;
  for (sec_merge_hash_entry *e = htab->first, *next; e != nullptr; e = next) {
    next = e->next;
    if (e->alignment != 0) {
      *pp = e;
      pp = &e->next;
      htab->last = e;
      continue;
    }
    if (e->len != 0) {
      sec_merge_hash_entry *cand = e->u.suffix_of;
      e->secinfo = cand->secinfo;
      e->alignment = cand->alignment;
      e->u.merged_offset = cand->u.merged_offset + cand->len - e->len;
    }
  }
  *pp = nullptr;
}

void merge_constants(sec_merge_hash *htab) {
  qel_size size = 0;
  sec_merge_sec_info *cur = nullptr;
  for (sec_merge_hash_entry *e = htab->first; e != nullptr; e = e->next) {
    if (e->secinfo->first_str == nullptr) {
      if (cur != nullptr)
        cur->section->size = size;
      cur = e->secinfo;
      cur->first_str = e;
      size = 0;
    }
    size = align_up(size, e->alignment);
    e->u.merged_offset = size;
    size += e->len;
  }
  if (cur != nullptr)
    cur->section->size = size;
}

}  // namespace

namespace {

// Whether a mergeable section takes part in merging; one that does not is
// linked as it is.
bool takes_part(const qel_section *sec) {
  if (sec->size == 0 || (sec->flags & sec_exclude) != 0 || sec->entsize == 0 || (sec->flags & sec_reloc) != 0)
    return false;
  // Never read past the contents: a size that is not a whole number of
  // entries cannot be merged.
  if (sec->size % sec->entsize != 0)
    return false;
  if (sec->alignment_power >= 32)
    return false;
  uint64_t align = (uint64_t)1 << sec->alignment_power;
  uint64_t entsize = sec->entsize;
  return !((entsize < align && ((entsize & (entsize - 1)) != 0 || (sec->flags & sec_strings) == 0)) ||
           (entsize > align && entsize % align != 0));
}

}  // namespace

bool _qel_add_merge_section(qel_file *file, void **psinfo, qel_section *sec, void **psecinfo) {
  if ((file->flags & dynamic) != 0 || (sec->flags & sec_merge) == 0)
    _qel_abort(module, __LINE__, "_qel_add_merge_section");

  if (!takes_part(sec))
    return true;

  sec_merge_info *sinfo;
  for (sinfo = static_cast<sec_merge_info *>(*psinfo); sinfo != nullptr; sinfo = sinfo->next) {
    sec_merge_sec_info *last = sinfo->chain;
    if (last != nullptr && ((last->section->flags ^ sec->flags) & (sec_merge | sec_strings)) == 0 &&
        last->section->entsize == sec->entsize && last->section->alignment_power == sec->alignment_power &&
        last->section->output_section == sec->output_section)
      break;
  }
  if (sinfo == nullptr) {
    sinfo = static_cast<sec_merge_info *>(qel_alloc(file, sizeof(sec_merge_info)));
    if (sinfo == nullptr)
      goto error_return;
    sinfo->next = static_cast<sec_merge_info *>(*psinfo);
    sinfo->chain = nullptr;
    sinfo->htab = sec_merge_init(sec->entsize, (sec->flags & sec_strings) != 0);
    if (sinfo->htab == nullptr)
      goto error_return;
    *psinfo = sinfo;
  }

  {
    qel_size extra = (sec->flags & sec_strings) != 0 ? sec->entsize : 0;
    auto *secinfo = static_cast<sec_merge_sec_info *>(qel_alloc(file, sizeof(sec_merge_sec_info)));
    // Bytes all in the input's map are used where they are, when nothing
    // is read past them: strings must end within the section, or only the
    // zero entry after a copy would end the last one.
    const qel_byte *mapped = elf_mapped_section_contents(file, sec);
    if (mapped != nullptr && extra != 0 && !unit_is_zero(mapped + sec->size - extra, (unsigned int)extra))
      mapped = nullptr;
    qel_byte *contents =
        secinfo == nullptr || mapped != nullptr ? nullptr : static_cast<qel_byte *>(qel_alloc(file, sec->size + extra));
    if (secinfo == nullptr || (mapped == nullptr && contents == nullptr))
      goto error_return;
    *psecinfo = secinfo;
    if (sinfo->chain != nullptr) {
      secinfo->next = sinfo->chain->next;
      sinfo->chain->next = secinfo;
    } else {
      secinfo->next = secinfo;
    }
    sinfo->chain = secinfo;
    secinfo->section = sec;
    secinfo->psecinfo = psecinfo;
    secinfo->htab = sinfo->htab;
    secinfo->first_str = nullptr;
    secinfo->contents = mapped != nullptr ? mapped : contents;
    secinfo->starts = nullptr;
    secinfo->start_count = 0;
    secinfo->scanned = secinfo->scanned_end = nullptr;
    sec->rawsize = sec->size;
    if (mapped != nullptr)
      return true;
    memset(contents + sec->size, 0, extra);
    if (!qel_get_full_section_contents(sec->owner, sec, &contents)) {
      // Take the section back out of the ring.
      sec_merge_sec_info *p = secinfo;
      while (p->next != secinfo)
        p = p->next;
      p->next = secinfo->next;
      sinfo->chain = p == secinfo ? nullptr : p;
      goto error_return;
    }
    return true;
  }

error_return:
  *psecinfo = nullptr;
  return false;
}

bool _qel_merge_sections(qel_file *file, qel_link_info *, void *xsinfo,
                         void (*remove_hook)(qel_file *, qel_section *)) {
  for (auto *sinfo = static_cast<sec_merge_info *>(xsinfo); sinfo != nullptr; sinfo = sinfo->next) {
    if (sinfo->chain == nullptr)
      continue;
    // Open the ring into a list from the first section added.
    sec_merge_sec_info *head = sinfo->chain->next;
    sinfo->chain->next = nullptr;
    sinfo->chain = head;

    bool failed = false;
    std::vector<sec_merge_start> starts;
    for (sec_merge_sec_info **pp = &sinfo->chain; *pp != nullptr;) {
      sec_merge_sec_info *secinfo = *pp;
      if (secinfo->section->flags & sec_exclude) {
        *secinfo->psecinfo = nullptr;
        if (remove_hook != nullptr)
          remove_hook(file, secinfo->section);
        *pp = secinfo->next;
        continue;
      }
      if (!record_section(secinfo, &starts)) {
        failed = true;
        break;
      }
      pp = &secinfo->next;
    }
    if (failed) {
      // None of the group's sections is merged.
      for (sec_merge_sec_info *s = sinfo->chain; s != nullptr; s = s->next) {
        *s->psecinfo = nullptr;
        s->section->size = s->section->rawsize;
        if (remove_hook != nullptr)
          remove_hook(file, s->section);
      }
      sinfo->chain = nullptr;
      continue;
    }
    if (sinfo->htab->first == nullptr)
      continue;
    if (sinfo->htab->strings)
      merge_strings(sinfo->htab);
    else
      merge_constants(sinfo->htab);
    // Sections whose entries all occurred earlier keep nothing.
    for (sec_merge_sec_info *s = sinfo->chain; s != nullptr; s = s->next)
      if (s->first_str == nullptr)
        s->section->flags |= sec_exclude | sec_keep;
  }
  return true;
}

qel_vma _qel_merged_section_offset(qel_file *, qel_section **psec, void *psecinfo, qel_vma offset) {
  auto *secinfo = static_cast<sec_merge_sec_info *>(psecinfo);
  if (secinfo == nullptr)
    return offset;
  qel_section *sec = *psec;
  if (offset >= sec->rawsize) {
    if (offset > sec->rawsize)
      _qel_error_handler("%s: access beyond end of merged section (%ld)", sec->owner->filename, (long)offset);
    return secinfo->first_str != nullptr ? sec->size : 0;
  }
  sec_merge_hash *htab = secinfo->htab;
  uint32_t entsize = htab->entsize;
  const unsigned char *contents = secinfo->contents;
  qel_vma start;
  if (htab->strings) {
    if (entsize == 1) {
      start = offset;
      while (start > 0 && contents[start - 1] != 0)
        start--;
    } else {
      start = offset - offset % entsize;
      while (start > 0 && !unit_is_zero(contents + start - entsize, entsize))
        start -= entsize;
    }
  } else {
    start = offset - offset % entsize;
  }
  sec_merge_hash_entry *entry = recorded_entry(secinfo, start);
  if (entry == nullptr)
    entry = sec_merge_hash_lookup(htab, contents + start, 0, false);
  if (entry == nullptr) {
    // Only a place in the zero fill after a terminator has no string of
    // its own; it is taken as the last unit of the group's first string.
    if (!htab->strings || contents[start] != 0 || htab->first == nullptr)
      _qel_abort(module, __LINE__, "_qel_merged_section_offset");
    entry = htab->first;
    qel_vma end = (offset / entsize + 1) * entsize;
    *psec = entry->secinfo->section;
    return entry->u.merged_offset + entry->len - (end - offset);
  }
  *psec = entry->secinfo->section;
  return entry->u.merged_offset + (offset - start);
}

bool _qel_merged_section_contents(qel_section *sec, void *psecinfo, std::vector<qel_byte> *out) {
  auto *secinfo = static_cast<sec_merge_sec_info *>(psecinfo);
  if (secinfo == nullptr)
    return false;
  out->assign(secinfo->first_str != nullptr ? sec->size : 0, 0);
  for (sec_merge_hash_entry *e = secinfo->first_str; e != nullptr && e->secinfo == secinfo; e = e->next) {
    if (e->u.merged_offset > out->size() || e->len > out->size() - e->u.merged_offset) {
      QEL_ASSERT(module, false);
      return false;
    }
    memcpy(out->data() + e->u.merged_offset, e->root.string, e->len);
  }
  return true;
}

bool _qel_write_merged_section(qel_file *output, qel_section *sec, void *psecinfo) {
  auto *secinfo = static_cast<sec_merge_sec_info *>(psecinfo);
  if (secinfo == nullptr)
    return false;
  if (secinfo->first_str == nullptr)
    return true;
  std::vector<qel_byte> contents;
  if (!_qel_merged_section_contents(sec, psecinfo, &contents))
    return false;
  return qel_set_section_contents(output, sec->output_section, contents.data(), (file_ptr)sec->output_offset,
                                  contents.size());
}

bool _qel_elf_link_sec_merge_syms(link_hash_entry *h, void *output) {
  if ((h->type == link_hash_defined || h->type == link_hash_defweak) && h->u.def.section != nullptr &&
      (h->u.def.section->flags & sec_merge) != 0 && h->u.def.section->sec_info_kind == sec_info_merge) {
    qel_section *sec = h->u.def.section;
    h->u.def.value = _qel_merged_section_offset(static_cast<qel_file *>(output), &sec,
                                                elf_section_data_of(sec)->sec_info, h->u.def.value);
    h->u.def.section = sec;
  }
  return true;
}

void merge_sections_remove_hook(qel_file *, qel_section *sec) {
  QEL_ASSERT(module, sec->sec_info_kind == sec_info_merge);
  sec->sec_info_kind = sec_info_none;
}

namespace {

// Whether the merging pass offers a section of an input to a group.
bool offered(const qel_section *sec) {
  if ((sec->flags & sec_merge) == 0 || elf_section_data_of(sec) == nullptr)
    return false;
  // A section another editor owns (a frame section or stabs marked
  // SHF_MERGE by a corrupt header) keeps that editor's information.
  if (sec->sec_info_kind != sec_info_none)
    return false;
  return sec->output_section == nullptr || !qel_is_abs_section(sec->output_section);
}

// What a scan found in one mergeable section of an input.
struct merge_section_scan {
  qel_section *section;
  const qel_byte *bytes;  // in the map
  qel_size size;
  sec_merge_sec_info *secinfo;  // the section's once the pass added it
  std::vector<sec_merge_piece> pieces;
};

// What a scan found in one input: the sections the pass offers to groups,
// in section order, and the entries of those whose bytes are in the map.
struct merge_input_scan {
  std::vector<qel_section *> offered;
  std::vector<merge_section_scan> sections;
};

// Splits the mergeable sections of one input and hashes their entries.
// Reads the records and the map only.
void scan_merge_input(qel_file *file, merge_input_scan *out) {
  for (qel_section *sec = file->sections; sec != nullptr; sec = sec->next) {
    if (!offered(sec))
      continue;
    out->offered.push_back(sec);
    const qel_byte *bytes = takes_part(sec) ? elf_mapped_section_contents(file, sec) : nullptr;
    if (bytes == nullptr)
      continue;
    merge_section_scan scan{sec, bytes, sec->size, nullptr, {}};
    split_entries(bytes, sec->size, (uint32_t)sec->entsize, (sec->flags & sec_strings) != 0,
                  (uint64_t)1 << sec->alignment_power, &scan.pieces);
    out->sections.push_back(std::move(scan));
  }
}

// Gives a section just added to a group what its input's scan found for it
// (the scans are in section order).
void attach_scan(merge_input_scan *input, size_t *next, qel_section *sec) {
  std::vector<merge_section_scan> &scans = input->sections;
  while (*next < scans.size() && scans[*next].section != sec)
    ++*next;
  if (*next == scans.size())
    return;
  merge_section_scan &scan = scans[*next];
  auto *secinfo = static_cast<sec_merge_sec_info *>(elf_section_data_of(sec)->sec_info);
  // The entries were split from the bytes in the map, which the contents
  // copy must hold.
  if (sec->rawsize != scan.size || scan.pieces.empty() ||
      (secinfo->contents != scan.bytes && memcmp(secinfo->contents, scan.bytes, scan.size) != 0))
    return;
  scan.secinfo = secinfo;
  secinfo->scanned = scan.pieces.data();
  secinfo->scanned_end = scan.pieces.data() + scan.pieces.size();
}

// The scans go with the pass: no section keeps pointers into them.
void detach_scans(std::vector<merge_input_scan> *scans) {
  for (merge_input_scan &input : *scans)
    for (merge_section_scan &scan : input.sections)
      if (scan.secinfo != nullptr)
        scan.secinfo->scanned = scan.secinfo->scanned_end = nullptr;
}

// Offers one section of an input to a group; false when it fails.
bool offer(qel_file *ibfd, elf_link_hash_table *htab, qel_section *sec, merge_input_scan *scan, size_t *next) {
  void **psecinfo = &elf_section_data_of(sec)->sec_info;
  if (!_qel_add_merge_section(ibfd, &htab->merge_info, sec, psecinfo))
    return false;
  if (*psecinfo != nullptr) {
    sec->sec_info_kind = sec_info_merge;
    if (scan != nullptr)
      attach_scan(scan, next, sec);
  }
  return true;
}

// Offers the sections of one input, those its scan listed or, without a
// scan, those the walk finds.
bool offer_input(qel_file *ibfd, elf_link_hash_table *htab, merge_input_scan *scan) {
  size_t next = 0;
  if (scan != nullptr) {
    for (qel_section *sec : scan->offered)
      if (!offer(ibfd, htab, sec, scan, &next))
        return false;
    return true;
  }
  for (qel_section *sec = ibfd->sections; sec != nullptr; sec = sec->next)
    if (offered(sec) && !offer(ibfd, htab, sec, nullptr, &next))
      return false;
  return true;
}

}  // namespace

bool _qel_elf_merge_sections(qel_file *output, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  std::vector<qel_file *> inputs;
  for (qel_file *ibfd = info->input_files; ibfd != nullptr; ibfd = ibfd->link_next)
    if ((ibfd->flags & dynamic) == 0 && is_elf_file(ibfd))
      inputs.push_back(ibfd);
  // Workers list, split and hash the sections of the inputs ahead of the
  // pass, which adds them to their groups in input order as before.
  std::vector<merge_input_scan> scans(inputs.size());
  input_scans ahead(inputs, [&inputs, &scans](size_t i) { scan_merge_input(inputs[i], &scans[i]); });
  bool ok = true;
  for (size_t i = 0; i < inputs.size() && ok; i++) {
    ahead.reach(i);
    ok = offer_input(inputs[i], htab, ahead.active() ? &scans[i] : nullptr);
  }
  ahead.wait_all();
  if (ok && htab->merge_info != nullptr)
    _qel_merge_sections(output, info, htab->merge_info, merge_sections_remove_hook);
  detach_scans(&scans);
  // The merged bytes are read again as the inputs are linked.
  qel_release_archived_pages(info->input_files);
  return ok;
}
