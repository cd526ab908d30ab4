// Tektronix extended hex images: the "tekhex" vector.
//
// Records "%LLTCC<body>": '6' carries bytes at an address, '3' a section's
// range or a symbol, '8' ends the file. Memory is sparse: chunks of 8192
// bytes, each with a presence flag per byte, exist only where data was
// read or written. Writing stores section contents into chunks and writes
// at close a data record for every 32-byte block that holds a present
// byte, then a record per section, then one per symbol. Contents are kept
// at the section's address plus the offset they are written at.
#include <cstdio>
#include <cstring>
#include <string>

#include "qel/core/archive-write.h"
#include "qel/core/reloc.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"
#include "qel/raw/rawtext.h"
#include "support/safe-ctype.h"

namespace {

// Digits are written in upper case. Case matters for the checksum: 'A' counts 10 there and 'a'
// counts 40, so the sum has to be taken over the very characters that go out.
constexpr char digs[] = "0123456789ABCDEF";
// Must stay a power of two, because chunk bases and offsets are found by masking with chunk_size -
// 1.
constexpr qel_size chunk_size = 8192;
// Must divide chunk_size, so that a block never runs past a chunk's arrays. It also bounds the
// data record: 32 bytes make 64 digits, and with at most 17 characters of address the body is 81
// characters, well within a two-digit length.
constexpr qel_size block_size = 32;
constexpr unsigned int max_body = 255;
constexpr unsigned int record_head = 5;  // length (2), type, checksum (2)
constexpr unsigned int long_count = 16;  // what the count digit 0 stands for
// A complete record with its sum worked out in advance: length 07 is 5 for the head plus 2 for the
// body "10", which is the value form of 0. The checksum is 0 + 7 + 8 + 1 + 0 = 16, written as hex
// 10.
constexpr char termination_line[] = "%0781010\n";

// Character values of the checksum: digits, letters and four punctuation
// characters; every other character counts 0.
struct sum_table {
  // Has an entry for each value of unsigned char, so callers cast a char before indexing; a
  // negative char would otherwise index in front of the table.
  unsigned char value[256];
};
constexpr sum_table make_sum_block() {
  // The empty braces zero the whole table, which is what makes characters not set below count 0.
  sum_table t{};
  for (int c = '0'; c <= '9'; c++)
    t.value[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'A'; c <= 'Z'; c++)
    t.value[c] = static_cast<unsigned char>(c - 'A' + 10);
  t.value[static_cast<unsigned char>('$')] = 36;
  t.value[static_cast<unsigned char>('%')] = 37;
  t.value[static_cast<unsigned char>('.')] = 38;
  t.value[static_cast<unsigned char>('_')] = 39;
  // Lower-case letters follow the punctuation: 'a' is 40 and 'z' is 65.
  for (int c = 'a'; c <= 'z'; c++)
    t.value[c] = static_cast<unsigned char>(c - 'a' + 40);
  return t;
}
constexpr sum_table sum_block = make_sum_block();

// Allocated zeroed, so a new chunk has no byte present. The flag, not the data value, decides
// whether a 32-byte block is written; a reader sees an absent byte as 0.
struct tekhex_chunk {
  qel_byte data[chunk_size];
  bool present[chunk_size];
  qel_vma base;  // a multiple of chunk_size
  tekhex_chunk *next;
};

// The generic symbol has to stay the first member: read_symbol_item casts the qel_symbol pointer
// it gets from tekhex_make_empty_symbol back to this type.
struct tekhex_symbol {
  qel_symbol symbol;
  tekhex_symbol *prev;
};

// Per-file state, reached through the file's tdata. Chunks and symbols are allocated on the file's
// memory, and nothing here frees them one by one.
struct tekhex_obj_data {
  tekhex_symbol *symbols;  // newest first
  tekhex_chunk *chunks;    // newest first
};

tekhex_obj_data *tekhex_tdata(const qel_file *file) {
  return static_cast<tekhex_obj_data *>(file->tdata);
}

// Used both when a file is recognised and, through set_format, when one is made for writing. The
// zeroed block gives two empty lists, and find_chunk and write_data rely on it being there, since
// they use tdata without a null test.
bool tekhex_mkobject(qel_file *file) {
  auto *tdata = static_cast<tekhex_obj_data *>(qel_zalloc(file, sizeof(tekhex_obj_data)));
  if (tdata == nullptr)
    return false;
  file->tdata = tdata;
  return true;
}

// The symbol is not put on the file's list and not counted; read_symbol_item does that once the
// name and value have been read.
qel_symbol *tekhex_make_empty_symbol(qel_file *file) {
  auto *symbol = static_cast<tekhex_symbol *>(qel_zalloc(file, sizeof(tekhex_symbol)));
  if (symbol == nullptr)
    return nullptr;
  symbol->symbol.owner = file;
  return &symbol->symbol;
}

// The chunk that holds `address`; made (zeroed, at the head of the list)
// when `create` and it is missing. Null when missing or out of memory.
tekhex_chunk *find_chunk(qel_file *file, qel_vma address, bool create) {
  // Rounds down to a chunk boundary: 0x3005 gives 0x2000. The cast comes before the complement so
  // that the mask is as wide as an address.
  qel_vma base = address & ~static_cast<qel_vma>(chunk_size - 1);
  tekhex_obj_data *tdata = tekhex_tdata(file);
  for (tekhex_chunk *c = tdata->chunks; c != nullptr; c = c->next)
    if (c->base == base)
      return c;
  if (!create)
    return nullptr;
  auto *c = static_cast<tekhex_chunk *>(qel_zalloc(file, sizeof(tekhex_chunk)));
  if (c == nullptr)
    return nullptr;
  c->base = base;
  c->next = tdata->chunks;
  tdata->chunks = c;
  return c;
}

// ---------------------------------------------------------------------------
// Reading.

// The value form: a count digit (0 stands for 16), then that many digits.
bool getvalue(qel_cursor *in, qel_vma *value) {
  uint8_t c;
  if (!in->u8(&c) || !hex_p(c))
    return false;
  unsigned int count = hex_value(c) == 0 ? long_count : hex_value(c);
  qel_span digits;
  if (!in->take(count, &digits))
    return false;
  // At most 16 digits are taken, so the shifts fill 64 bits at the most and no digit is pushed
  // out.
  qel_vma v = 0;
  for (qel_size i = 0; i < count; i++) {
    if (!hex_p(digits.data[i]))
      return false;
    v = v << 4 | hex_value(digits.data[i]);
  }
  *value = v;
  return true;
}

// The name form: a count digit (0 stands for 16), then that many
// characters, copied onto the file's memory.
bool getsym(qel_file *file, qel_cursor *in, const char **name) {
  uint8_t c;
  if (!in->u8(&c) || !hex_p(c))
    return false;
  unsigned int count = hex_value(c) == 0 ? long_count : hex_value(c);
  qel_span text;
  if (!in->take(count, &text))
    return false;
  // One byte more than the count, for the terminator; the record's text has none, and the count
  // can be 16.
  auto *copy = static_cast<char *>(qel_alloc(file, count + 1));
  if (copy == nullptr)
    return false;
  memcpy(copy, text.data, count);
  copy[count] = '\0';
  *name = copy;
  return true;
}

// The body is an address followed by digit pairs for consecutive bytes. "41000AB12" stores 0xAB at
// 0x1000 and 0x12 at 0x1001. Unlike the store on the writing side, zero bytes are marked present
// too.
bool read_data_record(qel_file *file, qel_cursor *in) {
  qel_vma address;
  // The parity test comes after getvalue because only what is left behind the address has to be
  // whole pairs.
  if (!getvalue(in, &address) || in->remaining() % 2 != 0)
    return false;
  while (!in->at_end()) {
    qel_span pair;
    if (!in->take(2, &pair) || !hex_p(pair.data[0]) || !hex_p(pair.data[1]))
      return false;
    // Looked up afresh for each byte, since a record may cross from one chunk into the next.
    tekhex_chunk *chunk = find_chunk(file, address, true);
    if (chunk == nullptr)
      return false;
    qel_size at = address - chunk->base;
    chunk->data[at] = static_cast<qel_byte>(raw_hex_byte(pair.data));
    chunk->present[at] = true;
    address++;
  }
  return true;
}

// Reads the name and value that follow a kind digit. The symbol joins the list only after both
// were read, so a failure leaves the list and symcount unchanged.
bool read_symbol_item(qel_file *file, qel_cursor *in, qel_section *section, int kind) {
  auto *symbol = reinterpret_cast<tekhex_symbol *>(tekhex_make_empty_symbol(file));
  if (symbol == nullptr)
    return false;
  qel_vma value;
  if (!getsym(file, in, &symbol->symbol.name) || !getvalue(in, &value))
    return false;
  // Kinds 6, 7 and 8 are the local counterparts and give sym_local; kind_digit makes the same
  // split when writing.
  bool global = kind == '0' || kind == '2' || kind == '3' || kind == '4';
  symbol->symbol.flags = global ? sym_global : sym_local;
  symbol->symbol.section = section;
  // Records carry absolute addresses while symbols are kept relative to their section. This needs
  // the section's range to have been read already; the writer ensures it by putting all section
  // records before the symbol records.
  symbol->symbol.value = value - section->vma;
  tekhex_obj_data *tdata = tekhex_tdata(file);
  symbol->prev = tdata->symbols;
  tdata->symbols = symbol;
  file->symcount++;
  file->flags |= has_syms;
  return true;
}

// One name, then any number of items up to the end of the body. In "5.text14100041020" the name is
// ".text", item 1 is a range, and the values 0x1000 and 0x1020 give a size of 0x20.
bool read_section_record(qel_file *file, qel_cursor *in) {
  const char *name;
  if (!getsym(file, in, &name))
    return false;
  // A standard name ("*ABS*") gives the shared standard section, which
  // symbols may name but no range may change.
  qel_section *section = qel_make_section_old_way(file, name);
  if (section == nullptr)
    return false;
  while (!in->at_end()) {
    uint8_t item;
    if (!in->u8(&item))
      return false;
    switch (item) {
    case '1': {
      // The end is exclusive, so start equal to end is a valid empty section. An end below the
      // start is refused because the size would wrap.
      qel_vma start, end;
      if (!getvalue(in, &start) || !getvalue(in, &end) || end < start || qel_is_const_section(section))
        return false;
      section->vma = start;
      // The record holds a single address, so the load address is set to the same value.
      section->lma = start;
      section->size = end - start;
      section->flags = sec_has_contents | sec_load | sec_alloc;
      break;
    }
    case '0':
    case '2':
    case '3':
    case '4':
    case '6':
    case '7':
    case '8':
      if (!read_symbol_item(file, in, section, item))
        return false;
      break;
    default: return false;
    }
  }
  return true;
}

bool first_phase(qel_file *file, int type, qel_span body) {
  // The cursor covers this body alone, so the record readers can take its end as the end of their
  // data and cannot run into the next record.
  qel_cursor in(body, endian_big);
  switch (type) {
  case '6': return read_data_record(file, &in);
  case '3': return read_section_record(file, &in);
  // Other types, the end record among them, are accepted without effect; the scan simply goes on
  // to the next '%'.
  default: return true;
  }
}

// Every record of the file; false for a record that cannot be read.
bool pass_over(qel_file *file, qel_span text) {
  qel_cursor in(text, endian_big);
  for (;;) {
    uint8_t c;
    // Skips line ends and anything else between records. Running out of text here is the normal
    // finish. A '%' inside a body is not mistaken for a start, because bodies are taken by their
    // length.
    do {
      if (!in.u8(&c))
        return true;
    } while (c != '%');
    qel_span head;
    if (!in.take(record_head, &head))
      return false;
    if (!hex_p(head.data[0]) || !hex_p(head.data[1]))
      return true;
    unsigned int length = raw_hex_byte(head.data);
    // The length counts the five head characters but not the '%'. Two digits reach at most 255, so
    // a proper body has at most 250 characters; a length of 3 wraps to a huge number, which the
    // one comparison below refuses as well.
    unsigned int body_length = length - record_head;  // wraps for a length below 5
    if (body_length >= max_body)
      return false;
    qel_span body;
    if (!in.take(body_length, &body))
      return false;
    if (!first_phase(file, head.data[2], body))
      return false;
  }
}

// Tests the first four characters cheaply ('%', two length digits, a hex digit as type) before any
// state is set up or the whole text loaded. The file is accepted only if every record then reads
// without failure.
const qel_target *tekhex_object_p(qel_file *file) {
  qel_byte head[4];
  if (!raw_read_head(file, head, sizeof head))
    return nullptr;
  if (head[0] != '%' || !hex_p(head[1]) || !hex_p(head[2]) || !hex_p(head[3])) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }
  raw_probe_guard guard(file);
  if (!guard.ok() || !tekhex_mkobject(file))
    return nullptr;
  raw_text text;
  if (!raw_load_text(file, &text))
    return nullptr;
  // Clears any earlier error so that the check after pass_over sees only what this read caused.
  // Running out of memory is reported as such; every other failure becomes a wrong format.
  qel_set_error(error_none);
  if (!pass_over(file, text.span())) {
    if (qel_get_error() != error_no_memory)
      qel_set_error(error_wrong_format);
    return nullptr;
  }
  // Reached only when all records have been read; each failure above returns without it.
  guard.keep();
  return file->target;
}

// Serves contents from the chunks and not from the file. The request must lie inside the section,
// and bytes that no record supplied come out as 0.
bool tekhex_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset, qel_size count) {
  if ((section->flags & (sec_load | sec_alloc)) == 0 || offset < 0 ||
      !qel_range_fits(static_cast<qel_size>(offset), count, section->size)) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  auto *out = static_cast<qel_byte *>(buffer);
  qel_vma address = section->vma + static_cast<qel_vma>(offset);
  // Goes chunk by chunk so the list is searched once per run, not once per byte. For 0x20 bytes at
  // 0x1ff0, the first run is 0x10 bytes up to the boundary at 0x2000 and the second is the other
  // 0x10.
  for (qel_size i = 0; i < count;) {
    tekhex_chunk *chunk = find_chunk(file, address + i, false);
    qel_size at = (address + i) & (chunk_size - 1);
    qel_size run = chunk_size - at < count - i ? chunk_size - at : count - i;
    for (qel_size k = 0; k < run; k++)
      out[i + k] = chunk != nullptr && chunk->present[at + k] ? chunk->data[at + k] : 0;
    i += run;
  }
  return true;
}

long tekhex_get_symtab_upper_bound(qel_file *file) {
  // One pointer more than there are symbols, for the null that ends the table.
  return static_cast<long>((file->symcount + 1) * sizeof(qel_symbol *));
}

long tekhex_canonicalize_symtab(qel_file *file, qel_symbol **table) {
  unsigned int count = file->symcount;
  unsigned int i = count;
  // The list runs from newest to oldest, so the table is filled from its end; the symbols come out
  // in the order they were read.
  for (tekhex_symbol *s = tekhex_tdata(file) != nullptr ? tekhex_tdata(file)->symbols : nullptr; s != nullptr && i > 0;
       s = s->prev)
    table[--i] = &s->symbol;
  table[count] = nullptr;
  return count;
}

void tekhex_print_symbol(qel_file *file, void *stream, qel_symbol *symbol, qel_print_symbol_type how) {
  auto *out = static_cast<FILE *>(stream);
  switch (how) {
  case print_symbol_name: fprintf(out, "%s", symbol->name); break;
  case print_symbol_more: break;
  case print_symbol_all:
    qel_print_symbol_vandf(file, out, symbol);
    fprintf(out, " %-5s %s", symbol->section->name, symbol->name);
    break;
  }
}

void tekhex_get_symbol_info(qel_file *, qel_symbol *symbol, symbol_info *info) {
  qel_symbol_info(symbol, info);
}

// ---------------------------------------------------------------------------
// Writing.

// The first store lays the chunks out: every loaded section's range, in
// ascending address order.
bool make_section_chunks(qel_file *file) {
  // Sections that are not loaded or are empty get no chunks here. A section at 0x1ff0 of size 0x20
  // gets two, with bases 0 and 0x2000; chunks shared by neighbouring sections are found again, not
  // made twice.
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_load) == 0 || s->size == 0)
      continue;
    qel_vma end = s->vma + s->size;
    for (qel_vma at = s->vma & ~static_cast<qel_vma>(chunk_size - 1); at < end; at += chunk_size)
      if (find_chunk(file, at, true) == nullptr)
        return false;
  }
  return true;
}

// Only stores into chunks; nothing reaches the file until tekhex_write_object_contents. The chunks
// are laid out on the first call, which settles the order in which write_data later meets them.
bool tekhex_set_section_contents(qel_file *file, qel_section *section, const void *data, file_ptr offset,
                                 qel_size count) {
  if (!file->output_has_begun) {
    if (!make_section_chunks(file))
      return false;
    file->output_has_begun = true;
  }
  if ((section->flags & (sec_load | sec_alloc)) == 0 || offset < 0) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  auto *bytes = static_cast<const qel_byte *>(data);
  qel_vma address = section->vma + static_cast<qel_vma>(offset);
  for (qel_size i = 0; i < count; i++) {
    // A zero byte is not stored, since absent bytes already read as 0. A block that holds nothing
    // but zeros therefore yields no data record.
    if (bytes[i] == 0)
      continue;
    tekhex_chunk *chunk = find_chunk(file, address + i, true);
    if (chunk == nullptr)
      return false;
    qel_size at = (address + i) - chunk->base;
    chunk->data[at] = bytes[i];
    chunk->present[at] = true;
  }
  return true;
}

// Writes the fewest digits that hold the value, and at least one: 0 becomes "10" and 0x1234
// becomes "41234". A value above 32 bits always takes the count digit 0 and all 16 digits.
void writevalue(std::string *out, qel_vma value) {
  if (value > 0xffffffff) {
    *out += '0';
    for (int shift = 60; shift >= 0; shift -= 4)
      *out += digs[(value >> shift) & 0xf];
    return;
  }
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0)
    digits++;
  *out += digs[digits];
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    *out += digs[(value >> shift) & 0xf];
}

// Lengths 1 to 15 fit the count digit as they are. Names of 16 characters or more are written as
// '0' and their first 16 characters, so longer names that agree that far become the same in the
// image. A null or empty name is written as "$".
void writesym(std::string *out, const char *name) {
  size_t length = name != nullptr ? strlen(name) : 0;
  if (length == 0) {
    *out += "1$";
    return;
  }
  if (length >= long_count) {
    *out += '0';
    out->append(name, long_count);
    return;
  }
  *out += digs[length];
  *out += name;
}

// One record; a failed write is the system's error.
bool out(qel_file *file, char type, const std::string &body) {
  std::string record = "%";
  // The body must not exceed 250 characters, or the length would not fit its two digits. The
  // longest bodies built here are 81 characters, for data.
  unsigned int length = static_cast<unsigned int>(body.size()) + record_head;
  char head[3] = {digs[(length >> 4) & 0xf], digs[length & 0xf], type};
  // The sum covers the length digits, the type and the body, but neither the '%' nor the checksum
  // itself. Only its low eight bits are written.
  unsigned int sum = sum_block.value[static_cast<unsigned char>(head[0])] +
                     sum_block.value[static_cast<unsigned char>(head[1])] +
                     sum_block.value[static_cast<unsigned char>(head[2])];
  for (char c : body)
    sum += sum_block.value[static_cast<unsigned char>(c)];
  record.append(head, 3);
  record += digs[(sum >> 4) & 0xf];
  record += digs[sum & 0xf];
  record += body;
  record += '\n';
  if (qel_bwrite(record.data(), record.size(), file) != record.size()) {
    qel_set_error(error_system_call);
    return false;
  }
  return true;
}

// Follows the chunk list from its head, so the chunk made last is written first. Order does not
// matter to the reader, as each record carries its own address.
bool write_data(qel_file *file) {
  for (tekhex_chunk *chunk = tekhex_tdata(file)->chunks; chunk != nullptr; chunk = chunk->next)
    for (qel_size block = 0; block < chunk_size; block += block_size) {
      bool any = false;
      for (qel_size i = 0; i < block_size && !any; i++)
        any = chunk->present[block + i];
      if (!any)
        continue;
      std::string body;
      // Every record holds a full block. For a block at 0x100 the body is "3100" and 64 digits, 68
      // characters in all, so the length field is 73, or hex 49.
      writevalue(&body, chunk->base + block);
      for (qel_size i = 0; i < block_size; i++) {
        // Absent bytes in a block that is written are filled with 0, the value
        // tekhex_get_section_contents gives for them.
        qel_byte b = chunk->present[block + i] ? chunk->data[block + i] : 0;
        body += digs[b >> 4];
        body += digs[b & 0xf];
      }
      if (!out(file, '6', body))
        return false;
    }
  return true;
}

// The kind digit of a symbol by its class letter; 0 leaves the symbol out,
// -1 refuses it. Weak definitions take their section's global digit;
// read-only and small data count as data.
int kind_digit(const qel_symbol *symbol, int letter) {
  switch (letter) {
  case 'A': return '2';
  case 'T': return '3';
  case 'D':
  case 'B':
  case 'O':
  case 'R':
  case 'S':
  case 'G': return '4';
  case 'a': return '6';
  case 't': return '7';
  case 'd':
  case 'b':
  case 'o':
  case 'r':
  case 's':
  case 'g': return '8';
  case 'C':
  case 'U': return -1;
  case 'W':
  case 'V': {
    const qel_section *section = symbol->section;
    if (qel_is_abs_section(section))
      return '2';
    return (section->flags & sec_code) != 0 ? '3' : '4';
  }
  default: return 0;
  }
}

bool write_symbols(qel_file *file) {
  // Without an output table the loop does not run, and the image has no symbol records.
  for (unsigned int i = 0; i < file->symcount && file->outsymbols != nullptr; i++) {
    qel_symbol *symbol = file->outsymbols[i];
    if (symbol == nullptr)
      continue;
    int letter = qel_decode_symclass(symbol);
    if (letter == '?')
      continue;
    int kind = kind_digit(symbol, letter);
    // One symbol that is common or undefined fails the whole write, whereas those with kind 0 are
    // passed over.
    if (kind < 0) {
      qel_set_error(error_wrong_format);
      return false;
    }
    if (kind == 0)
      continue;
    qel_section *section = symbol->section;
    qel_vma value = symbol->value;
    // A symbol may still belong to an input section that was placed in an output section. With
    // value 0x10, output offset 0x200 and an output section at 0x1000, the address written is
    // 0x1210, under the output section's name.
    if (section->output_section != nullptr && section->output_section != section) {
      value += section->output_offset;
      section = section->output_section;
    }
    std::string body;
    writesym(&body, section->name);
    body += static_cast<char>(kind);
    writesym(&body, symbol->name);
    writevalue(&body, value + section->vma);
    if (!out(file, '3', body))
      return false;
  }
  return true;
}

// Runs once all contents have been stored. Section records must come before symbol records,
// because the reader subtracts the section's address from each symbol as it meets it.
bool tekhex_write_object_contents(qel_file *file) {
  if (!write_data(file))
    return false;
  // Every section gets a record, loaded or not, with its end address written as the exclusive
  // bound that read_section_record expects.
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    std::string body;
    writesym(&body, s->name);
    body += '1';
    writevalue(&body, s->vma);
    writevalue(&body, s->vma + s->size);
    if (!out(file, '3', body))
      return false;
  }
  if (!write_symbols(file))
    return false;
  // Leaves out the string's terminating null, which must not reach the file.
  constexpr size_t length = sizeof termination_line - 1;
  if (qel_bwrite(termination_line, length, file) != length) {
    qel_set_error(error_system_call);
    return false;
  }
  return true;
}

int tekhex_sizeof_headers(qel_file *, qel_link_info *) {
  // The contents are not preceded by any header that a layout would have to make room for.
  return 0;
}

}  // namespace

// Objects use the second slot of the three format tables, and these belong together: set_format
// creates the tdata that write_contents relies on. The format is text without a byte order, so
// both orders are unknown, though the accessors are the big-endian ones. Relocations go to the
// shared "no relocs" functions.
const qel_target tekhex_vec = {
    .name = "tekhex",
    .flavour = flavour_tekhex,
    .byteorder = endian_unknown,
    .header_byteorder = endian_unknown,
    .object_flags = has_relocs | exec_p | has_lineno | has_debug | has_syms | has_locals | wp_text | d_paged,
    .section_flags = sec_alloc | sec_load | sec_reloc | sec_code | sec_data | sec_rom | sec_has_contents,
    .symbol_leading_char = 0,
    .ar_pad_char = ' ',
    .ar_max_namelen = 16,
    .match_priority = 0,
    .get_64 = qel_getb64,
    .get_signed_64 = qel_getb_signed_64,
    .put_64 = qel_putb64,
    .get_32 = qel_getb32,
    .get_signed_32 = qel_getb_signed_32,
    .put_32 = qel_putb32,
    .get_16 = qel_getb16,
    .get_signed_16 = qel_getb_signed_16,
    .put_16 = qel_putb16,
    .header_get_64 = qel_getb64,
    .header_get_signed_64 = qel_getb_signed_64,
    .header_put_64 = qel_putb64,
    .header_get_32 = qel_getb32,
    .header_get_signed_32 = qel_getb_signed_32,
    .header_put_32 = qel_putb32,
    .header_get_16 = qel_getb16,
    .header_get_signed_16 = qel_getb_signed_16,
    .header_put_16 = qel_putb16,
    .check_format = {_qel_dummy_target, tekhex_object_p, _qel_dummy_target, _qel_dummy_target},
    .set_format = {qel_false, tekhex_mkobject, _qel_generic_mkarchive, qel_false},
    .write_contents = {qel_false, tekhex_write_object_contents, _qel_write_archive_contents, qel_false},
    .close_and_cleanup = qel_true,
    .free_cached_info = _qel_free_cached_info,
    .new_section_hook = _qel_generic_new_section_hook,
    .get_section_contents = tekhex_get_section_contents,
    .get_section_contents_in_window = _qel_generic_get_section_contents_in_window,
    .copy_private_qel_data = qel_true,
    .merge_private_data = qel_true,
    .init_private_section_data = _qel_generic_init_private_section_data,
    .copy_private_section_data = qel_true,
    .copy_private_symbol_data = qel_true,
    .copy_private_header_data = qel_true,
    .spare_true_hook = qel_true,
    .print_private_qel_data = qel_true,
    .core_file_failing_command = _qel_nocore_core_file_failing_command,
    .core_file_failing_signal = _qel_nocore_core_file_failing_signal,
    .core_file_matches_executable_p = _qel_nocore_core_file_matches_executable_p,
    .core_file_pid = _qel_nocore_core_file_pid,
    .slurp_armap = qel_false,
    .slurp_extended_name_table = qel_false,
    .construct_extended_name_table = qel_sysv_archive_writers.construct_extended_name_table,
    .truncate_arname = qel_sysv_archive_writers.truncate_arname,
    .write_armap = qel_sysv_archive_writers.write_armap,
    .read_ar_hdr = qel_nullvoidptr<void *, qel_file *>,
    .write_ar_hdr = qel_sysv_archive_writers.write_ar_hdr,
    .openr_next_archived_file = qel_nullvoidptr<qel_file *, qel_file *, qel_file *>,
    .get_elt_at_index = qel_nullvoidptr<qel_file *, qel_file *, symindex>,
    .generic_stat_arch_elt = qel_generic_stat_arch_elt,
    .update_armap_timestamp = qel_sysv_archive_writers.update_armap_timestamp,
    .get_symtab_upper_bound = tekhex_get_symtab_upper_bound,
    .canonicalize_symtab = tekhex_canonicalize_symtab,
    .make_empty_symbol = tekhex_make_empty_symbol,
    .print_symbol = tekhex_print_symbol,
    .get_symbol_info = tekhex_get_symbol_info,
    .is_local_label_name = qel_generic_is_local_label_name,
    .spare_false_hook = qel_false,
    .get_lineno = qel_nullvoidptr<qel_lineno *, qel_file *, qel_symbol *>,
    .find_nearest_line = qel_false,
    .find_nearest_line_discriminator = _qel_generic_find_nearest_line_discriminator,
    .find_line = _qel_generic_find_line,
    .find_inliner_info = qel_false,
    .make_debug_symbol = qel_nullvoidptr<qel_symbol *, qel_file *, void *, unsigned long>,
    .read_minisymbols = _qel_generic_read_minisymbols,
    .minisymbol_to_symbol = _qel_generic_minisymbol_to_symbol,
    .get_reloc_upper_bound = _qel_norelocs_get_reloc_upper_bound,
    .canonicalize_reloc = _qel_norelocs_canonicalize_reloc,
    .reloc_type_lookup = qel_nullvoidptr<const reloc_howto *, qel_file *, qel_reloc_code_real>,
    .reloc_name_lookup = qel_nullvoidptr<const reloc_howto *, qel_file *, const char *>,
    .set_arch_mach = qel_default_set_arch_mach,
    .set_section_contents = tekhex_set_section_contents,
    .sizeof_headers = tekhex_sizeof_headers,
    .get_relocated_section_contents = qel_generic_get_relocated_section_contents,
    .relax_section = qel_generic_relax_section,
    .link_hash_table_create = _qel_generic_link_hash_table_create,
    .link_hash_table_free = _qel_generic_link_hash_table_free,
    .link_add_symbols = _qel_generic_link_add_symbols,
    .link_just_syms = _qel_generic_link_just_syms,
    .copy_link_hash_symbol_type = _qel_generic_copy_link_hash_symbol_type,
    .final_link = _qel_generic_final_link,
    .link_split_section = _qel_generic_link_split_section,
    .gc_sections = qel_generic_gc_sections,
    .lookup_section_flags = qel_generic_lookup_section_flags,
    .merge_sections = qel_generic_merge_sections,
    .is_group_section = qel_generic_is_group_section,
    .discard_group = qel_generic_discard_group,
    .section_already_linked = _qel_generic_section_already_linked,
    .define_common_symbol = qel_generic_define_common_symbol,
    .get_dynamic_symtab_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_symtab = _qel_n1<long, qel_file *, qel_symbol **>,
    .get_synthetic_symtab = _qel_n1<long, qel_file *, long, qel_symbol **, long, qel_symbol **, qel_symbol **>,
    .get_dynamic_reloc_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_reloc = _qel_n1<long, qel_file *, qel_reloc **, qel_symbol **>,
    .alternative_target = nullptr,
    .backend_data = nullptr,
};
