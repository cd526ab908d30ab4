/* The script grammar.

   One parse reads one input of the kind `parser_input` names (a linker
   script, an MRI script, a version script, a dynamic list or a --defsym
   expression) and calls the builders of the statement model as it goes.
   The actions also switch the scanner's modes; a switch placed right after a
   token takes effect before the next token is read, because the parser
   reduces the empty rule of the action without looking ahead.  */

%code requires {
#include <cstdint>
#include "vy/script/vyexp.h"
#include "vy/script/vylang.h"

struct vygram_bigint {
  uint64_t integer;
  char *str;
};

struct vygram_phdr_info {
  bool filehdr;
  bool phdrs;
  exp_node *at;
  exp_node *flags;
};
}

%{
#include <cstdlib>
#include <cstring>

#include "qel/elf/common.h"
#include "support/xmalloc.h"
#include "vy/script/mri.h"
#include "vy/vyheaders.h"
#include "vy/vyfile.h"
#include "vy/vymisc.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vygram.h"

// Parse stacks start at 200 entries and double up to 10000; beyond that the
// parser reports "memory exhausted".
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

static output_sectype sectype;
static memory_region *region;

bool vygram_had_keep;
const char *vygram_vers_current_lang;

#define ERROR_NAME_MAX 20
static const char *error_names[ERROR_NAME_MAX];
static int error_index;
static void push_error(const char *name) {
  if (error_index < ERROR_NAME_MAX) error_names[error_index] = name;
  ++error_index;
}
static void pop_error() { --error_index; }

static wildcard_spec plain_spec(const char *name) {
  wildcard_spec s;
  s.name = name;
  s.exclude_name_list = nullptr;
  s.sorted = sort_none;
  s.section_flag_list = nullptr;
  return s;
}

static wildcard_spec sorted_spec(const char *name, sort_kind sorted, name_list *excl) {
  wildcard_spec s = plain_spec(name);
  s.sorted = sorted;
  s.exclude_name_list = excl;
  return s;
}

static name_list *new_name(const char *name, name_list *next) {
  name_list *n = static_cast<name_list *>(xmalloc(sizeof *n));
  n->name = name;
  n->next = next;
  return n;
}

static flag_info_list *new_flag(const char *name, flag_info_list *next, bool with) {
  flag_info_list *n = static_cast<flag_info_list *>(xmalloc(sizeof *n));
  if (name[0] == '!') {
    with = !with;
    name++;
  }
  n->name = name;
  n->with = with;
  n->valid = false;
  n->next = next;
  return n;
}

static phdr_name_list *append_phdr(phdr_name_list *list, const char *name) {
  phdr_name_list *n = static_cast<phdr_name_list *>(stat_alloc(sizeof *n));
  n->next = nullptr;
  n->name = name;
  n->used = false;
  if (!list) return n;
  phdr_name_list *p = list;
  while (p->next) p = p->next;
  p->next = n;
  return list;
}

static exp_node *phdr_type_value(exp_node *e);
static vygram_phdr_info phdr_qualifier(const char *word, exp_node *value,
                                       vygram_phdr_info rest);
%}

%union {
  vygram_bigint bigint;
  char *name;
  const char *cname;
  int token;
  uint64_t integer;
  exp_node *etree;
  fill_pattern *fill;
  wildcard_spec wildcard;
  wildcard_list *wildcard_list;
  name_list *name_list;
  flag_info_list *flag_info_list;
  section_flag_info *flag_info;
  vygram_phdr_info phdr;
  phdr_name_list *section_phdr;
  version_expr *versyms;
  version_tree *versnode;
  version_deps *deflist;
}

%token <bigint> INT 258
%token <name> NAME 259
%token <name> LNAME 260
%token OREQ 261
%token ANDEQ 262
%token RSHIFTEQ 263
%token LSHIFTEQ 264
%token DIVEQ 265
%token MULTEQ 266
%token MINUSEQ 267
%token PLUSEQ 268
%token OROR 269
%token ANDAND 270
%token NE 271
%token EQ 272
%token GE 273
%token LE 274
%token RSHIFT 275
%token LSHIFT 276
%token UNARY 277
%token END 278
%token ALIGN_K 279
%token BLOCK 280
%token BIND 281
%token QUAD 282
%token SQUAD 283
%token LONG 284
%token SHORT 285
%token BYTE 286
%token SECTIONS 287
%token PHDRS 288
%token INSERT_K 289
%token AFTER 290
%token BEFORE 291
%token DATA_SEGMENT_ALIGN 292
%token DATA_SEGMENT_RELRO_END 293
%token DATA_SEGMENT_END 294
%token SORT_BY_NAME 295
%token SORT_BY_ALIGNMENT 296
%token SORT_NONE 297
%token SORT_BY_INIT_PRIORITY 298
%token SIZEOF_HEADERS 299
%token OUTPUT_FORMAT 300
%token FORCE_COMMON_ALLOCATION 301
%token OUTPUT_ARCH 302
%token INHIBIT_COMMON_ALLOCATION 303
%token SEGMENT_START 304
%token INCLUDE 305
%token MEMORY 306
%token REGION_ALIAS 307
%token VY_FEATURE 308
%token NOLOAD 309
%token DSECT 310
%token COPY 311
%token INFO 312
%token OVERLAY 313
%token DEFINED 314
%token TARGET_K 315
%token SEARCH_DIR 316
%token MAP 317
%token ENTRY 318
%token NEXT 319
%token SIZEOF 320
%token ALIGNOF 321
%token ADDR 322
%token LOADADDR 323
%token MAX_K 324
%token MIN_K 325
%token STARTUP 326
%token HLL 327
%token SYSLIB 328
%token FLOAT 329
%token NOFLOAT 330
%token NOCROSSREFS 331
%token ORIGIN 332
%token FILL 333
%token LENGTH 334
%token CREATE_OBJECT_SYMBOLS 335
%token INPUT 336
%token GROUP 337
%token OUTPUT 338
%token CONSTRUCTORS 339
%token ALIGNMOD 340
%token AT 341
%token SUBALIGN 342
%token HIDDEN 343
%token PROVIDE 344
%token PROVIDE_HIDDEN 345
%token AS_NEEDED 346
%token CHIP 347
%token LIST 348
%token SECT 349
%token ABSOLUTE 350
%token LOAD 351
%token NEWLINE 352
%token ENDWORD 353
%token ORDER 354
%token NAMEWORD 355
%token ASSERT_K 356
%token FORMAT 357
%token PUBLIC 358
%token DEFSYMEND 359
%token BASE 360
%token ALIAS 361
%token TRUNCATE 362
%token REL 363
%token INPUT_SCRIPT 364
%token INPUT_MRI_SCRIPT 365
%token INPUT_DEFSYM 366
%token CASE 367
%token EXTERN 368
%token START 369
%token <name> VERS_TAG 370
%token <name> VERS_IDENTIFIER 371
%token GLOBAL 372
%token LOCAL 373
%token VERSIONK 374
%token INPUT_VERSION_SCRIPT 375
%token KEEP 376
%token ONLY_IF_RO 377
%token ONLY_IF_RW 378
%token SPECIAL 379
%token INPUT_SECTION_FLAGS 380
%token EXCLUDE_FILE 381
%token CONSTANT 382
%token INPUT_DYNAMIC_LIST 383

%type <etree> exp opt_exp_with_type mustbe_exp opt_at opt_align opt_subalign
%type <etree> opt_exp_without_type phdr_type phdr_val
%type <fill> fill_opt fill_exp
%type <name> memspec_opt memspec_at_opt filename wildcard_name
%type <name_list> exclude_name_list nocrossref_list
%type <wildcard> wildcard_spec
%type <wildcard_list> section_name_list section_name_spec
%type <flag_info_list> sect_flag_list
%type <flag_info> sect_flags
%type <token> assign_op length opt_constraint opt_nocrossrefs
%type <phdr> phdr_qualifiers
%type <section_phdr> phdr_opt
%type <versyms> vers_defns
%type <versnode> vers_tag
%type <deflist> verdep

%right '?' ':'
%left OROR
%left ANDAND
%left '|'
%left '^'
%left '&'
%left EQ NE
%left '<' '>' LE GE
%left LSHIFT RSHIFT
%left '+' '-'
%left '*' '/' '%'
%precedence UNARY

%define api.header.include {"vy/script/vygram-tokens.h"}

%start file

%%

file:
    INPUT_SCRIPT script_file
  | INPUT_MRI_SCRIPT mri_script
  | INPUT_VERSION_SCRIPT version_script_file
  | INPUT_DYNAMIC_LIST dynamic_list_file
  | INPUT_DEFSYM defsym_expr
  ;

filename:
    NAME { $$ = $1; }
  ;

/* The whole text is read in the defsym mode: names, numbers, "+" and "-".  */
defsym_expr:
    { vylex_defsym(); }
    NAME '=' exp
    { vylex_popstate(); lang_add_assignment(exp_defsym($2, $4)); }
  ;

/* ------------------------------------------------------------------ */
/* MRI scripts.  */

mri_script:
    { vylex_mri_script(); push_error("MRI style script"); }
    mri_script_file
    { vylex_popstate(); mri_draw_tree(); pop_error(); }
  ;

mri_script_file:
    mri_script_lines
  | mri_script_lines mri_script_command
  ;

mri_script_lines:
    %empty
  | mri_script_lines NEWLINE
  | mri_script_lines mri_script_command NEWLINE
  ;

mri_script_command:
    CHIP exp
  | CHIP exp ',' exp
  | NAME
    { einfo("%P%F: unrecognised keyword in MRI style script '%s'\n", $1); }
  | LIST { config.map_filename = "-"; }
  | ORDER ordernamelist
  | ENDWORD
  | PUBLIC NAME '=' exp { mri_public($2, $4); }
  | PUBLIC NAME ',' exp { mri_public($2, $4); }
  | PUBLIC NAME exp { mri_public($2, $3); }
  | FORMAT NAME { mri_format($2); }
  | SECT NAME ',' exp { mri_output_section($2, $4); }
  | SECT NAME exp { mri_output_section($2, $3); }
  | SECT NAME '=' exp { mri_output_section($2, $4); }
  | ALIGN_K NAME '=' exp { mri_align($2, $4); }
  | ALIGN_K NAME ',' exp { mri_align($2, $4); }
  | ALIGNMOD NAME '=' exp { mri_alignmod($2, $4); }
  | ALIGNMOD NAME ',' exp { mri_alignmod($2, $4); }
  | ABSOLUTE mri_abs_name_list
  | LOAD mri_load_name_list
  | NAMEWORD NAME { mri_name($2); }
  | ALIAS NAME ',' NAME { mri_alias($2, $4, 0); }
  | ALIAS NAME ',' INT { mri_alias($2, nullptr, static_cast<int>($4.integer)); }
  | BASE exp { mri_base($2); }
  | TRUNCATE INT { mri_truncate(static_cast<unsigned int>($2.integer)); }
  | CASE casesymlist
  | EXTERN mri_extern_name_list
  | INCLUDE filename
    { vylex_mri_script(); vyfile_open_command_file($2); }
    mri_script_file END
    { vylex_popstate(); }
  | START NAME { lang_add_entry($2, false); }
  ;

ordernamelist:
    ordernamelist ',' NAME { mri_order($3); }
  | ordernamelist NAME { mri_order($2); }
  | %empty
  ;

mri_load_name_list:
    NAME { mri_load($1); }
  | mri_load_name_list ',' NAME { mri_load($3); }
  ;

mri_abs_name_list:
    NAME { mri_only_load($1); }
  | mri_abs_name_list ',' NAME { mri_only_load($3); }
  ;

casesymlist:
    %empty
  | NAME
  | casesymlist ',' NAME
  ;

mri_extern_name_list:
    NAME { vylang_add_undef($1, false); }
  | mri_extern_name_list NAME { vylang_add_undef($2, false); }
  | mri_extern_name_list ',' NAME { vylang_add_undef($3, false); }
  ;

/* ------------------------------------------------------------------ */
/* Linker scripts.  */

script_file:
    { vylex_both(); }
    ifile_list
    { vylex_popstate(); }
  ;

ifile_list:
    ifile_list ifile_p1
  | %empty
  ;

ifile_p1:
    memory
  | sections
  | phdrs
  | startup
  | high_level_library
  | low_level_library
  | floating_point_support
  | statement_anywhere
  | version
  | ';'
  | TARGET_K '(' NAME ')' { lang_add_target($3); }
  | SEARCH_DIR '(' filename ')' { vyfile_add_library_path($3, false); }
  | OUTPUT '(' filename ')' { lang_add_output($3, 1); }
  | OUTPUT_FORMAT '(' NAME ')'
    { lang_add_output_format($3, nullptr, nullptr, 1); }
  | OUTPUT_FORMAT '(' NAME ',' NAME ',' NAME ')'
    { lang_add_output_format($3, $5, $7, 1); }
  | OUTPUT_ARCH '(' NAME ')' { vyfile_set_output_arch($3, arch_unknown); }
  | FORCE_COMMON_ALLOCATION { command_line.force_common_definition = 1; }
  | INHIBIT_COMMON_ALLOCATION { command_line.inhibit_common_definition = 1; }
  | INPUT '(' input_list ')'
  | GROUP { lang_enter_group(); } '(' input_list ')' { lang_leave_group(); }
  | MAP '(' filename ')' { lang_add_map($3); }
  | INCLUDE filename
    { vylex_script(); vyfile_open_command_file($2); }
    ifile_list END
    { vylex_popstate(); }
  | NOCROSSREFS '(' nocrossref_list ')' { lang_add_nocrossref($3); }
  | EXTERN '(' { vylex_expression(); } extern_name_list { vylex_popstate(); } ')'
  | INSERT_K AFTER NAME { lang_add_insert($3, 0); }
  | INSERT_K BEFORE NAME { lang_add_insert($3, 1); }
  | REGION_ALIAS '(' NAME ',' NAME ')' { lang_memory_region_alias($3, $5); }
  | VY_FEATURE '(' NAME ')' { lang_vy_feature($3); }
  ;

input_list:
    NAME { lang_add_input_file($1, input_kind_search_file, nullptr); }
  | input_list ',' NAME { lang_add_input_file($3, input_kind_search_file, nullptr); }
  | input_list NAME { lang_add_input_file($2, input_kind_search_file, nullptr); }
  | LNAME { lang_add_input_file($1, input_kind_library, nullptr); }
  | input_list ',' LNAME { lang_add_input_file($3, input_kind_library, nullptr); }
  | input_list LNAME { lang_add_input_file($2, input_kind_library, nullptr); }
  | AS_NEEDED '('
    { $<integer>$ = input_flags.as_needed; input_flags.as_needed = 1; }
    input_list ')'
    { input_flags.as_needed = $<integer>3 & 1; }
  | input_list ',' AS_NEEDED '('
    { $<integer>$ = input_flags.as_needed; input_flags.as_needed = 1; }
    input_list ')'
    { input_flags.as_needed = $<integer>5 & 1; }
  | input_list AS_NEEDED '('
    { $<integer>$ = input_flags.as_needed; input_flags.as_needed = 1; }
    input_list ')'
    { input_flags.as_needed = $<integer>4 & 1; }
  ;

nocrossref_list:
    %empty { $$ = nullptr; }
  | NAME nocrossref_list { $$ = new_name($1, $2); }
  | NAME ',' nocrossref_list { $$ = new_name($1, $3); }
  ;

extern_name_list:
    NAME { vylang_add_undef($1, false); }
  | extern_name_list NAME { vylang_add_undef($2, false); }
  | extern_name_list ',' NAME { vylang_add_undef($3, false); }
  ;

startup:
    STARTUP '(' filename ')' { lang_startup($3); }
  ;

high_level_library:
    HLL '(' high_level_library_NAME_list ')'
  | HLL '(' ')' { vyemul_hll(nullptr); }
  ;

high_level_library_NAME_list:
    high_level_library_NAME_list opt_comma filename { vyemul_hll($3); }
  | filename { vyemul_hll($1); }
  ;

low_level_library:
    SYSLIB '(' low_level_library_NAME_list ')'
  ;

low_level_library_NAME_list:
    low_level_library_NAME_list opt_comma filename { vyemul_syslib($3); }
  | %empty
  ;

floating_point_support:
    FLOAT { lang_float(true); }
  | NOFLOAT { lang_float(false); }
  ;

opt_comma:
    %empty
  | ','
  ;

end:
    ';'
  | ','
  ;

statement_anywhere:
    ENTRY '(' NAME ')' { lang_add_entry($3, false); }
  | assignment end
  | ASSERT_K { vylex_expression(); } '(' exp ',' NAME ')'
    { vylex_popstate(); lang_add_assignment(exp_assert($4, $6)); }
  ;

assignment:
    NAME '=' mustbe_exp
    { lang_add_assignment(exp_assign($1, $3, false)); }
  | NAME assign_op mustbe_exp
    { lang_add_assignment(exp_assign($1, exp_binop($2, exp_nameop(NAME, $1), $3), false)); }
  | HIDDEN '(' NAME '=' mustbe_exp ')'
    { lang_add_assignment(exp_assign($3, $5, true)); }
  | PROVIDE '(' NAME '=' mustbe_exp ')'
    { lang_add_assignment(exp_provide($3, $5, false)); }
  | PROVIDE_HIDDEN '(' NAME '=' mustbe_exp ')'
    { lang_add_assignment(exp_provide($3, $5, true)); }
  ;

assign_op:
    PLUSEQ { $$ = '+'; }
  | MINUSEQ { $$ = '-'; }
  | MULTEQ { $$ = '*'; }
  | DIVEQ { $$ = '/'; }
  | LSHIFTEQ { $$ = LSHIFT; }
  | RSHIFTEQ { $$ = RSHIFT; }
  | ANDEQ { $$ = '&'; }
  | OREQ { $$ = '|'; }
  ;

/* MEMORY.  */

memory:
    MEMORY '{' memory_spec_list_opt '}'
  ;

memory_spec_list_opt:
    memory_spec_list
  | %empty
  ;

memory_spec_list:
    memory_spec_list opt_comma memory_spec
  | memory_spec
  ;

memory_spec:
    NAME { region = lang_memory_region_lookup($1, true); }
    attributes_opt ':' origin_spec opt_comma length_spec
  | INCLUDE filename
    { vylex_script(); vyfile_open_command_file($2); }
    memory_spec_list_opt END
    { vylex_popstate(); }
  ;

origin_spec:
    ORIGIN '=' mustbe_exp
    {
      region->origin = exp_get_vma($3, 0, "origin");
      region->current = region->origin;
    }
  ;

length_spec:
    LENGTH '=' mustbe_exp
    { region->length = exp_get_vma($3, ~uint64_t(0), "length"); }
  ;

attributes_opt:
    %empty
  | '(' attributes_list ')'
  ;

attributes_list:
    attributes_string
  | attributes_list attributes_string
  ;

attributes_string:
    NAME { lang_set_flags(region, $1, 0); }
  | '!' NAME { lang_set_flags(region, $2, 1); }
  ;

/* PHDRS.  */

phdrs:
    PHDRS '{' phdr_list '}'
  ;

phdr_list:
    %empty
  | phdr_list phdr
  ;

phdr:
    NAME { vylex_expression(); } phdr_type phdr_qualifiers { vylex_popstate(); } ';'
    { lang_new_phdr($1, $3, $4.filehdr, $4.phdrs, $4.at, $4.flags); }
  ;

phdr_type:
    exp { $$ = phdr_type_value($1); }
  ;

phdr_qualifiers:
    %empty
    {
      $$.filehdr = false;
      $$.phdrs = false;
      $$.at = nullptr;
      $$.flags = nullptr;
    }
  | NAME phdr_val phdr_qualifiers { $$ = phdr_qualifier($1, $2, $3); }
  | AT '(' exp ')' phdr_qualifiers { $$ = $5; $$.at = $3; }
  ;

phdr_val:
    %empty { $$ = nullptr; }
  | '(' exp ')' { $$ = $2; }
  ;

/* VERSION inside a linker script.  */

version:
    VERSIONK { vylex_version_script(); } '{' vers_nodes '}' { vylex_popstate(); }
  ;

/* SECTIONS.  */

sections:
    SECTIONS '{' sec_or_group_p1 '}'
  ;

sec_or_group_p1:
    sec_or_group_p1 section
  | sec_or_group_p1 statement_anywhere
  | sec_or_group_p1 ';'
  | %empty
  ;

section:
    NAME
    { vylex_expression(); }
    opt_exp_with_type opt_at opt_align opt_subalign
    { vylex_popstate(); vylex_script(); }
    opt_constraint
    '{'
    { lang_enter_output_section_statement($1, $3, sectype, $5, $6, $4, $8); }
    statement_list_opt
    '}'
    { vylex_popstate(); vylex_expression(); }
    memspec_opt memspec_at_opt phdr_opt fill_opt
    { vylex_popstate(); lang_leave_output_section_statement($17, $14, $16, $15); }
    opt_comma
  | OVERLAY
    { vylex_expression(); }
    opt_exp_without_type opt_nocrossrefs opt_at opt_subalign
    { vylex_popstate(); vylex_script(); lang_enter_overlay($3, $6); }
    '{' overlay_section '}'
    { vylex_popstate(); vylex_expression(); }
    memspec_opt memspec_at_opt phdr_opt fill_opt
    { vylex_popstate(); lang_leave_overlay($5, $4, $15, $12, $14, $13); }
    opt_comma
  | GROUP
    { vylex_expression(); }
    opt_exp_with_type
    {
      vylex_popstate();
      if ($3) lang_add_assignment(exp_assign(".", $3, false));
    }
    '{' sec_or_group_p1 '}'
  | INCLUDE filename
    { vylex_script(); vyfile_open_command_file($2); }
    sec_or_group_p1 END
    { vylex_popstate(); }
  ;

type:
    NOLOAD { sectype = sectype_noload; }
  | DSECT { sectype = sectype_noalloc; }
  | COPY { sectype = sectype_noalloc; }
  | INFO { sectype = sectype_noalloc; }
  | OVERLAY { sectype = sectype_noalloc; }
  | %empty { sectype = sectype_normal; }
  ;

opt_exp_with_type:
    exp ':' { $$ = $1; sectype = sectype_normal; }
  | ':' { $$ = nullptr; sectype = sectype_normal; }
  | BIND '(' exp ')' ':' { $$ = $3; sectype = sectype_normal; }
  | BIND '(' exp ')' BLOCK '(' exp ')' ':' { $$ = $3; sectype = sectype_normal; }
  | '(' type ')' ':' { $$ = nullptr; }
  | exp '(' type ')' ':' { $$ = $1; }
  | BIND '(' exp ')' '(' type ')' ':' { $$ = $3; }
  | BIND '(' exp ')' BLOCK '(' exp ')' '(' type ')' ':' { $$ = $3; }
  ;

opt_exp_without_type:
    exp ':' { $$ = $1; }
  | ':' { $$ = nullptr; }
  ;

opt_nocrossrefs:
    %empty { $$ = 0; }
  | NOCROSSREFS { $$ = 1; }
  ;

opt_at:
    AT '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_align:
    ALIGN_K '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_subalign:
    SUBALIGN '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_constraint:
    %empty { $$ = 0; }
  | ONLY_IF_RO { $$ = ONLY_IF_RO; }
  | ONLY_IF_RW { $$ = ONLY_IF_RW; }
  | SPECIAL { $$ = SPECIAL; }
  ;

memspec_opt:
    '>' NAME { $$ = $2; }
  | %empty { $$ = const_cast<char *>(DEFAULT_MEMORY_REGION); }
  ;

memspec_at_opt:
    AT '>' NAME { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

phdr_opt:
    %empty { $$ = nullptr; }
  | phdr_opt ':' NAME { $$ = append_phdr($1, $3); }
  ;

fill_opt:
    '=' fill_exp { $$ = $2; }
  | %empty { $$ = nullptr; }
  ;

fill_exp:
    mustbe_exp { $$ = exp_get_fill($1, nullptr, "fill value"); }
  ;

overlay_section:
    %empty
  | overlay_section NAME
    { lang_enter_overlay_section($2); }
    '{' statement_list_opt '}'
    { vylex_expression(); }
    phdr_opt fill_opt
    { vylex_popstate(); lang_leave_overlay_section($9, $8); }
    opt_comma
  ;

/* Statements of an output section body.  */

statement_list_opt:
    %empty
  | statement_list
  ;

statement_list:
    statement_list statement
  | statement
  ;

statement:
    assignment end
  | CREATE_OBJECT_SYMBOLS { lang_add_attribute(stmt_object_symbols); }
  | ';'
  | CONSTRUCTORS { lang_add_attribute(stmt_constructors); }
  | SORT_BY_NAME '(' CONSTRUCTORS ')'
    { constructors_sorted = true; lang_add_attribute(stmt_constructors); }
  | input_section_spec
  | length '(' mustbe_exp ')' { lang_add_data($1, $3); }
  | FILL '(' fill_exp ')' { lang_add_fill($3); }
  | ASSERT_K { vylex_expression(); } '(' exp ',' NAME ')'
    { vylex_popstate(); lang_add_assignment(exp_assert($4, $6)); }
  | INCLUDE filename
    { vylex_script(); vyfile_open_command_file($2); }
    statement_list_opt END
    { vylex_popstate(); }
  ;

length:
    QUAD { $$ = QUAD; }
  | SQUAD { $$ = SQUAD; }
  | LONG { $$ = LONG; }
  | SHORT { $$ = SHORT; }
  | BYTE { $$ = BYTE; }
  ;

input_section_spec:
    input_section_spec_no_keep
  | KEEP '(' { vygram_had_keep = true; } input_section_spec_no_keep ')'
    { vygram_had_keep = false; }
  ;

input_section_spec_no_keep:
    NAME
    {
      wildcard_spec tmp = plain_spec($1);
      lang_add_wild(&tmp, nullptr, vygram_had_keep);
    }
  | sect_flags NAME
    {
      wildcard_spec tmp = plain_spec($2);
      tmp.section_flag_list = $1;
      lang_add_wild(&tmp, nullptr, vygram_had_keep);
    }
  | '[' section_name_list ']'
    { lang_add_wild(nullptr, $2, vygram_had_keep); }
  | sect_flags '[' section_name_list ']'
    {
      wildcard_spec tmp = plain_spec(nullptr);
      tmp.section_flag_list = $1;
      lang_add_wild(&tmp, $3, vygram_had_keep);
    }
  | wildcard_spec '(' section_name_list ')'
    { lang_add_wild(&$1, $3, vygram_had_keep); }
  | sect_flags wildcard_spec '(' section_name_list ')'
    {
      $2.section_flag_list = $1;
      lang_add_wild(&$2, $4, vygram_had_keep);
    }
  ;

sect_flags:
    INPUT_SECTION_FLAGS '(' sect_flag_list ')'
    {
      section_flag_info *n = static_cast<section_flag_info *>(xmalloc(sizeof *n));
      n->flag_list = $3;
      n->flags_initialized = false;
      n->not_with_flags = 0;
      n->only_with_flags = 0;
      $$ = n;
    }
  ;

sect_flag_list:
    NAME { $$ = new_flag($1, nullptr, true); }
  | '!' NAME { $$ = new_flag($2, nullptr, false); }
  | sect_flag_list '&' NAME { $$ = new_flag($3, $1, true); }
  | sect_flag_list '&' '!' NAME { $$ = new_flag($4, $1, false); }
  ;

wildcard_name:
    NAME { $$ = $1; }
  | '*' { $$ = const_cast<char *>("*"); }
  | '?' { $$ = const_cast<char *>("?"); }
  ;

wildcard_spec:
    wildcard_name { $$ = plain_spec($1); }
  | EXCLUDE_FILE '(' exclude_name_list ')' wildcard_name
    { $$ = sorted_spec($5, sort_none, $3); }
  | SORT_BY_NAME '(' wildcard_name ')'
    { $$ = sorted_spec($3, sort_by_name, nullptr); }
  | SORT_BY_ALIGNMENT '(' wildcard_name ')'
    { $$ = sorted_spec($3, sort_by_alignment, nullptr); }
  | SORT_NONE '(' wildcard_name ')'
    { $$ = sorted_spec($3, sort_never, nullptr); }
  | SORT_BY_NAME '(' SORT_BY_ALIGNMENT '(' wildcard_name ')' ')'
    { $$ = sorted_spec($5, sort_by_name_alignment, nullptr); }
  | SORT_BY_NAME '(' SORT_BY_NAME '(' wildcard_name ')' ')'
    { $$ = sorted_spec($5, sort_by_name, nullptr); }
  | SORT_BY_ALIGNMENT '(' SORT_BY_NAME '(' wildcard_name ')' ')'
    { $$ = sorted_spec($5, sort_by_alignment_name, nullptr); }
  | SORT_BY_ALIGNMENT '(' SORT_BY_ALIGNMENT '(' wildcard_name ')' ')'
    { $$ = sorted_spec($5, sort_by_alignment, nullptr); }
  | SORT_BY_NAME '(' EXCLUDE_FILE '(' exclude_name_list ')' wildcard_name ')'
    { $$ = sorted_spec($7, sort_by_name, $5); }
  | SORT_BY_INIT_PRIORITY '(' wildcard_name ')'
    { $$ = sorted_spec($3, sort_by_init_priority, nullptr); }
  ;

exclude_name_list:
    exclude_name_list wildcard_name { $$ = new_name($2, $1); }
  | wildcard_name { $$ = new_name($1, nullptr); }
  ;

section_name_list:
    section_name_list ',' section_name_spec { $3->next = $1; $$ = $3; }
  | section_name_list section_name_spec { $2->next = $1; $$ = $2; }
  | section_name_spec { $$ = $1; }
  ;

section_name_spec:
    wildcard_spec
    {
      wildcard_list *n = static_cast<wildcard_list *>(xmalloc(sizeof *n));
      n->next = nullptr;
      n->spec = $1;
      $$ = n;
    }
  ;

/* Expressions.  */

mustbe_exp:
    { vylex_expression(); }
    exp
    { vylex_popstate(); $$ = $2; }
  ;

exp:
    '-' exp %prec UNARY { $$ = exp_unop('-', $2); }
  | '(' exp ')' { $$ = $2; }
  | NEXT '(' exp ')' %prec UNARY { $$ = exp_unop(NEXT, $3); }
  | '!' exp %prec UNARY { $$ = exp_unop('!', $2); }
  | '+' exp %prec UNARY { $$ = $2; }
  | '~' exp %prec UNARY { $$ = exp_unop('~', $2); }
  | exp '*' exp { $$ = exp_binop('*', $1, $3); }
  | exp '/' exp { $$ = exp_binop('/', $1, $3); }
  | exp '%' exp { $$ = exp_binop('%', $1, $3); }
  | exp '+' exp { $$ = exp_binop('+', $1, $3); }
  | exp '-' exp { $$ = exp_binop('-', $1, $3); }
  | exp LSHIFT exp { $$ = exp_binop(LSHIFT, $1, $3); }
  | exp RSHIFT exp { $$ = exp_binop(RSHIFT, $1, $3); }
  | exp EQ exp { $$ = exp_binop(EQ, $1, $3); }
  | exp NE exp { $$ = exp_binop(NE, $1, $3); }
  | exp LE exp { $$ = exp_binop(LE, $1, $3); }
  | exp GE exp { $$ = exp_binop(GE, $1, $3); }
  | exp '<' exp { $$ = exp_binop('<', $1, $3); }
  | exp '>' exp { $$ = exp_binop('>', $1, $3); }
  | exp '&' exp { $$ = exp_binop('&', $1, $3); }
  | exp '^' exp { $$ = exp_binop('^', $1, $3); }
  | exp '|' exp { $$ = exp_binop('|', $1, $3); }
  | exp '?' exp ':' exp { $$ = exp_trinop('?', $1, $3, $5); }
  | exp ANDAND exp { $$ = exp_binop(ANDAND, $1, $3); }
  | exp OROR exp { $$ = exp_binop(OROR, $1, $3); }
  | DEFINED '(' NAME ')' { $$ = exp_nameop(DEFINED, $3); }
  | INT { $$ = exp_bigintop($1.integer, $1.str); }
  | SIZEOF_HEADERS { $$ = exp_nameop(SIZEOF_HEADERS, nullptr); }
  | ALIGNOF '(' NAME ')' { $$ = exp_nameop(ALIGNOF, $3); }
  | SIZEOF '(' NAME ')' { $$ = exp_nameop(SIZEOF, $3); }
  | ADDR '(' NAME ')' { $$ = exp_nameop(ADDR, $3); }
  | LOADADDR '(' NAME ')' { $$ = exp_nameop(LOADADDR, $3); }
  | CONSTANT '(' NAME ')' { $$ = exp_nameop(CONSTANT, $3); }
  | ABSOLUTE '(' exp ')' { $$ = exp_unop(ABSOLUTE, $3); }
  | ALIGN_K '(' exp ')' { $$ = exp_unop(ALIGN_K, $3); }
  | ALIGN_K '(' exp ',' exp ')' { $$ = exp_binop(ALIGN_K, $3, $5); }
  | DATA_SEGMENT_ALIGN '(' exp ',' exp ')'
    { $$ = exp_binop(DATA_SEGMENT_ALIGN, $3, $5); }
  | DATA_SEGMENT_RELRO_END '(' exp ',' exp ')'
    { $$ = exp_binop(DATA_SEGMENT_RELRO_END, $5, $3); }
  | DATA_SEGMENT_END '(' exp ')' { $$ = exp_unop(DATA_SEGMENT_END, $3); }
  | SEGMENT_START '(' NAME ',' exp ')'
    { $$ = exp_binop(SEGMENT_START, $5, exp_nameop(NAME, $3)); }
  | BLOCK '(' exp ')' { $$ = exp_unop(ALIGN_K, $3); }
  | NAME { $$ = exp_nameop(NAME, $1); }
  | MAX_K '(' exp ',' exp ')' { $$ = exp_binop(MAX_K, $3, $5); }
  | MIN_K '(' exp ',' exp ')' { $$ = exp_binop(MIN_K, $3, $5); }
  | ASSERT_K '(' exp ',' NAME ')' { $$ = exp_assert($3, $5); }
  | ORIGIN '(' NAME ')' { $$ = exp_nameop(ORIGIN, $3); }
  | LENGTH '(' NAME ')' { $$ = exp_nameop(LENGTH, $3); }
  ;

/* ------------------------------------------------------------------ */
/* Version scripts and dynamic lists.  */

version_script_file:
    { vylex_version_file(); push_error("VERSION script"); }
    vers_nodes
    { vylex_popstate(); pop_error(); }
  ;

dynamic_list_file:
    { vylex_version_file(); push_error("dynamic list"); }
    dynamic_list_nodes
    { vylex_popstate(); pop_error(); }
  ;

dynamic_list_nodes:
    dynamic_list_node
  | dynamic_list_nodes dynamic_list_node
  ;

dynamic_list_node:
    '{' dynamic_list_tag '}' ';'
  ;

dynamic_list_tag:
    vers_defns ';' { lang_append_dynamic_list($1); }
  ;

vers_nodes:
    vers_node
  | vers_nodes vers_node
  ;

vers_node:
    '{' vers_tag '}' ';' { lang_register_vers_node(nullptr, $2, nullptr); }
  | VERS_TAG '{' vers_tag '}' ';' { lang_register_vers_node($1, $3, nullptr); }
  | VERS_TAG '{' vers_tag '}' verdep ';' { lang_register_vers_node($1, $3, $5); }
  ;

verdep:
    VERS_TAG { $$ = lang_add_vers_depend(nullptr, $1); }
  | verdep VERS_TAG { $$ = lang_add_vers_depend($1, $2); }
  ;

vers_tag:
    %empty { $$ = lang_new_vers_node(nullptr, nullptr); }
  | vers_defns ';' { $$ = lang_new_vers_node($1, nullptr); }
  | GLOBAL ':' vers_defns ';' { $$ = lang_new_vers_node($3, nullptr); }
  | LOCAL ':' vers_defns ';' { $$ = lang_new_vers_node(nullptr, $3); }
  | GLOBAL ':' vers_defns ';' LOCAL ':' vers_defns ';'
    { $$ = lang_new_vers_node($3, $7); }
  ;

vers_defns:
    VERS_IDENTIFIER
    { $$ = lang_new_vers_pattern(nullptr, $1, vygram_vers_current_lang, false); }
  | NAME
    { $$ = lang_new_vers_pattern(nullptr, $1, vygram_vers_current_lang, true); }
  | vers_defns ';' VERS_IDENTIFIER
    { $$ = lang_new_vers_pattern($1, $3, vygram_vers_current_lang, false); }
  | vers_defns ';' NAME
    { $$ = lang_new_vers_pattern($1, $3, vygram_vers_current_lang, true); }
  | vers_defns ';' EXTERN NAME '{'
    { $<cname>$ = vygram_vers_current_lang; vygram_vers_current_lang = $4; }
    vers_defns opt_semicolon '}'
    {
      version_expr *pat = $7;
      while (pat->next) pat = pat->next;
      pat->next = $1;
      $$ = $7;
      vygram_vers_current_lang = $<cname>6;
    }
  | EXTERN NAME '{'
    { $<cname>$ = vygram_vers_current_lang; vygram_vers_current_lang = $2; }
    vers_defns opt_semicolon '}'
    {
      $$ = $5;
      vygram_vers_current_lang = $<cname>4;
    }
  | GLOBAL
    { $$ = lang_new_vers_pattern(nullptr, "global", vygram_vers_current_lang, false); }
  | vers_defns ';' GLOBAL
    { $$ = lang_new_vers_pattern($1, "global", vygram_vers_current_lang, false); }
  | LOCAL
    { $$ = lang_new_vers_pattern(nullptr, "local", vygram_vers_current_lang, false); }
  | vers_defns ';' LOCAL
    { $$ = lang_new_vers_pattern($1, "local", vygram_vers_current_lang, false); }
  | EXTERN
    { $$ = lang_new_vers_pattern(nullptr, "extern", vygram_vers_current_lang, false); }
  | vers_defns ';' EXTERN
    { $$ = lang_new_vers_pattern($1, "extern", vygram_vers_current_lang, false); }
  ;

opt_semicolon:
    %empty
  | ';'
  ;

%%

void yyerror(const char *arg) {
  if (vyfile_assumed_script)
    einfo("%P:%s: file format not recognized; treating as linker script\n",
          vylex_filename());
  if (error_index > 0 && error_index < ERROR_NAME_MAX)
    einfo("%P%F:%S: %s in %s\n", nullptr, arg, error_names[error_index - 1]);
  else
    einfo("%P%F:%S: %s\n", nullptr, arg);
}

// A bare name as a program header type is one of the PT_ names.
static exp_node *phdr_type_value(exp_node *e) {
  static const char *const phdr_types[] = {"PT_NULL",  "PT_LOAD", "PT_DYNAMIC",
                                           "PT_INTERP", "PT_NOTE", "PT_SHLIB",
                                           "PT_PHDR",  "PT_TLS"};
  if (e->type.node_class != node_name) return e;
  const char *s = e->name.name;
  for (unsigned i = 0; i < sizeof phdr_types / sizeof phdr_types[0]; i++)
    if (std::strcmp(s, phdr_types[i]) == 0) return exp_intop(i);
  if (std::strcmp(s, "PT_ZAQ_EH_FRAME") == 0) return exp_intop(PT_ZAQ_EH_FRAME);
  if (std::strcmp(s, "PT_ZAQ_STACK") == 0) return exp_intop(PT_ZAQ_STACK);
  einfo("%X%P:%S: unknown phdr type `%s' (try integer literal)\n", nullptr, s);
  return exp_intop(0);
}

static vygram_phdr_info phdr_qualifier(const char *word, exp_node *value,
                                       vygram_phdr_info rest) {
  if (std::strcmp(word, "FILEHDR") == 0 && value == nullptr)
    rest.filehdr = true;
  else if (std::strcmp(word, "PHDRS") == 0 && value == nullptr)
    rest.phdrs = true;
  else if (std::strcmp(word, "FLAGS") == 0 && value != nullptr)
    rest.flags = value;
  else
    einfo("%X%P:%S: PHDRS syntax error at `%s'\n", nullptr, word);
  return rest;
}
