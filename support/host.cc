// The host layer on POSIX.
#include "support/host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/safe-ctype.h"

int _open(const char *path, int flags, int mode) {
  return open(path, flags, mode);
}
long _read(int fd, void *buffer, unsigned long count) {
  return long(read(fd, buffer, count));
}
long _write(int fd, const void *buffer, unsigned long count) {
  return long(write(fd, buffer, count));
}
int _close(int fd) {
  return close(fd);
}
int64_t _lseeki64(int fd, int64_t offset, int whence) {
  return int64_t(lseek(fd, off_t(offset), whence));
}
int _fstati64(int fd, host_stat *status) {
  return fstat(fd, status);
}
int _stati64(const char *path, host_stat *status) {
  return stat(path, status);
}
int _chmod(const char *path, int mode) {
  return chmod(path, mode_t(mode));
}
int _umask(int mask) {
  return int(umask(mode_t(mask)));
}
int _unlink(const char *path) {
  return unlink(path);
}
int _access(const char *path, int mode) {
  return access(path, mode);
}
int _isatty(int fd) {
  return isatty(fd);
}
FILE *_fdopen(int fd, const char *mode) {
  return fdopen(fd, mode);
}

char *_getcwd(char *buffer, size_t size) {
  if (buffer)
    return getcwd(buffer, size);
  // A fresh buffer, grown until the directory fits.
  for (size_t room = 256;; room *= 2) {
    char *fresh = static_cast<char *>(malloc(room));
    if (!fresh)
      return nullptr;
    if (getcwd(fresh, room))
      return fresh;
    int error = errno;
    free(fresh);
    if (error != ERANGE) {
      errno = error;
      return nullptr;
    }
  }
}

int _strnicmp(const char *a, const char *b, size_t n) {
  for (; n > 0; n--, a++, b++) {
    int ca = TOLOWER((unsigned char)*a), cb = TOLOWER((unsigned char)*b);
    if (ca != cb)
      return ca - cb;
    if (ca == 0)
      return 0;
  }
  return 0;
}

int _stricmp(const char *a, const char *b) {
  return _strnicmp(a, b, size_t(-1));
}

host_module LoadLibraryA(const char *path) {
  // Only the named file is loaded: a name without a slash is the file in
  // the current directory, never one the loader finds on its own paths.
  // A null name is the program itself.
  if (path == nullptr || strchr(path, '/') != nullptr)
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
  size_t length = strlen(path);
  char *local = static_cast<char *>(malloc(length + 3));
  if (local == nullptr)
    return nullptr;
  memcpy(local, "./", 2);
  memcpy(local + 2, path, length + 1);
  host_module module = dlopen(local, RTLD_NOW | RTLD_LOCAL);
  free(local);
  return module;
}
host_proc GetProcAddress(host_module module, const char *name) {
  return dlsym(module, name);
}
int FreeLibrary(host_module module) {
  return dlclose(module) == 0;
}
const char *host_dlerror(void) {
  return dlerror();
}

unsigned long GetFullPathNameA(const char *path, unsigned long size, char *buffer, char **file_part) {
  char *resolved = realpath(path, nullptr);
  if (!resolved)
    return 0;
  unsigned long length = strlen(resolved);
  if (length >= size) {
    free(resolved);
    return length + 1;
  }
  memcpy(buffer, resolved, length + 1);
  free(resolved);
  if (file_part) {
    char *slash = strrchr(buffer, '/');
    *file_part = slash ? slash + 1 : buffer;
  }
  return length;
}

char *host_program_path(void) {
  for (size_t room = 256; room <= (size_t(1) << 20); room *= 2) {
    char *path = static_cast<char *>(malloc(room));
    if (!path)
      return nullptr;
    ssize_t length = readlink("/proc/self/exe", path, room);
    if (length < 0) {
      free(path);
      return nullptr;
    }
    if (size_t(length) < room) {
      path[length] = '\0';
      return path;
    }
    free(path);
  }
  return nullptr;
}
