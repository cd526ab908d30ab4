// The ELF link hash table: its constructors and the small operations on
// single entries that the ELF back-end tables install by default.
#include "qel/elflink/elflink.h"

#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-strtab.h"
#include "qel/elflink/elflink-add.h"

// Only the address of this object matters here: elf_archive_symbol_lookup_hashed returns it when
// it cannot allocate, so callers must compare against it before they treat the result as a real
// entry. A null result means only that the name was not found.
link_hash_entry elf_archive_lookup_failure;

// ---- The table and its entries ----

qel_hash_entry *_qel_elf_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  // A null entry means this table's own entry type is wanted. A table with larger entries can
  // allocate one first and pass it in, and only the ELF part is then set up here.
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(elf_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _qel_link_hash_newfunc(entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *ret = reinterpret_cast<elf_link_hash_entry *>(entry);
  auto *htab = reinterpret_cast<elf_link_hash_table *>(table);
  // Clear everything after the generic entry.
  memset(reinterpret_cast<char *>(ret) + sizeof(link_hash_entry), 0,
         sizeof(elf_link_hash_entry) - sizeof(link_hash_entry));
  // Zero is a valid index, so the cleared value cannot stand for "none"; -1 does, and the dynindx
  // tests in this file rely on it.
  ret->indx = -1;
  ret->dynindx = -1;
  // The starting counts come from the table, so init must have set them before the first entry is
  // made.
  ret->got.refcount = htab->init_got_refcount;
  ret->plt.refcount = htab->init_plt_refcount;
  ret->non_elf = 1;
  return entry;
}

// Prepares a table the caller has already allocated, wiping it first, so nothing stored earlier
// survives. On failure it returns false and leaves freeing the memory to the caller, as the create
// function does.
bool _qel_elf_link_hash_table_init(elf_link_hash_table *table, qel_file *output, qel_hash_newfunc_type newfunc,
                                   unsigned int entsize, elf_object_id target_id) {
  memset(table, 0, sizeof *table);
  const elf_backend_data *bed = get_elf_backend_data(output);
  // With reference counting an entry starts at 0 uses; without it, at -1. Code that compares a
  // count with the initial value thus works for both kinds of back end.
  int64_t init = bed->has(elf_backend_can_refcount) ? 0 : -1;
  table->init_got_refcount = init;
  table->init_plt_refcount = init;
  table->init_got_offset = elf_no_slot_offset;
  table->init_plt_offset = elf_no_slot_offset;
  // Index 0 of an ELF dynamic symbol table is the reserved null symbol, so the first recorded
  // symbol gets 1.
  table->dynsymcount = 1;
  bool ok = _qel_link_hash_table_init(&table->root, output, newfunc, entsize);
  // Set after the generic initialisation, so the table ends up marked as ELF whatever that call
  // stores in root. is_elf_hash_table tests this mark.
  table->root.table_kind = table_kind_elf;
  table->target_id = target_id;
  return ok;
}

link_hash_table *_qel_elf_link_hash_table_create(qel_file *output) {
  auto *table = static_cast<elf_link_hash_table *>(qel_malloc(sizeof(elf_link_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!_qel_elf_link_hash_table_init(table, output, _qel_elf_link_hash_newfunc, sizeof(elf_link_hash_entry),
                                     generic_elf_target_id)) {
    free(table);
    return nullptr;
  }
  return &table->root;
}

// The ELF-owned parts go first, because the last call gives up the table that holds their
// pointers. dynstr is null if no dynamic symbol was ever recorded.
void _qel_elf_link_hash_table_free(link_hash_table *table) {
  auto *htab = reinterpret_cast<elf_link_hash_table *>(table);
  if (htab->dynstr != nullptr)
    _qel_elf_strtab_free(htab->dynstr);
  _qel_elf_eh_frame_hdr_info_free(&htab->eh_info);
  _qel_elf_link_free_as_needed_spare(htab);
  _qel_generic_link_hash_table_free(table);
}

void _qel_elf_link_free_as_needed_spare(elf_link_hash_table *htab) {
  delete htab->as_needed_spare;
  // Cleared so that a second call, such as the one from the table's own free function, deletes
  // null and does nothing.
  htab->as_needed_spare = nullptr;
}

void elf_drop_dynstr_reference(qel_link_info *info, elf_link_hash_entry *h) {
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynstr != nullptr)
    _qel_elf_strtab_delref(htab->dynstr, h->dynstr_index);
}

// Folds what is known about ind into dir. The reference flags are merged in every case, but the
// counts and the dynamic index move only when ind really is an indirect entry; otherwise ind keeps
// its own.
void _qel_elf_link_hash_copy_indirect(qel_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind) {
  elf_link_hash_table *htab = elf_hash_table(info);
  dir->ref_dynamic |= ind->ref_dynamic;
  dir->ref_regular |= ind->ref_regular;
  dir->ref_regular_nonweak |= ind->ref_regular_nonweak;
  dir->non_got_ref |= ind->non_got_ref;
  dir->needs_plt |= ind->needs_plt;
  dir->pointer_equality_needed |= ind->pointer_equality_needed;
  if (ind->root.type != link_hash_indirect)
    return;
  if (ind->got.refcount > htab->init_got_refcount) {
    // A count of -1 means "none" and must not enter the sum: with dir at -1 and ind at 3, dir is
    // raised to 0 and ends at 3, not 2.
    if (dir->got.refcount < 0)
      dir->got.refcount = 0;
    dir->got.refcount += ind->got.refcount;
    // Resetting the count keeps the same uses from being added again if the pair is merged twice.
    ind->got.refcount = htab->init_got_refcount;
  }
  if (ind->plt.refcount > htab->init_plt_refcount) {
    if (dir->plt.refcount < 0)
      dir->plt.refcount = 0;
    dir->plt.refcount += ind->plt.refcount;
    ind->plt.refcount = htab->init_plt_refcount;
  }
  if (ind->dynindx != -1) {
    // dir can hold only one name in .dynstr, so its old reference is dropped before its index is
    // overwritten. The reference held by ind then passes to dir, which is why ind is cleared
    // without a drop.
    if (dir->dynindx != -1)
      elf_drop_dynstr_reference(info, dir);
    dir->dynindx = ind->dynindx;
    dir->dynstr_index = ind->dynstr_index;
    ind->dynindx = -1;
    ind->dynstr_index = 0;
  }
}

void _qel_elf_link_hash_hide_symbol(qel_link_info *info, elf_link_hash_entry *h, bool force_local) {
  // An ifunc symbol keeps its plt state even when hidden, since its address is found by calling a
  // resolver at run time. For other types the union now holds an offset, with all bits set for "no
  // slot".
  if (h->sym_type != STT_ZAQ_IFUNC) {
    h->plt.offset = elf_hash_table(info)->init_plt_offset;
    h->needs_plt = 0;
  }
  if (force_local) {
    h->forced_local = 1;
    if (h->dynindx != -1) {
      // The dynamic symbol count is not lowered, so the index given up here leaves a gap in the
      // numbering.
      h->dynindx = -1;
      elf_drop_dynstr_reference(info, h);
    }
  }
}

bool _qel_elf_link_hash_fixup_symbol(qel_link_info *info, elf_link_hash_entry *h) {
  // In a position-independent executable, an undefined weak symbol without a dynamic index is
  // recorded as dynamic; false is returned only if that recording fails.
  if (info->pie && h->dynindx == -1 && h->root.type == link_hash_undefweak)
    return qel_elf_link_record_dynamic_symbol(info, h);
  return true;
}

bool _qel_elf_common_definition(elf_internal_sym *sym) {
  return sym->st_shndx == SHN_ICOMMON;
}

unsigned int _qel_elf_common_section_index(qel_section *) {
  return SHN_ICOMMON;
}

qel_section *_qel_elf_common_section(qel_section *) {
  return qel_com_section_ptr;
}

qel_vma _qel_elf_default_got_elt_size(qel_file *output, qel_link_info *, elf_link_hash_entry *, qel_file *,
                                      unsigned long) {
  return elf_size_of(output)->elf_class == ELFCLASS32 ? 4 : 8;
}

bool _qel_elf_default_relocs_compatible(const qel_target *input, const qel_target *output) {
  return input == output;
}

bool _qel_elf_relocs_compatible(const qel_target *input, const qel_target *output) {
  if (input == output)
    return true;
  if (input->flavour != flavour_elf || output->flavour != flavour_elf)
    return false;
  auto *ibed = static_cast<const elf_backend_data *>(input->backend_data);
  auto *obed = static_cast<const elf_backend_data *>(output->backend_data);
  // Different targets are accepted if they share an architecture and the same relocs_compatible
  // slot value; two empty slots also count as equal.
  return ibed->arch == obed->arch && ibed->relocs_compatible == obed->relocs_compatible;
}

void _qel_elf_copy_link_hash_symbol_type(qel_file *, link_hash_entry *to, link_hash_entry *from) {
  elf_link_hash_entry *ehto = elf_entry(to);
  elf_link_hash_entry *ehfrom = elf_entry(from);
  ehto->sym_type = ehfrom->sym_type;
  ehto->target_internal = ehfrom->target_internal;
}

bool _qel_elf_match_sections_by_type(qel_file *file_a, const qel_section *a, qel_file *file_b, const qel_section *b) {
  // Sections that cannot be compared by ELF type count as matching, so a true result does not
  // prove that the types are equal.
  if (a == nullptr || b == nullptr || file_a == nullptr || file_b == nullptr || !is_elf_file(file_a) ||
      !is_elf_file(file_b) || a->format_data == nullptr || b->format_data == nullptr)
    return true;
  return elf_section_type(a) == elf_section_type(b);
}

link_hash_entry *_qel_elf_archive_symbol_lookup(qel_file *archive, qel_link_info *info, const char *name) {
  return elf_archive_symbol_lookup_hashed(archive, info, name, qel_hash_string(name), true);
}

link_hash_entry *elf_archive_symbol_lookup_hashed(qel_file *archive, qel_link_info *info, const char *name,
                                                  uint32_t hash, bool may_have_version) {
  link_hash_entry *h = qel_link_hash_lookup_hashed(info->hash, name, hash, false, false, true);
  if (h != nullptr || !may_have_version)
    return h;
  const char *p = strchr(name, '@');
  // Only a default version, written with "@@", gets another try; "sym@VER" and plain "sym" end
  // here as not found.
  if (p == nullptr || p[1] != '@')
    return nullptr;
  size_t len = strlen(name);
  auto *copy = static_cast<char *>(qel_alloc(archive, len + 1));
  if (copy == nullptr)
    return &elf_archive_lookup_failure;
  // sym@@VER becomes sym@VER, then sym.
  size_t first = (size_t)(p - name);
  // For "sym@@VER", first is 3 and len is 8: "sym@" is copied, then the 4 bytes "VER" and its
  // terminator, giving "sym@VER".
  memcpy(copy, name, first + 1);
  memcpy(copy + first + 1, p + 2, len - first - 1);
  h = qel_link_hash_lookup(info->hash, copy, false, false, true);
  if (h == nullptr) {
    // Cutting at the "@" turns the same buffer into the bare name for the last try.
    copy[first] = '\0';
    h = qel_link_hash_lookup(info->hash, copy, false, false, true);
  }
  qel_release(archive, copy);
  return h;
}

bool qel_elf_link_record_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h) {
  // An entry that already has an index is left alone, so repeated calls neither use up another
  // index nor add another string reference.
  if (h->dynindx != -1)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  unsigned vis = ELF_ST_VISIBILITY(h->sym_other);
  // A hidden or internal symbol that is defined becomes local and normally gets no index, yet the
  // result is still true. Callers must check dynindx to learn whether it was recorded.
  if ((vis == STV_INTERNAL || vis == STV_HIDDEN) && h->root.type != link_hash_undefined &&
      h->root.type != link_hash_undefweak) {
    h->forced_local = 1;
    if (!htab->relocatable_executable)
      return true;
  }
  // The string table is created on first need and belongs to the hash table, which frees it.
  if (htab->dynstr == nullptr) {
    htab->dynstr = _qel_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return false;
  }
  const char *name = h->root.root.string;
  const char *at = strchr(name, '@');
  uint64_t index;
  if (at != nullptr) {
    // The table copies the name: the cut one is built on the stack unless
    // it is long.
    size_t len = (size_t)(at - name);
    char small[256];
    // A cut name of up to 255 characters fits the stack buffer with its terminator; one of 256
    // goes to the heap.
    char *cut = len < sizeof small ? small : static_cast<char *>(qel_malloc(len + 1));
    if (cut == nullptr)
      return false;
    memcpy(cut, name, len);
    cut[len] = '\0';
    index = _qel_elf_strtab_add(htab->dynstr, cut, true);
    if (cut != small)
      free(cut);
  } else {
    index = _qel_elf_strtab_add(htab->dynstr, name, false);
  }
  if (index == elf_strtab_failure)
    return false;
  // Assigned only after every step that can fail, so a failed call leaves dynindx at -1 and uses
  // up no number.
  h->dynindx = (int32_t)htab->dynsymcount++;
  h->dynstr_index = (uint32_t)index;
  return true;
}

// ---- Slots with generic defaults ----

elf_copy_indirect_fn elf_bed_copy_indirect(const elf_backend_data *bed) {
  return bed->copy_indirect_symbol != nullptr ? bed->copy_indirect_symbol : _qel_elf_link_hash_copy_indirect;
}

elf_hide_symbol_fn elf_bed_hide_symbol(const elf_backend_data *bed) {
  return bed->hide_symbol != nullptr ? bed->hide_symbol : _qel_elf_link_hash_hide_symbol;
}

bool elf_bed_relocs_compatible(const elf_backend_data *bed, const qel_target *input, const qel_target *output) {
  // The default for an empty slot is the looser comparison by architecture, not the one that
  // demands identical targets.
  return bed->relocs_compatible != nullptr ? bed->relocs_compatible(input, output)
                                           : _qel_elf_relocs_compatible(input, output);
}

bool elf_bed_common_definition(const elf_backend_data *bed, elf_internal_sym *sym) {
  return bed->common_definition != nullptr ? bed->common_definition(sym) : _qel_elf_common_definition(sym);
}

qel_section *elf_bed_common_section(const elf_backend_data *bed, qel_section *sec) {
  return bed->common_section != nullptr ? bed->common_section(sec) : _qel_elf_common_section(sec);
}

unsigned int elf_bed_common_section_index(const elf_backend_data *bed, qel_section *sec) {
  return bed->common_section_index != nullptr ? bed->common_section_index(sec) : _qel_elf_common_section_index(sec);
}

bool elf_bed_is_function_type(const elf_backend_data *bed, unsigned int type) {
  return bed->is_function_type != nullptr ? bed->is_function_type(type) : _qel_elf_is_function_type(type);
}
