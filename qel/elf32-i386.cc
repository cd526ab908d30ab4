// The i386 ELF back end: relocation types, the hooks that reading calls,
// and the elf32-i386 target vector. The link side of the back end fills the
// remaining slots of the table.
#include <cstring>

#include "qel/elf-target.h"

namespace {

#define HOWTO(type, rightshift, size, bitsize, pcrel, bitpos, complain, special, name, inplace, src, dst, pcrel_off) \
  { type, rightshift, size, bitsize, pcrel, bitpos, complain, special, name, inplace, src, dst, pcrel_off }

// Types 0 to 11 and 14 to 43, in type order (12 and 13 are unused).
const reloc_howto elf_i386_howto_table[] = {
    HOWTO(0, 0, 0, 0, false, 0, complain_dont, qel_elf_generic_reloc, "R_386_NONE", true, 0, 0, false),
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
    HOWTO(11, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_32PLT", true, 0xffffffff, 0xffffffff, false),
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
    HOWTO(24, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GD_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(25, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GD_PUSH", true, 0xffffffff, 0xffffffff, false),
    HOWTO(26, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GD_CALL", true, 0xffffffff, 0xffffffff, false),
    HOWTO(27, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GD_POP", true, 0xffffffff, 0xffffffff, false),
    HOWTO(28, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDM_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(29, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDM_PUSH", true, 0xffffffff, 0xffffffff, false),
    HOWTO(30, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDM_CALL", true, 0xffffffff, 0xffffffff, false),
    HOWTO(31, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDM_POP", true, 0xffffffff, 0xffffffff, false),
    HOWTO(32, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LDO_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(33, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_IE_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(34, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_LE_32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(35, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DTPMOD32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(36, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DTPOFF32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(37, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_TPOFF32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(38, 0, 2, 32, false, 0, complain_unsigned, qel_elf_generic_reloc, "R_386_SIZE32", true, 0xffffffff, 0xffffffff, false),
    HOWTO(39, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_GOTDESC", true, 0xffffffff, 0xffffffff, false),
    HOWTO(40, 0, 0, 0, false, 0, complain_dont, qel_elf_generic_reloc, "R_386_TLS_DESC_CALL", false, 0, 0, false),
    HOWTO(41, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_TLS_DESC", true, 0xffffffff, 0xffffffff, false),
    HOWTO(42, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_IRELATIVE", true, 0xffffffff, 0xffffffff, false),
    // Type 43 acts as R_386_GOT32.
    HOWTO(43, 0, 2, 32, false, 0, complain_bitfield, qel_elf_generic_reloc, "R_386_GOT32X", true, 0xffffffff, 0xffffffff, false),
};

#undef HOWTO

constexpr unsigned int first_invalid_type = 12;
constexpr unsigned int first_after_gap = 14;
constexpr unsigned int table_size = sizeof elf_i386_howto_table / sizeof elf_i386_howto_table[0];

const reloc_howto *elf_i386_rtype_to_howto(qel_file *abfd, unsigned int r_type) {
  unsigned int indx = r_type;
  if (r_type >= first_invalid_type) {
    indx = r_type - (first_after_gap - first_invalid_type);
    if (r_type < first_after_gap || indx >= table_size) {
      elf_error_handler("%B: invalid relocation type %d", abfd, (int)r_type);
      indx = 0;
    }
  }
  return &elf_i386_howto_table[indx];
}

const reloc_howto *elf_i386_reloc_name_lookup(qel_file *, const char *r_name) {
  for (const reloc_howto &h : elf_i386_howto_table)
    if (h.name != nullptr && strcasecmp(h.name, r_name) == 0)
      return &h;
  return nullptr;
}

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

void elf_i386_info_to_howto_rel(qel_file *abfd, qel_reloc *cache_ptr, elf_internal_rela *dst) {
  cache_ptr->howto = elf_i386_rtype_to_howto(abfd, (unsigned int)ELF32_R_TYPE(dst->r_info));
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
    .reloc_type_class = _qel_elf_reloc_type_class,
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

const qel_target qel_elf32_i386_vec = elf_target_vector({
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
