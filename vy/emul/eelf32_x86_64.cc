// The elf32_x86_64 emulation: x32 ELF (the 32-bit x86-64 ABI) output, an instance of the ELF emulation
// template (vy/emul/eelf.h) with the full needed-library search.
#include "qel/qel.h"
#include "vy/emul/eelf.h"
#include "vy/emul/vyemul.h"

namespace {

// Binds the shared ELF template to x32 output. Constants, mutable state and callback pointers are
// gathered in one instance, and the functions here add no logic: they pass that instance with
// their arguments to the template and return its result. Control enters through the hook table at
// the end of the file, and the template calls back through the pointers in the instance.
// Everything but that table has internal linkage.
constexpr elf_emulation_constants constants = {
    "elf32_x86_64", "elf32-x86-64", "i386:x64-32", arch_i386, "eelf32_x86_64", true, &elf32_x86_64_script_constants,
};

// Static storage zeroes this before any hook runs, so the lists start null and flags such as
// orphan_init_done start false.
elf_emulation_state state;

// Declared ahead because the instance's initializer needs their addresses while their bodies need
// the instance.
void zemelf32_x86_64_check_needed(input_statement *entry);
void zemelf32_x86_64_stat_needed(input_statement *entry);
void zemelf32_x86_64_vercheck(input_statement *entry);
bool zemelf32_x86_64_write_build_id_section(qel_file *output, void *info);

elf_emulation instance = {
    &constants,
    &state,
    zemelf32_x86_64_check_needed,
    zemelf32_x86_64_stat_needed,
    zemelf32_x86_64_vercheck,
    zemelf32_x86_64_write_build_id_section,
};

// The statement walk passes only an entry, so the search and its walkers exchange the wanted
// library and the result through the instance's state.
void zemelf32_x86_64_check_needed(input_statement *entry) {
  elf_check_needed(instance, entry);
}

void zemelf32_x86_64_stat_needed(input_statement *entry) {
  elf_stat_needed(instance, entry);
}

void zemelf32_x86_64_vercheck(input_statement *entry) {
  elf_vercheck(instance, entry);
}

// The info argument is there to match the hook's pointer type; the template call takes only the
// instance and the output.
bool zemelf32_x86_64_write_build_id_section(qel_file *output, void *) {
  return elf_write_build_id_section(instance, output);
}

void zemelf32_x86_64_before_parse() {
  elf_before_parse(instance);
}

void zemelf32_x86_64_after_open() {
  elf_after_open(instance);
}

void zemelf32_x86_64_after_allocation() {
  elf_after_allocation(instance);
}

void zemelf32_x86_64_before_allocation() {
  elf_before_allocation(instance);
}

const char *zemelf32_x86_64_get_script(int *isfile) {
  return elf_get_script(instance, isfile);
}

bool zemelf32_x86_64_open_dynamic_archive(const char *arch, search_dir_entry *dir, input_statement *entry) {
  return elf_open_dynamic_archive(instance, arch, dir, entry);
}

output_section_statement *zemelf32_x86_64_place_orphan(qel_section *section, const char *name, int constraint) {
  return elf_place_orphan(instance, section, name, constraint);
}

void zemelf32_x86_64_add_options(int ns, char **shortopts, int nl, long_option **longopts, int nrl,
                                 long_option **really_longopts) {
  elf_add_options(instance, ns, shortopts, nl, longopts, nrl, really_longopts);
}

bool zemelf32_x86_64_handle_option(int code) {
  return elf_handle_option(instance, code);
}

void zemelf32_x86_64_list_options(FILE *stream) {
  elf_list_options(instance, stream);
}

bool zemelf32_x86_64_load_symbols(input_statement *entry) {
  return elf_load_symbols(instance, entry);
}

}  // namespace

// Initialized by position, so each null must stay to keep later hooks in their slots. Both names
// come from the constants record, so table and template agree on them.
emulation_hooks vy_elf32_x86_64_emulation = {
    zemelf32_x86_64_before_parse,
    syslib_default,
    hll_default,
    after_parse_default,
    zemelf32_x86_64_after_open,
    zemelf32_x86_64_after_allocation,
    set_output_arch_default,
    vyemul_default_target,
    zemelf32_x86_64_before_allocation,
    zemelf32_x86_64_get_script,
    constants.emulation_name,
    constants.target_name,
    finish_default,
    nullptr,  // create_output_section_statements
    zemelf32_x86_64_open_dynamic_archive,
    zemelf32_x86_64_place_orphan,
    nullptr,  // set_symbols
    nullptr,  // parse_args
    zemelf32_x86_64_add_options,
    zemelf32_x86_64_handle_option,
    nullptr,  // unrecognized_file
    zemelf32_x86_64_list_options,
    zemelf32_x86_64_load_symbols,
    nullptr,  // find_potential_libraries
    nullptr,  // new_vers_pattern
};
