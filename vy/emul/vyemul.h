// Emulation dispatch.
//
// An emulation adapts the driver to one target.  Each is one emulation_hooks
// table; the driver chooses one at start-up (vyemul_choose_mode) and from then
// on calls it only through the vyemul_ dispatchers below, which give the
// neutral result for an optional slot left null.
#pragma once

#include <cstdio>

struct qel_section;
struct search_dir_entry;
struct input_statement;
struct output_section_statement;
struct long_option;
struct version_expr;

struct emulation_hooks {
  // Slots 0 to 12 are set in every table.
  void (*before_parse)();
  void (*syslib)(const char *name);
  void (*hll)(const char *name);
  void (*after_parse)();
  void (*after_open)();
  void (*after_allocation)();
  void (*set_output_arch)();
  const char *(*choose_target)(int argc, char **argv);
  void (*before_allocation)();
  // Sets *isfile to 1 when the result is a script file name, else 0 (the
  // result is the script text itself).
  const char *(*get_script)(int *isfile);
  const char *emulation_name;
  const char *target_name;
  void (*finish)();
  // Slots 13 to 24 may be null.
  void (*create_output_section_statements)();
  bool (*open_dynamic_archive)(const char *arch, search_dir_entry *dir, input_statement *entry);
  output_section_statement *(*place_orphan)(qel_section *section, const char *name, int constraint);
  void (*set_symbols)();
  bool (*parse_args)(int argc, char **argv);
  // Grows the option tables of the driver: the short-option string (its
  // length first), the long-option table (its row count first, without the
  // terminating row) and the two-dash table.  Tables are xmalloc'd and may be
  // reallocated.
  void (*add_options)(int ns, char **shortopts, int nl, long_option **longopts, int nrl, long_option **really_longopts);
  bool (*handle_option)(int code);
  bool (*unrecognized_file)(input_statement *entry);
  void (*list_options)(FILE *stream);
  bool (*recognized_file)(input_statement *entry);
  bool (*find_potential_libraries)(char *name, input_statement *entry);
  version_expr *(*new_vers_pattern)(version_expr *entry);
};

// The six emulations, each defined in its emulation's own module.
extern emulation_hooks vy_elf_i386_emulation;
extern emulation_hooks vy_i386linux_emulation;
extern emulation_hooks vy_elf_x86_64_emulation;
extern emulation_hooks vy_elf32_x86_64_emulation;
extern emulation_hooks vy_elf_l1om_emulation;
extern emulation_hooks vy_elf_k1om_emulation;

// Null-terminated, in the order of the emulation list.
extern emulation_hooks *vy_emulations[];

// Dispatchers: one per slot.
void vyemul_before_parse();
void vyemul_syslib(const char *name);
void vyemul_hll(const char *name);
void vyemul_after_parse();
void vyemul_after_open();
void vyemul_after_allocation();
void vyemul_set_output_arch();
const char *vyemul_choose_target(int argc, char **argv);
void vyemul_before_allocation();
const char *vyemul_get_script(int *isfile);
void vyemul_finish();
void vyemul_create_output_section_statements();
bool vyemul_open_dynamic_archive(const char *arch, search_dir_entry *dir, input_statement *entry);
output_section_statement *vyemul_place_orphan(qel_section *section, const char *name, int constraint);
void vyemul_set_symbols();
bool vyemul_parse_args(int argc, char **argv);
void vyemul_add_options(int ns, char **shortopts, int nl, long_option **longopts, int nrl,
                        long_option **really_longopts);
bool vyemul_handle_option(int code);
bool vyemul_unrecognized_file(input_statement *entry);
bool vyemul_recognized_file(input_statement *entry);
bool vyemul_find_potential_libraries(char *name, input_statement *entry);
version_expr *vyemul_new_vers_pattern(version_expr *entry);

// Chooses the emulation by name (a leading "zem" is dropped); an unknown name
// is fatal after listing the emulations.
void vyemul_choose_mode(const char *name);
// The current emulation (null before vyemul_choose_mode).
const emulation_hooks *vyemul_current();
// The emulation names in list order, separated by one space, no newline.
void vyemul_list_emulations(FILE *stream);
// Each emulation's own option lines for --help and --target-help.
void vyemul_list_emulation_options(FILE *stream);

// Default hooks for the emulation tables.
const char *vyemul_default_target(int argc, char **argv);
void after_parse_default();
void after_open_default();
void after_allocation_default();
void before_allocation_default();
void finish_default();
void set_output_arch_default();
void syslib_default(const char *name);
void hll_default(const char *name);

// The version banner: version_legal_notice adds the legal notice,
// version_emulations the emulation list.
inline constexpr int version_emulations = 1;
inline constexpr int version_legal_notice = 2;
void vyversion(int flags);
