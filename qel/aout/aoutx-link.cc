// Linking with a.out files: the a.out link hash table, adding an object's
// symbols straight from its raw records, the archive member test, and the
// a.out final link (input files one at a time: their symbols, relocated
// text and data, and for a relocatable output their rewritten relocation
// records; then the remaining global symbols, relocations asked for by the
// script, the back end's dynamic data and the string table).
//
// The raw records were checked when read (every name inside the string
// table, no trailing indirect record); the relocation records are checked
// here, one by one, before they touch anything: the place inside its
// section, a symbol index inside the file's table, a segment index naming a
// segment.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/aout/aout.h"
#include "qel/core/libqel.h"
#include "qel/core/reloc.h"
#include "qel/link/archive-scan.h"
#include "qel/link/linker.h"

namespace {

constexpr const char *module = "qel/aout-link";

}  // namespace

// ---------------------------------------------------------------------------
// The hash table.

qel_hash_entry *aout_32_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  // A null entry makes this function allocate the full a.out record. A constructor for a larger
  // record passes in memory it has already allocated, and that is then only initialised.
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(aout_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _qel_link_hash_newfunc(entry, table, name);
  if (entry != nullptr) {
    auto *h = reinterpret_cast<aout_link_hash_entry *>(entry);
    // A false written lets the final link emit the symbol once, and a negative indx tells the
    // relocation code that no output symbol exists for it yet.
    h->written = false;
    h->indx = aout_indx_none;
  }
  return entry;
}

// newfunc and entsize must agree: entsize is the size of the record that newfunc allocates. A
// table that embeds this one passes its own pair here.
bool aout_32_link_hash_table_init(aout_link_hash_table *table, qel_file *output, qel_hash_newfunc_type newfunc,
                                  unsigned int entsize) {
  return _qel_link_hash_table_init(&table->root, output, newfunc, entsize);
}

link_hash_table *aout_32_link_hash_table_create(qel_file *output) {
  // The table is one malloc block, freed here only when initialisation fails. On success the
  // caller gets the address of root, the first member, which is what lets aout_hash_table cast
  // info->hash back to the whole table.
  auto *table = static_cast<aout_link_hash_table *>(qel_malloc(sizeof(aout_link_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!aout_32_link_hash_table_init(table, output, aout_32_link_hash_newfunc, sizeof(aout_link_hash_entry))) {
    free(table);
    return nullptr;
  }
  return &table->root;
}

// ---------------------------------------------------------------------------
// Adding symbols.

bool aout_link_free_symbols(qel_file *file) {
  aout_file_data *data = aout_data(file);
  // Clearing each pointer after freeing it makes a second call harmless, since free accepts null.
  // symbol_hashes is left alone: it is indexed by record number, and the final link still uses it
  // after reading the same records in again.
  free(data->external_symbols);
  data->external_symbols = nullptr;
  data->external_symbol_count = 0;
  // Canonical symbols (read for a message's source line) name their
  // strings in place: the strings then stay until the file is closed.
  if (data->symbols == nullptr) {
    free(data->external_strings);
    data->external_strings = nullptr;
    data->external_string_size = 0;
  }
  return true;
}

namespace {

// One raw record turned into the arguments for add_one_symbol. The value is relative to the
// section, except for a common symbol, where it is the size.
struct incoming {
  bool skip;  // the record does not enter the table
  qel_section *section;
  qel_vma value;
  flagword flags;
};

incoming classify(qel_file *file, const aout_raw_symbol &r) {
  aout_file_data *data = aout_data(file);
  qel_vma value = r.n_value;
  // Raw values are addresses, while table entries hold offsets into a section. With a section vma
  // of 0x1000, a raw value of 0x1040 becomes 0x40; output_address adds the final position back
  // later.
  auto rel = [&](qel_section *s) { return incoming{false, s, value - s->vma, sym_global}; };
  switch (r.n_type) {
  // An external undefined record has two meanings, told apart by its value: zero is a plain
  // reference, and nonzero is a common symbol of that many bytes.
  case N_UNDF | N_EXT:
    if (value == 0)
      return {false, qel_und_section_ptr, 0, 0};
    return {false, qel_com_section_ptr, value, sym_global};
  case N_ABS | N_EXT: return {false, qel_abs_section_ptr, value, sym_global};
  case N_TEXT | N_EXT: return rel(data->text_section);
  case N_DATA | N_EXT:
  case N_SETV | N_EXT: return rel(data->data_section);
  case N_BSS | N_EXT: return rel(data->bss_section);
  case N_INDR | N_EXT: return {false, qel_ind_section_ptr, value, sym_global | sym_indirect};
  case N_COMM | N_EXT: return {false, qel_com_section_ptr, value, sym_global};
  case N_SETA:
  case N_SETA | N_EXT: return {false, qel_abs_section_ptr, value, sym_global | sym_constructor};
  case N_SETT:
  case N_SETT | N_EXT:
    return {false, data->text_section, value - data->text_section->vma, sym_global | sym_constructor};
  case N_SETD:
  case N_SETD | N_EXT:
    return {false, data->data_section, value - data->data_section->vma, sym_global | sym_constructor};
  case N_SETB:
  case N_SETB | N_EXT: return {false, data->bss_section, value - data->bss_section->vma, sym_global | sym_constructor};
  case N_WARNING: return {false, qel_und_section_ptr, value, sym_global | sym_warning};
  // The weak codes are complete type bytes. N_WEAKT is 0x0f and N_WEAKD is 0x10, so bit 0 is part
  // of the code here and not a separate N_EXT flag; it must be neither masked off nor added.
  case N_WEAKU: return {false, qel_und_section_ptr, value, sym_weak};
  case N_WEAKA: return {false, qel_abs_section_ptr, value, sym_weak};
  case N_WEAKT: return {false, data->text_section, value - data->text_section->vma, sym_weak};
  case N_WEAKD: return {false, data->data_section, value - data->data_section->vma, sym_weak};
  case N_WEAKB: return {false, data->bss_section, value - data->bss_section->vma, sym_weak};
  // Local symbols of the plain types end here, so they never enter the table. Their records are
  // handled again when the final link walks the input's symbols.
  default: return {true, nullptr, 0, 0};
  }
}

bool add_object_symbols(qel_file *file, qel_link_info *info) {
  aout_file_data *data = aout_data(file);
  aout_raw_symbol *syms = data->external_symbols;
  qel_size count = data->external_symbol_count;
  char *strings = data->external_strings;
  // Without keep_memory the caller frees the string table soon after this function returns, so
  // names that enter the hash table must be copied.
  bool copy = !info->keep_memory;
  const aout_backend_data *be = aout_backend(file);
  // The back end may replace the records, their count and the strings, so the hash array below is
  // sized only after this call.
  if (be != nullptr && be->add_dynamic_symbols != nullptr &&
      !be->add_dynamic_symbols(file, info, &syms, &count, &strings))
    return false;
  if (count == 0)
    return true;
  // One slot per raw record, zeroed, so that a record skipped below keeps a null slot. The final
  // link indexes this array with symbol numbers taken from relocation records, so slot i must stay
  // matched to record i.
  auto **hashes = static_cast<aout_link_hash_entry **>(qel_zalloc2(file, count, sizeof(aout_link_hash_entry *)));
  if (hashes == nullptr)
    return false;
  data->symbol_hashes = hashes;
  auto add_one = be != nullptr && be->add_one_symbol != nullptr ? be->add_one_symbol : _qel_generic_link_add_one_symbol;

  for (qel_size i = 0; i < count; i++) {
    hashes[i] = nullptr;
    const aout_raw_symbol &r = syms[i];
    if (aout_is_stab(r.n_type))
      continue;
    const char *name = strings + r.n_strx;
    if (r.n_type == N_INDR) {
      i++;  // a local indirect record and the record it names
      continue;
    }
    incoming in = classify(file, r);
    if (in.skip)
      continue;
    const char *string = nullptr;
    // These two kinds take up two records. An external N_INDR names the alias and the next record
    // names its target. N_WARNING carries the message text as its own name and the next record
    // names the symbol, which is why name and string are set the opposite way round below.
    bool pair = r.n_type == (N_INDR | N_EXT) || r.n_type == N_WARNING;
    if (pair) {
      if (i + 1 >= count) {
        // A warning record at the end warns about nothing; an indirect one
        // there was refused when the records were read.
        QEL_ASSERT(module, r.n_type == N_WARNING);
        break;
      }
      if (r.n_type == N_WARNING) {
        string = name;
        name = strings + syms[i + 1].n_strx;
      } else {
        string = strings + syms[i + 1].n_strx;
      }
    }
    link_hash_entry *h = nullptr;
    if (!add_one(info, file, name, in.flags, in.section, in.value, string, copy, false, &h))
      return false;
    hashes[i] = reinterpret_cast<aout_link_hash_entry *>(h);
    // A common symbol's alignment is capped at what the architecture allows for a section. It is
    // lowered when too large and never raised.
    unsigned int power = qel_get_arch_info(file)->section_align_power;
    if (h != nullptr && h->type == link_hash_common && h->u.c.common_info != nullptr &&
        h->u.c.common_info->alignment_power > power)
      h->u.c.common_info->alignment_power = power;
    // An entry still of type new was not given a meaning by the call, so the record is treated as
    // having no entry.
    if (h != nullptr && h->type == link_hash_new)
      hashes[i] = nullptr;
    // The second record of a pair was used up as name or string above. Stepping over it keeps it
    // from being entered as a symbol of its own.
    if (pair) {
      i++;
      hashes[i] = nullptr;
    }
  }
  return true;
}

// Chooses the record types that can matter to an archive search. N_FN has the N_EXT bit set (0x1f)
// but is excluded by name, and the weak definitions are listed because N_WEAKA (0x0e) and N_WEAKD
// (0x10) lack that bit.
bool looked_at(unsigned char type) {
  if ((type & N_EXT) != 0 && !aout_is_stab(type) && type != N_FN)
    return true;
  return type == N_WEAKA || type == N_WEAKT || type == N_WEAKD || type == N_WEAKB;
}

// Whether a member defines, or holds a common of, a symbol the link needs;
// commons of symbols already common grow, those of symbols referenced
// from outside every file pull the member in.
bool member_needed(qel_file *member, qel_link_info *info, bool *needed, const char **why) {
  aout_file_data *data = aout_data(member);
  aout_raw_symbol *syms = data->external_symbols;
  qel_size count = data->external_symbol_count;
  const char *strings = data->external_strings;
  for (qel_size i = 0; i < count; i++) {
    const aout_raw_symbol &r = syms[i];
    unsigned char type = r.n_type;
    if (!looked_at(type)) {
      // Both kinds are followed by a companion record, which must be stepped over too or it would
      // be taken for an independent symbol.
      if (type == N_WARNING || type == N_INDR)
        i++;
      continue;
    }
    const char *name = strings + r.n_strx;
    link_hash_entry *h = qel_link_hash_lookup(info->hash, name, false, false, true);
    // Only symbols that are undefined or common at this moment are of interest. A weak undefined
    // reference has a type of its own and so does not pull in a member.
    if (h == nullptr || (h->type != link_hash_undefined && h->type != link_hash_common)) {
      if (type == (N_INDR | N_EXT))
        i++;
      continue;
    }
    switch (type) {
    case N_TEXT | N_EXT:
    case N_DATA | N_EXT:
    case N_BSS | N_EXT:
    case N_ABS | N_EXT:
    case N_INDR | N_EXT:
      // A definition pulls the member in only for an undefined symbol. One that is already common
      // stays common, and the scan goes on with the next record.
      if (h->type == link_hash_undefined) {
        *needed = true;
        *why = name;
        return true;
      }
      if (type == (N_INDR | N_EXT))
        i++;
      break;
    case N_UNDF | N_EXT:
      // With value zero this is only a reference, which gives no reason to take the member.
      if (r.n_value == 0)
        break;
      if (h->type == link_hash_undefined) {
        // With no owner file the reference came from outside the input files, so there is no file
        // to which a common section could be attached, and the member itself has to be linked.
        if (h->u.undef.owner_file == nullptr) {
          *needed = true;
          *why = name;
          return true;
        }
        // The owner must be read before the entry is turned into a common below, because u.undef
        // and u.c share the same union storage. The common section is then attached to the
        // referring file and not to this member, which may never join the link.
        qel_file *owner = h->u.undef.owner_file;
        auto *c = static_cast<common_info *>(qel_hash_allocate(&info->hash->table, sizeof(common_info)));
        if (c == nullptr)
          return false;
        // The alignment follows the size up to the architecture's limit. A size of 16 gives power
        // 4, which is cut to 2 where the limit is 2.
        unsigned int power = qel_log2(r.n_value);
        unsigned int max_power = qel_get_arch_info(member)->section_align_power;
        c->alignment_power = power > max_power ? max_power : power;
        c->section = qel_generic_common_section_for(owner, qel_com_section_ptr);
        if (c->section == nullptr)
          return false;
        // The entry is changed only after both the allocation and the section lookup have
        // succeeded. needed stays false: the common is recorded without linking the member.
        h->type = link_hash_common;
        h->u.c.common_info = c;
        h->u.c.size = r.n_value;
      } else if (r.n_value > h->u.c.size) {
        h->u.c.size = r.n_value;
      }
      break;
    case N_WEAKA:
    case N_WEAKT:
    case N_WEAKD:
    case N_WEAKB:
      if (h->type == link_hash_undefined) {
        *needed = true;
        *why = name;
        return true;
      }
      break;
    default: break;
    }
  }
  return true;
}

bool aout_link_check_archive_element(qel_file *member, qel_link_info *info, bool *needed) {
  // The records must be in memory before member_needed can compare them with the table. A member
  // that turns out to be needed has them entered from the same copy.
  if (!aout_get_external_symbols(member))
    return false;
  *needed = false;
  const char *why = nullptr;
  if (!member_needed(member, info, needed, &why))
    return false;
  qel_file *file = member;
  if (*needed) {
    qel_file *substitute = nullptr;
    if (!info->callbacks->add_archive_element(info, member, why, &substitute))
      return false;
    // The callback may supply another file to link in the member's place. From here on file means
    // that substitute, so its records are read, entered and released, while the member's own are
    // dropped now unless memory is kept.
    if (substitute != nullptr) {
      if (!info->keep_memory)
        aout_link_free_symbols(member);
      file = substitute;
      if (!aout_get_external_symbols(file))
        return false;
    }
    if (!add_object_symbols(file, info))
      return false;
  }
  // A rejected member gives its records back whatever keep_memory says. An accepted one keeps them
  // only when keep_memory is set.
  if (!*needed || !info->keep_memory)
    aout_link_free_symbols(file);
  return true;
}

}  // namespace

bool aout_32_link_add_symbols(qel_file *file, qel_link_info *info) {
  switch (file->format) {
  case format_object: {
    // Records are read first and entered second; add_object_symbols relies on external_symbols and
    // external_strings being filled in.
    if (!aout_get_external_symbols(file) || !add_object_symbols(file, info))
      return false;
    if (!info->keep_memory)
      aout_link_free_symbols(file);
    return true;
  }
  case format_archive: return _qel_generic_link_add_archive_symbols(file, info, aout_link_check_archive_element);
  default: qel_set_error(error_wrong_format); return false;
  }
}

// ---------------------------------------------------------------------------
// The final link.

namespace {

// An include file's entry: the totals of the headers already written under
// its name.
struct include_total {
  include_total *next;
  int64_t total;
};
// A hash entry keyed by header name. One name can have several totals, because the same header may
// yield different stabs in different inputs.
struct aout_includes_entry {
  qel_hash_entry root;
  include_total *totals;
};

qel_hash_entry *aout_link_includes_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(aout_includes_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = qel_hash_newfunc(entry, table, name);
  if (entry != nullptr)
    reinterpret_cast<aout_includes_entry *>(entry)->totals = nullptr;
  return entry;
}

constexpr unsigned int includes_buckets = 251;

// Everything one final link carries from step to step. treloff, dreloff and symoff are the next
// write positions in the output file and move forward as data is written. The vectors are scratch
// buffers sized once for the largest input and reused for each one.
struct final_link_state {
  qel_link_info *info;
  qel_file *output;
  file_ptr treloff = 0;
  file_ptr dreloff = 0;
  file_ptr symoff = 0;
  qel_stringtab *strtab = nullptr;
  std::vector<qel_byte> contents;
  std::vector<qel_byte> relocs;
  // Maps an input symbol number to its output symbol number, with -1 for a record that was not
  // written. It describes only the input being linked at the moment.
  std::vector<int> symbol_map;
  std::vector<qel_byte> output_syms;
  qel_hash_table includes{};
  bool includes_made = false;
  bool failed = false;  // a traversal's failure
};

// For the output file, external_symbol_count counts the records written so far, so it is also the
// index of the next one. Each write to the symbol table must raise it by one to keep indices and
// file positions in step.
qel_size &output_symbol_counter(qel_file *output) {
  return aout_data(output)->external_symbol_count;
}

bool is_aout_input(const qel_file *file) {
  return file->target->flavour == flavour_aout && file->tdata != nullptr;
}

// The segment code of an output section.
unsigned char output_code(qel_file *output, const qel_section *section) {
  aout_file_data *data = aout_data(output);
  if (section == data->text_section)
    return N_TEXT;
  if (section == data->data_section)
    return N_DATA;
  if (section == data->bss_section)
    return N_BSS;
  // A section other than the three segments has no code of its own, so symbols in it are written
  // as absolute ones.
  return N_ABS;
}

// The address a section's first byte has in the output. A section at offset 0x200 of an output
// section with vma 0x1000 gives 0x1200. Without an output section its own vma is used instead.
qel_vma output_address(const qel_section *section) {
  const qel_section *out = section->output_section != nullptr ? section->output_section : section;
  return out->vma + section->output_offset;
}

// Yields the n_strx for a name: 0 for a null or empty one, otherwise the table offset plus 4,
// because offsets in the file count the size word in front of the strings. An offset of 0 thus
// becomes 4. Pass copy when the name's memory may be freed before the table is written.
bool add_string(final_link_state &st, const char *name, bool copy, qel_size *strx) {
  *strx = 0;
  if (name == nullptr || name[0] == '\0')
    return true;
  qel_size at = _qel_stringtab_add(st.strtab, name, (st.output->flags & traditional_format) == 0, copy);
  if (at == qel_stringtab_failed)
    return false;
  *strx = at + BYTES_IN_WORD;
  return true;
}

// Writes one 12-byte record in the output target's header byte order. The value is cut to 32 bits,
// so a negative include total is stored modulo 2^32.
void put_record(qel_file *output, qel_byte *out, qel_size strx, unsigned char type, unsigned char other, uint16_t desc,
                qel_vma value) {
  output->target->header_put_32(strx, out + nlist_strx_offset);
  out[nlist_type_offset] = type;
  out[nlist_other_offset] = other;
  output->target->header_put_16(desc, out + nlist_desc_offset);
  output->target->header_put_32(value & 0xffffffffu, out + nlist_value_offset);
}

// Without a keep table nothing counts as kept, so strip_some then removes everything that is
// tested against it.
bool in_keep_table(const qel_link_info *info, const char *name) {
  return info->keep_hash != nullptr && qel_hash_lookup(info->keep_hash, name, false, false) != nullptr;
}

// Follows indirect and warning links to the entry that holds the real definition. An entry of any
// other type is returned unchanged.
aout_link_hash_entry *final_entry(aout_link_hash_entry *h) {
  link_hash_entry *e = &h->root;
  for (unsigned int steps = 0; (e->type == link_hash_indirect || e->type == link_hash_warning) && e->u.i.link;
       steps++) {
    if (steps > (1u << 20))
      break;  // a loop of links was refused when made; never walk one forever
    e = e->u.i.link;
  }
  return reinterpret_cast<aout_link_hash_entry *>(e);
}

bool defined(const link_hash_entry *h) {
  return h->type == link_hash_defined || h->type == link_hash_defweak;
}

// Writes one global symbol that no input's records wrote.
bool write_other_symbol(final_link_state &st, aout_link_hash_entry *h) {
  qel_file *output = st.output;
  qel_link_info *info = st.info;
  // A warning entry only wraps the real symbol. If that symbol is missing or was never given a
  // meaning, there is nothing to write.
  if (h->root.type == link_hash_warning) {
    h = reinterpret_cast<aout_link_hash_entry *>(h->root.u.i.link);
    if (h == nullptr || h->root.type == link_hash_new)
      return true;
  }
  const aout_backend_data *be = aout_backend(output);
  // The back end is called before the written test, so it also sees symbols that an input's
  // records have already put out.
  if (be->write_dynamic_symbol != nullptr && !be->write_dynamic_symbol(output, info, h))
    return false;
  if (h->written)
    return true;
  // Set before the stripping tests, so a stripped symbol also counts as dealt with. Its indx stays
  // negative, by which the relocation code recognises that it must be forced out if a relocation
  // needs it.
  h->written = true;
  const char *name = h->root.root.string;
  // A forced entry skips both stripping tests, because a relocation record is about to refer to it
  // by index.
  if (h->indx != aout_indx_forced) {
    if (info->strip == strip_all)
      return true;
    if (info->strip == strip_some && !in_keep_table(info, name))
      return true;
  }
  unsigned char type = 0;
  qel_vma value = 0;
  switch (h->root.type) {
  case link_hash_new:
  case link_hash_indirect:
  case link_hash_warning: return true;
  case link_hash_undefined: type = N_UNDF | N_EXT; break;
  case link_hash_defined:
  case link_hash_defweak: {
    qel_section *sec = h->root.u.def.section;
    qel_section *out = sec->output_section != nullptr ? sec->output_section : sec;
    unsigned char code = qel_is_abs_section(out) ? N_ABS : output_code(output, out);
    if (h->root.type == link_hash_defined)
      type = static_cast<unsigned char>(code | N_EXT);
    else
      type = code == N_TEXT ? N_WEAKT : code == N_DATA ? N_WEAKD : code == N_BSS ? N_WEAKB : N_WEAKA;
    value = h->root.u.def.value + output_address(sec);
    break;
  }
  case link_hash_common:
    // The same encoding that classify reads: an undefined external record whose nonzero value is
    // the size.
    type = N_UNDF | N_EXT;
    value = h->root.u.c.size;
    break;
  case link_hash_undefweak: type = N_WEAKU; break;
  }
  qel_size strx = 0;
  if (!add_string(st, name, false, &strx))
    return false;
  qel_byte record[EXTERNAL_NLIST_SIZE];
  put_record(output, record, strx, type, 0, 0, value);
  // Section contents and relocations are written to the same file in between, so the position must
  // be set again before each symbol write.
  if (qel_seek(output, st.symoff, SEEK_SET) != 0 || qel_bwrite(record, sizeof record, output) != sizeof record)
    return false;
  st.symoff += EXTERNAL_NLIST_SIZE;
  // The index is taken before the counter moves, so it names the record just written. Relocations
  // may use it from now on.
  h->indx = static_cast<int>(output_symbol_counter(output));
  output_symbol_counter(output)++;
  return true;
}

// Adapts write_other_symbol to the table traversal. The traversal call gives run_final_link no
// result, so a failure is also left in failed for it to test afterwards.
bool write_other_symbol_walk(link_hash_entry *entry, void *data) {
  auto *st = static_cast<final_link_state *>(data);
  if (!write_other_symbol(*st, reinterpret_cast<aout_link_hash_entry *>(entry))) {
    st->failed = true;
    return false;
  }
  return true;
}

// The value that identifies a header's contents: the bytes of the names of
// its own stabs, leaving out the file numbers after each '('.
int64_t include_total_of(const aout_raw_symbol *syms, qel_size count, const char *strings, qel_size begin,
                         qel_size *end) {
  int64_t total = 0;
  int nest = 0;
  qel_size i = begin;
  for (; i < count; i++) {
    unsigned char t = syms[i].n_type;
    if (t == N_BINCL) {
      nest++;
    } else if (t == N_EINCL) {
      // The first N_EINCL at nesting level zero closes the header being summed. If there is none,
      // the end becomes count.
      if (nest == 0)
        break;
      nest--;
    } else if (nest == 0) {
      bool after_paren = false;
      // File numbers differ between inputs that include the same header, so they must not affect
      // the sum. "(1,2)" adds 40 for the parenthesis, skips the 1, then adds 44, 50 and 41, giving
      // 175, and "(7,2)" gives 175 as well. Digits after the comma do count.
      for (const char *s = strings + syms[i].n_strx; *s != '\0'; s++) {
        if (after_paren && *s >= '0' && *s <= '9')
          continue;
        after_paren = *s == '(';
        total += static_cast<signed char>(*s);
      }
    }
  }
  *end = i;
  return total;
}

}  // namespace

namespace {

// The state of one input's symbol walk.
struct symbol_walk {
  final_link_state &st;
  qel_file *input;
  aout_file_data *data;
  aout_raw_symbol *syms;
  qel_size count;
  const char *strings;
  aout_link_hash_entry **hashes;
  qel_byte *out;  // next record in output_syms
  qel_size written = 0;
};

// The masked comparison also catches stabs that carry an address. N_SLINE is 0x44, and 0x44 &
// N_TYPE is 4, so a line record moves with the text section. Null means that the value does not
// depend on one of the input's sections.
qel_section *input_section_of_kind(aout_file_data *data, unsigned char type) {
  if ((type & N_TYPE) == N_TEXT || type == N_WEAKT)
    return data->text_section;
  if ((type & N_TYPE) == N_DATA || type == N_WEAKD)
    return data->data_section;
  if ((type & N_TYPE) == N_BSS || type == N_WEAKB)
    return data->bss_section;
  if ((type & N_TYPE) == N_ABS || type == N_WEAKA)
    return qel_abs_section_ptr;
  return nullptr;
}

qel_section *set_section(aout_file_data *data, unsigned char type) {
  switch (type & ~N_EXT) {
  case N_SETT: return data->text_section;
  case N_SETD: return data->data_section;
  case N_SETB: return data->bss_section;
  case N_SETA: return qel_abs_section_ptr;
  default: return nullptr;
  }
}

// The value and type of a record that takes them from its entry.
void value_from_entry(symbol_walk &w, aout_link_hash_entry *h, unsigned char *type, qel_vma *value,
                      qel_section **symsec) {
  // A set element may have no table entry. Its own section is handed back so that the caller
  // computes the value from the raw record; for other types symsec becomes null and the value
  // stays zero.
  if (h == nullptr) {
    *symsec = set_section(w.data, *type);
    *value = 0;
    return;
  }
  switch (h->root.type) {
  case link_hash_defined:
  case link_hash_defweak: {
    qel_section *in = h->root.u.def.section;
    qel_section *out = in->output_section != nullptr ? in->output_section : in;
    *value = h->root.u.def.value + out->vma + in->output_offset;
    // A set element with a defined entry turns into an ordinary global definition. N_SETT (0x16)
    // gains N_EXT to become 0x17, then the type bits are replaced, giving 0x05 for text. Without
    // this step it would come out as a local symbol.
    if (aout_is_set_type(*type))
      *type |= N_EXT;
    unsigned char code = qel_is_abs_section(out) ? N_ABS : output_code(w.st.output, out);
    if (h->root.type == link_hash_defined)
      *type = static_cast<unsigned char>((*type & ~N_TYPE) | code);
    else
      *type = code == N_TEXT ? N_WEAKT : code == N_DATA ? N_WEAKD : code == N_BSS ? N_WEAKB : N_WEAKA;
    break;
  }
  case link_hash_common: *value = h->root.u.c.size; break;
  case link_hash_undefweak:
    *value = 0;
    *type = N_WEAKU;
    break;
  default: *value = 0; break;
  }
}

// An N_BINCL record: its value becomes its header's total; a header
// already written under its name with the same total is excluded, and its
// own records are dropped.
bool handle_include(symbol_walk &w, qel_size i, unsigned char *type, qel_vma *value) {
  qel_size end = 0;
  // The sum starts after the N_BINCL itself, and end receives the index of the matching N_EINCL.
  // Both are needed below, the total to find a duplicate and end to know where to stop dropping.
  int64_t total = include_total_of(w.syms, w.count, w.strings, i + 1, &end);
  *value = static_cast<qel_vma>(total);
  const char *name = w.strings + w.syms[i].n_strx;
  // The includes table outlives this input, so a new name is copied whenever the input's strings
  // are going to be freed.
  auto *incl =
      reinterpret_cast<aout_includes_entry *>(qel_hash_lookup(&w.st.includes, name, true, !w.st.info->keep_memory));
  if (incl == nullptr)
    return false;
  for (include_total *t = incl->totals; t != nullptr; t = t->next) {
    if (t->total != total)
      continue;
    *type = N_EXCL;
    // Only the header's own records are dropped. For BINCL, A, BINCL, B, EINCL, C, EINCL the outer
    // pass marks A, C and the last EINCL. The inner header keeps its records here and is judged by
    // its own total when the symbol walk reaches it.
    int nest = 0;
    for (qel_size k = i + 1; k < w.count; k++) {
      unsigned char kt = w.syms[k].n_type;
      if (kt == N_BINCL)
        nest++;
      else if (kt == N_EINCL && nest > 0)
        nest--;
      else if (nest == 0)
        w.st.symbol_map[k] = -1;
      // nest is also back at zero just after an inner N_EINCL. Comparing with end keeps the loop
      // from stopping there, before the rest of the outer header.
      if (kt == N_EINCL && nest == 0 && k >= end) {
        w.st.symbol_map[k] = -1;
        break;
      }
    }
    return true;
  }
  // A new combination of name and total. The record stays an N_BINCL, and later inputs with the
  // same pair will be excluded against this node.
  auto *node = static_cast<include_total *>(qel_hash_allocate(&w.st.includes, sizeof(include_total)));
  if (node == nullptr)
    return false;
  node->total = total;
  node->next = incl->totals;
  incl->totals = node;
  return true;
}

bool emit_record(symbol_walk &w, qel_size i, aout_link_hash_entry *h, const char *name, unsigned char type,
                 qel_vma value) {
  qel_size strx = 0;
  // Names from the input's string table vanish when its symbols are freed, so they are copied
  // then. Names of table entries stay in the hash table and need no copy.
  bool copy = !w.st.info->keep_memory && h == nullptr;
  if (!add_string(w.st, h != nullptr ? h->root.root.string : name, copy, &strx))
    return false;
  const aout_raw_symbol &r = w.syms[i];
  put_record(w.st.output, w.out, strx, type, r.n_other, r.n_desc, value);
  w.out += EXTERNAL_NLIST_SIZE;
  w.written++;
  // Links the input number to the output number for the relocation pass, which runs after the
  // whole symbol walk.
  w.st.symbol_map[i] = static_cast<int>(output_symbol_counter(w.st.output));
  output_symbol_counter(w.st.output)++;
  return true;
}

bool write_file_record(symbol_walk &w) {
  qel_link_info *info = w.st.info;
  // The file name is a local symbol of no use to relocation, so strip_all, a failed keep test or
  // discard_all leaves it out. Otherwise it is the first record for this input, a text symbol at
  // the place where its text lands.
  if (info->strip == strip_all || (info->strip == strip_some && !in_keep_table(info, w.input->filename)) ||
      info->discard == discard_all)
    return true;
  qel_size strx = 0;
  if (!add_string(w.st, w.input->filename, false, &strx))
    return false;
  put_record(w.st.output, w.out, strx, N_TEXT, 0, 0, output_address(w.data->text_section));
  w.out += EXTERNAL_NLIST_SIZE;
  w.written++;
  output_symbol_counter(w.st.output)++;
  return true;
}

bool write_input_symbols(final_link_state &st, qel_file *input) {
  aout_file_data *data = aout_data(input);
  symbol_walk w{st,
                input,
                data,
                data->external_symbols,
                data->external_symbol_count,
                data->external_strings,
                data->symbol_hashes,
                st.output_syms.data()};
  qel_link_info *info = st.info;
  if (!write_file_record(w))
    return false;
  // Zero means not yet decided. handle_include sets -1 ahead of the walk for records to be
  // dropped, and the test at the top of the loop obeys it.
  std::fill(st.symbol_map.begin(), st.symbol_map.begin() + static_cast<long>(w.count), 0);
  bool pass = false, skip = false;
  for (qel_size i = 0; i < w.count; i++) {
    if (st.symbol_map[i] == -1)
      continue;
    // Presumed dropped until emit_record stores a real index, so each early continue below leaves
    // the right answer behind.
    st.symbol_map[i] = -1;
    const aout_raw_symbol &r = w.syms[i];
    unsigned char type = r.n_type;
    const char *name = w.strings + r.n_strx;
    aout_link_hash_entry *h = nullptr;
    qel_section *symsec = nullptr;
    qel_vma value = 0;
    // The previous record was an indirect or warning record copied as it stands. Its companion
    // must follow it directly and unchanged, so it bypasses stripping, discarding and relocation
    // of its value.
    if (pass) {
      value = r.n_value;
      pass = false;
    } else if (skip) {
      skip = false;
      continue;
    } else {
      h = w.hashes != nullptr ? w.hashes[i] : nullptr;
      aout_link_hash_entry *resolved = nullptr;
      // The slot is redirected to the final entry so that relocations against this symbol use the
      // real definition. h itself stays the original entry, which supplies the name and the
      // written flag for this record.
      if (h != nullptr && (h->root.type == link_hash_indirect || h->root.type == link_hash_warning)) {
        resolved = final_entry(h);
        w.hashes[i] = resolved;
      }
      // Another record has already written or stripped this global. Its index is reused, which may
      // still be negative after stripping, and the companion of a pair is skipped with it.
      if (h != nullptr && h->written) {
        if ((type & N_TYPE) == N_INDR || type == N_WARNING)
          skip = true;
        st.symbol_map[i] = h->indx;
        continue;
      }
      bool stripped = (info->strip == strip_debugger && aout_is_stab(type)) ||
                      (info->strip == strip_some && !in_keep_table(info, name)) || info->strip == strip_all;
      // Marking the entry as written keeps the later table traversal from putting the stripped
      // symbol out after all.
      if (stripped) {
        if (h != nullptr)
          h->written = true;
        continue;
      }
      aout_link_hash_entry *target = resolved != nullptr ? resolved : h;
      // The order of these tests matters. A record tied to a section is relocated from its raw
      // value below. Next, an indirect record with no definition, or a warning, is copied together
      // with its companion. Other stabs keep their value, and what remains takes value and type
      // from its table entry.
      if ((symsec = input_section_of_kind(data, type)) != nullptr) {
      } else if (((type & N_TYPE) == N_INDR &&
                  (target == nullptr || (!defined(&target->root) && target->root.type != link_hash_common))) ||
                 type == N_WARNING) {
        value = r.n_value;
        pass = true;
      } else if (aout_is_stab(type)) {
        value = r.n_value;
      } else {
        // The target is defined or common by now, so the alias is written as a plain symbol with
        // the target's value, and the record naming the target is no longer wanted.
        if ((type & N_TYPE) == N_INDR)
          skip = true;
        value_from_entry(w, target, &type, &value, &symsec);
      }
      // The raw value is an address based on the input section's vma. With vma 0, raw value 0x24
      // and an output address of 0x1400, the result is 0x1424.
      if (symsec != nullptr)
        value = output_address(symsec) + (static_cast<qel_vma>(r.n_value) - symsec->vma);
      // The index given here has to match the one emit_record is about to use, so nothing between
      // the two may raise the counter.
      if (h != nullptr) {
        h->written = true;
        h->indx = static_cast<int>(output_symbol_counter(st.output));
      } else if (!aout_is_set_type(type)) {
        bool drop = (info->discard == discard_locals && !aout_is_stab(type) &&
                     input->target->is_local_label_name(input, name)) ||
                    info->discard == discard_all;
        // When the first record of a copied pair is dropped, pass must be cleared, or its
        // companion would be copied alone without being tested.
        if (drop) {
          pass = false;
          continue;
        }
      }
      if (type == N_BINCL && !handle_include(w, i, &type, &value))
        return false;
    }
    if (!emit_record(w, i, h, name, type, value))
      return false;
  }
  if (w.written == 0)
    return true;
  // The walk collects its records in output_syms and writes them in one piece. This has to happen
  // before relocation starts, because a relocation may force out a symbol, which is written
  // directly at symoff.
  qel_size bytes = w.written * EXTERNAL_NLIST_SIZE;
  if (qel_seek(st.output, st.symoff, SEEK_SET) != 0 || qel_bwrite(st.output_syms.data(), bytes, st.output) != bytes)
    return false;
  st.symoff += static_cast<file_ptr>(bytes);
  return true;
}

// ---------------------------------------------------------------------------
// Relocating one input section.

struct reloc_context {
  final_link_state &st;
  qel_file *input;
  qel_section *section;
  aout_file_data *data;
};

// Reports the input, section and address and sets the error. The result is always false, so
// callers can return it directly.
bool bad_relocation(reloc_context &c, const char *what, uint32_t address) {
  _qel_error_handler("%B: %A: relocation at 0x%lx: %s", c.input, c.section, static_cast<unsigned long>(address), what);
  qel_set_error(error_bad_value);
  return false;
}

// The input section a section record's index names, or null.
qel_section *indexed_section(reloc_context &c, uint32_t index) {
  // The mask drops N_EXT, so 0x05 selects text just as 0x04 does. Index 0 is accepted as absolute;
  // a code outside the listed segments gives null, which callers report as an error.
  switch (index & N_TYPE) {
  case 0:
  case N_ABS: return qel_abs_section_ptr;
  case N_TEXT: return c.data->text_section;
  case N_DATA: return c.data->data_section;
  case N_BSS: return c.data->bss_section;
  default: return nullptr;
  }
}

// The distance a section moved, which is what a section-relative place must be corrected by.
// Moving from vma 0x20 to output address 0x100 gives 0xe0. Absolute values do not move.
qel_vma section_relocation(const qel_section *s) {
  if (qel_is_abs_section(s))
    return 0;
  return output_address(s) - s->vma;
}

bool relocate_for_relocatable(reloc_context &c, aout_std_reloc &r, const reloc_howto *howto, qel_byte *contents) {
  final_link_state &st = c.st;
  qel_vma relocation = 0;
  if (r.r_extern) {
    if (r.r_index >= c.data->external_symbol_count)
      return bad_relocation(c, "symbol index out of range", r.r_address);
    aout_link_hash_entry *h = c.data->symbol_hashes != nullptr ? c.data->symbol_hashes[r.r_index] : nullptr;
    // A symbol defined in this link no longer needs its name in the output. The record becomes one
    // against the output segment, and the symbol's full address is added into the contents to make
    // up for the lost symbol.
    if (h != nullptr && defined(&h->root)) {
      qel_section *in = h->root.u.def.section;
      qel_section *out = in->output_section != nullptr ? in->output_section : in;
      r.r_extern = false;
      r.r_index = qel_is_abs_section(out) ? N_ABS : output_code(st.output, out);
      relocation = h->root.u.def.value + output_address(in);
    } else {
      int index = st.symbol_map[r.r_index];
      if (index == -1) {
        // The symbol was left out of the output although this record needs it. A negative indx
        // means that it has no record yet, so it is forced out past stripping. A symbol without a
        // table entry can only be reported, and index 0 stands in if the callback lets the link
        // continue.
        if (h != nullptr) {
          if (h->indx < 0) {
            h->indx = aout_indx_forced;
            h->written = false;
            if (!write_other_symbol(st, h))
              return false;
          }
          index = h->indx;
        } else {
          const char *name = c.data->external_strings + c.data->external_symbols[r.r_index].n_strx;
          if (!st.info->callbacks->unattached_reloc(st.info, name, c.input, c.section, r.r_address))
            return false;
          index = 0;
        }
      }
      r.r_index = static_cast<uint32_t>(index);
    }
  } else {
    qel_section *s = indexed_section(c, r.r_index);
    if (s == nullptr)
      return bad_relocation(c, "segment index names no segment", r.r_address);
    relocation = section_relocation(s);
  }
  // The old address is kept to find the bytes in contents, which holds only this input section.
  // The record itself must hold the offset within the output section.
  qel_vma place = r.r_address;
  r.r_address = static_cast<uint32_t>(r.r_address + c.section->output_offset);
  // A pc-relative field changes by the movement of its target less the movement of its own
  // section. If both move by the same amount, the correction is zero and the bytes stay as they
  // are.
  if (r.r_pcrel)
    relocation -= output_address(c.section) - c.section->vma;
  if (relocation != 0 && howto != nullptr) {
    qel_reloc_status status = _qel_relocate_contents(howto, c.input, relocation, contents + place);
    if (status == reloc_status_overflow) {
      const char *name =
          r.r_extern ? c.data->external_strings + c.data->external_symbols[r.r_index].n_strx : c.section->name;
      if (!st.info->callbacks->reloc_overflow(st.info, nullptr, name, howto->name, 0, c.input, c.section, place))
        return false;
    }
  }
  return true;
}

bool relocate_for_final(reloc_context &c, const aout_std_reloc &r, const reloc_howto *howto, qel_byte *contents) {
  final_link_state &st = c.st;
  qel_vma relocation = 0;
  aout_link_hash_entry *h = nullptr;
  bool undefined = false;
  const char *name = nullptr;
  if (r.r_extern) {
    if (r.r_index >= c.data->external_symbol_count)
      return bad_relocation(c, "symbol index out of range", r.r_address);
    h = c.data->symbol_hashes != nullptr ? c.data->symbol_hashes[r.r_index] : nullptr;
    name = c.data->external_strings + c.data->external_symbols[r.r_index].n_strx;
    // A defined symbol gives its output address, and an undefined weak one counts as address 0
    // without complaint. Others are only marked as undefined here, since the back end may still
    // deal with them.
    if (h != nullptr && defined(&h->root))
      relocation = h->root.u.def.value + output_address(h->root.u.def.section);
    else if (h != nullptr && h->root.type == link_hash_undefweak)
      relocation = 0;
    else
      undefined = true;
  } else {
    qel_section *s = indexed_section(c, r.r_index);
    if (s == nullptr)
      return bad_relocation(c, "segment index names no segment", r.r_address);
    relocation = section_relocation(s);
    // The stored displacement already reflects the section's old base. Adding its vma matches the
    // same term in relocate_for_relocatable, but the section's output address is not subtracted in
    // this function.
    if (r.r_pcrel)
      relocation += c.section->vma;
    name = s->name;
  }
  const aout_backend_data *be = aout_backend(st.output);
  // The back end comes before the undefined-symbol report, so it can change the relocation value
  // or take over the place entirely by setting skip.
  if (be->check_dynamic_reloc != nullptr) {
    bool skip = false;
    if (!be->check_dynamic_reloc(st.info, c.input, c.section, h, nullptr, contents, &skip, &relocation))
      return false;
    if (skip)
      return true;
  }
  // Shared output and base-relative records may refer to undefined symbols without a report. In
  // the other cases the callback decides whether the link goes on, in which event the place is
  // relocated with the value as it stands.
  if (undefined && !st.info->shared && !r.r_baserel) {
    const char *shown = h != nullptr ? h->root.root.string : name;
    if (!st.info->callbacks->undefined_symbol(st.info, shown, c.input, c.section, r.r_address, true))
      return false;
  }
  if (howto == nullptr)
    return true;
  qel_reloc_status status = _qel_final_link_relocate(howto, c.input, c.section, contents, r.r_address, relocation, 0);
  if (status == reloc_status_ok)
    return true;
  if (status == reloc_status_overflow)
    return st.info->callbacks->reloc_overflow(st.info, h != nullptr ? &h->root : nullptr, h != nullptr ? nullptr : name,
                                              howto->name, 0, c.input, c.section, r.r_address);
  return bad_relocation(c, "place outside its section", r.r_address);
}

// The largest field a relocation can have: eight-byte places are not
// relocated on this target.
constexpr unsigned int length_eight_bytes = 3;

bool relocate_records(reloc_context &c, qel_byte *records, qel_size size, qel_byte *contents) {
  // Integer division leaves out an incomplete record at the end, so each pass of the loop has a
  // full eight bytes.
  qel_size count = size / RELOC_STD_SIZE;
  for (qel_size k = 0; k < count; k++) {
    qel_byte *raw = records + k * RELOC_STD_SIZE;
    aout_std_reloc r;
    aout_32_get_std_reloc(c.st.output, raw, &r);
    // The flags form a row number: length code 2 with pcrel gives 2 + 4 = 6. All flags together
    // could reach 63, past the 41 rows, hence the test before the lookup.
    unsigned int index = aout_std_howto_index(r);
    if (index >= aout_std_howto_rows || r.r_length == length_eight_bytes) {
      c.st.info->callbacks->einfo("%P: %B: unexpected relocation type\n", c.input);
      qel_set_error(error_bad_value);
      return false;
    }
    const reloc_howto *howto = aout_std_howto(index);
    // An empty row has no description and therefore no field to patch. Its address is still
    // checked, with a width of zero.
    unsigned int field = howto != nullptr ? qel_get_reloc_size(howto) : 0;
    // Checked ahead of both relocation functions, since relocate_for_relocatable adds the address
    // to contents without a test of its own.
    if (!qel_range_fits(r.r_address, field, c.section->size))
      return bad_relocation(c, "place outside its section", r.r_address);
    if (c.st.info->relocatable) {
      if (!relocate_for_relocatable(c, r, howto, contents))
        return false;
      // The record is rewritten in the same buffer with its new address, index and extern flag.
      // link_input_section later writes that buffer to the output.
      aout_32_put_std_reloc(c.st.output, r, raw);
    } else if (!relocate_for_final(c, r, howto, contents)) {
      return false;
    }
  }
  return true;
}

bool link_input_section(final_link_state &st, qel_file *input, qel_section *section, file_ptr *position,
                        qel_size size) {
  aout_file_data *data = aout_data(input);
  qel_byte *contents = st.contents.data();
  if (section->size > st.contents.size() || size > st.relocs.size())
    QEL_ABORT(module);  // the buffers were sized for the largest input
  if (!qel_get_section_contents(input, section, contents, 0, section->size))
    return false;
  qel_byte *records = st.relocs.data();
  // The record area is compared with the file size when that is known. With an unknown size of 0,
  // the exact read below is what detects a short file.
  if (size != 0) {
    qel_size total = aout_file_size(input);
    if (total != 0 && !qel_range_fits(static_cast<qel_vma>(section->rel_filepos), size, total)) {
      qel_set_error(error_file_truncated);
      return false;
    }
    if (!qel_read_exact(input, section->rel_filepos, records, size)) {
      _qel_keep_system_error(error_file_truncated);
      return false;
    }
  }
  reloc_context c{st, input, section, data};
  if (!relocate_records(c, records, size, contents))
    return false;
  if (section->output_section != nullptr &&
      !qel_set_section_contents(st.output, section->output_section, contents,
                                static_cast<file_ptr>(section->output_offset), section->size))
    return false;
  // Only relocatable output keeps relocation records. They go out after the relocation pass has
  // changed them, at the shared position, which then moves on for the next input.
  if (st.info->relocatable && size > 0) {
    qel_size whole = size / RELOC_STD_SIZE * RELOC_STD_SIZE;
    if (qel_seek(st.output, *position, SEEK_SET) != 0 || qel_bwrite(records, whole, st.output) != whole)
      return false;
    *position += static_cast<file_ptr>(whole);
    QEL_ASSERT(module, st.treloff <= aout_data(st.output)->data_section->rel_filepos &&
                           st.dreloff <= aout_data(st.output)->symbol_filepos);
  }
  return true;
}

bool link_input_file(final_link_state &st, qel_file *input) {
  const aout_backend_data *be = aout_backend(st.output);
  // The back end takes over a dynamic input completely, so neither its symbols nor its sections
  // are copied here.
  if ((input->flags & dynamic) != 0 && be->link_dynamic_object != nullptr)
    return be->link_dynamic_object(st.info, input);
  if (!aout_get_external_symbols(input))
    return false;
  // Symbols go first because relocation looks up output indices in symbol_map and in the table
  // entries, and this call fills in both.
  if (!write_input_symbols(st, input))
    return false;
  aout_file_data *data = aout_data(input);
  aout_exec_header *h = data->exec_header;
  // A section without the mark appears in no link order, so it has no place in the output and is
  // passed over.
  if (data->text_section->linker_mark && !link_input_section(st, input, data->text_section, &st.treloff, h->a_trsize))
    return false;
  if (data->data_section->linker_mark && !link_input_section(st, input, data->data_section, &st.dreloff, h->a_drsize))
    return false;
  if (!st.info->keep_memory)
    aout_link_free_symbols(input);
  return true;
}

// ---------------------------------------------------------------------------
// Relocations asked for by link orders.

bool write_reloc_order(final_link_state &st, qel_section *o, link_order *p) {
  qel_file *output = st.output;
  qel_link_info *info = st.info;
  link_order_reloc *lr = p->u.reloc.p;
  aout_std_reloc r{};
  // A section order refers to its target by segment and needs no symbol. A symbol order needs an
  // output index and gets one by the same forcing step that relocate_for_relocatable uses.
  if (p->type == link_order_section_reloc) {
    r.r_extern = false;
    r.r_index =
        qel_is_abs_section(lr->u.section) ? (N_ABS | N_EXT) : static_cast<uint32_t>(lr->u.section->target_index);
  } else {
    r.r_extern = true;
    auto *h = reinterpret_cast<aout_link_hash_entry *>(
        qel_wrapped_link_hash_lookup(output, info, lr->u.name, false, false, true));
    if (h != nullptr && h->indx >= 0) {
      r.r_index = static_cast<uint32_t>(h->indx);
    } else if (h != nullptr) {
      h->indx = aout_indx_forced;
      h->written = false;
      if (!write_other_symbol(st, h))
        return false;
      r.r_index = static_cast<uint32_t>(h->indx);
    } else {
      if (!info->callbacks->unattached_reloc(info, lr->u.name, nullptr, nullptr, 0))
        return false;
      r.r_index = 0;
    }
  }
  const reloc_howto *howto = qel_reloc_type_lookup(output, lr->reloc);
  if (howto == nullptr) {
    qel_set_error(error_bad_value);
    return false;
  }
  aout_file_data *data = aout_data(output);
  file_ptr *position = nullptr;
  // Only text and data have relocation areas in this format, each with its own running position.
  // These records follow the ones copied from the inputs.
  if (o == data->text_section)
    position = &st.treloff;
  else if (o == data->data_section)
    position = &st.dreloff;
  else {
    QEL_ASSERT(module, false);
    qel_set_error(error_invalid_operation);
    return false;
  }
  r.r_address = static_cast<uint32_t>(p->offset);
  r.r_pcrel = howto->pc_relative;
  // The type number uses the same weights as aout_std_howto_index: 8 for baserel, 16 for jmptable
  // and 32 for relative. Type 9, for instance, sets baserel alone among these three.
  r.r_baserel = (howto->type & 8) != 0;
  r.r_jmptable = (howto->type & 16) != 0;
  r.r_relative = (howto->type & 32) != 0;
  r.r_length = static_cast<unsigned int>(howto->size);
  // The record has no addend field, so a nonzero addend is stored in the section contents. It is
  // built in a zeroed buffer of the field's size, which then overwrites the bytes at the order's
  // offset.
  if (lr->addend != 0) {
    unsigned int size = qel_get_reloc_size(howto);
    std::vector<qel_byte> buf(size, 0);
    qel_reloc_status status = _qel_relocate_contents(howto, output, lr->addend, buf.data());
    if (status == reloc_status_overflow) {
      const char *name = p->type == link_order_section_reloc ? lr->u.section->name : lr->u.name;
      if (!info->callbacks->reloc_overflow(info, nullptr, name, howto->name, lr->addend, nullptr, nullptr, 0))
        return false;
    }
    if (!qel_set_section_contents(output, o, buf.data(), static_cast<file_ptr>(p->offset), size))
      return false;
  }
  qel_byte raw[RELOC_STD_SIZE];
  aout_32_put_std_reloc(output, r, raw);
  if (qel_seek(output, *position, SEEK_SET) != 0 || qel_bwrite(raw, sizeof raw, output) != sizeof raw)
    return false;
  *position += RELOC_STD_SIZE;
  return true;
}

// ---------------------------------------------------------------------------
// The steps of the final link.

// Whether the parts of an a.out input that size the link's buffers (its
// contents, relocation records and symbols) lie inside its file. A forged
// header would otherwise have gigabytes allocated and cleared before the
// first read of them fails.
bool sized_parts_fit(qel_file *input, const aout_file_data *data, const aout_exec_header *h) {
  qel_size total = aout_file_size(input);
  if (total == 0)
    return true;  // unknown size: the reads check
  // An empty part passes whatever its offset is. For a part with a size, a negative offset is
  // refused before the cast to unsigned could turn it into a huge position.
  auto fits = [total](file_ptr at, qel_size size) {
    return size == 0 || (at >= 0 && qel_range_fits(static_cast<qel_vma>(at), size, total));
  };
  return fits(data->text_section->filepos, data->text_section->size) &&
         fits(data->data_section->filepos, data->data_section->size) &&
         fits(data->text_section->rel_filepos, h->a_trsize) && fits(data->data_section->rel_filepos, h->a_drsize) &&
         fits(data->symbol_filepos, h->a_syms);
}

bool plan_inputs(final_link_state &st, qel_size *trsize, qel_size *drsize, qel_size *max_contents, qel_size *max_relocs,
                 qel_size *max_syms) {
  qel_file *output = st.output;
  for (qel_file *sub = st.info->input_files; sub != nullptr; sub = sub->link_next) {
    bool aout_input = is_aout_input(sub);
    // Relocatable output rewrites a.out relocation records, so an input in another format stops
    // the link. In a final link such inputs are only passed over here; link_orders sends their
    // sections to the default handler.
    if (st.info->relocatable && !aout_input) {
      _qel_error_handler("%s: relocatable link from %s to %s not supported", output->filename, sub->target->name,
                         output->target->name);
      qel_set_error(error_invalid_operation);
      return false;
    }
    if (!aout_input)
      continue;
    aout_file_data *data = aout_data(sub);
    aout_exec_header *h = data->exec_header;
    if (!sized_parts_fit(sub, data, h)) {
      _qel_error_handler("%B: File truncated", sub);
      qel_set_error(error_file_truncated);
      return false;
    }
    // Relocation sizes add up only for relocatable output. The maxima are taken in both cases,
    // because the buffers serve one input at a time.
    if (st.info->relocatable) {
      *trsize += h->a_trsize;
      *drsize += h->a_drsize;
    }
    *max_contents = std::max({*max_contents, data->text_section->size, data->data_section->size});
    *max_relocs = std::max({*max_relocs, static_cast<qel_size>(h->a_trsize), static_cast<qel_size>(h->a_drsize)});
    *max_syms = std::max(*max_syms, static_cast<qel_size>(h->a_syms / EXTERNAL_NLIST_SIZE));
  }
  return true;
}

bool make_buffers(final_link_state &st, qel_size max_contents, qel_size max_relocs, qel_size max_syms) {
  // Sizes from the inputs' headers, checked against their files by
  // plan_inputs.
  try {
    st.contents.resize(max_contents);
    st.relocs.resize(max_relocs);
    st.symbol_map.resize(max_syms);
    // An input record yields at most one output record, and the extra slot is for the file name
    // record from write_file_record.
    st.output_syms.resize((max_syms + 1) * EXTERNAL_NLIST_SIZE);
  } catch (...) {
    qel_set_error(error_no_memory);
    return false;
  }
  st.strtab = _qel_stringtab_init();
  if (st.strtab == nullptr)
    return false;
  if (!qel_hash_table_init_n(&st.includes, aout_link_includes_newfunc, sizeof(aout_includes_entry), includes_buckets))
    return false;
  // Tells aout_32_final_link that the table exists and must be freed, which is not so when an
  // earlier step here fails.
  st.includes_made = true;
  return true;
}

bool link_orders(final_link_state &st, bool *have_relocs) {
  qel_file *output = st.output;
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      if (p->type == link_order_indirect && is_aout_input(p->u.indirect.section->owner)) {
        qel_file *input = p->u.indirect.section->owner;
        // The first order that mentions an input links the whole file: symbols, text and data.
        // Later orders for its other sections find the flag set and do nothing, so the symbols are
        // written once and in one run.
        if (!input->output_has_begun) {
          if (!link_input_file(st, input))
            return false;
          input->output_has_begun = true;
        }
      } else if (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc) {
        *have_relocs = true;
      } else if (p->type == link_order_indirect && (o->flags & sec_has_contents) == 0) {
        // Space without contents (bss) needs nothing written.
      } else if (!_qel_default_link_order(output, st.info, o, p)) {
        return false;
      }
    }
  }
  return true;
}

bool write_reloc_orders(final_link_state &st) {
  // Runs over the orders a second time for just the two relocation kinds, which link_orders only
  // noted.
  for (qel_section *o = st.output->sections; o != nullptr; o = o->next)
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next)
      if ((p->type == link_order_section_reloc || p->type == link_order_symbol_reloc) && !write_reloc_order(st, o, p))
        return false;
  return true;
}

bool finish_string_table(final_link_state &st) {
  qel_file *output = st.output;
  aout_file_data *data = aout_data(output);
  aout_exec_header *h = data->exec_header;
  // The counter is final at this point, so the symbol table's size and the string table's position
  // follow from it: 10 records take 120 bytes, and the strings start right behind them.
  qel_size count = output_symbol_counter(output);
  output->symcount = static_cast<unsigned int>(count);
  h->a_syms = count * EXTERNAL_NLIST_SIZE;
  data->string_filepos = data->symbol_filepos + static_cast<file_ptr>(h->a_syms);
  data->text_section->reloc_count = static_cast<unsigned int>(h->a_trsize / data->reloc_entry_size);
  data->data_section->reloc_count = static_cast<unsigned int>(h->a_drsize / data->reloc_entry_size);
  if (qel_seek(output, data->string_filepos, SEEK_SET) != 0)
    return false;
  // With no symbols there are no strings either, and a single zero word is written in place of the
  // table.
  if (count != 0)
    return emit_stringtab(output, st.strtab);
  qel_byte zero[BYTES_IN_WORD] = {0, 0, 0, 0};
  return qel_bwrite(zero, sizeof zero, output) == sizeof zero;
}

bool run_final_link(final_link_state &st, void (*callback)(qel_file *, file_ptr *, file_ptr *, file_ptr *)) {
  qel_file *output = st.output;
  qel_link_info *info = st.info;
  if (info->shared)
    output->flags |= dynamic;
  qel_size trsize = 0, drsize = 0, max_contents = 0, max_relocs = 0, max_syms = 0;
  if (!plan_inputs(st, &trsize, &drsize, &max_contents, &max_relocs, &max_syms))
    return false;
  aout_file_data *data = aout_data(output);
  if (!aout_32_make_sections(output))
    return false;
  // The output's relocation areas must also have room for the records that link orders ask for, on
  // top of the totals copied from the inputs.
  if (info->relocatable) {
    auto orders_of = [](qel_section *s) {
      return s != nullptr ? _qel_count_link_order_relocs(s->link_order_head.link_order) : 0u;
    };
    trsize += orders_of(data->text_section) * data->reloc_entry_size;
    drsize += orders_of(data->data_section) * data->reloc_entry_size;
  }
  aout_exec_header *h = data->exec_header;
  // The header's relocation sizes and entry point are filled in before the layout is worked out,
  // and the callback then supplies the three file positions from the finished output record.
  h->a_trsize = trsize;
  h->a_drsize = drsize;
  h->a_entry = output->start_address;
  qel_size text_size = 0;
  file_ptr text_end = 0;
  if (!aout_32_adjust_sizes_and_vmas(output, &text_size, &text_end))
    return false;
  callback(output, &st.treloff, &st.dreloff, &st.symoff);
  data->text_section->rel_filepos = st.treloff;
  data->data_section->rel_filepos = st.dreloff;
  data->symbol_filepos = st.symoff;
  // Reset before the first symbol is written, so that index 0 matches the record at the initial
  // symoff.
  output_symbol_counter(output) = 0;
  if (!make_buffers(st, max_contents, max_relocs, max_syms))
    return false;

  // Written ahead of all inputs, so __DYNAMIC takes index 0 unless stripping or its type leaves it
  // out. Its written flag then keeps later steps from writing it again.
  link_hash_entry *dyn = qel_link_hash_lookup(info->hash, "__DYNAMIC", false, false, false);
  if (dyn != nullptr && !write_other_symbol(st, reinterpret_cast<aout_link_hash_entry *>(dyn)))
    return false;

  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next)
    sub->output_has_begun = false;
  // The marks must be complete before link_orders starts, because linking a file at its first
  // order handles both of its sections and needs to know whether each is used.
  for (qel_section *o = output->sections; o != nullptr; o = o->next)
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next)
      if (p->type == link_order_indirect)
        p->u.indirect.section->linker_mark = true;

  bool have_relocs = false;
  if (!link_orders(st, &have_relocs))
    return false;
  // Writes the globals that no input record has put out. It follows the inputs so that their
  // written flags are final.
  qel_link_hash_traverse(info->hash, write_other_symbol_walk, &st);
  if (st.failed)
    return false;
  // By now the remaining globals have their indices, so these records can mostly use indx directly
  // and need to force out only stripped symbols.
  if (have_relocs && !write_reloc_orders(st))
    return false;
  const aout_backend_data *be = aout_backend(output);
  if (be->finish_dynamic_link != nullptr && !be->finish_dynamic_link(output, info))
    return false;
  // Comes last, because names are still added to the string table by the steps above and its
  // position depends on the final number of symbols.
  return finish_string_table(st);
}

}  // namespace

bool aout_32_final_link(qel_file *output, qel_link_info *info,
                        void (*callback)(qel_file *, file_ptr *, file_ptr *, file_ptr *)) {
  final_link_state st;
  st.info = info;
  st.output = output;
  // Success and failure share the cleanup below. It frees the string table and the includes table
  // only if they were created, and the vectors release themselves when st goes out of scope.
  bool ok = run_final_link(st, callback);
  if (st.strtab != nullptr)
    _qel_stringtab_free(st.strtab);
  if (st.includes_made)
    qel_hash_table_free(&st.includes);
  return ok;
}
