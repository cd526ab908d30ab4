// Reading ahead for the ELF final link (see elflink-ahead.h). A worker only
// reads: the file's map, its section records and its headers, none of which
// the sequential pass changes for an input it has not reached. It sets no
// error and prints nothing; anything unusual (a section not in the map, a
// compressed or linker-made one, a size that disagrees, a bad symbol index)
// leaves the section to the sequential pass, which reads it, and reports
// what is wrong with it, as it always has.
#include "qel/elflink/elflink-ahead.h"

#include <cstring>

#include "qel/core/compress.h"
#include "qel/core/libqel.h"
#include "support/workers.h"

namespace {

// Inputs per batch for each thread: enough to even out files of different
// sizes, few enough to keep the arrays of two batches small.
constexpr size_t files_per_thread = 2;

// Below this many bytes of contents and relocations to read, starting the
// workers costs the sequential pass more than the reading it would save
// (hello, a static hello, sqlite with lua: 1 KiB to 2 MiB; the large link:
// 120 MiB).
constexpr uint64_t worth_reading_ahead = uint64_t{4} << 20;

uint64_t entries_of(const elf_internal_shdr *hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

uint64_t symbol_index(const qel_file *file, uint64_t info) {
  return elf_size_of(file)->elf_class == ELFCLASS32 ? ELF32_R_SYM(info) : ELF64_R_SYM(info);
}

// Converts one relocation section from the map, as the sequential reader
// would; false where it would not read it from the map or would fail.
bool convert_from_map(qel_file *file, const elf_internal_shdr *hdr, elf_internal_rela *out) {
  if (hdr == nullptr || hdr->sh_size == 0)
    return true;
  const elf_size_info *size = elf_size_of(file);
  void (*swap_in)(qel_file *, const unsigned char *, elf_internal_rela *);
  if (hdr->sh_entsize == size->rel_size)
    swap_in = size->swap_reloc_in;
  else if (hdr->sh_entsize == size->rela_size)
    swap_in = size->swap_reloca_in;
  else
    return false;
  if (hdr->sh_offset > (uint64_t)INT64_MAX)
    return false;
  const qel_byte *bytes = qel_mapped_contents(file, (file_ptr)hdr->sh_offset, hdr->sh_size);
  if (bytes == nullptr)
    return false;
  const elf_internal_shdr *symtab_hdr = &elf_tdata(file)->symtab_hdr;
  uint64_t nsyms = symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  uint64_t n = hdr->sh_size / hdr->sh_entsize;
  unsigned int per = size->relocs_per_external;
  for (uint64_t i = 0; i < n; i++, bytes += hdr->sh_entsize) {
    elf_internal_rela *irela = out + i * per;
    swap_in(file, bytes, irela);
    uint64_t r_symndx = symbol_index(file, irela->r_info);
    if (nsyms > 0 ? r_symndx >= nsyms : r_symndx != 0)
      return false;
  }
  return true;
}

// The sections whose contents the sequential pass reads and relocates (see
// elf_link_input_qel).
bool is_linked(const qel_section *o) {
  return o->linker_mark && (o->flags & (sec_group | sec_linker_created)) == 0 && (o->flags & sec_has_contents) != 0 &&
         (o->size != 0 || (o->flags & sec_reloc) != 0);
}

// The bytes qel_get_full_section_contents would give, copied from the map.
// Only sections that keep their size and are written as they are relocated
// qualify: the writers of frame, merged and stabs sections edit their
// contents into other sizes, in the sequential pass's larger buffer.
std::unique_ptr<qel_byte[]> copy_contents(qel_file *file, const qel_section *o) {
  if (elf_section_data_of(o)->own_shdr.contents != nullptr || o->compress_status != compress_status_none ||
      o->sec_info_kind != sec_info_none || (o->rawsize != 0 && o->rawsize != o->size) ||
      (o->flags & (sec_constructor | sec_in_memory)) != 0 ||
      file->target->get_section_contents != _qel_generic_get_section_contents || o->filepos < 0)
    return nullptr;
  qel_size size = o->size;
  if (size == 0)
    return nullptr;
  const qel_byte *bytes = qel_mapped_contents(file, o->filepos, size);
  if (bytes == nullptr)
    return nullptr;
  std::unique_ptr<qel_byte[]> copy(new qel_byte[size]);
  memcpy(copy.get(), bytes, size);
  return copy;
}

// The relocations _qel_elf_link_read_relocs would give, where the link did
// not keep them.
std::vector<elf_internal_rela> convert_relocs(qel_file *file, const qel_section *o) {
  const elf_section_data *esd = elf_section_data_of(o);
  if ((o->flags & sec_reloc) == 0 || o->reloc_count == 0 || esd->relocs != nullptr)
    return {};
  const elf_internal_shdr *rel_hdr = esd->rel_info.hdr, *rela_hdr = esd->rela_info.hdr;
  if (entries_of(rel_hdr) + entries_of(rela_hdr) != o->reloc_count)
    return {};
  unsigned int per = elf_size_of(file)->relocs_per_external;
  std::vector<elf_internal_rela> relocs((size_t)o->reloc_count * per);
  if (!convert_from_map(file, rel_hdr, relocs.data()) ||
      !convert_from_map(file, rela_hdr, relocs.data() + entries_of(rel_hdr) * per))
    return {};
  return relocs;
}

void read_input_ahead(elf_input_ahead *ahead) {
  qel_file *file = ahead->file;
  if ((file->flags & dynamic) != 0 || !is_elf_file(file) || file->tdata == nullptr)
    return;
  for (qel_section *o = file->sections; o != nullptr; o = o->next) {
    if (!is_linked(o))
      continue;
    elf_input_ahead::section_ahead made{o, copy_contents(file, o), convert_relocs(file, o)};
    if (made.contents != nullptr || !made.relocs.empty())
      ahead->sections.push_back(std::move(made));
  }
}

// The bytes the workers would read of the inputs: the linked sections'
// contents and relocations, about.
uint64_t bytes_to_read(const std::vector<qel_file *> &order) {
  uint64_t bytes = 0;
  for (qel_file *file : order) {
    if ((file->flags & dynamic) != 0 || !is_elf_file(file) || file->tdata == nullptr)
      continue;
    for (const qel_section *o = file->sections; o != nullptr; o = o->next)
      if (is_linked(o))
        bytes += o->size + o->reloc_count * sizeof(elf_internal_rela);
  }
  return bytes;
}

}  // namespace

elf_input_ahead::section_ahead *elf_input_ahead::find(const qel_section *section) {
  // The sequential pass asks in section order, so the search ends at once
  // unless it skipped sections that were read ahead.
  for (size_t k = next; k < sections.size(); k++) {
    if (sections[k].section == section) {
      next = k + 1;
      return &sections[k];
    }
  }
  return nullptr;
}

elf_read_ahead::elf_read_ahead(std::vector<qel_file *> order) {
  unsigned threads = workers_available();
  if (threads < 2 || order.empty() || bytes_to_read(order) < worth_reading_ahead)
    return;
  files = std::move(order);
  batch_size = files_per_thread * threads;
  slots.resize(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    index.emplace(files[i], i);
    slots[i].file = files[i];
  }
  batches.resize((files.size() + batch_size - 1) / batch_size);
  start_batch(0);
}

elf_read_ahead::~elf_read_ahead() {
  for (auto &b : batches)
    if (b != nullptr)
      b->wait();
}

void elf_read_ahead::start_batch(size_t batch) {
  if (batch >= batches.size() || batches[batch] != nullptr)
    return;
  batches[batch] = std::make_unique<work_group>();
  size_t first = batch * batch_size;
  size_t last = first + batch_size < files.size() ? first + batch_size : files.size();
  for (size_t i = first; i < last; i++) {
    elf_input_ahead *slot = &slots[i];
    batches[batch]->run([slot] { read_input_ahead(slot); });
  }
}

elf_input_ahead *elf_read_ahead::begin(qel_file *file) {
  auto it = index.find(file);
  if (it == index.end())
    return nullptr;
  size_t batch = it->second / batch_size;
  start_batch(batch);
  batches[batch]->wait();
  start_batch(batch + 1);
  return &slots[it->second];
}

void elf_read_ahead::end(elf_input_ahead *ahead) {
  if (ahead == nullptr)
    return;
  ahead->sections.clear();
  ahead->sections.shrink_to_fit();
}
