// The i386 Linux a.out target: recognition and layout of its files, the
// writer run when an output is closed, the back-end record of the generic
// a.out module, and the target vector "a.out-i386-linux".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/aout/aout.h"
#include "qel/core/archive-write.h"
#include "qel/core/archive.h"
#include "qel/core/libqel.h"
#include "qel/core/reloc.h"
#include "qel/link/linker.h"
#include "support/xmalloc.h"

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

// Where the relocations and symbols of the output go, by its header.
void MY_final_link_callback(qel_file *file, file_ptr *treloff, file_ptr *dreloff, file_ptr *symoff) {
  aout_layout l = aout_32_layout(*exec_hdr(file));
  *treloff = static_cast<file_ptr>(l.trel_offset);
  *dreloff = static_cast<file_ptr>(l.drel_offset);
  *symoff = static_cast<file_ptr>(l.sym_offset);
}

// Every linked demand-paged output is QMAGIC.
bool i386linux_qel_final_link(qel_file *file, qel_link_info *info) {
  aout_data(file)->subformat = subformat_qmagic;
  return aout_32_final_link(file, info, MY_final_link_callback);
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

// ---------------------------------------------------------------------------
// Dynamic fixups: programs that use shared libraries through ".sa" stub
// archives get a ".linux-dynamic" table of the places in the libraries that
// must be redirected to the program's own definitions.

namespace {

constexpr char sharable_conflicts[] = "__SHARABLE_CONFLICTS__";
constexpr char builtin_fixups[] = "__BUILTIN_FIXUPS__";
constexpr char plt_prefix[] = "__PLT_";
constexpr char got_prefix[] = "__GOT_";
constexpr char needs_prefix[] = "__NEEDS_SHRLIB_";
constexpr char dynamic_section_name[] = ".linux-dynamic";
constexpr size_t prefix_length = sizeof plt_prefix - 1;
constexpr size_t needs_length = sizeof needs_prefix - 1;
constexpr unsigned int fixup_alignment_power = 2;
constexpr qel_size fixup_pair_size = 8;
// A jump fixup stores the displacement of a 5-byte jump whose 32-bit
// operand follows its opcode byte.
constexpr qel_vma jump_size = 5;
constexpr qel_vma jump_operand = 1;

bool starts_with(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

linux_link_hash_table *linux_hash(const qel_link_info *info) {
  return reinterpret_cast<linux_link_hash_table *>(info->hash);
}

bool is_linux_table(const qel_link_info *info) {
  return info->hash != nullptr && info->output_file != nullptr && info->output_file->target == &i386linux_vec;
}

qel_hash_entry *linux_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(aout_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  return aout_32_link_hash_newfunc(entry, table, name);
}

linux_fixup *new_fixup(qel_link_info *info, aout_link_hash_entry *target, qel_vma value, bool builtin) {
  linux_link_hash_table *table = linux_hash(info);
  auto *f = static_cast<linux_fixup *>(qel_hash_allocate(&table->root.root.table, sizeof(linux_fixup)));
  if (f == nullptr)
    return nullptr;
  f->next = table->fixup_list;
  table->fixup_list = f;
  f->target = target;
  f->value = value;
  f->builtin = builtin;
  f->jump = false;
  table->fixup_count++;
  return f;
}

// The link cannot go on: the tally's faults end the program, and the exit
// hooks (the driver's clean-up) remove the output.
[[noreturn]] void fail_link(qel_file *output) {
  _qel_error_handler("%B: no memory for a dynamic fixup\n", output);
  xexit(1);
}

qel_vma target_address(const aout_link_hash_entry *h) {
  const qel_section *s = h->root.u.def.section;
  const qel_section *out = s->output_section != nullptr ? s->output_section : s;
  return (h->root.u.def.value + out->vma + s->output_offset) & 0xffffffffu;
}

bool in_absolute(const link_hash_entry *h) {
  return (h->type == link_hash_defined || h->type == link_hash_defweak) && qel_is_abs_section(h->u.def.section);
}

bool is_defined(const link_hash_entry *h) {
  return h->type == link_hash_defined || h->type == link_hash_defweak;
}

[[noreturn]] void report_needed_library(const char *name) {
  const char *library = name + needs_length;
  const char *last = strrchr(library, '_');
  if (last != nullptr) {
    std::string base(library, static_cast<size_t>(last - library));
    _qel_error_handler("Output file requires shared library `%s.so.%s'\n", base.c_str(), last + 1);
  } else {
    _qel_error_handler("Output file requires shared library `%s'\n", library);
  }
  xexit(1);
}

// A fixup the tally adds: a jump for a "__PLT_" slot, else a pointer.
void add_tally_fixup(qel_link_info *info, aout_link_hash_entry *target, qel_vma value, bool jump) {
  linux_fixup *f = new_fixup(info, target, value, false);
  if (f == nullptr)
    fail_link(info->output_file);
  f->jump = jump;
}

bool linux_tally_symbols(link_hash_entry *entry, void *data) {
  auto *info = static_cast<qel_link_info *>(data);
  auto *h = reinterpret_cast<aout_link_hash_entry *>(entry);
  const char *name = entry->root.string;
  if (entry->type == link_hash_undefined && starts_with(name, needs_prefix))
    report_needed_library(name);
  if (!starts_with(name, plt_prefix) && !starts_with(name, got_prefix))
    return true;
  bool plt = starts_with(name, plt_prefix);
  const char *s = name + prefix_length;
  auto *h1 = reinterpret_cast<aout_link_hash_entry *>(qel_link_hash_lookup(info->hash, s, false, false, true));
  link_hash_entry *h2 = qel_link_hash_lookup(info->hash, s, false, false, false);
  if (h1 != nullptr && ((is_defined(&h1->root) && !qel_is_abs_section(h1->root.u.def.section)) ||
                        (h2 != nullptr && h2->type == link_hash_indirect))) {
    bool exists = false, considered = false;
    for (linux_fixup *f = linux_hash(info)->fixup_list; f != nullptr; f = f->next) {
      if ((f->target != h && f->target != h1) || (!f->jump && !f->builtin))
        continue;
      considered = true;
      if (f->target == h1)
        exists = true;
      if (!exists && in_absolute(entry))
        add_tally_fixup(info, h1, entry->u.def.value, plt);
      f->target = h1;
      f->jump = plt;
      f->builtin = false;
      exists = true;
    }
    if (!considered && in_absolute(entry))
      add_tally_fixup(info, h1, entry->u.def.value, plt);
  }
  if (in_absolute(entry))
    h->written = true;
  return true;
}

}  // namespace

link_hash_table *linux_link_hash_table_create(qel_file *output) {
  auto *table = static_cast<linux_link_hash_table *>(qel_malloc(sizeof(linux_link_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!aout_32_link_hash_table_init(&table->root, output, linux_link_hash_newfunc, sizeof(aout_link_hash_entry))) {
    free(table);
    return nullptr;
  }
  table->dynamic_object = nullptr;
  table->fixup_count = 0;
  table->local_builtin_count = 0;
  table->fixup_list = nullptr;
  return &table->root.root;
}

bool linux_add_one_symbol(qel_link_info *info, qel_file *file, const char *name, flagword flags, qel_section *section,
                          qel_vma value, const char *string, bool copy, bool collect, link_hash_entry **hashp) {
  bool same_target = is_linux_table(info) && file->target == info->output_file->target;
  linux_link_hash_table *table = same_target ? linux_hash(info) : nullptr;
  bool insert = false;
  if (!info->relocatable && table != nullptr && table->dynamic_object == nullptr &&
      strcmp(name, sharable_conflicts) == 0 && (flags & sym_constructor) != 0) {
    qel_section *s = qel_make_section_with_flags(file, dynamic_section_name,
                                                 sec_alloc | sec_load | sec_has_contents | sec_in_memory);
    if (s == nullptr)
      return false;
    s->alignment_power = fixup_alignment_power;
    s->size = 0;
    s->contents = nullptr;
    table->dynamic_object = file;
    insert = true;
  }
  if (table != nullptr && qel_is_abs_section(section)) {
    link_hash_entry *h = qel_link_hash_lookup(info->hash, name, false, false, false);
    if (h != nullptr && is_defined(h)) {
      if (hashp != nullptr)
        *hashp = h;
      bool plt = starts_with(name, plt_prefix);
      linux_fixup *f = new_fixup(info, reinterpret_cast<aout_link_hash_entry *>(h), value, !plt);
      if (f == nullptr)
        return false;
      f->jump = plt;
      return true;
    }
  }
  if (!_qel_generic_link_add_one_symbol(info, file, name, flags, section, value, string, copy, collect, hashp))
    return false;
  if (insert) {
    qel_section *s = qel_get_section_by_name(table->dynamic_object, dynamic_section_name);
    return _qel_generic_link_add_one_symbol(info, table->dynamic_object, sharable_conflicts,
                                            sym_global | sym_constructor, s, 0, nullptr, false, false, nullptr);
  }
  return true;
}

bool qel_i386linux_size_dynamic_sections(qel_file *output, qel_link_info *info) {
  if (output->target != &i386linux_vec || !is_linux_table(info))
    return true;
  qel_link_hash_traverse(info->hash, linux_tally_symbols, info);
  linux_link_hash_table *table = linux_hash(info);
  for (linux_fixup *f = table->fixup_list; f != nullptr; f = f->next) {
    if (f->builtin) {
      table->fixup_count++;
      table->local_builtin_count++;
      break;
    }
  }
  if (table->dynamic_object == nullptr) {
    if (table->fixup_count == 0)
      return true;
    _qel_error_handler("%B: absolute definitions of defined symbols need a shared library's fixup table\n", output);
    xexit(1);
  }
  qel_section *s = qel_get_section_by_name(table->dynamic_object, dynamic_section_name);
  if (s == nullptr)
    return true;
  s->size = (table->fixup_count + 1) * fixup_pair_size;
  s->contents = static_cast<qel_byte *>(qel_zalloc(output, s->size));
  return s->contents != nullptr;
}

namespace {

// The words of the table, bounded by the section's contents.
struct fixup_writer {
  qel_file *output;
  qel_byte *contents;
  qel_size size;
  qel_size at = 0;
  bool put(qel_vma word) {
    if (!qel_range_fits(at, 4, size))
      return false;
    output->target->put_32(word & 0xffffffffu, contents + at);
    at += 4;
    return true;
  }
};

}  // namespace

bool linux_finish_dynamic_link(qel_file *output, qel_link_info *info) {
  if (!is_linux_table(info))
    return true;
  linux_link_hash_table *table = linux_hash(info);
  if (table->dynamic_object == nullptr)
    return true;
  qel_section *s = qel_get_section_by_name(table->dynamic_object, dynamic_section_name);
  QEL_ASSERT("qel/i386linux", s != nullptr);
  if (s == nullptr || s->contents == nullptr || s->output_section == nullptr)
    return s != nullptr && s->size == 0;
  fixup_writer w{output, s->contents, s->size};
  bool fits = w.put(table->fixup_count);
  qel_size written = 0;
  for (linux_fixup *f = table->fixup_list; f != nullptr; f = f->next) {
    if (f->builtin)
      continue;
    if (!is_defined(&f->target->root)) {
      _qel_error_handler("Symbol %s not defined for fixups\n", f->target->root.root.string);
      continue;
    }
    qel_vma address = target_address(f->target);
    if (f->jump)
      fits = fits && w.put(address - (f->value + jump_size)) && w.put(f->value + jump_operand);
    else
      fits = fits && w.put(address) && w.put(f->value);
    written++;
  }
  if (table->local_builtin_count != 0) {
    fits = fits && w.put(0) && w.put(0);
    written++;
    for (linux_fixup *f = table->fixup_list; f != nullptr; f = f->next) {
      if (!f->builtin)
        continue;
      if (!is_defined(&f->target->root)) {
        _qel_error_handler("Symbol %s not defined for fixups\n", f->target->root.root.string);
        continue;
      }
      fits = fits && w.put(target_address(f->target)) && w.put(f->value);
      written++;
    }
  }
  if (written != table->fixup_count) {
    _qel_error_handler("Warning: fixup count mismatch\n");
    for (; written < table->fixup_count; written++)
      fits = fits && w.put(0) && w.put(0);
  }
  link_hash_entry *b = qel_link_hash_lookup(info->hash, builtin_fixups, false, false, false);
  fits = fits && w.put(b != nullptr && is_defined(b) ? target_address(reinterpret_cast<aout_link_hash_entry *>(b)) : 0);
  QEL_ASSERT("qel/i386linux", fits);
  file_ptr position = s->output_section->filepos + static_cast<file_ptr>(s->output_offset);
  if (qel_seek(output, position, SEEK_SET) != 0)
    return false;
  return qel_bwrite(s->contents, s->size, output) == s->size;
}

const aout_backend_data i386linux_backend_data = {
    .zmagic_contiguous = 1,
    .text_includes_header = 0,
    .entry_is_text_address = 0,
    .default_text_vma = 0,
    .set_sizes = i386linux_set_sizes,
    .exec_header_not_counted = 0,
    .add_dynamic_symbols = nullptr,
    .add_one_symbol = linux_add_one_symbol,
    .link_dynamic_object = nullptr,
    .write_dynamic_symbol = nullptr,
    .check_dynamic_reloc = nullptr,
    .finish_dynamic_link = linux_finish_dynamic_link,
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
    .set_format = {qel_false, i386linux_mkobject, _qel_generic_mkarchive, qel_false},
    .write_contents = {qel_false, i386linux_write_object_contents, _qel_write_archive_contents, qel_false},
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
    .construct_extended_name_table = qel_bsd_archive_writers.construct_extended_name_table,
    .truncate_arname = qel_bsd_archive_writers.truncate_arname,
    .write_armap = qel_bsd_archive_writers.write_armap,
    .read_ar_hdr = _qel_generic_read_ar_hdr,
    .write_ar_hdr = qel_bsd_archive_writers.write_ar_hdr,
    .openr_next_archived_file = qel_generic_openr_next_archived_file,
    .get_elt_at_index = _qel_generic_get_elt_at_index,
    .generic_stat_arch_elt = qel_generic_stat_arch_elt,
    .update_armap_timestamp = qel_bsd_archive_writers.update_armap_timestamp,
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
    .link_hash_table_create = linux_link_hash_table_create,
    .link_hash_table_free = _qel_generic_link_hash_table_free,
    .link_add_symbols = aout_32_link_add_symbols,
    .link_just_syms = _qel_generic_link_just_syms,
    .copy_link_hash_symbol_type = _qel_generic_copy_link_hash_symbol_type,
    .final_link = i386linux_qel_final_link,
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
