// Linker plug-ins: shared libraries named with -plugin that claim input
// files, describe their symbols, learn how each was resolved and add the
// objects they produce.  The driver hands each one a transfer vector of
// tagged values and callbacks; the records below are the ones plug-ins
// compile against, laid out as the host's C ABI lays them out (LP64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/qel.h"

struct input_statement;

// ---------------------------------------------------------------------------
// The records and numbers plug-ins rely on.

// Results of the callbacks and of the plug-ins' own handlers.
enum plugin_status : int {
  plugin_ok = 0,
  plugin_err = 3,
};

// Levels of the message callback.
enum plugin_level : int {
  plugin_info = 0,
  plugin_warning = 1,
  plugin_error = 2,
  plugin_fatal = 3,
};

// The kind of output (tag tv_linker_output).
enum plugin_output_file_type : int {
  plugin_output_relocatable = 0,
  plugin_output_executable = 1,
  plugin_output_shared = 2,
  plugin_output_pie = 3,
};

enum plugin_symbol_kind : int {
  plugin_kind_def = 0,
  plugin_kind_weakdef = 1,
  plugin_kind_undef = 2,
  plugin_kind_weakundef = 3,
  plugin_kind_common = 4,
};

enum plugin_symbol_visibility : int {
  plugin_vis_default = 0,
  plugin_vis_protected = 1,
  plugin_vis_internal = 2,
  plugin_vis_hidden = 3,
};

enum plugin_symbol_resolution : int {
  plugin_res_unknown = 0,
  plugin_res_undef = 1,
  plugin_res_prevailing_def = 2,
  plugin_res_prevailing_def_ironly = 3,
  plugin_res_preempted_reg = 4,
  plugin_res_preempted_ir = 5,
  plugin_res_resolved_ir = 6,
  plugin_res_resolved_exec = 7,
  plugin_res_resolved_dyn = 8,
  plugin_res_prevailing_def_ironly_exp = 9,
};

enum plugin_tag : int {
  tv_null = 0,
  tv_api_version = 1,
  tv_linker_output = 3,
  tv_option = 4,
  tv_register_claim_file = 5,
  tv_register_all_symbols_read = 6,
  tv_register_cleanup = 7,
  tv_add_symbols = 8,
  tv_get_symbols = 9,
  tv_add_input_file = 10,
  tv_message = 11,
  tv_get_input_file = 12,
  tv_release_input_file = 13,
  tv_add_input_library = 14,
  tv_output_name = 15,
  tv_set_extra_library_path = 16,
  tv_linker_version = 17,
  tv_get_symbols_v2 = 25,
};

inline constexpr int plugin_api_version = 1;
inline constexpr int plugin_linker_version = 223;

// A file offered to the claim handlers.
struct plugin_input_file {
  const char *name;
  int fd;
  int64_t offset;  // of an archive member inside its archive; 0 for a plain file
  int64_t filesize;
  void *handle;  // the placeholder file that stands in for a claimed input
};
static_assert(sizeof(plugin_input_file) == 40);
static_assert(offsetof(plugin_input_file, name) == 0 && offsetof(plugin_input_file, fd) == 8 &&
              offsetof(plugin_input_file, offset) == 16 && offsetof(plugin_input_file, filesize) == 24 &&
              offsetof(plugin_input_file, handle) == 32);

struct plugin_symbol {
  char *name;
  char *version;  // null when the symbol has none
  int def;        // plugin_symbol_kind
  int visibility;
  uint64_t size;
  char *comdat_key;  // null when the symbol has none
  int resolution;    // set by the linker
};
static_assert(sizeof(plugin_symbol) == 48);
static_assert(offsetof(plugin_symbol, name) == 0 && offsetof(plugin_symbol, version) == 8 &&
              offsetof(plugin_symbol, def) == 16 && offsetof(plugin_symbol, visibility) == 20 &&
              offsetof(plugin_symbol, size) == 24 && offsetof(plugin_symbol, comdat_key) == 32 &&
              offsetof(plugin_symbol, resolution) == 40);

// The handlers a plug-in registers.
using plugin_claim_file_handler = int (*)(const plugin_input_file *file, int *claimed);
using plugin_all_symbols_read_handler = int (*)();
using plugin_cleanup_handler = int (*)();

// One entry of the transfer vector.
struct tv_entry {
  int tag;  // plugin_tag
  union {
    int val;
    const char *string;
    int (*message)(int level, const char *format, ...);
    int (*register_claim_file)(plugin_claim_file_handler handler);
    int (*register_all_symbols_read)(plugin_all_symbols_read_handler handler);
    int (*register_cleanup)(plugin_cleanup_handler handler);
    int (*add_symbols)(void *handle, int count, const plugin_symbol *symbols);
    int (*get_input_file)(const void *handle, plugin_input_file *file);
    int (*release_input_file)(const void *handle);
    int (*get_symbols)(const void *handle, int count, plugin_symbol *symbols);
    int (*add_input_file)(const char *name);
    int (*add_input_library)(const char *name);
    int (*set_extra_library_path)(const char *path);
  } u;
};
static_assert(sizeof(tv_entry) == 16 && offsetof(tv_entry, tag) == 0 && offsetof(tv_entry, u) == 8);

using plugin_onload = int (*)(tv_entry *vector);

// ---------------------------------------------------------------------------
// The driver's side.

// -plugin NAME: loads the library; -1 when it cannot be loaded.
int plugin_opt_plugin(const char *name);
// -plugin-opt ARG: for the last plug-in named; -1 when there is none.
int plugin_opt_plugin_arg(const char *arg);
// The name of the plug-in that last failed, or "<no plugin>".
const char *plugin_error_plugin();
bool plugin_active_plugins_p();
// Calls every plug-in's entry point with the transfer vector; 0 or -1.
int plugin_load_plugins();
// Offers an opened input to the claim handlers; a claimed input's statement
// then holds the placeholder file.  The descriptor is closed.
void plugin_maybe_claim(plugin_input_file *file, input_statement *entry);
// Opens `path` read-only and offers the `size` bytes at `offset` (the whole
// file when size is negative) for the statement; nothing when it does not open.
void plugin_offer_input(const char *path, int64_t offset, int64_t size, input_statement *entry);
// Closes claiming and runs the all-symbols-read handlers; 0 or -1.
int plugin_call_all_symbols_read();
// Runs each cleanup handler once and unloads its library.
void plugin_call_cleanup();
// The placeholder of a claimed input, made like `templ`; fatal on failure.
qel_file *plugin_get_ir_dummy_qel(const char *name, qel_file *templ);
// True for an as-needed ELF shared object, which the rescan loads again.
bool plugin_should_reload(qel_file *file);

// --verbose=N with N above 1: every resolution is printed.
extern bool report_plugin_symbols;
// Set once all symbols have been read; no file is offered after that.
extern bool no_more_claiming;
