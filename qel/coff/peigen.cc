// The PE record formats: the swap slots of the COFF back-end table, which
// turn each little-endian record of an image into its host form and back,
// with the values that writing computes or fixes; and the data directories
// that the optional-header writer takes from whole sections.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "qel/coff/coff-qel.h"

namespace {

// Reads fields of one record of known size. Every record handed to a swap
// routine is whole (the callers read whole records or refuse the file), so
// a field read fails only on a programming error, and then gives 0.
class record_reader {
public:
  // The span is kept by pointer and size, not copied, so the external record has to outlive the
  // reader. The routines below build it on the stack and drop it before they return.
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
  // Unlike the integer reads this one fills a caller's buffer, so a short record gives count zero
  // bytes and the buffer is never left half set.
  void bytes(unsigned int at, void *out, qel_size count) const {
    qel_cursor c = at_offset(at);
    qel_span s;
    if (c.take(count, &s))
      memcpy(out, s.data, static_cast<size_t>(count));
    else
      memset(out, 0, static_cast<size_t>(count));
  }

private:
  // Each read starts from a fresh cursor, so fields can be read in any order and one failed read
  // does not disturb the next. A bad offset moves the cursor to the end, where the following read
  // fails and its caller gives 0 instead of taking bytes from the wrong place.
  qel_cursor at_offset(unsigned int at) const {
    qel_cursor c(span_, endian_little);
    if (!c.seek(at))
      c.skip_to_end();
    return c;
  }
  qel_span span_;
};

// The two put helpers go through the target's header writers, so the byte order of written headers
// follows the file's vector. The reading side is fixed to little-endian in record_reader.
void put16(qel_file *file, qel_vma value, qel_byte *at) {
  file->target->header_put_16(value, at);
}
void put32(qel_file *file, qel_vma value, qel_byte *at) {
  file->target->header_put_32(value, at);
}

// A file that is not COFF has no PE data to ask, and the 0 given for it makes adding or
// subtracting the base change nothing.
qel_vma image_base_of(const qel_file *file) {
  return coff_file_p(file) ? pe_data(file)->pe_opthdr.ImageBase : 0;
}

// qel_vma may be wider than the 32-bit address fields, so sums and differences with the image base
// are cut to 32 bits and wrap there. For example, 0xFFFFF000 + 0x2000 becomes 0x1000.
constexpr qel_vma low32 = 0xffffffff;

// Whether the file is a PE image: its vector's name begins with "pei-".
bool is_pe_image_name(const qel_file *file) {
  // Four characters are compared, so a vector whose name starts with "pe-" differs at the third
  // one and does not count as an image.
  return strncmp(file->target->name, "pei-", 4) == 0;
}

// The fixed words of the DOS header written into every image.
const uint16_t dos_words_written[pe_dos_header_words] = {
    pe_dos_magic, 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Both file-header writers share this for the COFF part. The time stamp is a parameter because
// they disagree about it: the image writer passes the current time, the other one passes
// in->time_date. A change made to characteristics has to come before this call to reach the
// output.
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
// The names are shorter than the eight-byte name field, so a compare over the whole field also
// checks the ending NUL: ".idata$2" does not match ".idata", because '$' meets the NUL at index 6.
constexpr section_flag_row known_section_flags[] = {
    {".arch", 0x42400040},  {".bss", 0xC0000080},   {".data", 0xC0000040},  {".edata", 0x40000040},
    {".idata", 0xC0000040}, {".pdata", 0x40000040}, {".rdata", 0x40000040}, {".reloc", 0x42000040},
    {".rsrc", 0xC0000040},  {".text", 0x60000020},  {".tls", 0xC0000040},   {".xdata", 0x40000040},
};

}  // namespace

// These are held as 32-bit numbers and written with put32 one at a time, so their byte order in
// the file comes from the target's header writer, as it does for the other header fields.
const uint32_t pe_dos_stub_words_written[pe_dos_stub_words] = {
    0x0EBA1F0E, 0xCD09B400, 0x4C01B821, 0x685421CD, 0x70207369, 0x72676F72, 0x63206D61, 0x6F6E6E61,
    0x65622074, 0x6E757220, 0x206E6920, 0x20534F44, 0x65646F6D, 0x0A0D0D2E, 0x00000024, 0};

// Reading and writing both pick the layout of an auxiliary record here, so that a record is
// written in the form it was read in. Any change to the choice affects both directions at once.
coff_aux_form coff_aux_form_of(unsigned int type, unsigned int storage_class) {
  if (storage_class == c_file)
    return aux_form_file;
  // The type must be 0 as well as the class matching. A static function has class c_stat but a
  // nonzero type, and its record falls through to the symbol form.
  if (type == 0 && (storage_class == c_stat || storage_class == c_line || storage_class == c_ext_label))
    return aux_form_section;
  return aux_form_symbol;
}

// This is wider than the function-type test: blocks, function markers and struct, union and enum
// tags also keep a line-number position and an end index where other symbols keep array
// dimensions. Both swap directions must ask this same question, since the two forms share the same
// bytes of the record.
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
  // A symbol count without a table position cannot be followed. The count is cleared and the
  // header marked as stripped, so later code sees a file without symbols and does not look for a
  // table at offset 0.
  if (in->symbol_entries != 0 && in->symbol_table_pos == 0) {
    in->characteristics |= image_file_local_syms_stripped;
    in->symbol_entries = 0;
  }
}

// Two views of the header are filled. The pe part keeps addresses relative to the image base, as
// stored in the file, while entry, text_start and data_start of the outer structure become
// absolute at the end. _qel_pei_swap_aouthdr_out undoes that step on writing.
void _qel_pei_swap_aouthdr_in(qel_file *, const qel_byte *external, coff_internal_aouthdr *in) {
  record_reader r(external, pe_aouthdr_size);
  // The 16-bit fields go through int16_t, so a stored value of 0x8000 or more becomes negative:
  // 0xFFFF is held as -1. Code that prints or writes them casts back to uint16_t to regain the
  // stored bits.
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
  // The same two bytes were read above as one 16-bit version stamp. Here the first byte is the
  // major number and the second the minor.
  pe.MajorLinkerVersion = r.u8(pe_opt_linker_version);
  pe.MinorLinkerVersion = r.u8(pe_opt_linker_version + 1);
  pe.SizeOfCode = static_cast<uint32_t>(in->text_size);
  pe.SizeOfInitializedData = static_cast<uint32_t>(in->data_size);
  pe.SizeOfUninitializedData = static_cast<uint32_t>(in->bss_size);
  // The relative addresses must be copied before the rebasing at the end of the function, or the
  // pe fields would hold absolute addresses.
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
    // A directory is an address followed by its size. The size is read first because it decides
    // whether the address is kept.
    unsigned int at = pe_opt_directories + pe_data_directory_size * i;
    pe.DataDirectory[i].Size = r.u32(at + 4);
    pe.DataDirectory[i].VirtualAddress = pe.DataDirectory[i].Size != 0 ? r.u32(at) : 0;
  }

  // An entry of 0 means the image has none and must stay 0; adding the base would turn it into a
  // plausible address. With a base of 0x400000, an entry of 0x1234 becomes 0x401234.
  if (in->entry != 0)
    in->entry = (in->entry + pe.ImageBase) & low32;
  // The start of code, and below it the start of data, is rebased only when the matching size is
  // not 0. The writer applies the same tests before subtracting, so a start that was left relative
  // here is not reduced there.
  if (in->text_size != 0)
    in->text_start = (in->text_start + pe.ImageBase) & low32;
  if (in->data_size != 0)
    in->data_start = (in->data_start + pe.ImageBase) & low32;
}

void coff_swap_scnhdr_in(qel_file *file, const qel_byte *external, coff_internal_scnhdr *in) {
  record_reader r(external, coff_scnhdr_size);
  // The name is copied as raw bytes. One that fills the field has no ending NUL, so later compares
  // on it are bounded by the field size.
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
  // The relocation field has just been used as the upper half of the line count, so no relocation
  // count can be taken from it. For example, fields of 2 (lines) and 1 (relocations) give 0x10002
  // line numbers and no relocations.
  in->reloc_count = 0;
  // An address of 0 is left alone, since it marks a section with no place in the image. The base
  // comes from the file's PE data, so the optional header must already have been taken in for the
  // sum to be right.
  if (in->address != 0)
    in->address = (in->address + image_base_of(file)) & low32;
  bool pe_image = is_pe_image_name(file);
  // The raw size is replaced by the virtual size in two cases. Uninitialized data in an image
  // usually has raw size 0, and its real length is the virtual one. In an image, a raw size above
  // the virtual size is file padding: raw 0x200 with virtual 0x123 becomes 0x123. A virtual size
  // of 0 says nothing and changes nothing.
  if (in->virtual_size != 0 &&
      (((in->scn_flags & image_scn_cnt_uninitialized_data) != 0 && (!pe_image || in->raw_size == 0)) ||
       (pe_image && in->raw_size > in->virtual_size)))
    in->raw_size = in->virtual_size;
}

namespace {

// A storage-class-104 symbol names its section by name when its section
// number is 0: find it, or make an empty one.
int section_number_of_pe_section_symbol(qel_file *file, coff_internal_syment *in) {
  // One byte more than an inline name, which may fill its field and leave no room for a NUL. A
  // returned name can be this buffer or a string stored elsewhere, and the test further down tells
  // them apart.
  char buffer[coff_symbol_name_length + 1];
  const char *name = _qel_coff_internal_syment_name(file, in, buffer);
  if (name == nullptr)
    return 0;
  // The walk also collects the highest section index, so a section made later gets an unused one.
  // With indexes 1, 2 and 5 the new one is 6; in a file without sections it is 1.
  int largest = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    // The first section of that name in list order wins when several share it.
    if (strcmp(s->name, name) == 0)
      return s->target_index;
    if (s->target_index > largest)
      largest = s->target_index;
  }
  // A short name sits in the stack buffer, which is gone once this function returns. It is copied
  // to memory taken for the file before a section is given it; a name from elsewhere is passed on
  // as it is.
  if (name == buffer) {
    name = copy_name(file, buffer, sizeof buffer);
    if (name == nullptr)
      return 0;
  }
  qel_section *made =
      qel_make_section_anyway_with_flags(file, name, sec_alloc | sec_load | sec_data | sec_has_contents);
  // As with the failures above, 0 leaves the symbol undefined, and the caller has no other sign
  // that a section could not be made.
  if (made == nullptr)
    return 0;
  // The section has no place and no bytes in the file, so its positions, size and counts are
  // cleared explicitly. An alignment power of 2 means four-byte alignment.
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

// Reading a symbol can change the file: a section symbol with number 0 may add a section to it. A
// caller that counts or walks the sections while it reads symbols has to allow for that.
void _qel_pei_swap_sym_in(qel_file *file, const qel_byte *external, coff_internal_syment *in) {
  record_reader r(external, coff_syment_size);
  memset(&in->name, 0, sizeof in->name);
  // A nonzero first byte means the name is stored in the record itself. Otherwise the name is in
  // the string table and the record holds its offset; zeroes is then set to 0, which is what
  // _qel_pei_swap_sym_out tests to choose the form again.
  if (r.u8(coff_sym_name) != 0) {
    r.bytes(coff_sym_name, in->name.inline_name, coff_symbol_name_length);
  } else {
    in->name.n.zeroes = 0;
    in->name.n.string_offset = r.u32(coff_sym_string_offset);
  }
  in->value = r.u32(coff_sym_value);
  // The number is signed because negative values have special meanings: 0xFFFF in the file becomes
  // -1.
  in->section_number = static_cast<int16_t>(r.u16(coff_sym_section_number));
  in->sym_type = r.u16(coff_sym_type);
  in->storage_class = r.u8(coff_sym_storage_class);
  in->aux_count = r.u8(coff_sym_aux_count);

  // Section symbols are turned into plain static symbols, so the rest of the code needs no case
  // for them. The name and section number must be read by now, since the lookup uses both. The
  // stored value is dropped, and because the class is rewritten, the original class is not written
  // back.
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
  // The forms fill different members, so clearing the whole record first keeps a member that the
  // chosen form does not set from holding old bytes.
  memset(in, 0, sizeof *in);
  switch (coff_aux_form_of(static_cast<unsigned int>(type), static_cast<unsigned int>(storage_class))) {
  case aux_form_file:
    // File names follow the same rule as symbol names: a nonzero first byte means the name is
    // inline, a zero one means an offset into the string table.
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
  // For a function these four bytes are one size; for other symbols they are two 16-bit values, a
  // line number and a size. The writer makes the same test, so both must agree on the type passed
  // in.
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
    // The dimensions are consecutive 16-bit values, so number i lies 2 * i bytes after the first.
    for (unsigned int i = 0; i < coff_aux_dimension_count; i++)
      in->sym.fcnary.dimensions[i] = r.u16(coff_aux_dimensions + 2 * i);
  }
}

void coff_swap_reloc_in(qel_file *, const qel_byte *external, coff_internal_reloc *in) {
  record_reader r(external, coff_reloc_size);
  in->address = r.u32(coff_reloc_address);
  // The index is kept signed, so 0xFFFFFFFF in the file is held as -1. coff_swap_reloc_out casts
  // it back and writes the same bits.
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
    // The stripped bit is cleared when the file has a .reloc section, or when keep_relocs was set
    // because the file was copied from an input that did not claim stripped relocations.
    if (pe->has_reloc_section || pe->keep_relocs)
      in->characteristics &= static_cast<uint16_t>(~image_file_relocs_stripped);
    if (pe->is_dll)
      in->characteristics |= image_file_dll;
  }
  memcpy(in->dos_words, dos_words_written, sizeof in->dos_words);
  in->e_lfanew = pe_written_lfanew;
  memcpy(in->dos_stub, pe_dos_stub_words_written, sizeof in->dos_stub);
  in->pe_signature = pe_signature;

  // The flags above must be settled before this call, which writes them out. The stamp is the time
  // of writing and in->time_date is not used, so two otherwise equal images written at different
  // seconds differ here.
  write_coff_header(file, in, out + pe_filehdr_coff_start, static_cast<uint32_t>(time(nullptr)));
  for (unsigned int i = 0; i < pe_dos_header_words; i++)
    put16(file, in->dos_words[i], out + 2 * i);
  put32(file, in->e_lfanew, out + pe_lfanew_offset);
  for (unsigned int i = 0; i < pe_dos_stub_words; i++)
    put32(file, in->dos_stub[i], out + pe_dos_header_size + 4 * i);
  put32(file, in->pe_signature, out + pe_filehdr_signature);
  return coff_bare_filehdr_size;
}

// The plain form has no DOS part and leaves the characteristics as they are given. It writes the
// caller's time stamp, so its output does not depend on the clock.
unsigned int _qel_pe_only_swap_filehdr_out(qel_file *file, coff_internal_filehdr *in, qel_byte *out) {
  write_coff_header(file, in, out, in->time_date);
  return coff_bare_filehdr_size;
}

namespace {

// Rounds sizes up to the file alignment (fa) or section alignment (sa). The mask works for powers
// of two: with fa 0x200, 0x201 becomes 0x400 and 0x200 stays 0x200. An alignment of 0 makes the
// mask 0, and every result is then 0.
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
    // The headers end where the first section with file contents begins, so its file position is
    // taken as the header size. Sections at position 0, such as uninitialized data, have no
    // contents in the file and are passed over.
    if (!header_found && s->filepos != 0) {
      header_size = static_cast<qel_vma>(s->filepos);
      header_found = true;
    }
    // A section marked as both data and code is counted in both totals. The sums are of
    // file-aligned sizes: two data sections of 0x10 bytes with a file alignment of 0x200 give
    // 0x400.
    if (s->flags & sec_data)
      data += rounded;
    if (s->flags & sec_code)
      code += rounded;
    coff_section_data *sd = coff_section_data_of(s);
    // Each qualifying section overwrites the result, so the last one in list order sets the image
    // size, which relies on sections being listed by address. With base 0x400000, a last section
    // at 0x403000 of virtual size 0x123 and alignments 0x200 and 0x1000 gives 0x3000 + 0x1000 =
    // 0x4000.
    if (sd != nullptr && sd->pe_extra != nullptr)
      image_size = (s->vma - pe.ImageBase + round.section_align(round.file_align(sd->pe_extra->virtual_size))) & low32;
  }
  in->data_size = data & low32;
  in->text_size = code & low32;
  pe.SizeOfHeaders = static_cast<uint32_t>(header_size);
  pe.SizeOfImage = static_cast<uint32_t>(image_size);
}

}  // namespace

// Computes the directories and totals first, then writes the fields. It changes both its input and
// the file's PE data: the addresses in the input become relative to the image base, so a second
// call with the same structure would subtract the base again. The file must be a COFF file, since
// its PE data is used without a test.
unsigned int _qel_pei_swap_aouthdr_out(qel_file *file, coff_internal_aouthdr *in, qel_byte *out) {
  pe_internal_opthdr &pe = pe_data(file)->pe_opthdr;
  qel_vma image_base = pe.ImageBase;
  pe_rounding round{pe.FileAlignment, pe.SectionAlignment};

  // These three directories are filled by the link step from symbols, not from whole sections.
  // They are kept aside because the array is cleared below, and a rebuild from section names would
  // lose them.
  pe_data_directory saved_import = pe.DataDirectory[pe_import_table];
  pe_data_directory saved_tls = pe.DataDirectory[pe_tls_table];
  pe_data_directory saved_iat = pe.DataDirectory[pe_import_address_table];

  // These tests use the sizes the caller passed in. size_the_image replaces text_size and
  // data_size later, so the subtraction has to stay ahead of it.
  if (in->text_size != 0)
    in->text_start = (in->text_start - image_base) & low32;
  if (in->data_size != 0)
    in->data_start = (in->data_start - image_base) & low32;
  if (in->entry != 0)
    in->entry = (in->entry - image_base) & low32;
  in->bss_size = round.file_align(in->bss_size);

  pe.NumberOfRvaAndSizes = pe_data_directory_count;
  // Directories that are neither restored nor added below are written empty, even if the file's PE
  // data had values for them.
  memset(pe.DataDirectory, 0, sizeof pe.DataDirectory);
  add_data_entry(file, &pe, pe_export_table, ".edata", image_base);
  add_data_entry(file, &pe, pe_resource_table, ".rsrc", image_base);
  add_data_entry(file, &pe, pe_exception_table, ".pdata", image_base);
  pe.DataDirectory[pe_import_table] = saved_import;
  pe.DataDirectory[pe_tls_table] = saved_tls;
  pe.DataDirectory[pe_import_address_table] = saved_iat;
  // The whole .idata section stands in for the import table only when the link step gave no
  // address for it. A more exact range found from symbols is kept.
  if (pe.DataDirectory[pe_import_table].VirtualAddress == 0)
    add_data_entry(file, &pe, pe_import_table, ".idata", image_base);
  if (pe_data(file)->has_reloc_section)
    add_data_entry(file, &pe, pe_base_relocation_table, ".reloc", image_base);

  // This has to follow the add_data_entry calls: they mark the sections they find as data, and the
  // data total counts sections by that mark.
  size_the_image(file, round, in);

  put16(file, static_cast<uint16_t>(in->magic), out + pe_opt_magic);
  // The version comes from a constant, so the linker version read from an input image is not
  // carried into the output.
  put16(file, pe_written_linker_version, out + pe_opt_linker_version);
  put32(file, in->text_size, out + pe_opt_size_of_code);
  put32(file, in->data_size, out + pe_opt_size_of_initialized);
  put32(file, in->bss_size, out + pe_opt_size_of_uninitialized);
  // The addresses and sizes of code and data come from the outer structure, which has just been
  // rebased and totalled. The matching members of pe are not brought up to date here and may still
  // hold what was read.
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
  // The inverse of the rebasing done on reading, cut to 32 bits. An address of 0 is not treated
  // specially here, so with an image base set it is written as the wrapped difference.
  put32(file, (in->address - image_base_of(file)) & low32, out + coff_scn_address);

  bool pe_image = is_pe_image_name(file);
  qel_vma virtual_size, raw_size;
  // In an image, uninitialized data takes memory but no file space, so its size goes to the
  // virtual size and the raw size is 0. Outside an image the raw field carries the size and the
  // virtual one is 0. For a size of 0x500, an image gets virtual 0x500 and raw 0; an object gets
  // them the other way round.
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
    // The compare is bounded by the field, since a name that fills it has no ending NUL. A name
    // without a row keeps its flags exactly as given.
    if (strncmp(in->name, row.name, sizeof in->name) != 0)
      continue;
    uint32_t flags = in->scn_flags;
    // For known sections the write bit is cleared first and comes back only if the row has it, so
    // .rdata loses it and .data keeps it. The exception is .text in a file without wp_text set,
    // whose write bit survives if the caller set it.
    bool keep_write = strcmp(row.name, ".text") == 0 && (file->flags & wp_text) == 0;
    if (!keep_write)
      flags &= ~image_scn_mem_write;
    in->scn_flags = flags | row.flags;
    break;
  }
  put32(file, in->scn_flags, out + coff_scn_flags);

  // Link information is there only while the file is the output of a link. Without it, as for a
  // plain copy, the ordinary 16-bit counts below apply.
  qel_link_info *info = coff_file_p(file) ? coff_data(file)->link_info : nullptr;
  bool executable_text =
      info != nullptr && !info->relocatable && !info->shared && strncmp(in->name, ".text", sizeof in->name) == 0;
  // The .text section of a finished executable uses both count fields for one 32-bit line count,
  // the form that coff_swap_scnhdr_in puts together again. A count of 0x12345 is written as 0x2345
  // and 1. The relocation count is not written in this case.
  if (executable_text) {
    put16(file, in->lineno_count & 0xffff, out + coff_scn_lineno_count);
    put16(file, in->lineno_count >> 16, out + coff_scn_reloc_count);
    return result;
  }
  if (in->lineno_count <= coff_lineno_count_limit) {
    put16(file, in->lineno_count, out + coff_scn_lineno_count);
  } else {
    // Only relocation counts have an overflow marker, so too many line numbers is an error. The
    // field gets the largest value and the rest of the record is still written, but the result of
    // 0 tells the caller that it failed.
    _qel_error_handler("%s: line number overflow: 0x%lx > 0xffff", file->filename,
                       static_cast<unsigned long>(in->lineno_count));
    qel_set_error(error_file_truncated);
    put16(file, coff_lineno_count_limit, out + coff_scn_lineno_count);
    result = 0;
  }
  if (in->reloc_count <= coff_reloc_count_limit) {
    put16(file, in->reloc_count, out + coff_scn_reloc_count);
  } else {
    // The field gets a marker value and a flag says that the real count is elsewhere. The flags
    // were already written above, so they have to be written a second time with the new bit.
    put16(file, coff_reloc_count_overflow, out + coff_scn_reloc_count);
    in->scn_flags |= image_scn_lnk_nreloc_ovfl;
    put32(file, in->scn_flags, out + coff_scn_flags);
  }
  return result;
}

unsigned int _qel_pei_swap_sym_out(qel_file *file, const coff_internal_syment *in, qel_byte *out) {
  // The form is chosen by the member that reading sets to 0 for string-table names. The first four
  // bytes are then written as 0, which is how a reader recognizes an offset.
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
  // The forms do not cover every byte of the record, so it is cleared first; otherwise the gaps
  // would carry whatever the buffer held into the file.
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
  // The directory takes the virtual size, the length in memory, and not the section size, which
  // may include file padding. The data mark set below is what makes size_the_image count the
  // section as data.
  dir.Size = static_cast<uint32_t>(sd->pe_extra->virtual_size);
  if (dir.Size != 0) {
    dir.VirtualAddress = (section->vma - image_base) & low32;
    section->flags |= sec_data;
  }
  return section;
}

// Tells whether a relocation needs an entry in the base relocation table, that is, whether its
// value changes when the image is loaded at another address. Distances from the place itself, from
// the image base or from a section start stay the same, so those three kinds need none.
bool pe_in_reloc_p(qel_file *, const reloc_howto *howto) {
  return !howto->pc_relative && howto->type != r_i386_image_base && howto->type != r_i386_secrel32;
}

// ---------------------------------------------------------------------------
// The private-data printer: the file header's characteristics, the optional
// header, the data directories and the tables they locate. Every table is
// read from a section's contents and every offset taken from the file is
// checked against them; a table that leads outside stops its own output.

namespace {

// One row is five 32-bit words, which print_function_table reads in sequence.
constexpr qel_size pdata_row_size = 20;
constexpr qel_size reloc_block_header_size = 8;
constexpr uint32_t import_by_ordinal = 0x80000000u;
// A relocation entry is 16 bits: the low twelve are an offset within a 4096-byte page, the top
// four the type. For example, 0x3004 is type 3 at offset 4.
constexpr uint32_t reloc_offset_mask = 0xFFF;
constexpr unsigned int reloc_type_shift = 12;
constexpr unsigned int reloc_type_highadj = 4;

struct characteristic_name {
  uint16_t bit;
  const char *name;
};
// Bits without a row are not named in the output, but they still show in the hexadecimal value
// printed ahead of the names.
constexpr characteristic_name characteristic_names[] = {
    {0x0001, "relocations stripped"},
    {0x0002, "executable"},
    {0x0004, "line numbers stripped"},
    {0x0008, "symbols stripped"},
    {0x0020, "large address aware"},
    {0x0080, "little endian"},
    {0x0100, "32 bit words"},
    {0x0200, "debugging information removed"},
    {0x1000, "system file"},
    {0x2000, "DLL"},
    {0x8000, "big endian"},
};

// Indexed by directory number, so the order must follow the directory order of the optional
// header.
const char *const directory_names[pe_data_directory_count] = {
    "Export Directory [.edata (or where ever we found it)]",
    "Import Directory [parts of .idata]",
    "Resource Directory [.rsrc]",
    "Exception Directory [.pdata]",
    "Security Directory",
    "Base Relocation Directory [.reloc]",
    "Debug Directory",
    "Description Directory",
    "Special Directory",
    "Thread Storage Directory [.tls]",
    "Load Configuration Directory",
    "Bound Import Directory",
    "Import Address Table Directory",
    "Delay Import Directory",
    "CLR Runtime Header",
    "Reserved",
};

// Indexed by relocation type, so the position of a name is its meaning. The four-bit type can
// reach 15 but the table ends at 11, which is why the printer checks the bound and says UNKNOWN
// beyond it.
const char *const reloc_type_names[] = {
    "ABSOLUTE", "HIGH",  "LOW",       "HIGHLOW",        "HIGHADJ", "MIPS_JMPADDR",
    "SECTION",  "REL32", "RESERVED1", "MIPS_JMPADDR16", "DIR64",   "HIGH3ADJ",
};

// Null means that the value has no name here, and the printer then shows only the number.
// magic_name follows the same rule.
const char *subsystem_name(int subsystem) {
  switch (subsystem) {
  case 0: return "unspecified";
  case 1: return "NT native";
  case 2: return "Windows GUI";
  case 3: return "Windows CUI";
  case 7: return "POSIX CUI";
  case 9: return "Wince CUI";
  case 10: return "EFI application";
  case 11: return "EFI boot service driver";
  case 12: return "EFI runtime driver";
  case 13: return "SAL runtime driver";
  case 14: return "XBOX";
  default: return nullptr;
  }
}

const char *magic_name(int magic) {
  switch (magic) {
  case 0x107: return "ROM";
  case 0x10b: return "PE32";
  case 0x20b: return "PE32+";
  default: return nullptr;
  }
}

// One section's contents in memory, addressed by image-relative address.
class image_contents {
public:
  image_contents() = default;
  // The object owns its buffer and releases it with free, so a copy would free the same memory
  // twice. The two lines here forbid that.
  image_contents(const image_contents &) = delete;
  image_contents &operator=(const image_contents &) = delete;
  ~image_contents() { free(bytes_); }

  // Reads `section`; false when its contents cannot be read.
  bool load(qel_file *file, qel_section *section, qel_vma image_base) {
    section_ = section;
    rva_start_ = section->vma - image_base;
    // An empty section may give no buffer and still counts as read. A null buffer for a section
    // with a size does not.
    return qel_get_full_section_contents(file, section, &bytes_) && (bytes_ != nullptr || section->size == 0);
  }
  qel_section *section() const { return section_; }
  // Without a buffer the size is 0, so holds, cursor_at and string_at all refuse instead of
  // touching a null pointer.
  qel_span span() const { return {bytes_, bytes_ != nullptr ? section_->size : 0}; }
  // Whether `rva` lies in the contents; its offset in them.
  bool holds(qel_vma rva) const { return rva >= rva_start_ && rva - rva_start_ < span().size; }
  qel_size offset_of(qel_vma rva) const { return rva - rva_start_; }
  // A cursor at `rva`, false when it lies outside.
  bool cursor_at(qel_vma rva, qel_cursor *cursor) const {
    qel_cursor c(span(), qel_endian::endian_little);
    if (!holds(rva) || !c.seek(offset_of(rva)))
      return false;
    *cursor = c;
    return true;
  }
  // The NUL-terminated string at `rva`, or null when it does not end inside.
  const char *string_at(qel_vma rva) const {
    if (!holds(rva) || span().strlen_at(offset_of(rva)) < 0)
      return nullptr;
    return reinterpret_cast<const char *>(bytes_ + offset_of(rva));
  }

private:
  qel_section *section_ = nullptr;
  qel_vma rva_start_ = 0;
  qel_byte *bytes_ = nullptr;
};

// The section that holds the absolute address `address`, or null.
qel_section *section_holding(qel_file *file, qel_vma address) {
  // Comparing the distance from the start with the size avoids computing vma + size, which could
  // wrap. An empty section holds no address.
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    if (address >= s->vma && address - s->vma < s->size)
      return s;
  return nullptr;
}

void print_vma(qel_file *file, FILE *out, qel_vma value) {
  qel_fprintf_vma(file, out, value);
}

void print_header_fields(qel_file *file, FILE *out) {
  pe_file_data *pe = pe_data(file);
  const pe_internal_opthdr &h = pe->pe_opthdr;
  fprintf(out, "\nCharacteristics 0x%x\n", pe->characteristics);
  for (const characteristic_name &c : characteristic_names)
    if (pe->characteristics & c.bit)
      fprintf(out, "\t%s\n", c.name);
  // ctime ends its text with a newline, so the format adds none and the replacement for a null
  // result is a newline of its own.
  time_t stamp = static_cast<time_t>(pe->timestamp);
  const char *text = ctime(&stamp);
  fprintf(out, "\nTime/Date\t\t%s", text != nullptr ? text : "\n");
  // Magic is held signed; without the cast a value with the top bit set would be printed with
  // eight digits instead of four.
  fprintf(out, "Magic\t\t\t%04x", static_cast<uint16_t>(h.Magic));
  if (const char *name = magic_name(static_cast<uint16_t>(h.Magic)))
    fprintf(out, "\t(%s)", name);
  fprintf(out, "\nMajorLinkerVersion\t%d\n", h.MajorLinkerVersion);
  fprintf(out, "MinorLinkerVersion\t%d\n", h.MinorLinkerVersion);
  fprintf(out, "SizeOfCode\t\t%08lx\n", static_cast<unsigned long>(h.SizeOfCode));
  fprintf(out, "SizeOfInitializedData\t%08lx\n", static_cast<unsigned long>(h.SizeOfInitializedData));
  fprintf(out, "SizeOfUninitializedData\t%08lx\n", static_cast<unsigned long>(h.SizeOfUninitializedData));
  // The address printer adds no line end, so each label after the first begins with the newline
  // that ends the line before it, and the next fprintf does the same for the last one.
  const std::pair<const char *, qel_vma> addresses[] = {
      {"AddressOfEntryPoint\t", h.AddressOfEntryPoint},
      {"\nBaseOfCode\t\t", h.BaseOfCode},
      {"\nBaseOfData\t\t", h.BaseOfData},
      {"\nImageBase\t\t", h.ImageBase},
      {"\nSectionAlignment\t", h.SectionAlignment},
      {"\nFileAlignment\t\t", h.FileAlignment},
  };
  for (const auto &[label, value] : addresses) {
    fputs(label, out);
    print_vma(file, out, value);
  }
  fprintf(out, "\nMajorOSystemVersion\t%d\n", h.MajorOSystemVersion);
  fprintf(out, "MinorOSystemVersion\t%d\n", h.MinorOSystemVersion);
  fprintf(out, "MajorImageVersion\t%d\n", h.MajorImageVersion);
  fprintf(out, "MinorImageVersion\t%d\n", h.MinorImageVersion);
  fprintf(out, "MajorSubsystemVersion\t%d\n", h.MajorSubsystemVersion);
  fprintf(out, "MinorSubsystemVersion\t%d\n", h.MinorSubsystemVersion);
  fprintf(out, "Win32Version\t\t%08lx\n", static_cast<unsigned long>(h.Win32Version));
  fprintf(out, "SizeOfImage\t\t%08lx\n", static_cast<unsigned long>(h.SizeOfImage));
  fprintf(out, "SizeOfHeaders\t\t%08lx\n", static_cast<unsigned long>(h.SizeOfHeaders));
  fprintf(out, "CheckSum\t\t%08lx\n", static_cast<unsigned long>(h.CheckSum));
  fprintf(out, "Subsystem\t\t%08x", static_cast<unsigned int>(static_cast<uint16_t>(h.Subsystem)));
  if (const char *name = subsystem_name(h.Subsystem))
    fprintf(out, "\t(%s)", name);
  fprintf(out, "\nDllCharacteristics\t%08x\n", static_cast<unsigned int>(h.DllCharacteristics));
  const std::pair<const char *, qel_vma> sizes[] = {
      {"SizeOfStackReserve\t", h.SizeOfStackReserve},
      {"\nSizeOfStackCommit\t", h.SizeOfStackCommit},
      {"\nSizeOfHeapReserve\t", h.SizeOfHeapReserve},
      {"\nSizeOfHeapCommit\t", h.SizeOfHeapCommit},
  };
  for (const auto &[label, value] : sizes) {
    fputs(label, out);
    print_vma(file, out, value);
  }
  fprintf(out, "\nLoaderFlags\t\t%08lx\n", static_cast<unsigned long>(h.LoaderFlags));
  fprintf(out, "NumberOfRvaAndSizes\t%08lx\n", static_cast<unsigned long>(h.NumberOfRvaAndSizes));
  fprintf(out, "\nThe Data Directory\n");
  for (unsigned int i = 0; i < pe_data_directory_count; i++) {
    fprintf(out, "Entry %1x ", i);
    print_vma(file, out, h.DataDirectory[i].VirtualAddress);
    fprintf(out, " %08lx %s\n", static_cast<unsigned long>(h.DataDirectory[i].Size), directory_names[i]);
  }
}

// The table a directory locates: its section and image-relative address,
// or the section of the given name when the directory is empty. Prints
// `missing` and gives null when the directory names no section.
qel_section *directory_section(qel_file *file, unsigned int index, const char *fallback, const char *missing, FILE *out,
                               qel_vma *rva) {
  const pe_internal_opthdr &h = pe_data(file)->pe_opthdr;
  const pe_data_directory &dir = h.DataDirectory[index];
  // One nonzero field is enough for the directory to count as present, so an address of 0 with a
  // size is still looked up. The stored address is relative and needs the image base added, since
  // sections are found by absolute address.
  if (dir.VirtualAddress != 0 || dir.Size != 0) {
    qel_section *s = section_holding(file, dir.VirtualAddress + h.ImageBase);
    if (s == nullptr)
      fputs(missing, out);
    *rva = dir.VirtualAddress;
    return s;
  }
  // For an empty directory the conventional section is tried without a message, since an image
  // without such a table is quite normal. An empty section is treated like an absent one.
  qel_section *s = qel_get_section_by_name(file, fallback);
  if (s == nullptr || s->size == 0)
    return nullptr;
  *rva = s->vma - h.ImageBase;
  return s;
}

struct import_descriptor {
  uint32_t hint_table, time_stamp, forward_chain, dll_name, first_thunk;
};

bool read_import_descriptor(qel_cursor *c, import_descriptor *d) {
  // Reading goes through a copy, so the caller's cursor moves by a whole descriptor or not at all.
  // On failure some members of the result may already be set and must not be used.
  qel_cursor probe = *c;
  if (!(probe.u32(&d->hint_table) && probe.u32(&d->time_stamp) && probe.u32(&d->forward_chain) &&
        probe.u32(&d->dll_name) && probe.u32(&d->first_thunk)))
    return false;
  *c = probe;
  return true;
}

// The member lines of one descriptor, walking its hint table; the bound
// addresses come from the thunk table when the import is bound.
void print_import_members(qel_file *file, FILE *out, const image_contents &idata, const import_descriptor &d) {
  qel_vma image_base = pe_data(file)->pe_opthdr.ImageBase;
  // The hint table is read from the section of the import table, but the thunk table may lie in
  // another one. A second section is loaded only when it really differs, and its buffer lasts
  // until this function returns.
  const image_contents *thunks = &idata;
  image_contents other;
  if (d.first_thunk != d.hint_table) {
    qel_section *s = section_holding(file, d.first_thunk + image_base);
    if (s == nullptr) {
      fputs("\nThere is a first thunk, but the section containing it could not be found\n", out);
      return;
    }
    if (s != idata.section()) {
      if (!other.load(file, s, image_base))
        return;
      thunks = &other;
    }
  }
  // A nonzero time stamp marks an import whose addresses were filled in ahead of loading. When
  // both tables are the same there is no separate list of addresses to show.
  bool bound = d.time_stamp != 0 && d.first_thunk != 0 && d.first_thunk != d.hint_table;
  qel_cursor hints, bound_at;
  if (!idata.cursor_at(d.hint_table, &hints) || (bound && !thunks->cursor_at(d.first_thunk, &bound_at)))
    return;
  fputs("\tvma:  Hint/Ord Member-Name Bound-To\n", out);
  uint32_t entry = 0;
  // The table ends at a zero entry, or at the end of the section contents if there is no such
  // entry.
  while (hints.u32(&entry) && entry != 0) {
    // With the top bit set the rest is an ordinal and there is no name: 0x80000010 is printed as
    // ordinal 16. Otherwise the entry is the address of a 16-bit hint with the name directly after
    // it, hence the + 2 below.
    if (entry & import_by_ordinal) {
      fprintf(out, "\t%04lx\t %4lu  <none>", static_cast<unsigned long>(entry),
              static_cast<unsigned long>(entry & ~import_by_ordinal));
    } else {
      qel_cursor named;
      uint16_t hint = 0;
      const char *name = nullptr;
      if (!idata.cursor_at(entry, &named) || !named.u16(&hint) || (name = idata.string_at(entry + 2)) == nullptr)
        return;
      fprintf(out, "\t%04lx\t %4d  %s", static_cast<unsigned long>(entry), hint, name);
    }
    uint32_t address = 0;
    // The thunk cursor moves one word for each hint entry, so the two tables stay in step. If the
    // thunks run out first, the remaining members are printed without an address.
    if (bound && bound_at.u32(&address))
      fprintf(out, "\t%04lx", static_cast<unsigned long>(address));
    fputc('\n', out);
  }
}

void print_imports(qel_file *file, FILE *out) {
  qel_vma rva = 0;
  qel_section *s =
      directory_section(file, pe_import_table, ".idata",
                        "\nThere is an import table, but the section containing it could not be found\n", out, &rva);
  if (s == nullptr)
    return;
  qel_vma image_base = pe_data(file)->pe_opthdr.ImageBase;
  fprintf(out, "\nThere is an import table in %s at 0x%lx\n", s->name, static_cast<unsigned long>(rva + image_base));
  fprintf(out, "\nThe Import Tables (interpreted %s section contents)\n", s->name);
  fputs(" vma:            Hint    Time      Forward  DLL       First\n"
        "                 Table   Stamp     Chain    Name      Thunk\n",
        out);
  image_contents idata;
  qel_cursor c;
  if (!idata.load(file, s, image_base) || !idata.cursor_at(rva, &c))
    return;
  for (;;) {
    // The address of the descriptor about to be read. The cursor started at the table's offset,
    // which is taken off again: in a section at 0x5000 with the table at 0x5010, the position is
    // 0x10 for the first descriptor and 0x24 for the second, giving 0x5010 and 0x5024.
    qel_vma at = rva + c.position() - idata.offset_of(rva);
    import_descriptor d;
    if (!read_import_descriptor(&c, &d))
      break;
    fprintf(out, " %08lx\t", static_cast<unsigned long>(at));
    fprintf(out, "%08lx %08lx %08lx %08lx %08lx\n", static_cast<unsigned long>(d.hint_table),
            static_cast<unsigned long>(d.time_stamp), static_cast<unsigned long>(d.forward_chain),
            static_cast<unsigned long>(d.dll_name), static_cast<unsigned long>(d.first_thunk));
    const char *dll = idata.string_at(d.dll_name);
    // A descriptor without both tables ends the list, and so does a DLL name that is not a whole
    // string inside the section. The test comes after the raw fields are printed, so the closing
    // row of zeros appears in the output.
    if ((d.hint_table == 0 && d.first_thunk == 0) || dll == nullptr)
      break;
    fprintf(out, "\n\tDLL Name: %s\n", dll);
    if (d.hint_table != 0)
      print_import_members(file, out, idata, d);
    fputc('\n', out);
  }
}

struct export_directory {
  uint32_t flags, time_stamp;
  uint16_t major, minor;
  uint32_t name, ordinal_base, address_count, name_count, address_table, name_table, ordinal_table;
};

// The cursor is passed by value, so the caller's stays where it was. The fields are read in file
// order, 40 bytes in all, and a short record fails as a whole.
bool read_export_directory(qel_cursor c, export_directory *e) {
  return c.u32(&e->flags) && c.u32(&e->time_stamp) && c.u16(&e->major) && c.u16(&e->minor) && c.u32(&e->name) &&
         c.u32(&e->ordinal_base) && c.u32(&e->address_count) && c.u32(&e->name_count) && c.u32(&e->address_table) &&
         c.u32(&e->name_table) && c.u32(&e->ordinal_table);
}

void print_export_addresses(FILE *out, const image_contents &edata, const export_directory &e, qel_vma rva,
                            qel_size size) {
  fprintf(out, "\nExport Address Table -- Ordinal Base %ld\n", static_cast<long>(e.ordinal_base));
  qel_cursor c;
  // The table address is checked only when there are entries, since an empty table need not have a
  // usable one. A count that is too large does no harm to the walk: it stops at the first read
  // past the contents.
  if (e.address_count != 0 && !edata.cursor_at(e.address_table, &c))
    return;
  for (uint32_t i = 0; i < e.address_count; i++) {
    uint32_t entry = 0;
    if (!c.u32(&entry))
      return;
    // Ordinals may have gaps, and a zero entry is an unused one. It is skipped but still counts
    // for the numbering: with base 1, index 4 is ordinal 5 whatever lies before it.
    if (entry == 0)
      continue;
    long ordinal = static_cast<long>(i) + static_cast<long>(e.ordinal_base);
    // An exported address that falls inside the export table itself cannot be code or data. It is
    // the address of a string naming the export of another DLL, so the string is printed too.
    if (entry >= rva && entry - rva < size) {
      const char *forward = edata.string_at(entry);
      if (forward == nullptr)
        return;
      fprintf(out, "\t[%4ld] +base[%4ld] %04lx %s -- %s\n", static_cast<long>(i), ordinal,
              static_cast<unsigned long>(entry), "Forwarder RVA", forward);
    } else {
      fprintf(out, "\t[%4ld] +base[%4ld] %04lx %s\n", static_cast<long>(i), ordinal, static_cast<unsigned long>(entry),
              "Export RVA");
    }
  }
}

void print_export_names(FILE *out, const image_contents &edata, const export_directory &e) {
  fputs("\n[Ordinal/Name Pointer] Table\n", out);
  qel_cursor names, ordinals;
  // The name and ordinal tables run in parallel: entry i of one belongs to entry i of the other,
  // so both cursors move together and both tables must be found. The number printed is the stored
  // one, an index into the address table without the ordinal base.
  if (e.name_count != 0 && (!edata.cursor_at(e.name_table, &names) || !edata.cursor_at(e.ordinal_table, &ordinals)))
    return;
  for (uint32_t i = 0; i < e.name_count; i++) {
    uint32_t name_rva = 0;
    uint16_t ordinal = 0;
    const char *name = nullptr;
    if (!names.u32(&name_rva) || !ordinals.u16(&ordinal) || (name = edata.string_at(name_rva)) == nullptr)
      return;
    fprintf(out, "\t[%4ld] %s\n", static_cast<long>(ordinal), name);
  }
}

void print_exports(qel_file *file, FILE *out) {
  qel_vma rva = 0;
  qel_section *s =
      directory_section(file, pe_export_table, ".edata",
                        "\nThere is an export table, but the section containing it could not be found\n", out, &rva);
  if (s == nullptr)
    return;
  const pe_internal_opthdr &h = pe_data(file)->pe_opthdr;
  const pe_data_directory &dir = h.DataDirectory[pe_export_table];
  qel_size size = dir.Size;
  qel_vma section_rva = s->vma - h.ImageBase;
  // An empty directory was replaced by the whole .edata section, whose size then serves as the
  // table size. Otherwise the address is known to lie in the section, so the subtraction in the
  // next test cannot wrap. In a section of 0x200 bytes, a table at offset 0x180 has room for 0x80.
  if (dir.VirtualAddress == 0 && dir.Size == 0) {
    size = s->size;
  } else if (size > s->size - (rva - section_rva)) {
    fprintf(out, "\nThere is an export table in %s, but it does not fit into that section\n", s->name);
    return;
  }
  fprintf(out, "\nThere is an export table in %s at 0x%lx\n", s->name, static_cast<unsigned long>(rva + h.ImageBase));
  image_contents edata;
  qel_cursor c;
  export_directory e;
  if (!edata.load(file, s, h.ImageBase) || !edata.cursor_at(rva, &c) || !read_export_directory(c, &e))
    return;
  fprintf(out, "\nThe Export Tables (interpreted %s section contents)\n\n", s->name);
  fprintf(out, "Export Flags \t\t\t%lx\n", static_cast<unsigned long>(e.flags));
  fprintf(out, "Time/Date stamp \t\t%lx\n", static_cast<unsigned long>(e.time_stamp));
  fprintf(out, "Major/Minor \t\t\t%d/%d\n", e.major, e.minor);
  // The name is checked before its line is begun. If it does not lie whole in the section, the
  // tables after it are not printed either.
  const char *name = edata.string_at(e.name);
  if (name == nullptr)
    return;
  fputs("Name \t\t\t\t", out);
  print_vma(file, out, e.name);
  fprintf(out, " %s\n", name);
  fprintf(out, "Ordinal Base \t\t\t%ld\n", static_cast<long>(e.ordinal_base));
  fputs("Number in:\n", out);
  fprintf(out, "\tExport Address Table \t\t%08lx\n", static_cast<unsigned long>(e.address_count));
  fprintf(out, "\t[Name Pointer/Ordinal] Table\t%08lx\n", static_cast<unsigned long>(e.name_count));
  fputs("Table Addresses\n", out);
  const std::pair<const char *, uint32_t> tables[] = {
      {"\tExport Address Table \t\t", e.address_table},
      {"\tName Pointer Table \t\t", e.name_table},
      {"\tOrdinal Table \t\t\t", e.ordinal_table},
  };
  for (const auto &[label, value] : tables) {
    fputs(label, out);
    print_vma(file, out, value);
    fputc('\n', out);
  }
  print_export_addresses(out, edata, e, rva, size);
  print_export_names(out, edata, e);
}

void print_function_table(qel_file *file, FILE *out) {
  qel_section *s = qel_get_section_by_name(file, ".pdata");
  coff_section_data *sd = s != nullptr ? coff_section_data_of(s) : nullptr;
  // The table length is the virtual size, known only when the section has PE data. Without that
  // there is nothing to walk.
  if (sd == nullptr || sd->pe_extra == nullptr)
    return;
  qel_size size = sd->pe_extra->virtual_size;
  if (size % pdata_row_size != 0)
    fprintf(out, "Warning, .pdata section size (%ld) is not a multiple of %d\n", static_cast<long>(size),
            static_cast<int>(pdata_row_size));
  fputs("\nThe Function Table (interpreted .pdata section contents)\n", out);
  fputs(" vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
        "     \t\tAddress  Address  Handler  Data     Address    Mask\n",
        out);
  if (!(s->flags & sec_has_contents))
    return;
  image_contents pdata;
  if (!pdata.load(file, s, 0))
    return;
  qel_cursor c(pdata.span(), qel_endian::endian_little);
  // The loop is bounded by the virtual size and leaves out a partial last row. The contents may be
  // shorter than that, in which case the reads fail and end the table.
  for (qel_size at = 0; at + pdata_row_size <= size; at += pdata_row_size) {
    uint32_t begin = 0, end = 0, handler = 0, data = 0, prolog = 0;
    if (!(c.u32(&begin) && c.u32(&end) && c.u32(&handler) && c.u32(&data) && c.u32(&prolog)))
      return;
    // A row of zeros is taken as padding after the last function, so the table ends there.
    if (begin == 0 && end == 0 && handler == 0 && data == 0 && prolog == 0)
      return;
    fputc(' ', out);
    print_vma(file, out, s->vma + at);
    fputc('\t', out);
    // The low two bits of the handler and prolog addresses carry flags, so they are masked off
    // here and shown in the last column instead.
    const qel_vma fields[] = {begin, end, handler & ~3u, data, prolog & ~3u};
    for (size_t i = 0; i < std::size(fields); i++) {
      if (i != 0)
        fputc(' ', out);
      print_vma(file, out, fields[i]);
    }
    // Puts the flag bits into one number: bit 0 of the handler becomes bit 2, and the low two bits
    // of the prolog address stay in place. A handler of 0x401001 with a prolog end of 0x401012
    // gives 4 + 2 = 6.
    fprintf(out, "   %x\n", ((handler & 1u) << 2) | (prolog & 3u));
  }
}

void print_base_relocations(qel_file *file, FILE *out) {
  qel_section *s = qel_get_section_by_name(file, ".reloc");
  if (s == nullptr || s->size == 0)
    return;
  fputs("\n\nPE File Base Relocations (interpreted .reloc section contents)\n", out);
  image_contents relocs;
  if (!relocs.load(file, s, 0))
    return;
  qel_cursor c(relocs.span(), qel_endian::endian_little);
  uint32_t page = 0, size = 0;
  // A block smaller than its own header, or one the contents cut off,
  // ends the walk.
  while (c.u32(&page) && c.u32(&size) && size >= reloc_block_header_size &&
         size - reloc_block_header_size <= c.remaining()) {
    qel_cursor block;
    if (!c.sub(size - reloc_block_header_size, &block))
      break;
    // The block size includes its eight-byte header and entries take two bytes each, so a size of
    // 12 means two fixups.
    long count = static_cast<long>((size - reloc_block_header_size) / 2);
    fprintf(out, "\nVirtual Address: %08lx Chunk size %ld (0x%lx) Number of fixups %ld\n",
            static_cast<unsigned long>(page), static_cast<long>(size), static_cast<unsigned long>(size), count);
    uint16_t entry = 0;
    // The counter numbers 16-bit slots, not relocations. The page address is added to the offset
    // to give the place being fixed: entry 0x3004 in page 0x1000 is printed with 0x1004.
    for (int i = 0; block.u16(&entry); i++) {
      unsigned int type = entry >> reloc_type_shift;
      fprintf(out, "\treloc %4d offset %4x [%4lx] %s", i, entry & reloc_offset_mask,
              static_cast<unsigned long>((entry & reloc_offset_mask) + page),
              type < std::size(reloc_type_names) ? reloc_type_names[type] : "UNKNOWN");
      uint16_t extra = 0;
      // This type uses the following slot for an extra value. It is read here so that the loop
      // does not take it for an entry, and the counter moves on to stay in step with the slots.
      if (type == reloc_type_highadj && block.u16(&extra)) {
        fprintf(out, " (%4x)", extra);
        i++;
      }
      fputc('\n', out);
    }
  }
}

}  // namespace

// Gives true for a file that is not COFF as well, since having nothing to print is no failure. The
// table printers report problems in the output text only, so a damaged table does not change the
// result or keep the later tables from being printed.
bool _qel_pe_print_private_qel_data_common(qel_file *file, void *stream) {
  if (!coff_file_p(file))
    return true;
  FILE *out = static_cast<FILE *>(stream);
  print_header_fields(file, out);
  print_imports(file, out);
  print_exports(file, out);
  // A back end can replace the function-table printer, for machines whose .pdata rows have another
  // layout than the five words assumed here.
  if (coff_backend(file)->pdata_print_hook != nullptr)
    coff_backend(file)->pdata_print_hook(file, stream);
  else
    print_function_table(file, out);
  print_base_relocations(file, out);
  return true;
}

// ---------------------------------------------------------------------------
// The directories found after a link: the import table, the import address
// table and the thread-storage table are pieces of larger sections, located
// by the symbols that import libraries and start-up objects define.

namespace {

// The messages of directories that could not be filled.
constexpr const char *missing_idata2 = "%B: unable to fill in DataDictionary[1] because .idata$2 is missing";
constexpr const char *missing_idata4 = "%B: unable to fill in DataDictionary[1] because .idata$4 is missing";
constexpr const char *missing_idata5 = "%B: unable to fill in DataDictionary[12] because .idata$5 is missing";
constexpr const char *missing_idata6 =
    "%B: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE (12)] because .idata$6 is missing";
constexpr const char *missing_iat_end =
    "%B: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE(12)] because .idata$6 is missing";
constexpr const char *missing_tls = "%B: unable to fill in DataDictionary[9] because __tls_used is missing";

// The size of the 32-bit thread-storage directory.
constexpr uint32_t tls_directory_size = 0x18;

// Holds what the directory steps share. A missing symbol is reported and clears ok, which nothing
// sets again, so the steps can carry on and the link still fails at the end.
struct directory_filler {
  qel_file *output;
  link_hash_table *hash;
  pe_internal_opthdr *header;
  bool ok = true;

  link_hash_entry *look_up(const char *name) const { return qel_link_hash_lookup(hash, name, false, false, true); }
  // The address of a symbol the link defined in a section that went to the
  // output; false when the symbol is not present in that sense.
  static bool address_of(const link_hash_entry *h, qel_vma *address) {
    // Takes null as not defined, so the result of a lookup can be passed in without a test.
    if (h == nullptr || (h->type != link_hash_defined && h->type != link_hash_defweak))
      return false;
    const qel_section *s = h->u.def.section;
    // A section without an output section was left out of the output, so a symbol in it has no
    // address there even though it is defined.
    if (s == nullptr || s->output_section == nullptr)
      return false;
    *address = h->u.def.value + s->output_section->vma + s->output_offset;
    return true;
  }
  bool address_of(const char *name, qel_vma *address) const { return address_of(look_up(name), address); }
  qel_vma relative(qel_vma address) const { return (address - header->ImageBase) & low32; }
  void missing(const char *message) {
    _qel_error_handler(message, output);
    ok = false;
  }
  pe_data_directory &directory(unsigned int index) { return header->DataDirectory[index]; }
};

// The grouped ".idata$" pieces that bound the import table (1) and the
// import address table (12): each gives a directory's address or its end.
struct idata_piece {
  const char *symbol;
  unsigned int directory;
  bool gives_end;
  const char *missing;
};
// For each directory the piece that gives the address stands before the one that gives the end,
// because the size is computed from the address already stored. Changing that order would give
// wrong sizes.
constexpr idata_piece idata_pieces[] = {
    {".idata$2", pe_import_table, false, missing_idata2},
    {".idata$4", pe_import_table, true, missing_idata4},
    {".idata$5", pe_import_address_table, false, missing_idata5},
    {".idata$6", pe_import_address_table, true, missing_idata6},
};

// Every piece is looked at, also after one is missing.
void fill_from_idata_symbols(directory_filler *f) {
  for (const idata_piece &piece : idata_pieces) {
    qel_vma address = 0;
    if (!f->address_of(piece.symbol, &address)) {
      f->missing(piece.missing);
      continue;
    }
    pe_data_directory &d = f->directory(piece.directory);
    // An end is the start of the piece that follows the table. With .idata$2 at relative address
    // 0x5000 and .idata$4 at 0x5064, the import table gets size 0x64.
    if (piece.gives_end)
      d.Size = static_cast<uint32_t>(f->relative(address) - d.VirtualAddress);
    else
      d.VirtualAddress = f->relative(address);
  }
}

// Import address table between two symbols of a start-up object; nothing
// when there is no start symbol (a program without imports).
void fill_from_iat_symbols(directory_filler *f) {
  qel_vma start = 0, end = 0;
  if (!f->address_of("__IAT_start__", &start))
    return;
  // A start without an end is an error, unlike a missing start: the program has an import address
  // table, but its length cannot be known.
  if (!f->address_of("__IAT_end__", &end)) {
    f->missing(missing_iat_end);
    return;
  }
  pe_data_directory &iat = f->directory(pe_import_address_table);
  // Both addresses are absolute, so the base cancels out in the difference. An empty table leaves
  // the address as it was, and only the size becomes 0.
  iat.Size = static_cast<uint32_t>(end - start);
  if (iat.Size != 0)
    iat.VirtualAddress = f->relative(start);
}

void fill_thread_storage(directory_filler *f) {
  // Targets that put a leading character before C names see the symbol with one more underscore.
  const char *name = f->output->target->symbol_leading_char != 0 ? "__tls_used" : "_tls_used";
  link_hash_entry *h = f->look_up(name);
  // No such symbol means the program uses no thread storage, and the directory is left untouched.
  // A symbol that was referred to but not defined in the output is an error instead.
  if (h == nullptr)
    return;
  pe_data_directory &tls = f->directory(pe_tls_table);
  qel_vma address = 0;
  if (directory_filler::address_of(h, &address))
    tls.VirtualAddress = f->relative(address);
  else
    f->missing(missing_tls);
  // Not derived from the symbol, which only gives a place: the 32-bit directory is six words, 24
  // bytes. It is set even after a missing address, but the link has been marked as failed by then.
  tls.Size = tls_directory_size;
}

}  // namespace

// Has to run before the optional header is written, because _qel_pei_swap_aouthdr_out keeps the
// import, thread-storage and import address directories set here and uses .idata as a whole if the
// import one has no address. Without link information or a hash table there is nothing to look up,
// which counts as success.
bool _qel_pei_final_link_postscript(qel_file *output, coff_final_link_info *) {
  qel_link_info *info = coff_file_p(output) ? coff_data(output)->link_info : nullptr;
  if (info == nullptr || info->hash == nullptr)
    return true;
  directory_filler f{output, info->hash, &pe_data(output)->pe_opthdr};
  // The presence of this symbol tells the two styles of import library apart: grouped .idata$
  // pieces, or start and end symbols around the address table. One style is used, never both.
  if (f.look_up(".idata$2") != nullptr)
    fill_from_idata_symbols(&f);
  else
    fill_from_iat_symbols(&f);
  fill_thread_storage(&f);
  return f.ok;
}

// ---------------------------------------------------------------------------
// Carrying PE data from one file into another.

bool _qel_pe_qel_copy_private_qel_data_common(qel_file *input, qel_file *output) {
  if (!coff_file_p(input) || !coff_file_p(output))
    return true;
  pe_file_data *in = pe_data(input);
  pe_file_data *out = pe_data(output);
  out->is_dll = in->is_dll;
  // A subsystem value is kept only between files of the same target; otherwise it is reset to 0,
  // which the printer calls unspecified.
  if (input->target != output->target)
    out->pe_opthdr.Subsystem = 0;
  // If the output has no .reloc section, a directory entry for one would point at nothing, so it
  // is emptied.
  if (!out->has_reloc_section)
    out->pe_opthdr.DataDirectory[pe_base_relocation_table] = {0, 0};
  // An input that kept its relocations makes an output that does not claim
  // stripped relocations either.
  if (!in->has_reloc_section && !(in->characteristics & image_file_relocs_stripped))
    out->keep_relocs = true;
  return true;
}

bool _qel_pe_qel_copy_private_section_data(qel_file *input, qel_section *input_section, qel_file *output,
                                           qel_section *output_section) {
  if (!coff_file_p(input) || !coff_file_p(output))
    return true;
  const coff_section_data *in = coff_section_data_of(input_section);
  // An input section without PE data has nothing to hand over, and the output section is left as
  // it is.
  if (in == nullptr || in->pe_extra == nullptr)
    return true;
  coff_section_data *out = coff_make_section_data(output, output_section);
  if (out == nullptr)
    return false;
  // Memory is taken from the output file, and only if the section has no PE data yet, so an
  // existing block is reused and its contents replaced. The input's block is copied by value, so
  // neither file points at the other's copy.
  if (out->pe_extra == nullptr)
    out->pe_extra = static_cast<pe_section_extra *>(qel_zalloc(output, sizeof(pe_section_extra)));
  if (out->pe_extra == nullptr)
    return false;
  *out->pe_extra = *in->pe_extra;
  return true;
}
