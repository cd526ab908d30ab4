// Code shared by the i386 and x86-64 back ends: their link hash tables and
// entries, and the steps of relocate_section that both machines take alike.
#include "qel/elfxx-x86.h"

#include <cstdlib>
#include <cstring>

#include "qel/elflink-dyn.h"
#include "qel/elfxx-x86-tls.h"
#include "qel/reloc.h"

namespace {


// Creates the i386 and x86-64 link hash tables and supplies the steps both back ends share while
// scanning and applying relocations. During the scan, the counting functions note on a symbol, or
// on the input for a local one, how many GOT entries, PLT entries and dynamic relocations may be
// needed. When relocations are applied, elf_x86_resolve_global fills an x86_reloc_symbol that the
// discarding and reporting helpers then read. Small fillers write the fixed parts of the GOT and
// PLT unwind sections. The tables and entries extend the generic ELF ones and are reached by
// casts, so the generic part must stay at their start.
template <typename Table>
Table *x86_table_of(const qel_link_info *info, uint32_t target_id) {
  // Checked before the cast below, since a link may use a generic table that has no target_id.
  if (!is_elf_hash_table(info->hash))
    return nullptr;
  elf_link_hash_table *htab = elf_hash_table(info);
  // The id proves which derived table this is. For another machine's table the result is null,
  // which callers have to expect.
  return htab->target_id == target_id ? reinterpret_cast<Table *>(htab) : nullptr;
}

// Clears the whole table first, so the machine's own fields start as zero or null, and frees it
// again if the generic set-up fails.
template <typename Table>
Table *x86_table_create(qel_file *output, uint32_t target_id) {
  auto *table = static_cast<Table *>(qel_malloc(sizeof(Table)));
  if (table == nullptr)
    return nullptr;
  memset(static_cast<void *>(table), 0, sizeof(Table));
  if (!_qel_elf_link_hash_table_init(&table->elf, output, elf_x86_link_hash_newfunc,
                                     sizeof(elf_x86_link_hash_entry), target_id)) {
    free(table);
    return nullptr;
  }
  return table;
}

}  // namespace

elf_i386_link_hash_table *elf_i386_hash_table(const qel_link_info *info) {
  return x86_table_of<elf_i386_link_hash_table>(info, i386_elf_data);
}
elf_x86_64_link_hash_table *elf_x86_64_hash_table(const qel_link_info *info) {
  return x86_table_of<elf_x86_64_link_hash_table>(info, x86_64_elf_data);
}

// Allocates the full x86 entry when none is passed in, so that the fields set below have storage
// behind the generic part.
qel_hash_entry *elf_x86_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(elf_x86_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _qel_elf_link_hash_newfunc(entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *eh = reinterpret_cast<elf_x86_link_hash_entry *>(entry);
  eh->dyn_relocs = nullptr;
  eh->tls_type = 0;
  // All ones stands for "no descriptor slot", as zero could be a real offset.
  eh->tlsdesc_got = (uint64_t)-1;
  return entry;
}

link_hash_table *elf_i386_link_hash_table_create(qel_file *output) {
  auto *ret = x86_table_create<elf_i386_link_hash_table>(output, i386_elf_data);
  return ret == nullptr ? nullptr : &ret->elf.root;
}

// x86-64 code comes in two ABIs that share a machine: the ELF class of the output picks the r_info
// layout, the relocation that fills a pointer and the program interpreter.
link_hash_table *elf_x86_64_link_hash_table_create(qel_file *output) {
  auto *ret = x86_table_create<elf_x86_64_link_hash_table>(output, x86_64_elf_data);
  if (ret == nullptr)
    return nullptr;
  if (get_elf_backend_data(output)->size_info->elf_class == ELFCLASS64) {
    ret->r_info_fn = elf64_r_info;
    ret->r_sym_fn = elf64_r_sym;
    ret->pointer_reloc_type = R_X86_64_64;
    ret->interpreter_name = "/lib/vy64.so.1";
    // The size counts the terminating zero: 14 characters and one make 15. It has to change
    // together with the name.
    ret->interpreter_size = 15;
  } else {
    ret->r_info_fn = elf32_r_info;
    ret->r_sym_fn = elf32_r_sym;
    ret->pointer_reloc_type = R_X86_64_32;
    ret->interpreter_name = "/lib/vyx32.so.1";
    ret->interpreter_size = 16;
  }
  return &ret->elf.root;
}

void elf_x86_link_hash_table_free(link_hash_table *table) {
  // Must come first, while the table it works from still exists.
  elf_x86_free_local_ifunc(table);
  _qel_elf_link_hash_table_free(table);
}

// Tells whether a definition binds inside the output despite default visibility: under -Bsymbolic,
// or when a dynamic list is in use and does not name the symbol. A unique global is exempt, as it
// must be one object for the whole process.
bool elf_x86_symbolic_bind(const qel_link_info *info, const elf_link_hash_entry *h) {
  return !h->unique_global && (info->symbolic || (info->dynamic_list_used && !h->dynamic));
}

// Finds the section and address of a global symbol. symndx must not be below the first global
// index. False with *ok false means the symbol table does not fit the index; false with *ok true
// means the undefined_symbol callback returned false.
bool elf_x86_resolve_global(qel_link_info *info, qel_file *input, qel_section *input_section,
                            const elf_internal_rela *rel, unsigned long symndx, x86_reloc_symbol *out,
                            bool *ok) {
  *ok = true;
  elf_link_hash_entry **hashes = elf_sym_hashes(input);
  unsigned long first_global = elf_tdata(input)->symtab_hdr.sh_info;
  unsigned long count = elf_tdata(input)->symtab_hdr.sh_size / get_elf_backend_data(input)->size_info->sym_size;
  if (hashes == nullptr || symndx >= count) {
    *ok = false;
    return false;
  }
  // The hash array covers globals only: with sh_info 5, symbol 7 is at index 2.
  elf_link_hash_entry *h = hashes[symndx - first_global];
  if (h == nullptr) {
    *ok = false;
    return false;
  }
  // The entry may only lead to another one; what follows needs the symbol that holds the
  // definition.
  h = elf_follow_link(h);
  out->h = h;
  out->sym = nullptr;
  out->sec = nullptr;
  out->value = 0;
  out->unresolved = false;
  if (elf_defined(h)) {
    out->sec = h->root.u.def.section;
    // A definition whose section has no place in the output leaves the value 0 and is flagged for
    // the caller. Otherwise value 0x10 in a section at offset 0x200 of an output section at
    // 0x401000 gives 0x401210.
    if (out->sec == nullptr || out->sec->output_section == nullptr)
      out->unresolved = true;
    else
      out->value = h->root.u.def.value + out->sec->output_section->vma + out->sec->output_offset;
  } else if (h->root.type == link_hash_undefweak) {
    // value 0
  } else if (!info->relocatable) {
    // A hidden, internal or protected symbol cannot be supplied by another module, so leaving it
    // undefined is an error even when undefined symbols are to be ignored.
    bool visible = ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT;
    if (!(info->unresolved_syms_in_objects == report_ignore && visible)) {
      bool is_error = info->unresolved_syms_in_objects == report_error || !visible;
      if (!info->callbacks->undefined_symbol(info, h->root.root.string, input, input_section, rel->r_offset,
                                             is_error))
        return false;
    }
  }
  return true;
}

// For messages. A local symbol needs s.sym set, and the result is null when its name cannot be
// read.
const char *elf_x86_symbol_name(qel_file *input, const x86_reloc_symbol &s) {
  if (s.h != nullptr)
    return s.h->root.root.string;
  const elf_internal_shdr &symtab = elf_tdata(input)->symtab_hdr;
  const char *name = qel_elf_string_from_elf_section(input, symtab.sh_link, s.sym->st_name);
  // Section symbols usually have no name of their own, so the section's name is shown instead.
  if (name != nullptr && *name == '\0' && s.sec != nullptr)
    name = s.sec->name;
  return name;
}

// Null stands for a local symbol as well as for an input without hash entries. r_symndx must be
// below elf_x86_symbol_count.
elf_link_hash_entry *elf_x86_scan_entry(qel_file *input, unsigned long r_symndx) {
  unsigned long first_global = elf_tdata(input)->symtab_hdr.sh_info;
  if (r_symndx < first_global || elf_sym_hashes(input) == nullptr)
    return nullptr;
  elf_link_hash_entry *h = elf_sym_hashes(input)[r_symndx - first_global];
  return h != nullptr ? elf_follow_link(h) : nullptr;
}

// An entry size of zero yields no symbols instead of a division by zero; 0x180 bytes of 24-byte
// entries give 16.
unsigned long elf_x86_symbol_count(qel_file *input) {
  const elf_internal_shdr &symtab = elf_tdata(input)->symtab_hdr;
  return symtab.sh_entsize == 0 ? 0 : (unsigned long)(symtab.sh_size / symtab.sh_entsize);
}

// Only an overflow goes to the linker's callback, whose answer decides whether the link goes on.
// Other statuses are printed and fail, as does a symbol whose name cannot be read.
bool elf_x86_report_status(qel_link_info *info, qel_file *input, qel_section *input_section,
                           const elf_internal_rela *rel, const reloc_howto *howto, const x86_reloc_symbol &s,
                           qel_reloc_status status) {
  const char *name = elf_x86_symbol_name(input, s);
  if (name == nullptr)
    return false;
  if (status == reloc_status_overflow)
    return info->callbacks->reloc_overflow(info, s.h != nullptr ? &s.h->root : nullptr, name, howto->name, 0, input,
                                           input_section, rel->r_offset);
  _qel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input, input_section, (long)rel->r_offset, name,
                     (int)status);
  return false;
}

// Handles a relocation against a section left out of the link and returns true when it did, so the
// caller applies nothing. With *again set, rel already holds the next relocation and must not be
// stepped over. relend is passed by value, so the caller's own end still counts the removed one.
bool elf_x86_discarded_relocation(qel_link_info *info, qel_file *input, qel_section *input_section,
                                  unsigned char *contents, elf_internal_rela *rel, elf_internal_rela *relend,
                                  const reloc_howto *howto, const x86_reloc_symbol &s, bool *again) {
  *again = false;
  if (s.sec == nullptr || !discarded_section(s.sec))
    return false;
  _qel_clear_contents(howto, input, input_section, contents, rel->r_offset);
  elf_internal_shdr *rel_hdr = _qel_elf_single_rel_hdr(input_section->output_section);
  // Only a relocatable link writes relocations out again, so only there is dropping one
  // worthwhile. The size test keeps at least one entry in the output's relocation section.
  if (info->relocatable && (input_section->flags & sec_debugging) != 0 && rel_hdr != nullptr &&
      rel_hdr->sh_size > rel_hdr->sh_entsize && rel_hdr->sh_entsize != 0) {
    // The relocation goes away: the later ones move down by one and the
    // same index is processed again.
    rel_hdr->sh_size -= rel_hdr->sh_entsize;
    elf_internal_shdr *in_hdr = _qel_elf_single_rel_hdr(input_section);
    if (in_hdr != nullptr && in_hdr->sh_size >= in_hdr->sh_entsize)
      in_hdr->sh_size -= in_hdr->sh_entsize;
    // With five relocations and rel at index 2, the two after it move down.
    memmove(rel, rel + 1, (size_t)(relend - rel - 1) * sizeof(*rel));
    input_section->reloc_count--;
    *again = true;
    return true;
  }
  // Type 0 is the "none" relocation on both machines, so the entry stays in place without effect.
  rel->r_info = 0;
  rel->r_addend = 0;
  return true;
}

// Returns false in every case, so a caller can return its result directly.
bool elf_x86_refuse_pending(qel_file *input, qel_section *input_section, const elf_internal_rela *rel,
                            const reloc_howto *howto, const char *what) {
  _qel_error_handler("%B(%A+0x%lx): %s relocation %s: not yet supported", input, input_section, (long)rel->r_offset,
                     what, howto->name);
  qel_set_error(error_bad_value);
  return false;
}

// Internal and hidden symbols, symbols made local and those without a
// dynamic index bind here; so does everything an executable or -Bsymbolic
// defines; a protected function binds here only when asked.
bool elf_x86_refs_local(const elf_link_hash_entry *h, const qel_link_info *info, bool local_protected) {
  // Local symbols have no hash entry and cannot be replaced from outside.
  if (h == nullptr)
    return true;
  unsigned int vis = ELF_ST_VISIBILITY(h->sym_other);
  if (vis == STV_INTERNAL || vis == STV_HIDDEN)
    return true;
  // Comes after the visibility test: a hidden symbol counts as local even without a definition in
  // a regular input, a default one does not.
  if (!h->def_regular)
    return false;
  if (h->forced_local || h->dynindx == -1)
    return true;
  if (info->executable || elf_x86_symbolic_bind(info, h))
    return true;
  // What is left by now is a shared library's own dynamic symbol. Default visibility lets another
  // module override it; protected does not.
  if (vis == STV_DEFAULT)
    return false;
  if (!is_elf_hash_table(info->hash))
    return true;
  // Function addresses are the special case, since an executable may use its PLT entry as the
  // address of a protected function. The caller decides through local_protected.
  if (h->sym_type != STT_FUNC)
    return true;
  return local_protected;
}

// The first of the three reserved words holds the address of the dynamic section; the dynamic
// linker fills in the other two at run time.
void elf_x86_fill_got_plt_header(qel_file *output, unsigned char *got_plt, unsigned int word, qel_vma dynamic_address) {
  memset(got_plt, 0, 3 * word);
  if (word == 8)
    qel_put_64(output, dynamic_address, got_plt);
  else
    qel_put_32(output, dynamic_address, got_plt);
}

// Copies the 64-byte template and patches the two fields that depend on the layout. eh_frame must
// have room for all 64 bytes.
void elf_x86_fill_eh_frame_plt(qel_file *output, unsigned char *eh_frame, const unsigned char *eh_template,
                               qel_vma eh_frame_address, qel_vma plt_address, qel_vma plt_size) {
  constexpr unsigned int initial_location_at = 32;
  constexpr unsigned int address_range_at = 36;
  memcpy(eh_frame, eh_template, 64);
  // The start is stored relative to the field itself. With eh_frame at 0x402000 and the PLT at
  // 0x401020, it is 0x401020 - 0x402020 = -0x1000.
  qel_put_32(output, plt_address - (eh_frame_address + initial_location_at), eh_frame + initial_location_at);
  qel_put_32(output, plt_size, eh_frame + address_range_at);
}

// ---- Scanning relocations ----

namespace {

// The kinds are numbered per machine, so a value means something only together with the machine
// flag.
bool is_dynamic_kind(bool x86_64, uint8_t kind) {
  if (x86_64)
    return kind == x86_64_tls_got_gd || kind == x86_64_tls_got_desc || kind == x86_64_tls_got_gd_and_desc;
  return kind == i386_tls_got_gd || kind == i386_tls_got_desc || kind == i386_tls_got_gd_and_desc;
}

// The local GOT counts, descriptor offsets and kinds of an input: one
// zeroed block of 17 bytes per local symbol.
bool make_local_got_arrays(qel_file *input) {
  elf_obj_data *t = elf_tdata(input);
  if (t->local_got.refcounts != nullptr)
    return true;
  qel_size locals = t->symtab_hdr.sh_info;
  // The one byte on top keeps the request above zero for an input without local symbols.
  auto *block = static_cast<unsigned char *>(qel_zalloc(input, locals * 17 + 1));
  if (block == nullptr)
    return false;
  auto *x = reinterpret_cast<elf_x86_obj_data *>(t);
  // The 8-byte arrays come before the bytes, which keeps them aligned. With 10 locals the counts
  // start at 0, the descriptor offsets at 80 and the kinds at 160.
  t->local_got.refcounts = reinterpret_cast<int64_t *>(block);
  x->local_tlsdesc_gotent = reinterpret_cast<uint64_t *>(block + locals * 8);
  x->local_got_tls_type = block + locals * 16;
  return true;
}

}  // namespace

// The GOT sections are made in the dynamic object on first need.
bool elf_x86_ensure_got(qel_link_info *info, qel_file *input) {
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->sgot != nullptr)
    return true;
  // The first input that needs dynamic sections becomes their owner for the rest of the link.
  if (htab->dynobj == nullptr)
    htab->dynobj = input;
  return _qel_elf_create_got_section(htab->dynobj, info);
}

// Counts one more use of a symbol's GOT entry and merges the access kind with what earlier
// references asked for. False means incompatible kinds or a failed allocation.
bool elf_x86_count_got_reference(qel_link_info *info, qel_file *input, const x86_scan_machine &m,
                                 elf_link_hash_entry *h, unsigned long r_symndx, uint8_t kind, const char *name) {
  uint8_t *slot;
  if (h != nullptr) {
    h->got.refcount += 1;
    slot = &elf_x86_entry(h)->tls_type;
  } else {
    if (!make_local_got_arrays(input))
      return false;
    elf_tdata(input)->local_got.refcounts[r_symndx] += 1;
    slot = &reinterpret_cast<elf_x86_obj_data *>(elf_tdata(input))->local_got_tls_type[r_symndx];
  }
  uint8_t old = *slot;
  uint8_t result = kind;
  // i386 has more than one initial-exec form, kept as bits, so a symbol used in several of them
  // keeps them all.
  if (!m.x86_64 && (old & i386_tls_got_ie) && (kind & i386_tls_got_ie)) {
    result = old | kind;
  } else if (old != kind && old != 0 &&
             (!is_dynamic_kind(m.x86_64, old) ||
              (m.x86_64 ? kind != x86_64_tls_got_ie : (kind & i386_tls_got_ie) == 0))) {
    bool old_ie = m.x86_64 ? old == x86_64_tls_got_ie : (old & i386_tls_got_ie) != 0;
    // Initial exec wins over the dynamic kinds in either order, because a dynamic access can be
    // turned into it: here the old kind stays, while a new initial-exec kind skips this block and
    // replaces a dynamic one. Two dynamic kinds are combined, as both forms of entry are needed.
    // An ordinary and a thread-local use of one symbol cannot be reconciled.
    if (old_ie && is_dynamic_kind(m.x86_64, kind))
      result = old;
    else if (is_dynamic_kind(m.x86_64, old) && is_dynamic_kind(m.x86_64, kind))
      result = old | kind;
    else {
      _qel_error_handler(m.both_kinds_message, input, name);
      qel_set_error(error_bad_value);
      return false;
    }
  }
  if (result != old)
    *slot = result;
  return elf_x86_ensure_got(info, input);
}

// Notes a direct reference to an address. pc_relative is used for the executable's flags,
// dyn_pc_relative for the dynamic relocation records.
bool elf_x86_count_pointer_reference(qel_link_info *info, qel_file *input, qel_section *sec, elf_link_hash_entry *h,
                                     const elf_internal_sym *isym, bool pc_relative, bool dyn_pc_relative) {
  // At scan time the symbol may still turn out to live in a shared library, so both ways out are
  // kept open: a copy relocation for data and a PLT entry for a function. An absolute reference
  // also takes the address, which then has to compare equal in all modules.
  if (h != nullptr && info->executable) {
    h->non_got_ref = 1;
    h->plt.refcount += 1;
    if (!pc_relative)
      h->pointer_equality_needed = 1;
  }
  bool allocated = (sec->flags & sec_alloc) != 0;
  bool needed;
  // A shared library needs a run-time relocation for any absolute address, but for a PC-relative
  // one only if the symbol might bind elsewhere. An executable needs one only for symbols that are
  // weak or not defined in a regular input.
  if (info->shared)
    needed = allocated && (!dyn_pc_relative || (h != nullptr && (!elf_x86_symbolic_bind(info, h) ||
                                                                 h->root.type == link_hash_defweak || !h->def_regular)));
  else
    needed = allocated && h != nullptr && (h->root.type == link_hash_defweak || !h->def_regular);
  if (!needed)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr)
    htab->dynobj = input;
  // The records hang from the symbol, or for a local symbol from the
  // section that defines it (the relocated section when it has none).
  dyn_reloc_count **head;
  if (h != nullptr) {
    head = &elf_x86_entry(h)->dyn_relocs;
  } else {
    qel_section *s = isym != nullptr && isym->st_shndx != 0 ? qel_section_from_elf_index(input, isym->st_shndx) : nullptr;
    if (s == nullptr)
      s = sec;
    head = reinterpret_cast<dyn_reloc_count **>(&elf_section_data_of(s)->local_dyn_relocs);
  }
  dyn_reloc_count *p = *head;
  // Only the newest record is compared. That suffices while one section's relocations are scanned
  // in a row; a return to an earlier section would just add a second record.
  if (p == nullptr || p->section != sec) {
    p = static_cast<dyn_reloc_count *>(qel_zalloc(htab->dynobj, sizeof(dyn_reloc_count)));
    if (p == nullptr)
      return false;
    p->next = *head;
    p->section = sec;
    *head = p;
  }
  // count includes the PC-relative ones; pc_count says how many of them there are.
  p->count += 1;
  if (dyn_pc_relative)
    p->pc_count += 1;
  return true;
}

// Takes back the record of one section, for a symbol whose references there need no dynamic
// relocations after all. Walking by the address of the link lets the first record be unhooked like
// any other; only the first match goes.
void elf_x86_drop_section_dyn_relocs(elf_link_hash_entry *h, qel_section *sec) {
  for (dyn_reloc_count **pp = &elf_x86_entry(h)->dyn_relocs; *pp != nullptr; pp = &(*pp)->next)
    if ((*pp)->section == sec) {
      *pp = (*pp)->next;
      return;
    }
}
