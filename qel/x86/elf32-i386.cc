// The i386 ELF back end: relocation types, the hooks that reading calls,
// the machine's own steps of relocation, scanning and finishing with the
// record that hands them to the shared skeletons (elfxx-x86.h), and the
// elf32-i386 target vector.
#include <cstring>

#include "qel/elf/elf-target.h"
#include "qel/elflink/elf-ifunc.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-gc.h"
#include "qel/x86/elfxx-x86-tls.h"
#include "qel/x86/elfxx-x86.h"
#include "qel/core/reloc.h"

namespace {

// The arguments become a plain aggregate in the order given, so the columns must keep the member
// order of reloc_howto. `size` is a field-size enumerator, while `bitsize` counts bits.
#define HOWTO(type, rightshift, size, bitsize, pcrel, bitpos, complain, special, name, inplace, src, dst, pcrel_off)   \
  { type, rightshift, size, bitsize, pcrel, bitpos, complain, special, name, inplace, src, dst, pcrel_off }

// Rows in type order: types 0 to 10, 14 to 23, 32 to 43, then 250 and 251
// (11 to 13 and 24 to 31 are not described; 38 is an empty row).
const reloc_howto elf_howto_table[] = {
    HOWTO(0, 0, reloc_field_1, 0, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_NONE", true, 0, 0, false),
    HOWTO(1, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_32", true, 0xffffffff,
          0xffffffff, false),
    HOWTO(2, 0, reloc_field_4, 32, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_PC32", true, 0xffffffff,
          0xffffffff, true),
    HOWTO(3, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOT32", true, 0xffffffff,
          0xffffffff, false),
    HOWTO(4, 0, reloc_field_4, 32, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_PLT32", true, 0xffffffff,
          0xffffffff, true),
    HOWTO(5, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_COPY", true, 0xffffffff,
          0xffffffff, false),
    HOWTO(6, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GLOB_DAT", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(7, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_JUMP_SLOT", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(8, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_RELATIVE", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(9, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOTOFF", true, 0xffffffff,
          0xffffffff, false),
    HOWTO(10, 0, reloc_field_4, 32, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOTPC", true, 0xffffffff,
          0xffffffff, true),
    HOWTO(14, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_TPOFF", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(15, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_IE", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(16, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GOTIE", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(17, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LE", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(18, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GD", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(19, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDM", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(20, 0, reloc_field_2, 16, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_16", true, 0xffff,
          0xffff, false),
    HOWTO(21, 0, reloc_field_2, 16, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_PC16", true, 0xffff,
          0xffff, true),
    HOWTO(22, 0, reloc_field_1, 8, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_8", true, 0xff, 0xff,
          false),
    HOWTO(23, 0, reloc_field_1, 8, true, 0, complain_signed, qel_elf_generic_reloc, "R_386_PC8", true, 0xff, 0xff,
          true),
    HOWTO(32, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDO_32", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(33, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_IE_32", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(34, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LE_32", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(35, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DTPMOD32", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(36, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DTPOFF32", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(37, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_TPOFF32", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(38, 0, reloc_field_1, 0, false, 0, complain_dont, nullptr, nullptr, false, 0, 0, false),
    HOWTO(39, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GOTDESC", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(40, 0, reloc_field_1, 0, false, 0, complain_dont, qel_elf_generic_reloc, "R_386_TLS_DESC_CALL", false, 0, 0,
          false),
    HOWTO(41, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DESC", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(42, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_IRELATIVE", true,
          0xffffffff, 0xffffffff, false),
    // Today's assemblers write GOT loads that a linker may relax as type 43;
    // it is linked exactly as R_386_GOT32.
    HOWTO(43, 0, reloc_field_4, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOT32X", true,
          0xffffffff, 0xffffffff, false),
    HOWTO(250, 0, reloc_field_4, 0, false, 0, complain_dont, nullptr, "R_386_ZAQ_VTINHERIT", false, 0, 0, false),
    HOWTO(251, 0, reloc_field_4, 0, false, 0, complain_dont, _qel_elf_rel_vtable_reloc_fn, "R_386_ZAQ_VTENTRY", false,
          0, 0, false),
};

#undef HOWTO

// 11 + 10 + 12 + 2 rows make 35. The number also serves as the "no row" answer of
// elf_i386_row_of_type, so callers must compare against it before they index the table.
constexpr unsigned int table_size = sizeof elf_howto_table / sizeof elf_howto_table[0];

// The row of a type, or table_size for a type without one.
constexpr unsigned int elf_i386_row_of_type(unsigned int r_type) {
  // Types 0 to 10 sit at their own index. The type is unsigned, so no lower bound is needed.
  if (r_type <= R_386_GOTPC)
    return r_type;
  // The three missing types 11 to 13 are taken off: 14 gives row 11 and 23 gives row 20.
  if (r_type >= R_386_TLS_TPOFF && r_type <= R_386_PC8)
    return r_type - 3;
  // Eight more types, 24 to 31, are missing, which makes 11 in all: 32 gives row 21 and 43 gives
  // row 32. A row added to this range needs the upper bound moved as well.
  if (r_type >= R_386_TLS_LDO_32 && r_type <= R_386_GOT32X)
    return r_type - 11;
  // Counted from the end of the table: 250 - (250 - 33) is row 33 and 251 is row 34. These two
  // rows must therefore stay last, but rows added before them need no change here.
  if (r_type == R_386_ZAQ_VTINHERIT || r_type == R_386_ZAQ_VTENTRY)
    return r_type - (R_386_ZAQ_VTINHERIT - (table_size - 2));
  // Types in the gaps and beyond the ranges, such as 12, 30 or 100, end here with 35.
  return table_size;
}

}  // namespace

// The comparison ignores case, so "r_386_pc32" finds R_386_PC32. R_386_GOT32X can be found this
// way although elf_i386_reloc_map has no code for it.
const reloc_howto *elf_i386_reloc_name_lookup(qel_file *, const char *r_name) {
  // The row of type 38 has a null name, which must be skipped before strcasecmp reads it.
  for (const reloc_howto &h : elf_howto_table)
    if (h.name != nullptr && strcasecmp(h.name, r_name) == 0)
      return &h;
  return nullptr;
}

namespace {

// Generic relocation codes and the i386 types that stand for them.
struct elf_i386_code_map_row {
  qel_reloc_code_real code;
  unsigned int type;
};
// The rows hold relocation types, not table indexes; elf_i386_reloc_type_lookup converts them. Two
// codes, QEL_RELOC_32 and QEL_RELOC_CTOR, share R_386_32, so the map cannot be turned round to
// give one code for a type.
const elf_i386_code_map_row elf_i386_reloc_map[] = {
    {QEL_RELOC_NONE, R_386_NONE},
    {QEL_RELOC_32, R_386_32},
    {QEL_RELOC_CTOR, R_386_32},
    {QEL_RELOC_32_PCREL, R_386_PC32},
    {QEL_RELOC_16, R_386_16},
    {QEL_RELOC_16_PCREL, R_386_PC16},
    {QEL_RELOC_8, R_386_8},
    {QEL_RELOC_8_PCREL, R_386_PC8},
    {QEL_RELOC_386_GOT32, R_386_GOT32},
    {QEL_RELOC_386_PLT32, R_386_PLT32},
    {QEL_RELOC_386_COPY, R_386_COPY},
    {QEL_RELOC_386_GLOB_DAT, R_386_GLOB_DAT},
    {QEL_RELOC_386_JUMP_SLOT, R_386_JUMP_SLOT},
    {QEL_RELOC_386_RELATIVE, R_386_RELATIVE},
    {QEL_RELOC_386_GOTOFF, R_386_GOTOFF},
    {QEL_RELOC_386_GOTPC, R_386_GOTPC},
    {QEL_RELOC_386_TLS_TPOFF, R_386_TLS_TPOFF},
    {QEL_RELOC_386_TLS_IE, R_386_TLS_IE},
    {QEL_RELOC_386_TLS_GOTIE, R_386_TLS_GOTIE},
    {QEL_RELOC_386_TLS_LE, R_386_TLS_LE},
    {QEL_RELOC_386_TLS_GD, R_386_TLS_GD},
    {QEL_RELOC_386_TLS_LDM, R_386_TLS_LDM},
    {QEL_RELOC_386_TLS_LDO_32, R_386_TLS_LDO_32},
    {QEL_RELOC_386_TLS_IE_32, R_386_TLS_IE_32},
    {QEL_RELOC_386_TLS_LE_32, R_386_TLS_LE_32},
    {QEL_RELOC_386_TLS_DTPMOD32, R_386_TLS_DTPMOD32},
    {QEL_RELOC_386_TLS_DTPOFF32, R_386_TLS_DTPOFF32},
    {QEL_RELOC_386_TLS_TPOFF32, R_386_TLS_TPOFF32},
    {QEL_RELOC_386_TLS_GOTDESC, R_386_TLS_GOTDESC},
    {QEL_RELOC_386_TLS_DESC_CALL, R_386_TLS_DESC_CALL},
    {QEL_RELOC_386_TLS_DESC, R_386_TLS_DESC},
    {QEL_RELOC_386_IRELATIVE, R_386_IRELATIVE},
    {QEL_RELOC_VTABLE_INHERIT, R_386_ZAQ_VTINHERIT},
    {QEL_RELOC_VTABLE_ENTRY, R_386_ZAQ_VTENTRY},
};

}  // namespace

const reloc_howto *elf_i386_reloc_type_lookup(qel_file *, qel_reloc_code_real code) {
  // Every type named in the map has a row in elf_howto_table, so the index needs no check against
  // table_size. A type added to the map must have its row first. A code that is not in the map
  // gives null.
  for (const elf_i386_code_map_row &row : elf_i386_reloc_map)
    if (row.code == code)
      return &elf_howto_table[elf_i386_row_of_type(row.type)];
  return nullptr;
}

// A type without a row is reported and described as R_386_NONE; the caller's
// consistency check then marks the link failed.
const reloc_howto *elf_i386_rtype_to_howto(qel_file *abfd, unsigned int r_type) {
  // The result is never null: type 100 yields 35, which is reported and replaced by row 0.
  // relocation_howto below treats the same case as an error and returns null instead.
  unsigned int row = elf_i386_row_of_type(r_type);
  if (row >= table_size) {
    _qel_error_handler("%B: invalid relocation type %d", abfd, (int)r_type);
    row = 0;
  }
  return &elf_howto_table[row];
}

// Only three types have a class of their own. All others, R_386_GLOB_DAT and R_386_IRELATIVE among
// them, count as normal.
elf_reloc_type_class elf_i386_reloc_type_class(const elf_internal_rela *rela) {
  switch (ELF32_R_TYPE(rela->r_info)) {
  case R_386_RELATIVE: return reloc_class_relative;
  case R_386_JUMP_SLOT: return reloc_class_plt;
  case R_386_COPY: return reloc_class_copy;
  default: return reloc_class_normal;
  }
}

// Serves as both info_to_howto and info_to_howto_rel in elf_i386_bed.
void elf_i386_info_to_howto_rel(qel_file *abfd, qel_reloc *cache_ptr, elf_internal_rela *dst) {
  unsigned int r_type = (unsigned int)ELF32_R_TYPE(dst->r_info);
  cache_ptr->howto = elf_i386_rtype_to_howto(abfd, r_type);
  // The types differ only after a replacement: an unknown type 100 comes back with the howto of
  // type 0. Type 38 passes, since its row exists, but that howto has neither a name nor a
  // function.
  QEL_ASSERT("qel/elf32-i386", cache_ptr->howto->type == r_type);
}

namespace {

// There is nothing to choose here, because elf_i386_omit_section_dynsym keeps every section symbol
// out of .dynsym.
void elf_i386_init_index_section(qel_file *, qel_link_info *) {}

// No section symbols in an i386 .dynsym.
bool elf_i386_omit_section_dynsym(qel_file *, qel_link_info *, qel_section *) {
  return true;
}

}  // namespace

namespace {

// FreeBSD's notes of both kinds begin with a version word; only version 1
// is read.
constexpr uint32_t freebsd_note_version = 1;
// Process status: the size of the registers at 8, the signal at 20, the
// thread at 24 and the registers at 28.
constexpr size_t freebsd_prstatus_regsize = 8;
constexpr size_t freebsd_prstatus_signal = 20;
constexpr size_t freebsd_prstatus_thread = 24;
// This is also the smallest descriptor that freebsd_grok_prstatus accepts. The last fixed field,
// the thread, ends at 24 + 4 = 28, so one check covers all the fixed fields.
constexpr size_t freebsd_prstatus_regs = 28;
// Process information: the program name (17 bytes) at 8 and the command
// line (81 bytes) at 25.
constexpr size_t freebsd_psinfo_program = 8;
constexpr size_t freebsd_psinfo_program_size = 17;
constexpr size_t freebsd_psinfo_command = 25;
// The two strings lie end to end: 8 + 17 = 25 is where the command line starts, and 25 + 81 = 106
// is the least descriptor size that freebsd_grok_psinfo takes.
constexpr size_t freebsd_psinfo_command_size = 81;

bool is_freebsd_note(const elf_internal_note *note) {
  static const char owner[] = "FreeBSD";
  // sizeof counts the terminating null, so namesz must be 8. Testing the length first keeps memcmp
  // within the name.
  return note->namesz == sizeof owner && memcmp(note->namedata, owner, sizeof owner) == 0;
}

// The version word, when the descriptor holds at least `min_size` bytes.
bool freebsd_note_usable(qel_file *abfd, const elf_internal_note *note, size_t min_size) {
  // The size test must come first, since it guards the read of the version word. Both callers ask
  // for far more than the 4 bytes of that word.
  return note->descsz >= min_size && elf_get_32(abfd, note->descdata) == freebsd_note_version;
}

bool freebsd_grok_prstatus(qel_file *abfd, elf_internal_note *note) {
  if (!freebsd_note_usable(abfd, note, freebsd_prstatus_regs))
    return false;
  // The registers must lie inside the descriptor.
  uint32_t regsize = elf_get_32(abfd, note->descdata + freebsd_prstatus_regsize);
  // The descriptor is known to have at least 28 bytes, so the subtraction cannot wrap, whereas
  // adding 28 to a huge regsize could. With a descriptor of 96 bytes, a regsize of 68 just fits
  // and 69 is refused.
  if (regsize > note->descsz - freebsd_prstatus_regs)
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_signal = (int)elf_get_32(abfd, note->descdata + freebsd_prstatus_signal);
  tdata->core_lwpid = (int)elf_get_32(abfd, note->descdata + freebsd_prstatus_thread);
  // Only the first thread's note supplies the process number. Later threads, or a number that is
  // already known, leave it as it is.
  if (tdata->core_pid == 0)
    tdata->core_pid = tdata->core_lwpid;
  // The registers are described by their size and their position in the file, so descpos is used
  // here and not the descdata pointer.
  return _qel_elfcore_make_pseudosection(abfd, ".reg", regsize,
                                         (file_ptr)note->descpos + (file_ptr)freebsd_prstatus_regs);
}

bool freebsd_grok_psinfo(qel_file *abfd, elf_internal_note *note) {
  // One check covers both strings, so neither read below can leave the descriptor. This form does
  // not set core_pid, unlike the Linux one.
  if (!freebsd_note_usable(abfd, note, freebsd_psinfo_command + freebsd_psinfo_command_size))
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_program =
      _qel_elfcore_strndup(abfd, note->descdata + freebsd_psinfo_program, freebsd_psinfo_program_size);
  tdata->core_command =
      elfcore_command_line(abfd, note->descdata + freebsd_psinfo_command, freebsd_psinfo_command_size);
  return true;
}

}  // namespace

// Process status: FreeBSD's, or Linux's of 144 bytes (the signal at 12, the
// thread at 24, the registers, 68 bytes, at 72).
bool elf_i386_grok_prstatus(qel_file *abfd, elf_internal_note *note) {
  // The owner is tested before the size, because a FreeBSD descriptor that happened to have 144
  // bytes would otherwise be read at the Linux offsets. A FreeBSD note that fails its own checks
  // is not tried as a Linux one.
  if (is_freebsd_note(note))
    return freebsd_grok_prstatus(abfd, note);
  // The exact size identifies the layout and also bounds the reads: the registers end at 72 + 68 =
  // 140.
  if (note->descsz != 144)
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  // The signal is a signed 16-bit field here, while the FreeBSD form reads 32 bits.
  tdata->core_signal = (int16_t)elf_get_16(abfd, note->descdata + 12);
  tdata->core_lwpid = (int)elf_get_32(abfd, note->descdata + 24);
  // As in the FreeBSD form, a thread number stands in for the process only while none is known.
  if (tdata->core_pid == 0)
    tdata->core_pid = tdata->core_lwpid;
  return _qel_elfcore_make_pseudosection(abfd, ".reg", 68, (file_ptr)note->descpos + 72);
}

// Process information: FreeBSD's, or Linux's of 124 bytes (the process at
// 12, the program name, 16 bytes, at 28 and the command line, 80 bytes, at
// 44).
bool elf_i386_grok_psinfo(qel_file *abfd, elf_internal_note *note) {
  if (is_freebsd_note(note))
    return freebsd_grok_psinfo(abfd, note);
  // The command line ends at 44 + 80 = 124, exactly the end of the descriptor, so the test for
  // this size covers every read below.
  if (note->descsz != 124)
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  // Set without a test, so the real process number replaces a thread number that
  // elf_i386_grok_prstatus may have put there.
  tdata->core_pid = (int)elf_get_32(abfd, note->descdata + 12);
  tdata->core_program = _qel_elfcore_strndup(abfd, note->descdata + 28, 16);
  tdata->core_command = elfcore_command_line(abfd, note->descdata + 44, 80);
  return true;
}

// The private data gets the size of elf_x86_obj_data and the tag i386_elf_data, the same id that
// elf_i386_bed and i386_machine carry. The three must agree for a file to be recognised as this
// back end's own.
bool elf_i386_mkobject(qel_file *abfd) {
  return qel_elf_allocate_object(abfd, sizeof(elf_x86_obj_data), i386_elf_data);
}

// Assemblers of this machine also name local labels ".X...".
bool elf_i386_is_local_label_name(qel_file *abfd, const char *name) {
  // name[1] is read only after name[0] proved to be a dot, so an empty name is handled too. Names
  // such as ".X12" end here, and the generic rule decides the others.
  if (name[0] == '.' && name[1] == 'X')
    return true;
  return _qel_elf_is_local_label_name(abfd, name);
}

bool elf_i386_fake_sections(qel_file *, elf_internal_shdr *hdr, qel_section *sec) {
  // The name begins like those of ELF relocation sections (.rel...), but the section holds
  // ordinary contents, so its type is set outright.
  if (strcmp(sec->name, ".reloc") == 0)
    hdr->sh_type = SHT_PROGBITS;
  return true;
}

// ---- Relocating an input section ----

namespace {

constexpr const char *module = "qel/elf32-i386";

// A section symbol of a merged section (or, in a relocatable link, of a
// section moved within its output section) has the addend in the field
// rewritten to address the same byte of the output.
bool rewrite_section_symbol_addend(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                                   unsigned char *contents, const elf_internal_rela *rel, const reloc_howto *howto,
                                   elf_internal_sym *sym, qel_section *sec, qel_vma relocation) {
  // The field's width decides how the addend is read and written back. The value passes through
  // three steps: read it, move it to the output position, store it. For a PC-relative field the
  // steps work on the distance from the field's end.
  unsigned int bytes = qel_get_reloc_size(howto);
  if (bytes != 1 && bytes != 2 && bytes != 4)
    QEL_ABORT(module);
  // Comparing in two steps avoids a sum that could wrap. In a section of 10 bytes, a 4-byte field
  // at 7 leaves only 3 and is refused; local_symbol then reports it as out of range.
  if (rel->r_offset > input_section->size || input_section->size - rel->r_offset < bytes)
    return false;
  unsigned char *where = contents + rel->r_offset;
  qel_vma addend;
  // Only PC-relative fields are sign-extended. The byte 0xfc means -4 for R_386_PC8 but 252 for
  // R_386_8.
  switch (bytes) {
  case 1: addend = (qel_vma)(int64_t)(howto->pc_relative ? (int8_t)*where : *where); break;
  case 2:
    addend = howto->pc_relative ? (qel_vma)(int64_t)(int16_t)qel_get_16(input, where) : qel_get_16(input, where);
    break;
  default:
    addend = howto->pc_relative ? (qel_vma)(int64_t)(int32_t)qel_get_32(input, where) : qel_get_32(input, where);
    break;
  }
  // A PC-relative field counts from its own end, so a 4-byte field holding -4 addresses byte 0 of
  // the symbol. Adding the width gives the plain offset 0, which can be looked up in the section;
  // the width is taken off again below.
  if (howto->pc_relative)
    addend += bytes;
  // In a relocatable link the addend only grows by the section's place in its output section. For
  // a PC-relative -4 and an offset of 0x20, the steps give 0, 0x20 and finally 0x1c.
  if (info->relocatable) {
    addend += sec->output_offset;
  } else {
    qel_section *msec = sec;
    // The symbol's old value is taken off because it is added again when the field is relocated.
    // If the byte now lies at offset 8 of a section at 0x1100 and `relocation` is 0x1000, the
    // addend becomes 0x108, and 0x1000 + 0x108 is 0x1108. The call may replace msec, so its
    // address is read only afterwards.
    addend = _qel_elf_rel_local_sym(output, sym, &msec, addend) - relocation;
    addend += elf_x86_section_address(msec);
  }
  if (howto->pc_relative)
    addend -= bytes;
  // The value is cut to the field's width without an overflow check.
  switch (bytes) {
  case 1: *where = (unsigned char)addend; break;
  case 2: qel_put_16(input, addend, where); break;
  default: qel_put_32(input, addend, where); break;
  }
  return true;
}

// Writes one REL record at its section's count.
bool append_dynamic_rel(qel_file *output, qel_section *sreloc, const elf_internal_rela *outrel) {
  // Returning false leaves the reaction to the caller: local_got_relative aborts, and
  // dynamic_data_reloc reports an unsupported relocation.
  if (sreloc == nullptr || sreloc->contents == nullptr)
    return false;
  // A 32-bit REL record is 8 bytes, offset and info, with no room for an addend. That is why the
  // addend has to be in the relocated field itself.
  qel_size at = (qel_size)sreloc->reloc_count * 8;
  // The section was sized earlier. With 3 records written, the next goes to 24 and needs a size of
  // at least 32; more records than were reserved mean a counting mistake, so the link stops before
  // writing past the contents.
  if (at + 8 > sreloc->size)
    QEL_ABORT(module);
  qel_elf32_swap_reloc_out(output, outrel, sreloc->contents + at);
  // The count is the write position for the next record, shared by everything that appends to this
  // section.
  sreloc->reloc_count++;
  return true;
}

// The relative record of a local symbol's GOT entry in a shared object.
void local_got_relative(const x86_reloc_site &site, qel_vma place) {
  // Handed to elf_x86_got_entry as a callback. The record names no symbol: the run-time linker
  // adds the load address to the word at `place`, so that word must hold the link-time address.
  elf_internal_rela outrel{};
  outrel.r_offset = place;
  outrel.r_info = ELF32_R_INFO(0, R_386_RELATIVE);
  if (!append_dynamic_rel(site.output, elf_hash_table(site.info)->srelgot, &outrel))
    QEL_ABORT(module);
}

[[gnu::always_inline]] inline const reloc_howto *relocation_howto(elf_i386_link_hash_table *, qel_file *input,
                                                                  qel_section *input_section, unsigned int r_type) {
  // Unlike elf_i386_rtype_to_howto, no substitute is offered here: an unknown type sets
  // error_bad_value and yields null.
  unsigned int row = elf_i386_row_of_type(r_type);
  if (row >= table_size) {
    _qel_error_handler("%B: unrecognized relocation (0x%x) in section `%A'", input, input_section, r_type);
    qel_set_error(error_bad_value);
    return nullptr;
  }
  return &elf_howto_table[row];
}

// A local symbol's address; the field of a section symbol whose section
// moves its bytes is rewritten too.
[[gnu::always_inline]] inline bool local_symbol(const x86_reloc_site &site, const reloc_howto *howto) {
  x86_reloc_symbol &s = *site.sym;
  // A symbol without a section, or one whose section has no place in the output, keeps the value
  // it came with.
  if (s.sec != nullptr && s.sec->output_section != nullptr)
    s.value = elf_x86_section_address(s.sec) + s.sym->st_value;
  // The addend needs a change only when the byte it addresses moves relative to the section
  // symbol: inside a merged section, or in a relocatable link when the section does not start its
  // output section. An output_offset of 0 would add nothing, so that case returns early.
  if (ELF_ST_TYPE(s.sym->st_info) != STT_SECTION || s.sec == nullptr ||
      (s.sec->sec_info_kind != sec_info_merge && !(site.info->relocatable && s.sec->output_offset != 0)))
    return true;
  if (rewrite_section_symbol_addend(site.output, site.info, site.input, site.section, site.contents, site.rel, howto,
                                    s.sym, s.sec, s.value))
    return true;
  elf_x86_report_status(site.info, site.input, site.section, site.rel, howto, s, reloc_status_outofrange);
  return false;
}

// No i386 type is swapped for another at this point, so the hook hands back the type it was given.
unsigned int applied_type(const x86_reloc_site &, elf_i386_link_hash_table *, unsigned int, unsigned int type) {
  return type;
}

// R_386_32 or R_386_PC32 that the run-time linker completes: its record,
// and whether the field is relocated as well.
x86_next_step dynamic_data_reloc(const x86_reloc_site &site, const reloc_howto *howto, unsigned int r_type) {
  qel_link_info *info = site.info;
  elf_link_hash_entry *h = site.sym->h;
  elf_internal_rela outrel{};
  bool skip = false;
  bool relocate = false;
  // The section may have been edited, so the record's offset is looked up in its new form. Two of
  // the results are markers and not offsets, and must be sorted out before the value is used.
  qel_vma off = _qel_elf_section_offset(site.output, info, site.section, site.rel->r_offset);
  // A removed place needs neither a useful record nor a relocated field. For the second marker the
  // record is dropped as well, but the field still gets its value.
  if (off == qel_offset_removed)
    skip = true;
  else if (off == qel_offset_relative_in_place)
    skip = true, relocate = true;
  outrel.r_offset = off + elf_x86_section_address(site.section);
  // With a marker in `off` the r_offset computed above is meaningless, so everything is cleared.
  // The zero record, type R_386_NONE, is still appended and takes up its slot in the section.
  if (skip)
    memset(&outrel, 0, sizeof outrel);
  else if (h != nullptr && h->dynindx != -1 &&
           (r_type == R_386_PC32 || !info->shared || !elf_x86_symbolic_bind(info, h) || !h->def_regular))
    outrel.r_info = ELF32_R_INFO(h->dynindx, r_type);
  else {
    // The symbol is settled within this output, so a relative record is enough. The field must
    // then hold the link-time address, since the record carries no addend. With a symbolic record
    // the field is left alone instead, because it already holds the addend that the run-time
    // linker will add to the symbol.
    relocate = true;
    outrel.r_info = ELF32_R_INFO(0, R_386_RELATIVE);
  }
  // The record goes to the section kept for this input section's dynamic relocations. If that is
  // missing, the status handler decides whether the link goes on; the field is not relocated
  // either way.
  if (!append_dynamic_rel(site.output, elf_section_data_of(site.section)->dyn_reloc_section, &outrel))
    return elf_x86_report_status(info, site.input, site.section, site.rel, howto, *site.sym, reloc_status_notsupported)
               ? x86_next_step::done
               : x86_next_step::fail;
  return relocate ? x86_next_step::apply : x86_next_step::done;
}

// A GOTOFF value of a shared object must not name an undefined symbol or
// a protected function.
bool gotoff_allowed(const qel_link_info *info, qel_file *input, const elf_link_hash_entry *h) {
  // Local symbols, which have no hash entry, and outputs loaded at a fixed address pass without
  // further tests.
  if (!info->shared || h == nullptr)
    return true;
  // An offset from the GOT is fixed at link time, which is only possible for a symbol defined in
  // this object.
  if (!h->def_regular) {
    _qel_error_handler("%B: relocation R_386_GOTOFF against undefined %s `%s' can not be used when making a "
                       "shared object",
                       input, elf_x86_visibility_word(h->sym_other), h->root.root.string);
    qel_set_error(error_bad_value);
    return false;
  }
  // The address of a protected function may be represented by a PLT entry of the executable. A GOT
  // offset would give the function's own address, and pointers to one function would compare
  // unequal. Position-independent executables, with both `shared` and `executable` set, are
  // exempt.
  if (!info->executable && !elf_x86_symbolic_bind(info, h) && h->sym_type == STT_FUNC &&
      ELF_ST_VISIBILITY(h->sym_other) == STV_PROTECTED) {
    _qel_error_handler("%B: relocation R_386_GOTOFF against protected function `%s' can not be used when "
                       "making a shared object",
                       input, h->root.root.string);
    qel_set_error(error_bad_value);
    return false;
  }
  return true;
}

// `lea sym@GOTOFF(%reg), %dst` of an absolute symbol becomes `mov $sym,
// %dst`: the GOT, and so the offset, would move with the load address.
x86_next_step absolute_gotoff(const x86_reloc_site &site, qel_vma relocation) {
  // A negative result means that there is no usable lea. A ModRM byte of 0x83 passes (mode 2, base
  // register 3), 0x84 fails because register field 4 announces a SIB byte, and 0x05 fails because
  // its mode is 0.
  int modrm = elf_x86_lea_modrm(site);
  // A displacement of 4 bytes (mode 2) from a base register, no SIB byte.
  if (modrm >= 0 && (modrm & 0xc0) == 0x80 && (modrm & 0x07) != 0x04)
    return elf_x86_lea_becomes_mov(
        site, relocation + (qel_vma)(int32_t)qel_get_32(site.input, site.contents + site.rel->r_offset));
  // Any other instruction form cannot take the absolute value in place of the offset, so the
  // relocation is refused.
  return elf_x86_refuse_absolute(site, "R_386_GOTOFF");
}

[[gnu::always_inline]] inline x86_next_step relocate_type(const x86_reloc_site &site, elf_i386_link_hash_table *htab,
                                                          const reloc_howto *howto, unsigned int r_type,
                                                          unsigned int type, qel_vma *relocation) {
  // *relocation arrives as the symbol's value and leaves as the value to put into the field; the
  // field's addend and the PC-relative part are not handled here. `type` picks the case, while
  // r_type is what a dynamic record and the PC-relative tests use.
  qel_link_info *info = site.info;
  elf_link_hash_table *eh = &htab->elf;
  elf_link_hash_entry *h = site.sym->h;
  switch (type) {
  case R_386_GOT32: {
    // The GOT entry's offset from _GLOBAL_OFFSET_TABLE_.
    qel_vma entry;
    // The 4 is the size of a GOT word. The entry comes back as an address: one at 0x2010 with the
    // GOT base at 0x2000 gives the field 0x10.
    if (!elf_x86_got_entry(site, 4, module, local_got_relative, &entry))
      return x86_next_step::fail;
    *relocation = entry - elf_x86_got_base(eh);
    return x86_next_step::apply;
  }
  case R_386_GOTOFF:
    if (!gotoff_allowed(info, site.input, h))
      return x86_next_step::fail;
    // This must be tested while *relocation is still the plain symbol value, because the mov built
    // by absolute_gotoff holds the address and not the distance from the GOT.
    if (info->shared && elf_x86_local_absolute(info, h) && (site.section->flags & sec_alloc) != 0)
      return absolute_gotoff(site, *relocation);
    *relocation -= elf_x86_got_base(eh);
    return x86_next_step::apply;
  case R_386_GOTPC:
    *relocation = elf_x86_got_base(eh);
    // The value comes from the GOT and not from the symbol, so an undefined symbol is no error
    // here.
    site.sym->unresolved = false;
    return x86_next_step::apply;
  case R_386_PLT32:
    // Without a PLT entry the value stays the symbol's own address, and the call goes straight to
    // it. Only a call through the PLT clears the unresolved mark.
    if (h != nullptr && h->plt.offset != elf_no_slot_offset && eh->splt != nullptr) {
      *relocation = elf_x86_section_address(eh->splt) + h->plt.offset;
      site.sym->unresolved = false;
    }
    return x86_next_step::apply;
  case R_386_32:
  case R_386_PC32:
    // Sections that are not loaded, such as debugging information, are never seen by the run-time
    // linker, so their fields always get the link-time value.
    if ((site.section->flags & sec_alloc) != 0 && elf_x86_needs_dynamic_reloc(info, h, r_type == R_386_PC32))
      return dynamic_data_reloc(site, howto, r_type);
    return x86_next_step::apply;
  case R_386_TLS_DTPOFF32:
    // The offset within the module's TLS block.
    if (!info->shared)
      *relocation -= eh->tls_section != nullptr ? eh->tls_section->vma : 0;
    return x86_next_step::apply;
  // The value passes unchanged: for these types the symbol's address is already what the field
  // needs.
  default: return x86_next_step::apply;
  }
}

}  // namespace

// ---- Scanning relocations ----

namespace {

// Every type is allowed in every i386 input.
bool type_allowed(qel_file *, unsigned int, const char *) {
  return true;
}

// Lists the types whose target may be an indirect function and then has to be reached through a
// PLT or GOT entry. R_386_GOTPC is absent because its value does not depend on the symbol.
bool needs_ifunc_sections(unsigned int r_type) {
  switch (r_type) {
  case R_386_32:
  case R_386_PC32:
  case R_386_GOT32:
  case R_386_PLT32:
  case R_386_GOTOFF: return true;
  default: return false;
  }
}

[[gnu::always_inline]] inline bool scan_type(const x86_scan_site &site, elf_i386_link_hash_table *htab,
                                             unsigned int r_type, unsigned int file_type) {
  qel_link_info *info = site.info;
  qel_file *input = site.input;
  elf_link_hash_entry *h = site.h;
  // The cases only count and set flags; no contents are written while scanning. r_type is the type
  // that will be linked, and file_type is the one found in the input. A false result stops the
  // scan.
  switch (r_type) {
  // All local-dynamic accesses share one module entry, so the count is kept in the hash table and
  // not with a symbol. i386_machine names the same member as tls_ld_got.
  case R_386_TLS_LDM: htab->tls_ldm_got += 1; return elf_x86_ensure_got(info, input);
  case R_386_PLT32: elf_x86_count_plt_reference(h); return true;
  case R_386_TLS_IE:
  case R_386_TLS_GOTIE:
  case R_386_TLS_IE_32: {
    // A shared object that uses initial-exec accesses needs room in the static TLS block, which
    // the flag tells the run-time linker.
    if (!info->executable)
      info->flags |= DF_STATIC_TLS;
    // A general-dynamic access turned into R_386_TLS_IE_32 may still use
    // either form of the entry.
    uint8_t kind = r_type != R_386_TLS_IE_32      ? i386_tls_got_ie_pos
                   : file_type == R_386_TLS_IE_32 ? i386_tls_got_ie_neg
                                                  : i386_tls_got_ie;
    if (!elf_x86_count_got_reference(info, input, *site.machine, h, site.r_symndx, kind, site.name))
      return false;
    // R_386_TLS_IE is also an absolute word of a shared object.
    return r_type != R_386_TLS_IE || info->executable ||
           elf_x86_count_pointer_reference(info, input, site.sec, h, site.isym, false, false);
  }
  case R_386_GOT32:
  case R_386_TLS_GD:
  case R_386_TLS_GOTDESC:
  // The descriptor load and the call through it use the same GOT descriptor, so both are counted
  // under one kind.
  case R_386_TLS_DESC_CALL: {
    uint8_t kind = r_type == R_386_GOT32    ? i386_tls_got_plain
                   : r_type == R_386_TLS_GD ? i386_tls_got_gd
                                            : i386_tls_got_desc;
    return elf_x86_count_got_reference(info, input, *site.machine, h, site.r_symndx, kind, site.name);
  }
  // Both types need only the address of the GOT. The section must exist, but no entry is counted.
  case R_386_GOTOFF:
  case R_386_GOTPC: return elf_x86_ensure_got(info, input);
  case R_386_TLS_LE:
  case R_386_TLS_LE_32:
    // In an executable the thread offset is a link-time constant and nothing has to be reserved.
    if (info->executable)
      return true;
    info->flags |= DF_STATIC_TLS;
    // In a shared object the offset is known only at load time, so the word needs a dynamic record
    // and is counted like a pointer.
    [[fallthrough]];
  case R_386_32:
  case R_386_PC32:
    return elf_x86_count_pointer_reference(info, input, site.sec, h, site.isym, r_type == R_386_PC32,
                                           r_type == R_386_PC32);
  default: return true;
  }
}

// Tells the garbage-collection sweep which kind of count a relocation of a dropped section gives
// back. The types that use a GOT entry share one answer, except R_386_TLS_LDM, whose count is kept
// in the hash table.
x86_gc_count gc_count(unsigned int r_type) {
  switch (r_type) {
  case R_386_TLS_LDM: return x86_gc_count::tls_ld_got;
  case R_386_GOT32:
  case R_386_TLS_IE:
  case R_386_TLS_GOTIE:
  case R_386_TLS_GD:
  case R_386_TLS_IE_32:
  case R_386_TLS_GOTDESC:
  case R_386_TLS_DESC_CALL: return x86_gc_count::got;
  case R_386_32:
  case R_386_PC32: return x86_gc_count::pointer;
  case R_386_PLT32: return x86_gc_count::plt;
  case R_386_GOTOFF: return x86_gc_count::got_relative;
  default: return x86_gc_count::none;
  }
}

}  // namespace

// ---- PLT layout ----

namespace {

// The zero operands are filled in by elf_i386_fill_plt0 with absolute addresses.
const unsigned char elf_i386_plt0_entry[12] = {
    0xff, 0x35, 0, 0, 0, 0,  // push .got.plt + 4
    0xff, 0x25, 0, 0, 0, 0,  // jmp *(.got.plt + 8)
};
// %ebx holds the GOT base in position-independent code, so the displacements 4 and 8 are constants
// and nothing is patched later.
const unsigned char elf_i386_pic_plt0_entry[12] = {
    0xff, 0xb3, 0x04, 0, 0, 0,  // push 4(%ebx)
    0xff, 0xa3, 0x08, 0, 0, 0,  // jmp *8(%ebx)
};
// The instructions are 6, 5 and 5 bytes long, which puts their operands at 2, 7 and 12.
const unsigned char elf_i386_plt_entry[16] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot
    0x68, 0,    0, 0, 0,     // push the relocation's byte offset
    0xe9, 0,    0, 0, 0,     // jmp .plt
};
// Instruction lengths match those of elf_i386_plt_entry, so one set of operand offsets in
// elf_i386_plt serves both templates.
const unsigned char elf_i386_pic_plt_entry[16] = {
    0xff, 0xa3, 0, 0, 0, 0,  // jmp *slot(%ebx)
    0x68, 0,    0, 0, 0,     // push the relocation's byte offset
    0xe9, 0,    0, 0, 0,     // jmp .plt
};
const unsigned char elf_i386_eh_frame_plt[64] = {
    0x14, 0,    0, 0,    0,    0,    0,    0,    1,    'z',  'R',  0,    1,    0x7c, 8,    1,
    0x1b, 0x0c, 4, 4,    0x88, 1,    0,    0,    0x24, 0,    0,    0,    0x1c, 0,    0,    0,
    0,    0,    0, 0,    0,    0,    0,    0,    0,    0x0e, 8,    0x46, 0x0e, 0x0c, 0x4a, 0x0f,
    0x0b, 0x74, 4, 0x78, 0,    0x3f, 0x1a, 0x3b, 0x2a, 0x32, 0x24, 0x22, 0,    0,    0,    0,
};

// The *_at members are byte positions within the templates and must change together with them.
// plt_lazy_at is 6, the push right after the indirect jump.
const elf_i386_plt_layout elf_i386_plt = {
    .plt0_template = elf_i386_plt0_entry,
    .plt0_size = sizeof elf_i386_plt0_entry,
    .plt0_got4_at = 2,
    .plt0_got8_at = 8,
    .plt_template = elf_i386_plt_entry,
    .plt_size = sizeof elf_i386_plt_entry,
    .plt_got_at = 2,
    .plt_reloc_at = 7,
    .plt_back_jump_at = 12,
    .plt_lazy_at = 6,
    .pic_plt0_template = elf_i386_pic_plt0_entry,
    .pic_plt_template = elf_i386_pic_plt_entry,
    .eh_frame_plt_template = elf_i386_eh_frame_plt,
    .eh_frame_plt_size = sizeof elf_i386_eh_frame_plt,
};

}  // namespace

// The pad byte fills the first PLT entry from its 12 template bytes up to the 16 bytes of a
// regular entry.
const elf_i386_arch_data elf_i386_arch_bed = {
    .plt_layout = &elf_i386_plt,
    .plt0_pad_byte = 0,
    .is_vxworks = 0,
};

// The address of the i-th entry after the first of a PLT written with the
// layout of the section's file, for the symbols that name PLT entries.
qel_vma elf_i386_plt_sym_val(qel_vma i, const qel_section *plt, const qel_reloc *) {
  const auto *arch = static_cast<const elf_i386_arch_data *>(get_elf_backend_data(plt->owner)->arch_data);
  // The + 1 skips the first entry, which belongs to no symbol. With .plt at 0x8048300, i = 2 gives
  // 0x8048330.
  return plt->vma + (i + 1) * arch->plt_layout->plt_size;
}

void elf_i386_fill_plt0(qel_file *output, unsigned char *plt, qel_vma got_plt_address, bool pic) {
  const elf_i386_plt_layout *l = elf_i386_arch_bed.plt_layout;
  memcpy(plt, pic ? l->pic_plt0_template : l->plt0_template, l->plt0_size);
  // The 4 bytes of padding make the first entry as long as the others, so entry n starts at n *
  // 16.
  memset(plt + l->plt0_size, elf_i386_arch_bed.plt0_pad_byte, l->plt_size - l->plt0_size);
  if (!pic) {
    // The second and third words of .got.plt are used by the run-time linker. With the table at
    // 0x804a000, the entry pushes the word at 0x804a004 and jumps through the one at 0x804a008.
    qel_put_32(output, got_plt_address + 4, plt + l->plt0_got4_at);
    qel_put_32(output, got_plt_address + 8, plt + l->plt0_got8_at);
  }
}

void elf_i386_fill_plt_entry(qel_file *output, unsigned char *plt, qel_vma plt_offset, qel_vma got_plt_address,
                             qel_vma slot_offset, uint64_t reloc_index, bool pic) {
  const elf_i386_plt_layout *l = elf_i386_arch_bed.plt_layout;
  unsigned char *entry = plt + plt_offset;
  memcpy(entry, pic ? l->pic_plt_template : l->plt_template, l->plt_size);
  // The position-independent jump adds the slot's offset to %ebx, while the other form needs the
  // slot's full address.
  qel_put_32(output, pic ? slot_offset : got_plt_address + slot_offset, entry + l->plt_got_at);
  // The push takes a byte offset into the PLT relocations, not an index: record 2 is at 2 * 8 =
  // 16.
  qel_put_32(output, reloc_index * 8, entry + l->plt_reloc_at);
  // A jump counts from the end of its 4-byte operand, which is 16 bytes into the entry. For the
  // entry at 0x20 the operand is -0x30, which leads back to the start of the PLT.
  qel_put_32(output, -(plt_offset + l->plt_back_jump_at + 4), entry + l->plt_back_jump_at);
}

// ---- Finishing dynamic symbols and sections ----

namespace {

// A later PLT entry jumps through its slot: by offset from the GOT base in
// ebx in a shared object, by address otherwise. Only a .plt entry has a
// first entry to push its relocation to.
qel_vma fill_plt_entry(qel_file *output, qel_link_info *info, const x86_plt_sections &p, qel_vma plt_offset,
                       qel_vma slot_offset, uint64_t index) {
  const elf_i386_plt_layout *l = elf_i386_arch_bed.plt_layout;
  qel_vma gotplt_address = elf_x86_section_address(p.gotplt);
  bool pic = info->shared;
  // In a PLT without a first entry only the leading jump is patched. The operands of the push and
  // the back jump stay zero, as in the template.
  if (p.lazy) {
    elf_i386_fill_plt_entry(output, p.plt->contents, plt_offset, gotplt_address, slot_offset, index, pic);
  } else {
    unsigned char *entry = p.plt->contents + plt_offset;
    memcpy(entry, pic ? l->pic_plt_template : l->plt_template, l->plt_size);
    qel_put_32(output, pic ? slot_offset : gotplt_address + slot_offset, entry + l->plt_got_at);
  }
  // The address of the push, 6 bytes into the entry. A slot that starts with this value makes the
  // first call fall through to the push: .plt at 0x8048300 and entry offset 0x10 give 0x8048316.
  return elf_x86_section_address(p.plt) + plt_offset + l->plt_lazy_at;
}

// .dynamic describes the PLT relocations by their input section.
x86_plt_relocs plt_relocs(const elf_link_hash_table *eh) {
  qel_section *relplt = eh->srelplt;
  bool placed = elf_x86_placed(relplt);
  // The address is read only for a section with a place in the output. A missing section gives
  // size 0.
  return {placed, placed ? elf_x86_section_address(relplt) : 0, relplt != nullptr,
          relplt != nullptr ? relplt->size : 0};
}

// DT_REL starts after the PLT relocations when they lead the section.
bool rewrite_dynamic_entry(elf_i386_link_hash_table *, const x86_plt_relocs &relocs, elf_internal_dyn &dyn) {
  // Equal addresses mean that the PLT relocations stand at the front of the range that DT_REL
  // describes. With DT_REL at 0x1000 and 0x18 bytes of them, the entry becomes 0x1018. The result
  // tells whether the entry was changed.
  if (dyn.d_tag != elfdyn::DT_REL || !relocs.placed || dyn.d_val != relocs.address)
    return false;
  dyn.d_val += relocs.size;
  return true;
}

void finish_first_plt_entry(qel_file *output, qel_link_info *info, elf_i386_link_hash_table *htab, qel_section *plt) {
  // The GOT base serves as the .got.plt address from which the first entry's words at 4 and 8 are
  // counted.
  elf_i386_fill_plt0(output, plt->contents, elf_x86_got_base(&htab->elf), info->shared);
  // The output's .plt header keeps an entry size of 4, not 16.
  elf_x86_set_output_entsize(plt, 4);
}

}  // namespace

// ---- The machine's record for the shared skeletons ----

namespace {

// The hash table is not needed, since the i386 has a single layout of r_info: the type in the low
// 8 bits and the symbol above it. 0x501 is symbol 5 with type 1.
unsigned long r_sym(const elf_i386_link_hash_table *, uint64_t r_info) {
  return (unsigned long)ELF32_R_SYM(r_info);
}

uint64_t r_info(const elf_i386_link_hash_table *, uint64_t symndx, unsigned int r_type) {
  return ELF32_R_INFO(symndx, r_type);
}

// Must stay constexpr, because the skeletons for relocating, scanning and garbage collection take
// the record as a template argument. `rela = false` goes with the 8-byte records of
// append_dynamic_rel and with addends kept in the fields.
constexpr x86_machine<elf_i386_link_hash_table> i386_machine = {
    .target_id = i386_elf_data,
    .module = module,
    .scan = {.both_kinds_message = "%B: `%s' accessed both as normal and thread local symbol", .x86_64 = false},
    .rela = false,
    .got_word = 4,
    .plt_entry_size = sizeof elf_i386_plt_entry,
    .r_none = R_386_NONE,
    .r_copy = R_386_COPY,
    .r_glob_dat = R_386_GLOB_DAT,
    .r_jump_slot = R_386_JUMP_SLOT,
    .r_relative = R_386_RELATIVE,
    .r_irelative = R_386_IRELATIVE,
    .r_vtinherit = R_386_ZAQ_VTINHERIT,
    .r_vtentry = R_386_ZAQ_VTENTRY,
    .dt_relsz = elfdyn::DT_RELSZ,
    .tls_ld_got = &elf_i386_link_hash_table::tls_ldm_got,
    .hash_table = elf_i386_hash_table,
    .r_sym = r_sym,
    .r_info = r_info,
    .plain_type = elf_i386_plain_type,
    .local_ifunc_entry = elf_i386_get_local_sym_hash,
    .tls_transition = elf_i386_tls_transition,
    .relocation_howto = relocation_howto,
    .local_symbol = local_symbol,
    .applied_type = applied_type,
    .relocate_ifunc = elf_i386_relocate_ifunc,
    .is_tls_reloc = elf_i386_is_tls_reloc,
    .relocate_tls = elf_i386_relocate_tls,
    .relocate_type = relocate_type,
    .type_allowed = type_allowed,
    .needs_ifunc_sections = needs_ifunc_sections,
    .scan_ifunc = elf_i386_scan_ifunc,
    .scan_type = scan_type,
    .gc_count = gc_count,
    .fill_plt_entry = fill_plt_entry,
    .plt_relocs = plt_relocs,
    .rewrite_dynamic_entry = rewrite_dynamic_entry,
    .finish_first_plt_entry = finish_first_plt_entry,
};

}  // namespace

// Instantiates the shared skeleton for this machine. It calls back into relocation_howto,
// local_symbol and relocate_type above, which therefore have to be defined with exactly the
// signatures that the record expects.
int elf_i386_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                              unsigned char *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                              qel_section **local_sections) {
  return elf_x86_relocate_section<i386_machine>(output, info, input, input_section, contents, relocs, local_syms,
                                                local_sections);
}

bool elf_i386_check_relocs(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs) {
  return elf_x86_check_relocs<i386_machine>(input, info, sec, relocs);
}

qel_section *elf_i386_gc_mark_hook(qel_section *sec, qel_link_info *info, elf_internal_rela *rel,
                                   elf_link_hash_entry *h, elf_internal_sym *sym) {
  return elf_x86_gc_mark_hook<i386_machine>(sec, info, rel, h, sym);
}

// Must take back what elf_i386_check_relocs counted for the same relocations; gc_count above is
// the hook that sorts them.
bool elf_i386_gc_sweep_hook(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs) {
  return elf_x86_gc_sweep_hook<i386_machine>(input, info, sec, relocs);
}

// Here the record is an ordinary argument, not a template argument, so its hooks are reached
// through the reference at run time or as the optimiser sees fit.
bool elf_i386_finish_dynamic_symbol(qel_file *output, qel_link_info *info, elf_link_hash_entry *h,
                                    elf_internal_sym *sym) {
  return elf_x86_finish_dynamic_symbol(i386_machine, output, info, h, sym);
}

bool elf_i386_finish_dynamic_sections(qel_file *output, qel_link_info *info) {
  return elf_x86_finish_dynamic_sections(i386_machine, output, info);
}

// The back-end table (writable: the page sizes can be set by the driver).
elf_backend_data elf_i386_bed = {
    .arch = arch_i386,
    .object_id = i386_elf_data,
    .machine_code = EM_386,
    .osabi = ELFOSABI_NONE,
    .max_page_size = 0x1000,
    .min_page_size = 0x1000,
    .common_page_size = 0x1000,
    .dynamic_section_flags = sec_alloc | sec_load | sec_has_contents | sec_in_memory | sec_linker_created,
    .arch_data = &elf_i386_arch_bed,
    .info_to_howto = elf_i386_info_to_howto_rel,
    .info_to_howto_rel = elf_i386_info_to_howto_rel,
    .section_from_shdr = _qel_elf_make_section_from_shdr,
    .get_sec_type_attr = _qel_elf_get_sec_type_attr,
    .section_from_phdr = _qel_elf_make_section_from_phdr,
    .fake_sections = elf_i386_fake_sections,
    .add_symbol_hook = elf_x86_add_symbol_hook,
    .create_dynamic_sections = elf_i386_create_dynamic_sections,
    .omit_section_dynsym = elf_i386_omit_section_dynsym,
    .check_relocs = elf_i386_check_relocs,
    .adjust_dynamic_symbol = elf_i386_adjust_dynamic_symbol,
    .always_size_sections = elf_i386_always_size_sections,
    .size_dynamic_sections = elf_i386_size_dynamic_sections,
    .init_index_section = elf_i386_init_index_section,
    .relocate_section = elf_i386_relocate_section,
    .finish_dynamic_symbol = elf_i386_finish_dynamic_symbol,
    .finish_dynamic_sections = elf_i386_finish_dynamic_sections,
    .gc_mark_hook = elf_i386_gc_mark_hook,
    .gc_sweep_hook = elf_i386_gc_sweep_hook,
    .post_process_headers = _qel_elf_set_osabi,
    .copy_indirect_symbol = elf_x86_copy_indirect_symbol,
    .grok_prstatus = elf_i386_grok_prstatus,
    .grok_psinfo = elf_i386_grok_psinfo,
    .reloc_type_class = elf_i386_reloc_type_class,
    .qel_from_remote_memory = _qel_elf32_qel_from_remote_memory,
    .plt_sym_val = elf_i386_plt_sym_val,
    .hash_symbol = elf_x86_hash_symbol,
    .is_function_type = _qel_elf_is_function_type,
    .maybe_function_sym = _qel_elf_maybe_function_sym,
    .link_order_error_handler = _qel_default_error_handler,
    .relplt_name = nullptr,
    .machine_code_alt1 = EM_NONE,
    .machine_code_alt2 = EM_NONE,
    .size_info = &_qel_elf32_size_info,
    .special_sections = nullptr,
    .got_header_size = 12,
    .obj_attrs_section_type = SHT_ZAQ_ATTRIBUTES,
    .static_tls_alignment = 1,
    .flags = elf_backend_may_use_rel | elf_backend_want_got_plt | elf_backend_plt_readonly |
             elf_backend_plt_alignment(4) | elf_backend_can_gc_sections | elf_backend_can_refcount |
             elf_backend_want_got_sym | elf_backend_want_dynbss | elf_backend_default_execstack,
};

namespace {

// Takes the general ELF vector and replaces four functions. Being constexpr, it allows the vector
// to be built at compile time, so it does not depend on the order in which objects are
// initialised.
constexpr qel_target elf_i386_vector(const elf_vector_shape &shape) {
  qel_target t = elf_target_vector(shape);
  t.reloc_type_lookup = elf_i386_reloc_type_lookup;
  t.is_local_label_name = elf_i386_is_local_label_name;
  // Creation and release must be replaced as a pair, since the release function has to match the
  // table that was created.
  t.link_hash_table_create = elf_i386_link_hash_table_create;
  t.link_hash_table_free = elf_x86_link_hash_table_free;
  return t;
}

}  // namespace

// Ties the pieces together: `backend` leads to the hooks in elf_i386_bed, and `mkobject` gives
// each file the private data that those hooks work with.
const qel_target qel_elf32_i386_vec = elf_i386_vector({
    .name = "elf32-i386",
    .byteorder = endian_little,
    .match_priority = 1,
    .object_p = qel_elf32_object_p,
    .core_file_p = qel_elf32_core_file_p,
    .mkobject = elf_i386_mkobject,
    .core_file_failing_command = qel_elf32_core_file_failing_command,
    .core_file_failing_signal = qel_elf32_core_file_failing_signal,
    .core_file_matches_executable_p = qel_elf32_core_file_matches_executable_p,
    .core_file_pid = qel_elf32_core_file_pid,
    .merge_private_data = elf_merge_private_data_true,
    .reloc_name_lookup = elf_i386_reloc_name_lookup,
    .alternative = nullptr,
    .backend = &elf_i386_bed,
});
