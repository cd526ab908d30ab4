// Needed libraries of shared objects: the output's DT_NEEDED entries,
// recorded once per name, and the per-library state through which the ELF
// emulations search and load the libraries that others need.
#include <cstdlib>
#include <cstring>

#include "qel/elflink/elflink-dyn.h"

// A missing or empty .dynamic section is a success with null contents and a count of zero.
// Otherwise the caller owns *contents and must free it; on failure nothing is handed over.
bool elf_read_dynamic_section(qel_file *file, unsigned char **contents, size_t *count, unsigned int *strtab_index) {
  *contents = nullptr;
  *count = 0;
  *strtab_index = 0;
  qel_section *s = qel_get_section_by_name(file, ".dynamic");
  if (s == nullptr || s->size == 0)
    return true;
  qel_byte *buf = nullptr;
  if (!qel_malloc_and_get_section(file, s, &buf)) {
    free(buf);
    return false;
  }
  elf_section_data *esd = elf_section_data_of(s);
  if (esd == nullptr) {
    free(buf);
    qel_set_error(error_wrong_format);
    return false;
  }
  *strtab_index = esd->own_shdr.sh_link;
  // A trailing partial entry is not an entry.
  *count = s->size / elf_size_of(file)->dyn_size;
  *contents = buf;
  return true;
}

// Returns -1 on failure, 1 if the output already has a DT_NEEDED entry for the name, and 0
// otherwise, whether or not an entry was added.
int elf_add_dt_needed_tag(qel_file *library, qel_link_info *info, const char *name, bool wanted) {
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr)
    htab->dynobj = library;
  if (htab->dynstr == nullptr) {
    htab->dynstr = _qel_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return -1;
  }
  // An unchanged size after the add shows that the string was already there, and only then can an
  // older entry refer to it.
  uint64_t before = _qel_elf_strtab_size(htab->dynstr);
  uint64_t index = _qel_elf_strtab_add(htab->dynstr, name, false);
  if (index == elf_strtab_failure)
    return -1;
  if (_qel_elf_strtab_size(htab->dynstr) == before) {
    // The name was in .dynstr already; it counts only as a DT_NEEDED entry.
    qel_section *sdyn = qel_get_linker_section(htab->dynobj, ".dynamic");
    if (sdyn != nullptr && sdyn->contents != nullptr) {
      const elf_size_info *size = elf_size_of(htab->dynobj);
      for (qel_size off = 0; off + size->dyn_size <= sdyn->size; off += size->dyn_size) {
        elf_internal_dyn dyn;
        size->swap_dyn_in(htab->dynobj, sdyn->contents + off, &dyn);
        if (dyn.d_tag == elfdyn::DT_NEEDED && dyn.d_val == index) {
          // The add took a reference of its own, which is given back because the existing entry
          // already accounts for the string.
          _qel_elf_strtab_delref(htab->dynstr, index);
          return 1;
        }
      }
    }
  }
  // With wanted false this is only a query, so the reference is dropped and the output gains no
  // entry.
  if (!wanted) {
    _qel_elf_strtab_delref(htab->dynstr, index);
    return 0;
  }
  // The dynamic sections must exist before an entry can be added. The new entry keeps the string
  // reference taken above.
  if (!_qel_elf_link_create_dynamic_sections(htab->dynobj, info) ||
      !_qel_elf_add_dynamic_entry(info, elfdyn::DT_NEEDED, index))
    return -1;
  return 0;
}

void qel_elf_set_dt_needed_name(qel_file *file, const char *name) {
  if (is_elf_file(file) && file->format == format_object)
    elf_tdata(file)->dt_name = name;
}

// Files that are not ELF objects report class 0, and the setter below ignores them.
int qel_elf_get_dyn_lib_class(qel_file *file) {
  if (is_elf_file(file) && file->format == format_object)
    return elf_tdata(file)->dyn_lib_class;
  return 0;
}

void qel_elf_set_dyn_lib_class(qel_file *file, int lib_class) {
  if (is_elf_file(file) && file->format == format_object)
    elf_tdata(file)->dyn_lib_class = static_cast<dynamic_lib_link_class>(lib_class);
}

// The file argument is unused: the list belongs to the link's hash table, and a table of another
// kind has none.
link_needed_list *qel_elf_get_needed_list(qel_file *, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return nullptr;
  return elf_hash_table(info)->needed;
}

link_needed_list *qel_elf_get_runpath_list(qel_file *, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return nullptr;
  return elf_hash_table(info)->runpath;
}

// New nodes go to the front, so entries a, b come out as b, a. A file that is not an ELF object,
// or has no .dynamic section, gives an empty list and success. After a failure *needed still holds
// the nodes linked so far, so check the result first.
bool qel_elf_get_qel_needed_list(qel_file *file, link_needed_list **needed) {
  *needed = nullptr;
  if (file->format != format_object || !is_elf_file(file))
    return true;
  unsigned char *contents;
  size_t count;
  unsigned int link;
  if (!elf_read_dynamic_section(file, &contents, &count, &link))
    return false;
  if (contents == nullptr)
    return true;
  const elf_size_info *size = elf_size_of(file);
  bool ok = true;
  for (size_t i = 0; i < count; i++) {
    elf_internal_dyn dyn;
    size->swap_dyn_in(file, contents + i * size->dyn_size, &dyn);
    // DT_NULL ends the table, even if the section has room for further entries.
    if (dyn.d_tag == elfdyn::DT_NULL)
      break;
    if (dyn.d_tag != elfdyn::DT_NEEDED)
      continue;
    // The string lookup takes a 32-bit offset, so a larger value is rejected rather than cut down
    // to some other string.
    if (dyn.d_val > UINT32_MAX) {
      qel_set_error(error_bad_value);
      ok = false;
      break;
    }
    const char *name = qel_elf_string_from_elf_section(file, link, (unsigned int)dyn.d_val);
    if (name == nullptr) {
      ok = false;
      break;
    }
    auto *node = static_cast<link_needed_list *>(qel_alloc(file, sizeof(link_needed_list)));
    if (node == nullptr) {
      ok = false;
      break;
    }
    node->by = file;
    node->name = name;
    node->next = *needed;
    *needed = node;
  }
  // Reached on success and on failure alike. The names come from the linked string section, not
  // from this buffer, so the list does not depend on it.
  free(contents);
  return ok;
}
