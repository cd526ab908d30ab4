// Symbol versions of a link: the versions the output needs from the shared
// objects that define its dynamic symbols (.zaq.version_r), and the test
// whether a hidden versioned definition in another loaded shared object
// satisfies a symbol.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/elflink-dyn.h"
#include "support/filenames.h"

namespace {

constexpr const char *module = "qel/elflink-ver";

// Carried through the symbol traversal. `vers` is the last version index handed out, and `failed`
// tells the caller that the walk stopped for lack of memory, not because it was done.
struct find_deps_state {
  qel_link_info *info;
  qel_file *output;
  unsigned int vers;
  bool failed;
};

// Finds or makes the single need record for a shared object. New records go to the front of the
// list, so the output order is the reverse of the order in which libraries were first met.
elf_internal_verneed *need_record_of(qel_file *output, qel_file *owner) {
  for (elf_internal_verneed *t = elf_tdata(output)->verrefs; t != nullptr; t = t->vn_nextref)
    if (t->vn_owner == owner)
      return t;
  auto *t = static_cast<elf_internal_verneed *>(qel_zalloc(output, sizeof(elf_internal_verneed)));
  if (t == nullptr)
    return nullptr;
  t->vn_owner = owner;
  t->vn_nextref = elf_tdata(output)->verrefs;
  elf_tdata(output)->verrefs = t;
  return t;
}

bool find_version_dependencies(link_hash_entry *bh, void *data) {
  return _qel_elf_link_find_version_dependencies(elf_entry(bh), data);
}

}  // namespace

bool _qel_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data) {
  auto *st = static_cast<find_deps_state *>(data);
  // A need arises just for a symbol that a shared object defines, no regular file overrides, has a
  // place in .dynsym and carries version information.
  if (!h->def_dynamic || h->def_regular || h->dynindx == -1 || h->verinfo == nullptr)
    return true;
  auto *def = static_cast<elf_internal_verdef *>(h->verinfo);
  qel_file *owner = def->vd_owner;
  if (owner == nullptr)
    return true;
  elf_internal_verneed *t = need_record_of(st->output, owner);
  if (t == nullptr) {
    st->failed = true;
    return false;
  }
  const char *name = def->vd_nodename != nullptr ? def->vd_nodename : "";
  // Many symbols usually share a version, so a name already listed for this library adds nothing
  // and uses up no index.
  for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
    if (a->vna_nodename != nullptr && strcmp(a->vna_nodename, name) == 0)
      return true;
  auto *a = static_cast<elf_internal_vernaux *>(qel_zalloc(st->output, sizeof(elf_internal_vernaux)));
  if (a == nullptr) {
    st->failed = true;
    return false;
  }
  a->vna_nodename = name;
  a->vna_flags = def->vd_flags;
  a->vna_nextptr = t->vn_auxptr;
  // The definition keeps the number it is referenced by in .zaq.version.
  def->vd_exp_refno = st->vers;
  ++st->vers;
  // The index written to the file is one more than vd_exp_refno: starting from 1, the first
  // version stores 1 there and gets vna_other 2, and the next gets 2 and 3.
  a->vna_other = (uint16_t)st->vers;
  t->vn_auxptr = a;
  return true;
}

// Works in three steps over the same lists: collect the needs from the symbols, add up the section
// size, then write the records. The lists must not change between the last two steps, or the
// writing would overrun the buffer. `*count` stays 0 unless everything succeeds.
bool elf_build_version_needs(qel_file *output, qel_link_info *info, unsigned int first_index, unsigned int *count) {
  *count = 0;
  elf_link_hash_table *htab = elf_hash_table(info);
  // Indexes 0 and 1 are reserved in ELF for local and global symbols. Starting at 1 at the lowest
  // makes 2 the first index given to a needed version.
  find_deps_state st{info, output, first_index == 0 ? 1u : first_index, false};
  elf_tdata(output)->verrefs = nullptr;
  qel_link_hash_traverse(&htab->root, find_version_dependencies, &st);
  if (st.failed)
    return false;
  qel_section *s = htab->dynobj != nullptr ? qel_get_linker_section(htab->dynobj, ".zaq.version_r") : nullptr;
  QEL_ASSERT(module, s != nullptr);
  elf_internal_verneed *refs = elf_tdata(output)->verrefs;
  // Without needs the section is excluded and no dynamic entries are added, which is a success
  // with a count of 0.
  if (refs == nullptr) {
    if (s != nullptr)
      s->flags |= sec_exclude;
    return true;
  }
  if (s == nullptr)
    return true;
  unsigned int records = 0;
  qel_size size = 0;
  // A library's record is followed directly by its versions. With ELF's 16-byte records, one
  // library with two versions takes 16 + 2 * 16 = 48 bytes.
  for (elf_internal_verneed *t = refs; t != nullptr; t = t->vn_nextref) {
    records++;
    size += sizeof(Elf_External_Verneed);
    for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      size += sizeof(Elf_External_Vernaux);
  }
  s->size = size;
  s->contents = static_cast<unsigned char *>(qel_zalloc(output, size));
  if (s->contents == nullptr)
    return false;
  unsigned char *p = s->contents;
  for (elf_internal_verneed *t = refs; t != nullptr; t = t->vn_nextref) {
    unsigned int cnt = 0;
    for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      cnt++;
    t->vn_version = VER_NEED_CURRENT;
    t->vn_cnt = (uint16_t)cnt;
    // The name recorded is the one the library gives itself; if that is missing or empty, the last
    // component of its file name is used.
    const char *file = elf_tdata(t->vn_owner)->dt_name;
    if (file == nullptr || *file == '\0')
      file = lbasename(t->vn_owner->filename);
    t->vn_filename = file;
    uint64_t index = _qel_elf_strtab_add(htab->dynstr, file, false);
    if (index == elf_strtab_failure)
      return false;
    t->vn_file = (uint32_t)index;
    t->vn_aux = sizeof(Elf_External_Verneed);
    // Offsets in these records are relative to the record itself, and 0 ends the chain. For a
    // library with two versions the next record is 48 bytes further on.
    t->vn_next = t->vn_nextref == nullptr ? 0 : (uint32_t)(sizeof(Elf_External_Verneed) + cnt * sizeof(Elf_External_Vernaux));
    _qel_elf_swap_verneed_out(output, t, reinterpret_cast<Elf_External_Verneed *>(p));
    p += sizeof(Elf_External_Verneed);
    for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      a->vna_hash = (uint32_t)qel_elf_hash(a->vna_nodename);
      index = _qel_elf_strtab_add(htab->dynstr, a->vna_nodename, false);
      if (index == elf_strtab_failure)
        return false;
      a->vna_name = (uint32_t)index;
      a->vna_next = a->vna_nextptr == nullptr ? 0 : (uint32_t)sizeof(Elf_External_Vernaux);
      _qel_elf_swap_vernaux_out(output, a, reinterpret_cast<Elf_External_Vernaux *>(p));
      p += sizeof(Elf_External_Vernaux);
    }
  }
  // DT_VERNEED goes in with 0, not with an address; the record count is already known and goes in
  // as it is.
  if (!_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERNEED, 0) ||
      !_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERNEEDNUM, records))
    return false;
  elf_tdata(output)->verref_count = records;
  *count = records;
  return true;
}

// Answers whether some loaded shared object other than the symbol's own has a hidden versioned
// definition of the same name. False also covers the failures, for which an error may have been
// set.
bool elf_link_check_versioned_symbol(qel_link_info *info, const elf_backend_data *bed, elf_link_hash_entry *h) {
  if (!is_elf_hash_table(info->hash))
    return false;
  while (h->root.type == link_hash_indirect)
    h = elf_entry(h->root.u.i.link);
  qel_file *input;
  // Picks the file that the symbol came from, so that the search can leave it out. An undefined
  // symbol qualifies just when the reference comes from a shared object pulled in through
  // DT_NEEDED.
  switch (h->root.type) {
  case link_hash_undefined:
  case link_hash_undefweak:
    input = h->root.u.undef.owner_file;
    if (input == nullptr || (input->flags & dynamic) == 0 || !is_elf_file(input) ||
        (elf_tdata(input)->dyn_lib_class & DYN_DT_NEEDED) == 0)
      return false;
    break;
  case link_hash_defined:
  case link_hash_defweak:
    input = h->root.u.def.section->owner;
    break;
  case link_hash_common:
    input = h->root.u.c.common_info->section->owner;
    QEL_ASSERT(module, input != nullptr);
    if (input == nullptr)
      return false;
    break;
  default:
    return false;
  }
  const elf_size_info *size = bed->size_info;
  for (elf_loaded_list *l = elf_hash_table(info)->loaded; l != nullptr; l = l->next) {
    qel_file *file = l->file;
    if (file == input || !is_elf_file(file) || elf_tdata(file)->dynversym_section == 0)
      continue;
    elf_obj_data *tdata = elf_tdata(file);
    elf_internal_shdr *hdr = &tdata->dynsymtab_hdr;
    // Skips the locals at the front: with 50 symbols and sh_info 3, the 47 from index 3 on are
    // read. Capping sh_info at the count keeps the subtraction from wrapping.
    size_t symcount = size->sym_size != 0 ? hdr->sh_size / size->sym_size : 0;
    size_t extsymoff = hdr->sh_info < symcount ? hdr->sh_info : symcount;
    size_t extcount = symcount - extsymoff;
    if (extcount == 0)
      continue;
    // One version entry per dynamic symbol; fewer would be read past.
    if (tdata->dynversym_hdr.sh_size / sizeof(Elf_External_Versym) < symcount) {
      elf_error_handler("%B: not enough version information", file);
      qel_set_error(error_bad_value);
      return false;
    }
    elf_internal_sym *isymbuf = qel_elf_get_elf_syms(file, hdr, extcount, extsymoff, nullptr, nullptr, nullptr);
    if (isymbuf == nullptr)
      return false;
    std::vector<unsigned char> versyms(tdata->dynversym_hdr.sh_size);
    if (!elf_read_at(file, tdata->dynversym_hdr.sh_offset, versyms.data(), versyms.size())) {
      free(isymbuf);
      return false;
    }
    const char *wanted = h->root.root.string;
    bool found = false, unsatisfied = false;
    for (size_t i = 0; i < extcount && !found && !unsatisfied; i++) {
      elf_internal_sym *isym = &isymbuf[i];
      if (ELF_ST_BIND(isym->st_info) == STB_LOCAL || isym->st_shndx == SHN_UNDEF)
        continue;
      const char *name = qel_elf_string_from_elf_section(file, hdr->sh_link, isym->st_name);
      if (name == nullptr || strcmp(name, wanted) != 0)
        continue;
      // The version table runs parallel to the full symbol table while isymbuf starts at
      // extsymoff, hence the sum in the index; an entry takes 2 bytes.
      unsigned short vers;
      _qel_elf_swap_versym_in(
          file, reinterpret_cast<const Elf_External_Versym *>(versyms.data() + 2 * (extsymoff + i)), &vers);
      if ((vers & VERSYM_HIDDEN) == 0) {
        // A default-version definition would have defined the symbol; one
        // that did not is left to the ordinary undefined or hidden-symbol
        // report rather than stopping the link.
        if (!h->def_regular || !h->forced_local)
          unsatisfied = true;
        continue;
      }
      // With the hidden bit masked off, index 1 or 2 counts as a match: 0x8002 gives 2 and is
      // accepted, 0x8003 gives 3 and the search goes on.
      if ((vers & VERSYM_VERSION) <= 2)
        found = true;
    }
    // The symbols are released before either result is looked at, so both returns and the next
    // round of the loop leave nothing behind.
    free(isymbuf);
    if (found)
      return true;
    if (unsatisfied)
      return false;
  }
  return false;
}
