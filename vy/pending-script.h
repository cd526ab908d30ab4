// Operations the script code calls that other modules of the driver provide
// but that are not all written yet.  Each is declared here with the
// signature its owner gives it; vy/pending-script.cc holds weak stand-ins
// that the owner's definitions replace.
#pragma once

#include <cstdio>

// Messages (vy/vymisc).
void einfo(const char *format, ...);
void info_msg(const char *format, ...);
void minfo(const char *format, ...);
void lfinfo(FILE *stream, const char *format, ...);
[[noreturn]] void vy_abort(const char *file, int line, const char *function);
void info_assert(const char *file, unsigned int line);

// Script and input file search (vy/vyfile).
void vyfile_open_command_file(const char *name);
void vyfile_add_library_path(const char *name, bool cmdline);
void vyfile_set_output_arch(const char *string, int default_arch);
extern bool vyfile_assumed_script;
extern FILE *saved_script_handle;

// Option handling (vy/lexsup).
extern FILE *previous_script_handle;
extern int current_demangling_style;
