// Command-line option scanner: clustered short options, long options with
// unique abbreviations, and permutation of the argument vector.
#pragma once

struct long_option {
  const char *name;  // null ends the table
  int has_arg;       // no_argument, required_argument, optional_argument
  int *flag;         // when set, a match stores val here and returns 0
  int val;
};

#ifndef no_argument
#define no_argument 0
#define required_argument 1
#define optional_argument 2
#endif

// The scanner's public state. These and getopt carry the run-time library's
// names and linkage (its headers declare them too), so that they replace its
// own; the long forms take this table's rows and are this library's alone.
extern "C" {
extern char *optarg;
extern int optind;
extern int opterr;
extern int optopt;

int getopt(int count, char *const *vector, const char *shortopts) noexcept;
}

int getopt_long(int count, char *const *vector, const char *shortopts, const long_option *longopts,
                int *index) noexcept;
int getopt_long_only(int count, char *const *vector, const char *shortopts, const long_option *longopts,
                     int *index) noexcept;
int _getopt_internal(int count, char *const *vector, const char *shortopts, const long_option *longopts, int *index,
                     int long_only) noexcept;
