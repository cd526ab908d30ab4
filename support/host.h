// The host layer: the run-time and system calls that the linker was first
// written against, implemented on POSIX. Positions and sizes are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// Status records of the 64-bit status queries.
using host_stat = struct stat;

// Open flags of _open (the POSIX values; _O_BINARY and _O_TEXT mean nothing here).
inline constexpr int _O_BINARY = 0;
inline constexpr int _O_TEXT = 0;

int _open(const char *path, int flags, int mode = 0);
long _read(int fd, void *buffer, unsigned long count);
long _write(int fd, const void *buffer, unsigned long count);
int _close(int fd);
int64_t _lseeki64(int fd, int64_t offset, int whence);
int _fstati64(int fd, host_stat *status);
int _stati64(const char *path, host_stat *status);
int _chmod(const char *path, int mode);
int _umask(int mask);
int _unlink(const char *path);
int _access(const char *path, int mode);
int _isatty(int fd);
FILE *_fdopen(int fd, const char *mode);
// The working directory into buffer (size bytes); null when it does not fit
// or cannot be read. A null buffer asks for a fresh malloc one of any length.
char *_getcwd(char *buffer, size_t size);
// Case-insensitive comparison of ASCII letters.
int _stricmp(const char *a, const char *b);
int _strnicmp(const char *a, const char *b, size_t n);

// Dynamic loading of shared libraries.  LoadLibraryA binds every symbol at
// once and keeps them to the library; a name without '/' names a file in the
// current directory (the loader's search paths are never used).
using host_module = void *;
using host_proc = void *;
host_module LoadLibraryA(const char *path);
host_proc GetProcAddress(host_module module, const char *name);
// Nonzero on success.
int FreeLibrary(host_module module);
// The text of the last dynamic-loading failure, or null.
const char *host_dlerror(void);

// The canonical absolute form of path into buffer (size bytes): its length,
// the size needed (plus one) when it does not fit, or 0 on failure.
unsigned long GetFullPathNameA(const char *path, unsigned long size, char *buffer, char **file_part);

// The absolute path of the running program (malloc), or null.
char *host_program_path(void);
