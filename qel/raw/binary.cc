// Raw binary images: a file that is nothing but memory contents.
//
// Read, the whole file is one ".data" section at address 0 with three
// symbols for its start, end and size. Written, every loaded section goes to
// the file offset of its load address relative to the lowest one; holes are
// left to the file system. A file is read this way only when the target
// "binary" is named: recognition never tries this vector on its own.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "qel/core/archive.h"
#include "qel/core/libqel.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"
#include "qel/core/reloc.h"
#include "support/safe-ctype.h"

namespace {

constexpr unsigned int binary_symbol_count = 3;

// The file's one section (its per-file data).
qel_section *binary_section(qel_file *file) {
  return static_cast<qel_section *>(file->tdata);
}

const qel_target *binary_object_p(qel_file *file) {
  if (file->target_defaulted) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }
  file->symcount = binary_symbol_count;

  struct stat status;
  if (qel_stat(file, &status) != 0) {
    qel_set_error(error_system_call);
    return nullptr;
  }

  flagword flags = sec_alloc | sec_load | sec_data | sec_has_contents;
  qel_section *section = qel_make_section_with_flags(file, ".data", flags);
  if (section == nullptr)
    return nullptr;
  section->vma = 0;
  section->lma = 0;
  section->size = static_cast<qel_size>(status.st_size);
  section->filepos = 0;
  file->tdata = section;
  return file->target;
}

bool binary_mkobject(qel_file *) {
  return true;
}

bool binary_get_section_contents(qel_file *file, qel_section *, void *buffer, file_ptr offset, qel_size count) {
  if (qel_seek(file, offset, SEEK_SET) != 0)
    return false;
  return qel_bread(buffer, count, file) == count;
}

long binary_get_symtab_upper_bound(qel_file *) {
  return static_cast<long>((binary_symbol_count + 1) * sizeof(qel_symbol *));
}

// "_binary_<file name>_<suffix>" with every character that is not a letter
// or a digit turned into '_'. Empty when no memory can be had.
const char *mangle_name(qel_file *file, const char *suffix) {
  const char *filename = file->filename != nullptr ? file->filename : "";
  size_t size = strlen(filename) + strlen(suffix) + sizeof "_binary__";
  char *buffer = static_cast<char *>(qel_alloc(file, size));
  if (buffer == nullptr)
    return "";
  snprintf(buffer, size, "_binary_%s_%s", filename, suffix);
  for (char *p = buffer; *p != '\0'; p++)
    if (!ISALNUM(static_cast<unsigned char>(*p)))
      *p = '_';
  return buffer;
}

long binary_canonicalize_symtab(qel_file *file, qel_symbol **table) {
  qel_section *section = binary_section(file);
  qel_symbol *symbols = static_cast<qel_symbol *>(qel_alloc(file, binary_symbol_count * sizeof(qel_symbol)));
  if (symbols == nullptr || section == nullptr)
    return -1;

  struct row {
    const char *suffix;
    qel_section *section;
    qel_vma value;
  };
  const row rows[binary_symbol_count] = {
      {"start", section, 0},
      {"end", section, section->size},
      {"size", qel_abs_section_ptr, section->size},
  };
  for (unsigned int i = 0; i < binary_symbol_count; i++) {
    symbols[i] = qel_symbol{};
    symbols[i].owner = file;
    symbols[i].name = mangle_name(file, rows[i].suffix);
    symbols[i].value = rows[i].value;
    symbols[i].section = rows[i].section;
    symbols[i].flags = sym_global;
    symbols[i].udata.p = nullptr;
    table[i] = &symbols[i];
  }
  table[binary_symbol_count] = nullptr;
  return binary_symbol_count;
}

void binary_get_symbol_info(qel_file *, qel_symbol *symbol, symbol_info *info) {
  qel_symbol_info(symbol, info);
}

constexpr flagword loaded_flags = sec_has_contents | sec_load | sec_alloc;

// The first write lays the file out: the lowest load address of the
// sections that will hold bytes is offset 0.
void binary_layout(qel_file *file) {
  bool found = false;
  qel_vma low = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    if ((s->flags & loaded_flags) == loaded_flags && (s->flags & sec_never_load) == 0 && s->size > 0 &&
        (!found || s->lma < low)) {
      low = s->lma;
      found = true;
    }

  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    s->filepos = static_cast<file_ptr>(s->lma - low);
    if ((s->flags & (sec_has_contents | sec_alloc)) == (sec_has_contents | sec_alloc) &&
        (s->flags & sec_never_load) == 0 && s->size > 0 && s->filepos < 0)
      _qel_error_handler("Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx.", s->name,
                         static_cast<unsigned long>(s->filepos & 0xffffffff));
  }
  file->output_has_begun = true;
}

bool binary_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                                 qel_size count) {
  if (count == 0)
    return true;
  if (!file->output_has_begun)
    binary_layout(file);
  if ((section->flags & (sec_load | sec_alloc)) == 0 || (section->flags & sec_never_load) != 0)
    return true;
  return _qel_generic_set_section_contents(file, section, bytes, offset, count);
}

int binary_sizeof_headers(qel_file *, qel_link_info *) {
  return 0;
}

bool binary_refuse_archive(qel_file *) {
  qel_set_error(error_invalid_operation);
  return false;
}

}  // namespace

const qel_target binary_vec = {
    .name = "binary",
    .flavour = flavour_unknown,
    .byteorder = endian_unknown,
    .header_byteorder = endian_unknown,
    .object_flags = exec_p,
    .section_flags = sec_alloc | sec_load | sec_readonly | sec_code | sec_data | sec_rom | sec_has_contents,
    .symbol_leading_char = 0,
    .ar_pad_char = ' ',
    .ar_max_namelen = 16,
    .match_priority = 255,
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
    .check_format = {_qel_dummy_target, binary_object_p, _qel_dummy_target, _qel_dummy_target},
    .set_format = {qel_false, binary_mkobject, binary_refuse_archive, qel_false},
    .write_contents = {qel_false, qel_true, binary_refuse_archive, qel_false},
    .close_and_cleanup = qel_true,
    .free_cached_info = _qel_free_cached_info,
    .new_section_hook = _qel_generic_new_section_hook,
    .get_section_contents = binary_get_section_contents,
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
    .slurp_armap = qel_true,
    .slurp_extended_name_table = qel_true,
    .construct_extended_name_table = qel_false,
    .truncate_arname = qel_void,
    .write_armap = qel_false,
    .read_ar_hdr = qel_nullvoidptr<void *, qel_file *>,
    .write_ar_hdr = qel_false,
    .openr_next_archived_file = qel_nullvoidptr<qel_file *, qel_file *, qel_file *>,
    .get_elt_at_index = qel_nullvoidptr<qel_file *, qel_file *, symindex>,
    .generic_stat_arch_elt = qel_generic_stat_arch_elt,
    .update_armap_timestamp = qel_false,
    .get_symtab_upper_bound = binary_get_symtab_upper_bound,
    .canonicalize_symtab = binary_canonicalize_symtab,
    .make_empty_symbol = _qel_generic_make_empty_symbol,
    .print_symbol = qel_void,
    .get_symbol_info = binary_get_symbol_info,
    .is_local_label_name = qel_generic_is_local_label_name,
    .spare_false_hook = qel_false,
    .get_lineno = qel_nullvoidptr<qel_lineno *, qel_file *, qel_symbol *>,
    .find_nearest_line = qel_false,
    .find_nearest_line_discriminator = _qel_generic_find_nearest_line_discriminator,
    .find_line = _qel_generic_find_line,
    .find_inliner_info = qel_false,
    .make_debug_symbol = qel_nullvoidptr<qel_symbol *, qel_file *, void *, unsigned long>,
    .read_minisymbols = _qel_generic_read_minisymbols,
    .minisymbol_to_symbol = _qel_generic_minisymbol_to_symbol,
    .get_reloc_upper_bound = _qel_norelocs_get_reloc_upper_bound,
    .canonicalize_reloc = _qel_norelocs_canonicalize_reloc,
    .reloc_type_lookup = qel_nullvoidptr<const reloc_howto *, qel_file *, qel_reloc_code_real>,
    .reloc_name_lookup = qel_nullvoidptr<const reloc_howto *, qel_file *, const char *>,
    .set_arch_mach = qel_default_set_arch_mach,
    .set_section_contents = binary_set_section_contents,
    .sizeof_headers = binary_sizeof_headers,
    .get_relocated_section_contents = qel_generic_get_relocated_section_contents,
    .relax_section = qel_generic_relax_section,
    .link_hash_table_create = _qel_generic_link_hash_table_create,
    .link_hash_table_free = _qel_generic_link_hash_table_free,
    .link_add_symbols = _qel_generic_link_add_symbols,
    .link_just_syms = _qel_generic_link_just_syms,
    .copy_link_hash_symbol_type = _qel_generic_copy_link_hash_symbol_type,
    .final_link = _qel_generic_final_link,
    .link_split_section = _qel_generic_link_split_section,
    .gc_sections = qel_generic_gc_sections,
    .lookup_section_flags = qel_generic_lookup_section_flags,
    .merge_sections = qel_generic_merge_sections,
    .is_group_section = qel_generic_is_group_section,
    .discard_group = qel_generic_discard_group,
    .section_already_linked = _qel_generic_section_already_linked,
    .define_common_symbol = qel_generic_define_common_symbol,
    .get_dynamic_symtab_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_symtab = _qel_n1<long, qel_file *, qel_symbol **>,
    .get_synthetic_symtab = _qel_n1<long, qel_file *, long, qel_symbol **, long, qel_symbol **, qel_symbol **>,
    .get_dynamic_reloc_upper_bound = _qel_n1<long, qel_file *>,
    .canonicalize_dynamic_reloc = _qel_n1<long, qel_file *, qel_reloc **, qel_symbol **>,
    .alternative_target = nullptr,
    .backend_data = nullptr,
};
