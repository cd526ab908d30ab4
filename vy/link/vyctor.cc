// Constructor sets.

#include "vy/link/vyctor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/core/reloc.h"
#include "support/safe-ctype.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"
#include "vy/vymisc.h"

// Collects the elements of constructor sets, then turns each set into script statements that lay
// out its vector. vyctor_add_set_entry fills the shared list; vyctor_build_sets runs its work
// once, sorts by ctor_prio if asked, and adds the statements to constructor_list. Elements have to
// be added before that, since a later call builds nothing.
ctor_set *sets;
bool vyctor_sets_built;

void vyctor_add_set_entry(link_hash_entry *entry, qel_reloc_code_real reloc, const char *name, qel_section *section,
                          qel_vma value) {
  ctor_set *p = sets;
  while (p != nullptr && p->h != entry)
    p = p->next;
  if (p == nullptr) {
    p = static_cast<ctor_set *>(xmalloc(sizeof *p));
    p->next = sets;
    p->h = entry;
    p->reloc = reloc;
    p->count = 0;
    p->elements = nullptr;
    sets = p;
  } else {
    // A vector is built with one relocation for all its words, so an element with another one is
    // reported and not added.
    if (p->reloc != reloc) {
      einfo("%P%X: Different relocs used in set %s\n", entry->root.string);
      return;
    }
    // Every element of one set must come from one object file format.
    if (p->elements != nullptr && section->owner != nullptr && p->elements->section->owner != nullptr &&
        std::strcmp(section->owner->target->name, p->elements->section->owner->target->name) != 0) {
      einfo("%P%X: Different object file formats composing set %s\n", entry->root.string);
      return;
    }
  }
  set_entry *e = static_cast<set_entry *>(xmalloc(sizeof *e));
  e->next = nullptr;
  e->name = name;
  e->section = section;
  e->value = value;
  // Walks to the end so that elements keep their order of arrival. Starting at the address of
  // p->elements makes an empty list no special case.
  set_entry **tail = &p->elements;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = e;
  p->count++;
}

// For "_GLOBAL_.I.00100" the leading underscore and "GLOBAL_" are skipped, "." is found on both
// sides of "I", and atoi reads 100. "_GLOBAL__I_main" has the separator "_" but no digit after it,
// so it gives -1. Each test fails on a terminator, which keeps the reads inside the string.
int ctor_prio(const char *name) {
  if (name == nullptr)
    return -1;
  while (*name == '_')
    name++;
  if (std::strncmp(name, "GLOBAL_", 7) != 0)
    return -1;
  name += 7;
  char sep = name[0];
  if (sep == 0)
    return -1;
  if (name[1] != 'I' && name[1] != 'D')
    return -1;
  if (name[2] != sep)
    return -1;
  if (!ISDIGIT(name[3]))
    return -1;
  return std::atoi(name + 3);
}

namespace {

// Higher priority first; equal priorities keep their order of arrival.
void sort_elements(ctor_set *p) {
  std::vector<set_entry *> v;
  for (set_entry *e = p->elements; e; e = e->next)
    v.push_back(e);
  std::stable_sort(v.begin(), v.end(),
                   [](const set_entry *a, const set_entry *b) { return ctor_prio(a->name) > ctor_prio(b->name); });
  set_entry **link = &p->elements;
  // Relinks the nodes in sorted order. The final null is needed because the new last node may
  // still point to one that now precedes it, which would close a loop.
  for (set_entry *e : v) {
    *link = e;
    link = &e->next;
  }
  *link = nullptr;
}

bool header_printed;

void print_element(const ctor_set *p, const set_entry *e) {
  if (config.map_file == nullptr)
    return;
  if (!header_printed) {
    minfo("%s", "\nSet                 Symbol\n\n");
    header_printed = true;
  }
  const char *set_name = p->h->root.string;
  minfo("%s", set_name);
  size_t len = std::strlen(set_name);
  // A name of up to 18 characters leaves at least two spaces before column 20; a longer one gets a
  // line of its own.
  if (len > 18) {
    print_nl();
    len = 0;
  }
  do {
    print_space();
    len++;
  } while (len < 20);
  if (e->name != nullptr)
    minfo("%T\n", e->name);
  else
    minfo("%G\n", e->section->owner, e->section, e->value);
}

// The description of a set's relocation, or null after reporting.
const reloc_howto *set_howto(const ctor_set *p) {
  qel_file *out = link_info.output_file;
  const reloc_howto *howto = qel_reloc_type_lookup(out, p->reloc);
  if (howto != nullptr)
    return howto;
  const char *set_name = p->h->root.string;
  // A relocatable link writes the relocation out, so the output format has to support it. A final
  // link uses only its size and signedness, which the format of the first element's file can
  // supply as well.
  if (link_info.relocatable) {
    einfo("%P%X: %s does not support reloc %s for set %s\n", out->target->name, qel_get_reloc_code_name(p->reloc),
          set_name);
    return nullptr;
  }
  qel_file *owner = p->elements != nullptr ? p->elements->section->owner : nullptr;
  if (owner == nullptr) {
    // An absolute element has no file whose format could be asked.
    einfo("%P%X: %s does not support reloc %s for set %s\n", out->target->name, qel_get_reloc_code_name(p->reloc),
          set_name);
    return nullptr;
  }
  howto = qel_reloc_type_lookup(owner, p->reloc);
  if (howto == nullptr)
    einfo("%P%X: %s does not support reloc %s for set %s\n", owner->target->name, qel_get_reloc_code_name(p->reloc),
          set_name);
  return howto;
}

}  // namespace

void vyctor_build_sets() {
  if (vyctor_sets_built)
    return;
  vyctor_sets_built = true;
  header_printed = false;

  if (constructors_sorted)
    for (ctor_set *p = sets; p; p = p->next)
      sort_elements(p);

  lang_list_init(&constructor_list);
  push_stat_ptr(&constructor_list);
  for (ctor_set *p = sets; p; p = p->next) {
    // A symbol that already has a definition keeps it, and no vector is built for the set.
    if (p->h->type == link_hash_defined || p->h->type == link_hash_defweak)
      continue;
    const reloc_howto *howto = set_howto(p);
    if (howto == nullptr)
      continue;
    unsigned size = qel_get_reloc_size(howto);
    int type;
    switch (size) {
    case 1: type = BYTE; break;
    case 2: type = SHORT; break;
    case 4: type = LONG; break;
    case 8: type = howto->complain_on_overflow == complain_signed ? SQUAD : QUAD; break;
    default:
      einfo("%P%X: Unsupported size %d for set %s\n", static_cast<int>(size), p->h->root.string);
      type = LONG;
      break;
    }
    // With 8-byte words and 3 elements the vector takes 5 words, 40 bytes: the count 3, the
    // elements and a zero. Aligning comes first so that the symbol gets the aligned address.
    lang_add_assignment(exp_assign(".", exp_unop(ALIGN_K, exp_intop(size)), false));
    lang_add_assignment(exp_assign(p->h->root.string, exp_nameop(NAME, "."), false));
    lang_add_data(type, exp_intop(p->count));
    for (set_entry *e = p->elements; e; e = e->next) {
      print_element(p, e);
      // The inputs may hold no reference to these sections, so the flag keeps garbage collection
      // of sections from dropping them.
      if (!qel_is_abs_section(e->section))
        e->section->flags |= sec_keep;
      if (link_info.relocatable)
        lang_add_reloc(p->reloc, const_cast<reloc_howto *>(howto), e->section, e->name, exp_intop(e->value));
      else
        lang_add_data(type, exp_relop(e->section, e->value));
    }
    lang_add_data(type, exp_intop(0));
  }
  pop_stat_ptr();
}
