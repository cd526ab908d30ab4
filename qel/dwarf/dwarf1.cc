// DWARF 1 source lookup. Units, line tables and function lists are read
// lazily, once, on the file's memory; sibling walks that do not lead
// forward end, and nothing is read outside the loaded sections.
#include "qel/dwarf/dwarf1.h"

#include <cstdlib>

#include "qel/core/cursor.h"
#include "qel/dwarf/dwarf2-internal.h"
#include "qel/elf/elf-qel.h"

namespace {

enum : unsigned int {
  FORM_ADDR = 1,
  FORM_REF = 2,
  FORM_BLOCK2 = 3,
  FORM_BLOCK4 = 4,
  FORM_DATA2 = 5,
  FORM_DATA4 = 6,
  FORM_DATA8 = 7,
  FORM_STRING = 8,
  // The low four bits of an attribute code give the form of its value: AT_name, 0x0038, masks to
  // 8, FORM_STRING, and AT_sibling, 0x0012, masks to 2, FORM_REF.
  FORM_MASK = 0xf,

  AT_sibling = 0x0012,
  AT_name = 0x0038,
  AT_stmt_list = 0x0106,
  AT_low_pc = 0x0111,
  AT_high_pc = 0x0121,

  TAG_padding = 0,
  TAG_entry_point = 0x03,
  TAG_global_subroutine = 0x06,
  TAG_compile_unit = 0x11,
  TAG_subroutine = 0x14,
  TAG_inlined_subroutine = 0x1d,
};

// Four bytes of length and two of tag; a shorter entry has no room for a tag and is taken as
// padding.
constexpr unsigned int die_min_length = 6;
constexpr unsigned int line_header_size = 8;
// One row is a 4-byte line, a 2-byte position and a 4-byte address offset with no padding between
// them, so rows are read field by field.
constexpr unsigned int line_row_size = 10;

// What parse_die keeps of one entry. Absent attributes stay zero, so an entry without addresses
// has the range 0 to 0, which no address falls in.
struct die_info {
  uint32_t length;
  uint32_t sibling;
  uint32_t low_pc;
  uint32_t high_pc;
  uint32_t stmt_list_offset;
  const char *name;
  // Kept apart from the offset because 0 is a valid offset into the line section.
  bool has_stmt_list;
  uint16_t tag;
};

struct dwarf1_line {
  uint32_t addr;
  uint32_t line;
};

struct dwarf1_func {
  dwarf1_func *prev;
  const char *name;
  uint32_t low_pc;
  uint32_t high_pc;
};

// One compilation unit, on the file's memory. Its line rows and functions are filled in only when
// a lookup lands in its address range.
struct dwarf1_unit {
  dwarf1_unit *prev;
  const char *name;
  uint32_t low_pc;
  uint32_t high_pc;
  bool has_stmt_list;
  uint32_t stmt_list_offset;
  bool has_first_child;
  qel_size first_child;
  uint32_t line_count;
  dwarf1_line *linenumber_table;
  dwarf1_func *func_list;
  bool funcs_read;
};

}  // namespace

struct dwarf1_stash {
  qel_file *file;
  qel_symbol **syms;
  // Head of the units parsed so far, newest first, linked through prev.
  dwarf1_unit *lastUnit;
  qel_byte *debug_section;  // null: absent or not loadable
  qel_size debug_size;
  qel_byte *line_section;
  qel_size line_size;
  // Offset of the top-level entry at which the next walk resumes; it persists between lookups.
  qel_size currentDie;
};

namespace {

qel_size read_size(const qel_section *s) {
  return s->rawsize != 0 ? s->rawsize : s->size;
}

// The section's contents relocated into a block on the file's memory.
qel_byte *load_section(qel_file *file, qel_section *s, qel_symbol **symbols) {
  // The block holds the larger of the two sizes, so the read_size bytes that are later parsed lie
  // inside it whichever size that picks.
  qel_size room = s->rawsize > s->size ? s->rawsize : s->size;
  auto *data = static_cast<qel_byte *>(qel_alloc(file, room ? room : 1));
  if (data == nullptr)
    return nullptr;
  return dwarf2::read_relocated(file, s, data, symbols);
}

// Parses the entry at `at`; false when it does not fit in the data.
bool parse_die(const dwarf1_stash *stash, qel_size at, die_info *die) {
  *die = die_info{};
  qel_cursor c(qel_span{stash->debug_section, stash->debug_size}, stash->file->target->byteorder);
  if (!c.seek(at) || !c.u32(&die->length) || die->length == 0)
    return false;
  qel_size end = 0;
  if (qel_add_overflows(at, die->length, &end) || end >= stash->debug_size)
    return false;
  // Padding is a success with sibling 0: that ends the walk over a unit's children, while the
  // top-level walk steps over the entry by its length.
  if (die->length < die_min_length) {
    die->tag = TAG_padding;
    return true;
  }
  // This cursor stops at the entry's own end, so a damaged attribute cannot run on into the next
  // entry. The seek skips the length already read.
  qel_cursor e(qel_span{stash->debug_section, end}, stash->file->target->byteorder);
  if (!e.seek(at + 4) || !e.u16(&die->tag))
    return false;
  uint16_t attr;
  // An attribute cut off by the end of its entry ends the entry there.
  while (!e.at_end() && e.u16(&attr)) {
    bool ok = true;
    uint32_t v32 = 0;
    // The form alone decides how many bytes to consume, so attributes of no interest are stepped
    // over too. The tests below compare the whole code, which settles name and form together.
    switch (attr & FORM_MASK) {
    case FORM_DATA2: {
      uint16_t v;
      ok = e.u16(&v);
      break;
    }
    case FORM_DATA4:
    case FORM_REF:
      ok = e.u32(&v32);
      if (ok && attr == AT_sibling)
        die->sibling = v32;
      else if (ok && attr == AT_stmt_list) {
        die->stmt_list_offset = v32;
        die->has_stmt_list = true;
      }
      break;
    case FORM_DATA8: ok = e.skip(8); break;
    case FORM_ADDR:
      ok = e.u32(&v32);
      if (ok && attr == AT_low_pc)
        die->low_pc = v32;
      else if (ok && attr == AT_high_pc)
        die->high_pc = v32;
      break;
    case FORM_BLOCK2: {
      uint16_t n;
      ok = e.u16(&n) && e.skip(n);
      break;
    }
    case FORM_BLOCK4: {
      uint32_t n;
      ok = e.u32(&n) && e.skip(n);
      break;
    }
    case FORM_STRING: {
      std::string_view text;
      ok = e.cstring(&text);
      // The name points into the loaded section, not at a copy, so that block must live as long as
      // the units and functions do.
      if (ok && attr == AT_name)
        die->name = text.data();
      break;
    }
    default: break;
    }
    if (!ok)
      break;
  }
  return true;
}

bool parse_line_table(dwarf1_stash *stash, dwarf1_unit *unit) {
  if (stash->line_section == nullptr) {
    qel_section *s = qel_get_section_by_name(stash->file, ".line");
    if (s == nullptr)
      return false;
    stash->line_section = load_section(stash->file, s, stash->syms);
    if (stash->line_section == nullptr)
      return false;
    stash->line_size = read_size(s);
  }
  qel_cursor c(qel_span{stash->line_section, stash->line_size}, stash->file->target->byteorder);
  // An offset or header that does not serve is not a failure: the unit keeps no rows, and the
  // caller goes on to look for a function.
  if (unit->stmt_list_offset >= stash->line_size || !c.seek(unit->stmt_list_offset))
    return true;  // no rows
  uint32_t length = 0, base = 0;
  if (!c.u32(&length) || !c.u32(&base) || length < line_header_size)
    return true;
  qel_cursor rows;
  // The length counts its own 8-byte header and is cut to what the section holds. A length of 38
  // leaves 30 bytes, which is 3 rows; a partial row at the end is dropped.
  if (!c.sub(length - line_header_size < c.remaining() ? length - line_header_size : c.remaining(), &rows))
    return true;
  uint32_t count = static_cast<uint32_t>(rows.size() / line_row_size);
  if (count == 0)
    return true;
  unit->linenumber_table = static_cast<dwarf1_line *>(qel_alloc2(stash->file, count, sizeof(dwarf1_line)));
  if (unit->linenumber_table == nullptr)
    return false;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t line = 0, offset = 0;
    uint16_t position;
    if (!rows.u32(&line) || !rows.u16(&position) || !rows.u32(&offset))
      break;
    // Row addresses are offsets from the table's base. The count rises only after a row is stored,
    // so a search never sees an unfilled row.
    unit->linenumber_table[i] = {base + offset, line};
    unit->line_count = i + 1;
  }
  return true;
}

// The functions among the unit's children.
bool parse_functions_in_unit(dwarf1_stash *stash, dwarf1_unit *unit) {
  if (!unit->has_first_child)
    return true;
  // Siblings are followed without descending, so functions nested inside another child are not
  // listed.
  for (qel_size at = unit->first_child; at < stash->debug_size;) {
    die_info die;
    if (!parse_die(stash, at, &die))
      return false;
    if (die.tag == TAG_global_subroutine || die.tag == TAG_subroutine || die.tag == TAG_inlined_subroutine ||
        die.tag == TAG_entry_point) {
      auto *func = static_cast<dwarf1_func *>(qel_zalloc(stash->file, sizeof(dwarf1_func)));
      if (func == nullptr)
        return false;
      func->name = die.name;
      func->low_pc = die.low_pc;
      func->high_pc = die.high_pc;
      func->prev = unit->func_list;
      unit->func_list = func;
    }
    // A sibling that does not lead forward ends the walk.
    if (die.sibling == 0 || die.sibling <= at)
      break;
    at = die.sibling;
  }
  return true;
}

bool dwarf1_unit_find_nearest_line(dwarf1_stash *stash, dwarf1_unit *unit, uint32_t addr, const char **filename,
                                   const char **functionname, unsigned int *line) {
  // Ranges include low_pc and exclude high_pc. A unit without a line table is given up here,
  // before its functions are looked at.
  if (!(unit->low_pc <= addr && addr < unit->high_pc) || !unit->has_stmt_list)
    return false;
  if (unit->linenumber_table == nullptr && !parse_line_table(stash, unit))
    return false;
  if (!unit->funcs_read) {
    // Set before parsing, so a list that fails partway is not read again and added twice; later
    // lookups use the functions gathered until then.
    unit->funcs_read = true;
    if (!parse_functions_in_unit(stash, unit))
      return false;
  }
  bool line_found = false, func_found = false;
  for (uint32_t i = 0; i + 1 < unit->line_count; i++)
    if (unit->linenumber_table[i].addr <= addr && addr < unit->linenumber_table[i + 1].addr) {
      *filename = unit->name;
      *line = unit->linenumber_table[i].line;
      line_found = true;
      break;
    }
  // The list is newest first, so where ranges overlap the function read last is chosen.
  for (dwarf1_func *f = unit->func_list; f != nullptr; f = f->prev)
    if (f->low_pc <= addr && addr < f->high_pc) {
      *functionname = f->name;
      func_found = true;
      break;
    }
  return line_found || func_found;
}

}  // namespace

bool _qel_dwarf1_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                                   const char **filename, const char **functionname, unsigned int *line) {
  *filename = nullptr;
  *functionname = nullptr;
  *line = 0;
  // Addresses in this format are read as 32 bits, so the sum is cut to the same width before
  // comparing.
  auto addr = static_cast<uint32_t>(offset + section->vma);
  dwarf1_stash *stash = elf_tdata(file)->dwarf1_line_info;
  if (stash == nullptr) {
    stash = static_cast<dwarf1_stash *>(qel_zalloc(file, sizeof(dwarf1_stash)));
    if (stash == nullptr)
      return false;
    // Attached before loading, so a missing or unloadable section is remembered: later calls find
    // the null debug_section and stop without trying again.
    elf_tdata(file)->dwarf1_line_info = stash;
    qel_section *s = qel_get_section_by_name(file, ".debug");
    if (s == nullptr)
      return false;
    stash->debug_section = load_section(file, s, symbols);
    if (stash->debug_section == nullptr)
      return false;
    stash->debug_size = read_size(s);
    stash->currentDie = 0;
    stash->file = file;
    stash->syms = symbols;
  }
  if (stash->debug_section == nullptr)
    return false;

  // Units already parsed are tried first; the section is walked further only when none of them
  // covers the address.
  for (dwarf1_unit *u = stash->lastUnit; u != nullptr; u = u->prev)
    if (u->low_pc <= addr && addr < u->high_pc)
      return dwarf1_unit_find_nearest_line(stash, u, addr, filename, functionname, line);

  while (stash->currentDie < stash->debug_size) {
    die_info die;
    qel_size at = stash->currentDie;
    if (!parse_die(stash, at, &die))
      return false;
    if (die.tag == TAG_compile_unit) {
      auto *unit = static_cast<dwarf1_unit *>(qel_zalloc(file, sizeof(dwarf1_unit)));
      if (unit == nullptr)
        return false;
      unit->name = die.name;
      unit->low_pc = die.low_pc;
      unit->high_pc = die.high_pc;
      unit->has_stmt_list = die.has_stmt_list;
      unit->stmt_list_offset = die.stmt_list_offset;
      // This cannot overflow: parse_die has already checked that the entry ends inside the
      // section.
      qel_size after = at + die.length;
      // Children lie between the end of the unit's entry and its sibling. When the two offsets
      // coincide the unit has none.
      if (die.sibling != 0 && after < stash->debug_size && die.sibling != after) {
        unit->has_first_child = true;
        unit->first_child = after;
      }
      unit->prev = stash->lastUnit;
      stash->lastUnit = unit;
      if (unit->low_pc <= addr && addr < unit->high_pc)
        return dwarf1_unit_find_nearest_line(stash, unit, addr, filename, functionname, line);
    }
    // A sibling that does not lead forward ends the walk.
    if (die.sibling != 0) {
      if (die.sibling <= at) {
        // Moving to the end of the data keeps later lookups from walking again.
        stash->currentDie = stash->debug_size;
        break;
      }
      stash->currentDie = die.sibling;
    } else {
      // Without a sibling the walk steps to the following entry. parse_die refuses a zero length,
      // so this makes progress.
      stash->currentDie = at + die.length;
    }
  }
  return false;
}
