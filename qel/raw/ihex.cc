// Intel HEX images: the "ihex" vector.
//
// Text records ":LLAAAATT<data>CC" carry up to 255 bytes at a 16-bit
// address; extended segment (02) and extended linear (04) address records
// give the upper bits, 03 and 05 the start address, 01 ends the file.
// Reading turns each run of contiguous data records into a section
// ".secN". Writing queues the contents of loaded sections sorted by
// address and writes them at close in records of 16 bytes that never cross
// a 64 KB boundary. The format has no symbols.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qel/core/archive-write.h"
#include "qel/core/reloc.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"
#include "qel/raw/rawtext.h"
#include "qel/raw/srec.h"
#include "support/safe-ctype.h"

namespace {

constexpr char digs[] = "0123456789ABCDEF";
constexpr qel_size ihex_chunk = 16;
constexpr qel_vma segment_window = 0xffff;
constexpr qel_vma segment_limit = 0xfffff;
constexpr qel_vma linear_limit = 0xffffffff;
constexpr unsigned int header_chars = 8;  // length, address and type after the ':'

enum record_type : unsigned int {
  ihex_data = 0,
  ihex_end = 1,
  ihex_extended_segment = 2,
  ihex_start_segment = 3,
  ihex_extended_linear = 4,
  ihex_start_linear = 5,
};

struct ihex_obj_data {
  srec_run_queue runs;
};

ihex_obj_data *ihex_tdata(const qel_file *file) {
  return static_cast<ihex_obj_data *>(file->tdata);
}

bool ihex_mkobject(qel_file *file) {
  auto *tdata = static_cast<ihex_obj_data *>(qel_zalloc(file, sizeof(ihex_obj_data)));
  if (tdata == nullptr)
    return false;
  file->tdata = tdata;
  return true;
}

// ---------------------------------------------------------------------------
// Reading.

struct ihex_record {
  unsigned int length;
  unsigned int address;
  unsigned int type;
  qel_byte data[255];
  unsigned int checksum;
};

bool is_line_end(int c) {
  return c == '\r' || c == '\n';
}

class ihex_scanner {
public:
  ihex_scanner(qel_file *file, qel_span text) : file_(file), in_(text, endian_big) {}
  bool scan();

private:
  bool bad_byte(int c);
  bool fail(const char *format);
  enum class got { ok, failed };
  got read_record(ihex_record *r);
  bool digits(qel_size count, qel_span *out);
  bool handle(const ihex_record &r, qel_size at, bool *done);
  bool add_data(qel_vma address, unsigned int length, qel_size at);

  qel_file *file_;
  qel_cursor in_;
  unsigned int lineno_ = 1;
  qel_section *sec_ = nullptr;
  qel_vma segbase_ = 0;
  qel_vma extbase_ = 0;
};

bool ihex_scanner::bad_byte(int c) {
  _qel_error_handler("%B:%d: unexpected character `%s' in Intel Hex file", file_, static_cast<int>(lineno_),
                     raw_printable(c).c_str());
  qel_set_error(error_bad_value);
  return false;
}

bool ihex_scanner::fail(const char *format) {
  _qel_error_handler(format, file_, lineno_);
  qel_set_error(error_bad_value);
  return false;
}

// `count` hexadecimal digits of one record; a line end or the end of the
// file before them means a record shorter than its length.
bool ihex_scanner::digits(qel_size count, qel_span *out) {
  qel_size available = in_.remaining() < count ? in_.remaining() : count;
  for (qel_size i = 0; i < available; i++) {
    int c = in_.here()[i];
    if (is_line_end(c))
      break;
    if (!hex_p(c))
      return bad_byte(c);
  }
  bool line_ended = false;
  for (qel_size i = 0; i < available && !line_ended; i++)
    line_ended = is_line_end(in_.here()[i]);
  if (line_ended || !in_.take(count, out)) {
    _qel_error_handler("%B:%u: Intel Hex record shorter than its length", file_, lineno_);
    qel_set_error(line_ended ? error_bad_value : error_file_truncated);
    return false;
  }
  return true;
}

ihex_scanner::got ihex_scanner::read_record(ihex_record *r) {
  qel_span head, body;
  if (!digits(header_chars, &head))
    return got::failed;
  r->length = raw_hex_byte(head.data);
  r->address = raw_hex_byte(head.data + 2) << 8 | raw_hex_byte(head.data + 4);
  r->type = raw_hex_byte(head.data + 6);
  if (!digits(2 * static_cast<qel_size>(r->length) + 2, &body))
    return got::failed;
  for (unsigned int i = 0; i < r->length; i++)
    r->data[i] = static_cast<qel_byte>(raw_hex_byte(body.data + 2 * i));
  r->checksum = raw_hex_byte(body.data + 2 * r->length);
  return got::ok;
}

unsigned int record_sum(const ihex_record &r) {
  unsigned int sum = r.length + (r.address >> 8) + (r.address & 0xff) + r.type;
  for (unsigned int i = 0; i < r.length; i++)
    sum += r.data[i];
  return sum;
}

unsigned int word_at(const ihex_record &r, unsigned int i) {
  return static_cast<unsigned int>(r.data[i]) << 8 | r.data[i + 1];
}

bool ihex_scanner::scan() {
  for (;;) {
    uint8_t c;
    if (!in_.u8(&c))
      return true;
    if (c == '\r')
      continue;
    if (c == '\n') {
      lineno_++;
      continue;
    }
    if (c != ':')
      return bad_byte(c);
    qel_size at = in_.position() - 1;
    ihex_record r;
    if (read_record(&r) != got::ok)
      return false;
    unsigned int expected = (0x100 - (record_sum(r) & 0xff)) & 0xff;
    if (expected != r.checksum) {
      _qel_error_handler("%B:%u: bad checksum in Intel Hex file (expected %u, found %u)", file_, lineno_, expected,
                         r.checksum);
      qel_set_error(error_bad_value);
      return false;
    }
    bool done = false;
    if (!handle(r, at, &done))
      return false;
    if (done)
      return true;
  }
}

bool ihex_scanner::handle(const ihex_record &r, qel_size at, bool *done) {
  if (r.type == ihex_data) {
    qel_vma address = extbase_ + segbase_ + r.address;
    return add_data(address, r.length, at);
  }
  sec_ = nullptr;
  switch (r.type) {
  case ihex_end:
    if (file_->start_address == 0)
      file_->start_address = r.address;
    *done = true;
    return true;
  case ihex_extended_segment:
    if (r.length != 2)
      return fail("%B:%u: bad extended address record length in Intel Hex file");
    segbase_ = static_cast<qel_vma>(word_at(r, 0)) << 4;
    return true;
  case ihex_start_segment:
    if (r.length != 4)
      return fail("%B:%u: bad extended start address length in Intel Hex file");
    file_->start_address += (static_cast<qel_vma>(word_at(r, 0)) << 4) + word_at(r, 2);
    return true;
  case ihex_extended_linear:
    if (r.length != 2)
      return fail("%B:%u: bad extended linear address record length in Intel Hex file");
    extbase_ = static_cast<qel_vma>(word_at(r, 0)) << 16;
    return true;
  case ihex_start_linear:
    if (r.length == 2)
      file_->start_address += static_cast<qel_vma>(word_at(r, 0)) << 16;
    else if (r.length == 4)
      file_->start_address = (static_cast<qel_vma>(word_at(r, 0)) << 16) + word_at(r, 2);
    else
      return fail("%B:%u: bad extended linear start address length in Intel Hex file");
    return true;
  default:
    _qel_error_handler("%B:%u: unrecognized ihex type %u in Intel Hex file", file_, lineno_, r.type);
    qel_set_error(error_bad_value);
    return false;
  }
}

bool ihex_scanner::add_data(qel_vma address, unsigned int length, qel_size at) {
  if (sec_ != nullptr && sec_->vma + sec_->size == address) {
    sec_->size += length;
    return true;
  }
  if (length == 0)
    return true;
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
  sec_->size = length;
  sec_->filepos = static_cast<file_ptr>(at);
  return true;
}

const qel_target *ihex_object_p(qel_file *file) {
  qel_byte head[1 + header_chars];
  if (!raw_read_head(file, head, sizeof head)) {
    if (qel_get_error() == error_file_truncated)
      qel_set_error(error_wrong_format);
    return nullptr;
  }
  bool looks_right = head[0] == ':';
  for (unsigned int i = 1; i < sizeof head; i++)
    looks_right = looks_right && hex_p(head[i]);
  if (!looks_right || raw_hex_byte(head + 7) > ihex_start_linear) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }

  raw_probe_guard guard(file);
  if (!guard.ok() || !ihex_mkobject(file))
    return nullptr;
  raw_text text;
  if (!raw_load_text(file, &text))
    return nullptr;
  ihex_scanner scanner(file, text.span());
  if (!scanner.scan())
    return nullptr;
  guard.keep();
  return file->target;
}

// The section's bytes, read from its records the first time they are asked
// for; checksums were tested by the scan. The bytes stop at the section's
// size.
bool ihex_read_section(qel_file *file, qel_section *section) {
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
    qel_span head;
    if (c != ':') {
      QEL_ASSERT("qel/ihex", c == ':');
      qel_set_error(error_bad_value);
      return false;
    }
    if (!in.take(header_chars, &head))
      break;
    for (qel_size i = 0; i < header_chars; i++)
      if (!hex_p(head.data[i]))
        return false;
    if (raw_hex_byte(head.data + 6) != ihex_data) {
      _qel_error_handler("%B: internal error in ihex_read_section", file);
      qel_set_error(error_bad_value);
      return false;
    }
    unsigned int length = raw_hex_byte(head.data);
    qel_span body;
    if (!in.take(2 * static_cast<qel_size>(length), &body))
      break;
    for (unsigned int i = 0; i < length && got < section->size; i++)
      data[got++] = static_cast<qel_byte>(raw_hex_byte(body.data + 2 * i));
    if (got < section->size && !in.skip(2))
      break;
  }
  if (got < section->size) {
    _qel_error_handler("%B: bad section length in ihex_read_section", file);
    qel_set_error(error_bad_value);
    return false;
  }
  section->format_data = data;
  return true;
}

bool ihex_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset, qel_size count) {
  if (count == 0)
    return true;
  if (offset < 0 || !qel_range_fits(static_cast<qel_size>(offset), count, section->size)) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (section->format_data == nullptr && !ihex_read_section(file, section))
    return false;
  memcpy(buffer, static_cast<const qel_byte *>(section->format_data) + offset, count);
  return true;
}

long ihex_get_symtab_upper_bound(qel_file *) {
  return 0;
}

long ihex_canonicalize_symtab(qel_file *, qel_symbol **table) {
  if (table != nullptr)
    table[0] = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing.

bool ihex_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach) {
  return qel_default_set_arch_mach(file, arch, mach) || arch == arch_unknown;
}

bool ihex_set_section_contents(qel_file *file, qel_section *section, const void *data, file_ptr offset,
                               qel_size count) {
  if (count == 0 || !srec_section_is_loaded(section))
    return true;
  return srec_queue_data(file, &ihex_tdata(file)->runs, section->lma + static_cast<qel_vma>(offset), data, count);
}

void put_hex_byte(char *p, unsigned int byte) {
  p[0] = digs[(byte >> 4) & 0xf];
  p[1] = digs[byte & 0xf];
}

bool ihex_write_record(qel_file *file, unsigned int type, unsigned int address, const qel_byte *data, size_t count) {
  char buffer[1 + header_chars + 2 * 255 + 2 + 2];
  char *p = buffer;
  *p++ = ':';
  unsigned int sum = static_cast<unsigned int>(count) + (address >> 8) + (address & 0xff) + type;
  put_hex_byte(p, static_cast<unsigned int>(count));
  put_hex_byte(p + 2, (address >> 8) & 0xff);
  put_hex_byte(p + 4, address & 0xff);
  put_hex_byte(p + 6, type);
  p += header_chars;
  for (size_t i = 0; i < count; i++) {
    put_hex_byte(p, data[i]);
    p += 2;
    sum += data[i];
  }
  put_hex_byte(p, (0x100 - (sum & 0xff)) & 0xff);
  p += 2;
  *p++ = '\r';
  *p++ = '\n';
  size_t size = static_cast<size_t>(p - buffer);
  return qel_bwrite(buffer, size, file) == size;
}

bool out_of_range(qel_file *file, qel_vma address) {
  char digits[24];
  snprintf(digits, sizeof digits, "%016" PRIx64, address);
  _qel_error_handler("%s: address 0x%s out of range for Intel Hex file", file->filename, digits);
  qel_set_error(error_bad_value);
  return false;
}

// The base records the next piece at `where` needs, if any.
bool ihex_write_base(qel_file *file, qel_vma where, qel_vma *segbase, qel_vma *extbase) {
  if (where <= *segbase + *extbase + segment_window)
    return true;
  qel_byte value[2];
  if (where <= segment_limit) {
    *segbase = where & 0xf0000;
    value[0] = static_cast<qel_byte>(*segbase >> 12);
    value[1] = 0;
    return ihex_write_record(file, ihex_extended_segment, 0, value, 2);
  }
  if (*segbase != 0) {
    value[0] = value[1] = 0;
    if (!ihex_write_record(file, ihex_extended_segment, 0, value, 2))
      return false;
    *segbase = 0;
  }
  *extbase = where & 0xffff0000;
  if (where > *extbase + segment_window)
    return out_of_range(file, where);
  value[0] = static_cast<qel_byte>(*extbase >> 24);
  value[1] = static_cast<qel_byte>(*extbase >> 16);
  return ihex_write_record(file, ihex_extended_linear, 0, value, 2);
}

bool ihex_write_start(qel_file *file) {
  qel_vma start = file->start_address;
  if (start == 0)
    return true;
  qel_byte value[4];
  if (start <= segment_limit) {
    unsigned int segment = static_cast<unsigned int>((start & 0xf0000) >> 4);
    value[0] = static_cast<qel_byte>(segment >> 8);
    value[1] = static_cast<qel_byte>(segment);
    value[2] = static_cast<qel_byte>(start >> 8);
    value[3] = static_cast<qel_byte>(start);
    return ihex_write_record(file, ihex_start_segment, 0, value, 4);
  }
  qel_putb32(start & linear_limit, value);
  return ihex_write_record(file, ihex_start_linear, 0, value, 4);
}

bool ihex_write_object_contents(qel_file *file) {
  qel_vma segbase = 0, extbase = 0;
  for (srec_data_run *run = ihex_tdata(file)->runs.head; run != nullptr; run = run->next) {
    qel_vma where = run->where;
    const qel_byte *p = run->data;
    qel_size count = run->size;
    while (count > 0) {
      if (!ihex_write_base(file, where, &segbase, &extbase))
        return false;
      qel_vma rec_addr = where - (segbase + extbase);
      qel_size now = count < ihex_chunk ? count : ihex_chunk;
      if (rec_addr + now > segment_window + 1)
        now = segment_window + 1 - rec_addr;
      if (!ihex_write_record(file, ihex_data, static_cast<unsigned int>(rec_addr), p, now))
        return false;
      where += now;
      p += now;
      count -= now;
    }
  }
  return ihex_write_start(file) && ihex_write_record(file, ihex_end, 0, nullptr, 0);
}

int ihex_sizeof_headers(qel_file *, qel_link_info *) {
  return 0;
}

}  // namespace

const qel_target ihex_vec = {
    .name = "ihex",
    .flavour = flavour_ihex,
    .byteorder = endian_unknown,
    .header_byteorder = endian_unknown,
    .object_flags = 0x0,
    .section_flags = sec_alloc | sec_load | sec_has_contents,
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
    .check_format = {_qel_dummy_target, ihex_object_p, _qel_dummy_target, _qel_dummy_target},
    .set_format = {qel_false, ihex_mkobject, _qel_generic_mkarchive, qel_false},
    .write_contents = {qel_false, ihex_write_object_contents, _qel_write_archive_contents, qel_false},
    .close_and_cleanup = qel_true,
    .free_cached_info = _qel_free_cached_info,
    .new_section_hook = _qel_generic_new_section_hook,
    .get_section_contents = ihex_get_section_contents,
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
    .get_symtab_upper_bound = ihex_get_symtab_upper_bound,
    .canonicalize_symtab = ihex_canonicalize_symtab,
    .make_empty_symbol = _qel_generic_make_empty_symbol,
    .print_symbol = qel_void,
    .get_symbol_info = qel_void,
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
    .set_arch_mach = ihex_set_arch_mach,
    .set_section_contents = ihex_set_section_contents,
    .sizeof_headers = ihex_sizeof_headers,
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
