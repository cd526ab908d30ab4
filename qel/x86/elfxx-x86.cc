// Code shared by the i386 and x86-64 back ends: their link hash tables and
// entries, the sizing of their dynamic sections (PLT, GOT, copy and dynamic
// relocations), the steps of relocate_section that both machines take
// alike, and the skeletons of finish_dynamic_symbol and
// finish_dynamic_sections.
#include "qel/x86/elfxx-x86.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qel/elflink/elf-eh-frame.h"
#include "qel/elflink/elf-ifunc.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-gc.h"
#include "qel/x86/elfxx-x86-tls.h"
#include "qel/core/reloc.h"
#include "support/hashtab.h"

namespace {

// The interpreters an executable names unless the driver gives another;
// .interp holds the name with its terminating null.
constexpr char i386_interpreter[] = "/usr/lib/libc.so.1";
constexpr char x86_64_interpreter[] = "/lib/vy64.so.1";
constexpr char x32_interpreter[] = "/lib/vyx32.so.1";

// The target id is compared before the cast, so asking for the i386 table while the link holds an
// x86-64 one gives null instead of a wrongly typed view. The cast relies on the ELF table being
// the first member of Table.
template <typename Table> Table *x86_table_of(const qel_link_info *info, elf_object_id target_id) {
  if (!is_elf_hash_table(info->hash))
    return nullptr;
  elf_link_hash_table *htab = elf_hash_table(info);
  return htab->target_id == target_id ? reinterpret_cast<Table *>(htab) : nullptr;
}

// The whole table is zeroed before the ELF part is set up, and later steps count on it:
// x86_create_dynamic_sections makes the PLT's unwind section while its pointer is still null, and
// a tlsdesc_plt_offset of 0 means that no descriptor trampoline is wanted. When the ELF part
// fails, the block is freed here because nothing else holds it yet.
template <typename Table> Table *x86_table_create(qel_file *output, elf_object_id target_id) {
  auto *table = static_cast<Table *>(qel_malloc(sizeof(Table)));
  if (table == nullptr)
    return nullptr;
  memset(static_cast<void *>(table), 0, sizeof(Table));
  if (!_qel_elf_link_hash_table_init(&table->elf, output, elf_x86_link_hash_newfunc, sizeof(elf_x86_link_hash_entry),
                                     target_id)) {
    free(table);
    return nullptr;
  }
  return table;
}

}  // namespace

// Null when the link's table is not an ELF one or belongs to another machine, so the result must
// be tested before use.
elf_i386_link_hash_table *elf_i386_hash_table(const qel_link_info *info) {
  return x86_table_of<elf_i386_link_hash_table>(info, i386_elf_data);
}
elf_x86_64_link_hash_table *elf_x86_64_hash_table(const qel_link_info *info) {
  return x86_table_of<elf_x86_64_link_hash_table>(info, x86_64_elf_data);
}

// Memory is taken only when the caller brings none, so a larger derived entry can be passed in and
// set up in steps. The ELF constructor runs before the x86 fields are set. A tls_type of 0 means
// that no GOT kind was seen yet, and elf_x86_count_got_reference accepts any first kind on that
// ground.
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
  eh->tlsdesc_got = elf_no_slot_offset;
  return entry;
}

link_hash_table *elf_i386_link_hash_table_create(qel_file *output) {
  auto *ret = x86_table_create<elf_i386_link_hash_table>(output, i386_elf_data);
  return ret == nullptr ? nullptr : &ret->elf.root;
}

// LP64 and x32 share one table type, so what differs between them is chosen here once and read
// from the table afterwards.
link_hash_table *elf_x86_64_link_hash_table_create(qel_file *output) {
  auto *ret = x86_table_create<elf_x86_64_link_hash_table>(output, x86_64_elf_data);
  if (ret == nullptr)
    return nullptr;
  // The class of the output decides how r_info is packed. Symbol 5 with type 1 is 0x500000001 in
  // the 64-bit form (symbol above 32 bits of type) and 0x501 in the 32-bit form (symbol above 8
  // bits of type).
  if (get_elf_backend_data(output)->size_info->elf_class == ELFCLASS64) {
    ret->r_info_fn = elf64_r_info;
    ret->r_sym_fn = elf64_r_sym;
    ret->pointer_reloc_type = R_X86_64_64;
    ret->interpreter_name = x86_64_interpreter;
    ret->interpreter_size = sizeof x86_64_interpreter;
  } else {
    // Pointers are 32 bits wide in x32, so its pointer-sized relocation is R_X86_64_32 and its
    // records use the 32-bit packing, although the machine is the same.
    ret->r_info_fn = elf32_r_info;
    ret->r_sym_fn = elf32_r_sym;
    ret->pointer_reloc_type = R_X86_64_32;
    ret->interpreter_name = x32_interpreter;
    ret->interpreter_size = sizeof x32_interpreter;
  }
  return &ret->elf.root;
}

// The local indirect functions are released first, while the table that leads to them still
// exists.
void elf_x86_link_hash_table_free(link_hash_table *table) {
  elf_x86_free_local_ifunc(table);
  _qel_elf_link_hash_table_free(table);
}

// Says whether a definition in this output is bound to it by option. A unique global is left out
// because one definition has to serve the whole process. With a dynamic list in use, the symbols
// that are not on it (dynamic clear) are bound.
bool elf_x86_symbolic_bind(const qel_link_info *info, const elf_link_hash_entry *h) {
  return !h->unique_global && (info->symbolic || (info->dynamic_list_used && !h->dynamic));
}

// The count divides by the class's own symbol size rather than the header's sh_entsize: a table of
// 240 bytes with 24-byte symbols gives 10, so the valid indexes are 0 to 9.
unsigned long elf_x86_relocation_symbol_bound(qel_file *input) {
  return elf_tdata(input)->symtab_hdr.sh_size / get_elf_backend_data(input)->size_info->sym_size;
}

// Fills *out for a global symbol. False with *ok false means that the input is malformed: no hash
// array, an index at or past `bound`, or an empty slot. False with *ok still true means that the
// undefined-symbol callback asked to stop. symndx must be at least sh_info, since the array holds
// globals only: with sh_info 10, symbol 12 is hashes[2].
bool elf_x86_resolve_global(qel_link_info *info, qel_file *input, qel_section *input_section,
                            const elf_internal_rela *rel, unsigned long symndx, unsigned long bound,
                            x86_reloc_symbol *out, bool *ok) {
  *ok = true;
  elf_link_hash_entry **hashes = elf_sym_hashes(input);
  unsigned long first_global = elf_tdata(input)->symtab_hdr.sh_info;
  if (hashes == nullptr || symndx >= bound) {
    *ok = false;
    return false;
  }
  elf_link_hash_entry *h = hashes[symndx - first_global];
  if (h == nullptr) {
    *ok = false;
    return false;
  }
  // Indirect entries are followed to the real one, so the caller sees the definition's own flags
  // and offsets.
  h = elf_follow_link(h);
  out->h = h;
  out->sym = nullptr;
  out->sec = nullptr;
  out->value = 0;
  out->unresolved = false;
  if (elf_defined(h)) {
    // A section without a place in the output leaves the value 0 and sets `unresolved`, and the
    // caller decides whether that matters. Otherwise the parts add up: value 0x10 in a section put
    // 0x200 into an output section at 0x401000 gives 0x401210.
    out->sec = h->root.u.def.section;
    if (out->sec == nullptr || out->sec->output_section == nullptr)
      out->unresolved = true;
    else
      out->value = h->root.u.def.value + out->sec->output_section->vma + out->sec->output_offset;
  } else if (h->root.type == link_hash_undefweak) {
    // value 0
  } else if (!info->relocatable) {
    // A symbol with other than default visibility can't be supplied by another module at run time.
    // It is therefore reported as an error even when the policy is to ignore undefined symbols. If
    // the callback lets the link go on, the symbol resolves to 0.
    bool visible = ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT;
    if (!(info->unresolved_syms_in_objects == report_ignore && visible)) {
      bool is_error = info->unresolved_syms_in_objects == report_error || !visible;
      if (!info->callbacks->undefined_symbol(info, h->root.root.string, input, input_section, rel->r_offset, is_error))
        return false;
    }
  }
  return true;
}

// Section symbols usually have an empty name, and messages then show the name of their section.
// The result is null when the string table lookup fails, which callers have to test.
const char *elf_x86_symbol_name(qel_file *input, const x86_reloc_symbol &s) {
  if (s.h != nullptr)
    return s.h->root.root.string;
  const elf_internal_shdr &symtab = elf_tdata(input)->symtab_hdr;
  const char *name = qel_elf_string_from_elf_section(input, symtab.sh_link, s.sym->st_name);
  if (name != nullptr && *name == '\0' && s.sec != nullptr)
    name = s.sec->name;
  return name;
}

// Null stands for a local symbol as well as for an empty slot. The comparison with sh_info comes
// before the subtraction, which would wrap for a local index. The upper end is not tested here, so
// r_symndx must be below elf_x86_symbol_count.
elf_link_hash_entry *elf_x86_scan_entry(qel_file *input, unsigned long r_symndx) {
  unsigned long first_global = elf_tdata(input)->symtab_hdr.sh_info;
  if (r_symndx < first_global || elf_sym_hashes(input) == nullptr)
    return nullptr;
  elf_link_hash_entry *h = elf_sym_hashes(input)[r_symndx - first_global];
  return h != nullptr ? elf_follow_link(h) : nullptr;
}

// A zero sh_entsize gives 0 instead of a division by zero, and every index is then out of range.
unsigned long elf_x86_symbol_count(qel_file *input) {
  const elf_internal_shdr &symtab = elf_tdata(input)->symtab_hdr;
  return symtab.sh_entsize == 0 ? 0 : (unsigned long)(symtab.sh_size / symtab.sh_entsize);
}

// For an overflow the callback's answer decides whether the link goes on. Any other status is
// printed with its number and fails. The hash entry is passed only for a global; a local symbol is
// known by its name alone.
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

// The field is cleared in both outcomes, so no stale value stays in the contents. After that the
// record is either removed or turned into one without effect. relend comes by value, so when
// *again is set the caller must shorten its own end by one before going on.
void elf_x86_discarded_relocation(qel_link_info *info, qel_file *input, qel_section *input_section,
                                  unsigned char *contents, elf_internal_rela *rel, elf_internal_rela *relend,
                                  const reloc_howto *howto, bool *again) {
  *again = false;
  _qel_clear_contents(howto, input, input_section, contents, rel->r_offset);
  elf_internal_shdr *rel_hdr = _qel_elf_single_rel_hdr(input_section->output_section);
  // Removal is confined to debugging sections of a relocatable link, and to an output header that
  // holds more than one record, so the header does not shrink to nothing. With 24-byte records, a
  // size of 48 becomes 24; at 24 the record stays and is neutralised below.
  if (info->relocatable && (input_section->flags & sec_debugging) != 0 && rel_hdr != nullptr &&
      rel_hdr->sh_size > rel_hdr->sh_entsize && rel_hdr->sh_entsize != 0) {
    // The relocation goes away: the later ones move down by one and the
    // same index is processed again.
    rel_hdr->sh_size -= rel_hdr->sh_entsize;
    elf_internal_shdr *in_hdr = _qel_elf_single_rel_hdr(input_section);
    if (in_hdr != nullptr && in_hdr->sh_size >= in_hdr->sh_entsize)
      in_hdr->sh_size -= in_hdr->sh_entsize;
    // The count leaves out the record being removed: with four records from rel to relend, three
    // move down.
    memmove(rel, rel + 1, (size_t)(relend - rel - 1) * sizeof(*rel));
    input_section->reloc_count--;
    *again = true;
    return;
  }
  // Symbol 0 with type 0 is the no-operation relocation on both machines, so the record keeps its
  // place but does nothing.
  rel->r_info = 0;
  rel->r_addend = 0;
}

const char *elf_x86_visibility_word(unsigned int other) {
  switch (ELF_ST_VISIBILITY(other)) {
  case STV_INTERNAL: return "internal symbol";
  case STV_HIDDEN: return "hidden symbol";
  case STV_PROTECTED: return "protected symbol";
  default: return "symbol";
  }
}

// Returns the ModRM byte of a lea whose 32-bit displacement is the relocated field, or -1 if the
// bytes are anything else. The opcode lies two bytes before the field, so off must be at least 2
// and four bytes must follow it: offset 2 in a 6-byte section just fits. Comparing off with size
// first keeps size - off from wrapping.
int elf_x86_lea_modrm(const x86_reloc_site &site) {
  qel_vma off = site.rel->r_offset;
  // rawsize, when set, is the size that the contents were read with; size may have changed since.
  qel_size size = site.section->rawsize != 0 ? site.section->rawsize : site.section->size;
  if (off < 2 || off > size || size - off < 4 || site.contents[off - 2] != 0x8d)
    return -1;
  return site.contents[off - 1];
}

// Both instructions take an opcode, a ModRM byte and four more bytes, so the rewrite fits in
// place. The destination moves from the reg field to the r/m field: 8d 8b (reg 1, %ecx) becomes c7
// c1, and the displacement becomes the immediate. Call it only after elf_x86_lea_modrm has
// accepted the site.
x86_next_step elf_x86_lea_becomes_mov(const x86_reloc_site &site, qel_vma value) {
  unsigned char *field = site.contents + site.rel->r_offset;
  unsigned char reg = (field[-1] >> 3) & 7;
  field[-2] = 0xc7;  // mov $imm32, %reg
  field[-1] = (unsigned char)(0xc0 | reg);
  qel_put_32(site.input, value, field);
  return x86_next_step::done;
}

// The symbol must be a global one, since its hash entry is read without a test.
x86_next_step elf_x86_refuse_absolute(const x86_reloc_site &site, const char *reloc_name) {
  const elf_link_hash_entry *h = site.sym->h;
  _qel_error_handler("%B: relocation %s against absolute %s `%s' can not be used when making a position-independent "
                     "output; recompile with -fno-pic or make the symbol relative to a section",
                     site.input, reloc_name, elf_x86_visibility_word(h->sym_other), h->root.root.string);
  qel_set_error(error_bad_value);
  return x86_next_step::fail;
}

namespace {

// The fields of the PLT's unwind entry (in both machines' templates) that
// the link fills: the initial location and the address range of its FDE.
constexpr unsigned int eh_frame_plt_initial_location_at = 32;
constexpr unsigned int eh_frame_plt_address_range_at = 36;

// A word is 8 bytes for both x86-64 ABIs and 4 for i386. Any width other than 8 writes four bytes.
void put_word(const qel_file *output, qel_vma value, unsigned char *at, unsigned int word) {
  if (word == 8)
    qel_put_64(output, value, at);
  else
    qel_put_32(output, value, at);
}

}  // namespace

// Gives the run-time address of the symbol's GOT entry, and fills the entry here when its value is
// known at link time. The stored offset carries the x86_got_written flag once that is done, so
// many relocations against one symbol write the word once. finish_got_entry later checks the same
// flag to tell who filled the entry.
bool elf_x86_got_entry(const x86_reloc_site &site, unsigned int word, const char *module,
                       void (*local_relative)(const x86_reloc_site &site, qel_vma place), qel_vma *address) {
  qel_link_info *info = site.info;
  elf_link_hash_table *eh = elf_hash_table(info);
  if (eh->sgot == nullptr || eh->sgot->contents == nullptr) {
    _qel_error_handler("%B: GOT relocation without a .got section", site.input);
    qel_set_error(error_bad_value);
    return false;
  }
  x86_reloc_symbol &s = *site.sym;
  uint64_t off;
  if (elf_link_hash_entry *h = s.h; h != nullptr) {
    // Sizing must have given the symbol a slot. An unset offset means that scanning and relocation
    // disagree about what the symbol needs, and the link stops.
    off = h->got.offset;
    if (x86_got_offset_unset(off))
      QEL_ABORT(module);
    // These cases need no symbol lookup at run time: no dynamic sections, a forced-local symbol in
    // an executable, a symbol without a dynamic index, one bound within a shared output, or an
    // undefined weak symbol with non-default visibility, whose value is 0. In a shared output
    // finish_got_entry may still add a relative relocation to the word written here.
    bool dyn = eh->dynamic_sections_created;
    if (!dyn || (!info->shared && h->forced_local) || (h->dynindx == -1 && !h->forced_local) ||
        (info->shared && _qel_elf_symbol_refs_local_p(h, info, false)) ||
        (ELF_ST_VISIBILITY(h->sym_other) != STV_DEFAULT && h->root.type == link_hash_undefweak)) {
      if ((off & x86_got_written) == 0) {
        if ((off & ~x86_got_written) + word > eh->sgot->size)
          QEL_ABORT(module);
        // The flag is known to be clear in this branch, so off can index the contents without
        // masking.
        put_word(site.output, s.value, eh->sgot->contents + off, word);
        h->got.offset |= x86_got_written;
      }
    } else {
      // finish_got_entry gives this entry a relocation that names the symbol, so a missing
      // link-time value is no error here.
      s.unresolved = false;
    }
  } else {
    // For local symbols the offsets come from the input's own array, indexed by symbol number.
    // Sizing turned the scan's counts into these offsets.
    uint64_t *local_got = elf_tdata(site.input)->local_got.offsets;
    if (local_got == nullptr)
      QEL_ABORT(module);
    off = local_got[site.r_symndx];
    if (x86_got_offset_unset(off))
      QEL_ABORT(module);
    if ((off & x86_got_written) == 0) {
      if (off + word > eh->sgot->size)
        QEL_ABORT(module);
      put_word(site.output, s.value, eh->sgot->contents + off, word);
      // In a shared output a local address moves with the load address, so the word also needs a
      // relative relocation. It is made under the same flag as the word, hence once per symbol and
      // not once per reference.
      if (info->shared) {
        if (eh->srelgot == nullptr)
          QEL_ABORT(module);
        local_relative(site, elf_x86_section_address(eh->sgot) + off);
      }
      // Set after both the word and its relocation are done, so later references skip both.
      local_got[site.r_symndx] |= x86_got_written;
    }
  }
  *address = elf_x86_section_address(eh->sgot) + (off & ~x86_got_written);
  return true;
}

// Word 0 holds the address of .dynamic, by which the run-time linker finds it. Words 1 and 2 stay
// zero until that linker stores its own data there. The header takes 12 bytes with 4-byte words
// and 24 with 8-byte words.
void elf_x86_fill_got_plt_header(qel_file *output, unsigned char *got_plt, unsigned int word, qel_vma dynamic_address) {
  memset(got_plt, 0, 3 * word);
  put_word(output, dynamic_address, got_plt, word);
}

// The template must hold at least 64 bytes. The initial location is relative to the field itself:
// with the unwind entry at 0x2000 and the PLT at 0x1000 the stored value is 0x1000 - 0x2020, that
// is -0x1020. The address range is a plain byte count.
void elf_x86_fill_eh_frame_plt(qel_file *output, unsigned char *eh_frame, const unsigned char *eh_template,
                               qel_vma eh_frame_address, qel_vma plt_address, qel_vma plt_size) {
  memcpy(eh_frame, eh_template, 64);
  qel_put_32(output, plt_address - (eh_frame_address + eh_frame_plt_initial_location_at),
             eh_frame + eh_frame_plt_initial_location_at);
  qel_put_32(output, plt_size, eh_frame + eh_frame_plt_address_range_at);
}

// ---- Allocating dynamic space ----

namespace {

using elfdyn::DT_DEBUG, elfdyn::DT_JMPREL, elfdyn::DT_PLTGOT, elfdyn::DT_PLTREL, elfdyn::DT_TLSDESC_GOT,
    elfdyn::DT_TLSDESC_PLT;

// What sizing needs to know of each machine; the two tables differ in the
// names and places of a few fields only.
template <typename Table> struct x86_alloc_machine;

template <> struct x86_alloc_machine<elf_i386_link_hash_table> {
  static constexpr bool x86_64 = false;
  static constexpr elf_object_id target_id = i386_elf_data;
  static constexpr const char *module = "qel/elf32-i386";
  static constexpr const char *rel_prefix = ".rel";
  static constexpr const char *copy_reloc_section = ".rel.bss";
  static constexpr uint64_t dt_pltrel = elfdyn::DT_REL;
  static constexpr uint64_t dt_rel = elfdyn::DT_REL, dt_relsz = elfdyn::DT_RELSZ, dt_relent = elfdyn::DT_RELENT;
  // An exponent of two: 4-byte alignment here, 8-byte for x86-64.
  static constexpr unsigned int eh_frame_align = 2;
  // During scanning the field counts the local-dynamic references; sizing then replaces the count
  // with the GOT offset of the module pair. It is returned by reference so that shared code can do
  // both under each machine's own field name.
  static int64_t &ld_got(elf_i386_link_hash_table *t) { return t->tls_ldm_got; }
  static const unsigned char *eh_frame_template() { return elf_i386_arch_bed.plt_layout->eh_frame_plt_template; }
  static qel_size eh_frame_size() { return elf_i386_arch_bed.plt_layout->eh_frame_plt_size; }
  static qel_size plt_entry() { return elf_i386_arch_bed.plt_layout->plt_size; }
};

template <> struct x86_alloc_machine<elf_x86_64_link_hash_table> {
  static constexpr bool x86_64 = true;
  static constexpr elf_object_id target_id = x86_64_elf_data;
  static constexpr const char *module = "qel/elf64-x86-64";
  static constexpr const char *rel_prefix = ".rela";
  static constexpr const char *copy_reloc_section = ".rela.bss";
  static constexpr uint64_t dt_pltrel = elfdyn::DT_RELA;
  static constexpr uint64_t dt_rel = elfdyn::DT_RELA, dt_relsz = elfdyn::DT_RELASZ, dt_relent = elfdyn::DT_RELAENT;
  static constexpr unsigned int eh_frame_align = 3;
  static int64_t &ld_got(elf_x86_64_link_hash_table *t) { return t->tls_ld_got; }
  static const unsigned char *eh_frame_template() { return elf_x86_64_arch_bed.eh_frame_plt_template; }
  static qel_size eh_frame_size() { return elf_x86_64_arch_bed.eh_frame_plt_size; }
  static qel_size plt_entry() { return elf_x86_64_arch_bed.plt_size; }
};

// Sizes of the output: x32 has 8-byte GOT words but 12-byte relocations.
struct x86_sizes {
  // The width of one word in .got and .got.plt.
  qel_size got_entry;
  // The size of one dynamic relocation record as the output stores it, with or without an addend.
  qel_size reloc;
  qel_size plt;
};

// The back end's flag selects records with or without addends, and the output's class gives their
// size: 24 bytes for LP64 records with an addend, 8 for i386 records without one.
template <typename M> x86_sizes x86_sizes_of(const qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(info->output_file);
  qel_size reloc = bed->has(elf_backend_rela_plts_and_copies) ? bed->size_info->rela_size : bed->size_info->rel_size;
  return {M::x86_64 ? 8u : 4u, reloc, M::plt_entry()};
}

// GOT kinds by machine.
bool x86_desc_kind(bool x86_64, uint8_t k) {
  // A symbol reached by both methods belongs to this group and to the general-dynamic one. It then
  // gets a descriptor pair in .got.plt and a second pair in .got.
  return x86_64 ? k == x86_64_tls_got_desc || k == x86_64_tls_got_gd_and_desc
                : k == i386_tls_got_desc || k == i386_tls_got_gd_and_desc;
}
bool x86_gd_kind(bool x86_64, uint8_t k) {
  return x86_64 ? k == x86_64_tls_got_gd || k == x86_64_tls_got_gd_and_desc
                : k == i386_tls_got_gd || k == i386_tls_got_gd_and_desc;
}
bool x86_ie_kind(bool x86_64, uint8_t k) {
  // i386 has several initial-exec kinds that share a bit, so they are tested with a mask; x86-64
  // has a single value.
  return x86_64 ? k == x86_64_tls_got_ie : (k & i386_tls_got_ie) != 0;
}
bool x86_ie_both_kind(bool x86_64, uint8_t k) {
  // Found on i386 only. Such a symbol takes two GOT words and two relocations.
  return !x86_64 && k == i386_tls_got_ie_both;
}

// finish_dynamic_symbol will handle the symbol (`dyn`: the dynamic
// sections exist; `shared`: a shared link).
bool will_finish_dynamically(bool dyn, bool shared, const elf_link_hash_entry *h) {
  // Sizing reserves space by this test, so it has to agree with what finishing writes. In an
  // executable a forced-local symbol fails it, and so does a symbol without a dynamic index.
  return dyn && (shared || !h->forced_local) && (h->dynindx != -1 || h->forced_local);
}

// True does not promise an index: a forced-local symbol stays at -1, and callers that need the
// index must look at dynindx afterwards.
bool give_dynamic_index(qel_link_info *info, elf_link_hash_entry *h) {
  if (h->dynindx == -1 && !h->forced_local)
    return qel_elf_link_record_dynamic_symbol(info, h);
  return true;
}

// The marker also has to read as a count not above zero, because allocate_symbol tests
// plt.refcount after the adjust step may have dropped the entry.
void drop_plt(elf_link_hash_entry *h) {
  h->plt.offset = elf_no_slot_offset;
  h->needs_plt = 0;
}

// A linker-made section that sizing needs and scanning should have made.
bool have_section(const char *module, const qel_section *s) {
  // A missing section is reported through the assertion and then turned into an ordinary failure,
  // so callers can return false instead of using a null pointer.
  QEL_ASSERT(module, s != nullptr);
  if (s != nullptr)
    return true;
  qel_set_error(error_invalid_operation);
  return false;
}

// A record without a section of its own falls back on the one kept with the section it relocates.
qel_section *dynamic_reloc_section_of(const dyn_reloc_count *p) {
  return p->sreloc != nullptr ? p->sreloc : elf_section_data_of(p->section)->dyn_reloc_section;
}

// The first record whose relocated section lies in a read-only output
// section.
dyn_reloc_count *first_readonly_reloc(dyn_reloc_count *p) {
  for (; p != nullptr; p = p->next) {
    const qel_section *out = p->section->output_section;
    if (out != nullptr && (out->flags & sec_readonly) != 0)
      return p;
  }
  return nullptr;
}

// An entry whose dynamic relocations the text-relocation test looks at.
bool textrel_candidate(const elf_link_hash_entry *h) {
  return !(h->forced_local && h->sym_type == STT_ZAQ_IFUNC);
}

// The text-relocation test's finding: the link gets DF_TEXTREL, and a
// shared link that warns of them says where.
void note_textrel(qel_link_info *info, const elf_link_hash_entry *h, const dyn_reloc_count *p) {
  // The flag outlives this call: add_dynamic_entries tests it to add DT_TEXTREL, and once it is
  // set no further search is made.
  info->flags |= DF_TEXTREL;
  if (info->shared && info->warn_shared_textrel)
    info->callbacks->einfo("%P: %B: warning: relocation against `%s' in readonly section `%A'.\n", p->section->owner,
                           h->root.root.string, p->section);
}

bool reaches_readonly_section(const dyn_reloc_count *p) {
  for (; p != nullptr; p = p->next) {
    const qel_section *out = p->section->output_section;
    if (out != nullptr && (out->flags & sec_readonly) != 0)
      return true;
  }
  return false;
}

// The generic step runs first because .dynbss, the copy relocation section and .plt are looked up
// among what it made.
template <typename Table> bool x86_create_dynamic_sections(qel_file *dynobj, qel_link_info *info) {
  using M = x86_alloc_machine<Table>;
  if (!_qel_elf_create_dynamic_sections(dynobj, info))
    return false;
  Table *htab = x86_table_of<Table>(info, M::target_id);
  if (htab == nullptr)
    return false;
  htab->dynbss_section = qel_get_linker_section(dynobj, ".dynbss");
  // Copy relocations belong to executables, so a shared link has no such section and the check
  // below excuses it.
  if (!info->shared)
    htab->relbss_section = qel_get_linker_section(dynobj, M::copy_reloc_section);
  if (htab->dynbss_section == nullptr || (!info->shared && htab->relbss_section == nullptr))
    QEL_ABORT(M::module);
  // The section is made even if the dynamic object already has an .eh_frame, which keeps the PLT's
  // entry apart from the input's own. It has no size yet; sizing gives it one if .plt is used, and
  // otherwise it is dropped as empty.
  if (!info->no_vy_generated_unwind_info && htab->plt_eh_frame_section == nullptr && htab->elf.splt != nullptr) {
    flagword flags = sec_alloc | sec_load | sec_readonly | sec_has_contents | sec_in_memory | sec_linker_created;
    qel_section *s = qel_make_section_anyway_with_flags(dynobj, ".eh_frame", flags);
    if (s == nullptr)
      return false;
    s->alignment_power = M::eh_frame_align;
    htab->plt_eh_frame_section = s;
  }
  return true;
}

// Settles how references to a symbol are met before space is allocated: through a PLT entry,
// through the definition that a weak alias stands for, through dynamic relocations, or through a
// copy in .dynbss. The choices are left in plt, non_got_ref and needs_copy, which allocation reads
// later.
template <typename Table> bool x86_adjust_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h) {
  using M = x86_alloc_machine<Table>;
  if (h->sym_type == STT_ZAQ_IFUNC) {
    if (h->plt.refcount <= 0)
      drop_plt(h);
    return true;
  }
  // A function gets a PLT entry only when a call may leave the output; a
  // direct pc-relative call does otherwise.
  if (h->sym_type == STT_FUNC || h->needs_plt) {
    // No entry is needed when nothing calls through it, when calls bind within the output, or when
    // the symbol is an undefined weak one with non-default visibility, which resolves to 0.
    if (h->plt.refcount <= 0 || _qel_elf_symbol_refs_local_p(h, info, true) ||
        (ELF_ST_VISIBILITY(h->sym_other) != STV_DEFAULT && h->root.type == link_hash_undefweak))
      drop_plt(h);
    return true;
  }
  // Data: a PLT count from a pointer reference is dropped.
  h->plt.offset = elf_no_slot_offset;
  // An alias must name the same storage as its real definition. If that one moves to .dynbss, an
  // alias left behind would refer to the library's stale copy, so section, value and the need for
  // a copy are all taken over.
  if (h->u.weakdef != nullptr) {
    elf_link_hash_entry *w = h->u.weakdef;
    QEL_ASSERT(M::module, elf_defined(w));
    if (elf_defined(w)) {
      h->root.u.def.section = w->root.u.def.section;
      h->root.u.def.value = w->root.u.def.value;
      h->non_got_ref = w->non_got_ref;
    }
    return true;
  }
  if (info->shared || !h->non_got_ref)
    return true;
  // Clearing non_got_ref is what makes allocate_symbol_dyn_relocs keep the symbol's dynamic
  // relocations. Left set, the references are resolved at link time against the copy.
  if (info->nocopyreloc) {
    h->non_got_ref = 0;
    return true;
  }
  Table *htab = x86_table_of<Table>(info, M::target_id);
  if (htab == nullptr)
    return false;
  // Dynamic relocations in writable sections do as well as a copy.
  if (!reaches_readonly_section(elf_x86_entry(h)->dyn_relocs)) {
    h->non_got_ref = 0;
    return true;
  }
  if (!elf_defined(h) || h->root.u.def.section == nullptr)
    return true;
  if (!have_section(M::module, htab->dynbss_section) || !have_section(M::module, htab->relbss_section))
    return false;
  // There is something to copy only if the definition is in an allocated section and has a size. A
  // symbol of size 0 still gets a place in .dynbss but no relocation. needs_copy tells
  // elf_x86_finish_dynamic_symbol to write the record reserved here.
  if ((h->root.u.def.section->flags & sec_alloc) != 0 && h->size != 0) {
    htab->relbss_section->size += x86_sizes_of<M>(info).reloc;
    h->needs_copy = 1;
  }
  return _qel_elf_adjust_dynamic_copy(h, htab->dynbss_section);
}

// Gives _TLS_MODULE_BASE_ a definition at offset 0 of the output's TLS section. Without a TLS
// section, or without a thread-local reference to that name, there is nothing to do and the call
// succeeds.
template <typename Table> bool x86_always_size_sections(qel_file *output, qel_link_info *info) {
  using M = x86_alloc_machine<Table>;
  if (!is_elf_hash_table(info->hash))
    return true;
  qel_section *tls = elf_hash_table(info)->tls_section;
  if (tls == nullptr)
    return true;
  // The lookup must not create the name, or each link with thread-local data would seem to refer
  // to it.
  link_hash_entry *found = qel_link_hash_lookup(info->hash, "_TLS_MODULE_BASE_", false, false, false);
  if (found == nullptr || elf_entry(found)->sym_type != STT_TLS)
    return true;
  Table *htab = x86_table_of<Table>(info, M::target_id);
  if (htab == nullptr)
    return false;
  const elf_backend_data *bed = get_elf_backend_data(output);
  link_hash_entry *bh = found;
  if (!_qel_generic_link_add_one_symbol(info, output, "_TLS_MODULE_BASE_", sym_local, tls, 0, nullptr, false,
                                        bed->has(elf_backend_collect_ctors), &bh))
    return false;
  elf_link_hash_entry *base = elf_entry(bh);
  htab->tls_module_base = base;
  // The symbol now counts as defined by the link itself. Hiding it and forcing it local keeps it
  // out of the dynamic symbol table, since each module has its own base.
  base->def_regular = 1;
  base->sym_other = (uint8_t)((base->sym_other & ~STV_MASK) | STV_HIDDEN);
  elf_bed_hide_symbol(bed)(info, base, true);
  return true;
}

// The PLT entry of a symbol in .plt, with its .got.plt slot and jump-slot
// relocation.
template <typename M>
bool reserve_plt_entry(qel_link_info *info, elf_link_hash_table *eh, elf_link_hash_entry *h, const x86_sizes &z) {
  qel_section *splt = eh->splt, *sgotplt = eh->sgotplt, *srelplt = eh->srelplt;
  if (!have_section(M::module, splt) || !have_section(M::module, sgotplt) || !have_section(M::module, srelplt))
    return false;
  // The first entry of .plt is set aside for lazy binding and serves no symbol. With 16-byte
  // entries the first symbol therefore gets offset 16 and the second 32.
  if (splt->size == 0)
    splt->size = z.plt;
  h->plt.offset = splt->size;
  // In an executable the symbol's address is its PLT entry, so that
  // function pointers compare equal inside and outside. An undefined
  // symbol keeps its undefined fields (they share the place of these).
  if (!info->shared && !h->def_regular && elf_defined(h)) {
    h->root.u.def.section = splt;
    h->root.u.def.value = h->plt.offset;
  }
  // The three sections grow in step: one entry, one slot and one record for each symbol.
  // elf_x86_plt_slot_offset depends on that to derive a slot's place from the entry's offset.
  splt->size += z.plt;
  sgotplt->size += z.got_entry;
  srelplt->size += z.reloc;
  // The count covers the records that own a slot in .got.plt. Descriptor relocations enlarge this
  // section without being counted, so the count times the word size is the size of the jump slots.
  srelplt->reloc_count += 1;
  return true;
}

template <typename Table>
bool allocate_symbol_got(qel_link_info *info, Table *htab, elf_link_hash_entry *h, const x86_sizes &z) {
  using M = x86_alloc_machine<Table>;
  elf_link_hash_table *eh = &htab->elf;
  elf_x86_link_hash_entry *xh = elf_x86_entry(h);
  // The kind recorded by scanning decides both the number of words and the number of relocations.
  uint8_t kind = xh->tls_type;
  // Initial-exec in an executable becomes local-exec when relocated.
  if (info->executable && h->dynindx == -1 && x86_ie_kind(M::x86_64, kind)) {
    h->got.offset = elf_no_slot_offset;
    return true;
  }
  if (!give_dynamic_index(info, h))
    return false;
  bool desc = x86_desc_kind(M::x86_64, kind);
  bool gd = x86_gd_kind(M::x86_64, kind);
  bool ie = x86_ie_kind(M::x86_64, kind);
  bool ie_both = x86_ie_both_kind(M::x86_64, kind);
  if (!have_section(M::module, eh->sgot) || !have_section(M::module, eh->srelgot))
    return false;
  if (desc) {
    if (!have_section(M::module, eh->sgotplt) || !have_section(M::module, eh->srelplt))
      return false;
    // The offset leaves out the jump slots, because symbols still to come may add more of them;
    // gotplt_jump_table_size holds their final size. With 8-byte words, a 24-byte header and two
    // slots the size is 40, so the first pair is kept as 40 - 16 = 24.
    xh->tlsdesc_got = eh->sgotplt->size - z.got_entry * eh->srelplt->reloc_count;
    eh->sgotplt->size += 2 * z.got_entry;
    // Marks a symbol that has a descriptor but no entry in .got. It is replaced just below when
    // general-dynamic code uses the symbol too.
    h->got.offset = x86_got_desc_only;
  }
  if (!desc || gd) {
    h->got.offset = eh->sgot->size;
    // A general-dynamic symbol takes a module word and an offset word, and the double i386
    // initial-exec kind also takes two. Other kinds take one.
    eh->sgot->size += (gd || ie_both ? 2 : 1) * z.got_entry;
  }
  // One relocation goes with each word that the link can't fill. A general-dynamic pair needs two,
  // but only the module's when the symbol has no dynamic index, since its offset is then known. A
  // plain entry for an undefined weak symbol with non-default visibility stays 0 and needs none.
  bool dyn = eh->dynamic_sections_created;
  if (ie_both)
    eh->srelgot->size += 2 * z.reloc;
  else if ((gd && h->dynindx == -1) || ie)
    eh->srelgot->size += z.reloc;
  else if (gd)
    eh->srelgot->size += 2 * z.reloc;
  else if (!desc && (ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT || h->root.type != link_hash_undefweak) &&
           (info->shared || will_finish_dynamically(dyn, false, h)))
    // Space is kept even for a symbol that is absolute now: a script symbol
    // has no section before addresses are assigned, and the final link may
    // find it in one. An absolute one leaves its record unused.
    eh->srelgot->size += z.reloc;
  if (desc) {
    // Only the size grows here, not reloc_count, because the descriptor pair is no jump slot.
    eh->srelplt->size += z.reloc;
    // This is just a marker. x86_size_dynamic_sections picks the real offset after all symbols
    // have their PLT entries.
    if constexpr (M::x86_64)
      htab->tlsdesc_plt_offset = x86_tlsdesc_plt_wanted;
  }
  return true;
}

// What stays of a symbol's dynamic relocations, and their space.
template <typename M>
bool allocate_symbol_dyn_relocs(qel_link_info *info, elf_link_hash_table *eh, elf_link_hash_entry *h,
                                const x86_sizes &z) {
  dyn_reloc_count **head = &elf_x86_entry(h)->dyn_relocs;
  if (*head == nullptr)
    return true;
  if (info->shared) {
    // A symbol bound within the output needs no pc-relative relocation.
    if (_qel_elf_symbol_refs_local_p(h, info, true)) {
      // A record keeps what is left after its pc-relative part is taken off, and is unlinked when
      // nothing is: count 5 with pc_count 2 leaves 3, count 3 with pc_count 3 vanishes. Walking by
      // the link's address lets the head be removed like any other record.
      for (dyn_reloc_count **pp = head; *pp != nullptr;) {
        dyn_reloc_count *p = *pp;
        p->count -= p->pc_count;
        p->pc_count = 0;
        if (p->count == 0)
          *pp = p->next;
        else
          pp = &p->next;
      }
    }
    // With non-default visibility the symbol is 0 in every case, so its relocations go. With
    // default visibility another module may define it at run time, which takes a dynamic index to
    // look it up by.
    if (*head != nullptr && h->root.type == link_hash_undefweak) {
      if (ELF_ST_VISIBILITY(h->sym_other) != STV_DEFAULT)
        *head = nullptr;
      else if (!give_dynamic_index(info, h))
        return false;
    }
  } else {
    // In an executable only references to symbols the run-time linker
    // resolves keep their relocations (a copy took the others' place).
    bool keep = false;
    // A non_got_ref that is still set means that direct references are resolved at link time. When
    // it is clear, relocations stay for symbols that only a shared library defines, and for
    // undefined ones if there are dynamic sections.
    if (!h->non_got_ref && ((h->def_dynamic && !h->def_regular) ||
                            (eh->dynamic_sections_created &&
                             (h->root.type == link_hash_undefweak || h->root.type == link_hash_undefined)))) {
      if (!give_dynamic_index(info, h))
        return false;
      // A forced-local symbol got no index, so the run-time linker could not look it up, and its
      // records are dropped.
      keep = h->dynindx != -1;
    }
    if (!keep)
      *head = nullptr;
  }
  for (dyn_reloc_count *p = *head; p != nullptr; p = p->next) {
    qel_section *sreloc = dynamic_reloc_section_of(p);
    if (!have_section(M::module, sreloc))
      return false;
    // Space follows the final counts: a record with count 4 and 24-byte relocations adds 96 bytes.
    sreloc->size += p->count * z.reloc;
  }
  return true;
}

// Allocates in a fixed order: PLT entry, GOT entry, then the other dynamic relocations. plt and
// got still hold reference counts on entry and hold offsets on return, so this must run once per
// symbol.
template <typename Table> bool allocate_symbol(qel_link_info *info, Table *htab, elf_link_hash_entry *h) {
  using M = x86_alloc_machine<Table>;
  elf_link_hash_table *eh = &htab->elf;
  x86_sizes z = x86_sizes_of<M>(info);
  elf_x86_link_hash_entry *xh = elf_x86_entry(h);
  // The shared helper does all the allocation for an indirect function defined here, its remaining
  // dynamic relocations included, so nothing below applies to it.
  if (h->sym_type == STT_ZAQ_IFUNC && h->def_regular)
    return _qel_elf_allocate_ifunc_dyn_relocs(info, h, &xh->dyn_relocs, (unsigned int)z.plt, (unsigned int)z.got_entry);
  if (eh->dynamic_sections_created && h->plt.refcount > 0) {
    if (!give_dynamic_index(info, h))
      return false;
    // An entry that finish_dynamic_symbol would not fill must not be reserved, or .plt would keep
    // a hole that a call could reach.
    if (info->shared || will_finish_dynamically(true, false, h)) {
      if (!reserve_plt_entry<M>(info, eh, h, z))
        return false;
    } else {
      drop_plt(h);
    }
  } else {
    drop_plt(h);
  }
  xh->tlsdesc_got = elf_no_slot_offset;
  // The count has to be read before the offset is stored, since the offset takes its place.
  if (h->got.refcount > 0) {
    if (!allocate_symbol_got(info, htab, h, z))
      return false;
  } else {
    h->got.offset = elf_no_slot_offset;
  }
  return allocate_symbol_dyn_relocs<M>(info, eh, h, z);
}

// The walk ignores why it was stopped, so a failure is also noted in walk->failed, which the
// caller tests. An indirect entry gets no space of its own; the entry it leads to is visited
// separately.
template <typename Table> bool x86_allocate_dynrelocs(link_hash_entry *entry, void *data) {
  using M = x86_alloc_machine<Table>;
  auto *walk = static_cast<x86_alloc_walk *>(data);
  elf_link_hash_entry *h = elf_entry(entry);
  if (h->root.type != link_hash_indirect) {
    Table *htab = x86_table_of<Table>(walk->info, M::target_id);
    if (htab == nullptr || !allocate_symbol(walk->info, htab, h)) {
      walk->failed = true;
      return false;
    }
  }
  // The entry's records are final now and nothing later in sizing changes
  // them: what the text-relocation test would find here it finds now.
  if (walk->find_textrel && walk->textrel_entry == nullptr && textrel_candidate(h)) {
    if (dyn_reloc_count *p = first_readonly_reloc(elf_x86_entry(h)->dyn_relocs); p != nullptr) {
      // Only the first finding is kept, and one is enough to set DF_TEXTREL.
      walk->textrel_entry = h;
      walk->textrel_reloc = p;
    }
  }
  return true;
}

// These entries live in a separate table and must look as elf_x86_mark_local_ifunc leaves them;
// anything else there stops the link. The result follows htab_traverse, where 0 ends the walk.
template <typename Table> int x86_allocate_local_dynrelocs(void **slot, void *data) {
  using M = x86_alloc_machine<Table>;
  auto *h = static_cast<elf_link_hash_entry *>(*slot);
  if (h->sym_type != STT_ZAQ_IFUNC || !h->def_regular || !h->ref_regular || !h->forced_local ||
      h->root.type != link_hash_defined)
    QEL_ABORT(M::module);
  return x86_allocate_dynrelocs<Table>(&h->root, data) ? 1 : 0;
}

// The interpreter an executable names unless the driver gives another.
template <typename Table> bool set_default_interpreter(Table *htab, qel_file *dynobj) {
  using M = x86_alloc_machine<Table>;
  qel_section *s = qel_get_linker_section(dynobj, ".interp");
  if (s == nullptr)
    QEL_ABORT(M::module);
  const char *name;
  qel_size size;
  // The x86-64 table chose its name when it was created, by the output's class. i386 has a single
  // name, so its table carries none.
  if constexpr (M::x86_64) {
    name = htab->interpreter_name;
    size = (qel_size)htab->interpreter_size;
  } else {
    (void)htab;
    name = i386_interpreter;
    size = sizeof i386_interpreter;
  }
  // The section gets its own copy, held in the dynamic object's memory, because contents are
  // writable and the constant is not.
  auto *copy = static_cast<unsigned char *>(qel_alloc(dynobj, size));
  if (copy == nullptr)
    return false;
  memcpy(copy, name, size);
  s->contents = copy;
  s->size = size;
  return true;
}

// The dynamic relocations counted against local symbols, and the GOT
// entries of local symbols, of every input of the machine.
template <typename Table> bool allocate_local_space(qel_link_info *info, Table *htab, const x86_sizes &z) {
  using M = x86_alloc_machine<Table>;
  elf_link_hash_table *eh = &htab->elf;
  for (qel_file *ibfd = info->input_files; ibfd != nullptr; ibfd = ibfd->link_next) {
    // Inputs of another machine do not carry elf_x86_obj_data, so the cast below is valid only
    // past this test.
    if (!is_elf_file(ibfd) || elf_tdata(ibfd)->object_id != M::target_id)
      continue;
    auto *xd = reinterpret_cast<elf_x86_obj_data *>(elf_tdata(ibfd));
    // Sections come in the order they were made: no section outside the
    // range holds records.
    qel_section *last = xd->last_local_dyn_reloc_section;
    // The walk ends after `last`, which scanning recorded, and not at the end of the file's
    // sections. Sections in between without records cost one null test.
    for (qel_section *s = xd->first_local_dyn_reloc_section; s != nullptr; s = s == last ? nullptr : s->next) {
      elf_section_data *esd = elf_section_data_of(s);
      if (esd == nullptr)
        continue;
      // The list hangs from the section that defines the local symbol, while p->section is the
      // section being relocated. The two may differ, and the discard and read-only tests concern
      // the relocated one.
      for (auto *p = static_cast<dyn_reloc_count *>(esd->local_dyn_relocs); p != nullptr; p = p->next) {
        if (!qel_is_abs_section(p->section) && p->section->output_section != nullptr &&
            qel_is_abs_section(p->section->output_section))
          continue;  // the relocated section was discarded
        if (p->count == 0)
          continue;
        qel_section *sreloc = dynamic_reloc_section_of(p);
        if (!have_section(M::module, sreloc))
          return false;
        sreloc->size += p->count * z.reloc;
        const qel_section *out = p->section->output_section;
        // Testing the flag first limits the warning to the first such relocation of the link.
        if (out != nullptr && (out->flags & sec_readonly) != 0 && (info->flags & DF_TEXTREL) == 0) {
          info->flags |= DF_TEXTREL;
          if (info->shared && info->warn_shared_textrel)
            info->callbacks->einfo("%P: %B: warning: relocation in readonly section `%A'.\n", p->section->owner,
                                   p->section);
        }
      }
    }

    // Each local symbol's GOT count becomes its entry's offset.
    int64_t *local_got = elf_tdata(ibfd)->local_got.refcounts;
    uint64_t *local_offset = elf_tdata(ibfd)->local_got.offsets;
    if (local_got == nullptr)
      continue;
    // sh_info is the number of local symbols, so it bounds all three arrays made while scanning.
    qel_size locals = elf_tdata(ibfd)->symtab_hdr.sh_info;
    for (qel_size i = 0; i < locals; ++i) {
      xd->local_tlsdesc_gotent[i] = elf_no_slot_offset;
      // The count is read before the offset is written because both use the same storage. A symbol
      // without references gets the no-slot marker.
      if (local_got[i] <= 0) {
        local_offset[i] = elf_no_slot_offset;
        continue;
      }
      uint8_t kind = xd->local_got_tls_type[i];
      bool desc = x86_desc_kind(M::x86_64, kind);
      bool gd = x86_gd_kind(M::x86_64, kind);
      bool ie_both = x86_ie_both_kind(M::x86_64, kind);
      if (!have_section(M::module, eh->sgot) || !have_section(M::module, eh->srelgot))
        return false;
      if (desc) {
        if (!have_section(M::module, eh->sgotplt) || !have_section(M::module, eh->srelplt))
          return false;
        // As for global symbols, the jump slots so far are subtracted. This pass runs before the
        // global walk, so jump slots of global symbols are still to come.
        xd->local_tlsdesc_gotent[i] = eh->sgotplt->size - z.got_entry * eh->srelplt->reloc_count;
        eh->sgotplt->size += 2 * z.got_entry;
        local_offset[i] = x86_got_desc_only;
      }
      if (!desc || gd) {
        local_offset[i] = eh->sgot->size;
        eh->sgot->size += (gd || ie_both ? 2 : 1) * z.got_entry;
      }
      // In an executable a plain local entry holds a fixed address and needs no relocation. A
      // general-dynamic pair needs one, for the module, since the offset of a local symbol is
      // known. A symbol with only a descriptor takes nothing from the GOT's relocation section.
      if (info->shared || gd || desc || x86_ie_kind(M::x86_64, kind)) {
        if (ie_both)
          eh->srelgot->size += 2 * z.reloc;
        else if (gd || !desc)
          eh->srelgot->size += z.reloc;
        if (desc) {
          eh->srelplt->size += z.reloc;
          if constexpr (M::x86_64)
            htab->tlsdesc_plt_offset = x86_tlsdesc_plt_wanted;
        }
      }
    }
  }
  return true;
}

// Drops the linker-made sections that stayed empty, gives the others
// zeroed contents, and says whether any dynamic relocation section other
// than the PLT's is needed.
template <typename Table> bool finish_dynobj_sections(Table *htab, qel_file *dynobj, bool *relocs) {
  using M = x86_alloc_machine<Table>;
  // Must run after all sizes are final: contents are allocated to the present size, and empty
  // sections are marked as left out of the output.
  elf_link_hash_table *eh = &htab->elf;
  *relocs = false;
  size_t prefix = strlen(M::rel_prefix);
  for (qel_section *s = dynobj->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_linker_created) == 0)
      continue;
    bool strip = true;
    if (s == eh->splt || s == eh->sgot) {
      // Symbols exported from .plt keep it.
      if (!M::x86_64 && eh->plt_symbol != nullptr)
        strip = false;
    } else if (s == eh->sgotplt || s == eh->iplt || s == eh->igotplt || s == htab->plt_eh_frame_section ||
               s == htab->dynbss_section) {
    } else if (strncmp(s->name, M::rel_prefix, prefix) == 0) {
      if (s->size != 0 && s != eh->srelplt)
        *relocs = true;
      // The final link counts the records it writes from 0.
      if (!M::x86_64 || s != eh->srelplt)
        s->reloc_count = 0;
    } else {
      // Other linker-made sections are handled elsewhere. .interp, for one, already has its
      // contents, which an allocation here would replace.
      continue;
    }
    if (s->size == 0) {
      if (strip)
        s->flags |= sec_exclude;
      continue;
    }
    if ((s->flags & sec_has_contents) == 0)
      continue;
    // Zeroed memory matters for the relocation sections: a reserved record that finishing leaves
    // unused then reads as the no-operation relocation.
    s->contents = static_cast<unsigned char *>(qel_zalloc(dynobj, s->size));
    if (s->contents == nullptr)
      return false;
  }
  return true;
}

// What the allocation walk saw of the text-relocation test, and the shape
// of the table then: the finding stands while no entry was added since.
struct textrel_finding {
  // False when the walk failed or did not search because DF_TEXTREL was already set.
  bool valid;
  // Null, in a valid finding, means that the walk saw no relocation in a read-only section.
  elf_link_hash_entry *entry;
  dyn_reloc_count *reloc;
  qel_hash_entry **buckets;
  uint32_t size, count;
};

// A new entry raises the count, and growing the table changes its size and buckets. If all three
// match, the walk saw every entry there is now.
bool table_unchanged(const qel_link_info *info, const textrel_finding &f) {
  const qel_hash_table *ht = &info->hash->table;
  return ht->buckets == f.buckets && ht->size == f.size && ht->count == f.count;
}

template <typename Table>
bool add_dynamic_entries(qel_link_info *info, Table *htab, bool relocs, const x86_sizes &z,
                         const textrel_finding &textrel) {
  using M = x86_alloc_machine<Table>;
  elf_link_hash_table *eh = &htab->elf;
  // Address and size entries are added as 0 because section addresses are not known yet;
  // rewrite_dynamic fills them when the sections are finished. Adding them now fixes the size of
  // .dynamic.
  auto add = [info](uint64_t tag, uint64_t value) { return _qel_elf_add_dynamic_entry(info, tag, value); };
  if (info->executable && !add(DT_DEBUG, 0))
    return false;
  // TLS descriptors alone (no PLT entry: i386, or x86-64 under -z now)
  // still need the run-time linker to find their relocations.
  auto filled = [](const qel_section *s) { return s != nullptr && s->size != 0; };
  if (filled(eh->splt) || filled(eh->srelplt)) {
    if (!add(DT_PLTGOT, 0) || !add(elfdyn::DT_PLTRELSZ, 0) || !add(DT_PLTREL, M::dt_pltrel) || !add(DT_JMPREL, 0))
      return false;
    if constexpr (M::x86_64)
      if (htab->tlsdesc_plt_offset != 0 && (!add(DT_TLSDESC_PLT, 0) || !add(DT_TLSDESC_GOT, 0)))
        return false;
  }
  if (relocs) {
    if (!add(M::dt_rel, 0) || !add(M::dt_relsz, 0) || !add(M::dt_relent, z.reloc))
      return false;
    if ((info->flags & DF_TEXTREL) == 0) {
      // A valid finding saves a second pass over the whole symbol table. If entries were added
      // since, the table is walked again with elf_x86_readonly_dynrelocs.
      if (textrel.valid && table_unchanged(info, textrel)) {
        if (textrel.entry != nullptr)
          note_textrel(info, textrel.entry, textrel.reloc);
      } else {
        elf_link_hash_walk(info->hash, elf_x86_readonly_dynrelocs, info);
      }
    }
    if ((info->flags & DF_TEXTREL) != 0 && !add(elfdyn::DT_TEXTREL, 0))
      return false;
  }
  return true;
}

template <typename Table>
bool x86_size_dynamic_sections(qel_file *, qel_link_info *info, bool (*allocate)(link_hash_entry *, void *),
                               int (*allocate_local)(void **, void *)) {
  using M = x86_alloc_machine<Table>;
  // Turns reference counts into offsets and sizes. Local symbols come first, then the module pair,
  // global symbols and local indirect functions. The steps after that need final counts:
  // relocation indexes, the descriptor trampoline, contents and the entries of .dynamic.
  Table *htab = x86_table_of<Table>(info, M::target_id);
  if (htab == nullptr)
    return false;
  elf_link_hash_table *eh = &htab->elf;
  qel_file *dynobj = eh->dynobj;
  if (dynobj == nullptr)
    QEL_ABORT(M::module);
  x86_sizes z = x86_sizes_of<M>(info);
  bool dyn = eh->dynamic_sections_created;

  if (dyn && info->executable && !set_default_interpreter(htab, dynobj))
    return false;
  if (!allocate_local_space(info, htab, z))
    return false;

  // The module pair of local-dynamic TLS.
  int64_t &ld_got = M::ld_got(htab);
  // All local-dynamic code shares one pair, however many references were counted. The pair needs
  // two words but one relocation, for the module, as its offset word is the same for all of them.
  if (ld_got > 0) {
    if (!have_section(M::module, eh->sgot) || !have_section(M::module, eh->srelgot))
      return false;
    ld_got = (int64_t)eh->sgot->size;
    eh->sgot->size += 2 * z.got_entry;
    eh->srelgot->size += z.reloc;
  } else {
    ld_got = (int64_t)elf_no_slot_offset;
  }

  // The search for text relocations rides along on the allocation walk, unless a local symbol's
  // relocation has already set DF_TEXTREL.
  x86_alloc_walk walk{info, false, (info->flags & DF_TEXTREL) == 0, nullptr, nullptr};
  elf_link_hash_walk(info->hash, allocate, &walk);
  const qel_hash_table *ht = &info->hash->table;
  textrel_finding textrel{
      walk.find_textrel && !walk.failed, walk.textrel_entry, walk.textrel_reloc, ht->buckets, ht->size, ht->count};
  // The entries of the local table are forced-local indirect functions, which textrel_candidate
  // turns down, so the search ends with the global walk.
  walk.find_textrel = false;
  if (!walk.failed && htab->local_ifunc_htab != nullptr)
    htab_traverse(reinterpret_cast<htab_t>(htab->local_ifunc_htab), allocate_local, &walk);
  if (walk.failed)
    return false;

  // Jump slots fill the PLT relocations from the start, IRELATIVE
  // relocations from the end (i386 TLS descriptors follow the jump slots).
  if (eh->srelplt != nullptr) {
    // With 5 counted records and 8-byte words the jump slots take 40 bytes and the first IRELATIVE
    // record gets index 4. On i386 the first descriptor relocation then gets index 5.
    htab->gotplt_jump_table_size = eh->srelplt->reloc_count * z.got_entry;
    htab->next_irelative_index = eh->srelplt->reloc_count - 1;
    if constexpr (!M::x86_64)
      htab->next_tls_desc_index = eh->srelplt->reloc_count;
  } else if (eh->irelplt != nullptr) {
    // Without .plt relocations only indirect functions have records, and they are numbered from
    // the end of .iplt's section in the same way.
    htab->next_irelative_index = eh->irelplt->reloc_count - 1;
  }

  // The lazy TLS descriptor trampoline and its GOT word.
  if constexpr (M::x86_64) {
    if (htab->tlsdesc_plt_offset != 0) {
      // With immediate binding descriptors are resolved at load time, so the lazy trampoline is
      // given up and the marker goes back to 0, which also keeps its two entries out of .dynamic.
      if ((info->flags & DF_BIND_NOW) != 0) {
        htab->tlsdesc_plt_offset = 0;
      } else {
        if (!have_section(M::module, eh->sgot) || !have_section(M::module, eh->splt))
          return false;
        htab->tlsdesc_got_offset = eh->sgot->size;
        eh->sgot->size += z.got_entry;
        // The reserved first entry must exist even if no symbol has a PLT entry. With 16-byte
        // entries an empty .plt then gets the trampoline at 16 and ends up 32 bytes long. Coming
        // after both walks, the trampoline follows all symbol entries.
        if (eh->splt->size == 0)
          eh->splt->size += z.plt;
        htab->tlsdesc_plt_offset = eh->splt->size;
        eh->splt->size += z.plt;
      }
    }
  }

  // .got.plt holding only its reserved words is not needed unless the
  // program refers to _GLOBAL_OFFSET_TABLE_ itself.
  if (eh->sgotplt != nullptr) {
    // The lookup does not create the symbol. A weak reference alone does not keep the section.
    // Setting the size to 0 here lets finish_dynobj_sections leave the section out, so this must
    // precede that call.
    link_hash_entry *got_sym = qel_link_hash_lookup(info->hash, "_GLOBAL_OFFSET_TABLE_", false, false, false);
    auto empty = [](const qel_section *s) { return s == nullptr || s->size == 0; };
    if ((got_sym == nullptr || !elf_entry(got_sym)->ref_regular_nonweak) &&
        eh->sgotplt->size == get_elf_backend_data(dynobj)->got_header_size && empty(eh->splt) && empty(eh->sgot) &&
        empty(eh->iplt) && empty(eh->igotplt))
      eh->sgotplt->size = 0;
  }

  // The PLT's unwind entry, when the output has unwind information at all.
  qel_section *plt_eh = htab->plt_eh_frame_section;
  // The size set here is what makes finish_dynobj_sections allocate contents for the entry. Left
  // at 0, the section is excluded.
  if (plt_eh != nullptr && eh->splt != nullptr && eh->splt->size != 0 &&
      !(eh->splt->output_section != nullptr && qel_is_abs_section(eh->splt->output_section)) &&
      _qel_elf_eh_frame_present(info))
    plt_eh->size = M::eh_frame_size();

  bool relocs;
  if (!finish_dynobj_sections(htab, dynobj, &relocs))
    return false;

  if (plt_eh != nullptr && plt_eh->contents != nullptr) {
    memcpy(plt_eh->contents, M::eh_frame_template(), M::eh_frame_size());
    // .plt has its final size now, so the range can be stored. The initial location needs
    // addresses and waits for elf_x86_finish_got_and_unwind.
    qel_put_32(dynobj, eh->splt->size, plt_eh->contents + eh_frame_plt_address_range_at);
  }

  return !dyn || add_dynamic_entries(info, htab, relocs, z, textrel);
}

}  // namespace

bool elf_i386_create_dynamic_sections(qel_file *dynobj, qel_link_info *info) {
  return x86_create_dynamic_sections<elf_i386_link_hash_table>(dynobj, info);
}
bool elf_x86_64_create_dynamic_sections(qel_file *dynobj, qel_link_info *info) {
  return x86_create_dynamic_sections<elf_x86_64_link_hash_table>(dynobj, info);
}

// Moves what scanning gathered on `ind` to `dir`, so that sizing finds one entry with the full
// counts. The x86 fields are handled before the generic copy.
void elf_x86_copy_indirect_symbol(qel_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind) {
  elf_x86_link_hash_entry *edir = elf_x86_entry(dir), *eind = elf_x86_entry(ind);
  if (eind->dyn_relocs != nullptr) {
    if (edir->dyn_relocs != nullptr) {
      // Records for a section both lists have are merged into the direct
      // one; the rest go in front of it.
      dyn_reloc_count **pp = &eind->dyn_relocs;
      // If ind lists section A with 2 and B with 1, and dir lists A with 3, A becomes 5 and is
      // unlinked from ind's list. B stays, dir's list is joined behind it, and the result is B, A.
      while (*pp != nullptr) {
        dyn_reloc_count *p = *pp;
        dyn_reloc_count *q = edir->dyn_relocs;
        while (q != nullptr && q->section != p->section)
          q = q->next;
        if (q != nullptr) {
          q->count += p->count;
          q->pc_count += p->pc_count;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      *pp = edir->dyn_relocs;
    }
    edir->dyn_relocs = eind->dyn_relocs;
    // The list must have one owner, or its records would be counted twice.
    eind->dyn_relocs = nullptr;
  }
  // dir takes the GOT kind only if it has no GOT references, since a kind it already uses must
  // stand. The test comes before the generic copy, while dir's count is still its own.
  if (ind->root.type == link_hash_indirect && dir->got.refcount <= 0) {
    edir->tls_type = eind->tls_type;
    eind->tls_type = 0;
  }
  // A weak alias moved during dynamic adjustment keeps its own non_got_ref.
  if (ind->root.type != link_hash_indirect && dir->dynamic_adjusted) {
    // The generic copy is skipped for this case, so the reference flags it would merge are merged
    // here. They are or-ed, so a flag already set on dir stays.
    dir->ref_dynamic |= ind->ref_dynamic;
    dir->ref_regular |= ind->ref_regular;
    dir->ref_regular_nonweak |= ind->ref_regular_nonweak;
    dir->needs_plt |= ind->needs_plt;
    dir->pointer_equality_needed |= ind->pointer_equality_needed;
    return;
  }
  _qel_elf_link_hash_copy_indirect(info, dir, ind);
}

bool elf_x86_add_symbol_hook(qel_file *input, qel_link_info *info, elf_internal_sym *sym, const char **, uint32_t *,
                             qel_section **, qel_vma *) {
  // Indirect functions and unique symbols of the link's own objects ask for
  // the ZAQ OS ABI in the output's header.
  bool zaq = ELF_ST_TYPE(sym->st_info) == STT_ZAQ_IFUNC || ELF_ST_BIND(sym->st_info) == STB_ZAQ_UNIQUE;
  if (zaq && (input->flags & dynamic) == 0 && is_elf_file(info->output_file))
    elf_tdata(info->output_file)->has_zaq_symbols = true;
  return true;
}

bool elf_x86_hash_symbol(elf_link_hash_entry *h) {
  // A function that only a PLT entry stands for here (defined at that
  // entry for pointer comparisons or not at all) is not looked up by name.
  if (h->plt.offset != elf_no_slot_offset && !h->def_regular && !h->pointer_equality_needed)
    return false;
  return _qel_elf_hash_symbol(h);
}

bool elf_i386_adjust_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h) {
  return x86_adjust_dynamic_symbol<elf_i386_link_hash_table>(info, h);
}
bool elf_x86_64_adjust_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h) {
  return x86_adjust_dynamic_symbol<elf_x86_64_link_hash_table>(info, h);
}

bool elf_i386_always_size_sections(qel_file *output, qel_link_info *info) {
  return x86_always_size_sections<elf_i386_link_hash_table>(output, info);
}
bool elf_x86_64_always_size_sections(qel_file *output, qel_link_info *info) {
  return x86_always_size_sections<elf_x86_64_link_hash_table>(output, info);
}

bool elf_i386_allocate_dynrelocs(link_hash_entry *h, void *walk) {
  return x86_allocate_dynrelocs<elf_i386_link_hash_table>(h, walk);
}
bool elf_x86_64_allocate_dynrelocs(link_hash_entry *h, void *walk) {
  return x86_allocate_dynrelocs<elf_x86_64_link_hash_table>(h, walk);
}
int elf_i386_allocate_local_dynrelocs(void **slot, void *walk) {
  return x86_allocate_local_dynrelocs<elf_i386_link_hash_table>(slot, walk);
}
int elf_x86_64_allocate_local_dynrelocs(void **slot, void *walk) {
  return x86_allocate_local_dynrelocs<elf_x86_64_link_hash_table>(slot, walk);
}

// Returning false only ends the walk: one text relocation settles the matter, and this is not a
// failure.
bool elf_x86_readonly_dynrelocs(link_hash_entry *entry, void *data) {
  auto *info = static_cast<qel_link_info *>(data);
  elf_link_hash_entry *h = elf_entry(entry);
  if (!textrel_candidate(h))
    return true;
  dyn_reloc_count *p = first_readonly_reloc(elf_x86_entry(h)->dyn_relocs);
  if (p == nullptr)
    return true;
  note_textrel(info, h, p);
  return false;
}

bool elf_i386_size_dynamic_sections(qel_file *output, qel_link_info *info) {
  return x86_size_dynamic_sections<elf_i386_link_hash_table>(output, info, elf_i386_allocate_dynrelocs,
                                                             elf_i386_allocate_local_dynrelocs);
}
bool elf_x86_64_size_dynamic_sections(qel_file *output, qel_link_info *info) {
  return x86_size_dynamic_sections<elf_x86_64_link_hash_table>(output, info, elf_x86_64_allocate_dynrelocs,
                                                               elf_x86_64_allocate_local_dynrelocs);
}

// ---- Scanning relocations ----

namespace {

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
  // Eight bytes for the count, eight for the descriptor offset and one for the kind. With 10 local
  // symbols the parts start at 0, 80 and 160. The 8-byte arrays come first so that they stay
  // aligned, and the extra byte keeps the request above zero when there are no local symbols.
  auto *block = static_cast<unsigned char *>(qel_zalloc(input, locals * 17 + 1));
  if (block == nullptr)
    return false;
  auto *x = reinterpret_cast<elf_x86_obj_data *>(t);
  t->local_got.refcounts = reinterpret_cast<int64_t *>(block);
  x->local_tlsdesc_gotent = reinterpret_cast<uint64_t *>(block + locals * 8);
  x->local_got_tls_type = block + locals * 16;
  return true;
}

// Widens the input's range of sections with local records to `s`. Sizing
// walks the sections of its own inputs only.
void note_local_dyn_reloc_section(qel_file *input, qel_section *s) {
  // The id is checked because only i386 and x86-64 inputs have the x86 fields that the cast
  // reaches.
  elf_object_id id = elf_tdata(input)->object_id;
  if (s->owner != input || (id != i386_elf_data && id != x86_64_elf_data))
    return;
  auto *xd = reinterpret_cast<elf_x86_obj_data *>(elf_tdata(input));
  // Indexes rise along the file's chain of sections, so following `next` from first to last meets
  // every section noted here.
  if (xd->first_local_dyn_reloc_section == nullptr || s->index < xd->first_local_dyn_reloc_section->index)
    xd->first_local_dyn_reloc_section = s;
  if (xd->last_local_dyn_reloc_section == nullptr || s->index > xd->last_local_dyn_reloc_section->index)
    xd->last_local_dyn_reloc_section = s;
}

}  // namespace

// The GOT sections are made in the dynamic object on first need.
bool elf_x86_ensure_got(qel_link_info *info, qel_file *input) {
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->sgot != nullptr)
    return true;
  // The first input that needs linker-made sections becomes the dynamic object that owns them.
  if (htab->dynobj == nullptr)
    htab->dynobj = input;
  return _qel_elf_create_got_section(htab->dynobj, info);
}

// Counts one GOT reference and merges its kind with those seen before. The count and the kind are
// kept on the hash entry for a global symbol and in the input's arrays for a local one.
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
  // The i386 initial-exec kinds are bits and add up, so a symbol reached in two ways keeps both.
  if (!m.x86_64 && (old & i386_tls_got_ie) && (kind & i386_tls_got_ie)) {
    result = old | kind;
  } else if (old != kind && old != 0 &&
             (!is_dynamic_kind(m.x86_64, old) ||
              (m.x86_64 ? kind != x86_64_tls_got_ie : (kind & i386_tls_got_ie) == 0))) {
    // The cheaper thread-local method wins: initial-exec replaces a dynamic kind seen earlier and
    // is kept when a dynamic kind follows, because dynamic code can be rewritten to use it.
    // General-dynamic and descriptor kinds are combined. What is left, such as a plain reference
    // beside a thread-local one, is an error.
    bool old_ie = m.x86_64 ? old == x86_64_tls_got_ie : (old & i386_tls_got_ie) != 0;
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

// A virtual table entry is recorded against a global symbol, so a local one is refused with an
// error.
bool elf_x86_gc_record_vtentry(qel_file *input, qel_section *sec, elf_link_hash_entry *h, qel_vma entry) {
  if (h == nullptr) {
    _qel_error_handler("%B: %A: VTENTRY relocation against a local symbol", input, sec);
    qel_set_error(error_bad_value);
    return false;
  }
  return qel_elf_gc_record_vtentry(input, sec, h, entry);
}

// Notes a reference that uses a symbol's address directly, not through the GOT, and counts the
// dynamic relocation it may need. This is an upper estimate: allocate_symbol_dyn_relocs drops what
// turns out not to be needed.
bool elf_x86_count_pointer_reference(qel_link_info *info, qel_file *input, qel_section *sec, elf_link_hash_entry *h,
                                     const elf_internal_sym *isym, bool pc_relative, bool dyn_pc_relative) {
  // Whether the symbol is a function or data, or comes from a shared library, may not be known
  // yet. So both a copy and a PLT entry are prepared for, and x86_adjust_dynamic_symbol settles
  // it. A reference that is not pc-relative may take the address, so the PLT entry may have to
  // serve as the function's address.
  if (h != nullptr && info->executable) {
    h->non_got_ref = 1;
    h->plt.refcount += 1;
    if (!pc_relative)
      h->pointer_equality_needed = 1;
  }
  // Sections that are not loaded, such as debugging ones, get no dynamic relocations.
  bool allocated = (sec->flags & sec_alloc) != 0;
  bool needed;
  // In a shared output an absolute address always needs a relocation, as it moves with the load
  // address. A pc-relative one needs it only if another module's definition may take over or the
  // symbol isn't defined here. In an executable only weak definitions and symbols without a
  // regular definition count.
  if (info->shared)
    needed =
        allocated && (!dyn_pc_relative || (h != nullptr && (!elf_x86_symbolic_bind(info, h) ||
                                                            h->root.type == link_hash_defweak || !h->def_regular)));
  else
    needed = allocated && h != nullptr && (h->root.type == link_hash_defweak || !h->def_regular);
  if (!needed)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr)
    htab->dynobj = input;
  // The section's own dynamic relocation section, which sizing grows and
  // relocation fills.
  const elf_backend_data *ibed = get_elf_backend_data(input);
  qel_section *sreloc = _qel_elf_make_dynamic_reloc_section(sec, htab->dynobj, ibed->size_info->file_align_log2, input,
                                                            ibed->has(elf_backend_rela_plts_and_copies));
  if (sreloc == nullptr)
    return false;
  // The records hang from the symbol, or for a local symbol from the
  // section that defines it (the relocated section when it has none).
  dyn_reloc_count **head;
  if (h != nullptr) {
    head = &elf_x86_entry(h)->dyn_relocs;
  } else {
    qel_section *s =
        isym != nullptr && isym->st_shndx != SHN_UNDEF ? qel_section_from_elf_index(input, isym->st_shndx) : nullptr;
    if (s == nullptr)
      s = sec;
    head = reinterpret_cast<dyn_reloc_count **>(&elf_section_data_of(s)->local_dyn_relocs);
    note_local_dyn_reloc_section(input, s);
  }
  dyn_reloc_count *p = *head;
  // A section's relocations are scanned in one run and new records go to the front, so looking at
  // the head is enough to find the section's record.
  if (p == nullptr || p->section != sec) {
    p = static_cast<dyn_reloc_count *>(qel_zalloc(htab->dynobj, sizeof(dyn_reloc_count)));
    if (p == nullptr)
      return false;
    p->next = *head;
    p->section = sec;
    p->sreloc = sreloc;
    *head = p;
  }
  p->count += 1;
  // pc_count is a part of count, not an addition to it. Sizing can then take the pc-relative share
  // off once the symbol is known to bind locally.
  if (dyn_pc_relative)
    p->pc_count += 1;
  return true;
}

// Gives a local indirect function the state that x86_allocate_local_dynrelocs insists on. The
// section and value are set the first time only, so repeated references leave them alone.
void elf_x86_mark_local_ifunc(elf_link_hash_entry *h, qel_section *sec, qel_vma value) {
  h->sym_type = STT_ZAQ_IFUNC;
  h->def_regular = 1;
  h->ref_regular = 1;
  h->forced_local = 1;
  h->root.type = link_hash_defined;
  if (h->root.u.def.section == nullptr) {
    h->root.u.def.section = sec;
    h->root.u.def.value = value;
  }
}

void elf_x86_drop_section_dyn_relocs(elf_link_hash_entry *h, qel_section *sec) {
  // The walk keeps the address of the link, so removing the first record needs no special case. It
  // stops at the first record for the section.
  for (dyn_reloc_count **pp = &elf_x86_entry(h)->dyn_relocs; *pp != nullptr; pp = &(*pp)->next)
    if ((*pp)->section == sec) {
      *pp = (*pp)->next;
      return;
    }
}

// ---- Finishing dynamic symbols and sections ----

x86_plt_sections elf_x86_plt_sections(const elf_link_hash_table *htab) {
  // A link without .plt has entries only for indirect functions, in .iplt. The last field tells
  // elf_x86_plt_slot_offset that neither a first entry nor reserved GOT words precede them.
  if (htab->splt != nullptr)
    return {htab->splt, htab->sgotplt, htab->srelplt, true};
  return {htab->iplt, htab->igotplt, htab->irelplt, false};
}

// Such an entry needs no dynamic index because its record names a resolver function instead of a
// symbol.
bool elf_x86_plt_without_dynindx(const qel_link_info *info, const elf_link_hash_entry *h) {
  return elf_x86_regular_ifunc(h) && (h->forced_local || info->executable);
}

// Without a dynamic index there is no symbol to look up at run time, so the record must be an
// IRELATIVE one. An indirect function that others can't override takes this form even if it has an
// index.
bool elf_x86_plt_irelative(const qel_link_info *info, const elf_link_hash_entry *h) {
  return h->dynindx == -1 ||
         (elf_x86_regular_ifunc(h) && (info->executable || ELF_ST_VISIBILITY(h->sym_other) != STV_DEFAULT));
}

// With 16-byte entries and 8-byte words, the entry at 32 has its slot at (2 - 1 + 3) * 8 = 32 in
// .got.plt. In the .iplt layout the same offset gives 2 * 8 = 16.
qel_vma elf_x86_plt_slot_offset(const x86_plt_sections &p, qel_vma plt_offset, unsigned int plt_size,
                                unsigned int word) {
  // .plt starts with its first entry, .got.plt with three reserved words.
  return p.lazy ? (plt_offset / plt_size - 1 + 3) * word : plt_offset / plt_size * word;
}

// An undefined symbol, or one whose section has no place in the output, has address 0.
qel_vma elf_x86_symbol_address(const elf_link_hash_entry *h) {
  if (!elf_defined(h) || !elf_x86_placed(h->root.u.def.section))
    return 0;
  return h->root.u.def.value + elf_x86_section_address(h->root.u.def.section);
}

// The bound is the capacity that sizing reserved. An index counted down past 0 becomes a huge
// unsigned number and is caught by the same test.
void elf_x86_put_plt_reloc(qel_file *output, qel_section *relplt, uint64_t index, const elf_internal_rela *rel,
                           bool rela) {
  const elf_size_info *size = get_elf_backend_data(output)->size_info;
  qel_size entsize = rela ? size->rela_size : size->rel_size;
  if (relplt->contents == nullptr || index >= relplt->size / entsize)
    QEL_ABORT("qel/elfxx-x86");
  unsigned char *at = relplt->contents + index * entsize;
  if (rela)
    size->swap_reloca_out(output, rel, at);
  else
    size->swap_reloc_out(output, rel, at);
}

void elf_x86_put_got_word(qel_file *output, qel_section *sec, qel_vma offset, qel_vma value, unsigned int word) {
  // Written as a subtraction so that a large offset cannot wrap the sum and pass.
  if (sec->contents == nullptr || offset > sec->size || sec->size - offset < word)
    QEL_ABORT("qel/elfxx-x86");
  put_word(output, value, sec->contents + offset, word);
}

// The dynamic symbol is marked undefined, so the run-time linker looks for the real definition
// instead of taking the PLT entry for one. sym is null for the local indirect functions, which
// have no dynamic symbol.
void elf_x86_fix_plt_symbol(const elf_link_hash_entry *h, elf_internal_sym *sym) {
  if (h->def_regular || sym == nullptr)
    return;
  sym->st_shndx = SHN_UNDEF;
  // A function whose address is compared keeps the PLT entry as its value:
  // the executable's references were resolved to it.
  if (!h->pointer_equality_needed)
    sym->st_value = 0;
}

void elf_x86_set_output_entsize(qel_section *sec, uint64_t entsize) {
  if (elf_x86_placed(sec))
    elf_section_data_of(sec->output_section)->own_shdr.sh_entsize = entsize;
}

bool elf_x86_finish_got_and_unwind(qel_file *output, qel_link_info *info, elf_link_hash_table *eh,
                                   qel_section *plt_eh_frame, unsigned int word) {
  // A static link has no .dynamic, and word 0 of .got.plt is then 0.
  qel_section *sdyn = eh->dynobj != nullptr ? qel_get_linker_section(eh->dynobj, ".dynamic") : nullptr;

  // The reserved words of .got.plt.
  if (qel_section *gotplt = eh->sgotplt; gotplt != nullptr) {
    // A linker script may discard .got.plt, but nothing that uses it would work then, so the link
    // fails with a message.
    if (gotplt->output_section != nullptr && qel_is_abs_section(gotplt->output_section)) {
      _qel_error_handler("discarded output section: `%A'", gotplt);
      return false;
    }
    if (gotplt->size > 0) {
      if (gotplt->contents == nullptr || gotplt->size < 3 * (qel_size)word)
        QEL_ABORT("qel/elfxx-x86");
      elf_x86_fill_got_plt_header(output, gotplt->contents, word,
                                  elf_x86_placed(sdyn) ? elf_x86_section_address(sdyn) : 0);
    }
    elf_x86_set_output_entsize(gotplt, word);
  }

  // The PLT's unwind entry: its initial location reaches .plt.
  if (plt_eh_frame != nullptr && plt_eh_frame->contents != nullptr) {
    qel_section *plt = eh->splt;
    // Frame editing may have shrunk the section; its contents keep the
    // template's layout until they are written.
    qel_size room = std::max(plt_eh_frame->size, plt_eh_frame->rawsize);
    if (plt != nullptr && plt->size != 0 && (plt->flags & sec_exclude) == 0 && elf_x86_placed(plt) &&
        elf_x86_placed(plt_eh_frame) && room >= eh_frame_plt_initial_location_at + 4) {
      // The stored value counts from the field's own address, so the entry stays right wherever
      // the output is loaded.
      qel_vma field = elf_x86_section_address(plt_eh_frame) + eh_frame_plt_initial_location_at;
      qel_put_32(output, elf_x86_section_address(plt) - field,
                 plt_eh_frame->contents + eh_frame_plt_initial_location_at);
    }
    // This writes the edited contents to the output, so it has to follow the change of the initial
    // location.
    if (plt_eh_frame->sec_info_kind == sec_info_eh_frame &&
        !_qel_elf_write_section_eh_frame(output, info, plt_eh_frame, plt_eh_frame->contents))
      return false;
  }

  if (eh->sgot != nullptr && eh->sgot->size > 0)
    elf_x86_set_output_entsize(eh->sgot, word);
  return true;
}

// ---- The finish skeletons ----

namespace {

// Rewrites the entries of .dynamic through `rewrite(entry)`, which returns
// true for an entry it changed.
template <typename Rewrite> void rewrite_dynamic(qel_file *output, qel_section *sdyn, Rewrite rewrite) {
  // Entries are read, offered to `rewrite` and written back only if it changed them. A partial
  // entry at the end is left alone.
  const elf_size_info *size = get_elf_backend_data(output)->size_info;
  if (sdyn->contents == nullptr || size->dyn_size == 0)
    return;
  for (qel_size at = 0; at + size->dyn_size <= sdyn->size; at += size->dyn_size) {
    elf_internal_dyn dyn;
    size->swap_dyn_in(output, sdyn->contents + at, &dyn);
    if (rewrite(dyn))
      size->swap_dyn_out(output, &dyn, sdyn->contents + at);
  }
}

void append_record(bool rela, qel_file *output, qel_section *sec, const elf_internal_rela *rel) {
  if (rela)
    elf_append_rela(output, sec, rel);
  else
    elf_append_rel(output, sec, rel);
}

// A GOT entry that finish_dynamic_symbol writes: not a thread-local pair,
// descriptor or initial-exec word.
bool plain_got_kind(bool x86_64, uint8_t kind) {
  return !x86_gd_kind(x86_64, kind) && !x86_desc_kind(x86_64, kind) && !x86_ie_kind(x86_64, kind);
}

// The PLT entry of a symbol, its .got.plt slot and its relocation.
template <typename Table>
bool finish_plt_entry(const x86_machine<Table> &m, qel_file *output, qel_link_info *info, Table *htab,
                      elf_link_hash_entry *h, elf_internal_sym *sym) {
  // .iplt and its companions serve here when there is no .plt. The entry's offset was given by
  // sizing in the section chosen now, so both must make the same choice.
  x86_plt_sections p = elf_x86_plt_sections(&htab->elf);
  if (p.plt == nullptr || p.gotplt == nullptr || p.relplt == nullptr ||
      (h->dynindx == -1 && !elf_x86_plt_without_dynindx(info, h)))
    return false;
  qel_vma plt_offset = h->plt.offset;
  if (p.plt->contents == nullptr || plt_offset > p.plt->size || p.plt->size - plt_offset < m.plt_entry_size)
    QEL_ABORT(m.module);
  qel_vma slot_offset = elf_x86_plt_slot_offset(p, plt_offset, m.plt_entry_size, m.got_word);

  elf_internal_rela rel{};
  rel.r_offset = elf_x86_section_address(p.gotplt) + slot_offset;
  bool irelative = elf_x86_plt_irelative(info, h);
  uint64_t index;
  if (irelative) {
    // The run-time linker calls the resolver and stores its result; a
    // record with an addend names the resolver there.
    rel.r_info = m.r_info(htab, 0, m.r_irelative);
    if (m.rela)
      rel.r_addend = (int64_t)elf_x86_symbol_address(h);
    // Jump slots are numbered upwards from the start and IRELATIVE records downwards from the end,
    // so the two groups share one section without meeting: of 5 records, 3 jump slots take 0 to 2
    // and 2 indirect functions take 4 and 3.
    index = htab->next_irelative_index--;
  } else {
    rel.r_info = m.r_info(htab, (uint64_t)h->dynindx, m.r_jump_slot);
    index = htab->next_jump_slot_index++;
  }

  // The index goes into the PLT entry as well as into the record's position, because the lazy path
  // passes it to the run-time linker to find the record.
  qel_vma lazy = m.fill_plt_entry(output, info, p, plt_offset, slot_offset, index);
  // The slot first sends the call on to the push of the lazy path; an
  // IRELATIVE record without an addend finds the resolver in the slot.
  elf_x86_put_got_word(output, p.gotplt, slot_offset, irelative && !m.rela ? elf_x86_symbol_address(h) : lazy,
                       m.got_word);
  elf_x86_put_plt_reloc(output, p.relplt, index, &rel, m.rela);
  elf_x86_fix_plt_symbol(h, sym);
  return true;
}

// The GOT entry of a symbol and its relocation; *done when nothing more is
// to be done for the symbol. False for a symbol that a relative record
// with an addend cannot name.
template <typename Table>
bool finish_got_entry(const x86_machine<Table> &m, qel_file *output, qel_link_info *info, Table *htab,
                      elf_link_hash_entry *h, bool *done) {
  elf_link_hash_table *eh = &htab->elf;
  if (eh->sgot == nullptr || eh->srelgot == nullptr)
    QEL_ABORT(m.module);
  // The flag is not part of the offset and must be masked off before the offset is used.
  uint64_t off = h->got.offset & ~x86_got_written;
  elf_internal_rela rel{};
  rel.r_offset = elf_x86_section_address(eh->sgot) + off;
  if (elf_x86_regular_ifunc(h) && !info->shared) {
    // References compare equal with the PLT entry's address; the entry
    // needs no relocation.
    if (!h->pointer_equality_needed)
      QEL_ABORT(m.module);
    qel_section *plt = eh->splt != nullptr ? eh->splt : eh->iplt;
    if (plt == nullptr)
      QEL_ABORT(m.module);
    elf_x86_put_got_word(output, eh->sgot, off, elf_x86_section_address(plt) + h->plt.offset, m.got_word);
    *done = true;
    return true;
  }
  if (elf_x86_regular_ifunc(h) && info->pie && h->non_got_ref) {
    // Like the executable's other references, the entry holds the PLT
    // entry's address, moved with the load address.
    qel_section *plt = eh->splt != nullptr ? eh->splt : eh->iplt;
    if (plt == nullptr)
      QEL_ABORT(m.module);
    qel_vma address = elf_x86_section_address(plt) + h->plt.offset;
    elf_x86_put_got_word(output, eh->sgot, off, address, m.got_word);
    rel.r_info = m.r_info(htab, 0, m.r_relative);
    if (m.rela)
      rel.r_addend = (int64_t)address;
    append_record(m.rela, output, eh->srelgot, &rel);
    *done = true;
    return true;
  }
  if (info->shared && elf_x86_local_absolute(info, h)) {
    // relocate_section wrote the value, which loading does not change.
    QEL_ASSERT(m.module, (h->got.offset & x86_got_written) != 0);
    // *done stays false, so the caller still looks at the copy relocation; only the GOT record is
    // left out.
    return true;
  }
  if (info->shared && !elf_x86_regular_ifunc(h) && _qel_elf_symbol_refs_local_p(h, info, false)) {
    // The addend of a relative record is the symbol's address, which a
    // symbol defined elsewhere does not have.
    if (m.rela && !h->def_regular)
      return false;
    // relocate_section wrote the address already.
    QEL_ASSERT(m.module, (h->got.offset & x86_got_written) != 0);
    rel.r_info = m.r_info(htab, 0, m.r_relative);
    if (m.rela)
      rel.r_addend = (int64_t)elf_x86_symbol_address(h);
  } else {
    // The flag must be clear here: if elf_x86_got_entry had written a value, it would have judged
    // the symbol local, against the choice made now. The word starts at 0 and the run-time linker
    // stores the symbol's address.
    QEL_ASSERT(m.module, (h->got.offset & x86_got_written) == 0);
    elf_x86_put_got_word(output, eh->sgot, off, 0, m.got_word);
    rel.r_info = m.r_info(htab, (uint64_t)h->dynindx, m.r_glob_dat);
  }
  append_record(m.rela, output, eh->srelgot, &rel);
  return true;
}

// The walk over the local indirect functions.
template <typename Table> struct local_finish_state {
  const x86_machine<Table> *m;
  qel_link_info *info;
  bool failed;
};

// Local indirect functions take the same path as global symbols, but with a null sym. The failure
// is kept in the state because the traversal itself reports nothing.
template <typename Table> int finish_local_ifunc(void **slot, void *data) {
  auto *state = static_cast<local_finish_state<Table> *>(data);
  auto *h = static_cast<elf_link_hash_entry *>(*slot);
  if (elf_x86_finish_dynamic_symbol(*state->m, state->info->output_file, state->info, h, nullptr))
    return 1;
  state->failed = true;
  return 0;
}

// The entries of .dynamic that name the GOT and the PLT relocations.
template <typename Table>
bool rewrite_plt_entries(const x86_machine<Table> &m, Table *htab, const x86_plt_relocs &relocs,
                         elf_internal_dyn &dyn) {
  const elf_link_hash_table *eh = &htab->elf;
  // True means that the entry was changed and must be written back. Tags not handled here go to
  // the machine's own hook.
  if (dyn.d_tag == elfdyn::DT_PLTGOT) {
    if (!elf_x86_placed(eh->sgotplt))
      return false;
    dyn.d_val = elf_x86_section_address(eh->sgotplt);
    return true;
  }
  if (dyn.d_tag == elfdyn::DT_JMPREL) {
    if (!relocs.placed)
      return false;
    dyn.d_val = relocs.address;
    return true;
  }
  if (dyn.d_tag == elfdyn::DT_PLTRELSZ) {
    if (!relocs.sized)
      return false;
    dyn.d_val = relocs.size;
    return true;
  }
  if (dyn.d_tag == m.dt_relsz) {
    // The PLT's relocations follow DT_JMPREL.
    if (!relocs.sized)
      return false;
    // For example, 240 bytes in total with 72 for the PLT leave 168. A total smaller than the
    // PLT's share means that the two overlap nowhere as expected, so the entry is left as it is.
    if (dyn.d_val < relocs.size) {
      QEL_ASSERT(m.module, false);
      return false;
    }
    dyn.d_val -= relocs.size;
    return true;
  }
  return m.rewrite_dynamic_entry(htab, relocs, dyn);
}

}  // namespace

template <typename Table>
bool elf_x86_finish_dynamic_symbol(const x86_machine<Table> &m, qel_file *output, qel_link_info *info,
                                   elf_link_hash_entry *h, elf_internal_sym *sym) {
  // Finishes the PLT entry, the GOT entry and the copy relocation in that order. Each part applies
  // only if sizing reserved it, which the offsets and needs_copy show.
  Table *htab = m.hash_table(info);
  if (htab == nullptr)
    return false;
  if (h->plt.offset != elf_no_slot_offset && !finish_plt_entry(m, output, info, htab, h, sym))
    return false;
  // Thread-local entries are skipped because relocation writes them together with their own
  // records.
  if (h->got.offset != elf_no_slot_offset && plain_got_kind(m.scan.x86_64, elf_x86_entry(h)->tls_type)) {
    bool done = false;
    if (!finish_got_entry(m, output, info, htab, h, &done))
      return false;
    if (done)
      return true;
  }
  if (h->needs_copy) {
    // The run-time linker finds the data to copy by the symbol's name, so a dynamic index is
    // required. The symbol must also have been given its place in this output.
    if (h->dynindx == -1 || !elf_defined(h) || htab->relbss_section == nullptr)
      QEL_ABORT(m.module);
    elf_internal_rela rel{};
    // The adjust step moved the definition to its copy, so this address is the destination of the
    // copy.
    rel.r_offset = elf_x86_symbol_address(h);
    rel.r_info = m.r_info(htab, (uint64_t)h->dynindx, m.r_copy);
    append_record(m.rela, output, htab->relbss_section, &rel);
  }
  return true;
}

template <typename Table>
bool elf_x86_finish_dynamic_sections(const x86_machine<Table> &m, qel_file *output, qel_link_info *info) {
  Table *htab = m.hash_table(info);
  if (htab == nullptr)
    return false;
  elf_link_hash_table *eh = &htab->elf;
  qel_section *sdyn = eh->dynobj != nullptr ? qel_get_linker_section(eh->dynobj, ".dynamic") : nullptr;
  if (eh->dynamic_sections_created) {
    // The back end's create_dynamic_sections always makes .got; a link
    // whose dynamic sections were made without it has no GOT to finish.
    if (sdyn == nullptr)
      QEL_ABORT(m.module);
    // Collected once before the rewrite, as several entries of .dynamic depend on the same
    // figures.
    x86_plt_relocs relocs = m.plt_relocs(eh);
    rewrite_dynamic(output, sdyn, [&](elf_internal_dyn &dyn) { return rewrite_plt_entries(m, htab, relocs, dyn); });
    qel_section *plt = eh->splt;
    if (plt != nullptr && plt->size > 0) {
      if (plt->contents == nullptr || plt->size < m.plt_entry_size)
        QEL_ABORT(m.module);
      // Done here and not per symbol, since the first entry belongs to the whole PLT and is needed
      // once.
      m.finish_first_plt_entry(output, info, htab, plt);
    }
  }
  // Runs for static links too, which may have a GOT without having .dynamic.
  if (!elf_x86_finish_got_and_unwind(output, info, eh, htab->plt_eh_frame_section, m.got_word))
    return false;
  if (htab->local_ifunc_htab == nullptr)
    return true;
  // These functions are not in the global symbol table, so the walk over global symbols does not
  // reach them. They are finished here, with the same counters for their relocation indexes.
  local_finish_state<Table> state{&m, info, false};
  htab_traverse(reinterpret_cast<htab_t>(htab->local_ifunc_htab), finish_local_ifunc<Table>, &state);
  return !state.failed;
}

// The template bodies are in a source file, so the two machines' versions are instantiated here
// for the back ends to link against.
template bool elf_x86_finish_dynamic_symbol(const x86_machine<elf_i386_link_hash_table> &, qel_file *, qel_link_info *,
                                            elf_link_hash_entry *, elf_internal_sym *);
template bool elf_x86_finish_dynamic_symbol(const x86_machine<elf_x86_64_link_hash_table> &, qel_file *,
                                            qel_link_info *, elf_link_hash_entry *, elf_internal_sym *);
template bool elf_x86_finish_dynamic_sections(const x86_machine<elf_i386_link_hash_table> &, qel_file *,
                                              qel_link_info *);
template bool elf_x86_finish_dynamic_sections(const x86_machine<elf_x86_64_link_hash_table> &, qel_file *,
                                              qel_link_info *);
