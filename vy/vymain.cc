// The linker's entry point: start-up, the link run and exit.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "qel/qellink.h"
#include "vy/lexsup.h"
#include "vy/link/vymap.h"
#include "vy/link/vywrite.h"
#include "vy/vyheaders.h"
#include "vy/plugin.h"
#include "vy/script/vygram.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/vymisc.h"
#include "vy/vysignal.h"

#define VY_MODULE "vy/vymain"

namespace {

// Reads the default script when no -T script was given.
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

// --verbose: the script in use, between separators.
void print_script_in_use() {
  static const char separator[] = "\n==================================================\n";
  if (saved_script_handle != nullptr)
    info_msg("%s", "using external linker script:");
  else
    info_msg("%s", "using internal linker script:");
  info_msg("%s", separator);
  int isfile = 0;
  const char *text = saved_script_handle != nullptr ? nullptr : vyemul_get_script(&isfile);
  vy_print_script_text(stdout, saved_script_handle, text);
  info_msg("%s", separator);
}

void open_map_file() {
  if (config.map_filename == nullptr)
    return;
  if (strcmp(config.map_filename, "-") == 0) {
    config.map_file = stdout;
    return;
  }
  config.map_file = fopen(config.map_filename, "w");
  if (config.map_file == nullptr) {
    qel_set_error(error_system_call);
    einfo("%P%F: cannot open map file %s: %E\n", config.map_filename);
  }
}

// The output of a final link is an executable file.
void mark_output_executable() {
  qel_file *output = link_info.output_file;
  if (output == nullptr)
    return;
  if (link_info.relocatable)
    output->flags &= ~flagword(exec_p);
  else
    output->flags |= exec_p;
}

[[noreturn]] void finish_link(long start_time) {
  if (config.make_executable || force_make_executable) {
    // A failed close has freed the file all the same: the message names the
    // output by the name it was opened with.
    qel_file *output = link_info.output_file;
    link_info.output_file = nullptr;
    if (!qel_close(output))
      einfo("%F%s: final close failed: %E\n", output_filename);
    vy_output_complete();
    if (!link_info.relocatable && command_line.force_exe_suffix && vy_needs_exe_copy(output_filename))
      vy_copy_to_exe_name(output_filename);
    if (config.stats) {
      long run_time = get_run_time() - start_time;
      fflush(stdout);
      fprintf(stderr, "%s: total time in link: %ld.%06ld\n", program_name, run_time / 1000000, run_time % 1000000);
      fflush(stderr);
    }
    // The output is complete: the clean-up hook keeps it.
    output_filename = nullptr;
    xexit(0);
  }
  if (trace_files)
    einfo("%P: link errors found, deleting executable `%s'\n", output_filename);
  xexit(1);
}

}  // namespace

int main(int argc, char **argv) {
  long start_time = get_run_time();
  setlocale(LC_CTYPE, "");

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  expandargv(&argc, &argv);

  qel_init();
  qel_set_error_program_name(program_name);
  default_qel_assert_handler = qel_set_assert_handler(vy_qel_assert_handler);
  vy_register_cleanup();
  vy_install_signal_handlers();

  vy_choose_sysroot(argc, argv);
  if (!qel_set_default_target(VY_DEFAULT_TARGET_TRIPLET)) {
    einfo("%X%P: can't set QEL default target to `%s': %E\n", VY_DEFAULT_TARGET_TRIPLET);
    xexit(1);
  }

  vy_set_default_settings();
  vyfile_add_arch("");

  const char *emulation = vy_get_emulation(argc, argv);
  vyemul_choose_mode(emulation);
  default_target = vyemul_choose_target(argc, argv);
  config.maxpagesize = qel_emul_get_maxpagesize(default_target);
  config.commonpagesize = qel_emul_get_commonpagesize(default_target);

  lang_init();
  vyemul_before_parse();
  lang_has_input_file = false;
  parse_args(unsigned(argc), argv);

  if (config.hash_table_size != 0)
    qel_hash_set_default_size(config.hash_table_size);
  if (plugin_load_plugins() != 0)
    einfo("%P%F: %s: error loading plugin\n", plugin_error_plugin());
  vyemul_set_symbols();

  read_default_script();
  if (verbose)
    print_script_in_use();
  if (command_line.print_output_format)
    info_msg("%s\n", lang_get_output_target());
  lang_final();

  if (!lang_has_input_file) {
    if (version_printed || command_line.print_output_format)
      xexit(0);
    einfo("%P%F: no input files\n");
  }
  if (trace_files)
    info_msg("%P: mode %s\n", emulation);
  vyemul_after_parse();
  open_map_file();

  lang_process();
  mark_output_executable();
  vywrite();
  if (config.map_file != nullptr)
    lang_map();
  if (command_line.cref)
    output_cref(config.map_file != nullptr ? config.map_file : stdout);
  if (nocrossref_list != nullptr)
    check_nocrossrefs();
  lang_finish();

  finish_link(start_time);
}
