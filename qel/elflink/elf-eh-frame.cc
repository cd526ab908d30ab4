// Editing of input ".eh_frame" sections and the ".eh_frame_hdr" table.
//
// Every field of a CIE or FDE is read through a cursor (qel/core/cursor.h)
// bounded by the end of its entry; an entry that cannot be read whole
// leaves its section unparsed (copied unchanged, never translated).
#include "qel/elflink/elf-eh-frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/elflink/elflink-ahead.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-gc.h"
#include "qel/elflink/elflink.h"

namespace {

constexpr const char *module = "qel/elf-eh-frame";

// Pointer encodings: the format of the value (its size in the low three
// bits, and the signed bit), how it applies (the bits of 0x70), and the
// indirect bit.
constexpr unsigned DW_EH_PE_absptr = 0x00, DW_EH_PE_udata2 = 0x02, DW_EH_PE_udata4 = 0x03, DW_EH_PE_udata8 = 0x04,
                   DW_EH_PE_signed = 0x08, DW_EH_PE_sdata2 = 0x0a, DW_EH_PE_sdata4 = 0x0b, DW_EH_PE_sdata8 = 0x0c;
// An encoding byte combines one value from each group: 0x1b is DW_EH_PE_pcrel with
// DW_EH_PE_sdata4, and 0x9b is the same with the indirect bit.
constexpr unsigned DW_EH_PE_pcrel = 0x10, DW_EH_PE_textrel = 0x20, DW_EH_PE_datarel = 0x30, DW_EH_PE_aligned = 0x50;
constexpr unsigned DW_EH_PE_indirect = 0x80, DW_EH_PE_omit = 0xff;
constexpr unsigned eh_pe_size_bits = 0x07, eh_pe_application_bits = 0x70;
// The applications 0x60 and 0x70 are not defined (DW_EH_PE_omit has both
// bits).
constexpr unsigned eh_pe_undefined_application = 0x60;

// Call-frame instructions. The three primary ones keep their operand in
// the low six bits of the opcode.
constexpr uint8_t DW_CFA_advance_loc = 0x40, DW_CFA_offset = 0x80, DW_CFA_restore = 0xc0, cfa_primary_bits = 0xc0;
constexpr uint8_t DW_CFA_nop = 0x00, DW_CFA_set_loc = 0x01, DW_CFA_advance_loc1 = 0x02, DW_CFA_advance_loc2 = 0x03,
                  DW_CFA_advance_loc4 = 0x04, DW_CFA_offset_extended = 0x05, DW_CFA_restore_extended = 0x06,
                  DW_CFA_undefined = 0x07, DW_CFA_same_value = 0x08, DW_CFA_register = 0x09,
                  DW_CFA_remember_state = 0x0a, DW_CFA_restore_state = 0x0b, DW_CFA_def_cfa = 0x0c,
                  DW_CFA_def_cfa_register = 0x0d, DW_CFA_def_cfa_offset = 0x0e, DW_CFA_def_cfa_expression = 0x0f,
                  DW_CFA_expression = 0x10, DW_CFA_offset_extended_sf = 0x11, DW_CFA_def_cfa_sf = 0x12,
                  DW_CFA_def_cfa_offset_sf = 0x13, DW_CFA_val_offset = 0x14, DW_CFA_val_offset_sf = 0x15,
                  DW_CFA_val_expression = 0x16, DW_CFA_MIPS_advance_loc8 = 0x1d, DW_CFA_ZAQ_window_save = 0x2d,
                  DW_CFA_ZAQ_args_size = 0x2e, DW_CFA_ZAQ_negative_offset_extended = 0x2f;

// Entry headers: the length that would announce a 64-bit length (which
// .eh_frame does not have), and the id of a CIE (an FDE's id is the
// distance back to its CIE).
constexpr uint32_t dwarf64_length = 0xffffffffu;
constexpr uint32_t eh_frame_cie_id = 0;

// The link-wide record that the steps below share. Parsing reads merge_cies, the discard step
// fills the table of merged CIEs and counts the FDEs, and writing fills the search array that the
// header is made from.
eh_frame_hdr_info *hdr_info(qel_link_info *info) {
  return &elf_hash_table(info)->eh_info;
}

// Width in bytes of an encoded pointer, 0 when the encoding is invalid here.
unsigned int encoded_width(unsigned int encoding, unsigned int ptr_size) {
  // DW_EH_PE_omit is 0xff and so fails this test too: an omitted pointer has width 0, like an
  // invalid one.
  if ((encoding & eh_pe_undefined_application) == eh_pe_undefined_application)
    return 0;
  // The signed bit is not among the size bits, so DW_EH_PE_udata4 (0x03) and DW_EH_PE_sdata4
  // (0x0b) both give 4.
  switch (encoding & eh_pe_size_bits) {
  case DW_EH_PE_absptr: return ptr_size;
  case DW_EH_PE_udata2: return 2;
  case DW_EH_PE_udata4: return 4;
  case DW_EH_PE_udata8: return 8;
  default: return 0;
  }
}

// The new encoding has the same width as the old one, so the field can be rewritten in place. With
// 8-byte pointers 0x00 becomes 0x1c, as a native pointer must turn into a signed value of fixed
// size; 0x03 just becomes 0x13.
unsigned char pc_relative_encoding(unsigned char encoding, unsigned int ptr_size) {
  if ((encoding & ~DW_EH_PE_indirect) == DW_EH_PE_absptr)
    switch (ptr_size) {
    case 2: encoding |= DW_EH_PE_sdata2; break;
    case 4: encoding |= DW_EH_PE_sdata4; break;
    case 8: encoding |= DW_EH_PE_sdata8; break;
    default: break;
    }
  return encoding | DW_EH_PE_pcrel;
}

// Signed values are widened to the full address type, so that adding a section address to a
// negative distance wraps to the right result. Callers have to rule out width 0 first.
qel_vma read_value(qel_file *file, const qel_byte *p, unsigned int width, bool is_signed) {
  switch (width) {
  case 2: return is_signed ? (qel_vma)file->target->get_signed_16(p) : file->target->get_16(p);
  case 4: return is_signed ? (qel_vma)file->target->get_signed_32(p) : file->target->get_32(p);
  case 8: return is_signed ? (qel_vma)file->target->get_signed_64(p) : file->target->get_64(p);
  default: QEL_ASSERT(module, false); return 0;
  }
}

void write_value(qel_file *file, qel_byte *p, qel_vma value, unsigned int width) {
  switch (width) {
  case 2: file->target->put_16(value, p); break;
  case 4: file->target->put_32(value, p); break;
  case 8: file->target->put_64(value, p); break;
  default: QEL_ASSERT(module, false); break;
  }
}

// ---- Call-frame instructions ----

// The byte order of the frame data of `file`.
qel_endian frame_order(const qel_file *file) {
  return file->target->header_byteorder;
}

// Skips the operands of the call-frame instruction `op`, already read;
// `width` is the size of a set_loc operand.
bool skip_cfa_operands(qel_cursor &c, uint8_t op, unsigned int width) {
  uint64_t length;
  // For a primary instruction the low six bits are an operand, so the top two alone select the
  // case: 0x85 is DW_CFA_offset for register 5, with one number still to follow.
  switch ((op & cfa_primary_bits) != 0 ? op & cfa_primary_bits : op) {
  case DW_CFA_nop:
  case DW_CFA_remember_state:
  case DW_CFA_restore_state:
  case DW_CFA_ZAQ_window_save:
  case DW_CFA_advance_loc:
  case DW_CFA_restore: return true;
  case DW_CFA_restore_extended:
  case DW_CFA_undefined:
  case DW_CFA_same_value:
  case DW_CFA_def_cfa_register:
  case DW_CFA_def_cfa_offset:
  case DW_CFA_def_cfa_offset_sf:
  case DW_CFA_ZAQ_args_size:
  case DW_CFA_offset: return c.skip_leb128();
  case DW_CFA_offset_extended:
  case DW_CFA_register:
  case DW_CFA_def_cfa:
  case DW_CFA_offset_extended_sf:
  case DW_CFA_def_cfa_sf:
  case DW_CFA_val_offset:
  case DW_CFA_val_offset_sf:
  case DW_CFA_ZAQ_negative_offset_extended: return c.skip_leb128() && c.skip_leb128();
  case DW_CFA_expression:
  case DW_CFA_val_expression:
    // These two have a register number in front of the same length-prefixed block that
    // DW_CFA_def_cfa_expression has alone.
    if (!c.skip_leb128())
      return false;
    [[fallthrough]];
  case DW_CFA_def_cfa_expression: return c.uleb128(&length) && c.skip(length);
  // The operand is a code address in the encoding of the CIE, so without a valid width its end
  // cannot be found.
  case DW_CFA_set_loc: return width != 0 && c.skip(width);
  case DW_CFA_advance_loc1: return c.skip(1);
  case DW_CFA_advance_loc2: return c.skip(2);
  case DW_CFA_advance_loc4: return c.skip(4);
  case DW_CFA_MIPS_advance_loc8: return c.skip(8);
  // An unknown opcode has operands of unknown length, and nothing after it could be read reliably,
  // so the walk fails.
  default: return false;
  }
}

// Walks the instructions from the cursor to its end: false when one cannot
// be skipped; otherwise `*last` is the position after the last instruction
// that is not a nop. Counts the set_loc instructions.
bool skip_non_nops(qel_cursor &c, unsigned int width, unsigned int *set_loc_count, qel_size *last) {
  *last = c.position();
  uint8_t op;
  while (c.u8(&op)) {
    // A nop does not move `*last`. Nops between instructions are still covered by the instruction
    // after them, while trailing ones stay beyond `*last` and can be cut. If there are nothing but
    // nops, `*last` is the starting position.
    if (op == DW_CFA_nop)
      continue;
    if (op == DW_CFA_set_loc)
      ++*set_loc_count;
    if (!skip_cfa_operands(c, op, width))
      return false;
    *last = c.position();
  }
  return true;
}

// A backend hook takes precedence over the generic rule, here and in can_make_relative below.
unsigned int address_size(qel_file *file, qel_section *sec) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  return bed->eh_frame_address_size != nullptr ? bed->eh_frame_address_size(file, sec)
                                               : _qel_elf_eh_frame_address_size(file, sec);
}

bool can_make_relative(qel_file *file, qel_link_info *info, qel_section *sec) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  return bed->can_make_relative_eh_frame != nullptr ? bed->can_make_relative_eh_frame(file, info, sec)
                                                    : _qel_elf_can_make_relative(file, info, sec);
}

// ---- Parsing ----

struct parse_state {
  qel_file *file;
  qel_link_info *info;
  qel_section *sec;
  // Its `rel` moves forward along with the parsing, which works because the relocations are in
  // offset order.
  elf_reloc_cookie *cookie;
  const qel_byte *ehbuf;
  // Code sections whose FDE lists got entries of this section: undone
  // when the parse fails, so no list points into a dropped record.
  std::vector<qel_section *> chained;
  // A worker's scan: the records go to its own blocks, and the FDEs whose
  // code sections the pass is to find are only noted. Null in the pass.
  eh_frame_scan *scan = nullptr;
  cie_fde_entry *entries = nullptr;  // the section's records

  qel_vma at(const qel_byte *p) const { return (qel_vma)(p - ehbuf); }
  // Answers for the relocation now under the cookie, and only if it sits exactly at `p`. Callers
  // must have moved past earlier ones first.
  elf_internal_rela *reloc_at(const qel_byte *p) const {
    return cookie->rel < cookie->relend && cookie->rel->r_offset == at(p) ? cookie->rel : nullptr;
  }
  // False when a relocation falls into bytes that the parser has read as plain numbers, since
  // their final value would then be unknown. One whose r_info is 0 is ignored.
  bool no_relocs_before(const qel_byte *p) const {
    return !(cookie->rel < cookie->relend && cookie->rel->r_offset < at(p) && cookie->rel->r_info != 0);
  }
  void skip_relocs(const qel_byte *p) const {
    while (cookie->rel < cookie->relend && cookie->rel->r_offset < at(p))
      cookie->rel++;
  }
};

// Zeroed memory for the parser's records: from the input's pool in the
// pass, from the scan's own blocks in a worker.
void *parse_zalloc(parse_state &st, size_t size) {
  if (st.scan == nullptr)
    return qel_zalloc(st.file, size);
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]());
  if (block == nullptr)
    return nullptr;
  // Moving the owning pointer does not move the block, so addresses handed out earlier stay valid
  // as the vector grows.
  st.scan->blocks.push_back(std::move(block));
  return st.scan->blocks.back().get();
}

// Finds the code section that the FDE's first relocation (under the
// cookie) reaches and puts the FDE on its list; false when the section is
// not one of the input's own.
bool chain_fde(parse_state &st, cie_fde_entry *this_inf) {
  const elf_backend_data *bed = get_elf_backend_data(st.file);
  eh_gc_mark_hook_fn hook = bed->gc_mark_hook != nullptr ? bed->gc_mark_hook : _qel_elf_gc_mark_hook;
  // Marking is garbage collection's (through the frame entries); the
  // parser only finds the code section.
  qel_section *rsec = elf_gc_reloc_section(st.info, st.sec, hook, st.cookie, false);
  // With no code section found the FDE is still accepted. It is on no list, so
  // _qel_elf_gc_mark_fdes does not come across it.
  if (rsec == nullptr)
    return true;
  if (rsec->owner != st.file || rsec->format_data == nullptr)
    return false;
  elf_section_data *esd = elf_section_data_of(rsec);
  // The FDE goes to the front of the list, and the code section is noted so that unchain_fdes can
  // find the list again after a failure.
  this_inf->u.fde.next_for_section = static_cast<cie_fde_entry *>(esd->fde_list);
  esd->fde_list = this_inf;
  st.chained.push_back(rsec);
  return true;
}

// Takes out the entries whose address lies in [first, last), that is, those of the record array
// being dropped. FDEs from another .eh_frame of the same file stay on the list. A code section
// noted twice does no harm, as the second round finds nothing.
void unchain_fdes(parse_state &st, cie_fde_entry *first, cie_fde_entry *last) {
  for (qel_section *code : st.chained) {
    auto **link = reinterpret_cast<cie_fde_entry **>(&elf_section_data_of(code)->fde_list);
    while (*link != nullptr) {
      if (*link >= first && *link < last)
        *link = (*link)->u.fde.next_for_section;
      else
        link = &(*link)->u.fde.next_for_section;
    }
  }
}

// Reads the CIE whose body (after its id) the cursor holds, up to its
// instructions.
bool parse_cie(parse_state &st, cie_fde_entry *this_inf, cie_record *cie, qel_cursor &c, unsigned int ptr_size) {
  // This is byte 8 of the entry, after the length and the id. Offsets kept in the records count
  // from here, which is why later steps add 8 to them.
  const qel_byte *start = c.here();
  this_inf->cie = 1;
  cie->cie_inf = this_inf;
  // The id has been read already, so its 4 bytes are added back: 16 remaining bytes give 20, the
  // value of the length field.
  cie->length = (uint32_t)(c.remaining() + 4);
  cie->output_sec = st.sec->output_section;
  if (!c.u8(&cie->version))
    return false;
  if (cie->version != 1 && cie->version != 3 && cie->version != 4)
    return false;
  std::string_view augmentation;
  // The string is copied into a fixed array together with its terminator, so a string as long as
  // the array is refused.
  if (!c.cstring(&augmentation) || augmentation.size() >= sizeof cie->augmentation)
    return false;
  memcpy(cie->augmentation, augmentation.data(), augmentation.size() + 1);
  if (!st.no_relocs_before(c.here()))
    return false;
  // The old "eh" augmentation has a pointer-sized field after the string. It is stepped over along
  // with its relocations, and the letters are not interpreted further down.
  bool old_style = cie->augmentation[0] == 'e' && cie->augmentation[1] == 'h';
  if (old_style) {
    if (!c.skip(ptr_size))
      return false;
    st.skip_relocs(c.here());
  }
  // Version 4 states its address and segment sizes. They are accepted only when they agree with
  // the target's pointer size and use no segment selectors, which the rest of the code relies on.
  if (cie->version >= 4) {
    uint8_t address_size, segment_size;
    if (!c.u8(&address_size) || !c.u8(&segment_size) || address_size != ptr_size || segment_size != 0)
      return false;
  }
  if (!c.uleb128(&cie->code_align) || !c.sleb128(&cie->data_align))
    return false;
  // Version 1 stores the return-address column in one byte, later versions as a LEB128 number.
  if (cie->version == 1) {
    uint8_t ra;
    if (!c.u8(&ra))
      return false;
    cie->ra_column = ra;
  } else if (!c.uleb128(&cie->ra_column)) {
    return false;
  }
  if (!st.no_relocs_before(c.here()))
    return false;
  // Omitted is the starting value; the augmentation letters below replace it where the CIE states
  // an encoding.
  cie->lsda_encoding = cie->per_encoding = cie->fde_encoding = DW_EH_PE_omit;

  const char *aug = cie->augmentation;
  if (!old_style) {
    if (*aug == 'z') {
      aug++;
      if (!c.uleb128(&cie->augmentation_size) || !st.no_relocs_before(c.here()))
        return false;
    }
    // The data bytes follow in the order of the letters, so letters and cursor have to advance
    // together. "zPLR" has the personality first, then the LSDA encoding, then the FDE encoding.
    while (*aug != '\0') {
      switch (*aug++) {
      case 'L':
        if (!c.u8(&cie->lsda_encoding) || !st.no_relocs_before(c.here()) ||
            encoded_width(cie->lsda_encoding, ptr_size) == 0)
          return false;
        break;
      case 'R':
        if (!c.u8(&cie->fde_encoding) || !st.no_relocs_before(c.here()) ||
            encoded_width(cie->fde_encoding, ptr_size) == 0)
          return false;
        break;
      case 'S': break;
      case 'P': {
        if (!c.u8(&cie->per_encoding))
          return false;
        unsigned int per_width = encoded_width(cie->per_encoding, ptr_size);
        if (per_width == 0)
          return false;
        if ((cie->per_encoding & eh_pe_application_bits) == DW_EH_PE_aligned) {
          // The padding is counted from the section start: at offset 0x15 with width 4 it is 3,
          // leading to 0x18. The outer remainder turns a full width into 0 when the position is
          // aligned already.
          qel_vma pad = (per_width - st.at(c.here()) % per_width) % per_width;
          if (!c.skip(pad))
            return false;
        }
        if (c.here() - start > 255)
          return false;
        this_inf->u.cie.personality_offset = (unsigned)(c.here() - start);
        // The personality has to be relocated, since the routine is identified by its relocation.
        // The index is saved so that find_merged_cie can look up the symbol.
        if (!st.no_relocs_before(c.here()) || st.reloc_at(c.here()) == nullptr)
          return false;
        cie->personality.reloc_index = (uint64_t)(st.cookie->rel - st.cookie->rels);
        // There may be several relocations for one field, so all those at this offset are passed.
        while (st.reloc_at(c.here()) != nullptr)
          st.cookie->rel++;
        if (!c.skip(per_width))
          return false;
        break;
      }
      default: return false;  // unrecognised augmentation
      }
    }
  }

  // In a shared library an absolute pointer needs a relocation at run time and a pc-relative one
  // to the same module does not. The flags set here announce the conversion; the bytes are changed
  // when the section is written.
  if (st.info->shared && can_make_relative(st.file, st.info, st.sec)) {
    if ((cie->fde_encoding & eh_pe_application_bits) == DW_EH_PE_absptr) {
      this_inf->make_relative = 1;
    } else if (cie->fde_encoding == DW_EH_PE_omit && (cie->per_encoding & eh_pe_application_bits) != DW_EH_PE_aligned &&
               (cie->augmentation[0] != 'z' || cie->augmentation_size + 1 < 0x80)) {
      // The added data byte must leave the augmentation length one byte.
      if (cie->augmentation[0] == '\0')
        this_inf->add_augmentation_size = 1;
      this_inf->u.cie.add_fde_encoding = 1;
      this_inf->make_relative = 1;
    }
    if ((cie->lsda_encoding & eh_pe_application_bits) == DW_EH_PE_absptr)
      cie->can_make_lsda_relative = 1;
  }
  // Omitted means absolute for an FDE. This must come after the test above, which needs to tell a
  // missing encoding from a stated one.
  if (cie->fde_encoding == DW_EH_PE_omit)
    cie->fde_encoding = DW_EH_PE_absptr;

  size_t insn_length = c.remaining();
  // The length is capped to fit its byte. Instructions too long for the array are not copied, and
  // cie_equal then refuses to merge such a CIE, as it could not compare them.
  cie->initial_insn_length = (uint8_t)std::min<size_t>(insn_length, 255);
  if (insn_length <= sizeof cie->initial_instructions)
    memcpy(cie->initial_instructions, c.here(), insn_length);
  if (!st.no_relocs_before(c.end()))
    return false;
  // The pointer leads into the array of CIE records, which lives until
  // _qel_elf_discard_section_eh_frame frees it.
  if (eh_frame_hdr_info *hi = hdr_info(st.info); hi->merge_cies)
    this_inf->u.cie.u.full_cie = cie;
  this_inf->u.cie.per_encoding_relative = (cie->per_encoding & eh_pe_application_bits) == DW_EH_PE_pcrel;
  return true;
}

// Reads the FDE with CIE pointer `id` whose body (after the id) the cursor
// holds, up to its instructions.
bool parse_fde(parse_state &st, cie_fde_entry *this_inf, cie_record *cies, unsigned int cie_count, uint32_t id,
               qel_cursor &c, unsigned int ptr_size, cie_record **found) {
  const qel_byte *start = c.here();
  // The id is the distance from the id field back to the CIE: an FDE at 0x18 with id 0x1c belongs
  // to the CIE at 0.
  uint32_t cie_offset = this_inf->offset + 4 - id;
  cie_record *cie = nullptr;
  // Only CIEs already read: a pointer forward or outside the section fails.
  for (unsigned int i = 0; i < cie_count; i++)
    if (cies[i].cie_inf != nullptr && cies[i].cie_inf->offset == cie_offset)
      cie = &cies[i];
  // An id larger than the position of its own field would wrap the subtraction above and might hit
  // a CIE by accident, so it is refused as well.
  if (cie == nullptr || id > this_inf->offset + 4)
    return false;
  *found = cie;
  this_inf->u.fde.cie_inf = cie->cie_inf;
  // The FDE takes over its CIE's decisions, because the encoding and the augmentation length have
  // to change in both or in neither.
  this_inf->make_relative = cie->cie_inf->make_relative;
  this_inf->add_augmentation_size = cie->cie_inf->add_augmentation_size;

  if (!st.no_relocs_before(c.here()))
    return false;
  // The initial location must be relocated, or the code section cannot be found. Sections made by
  // the linker without relocations are exempt.
  if ((st.sec->flags & sec_linker_created) == 0 || st.cookie->rels != nullptr) {
    if (st.reloc_at(c.here()) == nullptr)
      return false;
    // The FDE lists hang on the code sections and are not the worker's to change, so it records
    // just the index, and take_scan does the chaining later.
    if (st.scan != nullptr)
      st.scan->fdes.push_back((unsigned)(this_inf - st.entries));
    else if (!chain_fde(st, this_inf))
      return false;
  }
  unsigned int width = encoded_width(cie->fde_encoding, ptr_size);
  // The initial location and the address range have the same width: with width 4 this skips 8
  // bytes.
  if (width == 0 || !c.skip(2 * width))
    return false;
  uint64_t aug_length = 0;
  if (cie->augmentation[0] == 'z' && !c.uleb128(&aug_length))
    return false;
  if (cie->lsda_encoding != DW_EH_PE_omit) {
    st.skip_relocs(c.here());
    // One FDE with a relocated LSDA pointer is enough to switch the encoding in the CIE, and with
    // it the pointers of the other FDEs that use the CIE.
    if (cie->can_make_lsda_relative && st.reloc_at(c.here()) != nullptr)
      cie->cie_inf->u.cie.make_lsda_relative = 1;
    if (c.here() - start > 255)
      return false;
    this_inf->lsda_offset = (unsigned)(c.here() - start);
    // Without a 'z' there is no length saying where the instructions begin. The rest of the entry
    // counts as augmentation data, so no instructions are examined and no nops are cut.
    if (cie->augmentation[0] != 'z')
      aug_length = c.remaining();
  }
  if (!c.skip(aug_length))
    return false;
  // Leaves the cookie at the first relocation of the next entry, whose reloc_index is taken from
  // it.
  st.skip_relocs(c.end());
  return true;
}

// A section that fails to parse does not stop the link, but a lookup table lacking its FDEs would
// be incomplete, so the table is given up for the whole output.
void parse_failed(parse_state &st) {
  st.info->callbacks->einfo("%P: error in %B(%A); no .eh_frame_hdr table will be created.\n", st.file, st.sec);
  hdr_info(st.info)->table = false;
}

}  // namespace

// ---- Entry points ----

unsigned int _qel_elf_eh_frame_address_size(qel_file *file, qel_section *) {
  return elf_elfheader(file)->e_ident[EI_CLASS] == ELFCLASS64 ? 8 : 4;
}

bool _qel_elf_can_make_relative(qel_file *, qel_link_info *, qel_section *) {
  return true;
}

// Merging is for final links; in a relocatable link parse_cie sets no full_cie and the CIE records
// are freed right after parsing.
void _qel_elf_begin_eh_frame_parsing(qel_link_info *info) {
  hdr_info(info)->merge_cies = !info->relocatable;
}

// From here on _qel_elf_parse_eh_frame_scanned returns at once.
void _qel_elf_end_eh_frame_parsing(qel_link_info *info) {
  hdr_info(info)->parsed_eh_frames = true;
}

namespace {

// plain_data is no error: the section gets no records, and later steps pass it through as it is.
enum class parse_result { parsed, plain_data, failed };

// Whether the section holds only a terminator and has no relocations: it
// is plain data, left as it is.
bool only_terminator(const parse_state &st, qel_size size) {
  uint32_t first;
  return qel_cursor(qel_span{st.ehbuf, size}, frame_order(st.file)).u32(&first) && first == 0 &&
         st.cookie->rels == st.cookie->relend;
}

// Parses the section's bytes (at st.ehbuf) into records made through
// parse_zalloc, and its *pcie_count CIEs into an array from the heap
// (*pcies, the caller's). On failure every FDE list is as it was.
parse_result parse_section(parse_state &st, eh_frame_section_info **psec_info, cie_record **pcies,
                           unsigned int *pcie_count) {
  qel_file *file = st.file;
  qel_section *sec = st.sec;
  elf_reloc_cookie *cookie = st.cookie;
  // `whole` stays at the start, so that copying it rewinds `frames` for the second pass.
  const qel_cursor whole(qel_span{st.ehbuf, sec->size}, frame_order(file));
  qel_cursor frames = whole;
  unsigned int ptr_size = address_size(file, sec);
  eh_frame_section_info *sec_info = nullptr;
  cie_record *cies = nullptr;
  unsigned int num_entries = 0, num_cies = 0, cie_count = 0;

  if (only_terminator(st, sec->size))
    return parse_result::plain_data;
  // Offsets and sizes in the records are 32-bit, so a larger section cannot be described.
  if (sec->size != (uint32_t)sec->size || ptr_size == 0)
    goto fail;

  // Counting pass.
  while (!frames.at_end()) {
    uint32_t length, id;
    if (!frames.u32(&length) || length == dwarf64_length)
      goto fail;
    num_entries++;
    // A zero length is the terminator. It counts as an entry of its own and ends the count.
    if (length == 0)
      break;
    if (!frames.u32(&id))
      goto fail;
    if (id == eh_frame_cie_id)
      num_cies++;
    // The length includes the 4 bytes of the id just read, so a smaller value is malformed and
    // would wrap in the subtraction.
    if (length < 4 || !frames.skip(length - 4))
      goto fail;
  }

  sec_info = static_cast<eh_frame_section_info *>(parse_zalloc(st, sizeof *sec_info));
  if (sec_info == nullptr)
    goto fail;
  // The extra byte, here and for the CIE array, keeps the request above zero, so a null result
  // means that memory ran out even if there is not a single CIE.
  sec_info->entries = static_cast<cie_fde_entry *>(parse_zalloc(st, (qel_size)num_entries * sizeof(cie_fde_entry) + 1));
  st.entries = sec_info->entries;
  // A worker takes its memory from the heap without the library's error
  // code; the pass as ever.
  cies = static_cast<cie_record *>(st.scan != nullptr ? calloc(1, (qel_size)num_cies * sizeof(cie_record) + 1)
                                                      : qel_zmalloc((qel_size)num_cies * sizeof(cie_record) + 1));
  if (sec_info->entries == nullptr || cies == nullptr)
    goto fail;

  frames = whole;
  while (!frames.at_end()) {
    // The arrays were sized by the counting pass; this test and the one for CIEs keep the second
    // pass within them.
    if (sec_info->count >= num_entries)
      goto fail;
    cie_fde_entry *this_inf = sec_info->entries + sec_info->count;
    this_inf->offset = (unsigned)frames.position();
    uint32_t length;
    qel_cursor entry;
    if (!frames.u32(&length) || length == dwarf64_length || !frames.sub(length, &entry))
      goto fail;
    this_inf->size = length + 4;
    // Remembers where the entry's relocations begin, so that marking and discarding can start
    // there without a search.
    this_inf->reloc_index = (unsigned)(cookie->rel - cookie->rels);
    // A terminator has to be the last thing in the section. Its recorded size is 4, and the later
    // steps recognise it by that.
    if (length == 0) {
      if (!frames.at_end() || !st.no_relocs_before(frames.here()))
        goto fail;
      sec_info->count++;
      break;
    }
    uint32_t id;
    if (!entry.u32(&id))
      goto fail;
    const qel_byte *start = entry.here();
    cie_record *cie;
    if (id == eh_frame_cie_id) {
      if (cie_count >= num_cies)
        goto fail;
      cie = &cies[cie_count++];
      if (!parse_cie(st, this_inf, cie, entry, ptr_size))
        goto fail;
    } else if (!parse_fde(st, this_inf, cies, cie_count, id, entry, ptr_size, &cie)) {
      goto fail;
    }
    // A copy from before the walk, needed to go over the instructions again if set_loc operands
    // have to be located.
    qel_cursor insns = entry;
    unsigned int width = encoded_width(cie->fde_encoding, ptr_size);
    unsigned int set_loc_count = 0;
    qel_size insns_end;
    // DW_CFA_set_loc in a CIE is refused, as a CIE has no code location and its operand would not
    // be adjusted.
    if (!skip_non_nops(entry, width, &set_loc_count, &insns_end) || (set_loc_count != 0 && this_inf->cie))
      goto fail;
    // Cuts the trailing nops, which makes room for added bytes. A 24-byte FDE with 3 nops counts
    // as 21; with one byte added it is 22 and is padded back to 24 when aligned to 8.
    if (insns_end != entry.size()) {
      unsigned int nops = (unsigned)(entry.size() - insns_end);
      this_inf->size -= nops;
      if (this_inf->cie) {
        // Leaving the nops out of both lengths lets CIEs that differ only in padding compare
        // equal. A length beyond the array is left as it is, since such a CIE cannot be merged.
        if (cie->initial_insn_length <= sizeof cie->initial_instructions)
          cie->initial_insn_length -= (uint8_t)nops;
        cie->length -= nops;
      }
    }
    // The operands matter later only if they are pc-relative or will become so; absolute ones
    // survive a move of the entry unchanged.
    if (set_loc_count != 0 &&
        ((cie->fde_encoding & eh_pe_application_bits) == DW_EH_PE_pcrel || this_inf->make_relative)) {
      this_inf->set_loc = static_cast<unsigned int *>(parse_zalloc(st, (set_loc_count + 1) * sizeof(unsigned int)));
      if (this_inf->set_loc == nullptr)
        goto fail;
      // Element 0 holds the count, and elements 1 to count hold the operand positions measured
      // from byte 8 of the entry.
      this_inf->set_loc[0] = set_loc_count;
      unsigned int n = 0;
      while (insns.position() < insns_end && n < set_loc_count) {
        uint8_t op;
        if (!insns.u8(&op))
          goto fail;
        if (op == DW_CFA_set_loc)
          this_inf->set_loc[++n] = (unsigned)(insns.here() - start);
        if (!skip_cfa_operands(insns, op, width))
          goto fail;
      }
    }
    // Entries start out as removed. The discard step revives the FDEs whose code stays, and
    // through them the CIEs they need.
    this_inf->removed = 1;
    this_inf->fde_encoding = cie->fde_encoding;
    this_inf->lsda_encoding = cie->lsda_encoding;
    sec_info->count++;
  }
  // A worker gives up quietly on a mismatch, and the section is then parsed in the pass.
  if (st.scan != nullptr && (sec_info->count != num_entries || cie_count != num_cies))
    goto fail;
  QEL_ASSERT(module, sec_info->count == num_entries && cie_count == num_cies);
  sec_info->cies = nullptr;
  *psec_info = sec_info;
  *pcies = cies;
  *pcie_count = cie_count;
  return parse_result::parsed;

// The records themselves stay with their pool or scan. The FDE lists must be undone, because they
// would lead into an array that no section owns, and the CIE array comes from the heap.
fail:
  if (sec_info != nullptr && sec_info->entries != nullptr)
    unchain_fdes(st, sec_info->entries, sec_info->entries + num_entries);
  free(cies);
  return parse_result::failed;
}

// Gives the section its parsed records.
void attach_parsed(qel_link_info *info, qel_section *sec, eh_frame_section_info *sec_info, cie_record *cies) {
  elf_section_data_of(sec)->sec_info = sec_info;
  sec->sec_info_kind = sec_info_eh_frame;
  // The discard step needs the CIE records for merging and frees them afterwards. Without merging
  // nothing refers to them, so they go now.
  if (hdr_info(info)->merge_cies) {
    sec_info->cies = cies;
  } else {
    free(cies);
  }
}

// Whether a worker's scan was made from what the pass parses now: the
// same size and the same relocations in the same order.
bool scan_fits(const eh_frame_scan *scan, const qel_section *sec, const elf_reloc_cookie *cookie) {
  size_t count = (size_t)(cookie->relend - cookie->rels);
  if (scan->section != sec || scan->size != sec->size || scan->rel_count != count)
    return false;
  // With no relocations the comparison is not reached, so null arrays are fine here.
  return count == 0 || scan->rels == cookie->rels ||
         memcmp(scan->rels, cookie->rels, count * sizeof(elf_internal_rela)) == 0;
}

// Moves a pointer into the records of a scan to the same record of
// `entries`.
cie_fde_entry *moved(const eh_frame_scan *scan, const cie_fde_entry *p, cie_fde_entry *entries) {
  // Keeps the index and changes the array: a pointer to the third record of the scan becomes one
  // to the third record of `entries`.
  return p == nullptr ? nullptr : entries + (p - scan->info->entries);
}

// Takes over the records of a worker's scan: copies them into the input's
// pool and finds the code sections of the FDEs, in section order, as the
// parser does. False (nothing changed) when there is no memory; the pass
// then parses the section itself.
bool take_scan(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie, eh_frame_scan *scan) {
  if (scan->plain)
    return true;
  unsigned int count = scan->info->count;
  auto *sec_info = static_cast<eh_frame_section_info *>(qel_zalloc(file, sizeof(eh_frame_section_info)));
  auto *entries = sec_info == nullptr
                      ? nullptr
                      : static_cast<cie_fde_entry *>(qel_zalloc(file, (qel_size)count * sizeof(cie_fde_entry) + 1));
  if (entries == nullptr)
    return false;
  memcpy(entries, scan->info->entries, (size_t)count * sizeof(cie_fde_entry));
  for (unsigned int k = 0; k < count; k++) {
    cie_fde_entry *e = &entries[k];
    // Just an FDE holds a pointer to another record here; in a CIE the same union has other
    // contents, which must not be treated as one.
    if (!e->cie)
      e->u.fde.cie_inf = moved(scan, e->u.fde.cie_inf, entries);
    if (e->set_loc != nullptr) {
      size_t n = (size_t)e->set_loc[0] + 1;
      auto *set_loc = static_cast<unsigned int *>(qel_alloc(file, n * sizeof(unsigned int)));
      if (set_loc == nullptr)
        return false;
      memcpy(set_loc, e->set_loc, n * sizeof(unsigned int));
      e->set_loc = set_loc;
    }
  }
  // Done after the last allocation, so that a return of false leaves the scan untouched. The CIE
  // records are not copied: full_cie in the new entries still points into scan->cies.
  for (unsigned int i = 0; i < scan->cie_count; i++)
    scan->cies[i].cie_inf = moved(scan, scan->cies[i].cie_inf, entries);
  sec_info->count = count;
  sec_info->entries = entries;

  parse_state st{file, info, sec, cookie, nullptr, {}};
  for (unsigned int k : scan->fdes) {
    // chain_fde looks at the relocation under the cookie, so the cookie is set to the first one of
    // this FDE.
    cookie->rel = cookie->rels + entries[k].reloc_index;
    // The section has been dealt with even though it failed, so the result is true; parsing it
    // again would meet the same relocation.
    if (!chain_fde(st, &entries[k])) {
      unchain_fdes(st, entries, entries + count);
      parse_failed(st);
      return true;
    }
  }
  attach_parsed(info, sec, sec_info, scan->cies);
  // attach_parsed has kept or freed the array, so the scan must give up its pointer.
  scan->cies = nullptr;
  return true;
}

}  // namespace

void _qel_elf_parse_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie) {
  _qel_elf_parse_eh_frame_scanned(file, info, sec, cookie, nullptr);
}

void _qel_elf_parse_eh_frame_scanned(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie,
                                     eh_frame_scan *scan) {
  eh_frame_hdr_info *hi = hdr_info(info);
  // Nothing to do once parsing has ended, for an empty section, for one that already carries
  // special information, or for one sent to the absolute section, which marks it as discarded.
  if (hi->parsed_eh_frames || sec->size == 0 || sec->sec_info_kind != sec_info_none ||
      (sec->output_section != nullptr && qel_is_abs_section(sec->output_section)))
    return;
  // A scan that does not fit, or that cannot be taken over, falls through to the ordinary parse
  // below.
  if (scan != nullptr && scan_fits(scan, sec, cookie) && take_scan(file, info, sec, cookie, scan))
    return;
  qel_byte *ehbuf = nullptr;
  parse_state st{file, info, sec, cookie, nullptr, {}};
  if (!qel_malloc_and_get_section(file, sec, &ehbuf)) {
    parse_failed(st);
    return;
  }
  st.ehbuf = ehbuf;
  eh_frame_section_info *sec_info = nullptr;
  cie_record *cies = nullptr;
  unsigned int cie_count = 0;
  switch (parse_section(st, &sec_info, &cies, &cie_count)) {
  case parse_result::parsed: attach_parsed(info, sec, sec_info, cies); break;
  case parse_result::plain_data: break;
  case parse_result::failed: parse_failed(st); break;
  }
  // The buffer can go, because the parser copies the augmentation string and the initial
  // instructions and stores offsets, not pointers into the bytes.
  free(ehbuf);
}

std::unique_ptr<eh_frame_scan> _qel_elf_scan_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec) {
  // Beyond the checks of the pass, sections made by the linker are left out here and handled by
  // the pass alone.
  if (sec->size == 0 || sec->sec_info_kind != sec_info_none || (sec->flags & sec_linker_created) != 0 ||
      sec->format_data == nullptr || (sec->output_section != nullptr && qel_is_abs_section(sec->output_section)))
    return nullptr;
  const qel_byte *bytes = elf_mapped_section_contents(file, sec);
  if (bytes == nullptr)
    return nullptr;
  auto scan = std::make_unique<eh_frame_scan>();
  scan->section = sec;
  scan->size = sec->size;
  // The relocations the pass's cookie will hold: those the link kept, in
  // offset order. A section whose relocations were not kept is left to
  // the pass.
  elf_reloc_cookie cookie{};
  if (sec->reloc_count != 0) {
    const elf_internal_rela *kept = elf_section_data_of(sec)->relocs;
    if (kept == nullptr)
      return nullptr;
    size_t count = (size_t)sec->reloc_count * elf_size_of(file)->relocs_per_external;
    auto by_offset = [](const elf_internal_rela &a, const elf_internal_rela &b) { return a.r_offset < b.r_offset; };
    // The kept array is shared, so it is sorted in a copy owned by the scan. The sort is stable to
    // preserve the order of relocations at the same offset.
    if (!std::is_sorted(kept, kept + count, by_offset)) {
      scan->own_rels.assign(kept, kept + count);
      std::stable_sort(scan->own_rels.begin(), scan->own_rels.end(), by_offset);
      kept = scan->own_rels.data();
    }
    scan->rels = kept;
    scan->rel_count = count;
    // The parser reads the relocations and never writes them.
    cookie.rels = const_cast<elf_internal_rela *>(kept);
    cookie.relend = cookie.rels + count;
  }
  cookie.rel = cookie.rels;
  parse_state st{file, info, sec, &cookie, bytes, {}, scan.get()};
  switch (parse_section(st, &scan->info, &scan->cies, &scan->cie_count)) {
  case parse_result::parsed: break;
  case parse_result::plain_data: scan->plain = true; break;
  // No message comes from here: null sends the section to the pass, which parses it and reports
  // the error.
  case parse_result::failed: return nullptr;
  }
  return scan;
}

namespace {

// Marks what the relocations of one entry of `eh_frame` reach.
bool gc_mark_entry(qel_link_info *info, qel_section *eh_frame, const cie_fde_entry *ent, eh_gc_mark_hook_fn hook,
                   elf_reloc_cookie *cookie) {
  size_t count = (size_t)(cookie->relend - cookie->rels);
  // Starts at the entry's own first relocation. Limiting the index to the count keeps the pointer
  // inside the array if the cookie holds fewer relocations.
  cookie->rel = cookie->rels + std::min<size_t>(ent->reloc_index, count);
  for (qel_vma end = (qel_vma)ent->offset + ent->size; cookie->rel < cookie->relend && cookie->rel->r_offset < end;
       cookie->rel++)
    if (!_qel_elf_gc_mark_reloc(info, eh_frame, hook, cookie))
      return false;
  return true;
}

}  // namespace

// Called when a code section is kept: what its frame entries refer to, such as the LSDA through
// the FDE and the personality through the CIE, has to be kept as well. Without parsed records
// there is nothing to mark, and that is a success.
bool _qel_elf_gc_mark_fdes(qel_link_info *info, qel_section *code_sec, qel_section *eh_frame,
                           eh_gc_mark_hook_fn gc_mark_hook, elf_reloc_cookie *cookie) {
  eh_frame_section_info *sec_info = eh_frame->sec_info_kind == sec_info_eh_frame && eh_frame->format_data != nullptr
                                        ? static_cast<eh_frame_section_info *>(elf_section_data_of(eh_frame)->sec_info)
                                        : nullptr;
  if (sec_info == nullptr || code_sec->format_data == nullptr)
    return true;
  const cie_fde_entry *first = sec_info->entries, *last = first + sec_info->count;
  for (auto *fde = static_cast<cie_fde_entry *>(elf_section_data_of(code_sec)->fde_list); fde != nullptr;
       fde = fde->u.fde.next_for_section) {
    // Entries of another .eh_frame of the file have no relocations here.
    if (fde < first || fde >= last)
      continue;
    if (!gc_mark_entry(info, eh_frame, fde, gc_mark_hook, cookie))
      return false;
    cie_fde_entry *cie = fde->u.fde.cie_inf;
    // The flag is set before the CIE's relocations are followed, so a CIE shared by many FDEs is
    // marked once.
    if (cie != nullptr && !cie->u.cie.gc_mark) {
      cie->u.cie.gc_mark = 1;
      if (!gc_mark_entry(info, eh_frame, cie, gc_mark_hook, cookie))
        return false;
    }
  }
  return true;
}

namespace {

// The size an entry will have in the output. The discard step lays out the offsets with it and the
// writer fills exactly that space, so both must get the same answer; the flags it reads may not
// change in between.
unsigned int output_size(const cie_fde_entry *ent, unsigned int ptr_size) {
  if (ent->removed)
    return 0;
  if (ent->size == 4)
    return 4;
  unsigned int size = ent->size;
  // In a CIE each addition costs a letter and a data byte; in an FDE it is just the zero
  // augmentation length. A trimmed CIE of 17 bytes that gains both 'z' and 'R' has 21 and is
  // rounded to 24 for 8-byte pointers.
  if (ent->cie) {
    if (ent->add_augmentation_size)
      size += 2;
    if (ent->u.cie.add_fde_encoding)
      size += 2;
  } else if (ent->add_augmentation_size) {
    size++;
  }
  return (size + ptr_size - 1) & ~(ptr_size - 1);
}

// The bytes the rewriting inserts before an entry's first relocated field.
unsigned int added_bytes(const cie_fde_entry *ent) {
  // This matches the 2 bytes per addition in output_size, without the padding, as padding comes at
  // the end.
  if (ent->cie)
    return (ent->add_augmentation_size + ent->u.cie.add_fde_encoding) * 2;
  return ent->add_augmentation_size;
}

// A field hashed here must also be compared in cie_equal, or equal CIEs could land in different
// slots. The reverse is allowed: local_personality is compared but not hashed.
hashval_t cie_hash(const cie_record *c) {
  hashval_t h = iterative_hash(&c->length, sizeof c->length, 0);
  h = iterative_hash(&c->version, sizeof c->version, h);
  h = iterative_hash(c->augmentation, strlen(c->augmentation) + 1, h);
  h = iterative_hash(&c->code_align, sizeof c->code_align, h);
  h = iterative_hash(&c->data_align, sizeof c->data_align, h);
  h = iterative_hash(&c->ra_column, sizeof c->ra_column, h);
  h = iterative_hash(&c->augmentation_size, sizeof c->augmentation_size, h);
  h = iterative_hash(&c->personality, sizeof c->personality, h);
  h = iterative_hash(&c->output_sec, sizeof c->output_sec, h);
  h = iterative_hash(&c->per_encoding, sizeof c->per_encoding, h);
  h = iterative_hash(&c->lsda_encoding, sizeof c->lsda_encoding, h);
  h = iterative_hash(&c->fde_encoding, sizeof c->fde_encoding, h);
  h = iterative_hash(&c->initial_insn_length, sizeof c->initial_insn_length, h);
  unsigned int n = std::min<unsigned int>(c->initial_insn_length, sizeof c->initial_instructions);
  return iterative_hash(c->initial_instructions, n, h);
}

hashval_t cie_stored_hash(const void *e) {
  return static_cast<const cie_record *>(e)->hash;
}

// CIEs merge only within one output section. The old "eh" form is never equal to anything, nor is
// a CIE whose instructions did not fit the array.
int cie_equal(const void *e1, const void *e2) {
  auto *a = static_cast<const cie_record *>(e1), *b = static_cast<const cie_record *>(e2);
  return a->hash == b->hash && a->length == b->length && a->version == b->version &&
         a->local_personality == b->local_personality && strcmp(a->augmentation, b->augmentation) == 0 &&
         strcmp(a->augmentation, "eh") != 0 && a->code_align == b->code_align && a->data_align == b->data_align &&
         a->ra_column == b->ra_column && a->augmentation_size == b->augmentation_size &&
         memcmp(&a->personality, &b->personality, sizeof a->personality) == 0 && a->output_sec == b->output_sec &&
         a->per_encoding == b->per_encoding && a->lsda_encoding == b->lsda_encoding &&
         a->fde_encoding == b->fde_encoding && a->initial_insn_length == b->initial_insn_length &&
         a->initial_insn_length <= sizeof a->initial_instructions &&
         memcmp(a->initial_instructions, b->initial_instructions, a->initial_insn_length) == 0;
}

// Returns the CIE that an FDE should use: its own or an equal one kept earlier. The first FDE to
// ask decides; later ones get the answer from `removed` and `merged`. A return of cie_inf from the
// middle keeps the CIE unmerged, which is correct but saves no space.
cie_fde_entry *find_merged_cie(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie,
                               cie_fde_entry *cie_inf) {
  if (!cie_inf->removed)
    return cie_inf;
  if (cie_inf->u.cie.merged)
    return cie_inf->u.cie.u.merged_with;
  cie_record *cie = cie_inf->u.cie.u.full_cie;
  // The CIE counts as kept from here until an equal one turns up below. Its section is noted
  // because FDEs of other sections may end up pointing to it.
  cie_inf->removed = 0;
  cie_inf->u.cie.u.sec = sec;
  if (cie == nullptr)
    return cie_inf;

  if (cie->per_encoding != DW_EH_PE_omit) {
    bool binds_local = false;
    uint64_t index = cie->personality.reloc_index;
    // Clears the whole value first, since the personality is hashed and compared as raw bytes.
    cie->personality.val = 0;
    if (index >= (uint64_t)(cookie->relend - cookie->rels))
      return cie_inf;
    elf_internal_rela *rel = cookie->rels + index;
    // The symbol index is in the upper 32 bits of r_info for 64-bit files and above the low 8 bits
    // for 32-bit ones: 0x503 is symbol 5 there.
    unsigned long r_symndx =
        (unsigned long)(rel->r_info >> (elf_elfheader(file)->e_ident[EI_CLASS] == ELFCLASS64 ? 32 : 8));
    // The second test covers tables with mixed locals and globals, where an index below
    // locsymcount may still be a global.
    if (r_symndx >= cookie->locsymcount ||
        (cookie->locsyms != nullptr && ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) != STB_LOCAL)) {
      elf_link_hash_entry *h = elf_reloc_cookie_global(cookie, r_symndx);
      if (h == nullptr)
        return cie_inf;
      h = elf_follow_link(h);
      cie->personality.h = h;
      binds_local = _qel_elf_symbol_refs_local_p(h, info, false);
    } else {
      if (cookie->locsyms == nullptr)
        return cie_inf;
      elf_internal_sym *sym = &cookie->locsyms[r_symndx];
      qel_section *sym_sec = qel_section_from_elf_index(file, sym->st_shndx);
      if (sym_sec == nullptr)
        return cie_inf;
      // If this section was dropped as a duplicate, the copy that was kept has the address that
      // counts.
      if (sym_sec->kept_section != nullptr)
        sym_sec = sym_sec->kept_section;
      if (sym_sec->output_section == nullptr)
        return cie_inf;
      cie->local_personality = 1;
      // A local personality is compared by its final address, so CIEs from different files match
      // if they reach the same routine. 0x10 in a section at offset 0x200 of an output section at
      // 0x401000 gives 0x401210.
      cie->personality.val = sym->st_value + sym_sec->output_offset + sym_sec->output_section->vma;
      binds_local = true;
    }
    // A personality inside this shared library has a fixed distance from the CIE, so an absolute
    // pointer can become pc-relative and needs no run-time relocation.
    if (binds_local && info->shared && (cie->per_encoding & eh_pe_application_bits) == DW_EH_PE_absptr &&
        can_make_relative(file, info, sec)) {
      cie_inf->u.cie.make_per_encoding_relative = 1;
      cie_inf->u.cie.per_encoding_relative = 1;
    }
  }

  // Must be set before hashing, as the output section is part of the hash.
  cie->output_sec = sec->output_section;
  cie->hash = cie_hash(cie);
  eh_frame_hdr_info *hi = hdr_info(info);
  if (hi->cies == nullptr) {
    hi->cies = htab_try_create(1, cie_stored_hash, cie_equal, free);
    if (hi->cies == nullptr)
      return cie_inf;
  }
  void **slot = htab_find_slot_with_hash(hi->cies, cie, cie->hash, INSERT);
  if (slot == nullptr)
    return cie_inf;
  auto *kept = static_cast<cie_record *>(*slot);
  if (kept == nullptr) {
    // The table stores a heap copy, because the original belongs to an array freed at the end of
    // this section's discard step. The table frees the copies with `free`.
    auto *copy = static_cast<cie_record *>(malloc(sizeof *cie));
    if (copy == nullptr)
      return cie_inf;
    *copy = *cie;
    *slot = copy;
    return cie_inf;
  }
  // An equal CIE exists, so this one is removed again and points to it from now on.
  cie_fde_entry *new_cie_inf = kept->cie_inf;
  cie_inf->removed = 1;
  cie_inf->u.cie.merged = 1;
  cie_inf->u.cie.u.merged_with = new_cie_inf;
  // The FDEs of this CIE now depend on the other one, so their wish for pc-relative LSDA pointers
  // moves along with them.
  if (cie_inf->u.cie.make_lsda_relative)
    new_cie_inf->u.cie.make_lsda_relative = 1;
  return new_cie_inf;
}

eh_frame_section_info *section_info(qel_section *sec) {
  if (sec->sec_info_kind != sec_info_eh_frame || sec->format_data == nullptr)
    return nullptr;
  return static_cast<eh_frame_section_info *>(elf_section_data_of(sec)->sec_info);
}

}  // namespace

// Decides which entries stay, merges CIEs and assigns the new offsets. No bytes move yet;
// _qel_elf_write_section_eh_frame does that. Returns whether the section's size changed, and false
// for an unparsed one.
bool _qel_elf_discard_section_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec,
                                       eh_reloc_symbol_deleted_fn reloc_symbol_deleted, elf_reloc_cookie *cookie) {
  eh_frame_section_info *sec_info = section_info(sec);
  if (sec_info == nullptr)
    return false;
  eh_frame_hdr_info *hi = hdr_info(info);
  unsigned int ptr_size = address_size(file, sec);
  for (cie_fde_entry *ent = sec_info->entries; ent < sec_info->entries + sec_info->count; ent++) {
    if (ent->size == 4) {
      // Only the last input of the output section keeps its terminator.
      ent->removed = sec->link_order_head.s != nullptr;
      continue;
    }
    // A CIE is not judged by itself: it stays if a kept FDE refers to it.
    if (ent->cie)
      continue;
    bool keep;
    if ((sec->flags & sec_linker_created) != 0 && cookie->rels == nullptr) {
      // A linker-made FDE (the PLT's) describes code when its address
      // range is not 0: its initial location is written only by the final
      // link, after this step.
      unsigned int width = encoded_width(ent->fde_encoding, ptr_size);
      qel_cursor fde(qel_span{sec->contents, sec->size}, frame_order(file));
      uint64_t range = 0;
      // The address range follows the initial location: for an FDE at 0x18 with width 4 it is at
      // 0x18 + 8 + 4 = 0x24.
      keep = width != 0 && sec->contents != nullptr && fde.seek((qel_vma)ent->offset + 8 + width) &&
             fde.uint(width, &range) && range != 0;
    } else {
      cookie->rel = cookie->rels + ent->reloc_index;
      bool placed = cookie->rel < cookie->relend && cookie->rel->r_offset == (qel_vma)ent->offset + 8;
      QEL_ASSERT(module, placed);
      // The relocation of the initial location tells whether the code is gone. If it is not where
      // it should be, the FDE is kept, the cautious choice.
      keep = !placed || !reloc_symbol_deleted(ent->offset + 8, cookie);
    }
    if (!keep)
      continue;
    // In a shared library these encodings leave the address to be settled at load time, so a table
    // sorted at link time cannot cover the FDE.
    if (info->shared && (((ent->fde_encoding & eh_pe_application_bits) == DW_EH_PE_absptr && !ent->make_relative) ||
                         (ent->fde_encoding & eh_pe_application_bits) == DW_EH_PE_aligned)) {
      hi->table = false;
      info->callbacks->einfo("%P: fde encoding in %B(%A) prevents .eh_frame_hdr table being created.\n", file, sec);
    }
    ent->removed = 0;
    // The count determines the size of the header table and of the search array, so it must be
    // final before either is made.
    hi->fde_count++;
    ent->u.fde.cie_inf = find_merged_cie(file, info, sec, cookie, ent->u.fde.cie_inf);
  }
  free(sec_info->cies);
  sec_info->cies = nullptr;
  // CIEs no FDE chose still point into the freed records.
  for (cie_fde_entry *ent = sec_info->entries; ent < sec_info->entries + sec_info->count; ent++)
    if (ent->cie && ent->removed && !ent->u.cie.merged)
      ent->u.cie.u.full_cie = nullptr;
  // Offsets are assigned in the existing order, with no gaps. The writer relies on that order to
  // move entries within one buffer.
  unsigned int offset = 0;
  for (cie_fde_entry *ent = sec_info->entries; ent < sec_info->entries + sec_info->count; ent++)
    if (!ent->removed) {
      ent->new_offset = offset;
      offset += output_size(ent, ptr_size);
    }
  // rawsize keeps the size before editing, which offset translation and the writer both need.
  sec->rawsize = sec->size;
  sec->size = offset;
  return offset != sec->rawsize;
}

// Translates an offset in the input section to its place after editing, or returns a special value
// when the bytes are gone or the field has become pc-relative and needs no run-time relocation.
qel_vma _qel_elf_eh_frame_section_offset(qel_file *, qel_link_info *, qel_section *sec, qel_vma offset) {
  eh_frame_section_info *sec_info = section_info(sec);
  if (sec_info == nullptr)
    return offset;
  // Past the old end, the distance from the end is preserved: with old size 0x60 and new size
  // 0x40, offset 0x68 becomes 0x48.
  if (offset >= sec->rawsize)
    return offset - sec->rawsize + sec->size;
  // A binary search, possible because the entries were recorded in section order and do not
  // overlap.
  unsigned int lo = 0, hi = sec_info->count, mid = 0;
  bool found = false;
  while (lo < hi) {
    mid = (lo + hi) / 2;
    if (offset < sec_info->entries[mid].offset)
      hi = mid;
    else if (offset >= (qel_vma)sec_info->entries[mid].offset + sec_info->entries[mid].size)
      lo = mid + 1;
    else {
      found = true;
      break;
    }
  }
  QEL_ASSERT(module, found);
  if (!found)
    return qel_offset_removed;
  cie_fde_entry *ent = &sec_info->entries[mid];
  if (ent->removed)
    return qel_offset_removed;
  // The personality pointer itself; personality_offset counts from byte 8 of the entry.
  if (ent->cie && ent->u.cie.make_per_encoding_relative &&
      offset == (qel_vma)ent->offset + 8 + ent->u.cie.personality_offset)
    return qel_offset_relative_in_place;
  if (!ent->cie) {
    if (ent->make_relative && offset == (qel_vma)ent->offset + 8)
      return qel_offset_relative_in_place;
    cie_fde_entry *cie = ent->u.fde.cie_inf;
    if (cie != nullptr && cie->u.cie.make_lsda_relative && offset == (qel_vma)ent->offset + 8 + ent->lsda_offset)
      return qel_offset_relative_in_place;
  }
  if (ent->set_loc != nullptr && ent->make_relative)
    for (unsigned int i = 1; i <= ent->set_loc[0]; i++)
      if (offset == (qel_vma)ent->offset + 8 + ent->set_loc[i])
        return qel_offset_relative_in_place;
  // Moves the offset along with its entry and past the inserted bytes: a personality at 0x12 of a
  // CIE that stays at 0 and gains an 'R' ends up at 0x14. An FDE's initial location lies before
  // the added byte, but such an FDE is also make_relative and was answered above.
  return offset - ent->offset + ent->new_offset + added_bytes(ent);
}

namespace {

// Rewrites a CIE for the pc-relative encodings; `buf` is the entry in the
// edited contents (already at its new offset, `size` its output size).
void rewrite_cie(qel_file *output, qel_file *file, qel_section *sec, cie_fde_entry *ent, qel_byte *contents,
                 qel_byte *entry, unsigned int ptr_size) {
  qel_size size = output_size(ent, ptr_size);
  qel_byte *end = entry + size;
  // The fields before the augmentation data: length, id, version, the
  // augmentation string, the address and segment sizes of version 4, and
  // the alignments and the return column. The three numbers are skipped as
  // LEB128 numbers even in version 1, whose return column is one byte (the
  // same for a column below 0x80), and a number that cannot be skipped
  // leaves the cursor where it was.
  qel_cursor fields(qel_span{entry, size}, frame_order(file));
  uint8_t version;
  std::string_view augmentation;
  if (!fields.seek(8) || !fields.u8(&version) || !fields.cstring(&augmentation))
    return;
  if (version >= 4 && !fields.skip(2))
    return;
  (void)fields.skip_leb128();
  (void)fields.skip_leb128();
  (void)fields.skip_leb128();
  qel_byte *buf = entry + fields.position();
  // The augmentation string starts after 4 bytes of length, 4 of id and 1 of version.
  qel_byte *aug_str = entry + 9;
  unsigned int extra_letters = ent->add_augmentation_size + ent->u.cie.add_fde_encoding;
  unsigned int extra_data = extra_letters;  // one data byte per added letter
  if (*aug_str == 'z') {
    if (buf >= end)
      return;
    *buf += (qel_byte)extra_data;  // a one-byte length for the augmentations handled
    buf++;
  }
  if (extra_letters != 0) {
    // Room for the letters after the 'z' (or at the string start) and for
    // their data at the start of the augmentation data.
    qel_byte *letters_at = aug_str + (*aug_str == 'z' ? 1 : 0);
    // With an empty string the result is "zR", a length of 1 and the encoding byte, 4 bytes more
    // in total. With "zP" it is "zRP", and the new encoding goes in front of the personality data.
    qel_byte *data_at = buf;
    size_t tail = (size_t)(entry + ent->size - data_at);
    if (data_at + extra_letters + extra_data + tail > end)
      return;
    // The data has to move first: it goes further back, and shifting the string and the numbers
    // first would overwrite its beginning.
    memmove(data_at + extra_letters + extra_data, data_at, tail);
    memmove(letters_at + extra_letters, letters_at, (size_t)(data_at - letters_at));
    buf = data_at + extra_letters;
    qel_byte *letter = letters_at;
    // A new 'z' needs its length byte as the first data byte. The length does not count itself,
    // hence the 1 subtracted.
    if (ent->add_augmentation_size) {
      *letter++ = 'z';
      *buf++ = (qel_byte)(extra_data - 1);
    }
    if (ent->u.cie.add_fde_encoding) {
      QEL_ASSERT(module, (ent->fde_encoding & eh_pe_application_bits) == DW_EH_PE_absptr);
      *letter++ = 'R';
      *buf++ = pc_relative_encoding(DW_EH_PE_absptr, ptr_size);
    }
    aug_str = letter;
  } else if (*aug_str == 'z') {
    aug_str++;
  }
  // `aug_str` is now past the inserted letters and `buf` past their data, so this loop sees just
  // the original letters, each with its data in step.
  for (const char *p = reinterpret_cast<const char *>(aug_str); *p != '\0' && buf < end; p++) {
    switch (*p) {
    case 'L':
      if (ent->u.cie.make_lsda_relative)
        *buf = pc_relative_encoding(*buf, ptr_size);
      buf++;
      break;
    case 'R':
      if (ent->make_relative) {
        QEL_ASSERT(module, *buf == ent->fde_encoding);
        *buf = pc_relative_encoding(*buf, ptr_size);
      }
      buf++;
      break;
    case 'S': break;
    case 'P': {
      unsigned char per_encoding = *buf++;
      if (ent->u.cie.make_per_encoding_relative)
        buf[-1] = per_encoding = pc_relative_encoding(per_encoding, ptr_size);
      unsigned int width = encoded_width(per_encoding, ptr_size);
      if (width == 0)
        return;
      // Repeats the parser's padding, rounding up from the start of the contents.
      if ((per_encoding & eh_pe_application_bits) == DW_EH_PE_aligned)
        buf = contents + ((buf - contents + width - 1) & ~(qel_vma)(width - 1));
      if (buf + width > end)
        return;
      qel_vma value = read_value(output, buf, width, (per_encoding & DW_EH_PE_signed) != 0);
      // The stored address becomes a distance from the field, so the field's own output address is
      // subtracted.
      if (ent->u.cie.make_per_encoding_relative) {
        value -= sec->output_section->vma + sec->output_offset + (qel_vma)(buf - contents);
        write_value(output, buf, value, width);
      } else if (ent->u.cie.per_encoding_relative) {
        // The value was a distance from the old place. Moving the entry from 0x40 down to 0x28
        // puts the target 0x18 further away, and added bytes in front of the field bring it that
        // much closer.
        value += (qel_vma)ent->offset - ent->new_offset;
        value -= added_bytes(ent);
        write_value(output, buf, value, width);
      }
      buf += width;
      break;
    }
    default: QEL_ASSERT(module, false); return;
    }
  }
  (void)file;
}

}  // namespace

// Moves the kept entries to their new offsets, converts and corrects their pointers and collects
// the header's table rows, then writes the section. It needs relocated contents and the offsets
// from the discard step. An unparsed section is written as it is.
bool _qel_elf_write_section_eh_frame(qel_file *output, qel_link_info *info, qel_section *sec, qel_byte *contents) {
  eh_frame_section_info *sec_info = section_info(sec);
  qel_file *file = sec->owner;
  if (sec_info == nullptr)
    return qel_set_section_contents(output, sec->output_section, contents, (file_ptr)sec->output_offset, sec->size);
  unsigned int ptr_size = address_size(file, sec);
  QEL_ASSERT(module, ptr_size != 0);
  if (ptr_size == 0)
    return false;
  eh_frame_hdr_info *hi = hdr_info(info);
  // Allocated by the first section that gets here. If that fails the array stays null, and the
  // header is written without a table.
  if (hi->table && hi->array == nullptr && hi->fde_count != 0)
    hi->array = static_cast<eh_frame_search_entry *>(qel_zmalloc2(hi->fde_count, sizeof(eh_frame_search_entry)));
  // `contents` holds the larger of the old and the new size.
  qel_size raw = sec->rawsize != 0 ? sec->rawsize : sec->size;
  qel_size room = std::max(raw, sec->size);
  cie_fde_entry *first = sec_info->entries, *last = first + sec_info->count;

  // Entries keep their order, so moving up from the back and down from the
  // front never overwrites one not yet moved.
  for (cie_fde_entry *ent = last; ent-- > first;)
    if (!ent->removed && ent->new_offset > ent->offset && (qel_size)ent->new_offset + ent->size <= room)
      memmove(contents + ent->new_offset, contents + ent->offset, ent->size);
  for (cie_fde_entry *ent = first; ent < last; ent++)
    if (!ent->removed && ent->new_offset < ent->offset && (qel_size)ent->offset + ent->size <= room)
      memmove(contents + ent->new_offset, contents + ent->offset, ent->size);

  const elf_link_hash_table *htab = elf_hash_table(info);
  for (cie_fde_entry *ent = first; ent < last; ent++) {
    if (ent->removed)
      continue;
    unsigned int out_size = output_size(ent, ptr_size);
    qel_byte *buf = contents + ent->new_offset;
    // An entry that would not fit its space is left as it is, rather than written over its
    // neighbour.
    if ((qel_size)ent->new_offset + out_size > sec->size || ent->size > out_size) {
      QEL_ASSERT(module, false);
      continue;
    }
    if (ent->size == 4) {
      QEL_ASSERT(module, ent == last - 1);
      continue;
    }
    // The length field does not count its own 4 bytes and must cover the padding.
    write_value(output, buf, out_size - 4, 4);
    memset(buf + ent->size, 0, out_size - ent->size);  // DW_CFA_nop padding

    if (ent->cie) {
      if (ent->make_relative || ent->u.cie.make_lsda_relative || ent->u.cie.per_encoding_relative)
        rewrite_cie(output, file, sec, ent, contents, buf, ptr_size);
      continue;
    }
    cie_fde_entry *cie = ent->u.fde.cie_inf;
    qel_section *cie_sec = cie->u.cie.u.sec;
    // The distance is taken in the output section, because a merged CIE may be in another input
    // section. An FDE at 0x30 in a section at 0x100 has its id at 0x134; with its CIE at output
    // offset 0x40 the id becomes 0xf4.
    write_value(
        output, buf + 4,
        ((qel_vma)ent->new_offset + sec->output_offset + 4) - ((qel_vma)cie->new_offset + cie_sec->output_offset), 4);
    unsigned int width = encoded_width(ent->fde_encoding, ptr_size);
    if (width == 0 || 8 + 2 * (qel_size)width > ent->size) {
      QEL_ASSERT(module, false);
      continue;
    }
    qel_byte *field = buf + 8;
    qel_vma value = read_value(output, field, width, (ent->fde_encoding & DW_EH_PE_signed) != 0);
    // `address` becomes the absolute start of the code for the header table, while `value` is what
    // goes back into the field.
    qel_vma address = value;
    // A zero initial location is left zero under each encoding.
    if (value != 0) {
      switch (ent->fde_encoding & eh_pe_application_bits) {
      case DW_EH_PE_textrel: QEL_ASSERT(module, hi->array == nullptr); break;
      case DW_EH_PE_datarel: {
        unsigned int machine = elf_elfheader(output)->e_machine;
        if (machine != EM_386 && machine != EM_X86_64)
          info->callbacks->einfo("%P: DW_EH_PE_datarel unspecified for this architecture.\n");
        // These pointers are relative to the GOT symbol. The field needs no change, as its base
        // does not move with the entry; just the table address has to be computed.
        elf_link_hash_entry *got = htab->got_symbol;
        QEL_ASSERT(module, got != nullptr && elf_defined(got));
        if (got != nullptr && elf_defined(got))
          address += got->root.u.def.value + got->root.u.def.section->output_section->vma +
                     got->root.u.def.section->output_offset;
        break;
      }
      case DW_EH_PE_pcrel:
        // A distance of 0x1000 stored at offset 0x40 of a section at 0x400000 means address
        // 0x401048. After a move to 0x28 the field must hold 0x1018 to reach it. The address is
        // therefore computed from the old offset.
        value += (qel_vma)ent->offset - ent->new_offset;
        address += sec->output_section->vma + sec->output_offset + ent->offset + 8;
        break;
      default: break;
      }
      // The value is still absolute here: make_relative is not set for a CIE that already uses
      // pc-relative pointers, so the two corrections do not meet.
      if (ent->make_relative)
        value -= sec->output_section->vma + sec->output_offset + ent->new_offset + 8;
      write_value(output, field, value, width);
    }
    if (hi->array != nullptr && hi->array_count < hi->fde_count) {
      // A signed 32-bit address was widened with its sign; without the mask, code in the upper
      // half would sort wrongly.
      if (ptr_size == 4)
        address &= 0xffffffffu;
      hi->array[hi->array_count].initial_loc = address;
      hi->array[hi->array_count++].fde = sec->output_section->vma + sec->output_offset + ent->new_offset;
    }
    // Two cases share this branch: a pointer that was pc-relative before and needs correcting for
    // the move, and an absolute one that becomes pc-relative.
    if ((ent->lsda_encoding & eh_pe_application_bits) == DW_EH_PE_pcrel || cie->u.cie.make_lsda_relative) {
      unsigned int lsda_width = encoded_width(ent->lsda_encoding, ptr_size);
      qel_byte *lsda = buf + 8 + ent->lsda_offset;
      if (lsda_width != 0 && (qel_size)8 + ent->lsda_offset + lsda_width <= ent->size) {
        qel_vma lsda_value = read_value(output, lsda, lsda_width, (ent->lsda_encoding & DW_EH_PE_signed) != 0);
        // Zero means that the function has no LSDA, and it has to stay zero to keep that meaning.
        if (lsda_value != 0) {
          if ((ent->lsda_encoding & eh_pe_application_bits) == DW_EH_PE_pcrel)
            lsda_value += (qel_vma)ent->offset - ent->new_offset;
          else if (cie->u.cie.make_lsda_relative)
            lsda_value -= sec->output_section->vma + sec->output_offset + ent->new_offset + 8 + ent->lsda_offset;
          write_value(output, lsda, lsda_value, lsda_width);
        }
      }
    } else if (ent->add_augmentation_size) {
      // The augmentation length byte after the address range.
      qel_byte *aug = buf + 8 + 2 * width;
      // Opens a one-byte gap for the new length, which is 0 because the FDE has no augmentation
      // data. output_size has already counted this byte.
      memmove(aug + 1, aug, (size_t)(buf + ent->size - aug));
      *aug = 0;
    }
    if (ent->set_loc != nullptr) {
      // The new position of the bytes that set_loc offsets count from. This has to follow the
      // insertion above, as the added byte shifts the instructions.
      qel_vma n = (qel_vma)ent->new_offset + 8 + added_bytes(ent);
      for (unsigned int i = 1; i <= ent->set_loc[0]; i++) {
        qel_vma at = n + ent->set_loc[i];
        if (at + width > (qel_vma)ent->new_offset + out_size) {
          QEL_ASSERT(module, false);
          break;
        }
        qel_vma loc = read_value(output, contents + at, width, (ent->fde_encoding & DW_EH_PE_signed) != 0);
        if (loc == 0)
          continue;
        // Corrects for the move and for the added byte: from 0x40 to 0x28 with one byte added, `n`
        // is 0x31 and the distance grows by 0x48 - 0x31 = 0x17.
        if ((ent->fde_encoding & eh_pe_application_bits) == DW_EH_PE_pcrel)
          loc += (qel_vma)ent->offset + 8 - n;
        if (ent->make_relative)
          loc -= sec->output_section->vma + sec->output_offset + at;
        write_value(output, contents + at, loc, width);
      }
    }
  }
  return qel_set_section_contents(output, sec->output_section, contents, (file_ptr)sec->output_offset, sec->size);
}

// ---- The frame-header table ----

bool _qel_elf_eh_frame_present(qel_link_info *info) {
  // Looks for an input section with more than 8 bytes, so that terminators alone do not cause a
  // header to be made.
  qel_section *eh = qel_get_section_by_name(info->output_file, ".eh_frame");
  if (eh == nullptr)
    return false;
  for (qel_file *in = info->input_files; in != nullptr; in = in->link_next)
    for (qel_section *s = in->sections; s != nullptr; s = s->next)
      if (s->output_section == eh && strcmp(s->name, ".eh_frame") == 0 && s->size > 8)
        return true;
  return false;
}

// Either drops the header section for good, with a null hdr_section telling later steps to skip
// it, or asks for the table. It has to come before parsing, since a parse error takes back the
// `table` set here.
bool _qel_elf_maybe_strip_eh_frame_hdr(qel_link_info *info) {
  eh_frame_hdr_info *hi = hdr_info(info);
  if (hi->hdr_section == nullptr)
    return true;
  if ((hi->hdr_section->output_section != nullptr && qel_is_abs_section(hi->hdr_section->output_section)) ||
      !info->eh_frame_hdr || !_qel_elf_eh_frame_present(info)) {
    hi->hdr_section->flags |= sec_exclude;
    hi->hdr_section = nullptr;
    return true;
  }
  hi->table = true;
  return true;
}

// Sizes the header once all sections have been through the discard step and fde_count is final.
// The table of merged CIEs has done its work by then and is released.
bool _qel_elf_discard_section_eh_frame_hdr(qel_file *output, qel_link_info *info) {
  eh_frame_hdr_info *hi = hdr_info(info);
  if (hi->cies != nullptr) {
    htab_delete(hi->cies);
    hi->cies = nullptr;
  }
  if (hi->hdr_section == nullptr)
    return false;
  qel_section *sec = hi->hdr_section;
  // The fixed part takes 8 bytes, the count 4 and a row 8, so a table for 3 FDEs makes 8 + 4 + 24
  // = 36 bytes.
  sec->size = 8;
  if (hi->table)
    sec->size += 4 + (qel_size)hi->fde_count * 8;
  elf_tdata(output)->eh_frame_hdr_section = sec;
  return true;
}

// Can be called at any stage and more than once, because the released pointers are set to null.
void _qel_elf_eh_frame_hdr_info_free(eh_frame_hdr_info *hi) {
  if (hi->cies != nullptr)
    htab_delete(hi->cies);
  hi->cies = nullptr;
  free(hi->array);
  hi->array = nullptr;
  hi->array_count = 0;
}

// Stores the distance from the field to the target and returns the encoding that describes it. A
// target at 0x402000 and a field at 0x401f04 give 0xfc.
unsigned char _qel_elf_encode_eh_address(qel_file *, qel_link_info *, qel_section *osec, qel_vma offset,
                                         qel_section *loc_sec, qel_vma loc_offset, qel_vma *encoded) {
  *encoded = osec->vma + offset - (loc_sec->output_section->vma + loc_sec->output_offset + loc_offset);
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}

// Has to run after the .eh_frame sections were written, as they fill the array. A missing header
// section is a success.
bool _qel_elf_write_section_eh_frame_hdr(qel_file *output, qel_link_info *info) {
  eh_frame_hdr_info *hi = hdr_info(info);
  qel_section *sec = hi->hdr_section;
  if (sec == nullptr)
    return true;
  auto *contents = static_cast<qel_byte *>(qel_zmalloc(sec->size != 0 ? sec->size : 1));
  if (contents == nullptr)
    return false;
  qel_section *eh_frame = qel_get_section_by_name(output, ".eh_frame");
  if (eh_frame == nullptr || sec->size < 8) {
    free(contents);
    return false;
  }
  const elf_backend_data *bed = get_elf_backend_data(output);
  qel_vma eh_frame_ptr = 0;
  // The format version. The next three bytes are the encodings of the .eh_frame pointer, of the
  // count and of the table; the pointer itself sits at offset 4, which is the location passed
  // below.
  contents[0] = 1;
  contents[1] = bed->encode_eh_address != nullptr
                    ? bed->encode_eh_address(output, info, eh_frame, 0, sec, 4, &eh_frame_ptr)
                    : _qel_elf_encode_eh_address(output, info, eh_frame, 0, sec, 4, &eh_frame_ptr);
  // The table is written only if every counted FDE delivered its row. If one was skipped, the
  // encodings say omitted, and a reader has to search .eh_frame instead.
  bool with_table =
      hi->array != nullptr && hi->array_count == hi->fde_count && sec->size >= 12 + (qel_size)hi->fde_count * 8;
  contents[2] = with_table ? DW_EH_PE_udata4 : DW_EH_PE_omit;
  contents[3] = with_table ? DW_EH_PE_datarel | DW_EH_PE_sdata4 : DW_EH_PE_omit;
  output->target->put_32(eh_frame_ptr, contents + 4);
  if (with_table) {
    output->target->put_32(hi->fde_count, contents + 8);
    // The rows must ascend by code address, since the unwinder finds a function by binary search.
    std::sort(hi->array, hi->array + hi->fde_count, [](const eh_frame_search_entry &a, const eh_frame_search_entry &b) {
      return a.initial_loc < b.initial_loc;
    });
    // Rows hold distances from the header's output section, which is what datarel means in this
    // table. Row 2 has its code address at byte 28 and its FDE address at byte 32.
    qel_vma base = sec->output_section->vma;
    for (unsigned int i = 0; i < hi->fde_count; i++) {
      output->target->put_32(hi->array[i].initial_loc - base, contents + 12 + i * 8);
      output->target->put_32(hi->array[i].fde - base, contents + 16 + i * 8);
    }
  }
  bool ok = qel_set_section_contents(output, sec->output_section, contents, (file_ptr)sec->output_offset, sec->size);
  free(contents);
  return ok;
}

// ---- The relocation cursor ----

bool init_reloc_cookie(elf_reloc_cookie *cookie, qel_link_info *info, qel_file *file) {
  elf_obj_data *tdata = elf_tdata(file);
  elf_internal_shdr *symtab_hdr = &tdata->symtab_hdr;
  *cookie = {};
  cookie->input_file = file;
  cookie->sym_hashes = elf_sym_hashes(file);
  cookie->bad_symtab = tdata->bad_symtab;
  unsigned long sym_size = elf_size_of(file)->sym_size;
  // In a bad table locals and globals are mixed, so all symbols are read and the globals are
  // indexed from 0. Otherwise sh_info separates the two.
  if (cookie->bad_symtab) {
    cookie->locsymcount = sym_size != 0 ? (unsigned long)(symtab_hdr->sh_size / sym_size) : 0;
    cookie->extsymoff = 0;
  } else {
    cookie->locsymcount = symtab_hdr->sh_info;
    cookie->extsymoff = symtab_hdr->sh_info;
  }
  // Shifting r_info right by this amount yields the symbol index.
  cookie->r_sym_shift = elf_elfheader(file)->e_ident[EI_CLASS] == ELFCLASS64 ? 32 : 8;
  if (cookie->locsymcount != 0) {
    cookie->locsyms = qel_elf_get_elf_syms(file, symtab_hdr, cookie->locsymcount, 0, nullptr, nullptr, nullptr);
    if (cookie->locsyms == nullptr) {
      // Every walk that needs the cookie stops here; the link must fail
      // rather than go on with the file's relocations unread.
      info->callbacks->einfo("%P%X: can not read symbols: %E\n");
      return false;
    }
  }
  return true;
}

// Maps a relocation's symbol index to its global entry, or null for a local index or one past the
// symbol table. sym_hashes starts at the first global: with extsymoff 4, index 7 is element 3.
elf_link_hash_entry *elf_reloc_cookie_global(const elf_reloc_cookie *cookie, uint64_t r_symndx) {
  if (cookie->sym_hashes == nullptr || r_symndx < cookie->extsymoff)
    return nullptr;
  qel_file *file = cookie->input_file;
  unsigned int sym_size = elf_size_of(file)->sym_size;
  uint64_t count = sym_size != 0 ? elf_tdata(file)->symtab_hdr.sh_size / sym_size : 0;
  if (r_symndx >= count)
    return nullptr;
  return cookie->sym_hashes[r_symndx - cookie->extsymoff];
}

void fini_reloc_cookie(elf_reloc_cookie *cookie, qel_file *) {
  free(cookie->locsyms);
  cookie->locsyms = nullptr;
}

bool init_reloc_cookie_rels(elf_reloc_cookie *cookie, qel_link_info *info, qel_file *file, qel_section *sec) {
  if (sec->reloc_count == 0) {
    cookie->rels = nullptr;
    cookie->relend = nullptr;
  } else {
    // With keep_memory the reader may cache the array on the section; fini_reloc_cookie_rels tells
    // the two cases apart by comparing pointers.
    cookie->rels = _qel_elf_link_read_relocs(file, sec, nullptr, nullptr, info->keep_memory);
    if (cookie->rels == nullptr)
      return false;
    cookie->relend = cookie->rels + sec->reloc_count * elf_size_of(file)->relocs_per_external;
    // The walks go forward only: relocations in offset order.
    if (!std::is_sorted(cookie->rels, cookie->relend, [](const elf_internal_rela &a, const elf_internal_rela &b) {
          return a.r_offset < b.r_offset;
        })) {
      // A cached array is shared with other users and must keep its order, so a copy is sorted
      // instead. Its pointer differs from the cached one, and so it is freed at the end.
      if (elf_section_data_of(sec)->relocs == cookie->rels) {
        auto *copy =
            static_cast<elf_internal_rela *>(qel_malloc2(cookie->relend - cookie->rels, sizeof(elf_internal_rela)));
        if (copy == nullptr)
          return false;
        std::copy(cookie->rels, cookie->relend, copy);
        cookie->relend = copy + (cookie->relend - cookie->rels);
        cookie->rels = copy;
      }
      // Stable, because relocations at the same offset may have to be applied in their given
      // order.
      std::stable_sort(cookie->rels, cookie->relend,
                       [](const elf_internal_rela &a, const elf_internal_rela &b) { return a.r_offset < b.r_offset; });
    }
  }
  cookie->rel = cookie->rels;
  return true;
}

void fini_reloc_cookie_rels(elf_reloc_cookie *cookie, qel_section *sec) {
  // Frees the array only if the section does not hold it, which covers both an uncached array and
  // a sorted copy.
  if (cookie->rels != nullptr && elf_section_data_of(sec)->relocs != cookie->rels)
    free(cookie->rels);
  cookie->rels = cookie->rel = cookie->relend = nullptr;
}

// Sets up symbols and relocations together. If the relocations fail, the symbols are released
// here, so the caller has nothing to clean up after a false result.
bool init_reloc_cookie_for_section(elf_reloc_cookie *cookie, qel_link_info *info, qel_section *sec) {
  if (!init_reloc_cookie(cookie, info, sec->owner))
    return false;
  if (!init_reloc_cookie_rels(cookie, info, sec->owner, sec)) {
    fini_reloc_cookie(cookie, sec->owner);
    return false;
  }
  return true;
}

void fini_reloc_cookie_for_section(elf_reloc_cookie *cookie, qel_section *sec) {
  fini_reloc_cookie_rels(cookie, sec);
  fini_reloc_cookie(cookie, sec->owner);
}
