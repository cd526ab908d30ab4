// A private link of one file with itself, used to relocate one debugging
// section outside a real link: a generic hash table, callbacks that accept
// every problem silently, and one link order over the section. Every
// section is its own output section at offset 0 while the relocations run,
// so that references between debugging sections come out as offsets.
#include "qel/link/simple.h"

#include <cstdlib>
#include <vector>

#include "qel/core/libqel.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"

namespace {

// The callbacks of the private link: problems are not the reader's
// concern, so each is accepted and nothing is printed.
bool simple_dummy_add_archive_element(qel_link_info *, qel_file *, const char *, qel_file **) {
  return true;
}
bool simple_dummy_multiple_definition(qel_link_info *, link_hash_entry *, qel_file *, qel_section *, qel_vma) {
  return true;
}
bool simple_dummy_multiple_common(qel_link_info *, link_hash_entry *, qel_file *, link_hash_type, qel_vma) {
  return true;
}
bool simple_dummy_add_to_set(qel_link_info *, link_hash_entry *, qel_reloc_code_real, qel_file *, qel_section *,
                             qel_vma) {
  return true;
}
bool simple_dummy_constructor(qel_link_info *, bool, const char *, qel_file *, qel_section *, qel_vma) {
  return true;
}
bool simple_dummy_warning(qel_link_info *, const char *, const char *, qel_file *, qel_section *, qel_vma) {
  return true;
}
bool simple_dummy_undefined_symbol(qel_link_info *, const char *, qel_file *, qel_section *, qel_vma, bool) {
  return true;
}
bool simple_dummy_reloc_overflow(qel_link_info *, link_hash_entry *, const char *, const char *, qel_vma, qel_file *,
                                 qel_section *, qel_vma) {
  return true;
}
bool simple_dummy_reloc_dangerous(qel_link_info *, const char *, qel_file *, qel_section *, qel_vma) {
  return true;
}
bool simple_dummy_unattached_reloc(qel_link_info *, const char *, qel_file *, qel_section *, qel_vma) {
  return true;
}
bool simple_dummy_notice(qel_link_info *, link_hash_entry *, qel_file *, qel_section *, qel_vma, flagword,
                         const char *) {
  return true;
}
void simple_dummy_einfo(const char *, ...) {}
bool simple_dummy_override_segment_assignment(qel_link_info *, qel_file *, qel_section *, qel_section *, bool) {
  return true;
}

const link_callbacks_table simple_callbacks = {
    .add_archive_element = simple_dummy_add_archive_element,
    .multiple_definition = simple_dummy_multiple_definition,
    .multiple_common = simple_dummy_multiple_common,
    .add_to_set = simple_dummy_add_to_set,
    .constructor = simple_dummy_constructor,
    .warning = simple_dummy_warning,
    .undefined_symbol = simple_dummy_undefined_symbol,
    .reloc_overflow = simple_dummy_reloc_overflow,
    .reloc_dangerous = simple_dummy_reloc_dangerous,
    .unattached_reloc = simple_dummy_unattached_reloc,
    .notice = simple_dummy_notice,
    .einfo = simple_dummy_einfo,
    .info = simple_dummy_einfo,
    .minfo = simple_dummy_einfo,
    .override_segment_assignment = simple_dummy_override_segment_assignment,
};

// The placement of one section before the private link changed it.
struct saved_output_info {
  qel_vma offset;
  qel_section *section;
};

void simple_save_output_info(qel_file *, qel_section *section, void *data) {
  auto *saved = static_cast<saved_output_info *>(data);
  saved[section->index] = {section->output_offset, section->output_section};
  if ((section->flags & sec_debugging) != 0 || section->output_section == nullptr) {
    section->output_offset = 0;
    section->output_section = section;
  }
}

void simple_restore_output_info(qel_file *, qel_section *section, void *data) {
  auto *saved = static_cast<saved_output_info *>(data);
  section->output_offset = saved[section->index].offset;
  section->output_section = saved[section->index].section;
}

// Whether the file is a relocatable object: of has_relocs, exec_p and
// dynamic it has exactly the first.
bool is_relocatable_object(const qel_file *file) {
  return (file->flags & (has_relocs | exec_p | dynamic)) == has_relocs;
}

// The file's symbol table in a new array (null on failure), its symbols
// entered into the private hash table first.
qel_symbol **read_own_symbols(qel_file *file, qel_link_info *info) {
  if (!_qel_generic_link_add_symbols(file, info))
    return nullptr;
  long bound = file->target->get_symtab_upper_bound(file);
  if (bound < 0)
    return nullptr;
  auto **symbols = static_cast<qel_symbol **>(qel_malloc(static_cast<qel_size>(bound) + sizeof(qel_symbol *)));
  if (symbols == nullptr)
    return nullptr;
  if (file->target->canonicalize_symtab(file, symbols) < 0) {
    free(symbols);
    return nullptr;
  }
  return symbols;
}

// The section's canonical relocations as they were before a relocated
// read: applying them for a final result rewrites their addends (and
// moves those against discarded sections to the absolute section), and
// the format keeps them for every later reader of the section.
struct saved_relocs {
  std::vector<qel_reloc *> relocs;
  std::vector<qel_reloc> copies;

  bool save(qel_file *file, qel_section *section, qel_symbol **symbols) {
    long bound = file->target->get_reloc_upper_bound(file, section);
    if (bound <= 0)
      return bound == 0;
    relocs.assign(static_cast<size_t>(bound) / sizeof(qel_reloc *) + 1, nullptr);
    long count = file->target->canonicalize_reloc(file, section, relocs.data(), symbols);
    if (count < 0)
      return false;
    relocs.resize(static_cast<size_t>(count));
    for (qel_reloc *r : relocs)
      copies.push_back(*r);
    return true;
  }
  void restore() {
    for (size_t i = 0; i < relocs.size(); i++)
      *relocs[i] = copies[i];
  }
};

}  // namespace

qel_byte *qel_simple_get_relocated_section_contents(qel_file *file, qel_section *section, qel_byte *buffer,
                                                    qel_symbol **symbols) {
  if (!is_relocatable_object(file) || (section->flags & sec_reloc) == 0) {
    qel_byte *data = buffer;
    if (!qel_get_full_section_contents(file, section, &data))
      return nullptr;
    return data;
  }

  qel_link_info info{};
  info.output_file = file;
  info.input_files = file;
  info.input_files_tail = &file->link_next;
  info.callbacks = &simple_callbacks;
  info.hash = _qel_generic_link_hash_table_create(file);
  if (info.hash == nullptr)
    return nullptr;

  link_order order{};
  order.type = link_order_indirect;
  order.offset = 0;
  order.size = section->size;
  order.u.indirect.section = section;

  qel_byte *data = buffer;
  qel_byte *allocated = nullptr;
  if (data == nullptr) {
    allocated =
        static_cast<qel_byte *>(qel_malloc(section->rawsize > section->size ? section->rawsize : section->size));
    if (allocated == nullptr) {
      _qel_generic_link_hash_table_free(info.hash);
      return nullptr;
    }
    data = allocated;
  }

  auto *saved = static_cast<saved_output_info *>(
      qel_malloc2(file->section_count ? file->section_count : 1, sizeof(saved_output_info)));
  if (saved == nullptr) {
    free(allocated);
    _qel_generic_link_hash_table_free(info.hash);
    return nullptr;
  }
  qel_map_over_sections(file, simple_save_output_info, saved);

  qel_symbol **own_symbols = nullptr;
  qel_byte *contents = nullptr;
  if (symbols == nullptr)
    symbols = own_symbols = read_own_symbols(file, &info);
  saved_relocs before;
  if (symbols != nullptr && before.save(file, section, symbols)) {
    contents = qel_get_relocated_section_contents(file, &info, &order, data, false, symbols);
    before.restore();
  }
  if (contents == nullptr)
    free(allocated);

  qel_map_over_sections(file, simple_restore_output_info, saved);
  free(saved);
  free(own_symbols);
  _qel_generic_link_hash_table_free(info.hash);
  return contents;
}
