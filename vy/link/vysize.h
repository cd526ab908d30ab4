// Sizing and assignment passes: the walks of the statement tree that give
// every output section its address, load address and size, place every
// input section at its offset, insert padding and keep the memory regions'
// allocation points; the re-runs DATA_SEGMENT_ALIGN asks for; relaxation;
// the removal of empty output sections; the segment-assignment callback and
// the final address checks.
#pragma once

#include <cstdint>

#include "qel/qellink.h"
#include "vy/script/vyexp.h"
#include "vy/script/vylang.h"
#include "vy/link/vyprocess.h"  // opb_shift
#include "vy/link/vywild.h"     // stripped_excluded_sections

// Set by an assignment to dot at top level; read by section_for_dot.
extern bool prefer_next_section;
// The assignment statement being evaluated by the assignment pass.
extern lang_statement_union *current_assign;

// One full sizing with the DATA_SEGMENT re-runs.  `relax` is null or a flag
// that a relaxation step sets when it changed something.
void lang_size_sections(bool *relax, bool check_regions);
void one_lang_size_sections_pass(bool *relax, bool check_regions);
// Sizes the list whose head link is `prev` inside `os`; returns the new dot.
uint64_t lang_size_sections_1(lang_statement_union **prev, output_section_statement *os, fill_pattern *fill,
                              uint64_t dot, bool *relax, bool check_regions);
void lang_reset_memory_regions();
void lang_relax_sections(bool need_layout);
void lang_do_assignments(int phase);
void strip_excluded_output_sections();
qel_section *section_for_dot();
bool vylang_override_segment_assignment(qel_link_info *info, qel_file *file, qel_section *current,
                                        qel_section *previous, bool new_segment);
// Padding of `size` octets in `output_section` at `dot`, at the link `where`
// (after the statement `before`, null at the head of a list).
void insert_pad(lang_statement_union *before, lang_statement_union **where, fill_pattern *fill, qel_size size,
                qel_section *output_section, uint64_t dot);
void os_region_check(output_section_statement *os, memory_region *region, exp_node *tree, uint64_t base);
// Overlapping load addresses and overflowed regions.
void lang_check_section_addresses();

// The region a section without one goes to.
memory_region *lang_memory_default(qel_section *section);
// The size in octets of a data statement of `type` (QUAD ... BYTE).
unsigned int data_statement_size(int type);
