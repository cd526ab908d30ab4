// The i386 ELF back end: relocation types, the hooks that reading calls,
// and the elf32-i386 target vector. The link side of the back end fills the
// remaining slots of the table.
#include <cstring>

#include "qel/elf-target.h"
#include "qel/elfxx-x86.h"

namespace {

#define HOWTO(type, rightshift, size, bitsize, pcrel, bitpos, complain, special, name, inplace, src, dst, pcrel_off) \
  { type, rightshift, size, bitsize, pcrel, bitpos, complain, special, name, inplace, src, dst, pcrel_off }

// Rows in type order: types 0 to 10, 14 to 23, 32 to 43, then 250 and 251
// (11 to 13 and 24 to 31 are not described; 38 is an empty row).
const reloc_howto elf_howto_table[] = {
    HOWTO(0, 0, 0, 0, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_NONE", true, 0, 0, false),
    HOWTO(1, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(2, 0, 2, 32, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_PC32", true, 0xffffffff, 0xffffffff, true),
    HOWTO(3, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOT32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(4, 0, 2, 32, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_PLT32", true, 0xffffffff, 0xffffffff, true),
    HOWTO(5, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_COPY", true, 0xffffffff, 0xffffffff, false),
    HOWTO(6, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GLOB_DAT", true, 0xffffffff, 0xffffffff, false),
    HOWTO(7, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_JUMP_SLOT", true, 0xffffffff, 0xffffffff, false),
    HOWTO(8, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_RELATIVE", true, 0xffffffff, 0xffffffff, false),
    HOWTO(9, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOTOFF", true, 0xffffffff, 0xffffffff, false),
    HOWTO(10, 0, 2, 32, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOTPC", true, 0xffffffff, 0xffffffff, true),
    HOWTO(14, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_TPOFF", true, 0xffffffff, 0xffffffff, false),
    HOWTO(15, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_IE", true, 0xffffffff, 0xffffffff, false),
    HOWTO(16, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GOTIE", true, 0xffffffff, 0xffffffff, false),
    HOWTO(17, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LE", true, 0xffffffff, 0xffffffff, false),
    HOWTO(18, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GD", true, 0xffffffff, 0xffffffff, false),
    HOWTO(19, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDM", true, 0xffffffff, 0xffffffff, false),
    HOWTO(20, 0, 1, 16, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_16", true, 0xffff, 0xffff, false),
    HOWTO(21, 0, 1, 16, true, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_PC16", true, 0xffff, 0xffff, true),
    HOWTO(22, 0, 0, 8, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_8", true, 0xff, 0xff, false),
    HOWTO(23, 0, 0, 8, true, 0, complain_signed, qel_elf_generic_reloc, "R_386_PC8", true, 0xff, 0xff, true),
    HOWTO(32, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDO_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(33, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_IE_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(34, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LE_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(35, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DTPMOD32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(36, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DTPOFF32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(37, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_TPOFF32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(38, 0, 0, 0, false, 0, complain_dont, nullptr, nullptr, false, 0, 0, false),
    HOWTO(39, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GOTDESC", true, 0xffffffff, 0xffffffff, false),
    HOWTO(40, 0, 0, 0, false, 0, complain_dont, qel_elf_generic_reloc, "R_386_TLS_DESC_CALL", false, 0, 0, false),
    HOWTO(41, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DESC", true, 0xffffffff, 0xffffffff, false),
    HOWTO(42, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_IRELATIVE", true, 0xffffffff, 0xffffffff, false),
    // Today's assemblers write GOT loads that a linker may relax as type 43;
    // it is linked exactly as R_386_GOT32.
    HOWTO(43, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOT32X", true, 0xffffffff, 0xffffffff, false),
    HOWTO(250, 0, 2, 0, false, 0, complain_dont, nullptr, "R_386_ZAQ_VTINHERIT", false, 0, 0, false),
    HOWTO(251, 0, 2, 0, false, 0, complain_dont, _qel_elf_rel_vtable_reloc_fn, "R_386_ZAQ_VTENTRY", false, 0, 0, false),
};

#undef HOWTO

constexpr unsigned int table_size = sizeof elf_howto_table / sizeof elf_howto_table[0];

// The row of a type, or table_size for a type without one.
constexpr unsigned int elf_i386_row_of_type(unsigned int r_type) {
  if (r_type <= R_386_GOTPC)
    return r_type;
  if (r_type >= R_386_TLS_TPOFF && r_type <= R_386_PC8)
    return r_type - 3;
  if (r_type >= R_386_TLS_LDO_32 && r_type <= R_386_GOT32X)
    return r_type - 11;
  if (r_type == R_386_ZAQ_VTINHERIT || r_type == R_386_ZAQ_VTENTRY)
    return r_type - (R_386_ZAQ_VTINHERIT - (table_size - 2));
  return table_size;
}

}  // namespace

const reloc_howto *elf_i386_reloc_name_lookup(qel_file *, const char *r_name) {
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
  for (const elf_i386_code_map_row &row : elf_i386_reloc_map)
    if (row.code == code)
      return &elf_howto_table[elf_i386_row_of_type(row.type)];
  return nullptr;
}

// A type without a row is reported and described as R_386_NONE; the caller's
// consistency check then marks the link failed.
const reloc_howto *elf_i386_rtype_to_howto(qel_file *abfd, unsigned int r_type) {
  unsigned int row = elf_i386_row_of_type(r_type);
  if (row >= table_size) {
    elf_error_handler("%B: invalid relocation type %d", abfd, (int)r_type);
    row = 0;
  }
  return &elf_howto_table[row];
}

elf_reloc_type_class elf_i386_reloc_type_class(const elf_internal_rela *rela) {
  switch (ELF32_R_TYPE(rela->r_info)) {
  case R_386_RELATIVE:
    return reloc_class_relative;
  case R_386_JUMP_SLOT:
    return reloc_class_plt;
  case R_386_COPY:
    return reloc_class_copy;
  default:
    return reloc_class_normal;
  }
}

void elf_i386_info_to_howto_rel(qel_file *abfd, qel_reloc *cache_ptr, elf_internal_rela *dst) {
  unsigned int r_type = (unsigned int)ELF32_R_TYPE(dst->r_info);
  cache_ptr->howto = elf_i386_rtype_to_howto(abfd, r_type);
  QEL_ASSERT("qel/elf32-i386", cache_ptr->howto->type == r_type);
}

namespace {

// The back end's per-file record: the ELF data first.
struct elf_i386_obj_tdata {
  elf_obj_data root;
  char *local_got_tls_type;
  qel_vma *local_tlsdesc_gotent;
};

void elf_i386_init_index_section(qel_file *, qel_link_info *) {}

}  // namespace

// Linux process status: 144 bytes, the signal at 12, the thread at 24, the
// registers (68 bytes) at 72.
bool elf_i386_grok_prstatus(qel_file *abfd, elf_internal_note *note) {
  if (note->descsz != 144)
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_signal = (int16_t)elf_get_16(abfd, note->descdata + 12);
  tdata->core_lwpid = (int)elf_get_32(abfd, note->descdata + 24);
  if (tdata->core_pid == 0)
    tdata->core_pid = tdata->core_lwpid;
  return _qel_elfcore_make_pseudosection(abfd, ".reg", 68, (file_ptr)note->descpos + 72);
}

// Linux process information: 124 bytes, the process at 12, the program
// name (16 bytes) at 28 and the command line (80 bytes) at 44.
bool elf_i386_grok_psinfo(qel_file *abfd, elf_internal_note *note) {
  if (note->descsz != 124)
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_pid = (int)elf_get_32(abfd, note->descdata + 12);
  tdata->core_program = _qel_elfcore_strndup(abfd, note->descdata + 28, 16);
  tdata->core_command = _qel_elfcore_strndup(abfd, note->descdata + 44, 80);
  return true;
}

bool elf_i386_mkobject(qel_file *abfd) {
  return qel_elf_allocate_object(abfd, sizeof(elf_i386_obj_tdata), 10);
}

bool elf_i386_fake_sections(qel_file *, elf_internal_shdr *hdr, qel_section *sec) {
  if (strcmp(sec->name, ".reloc") == 0)
    hdr->sh_type = SHT_PROGBITS;
  return true;
}

// The back-end table (writable: the page sizes can be set by the driver).
elf_backend_data elf_i386_bed = {
    .arch = arch_i386,
    .object_id = 10,
    .machine_code = EM_386,
    .osabi = 0,
    .max_page_size = 0x1000,
    .min_page_size = 0x1000,
    .common_page_size = 0x1000,
    .dynamic_section_flags = 0x104103,
    .arch_data = nullptr,
    .info_to_howto = elf_i386_info_to_howto_rel,
    .info_to_howto_rel = elf_i386_info_to_howto_rel,
    .section_from_shdr = _qel_elf_make_section_from_shdr,
    .get_sec_type_attr = _qel_elf_get_sec_type_attr,
    .section_from_phdr = _qel_elf_make_section_from_phdr,
    .fake_sections = elf_i386_fake_sections,
    .init_index_section = elf_i386_init_index_section,
    .post_process_headers = _qel_elf_set_osabi,
    .grok_prstatus = elf_i386_grok_prstatus,
    .grok_psinfo = elf_i386_grok_psinfo,
    .reloc_type_class = elf_i386_reloc_type_class,
    .is_function_type = _qel_elf_is_function_type,
    .maybe_function_sym = _qel_elf_maybe_function_sym,
    .link_order_error_handler = _qel_default_error_handler,
    .relplt_name = nullptr,
    .machine_code_alt1 = 0,
    .machine_code_alt2 = 0,
    .size_info = &_qel_elf32_size_info,
    .special_sections = nullptr,
    .got_header_size = 12,
    .obj_attrs_section_type = SHT_ZAQ_ATTRIBUTES,
    .static_tls_alignment = 1,
    .flags = 0x2f4304,
};

namespace {

constexpr qel_target elf_i386_vector(const elf_vector_shape &shape) {
  qel_target t = elf_target_vector(shape);
  t.reloc_type_lookup = elf_i386_reloc_type_lookup;
  return t;
}

}  // namespace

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
