// qel: the object-file library. Core public records and operations: open
// files, sections, canonical symbols, relocations, target vectors,
// architectures, errors and the library's generic hash table.
//
// Every public operation that works on a file dispatches through the target
// vector of that file (the `qel_target` table of function pointers below).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct stat;
struct objalloc_pool;

// ---------------------------------------------------------------------------
// Basic types.

typedef uint64_t qel_vma;        // an address or value, for every target
typedef int64_t qel_signed_vma;  // the same, signed
typedef uint64_t qel_size;       // a size
typedef int64_t file_ptr;        // a file position
typedef uint64_t ufile_ptr;      // a file position known not to be negative
typedef unsigned char qel_byte;
typedef uint32_t flagword;       // a set of flag bits
typedef unsigned long symindex;  // index into an archive's symbol map

struct qel_file;
struct qel_section;
struct qel_symbol;
struct qel_target;
struct qel_arch_info;
struct qel_reloc;
struct reloc_howto;
struct qel_link_info;
struct link_hash_table;
struct link_hash_entry;
struct link_order;
struct section_flag_info;
struct qel_iovec;
struct qel_window;
struct armap_symbol;  // symbol-map record of the archive writer
struct carsym;        // symbol-map entry of the archive reader

// ---------------------------------------------------------------------------
// Errors.

enum qel_error_code : int {
  error_none = 0,
  error_system_call = 1,
  error_invalid_target = 2,
  error_wrong_format = 3,
  error_wrong_object_format = 4,
  error_invalid_operation = 5,
  error_no_memory = 6,
  error_no_symbols = 7,
  error_no_armap = 8,
  error_no_more_archived_files = 9,
  error_malformed_archive = 10,
  error_file_not_recognized = 11,
  error_file_ambiguously_recognized = 12,
  error_no_contents = 13,
  error_nonrepresentable_section = 14,
  error_no_debug_section = 15,
  error_bad_value = 16,
  error_file_truncated = 17,
  error_file_too_big = 18,
  error_on_input = 19,
  error_invalid_error_code = 20,
};

// Stores the code. For error_on_input the two more arguments give the input
// file and the nested code (below error_on_input).
void qel_set_error(qel_error_code code, qel_file *input = nullptr, qel_error_code nested = error_none);
qel_error_code qel_get_error();
const char *qel_errmsg(qel_error_code code);
void qel_perror(const char *text);

typedef void (*qel_error_handler_type)(const char *format, ...);
typedef void (*qel_assert_handler_type)(const char *format, const char *version, const char *file, int line);
qel_error_handler_type qel_set_error_handler(qel_error_handler_type handler);
qel_error_handler_type qel_get_error_handler();
void qel_set_error_program_name(const char *name);
qel_assert_handler_type qel_set_assert_handler(qel_assert_handler_type handler);
qel_assert_handler_type qel_get_assert_handler();

// The current error handler. Its format understands %B (a qel_file *) and %A
// (a qel_section *); their arguments come first, before those of all other
// directives.
extern qel_error_handler_type _qel_error_handler;
void _qel_default_error_handler(const char *format, ...);
void _qel_default_assert_handler(const char *format, const char *version, const char *file, int line);

// Reports a failed consistency check and returns; `file` is the module path
// ("qel/section").
void qel_assert(const char *file, int line);
[[noreturn]] void _qel_abort(const char *file, int line, const char *function);

// The one consistency check of the library: reports (through the assertion
// handler) when `cond` is false, then goes on. A check whose message must
// name a fixed line gives it last: QEL_ASSERT("qel/elfcode", ok, 1516).
#define QEL_ASSERT(module, ...) _qel_assert_that(module, __LINE__, __VA_ARGS__)
inline void _qel_assert_that(const char *module, int line, bool cond) {
  if (!cond)
    qel_assert(module, line);
}
inline void _qel_assert_that(const char *module, int, bool cond, int reported_line) {
  if (!cond)
    qel_assert(module, reported_line);
}

// ---------------------------------------------------------------------------
// Formats, flavours and byte orders.

enum qel_flavour : uint32_t {
  flavour_unknown = 0,
  flavour_aout = 1,
  flavour_coff = 2,
  flavour_ecoff = 3,
  flavour_elf = 5,
  flavour_tekhex = 9,
  flavour_srec = 10,
  flavour_verilog = 11,
  flavour_ihex = 12,
};

enum qel_endian : uint32_t { endian_big = 0, endian_little = 1, endian_unknown = 2 };

enum qel_format : uint32_t {
  format_unknown = 0,
  format_object = 1,
  format_archive = 2,
  format_core = 3,
  format_type_end = 4,  // number of kinds; any larger value is invalid
};

enum qel_direction : uint32_t {
  direction_none = 0,
  direction_read = 1,
  direction_write = 2,
  direction_both = 3,
};

// file_flag bits (qel_file::flags and qel_target::object_flags).
enum : flagword {
  has_relocs = 0x1,
  exec_p = 0x2,
  has_lineno = 0x4,
  has_debug = 0x8,
  has_syms = 0x10,
  has_locals = 0x20,
  dynamic = 0x40,
  wp_text = 0x80,
  d_paged = 0x100,
  traditional_format = 0x400,
  in_memory = 0x800,
  file_linker_created = 0x2000,
  deterministic_output = 0x4000,
  compress = 0x8000,
  decompress = 0x10000,
  plugin = 0x20000,
};

// sec_flag bits (qel_section::flags and qel_target::section_flags).
enum : flagword {
  sec_no_flags = 0,
  sec_alloc = 0x1,
  sec_load = 0x2,
  sec_reloc = 0x4,
  sec_readonly = 0x8,
  sec_code = 0x10,
  sec_data = 0x20,
  sec_rom = 0x40,
  sec_constructor = 0x80,
  sec_has_contents = 0x100,
  sec_never_load = 0x200,
  sec_thread_local = 0x400,
  sec_is_common = 0x1000,
  sec_debugging = 0x2000,
  sec_in_memory = 0x4000,
  sec_exclude = 0x8000,
  sec_sort_entries = 0x10000,
  sec_link_once = 0x20000,
  sec_link_duplicates = 0xc0000,
  sec_link_duplicates_discard = 0x0,
  sec_link_duplicates_one_only = 0x40000,
  sec_link_duplicates_same_size = 0x80000,
  sec_link_duplicates_same_contents = 0xc0000,
  sec_linker_created = 0x100000,
  sec_keep = 0x200000,
  sec_small_data = 0x400000,
  sec_merge = 0x800000,
  sec_strings = 0x1000000,
  sec_group = 0x2000000,
  sec_coff_shared_library = 0x4000000,
  sec_coff_shared = 0x8000000,
  sec_coff_noread = 0x40000000,
};

// sym_flag bits (qel_symbol::flags).
enum : flagword {
  sym_no_flags = 0,
  sym_local = 0x1,
  sym_global = 0x2,
  sym_debugging = 0x4,
  sym_function = 0x8,
  sym_weak = 0x80,
  sym_section = 0x100,
  sym_old_common = 0x200,
  sym_not_at_end = 0x400,
  sym_constructor = 0x800,
  sym_warning = 0x1000,
  sym_indirect = 0x2000,
  sym_file = 0x4000,
  sym_dynamic = 0x8000,
  sym_object = 0x10000,
  sym_debugging_reloc = 0x20000,
  sym_thread_local = 0x40000,
  sym_relc = 0x80000,
  sym_srelc = 0x100000,
  sym_synthetic = 0x200000,
  sym_indirect_function = 0x400000,
  sym_unique = 0x800000,
};

// Kinds of a section's private information (qel_section::sec_info_kind).
enum : unsigned {
  sec_info_none = 0,
  sec_info_stabs = 1,
  sec_info_merge = 2,
  sec_info_eh_frame = 3,
  sec_info_just_syms = 4,
};

// ---------------------------------------------------------------------------
// Generic hash table (chained, string keys). Entries begin with a
// qel_hash_entry; keys and entries live in the table's own allocator.

struct qel_hash_entry {
  qel_hash_entry *next;
  const char *string;
  uint32_t hash;
};

struct qel_hash_table;
typedef qel_hash_entry *(*qel_hash_newfunc_type)(qel_hash_entry *entry, qel_hash_table *table, const char *string);

struct qel_hash_table {
  qel_hash_entry **buckets;
  qel_hash_newfunc_type newfunc;
  objalloc_pool *memory;
  uint32_t size;
  uint32_t count;
  uint32_t entsize;
  unsigned frozen : 1;
  // Growing keeps the order of the entries of each chain, so that entries
  // of one name are found in the same order whatever size the table began at.
  unsigned keep_order : 1;
  // One bit per 256th of the hash values present (set on insertion, never
  // cleared): a lookup whose bit is clear skips the bucket chain, which for
  // the many small per-file tables is a cache miss saved.
  uint64_t present[4];
};

extern unsigned long qel_default_hash_table_size;

bool qel_hash_table_init_n(qel_hash_table *table, qel_hash_newfunc_type newfunc, unsigned entsize, unsigned size);
bool qel_hash_table_init(qel_hash_table *table, qel_hash_newfunc_type newfunc, unsigned entsize);
void qel_hash_table_free(qel_hash_table *table);
qel_hash_entry *qel_hash_lookup(qel_hash_table *table, const char *string, bool create, bool copy);
qel_hash_entry *qel_hash_insert(qel_hash_table *table, const char *string, uint32_t hash);
void qel_hash_rename(qel_hash_table *table, const char *string, qel_hash_entry *entry);
void qel_hash_replace(qel_hash_table *table, qel_hash_entry *old_entry, qel_hash_entry *new_entry);
void *qel_hash_allocate(qel_hash_table *table, unsigned size);
qel_hash_entry *qel_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string);
void qel_hash_traverse(qel_hash_table *table, bool (*func)(qel_hash_entry *, void *), void *info);
void qel_hash_set_default_size(unsigned long n);
uint32_t qel_hash_string(const char *string);  // the table's hash function
// The hash of `string` and its length, in one pass over it.
uint32_t qel_hash_string_length(const char *string, size_t *length);
// A lookup of a string whose hash is already known (qel_hash_string's).
qel_hash_entry *qel_hash_lookup_hashed(qel_hash_table *table, const char *string, uint32_t hash, bool create,
                                       bool copy);
// Start fetching what a later lookup of `hash` reads: its bucket, or the
// first entry of the bucket's chain.
void qel_hash_prefetch(const qel_hash_table *table, uint32_t hash);
void qel_hash_prefetch_chain(const qel_hash_table *table, uint32_t hash);

// String table builder of the COFF and a.out writers.
struct qel_stringtab;
qel_stringtab *_qel_stringtab_init();
qel_stringtab *_qel_xcoff_stringtab_init();
void _qel_stringtab_free(qel_stringtab *tab);
qel_size _qel_stringtab_add(qel_stringtab *tab, const char *string, bool hash, bool copy);
// What _qel_stringtab_add answers when it fails.
inline constexpr qel_size qel_stringtab_failed = ~qel_size{0};
qel_size _qel_stringtab_size(qel_stringtab *tab);
bool _qel_stringtab_emit(qel_file *file, qel_stringtab *tab);

// ---------------------------------------------------------------------------
// Architectures.

enum qel_architecture : uint32_t {
  arch_unknown = 0,
  arch_obscure = 1,
  arch_i960 = 4,
  arch_sparc = 6,
  arch_i386 = 9,
  arch_l1om = 10,
  arch_k1om = 11,
  arch_alpha = 37,
};

// Machine numbers of the i386 family and of l1om and k1om.
enum : unsigned long {
  qel_mach_i386_intel_syntax = 0x1,
  qel_mach_i386_i8086 = 0x2,
  qel_mach_i386_i386 = 0x4,
  qel_mach_x86_64 = 0x8,
  qel_mach_x64_32 = 0x10,
  qel_mach_i386_i386_intel_syntax = 0x5,
  qel_mach_x86_64_intel_syntax = 0x9,
  qel_mach_x64_32_intel_syntax = 0x11,
  qel_mach_l1om = 0x20,
  qel_mach_l1om_intel_syntax = 0x21,
  qel_mach_k1om = 0x40,
  qel_mach_k1om_intel_syntax = 0x41,
};

struct qel_arch_info {
  int bits_per_word;
  int bits_per_address;
  int bits_per_byte;
  qel_architecture arch;
  unsigned long mach;
  const char *arch_name;
  const char *printable_name;
  unsigned int section_align_power;
  bool the_default;
  const qel_arch_info *(*compatible)(const qel_arch_info *a, const qel_arch_info *b);
  bool (*scan)(const qel_arch_info *info, const char *text);
  // A newly allocated (malloc) buffer of `count` fill bytes, or null.
  void *(*fill)(qel_size count, bool big_endian, bool code);
  const qel_arch_info *next;
};

extern const qel_arch_info qel_default_arch_struct;
extern const qel_arch_info qel_i386_arch;
extern const qel_arch_info *const qel_archures_list[];

const qel_arch_info *qel_get_arch_info(const qel_file *file);
void qel_set_arch_info(qel_file *file, const qel_arch_info *info);
qel_architecture qel_get_arch(const qel_file *file);
unsigned long qel_get_mach(const qel_file *file);
unsigned int qel_arch_bits_per_byte(const qel_file *file);
unsigned int qel_arch_bits_per_address(const qel_file *file);
const char *qel_printable_name(const qel_file *file);
const qel_arch_info *qel_scan_arch(const char *text);
const qel_arch_info *qel_lookup_arch(qel_architecture arch, unsigned long mach);
bool qel_default_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach);
bool qel_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach);
const char *qel_printable_arch_mach(qel_architecture arch, unsigned long mach);
unsigned int qel_arch_mach_octets_per_byte(qel_architecture arch, unsigned long mach);
unsigned int qel_octets_per_byte(const qel_file *file);
const char **qel_arch_list();
const qel_arch_info *qel_arch_get_compatible(const qel_file *a, const qel_file *b, bool accept_unknowns);
const qel_arch_info *qel_default_compatible(const qel_arch_info *a, const qel_arch_info *b);
const qel_arch_info *qel_i386_compatible(const qel_arch_info *a, const qel_arch_info *b);
bool qel_default_scan(const qel_arch_info *info, const char *text);
void *qel_arch_default_fill(qel_size count, bool big_endian, bool code);
void *qel_arch_i386_short_nop_fill(qel_size count, bool big_endian, bool code);
void *qel_arch_i386_long_nop_fill(qel_size count, bool big_endian, bool code);

// ---------------------------------------------------------------------------
// Canonical symbols.

struct qel_symbol {
  qel_file *owner;
  const char *name;
  qel_vma value;  // relative to the section's start
  flagword flags;
  qel_section *section;
  union {
    void *p;
    qel_vma i;
  } udata;
};

// Value, class letter and name of a symbol, as listings print them.
struct symbol_info {
  qel_vma value;
  char type;
  const char *name;
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
  const char *stab_name;
};

enum qel_print_symbol_type : int {
  print_symbol_name = 0,
  print_symbol_more = 1,
  print_symbol_all = 2,
};

// A line-number entry of the formats that keep them per section.
struct qel_lineno {
  union {
    qel_symbol *sym;
    qel_vma offset;
  } u;
  unsigned int line_number;
};

qel_symbol *_qel_generic_make_empty_symbol(qel_file *file);
bool qel_is_local_label(qel_file *file, const qel_symbol *symbol);
bool qel_set_symtab(qel_file *file, qel_symbol **symbols, unsigned int count);
void qel_print_symbol_vandf(qel_file *file, FILE *stream, const qel_symbol *symbol);
int qel_decode_symclass(const qel_symbol *symbol);
bool qel_is_undefined_symclass(int letter);
void qel_symbol_info(const qel_symbol *symbol, symbol_info *info);
long _qel_generic_read_minisymbols(qel_file *file, bool dynamic, void **minisymbols, unsigned int *size);
qel_symbol *_qel_generic_minisymbol_to_symbol(qel_file *file, bool dynamic, const void *minisymbol, qel_symbol *spare);
const char *qel_get_stab_name(int type);
struct stab_nearest_line_cache;
bool _qel_stab_section_find_nearest_line(qel_file *file, qel_symbol **symbols, qel_section *section, qel_vma offset,
                                         bool *found, const char **filename, const char **functionname,
                                         unsigned int *line, void **cache);

long qel_get_symtab_upper_bound(qel_file *file);
long qel_canonicalize_symtab(qel_file *file, qel_symbol **symbols);
qel_symbol *qel_make_empty_symbol(qel_file *file);

// ---------------------------------------------------------------------------
// Relocations.

enum qel_reloc_status : int {
  reloc_status_ok = 0,
  reloc_status_overflow = 1,
  reloc_status_outofrange = 2,
  reloc_status_continue = 3,
  reloc_status_notsupported = 4,
  reloc_status_other = 5,
  reloc_status_undefined = 6,
  reloc_status_dangerous = 7,
};

enum complain_overflow : int {
  complain_dont = 0,
  complain_bitfield = 1,
  complain_signed = 2,
  complain_unsigned = 3,
};

// Generic relocation codes. The numbers are fixed: the name table
// qel_reloc_code_real_names has one row per code, 0 to QEL_RELOC_UNUSED.
// Rows without a name here are codes of machines this system does not
// handle; the table names them QEL_RELOC_CODE_<number>.
enum qel_reloc_code_real : int {
  _dummy_first_qel_reloc_code_real = 0,
  QEL_RELOC_64 = 1,
  QEL_RELOC_32 = 2,
  QEL_RELOC_26 = 3,
  QEL_RELOC_24 = 4,
  QEL_RELOC_16 = 5,
  QEL_RELOC_14 = 6,
  QEL_RELOC_8 = 7,
  QEL_RELOC_64_PCREL = 8,
  QEL_RELOC_32_PCREL = 9,
  QEL_RELOC_24_PCREL = 10,
  QEL_RELOC_16_PCREL = 11,
  QEL_RELOC_12_PCREL = 12,
  QEL_RELOC_8_PCREL = 13,
  QEL_RELOC_32_SECREL = 14,
  QEL_RELOC_32_GOT_PCREL = 15,
  QEL_RELOC_16_GOT_PCREL = 16,
  QEL_RELOC_8_GOT_PCREL = 17,
  QEL_RELOC_32_GOTOFF = 18,
  QEL_RELOC_16_GOTOFF = 19,
  QEL_RELOC_LO16_GOTOFF = 20,
  QEL_RELOC_HI16_GOTOFF = 21,
  QEL_RELOC_HI16_S_GOTOFF = 22,
  QEL_RELOC_8_GOTOFF = 23,
  QEL_RELOC_64_PLT_PCREL = 24,
  QEL_RELOC_32_PLT_PCREL = 25,
  QEL_RELOC_24_PLT_PCREL = 26,
  QEL_RELOC_16_PLT_PCREL = 27,
  QEL_RELOC_8_PLT_PCREL = 28,
  QEL_RELOC_64_PLTOFF = 29,
  QEL_RELOC_32_PLTOFF = 30,
  QEL_RELOC_16_PLTOFF = 31,
  QEL_RELOC_LO16_PLTOFF = 32,
  QEL_RELOC_HI16_PLTOFF = 33,
  QEL_RELOC_HI16_S_PLTOFF = 34,
  QEL_RELOC_8_PLTOFF = 35,
  // 54-59: the base-relative family; the a.out relocations name the first two.
  QEL_RELOC_32_BASEREL = 54,
  QEL_RELOC_16_BASEREL = 55,
  QEL_RELOC_BASEREL_56 = 56,
  QEL_RELOC_BASEREL_57 = 57,
  QEL_RELOC_BASEREL_58 = 58,
  QEL_RELOC_BASEREL_59 = 59,
  QEL_RELOC_RVA = 60,
  // 61-73: the codes of the a.out extended relocation form.
  QEL_RELOC_32_PCREL_S2 = 61,
  QEL_RELOC_SPARC_WDISP22 = 62,
  QEL_RELOC_HI22 = 63,
  QEL_RELOC_SPARC13 = 64,
  QEL_RELOC_LO10 = 65,
  QEL_RELOC_SPARC_GOT10 = 66,
  QEL_RELOC_SPARC_GOT13 = 67,
  QEL_RELOC_SPARC_BASE13 = 68,
  QEL_RELOC_SPARC_GOT22 = 69,
  QEL_RELOC_SPARC_PC10 = 70,
  QEL_RELOC_SPARC_PC22 = 71,
  QEL_RELOC_SPARC_WPLT30 = 72,
  QEL_RELOC_SPARC_REV32 = 73,
  QEL_RELOC_386_GOT32 = 340,
  QEL_RELOC_386_PLT32 = 341,
  QEL_RELOC_386_COPY = 342,
  QEL_RELOC_386_GLOB_DAT = 343,
  QEL_RELOC_386_JUMP_SLOT = 344,
  QEL_RELOC_386_RELATIVE = 345,
  QEL_RELOC_386_GOTOFF = 346,
  QEL_RELOC_386_GOTPC = 347,
  QEL_RELOC_386_TLS_TPOFF = 348,
  QEL_RELOC_386_TLS_IE = 349,
  QEL_RELOC_386_TLS_GOTIE = 350,
  QEL_RELOC_386_TLS_LE = 351,
  QEL_RELOC_386_TLS_GD = 352,
  QEL_RELOC_386_TLS_LDM = 353,
  QEL_RELOC_386_TLS_LDO_32 = 354,
  QEL_RELOC_386_TLS_IE_32 = 355,
  QEL_RELOC_386_TLS_LE_32 = 356,
  QEL_RELOC_386_TLS_DTPMOD32 = 357,
  QEL_RELOC_386_TLS_DTPOFF32 = 358,
  QEL_RELOC_386_TLS_TPOFF32 = 359,
  QEL_RELOC_386_TLS_GOTDESC = 360,
  QEL_RELOC_386_TLS_DESC_CALL = 361,
  QEL_RELOC_386_TLS_DESC = 362,
  QEL_RELOC_386_IRELATIVE = 363,
  QEL_RELOC_X86_64_GOT32 = 364,
  QEL_RELOC_X86_64_PLT32 = 365,
  QEL_RELOC_X86_64_COPY = 366,
  QEL_RELOC_X86_64_GLOB_DAT = 367,
  QEL_RELOC_X86_64_JUMP_SLOT = 368,
  QEL_RELOC_X86_64_RELATIVE = 369,
  QEL_RELOC_X86_64_GOTPCREL = 370,
  QEL_RELOC_X86_64_32S = 371,
  QEL_RELOC_X86_64_DTPMOD64 = 372,
  QEL_RELOC_X86_64_DTPOFF64 = 373,
  QEL_RELOC_X86_64_TPOFF64 = 374,
  QEL_RELOC_X86_64_TLSGD = 375,
  QEL_RELOC_X86_64_TLSLD = 376,
  QEL_RELOC_X86_64_DTPOFF32 = 377,
  QEL_RELOC_X86_64_GOTTPOFF = 378,
  QEL_RELOC_X86_64_TPOFF32 = 379,
  QEL_RELOC_X86_64_GOTOFF64 = 380,
  QEL_RELOC_X86_64_GOTPC32 = 381,
  QEL_RELOC_X86_64_GOT64 = 382,
  QEL_RELOC_X86_64_GOTPCREL64 = 383,
  QEL_RELOC_X86_64_GOTPC64 = 384,
  QEL_RELOC_X86_64_GOTPLT64 = 385,
  QEL_RELOC_X86_64_PLTOFF64 = 386,
  QEL_RELOC_X86_64_GOTPC32_TLSDESC = 387,
  QEL_RELOC_X86_64_TLSDESC_CALL = 388,
  QEL_RELOC_X86_64_TLSDESC = 389,
  QEL_RELOC_X86_64_IRELATIVE = 390,
  QEL_RELOC_CTOR = 524,
  // The two vtable codes of the C++ front ends; their numbers lie in the
  // generic rows between the machine groups.
  QEL_RELOC_VTABLE_INHERIT = 1290,
  QEL_RELOC_VTABLE_ENTRY = 1291,
  // The "no relocation" code that the x86 back ends map to their NONE
  // types; it takes the last free row before the end marker.
  QEL_RELOC_NONE = 1746,
  QEL_RELOC_UNUSED = 1747,
};

inline constexpr int qel_reloc_code_count = QEL_RELOC_UNUSED + 1;
extern const char *const qel_reloc_code_real_names[qel_reloc_code_count];
const char *qel_get_reloc_code_name(qel_reloc_code_real code);

struct qel_reloc;
typedef qel_reloc_status (*reloc_special_function)(qel_file *file, qel_reloc *reloc, qel_symbol *symbol, void *data,
                                                   qel_section *input_section, qel_file *output_file,
                                                   char **error_message);

// The size codes of a relocation field (reloc_howto::size) by the bytes of
// the field; the negated ones subtract the relocation.
inline constexpr int reloc_field_1 = 0;
inline constexpr int reloc_field_2 = 1;
inline constexpr int reloc_field_4 = 2;
inline constexpr int reloc_field_none = 3;
inline constexpr int reloc_field_8 = 4;
inline constexpr int reloc_field_16 = 8;
inline constexpr int reloc_field_negated_2 = -1;
inline constexpr int reloc_field_negated_4 = -2;

// One relocation type of a format.
struct reloc_howto {
  unsigned int type;
  unsigned int rightshift;
  int size;  // a reloc_field_* code
  unsigned int bitsize;
  bool pc_relative;
  unsigned int bitpos;
  complain_overflow complain_on_overflow;
  reloc_special_function special_function;
  const char *name;
  bool partial_inplace;
  qel_vma src_mask;
  qel_vma dst_mask;
  bool pcrel_offset;
};

// A canonical relocation entry.
struct qel_reloc {
  qel_symbol **sym_ptr_ptr;
  qel_vma address;
  qel_vma addend;
  const reloc_howto *howto;
};
typedef qel_reloc arelent;

long qel_get_reloc_upper_bound(qel_file *file, qel_section *section);
long qel_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols);
void qel_set_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, unsigned int count);
const reloc_howto *qel_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *qel_reloc_name_lookup(qel_file *file, const char *name);

// ---------------------------------------------------------------------------
// Sections.

struct qel_section;
union qel_section_map {
  link_order *link_order;
  qel_section *s;
};

struct qel_section {
  const char *name;
  int id;
  int index;
  qel_section *next;
  qel_section *prev;
  flagword flags;

  unsigned user_set_vma : 1;      // bit 0
  unsigned linker_mark : 1;       // bit 1
  unsigned linker_has_input : 1;  // bit 2: the driver's "output section has input"
  unsigned gc_mark : 1;           // bit 3
  unsigned compress_status : 2;   // bits 4-5
  unsigned segment_mark : 1;      // bit 6
  unsigned sec_info_kind : 3;     // bits 7-9
  unsigned use_rela_p : 1;        // bit 10
  unsigned sec_flg0 : 1;          // bits 11-16: marks of the formats
  unsigned sec_flg1 : 1;
  unsigned sec_flg2 : 1;
  unsigned sec_flg3 : 1;
  unsigned sec_flg4 : 1;
  unsigned sec_flg5 : 1;
  // log2 of the alignment (0-64).
  unsigned alignment_power : 8;  // bits 17-24

  qel_vma vma;
  qel_vma lma;
  qel_size size;
  qel_size rawsize;
  qel_size compressed_size;
  qel_vma output_offset;
  qel_section *output_section;
  qel_reloc *relocation;
  qel_reloc **orelocation;
  file_ptr filepos;
  file_ptr rel_filepos;
  void *userdata;
  qel_byte *contents;
  qel_section *kept_section;
  void *format_data;
  qel_file *owner;
  qel_symbol *symbol;
  qel_symbol **symbol_ptr_ptr;
  // The pieces of an output section (link orders); during mapping the first
  // and last input section.
  qel_section_map link_order_head;
  qel_section_map link_order_tail;

  // The 32-bit fields together, so that the record has no padding (every
  // input section has one: its size is much of a large link's memory).
  unsigned int reloc_count;
  unsigned int lineno_count;
  unsigned int entsize;
  int target_index;
};
static_assert(sizeof(qel_section) == 216, "qel_section has no padding");

// The section's entry in its file's section table.
struct section_hash_entry {
  qel_hash_entry root;
  qel_section section;
};

// The standard sections shared by all files.
enum { std_section_count = 4 };
extern qel_section std_section[std_section_count];
extern qel_symbol global_syms[std_section_count];
#define qel_com_section_ptr (&std_section[0])
#define qel_und_section_ptr (&std_section[1])
#define qel_abs_section_ptr (&std_section[2])
#define qel_ind_section_ptr (&std_section[3])
inline bool qel_is_com_section(const qel_section *s) {
  return (s->flags & sec_is_common) != 0;
}
inline bool qel_is_und_section(const qel_section *s) {
  return s == qel_und_section_ptr;
}
inline bool qel_is_abs_section(const qel_section *s) {
  return s == qel_abs_section_ptr;
}
inline bool qel_is_ind_section(const qel_section *s) {
  return s == qel_ind_section_ptr;
}
inline bool qel_is_const_section(const qel_section *s) {
  return s >= std_section && s < std_section + std_section_count;
}

extern int section_id;

qel_section *qel_section_init(qel_file *file, qel_section *section);
qel_hash_entry *qel_section_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name);
void qel_section_list_clear(qel_file *file);
qel_section *qel_get_section_by_name(qel_file *file, const char *name);
qel_section *qel_get_next_section_by_name(qel_section *section);
qel_section *qel_get_linker_section(qel_file *file, const char *name);
qel_section *qel_get_section_by_name_if(qel_file *file, const char *name,
                                        bool (*predicate)(qel_file *, qel_section *, void *), void *data);
qel_section *qel_sections_find_if(qel_file *file, bool (*predicate)(qel_file *, qel_section *, void *), void *data);
char *qel_get_unique_section_name(qel_file *file, const char *templat, int *count);
qel_section *qel_make_section_old_way(qel_file *file, const char *name);
qel_section *qel_make_section_anyway_with_flags(qel_file *file, const char *name, flagword flags);
qel_section *qel_make_section_anyway(qel_file *file, const char *name);
qel_section *qel_make_section_with_flags(qel_file *file, const char *name, flagword flags);
qel_section *qel_make_section(qel_file *file, const char *name);
bool qel_set_section_flags(qel_file *file, qel_section *section, flagword flags);
bool qel_set_section_size(qel_file *file, qel_section *section, qel_size size);
void qel_rename_section(qel_file *file, qel_section *section, const char *newname);
void qel_map_over_sections(qel_file *file, void (*function)(qel_file *, qel_section *, void *), void *data);
bool qel_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset, qel_size count);
bool qel_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset, qel_size count);
bool qel_malloc_and_get_section(qel_file *file, qel_section *section, qel_byte **buffer);
// Reads the whole (decompressed) contents into *buffer, allocating it when
// it is null.
bool qel_get_full_section_contents(qel_file *file, qel_section *section, qel_byte **buffer);
bool _qel_generic_new_section_hook(qel_file *file, qel_section *section);
bool qel_generic_is_group_section(qel_file *file, const qel_section *section);
bool qel_generic_discard_group(qel_file *file, qel_section *section);

// ---------------------------------------------------------------------------
// The open file.

struct qel_file {
  int id;
  const char *filename;
  const qel_target *target;
  void *iostream;
  const qel_iovec *iovec;
  qel_file *lru_prev;
  qel_file *lru_next;
  file_ptr where;
  int32_t mtime;
  qel_format format;
  qel_direction direction;
  flagword flags;
  file_ptr origin;
  file_ptr proxy_origin;
  qel_hash_table section_table;
  qel_section *sections;
  qel_section *section_last;
  unsigned int section_count;
  qel_vma start_address;
  unsigned int symcount;
  qel_symbol **outsymbols;
  unsigned int dynsymcount;
  const qel_arch_info *arch_info;
  void *member_data;
  qel_file *my_archive;
  qel_file *archive_next;
  qel_file *archive_head;
  qel_file *nested_archives;
  qel_file *link_next;
  int archive_pass;
  void *tdata;
  void *usrdata;
  objalloc_pool *memory;

  unsigned cacheable : 1;
  unsigned target_defaulted : 1;
  unsigned opened_once : 1;
  unsigned mtime_set : 1;
  unsigned no_export : 1;
  unsigned output_has_begun : 1;
  unsigned has_armap : 1;
  unsigned is_thin_archive : 1;
  unsigned map_is_copy : 1;

  // Read-only map of the whole operating-system file, kept by the
  // descriptor cache for files opened for reading (null when the file is not
  // an ordinary file or cannot be mapped). Outlives the descriptor. A small
  // file is read into memory of its own instead (`map_is_copy`).
  const qel_byte *map_base;
  qel_size map_size;
  file_ptr map_pos;         // position of reads through the map
  struct stat *map_status;  // the file's status when it was mapped

  // Writes to a file opened for writing gather here and reach the
  // descriptor in large pieces (kept by the descriptor cache while the
  // descriptor is open).
  struct qel_write_window *write_window;

  // The entry last made after others of its name in `section_table`, and
  // the id of the first section of that name: making one more section of the
  // name continues from there instead of walking every earlier one.
  struct section_hash_entry *name_run_tail;
  int name_run_head_id;
};

// A member's `member_data` (from the archive's memory). The header copy and
// a short or BSD 4.4 name are stored right after the record.
struct archive_member_data {
  char *arch_header;     // copy of the 60-byte member header
  qel_size parsed_size;  // data bytes, without a BSD 4.4 name
  qel_size extra_size;   // length of a BSD 4.4 name, else 0
  char *filename;
  file_ptr origin;  // position inside a nested archive of a thin archive
};

extern int qel_id_counter;
extern int qel_reserved_id_counter;
extern int qel_use_reserved_id;

void qel_init();
qel_file *_qel_new_qel();
qel_file *_qel_new_qel_contained_in(qel_file *archive);
void _qel_delete_qel(qel_file *file);
bool _qel_free_cached_info(qel_file *file);
qel_file *qel_fopen(const char *filename, const char *target, const char *mode, int fd);
qel_file *qel_openr(const char *filename, const char *target);
qel_file *qel_fdopenr(const char *filename, const char *target, int fd);
qel_file *qel_openstreamr(const char *filename, const char *target, void *stream);
qel_file *qel_openr_iovec(const char *filename, const char *target,
                          void *(*open_func)(qel_file *file, void *open_closure), void *open_closure,
                          file_ptr (*pread_func)(qel_file *file, void *stream, void *buf, file_ptr nbytes,
                                                 file_ptr offset),
                          int (*close_func)(qel_file *file, void *stream),
                          int (*stat_func)(qel_file *file, void *stream, struct stat *sb));
qel_file *qel_openw(const char *filename, const char *target);
qel_file *qel_create(const char *filename, qel_file *templ);
bool qel_make_writable(qel_file *file);
bool qel_make_readable(qel_file *file);
bool qel_close(qel_file *file);
bool qel_close_all_done(qel_file *file);

void *qel_alloc(qel_file *file, qel_size size);
void *qel_alloc2(qel_file *file, qel_size count, qel_size size);
void *qel_zalloc(qel_file *file, qel_size size);
void *qel_zalloc2(qel_file *file, qel_size count, qel_size size);
void qel_release(qel_file *file, void *block);

char *qel_follow_zaq_debuglink(qel_file *file, const char *directory);
qel_section *qel_create_zaq_debuglink_section(qel_file *file, const char *filename);
bool qel_fill_in_zaq_debuglink_section(qel_file *file, qel_section *section, const char *filename);
unsigned long qel_calc_zaq_debuglink_crc32(unsigned long crc, const unsigned char *buf, qel_size len);

// File state saved while a format probe runs.
struct qel_preserve {
  void *marker;
  void *tdata;
  flagword flags;
  const qel_arch_info *arch_info;
  qel_section *sections;
  qel_section *section_last;
  unsigned int section_count;
  qel_hash_table section_table;
};
bool qel_preserve_save(qel_file *file, qel_preserve *preserve);
void qel_preserve_restore(qel_file *file, qel_preserve *preserve);
void qel_preserve_finish(qel_file *file, qel_preserve *preserve);

// ---------------------------------------------------------------------------
// File I/O.

struct qel_iovec {
  file_ptr (*bread)(qel_file *file, void *buf, file_ptr nbytes);
  file_ptr (*bwrite)(qel_file *file, const void *buf, file_ptr nbytes);
  file_ptr (*btell)(qel_file *file);
  int (*bseek)(qel_file *file, file_ptr offset, int whence);
  bool (*bclose)(qel_file *file);
  int (*bflush)(qel_file *file);
  int (*bstat)(qel_file *file, struct stat *sb);
  void *(*bmmap)(qel_file *file, void *addr, qel_size len, int prot, int flags, file_ptr offset);
};

extern const qel_iovec _qel_memory_iovec;
extern const qel_iovec cache_iovec;
extern const qel_iovec opncls_iovec;

// The record of an in-memory file (iostream of a file with `in_memory`).
struct qel_in_memory {
  qel_size size;
  qel_byte *buffer;
};

qel_size qel_bread(void *buffer, qel_size size, qel_file *file);
qel_size qel_bwrite(const void *buffer, qel_size size, qel_file *file);
int qel_seek(qel_file *file, file_ptr position, int whence);
file_ptr qel_tell(qel_file *file);
int qel_flush(qel_file *file);
int qel_stat(qel_file *file, struct stat *status);
long qel_get_mtime(qel_file *file);
file_ptr qel_get_size(qel_file *file);
void *qel_mmap(qel_file *file, void *addr, qel_size len, int prot, int flags, file_ptr offset);

// Contents of `file` from `offset` (relative to the file) for `size` bytes
// without copying, when the file is read through a memory map; null
// otherwise (the caller then reads with qel_seek and qel_bread).
const qel_byte *qel_mapped_contents(qel_file *file, file_ptr offset, qel_size size);

// Descriptor cache.
extern int open_files;
extern qel_file *qel_last_cache;
enum { qel_cache_max_open = 10 };
enum : int {
  cache_no_open = 1,
  cache_no_seek = 2,
  cache_no_seek_error = 4,
};
FILE *qel_open_file(qel_file *file);
// The name of the input whose map holds `address`, or null. Safe to call
// from a signal handler on any thread (a fault inside a map means the file
// shrank under the link).
const char *qel_mapped_input_name(const void *address);
// Forgets the map of `file` before it is unmapped.
void qel_cache_forget_map(qel_file *file);
bool qel_cache_init(qel_file *file);
// As qel_cache_init, for a stream just opened by name (at its start) whose
// descriptor's status is `status`.
bool qel_cache_init_opened(qel_file *file, const struct stat *status);
bool qel_cache_close(qel_file *file);
bool qel_cache_close_all();
FILE *real_fopen(const char *name, const char *mode);
int real_fseek(FILE *stream, file_ptr position, int whence);
file_ptr real_ftell(FILE *stream);

// ---------------------------------------------------------------------------
// Target vectors.

struct qel_target {
  const char *name;
  qel_flavour flavour;
  qel_endian byteorder;
  qel_endian header_byteorder;
  flagword object_flags;
  flagword section_flags;
  char symbol_leading_char;
  char ar_pad_char;
  unsigned char ar_max_namelen;
  unsigned char match_priority;

  // 0-8: data access in the data byte order.
  uint64_t (*get_64)(const void *);
  int64_t (*get_signed_64)(const void *);
  void (*put_64)(uint64_t, void *);
  qel_vma (*get_32)(const void *);
  qel_signed_vma (*get_signed_32)(const void *);
  void (*put_32)(qel_vma, void *);
  qel_vma (*get_16)(const void *);
  qel_signed_vma (*get_signed_16)(const void *);
  void (*put_16)(qel_vma, void *);
  // 9-17: the same in the header byte order.
  uint64_t (*header_get_64)(const void *);
  int64_t (*header_get_signed_64)(const void *);
  void (*header_put_64)(uint64_t, void *);
  qel_vma (*header_get_32)(const void *);
  qel_signed_vma (*header_get_signed_32)(const void *);
  void (*header_put_32)(qel_vma, void *);
  qel_vma (*header_get_16)(const void *);
  qel_signed_vma (*header_get_signed_16)(const void *);
  void (*header_put_16)(qel_vma, void *);

  // 18-21, 22-25, 26-29: indexed by qel_format.
  const qel_target *(*check_format[format_type_end])(qel_file *);
  bool (*set_format[format_type_end])(qel_file *);
  bool (*write_contents[format_type_end])(qel_file *);

  // 30-46: generic.
  bool (*close_and_cleanup)(qel_file *);
  bool (*free_cached_info)(qel_file *);
  bool (*new_section_hook)(qel_file *, qel_section *);
  bool (*get_section_contents)(qel_file *, qel_section *, void *, file_ptr, qel_size);
  bool (*get_section_contents_in_window)(qel_file *, qel_section *, qel_window *, file_ptr, qel_size);
  bool (*copy_private_qel_data)(qel_file *, qel_file *);
  bool (*merge_private_data)(qel_file *, qel_file *);
  bool (*init_private_section_data)(qel_file *, qel_section *, qel_file *, qel_section *, qel_link_info *);
  bool (*copy_private_section_data)(qel_file *, qel_section *, qel_file *, qel_section *);
  bool (*copy_private_symbol_data)(qel_file *, qel_symbol *, qel_file *, qel_symbol *);
  bool (*copy_private_header_data)(qel_file *, qel_file *);
  bool (*spare_true_hook)(qel_file *, flagword);
  bool (*print_private_qel_data)(qel_file *, void *);
  char *(*core_file_failing_command)(qel_file *);
  int (*core_file_failing_signal)(qel_file *);
  bool (*core_file_matches_executable_p)(qel_file *, qel_file *);
  int (*core_file_pid)(qel_file *);

  // 47-57: archives.
  bool (*slurp_armap)(qel_file *);
  bool (*slurp_extended_name_table)(qel_file *);
  bool (*construct_extended_name_table)(qel_file *, char **, qel_size *, const char **);
  void (*truncate_arname)(qel_file *, const char *, char *);
  bool (*write_armap)(qel_file *, unsigned int, armap_symbol *, unsigned int, int);
  void *(*read_ar_hdr)(qel_file *);
  bool (*write_ar_hdr)(qel_file *, qel_file *);
  qel_file *(*openr_next_archived_file)(qel_file *, qel_file *);
  qel_file *(*get_elt_at_index)(qel_file *, symindex);
  int (*generic_stat_arch_elt)(qel_file *, struct stat *);
  bool (*update_armap_timestamp)(qel_file *);

  // 58-72: symbols.
  long (*get_symtab_upper_bound)(qel_file *);
  long (*canonicalize_symtab)(qel_file *, qel_symbol **);
  qel_symbol *(*make_empty_symbol)(qel_file *);
  void (*print_symbol)(qel_file *, void *, qel_symbol *, qel_print_symbol_type);
  void (*get_symbol_info)(qel_file *, qel_symbol *, symbol_info *);
  bool (*is_local_label_name)(qel_file *, const char *);
  bool (*spare_false_hook)(qel_file *, qel_symbol *);
  qel_lineno *(*get_lineno)(qel_file *, qel_symbol *);
  bool (*find_nearest_line)(qel_file *, qel_section *, qel_symbol **, qel_vma, const char **, const char **,
                            unsigned int *);
  bool (*find_nearest_line_discriminator)(qel_file *, qel_section *, qel_symbol **, qel_vma, const char **,
                                          const char **, unsigned int *, unsigned int *);
  bool (*find_line)(qel_file *, qel_symbol **, qel_symbol *, const char **, unsigned int *);
  bool (*find_inliner_info)(qel_file *, const char **, const char **, unsigned int *);
  qel_symbol *(*make_debug_symbol)(qel_file *, void *, unsigned long);
  long (*read_minisymbols)(qel_file *, bool, void **, unsigned int *);
  qel_symbol *(*minisymbol_to_symbol)(qel_file *, bool, const void *, qel_symbol *);

  // 73-76: relocations.
  long (*get_reloc_upper_bound)(qel_file *, qel_section *);
  long (*canonicalize_reloc)(qel_file *, qel_section *, qel_reloc **, qel_symbol **);
  const reloc_howto *(*reloc_type_lookup)(qel_file *, qel_reloc_code_real);
  const reloc_howto *(*reloc_name_lookup)(qel_file *, const char *);

  // 77-78: writing.
  bool (*set_arch_mach)(qel_file *, qel_architecture, unsigned long);
  bool (*set_section_contents)(qel_file *, qel_section *, const void *, file_ptr, qel_size);

  // 79-95: linking.
  int (*sizeof_headers)(qel_file *, qel_link_info *);
  qel_byte *(*get_relocated_section_contents)(qel_file *, qel_link_info *, link_order *, qel_byte *, bool,
                                              qel_symbol **);
  bool (*relax_section)(qel_file *, qel_section *, qel_link_info *, bool *);
  link_hash_table *(*link_hash_table_create)(qel_file *);
  void (*link_hash_table_free)(link_hash_table *);
  bool (*link_add_symbols)(qel_file *, qel_link_info *);
  void (*link_just_syms)(qel_section *, qel_link_info *);
  void (*copy_link_hash_symbol_type)(qel_file *, link_hash_entry *, link_hash_entry *);
  bool (*final_link)(qel_file *, qel_link_info *);
  bool (*link_split_section)(qel_file *, qel_section *);
  bool (*gc_sections)(qel_file *, qel_link_info *);
  bool (*lookup_section_flags)(qel_link_info *, section_flag_info *, qel_section *);
  bool (*merge_sections)(qel_file *, qel_link_info *);
  bool (*is_group_section)(qel_file *, const qel_section *);
  bool (*discard_group)(qel_file *, qel_section *);
  bool (*section_already_linked)(qel_file *, qel_section *, qel_link_info *);
  bool (*define_common_symbol)(qel_file *, qel_link_info *, link_hash_entry *);

  // 96-100: dynamic.
  long (*get_dynamic_symtab_upper_bound)(qel_file *);
  long (*canonicalize_dynamic_symtab)(qel_file *, qel_symbol **);
  long (*get_synthetic_symtab)(qel_file *, long, qel_symbol **, long, qel_symbol **, qel_symbol **);
  long (*get_dynamic_reloc_upper_bound)(qel_file *);
  long (*canonicalize_dynamic_reloc)(qel_file *, qel_reloc **, qel_symbol **);

  const qel_target *alternative_target;
  const void *backend_data;
};

extern const qel_target *const *qel_target_vector;
extern const qel_target *const _qel_target_vector[];
extern const size_t _qel_target_vector_entries;
extern const qel_target *qel_default_vector[2];
struct qel_target_match_row {
  const char *triplet;
  const qel_target *vector;
};
extern const qel_target_match_row qel_target_match[];

const qel_target *find_target(const char *name);
const qel_target *qel_find_target(const char *name, qel_file *file);
bool qel_set_default_target(const char *name);
const char **qel_target_list();
const qel_target *qel_search_for_target(int (*predicate)(const qel_target *, void *), void *data);
const qel_target *qel_get_target_info(const char *name, qel_file *file, bool *is_big_endian, int *underscoring,
                                      const char **default_arch);
bool qel_check_format(qel_file *file, qel_format format);
bool qel_check_format_matches(qel_file *file, qel_format format, char ***matching);
bool qel_set_format(qel_file *file, qel_format format);
const char *qel_format_string(qel_format format);

// The seventeen vectors of the target table.
extern const qel_target qel_elf32_i386_vec;
extern const qel_target i386linux_vec;
extern const qel_target i386pei_vec;
extern const qel_target qel_elf64_x86_64_vec;
extern const qel_target qel_elf32_x86_64_vec;
extern const qel_target qel_elf64_l1om_vec;
extern const qel_target qel_elf64_k1om_vec;
extern const qel_target qel_elf64_little_generic_vec;
extern const qel_target qel_elf64_big_generic_vec;
extern const qel_target qel_elf32_little_generic_vec;
extern const qel_target qel_elf32_big_generic_vec;
extern const qel_target srec_vec;
extern const qel_target symbolsrec_vec;
extern const qel_target verilog_vec;
extern const qel_target tekhex_vec;
extern const qel_target binary_vec;
extern const qel_target ihex_vec;

// ---------------------------------------------------------------------------
// Small public operations and dispatch.

bool qel_set_file_flags(qel_file *file, flagword flags);
bool qel_set_start_address(qel_file *file, qel_vma address);
int qel_get_arch_size(qel_file *file);
int qel_get_sign_extend_vma(qel_file *file);
unsigned int qel_get_gp_size(qel_file *file);
void qel_set_gp_size(qel_file *file, unsigned int size);
qel_vma _qel_get_gp_value(qel_file *file);
void _qel_set_gp_value(qel_file *file, qel_vma value);
qel_vma qel_scan_vma(const char *text, const char **end, int base);
void qel_sprintf_vma(qel_file *file, char *buffer, qel_vma value);
void qel_fprintf_vma(qel_file *file, FILE *stream, qel_vma value);
qel_byte *qel_get_relocated_section_contents(qel_file *file, qel_link_info *info, link_order *order, qel_byte *data,
                                             bool relocatable, qel_symbol **symbols);
bool qel_record_phdr(qel_file *file, unsigned long type, bool flags_valid, flagword flags, bool at_valid, qel_vma at,
                     bool includes_filehdr, bool includes_phdrs, unsigned int count, qel_section **sections);
bool qel_alt_mach_code(qel_file *file, int alternative);
qel_vma qel_emul_get_maxpagesize(const char *target_name);
void qel_emul_set_maxpagesize(const char *target_name, qel_vma size);
qel_vma qel_emul_get_commonpagesize(const char *target_name);
void qel_emul_set_commonpagesize(const char *target_name, qel_vma size);
char *qel_demangle(qel_file *file, const char *name, int options);

// Byte-order access.
qel_vma qel_getb16(const void *p);
qel_vma qel_getl16(const void *p);
qel_signed_vma qel_getb_signed_16(const void *p);
qel_signed_vma qel_getl_signed_16(const void *p);
qel_vma qel_getb32(const void *p);
qel_vma qel_getl32(const void *p);
qel_signed_vma qel_getb_signed_32(const void *p);
qel_signed_vma qel_getl_signed_32(const void *p);
uint64_t qel_getb64(const void *p);
uint64_t qel_getl64(const void *p);
int64_t qel_getb_signed_64(const void *p);
int64_t qel_getl_signed_64(const void *p);
void qel_putb16(qel_vma value, void *p);
void qel_putl16(qel_vma value, void *p);
void qel_putb32(qel_vma value, void *p);
void qel_putl32(qel_vma value, void *p);
void qel_putb64(uint64_t value, void *p);
void qel_putl64(uint64_t value, void *p);
uint64_t qel_get_bits(const void *p, int bits, bool big_endian);
void qel_put_bits(uint64_t value, void *p, int bits, bool big_endian);

// Heap allocation that sets error_no_memory on failure.
void *qel_malloc(qel_size size);
void *qel_malloc2(qel_size count, qel_size size);
void *qel_realloc(void *block, qel_size size);
void *qel_realloc2(void *block, qel_size count, qel_size size);
void *qel_realloc_or_free(void *block, qel_size size);
void *qel_zmalloc(qel_size size);
void *qel_zmalloc2(qel_size count, qel_size size);

unsigned int qel_log2(qel_vma value);
