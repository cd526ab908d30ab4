// The x86-64 ELF back end, which also serves the 32-bit x86-64 ABI, L1OM
// and K1OM: relocation types, the hooks that reading calls, and the four
// target vectors. The link side of the back end fills the remaining slots.
#include <cstring>
#include <initializer_list>

#include "qel/elf-target.h"
#include "qel/elfxx-x86.h"

namespace {

#define HOWTO(type, size, bitsize, pcrel, complain, special, name, mask, pcrel_off) \
  { type, 0, size, bitsize, pcrel, 0, complain, special, name, false, mask, mask, pcrel_off }
#define EMPTY_ROW(type) HOWTO(type, 0, 0, false, complain_dont, nullptr, nullptr, 0, false)

constexpr qel_vma mask32 = 0xffffffff;
constexpr qel_vma mask64 = ~(qel_vma)0;
constexpr auto generic = qel_elf_generic_reloc;

// Rows 0 to 38 are types 0 to 38; then the two vtable types, the ELF32 form
// of R_X86_64_32, and the two GOT load forms of today's assemblers.
const reloc_howto x86_64_elf_howto_table[] = {
    HOWTO(0, 0, 0, false, complain_dont, generic, "R_X86_64_NONE", 0, false),
    HOWTO(1, 4, 64, false, complain_bitfield, generic, "R_X86_64_64", mask64, false),
    HOWTO(2, 2, 32, true, complain_signed, generic, "R_X86_64_PC32", mask32, true),
    HOWTO(3, 2, 32, false, complain_signed, generic, "R_X86_64_GOT32", mask32, false),
    HOWTO(4, 2, 32, true, complain_signed, generic, "R_X86_64_PLT32", mask32, true),
    HOWTO(5, 2, 32, false, complain_bitfield, generic, "R_X86_64_COPY", mask32, false),
    HOWTO(6, 4, 64, false, complain_bitfield, generic, "R_X86_64_GLOB_DAT", mask64, false),
    HOWTO(7, 4, 64, false, complain_bitfield, generic, "R_X86_64_JUMP_SLOT", mask64, false),
    HOWTO(8, 4, 64, false, complain_bitfield, generic, "R_X86_64_RELATIVE", mask64, false),
    HOWTO(9, 2, 32, true, complain_signed, generic, "R_X86_64_GOTPCREL", mask32, true),
    HOWTO(10, 2, 32, false, complain_unsigned, generic, "R_X86_64_32", mask32, false),
    HOWTO(11, 2, 32, false, complain_signed, generic, "R_X86_64_32S", mask32, false),
    HOWTO(12, 1, 16, false, complain_bitfield, generic, "R_X86_64_16", 0xffff, false),
    HOWTO(13, 1, 16, true, complain_bitfield, generic, "R_X86_64_PC16", 0xffff, true),
    HOWTO(14, 0, 8, false, complain_bitfield, generic, "R_X86_64_8", 0xff, false),
    HOWTO(15, 0, 8, true, complain_signed, generic, "R_X86_64_PC8", 0xff, true),
    HOWTO(16, 4, 64, false, complain_bitfield, generic, "R_X86_64_DTPMOD64", mask64, false),
    HOWTO(17, 4, 64, false, complain_bitfield, generic, "R_X86_64_DTPOFF64", mask64, false),
    HOWTO(18, 4, 64, false, complain_bitfield, generic, "R_X86_64_TPOFF64", mask64, false),
    HOWTO(19, 2, 32, true, complain_signed, generic, "R_X86_64_TLSGD", mask32, true),
    HOWTO(20, 2, 32, true, complain_signed, generic, "R_X86_64_TLSLD", mask32, true),
    HOWTO(21, 2, 32, false, complain_signed, generic, "R_X86_64_DTPOFF32", mask32, false),
    HOWTO(22, 2, 32, true, complain_signed, generic, "R_X86_64_GOTTPOFF", mask32, true),
    HOWTO(23, 2, 32, false, complain_signed, generic, "R_X86_64_TPOFF32", mask32, false),
    HOWTO(24, 4, 64, true, complain_bitfield, generic, "R_X86_64_PC64", mask64, true),
    HOWTO(25, 4, 64, false, complain_bitfield, generic, "R_X86_64_GOTOFF64", mask64, false),
    HOWTO(26, 2, 32, true, complain_signed, generic, "R_X86_64_GOTPC32", mask32, true),
    HOWTO(27, 4, 64, false, complain_signed, generic, "R_X86_64_GOT64", mask64, false),
    HOWTO(28, 4, 64, true, complain_signed, generic, "R_X86_64_GOTPCREL64", mask64, true),
    HOWTO(29, 4, 64, true, complain_signed, generic, "R_X86_64_GOTPC64", mask64, true),
    HOWTO(30, 4, 64, false, complain_signed, generic, "R_X86_64_GOTPLT64", mask64, false),
    HOWTO(31, 4, 64, false, complain_signed, generic, "R_X86_64_PLTOFF64", mask64, false),
    EMPTY_ROW(32),
    EMPTY_ROW(33),
    HOWTO(34, 2, 32, true, complain_bitfield, generic, "R_X86_64_GOTPC32_TLSDESC", mask32, true),
    HOWTO(35, 0, 0, false, complain_dont, generic, "R_X86_64_TLSDESC_CALL", 0, false),
    HOWTO(36, 4, 64, false, complain_bitfield, generic, "R_X86_64_TLSDESC", mask64, false),
    HOWTO(37, 4, 64, false, complain_bitfield, generic, "R_X86_64_IRELATIVE", mask64, false),
    HOWTO(38, 4, 64, false, complain_bitfield, generic, "R_X86_64_RELATIVE64", mask64, false),
    HOWTO(250, 4, 0, false, complain_dont, nullptr, "R_X86_64_ZAQ_VTINHERIT", 0, false),
    HOWTO(251, 4, 0, false, complain_dont, _qel_elf_rel_vtable_reloc_fn, "R_X86_64_ZAQ_VTENTRY", 0, false),
    // R_X86_64_32 of ELF32 files: a bit field, since x32 addresses are 32 bits.
    HOWTO(10, 2, 32, false, complain_bitfield, generic, "R_X86_64_32", mask32, false),
    // Linked exactly as R_X86_64_GOTPCREL.
    HOWTO(41, 2, 32, true, complain_signed, generic, "R_X86_64_GOTPCRELX", mask32, true),
    HOWTO(42, 2, 32, true, complain_signed, generic, "R_X86_64_REX_GOTPCRELX", mask32, true),
};

#undef EMPTY_ROW
#undef HOWTO

constexpr unsigned int row_vtinherit = 39;
constexpr unsigned int row_elf32_32 = 41;
constexpr unsigned int row_gotpcrelx = 42;

bool is_elf64_file(qel_file *abfd) { return get_elf_backend_data(abfd)->size_info->elf_class == ELFCLASS64; }

// Generic relocation codes and their x86-64 types, searched from the first.
struct x86_64_reloc_map_row {
  qel_reloc_code_real code;
  unsigned int type;
};
const x86_64_reloc_map_row x86_64_reloc_map[] = {
    {QEL_RELOC_NONE, R_X86_64_NONE},
    {QEL_RELOC_64, R_X86_64_64},
    {QEL_RELOC_32_PCREL, R_X86_64_PC32},
    {QEL_RELOC_X86_64_GOT32, R_X86_64_GOT32},
    {QEL_RELOC_X86_64_PLT32, R_X86_64_PLT32},
    {QEL_RELOC_X86_64_COPY, R_X86_64_COPY},
    {QEL_RELOC_X86_64_GLOB_DAT, R_X86_64_GLOB_DAT},
    {QEL_RELOC_X86_64_JUMP_SLOT, R_X86_64_JUMP_SLOT},
    {QEL_RELOC_X86_64_RELATIVE, R_X86_64_RELATIVE},
    {QEL_RELOC_X86_64_GOTPCREL, R_X86_64_GOTPCREL},
    {QEL_RELOC_32, R_X86_64_32},
    {QEL_RELOC_X86_64_32S, R_X86_64_32S},
    {QEL_RELOC_16, R_X86_64_16},
    {QEL_RELOC_16_PCREL, R_X86_64_PC16},
    {QEL_RELOC_8, R_X86_64_8},
    {QEL_RELOC_8_PCREL, R_X86_64_PC8},
    {QEL_RELOC_X86_64_DTPMOD64, R_X86_64_DTPMOD64},
    {QEL_RELOC_X86_64_DTPOFF64, R_X86_64_DTPOFF64},
    {QEL_RELOC_X86_64_TPOFF64, R_X86_64_TPOFF64},
    {QEL_RELOC_X86_64_TLSGD, R_X86_64_TLSGD},
    {QEL_RELOC_X86_64_TLSLD, R_X86_64_TLSLD},
    {QEL_RELOC_X86_64_DTPOFF32, R_X86_64_DTPOFF32},
    {QEL_RELOC_X86_64_GOTTPOFF, R_X86_64_GOTTPOFF},
    {QEL_RELOC_X86_64_TPOFF32, R_X86_64_TPOFF32},
    {QEL_RELOC_64_PCREL, R_X86_64_PC64},
    {QEL_RELOC_X86_64_GOTOFF64, R_X86_64_GOTOFF64},
    {QEL_RELOC_X86_64_GOTPC32, R_X86_64_GOTPC32},
    {QEL_RELOC_X86_64_GOT64, R_X86_64_GOT64},
    {QEL_RELOC_X86_64_GOTPCREL64, R_X86_64_GOTPCREL64},
    {QEL_RELOC_X86_64_GOTPC64, R_X86_64_GOTPC64},
    {QEL_RELOC_X86_64_GOTPLT64, R_X86_64_GOTPLT64},
    {QEL_RELOC_X86_64_PLTOFF64, R_X86_64_PLTOFF64},
    {QEL_RELOC_X86_64_GOTPC32_TLSDESC, R_X86_64_GOTPC32_TLSDESC},
    {QEL_RELOC_X86_64_TLSDESC_CALL, R_X86_64_TLSDESC_CALL},
    {QEL_RELOC_X86_64_TLSDESC, R_X86_64_TLSDESC},
    {QEL_RELOC_X86_64_IRELATIVE, R_X86_64_IRELATIVE},
    {QEL_RELOC_VTABLE_INHERIT, R_X86_64_ZAQ_VTINHERIT},
    {QEL_RELOC_VTABLE_ENTRY, R_X86_64_ZAQ_VTENTRY},
};

}  // namespace

// The row of a type; the ELF class of the file chooses the form of
// R_X86_64_32. A type without a row is reported and described as NONE.
const reloc_howto *elf_x86_64_rtype_to_howto(qel_file *abfd, unsigned int r_type) {
  unsigned int row;
  if (r_type == R_X86_64_32)
    row = is_elf64_file(abfd) ? r_type : row_elf32_32;
  else if (r_type == R_X86_64_ZAQ_VTINHERIT || r_type == R_X86_64_ZAQ_VTENTRY)
    row = r_type - R_X86_64_ZAQ_VTINHERIT + row_vtinherit;
  else if (r_type == R_X86_64_GOTPCRELX || r_type == R_X86_64_REX_GOTPCRELX)
    row = r_type - R_X86_64_GOTPCRELX + row_gotpcrelx;
  else if (r_type <= R_X86_64_RELATIVE64)
    row = r_type;
  else {
    elf_error_handler("%B: invalid relocation type %d", abfd, (int)r_type);
    r_type = 0;
    row = 0;
  }
  QEL_ASSERT("qel/elf64-x86-64", x86_64_elf_howto_table[row].type == r_type);
  return &x86_64_elf_howto_table[row];
}

const reloc_howto *elf_x86_64_reloc_type_lookup(qel_file *abfd, qel_reloc_code_real code) {
  for (const x86_64_reloc_map_row &row : x86_64_reloc_map)
    if (row.code == code)
      return elf_x86_64_rtype_to_howto(abfd, row.type);
  return nullptr;
}

const reloc_howto *elf_x86_64_reloc_name_lookup(qel_file *abfd, const char *r_name) {
  if (!is_elf64_file(abfd) && strcasecmp(r_name, "R_X86_64_32") == 0)
    return &x86_64_elf_howto_table[row_elf32_32];
  for (const reloc_howto &h : x86_64_elf_howto_table)
    if (h.name != nullptr && strcasecmp(h.name, r_name) == 0)
      return &h;
  return nullptr;
}

elf_reloc_type_class elf_x86_64_reloc_type_class(const elf_internal_rela *rela) {
  switch (ELF32_R_TYPE(rela->r_info)) {
  case R_X86_64_RELATIVE:
  case R_X86_64_RELATIVE64:
    return reloc_class_relative;
  case R_X86_64_JUMP_SLOT:
    return reloc_class_plt;
  case R_X86_64_COPY:
    return reloc_class_copy;
  default:
    return reloc_class_normal;
  }
}

namespace {

// The back end's per-file record: the ELF data first.
struct elf_x86_64_obj_tdata {
  elf_obj_data root;
  char *local_got_tls_type;
  qel_vma *local_tlsdesc_gotent;
};

// The large common section of the medium and large code models.
qel_symbol large_common_symbol;
qel_symbol *large_common_symbol_ptr = &large_common_symbol;

bool elf_x86_64_object_p_with(qel_file *abfd, qel_architecture arch, unsigned long mach) {
  return qel_default_set_arch_mach(abfd, arch, mach);
}

// ".lbss" and friends: sections of the large code models.
const elf_special_section elf_x86_64_special_sections[] = {
    {".zaq.linkonce.lb", 16, -2, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".zaq.linkonce.lr", 16, -2, SHT_PROGBITS, SHF_ALLOC + SHF_X86_64_LARGE},
    {".zaq.linkonce.lt", 16, -2, SHT_PROGBITS, SHF_ALLOC + SHF_EXECINSTR + SHF_X86_64_LARGE},
    {".lbss", 5, -2, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".ldata", 6, -2, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".lrodata", 8, -2, SHT_PROGBITS, SHF_ALLOC + SHF_X86_64_LARGE},
    {nullptr, 0, 0, 0, 0},
};

void elf_x86_64_init_index_section(qel_file *, qel_link_info *) {}

}  // namespace

qel_section _qel_elf_large_com_section = [] {
  qel_section s{};
  s.name = "LARGE_COMMON";
  s.flags = sec_is_common;
  s.gc_mark = 1;
  s.output_section = &_qel_elf_large_com_section;
  s.symbol = &large_common_symbol;
  s.symbol_ptr_ptr = &large_common_symbol_ptr;
  large_common_symbol.name = "LARGE_COMMON";
  large_common_symbol.flags = sym_section;
  large_common_symbol.section = &_qel_elf_large_com_section;
  return s;
}();

// The type is the low 8 bits of the info word in both classes.
void elf_x86_64_info_to_howto(qel_file *abfd, qel_reloc *cache_ptr, elf_internal_rela *dst) {
  unsigned int r_type = (unsigned int)ELF32_R_TYPE(dst->r_info);
  cache_ptr->howto = elf_x86_64_rtype_to_howto(abfd, r_type);
  QEL_ASSERT("qel/elf64-x86-64", cache_ptr->howto->type == r_type);
}

bool elf_x86_64_mkobject(qel_file *abfd) {
  return qel_elf_allocate_object(abfd, sizeof(elf_x86_64_obj_tdata), 26);
}

bool elf64_x86_64_elf_object_p(qel_file *abfd) {
  return elf_x86_64_object_p_with(abfd, arch_i386, qel_mach_x86_64);
}

bool elf32_x86_64_elf_object_p(qel_file *abfd) {
  return elf_x86_64_object_p_with(abfd, arch_i386, qel_mach_x64_32);
}

bool elf64_l1om_elf_object_p(qel_file *abfd) { return elf_x86_64_object_p_with(abfd, arch_l1om, qel_mach_l1om); }

bool elf64_k1om_elf_object_p(qel_file *abfd) { return elf_x86_64_object_p_with(abfd, arch_k1om, qel_mach_k1om); }

// Only the unwind tables of this machine's own section type are taken here.
bool elf_x86_64_section_from_shdr(qel_file *abfd, elf_internal_shdr *hdr, const char *name, int shindex) {
  if (hdr->sh_type != SHT_X86_64_UNWIND)
    return false;
  return _qel_elf_make_section_from_shdr(abfd, hdr, name, shindex);
}

// Symbols in the large common section.
void elf_x86_64_symbol_processing(qel_file *, qel_symbol *asym) {
  auto *elfsym = reinterpret_cast<elf_symbol *>(asym);
  if (elfsym->internal_sym.st_shndx == SHN_IX86_64_LCOMMON) {
    asym->section = &_qel_elf_large_com_section;
    asym->value = elfsym->internal_sym.st_size;
    asym->flags &= ~(flagword)sym_global;
  }
}

bool elf_x86_64_elf_section_from_qel_section(qel_file *, qel_section *sec, int *index_return) {
  if (sec == &_qel_elf_large_com_section) {
    *index_return = SHN_X86_64_LCOMMON;
    return true;
  }
  return false;
}

int elf_x86_64_additional_program_headers(qel_file *abfd, qel_link_info *) {
  int count = 0;
  for (const char *name : {".lrodata", ".ldata"}) {
    qel_section *s = qel_get_section_by_name(abfd, name);
    if (s != nullptr && (s->flags & sec_load))
      ++count;
  }
  return count;
}

// Linux process status: x86-64 (336 bytes: signal at 12, thread at 32, 216
// bytes of registers at 112) and the 32-bit ABI (296 bytes: thread at 24,
// registers at 72).
bool elf_x86_64_grok_prstatus(qel_file *abfd, elf_internal_note *note) {
  size_t pid_offset, regs_offset;
  switch (note->descsz) {
  case 296:
    pid_offset = 24;
    regs_offset = 72;
    break;
  case 336:
    pid_offset = 32;
    regs_offset = 112;
    break;
  default:
    return false;
  }
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_signal = (int16_t)elf_get_16(abfd, note->descdata + 12);
  tdata->core_lwpid = (int)elf_get_32(abfd, note->descdata + pid_offset);
  if (tdata->core_pid == 0)
    tdata->core_pid = tdata->core_lwpid;
  return _qel_elfcore_make_pseudosection(abfd, ".reg", 216, (file_ptr)note->descpos + (file_ptr)regs_offset);
}

// Linux process information: x86-64 (136 bytes: process at 24, program
// name at 40, command line at 56) and the 32-bit ABI (124 bytes: 12, 28, 44).
bool elf_x86_64_grok_psinfo(qel_file *abfd, elf_internal_note *note) {
  size_t pid_offset, name_offset;
  switch (note->descsz) {
  case 124:
    pid_offset = 12;
    name_offset = 28;
    break;
  case 136:
    pid_offset = 24;
    name_offset = 40;
    break;
  default:
    return false;
  }
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_pid = (int)elf_get_32(abfd, note->descdata + pid_offset);
  tdata->core_program = _qel_elfcore_strndup(abfd, note->descdata + name_offset, 16);
  tdata->core_command = _qel_elfcore_strndup(abfd, note->descdata + name_offset + 16, 80);
  return true;
}

// ---- Tables ----

namespace {

constexpr elf_backend_data x86_64_bed(qel_architecture arch, uint32_t machine, const elf_size_info *size_info,
                                      bool (*object_p_hook)(qel_file *)) {
  return elf_backend_data{
      .arch = arch,
      .object_id = 26,
      .machine_code = machine,
      .osabi = 0,
      .max_page_size = 0x200000,
      .min_page_size = 0x1000,
      .common_page_size = 0x1000,
      .dynamic_section_flags = 0x104103,
      .arch_data = nullptr,
      .info_to_howto = elf_x86_64_info_to_howto,
      .info_to_howto_rel = nullptr,
      .object_p_hook = object_p_hook,
      .symbol_processing = elf_x86_64_symbol_processing,
      .section_from_shdr = elf_x86_64_section_from_shdr,
      .get_sec_type_attr = _qel_elf_get_sec_type_attr,
      .section_from_phdr = _qel_elf_make_section_from_phdr,
      .section_from_qel_section = elf_x86_64_elf_section_from_qel_section,
      .init_index_section = elf_x86_64_init_index_section,
      .additional_program_headers = elf_x86_64_additional_program_headers,
      .post_process_headers = _qel_elf_set_osabi,
      .grok_prstatus = elf_x86_64_grok_prstatus,
      .grok_psinfo = elf_x86_64_grok_psinfo,
      .reloc_type_class = elf_x86_64_reloc_type_class,
      .is_function_type = _qel_elf_is_function_type,
      .maybe_function_sym = _qel_elf_maybe_function_sym,
      .link_order_error_handler = _qel_default_error_handler,
      .relplt_name = nullptr,
      .machine_code_alt1 = 0,
      .machine_code_alt2 = 0,
      .size_info = size_info,
      .special_sections = elf_x86_64_special_sections,
      .got_header_size = 24,
      .obj_attrs_section_type = SHT_ZAQ_ATTRIBUTES,
      .static_tls_alignment = 1,
      .flags = 0x2f4378,
  };
}

elf_backend_data elf_x86_64_bed = x86_64_bed(arch_i386, EM_X86_64, &_qel_elf64_size_info, elf64_x86_64_elf_object_p);
elf_backend_data elf32_x86_64_bed =
    x86_64_bed(arch_i386, EM_X86_64, &_qel_elf32_size_info, elf32_x86_64_elf_object_p);
elf_backend_data elf64_l1om_bed = x86_64_bed(arch_l1om, EM_L1OM, &_qel_elf64_size_info, elf64_l1om_elf_object_p);
elf_backend_data elf64_k1om_bed = x86_64_bed(arch_k1om, EM_K1OM, &_qel_elf64_size_info, elf64_k1om_elf_object_p);

constexpr elf_vector_shape x86_64_shape(const char *name, bool is64, const elf_backend_data *bed) {
  return elf_vector_shape{
      .name = name,
      .byteorder = endian_little,
      .match_priority = 1,
      .object_p = is64 ? qel_elf64_object_p : qel_elf32_object_p,
      .core_file_p = is64 ? qel_elf64_core_file_p : qel_elf32_core_file_p,
      .mkobject = elf_x86_64_mkobject,
      .core_file_failing_command = is64 ? qel_elf64_core_file_failing_command : qel_elf32_core_file_failing_command,
      .core_file_failing_signal = is64 ? qel_elf64_core_file_failing_signal : qel_elf32_core_file_failing_signal,
      .core_file_matches_executable_p =
          is64 ? qel_elf64_core_file_matches_executable_p : qel_elf32_core_file_matches_executable_p,
      .core_file_pid = is64 ? qel_elf64_core_file_pid : qel_elf32_core_file_pid,
      .merge_private_data = elf_merge_private_data_true,
      .reloc_name_lookup = elf_x86_64_reloc_name_lookup,
      .alternative = nullptr,
      .backend = bed,
  };
}

constexpr qel_target x86_64_vector(const elf_vector_shape &shape) {
  qel_target t = elf_target_vector(shape);
  t.reloc_type_lookup = elf_x86_64_reloc_type_lookup;
  return t;
}

}  // namespace

const qel_target qel_elf64_x86_64_vec = x86_64_vector(x86_64_shape("elf64-x86-64", true, &elf_x86_64_bed));
const qel_target qel_elf32_x86_64_vec = x86_64_vector(x86_64_shape("elf32-x86-64", false, &elf32_x86_64_bed));
const qel_target qel_elf64_l1om_vec = x86_64_vector(x86_64_shape("elf64-l1om", true, &elf64_l1om_bed));
const qel_target qel_elf64_k1om_vec = x86_64_vector(x86_64_shape("elf64-k1om", true, &elf64_k1om_bed));
