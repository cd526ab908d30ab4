// The i386 Linux a.out target: recognition and layout of its files, the
// writer run when an output is closed, the back-end record of the generic
// a.out module, and the target vector "a.out-i386-linux".
#include <cstdio>
#include <cstring>

#include "qel/aout/aout.h"
#include "qel/core/archive.h"
#include "qel/core/libqel.h"
#include "qel/core/reloc.h"
#include "qel/link/linker.h"

namespace {

constexpr unsigned long linux_page_size = 4096;
constexpr unsigned long linux_segment_size = 4096;
constexpr unsigned long linux_zmagic_disk_block_size = 1024;

// The layout of a file that was read: sections, addresses, file positions.
const qel_target *i386linux_callback(qel_file *file) {
  aout_file_data *data = aout_data(file);
  const aout_exec_header &h = *data->exec_header;
  const aout_backend_data *be = aout_backend(file);
  aout_layout l = aout_32_layout(h);
  qel_section *text = data->text_section, *dsec = data->data_section, *bss = data->bss_section;

  text->size = l.text_size;
  text->vma = l.text_addr;
  dsec->vma = l.data_addr;
  bss->vma = l.bss_addr;
  if (be->entry_is_text_address && h.a_entry > text->vma) {
    qel_vma adjust = (h.a_entry - text->vma) & ~qel_vma{linux_page_size - 1};
    text->vma += adjust;
    dsec->vma += adjust;
    bss->vma += adjust;
  }
  text->lma = text->vma;
  dsec->lma = dsec->vma;
  bss->lma = bss->vma;
  text->filepos = static_cast<file_ptr>(l.text_offset);
  dsec->filepos = static_cast<file_ptr>(l.data_offset);
  text->rel_filepos = static_cast<file_ptr>(l.trel_offset);
  dsec->rel_filepos = static_cast<file_ptr>(l.drel_offset);
  data->symbol_filepos = static_cast<file_ptr>(l.sym_offset);
  data->string_filepos = static_cast<file_ptr>(l.str_offset);

  qel_set_arch_info(file, &qel_i386_arch);
  text->reloc_count = static_cast<unsigned int>(h.a_trsize / data->reloc_entry_size);
  dsec->reloc_count = static_cast<unsigned int>(h.a_drsize / data->reloc_entry_size);

  unsigned int power = qel_get_arch_info(file)->section_align_power;
  qel_vma unit = qel_vma{1} << power;
  if (text->size % unit == 0 && dsec->size % unit == 0 && bss->size % unit == 0) {
    text->alignment_power = power;
    dsec->alignment_power = power;
    bss->alignment_power = power;
  }
  return file->target;
}

const qel_target *i386linux_object_p(qel_file *file) {
  qel_byte raw[EXEC_BYTES_SIZE];
  if (qel_bread(raw, sizeof raw, file) != sizeof raw) {
    _qel_keep_system_error(error_wrong_format);
    return nullptr;
  }
  uint32_t info = static_cast<uint32_t>(file->target->header_get_32(raw));
  unsigned int magic = N_MAGIC(info), machine = N_MACHTYPE(info);
  if (magic != OMAGIC && magic != NMAGIC && magic != ZMAGIC && magic != QMAGIC) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }
  if (machine != M_UNKNOWN && machine != M_386) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }
  aout_exec_header header;
  aout_32_swap_exec_header_in(file, raw, &header);
  // A header counted in the text must fit in it: a smaller text would make
  // the text's size in the file wrap.
  bool header_in_text = magic == QMAGIC || (magic == ZMAGIC && (header.a_entry % linux_page_size) >= EXEC_BYTES_SIZE);
  if (header_in_text && header.a_text < EXEC_BYTES_SIZE) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }
  return aout_32_some_aout_object_p(file, &header, i386linux_callback);
}

bool i386linux_mkobject(qel_file *file) {
  return aout_32_mkobject(file);
}

bool write_relocs_at(qel_file *file, file_ptr position, qel_section *section) {
  if (section == nullptr || section->orelocation == nullptr || section->reloc_count == 0)
    return true;
  if (qel_seek(file, position, SEEK_SET) != 0)
    return false;
  return aout_32_squirt_out_relocs(file, section);
}

bool i386linux_write_object_contents(qel_file *file) {
  aout_file_data *data = aout_data(file);
  aout_exec_header *h = data->exec_header;
  h->a_info = static_cast<int32_t>(
      N_SET_INFO(N_MAGIC(static_cast<uint32_t>(h->a_info)), M_386, static_cast<uint32_t>(h->a_info) >> 24));
  data->reloc_entry_size = RELOC_STD_SIZE;
  if (data->magic_kind == magic_undecided) {
    qel_size text_size = 0;
    file_ptr text_end = 0;
    // A layout that cannot be made leaves nothing sound to write.
    if (!aout_32_adjust_sizes_and_vmas(file, &text_size, &text_end))
      return false;
    h->a_info = static_cast<int32_t>(
        N_SET_INFO(N_MAGIC(static_cast<uint32_t>(h->a_info)), M_386, static_cast<uint32_t>(h->a_info) >> 24));
  }
  h->a_syms = static_cast<qel_vma>(file->symcount) * EXTERNAL_NLIST_SIZE;
  h->a_entry = file->start_address;
  h->a_trsize = data->text_section != nullptr && data->text_section->orelocation != nullptr
                    ? static_cast<qel_vma>(data->text_section->reloc_count) * RELOC_STD_SIZE
                    : h->a_trsize;
  h->a_drsize = data->data_section != nullptr && data->data_section->orelocation != nullptr
                    ? static_cast<qel_vma>(data->data_section->reloc_count) * RELOC_STD_SIZE
                    : h->a_drsize;

  qel_byte raw[EXEC_BYTES_SIZE];
  aout_32_swap_exec_header_out(file, h, raw);
  if (qel_seek(file, 0, SEEK_SET) != 0 || qel_bwrite(raw, sizeof raw, file) != sizeof raw)
    return false;

  aout_layout l = aout_32_layout(*h);
  if (file->outsymbols != nullptr && file->symcount != 0) {
    if (qel_seek(file, static_cast<file_ptr>(l.sym_offset), SEEK_SET) != 0 || !aout_32_write_syms(file))
      return false;
  }
  return write_relocs_at(file, static_cast<file_ptr>(l.trel_offset), data->text_section) &&
         write_relocs_at(file, static_cast<file_ptr>(l.drel_offset), data->data_section);
}

bool MY_qel_copy_private_section_data(qel_file *input, qel_section *, qel_file *output, qel_section *) {
  if (input->target->flavour == flavour_aout && output->target->flavour == flavour_aout && aout_data(input) &&
      aout_data(output))
    aout_data(output)->subformat = aout_data(input)->subformat;
  return true;
}

}  // namespace

bool i386linux_set_sizes(qel_file *file) {
  aout_file_data *data = aout_data(file);
  data->page_size = linux_page_size;
  data->segment_size = linux_segment_size;
  data->zmagic_disk_block_size = linux_zmagic_disk_block_size;
  data->exec_header_size = EXEC_BYTES_SIZE;
  return true;
}

const aout_backend_data i386linux_backend_data = {
    .zmagic_contiguous = 1,
    .text_includes_header = 0,
    .entry_is_text_address = 0,
    .default_text_vma = 0,
    .set_sizes = i386linux_set_sizes,
    .exec_header_not_counted = 0,
    .add_dynamic_symbols = nullptr,
    .add_one_symbol = nullptr,
    .link_dynamic_object = nullptr,
    .write_dynamic_symbol = nullptr,
    .check_dynamic_reloc = nullptr,
    .finish_dynamic_link = nullptr,
};

const qel_target i386linux_vec = {
    .name = "a.out-i386-linux",
    .flavour = flavour_aout,
    .byteorder = endian_little,
    .header_byteorder = endian_little,
    .object_flags = has_relocs | exec_p | has_lineno | has_debug | has_syms | has_locals | dynamic | wp_text | d_paged,
    .section_flags = sec_alloc | sec_load | sec_reloc | sec_code | sec_data | sec_has_contents,
    .symbol_leading_char = '_',
    .ar_pad_char = ' ',
    .ar_max_namelen = 15,
    .match_priority = 0,
    .get_64 = qel_getl64,
    .get_signed_64 = qel_getl_signed_64,
    .put_64 = qel_putl64,
    .get_32 = qel_getl32,
    .get_signed_32 = qel_getl_signed_32,
    .put_32 = qel_putl32,
    .get_16 = qel_getl16,
    .get_signed_16 = qel_getl_signed_16,
    .put_16 = qel_putl16,
    .header_get_64 = qel_getl64,
    .header_get_signed_64 = qel_getl_signed_64,
    .header_put_64 = qel_putl64,
    .header_get_32 = qel_getl32,
    .header_get_signed_32 = qel_getl_signed_32,
    .header_put_32 = qel_putl32,
    .header_get_16 = qel_getl16,
    .header_get_signed_16 = qel_getl_signed_16,
    .header_put_16 = qel_putl16,
    .check_format = {_qel_dummy_target, i386linux_object_p, qel_generic_archive_p, _qel_dummy_target},
    .set_format = {qel_false, i386linux_mkobject, qel_false, qel_false},
    .write_contents = {qel_false, i386linux_write_object_contents, qel_false, qel_false},
    .close_and_cleanup = aout_32_qel_free_cached_info,
    .free_cached_info = aout_32_qel_free_cached_info,
    .new_section_hook = aout_32_new_section_hook,
    .get_section_contents = _qel_generic_get_section_contents,
    .get_section_contents_in_window = _qel_generic_get_section_contents_in_window,
    .copy_private_qel_data = qel_true,
    .merge_private_data = qel_true,
    .init_private_section_data = _qel_generic_init_private_section_data,
    .copy_private_section_data = MY_qel_copy_private_section_data,
    .copy_private_symbol_data = qel_true,
    .copy_private_header_data = qel_true,
    .spare_true_hook = qel_true,
    .print_private_qel_data = qel_true,
    .core_file_failing_command = _qel_nocore_core_file_failing_command,
    .core_file_failing_signal = _qel_nocore_core_file_failing_signal,
    .core_file_matches_executable_p = _qel_nocore_core_file_matches_executable_p,
    .core_file_pid = _qel_nocore_core_file_pid,
    .slurp_armap = qel_slurp_armap,
    .slurp_extended_name_table = _qel_slurp_extended_name_table,
    .construct_extended_name_table = qel_false,
    .truncate_arname = qel_void,
    .write_armap = qel_false,
    .read_ar_hdr = _qel_generic_read_ar_hdr,
    .write_ar_hdr = qel_false,
    .openr_next_archived_file = qel_generic_openr_next_archived_file,
    .get_elt_at_index = _qel_generic_get_elt_at_index,
    .generic_stat_arch_elt = qel_generic_stat_arch_elt,
    .update_armap_timestamp = qel_false,
    .get_symtab_upper_bound = aout_32_get_symtab_upper_bound,
    .canonicalize_symtab = aout_32_canonicalize_symtab,
    .make_empty_symbol = aout_32_make_empty_symbol,
    .print_symbol = aout_32_print_symbol,
    .get_symbol_info = aout_32_get_symbol_info,
    .is_local_label_name = qel_generic_is_local_label_name,
    .spare_false_hook = qel_false,
    .get_lineno = aout_32_get_lineno,
    .find_nearest_line = aout_32_find_nearest_line,
    .find_nearest_line_discriminator = _qel_generic_find_nearest_line_discriminator,
    .find_line = _qel_generic_find_line,
    .find_inliner_info = qel_false,
    .make_debug_symbol = nullptr,
    .read_minisymbols = aout_32_read_minisymbols,
    .minisymbol_to_symbol = aout_32_minisymbol_to_symbol,
    .get_reloc_upper_bound = aout_32_get_reloc_upper_bound,
    .canonicalize_reloc = aout_32_canonicalize_reloc,
    .reloc_type_lookup = aout_32_reloc_type_lookup,
    .reloc_name_lookup = aout_32_reloc_name_lookup,
    .set_arch_mach = aout_32_set_arch_mach,
    .set_section_contents = aout_32_set_section_contents,
    .sizeof_headers = aout_32_sizeof_headers,
    .get_relocated_section_contents = qel_generic_get_relocated_section_contents,
    .relax_section = qel_generic_relax_section,
    .link_hash_table_create = qel_not_yet<"link_hash_table_create">,
    .link_hash_table_free = _qel_generic_link_hash_table_free,
    .link_add_symbols = qel_not_yet<"link_add_symbols">,
    .link_just_syms = _qel_generic_link_just_syms,
    .copy_link_hash_symbol_type = _qel_generic_copy_link_hash_symbol_type,
    .final_link = qel_not_yet<"final_link">,
    .link_split_section = _qel_generic_link_split_section,
    .gc_sections = qel_generic_gc_sections,
    .lookup_section_flags = qel_generic_lookup_section_flags,
    .merge_sections = qel_generic_merge_sections,
    .is_group_section = qel_generic_is_group_section,
    .discard_group = qel_generic_discard_group,
    .section_already_linked = _qel_generic_section_already_linked,
    .define_common_symbol = qel_generic_define_common_symbol,
    .get_dynamic_symtab_upper_bound = _qel_n1,
    .canonicalize_dynamic_symtab = _qel_n1,
    .get_synthetic_symtab = _qel_n1,
    .get_dynamic_reloc_upper_bound = _qel_n1,
    .canonicalize_dynamic_reloc = _qel_n1,
    .alternative_target = nullptr,
    .backend_data = &i386linux_backend_data,
};
