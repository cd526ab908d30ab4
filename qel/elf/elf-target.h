// The shape shared by every ELF target vector: one maker that fills the
// 101 slots of a qel_target for an ELF class and byte order, so that each
// vector's definition names only what differs.
#pragma once

#include "qel/core/archive-write.h"
#include "qel/elf/elf-lines.h"
#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-write.h"
#include "qel/elflink/elflink.h"
#include "qel/elflink/elflink-gc.h"
#include "qel/elflink/merge.h"
#include "qel/core/reloc.h"

// The archive probe until archives are read: a refusal, as of any file a
// probe does not know.

struct elf_vector_shape {
  // A slot that a vector's shape leaves out is value-initialised by the language, so a missing
  // function or pointer becomes null and a missing number becomes 0. The maker copies such blanks
  // on without testing them, so a new vector has to name what it needs.
  const char *name;
  // Sets both the data and the header byte order of the target and picks its eighteen integer
  // accessors. A target whose headers and data differ in byte order cannot be described through
  // this shape.
  qel_endian byteorder;
  // Copied as it stands into the target; the maker neither ranks vectors nor checks for two that
  // share a value.
  unsigned char match_priority;
  // Becomes the second entry of check_format. The entries there run unknown, object, archive,
  // core, and set_format follows the same order, so a probe put in another position would answer
  // for the wrong format.
  const qel_target *(*object_p)(qel_file *);
  // Becomes the fourth entry of check_format. The core writer in set_format is the same for every
  // vector built here, so a shape can change how cores are recognised but not how they are made.
  const qel_target *(*core_file_p)(qel_file *);
  // The one entry of set_format that a vector chooses, at the object position.
  bool (*mkobject)(qel_file *);
  // This and the next three describe a core file and are copied one by one. Nothing ties them to
  // core_file_p, so a vector that supplies its own core probe must choose functions that match it.
  char *(*core_file_failing_command)(qel_file *);
  int (*core_file_failing_signal)(qel_file *);
  bool (*core_file_matches_executable_p)(qel_file *, qel_file *);
  int (*core_file_pid)(qel_file *);
  // A vector with no private flags to reconcile passes elf_merge_private_data_true here, so that
  // the slot holds a callable function rather than null.
  bool (*merge_private_data)(qel_file *, qel_file *);
  // Lookup by name differs between vectors, while lookup by code is qel_default_reloc_type_lookup
  // for each of them.
  const reloc_howto *(*reloc_name_lookup)(qel_file *, const char *);
  // Just the address is stored. For a constexpr vector it must therefore point to a target with
  // static storage duration, or be null.
  const qel_target *alternative;
  // Held without a type, so the compiler cannot catch a vector that passes the wrong kind of
  // object.
  const void *backend;
};

// The merge_private_data slot of vectors with nothing to merge.
bool elf_merge_private_data_true(qel_file *ibfd, qel_file *obfd);

// Being constexpr, it lets a vector be a compile-time constant, with no start-up code and no
// dependence on the order in which globals are initialised. Designated initialisers have to follow
// the declaration order of qel_target. A slot added there but not here becomes zero or null
// without an error, so both have to change together.
constexpr qel_target elf_target_vector(const elf_vector_shape &v) {
  // Anything other than endian_little takes the big-endian accessors. With the bytes 01 02, the
  // little-endian 16-bit getter yields 0x0201 and the big-endian one 0x0102.
  const bool little = v.byteorder == endian_little;
  // The name limit of 15 and the '/' pad fit together: an ar header has a 16-byte name field,
  // which holds 15 characters and the closing slash. The archive writing slots are taken from
  // members of qel_sysv_archive_writers, so that object must itself be usable in constant
  // expressions when a vector is constexpr.
  return qel_target{
      .name = v.name,
      .flavour = flavour_elf,
      .byteorder = v.byteorder,
      .header_byteorder = v.byteorder,
      .object_flags = has_relocs | exec_p | has_lineno | has_debug | has_syms | has_locals | dynamic | wp_text |
                      d_paged | compress | decompress,
      .section_flags = sec_alloc | sec_load | sec_reloc | sec_readonly | sec_code | sec_data | sec_has_contents |
                       sec_debugging | sec_exclude | sec_sort_entries | sec_small_data | sec_merge | sec_strings |
                       sec_group,
      .symbol_leading_char = 0,
      .ar_pad_char = '/',
      .ar_max_namelen = 15,
      .match_priority = v.match_priority,
      .get_64 = little ? qel_getl64 : qel_getb64,
      .get_signed_64 = little ? qel_getl_signed_64 : qel_getb_signed_64,
      .put_64 = little ? qel_putl64 : qel_putb64,
      .get_32 = little ? qel_getl32 : qel_getb32,
      .get_signed_32 = little ? qel_getl_signed_32 : qel_getb_signed_32,
      .put_32 = little ? qel_putl32 : qel_putb32,
      .get_16 = little ? qel_getl16 : qel_getb16,
      .get_signed_16 = little ? qel_getl_signed_16 : qel_getb_signed_16,
      .put_16 = little ? qel_putl16 : qel_putb16,
      .header_get_64 = little ? qel_getl64 : qel_getb64,
      .header_get_signed_64 = little ? qel_getl_signed_64 : qel_getb_signed_64,
      .header_put_64 = little ? qel_putl64 : qel_putb64,
      .header_get_32 = little ? qel_getl32 : qel_getb32,
      .header_get_signed_32 = little ? qel_getl_signed_32 : qel_getb_signed_32,
      .header_put_32 = little ? qel_putl32 : qel_putb32,
      .header_get_16 = little ? qel_getl16 : qel_getb16,
      .header_get_signed_16 = little ? qel_getl_signed_16 : qel_getb_signed_16,
      .header_put_16 = little ? qel_putl16 : qel_putb16,
      .check_format = {_qel_dummy_target, v.object_p, qel_generic_archive_p, v.core_file_p},
      .set_format = {qel_false, v.mkobject, _qel_generic_mkarchive, qel_elf_mkcorefile},
      .write_contents = {qel_false, _qel_elf_write_object_contents, _qel_write_archive_contents,
                         _qel_elf_write_corefile_contents},
      .close_and_cleanup = _qel_elf_close_and_cleanup,
      .free_cached_info = _qel_free_cached_info,
      .new_section_hook = _qel_elf_new_section_hook,
      .get_section_contents = _qel_generic_get_section_contents,
      .get_section_contents_in_window = _qel_generic_get_section_contents_in_window,
      .copy_private_qel_data = _qel_elf_copy_private_qel_data,
      .merge_private_data = v.merge_private_data,
      .init_private_section_data = _qel_elf_init_private_section_data,
      .copy_private_section_data = _qel_elf_copy_private_section_data,
      .copy_private_symbol_data = _qel_elf_copy_private_symbol_data,
      .copy_private_header_data = _qel_elf_copy_private_header_data,
      .spare_true_hook = qel_true,
      .print_private_qel_data = _qel_elf_print_private_qel_data,
      .core_file_failing_command = v.core_file_failing_command,
      .core_file_failing_signal = v.core_file_failing_signal,
      .core_file_matches_executable_p = v.core_file_matches_executable_p,
      .core_file_pid = v.core_file_pid,
      .slurp_armap = qel_slurp_armap,
      .slurp_extended_name_table = _qel_slurp_extended_name_table,
      .construct_extended_name_table = qel_sysv_archive_writers.construct_extended_name_table,
      .truncate_arname = qel_sysv_archive_writers.truncate_arname,
      .write_armap = qel_sysv_archive_writers.write_armap,
      .read_ar_hdr = _qel_generic_read_ar_hdr,
      .write_ar_hdr = qel_sysv_archive_writers.write_ar_hdr,
      .openr_next_archived_file = qel_generic_openr_next_archived_file,
      .get_elt_at_index = _qel_generic_get_elt_at_index,
      .generic_stat_arch_elt = qel_generic_stat_arch_elt,
      .update_armap_timestamp = qel_sysv_archive_writers.update_armap_timestamp,
      .get_symtab_upper_bound = _qel_elf_get_symtab_upper_bound,
      .canonicalize_symtab = _qel_elf_canonicalize_symtab,
      .make_empty_symbol = _qel_elf_make_empty_symbol,
      .print_symbol = qel_elf_print_symbol,
      .get_symbol_info = _qel_elf_get_symbol_info,
      .is_local_label_name = _qel_elf_is_local_label_name,
      .spare_false_hook = qel_false,
      .get_lineno = _qel_elf_get_lineno,
      .find_nearest_line = _qel_elf_find_nearest_line,
      .find_nearest_line_discriminator = _qel_elf_find_nearest_line_discriminator,
      .find_line = _qel_elf_find_line,
      .find_inliner_info = _qel_elf_find_inliner_info,
      .make_debug_symbol = qel_nullvoidptr<qel_symbol *, qel_file *, void *, unsigned long>,
      .read_minisymbols = _qel_generic_read_minisymbols,
      .minisymbol_to_symbol = _qel_generic_minisymbol_to_symbol,
      .get_reloc_upper_bound = _qel_elf_get_reloc_upper_bound,
      .canonicalize_reloc = _qel_elf_canonicalize_reloc,
      .reloc_type_lookup = qel_default_reloc_type_lookup,
      .reloc_name_lookup = v.reloc_name_lookup,
      .set_arch_mach = _qel_elf_set_arch_mach,
      .set_section_contents = _qel_elf_set_section_contents,
      .sizeof_headers = _qel_elf_sizeof_headers,
      .get_relocated_section_contents = qel_generic_get_relocated_section_contents,
      .relax_section = qel_generic_relax_section,
      .link_hash_table_create = _qel_elf_link_hash_table_create,
      .link_hash_table_free = _qel_elf_link_hash_table_free,
      .link_add_symbols = qel_elf_link_add_symbols,
      .link_just_syms = _qel_generic_link_just_syms,
      .copy_link_hash_symbol_type = _qel_elf_copy_link_hash_symbol_type,
      .final_link = qel_elf_final_link,
      .link_split_section = qel_false,
      .gc_sections = qel_elf_gc_sections,
      .lookup_section_flags = qel_elf_lookup_section_flags,
      .merge_sections = _qel_elf_merge_sections,
      .is_group_section = qel_elf_is_group_section,
      .discard_group = qel_elf_discard_group,
      .section_already_linked = _qel_elf_section_already_linked,
      .define_common_symbol = qel_generic_define_common_symbol,
      .get_dynamic_symtab_upper_bound = _qel_elf_get_dynamic_symtab_upper_bound,
      .canonicalize_dynamic_symtab = _qel_elf_canonicalize_dynamic_symtab,
      .get_synthetic_symtab = _qel_elf_get_synthetic_symtab,
      .get_dynamic_reloc_upper_bound = _qel_elf_get_dynamic_reloc_upper_bound,
      .canonicalize_dynamic_reloc = _qel_elf_canonicalize_dynamic_reloc,
      .alternative_target = v.alternative,
      .backend_data = v.backend,
  };
}

// The generic relocation special function of the ELF howto tables.
qel_reloc_status qel_elf_generic_reloc(qel_file *file, qel_reloc *reloc, qel_symbol *symbol, void *data,
                                       qel_section *input_section, qel_file *output_file, char **error_message);
