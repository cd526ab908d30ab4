// The option scanner. Non-options met while permuting are skipped and later
// moved behind the options, so the caller finds them from optind on.
#include "support/getopt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
char *optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = '?';
}

namespace {

enum ordering_mode { REQUIRE_ORDER, PERMUTE, RETURN_IN_ORDER };

// Where to go on inside the current element (null or empty: take the next).
char *nextchar;
// The run of skipped non-options: [first_nonopt, last_nonopt).
int first_nonopt, last_nonopt;
ordering_mode ordering;
const char *posixly_correct;
int __getopt_initialized;

// Trades the run of skipped non-options with the options scanned after it,
// each block keeping its order, by swapping the shorter block with the far
// end of the longer one.
void exchange(char **argv) {
  int bottom = first_nonopt, middle = last_nonopt, top = optind;
  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      int length = middle - bottom;
      for (int i = 0; i < length; i++) {
        char *t = argv[bottom + i];
        argv[bottom + i] = argv[top - length + i];
        argv[top - length + i] = t;
      }
      top -= length;
    } else {
      int length = top - middle;
      for (int i = 0; i < length; i++) {
        char *t = argv[bottom + i];
        argv[bottom + i] = argv[middle + i];
        argv[middle + i] = t;
      }
      bottom += length;
    }
  }
  first_nonopt += optind - last_nonopt;
  last_nonopt = optind;
}

void initialize(const char *shortopts) {
  first_nonopt = last_nonopt = optind;
  nextchar = nullptr;
  posixly_correct = getenv("POSIXLY_CORRECT");
  if (shortopts[0] == '-')
    ordering = RETURN_IN_ORDER;
  else if (shortopts[0] == '+')
    ordering = REQUIRE_ORDER;
  else if (posixly_correct)
    ordering = REQUIRE_ORDER;
  else
    ordering = PERMUTE;
  __getopt_initialized = 1;
}

bool is_nonoption(char *const *argv, int i) {
  return argv[i][0] != '-' || argv[i][1] == '\0';
}

// A long-option row for the name [name, end): exact match first, else the
// only row it abbreviates. Sets ambiguous when it abbreviates several.
const long_option *find_long(const long_option *longopts, const char *name, const char *end, int *index,
                             bool *ambiguous) {
  size_t length = size_t(end - name);
  const long_option *found = nullptr;
  *ambiguous = false;
  // An empty name abbreviates nothing.
  if (length == 0)
    return nullptr;
  int i = 0;
  for (const long_option *p = longopts; p->name; p++, i++) {
    if (strncmp(p->name, name, length) != 0)
      continue;
    if (strlen(p->name) == length) {
      *index = i;
      *ambiguous = false;
      return p;
    }
    if (!found) {
      found = p;
      *index = i;
    } else {
      *ambiguous = true;
    }
  }
  return *ambiguous ? nullptr : found;
}

int missing_argument_code(const char *shortopts) {
  return shortopts[0] == ':' ? ':' : '?';
}

// Stores the match of a long option and gives the scanner's result.
int long_result(const long_option *p, int index, int *longind) {
  if (longind)
    *longind = index;
  if (p->flag) {
    *p->flag = p->val;
    return 0;
  }
  return p->val;
}

int scan_long(int argc, char *const *argv, const char *shortopts, const long_option *longopts, int *longind,
              int long_only, bool *fall_through) {
  const char *element = argv[optind];
  char *name_end = nextchar;
  while (*name_end && *name_end != '=')
    name_end++;
  int index = 0;
  bool ambiguous;
  const long_option *p = find_long(longopts, nextchar, name_end, &index, &ambiguous);
  *fall_through = false;

  if (ambiguous) {
    if (opterr)
      fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], element);
    nextchar += strlen(nextchar);
    optind++;
    optopt = 0;
    return '?';
  }

  if (p) {
    optind++;
    if (*name_end) {
      if (p->has_arg) {
        optarg = name_end + 1;
      } else {
        if (opterr) {
          if (element[1] == '-')
            fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0], p->name);
          else
            fprintf(stderr, "%s: option `%c%s' doesn't allow an argument\n", argv[0], element[0], p->name);
        }
        nextchar += strlen(nextchar);
        optopt = p->val;
        return '?';
      }
    } else if (p->has_arg == required_argument) {
      if (optind < argc) {
        optarg = argv[optind++];
      } else {
        if (opterr)
          fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], argv[optind - 1]);
        nextchar += strlen(nextchar);
        optopt = p->val;
        return missing_argument_code(shortopts);
      }
    }
    nextchar += strlen(nextchar);
    return long_result(p, index, longind);
  }

  // A single dash and a short option: let the short options take it.
  if (long_only && element[1] != '-' && strchr(shortopts, *nextchar)) {
    *fall_through = true;
    return 0;
  }
  if (opterr) {
    if (element[1] == '-')
      fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], nextchar);
    else
      fprintf(stderr, "%s: unrecognized option `%c%s'\n", argv[0], element[0], nextchar);
  }
  nextchar = const_cast<char *>("");
  optind++;
  optopt = 0;
  return '?';
}

// -W name, with "W;" in the short options: name is a long option.
int scan_w_option(int argc, char *const *argv, const char *shortopts, const long_option *longopts, int *longind,
                  int c) {
  if (*nextchar != '\0') {
    optarg = nextchar;
    optind++;
  } else if (optind == argc) {
    if (opterr)
      fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
    optopt = c;
    return missing_argument_code(shortopts);
  } else {
    optarg = argv[optind++];
  }
  const char *holder = argv[optind - 1];
  char *name = optarg, *name_end = name;
  while (*name_end && *name_end != '=')
    name_end++;
  int index = 0;
  bool ambiguous;
  const long_option *p = longopts ? find_long(longopts, name, name_end, &index, &ambiguous) : nullptr;
  nextchar = name;
  if (longopts && ambiguous) {
    if (opterr)
      fprintf(stderr, "%s: option `-W %s' is ambiguous\n", argv[0], name);
    nextchar += strlen(nextchar);
    optarg = nullptr;
    return '?';
  }
  if (!p) {
    nextchar = nullptr;
    return 'W';
  }
  if (*name_end) {
    if (p->has_arg) {
      optarg = name_end + 1;
    } else {
      if (opterr)
        fprintf(stderr, "%s: option `-W %s' doesn't allow an argument\n", argv[0], p->name);
      nextchar += strlen(nextchar);
      optarg = nullptr;
      return '?';
    }
  } else if (p->has_arg == required_argument) {
    if (optind < argc) {
      optarg = argv[optind++];
    } else {
      if (opterr)
        fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], holder);
      nextchar += strlen(nextchar);
      optarg = nullptr;
      return missing_argument_code(shortopts);
    }
  } else {
    optarg = nullptr;
  }
  nextchar += strlen(nextchar);
  return long_result(p, index, longind);
}

}  // namespace

int _getopt_internal(int argc, char *const *argv_in, const char *shortopts, const long_option *longopts, int *longind,
                     int long_only) noexcept {
  // Permutation reorders the caller's vector, as the interface promises.
  char **argv = const_cast<char **>(argv_in);
  optarg = nullptr;
  if (argc < 1)
    return -1;
  if (optind == 0 || !__getopt_initialized) {
    if (optind == 0)
      optind = 1;
    initialize(shortopts);
  }
  if (shortopts[0] == '-' || shortopts[0] == '+')
    shortopts++;

  if (!nextchar || *nextchar == '\0') {
    if (last_nonopt > optind)
      last_nonopt = optind;
    if (first_nonopt > optind)
      first_nonopt = optind;

    if (ordering == PERMUTE) {
      if (first_nonopt != last_nonopt && last_nonopt != optind)
        exchange(argv);
      else if (last_nonopt != optind)
        first_nonopt = optind;
      while (optind < argc && is_nonoption(argv, optind))
        optind++;
      last_nonopt = optind;
    }

    // "--" ends the options; everything after it is a non-option.
    if (optind != argc && strcmp(argv[optind], "--") == 0) {
      optind++;
      if (first_nonopt != last_nonopt && last_nonopt != optind)
        exchange(argv);
      else if (first_nonopt == last_nonopt)
        first_nonopt = optind;
      last_nonopt = argc;
      optind = argc;
    }

    if (optind >= argc) {
      if (first_nonopt != last_nonopt)
        optind = first_nonopt;
      return -1;
    }

    if (is_nonoption(argv, optind)) {
      if (ordering == REQUIRE_ORDER)
        return -1;
      optarg = argv[optind++];
      return 1;
    }

    nextchar = argv[optind] + 1 + (longopts && argv[optind][1] == '-');
  }

  // Long options; in long-only mode also a single dash with more than one
  // character, or one that is no short option. Tested on every call, also
  // inside a cluster.
  const char *element = argv[optind];
  if (longopts && (element[1] == '-' || (long_only && (element[2] || !strchr(shortopts, element[1]))))) {
    bool fall_through;
    int result = scan_long(argc, argv, shortopts, longopts, longind, long_only, &fall_through);
    if (!fall_through)
      return result;
  }

  // Short options. The character is returned as an unsigned byte, so that
  // no option byte can read as -1.
  int c = (unsigned char)*nextchar++;
  const char *entry = strchr(shortopts, c);
  if (*nextchar == '\0')
    optind++;
  if (!entry || c == ':') {
    if (opterr) {
      if (posixly_correct)
        fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
      else
        fprintf(stderr, "%s: invalid option -- %c\n", argv[0], c);
    }
    optopt = c;
    return '?';
  }
  if (entry[0] == 'W' && entry[1] == ';')
    return scan_w_option(argc, argv, shortopts, longopts, longind, c);
  if (entry[1] == ':') {
    if (entry[2] == ':') {
      // Optional argument: only joined.
      if (*nextchar != '\0') {
        optarg = nextchar;
        optind++;
      } else {
        optarg = nullptr;
      }
    } else if (*nextchar != '\0') {
      optarg = nextchar;
      optind++;
    } else if (optind == argc) {
      if (opterr)
        fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
      optopt = c;
      c = missing_argument_code(shortopts);
    } else {
      optarg = argv[optind++];
    }
    nextchar = nullptr;
  }
  return c;
}

int getopt(int argc, char *const *argv, const char *shortopts) noexcept {
  return _getopt_internal(argc, argv, shortopts, nullptr, nullptr, 0);
}

int getopt_long(int argc, char *const *argv, const char *shortopts, const long_option *longopts,
                int *longind) noexcept {
  return _getopt_internal(argc, argv, shortopts, longopts, longind, 0);
}

int getopt_long_only(int argc, char *const *argv, const char *shortopts, const long_option *longopts,
                     int *longind) noexcept {
  return _getopt_internal(argc, argv, shortopts, longopts, longind, 1);
}
