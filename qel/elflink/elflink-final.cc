// The ELF final link: output relocation sections sized, every input file's
// local symbols written and its sections relocated through the back end and
// copied out, the global symbols written, and the symbol and string tables
// put in place.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qel/elf/elf-write.h"
#include "qel/elflink/elflink-ahead.h"
#include "qel/elflink/elflink-complex.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink.h"
#include "qel/elflink/merge.h"
#include "qel/elflink/stabs.h"
#include "qel/core/reloc.h"
#include "support/workers.h"

namespace {

// Broken internal rules are reported under this name through QEL_ASSERT and _qel_abort; faults in
// the input usually go through _qel_error_handler and qel_set_error, which take no module name.
constexpr const char *module = "qel/elflink-final";

// The indx of a global symbol that output relocations or a group refer to:
// it is written out whatever the strip options say, and gets its index then.
constexpr int32_t indx_wanted = -2;

// The action on references to discarded sections for a section whose
// references are not checked (those of stabs and .eh_frame, and those a
// back end ignores).
constexpr int discarded_unchecked = -1;

// The output's .strtab: each name once, in the order names first come,
// after the empty name at offset 0. The names are copied into one buffer
// (written out in one piece) and found again through an open-addressing
// table of their hashes and offsets.
struct symbol_string_table {
  // No real offset can equal this value: add refuses a name that would take the table past
  // UINT32_MAX bytes, so the offsets it gives out stay below that.
  static constexpr qel_size add_failed = ~qel_size{0};

  // Keeping the hash beside the offset lets add turn down most other names without touching the
  // string buffer, and lets grow_slots place an entry again without hashing its name.
  struct slot {
    uint32_t hash;
    uint32_t offset;  // 0: empty (the empty name is never entered)
  };
  // Owned by the table and moved by realloc as it grows, so a pointer into it is good only until
  // the next add. The slots hold offsets, which stay right when the buffer moves.
  char *bytes = nullptr;
  // Bytes in use, with the NUL of the empty name. It is the offset the next new name gets and,
  // when the link ends, the sh_size of .strtab.
  size_t size = 0;
  size_t capacity = 0;
  slot *slots = nullptr;
  size_t slot_count = 0;  // a power of two
  // Occupied slots. add grows the table once more than three quarters are taken, so a probe meets
  // an empty slot sooner or later and ends.
  size_t used = 0;

  // Eight bytes of the name at a time: the names of a large link are long
  // (C++ ones above all), and a byte at a time cost more than the rest of
  // writing the symbol.
  static uint32_t hash_of(const char *name, size_t len) {
    constexpr uint64_t mul = 0x9e3779b97f4a7c15u;
    // The length seeds the hash, so names that differ only in how much zero padding their last
    // word gets still start from different values.
    uint64_t h = len * mul;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t)) {
      uint64_t word;
      // memcpy, because a name may start at any address and a direct 8-byte load could be
      // misaligned.
      memcpy(&word, name + i, sizeof word);
      h = (h ^ word) * mul;
      h ^= h >> 32;
    }
    // The last 0 to 7 bytes, padded with zeros. A 13-byte name gives one full word and a 5-byte
    // tail; an 8-byte name gives one word and a tail of 0. The loop's bound keeps the reads within
    // the name.
    uint64_t tail = 0;
    memcpy(&tail, name + i, len - i);
    h = (h ^ tail) * mul;
    h ^= h >> 29;
    h *= mul;
    // Multiplication carries the influence of low bits upward, so the upper half is the better
    // mixed one. Its value depends on the host's byte order, but the output doesn't: offsets
    // follow the order in which names are added, not their hashes.
    return static_cast<uint32_t>(h >> 32);
  }

  // When this fails, one of the two blocks may have been allocated already. The caller then has to
  // call release, which copes with either pointer being null.
  bool init() {
    capacity = 4096;
    bytes = static_cast<char *>(malloc(capacity));
    slot_count = 1024;
    // The zeroing matters: offset 0 is what marks a slot as empty.
    slots = static_cast<slot *>(calloc(slot_count, sizeof(slot)));
    if (bytes == nullptr || slots == nullptr)
      return false;
    bytes[0] = '\0';
    // Byte 0 is the empty name, so the first real name gets offset 1 and no slot in use can hold
    // offset 0.
    size = 1;
    return true;
  }

  void release() {
    free(bytes);
    free(slots);
    bytes = nullptr;
    slots = nullptr;
  }

  // Doubles the slot table and moves the entries by their stored hashes. The names and their
  // offsets stay put, so st_name values already given out remain right. On failure the old table
  // is left as it was.
  bool grow_slots() {
    size_t count = slot_count * 2;
    auto *grown = static_cast<slot *>(calloc(count, sizeof(slot)));
    if (grown == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
    for (size_t i = 0; i < slot_count; i++) {
      if (slots[i].offset == 0)
        continue;
      // The entries of the old table are distinct already, so no names are compared and the first
      // free slot will do. The mask works because the count stays a power of two.
      size_t at = slots[i].hash & (count - 1);
      while (grown[at].offset != 0)
        at = (at + 1) & (count - 1);
      grown[at] = slots[i];
    }
    free(slots);
    slots = grown;
    slot_count = count;
    return true;
  }

  // Starts loading the slot where `name` is looked for.
  void prefetch(const char *name) const {
    size_t len = strlen(name);
    // add answers the empty name without a lookup, so there is no slot to load for it.
    if (len != 0)
      __builtin_prefetch(&slots[hash_of(name, len) & (slot_count - 1)]);
  }

  // The offset of `name`, entered when new; add_failed when out of memory
  // or past what a 32-bit string offset reaches.
  qel_size add(const char *name) {
    size_t len = strlen(name);
    if (len == 0)
      return 0;
    uint32_t h = hash_of(name, len);
    size_t mask = slot_count - 1;
    size_t at = h & mask;
    // Linear probing: the loop ends at the entry with this very name or at the first empty slot,
    // and `at` is then where the new entry goes. Comparing len + 1 bytes takes in the NUL, so
    // `foo` doesn't match a stored `foobar`. Whole names are shared, never the tail of a longer
    // one.
    for (; slots[at].offset != 0; at = (at + 1) & mask)
      if (slots[at].hash == h && memcmp(bytes + slots[at].offset, name, len + 1) == 0)
        return slots[at].offset;
    // st_name has 32 bits, so the limit is on the table's total size, the new NUL included. The
    // name isn't entered when it would pass the limit.
    if (size + len + 1 > UINT32_MAX) {
      qel_set_error(error_file_too_big);
      return add_failed;
    }
    if (size + len + 1 > capacity) {
      // Doubles the buffer, or takes just what is needed when doubling is too little. With 4096
      // bytes of capacity and 4000 in use, a 200-byte name needs 4201 and gets 8192, while a
      // 10000-byte name needs 14001 and gets exactly that.
      size_t want = capacity * 2 > size + len + 1 ? capacity * 2 : size + len + 1;
      auto *more = static_cast<char *>(realloc(bytes, want));
      // realloc leaves the old block alone when it fails, so `bytes` is still valid for release to
      // free.
      if (more == nullptr) {
        qel_set_error(error_no_memory);
        return add_failed;
      }
      bytes = more;
      capacity = want;
    }
    uint32_t offset = (uint32_t)size;
    memcpy(bytes + size, name, len + 1);
    size += len + 1;
    slots[at] = slot{h, offset};
    // Grows past three quarters full: with 1024 slots, the 768th name still fits (3072 is not
    // above 3072) and the 769th doubles the table. The name is in the table by then, but a failure
    // to grow is still reported and ends the link.
    if (++used * 4 > slot_count * 3 && !grow_slots())
      return add_failed;
    return offset;
  }
};

// The state of one final link.
struct elf_final_link_info {
  qel_link_info *info;
  qel_file *output_file;
  symbol_string_table symbol_strings;
  // This and the next two are looked up only when the link made dynamic sections and are null
  // otherwise. elf_link_output_extsym tests this one before it writes a dynamic symbol.
  qel_section *dynsym_section;
  qel_section *hash_section;
  qel_section *symver_section;
  // This and the five pointers that follow, like local_indices and local_sections, are buffers
  // allocated once, at the largest size a single input needs, and used again for the next input.
  // What they hold is gone when that input is linked.
  qel_byte *contents;
  qel_byte *external_relocs;
  elf_internal_rela *internal_relocs;
  qel_byte *external_syms;
  Elf_External_Sym_Shndx *local_shndx;
  elf_internal_sym *internal_syms;
  // The local symbols of the input being linked (internal_syms or the
  // file's cached copy).
  elf_internal_sym *isymbuf;
  // For each local symbol of the current input, its index in the output .symtab, or -1 while it
  // hasn't been written. write_local_now fills in an entry when a relocation or a group needs a
  // symbol that was left out at first.
  int32_t *local_indices;
  // The input section of each local symbol, parallel to local_indices. Under bad_symtab a null
  // entry is also the sign that a symbol is global, which the code that reads relocations tests
  // for.
  qel_section **local_sections;
  // Symbols in their external form, waiting for elf_link_flush_output_syms; symbol_buffer_count
  // says how many, and the count drops to 0 at each flush.
  qel_byte *symbol_buffer;
  // Indexed by output symbol number and kept whole until place_tables writes it, unlike
  // symbol_buffer. It is null when the output's sections are few enough for st_shndx to hold their
  // numbers.
  Elf_External_Sym_Shndx *shndx_buffer;
  uint32_t symbol_buffer_count;
  uint32_t symbol_buffer_size;
  uint32_t shndx_buffer_size;
  // STT_FILE symbols written for the inputs so far. Whether there is none, one or more decides how
  // output_global_symbols places the symbols that were made local.
  uint32_t file_symbol_count;
  // Local symbols the per-input buffers hold.
  qel_size max_sym_count;
  // What the workers read ahead of the input being linked (null: nothing).
  elf_input_ahead *ahead;
};

// The entries of the global table, each in the list of the passes that
// have anything to do with it (a forced-local one for the local passes, any
// other for the global pass), in the walk's order, and the shape of the
// table when they were listed. Writing symbols adds no entry and makes none
// local, so while the table keeps that shape a pass visits its list instead
// of walking the whole table.
struct extsym_lists {
  std::vector<link_hash_entry *> forced_local;
  std::vector<link_hash_entry *> global;
  // These three are compared with the table's present values by output_extsym_pass; a difference
  // in any of them sends it back to walking the whole table.
  qel_hash_entry **buckets = nullptr;
  uint32_t size = 0, count = 0;
};

// What a pass of elf_link_output_extsym is told and what it reports. The callback's result only
// stops the walk, so the caller learns of a failure through `failed`. need_second_pass is raised
// in the first local pass when it puts a symbol off to the second.
struct extsym_output_state {
  elf_final_link_info *final_info;
  bool failed;
  bool local_pass;
  bool need_second_pass;
  bool second_pass;
};

// A null file counts as not a plugin's, so the owner of a section or of an undefined symbol can be
// passed without a test.
bool is_plugin_file(const qel_file *file) {
  return file != nullptr && (file->flags & plugin) != 0;
}

// The word size in which constructor tables are checked and reversed.
unsigned int address_bytes(const qel_file *output) {
  return elf_size_of(output)->elf_class == ELFCLASS32 ? 4 : 8;
}

// The two classes pack the symbol and the type differently. Symbol 5 with type 2 is 0x502 in
// ELF32, where the type has 8 bits, and 0x500000002 in ELF64, where it has 32.
uint64_t r_info_of(const qel_file *output, uint64_t sym, uint64_t type) {
  return elf_size_of(output)->elf_class == ELFCLASS32 ? ELF32_R_INFO(sym, type) : ELF64_R_INFO(sym, type);
}
// Decodes by the class of the file passed in, so an input's relocations are read with the input
// and built again for the output by r_info_of.
uint64_t r_sym_of(const qel_file *file, uint64_t info) {
  return elf_size_of(file)->elf_class == ELFCLASS32 ? ELF32_R_SYM(info) : ELF64_R_SYM(info);
}
uint64_t r_type_of(const qel_file *file, uint64_t info) {
  return elf_size_of(file)->elf_class == ELFCLASS32 ? ELF32_R_TYPE(info) : ELF64_R_TYPE(info);
}

// Inputs of the other ELF class are turned away here, so they don't reach elf_link_input_qel,
// whose swapping and buffers assume that input and output agree. A null file gives false.
bool is_elf_input_of_class(const qel_file *file, const qel_file *output) {
  return file != nullptr && is_elf_file(file) && elf_size_of(file)->elf_class == elf_size_of(output)->elf_class;
}

// ---- Writing symbols ----

bool elf_link_flush_output_syms(elf_final_link_info *flinfo) {
  if (flinfo->symbol_buffer_count == 0)
    return true;
  // sh_size counts the bytes written so far and so gives the next file position. With 24-byte
  // symbols and 20 in the buffer, the first flush writes 480 bytes at sh_offset and sets sh_size
  // to 480, where the next flush goes on.
  qel_file *output = flinfo->output_file;
  // Without a .symtab (strip-all) nothing is kept; writing would land at
  // offset 0 of the file.
  if (elf_tdata(output)->symtab_section == 0) {
    flinfo->symbol_buffer_count = 0;
    return true;
  }
  elf_internal_shdr *hdr = &elf_tdata(output)->symtab_hdr;
  qel_size amt = (qel_size)flinfo->symbol_buffer_count * elf_size_of(output)->sym_size;
  if (qel_seek(output, (file_ptr)(hdr->sh_offset + hdr->sh_size), SEEK_SET) != 0 ||
      qel_bwrite(flinfo->symbol_buffer, amt, output) != amt)
    return false;
  hdr->sh_size += amt;
  flinfo->symbol_buffer_count = 0;
  return true;
}

// Returns 0 on failure, 1 when the symbol was written, and another value when the back end's hook
// dropped it. output->symcount moves on only in the second case, so a caller that needs the index
// reads symcount before the call and keeps that value only when 1 comes back. st_name of the
// caller's symbol is overwritten.
int elf_link_output_sym(elf_final_link_info *flinfo, const char *name, elf_internal_sym *elfsym, qel_section *input_sec,
                        elf_link_hash_entry *h) {
  qel_file *output = flinfo->output_file;
  const elf_backend_data *bed = get_elf_backend_data(output);
  // The hook runs before the name is entered, so a symbol it drops takes no room in .strtab, and
  // what it changes in elfsym reaches the file.
  if (bed->link_output_symbol_hook != nullptr) {
    int ret = bed->link_output_symbol_hook(flinfo->info, name, elfsym, input_sec, h);
    if (ret != 1)
      return ret;
  }
  if (name == nullptr || *name == '\0' || (input_sec != nullptr && (input_sec->flags & sec_exclude) != 0)) {
    elfsym->st_name = 0;
  } else {
    qel_size off = flinfo->symbol_strings.add(name);
    if (off == symbol_string_table::add_failed)
      return 0;
    elfsym->st_name = (uint32_t)off;
  }
  // The flush comes before the store, so the buffer has a free place for this symbol. It empties
  // the buffer even when the output has no .symtab, so the count stays within bounds there too.
  if (flinfo->symbol_buffer_count >= flinfo->symbol_buffer_size && !elf_link_flush_output_syms(flinfo))
    return 0;
  Elf_External_Sym_Shndx *shndx = nullptr;
  if (flinfo->shndx_buffer != nullptr) {
    // symcount rises by one for each symbol written, so a single doubling makes enough room.
    if (output->symcount >= flinfo->shndx_buffer_size) {
      size_t amt = (size_t)flinfo->shndx_buffer_size * sizeof(Elf_External_Sym_Shndx);
      auto *grown = static_cast<Elf_External_Sym_Shndx *>(qel_realloc(flinfo->shndx_buffer, amt * 2));
      if (grown == nullptr)
        return 0;
      flinfo->shndx_buffer = grown;
      // The new upper half is zeroed as the first allocation was, so an entry that isn't set reads
      // as 0 when place_tables writes the table.
      memset(reinterpret_cast<char *>(grown) + amt, 0, amt);
      flinfo->shndx_buffer_size *= 2;
    }
    shndx = flinfo->shndx_buffer + output->symcount;
  }
  unsigned int sym_size = elf_size_of(output)->sym_size;
  elf_size_of(output)->swap_symbol_out(output, elfsym, flinfo->symbol_buffer + flinfo->symbol_buffer_count * sym_size,
                                       shndx);
  flinfo->symbol_buffer_count++;
  // The two counts part at the first flush: symbol_buffer_count goes back to 0, while symcount
  // runs on and is the symbol's final index in .symtab.
  output->symcount++;
  return 1;
}

// The form the back ends' extra-symbol slots call.
int output_sym_for_backend(void *flinfo, const char *name, elf_internal_sym *sym, qel_section *sec,
                           elf_link_hash_entry *h) {
  return elf_link_output_sym(static_cast<elf_final_link_info *>(flinfo), name, sym, sec, h);
}

bool keep_symbol(elf_link_hash_entry *h, qel_link_info *info) {
  // Comes before the strip rules because a relocation or a group needs the symbol's index. If the
  // symbol were stripped, elf_link_adjust_relocs would find no index to put in.
  if (h->indx == indx_wanted)
    return true;
  // A symbol that regular objects neither define nor refer to has no place in .symtab. It can
  // still be written to .dynsym, which elf_link_output_extsym decides by dynindx.
  if ((h->def_dynamic || h->ref_dynamic || h->root.type == link_hash_new) && !h->def_regular && !h->ref_regular)
    return false;
  if (info->strip == strip_all)
    return false;
  if (info->strip == strip_some && qel_hash_lookup(info->keep_hash, h->root.root.string, false, false) == nullptr)
    return false;
  // A definition in a discarded section is dropped only when strip_discarded is set; one whose
  // section belongs to a plugin file is dropped whatever the options say.
  if (elf_defined(h) && ((info->strip_discarded && discarded_section(h->root.u.def.section)) ||
                         is_plugin_file(h->root.u.def.section->owner)))
    return false;
  if ((h->root.type == link_hash_undefined || h->root.type == link_hash_undefweak) &&
      is_plugin_file(h->root.u.undef.owner_file))
    return false;
  return true;
}

// The entry a pass writes for `bh`, or null for a warning of a symbol that
// never came.
elf_link_hash_entry *extsym_entry(link_hash_entry *bh) {
  elf_link_hash_entry *h = elf_entry(bh);
  if (h->root.type == link_hash_warning) {
    h = elf_entry(h->root.u.i.link);
    if (h->root.type == link_hash_new)
      return nullptr;
  }
  return h;
}

bool list_extsym(link_hash_entry *bh, void *data) {
  // Sorts by the flag of the entry behind a warning but stores the entry as it was walked, since
  // elf_link_output_extsym follows the warning again. The choice must agree with that function's
  // test of forced_local, or a listed symbol would be passed over.
  auto *lists = static_cast<extsym_lists *>(data);
  if (elf_link_hash_entry *h = extsym_entry(bh); h != nullptr)
    (h->forced_local ? lists->forced_local : lists->global).push_back(bh);
  return true;
}

// Writes one global symbol (or, in a local pass, one symbol made local).
bool elf_link_output_extsym(link_hash_entry *bh, void *data) {
  auto *eoinfo = static_cast<extsym_output_state *>(data);
  elf_final_link_info *flinfo = eoinfo->final_info;
  qel_link_info *info = flinfo->info;
  qel_file *output = flinfo->output_file;
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_link_hash_table *htab = elf_hash_table(info);
  elf_link_hash_entry *h = extsym_entry(bh);
  if (h == nullptr)
    return true;

  // 2. Which pass writes the symbol.
  if (eoinfo->local_pass) {
    if (!h->forced_local)
      return true;
    // The first local pass puts off only defined symbols with an output section. Everything else
    // was dealt with there, and letting it through again would write it twice.
    if (eoinfo->second_pass &&
        !(elf_defined(h) && h->root.u.def.section != nullptr && h->root.u.def.section->output_section != nullptr))
      return true;
  } else if (h->forced_local) {
    return true;
  }

  // 3. Undefined symbols that shared objects need.
  if (h->root.type == link_hash_undefined && !(bed->ignore_undef_symbol != nullptr && bed->ignore_undef_symbol(h)) &&
      h->ref_dynamic && (!h->ref_regular || info->gc_sections) && !elf_link_check_versioned_symbol(info, bed, h) &&
      info->unresolved_syms_in_shared_libs != report_ignore) {
    // When a regular object refers to the symbol too, this is reached only under gc_sections, and
    // no file is named. Otherwise the file that left the symbol undefined is passed. The last
    // argument tells whether the policy for shared libraries is to make this an error.
    if (!info->callbacks->undefined_symbol(info, h->root.root.string,
                                           h->ref_regular ? nullptr : h->root.u.undef.owner_file, nullptr, 0,
                                           info->unresolved_syms_in_shared_libs == report_error)) {
      qel_set_error(error_bad_value);
      eoinfo->failed = true;
      return false;
    }
  }

  // 4. Symbols made local that shared objects use.
  if (!info->relocatable && info->executable && h->forced_local && h->ref_dynamic && h->def_regular &&
      !h->dynamic_def && !h->dynamic_weak && !elf_link_check_versioned_symbol(info, bed, h)) {
    // A definition whose section has no owner is put down to the output file, so the message's
    // second %B has a file to print.
    qel_file *def_bfd =
        elf_defined(h) && h->root.u.def.section->owner != nullptr ? h->root.u.def.section->owner : output;
    unsigned vis = ELF_ST_VISIBILITY(h->sym_other);
    const char *msg = vis == STV_INTERNAL ? "%B: internal symbol `%s' in %B is referenced by DSO"
                      : vis == STV_HIDDEN ? "%B: hidden symbol `%s' in %B is referenced by DSO"
                                          : "%B: local symbol `%s' in %B is referenced by DSO";
    _qel_error_handler(msg, output, def_bfd, h->root.root.string);
    qel_set_error(error_bad_value);
    eoinfo->failed = true;
    return false;
  }

  // 5. Strip decision.
  bool strip = !keep_symbol(h, info);
  // A stripped symbol may still have work to do: one with a dynindx goes to .dynsym, and an
  // STT_ZAQ_IFUNC or forced-local one may need the back end's finishing. Anything else ends here,
  // and what goes on is kept out of .symtab at step 13.
  if (strip && h->dynindx == -1 && h->sym_type != STT_ZAQ_IFUNC && !h->forced_local)
    return true;

  // 6. The symbol.
  elf_internal_sym sym{};
  sym.st_value = 0;
  sym.st_size = h->size;
  sym.st_other = h->sym_other;
  sym.st_target_internal = h->target_internal;
  if (h->forced_local) {
    sym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, h->sym_type);
    // Visibility has no meaning for a local symbol, so those bits are cleared while the other bits
    // of st_other stay.
    sym.st_other &= ~STV_MASK;
  } else if (h->unique_global) {
    // Tested before the weak types, so a unique symbol keeps its own binding even if its
    // definition is weak.
    sym.st_info = (unsigned char)ELF_ST_INFO(STB_ZAQ_UNIQUE, h->sym_type);
  } else if (h->root.type == link_hash_undefweak || h->root.type == link_hash_defweak) {
    sym.st_info = (unsigned char)ELF_ST_INFO(STB_WEAK, h->sym_type);
  } else {
    sym.st_info = (unsigned char)ELF_ST_INFO(STB_GLOBAL, h->sym_type);
  }

  // 7. Section and value.
  qel_section *input_sec = nullptr;
  switch (h->root.type) {
  case link_hash_new:
  case link_hash_warning: _qel_abort(module, __LINE__, "elf_link_output_extsym");
  case link_hash_undefined:
  case link_hash_undefweak:
    input_sec = qel_und_section_ptr;
    sym.st_shndx = SHN_UNDEF;
    break;
  case link_hash_defined:
  case link_hash_defweak: {
    input_sec = h->root.u.def.section;
    if (input_sec->output_section != nullptr) {
      // By convention local symbols belong to the STT_FILE symbol before them. With one such
      // symbol from the inputs, names made local from input sections can follow it, but names the
      // linker made would seem to come from that file. Those wait for the second pass, which runs
      // after output_global_symbols has written a nameless STT_FILE symbol.
      if (eoinfo->local_pass && flinfo->file_symbol_count == 1) {
        qel_file *owner = input_sec->owner;
        bool second = owner == nullptr || owner == output || (input_sec->flags & sec_linker_created) != 0 ||
                      (owner->flags & file_linker_created) != 0;
        if (second)
          eoinfo->need_second_pass = true;
        if (second != eoinfo->second_pass)
          return true;
      }
      qel_section *osec = input_sec->output_section;
      sym.st_shndx = _qel_elf_section_from_qel_section(output, osec);
      if (sym.st_shndx == SHN_BAD) {
        _qel_error_handler("%B: could not find output section %A for input section %A", output, osec, input_sec);
        qel_set_error(error_nonrepresentable_section);
        eoinfo->failed = true;
        return false;
      }
      // A relocatable output keeps values relative to the section; otherwise they are addresses.
      // Value 0x10 in an input section at offset 0x200 gives 0x210, and with an output section at
      // 0x401000 it becomes 0x401210.
      sym.st_value = h->root.u.def.value + input_sec->output_offset;
      if (!info->relocatable) {
        sym.st_value += osec->vma;
        // In a linked file the value of a TLS symbol is its offset from the start of the TLS
        // segment, not an address, so the start is taken off again.
        if (h->sym_type == STT_TLS && htab->tls_section != nullptr)
          sym.st_value -= htab->tls_section->vma;
      }
    } else {
      // A definition with no output section is one in a shared object, so the symbol is undefined
      // as far as this output goes.
      QEL_ASSERT(module, input_sec->owner == nullptr || (input_sec->owner->flags & dynamic) != 0);
      sym.st_shndx = SHN_UNDEF;
      input_sec = qel_und_section_ptr;
    }
    break;
  }
  case link_hash_common:
    input_sec = h->root.u.c.common_info->section;
    sym.st_shndx = elf_bed_common_section_index(bed, input_sec);
    // ELF keeps the alignment of a common symbol in st_value, since it has no address yet: an
    // alignment power of 4 is written as 16.
    sym.st_value = (qel_vma)1 << h->root.u.c.common_info->alignment_power;
    break;
  case link_hash_indirect: return true;
  }

  // 8. Dynamic finishing.
  if (bed->finish_dynamic_symbol != nullptr &&
      ((h->sym_type == STT_ZAQ_IFUNC && h->def_regular && !info->relocatable) ||
       ((h->dynindx != -1 || h->forced_local) &&
        ((info->shared && (ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT || h->root.type != link_hash_undefweak)) ||
         !h->forced_local) &&
        htab->dynamic_sections_created))) {
    // The back end gets the symbol itself and may change it. The call therefore comes before the
    // checks below and before the copies that go to .dynsym and .symtab.
    if (!bed->finish_dynamic_symbol(output, info, h, &sym)) {
      eoinfo->failed = true;
      return false;
    }
  }

  // 9, 10.
  unsigned int bindtype = ELF_ST_BIND(sym.st_info);
  // An undefined symbol takes its binding from the regular objects' references: global if one of
  // them is non-weak, otherwise weak. STT_ZAQ_IFUNC becomes STT_FUNC, as it describes a kind of
  // definition and there is none here.
  if (sym.st_shndx == SHN_UNDEF && h->ref_regular && (bindtype == STB_GLOBAL || bindtype == STB_WEAK)) {
    unsigned int type = ELF_ST_TYPE(sym.st_info);
    if (type == STT_ZAQ_IFUNC)
      type = STT_FUNC;
    sym.st_info = (unsigned char)ELF_ST_INFO(h->ref_regular_nonweak ? STB_GLOBAL : STB_WEAK, type);
  }
  // The symbol is defined in a shared object and undefined here, so the size of that other
  // definition isn't recorded.
  if (sym.st_shndx == SHN_UNDEF && h->def_dynamic && !h->def_regular)
    sym.st_size = 0;

  // 11. Undefined symbols of non-default visibility.
  if (!info->relocatable && ELF_ST_VISIBILITY(sym.st_other) != STV_DEFAULT && ELF_ST_BIND(sym.st_info) != STB_WEAK &&
      h->root.type == link_hash_undefined && !h->def_regular) {
    unsigned vis = ELF_ST_VISIBILITY(sym.st_other);
    const char *msg = vis == STV_PROTECTED  ? "%B: protected symbol `%s' isn't defined"
                      : vis == STV_INTERNAL ? "%B: internal symbol `%s' isn't defined"
                                            : "%B: hidden symbol `%s' isn't defined";
    _qel_error_handler(msg, output, h->root.root.string);
    qel_set_error(error_bad_value);
    eoinfo->failed = true;
    return false;
  }

  // 12. The dynamic symbol with its .hash link and version.
  if (flinfo->dynsym_section != nullptr && h->dynindx != -1 && htab->dynamic_sections_created) {
    // A copy is handed over, so that whatever is changed in it for .dynsym leaves the .symtab
    // entry as it is.
    elf_internal_sym dynsym = sym;
    if (!elf_link_output_dynsym(output, info, h, &dynsym, flinfo->dynsym_section, flinfo->hash_section,
                                flinfo->symver_section)) {
      eoinfo->failed = true;
      return false;
    }
  }

  // 13.
  if (strip || (input_sec->flags & sec_exclude) != 0)
    return true;

  // 14.
  uint32_t index = output->symcount;
  int ret = elf_link_output_sym(flinfo, h->root.root.string, &sym, input_sec, h);
  if (ret == 0) {
    eoinfo->failed = true;
    return false;
  }
  // This index is what elf_link_adjust_relocs later puts in the relocations that refer to the
  // symbol. If the back end dropped a symbol some relocation wants, there is no index to give, and
  // the link can't go on.
  if (ret == 1)
    h->indx = (int32_t)index;
  else if (h->indx == indx_wanted)
    _qel_abort(module, __LINE__, "elf_link_output_extsym");
  return true;
}

// ---- Relocations ----

// The bytes of a relocation section: straight from the file's mapping when
// it has one that holds them all, else read into the buffer `external`
// (made on first need, `size` bytes, freed by the caller through *made).
const unsigned char *external_relocs(qel_file *abfd, elf_internal_shdr *hdr, void **external, void **made,
                                     qel_size size) {
  // The offset comes from the file and is unsigned, while file_ptr is signed: a value above
  // INT64_MAX would turn negative in the cast.
  if (hdr->sh_offset <= (uint64_t)INT64_MAX) {
    const qel_byte *mapped = qel_mapped_contents(abfd, (file_ptr)hdr->sh_offset, hdr->sh_size);
    if (mapped != nullptr)
      return mapped;
  }
  // The first of a section's two headers to need the buffer makes it and the second finds it
  // through *external. That works because `size` is the sum of both headers' sizes. When the
  // caller brought its own buffer, *made stays null and the caller frees nothing.
  if (*external == nullptr) {
    *made = qel_malloc(size != 0 ? size : 1);
    if (*made == nullptr)
      return nullptr;
    *external = *made;
  }
  if (!elf_read_at(abfd, hdr->sh_offset, *external, hdr->sh_size))
    return nullptr;
  return static_cast<const unsigned char *>(*external);
}

bool elf_link_read_relocs_from_section(qel_file *abfd, qel_section *sec, elf_internal_shdr *hdr, void **external,
                                       void **made, qel_size external_size, elf_internal_rela *internal) {
  const elf_size_info *size = elf_size_of(abfd);
  if (hdr->sh_size == 0)
    return true;
  const unsigned char *bytes = external_relocs(abfd, hdr, external, made, external_size);
  if (bytes == nullptr)
    return false;
  void (*swap_in)(qel_file *, const unsigned char *, elf_internal_rela *);
  // The entry size tells REL from RELA. Any other size is refused, which also keeps the division
  // of sh_size below away from a zero entry size.
  if (hdr->sh_entsize == size->rel_size)
    swap_in = size->swap_reloc_in;
  else if (hdr->sh_entsize == size->rela_size)
    swap_in = size->swap_reloca_in;
  else {
    qel_set_error(error_wrong_format);
    return false;
  }
  elf_internal_shdr *symtab_hdr = &elf_tdata(abfd)->symtab_hdr;
  // Stays 0 when the file has no symbol table; the only symbol index accepted then is 0.
  uint64_t nsyms = symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  const unsigned char *erela = bytes;
  uint64_t n = hdr->sh_size / hdr->sh_entsize;
  unsigned int per = size->relocs_per_external;
  for (uint64_t i = 0; i < n; i++, erela += hdr->sh_entsize) {
    // One external entry may expand to several internal ones. With three internal relocations for
    // each external one, external entry 2 fills elements 6 to 8.
    elf_internal_rela *irela = internal + i * per;
    // Cleared first, so a field the swap routine doesn't set, such as the addend of a REL entry,
    // reads as 0.
    for (unsigned int k = 0; k < per; k++)
      irela[k] = elf_internal_rela{};
    swap_in(abfd, erela, irela);
    // Later steps use this index to reach into the symbol arrays, so it is checked as the entry is
    // read. With 10 symbols, 0 to 9 pass and 10 is refused.
    uint64_t r_symndx = r_sym_of(abfd, irela->r_info);
    if (nsyms > 0 ? r_symndx >= nsyms : r_symndx != 0) {
      if (nsyms > 0)
        _qel_error_handler("%B: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in section `%A'", abfd, sec,
                           (unsigned long)r_symndx, (unsigned long)nsyms, (unsigned long)irela->r_offset);
      else
        _qel_error_handler("%B: non-zero symbol index (0x%lx) for offset 0x%lx in section `%A' when the object "
                           "file has no symbol table",
                           abfd, sec, (unsigned long)r_symndx, (unsigned long)irela->r_offset);
      qel_set_error(error_bad_value);
      return false;
    }
  }
  return true;
}

// Gives 0 for a missing header and for a zero entry size, so callers can pass whichever header a
// section may lack without a test or a division by zero.
uint64_t reloc_entries(const elf_internal_shdr *hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

}  // namespace

elf_internal_rela *_qel_elf_link_read_relocs(qel_file *abfd, qel_section *o, void *external,
                                             elf_internal_rela *internal, bool keep) {
  // Who owns the result depends on the arguments: it may be the array cached in the section, the
  // caller's own `internal`, memory of the file's (with `keep`), or a malloc block that the caller
  // frees. Null is the answer both for a failure and for a section without relocations, so a
  // caller tests reloc_count first.
  elf_section_data *esd = elf_section_data_of(o);
  if (esd->relocs != nullptr)
    return esd->relocs;
  if (o->reloc_count == 0)
    return nullptr;
  const elf_size_info *size = elf_size_of(abfd);
  elf_internal_shdr *rel_hdr = esd->rel_info.hdr, *rela_hdr = esd->rela_info.hdr;
  // The headers decide how much is read; the count must agree with them,
  // or the internal array would be overrun.
  uint64_t entries = reloc_entries(rel_hdr) + reloc_entries(rela_hdr);
  if (entries != o->reloc_count) {
    qel_set_error(error_bad_value);
    return nullptr;
  }
  elf_internal_rela *internal_relocs = internal;
  elf_internal_rela *alloc2 = nullptr;
  if (internal_relocs == nullptr) {
    qel_size n = (qel_size)o->reloc_count * size->relocs_per_external;
    // Memory that is kept comes from the file's allocator and lives as long as the file does;
    // memory that isn't kept comes from malloc. The error path has to match this choice.
    if (keep)
      internal_relocs = alloc2 = static_cast<elf_internal_rela *>(qel_alloc2(abfd, n, sizeof(elf_internal_rela)));
    else
      internal_relocs = alloc2 = static_cast<elf_internal_rela *>(qel_malloc2(n, sizeof(elf_internal_rela)));
    if (internal_relocs == nullptr)
      return nullptr;
  }
  void *alloc1 = nullptr;
  {
    qel_size sz = (rel_hdr != nullptr ? rel_hdr->sh_size : 0) + (rela_hdr != nullptr ? rela_hdr->sh_size : 0);
    if (rel_hdr != nullptr &&
        !elf_link_read_relocs_from_section(abfd, o, rel_hdr, &external, &alloc1, sz, internal_relocs))
      goto error_return;
    // The RELA entries go after the REL ones in the same array: with 4 REL entries and one
    // internal relocation each, they start at element 4. emit_section_relocs relies on this order
    // when it changes over at rel_entries.
    if (rela_hdr != nullptr &&
        !elf_link_read_relocs_from_section(abfd, o, rela_hdr, &external, &alloc1, sz,
                                           internal_relocs + reloc_entries(rel_hdr) * size->relocs_per_external))
      goto error_return;
  }
  // Cached once both parts have been read, so a failed read leaves no half-filled array for the
  // next caller.
  if (keep)
    esd->relocs = internal_relocs;
  free(alloc1);
  return internal_relocs;

error_return:
  free(alloc1);
  if (alloc2 != nullptr) {
    if (keep)
      qel_release(abfd, alloc2);
    else
      free(alloc2);
  }
  return nullptr;
}

bool _qel_elf_link_size_reloc_section(qel_file *output, elf_reloc_data *reldata) {
  // `count` is the number of entries count_relocations found for this header. It becomes the
  // section's size and buffer here, and the caller sets it back to 0 so that it can serve as the
  // place of the next entry.
  elf_internal_shdr *hdr = reldata->hdr;
  hdr->sh_size = hdr->sh_entsize * reldata->count;
  hdr->contents = static_cast<unsigned char *>(qel_zalloc(output, hdr->sh_size != 0 ? hdr->sh_size : 1));
  if (hdr->contents == nullptr && hdr->sh_size != 0)
    return false;
  // Parallel to the output entries: hashes[i] is the global symbol that entry i refers to. Zeroed,
  // as null means the entry's index needs no change later.
  if (reldata->hashes == nullptr && reldata->count != 0) {
    reldata->hashes = static_cast<elf_link_hash_entry **>(qel_zmalloc2(reldata->count, sizeof(elf_link_hash_entry *)));
    if (reldata->hashes == nullptr)
      return false;
  }
  return true;
}

bool _qel_elf_link_output_relocs(qel_file *output, qel_section *input_section, elf_internal_shdr *input_rel_hdr,
                                 elf_internal_rela *internal_relocs, elf_link_hash_entry **) {
  qel_section *osec = input_section->output_section;
  elf_section_data *esdo = elf_section_data_of(osec);
  const elf_size_info *size = elf_size_of(output);
  elf_reloc_data *output_reldata;
  void (*swap_out)(qel_file *, const elf_internal_rela *, unsigned char *);
  // The input's entry size picks the output header, so REL entries go to the REL section and RELA
  // entries to the RELA one. An output section may have both.
  if (esdo->rel_info.hdr != nullptr && esdo->rel_info.hdr->sh_entsize == input_rel_hdr->sh_entsize) {
    output_reldata = &esdo->rel_info;
    swap_out = size->swap_reloc_out;
  } else if (esdo->rela_info.hdr != nullptr && esdo->rela_info.hdr->sh_entsize == input_rel_hdr->sh_entsize) {
    output_reldata = &esdo->rela_info;
    swap_out = size->swap_reloca_out;
  } else {
    _qel_error_handler("%B: relocation size mismatch in %B section %A", output, input_section->owner, input_section);
    qel_set_error(error_wrong_format);
    return false;
  }
  uint64_t n = reloc_entries(input_rel_hdr);
  elf_internal_shdr *hdr = output_reldata->hdr;
  // The sizing pass reserved room for exactly these entries.
  if ((output_reldata->count + n) * hdr->sh_entsize > hdr->sh_size) {
    QEL_ASSERT(module, false);
    qel_set_error(error_bad_value);
    return false;
  }
  // `count` says how many entries earlier inputs have put here, so this input's entries go right
  // behind them.
  unsigned char *erel = hdr->contents + output_reldata->count * hdr->sh_entsize;
  for (uint64_t i = 0; i < n; i++, erel += hdr->sh_entsize, internal_relocs += size->relocs_per_external)
    swap_out(output, internal_relocs, erel);
  // Advanced after the copy. emit_section_relocs takes its position in `hashes` from the same
  // count, so the two arrays stay in step only if each entry written is counted once.
  output_reldata->count += (unsigned int)n;
  return true;
}

// For a section whose contents are relocations: its reloc_count says how many are stored and gives
// the place of the next. With 24-byte entries and 2 stored, the third goes to offset 48 and needs
// a section size of at least 72.
void elf_append_rela(qel_file *output, qel_section *s, const elf_internal_rela *rel) {
  const elf_size_info *size = elf_size_of(output);
  qel_size at = (qel_size)s->reloc_count * size->rela_size;
  // Too little room means that the section was sized for fewer relocations than are now made. The
  // entry is left out instead of being written past the buffer.
  if (s->contents == nullptr || at + size->rela_size > s->size) {
    QEL_ASSERT(module, false);
    return;
  }
  size->swap_reloca_out(output, rel, s->contents + at);
  s->reloc_count++;
}

// Works like elf_append_rela, but a REL entry has no addend field, so r_addend isn't stored and an
// addend has to be in the bytes being relocated.
void elf_append_rel(qel_file *output, qel_section *s, const elf_internal_rela *rel) {
  const elf_size_info *size = elf_size_of(output);
  qel_size at = (qel_size)s->reloc_count * size->rel_size;
  if (s->contents == nullptr || at + size->rel_size > s->size) {
    QEL_ASSERT(module, false);
    return;
  }
  size->swap_reloc_out(output, rel, s->contents + at);
  s->reloc_count++;
}

// ---- SHF_LINK_ORDER ----

namespace {

// The address of the section an ordered section is linked to; false when
// its sh_link names no section of its file.
bool elf_get_linked_section_vma(link_order *p, qel_vma *vma) {
  qel_section *s = p->u.indirect.section;
  elf_section_data *d = elf_section_data_of(s);
  unsigned int link = d->own_shdr.sh_link;
  *vma = 0;
  // A missing sh_link isn't fatal: the back end may warn, and the section sorts as if it were
  // linked to address 0, ahead of those with real addresses.
  if (link == 0) {
    const elf_backend_data *bed = get_elf_backend_data(s->owner);
    if (bed->link_order_error_handler != nullptr)
      bed->link_order_error_handler("%B: warning: sh_link not set for section `%A'", s->owner, s);
    return true;
  }
  qel_section *linked = qel_section_from_elf_index(s->owner, link);
  if (linked == nullptr) {
    _qel_error_handler("%B: sh_link of section `%A' names no section (%u)", s->owner, s, link);
    qel_set_error(error_bad_value);
    return false;
  }
  // The linked section exists but has no place in the output, so address 0 serves here as well.
  if (linked->output_section == nullptr) {
    *vma = 0;
    return true;
  }
  *vma = linked->output_section->vma + linked->output_offset;
  return true;
}

}  // namespace

// Runs before the inputs are linked, since the output offsets it sets go into symbol values and
// relocations. Either all the pieces of an output section carry SHF_LINK_ORDER or none does;
// without any, the layout is left as it is.
bool sort_link_order_sections(qel_file *output, qel_section *o) {
  unsigned int seen_linkorder = 0, seen_other = 0;
  qel_section *linkorder_sec = nullptr, *other_sec = nullptr;
  unsigned int n = 0;
  for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
    n++;
    bool ordered = false;
    if (p->type == link_order_indirect) {
      qel_section *s = p->u.indirect.section;
      qel_file *sub = s->owner;
      // The section's ELF data is looked at only when its owner is an ELF file of the output's
      // class and format_data is there. Other pieces count as unordered.
      if (is_elf_input_of_class(sub, output) && s->format_data != nullptr) {
        elf_section_data *d = elf_section_data_of(s);
        unsigned int count = elf_tdata(sub)->num_sections;
        if (d->elf_index > 0 && (unsigned int)d->elf_index < count && (d->own_shdr.sh_flags & SHF_LINK_ORDER) != 0) {
          if (d->own_shdr.sh_link >= count) {
            _qel_error_handler("%B: sh_link of section `%A' names no section (%u)", sub, s, d->own_shdr.sh_link);
            qel_set_error(error_bad_value);
            return false;
          }
          ordered = true;
        }
      }
      if (ordered)
        linkorder_sec = s;
      else
        other_sec = s;
    }
    if (ordered)
      seen_linkorder++;
    else
      seen_other++;
    // Tested after each piece, so the first one that breaks the rule ends the scan. One of the
    // section pointers can be null, when the unordered piece isn't an input section, and the
    // shorter message is used then.
    if (seen_linkorder != 0 && seen_other != 0) {
      if (linkorder_sec != nullptr && other_sec != nullptr)
        _qel_error_handler("%A has both ordered [`%A' in %B] and unordered [`%A' in %B] sections", o, linkorder_sec,
                           linkorder_sec->owner, other_sec, other_sec->owner);
      else
        _qel_error_handler("%A has both ordered and unordered sections", o);
      qel_set_error(error_bad_value);
      return false;
    }
  }
  if (seen_linkorder == 0)
    return true;

  // seen_other is 0 from here on, so each link order in the list is an input section with ELF
  // data, and u.indirect can be read without a test.
  std::vector<std::pair<qel_vma, link_order *>> sorted;
  sorted.reserve(n);
  for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
    qel_vma vma;
    if (!elf_get_linked_section_vma(p, &vma))
      return false;
    sorted.push_back({vma, p});
  }
  // Stable, so sections with equal addresses, for instance several that got address 0, keep the
  // order the link gave them.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  // Each section is aligned upward, so that none overlaps its predecessor;
  // the layout gave the output section its size, which must still hold.
  qel_vma offset = 0;
  for (auto &[vma, p] : sorted) {
    qel_section *s = p->u.indirect.section;
    // Rounds up to the section's alignment. With an alignment of 4, sections of 6 and 8 bytes go
    // to offsets 0 and 8 and end at 16; if the output section was laid out with 14 bytes, the
    // check below fails.
    qel_vma mask = ((qel_vma)1 << s->alignment_power) - 1;
    offset = (offset + mask) & ~mask;
    s->output_offset = offset;
    p->offset = offset;
    offset += p->size;
  }
  if (offset > o->size) {
    _qel_error_handler("%A: ordered sections need %lu bytes, more than the section's size %lu", o,
                       (unsigned long)offset, (unsigned long)o->size);
    qel_set_error(error_bad_value);
    return false;
  }
  return true;
}

namespace {

// ---- Linking one input file ----

bool write_section_contents(elf_final_link_info *flinfo, qel_section *o, qel_byte *contents) {
  qel_file *output = flinfo->output_file;
  const elf_backend_data *bed = get_elf_backend_data(o->owner);
  // The back end of the input's owner is asked first. A true result means it has dealt with the
  // section's contents and nothing more is written here.
  if (bed->write_section != nullptr && bed->write_section(output, flinfo->info, o, contents))
    return true;
  if (o->flags & sec_exclude)
    return true;
  qel_size sz = o->rawsize != 0 ? o->rawsize : o->size;
  // Merged, stabs and .eh_frame sections had entries joined or taken out, so their bytes no longer
  // match the output one for one. Each kind has its own writer, which uses the record kept in the
  // section's data.
  if (o->sec_info_kind == sec_info_merge)
    return _qel_write_merged_section(output, o, elf_section_data_of(o)->sec_info);
  if (o->sec_info_kind == sec_info_stabs)
    return _qel_write_section_stabs(output, &elf_hash_table(flinfo->info)->stab_info, o,
                                    &elf_section_data_of(o)->sec_info, contents);
  if (o->sec_info_kind == sec_info_eh_frame)
    return _qel_elf_write_section_eh_frame(output, flinfo->info, o, contents);
  if (o->flags & sec_elf_reverse_copy) {
    unsigned int a = address_bytes(output);
    qel_vma offset = o->output_offset;
    // Writes the words from last to first: 24 bytes of 8-byte words go out as the bytes from 16,
    // then from 8, then from 0, at rising output offsets. The contents are relocated already, so
    // each word moves with its final value.
    for (qel_size at = sz; at >= a; at -= a, offset += a)
      if (!qel_set_section_contents(output, o->output_section, contents + at - a, (file_ptr)offset, a))
        return false;
    return true;
  }
  return qel_set_section_contents(output, o->output_section, contents, (file_ptr)o->output_offset, o->size);
}

// Bytes relocated in their place in the output are written already; where
// they must be written otherwise after all, they are, from a copy (the
// writer's own bytes may be the same pages).
bool write_placed_contents(elf_final_link_info *flinfo, qel_section *o, qel_byte *placed) {
  if (elf_keep_placed(flinfo->output_file, o))
    return true;
  memcpy(flinfo->contents, placed, o->size);
  return write_section_contents(flinfo, o, flinfo->contents);
}

// Index in the output .symtab of a local symbol not yet written.
bool write_local_now(elf_final_link_info *flinfo, qel_file *input, unsigned long r_symndx, qel_vma extra_offset,
                     long *result) {
  qel_file *output = flinfo->output_file;
  qel_link_info *info = flinfo->info;
  // The changes are made to a copy, because isymbuf may be the file's cached table and later
  // relocations still read the input's values.
  elf_internal_sym sym = flinfo->isymbuf[r_symndx];
  qel_section *sec = flinfo->local_sections[r_symndx];
  if (sec == nullptr || sec->output_section == nullptr) {
    qel_set_error(error_bad_value);
    return false;
  }
  const char *name = qel_elf_string_from_elf_section(input, elf_tdata(input)->symtab_hdr.sh_link, sym.st_name);
  if (name == nullptr)
    return false;
  qel_section *osec = sec->output_section;
  sym.st_shndx = _qel_elf_section_from_qel_section(output, osec);
  if (sym.st_shndx == SHN_BAD)
    return false;
  // The same sums as for the locals written in elf_link_input_qel: the section's place in the
  // output section, then its address unless the output is relocatable, then less the start of the
  // TLS section for a TLS symbol.
  sym.st_value += sec->output_offset + extra_offset;
  if (!info->relocatable) {
    sym.st_value += osec->vma;
    elf_link_hash_table *htab = elf_hash_table(info);
    if (ELF_ST_TYPE(sym.st_info) == STT_TLS && htab->tls_section != nullptr)
      sym.st_value -= htab->tls_section->vma;
  }
  uint32_t index = output->symcount;
  int ret = elf_link_output_sym(flinfo, name, &sym, sec, nullptr);
  if (ret == 0)
    return false;
  // The symbol is written because something refers to it, so a hook that drops it leaves the
  // reference without an index.
  if (ret != 1)
    _qel_abort(module, __LINE__, "elf_link_input_qel");
  // Recorded so that the next reference to this symbol finds the index and doesn't write the
  // symbol a second time.
  flinfo->local_indices[r_symndx] = (int32_t)index;
  *result = index;
  return true;
}

// Re-targets the relocations of one input section to output sections and
// symbols and swaps them into the output relocation sections.
bool emit_section_relocs(elf_final_link_info *flinfo, qel_file *input, qel_section *o,
                         elf_internal_rela *internal_relocs, size_t locsymcount, size_t extsymoff) {
  qel_file *output = flinfo->output_file;
  qel_link_info *info = flinfo->info;
  const elf_backend_data *bed = get_elf_backend_data(input);
  const elf_backend_data *obed = get_elf_backend_data(output);
  const elf_size_info *size = elf_size_of(output);
  qel_section *osec = o->output_section;
  elf_section_data *esdi = elf_section_data_of(o);
  elf_section_data *esdo = elf_section_data_of(osec);
  elf_link_hash_entry **sym_hashes = elf_sym_hashes(input);
  unsigned int per = size->relocs_per_external;
  uint64_t rel_entries = reloc_entries(esdi->rel_info.hdr);
  uint64_t rela_entries = reloc_entries(esdi->rela_info.hdr);

  // The output counts don't move until the entries are emitted at the end, so these pointers start
  // at the hash places that belong to this section's first entries. They stay null when no hash
  // array was made.
  elf_link_hash_entry **rel_hash =
      esdo->rel_info.hashes != nullptr ? esdo->rel_info.hashes + esdo->rel_info.count : nullptr;
  elf_link_hash_entry **rel_hash_list = rel_hash;
  elf_link_hash_entry **rela_hash_list =
      esdo->rela_info.hashes != nullptr ? esdo->rela_info.hashes + esdo->rela_info.count : nullptr;
  // Room left in the output records and their hash arrays, against counts
  // that disagree with what the sizing pass saw.
  if ((rel_entries != 0 &&
       (esdo->rel_info.hdr == nullptr || esdo->rel_info.count + rel_entries > reloc_entries(esdo->rel_info.hdr))) ||
      (rela_entries != 0 &&
       (esdo->rela_info.hdr == nullptr || esdo->rela_info.count + rela_entries > reloc_entries(esdo->rela_info.hdr)))) {
    _qel_error_handler("%B: relocation size mismatch in %B section %A", output, input, o);
    qel_set_error(error_bad_value);
    return false;
  }

  // Kept for relocations that turn out to have no place in the output: they are given the offset
  // of the one before them, or the start of the section when none came before.
  qel_vma last_offset = o->output_offset;
  if (!info->relocatable)
    last_offset += osec->vma;

  elf_internal_rela *irela = internal_relocs;
  elf_internal_rela *irelaend = irela + (rel_entries + rela_entries) * per;
  bool rela_normal = false;
  uint64_t index = 0;
  for (; irela < irelaend; irela += per, index++) {
    // The REL entries come first in the array. When there are none, the change to the RELA hashes
    // happens at index 0, so a section with only RELA entries is handled too.
    if (index == rel_entries) {
      rel_hash = rela_hash_list;
      rela_normal = obed->has(elf_backend_rela_addends_adjusted);
    }
    elf_link_hash_entry **slot = rel_hash;
    if (rel_hash != nullptr)
      rel_hash++;

    // The section may have been edited, so the offset is translated rather than added to. The two
    // highest values mean that the relocated place isn't in the output.
    qel_vma offset = _qel_elf_section_offset(output, info, o, irela->r_offset);
    if (offset == ~(qel_vma)0 || offset == ~(qel_vma)1) {
      // Made a null relocation instead of being left out, as the room and the counts already
      // include it. Repeating the last offset keeps the offsets from going backwards.
      for (unsigned int k = 0; k < per; k++) {
        irela[k].r_offset = last_offset;
        irela[k].r_info = 0;
        irela[k].r_addend = 0;
      }
      continue;
    }
    offset += o->output_offset;
    if (!info->relocatable)
      offset += osec->vma;
    for (unsigned int k = 0; k < per; k++)
      irela[k].r_offset = offset;
    last_offset = offset;

    unsigned long r_symndx = (unsigned long)r_sym_of(input, irela->r_info);
    // No symbol, so only the offset had to change. The hash place keeps the null it was allocated
    // with.
    if (r_symndx == 0)
      continue;

    long new_index;
    bool global =
        r_symndx >= locsymcount || (elf_tdata(input)->bad_symtab && flinfo->local_sections[r_symndx] == nullptr);
    if (global) {
      // extsymoff is 0 under bad_symtab, where the hash array runs parallel to the whole symbol
      // table, and the number of locals otherwise.
      elf_link_hash_entry *rh = sym_hashes[r_symndx - extsymoff];
      rh = elf_follow_link(rh);
      QEL_ASSERT(module, rh->indx < 0);
      // The final index isn't known until the global symbols are written. The entry goes out with
      // index 0 for now, indx_wanted makes sure that the symbol is written, and the hash place
      // lets elf_link_adjust_relocs find it.
      rh->indx = indx_wanted;
      if (slot != nullptr)
        *slot = rh;
      new_index = 0;
    } else {
      if (slot != nullptr)
        *slot = nullptr;
      elf_internal_sym *isym = &flinfo->isymbuf[r_symndx];
      qel_section *sec = flinfo->local_sections[r_symndx];
      // Section symbols of the inputs aren't copied. The relocation is pointed at the output
      // section's own symbol, whose index write_section_symbols left in target_index.
      if (ELF_ST_TYPE(isym->st_info) == STT_SECTION) {
        if (sec != nullptr && qel_is_abs_section(sec)) {
          new_index = 0;
        } else if (sec == nullptr || sec->owner == nullptr) {
          qel_set_error(error_bad_value);
          return false;
        } else {
          qel_section *target = sec->output_section;
          // The symbol's section was dropped in favour of another copy, which shows in its
          // absolute output section. The relocation is aimed at the output section of the copy
          // that was kept.
          if (target != nullptr && qel_is_abs_section(target) && sec->kept_section != nullptr &&
              sec->kept_section->output_section != nullptr) {
            target = sec->kept_section->output_section;
            irela->r_addend -= (int64_t)sec->kept_section->output_section->vma;
          }
          if (target == nullptr || qel_is_abs_section(target)) {
            new_index = 0;
          } else {
            new_index = target->target_index;
            // The output section has no symbol of its own, so a nearby section's symbol stands for
            // it and the addend makes up the difference: for a target at 0x5000 and a neighbour at
            // 0x4000 it grows by 0x1000.
            if (new_index == 0) {
              irela->r_addend += (int64_t)target->vma;
              qel_section *near = _qel_nearby_section(output, target, target->vma);
              irela->r_addend -= (int64_t)near->vma;
              new_index = near->target_index;
            }
          }
          // The symbol now means the start of the output section, so the input section's place in
          // it goes into the addend: with output_offset 0x40 an addend of 8 becomes 0x48. Done
          // only for RELA entries, and only if the output's back end has the flag.
          if (rela_normal)
            irela->r_addend += (int64_t)sec->output_offset;
        }
      } else {
        // The symbol was passed over when the locals were written, by a discard or strip rule for
        // instance. A relocation needs it after all, so it is written now, except under strip_all,
        // where this is an error.
        if (flinfo->local_indices[r_symndx] == -1) {
          if (info->strip == strip_all) {
            qel_set_error(error_invalid_operation);
            return false;
          }
          if (!write_local_now(flinfo, input, r_symndx, 0, &new_index))
            return false;
        }
        new_index = flinfo->local_indices[r_symndx];
      }
    }
    irela->r_info = r_info_of(output, (uint64_t)new_index, r_type_of(input, irela->r_info));
  }

  // The back end's own routine, if there is one, is called as the generic one would be: once for
  // the REL entries and once for the RELA entries, with internal_relocs moved past the first group
  // in between.
  auto emit = bed->emit_relocs != nullptr ? bed->emit_relocs : _qel_elf_link_output_relocs;
  if (esdi->rel_info.hdr != nullptr && esdi->rel_info.hdr->sh_size != 0) {
    if (!emit(output, o, esdi->rel_info.hdr, internal_relocs, rel_hash_list))
      return false;
    internal_relocs += rel_entries * per;
  }
  if (esdi->rela_info.hdr != nullptr && esdi->rela_info.hdr->sh_size != 0) {
    if (!emit(output, o, esdi->rela_info.hdr, internal_relocs, rela_hash_list))
      return false;
  }
  return true;
}

bool elf_link_input_qel(elf_final_link_info *flinfo, qel_file *input) {
  qel_file *output = flinfo->output_file;
  qel_link_info *info = flinfo->info;
  const elf_backend_data *bed = get_elf_backend_data(input);
  elf_link_hash_table *htab = elf_hash_table(info);

  // A shared object adds symbols to the link but no bytes or local symbols to the output.
  if (input->flags & dynamic)
    return true;

  elf_obj_data *tdata = elf_tdata(input);
  elf_internal_shdr *symtab_hdr = &tdata->symtab_hdr;
  unsigned int sym_size = bed->size_info->sym_size;
  size_t locsymcount, extsymoff;
  // Under bad_symtab the locals don't all come before the globals, so sh_info can't divide them.
  // The whole table is then taken as the local range, and a global is known by its null entry in
  // local_sections.
  if (tdata->bad_symtab) {
    locsymcount = sym_size != 0 ? symtab_hdr->sh_size / sym_size : 0;
    extsymoff = 0;
  } else {
    locsymcount = symtab_hdr->sh_info;
    extsymoff = symtab_hdr->sh_info;
  }

  // The buffers were sized by count_relocations from the same headers. A larger count here would
  // run past local_indices and local_sections.
  if (locsymcount > flinfo->max_sym_count) {
    qel_set_error(error_bad_value);
    return false;
  }
  elf_internal_sym *isymbuf = nullptr;
  if (locsymcount != 0) {
    isymbuf = qel_elf_get_elf_syms(input, symtab_hdr, locsymcount, 0, flinfo->internal_syms, flinfo->external_syms,
                                   flinfo->local_shndx);
    if (isymbuf == nullptr)
      return false;
  }
  flinfo->isymbuf = isymbuf;

  // Local symbols.
  bool have_file_sym = false;
  for (size_t i = 0; i < locsymcount; i++) {
    elf_internal_sym *isym = &isymbuf[i];
    // Both entries are set before any test can skip the symbol, because the buffers still hold the
    // previous input's values.
    flinfo->local_indices[i] = -1;
    flinfo->local_sections[i] = nullptr;
    if (tdata->bad_symtab && ELF_ST_BIND(isym->st_info) != STB_LOCAL)
      continue;
    qel_section *isec;
    if (isym->st_shndx == SHN_UNDEF)
      isec = qel_und_section_ptr;
    else if (isym->st_shndx == SHN_IABS)
      isec = qel_abs_section_ptr;
    else if (isym->st_shndx == SHN_ICOMMON)
      isec = qel_com_section_ptr;
    else
      isec = qel_section_from_elf_index(input, isym->st_shndx);
    if (isec == nullptr)
      continue;
    // The symbol follows its string or constant to where merging put it, which may be in another
    // input section, so isec can change too. A section symbol is left alone: it stands for the
    // section as a whole, not for one entry.
    if (isec->sec_info_kind == sec_info_merge && ELF_ST_TYPE(isym->st_info) != STT_SECTION)
      isym->st_value = _qel_merged_section_offset(output, &isec, elf_section_data_of(isec)->sec_info, isym->st_value);
    // Stored before the filters below, as relocating needs the section of a symbol even when the
    // symbol isn't written.
    flinfo->local_sections[i] = isec;

    // A symbol skipped here or further down keeps index -1, and write_local_now may still write it
    // on demand. Section symbols are replaced by those of the output sections.
    if (i == 0 || ELF_ST_TYPE(isym->st_info) == STT_SECTION || info->strip == strip_all || info->discard == discard_all)
      continue;
    // The section has no output section, or one that has been taken off the output's list, so the
    // symbol would have no section to name.
    if (!qel_is_und_section(isec) && isym->st_shndx < SHN_ILORESERVE &&
        (isec->output_section == nullptr ||
         (!qel_is_abs_section(isec->output_section) && qel_section_removed_from_list(output, isec->output_section))))
      continue;
    const char *name = qel_elf_string_from_elf_section(input, symtab_hdr->sh_link, isym->st_name);
    if (name == nullptr)
      return false;
    if (info->strip == strip_some && qel_hash_lookup(info->keep_hash, name, false, false) == nullptr)
      continue;
    // Only names the target regards as local labels are dropped here: all of them under
    // discard_locals, but under discard_merge_locals just those in merged sections of a link that
    // isn't relocatable.
    if ((info->discard == discard_locals ||
         (info->discard == discard_merge_locals && (isec->flags & sec_merge) != 0 && !info->relocatable)) &&
        input->target->is_local_label_name(input, name))
      continue;
    // Symbols of a discarded copy are not written.
    if (isym->st_shndx < SHN_ILORESERVE && isym->st_shndx != SHN_UNDEF && discarded_section(isec))
      continue;

    if (ELF_ST_TYPE(isym->st_info) == STT_FILE) {
      flinfo->file_symbol_count++;
      have_file_sym = true;
    } else if (!have_file_sym) {
      // The input has brought no STT_FILE symbol before its first local, so one with its file name
      // is made. Without it the locals would seem to belong to the file symbol of the input linked
      // before.
      elf_internal_sym fsym{};
      fsym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, STT_FILE);
      fsym.st_shndx = SHN_IABS;
      if (elf_link_output_sym(flinfo, input->filename, &fsym, qel_abs_section_ptr, nullptr) == 0)
        return false;
      flinfo->file_symbol_count++;
      have_file_sym = true;
    }

    elf_internal_sym osym = *isym;
    // The undefined, absolute and common sections stand for themselves in the output; any other
    // section is replaced by its output section.
    qel_section *osec =
        qel_is_und_section(isec) || qel_is_abs_section(isec) || qel_is_com_section(isec) ? isec : isec->output_section;
    osym.st_shndx = _qel_elf_section_from_qel_section(output, osec);
    if (osym.st_shndx == SHN_BAD)
      return false;
    // Values in the constant sections don't depend on the layout, so nothing is added to them.
    if (!qel_is_const_section(isec)) {
      osym.st_value += isec->output_offset;
      if (!info->relocatable) {
        osym.st_value += osec->vma;
        if (ELF_ST_TYPE(osym.st_info) == STT_TLS) {
          QEL_ASSERT(module, htab->tls_section != nullptr);
          if (htab->tls_section != nullptr)
            osym.st_value -= htab->tls_section->vma;
        }
      }
    }
    uint32_t index = output->symcount;
    int ret = elf_link_output_sym(flinfo, name, &osym, isec, nullptr);
    if (ret == 0)
      return false;
    // Set only when the symbol was written. One the back end's hook dropped keeps -1, since no
    // index was used up for it.
    if (ret == 1)
      flinfo->local_indices[i] = (int32_t)index;
  }

  // The sections.
  for (qel_section *o = input->sections; o != nullptr; o = o->next) {
    // count_relocations marks the input sections that some link order of the output refers to. An
    // unmarked one has no place in the output.
    if (!o->linker_mark)
      continue;
    // sh_info of a group section is the symbol table index of the group's signature. In a
    // relocatable output it must be the symbol's new index, so it is worked out here, while the
    // input's symbols are at hand.
    if (info->relocatable && (o->flags & (sec_group | sec_linker_created)) == sec_group &&
        o->output_section != nullptr && !qel_is_abs_section(o->output_section)) {
      unsigned long symndx = elf_section_data_of(o)->own_shdr.sh_info;
      qel_section *osec = o->output_section;
      elf_section_data *esdo = elf_section_data_of(osec);
      if (symndx >= locsymcount || (tdata->bad_symtab && flinfo->local_sections[symndx] == nullptr)) {
        // Index 0 to the end of the symbol table is the valid range. The subtraction on both sides
        // makes the result usable as an index into the hash array, which starts at extsymoff.
        if (symndx - extsymoff >= (sym_size != 0 ? symtab_hdr->sh_size / sym_size : 0) - extsymoff) {
          qel_set_error(error_bad_value);
          return false;
        }
        elf_link_hash_entry **hashes = elf_sym_hashes(input);
        if (hashes == nullptr || hashes[symndx - extsymoff] == nullptr) {
          qel_set_error(error_bad_value);
          return false;
        }
        elf_link_hash_entry *sh = elf_follow_link(hashes[symndx - extsymoff]);
        // The index of a global signature isn't known yet. The symbol is marked so that it is
        // written, and sh_info gets elf_group_signature_global in place of an index.
        sh->indx = indx_wanted;
        esdo->own_shdr.sh_info = elf_group_signature_global;
      } else if (ELF_ST_TYPE(isymbuf[symndx].st_info) == STT_SECTION) {
        // A section symbol as the signature becomes the symbol of its output section, or 0 when
        // that section has no output section.
        qel_section *ss = flinfo->local_sections[symndx];
        esdo->own_shdr.sh_info =
            ss != nullptr && ss->output_section != nullptr ? (uint32_t)ss->output_section->target_index : 0;
      } else {
        if (flinfo->local_indices[symndx] == -1) {
          long idx;
          if (!write_local_now(flinfo, input, symndx, o->output_offset, &idx))
            return false;
        }
        esdo->own_shdr.sh_info = (uint32_t)flinfo->local_indices[symndx];
      }
    }

    // A group's output contents are made from its members' output
    // sections when the link ends.
    if ((o->flags & sec_group) != 0)
      continue;
    // An empty section still goes on if it has relocations, as these may have to be emitted.
    // Sections the linker created aren't copied from the input.
    if ((o->flags & sec_has_contents) == 0 || (o->size == 0 && (o->flags & sec_reloc) == 0) ||
        (o->flags & sec_linker_created) != 0)
      continue;

    elf_section_data *esd = elf_section_data_of(o);
    elf_input_ahead::section_ahead *ahead = flinfo->ahead != nullptr ? flinfo->ahead->find(o) : nullptr;
    // The bytes come from the first source that has them: contents already held by the section,
    // bytes placed in the output ahead of time, a copy read ahead, or a read into the shared
    // buffer now. Only the second kind goes through write_placed_contents afterwards.
    qel_byte *contents = esd->own_shdr.contents;
    // Bytes placed in the output are relocated where they are.
    bool placed = contents == nullptr && ahead != nullptr && ahead->placed != nullptr;
    if (placed)
      contents = ahead->placed;
    if (contents == nullptr && ahead != nullptr && ahead->contents != nullptr)
      contents = ahead->contents.get();
    if (contents == nullptr) {
      // Large enough for any section linked here: count_relocations took the larger of rawsize and
      // size over all marked sections.
      contents = flinfo->contents;
      if (!qel_get_full_section_contents(input, o, &contents))
        return false;
    }

    if ((o->flags & sec_reloc) != 0 && o->reloc_count != 0) {
      // Relocations read ahead belong to `ahead`, and those read here go into the link's own
      // buffers with `keep` false, so nothing has to be freed at the end of the section.
      elf_internal_rela *internal_relocs = ahead != nullptr && !ahead->relocs.empty() ? ahead->relocs.data() : nullptr;
      if (internal_relocs == nullptr)
        internal_relocs = _qel_elf_link_read_relocs(input, o, flinfo->external_relocs, flinfo->internal_relocs, false);
      if (internal_relocs == nullptr)
        return false;

      // Constructor tables placed in the init arrays run in the opposite
      // order, so their words are reversed.
      unsigned int a = address_bytes(output);
      const char *oname = o->output_section != nullptr ? o->output_section->name : "";
      if (o->size > a &&
          ((strncmp(o->name, ".ctors", 6) == 0 && strcmp(oname, ".init_array") == 0) ||
           (strncmp(o->name, ".dtors", 6) == 0 && strcmp(oname, ".fini_array") == 0)) &&
          (o->name[6] == '.' || o->name[6] == '\0')) {
        // There must be one relocation for each word, or reversing the words could split an entry:
        // 24 bytes of 8-byte words need exactly 3 relocations.
        if (o->size != (qel_size)o->reloc_count * a) {
          _qel_error_handler("error: %B: size of section %A is not multiple of address size", input, o);
          qel_set_error(error_bad_value);
          return false;
        }
        // Only a mark: write_section_contents does the reversal after the section is relocated, so
        // the relocations' offsets still fit the bytes while they are applied.
        o->flags |= sec_elf_reverse_copy;
      }

      int action = discarded_unchecked;
      if (o->sec_info_kind != sec_info_stabs && o->sec_info_kind != sec_info_eh_frame &&
          !(bed->ignore_discarded_relocs != nullptr && bed->ignore_discarded_relocs(o)))
        action =
            (int)(bed->action_discarded != nullptr ? bed->action_discarded(o) : _qel_elf_default_action_discarded(o));

      size_t nrel = (size_t)o->reloc_count * bed->size_info->relocs_per_external;
      elf_link_hash_entry **sym_hashes = elf_sym_hashes(input);
      size_t nglobals = (sym_size != 0 ? symtab_hdr->sh_size / sym_size : 0);
      // Goes over the relocations before the back end sees them: each must name a symbol that
      // exists, expression symbols get their values, and references to discarded sections are
      // reported or sent to the copy that was kept.
      for (size_t k = 0; k < nrel; k++) {
        elf_internal_rela *rel = &internal_relocs[k];
        unsigned long r_symndx = (unsigned long)r_sym_of(input, rel->r_info);
        if (r_symndx == 0)
          continue;
        // Points at the record of the symbol's section. For a local it is the entry in
        // local_sections, so a change made through it reaches relocate_section; for a global it is
        // the variable gsec, and the change ends with this iteration. Comparing ps with &gsec also
        // tells the two kinds apart.
        qel_section **ps = nullptr;
        qel_section *gsec = nullptr;
        const char *sym_name;
        if (r_symndx >= locsymcount || (tdata->bad_symtab && flinfo->local_sections[r_symndx] == nullptr)) {
          elf_link_hash_entry *gh = sym_hashes != nullptr && r_symndx - extsymoff < nglobals - extsymoff
                                        ? sym_hashes[r_symndx - extsymoff]
                                        : nullptr;
          if (gh == nullptr) {
            char buf[32];
            snprintf(buf, sizeof buf, "%016llx", (unsigned long long)rel->r_info);
            _qel_error_handler("error: %B contains a reloc (0x%s) for section %A that references a non-existent "
                               "global symbol",
                               input, o, buf);
            qel_set_error(error_bad_value);
            return false;
          }
          gh = elf_follow_link(gh);
          if (elf_defined(gh))
            gsec = gh->root.u.def.section;
          ps = &gsec;
          sym_name = gh->root.root.string;
        } else {
          ps = &flinfo->local_sections[r_symndx];
          sym_name = qel_elf_sym_name(input, symtab_hdr, &isymbuf[r_symndx], *ps);
        }
        unsigned int stype = ps == &gsec ? elf_follow_link(sym_hashes[r_symndx - extsymoff])->sym_type
                                         : ELF_ST_TYPE(isymbuf[r_symndx].st_info);
        if (!info->relocatable && ps != &gsec && (stype == STT_RELC || stype == STT_SRELC)) {
          // The symbol's name is an expression; it becomes absolute.
          complex_reloc_env env{info, output, input, isymbuf, locsymcount, flinfo->local_sections};
          // The address of the relocated field in the output: with the output section at 0x1000,
          // an output_offset of 0x20 and an r_offset of 4 it is 0x1024.
          qel_vma dot = o->output_section->vma + o->output_offset + rel->r_offset;
          if (!qel_elf_eval_complex_symbol(&env, &isymbuf[r_symndx], dot))
            return false;
          // The expression has been turned into a plain number, so the symbol counts as absolute
          // from here on and the test for discarded sections below passes it.
          flinfo->local_sections[r_symndx] = qel_abs_section_ptr;
          stype = STT_NOTYPE;
        }
        if (!info->relocatable && (stype == STT_RELC || stype == STT_SRELC)) {
          // A global expression symbol (or a local one under a bad symbol
          // table) becomes defined in the absolute section.
          complex_reloc_env env{info, output, input, isymbuf, locsymcount, flinfo->local_sections};
          qel_vma dot = o->output_section->vma + o->output_offset + rel->r_offset;
          elf_link_hash_entry *gh = elf_follow_link(sym_hashes[r_symndx - extsymoff]);
          if (!qel_elf_eval_complex_entry(&env, gh, dot))
            return false;
          gsec = qel_abs_section_ptr;
          stype = STT_NOTYPE;
        }
        // discarded_unchecked is -1, which has every bit set, so it must be ruled out before the
        // bits of `action` are tested one by one.
        if (action != discarded_unchecked && *ps != nullptr && discarded_section(*ps)) {
          if (action & discarded_complain)
            info->callbacks->einfo("%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of "
                                   "%B\n",
                                   sym_name, o, input, *ps, (*ps)->owner);
          // The reference to a dropped duplicate is moved to the matching section that stayed in
          // the link. When no such section is found, the entry is left as it is.
          if (action & discarded_use_kept) {
            qel_section *kept = _qel_elf_check_kept_section(*ps, info);
            if (kept != nullptr && ps != &gsec)
              *ps = kept;
          }
        }
      }

      int ret = 0;
      if (bed->relocate_section == nullptr) {
        _qel_report_unsupported(input, "relocating ELF sections for this machine");
        qel_set_error(error_invalid_operation);
        return false;
      }
      // Works on `contents` in place and uses local_sections as changed above. The relocations
      // still have input offsets and input symbol numbers at this point.
      ret = bed->relocate_section(output, info, input, o, contents, internal_relocs, isymbuf, flinfo->local_sections);
      if (ret == relocate_section_failed)
        return false;
      // Must come after relocate_section: emit_section_relocs rewrites the same array with output
      // offsets and symbol indices, which the back end could no longer apply to the input section.
      if (ret == relocate_section_emit_relocs || info->relocatable || info->emit_relocs) {
        if (!emit_section_relocs(flinfo, input, o, internal_relocs, locsymcount, extsymoff))
          return false;
      }
    }

    if (!(placed ? write_placed_contents(flinfo, o, contents) : write_section_contents(flinfo, o, contents)))
      return false;
  }
  return true;
}

// One relocation asked for by a relocation link order.
bool elf_reloc_link_order(qel_file *output, qel_link_info *info, qel_section *osec, link_order *lo) {
  link_order_reloc *r = lo->u.reloc.p;
  const reloc_howto *howto = qel_reloc_type_lookup(output, r->reloc);
  if (howto == nullptr) {
    qel_set_error(error_bad_value);
    return false;
  }
  qel_vma addend = r->addend;
  elf_section_data *esdo = elf_section_data_of(osec);
  elf_reloc_data *reldata;
  bool rela;
  // The output section's REL header is taken if there is one, otherwise the RELA header. This
  // decides the entry's form and whether it has an addend field.
  if (esdo->rel_info.hdr != nullptr) {
    reldata = &esdo->rel_info;
    rela = false;
  } else if (esdo->rela_info.hdr != nullptr) {
    reldata = &esdo->rela_info;
    rela = true;
  } else {
    qel_set_error(error_bad_value);
    return false;
  }
  // The entry must have been counted by count_relocations. Otherwise it would be written past the
  // header's contents.
  if ((uint64_t)(reldata->count + 1) * reldata->hdr->sh_entsize > reldata->hdr->sh_size) {
    qel_set_error(error_bad_value);
    return false;
  }
  // The hash place that belongs to the entry about to be added. It is set in each branch below: to
  // a symbol whose index is still to come, or to null when the index is final.
  elf_link_hash_entry **rel_hash = reldata->hashes + reldata->count;
  long indx;
  if (lo->type == link_order_section_reloc) {
    indx = r->u.section->target_index;
    QEL_ASSERT(module, indx != 0);
    *rel_hash = nullptr;
  } else {
    link_hash_entry *bh = qel_wrapped_link_hash_lookup(output, info, r->u.name, false, false, true);
    indx = 0;
    if (bh != nullptr && (bh->type == link_hash_defined || bh->type == link_hash_defweak)) {
      qel_section *section = bh->u.def.section;
      indx = section->output_section->target_index;
      *rel_hash = nullptr;
      addend += section->output_section->vma + section->output_offset;
    } else if (bh != nullptr) {
      elf_link_hash_entry *h = elf_entry(bh);
      // Neither defined nor unknown: the symbol must be written, and elf_link_adjust_relocs puts
      // in its index afterwards. Until then the entry carries index 0.
      h->indx = indx_wanted;
      *rel_hash = h;
    } else {
      *rel_hash = nullptr;
      // The name isn't in the table. If the callback lets the link go on, the relocation is
      // written against symbol 0.
      if (!info->callbacks->unattached_reloc(info, r->u.name, nullptr, nullptr, 0))
        return false;
    }
  }

  // For such a howto the addend is kept in the section's bytes, so it is worked into a zeroed
  // field and written at the link order's offset. An addend of 0 needs no write.
  if (howto->partial_inplace && addend != 0) {
    qel_size size = qel_get_reloc_size(howto);
    std::vector<qel_byte> buf(size != 0 ? size : 1, 0);
    qel_reloc_status rstat = _qel_relocate_contents(howto, output, addend, buf.data());
    // An overflow is put to the callback, which may let the link go on; any other bad result is
    // taken as a broken internal rule.
    if (rstat == reloc_status_overflow) {
      const char *name = lo->type == link_order_section_reloc ? r->u.section->name : r->u.name;
      if (!info->callbacks->reloc_overflow(info, nullptr, name, howto->name, addend, nullptr, nullptr, 0))
        return false;
    } else if (rstat != reloc_status_ok) {
      _qel_abort(module, __LINE__, "elf_reloc_link_order");
    }
    if (!qel_set_section_contents(output, osec, buf.data(), (file_ptr)lo->offset, size))
      return false;
  }

  // In a relocatable output r_offset is relative to the section, otherwise it is an address, so
  // the vma is added only in the second case.
  qel_vma offset = lo->offset;
  if (!info->relocatable)
    offset += osec->vma;
  const elf_size_info *size = elf_size_of(output);
  elf_internal_rela irel[3] = {};
  unsigned int per = size->relocs_per_external;
  for (unsigned int k = 0; k < per && k < 3; k++)
    irel[k].r_offset = offset;
  // Only the first internal relocation carries the symbol and type; any further ones of the same
  // external entry have just the offset.
  irel[0].r_info = r_info_of(output, (uint64_t)indx, howto->type);
  if (rela)
    irel[0].r_addend = (int64_t)addend;
  unsigned char *erel = reldata->hdr->contents + (uint64_t)reldata->count * reldata->hdr->sh_entsize;
  if (rela)
    size->swap_reloca_out(output, irel, erel);
  else
    size->swap_reloc_out(output, irel, erel);
  reldata->count++;
  return true;
}

// Puts the final .symtab indices of global symbols into the output
// relocations that refer to them.
void elf_link_adjust_relocs(qel_file *output, elf_reloc_data *reldata) {
  // Runs when the global symbols have been written, since it reads the index that
  // elf_link_output_extsym left in h->indx. It works on the section contents in memory.
  const elf_size_info *size = elf_size_of(output);
  elf_internal_shdr *hdr = reldata->hdr;
  void (*swap_in)(qel_file *, const unsigned char *, elf_internal_rela *);
  void (*swap_out)(qel_file *, const elf_internal_rela *, unsigned char *);
  if (hdr->sh_entsize == size->rel_size) {
    swap_in = size->swap_reloc_in;
    swap_out = size->swap_reloc_out;
  } else if (hdr->sh_entsize == size->rela_size) {
    swap_in = size->swap_reloca_in;
    swap_out = size->swap_reloca_out;
  } else {
    _qel_abort(module, __LINE__, "elf_link_adjust_relocs");
  }
  // The array below has three elements, so a back end with more internal relocations per entry
  // can't be served.
  if (size->relocs_per_external > 3)
    _qel_abort(module, __LINE__, "elf_link_adjust_relocs");
  bool is32 = size->elf_class == ELFCLASS32;
  unsigned char *erela = hdr->contents;
  for (unsigned int i = 0; i < reldata->count; i++, erela += hdr->sh_entsize) {
    // A null entry marks a relocation whose index was final when it was written, such as one
    // against a local or section symbol or one without a symbol.
    elf_link_hash_entry *h = reldata->hashes != nullptr ? reldata->hashes[i] : nullptr;
    if (h == nullptr)
      continue;
    // A negative value would mean that the symbol was marked as wanted but not written by the
    // passes over the global table.
    QEL_ASSERT(module, h->indx >= 0);
    elf_internal_rela irela[3];
    swap_in(output, erela, irela);
    // Puts the index into each internal part of the entry and keeps its type; offset and addend go
    // back as they were read.
    for (unsigned int k = 0; k < size->relocs_per_external; k++) {
      if (is32)
        irela[k].r_info = ELF32_R_INFO((uint64_t)h->indx, ELF32_R_TYPE(irela[k].r_info));
      else
        irela[k].r_info = ELF64_R_INFO((uint64_t)h->indx, ELF64_R_TYPE(irela[k].r_info));
    }
    swap_out(output, irela, erela);
  }
}

// ---- The final link's steps ----

struct final_link_sizes {
  // The largest need of a single input or section, not a sum over the link, as the buffers serve
  // one input at a time.
  qel_size max_contents_size = 0;
  qel_size max_external_reloc_size = 0;
  qel_size max_internal_reloc_count = 0;
  qel_size max_sym_count = 0;
  qel_size max_sym_shndx_count = 0;
  bool merged = false;
};

void choose_attribute_section(qel_file *output, qel_section **attr_section, qel_vma *attr_size) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  *attr_section = nullptr;
  *attr_size = 0;
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    bool named = (bed->obj_attrs_section != nullptr && strcmp(o->name, bed->obj_attrs_section) == 0) ||
                 strcmp(o->name, ".zaq.attributes") == 0;
    if (!named)
      continue;
    // The attributes of the output are written as one block when the link ends, so the inputs' own
    // copies lose sec_has_contents, which keeps elf_link_input_qel from copying them.
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next)
      if (p->type == link_order_indirect)
        p->u.indirect.section->flags &= ~sec_has_contents;
    *attr_size = qel_elf_obj_attr_size(output);
    if (*attr_size != 0) {
      qel_set_section_size(output, o, *attr_size);
      // Without link orders neither count_relocations nor link_all_inputs finds anything to do for
      // this section. Its contents are written near the end of qel_elf_final_link.
      o->link_order_head.link_order = nullptr;
      o->link_order_tail.link_order = nullptr;
      *attr_section = o;
    } else {
      // There are no attributes to write, so the section is left out.
      o->flags |= sec_exclude;
    }
  }
}

void count_relocations(qel_file *output, qel_link_info *info, bool emit_relocs, final_link_sizes *sz) {
  // Must run before file positions are computed and buffers allocated. It marks the input sections
  // that are linked, finds the largest buffer sizes, and counts the relocations each output
  // section will hold.
  const elf_backend_data *obed = get_elf_backend_data(output);
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    elf_section_data *esdo = elf_section_data_of(o);
    o->reloc_count = 0;
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      unsigned int count = 0;
      if (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc) {
        count = 1;
      } else if (p->type == link_order_indirect) {
        qel_section *sec = p->u.indirect.section;
        sec->linker_mark = 1;
        if (sec->flags & sec_merge)
          sz->merged = true;
        // In a section that holds relocations as its contents, reloc_count counts those entries
        // (see elf_append_rela), not relocations that apply to the section, so it mustn't be added
        // here.
        uint32_t otype = esdo->own_shdr.sh_type;
        if (otype == SHT_REL || otype == SHT_RELA)
          count = 0;
        else if (emit_relocs)
          count = sec->reloc_count;
        else if (obed->count_relocs != nullptr)
          count = obed->count_relocs(info, sec);
        // A section that was edited may be read at its old size, so the larger of the two sizes is
        // needed.
        qel_size csize = sec->rawsize > sec->size ? sec->rawsize : sec->size;
        if (csize > sz->max_contents_size)
          sz->max_contents_size = csize;
        qel_file *sub = sec->owner;
        if (sub != nullptr && is_elf_file(sub) && (sub->flags & dynamic) == 0 && sec->format_data != nullptr) {
          elf_obj_data *t = elf_tdata(sub);
          unsigned int sym_size = elf_size_of(sub)->sym_size;
          // The same rule by which elf_link_input_qel gets locsymcount. The two must agree, as
          // that count is checked against the maximum found here.
          qel_size symcount =
              t->bad_symtab ? (sym_size != 0 ? t->symtab_hdr.sh_size / sym_size : 0) : t->symtab_hdr.sh_info;
          if (symcount > sz->max_sym_count)
            sz->max_sym_count = symcount;
          if (symcount > sz->max_sym_shndx_count && t->symtab_shndx_section != 0)
            sz->max_sym_shndx_count = symcount;
          if (sec->flags & sec_reloc) {
            elf_section_data *esdi = elf_section_data_of(sec);
            // Both headers together, since one buffer is handed to the reader for the two of them.
            qel_size ext = (esdi->rel_info.hdr != nullptr ? esdi->rel_info.hdr->sh_size : 0) +
                           (esdi->rela_info.hdr != nullptr ? esdi->rela_info.hdr->sh_size : 0);
            if (ext > sz->max_external_reloc_size)
              sz->max_external_reloc_size = ext;
            if (sec->reloc_count > sz->max_internal_reloc_count)
              sz->max_internal_reloc_count = sec->reloc_count;
          }
        }
      }
      if (count == 0)
        continue;
      o->reloc_count += count;
      // Emitted relocations keep the form they had in the input, so REL and RELA entries are
      // counted apart. A relocation that isn't copied from an ELF input goes to the one form that
      // use_rela_p names.
      if (p->type == link_order_indirect && emit_relocs) {
        qel_section *sec = p->u.indirect.section;
        if (sec->format_data != nullptr && sec->owner != nullptr && is_elf_file(sec->owner)) {
          elf_section_data *esdi = elf_section_data_of(sec);
          esdo->rel_info.count += (unsigned int)reloc_entries(esdi->rel_info.hdr);
          esdo->rela_info.count += (unsigned int)reloc_entries(esdi->rela_info.hdr);
        }
      } else if (o->use_rela_p) {
        esdo->rela_info.count += count;
      } else {
        esdo->rel_info.count += count;
      }
    }
    // Set either way, as the flag later decides which output sections get relocation buffers and
    // have their indices adjusted.
    if (o->reloc_count > 0)
      o->flags |= sec_reloc;
    else
      o->flags &= ~sec_reloc;
    // A section that isn't loaded has no address. With a vma of 0, the values of symbols in it are
    // plain offsets, unless the user asked for an address.
    if ((o->flags & sec_alloc) == 0 && !o->user_set_vma)
      o->vma = 0;
  }
}

void find_tls_segment(qel_file *output, elf_link_hash_table *htab, unsigned int static_tls_alignment) {
  if (htab->tls_section == nullptr) {
    // Sizing the dynamic sections usually chooses it; a static link
    // without that step takes the first TLS output section.
    for (qel_section *o = output->sections; o != nullptr; o = o->next)
      if (o->flags & sec_thread_local) {
        htab->tls_section = o;
        break;
      }
  }
  qel_section *first = htab->tls_section;
  if (first == nullptr)
    return;
  qel_vma end = first->vma;
  // The TLS sections follow one another, so the walk stops at the first section without the flag,
  // and `end` is that of the last one seen.
  for (qel_section *o = first; o != nullptr && (o->flags & sec_thread_local) != 0; o = o->next) {
    qel_size size = o->size;
    // A TLS section without contents may have a size of 0 here. Its extent is then taken from its
    // last link order.
    if (size == 0 && (o->flags & sec_has_contents) == 0 && o->link_order_tail.link_order != nullptr)
      size = o->link_order_tail.link_order->offset + o->link_order_tail.link_order->size;
    end = o->vma + size;
  }
  // Rounds the end up to the first section's alignment, unless the back end has rules of its own
  // for static TLS. For a segment from 0x1200 to 0x1234 and an alignment of 16, the end becomes
  // 0x1240 and tls_size 0x40.
  if (static_tls_alignment == 1) {
    qel_vma mask = ((qel_vma)1 << first->alignment_power) - 1;
    end = (end + mask) & ~mask;
  }
  htab->tls_size = end - first->vma;
}

void free_buffers(elf_final_link_info *flinfo, qel_file *output) {
  // Runs after success and failure alike. A buffer that was not allocated is null, because the
  // state starts out zeroed, and free accepts that.
  flinfo->symbol_strings.release();
  free(flinfo->contents);
  free(flinfo->external_relocs);
  free(flinfo->internal_relocs);
  free(flinfo->external_syms);
  free(flinfo->local_shndx);
  free(flinfo->internal_syms);
  free(flinfo->local_indices);
  free(flinfo->local_sections);
  free(flinfo->symbol_buffer);
  free(flinfo->shndx_buffer);
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    elf_section_data *esdo = elf_section_data_of(o);
    free(esdo->rel_info.hashes);
    free(esdo->rela_info.hashes);
    // The section data lives on after the link, so the pointers are cleared and nothing can reach
    // the freed arrays through them.
    esdo->rel_info.hashes = nullptr;
    esdo->rela_info.hashes = nullptr;
  }
}

bool write_section_symbols(elf_final_link_info *flinfo, qel_file *output, qel_link_info *info) {
  // Entry 0 of an ELF symbol table is the null symbol, so it is written before anything else.
  // After it come the section symbols, which makes them the first local symbols.
  elf_internal_sym elfsym{};
  elfsym.st_shndx = SHN_UNDEF;
  if (elf_link_output_sym(flinfo, nullptr, &elfsym, qel_und_section_ptr, nullptr) != 1)
    return false;
  unsigned int num = elf_tdata(output)->num_sections;
  // The section list needn't be in the order of the ELF indices, so the sections are sorted into
  // an array first. Indices without a section, such as those of the tables, stay null and get no
  // symbol.
  std::vector<qel_section *> by_index(num, nullptr);
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    int idx = elf_section_data_of(o)->elf_index;
    if (idx > 0 && (unsigned int)idx < num)
      by_index[idx] = o;
  }
  for (unsigned int i = 1; i < num; i++) {
    qel_section *o = by_index[i];
    if (o == nullptr)
      continue;
    // Relocations find the section's symbol through this index, which is the one the symbol is
    // about to take. For that reason any result but 1 is a failure here: a dropped symbol would
    // leave the number to the next one.
    o->target_index = (int)output->symcount;
    elf_internal_sym s{};
    s.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, STT_SECTION);
    s.st_shndx = i;
    s.st_value = info->relocatable ? 0 : o->vma;
    if (elf_link_output_sym(flinfo, nullptr, &s, o, nullptr) != 1)
      return false;
  }
  return true;
}

bool allocate_buffers(elf_final_link_info *flinfo, const final_link_sizes &sz, const elf_size_info *size) {
  auto take = [](qel_size n, qel_size each, auto **out) {
    using T = std::remove_reference_t<decltype(**out)>;
    // Nothing needed is a success that leaves the pointer null. When a later allocation fails, the
    // earlier ones stay in flinfo for free_buffers.
    if (n == 0)
      return true;
    *out = static_cast<T *>(qel_malloc2(n, each));
    return *out != nullptr;
  };
  return take(sz.max_contents_size, 1, &flinfo->contents) &&
         take(sz.max_external_reloc_size, 1, &flinfo->external_relocs) &&
         take(sz.max_internal_reloc_count * size->relocs_per_external, sizeof(elf_internal_rela),
              &flinfo->internal_relocs) &&
         take(sz.max_sym_count, size->sym_size, &flinfo->external_syms) &&
         take(sz.max_sym_count, sizeof(elf_internal_sym), &flinfo->internal_syms) &&
         take(sz.max_sym_count, sizeof(int32_t), &flinfo->local_indices) &&
         take(sz.max_sym_count, sizeof(qel_section *), &flinfo->local_sections) &&
         take(sz.max_sym_shndx_count, sizeof(Elf_External_Sym_Shndx), &flinfo->local_shndx);
}

// The inputs in the order link_all_inputs links them.
std::vector<qel_file *> inputs_in_link_order(qel_file *output) {
  std::vector<qel_file *> order;
  std::unordered_set<const qel_file *> seen;
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      if (p->type != link_order_indirect || !is_elf_input_of_class(p->u.indirect.section->owner, output))
        continue;
      qel_file *sub = p->u.indirect.section->owner;
      // An input usually appears in many link orders but is linked whole at the first, so only its
      // first appearance counts. The tests match those in link_all_inputs, or files would be read
      // ahead in the wrong order.
      if (!sub->output_has_begun && seen.insert(sub).second)
        order.push_back(sub);
    }
  }
  return order;
}

bool link_all_inputs(elf_final_link_info *flinfo, qel_file *output, qel_link_info *info) {
  // With a single worker there is nobody to read ahead, so the list stays empty and the inputs are
  // read as they are linked.
  elf_read_ahead ahead(output, workers_available() > 1 ? inputs_in_link_order(output) : std::vector<qel_file *>{});
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      if (p->type == link_order_indirect && is_elf_input_of_class(p->u.indirect.section->owner, output)) {
        qel_file *sub = p->u.indirect.section->owner;
        // The first link order that refers to an input links all of its marked sections.
        // output_has_begun makes its other link orders do nothing.
        if (!sub->output_has_begun) {
          // The linked inputs' local symbols live in the buffers; the file's
          // own symbols are read over them.
          flinfo->ahead = ahead.begin(sub);
          bool linked = elf_link_input_qel(flinfo, sub);
          // Called whether or not the input was linked, so what was read ahead is given back on
          // failure too. The pointer is cleared because its data belongs to this input alone.
          ahead.end(flinfo->ahead);
          flinfo->ahead = nullptr;
          if (!linked)
            return false;
          sub->output_has_begun = 1;
          // The file's sections are in the output: its bytes need not stay
          // in memory.
          qel_release_mapped_pages(sub);
        }
      } else if (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc) {
        if (!elf_reloc_link_order(output, info, o, p))
          return false;
      } else if (!_qel_default_link_order(output, info, o, p)) {
        if (p->type == link_order_indirect) {
          qel_file *sub = p->u.indirect.section->owner;
          if (sub != nullptr && is_elf_file(sub)) {
            // Inputs of the output's class took the branch above, so an ELF owner seen here has
            // the other class, and the message can name both classes from the output's alone.
            bool out64 = elf_size_of(output)->elf_class == ELFCLASS64;
            _qel_error_handler("%B: file class %s incompatible with %s", sub, out64 ? "ELFCLASS32" : "ELFCLASS64",
                               out64 ? "ELFCLASS64" : "ELFCLASS32");
            qel_set_error(error_wrong_format);
          }
        }
        return false;
      }
    }
  }
  return true;
}

// How far ahead of the entry a listed pass visits it loads, in turn, the
// entries, their names and the records of their sections, and the string
// table slots of the names: each read of a stage finds what the stage
// before it loaded.
constexpr size_t entries_ahead = 16, names_ahead = 8, slots_ahead = 4;

// Starts loading the fields of a symbol's section that writing it reads.
void prefetch_symbol_section(const link_hash_entry *h) {
  // Only these two types have a section in u.def; for others that part of the union means
  // something else and mustn't be followed.
  if (h->type != link_hash_defined && h->type != link_hash_defweak)
    return;
  const qel_section *sec = h->u.def.section;
  __builtin_prefetch(&sec->flags);
  __builtin_prefetch(&sec->output_section);
  __builtin_prefetch(&sec->owner);
}

// One pass of elf_link_output_extsym over the entries listed for it, or
// over the whole table when there is no list or the table changed shape.
void output_extsym_pass(qel_link_info *info, extsym_output_state *eoinfo, const extsym_lists *lists,
                        const std::vector<link_hash_entry *> *listed) {
  const qel_hash_table *ht = &info->hash->table;
  if (listed == nullptr || ht->buckets != lists->buckets || ht->size != lists->size || ht->count != lists->count) {
    // The walk writes the same symbols as the list would, because elf_link_output_extsym itself
    // skips entries that belong to another pass. The list only saves visiting them.
    qel_link_hash_traverse(info->hash, elf_link_output_extsym, eoinfo);
    return;
  }
  const std::vector<link_hash_entry *> &entries = *listed;
  size_t n = entries.size();
  const symbol_string_table &strings = eoinfo->final_info->symbol_strings;
  for (size_t i = 0; i < n; i++) {
    // The three distances count down as an entry comes nearer: entry 20 is loaded while entry 4 is
    // written, its name and section at 12, and its string table slot at 16. The bounds tests keep
    // the last entries from looking past the end.
    if (i + entries_ahead < n)
      elf_prefetch_hash_entry(&entries[i + entries_ahead]->root, ht->entsize);
    if (i + names_ahead < n) {
      __builtin_prefetch(entries[i + names_ahead]->root.string);
      prefetch_symbol_section(entries[i + names_ahead]);
    }
    if (i + slots_ahead < n)
      strings.prefetch(entries[i + slots_ahead]->root.string);
    // Stops at the first failure, as the walk does. The caller sees it in eoinfo->failed.
    if (!elf_link_output_extsym(entries[i], eoinfo))
      return;
  }
}

bool output_global_symbols(elf_final_link_info *flinfo, qel_file *output, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_internal_sym fsym{};
  fsym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, STT_FILE);
  fsym.st_shndx = SHN_IABS;
  // With several STT_FILE symbols a nameless one ends the last input's run, so the symbols made
  // local aren't taken for that input's. With exactly one it is written later, between the two
  // local passes; with none there is no run to end.
  if (flinfo->file_symbol_count > 1 && elf_link_output_sym(flinfo, nullptr, &fsym, qel_abs_section_ptr, nullptr) != 1)
    return false;
  // One light walk sorts the entries for the passes, which then load what
  // they read ahead.
  extsym_lists lists;
  const qel_hash_table *ht = &info->hash->table;
  lists.global.reserve(ht->count);
  qel_link_hash_traverse(info->hash, list_extsym, &lists);
  // Taken after the walk, so they describe the table as it was when the lists were complete.
  lists.buckets = ht->buckets;
  lists.size = ht->size;
  lists.count = ht->count;
  extsym_output_state eoinfo{flinfo, false, true, false, false};
  output_extsym_pass(info, &eoinfo, &lists, &lists.forced_local);
  if (eoinfo.failed)
    return false;
  // The first pass has placed the names that belong with the single input file symbol. This
  // nameless one parts them from the linker's own names, which the second pass writes.
  if (flinfo->file_symbol_count == 1) {
    elf_internal_sym fsym2 = fsym;
    if (elf_link_output_sym(flinfo, nullptr, &fsym2, qel_abs_section_ptr, nullptr) != 1)
      return false;
  }
  if (eoinfo.need_second_pass) {
    eoinfo.second_pass = true;
    output_extsym_pass(info, &eoinfo, &lists, &lists.forced_local);
    if (eoinfo.failed)
      return false;
  }
  // The back end's local symbols have to be written before sh_info is set, as ELF wants the locals
  // ahead of the globals.
  if (bed->output_arch_local_syms != nullptr &&
      !bed->output_arch_local_syms(output, info, flinfo, output_sym_for_backend))
    return false;

  // For a symbol table sh_info is one more than the index of the last local symbol. If 40 symbols
  // have been written, the null symbol among them, it is 40, the index of the first global. No
  // local symbol may be written after this.
  elf_tdata(output)->symtab_hdr.sh_info = output->symcount;

  qel_section *dynsym = flinfo->dynsym_section;
  if (dynsym != nullptr && dynsym->output_section != nullptr && !qel_is_abs_section(dynsym->output_section) &&
      !elf_link_output_dynamic_locals(output, info, dynsym))
    return false;

  eoinfo = extsym_output_state{flinfo, false, false, false, false};
  // Passes the entries that weren't made local. It also writes the dynamic symbols, so it is
  // needed even when nothing goes to .symtab.
  output_extsym_pass(info, &eoinfo, &lists, &lists.global);
  if (eoinfo.failed)
    return false;
  if (bed->output_arch_syms != nullptr && !bed->output_arch_syms(output, info, flinfo, output_sym_for_backend))
    return false;
  // Writes what is still in the buffer. Only then does sh_size have its final value, from which
  // place_tables works out where the next table starts.
  return elf_link_flush_output_syms(flinfo);
}

bool place_tables(elf_final_link_info *flinfo, qel_file *output) {
  elf_obj_data *tdata = elf_tdata(output);
  elf_internal_shdr *symtab_hdr = &tdata->symtab_hdr;
  // The number of symbols wasn't known when the other positions were assigned, so the tables that
  // depend on it are placed here, one after the other behind .symtab.
  file_ptr off = (file_ptr)(symtab_hdr->sh_offset + symtab_hdr->sh_size);
  if (tdata->symtab_shndx_hdr.sh_name != 0 && tdata->symtab_shndx_section != 0) {
    elf_internal_shdr *h = &tdata->symtab_shndx_hdr;
    h->sh_type = SHT_SYMTAB_SHNDX;
    h->sh_entsize = 4;
    h->sh_addralign = 4;
    // One 4-byte entry for each symbol, whether or not its section number needed it; entries that
    // weren't needed are zero.
    h->sh_size = 4 * (uint64_t)output->symcount;
    off = _qel_elf_assign_file_position_for_section(h, off, true);
    if (flinfo->shndx_buffer != nullptr && (qel_seek(output, (file_ptr)h->sh_offset, SEEK_SET) != 0 ||
                                            qel_bwrite(flinfo->shndx_buffer, h->sh_size, output) != h->sh_size))
      return false;
  }
  elf_internal_shdr *strtab = &tdata->strtab_hdr;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = 0;
  strtab->sh_addr = 0;
  // The size is final because the last symbol has been written, and with it the last name added.
  strtab->sh_size = flinfo->symbol_strings.size;
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  off = _qel_elf_assign_file_position_for_section(strtab, off, true);
  // Moves the end of the file's laid-out part past the tables placed here.
  tdata->next_file_pos = off;
  if (output->symcount > 0 &&
      (qel_seek(output, (file_ptr)strtab->sh_offset, SEEK_SET) != 0 ||
       qel_bwrite(flinfo->symbol_strings.bytes, flinfo->symbol_strings.size, output) != flinfo->symbol_strings.size))
    return false;
  return true;
}

// The dynamic steps after every input is linked: the dynamic relocations
// sorted, the late .dynamic values filled, the back end's finishing, the
// text-relocation report and the dynamic object's sections written.
bool finish_dynamic_link(qel_file *output, qel_link_info *info, bool dynamic_link) {
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_file *dynobj = htab->dynobj;
  size_t relative_count = 0;
  qel_section *sorted = nullptr;
  // Sorting comes first, as elf_fix_dynamic_entries is given the number of relative relocations
  // and the sorted section.
  if (dynamic_link && info->combreloc && dynobj != nullptr)
    relative_count = sort_dynamic_relocs(output, info, &sorted);
  if (dynamic_link && !elf_fix_dynamic_entries(output, info, relative_count, sorted))
    return false;
  if (dynobj == nullptr)
    return true;
  const elf_backend_data *bed = get_elf_backend_data(output);
  // The back end finishes its sections after the generic values are in place and before the
  // sections are written out at the end of this function.
  if (bed->finish_dynamic_sections != nullptr && !bed->finish_dynamic_sections(output, info))
    return false;
  elf_check_dynamic_textrel(output, info);
  return elf_write_dynobj_sections(output, info);
}

}  // namespace

bool qel_elf_final_link(qel_file *output, qel_link_info *info) {
  // The rest of the function treats the table's entries as ELF ones, so any other kind of table is
  // refused before anything is changed.
  if (!is_elf_hash_table(info->hash))
    return false;
  if (info->shared)
    output->flags |= dynamic;
  elf_link_hash_table *htab = elf_hash_table(info);
  // The steps depend on one another: counting gives the buffer sizes and relocation room, file
  // positions need the counts, symbol values need the layout, global indices come after all
  // locals, and only then can the relocations be given their final indices.
  _qel_elf_link_free_as_needed_spare(htab);
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_size_info *size = bed->size_info;
  bool dynamic_link = htab->dynamic_sections_created;
  bool emit_relocs = info->relocatable || info->emit_relocs;
  // Zeroed, which free_buffers relies on: an early failure must find null in each pointer that was
  // not set yet.
  elf_final_link_info finfo{};
  elf_final_link_info *flinfo = &finfo;
  flinfo->info = info;
  flinfo->output_file = output;
  if (!flinfo->symbol_strings.init()) {
    flinfo->symbol_strings.release();
    qel_set_error(error_no_memory);
    return false;
  }
  if (dynamic_link) {
    flinfo->dynsym_section = qel_get_linker_section(htab->dynobj, ".dynsym");
    flinfo->hash_section = qel_get_linker_section(htab->dynobj, ".hash");
    flinfo->symver_section = qel_get_linker_section(htab->dynobj, ".zaq.version");
  }

  bool ok = false;
  qel_section *attr_section = nullptr;
  qel_vma attr_size = 0;
  final_link_sizes sz;
  elf_obj_data *tdata = elf_tdata(output);
  bool have_symtab;

  // Before the count, because it empties the attribute section's list of link orders and the
  // inputs in it must not be counted.
  choose_attribute_section(output, &attr_section, &attr_size);
  count_relocations(output, info, emit_relocs, &sz);

  // Symbols defined in merged sections move to where their data went.
  if (!info->relocatable)
    qel_link_hash_traverse(info->hash, _qel_elf_link_sec_merge_syms, output);

  // Emitted relocations need the symbol table even with -s.
  output->symcount = info->strip == strip_all && !emit_relocs ? 0 : 1;
  // The layout is computed just below, so contents written before it would be in the wrong place.
  if (output->output_has_begun) {
    qel_set_error(error_invalid_operation);
    goto error_return;
  }
  if (!_qel_elf_compute_section_file_positions(output, info))
    goto error_return;

  // Turns the counts into room for the entries. The counts then start again at 0 and serve as the
  // place of the next entry while the inputs are linked.
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    elf_section_data *esdo = elf_section_data_of(o);
    if (o->flags & sec_reloc) {
      if (esdo->rel_info.hdr != nullptr && !_qel_elf_link_size_reloc_section(output, &esdo->rel_info))
        goto error_return;
      if (esdo->rela_info.hdr != nullptr && !_qel_elf_link_size_reloc_section(output, &esdo->rela_info))
        goto error_return;
    }
    esdo->rel_info.count = 0;
    esdo->rela_info.count = 0;
  }
  // The sizes of the relocation sections have only just been set, so they couldn't be placed with
  // the others.
  _qel_elf_assign_file_positions_for_relocs(output);

  // From here on this is the number of symbols written and so the index of the next one; the value
  // set earlier served only the layout.
  output->symcount = 0;
  have_symtab = tdata->symtab_section != 0;
  if (have_symtab) {
    elf_internal_shdr *symtab_hdr = &tdata->symtab_hdr;
    symtab_hdr->sh_type = SHT_SYMTAB;
    symtab_hdr->sh_entsize = size->sym_size;
    symtab_hdr->sh_addralign = (uint64_t)1 << size->file_align_log2;
    symtab_hdr->sh_size = 0;
    // Only the start is fixed here. The size is 0 and grows with each flush, so nothing can be
    // placed behind the table until the last symbol is out.
    _qel_elf_assign_file_position_for_section(symtab_hdr, tdata->next_file_pos, true);
  }

  // Twenty symbols to a flush or, when memory may be used freely, as many as the largest input has
  // locals.
  flinfo->symbol_buffer_size = 20;
  if (info->keep_memory && sz.max_sym_count > 20)
    flinfo->symbol_buffer_size = (uint32_t)sz.max_sym_count;
  flinfo->symbol_buffer = static_cast<qel_byte *>(qel_malloc2(flinfo->symbol_buffer_size, size->sym_size));
  if (flinfo->symbol_buffer == nullptr)
    goto error_return;
  // Section numbers from SHN_LORESERVE up don't fit the 16-bit st_shndx, so they need a table of
  // their own. The size is a first estimate, which elf_link_output_sym doubles when it runs out.
  if (tdata->num_sections > (SHN_LORESERVE & 0xffff)) {
    flinfo->shndx_buffer_size = (uint32_t)(2 * sz.max_sym_count + tdata->num_sections + 1000);
    flinfo->shndx_buffer =
        static_cast<Elf_External_Sym_Shndx *>(qel_zmalloc2(flinfo->shndx_buffer_size, sizeof(Elf_External_Sym_Shndx)));
    if (flinfo->shndx_buffer == nullptr)
      goto error_return;
  }

  // Before any input is linked: the null symbol has to be entry 0, and the relocations that are
  // emitted need the sections' target_index.
  if (have_symtab && (info->strip != strip_all || emit_relocs) && !write_section_symbols(flinfo, output, info))
    goto error_return;

  if (!allocate_buffers(flinfo, sz, size))
    goto error_return;
  flinfo->max_sym_count = sz.max_sym_count;

  // Must be known before symbols are written, as the value of a TLS symbol is taken relative to
  // tls_section.
  find_tls_segment(output, htab, bed->static_tls_alignment);

  for (qel_section *o = output->sections; o != nullptr; o = o->next)
    if (!sort_link_order_sections(output, o))
      goto error_return;

  // link_all_inputs uses this flag to link each input once, so a value left from earlier use would
  // make it skip the file.
  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next)
    sub->output_has_begun = 0;
  // What the passes since the symbols went in read of the archives' members
  // is read again as the inputs are linked.
  qel_release_archived_pages(info->input_files);

  if (!link_all_inputs(flinfo, output, info))
    goto error_return;

  // The inputs are linked, so their cached symbol tables aren't read again. The pointer is cleared
  // with the free, as the files themselves stay open.
  if (!info->reduce_memory_overheads) {
    for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
      if (is_elf_file(sub) && sub->format == format_object) {
        free(elf_tdata(sub)->symbol_buffer_cache);
        elf_tdata(sub)->symbol_buffer_cache = nullptr;
      }
    }
  }

  // Without a .symtab (-s) the passes still run: they write the dynamic
  // symbols and let the back end finish them.
  if (!output_global_symbols(flinfo, output, info))
    goto error_return;
  if (have_symtab && !place_tables(flinfo, output))
    goto error_return;

  // Needs the final indices of the global symbols, which the passes above have just assigned.
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & sec_reloc) == 0)
      continue;
    elf_section_data *esdo = elf_section_data_of(o);
    if (esdo->rel_info.hdr != nullptr)
      elf_link_adjust_relocs(output, &esdo->rel_info);
    if (esdo->rela_info.hdr != nullptr)
      elf_link_adjust_relocs(output, &esdo->rela_info);
    o->reloc_count = 0;
  }

  if (!finish_dynamic_link(output, info, dynamic_link))
    goto error_return;

  // The group contents are made from the output sections and the signature symbols, so this waits
  // until the symbols have their indices.
  if (info->relocatable) {
    bool failed = false;
    qel_map_over_sections(output, qel_elf_set_group_contents, &failed);
    if (failed)
      goto error_return;
  }

  if (elf_hash_table(info)->stab_info.stabstr != nullptr &&
      !_qel_write_stab_strings(output, &elf_hash_table(info)->stab_info))
    goto error_return;
  if (info->eh_frame_hdr && !_qel_elf_write_section_eh_frame_hdr(output, info))
    goto error_return;

  tdata->written_by_linker = true;
  if (attr_section != nullptr) {
    std::vector<unsigned char> contents(attr_size);
    qel_elf_set_obj_attr_contents(output, contents.data(), attr_size);
    if (!qel_set_section_contents(output, attr_section, contents.data(), 0, attr_size))
      goto error_return;
  }
  ok = true;

// Success comes through here too, with `ok` set; the buffers are freed in either case.
error_return:
  free_buffers(flinfo, output);
  return ok;
}
