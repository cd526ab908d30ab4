// demangle-tool: runs cplus_demangle over names, one a line on standard
// input (or the names given after the options), and prints one result a
// line, so tables of cases and corpora can be checked from the shell.
//
//   demangle-tool [-s STYLE] [-p] [-a] [-v] [-t] [-j] [-P] [-D] [-m C] [-F] [-o] [NAME...]
//     -s STYLE  style by its --demangle name, set as the style in force and
//               added to the options (default: auto)
//     -p -a -v -t -j -P -D   params, ansi, verbose, types, java, ret_postfix, ret_drop
//     -m C      replace the first marker character
//     -F        print a name that does not demangle as "FAILED: NAME"
//               (otherwise the name is printed unchanged)
//     -o        print cplus_demangle_opname instead
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "support/cplus-dem.h"

namespace {

struct tool_options {
  int options = 0;
  bool mark_failures = false;
  bool opname = false;
};

void usage() {
  fprintf(stderr, "usage: demangle-tool [-s STYLE] [-p] [-a] [-v] [-t] [-j] [-P] [-D] [-m C] [-F] "
                  "[-o] [NAME...]\n");
  exit(2);
}

void demangle_one(const tool_options &opts, const std::string &name) {
  char *result =
      opts.opname ? cplus_demangle_opname(name.c_str(), opts.options) : cplus_demangle(name.c_str(), opts.options);
  if (result) {
    printf("%s\n", result);
    free(result);
  } else if (opts.mark_failures) {
    printf("FAILED: %s\n", name.c_str());
  } else {
    printf("%s\n", name.c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  tool_options opts;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const char *arg = argv[i];
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (strlen(arg) != 2)
      usage();
    switch (arg[1]) {
    case 's': {
      if (++i >= argc)
        usage();
      int style = cplus_demangle_name_to_style(argv[i]);
      if (style == 0 || cplus_demangle_set_style(style) == 0) {
        fprintf(stderr, "demangle-tool: unknown demangling style `%s'\n", argv[i]);
        return 2;
      }
      // The style also goes into the options, so that it combines with -j.
      if (style != demangle_style_none)
        opts.options |= style;
      break;
    }
    case 'p': opts.options |= demangle_params; break;
    case 'a': opts.options |= demangle_ansi; break;
    case 'v': opts.options |= demangle_verbose; break;
    case 't': opts.options |= demangle_types; break;
    case 'j': opts.options |= demangle_java; break;
    case 'P': opts.options |= demangle_ret_postfix; break;
    case 'D': opts.options |= demangle_ret_drop; break;
    case 'm':
      if (++i >= argc || argv[i][0] == '\0')
        usage();
      set_cplus_marker_for_demangling(static_cast<unsigned char>(argv[i][0]));
      break;
    case 'F': opts.mark_failures = true; break;
    case 'o': opts.opname = true; break;
    default: usage();
    }
  }
  if (i < argc) {
    for (; i < argc; ++i)
      demangle_one(opts, argv[i]);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    demangle_one(opts, line);
  }
  return 0;
}
