// What the i386 and x86-64 back ends share: the relocation type numbers of
// both machines, their link records, the sizing of their dynamic sections,
// the steps that their relocation passes take alike, and the skeletons of
// relocate_section, check_relocs, the gc hooks and the finish routines,
// which each machine sets with its own record (x86_machine).
#pragma once

#include <cstdint>

#include "qel/core/reloc.h"
#include "qel/elf/elf-qel.h"
#include "qel/elflink/elf-ifunc.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-gc.h"
#include "qel/elflink/elflink.h"

// i386 relocation types (REL: the addend lies in the field).
enum elf_i386_reloc_type : unsigned int {
  R_386_NONE = 0,
  R_386_32 = 1,
  R_386_PC32 = 2,
  R_386_GOT32 = 3,
  R_386_PLT32 = 4,
  R_386_COPY = 5,
  R_386_GLOB_DAT = 6,
  R_386_JUMP_SLOT = 7,
  R_386_RELATIVE = 8,
  R_386_GOTOFF = 9,
  R_386_GOTPC = 10,
  R_386_TLS_TPOFF = 14,
  R_386_TLS_IE = 15,
  R_386_TLS_GOTIE = 16,
  R_386_TLS_LE = 17,
  R_386_TLS_GD = 18,
  R_386_TLS_LDM = 19,
  R_386_16 = 20,
  R_386_PC16 = 21,
  R_386_8 = 22,
  R_386_PC8 = 23,
  R_386_TLS_LDO_32 = 32,
  R_386_TLS_IE_32 = 33,
  R_386_TLS_LE_32 = 34,
  R_386_TLS_DTPMOD32 = 35,
  R_386_TLS_DTPOFF32 = 36,
  R_386_TLS_TPOFF32 = 37,
  R_386_TLS_GOTDESC = 39,
  R_386_TLS_DESC_CALL = 40,
  R_386_TLS_DESC = 41,
  R_386_IRELATIVE = 42,
  R_386_GOT32X = 43,
  R_386_ZAQ_VTINHERIT = 250,
  R_386_ZAQ_VTENTRY = 251,
};

// x86-64 relocation types (RELA), also those of x32, L1OM and K1OM.
enum elf_x86_64_reloc_type : unsigned int {
  R_X86_64_NONE = 0,
  R_X86_64_64 = 1,
  R_X86_64_PC32 = 2,
  R_X86_64_GOT32 = 3,
  R_X86_64_PLT32 = 4,
  R_X86_64_COPY = 5,
  R_X86_64_GLOB_DAT = 6,
  R_X86_64_JUMP_SLOT = 7,
  R_X86_64_RELATIVE = 8,
  R_X86_64_GOTPCREL = 9,
  R_X86_64_32 = 10,
  R_X86_64_32S = 11,
  R_X86_64_16 = 12,
  R_X86_64_PC16 = 13,
  R_X86_64_8 = 14,
  R_X86_64_PC8 = 15,
  R_X86_64_DTPMOD64 = 16,
  R_X86_64_DTPOFF64 = 17,
  R_X86_64_TPOFF64 = 18,
  R_X86_64_TLSGD = 19,
  R_X86_64_TLSLD = 20,
  R_X86_64_DTPOFF32 = 21,
  R_X86_64_GOTTPOFF = 22,
  R_X86_64_TPOFF32 = 23,
  R_X86_64_PC64 = 24,
  R_X86_64_GOTOFF64 = 25,
  R_X86_64_GOTPC32 = 26,
  R_X86_64_GOT64 = 27,
  R_X86_64_GOTPCREL64 = 28,
  R_X86_64_GOTPC64 = 29,
  R_X86_64_GOTPLT64 = 30,
  R_X86_64_PLTOFF64 = 31,
  R_X86_64_GOTPC32_TLSDESC = 34,
  R_X86_64_TLSDESC_CALL = 35,
  R_X86_64_TLSDESC = 36,
  R_X86_64_IRELATIVE = 37,
  R_X86_64_RELATIVE64 = 38,
  R_X86_64_GOTPCRELX = 41,
  R_X86_64_REX_GOTPCRELX = 42,
  R_X86_64_ZAQ_VTINHERIT = 250,
  R_X86_64_ZAQ_VTENTRY = 251,
};

// The relocation type of an info word as both machines read it, in files
// of either class: its low byte, which is ELF32_R_TYPE (the wider type
// field of an ELF64 word is not looked at).
constexpr unsigned int x86_r_type(uint64_t r_info) {
  return (unsigned int)ELF32_R_TYPE(r_info);
}

// The GOT load forms of today's assemblers are linked exactly as the plain
// GOT loads they stand for; nothing is rewritten.
constexpr unsigned int elf_i386_plain_type(unsigned int r_type) {
  return r_type == R_386_GOT32X ? (unsigned int)R_386_GOT32 : r_type;
}
constexpr unsigned int elf_x86_64_plain_type(unsigned int r_type) {
  return r_type == R_X86_64_GOTPCRELX || r_type == R_X86_64_REX_GOTPCRELX ? (unsigned int)R_X86_64_GOTPCREL : r_type;
}

// Description rows and lookups of the two machines.
const reloc_howto *elf_i386_rtype_to_howto(qel_file *file, unsigned int r_type);
const reloc_howto *elf_x86_64_rtype_to_howto(qel_file *file, unsigned int r_type);
const reloc_howto *elf_i386_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *elf_x86_64_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *elf_i386_reloc_name_lookup(qel_file *file, const char *name);
const reloc_howto *elf_x86_64_reloc_name_lookup(qel_file *file, const char *name);
elf_reloc_type_class elf_i386_reloc_type_class(const elf_internal_rela *rela);
elf_reloc_type_class elf_x86_64_reloc_type_class(const elf_internal_rela *rela);
qel_vma elf_i386_plt_sym_val(qel_vma i, const qel_section *plt, const qel_reloc *rel);
qel_vma elf_x86_64_plt_sym_val(qel_vma i, const qel_section *plt, const qel_reloc *rel);
void elf_i386_info_to_howto_rel(qel_file *file, qel_reloc *reloc, elf_internal_rela *rela);
void elf_x86_64_info_to_howto(qel_file *file, qel_reloc *reloc, elf_internal_rela *rela);

// ---- Link records of both machines ----

// GOT kinds of a symbol (the values of the two machines differ).
enum elf_i386_tls_kind : uint8_t {
  i386_tls_got_none = 0,
  i386_tls_got_plain = 1,
  i386_tls_got_gd = 2,
  i386_tls_got_ie = 4,
  i386_tls_got_ie_pos = 5,
  i386_tls_got_ie_neg = 6,
  i386_tls_got_ie_both = 7,
  i386_tls_got_desc = 8,
  i386_tls_got_gd_and_desc = 10,
};
enum elf_x86_64_tls_kind : uint8_t {
  x86_64_tls_got_none = 0,
  x86_64_tls_got_plain = 1,
  x86_64_tls_got_gd = 2,
  x86_64_tls_got_ie = 3,
  x86_64_tls_got_desc = 4,
  x86_64_tls_got_gd_and_desc = 6,
};

// The entry of both machines.
struct elf_x86_link_hash_entry {
  elf_link_hash_entry elf;
  dyn_reloc_count *dyn_relocs;
  uint8_t tls_type;
  uint64_t tlsdesc_got;
};
using elf_i386_link_hash_entry = elf_x86_link_hash_entry;
using elf_x86_64_link_hash_entry = elf_x86_link_hash_entry;

// The low bit of a GOT offset (a symbol's, a local symbol's, the
// local-dynamic pair's), set once the relocation pass has written the
// entry; the entry itself lies at the offset with the bit cleared.
inline constexpr uint64_t x86_got_written = 1;
// The GOT offset (got.offset, a local symbol's) of a symbol whose only TLS
// GOT entry is its descriptor in .got.plt: it has no .got entry. Symbols
// and descriptor slots without any entry have elf_no_slot_offset.
inline constexpr uint64_t x86_got_desc_only = elf_no_slot_offset - 1;
// Whether a GOT offset names no .got entry: elf_no_slot_offset or
// x86_got_desc_only, with or without x86_got_written.
constexpr bool x86_got_offset_unset(uint64_t off) {
  return off >= x86_got_desc_only;
}
// tlsdesc_plt_offset of an x86-64 table once a TLS descriptor needs the
// lazy trampoline (0 while none does); sizing then places it, or under
// DF_BIND_NOW drops it to 0.
inline constexpr uint64_t x86_tlsdesc_plt_wanted = ~uint64_t{0};

struct htab;
struct objalloc;

struct elf_i386_link_hash_table {
  elf_link_hash_table elf;
  qel_section *dynbss_section;
  qel_section *relbss_section;
  qel_section *plt_eh_frame_section;
  int64_t tls_ldm_got;
  uint64_t gotplt_jump_table_size;
  sym_cache sym_cache;
  elf_link_hash_entry *tls_module_base;
  htab *local_ifunc_htab;
  objalloc *local_ifunc_memory;
  uint64_t next_tls_desc_index;
  uint64_t next_jump_slot_index;
  uint64_t next_irelative_index;
};

struct elf_x86_64_link_hash_table {
  elf_link_hash_table elf;
  qel_section *dynbss_section;
  qel_section *relbss_section;
  qel_section *plt_eh_frame_section;
  int64_t tls_ld_got;
  uint64_t gotplt_jump_table_size;
  sym_cache sym_cache;
  uint64_t (*r_info_fn)(uint64_t symndx, uint64_t type);
  uint64_t (*r_sym_fn)(uint64_t info);
  uint32_t pointer_reloc_type;
  const char *interpreter_name;
  int32_t interpreter_size;
  elf_link_hash_entry *tls_module_base;
  htab *local_ifunc_htab;
  objalloc *local_ifunc_memory;
  uint64_t tlsdesc_plt_offset;
  uint64_t tlsdesc_got_offset;
  uint64_t next_jump_slot_index;
  uint64_t next_irelative_index;
};

// Per-file data of every x86 input.
struct elf_x86_obj_data {
  elf_obj_data root;
  uint8_t *local_got_tls_type;
  uint64_t *local_tlsdesc_gotent;
  // The first and the last of the file's sections (in the file's order)
  // that dynamic-relocation records of local symbols hang from; sizing
  // looks at these and the ones between only.
  qel_section *first_local_dyn_reloc_section;
  qel_section *last_local_dyn_reloc_section;
};

inline elf_x86_link_hash_entry *elf_x86_entry(elf_link_hash_entry *h) {
  return reinterpret_cast<elf_x86_link_hash_entry *>(h);
}
// The machine's table, or null when the link's table is another's.
elf_i386_link_hash_table *elf_i386_hash_table(const qel_link_info *info);
elf_x86_64_link_hash_table *elf_x86_64_hash_table(const qel_link_info *info);

link_hash_table *elf_i386_link_hash_table_create(qel_file *output);
link_hash_table *elf_x86_64_link_hash_table_create(qel_file *output);
void elf_x86_link_hash_table_free(link_hash_table *table);
qel_hash_entry *elf_x86_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name);

// ---- Allocating dynamic space ----

// The x86 sections beyond the generic dynamic ones: .dynbss, the copy
// relocations' section and the PLT's unwind entry.
bool elf_i386_create_dynamic_sections(qel_file *dynobj, qel_link_info *info);
bool elf_x86_64_create_dynamic_sections(qel_file *dynobj, qel_link_info *info);
// Moves the counts of an entry that became an alias to the entry it names.
void elf_x86_copy_indirect_symbol(qel_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
// Marks the output for the ZAQ OS ABI when a regular input defines an
// indirect function or a unique symbol (both machines' add_symbol_hook).
bool elf_x86_add_symbol_hook(qel_file *input, qel_link_info *info, elf_internal_sym *sym, const char **name,
                             uint32_t *flags, qel_section **sec, qel_vma *value);
// Keeps symbols that only a PLT entry stands for out of .zaq.hash.
bool elf_x86_hash_symbol(elf_link_hash_entry *h);
// The common section of x86-64 large commons ("LARGE_COMMON").
extern qel_section _qel_elf_large_com_section;
// Decides a symbol's PLT entry or copy relocation.
bool elf_i386_adjust_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h);
bool elf_x86_64_adjust_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h);
// Defines _TLS_MODULE_BASE_ when the link refers to it.
bool elf_i386_always_size_sections(qel_file *output, qel_link_info *info);
bool elf_x86_64_always_size_sections(qel_file *output, qel_link_info *info);
// Sizes .plt, .got, .got.plt and every dynamic relocation section, drops
// the empty linker-made sections and appends the back end's .dynamic
// entries.
bool elf_i386_size_dynamic_sections(qel_file *output, qel_link_info *info);
bool elf_x86_64_size_dynamic_sections(qel_file *output, qel_link_info *info);
// The per-symbol steps of size_dynamic_sections, run over the link hash
// table with an x86_alloc_walk (false stops the walk after a failure) and
// over the local indirect functions; readonly_dynrelocs takes the link
// information and stops the walk at the first text relocation it finds.
struct x86_alloc_walk {
  qel_link_info *info;
  bool failed;
  // While set, the walk also notes the first entry (in the walk's order)
  // that readonly_dynrelocs would stop at, with its record, so that the
  // text-relocation test need not walk the table again.
  bool find_textrel;
  elf_link_hash_entry *textrel_entry;
  dyn_reloc_count *textrel_reloc;
};
bool elf_i386_allocate_dynrelocs(link_hash_entry *h, void *info);
bool elf_x86_64_allocate_dynrelocs(link_hash_entry *h, void *info);
int elf_i386_allocate_local_dynrelocs(void **slot, void *info);
int elf_x86_64_allocate_local_dynrelocs(void **slot, void *info);
bool elf_x86_readonly_dynrelocs(link_hash_entry *h, void *info);

// ---- Shared steps of relocate_section ----

// Where a relocation's symbol resolves.
struct x86_reloc_symbol {
  elf_link_hash_entry *h;  // null for a local symbol
  elf_internal_sym *sym;   // the local symbol, or null
  qel_section *sec;        // its section, or null
  qel_vma value;
  bool unresolved;
};

// One relocation being relocated, with its resolved symbol.
struct x86_reloc_site {
  qel_file *output;
  qel_link_info *info;
  qel_file *input;
  qel_section *section;
  unsigned char *contents;
  elf_internal_rela *rel;
  elf_internal_rela *relend;
  unsigned long r_symndx;
  x86_reloc_symbol *sym;
};

// What relocate_section does next with the relocation.
enum class x86_next_step {
  apply,      // apply the value through the relocation's own description
  done,       // the contents are final
  skip_next,  // final, and the following relocation (the call) is consumed
  fail,       // a message was given
};

// The number of symbols a relocation may name in the input's symbol table
// (its size in the back end's symbol records), found once per section.
unsigned long elf_x86_relocation_symbol_bound(qel_file *input);
// Resolves a global symbol as both machines do; false when the undefined
// symbol callback asked to stop. `bound` is the input's
// elf_x86_relocation_symbol_bound.
bool elf_x86_resolve_global(qel_link_info *info, qel_file *input, qel_section *input_section,
                            const elf_internal_rela *rel, unsigned long symndx, unsigned long bound,
                            x86_reloc_symbol *out, bool *ok);
// The name of a relocation's symbol for messages (the section's name for a
// nameless local symbol); null when the string table is bad.
const char *elf_x86_symbol_name(qel_file *input, const x86_reloc_symbol &s);
// The output address of an input or linker-made section.
inline qel_vma elf_x86_section_address(const qel_section *sec) {
  return sec->output_section->vma + sec->output_offset;
}
// _GLOBAL_OFFSET_TABLE_: the start of .got.plt, or 0 when there is none.
inline qel_vma elf_x86_got_base(const elf_link_hash_table *htab) {
  return htab->sgotplt != nullptr && htab->sgotplt->output_section != nullptr ? elf_x86_section_address(htab->sgotplt)
                                                                              : 0;
}
// The hash entry of a relocation's symbol while scanning, links followed;
// null for a local symbol or a file without entries.
elf_link_hash_entry *elf_x86_scan_entry(qel_file *input, unsigned long r_symndx);
// The number of symbols of the input's symbol table, for bounding indices.
unsigned long elf_x86_symbol_count(qel_file *input);
// Reports a failed application; false when the link must stop.
bool elf_x86_report_status(qel_link_info *info, qel_file *input, qel_section *input_section,
                           const elf_internal_rela *rel, const reloc_howto *howto, const x86_reloc_symbol &s,
                           qel_reloc_status status);
// Whether a relocation's symbol lies in a section the link discarded.
inline bool elf_x86_against_discarded(const x86_reloc_symbol &s) {
  return s.sec != nullptr && discarded_section(s.sec);
}
// Consumes a relocation against a discarded section (one that
// elf_x86_against_discarded finds): clears the field and, in a relocatable
// link of a debugging section, drops the relocation. *again says the same
// index now holds the next relocation.
void elf_x86_discarded_relocation(qel_link_info *info, qel_file *input, qel_section *input_section,
                                  unsigned char *contents, elf_internal_rela *rel, elf_internal_rela *relend,
                                  const reloc_howto *howto, bool *again);
// True when the symbol binds within the output under -Bsymbolic or a
// dynamic list.
bool elf_x86_symbolic_bind(const qel_link_info *info, const elf_link_hash_entry *h);
// "hidden symbol" and the like, for messages.
const char *elf_x86_visibility_word(unsigned int other);
// An absolute symbol bound within the output: its value is the same
// wherever the output is loaded, so a reference to it, from data or through
// the GOT, needs no relative record (one would add the load address).
inline bool elf_x86_local_absolute(const qel_link_info *info, const elf_link_hash_entry *h) {
  return h != nullptr && elf_defined(h) && qel_is_abs_section(h->root.u.def.section) &&
         _qel_elf_symbol_refs_local_p(h, info, false);
}
// A pc- or GOT-relative reference to an absolute symbol from a
// position-independent output would move with the load address. The forms
// that can say the value itself are `lea` with a 4-byte displacement: the
// relocated field's ModR/M byte when it follows a lea opcode inside the
// section, else -1.
int elf_x86_lea_modrm(const x86_reloc_site &site);
// Rewrites that lea into `mov $value, %reg` (the same length) and writes
// the value; the caller has checked the form.
x86_next_step elf_x86_lea_becomes_mov(const x86_reloc_site &site, qel_vma value);
// The refusal of any other form.
x86_next_step elf_x86_refuse_absolute(const x86_reloc_site &site, const char *reloc_name);
// Whether a data or pc-relative field needs a record for the run-time
// linker.
inline bool elf_x86_needs_dynamic_reloc(const qel_link_info *info, const elf_link_hash_entry *h, bool pc_relative) {
  if (info->shared)
    return (h == nullptr || ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT || h->root.type != link_hash_undefweak) &&
           (!pc_relative || !_qel_elf_symbol_refs_local_p(h, info, true)) && !elf_x86_local_absolute(info, h);
  return h != nullptr && h->dynindx != -1 && !h->non_got_ref &&
         ((h->def_dynamic && !h->def_regular) || h->root.type == link_hash_undefweak ||
          h->root.type == link_hash_undefined);
}
// The GOT entry (of `word` bytes) of a GOT relocation against the site's
// symbol, written when its value is known at link time; in a shared link
// the entry of a local symbol also gets the relative record that
// `local_relative` writes for the entry at `place`. *address becomes the
// entry's address; false after a message.
bool elf_x86_got_entry(const x86_reloc_site &site, unsigned int word, const char *module,
                       void (*local_relative)(const x86_reloc_site &site, qel_vma place), qel_vma *address);

// Contents in the file's own byte order.
inline qel_vma qel_get_16(const qel_file *f, const void *p) {
  return f->target->get_16(p);
}
inline qel_vma qel_get_32(const qel_file *f, const void *p) {
  return f->target->get_32(p);
}
inline void qel_put_16(const qel_file *f, qel_vma v, void *p) {
  f->target->put_16(v, p);
}
inline void qel_put_32(const qel_file *f, qel_vma v, void *p) {
  f->target->put_32(v, p);
}
inline void qel_put_64(const qel_file *f, qel_vma v, void *p) {
  f->target->put_64(v, p);
}

int elf_i386_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                              unsigned char *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                              qel_section **local_sections);
int elf_x86_64_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                                unsigned char *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                                qel_section **local_sections);

// ---- PLT and GOT layouts ----

struct elf_i386_plt_layout {
  const unsigned char *plt0_template;
  uint32_t plt0_size;
  uint32_t plt0_got4_at;
  uint32_t plt0_got8_at;
  const unsigned char *plt_template;
  uint32_t plt_size;
  uint32_t plt_got_at;
  uint32_t plt_reloc_at;
  uint32_t plt_back_jump_at;
  uint32_t plt_lazy_at;
  const unsigned char *pic_plt0_template;
  const unsigned char *pic_plt_template;
  const unsigned char *eh_frame_plt_template;
  uint32_t eh_frame_plt_size;
};

struct elf_i386_arch_data {
  const elf_i386_plt_layout *plt_layout;
  unsigned char plt0_pad_byte;
  int is_vxworks;
};

struct elf_x86_64_arch_data {
  const unsigned char *plt0_template;
  const unsigned char *plt_template;
  uint32_t plt_size;
  uint32_t plt0_got8_at;
  uint32_t plt0_got16_at;
  uint32_t plt0_got16_insn_end;
  uint32_t plt_got_at;
  uint32_t plt_reloc_at;
  uint32_t plt_back_jump_at;
  uint32_t plt_got_insn_size;
  uint32_t plt_back_jump_insn_end;
  uint32_t plt_lazy_at;
  const unsigned char *eh_frame_plt_template;
  uint32_t eh_frame_plt_size;
};

extern const elf_i386_arch_data elf_i386_arch_bed;
extern const elf_x86_64_arch_data elf_x86_64_arch_bed;

// The first PLT entry (16 bytes at `plt`): the absolute form reaches
// .got.plt + 4 and + 8 by address, the position-independent one through ebx.
void elf_i386_fill_plt0(qel_file *output, unsigned char *plt, qel_vma got_plt_address, bool pic);
// A later entry at `plt_offset` of .plt whose slot lies at `slot_offset` in
// .got.plt and whose jump-slot record has index `reloc_index`.
void elf_i386_fill_plt_entry(qel_file *output, unsigned char *plt, qel_vma plt_offset, qel_vma got_plt_address,
                             qel_vma slot_offset, uint64_t reloc_index, bool pic);
void elf_x86_64_fill_plt0(qel_file *output, unsigned char *plt, qel_vma plt_address, qel_vma got_plt_address);
void elf_x86_64_fill_plt_entry(qel_file *output, unsigned char *plt, qel_vma plt_address, qel_vma plt_offset,
                               qel_vma slot_address, uint64_t reloc_index);
// The three reserved words of .got.plt (4 or 8 bytes each).
void elf_x86_fill_got_plt_header(qel_file *output, unsigned char *got_plt, unsigned int word, qel_vma dynamic_address);
// The PLT's unwind entry: a copy of the template with the initial location
// (the address of .plt itself, relative to the field) and the size of .plt.
void elf_x86_fill_eh_frame_plt(qel_file *output, unsigned char *eh_frame, const unsigned char *eh_template,
                               qel_vma eh_frame_address, qel_vma plt_address, qel_vma plt_size);

// ---- Scanning relocations ----

// What counting a GOT reference needs to know of the machine.
struct x86_scan_machine {
  const char *both_kinds_message;
  bool x86_64;  // GOT kinds of elf_x86_64_tls_kind rather than elf_i386_tls_kind
};

// Counts one GOT reference of kind `kind`; false after a message.
bool elf_x86_count_got_reference(qel_link_info *info, qel_file *input, const x86_scan_machine &m,
                                 elf_link_hash_entry *h, unsigned long r_symndx, uint8_t kind, const char *name);
// Marks the entry of a local indirect function as a defined, regularly
// defined and referenced, forced-local indirect function.
void elf_x86_mark_local_ifunc(elf_link_hash_entry *h, qel_section *sec, qel_vma value);
// A VTENTRY record for garbage collection: against a global symbol only.
bool elf_x86_gc_record_vtentry(qel_file *input, qel_section *sec, elf_link_hash_entry *h, qel_vma entry);
// Counts one pointer reference (copy-relocation candidate and dynamic
// relocation); `pc_relative` is the narrow sense, `dyn_pc_relative` the
// dynamic one.
bool elf_x86_count_pointer_reference(qel_link_info *info, qel_file *input, qel_section *sec, elf_link_hash_entry *h,
                                     const elf_internal_sym *isym, bool pc_relative, bool dyn_pc_relative);
// Makes sure the link has a .got.
bool elf_x86_ensure_got(qel_link_info *info, qel_file *input);
// Counts one call through the PLT (nothing for a local symbol).
inline void elf_x86_count_plt_reference(elf_link_hash_entry *h) {
  if (h != nullptr) {
    h->needs_plt = 1;
    h->plt.refcount += 1;
  }
}
// Takes a section's records off a symbol's list.
void elf_x86_drop_section_dyn_relocs(elf_link_hash_entry *h, qel_section *sec);
inline void count_down(int64_t &count) {
  if (count > 0)
    --count;
}

bool elf_i386_check_relocs(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs);
bool elf_x86_64_check_relocs(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs);
bool elf_i386_gc_sweep_hook(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs);
bool elf_x86_64_gc_sweep_hook(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs);

// ---- Finishing dynamic symbols and sections ----

bool elf_i386_finish_dynamic_symbol(qel_file *output, qel_link_info *info, elf_link_hash_entry *h,
                                    elf_internal_sym *sym);
bool elf_x86_64_finish_dynamic_symbol(qel_file *output, qel_link_info *info, elf_link_hash_entry *h,
                                      elf_internal_sym *sym);
bool elf_i386_finish_dynamic_sections(qel_file *output, qel_link_info *info);
bool elf_x86_64_finish_dynamic_sections(qel_file *output, qel_link_info *info);

// The sections a symbol's PLT entry lives in: .plt, .got.plt and the PLT
// relocation section, or in a link without .plt the indirect-function ones.
struct x86_plt_sections {
  qel_section *plt;
  qel_section *gotplt;
  qel_section *relplt;
  bool lazy;  // .plt: a first entry and the three reserved .got.plt words lead
};
x86_plt_sections elf_x86_plt_sections(const elf_link_hash_table *htab);
// Whether a section has a place in the output, so that its address means
// something.
inline bool elf_x86_placed(const qel_section *sec) {
  return sec != nullptr && sec->output_section != nullptr && !qel_is_abs_section(sec->output_section);
}
// An indirect function defined in a regular object.
inline bool elf_x86_regular_ifunc(const elf_link_hash_entry *h) {
  return h->sym_type == STT_ZAQ_IFUNC && h->def_regular;
}
// Whether a symbol may have a PLT entry without a dynamic index.
bool elf_x86_plt_without_dynindx(const qel_link_info *info, const elf_link_hash_entry *h);
// Whether the PLT slot gets an IRELATIVE relocation instead of a jump slot.
bool elf_x86_plt_irelative(const qel_link_info *info, const elf_link_hash_entry *h);
// The offset of the GOT slot of the PLT entry at `plt_offset`.
qel_vma elf_x86_plt_slot_offset(const x86_plt_sections &p, qel_vma plt_offset, unsigned int plt_size,
                                unsigned int word);
// A defined symbol's output address (0 for one without a placed section).
qel_vma elf_x86_symbol_address(const elf_link_hash_entry *h);
// Writes a PLT relocation record at its index (REL or RELA of the output's
// class).
void elf_x86_put_plt_reloc(qel_file *output, qel_section *relplt, uint64_t index, const elf_internal_rela *rel,
                           bool rela);
// A word of the output's GOT (4 or 8 bytes) at `offset` of `sec`.
void elf_x86_put_got_word(qel_file *output, qel_section *sec, qel_vma offset, qel_vma value, unsigned int word);
// The dynamic symbol of a function that only the PLT defines here: it is
// undefined, with value 0 unless its address is compared.
void elf_x86_fix_plt_symbol(const elf_link_hash_entry *h, elf_internal_sym *sym);
// Sets the entry size of the header of the output section holding `sec`.
void elf_x86_set_output_entsize(qel_section *sec, uint64_t entsize);

// The steps of finish_dynamic_sections after the first PLT entry that both
// machines share: the reserved .got.plt words, the PLT's unwind entry and
// the .got entry size.
bool elf_x86_finish_got_and_unwind(qel_file *output, qel_link_info *info, elf_link_hash_table *eh,
                                   qel_section *plt_eh_frame, unsigned int word);

// ---- The skeletons of relocate_section, check_relocs, the gc hooks and the finish routines ----

// One relocation being scanned, with its symbol.
struct x86_scan_site {
  const x86_scan_machine *machine;
  qel_file *input;
  qel_link_info *info;
  qel_section *sec;
  const elf_internal_rela *rel;
  unsigned long r_symndx;
  elf_link_hash_entry *h;  // null for a local symbol, unless an indirect function
  elf_internal_sym *isym;  // the local symbol, or null
  const char *name;
};

// The counts that a garbage collection sweep takes back for a relocation
// type.
enum class x86_gc_count : uint8_t {
  none,
  tls_ld_got,    // the link's local-dynamic TLS pair
  got,           // the symbol's GOT entry (and an indirect function's PLT entry)
  plt_and_got,   // a PLT entry reached through the GOT: both
  pointer,       // the PLT count of a pointer reference in an executable
  plt,           // the PLT entry
  got_relative,  // an offset from the GOT: an indirect function's GOT and PLT entries
};

// The PLT relocations as .dynamic describes them.
struct x86_plt_relocs {
  bool placed;  // the address is known
  qel_vma address;
  bool sized;  // the size is known
  qel_size size;
};

// What sets one machine apart in the skeletons below: its constants and
// the steps that differ, over its link hash table `Table`. Each back end
// defines one constant record and hands it to the skeletons from its named
// hooks. The skeletons that run once per relocation take the record as a
// template argument, so that its steps are called directly; the back ends
// mark the larger of those steps always_inline, and the skeleton then
// holds their switches as a machine's own loop would.
template <typename Table> struct x86_machine {
  elf_object_id target_id;
  const char *module;     // names internal errors
  x86_scan_machine scan;  // also tells the machine's GOT kinds
  bool rela;              // records carry their addends
  unsigned int got_word;  // bytes of a GOT entry
  unsigned int plt_entry_size;
  unsigned int r_none, r_copy, r_glob_dat, r_jump_slot, r_relative, r_irelative, r_vtinherit, r_vtentry;
  int64_t dt_relsz;  // the size of the relocations read before the program runs
  int64_t Table::*tls_ld_got;

  Table *(*hash_table)(const qel_link_info *info);
  unsigned long (*r_sym)(const Table *htab, uint64_t r_info);
  uint64_t (*r_info)(const Table *htab, uint64_t symndx, unsigned int r_type);
  // The type as linked (the GOT load forms of today's assemblers are
  // linked as plain GOT loads).
  unsigned int (*plain_type)(unsigned int r_type);
  elf_link_hash_entry *(*local_ifunc_entry)(Table *htab, qel_file *input, const elf_internal_rela *rel, bool create);
  bool (*tls_transition)(qel_link_info *info, qel_file *input, qel_section *sec, unsigned char *contents,
                         elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                         unsigned int tls_type, const elf_internal_rela *rel, const elf_internal_rela *relend,
                         elf_link_hash_entry *h, unsigned long r_symndx);

  // relocate_section.
  // The description of a type; null after a message.
  const reloc_howto *(*relocation_howto)(Table *htab, qel_file *input, qel_section *input_section, unsigned int r_type);
  // Sets the value of a local symbol (the site's symbol, its section set);
  // false after a message.
  bool (*local_symbol)(const x86_reloc_site &site, const reloc_howto *howto);
  // The plain type whose value is applied, which may differ from `type`
  // for the output.
  unsigned int (*applied_type)(const x86_reloc_site &site, Table *htab, unsigned int r_type, unsigned int type);
  x86_next_step (*relocate_ifunc)(const x86_reloc_site &site, elf_link_hash_entry *h, const reloc_howto *howto,
                                  unsigned int r_type, qel_vma *relocation);
  bool (*is_tls_reloc)(unsigned int r_type);
  x86_next_step (*relocate_tls)(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation);
  // The value of the other types (`type` as applied, `r_type` as in the
  // file): apply, done (the record, or nothing, stands for the field) or
  // fail.
  x86_next_step (*relocate_type)(const x86_reloc_site &site, Table *htab, const reloc_howto *howto, unsigned int r_type,
                                 unsigned int type, qel_vma *relocation);

  // check_relocs.
  // False after refusing the type in this input.
  bool (*type_allowed)(qel_file *input, unsigned int r_type, const char *name);
  // The types that make the indirect-function sections when against a
  // global symbol.
  bool (*needs_ifunc_sections)(unsigned int r_type);
  bool (*scan_ifunc)(qel_file *input, qel_link_info *info, qel_section *sec, elf_link_hash_entry *h,
                     unsigned int r_type, const char *name, qel_section **sreloc);
  // Counts what a type (after the TLS transition; `file_type` before it)
  // needs; false after a message.
  bool (*scan_type)(const x86_scan_site &site, Table *htab, unsigned int r_type, unsigned int file_type);

  // gc_sweep_hook.
  x86_gc_count (*gc_count)(unsigned int r_type);

  // finish_dynamic_symbol and finish_dynamic_sections.
  // Writes the PLT entry at `plt_offset` of `p.plt` whose slot lies at
  // `slot_offset` of `p.gotplt` and whose record has index `index`; gives
  // the address of the entry's lazy path, which the slot first holds.
  qel_vma (*fill_plt_entry)(qel_file *output, qel_link_info *info, const x86_plt_sections &p, qel_vma plt_offset,
                            qel_vma slot_offset, uint64_t index);
  x86_plt_relocs (*plt_relocs)(const elf_link_hash_table *eh);
  // The machine's own .dynamic entries; true for an entry it changed.
  bool (*rewrite_dynamic_entry)(Table *htab, const x86_plt_relocs &relocs, elf_internal_dyn &dyn);
  // The first entry of a non-empty .plt.
  void (*finish_first_plt_entry)(qel_file *output, qel_link_info *info, Table *htab, qel_section *plt);
};

// relocate_section of the machine of record M.
template <const auto &M>
int elf_x86_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                             unsigned char *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                             qel_section **local_sections) {
  QEL_ASSERT(M.module, input->target->flavour == flavour_elf && elf_tdata(input)->object_id == M.target_id);
  auto *htab = M.hash_table(info);
  if (htab == nullptr)
    return relocate_section_failed;
  elf_link_hash_table *eh = &htab->elf;
  if (info->executable && htab->tls_module_base != nullptr && elf_defined(htab->tls_module_base))
    htab->tls_module_base->root.u.def.value = eh->tls_size;

  elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  const unsigned long symbol_bound = elf_x86_relocation_symbol_bound(input);
  const qel_reloc_section fields = qel_reloc_section_of(input, input_section);
  elf_internal_rela *rel = relocs;
  elf_internal_rela *relend = relocs + input_section->reloc_count;
  for (; rel < relend; rel++) {
    unsigned int r_type = x86_r_type(rel->r_info);
    if (r_type == M.r_vtinherit || r_type == M.r_vtentry)
      continue;
    const reloc_howto *howto = M.relocation_howto(htab, input, input_section, r_type);
    if (howto == nullptr)
      return relocate_section_failed;
    unsigned int type = M.plain_type(r_type);
    unsigned long r_symndx = M.r_sym(htab, rel->r_info);

    x86_reloc_symbol s{};
    x86_reloc_site site{output, info, input, input_section, contents, rel, relend, r_symndx, &s};
    elf_link_hash_entry *local_ifunc = nullptr;
    if (r_symndx < symtab_hdr->sh_info) {
      if (local_syms == nullptr || local_sections == nullptr)
        return relocate_section_failed;
      s.sym = local_syms + r_symndx;
      s.sec = local_sections[r_symndx];
      if (!M.local_symbol(site, howto))
        return relocate_section_failed;
      if (!info->relocatable && ELF_ST_TYPE(s.sym->st_info) == STT_ZAQ_IFUNC) {
        local_ifunc = M.local_ifunc_entry(htab, input, rel, false);
        if (local_ifunc == nullptr)
          QEL_ABORT(M.module);
        local_ifunc->root.u.def.value = s.sym->st_value;
        local_ifunc->root.u.def.section = s.sec;
      }
    } else {
      bool ok;
      if (!elf_x86_resolve_global(info, input, input_section, rel, r_symndx, symbol_bound, &s, &ok) || !ok)
        return relocate_section_failed;
    }

    if (elf_x86_against_discarded(s)) {
      bool again;
      elf_x86_discarded_relocation(info, input, input_section, contents, rel, relend, howto, &again);
      if (again) {
        rel--;
        relend--;
      }
      continue;
    }
    if (info->relocatable)
      continue;

    type = M.applied_type(site, htab, r_type, type);
    elf_link_hash_entry *h = s.h;
    qel_vma relocation = s.value;
    elf_link_hash_entry *ifunc = h != nullptr && h->sym_type == STT_ZAQ_IFUNC && h->def_regular ? h : local_ifunc;
    if (ifunc != nullptr) {
      // Every reference goes through the function's PLT entry.
      x86_next_step step = M.relocate_ifunc(site, ifunc, howto, type, &relocation);
      if (step == x86_next_step::fail)
        return relocate_section_failed;
      if (step != x86_next_step::apply)
        continue;
      s.unresolved = false;
      type = M.r_none;
    }
    if (M.is_tls_reloc(type)) {
      switch (M.relocate_tls(site, type, &relocation)) {
      case x86_next_step::fail: return relocate_section_failed;
      case x86_next_step::skip_next: rel++; continue;
      case x86_next_step::done: continue;
      case x86_next_step::apply: break;
      }
      type = M.r_none;
    }
    switch (M.relocate_type(site, htab, howto, r_type, type, &relocation)) {
    case x86_next_step::fail: return relocate_section_failed;
    case x86_next_step::apply: break;
    default: continue;
    }

    if (s.unresolved && !((input_section->flags & sec_debugging) != 0 && h != nullptr && h->def_dynamic) &&
        _qel_elf_section_offset(output, info, input_section, rel->r_offset) != qel_offset_removed) {
      _qel_error_handler("%B(%A+0x%lx): unresolvable %s relocation against symbol `%s'", input, input_section,
                         (long)rel->r_offset, howto->name, h != nullptr ? h->root.root.string : "");
      return relocate_section_failed;
    }

    qel_reloc_status r =
        _qel_final_link_relocate_in(fields, howto, contents, rel->r_offset, relocation, M.rela ? rel->r_addend : 0);
    if (r != reloc_status_ok && !elf_x86_report_status(info, input, input_section, rel, howto, s, r))
      return relocate_section_failed;
  }
  return relocate_section_done;
}

// check_relocs of the machine of record M: the counts of GOT, PLT and
// dynamic relocation space that sizing turns into sections.
template <const auto &M>
bool elf_x86_check_relocs(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs) {
  if (info->relocatable)
    return true;
  QEL_ASSERT(M.module, input->target->flavour == flavour_elf && elf_tdata(input)->object_id == M.target_id);
  auto *htab = M.hash_table(info);
  if (htab == nullptr)
    return false;
  elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  qel_section *ifunc_sreloc = nullptr;
  const unsigned long symbol_count = elf_x86_symbol_count(input);
  const elf_internal_rela *rel_end = relocs + sec->reloc_count;
  for (const elf_internal_rela *rel = relocs; rel < rel_end; rel++) {
    unsigned long r_symndx = M.r_sym(htab, rel->r_info);
    unsigned int r_type = M.plain_type(x86_r_type(rel->r_info));
    if (r_symndx >= symbol_count) {
      _qel_error_handler("%B: bad symbol index: %d", input, (int)r_symndx);
      return false;
    }
    elf_link_hash_entry *h = nullptr;
    elf_internal_sym *isym = nullptr;
    if (r_symndx < symtab_hdr->sh_info) {
      isym = qel_sym_from_r_symndx(&htab->sym_cache, input, r_symndx);
      if (isym == nullptr)
        return false;
    } else {
      h = elf_x86_scan_entry(input, r_symndx);
    }
    const char *name = h != nullptr ? h->root.root.string : qel_elf_sym_name(input, symtab_hdr, isym, nullptr);
    if (!M.type_allowed(input, r_type, name))
      return false;
    // A local indirect function is given an entry of its own.
    if (isym != nullptr && ELF_ST_TYPE(isym->st_info) == STT_ZAQ_IFUNC) {
      h = M.local_ifunc_entry(htab, input, rel, true);
      if (h == nullptr)
        return false;
      elf_x86_mark_local_ifunc(h, qel_section_from_elf_index(input, isym->st_shndx), isym->st_value);
    }
    if (h != nullptr) {
      if (M.needs_ifunc_sections(r_type)) {
        if (htab->elf.dynobj == nullptr)
          htab->elf.dynobj = input;
        if (!_qel_elf_create_ifunc_sections(htab->elf.dynobj, info))
          return false;
      }
      if (h->sym_type == STT_ZAQ_IFUNC && h->def_regular) {
        if (!M.scan_ifunc(input, info, sec, h, r_type, name, &ifunc_sreloc))
          return false;
        continue;
      }
    }
    unsigned int file_type = r_type;
    // Only the TLS types have transitions.
    if (M.is_tls_reloc(r_type) && !M.tls_transition(info, input, sec, nullptr, symtab_hdr, elf_sym_hashes(input),
                                                    &r_type, 0, rel, rel_end, h, r_symndx))
      return false;
    // Virtual-table records for garbage collection; a REL record's entry
    // is named by its place.
    if (r_type == M.r_vtinherit) {
      if (!qel_elf_gc_record_vtinherit(input, sec, h, rel->r_offset))
        return false;
    } else if (r_type == M.r_vtentry) {
      if (!elf_x86_gc_record_vtentry(input, sec, h, M.rela ? (qel_vma)rel->r_addend : rel->r_offset))
        return false;
    } else if (!M.scan_type(x86_scan_site{&M.scan, input, info, sec, rel, r_symndx, h, isym, name}, htab, r_type,
                            file_type)) {
      return false;
    }
  }
  return true;
}

// gc_mark_hook of the machine of record M: a virtual-table relocation
// against a global symbol marks nothing (the tables' records decide); any
// other marks what the default finds.
template <const auto &M>
qel_section *elf_x86_gc_mark_hook(qel_section *sec, qel_link_info *info, elf_internal_rela *rel, elf_link_hash_entry *h,
                                  elf_internal_sym *sym) {
  if (h != nullptr && rel != nullptr) {
    unsigned int r_type = x86_r_type(rel->r_info);
    if (r_type == M.r_vtinherit || r_type == M.r_vtentry)
      return nullptr;
  }
  return _qel_elf_gc_mark_hook(sec, info, rel, h, sym);
}

// gc_sweep_hook of the machine of record M: takes back the counts that
// check_relocs made for a section that garbage collection removes.
template <const auto &M>
bool elf_x86_gc_sweep_hook(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs) {
  if (info->relocatable)
    return true;
  auto *htab = M.hash_table(info);
  if (htab == nullptr)
    return false;
  elf_section_data_of(sec)->local_dyn_relocs = nullptr;
  elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  int64_t *local_got = elf_tdata(input)->local_got.refcounts;
  const elf_internal_rela *rel_end = relocs + sec->reloc_count;
  for (const elf_internal_rela *rel = relocs; rel < rel_end; rel++) {
    unsigned long r_symndx = M.r_sym(htab, rel->r_info);
    unsigned int r_type = M.plain_type(x86_r_type(rel->r_info));
    elf_link_hash_entry *h = r_symndx < elf_x86_symbol_count(input) ? elf_x86_scan_entry(input, r_symndx) : nullptr;
    if (h == nullptr && r_symndx < symtab_hdr->sh_info) {
      elf_internal_sym *isym = qel_sym_from_r_symndx(&htab->sym_cache, input, r_symndx);
      if (isym != nullptr && ELF_ST_TYPE(isym->st_info) == STT_ZAQ_IFUNC) {
        h = M.local_ifunc_entry(htab, input, rel, false);
        if (h == nullptr)
          QEL_ABORT(M.module);
      }
    }
    if (h != nullptr)
      elf_x86_drop_section_dyn_relocs(h, sec);
    if (!M.tls_transition(info, input, sec, nullptr, symtab_hdr, elf_sym_hashes(input), &r_type, 0, rel, rel_end, h,
                          r_symndx))
      return false;
    bool ifunc = h != nullptr && h->sym_type == STT_ZAQ_IFUNC;
    x86_gc_count count = M.gc_count(r_type);
    switch (count) {
    case x86_gc_count::none: break;
    case x86_gc_count::tls_ld_got: count_down(htab->*M.tls_ld_got); break;
    case x86_gc_count::got:
    case x86_gc_count::plt_and_got:
      if (h != nullptr) {
        if (count == x86_gc_count::plt_and_got)
          count_down(h->plt.refcount);
        count_down(h->got.refcount);
        if (ifunc)
          count_down(h->plt.refcount);
      } else if (local_got != nullptr && r_symndx < symtab_hdr->sh_info) {
        count_down(local_got[r_symndx]);
      }
      break;
    case x86_gc_count::pointer:
      if (h != nullptr && (!info->shared || ifunc))
        count_down(h->plt.refcount);
      break;
    case x86_gc_count::plt:
      if (h != nullptr)
        count_down(h->plt.refcount);
      break;
    case x86_gc_count::got_relative:
      if (h != nullptr && ifunc) {
        count_down(h->got.refcount);
        count_down(h->plt.refcount);
      }
      break;
    }
  }
  return true;
}

// finish_dynamic_symbol and finish_dynamic_sections of the machine of
// record `m` (for the two link hash tables).
template <typename Table>
bool elf_x86_finish_dynamic_symbol(const x86_machine<Table> &m, qel_file *output, qel_link_info *info,
                                   elf_link_hash_entry *h, elf_internal_sym *sym);
template <typename Table>
bool elf_x86_finish_dynamic_sections(const x86_machine<Table> &m, qel_file *output, qel_link_info *info);
