// The records of the DWARF 2-4 lookup shared by its three modules: the
// per-file stash and its units (dwarf2.cc), the line tables
// (dwarf2-line.cc) and the entries of a unit (dwarf2-info.cc). Positions
// in the loaded sections are offsets, and every read goes through a
// qel_cursor over the loaded block.
#pragma once

#include "qel/core/cursor.h"
#include "qel/dwarf/dwarf2.h"

namespace dwarf2 {

// DWARF numbers the reader knows.
enum : unsigned int {
  DW_TAG_entry_point = 0x03,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e,
  DW_TAG_variable = 0x34,

  DW_AT_location = 0x02,
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a,
  DW_AT_decl_line = 0x3b,
  DW_AT_external = 0x3f,
  DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55,
  DW_AT_call_file = 0x58,
  DW_AT_call_line = 0x59,
  DW_AT_linkage_name = 0x6e,
  DW_AT_MIPS_linkage_name = 0x2007,

  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17,
  DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19,
  DW_FORM_ref_sig8 = 0x20,

  DW_OP_addr = 0x03,
};

inline constexpr unsigned int abbrev_hash_size = 121;
inline constexpr unsigned int hash_query_threshold = 100;

// One loaded debugging section: the owned block and the size read.
struct loaded_section {
  qel_byte *data;
  qel_size size;
  qel_span span() const { return {data, size}; }
};

struct arange_entry {
  arange_entry *next;
  qel_vma low;
  qel_vma high;  // exclusive; 0 in the first entry: the list is empty
};

struct attr_abbrev {
  uint32_t name;
  uint32_t form;
};

struct abbrev_info {
  uint32_t number;
  uint32_t tag;
  uint32_t has_children;
  uint32_t num_attrs;
  attr_abbrev *attrs;  // heap, grown four at a time
  abbrev_info *next;
};

struct dwarf_block {
  uint32_t size;
  const qel_byte *data;  // inside the loaded section
};

struct dwarf_attribute {
  uint32_t name;
  uint32_t form;
  union {
    const char *str;
    dwarf_block *blk;
    uint64_t val;
    int64_t sval;
  } u;
};

struct line_file_entry {
  const char *name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

struct line_info {
  line_info *older;
  qel_vma address;
  char *filename;  // on the file's memory; null when empty
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  uint8_t end_sequence;
};

struct line_sequence {
  qel_vma low_pc;
  line_sequence *older;
  line_info *last_line;  // the newest row: its address ends the sequence
};

struct line_info_table {
  qel_file *file;
  uint32_t num_files;
  uint32_t num_dirs;
  uint32_t num_sequences;
  const char *comp_dir;
  const char **dirs;         // heap
  line_file_entry *files;    // heap
  line_sequence *sequences;  // a list while decoding, then an array
  line_info *lcl_head;       // heads the run of rows received out of order
};

struct funcinfo {
  funcinfo *older;
  funcinfo *caller;
  char *caller_file;  // heap
  uint32_t caller_line;
  char *file;  // heap
  uint32_t line;
  uint32_t tag;
  const char *name;
  arange_entry ranges;
  qel_section *sec;
};

struct varinfo {
  varinfo *older;
  char *file;  // heap
  uint32_t line;
  uint32_t tag;
  const char *name;
  qel_vma addr;
  qel_section *sec;
  unsigned on_stack : 1;
};

struct comp_unit {
  comp_unit *older;
  comp_unit *newer;
  qel_file *file;
  arange_entry ranges;
  const char *name;
  abbrev_info **abbrevs;
  bool error;
  const char *comp_dir;
  bool has_line_info;
  qel_size unit_start;     // offset of the initial length in the info block
  qel_size section_start;  // offset of the unit's info section in the block
  uint32_t line_offset;
  qel_size first_child;
  qel_size end;
  line_info_table *line_table;
  funcinfo *function_table;
  varinfo *variable_table;
  dwarf2_stash *stash;
  int version;
  uint8_t addr_size;
  uint8_t offset_size;
  qel_vma base_address;
  bool cached;  // the unit's records are in the hash tables
};

struct info_list_node {
  info_list_node *next;
  void *info;
};

struct info_hash_entry {
  qel_hash_entry root;
  info_list_node *head;
};

struct info_hash_table {
  qel_hash_table base;
};

struct adjusted_section {
  qel_section *section;
  qel_vma adj_vma;
};

enum hash_state : int { hash_off = 0, hash_on = 1, hash_disabled = 2 };

}  // namespace dwarf2

struct dwarf2_stash {
  dwarf2::comp_unit *all_comp_units;
  dwarf2::comp_unit *last_comp_unit;
  const dwarf_debug_section *debug_sections;
  bool have_info;  // false: the file has no usable info
  qel_size info_ptr;
  qel_size info_end;
  qel_file *debug_file;
  qel_section *info_section;
  qel_size sec_info_ptr;
  qel_byte *info_memory;  // heap
  qel_symbol **syms;
  dwarf2::loaded_section abbrev;
  dwarf2::loaded_section line;
  dwarf2::loaded_section str;
  dwarf2::loaded_section ranges;
  dwarf2::funcinfo *inliner_chain;
  unsigned int adjusted_section_count;
  dwarf2::adjusted_section *adjusted_sections;
  int info_hash_count;
  dwarf2::info_hash_table *funcinfo_hash_table;
  dwarf2::info_hash_table *varinfo_hash_table;
  dwarf2::comp_unit *hash_units_head;
  int info_hash_status;
};

namespace dwarf2 {

// Reports a "Dwarf Error: ..." message and sets error_bad_value.
void dwarf_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Loads row `index` of the stash's name table into `loaded` once, then
// checks `offset` against its size.
bool read_section(qel_file *file, const dwarf_debug_section *row, qel_symbol **symbols, qel_size offset,
                  loaded_section *loaded, dwarf2_stash *stash);

// Reads a section relocated as the lookup reads every section: each
// section its own output section at offset 0.
qel_byte *read_relocated(qel_file *file, qel_section *section, qel_byte *buffer, qel_symbol **symbols);

// An address of the unit's size, widened as the file's back end says.
bool read_address(const comp_unit *unit, qel_cursor *c, qel_vma *address);

bool arange_add(const comp_unit *unit, arange_entry *first, qel_vma low, qel_vma high);

// dwarf2-line.cc
line_info_table *decode_line_info(comp_unit *unit, dwarf2_stash *stash);
bool lookup_address_in_line_info_table(line_info_table *table, qel_vma addr, const char **filename, unsigned int *line,
                                       unsigned int *discriminator);
char *concat_filename(line_info_table *table, unsigned int file);

// dwarf2-info.cc
comp_unit *parse_comp_unit(dwarf2_stash *stash, qel_size unit_length, qel_size info_ptr_unit, unsigned int offset_size);
bool scan_unit_for_symbols(comp_unit *unit);
bool read_rangelist(comp_unit *unit, arange_entry *ranges, uint64_t offset);
void free_abbrevs(abbrev_info **abbrevs);

}  // namespace dwarf2
