// Code shared by the i386 and x86-64 back ends: their link hash tables and
// entries, and the steps of relocate_section that both machines take alike.
#include "qel/elfxx-x86.h"

#include <cstdlib>
#include <cstring>

#include "qel/reloc.h"

namespace {


template <typename Table>
Table *x86_table_of(const qel_link_info *info, uint32_t target_id) {
  if (!is_elf_hash_table(info->hash))
    return nullptr;
  elf_link_hash_table *htab = elf_hash_table(info);
  return htab->target_id == target_id ? reinterpret_cast<Table *>(htab) : nullptr;
}

template <typename Table>
Table *x86_table_create(qel_file *output, uint32_t target_id) {
  auto *table = static_cast<Table *>(qel_malloc(sizeof(Table)));
  if (table == nullptr)
    return nullptr;
  memset(static_cast<void *>(table), 0, sizeof(Table));
  if (!_qel_elf_link_hash_table_init(&table->elf, output, elf_x86_link_hash_newfunc,
                                     sizeof(elf_x86_link_hash_entry), target_id)) {
    free(table);
    return nullptr;
  }
  return table;
}

}  // namespace

elf_i386_link_hash_table *elf_i386_hash_table(const qel_link_info *info) {
  return x86_table_of<elf_i386_link_hash_table>(info, i386_elf_data);
}
elf_x86_64_link_hash_table *elf_x86_64_hash_table(const qel_link_info *info) {
  return x86_table_of<elf_x86_64_link_hash_table>(info, x86_64_elf_data);
}

qel_hash_entry *elf_x86_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(elf_x86_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _qel_elf_link_hash_newfunc(entry, table, name);
  if (entry == nullptr)
    return nullptr;
  auto *eh = reinterpret_cast<elf_x86_link_hash_entry *>(entry);
  eh->dyn_relocs = nullptr;
  eh->tls_type = 0;
  eh->tlsdesc_got = (uint64_t)-1;
  return entry;
}

link_hash_table *elf_i386_link_hash_table_create(qel_file *output) {
  auto *ret = x86_table_create<elf_i386_link_hash_table>(output, i386_elf_data);
  return ret == nullptr ? nullptr : &ret->elf.root;
}

link_hash_table *elf_x86_64_link_hash_table_create(qel_file *output) {
  auto *ret = x86_table_create<elf_x86_64_link_hash_table>(output, x86_64_elf_data);
  if (ret == nullptr)
    return nullptr;
  if (get_elf_backend_data(output)->size_info->elf_class == ELFCLASS64) {
    ret->r_info_fn = elf64_r_info;
    ret->r_sym_fn = elf64_r_sym;
    ret->pointer_reloc_type = R_X86_64_64;
    ret->interpreter_name = "/lib/vy64.so.1";
    ret->interpreter_size = 15;
  } else {
    ret->r_info_fn = elf32_r_info;
    ret->r_sym_fn = elf32_r_sym;
    ret->pointer_reloc_type = R_X86_64_32;
    ret->interpreter_name = "/lib/vyx32.so.1";
    ret->interpreter_size = 16;
  }
  return &ret->elf.root;
}

// The local indirect-function table belongs to the indirect-function support;
// until it is built neither table makes one, so only the ELF part is freed.
void elf_x86_link_hash_table_free(link_hash_table *table) { _qel_elf_link_hash_table_free(table); }

bool elf_x86_symbolic_bind(const qel_link_info *info, const elf_link_hash_entry *h) {
  return !h->unique_global && (info->symbolic || (info->dynamic_list_used && !h->dynamic));
}

bool elf_x86_resolve_global(qel_link_info *info, qel_file *input, qel_section *input_section,
                            const elf_internal_rela *rel, unsigned long symndx, x86_reloc_symbol *out,
                            bool *ok) {
  *ok = true;
  elf_link_hash_entry **hashes = elf_sym_hashes(input);
  unsigned long first_global = elf_tdata(input)->symtab_hdr.sh_info;
  unsigned long count = elf_tdata(input)->symtab_hdr.sh_size / get_elf_backend_data(input)->size_info->sym_size;
  if (hashes == nullptr || symndx >= count) {
    *ok = false;
    return false;
  }
  elf_link_hash_entry *h = hashes[symndx - first_global];
  if (h == nullptr) {
    *ok = false;
    return false;
  }
  h = elf_follow_link(h);
  out->h = h;
  out->sym = nullptr;
  out->sec = nullptr;
  out->value = 0;
  out->unresolved = false;
  if (elf_defined(h)) {
    out->sec = h->root.u.def.section;
    if (out->sec == nullptr || out->sec->output_section == nullptr)
      out->unresolved = true;
    else
      out->value = h->root.u.def.value + out->sec->output_section->vma + out->sec->output_offset;
  } else if (h->root.type == link_hash_undefweak) {
    // value 0
  } else if (!info->relocatable) {
    bool visible = ELF_ST_VISIBILITY(h->sym_other) == STV_DEFAULT;
    if (!(info->unresolved_syms_in_objects == report_ignore && visible)) {
      bool is_error = info->unresolved_syms_in_objects == report_error || !visible;
      if (!info->callbacks->undefined_symbol(info, h->root.root.string, input, input_section, rel->r_offset,
                                             is_error))
        return false;
    }
  }
  return true;
}

const char *elf_x86_symbol_name(qel_file *input, const x86_reloc_symbol &s) {
  if (s.h != nullptr)
    return s.h->root.root.string;
  const elf_internal_shdr &symtab = elf_tdata(input)->symtab_hdr;
  const char *name = qel_elf_string_from_elf_section(input, symtab.sh_link, s.sym->st_name);
  if (name != nullptr && *name == '\0' && s.sec != nullptr)
    name = s.sec->name;
  return name;
}

bool elf_x86_report_status(qel_link_info *info, qel_file *input, qel_section *input_section,
                           const elf_internal_rela *rel, const reloc_howto *howto, const x86_reloc_symbol &s,
                           qel_reloc_status status) {
  const char *name = elf_x86_symbol_name(input, s);
  if (name == nullptr)
    return false;
  if (status == reloc_status_overflow)
    return info->callbacks->reloc_overflow(info, s.h != nullptr ? &s.h->root : nullptr, name, howto->name, 0, input,
                                           input_section, rel->r_offset);
  _qel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input, input_section, (long)rel->r_offset, name,
                     (int)status);
  return false;
}

bool elf_x86_discarded_relocation(qel_link_info *info, qel_file *input, qel_section *input_section,
                                  unsigned char *contents, elf_internal_rela *rel, elf_internal_rela *relend,
                                  const reloc_howto *howto, const x86_reloc_symbol &s, bool *again) {
  *again = false;
  if (s.sec == nullptr || !discarded_section(s.sec))
    return false;
  _qel_clear_contents(howto, input, input_section, contents, rel->r_offset);
  elf_internal_shdr *rel_hdr = _qel_elf_single_rel_hdr(input_section->output_section);
  if (info->relocatable && (input_section->flags & sec_debugging) != 0 && rel_hdr != nullptr &&
      rel_hdr->sh_size > rel_hdr->sh_entsize && rel_hdr->sh_entsize != 0) {
    // The relocation goes away: the later ones move down by one and the
    // same index is processed again.
    rel_hdr->sh_size -= rel_hdr->sh_entsize;
    elf_internal_shdr *in_hdr = _qel_elf_single_rel_hdr(input_section);
    if (in_hdr != nullptr && in_hdr->sh_size >= in_hdr->sh_entsize)
      in_hdr->sh_size -= in_hdr->sh_entsize;
    memmove(rel, rel + 1, (size_t)(relend - rel - 1) * sizeof(*rel));
    input_section->reloc_count--;
    *again = true;
    return true;
  }
  rel->r_info = 0;
  rel->r_addend = 0;
  return true;
}

bool elf_x86_refuse_pending(qel_file *input, qel_section *input_section, const elf_internal_rela *rel,
                            const reloc_howto *howto, const char *what) {
  _qel_error_handler("%B(%A+0x%lx): %s relocation %s: not yet supported", input, input_section, (long)rel->r_offset,
                     what, howto->name);
  qel_set_error(error_bad_value);
  return false;
}

// Internal and hidden symbols, symbols made local and those without a
// dynamic index bind here; so does everything an executable or -Bsymbolic
// defines; a protected function binds here only when asked.
bool elf_x86_refs_local(const elf_link_hash_entry *h, const qel_link_info *info, bool local_protected) {
  if (h == nullptr)
    return true;
  unsigned int vis = ELF_ST_VISIBILITY(h->sym_other);
  if (vis == STV_INTERNAL || vis == STV_HIDDEN)
    return true;
  if (!h->def_regular)
    return false;
  if (h->forced_local || h->dynindx == -1)
    return true;
  if (info->executable || elf_x86_symbolic_bind(info, h))
    return true;
  if (vis == STV_DEFAULT)
    return false;
  if (!is_elf_hash_table(info->hash))
    return true;
  if (h->sym_type != STT_FUNC)
    return true;
  return local_protected;
}

void elf_x86_fill_got_plt_header(qel_file *output, unsigned char *got_plt, unsigned int word, qel_vma dynamic_address) {
  memset(got_plt, 0, 3 * word);
  if (word == 8)
    qel_put_64(output, dynamic_address, got_plt);
  else
    qel_put_32(output, dynamic_address, got_plt);
}

void elf_x86_fill_eh_frame_plt(qel_file *output, unsigned char *eh_frame, const unsigned char *eh_template,
                               qel_vma eh_frame_address, qel_vma plt_address, qel_vma plt_size) {
  constexpr unsigned int initial_location_at = 32;
  constexpr unsigned int address_range_at = 36;
  memcpy(eh_frame, eh_template, 64);
  qel_put_32(output, plt_address - (eh_frame_address + initial_location_at), eh_frame + initial_location_at);
  qel_put_32(output, plt_size, eh_frame + address_range_at);
}
