// The generic a.out module: the exec header and the file layout of the four
// kinds of file, recognition, the three sections, the output layout and
// writing of contents, the symbol and string tables (reading, translating,
// writing, printing, minisymbols, source lines from stabs) and the
// relocation records with their two description tables. A target adapts it
// through its aout_backend_data (qel/aout/i386linux.cc is the one target).
//
// Every count and offset of a file is checked against the file's size
// before anything is allocated for it, and every record is read through the
// bounded cursor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/aout/aout.h"
#include "qel/core/archive.h"
#include "qel/core/libqel.h"
#include "qel/core/reloc.h"
#include "support/safe-ctype.h"

namespace {

// Passed to QEL_ABORT at the two places where a record read cannot fail, because the block was
// sized from the record count beforehand.
constexpr const char *module = "qel/aout";

// The header's words are 32 bits: values are taken zero-extended and
// stored by their low 32 bits.
constexpr qel_vma word_mask = 0xffffffffu;

// The header byte order also decides the layout of the 24-bit indexes and flag bits in relocation
// records, not just the order of whole words.
bool header_big(const qel_file *file) {
  return file->target->header_byteorder == endian_big;
}

// The result is widened to qel_vma without sign, so 0xfffffff0 stays 0xfffffff0. A caller that
// needs a negative number casts through int32_t itself, as the symbol values and the extended
// addends do.
qel_vma get_word(const qel_file *file, const qel_byte *p) {
  return file->target->header_get_32(p);
}
// Keeps the low 32 bits, so a sign-extended 64-bit value such as 0xfffffffffffffff0 goes out as
// 0xfffffff0 and reads back as the same 32-bit pattern.
void put_word(const qel_file *file, qel_vma value, qel_byte *p) {
  file->target->header_put_32(value & word_mask, p);
}

// x rounded up to a multiple of the power of two `align`; all ones when that
// overflows.
qel_vma align_up(qel_vma x, qel_vma align) {
  // Worked case: x = 5000 and align = 4096 give sum = 9095, and clearing the low twelve bits
  // leaves 8192. An x that is already a multiple comes back unchanged, and an align of 0 means no
  // alignment at all.
  qel_vma sum = 0;
  if (align == 0)
    return x;
  if (qel_add_overflows(x, align - 1, &sum))
    return ~qel_vma{0};
  return sum & ~(align - 1);
}

// A shift by 64 or more is undefined for a 64-bit value, so such a power leaves x as it is instead
// of reaching the shift.
qel_vma align_power_up(qel_vma x, unsigned int power) {
  return power >= 64 ? x : align_up(x, qel_vma{1} << power);
}

}  // namespace

// ---------------------------------------------------------------------------
// The exec header and the layout it implies.

void aout_32_swap_exec_header_in(qel_file *file, const qel_byte raw[EXEC_BYTES_SIZE], aout_exec_header *out) {
  *out = aout_exec_header{};
  // a_info is a signed field that carries a bit pattern: the magic number, the machine type and
  // flags. The detour through uint32_t keeps those 32 bits intact, and code that tests them casts
  // back to unsigned first.
  out->a_info = static_cast<int32_t>(static_cast<uint32_t>(get_word(file, raw + exec_info_offset)));
  out->a_text = get_word(file, raw + exec_text_offset);
  out->a_data = get_word(file, raw + exec_data_offset);
  out->a_bss = get_word(file, raw + exec_bss_offset);
  out->a_syms = get_word(file, raw + exec_syms_offset);
  out->a_entry = get_word(file, raw + exec_entry_offset);
  out->a_trsize = get_word(file, raw + exec_trsize_offset);
  out->a_drsize = get_word(file, raw + exec_drsize_offset);
}

// Mirror of aout_32_swap_exec_header_in: the same eight words at the same offsets. A field added
// to one must be added to the other, or a header will not survive a round trip.
void aout_32_swap_exec_header_out(qel_file *file, const aout_exec_header *in, qel_byte raw[EXEC_BYTES_SIZE]) {
  put_word(file, static_cast<uint32_t>(in->a_info), raw + exec_info_offset);
  put_word(file, in->a_text, raw + exec_text_offset);
  put_word(file, in->a_data, raw + exec_data_offset);
  put_word(file, in->a_bss, raw + exec_bss_offset);
  put_word(file, in->a_syms, raw + exec_syms_offset);
  put_word(file, in->a_entry, raw + exec_entry_offset);
  put_word(file, in->a_trsize, raw + exec_trsize_offset);
  put_word(file, in->a_drsize, raw + exec_drsize_offset);
}

namespace {

// File offset of the text in a ZMAGIC file whose header is not part of the text: the header then
// has a 1024-byte block to itself.
constexpr qel_vma zmagic_disk_block = 1024;
// One 4096-byte page plus the 32 bytes of the exec header (0x1000 + 0x20). The first page stays
// unmapped and the header sits at the start of the second.
constexpr qel_vma qmagic_text_addr = 0x1020;
constexpr qel_vma layout_page = 4096;

}  // namespace

// Derives the file offsets and addresses from the header alone, without reading the file. The file
// parts follow one another with no gaps: text, data, text relocations, data relocations, symbols,
// strings. Each offset is therefore the previous one plus the previous size, and a wrong text size
// would shift all that follow.
aout_layout aout_32_layout(const aout_exec_header &h) {
  aout_layout l{};
  unsigned int magic = N_MAGIC(static_cast<uint32_t>(h.a_info));
  // A ZMAGIC header does not say outright whether it is counted in the text; the entry point
  // tells. An entry of 0x1020 is 32 bytes into its page, past a mapped header, so the header is in
  // the text. An entry of 0 would point at the header itself, so the text must start at the disk
  // block instead.
  bool header_in_text = magic == QMAGIC || (magic == ZMAGIC && (h.a_entry % layout_page) >= EXEC_BYTES_SIZE);
  if (magic == ZMAGIC && !header_in_text) {
    l.text_offset = zmagic_disk_block;
    l.text_size = h.a_text;
    l.text_addr = 0;
  } else if (header_in_text) {
    // Here a_text counts the header, so the section starts after it and is that much shorter. With
    // QMAGIC and a_text = 0x2000 the text lies at file offset 0x20, is 0x1fe0 long and starts at
    // 0x1020, while the data still begins at file offset 0x2000.
    l.text_offset = EXEC_BYTES_SIZE;
    l.text_size = h.a_text - EXEC_BYTES_SIZE;
    l.text_addr = magic == QMAGIC ? qmagic_text_addr : EXEC_BYTES_SIZE;
  } else {
    l.text_offset = EXEC_BYTES_SIZE;
    l.text_size = h.a_text;
    l.text_addr = 0;
  }
  l.data_offset = l.text_offset + l.text_size;
  l.trel_offset = l.data_offset + h.a_data;
  l.drel_offset = l.trel_offset + h.a_trsize;
  l.sym_offset = l.drel_offset + h.a_drsize;
  l.str_offset = l.sym_offset + h.a_syms;
  // OMAGIC data follows the text directly; the other kinds start it on the next page. Subtracting
  // 1 before the masking keeps a text that ends exactly on a page boundary from skipping a page:
  // text at 0x1020 of 0x1fe0 bytes ends at 0x3000, and the data address is 0x1000 + 0x2000 =
  // 0x3000.
  if (magic == OMAGIC)
    l.data_addr = l.text_addr + l.text_size;
  else
    l.data_addr = layout_page + ((l.text_addr + l.text_size - 1) & ~(layout_page - 1));
  l.bss_addr = l.data_addr + h.a_data;
  return l;
}

// For an archive member the limit is the member's own parsed size, since the size of the
// underlying file would cover the whole archive. A result of 0 means the size is unknown, which
// fits_in_file treats as no limit.
qel_size aout_file_size(qel_file *file) {
  if (file->my_archive != nullptr && file->member_data != nullptr)
    return static_cast<const archive_member_data *>(file->member_data)->parsed_size;
  file_ptr size = qel_get_size(file);
  return size > 0 ? static_cast<qel_size>(size) : 0;
}

namespace {

// Whether [offset, offset + size) lies inside the file; an unknown size
// leaves the check to the read.
bool fits_in_file(qel_file *file, qel_vma offset, qel_vma size) {
  // qel_range_fits takes offset and size separately, so a sum that would wrap around does not have
  // to be formed here.
  qel_size total = aout_file_size(file);
  return total == 0 || qel_range_fits(offset, size, total);
}

// The record and its exec header come from one zeroed block, with exec_header pointing into that
// same block. Copying the record therefore copies a pointer to the other block's header, and a
// copier has to restore its own pointer afterwards.
aout_file_data *new_file_data(qel_file *file) {
  auto *block = static_cast<aout_file_data_with_header *>(qel_zalloc(file, sizeof(aout_file_data_with_header)));
  if (block == nullptr)
    return nullptr;
  block->data.exec_header = &block->header;
  return &block->data;
}

}  // namespace

// Turns a decoded header into an object file: sets up the private record, flags and sections, then
// lets the target's callback finish and accept or refuse. A nullptr result means the file was not
// recognized, and the file's earlier private record is back in place.
const qel_target *aout_32_some_aout_object_p(qel_file *file, const aout_exec_header *header,
                                             const qel_target *(*callback)(qel_file *)) {
  aout_file_data *previous = aout_data(file);
  aout_file_data *data = new_file_data(file);
  if (data == nullptr)
    return nullptr;
  if (previous != nullptr) {
    // The structure copy would leave exec_header pointing at the previous record's header, and the
    // header assignment below would then overwrite that one. Saving and restoring the pointer
    // keeps the previous record usable if recognition fails.
    aout_exec_header *own = data->exec_header;
    *data = *previous;
    data->exec_header = own;
  }
  file->tdata = data;
  *data->exec_header = *header;
  const aout_exec_header *h = data->exec_header;

  unsigned int magic = N_MAGIC(static_cast<uint32_t>(h->a_info));
  // Starts from no flags, since what follows only adds bits; flags left by an earlier recognition
  // attempt would otherwise mix in.
  file->flags = 0;
  if (h->a_trsize != 0 || h->a_drsize != 0)
    file->flags |= has_relocs;
  // Symbols and debugging data share the one symbol table in a.out, so a nonempty table turns on
  // all four flags, whether or not it holds any stabs.
  if (h->a_syms != 0)
    file->flags |= has_lineno | has_debug | has_syms | has_locals;
  if ((static_cast<uint32_t>(h->a_info) & EXEC_DYNAMIC) != 0)
    file->flags |= dynamic;
  // The demand-paged kinds share magic_z; QMAGIC is told apart later by the subformat alone. A
  // magic number that matches none of the named ones is handled like OMAGIC.
  if (magic == ZMAGIC || magic == QMAGIC) {
    file->flags |= d_paged | wp_text;
    data->magic_kind = magic_z;
    if (magic == QMAGIC)
      data->subformat = subformat_qmagic;
  } else if (magic == NMAGIC) {
    file->flags |= wp_text;
    data->magic_kind = magic_n;
  } else {
    data->magic_kind = magic_o;
  }

  file->start_address = h->a_entry;
  data->symbols = nullptr;
  // Integer division drops a trailing partial record: a_syms = 30 with 12-byte records gives 2
  // symbols.
  file->symcount = static_cast<unsigned int>(h->a_syms / EXTERNAL_NLIST_SIZE);
  data->reloc_entry_size = RELOC_STD_SIZE;
  data->symbol_entry_size = EXTERNAL_NLIST_SIZE;
  data->external_symbols = nullptr;
  data->external_strings = nullptr;
  data->symbol_hashes = nullptr;

  const qel_target *result = nullptr;
  // Creating the sections fills the three section pointers of data through
  // aout_32_new_section_hook, so file->tdata must already point at data by now.
  if (aout_32_make_sections(file)) {
    data->data_section->size = h->a_data;
    data->bss_section->size = h->a_bss;
    flagword contents = sec_alloc | sec_load | sec_has_contents;
    data->text_section->flags = contents | sec_code | (h->a_trsize != 0 ? sec_reloc : 0);
    data->data_section->flags = contents | sec_data | (h->a_drsize != 0 ? sec_reloc : 0);
    data->bss_section->flags = sec_alloc;
    // The callback runs after sizes and flags are set and may change them. The text size and
    // address are not set here but are read below, so they have to be in place when it returns.
    result = callback(file);
  }
  if (result == nullptr) {
    file->tdata = previous;
    return nullptr;
  }
  // A nonzero entry point marks an executable. An entry of 0 is also a legal start when nonempty
  // text lies at address 0; in that case the lack of relocation records is what separates a linked
  // program from an object file.
  if (h->a_entry != 0 ||
      (data->text_section->vma == 0 && data->text_section->size != 0 && h->a_trsize == 0 && h->a_drsize == 0))
    file->flags |= exec_p;
  return result;
}

// ---------------------------------------------------------------------------
// Sections, architecture and the per-file record of an output.

bool aout_32_mkobject(qel_file *file) {
  qel_set_error(error_system_call);
  aout_file_data *data = new_file_data(file);
  if (data == nullptr)
    return false;
  file->tdata = data;
  data->text_section = nullptr;
  data->data_section = nullptr;
  data->bss_section = nullptr;
  return true;
}

// Creates just the sections that are still absent, so it can be called repeatedly. The pointers
// are filled by the new-section hook, not here; this function looks only at whether creation
// succeeded.
bool aout_32_make_sections(qel_file *file) {
  aout_file_data *data = aout_data(file);
  if (data->text_section == nullptr && qel_make_section(file, ".text") == nullptr)
    return false;
  if (data->data_section == nullptr && qel_make_section(file, ".data") == nullptr)
    return false;
  if (data->bss_section == nullptr && qel_make_section(file, ".bss") == nullptr)
    return false;
  return true;
}

namespace {

// The a.out type codes of the three segments: the section numbers that
// relocation records carry.
constexpr int text_target_index = N_TEXT;
// Relocation records against a segment store these codes as their index, and segment_target maps
// them back to sections when reading.
constexpr int data_target_index = N_DATA;
constexpr int bss_target_index = N_BSS;

}  // namespace

// The first section with each of the three names becomes the segment. A second section called
// .text gets no segment pointer and no segment code, because the pointer is already set. Outside
// the object format, or before the private record exists, just the alignment and the generic
// set-up apply.
bool aout_32_new_section_hook(qel_file *file, qel_section *section) {
  section->alignment_power = qel_get_arch_info(file)->section_align_power;
  aout_file_data *data = aout_data(file);
  if (file->format == format_object && data != nullptr) {
    if (data->text_section == nullptr && strcmp(section->name, ".text") == 0) {
      data->text_section = section;
      section->target_index = text_target_index;
    } else if (data->data_section == nullptr && strcmp(section->name, ".data") == 0) {
      data->data_section = section;
      section->target_index = data_target_index;
    } else if (data->bss_section == nullptr && strcmp(section->name, ".bss") == 0) {
      data->bss_section = section;
      section->target_index = bss_target_index;
    }
  }
  return _qel_generic_new_section_hook(file, section);
}

// Success is reported through *unknown, not through the return value, because M_UNKNOWN is a valid
// answer for arch_unknown. An i386 gives M_386 with *unknown false; any other named architecture
// gives M_UNKNOWN with *unknown true.
unsigned int aout_32_machine_type(qel_architecture arch, unsigned long mach, bool *unknown) {
  *unknown = true;
  if (arch == arch_i386 && (mach == 0 || mach == qel_mach_i386_i386 || mach == qel_mach_i386_i386_intel_syntax)) {
    *unknown = false;
    return M_386;
  }
  if (arch == arch_unknown)
    *unknown = false;
  return M_UNKNOWN;
}

bool aout_32_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach) {
  if (!qel_default_set_arch_mach(file, arch, mach))
    return false;
  // arch_unknown is accepted without asking for a machine type. A named architecture with no a.out
  // machine code is refused, although the generic setting above has been made by then.
  if (arch != arch_unknown) {
    bool unknown = false;
    aout_32_machine_type(arch, mach, &unknown);
    if (unknown)
      return false;
  }
  // The standard record size is set first and the target's set_sizes runs last, so whatever the
  // target stores stands. The private record must exist before this point.
  aout_data(file)->reloc_entry_size = RELOC_STD_SIZE;
  return aout_backend(file)->set_sizes(file);
}

int aout_32_sizeof_headers(qel_file *file, qel_link_info *) {
  return static_cast<int>(aout_data(file)->exec_header_size);
}

// ---------------------------------------------------------------------------
// The layout of an output file.

namespace {

// Works for a power of two: a page of 4096 gives 0xfff, the bits of an address that lie within its
// page.
qel_vma low_bits_mask(unsigned long page) {
  return static_cast<qel_vma>(page) - 1;
}

// Lays out an OMAGIC file: header, text, data, with no page alignment. Addresses the user has set
// are kept. Text takes address 0 otherwise, and the data follows it both in the file and in
// memory.
void layout_omagic(qel_file *file, qel_size text_size) {
  aout_file_data *data = aout_data(file);
  aout_exec_header *h = data->exec_header;
  qel_section *text = data->text_section, *dsec = data->data_section, *bss = data->bss_section;
  text->filepos = static_cast<file_ptr>(data->exec_header_size);
  if (!text->user_set_vma)
    text->vma = 0;
  if (!dsec->user_set_vma)
    dsec->vma = text->vma + text_size;
  dsec->filepos = static_cast<file_ptr>(data->exec_header_size + text_size);
  if (!bss->user_set_vma) {
    bss->vma = dsec->vma + dsec->size;
  } else {
    // The loader places the bss right after the data, so a bss address fixed further up is reached
    // by growing the data. With data at 0x100 of 0x40 bytes and bss at 0x150, the pad is 0x10 and
    // the data becomes 0x50 bytes. A bss address at or below the data's end adds nothing.
    int32_t pad = static_cast<int32_t>(bss->vma - (dsec->vma + dsec->size));
    if (pad > 0)
      dsec->size += static_cast<qel_size>(pad);
  }
  bss->filepos = dsec->filepos + static_cast<file_ptr>(dsec->size);
  h->a_text = text_size;
  h->a_data = dsec->size;
  h->a_bss = bss->size;
  // The magic number occupies the low 16 bits of a_info. Clearing just those keeps the machine
  // type and the flags in the upper half.
  h->a_info = static_cast<int32_t>((static_cast<uint32_t>(h->a_info) & ~0xffffu) | OMAGIC);
}

// Lays out an NMAGIC file: text and data are contiguous in the file, but the data address is
// rounded up to a segment boundary so that the text can be mapped read-only apart from it.
void layout_nmagic(qel_file *file, qel_size text_size) {
  aout_file_data *data = aout_data(file);
  aout_exec_header *h = data->exec_header;
  qel_section *text = data->text_section, *dsec = data->data_section, *bss = data->bss_section;
  text->filepos = static_cast<file_ptr>(data->exec_header_size);
  if (!text->user_set_vma)
    text->vma = 0;
  dsec->filepos = static_cast<file_ptr>(data->exec_header_size + text_size);
  if (!dsec->user_set_vma)
    dsec->vma = align_up(text->vma + text_size, data->segment_size);
  qel_vma end = dsec->vma + dsec->size;
  // The data is lengthened until its end meets the bss alignment. With an end of 0x1005 and an
  // alignment power of 2 the next multiple of 4 is 0x1008, so three bytes are added, and a_data
  // below includes them.
  int32_t pad = static_cast<int32_t>(align_power_up(end, bss->alignment_power) - end);
  dsec->size += static_cast<qel_size>(static_cast<int64_t>(pad));
  if (!bss->user_set_vma)
    bss->vma = end;
  h->a_text = text_size;
  h->a_data = dsec->size;
  h->a_bss = bss->size;
  h->a_info = static_cast<int32_t>((static_cast<uint32_t>(h->a_info) & ~0xffffu) | NMAGIC);
}

// Lays out a demand-paged file. Text is padded so that the data starts on a page boundary of the
// file, and the data's tail page is shared with the start of the bss. The caller's text size goes
// in and the padded size comes back through the same pointer.
void layout_zmagic(qel_file *file, qel_size *text_size_io) {
  aout_file_data *data = aout_data(file);
  const aout_backend_data *be = aout_backend(file);
  aout_exec_header *h = data->exec_header;
  qel_section *text = data->text_section, *dsec = data->data_section, *bss = data->bss_section;
  qel_size text_size = *text_size_io;
  // Decides the whole shape: with the header in the text, the section starts right behind it;
  // otherwise the text starts at the disk block. QMAGIC implies the first form whatever the target
  // says.
  bool header_in_text = be->text_includes_header || data->subformat == subformat_qmagic;

  text->filepos = static_cast<file_ptr>(header_in_text ? data->exec_header_size : data->zmagic_disk_block_size);
  qel_vma text_pad = 0;
  qel_vma mask = low_bits_mask(data->page_size);
  // A file that still carries relocations is not at its final place, so its text is based at 0.
  // Otherwise the target's default address applies, moved past the header when that is mapped too.
  if (!text->user_set_vma) {
    text->vma =
        (file->flags & has_relocs) != 0 ? 0 : be->default_text_vma + (header_in_text ? data->exec_header_size : 0);
  } else if (header_in_text) {
    // Pads for an address whose place within the page differs from that of the file offset. File
    // offset 0x20 with address 0x1020 needs no pad; with address 0x1100 it is (0x20 - 0x1100) &
    // 0xfff = 0xf20.
    text_pad = (static_cast<qel_vma>(text->filepos) - text->vma) & mask;
  } else {
    // Without a mapped header the distance is counted up to the next page: address 0x1100 gives
    // 0xf00. With 0x100 bytes of text the rounding below adds another 0xf00, and the text ends at
    // 0x3000, on a page boundary.
    text_pad = (0 - text->vma) & mask;
  }
  if (header_in_text) {
    // The rounding covers the header as well, since it shares the first page. With text at file
    // offset 32 of 5000 bytes and 4096-byte pages, the end 5032 rounds up to 8192, so the pad is
    // 3160 and the text becomes 8160 bytes.
    qel_vma end = static_cast<qel_vma>(text->filepos) + text_size;
    text_pad += align_up(end, data->page_size) - end;
  } else {
    text_pad += align_up(text_size, data->page_size) - text_size;
  }
  text_size += text_pad;
  if (!dsec->user_set_vma)
    dsec->vma = align_up(text->vma + text_size, data->segment_size);
  // A contiguous target has no hole between text and data: the text is stretched to reach the data
  // address, even when that was rounded to a segment larger than a page. This must come before the
  // data's file position is derived from text_size.
  if (be->zmagic_contiguous)
    text_size = dsec->vma - text->vma;
  dsec->filepos = text->filepos + static_cast<file_ptr>(text_size);
  // Unless the target leaves it out, a mapped header counts as text in the exec header: 8160 bytes
  // of section plus 32 of header give a_text = 8192. aout_32_layout subtracts those bytes again
  // when reading.
  h->a_text = text_size + (header_in_text && !be->exec_header_not_counted ? data->exec_header_size : 0);
  unsigned int magic = data->subformat == subformat_qmagic ? QMAGIC : ZMAGIC;
  h->a_info = static_cast<int32_t>((static_cast<uint32_t>(h->a_info) & ~0xffffu) | magic);

  // The section keeps its size rounded to the bss alignment, while a_data is rounded further to
  // whole pages. The difference, data_pad, is zero-filled memory past the data that can serve as
  // the beginning of the bss.
  dsec->size = align_power_up(dsec->size, bss->alignment_power);
  h->a_data = align_up(dsec->size, data->page_size);
  qel_vma data_pad = h->a_data - dsec->size;
  if (!bss->user_set_vma)
    bss->vma = dsec->vma + dsec->size;
  // When the bss follows the data directly, the pad already provides part of it. Data of 5000
  // bytes gives a_data = 8192 and a pad of 3192, so a bss of 4000 leaves a_bss = 808 and a bss of
  // 3000 leaves 0. A bss placed elsewhere gets nothing from the pad and keeps its full size.
  if (align_power_up(bss->vma, bss->alignment_power) == dsec->vma + dsec->size)
    h->a_bss = data_pad > bss->size ? 0 : bss->size - data_pad;
  else
    h->a_bss = bss->size;
  *text_size_io = text_size;
}

}  // namespace

// Fixes the layout once. The first call picks the kind and places the sections; later calls find
// magic_kind decided and just report the result. Section sizes and flags must therefore be final
// before the first call, as a later change is not laid out again.
bool aout_32_adjust_sizes_and_vmas(qel_file *file, qel_size *text_size, file_ptr *text_end) {
  if (!aout_32_make_sections(file))
    return false;
  aout_file_data *data = aout_data(file);
  qel_section *text = data->text_section;
  if (data->magic_kind != magic_undecided) {
    *text_size = text->size;
    *text_end = text->filepos + static_cast<file_ptr>(text->size);
    return true;
  }
  // The text is rounded to its own alignment before a layout function sees it, so the data
  // position is computed from the padded size.
  text->size = align_power_up(text->size, text->alignment_power);
  qel_size size = text->size;

  // The flags are tested from the most specific down: demand-paged files usually have
  // write-protected text too, and testing wp_text first would make them NMAGIC.
  if ((file->flags & d_paged) != 0)
    data->magic_kind = magic_z;
  else if ((file->flags & wp_text) != 0)
    data->magic_kind = magic_n;
  else
    data->magic_kind = magic_o;

  switch (data->magic_kind) {
  case magic_o: layout_omagic(file, size); break;
  case magic_n: layout_nmagic(file, size); break;
  default: layout_zmagic(file, &size); break;
  }
  // The layout may have padded the text, so the section takes over the size that agrees with the
  // header's a_text and the data position.
  text->size = size;
  *text_size = size;
  *text_end = text->filepos + static_cast<file_ptr>(size);
  return true;
}

namespace {

// A read-only section with contents lying between the text and the data of
// a demand-paged file is written inside the text.
bool lies_in_text_gap(qel_file *file, const qel_section *section) {
  aout_file_data *data = aout_data(file);
  qel_section *text = data->text_section, *dsec = data->data_section;
  // Both flags must be set, and the section has to lie wholly between the end of the text and the
  // start of the data. With text from 0x1000 to 0x1800 and data at 0x2000, a section from 0x1900
  // to 0x1a00 qualifies; one ending at 0x2001 does not.
  return (section->flags & (sec_has_contents | sec_readonly)) == (sec_has_contents | sec_readonly) && text != nullptr &&
         dsec != nullptr && section->vma >= text->vma + text->size && section->vma + section->size <= dsec->vma &&
         (file->flags & d_paged) != 0;
}

}  // namespace

// The first write triggers the layout, because file positions do not exist before it. After that,
// contents may arrive in any order, as each call seeks to its own place.
bool aout_32_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                                  qel_size count) {
  aout_file_data *data = aout_data(file);
  if (!file->output_has_begun) {
    qel_size text_size = 0;
    file_ptr text_end = 0;
    if (!aout_32_adjust_sizes_and_vmas(file, &text_size, &text_end))
      return false;
  }
  // The bss occupies no bytes in the file, so writing to it is an error and not a silent success.
  if (section == data->bss_section) {
    qel_set_error(error_no_contents);
    return false;
  }
  if (section != data->text_section && section != data->data_section) {
    if (!lies_in_text_gap(file, section)) {
      _qel_error_handler("%s: can not represent section `%s' in a.out object file format", file->filename,
                         section->name);
      qel_set_error(error_nonrepresentable_section);
      return false;
    }
    // The section's place in the file mirrors its distance from the text in memory. A section
    // 0x900 above the text address is written 0x900 bytes after the text's file position, where
    // the loaded text pages will show it at the right address.
    section->filepos = data->text_section->filepos + static_cast<file_ptr>(section->vma - data->text_section->vma);
  }
  // Checked after the layout and the section tests, so an empty write still fixes the layout and
  // still reports a section the format cannot hold.
  if (count == 0)
    return true;
  if (qel_seek(file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  return qel_bwrite(bytes, count, file) == count;
}

// ---------------------------------------------------------------------------
// Symbols and strings.

namespace {

// Reads the symbol records at `position`: `count` records of 12 bytes,
// checked against the file first.
aout_raw_symbol *read_symbol_records(qel_file *file, file_ptr position, qel_size count) {
  qel_size bytes = 0;
  // The multiplication is checked before its result is used as a size. The bounds check precedes
  // the allocation, so a huge count in a small file fails without asking for memory.
  if (qel_mul_overflows(count, qel_size{EXTERNAL_NLIST_SIZE}, &bytes) ||
      !fits_in_file(file, static_cast<qel_vma>(position), bytes)) {
    qel_set_error(error_file_truncated);
    return nullptr;
  }
  auto *raw = static_cast<qel_byte *>(qel_malloc(bytes));
  if (raw == nullptr)
    return nullptr;
  auto *records = static_cast<aout_raw_symbol *>(qel_malloc2(count, sizeof(aout_raw_symbol)));
  if (records == nullptr || !qel_read_exact(file, position, raw, bytes)) {
    // Covers both the failed allocation and the short read. Either pointer may be null here, which
    // free accepts.
    _qel_keep_system_error(error_file_truncated);
    free(raw);
    free(records);
    return nullptr;
  }
  // The fields are read one by one in the file's byte order, so the in-memory records are in host
  // order and no later reader has to convert. The order of the reads is the order of the fields in
  // the file.
  qel_cursor cursor({raw, bytes}, file->target->header_byteorder);
  for (qel_size i = 0; i < count; i++) {
    aout_raw_symbol &r = records[i];
    if (!cursor.u32(&r.n_strx) || !cursor.u8(&r.n_type) || !cursor.u8(&r.n_other) || !cursor.u16(&r.n_desc) ||
        !cursor.u32(&r.n_value)) {
      QEL_ABORT(module);  // the block was sized for every record
    }
  }
  free(raw);
  return records;
}

// Reads the string table at `position`: its size word (at least 4, inside
// the file), then the names; the first word of the block becomes zero and
// the table ends in a NUL.
char *read_string_table(qel_file *file, file_ptr position, qel_size *size_out) {
  qel_byte word[BYTES_IN_WORD];
  if (!qel_read_exact(file, position, word, sizeof word)) {
    _qel_keep_system_error(error_file_truncated);
    return nullptr;
  }
  // The size word counts itself: a table with 10 bytes of names stores 14. Values below 4 are
  // therefore impossible, and exactly 4 means no names.
  qel_size size = get_word(file, word);
  if (size < BYTES_IN_WORD || !fits_in_file(file, static_cast<qel_vma>(position), size)) {
    _qel_error_handler("%B: invalid string table size %lu", file, static_cast<unsigned long>(size));
    qel_set_error(error_bad_value);
    return nullptr;
  }
  // One byte more than the table, so that a terminator also fits behind a table whose last byte
  // belongs to a name.
  auto *strings = static_cast<char *>(qel_malloc(size + 1));
  if (strings == nullptr)
    return nullptr;
  // With the size word replaced by zeros, the offsets 0 to 3 all name the empty string instead of
  // showing bytes of the size.
  memset(strings, 0, BYTES_IN_WORD);
  if (size > BYTES_IN_WORD && !qel_read_exact(file, position + static_cast<file_ptr>(BYTES_IN_WORD),
                                              strings + BYTES_IN_WORD, size - BYTES_IN_WORD)) {
    _qel_keep_system_error(error_file_truncated);
    free(strings);
    return nullptr;
  }
  // The table's last byte is overwritten and one more NUL follows, so a string starting at any
  // offset below size ends inside the block, even if the file left its last name unterminated.
  strings[size - 1] = '\0';
  strings[size] = '\0';
  *size_out = size;
  return strings;
}

// Every name offset inside the table, and no indirect record without the
// record it names: what every later reader of the records relies on.
bool check_symbol_records(qel_file *file, const aout_raw_symbol *records, qel_size count, qel_size string_size) {
  for (qel_size i = 0; i < count; i++) {
    if (records[i].n_strx >= string_size) {
      _qel_error_handler("%B: symbol %lu has a bad name offset 0x%lx", file, static_cast<unsigned long>(i),
                         static_cast<unsigned long>(records[i].n_strx));
      qel_set_error(error_bad_value);
      return false;
    }
  }
  // An external indirect symbol is followed by the record of the symbol it stands for. As the last
  // record it would make a reader that takes the pair step past the end.
  if (count > 0 && records[count - 1].n_type == (N_INDR | N_EXT)) {
    _qel_error_handler("%B: indirect symbol %lu names no symbol", file, static_cast<unsigned long>(count - 1));
    qel_set_error(error_bad_value);
    return false;
  }
  return true;
}

}  // namespace

// Loads the raw records and the strings, each only if not yet held, and keeps both on the file.
// After a failure the file holds nothing new. With no symbols it succeeds and leaves both pointers
// as they were, so callers must test them before use.
bool aout_get_external_symbols(qel_file *file) {
  aout_file_data *data = aout_data(file);
  aout_exec_header *h = data->exec_header;
  qel_size count = h->a_syms / EXTERNAL_NLIST_SIZE;
  if (count == 0)
    return true;
  // Tells records read by this call from records held before it; on a bad string table just the
  // former are freed.
  bool read_now = false;
  if (data->external_symbols == nullptr) {
    aout_raw_symbol *records = read_symbol_records(file, data->symbol_filepos, count);
    if (records == nullptr)
      return false;
    data->external_symbols = records;
    data->external_symbol_count = count;
    read_now = true;
  }
  if (data->external_strings == nullptr) {
    qel_size size = 0;
    char *strings = read_string_table(file, data->string_filepos, &size);
    // The records are checked against the string table before it is stored on the file, so
    // external_strings is not set for a pair that failed the check.
    if (strings == nullptr || !check_symbol_records(file, data->external_symbols, data->external_symbol_count, size)) {
      free(strings);
      if (read_now) {
        free(data->external_symbols);
        data->external_symbols = nullptr;
        data->external_symbol_count = 0;
      }
      return false;
    }
    data->external_strings = strings;
    data->external_string_size = size;
  }
  return true;
}

namespace {

// What a type code means for a symbol: its section, its flags, and whether the section address is
// to be taken off the value.
struct translated {
  qel_section *section;
  bool relative;  // the value is made relative to the section
  flagword flags;
};

// Maps a type code to a section and flags. Codes without a case of their own, plain N_UNDF and
// N_ABS among them, land in the absolute section with just their global or local flag.
translated translate_type(qel_file *file, unsigned char type, uint32_t value) {
  aout_file_data *data = aout_data(file);
  flagword ext = (type & N_EXT) != 0 ? sym_global : sym_local;
  auto by_kind = [&](unsigned char kind) -> qel_section * {
    switch (kind) {
    case N_TEXT: return data->text_section;
    case N_DATA: return data->data_section;
    case N_BSS: return data->bss_section;
    default: return qel_abs_section_ptr;
    }
  };
  // Stabs come first because their codes reuse the segment bits. N_SLINE is 0x44, and 0x44 &
  // N_TYPE (0x1e) is 4, which is N_TEXT, so a line entry belongs to the text. A stab whose bits
  // name no segment stays absolute and keeps its value.
  if (aout_is_stab(type)) {
    qel_section *s = by_kind(type & N_TYPE);
    return {s, s != qel_abs_section_ptr, sym_debugging};
  }
  switch (type) {
  case N_UNDF | N_EXT:
    // An undefined external with a nonzero value is a common symbol, and the value is its size. A
    // value of 0 is a plain reference to a symbol defined elsewhere.
    if (value != 0)
      return {qel_com_section_ptr, false, sym_global};
    return {qel_und_section_ptr, false, 0};
  case N_TEXT:
  case N_TEXT | N_EXT: return {data->text_section, true, ext};
  case N_DATA:
  case N_DATA | N_EXT:
  case N_SETV:
  case N_SETV | N_EXT: return {data->data_section, true, ext};
  case N_BSS:
  case N_BSS | N_EXT: return {data->bss_section, true, ext};
  case N_INDR:
  case N_INDR | N_EXT: return {qel_ind_section_ptr, false, sym_debugging | sym_indirect | ext};
  case N_WEAKU: return {qel_und_section_ptr, false, sym_weak};
  case N_WEAKA: return {qel_abs_section_ptr, false, sym_weak};
  case N_WEAKT: return {data->text_section, true, sym_weak};
  case N_WEAKD: return {data->data_section, true, sym_weak};
  case N_WEAKB: return {data->bss_section, true, sym_weak};
  case N_SETA:
  case N_SETA | N_EXT: return {qel_abs_section_ptr, false, sym_constructor};
  case N_SETT:
  case N_SETT | N_EXT: return {data->text_section, false, sym_constructor};
  case N_SETD:
  case N_SETD | N_EXT: return {data->data_section, false, sym_constructor};
  case N_SETB:
  case N_SETB | N_EXT: return {data->bss_section, false, sym_constructor};
  case N_WARNING: return {qel_abs_section_ptr, false, sym_debugging | sym_warning};
  case N_FN: return {qel_abs_section_ptr, false, sym_debugging};
  default: return {qel_abs_section_ptr, false, ext};
  }
}

}  // namespace

// Converts count raw records into the caller's array, which must have room for all of them. Names
// point into strings and are not copied, so the string table has to outlive the symbols. A name
// offset outside the table stops the conversion with false, and the entries before it are then
// already filled.
bool aout_32_translate_symbol_table(qel_file *file, aout_symbol *out, const aout_raw_symbol *raw, qel_size count,
                                    const char *strings, qel_size string_size) {
  for (qel_size i = 0; i < count; i++) {
    const aout_raw_symbol &r = raw[i];
    aout_symbol &s = out[i];
    s.symbol.owner = file;
    // Offset 0 means no name, and is answered without touching the table. Readers thus get an
    // empty string and not a null pointer.
    if (r.n_strx == 0)
      s.symbol.name = "";
    else if (r.n_strx < string_size)
      s.symbol.name = strings + r.n_strx;
    else
      return false;
    // The value is sign-extended from 32 bits: 0xfffffff0 becomes -16, so small negative values
    // stay small in 64-bit arithmetic.
    s.symbol.value = static_cast<qel_vma>(static_cast<int64_t>(static_cast<int32_t>(r.n_value)));
    s.desc = static_cast<short>(r.n_desc);
    s.other = static_cast<char>(r.n_other);
    s.type = r.n_type;
    s.symbol.udata.p = nullptr;
    translated t = translate_type(file, r.n_type, r.n_value);
    s.symbol.section = t.section;
    s.symbol.flags = t.flags;
    // Symbol values are kept relative to their section: 0x1050 in a section at 0x1000 becomes
    // 0x50. For a common symbol the value is a size, so the sign extension above is undone by
    // storing the raw unsigned value again.
    if (t.relative)
      s.symbol.value -= t.section->vma;
    else if (t.section == qel_com_section_ptr)
      s.symbol.value = r.n_value;
  }
  return true;
}

// Builds the canonical symbols once and keeps them on the file. A file without symbols succeeds
// with data->symbols still null, so a true result alone does not mean there is an array.
bool aout_32_slurp_symbol_table(qel_file *file) {
  aout_file_data *data = aout_data(file);
  if (data->symbols != nullptr)
    return true;
  // Remembers whether someone else had loaded the raw records. If not, they are dropped once
  // translated; the string table stays either way, because the translated names point into it.
  bool held = data->external_symbols != nullptr;
  if (!aout_get_external_symbols(file))
    return false;
  qel_size count = data->external_symbol_count;
  if (count == 0 || data->external_symbols == nullptr)
    return true;
  auto *symbols = static_cast<aout_symbol *>(qel_zmalloc2(count, sizeof(aout_symbol)));
  if (symbols == nullptr)
    return false;
  if (!aout_32_translate_symbol_table(file, symbols, data->external_symbols, count, data->external_strings,
                                      data->external_string_size)) {
    free(symbols);
    qel_set_error(error_bad_value);
    return false;
  }
  // The count is taken from the records really translated, so symcount and the array length agree
  // for the loops and index checks that rely on them.
  file->symcount = static_cast<unsigned int>(count);
  data->symbols = symbols;
  if (!held) {
    free(data->external_symbols);
    data->external_symbols = nullptr;
    data->external_symbol_count = 0;
  }
  return true;
}

// Returns bytes, not entries: one pointer per symbol and one for the closing null that
// aout_32_canonicalize_symtab writes. Three symbols need room for four pointers.
long aout_32_get_symtab_upper_bound(qel_file *file) {
  if (!aout_32_slurp_symbol_table(file))
    return -1;
  return static_cast<long>((file->symcount + 1) * sizeof(qel_symbol *));
}

long aout_32_canonicalize_symtab(qel_file *file, qel_symbol **out) {
  if (!aout_32_slurp_symbol_table(file))
    return -1;
  aout_symbol *symbols = aout_data(file)->symbols;
  // Guards the case where the table is empty and no array was built: the list is then just the
  // closing null.
  unsigned int count = symbols != nullptr ? file->symcount : 0;
  for (unsigned int i = 0; i < count; i++)
    out[i] = &symbols[i].symbol;
  out[count] = nullptr;
  return count;
}

// Allocates a whole aout_symbol and returns its generic part. as_aout and
// aout_32_minisymbol_to_symbol cast back to the full structure, so a bare qel_symbol would be too
// small for them.
qel_symbol *aout_32_make_empty_symbol(qel_file *file) {
  auto *s = static_cast<aout_symbol *>(qel_zalloc(file, sizeof(aout_symbol)));
  if (s == nullptr)
    return nullptr;
  s->symbol.owner = file;
  return &s->symbol;
}

namespace {

// Gate for as_aout: the type, desc and other fields exist only in symbols this format made. A
// symbol from another format, or a synthetic one, has to be written from its generic fields.
bool is_aout_symbol(const qel_symbol *symbol) {
  return symbol->owner != nullptr && symbol->owner->target != nullptr &&
         symbol->owner->target->flavour == flavour_aout && (symbol->flags & sym_synthetic) == 0;
}

// Valid because the generic symbol is the first member of aout_symbol. The caller must know that
// the symbol belongs to this format.
const aout_symbol *as_aout(const qel_symbol *symbol) {
  return reinterpret_cast<const aout_symbol *>(symbol);
}

bool cannot_represent_symbol(qel_file *file, const qel_symbol *symbol) {
  _qel_error_handler("%s: can not represent section for symbol `%s' in a.out object file format", file->filename,
                     symbol->name != nullptr ? symbol->name : "*unknown*");
  qel_set_error(error_nonrepresentable_section);
  return false;
}

// The type and value of one output symbol.
bool output_symbol_fields(qel_file *file, qel_symbol *symbol, unsigned char *type_out, qel_vma *value_out) {
  aout_file_data *data = aout_data(file);
  bool own = is_aout_symbol(symbol);
  unsigned char own_type = own ? as_aout(symbol)->type : 0;
  // Keeps the bits of the original type outside the segment field and clears the segment, which is
  // decided anew from the section the symbol ends up in.
  unsigned char type = static_cast<unsigned char>(own_type & ~N_TYPE);
  qel_section *section = symbol->section;
  if (section == nullptr)
    return cannot_represent_symbol(file, symbol);
  qel_vma offset = 0;
  // In a link, the symbol is described by the output section its input section went to. For a
  // symbol 0x10 into an input section placed 0x200 into an output section at 0x1000, the value
  // becomes 0x1210.
  if (section->output_section != nullptr) {
    offset = section->output_offset;
    section = section->output_section;
  }
  if (qel_is_abs_section(section))
    type |= N_ABS;
  else if (section == data->text_section)
    type |= N_TEXT;
  else if (section == data->data_section)
    type |= N_DATA;
  else if (section == data->bss_section)
    type |= N_BSS;
  else if (qel_is_und_section(section))
    type = N_UNDF | N_EXT;
  else if (qel_is_ind_section(section))
    type = N_INDR;
  else if (qel_is_com_section(section))
    type = N_UNDF | N_EXT;
  else if (lies_in_text_gap(file, section))
    type |= N_TEXT;
  else {
    _qel_error_handler("%s: can not represent section `%s' in a.out object file format", file->filename, section->name);
    qel_set_error(error_nonrepresentable_section);
    return false;
  }
  *value_out = symbol->value + section->vma + offset;

  // A debugging symbol gets its original type back, which discards the segment bits merged in
  // above; a stab code changed that way would mean something else.
  if ((symbol->flags & sym_warning) != 0)
    type = N_WARNING;
  if ((symbol->flags & sym_debugging) != 0)
    type = own_type;
  else if ((symbol->flags & sym_global) != 0)
    type |= N_EXT;
  else if ((symbol->flags & sym_local) != 0)
    type &= ~N_EXT;
  // Uses the original type instead of the section's. An absolute, text, data or bss type becomes
  // the matching set type, and a type that already is a set type matches no case and stays as it
  // is.
  if ((symbol->flags & sym_constructor) != 0) {
    unsigned char kind = own_type & N_TYPE;
    type = own_type;
    switch (kind) {
    case N_ABS: type = static_cast<unsigned char>((type & ~N_TYPE) | N_SETA); break;
    case N_TEXT: type = static_cast<unsigned char>((type & ~N_TYPE) | N_SETT); break;
    case N_DATA: type = static_cast<unsigned char>((type & ~N_TYPE) | N_SETD); break;
    case N_BSS: type = static_cast<unsigned char>((type & ~N_TYPE) | N_SETB); break;
    default: break;
    }
  }
  // The weak codes replace the whole byte, so N_EXT and other bits set earlier are gone. Kinds
  // without a weak code of their own, such as absolute, become N_WEAKA.
  if ((symbol->flags & sym_weak) != 0) {
    switch (type & N_TYPE) {
    case N_UNDF: type = N_WEAKU; break;
    case N_TEXT: type = N_WEAKT; break;
    case N_DATA: type = N_WEAKD; break;
    case N_BSS: type = N_WEAKB; break;
    default: type = N_WEAKA; break;
    }
  }
  *type_out = type;
  return true;
}

// Writes one 12-byte record in the file's byte order. The name offset and the value are cut to 32
// bits by put_word.
void put_symbol_record(qel_file *file, uint32_t strx, unsigned char type, unsigned char other, uint16_t desc,
                       qel_vma value, qel_byte *out) {
  put_word(file, strx, out + nlist_strx_offset);
  out[nlist_type_offset] = type;
  out[nlist_other_offset] = other;
  file->target->header_put_16(desc, out + nlist_desc_offset);
  put_word(file, value, out + nlist_value_offset);
}

// Writes the records at the current file position and the string table directly behind them, which
// is where a reader expects it. Names are collected while the records go out, so the table can be
// written only after the last record.
bool write_syms_into(qel_file *file, qel_stringtab *strtab) {
  qel_symbol **symbols = file->outsymbols;
  for (unsigned int i = 0; symbols != nullptr && i < file->symcount; i++) {
    qel_symbol *symbol = symbols[i];
    qel_size strx = 0;
    // A nameless symbol keeps offset 0, which reads back as the empty string.
    if (symbol->name != nullptr && symbol->name[0] != '\0') {
      qel_size at = _qel_stringtab_add(strtab, symbol->name, (file->flags & traditional_format) == 0, false);
      if (at == qel_stringtab_failed)
        return false;
      // Offsets in the file count the size word that precedes the names, so the name at table
      // position 0 has file offset 4.
      strx = at + BYTES_IN_WORD;
    }
    unsigned char type = 0;
    qel_vma value = 0;
    if (!output_symbol_fields(file, symbol, &type, &value))
      return false;
    bool own = is_aout_symbol(symbol);
    qel_byte record[EXTERNAL_NLIST_SIZE];
    put_symbol_record(file, static_cast<uint32_t>(strx), type,
                      own ? static_cast<unsigned char>(as_aout(symbol)->other) : 0,
                      own ? static_cast<uint16_t>(as_aout(symbol)->desc) : 0, value, record);
    if (qel_bwrite(record, EXTERNAL_NLIST_SIZE, file) != EXTERNAL_NLIST_SIZE)
      return false;
    // Records the symbol's index in the output table. The relocation writers use udata.i as the
    // record index, so the symbols must be written before the relocations.
    symbol->udata.i = i;
  }
  return emit_stringtab(file, strtab);
}

}  // namespace

bool emit_stringtab(qel_file *file, qel_stringtab *table) {
  qel_byte word[BYTES_IN_WORD];
  // The stored size includes the size word itself, matching the check in read_string_table: 10
  // bytes of names are written as 14.
  put_word(file, _qel_stringtab_size(table) + BYTES_IN_WORD, word);
  if (qel_bwrite(word, BYTES_IN_WORD, file) != BYTES_IN_WORD)
    return false;
  return _qel_stringtab_emit(file, table);
}

bool aout_32_write_syms(qel_file *file) {
  qel_stringtab *strtab = _qel_stringtab_init();
  if (strtab == nullptr)
    return false;
  // The result is held back until the table has been freed, so the table is released on failure as
  // well.
  bool ok = write_syms_into(file, strtab);
  _qel_stringtab_free(strtab);
  return ok;
}

void aout_32_get_symbol_info(qel_file *, qel_symbol *symbol, symbol_info *info) {
  qel_symbol_info(symbol, info);
  // The generic code answers '?' for a symbol it cannot classify; in this format that is usually a
  // stab. Symbols that already have a letter are left alone.
  if (info->type != '?' || !is_aout_symbol(symbol))
    return;
  // Shared by all calls: a name made up for an unnamed type is valid until the next such call, so
  // a caller that keeps it must copy it. The longest text, "(255)", fits easily.
  static char buffer[16];
  const aout_symbol *s = as_aout(symbol);
  info->type = '-';
  info->stab_type = s->type;
  info->stab_other = s->other;
  info->stab_desc = s->desc;
  const char *name = qel_get_stab_name(s->type);
  if (name == nullptr) {
    snprintf(buffer, sizeof buffer, "(%d)", s->type);
    name = buffer;
  }
  info->stab_name = name;
}

// The name form reads just the generic symbol, but the other two read desc, other and type, so
// they need a symbol of this format.
void aout_32_print_symbol(qel_file *file, void *stream, qel_symbol *symbol, qel_print_symbol_type how) {
  FILE *out = static_cast<FILE *>(stream);
  const aout_symbol *s = as_aout(symbol);
  switch (how) {
  case print_symbol_name:
    if (symbol->name != nullptr)
      fputs(symbol->name, out);
    break;
  case print_symbol_more:
    // The masks undo sign extension of the short and char fields: a desc of -1 prints as ffff, not
    // ffffffff.
    fprintf(out, "%4x %2x %2x", static_cast<unsigned>(s->desc & 0xffff), static_cast<unsigned>(s->other & 0xff),
            static_cast<unsigned>(s->type));
    break;
  case print_symbol_all:
    qel_print_symbol_vandf(file, out, symbol);
    fprintf(out, " %-5s %04x %02x %02x", symbol->section != nullptr ? symbol->section->name : "",
            static_cast<unsigned>(s->desc & 0xffff), static_cast<unsigned>(s->other & 0xff),
            static_cast<unsigned>(s->type));
    if (symbol->name != nullptr)
      fprintf(out, " %s", symbol->name);
    break;
  }
}

namespace {

// More raw symbols than this hand out their records through the minisymbol
// interface instead of canonical symbols.
constexpr qel_size minisymbol_threshold = 31249;

}  // namespace

// For a large table the raw records themselves are handed out, which avoids building a canonical
// symbol for each. Dynamic symbols and small tables go through the generic route.
long aout_32_read_minisymbols(qel_file *file, bool dynamic_symbols, void **minisymbols, unsigned int *size) {
  if (dynamic_symbols)
    return _qel_generic_read_minisymbols(file, true, minisymbols, size);
  if (!aout_get_external_symbols(file))
    return -1;
  aout_file_data *data = aout_data(file);
  if (data->external_symbol_count <= minisymbol_threshold)
    return _qel_generic_read_minisymbols(file, false, minisymbols, size);
  *minisymbols = data->external_symbols;
  *size = EXTERNAL_NLIST_SIZE;
  // The caller now owns the record block, so the file forgets it and will not free it. The string
  // table stays with the file, because names are still looked up in it. The caller steps through
  // the block by EXTERNAL_NLIST_SIZE, so aout_raw_symbol must keep exactly that size.
  long count = static_cast<long>(data->external_symbol_count);
  data->external_symbols = nullptr;
  data->external_symbol_count = 0;
  return count;
}

qel_symbol *aout_32_minisymbol_to_symbol(qel_file *file, bool dynamic_symbols, const void *minisymbol,
                                         qel_symbol *spare) {
  aout_file_data *data = aout_data(file);
  // Has to reach the same decision as aout_32_read_minisymbols, since the two routes hand out
  // different things. The count comes from the exec header because the file no longer holds the
  // records: 31249 symbols take the generic route, 31250 the raw one.
  if (dynamic_symbols || exec_hdr(file)->a_syms / EXTERNAL_NLIST_SIZE <= minisymbol_threshold)
    return _qel_generic_minisymbol_to_symbol(file, dynamic_symbols, minisymbol, spare);
  // The spare must be a full aout_symbol, as aout_32_make_empty_symbol returns. It is overwritten
  // by each conversion, so a result lasts until the spare is used again.
  auto *s = reinterpret_cast<aout_symbol *>(spare);
  *s = aout_symbol{};
  if (!aout_32_translate_symbol_table(file, s, static_cast<const aout_raw_symbol *>(minisymbol), 1,
                                      data->external_strings, data->external_string_size))
    return nullptr;
  return &s->symbol;
}

// There are no separate line number records in this format; lines come from stabs, through
// aout_32_find_nearest_line.
qel_lineno *aout_32_get_lineno(qel_file *, qel_symbol *) {
  return nullptr;
}

namespace {

// Takes Unix and DOS forms: "/usr/a.c", "\\a.c" and "c:a.c" count as absolute. The test of name[0]
// keeps an empty name from being read past its terminator.
bool is_absolute_name(const char *name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// The length test comes first, so the pointer to the last two characters cannot fall before the
// start of a short name.
bool ends_in_dot_o(const char *name) {
  size_t n = strlen(name);
  return n >= 2 && strcmp(name + n - 2, ".o") == 0;
}

}  // namespace

bool aout_32_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                               const char **filename_out, const char **functionname_out, unsigned int *line_out) {
  aout_file_data *data = aout_data(file);
  const char *directory = nullptr, *main_file = nullptr, *current_file = nullptr;
  const char *line_file = nullptr, *line_directory = nullptr;
  qel_vma low_line = 0, low_func = 0;
  qel_symbol *func = nullptr;
  unsigned int line = 0;
  *filename_out = file->filename;
  *functionname_out = nullptr;
  *line_out = 0;

  for (qel_symbol **p = symbols; p != nullptr && *p != nullptr; p++) {
    qel_symbol *q = *p;
    if (!is_aout_symbol(q))
      continue;
    unsigned char type = as_aout(q)->type;
    qel_vma value = q->value + (q->section != nullptr ? q->section->vma : 0);
    switch (type) {
    case N_TEXT:
      // A text symbol named like an object file marks the start of another input file. A line or
      // function found before it belongs to an earlier file and is dropped, provided the marker
      // lies above it and not beyond the offset.
      if (value <= offset &&
          ((value > low_line && (line != 0 || line_file != nullptr)) || (value > low_func && func != nullptr)) &&
          q->name != nullptr && ends_in_dot_o(q->name)) {
        if (value > low_line) {
          line = 0;
          line_file = nullptr;
        }
        if (value > low_func)
          func = nullptr;
      }
      break;
    case N_SO:
      // A new source file starts at or below the offset, so older line and function matches at
      // lower addresses no longer apply.
      if (value <= offset) {
        if (value > low_line) {
          line = 0;
          line_file = nullptr;
        }
        if (value > low_func)
          func = nullptr;
      }
      main_file = current_file = q->name;
      // Two N_SO entries in a row give the directory and then the file. The second is consumed
      // here so that the loop does not take it for another source file.
      if (p[1] != nullptr && is_aout_symbol(p[1]) && as_aout(p[1])->type == N_SO) {
        p++;
        directory = main_file;
        main_file = current_file = (*p)->name;
        // Outside the text section no line search is made; the first directory and file pair is
        // taken as the answer.
        if (data->text_section != section)
          goto done;
      }
      if (p[1] == nullptr)
        goto done;
      break;
    // Names an included file. It holds for the line entries that follow, while main_file keeps the
    // primary source.
    case N_SOL: current_file = q->name; break;
    case N_SLINE:
    case N_DSLINE:
    case N_BSLINE:
      // Keeps the nearest entry not beyond the offset. With line entries at 0x10 and 0x20 and an
      // offset of 0x18, the one at 0x10 wins. Of several at the same address the last one wins,
      // because the comparison allows equality.
      if (low_line <= value && value <= offset) {
        line = static_cast<unsigned short>(as_aout(q)->desc);
        low_line = value;
        line_file = current_file;
        line_directory = directory;
      }
      break;
    case N_FUN:
      // A function starting beyond the offset ends the whole search. This counts on functions
      // appearing in ascending order of address; in another order a later, closer match would not
      // be reached.
      if (low_func <= value && value <= offset) {
        low_func = value;
        func = q;
      } else if (value > offset) {
        goto done;
      }
      break;
    default: break;
    }
  }
done:
  // With a line found, the file and directory noted with it replace those of the last source file
  // seen, since the walk may have moved on to another file by then.
  if (line != 0) {
    main_file = line_file;
    directory = line_directory;
  }
  // One buffer serves both results: the joined path with its NUL, then the function name with a
  // possible leading character and its own NUL. That is the reason for + 1 and + 2.
  size_t need = 0;
  bool join = main_file != nullptr && !is_absolute_name(main_file) && directory != nullptr;
  if (join)
    need += strlen(directory) + strlen(main_file) + 1;
  if (func != nullptr && func->name != nullptr)
    need += strlen(func->name) + 2;
  // Frees the strings returned by the previous call on this file, so a caller that needs them
  // longer has to copy them.
  free(data->line_buffer);
  data->line_buffer = nullptr;
  if (need != 0) {
    data->line_buffer = static_cast<char *>(qel_malloc(need));
    if (data->line_buffer == nullptr)
      return false;
  }
  char *buffer = data->line_buffer;
  *line_out = line;
  if (main_file != nullptr) {
    if (join) {
      // No separator is added, so the directory entry must bring its own final slash: "/src/" and
      // "a.c" give "/src/a.c".
      snprintf(buffer, need, "%s%s", directory, main_file);
      *filename_out = buffer;
      buffer += strlen(buffer) + 1;
    } else {
      *filename_out = main_file;
    }
  }
  if (func != nullptr && func->name != nullptr) {
    char *f = buffer;
    size_t n = 0;
    // Function stabs carry the source-level name, so the target's leading character is put in
    // front to match the linker symbol. The part from the colon on is type information and is cut:
    // with a leading '_', "main:F1" becomes "_main".
    if (file->target->symbol_leading_char != 0)
      f[n++] = file->target->symbol_leading_char;
    const char *name = func->name;
    const char *colon = strchr(name, ':');
    size_t len = colon != nullptr ? static_cast<size_t>(colon - name) : strlen(name);
    memcpy(f + n, name, len);
    f[n + len] = '\0';
    *functionname_out = f;
  }
  return true;
}

// Drops what can be read again from the file. Symbols, names and relocations handed out earlier
// become invalid, since they point into these blocks. The pointers are reset so that the slurp
// functions load afresh and a second call frees nothing twice.
bool aout_32_qel_free_cached_info(qel_file *file) {
  if (file->format == format_archive)
    return _qel_archive_close_and_cleanup(file);
  if (file->format != format_object || aout_data(file) == nullptr)
    return true;
  aout_file_data *data = aout_data(file);
  free(data->symbols);
  data->symbols = nullptr;
  free(data->external_symbols);
  data->external_symbols = nullptr;
  data->external_symbol_count = 0;
  free(data->external_strings);
  data->external_strings = nullptr;
  data->external_string_size = 0;
  free(data->line_buffer);
  data->line_buffer = nullptr;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    // Relocations of a constructor section were not read by aout_32_slurp_reloc_table, which skips
    // such sections, so they are not this function's to free.
    if ((s->flags & sec_constructor) == 0) {
      free(s->relocation);
      s->relocation = nullptr;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Relocations.

namespace {

// Marks a hole in the standard table. It cannot equal a row number, so aout_std_howto can tell a
// hole from a real row.
constexpr unsigned int empty_type = ~0u;

// The mask is given twice, once for the bits read from the field and once for those written. A
// standard record has no addend of its own, so the value already in the section contents takes
// that part.
constexpr reloc_howto std_row(unsigned int type, int size, unsigned int bits, bool pcrel, complain_overflow how,
                              const char *name, bool partial, qel_vma mask) {
  return reloc_howto{type, 0, size, bits, pcrel, 0, how, nullptr, name, partial, mask, mask, false};
}
constexpr reloc_howto empty_row() {
  return reloc_howto{empty_type, 0, 0, 0, false, 0, complain_dont, nullptr, nullptr, false, 0, 0, false};
}

constexpr complain_overflow cb = complain_bitfield;
constexpr complain_overflow cs = complain_signed;
constexpr complain_overflow cd = complain_dont;

// An extended record brings its addend along, so nothing is read from the field: the first mask is
// 0 and only the destination mask is given.
constexpr reloc_howto ext_row(unsigned int type, unsigned int shift, int size, unsigned int bits, bool pcrel,
                              complain_overflow how, const char *name, qel_vma dst, bool pcrel_offset) {
  return reloc_howto{type, shift, size, bits, pcrel, 0, how, nullptr, name, false, 0, dst, pcrel_offset};
}

}  // namespace

// The row number is the type and is built from the record's flags: the length code in the low two
// bits, 4 for pc-relative, 8 for base-relative, 16 for jump table, 32 for relative. DISP16 is 1 +
// 4 = 5 and BASE32 is 2 + 8 = 10. Combinations with no meaning are empty rows, which keep the
// positions right.
const reloc_howto aout_32_std_howto_table[aout_std_howto_rows] = {
    std_row(0, reloc_field_1, 8, false, cb, "8", true, 0xff),
    std_row(1, reloc_field_2, 16, false, cb, "16", true, 0xffff),
    std_row(2, reloc_field_4, 32, false, cb, "32", true, 0xffffffff),
    std_row(3, reloc_field_8, 64, false, cb, "64", true, 0xdeaddead),
    std_row(4, reloc_field_1, 8, true, cs, "DISP8", true, 0xff),
    std_row(5, reloc_field_2, 16, true, cs, "DISP16", true, 0xffff),
    std_row(6, reloc_field_4, 32, true, cs, "DISP32", true, 0xffffffff),
    std_row(7, reloc_field_8, 64, true, cs, "DISP64", true, 0xfeedface),
    std_row(8, reloc_field_4, 0, false, cb, "GOT_REL", false, 0),
    std_row(9, reloc_field_2, 16, false, cb, "BASE16", false, 0xffffffff),
    std_row(10, reloc_field_4, 32, false, cb, "BASE32", false, 0xffffffff),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    std_row(16, reloc_field_4, 0, false, cb, "JMP_TABLE", false, 0),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    std_row(32, reloc_field_4, 0, false, cb, "RELATIVE", false, 0),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    empty_row(),
    std_row(40, reloc_field_4, 0, false, cb, "BASEREL", false, 0),
};

// Indexed directly by the type number in the record, so the order is fixed; the two R_SPARC_NONE
// rows keep REV32 at 26. The shift and mask split an address: for 0x12345678, HI22 stores
// 0x12345678 >> 10 = 0x48d15 and LO10 stores the low ten bits, 0x278.
const reloc_howto aout_32_ext_howto_table[aout_ext_howto_rows] = {
    ext_row(0, 0, reloc_field_1, 8, false, cb, "8", 0xff, false),
    ext_row(1, 0, reloc_field_2, 16, false, cb, "16", 0xffff, false),
    ext_row(2, 0, reloc_field_4, 32, false, cb, "32", 0xffffffff, false),
    ext_row(3, 0, reloc_field_1, 8, true, cs, "DISP8", 0xff, false),
    ext_row(4, 0, reloc_field_2, 16, true, cs, "DISP16", 0xffff, false),
    ext_row(5, 0, reloc_field_4, 32, true, cs, "DISP32", 0xffffffff, false),
    ext_row(6, 2, reloc_field_4, 30, true, cs, "WDISP30", 0x3fffffff, false),
    ext_row(7, 2, reloc_field_4, 22, true, cs, "WDISP22", 0x3fffff, false),
    ext_row(8, 10, reloc_field_4, 22, false, cb, "HI22", 0x3fffff, false),
    ext_row(9, 0, reloc_field_4, 22, false, cb, "22", 0x3fffff, false),
    ext_row(10, 0, reloc_field_4, 13, false, cb, "13", 0x1fff, false),
    ext_row(11, 0, reloc_field_4, 10, false, cd, "LO10", 0x3ff, false),
    ext_row(12, 0, reloc_field_4, 32, false, cb, "SFA_BASE", 0xffffffff, false),
    ext_row(13, 0, reloc_field_4, 32, false, cb, "SFA_OFF13", 0xffffffff, false),
    ext_row(14, 0, reloc_field_4, 10, false, cd, "BASE10", 0x3ff, false),
    ext_row(15, 0, reloc_field_4, 13, false, cs, "BASE13", 0x1fff, false),
    ext_row(16, 10, reloc_field_4, 22, false, cb, "BASE22", 0x3fffff, false),
    ext_row(17, 0, reloc_field_4, 10, true, cd, "PC10", 0x3ff, true),
    ext_row(18, 10, reloc_field_4, 22, true, cs, "PC22", 0x3fffff, true),
    ext_row(19, 2, reloc_field_4, 30, true, cs, "JMP_TBL", 0x3fffffff, false),
    ext_row(20, 0, reloc_field_4, 0, false, cb, "SEGOFF16", 0, false),
    ext_row(21, 0, reloc_field_4, 0, false, cb, "GLOB_DAT", 0, false),
    ext_row(22, 0, reloc_field_4, 0, false, cb, "JMP_SLOT", 0, false),
    ext_row(23, 0, reloc_field_4, 0, false, cb, "RELATIVE", 0, false),
    ext_row(0, 0, reloc_field_1, 0, false, cd, "R_SPARC_NONE", 0, true),
    ext_row(0, 0, reloc_field_1, 0, false, cd, "R_SPARC_NONE", 0, true),
    ext_row(26, 0, reloc_field_4, 32, false, cd, "R_SPARC_REV32", 0xffffffff, false),
};

// Returns nullptr both beyond the table and for an empty row, so a record with a meaningless mix
// of flags ends up without a howto. Code that uses the howto must allow for that.
const reloc_howto *aout_std_howto(unsigned int index) {
  if (index >= aout_std_howto_rows || aout_32_std_howto_table[index].type == empty_type)
    return nullptr;
  return &aout_32_std_howto_table[index];
}

namespace {

// The size of a record is the one sign of its form: nothing else on the file says whether standard
// or extended records are in use.
bool extended_form(const qel_file *file) {
  return aout_data(file)->reloc_entry_size == RELOC_EXT_SIZE;
}

// The extended types that always refer to a symbol.
constexpr unsigned int ext_base10 = 14;
// Types 14 to 16 are the base-relative ones, BASE10, BASE13 and BASE22; aout_32_swap_ext_reloc_in
// tests them as a range.
constexpr unsigned int ext_base22 = 16;

// The row indexes are written out, so moving a row of the extended table means changing them here
// too. A code without a row gives nullptr, which tells the caller that the format cannot express
// it.
const reloc_howto *ext_row_for(qel_reloc_code_real code) {
  switch (code) {
  case QEL_RELOC_8: return &aout_32_ext_howto_table[0];
  case QEL_RELOC_16: return &aout_32_ext_howto_table[1];
  case QEL_RELOC_32: return &aout_32_ext_howto_table[2];
  case QEL_RELOC_32_PCREL_S2: return &aout_32_ext_howto_table[6];
  case QEL_RELOC_SPARC_WDISP22: return &aout_32_ext_howto_table[7];
  case QEL_RELOC_HI22: return &aout_32_ext_howto_table[8];
  case QEL_RELOC_SPARC13: return &aout_32_ext_howto_table[10];
  case QEL_RELOC_LO10: return &aout_32_ext_howto_table[11];
  case QEL_RELOC_SPARC_GOT10: return &aout_32_ext_howto_table[14];
  case QEL_RELOC_SPARC_GOT13:
  case QEL_RELOC_SPARC_BASE13: return &aout_32_ext_howto_table[15];
  case QEL_RELOC_SPARC_GOT22: return &aout_32_ext_howto_table[16];
  case QEL_RELOC_SPARC_PC10: return &aout_32_ext_howto_table[17];
  case QEL_RELOC_SPARC_PC22: return &aout_32_ext_howto_table[18];
  case QEL_RELOC_SPARC_WPLT30: return &aout_32_ext_howto_table[19];
  case QEL_RELOC_SPARC_REV32: return &aout_32_ext_howto_table[26];
  default: return nullptr;
  }
}

const reloc_howto *std_row_for(qel_reloc_code_real code) {
  switch (code) {
  case QEL_RELOC_8: return &aout_32_std_howto_table[0];
  case QEL_RELOC_16: return &aout_32_std_howto_table[1];
  case QEL_RELOC_32: return &aout_32_std_howto_table[2];
  case QEL_RELOC_8_PCREL: return &aout_32_std_howto_table[4];
  case QEL_RELOC_16_PCREL: return &aout_32_std_howto_table[5];
  case QEL_RELOC_32_PCREL: return &aout_32_std_howto_table[6];
  case QEL_RELOC_16_BASEREL: return &aout_32_std_howto_table[9];
  case QEL_RELOC_32_BASEREL: return &aout_32_std_howto_table[10];
  default: return nullptr;
  }
}

}  // namespace

const reloc_howto *aout_32_reloc_type_lookup(qel_file *file, qel_reloc_code_real code) {
  // A constructor entry is a plain address, so it is replaced by the relocation as wide as an
  // address on this architecture. With 32 bits that is row 2 of either table; the 64-bit code has
  // no row in either lookup and yields nullptr.
  if (code == QEL_RELOC_CTOR) {
    unsigned int bits = qel_arch_bits_per_address(file);
    if (bits == 32)
      code = QEL_RELOC_32;
    else if (bits == 64)
      code = QEL_RELOC_64;
  }
  return extended_form(file) ? ext_row_for(code) : std_row_for(code);
}

const reloc_howto *aout_32_reloc_name_lookup(qel_file *file, const char *name) {
  const reloc_howto *table = extended_form(file) ? aout_32_ext_howto_table : aout_32_std_howto_table;
  unsigned int rows = extended_form(file) ? aout_ext_howto_rows : aout_std_howto_rows;
  // Empty rows have no name and are skipped. Case is ignored and the first match wins, which
  // matters for R_SPARC_NONE, found twice in the extended table.
  for (unsigned int i = 0; i < rows; i++)
    if (table[i].name != nullptr && strcasecmp(table[i].name, name) == 0)
      return &table[i];
  return nullptr;
}

namespace {

// The index takes three bytes. The bytes 00 01 02 mean 0x000102 = 258 in a big-endian file and
// 0x020100 = 131328 in a little-endian one.
uint32_t get_index(const qel_file *file, const qel_byte *b) {
  if (header_big(file))
    return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
  return (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}

// Inverse of get_index. There is room for 24 bits, so an index has to be below 0x1000000 to be
// stored whole.
void put_index(const qel_file *file, uint32_t index, qel_byte *b) {
  if (header_big(file)) {
    b[0] = static_cast<qel_byte>(index >> 16);
    b[1] = static_cast<qel_byte>(index >> 8);
    b[2] = static_cast<qel_byte>(index);
  } else {
    b[2] = static_cast<qel_byte>(index >> 16);
    b[1] = static_cast<qel_byte>(index >> 8);
    b[0] = static_cast<qel_byte>(index);
  }
}

// Both record forms share the first eight bytes: address, three index bytes, one byte of flags.
// The extended form adds the addend word at offset 8.
constexpr unsigned int reloc_address_offset = 0;
constexpr unsigned int reloc_index_offset = 4;
constexpr unsigned int reloc_bits_offset = 7;
constexpr unsigned int reloc_addend_offset = 8;

}  // namespace

void aout_32_get_std_reloc(qel_file *file, const qel_byte *bytes, aout_std_reloc *out) {
  out->r_address = static_cast<uint32_t>(get_word(file, bytes + reloc_address_offset));
  out->r_index = get_index(file, bytes + reloc_index_offset);
  // The flag byte is not just swapped between byte orders: each order has its own bit positions,
  // hence two sets of masks.
  qel_byte bits = bytes[reloc_bits_offset];
  if (header_big(file)) {
    out->r_pcrel = (bits & RELOC_STD_BITS_PCREL_BIG) != 0;
    out->r_length = (bits & RELOC_STD_BITS_LENGTH_BIG) >> RELOC_STD_BITS_LENGTH_SH_BIG;
    out->r_extern = (bits & RELOC_STD_BITS_EXTERN_BIG) != 0;
    out->r_baserel = (bits & RELOC_STD_BITS_BASEREL_BIG) != 0;
    out->r_jmptable = (bits & RELOC_STD_BITS_JMPTABLE_BIG) != 0;
    out->r_relative = (bits & RELOC_STD_BITS_RELATIVE_BIG) != 0;
  } else {
    out->r_pcrel = (bits & RELOC_STD_BITS_PCREL_LITTLE) != 0;
    out->r_length = (bits & RELOC_STD_BITS_LENGTH_LITTLE) >> RELOC_STD_BITS_LENGTH_SH_LITTLE;
    out->r_extern = (bits & RELOC_STD_BITS_EXTERN_LITTLE) != 0;
    out->r_baserel = (bits & RELOC_STD_BITS_BASEREL_LITTLE) != 0;
    out->r_jmptable = (bits & RELOC_STD_BITS_JMPTABLE_LITTLE) != 0;
    out->r_relative = (bits & RELOC_STD_BITS_RELATIVE_LITTLE) != 0;
  }
}

void aout_32_put_std_reloc(qel_file *file, const aout_std_reloc &in, qel_byte *bytes) {
  put_word(file, in.r_address, bytes + reloc_address_offset);
  put_index(file, in.r_index, bytes + reloc_index_offset);
  // Starts from zero, so bits without a flag are written as 0. The length is masked after the
  // shift, which keeps an oversized length code from spilling into the neighbouring flags.
  qel_byte bits = 0;
  if (header_big(file)) {
    bits = static_cast<qel_byte>(
        (in.r_pcrel ? RELOC_STD_BITS_PCREL_BIG : 0) |
        ((in.r_length << RELOC_STD_BITS_LENGTH_SH_BIG) & RELOC_STD_BITS_LENGTH_BIG) |
        (in.r_extern ? RELOC_STD_BITS_EXTERN_BIG : 0) | (in.r_baserel ? RELOC_STD_BITS_BASEREL_BIG : 0) |
        (in.r_jmptable ? RELOC_STD_BITS_JMPTABLE_BIG : 0) | (in.r_relative ? RELOC_STD_BITS_RELATIVE_BIG : 0));
  } else {
    bits = static_cast<qel_byte>(
        (in.r_pcrel ? RELOC_STD_BITS_PCREL_LITTLE : 0) |
        ((in.r_length << RELOC_STD_BITS_LENGTH_SH_LITTLE) & RELOC_STD_BITS_LENGTH_LITTLE) |
        (in.r_extern ? RELOC_STD_BITS_EXTERN_LITTLE : 0) | (in.r_baserel ? RELOC_STD_BITS_BASEREL_LITTLE : 0) |
        (in.r_jmptable ? RELOC_STD_BITS_JMPTABLE_LITTLE : 0) | (in.r_relative ? RELOC_STD_BITS_RELATIVE_LITTLE : 0));
  }
  bytes[reloc_bits_offset] = bits;
}

namespace {

// The symbol and addend of a record against a segment (not a symbol).
void segment_target(qel_file *file, uint32_t index, qel_reloc *out, qel_vma addend) {
  aout_file_data *data = aout_data(file);
  qel_section *s = nullptr;
  // The index is a segment code here, possibly with N_EXT set, which is ignored. A code for no
  // known segment, N_ABS included, is taken as absolute.
  switch (index & ~uint32_t{N_EXT}) {
  case N_TEXT: s = data->text_section; break;
  case N_DATA: s = data->data_section; break;
  case N_BSS: s = data->bss_section; break;
  default: s = nullptr; break;
  }
  if (s == nullptr) {
    out->sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
    out->addend = addend;
    return;
  }
  // The section's symbol stands for its address, which the stored value already includes, so the
  // address is taken off once. For data at 0x2000 and a stored 0x2010, the addend -0x2000 leaves
  // 0x10 relative to the section, and the reference follows when the section moves.
  out->sym_ptr_ptr = s->symbol_ptr_ptr;
  out->addend = addend - s->vma;
}

}  // namespace

// The section contents hold the addend in this form, so the addend here is 0 or minus a section
// address. The result points into the caller's symbol array, which must stay in place as long as
// the relocation is used.
void aout_32_swap_std_reloc_in(qel_file *file, const qel_byte *bytes, qel_reloc *out, qel_symbol **symbols,
                               qel_size symbol_count) {
  aout_std_reloc r;
  aout_32_get_std_reloc(file, bytes, &r);
  out->address = r.r_address;
  out->howto = aout_std_howto(aout_std_howto_index(r));
  // A base-relative record refers to a symbol even without its extern flag, so its index is not
  // read as a segment code.
  bool is_symbol = r.r_extern || r.r_baserel;
  // A symbol index outside the table, or a missing table, falls back to the absolute symbol, so
  // sym_ptr_ptr is usable in every case and no index is followed past the array.
  if (is_symbol && (symbols == nullptr || r.r_index >= symbol_count)) {
    out->sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
    out->addend = 0;
    return;
  }
  if (is_symbol) {
    out->sym_ptr_ptr = &symbols[r.r_index];
    out->addend = 0;
    return;
  }
  segment_target(file, r.r_index, out, 0);
}

void aout_32_swap_ext_reloc_in(qel_file *file, const qel_byte *bytes, qel_reloc *out, qel_symbol **symbols,
                               qel_size symbol_count) {
  out->address = get_word(file, bytes + reloc_address_offset);
  uint32_t index = get_index(file, bytes + reloc_index_offset);
  qel_byte bits = bytes[reloc_bits_offset];
  bool is_extern = false;
  unsigned int type = 0;
  if (header_big(file)) {
    is_extern = (bits & RELOC_EXT_BITS_EXTERN_BIG) != 0;
    type = bits & RELOC_EXT_BITS_TYPE_BIG;
  } else {
    is_extern = (bits & RELOC_EXT_BITS_EXTERN_LITTLE) != 0;
    type = bits >> RELOC_EXT_BITS_TYPE_SH_LITTLE;
  }
  // The addend is signed in 32 bits: 0xfffffffc means -4 and must be widened as such before it is
  // added to a 64-bit address.
  qel_vma addend =
      static_cast<qel_vma>(static_cast<int64_t>(static_cast<int32_t>(get_word(file, bytes + reloc_addend_offset))));
  // The type field can hold numbers beyond the last row; these get no howto instead of an entry
  // past the table.
  out->howto = type < aout_ext_howto_rows ? &aout_32_ext_howto_table[type] : nullptr;
  if (type >= ext_base10 && type <= ext_base22)
    is_extern = true;
  // Unlike in the standard form, the addend is kept when the symbol is not available, since it
  // comes from the record and not from the section contents.
  if (is_extern && (symbols == nullptr || index >= symbol_count)) {
    out->sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
    out->addend = addend;
    return;
  }
  if (is_extern) {
    out->sym_ptr_ptr = &symbols[index];
    out->addend = addend;
    return;
  }
  segment_target(file, index, out, addend);
}

void aout_32_swap_std_reloc_out(qel_file *file, const qel_reloc *reloc, qel_byte *bytes) {
  aout_std_reloc r{};
  const reloc_howto *howto = reloc->howto;
  r.r_address = static_cast<uint32_t>(reloc->address);
  // The size code goes into the record unchanged, so the reloc_field codes of the standard table
  // must equal the format's length codes. The howto must not be null here.
  r.r_length = static_cast<unsigned int>(howto->size);
  r.r_pcrel = howto->pc_relative;
  // The howto type is taken apart into the flags it was composed of: type 10, BASE32, has bit 8
  // set and so becomes a base-relative record with length code 2.
  r.r_baserel = (howto->type & 8) != 0;
  r.r_jmptable = (howto->type & 16) != 0;
  r.r_relative = (howto->type & 32) != 0;
  qel_symbol *sym = *reloc->sym_ptr_ptr;
  qel_section *out_section = sym->section->output_section != nullptr ? sym->section->output_section : sym->section;
  // Common, undefined and absolute symbols have no segment to refer to, and a weak one may be
  // replaced by another definition, so these are written by symbol index. The absolute section's
  // own symbol is the exception and uses the segment code N_ABS.
  if (qel_is_com_section(out_section) || qel_is_abs_section(out_section) || qel_is_und_section(out_section) ||
      (sym->flags & sym_weak) != 0) {
    if (sym == qel_abs_section_ptr->symbol) {
      r.r_extern = false;
      r.r_index = N_ABS;
    } else {
      r.r_extern = true;
      // This index was stored by write_syms_into, so it is meaningful only after the symbols have
      // been written.
      r.r_index = static_cast<uint32_t>(sym->udata.i);
    }
  } else {
    r.r_extern = false;
    // Other symbols are reduced to their segment. Its code, N_TEXT, N_DATA or N_BSS, was stored as
    // target_index when the section was created.
    r.r_index = static_cast<uint32_t>(out_section->target_index);
  }
  aout_32_put_std_reloc(file, r, bytes);
}

void aout_32_swap_ext_reloc_out(qel_file *file, const qel_reloc *reloc, qel_byte *bytes) {
  put_word(file, reloc->address, bytes + reloc_address_offset);
  unsigned int type = reloc->howto->type;
  qel_symbol *sym = *reloc->sym_ptr_ptr;
  qel_vma addend = reloc->addend;
  qel_section *out_section = sym->section->output_section != nullptr ? sym->section->output_section : sym->section;
  // Counterpart of the subtraction in segment_target: a record against a segment stores a full
  // address. An addend of 0x10 against data at 0x2000 is written as 0x2010.
  if ((sym->flags & sym_section) != 0)
    addend += out_section->vma;
  bool is_extern = false;
  uint32_t index = 0;
  if (qel_is_abs_section(sym->section)) {
    index = N_ABS;
  } else if ((sym->flags & sym_section) == 0) {
    index = static_cast<uint32_t>(sym->udata.i);
    is_extern = qel_is_und_section(sym->section) || (sym->flags & sym_global) != 0;
  } else {
    index = static_cast<uint32_t>(out_section->target_index);
  }
  put_index(file, index, bytes + reloc_index_offset);
  if (header_big(file))
    bytes[reloc_bits_offset] =
        static_cast<qel_byte>((is_extern ? RELOC_EXT_BITS_EXTERN_BIG : 0) | (type & RELOC_EXT_BITS_TYPE_BIG));
  else
    bytes[reloc_bits_offset] =
        static_cast<qel_byte>((is_extern ? RELOC_EXT_BITS_EXTERN_LITTLE : 0) | (type << RELOC_EXT_BITS_TYPE_SH_LITTLE));
  put_word(file, addend, bytes + reloc_addend_offset);
}

namespace {

// The record bytes of a section: text or data (bss has none); any other
// section is no a.out segment.
bool section_reloc_size(qel_file *file, qel_section *section, qel_size *size) {
  aout_file_data *data = aout_data(file);
  if (section == data->data_section)
    *size = data->exec_header->a_drsize;
  else if (section == data->text_section)
    *size = data->exec_header->a_trsize;
  else if (section == data->bss_section)
    *size = 0;
  else {
    qel_set_error(error_invalid_operation);
    return false;
  }
  return true;
}

}  // namespace

// Reads and translates the records once per section. The symbols given on the first call stay in
// the result, because later calls return at once without looking at theirs. A null symbols array
// is accepted and turns symbol references into absolute ones.
bool aout_32_slurp_reloc_table(qel_file *file, qel_section *section, qel_symbol **symbols) {
  if (section->relocation != nullptr || (section->flags & sec_constructor) != 0)
    return true;
  qel_size size = 0;
  if (!section_reloc_size(file, section, &size))
    return false;
  if (size == 0)
    return true;
  aout_file_data *data = aout_data(file);
  qel_size entry = data->reloc_entry_size;
  // A trailing partial record is ignored: 20 bytes of 8-byte records give 2 records, and just 16
  // bytes are read. A size smaller than one record counts as no relocations.
  qel_size count = size / entry;
  if (count == 0)
    return true;
  qel_size bytes = count * entry;
  if (!fits_in_file(file, static_cast<qel_vma>(section->rel_filepos), bytes)) {
    qel_set_error(error_file_truncated);
    return false;
  }
  auto *relocs = static_cast<qel_reloc *>(qel_zmalloc2(count, sizeof(qel_reloc)));
  auto *raw = static_cast<qel_byte *>(qel_malloc(bytes));
  if (relocs == nullptr || raw == nullptr || !qel_read_exact(file, section->rel_filepos, raw, bytes)) {
    _qel_keep_system_error(error_file_truncated);
    free(relocs);
    free(raw);
    return false;
  }
  qel_cursor cursor({raw, bytes}, file->target->header_byteorder);
  // The bound comes from the file and not from the array, so the array passed in must hold at
  // least symcount entries.
  qel_size symbol_count = file->symcount;
  for (qel_size i = 0; i < count; i++) {
    qel_span record;
    if (!cursor.take(entry, &record))
      QEL_ABORT(module);  // the block holds count records
    if (entry == RELOC_EXT_SIZE)
      aout_32_swap_ext_reloc_in(file, record.data, &relocs[i], symbols, symbol_count);
    else
      aout_32_swap_std_reloc_in(file, record.data, &relocs[i], symbols, symbol_count);
  }
  free(raw);
  // Stored after all records are translated, so a failed read leaves the section untouched and can
  // be tried again. The block is freed by aout_32_qel_free_cached_info.
  section->relocation = relocs;
  section->reloc_count = static_cast<unsigned int>(count);
  return true;
}

// Fills the caller's array with pointers into the section's own table and closes it with a null,
// so it needs one entry more than the count returned. aout_32_get_reloc_upper_bound gives the size
// in bytes.
long aout_32_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **out, qel_symbol **symbols) {
  aout_file_data *data = aout_data(file);
  if (section == data->bss_section) {
    *out = nullptr;
    return 0;
  }
  if (!aout_32_slurp_reloc_table(file, section, symbols))
    return -1;
  // A constructor section's relocations are those the linker attached (this
  // system's linker builds its sets through link orders and attaches none).
  unsigned int n = 0;
  for (; section->relocation != nullptr && n < section->reloc_count; n++)
    out[n] = &section->relocation[n];
  out[n] = nullptr;
  return n;
}

long aout_32_get_reloc_upper_bound(qel_file *file, qel_section *section) {
  if (file->format != format_object) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  // The records of a constructor section are not described by the exec header, so their number
  // comes from the section itself.
  if ((section->flags & sec_constructor) != 0)
    return static_cast<long>((section->reloc_count + 1) * sizeof(qel_reloc *));
  qel_size size = 0;
  if (!section_reloc_size(file, section, &size))
    return -1;
  // Records that run past the file cannot be read: no caller should
  // allocate room for them.
  if (size != 0 && !fits_in_file(file, static_cast<qel_vma>(section->rel_filepos), size)) {
    qel_set_error(error_file_truncated);
    return -1;
  }
  return static_cast<long>((size / aout_data(file)->reloc_entry_size + 1) * sizeof(qel_reloc *));
}

// Writes at the current file position, so the caller must have moved to the section's relocation
// area, and the symbols must have been written for their indexes to be valid. No relocations
// counts as success and writes nothing.
bool aout_32_squirt_out_relocs(qel_file *file, qel_section *section) {
  unsigned int count = section->reloc_count;
  if (section->orelocation == nullptr || count == 0)
    return true;
  qel_size entry = aout_data(file)->reloc_entry_size;
  auto *block = static_cast<qel_byte *>(qel_zalloc2(file, count, entry));
  if (block == nullptr)
    return false;
  // Records are packed without gaps at i * entry: the third standard record starts at byte 16, the
  // third extended one at byte 24.
  for (unsigned int i = 0; i < count; i++) {
    if (entry == RELOC_EXT_SIZE)
      aout_32_swap_ext_reloc_out(file, section->orelocation[i], block + i * entry);
    else
      aout_32_swap_std_reloc_out(file, section->orelocation[i], block + i * entry);
  }
  bool ok = qel_bwrite(block, count * entry, file) == count * entry;
  qel_release(file, block);
  return ok;
}
