// The i386linux emulation: i386 Linux a.out programs. Its default scripts
// are files looked up in the script directory beside the program; its own
// work is the shift of a command-line text address past the exec header,
// the ".sa" stub libraries tried before archives for -l names, and the
// sizing of the Linux dynamic fixups before allocation.
#include <cstdlib>

#include "qel/aout/aout.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "support/xmalloc.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vyexp.h"
#include "vy/script/vylang.h"
#include "vy/vy.h"
#include "vy/vyfile.h"
#include "vy/vymisc.h"

#define VY_MODULE "ei386linux"

namespace {

// The exec header comes first in the text of a demand-paged program.
constexpr uint64_t exec_header_size = EXEC_BYTES_SIZE;

void zemi386linux_before_parse() {
  vyfile_set_output_arch("i386", arch_i386);
  input_flags.dynamic = 1;
  config.shared_supported = 1;
}

const char *zemi386linux_get_script(int *isfile) {
  *isfile = 1;
  if (link_info.relocatable)
    return config.build_constructors ? "vyscripts/i386linux.xu" : "vyscripts/i386linux.xr";
  if (!config.text_read_only)
    return "vyscripts/i386linux.xbn";
  if (config.page_align_data)
    return "vyscripts/i386linux.x";
  return "vyscripts/i386linux.xn";
}

void zemi386linux_find_address_statement(lang_statement_union *s) {
  if (s->header.kind != stmt_address)
    return;
  address_statement &a = s->address_statement;
  if (a.section_name == nullptr || strcmp(a.section_name, ".text") != 0)
    return;
  // The driver makes these statements from numbers only.
  VY_ASSERT(a.address->type.node_class == node_value);
  if (a.address->type.node_class == node_value)
    a.address->value.value += exec_header_size;
}

void zemi386linux_create_output_section_statements() {
  lang_for_each_statement(zemi386linux_find_address_statement);
}

bool zemi386linux_open_dynamic_archive(const char *arch, search_dir_entry *dir, input_statement *entry) {
  if (!entry->flags.library)
    return false;
  char *name = concat(dir->name, "/lib", entry->filename, arch, ".sa", static_cast<const char *>(nullptr));
  if (!vyfile_try_open_qel(name, entry)) {
    free(name);
    return false;
  }
  entry->filename = name;
  return true;
}

void zemi386linux_before_allocation() {
  if (link_info.relocatable)
    return;
  if (!qel_i386linux_size_dynamic_sections(link_info.output_file, &link_info))
    einfo("%P%F: failed to set dynamic section sizes: %E\n");
  before_allocation_default();
}

}  // namespace

emulation_hooks vy_i386linux_emulation = {
    zemi386linux_before_parse,
    syslib_default,
    hll_default,
    after_parse_default,
    after_open_default,
    after_allocation_default,
    set_output_arch_default,
    vyemul_default_target,
    zemi386linux_before_allocation,
    zemi386linux_get_script,
    "i386linux",
    "a.out-i386-linux",
    finish_default,
    zemi386linux_create_output_section_statements,
    zemi386linux_open_dynamic_archive,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
