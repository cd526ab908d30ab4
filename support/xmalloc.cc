// Allocation that stops the program on exhaustion, exit hooks and string
// routines.
#include "support/xmalloc.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// ---- Allocation ----

static const char *program_name_for_messages = "";

// Keeps the pointer, not a copy, so the string must stay valid for as long as an allocation can
// fail.
void xmalloc_set_program_name(const char *name) {
  program_name_for_messages = name;
}

// Ends through xexit, so the registered hooks still run. A name "ld" gives "ld: out of memory...";
// an empty name drops the colon too.
void xmalloc_failed(size_t size) {
  const char *name = program_name_for_messages;
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", name, *name ? ": " : "", (unsigned long)size);
  xexit(1);
}

void *xmalloc(size_t size) {
  // malloc(0) may return null, which would be taken for exhaustion here.
  if (size == 0)
    size = 1;
  void *block = malloc(size);
  if (!block)
    xmalloc_failed(size);
  return block;
}

void *xcalloc(size_t count, size_t size) {
  if (count == 0 || size == 0)
    count = size = 1;
  void *block = calloc(count, size);
  // calloc refuses a product that overflows, so that case lands here too.
  if (!block) {
    // The product as the message reports it; saturate rather than wrap.
    size_t total = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    xmalloc_failed(total);
  }
  return block;
}

void *xrealloc(void *old, size_t size) {
  if (size == 0)
    size = 1;
  // On failure the old block is still allocated, but the program ends, so no caller has to handle
  // it.
  void *block = old ? realloc(old, size) : malloc(size);
  if (!block)
    xmalloc_failed(size);
  return block;
}

char *xstrdup(const char *text) {
  size_t length = strlen(text) + 1;
  return static_cast<char *>(memcpy(xmalloc(length), text, length));
}

char *xstrndup(const char *text, size_t length) {
  // strnlen looks at no more than length bytes, so text needs no terminator within them: "abcdef"
  // with 3 gives n = 3 and a 4-byte block.
  size_t n = strnlen(text, length);
  char *copy = static_cast<char *>(xmalloc(n + 1));
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// alloc_size is raised to copy_size when smaller, so the copy always fits: 8 and 4 give 8 bytes.
// The zero tail comes from xcalloc.
void *xmemdup(const void *data, size_t copy_size, size_t alloc_size) {
  if (alloc_size < copy_size)
    alloc_size = copy_size;
  void *block = xcalloc(1, alloc_size);
  if (copy_size)
    memcpy(block, data, copy_size);
  return block;
}

// ---- Exit hooks ----

namespace {
constexpr int exit_hook_slots = 32;
// Blocks are chained newest to oldest. The oldest is static, so the first 32 hooks need no
// allocation.
struct exit_hook_block {
  exit_hook_block *next;  // older block
  int count;              // slots used
  void (*slots[exit_hook_slots])(void);
};
}  // namespace

static exit_hook_block xatexit_first;
static exit_hook_block *xatexit_head = &xatexit_first;

void (*_xexit_cleanup)(void) = nullptr;

// The first registration installs xatexit_cleanup for xexit, unless another cleanup is already
// set; that one then decides whether these hooks run.
int xatexit(void (*function)(void)) {
  if (_xexit_cleanup == nullptr)
    _xexit_cleanup = xatexit_cleanup;
  exit_hook_block *block = xatexit_head;
  if (block->count >= exit_hook_slots) {
    // Plain malloc: a failure here is reported, not fatal.
    block = static_cast<exit_hook_block *>(malloc(sizeof(exit_hook_block)));
    if (!block)
      return -1;
    block->next = xatexit_head;
    block->count = 0;
    xatexit_head = block;
  }
  block->slots[block->count++] = function;
  return 0;
}

// Going from the head block back, and down the slots in each, gives newest first: with 33 hooks,
// the 33rd runs from its own block, then slots 31 to 0 of the static one.
void xatexit_cleanup(void) {
  for (exit_hook_block *block = xatexit_head; block; block = block->next)
    for (int n = block->count; n-- > 0;)
      block->slots[n]();
}

void xexit(int status) {
  if (_xexit_cleanup)
    _xexit_cleanup();
  exit(status);
}

// ---- Concatenation ----

char *vantra_concat_ptr = nullptr;

// Uses up args, so a caller that also copies must restart its list. The terminator is not counted.
static unsigned long vconcat_length(const char *first, va_list args) {
  unsigned long length = 0;
  for (const char *piece = first; piece; piece = va_arg(args, const char *))
    length += strlen(piece);
  return length;
}

// The destination needs vconcat_length + 1 bytes and must not overlap any piece, since memcpy does
// the copying.
static char *vconcat_copy(char *destination, const char *first, va_list args) {
  char *end = destination;
  for (const char *piece = first; piece; piece = va_arg(args, const char *)) {
    size_t length = strlen(piece);
    memcpy(end, piece, length);
    end += length;
  }
  *end = '\0';
  return destination;
}

unsigned long concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  return length;
}

char *concat_copy(char *destination, const char *first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_copy(destination, first, args);
  va_end(args);
  return destination;
}

// Writes to vantra_concat_ptr, which the caller must first point at a buffer with room for the
// pieces and a terminator.
char *concat_copy2(const char *first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_copy(vantra_concat_ptr, first, args);
  va_end(args);
  return vantra_concat_ptr;
}

char *concat(const char *first, ...) {
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(xmalloc(length + 1));
  // The measuring pass consumed the list, so it starts again from first.
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  return result;
}

char *reconcat(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(xmalloc(length + 1));
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  // Only now: old may be one of the pieces.
  free(old);
  return result;
}

// ---- Formatted printing into a new string ----

// The result is sized by a measuring vsnprintf pass, so the buffer always
// fits what is printed.
static int int_vasprintf(char **result, const char *format, va_list args) {
  // vsnprintf consumes its list; measuring on a copy leaves args for the real print.
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    *result = nullptr;
    return -1;
  }
  // Plain malloc, so exhaustion reaches the caller as -1 instead of ending the program.
  char *buffer = static_cast<char *>(malloc(size_t(length) + 1));
  if (!buffer) {
    *result = nullptr;
    return -1;
  }
  int written = vsnprintf(buffer, size_t(length) + 1, format, args);
  if (written < 0) {
    free(buffer);
    *result = nullptr;
    return -1;
  }
  *result = buffer;
  return written;
}

extern "C" int vasprintf(char **result, const char *format, va_list args) noexcept {
  return int_vasprintf(result, format, args);
}

extern "C" int asprintf(char **result, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int length = int_vasprintf(result, format, args);
  va_end(args);
  return length;
}

// ---- Small routines ----

// Room for "undocumented error #" and any 32-bit number.
static char xstrerror_buf[sizeof "undocumented error #" + 12];

// An unknown number's text sits in one static buffer, overwritten by the next such call.
const char *xstrerror(int code) {
  // Unlike strerror, this gives null for numbers without a text.
  const char *text = strerrordesc_np(code);
  if (!text) {
    snprintf(xstrerror_buf, sizeof xstrerror_buf, "undocumented error #%d", code);
    return xstrerror_buf;
  }
  return text;
}

static char *pwd = nullptr;

// The cache owns the string, so callers must not free it, and a later chdir is not noticed.
// Failures are not cached.
char *getpwd(void) {
  if (pwd)
    return pwd;
  // The buffer grows until the directory fits.
  size_t size = 4096;
  for (;;) {
    char *buffer = static_cast<char *>(xmalloc(size));
    if (getcwd(buffer, size)) {
      pwd = buffer;
      return pwd;
    }
    // Saved because free may change errno. Only ERANGE, a buffer too small, leads to another round
    // with 8192 bytes, then 16384.
    int error = errno;
    free(buffer);
    if (error != ERANGE) {
      errno = error;
      return nullptr;
    }
    size *= 2;
  }
}

// Returns the address of the copied terminator, where a next piece can go: "ab" gives destination
// + 2.
extern "C" char *stpcpy(char *destination, const char *source) noexcept {
  size_t length = strlen(source);
  memcpy(destination, source, length + 1);
  return destination + length;
}

// stat follows symbolic links, so a link to a regular file passes the test, and unlink then
// removes the link, not its target.
int unlink_if_ordinary(const char *path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
    return 1;
  return unlink(path);
}

long get_run_time(void) {
  clock_t used = clock();
  if (used == (clock_t)-1)
    return 0;
  // Multiplying before dividing keeps the fractions of a second.
  return long(used) * 1000000L / long(CLOCKS_PER_SEC);
}
