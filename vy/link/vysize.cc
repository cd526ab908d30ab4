// Sizing, relaxation, memory regions and the assignment passes.

#include "vy/link/vysize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "qel/link/linker.h"
#include "qel/core/reloc.h"
#include "vy/vy.h"
#include "vy/script/vygram.h"
#include "vy/vymisc.h"

// Gives output sections their addresses and sizes by walking the script's statement tree with a
// running address, dot. The sizing walk places input sections, pads gaps and advances memory
// regions. The assignment walk takes those sizes as settled and evaluates symbols, data and
// addends at the resulting addresses. Both recurse through nested lists and share the expression
// state in `expld`, while region positions and section sizes persist between passes, so
// lang_reset_memory_regions must run before sizing is repeated. Relaxation alternates the two
// walks until no section asks for another round, and the last functions drop empty sections and
// check the final addresses.
#define VY_MODULE "vy/vysize"

// Set by the assignment walk when dot is assigned outside an output section, and cleared on
// entering an allocated one. While it is set, section_for_dot looks forward from current_assign
// before it falls back on current_section.
bool prefer_next_section;
// The assignment the walk evaluated last, or is evaluating now. section_for_dot searches from here
// for the next output section statement.
lang_statement_union *current_assign;

namespace {

// The pattern of padding made when no fill is in force: size 0 asks the
// writer for the architecture's default fill.
fill_pattern zero_fill = {0, {0}};

// Rounds down, so a size below one address unit becomes 0: with opb_shift 1, one octet gives 0
// units. The data statement code tests for that and takes a whole unit instead.
uint64_t to_addr(qel_size octets) {
  return octets >> opb_shift;
}
qel_size to_size(uint64_t units) {
  return units << opb_shift;
}

// Rounds up to a multiple of 2^power: 0x1003 with power 4 gives 0x1010. A 64-bit shift by 64 or
// more is undefined, so such powers are answered with 0 before the shift.
uint64_t align_power(uint64_t value, unsigned power) {
  if (power >= 64)
    return 0;
  uint64_t a = uint64_t(1) << power;
  return (value + a - 1) & ~(a - 1);
}

bool output_flavour_is(qel_flavour f) {
  return link_info.output_file != nullptr && link_info.output_file->target->flavour == f;
}

// Thread-local data without contents. Both walks leave its size out of dot in a final link, and
// they have to agree on this or symbols after the section would get addresses different from the
// layout.
bool is_tbss(const qel_section *s) {
  return (s->flags & sec_thread_local) != 0 && (s->flags & sec_has_contents) == 0;
}

bool is_default_region(const memory_region *r) {
  return r != nullptr && std::strcmp(r->names.name, DEFAULT_MEMORY_REGION) == 0;
}

memory_region *default_region() {
  return lang_memory_region_lookup(DEFAULT_MEMORY_REGION, false);
}

// Whether MEMORY declared any region besides "*default*".
bool other_regions_declared() {
  for (memory_region *r = lang_memory_region_list; r; r = r->next)
    if (!is_default_region(r))
      return true;
  return false;
}

// The neighbours and the file's ends are relinked, but the section's own prev and next stay as
// they were. section_for_dot relies on that when it steps back from a removed section. The section
// count is left to the caller.
void section_list_unlink(qel_file *file, qel_section *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    file->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    file->section_last = s->prev;
}

// The sizing passes visit every input section of the link several times,
// and input sections lie far apart in memory: a walk of a statement list
// asks for the fields it reads a few statements ahead.
class section_prefetch {
public:
  // Runs a fixed number of statements ahead at the start; the sizing loop then calls step once per
  // iteration to stay in front. It only reads, so it has no effect on the layout.
  explicit section_prefetch(lang_statement_union *from) : ahead_(from) {
    for (int i = 0; i < distance && ahead_ != nullptr; i++)
      step();
  }
  void step() {
    if (ahead_ == nullptr)
      return;
    // The statement is a union, so the section pointer may be read only after the kind has been
    // checked.
    if (ahead_->header.kind == stmt_input_section) {
      const qel_section *s = ahead_->input_section.section;
      __builtin_prefetch(&s->flags);
      __builtin_prefetch(&s->size);
    }
    ahead_ = ahead_->header.next;
  }

private:
  static constexpr int distance = 8;
  lang_statement_union *ahead_;
};

// ---------------------------------------------------------------------------
// Sizing of one output section statement.

uint64_t size_output_section(output_section_statement *os, uint64_t dot, bool *relax, bool check_regions) {
  // In a relocatable COFF link, a section without an address expression is given address 0 instead
  // of following the one before it.
  if (link_info.relocatable && output_flavour_is(flavour_coff) && os->addr_tree == nullptr)
    os->addr_tree = exp_intop(0);
  if (os->addr_tree != nullptr) {
    os->vma_done = 0;
    exp_fold_tree(os->addr_tree, qel_abs_section_ptr, &dot);
    if (expld.result.valid) {
      dot = expld.result.value;
      // A result relative to a section is an offset, and adding the section's address makes dot
      // absolute.
      if (expld.result.section != nullptr)
        dot += expld.result.section->vma;
    } else if (expld.phase != exp_phase_mark) {
      einfo("%F%S: non constant or forward reference address expression for section %s\n", os->addr_tree, os->name);
    }
  }
  qel_section *osec = os->qel_section;
  // A statement without an output section takes no room, but its address expression, if it has
  // one, has already moved dot.
  if (osec == nullptr)
    return dot;

  if ((output_flavour_is(flavour_coff) || output_flavour_is(flavour_ecoff)) &&
      (osec->flags & sec_coff_shared_library) != 0) {
    // Such a section must hold exactly one statement, an input section. It takes that input's
    // addresses and size unchanged, and dot does not advance over it.
    lang_statement_union *only = os->children.head;
    if (only == nullptr || only->header.next != nullptr || only->header.kind != stmt_input_section) {
      einfo("%P%X: Internal error on COFF shared library section %s\n", os->name);
    } else {
      qel_section *input = only->input_section.section;
      osec->vma = input->vma;
      osec->lma = input->lma;
      osec->size = input->size;
    }
    return dot;
  }

  uint64_t newdot = dot;
  // Stays -1 for the absolute section. The load address code further down reuses this value, so
  // the load address gets the same alignment as the run-time address.
  int align = -1;
  if (qel_is_abs_section(osec)) {
    VY_ASSERT(osec->vma == 0);
  } else {
    if (os->addr_tree == nullptr) {
      // A region is chosen from the section's flags when none was given, and also when an
      // allocated or loaded section merely has the default one, since a declared region may suit
      // it better.
      if (os->region == nullptr || ((osec->flags & (sec_alloc | sec_load)) != 0 && is_default_region(os->region)))
        os->region = lang_memory_default(osec);
      // The complaint is limited to passes that check regions and to final links in which other
      // regions exist. The mark phase stays silent, as do ignored sections and thread-local
      // sections that are not loaded.
      if (!os->ignored && (osec->flags & sec_alloc) != 0 &&
          !((osec->flags & sec_thread_local) != 0 && (osec->flags & sec_load) == 0) && !link_info.relocatable &&
          check_regions && is_default_region(os->region) && other_regions_declared() && expld.phase != exp_phase_mark) {
        if (command_line.check_section_addresses)
          einfo("%P%F: error: no memory region specified for loadable section `%s'\n", osec->name);
        else
          einfo("%P: warning: no memory region specified for loadable section `%s'\n", osec->name);
      }
      // Without an address expression the section starts where its region was left, not at the dot
      // passed in. This is why an assignment to dot between sections has to update the default
      // region as well.
      newdot = os->region->current;
      align = static_cast<int>(osec->alignment_power);
    } else {
      align = os->section_alignment;
    }
    if (align > 0) {
      uint64_t before = newdot;
      newdot = align_power(newdot, static_cast<unsigned>(align));
      // The shift is reported when the script gave the address, as the section then does not start
      // where it was asked to, or when the option asks for such warnings.
      if (newdot != before && (config.warn_section_align || os->addr_tree != nullptr) && expld.phase != exp_phase_mark)
        einfo("%P: warning: changing start of section %s by %lu bytes\n", os->name,
              static_cast<unsigned long>(newdot - before));
    }
    // The load address starts out equal to the run-time address and keeps that value unless one of
    // the cases below replaces it.
    osec->vma = newdot;
    osec->lma = newdot;
    osec->user_set_vma = 1;
    osec->output_offset = 0;
  }

  uint64_t end = lang_size_sections_1(&os->children.head, os, os->fill, newdot, relax, check_regions);
  os->vma_done = 1;

  if (qel_is_abs_section(osec) || os->ignored) {
    VY_ASSERT(osec->size == 0);
  } else if (os->block_value > 1) {
    // Rounds the section's end, not its size, up to a multiple of the block: start 0x1000, size
    // 0x123 and block 0x200 end at 0x1200, so the size becomes 0x200. Division is used, so the
    // block need not be a power of two.
    uint64_t b = os->block_value;
    uint64_t rounded = (newdot + to_addr(osec->size) + b - 1) / b * b;
    osec->size = to_size(rounded - newdot);
  }
  // Dot returns to the section's start because the load address code compares it with the previous
  // section; the size is added afterwards. Absolute and ignored sections keep the dot their
  // children left.
  dot = (qel_is_abs_section(osec) || os->ignored) ? end : newdot;

  // The load address.
  memory_region *runtime = os->region != nullptr ? os->region : default_region();
  // An explicit load address wins, then the position of a load region. Failing both, the section
  // keeps the same distance between load and run-time address as the last section recorded in its
  // region.
  if (os->load_base != nullptr) {
    osec->lma = exp_get_abs_int(os->load_base, 0, "load base");
  } else if (os->lma_region != nullptr) {
    uint64_t lma = os->lma_region->current;
    if (align > 0)
      lma = align_power(lma, static_cast<unsigned>(align));
    osec->lma = lma;
  } else if (runtime->last_os != nullptr && (osec->flags & sec_alloc) != 0 &&
             runtime->last_os->qel_section != nullptr) {
    qel_section *last = runtime->last_os->qel_section;
    if (dot < last->vma && osec->size != 0 && osec->vma + osec->size <= last->vma) {
      // The section moved before the previous one: it keeps its address
      // as load address.
      if (last->lma != last->vma)
        einfo("%P: warning: dot moved backwards before `%s'\n", osec->name);
    } else {
      // For example, if the last section runs at 0x2000 and loads at 0x8000, a section at 0x2100
      // loads at 0x8100. Overlay sections can share run-time addresses, so their load address
      // follows the end of the previous one's load image instead.
      uint64_t lma;
      if (os->sectype == sectype_overlay)
        lma = last->lma + last->size;
      else
        lma = dot + last->lma - last->vma;
      if (align > 0)
        lma = align_power(lma, static_cast<unsigned>(align));
      osec->lma = lma;
    }
  }
  os->lma_done = 1;

  if (qel_is_abs_section(osec) || os->ignored)
    return dot;

  if (((osec->flags & sec_has_contents) != 0 || (osec->flags & sec_thread_local) == 0) &&
      (osec->flags & sec_alloc) != 0 && os->lma_region == nullptr && !link_info.relocatable) {
    // Records the section that later ones in this region derive their load address from. Sections
    // with a load region of their own are left out, since their offset says nothing about their
    // neighbours. An empty section counts only if it is the first and has a distinct load address,
    // or if dot has not gone back before the recorded one.
    output_section_statement *last_os = runtime->last_os;
    if (osec->size != 0 || (last_os == nullptr && osec->lma != osec->vma) ||
        (last_os != nullptr && last_os->qel_section != nullptr && dot >= last_os->qel_section->vma))
      runtime->last_os = os;
  }

  // A .tbss-like section takes no address space in a final link.
  if (!(is_tbss(osec) && !link_info.relocatable))
    dot += to_addr(osec->size);

  // Evaluated after the size has been added, so the expression sees the section's end and has the
  // last word on where dot goes.
  if (os->update_dot_tree != nullptr)
    exp_fold_tree(os->update_dot_tree, qel_abs_section_ptr, &dot);

  // The region's position is where the next section without an address of its own starts, so it
  // must be stored before the check, which reads it.
  if (os->region != nullptr && (osec->flags & (sec_alloc | sec_load)) != 0) {
    os->region->current = dot;
    if (check_regions)
      os_region_check(os, os->region, os->addr_tree, osec->vma);
    // A separate load region advances by the size from the load address, and only for loaded
    // sections, as others need no room there.
    if (os->lma_region != nullptr && os->lma_region != os->region && (osec->flags & sec_load) != 0) {
      os->lma_region->current = osec->lma + to_addr(osec->size);
      if (check_regions)
        os_region_check(os, os->lma_region, nullptr, osec->lma);
    }
  }
  return dot;
}

// Relaxes one input section if asked, then places it at dot with padding in front if needed, and
// returns the address after it. When new padding is inserted, `*where` becomes the padding and no
// longer the section; the caller detects that and steps over it.
uint64_t size_input_section(lang_statement_union *before, lang_statement_union **where, output_section_statement *os,
                            uint64_t dot, bool *relax) {
  qel_section *i = (*where)->input_section.section;
  qel_section *o = os->qel_section;
  if (relax != nullptr) {
    // The flag is local so that a section which is finished cannot clear a request for another
    // round made by an earlier section.
    bool again = false;
    const qel_target *target = i->owner->target;
    if (!target->relax_section(i->owner, i, &link_info, &again))
      einfo("%P%F: can't relax section: %E\n");
    if (again)
      *relax = true;
  }
  if (i->sec_info_kind == sec_info_just_syms || (i->flags & sec_exclude) != 0) {
    // Chosen so that the output section's address plus this offset gives back the input's own
    // address. The input takes no room, and dot stays put.
    i->output_offset = i->vma - o->vma;
    return dot;
  }
  // A value other than -1 replaces the input's alignment, even when it is lower. This must come
  // before the output's alignment is raised to match.
  if (os->subsection_alignment != -1)
    i->alignment_power = static_cast<unsigned>(os->subsection_alignment);
  if (o->alignment_power < i->alignment_power)
    o->alignment_power = i->alignment_power;
  // With dot 0x1003 and alignment power 3, the next boundary is 0x1008 and 5 units of padding are
  // needed.
  uint64_t needed = align_power(dot, i->alignment_power) - dot;
  if (needed != 0) {
    insert_pad(before, where, os->fill, to_size(needed), o, dot);
    dot += needed;
  }
  i->output_offset = dot - o->vma;
  dot += to_addr(i->size);
  // The size is computed afresh from dot, not added to, so the padding insert_pad has already
  // added is not counted twice.
  o->size = to_size(dot - o->vma);
  return dot;
}

}  // namespace

memory_region *lang_memory_default(qel_section *section) {
  flagword sec_flags = section->flags;
  // A section that is only allocated counts as data.
  if ((sec_flags & (sec_alloc | sec_readonly | sec_code)) == sec_alloc)
    sec_flags |= sec_data;
  // The first region in list order that shares a flag with the section and excludes none of its
  // flags wins, so the order of the list matters when several would fit.
  for (memory_region *r = lang_memory_region_list; r; r = r->next)
    if ((r->flags & sec_flags) != 0 && (r->not_flags & sec_flags) == 0)
      return r;
  return default_region();
}

// The size is in octets, and callers convert it to address units. An unknown type aborts the link.
unsigned int data_statement_size(int type) {
  switch (type) {
  case QUAD:
  case SQUAD: return 8;
  case LONG: return 4;
  case SHORT: return 2;
  case BYTE: return 1;
  default: vy_abort(VY_MODULE, __LINE__, "data_statement_size");
  }
}

// Sizing runs many times over the same list, so padding already beside the insertion point is
// reused instead of adding a node in each pass. Reused padding keeps the fill it was created with.
// A node that belongs to another output section is not touched.
void insert_pad(lang_statement_union *before, lang_statement_union **where, fill_pattern *fill, qel_size size,
                qel_section *output_section, uint64_t dot) {
  lang_statement_union *pad = nullptr;
  if (before != nullptr && before->header.kind == stmt_padding &&
      before->padding_statement.output_section == output_section) {
    pad = before;
  } else if (*where != nullptr && (*where)->header.kind == stmt_padding &&
             (*where)->padding_statement.output_section == output_section) {
    pad = *where;
  } else {
    pad = static_cast<lang_statement_union *>(stat_alloc(sizeof(padding_statement)));
    std::memset(pad, 0, sizeof(padding_statement));
    pad->header.kind = stmt_padding;
    pad->header.next = *where;
    *where = pad;
    pad->padding_statement.output_section = output_section;
    pad->padding_statement.fill = fill != nullptr ? fill : &zero_fill;
  }
  pad->padding_statement.output_offset = dot - output_section->vma;
  // The statement's size is set while the section's size is added to. This works because the
  // sizing walk resets old padding to 0 when it reaches it and the section sizes are cleared
  // between passes.
  pad->padding_statement.size = size;
  output_section->size += size;
}

void os_region_check(output_section_statement *os, memory_region *region, exp_node *tree, uint64_t base) {
  // Written as a subtraction so that origin + length cannot overflow in the comparison.
  bool outside = region->current < region->origin || region->current - region->origin > region->length;
  // A region filled exactly is accepted.
  bool filled_exactly = region->current == region->origin + region->length && base != 0;
  if (!outside || filled_exactly)
    return;
  if (tree != nullptr) {
    einfo("%X%P: address 0x%v of %B section `%s' is not within region `%s'\n", region->current, os->qel_section->owner,
          os->qel_section->name, region->names.name);
  } else if (!region->had_full_message) {
    // Reported once per region. The flag also makes lang_check_section_addresses print by how much
    // the region overflowed.
    region->had_full_message = true;
    einfo("%X%P: %B section `%s' will not fit in region `%s'\n", os->qel_section->owner, os->qel_section->name,
          region->names.name);
  }
}

// Sizes one statement list and returns dot after it, recursing into nested lists. It works on the
// link that points to each statement, so padding can be inserted in front of the current one. A
// fill statement changes only the local `fill`, so it holds for the rest of this list and the
// lists below it, not for the enclosing one.
uint64_t lang_size_sections_1(lang_statement_union **prev, output_section_statement *os, fill_pattern *fill,
                              uint64_t dot, bool *relax, bool check_regions) {
  lang_statement_union *before = nullptr;
  section_prefetch prefetch(*prev);
  for (; *prev != nullptr; before = *prev, prev = &(*prev)->header.next) {
    lang_statement_union *s = *prev;
    qel_section *osec = os->qel_section;
    prefetch.step();
    switch (s->header.kind) {
    case stmt_output_section:
      if (s->output_section_statement.constraint == constraint_off)
        break;
      dot = size_output_section(&s->output_section_statement, dot, relax, check_regions);
      break;
    case stmt_constructors:
      dot = lang_size_sections_1(&constructor_list.head, os, fill, dot, relax, check_regions);
      break;
    case stmt_data: {
      data_statement *d = &s->data_statement;
      d->output_offset = dot - osec->vma;
      d->output_section = osec;
      // Folded so that PROVIDEd symbols it uses get defined.
      exp_fold_tree(d->exp, qel_abs_section_ptr, &dot);
      unsigned size = data_statement_size(d->type);
      // A value smaller than an address unit still takes a whole one: with opb_shift 1, a BYTE
      // takes 2 octets. The assignment walk repeats this rule, and the two must stay alike.
      if (to_addr(size) == 0)
        size = to_size(1);
      dot += to_addr(size);
      osec->size = to_size(dot - osec->vma);
      break;
    }
    case stmt_reloc: {
      reloc_statement *r = &s->reloc_statement;
      r->output_offset = dot - osec->vma;
      r->output_section = osec;
      dot += to_addr(qel_get_reloc_size(r->howto));
      osec->size = to_size(dot - osec->vma);
      break;
    }
    case stmt_wild:
      dot = lang_size_sections_1(&s->wild_statement.children.head, os, fill, dot, relax, check_regions);
      break;
    case stmt_object_symbols: link_info.object_symbols_section = osec; break;
    case stmt_output:
    case stmt_target: break;
    case stmt_input_section:
      dot = size_input_section(before, prev, os, dot, relax);
      // Padding made before the section: continue after the section.
      if (*prev != s) {
        before = *prev;
        prev = &(*prev)->header.next;
      }
      break;
    case stmt_input: break;
    case stmt_fill:
      s->fill_statement.output_section = osec;
      fill = s->fill_statement.fill;
      break;
    case stmt_assignment: {
      // Folded into a copy so that the old and new dot can be compared, and so that an ignored
      // section leaves dot unchanged.
      uint64_t newdot = dot;
      exp_node *tree = s->assignment_statement.exp;
      // Cleared before folding, so that a mark found afterwards must come from this expression.
      // The statement is then remembered, and later passes must find the mark at the same one.
      expld.dataseg.relro = exp_dataseg_relro_none;
      exp_fold_tree(tree, osec, &newdot);
      if (expld.dataseg.relro == exp_dataseg_relro_start) {
        if (expld.dataseg.relro_start_stmt == nullptr)
          expld.dataseg.relro_start_stmt = s;
        else
          VY_ASSERT(expld.dataseg.relro_start_stmt == s);
      } else if (expld.dataseg.relro == exp_dataseg_relro_end) {
        if (expld.dataseg.relro_end_stmt == nullptr)
          expld.dataseg.relro_end_stmt = s;
        else
          VY_ASSERT(expld.dataseg.relro_end_stmt == s);
      }
      expld.dataseg.relro = exp_dataseg_relro_none;
      // A symbol other than dot is assigned here. strip_excluded_output_sections uses this to
      // avoid ignoring the statement even if its section turns out empty.
      node_class cls = tree->type.node_class;
      if ((cls == node_assign || cls == node_provide || cls == node_provided) &&
          std::strcmp(tree->assign.dst, ".") != 0)
        os->keeps_assignments = 1;
      if (!os->ignored) {
        if (os == abs_output_section) {
          // Outside an output section there is nothing to pad. The default region moves instead,
          // since sections without an address take their start from their region.
          default_region()->current = newdot;
        } else if (newdot != dot) {
          // Inside a section the skipped range becomes padding after the assignment: `. = . +
          // 0x10` at 0x1004 moves dot to 0x1014 and makes 0x10 units of padding.
          insert_pad(s, &s->header.next, fill, to_size(newdot - dot), osec, dot);
          // Reserving space makes the section allocated, unless its type forbids it; a noload
          // section is exempt only when the output is not ELF.
          if (!(os->sectype == sectype_noalloc || (os->sectype == sectype_noload && !output_flavour_is(flavour_elf))))
            osec->flags |= sec_alloc;
          // The padding just made (or reused) follows; skip it.
          before = s;
          prev = &s->header.next;
        }
        dot = newdot;
      }
      break;
    }
    case stmt_padding:
      s->padding_statement.output_offset = dot - osec->vma;
      // Padding from an earlier pass starts again at 0, as sections before it may have changed
      // size. insert_pad fills it in again if a gap remains; otherwise the node stays and takes no
      // room.
      s->padding_statement.size = 0;
      break;
    case stmt_group:
      dot = lang_size_sections_1(&s->group_statement.children.head, os, fill, dot, relax, check_regions);
      break;
    case stmt_insert:
    case stmt_address: break;
    default: VY_FAIL();
    }
  }
  return dot;
}

void one_lang_size_sections_pass(bool *relax, bool check_regions) {
  lang_statement_iteration++;
  lang_size_sections_1(&statement_list.head, abs_output_section, nullptr, 0, relax, check_regions);
}

namespace {

// The largest alignment power of the output sections that start in
// [base, end).
unsigned max_alignment_in(uint64_t base, uint64_t end) {
  unsigned power = 0;
  for (qel_section *s = link_info.output_file->sections; s; s = s->next)
    if (s->vma >= base && s->vma < end && s->alignment_power > power)
      power = s->alignment_power;
  return power;
}

// Regions and section sizes still hold the last pass's results, so they are reset before the tree
// is sized anew.
void size_again(bool *relax, bool check_regions) {
  lang_reset_memory_regions();
  one_lang_size_sections_pass(relax, check_regions);
}

}  // namespace

// Sizes everything once, then again if the data segment should move. The first pass does not reset
// anything, so a caller repeating the layout must call lang_reset_memory_regions first, as
// lang_relax_sections does.
void lang_size_sections(bool *relax, bool check_regions) {
  expld.phase = exp_phase_allocating;
  expld.dataseg.state = dataseg_none;
  one_lang_size_sections_pass(relax, check_regions);
  exp_dataseg &ds = expld.dataseg;
  if (ds.state == dataseg_end_seen && link_info.relro && ds.relro_end != 0 && ds.pagesize != 0) {
    // Move the data segment so that the relro part ends on a page.
    uint64_t old_base = ds.base;
    ds.state = dataseg_relro_adjust;
    // Adds the distance from the relro end to the next page boundary. With page 0x1000, base
    // 0x11e10 and relro end 0x12f80, the base moves by 0x80 to 0x11e90 and the end is expected at
    // 0x13000.
    ds.base += (0 - ds.relro_end) % ds.pagesize;
    uint64_t expected_end = (ds.relro_end + ds.pagesize - 1) / ds.pagesize * ds.pagesize;
    uint64_t maxpage = ds.maxpagesize;
    if (maxpage != 0) {
      // A base beyond one whole maximum page after the rounded-up minimum can give one page back.
      // The expected end moves with it, or the comparison after the next pass would be wrong.
      uint64_t min_top = (ds.min_base + maxpage - 1) / maxpage * maxpage + maxpage;
      if (ds.base > min_top) {
        ds.base -= maxpage;
        expected_end -= maxpage;
      }
    }
    size_again(relax, check_regions);
    if (ds.relro_end > expected_end) {
      // Alignment inside the relro part pushed its end one page further:
      // move the start by the largest such alignment instead.
      unsigned power = max_alignment_in(ds.base, ds.relro_end);
      if (power < 64 && (uint64_t(1) << power) < ds.pagesize) {
        uint64_t step = uint64_t(1) << power;
        // Both moves give the same position within a page. Moving back by the step is preferred,
        // and moving forward by the rest of the page is used when going back would fall below the
        // first pass's base.
        if (ds.base - step < old_base)
          ds.base += ds.pagesize - step;
        else
          ds.base -= step;
        size_again(relax, check_regions);
      }
    }
    link_info.relro_start = ds.base;
    link_info.relro_end = ds.relro_end;
  } else if (ds.state == dataseg_end_seen && ds.pagesize != 0) {
    // Save a page when the partial first and last pages fit in one.
    uint64_t first = (0 - ds.base) % ds.pagesize;
    uint64_t last = ds.end % ds.pagesize;
    uint64_t page = ds.pagesize;
    bool different_pages = ds.base / page != ds.end / page;
    if (first != 0 && last != 0 && different_pages && first + last <= page) {
      ds.state = dataseg_adjust;
      size_again(relax, check_regions);
    } else {
      ds.state = dataseg_done;
    }
  } else {
    ds.state = dataseg_done;
  }
}

// Prepares for a fresh sizing pass. It must run only once after each pass: a second call would
// copy the cleared sizes over rawsize, which strip_excluded_output_sections reads to tell which
// sections are empty.
void lang_reset_memory_regions() {
  for (memory_region *r = lang_memory_region_list; r; r = r->next) {
    r->current = r->origin;
    r->last_os = nullptr;
  }
  for (lang_statement_union *u = lang_output_section_statement.head; u;
       u = reinterpret_cast<lang_statement_union *>(u->output_section_statement.next_os)) {
    u->output_section_statement.vma_done = 0;
    u->output_section_statement.lma_done = 0;
  }
  if (link_info.output_file == nullptr)
    return;
  for (qel_section *s = link_info.output_file->sections; s; s = s->next) {
    // The last size stays for relaxation to read.
    s->rawsize = s->size;
    // Needed because sizing does not clear it: a section whose statements add nothing would
    // otherwise keep its old size, and insert_pad adds to whatever is there.
    s->size = 0;
  }
}

// Each round evaluates the symbols from the current layout, resets, and sizes with relaxation on.
// Region checks stay off in these rounds, since an overflow may vanish as sections change size.
void lang_relax_sections(bool need_layout) {
  if (command_line.relax_state == relax_enabled) {
    // relax_pass first holds the number of passes wanted, and from here on the index of the one in
    // progress.
    int passes = link_info.relax_pass;
    link_info.relax_pass = 0;
    while (passes-- > 0) {
      bool again;
      // Starts at -1 so that the first trip of each pass is number 0 after the increment.
      link_info.relax_trip = -1;
      do {
        link_info.relax_trip++;
        lang_do_assignments(exp_phase_assigning);
        lang_reset_memory_regions();
        again = false;
        lang_size_sections(&again, false);
      } while (again);
      link_info.relax_pass++;
    }
    need_layout = true;
  }
  if (need_layout) {
    // The final layout: symbols are evaluated from the last sizes, no section may relax further,
    // and region overflows are now reported.
    lang_do_assignments(exp_phase_assigning);
    lang_reset_memory_regions();
    lang_size_sections(nullptr, true);
  }
}

// ---------------------------------------------------------------------------
// The assignment walk.

namespace {

// Leading underscores are ignored, so `end`, `_end` and `__end` match, while `__bss_end` does not.
bool names_end(const char *name) {
  while (*name == '_')
    name++;
  return std::strcmp(name, "end") == 0;
}

// Follows the same statements as the sizing walk but changes no sizes and inserts nothing.
// `found_end` is shared by the whole recursion and, once set, stays set.
uint64_t lang_do_assignments_1(lang_statement_union *s, output_section_statement *os, fill_pattern *fill, uint64_t dot,
                               bool *found_end) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_constructors: dot = lang_do_assignments_1(constructor_list.head, os, fill, dot, found_end); break;
    case stmt_output_section: {
      output_section_statement *o = &s->output_section_statement;
      // Notes whether an assignment to an end symbol came earlier in the script; section_for_dot
      // uses this to avoid moving on to sections past the end.
      o->after_end = *found_end;
      qel_section *osec = o->qel_section;
      if (osec != nullptr && !o->ignored) {
        if ((osec->flags & sec_alloc) != 0) {
          current_section = o;
          prefer_next_section = false;
        }
        // Dot restarts from the address sizing chose. The value returned for the children is
        // dropped and the recorded size added instead, so block rounding is included.
        dot = osec->vma;
        lang_do_assignments_1(o->children.head, o, o->fill, dot, found_end);
        if (!(is_tbss(osec) && !link_info.relocatable))
          dot += to_addr(osec->size);
        if (o->update_dot_tree != nullptr)
          exp_fold_tree(o->update_dot_tree, qel_abs_section_ptr, &dot);
      }
      break;
    }
    case stmt_wild: dot = lang_do_assignments_1(s->wild_statement.children.head, os, fill, dot, found_end); break;
    case stmt_object_symbols:
    case stmt_output:
    case stmt_target: break;
    case stmt_data: {
      data_statement *d = &s->data_statement;
      exp_fold_tree(d->exp, os->qel_section, &dot);
      if (!expld.result.valid)
        einfo("%F%P: invalid data statement\n");
      // The stored value is absolute: a result relative to a section has that section's address
      // added.
      d->value = expld.result.value;
      if (expld.result.section != nullptr)
        d->value += expld.result.section->vma;
      unsigned size = data_statement_size(d->type);
      if (to_addr(size) == 0)
        size = to_size(1);
      dot += to_addr(size);
      break;
    }
    case stmt_reloc: {
      reloc_statement *r = &s->reloc_statement;
      exp_fold_tree(r->addend_exp, os->qel_section, &dot);
      if (!expld.result.valid)
        einfo("%F%P: invalid reloc statement\n");
      r->addend_value = expld.result.value;
      dot += to_addr(qel_get_reloc_size(r->howto));
      break;
    }
    case stmt_input_section: {
      qel_section *in = s->input_section.section;
      if ((in->flags & sec_exclude) == 0)
        dot += to_addr(in->size);
      break;
    }
    case stmt_input: break;
    case stmt_fill: fill = s->fill_statement.fill; break;
    case stmt_assignment: {
      // Set before the expression is folded, so that it already names this statement if
      // section_for_dot is consulted meanwhile.
      current_assign = s;
      exp_node *tree = s->assignment_statement.exp;
      node_class cls = tree->type.node_class;
      if (cls == node_assign || cls == node_provide || cls == node_provided) {
        const char *dst = tree->assign.dst;
        if (os == abs_output_section && std::strcmp(dst, ".") == 0)
          prefer_next_section = true;
        if (names_end(dst))
          *found_end = true;
      }
      exp_fold_tree(tree, os->qel_section, &dot);
      break;
    }
    case stmt_padding: dot += to_addr(s->padding_statement.size); break;
    case stmt_group: dot = lang_do_assignments_1(s->group_statement.children.head, os, fill, dot, found_end); break;
    case stmt_insert:
    case stmt_address: break;
    default: VY_FAIL();
    }
  }
  return dot;
}

}  // namespace

void lang_do_assignments(int phase) {
  bool found_end = false;
  expld.phase = static_cast<exp_phase>(phase);
  current_section = nullptr;
  prefer_next_section = false;
  lang_statement_iteration++;
  lang_do_assignments_1(statement_list.head, abs_output_section, nullptr, 0, &found_end);
}

// ---------------------------------------------------------------------------
// The section dot is relative to in the final phase.

namespace {

bool section_gone(const qel_section *s) {
  return (s->flags & sec_exclude) != 0 || qel_section_removed_from_list(link_info.output_file, s);
}

bool allocated_not_tls(const qel_section *s) {
  return (s->flags & sec_alloc) != 0 && (s->flags & sec_thread_local) == 0;
}

}  // namespace

// Finds an allocated section that is not thread-local for dot to be relative to, or the absolute
// section if there is none, so the result is not null.
qel_section *section_for_dot() {
  qel_file *out = link_info.output_file;
  if (out == nullptr)
    return qel_abs_section_ptr;
  if (current_section == nullptr || prefer_next_section) {
    lang_statement_union *stmt = current_assign;
    while (stmt != nullptr && stmt->header.kind != stmt_output_section)
      stmt = stmt->header.next;
    output_section_statement *os = stmt != nullptr ? &stmt->output_section_statement : nullptr;
    // Statements whose section is absent or removed are passed over, but the search stops at the
    // first one that follows an end symbol.
    while (os != nullptr && !os->after_end && (os->qel_section == nullptr || section_gone(os->qel_section)))
      os = os->next_os;
    // The following section is used unless it lies past an end symbol; then the current section is
    // kept, if there is one. With no following statement left, the search goes back from the
    // output's last section.
    if (current_section == nullptr || os == nullptr || !os->after_end) {
      qel_section *s = os != nullptr && os->qel_section != nullptr ? os->qel_section : out->section_last;
      while (s != nullptr && !allocated_not_tls(s))
        s = s->prev;
      return s != nullptr ? s : qel_abs_section_ptr;
    }
  }
  // Walks back first, then forward from the start of the list if nothing before suits. A removed
  // section can be the starting point because its prev link is kept.
  qel_section *s = current_section->qel_section;
  while (s != nullptr && (section_gone(s) || !allocated_not_tls(s)))
    s = s->prev;
  if (s == nullptr)
    s = out->sections;
  while (s != nullptr && !allocated_not_tls(s))
    s = s->next;
  return s != nullptr ? s : qel_abs_section_ptr;
}

// ---------------------------------------------------------------------------
// Empty output sections.

namespace {

// An output section takes the keep flag from its inputs (KEEP). When every
// input it was given has been dropped since (a linker-made section that
// sizing left empty, such as the PLT's unwind entry), nothing is left to
// keep and the section is emptied like any other.
bool keeps_an_input(const qel_section *osec) {
  if ((osec->flags & sec_keep) == 0)
    return false;
  const qel_section *in = osec->link_order_head.s;
  // The flag without a recorded input did not come from a dropped one, so it is honoured.
  if (in == nullptr)
    return true;
  for (; in != nullptr; in = in->link_order_head.s)
    if ((in->flags & sec_exclude) == 0)
      return true;
  return false;
}

}  // namespace

// Removes output sections that sizing found empty, so that they do not appear in the output. It
// reads the input chains and clears them, so anything that needs those chains has to run earlier.
void strip_excluded_output_sections() {
  // A trial sizing in the mark phase, where addresses that cannot be computed yet are tolerated.
  // The reset afterwards moves the sizes into rawsize, which the loop below tests.
  if (expld.phase != exp_phase_mark) {
    expld.phase = exp_phase_mark;
    expld.dataseg.state = dataseg_none;
    one_lang_size_sections_pass(nullptr, false);
    lang_reset_memory_regions();
  }
  qel_file *out = link_info.output_file;
  for (output_section_statement *os = reinterpret_cast<output_section_statement *>(lang_output_section_statement.head);
       os != nullptr; os = os->next_os) {
    if (os->constraint < 0)
      continue;
    qel_section *osec = os->qel_section;
    if (osec == nullptr)
      continue;
    bool exclude = osec->rawsize == 0 && !keeps_an_input(osec) && !qel_section_removed_from_list(out, osec);
    // Linker-created sections are sized later.
    if (exclude)
      for (qel_section *in = osec->link_order_head.s; in; in = in->link_order_head.s)
        if ((in->flags & sec_exclude) == 0 && ((in->flags & sec_linker_created) != 0 || link_info.emit_relocs)) {
          exclude = false;
          break;
        }
    osec->link_order_head.s = nullptr;
    osec->link_order_tail.s = nullptr;
    if (exclude) {
      // A section that defines symbols leaves the section list too, but its statement is not
      // ignored, so the assignment walk still visits it and gives the symbols their values.
      if (!os->keeps_assignments)
        os->ignored = 1;
      osec->flags |= sec_exclude;
      section_list_unlink(out, osec);
      out->section_count--;
    }
  }
  stripped_excluded_sections = true;
}

// ---------------------------------------------------------------------------
// Segments and the final checks.

bool vylang_override_segment_assignment(qel_link_info *, qel_file *, qel_section *current, qel_section *previous,
                                        bool new_segment) {
  // A segment break already decided on is kept. Otherwise sections in different memory regions are
  // split, and if either has no statement the incoming decision stands.
  if (new_segment)
    return true;
  if (current == nullptr || previous == nullptr)
    return new_segment;
  output_section_statement *cur = lang_output_section_statement_lookup(current->name, 0, false);
  output_section_statement *prev = lang_output_section_statement_lookup(previous->name, 0, false);
  if (cur != nullptr && prev != nullptr)
    return cur->region != prev->region;
  return new_segment;
}

namespace {

// The highest address of the output's address space: the architecture's
// address width, as the segment map uses it.
uint64_t highest_address(qel_file *out) {
  unsigned bits = out->arch_info != nullptr ? qel_arch_bits_per_address(out) : 0;
  // A shift by 64 is undefined, so widths of 0 or at least 64 give all ones; a width of 32 gives
  // 0xffffffff.
  return bits == 0 || bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// Whether [start, start + units) runs past the top of the address space
// (the addresses then wrap around to 0).
bool range_wraps(uint64_t start, uint64_t units, uint64_t highest) {
  // The caller must rule out `units` 0, since units - 1 would wrap. With highest address
  // 0xffffffff and start 0xfffff000, 0x1000 units fit exactly and 0x1001 wrap.
  uint64_t first = start & highest;
  return units - 1 > highest - first;
}

// A section whose load or run-time addresses wrap past the end of the
// address space cannot be written: its contents would continue at 0. The
// overlap check below compares ranges and would pass it when nothing follows.
void check_address_wrap(qel_file *out) {
  uint64_t highest = highest_address(out);
  for (qel_section *s = out->sections; s; s = s->next) {
    uint64_t units = to_addr(s->size);
    if ((s->flags & sec_alloc) == 0 || units == 0)
      continue;
    // At most one message per section: the load range is tried first, and the run-time range only
    // if that one is fine or the section is not loaded.
    bool loaded = (s->flags & sec_load) != 0;
    if (loaded && range_wraps(s->lma, units, highest))
      einfo("%X%P: section %s loaded at [%V,%V] wraps around the end of the address space\n", s->name, s->lma & highest,
            (s->lma + units - 1) & highest);
    else if (range_wraps(s->vma, units, highest))
      einfo("%X%P: section %s at [%V,%V] wraps around the end of the address space\n", s->name, s->vma & highest,
            (s->vma + units - 1) & highest);
  }
}

}  // namespace

void lang_check_section_addresses() {
  qel_file *out = link_info.output_file;
  if (out != nullptr)
    check_address_wrap(out);
  if (out != nullptr && out->section_count > 1) {
    std::vector<qel_section *> sections;
    for (qel_section *s = out->sections; s; s = s->next)
      if ((s->flags & sec_alloc) != 0 && (s->flags & sec_load) != 0 && s->size != 0)
        sections.push_back(s);
    if (sections.size() > 1) {
      std::sort(sections.begin(), sections.end(), [](const qel_section *a, const qel_section *b) {
        // Ordered by load address, so that each section need only be compared with the one before
        // it. The id breaks ties, which keeps the messages in a fixed order.
        if (a->lma != b->lma)
          return a->lma < b->lma;
        return a->id < b->id;
      });
      for (size_t i = 1; i < sections.size(); i++) {
        qel_section *p = sections[i - 1];
        qel_section *s = sections[i];
        uint64_t p_start = p->lma;
        // The last address used, not the one after it; empty sections were left out above, so this
        // does not drop below the start. A section of 0x200 units at 0x1000 ends at 0x11ff, and
        // the next may start at 0x1200.
        uint64_t p_end = p_start + to_addr(p->size) - 1;
        uint64_t s_start = s->lma;
        uint64_t s_end = s_start + to_addr(s->size) - 1;
        if (s_start <= p_end || p_end < p_start)
          einfo("%X%P: section %s loaded at [%V,%V] overlaps section %s loaded at [%V,%V]\n", s->name, s_start, s_end,
                p->name, p_start, p_end);
      }
    }
  }
  // Uses the positions left by the last sizing pass, so this has to run before the regions are
  // reset again.
  for (memory_region *r = lang_memory_region_list; r; r = r->next)
    if (r->had_full_message)
      einfo("%X%P: region `%s' overflowed by %ld bytes\n", r->names.name,
            static_cast<long>(r->current - (r->origin + r->length)));
}
