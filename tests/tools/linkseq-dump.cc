// linkseq-dump: runs vy's start-up and the link sequence up to the placement
// of orphan sections, then prints where every input section went.
//
//   linkseq-dump [vy options and inputs]
//
// The ELF vectors take the generic linker's symbol table and symbol
// reading here, so that loading (library search, archives, groups, scripts
// among the inputs) and placement (wild statements, sorting, KEEP,
// constraints, INSERT, orphans) can be checked before the ELF linker
// exists; shared objects get no dynamic-library marks.  The assignment pass of the mark phase is skipped.  Messages go
// to the standard error as vy prints them; the dump goes to the standard
// output:
//   os NAME [constraint=C] [section=NAME flags=0xF]
//     in FILE(SECTION) [keep]
//     assign NAME
//   orphan-free: every section of every loaded file has an output section
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/core/archive.h"
#include "qel/link/linker.h"
#include "qel/qel.h"
#include "support/xmalloc.h"
#include "vy/lexsup.h"
#include "vy/vyheaders.h"
#include "vy/script/vygram.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vyexp.h"
#include "vy/vyfile.h"
#include "vy/link/vyload.h"
#include "vy/link/vyorphan.h"
#include "vy/link/vyprocess.h"
#include "vy/link/vywild.h"
#include "vy/vymisc.h"

namespace {

std::vector<qel_target> patched;
std::vector<const qel_target *> table;

bool no_merge(qel_file *, qel_link_info *) {
  return true;
}
bool no_flags(qel_link_info *, section_flag_info *, qel_section *) {
  return true;
}
bool keep_private(qel_file *, qel_section *, qel_file *, qel_section *, qel_link_info *) {
  return true;
}
bool merge_private(qel_file *, qel_file *) {
  return true;
}

// The target table with the ELF x86 vectors linking through the generic
// linker.
void install_generic_link_vectors() {
  size_t n = 0;
  while (qel_target_vector[n] != nullptr)
    n++;
  patched.reserve(n);
  for (size_t i = 0; i < n; i++) {
    qel_target t = *qel_target_vector[i];
    if (t.flavour == flavour_elf) {
      t.link_hash_table_create = _qel_generic_link_hash_table_create;
      t.link_add_symbols = _qel_generic_link_add_symbols;
      t.link_just_syms = _qel_generic_link_just_syms;
      t.section_already_linked = _qel_generic_section_already_linked;
      t.define_common_symbol = qel_generic_define_common_symbol;
      t.merge_sections = no_merge;
      t.lookup_section_flags = no_flags;
      t.init_private_section_data = keep_private;
      t.merge_private_data = merge_private;
    }
    patched.push_back(t);
  }
  // Only the ELF vectors are copies: recognition knows the raw binary vector
  // by its address and never tries it unless it is named.
  for (size_t i = 0; i < n; i++)
    table.push_back(patched[i].flavour == flavour_elf ? &patched[i] : qel_target_vector[i]);
  table.push_back(nullptr);
  qel_target_vector = table.data();
}

const qel_target *patched_vector(const qel_target *original) {
  if (original == nullptr)
    return nullptr;
  for (qel_target &t : patched)
    if (std::strcmp(t.name, original->name) == 0)
      return &t;
  return original;
}

// The ELF emulations' search for libNAME.so without the DT_NEEDED name the
// ELF linker records.
bool open_shared_library(const char *arch, search_dir_entry *dir, input_statement *entry) {
  if (!entry->flags.library)
    return false;
  std::string name = std::string(dir->name) + "/lib" + entry->filename + arch + ".so";
  char *copy = xstrdup(name.c_str());
  if (!vyfile_try_open_qel(copy, entry)) {
    free(copy);
    return false;
  }
  entry->filename = copy;
  return true;
}

void read_default_script() {
  if (saved_script_handle != nullptr)
    return;
  if (command_line.default_script != nullptr) {
    vyfile_open_command_file(command_line.default_script);
    parser_input = input_script;
    yyparse();
  }
  if (saved_script_handle != nullptr)
    return;
  int isfile = 0;
  const char *script = vyemul_get_script(&isfile);
  if (isfile)
    vyfile_open_default_command_file(script);
  else
    lex_redirect(script, "built in linker script", 1);
  parser_input = input_script;
  yyparse();
}

const char *file_name(const qel_file *file) {
  static std::string name;
  if (file->my_archive != nullptr)
    name = std::string(file->my_archive->filename) + "(" + file->filename + ")";
  else
    name = file->filename;
  return name.c_str();
}

void dump_list(lang_statement_union *s, int depth);

void dump_statement(lang_statement_union *s, int depth) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  switch (s->header.kind) {
  case stmt_output_section: {
    output_section_statement *os = &s->output_section_statement;
    std::printf("%sos %s", indent.c_str(), os->name);
    if (os->constraint != 0)
      std::printf(" constraint=%d", os->constraint);
    if (os->qel_section != nullptr && os->qel_section != qel_abs_section_ptr)
      std::printf(" section=%s flags=0x%x", os->qel_section->name, os->qel_section->flags);
    if (os->addr_tree != nullptr && os->addr_tree->type.node_class == node_value)
      std::printf(" addr=0x%llx", static_cast<unsigned long long>(os->addr_tree->value.value));
    std::printf("\n");
    if (os->constraint != -1)
      dump_list(os->children.head, depth + 1);
    break;
  }
  case stmt_wild: dump_list(s->wild_statement.children.head, depth); break;
  case stmt_group: dump_list(s->group_statement.children.head, depth); break;
  case stmt_input_section: {
    qel_section *sec = s->input_section.section;
    std::printf("%sin %s(%s)%s\n", indent.c_str(), file_name(sec->owner), sec->name,
                (sec->flags & sec_keep) != 0 ? " keep" : "");
    break;
  }
  case stmt_assignment: {
    exp_node *exp = s->assignment_statement.exp;
    if (exp->type.node_class != node_assert && exp->assign.dst != nullptr && std::strcmp(exp->assign.dst, ".") != 0)
      std::printf("%sassign %s\n", indent.c_str(), exp->assign.dst);
    break;
  }
  default: break;
  }
}

void dump_list(lang_statement_union *s, int depth) {
  for (; s != nullptr; s = s->header.next)
    dump_statement(s, depth);
}

void dump_unplaced() {
  bool all = true;
  for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded) {
    qel_file *file = f->input_statement.the_qel;
    if (file == nullptr)
      continue;
    for (qel_section *s = file->sections; s != nullptr; s = s->next)
      if (s->output_section == nullptr) {
        std::printf("unplaced %s(%s)\n", file_name(file), s->name);
        all = false;
      }
  }
  if (all)
    std::printf("orphan-free\n");
}

}  // namespace

int main(int argc, char **argv) {
  program_name = "vy";
  xmalloc_set_program_name(program_name);
  qel_init();
  qel_set_error_program_name(program_name);
  default_qel_assert_handler = qel_set_assert_handler(vy_qel_assert_handler);
  vy_register_cleanup();
  install_generic_link_vectors();
  vy_choose_sysroot(argc, argv);
  if (!qel_set_default_target(VY_DEFAULT_TARGET_TRIPLET))
    return 1;
  qel_default_vector[0] = patched_vector(qel_default_vector[0]);

  vy_set_default_settings();
  vyfile_add_arch("");
  const char *emulation = vy_get_emulation(argc, argv);
  vyemul_choose_mode(emulation);
  // The dynamic-library marks the ELF emulations set on shared objects
  // belong to the ELF linker; without it they are left out.
  emulation_hooks *hooks = const_cast<emulation_hooks *>(vyemul_current());
  hooks->recognized_file = nullptr;
  if (hooks->open_dynamic_archive != nullptr)
    hooks->open_dynamic_archive = open_shared_library;
  default_target = vyemul_choose_target(argc, argv);
  config.maxpagesize = qel_emul_get_maxpagesize(default_target);
  config.commonpagesize = qel_emul_get_commonpagesize(default_target);
  lang_init();
  vyemul_before_parse();
  lang_has_input_file = false;
  parse_args(unsigned(argc), argv);
  vyemul_set_symbols();
  read_default_script();
  lang_final();
  if (!lang_has_input_file)
    einfo("%P%F: no input files\n");
  if (trace_files)
    info_msg("%P: mode %s\n", emulation);
  vyemul_after_parse();
  if (config.map_filename != nullptr)
    config.map_file = std::strcmp(config.map_filename, "-") == 0 ? stdout : std::fopen(config.map_filename, "w");

  lang_finish_dynamic_list();
  lang_open_output_file();
  vyemul_create_output_section_statements();
  lang_place_undefineds();
  lang_create_already_linked_table();
  lang_open_inputs();
  lang_set_gc_roots();
  lang_after_open();
  lang_check();
  lang_apply_version_exports();
  vyctor_build_sets();
  lang_gc_sections();
  lang_common();
  lang_sort_sections();
  lang_map_sections();
  process_insert_statements();
  lang_place_orphans();

  std::fflush(stderr);
  dump_list(statement_list.head, 0);
  dump_unplaced();
  std::fflush(stdout);
  return config.make_executable ? 0 : 1;
}
