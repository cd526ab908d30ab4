// Memory regions (MEMORY, REGION_ALIAS and the region names after an output
// section), program-header requests (PHDRS) and overlays (OVERLAY), built
// while scripts are read.

#include <cstdlib>
#include <cstring>

#include "qel/elf/common.h"
#include "support/xmalloc.h"
#include "vy/vyheaders.h"
#include "vy/vymisc.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"

// Keeps two global lists, regions and program headers, both appended in script order, plus
// file-local state for the one overlay being read. Region lookups go by name or alias and create a
// missing region on first use, so callers that pass a name get a region back. An overlay is built
// by a fixed sequence of calls: enter the overlay, enter and leave each member section, then leave
// the overlay. That last call applies the shared settings to the members and clears the state for
// the next overlay.
memory_region *lang_memory_region_list;
memory_region **lang_memory_region_list_tail = &lang_memory_region_list;
phdr_entry *lang_phdr_list;

namespace {

// Holds the overlay's start expression until the first member is entered, then ADDR of that
// member.
exp_node *overlay_vma;
exp_node *overlay_subalign;
exp_node *overlay_max;
// Newest member first, so the head is the last one entered and the tail is the first.
overlay_member *overlay_list;

bool region_has_name(const memory_region *r, const char *name) {
  for (const memory_region_name *n = &r->names; n; n = n->next)
    if (std::strcmp(n->name, name) == 0)
      return true;
  return false;
}

memory_region *find_region(const char *name) {
  for (memory_region *r = lang_memory_region_list; r; r = r->next)
    if (region_has_name(r, name))
      return r;
  return nullptr;
}

}  // namespace

// Even with create false, an unknown name is added to the list after the warning, so a second
// lookup of the same name finds it and stays quiet. The default region is created without a
// warning.
memory_region *lang_memory_region_lookup(const char *name, bool create) {
  if (name == nullptr)
    return nullptr;
  memory_region *r = find_region(name);
  if (r) {
    if (create)
      einfo("%P:%S: warning: redeclaration of memory region `%s'\n", nullptr, name);
    return r;
  }
  if (!create && std::strcmp(name, DEFAULT_MEMORY_REGION) != 0)
    einfo("%P:%S: warning: memory region `%s' not declared\n", nullptr, name);

  memory_region *n = static_cast<memory_region *>(stat_alloc(sizeof *n));
  std::memset(n, 0, sizeof *n);
  n->names.name = xstrdup(name);
  n->names.next = nullptr;
  n->next = nullptr;
  n->origin = 0;
  // All bits set is the largest length, so a region nobody has sized starts out effectively
  // unlimited.
  n->length = ~uint64_t(0);
  n->current = 0;
  n->last_os = nullptr;
  n->flags = 0;
  n->not_flags = 0;
  n->had_full_message = false;
  *lang_memory_region_list_tail = n;
  lang_memory_region_list_tail = &n->next;
  return n;
}

void lang_memory_region_alias(const char *alias, const char *region_name) {
  if (std::strcmp(alias, DEFAULT_MEMORY_REGION) == 0 || std::strcmp(region_name, DEFAULT_MEMORY_REGION) == 0)
    einfo("%F%P:%S: error: alias for default memory region\n", nullptr);
  // Aliases share one namespace with region names, since find_region searches both.
  if (find_region(alias))
    einfo("%F%P:%S: error: redefinition of memory region alias `%s'\n", nullptr, alias);
  // The pointer is dereferenced below, so this relies on a %F message ending the link when nothing
  // is found.
  memory_region *region = find_region(region_name);
  if (region == nullptr)
    einfo("%F%P:%S: error: memory region `%s' for alias `%s' does not exist\n", nullptr, region_name, alias);
  memory_region_name *n = static_cast<memory_region_name *>(stat_alloc(sizeof *n));
  n->name = xstrdup(alias);
  // Linked in behind the first name, so names.name stays the declared one: aliases B then C on
  // region A give A, C, B.
  n->next = region->names.next;
  region->names.next = n;
}

void lang_set_flags(memory_region *ptr, const char *flags, int invert) {
  // Bits are only ever added, so several calls on one region accumulate. "rx" with invert set adds
  // sec_readonly and sec_code to not_flags and leaves flags alone.
  uint32_t *where = invert ? &ptr->not_flags : &ptr->flags;
  for (; *flags; flags++) {
    switch (*flags) {
    case 'A':
    case 'a': *where |= sec_alloc; break;
    case 'R':
    case 'r': *where |= sec_readonly; break;
    case 'W':
    case 'w': *where |= sec_data; break;
    case 'X':
    case 'x': *where |= sec_code; break;
    case 'L':
    case 'l':
    case 'I':
    case 'i': *where |= sec_load; break;
    default: einfo("%P%F: invalid syntax in flags\n");
    }
  }
}

// memspec must not be null when a load region is given without an address, because it is compared
// directly. A null lma_memspec yields a null load region.
void lang_get_regions(memory_region **region, memory_region **lma_region, const char *memspec, const char *lma_memspec,
                      bool have_lma, bool have_vma) {
  *lma_region = lang_memory_region_lookup(lma_memspec, false);
  // A load region with no address and no run-time region puts the section
  // at its load address.
  if (lma_memspec != nullptr && !have_vma && std::strcmp(memspec, DEFAULT_MEMORY_REGION) == 0)
    *region = *lma_region;
  else
    *region = lang_memory_region_lookup(memspec, false);
  if (have_lma && lma_memspec != nullptr)
    einfo("%X%P:%S: section has both a load address and a load region\n", nullptr);
}

void lang_new_phdr(const char *name, exp_node *type, bool filehdr, bool phdrs, exp_node *at, exp_node *flags) {
  phdr_entry *n = static_cast<phdr_entry *>(stat_alloc(sizeof *n));
  n->next = nullptr;
  n->name = name;
  // The type is evaluated at once, with 0 as the default, because the check below needs its value;
  // at and flags stay as expression trees.
  n->type = static_cast<uint32_t>(exp_get_value_int(type, 0, "program header type"));
  n->filehdr = filehdr;
  n->phdrs = phdrs;
  n->at = at;
  n->flags = flags;

  bool reported = false;
  phdr_entry **pp = &lang_phdr_list;
  // One walk both checks the earlier headers and finds the tail slot. A plain PT_LOAD followed by
  // a PT_LOAD with FILEHDR gives the error, once however many plain ones precede it.
  for (; *pp; pp = &(*pp)->next) {
    if (n->type == PT_LOAD && (filehdr || phdrs) && (*pp)->type == PT_LOAD && !((*pp)->filehdr || (*pp)->phdrs) &&
        !reported) {
      einfo("%X%P:%S: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n", nullptr);
      reported = true;
    }
  }
  *pp = n;
}

// ---------------------------------------------------------------------------
// Overlays.

void lang_enter_overlay(exp_node *vma_expr, exp_node *subalign) {
  // Catches an overlay opened before lang_leave_overlay has cleared the previous one.
  if (overlay_vma != nullptr)
    info_assert("vy/vyregion", __LINE__);
  overlay_vma = vma_expr;
  overlay_subalign = subalign;
}

void lang_enter_overlay_section(const char *name) {
  lang_enter_output_section_statement(name, overlay_vma, sectype_overlay, nullptr, overlay_subalign, nullptr, 0);
  // Later members start where the first one starts.
  if (overlay_list == nullptr)
    overlay_vma = exp_nameop(ADDR, name);

  overlay_member *n = static_cast<overlay_member *>(xmalloc(sizeof *n));
  n->os = current_section;
  n->next = overlay_list;
  overlay_list = n;

  exp_node *size = exp_nameop(SIZEOF, name);
  // Grows into a nested maximum: members a, b, c give MAX(MAX(SIZEOF(a), SIZEOF(b)), SIZEOF(c)),
  // evaluated only once sizes are known.
  overlay_max = overlay_max == nullptr ? size : exp_binop(MAX_K, overlay_max, size);
}

void lang_leave_overlay_section(fill_pattern *fill, phdr_name_list *phdrs) {
  const char *name = current_section->name;
  // The overlay takes its fill and program headers at its end when the
  // member has none.
  lang_leave_output_section_statement(fill, DEFAULT_MEMORY_REGION, phdrs, nullptr);

  size_t len = std::strlen(name);
  char *clean = static_cast<char *>(xmalloc(len + 1));
  char *s2 = clean;
  // Keeps only characters valid in a plain symbol name: ".ov-1" becomes "ov1", giving
  // __load_start_ov1 and __load_stop_ov1. The expressions still use the full section name.
  for (const char *s1 = name; *s1; s1++) {
    char c = *s1;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      *s2++ = c;
  }
  *s2 = 0;

  // sizeof on the literal already counts the terminating null.
  char *buf = static_cast<char *>(xmalloc(std::strlen(clean) + sizeof "__load_start_"));
  std::sprintf(buf, "__load_start_%s", clean);
  lang_add_assignment(exp_provide(buf, exp_nameop(LOADADDR, name), false));

  buf = static_cast<char *>(xmalloc(std::strlen(clean) + sizeof "__load_stop_"));
  std::sprintf(buf, "__load_stop_%s", clean);
  lang_add_assignment(exp_provide(buf, exp_binop('+', exp_nameop(LOADADDR, name), exp_nameop(SIZEOF, name)), false));
  free(clean);
}

void lang_leave_overlay(exp_node *lma_expr, int nocrossrefs, fill_pattern *fill, const char *memspec,
                        phdr_name_list *phdrs, const char *lma_memspec) {
  memory_region *region;
  memory_region *lma_region;
  // have_vma is passed as false, so a load region combined with the default run-time region serves
  // as both.
  lang_get_regions(&region, &lma_region, memspec, lma_memspec, lma_expr != nullptr, false);

  name_list *nocrossref = nullptr;

  // After the overlay dot moves past its largest member.
  if (overlay_list != nullptr) {
    // Attached to the last member entered, so it follows the whole overlay. By now overlay_vma is
    // ADDR of the first member: with sizes 0x100 and 0x300 at 0x1000, dot becomes 0x1300.
    overlay_list->os->update_dot_tree = exp_assign(".", exp_binop('+', overlay_vma, overlay_max), false);
    overlay_list->os->keeps_assignments = 1;
  }

  overlay_member *l = overlay_list;
  while (l != nullptr) {
    // A fill or header list given on the member itself wins over the overlay's.
    if (fill != nullptr && l->os->fill == nullptr)
      l->os->fill = fill;
    l->os->region = region;
    l->os->lma_region = lma_region;
    // The first member entered is the last of the list: it carries the
    // overlay's load address.
    if (l->next == nullptr) {
      l->os->load_base = lma_expr;
      // Only the first member becomes a normal section; the others keep sectype_overlay.
      l->os->sectype = sectype_normal;
    }
    if (phdrs != nullptr && l->os->phdrs == nullptr)
      l->os->phdrs = phdrs;
    if (nocrossrefs) {
      name_list *nm = static_cast<name_list *>(xmalloc(sizeof *nm));
      nm->name = l->os->name;
      // Prepending while walking newest to oldest puts the names back in script order.
      nm->next = nocrossref;
      nocrossref = nm;
    }
    // Saved before the free, which releases only the list node; the section statement lives on.
    overlay_member *next = l->next;
    free(l);
    l = next;
  }
  if (nocrossref != nullptr)
    lang_add_nocrossref(nocrossref);

  // All four must be reset: a leftover start would trip the check in lang_enter_overlay, and a
  // leftover maximum would count the old members' sizes in the next overlay.
  overlay_vma = nullptr;
  overlay_list = nullptr;
  overlay_max = nullptr;
  overlay_subalign = nullptr;
}
