// Map file.

#include "vy/link/vymap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/core/reloc.h"
#include "support/obstack.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/vymisc.h"
#include "vy/link/vysize.h"

// Writes the link map as text to config.map_file. lang_map lists the input sections that reached
// no output section, then the memory regions, then walks the statement tree through
// print_statement and print_statement_list, which call each other for nested statements. The
// printers share print_dot: output sections, placed input sections, data, relocs, padding and
// assignments to "." move it, so statements must be printed in script order. Unless memory is to
// be saved, lang_map first makes one pass over the hash table and hangs each defined symbol on its
// section's record, so that print_input_section can list a section's symbols without another
// search.
#define VY_MODULE "vy/vymap"

uint64_t print_dot;

namespace {

// Addresses start in this column. A name that would leave less than two spaces before it gets a
// line of its own.
constexpr size_t name_column = 16;

// Symbols defined in a section, in the order the hash table gave them.
struct map_symbol_def {
  map_symbol_def *next;
  link_hash_entry *entry;
};

// The map record of a section (its userdata): the same three words init_os
// attaches to output sections.
struct map_record {
  map_symbol_def *head;
  // The link that the next append fills: &head while the list is empty, then the last entry's next
  // field. It is null in a record that lang_map has zeroed, until sort_def_symbol repairs it.
  map_symbol_def **tail;
  uintptr_t count;
};

obstack map_obstack;
// Tells lang_map whether an earlier map left records to free; map_obstack must not be freed before
// it has been set up once.
bool map_obstack_begun;

FILE *map() {
  return config.map_file;
}

// `len` is the column already reached, so nothing is printed when the text is at or past `column`.
void spaces_to(size_t len, size_t column) {
  for (; len < column; len++)
    print_space();
}

void print_bytes(const fill_pattern *fill) {
  if (map() == nullptr)
    return;
  for (uint32_t i = 0; i < fill->size; i++)
    fprintf(map(), "%02x", fill->data[i]);
}

// Sizes are kept in octets but addresses count target bytes. With opb_shift 1, 6 octets advance an
// address by 3; with 0 the two units are the same.
uint64_t to_addr(uint64_t octets) {
  return octets >> opb_shift;
}

map_record *fresh_record() {
  map_record *r = static_cast<map_record *>(obstack_alloc(&map_obstack, sizeof(map_record)));
  r->head = nullptr;
  // Pointing tail at head lets the first append set head with no special case for an empty list.
  r->tail = &r->head;
  r->count = 0;
  return r;
}

// Hash table callback that appends one defined or weakly defined symbol to its section's record.
// It does no sorting itself; print_all_symbols orders the entries by value when they are printed.
bool sort_def_symbol(link_hash_entry *h, void *) {
  if (h->type != link_hash_defined && h->type != link_hash_defweak)
    return true;
  qel_section *sec = h->u.def.section;
  // The shared standard sections are never listed.
  if (sec == nullptr || qel_is_const_section(sec))
    return true;
  // Sections that lang_map's loops gave no record get one with their first symbol.
  if (sec->userdata == nullptr)
    sec->userdata = fresh_record();
  map_record *r = static_cast<map_record *>(sec->userdata);
  // A record cleared with memset has a null tail, and the append below stores through it.
  if (r->tail == nullptr)
    r->tail = &r->head;
  map_symbol_def *d = static_cast<map_symbol_def *>(obstack_alloc(&map_obstack, sizeof *d));
  d->entry = h;
  d->next = nullptr;
  *r->tail = d;
  // Appending A and then B: the store through &head makes head A and tail becomes &A.next; the
  // next store makes A.next B. Insertion takes the same time however long the list is.
  r->tail = &d->next;
  r->count++;
  return true;
}

// Final address of a defined symbol; the caller must have checked the type, since u.def is read
// without a test. A value of 0x10 in a section at offset 0x200 of an output section at 0x400000
// gives 0x400210. With no output section the sum stops at 0x210.
qel_vma symbol_address(const link_hash_entry *h) {
  const qel_section *s = h->u.def.section;
  qel_vma v = h->u.def.value + s->output_offset;
  if (s->output_section != nullptr)
    v += s->output_section->vma;
  return v;
}

void print_symbol_line(const link_hash_entry *h) {
  spaces_to(0, name_column);
  minfo("0x%V   ", symbol_address(h));
  minfo("             %T\n", h->root.string);
}

// The counterpart of print_all_symbols when memory is to be saved: the whole hash table is walked
// again for each placed section, and its symbols come out in table order, not by address.
bool print_one_symbol(link_hash_entry *h, void *data) {
  if ((h->type == link_hash_defined || h->type == link_hash_defweak) &&
      h->u.def.section == static_cast<qel_section *>(data))
    print_symbol_line(h);
  return true;
}

void print_all_symbols(qel_section *sec) {
  map_record *r = static_cast<map_record *>(sec->userdata);
  if (r == nullptr || r->count == 0)
    return;
  std::vector<link_hash_entry *> entries;
  for (map_symbol_def *d = r->head; d; d = d->next)
    entries.push_back(d->entry);
  // All entries belong to the same section, so comparing section-relative values orders them by
  // address. std::sort is not stable: symbols with equal values may come out in either order.
  std::sort(entries.begin(), entries.end(),
            [](const link_hash_entry *a, const link_hash_entry *b) { return a->u.def.value < b->u.def.value; });
  for (link_hash_entry *h : entries)
    print_symbol_line(h);
}

void print_output_section_statement(output_section_statement *os) {
  // The absolute statement stands for the top level and gets no heading; its children are still
  // printed below.
  if (os != abs_output_section) {
    minfo("\n%s", os->name);
    qel_section *osec = os->qel_section;
    if (osec != nullptr) {
      print_dot = osec->vma;
      size_t len = std::strlen(os->name);
      // A 15-character name takes its own line and the address starts on the next; a 14-character
      // one is followed by two spaces.
      if (len >= name_column - 1) {
        print_nl();
        len = 0;
      }
      spaces_to(len, name_column);
      minfo("0x%V %W", osec->vma, osec->size);
      if (osec->lma != osec->vma)
        minfo(" load address 0x%V", osec->lma);
      // The fold is handed print_dot itself, after it was set to the section's start, and runs
      // before the children are printed.
      if (os->update_dot_tree != nullptr)
        exp_fold_tree_quietly(os->update_dot_tree, qel_abs_section_ptr, &print_dot);
    }
    print_nl();
  }
  print_statement_list(os->children.head, os);
}

// Whether `tree` mentions `dst` (a name, or a value written as its digits).
bool scan_for_self_assignment(const char *dst, const exp_node *tree) {
  if (tree == nullptr)
    return false;
  // Operators and nested assignments are searched recursively. A node class without a case here
  // counts as not mentioning the name.
  switch (tree->type.node_class) {
  case node_name: return tree->name.name != nullptr && std::strcmp(tree->name.name, dst) == 0;
  case node_value: return tree->value.str != nullptr && std::strcmp(tree->value.str, dst) == 0;
  case node_binary:
    return scan_for_self_assignment(dst, tree->binary.lhs) || scan_for_self_assignment(dst, tree->binary.rhs);
  case node_trinary:
    return scan_for_self_assignment(dst, tree->trinary.lhs) || scan_for_self_assignment(dst, tree->trinary.rhs);
  case node_unary: return scan_for_self_assignment(dst, tree->unary.child);
  case node_assign:
  case node_provide:
  case node_provided: return std::strcmp(tree->assign.dst, dst) == 0 || scan_for_self_assignment(dst, tree->assign.src);
  default: return false;
  }
}

// The value column of an assignment that shows no value: "0x" and 16 digits
// wide.
void print_value_column(const char *text) {
  minfo("%s", text);
  // The column is 18 characters wide, so "*undef*" is followed by 11 spaces and "[not provided]"
  // by 4, which keeps the expressions aligned.
  spaces_to(std::strlen(text), sizeof "0x0000000000000000" - 1);
}

void print_assignment(assignment_statement *a, output_section_statement *os) {
  spaces_to(0, name_column);
  exp_node *tree = a->exp;
  // A PROVIDE that no pass applied (nothing referred to its symbol) has no
  // value, and its source may name symbols that no input defines.
  if (tree->type.node_class == node_provide) {
    print_value_column("[not provided]");
    minfo("                ");
    exp_print_tree(tree);
    print_nl();
    return;
  }
  exp_node *expr;
  bool is_dot = false;
  bool computation_is_valid = true;
  const char *dst = nullptr;
  if (tree->type.node_class == node_assert) {
    // An assertion has no destination, so dst stays null and the self-assignment test is not made.
    expr = tree->assert_s.child;
  } else {
    dst = tree->assign.dst;
    is_dot = dst[0] == '.' && dst[1] == 0;
    expr = tree->assign.src;
    // The expression is evaluated again here, after symbols have their final values. For "x = x +
    // 1" with x now 5 that would show 6, so the symbol's own address is shown instead. "." is
    // exempt because print_dot still holds the value it had before this statement.
    computation_is_valid = is_dot || !scan_for_self_assignment(dst, expr);
  }
  qel_section *osec = os->qel_section != nullptr ? os->qel_section : qel_abs_section_ptr;
  // Showing a value never fails the link, whatever the expression names.
  exp_fold_tree_quietly(expr, osec, &print_dot);
  if (expld.result.valid) {
    if (computation_is_valid) {
      // A result that belongs to a section is relative to it: 0x20 in a section at 0x1000 is shown
      // as 0x1020. The same absolute value goes to print_dot when "." is assigned.
      uint64_t value = expld.result.value;
      if (expld.result.section != nullptr)
        value += expld.result.section->vma;
      minfo("0x%V", value);
      if (is_dot)
        print_dot = value;
    } else {
      // dst cannot be null here, since an assertion leaves computation_is_valid true. The lookup
      // must not create the symbol, as printing the map should not add to the table.
      link_hash_entry *h =
          link_info.hash != nullptr ? qel_link_hash_lookup(link_info.hash, dst, false, false, true) : nullptr;
      if (h != nullptr && (h->type == link_hash_defined || h->type == link_hash_defweak))
        minfo("[0x%V]", symbol_address(h));
      else
        minfo("[unresolved]");
    }
  } else {
    print_value_column("*undef*");
  }
  minfo("                ");
  exp_print_tree(tree);
  print_nl();
}

// Prints the pattern in script syntax, with "*" for a null file or section name, and then the
// statements that were attached to it.
void print_wild_statement(wild_statement *w, output_section_statement *os) {
  print_space();
  if (w->filenames_sorted)
    minfo("SORT(");
  minfo("%s", w->filename != nullptr ? w->filename : "*");
  if (w->filenames_sorted)
    minfo(")");
  minfo("(");
  for (wildcard_list *sec = w->section_list; sec; sec = sec->next) {
    if (sec->spec.sorted != sort_none)
      minfo("SORT(");
    if (sec->spec.exclude_name_list != nullptr) {
      name_list *t = sec->spec.exclude_name_list;
      minfo("EXCLUDE_FILE(%s", t->name);
      for (t = t->next; t; t = t->next)
        minfo(" %s", t->name);
      minfo(") ");
    }
    minfo("%s", sec->spec.name != nullptr ? sec->spec.name : "*");
    if (sec->spec.sorted != sort_none)
      minfo(")");
    if (sec->next != nullptr)
      minfo(" ");
  }
  minfo(")");
  print_nl();
  print_statement_list(w->children.head, os);
}

const char *data_keyword(int type) {
  switch (type) {
  case QUAD: return "QUAD";
  case SQUAD: return "SQUAD";
  case LONG: return "LONG";
  case SHORT: return "SHORT";
  case BYTE: return "BYTE";
  // Every other path returns a keyword, so an unknown type ends here and not with a missing return
  // value.
  default: vy_abort(VY_MODULE, __LINE__, "print_data_statement");
  }
}

void print_data_statement(data_statement *d) {
  spaces_to(0, name_column);
  uint64_t addr = d->output_offset;
  if (d->output_section != nullptr)
    addr += d->output_section->vma;
  const char *name = data_keyword(d->type);
  unsigned size = data_statement_size(d->type);
  minfo("0x%V %W %s 0x%v", addr, static_cast<uint64_t>(size), name, d->value);
  // A plain number would repeat the value just printed; other expressions are shown as well so
  // that the reader sees where it came from.
  if (d->exp->type.node_class != node_value) {
    print_space();
    exp_print_tree(d->exp);
  }
  print_nl();
  // The printed size is in octets while print_dot moves in address units: 4 octets at 0x1000 leave
  // it at 0x1004 with opb_shift 0, and at 0x1002 with 1.
  print_dot = addr + to_addr(size);
}

void print_reloc_statement(reloc_statement *r) {
  spaces_to(0, name_column);
  uint64_t addr = r->output_offset;
  if (r->output_section != nullptr)
    addr += r->output_section->vma;
  uint64_t size = qel_get_reloc_size(r->howto);
  minfo("0x%V %W RELOC %s ", addr, size, r->howto->name);
  // The target is a symbol name or, when that is null, a section, which must then be set.
  minfo("%s+", r->name != nullptr ? r->name : r->section->name);
  exp_print_tree(r->addend_exp);
  print_nl();
  print_dot = addr + to_addr(size);
}

void print_padding_statement(padding_statement *p) {
  minfo(" *fill*");
  spaces_to(sizeof " *fill*" - 1, name_column);
  uint64_t addr = p->output_offset;
  if (p->output_section != nullptr)
    addr += p->output_section->vma;
  minfo("0x%V %W ", addr, p->size);
  if (p->fill != nullptr)
    print_bytes(p->fill);
  print_nl();
  print_dot = addr + to_addr(p->size);
}

}  // namespace

// Prints one letter per flag in a fixed order, so alloc and code together give "ax". lang_map uses
// it for a region's wanted flags and, after "!", for its refused ones.
void lang_map_flags(flagword flags) {
  if (flags & sec_alloc)
    minfo("a");
  if (flags & sec_code)
    minfo("x");
  if (flags & sec_readonly)
    minfo("r");
  if (flags & sec_data)
    minfo("w");
  if (flags & sec_load)
    minfo("l");
}

void print_input_section(qel_section *i, bool is_discarded) {
  qel_size size = i->size;
  print_space();
  minfo("%s", i->name);
  // The leading space counts, so a name of 14 characters already moves the address to the next
  // line.
  size_t len = 1 + std::strlen(i->name);
  if (len >= name_column - 1) {
    print_nl();
    len = 0;
  }
  spaces_to(len, name_column);
  // Having an output section is not enough: it must belong to the output file. lang_map applies
  // the same test to find discarded sections.
  bool placed = i->output_section != nullptr && i->output_section->owner == link_info.output_file;
  uint64_t addr;
  if (placed) {
    addr = i->output_section->vma + i->output_offset;
  } else {
    // A section with no place in the output has no address, so the current position stands in.
    // Within the statement tree its size is shown as 0 because it takes no room; the discarded
    // list keeps the real size.
    addr = print_dot;
    if (!is_discarded)
      size = 0;
  }
  minfo("0x%V %W %B\n", addr, to_addr(size), i->owner);
  if (i->rawsize != 0 && i->rawsize != i->size) {
    spaces_to(0, 35);
    minfo("%W (size before relaxing)\n", i->rawsize);
  }
  if (placed) {
    // The symbol lists are not built when memory is to be saved, so userdata must not be read as a
    // map_record in that case.
    if (link_info.reduce_memory_overheads) {
      if (link_info.hash != nullptr)
        qel_link_hash_traverse(link_info.hash, print_one_symbol, i);
    } else {
      print_all_symbols(i);
    }
    // Overlays would move it backwards.
    if (addr + to_addr(size) > print_dot)
      print_dot = addr + to_addr(size);
  }
}

void print_statement(lang_statement_union *s, output_section_statement *os) {
  switch (s->header.kind) {
  case stmt_output_section: print_output_section_statement(&s->output_section_statement); break;
  case stmt_assignment: print_assignment(&s->assignment_statement, os); break;
  case stmt_input: {
    input_statement *in = &s->input_statement;
    // Files the linker made itself are left out of the LOAD lines. An entry whose file was never
    // opened is still listed by name.
    if (in->filename != nullptr && !(in->the_qel != nullptr && (in->the_qel->flags & file_linker_created) != 0))
      minfo("LOAD %s\n", in->filename);
    break;
  }
  case stmt_address:
    minfo("Address of section %s set to ", s->address_statement.section_name);
    exp_print_tree(s->address_statement.address);
    print_nl();
    break;
  case stmt_wild: print_wild_statement(&s->wild_statement, os); break;
  case stmt_input_section: print_input_section(s->input_section.section, false); break;
  case stmt_object_symbols: minfo(" CREATE_OBJECT_SYMBOLS\n"); break;
  case stmt_fill:
    minfo(" FILL mask 0x");
    print_bytes(s->fill_statement.fill);
    minfo("\n");
    break;
  case stmt_data: print_data_statement(&s->data_statement); break;
  case stmt_reloc: print_reloc_statement(&s->reloc_statement); break;
  case stmt_padding: print_padding_statement(&s->padding_statement); break;
  case stmt_target: minfo("TARGET(%s)\n", s->target_statement.target); break;
  case stmt_output:
    minfo("OUTPUT(%s", s->output_statement.name);
    if (output_target != nullptr)
      minfo(" %s", output_target);
    minfo(")\n");
    break;
  case stmt_group:
    minfo("START GROUP\n");
    print_statement_list(s->group_statement.children.head, os);
    minfo("END GROUP\n");
    break;
  case stmt_insert:
    minfo("INSERT %s %s\n", s->insert_statement.is_before ? "BEFORE" : "AFTER", s->insert_statement.where);
    break;
  case stmt_constructors:
    // The constructor statements live in one global list, not under this statement, and are
    // printed where the script asked for them.
    if (constructor_list.head != nullptr) {
      minfo(constructors_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
      print_statement_list(constructor_list.head, os);
    }
    break;
  // The kind is written to the map before the failure is raised, so the text shows which value was
  // unexpected.
  default: minfo("Fail with %d\n", static_cast<int>(s->header.kind)); VY_FAIL();
  }
}

void print_statement_list(lang_statement_union *s, output_section_statement *os) {
  for (; s != nullptr; s = s->header.next)
    print_statement(s, os);
}

// Reuses the map printers by pointing config.map_file at standard error for the duration of the
// call. The old value must be put back, or the rest of the map would go to the terminal.
void dprint_statement(lang_statement_union *s, int count) {
  FILE *saved = config.map_file;
  config.map_file = stderr;
  if (count < 0) {
    print_statement_list(s, abs_output_section);
  } else {
    // With a count of 2 the test sees 1, 0 and then -1, so two statements are printed; a count of
    // 0 prints none.
    while (s != nullptr && --count >= 0) {
      print_statement(s, abs_output_section);
      s = s->header.next;
    }
  }
  config.map_file = saved;
}

void lang_map() {
  FILE *fp = map();
  if (fp == nullptr)
    return;
  bool discarded_header = false;
  for (lang_statement_union *u = file_chain.head; u; u = u->input_statement.next_loaded) {
    input_statement *in = &u->input_statement;
    qel_file *f = in->the_qel;
    if (f == nullptr || (f->flags & (file_linker_created | dynamic)) != 0 || in->flags.just_syms)
      continue;
    for (qel_section *s = f->sections; s; s = s->next) {
      // Sections that are linker-created or marked to be kept are not reported, even when they
      // have no place in the output.
      if ((s->output_section == nullptr || s->output_section->owner != link_info.output_file) &&
          (s->flags & (sec_linker_created | sec_keep)) == 0) {
        // The heading waits for the first discarded section, so a link that drops nothing has no
        // empty list.
        if (!discarded_header) {
          fprintf(fp, "\nDiscarded input sections\n\n");
          discarded_header = true;
        }
        print_input_section(s, true);
      }
    }
  }

  minfo("\nMemory Configuration\n\n");
  fprintf(fp, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length", "Attributes");
  for (memory_region *m = lang_memory_region_list; m; m = m->next) {
    fprintf(fp, "%-16s ", m->names.name);
    fprintf(fp, "0x%016" PRIx64 " ", m->origin);
    minfo("0x%V", m->length);
    if (m->flags != 0) {
      print_space();
      lang_map_flags(m->flags);
    }
    if (m->not_flags != 0) {
      minfo(" !");
      lang_map_flags(m->not_flags);
    }
    print_nl();
  }

  fprintf(fp, "\nLinker script and memory map\n\n");

  if (!link_info.reduce_memory_overheads) {
    // Freeing with a null object releases every record at once and leaves the obstack unusable
    // until it is set up again, which the next statement does.
    if (map_obstack_begun)
      obstack_free(&map_obstack, nullptr);
    obstack_specify_allocation(&map_obstack, 1000, 0, xmalloc, free);
    map_obstack_begun = true;
    // Whatever earlier passes left in userdata is replaced, because print_all_symbols casts it to
    // a map_record without a check.
    for (qel_file *f = link_info.input_files; f; f = f->link_next)
      for (qel_section *s = f->sections; s; s = s->next)
        s->userdata = fresh_record();
    // Output sections keep the record init_os gave them; it starts empty.
    if (link_info.output_file != nullptr)
      for (qel_section *s = link_info.output_file->sections; s; s = s->next)
        if (s->userdata != nullptr)
          std::memset(s->userdata, 0, sizeof(map_record));
    // Must come after the records are in place: the callback appends to them, and a later reset
    // would lose the symbols.
    if (link_info.hash != nullptr)
      qel_link_hash_traverse(link_info.hash, sort_def_symbol, nullptr);
  }

  lang_statement_iteration++;
  // Expressions that use "." and sections without a place read this before any output section has
  // set it, so the walk starts from 0.
  print_dot = 0;
  print_statement_list(statement_list.head, abs_output_section);
}
