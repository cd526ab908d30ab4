// Reading ahead for the ELF final link (see elflink-ahead.h). A worker only
// reads: the file's map, its section records and its headers, none of which
// the sequential pass changes for an input it has not reached, and what
// was taken of the output before the workers started. It writes only its
// own records and the output's bytes of the sections it places, which no
// other write touches before the sequential pass reaches them. It sets no
// error and prints nothing; anything unusual (a section not in the map, a
// compressed or linker-made one, a size that disagrees, a bad symbol index)
// leaves the section to the sequential pass, which reads it, and reports
// what is wrong with it, as it always has.
#include "qel/elflink/elflink-ahead.h"

#include <cstring>

#include "qel/core/compress.h"
#include "qel/core/libqel.h"
#include "qel/elf/elf-write.h"
#include "qel/elflink/elflink.h"
#include "support/workers.h"

namespace {

// Inputs per batch for each thread: enough to even out files of different
// sizes, few enough to keep the arrays of two batches small.
constexpr size_t files_per_thread = 2;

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

// A copy of a section's bytes in the map.
std::unique_ptr<qel_byte[]> copy_contents(const qel_byte *bytes, qel_size size) {
  std::unique_ptr<qel_byte[]> copy(new qel_byte[size]);
  memcpy(copy.get(), bytes, size);
  return copy;
}

// Output sections that the ELF writer writes at their own file position,
// from the bytes it is given, with nothing kept in memory.
bool output_takes_placed(const qel_file *output, const qel_section *osec) {
  if (osec == nullptr || osec->owner != output || qel_is_abs_section(osec))
    return false;
  const elf_internal_shdr &hdr = elf_section_data_of(osec)->own_shdr;
  return (osec->flags & (sec_has_contents | sec_in_memory)) == sec_has_contents && osec->contents == nullptr &&
         osec->compress_status == compress_status_none && hdr.sh_type != SHT_NOBITS &&
         hdr.sh_offset <= (uint64_t)INT64_MAX / 2 && output->output_has_begun &&
         output->target->set_section_contents == _qel_elf_set_section_contents;
}

// Input sections whose relocated bytes go out as they are: not excluded,
// not reversed word by word (constructor tables placed in the init
// arrays), not edited by their writer or by a back end's hook.
bool goes_out_as_is(const qel_section *o) {
  if ((o->flags & (sec_exclude | sec_elf_reverse_copy)) != 0 || o->sec_info_kind != sec_info_none ||
      o->name == nullptr || strncmp(o->name, ".ctors", 6) == 0 || strncmp(o->name, ".dtors", 6) == 0)
    return false;
  return get_elf_backend_data(o->owner)->write_section == nullptr;
}

// Whether the section's bytes fit where its output section is written, as
// qel_set_section_contents asks.
bool fits_in(qel_size out_size, const qel_section *o) {
  constexpr qel_size most_written = 0xffffffffu;
  return o->output_offset <= out_size && o->size <= out_size - o->output_offset && o->size <= most_written;
}

// Where the section's bytes go in the output's stretch, or null.
qel_byte *place_of(const elf_output_places *places, const qel_section *o) {
  if (places->stretch.map == nullptr || !goes_out_as_is(o))
    return nullptr;
  auto it = places->sections.find(o->output_section);
  if (it == places->sections.end() || !fits_in(it->second.size, o))
    return nullptr;
  return qel_output_stretch_at(&places->stretch, it->second.filepos + (file_ptr)o->output_offset, o->size);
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

void read_input_ahead(elf_input_ahead *ahead, const elf_output_places *places) {
  qel_file *file = ahead->file;
  if ((file->flags & dynamic) != 0 || !is_elf_file(file) || file->tdata == nullptr)
    return;
  for (qel_section *o = file->sections; o != nullptr; o = o->next) {
    if (!is_linked(o))
      continue;
    elf_input_ahead::section_ahead made{o, nullptr, nullptr, convert_relocs(file, o)};
    if (const qel_byte *bytes = elf_mapped_section_contents(file, o); bytes != nullptr) {
      made.placed = place_of(places, o);
      if (made.placed != nullptr)
        memcpy(made.placed, bytes, o->size);
      else
        made.contents = copy_contents(bytes, o->size);
    }
    if (made.contents != nullptr || made.placed != nullptr || !made.relocs.empty())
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

// The output's bytes the sequential pass is done with are let go every so
// many bytes, as the output's own map lets go of what is written through it.
constexpr qel_size let_go_every = 0x400000;  // 4 MiB

}  // namespace

// Only sections that keep their size and are written as they are relocated
// qualify: the writers of frame, merged and stabs sections edit their
// contents into other sizes, in the sequential pass's larger buffer (the
// merging and frame passes ask before they set their kind).
const qel_byte *elf_mapped_section_contents(qel_file *file, const qel_section *o) {
  if (elf_section_data_of(o)->own_shdr.contents != nullptr || o->compress_status != compress_status_none ||
      o->sec_info_kind != sec_info_none || (o->rawsize != 0 && o->rawsize != o->size) ||
      (o->flags & (sec_constructor | sec_in_memory)) != 0 ||
      file->target->get_section_contents != _qel_generic_get_section_contents || o->filepos < 0 || o->size == 0)
    return nullptr;
  return qel_mapped_contents(file, o->filepos, o->size);
}

bool elf_keep_placed(qel_file *output, const qel_section *o) {
  qel_section *osec = o->output_section;
  if (!goes_out_as_is(o) || !output_takes_placed(output, osec) || !fits_in(osec->size, o))
    return false;
  file_ptr at = (file_ptr)elf_section_data_of(osec)->own_shdr.sh_offset + (file_ptr)o->output_offset;
  qel_output_stretch_written(output, at, o->size);
  return true;
}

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

elf_read_ahead::elf_read_ahead(qel_file *out, std::vector<qel_file *> order) : output(out) {
  if (order.empty() || !workers_worth_reading(bytes_to_read(order)))
    return;
  files = std::move(order);
  batch_size = files_per_thread * workers_available();
  slots.resize(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    index.emplace(files[i], i);
    slots[i].file = files[i];
  }
  batches.resize((files.size() + batch_size - 1) / batch_size);
  place_in_output();
  start_batch(0);
}

elf_read_ahead::~elf_read_ahead() {
  for (auto &b : batches)
    if (b != nullptr)
      b->wait();
  qel_unmap_output_stretch(output, &places.stretch);
}

// Takes the output sections that write their input sections' bytes as
// they are, and maps the stretch of the output they span.
void elf_read_ahead::place_in_output() {
  file_ptr from = INT64_MAX, to = 0;
  for (qel_section *osec = output->sections; osec != nullptr; osec = osec->next) {
    if (osec->size == 0 || !output_takes_placed(output, osec))
      continue;
    file_ptr at = (file_ptr)elf_section_data_of(osec)->own_shdr.sh_offset;
    places.sections.emplace(osec, elf_output_places::place{at, osec->size});
    from = at < from ? at : from;
    file_ptr end = at + (file_ptr)osec->size;
    to = end > to ? end : to;
  }
  if (places.sections.empty() || !qel_map_output_stretch(output, from, to, &places.stretch))
    places.sections.clear();
}

// The sequential pass is done with the input: the output's bytes of its
// sections (placed, or written by the pass through the stretch, with the
// padding between them) are let go every so many bytes, in each output
// section from the lowest to the highest the pass is done with, so that
// the pages of inputs placed ahead stay.
void elf_read_ahead::let_go_placed(const elf_input_ahead *ahead) {
  const qel_output_stretch &stretch = places.stretch;
  if (stretch.map == nullptr)
    return;
  if (done.empty())
    done.resize(output->section_count);
  for (qel_section *o = ahead->file->sections; o != nullptr; o = o->next) {
    qel_section *osec = o->output_section;
    if (!is_linked(o) || osec == nullptr || osec->owner != output || osec->index < 0 ||
        (size_t)osec->index >= done.size())
      continue;
    file_ptr from = (file_ptr)elf_section_data_of(osec)->own_shdr.sh_offset + (file_ptr)o->output_offset;
    if (qel_output_stretch_at(&stretch, from, o->size) == nullptr)
      continue;
    file_ptr to = from + (file_ptr)o->size;
    done_extent &e = done[(size_t)osec->index];
    if (e.to == 0)
      e = done_extent{from, to};
    e.from = from < e.from ? from : e.from;
    e.to = to > e.to ? to : e.to;
    done_bytes += o->size;
  }
  if (done_bytes < let_go_every)
    return;
  for (done_extent &e : done) {
    if (e.to != 0)
      qel_output_stretch_let_go(&stretch, e.from, e.to);
    e = done_extent{0, 0};
  }
  done_bytes = 0;
}

void elf_read_ahead::start_batch(size_t batch) {
  if (batch >= batches.size() || batches[batch] != nullptr)
    return;
  batches[batch] = std::make_unique<work_group>();
  size_t first = batch * batch_size;
  size_t last = first + batch_size < files.size() ? first + batch_size : files.size();
  const elf_output_places *out = &places;
  for (size_t i = first; i < last; i++) {
    elf_input_ahead *slot = &slots[i];
    batches[batch]->run([slot, out] { read_input_ahead(slot, out); });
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
  let_go_placed(ahead);
  ahead->sections.clear();
  ahead->sections.shrink_to_fit();
}
