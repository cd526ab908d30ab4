// Loading the inputs in statement order, and opening the output file with
// its link hash table.
#pragma once

#include "qel/qel.h"

union lang_statement_union;
struct lang_statement_list;
struct input_statement;

// Modes of the input walk; they combine as bits.
enum open_input_mode : unsigned {
  open_input_normal = 0,
  open_input_forced = 1,  // inside a GROUP: archives are searched again
  open_input_rescan = 2,  // after plug-ins added files
};

// The input target in force while the statements are walked.
extern const char *current_target;
// The statement after which plug-in files were spliced; null once passed.
extern input_statement *plugin_insert;

void open_input_qels(lang_statement_list *list, unsigned mode);
bool load_symbols(input_statement *entry, lang_statement_list *place);
input_statement *lookup_name(const char *name);
void vylang_open_output(lang_statement_union *statement);
const char *lang_get_output_target();

// The target of the endianness fallback; visits every target.
int closest_target_match(const qel_target *target, void *data);
int name_compare(const char *first, const char *second);

// Refuses (fatally) an output file that is also one of the named inputs,
// before the output is created or anything is removed.
void check_output_is_not_input(const char *name);
