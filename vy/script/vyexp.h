// Script expressions.
//
// Expressions are trees of exp_node.  The constructors fold constant
// sub-trees at once (the phase is exp_phase_first while scripts are read);
// the link passes fold the rest with exp_fold_tree, which defines symbols as a
// side effect.  The global folder state `expld` carries the phase, dot, the
// result and the DATA_SEGMENT state machine.
#pragma once

#include <cstdint>
#include <cstdio>

struct qel_section;
struct link_hash_entry;

enum node_class : int {
  node_binary = 0,
  node_trinary = 1,
  node_unary = 2,
  node_name = 3,
  node_assign = 4,
  node_provide = 5,
  node_provided = 6,
  node_value = 7,
  node_assert = 8,
  node_rel = 9,
};

struct exp_node_header {
  int node_code;  // an operator character or a token code of the grammar
  unsigned lineno;
  const char *filename;
  node_class node_class;
};

union exp_node {
  exp_node_header type;
  struct {
    exp_node_header type;
    exp_node *lhs;
    exp_node *rhs;
  } binary;
  struct {
    exp_node_header type;
    exp_node *cond;
    exp_node *lhs;
    exp_node *rhs;
  } trinary;
  struct {
    exp_node_header type;
    exp_node *child;
  } unary;
  struct {
    exp_node_header type;
    const char *name;
  } name;
  struct {
    exp_node_header type;
    const char *dst;
    exp_node *src;
    int defsym;
    int hidden;
  } assign;
  struct {
    exp_node_header type;
    uint64_t value;
    char *str;
  } value;
  struct {
    exp_node_header type;
    exp_node *child;
    const char *message;
  } assert_s;
  struct {
    exp_node_header type;
    qel_section *section;
    uint64_t value;
  } rel;
};

enum exp_phase : int {
  exp_phase_first = 0,
  exp_phase_mark = 1,
  exp_phase_allocating = 2,
  exp_phase_assigning = 3,
  exp_phase_final = 4,
};

enum dataseg_state : int {
  dataseg_none = 0,
  dataseg_align_seen = 1,
  dataseg_relro_seen = 2,
  dataseg_end_seen = 3,
  dataseg_relro_adjust = 4,
  dataseg_adjust = 5,
  dataseg_done = 6,
};

enum relro_marker : int {
  exp_dataseg_relro_none = 0,
  exp_dataseg_relro_start = 1,
  exp_dataseg_relro_end = 2,
};

struct exp_result {
  uint64_t value;
  char *str;
  qel_section *section;  // null for a plain number
  bool valid;
};

union lang_statement_union;

struct exp_dataseg {
  dataseg_state state;
  uint64_t base;
  uint64_t min_base;
  uint64_t relro_end;
  uint64_t end;
  uint64_t pagesize;
  uint64_t maxpagesize;
  relro_marker relro;
  lang_statement_union *relro_start_stmt;
  lang_statement_union *relro_end_stmt;
};

struct exp_fold_state {
  exp_phase phase;
  bool assigning_to_dot;
  exp_result result;
  uint64_t dot;
  uint64_t *dotp;
  qel_section *section;
  exp_dataseg dataseg;
};

// A fill value: `size` bytes follow.  Size 0 asks the writer for the
// architecture's default fill.
struct fill_pattern {
  uint32_t size;
  unsigned char data[1];
};

// A segment start address from the command line (-Ttext-segment and the
// like); SEGMENT_START reads it.
struct segment_entry {
  segment_entry *next;
  const char *name;
  uint64_t value;
  bool used;
};

extern exp_fold_state expld;
extern segment_entry *segments;

// Constructors.
exp_node *exp_intop(uint64_t value);
exp_node *exp_bigintop(uint64_t value, char *str);
exp_node *exp_relop(qel_section *section, uint64_t value);
exp_node *exp_binop(int code, exp_node *lhs, exp_node *rhs);
exp_node *exp_trinop(int code, exp_node *cond, exp_node *lhs, exp_node *rhs);
exp_node *exp_unop(int code, exp_node *child);
exp_node *exp_nameop(int code, const char *name);
exp_node *exp_assign(const char *dst, exp_node *src, bool hidden);
exp_node *exp_provide(const char *dst, exp_node *src, bool hidden);
exp_node *exp_defsym(const char *dst, exp_node *src);
exp_node *exp_assert(exp_node *exp, const char *message);

// Evaluation.
void exp_fold_tree(exp_node *tree, qel_section *current_section, uint64_t *dotp);
// The same for the map file, which only shows values: it reports nothing,
// creates and defines no symbol, and an error leaves the result invalid.
void exp_fold_tree_quietly(exp_node *tree, qel_section *current_section, uint64_t *dotp);
void exp_fold_tree_no_dot(exp_node *tree);
uint64_t exp_get_vma(exp_node *tree, uint64_t def, const char *name);
int exp_get_value_int(exp_node *tree, int def, const char *name);
uint64_t exp_get_abs_int(exp_node *tree, int def, const char *name);
fill_pattern *exp_get_fill(exp_node *tree, fill_pattern *def, const char *name);
void exp_init_os(exp_node *exp);

// Printing for the map file (standard error without one).
void exp_print_tree(exp_node *tree);
void exp_print_token(int code, int infix_p);

// DEFINED bookkeeping.
void lang_track_definedness(const char *name);
int lang_symbol_definition_iteration(const char *name);
void lang_update_definedness(const char *name, link_hash_entry *h);
void lang_init_definedness();
