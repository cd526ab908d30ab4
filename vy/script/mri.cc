// MRI scripts.  The commands fill lists of section names and settings; at
// the end of the script mri_draw_tree turns them into output section
// statements.

#include "vy/script/mri.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/xmalloc.h"
#include "vy/vyheaders.h"
#include "vy/vymisc.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"

namespace {

// Collects the settings of an MRI script in linked lists and turns them into output section
// statements in one go at the end. The section commands go through mri_add_to_list, so each list
// holds a name at most once; other commands call the lang_ functions directly. mri_draw_tree
// merges the addresses into the order, decides what is loaded, then enters, fills and leaves one
// statement per section. It works once, until mri_reset. The lists own their records but not the
// names, which are stored as bare pointers and must outlive them.
struct section_name_struct {
  section_name_struct *next;
  const char *name;
  const char *alias;
  exp_node *vma;
  exp_node *align;
  exp_node *subalign;
  bool ok_to_load;
};

section_name_struct *address;
section_name_struct *only_load;
section_name_struct *order;
section_name_struct *alignment;
section_name_struct *subalignment;
section_name_struct *alias;
// Address for the next section to be drawn. mri_draw_tree uses it up on the first section, and
// mri_load drops it.
exp_node *base;
bool done_tree;
unsigned int symbol_truncate = 10000;

// Every record of the name is removed, then one with the fields is
// appended: only the last use of a name counts, where it was last used.
section_name_struct **mri_add_to_list(section_name_struct **list, const char *name, exp_node *vma, const char *zalias,
                                      exp_node *align, exp_node *subalign) {
  // A pointer to the link, not to the record, lets the head be removed like any other record and
  // leaves ptr at the end for the append. Adding a, b, a gives b, a.
  section_name_struct **ptr = list;
  while (*ptr) {
    if (std::strcmp((*ptr)->name, name) == 0) {
      section_name_struct *dead = *ptr;
      *ptr = dead->next;
      free(dead);
    } else {
      ptr = &(*ptr)->next;
    }
  }
  section_name_struct *n = static_cast<section_name_struct *>(xmalloc(sizeof *n));
  n->next = nullptr;
  n->name = name;
  n->vma = vma;
  n->alias = zalias;
  n->align = align;
  n->subalign = subalign;
  n->ok_to_load = false;
  *ptr = n;
  return ptr;
}

// Returns null when the name is absent, which callers read as "no setting given".
section_name_struct *find_named(section_name_struct *list, const char *name) {
  section_name_struct *found = nullptr;
  for (; list; list = list->next)
    if (std::strcmp(list->name, name) == 0)
      found = list;
  return found;
}

void free_list(section_name_struct **list) {
  while (*list) {
    section_name_struct *next = (*list)->next;
    free(*list);
    *list = next;
  }
}

}  // namespace

void mri_output_section(const char *name, exp_node *vma) {
  mri_add_to_list(&address, name, vma, nullptr, nullptr, nullptr);
}

void mri_only_load(const char *name) {
  mri_add_to_list(&only_load, name, nullptr, nullptr, nullptr, nullptr);
}

void mri_order(const char *name) {
  mri_add_to_list(&order, name, nullptr, nullptr, nullptr, nullptr);
}

void mri_align(const char *name, exp_node *exp) {
  mri_add_to_list(&alignment, name, nullptr, nullptr, exp, nullptr);
}

void mri_alignmod(const char *name, exp_node *exp) {
  mri_add_to_list(&subalignment, name, nullptr, nullptr, nullptr, exp);
}

// The record is keyed by the input name (is), with the output section (want) as its alias. So
// several inputs can join one section, but a second alias for the same input replaces the first. A
// null name means that the number isn't its decimal text, so 5 becomes "5"; 32 bytes hold any int.
void mri_alias(const char *want, const char *is, int isn) {
  if (!is) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", isn);
    is = xstrdup(buf);
  }
  mri_add_to_list(&alias, is, nullptr, want, nullptr, nullptr);
}

void mri_base(exp_node *exp) {
  base = exp;
}

void mri_load(const char *name) {
  base = nullptr;
  lang_add_input_file(name, input_kind_file, nullptr);
}

void mri_name(const char *name) {
  lang_add_output(name, 1);
}

void mri_format(const char *name) {
  if (std::strcmp(name, "S") == 0)
    lang_add_output_format("srec", nullptr, nullptr, 1);
  else if (std::strcmp(name, "IEEE") == 0)
    lang_add_output_format("ieee", nullptr, nullptr, 1);
  else if (std::strcmp(name, "COFF") == 0)
    lang_add_output_format("coff-m68k", nullptr, nullptr, 1);
  else
    einfo("%P%F: unknown format type %s\n", name);
}

void mri_public(const char *name, exp_node *exp) {
  lang_add_assignment(exp_assign(name, exp, false));
}

void mri_truncate(unsigned int exp) {
  symbol_truncate = exp;
}

void mri_draw_tree() {
  if (done_tree)
    return;

  // Addresses join the order.
  if (order == nullptr) {
    // The list is moved, not shared: clearing address keeps mri_reset from freeing the same
    // records twice.
    order = address;
    address = nullptr;
  } else {
    // Sections already ordered keep their place and just gain the address; the others follow in
    // the order of their addresses' list.
    for (section_name_struct *p = address; p; p = p->next) {
      section_name_struct *o = find_named(order, p->name);
      if (o)
        o->vma = p->vma;
      else
        mri_add_to_list(&order, p->name, p->vma, nullptr, nullptr, nullptr);
    }
  }

  // What is loaded.
  if (only_load == nullptr) {
    for (section_name_struct *p = order; p; p = p->next)
      p->ok_to_load = true;
  } else {
    // Neither an order nor an address was given, so the load list itself serves as the order and
    // everything in it is loaded.
    if (order == nullptr) {
      order = only_load;
      only_load = nullptr;
      for (section_name_struct *p = order; p; p = p->next)
        p->ok_to_load = true;
    } else {
      // Sections missing from the load list are still drawn, but as sectype_noload.
      for (section_name_struct *p = order; p; p = p->next)
        if (find_named(only_load, p->name))
          p->ok_to_load = true;
    }
  }

  for (section_name_struct *p = order; p; p = p->next) {
    section_name_struct *al = find_named(alignment, p->name);
    exp_node *align = al ? al->align : nullptr;
    section_name_struct *sal = find_named(subalignment, p->name);
    exp_node *subalign = sal ? sal->subalign : nullptr;

    // The pending base wins over the section's own address, and with neither the section starts at
    // dot. Base is cleared below, so it places just the first section.
    exp_node *addr;
    if (base)
      addr = base;
    else if (p->vma)
      addr = p->vma;
    else
      addr = exp_nameop(NAME, ".");

    lang_enter_output_section_statement(p->name, addr, p->ok_to_load ? sectype_normal : sectype_noload, align, subalign,
                                        nullptr, 0);
    base = nullptr;

    // The section takes the input sections of its own name first, from any file, since the file
    // argument is null.
    wildcard_list *tmp = static_cast<wildcard_list *>(xmalloc(sizeof *tmp));
    tmp->next = nullptr;
    tmp->spec.name = p->name;
    tmp->spec.exclude_name_list = nullptr;
    tmp->spec.sorted = sort_none;
    tmp->spec.section_flag_list = nullptr;
    lang_add_wild(nullptr, tmp, false);

    // Input sections named by an alias of this section join it.
    for (section_name_struct *a = alias; a; a = a->next) {
      if (std::strcmp(a->alias, p->name) != 0)
        continue;
      tmp = static_cast<wildcard_list *>(xmalloc(sizeof *tmp));
      tmp->next = nullptr;
      tmp->spec.name = a->name;
      tmp->spec.exclude_name_list = nullptr;
      tmp->spec.sorted = sort_none;
      tmp->spec.section_flag_list = nullptr;
      lang_add_wild(nullptr, tmp, false);
    }

    lang_leave_output_section_statement(nullptr, DEFAULT_MEMORY_REGION, nullptr, nullptr);
  }
  // Set last, so a second call adds no duplicate statements.
  done_tree = true;
}

// The symbol_truncate and done_tree values match their initial ones, so a new script starts as in
// a fresh run.
void mri_reset() {
  free_list(&address);
  free_list(&only_load);
  free_list(&order);
  free_list(&alignment);
  free_list(&subalignment);
  free_list(&alias);
  base = nullptr;
  done_tree = false;
  symbol_truncate = 10000;
}
