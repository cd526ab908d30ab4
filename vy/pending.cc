// Stand-ins for entry points of modules that are not in the tree yet.
//
// Every definition here is weak, so that the owner's real definition wins
// wherever both are linked; a group also steps aside as soon as its owner's
// source file is in the tree (a weak definition in an archive would keep the
// linker from fetching a member for that symbol alone).  Steps that only
// record settings while the command line is read accept their arguments;
// every step that would need the missing work to produce a result (reading a
// script, loading inputs, the link, writing the output) stops with "not yet
// supported".
#include "vy/pending.h"

#include <cstdlib>
#include <cstring>

#include "vy/vy.h"
#include "vy/vymisc.h"

#define VY_WEAK __attribute__((weak))

namespace {

[[noreturn]] void not_yet_supported(const char *what) {
  einfo("%P%F: %s: not yet supported\n", what);
  std::exit(1);  // not reached
}

}  // namespace

// ---- the link sequence and the output ---------------------------------------------
VY_WEAK bool report_plugin_symbols;
#if !__has_include("vy/plugin.cc") && !__has_include("vy/vyplugin.cc")
VY_WEAK int plugin_load_plugins() { return 0; }
VY_WEAK const char *plugin_error_plugin() { return "plugin"; }
VY_WEAK int plugin_opt_plugin(const char *) { not_yet_supported("-plugin"); }
VY_WEAK int plugin_opt_plugin_arg(const char *) {
  not_yet_supported("-plugin-opt");
}
VY_WEAK void plugin_call_cleanup() {}
#endif
