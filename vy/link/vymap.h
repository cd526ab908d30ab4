// The map file: discarded input sections, the memory configuration and the
// whole statement tree with every output section, input section, symbol,
// assignment, fill and data item at its final address.
#pragma once

#include <cstdint>

#include "qel/qellink.h"
#include "vy/script/vylang.h"

// The current position for statements without an address of their own.
extern uint64_t print_dot;

void lang_map();
void print_statement(lang_statement_union *s, output_section_statement *os);
void print_statement_list(lang_statement_union *s, output_section_statement *os);
void print_input_section(qel_section *section, bool is_discarded);
// Prints `count` statements from `s` (all when negative) to standard error.
void dprint_statement(lang_statement_union *s, int count);
void lang_map_flags(flagword flags);
