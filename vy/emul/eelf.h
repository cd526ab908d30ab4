// The ELF emulation template.
//
// The five ELF emulations (elf_i386, elf_x86_64, elf32_x86_64, elf_l1om and
// elf_k1om) share this one implementation. Each instance module
// (vy/emul/eelf_i386.cc and its siblings) holds a constants record and its own
// module state in an `elf_emulation`, defines its hook functions under its
// own prefix (zemelf_i386_before_parse and so on) as calls of the template
// functions below with its instance, and fills its hook table with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qel/qel.h"
#include "vy/emul/elf-scripts.h"

struct input_statement;
union exp_node;
union lang_statement_union;
struct link_needed_list;
struct long_option;
struct output_section_statement;
struct qel_section;
struct search_dir_entry;

// The constants of one instance.
struct elf_emulation_constants {
  const char *emulation_name;  // "elf_i386"
  const char *target_name;     // the default output target, "elf32-i386"
  const char *arch_name;       // the output architecture, "i386"
  qel_architecture arch_code;  // its architecture code
  const char *module_name;     // "eelf_i386": shown by the instance's consistency checks
  bool full_needed_search;     // false: only -rpath-link and the library directories
  const elf_script_constants *scripts;
};

// One row of an orphan placement table.
struct orphan_place {
  const char *name;              // the anchor's output section; null for the relocation row
  flagword flags;                // given to the anchor when it has none
  output_section_statement *os;  // the anchor, found on first use
  // Where lang_insert_orphan puts the next orphan of this row.
  qel_section **section;
  lang_statement_union **stmt;
  lang_statement_union **os_tail;
};

enum orphan_row : int {
  orphan_text,
  orphan_rodata,
  orphan_data,
  orphan_bss,
  orphan_rel,
  orphan_interp,
  orphan_sdata,
  orphan_nonalloc,
  orphan_row_count
};

// Accumulator of the vy.so.conf reader.
struct so_conf_list {
  char *path;    // separator-joined directories, null until the first
  size_t len;    // characters used
  size_t alloc;  // bytes allocated
};

// File identity, as qel_stat gives it.
struct needed_file_status {
  uint64_t device;
  uint64_t inode;
};

// The module state of one instance: static, zero at start, never freed.
struct elf_emulation_state {
  char *audit;     // --audit libraries, separator-joined
  char *depaudit;  // --depaudit and -P libraries, and DT_AUDIT entries of the inputs
  orphan_place hold[orphan_row_count];
  bool orphan_init_done;
  // Shared between the needed-library search and the walkers it starts.
  link_needed_list *global_needed;
  input_statement *global_found;
  link_needed_list *global_vercheck_needed;
  bool global_vercheck_failed;
  needed_file_status global_stat;
  // The vy.so.conf path list, read at most once per run.
  bool initialized;
  char *vy_so_conf;
  built_in_script_set scripts;
};

// The build-ID style and note section of the output, hung on the output's
// ELF data with the after-write hook that fills the note.
struct build_id_info {
  char *style;       // owned
  qel_section *sec;  // the note, made in the first ELF input
};

struct elf_emulation {
  const elf_emulation_constants *constants;
  elf_emulation_state *state;
  // The instance's walkers over the input statements, for the needed-library
  // search (the walk takes plain functions): each calls the template's
  // walker below with its instance.
  void (*check_needed)(input_statement *entry);
  void (*stat_needed)(input_statement *entry);
  void (*vercheck)(input_statement *entry);
  // The instance's after-write hook: calls elf_write_build_id_section.
  bool (*write_build_id_section)(qel_file *output, void *info);
};

// The hooks, each called by an instance's hook function with its instance.
void elf_before_parse(elf_emulation &e);
const char *elf_get_script(elf_emulation &e, int *isfile);
void elf_add_options(elf_emulation &e, int ns, char **shortopts, int nl, long_option **longopts, int nrl,
                     long_option **really_longopts);
bool elf_handle_option(elf_emulation &e, int code);
void elf_list_options(elf_emulation &e, FILE *stream);
void elf_after_open(elf_emulation &e);
void elf_before_allocation(elf_emulation &e);
void elf_after_allocation(elf_emulation &e);
bool elf_open_dynamic_archive(elf_emulation &e, const char *arch, search_dir_entry *dir, input_statement *entry);
output_section_statement *elf_place_orphan(elf_emulation &e, qel_section *section, const char *name, int constraint);
bool elf_load_symbols(elf_emulation &e, input_statement *entry);

// The after-write hook: fills the build-ID note of the written output and
// writes it in place; true also when the script discarded the note.
bool elf_write_build_id_section(elf_emulation &e, qel_file *output);

// The walkers that record every script assignment to a symbol with the ELF
// linker before the dynamic sections are sized (they need no instance).
void elf_find_statement_assignment(lang_statement_union *statement);
void elf_find_exp_assignment(exp_node *expression);

// Program-header sizes settle in at most this many passes of mapping
// sections to segments.
inline constexpr int elf_map_segments_passes = 10;

// The walkers of the needed-library search.
void elf_check_needed(elf_emulation &e, input_statement *entry);
void elf_stat_needed(elf_emulation &e, input_statement *entry);
void elf_vercheck(elf_emulation &e, input_statement *entry);

// Operations of the template that the hooks build on.

// Adds name to the separator-joined list *list unless it is an element
// already; a null list becomes a copy of name.
void elf_append_to_separated_string(char **list, const char *name, char separator);

// The value of a -z max-page-size= or common-page-size= number; false when
// characters follow the number.
bool elf_read_page_size(const char *text, uint64_t *value);

// The bytes of the build ID of a style, 0 when the style is not recognised.
size_t elf_build_id_size(const char *style);

// The size of the build-ID note for a style (16 bytes of header and the
// descriptor padded to 4 bytes), 0 when the style is not recognised.
size_t elf_build_id_note_size(const char *style);

// Fills descriptor with the bytes of a "0x..." style the note size accepted.
void elf_build_id_hex_bytes(const char *style, unsigned char *descriptor, size_t size);

// Reads one vy.so.conf file (and the files it includes) into the list;
// false when the file cannot be opened.
bool elf_parse_vy_so_conf(so_conf_list *info, const char *filename, char separator);

// The list with the system root before every element (a fresh xmalloc text).
char *elf_add_sysroot(const char *list, const char *sysroot, char separator);

// The placement row of an orphan section; orphan_row_count for an
// unallocated debugging section, which is placed without an anchor.
// sh_type is the ELF section type, 0 when the section is not ELF.
orphan_row elf_orphan_row(flagword flags, bool iself, unsigned sh_type, const char *name);

// The output section statement after which a relocation orphan goes; isdyn
// when it is headed for the combined .rel.dyn or .rela.dyn.
output_section_statement *elf_output_rel_find(const qel_section *section, bool isdyn);
