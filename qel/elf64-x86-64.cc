// The x86-64 ELF back end, which also serves the 32-bit x86-64 ABI, L1OM
// and K1OM: relocation types, the hooks that reading calls, and the four
// target vectors. The link side of the back end fills the remaining slots.
#include <cstring>
#include <initializer_list>

#include "qel/elf-target.h"

namespace {

#define HOWTO(type, rightshift, size, bitsize, pcrel, bitpos, complain, name, src, dst, pcrel_off) \
  { type, rightshift, size, bitsize, pcrel, bitpos, complain, qel_elf_generic_reloc, name, false, src, dst, pcrel_off }

constexpr qel_vma mask32 = 0xffffffff;
constexpr qel_vma mask64 = ~(qel_vma)0;

// Types 0 to 38 and 41 to 42, in type order.
const reloc_howto x86_64_elf_howto_table[] = {
    HOWTO(0, 0, 3, 0, false, 0, complain_dont, "R_X86_64_NONE", 0, 0, false),
    HOWTO(1, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_64", mask64, mask64, false),
    HOWTO(2, 0, 2, 32, true, 0, complain_signed, "R_X86_64_PC32", mask32, mask32, true),
    HOWTO(3, 0, 2, 32, false, 0, complain_signed, "R_X86_64_GOT32", mask32, mask32, false),
    HOWTO(4, 0, 2, 32, true, 0, complain_signed, "R_X86_64_PLT32", mask32, mask32, true),
    HOWTO(5, 0, 2, 32, false, 0, complain_bitfield, "R_X86_64_COPY", mask32, mask32, false),
    HOWTO(6, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_GLOB_DAT", mask64, mask64, false),
    HOWTO(7, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_JUMP_SLOT", mask64, mask64, false),
    HOWTO(8, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_RELATIVE", mask64, mask64, false),
    HOWTO(9, 0, 2, 32, true, 0, complain_signed, "R_X86_64_GOTPCREL", mask32, mask32, true),
    HOWTO(10, 0, 2, 32, false, 0, complain_unsigned, "R_X86_64_32", mask32, mask32, false),
    HOWTO(11, 0, 2, 32, false, 0, complain_signed, "R_X86_64_32S", mask32, mask32, false),
    HOWTO(12, 0, 1, 16, false, 0, complain_bitfield, "R_X86_64_16", 0xffff, 0xffff, false),
    HOWTO(13, 0, 1, 16, true, 0, complain_bitfield, "R_X86_64_PC16", 0xffff, 0xffff, true),
    HOWTO(14, 0, 0, 8, false, 0, complain_bitfield, "R_X86_64_8", 0xff, 0xff, false),
    HOWTO(15, 0, 0, 8, true, 0, complain_signed, "R_X86_64_PC8", 0xff, 0xff, true),
    HOWTO(16, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_DTPMOD64", mask64, mask64, false),
    HOWTO(17, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_DTPOFF64", mask64, mask64, false),
    HOWTO(18, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_TPOFF64", mask64, mask64, false),
    HOWTO(19, 0, 2, 32, true, 0, complain_signed, "R_X86_64_TLSGD", mask32, mask32, true),
    HOWTO(20, 0, 2, 32, true, 0, complain_signed, "R_X86_64_TLSLD", mask32, mask32, true),
    HOWTO(21, 0, 2, 32, false, 0, complain_signed, "R_X86_64_DTPOFF32", mask32, mask32, false),
    HOWTO(22, 0, 2, 32, true, 0, complain_signed, "R_X86_64_GOTTPOFF", mask32, mask32, true),
    HOWTO(23, 0, 2, 32, false, 0, complain_signed, "R_X86_64_TPOFF32", mask32, mask32, false),
    HOWTO(24, 0, 4, 64, true, 0, complain_bitfield, "R_X86_64_PC64", mask64, mask64, true),
    HOWTO(25, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_GOTOFF64", mask64, mask64, false),
    HOWTO(26, 0, 2, 32, true, 0, complain_signed, "R_X86_64_GOTPC32", mask32, mask32, true),
    HOWTO(27, 0, 4, 64, false, 0, complain_signed, "R_X86_64_GOT64", mask64, mask64, false),
    HOWTO(28, 0, 4, 64, true, 0, complain_signed, "R_X86_64_GOTPCREL64", mask64, mask64, true),
    HOWTO(29, 0, 4, 64, true, 0, complain_signed, "R_X86_64_GOTPC64", mask64, mask64, true),
    HOWTO(30, 0, 4, 64, false, 0, complain_signed, "R_X86_64_GOTPLT64", mask64, mask64, false),
    HOWTO(31, 0, 4, 64, false, 0, complain_signed, "R_X86_64_PLTOFF64", mask64, mask64, false),
    HOWTO(32, 0, 2, 32, false, 0, complain_unsigned, "R_X86_64_SIZE32", mask32, mask32, false),
    HOWTO(33, 0, 4, 64, false, 0, complain_unsigned, "R_X86_64_SIZE64", mask64, mask64, false),
    HOWTO(34, 0, 2, 32, true, 0, complain_bitfield, "R_X86_64_GOTPC32_TLSDESC", mask32, mask32, true),
    HOWTO(35, 0, 0, 0, false, 0, complain_dont, "R_X86_64_TLSDESC_CALL", 0, 0, false),
    HOWTO(36, 0, 8, 128, false, 0, complain_bitfield, "R_X86_64_TLSDESC", mask64, mask64, false),
    HOWTO(37, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_IRELATIVE", mask64, mask64, false),
    HOWTO(38, 0, 4, 64, false, 0, complain_bitfield, "R_X86_64_RELATIVE64", mask64, mask64, false),
    // Types 41 and 42 act as R_X86_64_GOTPCREL.
    HOWTO(41, 0, 2, 32, true, 0, complain_signed, "R_X86_64_GOTPCRELX", mask32, mask32, true),
    HOWTO(42, 0, 2, 32, true, 0, complain_signed, "R_X86_64_REX_GOTPCRELX", mask32, mask32, true),
};

#undef HOWTO

constexpr unsigned int first_gap = 39;   // types 39 and 40 are unused
constexpr unsigned int after_gap = 41;
constexpr unsigned int table_size = sizeof x86_64_elf_howto_table / sizeof x86_64_elf_howto_table[0];

const reloc_howto *elf_x86_64_rtype_to_howto(qel_file *abfd, unsigned int r_type) {
  unsigned int i = r_type;
  if (r_type >= first_gap) {
    i = r_type - (after_gap - first_gap);
    if (r_type < after_gap || i >= table_size) {
      elf_error_handler("%B: invalid relocation type %d", abfd, (int)r_type);
      i = 0;
    }
  }
  return &x86_64_elf_howto_table[i];
}

const reloc_howto *elf_x86_64_reloc_name_lookup(qel_file *, const char *r_name) {
  for (const reloc_howto &h : x86_64_elf_howto_table)
    if (h.name != nullptr && strcasecmp(h.name, r_name) == 0)
      return &h;
  return nullptr;
}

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

void elf_x86_64_info_to_howto(qel_file *abfd, qel_reloc *cache_ptr, elf_internal_rela *dst) {
  uint64_t r_type = get_elf_backend_data(abfd)->size_info->address_bits == 32 ? ELF32_R_TYPE(dst->r_info)
                                                                              : ELF64_R_TYPE(dst->r_info);
  cache_ptr->howto = elf_x86_64_rtype_to_howto(abfd, (unsigned int)r_type);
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
      .reloc_type_class = _qel_elf_reloc_type_class,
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

}  // namespace

const qel_target qel_elf64_x86_64_vec = elf_target_vector(x86_64_shape("elf64-x86-64", true, &elf_x86_64_bed));
const qel_target qel_elf32_x86_64_vec = elf_target_vector(x86_64_shape("elf32-x86-64", false, &elf32_x86_64_bed));
const qel_target qel_elf64_l1om_vec = elf_target_vector(x86_64_shape("elf64-l1om", true, &elf64_l1om_bed));
const qel_target qel_elf64_k1om_vec = elf_target_vector(x86_64_shape("elf64-k1om", true, &elf64_k1om_bed));
