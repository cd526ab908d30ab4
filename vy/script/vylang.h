// The statement model of a link.
//
// Everything the command line and the scripts say about a link is a tree of
// statements.  The option parser, the script grammar and the MRI reader call
// the builders declared here; the link sequence and the later passes walk the
// tree in order.  Statements, expression nodes, regions and program-header
// entries come from one obstack-like pool (stat_alloc) and are never freed
// before exit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/qellink.h"
#include "vy/vy.h"

union exp_node;
struct memory_region;
struct fill_pattern;
struct segment_entry;

// ---------------------------------------------------------------------------
// Statement kinds and the list record.

enum statement_kind : int {
  stmt_output_section = 0,
  stmt_assignment = 1,
  stmt_input = 2,
  stmt_address = 3,
  stmt_wild = 4,
  stmt_input_section = 5,
  stmt_object_symbols = 6,
  stmt_fill = 7,
  stmt_data = 8,
  stmt_reloc = 9,
  stmt_target = 10,
  stmt_output = 11,
  stmt_padding = 12,
  stmt_group = 13,
  stmt_insert = 14,
  stmt_constructors = 15,
};

union lang_statement_union;

struct lang_statement_header {
  lang_statement_union *next;
  statement_kind kind;
};

// `tail` is the address of the `next` field of the last statement, or of
// `head` for an empty list, so appending never walks the list.
struct lang_statement_list {
  lang_statement_union *head;
  lang_statement_union **tail;
};

// ---------------------------------------------------------------------------
// Patterns of input-section descriptions.

struct name_list {
  name_list *next;
  const char *name;
};

enum sort_kind : int {
  sort_none = 0,
  sort_by_name = 1,
  sort_by_alignment = 2,
  sort_by_name_alignment = 3,
  sort_by_alignment_name = 4,
  sort_never = 5,
  sort_by_init_priority = 6,
};

struct wildcard_spec {
  const char *name;              // null for all
  name_list *exclude_name_list;  // EXCLUDE_FILE patterns
  sort_kind sorted;
  section_flag_info *section_flag_list;
};

struct wildcard_list {
  wildcard_list *next;
  wildcard_spec spec;
};

struct sort_tree_node {
  qel_section *section;
  sort_tree_node *left;
  sort_tree_node *right;
};

struct wild_statement;
struct input_statement;

// The walkers of a wild statement: called for every (file, section, spec)
// that matches.
typedef void (*walk_wild_callback)(wild_statement *wild, wildcard_list *spec, qel_section *section,
                                   section_flag_info *flag_info, input_statement *file, void *data);
typedef void (*walk_wild_section_handler)(wild_statement *wild, input_statement *file, walk_wild_callback callback,
                                          void *data);

// ---------------------------------------------------------------------------
// The sixteen statement records.

// Program-header names of an output section statement, in script order.
struct phdr_name_list {
  phdr_name_list *next;
  const char *name;
  bool used;
};

enum output_sectype : int {
  sectype_normal = 0,
  sectype_overlay = 1,
  sectype_noload = 2,
  sectype_noalloc = 3,
};

// The constraint of an output section statement whose ONLY_IF_RO or
// ONLY_IF_RW is not met: the statement is left out.
inline constexpr int32_t constraint_off = -1;

struct output_section_statement {
  lang_statement_header header;
  lang_statement_list children;
  output_section_statement *next_os;
  output_section_statement *prev_os;
  const char *name;
  struct qel_section *qel_section;
  memory_region *region;
  memory_region *lma_region;
  fill_pattern *fill;
  exp_node *addr_tree;
  exp_node *load_base;
  exp_node *update_dot_tree;
  phdr_name_list *phdrs;
  uint32_t block_value;
  int32_t subsection_alignment;  // power of two; -1 none
  int32_t section_alignment;     // power of two; -1 none
  int32_t constraint;            // 0, ONLY_IF_RO, ONLY_IF_RW, SPECIAL; constraint_off
  uint32_t flags;                // sec_flag
  output_sectype sectype;
  unsigned vma_done : 1;
  unsigned lma_done : 1;
  unsigned all_input_readonly : 1;
  unsigned ignored : 1;
  unsigned keeps_assignments : 1;
  unsigned after_end : 1;
};

struct assignment_statement {
  lang_statement_header header;
  exp_node *exp;
};

struct input_statement {
  lang_statement_header header;
  const char *filename;
  const char *local_sym_name;  // the name for messages ("-lc" for -lc)
  qel_file *the_qel;
  void *reserved;
  lang_statement_union *next_loaded;  // file_chain
  lang_statement_union *next_named;   // input_file_chain
  const char *target;
  input_file_flags flags;
  // The input statement of the script whose INPUT or GROUP named this file,
  // or null.
  const input_statement *included_by;
};

struct address_statement {
  lang_statement_header header;
  const char *section_name;
  exp_node *address;
  segment_entry *segment;
};

struct wild_statement {
  lang_statement_header header;
  const char *filename;  // file pattern; null for all files
  bool filenames_sorted;
  wildcard_list *section_list;
  bool keep_sections;
  lang_statement_list children;
  walk_wild_section_handler walk_handler;
  wildcard_list *handler_data[4];
  sort_tree_node *tree;
  section_flag_info *section_flag_list;
};

struct input_section_statement {
  lang_statement_header header;
  qel_section *section;
};

struct object_symbols_statement {
  lang_statement_header header;
};

struct fill_statement {
  lang_statement_header header;
  fill_pattern *fill;
  int32_t size;
  qel_section *output_section;
};

struct data_statement {
  lang_statement_header header;
  int type;  // QUAD, SQUAD, LONG, SHORT or BYTE
  exp_node *exp;
  uint64_t value;
  qel_section *output_section;
  uint64_t output_offset;
};

struct reloc_statement {
  lang_statement_header header;
  qel_reloc_code_real reloc;
  reloc_howto *howto;
  qel_section *section;
  const char *name;
  exp_node *addend_exp;
  uint64_t addend_value;
  qel_section *output_section;
  uint64_t output_offset;
};

struct target_statement {
  lang_statement_header header;
  const char *target;
};

struct output_statement {
  lang_statement_header header;
  const char *name;
};

struct padding_statement {
  lang_statement_header header;
  uint64_t output_offset;
  uint64_t size;
  qel_section *output_section;
  fill_pattern *fill;
};

struct group_statement {
  lang_statement_header header;
  lang_statement_list children;
};

struct insert_statement {
  lang_statement_header header;
  const char *where;
  bool is_before;
};

struct constructors_statement {
  lang_statement_header header;
};

union lang_statement_union {
  lang_statement_header header;
  output_section_statement output_section_statement;
  assignment_statement assignment_statement;
  input_statement input_statement;
  address_statement address_statement;
  wild_statement wild_statement;
  input_section_statement input_section;
  object_symbols_statement object_symbols_statement;
  fill_statement fill_statement;
  data_statement data_statement;
  reloc_statement reloc_statement;
  target_statement target_statement;
  output_statement output_statement;
  padding_statement padding_statement;
  group_statement group_statement;
  insert_statement insert_statement;
  constructors_statement constructors_statement;
};

// ---------------------------------------------------------------------------
// Input kinds of lang_add_input_file.

enum lang_input_file_enum : int {
  input_kind_library,
  input_kind_symbols_only,
  input_kind_placeholder,
  input_kind_unsearched,
  input_kind_search_file,
  input_kind_file,
};

// ---------------------------------------------------------------------------
// Registries.

struct symbol_chain {
  symbol_chain *next;
  const char *name;
};

struct nocrossrefs_entry {
  nocrossrefs_entry *next;
  name_list *names;
};

struct excluded_lib {
  excluded_lib *next;
  const char *name;
};

// ---------------------------------------------------------------------------
// Globals.

extern lang_statement_list statement_list;
extern lang_statement_list *stat_ptr;
extern lang_statement_list file_chain;
extern lang_statement_list input_file_chain;
extern lang_statement_list lang_output_section_statement;
extern lang_statement_list constructor_list;
extern input_statement *first_file;
// The input statement whose file is being read as a script now, or null:
// the files its INPUT and GROUP commands name are included by it.
extern const input_statement *lang_script_input;
extern output_section_statement *abs_output_section;
extern nocrossrefs_entry *nocrossref_list;
extern symbol_chain entry_symbol;
extern bool entry_from_cmdline;
extern const char *entry_symbol_default;
extern bool undef_from_cmdline;
extern bool had_output_filename;
extern const char *output_target;
extern bool lang_float_flag;
extern bool placed_commons;
extern bool map_option_f;
extern name_list *unique_section_list;
extern excluded_lib *excluded_libs;
extern bool constructors_sorted;
extern output_section_statement *current_section;
extern int lang_statement_iteration;

// ---------------------------------------------------------------------------
// Allocation and lists.

void *stat_alloc(size_t size);
void lang_list_init(lang_statement_list *list);
void lang_statement_append(lang_statement_list *list, lang_statement_union *element, lang_statement_union **field);
lang_statement_union *new_statement(statement_kind kind, size_t size, lang_statement_list *list);
lang_statement_union **lang_list_remove_tail(lang_statement_list *dest, lang_statement_list *orig);
void push_stat_ptr(lang_statement_list *list);
void pop_stat_ptr();

// ---------------------------------------------------------------------------
// Initialisation and traversal.

void lang_init();
void lang_finish();
void lang_final();
void lang_for_each_statement(void (*func)(lang_statement_union *));
void lang_for_each_statement_worker(void (*func)(lang_statement_union *), lang_statement_union *s);
void lang_for_each_input_file(void (*func)(input_statement *));
void lang_for_each_file(void (*func)(input_statement *));

// ---------------------------------------------------------------------------
// Builders.

input_statement *lang_add_input_file(const char *name, lang_input_file_enum file_type, const char *target);
void vylang_add_file(input_statement *entry);
void lang_startup(const char *name);
void lang_add_target(const char *name);

output_section_statement *lang_output_section_statement_lookup(const char *name, int constraint, int create);
output_section_statement *next_matching_output_section_statement(output_section_statement *os, int constraint);
output_section_statement *lang_enter_output_section_statement(const char *output_section_statement_name,
                                                              exp_node *address_exp, output_sectype sectype,
                                                              exp_node *align, exp_node *subalign, exp_node *ebase,
                                                              int constraint);
void lang_leave_output_section_statement(fill_pattern *fill, const char *memspec, phdr_name_list *phdrs,
                                         const char *lma_memspec);
void init_os(output_section_statement *s, uint32_t flags);

void lang_add_file_exclusions(wildcard_list *section_list, name_list *excluded);
void lang_add_wild(wildcard_spec *filespec, wildcard_list *section_list, bool keep_sections);
void lang_section_start(const char *name, exp_node *address, segment_entry *segment);
void lang_add_entry(const char *name, bool cmdline);
void lang_default_entry(const char *name);
void lang_add_fill(fill_pattern *fill);
void lang_add_data(int type, exp_node *exp);
void lang_add_reloc(qel_reloc_code_real reloc, reloc_howto *howto, qel_section *section, const char *name,
                    exp_node *addend);
lang_statement_union *lang_add_assignment(exp_node *exp);
void lang_add_attribute(statement_kind attribute);
void lang_add_output(const char *name, int from_script);
void lang_add_output_format(const char *format, const char *big, const char *little, int from_script);
void lang_add_map(const char *name);
void lang_float(bool maybe);
void lang_add_insert(const char *where, int is_before);
void lang_enter_group();
void lang_leave_group();
void lang_add_nocrossref(name_list *l);
void vylang_add_undef(const char *name, bool cmdline);
void lang_add_unique(const char *name);
void add_excluded_libs(const char *list);
void lang_vy_feature(char *str);

// ---------------------------------------------------------------------------
// Memory regions, program headers and overlays.

struct memory_region_name {
  const char *name;
  memory_region_name *next;
};

struct memory_region {
  memory_region_name names;  // the region's own name, then its aliases
  memory_region *next;
  uint64_t origin;
  uint64_t length;
  uint64_t current;
  output_section_statement *last_os;
  uint32_t flags;
  uint32_t not_flags;
  bool had_full_message;
};

struct phdr_entry {
  phdr_entry *next;
  const char *name;
  uint32_t type;
  bool filehdr;
  bool phdrs;
  exp_node *at;
  exp_node *flags;
};

struct overlay_member {
  overlay_member *next;
  output_section_statement *os;
};

#define DEFAULT_MEMORY_REGION "*default*"

extern memory_region *lang_memory_region_list;
extern memory_region **lang_memory_region_list_tail;
extern phdr_entry *lang_phdr_list;

memory_region *lang_memory_region_lookup(const char *name, bool create);
void lang_memory_region_alias(const char *alias, const char *region_name);
void lang_set_flags(memory_region *ptr, const char *flags, int invert);
void lang_get_regions(memory_region **region, memory_region **lma_region, const char *memspec, const char *lma_memspec,
                      bool have_lma, bool have_vma);
void lang_new_phdr(const char *name, exp_node *type, bool filehdr, bool phdrs, exp_node *at, exp_node *flags);
void lang_enter_overlay(exp_node *vma_expr, exp_node *subalign);
void lang_enter_overlay_section(const char *name);
void lang_leave_overlay_section(fill_pattern *fill, phdr_name_list *phdrs);
void lang_leave_overlay(exp_node *lma_expr, int nocrossrefs, fill_pattern *fill, const char *memspec,
                        phdr_name_list *phdrs, const char *lma_memspec);

// ---------------------------------------------------------------------------
// Version scripts and dynamic lists (vyversion.cc).

// The records version_expr, version_expr_head, version_tree, version_deps
// and dynamic_list are the library's (qel/qellink.h).

enum version_lang_bits : unsigned {
  vers_lang_c = 1,
  vers_lang_cplusplus = 2,
  vers_lang_java = 4,
};

extern int version_index;

version_expr *lang_new_vers_pattern(version_expr *orig, const char *new_name, const char *lang, bool literal_p);
version_tree *lang_new_vers_node(version_expr *globals, version_expr *locals);
void lang_register_vers_node(const char *name, version_tree *version, version_deps *deps);
version_deps *lang_add_vers_depend(version_deps *list, const char *name);
void lang_append_dynamic_list(version_expr *dynamic);
void lang_append_dynamic_list_cpp_typeinfo();
void lang_append_dynamic_list_cpp_new();
void lang_finalize_version_expr_head(version_expr_head *head);
version_expr *lang_vers_match(version_expr_head *head, version_expr *prev, const char *sym);
