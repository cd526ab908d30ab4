// Output writing, link orders and section splitting.

#include "vy/link/vywrite.h"

#include <cstdlib>
#include <cstring>

#include "qel/core/reloc.h"
#include "support/safe-ctype.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/vymisc.h"
#include "vy/link/vywild.h"

// Turns placed statements into link orders hung on their output sections, then hands the output
// file to its target's final link. vywrite drives the run: it clears stale chain fields where
// needed, walks the statements through build_link_order, cuts up sections if a split limit is set,
// and only then calls final_link. Splitting has to come after the walk, because it works on
// finished order lists and moves their tails to cloned sections. The helpers share link_info for
// the output file and the symbol table.
#define VY_MODULE "vy/vywrite"

namespace {

// A loaded thread-local section passes even without contents, so its statements still get orders;
// an ordinary section that merely reserves space gets none.
bool takes_contents(const qel_section *s) {
  return (s->flags & sec_has_contents) != 0 || ((s->flags & sec_load) != 0 && (s->flags & sec_thread_local) != 0);
}

link_order *new_order(qel_section *output_section) {
  link_order *lo = qel_new_link_order(link_info.output_file, output_section);
  if (lo == nullptr)
    einfo("%P%F: qel_new_link_order failed\n");
  return lo;
}

// Orders belong to sections of the output file only; a null section, or one still owned by an
// input, means the statement was never placed.
void check_owner(const qel_section *output_section) {
  if (output_section == nullptr || output_section->owner != link_info.output_file)
    info_assert(VY_MODULE, __LINE__);
}

// In a raw format (no byte order of its own) the bytes of a value follow
// -EL / -EB, else the first input's byte order.
bool swap_raw_value() {
  // True asks the caller to reverse the value before put_16, put_32 or put_64, which are taken to
  // store the high byte first when the target has no byte order. A target with a byte order needs
  // no help.
  qel_endian order = link_info.output_file->target->byteorder;
  if (order == qel_endian::endian_big || order == qel_endian::endian_little)
    return false;
  if (command_line.endian == endian_request_little)
    return true;
  if (command_line.endian == endian_request_big)
    return false;
  // Entries without an opened file are passed over; if none has one, the value stays unreversed.
  for (lang_statement_union *s = file_chain.head; s; s = s->input_statement.next_loaded) {
    qel_file *f = s->input_statement.the_qel;
    if (f != nullptr)
      return f->target->byteorder == qel_endian::endian_little;
  }
  return false;
}

// Reverses the low size bytes and drops those above: 0x1234 with size 2 gives 0x34 after the first
// round and 0x3412 after the second.
uint64_t reverse_bytes(uint64_t value, unsigned size) {
  uint64_t out = 0;
  for (unsigned i = 0; i < size; i++)
    out = (out << 8) | ((value >> (8 * i)) & 0xff);
  return out;
}

void data_link_order(data_statement *d) {
  qel_section *os = d->output_section;
  check_owner(os);
  if (!takes_contents(os))
    return;
  link_order *lo = new_order(os);
  lo->type = link_order_data;
  lo->offset = d->output_offset;
  // Eight bytes hold the widest case; u.data.size below tells how many of them count.
  qel_byte *buffer = static_cast<qel_byte *>(qel_zalloc(link_info.output_file, 8));
  if (buffer == nullptr)
    einfo("%P%F: qel_new_link_order failed\n");
  lo->u.data.contents = buffer;
  uint64_t value = d->value;
  const qel_target *t = link_info.output_file->target;
  unsigned size;
  switch (d->type) {
  case QUAD:
  case SQUAD: size = 8; break;
  case LONG: size = 4; break;
  case SHORT: size = 2; break;
  case BYTE: size = 1; break;
  default: vy_abort(VY_MODULE, __LINE__, "build_link_order");
  }
  // Must precede the store, since put_* writes the value as it then stands. A single byte has no
  // order to change.
  if (size > 1 && swap_raw_value())
    value = reverse_bytes(value, size);
  switch (size) {
  case 8: t->put_64(value, buffer); break;
  case 4: t->put_32(value, buffer); break;
  case 2: t->put_16(value, buffer); break;
  default: buffer[0] = static_cast<qel_byte>(value); break;
  }
  lo->u.data.size = size;
  lo->size = size;
}

void reloc_link_order(reloc_statement *rs) {
  qel_section *os = rs->output_section;
  check_owner(os);
  if (!takes_contents(os))
    return;
  link_order *lo = new_order(os);
  lo->offset = rs->output_offset;
  lo->size = qel_get_reloc_size(rs->howto);
  link_order_reloc *p = static_cast<link_order_reloc *>(qel_zalloc(link_info.output_file, sizeof *p));
  if (p == nullptr)
    einfo("%P%F: qel_new_link_order failed\n");
  lo->u.reloc.p = p;
  p->reloc = rs->reloc;
  p->addend = rs->addend_value;
  if (rs->name == nullptr) {
    lo->type = link_order_section_reloc;
    // The relocation has to name an output section. For an input section the target becomes its
    // output section and the addend grows by its place there: addend 4 in a section placed at 0x20
    // becomes 0x24.
    if (rs->section->owner == link_info.output_file) {
      p->u.section = rs->section;
    } else {
      p->u.section = rs->section->output_section;
      p->addend += rs->section->output_offset;
    }
  } else {
    lo->type = link_order_symbol_reloc;
    p->u.name = rs->name;
  }
}

// Sections taken only for their symbols and excluded sections are dropped before the owner check,
// as they need not have an output section.
void input_link_order(qel_section *i) {
  if (i->sec_info_kind == sec_info_just_syms || (i->flags & sec_exclude) != 0)
    return;
  qel_section *os = i->output_section;
  check_owner(os);
  if (!takes_contents(os))
    return;
  link_order *lo = new_order(os);
  if ((i->flags & sec_never_load) != 0 && (i->flags & sec_debugging) == 0) {
    // Contents that are never loaded are not read: zeros stand in.
    lo->type = link_order_data;
    qel_byte *zero = static_cast<qel_byte *>(qel_zalloc(link_info.output_file, 1));
    if (zero == nullptr)
      einfo("%P%F: qel_new_link_order failed\n");
    // u.data.size is the length of the pattern, while the order's own size, set below, is the
    // whole space the section takes up.
    lo->u.data.contents = zero;
    lo->u.data.size = 1;
  } else {
    lo->type = link_order_indirect;
    lo->u.indirect.section = i;
  }
  lo->offset = i->output_offset;
  lo->size = i->size;
}

void padding_link_order(padding_statement *p) {
  qel_section *os = p->output_section;
  check_owner(os);
  if (!takes_contents(os))
    return;
  link_order *lo = new_order(os);
  lo->type = link_order_data;
  lo->offset = p->output_offset;
  lo->size = p->size;
  // The pattern is shared with the statement, not copied, so the fill must stay alive and
  // unchanged until the final link is done.
  lo->u.data.contents = p->fill->data;
  lo->u.data.size = p->fill->size;
}

}  // namespace

// Kinds not listed add no order. Orders are created in the sequence in which the statements are
// walked.
void build_link_order(lang_statement_union *statement) {
  switch (statement->header.kind) {
  case stmt_data: data_link_order(&statement->data_statement); break;
  case stmt_reloc: reloc_link_order(&statement->reloc_statement); break;
  case stmt_input_section: input_link_order(statement->input_section.section); break;
  case stmt_padding: padding_link_order(&statement->padding_statement); break;
  default: break;
  }
}

// ---------------------------------------------------------------------------
// Splitting.

namespace {

// Matches names such as .stabstr or .stab.indexstr, but not .stab itself, whose last three letters
// are "tab".
bool unsplittable_name(const char *name) {
  size_t len = std::strlen(name);
  if (std::strncmp(name, ".stab", 5) == 0 && len >= 3 && std::strcmp(name + len - 3, "str") == 0)
    return true;
  return std::strcmp(name, "$PYX_STRINGS$") == 0;
}

// Makes an empty section with the attributes of s under a fresh name, plus a symbol of that name
// at its start. The caller sets the size, moves the orders and corrects the addresses.
qel_section *clone_section(qel_file *output, qel_section *s, int *count) {
  size_t len = std::strlen(s->name);
  char *tname = static_cast<char *>(xmalloc(len + 1));
  std::memcpy(tname, s->name, len + 1);
  // A trailing "." with digits (or a lone trailing ".") goes.
  size_t i = len;
  // s may itself be a clone, so its number goes first and suffixes don't pile up: .text.12 becomes
  // .text, while .data1 keeps its digit because no dot precedes it.
  while (i > 0 && ISDIGIT(tname[i - 1]))
    i--;
  if (i > 0 && tname[i - 1] == '.')
    tname[i - 1] = 0;
  // COFF section names have eight characters, so five are kept to leave room for the suffix:
  // .rodata becomes .roda.
  if (output->target->flavour == flavour_coff && std::strlen(tname) > 5) {
    if (std::strncmp(tname, ".stab", 5) == 0 || std::strcmp(tname, "$PYX_SYMBOLS$") == 0)
      einfo("%F%P: cannot create split section name for %s\n", s->name);
    tname[5] = 0;
  }
  char *sname = qel_get_unique_section_name(output, tname, count);
  std::free(tname);
  qel_section *n = sname != nullptr ? qel_make_section_anyway(output, sname) : nullptr;
  // Each step runs only if the one before succeeded, so the null test on h below covers the name,
  // the section and the symbol.
  link_hash_entry *h = n != nullptr && link_info.hash != nullptr
                           ? qel_link_hash_lookup(link_info.hash, sname, true, true, false)
                           : nullptr;
  if (h == nullptr)
    einfo("%F%P: clone section failed: %E\n");
  h->type = link_hash_defined;
  h->u.def.value = 0;
  h->u.def.section = n;
  n->flags = s->flags;
  n->vma = s->vma;
  n->user_set_vma = s->user_set_vma;
  n->lma = s->lma;
  n->size = 0;
  n->output_offset = s->output_offset;
  n->output_section = n;
  n->orelocation = nullptr;
  n->reloc_count = 0;
  n->alignment_power = s->alignment_power;
  output->target->copy_private_section_data(output, s, output, n);
  return n;
}

}  // namespace

// Fills each piece greedily and opens a new one at the order that would reach a limit. count is
// shared by all sections, so the numbering of clones carries on from one to the next.
void split_output_sections(qel_file *output, qel_link_info *info) {
  int count = 1;
  for (qel_section *original = output->sections; original; original = original->next) {
    unsigned relocs = 0, lines = 0;
    qel_size sizes = 0;
    qel_section *cursor = original;
    link_order *last = nullptr;
    for (link_order *p = cursor->link_order_head.link_order; p != nullptr; p = p->next) {
      unsigned this_relocs = 0, this_lines = 0;
      qel_size this_size = 0;
      if (p->type == link_order_indirect) {
        qel_section *sec = p->u.indirect.section;
        if (info->strip == strip_none || info->strip == strip_some)
          this_lines = sec->lineno_count;
        if (info->relocatable)
          this_relocs = sec->reloc_count;
        this_size = sec->size;
      } else if (info->relocatable && (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc)) {
        this_relocs = 1;
      }
      // The first order of a piece stays however large it is, so no piece is left empty. Totals
      // must stay below the limit: with split_by_file 0x1000, two inputs of 0x800 are parted. The
      // sums are widened so that they cannot wrap.
      bool stays = last == nullptr ||
                   (uint64_t(relocs) + this_relocs < config.split_by_reloc &&
                    uint64_t(lines) + this_lines < config.split_by_reloc && sizes + this_size < config.split_by_file) ||
                   unsplittable_name(cursor->name);
      if (stays) {
        last = p;
        relocs += this_relocs;
        lines += this_lines;
        sizes += this_size;
        continue;
      }
      qel_section *n = clone_section(output, cursor, &count);
      // This order and all after it move to the clone.
      n->link_order_head.link_order = p;
      n->link_order_tail.link_order = cursor->link_order_tail.link_order;
      cursor->link_order_tail.link_order = last;
      last->next = nullptr;
      // The cut falls at the first moved order. With size 0x1800, vma 0x4000 and p at 0x1000, the
      // clone gets size 0x800 and vma 0x5000, and an order at 0x1400 moves to 0x400. The clone's
      // size must be taken before the cursor's is cut down.
      qel_vma shift = p->offset;
      n->size = cursor->size - shift;
      cursor->size = shift;
      n->vma = cursor->vma + shift;
      n->lma = cursor->lma + shift;
      for (link_order *q = p; q != nullptr; q = q->next) {
        q->offset -= shift;
        if (q->type == link_order_indirect) {
          qel_section *sec = q->u.indirect.section;
          // The input section's own placement must follow its order, or addresses computed from it
          // would still refer to the old piece.
          sec->output_section = n;
          sec->output_offset = q->offset;
        }
      }
      // p opens the new piece, so the totals restart with its share instead of zero.
      relocs = this_relocs;
      lines = this_lines;
      sizes = this_size;
      cursor = n;
      last = p;
    }
  }
}

void vywrite() {
  // An error left over from an earlier pass would hide the case below where the final link has
  // already reported its own failure.
  qel_set_error(error_none);
  // Mapping chains the input sections of an output section through the
  // fields its link orders use; stripping empty sections clears them, but
  // a relocatable link strips nothing, and link orders appended behind an
  // input section would corrupt it.
  if (!stripped_excluded_sections)
    for (qel_section *s = link_info.output_file->sections; s; s = s->next) {
      s->link_order_head.link_order = nullptr;
      s->link_order_tail.link_order = nullptr;
    }
  lang_for_each_statement(build_link_order);
  // All bits set in both limits means no splitting was asked for.
  if (config.split_by_reloc != ~uint32_t(0) || config.split_by_file != ~uint64_t(0))
    split_output_sections(link_info.output_file, &link_info);
  qel_file *out = link_info.output_file;
  if (!out->target->final_link(out, &link_info)) {
    // Errors the final link reported itself leave no library error.
    if (qel_get_error() == error_none)
      xexit(1);
    einfo("%F%P: final link failed: %E\n");
  }
}
