// Orphan sections.  The emulation's place_orphan hook chooses where each
// orphan goes (through lang_output_section_find_by_flags and
// lang_insert_orphan); without it an orphan gets an output section of its
// own name at the end of the script.
//
// lang_insert_orphan edits three linked structures in place through their
// link fields: the statement tree, the chain of output section statements
// and the output file's section list.  check_statement_list and
// check_output_section_chain verify them after every edit in debug builds.
#include "vy/link/vyorphan.h"

#include <cstddef>
#include <cstring>

#include "support/safe-ctype.h"
#include "support/xmalloc.h"
#include "vy/emul/eelf.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/vymisc.h"
#include "vy/link/vywild.h"

// Gives each input section that is still without an output section a place. lang_place_orphans
// visits the loaded files and asks the emulation first. A placement is built in two steps:
// lang_output_section_find_by_flags picks the existing output section most like the orphan, and
// lang_insert_orphan enters a new one behind it. The new statements are collected in a private
// list and spliced in once complete. An orphan_place carries the splice points from one orphan to
// the next, so that orphans sharing it end up in the order they arrived.
#define VY_MODULE "vy/vyorphan"

namespace {

// The output section statement whose next_os field is `link`.
output_section_statement *os_of_next_link(lang_statement_union **link) {
  // Holds for a link that really is a next_os field. The head pointer of the chain has no
  // statement around it and must not be passed.
  return reinterpret_cast<output_section_statement *>(reinterpret_cast<char *>(link) -
                                                      offsetof(output_section_statement, next_os));
}

void debug_check_edits(lang_statement_list *list) {
#ifndef NDEBUG
  check_statement_list(list);
  check_statement_list(&statement_list);
  check_output_section_chain();
#else
  (void)list;
#endif
}

// Flags in which an exact match may not differ; a difference in any other flag is accepted.
const flagword mask_exact =
    sec_has_contents | sec_alloc | sec_code | sec_readonly | sec_load | sec_small_data | sec_thread_local;

// A statement whose output section does not exist yet is judged by the flags recorded on the
// statement itself.
flagword candidate_flags(const output_section_statement *look) {
  return look->qel_section != nullptr ? look->qel_section->flags : look->flags;
}

// One pass over the candidates; the last that qualifies wins.
template <typename Qualifies>
output_section_statement *find_by_flags_pass(const qel_section *sec, lang_match_sec_type_func match, bool use_filter,
                                             Qualifies qualifies) {
  output_section_statement *found = nullptr;
  output_section_statement *first = &lang_output_section_statement.head->output_section_statement;
  // The search starts at the second statement, so the head of the chain is never a candidate. The
  // chain must not be empty.
  for (output_section_statement *look = first->next_os; look != nullptr; look = look->next_os) {
    flagword flags = candidate_flags(look);
    // The filter compares two sections, so a candidate that has none yet is not put to it and is
    // judged by flags alone.
    if (look->qel_section != nullptr && use_filter && match != nullptr &&
        !match(link_info.output_file, look->qel_section, sec->owner, sec))
      continue;
    // The exclusive or has a bit set for each flag in which the two differ: alloc, load and code
    // against alloc and load leaves just code. The predicates then name the differences they do
    // not tolerate.
    if (qualifies(flags ^ sec->flags, flags))
      found = look;
  }
  return found;
}

// Start and stop symbols of an orphan whose name is a C identifier.
char *orphan_symbol_name(const char *prefix, const char *name) {
  // A target without a leading character makes this an empty string. With '_', the prefix
  // "__start_" and the name "foo" give "___start_foo".
  char lead[2] = {link_info.output_file->target->symbol_leading_char, '\0'};
  return concat(lead, prefix, name, static_cast<const char *>(nullptr));
}

bool is_c_identifier(const char *name) {
  for (const char *p = name; *p != '\0'; p++)
    if (!ISALNUM(*p) && *p != '_')
      return false;
  return true;
}

// The symbol takes the value of "." where the assignment stands among the statements, so the
// moment of the call decides whether it marks the start or the end.
void provide_at_dot(const char *prefix, const char *name) {
  lang_add_assignment(exp_provide(orphan_symbol_name(prefix, name), exp_nameop(NAME, "."), false));
}

// Moves the new output section next to its class in the section list.
void place_output_section(output_section_statement *after, orphan_place *place, qel_section *snew) {
  qel_file *output = link_info.output_file;
  // The first orphan of a class goes behind the section of `after`, or behind the nearest earlier
  // one when `after` has none. Later orphans find place->section already set.
  if (place->section == nullptr && after != abs_output_section) {
    qel_section *prev = after->qel_section;
    if (prev == nullptr)
      prev = output_prev_sec_find(after);
    // The new section must not be chosen as its own predecessor.
    if (prev != nullptr && prev != snew)
      place->section = &prev->next;
  }
  // Nothing precedes it, so the section goes to the front of the list.
  if (place->section == nullptr)
    place->section = &output->sections;
  qel_section *as = *place->section;
  if (as == nullptr) {
    section_list_remove(output, snew);
    section_list_append(output, snew);
  } else if (as != snew && as->prev != snew) {
    // Reached when the section is not already in position; inserting it before itself would break
    // the list. For the list text, data with orphan A behind text, `as` is data and the result is
    // text, A, data.
    section_list_remove(output, snew);
    section_list_insert_before(output, as, snew);
  }
  // The next orphan of the class follows this one: after A, B gives text, A, B, data.
  place->section = &snew->next;
}

// Links the private statements in after the class's last statement (or
// after `after`), and the new output section statement into the chain.
void place_statements(output_section_statement *after, orphan_place *place, lang_statement_list *add,
                      lang_statement_union **os_tail) {
  if (place->stmt == nullptr) {
    // The private list's tail must take over what followed the link before the link is pointed at
    // the private head; in the other order the rest of the tree would be lost.
    lang_statement_union **where = insert_os_after(after);
    *add->tail = *where;
    *where = add->head;
    place->os_tail = reinterpret_cast<lang_statement_union **>(&after->next_os);
  } else {
    *add->tail = *place->stmt;
    *place->stmt = add->head;
  }
  // The current list's tail moves when the statements went at its end.
  if (*stat_ptr->tail == add->head)
    stat_ptr->tail = add->tail;
  // Later orphans of this class are spliced in behind these statements, without another call to
  // insert_os_after.
  place->stmt = add->tail;

  // os_tail is the link that ended the chain before the new statement N was entered, so it holds
  // N. For the chain A, B with N placed after A, cutting leaves A, B; N then gets A as prev_os and
  // B as next_os, giving A, N, B, and the tail returns to B's link. Placed after B, N is stored
  // back into the same link and the tail stays at N's own link.
  output_section_statement *newly_added = &(*os_tail)->output_section_statement;
  *os_tail = nullptr;
  newly_added->prev_os = os_of_next_link(place->os_tail);
  // An orphan placed after the last statement has no next one.
  lang_statement_union *next = *place->os_tail;
  newly_added->next_os = next != nullptr ? &next->output_section_statement : nullptr;
  if (newly_added->next_os != nullptr)
    newly_added->next_os->prev_os = newly_added;
  *place->os_tail = reinterpret_cast<lang_statement_union *>(newly_added);
  place->os_tail = reinterpret_cast<lang_statement_union **>(&newly_added->next_os);
  // The statement was cut from the end of the chain; when it was not put
  // back there, the chain ends where it was cut.
  if (*os_tail == nullptr)
    lang_output_section_statement.tail = os_tail;
}

}  // namespace

// `s` must be in this file's list. The list's end pointers are updated when `s` was first or last,
// and both links are cleared so that the section can be inserted again.
void section_list_remove(qel_file *file, qel_section *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    file->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    file->section_last = s->prev;
  s->next = s->prev = nullptr;
}

// Expects a section that is in no list; its old links are overwritten. In an empty list it becomes
// both first and last.
void section_list_append(qel_file *file, qel_section *s) {
  s->next = nullptr;
  s->prev = file->section_last;
  if (file->section_last != nullptr)
    file->section_last->next = s;
  else
    file->sections = s;
  file->section_last = s;
}

// `before` must be in the list, so the new section is never the last one and section_last needs no
// change.
void section_list_insert_before(qel_file *file, qel_section *before, qel_section *s) {
  s->next = before;
  s->prev = before->prev;
  if (before->prev != nullptr)
    before->prev->next = s;
  else
    file->sections = s;
  before->prev = s;
}

void check_statement_list(const lang_statement_list *list) {
  // Follows the addresses of the links, not the statements, so the final one can be compared with
  // tail. For an empty list that is the address of head.
  const lang_statement_union *const *link = &list->head;
  unsigned long guard = 0;
  while (*link != nullptr) {
    link = &(*link)->header.next;
    // A list that loops back on itself never reaches null; it is reported once this many links
    // have been followed.
    if (++guard > 100000000UL)
      info_assert(VY_MODULE, __LINE__);
  }
  if (link != list->tail)
    info_assert(VY_MODULE, __LINE__);
}

void check_output_section_chain() {
  const output_section_statement *prev = nullptr;
  lang_statement_union *const *link = &lang_output_section_statement.head;
  while (*link != nullptr) {
    const output_section_statement *os = &(*link)->output_section_statement;
    // The first statement must have a null prev_os, and each later one must name the statement
    // just visited.
    if (os->prev_os != prev)
      info_assert(VY_MODULE, __LINE__);
    prev = os;
    link = reinterpret_cast<lang_statement_union *const *>(&os->next_os);
  }
  if (link != lang_output_section_statement.tail)
    info_assert(VY_MODULE, __LINE__);
}

// Starts before `os`, so its own section is never the answer. Statements with a negative
// constraint are passed over, as are sections that do not belong to the output file. Returns null
// when nothing qualifies.
qel_section *output_prev_sec_find(output_section_statement *os) {
  for (output_section_statement *look = os->prev_os; look != nullptr; look = look->prev_os) {
    if (look->constraint < 0)
      continue;
    if (look->qel_section != nullptr && look->qel_section->owner == link_info.output_file)
      return look->qel_section;
  }
  return nullptr;
}

// Returns the link at which an output section statement following `after` should be inserted. For
// ".text", "x = .;", ". = ALIGN(4096);", "y = .;", ".data" it returns the link to the ALIGN line:
// x stays with .text, while the alignment and y stay with .data.
lang_statement_union **insert_os_after(output_section_statement *after) {
  lang_statement_union **where;
  lang_statement_union **assign = nullptr;
  // When searching from the top of the script the first assignment is passed over, so an opening
  // ". = 0x10000;" stays ahead of the orphan and still sets its address.
  bool ignore_first = after == abs_output_section;
  for (where = &after->header.next; *where != nullptr; where = &(*where)->header.next) {
    lang_statement_union *s = *where;
    switch (s->header.kind) {
    case stmt_assignment:
      if (assign == nullptr) {
        exp_node *exp = s->assignment_statement.exp;
        if (exp->type.node_class != node_assert && exp->assign.dst != nullptr &&
            std::strcmp(exp->assign.dst, ".") == 0 && !ignore_first)
          assign = where;
      }
      ignore_first = false;
      continue;
    // These kinds neither end the search nor cancel a remembered assignment to ".".
    case stmt_input:
    case stmt_address:
    case stmt_target:
    case stmt_output:
    case stmt_group:
    case stmt_insert: continue;
    case stmt_output_section:
      if (assign != nullptr) {
        qel_section *section = s->output_section_statement.qel_section;
        // If the next output section has input but is not allocated, the assignments are not taken
        // to belong to it, and the orphan goes directly before it.
        if (section == nullptr || section->link_order_head.s == nullptr || (section->flags & sec_alloc) != 0)
          where = assign;
      }
      break;
    // Any other statement after an assignment to "." cancels it as an insertion point, and the
    // search goes on.
    default: assign = nullptr; continue;
    }
    // Leaves the loop at the first output section statement; the other cases continue it from
    // inside the switch.
    break;
  }
  // If no further output section statement was found, this is the null link at the end of the
  // list, even when an assignment was remembered.
  return where;
}

void lang_place_orphans() {
  for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded) {
    input_statement *file = &f->input_statement;
    if (file->the_qel == nullptr)
      continue;
    for (qel_section *s = file->the_qel->sections; s != nullptr; s = s->next) {
      // Placed by the script or by an earlier step.
      if (s->output_section != nullptr)
        continue;
      if (file->flags.just_syms) {
        link_info.output_file->target->link_just_syms(s, &link_info);
      } else if ((s->flags & sec_exclude) != 0) {
        // A non-null output section also keeps later passes from treating it as an orphan again.
        s->output_section = qel_abs_section_ptr;
      } else if (std::strcmp(s->name, "COMMON") == 0) {
        // A common section of a relocatable link stays unplaced unless
        // commons are to be defined.
        if (!link_info.relocatable || command_line.force_common_definition) {
          // Looked up for the first such section and then shared by the rest.
          if (default_common_section == nullptr)
            default_common_section = lang_output_section_statement_lookup(".bss", 0, true);
          lang_add_section(&default_common_section->children, s, nullptr, default_common_section);
        }
      } else {
        // SPECIAL when either test asks for a separate output section, otherwise 0. The hook and
        // the fallback below get the same value.
        int constraint = config.unique_orphan_sections || unique_section_p(s, nullptr) ? SPECIAL : 0;
        output_section_statement *os = vyemul_place_orphan(s, s->name, constraint);
        if (os == nullptr) {
          os = lang_output_section_statement_lookup(s->name, constraint, true);
          // An address already set is kept. Otherwise sections that take no memory, and all
          // orphans of a relocatable link, start at 0.
          if (os->addr_tree == nullptr && (link_info.relocatable || (s->flags & (sec_load | sec_alloc)) == 0))
            os->addr_tree = exp_intop(0);
          lang_add_section(&os->children, s, nullptr, os);
        }
      }
    }
  }
}

output_section_statement *lang_output_section_find_by_flags(const qel_section *sec, output_section_statement **exact,
                                                            lang_match_sec_type_func match) {
  const flagword f = sec->flags;
  output_section_statement *found =
      find_by_flags_pass(sec, match, true, [](flagword differ, flagword) { return (differ & mask_exact) == 0; });
  if (found != nullptr) {
    // Set for an exact match alone, so a caller that cleared it beforehand can tell an exact match
    // from a merely similar one.
    if (exact != nullptr)
      *exact = found;
    return found;
  }
  if ((f & sec_code) != 0 && (f & sec_alloc) != 0) {
    // Code: a difference in read-only is tolerated, so writable code can follow ordinary text.
    found = find_by_flags_pass(sec, match, true, [](flagword differ, flagword) {
      return (differ & (sec_has_contents | sec_alloc | sec_code | sec_load | sec_small_data | sec_thread_local)) == 0;
    });
  } else if ((f & sec_alloc) != 0 && (f & (sec_readonly | sec_thread_local)) != 0) {
    found = find_by_flags_pass(sec, match, true, [](flagword differ, flagword flags) {
      // Read-only or thread-local data. The first test lets constants follow code; the second lets
      // small data follow a section that is not small. The third keeps thread-local sections
      // together: an orphan without sec_load may follow a loaded one, but a loaded orphan may not
      // follow one that is not loaded.
      return (differ & (sec_has_contents | sec_alloc | sec_readonly | sec_load | sec_small_data)) == 0 ||
             ((differ & (sec_has_contents | sec_alloc | sec_readonly | sec_load)) == 0 &&
              (flags & sec_small_data) == 0) ||
             ((differ & (sec_thread_local | sec_alloc)) == 0 && (flags & sec_thread_local) != 0 &&
              ((differ & sec_load) == 0 || (flags & sec_load) != 0));
    });
  } else if ((f & sec_small_data) != 0 && (f & sec_alloc) != 0) {
    // The predicate sees the differences and the candidate's flags, not the orphan's, so this is
    // captured. Small data without contents may follow any small-data section.
    const bool has_contents = (f & sec_has_contents) != 0;
    found = find_by_flags_pass(sec, match, true, [has_contents](flagword differ, flagword flags) {
      return (differ & (sec_has_contents | sec_alloc | sec_load | sec_thread_local)) == 0 ||
             ((flags & sec_small_data) != 0 && !has_contents);
    });
  } else if ((f & sec_has_contents) != 0 && (f & sec_alloc) != 0) {
    found = find_by_flags_pass(sec, match, true, [](flagword differ, flagword) {
      return (differ & (sec_has_contents | sec_alloc | sec_load | sec_small_data | sec_thread_local)) == 0;
    });
  } else if ((f & sec_alloc) != 0) {
    // Allocated without contents: any allocated candidate will do, and since the last one wins the
    // orphan goes behind them all.
    found = find_by_flags_pass(sec, match, true, [](flagword differ, flagword) { return (differ & sec_alloc) == 0; });
  } else {
    // Unallocated sections: the filter does not apply and there is no
    // second search.
    return find_by_flags_pass(sec, match, false,
                              [](flagword differ, flagword) { return (differ & sec_debugging) == 0; });
  }
  if (found != nullptr || match == nullptr)
    return found;
  // Nothing passed the filter, so the search is repeated without it. The null filter stops a
  // further repeat, and the null `exact` means a match found this way is not reported as exact.
  return lang_output_section_find_by_flags(sec, nullptr, nullptr);
}

output_section_statement *lang_insert_orphan(qel_section *s, const char *secname, int constraint,
                                             output_section_statement *after, orphan_place *place, exp_node *address,
                                             lang_statement_list *add_child) {
  lang_statement_list add;
  // With `after` null the statements go straight to the current list; `add` is then neither set up
  // nor read.
  if (after != nullptr) {
    lang_list_init(&add);
    push_stat_ptr(&add);
  }
  if (link_info.relocatable || (s->flags & (sec_load | sec_alloc)) == 0)
    address = exp_intop(0);

  // Must be saved before the statement is entered: a new statement is stored through this link,
  // which is how the code below recognises and later moves it.
  lang_statement_union **os_tail = lang_output_section_statement.tail;
  output_section_statement *os =
      lang_enter_output_section_statement(secname, address, sectype_normal, nullptr, nullptr, nullptr, constraint);
  // The comparison holds when a new statement was added to the chain. An orphan that joins an
  // existing output section gets no start and stop symbols.
  bool symbols =
      config.build_constructors && *os_tail == reinterpret_cast<lang_statement_union *>(os) && is_c_identifier(secname);
  if (symbols)
    provide_at_dot("__start_", secname);

  if (add_child == nullptr)
    add_child = &os->children;
  lang_add_section(add_child, s, nullptr, os);

  // An orphan that occupies memory inherits the regions and program headers of the section it
  // follows; others get the default region and no headers.
  if (after != nullptr && (s->flags & (sec_load | sec_alloc)) != 0) {
    const char *region = after->region != nullptr ? after->region->names.name : DEFAULT_MEMORY_REGION;
    const char *lma_region = after->lma_region != nullptr ? after->lma_region->names.name : nullptr;
    lang_leave_output_section_statement(nullptr, region, after->phdrs, lma_region);
  } else {
    lang_leave_output_section_statement(nullptr, DEFAULT_MEMORY_REGION, nullptr, nullptr);
  }
  // Issued once the output section statement is closed, so "." is past its contents, but still
  // into the private list, so the symbol moves together with the section.
  if (symbols)
    provide_at_dot("__stop_", secname);

  // Must come before place_statements, which adjusts the tail of the list that stat_ptr names;
  // that has to be the outer list, not the private one.
  if (after != nullptr)
    pop_stat_ptr();

  if (after != nullptr && os->qel_section != nullptr) {
    place_output_section(after, place, os->qel_section);
    // The tail of an empty list is its own head field, so splicing one would leave place->stmt
    // pointing into the local `add` after the return.
    if (add.head != nullptr)
      place_statements(after, place, &add, os_tail);
    debug_check_edits(stat_ptr);
  }
  return os;
}
