// Argument vectors (null-terminated arrays of malloc'd strings) and
// response-file expansion.
#pragma once

#include <cstdio>

// Splits text with shell-like quoting; null for null text or on exhaustion.
char **buildargv(const char *text);
char **dupargv(char *const *vector);
void freeargv(char **vector);
int countargv(char *const *vector);
// Writes one argument per line, quoted for buildargv; 0, or 1 on failure.
int writeargv(char *const *vector, FILE *stream);
// Replaces every "@file" argument (from index 1) by the arguments in file.
void expandargv(int *count, char ***vector);
