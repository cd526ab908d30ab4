// Stand-ins for the plug-in interface, which is not in the tree yet: no
// plug-in is ever loaded, and asking for one stops with "not yet supported".
// Delete these when the plug-in module comes.
#include "vy/pending.h"

#include <cstdlib>
#include <cstring>

#include "vy/vy.h"
#include "vy/vymisc.h"

namespace {

[[noreturn]] void not_yet_supported(const char *what) {
  einfo("%P%F: %s: not yet supported\n", what);
  std::exit(1);  // not reached
}

}  // namespace

bool report_plugin_symbols;
int plugin_load_plugins() {
  return 0;
}
const char *plugin_error_plugin() {
  return "plugin";
}
int plugin_opt_plugin(const char *) {
  not_yet_supported("-plugin");
}
int plugin_opt_plugin_arg(const char *) {
  not_yet_supported("-plugin-opt");
}
void plugin_call_cleanup() {}
