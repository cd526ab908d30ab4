// The a.out object format: the exec header, the symbol and relocation
// records as a file holds them, the per-file record, the back-end record
// through which a target (i386 Linux) adapts the generic a.out module
// (qel/aout/aoutx.cc, prefix aout_32_), the a.out link hash table, and the
// i386 Linux target's own operations (qel/aout/i386linux.cc).
#pragma once

#include "qel/core/stab.h"
#include "qel/qel.h"
#include "qel/qellink.h"

// ---------------------------------------------------------------------------
// The exec header: eight 32-bit words in the header byte order.

inline constexpr unsigned int EXEC_BYTES_SIZE = 32;
inline constexpr unsigned int exec_info_offset = 0;
inline constexpr unsigned int exec_text_offset = 4;
inline constexpr unsigned int exec_data_offset = 8;
inline constexpr unsigned int exec_bss_offset = 12;
inline constexpr unsigned int exec_syms_offset = 16;
inline constexpr unsigned int exec_entry_offset = 20;
inline constexpr unsigned int exec_trsize_offset = 24;
inline constexpr unsigned int exec_drsize_offset = 28;

// Magic numbers (the low 16 bits of a_info).
inline constexpr unsigned int OMAGIC = 0x107;  // text and data contiguous
inline constexpr unsigned int NMAGIC = 0x108;  // write-protected text
inline constexpr unsigned int ZMAGIC = 0x10b;  // demand paged
inline constexpr unsigned int QMAGIC = 0xcc;   // demand paged, header in the first text page

// Machine types (bits 16-23 of a_info).
inline constexpr unsigned int M_UNKNOWN = 0;
inline constexpr unsigned int M_386 = 100;

// Bit 31 of a_info: the file is dynamic.
inline constexpr uint32_t EXEC_DYNAMIC = 0x80000000u;

inline constexpr unsigned int N_MAGIC(uint32_t info) {
  return info & 0xffff;
}
inline constexpr unsigned int N_MACHTYPE(uint32_t info) {
  return (info >> 16) & 0xff;
}
inline constexpr uint32_t N_SET_INFO(unsigned int magic, unsigned int machine, unsigned int flags) {
  return (magic & 0xffff) | ((machine & 0xff) << 16) | ((flags & 0xff) << 24);
}

// The header in memory: a_info and the other seven words widened.
struct aout_exec_header {
  int32_t a_info;
  qel_vma a_text;
  qel_vma a_data;
  qel_vma a_bss;
  qel_vma a_syms;
  qel_vma a_entry;
  qel_vma a_trsize;
  qel_vma a_drsize;
};

// ---------------------------------------------------------------------------
// Symbols: 12-byte records, then the string table (its 4-byte size counts
// itself).

inline constexpr unsigned int EXTERNAL_NLIST_SIZE = 12;
inline constexpr unsigned int nlist_strx_offset = 0;
inline constexpr unsigned int nlist_type_offset = 4;
inline constexpr unsigned int nlist_other_offset = 5;
inline constexpr unsigned int nlist_desc_offset = 6;
inline constexpr unsigned int nlist_value_offset = 8;
inline constexpr unsigned int BYTES_IN_WORD = 4;  // the string table's size word

// The type byte. The stab codes this module reads (N_SO, N_SLINE, N_BINCL,
// ...) come from qel/core/stab.h.
inline constexpr unsigned char N_EXT = 0x01;
inline constexpr unsigned char N_TYPE = 0x1e;
inline constexpr unsigned char N_STAB = 0xe0;
inline constexpr unsigned char N_ABS = 0x02;
inline constexpr unsigned char N_TEXT = 0x04;
inline constexpr unsigned char N_DATA = 0x06;
inline constexpr unsigned char N_BSS = 0x08;
inline constexpr unsigned char N_INDR = 0x0a;
inline constexpr unsigned char N_FN_SEQ = 0x0c;
inline constexpr unsigned char N_WEAKU = 0x0d;
inline constexpr unsigned char N_WEAKA = 0x0e;
inline constexpr unsigned char N_WEAKT = 0x0f;
inline constexpr unsigned char N_WEAKD = 0x10;
inline constexpr unsigned char N_WEAKB = 0x11;
inline constexpr unsigned char N_COMM = 0x12;
inline constexpr unsigned char N_SETA = 0x14;
inline constexpr unsigned char N_SETT = 0x16;
inline constexpr unsigned char N_SETD = 0x18;
inline constexpr unsigned char N_SETB = 0x1a;
inline constexpr unsigned char N_SETV = 0x1c;
inline constexpr unsigned char N_WARNING = 0x1e;
inline constexpr unsigned char N_FN = 0x1f;

inline constexpr bool aout_is_stab(unsigned char type) {
  return (type & N_STAB) != 0;
}
inline constexpr bool aout_is_set_type(unsigned char type) {
  unsigned char kind = type & ~N_EXT;
  return kind == N_SETA || kind == N_SETT || kind == N_SETD || kind == N_SETB;
}

// One symbol record in host form, as read and checked (its name lies inside
// the string table). The file's records are kept in this form.
struct aout_raw_symbol {
  uint32_t n_strx;
  unsigned char n_type;
  unsigned char n_other;
  uint16_t n_desc;
  uint32_t n_value;
};
static_assert(sizeof(aout_raw_symbol) == EXTERNAL_NLIST_SIZE, "a raw symbol is one record's size");

// The canonical a.out symbol: the generic symbol and the raw fields.
struct aout_symbol {
  qel_symbol symbol;
  short desc;
  char other;
  unsigned char type;
};

// ---------------------------------------------------------------------------
// Relocations. The standard form: 8 bytes; the extended form: 12.

inline constexpr unsigned int RELOC_STD_SIZE = 8;
inline constexpr unsigned int RELOC_EXT_SIZE = 12;

// Byte 7 of a standard record, little-endian header.
inline constexpr unsigned char RELOC_STD_BITS_PCREL_LITTLE = 0x01;
inline constexpr unsigned char RELOC_STD_BITS_LENGTH_LITTLE = 0x06;
inline constexpr unsigned int RELOC_STD_BITS_LENGTH_SH_LITTLE = 1;
inline constexpr unsigned char RELOC_STD_BITS_EXTERN_LITTLE = 0x08;
inline constexpr unsigned char RELOC_STD_BITS_BASEREL_LITTLE = 0x10;
inline constexpr unsigned char RELOC_STD_BITS_JMPTABLE_LITTLE = 0x20;
inline constexpr unsigned char RELOC_STD_BITS_RELATIVE_LITTLE = 0x40;
// The same, big-endian header.
inline constexpr unsigned char RELOC_STD_BITS_PCREL_BIG = 0x80;
inline constexpr unsigned char RELOC_STD_BITS_LENGTH_BIG = 0x60;
inline constexpr unsigned int RELOC_STD_BITS_LENGTH_SH_BIG = 5;
inline constexpr unsigned char RELOC_STD_BITS_EXTERN_BIG = 0x10;
inline constexpr unsigned char RELOC_STD_BITS_BASEREL_BIG = 0x08;
inline constexpr unsigned char RELOC_STD_BITS_JMPTABLE_BIG = 0x04;
inline constexpr unsigned char RELOC_STD_BITS_RELATIVE_BIG = 0x02;
// Byte 7 of an extended record.
inline constexpr unsigned char RELOC_EXT_BITS_EXTERN_LITTLE = 0x01;
inline constexpr unsigned int RELOC_EXT_BITS_TYPE_SH_LITTLE = 3;
inline constexpr unsigned char RELOC_EXT_BITS_EXTERN_BIG = 0x80;
inline constexpr unsigned char RELOC_EXT_BITS_TYPE_BIG = 0x1f;

// The fields of a standard record.
struct aout_std_reloc {
  uint32_t r_address;
  uint32_t r_index;  // 24 bits
  bool r_pcrel;
  unsigned int r_length;
  bool r_extern;
  bool r_baserel;
  bool r_jmptable;
  bool r_relative;
};

// Rows of the standard description table: r_length + 4 pcrel + 8 baserel
// + 16 jmptable + 32 relative.
inline constexpr unsigned int aout_std_howto_rows = 41;
inline constexpr unsigned int aout_ext_howto_rows = 27;
extern const reloc_howto aout_32_std_howto_table[aout_std_howto_rows];
extern const reloc_howto aout_32_ext_howto_table[aout_ext_howto_rows];

// The row of a standard record's flags (may be past the table or empty).
inline unsigned int aout_std_howto_index(const aout_std_reloc &r) {
  return r.r_length + 4 * r.r_pcrel + 8 * r.r_baserel + 16 * r.r_jmptable + 32 * r.r_relative;
}
// The description of a row, or null for an empty row or one past the table.
const reloc_howto *aout_std_howto(unsigned int index);

void aout_32_get_std_reloc(qel_file *file, const qel_byte *bytes, aout_std_reloc *out);
void aout_32_put_std_reloc(qel_file *file, const aout_std_reloc &in, qel_byte *bytes);

// ---------------------------------------------------------------------------
// Per-file and back-end records.

enum aout_subformat : int { subformat_default = 0, subformat_qmagic = 2 };
enum aout_magic_kind : int { magic_undecided = 0, magic_z = 1, magic_o = 2, magic_n = 3 };

struct aout_link_hash_entry;

struct aout_file_data {
  aout_exec_header *exec_header;
  aout_symbol *symbols;
  qel_section *text_section;
  qel_section *data_section;
  qel_section *bss_section;
  file_ptr symbol_filepos;
  file_ptr string_filepos;
  unsigned int reloc_entry_size;
  unsigned int symbol_entry_size;
  unsigned long page_size;
  unsigned long segment_size;
  unsigned long zmagic_disk_block_size;
  unsigned long exec_header_size;
  aout_subformat subformat;
  aout_magic_kind magic_kind;
  char *line_buffer;
  aout_raw_symbol *external_symbols;
  qel_size external_symbol_count;
  char *external_strings;
  qel_size external_string_size;
  aout_link_hash_entry **symbol_hashes;
};

// The per-file record's header lives behind it, in the same allocation.
struct aout_file_data_with_header {
  aout_file_data data;
  aout_exec_header header;
};

inline aout_file_data *aout_data(const qel_file *file) {
  return static_cast<aout_file_data *>(file->tdata);
}
inline aout_exec_header *exec_hdr(const qel_file *file) {
  return aout_data(file)->exec_header;
}

struct aout_backend_data {
  unsigned char zmagic_contiguous;
  unsigned char text_includes_header;
  unsigned char entry_is_text_address;
  qel_vma default_text_vma;
  bool (*set_sizes)(qel_file *file);
  unsigned char exec_header_not_counted;
  bool (*add_dynamic_symbols)(qel_file *file, qel_link_info *info, aout_raw_symbol **symbols, qel_size *count,
                              char **strings);
  bool (*add_one_symbol)(qel_link_info *info, qel_file *file, const char *name, flagword flags, qel_section *section,
                         qel_vma value, const char *string, bool copy, bool collect, link_hash_entry **hashp);
  bool (*link_dynamic_object)(qel_link_info *info, qel_file *file);
  bool (*write_dynamic_symbol)(qel_file *output, qel_link_info *info, aout_link_hash_entry *entry);
  bool (*check_dynamic_reloc)(qel_link_info *info, qel_file *input, qel_section *section, aout_link_hash_entry *entry,
                              void *record, qel_byte *contents, bool *skip, qel_vma *relocation);
  bool (*finish_dynamic_link)(qel_file *output, qel_link_info *info);
};

inline const aout_backend_data *aout_backend(const qel_file *file) {
  return static_cast<const aout_backend_data *>(file->target->backend_data);
}

// The file layout of a header (all quantities unsigned, wrapping).
struct aout_layout {
  qel_vma text_offset;  // TXTOFF
  qel_vma text_size;    // TXTSIZE
  qel_vma text_addr;    // TXTADDR
  qel_vma data_offset;  // DATOFF
  qel_vma data_addr;
  qel_vma bss_addr;
  qel_vma trel_offset;  // TRELOFF
  qel_vma drel_offset;  // DRELOFF
  qel_vma sym_offset;   // SYMOFF
  qel_vma str_offset;   // STROFF
};
aout_layout aout_32_layout(const aout_exec_header &header);

// ---------------------------------------------------------------------------
// The generic module (aout_32_).

void aout_32_swap_exec_header_in(qel_file *file, const qel_byte raw[EXEC_BYTES_SIZE], aout_exec_header *out);
void aout_32_swap_exec_header_out(qel_file *file, const aout_exec_header *in, qel_byte raw[EXEC_BYTES_SIZE]);
const qel_target *aout_32_some_aout_object_p(qel_file *file, const aout_exec_header *header,
                                             const qel_target *(*callback)(qel_file *));
bool aout_32_mkobject(qel_file *file);
bool aout_32_make_sections(qel_file *file);
bool aout_32_new_section_hook(qel_file *file, qel_section *section);
unsigned int aout_32_machine_type(qel_architecture arch, unsigned long mach, bool *unknown);
bool aout_32_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach);
bool aout_32_adjust_sizes_and_vmas(qel_file *file, qel_size *text_size, file_ptr *text_end);
bool aout_32_set_section_contents(qel_file *file, qel_section *section, const void *data, file_ptr offset,
                                  qel_size count);
int aout_32_sizeof_headers(qel_file *file, qel_link_info *info);

// The file's size in bytes (a member's own size), or 0 when unknown.
qel_size aout_file_size(qel_file *file);

bool aout_get_external_symbols(qel_file *file);
bool aout_32_translate_symbol_table(qel_file *file, aout_symbol *out, const aout_raw_symbol *raw, qel_size count,
                                    const char *strings, qel_size string_size);
bool aout_32_slurp_symbol_table(qel_file *file);
long aout_32_get_symtab_upper_bound(qel_file *file);
long aout_32_canonicalize_symtab(qel_file *file, qel_symbol **symbols);
qel_symbol *aout_32_make_empty_symbol(qel_file *file);
bool aout_32_write_syms(qel_file *file);
bool emit_stringtab(qel_file *file, qel_stringtab *table);
void aout_32_print_symbol(qel_file *file, void *stream, qel_symbol *symbol, qel_print_symbol_type how);
void aout_32_get_symbol_info(qel_file *file, qel_symbol *symbol, symbol_info *info);
long aout_32_read_minisymbols(qel_file *file, bool dynamic, void **minisymbols, unsigned int *size);
qel_symbol *aout_32_minisymbol_to_symbol(qel_file *file, bool dynamic, const void *minisymbol, qel_symbol *spare);
bool aout_32_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                               const char **filename, const char **functionname, unsigned int *line);
qel_lineno *aout_32_get_lineno(qel_file *file, qel_symbol *symbol);
bool aout_32_qel_free_cached_info(qel_file *file);

const reloc_howto *aout_32_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *aout_32_reloc_name_lookup(qel_file *file, const char *name);
void aout_32_swap_std_reloc_in(qel_file *file, const qel_byte *bytes, qel_reloc *out, qel_symbol **symbols,
                               qel_size symbol_count);
void aout_32_swap_ext_reloc_in(qel_file *file, const qel_byte *bytes, qel_reloc *out, qel_symbol **symbols,
                               qel_size symbol_count);
void aout_32_swap_std_reloc_out(qel_file *file, const qel_reloc *reloc, qel_byte *bytes);
void aout_32_swap_ext_reloc_out(qel_file *file, const qel_reloc *reloc, qel_byte *bytes);
bool aout_32_slurp_reloc_table(qel_file *file, qel_section *section, qel_symbol **symbols);
long aout_32_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols);
long aout_32_get_reloc_upper_bound(qel_file *file, qel_section *section);
bool aout_32_squirt_out_relocs(qel_file *file, qel_section *section);

// ---------------------------------------------------------------------------
// Linking (qel/aout/aoutx-link.cc).

struct aout_link_hash_entry {
  link_hash_entry root;
  bool written;  // written to the output symbol table, or left out by stripping
  int indx;      // output symbol index; -1 none yet, -2 to be written even when stripped
};

// The index of an entry that must be written whatever stripping says.
inline constexpr int aout_indx_forced = -2;
inline constexpr int aout_indx_none = -1;

struct aout_link_hash_table {
  link_hash_table root;
};

inline aout_link_hash_table *aout_hash_table(const qel_link_info *info) {
  return reinterpret_cast<aout_link_hash_table *>(info->hash);
}

link_hash_table *aout_32_link_hash_table_create(qel_file *output);
bool aout_32_link_hash_table_init(aout_link_hash_table *table, qel_file *output, qel_hash_newfunc_type newfunc,
                                  unsigned int entsize);
qel_hash_entry *aout_32_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name);
bool aout_32_link_add_symbols(qel_file *file, qel_link_info *info);
bool aout_link_free_symbols(qel_file *file);
bool aout_32_final_link(qel_file *output, qel_link_info *info,
                        void (*callback)(qel_file *, file_ptr *, file_ptr *, file_ptr *));

// ---------------------------------------------------------------------------
// The i386 Linux target (qel/aout/i386linux.cc).

extern const aout_backend_data i386linux_backend_data;
bool i386linux_set_sizes(qel_file *file);
bool qel_i386linux_size_dynamic_sections(qel_file *output, qel_link_info *info);

// The Linux link hash table: the a.out table and the fixups that the
// ".linux-dynamic" table will hold.
struct linux_fixup {
  linux_fixup *next;
  aout_link_hash_entry *target;  // the symbol whose final address is stored
  qel_vma value;                 // the place in the shared library image
  bool jump;                     // a jump whose displacement is set
  bool builtin;                  // kept apart in the table's second half
};

struct linux_link_hash_table {
  aout_link_hash_table root;
  qel_file *dynamic_object;  // owner of ".linux-dynamic"
  qel_size fixup_count;
  qel_size local_builtin_count;
  linux_fixup *fixup_list;  // newest first
};

link_hash_table *linux_link_hash_table_create(qel_file *output);
bool linux_add_one_symbol(qel_link_info *info, qel_file *file, const char *name, flagword flags, qel_section *section,
                          qel_vma value, const char *string, bool copy, bool collect, link_hash_entry **hashp);
bool linux_finish_dynamic_link(qel_file *output, qel_link_info *info);
