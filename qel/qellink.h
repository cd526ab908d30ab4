// qel link interface: the link information record that the driver fills and
// hands to every link operation, the table of callbacks through which the
// library reports to the driver, the link hash table with its entries, and
// the link orders that describe the contents of output sections.
#pragma once

#include "qel/qel.h"

struct open_hash_table;

// ---------------------------------------------------------------------------
// Link hash table.

enum link_hash_type : unsigned char {
  link_hash_new = 0,
  link_hash_undefined = 1,
  link_hash_undefweak = 2,
  link_hash_defined = 3,
  link_hash_defweak = 4,
  link_hash_common = 5,
  link_hash_indirect = 6,
  link_hash_warning = 7,
};

enum link_hash_table_kind : int {
  table_kind_generic = 0,
  table_kind_elf = 1,
};

// Alignment and section of a common symbol (from the table's memory).
struct common_info {
  unsigned int alignment_power;
  qel_section *section;
};

struct link_hash_entry {
  qel_hash_entry root;  // root.string is the symbol name
  link_hash_type type;
  unsigned non_ir_ref : 1;
  // Next entry of the list of undefined symbols; an entry that points to
  // itself is referenced without being on the list.
  link_hash_entry *undef_next;
  union {
    struct {
      qel_file *owner_file;  // the file whose reference created the entry
    } undef;                 // undefined, undefweak
    struct {
      qel_section *section;
      qel_vma value;
    } def;  // defined, defweak
    struct {
      link_hash_entry *link;
      const char *warning;  // warning entries only
    } i;                    // indirect, warning
    struct {
      struct common_info *common_info;
      qel_size size;
    } c;  // common
  } u;
};

// The entries of a link hash table in the order a walk visits them, as the
// last complete walk met them, and the table's shape then (an added entry
// changes the count, growing the buckets). While the table keeps that
// shape, a walk goes down this list, whose entries lie ahead of it in order,
// instead of through the chains, whose next entry is only known once the
// current one is loaded.
struct link_walk_order {
  qel_hash_entry **entries;
  uint32_t count;
  uint32_t capacity;
  qel_hash_entry **buckets;
  uint32_t size;
  uint32_t table_count;
};

struct link_hash_table {
  qel_hash_table table;
  link_hash_entry *undefs;
  link_hash_entry *undefs_tail;
  link_hash_table_kind table_kind;
  link_walk_order walk_order;
};

// Entry of the generic formats' table.
struct generic_link_hash_entry {
  link_hash_entry root;
  bool written;
  qel_symbol *sym;
};

qel_hash_entry *_qel_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string);
qel_hash_entry *_qel_generic_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string);
bool _qel_link_hash_table_init(link_hash_table *table, qel_file *file, qel_hash_newfunc_type newfunc,
                               unsigned int entsize);
link_hash_table *_qel_generic_link_hash_table_create(qel_file *file);
void _qel_generic_link_hash_table_free(link_hash_table *table);
link_hash_entry *qel_link_hash_lookup(link_hash_table *table, const char *string, bool create, bool copy, bool follow);
link_hash_entry *qel_wrapped_link_hash_lookup(qel_file *file, qel_link_info *info, const char *string, bool create,
                                              bool copy, bool follow);
// qel_link_hash_lookup of a string whose qel_hash_string is `hash`.
link_hash_entry *qel_link_hash_lookup_hashed(link_hash_table *table, const char *string, uint32_t hash, bool create,
                                             bool copy, bool follow);
// Calls `func` for every entry of the table, in bucket order and each chain
// in order, a warning entry standing for the entry it names; the table is
// frozen meanwhile and `func` returning false stops the walk. The entries
// (and with `names` their names) a little ahead are loaded into the cache
// while the current one is visited: a walk over a large table otherwise
// waits on one memory read per entry.
void qel_link_hash_walk(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *info, bool names);
// Calls `func` for every entry of the table, in bucket order and each chain
// in order, a warning entry standing for the entry it names; the table is
// frozen meanwhile and `func` returning false stops the walk. The entries
// (and with `names` their names) a little ahead are loaded into the cache
// while the current one is visited.
void qel_link_hash_walk(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *info, bool names);
void qel_link_hash_traverse(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *info);
void qel_link_add_undef(link_hash_table *table, link_hash_entry *entry);
void qel_link_repair_undef_list(link_hash_table *table);
qel_file *hash_entry_qel(link_hash_entry *entry);

// True when making `entry` an indirect symbol to `target` would close a loop
// of indirections (of any length). Then the error "%B: indirect symbol `%s'
// to `%s' is a loop" has been reported with `file`, error_invalid_operation
// is set, and the caller fails.
bool _qel_link_indirect_loop_p(qel_file *file, link_hash_entry *entry, link_hash_entry *target);

// What the offset mappers of edited input sections (exception frames, stabs)
// answer instead of an output offset: the bytes at the offset were removed
// from the output, or they stay but the edit made the field pc-relative, so
// it is relocated in place and never given a dynamic relocation.
constexpr qel_vma qel_offset_removed = (qel_vma)-1;
constexpr qel_vma qel_offset_relative_in_place = (qel_vma)-2;

// ---------------------------------------------------------------------------
// Link orders.

enum link_order_type : int {
  link_order_undefined = 0,
  link_order_indirect = 1,
  link_order_data = 2,
  link_order_section_reloc = 3,
  link_order_symbol_reloc = 4,
};

// The relocation that a relocation link order asks for.
struct link_order_reloc {
  qel_reloc_code_real reloc;
  union {
    qel_section *section;  // section reloc
    const char *name;      // symbol reloc
  } u;
  qel_vma addend;
};

struct link_order {
  link_order *next;
  link_order_type type;
  qel_vma offset;
  qel_size size;
  union {
    struct {
      qel_section *section;
    } indirect;
    struct {
      unsigned int size;  // bytes in the pattern; 0: the architecture's fill
      qel_byte *contents;
    } data;
    struct {
      link_order_reloc *p;
    } reloc;
  } u;
};

link_order *qel_new_link_order(qel_file *output_file, qel_section *section);
unsigned int _qel_count_link_order_relocs(link_order *order);

// ---------------------------------------------------------------------------
// Records the driver builds and the library reads.

// One name of a list (garbage-collection roots).
struct qel_sym_chain {
  qel_sym_chain *next;
  const char *name;
};

// One flag name of an INPUT_SECTION_FLAGS list.
struct flag_info_list {
  flag_info_list *next;
  const char *name;
  bool with;  // true: required, false: excluded
  bool valid;
};

struct section_flag_info {
  flagword only_with_flags;
  flagword not_with_flags;
  flag_info_list *flag_list;
  bool flags_initialized;
};

// Version scripts and dynamic lists (built by the script code).
struct version_expr {
  version_expr *next;
  const char *pattern;
  unsigned literal : 1;
  unsigned symver : 1;
  unsigned script : 1;
  unsigned lang_mask : 3;  // C 1, C++ 2, Java 4
};

struct version_expr_head {
  version_expr *list;
  open_hash_table *htab;
  version_expr *remaining;
  unsigned int mask;
};

struct version_tree;
struct version_deps {
  version_deps *next;
  version_tree *version_needed;
};

// The name index of a version whose name is not yet in .dynstr.
inline constexpr unsigned int version_name_unset = ~0u;

struct version_tree {
  version_tree *next;
  const char *name;
  unsigned int vernum;
  version_expr_head globals;
  version_expr_head locals;
  version_deps *deps;
  unsigned int name_indx;
  bool used;
  version_expr *(*match)(version_expr_head *head, version_expr *prev, const char *sym);
};

struct dynamic_list {
  version_expr_head head;
  version_expr *(*match)(version_expr_head *head, version_expr *prev, const char *sym);
};

// ---------------------------------------------------------------------------
// Link information.

enum strip_mode : unsigned {
  strip_none = 0,
  strip_debugger = 1,
  strip_some = 2,
  strip_all = 3,
};

enum discard_mode : unsigned {
  discard_merge_locals = 0,
  discard_none = 1,
  discard_locals = 2,
  discard_all = 3,
};

enum unresolved_report : unsigned {
  report_unset = 0,
  report_ignore = 1,
  report_warning = 2,
  report_error = 3,
};

// Which definitions of a currently common symbol may pull in an archive
// member; never set by the driver.
enum common_member_pull : unsigned {
  common_pull_none = 0,
  common_pull_text = 1,
  common_pull_data = 2,
  common_pull_all = 3,
};

struct link_callbacks_table;

struct qel_link_info {
  unsigned shared : 1;                                   // 0
  unsigned executable : 1;                               // 1
  unsigned pie : 1;                                      // 2
  unsigned relocatable : 1;                              // 3
  unsigned symbolic : 1;                                 // 4
  unsigned nocopyreloc : 1;                              // 5
  unsigned export_dynamic : 1;                           // 6
  unsigned default_symver : 1;                           // 7
  unsigned gc_sections : 1;                              // 8
  unsigned notice_all : 1;                               // 9
  unsigned loading_lto_outputs : 1;                      // 10
  unsigned strip_discarded : 1;                          // 11
  unsigned dynamic_data : 1;                             // 12
  strip_mode strip : 2;                                  // 13-14
  discard_mode discard : 2;                              // 15-16
  common_member_pull common_pull : 2;                    // 17-18
  unresolved_report unresolved_syms_in_objects : 2;      // 19-20
  unresolved_report unresolved_syms_in_shared_libs : 2;  // 21-22
  unsigned : 1;                                          // 23
  unsigned keep_memory : 1;                              // 24
  unsigned emit_relocs : 1;                              // 25
  unsigned relro : 1;                                    // 26
  unsigned eh_frame_hdr : 1;                             // 27
  unsigned warn_shared_textrel : 1;                      // 28
  unsigned error_textrel : 1;                            // 29
  unsigned emit_hash : 1;                                // 30
  unsigned emit_zaq_hash : 1;                            // 31
  unsigned reduce_memory_overheads : 1;                  // 32
  unsigned traditional_format : 1;                       // 33
  unsigned combreloc : 1;                                // 34
  unsigned default_imported_symver : 1;                  // 35
  unsigned new_dtags : 1;                                // 36
  unsigned no_vy_generated_unwind_info : 1;              // 37
  unsigned task_link : 1;                                // 38
  unsigned allow_multiple_definition : 1;                // 39
  unsigned allow_undefined_version : 1;                  // 40
  unsigned dynamic_list_used : 1;                        // 41
  unsigned execstack : 1;                                // 42
  unsigned noexecstack : 1;                              // 43
  unsigned optimize : 1;                                 // 44
  unsigned print_gc_sections : 1;                        // 45
  unsigned warn_alternate_em : 1;                        // 46

  char wrap_char;
  char path_separator;
  const link_callbacks_table *callbacks;
  link_hash_table *hash;
  qel_hash_table *keep_hash;
  qel_hash_table *notice_hash;
  qel_hash_table *wrap_hash;
  qel_file *output_file;
  qel_file *input_files;
  qel_file **input_files_tail;
  const char *build_id_style;
  qel_section *object_symbols_section;
  qel_sym_chain *gc_sym_list;
  FILE *base_file;
  const char *init_function;
  const char *fini_function;
  int relax_pass;
  int relax_trip;
  int auto_import;
  unsigned int spare_dynamic_tags;
  uint64_t flags;
  uint64_t flags_1;
  qel_vma relro_start;
  qel_vma relro_end;
  struct dynamic_list *dynamic_list;
  version_tree *version_info;
};

// The events of an as-needed shared library that the notice callback gets
// with no entry, in its value and its flags alike.
enum as_needed_event : int {
  as_needed_loading = 0,     // its symbols are about to be added
  as_needed_not_needed = 1,  // nothing used it: its symbols were taken back
  as_needed_needed = 2,      // it is kept
};

// How the library reports the events of a link to the driver. A false
// result of a callback stops the operation that called it.
struct link_callbacks_table {
  bool (*add_archive_element)(qel_link_info *info, qel_file *member, const char *name, qel_file **replacement);
  bool (*multiple_definition)(qel_link_info *info, link_hash_entry *entry, qel_file *nfile, qel_section *nsec,
                              qel_vma nval);
  bool (*multiple_common)(qel_link_info *info, link_hash_entry *entry, qel_file *nfile, link_hash_type ntype,
                          qel_vma nsize);
  bool (*add_to_set)(qel_link_info *info, link_hash_entry *entry, qel_reloc_code_real code, qel_file *file,
                     qel_section *section, qel_vma value);
  bool (*constructor)(qel_link_info *info, bool constructor, const char *name, qel_file *file, qel_section *section,
                      qel_vma value);
  bool (*warning)(qel_link_info *info, const char *warning, const char *symbol, qel_file *file, qel_section *section,
                  qel_vma address);
  bool (*undefined_symbol)(qel_link_info *info, const char *name, qel_file *file, qel_section *section, qel_vma address,
                           bool is_error);
  bool (*reloc_overflow)(qel_link_info *info, link_hash_entry *entry, const char *name, const char *reloc_name,
                         qel_vma addend, qel_file *file, qel_section *section, qel_vma address);
  bool (*reloc_dangerous)(qel_link_info *info, const char *message, qel_file *file, qel_section *section,
                          qel_vma address);
  bool (*unattached_reloc)(qel_link_info *info, const char *name, qel_file *file, qel_section *section,
                           qel_vma address);
  bool (*notice)(qel_link_info *info, link_hash_entry *entry, qel_file *file, qel_section *section, qel_vma value,
                 flagword flags, const char *string);
  void (*einfo)(const char *format, ...);
  void (*info)(const char *format, ...);
  void (*minfo)(const char *format, ...);
  bool (*override_segment_assignment)(qel_link_info *info, qel_file *file, qel_section *current, qel_section *previous,
                                      bool new_segment);
};
