// The generic ELF vectors: ELF files of any machine, in both classes and
// both byte orders. They know no relocation types, so they cannot link
// relocatable input (a relocation code names no howto: the shape's
// qel_default_reloc_type_lookup stays).
#include "qel/elf/elf-target.h"
#include "qel/link/linker.h"
#include "qel/core/reloc.h"

namespace {

// Both converters below hand out this one object, so a reloc read through them has a non-null
// howto, but one that carries nothing about its type.
const reloc_howto dummy_howto = {0, 0, 0, 0, false, 0, complain_dont, nullptr, "UNKNOWN", false, 0, 0, false};

// The file and the raw record are ignored: whatever type the record holds, the reloc gets the same
// placeholder, and there is no way to report failure.
void elf_generic_info_to_howto(qel_file *, qel_reloc *reloc, elf_internal_rela *) {
  reloc->howto = &dummy_howto;
}

void elf_generic_info_to_howto_rel(qel_file *, qel_reloc *reloc, elf_internal_rela *) {
  reloc->howto = &dummy_howto;
}

// Callback for the section walk in elf_generic_link_add_symbols. `failed` points to a bool that is
// only ever set to true here, so the caller must start it as false. Each section with relocations
// prints its own message, with the machine number from the file header to help find the right
// target.
void check_for_relocs(qel_file *abfd, qel_section *o, void *failed) {
  if ((o->flags & sec_reloc) != 0) {
    _qel_error_handler("%B: Relocations in generic ELF (EM: %d)", abfd, (int)elf_elfheader(abfd)->e_machine);
    qel_set_error(error_wrong_format);
    *static_cast<bool *>(failed) = true;
  }
}

// The whole file is checked before any symbol is entered, so a file refused here has added nothing
// to the link's symbol table. The callback has already set error_wrong_format by the time this
// returns false.
bool elf_generic_link_add_symbols(qel_file *abfd, qel_link_info *info) {
  bool failed = false;
  qel_map_over_sections(abfd, check_for_relocs, &failed);
  if (failed)
    return false;
  return qel_elf_link_add_symbols(abfd, info);
}

void elf_generic_init_index_section(qel_file *, qel_link_info *) {}

// No name is known, so the answer is null for any argument, in line with the lack of relocation
// types.
const reloc_howto *elf_generic_reloc_name_lookup(qel_file *, const char *) {
  return nullptr;
}

// Builds the backend data for one class. Only size_info and the remote memory reader differ
// between the two classes, and the reader is picked by comparing the size_info pointer. The page
// sizes are 1 because no machine is known; modulo 1 any file offset agrees with any address.
constexpr elf_backend_data generic_bed(const elf_size_info *size_info) {
  return elf_backend_data{
      .arch = arch_unknown,
      .object_id = generic_elf_target_id,
      .machine_code = EM_NONE,
      .osabi = ELFOSABI_NONE,
      .max_page_size = 1,
      .min_page_size = 1,
      .common_page_size = 1,
      .dynamic_section_flags = sec_alloc | sec_load | sec_has_contents | sec_in_memory | sec_linker_created,
      .arch_data = nullptr,
      .info_to_howto = elf_generic_info_to_howto,
      .info_to_howto_rel = elf_generic_info_to_howto_rel,
      .section_from_shdr = _qel_elf_make_section_from_shdr,
      .get_sec_type_attr = _qel_elf_get_sec_type_attr,
      .section_from_phdr = _qel_elf_make_section_from_phdr,
      .init_index_section = elf_generic_init_index_section,
      .post_process_headers = _qel_elf_set_osabi,
      .reloc_type_class = _qel_elf_reloc_type_class,
      .qel_from_remote_memory =
          size_info == &_qel_elf64_size_info ? _qel_elf64_qel_from_remote_memory : _qel_elf32_qel_from_remote_memory,
      .is_function_type = _qel_elf_is_function_type,
      .maybe_function_sym = _qel_elf_maybe_function_sym,
      .link_order_error_handler = _qel_default_error_handler,
      .relplt_name = nullptr,
      .machine_code_alt1 = EM_NONE,
      .machine_code_alt2 = EM_NONE,
      .size_info = size_info,
      .special_sections = nullptr,
      .got_header_size = 0,
      .obj_attrs_section_type = SHT_ZAQ_ATTRIBUTES,
      .static_tls_alignment = 1,
      .flags = elf_backend_may_use_rela | elf_backend_default_use_rela | elf_backend_rela_plts_and_copies |
               elf_backend_plt_alignment(2) | elf_backend_want_got_sym | elf_backend_want_dynbss |
               elf_backend_default_execstack,
  };
}

// The vectors keep pointers to these two objects, so the little and big endian vectors of a class
// share one backend.
elf_backend_data elf32_generic_bed = generic_bed(&_qel_elf32_size_info);
elf_backend_data elf64_generic_bed = generic_bed(&_qel_elf64_size_info);

// Fills a target from the common ELF shape, then replaces its link entries. `is64` must pick every
// class-dependent entry alike, the backend included, or a file would be read with the structure
// sizes of the other class.
constexpr qel_target generic_vector(const char *name, qel_endian order, bool is64, const qel_target *alternative) {
  qel_target t = elf_target_vector({
      .name = name,
      .byteorder = order,
      .match_priority = 2,
      .object_p = is64 ? qel_elf64_object_p : qel_elf32_object_p,
      .core_file_p = is64 ? qel_elf64_core_file_p : qel_elf32_core_file_p,
      .mkobject = qel_elf_make_object,
      .core_file_failing_command = is64 ? qel_elf64_core_file_failing_command : qel_elf32_core_file_failing_command,
      .core_file_failing_signal = is64 ? qel_elf64_core_file_failing_signal : qel_elf32_core_file_failing_signal,
      .core_file_matches_executable_p =
          is64 ? qel_elf64_core_file_matches_executable_p : qel_elf32_core_file_matches_executable_p,
      .core_file_pid = is64 ? qel_elf64_core_file_pid : qel_elf32_core_file_pid,
      .merge_private_data = _qel_generic_verify_endian_match,
      .reloc_name_lookup = elf_generic_reloc_name_lookup,
      .alternative = alternative,
      .backend = is64 ? &elf64_generic_bed : &elf32_generic_bed,
  });
  // These assignments must follow elf_target_vector, since they overwrite what it put in the
  // vector. Linking goes through the generic routines, except that symbols enter through the local
  // function that first refuses relocations.
  t.link_hash_table_create = _qel_generic_link_hash_table_create;
  t.link_hash_table_free = _qel_generic_link_hash_table_free;
  t.final_link = _qel_generic_final_link;
  t.relax_section = qel_generic_relax_section;
  t.get_relocated_section_contents = qel_generic_get_relocated_section_contents;
  t.link_add_symbols = elf_generic_link_add_symbols;
  return t;
}

}  // namespace

// Each vector names the one of the same class and opposite byte order as its alternative. Only the
// address is taken, so the pairs can refer to each other in a circle.
const qel_target qel_elf64_little_generic_vec =
    generic_vector("elf64-little", endian_little, true, &qel_elf64_big_generic_vec);
const qel_target qel_elf64_big_generic_vec =
    generic_vector("elf64-big", endian_big, true, &qel_elf64_little_generic_vec);
const qel_target qel_elf32_little_generic_vec =
    generic_vector("elf32-little", endian_little, false, &qel_elf32_big_generic_vec);
const qel_target qel_elf32_big_generic_vec =
    generic_vector("elf32-big", endian_big, false, &qel_elf32_little_generic_vec);
