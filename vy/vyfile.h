// Finding and opening the files a link reads: linker scripts and inputs
// (objects, archives, shared objects and files that turn out to be scripts),
// along the search directories and under the system root.
#pragma once

#include <cstdio>

#include "qel/qel.h"

struct input_statement;

struct search_dir_entry {
  search_dir_entry *next;
  const char *name;
  bool cmdline;  // given on the command line (-L) or by a plug-in
};

struct search_arch_entry {
  const char *name;  // lower-cased
  search_arch_entry *next;
};

extern search_dir_entry *search_head;
extern search_arch_entry *search_arch_head;

extern qel_architecture vyfile_output_architecture;
extern unsigned long vyfile_output_machine;

// Set while an input that is not an object is scanned as a possible script.
extern bool vyfile_assumed_script;

// The last script file opened, and the one opened before it.
extern FILE *saved_script_handle;
extern FILE *previous_script_handle;

void vyfile_add_library_path(const char *name, bool cmdline);
void vyfile_open_command_file(const char *name);
void vyfile_open_default_command_file(const char *name);
bool vyfile_try_open_qel(const char *attempt, input_statement *entry);
bool vyfile_open_file_search(const char *arch, input_statement *entry, const char *lib, const char *suffix);
void vyfile_open_file(input_statement *entry);
void vyfile_add_arch(const char *name);
void vyfile_set_output_arch(const char *name, qel_architecture default_arch);

// Forgets the search directories, architectures and script directory
// (between the links of the tests).
void vyfile_reset();
