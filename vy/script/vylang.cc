// The statement model: statement records, the global lists, the table of
// output section statements and the builders that the option parser, the
// script grammar and the MRI reader call.

#include "vy/script/vylang.h"

#include <cstdlib>
#include <cstring>

#include "support/obstack.h"
#include "support/xmalloc.h"
#include "vy/vyheaders.h"
#include "vy/vymisc.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/script/vylex.h"
#include "vy/link/vywild.h"

// Script statements in script order. The builders below append through stat_ptr, which starts here
// and moves to the children of an output section or group while one is open.
lang_statement_list statement_list;
lang_statement_list *stat_ptr = &statement_list;
// Links files through next_loaded, in the order vylang_add_file received them; input_file_chain
// links the input statements made by new_afile through next_named, whether or not they were ever
// loaded.
lang_statement_list file_chain;
lang_statement_list input_file_chain;
lang_statement_list lang_output_section_statement;
lang_statement_list constructor_list;
const input_statement *lang_script_input;
input_statement *first_file;
output_section_statement *abs_output_section;
nocrossrefs_entry *nocrossref_list;
// Head of a chain. Its own name is the entry symbol, while the records behind next are the symbols
// from vylang_add_undef, so replacing the entry name leaves those in place.
symbol_chain entry_symbol;
bool entry_from_cmdline;
const char *entry_symbol_default = "start";
bool undef_from_cmdline;
bool had_output_filename;
const char *output_target;
bool lang_float_flag;
bool placed_commons;
bool map_option_f;
name_list *unique_section_list;
excluded_lib *excluded_libs;
bool constructors_sorted;
// Set by lang_enter_output_section_statement and read by lang_leave_output_section_statement. It
// is a single variable rather than a stack, so output sections can't be nested although stat_ptr
// can.
output_section_statement *current_section;
int lang_statement_iteration;

namespace {

// ---------------------------------------------------------------------------
// The statement obstack.  Everything taken from it lives until exit.

obstack statement_obstack;
bool statement_obstack_begun;

// ---------------------------------------------------------------------------
// The output section statement table.

struct output_section_hash_entry {
  // The statement is embedded in its hash entry, so an entry can be recovered from a statement
  // pointer by subtracting the offset of s, as next_matching_output_section_statement does.
  qel_hash_entry root;
  lang_statement_union s;
};

qel_hash_table output_section_statement_table;
bool output_section_table_ready;

// Bounds how deeply groups and output sections may be open at once; the eleventh unmatched push
// aborts.
constexpr int stat_save_max = 10;
lang_statement_list *stat_save[stat_save_max];
int stat_save_depth;

// Creation callback of the table, also called directly for further statements of a name already
// present. Making an entry has a side effect: the statement is appended at the current stat_ptr
// and to lang_output_section_statement. A lookup with create set therefore fixes the place of a
// new section in the script.
qel_hash_entry *output_section_statement_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  output_section_hash_entry *ret = reinterpret_cast<output_section_hash_entry *>(entry);
  if (ret == nullptr) {
    ret = static_cast<output_section_hash_entry *>(qel_hash_allocate(table, sizeof *ret));
    if (ret == nullptr)
      return nullptr;
  }
  entry = qel_hash_newfunc(&ret->root, table, string);
  if (entry == nullptr)
    return nullptr;
  // The zeroed name stays null until lang_output_section_statement_lookup fills it in; that null
  // is how the lookup tells a fresh entry from an existing one.
  std::memset(&ret->s, 0, sizeof ret->s);
  output_section_statement *os = &ret->s.output_section_statement;
  os->header.kind = stmt_output_section;
  // -1 means no alignment was given. Zero can't serve, since it is the power for an alignment of
  // 1.
  os->subsection_alignment = -1;
  os->section_alignment = -1;
  os->block_value = 1;
  lang_list_init(&os->children);
  lang_statement_append(stat_ptr, &ret->s, &ret->s.header.next);
  // The list of output section statements links through next_os; its tail
  // points into the last statement.
  if (lang_output_section_statement.head != nullptr)
    os->prev_os = reinterpret_cast<output_section_statement *>(
        reinterpret_cast<char *>(lang_output_section_statement.tail) - offsetof(output_section_statement, next_os));
  lang_statement_append(&lang_output_section_statement, &ret->s,
                        reinterpret_cast<lang_statement_union **>(&os->next_os));
  return &ret->root;
}

// A request with constraint 0 accepts a statement whose constraint is zero or positive; any other
// request needs an exact match. Asking for 0 thus finds a statement with constraint 1, but asking
// for 1 does not find one with constraint 0.
bool same_name_constraint(const output_section_statement *os, int constraint) {
  return os->constraint == constraint || (constraint == 0 && os->constraint >= 0);
}

// The next entry of the hash chain that bears the same name.
output_section_hash_entry *next_same_name(output_section_hash_entry *e) {
  qel_hash_entry *n = e->root.next;
  // Compares pointers, not characters. This works because entries added for a repeated name copy
  // the root of an earlier one, string pointer included, and are linked directly behind it, so the
  // run of one name stays unbroken.
  if (n == nullptr || n->string != e->root.string)
    return nullptr;
  return reinterpret_cast<output_section_hash_entry *>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation and lists.

void *stat_alloc(size_t size) {
  // The obstack is begun on first use, so statements and symbol records can be allocated without a
  // separate set-up call.
  if (!statement_obstack_begun) {
    obstack_specify_allocation(&statement_obstack, 1000, 0, xmalloc, free);
    statement_obstack_begun = true;
  }
  return obstack_alloc(&statement_obstack, size);
}

// An empty list has its tail pointing at its own head, so append needs no special case. A list
// that was merely zeroed has a null tail and must pass through here first. For the same reason, a
// list struct must not be copied while empty and then appended to.
void lang_list_init(lang_statement_list *list) {
  list->head = nullptr;
  list->tail = &list->head;
}

// The field argument is the link inside the element that belongs to this list. One record can sit
// on several lists through different links: an input statement uses header.next, next_named and
// next_loaded. The link is not cleared here, so it must already be null for the list to end at the
// element.
void lang_statement_append(lang_statement_list *list, lang_statement_union *element, lang_statement_union **field) {
  *list->tail = element;
  list->tail = field;
}

// The size is that of the specific record, not of the whole union, so the result must not be
// copied or cleared as a full lang_statement_union. Zeroing gives the fields a builder leaves
// alone a defined value.
lang_statement_union *new_statement(statement_kind kind, size_t size, lang_statement_list *list) {
  lang_statement_union *s = static_cast<lang_statement_union *>(stat_alloc(size));
  std::memset(s, 0, size);
  s->header.kind = kind;
  s->header.next = nullptr;
  lang_statement_append(list, s, &s->header.next);
  return s;
}

#define new_stat(record, kind) (&new_statement(kind, sizeof(record), stat_ptr)->record)

// Splits off what was appended to dest since orig was saved as a copy of it. If dest was A, B when
// saved and is now A, B, C, D, dest ends up as A, B and orig as C, D. The returned slot is the cut
// point, through which statements can be spliced back in. When nothing was added, orig gets a null
// head.
lang_statement_union **lang_list_remove_tail(lang_statement_list *dest, lang_statement_list *orig) {
  lang_statement_union **savetail = orig->tail;
  orig->head = *savetail;
  orig->tail = dest->tail;
  dest->tail = savetail;
  *savetail = nullptr;
  return savetail;
}

void push_stat_ptr(lang_statement_list *list) {
  if (stat_save_depth >= stat_save_max)
    vy_abort("vy/vylang", __LINE__, "push_stat_ptr");
  // Saves the list being filled, not a position in it, so after the pop new statements continue at
  // that list's current end. Each push needs its own pop.
  stat_save[stat_save_depth++] = stat_ptr;
  stat_ptr = list;
}

void pop_stat_ptr() {
  if (stat_save_depth <= 0)
    vy_abort("vy/vylang", __LINE__, "pop_stat_ptr");
  stat_ptr = stat_save[--stat_save_depth];
}

// ---------------------------------------------------------------------------
// Initialisation and traversal.

void lang_init() {
  stat_ptr = &statement_list;
  stat_save_depth = 0;
  if (!qel_hash_table_init_n(&output_section_statement_table, output_section_statement_newfunc,
                             sizeof(output_section_hash_entry), 61))
    einfo("%P%F: can not create hash table: %E\n");
  output_section_table_ready = true;
  // The lists need valid tails before the two creations below: lang_add_input_file appends to
  // stat_ptr and input_file_chain, and the lookup of *ABS* appends to stat_ptr and
  // lang_output_section_statement.
  lang_list_init(stat_ptr);
  lang_list_init(&input_file_chain);
  lang_list_init(&lang_output_section_statement);
  lang_list_init(&file_chain);
  lang_list_init(&constructor_list);
  // An unnamed input statement at the front of statement_list. lang_startup later fills it in,
  // which puts the STARTUP file ahead of inputs added afterwards, wherever the script mentions it.
  first_file = lang_add_input_file(nullptr, input_kind_placeholder, nullptr);
  abs_output_section = lang_output_section_statement_lookup("*ABS*", 0, true);
  abs_output_section->qel_section = qel_abs_section_ptr;
  lang_init_definedness();
}

// Output section statements were allocated through this table rather than the obstack, so lists
// that link them must not be walked afterwards. The ready flag makes a second call, or one without
// lang_init, harmless.
void lang_finish() {
  if (output_section_table_ready)
    qel_hash_table_free(&output_section_statement_table);
  output_section_table_ready = false;
}

void lang_final() {
  // Takes output_filename as it is at this moment, so a name set later by lang_add_output would
  // not reach the statement.
  output_statement *s = new_stat(output_statement, stmt_output);
  s->name = output_filename;
}

void lang_for_each_statement_worker(void (*func)(lang_statement_union *), lang_statement_union *s) {
  for (; s != nullptr; s = s->header.next) {
    // The callback sees a statement before its children, and both the children and the next link
    // are read after it returns. Statements it adds behind the current one are therefore visited
    // in the same walk.
    func(s);
    switch (s->header.kind) {
    case stmt_constructors: lang_for_each_statement_worker(func, constructor_list.head); break;
    case stmt_output_section:
      // A section switched off by its constraint is still passed to the callback itself; its
      // contents are skipped.
      if (s->output_section_statement.constraint != constraint_off)
        lang_for_each_statement_worker(func, s->output_section_statement.children.head);
      break;
    case stmt_wild: lang_for_each_statement_worker(func, s->wild_statement.children.head); break;
    case stmt_group: lang_for_each_statement_worker(func, s->group_statement.children.head); break;
    case stmt_assignment:
    case stmt_input:
    case stmt_address:
    case stmt_input_section:
    case stmt_object_symbols:
    case stmt_fill:
    case stmt_data:
    case stmt_reloc:
    case stmt_target:
    case stmt_output:
    case stmt_padding:
    case stmt_insert: break;
    default: vy_abort("vy/vylang", __LINE__, "lang_for_each_statement_worker");
    }
  }
}

void lang_for_each_statement(void (*func)(lang_statement_union *)) {
  lang_for_each_statement_worker(func, statement_list.head);
}

// Visits the input statements in creation order, starting with the placeholder from lang_init, so
// the callback must cope with a null filename when no STARTUP file was given.
void lang_for_each_input_file(void (*func)(input_statement *)) {
  for (lang_statement_union *s = input_file_chain.head; s; s = s->input_statement.next_named)
    func(&s->input_statement);
}

void lang_for_each_file(void (*func)(input_statement *)) {
  for (lang_statement_union *s = file_chain.head; s; s = s->input_statement.next_loaded)
    func(&s->input_statement);
}

// ---------------------------------------------------------------------------
// Input files.

namespace {

input_statement *new_afile(const char *name, lang_input_file_enum file_type, const char *target, bool add_to_list) {
  input_statement *p;
  lang_has_input_file = true;
  if (add_to_list) {
    p = new_stat(input_statement, stmt_input);
  } else {
    p = static_cast<input_statement *>(stat_alloc(sizeof *p));
    std::memset(p, 0, sizeof *p);
    p->header.kind = stmt_input;
  }
  p->target = target;
  p->included_by = lang_script_input;
  // The flags are copied from the current input_flags, so an option that changes them affects
  // files named after it and not those already recorded.
  p->flags.dynamic = input_flags.dynamic;
  p->flags.copy_dt_needed_entries = input_flags.copy_dt_needed_entries;
  p->flags.as_needed = input_flags.as_needed;
  p->flags.whole_archive = input_flags.whole_archive;
  p->flags.sysrooted = input_flags.sysrooted;

  switch (file_type) {
  case input_kind_library:
    // A library name with a leading colon is an exact file name that is still searched for:
    // ":libm.a" gives the filename "libm.a" and leaves the library flag clear. Plain "m" keeps the
    // filename "m", is shown as "-lm" and sets the flag. A lone ":" takes the second path.
    if (name[0] == ':' && name[1] != 0) {
      p->filename = name + 1;
      p->local_sym_name = name + 1;
      p->flags.search_dirs = 1;
      p->flags.real = 1;
    } else {
      p->filename = name;
      p->local_sym_name = concat("-l", name, static_cast<const char *>(nullptr));
      p->flags.library = 1;
      p->flags.search_dirs = 1;
      p->flags.real = 1;
    }
    break;
  case input_kind_symbols_only:
    p->filename = name;
    p->local_sym_name = name;
    p->flags.just_syms = 1;
    p->flags.real = 1;
    break;
  case input_kind_placeholder:
    p->filename = name;
    p->local_sym_name = name;
    p->flags.search_dirs = 1;
    break;
  case input_kind_unsearched:
    p->filename = name;
    p->local_sym_name = name;
    break;
  case input_kind_search_file:
    p->filename = name;
    p->local_sym_name = name;
    p->flags.search_dirs = 1;
    p->flags.real = 1;
    break;
  case input_kind_file:
    p->filename = name;
    p->local_sym_name = name;
    p->flags.real = 1;
    break;
  default: info_assert("vy/vylang", __LINE__);
  }
  lang_statement_append(&input_file_chain, reinterpret_cast<lang_statement_union *>(p), &p->next_named);
  return p;
}

}  // namespace

input_statement *lang_add_input_file(const char *name, lang_input_file_enum file_type, const char *target) {
  return new_afile(name, file_type, target, true);
}

void vylang_add_file(input_statement *entry) {
  lang_statement_append(&file_chain, reinterpret_cast<lang_statement_union *>(entry), &entry->next_loaded);
  qel_file *file = entry->the_qel;
  // A file may be linked in once and can't be the output file. A non-null link_next shows it is
  // already in the chain, but the last file has a null one, hence the separate test on the tail.
  if (file->link_next != nullptr || file == link_info.output_file)
    info_assert("vy/vylang", __LINE__);
  // A file already in the list with no successor is its last one.
  if (link_info.input_files_tail == &file->link_next)
    info_assert("vy/vylang", __LINE__);
  *link_info.input_files_tail = file;
  link_info.input_files_tail = &file->link_next;
  file->usrdata = entry;
  qel_set_gp_size(file, 8);
  // Files used for their symbols alone have their sections handed to the link_just_syms hook.
  // Other files go through the duplicate-section check, except dynamic ones, which get neither.
  if (entry->flags.just_syms) {
    for (qel_section *s = file->sections; s; s = s->next)
      file->target->link_just_syms(s, &link_info);
  } else if ((file->flags & dynamic) == 0) {
    for (qel_section *s = file->sections; s; s = s->next)
      file->target->section_already_linked(file, s, &link_info);
  }
}

void lang_startup(const char *name) {
  // A non-null filename on the placeholder means that an earlier STARTUP has already claimed it.
  if (first_file->filename != nullptr)
    einfo("%P%F: multiple STARTUP files\n");
  first_file->filename = name;
  first_file->local_sym_name = name;
  first_file->flags.real = 1;
}

void lang_add_target(const char *name) {
  target_statement *s = new_stat(target_statement, stmt_target);
  s->target = name;
}

// ---------------------------------------------------------------------------
// Output sections.

output_section_statement *lang_output_section_statement_lookup(const char *name, int constraint, int create) {
  output_section_hash_entry *entry = reinterpret_cast<output_section_hash_entry *>(
      qel_hash_lookup(&output_section_statement_table, name, create != 0, false));
  if (entry == nullptr) {
    if (create)
      einfo("%P%F: failed creating section `%s': %E\n", name);
    return nullptr;
  }
  if (entry->s.output_section_statement.name != nullptr) {
    // The name exists already.
    output_section_hash_entry *last_ent;
    // Switches to the pointer stored in the first statement, so that the statements of one name
    // share a single string, whatever buffer the caller passed.
    name = entry->s.output_section_statement.name;
    if (create && constraint == SPECIAL) {
      // A SPECIAL statement goes right after the first of its name.
      last_ent = entry;
    } else {
      do {
        if (same_name_constraint(&entry->s.output_section_statement, constraint))
          return &entry->s.output_section_statement;
        last_ent = entry;
        entry = next_same_name(entry);
      } while (entry != nullptr);
    }
    if (!create)
      return nullptr;
    // The callback is called directly because a normal lookup would return the existing entry
    // again.
    entry = reinterpret_cast<output_section_hash_entry *>(
        output_section_statement_newfunc(nullptr, &output_section_statement_table, name));
    if (entry == nullptr)
      einfo("%P%F: failed creating section `%s': %E\n", name);
    // Copies the hash, string and next link, then hooks the entry in behind last_ent. For a
    // SPECIAL creation that is the first entry of the name, otherwise the last. The count is
    // raised by hand since the table did not make this insertion itself.
    entry->root = last_ent->root;
    last_ent->root.next = &entry->root;
    output_section_statement_table.count++;
  }
  entry->s.output_section_statement.name = name;
  entry->s.output_section_statement.constraint = constraint;
  return &entry->s.output_section_statement;
}

// Continues a search from os to later entries of the same name, without returning os itself. The
// statement must be one embedded in a table entry, since the entry is computed from its address.
output_section_statement *next_matching_output_section_statement(output_section_statement *os, int constraint) {
  output_section_hash_entry *entry = reinterpret_cast<output_section_hash_entry *>(
      reinterpret_cast<char *>(os) - offsetof(output_section_hash_entry, s));
  while ((entry = next_same_name(entry)) != nullptr)
    if (same_name_constraint(&entry->s.output_section_statement, constraint))
      return &entry->s.output_section_statement;
  return nullptr;
}

namespace {

// The base-2 logarithm of the smallest power of two at least `value`;
// -1 for none.  Kept in 64 bits so that 0x80000000 and above stay
// alignments.
int32_t alignment_power(exp_node *tree, const char *label) {
  if (tree == nullptr)
    return -1;
  uint64_t value = exp_get_vma(tree, ~uint64_t(0), label);
  // The all-ones default is negative when read as signed, so it yields -1, as does any value with
  // the top bit set.
  if (static_cast<int64_t>(value) < 0)
    return -1;
  int32_t power = 0;
  // Rounds up to a power of two: 16 gives 4, and 24 gives 5 because 16 is too small. Both 0 and 1
  // give 0.
  while (power < 63 && (uint64_t(1) << power) < value)
    power++;
  return power;
}

}  // namespace

// Opens an output section; statements built from here on become its children until
// lang_leave_output_section_statement. If the name and constraint match an existing statement,
// that one is reopened and its children are extended.
output_section_statement *lang_enter_output_section_statement(const char *output_section_statement_name,
                                                              exp_node *address_exp, output_sectype sectype,
                                                              exp_node *align, exp_node *subalign, exp_node *ebase,
                                                              int constraint) {
  output_section_statement *os = lang_output_section_statement_lookup(output_section_statement_name, constraint, true);
  current_section = os;
  // On reopening, the first address expression is kept, whereas type, alignments and load base are
  // replaced by the new values, even by absent ones.
  if (os->addr_tree == nullptr)
    os->addr_tree = address_exp;
  os->sectype = sectype;
  os->flags = sectype == sectype_noload ? sec_never_load : 0;
  os->block_value = 1;
  push_stat_ptr(&os->children);
  os->subsection_alignment = alignment_power(subalign, "subsection alignment");
  os->section_alignment = alignment_power(align, "section alignment");
  os->load_base = ebase;
  return os;
}

void lang_leave_output_section_statement(fill_pattern *fill, const char *memspec, phdr_name_list *phdrs,
                                         const char *lma_memspec) {
  output_section_statement *os = current_section;
  // The last two arguments say whether a load base and an address were given. The region results
  // must be in place before the inheritance test below, which compares them with the previous
  // section's.
  lang_get_regions(&os->region, &os->lma_region, memspec, lma_memspec, os->load_base != nullptr,
                   os->addr_tree != nullptr);
  // A section placed right after another in the same region, with nothing
  // of its own to say about load addresses, follows it in the load region.
  if (os->lma_region == nullptr && os->load_base == nullptr && os->addr_tree == nullptr && os->prev_os != nullptr &&
      os->region == os->prev_os->region)
    os->lma_region = os->prev_os->lma_region;
  os->fill = fill;
  os->phdrs = phdrs;
  pop_stat_ptr();
}

void init_os(output_section_statement *s, uint32_t flags) {
  if (std::strcmp(s->name, "/DISCARD/") == 0)
    einfo("%P%F: Illegal use of `%s' section\n", "/DISCARD/");
  // An ordinary statement adopts a section of its name if the output file already has one. A
  // SPECIAL one skips the lookup, so unless it already holds a section it asks for a new one. The
  // flags argument matters only when a section is made.
  if (s->constraint != SPECIAL)
    s->qel_section = qel_get_section_by_name(link_info.output_file, s->name);
  if (s->qel_section == nullptr)
    s->qel_section = qel_make_section_anyway_with_flags(link_info.output_file, s->name, flags);
  if (s->qel_section == nullptr)
    einfo("%P%F: output format %s cannot represent section called %s\n", link_info.output_file->target->name, s->name);
  // An output section is its own output section at offset 0, so code that adds output_offset to
  // the address of output_section works for it as for an input section.
  s->qel_section->output_section = s->qel_section;
  s->qel_section->output_offset = 0;
  // With reduced memory use the three pointers are not allocated here, so readers of userdata have
  // to allow for that.
  if (!link_info.reduce_memory_overheads) {
    void **data = static_cast<void **>(stat_alloc(3 * sizeof(void *)));
    std::memset(data, 0, 3 * sizeof(void *));
    s->qel_section->userdata = data;
  }
  exp_init_os(s->addr_tree);
  exp_init_os(s->load_base);
  if (s->section_alignment != -1)
    s->qel_section->alignment_power = static_cast<unsigned>(s->section_alignment);
}

// ---------------------------------------------------------------------------
// Other builders.

// `EXCLUDE_FILE(*crtend.o) *(.dtors)`: files excluded in front of the file
// pattern are excluded from every section pattern of the statement, after
// the pattern's own exclusions.
void lang_add_file_exclusions(wildcard_list *section_list, name_list *excluded) {
  // The patterns share the excluded nodes rather than copies. Call this once for a section list:
  // with two or more patterns, a second call would append through the shared tail and link the
  // list into a loop.
  for (wildcard_list *c = section_list; c; c = c->next) {
    name_list **tail = &c->spec.exclude_name_list;
    while (*tail != nullptr)
      tail = &(*tail)->next;
    *tail = excluded;
  }
}

void lang_add_wild(wildcard_spec *filespec, wildcard_list *section_list, bool keep_sections) {
  // The grammar builds the list back to front.
  wildcard_list *prev = nullptr;
  // The reversal must come before the statement is analysed, because handler_data keeps pointers
  // in list order.
  while (section_list) {
    wildcard_list *next = section_list->next;
    section_list->next = prev;
    prev = section_list;
    section_list = next;
  }
  section_list = prev;
  for (wildcard_list *c = section_list; c; c = c->next)
    if (c->spec.name && std::strcmp(c->spec.name, "COMMON") == 0)
      placed_commons = true;
  if (filespec != nullptr && filespec->exclude_name_list != nullptr)
    lang_add_file_exclusions(section_list, filespec->exclude_name_list);

  if (filespec && filespec->name) {
    // A null filename stands for any file, so "*" needs no pattern matching. A name without
    // wildcards, such as "crt0.o", names a definite file and so counts as an input file; "*.o"
    // does not.
    if (std::strcmp(filespec->name, "*") == 0)
      filespec->name = nullptr;
    else if (std::strpbrk(filespec->name, "?*[") == nullptr)
      lang_has_input_file = true;
  }

  wild_statement *w = new_stat(wild_statement, stmt_wild);
  w->filename = nullptr;
  w->filenames_sorted = false;
  w->section_flag_list = nullptr;
  if (filespec) {
    w->filename = filespec->name;
    w->filenames_sorted = filespec->sorted == sort_by_name;
    w->section_flag_list = filespec->section_flag_list;
  }
  w->section_list = section_list;
  w->keep_sections = keep_sections;
  // new_stat leaves the children zeroed, and appending through their null tail would fail.
  lang_list_init(&w->children);
  analyze_walk_wild_section_handler(w);
}

void lang_section_start(const char *name, exp_node *address, segment_entry *segment) {
  address_statement *ad = new_stat(address_statement, stmt_address);
  ad->section_name = name;
  ad->address = address;
  ad->segment = segment;
}

void lang_add_entry(const char *name, bool cmdline) {
  // The command line overrides anything, and a script can't replace a name from the command line.
  // Among scripts the last one wins: ENTRY(a) followed by ENTRY(b) leaves b.
  if (entry_symbol.name == nullptr || cmdline || !entry_from_cmdline) {
    entry_symbol.name = name;
    entry_from_cmdline = cmdline;
  }
}

void lang_default_entry(const char *name) {
  entry_symbol_default = name;
}

void lang_add_fill(fill_pattern *fill) {
  fill_statement *s = new_stat(fill_statement, stmt_fill);
  s->fill = fill;
}

void lang_add_data(int type, exp_node *exp) {
  data_statement *s = new_stat(data_statement, stmt_data);
  s->exp = exp;
  s->type = type;
}

void lang_add_reloc(qel_reloc_code_real reloc, reloc_howto *howto, qel_section *section, const char *name,
                    exp_node *addend) {
  reloc_statement *p = new_stat(reloc_statement, stmt_reloc);
  p->reloc = reloc;
  p->howto = howto;
  p->section = section;
  p->name = name;
  p->addend_exp = addend;
  p->addend_value = 0;
  p->output_section = nullptr;
  p->output_offset = 0;
}

lang_statement_union *lang_add_assignment(exp_node *exp) {
  assignment_statement *s = new_stat(assignment_statement, stmt_assignment);
  s->exp = exp;
  return reinterpret_cast<lang_statement_union *>(s);
}

void lang_add_attribute(statement_kind attribute) {
  // Allocates a bare header, so code that handles such a statement may read its kind and next link
  // and nothing more.
  new_statement(attribute, sizeof(lang_statement_header), stat_ptr);
}

void lang_add_output(const char *name, int from_script) {
  // Unlike the entry symbol, the first name given by a script stays and later script names are
  // ignored. A name from the command line replaces either.
  if (!had_output_filename || !from_script) {
    output_filename = name;
    had_output_filename = true;
  }
}

void lang_add_output_format(const char *format, const char *big, const char *little, int from_script) {
  if (output_target == nullptr || !from_script) {
    // A requested byte order selects the matching alternative; if that alternative is null, the
    // plain format is used.
    if (command_line.endian == endian_request_big && big != nullptr)
      format = big;
    else if (command_line.endian == endian_request_little && little != nullptr)
      format = little;
    output_target = format;
  }
}

void lang_add_map(const char *name) {
  for (; *name; name++)
    if (*name == 'F')
      map_option_f = true;
}

void lang_float(bool maybe) {
  lang_float_flag = maybe;
}

void lang_add_insert(const char *where, int is_before) {
  insert_statement *s = new_stat(insert_statement, stmt_insert);
  s->where = where;
  s->is_before = is_before != 0;
  // The script holding INSERT does not replace the default script.
  saved_script_handle = previous_script_handle;
}

void lang_enter_group() {
  // Group members collect in the group's own children until lang_leave_group restores the previous
  // list.
  group_statement *g = new_stat(group_statement, stmt_group);
  lang_list_init(&g->children);
  push_stat_ptr(&g->children);
}

void lang_leave_group() {
  pop_stat_ptr();
}

void lang_add_nocrossref(name_list *l) {
  nocrossrefs_entry *n = static_cast<nocrossrefs_entry *>(xmalloc(sizeof *n));
  n->names = l;
  n->next = nocrossref_list;
  nocrossref_list = n;
  // Asks the link for notice of all symbols, since a forbidden cross reference may involve any of
  // them.
  link_info.notice_all = 1;
}

namespace {

void insert_undefined(const char *name) {
  link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, true, false, true);
  if (h == nullptr)
    einfo("%P%F: qel_link_hash_lookup failed: %E\n");
  // A symbol that already has a state, defined or otherwise, is left alone; one just created
  // becomes undefined without an owning file.
  if (h->type == link_hash_new) {
    h->type = link_hash_undefined;
    h->u.undef.owner_file = nullptr;
    qel_link_add_undef(link_info.hash, h);
  }
}

}  // namespace

void vylang_add_undef(const char *name, bool cmdline) {
  undef_from_cmdline = undef_from_cmdline || cmdline;
  symbol_chain *s = static_cast<symbol_chain *>(stat_alloc(sizeof *s));
  s->next = entry_symbol.next;
  entry_symbol.next = s;
  // The record and the hash lookup use this private copy, so the caller may reuse its buffer.
  // Before the output file and hash table exist, the name is merely recorded in the chain.
  s->name = xstrdup(name);
  if (link_info.output_file != nullptr && link_info.hash != nullptr)
    insert_undefined(s->name);
}

void lang_add_unique(const char *name) {
  // A repeated name is dropped, so the list holds no duplicates.
  for (name_list *e = unique_section_list; e; e = e->next)
    if (std::strcmp(e->name, name) == 0)
      return;
  name_list *e = static_cast<name_list *>(xmalloc(sizeof *e));
  e->name = xstrdup(name);
  e->next = unique_section_list;
  unique_section_list = e;
}

void add_excluded_libs(const char *list) {
  const char *p = list;
  while (*p) {
    // Splits at commas and colons and puts each name at the front: "a,b:c" yields c, b, a. An
    // empty part, as in "a,,b", adds an empty name, but a trailing separator adds nothing.
    const char *end = std::strpbrk(p, ",:");
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    excluded_lib *entry = static_cast<excluded_lib *>(xmalloc(sizeof *entry));
    entry->next = excluded_libs;
    entry->name = xstrndup(p, len);
    excluded_libs = entry;
    p += len;
    if (*p)
      p++;
  }
}

void lang_vy_feature(char *str) {
  char *p = str;
  while (*p) {
    while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
      p++;
    if (!*p)
      break;
    char *q = p;
    while (*q && *q != ',' && *q != ' ' && *q != '\t' && *q != '\n' && *q != '\r')
      q++;
    // Ends the word in place for the comparison and puts the separator back afterwards, so str
    // must be writable but is unchanged on return. Words are matched without regard to case.
    char sep = *q;
    *q = 0;
    if (strcasecmp(p, "SANE_EXPR") == 0)
      config.sane_expr = 1;
    else
      einfo("%X%P: unknown feature `%s'\n", p);
    *q = sep;
    p = q;
  }
}

// ---------------------------------------------------------------------------
// The walker of a wild statement.  Statements whose specs are few plain
// names or simple prefixes ("name*" with at least four characters before the
// star) and cannot match one section twice get a shortcut walker.

namespace {

bool has_wildcard(const char *name) {
  return std::strpbrk(name, "?*[") != nullptr;
}

// A name with wildcards qualifies when its only wildcard is a star that
// ends it after at least four other characters.
bool is_simple_prefix(const char *name) {
  const char *first = std::strpbrk(name, "?*[");
  // ".rel*" qualifies with exactly four characters before the star. ".ro*" is too short, and
  // ".te?t*" fails because its first wildcard is not the star.
  return first && *first == '*' && first[1] == 0 && first - name >= 4;
}

// The part before the first wildcard; a plain name includes its NUL.
size_t prefix_length(const char *name) {
  const char *first = std::strpbrk(name, "?*[");
  return first ? static_cast<size_t>(first - name) : std::strlen(name) + 1;
}

// Compares up to the shorter prefix. ".text" and ".text*" overlap, as the first five characters
// agree. ".text" and ".text.*" do not, because the NUL counted for the plain name differs from the
// second dot.
bool specs_overlap(const char *a, const char *b) {
  size_t la = prefix_length(a), lb = prefix_length(b);
  size_t n = la < lb ? la : lb;
  return std::memcmp(a, b, n) == 0;
}

}  // namespace

void analyze_walk_wild_section_handler(wild_statement *ptr) {
  // The general walker is set first, so each early return below leaves a usable statement with
  // empty handler_data.
  ptr->walk_handler = walk_wild_section_general;
  for (int i = 0; i < 4; i++)
    ptr->handler_data[i] = nullptr;
  int specs = 0, wilds = 0;
  for (wildcard_list *s = ptr->section_list; s; s = s->next) {
    if (s->spec.name == nullptr)
      return;
    if (has_wildcard(s->spec.name)) {
      if (!is_simple_prefix(s->spec.name))
        return;
      wilds++;
    }
    if (++specs > 4)
      return;
  }
  if (specs == 0)
    return;
  // A shortcut is ruled out if one section could match two specs. With at most four specs this is
  // no more than six comparisons.
  for (wildcard_list *s = ptr->section_list; s; s = s->next)
    for (wildcard_list *t = s->next; t; t = t->next)
      if (specs_overlap(s->spec.name, t->spec.name))
        return;

  // Just these five mixes of plain and prefix specs have a shortcut; two plain names, for
  // instance, stay with the general walker.
  walk_wild_section_handler handler = nullptr;
  if (specs == 1 && wilds == 0)
    handler = walk_wild_section_specs1_wild0;
  else if (specs == 1 && wilds == 1)
    handler = walk_wild_section_specs1_wild1;
  else if (specs == 2 && wilds == 1)
    handler = walk_wild_section_specs2_wild1;
  else if (specs == 3 && wilds == 2)
    handler = walk_wild_section_specs3_wild2;
  else if (specs == 4 && wilds == 2)
    handler = walk_wild_section_specs4_wild2;
  if (handler == nullptr)
    return;

  // Plain names fill the first slots and prefixes follow, each in script order. For three specs
  // with two prefixes, slot 0 holds the plain name and slots 1 and 2 the prefixes; the chosen
  // walker has to read them in that layout.
  int n = 0;
  for (wildcard_list *s = ptr->section_list; s; s = s->next)
    if (!has_wildcard(s->spec.name))
      ptr->handler_data[n++] = s;
  for (wildcard_list *s = ptr->section_list; s; s = s->next)
    if (has_wildcard(s->spec.name))
      ptr->handler_data[n++] = s;
  ptr->walk_handler = handler;
}
