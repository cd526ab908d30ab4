// Linker plug-ins: loading them, the transfer vector and the callbacks they
// call, the claiming of input files with a placeholder file standing in for
// each claimed one, the symbols they describe and the resolutions they ask
// for, and the notice hook that records which symbols real files refer to.
#include "vy/plugin.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/core/archive.h"
#include "qel/elf/common.h"
#include "qel/elf/elf-qel.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"
#include "support/host.h"
#include "support/xmalloc.h"
#include "vy/script/vylang.h"
#include "vy/vy.h"
#include "vy/vyfile.h"
#include "vy/vymisc.h"
#include "vy/vysignal.h"

#define VY_MODULE "vy/plugin"

namespace {

struct plugin_arg {
  plugin_arg *next;
  const char *arg;
};

struct plugin_entry {
  plugin_entry *next;
  const char *name;
  host_module handle;
  plugin_arg *args;
  plugin_arg **args_tail;
  int n_args;
  plugin_claim_file_handler claim_file_handler;
  plugin_all_symbols_read_handler all_symbols_read_handler;
  plugin_cleanup_handler cleanup_handler;
  bool cleanup_done;
};

plugin_entry *plugins_list;
plugin_entry **plugins_tail = &plugins_list;
plugin_entry *last_plugin;
// The plug-in whose code is running; null while the driver's runs.
plugin_entry *called_plugin;
const char *error_plugin;
bool orig_notice_all;
const link_callbacks_table *orig_callbacks;
link_callbacks_table plugin_callbacks;

constexpr const char no_plugin_name[] = "<no plugin>";
constexpr const char placeholder_suffix[] = " (symbol from plugin)";
constexpr const char comdat_section_prefix[] = ".zaq.linkonce.t.";
constexpr flagword placeholder_text_flags =
    sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents | sec_exclude | sec_keep;
constexpr flagword placeholder_comdat_flags = placeholder_text_flags | sec_link_once;
// The alignment an ELF placeholder gives its common symbols.
constexpr qel_vma placeholder_common_alignment = 1;
// The transfer vector's fixed entries, before the options.
constexpr int fixed_entries = 16;

// ---------------------------------------------------------------------------
// A crash inside a plug-in ends the link with a message, never with a core
// dump that leaves an incomplete output behind.  The handlers are in place
// only while a plug-in's code runs; elsewhere the earlier dispositions hold.

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t crash_signal_count = sizeof crash_signals / sizeof crash_signals[0];
struct sigaction saved_crash_actions[crash_signal_count];
int plugin_call_depth;

void write_text(const char *text) {
  if (text == nullptr)
    return;
  size_t length = strlen(text);
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0)
      return;
    text += written;
    length -= size_t(written);
  }
}

// Only async-signal-safe calls: write, the output's removal, _exit.
void plugin_crash_handler(int signal_number) {
  char digits[16];
  char *p = digits + sizeof digits;
  *--p = '\0';
  unsigned value = unsigned(signal_number);
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value != 0 && p > digits);
  write_text(program_name);
  write_text(": ");
  write_text(called_plugin != nullptr ? called_plugin->name : no_plugin_name);
  write_text(": plugin crashed (signal ");
  write_text(p);
  write_text(")\n");
  vy_remove_incomplete_output();
  _exit(1);
}

void install_crash_handlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = plugin_crash_handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < crash_signal_count; i++)
    sigaction(crash_signals[i], &action, &saved_crash_actions[i]);
}

void restore_crash_handlers() {
  for (size_t i = 0; i < crash_signal_count; i++)
    sigaction(crash_signals[i], &saved_crash_actions[i], nullptr);
}

// Names the plug-in whose code runs for the life of the record.  Calls
// nest when a fatal message inside a callback runs the cleanup handlers.
class plugin_call {
public:
  explicit plugin_call(plugin_entry *plugin) : previous_(called_plugin) {
    called_plugin = plugin;
    if (plugin_call_depth++ == 0)
      install_crash_handlers();
  }
  ~plugin_call() {
    if (--plugin_call_depth == 0)
      restore_crash_handlers();
    called_plugin = previous_;
  }
  plugin_call(const plugin_call &) = delete;
  plugin_call &operator=(const plugin_call &) = delete;

private:
  plugin_entry *previous_;
};

// Every callback but message belongs to a plug-in's running code.
void require_called_plugin() {
  if (called_plugin == nullptr)
    VY_FAIL();
}

// ---------------------------------------------------------------------------
// The placeholder files and the statements of claimed inputs.

input_statement *statement_of(const qel_file *file) {
  return file != nullptr ? static_cast<input_statement *>(file->usrdata) : nullptr;
}

bool is_ir_dummy_qel(const qel_file *file) {
  input_statement *entry = statement_of(file);
  return entry != nullptr && entry->flags.claimed;
}

// The file whose section defines an entry, or that holds its common.
qel_file *owner_of(const link_hash_entry *h) {
  switch (h->type) {
  case link_hash_defined:
  case link_hash_defweak: return h->u.def.section != nullptr ? h->u.def.section->owner : nullptr;
  case link_hash_common:
    if (h->u.c.common_info == nullptr || h->u.c.common_info->section == nullptr)
      return nullptr;
    return h->u.c.common_info->section->owner;
  default: return nullptr;
  }
}

bool is_elf_placeholder(qel_file *file) {
  return file->target->flavour == flavour_elf && file->tdata != nullptr;
}

unsigned elf_visibility_of(int visibility) {
  switch (visibility) {
  case plugin_vis_default: return STV_DEFAULT;
  case plugin_vis_protected: return STV_PROTECTED;
  case plugin_vis_internal: return STV_INTERNAL;
  case plugin_vis_hidden: return STV_HIDDEN;
  default: einfo("%P%F: unknown ELF symbol visibility: %d!\n", visibility);
  }
  return STV_DEFAULT;  // not reached
}

// The section of a defined placeholder symbol: its COMDAT section, or .text.
qel_section *definition_section(qel_file *file, const plugin_symbol *symbol) {
  if (symbol->comdat_key == nullptr)
    return qel_get_section_by_name(file, ".text");
  char *name = concat(comdat_section_prefix, symbol->comdat_key, static_cast<const char *>(nullptr));
  qel_section *section = qel_get_section_by_name(file, name);
  if (section != nullptr) {
    free(name);
    return section;
  }
  // The library keeps the name: it lives for the run.
  return qel_make_section_with_flags(file, name, placeholder_comdat_flags);
}

// One placeholder symbol from a plug-in's description; null when the
// description cannot be taken.
qel_symbol *make_placeholder_symbol(qel_file *file, const plugin_symbol *symbol) {
  qel_symbol *sym = qel_make_empty_symbol(file);
  if (sym == nullptr)
    return nullptr;
  sym->owner = file;
  if (symbol->version != nullptr)
    sym->name = concat(symbol->name, "@", symbol->version, static_cast<const char *>(nullptr));
  else
    sym->name = xstrdup(symbol->name);
  sym->value = 0;
  switch (symbol->def) {
  case plugin_kind_weakdef:
  case plugin_kind_def:
    sym->flags = symbol->def == plugin_kind_weakdef ? sym_global | sym_weak : sym_global;
    sym->section = definition_section(file, symbol);
    if (sym->section == nullptr)
      return nullptr;
    break;
  case plugin_kind_undef:
    sym->flags = 0;
    sym->section = qel_und_section_ptr;
    break;
  case plugin_kind_weakundef:
    sym->flags = sym_weak;
    sym->section = qel_und_section_ptr;
    break;
  case plugin_kind_common:
    sym->flags = sym_global;
    sym->section = qel_com_section_ptr;
    sym->value = symbol->size;
    break;
  default: return nullptr;
  }
  if (!is_elf_placeholder(file))
    einfo("%P%F: %s: non-ELF symbol in ELF QEL!\n", file->filename);
  elf_symbol *elf = reinterpret_cast<elf_symbol *>(sym);
  if (symbol->def == plugin_kind_common) {
    elf->internal_sym.st_shndx = SHN_ICOMMON;
    elf->internal_sym.st_value = placeholder_common_alignment;
  }
  elf->internal_sym.st_other =
      uint8_t((elf->internal_sym.st_other & ~STV_MASK) | elf_visibility_of(symbol->visibility));
  return sym;
}

// ---------------------------------------------------------------------------
// Resolutions.

// Whether a symbol that a placeholder defines can be seen from outside
// the link's IR.
bool is_visible_from_outside(const plugin_symbol *symbol, const link_hash_entry *h) {
  if (link_info.relocatable)
    return true;
  if (link_info.executable && !link_info.export_dynamic) {
    for (const symbol_chain *s = &entry_symbol; s != nullptr; s = s->next)
      if (s->name != nullptr && strcmp(s->name, h->root.string) == 0)
        return true;
    return false;
  }
  if (qel_hide_sym_by_version(link_info.version_info, h->root.string))
    return false;
  if (link_info.output_file->target->flavour == flavour_elf && link_info.hash->table_kind == table_kind_elf) {
    unsigned visibility = reinterpret_cast<const elf_link_hash_entry *>(h)->sym_other & STV_MASK;
    return visibility == STV_DEFAULT || visibility == STV_PROTECTED;
  }
  return symbol->visibility == plugin_vis_default || symbol->visibility == plugin_vis_protected;
}

int own_definition_resolution(const plugin_symbol *symbol, const link_hash_entry *h, int visible_resolution) {
  if (h->non_ir_ref)
    return plugin_res_prevailing_def;
  if (is_visible_from_outside(symbol, h))
    return visible_resolution;
  return plugin_res_prevailing_def_ironly;
}

int resolution_of(const void *handle, const plugin_symbol *symbol, int visible_resolution) {
  link_hash_entry *h;
  if (symbol->def == plugin_kind_undef)
    h = qel_wrapped_link_hash_lookup(link_info.output_file, &link_info, symbol->name, false, false, true);
  else
    h = qel_link_hash_lookup(link_info.hash, symbol->name, false, false, true);
  if (h == nullptr)
    return plugin_res_unknown;
  if (h->type == link_hash_undefined || h->type == link_hash_undefweak)
    return plugin_res_undef;
  if (h->type != link_hash_defined && h->type != link_hash_defweak && h->type != link_hash_common)
    einfo("%P%F: %s: plugin symbol table corrupt (sym type %d)\n", called_plugin->name, int(h->type));
  qel_file *owner = owner_of(h);
  if (symbol->def == plugin_kind_undef || symbol->def == plugin_kind_weakundef || symbol->def == plugin_kind_common) {
    if (owner == link_info.output_file)
      return plugin_res_resolved_exec;
    if (owner != nullptr && owner == handle)
      return own_definition_resolution(symbol, h, visible_resolution);
    if (is_ir_dummy_qel(owner))
      return plugin_res_resolved_ir;
    if (owner != nullptr && (owner->flags & dynamic) != 0)
      return plugin_res_resolved_dyn;
    return plugin_res_resolved_exec;
  }
  if (owner == link_info.output_file)
    return plugin_res_preempted_reg;
  if (owner != handle)
    return is_ir_dummy_qel(owner) ? plugin_res_preempted_ir : plugin_res_preempted_reg;
  return own_definition_resolution(symbol, h, visible_resolution);
}

int get_symbols(const void *handle, int count, plugin_symbol *symbols, int visible_resolution) {
  require_called_plugin();
  for (int i = 0; i < count; i++) {
    plugin_symbol *symbol = &symbols[i];
    symbol->resolution = resolution_of(handle, symbol, visible_resolution);
    if (report_plugin_symbols)
      einfo("%P: %B: symbol `%s' definition: %d, visibility: %d, resolution: %d\n", handle, symbol->name, symbol->def,
            symbol->visibility, symbol->resolution);
  }
  return plugin_ok;
}

// ---------------------------------------------------------------------------
// The callbacks of the transfer vector.

int register_claim_file(plugin_claim_file_handler handler) {
  require_called_plugin();
  called_plugin->claim_file_handler = handler;
  return plugin_ok;
}

int register_all_symbols_read(plugin_all_symbols_read_handler handler) {
  require_called_plugin();
  called_plugin->all_symbols_read_handler = handler;
  return plugin_ok;
}

int register_cleanup(plugin_cleanup_handler handler) {
  require_called_plugin();
  called_plugin->cleanup_handler = handler;
  return plugin_ok;
}

int add_symbols(void *handle, int count, const plugin_symbol *symbols) {
  require_called_plugin();
  qel_file *file = static_cast<qel_file *>(handle);
  if (count < 0)
    return plugin_err;
  qel_symbol **table = static_cast<qel_symbol **>(qel_alloc2(file, qel_size(count) + 1, sizeof(qel_symbol *)));
  if (table == nullptr)
    return plugin_err;
  for (int i = 0; i < count; i++) {
    table[i] = make_placeholder_symbol(file, &symbols[i]);
    if (table[i] == nullptr)
      return plugin_err;
  }
  table[count] = nullptr;
  qel_set_symtab(file, table, unsigned(count));
  return plugin_ok;
}

int get_input_file(const void *, plugin_input_file *) {
  require_called_plugin();
  return plugin_err;
}

int release_input_file(const void *) {
  require_called_plugin();
  return plugin_err;
}

int get_symbols_v1(const void *handle, int count, plugin_symbol *symbols) {
  return get_symbols(handle, count, symbols, plugin_res_prevailing_def);
}

int get_symbols_v2(const void *handle, int count, plugin_symbol *symbols) {
  return get_symbols(handle, count, symbols, plugin_res_prevailing_def_ironly_exp);
}

int add_input_file(const char *name) {
  require_called_plugin();
  lang_add_input_file(xstrdup(name), input_kind_file, nullptr);
  return plugin_ok;
}

int add_input_library(const char *name) {
  require_called_plugin();
  lang_add_input_file(xstrdup(name), input_kind_library, nullptr);
  return plugin_ok;
}

int set_extra_library_path(const char *path) {
  require_called_plugin();
  vyfile_add_library_path(xstrdup(path), false);
  return plugin_ok;
}

void print_formatted(FILE *stream, bool is_warning, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfinfo(stream, format, ap, is_warning);
  va_end(ap);
}

// Plug-ins write printf formats: the text is made by the C library's
// formatter and only the prefixes come from the driver's.
int message(int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = nullptr;
  va_list copy;
  va_copy(copy, ap);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length >= 0) {
    text = static_cast<char *>(xmalloc(size_t(length) + 1));
    vsnprintf(text, size_t(length) + 1, format, ap);
  }
  va_end(ap);
  const char *shown = text != nullptr ? text : format;
  switch (level) {
  case plugin_info: print_formatted(stdout, false, "%s\n", shown); break;
  case plugin_warning: print_formatted(stdout, true, "%s\n", shown); break;
  case plugin_fatal: einfo("%P%F: %s\n", shown); break;
  default: einfo("%P%X: %s\n", shown); break;
  }
  free(text);
  return plugin_ok;
}

// ---------------------------------------------------------------------------
// Loading.

int output_kind() {
  if (link_info.relocatable)
    return plugin_output_relocatable;
  if (!link_info.executable)
    return plugin_output_shared;
  if (link_info.pie)
    return plugin_output_pie;
  return plugin_output_executable;
}

void fill_fixed_entries(tv_entry *tv) {
  memset(tv, 0, sizeof *tv * fixed_entries);
  int i = 0;
  tv[i].tag = tv_message, tv[i++].u.message = message;
  tv[i].tag = tv_api_version, tv[i++].u.val = plugin_api_version;
  tv[i].tag = tv_linker_version, tv[i++].u.val = plugin_linker_version;
  tv[i].tag = tv_linker_output, tv[i++].u.val = output_kind();
  tv[i].tag = tv_output_name, tv[i++].u.string = output_filename;
  tv[i].tag = tv_register_claim_file, tv[i++].u.register_claim_file = register_claim_file;
  tv[i].tag = tv_register_all_symbols_read, tv[i++].u.register_all_symbols_read = register_all_symbols_read;
  tv[i].tag = tv_register_cleanup, tv[i++].u.register_cleanup = register_cleanup;
  tv[i].tag = tv_add_symbols, tv[i++].u.add_symbols = add_symbols;
  tv[i].tag = tv_get_input_file, tv[i++].u.get_input_file = get_input_file;
  tv[i].tag = tv_release_input_file, tv[i++].u.release_input_file = release_input_file;
  tv[i].tag = tv_get_symbols, tv[i++].u.get_symbols = get_symbols_v1;
  tv[i].tag = tv_get_symbols_v2, tv[i++].u.get_symbols = get_symbols_v2;
  tv[i].tag = tv_add_input_file, tv[i++].u.add_input_file = add_input_file;
  tv[i].tag = tv_add_input_library, tv[i++].u.add_input_library = add_input_library;
  tv[i].tag = tv_set_extra_library_path, tv[i++].u.set_extra_library_path = set_extra_library_path;
  VY_ASSERT(i == fixed_entries);
}

// The options of one plug-in and the terminator, after the fixed entries.
void fill_option_entries(tv_entry *tv, const plugin_entry *plugin) {
  tv_entry *entry = tv + fixed_entries;
  for (const plugin_arg *arg = plugin->args; arg != nullptr; arg = arg->next, entry++) {
    memset(entry, 0, sizeof *entry);
    entry->tag = tv_option;
    entry->u.string = arg->arg;
  }
  memset(entry, 0, sizeof *entry);
  entry->tag = tv_null;
}

plugin_onload find_onload(plugin_entry *plugin) {
  host_proc proc = GetProcAddress(plugin->handle, "onload");
  if (proc == nullptr)
    proc = GetProcAddress(plugin->handle, "_onload");
  return reinterpret_cast<plugin_onload>(proc);
}

// The notice slot while plug-ins are loaded: records the symbols that real
// files refer to, and lets a real definition replace a placeholder's.
bool plugin_notice(qel_link_info *info, link_hash_entry *h, qel_file *file, qel_section *section, qel_vma value,
                   flagword flags, const char *string) {
  if (h != nullptr && !is_ir_dummy_qel(file)) {
    if (qel_is_ind_section(section) || (flags & sym_indirect) != 0) {
      if (h->type != link_hash_new) {
        h->non_ir_ref = 1;
        link_hash_entry *target = qel_wrapped_link_hash_lookup(file, info, string, false, false, true);
        if (target != nullptr)
          target->non_ir_ref = 1;
      }
    } else if ((flags & (sym_warning | sym_constructor)) != 0) {
      // Neither refers to nor defines the symbol.
    } else if (qel_is_und_section(section)) {
      h->non_ir_ref = 1;
    } else {
      qel_file *owner = owner_of(h);
      if (owner != nullptr && is_ir_dummy_qel(owner)) {
        h->type = link_hash_undefweak;
        h->u.undef.owner_file = owner;
      }
    }
  }
  if (h == nullptr || orig_notice_all ||
      (info->notice_hash != nullptr && qel_hash_lookup(info->notice_hash, h->root.string, false, false) != nullptr))
    return orig_callbacks->notice == nullptr || orig_callbacks->notice(info, h, file, section, value, flags, string);
  return true;
}

}  // namespace

bool report_plugin_symbols;
bool no_more_claiming;

int plugin_opt_plugin(const char *name) {
  plugin_entry *plugin = static_cast<plugin_entry *>(xmalloc(sizeof *plugin));
  memset(plugin, 0, sizeof *plugin);
  plugin->name = name;
  plugin->args_tail = &plugin->args;
  plugin->handle = LoadLibraryA(name);
  if (plugin->handle == nullptr) {
    free(plugin);
    error_plugin = name;
    return -1;
  }
  *plugins_tail = plugin;
  plugins_tail = &plugin->next;
  last_plugin = plugin;
  return 0;
}

int plugin_opt_plugin_arg(const char *arg) {
  if (last_plugin == nullptr) {
    error_plugin = no_plugin_name;
    return -1;
  }
  plugin_arg *entry = static_cast<plugin_arg *>(xmalloc(sizeof *entry));
  entry->next = nullptr;
  entry->arg = arg;
  *last_plugin->args_tail = entry;
  last_plugin->args_tail = &entry->next;
  last_plugin->n_args++;
  return 0;
}

const char *plugin_error_plugin() {
  return error_plugin != nullptr ? error_plugin : no_plugin_name;
}

bool plugin_active_plugins_p() {
  return plugins_list != nullptr;
}

int plugin_load_plugins() {
  if (plugins_list == nullptr)
    return 0;
  int max_args = 0;
  for (plugin_entry *plugin = plugins_list; plugin != nullptr; plugin = plugin->next)
    if (plugin->n_args > max_args)
      max_args = plugin->n_args;
  tv_entry *tv = static_cast<tv_entry *>(xmalloc(sizeof *tv * size_t(fixed_entries + max_args + 1)));
  fill_fixed_entries(tv);
  for (plugin_entry *plugin = plugins_list; plugin != nullptr; plugin = plugin->next) {
    plugin_onload onload = find_onload(plugin);
    if (onload == nullptr) {
      error_plugin = plugin->name;
      return -1;
    }
    fill_option_entries(tv, plugin);
    int result;
    {
      plugin_call call(plugin);
      result = onload(tv);
    }
    if (result != plugin_ok) {
      error_plugin = plugin->name;
      return -1;
    }
  }
  // The vector stays: plug-ins may keep pointers into it.
  orig_notice_all = link_info.notice_all;
  orig_callbacks = link_info.callbacks;
  plugin_callbacks = *orig_callbacks;
  plugin_callbacks.notice = plugin_notice;
  link_info.notice_all = true;
  link_info.callbacks = &plugin_callbacks;
  return 0;
}

qel_file *plugin_get_ir_dummy_qel(const char *name, qel_file *templ) {
  qel_use_reserved_id = 1;
  // The library keeps the name: it lives for the run.
  char *dummy_name = concat(name, placeholder_suffix, static_cast<const char *>(nullptr));
  qel_file *file = qel_create(dummy_name, templ);
  if (file != nullptr) {
    file->flags |= file_linker_created | plugin;
    qel_set_arch_mach(file, qel_get_arch(templ), qel_get_mach(templ));
    qel_set_gp_size(file, qel_get_gp_size(templ));
    if (qel_make_writable(file) && templ->target->copy_private_qel_data(templ, file) &&
        qel_make_section_with_flags(file, ".text", placeholder_text_flags) != nullptr)
      return file;
  }
  einfo("could not create dummy IR qel: %F%E\n");
  return nullptr;  // not reached
}

void plugin_maybe_claim(plugin_input_file *file, input_statement *entry) {
  qel_file *placeholder = plugin_get_ir_dummy_qel(entry->the_qel->filename, entry->the_qel);
  file->handle = placeholder;
  int claimed = 0;
  for (plugin_entry *plugin = plugins_list; plugin != nullptr && !claimed && !no_more_claiming; plugin = plugin->next) {
    if (plugin->claim_file_handler == nullptr)
      continue;
    plugin_call call(plugin);
    if (plugin->claim_file_handler(file, &claimed) != plugin_ok)
      error_plugin = plugin->name;
  }
  if (error_plugin != nullptr)
    einfo("%P%F: %s: plugin reported error claiming file\n", plugin_error_plugin());
  _close(file->fd);
  if (!claimed) {
    qel_close_all_done(placeholder);
    entry->flags.claimed = 0;
    return;
  }
  if (entry->the_qel->my_archive == nullptr)
    qel_close(entry->the_qel);
  entry->flags.claimed = 1;
  entry->the_qel = placeholder;
  qel_make_readable(placeholder);
}

void plugin_offer_input(const char *path, int64_t offset, int64_t size, input_statement *entry) {
  int fd = _open(path, O_RDONLY | _O_BINARY);
  if (fd < 0)
    return;
  if (size < 0) {
    size = _lseeki64(fd, 0, SEEK_END);
    _lseeki64(fd, 0, SEEK_SET);
  }
  plugin_input_file file;
  file.name = path;
  file.fd = fd;
  file.offset = offset;
  file.filesize = size;
  file.handle = nullptr;
  plugin_maybe_claim(&file, entry);
}

int plugin_call_all_symbols_read() {
  no_more_claiming = true;
  for (plugin_entry *plugin = plugins_list; plugin != nullptr; plugin = plugin->next) {
    if (plugin->all_symbols_read_handler == nullptr)
      continue;
    plugin_call call(plugin);
    if (plugin->all_symbols_read_handler() != plugin_ok)
      error_plugin = plugin->name;
  }
  return error_plugin != nullptr ? -1 : 0;
}

void plugin_call_cleanup() {
  // Only a failure of this pass is reported: an earlier one (loading,
  // claiming) has had its own message.
  const char *failed = nullptr;
  for (plugin_entry *plugin = plugins_list; plugin != nullptr; plugin = plugin->next) {
    if (plugin->cleanup_handler == nullptr || plugin->cleanup_done)
      continue;
    plugin->cleanup_done = true;
    int result;
    {
      plugin_call call(plugin);
      result = plugin->cleanup_handler();
    }
    if (result != plugin_ok)
      failed = error_plugin = plugin->name;
    FreeLibrary(plugin->handle);
  }
  if (failed != nullptr)
    info_msg("%P: %s: error in plugin cleanup (ignored)\n", plugin_error_plugin());
}

bool plugin_should_reload(qel_file *file) {
  return (file->flags & dynamic) != 0 && file->format == format_object && file->target->flavour == flavour_elf &&
         (qel_elf_get_dyn_lib_class(file) & DYN_AS_NEEDED) != 0;
}
