// Reads one name per line on stdin and prints its C++ ABI demangling
// (or the name itself when it does not demangle), for comparing corpora.
//   cp-demangle-tool [-N] [-v] [-t] [-j] [-n] [-f]
//   parameters are printed unless -N (name only); -v verbose, -t types,
//   -j Java, -n print an empty line for a failure instead of the name,
//   -f mark failures with "FAIL ".
#include "support/demangle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  int options = demangle_params;
  bool mark_failures = false, empty_failures = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-N") == 0)
      options &= ~demangle_params;
    else if (strcmp(argv[i], "-v") == 0)
      options |= demangle_verbose;
    else if (strcmp(argv[i], "-t") == 0)
      options |= demangle_types;
    else if (strcmp(argv[i], "-j") == 0)
      options |= demangle_java;
    else if (strcmp(argv[i], "-n") == 0)
      empty_failures = true;
    else if (strcmp(argv[i], "-f") == 0)
      mark_failures = true;
    else {
      fprintf(stderr, "usage: cp-demangle-tool [-N] [-v] [-t] [-j] [-n] [-f]\n");
      return 2;
    }
  }
  std::string line;
  int c;
  while (true) {
    line.clear();
    while ((c = getchar()) != EOF && c != '\n')
      line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
      break;
    char *out = cplus_demangle_v3(line.c_str(), options);
    if (out) {
      printf("%s\n", out);
      free(out);
    } else if (mark_failures)
      printf("FAIL %s\n", line.c_str());
    else if (empty_failures)
      printf("\n");
    else
      printf("%s\n", line.c_str());
    if (c == EOF)
      break;
  }
  return 0;
}
