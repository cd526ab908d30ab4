// Verilog hex images: the "verilog" vector, written only.
//
// The text that simulators load with their read-memory-in-hexadecimal
// statement: an "@" line with the address of each run of bytes, then lines
// of up to 16 byte values. What the writer gets for loaded sections is
// queued sorted by address (the S-record queue) and written at close. The
// vector recognises no file and offers no link operations.
#include <cstdio>
#include <cstring>

#include "qel/core/archive.h"
#include "qel/core/reloc.h"
#include "qel/qellink.h"
#include "qel/raw/srec.h"
#include "support/safe-ctype.h"

namespace {

constexpr char digs[] = "0123456789ABCDEF";
constexpr qel_size values_per_line = 16;

struct verilog_obj_data {
  srec_run_queue runs;
};

verilog_obj_data *verilog_tdata(const qel_file *file) {
  return static_cast<verilog_obj_data *>(file->tdata);
}

bool verilog_mkobject(qel_file *file) {
  hex_init();
  auto *tdata = static_cast<verilog_obj_data *>(qel_zalloc(file, sizeof(verilog_obj_data)));
  if (tdata == nullptr)
    return false;
  file->tdata = tdata;
  return true;
}

bool verilog_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach) {
  if (arch == arch_unknown) {
    file->arch_info = &qel_default_arch_struct;
    return true;
  }
  return qel_default_set_arch_mach(file, arch, mach);
}

bool verilog_set_section_contents(qel_file *file, qel_section *section, const void *data, file_ptr offset,
                                  qel_size count) {
  if (count == 0 || !srec_section_is_loaded(section))
    return true;
  return srec_queue_data(file, &verilog_tdata(file)->runs, section->lma + static_cast<qel_vma>(offset), data, count);
}

// "@" and the low 32 bits of the address in 8 digits. Whether the line
// could be written is not asked: a failure shows in the data lines.
void verilog_write_address(qel_file *file, qel_vma address) {
  char line[16];
  char *p = line;
  *p++ = '@';
  for (int shift = 28; shift >= 0; shift -= 4)
    *p++ = digs[(address >> shift) & 0xf];
  *p++ = '\r';
  *p++ = '\n';
  (void)qel_bwrite(line, static_cast<qel_size>(p - line), file);
}

bool verilog_write_line(qel_file *file, const qel_byte *data, qel_size count) {
  char line[values_per_line * 3 + 2];
  char *p = line;
  for (qel_size i = 0; i < count; i++) {
    *p++ = digs[data[i] >> 4];
    *p++ = digs[data[i] & 0xf];
    *p++ = ' ';
  }
  *p++ = '\r';
  *p++ = '\n';
  qel_size size = static_cast<qel_size>(p - line);
  return qel_bwrite(line, size, file) == size;
}

bool verilog_write_object_contents(qel_file *file) {
  for (srec_data_run *run = verilog_tdata(file)->runs.head; run != nullptr; run = run->next) {
    verilog_write_address(file, run->where);
    for (qel_size done = 0; done < run->size; done += values_per_line) {
      qel_size piece = run->size - done < values_per_line ? run->size - done : values_per_line;
      if (!verilog_write_line(file, run->data + done, piece))
        return false;
    }
  }
  return true;
}

bool verilog_refuse_archive(qel_file *) {
  qel_set_error(error_invalid_operation);
  return false;
}

int verilog_sizeof_headers(qel_file *, qel_link_info *) {
  return 0;
}

}  // namespace

const qel_target verilog_vec = {
    .name = "verilog",
    .flavour = flavour_verilog,
    .byteorder = endian_unknown,
    .header_byteorder = endian_unknown,
    .object_flags = has_relocs | exec_p | has_lineno | has_debug | has_syms | has_locals | wp_text | d_paged,
    .section_flags = sec_alloc | sec_load | sec_reloc | sec_code | sec_data | sec_rom | sec_has_contents,
    .symbol_leading_char = 0,
    .ar_pad_char = ' ',
    .ar_max_namelen = 16,
    .match_priority = 0,
    .get_64 = qel_getb64,
    .get_signed_64 = qel_getb_signed_64,
    .put_64 = qel_putb64,
    .get_32 = qel_getb32,
    .get_signed_32 = qel_getb_signed_32,
    .put_32 = qel_putb32,
    .get_16 = qel_getb16,
    .get_signed_16 = qel_getb_signed_16,
    .put_16 = qel_putb16,
    .header_get_64 = qel_getb64,
    .header_get_signed_64 = qel_getb_signed_64,
    .header_put_64 = qel_putb64,
    .header_get_32 = qel_getb32,
    .header_get_signed_32 = qel_getb_signed_32,
    .header_put_32 = qel_putb32,
    .header_get_16 = qel_getb16,
    .header_get_signed_16 = qel_getb_signed_16,
    .header_put_16 = qel_putb16,
    .check_format = {_qel_dummy_target, _qel_dummy_target, _qel_dummy_target, _qel_dummy_target},
    .set_format = {qel_false, verilog_mkobject, verilog_refuse_archive, qel_false},
    .write_contents = {qel_false, verilog_write_object_contents, verilog_refuse_archive, qel_false},
    .close_and_cleanup = qel_true,
    .free_cached_info = _qel_free_cached_info,
    .new_section_hook = _qel_generic_new_section_hook,
    .get_section_contents = _qel_generic_get_section_contents,
    .get_section_contents_in_window = _qel_generic_get_section_contents_in_window,
    .copy_private_qel_data = qel_true,
    .merge_private_data = qel_true,
    .init_private_section_data = _qel_generic_init_private_section_data,
    .copy_private_section_data = qel_true,
    .copy_private_symbol_data = qel_true,
    .copy_private_header_data = qel_true,
    .spare_true_hook = qel_true,
    .print_private_qel_data = qel_true,
    .core_file_failing_command = _qel_nocore_core_file_failing_command,
    .core_file_failing_signal = _qel_nocore_core_file_failing_signal,
    .core_file_matches_executable_p = _qel_nocore_core_file_matches_executable_p,
    .core_file_pid = _qel_nocore_core_file_pid,
    .slurp_armap = qel_false,
    .slurp_extended_name_table = qel_false,
    .construct_extended_name_table = qel_false,
    .truncate_arname = qel_void,
    .write_armap = qel_false,
    .read_ar_hdr = qel_nullvoidptr<void *, qel_file *>,
    .write_ar_hdr = qel_false,
    .openr_next_archived_file = qel_nullvoidptr<qel_file *, qel_file *, qel_file *>,
    .get_elt_at_index = qel_nullvoidptr<qel_file *, qel_file *, symindex>,
    .generic_stat_arch_elt = _qel_n1<int, qel_file *, struct stat *>,
    .update_armap_timestamp = qel_false,
    .get_symtab_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_symtab = _qel_n1<long, qel_file *, qel_symbol **>,
    .make_empty_symbol = _qel_generic_make_empty_symbol,
    .print_symbol = qel_void,
    .get_symbol_info = qel_void,
    .is_local_label_name = qel_false,
    .spare_false_hook = qel_false,
    .get_lineno = qel_nullvoidptr<qel_lineno *, qel_file *, qel_symbol *>,
    .find_nearest_line = qel_false,
    .find_nearest_line_discriminator = qel_false,
    .find_line = qel_false,
    .find_inliner_info = qel_false,
    .make_debug_symbol = qel_nullvoidptr<qel_symbol *, qel_file *, void *, unsigned long>,
    .read_minisymbols = _qel_n1<long, qel_file *, bool, void **, unsigned int *>,
    .minisymbol_to_symbol = qel_nullvoidptr<qel_symbol *, qel_file *, bool, const void *, qel_symbol *>,
    .get_reloc_upper_bound = _qel_n1<long, qel_file *, qel_section *>,
    .canonicalize_reloc = _qel_n1<long, qel_file *, qel_section *, qel_reloc **, qel_symbol **>,
    .reloc_type_lookup = qel_nullvoidptr<const reloc_howto *, qel_file *, qel_reloc_code_real>,
    .reloc_name_lookup = qel_nullvoidptr<const reloc_howto *, qel_file *, const char *>,
    .set_arch_mach = verilog_set_arch_mach,
    .set_section_contents = verilog_set_section_contents,
    .sizeof_headers = verilog_sizeof_headers,
    .get_relocated_section_contents =
        qel_nullvoidptr<qel_byte *, qel_file *, qel_link_info *, link_order *, qel_byte *, bool, qel_symbol **>,
    .relax_section = qel_false,
    .link_hash_table_create = qel_nullvoidptr<link_hash_table *, qel_file *>,
    .link_hash_table_free = qel_void,
    .link_add_symbols = qel_false,
    .link_just_syms = qel_void,
    .copy_link_hash_symbol_type = qel_void,
    .final_link = qel_false,
    .link_split_section = qel_false,
    .gc_sections = qel_false,
    .lookup_section_flags = qel_false,
    .merge_sections = qel_false,
    .is_group_section = qel_false,
    .discard_group = qel_false,
    .section_already_linked = qel_false,
    .define_common_symbol = qel_false,
    .get_dynamic_symtab_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_symtab = _qel_n1<long, qel_file *, qel_symbol **>,
    .get_synthetic_symtab = _qel_n1<long, qel_file *, long, qel_symbol **, long, qel_symbol **, qel_symbol **>,
    .get_dynamic_reloc_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_reloc = _qel_n1<long, qel_file *, qel_reloc **, qel_symbol **>,
    .alternative_target = nullptr,
    .backend_data = nullptr,
};
