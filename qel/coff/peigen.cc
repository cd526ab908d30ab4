// The PE record formats: the swap slots of the COFF back-end table, which
// turn each little-endian record of an image into its host form and back,
// with the values that writing computes or fixes; and the data directories
// that the optional-header writer takes from whole sections.
#include <cstring>
#include <ctime>

#include "qel/coff/coff-qel.h"

namespace {

// Reads fields of one record of known size. Every record handed to a swap
// routine is whole (the callers read whole records or refuse the file), so
// a field read fails only on a programming error, and then gives 0.
class record_reader {
public:
  record_reader(const qel_byte *bytes, qel_size size) : span_{bytes, size} {}
  uint8_t u8(unsigned int at) const {
    qel_cursor c = at_offset(at);
    uint8_t v = 0;
    return c.u8(&v) ? v : 0;
  }
  uint16_t u16(unsigned int at) const {
    qel_cursor c = at_offset(at);
    uint16_t v = 0;
    return c.u16(&v) ? v : 0;
  }
  uint32_t u32(unsigned int at) const {
    qel_cursor c = at_offset(at);
    uint32_t v = 0;
    return c.u32(&v) ? v : 0;
  }
  void bytes(unsigned int at, void *out, qel_size count) const {
    qel_cursor c = at_offset(at);
    qel_span s;
    if (c.take(count, &s))
      memcpy(out, s.data, static_cast<size_t>(count));
    else
      memset(out, 0, static_cast<size_t>(count));
  }

private:
  qel_cursor at_offset(unsigned int at) const {
    qel_cursor c(span_, endian_little);
    if (!c.seek(at))
      c.skip_to_end();
    return c;
  }
  qel_span span_;
};

void put16(qel_file *file, qel_vma value, qel_byte *at) {
  file->target->header_put_16(value, at);
}
void put32(qel_file *file, qel_vma value, qel_byte *at) {
  file->target->header_put_32(value, at);
}

qel_vma image_base_of(const qel_file *file) {
  return coff_file_p(file) ? pe_data(file)->pe_opthdr.ImageBase : 0;
}

constexpr qel_vma low32 = 0xffffffff;

// Whether the file is a PE image: its vector's name begins with "pei-".
bool is_pe_image_name(const qel_file *file) {
  return strncmp(file->target->name, "pei-", 4) == 0;
}

// The fixed words of the DOS header written into every image.
const uint16_t dos_words_written[pe_dos_header_words] = {
    pe_dos_magic, 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void write_coff_header(qel_file *file, const coff_internal_filehdr *in, qel_byte *out, uint32_t time_stamp) {
  put16(file, in->machine, out);
  put16(file, in->section_count, out + 2);
  put32(file, time_stamp, out + 4);
  put32(file, static_cast<qel_vma>(in->symbol_table_pos), out + 8);
  put32(file, in->symbol_entries, out + 12);
  put16(file, in->opthdr_size, out + 16);
  put16(file, in->characteristics, out + 18);
}

// The characteristics a written section header gains, by exact name.
struct section_flag_row {
  const char *name;
  uint32_t flags;
};
constexpr section_flag_row known_section_flags[] = {
    {".arch", 0x42400040},  {".bss", 0xC0000080},   {".data", 0xC0000040},  {".edata", 0x40000040},
    {".idata", 0xC0000040}, {".pdata", 0x40000040}, {".rdata", 0x40000040}, {".reloc", 0x42000040},
    {".rsrc", 0xC0000040},  {".text", 0x60000020},  {".tls", 0xC0000040},   {".xdata", 0x40000040},
};

}  // namespace

const uint32_t pe_dos_stub_words_written[pe_dos_stub_words] = {
    0x0EBA1F0E, 0xCD09B400, 0x4C01B821, 0x685421CD, 0x70207369, 0x72676F72, 0x63206D61, 0x6F6E6E61,
    0x65622074, 0x6E757220, 0x206E6920, 0x20534F44, 0x65646F6D, 0x0A0D0D2E, 0x00000024, 0};

coff_aux_form coff_aux_form_of(unsigned int type, unsigned int storage_class) {
  if (storage_class == c_file)
    return aux_form_file;
  if (type == 0 && (storage_class == c_stat || storage_class == c_line || storage_class == c_ext_label))
    return aux_form_section;
  return aux_form_symbol;
}

bool coff_aux_has_function_fields(unsigned int type, unsigned int storage_class) {
  return storage_class == c_block || storage_class == c_fcn || coff_is_function_type(type) ||
         storage_class == c_strtag || storage_class == c_untag || storage_class == c_entag;
}

// ---------------------------------------------------------------------------
// Reading.

void coff_swap_filehdr_in(qel_file *, const qel_byte *external, coff_internal_filehdr *in) {
  record_reader r(external, pe_filehdr_size);
  in->machine = r.u16(pe_filehdr_machine);
  in->section_count = r.u16(pe_filehdr_section_count);
  in->time_date = r.u32(pe_filehdr_time_date);
  in->symbol_table_pos = r.u32(pe_filehdr_symbol_table_pos);
  in->symbol_entries = r.u32(pe_filehdr_symbol_entries);
  in->opthdr_size = r.u16(pe_filehdr_opthdr_size);
  in->characteristics = r.u16(pe_filehdr_characteristics);
  if (in->symbol_entries != 0 && in->symbol_table_pos == 0) {
    in->characteristics |= image_file_local_syms_stripped;
    in->symbol_entries = 0;
  }
}

void _qel_pei_swap_aouthdr_in(qel_file *, const qel_byte *external, coff_internal_aouthdr *in) {
  record_reader r(external, pe_aouthdr_size);
  in->magic = static_cast<int16_t>(r.u16(pe_opt_magic));
  in->version_stamp = static_cast<int16_t>(r.u16(pe_opt_linker_version));
  in->text_size = r.u32(pe_opt_size_of_code);
  in->data_size = r.u32(pe_opt_size_of_initialized);
  in->bss_size = r.u32(pe_opt_size_of_uninitialized);
  in->entry = r.u32(pe_opt_entry);
  in->text_start = r.u32(pe_opt_base_of_code);
  in->data_start = r.u32(pe_opt_base_of_data);

  pe_internal_opthdr &pe = in->pe;
  pe.Magic = in->magic;
  pe.MajorLinkerVersion = r.u8(pe_opt_linker_version);
  pe.MinorLinkerVersion = r.u8(pe_opt_linker_version + 1);
  pe.SizeOfCode = static_cast<uint32_t>(in->text_size);
  pe.SizeOfInitializedData = static_cast<uint32_t>(in->data_size);
  pe.SizeOfUninitializedData = static_cast<uint32_t>(in->bss_size);
  pe.AddressOfEntryPoint = in->entry;
  pe.BaseOfCode = in->text_start;
  pe.BaseOfData = in->data_start;
  pe.ImageBase = r.u32(pe_opt_image_base);
  pe.SectionAlignment = r.u32(pe_opt_section_alignment);
  pe.FileAlignment = r.u32(pe_opt_file_alignment);
  pe.MajorOSystemVersion = static_cast<int16_t>(r.u16(pe_opt_os_version));
  pe.MinorOSystemVersion = static_cast<int16_t>(r.u16(pe_opt_os_version + 2));
  pe.MajorImageVersion = static_cast<int16_t>(r.u16(pe_opt_image_version));
  pe.MinorImageVersion = static_cast<int16_t>(r.u16(pe_opt_image_version + 2));
  pe.MajorSubsystemVersion = static_cast<int16_t>(r.u16(pe_opt_subsystem_version));
  pe.MinorSubsystemVersion = static_cast<int16_t>(r.u16(pe_opt_subsystem_version + 2));
  pe.Win32Version = r.u32(pe_opt_win32_version);
  pe.SizeOfImage = r.u32(pe_opt_size_of_image);
  pe.SizeOfHeaders = r.u32(pe_opt_size_of_headers);
  pe.CheckSum = r.u32(pe_opt_checksum);
  pe.Subsystem = static_cast<int16_t>(r.u16(pe_opt_subsystem));
  pe.DllCharacteristics = r.u16(pe_opt_dll_characteristics);
  pe.SizeOfStackReserve = r.u32(pe_opt_stack_reserve);
  pe.SizeOfStackCommit = r.u32(pe_opt_stack_commit);
  pe.SizeOfHeapReserve = r.u32(pe_opt_heap_reserve);
  pe.SizeOfHeapCommit = r.u32(pe_opt_heap_commit);
  pe.LoaderFlags = r.u32(pe_opt_loader_flags);
  pe.NumberOfRvaAndSizes = r.u32(pe_opt_rva_count);
  // All sixteen, whatever NumberOfRvaAndSizes says; an empty one has no
  // address.
  for (unsigned int i = 0; i < pe_data_directory_count; i++) {
    unsigned int at = pe_opt_directories + pe_data_directory_size * i;
    pe.DataDirectory[i].Size = r.u32(at + 4);
    pe.DataDirectory[i].VirtualAddress = pe.DataDirectory[i].Size != 0 ? r.u32(at) : 0;
  }

  if (in->entry != 0)
    in->entry = (in->entry + pe.ImageBase) & low32;
  if (in->text_size != 0)
    in->text_start = (in->text_start + pe.ImageBase) & low32;
  if (in->data_size != 0)
    in->data_start = (in->data_start + pe.ImageBase) & low32;
}

void coff_swap_scnhdr_in(qel_file *file, const qel_byte *external, coff_internal_scnhdr *in) {
  record_reader r(external, coff_scnhdr_size);
  r.bytes(coff_scn_name, in->name, sizeof in->name);
  in->virtual_size = r.u32(coff_scn_virtual_size);
  in->address = r.u32(coff_scn_address);
  in->raw_size = r.u32(coff_scn_raw_size);
  in->data_pos = r.u32(coff_scn_data_pos);
  in->reloc_pos = r.u32(coff_scn_reloc_pos);
  in->lineno_pos = r.u32(coff_scn_lineno_pos);
  in->scn_flags = r.u32(coff_scn_flags);
  // In an image the relocation-count field carries the high half of the
  // line-number count.
  in->lineno_count = r.u16(coff_scn_lineno_count) + (static_cast<uint32_t>(r.u16(coff_scn_reloc_count)) << 16);
  in->reloc_count = 0;
  if (in->address != 0)
    in->address = (in->address + image_base_of(file)) & low32;
  bool pe_image = is_pe_image_name(file);
  if (in->virtual_size != 0 &&
      (((in->scn_flags & image_scn_cnt_uninitialized_data) != 0 && (!pe_image || in->raw_size == 0)) ||
       (pe_image && in->raw_size > in->virtual_size)))
    in->raw_size = in->virtual_size;
}

namespace {

// A storage-class-104 symbol names its section by name when its section
// number is 0: find it, or make an empty one.
int section_number_of_pe_section_symbol(qel_file *file, coff_internal_syment *in) {
  char buffer[coff_symbol_name_length + 1];
  const char *name = _qel_coff_internal_syment_name(file, in, buffer);
  if (name == nullptr)
    return 0;
  int largest = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if (strcmp(s->name, name) == 0)
      return s->target_index;
    if (s->target_index > largest)
      largest = s->target_index;
  }
  if (name == buffer) {
    name = copy_name(file, buffer, sizeof buffer);
    if (name == nullptr)
      return 0;
  }
  qel_section *made =
      qel_make_section_anyway_with_flags(file, name, sec_alloc | sec_load | sec_data | sec_has_contents);
  if (made == nullptr)
    return 0;
  made->vma = made->lma = 0;
  made->size = 0;
  made->filepos = made->rel_filepos = 0;
  made->reloc_count = made->lineno_count = 0;
  made->userdata = nullptr;
  made->alignment_power = 2;
  made->target_index = largest + 1;
  return made->target_index;
}

}  // namespace

void _qel_pei_swap_sym_in(qel_file *file, const qel_byte *external, coff_internal_syment *in) {
  record_reader r(external, coff_syment_size);
  memset(&in->name, 0, sizeof in->name);
  if (r.u8(coff_sym_name) != 0) {
    r.bytes(coff_sym_name, in->name.inline_name, coff_symbol_name_length);
  } else {
    in->name.n.zeroes = 0;
    in->name.n.string_offset = r.u32(coff_sym_string_offset);
  }
  in->value = r.u32(coff_sym_value);
  in->section_number = static_cast<int16_t>(r.u16(coff_sym_section_number));
  in->sym_type = r.u16(coff_sym_type);
  in->storage_class = r.u8(coff_sym_storage_class);
  in->aux_count = r.u8(coff_sym_aux_count);

  if (in->storage_class == c_section) {
    in->value = 0;
    if (in->section_number == coff_section_undefined)
      in->section_number = static_cast<int16_t>(section_number_of_pe_section_symbol(file, in));
    in->storage_class = c_stat;
  }
}

void _qel_pei_swap_aux_in(qel_file *, const qel_byte *external, int type, int storage_class, int, int,
                          coff_internal_auxent *in) {
  record_reader r(external, coff_auxent_size);
  memset(in, 0, sizeof *in);
  switch (coff_aux_form_of(static_cast<unsigned int>(type), static_cast<unsigned int>(storage_class))) {
  case aux_form_file:
    if (r.u8(0) != 0) {
      r.bytes(0, in->file.file_name, coff_aux_file_name_length);
    } else {
      in->file.n.zeroes = 0;
      in->file.n.string_offset = r.u32(coff_aux_file_string_offset);
    }
    return;
  case aux_form_section:
    in->scn.section_length = r.u32(coff_aux_scn_length);
    in->scn.aux_reloc_count = r.u16(coff_aux_scn_reloc_count);
    in->scn.aux_lineno_count = r.u16(coff_aux_scn_lineno_count);
    in->scn.checksum = r.u32(coff_aux_scn_checksum);
    in->scn.associated = r.u16(coff_aux_scn_associated);
    in->scn.comdat_selection = r.u8(coff_aux_scn_selection);
    return;
  case aux_form_symbol: break;
  }
  in->sym.tag_index = r.u32(coff_aux_tag_index);
  in->sym.tv_index = r.u16(coff_aux_tv_index);
  if (coff_is_function_type(static_cast<unsigned int>(type))) {
    in->sym.misc.function_size = r.u32(coff_aux_function_size);
  } else {
    in->sym.misc.lnsz.line_number = r.u16(coff_aux_line_number);
    in->sym.misc.lnsz.aux_size = r.u16(coff_aux_size);
  }
  if (coff_aux_has_function_fields(static_cast<unsigned int>(type), static_cast<unsigned int>(storage_class))) {
    in->sym.fcnary.fcn.aux_lineno_pos = r.u32(coff_aux_lineno_pos);
    in->sym.fcnary.fcn.end_index = r.u32(coff_aux_end_index);
  } else {
    for (unsigned int i = 0; i < coff_aux_dimension_count; i++)
      in->sym.fcnary.dimensions[i] = r.u16(coff_aux_dimensions + 2 * i);
  }
}

void coff_swap_reloc_in(qel_file *, const qel_byte *external, coff_internal_reloc *in) {
  record_reader r(external, coff_reloc_size);
  in->address = r.u32(coff_reloc_address);
  in->symbol_index = static_cast<int32_t>(r.u32(coff_reloc_symbol_index));
  in->reloc_type = r.u16(coff_reloc_type);
}

void _qel_pei_swap_lineno_in(qel_file *, const qel_byte *external, coff_internal_lineno *in) {
  record_reader r(external, coff_lineno_size);
  in->address_or_symbol = r.u32(coff_lineno_address);
  in->line = r.u16(coff_lineno_line);
}

// ---------------------------------------------------------------------------
// Writing.

unsigned int _qel_pei_only_swap_filehdr_out(qel_file *file, coff_internal_filehdr *in, qel_byte *out) {
  if (coff_file_p(file)) {
    pe_file_data *pe = pe_data(file);
    if (pe->has_reloc_section || pe->keep_relocs)
      in->characteristics &= static_cast<uint16_t>(~image_file_relocs_stripped);
    if (pe->is_dll)
      in->characteristics |= image_file_dll;
  }
  memcpy(in->dos_words, dos_words_written, sizeof in->dos_words);
  in->e_lfanew = pe_written_lfanew;
  memcpy(in->dos_stub, pe_dos_stub_words_written, sizeof in->dos_stub);
  in->pe_signature = pe_signature;

  write_coff_header(file, in, out + pe_filehdr_coff_start, static_cast<uint32_t>(time(nullptr)));
  for (unsigned int i = 0; i < pe_dos_header_words; i++)
    put16(file, in->dos_words[i], out + 2 * i);
  put32(file, in->e_lfanew, out + pe_lfanew_offset);
  for (unsigned int i = 0; i < pe_dos_stub_words; i++)
    put32(file, in->dos_stub[i], out + pe_dos_header_size + 4 * i);
  put32(file, in->pe_signature, out + pe_filehdr_signature);
  return coff_bare_filehdr_size;
}

unsigned int _qel_pe_only_swap_filehdr_out(qel_file *file, coff_internal_filehdr *in, qel_byte *out) {
  write_coff_header(file, in, out, in->time_date);
  return coff_bare_filehdr_size;
}

namespace {

struct pe_rounding {
  qel_vma fa;
  qel_vma sa;
  qel_vma file_align(qel_vma x) const { return (x + fa - 1) & (0 - fa) & low32; }
  qel_vma section_align(qel_vma x) const { return (x + sa - 1) & (0 - sa) & low32; }
};

// The header size, code and data totals and image size of the output, from
// its sections.
void size_the_image(qel_file *file, const pe_rounding &round, coff_internal_aouthdr *in) {
  pe_internal_opthdr &pe = pe_data(file)->pe_opthdr;
  qel_vma header_size = 0, image_size = 0, code = 0, data = 0;
  bool header_found = false;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    qel_vma rounded = round.file_align(s->size);
    if (!header_found && s->filepos != 0) {
      header_size = static_cast<qel_vma>(s->filepos);
      header_found = true;
    }
    if (s->flags & sec_data)
      data += rounded;
    if (s->flags & sec_code)
      code += rounded;
    coff_section_data *sd = coff_section_data_of(s);
    if (sd != nullptr && sd->pe_extra != nullptr)
      image_size = (s->vma - pe.ImageBase + round.section_align(round.file_align(sd->pe_extra->virtual_size))) & low32;
  }
  in->data_size = data & low32;
  in->text_size = code & low32;
  pe.SizeOfHeaders = static_cast<uint32_t>(header_size);
  pe.SizeOfImage = static_cast<uint32_t>(image_size);
}

}  // namespace

unsigned int _qel_pei_swap_aouthdr_out(qel_file *file, coff_internal_aouthdr *in, qel_byte *out) {
  pe_internal_opthdr &pe = pe_data(file)->pe_opthdr;
  qel_vma image_base = pe.ImageBase;
  pe_rounding round{pe.FileAlignment, pe.SectionAlignment};

  pe_data_directory saved_import = pe.DataDirectory[pe_import_table];
  pe_data_directory saved_tls = pe.DataDirectory[pe_tls_table];
  pe_data_directory saved_iat = pe.DataDirectory[pe_import_address_table];

  if (in->text_size != 0)
    in->text_start = (in->text_start - image_base) & low32;
  if (in->data_size != 0)
    in->data_start = (in->data_start - image_base) & low32;
  if (in->entry != 0)
    in->entry = (in->entry - image_base) & low32;
  in->bss_size = round.file_align(in->bss_size);

  pe.NumberOfRvaAndSizes = pe_data_directory_count;
  memset(pe.DataDirectory, 0, sizeof pe.DataDirectory);
  add_data_entry(file, &pe, pe_export_table, ".edata", image_base);
  add_data_entry(file, &pe, pe_resource_table, ".rsrc", image_base);
  add_data_entry(file, &pe, pe_exception_table, ".pdata", image_base);
  pe.DataDirectory[pe_import_table] = saved_import;
  pe.DataDirectory[pe_tls_table] = saved_tls;
  pe.DataDirectory[pe_import_address_table] = saved_iat;
  if (pe.DataDirectory[pe_import_table].VirtualAddress == 0)
    add_data_entry(file, &pe, pe_import_table, ".idata", image_base);
  if (pe_data(file)->has_reloc_section)
    add_data_entry(file, &pe, pe_base_relocation_table, ".reloc", image_base);

  size_the_image(file, round, in);

  put16(file, static_cast<uint16_t>(in->magic), out + pe_opt_magic);
  put16(file, pe_written_linker_version, out + pe_opt_linker_version);
  put32(file, in->text_size, out + pe_opt_size_of_code);
  put32(file, in->data_size, out + pe_opt_size_of_initialized);
  put32(file, in->bss_size, out + pe_opt_size_of_uninitialized);
  put32(file, in->entry, out + pe_opt_entry);
  put32(file, in->text_start, out + pe_opt_base_of_code);
  put32(file, in->data_start, out + pe_opt_base_of_data);
  put32(file, pe.ImageBase, out + pe_opt_image_base);
  put32(file, pe.SectionAlignment, out + pe_opt_section_alignment);
  put32(file, pe.FileAlignment, out + pe_opt_file_alignment);
  put16(file, static_cast<uint16_t>(pe.MajorOSystemVersion), out + pe_opt_os_version);
  put16(file, static_cast<uint16_t>(pe.MinorOSystemVersion), out + pe_opt_os_version + 2);
  put16(file, static_cast<uint16_t>(pe.MajorImageVersion), out + pe_opt_image_version);
  put16(file, static_cast<uint16_t>(pe.MinorImageVersion), out + pe_opt_image_version + 2);
  put16(file, static_cast<uint16_t>(pe.MajorSubsystemVersion), out + pe_opt_subsystem_version);
  put16(file, static_cast<uint16_t>(pe.MinorSubsystemVersion), out + pe_opt_subsystem_version + 2);
  put32(file, pe.Win32Version, out + pe_opt_win32_version);
  put32(file, pe.SizeOfImage, out + pe_opt_size_of_image);
  put32(file, pe.SizeOfHeaders, out + pe_opt_size_of_headers);
  put32(file, pe.CheckSum, out + pe_opt_checksum);
  put16(file, static_cast<uint16_t>(pe.Subsystem), out + pe_opt_subsystem);
  put16(file, pe.DllCharacteristics, out + pe_opt_dll_characteristics);
  put32(file, pe.SizeOfStackReserve, out + pe_opt_stack_reserve);
  put32(file, pe.SizeOfStackCommit, out + pe_opt_stack_commit);
  put32(file, pe.SizeOfHeapReserve, out + pe_opt_heap_reserve);
  put32(file, pe.SizeOfHeapCommit, out + pe_opt_heap_commit);
  put32(file, pe.LoaderFlags, out + pe_opt_loader_flags);
  put32(file, pe.NumberOfRvaAndSizes, out + pe_opt_rva_count);
  for (unsigned int i = 0; i < pe_data_directory_count; i++) {
    unsigned int at = pe_opt_directories + pe_data_directory_size * i;
    put32(file, pe.DataDirectory[i].VirtualAddress, out + at);
    put32(file, pe.DataDirectory[i].Size, out + at + 4);
  }
  return pe_aouthdr_size;
}

unsigned int _qel_pei_swap_scnhdr_out(qel_file *file, coff_internal_scnhdr *in, qel_byte *out) {
  unsigned int result = coff_scnhdr_size;
  memcpy(out + coff_scn_name, in->name, sizeof in->name);
  put32(file, (in->address - image_base_of(file)) & low32, out + coff_scn_address);

  bool pe_image = is_pe_image_name(file);
  qel_vma virtual_size, raw_size;
  if (in->scn_flags & image_scn_cnt_uninitialized_data) {
    virtual_size = pe_image ? in->raw_size : 0;
    raw_size = pe_image ? 0 : in->raw_size;
  } else {
    virtual_size = pe_image ? in->virtual_size : 0;
    raw_size = in->raw_size;
  }
  put32(file, virtual_size, out + coff_scn_virtual_size);
  put32(file, raw_size, out + coff_scn_raw_size);
  put32(file, static_cast<qel_vma>(in->data_pos), out + coff_scn_data_pos);
  put32(file, static_cast<qel_vma>(in->reloc_pos), out + coff_scn_reloc_pos);
  put32(file, static_cast<qel_vma>(in->lineno_pos), out + coff_scn_lineno_pos);

  for (const section_flag_row &row : known_section_flags) {
    if (strncmp(in->name, row.name, sizeof in->name) != 0)
      continue;
    uint32_t flags = in->scn_flags;
    bool keep_write = strcmp(row.name, ".text") == 0 && (file->flags & wp_text) == 0;
    if (!keep_write)
      flags &= ~image_scn_mem_write;
    in->scn_flags = flags | row.flags;
    break;
  }
  put32(file, in->scn_flags, out + coff_scn_flags);

  qel_link_info *info = coff_file_p(file) ? coff_data(file)->link_info : nullptr;
  bool executable_text =
      info != nullptr && !info->relocatable && !info->shared && strncmp(in->name, ".text", sizeof in->name) == 0;
  if (executable_text) {
    put16(file, in->lineno_count & 0xffff, out + coff_scn_lineno_count);
    put16(file, in->lineno_count >> 16, out + coff_scn_reloc_count);
    return result;
  }
  if (in->lineno_count <= coff_lineno_count_limit) {
    put16(file, in->lineno_count, out + coff_scn_lineno_count);
  } else {
    _qel_error_handler("%s: line number overflow: 0x%lx > 0xffff", file->filename,
                       static_cast<unsigned long>(in->lineno_count));
    qel_set_error(error_file_truncated);
    put16(file, coff_lineno_count_limit, out + coff_scn_lineno_count);
    result = 0;
  }
  if (in->reloc_count <= coff_reloc_count_limit) {
    put16(file, in->reloc_count, out + coff_scn_reloc_count);
  } else {
    put16(file, coff_reloc_count_overflow, out + coff_scn_reloc_count);
    in->scn_flags |= image_scn_lnk_nreloc_ovfl;
    put32(file, in->scn_flags, out + coff_scn_flags);
  }
  return result;
}

unsigned int _qel_pei_swap_sym_out(qel_file *file, const coff_internal_syment *in, qel_byte *out) {
  if (in->name.n.zeroes != 0) {
    memcpy(out + coff_sym_name, in->name.inline_name, coff_symbol_name_length);
  } else {
    put32(file, 0, out + coff_sym_name);
    put32(file, in->name.n.string_offset, out + coff_sym_string_offset);
  }
  put32(file, in->value & low32, out + coff_sym_value);
  put16(file, static_cast<uint16_t>(in->section_number), out + coff_sym_section_number);
  put16(file, in->sym_type, out + coff_sym_type);
  out[coff_sym_storage_class] = in->storage_class;
  out[coff_sym_aux_count] = in->aux_count;
  return coff_syment_size;
}

unsigned int _qel_pei_swap_aux_out(qel_file *file, const coff_internal_auxent *in, int type, int storage_class, int,
                                   int, qel_byte *out) {
  memset(out, 0, coff_auxent_size);
  switch (coff_aux_form_of(static_cast<unsigned int>(type), static_cast<unsigned int>(storage_class))) {
  case aux_form_file:
    if (in->file.file_name[0] != 0) {
      memcpy(out, in->file.file_name, coff_aux_file_name_length);
    } else {
      put32(file, 0, out);
      put32(file, in->file.n.string_offset, out + coff_aux_file_string_offset);
    }
    return coff_auxent_size;
  case aux_form_section:
    put32(file, in->scn.section_length, out + coff_aux_scn_length);
    put16(file, in->scn.aux_reloc_count, out + coff_aux_scn_reloc_count);
    put16(file, in->scn.aux_lineno_count, out + coff_aux_scn_lineno_count);
    put32(file, in->scn.checksum, out + coff_aux_scn_checksum);
    put16(file, in->scn.associated, out + coff_aux_scn_associated);
    out[coff_aux_scn_selection] = in->scn.comdat_selection;
    return coff_auxent_size;
  case aux_form_symbol: break;
  }
  put32(file, in->sym.tag_index, out + coff_aux_tag_index);
  if (coff_is_function_type(static_cast<unsigned int>(type))) {
    put32(file, in->sym.misc.function_size, out + coff_aux_function_size);
  } else {
    put16(file, in->sym.misc.lnsz.line_number, out + coff_aux_line_number);
    put16(file, in->sym.misc.lnsz.aux_size, out + coff_aux_size);
  }
  if (coff_aux_has_function_fields(static_cast<unsigned int>(type), static_cast<unsigned int>(storage_class))) {
    put32(file, static_cast<qel_vma>(in->sym.fcnary.fcn.aux_lineno_pos), out + coff_aux_lineno_pos);
    put32(file, in->sym.fcnary.fcn.end_index, out + coff_aux_end_index);
  } else {
    for (unsigned int i = 0; i < coff_aux_dimension_count; i++)
      put16(file, in->sym.fcnary.dimensions[i], out + coff_aux_dimensions + 2 * i);
  }
  put16(file, in->sym.tv_index, out + coff_aux_tv_index);
  return coff_auxent_size;
}

unsigned int coff_swap_reloc_out(qel_file *file, const coff_internal_reloc *in, qel_byte *out) {
  put32(file, in->address & low32, out + coff_reloc_address);
  put32(file, static_cast<uint32_t>(in->symbol_index), out + coff_reloc_symbol_index);
  put16(file, in->reloc_type, out + coff_reloc_type);
  return coff_reloc_size;
}

unsigned int _qel_pei_swap_lineno_out(qel_file *file, const coff_internal_lineno *in, qel_byte *out) {
  put32(file, in->address_or_symbol & low32, out + coff_lineno_address);
  put16(file, in->line & 0xffff, out + coff_lineno_line);
  return coff_lineno_size;
}

// ---------------------------------------------------------------------------
// Data directories from sections, and the base-relocation rule.

qel_section *add_data_entry(qel_file *file, pe_internal_opthdr *header, unsigned int index, const char *name,
                            qel_vma image_base) {
  qel_section *section = qel_get_section_by_name(file, name);
  if (section == nullptr)
    return nullptr;
  coff_section_data *sd = coff_section_data_of(section);
  if (sd == nullptr || sd->pe_extra == nullptr)
    return section;
  pe_data_directory &dir = header->DataDirectory[index];
  dir.Size = static_cast<uint32_t>(sd->pe_extra->virtual_size);
  if (dir.Size != 0) {
    dir.VirtualAddress = (section->vma - image_base) & low32;
    section->flags |= sec_data;
  }
  return section;
}

bool pe_in_reloc_p(qel_file *, const reloc_howto *howto) {
  return !howto->pc_relative && howto->type != r_i386_image_base && howto->type != r_i386_secrel32;
}
