// Laying out and writing a PE or COFF output. Before the first contents are
// written the sections are ordered by address, numbered and placed after the
// headers, each padded to the file alignment; when the file is closed the
// relocations, line numbers and the symbol table go behind the contents and
// the section headers, the file header, the optional header of an image and
// the image checksum are written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qel/coff/coff-qel.h"
#include "qel/core/cursor.h"

namespace {

constexpr const char *module = "qel/coffcode";

// Outside a link sections are padded to this many bytes in the file.
constexpr qel_vma default_file_alignment = 512;
// A demand-paged image needs sections aligned at least to a page.
constexpr qel_vma least_paged_section_alignment = 4096;
// Target indices are 16-bit signed section numbers of symbols.
constexpr int target_index_limit = 32768;
// "/%lu" must fit the eight bytes of a header's name.
constexpr qel_size long_name_offset_limit = 10000000;
// The largest alignment power the four alignment bits express (8192 bytes).
constexpr unsigned int largest_header_alignment_power = 13;
constexpr qel_vma relocation_base_alignment = 4;
// The CheckSum field of the optional header, from the PE signature.
constexpr file_ptr pe_checksum_offset = pe_signature_and_header + pe_opt_checksum;
constexpr size_t checksum_block = 0x10000;

bool name_is(const qel_section *section, const char *name) {
  return strcmp(section->name, name) == 0;
}

bool is_pe_image(const qel_file *file) {
  return pe_data(file)->is_pe_image;
}

qel_vma round_up(qel_vma value, qel_vma alignment) {
  if (alignment <= 1)
    return value;
  qel_vma rest = value % alignment;
  return rest == 0 ? value : value + (alignment - rest);
}

// One more relocation record for a PE section whose count does not fit its
// header: the first record then holds the count.
qel_size relocation_records(const qel_file *file, const qel_section *section) {
  qel_size count = section->reloc_count;
  if (is_pe_image(file) && count >= coff_reloc_count_overflow)
    count++;
  return count;
}

bool write_all(qel_file *file, const void *bytes, qel_size count) {
  return qel_bwrite(bytes, count, file) == count;
}

bool write_at(qel_file *file, file_ptr position, const void *bytes, qel_size count) {
  return qel_seek(file, position, SEEK_SET) == 0 && write_all(file, bytes, count);
}

// ---------------------------------------------------------------------------
// Placing the sections.

// The file alignment ("page size") of the output.
qel_vma page_size_of(const qel_file *file) {
  if (coff_data(file)->link_info == nullptr)
    return default_file_alignment;
  qel_vma alignment = pe_data(file)->pe_opthdr.FileAlignment;
  return alignment != 0 ? alignment : 1;
}

// Rebuilds the file's section list in address order and numbers the
// sections that will have a header.
bool order_and_number_sections(qel_file *file) {
  std::vector<qel_section *> order;
  order.reserve(file->section_count);
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    order.push_back(s);
  std::stable_sort(order.begin(), order.end(),
                   [](qel_section *a, qel_section *b) { return sort_by_secaddr(&a, &b) < 0; });
  file->sections = nullptr;
  file->section_last = nullptr;
  int next_index = 1;
  for (qel_section *s : order) {
    s->prev = file->section_last;
    s->next = nullptr;
    if (file->section_last != nullptr)
      file->section_last->next = s;
    else
      file->sections = s;
    file->section_last = s;
    if (s->size == 0) {
      // Never written; symbols defined in it refer to section 1.
      s->target_index = 1;
      continue;
    }
    s->target_index = next_index++;
    if (next_index >= target_index_limit) {
      qel_set_error(error_file_too_big);
      _qel_error_handler("%B: too many sections (%d)", file, next_index);
      return false;
    }
  }
  return true;
}

pe_section_extra *section_extra(qel_file *file, qel_section *section) {
  coff_section_data *sd = coff_make_section_data(file, section);
  if (sd == nullptr)
    return nullptr;
  if (sd->pe_extra == nullptr)
    sd->pe_extra = static_cast<pe_section_extra *>(qel_zalloc(file, sizeof(pe_section_extra)));
  return sd->pe_extra;
}

struct placement {
  qel_vma position;
  qel_vma page_size;
  bool executable;
  bool paged;
  qel_section *previous = nullptr;  // the last section placed
  bool force_last_byte = false;     // decided anew for each placed section
};

// Gives one section with contents its place in the file and its padded size.
void place_section(placement *p, qel_section *s, const pe_section_extra *extra) {
  qel_vma alignment = static_cast<qel_vma>(1) << s->alignment_power;
  s->rawsize = s->size;
  if (p->executable) {
    qel_vma aligned = round_up(p->position, alignment);
    if (p->previous != nullptr)
      p->previous->size += aligned - p->position;
    p->position = aligned;
  }
  // Keeps file offset and address equal modulo the file alignment.
  if (p->paged && (s->flags & sec_alloc))
    p->position += (s->vma - p->position) % p->page_size;
  s->filepos = static_cast<file_ptr>(p->position);
  qel_size before = s->size;
  s->size = round_up(s->size, p->page_size);
  if (!p->executable) {
    s->size = round_up(s->size, alignment);
    p->position += s->size;
  } else {
    p->position += s->size;
    qel_vma aligned = round_up(p->position, alignment);
    s->size += aligned - p->position;
    p->position = aligned;
  }
  p->force_last_byte = s->size != before || extra->virtual_size < s->size;
  if (name_is(s, ".lib")) {
    s->vma = 0;
    s->lma = 0;
    s->user_set_vma = 1;
  }
  p->previous = s;
}

}  // namespace

int sort_by_secaddr(const void *a, const void *b) {
  qel_vma x = (*static_cast<qel_section *const *>(a))->vma;
  qel_vma y = (*static_cast<qel_section *const *>(b))->vma;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool coff_compute_section_file_positions(qel_file *file) {
  coff_swap_table *t = coff_backend(file);
  pe_file_data *pe = pe_data(file);
  if (file->start_address != 0)
    file->flags |= exec_p;
  placement p{};
  p.page_size = page_size_of(file);
  p.executable = (file->flags & exec_p) != 0;
  if (pe->pe_opthdr.SectionAlignment < least_paged_section_alignment)
    file->flags &= ~static_cast<flagword>(d_paged);
  p.paged = (file->flags & d_paged) != 0;
  if (!order_and_number_sections(file))
    return false;

  p.position = t->filehdr_size + (p.executable ? t->aouthdr_size : 0);
  p.position += static_cast<qel_vma>(t->scnhdr_size) * file->section_count;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    pe_section_extra *extra = section_extra(file, s);
    if (extra == nullptr)
      return false;
    if (extra->virtual_size == 0)
      extra->virtual_size = s->size;
    if (!(s->flags & sec_has_contents) || s->size == 0)
      continue;
    place_section(&p, s, extra);
  }
  // The file must reach the end of the last section's padding.
  if (p.force_last_byte && p.position > 0) {
    const qel_byte zero = 0;
    if (!write_at(file, static_cast<file_ptr>(p.position - 1), &zero, 1))
      return false;
  }
  coff_data(file)->reloc_base = static_cast<file_ptr>(round_up(p.position, relocation_base_alignment));
  file->output_has_begun = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Section contents.

namespace {

// A ".lib" section holds one record per shared library, each beginning with
// its length in 4-byte words; its load address counts the records.
void count_library_records(qel_section *section, const void *bytes, qel_size count) {
  qel_cursor c(qel_span{static_cast<const qel_byte *>(bytes), count}, endian_little);
  while (!c.at_end()) {
    qel_size at = c.position();
    uint32_t words = 0;
    // A record of length 0 (or one cut short) ends the walk.
    if (!c.u32(&words) || words == 0 || !c.seek(at + static_cast<qel_size>(words) * 4))
      break;
    section->lma++;
  }
  QEL_ASSERT(module, c.at_end());
}

}  // namespace

bool coff_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                               qel_size count) {
  if (!file->output_has_begun && !coff_compute_section_file_positions(file))
    return false;
  if (name_is(section, ".lib"))
    count_library_records(section, bytes, count);
  if (section->filepos == 0 || count == 0)
    return true;
  return write_at(file, section->filepos + offset, bytes, count);
}

// ---------------------------------------------------------------------------
// Writing the file at close.

namespace {

bool is_debugging_name(const char *name) {
  return strncmp(name, ".debug", 6) == 0 || strncmp(name, ".zaq.linkonce.wi.", 17) == 0 ||
         strncmp(name, ".zaq.linkonce.wt.", 17) == 0 || strncmp(name, ".stab", 5) == 0;
}

// The characteristics of a section header from the section's flags.
uint32_t sec_to_styp_flags(const char *name, flagword flags) {
  bool debugging = is_debugging_name(name);
  if (debugging)
    flags = (flags & (sec_link_once | sec_link_duplicates)) | sec_debugging | sec_readonly;
  uint32_t styp = 0;
  if (flags & sec_code)
    styp |= image_scn_cnt_code | image_scn_mem_execute;
  if (flags & (sec_data | sec_debugging))
    styp |= image_scn_cnt_initialized_data;
  if ((flags & sec_alloc) && !(flags & sec_load))
    styp |= image_scn_cnt_uninitialized_data;
  if (flags & (sec_is_common | sec_link_once | sec_link_duplicates))
    styp |= image_scn_lnk_comdat;
  if (flags & sec_debugging)
    styp |= image_scn_mem_discardable;
  if ((flags & (sec_exclude | sec_never_load)) && !debugging)
    styp |= image_scn_lnk_remove;
  if (!(flags & sec_coff_noread))
    styp |= image_scn_mem_read;
  if (!(flags & sec_readonly))
    styp |= image_scn_mem_write;
  if (flags & sec_coff_shared)
    styp |= image_scn_mem_shared;
  return styp;
}

uint32_t alignment_characteristic(unsigned int power) {
  if (power > largest_header_alignment_power)
    power = largest_header_alignment_power;
  return static_cast<uint32_t>(power + 1) << image_scn_align_shift;
}

uint8_t comdat_selection(flagword flags) {
  switch (flags & sec_link_duplicates) {
  case sec_link_duplicates_one_only: return coff_comdat_no_duplicates;
  case sec_link_duplicates_same_size: return coff_comdat_same_size;
  case sec_link_duplicates_same_contents: return coff_comdat_exact_match;
  default: return coff_comdat_any;
  }
}

bool symbol_in_section(const qel_symbol *symbol, const qel_section *section) {
  const qel_section *s = symbol->section;
  if (s == nullptr)
    return false;
  return (s->output_section != nullptr ? s->output_section : s) == section;
}

// The COMDAT section symbol of a link-once section gets its selection, and
// comes before the other symbols of its section.
void mark_comdat_symbol(qel_file *file, qel_section *section) {
  if (file->outsymbols == nullptr)
    return;
  long first = -1;
  for (unsigned int i = 0; i < file->symcount; i++) {
    qel_symbol *symbol = file->outsymbols[i];
    if (!symbol_in_section(symbol, section))
      continue;
    coff_symbol *cs = coff_symbol_from(symbol);
    coff_native_entry *native = cs != nullptr ? cs->native : nullptr;
    bool is_section_symbol = native != nullptr && symbol->name != nullptr && strcmp(symbol->name, section->name) == 0 &&
                             native->u.syment.storage_class == c_stat && native->u.syment.sym_type == 0 &&
                             native->u.syment.aux_count > 0;
    if (!is_section_symbol) {
      if (first < 0)
        first = i;
      continue;
    }
    native[1].u.auxent.scn.comdat_selection = comdat_selection(section->flags);
    if (first >= 0) {
      qel_symbol **symbols = file->outsymbols;
      std::rotate(symbols + first, symbols + i, symbols + i + 1);
    }
    return;
  }
}

// What the section headers told about the image as a whole.
struct header_summary {
  unsigned int written = 0;
  bool has_lines = false;
  bool has_debugging = false;
  bool long_names_written = false;
  qel_section *text = nullptr;
  qel_section *data = nullptr;
  qel_section *bss = nullptr;
};

// Fills the header's name: the first eight bytes, or "/" and the name's
// offset in the string table.
bool set_header_name(qel_file *file, qel_section *s, qel_size *string_offset, header_summary *sum,
                     coff_internal_scnhdr *h) {
  size_t length = strlen(s->name);
  memcpy(h->name, s->name, std::min<size_t>(length, coff_section_name_length));
  if (!coff_backend(file)->long_section_names || length <= coff_section_name_length)
    return true;
  if (*string_offset >= long_name_offset_limit) {
    qel_set_error(error_file_too_big);
    _qel_error_handler("%B: section %s: string table overflow at offset %ld", file, s->name,
                       static_cast<long>(*string_offset));
    return false;
  }
  char text[coff_section_name_length + 1];
  snprintf(text, sizeof text, "/%lu", static_cast<unsigned long>(*string_offset));
  memset(h->name, 0, sizeof h->name);
  memcpy(h->name, text, strlen(text));
  *string_offset += length + 1;
  sum->long_names_written = true;
  return true;
}

void remember_standard_section(qel_section *s, header_summary *sum) {
  if (name_is(s, ".text"))
    sum->text = s;
  else if (name_is(s, ".data"))
    sum->data = s;
  else if (name_is(s, ".bss"))
    sum->bss = s;
}

bool write_section_headers(qel_file *file, header_summary *sum) {
  coff_swap_table *t = coff_backend(file);
  pe_file_data *pe = pe_data(file);
  qel_size string_offset = coff_string_table_size_field;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    coff_section_data *sd = coff_section_data_of(s);
    bool is_reloc = name_is(s, ".reloc");
    if (is_reloc)
      pe->has_reloc_section = true;
    coff_internal_scnhdr h{};
    if (!set_header_name(file, s, &string_offset, sum, &h))
      return false;
    h.address = name_is(s, ".lib") ? 0 : s->vma;
    h.virtual_size = sd != nullptr && sd->pe_extra != nullptr ? sd->pe_extra->virtual_size : 0;
    h.raw_size = s->size;
    h.data_pos = s->size == 0 || !(s->flags & (sec_load | sec_has_contents)) ? 0 : s->filepos;
    h.reloc_pos = s->rel_filepos;
    h.lineno_pos = sd != nullptr ? sd->lineno_pos : 0;
    h.reloc_count = s->reloc_count;
    h.lineno_count = s->lineno_count;
    if (s->lineno_count != 0)
      sum->has_lines = true;
    if ((s->flags & sec_debugging) && !is_reloc)
      sum->has_debugging = true;
    h.scn_flags = sec_to_styp_flags(s->name, s->flags) + alignment_characteristic(s->alignment_power);
    remember_standard_section(s, sum);
    if (s->size == 0)
      continue;
    qel_byte raw[coff_scnhdr_size];
    if (t->swap_scnhdr_out(file, &h, raw) == 0 || !write_all(file, raw, t->scnhdr_size))
      return false;
    sum->written++;
    if (s->flags & sec_link_once)
      mark_comdat_symbol(file, s);
  }
  return true;
}

// The relocation area at `reloc_base`, then the line numbers, then the
// symbol table; returns where the symbol table starts.
file_ptr place_relocations_and_lines(qel_file *file, unsigned int line_count) {
  file_ptr reloc_pos = coff_data(file)->reloc_base;
  qel_size relocation_bytes = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    relocation_bytes += relocation_records(file, s) * coff_reloc_size;
  file_ptr line_pos = reloc_pos + static_cast<file_ptr>(relocation_bytes);
  file_ptr symbols_pos = line_pos + static_cast<file_ptr>(line_count) * coff_lineno_size;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    coff_section_data *sd = coff_make_section_data(file, s);
    if (sd != nullptr) {
      sd->lineno_pos = s->lineno_count != 0 ? line_pos : 0;
      sd->moving_lineno_pos = sd->lineno_pos;
    }
    if (s->lineno_count != 0)
      line_pos += static_cast<file_ptr>(s->lineno_count) * coff_lineno_size;
    if (s->reloc_count != 0) {
      s->rel_filepos = reloc_pos;
      reloc_pos += static_cast<file_ptr>(relocation_records(file, s) * coff_reloc_size);
    } else {
      s->rel_filepos = 0;
    }
  }
  return symbols_pos;
}

// The output symbol a relocation is written against: a symbol of another
// file stands for the first output symbol of its name from the first
// undefined one on; null when there is none.
qel_symbol *relocation_symbol(qel_file *file, qel_reloc *r, int first_undefined) {
  qel_symbol *symbol = *r->sym_ptr_ptr;
  if (symbol->owner == file)
    return symbol;
  for (unsigned int j = static_cast<unsigned int>(first_undefined); j < file->symcount; j++) {
    qel_symbol *candidate = file->outsymbols[j];
    if (candidate->name != nullptr && symbol->name != nullptr && strcmp(candidate->name, symbol->name) == 0) {
      r->sym_ptr_ptr = &file->outsymbols[j];
      return candidate;
    }
  }
  return nullptr;
}

bool bad_symbol_index(qel_file *file, long index) {
  qel_set_error(error_bad_value);
  _qel_error_handler("%B: reloc against a non-existant symbol index: %ld", file, index);
  return false;
}

bool write_relocation(qel_file *file, const coff_internal_reloc &n) {
  qel_byte raw[coff_reloc_size];
  unsigned int size = coff_backend(file)->swap_reloc_out(file, &n, raw);
  return write_all(file, raw, size);
}

bool write_section_relocations(qel_file *file, qel_section *s, int first_undefined) {
  if (s->reloc_count == 0 || s->orelocation == nullptr)
    return true;
  if (qel_seek(file, s->rel_filepos, SEEK_SET) != 0)
    return false;
  if (relocation_records(file, s) > s->reloc_count) {
    coff_internal_reloc count_record{static_cast<qel_vma>(s->reloc_count) + 1, 0, 0};
    if (!write_relocation(file, count_record))
      return false;
  }
  uint32_t symbol_entries = coff_data(file)->output_symbol_count;
  for (unsigned int i = 0; i < s->reloc_count; i++) {
    qel_reloc *r = s->orelocation[i];
    coff_internal_reloc n{};
    n.address = r->address + s->vma;
    if (r->sym_ptr_ptr != nullptr && *r->sym_ptr_ptr == qel_abs_section_ptr->symbol) {
      n.symbol_index = -1;
    } else if (r->sym_ptr_ptr != nullptr && *r->sym_ptr_ptr != nullptr) {
      qel_symbol *symbol = relocation_symbol(file, r, first_undefined);
      if (symbol == nullptr)
        return bad_symbol_index(file, static_cast<long>((*r->sym_ptr_ptr)->udata.i));
      if (symbol->udata.i >= symbol_entries)
        return bad_symbol_index(file, static_cast<long>(symbol->udata.i));
      n.symbol_index = static_cast<int32_t>(symbol->udata.i);
    }
    n.reloc_type = r->howto != nullptr ? r->howto->type : 0;
    if (!write_relocation(file, n))
      return false;
  }
  return true;
}

// Symbols, strings, line numbers and relocations of a file that has output
// symbols; or the string table alone for long section names.
bool write_symbols_and_relocations(qel_file *file, const header_summary &sum) {
  coff_file_data *c = coff_data(file);
  if (file->outsymbols != nullptr && file->symcount != 0) {
    int first_undefined = 0;
    if (!coff_renumber_symbols(file, &first_undefined))
      return false;
    coff_mangle_symbols(file);
    if (!coff_write_symbols(file) || !coff_write_linenumbers(file))
      return false;
    for (qel_section *s = file->sections; s != nullptr; s = s->next)
      if (!write_section_relocations(file, s, first_undefined))
        return false;
    return true;
  }
  if (sum.long_names_written && !c->strings_written)
    return coff_write_symbols(file);
  return true;
}

void fill_file_header(qel_file *file, const header_summary &sum, file_ptr symbols_pos, coff_internal_filehdr *fh) {
  pe_file_data *pe = pe_data(file);
  bool executable = (file->flags & exec_p) != 0;
  uint16_t flags = image_file_32bit_machine;
  if (!pe->has_reloc_section)
    flags |= image_file_relocs_stripped;
  if (!sum.has_lines)
    flags |= image_file_line_nums_stripped;
  if (executable)
    flags |= image_file_executable_image;
  if (!sum.has_debugging)
    flags |= image_file_debug_stripped;
  if (pe->characteristics & image_file_large_address_aware)
    flags |= image_file_large_address_aware;
  uint32_t entries = pe->coff.symbol_count;
  if (entries != 0) {
    fh->symbol_table_pos = symbols_pos;
  } else {
    flags |= image_file_local_syms_stripped;
    // The string table of long section names must still be found.
    fh->symbol_table_pos = sum.long_names_written ? symbols_pos : 0;
  }
  fh->symbol_entries = entries;
  fh->characteristics = flags;
  fh->opthdr_size = executable ? static_cast<uint16_t>(coff_backend(file)->aouthdr_size) : 0;
  fh->machine = qel_get_arch(file) == arch_i386 ? coff_machine_i386 : 0;
  fh->section_count = static_cast<uint16_t>(sum.written);
}

void fill_optional_header(qel_file *file, const header_summary &sum, coff_internal_aouthdr *a) {
  a->magic = static_cast<int16_t>(pe32_magic);
  a->version_stamp = 0;
  if (sum.text != nullptr) {
    a->text_size = sum.text->size;
    a->text_start = a->text_size != 0 ? sum.text->vma : 0;
  }
  if (sum.data != nullptr) {
    a->data_size = sum.data->size;
    a->data_start = a->data_size != 0 ? sum.data->vma : 0;
  }
  if (sum.bss != nullptr) {
    a->bss_size = sum.bss->size;
    if (a->bss_size != 0 && sum.bss->vma < a->data_start)
      a->data_start = sum.bss->vma;
  }
  a->entry = file->start_address;
}

// The PE checksum: the file summed as 16-bit little-endian words (a last
// odd byte by itself), folded to 16 bits after every word, plus the file's
// length. The file is read back in blocks.
bool image_checksum(qel_file *file, uint32_t *checksum) {
  if (qel_seek(file, 0, SEEK_SET) != 0)
    return false;
  std::vector<qel_byte> block(checksum_block);
  uint64_t length = 0;
  uint32_t sum = 0;
  for (;;) {
    qel_size got = qel_bread(block.data(), block.size(), file);
    if (got == 0 || got == static_cast<qel_size>(-1))
      break;
    // Blocks are even-sized, so only the file's last block can end in half
    // a word.
    for (qel_size i = 0; i < got; i += 2) {
      uint32_t word = block[i];
      if (i + 1 < got)
        word |= static_cast<uint32_t>(block[i + 1]) << 8;
      sum += word;
      sum = (sum + (sum >> 16)) & 0xFFFF;
    }
    length += got;
    if (got < block.size())
      break;
  }
  *checksum = static_cast<uint32_t>(sum + length);
  return true;
}

bool write_checksum(qel_file *file) {
  qel_byte lfanew[2];
  if (qel_seek(file, pe_lfanew_offset, SEEK_SET) != 0 || qel_bread(lfanew, sizeof lfanew, file) != sizeof lfanew)
    return false;
  file_ptr pe_header = lfanew[0] | lfanew[1] << 8;
  const qel_byte zero[4] = {};
  if (!write_at(file, pe_header + pe_checksum_offset, zero, sizeof zero))
    return false;
  uint32_t checksum = 0;
  if (!image_checksum(file, &checksum))
    return false;
  qel_byte field[4];
  file->target->header_put_32(checksum, field);
  return write_at(file, pe_header + pe_checksum_offset, field, sizeof field);
}

}  // namespace

bool coff_write_object_contents(qel_file *file) {
  coff_swap_table *t = coff_backend(file);
  qel_set_error(error_system_call);
  unsigned int line_count = coff_count_linenumbers(file);
  if (!file->output_has_begun && !coff_compute_section_file_positions(file))
    return false;
  // After a COFF final link the areas are where that link wrote them (it
  // may have written fewer line numbers than it made room for).
  file_ptr symbols_pos = coff_data(file)->link_info != nullptr ? coff_data(file)->symbol_table_pos
                                                               : place_relocations_and_lines(file, line_count);
  bool executable = (file->flags & exec_p) != 0;

  header_summary sum;
  if (qel_seek(file, t->filehdr_size + (executable ? t->aouthdr_size : 0), SEEK_SET) != 0 ||
      !write_section_headers(file, &sum))
    return false;

  coff_data(file)->symbol_table_pos = symbols_pos;
  if (!write_symbols_and_relocations(file, sum))
    return false;

  coff_internal_filehdr fh{};
  fill_file_header(file, sum, symbols_pos, &fh);
  std::vector<qel_byte> raw(t->filehdr_size);
  t->swap_filehdr_out(file, &fh, raw.data());
  if (!write_at(file, 0, raw.data(), raw.size()))
    return false;
  if (!executable)
    return true;

  coff_internal_aouthdr a{};
  fill_optional_header(file, sum, &a);
  raw.assign(t->aouthdr_size, 0);
  t->swap_aouthdr_out(file, &a, raw.data());
  return write_all(file, raw.data(), raw.size()) && write_checksum(file);
}
