// Script expressions: constructors that fold constant sub-trees at once, the
// folder that evaluates trees in the phases of a link (defining symbols as a
// side effect), the DEFINED bookkeeping and the printer of the map file.

#include "vy/script/vyexp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/xmalloc.h"
#include "vy/vyheaders.h"
#include "vy/vymisc.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"
#include "vy/script/vylex.h"

// Builds expression trees for the script reader and evaluates them for the passes of a link. The
// constructors for operators and names try to fold a node at once and store a plain number if that
// works. The entry points set dot and the current section in expld, then exp_fold_tree_1
// dispatches on the node class and recurses. The answer is left in the shared expld.result, so it
// must be copied before another tree is folded, and its value counts only while valid is set.
// lang_init_definedness has to run before a DEFINED is built or folded.
exp_fold_state expld;
// Searched by fold_segment_start. A SEGMENT_START with a constant default is folded as soon as it
// is built, so an address has to be in this list before the script that asks for it is read.
segment_entry *segments;

// The output section that dot is relative to in the final phase (the
// sizing and assignment passes provide it).
qel_section *section_for_dot();

namespace {

// Deeper trees than this are refused instead of exhausting the host stack;
// no script needs more.
constexpr int max_fold_depth = 4000;
// Nesting level of exp_fold_tree_1. The entry points set it to zero, so a count left over from an
// abandoned evaluation does not carry into the next one.
int fold_depth;

// Set while the map file folds a tree to show its value: nothing is
// reported, no symbol is created or defined, and what would be an error
// leaves the result invalid instead.
bool fold_quietly;

// Whether a missing section or symbol is an error now: in the final phase,
// unless the map file is only looking.
bool final_errors() {
  return expld.phase == exp_phase_final && !fold_quietly;
}

qel_section *abs_section() {
  return qel_abs_section_ptr;
}

void exp_fold_tree_1(exp_node *tree);

// Zeroing leaves valid false, so this is also how a fold says that it has no value yet.
void clear_result() {
  std::memset(&expld.result, 0, sizeof expld.result);
}

// A number without a section is neither absolute nor relative: fold_binary lets it take on the
// other operand's section, and an assignment ties it to the current one. Clearing str drops the
// digits of an earlier literal.
void new_number(uint64_t value) {
  expld.result.value = value;
  expld.result.str = nullptr;
  expld.result.section = nullptr;
  expld.result.valid = true;
}

void new_abs(uint64_t value) {
  new_number(value);
  expld.result.section = abs_section();
}

void new_rel(uint64_t value, qel_section *section) {
  new_number(value);
  expld.result.section = section;
}

// Takes an absolute address and expresses it relative to the section being evaluated. With dot at
// 0x1010 in a section at 0x1000, the result is 0x10 in that section. In the final phase an address
// outside output sections is tied to the section chosen by section_for_dot instead of the absolute
// one.
void new_rel_from_abs(uint64_t value) {
  qel_section *s = expld.section;
  if (expld.phase == exp_phase_final && s == abs_section())
    s = section_for_dot();
  new_rel(value - s->vma, s);
}

// A result without a section keeps its value and is simply marked absolute. Otherwise the
// section's address is added: 0x10 in a section at 0x1000 becomes 0x1010.
void make_abs() {
  if (expld.result.section)
    expld.result.value += expld.result.section->vma;
  expld.result.section = abs_section();
}

// Rounds up by division, so the alignment need not be a power of two: 10 aligned to 6 gives 12.
// Alignments 0 and 1 leave the value alone, which also keeps the division away from zero.
uint64_t align_n(uint64_t value, uint64_t align) {
  if (align <= 1)
    return value;
  return ((value + align - 1) / align) * align;
}

// Before there is a hash table or an output file, a plain query just finds nothing, while a
// request to create is an error. Callers that pass false for create must expect null.
link_hash_entry *lookup_symbol(const char *name, bool create) {
  if (!link_info.hash || !link_info.output_file) {
    if (create) {
      qel_set_error(error_invalid_operation);
      einfo("%P%F: qel_link_hash_lookup failed: %E\n");
    }
    return nullptr;
  }
  link_hash_entry *h = qel_wrapped_link_hash_lookup(link_info.output_file, &link_info, name, create, false, true);
  if (!h && create)
    einfo("%P%F: qel_link_hash_lookup failed: %E\n");
  return h;
}

bool symbol_is_defined(const link_hash_entry *h) {
  return h->type == link_hash_defined || h->type == link_hash_defweak;
}

// ---------------------------------------------------------------------------
// Folding by class.

void fold_unary(exp_node *tree) {
  // The operand's result is changed in place, so an invalid operand makes the whole expression
  // invalid without further work.
  exp_fold_tree_1(tree->unary.child);
  if (!expld.result.valid)
    return;
  switch (tree->type.node_code) {
  case '-': expld.result.value = -expld.result.value; break;
  case '~': expld.result.value = ~expld.result.value; break;
  case '!': expld.result.value = !expld.result.value; break;
  case ABSOLUTE: make_abs(); break;
  // Dot is unknown in the first phase, so the node stays unfolded until a later pass. With dot at
  // 0x1234, ALIGN(0x100) is 0x1300, handed back relative to the current section.
  case ALIGN_K:
    if (expld.phase != exp_phase_first)
      new_rel_from_abs(align_n(expld.dot, expld.result.value));
    else
      expld.result.valid = false;
    break;
  // The same rounding as ALIGN, but the result stays absolute. make_abs runs first because it both
  // completes the operand and sets the section of the result.
  case NEXT:
    if (expld.phase != exp_phase_first) {
      make_abs();
      expld.result.value = align_n(expld.dot, expld.result.value);
    } else {
      expld.result.valid = false;
    }
    break;
  // Records where the data segment ends, and only moves the state on if an earlier
  // DATA_SEGMENT_ALIGN has opened it. In the three later states the recorded end is left alone and
  // the operand's value passes through.
  case DATA_SEGMENT_END:
    if (expld.phase == exp_phase_first || expld.section != abs_section()) {
      expld.result.valid = false;
    } else if (expld.dataseg.state == dataseg_align_seen || expld.dataseg.state == dataseg_relro_seen) {
      expld.dataseg.state = dataseg_end_seen;
      expld.dataseg.end = expld.result.value;
    } else if (expld.dataseg.state == dataseg_done || expld.dataseg.state == dataseg_adjust ||
               expld.dataseg.state == dataseg_relro_adjust) {
      // The sizing passes have settled the segment.
    } else {
      expld.result.valid = false;
    }
    break;
  default: info_assert("vy/vyexp", __LINE__);
  }
}

// SEGMENT_START(name, default): the command line's address for the segment,
// else the default.
void fold_segment_start(exp_node *tree) {
  // When nothing matches, the function returns without touching expld.result, which still holds
  // the default that fold_binary has just folded.
  if (tree->binary.rhs->type.node_class != node_name)
    return;
  const char *name = tree->binary.rhs->name.name;
  for (segment_entry *seg = segments; seg; seg = seg->next) {
    if (std::strcmp(seg->name, name) != 0)
      continue;
    if (!fold_quietly) {
      // The used mark limits this warning to the first time the entry is applied, although the
      // expression may be folded in many passes. The test of maxpagesize guards the remainder.
      if (!seg->used && config.page_align_data && config.maxpagesize != 0 && seg->value % config.maxpagesize != 0)
        einfo("%P: warning: address of `%s' isn't multiple of maximum page size\n", name);
      seg->used = true;
    }
    new_rel_from_abs(seg->value);
    return;
  }
}

void fold_data_segment_align(const exp_result &lhs) {
  // Noted before the phase check, so it is recorded even when no address can be worked out yet.
  expld.dataseg.relro = exp_dataseg_relro_start;
  if (expld.phase == exp_phase_first || expld.section != abs_section()) {
    expld.result.valid = false;
    return;
  }
  // fold_binary has folded both operands by now: the maximum page size arrives in lhs and the
  // common page size is still in expld.result.
  uint64_t maxpage = lhs.value;
  uint64_t commonpage = expld.result.value;
  uint64_t value = align_n(expld.dot, maxpage);
  if (expld.dataseg.state == dataseg_relro_adjust) {
    // The address was fixed earlier, so it is reused and not computed from dot again.
    value = expld.dataseg.base;
  } else if (expld.dataseg.state == dataseg_adjust) {
    // Starts the segment on a common page boundary. With dot 0x12345, maxpage 0x10000 and
    // commonpage 0x1000, align_n gives 0x20000 and this adds 0x3000, the rounded-up page offset,
    // for 0x23000.
    if (commonpage < maxpage)
      value += (expld.dot + commonpage - 1) & (maxpage - commonpage);
  } else {
    // Moves to the next maximum page but keeps dot's offset within the page, so no file space is
    // needed for padding: dot 0x12345 with maxpage 0x10000 gives 0x22345.
    value += expld.dot & (maxpage - 1);
    if (expld.dataseg.state == dataseg_done) {
      // Kept.
    } else if (expld.dataseg.state == dataseg_none) {
      // First sight of the segment: the address and page sizes are kept for the passes that adjust
      // it later. Being in another state, such as dataseg_align_seen, makes a further
      // DATA_SEGMENT_ALIGN invalid.
      expld.dataseg.state = dataseg_align_seen;
      expld.dataseg.min_base = expld.dot;
      expld.dataseg.base = value;
      expld.dataseg.pagesize = commonpage;
      expld.dataseg.maxpagesize = maxpage;
      expld.dataseg.relro_end = 0;
    } else {
      expld.result.valid = false;
    }
  }
  expld.result.value = value;
}

// DATA_SEGMENT_RELRO_END(offset, exp): the node holds exp on the left.
void fold_data_segment_relro_end(const exp_result &lhs) {
  expld.dataseg.relro = exp_dataseg_relro_end;
  if (expld.phase == exp_phase_first || expld.section != abs_section()) {
    expld.result.valid = false;
    return;
  }
  dataseg_state st = expld.dataseg.state;
  // The segment must have been opened by DATA_SEGMENT_ALIGN, which also supplied the page size
  // used below.
  if (st != dataseg_align_seen && st != dataseg_adjust && st != dataseg_relro_adjust && st != dataseg_done) {
    expld.result.valid = false;
    return;
  }
  uint64_t offset = expld.result.value;
  if (st == dataseg_align_seen || st == dataseg_relro_adjust)
    expld.dataseg.relro_end = lhs.value + offset;
  uint64_t pagesize = expld.dataseg.pagesize;
  // Pads so that value plus offset ends on a page boundary. For value 0x22e00, offset 0x18 and
  // page size 0x1000, the end 0x22e18 rounds up to 0x23000 and the result is 0x22fe8. In the other
  // states the value passes through unpadded.
  if (st == dataseg_relro_adjust && pagesize != 0 && expld.dataseg.relro_end % pagesize != 0) {
    expld.dataseg.relro_end = align_n(expld.dataseg.relro_end, pagesize);
    expld.result.value = expld.dataseg.relro_end - offset;
  } else {
    expld.result.value = lhs.value;
  }
  // Just the first pass moves the state on, after relro_end has been stored. DATA_SEGMENT_END
  // accepts this state as well as dataseg_align_seen.
  if (st == dataseg_align_seen)
    expld.dataseg.state = dataseg_relro_seen;
}

void fold_binary(exp_node *tree) {
  exp_fold_tree_1(tree->binary.lhs);
  // The left side holds the default and the right side a name node. That name is a segment's, so
  // it must not be folded, which would look it up as a symbol.
  if (tree->type.node_code == SEGMENT_START) {
    if (expld.result.valid)
      fold_segment_start(tree);
    return;
  }
  // Folding the right side overwrites expld.result, so the left result is copied out first.
  exp_result lhs = expld.result;
  exp_fold_tree_1(tree->binary.rhs);
  expld.result.valid &= lhs.valid;
  if (!expld.result.valid)
    return;

  // Brings the operands to a common footing. Different sections: both become absolute addresses.
  // One section and one plain number: the section is kept, so 0x10 in .data plus 4 is 0x14 in
  // .data. The same section: the offsets are used as they are.
  bool lsec = lhs.section != nullptr;
  bool rsec = expld.result.section != nullptr;
  if (lsec && rsec && lhs.section != expld.result.section) {
    lhs.value += lhs.section->vma;
    lhs.section = abs_section();
    make_abs();
  } else if (lsec && !rsec) {
    expld.result.section = lhs.section;
  }
  // Taken from the flags computed before the conversion, so it also covers operands from two
  // different sections.
  bool both = lsec && rsec;

  uint64_t l = lhs.value;
  uint64_t r = expld.result.value;
  int code = tree->type.node_code;
  switch (code) {
  case '+': expld.result.value = l + r; break;
  case '-': expld.result.value = l - r; break;
  case '*': expld.result.value = l * r; break;
  case '&': expld.result.value = l & r; break;
  case '^': expld.result.value = l ^ r; break;
  case '|': expld.result.value = l | r; break;
  // Shifts by the width or more give 0 rather than the host's undefined
  // behaviour.
  case LSHIFT: expld.result.value = r >= 64 ? 0 : l << r; break;
  case RSHIFT: expld.result.value = r >= 64 ? 0 : l >> r; break;
  // Division and remainder are signed, unlike the comparisons below: -7 / 2 gives -3 and -7 % 2
  // gives -1.
  case '/':
  case '%': {
    // Quiet folding just gives up. In the mark phase addresses are not settled, so a zero divisor
    // is let through with 0 as the value.
    if (r == 0) {
      if (fold_quietly) {
        expld.result.valid = false;
        return;
      }
      if (expld.phase != exp_phase_mark)
        einfo(code == '/' ? "%F%S / by zero\n" : "%F%S %% by zero\n", tree);
      break;  // the zero divisor stays the value
    }
    int64_t sl = static_cast<int64_t>(l);
    int64_t sr = static_cast<int64_t>(r);
    // INT64_MIN / -1 overflows on the host; it gives INT64_MIN, and the
    // remainder 0.
    if (sr == -1)
      expld.result.value = code == '/' ? uint64_t(0) - l : 0;
    else
      expld.result.value = static_cast<uint64_t>(code == '/' ? sl / sr : sl % sr);
    break;
  }
  // Comparisons and logical operators give a plain 0 or 1 without a section. They compare as
  // unsigned, so -1 < 1 is 0. Both sides of && and || have already been folded, so neither
  // operator stops early.
  case EQ: new_number(l == r); return;
  case NE: new_number(l != r); return;
  case '<': new_number(l < r); return;
  case '>': new_number(l > r); return;
  case LE: new_number(l <= r); return;
  case GE: new_number(l >= r); return;
  case ANDAND: new_number(l && r); return;
  case OROR: new_number(l || r); return;
  // These operators return directly to skip the step after the switch, so the result keeps the
  // common section of its operands.
  case MAX_K: expld.result.value = l > r ? l : r; return;
  case MIN_K: expld.result.value = l < r ? l : r; return;
  case ALIGN_K: expld.result.value = align_n(l, r); return;
  case DATA_SEGMENT_ALIGN: fold_data_segment_align(lhs); return;
  case DATA_SEGMENT_RELRO_END: fold_data_segment_relro_end(lhs); return;
  default: info_assert("vy/vyexp", __LINE__);
  }
  // Arithmetic on two operands that both had a section yields a plain number. For two symbols in
  // one section, 0x40 - 0x10 is the distance 0x30, which belongs to no section.
  if (both)
    expld.result.section = nullptr;
}

void fold_trinary(exp_node *tree) {
  // Just the chosen arm is evaluated, so errors and symbol references in the other one have no
  // effect. An invalid condition leaves the result invalid.
  exp_fold_tree_1(tree->trinary.cond);
  if (expld.result.valid)
    exp_fold_tree_1(expld.result.value != 0 ? tree->trinary.lhs : tree->trinary.rhs);
}

void fold_name(exp_node *tree) {
  clear_result();
  const char *name = tree->name.name;
  switch (tree->type.node_code) {
  case SIZEOF_HEADERS:
    if (expld.phase != exp_phase_first) {
      int hdr = 0;
      // The mark phase needs some valid number but not the real one, so it gets 0 without asking
      // the target.
      if (expld.phase != exp_phase_mark && link_info.output_file)
        hdr = link_info.output_file->target->sizeof_headers(link_info.output_file, &link_info);
      new_number(static_cast<uint64_t>(hdr));
    }
    break;

  case DEFINED:
    // Registers the name so that later assignments to it are recorded. Later phases rely on this
    // entry when they ask for the iteration.
    if (expld.phase == exp_phase_first) {
      lang_track_definedness(name);
    } else {
      // True if the symbol exists, and was defined either before the script (-1) or by an
      // assignment already reached in this pass. If an assignment ran in pass 1, then in pass 2 a
      // DEFINED placed before it sees 1 against 2 and gives 0, while one placed after it gives 1.
      link_hash_entry *h = lookup_symbol(name, false);
      int def_iteration = h ? lang_symbol_definition_iteration(name) : 0;
      new_number(h && (h->type == link_hash_defined || h->type == link_hash_defweak || h->type == link_hash_common) &&
                 (def_iteration == lang_statement_iteration || def_iteration == -1));
    }
    break;

  case NAME:
    // Neither dot nor symbols have values yet, so the result stays cleared and the constructors
    // keep the node.
    if (expld.phase == exp_phase_first)
      break;
    if (std::strcmp(name, ".") == 0) {
      new_rel_from_abs(expld.dot);
      break;
    }
    {
      // Normally the symbol is created if missing, so that the reference itself can make it
      // undefined below. Quiet folding must not add symbols.
      link_hash_entry *h = lookup_symbol(name, !fold_quietly);
      if (h == nullptr)
        break;  // only when folding quietly: an unknown symbol
      if (symbol_is_defined(h)) {
        qel_section *input = h->u.def.section;
        qel_section *output = input->output_section;
        // The value is counted from the start of the output section: a symbol at 8 in an input
        // section placed at 0x100 is at 0x108.
        uint64_t value = h->u.def.value + input->output_offset;
        // The input section has not been given an output section. While marking, an offset in the
        // input section is good enough; later phases report it.
        if (output == nullptr) {
          if (expld.phase == exp_phase_mark)
            new_rel(h->u.def.value, input);
          else if (!fold_quietly)
            einfo("%X%S: unresolvable symbol `%s' referenced in expression\n", tree, name);
        } else if (output == abs_section() && (expld.section != abs_section() || config.sane_expr)) {
          // Inside an output section, or with sane_expr set, an absolute symbol acts as a plain
          // number, so it can combine with section-relative values without forcing them to
          // absolute.
          new_number(value);
        } else {
          new_rel(value, output);
        }
      } else if (fold_quietly) {
        // Undefined: the result stays invalid.
      } else if (expld.phase == exp_phase_final || (expld.phase != exp_phase_mark && expld.assigning_to_dot)) {
        // Once marking is over, dot cannot wait for a symbol that has no value, so assigning to it
        // is an error before the final phase too.
        einfo("%F%S: undefined symbol `%s' referenced in expression\n", tree, name);
      } else if (h->type == link_hash_new) {
        // A symbol that so far exists by name alone becomes a real undefined reference. The tail
        // of the list has a null undef_next as well, so it is tested separately to avoid adding
        // the symbol twice.
        h->type = link_hash_undefined;
        h->u.undef.owner_file = nullptr;
        if (h->undef_next == nullptr && h != link_info.hash->undefs_tail)
          qel_link_add_undef(link_info.hash, h);
      }
    }
    break;

  case ADDR:
    if (expld.phase != exp_phase_first) {
      output_section_statement *os = lang_output_section_statement_lookup(name, 0, false);
      if (!os) {
        if (final_errors())
          einfo("%F%S: undefined section `%s' referenced in expression\n", tree, name);
      } else if (os->vma_done) {
        new_rel(0, os->qel_section);
      }
    }
    break;

  case LOADADDR:
    if (expld.phase != exp_phase_first) {
      output_section_statement *os = lang_output_section_statement_lookup(name, 0, false);
      if (!os) {
        if (final_errors())
          einfo("%F%S: undefined section `%s' referenced in expression\n", tree, name);
      } else if (os->lma_done) {
        // Without a load expression the section's own lma is used. Otherwise that expression is
        // folded here, in the current context, and made absolute.
        if (os->load_base == nullptr) {
          new_abs(os->qel_section->lma);
        } else {
          exp_fold_tree_1(os->load_base);
          if (expld.result.valid)
            make_abs();
        }
      }
    }
    break;

  case SIZEOF:
  case ALIGNOF:
    if (expld.phase != exp_phase_first) {
      output_section_statement *os = lang_output_section_statement_lookup(name, 0, false);
      if (!os) {
        if (final_errors())
          einfo("%F%S: undefined section `%s' referenced in expression\n", tree, name);
        // A missing or still empty section statement counts as size and alignment 0, so the
        // expression stays valid outside the final phase.
        new_number(0);
      } else if (os->qel_section == nullptr) {
        new_number(0);
      } else if (tree->type.node_code == SIZEOF) {
        // Size is held in octets and the script counts target bytes: 0x20 octets at 2 per byte
        // give 0x10.
        unsigned opb = link_info.output_file ? qel_octets_per_byte(link_info.output_file) : 1;
        new_number(os->qel_section->size / (opb ? opb : 1));
      } else {
        // The alignment is stored as a power: 4 gives 16. The guard avoids a shift by the full
        // width.
        unsigned power = os->qel_section->alignment_power;
        new_number(power >= 64 ? 0 : uint64_t(1) << power);
      }
    }
    break;

  case LENGTH:
  case ORIGIN: {
    // A length is a plain number and can fold while the script is read, so its region must be
    // declared before it is used. An origin is expressed relative to the section being evaluated,
    // so it waits for a later phase.
    if (tree->type.node_code == ORIGIN && expld.phase == exp_phase_first)
      break;
    memory_region *mem = lang_memory_region_lookup(name, false);
    if (!mem)
      einfo("%F%S: undefined MEMORY region `%s' referenced in expression\n", tree, name);
    if (tree->type.node_code == LENGTH)
      new_number(mem->length);
    else
      new_rel_from_abs(mem->origin);
    break;
  }

  case CONSTANT:
    if (std::strcmp(name, "MAXPAGESIZE") == 0)
      new_number(config.maxpagesize);
    else if (std::strcmp(name, "COMMONPAGESIZE") == 0)
      new_number(config.commonpagesize);
    else
      einfo("%F%S: unknown constant `%s' referenced in expression\n", tree, name);
    break;

  default: info_assert("vy/vyexp", __LINE__);
  }
}

// Assignment to dot.
void fold_dot_assignment(exp_node *tree) {
  if (tree->type.node_class == node_provide)
    einfo("%F%S can not PROVIDE assignment to location counter\n", tree);
  if (expld.phase == exp_phase_first) {
    clear_result();
    return;
  }
  // The flag tells fold_name that an undefined symbol is an error here, so it must be cleared
  // again as soon as the source is folded.
  expld.assigning_to_dot = true;
  exp_fold_tree_1(tree->assign.src);
  expld.assigning_to_dot = false;
  if (!expld.result.valid) {
    if (expld.phase != exp_phase_mark)
      einfo("%F%S invalid assignment to location counter\n", tree);
    return;
  }
  if (expld.dotp == nullptr) {
    einfo("%F%S assignment to location counter invalid outside of SECTIONS\n", tree);
    return;
  }
  // After allocation, dot inside an output section is no longer moved by assignments.
  if (expld.phase <= exp_phase_allocating || expld.section == abs_section()) {
    // A plain number counts from the start of the current section: ". = 0x10" in a section at
    // 0x1000 sets dot to 0x1010. Outside output sections the base is the absolute section, and
    // there dot may also move backwards.
    qel_section *base = expld.result.section ? expld.result.section : expld.section;
    uint64_t nextdot = expld.result.value + base->vma;
    if (nextdot < expld.dot && expld.section != abs_section())
      einfo("%F%S cannot move location counter backwards (from %V to %V)\n", tree, expld.dot, nextdot);
    // Both copies are updated: expld.dot for the rest of this evaluation and *dotp for the
    // caller's pass.
    expld.dot = nextdot;
    *expld.dotp = nextdot;
  }
}

bool is_name_of(const exp_node *e, const char *sym) {
  return e->type.node_class == node_name && e->type.node_code == NAME && std::strcmp(e->name.name, sym) == 0;
}

void fold_symbol_assignment(exp_node *tree) {
  const char *dst = tree->assign.dst;
  link_hash_entry *h = nullptr;
  // PROVIDE acts only on a symbol that is known but has no full definition. An unreferenced or
  // already defined name is left alone, and its source is not even folded.
  if (tree->type.node_class == node_provide) {
    h = lookup_symbol(dst, false);
    if (!h || !(h->type == link_hash_new || h->type == link_hash_undefined || h->type == link_hash_undefweak ||
                h->type == link_hash_common))
      return;
  }

  // sym = sym, and sym = cond ? sym : other choosing sym, leave an input
  // file's definition alone.
  exp_node *src = tree->assign.src;
  if (src->type.node_class == node_trinary) {
    exp_fold_tree_1(src->trinary.cond);
    if (expld.result.valid)
      src = expld.result.value ? src->trinary.lhs : src->trinary.rhs;
  }
  if (is_name_of(src, dst))
    return;

  exp_fold_tree_1(tree->assign.src);
  // A symbol from exp_defsym is defined up to the mark phase even if its expression has no value
  // yet, so that references to it already find a definition.
  if (expld.result.valid || (expld.phase <= exp_phase_mark && tree->assign.defsym)) {
    // PROVIDE has already found its entry above; a plain assignment creates one here.
    if (!h) {
      h = link_info.hash && link_info.output_file
              ? qel_wrapped_link_hash_lookup(link_info.output_file, &link_info, dst, true, false, true)
              : nullptr;
      if (!h)
        einfo("%P%F:%s: hash creation failed\n", dst);
    }
    // Has to come before the type is changed: lang_update_definedness uses the old type to tell an
    // input file's definition from a new one.
    lang_update_definedness(dst, h);
    h->type = link_hash_defined;
    h->u.def.value = expld.result.value;
    // A plain number becomes relative to the section being evaluated, which is why it matters
    // whether a value carries the absolute section or none.
    h->u.def.section = expld.result.section ? expld.result.section : expld.section;
    // The symbol is now defined, so the PROVIDE test would reject it in the next pass. The changed
    // class skips that test and lets later passes update the value.
    if (tree->type.node_class == node_provide)
      tree->type.node_class = node_provided;
    // A direct copy, sym = other, takes over the symbol type as well, if the target has a hook for
    // it.
    exp_node *from = tree->assign.src;
    if (from->type.node_class == node_name && from->type.node_code == NAME) {
      link_hash_entry *hsrc = lookup_symbol(from->name.name, false);
      if (hsrc && link_info.output_file->target->copy_link_hash_symbol_type)
        link_info.output_file->target->copy_link_hash_symbol_type(link_info.output_file, h, hsrc);
    }
  } else if (expld.phase == exp_phase_final) {
    // The value could not be computed in the last phase, so an entry that is still new is turned
    // into an undefined symbol.
    h = lookup_symbol(dst, false);
    if (h && h->type == link_hash_new)
      h->type = link_hash_undefined;
  }
}

void exp_fold_tree_1(exp_node *tree) {
  // A null tree gives an invalid result, so callers need no test of their own.
  if (tree == nullptr) {
    clear_result();
    return;
  }
  if (++fold_depth > max_fold_depth) {
    if (fold_quietly) {
      --fold_depth;
      clear_result();
      return;
    }
    fold_depth = 0;
    einfo("%F%S: expression nested too deeply\n", tree);
  }
  switch (tree->type.node_class) {
  case node_value:
    // Outside output sections a literal is an absolute address; inside one, or with sane_expr, it
    // is a plain number. The string is set afterwards because both helpers clear it.
    if (expld.section != abs_section() || config.sane_expr)
      new_number(tree->value.value);
    else
      new_abs(tree->value.value);
    expld.result.str = tree->value.str;
    break;
  case node_rel:
    if (expld.phase != exp_phase_first) {
      qel_section *s = tree->rel.section;
      // The stored offset is within an input section, so it is moved to the output section, which
      // is not known in the first phase.
      new_rel(tree->rel.value + s->output_offset, s->output_section);
    } else {
      clear_result();
    }
    break;
  case node_assert:
    exp_fold_tree_1(tree->assert_s.child);
    // Checked in the final phase alone, since earlier values may still change. The result of the
    // condition remains as the value of the node.
    if (final_errors() && expld.result.valid && expld.result.value == 0)
      einfo("%X%P: %s\n", tree->assert_s.message);
    break;
  case node_unary: fold_unary(tree); break;
  case node_binary: fold_binary(tree); break;
  case node_trinary: fold_trinary(tree); break;
  case node_assign:
  case node_provide:
  case node_provided:
    if (fold_quietly)
      exp_fold_tree_1(tree->assign.src);  // shows the value, assigns nothing
    else if (std::strcmp(tree->assign.dst, ".") == 0)
      fold_dot_assignment(tree);
    else
      fold_symbol_assignment(tree);
    break;
  case node_name: fold_name(tree); break;
  default: clear_result(); info_assert("vy/vyexp", __LINE__);
  }
  --fold_depth;
}

// ---------------------------------------------------------------------------
// Constructors.

// While scripts are read, a sub-tree that did not fold when it was built
// cannot fold later in the same phase; skipping it keeps building a long
// chain of operators linear instead of quadratic.  An ASSERT inside an
// expression is kept too: folded away now, its check in the final phase
// would be lost.
bool known_not_constant(const exp_node *e) {
  if (expld.phase != exp_phase_first)
    return false;
  switch (e->type.node_class) {
  case node_binary:
  case node_trinary:
  case node_unary:
  case node_name:
  case node_rel:
  case node_assert: return true;
  default: return false;
  }
}

// Size is that of the union member in use, so a node may be smaller than exp_node and must not be
// copied or rewritten as a larger class. Without a position to copy, the node gets the reader's
// current line and file.
exp_node *new_node(node_class cls, int code, size_t size, const exp_node *position) {
  exp_node *n = static_cast<exp_node *>(stat_alloc(size));
  std::memset(n, 0, size);
  n->type.node_class = cls;
  n->type.node_code = code;
  if (position) {
    n->type.lineno = position->type.lineno;
    n->type.filename = position->type.filename;
  } else {
    n->type.lineno = lineno;
    n->type.filename = vylex_filename();
  }
  return n;
}

// Folds a node built on the stack without disturbing the state of a pass.
bool fold_temporary(exp_node *tree, uint64_t *value) {
  // A constructor may be called while a pass is using expld, and exp_fold_tree_no_dot overwrites
  // these fields.
  exp_result saved_result = expld.result;
  uint64_t saved_dot = expld.dot;
  uint64_t *saved_dotp = expld.dotp;
  qel_section *saved_section = expld.section;
  bool saved_assigning = expld.assigning_to_dot;
  exp_fold_tree_no_dot(tree);
  bool valid = expld.result.valid;
  *value = expld.result.value;
  expld.result = saved_result;
  expld.dot = saved_dot;
  expld.dotp = saved_dotp;
  expld.section = saved_section;
  expld.assigning_to_dot = saved_assigning;
  return valid;
}

// The result is either a fresh number or a lasting copy of the stack node. A folded result keeps
// just its value: the section, the literal's digits and the node's position are not carried over.
exp_node *fold_or_copy(exp_node *temp, size_t size, bool try_fold) {
  uint64_t value;
  if (try_fold && fold_temporary(temp, &value))
    return exp_intop(value);
  exp_node *n = static_cast<exp_node *>(stat_alloc(size));
  std::memcpy(n, temp, size);
  return n;
}

// The null pointer is never followed, as sizeof does not evaluate its operand.
size_t size_of(node_class cls) {
  exp_node *n = nullptr;
  switch (cls) {
  case node_binary: return sizeof n->binary;
  case node_trinary: return sizeof n->trinary;
  case node_unary: return sizeof n->unary;
  case node_name: return sizeof n->name;
  case node_assign:
  case node_provide:
  case node_provided: return sizeof n->assign;
  case node_value: return sizeof n->value;
  case node_assert: return sizeof n->assert_s;
  case node_rel: return sizeof n->rel;
  }
  return sizeof *n;
}

void set_position(exp_node *n, const exp_node *from) {
  n->type.lineno = from->type.lineno;
  n->type.filename = from->type.filename;
}

void set_current_position(exp_node *n) {
  n->type.lineno = lineno;
  n->type.filename = vylex_filename();
}

}  // namespace

exp_node *exp_intop(uint64_t value) {
  exp_node *n = new_node(node_value, INT, size_of(node_value), nullptr);
  n->value.value = value;
  n->value.str = nullptr;
  return n;
}

// The string keeps the literal's digits beside the number. exp_get_fill needs them for patterns
// longer than 64 bits or with leading zeros.
exp_node *exp_bigintop(uint64_t value, char *str) {
  exp_node *n = exp_intop(value);
  n->value.str = str;
  return n;
}

exp_node *exp_relop(qel_section *section, uint64_t value) {
  exp_node *n = new_node(node_rel, REL, size_of(node_rel), nullptr);
  n->rel.section = section;
  n->rel.value = value;
  return n;
}

exp_node *exp_binop(int code, exp_node *lhs, exp_node *rhs) {
  // The node is built on the stack first, so one that folds takes no lasting space except the
  // number: exp_binop('+', 2, 3) returns a value node of 5. The operands must not be null, as the
  // position is copied from lhs.
  exp_node temp;
  std::memset(&temp, 0, sizeof temp);
  temp.type.node_code = code;
  temp.type.node_class = node_binary;
  set_position(&temp, lhs);
  temp.binary.lhs = lhs;
  temp.binary.rhs = rhs;
  // The right side of SEGMENT_START is a name node, which would block folding although it is never
  // evaluated, so the default alone decides.
  bool try_fold =
      code == SEGMENT_START ? !known_not_constant(lhs) : !known_not_constant(lhs) && !known_not_constant(rhs);
  return fold_or_copy(&temp, size_of(node_binary), try_fold);
}

exp_node *exp_trinop(int code, exp_node *cond, exp_node *lhs, exp_node *rhs) {
  exp_node temp;
  std::memset(&temp, 0, sizeof temp);
  temp.type.node_code = code;
  temp.type.node_class = node_trinary;
  set_position(&temp, cond);
  temp.trinary.cond = cond;
  temp.trinary.lhs = lhs;
  temp.trinary.rhs = rhs;
  bool try_fold = !known_not_constant(cond);
  // With a constant condition just the chosen arm has to be constant: 1 ? 5 : sym folds to 5, and
  // the other arm is dropped.
  if (try_fold && cond->type.node_class == node_value)
    try_fold = !known_not_constant(cond->value.value ? lhs : rhs);
  return fold_or_copy(&temp, size_of(node_trinary), try_fold);
}

exp_node *exp_unop(int code, exp_node *child) {
  exp_node temp;
  std::memset(&temp, 0, sizeof temp);
  temp.type.node_code = code;
  temp.type.node_class = node_unary;
  set_position(&temp, child);
  temp.unary.child = child;
  // ABSOLUTE stays a node: folded now it would become a plain number, which
  // an assignment inside an output section then makes relative to it.
  bool try_fold = code != ABSOLUTE && !known_not_constant(child);
  return fold_or_copy(&temp, size_of(node_unary), try_fold);
}

// Folding is tried for names too. CONSTANT and LENGTH become numbers at once, and for DEFINED the
// attempt registers the name in the first phase. The name is stored as a pointer, so it must live
// as long as the node.
exp_node *exp_nameop(int code, const char *name) {
  exp_node temp;
  std::memset(&temp, 0, sizeof temp);
  temp.type.node_code = code;
  temp.type.node_class = node_name;
  set_current_position(&temp);
  temp.name.name = name;
  return fold_or_copy(&temp, size_of(node_name), true);
}

namespace {

exp_node *new_assignment(node_class cls, const char *dst, exp_node *src, bool hidden, int defsym) {
  exp_node *n = new_node(cls, '=', size_of(cls), src);
  n->assign.dst = dst;
  n->assign.src = src;
  n->assign.hidden = hidden;
  n->assign.defsym = defsym;
  return n;
}

}  // namespace

exp_node *exp_assign(const char *dst, exp_node *src, bool hidden) {
  return new_assignment(node_assign, dst, src, hidden, 0);
}

exp_node *exp_provide(const char *dst, exp_node *src, bool hidden) {
  return new_assignment(node_provide, dst, src, hidden, 0);
}

// The defsym mark makes fold_symbol_assignment define the symbol early, even without a valid
// value.
exp_node *exp_defsym(const char *dst, exp_node *src) {
  return new_assignment(node_assign, dst, src, false, 1);
}

// The check itself happens when the node is folded in the final phase, not here.
exp_node *exp_assert(exp_node *exp, const char *message) {
  exp_node *n = new_node(node_assert, '!', size_of(node_assert), exp);
  n->assert_s.child = exp;
  n->assert_s.message = message;
  return n;
}

// ---------------------------------------------------------------------------
// Evaluation entry points.

void exp_fold_tree(exp_node *tree, qel_section *current_section, uint64_t *dotp) {
  // dotp must point to a valid location counter. It is read here and written back only by an
  // assignment to dot.
  expld.dot = *dotp;
  expld.dotp = dotp;
  expld.section = current_section;
  fold_depth = 0;
  exp_fold_tree_1(tree);
}

void exp_fold_tree_quietly(exp_node *tree, qel_section *current_section, uint64_t *dotp) {
  // The flag covers the whole recursive evaluation and is cleared afterwards, so that the next
  // normal pass defines symbols again.
  fold_quietly = true;
  exp_fold_tree(tree, current_section, dotp);
  fold_quietly = false;
}

// For expressions with no location counter. Dot reads as 0, and the null dotp makes an assignment
// to dot an error.
void exp_fold_tree_no_dot(exp_node *tree) {
  expld.dot = 0;
  expld.dotp = nullptr;
  expld.section = qel_abs_section_ptr;
  fold_depth = 0;
  exp_fold_tree_1(tree);
}

// Returns the bare value, without adding a section's address; exp_get_abs_int is the variant that
// adds it. A null tree silently gives the default, and a null name suppresses the message for an
// expression that does not fold.
uint64_t exp_get_vma(exp_node *tree, uint64_t def, const char *name) {
  if (tree) {
    exp_fold_tree_no_dot(tree);
    if (expld.result.valid)
      return expld.result.value;
    if (name && expld.phase != exp_phase_mark)
      einfo("%F%S: nonconstant expression for %s\n", tree, name);
  }
  return def;
}

int exp_get_value_int(exp_node *tree, int def, const char *name) {
  // A negative default survives the round trip: -1 widens to all ones and narrows back to -1.
  return static_cast<int>(exp_get_vma(tree, static_cast<uint64_t>(def), name));
}

uint64_t exp_get_abs_int(exp_node *tree, int def, const char *name) {
  if (tree) {
    exp_fold_tree_no_dot(tree);
    if (expld.result.valid) {
      if (expld.result.section)
        expld.result.value += expld.result.section->vma;
      return expld.result.value;
    }
    if (name && expld.phase != exp_phase_mark)
      einfo("%F%S: nonconstant expression for %s\n", tree, name);
  }
  // Sign extension makes a default of -1 all ones in 64 bits.
  return static_cast<uint64_t>(static_cast<int64_t>(def));
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return 0;
}

fill_pattern *new_fill(uint32_t size) {
  // The data array is the tail of the struct, so the allocation is its offset plus the bytes
  // wanted, with at least one.
  fill_pattern *f = static_cast<fill_pattern *>(xmalloc(offsetof(fill_pattern, data) + (size ? size : 1)));
  f->size = size;
  return f;
}

}  // namespace

// Returns def itself when there is no usable expression, otherwise a newly allocated pattern.
fill_pattern *exp_get_fill(exp_node *tree, fill_pattern *def, const char *name) {
  if (tree == nullptr)
    return def;
  exp_fold_tree_no_dot(tree);
  if (!expld.result.valid) {
    if (name && expld.phase != exp_phase_mark)
      einfo("%F%S: nonconstant expression for %s\n", tree, name);
    return def;
  }
  const char *str = expld.result.str;
  // A literal's digits are packed two to a byte, so leading zeros count towards the length. With
  // an odd number the first digit stands alone: "abc" gives 0x0a 0xbc.
  if (str && *str) {
    size_t len = std::strlen(str);
    fill_pattern *fill = new_fill(static_cast<uint32_t>((len + 1) / 2));
    unsigned char *dst = fill->data;
    size_t i = 0;
    if (len & 1)
      *dst++ = static_cast<unsigned char>(digit_value(str[i++]));
    while (i < len) {
      *dst++ = static_cast<unsigned char>(digit_value(str[i]) << 4 | digit_value(str[i + 1]));
      i += 2;
    }
    return fill;
  }
  // Other values become four bytes with the highest first, whatever the host's byte order: 0x90
  // gives 00 00 00 90. Bits above 32 are dropped.
  fill_pattern *fill = new_fill(4);
  uint64_t v = expld.result.value;
  fill->data[0] = static_cast<unsigned char>(v >> 24);
  fill->data[1] = static_cast<unsigned char>(v >> 16);
  fill->data[2] = static_cast<unsigned char>(v >> 8);
  fill->data[3] = static_cast<unsigned char>(v);
  return fill;
}

// ---------------------------------------------------------------------------
// Output sections named in address expressions exist before sizing.

namespace {

// Walks both arms of a conditional, since it is not known yet which will be taken. The limit
// matches the folder's, and deeper parts are skipped.
void init_os_in_tree(exp_node *exp, int depth) {
  if (!exp || depth > max_fold_depth)
    return;
  switch (exp->type.node_class) {
  case node_assign:
  case node_provide:
  case node_provided: init_os_in_tree(exp->assign.src, depth + 1); break;
  case node_binary:
    init_os_in_tree(exp->binary.lhs, depth + 1);
    init_os_in_tree(exp->binary.rhs, depth + 1);
    break;
  case node_trinary:
    init_os_in_tree(exp->trinary.cond, depth + 1);
    init_os_in_tree(exp->trinary.lhs, depth + 1);
    init_os_in_tree(exp->trinary.rhs, depth + 1);
    break;
  case node_assert: init_os_in_tree(exp->assert_s.child, depth + 1); break;
  case node_unary: init_os_in_tree(exp->unary.child, depth + 1); break;
  case node_name:
    if (exp->type.node_code == ADDR || exp->type.node_code == LOADADDR || exp->type.node_code == SIZEOF) {
      // The lookup does not create anything, so an unknown name is left for the folder to report.
      output_section_statement *os = lang_output_section_statement_lookup(exp->name.name, 0, false);
      if (os && os->qel_section == nullptr)
        init_os(os, 0);
    }
    break;
  default: break;
  }
}

}  // namespace

void exp_init_os(exp_node *exp) {
  init_os_in_tree(exp, 0);
}

// ---------------------------------------------------------------------------
// Printing.

namespace {

struct token_row {
  int code;
  const char *name;
};

// Declared here and defined at the end of the source. The extern is needed because a const array
// cannot be declared without its contents otherwise.
extern const token_row token_table[];
extern const size_t token_count;

FILE *print_stream() {
  return config.map_file ? config.map_file : stderr;
}

void print_tree(exp_node *tree, int depth) {
  FILE *f = print_stream();
  if (tree == nullptr) {
    lfinfo(f, "NULL TREE\n");
    return;
  }
  if (depth > max_fold_depth) {
    lfinfo(f, "...");
    return;
  }
  switch (tree->type.node_class) {
  case node_value: lfinfo(f, "0x%v", tree->value.value); return;
  case node_rel:
    if (tree->rel.section->owner)
      lfinfo(f, "%B:", tree->rel.section->owner);
    lfinfo(f, "%s+0x%v", tree->rel.section->name, tree->rel.value);
    return;
  case node_assign:
    lfinfo(f, "%s", tree->assign.dst);
    exp_print_token(tree->type.node_code, true);
    print_tree(tree->assign.src, depth + 1);
    return;
  case node_provide:
  case node_provided:
    lfinfo(f, "PROVIDE (%s, ", tree->assign.dst);
    print_tree(tree->assign.src, depth + 1);
    lfinfo(f, ")");
    return;
  case node_binary: {
    int code = tree->type.node_code;
    // These operators are written like functions in a script, not between their operands.
    if (code == ALIGN_K || code == DATA_SEGMENT_ALIGN || code == DATA_SEGMENT_RELRO_END || code == MAX_K ||
        code == MIN_K) {
      exp_print_token(code, false);
      lfinfo(f, " (");
      print_tree(tree->binary.lhs, depth + 1);
      lfinfo(f, ", ");
      print_tree(tree->binary.rhs, depth + 1);
      lfinfo(f, ")");
    } else if (code == SEGMENT_START) {
      exp_print_token(code, false);
      lfinfo(f, " (\"");
      print_tree(tree->binary.rhs, depth + 1);
      lfinfo(f, "\", ");
      print_tree(tree->binary.lhs, depth + 1);
      lfinfo(f, ")");
    } else {
      // The parentheses show the grouping of the tree, so no operator precedence has to be worked
      // out.
      lfinfo(f, "(");
      print_tree(tree->binary.lhs, depth + 1);
      exp_print_token(code, true);
      print_tree(tree->binary.rhs, depth + 1);
      lfinfo(f, ")");
    }
    return;
  }
  case node_trinary:
    print_tree(tree->trinary.cond, depth + 1);
    lfinfo(f, "?");
    print_tree(tree->trinary.lhs, depth + 1);
    lfinfo(f, ":");
    print_tree(tree->trinary.rhs, depth + 1);
    return;
  case node_unary:
    exp_print_token(tree->type.node_code, false);
    if (tree->unary.child) {
      lfinfo(f, " (");
      print_tree(tree->unary.child, depth + 1);
      lfinfo(f, ")");
    }
    return;
  case node_assert:
    lfinfo(f, "ASSERT (");
    print_tree(tree->assert_s.child, depth + 1);
    lfinfo(f, ", %s)", tree->assert_s.message);
    return;
  case node_name:
    if (tree->type.node_code == NAME) {
      lfinfo(f, "%s", tree->name.name);
    } else {
      exp_print_token(tree->type.node_code, false);
      if (tree->name.name)
        lfinfo(f, " (%s)", tree->name.name);
    }
    return;
  }
  info_assert("vy/vyexp", __LINE__);
}

}  // namespace

// Codes in the table print their name. Others below 127 are single-character operators whose code
// is the character itself, such as '+'. Infix operators get a space on both sides.
void exp_print_token(int code, int infix_p) {
  FILE *f = print_stream();
  for (size_t i = 0; i < token_count; i++) {
    if (token_table[i].code == code) {
      lfinfo(f, infix_p ? " %s " : "%s", token_table[i].name);
      return;
    }
  }
  if (code < 127) {
    char buf[2] = {static_cast<char>(code), 0};
    lfinfo(f, infix_p ? " %s " : "%s", buf);
  } else {
    lfinfo(f, "<code %d>", code);
  }
}

void exp_print_tree(exp_node *tree) {
  print_tree(tree, 0);
}

// ---------------------------------------------------------------------------
// DEFINED bookkeeping: a table of the names DEFINED looked at, each with the
// statement iteration in which a script assignment last defined it.

namespace {

struct definedness_entry {
  // Must stay the first member: the table hands out pointers to it, which are cast back to the
  // whole entry.
  qel_hash_entry root;
  int iteration;
};

qel_hash_table definedness_table;

qel_hash_entry *definedness_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  definedness_entry *ret = reinterpret_cast<definedness_entry *>(entry);
  if (ret == nullptr)
    ret = static_cast<definedness_entry *>(qel_hash_allocate(table, sizeof *ret));
  if (ret == nullptr)
    einfo("%P%F: qel_hash_allocate failed creating symbol %s\n", name);
  // -1 means that no script assignment has defined the name, so a definition that exists came from
  // elsewhere.
  ret->iteration = -1;
  return &ret->root;
}

}  // namespace

void lang_init_definedness() {
  if (!qel_hash_table_init_n(&definedness_table, definedness_newfunc, sizeof(definedness_entry), 3))
    einfo("%P%F: can not create hash table: %E\n");
}

// Looking up with create set makes repeated calls harmless: an existing entry keeps its iteration.
void lang_track_definedness(const char *name) {
  if (qel_hash_lookup(&definedness_table, name, true, false) == nullptr)
    einfo("%P%F: qel_hash_lookup failed creating symbol %s\n", name);
}

// The name must have been tracked before. fold_name asks only in phases after the first, when
// DEFINED has registered it.
int lang_symbol_definition_iteration(const char *name) {
  definedness_entry *e = reinterpret_cast<definedness_entry *>(qel_hash_lookup(&definedness_table, name, false, false));
  if (e == nullptr) {
    info_assert("vy/vyexp", __LINE__);
    return -1;
  }
  return e->iteration;
}

void lang_update_definedness(const char *name, link_hash_entry *h) {
  definedness_entry *e = reinterpret_cast<definedness_entry *>(qel_hash_lookup(&definedness_table, name, false, false));
  // The name was never used in a DEFINED, so nobody will ask for its iteration.
  if (e == nullptr)
    return;
  // A symbol an input file defined keeps the "defined before the script"
  // mark, so DEFINED stays true for it in every pass.
  if (h->type != link_hash_undefined && h->type != link_hash_common && h->type != link_hash_new && e->iteration == -1)
    return;
  e->iteration = lang_statement_iteration;
}

// ---------------------------------------------------------------------------
// The token names of the printer.

namespace {

const token_row token_table[] = {
    {INT, "int"},
    {NAME, "NAME"},
    {PLUSEQ, "+="},
    {MINUSEQ, "-="},
    {MULTEQ, "*="},
    {DIVEQ, "/="},
    {LSHIFTEQ, "<<="},
    {RSHIFTEQ, ">>="},
    {ANDEQ, "&="},
    {OREQ, "|="},
    {OROR, "||"},
    {ANDAND, "&&"},
    {EQ, "=="},
    {NE, "!="},
    {LE, "<="},
    {GE, ">="},
    {LSHIFT, "<<"},
    {RSHIFT, ">>"},
    {ALIGN_K, "ALIGN"},
    {BLOCK, "BLOCK"},
    {QUAD, "QUAD"},
    {SQUAD, "SQUAD"},
    {LONG, "LONG"},
    {SHORT, "SHORT"},
    {BYTE, "BYTE"},
    {SECTIONS, "SECTIONS"},
    {SIZEOF_HEADERS, "SIZEOF_HEADERS"},
    {MEMORY, "MEMORY"},
    {DEFINED, "DEFINED"},
    {TARGET_K, "TARGET"},
    {SEARCH_DIR, "SEARCH_DIR"},
    {MAP, "MAP"},
    {ENTRY, "ENTRY"},
    {NEXT, "NEXT"},
    {ALIGNOF, "ALIGNOF"},
    {SIZEOF, "SIZEOF"},
    {ADDR, "ADDR"},
    {LOADADDR, "LOADADDR"},
    {CONSTANT, "CONSTANT"},
    {ABSOLUTE, "ABSOLUTE"},
    {MAX_K, "MAX"},
    {MIN_K, "MIN"},
    {ASSERT_K, "ASSERT"},
    {REL, "relocatable"},
    {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"},
    {DATA_SEGMENT_END, "DATA_SEGMENT_END"},
    {ORIGIN, "ORIGIN"},
    {LENGTH, "LENGTH"},
    {SEGMENT_START, "SEGMENT_START"},
};

// Computed from the initializer, so a new row needs no other change.
const size_t token_count = sizeof token_table / sizeof token_table[0];

}  // namespace
