// Writing the output: the placed statements become the link orders of every
// output section, large output sections are optionally split into numbered
// pieces (--split-by-reloc, --split-by-file), and the output target's final
// link reads, relocates and writes everything.
#pragma once

#include "qel/qellink.h"
#include "vy/script/vylang.h"

void vywrite();
// The link orders of one statement (a lang_for_each_statement walker).
void build_link_order(lang_statement_union *statement);
// Splits the output sections of `output` by the limits of `config`.
void split_output_sections(qel_file *output, qel_link_info *info);
