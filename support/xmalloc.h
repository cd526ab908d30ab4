// Allocation that stops the program on exhaustion, exit hooks, string
// concatenation and small string and file routines.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Allocation: never returns null; on exhaustion prints
// "\n<program>: out of memory allocating N bytes\n" and calls xexit(1).
void xmalloc_set_program_name(const char *name);
[[noreturn]] void xmalloc_failed(size_t size);
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *block, size_t size);
char *xstrdup(const char *text);
// A copy of at most length bytes of text, NUL-terminated.
char *xstrndup(const char *text, size_t length);
// A block of alloc_size bytes holding copy_size bytes of data, zero-filled after.
void *xmemdup(const void *data, size_t copy_size, size_t alloc_size);

// Exit hooks, run by xexit newest first. 0, or -1 when no room could be made.
int xatexit(void (*function)(void));
void xatexit_cleanup(void);
extern void (*_xexit_cleanup)(void);
[[noreturn]] void xexit(int status);

// Concatenation of strings up to a null pointer.
unsigned long concat_length(const char *first, ...) __attribute__((sentinel));
char *concat_copy(char *destination, const char *first, ...) __attribute__((sentinel));
extern char *vantra_concat_ptr;
char *concat_copy2(const char *first, ...) __attribute__((sentinel));
char *concat(const char *first, ...) __attribute__((sentinel));
char *reconcat(char *old, const char *first, ...) __attribute__((sentinel));

// Print into a fresh malloc buffer; -1 and a null result when it cannot be had.
extern "C" int asprintf(char **result, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
extern "C" int vasprintf(char **result, const char *format, va_list args) noexcept
    __attribute__((format(printf, 2, 0)));

// The run-time library's text for an error number, never null.
const char *xstrerror(int code);

// The current working directory (cached), or null.
char *getpwd(void);

extern "C" char *stpcpy(char *destination, const char *source) noexcept;

// Deletes path only when it is a regular file: the deletion's result, or 1
// when it is not a regular file or cannot be queried.
int unlink_if_ordinary(const char *path);

// Processor time used so far, in microseconds.
long get_run_time(void);
