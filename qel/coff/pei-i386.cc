// The i386 PE vector "pei-i386": its COFF back-end table, the recognition
// of PE images, their section headers and section flags (with the COMDAT
// rules), the i386 COFF relocations, and the objects built from short
// import records. The symbol table is read by coffgen.cc, linking is
// cofflink.cc and writing coffwrite.cc.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/coff/coff-qel.h"
#include "qel/coff/cofflink.h"
#include "qel/core/archive.h"
#include "qel/core/reloc.h"
#include "qel/link/linker.h"

namespace {

constexpr const char *module = "qel/coff-i386";

// Refuses a file whose read came short: the file is not of this format,
// unless the operating system failed.
const qel_target *refuse_short_read() {
  _qel_keep_system_error(error_wrong_format);
  return nullptr;
}

const qel_target *refuse(qel_error_code code) {
  qel_set_error(code);
  return nullptr;
}

}  // namespace

qel_size coff_file_extent(qel_file *file) {
  if (file->member_data != nullptr)
    return static_cast<const archive_member_data *>(file->member_data)->parsed_size;
  if (file->flags & in_memory)
    return file->iostream ? static_cast<qel_in_memory *>(file->iostream)->size : 0;
  file_ptr size = qel_get_size(file);
  return size > 0 ? static_cast<qel_size>(size) : 0;
}

bool coff_range_in_file(qel_file *file, file_ptr position, qel_size count, qel_size size) {
  qel_size total = 0;
  if (position < 0 || qel_mul_overflows(count, size, &total))
    return false;
  return qel_range_fits(static_cast<qel_size>(position), total, coff_file_extent(file));
}

coff_section_data *coff_make_section_data(qel_file *file, qel_section *section) {
  if (section->format_data == nullptr)
    section->format_data = qel_zalloc(file, sizeof(coff_section_data));
  return coff_section_data_of(section);
}

// ---------------------------------------------------------------------------
// Private data and the hooks of the back-end table.

bool pe_mkobject(qel_file *file) {
  auto *pe = static_cast<pe_file_data *>(qel_zalloc(file, sizeof(pe_file_data)));
  if (pe == nullptr)
    return false;
  file->tdata = pe;
  pe->is_pe_image = true;
  pe->in_reloc_p = pe_in_reloc_p;
  coff_file_data &c = pe->coff;
  c.base_type_mask = coff_base_type_mask;
  c.derived_type_shift = coff_derived_type_shift;
  c.derived_type_mask = coff_derived_type_mask;
  c.derived_type_step = coff_derived_type_step;
  c.syment_size = coff_syment_size;
  c.auxent_size = coff_auxent_size;
  c.lineno_size = coff_lineno_size;
  return true;
}

void *pe_mkobject_hook(qel_file *file, const coff_internal_filehdr *filehdr, const coff_internal_aouthdr *aouthdr) {
  if (!pe_mkobject(file))
    return nullptr;
  pe_file_data *pe = pe_data(file);
  pe->coff.symbol_table_pos = filehdr->symbol_table_pos;
  pe->coff.symbol_count = filehdr->symbol_entries;
  pe->coff.output_symbol_count = filehdr->symbol_entries;
  pe->timestamp = filehdr->time_date;
  pe->characteristics = filehdr->characteristics;
  pe->is_dll = (filehdr->characteristics & image_file_dll) != 0;
  if ((filehdr->characteristics & image_file_debug_stripped) == 0)
    file->flags |= has_debug;
  if (aouthdr != nullptr)
    pe->pe_opthdr = aouthdr->pe;
  return pe;
}

namespace {

bool is_i386_machine(uint16_t machine) {
  return machine == coff_machine_i386 || machine == coff_machine_i386_ptx || machine == coff_machine_i386_aix ||
         machine == coff_machine_i386_lynx;
}

}  // namespace

bool coff_bad_format_hook(qel_file *, const coff_internal_filehdr *filehdr) {
  return is_i386_machine(filehdr->machine);
}

bool coff_set_arch_mach_hook(qel_file *file, const coff_internal_filehdr *filehdr) {
  qel_default_set_arch_mach(file, is_i386_machine(filehdr->machine) ? arch_i386 : arch_unknown, 0);
  return true;
}

bool coff_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long machine) {
  if (!qel_default_set_arch_mach(file, arch, machine))
    return false;
  if (arch == arch_unknown)
    return true;
  return qel_get_arch(file) == arch_i386;
}

bool qel_coff_set_long_section_names_allowed(qel_file *file, int enable) {
  coff_backend(file)->long_section_names = enable != 0;
  return true;
}

// ---------------------------------------------------------------------------
// New sections and their alignment.

namespace {

constexpr unsigned int no_bound = ~0u;
constexpr unsigned int whole_name = ~0u;

struct alignment_row {
  const char *name;
  unsigned int compared;  // characters compared, or whole_name
  unsigned int lowest;    // the default alignment powers the row applies to
  unsigned int highest;
  unsigned int power;
};

constexpr alignment_row coff_section_alignment_table[] = {
    {".idata", 6, no_bound, no_bound, 2},   {".pdata", whole_name, no_bound, no_bound, 2},
    {".debug", 6, no_bound, no_bound, 0},   {".zaq.linkonce.wi.", 17, no_bound, no_bound, 0},
    {".stabstr", 8, 1, no_bound, 0},        {".stab", 5, 3, no_bound, 2},
    {".ctors", whole_name, 3, no_bound, 2}, {".dtors", whole_name, 3, no_bound, 2},
};

constexpr unsigned int section_symbol_native_entries = 10;

bool row_matches(const alignment_row &row, const char *name) {
  if (row.compared == whole_name)
    return strcmp(name, row.name) == 0;
  return strncmp(name, row.name, row.compared) == 0;
}

bool row_applies(const alignment_row &row, unsigned int default_power) {
  return (row.lowest == no_bound || row.lowest <= default_power) &&
         (row.highest == no_bound || row.highest >= default_power);
}

}  // namespace

bool coff_new_section_hook(qel_file *file, qel_section *section) {
  unsigned int default_power = coff_backend(file)->default_section_alignment_power;
  section->alignment_power = default_power;
  if (!_qel_generic_new_section_hook(file, section))
    return false;
  auto *native =
      static_cast<coff_native_entry *>(qel_zalloc2(file, section_symbol_native_entries, sizeof(coff_native_entry)));
  if (native == nullptr)
    return false;
  native->is_symbol = true;
  native->u.syment.storage_class = c_stat;
  native->u.syment.aux_count = 0;
  coff_symbol *symbol = coff_symbol_from(section->symbol);
  if (symbol != nullptr) {
    symbol->native = native;
    native->symbol = symbol;
  }
  for (const alignment_row &row : coff_section_alignment_table) {
    if (!row_matches(row, section->name))
      continue;
    if (row_applies(row, default_power))
      section->alignment_power = row.power;
    break;
  }
  return true;
}

void coff_set_alignment_hook(qel_file *file, qel_section *section, coff_internal_scnhdr *header) {
  unsigned int align = (header->scn_flags & image_scn_align_mask) >> image_scn_align_shift;
  constexpr unsigned int largest_alignment_code = 14;
  if (align >= 1 && align <= largest_alignment_code)
    section->alignment_power = align - 1;

  coff_section_data *sd = coff_make_section_data(file, section);
  if (sd != nullptr && sd->pe_extra == nullptr)
    sd->pe_extra = static_cast<pe_section_extra *>(qel_zalloc(file, sizeof(pe_section_extra)));
  if (sd != nullptr && sd->pe_extra != nullptr) {
    sd->pe_extra->virtual_size = header->virtual_size;
    sd->pe_extra->pe_characteristics = header->scn_flags;
  }
  section->lma = header->address;

  if (header->scn_flags & image_scn_lnk_nreloc_ovfl) {
    qel_byte record[coff_reloc_size];
    if (!qel_read_exact(file, section->rel_filepos, record, sizeof record))
      return;
    coff_internal_reloc first;
    coff_backend(file)->swap_reloc_in(file, record, &first);
    // The count travels as count + 1: an address of 0 names none, and the
    // records it counts must lie in the file.
    if (first.address == 0 ||
        !coff_range_in_file(file, section->rel_filepos + coff_reloc_size, first.address - 1, coff_reloc_size)) {
      _qel_error_handler("%B: %s: bad relocation count %lu in the overflow relocation", file, section->name,
                         static_cast<unsigned long>(first.address));
      if (sd != nullptr)
        sd->malformed = true;
      return;
    }
    header->reloc_count = static_cast<uint32_t>(first.address - 1);
    section->reloc_count = header->reloc_count;
    section->rel_filepos += coff_reloc_size;
  } else if (header->reloc_count == coff_reloc_count_overflow) {
    _qel_error_handler("%s: warning: claims to have 0xffff relocs, without overflow", file->filename);
  }
}

// ---------------------------------------------------------------------------
// Section flags and COMDAT records.

namespace {

bool starts_with(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

bool is_debugging_name(const char *name) {
  return starts_with(name, ".debug") || starts_with(name, ".zaq.linkonce.wi.") ||
         starts_with(name, ".zaq.linkonce.wt.") || starts_with(name, ".stab");
}

enum class comdat_state { section_symbol, any_symbol, named_symbol };

// Reads the raw entry `index` in host form for the COMDAT walk, which runs
// while the section headers are still being made. A section symbol of
// storage class 104 without a section number names its section by name;
// here it is only looked up among the sections made so far: making one now
// would take a target index that a later header of the file also has.
void raw_symbol_at(qel_file *file, uint32_t index, coff_internal_syment *symbol) {
  coff_swap_table *t = coff_backend(file);
  const qel_byte *raw = coff_data(file)->raw_symbols + static_cast<qel_size>(index) * t->syment_size;
  qel_cursor c(qel_span{raw, t->syment_size}, endian_little);
  uint16_t section_number = 0;
  uint8_t storage_class = 0;
  bool by_name = c.seek(coff_sym_section_number) && c.u16(&section_number) && c.seek(coff_sym_storage_class) &&
                 c.u8(&storage_class) && storage_class == c_section && section_number == 0;
  if (!by_name) {
    t->swap_sym_in(file, raw, symbol);
    return;
  }
  // The same record with a section number that no section has: read as
  // it is, then named by an existing section.
  qel_byte copy[coff_syment_size];
  memcpy(copy, raw, sizeof copy);
  copy[coff_sym_storage_class] = c_stat;
  t->swap_sym_in(file, copy, symbol);
  symbol->value = 0;
  char buffer[coff_symbol_name_length + 1];
  const char *name = _qel_coff_internal_syment_name(file, symbol, buffer);
  for (qel_section *s = file->sections; name != nullptr && s != nullptr; s = s->next)
    if (strcmp(s->name, name) == 0) {
      symbol->section_number = static_cast<int16_t>(s->target_index);
      break;
    }
}

bool malformed_comdat(qel_file *file, const char *name, const char *why) {
  _qel_error_handler("%B: COMDAT section %s: %s", file, name, why);
  qel_set_error(error_bad_value);
  return false;
}

// Applies the COMDAT rules to the flags of `section`; false when the file
// is malformed.
bool read_comdat(qel_file *file, const char *name, qel_section *section, flagword *flags) {
  if (!_qel_coff_get_external_symbols(file))
    return true;  // keeps sec_link_once, without a record
  coff_file_data *c = coff_data(file);
  coff_swap_table *t = coff_backend(file);
  comdat_state state = comdat_state::section_symbol;
  const char *wanted = nullptr;
  for (uint32_t i = 0; i < c->symbol_count; i++) {
    coff_internal_syment sym;
    raw_symbol_at(file, i, &sym);
    uint32_t aux_count = sym.aux_count;
    if (aux_count > c->symbol_count - 1 - i)
      aux_count = c->symbol_count - 1 - i;
    uint32_t here = i;
    i += aux_count;
    if (sym.section_number != section->target_index)
      continue;
    char buffer[coff_symbol_name_length + 1];
    const char *symbol_name = _qel_coff_internal_syment_name(file, &sym, buffer);
    if (symbol_name == nullptr)
      return malformed_comdat(file, name, "a symbol name cannot be read");
    switch (state) {
    case comdat_state::section_symbol: {
      if ((sym.storage_class != c_stat && sym.storage_class != c_ext) || (sym.sym_type & coff_base_type_mask) != 0 ||
          sym.value != 0)
        return malformed_comdat(file, name, "its first symbol is no section symbol");
      if (sym.storage_class == c_stat && strcmp(symbol_name, name) != 0)
        _qel_error_handler("%B: warning: COMDAT symbol '%s' does not match section name '%s'", file, symbol_name, name);
      if (aux_count == 0)
        return malformed_comdat(file, name, "its section symbol has no auxiliary entry");
      coff_internal_auxent aux;
      t->swap_aux_in(file, c->raw_symbols + static_cast<qel_size>(here + 1) * t->syment_size, sym.sym_type,
                     sym.storage_class, 0, sym.aux_count, &aux);
      switch (aux.scn.comdat_selection) {
      case coff_comdat_no_duplicates:
      case coff_comdat_associative: *flags &= ~sec_link_once; break;
      case coff_comdat_same_size: *flags = (*flags & ~sec_link_duplicates) | sec_link_duplicates_same_size; break;
      case coff_comdat_exact_match: *flags = (*flags & ~sec_link_duplicates) | sec_link_duplicates_same_contents; break;
      default: break;
      }
      const char *dollar = strchr(name, '$');
      if (dollar != nullptr) {
        wanted = dollar + 1;
        state = comdat_state::named_symbol;
      } else {
        state = comdat_state::any_symbol;
      }
      break;
    }
    case comdat_state::any_symbol:
    case comdat_state::named_symbol: {
      if (state == comdat_state::named_symbol && (symbol_name[0] == '\0' || strcmp(symbol_name + 1, wanted) != 0))
        break;
      auto *info = static_cast<coff_comdat_info *>(qel_zalloc(file, sizeof(coff_comdat_info)));
      coff_section_data *sd = coff_make_section_data(file, section);
      if (info == nullptr || sd == nullptr)
        return false;
      info->name = copy_name(file, symbol_name, strlen(symbol_name));
      if (info->name == nullptr)
        return false;
      info->symbol_index = here;
      sd->comdat = info;
      return true;
    }
    }
  }
  return true;
}

struct flag_bit {
  uint32_t bit;
  const char *unsupported;  // the name reported, or null when supported
};

constexpr flag_bit unsupported_bits[] = {
    {styp_dsect, "STYP_DSECT"},         {styp_group, "STYP_GROUP"},
    {image_scn_type_copy, "STYP_COPY"}, {image_scn_lnk_other, "IMAGE_SCN_LNK_OTHER"},
    {styp_over, "STYP_OVER"},           {image_scn_mem_not_cached, "IMAGE_SCN_MEM_NOT_CACHED"},
};

const char *unsupported_name(uint32_t bit) {
  for (const flag_bit &row : unsupported_bits)
    if (row.bit == bit)
      return row.unsupported;
  return nullptr;
}

}  // namespace

bool styp_to_sec_flags(qel_file *file, const coff_internal_scnhdr *header, const char *name, qel_section *section,
                       flagword *out) {
  uint32_t styp = header->scn_flags;
  bool debugging = is_debugging_name(name);
  flagword flags = sec_readonly;
  if ((styp & image_scn_mem_read) == 0)
    flags |= sec_coff_noread;
  bool result = true;

  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((styp & bit) == 0)
      continue;
    if (const char *unsupported = unsupported_name(bit)) {
      _qel_error_handler("%B (%s): Section flag %s (0x%x) ignored", file, name, unsupported, bit);
      result = false;
      continue;
    }
    switch (bit) {
    case styp_noload: flags |= sec_never_load; break;
    case image_scn_cnt_code: flags |= sec_code | sec_load | sec_alloc; break;
    case image_scn_cnt_initialized_data: flags |= debugging ? sec_debugging : (sec_data | sec_load | sec_alloc); break;
    case image_scn_cnt_uninitialized_data: flags |= sec_alloc; break;
    case image_scn_lnk_info: flags |= sec_debugging; break;
    case image_scn_lnk_remove:
      if (!debugging)
        flags |= sec_exclude;
      break;
    case image_scn_lnk_comdat:
      flags |= sec_link_once;
      if (!read_comdat(file, name, section, &flags))
        result = false;
      break;
    case image_scn_mem_discardable:
      if (debugging || strcmp(name, ".comment") == 0)
        flags |= sec_debugging | sec_readonly;
      break;
    case image_scn_mem_not_paged:
      _qel_error_handler("%B: Warning: Ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in section %s", file, name);
      break;
    case image_scn_mem_shared: flags |= sec_coff_shared; break;
    case image_scn_mem_execute: flags |= sec_code; break;
    case image_scn_mem_read: flags &= ~sec_coff_noread; break;
    case image_scn_mem_write: flags &= ~sec_readonly; break;
    default: break;
    }
  }
  if (starts_with(name, ".zaq.linkonce"))
    flags |= sec_link_once;
  if (out != nullptr)
    *out = flags;
  return result;
}

// ---------------------------------------------------------------------------
// Recognition.

namespace {

// The name of a section from its header: a long name "/N" from the string
// table, else the 8-byte field. Null (with the error set) when the file is
// malformed or memory runs out.
const char *section_name_of(qel_file *file, const coff_internal_scnhdr *header) {
  coff_swap_table *t = coff_backend(file);
  if (t->set_long_section_names(file, t->long_section_names) && header->name[0] == '/') {
    qel_coff_set_long_section_names_allowed(file, 1);
    char digits[coff_section_name_length];
    memcpy(digits, header->name + 1, coff_section_name_length - 1);
    digits[coff_section_name_length - 1] = '\0';
    char *end = nullptr;
    errno = 0;
    long offset = strtol(digits, &end, 10);
    if (*end == '\0' && offset >= 0) {
      if (_qel_coff_read_string_table(file) == nullptr)
        return nullptr;
      coff_file_data *c = coff_data(file);
      if (static_cast<qel_size>(offset) < coff_string_table_size_field ||
          static_cast<qel_size>(offset) >= c->string_table_size) {
        _qel_error_handler("%B: section name offset %ld lies outside the string table", file, offset);
        qel_set_error(error_bad_value);
        return nullptr;
      }
      const char *text = c->string_table + offset;
      return copy_name(file, text, strlen(text));
    }
  }
  return copy_name(file, header->name, coff_section_name_length);
}

bool make_a_section(qel_file *file, const qel_byte *record, int target_index) {
  coff_swap_table *t = coff_backend(file);
  coff_internal_scnhdr header;
  t->swap_scnhdr_in(file, record, &header);
  const char *name = section_name_of(file, &header);
  if (name == nullptr)
    return false;
  qel_section *section = qel_make_section_anyway(file, name);
  if (section == nullptr)
    return false;
  section->vma = header.address;
  section->lma = header.virtual_size;
  section->size = header.raw_size;
  section->filepos = header.data_pos;
  section->rel_filepos = header.reloc_pos;
  section->reloc_count = header.reloc_count;
  section->lineno_count = header.lineno_count;
  section->userdata = nullptr;
  section->target_index = target_index;

  t->set_alignment_hook(file, section, &header);
  coff_section_data *sd = coff_make_section_data(file, section);
  if (sd == nullptr)
    return false;
  sd->lineno_pos = header.lineno_pos;
  if (sd->malformed) {
    qel_set_error(error_bad_value);
    return false;
  }

  flagword flags = 0;
  bool ok = t->styp_to_sec_flags(file, &header, name, section, &flags);
  if (flags & sec_coff_shared_library)
    section->lineno_count = 0;
  if (section->reloc_count != 0)
    flags |= sec_reloc;
  if (section->filepos != 0)
    flags |= sec_has_contents;
  section->flags = flags;
  if (!ok && qel_get_error() != error_bad_value && qel_get_error() != error_no_memory)
    qel_set_error(error_wrong_format);
  return ok;
}

// The probe after the file and optional headers were read.
const qel_target *coff_real_object_p(qel_file *file, const coff_internal_filehdr *filehdr,
                                     const coff_internal_aouthdr *aouthdr, file_ptr section_pos) {
  coff_swap_table *t = coff_backend(file);
  qel_preserve preserve;
  preserve.marker = nullptr;
  qel_vma saved_start = file->start_address;
  if (!qel_preserve_save(file, &preserve))
    return nullptr;

  uint16_t c = filehdr->characteristics;
  if ((c & image_file_relocs_stripped) == 0)
    file->flags |= has_relocs;
  if (c & image_file_executable_image)
    file->flags |= exec_p | d_paged;
  if ((c & image_file_line_nums_stripped) == 0)
    file->flags |= has_lineno;
  if ((c & image_file_local_syms_stripped) == 0)
    file->flags |= has_locals;
  file->symcount = filehdr->symbol_entries;
  if (filehdr->symbol_entries != 0)
    file->flags |= has_syms;
  file->start_address = aouthdr != nullptr ? aouthdr->entry : 0;

  qel_byte *headers = nullptr;
  void *tdata = t->mkobject_hook(file, filehdr, aouthdr);
  if (tdata == nullptr)
    goto fail;
  preserve.marker = tdata;
  if (!coff_range_in_file(file, section_pos, filehdr->section_count, t->scnhdr_size)) {
    qel_set_error(error_wrong_format);
    goto fail;
  }
  if (filehdr->section_count != 0) {
    qel_size bytes = static_cast<qel_size>(filehdr->section_count) * t->scnhdr_size;
    headers = static_cast<qel_byte *>(qel_malloc(bytes));
    if (headers == nullptr || !qel_read_exact(file, section_pos, headers, bytes))
      goto fail;
  }
  if (!t->set_arch_mach_hook(file, filehdr))
    goto fail;
  for (unsigned int i = 0; i < filehdr->section_count; i++)
    if (!make_a_section(file, headers + static_cast<qel_size>(i) * t->scnhdr_size, static_cast<int>(i + 1)))
      goto fail;
  free(headers);
  qel_preserve_finish(file, &preserve);
  return file->target;

fail:
  free(headers);
  if (file->tdata != nullptr) {
    coff_file_data *cd = coff_data(file);
    cd->keep_raw_symbols = false;
    cd->keep_string_table = false;
    _qel_coff_free_symbols(file);
  }
  qel_preserve_restore(file, &preserve);
  file->start_address = saved_start;
  return nullptr;
}

// The common probe from a 152-byte file-header record; the optional header
// follows it at `after`.
const qel_target *coff_object_from(qel_file *file, const qel_byte *record, file_ptr after) {
  coff_swap_table *t = coff_backend(file);
  coff_internal_filehdr filehdr{};
  t->swap_filehdr_in(file, record, &filehdr);
  if (!t->bad_format_hook(file, &filehdr))
    return refuse(error_wrong_format);
  if (filehdr.opthdr_size > t->aouthdr_size)
    return refuse(error_wrong_format);
  coff_internal_aouthdr aouthdr{};
  if (filehdr.opthdr_size != 0) {
    qel_byte buffer[pe_aouthdr_size] = {};
    if (!qel_read_exact(file, after, buffer, filehdr.opthdr_size))
      return refuse_short_read();
    t->swap_aouthdr_in(file, buffer, &aouthdr);
  }
  return coff_real_object_p(file, &filehdr, filehdr.opthdr_size != 0 ? &aouthdr : nullptr, after + filehdr.opthdr_size);
}

}  // namespace

const qel_target *coff_object_p(qel_file *file) {
  qel_byte record[pe_filehdr_size];
  file_ptr at = qel_tell(file);
  if (qel_bread(record, sizeof record, file) != sizeof record)
    return refuse_short_read();
  return coff_object_from(file, record, at + static_cast<file_ptr>(sizeof record));
}

const qel_target *pe_qel_object_p(qel_file *file) {
  qel_byte magic[4];
  if (!qel_read_exact(file, 0, magic, sizeof magic))
    return refuse_short_read();
  qel_cursor m(qel_span{magic, sizeof magic}, endian_little);
  uint32_t word = 0;
  if (m.u32(&word) && word == ilf_magic)
    return pe_ILF_object_p(file) ? file->target : nullptr;

  qel_byte record[pe_filehdr_size];
  if (!qel_read_exact(file, 0, record, pe_dos_area_size))
    return refuse_short_read();
  qel_cursor dos(qel_span{record, pe_dos_area_size}, endian_little);
  uint16_t dos_magic = 0;
  uint32_t lfanew = 0;
  if (!dos.u16(&dos_magic) || dos_magic != pe_dos_magic || !dos.seek(pe_lfanew_offset) || !dos.u32(&lfanew))
    return refuse(error_wrong_format);
  if (lfanew < pe_least_lfanew)
    return refuse(error_wrong_format);
  // The 152-byte record ends with the signature and the COFF header; the
  // 128 bytes before them are the DOS header and stub, which no field of
  // the record is read from. A signature closer to the start than 128
  // leaves the DOS header in their place.
  bool ok = lfanew >= pe_dos_area_size
                ? qel_read_exact(file, lfanew - pe_dos_area_size, record, pe_filehdr_size)
                : qel_read_exact(file, lfanew, record + pe_dos_area_size, pe_signature_and_header);
  if (!ok)
    return refuse_short_read();
  qel_cursor sig(qel_span{record, pe_filehdr_size}, endian_little);
  uint32_t signature = 0;
  if (!sig.seek(pe_filehdr_signature) || !sig.u32(&signature) || signature != pe_signature)
    return refuse(error_wrong_format);
  return coff_object_from(file, record, static_cast<file_ptr>(lfanew) + pe_signature_and_header);
}

// ---------------------------------------------------------------------------
// Objects built from short import records.

namespace {

constexpr const char *ilf_module = "qel/peicode";
constexpr unsigned int ilf_max_symbols = 8;
constexpr unsigned int ilf_max_relocs = 8;
constexpr unsigned int ilf_max_sections = 6;

// The jump stub of a code import: an indirect jump through the import's
// address entry, then two no-operations.
struct jump_stub {
  uint16_t machine;
  qel_byte bytes[32];
  unsigned int size;
  unsigned int address_offset;
};
constexpr jump_stub jtab[] = {
    {coff_machine_i386, {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90}, 8, 2},
    {0, {}, 0, 0},
};

// Machines whose import records are known but not handled here.
constexpr uint16_t ilf_other_machines[] = {0,     0x162, 0x166, 0x168, 0x184, 0x1a2, 0x1a6, 0x1c0,
                                           0x1c2, 0x200, 0x266, 0x268, 0x284, 0x366, 0x466, 0x8664};

// The state of one build: the block that becomes the file's contents (the
// string table, then each section's contents) and the tables of at most
// eight symbols and relocations.
struct ilf_state {
  qel_file *file;
  qel_byte *block;
  qel_size block_size;
  qel_size strings_used;  // the string table takes the block up to strings_end
  qel_size strings_end;
  qel_size contents_used;  // the contents follow it
  coff_symbol *symbols;
  coff_native_entry *natives;
  int32_t *conversion;
  qel_symbol **symbol_table;
  qel_byte *raw_symbols;
  unsigned int symbol_count;
  qel_reloc *relocs;
  coff_internal_reloc *internal_relocs;
  unsigned int reloc_count;
  unsigned int relocs_saved;
  unsigned int section_count;
};

bool over_capacity(unsigned int count, unsigned int capacity) {
  bool over = count >= capacity;
  QEL_ASSERT(ilf_module, !over);
  if (over)
    qel_set_error(error_bad_value);
  return over;
}

// Writes prefix + name into the string table; its offset, or 0 when the
// table is full.
qel_size ilf_add_string(ilf_state &st, const char *prefix, const char *name) {
  size_t plen = strlen(prefix), nlen = strlen(name);
  qel_size at = st.strings_used;
  if (!qel_range_fits(at, plen + nlen + 1, st.strings_end)) {
    QEL_ASSERT(ilf_module, false);
    qel_set_error(error_bad_value);
    return 0;
  }
  memcpy(st.block + at, prefix, plen);
  memcpy(st.block + at + plen, name, nlen + 1);
  st.strings_used += plen + nlen + 1;
  return at;
}

int ilf_make_a_symbol(ilf_state &st, const char *prefix, const char *name, qel_section *section, flagword extra) {
  if (over_capacity(st.symbol_count, ilf_max_symbols))
    return -1;
  qel_size offset = ilf_add_string(st, prefix, name);
  if (offset == 0)
    return -1;
  unsigned int n = st.symbol_count;
  coff_internal_syment &s = st.natives[n].u.syment;
  s.name.n.zeroes = 0;
  s.name.n.string_offset = static_cast<uint32_t>(offset);
  s.value = 0;
  s.section_number = static_cast<int16_t>(section != nullptr ? section->target_index : 0);
  s.sym_type = 0;
  s.storage_class = (extra & sym_local) ? c_stat : c_ext;
  s.aux_count = 0;
  coff_backend(st.file)->swap_sym_out(st.file, &s, st.raw_symbols + static_cast<qel_size>(n) * coff_syment_size);

  coff_native_entry &native = st.natives[n];
  native.is_symbol = true;
  native.name = reinterpret_cast<const char *>(st.block + offset);
  native.symbol = &st.symbols[n];
  coff_symbol &cs = st.symbols[n];
  cs.symbol.owner = st.file;
  cs.symbol.name = native.name;
  cs.symbol.value = 0;
  cs.symbol.section = section != nullptr ? section : qel_und_section_ptr;
  cs.symbol.flags = sym_global | extra;
  cs.native = &native;
  st.conversion[n] = static_cast<int32_t>(n);
  st.symbol_table[n] = &cs.symbol;
  st.symbol_count++;
  return static_cast<int>(n);
}

qel_section *ilf_make_a_section(ilf_state &st, const char *name, qel_size size, flagword extra) {
  if (over_capacity(st.section_count, ilf_max_sections))
    return nullptr;
  if (!qel_range_fits(st.contents_used, size, st.block_size)) {
    QEL_ASSERT(ilf_module, false);
    qel_set_error(error_bad_value);
    return nullptr;
  }
  qel_section *section = qel_make_section(st.file, name);
  if (section == nullptr)
    return nullptr;
  section->flags = sec_alloc | sec_load | sec_has_contents | sec_in_memory | sec_keep | extra;
  section->alignment_power = 2;
  section->size = size;
  section->contents = st.block + st.contents_used;
  section->filepos = static_cast<file_ptr>(st.contents_used);
  st.contents_used += size;
  // Numbered from 1 as the sections of a file are: a symbol's section
  // number 0 means undefined.
  section->target_index = static_cast<int>(++st.section_count);
  coff_section_data *sd = static_cast<coff_section_data *>(qel_zalloc(st.file, sizeof(coff_section_data)));
  if (sd == nullptr)
    return nullptr;
  section->format_data = sd;
  int index = ilf_make_a_symbol(st, "", name, section, sym_local);
  if (index < 0)
    return nullptr;
  sd->section_symbol_index = index;
  return section;
}

bool ilf_make_a_symbol_reloc(ilf_state &st, qel_vma address, qel_reloc_code_real code, int symbol) {
  if (symbol < 0 || over_capacity(st.reloc_count, ilf_max_relocs))
    return false;
  const reloc_howto *howto = st.file->target->reloc_type_lookup(st.file, code);
  if (howto == nullptr)
    return false;
  qel_reloc &r = st.relocs[st.reloc_count];
  r.sym_ptr_ptr = &st.symbol_table[symbol];
  r.address = address;
  r.addend = 0;
  r.howto = howto;
  coff_internal_reloc &in = st.internal_relocs[st.reloc_count];
  in.address = address;
  in.symbol_index = symbol;
  in.reloc_type = static_cast<uint16_t>(howto->type);
  st.reloc_count++;
  return true;
}

void ilf_save_relocs(ilf_state &st, qel_section *section) {
  coff_section_data *sd = coff_section_data_of(section);
  if (sd == nullptr)
    QEL_ABORT(ilf_module);
  section->relocation = st.relocs + st.relocs_saved;
  section->reloc_count = st.reloc_count - st.relocs_saved;
  section->flags |= sec_reloc;
  sd->relocs = st.internal_relocs + st.relocs_saved;
  sd->keep_relocs = true;
  st.relocs_saved = st.reloc_count;
}

// The name the import is looked up by in the exporting library.
std::string import_name_of(qel_file *file, const char *symbol_name, unsigned int name_type) {
  std::string name = symbol_name;
  if (name_type == import_name)
    return name;
  char first = name.empty() ? '\0' : name[0];
  if (first == '?' || first == '@' || (first == '_' && file->target->symbol_leading_char != '\0'))
    name.erase(0, 1);
  if (name_type == import_name_undecorate) {
    size_t at = name.find('@');
    if (at != std::string::npos)
      name.erase(at);
  }
  return name;
}

bool ilf_allocate_tables(ilf_state &st) {
  qel_file *file = st.file;
  st.symbols = static_cast<coff_symbol *>(qel_zalloc2(file, ilf_max_symbols, sizeof(coff_symbol)));
  st.natives = static_cast<coff_native_entry *>(qel_zalloc2(file, ilf_max_symbols, sizeof(coff_native_entry)));
  st.conversion = static_cast<int32_t *>(qel_zalloc2(file, ilf_max_symbols, sizeof(int32_t)));
  st.symbol_table = static_cast<qel_symbol **>(qel_zalloc2(file, ilf_max_symbols + 1, sizeof(qel_symbol *)));
  st.raw_symbols = static_cast<qel_byte *>(qel_zalloc2(file, ilf_max_symbols, coff_syment_size));
  st.relocs = static_cast<qel_reloc *>(qel_zalloc2(file, ilf_max_relocs, sizeof(qel_reloc)));
  st.internal_relocs =
      static_cast<coff_internal_reloc *>(qel_zalloc2(file, ilf_max_relocs, sizeof(coff_internal_reloc)));
  return st.symbols && st.natives && st.conversion && st.symbol_table && st.raw_symbols && st.relocs &&
         st.internal_relocs;
}

// The file becomes one read from memory: the block.
bool ilf_make_in_memory(ilf_state &st) {
  qel_file *file = st.file;
  auto *memory = static_cast<qel_in_memory *>(qel_zmalloc(sizeof(qel_in_memory)));
  if (memory == nullptr)
    return false;
  memory->size = st.block_size;
  memory->buffer = st.block;
  // A member shares its archive's descriptor, which stays open.
  if (file->my_archive == nullptr)
    qel_cache_close(file);
  file->iostream = memory;
  file->iovec = &_qel_memory_iovec;
  file->where = 0;
  file->origin = 0;
  file->flags |= in_memory;
  return true;
}

bool ilf_build_sections(ilf_state &st, const char *symbol_name, unsigned int ordinal, unsigned int import_type,
                        unsigned int name_type, uint16_t machine) {
  qel_file *file = st.file;
  qel_section *idata4 = ilf_make_a_section(st, ".idata$4", 4, 0);
  qel_section *idata5 = idata4 ? ilf_make_a_section(st, ".idata$5", 4, 0) : nullptr;
  if (idata5 == nullptr)
    return false;
  if (name_type == import_ordinal) {
    file->target->put_32(ordinal | ilf_ordinal_flag, idata4->contents);
    file->target->put_32(ordinal | ilf_ordinal_flag, idata5->contents);
  } else {
    std::string name = import_name_of(file, symbol_name, name_type);
    qel_section *idata6 = ilf_make_a_section(st, ".idata$6", strlen(symbol_name) + 4, 0);
    if (idata6 == nullptr || name.size() + 3 > idata6->size)
      return false;
    file->target->put_16(ordinal, idata6->contents);
    memcpy(idata6->contents + 2, name.c_str(), name.size() + 1);
    int symbol = coff_section_data_of(idata6)->section_symbol_index;
    if (!ilf_make_a_symbol_reloc(st, 0, QEL_RELOC_RVA, symbol))
      return false;
    ilf_save_relocs(st, idata4);
    if (!ilf_make_a_symbol_reloc(st, 0, QEL_RELOC_RVA, symbol))
      return false;
    ilf_save_relocs(st, idata5);
  }
  if (import_type == import_code) {
    const jump_stub *stub = jtab;
    while (stub->size != 0 && stub->machine != machine)
      stub++;
    if (stub->size == 0)
      return false;
    qel_section *text = ilf_make_a_section(st, ".text", stub->size, sec_code);
    if (text == nullptr)
      return false;
    memcpy(text->contents, stub->bytes, stub->size);
    int imp = ilf_make_a_symbol(st, "__imp_", symbol_name, idata5, 0);
    if (!ilf_make_a_symbol_reloc(st, stub->address_offset, QEL_RELOC_32, imp))
      return false;
    ilf_save_relocs(st, text);
  } else if (ilf_make_a_symbol(st, "__imp_", symbol_name, idata5, 0) < 0) {
    // A data import is reached only through its address entry.
    return false;
  }
  return true;
}

// Gives the file its COFF identity and its symbol table, and turns it into
// a file read from memory.
bool ilf_finish(ilf_state &st, uint16_t machine, const char *symbol_name, const char *library,
                unsigned int import_type) {
  qel_file *file = st.file;
  coff_internal_filehdr filehdr{};
  filehdr.machine = machine;
  constexpr uint16_t ilf_characteristics = 0x104;
  filehdr.characteristics = ilf_characteristics;
  file->start_address = 0;
  coff_swap_table *t = coff_backend(file);
  if (!t->set_arch_mach_hook(file, &filehdr) || t->mkobject_hook(file, &filehdr, nullptr) == nullptr)
    return false;
  pe_data(file)->is_pe_image = true;

  if (import_type == import_code) {
    qel_section *text = qel_get_section_by_name(file, ".text");
    if (ilf_make_a_symbol(st, "", symbol_name, text, sym_not_at_end | sym_function) < 0)
      return false;
    std::string descriptor = library;
    size_t dot = descriptor.rfind('.');
    if (dot != std::string::npos)
      descriptor.erase(dot);
    if (ilf_make_a_symbol(st, "__IMPORT_DESCRIPTOR_", descriptor.c_str(), nullptr, 0) < 0)
      return false;
  }
  if (!ilf_make_in_memory(st))
    return false;

  coff_file_data *c = coff_data(file);
  c->symbol_table_pos = 0;
  c->symbols = st.symbols;
  c->canonical_count = st.symbol_count;
  c->native_table = st.natives;
  c->symbol_count = st.symbol_count;
  c->output_symbol_count = st.symbol_count;
  c->raw_symbols = st.raw_symbols;
  c->keep_raw_symbols = true;
  c->conversion_table = st.conversion;
  c->string_table = reinterpret_cast<char *>(st.block);
  c->string_table_size = st.strings_used;
  c->keep_string_table = true;
  file->symcount = st.symbol_count;
  file->flags |= has_syms;
  return true;
}

bool pe_ILF_build_a_qel(qel_file *file, uint16_t machine, const char *symbol_name, const char *library,
                        unsigned int ordinal, unsigned int types) {
  unsigned int import_type = types & ilf_import_type_mask;
  unsigned int name_type = (types >> ilf_name_type_shift) & ilf_name_type_mask;
  if (import_type == import_const) {
    _qel_error_handler("%B: Unhandled import type; %x", file, import_type);
    return false;
  }
  if (import_type > import_const) {
    _qel_error_handler("%B: Unrecognised import type; %x", file, import_type);
    return false;
  }
  if (name_type > import_name_undecorate) {
    _qel_error_handler("%B: Unrecognised import name type; %x", file, name_type);
    return false;
  }
  if (name_type == import_ordinal && ordinal == 0) {
    _qel_error_handler("%B: ordinal 0 in Import Library Format header", file);
    qel_set_error(error_malformed_archive);
    return false;
  }

  // The block: the string table (size field, then every name made), then
  // the contents of the sections.
  size_t symlen = strlen(symbol_name), liblen = strlen(library);
  constexpr size_t section_names = 4 * sizeof ".idata$4";
  qel_size strings = coff_string_table_size_field + section_names + 2 * (sizeof "__imp_" + symlen) + symlen + 1 +
                     sizeof "__IMPORT_DESCRIPTOR_" + liblen;
  qel_size contents = 4 + 4 + (symlen + 4) + sizeof jtab[0].bytes;

  qel_preserve preserve;
  preserve.marker = nullptr;
  if (!qel_preserve_save(file, &preserve))
    return false;
  ilf_state st{};
  st.file = file;
  st.block_size = strings + contents;
  st.strings_used = coff_string_table_size_field;
  st.strings_end = strings;
  st.contents_used = strings;
  st.block = static_cast<qel_byte *>(qel_zmalloc(st.block_size));
  preserve.marker = st.block ? qel_zalloc(file, 1) : nullptr;
  bool ok = st.block != nullptr && preserve.marker != nullptr && ilf_allocate_tables(st);
  ok = ok && ilf_build_sections(st, symbol_name, ordinal, import_type, name_type, machine);
  ok = ok && ilf_finish(st, machine, symbol_name, library, import_type);
  if (!ok) {
    qel_preserve_restore(file, &preserve);
    free(st.block);
    return false;
  }
  qel_preserve_finish(file, &preserve);
  return true;
}

}  // namespace

bool pe_ILF_object_p(qel_file *file) {
  qel_byte header[ilf_header_size];
  if (!qel_read_exact(file, 0, header, sizeof header))
    return false;
  qel_cursor c(qel_span{header, sizeof header}, endian_little);
  uint16_t machine = 0, ordinal = 0, types = 0;
  uint32_t size = 0;
  if (!c.seek(ilf_machine) || !c.u16(&machine) || !c.seek(ilf_data_size) || !c.u32(&size) || !c.u16(&ordinal) ||
      !c.u16(&types))
    return false;
  if (machine != coff_machine_i386) {
    for (uint16_t known : ilf_other_machines)
      if (known == machine) {
        _qel_error_handler("%B: Recognised but unhandled machine type (0x%x) in Import Library Format archive", file,
                           machine);
        qel_set_error(error_wrong_format);
        return false;
      }
    _qel_error_handler("%B: Unrecognised machine type (0x%x) in Import Library Format archive", file, machine);
    qel_set_error(error_malformed_archive);
    return false;
  }
  if (size == 0) {
    _qel_error_handler("%B: size field is zero in Import Library Format header", file);
    qel_set_error(error_malformed_archive);
    return false;
  }
  if (!coff_range_in_file(file, ilf_header_size, size, 1)) {
    _qel_error_handler("%B: size field runs past the end of the Import Library Format object", file);
    qel_set_error(error_malformed_archive);
    return false;
  }
  auto *data = static_cast<char *>(qel_malloc(size));
  if (data == nullptr)
    return false;
  if (!qel_read_exact(file, ilf_header_size, data, size)) {
    free(data);
    return false;
  }
  const char *first_nul = static_cast<const char *>(memchr(data, 0, size));
  if (data[size - 1] != '\0' || first_nul == data + size - 1) {
    _qel_error_handler("%B: string not null terminated in ILF object file.", file);
    qel_set_error(error_malformed_archive);
    free(data);
    return false;
  }
  const char *library = first_nul + 1;
  bool ok = pe_ILF_build_a_qel(file, machine, data, library, ordinal, types);
  free(data);
  return ok;
}

// ---------------------------------------------------------------------------
// i386 relocations.

namespace {

#define EMPTY_HOWTO(n)                                                                                                 \
  { n, 0, reloc_field_1, 0, false, 0, complain_dont, nullptr, nullptr, false, 0, 0, false }
#define COFF_HOWTO(n, size, bits, pcrel, complain, name, mask, pcrel_offset)                                           \
  { n, 0, size, bits, pcrel, 0, complain, coff_i386_reloc, name, true, mask, mask, pcrel_offset }

}  // namespace

const reloc_howto coff_i386_howto_table[r_i386_last + 1] = {
    EMPTY_HOWTO(0),
    EMPTY_HOWTO(1),
    EMPTY_HOWTO(2),
    EMPTY_HOWTO(3),
    EMPTY_HOWTO(4),
    EMPTY_HOWTO(5),
    COFF_HOWTO(r_i386_dir32, reloc_field_4, 32, false, complain_bitfield, "dir32", 0xffffffff, true),
    COFF_HOWTO(r_i386_image_base, reloc_field_4, 32, false, complain_bitfield, "rva32", 0xffffffff, false),
    EMPTY_HOWTO(8),
    EMPTY_HOWTO(9),
    EMPTY_HOWTO(10),
    COFF_HOWTO(r_i386_secrel32, reloc_field_4, 32, false, complain_bitfield, "secrel32", 0xffffffff, true),
    EMPTY_HOWTO(12),
    EMPTY_HOWTO(13),
    EMPTY_HOWTO(14),
    COFF_HOWTO(r_i386_relbyte, reloc_field_1, 8, false, complain_bitfield, "8", 0xff, true),
    COFF_HOWTO(r_i386_relword, reloc_field_2, 16, false, complain_bitfield, "16", 0xffff, true),
    COFF_HOWTO(r_i386_rellong, reloc_field_4, 32, false, complain_bitfield, "32", 0xffffffff, true),
    COFF_HOWTO(r_i386_pcrbyte, reloc_field_1, 8, true, complain_signed, "DISP8", 0xff, true),
    COFF_HOWTO(r_i386_pcrword, reloc_field_2, 16, true, complain_signed, "DISP16", 0xffff, true),
    COFF_HOWTO(r_i386_pcrlong, reloc_field_4, 32, true, complain_signed, "DISP32", 0xffffffff, true),
};

#undef EMPTY_HOWTO
#undef COFF_HOWTO

const reloc_howto *coff_i386_reloc_type_lookup(qel_file *, qel_reloc_code_real code) {
  switch (code) {
  case QEL_RELOC_32: return &coff_i386_howto_table[r_i386_dir32];
  case QEL_RELOC_16: return &coff_i386_howto_table[r_i386_relword];
  case QEL_RELOC_8: return &coff_i386_howto_table[r_i386_relbyte];
  case QEL_RELOC_32_PCREL: return &coff_i386_howto_table[r_i386_pcrlong];
  case QEL_RELOC_16_PCREL: return &coff_i386_howto_table[r_i386_pcrword];
  case QEL_RELOC_8_PCREL: return &coff_i386_howto_table[r_i386_pcrbyte];
  case QEL_RELOC_32_SECREL: return &coff_i386_howto_table[r_i386_secrel32];
  case QEL_RELOC_RVA: return &coff_i386_howto_table[r_i386_image_base];
  default: QEL_ASSERT(module, false); return nullptr;
  }
}

const reloc_howto *coff_i386_reloc_name_lookup(qel_file *, const char *name) {
  for (const reloc_howto &row : coff_i386_howto_table)
    if (row.name != nullptr && strcasecmp(row.name, name) == 0)
      return &row;
  return nullptr;
}

long coff_get_reloc_upper_bound(qel_file *file, qel_section *section) {
  if (file->format != format_object) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  return static_cast<long>((section->reloc_count + 1) * sizeof(qel_reloc *));
}

namespace {

// The addend of a relocation read for the generic engine.
qel_vma canonical_addend(qel_file *file, qel_section *section, const reloc_howto *howto, qel_symbol *symbol,
                         int32_t canonical_index) {
  qel_vma addend = 0;
  if (symbol != nullptr) {
    coff_symbol *coffsym = nullptr;
    if (symbol->owner != file)
      coffsym = &coff_data(file)->symbols[canonical_index];
    else
      coffsym = coff_symbol_from(symbol);
    if (coffsym != nullptr && coffsym->native != nullptr &&
        coffsym->native->u.syment.section_number == coff_section_undefined)
      addend = 0 - coffsym->native->u.syment.value;
    else if (symbol->owner == file && symbol->section != nullptr)
      addend = 0 - (symbol->section->vma + symbol->value);
  }
  if (howto->pc_relative)
    addend += section->vma;
  return addend;
}

}  // namespace

long coff_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols) {
  if (section->flags & sec_constructor) {
    // The constructor chain of a linker-made section.
    auto *chain = reinterpret_cast<qel_reloc **>(section->orelocation);
    for (unsigned int i = 0; i < section->reloc_count; i++)
      relocs[i] = chain ? chain[i] : nullptr;
    relocs[section->reloc_count] = nullptr;
    return section->reloc_count;
  }
  if (section->relocation == nullptr && section->reloc_count != 0) {
    if (!coff_backend(file)->slurp_symbol_table(file))
      return -1;
    if (!coff_range_in_file(file, section->rel_filepos, section->reloc_count, coff_reloc_size)) {
      qel_set_error(error_file_truncated);
      return -1;
    }
    qel_size bytes = static_cast<qel_size>(section->reloc_count) * coff_reloc_size;
    auto *raw = static_cast<qel_byte *>(qel_malloc(bytes));
    auto *entries = static_cast<qel_reloc *>(qel_zalloc2(file, section->reloc_count, sizeof(qel_reloc)));
    if (raw == nullptr || entries == nullptr || !qel_read_exact(file, section->rel_filepos, raw, bytes)) {
      free(raw);
      return -1;
    }
    coff_file_data *c = coff_data(file);
    for (unsigned int i = 0; i < section->reloc_count; i++) {
      coff_internal_reloc dst;
      coff_backend(file)->swap_reloc_in(file, raw + static_cast<qel_size>(i) * coff_reloc_size, &dst);
      if (dst.reloc_type > r_i386_last) {
        _qel_error_handler("%B: illegal relocation type %d at address 0x%lx", file, dst.reloc_type,
                           static_cast<unsigned long>(dst.address));
        qel_set_error(error_bad_value);
        free(raw);
        return -1;
      }
      const reloc_howto *howto = &coff_i386_howto_table[dst.reloc_type];
      qel_reloc &cache = entries[i];
      qel_symbol *symbol = nullptr;
      int32_t canonical = -1;
      if (dst.symbol_index != -1) {
        bool in_range = dst.symbol_index >= 0 && static_cast<uint32_t>(dst.symbol_index) < c->output_symbol_count &&
                        static_cast<uint32_t>(dst.symbol_index) < c->symbol_count;
        if (in_range)
          canonical = c->conversion_table[dst.symbol_index];
        if (canonical < 0)
          _qel_error_handler("%B: warning: illegal symbol index %ld in relocs", file,
                             static_cast<long>(dst.symbol_index));
      }
      if (canonical >= 0 && symbols != nullptr) {
        cache.sym_ptr_ptr = symbols + canonical;
        symbol = *cache.sym_ptr_ptr;
        cache.addend = canonical_addend(file, section, howto, symbol, canonical);
      } else {
        cache.sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
        cache.addend = 0;
      }
      cache.address = dst.address - section->vma;
      cache.howto = howto;
    }
    free(raw);
    section->relocation = entries;
  }
  for (unsigned int i = 0; i < section->reloc_count; i++)
    relocs[i] = &section->relocation[i];
  relocs[section->reloc_count] = nullptr;
  return section->reloc_count;
}

qel_reloc_status coff_i386_reloc(qel_file *file, qel_reloc *reloc, qel_symbol *symbol, void *data, qel_section *,
                                 qel_file *output, char **) {
  const reloc_howto *howto = reloc->howto;
  qel_vma diff;
  bool adjust_rva = false;
  if (symbol->section != nullptr && qel_is_com_section(symbol->section)) {
    diff = reloc->addend;
    adjust_rva = true;
  } else if (output != nullptr) {
    diff = reloc->addend;
    adjust_rva = true;
  } else if (howto->pc_relative && howto->pcrel_offset) {
    diff = 0 - (qel_vma{1} << howto->size);
  } else if (symbol->flags & sym_weak) {
    diff = reloc->addend - symbol->value;
  } else {
    diff = 0 - reloc->addend;
  }
  if (adjust_rva && howto->type == r_i386_image_base && output != nullptr && coff_file_p(output))
    diff -= pe_data(output)->pe_opthdr.ImageBase;
  if (diff == 0)
    return reloc_status_continue;

  auto *at = static_cast<qel_byte *>(data) + reloc->address;
  auto apply = [&](qel_vma field) {
    return (field & ~howto->dst_mask) | (((field & howto->src_mask) + diff) & howto->dst_mask);
  };
  switch (howto->size) {
  case reloc_field_1: *at = static_cast<qel_byte>(apply(*at)); break;
  case reloc_field_2: file->target->put_16(apply(file->target->get_16(at)), at); break;
  case reloc_field_4: file->target->put_32(apply(file->target->get_32(at)), at); break;
  default: QEL_ABORT(module);
  }
  return reloc_status_continue;
}

const reloc_howto *coff_i386_rtype_to_howto(qel_file *file, qel_section *section, coff_internal_reloc *reloc,
                                            coff_link_hash_entry *entry, coff_internal_syment *symbol,
                                            qel_vma *addend) {
  if (reloc->reloc_type > r_i386_last) {
    qel_set_error(error_bad_value);
    return nullptr;
  }
  const reloc_howto *howto = &coff_i386_howto_table[reloc->reloc_type];
  *addend = howto->pc_relative ? section->vma : 0;
  if (symbol != nullptr && symbol->section_number == coff_section_undefined && symbol->value != 0)
    QEL_ASSERT(module, entry != nullptr);
  if (howto->pc_relative) {
    *addend -= 4;
    if (symbol != nullptr && symbol->section_number != coff_section_undefined)
      *addend -= symbol->value;
  }
  qel_file *output = section->output_section != nullptr ? section->output_section->owner : nullptr;
  if (howto->type == r_i386_image_base && output != nullptr && coff_file_p(output))
    *addend -= pe_data(output)->pe_opthdr.ImageBase;
  QEL_ASSERT(module, symbol != nullptr);
  if (howto->type == r_i386_secrel32 && symbol != nullptr) {
    // The hash entry of a COFF link begins with its generic entry.
    auto *h = reinterpret_cast<link_hash_entry *>(entry);
    qel_section *target = nullptr;
    if (h != nullptr && (h->type == link_hash_defined || h->type == link_hash_defweak)) {
      target = h->u.def.section;
    } else if (symbol->section_number > 0) {
      int n = 1;
      for (qel_section *s = file->sections; s != nullptr; s = s->next, n++)
        if (n == symbol->section_number) {
          target = s;
          break;
        }
    }
    // A section number that names no section of the file leaves the addend.
    if (target != nullptr && target->output_section != nullptr)
      *addend -= target->output_section->vma;
  }
  return howto;
}

coff_internal_reloc *_qel_coff_read_internal_relocs(qel_file *file, qel_section *section, bool cache,
                                                    qel_byte *external, bool require_internal,
                                                    coff_internal_reloc *internal) {
  if (section->reloc_count == 0)
    return internal;
  coff_section_data *sd = coff_section_data_of(section);
  if (sd != nullptr && sd->relocs != nullptr) {
    if (!require_internal)
      return sd->relocs;
    memcpy(internal, sd->relocs, section->reloc_count * sizeof(coff_internal_reloc));
    return internal;
  }
  if (!coff_range_in_file(file, section->rel_filepos, section->reloc_count, coff_reloc_size)) {
    qel_set_error(error_file_truncated);
    return nullptr;
  }
  qel_size bytes = static_cast<qel_size>(section->reloc_count) * coff_reloc_size;
  qel_byte *ext = external;
  qel_byte *own_ext = nullptr;
  if (ext == nullptr)
    ext = own_ext = static_cast<qel_byte *>(qel_malloc(bytes));
  if (ext == nullptr)
    return nullptr;
  if (!qel_read_exact(file, section->rel_filepos, ext, bytes)) {
    free(own_ext);
    return nullptr;
  }
  coff_internal_reloc *in = internal;
  coff_internal_reloc *own_in = nullptr;
  if (in == nullptr)
    in = own_in = static_cast<coff_internal_reloc *>(qel_malloc2(section->reloc_count, sizeof(coff_internal_reloc)));
  if (in == nullptr) {
    free(own_ext);
    return nullptr;
  }
  for (unsigned int i = 0; i < section->reloc_count; i++)
    coff_backend(file)->swap_reloc_in(file, ext + static_cast<qel_size>(i) * coff_reloc_size, &in[i]);
  free(own_ext);
  if (own_in != nullptr && cache) {
    sd = coff_make_section_data(file, section);
    if (sd == nullptr) {
      free(own_in);
      return nullptr;
    }
    sd->relocs = own_in;
  }
  return in;
}

namespace {

bool coff_pe_i386_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *section,
                                   qel_byte *contents, coff_internal_reloc *relocs, coff_internal_syment *syms,
                                   qel_section **sections) {
  if (info->relocatable)
    return true;
  return _qel_coff_generic_relocate_section(output, info, input, section, contents, relocs, syms, sections);
}

[[noreturn]] void dummy_reloc16_extra_cases(qel_file *, qel_link_info *, link_order *, qel_reloc *, qel_byte *,
                                            unsigned int *, unsigned int *) {
  QEL_ABORT("qel/coffcode");
}

[[noreturn]] int dummy_reloc16_estimate(qel_file *, qel_section *, qel_reloc *, unsigned int, qel_link_info *) {
  QEL_ABORT("qel/coffcode");
}

bool pe_close_and_cleanup(qel_file *file) {
  if (file->format == format_object && coff_file_p(file)) {
    coff_file_data *c = coff_data(file);
    _qel_dwarf2_cleanup_debug_info(file, &c->dwarf2_line_info);
    if (!(file->flags & in_memory)) {
      c->keep_raw_symbols = false;
      c->keep_string_table = false;
      _qel_coff_free_symbols(file);
    }
    for (qel_section *s = file->sections; s != nullptr; s = s->next) {
      coff_section_data *sd = coff_section_data_of(s);
      if (sd != nullptr && sd->relocs != nullptr && !sd->keep_relocs) {
        free(sd->relocs);
        sd->relocs = nullptr;
      }
    }
  }
  return true;
}

bool pe_print_private_qel_data(qel_file *file, void *stream) {
  return _qel_pe_print_private_qel_data_common(file, stream);
}

bool pe_qel_copy_private_qel_data(qel_file *input, qel_file *output) {
  if (coff_file_p(input) && coff_file_p(output) && (pe_data(input)->characteristics & image_file_large_address_aware))
    pe_data(output)->characteristics |= image_file_large_address_aware;
  return _qel_pe_qel_copy_private_qel_data_common(input, output);
}

// The COFF comdat name of a section for %A in messages.
const char *coff_comdat_name(qel_file *file, qel_section *section) {
  coff_comdat_info *info = qel_coff_get_comdat_section(file, section);
  return info != nullptr ? info->name : nullptr;
}

struct install_coff_core_hooks {
  install_coff_core_hooks() { qel_coff_comdat_name_hook = coff_comdat_name; }
} coff_core_hooks_installer;

}  // namespace

coff_swap_table qel_coff_std_swap_table = {
    .swap_aux_in = _qel_pei_swap_aux_in,
    .swap_sym_in = _qel_pei_swap_sym_in,
    .swap_lineno_in = _qel_pei_swap_lineno_in,
    .swap_aux_out = _qel_pei_swap_aux_out,
    .swap_sym_out = _qel_pei_swap_sym_out,
    .swap_lineno_out = _qel_pei_swap_lineno_out,
    .swap_reloc_out = coff_swap_reloc_out,
    .swap_filehdr_out = _qel_pei_only_swap_filehdr_out,
    .swap_aouthdr_out = _qel_pei_swap_aouthdr_out,
    .swap_scnhdr_out = _qel_pei_swap_scnhdr_out,
    .filehdr_size = pe_filehdr_size,
    .aouthdr_size = pe_aouthdr_size,
    .scnhdr_size = coff_scnhdr_size,
    .syment_size = coff_syment_size,
    .auxent_size = coff_auxent_size,
    .reloc_size = coff_reloc_size,
    .lineno_size = coff_lineno_size,
    .aux_file_name_length = coff_aux_file_name_length,
    .long_file_names = true,
    .long_section_names = false,
    .set_long_section_names = qel_coff_set_long_section_names_allowed,
    .default_section_alignment_power = 2,
    .force_symnames_in_strings = false,
    .debug_string_prefix_length = 2,
    .swap_filehdr_in = coff_swap_filehdr_in,
    .swap_aouthdr_in = _qel_pei_swap_aouthdr_in,
    .swap_scnhdr_in = coff_swap_scnhdr_in,
    .swap_reloc_in = coff_swap_reloc_in,
    .bad_format_hook = coff_bad_format_hook,
    .set_arch_mach_hook = coff_set_arch_mach_hook,
    .mkobject_hook = pe_mkobject_hook,
    .styp_to_sec_flags = styp_to_sec_flags,
    .set_alignment_hook = coff_set_alignment_hook,
    .slurp_symbol_table = coff_slurp_symbol_table,
    .symname_in_debug = qel_false,
    .aux_pointerize_hook = nullptr,
    .print_aux = coff_print_aux,
    .reloc16_extra_cases = dummy_reloc16_extra_cases,
    .reloc16_estimate = dummy_reloc16_estimate,
    .classify_symbol = coff_classify_symbol,
    .compute_section_file_positions = coff_compute_section_file_positions,
    .final_link_start_hook = nullptr,
    .relocate_section = coff_pe_i386_relocate_section,
    .rtype_to_howto = coff_i386_rtype_to_howto,
    .reloc_symndx_adjust_hook = nullptr,
    .link_add_one_symbol = _qel_generic_link_add_one_symbol,
    .link_output_has_begun = coff_link_output_has_begun,
    .final_link_postscript = _qel_pei_final_link_postscript,
    .pdata_print_hook = nullptr,
};

const qel_target i386pei_vec = {
    .name = "pei-i386",
    .flavour = flavour_coff,
    .byteorder = endian_little,
    .header_byteorder = endian_little,
    .object_flags = has_relocs | exec_p | has_lineno | has_debug | has_syms | has_locals | wp_text | d_paged,
    .section_flags = sec_alloc | sec_load | sec_reloc | sec_readonly | sec_code | sec_data | sec_has_contents |
                     sec_link_once | sec_link_duplicates,
    .symbol_leading_char = '_',
    .ar_pad_char = '/',
    .ar_max_namelen = 15,
    .match_priority = 0,
    .get_64 = qel_getl64,
    .get_signed_64 = qel_getl_signed_64,
    .put_64 = qel_putl64,
    .get_32 = qel_getl32,
    .get_signed_32 = qel_getl_signed_32,
    .put_32 = qel_putl32,
    .get_16 = qel_getl16,
    .get_signed_16 = qel_getl_signed_16,
    .put_16 = qel_putl16,
    .header_get_64 = qel_getl64,
    .header_get_signed_64 = qel_getl_signed_64,
    .header_put_64 = qel_putl64,
    .header_get_32 = qel_getl32,
    .header_get_signed_32 = qel_getl_signed_32,
    .header_put_32 = qel_putl32,
    .header_get_16 = qel_getl16,
    .header_get_signed_16 = qel_getl_signed_16,
    .header_put_16 = qel_putl16,
    .check_format = {_qel_dummy_target, pe_qel_object_p, qel_generic_archive_p, pe_qel_object_p},
    .set_format = {qel_false, pe_mkobject, qel_false, qel_false},
    .write_contents = {qel_false, coff_write_object_contents, qel_false, qel_false},
    .close_and_cleanup = pe_close_and_cleanup,
    .free_cached_info = _qel_free_cached_info,
    .new_section_hook = coff_new_section_hook,
    .get_section_contents = _qel_generic_get_section_contents,
    .get_section_contents_in_window = _qel_generic_get_section_contents_in_window,
    .copy_private_qel_data = pe_qel_copy_private_qel_data,
    .merge_private_data = qel_true,
    .init_private_section_data = _qel_generic_init_private_section_data,
    .copy_private_section_data = _qel_pe_qel_copy_private_section_data,
    // A PE symbol or header carries nothing beyond what the generic copy and
    // the file-data copy above take along, as for the raw and a.out vectors.
    .copy_private_symbol_data = qel_true,
    .copy_private_header_data = qel_true,
    .spare_true_hook = qel_true,
    .print_private_qel_data = pe_print_private_qel_data,
    .core_file_failing_command = _qel_nocore_core_file_failing_command,
    .core_file_failing_signal = _qel_nocore_core_file_failing_signal,
    .core_file_matches_executable_p = _qel_nocore_core_file_matches_executable_p,
    .core_file_pid = _qel_nocore_core_file_pid,
    .slurp_armap = qel_slurp_armap,
    .slurp_extended_name_table = _qel_slurp_extended_name_table,
    .construct_extended_name_table = qel_false,
    .truncate_arname = qel_void,
    .write_armap = qel_false,
    .read_ar_hdr = _qel_generic_read_ar_hdr,
    .write_ar_hdr = qel_false,
    .openr_next_archived_file = qel_generic_openr_next_archived_file,
    .get_elt_at_index = _qel_generic_get_elt_at_index,
    .generic_stat_arch_elt = qel_generic_stat_arch_elt,
    .update_armap_timestamp = qel_false,
    .get_symtab_upper_bound = coff_get_symtab_upper_bound,
    .canonicalize_symtab = coff_canonicalize_symtab,
    .make_empty_symbol = coff_make_empty_symbol,
    .print_symbol = coff_print_symbol,
    .get_symbol_info = coff_get_symbol_info,
    .is_local_label_name = coff_i386_is_local_label_name,
    .spare_false_hook = qel_false,
    .get_lineno = coff_get_lineno,
    .find_nearest_line = coff_find_nearest_line,
    .find_nearest_line_discriminator = _qel_generic_find_nearest_line_discriminator,
    .find_line = _qel_generic_find_line,
    .find_inliner_info = coff_find_inliner_info,
    .make_debug_symbol = coff_qel_make_debug_symbol,
    .read_minisymbols = _qel_generic_read_minisymbols,
    .minisymbol_to_symbol = _qel_generic_minisymbol_to_symbol,
    .get_reloc_upper_bound = coff_get_reloc_upper_bound,
    .canonicalize_reloc = coff_canonicalize_reloc,
    .reloc_type_lookup = coff_i386_reloc_type_lookup,
    .reloc_name_lookup = coff_i386_reloc_name_lookup,
    .set_arch_mach = coff_set_arch_mach,
    // Linking to PE output comes with the COFF linker.
    .set_section_contents = coff_set_section_contents,
    .sizeof_headers = coff_sizeof_headers,
    .get_relocated_section_contents = qel_generic_get_relocated_section_contents,
    .relax_section = qel_generic_relax_section,
    .link_hash_table_create = _qel_coff_link_hash_table_create,
    .link_hash_table_free = _qel_coff_link_hash_table_free,
    .link_add_symbols = _qel_coff_link_add_symbols,
    .link_just_syms = _qel_generic_link_just_syms,
    .copy_link_hash_symbol_type = _qel_generic_copy_link_hash_symbol_type,
    .final_link = _qel_coff_final_link,
    .link_split_section = _qel_generic_link_split_section,
    .gc_sections = qel_generic_gc_sections,
    .lookup_section_flags = qel_generic_lookup_section_flags,
    .merge_sections = qel_generic_merge_sections,
    .is_group_section = qel_generic_is_group_section,
    .discard_group = qel_generic_discard_group,
    .section_already_linked = _qel_coff_section_already_linked,
    .define_common_symbol = qel_generic_define_common_symbol,
    .get_dynamic_symtab_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_symtab = _qel_n1<long, qel_file *, qel_symbol **>,
    .get_synthetic_symtab = _qel_n1<long, qel_file *, long, qel_symbol **, long, qel_symbol **, qel_symbol **>,
    .get_dynamic_reloc_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_reloc = _qel_n1<long, qel_file *, qel_reloc **, qel_symbol **>,
    .alternative_target = nullptr,
    .backend_data = &qel_coff_std_swap_table,
};
