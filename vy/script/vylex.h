// The script scanner.
//
// One scanner reads linker scripts, MRI scripts, version scripts, dynamic
// lists, --defsym expressions and the built-in default scripts.  The text is
// not context-free at the level of characters, so the scanner works in one of
// eight modes that the parser switches as it goes; each switch pushes the
// previous mode on a bounded stack.  Pushed sources (INCLUDE, nested scripts,
// redirected strings) sit on a second bounded stack.
#pragma once

#include <cstdio>

enum input_type : int {
  input_selected = 0,
  input_script = 1,
  input_mri_script = 2,
  input_version_script = 3,
  input_dynamic_list = 4,
  input_defsym = 5,
};

// The kind of input the next parse reads; cleared by the scanner when it
// returns the start token.
extern input_type parser_input;

extern unsigned int lineno;
extern FILE *yyin;
extern int vers_node_nesting;

int yylex();
void lex_push_file(FILE *file, const char *name, unsigned int sysrooted);
void lex_redirect(const char *string, const char *fake_filename, unsigned int count);
const char *vylex_filename();

void vylex_script();
void vylex_expression();
void vylex_both();
void vylex_defsym();
void vylex_mri_script();
void vylex_version_script();
void vylex_version_file();
void vylex_popstate();

// Forgets every source and mode (between independent parses of the tests
// and of the file-format probe).
void vylex_reset();
