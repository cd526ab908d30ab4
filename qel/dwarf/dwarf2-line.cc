// DWARF 2-4 line programs: the header with its directory and file tables,
// every opcode of the program, rows kept in address order per sequence
// (also when they arrive out of order), sequences sorted and trimmed so
// that a lookup is one halving plus a walk down one sequence.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/dwarf/dwarf2-internal.h"
#include "support/filenames.h"

namespace dwarf2 {

namespace {

// Turns one unit's line program into rows sorted by address and answers address lookups from them.
// decode_line_info loads the line section, lets read_line_header fill the directory and file
// tables, then calls decode_sequence until the program is used up; that runs the opcodes and hands
// its rows to add_line_info. The rows of a sequence hang from last_line, highest first. At the end
// sort_line_sequences turns the sequence list into an array of disjoint ranges, which
// lookup_address_in_line_info_table needs for its halving. Rows and that array live on the file's
// memory, the directory and file tables on the heap.
constexpr unsigned int table_grow = 5;

enum : unsigned int {
  DW_LNS_extended_op = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,

  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
  DW_LNE_set_discriminator = 4,
  DW_LNE_HP_source_file_correlation = 0x80,
};

constexpr uint32_t dwarf64_escape = 0xffffffff;
constexpr unsigned int highest_opcode = 255;

// Gives a heap block, as heap_join does, so a result of concat_filename is released with free
// whichever branch built it.
char *heap_copy(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr)
    qel_set_error(error_no_memory);
  return copy;
}

char *heap_join(const char *a, const char *b, const char *c) {
  // The 2 covers one slash and the ending NUL; a third part adds its length and one more slash.
  // "/src" and "a.c" take 4 + 3 + 2 = 9 bytes.
  size_t n = strlen(a) + strlen(b) + (c ? strlen(c) + 1 : 0) + 2;
  auto *text = static_cast<char *>(malloc(n));
  if (text == nullptr) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  if (c != nullptr)
    snprintf(text, n, "%s/%s/%s", a, b, c);
  else
    snprintf(text, n, "%s/%s", a, b);
  return text;
}

// Row order: a sorts after b.
bool new_line_sorts_after(const line_info *a, const line_info *b) {
  // At the same address and op_index an ordinary row sorts after an end row, and two rows of the
  // same kind sort neither way.
  return a->address > b->address ||
         (a->address == b->address &&
          (a->op_index > b->op_index || (a->op_index == b->op_index && !a->end_sequence && b->end_sequence)));
}

// Files a row into the newest sequence and keeps the rows linked through `older` from highest to
// lowest. The cheap cases are tried first: replace the head, open a sequence, go on top, go below
// lcl_head. The full walk comes last.
bool add_line_info(line_info_table *table, qel_vma address, unsigned char op_index, const char *filename,
                   unsigned int line, unsigned int column, unsigned int discriminator, int end_sequence) {
  auto *info = static_cast<line_info *>(qel_zalloc(table->file, sizeof(line_info)));
  if (info == nullptr)
    return false;
  info->address = address;
  info->op_index = op_index;
  info->line = line;
  info->column = column;
  info->discriminator = discriminator;
  info->end_sequence = static_cast<uint8_t>(end_sequence);
  if (filename != nullptr && filename[0] != '\0') {
    // The row needs its own copy, because decode_sequence frees its name when the file changes or
    // the sequence ends.
    size_t n = strlen(filename) + 1;
    info->filename = static_cast<char *>(qel_alloc(table->file, n));
    if (info->filename == nullptr)
      return false;
    memcpy(info->filename, filename, n);
  }

  line_sequence *seq = table->sequences;
  // This test stands before the one for a finished sequence, so a repeated end row at the same
  // place replaces the first one and does not open a sequence of its own.
  if (seq != nullptr && seq->last_line->address == address && seq->last_line->op_index == op_index &&
      seq->last_line->end_sequence == end_sequence) {
    // Only the last row received at one place stays.
    if (table->lcl_head == seq->last_line)
      table->lcl_head = info;
    info->older = seq->last_line->older;
    seq->last_line = info;
  } else if (seq == nullptr || seq->last_line->end_sequence) {
    seq = static_cast<line_sequence *>(malloc(sizeof(line_sequence)));
    if (seq == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
    seq->low_pc = address;
    seq->last_line = info;
    seq->older = table->sequences;
    table->sequences = seq;
    table->lcl_head = info;
    table->num_sequences++;
  } else if (new_line_sorts_after(info, seq->last_line)) {
    info->older = seq->last_line;
    seq->last_line = info;
    if (table->lcl_head == nullptr)
      table->lcl_head = info;
  } else if (!new_line_sorts_after(info, table->lcl_head) &&
             (table->lcl_head->older == nullptr || new_line_sorts_after(info, table->lcl_head->older))) {
    // lcl_head is the row above the last slot filled out of order, so a rising run of late rows
    // needs no walk. When 0x10, 0x40, 0x20, 0x30 arrive, 0x20 walks and leaves lcl_head on 0x40;
    // 0x30 then fits between 0x40 and 0x20 at once.
    info->older = table->lcl_head->older;
    table->lcl_head->older = info;
  } else {
    // Walks down until the row fits between li2 and li1. If it sorts below them all, li1 ends as
    // null and the row goes in behind li2, the oldest.
    line_info *li2 = seq->last_line;
    line_info *li1 = li2->older;
    while (li1 != nullptr) {
      if (!new_line_sorts_after(info, li2) && new_line_sorts_after(info, li1))
        break;
      li2 = li1;
      li1 = li1->older;
    }
    table->lcl_head = li2;
    info->older = li2->older;
    li2->older = info;
  }
  // A late row can lie below the first one received, and the lookup rejects addresses under low_pc
  // without looking at the rows.
  if (address < seq->low_pc)
    seq->low_pc = address;
  return true;
}

void free_line_table_arrays(line_info_table *table) {
  free(table->files);
  free(table->dirs);
  table->files = nullptr;
  table->dirs = nullptr;
}

void free_sequence_list(line_info_table *table) {
  for (line_sequence *s = table->sequences; s != nullptr;) {
    line_sequence *older = s->older;
    free(s);
    s = older;
  }
  table->sequences = nullptr;
}

bool append_dir(line_info_table *table, const char *dir) {
  // The block is full exactly when the count is a multiple of table_grow (0, 5, 10), which holds
  // as long as entries are added one at a time.
  if (table->num_dirs % table_grow == 0) {
    auto *grown = static_cast<const char **>(realloc(table->dirs, (table->num_dirs + table_grow) * sizeof(char *)));
    if (grown == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
    table->dirs = grown;
  }
  table->dirs[table->num_dirs++] = dir;
  return true;
}

// A file entry after its name: directory, time and length.
bool read_file_entry(qel_cursor *c, line_info_table *table, const char *name) {
  uint64_t dir, time, size;
  if (!c->uleb128(&dir) || !c->uleb128(&time) || !c->uleb128(&size))
    return false;
  if (table->num_files % table_grow == 0) {
    // On failure the old block stays in table->files, where the clean-up of decode_line_info still
    // finds it.
    auto *grown = static_cast<line_file_entry *>(
        realloc(table->files, (table->num_files + table_grow) * sizeof(line_file_entry)));
    if (grown == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
    table->files = grown;
  }
  // The name is not copied. It points into the loaded line section, as the directory names do, so
  // the tables must not be used after that block is freed.
  table->files[table->num_files++] = {name, static_cast<uint32_t>(dir), static_cast<uint32_t>(time),
                                      static_cast<uint32_t>(size)};
  return true;
}

// For equal starts the sequence with the higher end comes first, so that the trimming in
// sort_line_sequences meets the longer one first and drops the shorter as nested.
int compare_sequences(const void *a, const void *b) {
  auto *x = static_cast<const line_sequence *>(a);
  auto *y = static_cast<const line_sequence *>(b);
  if (x->low_pc != y->low_pc)
    return x->low_pc < y->low_pc ? -1 : 1;
  if (x->last_line->address != y->last_line->address)
    return x->last_line->address > y->last_line->address ? -1 : 1;
  if (x->last_line->op_index != y->last_line->op_index)
    return x->last_line->op_index > y->last_line->op_index ? -1 : 1;
  return 0;
}

// Moves the sequences from their heap nodes into one array, sorts it and removes overlaps. The
// list is gone afterwards on failure too, so the caller has just the directory and file arrays
// left to free.
bool sort_line_sequences(line_info_table *table) {
  if (table->num_sequences == 0)
    return true;
  auto *array = static_cast<line_sequence *>(qel_alloc2(table->file, table->num_sequences, sizeof(line_sequence)));
  if (array == nullptr) {
    free_sequence_list(table);
    return false;
  }
  unsigned int n = 0;
  for (line_sequence *s = table->sequences; s != nullptr && n < table->num_sequences;) {
    line_sequence *older = s->older;
    array[n] = *s;
    array[n].older = nullptr;
    n++;
    free(s);
    s = older;
  }
  table->sequences = nullptr;
  qsort(array, n, sizeof(line_sequence), compare_sequences);

  unsigned int kept = n == 0 ? 0 : 1;
  qel_vma last_high = n == 0 ? 0 : array[0].last_line->address;
  for (unsigned int i = 1; i < n; i++) {
    // With [0x100,0x200), [0x140,0x180) and [0x1c0,0x240), the second is dropped and the third is
    // cut to start at 0x200. The halving in the lookup relies on ranges that do not overlap.
    if (array[i].low_pc < last_high) {
      if (array[i].last_line->address <= last_high)
        continue;  // nested in the one before
      array[i].low_pc = last_high;
    }
    last_high = array[i].last_line->address;
    array[kept++] = array[i];
  }
  table->sequences = array;
  table->num_sequences = kept;
  return true;
}

// The header fields the program needs.
struct line_header {
  uint8_t min_inst_length;
  uint8_t max_ops_per_insn;
  // Signed, because a special opcode can also move the line backwards.
  int8_t line_base;
  uint8_t line_range;
  // The first special opcode; lower numbers are standard opcodes, and 0 introduces an extended
  // one.
  uint8_t opcode_base;
  const qel_byte *opcode_lengths;  // opcode_base - 1 bytes
};

// Advances the address and operation index by `advance` operations.
void advance_ops(const line_header &h, uint64_t advance, qel_vma *address, unsigned char *op_index) {
  if (h.max_ops_per_insn == 1) {
    *address += advance * h.min_inst_length;
  } else {
    // With 4 operations per instruction, a minimum length of 16 and op_index 3, an advance of 6
    // makes 9 operations: the address grows by 2 * 16 = 32 and op_index becomes 1.
    // read_line_header has rejected a divisor of 0.
    uint64_t ops = *op_index + advance;
    *address += (ops / h.max_ops_per_insn) * h.min_inst_length;
    *op_index = static_cast<unsigned char>(ops % h.max_ops_per_insn);
  }
}

// Runs one sequence of the program; false when decoding fails.
bool decode_sequence(comp_unit *unit, line_info_table *table, const line_header &h, qel_cursor *c) {
  qel_vma address = 0;
  unsigned char op_index = 0;
  char *filename = table->num_files ? concat_filename(table, 1) : nullptr;
  unsigned int line = 1, column = 0, discriminator = 0;
  // Starts as a reversed range, so the first row sets both ends.
  qel_vma low_pc = ~qel_vma{0}, high_pc = 0;
  auto fail = [&]() {
    free(filename);
    return false;
  };
  auto row = [&](int end) {
    if (!add_line_info(table, address, op_index, filename, line, column, discriminator, end))
      return false;
    // A discriminator holds for one row, so it returns to 0 once that row is stored.
    discriminator = 0;
    if (address < low_pc)
      low_pc = address;
    if (address > high_pc)
      high_pc = address;
    return true;
  };

  for (;;) {
    uint8_t op;
    if (!c->u8(&op))
      return fail();  // the program ends inside a sequence
    if (op >= h.opcode_base) {
      // A special opcode steps address and line together and emits a row. With opcode_base 13,
      // line_base -5 and line_range 14, opcode 75 gives 62: 62 / 14 = 4 operations forward, and -5
      // + 62 % 14 = 1 line forward.
      unsigned int adjusted = op - h.opcode_base;
      advance_ops(h, adjusted / h.line_range, &address, &op_index);
      line += h.line_base + static_cast<int>(adjusted % h.line_range);
      if (!row(0))
        return fail();
      continue;
    }
    switch (op) {
    case DW_LNS_extended_op: {
      uint64_t length;
      uint8_t sub;
      if (!c->uleb128(&length) || !c->u8(&sub))
        return fail();
      switch (sub) {
      case DW_LNE_end_sequence:
        if (!row(1))
          return fail();
        // Must follow the end row, whose address raises high_pc to the exclusive end of the
        // sequence.
        if (!arange_add(unit, &unit->ranges, low_pc, high_pc))
          return fail();
        free(filename);
        return true;
      case DW_LNE_set_address:
        if (!read_address(unit, c, &address))
          return fail();
        op_index = 0;
        break;
      case DW_LNE_define_file: {
        std::string_view name;
        // Adds to the same table the header filled, so a later DW_LNS_set_file can name the new
        // entry.
        if (!c->cstring(&name) || !read_file_entry(c, table, name.data()))
          return fail();
        break;
      }
      case DW_LNE_set_discriminator: {
        uint64_t d;
        if (!c->uleb128(&d))
          return fail();
        discriminator = static_cast<unsigned int>(d);
        break;
      }
      case DW_LNE_HP_source_file_correlation:
        // The length counts the sub-opcode already read, so length - 1 bytes remain; a length of 0
        // would wrap around.
        if (length == 0 || !c->skip(length - 1))
          return fail();
        break;
      default: dwarf_error("Dwarf Error: mangled line number section."); return fail();
      }
      break;
    }
    case DW_LNS_copy:
      if (!row(0))
        return fail();
      break;
    case DW_LNS_advance_pc: {
      uint64_t n;
      if (!c->uleb128(&n))
        return fail();
      advance_ops(h, n, &address, &op_index);
      break;
    }
    case DW_LNS_advance_line: {
      int64_t n;
      if (!c->sleb128(&n))
        return fail();
      line += static_cast<unsigned int>(n);
      break;
    }
    case DW_LNS_set_file: {
      uint64_t n;
      if (!c->uleb128(&n))
        return fail();
      free(filename);
      // A number beyond 32 bits is clamped, because cutting 0x100000001 down would name file 1.
      filename = concat_filename(table, n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(n));
      break;
    }
    case DW_LNS_set_column: {
      uint64_t n;
      if (!c->uleb128(&n))
        return fail();
      column = static_cast<unsigned int>(n);
      break;
    }
    case DW_LNS_negate_stmt:
    case DW_LNS_set_basic_block: break;
    case DW_LNS_const_add_pc:
      // The address step of opcode 255 without a row: with opcode_base 13 and line_range 14, 242 /
      // 14 = 17 operations.
      advance_ops(h, (highest_opcode - h.opcode_base) / h.line_range, &address, &op_index);
      break;
    case DW_LNS_fixed_advance_pc: {
      uint16_t n;
      if (!c->u16(&n))
        return fail();
      // Added as it stands, not scaled by min_inst_length as the other advances are.
      address += n;
      op_index = 0;
      break;
    }
    default:
      // The header gives the operand count of a standard opcode that has no case here, so its
      // operands can be skipped and decoding goes on.
      for (unsigned int i = 0; i < h.opcode_lengths[op - 1]; i++)
        if (!c->skip_leb128())
          return fail();
      break;
    }
  }
}

// Reads the header at the unit's offset into `h` and the tables, and
// gives a cursor over the program's opcodes.
bool read_line_header(comp_unit *unit, line_info_table *table, dwarf2_stash *stash, line_header *h,
                      qel_cursor *program) {
  qel_cursor c(stash->line.span(), unit->file->target->byteorder);
  if (!c.seek(unit->line_offset))
    return false;
  uint32_t length32;
  uint64_t length = 0;
  unsigned int offset_size = 4;
  if (!c.u32(&length32))
    return false;
  length = length32;
  if (length32 == dwarf64_escape) {
    if (!c.u64(&length))
      return false;
    offset_size = 8;
  } else if (length32 == 0 && unit->addr_size == 8) {
    // A first word of 0 in a unit with 8-byte addresses means that the length is in the next
    // 4-byte word and that the header's offsets take 8 bytes.
    if (!c.u32(&length32))
      return false;
    length = length32;
    offset_size = 8;
  }
  // A program longer than the data ends the unit without a result.
  qel_cursor prog;
  if (!c.sub(length, &prog))
    return false;
  uint16_t version;
  uint64_t header_length;
  if (!prog.u16(&version))
    return false;
  if (version < 2 || version > 4) {
    dwarf_error("Dwarf Error: Unhandled .debug_line version %d.", version);
    return false;
  }
  uint8_t default_is_stmt;
  if (!prog.uint(offset_size, &header_length) || !prog.u8(&h->min_inst_length))
    return false;
  // The field exists from version 4 on. Older programs keep 1, with which advance_ops leaves
  // op_index alone.
  h->max_ops_per_insn = 1;
  if (version >= 4 && !prog.u8(&h->max_ops_per_insn))
    return false;
  if (h->max_ops_per_insn == 0) {
    dwarf_error("Dwarf Error: Invalid maximum operations per instruction.");
    return false;
  }
  uint8_t line_base;
  if (!prog.u8(&default_is_stmt) || !prog.u8(&line_base) || !prog.u8(&h->line_range) || !prog.u8(&h->opcode_base))
    return false;
  h->line_base = static_cast<int8_t>(line_base);
  // Special opcodes and DW_LNS_const_add_pc divide by this value.
  if (h->line_range == 0) {
    dwarf_error("Dwarf Error: Invalid line range 0 in .debug_line.");
    return false;
  }
  qel_span lengths{};
  // Opcode 0 has no length byte, so an opcode_base of 13 means 12 bytes; a base of 0 would wrap
  // the count.
  if (h->opcode_base == 0 || !prog.take(h->opcode_base - 1u, &lengths))
    return false;
  h->opcode_lengths = lengths.data;
  for (;;) {
    std::string_view dir;
    if (!prog.cstring(&dir))
      return false;
    if (dir.empty())
      break;
    if (!append_dir(table, dir.data()))
      return false;
  }
  for (;;) {
    std::string_view name;
    if (!prog.cstring(&name))
      return false;
    if (name.empty())
      break;
    if (!read_file_entry(&prog, table, name.data()))
      return false;
  }
  *program = prog;
  return true;
}

}  // namespace

char *concat_filename(line_info_table *table, unsigned int file) {
  // File numbers start at 1. Number 0 gives the placeholder silently, while one past the table is
  // also reported.
  if (file == 0 || file > table->num_files) {
    if (file != 0)
      _qel_error_handler("Dwarf Error: mangled line number section (bad file number).");
    return heap_copy("<unknown>");
  }
  const line_file_entry &entry = table->files[file - 1];
  if (IS_ABSOLUTE_PATH(entry.name))
    return heap_copy(entry.name);
  // Directory 0 and numbers past the table fall back to comp_dir. With comp_dir "/b", directory
  // "src" and name "a.c" the result is "/b/src/a.c"; an absolute directory "/inc" gives
  // "/inc/a.c".
  const char *dir = entry.dir != 0 && entry.dir <= table->num_dirs ? table->dirs[entry.dir - 1] : nullptr;
  const char *comp_dir = table->comp_dir;
  if (dir != nullptr && !IS_ABSOLUTE_PATH(dir) && comp_dir != nullptr)
    return heap_join(comp_dir, dir, entry.name);
  if (dir != nullptr)
    return heap_join(dir, entry.name, nullptr);
  if (comp_dir != nullptr)
    return heap_join(comp_dir, entry.name, nullptr);
  return heap_copy(entry.name);
}

line_info_table *decode_line_info(comp_unit *unit, dwarf2_stash *stash) {
  qel_file *file = unit->file;
  if (!read_section(file, &stash->debug_sections[debug_line], stash->syms, unit->line_offset, &stash->line, stash))
    return nullptr;
  auto *table = static_cast<line_info_table *>(qel_zalloc(file, sizeof(line_info_table)));
  if (table == nullptr)
    return nullptr;
  table->file = file;
  table->comp_dir = unit->comp_dir;

  line_header h{};
  qel_cursor program;
  auto fail = [&]() -> line_info_table * {
    free_sequence_list(table);
    free_line_table_arrays(table);
    return nullptr;
  };
  if (!read_line_header(unit, table, stash, &h, &program)) {
    // A short or malformed header becomes a bad value, but a recorded lack of memory is kept.
    if (qel_get_error() != error_no_memory)
      qel_set_error(error_bad_value);
    return fail();
  }
  while (!program.at_end())
    if (!decode_sequence(unit, table, h, &program))
      return fail();
  if (!sort_line_sequences(table)) {
    free_line_table_arrays(table);
    return nullptr;
  }
  return table;
}

bool lookup_address_in_line_info_table(line_info_table *table, qel_vma addr, const char **filename, unsigned int *line,
                                       unsigned int *discriminator) {
  *filename = nullptr;
  unsigned int low = 0, high = table->num_sequences;
  line_sequence *seq = nullptr;
  // A sequence covers low_pc up to, but not including, the address of its last row.
  while (low < high) {
    unsigned int mid = (low + high) / 2;
    line_sequence *s = &table->sequences[mid];
    if (addr < s->low_pc)
      high = mid;
    else if (addr >= s->last_line->address)
      low = mid + 1;
    else {
      seq = s;
      break;
    }
  }
  if (seq == nullptr)
    return false;
  // Takes the highest row at or below addr: with rows at 0x100, 0x108 and an end at 0x110, address
  // 0x10a gets the row at 0x108.
  line_info *each = seq->last_line;
  while (each != nullptr && each->address > addr)
    each = each->older;
  if (each == nullptr || each->end_sequence || each == seq->last_line)
    return false;
  *filename = each->filename;
  *line = each->line;
  if (discriminator != nullptr)
    *discriminator = each->discriminator;
  return true;
}

}  // namespace dwarf2
