// Emulation dispatch, the default hooks and the version banner.
#include "vy/emul/vyemul.h"

#include <cstdlib>
#include <cstring>

#include "qel/qellink.h"
#include "vy/vyheaders.h"
#include "vy/vy.h"
#include "vy/vymisc.h"
#include "vy/vyver.h"

// Holds the pointer to the current emulation table and sends the driver's hook calls through it.
// vyemul_choose_mode must store the pointer before a dispatcher is used, since the dispatchers
// reach the table through current(), which goes to VY_FAIL while the pointer is null. Dispatchers
// for required slots call straight through; those for optional slots test for null and fall back
// to doing nothing or to a neutral result. The default hooks further down are meant for the slots
// of the emulation tables and work on the shared link_info and config.
#define VY_MODULE "vy/vyemul"

namespace {

emulation_hooks *current_emulation = nullptr;

emulation_hooks &current() {
  if (current_emulation == nullptr)
    VY_FAIL();
  return *current_emulation;
}

// True when the whole text reads as a number: decimal, or hexadecimal with
// "0x".
bool reads_as_number(const char *text) {
  // An empty text would leave end at the terminator and so pass the last test as a number.
  if (*text == '\0')
    return false;
  char *end = nullptr;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // "0x" without digits would pass the last test in the same way, so it is turned down here.
    if (text[2] == '\0')
      return false;
    strtoull(text + 2, &end, 16);
  } else {
    strtoull(text, &end, 10);
  }
  // The value is dropped; what counts is where the reading stopped. "4096" and "0x1f" stop at the
  // terminator, while "1f" stops at the 'f' and is taken as a symbol name.
  return *end == '\0';
}

}  // namespace

const emulation_hooks *vyemul_current() {
  return current_emulation;
}

// ---- dispatchers -------------------------------------------------------------

void vyemul_before_parse() {
  current().before_parse();
}
void vyemul_syslib(const char *name) {
  current().syslib(name);
}
void vyemul_hll(const char *name) {
  current().hll(name);
}
void vyemul_after_parse() {
  current().after_parse();
}
void vyemul_after_open() {
  current().after_open();
}
void vyemul_after_allocation() {
  current().after_allocation();
}
void vyemul_set_output_arch() {
  current().set_output_arch();
}

const char *vyemul_choose_target(int argc, char **argv) {
  return current().choose_target(argc, argv);
}

void vyemul_before_allocation() {
  current().before_allocation();
}

const char *vyemul_get_script(int *isfile) {
  return current().get_script(isfile);
}

void vyemul_finish() {
  current().finish();
}

void vyemul_create_output_section_statements() {
  if (current().create_output_section_statements != nullptr)
    current().create_output_section_statements();
}

bool vyemul_open_dynamic_archive(const char *arch, search_dir_entry *dir, input_statement *entry) {
  if (current().open_dynamic_archive == nullptr)
    return false;
  return current().open_dynamic_archive(arch, dir, entry);
}

output_section_statement *vyemul_place_orphan(qel_section *section, const char *name, int constraint) {
  if (current().place_orphan == nullptr)
    return nullptr;
  return current().place_orphan(section, name, constraint);
}

void vyemul_set_symbols() {
  if (current().set_symbols != nullptr)
    current().set_symbols();
}

bool vyemul_parse_args(int argc, char **argv) {
  if (current().parse_args == nullptr)
    return false;
  return current().parse_args(argc, argv);
}

void vyemul_add_options(int ns, char **shortopts, int nl, long_option **longopts, int nrl,
                        long_option **really_longopts) {
  if (current().add_options != nullptr)
    current().add_options(ns, shortopts, nl, longopts, nrl, really_longopts);
}

bool vyemul_handle_option(int code) {
  if (current().handle_option == nullptr)
    return false;
  return current().handle_option(code);
}

bool vyemul_unrecognized_file(input_statement *entry) {
  if (current().unrecognized_file == nullptr)
    return false;
  return current().unrecognized_file(entry);
}

bool vyemul_recognized_file(input_statement *entry) {
  if (current().recognized_file == nullptr)
    return false;
  return current().recognized_file(entry);
}

bool vyemul_find_potential_libraries(char *name, input_statement *entry) {
  if (current().find_potential_libraries == nullptr)
    return false;
  return current().find_potential_libraries(name, entry);
}

version_expr *vyemul_new_vers_pattern(version_expr *entry) {
  if (current().new_vers_pattern == nullptr)
    return entry;
  return current().new_vers_pattern(entry);
}

// ---- choice and listing ------------------------------------------------------

void vyemul_choose_mode(const char *name) {
  const char *wanted = name;
  // The prefix goes before the comparison, so "zemi386linux" and "i386linux" choose the same
  // table. After that the whole name has to match.
  if (strncmp(wanted, "zem", 3) == 0)
    wanted += 3;
  for (emulation_hooks **e = vy_emulations; *e != nullptr; e++) {
    if (strcmp(wanted, (*e)->emulation_name) == 0) {
      current_emulation = *e;
      return;
    }
  }
  // This message has no %F, so the run goes on long enough to list the valid names; the %F in the
  // last message ends it.
  einfo("%P: unrecognised emulation mode: %s\n", name);
  einfo("Supported emulations: ");
  vyemul_list_emulations(stderr);
  einfo("%F\n");
}

void vyemul_list_emulations(FILE *stream) {
  const char *separator = "";
  for (emulation_hooks **e = vy_emulations; *e != nullptr; e++) {
    fprintf(stream, "%s%s", separator, (*e)->emulation_name);
    separator = " ";
  }
}

void vyemul_list_emulation_options(FILE *stream) {
  bool any = false;
  // Walks the whole list instead of the current table, so it works without a chosen emulation.
  for (emulation_hooks **e = vy_emulations; *e != nullptr; e++) {
    if ((*e)->list_options == nullptr)
      continue;
    fprintf(stream, "%s: \n", (*e)->emulation_name);
    (*e)->list_options(stream);
    any = true;
  }
  if (!any)
    fprintf(stream, "  no emulation specific options.\n");
}

// ---- default hooks -----------------------------------------------------------

const char *vyemul_default_target(int, char **) {
  // The environment variable wins over the target name in the table. This default ignores the
  // command line.
  const char *from_environment = getenv(VY_TARGET_ENVIRON);
  if (from_environment != nullptr)
    return from_environment;
  return current().target_name;
}

void after_parse_default() {
  const char *entry = entry_symbol.name;
  if (entry == nullptr)
    return;
  // A shared library that is not a PIE has executable false. An entry that did not come from the
  // command line is then ignored, while one given with -e still counts. derive_settings in the
  // option parser sets the flag, so this hook must run after it.
  if (!link_info.executable && !entry_from_cmdline)
    return;
  // "-e 0x1000" names an address, not a symbol.
  if (entry_from_cmdline && reads_as_number(entry))
    return;
  vylang_add_undef(entry, entry_from_cmdline);
}

void after_open_default() {}

void after_allocation_default() {
  lang_relax_sections(false);
}

void before_allocation_default() {
  if (!link_info.relocatable)
    strip_excluded_output_sections();
}

void finish_default() {
  if (!link_info.relocatable)
    _qel_fix_excluded_sec_syms(link_info.output_file, &link_info);
}

void set_output_arch_default() {
  qel_file *output = link_info.output_file;
  // The architecture is stored in the output file and the page sizes are looked up by its target
  // name, so the file must exist before this hook runs.
  VY_ASSERT(output != nullptr);
  qel_set_arch_mach(output, vyfile_output_architecture, vyfile_output_machine);
  qel_emul_set_maxpagesize(output->target->name, config.maxpagesize);
  qel_emul_set_commonpagesize(output->target->name, config.commonpagesize);
}

void syslib_default(const char *) {
  info_msg("%S SYSLIB ignored\n", nullptr);
}

void hll_default(const char *) {
  info_msg("%S HLL ignored\n", nullptr);
}

// ---- the version banner ------------------------------------------------------

void vyversion(int flags) {
  // The flags are independent bits: 0 prints this line alone, 3 adds both the legal notice and the
  // emulation list.
  printf("Zaq vy %s\n", VY_VERSION_STRING);
  if (flags & version_legal_notice)
    fputs(VY_LEGAL_NOTICE, stdout);
  if (flags & version_emulations) {
    printf("  Supported emulations:\n");
    for (emulation_hooks **e = vy_emulations; *e != nullptr; e++)
      printf("   %s\n", (*e)->emulation_name);
  }
}

// ---- the emulation list ------------------------------------------------------

emulation_hooks *vy_emulations[] = {
    &vy_elf_i386_emulation,
    &vy_i386linux_emulation,
    &vy_elf_x86_64_emulation,
    &vy_elf32_x86_64_emulation,
    &vy_elf_l1om_emulation,
    &vy_elf_k1om_emulation,
    nullptr,
};
