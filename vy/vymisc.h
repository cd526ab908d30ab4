// The driver's one message formatter and its printers.
//
// Every message of the driver, and the link-time messages of the library,
// goes through vfinfo.  Besides the printf conversions %s %d %u %ld %lu %p it
// knows the directives
//   %% percent          %A section          %B file (null: "PROG generated")
//   %C %D %G %H source location of (file, section, 64-bit offset)
//   %E the library's current error message
//   %F fatal: exit status 1 after the message (through xexit)
//   %I input statement  %P program name     %R relocation entry
//   %S script location of an expression node (null: the scanner's position)
//   %T symbol name (demangled when demangling is on)
//   %V %v %W 64-bit values in hexadecimal
//   %X the link has failed: the output is not kept
// Text that comes from outside (names of files, sections, symbols, script
// text) is always printed as text, never read as a format.
#pragma once

#include <cstdarg>
#include <cstdio>

void vfinfo(FILE *stream, const char *format, va_list ap, bool is_warning);
// To the standard error, flushing the standard output first; marks the link
// failed under --fatal-warnings.
void einfo(const char *format, ...);
// To the standard output.
void info_msg(const char *format, ...);
// To the map file; nothing when no map file is open.
void minfo(const char *format, ...);
// To the given stream, never a warning.
void lfinfo(FILE *stream, const char *format, ...);
// A failed consistency check of the driver: always fatal.
[[noreturn]] void info_assert(const char *module, int line);
[[noreturn]] void vy_abort(const char *module, int line, const char *function);
void print_space();
void print_nl();

// Prints a linker script exactly as it stands: the whole of an open script
// file (rewound before and after), else the text.  Script text is data, never
// a format.
void vy_print_script_text(FILE *out, FILE *script, const char *text);

// Forgets the remembered "In function" context.
void vy_forget_function_context();

#define VY_FAIL() info_assert(VY_MODULE, __LINE__)
#define VY_ASSERT(x)                                                                                                   \
  do {                                                                                                                 \
    if (!(x))                                                                                                          \
      info_assert(VY_MODULE, __LINE__);                                                                                \
  } while (0)
