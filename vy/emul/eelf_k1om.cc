// The elf_k1om emulation: K1OM ELF output, an instance of the ELF emulation
// template (vy/emul/eelf.h) with a needed-library search over -rpath-link and the
// library directories only.
#include "qel/qel.h"
#include "vy/emul/eelf.h"
#include "vy/emul/vyemul.h"

namespace {

constexpr elf_emulation_constants constants = {
    "elf_k1om", "elf64-k1om", "k1om", arch_k1om, "eelf_k1om", false, &elf_k1om_script_constants,
};

elf_emulation_state state;

void zemelf_k1om_check_needed(input_statement *entry);
void zemelf_k1om_stat_needed(input_statement *entry);
void zemelf_k1om_vercheck(input_statement *entry);
bool zemelf_k1om_write_build_id_section(qel_file *output, void *info);

elf_emulation instance = {
    &constants,
    &state,
    zemelf_k1om_check_needed,
    zemelf_k1om_stat_needed,
    zemelf_k1om_vercheck,
    zemelf_k1om_write_build_id_section,
};

void zemelf_k1om_check_needed(input_statement *entry) {
  elf_check_needed(instance, entry);
}

void zemelf_k1om_stat_needed(input_statement *entry) {
  elf_stat_needed(instance, entry);
}

void zemelf_k1om_vercheck(input_statement *entry) {
  elf_vercheck(instance, entry);
}

bool zemelf_k1om_write_build_id_section(qel_file *output, void *) {
  return elf_write_build_id_section(instance, output);
}

void zemelf_k1om_before_parse() {
  elf_before_parse(instance);
}

void zemelf_k1om_after_open() {
  elf_after_open(instance);
}

void zemelf_k1om_after_allocation() {
  elf_after_allocation(instance);
}

void zemelf_k1om_before_allocation() {
  elf_before_allocation(instance);
}

const char *zemelf_k1om_get_script(int *isfile) {
  return elf_get_script(instance, isfile);
}

bool zemelf_k1om_open_dynamic_archive(const char *arch, search_dir_entry *dir, input_statement *entry) {
  return elf_open_dynamic_archive(instance, arch, dir, entry);
}

output_section_statement *zemelf_k1om_place_orphan(qel_section *section, const char *name, int constraint) {
  return elf_place_orphan(instance, section, name, constraint);
}

void zemelf_k1om_add_options(int ns, char **shortopts, int nl, long_option **longopts, int nrl,
                             long_option **really_longopts) {
  elf_add_options(instance, ns, shortopts, nl, longopts, nrl, really_longopts);
}

bool zemelf_k1om_handle_option(int code) {
  return elf_handle_option(instance, code);
}

void zemelf_k1om_list_options(FILE *stream) {
  elf_list_options(instance, stream);
}

bool zemelf_k1om_load_symbols(input_statement *entry) {
  return elf_load_symbols(instance, entry);
}

}  // namespace

emulation_hooks vy_elf_k1om_emulation = {
    zemelf_k1om_before_parse,
    syslib_default,
    hll_default,
    after_parse_default,
    zemelf_k1om_after_open,
    zemelf_k1om_after_allocation,
    set_output_arch_default,
    vyemul_default_target,
    zemelf_k1om_before_allocation,
    zemelf_k1om_get_script,
    constants.emulation_name,
    constants.target_name,
    finish_default,
    nullptr,  // create_output_section_statements
    zemelf_k1om_open_dynamic_archive,
    zemelf_k1om_place_orphan,
    nullptr,  // set_symbols
    nullptr,  // parse_args
    zemelf_k1om_add_options,
    zemelf_k1om_handle_option,
    nullptr,  // unrecognized_file
    zemelf_k1om_list_options,
    zemelf_k1om_load_symbols,
    nullptr,  // find_potential_libraries
    nullptr,  // new_vers_pattern
};
