// Placeholder hook tables for the emulations whose modules are not in the
// tree yet.  Each emulation's own module replaces its table here by its own
// definition (delete the table below when adding the module).
//
// A placeholder chooses its target and architecture and accepts the options
// the driver knows; its default script is empty and its link hooks stop with
// "not yet supported".
#include "vy/pending.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/vymisc.h"

namespace {

// What every emulation sets before the command line is read: the output
// architecture, dynamic inputs and shared-object support.
template <const char *arch_name, qel_architecture arch> void placeholder_before_parse() {
  vyfile_set_output_arch(arch_name, arch);
  input_flags.dynamic = 1;
  config.shared_supported = 1;
}

constexpr char i386_name[] = "i386";

// No default script yet: an empty one, so that runs without input files
// end as they should; any link stops in the placeholder hooks below.
const char *placeholder_get_script(int *isfile) {
  *isfile = 0;
  return "";
}

void placeholder_link_hook() {
  einfo("%P%F: emulation %s: linking not yet supported\n", vyemul_current()->emulation_name);
}

}  // namespace

#define PLACEHOLDER_EMULATION(table, name, target, arch_name, arch)                                                    \
  emulation_hooks table = {                                                                                            \
      placeholder_before_parse<arch_name, arch>,                                                                       \
      syslib_default,                                                                                                  \
      hll_default,                                                                                                     \
      after_parse_default,                                                                                             \
      placeholder_link_hook,                                                                                           \
      placeholder_link_hook,                                                                                           \
      set_output_arch_default,                                                                                         \
      vyemul_default_target,                                                                                           \
      placeholder_link_hook,                                                                                           \
      placeholder_get_script,                                                                                          \
      name,                                                                                                            \
      target,                                                                                                          \
      finish_default,                                                                                                  \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
      nullptr,                                                                                                         \
  };

PLACEHOLDER_EMULATION(vy_i386linux_emulation, "i386linux", "a.out-i386-linux", i386_name, arch_i386)
