// Motorola S-record images: the "srec" and "symbolsrec" vectors.
//
// A file is text: an S0 header record, data records (S1, S2 and S3 carry a
// 2-, 3- or 4-byte address), and a termination record (S9, S8, S7) with
// the start address; "symbolsrec" puts a "$$" block of symbol lines in
// front. Reading turns each run of data records at touching addresses into
// one section ".secN". Writing queues what the link writes into loaded
// sections, sorted by address, and writes the records when the file is
// closed; the record type is the smallest that holds every address.
#include "qel/raw/srec.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "qel/core/archive-write.h"
#include "qel/core/reloc.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"
#include "qel/raw/rawtext.h"
#include "support/safe-ctype.h"

unsigned int Chunk = 16;

bool srec_section_is_loaded(const qel_section *section) {
  return (section->flags & (sec_alloc | sec_load)) == (sec_alloc | sec_load);
}

bool srec_queue_data(qel_file *file, srec_run_queue *queue, qel_vma address, const void *data, qel_size count) {
  auto *run = static_cast<srec_data_run *>(qel_zalloc(file, sizeof(srec_data_run)));
  auto *copy = static_cast<qel_byte *>(qel_alloc(file, count));
  if (run == nullptr || copy == nullptr)
    return false;
  memcpy(copy, data, count);
  run->data = copy;
  run->where = address;
  run->size = count;
  if (queue->tail == nullptr || address >= queue->tail->where) {
    if (queue->tail != nullptr)
      queue->tail->next = run;
    else
      queue->head = run;
    queue->tail = run;
    return true;
  }
  srec_data_run **link = &queue->head;
  while (*link != nullptr && (*link)->where < address)
    link = &(*link)->next;
  run->next = *link;
  *link = run;
  return true;
}

namespace {

constexpr char digs[] = "0123456789ABCDEF";
constexpr qel_vma s1_limit = 0xffff;
constexpr qel_vma s2_limit = 0xffffff;
constexpr qel_vma s3_limit = 0xffffffff;
constexpr unsigned int header_name_limit = 40;
constexpr unsigned int record_limit = 253;  // count byte 255, less 2 for the checksum and one address byte

struct srec_symbol {
  srec_symbol *next;
  const char *name;
  qel_vma value;
};

struct srec_obj_data {
  srec_run_queue runs;
  int type;  // data record type to write: 1, 2 or 3
  srec_symbol *symbols;
  srec_symbol *symtail;
  qel_symbol *csymbols;
};

srec_obj_data *srec_tdata(const qel_file *file) {
  return static_cast<srec_obj_data *>(file->tdata);
}

// Address bytes of a record type: 2 for S0, S1, S5 and S9, 3 for S2 and S8,
// 4 for S3 and S7; 0 for the types that carry none.
unsigned int address_bytes(int type) {
  switch (type) {
  case 0:
  case 1:
  case 5:
  case 9: return 2;
  case 2:
  case 8: return 3;
  case 3:
  case 7: return 4;
  default: return 0;
  }
}

bool srec_mkobject(qel_file *file) {
  auto *tdata = static_cast<srec_obj_data *>(qel_zalloc(file, sizeof(srec_obj_data)));
  if (tdata == nullptr)
    return false;
  tdata->type = 1;
  file->tdata = tdata;
  return true;
}

// ---------------------------------------------------------------------------
// Reading.

// One record after its 'S': the type character and the count bytes
// (address, data, checksum), decoded.
struct srec_record {
  int type;  // the type character
  unsigned int count;
  qel_byte bytes[255];
  int bad;  // the offending character of bad_char
};

enum class record_status { ok, truncated_head, truncated_body, short_line, bad_char };

bool is_line_end(int c) {
  return c == '\r' || c == '\n';
}

record_status read_record(qel_cursor *in, srec_record *r) {
  uint8_t type, hi, lo;
  if (!in->u8(&type) || !in->u8(&hi) || !in->u8(&lo))
    return record_status::truncated_head;
  r->type = type;
  for (uint8_t c : {hi, lo})
    if (!hex_p(c)) {
      r->bad = c;
      return record_status::bad_char;
    }
  r->count = hex_value(hi) << 4 | hex_value(lo);
  qel_size available = in->remaining() < 2 * r->count ? in->remaining() : 2 * r->count;
  const qel_byte *digits = in->here();
  for (qel_size i = 0; i < available; i++) {
    if (is_line_end(digits[i]))
      return record_status::short_line;
    if (!hex_p(digits[i])) {
      r->bad = digits[i];
      return record_status::bad_char;
    }
  }
  if (available < 2 * r->count)
    return record_status::truncated_body;
  for (unsigned int i = 0; i < r->count; i++)
    r->bytes[i] = static_cast<qel_byte>(raw_hex_byte(digits + 2 * i));
  return in->skip(2 * r->count) ? record_status::ok : record_status::truncated_body;
}

qel_vma record_address(const srec_record &r, unsigned int bytes) {
  qel_vma address = 0;
  for (unsigned int i = 0; i < bytes; i++)
    address = address << 8 | r.bytes[i];
  return address;
}

bool checksum_matches(const srec_record &r) {
  unsigned int sum = r.count;
  for (unsigned int i = 0; i + 1 < r.count; i++)
    sum += r.bytes[i];
  return r.count > 0 && r.bytes[r.count - 1] == (0xff - (sum & 0xff));
}

bool is_data_type(int type) {
  return type == '1' || type == '2' || type == '3';
}
bool is_termination_type(int type) {
  return type == '7' || type == '8' || type == '9';
}

enum class step { fail, more, done };

class srec_scanner {
public:
  srec_scanner(qel_file *file, qel_span text) : file_(file), in_(text, endian_big) {}
  bool scan();

private:
  bool bad_byte(int c);
  bool report(const char *format, qel_error_code code);
  bool skip_dollar_line();
  bool symbol_line();
  bool read_symbol();
  step record(qel_size at);
  bool add_data(qel_vma address, qel_size count, qel_size at);

  qel_file *file_;
  qel_cursor in_;
  int lineno_ = 1;
  qel_section *sec_ = nullptr;
};

bool srec_scanner::bad_byte(int c) {
  _qel_error_handler("%B:%d: Unexpected character `%s' in S-record file\n", file_, lineno_, raw_printable(c).c_str());
  qel_set_error(error_bad_value);
  return false;
}

bool srec_scanner::report(const char *format, qel_error_code code) {
  _qel_error_handler(format, file_, lineno_);
  qel_set_error(code);
  return false;
}

bool truncated() {
  qel_set_error(error_file_truncated);
  return false;
}

bool srec_scanner::scan() {
  for (;;) {
    uint8_t c;
    if (!in_.u8(&c))
      return true;
    if (c != 'S' && !is_line_end(c))
      sec_ = nullptr;
    switch (c) {
    case '\n': lineno_++; break;
    case '\r': break;
    case '$':
      if (!skip_dollar_line())
        return false;
      break;
    case ' ':
    case '\t':
      if (!symbol_line())
        return false;
      break;
    case 'S':
      switch (record(in_.position() - 1)) {
      case step::fail: return false;
      case step::done: return true;
      case step::more: break;
      }
      break;
    default: return bad_byte(c);
    }
  }
}

bool srec_scanner::skip_dollar_line() {
  for (;;) {
    uint8_t c;
    if (!in_.u8(&c))
      return truncated();
    if (c == '\n') {
      lineno_++;
      return true;
    }
  }
}

bool is_blank(int c) {
  return c == ' ' || c == '\t';
}

// A line of symbols: pairs of a name and a hexadecimal value (after an
// optional '$'), separated by blanks.
bool srec_scanner::symbol_line() {
  for (;;) {
    while (!in_.at_end() && is_blank(*in_.here()))
      (void)in_.skip(1);
    if (in_.at_end())
      return truncated();
    if (is_line_end(*in_.here()))
      break;
    if (!read_symbol())
      return false;
    if (in_.at_end())
      return truncated();
    if (!is_blank(*in_.here()))
      break;
  }
  uint8_t c;
  if (!in_.u8(&c))
    return truncated();
  if (c == '\n')
    lineno_++;
  else if (c != '\r')
    return bad_byte(c);
  return true;
}

bool srec_scanner::read_symbol() {
  qel_size start = in_.position();
  while (!in_.at_end() && !ISSPACE(*in_.here()))
    (void)in_.skip(1);
  if (in_.at_end())
    return truncated();
  qel_size length = in_.position() - start;
  auto *name = static_cast<char *>(qel_alloc(file_, length + 1));
  if (name == nullptr)
    return false;
  memcpy(name, in_.span().data + start, length);
  name[length] = '\0';

  while (!in_.at_end() && is_blank(*in_.here()))
    (void)in_.skip(1);
  if (!in_.at_end() && *in_.here() == '$')
    (void)in_.skip(1);
  qel_vma value = 0;
  while (!in_.at_end() && hex_p(*in_.here())) {
    value = value << 4 | hex_value(*in_.here());
    (void)in_.skip(1);
  }

  auto *symbol = static_cast<srec_symbol *>(qel_zalloc(file_, sizeof(srec_symbol)));
  if (symbol == nullptr)
    return false;
  symbol->name = name;
  symbol->value = value;
  srec_obj_data *tdata = srec_tdata(file_);
  if (tdata->symtail != nullptr)
    tdata->symtail->next = symbol;
  else
    tdata->symbols = symbol;
  tdata->symtail = symbol;
  file_->symcount++;
  return true;
}

// A record whose 'S' stands at `at`.
step srec_scanner::record(qel_size at) {
  srec_record r;
  switch (read_record(&in_, &r)) {
  case record_status::ok: break;
  case record_status::truncated_head: truncated(); return step::fail;
  case record_status::truncated_body:
    report("%B:%d: S-record shorter than its count\n", error_file_truncated);
    return step::fail;
  case record_status::short_line:
    report("%B:%d: S-record shorter than its count\n", error_bad_value);
    return step::fail;
  case record_status::bad_char: bad_byte(r.bad); return step::fail;
  }

  if (r.type == '0' || r.type == '5') {
    sec_ = nullptr;
    return step::more;
  }
  if (!is_data_type(r.type) && !is_termination_type(r.type))
    return step::more;

  unsigned int bytes = address_bytes(r.type - '0');
  if (r.count < bytes + 1) {
    report("%B:%d: S-record count too small for its address and checksum\n", error_bad_value);
    return step::fail;
  }
  qel_vma address = record_address(r, bytes);
  if (is_data_type(r.type) && !add_data(address, r.count - bytes - 1, at))
    return step::fail;
  if (!checksum_matches(r)) {
    report("%B:%d: Bad checksum in S-record file\n", error_bad_value);
    return step::fail;
  }
  if (is_termination_type(r.type)) {
    file_->start_address = address;
    return step::done;
  }
  return step::more;
}

bool srec_scanner::add_data(qel_vma address, qel_size count, qel_size at) {
  if (sec_ != nullptr && address == sec_->vma + sec_->size) {
    sec_->size += count;
    return true;
  }
  char buffer[32];
  snprintf(buffer, sizeof buffer, ".sec%u", file_->section_count + 1);
  auto *name = static_cast<char *>(qel_alloc(file_, strlen(buffer) + 1));
  if (name == nullptr)
    return false;
  strcpy(name, buffer);
  sec_ = qel_make_section_anyway_with_flags(file_, name, sec_has_contents | sec_load | sec_alloc);
  if (sec_ == nullptr)
    return false;
  sec_->vma = address;
  sec_->lma = address;
  sec_->size = count;
  sec_->filepos = static_cast<file_ptr>(at);
  return true;
}

// Both probes: `head` is what the file must begin with.
const qel_target *srec_probe(qel_file *file, bool symbol_block) {
  qel_byte head[4];
  qel_size wanted = symbol_block ? 2 : 4;
  if (!raw_read_head(file, head, wanted))
    return nullptr;
  bool looks_right = symbol_block ? head[0] == '$' && head[1] == '$'
                                  : head[0] == 'S' && hex_p(head[1]) && hex_p(head[2]) && hex_p(head[3]);
  if (!looks_right) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }

  raw_probe_guard guard(file);
  if (!guard.ok() || !srec_mkobject(file))
    return nullptr;
  raw_text text;
  if (!raw_load_text(file, &text))
    return nullptr;
  srec_scanner scanner(file, text.span());
  if (!scanner.scan())
    return nullptr;
  if (file->symcount > 0)
    file->flags |= has_syms;
  guard.keep();
  return file->target;
}

const qel_target *srec_object_p(qel_file *file) {
  return srec_probe(file, false);
}

const qel_target *symbolsrec_object_p(qel_file *file) {
  return srec_probe(file, true);
}

// The section's bytes, gathered from its records the first time they are
// asked for. A read-back stops at the section's size.
bool srec_read_section(qel_file *file, qel_section *section) {
  raw_text text;
  if (!raw_load_text(file, &text))
    return false;
  qel_cursor in(text.span(), endian_big);
  if (section->filepos < 0 || !in.seek(static_cast<qel_size>(section->filepos))) {
    qel_set_error(error_bad_value);
    return false;
  }
  auto *data = static_cast<qel_byte *>(qel_zalloc(file, section->size > 0 ? section->size : 1));
  if (data == nullptr)
    return false;
  qel_size got = 0;
  while (got < section->size) {
    uint8_t c;
    if (!in.u8(&c))
      break;
    if (is_line_end(c))
      continue;
    srec_record r;
    if (c != 'S' || read_record(&in, &r) != record_status::ok || !is_data_type(r.type))
      break;
    unsigned int bytes = address_bytes(r.type - '0');
    if (r.count < bytes + 1 || record_address(r, bytes) != section->vma + got)
      break;
    qel_size count = r.count - bytes - 1;
    if (count > section->size - got)
      count = section->size - got;
    memcpy(data + got, r.bytes + bytes, count);
    got += count;
    if (count == 0)
      break;
  }
  section->format_data = data;
  return true;
}

bool srec_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset, qel_size count) {
  if (count == 0)
    return true;
  if (offset < 0 || !qel_range_fits(static_cast<qel_size>(offset), count, section->size)) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (section->format_data == nullptr && !srec_read_section(file, section))
    return false;
  memcpy(buffer, static_cast<const qel_byte *>(section->format_data) + offset, count);
  return true;
}

// ---------------------------------------------------------------------------
// Symbols.

long srec_get_symtab_upper_bound(qel_file *file) {
  return static_cast<long>((file->symcount + 1) * sizeof(qel_symbol *));
}

long srec_canonicalize_symtab(qel_file *file, qel_symbol **table) {
  srec_obj_data *tdata = srec_tdata(file);
  unsigned int count = file->symcount;
  if (tdata == nullptr)
    count = 0;
  if (count > 0 && tdata->csymbols == nullptr) {
    auto *symbols = static_cast<qel_symbol *>(qel_zalloc2(file, count, sizeof(qel_symbol)));
    if (symbols == nullptr)
      return -1;
    unsigned int i = 0;
    for (srec_symbol *s = tdata->symbols; s != nullptr && i < count; s = s->next, i++) {
      symbols[i].owner = file;
      symbols[i].name = s->name;
      symbols[i].value = s->value;
      symbols[i].flags = sym_global;
      symbols[i].section = qel_abs_section_ptr;
      symbols[i].udata.p = nullptr;
    }
    tdata->csymbols = symbols;
  }
  for (unsigned int i = 0; i < count; i++)
    table[i] = &tdata->csymbols[i];
  table[count] = nullptr;
  return count;
}

void srec_print_symbol(qel_file *file, void *stream, qel_symbol *symbol, qel_print_symbol_type how) {
  auto *out = static_cast<FILE *>(stream);
  if (how == print_symbol_name) {
    fprintf(out, "%s", symbol->name);
    return;
  }
  qel_print_symbol_vandf(file, out, symbol);
  fprintf(out, " %-5s %s", symbol->section->name, symbol->name);
}

void srec_get_symbol_info(qel_file *, qel_symbol *symbol, symbol_info *info) {
  qel_symbol_info(symbol, info);
}

// ---------------------------------------------------------------------------
// Writing.

bool srec_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach) {
  if (arch == arch_unknown) {
    file->arch_info = &qel_default_arch_struct;
    return true;
  }
  return qel_default_set_arch_mach(file, arch, mach);
}

bool out_of_range(qel_file *file, qel_vma address) {
  char digits[24];
  snprintf(digits, sizeof digits, "%016" PRIx64, address);
  _qel_error_handler("%s: address 0x%s out of range for S-record file", file->filename, digits);
  qel_set_error(error_bad_value);
  return false;
}

// The smallest data record type that holds `address`.
int type_for(qel_vma address) {
  return address > s2_limit ? 3 : address > s1_limit ? 2 : 1;
}

bool srec_set_section_contents(qel_file *file, qel_section *section, const void *data, file_ptr offset,
                               qel_size count) {
  if (count == 0 || !srec_section_is_loaded(section))
    return true;
  qel_vma address = section->lma + static_cast<qel_vma>(offset);
  qel_vma last;
  if (qel_add_overflows(address, count - 1, &last) || last > s3_limit)
    return out_of_range(file, address + count - 1);
  srec_obj_data *tdata = srec_tdata(file);
  if (type_for(last) > tdata->type)
    tdata->type = type_for(last);
  return srec_queue_data(file, &tdata->runs, address, data, count);
}

void put_hex_byte(char *p, unsigned int byte) {
  p[0] = digs[(byte >> 4) & 0xf];
  p[1] = digs[byte & 0xf];
}

bool srec_write_record(qel_file *file, int type, qel_vma address, const qel_byte *data, size_t count) {
  char buffer[2 + 2 * 255 + 2 + 2];
  unsigned int bytes = address_bytes(type);
  unsigned int length = bytes + static_cast<unsigned int>(count) + 1;
  char *p = buffer;
  *p++ = 'S';
  *p++ = digs[type];
  put_hex_byte(p, length);
  p += 2;
  unsigned int sum = length;
  for (unsigned int i = bytes; i-- > 0;) {
    unsigned int byte = static_cast<unsigned int>(address >> (8 * i)) & 0xff;
    put_hex_byte(p, byte);
    p += 2;
    sum += byte;
  }
  for (size_t i = 0; i < count; i++) {
    put_hex_byte(p, data[i]);
    p += 2;
    sum += data[i];
  }
  put_hex_byte(p, 0xff - (sum & 0xff));
  p += 2;
  *p++ = '\r';
  *p++ = '\n';
  size_t size = static_cast<size_t>(p - buffer);
  return qel_bwrite(buffer, size, file) == size;
}

bool srec_write_header(qel_file *file) {
  const char *name = file->filename != nullptr ? file->filename : "";
  size_t length = strnlen(name, header_name_limit);
  return srec_write_record(file, 0, 0, reinterpret_cast<const qel_byte *>(name), length);
}

bool srec_write_records(qel_file *file) {
  srec_obj_data *tdata = srec_tdata(file);
  if (file->start_address > s3_limit)
    return out_of_range(file, file->start_address);
  int type = tdata->type;
  if (type_for(file->start_address) > type)
    type = type_for(file->start_address);

  if (Chunk == 0)
    Chunk = 1;
  else if (Chunk > record_limit - static_cast<unsigned int>(type))
    Chunk = record_limit - static_cast<unsigned int>(type);

  if (!srec_write_header(file))
    return false;
  for (srec_data_run *run = tdata->runs.head; run != nullptr; run = run->next)
    for (qel_size done = 0; done < run->size; done += Chunk) {
      qel_size piece = run->size - done < Chunk ? run->size - done : Chunk;
      if (!srec_write_record(file, type, run->where + done, run->data + done, piece))
        return false;
    }
  return srec_write_record(file, 10 - type, file->start_address, nullptr, 0);
}

bool srec_write_object_contents(qel_file *file) {
  return srec_write_records(file);
}

bool write_text(qel_file *file, const std::string &text) {
  return qel_bwrite(text.data(), text.size(), file) == text.size();
}

// The "$$" block of symbolsrec: every output symbol that is neither a
// local label nor a debugging symbol, at its address.
bool srec_write_symbols(qel_file *file) {
  if (file->outsymbols == nullptr || file->symcount == 0)
    return true;
  std::string text = "$$ ";
  text += file->filename != nullptr ? file->filename : "";
  text += "\r\n";
  for (unsigned int i = 0; i < file->symcount; i++) {
    qel_symbol *s = file->outsymbols[i];
    if (s == nullptr || qel_is_local_label(file, s) || (s->flags & sym_debugging) != 0)
      continue;
    qel_section *section = s->section;
    qel_section *output = section->output_section != nullptr ? section->output_section : section;
    qel_vma value = s->value + output->lma + section->output_offset;
    char digits[24];
    snprintf(digits, sizeof digits, "%" PRIx64, value);
    text += "  ";
    text += s->name;
    text += " $";
    text += digits;
    text += "\r\n";
  }
  text += "$$ \r\n";
  return write_text(file, text);
}

bool symbolsrec_write_object_contents(qel_file *file) {
  return srec_write_symbols(file) && srec_write_records(file);
}

int srec_sizeof_headers(qel_file *, qel_link_info *) {
  return 0;
}

// The two vectors differ only in their name, probe and writer.
constexpr qel_target srec_vector(const char *name, const qel_target *(*object_p)(qel_file *),
                                 bool (*write)(qel_file *)) {
  return qel_target{
      .name = name,
      .flavour = flavour_srec,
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
      .check_format = {_qel_dummy_target, object_p, _qel_dummy_target, _qel_dummy_target},
      .set_format = {qel_false, srec_mkobject, _qel_generic_mkarchive, qel_false},
      .write_contents = {qel_false, write, _qel_write_archive_contents, qel_false},
      .close_and_cleanup = qel_true,
      .free_cached_info = _qel_free_cached_info,
      .new_section_hook = _qel_generic_new_section_hook,
      .get_section_contents = srec_get_section_contents,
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
      .get_symtab_upper_bound = srec_get_symtab_upper_bound,
      .canonicalize_symtab = srec_canonicalize_symtab,
      .make_empty_symbol = _qel_generic_make_empty_symbol,
      .print_symbol = srec_print_symbol,
      .get_symbol_info = srec_get_symbol_info,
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
      .set_arch_mach = srec_set_arch_mach,
      .set_section_contents = srec_set_section_contents,
      .sizeof_headers = srec_sizeof_headers,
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
}

}  // namespace

const qel_target srec_vec = srec_vector("srec", srec_object_p, srec_write_object_contents);
const qel_target symbolsrec_vec = srec_vector("symbolsrec", symbolsrec_object_p, symbolsrec_write_object_contents);
