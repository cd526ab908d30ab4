// The x86-64 ELF back end, which also serves the 32-bit x86-64 ABI, L1OM
// and K1OM: relocation types, the hooks that reading calls, the machine's
// own steps of relocation, scanning and finishing with the record that
// hands them to the shared skeletons (elfxx-x86.h), and the four target
// vectors.
#include <cstring>
#include <initializer_list>

#include "qel/elf/elf-target.h"
#include "qel/elflink/elf-ifunc.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-gc.h"
#include "qel/x86/elfxx-x86-tls.h"
#include "qel/x86/elfxx-x86.h"
#include "qel/core/reloc.h"

namespace {

#define HOWTO(type, size, bitsize, pcrel, complain, special, name, mask, pcrel_off)                                    \
  { type, 0, size, bitsize, pcrel, 0, complain, special, name, false, mask, mask, pcrel_off }
#define EMPTY_ROW(type) HOWTO(type, reloc_field_1, 0, false, complain_dont, nullptr, nullptr, 0, false)

constexpr qel_vma mask32 = 0xffffffff;
constexpr qel_vma mask64 = ~(qel_vma)0;
constexpr auto generic = qel_elf_generic_reloc;

// Rows 0 to 38 are types 0 to 38; then the two vtable types, the ELF32 form
// of R_X86_64_32, and the two GOT load forms of today's assemblers.
const reloc_howto x86_64_elf_howto_table[] = {
    HOWTO(0, reloc_field_1, 0, false, complain_dont, generic, "R_X86_64_NONE", 0, false),
    HOWTO(1, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_64", mask64, false),
    HOWTO(2, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_PC32", mask32, true),
    HOWTO(3, reloc_field_4, 32, false, complain_signed, generic, "R_X86_64_GOT32", mask32, false),
    HOWTO(4, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_PLT32", mask32, true),
    HOWTO(5, reloc_field_4, 32, false, complain_bitfield, generic, "R_X86_64_COPY", mask32, false),
    HOWTO(6, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_GLOB_DAT", mask64, false),
    HOWTO(7, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_JUMP_SLOT", mask64, false),
    HOWTO(8, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_RELATIVE", mask64, false),
    HOWTO(9, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_GOTPCREL", mask32, true),
    HOWTO(10, reloc_field_4, 32, false, complain_unsigned, generic, "R_X86_64_32", mask32, false),
    HOWTO(11, reloc_field_4, 32, false, complain_signed, generic, "R_X86_64_32S", mask32, false),
    HOWTO(12, reloc_field_2, 16, false, complain_bitfield, generic, "R_X86_64_16", 0xffff, false),
    HOWTO(13, reloc_field_2, 16, true, complain_bitfield, generic, "R_X86_64_PC16", 0xffff, true),
    HOWTO(14, reloc_field_1, 8, false, complain_bitfield, generic, "R_X86_64_8", 0xff, false),
    HOWTO(15, reloc_field_1, 8, true, complain_signed, generic, "R_X86_64_PC8", 0xff, true),
    HOWTO(16, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_DTPMOD64", mask64, false),
    HOWTO(17, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_DTPOFF64", mask64, false),
    HOWTO(18, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_TPOFF64", mask64, false),
    HOWTO(19, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_TLSGD", mask32, true),
    HOWTO(20, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_TLSLD", mask32, true),
    HOWTO(21, reloc_field_4, 32, false, complain_signed, generic, "R_X86_64_DTPOFF32", mask32, false),
    HOWTO(22, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_GOTTPOFF", mask32, true),
    HOWTO(23, reloc_field_4, 32, false, complain_signed, generic, "R_X86_64_TPOFF32", mask32, false),
    HOWTO(24, reloc_field_8, 64, true, complain_bitfield, generic, "R_X86_64_PC64", mask64, true),
    HOWTO(25, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_GOTOFF64", mask64, false),
    HOWTO(26, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_GOTPC32", mask32, true),
    HOWTO(27, reloc_field_8, 64, false, complain_signed, generic, "R_X86_64_GOT64", mask64, false),
    HOWTO(28, reloc_field_8, 64, true, complain_signed, generic, "R_X86_64_GOTPCREL64", mask64, true),
    HOWTO(29, reloc_field_8, 64, true, complain_signed, generic, "R_X86_64_GOTPC64", mask64, true),
    HOWTO(30, reloc_field_8, 64, false, complain_signed, generic, "R_X86_64_GOTPLT64", mask64, false),
    HOWTO(31, reloc_field_8, 64, false, complain_signed, generic, "R_X86_64_PLTOFF64", mask64, false),
    EMPTY_ROW(32),
    EMPTY_ROW(33),
    HOWTO(34, reloc_field_4, 32, true, complain_bitfield, generic, "R_X86_64_GOTPC32_TLSDESC", mask32, true),
    HOWTO(35, reloc_field_1, 0, false, complain_dont, generic, "R_X86_64_TLSDESC_CALL", 0, false),
    HOWTO(36, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_TLSDESC", mask64, false),
    HOWTO(37, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_IRELATIVE", mask64, false),
    HOWTO(38, reloc_field_8, 64, false, complain_bitfield, generic, "R_X86_64_RELATIVE64", mask64, false),
    HOWTO(250, reloc_field_8, 0, false, complain_dont, nullptr, "R_X86_64_ZAQ_VTINHERIT", 0, false),
    HOWTO(251, reloc_field_8, 0, false, complain_dont, _qel_elf_rel_vtable_reloc_fn, "R_X86_64_ZAQ_VTENTRY", 0, false),
    // R_X86_64_32 of ELF32 files: a bit field, since x32 addresses are 32 bits.
    HOWTO(10, reloc_field_4, 32, false, complain_bitfield, generic, "R_X86_64_32", mask32, false),
    // Linked exactly as R_X86_64_GOTPCREL.
    HOWTO(41, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_GOTPCRELX", mask32, true),
    HOWTO(42, reloc_field_4, 32, true, complain_signed, generic, "R_X86_64_REX_GOTPCRELX", mask32, true),
};

#undef EMPTY_ROW
#undef HOWTO

constexpr unsigned int row_vtinherit = 39;
constexpr unsigned int row_elf32_32 = 41;
constexpr unsigned int row_gotpcrelx = 42;

bool is_elf64_file(qel_file *abfd) {
  return get_elf_backend_data(abfd)->size_info->elf_class == ELFCLASS64;
}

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
    _qel_error_handler("%B: invalid relocation type %d", abfd, (int)r_type);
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
  switch (x86_r_type(rela->r_info)) {
  case R_X86_64_RELATIVE:
  case R_X86_64_RELATIVE64: return reloc_class_relative;
  case R_X86_64_JUMP_SLOT: return reloc_class_plt;
  case R_X86_64_COPY: return reloc_class_copy;
  default: return reloc_class_normal;
  }
}

namespace {

// The large common section of the medium and large code models.
qel_symbol large_common_symbol;
qel_symbol *large_common_symbol_ptr = &large_common_symbol;

bool elf_x86_64_object_p_with(qel_file *abfd, qel_architecture arch, unsigned long mach) {
  return qel_default_set_arch_mach(abfd, arch, mach);
}

// ".lbss" and friends: sections of the large code models.
const elf_special_section elf_x86_64_special_sections[] = {
    {".zaq.linkonce.lb", 16, special_dotted, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".zaq.linkonce.lr", 16, special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_X86_64_LARGE},
    {".zaq.linkonce.lt", 16, special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_EXECINSTR + SHF_X86_64_LARGE},
    {".lbss", 5, special_dotted, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".ldata", 6, special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".lrodata", 8, special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_X86_64_LARGE},
    {nullptr, 0, 0, 0, 0},
};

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
  unsigned int r_type = x86_r_type(dst->r_info);
  cache_ptr->howto = elf_x86_64_rtype_to_howto(abfd, r_type);
  QEL_ASSERT("qel/elf64-x86-64", cache_ptr->howto->type == r_type);
}

bool elf_x86_64_mkobject(qel_file *abfd) {
  return qel_elf_allocate_object(abfd, sizeof(elf_x86_obj_data), x86_64_elf_data);
}

bool elf64_x86_64_elf_object_p(qel_file *abfd) {
  return elf_x86_64_object_p_with(abfd, arch_i386, qel_mach_x86_64);
}

bool elf32_x86_64_elf_object_p(qel_file *abfd) {
  return elf_x86_64_object_p_with(abfd, arch_i386, qel_mach_x64_32);
}

bool elf64_l1om_elf_object_p(qel_file *abfd) {
  return elf_x86_64_object_p_with(abfd, arch_l1om, qel_mach_l1om);
}

bool elf64_k1om_elf_object_p(qel_file *abfd) {
  return elf_x86_64_object_p_with(abfd, arch_k1om, qel_mach_k1om);
}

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

namespace {

// (Commons of other formats' inputs and the shared common section carry
// no ELF flags.)
bool is_large_section(const qel_section *sec) {
  return sec->owner != nullptr && sec->owner->target->flavour == flavour_elf && sec->format_data != nullptr &&
         (elf_section_flags(sec) & SHF_X86_64_LARGE) != 0;
}

}  // namespace

// A large common of an input is a common symbol of that input's own
// "LARGE_COMMON" section, which default scripts place in .lbss.
bool elf_x86_64_add_symbol_hook(qel_file *abfd, qel_link_info *info, elf_internal_sym *sym, const char **namep,
                                uint32_t *flagsp, qel_section **secp, qel_vma *valp) {
  if (sym->st_shndx != SHN_IX86_64_LCOMMON)
    return elf_x86_add_symbol_hook(abfd, info, sym, namep, flagsp, secp, valp);
  qel_section *lcomm = qel_get_section_by_name(abfd, _qel_elf_large_com_section.name);
  if (lcomm == nullptr) {
    lcomm = qel_make_section_with_flags(abfd, _qel_elf_large_com_section.name,
                                        sec_alloc | sec_is_common | sec_linker_created);
    if (lcomm == nullptr)
      return false;
    elf_section_data_of(lcomm)->own_shdr.sh_flags |= SHF_X86_64_LARGE;
  }
  *secp = lcomm;
  *valp = sym->st_size;
  return true;
}

bool elf_x86_64_common_definition(elf_internal_sym *sym) {
  return sym->st_shndx == SHN_ICOMMON || sym->st_shndx == SHN_IX86_64_LCOMMON;
}

unsigned int elf_x86_64_common_section_index(qel_section *sec) {
  return is_large_section(sec) ? SHN_IX86_64_LCOMMON : SHN_ICOMMON;
}

qel_section *elf_x86_64_common_section(qel_section *sec) {
  return is_large_section(sec) ? &_qel_elf_large_com_section : qel_com_section_ptr;
}

// An ordinary and a large common of one name make an ordinary common,
// whichever comes first.
bool elf_x86_64_merge_symbol(elf_merge_symbol_state *st) {
  elf_link_hash_entry *h = st->h;
  qel_section *newsec = *st->psec;
  if (st->olddef || h->root.type != link_hash_common || st->newdef || !qel_is_com_section(newsec) ||
      st->oldsec == newsec)
    return true;
  if (st->sym->st_shndx == SHN_ICOMMON && st->oldsec != nullptr && is_large_section(st->oldsec)) {
    qel_section *common = qel_make_section_old_way(st->oldsec->owner, "COMMON");
    if (common == nullptr)
      return false;
    common->flags |= sec_alloc;
    h->root.u.c.common_info->section = common;
  } else if (st->sym->st_shndx == SHN_IX86_64_LCOMMON && st->oldsec != nullptr && !is_large_section(st->oldsec)) {
    *st->psec = qel_com_section_ptr;
  }
  return true;
}

// Sections of the large code models carry the large flag in outputs too,
// also when their inputs were written without it.
bool elf_x86_64_fake_sections(qel_file *, elf_internal_shdr *hdr, qel_section *sec) {
  const elf_special_section *row =
      _qel_elf_get_special_section(sec->name, elf_x86_64_special_sections, sec->use_rela_p != 0);
  if (row != nullptr)
    hdr->sh_flags |= row->attr & SHF_X86_64_LARGE;
  return true;
}

// x32 and 64-bit objects share the back end but not their relocations.
bool elf_x86_64_relocs_compatible(const qel_target *input, const qel_target *output) {
  if (input->flavour != flavour_elf || output->flavour != flavour_elf)
    return false;
  auto *ibed = static_cast<const elf_backend_data *>(input->backend_data);
  auto *obed = static_cast<const elf_backend_data *>(output->backend_data);
  return ibed->size_info->elf_class == obed->size_info->elf_class && _qel_elf_relocs_compatible(input, output);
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
  default: return false;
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
  default: return false;
  }
  elf_obj_data *tdata = elf_tdata(abfd);
  tdata->core_pid = (int)elf_get_32(abfd, note->descdata + pid_offset);
  tdata->core_program = _qel_elfcore_strndup(abfd, note->descdata + name_offset, 16);
  tdata->core_command = elfcore_command_line(abfd, note->descdata + name_offset + 16, 80);
  return true;
}

// ---- Relocating an input section ----

namespace {

constexpr const char *module = "qel/elf64-x86-64";

// A RELA record in the output's class, at its section's count.
bool append_dynamic_rela(qel_file *output, qel_section *sreloc, const elf_internal_rela *outrel) {
  if (sreloc == nullptr || sreloc->contents == nullptr)
    return false;
  elf_append_rela(output, sreloc, outrel);
  return true;
}

// A pc-relative field that is the operand of a call, a jump or a
// conditional jump.
bool is_branch(const unsigned char *contents, const qel_section *sec, const elf_internal_rela *rel,
               unsigned int r_type) {
  if (r_type != R_X86_64_PC32 || rel->r_offset < 1 || rel->r_offset > sec->size)
    return false;
  unsigned char op = contents[rel->r_offset - 1];
  if (op == 0xe8 || op == 0xe9)
    return true;
  return rel->r_offset >= 2 && contents[rel->r_offset - 2] == 0x0f && (op & 0xf0) == 0x80;
}

// A pc-relative reference from read-only code of a shared object to a
// symbol that the run-time linker may move is refused.
bool check_pc_relative_in_shared(qel_link_info *info, qel_file *input, qel_section *input_section,
                                 const unsigned char *contents, const elf_internal_rela *rel, const reloc_howto *howto,
                                 unsigned int r_type, const elf_link_hash_entry *h) {
  if (!info->shared || h == nullptr || (input_section->flags & sec_alloc) == 0 ||
      (input_section->flags & sec_readonly) == 0)
    return true;
  bool branch = is_branch(contents, input_section, rel, r_type);
  bool fail;
  if (_qel_elf_symbol_refs_local_p(h, info, false))
    fail = !h->def_regular && !branch;
  else
    fail = !(branch && ELF_ST_VISIBILITY(h->sym_other) != STV_DEFAULT);
  if (!fail)
    return true;
  bool visible = ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT;
  const char *v = elf_x86_visibility_word(h->sym_other);
  const char *hint = visible ? "; recompile with -fPIC" : "";
  if (h->def_regular)
    _qel_error_handler("%B: relocation %s against %s `%s' can not be used when making a shared object%s", input,
                       howto->name, v, h->root.root.string, hint);
  else
    _qel_error_handler("%B: relocation %s against undefined %s `%s' can not be used when making a shared object%s",
                       input, howto->name, v, h->root.root.string, hint);
  qel_set_error(error_bad_value);
  return false;
}

// The relative record of a local symbol's GOT entry in a shared object.
void local_got_relative(const x86_reloc_site &site, qel_vma place) {
  elf_x86_64_link_hash_table *htab = elf_x86_64_hash_table(site.info);
  elf_internal_rela outrel{};
  outrel.r_offset = place;
  outrel.r_info = htab->r_info_fn(0, R_X86_64_RELATIVE);
  outrel.r_addend = site.sym->value;
  if (!append_dynamic_rela(site.output, htab->elf.srelgot, &outrel))
    QEL_ABORT(module);
}

// The GOT entry of a GOT relocation; *value becomes its address. A symbol
// called through the PLT without a GOT entry of its own uses its .got.plt
// slot.
bool got_entry_address(const x86_reloc_site &site, qel_vma *value) {
  elf_link_hash_table *eh = elf_hash_table(site.info);
  elf_link_hash_entry *h = site.sym->h;
  bool have_got = eh->sgot != nullptr && eh->sgot->contents != nullptr;
  if (have_got && h != nullptr && h->got.offset == elf_no_slot_offset && h->needs_plt &&
      h->plt.offset != elf_no_slot_offset && eh->splt != nullptr && eh->sgotplt != nullptr) {
    uint64_t k = h->plt.offset / 16 - 1;
    *value = elf_x86_section_address(eh->sgotplt) + (k + 3) * 8;
    site.sym->unresolved = false;
    return true;
  }
  return elf_x86_got_entry(site, 8, module, local_got_relative, value);
}

// The record of a data or pc-relative relocation that needs one; *relocate
// says whether the field is also relocated.
enum class dyn_outcome { written, failed, unsupported };
dyn_outcome write_data_reloc(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                             const elf_internal_rela *rel, const reloc_howto *howto, elf_x86_64_link_hash_table *htab,
                             const x86_reloc_symbol &s, unsigned int r_type, bool pc_relative, qel_vma relocation,
                             bool *relocate) {
  elf_link_hash_entry *h = s.h;
  elf_internal_rela outrel{};
  bool skip = false;
  *relocate = false;
  qel_vma off = _qel_elf_section_offset(output, info, input_section, rel->r_offset);
  if (off == qel_offset_removed)
    skip = true;
  else if (off == qel_offset_relative_in_place)
    skip = true, *relocate = true;
  outrel.r_offset = off + elf_x86_section_address(input_section);
  bool x32 = htab->pointer_reloc_type == R_X86_64_32;
  if (skip) {
    memset(&outrel, 0, sizeof outrel);
  } else if (h != nullptr && h->dynindx != -1 &&
             (pc_relative || !info->shared || !elf_x86_symbolic_bind(info, h) || !h->def_regular)) {
    outrel.r_info = htab->r_info_fn(h->dynindx, r_type);
    outrel.r_addend = rel->r_addend;
  } else if (r_type == htab->pointer_reloc_type) {
    *relocate = true;
    outrel.r_info = htab->r_info_fn(0, R_X86_64_RELATIVE);
    outrel.r_addend = relocation + rel->r_addend;
  } else if (r_type == R_X86_64_64 && x32) {
    *relocate = true;
    outrel.r_info = htab->r_info_fn(0, R_X86_64_RELATIVE64);
    outrel.r_addend = relocation + rel->r_addend;
    if (((outrel.r_addend ^ (qel_vma)rel->r_addend) & 0x80000000) != 0) {
      const char *name = elf_x86_symbol_name(input, s);
      int64_t addend = (int64_t)rel->r_addend;
      if (addend < 0)
        _qel_error_handler("%B: addend -0x%x in relocation %s against symbol `%s' at 0x%lx in section `%A' is out "
                           "of range",
                           input, input_section, (unsigned int)-addend, howto->name, name, (long)rel->r_offset);
      else
        _qel_error_handler("%B: addend 0x%x in relocation %s against symbol `%s' at 0x%lx in section `%A' is out "
                           "of range",
                           input, input_section, (unsigned int)addend, howto->name, name, (long)rel->r_offset);
      qel_set_error(error_bad_value);
      return dyn_outcome::failed;
    }
  } else {
    // Against the section symbol of the output section.
    long sindx = 0;
    qel_section *sec = s.sec;
    if (sec != nullptr && qel_is_abs_section(sec)) {
      sindx = 0;
    } else if (sec == nullptr || sec->owner == nullptr) {
      qel_set_error(error_bad_value);
      return dyn_outcome::failed;
    } else {
      qel_section *osec = sec->output_section;
      sindx = elf_section_data_of(osec)->dynindx;
      if (sindx == 0) {
        qel_section *text = htab->elf.text_index_section;
        sindx = text != nullptr ? elf_section_data_of(text)->dynindx : 0;
      }
      QEL_ASSERT(module, sindx != 0);
    }
    outrel.r_info = htab->r_info_fn((uint64_t)sindx, r_type);
    outrel.r_addend = relocation + rel->r_addend;
  }
  if (!append_dynamic_rela(output, elf_section_data_of(input_section)->dyn_reloc_section, &outrel))
    return dyn_outcome::unsupported;
  return dyn_outcome::written;
}

bool x32_output(const elf_x86_64_link_hash_table *htab) {
  return htab->pointer_reloc_type == R_X86_64_32;
}

// The ELF class of the output chooses the form of R_X86_64_32.
[[gnu::always_inline]] inline const reloc_howto *relocation_howto(elf_x86_64_link_hash_table *htab, qel_file *input,
                                                                  qel_section *, unsigned int r_type) {
  if (r_type > R_X86_64_RELATIVE64 && r_type != R_X86_64_GOTPCRELX && r_type != R_X86_64_REX_GOTPCRELX) {
    _qel_error_handler("%B: invalid relocation type %d", input, (int)r_type);
    qel_set_error(error_bad_value);
    return nullptr;
  }
  return r_type == R_X86_64_32 && x32_output(htab) ? &x86_64_elf_howto_table[row_elf32_32]
                                                   : elf_x86_64_rtype_to_howto(input, r_type);
}

[[gnu::always_inline]] inline bool local_symbol(const x86_reloc_site &site, const reloc_howto *) {
  x86_reloc_symbol &s = *site.sym;
  if (s.sec != nullptr && s.sec->output_section != nullptr)
    s.value = _qel_elf_rela_local_sym(site.output, s.sym, &s.sec, site.rel);
  return true;
}

// An x32 pointer word written as R_X86_64_64 without addend is a 32-bit
// pointer with a cleared upper half.
unsigned int applied_type(const x86_reloc_site &site, elf_x86_64_link_hash_table *htab, unsigned int r_type,
                          unsigned int type) {
  const elf_internal_rela *rel = site.rel;
  if (!x32_output(htab) || r_type != R_X86_64_64 || rel->r_addend != 0)
    return type;
  if (rel->r_offset <= site.section->size && site.section->size - rel->r_offset >= 8)
    memset(site.contents + rel->r_offset + 4, 0, 4);
  return R_X86_64_32;
}

// A data or pc-relative field: its record when the run-time linker
// completes it, and whether the field is relocated as well.
x86_next_step data_reloc(const x86_reloc_site &site, elf_x86_64_link_hash_table *htab, const reloc_howto *howto,
                         unsigned int r_type, unsigned int type, qel_vma relocation) {
  bool pc_relative = type == R_X86_64_PC8 || type == R_X86_64_PC16 || type == R_X86_64_PC32 || type == R_X86_64_PC64;
  if ((site.section->flags & sec_alloc) == 0 || !elf_x86_needs_dynamic_reloc(site.info, site.sym->h, pc_relative))
    return x86_next_step::apply;
  bool relocate;
  switch (write_data_reloc(site.output, site.info, site.input, site.section, site.rel, howto, htab, *site.sym,
                           type == R_X86_64_32 && r_type == R_X86_64_64 ? (unsigned)R_X86_64_32 : r_type, pc_relative,
                           relocation, &relocate)) {
  case dyn_outcome::failed: return x86_next_step::fail;
  case dyn_outcome::unsupported:
    return elf_x86_report_status(site.info, site.input, site.section, site.rel, howto, *site.sym,
                                 reloc_status_notsupported)
               ? x86_next_step::done
               : x86_next_step::fail;
  case dyn_outcome::written: break;
  }
  return relocate ? x86_next_step::apply : x86_next_step::done;
}

// `lea sym(%rip), %reg` of an absolute symbol becomes `mov $sym, %reg`
// (sign-extended for a 64-bit register, so the value must fit).
x86_next_step absolute_pc_relative(const x86_reloc_site &site, const reloc_howto *howto, unsigned int r_type,
                                   qel_vma relocation) {
  int modrm = r_type == R_X86_64_PC32 ? elf_x86_lea_modrm(site) : -1;
  if (modrm >= 0 && (modrm & 0xc7) == 0x05) {
    unsigned char *rex = site.rel->r_offset >= 3 ? site.contents + site.rel->r_offset - 3 : nullptr;
    if (rex != nullptr && (*rex & 0xf0) != 0x40)
      rex = nullptr;
    // The field ends the instruction: the value is the symbol plus the
    // addend plus the field's own 4 bytes.
    qel_vma value = relocation + (qel_vma)site.rel->r_addend + 4;
    bool wide = rex != nullptr && (*rex & 0x08) != 0;
    if (!wide || (int64_t)value == (int32_t)value) {
      if (rex != nullptr && (*rex & 0x04) != 0)
        *rex = (unsigned char)((*rex & ~0x04) | 0x01);  // the register moves from REX.R to REX.B
      return elf_x86_lea_becomes_mov(site, value);
    }
  }
  return elf_x86_refuse_absolute(site, howto->name);
}

// The PLT entry's address, when the symbol has one.
void plt_entry_address(const elf_link_hash_table *eh, x86_reloc_symbol &s, qel_vma *relocation) {
  elf_link_hash_entry *h = s.h;
  if (h != nullptr && h->plt.offset != elf_no_slot_offset && eh->splt != nullptr) {
    *relocation = elf_x86_section_address(eh->splt) + h->plt.offset;
    s.unresolved = false;
  }
}

[[gnu::always_inline]] inline x86_next_step relocate_type(const x86_reloc_site &site, elf_x86_64_link_hash_table *htab,
                                                          const reloc_howto *howto, unsigned int r_type,
                                                          unsigned int type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_link_hash_table *eh = &htab->elf;
  elf_link_hash_entry *h = site.sym->h;
  switch (type) {
  case R_X86_64_GOT32:
  case R_X86_64_GOTPCREL:
  case R_X86_64_GOT64:
  case R_X86_64_GOTPCREL64:
  case R_X86_64_GOTPLT64:
    if (!got_entry_address(site, relocation))
      return x86_next_step::fail;
    if (type != R_X86_64_GOTPCREL && type != R_X86_64_GOTPCREL64)
      *relocation -= elf_x86_got_base(eh);
    return x86_next_step::apply;
  case R_X86_64_GOTOFF64:
    if (!info->executable && h != nullptr && !elf_x86_symbolic_bind(info, h) && h->def_regular &&
        h->sym_type == STT_FUNC && ELF_ST_VISIBILITY(h->sym_other) == STV_PROTECTED) {
      _qel_error_handler("%B: relocation R_X86_64_GOTOFF64 against protected function `%s' can not be used when "
                         "making a shared object",
                         site.input, h->root.root.string);
      qel_set_error(error_bad_value);
      return x86_next_step::fail;
    }
    *relocation -= elf_x86_got_base(eh);
    return x86_next_step::apply;
  case R_X86_64_GOTPC32:
  case R_X86_64_GOTPC64:
    *relocation = elf_x86_got_base(eh);
    site.sym->unresolved = false;
    return x86_next_step::apply;
  case R_X86_64_PLT32: plt_entry_address(eh, *site.sym, relocation); return x86_next_step::apply;
  case R_X86_64_PLTOFF64:
    plt_entry_address(eh, *site.sym, relocation);
    *relocation -= elf_x86_got_base(eh);
    return x86_next_step::apply;
  case R_X86_64_PC8:
  case R_X86_64_PC16:
  case R_X86_64_PC32:
    if (info->shared && elf_x86_local_absolute(info, h) && (site.section->flags & sec_alloc) != 0)
      return absolute_pc_relative(site, howto, r_type, *relocation);
    if (!check_pc_relative_in_shared(info, site.input, site.section, site.contents, site.rel, howto, r_type, h))
      return x86_next_step::fail;
    [[fallthrough]];
  case R_X86_64_8:
  case R_X86_64_16:
  case R_X86_64_32:
  case R_X86_64_64:
  case R_X86_64_PC64: return data_reloc(site, htab, howto, r_type, type, *relocation);
  default: return x86_next_step::apply;
  }
}

}  // namespace

// ---- Scanning relocations ----

namespace {

bool refused_in_x32(unsigned int r_type) {
  switch (r_type) {
  case R_X86_64_DTPOFF64:
  case R_X86_64_TPOFF64:
  case R_X86_64_PC64:
  case R_X86_64_GOTOFF64:
  case R_X86_64_GOT64:
  case R_X86_64_GOTPCREL64:
  case R_X86_64_GOTPC64:
  case R_X86_64_GOTPLT64:
  case R_X86_64_PLTOFF64: return true;
  default: return false;
  }
}

bool type_allowed(qel_file *input, unsigned int r_type, const char *name) {
  if (!refused_in_x32(r_type) || is_elf64_file(input))
    return true;
  _qel_error_handler("%B: relocation %s against symbol `%s' isn't supported in x32 mode", input,
                     elf_x86_64_rtype_to_howto(input, r_type)->name, name);
  qel_set_error(error_bad_value);
  return false;
}

bool needs_ifunc_sections(unsigned int r_type) {
  switch (r_type) {
  case R_X86_64_64:
  case R_X86_64_PC32:
  case R_X86_64_PLT32:
  case R_X86_64_GOTPCREL:
  case R_X86_64_32:
  case R_X86_64_32S:
  case R_X86_64_PC64:
  case R_X86_64_GOTPCREL64: return true;
  default: return false;
  }
}

bool refuse_non_pic(qel_file *input, unsigned int r_type, const char *name) {
  _qel_error_handler("%B: relocation %s against `%s' can not be used when making a shared object; recompile with -fPIC",
                     input, elf_x86_64_rtype_to_howto(input, r_type)->name, name);
  qel_set_error(error_bad_value);
  return false;
}

[[gnu::always_inline]] inline bool scan_type(const x86_scan_site &site, elf_x86_64_link_hash_table *htab,
                                             unsigned int r_type, unsigned int) {
  qel_link_info *info = site.info;
  qel_file *input = site.input;
  qel_section *sec = site.sec;
  elf_link_hash_entry *h = site.h;
  switch (r_type) {
  case R_X86_64_TLSLD: htab->tls_ld_got += 1; return elf_x86_ensure_got(info, input);
  case R_X86_64_TPOFF32:
    if (!info->executable && is_elf64_file(input))
      return refuse_non_pic(input, r_type, site.name);
    return true;
  case R_X86_64_GOTTPOFF:
    if (!info->executable)
      info->flags |= DF_STATIC_TLS;
    return elf_x86_count_got_reference(info, input, *site.machine, h, site.r_symndx, x86_64_tls_got_ie, site.name);
  case R_X86_64_GOTPLT64: elf_x86_count_plt_reference(h); [[fallthrough]];
  case R_X86_64_GOT32:
  case R_X86_64_GOTPCREL:
  case R_X86_64_GOT64:
  case R_X86_64_GOTPCREL64:
  case R_X86_64_TLSGD:
  case R_X86_64_GOTPC32_TLSDESC:
  case R_X86_64_TLSDESC_CALL: {
    uint8_t kind = r_type == R_X86_64_TLSGD                                                ? x86_64_tls_got_gd
                   : r_type == R_X86_64_GOTPC32_TLSDESC || r_type == R_X86_64_TLSDESC_CALL ? x86_64_tls_got_desc
                                                                                           : x86_64_tls_got_plain;
    return elf_x86_count_got_reference(info, input, *site.machine, h, site.r_symndx, kind, site.name);
  }
  case R_X86_64_GOTOFF64:
  case R_X86_64_GOTPC32:
  case R_X86_64_GOTPC64: return elf_x86_ensure_got(info, input);
  case R_X86_64_PLT32: elf_x86_count_plt_reference(h); return true;
  case R_X86_64_PLTOFF64: elf_x86_count_plt_reference(h); return elf_x86_ensure_got(info, input);
  case R_X86_64_32:
    if (!is_elf64_file(input))
      return elf_x86_count_pointer_reference(info, input, sec, h, site.isym, false, false);
    [[fallthrough]];
  case R_X86_64_8:
  case R_X86_64_16:
  case R_X86_64_32S:
    if (info->shared && (sec->flags & sec_alloc) != 0 && (sec->flags & sec_readonly) != 0)
      return refuse_non_pic(input, r_type, site.name);
    return elf_x86_count_pointer_reference(info, input, sec, h, site.isym, false, false);
  case R_X86_64_PC8:
  case R_X86_64_PC16:
  case R_X86_64_PC32:
  case R_X86_64_PC64:
  case R_X86_64_64: {
    bool narrow = r_type == R_X86_64_PC32 || r_type == R_X86_64_PC64;
    bool dyn_pc = r_type != R_X86_64_64;
    return elf_x86_count_pointer_reference(info, input, sec, h, site.isym, narrow, dyn_pc);
  }
  default: return true;
  }
}

x86_gc_count gc_count(unsigned int r_type) {
  switch (r_type) {
  case R_X86_64_TLSLD: return x86_gc_count::tls_ld_got;
  case R_X86_64_GOTPLT64: return x86_gc_count::plt_and_got;
  case R_X86_64_GOT32:
  case R_X86_64_GOTPCREL:
  case R_X86_64_TLSGD:
  case R_X86_64_GOTTPOFF:
  case R_X86_64_GOT64:
  case R_X86_64_GOTPCREL64:
  case R_X86_64_GOTPC32_TLSDESC:
  case R_X86_64_TLSDESC_CALL: return x86_gc_count::got;
  case R_X86_64_8:
  case R_X86_64_16:
  case R_X86_64_32:
  case R_X86_64_64:
  case R_X86_64_32S:
  case R_X86_64_PC8:
  case R_X86_64_PC16:
  case R_X86_64_PC32:
  case R_X86_64_PC64: return x86_gc_count::pointer;
  case R_X86_64_PLT32:
  case R_X86_64_PLTOFF64: return x86_gc_count::plt;
  default: return x86_gc_count::none;
  }
}

}  // namespace

// ---- PLT layout ----

namespace {

const unsigned char elf_x86_64_plt0_entry[16] = {
    0xff, 0x35, 8,    0, 0, 0,  // push .got.plt + 8(%rip)
    0xff, 0x25, 0x10, 0, 0, 0,  // jmp *.got.plt + 16(%rip)
    0x0f, 0x1f, 0x40, 0,        // nopl 0(%rax)
};
const unsigned char elf_x86_64_plt_entry[16] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot(%rip)
    0x68, 0,    0, 0, 0,     // push the relocation's index
    0xe9, 0,    0, 0, 0,     // jmp .plt
};
const unsigned char elf_x86_64_eh_frame_plt[64] = {
    0x14, 0,    0, 0,    0,    0,    0,    0,    1,    'z',  'R',  0,    1,    0x78, 0x10, 1,
    0x1b, 0x0c, 7, 8,    0x90, 1,    0,    0,    0x24, 0,    0,    0,    0x1c, 0,    0,    0,
    0,    0,    0, 0,    0,    0,    0,    0,    0,    0x0e, 0x10, 0x46, 0x0e, 0x18, 0x4a, 0x0f,
    0x0b, 0x77, 8, 0x80, 0,    0x3f, 0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22, 0,    0,    0,    0,
};

}  // namespace

const elf_x86_64_arch_data elf_x86_64_arch_bed = {
    .plt0_template = elf_x86_64_plt0_entry,
    .plt_template = elf_x86_64_plt_entry,
    .plt_size = sizeof elf_x86_64_plt_entry,
    .plt0_got8_at = 2,
    .plt0_got16_at = 8,
    .plt0_got16_insn_end = 12,
    .plt_got_at = 2,
    .plt_reloc_at = 7,
    .plt_back_jump_at = 12,
    .plt_got_insn_size = 6,
    .plt_back_jump_insn_end = 16,
    .plt_lazy_at = 6,
    .eh_frame_plt_template = elf_x86_64_eh_frame_plt,
    .eh_frame_plt_size = sizeof elf_x86_64_eh_frame_plt,
};

// The address of the i-th entry after the first of a PLT written with the
// layout of the section's file, for the symbols that name PLT entries.
qel_vma elf_x86_64_plt_sym_val(qel_vma i, const qel_section *plt, const qel_reloc *) {
  const auto *arch = static_cast<const elf_x86_64_arch_data *>(get_elf_backend_data(plt->owner)->arch_data);
  return plt->vma + (i + 1) * arch->plt_size;
}

void elf_x86_64_fill_plt0(qel_file *output, unsigned char *plt, qel_vma plt_address, qel_vma got_plt_address) {
  const elf_x86_64_arch_data *a = &elf_x86_64_arch_bed;
  memcpy(plt, a->plt0_template, a->plt_size);
  qel_put_32(output, got_plt_address + 8 - (plt_address + 6), plt + a->plt0_got8_at);
  qel_put_32(output, got_plt_address + 16 - (plt_address + a->plt0_got16_insn_end), plt + a->plt0_got16_at);
}

void elf_x86_64_fill_plt_entry(qel_file *output, unsigned char *plt, qel_vma plt_address, qel_vma plt_offset,
                               qel_vma slot_address, uint64_t reloc_index) {
  const elf_x86_64_arch_data *a = &elf_x86_64_arch_bed;
  unsigned char *entry = plt + plt_offset;
  memcpy(entry, a->plt_template, a->plt_size);
  qel_put_32(output, slot_address - (plt_address + plt_offset + a->plt_got_insn_size), entry + a->plt_got_at);
  qel_put_32(output, reloc_index, entry + a->plt_reloc_at);
  qel_put_32(output, -(plt_offset + a->plt_back_jump_insn_end), entry + a->plt_back_jump_at);
}

// ---- Finishing dynamic symbols and sections ----

namespace {

// A later PLT entry jumps through its slot. Only a .plt entry has a first
// entry to push its relocation to.
qel_vma fill_plt_entry(qel_file *output, qel_link_info *, const x86_plt_sections &p, qel_vma plt_offset,
                       qel_vma slot_offset, uint64_t index) {
  const elf_x86_64_arch_data *a = &elf_x86_64_arch_bed;
  qel_vma slot_address = elf_x86_section_address(p.gotplt) + slot_offset;
  qel_vma plt_address = elf_x86_section_address(p.plt);
  if (p.lazy) {
    elf_x86_64_fill_plt_entry(output, p.plt->contents, plt_address, plt_offset, slot_address, index);
  } else {
    unsigned char *entry = p.plt->contents + plt_offset;
    memcpy(entry, a->plt_template, a->plt_size);
    qel_put_32(output, slot_address - (plt_address + plt_offset + a->plt_got_insn_size), entry + a->plt_got_at);
  }
  return plt_address + plt_offset + a->plt_lazy_at;
}

// .dynamic describes the PLT relocations by their output section.
x86_plt_relocs plt_relocs(const elf_link_hash_table *eh) {
  if (!elf_x86_placed(eh->srelplt))
    return {};
  const qel_section *out = eh->srelplt->output_section;
  return {true, out->vma, true, out->size};
}

// The lazy TLS descriptor entry and its GOT word.
bool rewrite_dynamic_entry(elf_x86_64_link_hash_table *htab, const x86_plt_relocs &, elf_internal_dyn &dyn) {
  elf_link_hash_table *eh = &htab->elf;
  switch (dyn.d_tag) {
  case elfdyn::DT_TLSDESC_PLT:
    if (!elf_x86_placed(eh->splt))
      return false;
    dyn.d_val = elf_x86_section_address(eh->splt) + htab->tlsdesc_plt_offset;
    return true;
  case elfdyn::DT_TLSDESC_GOT:
    if (!elf_x86_placed(eh->sgot))
      return false;
    dyn.d_val = elf_x86_section_address(eh->sgot) + htab->tlsdesc_got_offset;
    return true;
  default: return false;
  }
}

// The lazy TLS descriptor entry: a copy of the first entry whose jump goes
// through the descriptor's GOT word.
void fill_tlsdesc_entry(qel_file *output, elf_x86_64_link_hash_table *htab) {
  const elf_x86_64_arch_data *a = &elf_x86_64_arch_bed;
  elf_link_hash_table *eh = &htab->elf;
  qel_section *plt = eh->splt;
  if (plt->contents == nullptr || htab->tlsdesc_plt_offset > plt->size ||
      plt->size - htab->tlsdesc_plt_offset < a->plt_size)
    QEL_ABORT(module);
  elf_x86_put_got_word(output, eh->sgot, htab->tlsdesc_got_offset, 0, 8);
  qel_vma entry_address = elf_x86_section_address(plt) + htab->tlsdesc_plt_offset;
  unsigned char *entry = plt->contents + htab->tlsdesc_plt_offset;
  elf_x86_64_fill_plt0(output, entry, entry_address, elf_x86_got_base(eh));
  qel_put_32(output,
             elf_x86_section_address(eh->sgot) + htab->tlsdesc_got_offset - (entry_address + a->plt0_got16_insn_end),
             entry + a->plt0_got16_at);
}

void finish_first_plt_entry(qel_file *output, qel_link_info *, elf_x86_64_link_hash_table *htab, qel_section *plt) {
  elf_x86_64_fill_plt0(output, plt->contents, elf_x86_section_address(plt), elf_x86_got_base(&htab->elf));
  elf_x86_set_output_entsize(plt, elf_x86_64_arch_bed.plt_size);
  if (htab->tlsdesc_plt_offset != 0)
    fill_tlsdesc_entry(output, htab);
}

}  // namespace

// ---- The machine's record for the shared skeletons ----

namespace {

unsigned long r_sym(const elf_x86_64_link_hash_table *htab, uint64_t r_info) {
  return (unsigned long)htab->r_sym_fn(r_info);
}

uint64_t r_info(const elf_x86_64_link_hash_table *htab, uint64_t symndx, unsigned int r_type) {
  return htab->r_info_fn(symndx, r_type);
}

constexpr x86_machine<elf_x86_64_link_hash_table> x86_64_machine = {
    .target_id = x86_64_elf_data,
    .module = module,
    .scan = {.both_kinds_message = "%B: '%s' accessed both as normal and thread local symbol", .x86_64 = true},
    .rela = true,
    .got_word = 8,
    .plt_entry_size = sizeof elf_x86_64_plt_entry,
    .r_none = R_X86_64_NONE,
    .r_copy = R_X86_64_COPY,
    .r_glob_dat = R_X86_64_GLOB_DAT,
    .r_jump_slot = R_X86_64_JUMP_SLOT,
    .r_relative = R_X86_64_RELATIVE,
    .r_irelative = R_X86_64_IRELATIVE,
    .r_vtinherit = R_X86_64_ZAQ_VTINHERIT,
    .r_vtentry = R_X86_64_ZAQ_VTENTRY,
    .dt_relsz = elfdyn::DT_RELASZ,
    .tls_ld_got = &elf_x86_64_link_hash_table::tls_ld_got,
    .hash_table = elf_x86_64_hash_table,
    .r_sym = r_sym,
    .r_info = r_info,
    .plain_type = elf_x86_64_plain_type,
    .local_ifunc_entry = elf_x86_64_get_local_sym_hash,
    .tls_transition = elf_x86_64_tls_transition,
    .relocation_howto = relocation_howto,
    .local_symbol = local_symbol,
    .applied_type = applied_type,
    .relocate_ifunc = elf_x86_64_relocate_ifunc,
    .is_tls_reloc = elf_x86_64_is_tls_reloc,
    .relocate_tls = elf_x86_64_relocate_tls,
    .relocate_type = relocate_type,
    .type_allowed = type_allowed,
    .needs_ifunc_sections = needs_ifunc_sections,
    .scan_ifunc = elf_x86_64_scan_ifunc,
    .scan_type = scan_type,
    .gc_count = gc_count,
    .fill_plt_entry = fill_plt_entry,
    .plt_relocs = plt_relocs,
    .rewrite_dynamic_entry = rewrite_dynamic_entry,
    .finish_first_plt_entry = finish_first_plt_entry,
};

}  // namespace

int elf_x86_64_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *input_section,
                                unsigned char *contents, elf_internal_rela *relocs, elf_internal_sym *local_syms,
                                qel_section **local_sections) {
  return elf_x86_relocate_section<x86_64_machine>(output, info, input, input_section, contents, relocs, local_syms,
                                                  local_sections);
}

bool elf_x86_64_check_relocs(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs) {
  return elf_x86_check_relocs<x86_64_machine>(input, info, sec, relocs);
}

qel_section *elf_x86_64_gc_mark_hook(qel_section *sec, qel_link_info *info, elf_internal_rela *rel,
                                     elf_link_hash_entry *h, elf_internal_sym *sym) {
  return elf_x86_gc_mark_hook<x86_64_machine>(sec, info, rel, h, sym);
}

bool elf_x86_64_gc_sweep_hook(qel_file *input, qel_link_info *info, qel_section *sec, const elf_internal_rela *relocs) {
  return elf_x86_gc_sweep_hook<x86_64_machine>(input, info, sec, relocs);
}

bool elf_x86_64_finish_dynamic_symbol(qel_file *output, qel_link_info *info, elf_link_hash_entry *h,
                                      elf_internal_sym *sym) {
  return elf_x86_finish_dynamic_symbol(x86_64_machine, output, info, h, sym);
}

bool elf_x86_64_finish_dynamic_sections(qel_file *output, qel_link_info *info) {
  return elf_x86_finish_dynamic_sections(x86_64_machine, output, info);
}

// ---- Tables ----

namespace {

constexpr elf_backend_data x86_64_bed(qel_architecture arch, uint32_t machine, const elf_size_info *size_info,
                                      bool (*object_p_hook)(qel_file *)) {
  return elf_backend_data{
      .arch = arch,
      .object_id = x86_64_elf_data,
      .machine_code = machine,
      .osabi = ELFOSABI_NONE,
      .max_page_size = 0x200000,
      .min_page_size = 0x1000,
      .common_page_size = 0x1000,
      .dynamic_section_flags = sec_alloc | sec_load | sec_has_contents | sec_in_memory | sec_linker_created,
      .arch_data = &elf_x86_64_arch_bed,
      .info_to_howto = elf_x86_64_info_to_howto,
      .info_to_howto_rel = nullptr,
      .object_p_hook = object_p_hook,
      .symbol_processing = elf_x86_64_symbol_processing,
      .section_from_shdr = elf_x86_64_section_from_shdr,
      .get_sec_type_attr = _qel_elf_get_sec_type_attr,
      .section_from_phdr = _qel_elf_make_section_from_phdr,
      .fake_sections = elf_x86_64_fake_sections,
      .section_from_qel_section = elf_x86_64_elf_section_from_qel_section,
      .add_symbol_hook = elf_x86_64_add_symbol_hook,
      .create_dynamic_sections = elf_x86_64_create_dynamic_sections,
      .relocs_compatible = elf_x86_64_relocs_compatible,
      .check_relocs = elf_x86_64_check_relocs,
      .adjust_dynamic_symbol = elf_x86_64_adjust_dynamic_symbol,
      .always_size_sections = elf_x86_64_always_size_sections,
      .size_dynamic_sections = elf_x86_64_size_dynamic_sections,
      .init_index_section = _qel_elf_init_1_index_section,
      .relocate_section = elf_x86_64_relocate_section,
      .finish_dynamic_symbol = elf_x86_64_finish_dynamic_symbol,
      .finish_dynamic_sections = elf_x86_64_finish_dynamic_sections,
      .additional_program_headers = elf_x86_64_additional_program_headers,
      .gc_mark_hook = elf_x86_64_gc_mark_hook,
      .gc_sweep_hook = elf_x86_64_gc_sweep_hook,
      .post_process_headers = _qel_elf_set_osabi,
      .copy_indirect_symbol = elf_x86_copy_indirect_symbol,
      .grok_prstatus = elf_x86_64_grok_prstatus,
      .grok_psinfo = elf_x86_64_grok_psinfo,
      .reloc_type_class = elf_x86_64_reloc_type_class,
      .qel_from_remote_memory =
          size_info == &_qel_elf64_size_info ? _qel_elf64_qel_from_remote_memory : _qel_elf32_qel_from_remote_memory,
      .plt_sym_val = elf_x86_64_plt_sym_val,
      .common_definition = elf_x86_64_common_definition,
      .common_section_index = elf_x86_64_common_section_index,
      .common_section = elf_x86_64_common_section,
      .merge_symbol = elf_x86_64_merge_symbol,
      .hash_symbol = elf_x86_hash_symbol,
      .is_function_type = _qel_elf_is_function_type,
      .maybe_function_sym = _qel_elf_maybe_function_sym,
      .link_order_error_handler = _qel_default_error_handler,
      .relplt_name = nullptr,
      .machine_code_alt1 = EM_NONE,
      .machine_code_alt2 = EM_NONE,
      .size_info = size_info,
      .special_sections = elf_x86_64_special_sections,
      .got_header_size = 24,
      .obj_attrs_section_type = SHT_ZAQ_ATTRIBUTES,
      .static_tls_alignment = 1,
      .flags = elf_backend_may_use_rela | elf_backend_default_use_rela | elf_backend_rela_plts_and_copies |
               elf_backend_rela_addends_adjusted | elf_backend_want_got_plt | elf_backend_plt_readonly |
               elf_backend_plt_alignment(4) | elf_backend_can_gc_sections | elf_backend_can_refcount |
               elf_backend_want_got_sym | elf_backend_want_dynbss | elf_backend_default_execstack,
  };
}

elf_backend_data elf_x86_64_bed = x86_64_bed(arch_i386, EM_X86_64, &_qel_elf64_size_info, elf64_x86_64_elf_object_p);
elf_backend_data elf32_x86_64_bed = x86_64_bed(arch_i386, EM_X86_64, &_qel_elf32_size_info, elf32_x86_64_elf_object_p);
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
  t.link_hash_table_create = elf_x86_64_link_hash_table_create;
  t.link_hash_table_free = elf_x86_link_hash_table_free;
  return t;
}

}  // namespace

const qel_target qel_elf64_x86_64_vec = x86_64_vector(x86_64_shape("elf64-x86-64", true, &elf_x86_64_bed));
const qel_target qel_elf32_x86_64_vec = x86_64_vector(x86_64_shape("elf32-x86-64", false, &elf32_x86_64_bed));
const qel_target qel_elf64_l1om_vec = x86_64_vector(x86_64_shape("elf64-l1om", true, &elf64_l1om_bed));
const qel_target qel_elf64_k1om_vec = x86_64_vector(x86_64_shape("elf64-k1om", true, &elf64_k1om_bed));
