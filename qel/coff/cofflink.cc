// Linking to PE output: the COFF link hash table, adding the symbols of COFF
// objects and archive members (with the "__imp_" fallback of the member
// test and the pooled "??_" constants of COMDAT sections), and the COFF
// final link: every COFF input's symbols, line numbers, relocated contents
// and, in a relocatable link, relocations; other-format inputs through the
// generic link orders; then the global symbols from the hash table and the
// string table. The image headers are written at close by the PE writer.
//
// Every count and index taken from an input is checked before it indexes
// anything: auxiliary counts are clamped to the raw entries, symbol indexes
// of relocations, line numbers, tags and weak externals to the symbol
// count, and a ".drectve" text is read with a NUL after it and scanned
// within its bytes.
#include "qel/coff/cofflink.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/core/reloc.h"
#include "qel/elflink/stabs.h"
#include "qel/link/archive-scan.h"
#include "qel/link/linker.h"

namespace {

constexpr const char *module = "qel/cofflink";

// The number of auxiliary entries of raw entry `index`, clamped so that
// they lie inside the table.
uint32_t aux_count_in_table(const coff_file_data *c, uint32_t index, uint32_t aux_count) {
  uint32_t room = c->symbol_count - 1 - index;
  return aux_count < room ? aux_count : room;
}

const qel_byte *raw_entry(const coff_file_data *c, uint32_t index) {
  // The index is widened before the multiplication so that a large table cannot wrap the offset in
  // 32 bits. No bound is checked here; callers keep the index below symbol_count.
  return c->raw_symbols + static_cast<qel_size>(index) * c->syment_size;
}

bool defined_p(const link_hash_entry *h) {
  return h->type == link_hash_defined || h->type == link_hash_defweak;
}

// Follows indirect and warning entries to the entry they stand for.
coff_link_hash_entry *real_entry(coff_link_hash_entry *h) {
  link_hash_entry *e = &h->root;
  for (unsigned int steps = 0;
       (e->type == link_hash_indirect || e->type == link_hash_warning) && e->u.i.link != nullptr; steps++) {
    if (steps > (1u << 20))
      break;  // a loop of links was refused when made; never walk one forever
    e = e->u.i.link;
  }
  // The cast relies on `root` being the first member of coff_link_hash_entry. It also presumes
  // that the entry was made by a table of COFF entries; for another table only the `root` part may
  // be touched.
  return reinterpret_cast<coff_link_hash_entry *>(e);
}

bool in_keep_table(const qel_link_info *info, const char *name) {
  // The lookup neither creates nor copies the name. Without a keep table the answer is false, so
  // under strip_some nothing counts as kept.
  return info->keep_hash != nullptr && qel_hash_lookup(info->keep_hash, name, false, false) != nullptr;
}

bool same_flavour(const qel_file *a, const qel_file *b) {
  return a->target->flavour == b->target->flavour;
}

}  // namespace

// ---------------------------------------------------------------------------
// The hash table.

qel_hash_entry *_qel_coff_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  // A newfunc of a derived entry type may have allocated a larger entry already and pass it in, so
  // memory is taken only when none was given. The base initialiser then runs before the COFF
  // fields are set.
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(coff_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _qel_link_hash_newfunc(entry, table, name);
  if (entry != nullptr) {
    auto *h = reinterpret_cast<coff_link_hash_entry *>(entry);
    // A negative `indx` means that no output symbol exists yet. Relocation code may turn it into
    // coff_indx_wanted, and write_global_sym or the symbol pass replaces it with the real index
    // once the record is written.
    h->indx = coff_indx_unwritten;
    h->sym_type = 0;
    h->storage_class = 0;
    // The auxiliary data stays empty until update_coff_attributes copies some in. aux_owner then
    // tells which input's numbering the records use, which aux_pass and weak_alternative depend
    // on.
    h->aux_count = 0;
    h->aux_owner = nullptr;
    h->aux_entries = nullptr;
    h->coff_link_flags = 0;
  }
  return entry;
}

bool _qel_coff_link_hash_table_init(coff_link_hash_table *table, qel_file *output, qel_hash_newfunc_type newfunc,
                                    unsigned int entry_size) {
  // The stabs state must start as zeros: the free function below takes a non-null `strings` as the
  // sign that the merger has built its string table and include table.
  memset(&table->stab_info, 0, sizeof table->stab_info);
  return _qel_link_hash_table_init(&table->root, output, newfunc, entry_size);
}

link_hash_table *_qel_coff_link_hash_table_create(qel_file *output) {
  auto *table = static_cast<coff_link_hash_table *>(qel_malloc(sizeof(coff_link_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!_qel_coff_link_hash_table_init(table, output, _qel_coff_link_hash_newfunc, sizeof(coff_link_hash_entry))) {
    // Initialisation failed, so there is no set-up table to tear down and the bare memory is
    // released.
    free(table);
    return nullptr;
  }
  return &table->root;
}

void _qel_coff_link_hash_table_free(link_hash_table *table) {
  // The generic code knows the table by its `root`, whose address the create function returned.
  // Casting back to the whole table works because `root` lies at its start.
  auto *coff = reinterpret_cast<coff_link_hash_table *>(table);
  // Merged stabs strings that a failed link never wrote.
  if (coff->stab_info.strings != nullptr) {
    // Both parts belong together and are released before the generic free, which gives up the
    // table that holds stab_info itself.
    _qel_stringtab_free(static_cast<qel_stringtab *>(coff->stab_info.strings));
    qel_hash_table_free(&coff->stab_info.includes);
  }
  _qel_generic_link_hash_table_free(table);
}

qel_hash_entry *_qel_coff_debug_merge_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(coff_debug_merge_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  // Here the base is the plain string hash entry and not a link hash entry, because this table
  // maps tag names to lists of types. A new name starts with an empty list, which merge_debug_type
  // fills at the front.
  entry = qel_hash_newfunc(entry, table, name);
  if (entry != nullptr)
    reinterpret_cast<coff_debug_merge_entry *>(entry)->types = nullptr;
  return entry;
}

// ---------------------------------------------------------------------------
// Adding symbols.

namespace {

// Keeps the raw entries of a file for the length of a walk (names taken
// from them must stay valid), whatever way the walk ends.
class raw_symbols_kept {
public:
  // The former setting is remembered rather than assumed false, so a caller that had already asked
  // to keep the entries still finds them kept after the walk.
  explicit raw_symbols_kept(coff_file_data *c) : c_(c), saved_(c->keep_raw_symbols) { c->keep_raw_symbols = true; }
  ~raw_symbols_kept() { c_->keep_raw_symbols = saved_; }
  // Copying is forbidden because a second object would restore the flag when it dies, while the
  // first walk might still be using names from the raw entries.
  raw_symbols_kept(const raw_symbols_kept &) = delete;
  raw_symbols_kept &operator=(const raw_symbols_kept &) = delete;

private:
  coff_file_data *c_;
  bool saved_;
};

struct incoming_symbol {
  flagword flags;
  qel_section *section;
  qel_vma value;
};

// Turns a COFF classification into the flags, section and value that the generic symbol adder
// expects. Undefined symbols keep flags 0 and are known by their section alone; a common symbol's
// value is its size and passes through unchanged.
incoming_symbol classify_incoming(qel_file *file, coff_internal_syment &sym, coff_symbol_classification kind) {
  incoming_symbol in{0, nullptr, sym.value};
  switch (kind) {
  case coff_symbol_global:
    in.flags = sym_global;
    in.section = coff_section_from_qel_index(file, sym.section_number);
    // Without the is_pe_image mark, symbol values count from the section's address, while the hash
    // table holds offsets into the section. With a section at 0x1000, a value of 0x1010 becomes
    // 0x10.
    if (!pe_data(file)->is_pe_image)
      in.value -= in.section->vma;
    break;
  case coff_symbol_undefined: in.section = qel_und_section_ptr; break;
  case coff_symbol_common:
    in.flags = sym_global;
    in.section = qel_com_section_ptr;
    break;
  case coff_symbol_pe_section:
    in.flags = sym_section | sym_global;
    in.section = coff_section_from_qel_index(file, sym.section_number);
    break;
  case coff_symbol_local: break;
  }
  // This replaces the flags instead of adding to them, so a weak symbol is not also global. The
  // section chosen above stays, which is what separates a weak definition from a weak reference.
  if (sym.storage_class == c_weakext || (pe_data(file)->is_pe_image && sym.storage_class == c_nt_weak))
    in.flags = sym_weak;
  return in;
}

// A PE section symbol enters the table once; a name that is both a section
// and something else is reported. Only a COFF table marks section symbols:
// in another format's table an entry found is taken as it is.
bool enter_section_symbol(qel_file *file, qel_link_info *info, const char *name, coff_link_hash_entry **slot) {
  auto *h = reinterpret_cast<coff_link_hash_entry *>(qel_link_hash_lookup(info->hash, name, false, false, false));
  if (h == nullptr)
    return true;
  *slot = h;
  if (same_flavour(file, info->output_file) && (h->coff_link_flags & coff_link_pe_section_symbol) == 0 &&
      h->root.type != link_hash_undefined && h->root.type != link_hash_undefweak)
    _qel_error_handler("Warning: symbol `%s' is both section and non-section", name);
  return false;
}

// A pooled constant ("??_" names in COMDAT sections named after them)
// already defined by another COMDAT section of that name enters nothing:
// the duplicate section goes by the COMDAT rules.
bool pooled_constant_already_defined(qel_file *file, qel_link_info *info, const char *name, qel_section *section,
                                     coff_link_hash_entry **slot) {
  if (section == nullptr || strncmp(name, "??_", 3) != 0)
    return false;
  coff_comdat_info *comdat = qel_coff_get_comdat_section(file, section);
  if (comdat == nullptr || comdat->name == nullptr || strcmp(name, comdat->name) != 0)
    return false;
  auto *h = reinterpret_cast<coff_link_hash_entry *>(qel_link_hash_lookup(info->hash, name, false, false, false));
  if (h == nullptr || h->root.type != link_hash_defined)
    return false;
  qel_section *other = h->root.u.def.section;
  // The other definition may come from an input of another format, which has no COFF COMDAT data
  // to ask for, so the owner is tested before the lookup.
  if (other == nullptr || other->owner == nullptr || !coff_file_p(other->owner))
    return false;
  coff_comdat_info *theirs = qel_coff_get_comdat_section(other->owner, other);
  if (theirs == nullptr || theirs->name == nullptr || strcmp(theirs->name, comdat->name) != 0)
    return false;
  *slot = h;
  return true;
}

// Whether two COFF types differ in a way worth a warning: not when the
// derived parts agree and one of the base parts is unknown.
bool type_change_reported(unsigned int old_type, unsigned int new_type) {
  // The derived part tells function, pointer or array and the base part the plain type. Types 0x20
  // and 0x24 both say function, and the first leaves its base unknown, so going from one to the
  // other is not reported; 0x24 to 0x04 loses the function part and is.
  auto derived = [](unsigned int t) { return (t & coff_derived_type_mask) >> coff_derived_type_shift; };
  if (derived(old_type) == derived(new_type) &&
      ((old_type & coff_base_type_mask) == 0 || (new_type & coff_base_type_mask) == 0))
    return false;
  return true;
}

// The COFF attributes an entry keeps for the final link.
bool update_coff_attributes(qel_file *file, qel_link_info *info, coff_link_hash_entry *h,
                            const coff_internal_syment &sym, const char *name, uint32_t index, uint32_t aux_count) {
  bool no_attributes = h->storage_class == 0 && h->sym_type == 0;
  // A plain reference (undefined section, value 0) must not replace attributes learned earlier. An
  // undefined section with a nonzero value is a common symbol, the value being its size; it may
  // update the entry unless the entry is already defined.
  if (!no_attributes && sym.section_number == coff_section_undefined && (sym.value == 0 || defined_p(&h->root)))
    return true;
  h->storage_class = sym.storage_class;
  if (sym.sym_type != 0) {
    if (h->sym_type != 0 && h->sym_type != sym.sym_type && type_change_reported(h->sym_type, sym.sym_type))
      _qel_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", file, name,
                         static_cast<int>(h->sym_type), static_cast<int>(sym.sym_type));
    // A type whose base is unknown does not overwrite a recorded type, so a later 0x20 leaves an
    // earlier 0x24 in place. It is still taken when nothing was recorded.
    if ((sym.sym_type & coff_base_type_mask) != 0 || h->sym_type == 0)
      h->sym_type = sym.sym_type;
  }
  h->aux_owner = file;
  if (aux_count == 0)
    return true;
  // The copies are allocated from the hash table's memory because they are needed when the globals
  // are written, at which point the input's own symbols may already have been released.
  auto *aux = static_cast<coff_internal_auxent *>(
      qel_hash_allocate(&info->hash->table, static_cast<unsigned int>(aux_count * sizeof(coff_internal_auxent))));
  if (aux == nullptr)
    return false;
  coff_file_data *c = coff_data(file);
  coff_swap_table *t = coff_backend(file);
  // The type and class must be passed along because the layout of an auxiliary record depends on
  // them. The count was clamped by the caller, so index + 1 + a stays within the raw table.
  for (uint32_t a = 0; a < aux_count; a++)
    t->swap_aux_in(file, raw_entry(c, index + 1 + a), sym.sym_type, sym.storage_class, static_cast<int>(a),
                   static_cast<int>(aux_count), &aux[a]);
  h->aux_count = static_cast<uint8_t>(aux_count);
  h->aux_entries = aux;
  return true;
}

bool stab_section_name(const char *name) {
  if (strncmp(name, ".stab", 5) != 0)
    return false;
  // Accepts ".stab" and names such as ".stab.1" or ".stab.12foo", since one digit after the dot is
  // enough. ".stabstr" fails because its sixth character is neither the end nor a dot; it holds
  // strings, not stabs.
  return name[5] == '\0' || (name[5] == '.' && name[6] >= '0' && name[6] <= '9');
}

// Hands the file's ".stab" sections to the stabs merger.
bool link_stabs(qel_file *file, qel_link_info *info) {
  // Merging rewrites stabs, so it is left out where the output must keep its inputs as they are
  // (relocatable or traditional) or where debugging data is stripped. The flavour test guards the
  // cast to the COFF hash table, which holds the stabs state.
  if (info->relocatable || info->traditional_format || !same_flavour(file, info->output_file) ||
      info->strip == strip_all || info->strip == strip_debugger)
    return true;
  qel_section *stabstr = qel_get_section_by_name(file, ".stabstr");
  if (stabstr == nullptr)
    return true;
  // The offset is shared by the stabs sections of this file and carried from one call to the next,
  // so they must be handed over in section order with the same variable.
  qel_size string_offset = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if (!stab_section_name(s->name))
      continue;
    coff_section_data *sd = coff_make_section_data(file, s);
    if (sd == nullptr)
      return false;
    if (!_qel_link_section_stabs(file, &coff_hash_table(info)->stab_info, s, stabstr, &sd->stab_data, &string_offset))
      return false;
  }
  return true;
}

// Adds one non-local symbol and records its entry in sym_hashes at the raw index `i`, the place
// where relocations, the symbol pass and the auxiliary pass look it up. The slot may be filled by
// one of the two duplicate checks or by the generic adder.
bool add_one_coff_symbol(qel_file *file, qel_link_info *info, uint32_t i, coff_internal_syment &sym,
                         coff_symbol_classification kind, uint32_t aux_count) {
  coff_file_data *c = coff_data(file);
  bool pe_image = pe_data(file)->is_pe_image;
  char buffer[coff_symbol_name_length + 1];
  const char *name = _qel_coff_internal_syment_name(file, &sym, buffer);
  if (name == nullptr)
    return false;
  // Names from the inline field live in `buffer`; they are always copied.
  bool copy = !info->keep_memory || sym.name.n.zeroes != 0 || sym.name.n.string_offset == 0;
  incoming_symbol in = classify_incoming(file, sym, kind);
  coff_link_hash_entry **slot = &c->sym_hashes[i];
  bool section_symbol = (in.flags & sym_section) != 0;
  bool addit = true;
  // Order matters: a section symbol already in the table is settled first, and the pooled constant
  // check runs only if the symbol is still to be added. Either check leaves the existing entry in
  // `*slot` for the code below.
  if (pe_image && section_symbol && !enter_section_symbol(file, info, name, slot))
    addit = false;
  if (addit && pe_image && (kind == coff_symbol_global || kind == coff_symbol_pe_section) &&
      pooled_constant_already_defined(file, info, name, in.section, slot))
    addit = false;
  if (addit) {
    auto add_one = coff_backend(file)->link_add_one_symbol;
    if (!add_one(info, file, name, in.flags, in.section, in.value, nullptr, copy, false,
                 reinterpret_cast<link_hash_entry **>(slot)))
      return false;
  }
  coff_link_hash_entry *h = *slot;
  if (h == nullptr)
    return true;
  // The generic adder picks a common symbol's alignment, which may exceed what the back end gives
  // a section by default. The power is capped, so with a cap of 2 (4 bytes) a power of 4 (16
  // bytes) drops to 2.
  unsigned int cap = coff_backend(file)->default_section_alignment_power;
  if (qel_is_com_section(in.section) && h->root.type == link_hash_common && h->root.u.c.common_info != nullptr &&
      h->root.u.c.common_info->alignment_power > cap)
    h->root.u.c.common_info->alignment_power = cap;
  // The COFF parts of an entry exist only in a COFF table.
  if (!same_flavour(file, info->output_file))
    return true;
  if (pe_image && section_symbol)
    h->coff_link_flags |= coff_link_pe_section_symbol;
  if (!update_coff_attributes(file, info, h, sym, name, i, aux_count))
    return false;
  if (kind == coff_symbol_pe_section && h->aux_count > 0) {
    QEL_ASSERT(module, h->aux_count == 1);
    // Sections such as ".bss" carry their size only in the section symbol.
    if (in.section != nullptr && !qel_is_const_section(in.section) && in.section->size == 0)
      in.section->size = h->aux_entries[0].scn.section_length;
  }
  return true;
}

}  // namespace

bool coff_link_add_symbols(qel_file *file, qel_link_info *info) {
  coff_file_data *c = coff_data(file);
  if (c->raw_symbols == nullptr || c->symbol_count == 0)
    return true;
  raw_symbols_kept kept(c);
  // One zeroed slot per raw entry, auxiliary ones included, so that raw symbol indexes can be used
  // directly. Slots of local symbols and auxiliary records stay null, and later code takes null to
  // mean that there is no global here.
  auto **hashes =
      static_cast<coff_link_hash_entry **>(qel_zalloc2(file, c->symbol_count, sizeof(coff_link_hash_entry *)));
  if (hashes == nullptr)
    return false;
  // The array is attached before the walk because add_one_coff_symbol writes through
  // c->sym_hashes.
  c->sym_hashes = hashes;
  coff_swap_table *t = coff_backend(file);
  for (uint32_t i = 0; i < c->symbol_count;) {
    coff_internal_syment sym;
    t->swap_sym_in(file, raw_entry(c, i), &sym);
    uint32_t aux_count = aux_count_in_table(c, i, sym.aux_count);
    coff_symbol_classification kind = t->classify_symbol(file, &sym);
    if (kind != coff_symbol_local && !add_one_coff_symbol(file, info, i, sym, kind, aux_count))
      return false;
    // The step uses the clamped count, not the one in the record, so the walk ends exactly at
    // symbol_count at the latest.
    i += 1 + aux_count;
  }
  return link_stabs(file, info);
}

namespace {

// Whether `member` defines a symbol the link still needs; `why` is its name.
bool member_defines_needed_symbol(qel_file *member, qel_link_info *info, bool *needed, const char **why,
                                  std::vector<char> *why_storage) {
  coff_file_data *c = coff_data(member);
  coff_swap_table *t = coff_backend(member);
  *needed = false;
  for (uint32_t i = 0; c->raw_symbols != nullptr && i < c->symbol_count;) {
    coff_internal_syment sym;
    t->swap_sym_in(member, raw_entry(c, i), &sym);
    uint32_t aux_count = aux_count_in_table(c, i, sym.aux_count);
    // The index moves on here, before the tests below, so that a `continue` cannot leave the walk
    // on the same entry.
    i += 1 + aux_count;
    coff_symbol_classification kind = t->classify_symbol(member, &sym);
    if (kind != coff_symbol_global && kind != coff_symbol_common)
      continue;
    char buffer[coff_symbol_name_length + 1];
    const char *name = _qel_coff_internal_syment_name(member, &sym, buffer);
    if (name == nullptr)
      return false;
    link_hash_entry *h = qel_link_hash_lookup(info->hash, name, false, false, true);
    // sizeof counts the closing NUL, hence the minus one: the prefix is 6 characters. With auto
    // import on, a member that defines "__imp_foo" is also wanted when the link lacks plain "foo".
    constexpr const char import_prefix[] = "__imp_";
    constexpr size_t import_prefix_length = sizeof import_prefix - 1;
    if (h == nullptr && info->auto_import != 0 && strncmp(name, import_prefix, import_prefix_length) == 0)
      h = qel_link_hash_lookup(info->hash, name + import_prefix_length, false, false, true);
    // Only a strong undefined reference pulls a member in. A weak undefined one, or a name that is
    // already common or defined, leaves the member out.
    if (h == nullptr || h->type != link_hash_undefined)
      continue;
    // A short name lives in `buffer`, which ends with this turn of the loop. The text is copied
    // with its NUL into storage owned by the caller, which must outlive the use of `*why`.
    why_storage->assign(name, name + strlen(name) + 1);
    *why = why_storage->data();
    *needed = true;
    return true;
  }
  return true;
}

}  // namespace

// Called for an archive member to decide on it and, if it is needed, to add its symbols at once.
// Its symbols are read first in either case; those of a member that is not needed are released
// again, because most of an archive may be passed over.
bool coff_link_check_archive_element(qel_file *member, qel_link_info *info, bool *needed) {
  if (!_qel_coff_get_external_symbols(member))
    return false;
  const char *why = nullptr;
  std::vector<char> why_storage;
  if (!member_defines_needed_symbol(member, info, needed, &why, &why_storage))
    return false;
  if (!*needed)
    return _qel_coff_free_symbols(member);
  qel_file *file = member;
  qel_file *substitute = nullptr;
  // The callback may refuse the member or offer another file in its place. It runs before anything
  // is added to the hash table, so a replacement does not have to undo symbols of the original.
  if (!info->callbacks->add_archive_element(info, member, why, &substitute))
    return false;
  if (substitute != nullptr && substitute != member) {
    if (!info->keep_memory)
      _qel_coff_free_symbols(member);
    // From here on the substitute is the file being linked. Its symbols have not been read yet,
    // unlike the member's, and it has to be COFF because the code below uses its COFF data.
    file = substitute;
    if (!coff_file_p(file) || !_qel_coff_get_external_symbols(file))
      return false;
  }
  if (!coff_link_add_symbols(file, info))
    return false;
  if (info->keep_memory)
    return true;
  return _qel_coff_free_symbols(file);
}

bool _qel_coff_link_add_symbols(qel_file *file, qel_link_info *info) {
  // An object adds its own symbols; an archive is searched by the generic code, which calls
  // coff_link_check_archive_element for its candidates. With keep_memory off the raw symbols are
  // dropped afterwards and read again by the final link.
  switch (file->format) {
  case format_object:
    if (!_qel_coff_get_external_symbols(file) || !coff_link_add_symbols(file, info))
      return false;
    if (!info->keep_memory)
      return _qel_coff_free_symbols(file);
    return true;
  case format_archive: return _qel_generic_link_add_archive_symbols(file, info, coff_link_check_archive_element);
  default: qel_set_error(error_wrong_format); return false;
  }
}

// ---------------------------------------------------------------------------
// ".drectve" commands.

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Takes the next word at `*at` (blanks before it skipped), ends it with a
// NUL in place and moves past it; never beyond `end`.
char *take_word(char **at, char *end) {
  char *p = *at;
  while (p < end && blank(*p))
    p++;
  char *word = p;
  while (p < end && *p != '\0' && !blank(*p))
    p++;
  if (p < end) {
    *p = '\0';
    p++;
  }
  *at = p;
  return word;
}

// Reads "NUMBER[,NUMBER]" at `*at` into the reserve and commit fields.
void take_sizes(char **at, char *end, qel_vma *reserve, qel_vma *commit) {
  char *after = nullptr;
  *reserve = strtoul(*at, &after, 0);
  if (after < end && *after == ',') {
    char *second = after + 1;
    *commit = strtoul(second, &after, 0);
  }
  *at = after > *at && after <= end ? after : std::min(*at + 1, end);
}

bool starts_with(const char *p, const char *end, const char *word) {
  size_t length = strlen(word);
  // The remaining length is compared first, so memcmp does not read beyond `end` when the text
  // breaks off in the middle of a command.
  return static_cast<size_t>(end - p) >= length && memcmp(p, word, length) == 0;
}

void apply_attributes(qel_file *input, const char *section_name, const char *letters) {
  bool code = false, writable = false;
  // Letters are read up to the first one outside R, S, W and X. R and S are accepted but change
  // nothing here; X marks code, and the absence of W makes the section read-only. So "RX" gives
  // code and read-only, "RW" gives neither flag.
  for (const char *l = letters; *l == 'R' || *l == 'S' || *l == 'W' || *l == 'X'; l++) {
    if (*l == 'X')
      code = true;
    else if (*l == 'W')
      writable = true;
  }
  qel_section *s = qel_get_section_by_name(input, section_name);
  if (s == nullptr)
    return;
  if (code)
    s->flags |= sec_code;
  if (!writable)
    s->flags |= sec_readonly;
}

}  // namespace

// Scans for commands that begin with a dash and skips other characters one by one. Attributes
// change the section flags of the input, while heap and stack sizes go straight into the output's
// optional header, so a later input that gives a size replaces an earlier one. The text is
// modified, since take_word cuts it into words.
void coff_process_drectve(qel_file *input, qel_file *output, char *text, qel_size size) {
  pe_internal_opthdr &opt = pe_data(output)->pe_opthdr;
  char *end = text + size;
  for (char *p = text; p < end;) {
    if (*p != '-') {
      p++;
      continue;
    }
    if (starts_with(p, end, "-attr")) {
      p += strlen("-attr");
      char *name = take_word(&p, end);
      char *letters = take_word(&p, end);
      apply_attributes(input, name, letters);
    } else if (starts_with(p, end, "-heap")) {
      p += strlen("-heap");
      take_sizes(&p, end, &opt.SizeOfHeapReserve, &opt.SizeOfHeapCommit);
    } else if (starts_with(p, end, "-stack")) {
      p += strlen("-stack");
      take_sizes(&p, end, &opt.SizeOfStackReserve, &opt.SizeOfStackCommit);
    } else if (starts_with(p, end, "-aligncomm:")) {
      p += strlen("-aligncomm:");
    } else {
      p++;
    }
  }
}

namespace {

bool process_drectve_section(qel_file *input, qel_file *output) {
  qel_section *s = qel_get_section_by_name(input, ".drectve");
  if (s == nullptr || s->size == 0)
    return true;
  // A section cannot hold more bytes than its file. Testing this first keeps a damaged size from
  // causing a huge allocation and keeps the addition of one below from wrapping.
  if (s->size > coff_file_extent(input)) {
    qel_set_error(error_file_truncated);
    return false;
  }
  // One byte more than the text, always NUL: the scan's string reads end there.
  auto *text = static_cast<char *>(qel_malloc(s->size + 1));
  if (text == nullptr)
    return false;
  if (!qel_get_section_contents(input, s, text, 0, s->size)) {
    free(text);
    return false;
  }
  text[s->size] = '\0';
  coff_process_drectve(input, output, text, s->size);
  free(text);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The final link: writing helpers.

namespace {

constexpr long no_index = -1;

coff_file_data *out_data(const coff_final_link_info *f) {
  return coff_data(f->output_file);
}

bool output_is_pe_image(const coff_final_link_info *f) {
  return pe_data(f->output_file)->is_pe_image;
}

bool hash_strings(const coff_final_link_info *f) {
  // Governs both the sharing of equal names in the string table and the merging of debug types in
  // first_symbol_pass; output in the traditional format does neither.
  return (f->output_file->flags & traditional_format) == 0;
}

file_ptr symbol_position(const coff_final_link_info *f, long index) {
  // Symbols and auxiliary records share one numbering and one record size, so the same formula
  // finds either. symbol_table_pos must have been set, which run_final_link does before any input
  // is linked.
  return out_data(f)->symbol_table_pos + static_cast<file_ptr>(index) * coff_syment_size;
}

bool write_at(qel_file *output, file_ptr position, const void *bytes, qel_size size) {
  return qel_seek(output, position, SEEK_SET) == 0 && qel_bwrite(bytes, size, output) == size;
}

// Puts `name` into the output string table; the record gets its offset.
bool add_long_name(coff_final_link_info *f, const char *name, bool copy, uint32_t *offset) {
  // String offsets in COFF count from the start of the table, which begins with its own 4-byte
  // size, while the string pool counts from its first string. A name at pool offset 0 is therefore
  // recorded as 4.
  qel_size at = _qel_stringtab_add(f->strtab, name, hash_strings(f), copy);
  if (at == qel_stringtab_failed)
    return false;
  *offset = static_cast<uint32_t>(at + coff_string_table_size_field);
  return true;
}

// The output index of a section: -1 for the absolute section.
int16_t output_section_number(const qel_section *out) {
  // A section without an output place is treated like the absolute one. The test comes first
  // because target_index has a meaning only for real output sections.
  if (out == nullptr || qel_is_abs_section(out))
    return coff_section_absolute;
  return static_cast<int16_t>(out->target_index);
}

// The symbol record of a file symbol or a ".bf" record, written where it
// is: in `outsyms` when it belongs to the input being linked (whose first
// output index is `base`), else in the output file.
bool rewrite_symbol(coff_final_link_info *f, long index, long base, const coff_internal_syment *sym) {
  coff_swap_table *t = coff_backend(f->output_file);
  // Records of the current input are still in memory and reach the file together, so a change made
  // directly in the file would be overwritten. Example: with base 100, index 103 is the fourth
  // record of `outsyms`, while index 40 is patched in the file. A base of LONG_MAX forces the
  // file.
  if (index >= base) {
    t->swap_sym_out(f->output_file, sym, f->outsyms + static_cast<qel_size>(index - base) * coff_syment_size);
    return true;
  }
  qel_byte record[coff_syment_size];
  t->swap_sym_out(f->output_file, sym, record);
  return write_at(f->output_file, symbol_position(f, index), record, sizeof record);
}

// The index here is that of the auxiliary record, not of the ".bf" symbol before it. The record is
// rebuilt from the copy in last_bf, so that copy must be up to date before the call.
bool rewrite_bf_aux(coff_final_link_info *f, long index, long base) {
  coff_swap_table *t = coff_backend(f->output_file);
  qel_byte record[coff_auxent_size];
  qel_byte *at = index >= base ? f->outsyms + static_cast<qel_size>(index - base) * coff_auxent_size : record;
  t->swap_aux_out(f->output_file, &f->last_bf, 0, c_fcn, 0, 1, at);
  if (index >= base)
    return true;
  return write_at(f->output_file, symbol_position(f, index), record, sizeof record);
}

// ---------------------------------------------------------------------------
// Debug type merging.

struct coff_debug_merge_element_rec {
  coff_debug_merge_element_rec *next;
  const char *name;
  unsigned int sym_type;
  long tagndx;
};

}  // namespace

// One written tag in the list kept for its name. `indx` is the output index that later equal tags
// adopt, and `file` prevents comparing a tag with others of its own input.
struct coff_debug_merge_type {
  coff_debug_merge_type *next;
  int type_class;
  long indx;
  qel_file *file;  // the input that wrote it
  coff_debug_merge_element_rec *elements;
};

namespace {

bool merge_name_is_anonymous(qel_file *input, const char *name) {
  // Names that begin with these characters are treated as made up for unnamed types and can differ
  // from one input to the next. They are looked up under one empty name, so that their members
  // alone decide whether two are equal.
  char lead = input->target->symbol_leading_char;
  if (lead != '\0' && name[0] == lead)
    name++;
  return name[0] == '~' || name[0] == '.' || name[0] == '$';
}

bool same_elements(const coff_debug_merge_element_rec *a, const coff_debug_merge_element_rec *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (strcmp(a->name, b->name) != 0 || a->sym_type != b->sym_type || a->tagndx != b->tagndx)
      return false;
  // The loop ends when either list runs out; the lists match only if both ran out together. Lists
  // of 3 and 4 members with the same first 3 are thus different.
  return a == nullptr && b == nullptr;
}

// The end of a tag's members: its auxiliary record's end index, within the
// table.
uint32_t tag_end(const coff_final_link_info *f, qel_file *input, uint32_t tag, const coff_internal_syment &sym) {
  coff_file_data *c = coff_data(input);
  coff_internal_auxent aux;
  coff_backend(input)->swap_aux_in(input, raw_entry(c, tag + 1), sym.sym_type, sym.storage_class, 0, 1, &aux);
  (void)f;
  uint32_t end = aux.sym.fcnary.fcn.end_index;
  return std::min(end, c->symbol_count);
}

// Builds the member list of the tag at `tag`; false on failure.
bool merge_elements(coff_final_link_info *f, qel_file *input, uint32_t tag, uint32_t end,
                    coff_debug_merge_element_rec **list) {
  coff_file_data *c = coff_data(input);
  coff_swap_table *t = coff_backend(input);
  coff_debug_merge_element_rec **tail = list;
  // Members start two entries after the tag: the tag itself and its one auxiliary record come
  // first. An end of tag + 2 or less gives an empty list.
  for (uint32_t j = tag + 2; j < end;) {
    coff_internal_syment member;
    t->swap_sym_in(input, raw_entry(c, j), &member);
    uint32_t aux_count = aux_count_in_table(c, j, member.aux_count);
    char buffer[coff_symbol_name_length + 1];
    const char *name = _qel_coff_internal_syment_name(input, &member, buffer);
    if (name == nullptr)
      return false;
    auto *e = static_cast<coff_debug_merge_element_rec *>(qel_alloc(input, sizeof(coff_debug_merge_element_rec)));
    // The name is copied because it may lie in the local buffer or in strings that are released
    // with the input, whereas later inputs compare against it.
    size_t length = strlen(name);
    char *copy = static_cast<char *>(qel_alloc(input, length + 1));
    if (e == nullptr || copy == nullptr)
      return false;
    memcpy(copy, name, length + 1);
    e->next = nullptr;
    e->name = copy;
    e->sym_type = member.sym_type;
    e->tagndx = 0;
    if (aux_count > 0 && member.sym_type != 0 && member.storage_class != c_eos) {
      coff_internal_auxent aux;
      t->swap_aux_in(input, raw_entry(c, j + 1), member.sym_type, member.storage_class, 0, static_cast<int>(aux_count),
                     &aux);
      uint32_t target = aux.sym.tag_index;
      // Just tags before the current one have their final output index; from `tag` on, sym_indices
      // may still hold the marks set for relocations. A reference forward, to the tag itself or to
      // an unwritten tag stays 0, so it compares equal to other such references.
      if (target > 0 && target < tag && f->sym_indices[target] >= 0)
        e->tagndx = f->sym_indices[target];
    }
    *tail = e;
    tail = &e->next;
    j += 1 + aux_count;
  }
  return true;
}

enum class merge_result { write, duplicate, failed };

// A structure, union or enumeration tag equal to one an earlier input wrote
// is not written again: its index becomes the earlier tag's.
merge_result merge_debug_type(coff_final_link_info *f, qel_file *input, uint32_t tag, const coff_internal_syment &sym,
                              long output_index, uint32_t *end) {
  char buffer[coff_symbol_name_length + 1];
  const char *name = _qel_coff_internal_syment_name(input, &sym, buffer);
  if (name == nullptr)
    return merge_result::failed;
  if (merge_name_is_anonymous(input, name))
    name = "";
  auto *entry = reinterpret_cast<coff_debug_merge_entry *>(qel_hash_lookup(&f->debug_merge, name, true, true));
  if (entry == nullptr)
    return merge_result::failed;
  auto *type = static_cast<coff_debug_merge_type *>(qel_alloc(input, sizeof(coff_debug_merge_type)));
  if (type == nullptr)
    return merge_result::failed;
  type->next = nullptr;
  type->type_class = sym.storage_class;
  type->indx = output_index;
  type->file = input;
  type->elements = nullptr;
  *end = tag_end(f, input, tag, sym);
  if (!merge_elements(f, input, tag, *end, &type->elements))
    return merge_result::failed;
  // A tag without members, such as a mere declaration, says too little to be matched. It is
  // written and not recorded, so later tags are not compared with it.
  if (type->elements == nullptr)
    return merge_result::write;
  for (coff_debug_merge_type *earlier = entry->types; earlier != nullptr; earlier = earlier->next) {
    // Tags of the same input are not merged with each other. The class is compared too, so a
    // structure does not match a union with the same members.
    if (earlier->file == input || earlier->type_class != type->type_class ||
        !same_elements(earlier->elements, type->elements))
      continue;
    f->sym_indices[tag] = earlier->indx;
    return merge_result::duplicate;
  }
  // The new type goes to the front of the list, so a later search meets the most recently written
  // tags first.
  type->next = entry->types;
  entry->types = type;
  return merge_result::write;
}

// ---------------------------------------------------------------------------
// Linking one COFF input: the symbol pass.

bool debugging_class_of_absolute(unsigned int storage_class) {
  switch (storage_class) {
  case c_auto:
  case c_reg:
  case c_mos:
  case c_arg:
  case c_mou:
  case c_moe:
  case c_regparm:
  case c_field:
  case c_eos: return true;
  default: return false;
  }
}

// Values of these classes are stack offsets, register numbers, member offsets and the like, not
// addresses. Moving a section must not change them.
bool keeps_value(unsigned int storage_class) {
  return storage_class == c_auto || storage_class == c_reg || (storage_class >= c_mos && storage_class <= c_field) ||
         storage_class == c_eos;
}

bool external_class(unsigned int storage_class, bool pe) {
  return storage_class == c_ext || storage_class == c_weakext || (pe && storage_class == c_nt_weak);
}

// True when a symbol of this section would have nowhere to point: no section, no output section,
// the absolute section as output, or an output section that has been taken off the output's list.
bool output_section_gone(qel_file *output, const qel_section *section) {
  if (section == nullptr)
    return true;
  qel_section *out = section->output_section;
  return out == nullptr || qel_is_abs_section(out) ||
         (!qel_is_const_section(out) && qel_section_removed_from_list(output, out));
}

// State of one input while it is linked. `output_index` and `out` move together, so that `out`
// stays at outsyms + (output_index - base) * coff_syment_size; code that advances one must advance
// the other by the same number of records.
struct input_walk {
  coff_final_link_info *f;
  qel_file *input;
  coff_file_data *c;
  long base;          // output index of the input's first symbol written
  long output_index;  // the next output index
  qel_byte *out;      // next record in outsyms
};

// Whether the symbol at `i` is left out of the output (before type merging).
bool skip_symbol(input_walk &w, uint32_t i, const coff_internal_syment &sym, coff_symbol_classification kind,
                 bool *global, bool *failed) {
  qel_link_info *info = w.f->info;
  // A nonzero value set by mark_relocated_symbols means that a relocation needs this symbol, which
  // overrides most reasons to drop it. The value is read before first_symbol_pass replaces it with
  // an output index.
  bool marked = w.f->sym_indices[i] != 0;
  *global = false;
  if (info->strip == strip_all && !marked)
    return true;
  switch (kind) {
  case coff_symbol_global:
  case coff_symbol_common:
  case coff_symbol_pe_section:
    // Written at the end from the hash table, but functions stay in place.
    *global = true;
    // A global that is not a function is left to write_global_sym. A function is written here
    // because its auxiliary record, its \".bf\" entries and its line numbers belong beside it in
    // the symbol table.
    if (!coff_is_function_type(sym.sym_type))
      return true;
    break;
  case coff_symbol_undefined: *global = true; return true;
  case coff_symbol_local:
    // Globals do not reach this case, so discard_all removes local symbols only. Those named by a
    // relocation stay, because the relocation could not be written without them.
    if (info->discard == discard_all && !marked)
      return true;
    break;
  }
  // A static symbol of type 0 with an auxiliary record describes a section. When that section has
  // no place in the output the description would refer to nothing.
  if (!marked && sym.storage_class == c_stat && sym.sym_type == 0 && sym.aux_count > 0 &&
      output_section_gone(w.f->output_file, w.f->sec_ptrs[i]))
    return true;
  if (info->strip == strip_debugger && !marked &&
      (sym.section_number == coff_section_debug ||
       (sym.section_number == coff_section_absolute && debugging_class_of_absolute(sym.storage_class))))
    return true;
  // The name is fetched only for the two modes that judge by name. A name that cannot be read is
  // reported through `*failed`, since the return value alone would look like an ordinary skip.
  if (info->strip == strip_some || info->discard == discard_locals) {
    char buffer[coff_symbol_name_length + 1];
    const char *name = _qel_coff_internal_syment_name(w.input, &sym, buffer);
    if (name == nullptr) {
      *failed = true;
      return true;
    }
    if (!marked &&
        ((info->strip == strip_some && !in_keep_table(info, name)) ||
         (!*global && info->discard == discard_locals && w.input->target->is_local_label_name(w.input, name))))
      return true;
  }
  return false;
}

// The file-symbol chain: the previous file symbol's value names this one.
bool chain_file_symbol(input_walk &w, const coff_internal_syment &sym) {
  coff_final_link_info *f = w.f;
  // If file symbols land at output indexes 0 and 12, the one at 0 gets the value 12. The value was
  // usually set in advance when the previous input ended, and the comparison then avoids a
  // needless write into the file.
  if (f->last_file_index != no_index && f->last_file.value != static_cast<qel_vma>(w.output_index)) {
    f->last_file.value = static_cast<qel_vma>(w.output_index);
    if (!rewrite_symbol(f, f->last_file_index, w.base, &f->last_file))
      return false;
  }
  f->last_file_index = w.output_index;
  // The copy is taken after a long name has received its offset in the output string table. It is
  // written again whenever the value changes, so a copy with the input's offset would damage the
  // name.
  f->last_file = sym;
  return true;
}

// Gives a written symbol its output value and section number.
bool place_symbol(input_walk &w, uint32_t i, coff_internal_syment &sym) {
  bool pe_input = pe_data(w.input)->is_pe_image;
  qel_section *sec = w.f->sec_ptrs[i];
  if (keeps_value(sym.storage_class))
    return true;
  // In PE input a function record such as ".lf" holds a count and not an address, so just its
  // section number is translated. ".bf" falls through and is moved like an ordinary symbol.
  if (sym.storage_class == c_fcn && pe_input && sym.section_number > 0) {
    char buffer[coff_symbol_name_length + 1];
    const char *name = _qel_coff_internal_syment_name(w.input, &sym, buffer);
    if (name == nullptr)
      return false;
    if (strcmp(name, ".bf") != 0) {
      sym.section_number = output_section_number(sec != nullptr ? sec->output_section : nullptr);
      return true;
    }
  }
  if (sym.storage_class == c_file)
    return chain_file_symbol(w, sym);
  if (sym.section_number > 0 && sec != nullptr) {
    qel_section *out = sec->output_section;
    sym.section_number = output_section_number(out);
    sym.value += sec->output_offset;
    if (!pe_input)
      sym.value -= sec->vma;
    if (!output_is_pe_image(w.f) && out != nullptr)
      sym.value += out->vma;
  }
  return true;
}

// Marks, before stripping decides, every symbol a relocation names.
bool mark_relocated_symbols(coff_final_link_info *f, qel_file *input) {
  coff_file_data *c = coff_data(input);
  for (qel_section *o = input->sections; o != nullptr; o = o->next) {
    if (!o->linker_mark || (o->flags & sec_reloc) == 0 || o->reloc_count == 0 || o->output_section == nullptr ||
        qel_is_abs_section(o->output_section))
      continue;
    coff_internal_reloc *relocs =
        _qel_coff_read_internal_relocs(input, o, false, f->external_relocs, false, f->internal_relocs);
    if (relocs == nullptr)
      return false;
    for (unsigned int k = 0; k < o->reloc_count; k++) {
      int32_t index = relocs[k].symbol_index;
      // The 1 is a mark and not an index. sym_indices was zeroed for this input beforehand, and
      // the symbol pass replaces the marks with output indexes or no_index.
      if (index >= 0 && static_cast<uint32_t>(index) < c->symbol_count)
        f->sym_indices[index] = 1;
    }
  }
  return true;
}

// Decides which symbols of the input are written, gives them output indexes and puts their records
// into `outsyms`. Auxiliary records get their space here but not their contents, because they may
// refer to symbols further on whose indexes are not yet known; aux_pass fills them in.
bool first_symbol_pass(input_walk &w) {
  coff_final_link_info *f = w.f;
  qel_file *input = w.input;
  coff_file_data *c = w.c;
  coff_swap_table *t = coff_backend(input);
  qel_link_info *info = f->info;
  bool pe_input = pe_data(input)->is_pe_image;
  bool copy = !info->keep_memory;
  for (uint32_t i = 0; i < c->symbol_count;) {
    // The record as read stays for the relocations; `sym` becomes the
    // output record.
    coff_internal_syment &stored = f->internal_syms[i];
    t->swap_sym_in(input, raw_entry(c, i), &stored);
    uint32_t aux_count = aux_count_in_table(c, i, stored.aux_count);
    stored.aux_count = static_cast<uint8_t>(aux_count);
    coff_symbol_classification kind = t->classify_symbol(input, &stored);
    coff_internal_syment sym = stored;
    switch (kind) {
    case coff_symbol_common: f->sec_ptrs[i] = qel_com_section_ptr; break;
    case coff_symbol_undefined: f->sec_ptrs[i] = qel_und_section_ptr; break;
    default: f->sec_ptrs[i] = coff_section_from_qel_index(input, sym.section_number); break;
    }
    // Auxiliary entries take up symbol indexes, so a damaged relocation or line number may name
    // one. The null section makes the relocation code reject such an index, and no_index tells the
    // others that nothing was written for it.
    for (uint32_t a = 1; a <= aux_count; a++) {
      memset(&f->internal_syms[i + a], 0, sizeof(coff_internal_syment));
      f->sec_ptrs[i + a] = nullptr;
      f->sym_indices[i + a] = no_index;
    }
    bool global = false, failed = false;
    bool skip = skip_symbol(w, i, sym, kind, &global, &failed);
    if (failed)
      return false;
    uint32_t next = i + 1 + aux_count;
    // Merging needs exactly one auxiliary record, the one that holds the tag's end index. It takes
    // place only after the symbol survived stripping, so an equal earlier tag is a written one.
    if (!skip && hash_strings(f) && aux_count == 1 &&
        (sym.storage_class == c_strtag || sym.storage_class == c_untag || sym.storage_class == c_entag)) {
      uint32_t end = next;
      merge_result merged = merge_debug_type(f, input, i, sym, w.output_index, &end);
      if (merged == merge_result::failed)
        return false;
      if (merged == merge_result::duplicate) {
        // The tag keeps the earlier tag's index; it and its members go.
        for (uint32_t j = i + 1; j < std::max(end, next); j++)
          f->sym_indices[j] = no_index;
        i = std::max(end, next);
        continue;
      }
    }
    if (skip) {
      f->sym_indices[i] = no_index;
      i = next;
      continue;
    }
    // Zero in the first four bytes with a nonzero offset marks a name kept in the string table.
    // That offset belongs to the input's table and is exchanged for one in the output's; short
    // names stay inside the record.
    if (sym.name.n.zeroes == 0 && sym.name.n.string_offset != 0) {
      char buffer[coff_symbol_name_length + 1];
      const char *name = _qel_coff_internal_syment_name(input, &sym, buffer);
      if (name == nullptr)
        return false;
      uint32_t offset = 0;
      if (!add_long_name(f, name, copy, &offset))
        return false;
      sym.name.n.string_offset = offset;
    }
    if (!place_symbol(w, i, sym))
      return false;
    // A task link hides its external symbols, so functions written in place become static here.
    // The other defined globals get the same treatment from _qel_coff_write_task_globals.
    if (info->task_link && external_class(sym.storage_class, pe_input))
      sym.storage_class = c_stat;
    coff_backend(f->output_file)->swap_sym_out(f->output_file, &sym, w.out);
    // Recorded after the tag merging and the skip tests have read the old value. From now on the
    // entry is a true output index for auxiliary records, line numbers and relocations.
    f->sym_indices[i] = w.output_index;
    if (global) {
      coff_link_hash_entry *h = c->sym_hashes != nullptr ? c->sym_hashes[i] : nullptr;
      // A symbol classed as global must have been entered when symbols were added. Without its
      // entry the output index could not be recorded, and the symbol would be written a second
      // time at the end.
      if (h == nullptr) {
        qel_set_error(error_bad_value);
        return false;
      }
      // A non-negative index tells write_global_sym that this function is already in the output
      // and gives relocations their symbol number.
      h->indx = static_cast<int32_t>(w.output_index);
    }
    w.output_index += 1 + aux_count;
    w.out += static_cast<qel_size>(1 + aux_count) * coff_syment_size;
    i = next;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Linking one COFF input: auxiliary records.

// The output index of the first written entry at or after `index`, or the
// index after this input's symbols.
long first_written_at_or_after(const input_walk &w, uint32_t index) {
  for (uint32_t j = index; j < w.c->symbol_count; j++)
    if (w.f->sym_indices[j] >= 0)
      return w.f->sym_indices[j];
  return w.output_index;
}

bool translates_indexes(const coff_internal_syment &sym) {
  // weak_alternative looks this tag up in the owner's own symbol table, so the saved record has to
  // keep the input's numbering.
  if (sym.storage_class == c_nt_weak || sym.storage_class == c_section)
    return false;  // the tag index of a weak external names its alternative; a section record holds no index
  return coff_aux_form_of(sym.sym_type, sym.storage_class) == aux_form_symbol;
}

void translate_indexes(const input_walk &w, const coff_internal_syment &sym, coff_internal_auxent *aux) {
  uint32_t count = w.c->symbol_count;
  if (coff_aux_has_function_fields(sym.sym_type, sym.storage_class)) {
    uint32_t &end = aux->sym.fcnary.fcn.end_index;
    // An end index is one past the last entry and may equal the count; a tag index must name a
    // real entry, hence the stricter test below. If end is 12, entries 12 and 13 were dropped and
    // 14 was written as 40, the end becomes 40.
    if (end > 0 && end <= count)
      end = static_cast<uint32_t>(first_written_at_or_after(w, end));
  }
  uint32_t &tag = aux->sym.tag_index;
  // A tag that was not written leaves the reference at 0, which means no tag. A merged tag already
  // carries the index of the earlier equal one, so the reference follows it.
  if (tag > 0 && tag < count)
    tag = w.f->sym_indices[tag] >= 0 ? static_cast<uint32_t>(w.f->sym_indices[tag]) : 0;
}

bool is_bf(qel_file *input, const coff_internal_syment &sym) {
  // A nonzero first word shows that the name is stored in the record. The comparison is limited to
  // the field's length because a name that fills the field has no NUL.
  return sym.storage_class == c_fcn && sym.name.n.zeroes != 0 &&
         strncmp(sym.name.inline_name, ".bf", coff_symbol_name_length) == 0 && input != nullptr;
}

// The ".bf" chain: each ".bf" record names the next through its end index.
bool chain_bf(input_walk &w, long aux_index, coff_internal_auxent *aux) {
  coff_final_link_info *f = w.f;
  if (f->last_bf_index != no_index) {
    // An auxiliary record follows its symbol, so aux_index - 1 is the index of the new ".bf"
    // symbol. If the open record is at 21 and the new symbol at 40 with its record at 41, the
    // record at 21 gets the end index 40.
    f->last_bf.sym.fcnary.fcn.end_index = static_cast<uint32_t>(aux_index - 1);
    if (!rewrite_bf_aux(f, f->last_bf_index, w.base))
      return false;
  }
  // A zero end index means that the input names no further ".bf", so this record stays open until
  // a later one turns up, perhaps in another input. A record that already names its successor
  // needs no patching.
  if (aux->sym.fcnary.fcn.end_index == 0) {
    f->last_bf = *aux;
    f->last_bf_index = aux_index;
  } else {
    f->last_bf_index = no_index;
  }
  return true;
}

bool long_file_name(input_walk &w, coff_internal_auxent *aux) {
  // A name stored in the record itself needs no work. Otherwise the offset refers to the input's
  // string table and has to be replaced by one in the output's.
  if (aux->file.n.zeroes != 0 || aux->file.n.string_offset == 0)
    return true;
  const char *strings = _qel_coff_read_string_table(w.input);
  if (strings == nullptr)
    return false;
  uint32_t offset = aux->file.n.string_offset;
  // Offsets below the size field would point into the table's own length, and those at or beyond
  // its size lie outside the data, so both are refused before the string is read.
  if (offset < coff_string_table_size_field || offset >= w.c->string_table_size) {
    _qel_error_handler("%B: symbol name offset %lu lies outside the string table", w.input,
                       static_cast<unsigned long>(offset));
    qel_set_error(error_bad_value);
    return false;
  }
  uint32_t out = 0;
  if (!add_long_name(w.f, strings + offset, !w.f->info->keep_memory, &out))
    return false;
  aux->file.n.string_offset = out;
  return true;
}

// Runs after first_symbol_pass because tag and end indexes can point forward. Records of symbols
// written from this input go to `outsyms`; records of globals that are still to be written are
// translated inside their hash entries, where write_global_sym will find them.
bool aux_pass(input_walk &w) {
  coff_final_link_info *f = w.f;
  qel_file *input = w.input;
  coff_file_data *c = w.c;
  coff_swap_table *it = coff_backend(input);
  coff_swap_table *ot = coff_backend(f->output_file);
  for (uint32_t i = 0; i < c->symbol_count;) {
    const coff_internal_syment &sym = f->internal_syms[i];
    uint32_t aux_count = sym.aux_count;  // clamped by the first pass
    long index = f->sym_indices[i];
    // The index can be non-negative and yet below the base: a merged tag carries the index of an
    // earlier input's tag. Such a tag has no records here, so comparing with 0 would not be
    // enough.
    bool written_here = index >= w.base;
    coff_link_hash_entry *h = c->sym_hashes != nullptr ? c->sym_hashes[i] : nullptr;
    // The saved records use the numbering of the input that supplied them, and sym_indices
    // describes the current input alone. They must therefore be translated while their owner is
    // being linked, and before the symbol is written.
    bool from_entry = !written_here && h != nullptr && h->aux_owner == input && h->indx < 0;
    uint32_t records = from_entry ? std::min<uint32_t>(h->aux_count, aux_count) : aux_count;
    if (!written_here && !from_entry)
      records = 0;
    for (uint32_t a = 0; a < records; a++) {
      coff_internal_auxent local;
      // For a hash entry the pointer goes to the stored record, so the translation stays there.
      // For a symbol written here a local copy is read, changed and swapped out.
      coff_internal_auxent *aux = from_entry ? &h->aux_entries[a] : &local;
      if (!from_entry)
        it->swap_aux_in(input, raw_entry(c, i + 1 + a), sym.sym_type, sym.storage_class, static_cast<int>(a),
                        static_cast<int>(aux_count), &local);
      if (sym.storage_class == c_file) {
        if (written_here && !long_file_name(w, aux))
          return false;
      } else if (translates_indexes(sym)) {
        translate_indexes(w, sym, aux);
        // A ".bf" record joins the chain after its own indexes have been translated, since
        // chain_bf may keep a copy of it to write again later.
        if (written_here && a == 0 && is_bf(input, sym) && !chain_bf(w, index + 1, aux))
          return false;
      }
      if (written_here)
        ot->swap_aux_out(f->output_file, aux, sym.sym_type, sym.storage_class, static_cast<int>(a),
                         static_cast<int>(aux_count),
                         f->outsyms + static_cast<qel_size>(index - w.base + 1 + a) * coff_syment_size);
    }
    i += 1 + aux_count;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Linking one COFF input: line numbers.

// Points the first auxiliary record of the function or block at `symbol`
// (written from this input) at the line entry placed at `position`.
void set_line_pointer(input_walk &w, uint32_t symbol, file_ptr position) {
  const coff_internal_syment &sym = w.f->internal_syms[symbol];
  long index = w.f->sym_indices[symbol];
  // A symbol that was not written from this input has no record in `outsyms` to change. The last
  // test also requires its first auxiliary record to lie among those already placed.
  if (sym.aux_count == 0 || index < w.base || index + 1 >= w.output_index)
    return;
  if (!coff_is_function_type(sym.sym_type) && sym.storage_class != c_block)
    return;
  qel_file *output = w.f->output_file;
  coff_swap_table *t = coff_backend(output);
  qel_byte *at = w.f->outsyms + static_cast<qel_size>(index - w.base + 1) * coff_syment_size;
  coff_internal_auxent aux;
  // The record is taken back from `outsyms` in output form, changed in one field and stored again.
  // This needs aux_pass to have run and the buffer not yet to have gone to the file.
  t->swap_aux_in(output, at, sym.sym_type, sym.storage_class, 0, sym.aux_count, &aux);
  aux.sym.fcnary.fcn.aux_lineno_pos = position;
  t->swap_aux_out(output, &aux, sym.sym_type, sym.storage_class, 0, sym.aux_count, at);
}

bool link_line_numbers(input_walk &w, qel_section *o) {
  coff_final_link_info *f = w.f;
  qel_file *input = w.input;
  qel_file *output = f->output_file;
  qel_section *out = o->output_section;
  coff_section_data *isd = coff_section_data_of(o);
  coff_section_data *osd = coff_make_section_data(output, out);
  // An input section without COFF data has no line numbers to copy, which counts as success;
  // missing output data after that is a failed allocation. The single expression covers both
  // cases.
  if (isd == nullptr || osd == nullptr)
    return isd == nullptr;
  if (!coff_range_in_file(input, isd->lineno_pos, o->lineno_count, coff_lineno_size)) {
    qel_set_error(error_file_truncated);
    return false;
  }
  qel_size bytes = static_cast<qel_size>(o->lineno_count) * coff_lineno_size;
  if (!qel_read_exact(input, isd->lineno_pos, f->linenos, bytes))
    return false;
  coff_swap_table *it = coff_backend(input);
  coff_swap_table *ot = coff_backend(output);
  // lineno_count was reset after the space was planned and now counts the entries written so far.
  // If earlier inputs wrote 5, this section's entries start 5 records after the output section's
  // line number position.
  file_ptr start = osd->lineno_pos + static_cast<file_ptr>(out->lineno_count) * coff_lineno_size;
  qel_byte *kept = f->linenos;
  bool dropping = false;
  for (unsigned int k = 0; k < o->lineno_count; k++) {
    coff_internal_lineno line;
    it->swap_lineno_in(input, f->linenos + static_cast<qel_size>(k) * coff_lineno_size, &line);
    // A nonzero line holds an address, which moves with the section: at input address 0x1010 in a
    // section at 0x1000, placed at offset 0x200 of an output section at 0x5000, it becomes 0x5210.
    if (line.line != 0) {
      if (dropping)
        continue;
      line.address_or_symbol += out->vma + o->output_offset - o->vma;
    } else {
      // A function's first entry names its symbol; a symbol outside the
      // table or not written drops its entries.
      qel_vma symbol = line.address_or_symbol;
      dropping = symbol >= w.c->symbol_count || f->sym_indices[symbol] < 0;
      if (dropping)
        continue;
      line.address_or_symbol = static_cast<qel_vma>(f->sym_indices[symbol]);
      // The position is computed from `kept`, before this entry is stored, so it is the place
      // where the function's first entry will lie once dropped entries have been squeezed out.
      set_line_pointer(w, static_cast<uint32_t>(symbol), start + (kept - f->linenos));
    }
    // Kept entries move down in place: `kept` never passes the entry read.
    kept += ot->swap_lineno_out(output, &line, kept);
  }
  qel_size written = static_cast<qel_size>(kept - f->linenos);
  if (written != 0 && !write_at(output, start, f->linenos, written))
    return false;
  // Only the entries kept are counted. If some were dropped, the space reserved for them in the
  // file is not taken up by this section's count.
  out->lineno_count += static_cast<unsigned int>(written / coff_lineno_size);
  return true;
}

// ---------------------------------------------------------------------------
// Linking one COFF input: contents and relocations.

const char *local_symbol_name(qel_file *input, const coff_internal_syment &sym, char *buffer) {
  return _qel_coff_internal_syment_name(input, &sym, buffer);
}

// Reports relocations against globals defined in discarded sections.
void report_discarded_references(coff_final_link_info *f, qel_file *input, qel_section *o,
                                 const coff_internal_reloc *relocs) {
  coff_file_data *c = coff_data(input);
  for (unsigned int k = 0; k < o->reloc_count; k++) {
    int32_t index = relocs[k].symbol_index;
    // Bad indexes are passed over here because this function just reports; relocate_section, which
    // runs next, rejects them with an error.
    if (index < 0 || static_cast<uint32_t>(index) >= c->symbol_count || c->sym_hashes == nullptr)
      continue;
    coff_link_hash_entry *h = c->sym_hashes[index];
    if (h == nullptr)
      continue;
    h = real_entry(h);
    if (!defined_p(&h->root) || h->root.u.def.section == nullptr || (h->root.u.def.section->flags & sec_exclude) == 0)
      continue;
    qel_section *where = h->root.u.def.section;
    f->info->callbacks->einfo("%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of %B\n",
                              h->root.root.string, o, input, where, where->owner);
  }
}

// Relocations of a relocatable link move to the output's numbering.
bool renumber_relocations(coff_final_link_info *f, qel_file *input, qel_section *o, coff_internal_reloc *relocs,
                          coff_link_hash_entry **rel_hashes) {
  coff_file_data *c = coff_data(input);
  qel_section *out = o->output_section;
  for (unsigned int k = 0; k < o->reloc_count; k++) {
    coff_internal_reloc &r = relocs[k];
    // Addresses of input relocations include the input section's address. In the output they
    // include the output section's address and the place of the input within it.
    r.address += out->vma + o->output_offset - o->vma;
    // An index of -1 means that the relocation has no symbol, and it stays so.
    if (r.symbol_index == -1)
      continue;
    if (r.symbol_index < -1 || static_cast<uint32_t>(r.symbol_index) >= c->symbol_count) {
      _qel_error_handler("%B: illegal symbol index %ld in relocs", input, static_cast<long>(r.symbol_index));
      qel_set_error(error_bad_value);
      return false;
    }
    uint32_t index = static_cast<uint32_t>(r.symbol_index);
    coff_link_hash_entry *h = c->sym_hashes != nullptr ? c->sym_hashes[index] : nullptr;
    if (h != nullptr) {
      h = real_entry(h);
      // A global with an output index can be used at once. Otherwise the relocation gets 0 for now
      // and the entry is noted in rel_hashes; write_collected_relocs puts in the true index after
      // the globals have been written.
      if (h->indx >= 0) {
        r.symbol_index = h->indx;
      } else {
        rel_hashes[k] = h;
        // The wanted mark makes write_global_sym write the symbol even where stripping would drop
        // it, since this relocation cannot do without it.
        h->indx = coff_indx_wanted;
        r.symbol_index = 0;
      }
      continue;
    }
    // No hash entry means a local symbol, whose index is known after the symbol pass. One that was
    // left out is reported through the callback, and the relocation falls back to symbol 0.
    long written = f->sym_indices[index];
    if (written >= 0) {
      r.symbol_index = static_cast<int32_t>(written);
      continue;
    }
    char buffer[coff_symbol_name_length + 1];
    const char *name = local_symbol_name(input, f->internal_syms[index], buffer);
    if (name == nullptr)
      return false;
    if (!f->info->callbacks->unattached_reloc(f->info, name, input, o, r.address))
      return false;
    r.symbol_index = 0;
  }
  return true;
}

// Reads, relocates and writes one input section. It depends on the symbol pass of the same input,
// because relocation uses internal_syms and sec_ptrs, and renumbering uses sym_indices.
bool link_section_contents(input_walk &w, qel_section *o) {
  coff_final_link_info *f = w.f;
  qel_file *input = w.input;
  qel_file *output = f->output_file;
  qel_link_info *info = f->info;
  // A section without contents has nothing to copy, but relocations against missing bytes could
  // not be applied and are an error. An empty section that claims relocations goes on, so that
  // they are still handled.
  if ((o->flags & sec_has_contents) == 0 || (o->size == 0 && (o->flags & sec_reloc) == 0)) {
    if ((o->flags & sec_reloc) != 0 && o->reloc_count != 0) {
      _qel_error_handler("%B: relocs in section `%A', but it has no contents", input, o);
      qel_set_error(error_no_contents);
      return false;
    }
    return true;
  }
  qel_section *out = o->output_section;
  // A nonzero rawsize is the amount to read, while `size` is what goes to the output.
  // plan_sections took the larger of the two, so the shared buffer can hold either.
  qel_size size = o->rawsize != 0 ? o->rawsize : o->size;
  qel_byte *contents = o->contents;
  if (contents == nullptr) {
    if (size > f->max_contents) {
      QEL_ASSERT(module, size <= f->max_contents);
      qel_set_error(error_invalid_operation);
      return false;
    }
    contents = f->contents;
    if (!qel_get_section_contents(input, o, contents, 0, size))
      return false;
  }
  if ((o->flags & sec_reloc) != 0 && o->reloc_count != 0) {
    coff_internal_reloc *target = f->internal_relocs;
    coff_link_hash_entry **rel_hashes = nullptr;
    if (info->relocatable) {
      // Output relocations are collected for the whole output section, and reloc_count serves as
      // the fill mark. If 30 are there and this section has 12, they take places 30 to 41, and the
      // capacity must be at least 42.
      coff_link_section_info &si = f->section_info[out->target_index];
      if (static_cast<qel_size>(out->reloc_count) + o->reloc_count > si.capacity) {
        QEL_ASSERT(module, false);
        qel_set_error(error_invalid_operation);
        return false;
      }
      target = si.relocs + out->reloc_count;
      rel_hashes = si.rel_hashes + out->reloc_count;
    }
    coff_internal_reloc *relocs =
        _qel_coff_read_internal_relocs(input, o, false, f->external_relocs, info->relocatable, target);
    if (relocs == nullptr)
      return false;
    report_discarded_references(f, input, o, relocs);
    // Contents are relocated while the relocations still carry the input's symbol numbers and
    // addresses. Renumbering has to come afterwards, or the symbol lookups would use output
    // indexes on input tables.
    if (!coff_backend(input)->relocate_section(output, info, input, o, contents, relocs, f->internal_syms, f->sec_ptrs))
      return false;
    if (info->relocatable) {
      if (!renumber_relocations(f, input, o, relocs, rel_hashes))
        return false;
      out->reloc_count += o->reloc_count;
    }
  }
  coff_section_data *sd = coff_section_data_of(o);
  // A section taken over by the stabs merger may have lost entries, so the merger writes it from
  // its own record of what remains, not as a plain copy.
  if (o->sec_info_kind == sec_info_stabs && sd != nullptr && sd->stab_data != nullptr)
    return _qel_write_section_stabs(output, &coff_hash_table(info)->stab_info, o, &sd->stab_data, contents);
  return qel_set_section_contents(output, out, contents, static_cast<file_ptr>(o->output_offset), o->size);
}

}  // namespace

// Links one input completely: symbols, auxiliary records, line numbers, then contents and
// relocations. The order is fixed, since later steps use the indexes found by the first, and line
// numbers change auxiliary records that must still be in `outsyms`. The shared buffers are reused
// for the next input.
bool _qel_coff_link_input_qel(coff_final_link_info *f, qel_file *input) {
  qel_file *output = f->output_file;
  qel_link_info *info = f->info;
  QEL_ASSERT(module, coff_backend(input)->syment_size == coff_backend(output)->syment_size);
  if (!_qel_coff_get_external_symbols(input))
    return false;
  // The directives are applied before the sections are copied. Only an output that is a PE image
  // has the optional header they write to.
  if (output_is_pe_image(f) && !process_drectve_section(input, output))
    return false;
  coff_file_data *c = coff_data(input);
  // The buffer still holds the previous input's indexes. Zero means that nothing is marked, so
  // leftovers would be taken for symbols that relocations need.
  std::fill(f->sym_indices, f->sym_indices + c->symbol_count, 0);
  // Marking matters only where relocations survive into the output and symbols can be dropped. In
  // other links, or when nothing is stripped or discarded, the extra reading of relocations is
  // saved.
  if (info->relocatable && (info->strip != strip_none || info->discard != discard_none) && c->symbol_count != 0 &&
      !mark_relocated_symbols(f, input))
    return false;
  long base = static_cast<long>(out_data(f)->symbol_count);
  input_walk w{f, input, c, base, base, f->outsyms};
  if (c->raw_symbols != nullptr) {
    if (!first_symbol_pass(w) || !aux_pass(w))
      return false;
  }
  if (info->strip != strip_debugger && info->strip != strip_all) {
    for (qel_section *o = input->sections; o != nullptr; o = o->next) {
      if (!o->linker_mark || o->lineno_count == 0 || o->output_section == nullptr ||
          (o->output_section->flags & sec_has_contents) == 0 || qel_is_abs_section(o->output_section))
        continue;
      if (!link_line_numbers(w, o))
        return false;
    }
  }
  // The last file symbol of this input is pointed at the index where the next input will start.
  // This is done before the buffer is written below, so the change costs no separate write to the
  // file.
  if (f->last_file_index >= base && f->last_file.value != static_cast<qel_vma>(w.output_index)) {
    f->last_file.value = static_cast<qel_vma>(w.output_index);
    rewrite_symbol(f, f->last_file_index, base, &f->last_file);
  }
  qel_size bytes = static_cast<qel_size>(w.out - f->outsyms);
  if (bytes != 0 && !write_at(output, symbol_position(f, base), f->outsyms, bytes))
    return false;
  // The count now includes this input's records and becomes the base of the next input.
  out_data(f)->symbol_count = static_cast<uint32_t>(w.output_index);
  for (qel_section *o = input->sections; o != nullptr; o = o->next) {
    // Unmarked sections were not found in any link order. Sections the linker made itself are not
    // copied from the input file here.
    if (!o->linker_mark || (o->flags & sec_linker_created) != 0 || o->output_section == nullptr ||
        qel_is_abs_section(o->output_section))
      continue;
    if (!link_section_contents(w, o))
      return false;
  }
  if (!info->keep_memory)
    return _qel_coff_free_symbols(input);
  return true;
}

// ---------------------------------------------------------------------------
// Relocating one input section.

namespace {

struct reloc_target {
  qel_vma value;
  bool undefined;  // a global the link leaves undefined
};

qel_vma output_address(const qel_section *section) {
  // A section without an output section stands for itself, which covers special sections that are
  // not mapped anywhere.
  const qel_section *out = section->output_section != nullptr ? section->output_section : section;
  return out->vma + section->output_offset;
}

// The address a weak external of class 105 falls back to: the symbol its
// record names, when that one is defined.
qel_vma weak_alternative(coff_link_hash_entry *h) {
  // The tag is an index into the symbol table of the input that supplied the record, so that input
  // must be COFF and its sym_hashes present. In each case without a usable alternative the result
  // is 0, the value of an unresolved weak symbol.
  if (h->storage_class != c_nt_weak || h->aux_count != 1 || h->aux_owner == nullptr || !coff_file_p(h->aux_owner))
    return 0;
  coff_file_data *c = coff_data(h->aux_owner);
  uint32_t tag = h->aux_entries[0].sym.tag_index;
  if (c->sym_hashes == nullptr || tag >= c->symbol_count)
    return 0;  // a tag outside the table names no alternative
  coff_link_hash_entry *alt = c->sym_hashes[tag];
  if (alt == nullptr)
    return 0;
  alt = real_entry(alt);
  if (!defined_p(&alt->root) || alt->root.u.def.section == nullptr)
    return 0;
  return alt->root.u.def.value + output_address(alt->root.u.def.section);
}

// A null entry means a local symbol, which is placed by its section; a global takes its value from
// the resolved hash entry. A weak undefined symbol resolves without complaint, and a strong one
// counts as undefined only in a link that is not relocatable.
reloc_target symbol_value(qel_file *input, qel_link_info *info, long index, coff_link_hash_entry *h,
                          const coff_internal_syment *sym, qel_section *section) {
  if (index == -1)
    return {0, false};
  if (h == nullptr) {
    // With a PE section placed at 0x401000 and a symbol value of 0x20 the result is 0x401020.
    // Without the is_pe_image mark the value includes the input section's address, which is taken
    // off again.
    qel_vma value = output_address(section) + sym->value;
    if (!pe_data(input)->is_pe_image)
      value -= section->vma;
    return {value, false};
  }
  h = real_entry(h);
  if (defined_p(&h->root) && h->root.u.def.section != nullptr)
    return {h->root.u.def.value + output_address(h->root.u.def.section), false};
  if (h->root.type == link_hash_undefweak)
    return {weak_alternative(h), false};
  return {0, !info->relocatable};
}

bool write_base_file_entry(qel_file *output, qel_link_info *info, qel_file *input, qel_section *section,
                           const reloc_howto *howto, const coff_internal_reloc &rel) {
  pe_file_data *pe = pe_data(output);
  // The back end decides which relocation types depend on the load address; the rest need no
  // entry.
  if (pe->in_reloc_p == nullptr || !pe->in_reloc_p(output, howto))
    return true;
  // The relocation's offset within its section is added to the section's final address. For a PE
  // image the image base is taken off, so 0x401010 with a base of 0x400000 is stored as 0x1010, in
  // 8 bytes with the low one first.
  qel_vma address = rel.address - section->vma + output_address(section);
  if (pe->is_pe_image)
    address -= pe->pe_opthdr.ImageBase;
  qel_byte field[8];
  qel_putl64(address, field);
  (void)input;
  if (fwrite(field, 1, sizeof field, info->base_file) != sizeof field) {
    qel_set_error(error_system_call);
    return false;
  }
  return true;
}

}  // namespace

bool _qel_coff_generic_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *section,
                                        qel_byte *contents, coff_internal_reloc *relocs, coff_internal_syment *syms,
                                        qel_section **sections) {
  coff_file_data *c = coff_data(input);
  coff_swap_table *t = coff_backend(input);
  for (unsigned int k = 0; k < section->reloc_count; k++) {
    coff_internal_reloc &rel = relocs[k];
    long index = rel.symbol_index;
    coff_link_hash_entry *h = nullptr;
    coff_internal_syment *sym = nullptr;
    if (index != -1) {
      // sec_ptrs holds null for auxiliary records and for section numbers that lead nowhere, so
      // this test refuses relocations that name them as well as those outside the table.
      if (index < -1 || static_cast<qel_size>(index) >= c->symbol_count || sections[index] == nullptr) {
        _qel_error_handler("%B: illegal symbol index %ld in relocs", input, index);
        qel_set_error(error_bad_value);
        return false;
      }
      h = c->sym_hashes != nullptr ? c->sym_hashes[index] : nullptr;
      sym = &syms[index];
    }
    // A defined symbol's value is already part of the field, so it is subtracted here and comes
    // back with the final address. For a value of 0x20 in a PE section at 0x401000, target
    // 0x401020 and addend -0x20 add up to 0x401000. The back end may still adjust the addend
    // through the pointer below.
    qel_vma addend = sym != nullptr && sym->section_number != coff_section_undefined ? -sym->value : 0;
    const reloc_howto *howto = t->rtype_to_howto(input, section, &rel, h, sym, &addend);
    if (howto == nullptr)
      return false;
    // A PC-relative field that holds its own offset is right as it is in a
    // relocatable link; else the symbol's value comes in through `value`.
    if (howto->pc_relative && howto->pcrel_offset) {
      if (info->relocatable)
        continue;
      if (sym != nullptr && sym->section_number != coff_section_undefined)
        addend += sym->value;
    }
    reloc_target target = symbol_value(input, info, index, h, sym, index >= 0 ? sections[index] : nullptr);
    // The callback decides whether the link can go on. If it returns true the relocation is still
    // applied, with a target value of 0.
    if (target.undefined && !info->callbacks->undefined_symbol(info, real_entry(h)->root.root.string, input, section,
                                                               rel.address - section->vma, true))
      return false;
    if (info->base_file != nullptr && index != -1 && !write_base_file_entry(output, info, input, section, howto, rel))
      return false;
    qel_reloc_status status =
        _qel_final_link_relocate(howto, input, section, contents, rel.address - section->vma, target.value, addend);
    if (status == reloc_status_ok)
      continue;
    // An overflow is reported through the callback, which may let the link continue. A global is
    // passed as its entry; a local symbol has none, so its name is read from the record. Other
    // failures, such as an address outside the section, end the link.
    if (status == reloc_status_overflow) {
      const char *name = nullptr;
      char buffer[coff_symbol_name_length + 1];
      if (index == -1) {
        name = "*ABS*";
      } else if (h == nullptr) {
        name = _qel_coff_internal_syment_name(input, sym, buffer);
        if (name == nullptr)
          return false;
      }
      if (!info->callbacks->reloc_overflow(info, h != nullptr ? &real_entry(h)->root : nullptr, name, howto->name, 0,
                                           input, section, rel.address - section->vma))
        return false;
      continue;
    }
    _qel_error_handler("%B: bad reloc address 0x%lx in section `%A'", input, section,
                       static_cast<unsigned long>(rel.address));
    qel_set_error(error_bad_value);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Relocations asked for by link orders.

bool _qel_coff_reloc_link_order(qel_file *output, coff_final_link_info *f, qel_section *section, link_order *order) {
  qel_link_info *info = f->info;
  link_order_reloc *lr = order->u.reloc.p;
  const reloc_howto *howto = qel_reloc_type_lookup(output, lr->reloc);
  if (howto == nullptr) {
    qel_set_error(error_bad_value);
    return false;
  }
  if (order->type == link_order_section_reloc) {
    // It would need the symbol index of a section, which this writer does
    // not give sections.
    _qel_error_handler("%B: a relocation against section `%A' cannot be written in a COFF relocatable link", output,
                       lr->u.section);
    qel_set_error(error_invalid_operation);
    return false;
  }
  // A COFF relocation record has no place for an addend, so a nonzero one is stored in the section
  // contents at the order's offset. It is computed in a zeroed buffer of the field's size; an
  // overflow is left to the callback.
  if (lr->addend != 0) {
    unsigned int size = qel_get_reloc_size(howto);
    std::vector<qel_byte> buffer(size, 0);
    qel_reloc_status status = _qel_relocate_contents(howto, output, lr->addend, buffer.data());
    if (status == reloc_status_overflow &&
        !info->callbacks->reloc_overflow(info, nullptr, lr->u.name, howto->name, lr->addend, nullptr, nullptr, 0))
      return false;
    if (status != reloc_status_ok && status != reloc_status_overflow) {
      qel_set_error(error_bad_value);
      return false;
    }
    if (!qel_set_section_contents(output, section, buffer.data(), static_cast<file_ptr>(order->offset), size))
      return false;
  }
  int index = section->target_index;
  coff_link_section_info &si = f->section_info[index];
  if (section->reloc_count >= si.capacity) {
    QEL_ASSERT(module, false);
    qel_set_error(error_invalid_operation);
    return false;
  }
  coff_internal_reloc &rel = si.relocs[section->reloc_count];
  rel.address = section->vma + order->offset;
  rel.symbol_index = 0;
  auto *h = reinterpret_cast<coff_link_hash_entry *>(
      qel_wrapped_link_hash_lookup(output, info, lr->u.name, false, false, true));
  // This is the same deferral as in renumber_relocations: a known index is used at once, an
  // unknown one marks the symbol as wanted and leaves its entry for write_collected_relocs to
  // resolve.
  if (h != nullptr) {
    if (h->indx >= 0) {
      rel.symbol_index = h->indx;
    } else {
      h->indx = coff_indx_wanted;
      si.rel_hashes[section->reloc_count] = h;
    }
  } else if (!info->callbacks->unattached_reloc(info, lr->u.name, nullptr, nullptr, 0)) {
    return false;
  }
  rel.reloc_type = static_cast<uint16_t>(howto->type);
  section->reloc_count++;
  return true;
}

// ---------------------------------------------------------------------------
// The global symbols.

namespace {

// Fills the first auxiliary record of a defined static symbol of type 0
// from its output section.
void section_aux_from_output(coff_final_link_info *f, const qel_section *out, coff_internal_auxent *aux) {
  aux->scn.section_length = static_cast<uint32_t>(out->size);
  aux->scn.aux_reloc_count = static_cast<uint16_t>(out->reloc_count);
  aux->scn.aux_lineno_count = static_cast<uint16_t>(out->lineno_count);
  aux->scn.checksum = 0;
  aux->scn.associated = 0;
  aux->scn.comdat_selection = 0;
  // The section header counts of a final PE image are not judged here. For other outputs a count
  // that does not fit its 16-bit field has been cut by the casts above, so it is reported.
  if (output_is_pe_image(f) && !f->info->relocatable)
    return;
  const char *output = f->output_file->filename;
  if (out->reloc_count > coff_lineno_count_limit)
    _qel_error_handler("%s: %s: reloc overflow: 0x%lx > 0xffff", output, out->name,
                       static_cast<unsigned long>(out->reloc_count));
  if (out->lineno_count > coff_lineno_count_limit)
    _qel_error_handler("%s: warning: %s: line number overflow: 0x%lx > 0xffff", output, out->name,
                       static_cast<unsigned long>(out->lineno_count));
}

// Writes one hash table symbol with its auxiliary records at the end of the symbol table and
// stores its index in the entry. Success is also returned for symbols that need no record, so
// false means a real failure.
bool write_global_sym(coff_link_hash_entry *h, coff_final_link_info *f) {
  qel_file *output = f->output_file;
  qel_link_info *info = f->info;
  if (h->root.type == link_hash_warning) {
    h = reinterpret_cast<coff_link_hash_entry *>(h->root.u.i.link);
    if (h == nullptr || h->root.type == link_hash_new)
      return true;
  }
  // A function written in its input's place, or a symbol written by the task link traversal, has
  // its index already and must not appear twice.
  if (h->indx >= 0)
    return true;
  const char *name = h->root.root.string;
  // A symbol wanted by a relocation is written whatever the stripping mode says.
  if (h->indx != coff_indx_wanted &&
      (info->strip == strip_all || (info->strip == strip_some && !in_keep_table(info, name))))
    return true;
  coff_internal_syment sym{};
  switch (h->root.type) {
  case link_hash_new:
  case link_hash_indirect:
  case link_hash_warning: return true;
  case link_hash_undefined:
  case link_hash_undefweak:
    sym.section_number = coff_section_undefined;
    sym.value = 0;
    break;
  case link_hash_defined:
  case link_hash_defweak: {
    qel_section *sec = h->root.u.def.section;
    qel_section *out = sec != nullptr ? sec->output_section : nullptr;
    sym.section_number = output_section_number(out);
    sym.value = h->root.u.def.value + (sec != nullptr ? sec->output_offset : 0);
    // In a PE image symbol values are offsets in their output section. Other outputs hold
    // addresses, so the section's address is added.
    if (!output_is_pe_image(f) && out != nullptr)
      sym.value += out->vma;
    break;
  }
  // Common symbols are written in COFF as undefined ones whose value is the size, so the type here
  // differs from an undefined symbol just by a nonzero value.
  case link_hash_common:
    sym.section_number = coff_section_undefined;
    sym.value = h->root.u.c.size;
    break;
  }
  // A name of exactly eight characters still fits the record and is stored without a NUL; nine go
  // to the string table. The record was zeroed, so shorter names are padded with NULs.
  if (strlen(name) <= coff_symbol_name_length) {
    memcpy(sym.name.inline_name, name, strlen(name));
  } else {
    uint32_t offset = 0;
    if (!add_long_name(f, name, false, &offset))
      return false;
    sym.name.n.zeroes = 0;
    sym.name.n.string_offset = offset;
  }
  // An entry that no COFF input described, for example one defined by the linker, has class 0 and
  // is written as an external.
  sym.storage_class = h->storage_class != 0 ? h->storage_class : c_ext;
  sym.sym_type = h->sym_type;
  bool pe = output_is_pe_image(f);
  // In the task link traversal external symbols become static, and others are left for the later
  // general traversal.
  if (f->global_to_static) {
    if (!external_class(sym.storage_class, pe))
      return true;
    sym.storage_class = c_stat;
  }
  // In a finished executable a weak symbol has been settled, so it is written as an ordinary
  // external. Relocatable and shared outputs keep it weak.
  if ((sym.storage_class == c_weakext || (pe && sym.storage_class == c_nt_weak)) && !info->relocatable && !info->shared)
    sym.storage_class = c_ext;
  sym.aux_count = h->aux_count;
  coff_swap_table *t = coff_backend(output);
  coff_file_data *od = out_data(f);
  qel_byte record[coff_syment_size];
  t->swap_sym_out(output, &sym, record);
  if (!write_at(output, symbol_position(f, od->symbol_count), record, sizeof record))
    return false;
  h->indx = static_cast<int32_t>(od->symbol_count);
  od->symbol_count++;
  for (unsigned int a = 0; a < h->aux_count; a++) {
    // A copy is changed, so the entry keeps its record. Tag and end indexes were translated
    // earlier by aux_pass, while section sizes and counts are final only now and are filled in
    // here.
    coff_internal_auxent aux = h->aux_entries[a];
    if (a == 0 && (sym.storage_class == c_stat || sym.storage_class == c_line) && sym.sym_type == 0 &&
        defined_p(&h->root) && h->root.u.def.section != nullptr && h->root.u.def.section->output_section != nullptr)
      section_aux_from_output(f, h->root.u.def.section->output_section, &aux);
    t->swap_aux_out(output, &aux, sym.sym_type, sym.storage_class, static_cast<int>(a), h->aux_count, record);
    if (!write_at(output, symbol_position(f, od->symbol_count), record, sizeof record))
      return false;
    od->symbol_count++;
  }
  return true;
}

}  // namespace

// The hash traversal stops when a callback returns false but does not pass the reason on, so the
// failure is also stored in `failed` for run_final_link to test.
bool _qel_coff_write_global_sym(link_hash_entry *entry, void *data) {
  auto *f = static_cast<coff_final_link_info *>(data);
  if (!write_global_sym(reinterpret_cast<coff_link_hash_entry *>(entry), f)) {
    f->failed = true;
    return false;
  }
  return true;
}

bool _qel_coff_write_task_globals(link_hash_entry *entry, void *data) {
  auto *f = static_cast<coff_final_link_info *>(data);
  auto *h = reinterpret_cast<coff_link_hash_entry *>(entry);
  if (h->root.type == link_hash_warning)
    h = reinterpret_cast<coff_link_hash_entry *>(h->root.u.i.link);
  // Undefined and common symbols are left alone, and the general traversal writes them afterwards
  // with their external class. Those written here have an index by then and are skipped.
  if (h == nullptr || h->indx >= 0 || !defined_p(&h->root))
    return true;
  f->global_to_static = true;
  bool ok = _qel_coff_write_global_sym(&h->root, data);
  // The flag must be cleared again, because the same state is used by the general traversal, which
  // would otherwise turn the remaining externals static too.
  f->global_to_static = false;
  return ok;
}

// ---------------------------------------------------------------------------
// The final link.

namespace {

constexpr unsigned int debug_merge_buckets = 251;

bool is_coff_input(const qel_file *file) {
  return coff_file_p(file) && file->format == format_object;
}

// The largest sizes found over the inputs. The buffers made from them are shared by one input
// after another, so a section or symbol table missing from these maxima would not fit.
struct link_plan {
  qel_size max_contents = 0;
  unsigned int max_lineno = 0;
  unsigned int max_relocs = 0;
  uint32_t max_symbols = 0;
  bool long_section_names = false;
};

// Counts each output section's relocations and line numbers and gives the
// relocations their file positions.
void plan_sections(coff_final_link_info *f, link_plan *plan, file_ptr *position) {
  qel_file *output = f->output_file;
  qel_link_info *info = f->info;
  bool pe = output_is_pe_image(f);
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    o->reloc_count = 0;
    o->lineno_count = 0;
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      if (p->type == link_order_indirect) {
        qel_section *sec = p->u.indirect.section;
        // The mark tells the later passes that the section is part of the output; sections that no
        // link order names stay unmarked and are skipped.
        sec->linker_mark = true;
        if (info->strip != strip_debugger && info->strip != strip_all)
          o->lineno_count += sec->lineno_count;
        // Relocations are carried over only by a relocatable link. The counts gathered here are
        // upper bounds for line numbers, since entries can be dropped during copying, and fix the
        // space set aside in the file.
        if (info->relocatable)
          o->reloc_count += sec->reloc_count;
        plan->max_contents = std::max({plan->max_contents, sec->rawsize, sec->size});
        plan->max_lineno = std::max(plan->max_lineno, sec->lineno_count);
        plan->max_relocs = std::max(plan->max_relocs, sec->reloc_count);
      } else if (info->relocatable && (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc)) {
        o->reloc_count++;
      }
    }
    if (o->reloc_count != 0) {
      o->flags |= sec_reloc;
      o->rel_filepos = *position;
      *position += static_cast<file_ptr>(o->reloc_count) * coff_reloc_size;
      // A PE section with the count overflowing its field leads with one
      // record that holds the count.
      if (pe && o->reloc_count >= coff_reloc_count_overflow)
        *position += coff_reloc_size;
    } else {
      o->rel_filepos = 0;
    }
    // Long section names share the string table with symbol names, so the flag makes
    // write_string_table write it even when the output has no symbols.
    if (coff_backend(output)->long_section_names && strlen(o->name) > coff_section_name_length) {
      _qel_stringtab_add(f->strtab, o->name, false, false);
      plan->long_section_names = true;
    }
  }
}

// Runs after plan_sections has placed the relocations, so line numbers follow behind the last of
// them. It also allocates the collecting arrays with exactly the planned number of places.
bool place_line_numbers_and_relocs(coff_final_link_info *f, file_ptr *position) {
  qel_file *output = f->output_file;
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    coff_section_data *sd = coff_make_section_data(output, o);
    if (sd == nullptr)
      return false;
    if (o->lineno_count != 0) {
      sd->lineno_pos = *position;
      *position += static_cast<file_ptr>(o->lineno_count) * coff_lineno_size;
    } else {
      sd->lineno_pos = 0;
    }
    if (o->reloc_count != 0 && f->section_info != nullptr) {
      // Section numbers count from 1, and section_info has one element more than there are
      // sections, so a valid number indexes it directly. The rel_hashes array starts zeroed
      // because null means that the symbol index is already final.
      if (o->target_index <= 0 || static_cast<unsigned int>(o->target_index) > output->section_count) {
        QEL_ASSERT(module, false);
        qel_set_error(error_invalid_operation);
        return false;
      }
      coff_link_section_info &si = f->section_info[o->target_index];
      si.relocs = static_cast<coff_internal_reloc *>(qel_malloc2(o->reloc_count, sizeof(coff_internal_reloc)));
      si.rel_hashes = static_cast<coff_link_hash_entry **>(qel_zmalloc2(o->reloc_count, sizeof(*si.rel_hashes)));
      if (si.relocs == nullptr || si.rel_hashes == nullptr)
        return false;
      si.capacity = o->reloc_count;
    }
    // The planned totals have been turned into positions and capacities. From here the two counts
    // start again at zero and tell how many records have been added so far.
    o->reloc_count = 0;
    o->lineno_count = 0;
  }
  return true;
}

bool make_buffers(coff_final_link_info *f, const link_plan &plan) {
  qel_size symbols = plan.max_symbols;
  // The additional element keeps every request above zero, so a null result can only mean that
  // memory ran out.
  f->internal_syms = static_cast<coff_internal_syment *>(qel_malloc2(symbols + 1, sizeof(coff_internal_syment)));
  f->sec_ptrs = static_cast<qel_section **>(qel_malloc2(symbols + 1, sizeof(qel_section *)));
  f->sym_indices = static_cast<long *>(qel_malloc2(symbols + 1, sizeof(long)));
  f->outsyms = static_cast<qel_byte *>(qel_malloc2(symbols + 1, coff_syment_size));
  f->linenos = static_cast<qel_byte *>(qel_malloc2(static_cast<qel_size>(plan.max_lineno) + 1, coff_lineno_size));
  f->contents = static_cast<qel_byte *>(qel_malloc(plan.max_contents + 1));
  f->external_relocs =
      static_cast<qel_byte *>(qel_malloc2(static_cast<qel_size>(plan.max_relocs) + 1, coff_reloc_size));
  // In a relocatable link relocations are read straight into the arrays of section_info, so this
  // buffer exists only for other links.
  if (!f->info->relocatable)
    f->internal_relocs = static_cast<coff_internal_reloc *>(
        qel_malloc2(static_cast<qel_size>(plan.max_relocs) + 1, sizeof(coff_internal_reloc)));
  f->max_contents = plan.max_contents;
  f->max_relocs = plan.max_relocs;
  return f->internal_syms != nullptr && f->sec_ptrs != nullptr && f->sym_indices != nullptr && f->outsyms != nullptr &&
         f->linenos != nullptr && f->contents != nullptr && f->external_relocs != nullptr &&
         (f->info->relocatable || f->internal_relocs != nullptr);
}

void free_input_buffers(coff_final_link_info *f) {
  // The flag tells whether the table was initialised, since the structure itself does not show it.
  // Clearing it and the pointers lets free_state call this again after a normal link has already
  // done so.
  if (f->debug_merge_made) {
    qel_hash_table_free(&f->debug_merge);
    f->debug_merge_made = false;
  }
  free(f->internal_syms);
  free(f->sec_ptrs);
  free(f->sym_indices);
  free(f->linenos);
  free(f->contents);
  free(f->external_relocs);
  free(f->internal_relocs);
  f->internal_syms = nullptr;
  f->sec_ptrs = nullptr;
  f->sym_indices = nullptr;
  f->linenos = nullptr;
  f->contents = nullptr;
  f->external_relocs = nullptr;
  f->internal_relocs = nullptr;
}

void free_state(coff_final_link_info *f) {
  free_input_buffers(f);
  free(f->outsyms);
  f->outsyms = nullptr;
  if (f->section_info != nullptr) {
    // The loop includes section_count because the array has that many elements plus one. Elements
    // that were never filled are zero, and freeing null does nothing.
    for (unsigned int i = 0; i <= f->output_file->section_count; i++) {
      free(f->section_info[i].relocs);
      free(f->section_info[i].rel_hashes);
    }
    free(f->section_info);
    f->section_info = nullptr;
  }
  if (f->strtab != nullptr) {
    _qel_stringtab_free(f->strtab);
    f->strtab = nullptr;
  }
}

bool link_orders(coff_final_link_info *f) {
  qel_file *output = f->output_file;
  coff_swap_table *t = coff_backend(output);
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      bool ok = true;
      // The first link order that names a section of a COFF input links that whole file, with its
      // sections for other outputs too. Further orders for the same file find output_has_begun set
      // and do nothing. Data orders and inputs of other formats go through the generic code.
      if (p->type == link_order_indirect && is_coff_input(p->u.indirect.section->owner)) {
        qel_file *input = p->u.indirect.section->owner;
        if (!t->link_output_has_begun(input, f)) {
          ok = _qel_coff_link_input_qel(f, input);
          input->output_has_begun = true;
        }
      } else if (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc) {
        ok = _qel_coff_reloc_link_order(output, f, o, p);
      } else {
        ok = _qel_default_link_order(output, f->info, o, p);
      }
      if (!ok)
        return false;
    }
  }
  return true;
}

bool alien_symbol_kept(coff_final_link_info *f, qel_file *input, qel_symbol *sym) {
  qel_link_info *info = f->info;
  constexpr flagword never =
      sym_section | sym_debugging_reloc | sym_thread_local | sym_relc | sym_srelc | sym_synthetic;
  // Only local symbols qualify, because globals of other formats are in the hash table and are
  // written from there. The flags in `never` mark kinds that are not carried over.
  if ((sym->flags & sym_local) == 0 || (sym->flags & never) != 0)
    return false;
  // Debugging symbols of another format are dropped, except file symbols, which can join the chain
  // of COFF file symbols.
  if ((sym->flags & sym_debugging) != 0 && (sym->flags & sym_file) == 0)
    return false;
  if (info->strip == strip_some && !in_keep_table(info, sym->name))
    return false;
  // With discard_merge_locals a local label is dropped if its section is merged, where the
  // position it named may no longer exist on its own. A relocatable link keeps it.
  bool merged_local = info->discard == discard_merge_locals && sym->section != nullptr &&
                      (sym->section->flags & sec_merge) != 0 && !info->relocatable;
  if ((merged_local || info->discard == discard_locals) && input->target->is_local_label_name(input, sym->name))
    return false;
  // Never a symbol of a section that has no place in the output.
  if (sym->section != nullptr && !qel_is_const_section(sym->section) &&
      output_section_gone(f->output_file, sym->section) && !qel_is_abs_section(sym->section->output_section))
    return false;
  return true;
}

bool write_alien_local(coff_final_link_info *f, qel_symbol *sym) {
  qel_file *output = f->output_file;
  coff_file_data *od = out_data(f);
  long index = static_cast<long>(od->symbol_count);
  file_ptr position = symbol_position(f, index);
  // The seek is needed because coff_write_alien_symbol writes at the current position. It returns
  // the number of records written, which may be none, and any long name in `scratch`.
  if (qel_seek(output, position, SEEK_SET) != 0)
    return false;
  coff_symbol_writer scratch;
  coff_internal_syment out{};
  if (!coff_write_alien_symbol(output, sym, &out, &scratch))
    return false;
  if (scratch.written == 0)
    return true;
  coff_swap_table *t = coff_backend(output);
  if (!scratch.strings.empty()) {
    // The name (or a file symbol's long name) goes to the link's string
    // table; the records written are rewritten with its offset.
    uint32_t offset = 0;
    if (!add_long_name(f, scratch.strings.c_str(), true, &offset))
      return false;
    qel_byte record[coff_syment_size];
    // A file symbol keeps its long name in the auxiliary record one place after it; for other
    // symbols the name is in the symbol record. Both forms leave the first word at zero to show
    // that an offset follows.
    if (out.storage_class == c_file && scratch.written > 1) {
      coff_internal_auxent aux{};
      aux.file.n.string_offset = offset;
      t->swap_aux_out(output, &aux, out.sym_type, out.storage_class, 0, 1, record);
      if (!write_at(output, position + coff_syment_size, record, sizeof record))
        return false;
    } else {
      out.name.n.zeroes = 0;
      out.name.n.string_offset = offset;
      t->swap_sym_out(output, &out, record);
      if (!write_at(output, position, record, sizeof record))
        return false;
    }
  }
  if (out.storage_class == c_file) {
    if (f->last_file_index != no_index) {
      f->last_file.value = static_cast<qel_vma>(index);
      // No input's records are waiting in `outsyms` now, so LONG_MAX as the base sends the change
      // to the file.
      if (!rewrite_symbol(f, f->last_file_index, LONG_MAX, &f->last_file))
        return false;
    }
    f->last_file_index = index;
    f->last_file = out;
  }
  // The count moves on by the records actually written, auxiliary ones included, so the next
  // symbol starts right behind them.
  od->symbol_count += static_cast<uint32_t>(scratch.written);
  return true;
}

bool write_alien_locals(coff_final_link_info *f) {
  qel_link_info *info = f->info;
  if (info->strip == strip_all || info->discard == discard_all)
    return true;
  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
    // COFF inputs have written their locals while being linked. Inputs of other formats are
    // handled here in one go, after the link orders and before the globals.
    if (sub->target->flavour == flavour_coff || (sub->flags & has_syms) == 0)
      continue;
    if (!qel_generic_link_read_symbols(sub))
      return false;
    for (unsigned int k = 0; k < sub->symcount; k++) {
      qel_symbol *sym = sub->outsymbols[k];
      if (sym != nullptr && alien_symbol_kept(f, sub, sym) && !write_alien_local(f, sym))
        return false;
    }
  }
  return true;
}

// Must run after the globals have been written, when the entries in rel_hashes have their output
// indexes. It is called only for a relocatable link, so section_info exists wherever a count is
// nonzero.
bool write_collected_relocs(coff_final_link_info *f) {
  qel_file *output = f->output_file;
  coff_swap_table *t = coff_backend(output);
  bool pe = output_is_pe_image(f);
  for (qel_section *o = output->sections; o != nullptr; o = o->next) {
    if (o->reloc_count == 0)
      continue;
    coff_link_section_info &si = f->section_info[o->target_index];
    std::vector<qel_byte> records;
    records.reserve((static_cast<qel_size>(o->reloc_count) + 1) * coff_reloc_size);
    qel_byte record[coff_reloc_size];
    if (pe && o->reloc_count >= coff_reloc_count_overflow) {
      // The leading record holds the total in its address field and counts itself, so 70000
      // relocations are recorded as 70001.
      coff_internal_reloc count{static_cast<qel_vma>(o->reloc_count) + 1, 0, 0};
      t->swap_reloc_out(output, &count, record);
      records.insert(records.end(), record, record + coff_reloc_size);
    }
    for (unsigned int k = 0; k < o->reloc_count; k++) {
      // The relocation is copied and its symbol index put in from the hash entry where one was
      // noted. A null entry means that renumber_relocations already stored the right index.
      coff_internal_reloc r = si.relocs[k];
      if (si.rel_hashes[k] != nullptr) {
        QEL_ASSERT(module, si.rel_hashes[k]->indx >= 0);
        r.symbol_index = si.rel_hashes[k]->indx;
      }
      t->swap_reloc_out(output, &r, record);
      records.insert(records.end(), record, record + coff_reloc_size);
    }
    if (!write_at(output, o->rel_filepos, records.data(), records.size()))
      return false;
  }
  return true;
}

// Must come after the last name has been added, because the size is written first. The string
// table has no position of its own in the file; it begins right after the last symbol record.
bool write_string_table(coff_final_link_info *f, bool long_section_names) {
  qel_file *output = f->output_file;
  coff_file_data *od = out_data(f);
  if (od->symbol_count == 0 && !long_section_names)
    return true;
  if (qel_seek(output, symbol_position(f, od->symbol_count), SEEK_SET) != 0)
    return false;
  qel_byte field[coff_string_table_size_field];
  // The size field includes its own 4 bytes, so a table without strings has the value 4.
  qel_putl32(_qel_stringtab_size(f->strtab) + coff_string_table_size_field, field);
  if (qel_bwrite(field, sizeof field, output) != sizeof field)
    return false;
  if (!_qel_stringtab_emit(output, f->strtab))
    return false;
  od->strings_written = true;
  return true;
}

// Lays out relocations, line numbers and symbols in the file in that order, links the inputs, then
// writes locals of other formats, globals, relocations and strings. On failure it simply returns,
// since _qel_coff_final_link releases whatever was allocated up to then.
bool run_final_link(coff_final_link_info *f) {
  qel_file *output = f->output_file;
  qel_link_info *info = f->info;
  coff_swap_table *t = coff_backend(output);
  coff_file_data *od = out_data(f);
  od->link_info = info;
  f->strtab = _qel_stringtab_init();
  if (f->strtab == nullptr)
    return false;
  if (!qel_hash_table_init_n(&f->debug_merge, _qel_coff_debug_merge_hash_newfunc, sizeof(coff_debug_merge_entry),
                             debug_merge_buckets))
    return false;
  f->debug_merge_made = true;
  if (!output->output_has_begun && !t->compute_section_file_positions(output))
    return false;

  link_plan plan;
  // The starting point is read after the section positions were computed. `position` then moves
  // past the relocations and the line numbers, and what it reaches is the start of the symbol
  // table.
  file_ptr position = od->reloc_base;
  plan_sections(f, &plan, &position);
  if (info->relocatable) {
    f->section_info = static_cast<coff_link_section_info *>(
        qel_zmalloc2(static_cast<qel_size>(output->section_count) + 1, sizeof(coff_link_section_info)));
    if (f->section_info == nullptr)
      return false;
  }
  if (!place_line_numbers_and_relocs(f, &position))
    return false;
  od->symbol_table_pos = position;

  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next) {
    // The flag may be left over from earlier use; link_orders relies on it to link each COFF input
    // once.
    sub->output_has_begun = false;
    uint32_t count = is_coff_input(sub) ? coff_data(sub)->symbol_count : 2;
    plan.max_symbols = std::max(plan.max_symbols, count);
  }
  if (!make_buffers(f, plan))
    return false;
  // The count starts at zero and grows with each record written, so it is at the same time the
  // next free output index.
  od->symbol_count = 0;
  if (t->final_link_start_hook != nullptr && !t->final_link_start_hook(output, info))
    return false;

  if (!link_orders(f) || !write_alien_locals(f))
    return false;
  if (!t->final_link_postscript(output, f))
    return false;
  free_input_buffers(f);

  // After the last local symbol the chain ends: the last file symbol gets the index of the first
  // global. This has to happen before the traversals below raise the count.
  if (f->last_file_index != no_index && f->last_file.value != od->symbol_count) {
    f->last_file.value = od->symbol_count;
    if (!rewrite_symbol(f, f->last_file_index, LONG_MAX, &f->last_file))
      return false;
  }
  // The task link traversal comes first so that defined globals become static. The general one
  // then meets their indexes and writes what is left.
  if (info->task_link) {
    qel_link_hash_traverse(info->hash, _qel_coff_write_task_globals, f);
    if (f->failed)
      return false;
  }
  qel_link_hash_traverse(info->hash, _qel_coff_write_global_sym, f);
  if (f->failed)
    return false;
  free(f->outsyms);
  f->outsyms = nullptr;

  if (info->relocatable && !write_collected_relocs(f))
    return false;
  stab_info &stabs = coff_hash_table(info)->stab_info;
  // Merged stabs strings are written only if the merger made a section for them and that section
  // has a place in the output.
  if (stabs.stabstr != nullptr && stabs.stabstr->output_section != nullptr && !_qel_write_stab_strings(output, &stabs))
    return false;
  if (!write_string_table(f, plan.long_section_names))
    return false;
  // The symbols are already in the file, so the generic symbol count is set to zero and does not
  // describe a list still to be written.
  output->symcount = 0;
  return true;
}

}  // namespace

bool _qel_coff_final_link(qel_file *output, qel_link_info *info) {
  // Value initialisation sets the pointers and flags to zero, which free_state relies on after an
  // early failure. The two index fields need their own start value, because 0 is a valid output
  // index.
  coff_final_link_info f{};
  f.info = info;
  f.output_file = output;
  f.last_file_index = no_index;
  f.last_bf_index = no_index;
  bool ok = run_final_link(&f);
  free_state(&f);
  return ok;
}
