// Symbol versions of a link: the version of every symbol the output
// defines (from its name or the version script), the output's version
// definitions (.zaq.version_d), the versions it needs from the shared
// objects that define its dynamic symbols (.zaq.version_r), and the test
// whether a hidden versioned definition in another loaded shared object
// satisfies a symbol.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-size.h"
#include "support/filenames.h"

namespace {

constexpr const char *module = "qel/elflink-ver";

// State carried from one visited entry to the next. `vers` is the last number handed out, so it
// starts at the caller's first_index and goes up by one for each new version needed. `failed`
// tells a walk that ended on an error from one that ran to its end.
struct find_deps_state {
  qel_link_info *info;
  qel_file *output;
  unsigned int vers;
  bool failed;
};

// Finds the record by comparing owner pointers, so a shared object has one record however many of
// its versions are needed. A new record goes to the head of the list, which leaves the list in
// reverse order of first need. Null means the allocation failed.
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

// The test is made twice: when the adjusting walk lists the candidates, and again when a candidate
// is visited. An entry that has become a regular definition in between is therefore dropped. The
// dynamic index is not tested here, so the list may hold entries that have none.
bool elf_may_need_version(const elf_link_hash_entry *h) {
  // Sizing never clears def_regular nor sets def_dynamic, and gives a
  // version only to the definitions it makes.
  return h->def_dynamic && !h->def_regular && h->verinfo != nullptr;
}

// Returns false with `failed` set when memory runs out. An entry that needs nothing returns true,
// so that the walk goes on.
bool _qel_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data) {
  auto *st = static_cast<find_deps_state *>(data);
  if (!elf_may_need_version(h) || h->dynindx == -1)
    return true;
  // verinfo holds a version definition of a shared object here, but a version_tree node for
  // symbols the output defines. The test above, which refuses def_regular entries, is what makes
  // this cast valid.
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
  // Versions are compared by text. Once one symbol has asked for V1 of a file, a second symbol
  // that needs V1 of the same file adds nothing and uses up no number.
  for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
    if (a->vna_nodename != nullptr && strcmp(a->vna_nodename, name) == 0)
      return true;
  auto *a = static_cast<elf_internal_vernaux *>(qel_zalloc(st->output, sizeof(elf_internal_vernaux)));
  if (a == nullptr) {
    st->failed = true;
    return false;
  }
  // The name is kept as a pointer into the shared object's definition, so that string must live
  // until the section is written.
  a->vna_nodename = name;
  a->vna_flags = def->vd_flags;
  a->vna_nextptr = t->vn_auxptr;
  // The definition keeps the number it is referenced by in .zaq.version.
  def->vd_exp_refno = st->vers;
  // The count is raised between the two stores, so vna_other is one more than vd_exp_refno. With
  // first_index 3, the first need gets 3 and 4 and the second gets 4 and 5, clear of the output's
  // own definitions 1 to 3.
  ++st->vers;
  a->vna_other = (uint16_t)st->vers;
  t->vn_auxptr = a;
  return true;
}

// Works in three steps: collect the needs by file, add up the size of the section, then write the
// records in the same list order. `*count` stays 0 unless the section was written and its dynamic
// entries were added.
bool elf_build_version_needs(qel_file *output, qel_link_info *info, unsigned int first_index, unsigned int *count,
                             const elf_version_need_candidates *candidates) {
  *count = 0;
  elf_link_hash_table *htab = elf_hash_table(info);
  // Version indexes 0 and 1 are reserved in ELF for local and global symbols. Starting from at
  // least 1 makes the first needed version number 2 or higher.
  find_deps_state st{info, output, first_index == 0 ? 1u : first_index, false};
  elf_tdata(output)->verrefs = nullptr;
  const qel_hash_table *ht = &htab->root.table;
  // Entries added since the list was taken are the link's own definitions,
  // which need nothing; a table that grew visits the old ones anew.
  if (candidates != nullptr && candidates->complete && ht->buckets == candidates->buckets &&
      ht->size == candidates->size) {
    // The list is in the order of the hash walk, so both branches hand out the same numbers. The
    // loop can just break on failure, because st.failed is checked after either branch.
    for (elf_link_hash_entry *h : candidates->entries)
      if (!_qel_elf_link_find_version_dependencies(h, &st))
        break;
  } else {
    elf_link_hash_walk(&htab->root, find_version_dependencies, &st);
  }
  if (st.failed)
    return false;
  qel_section *s = htab->dynobj != nullptr ? qel_get_linker_section(htab->dynobj, ".zaq.version_r") : nullptr;
  QEL_ASSERT(module, s != nullptr);
  elf_internal_verneed *refs = elf_tdata(output)->verrefs;
  // With nothing needed the section is left out of the output and .dynamic gets no version-need
  // entries.
  if (refs == nullptr) {
    if (s != nullptr)
      s->flags |= sec_exclude;
    return true;
  }
  if (s == nullptr)
    return true;
  // The size must match what the second loop writes. Both record kinds take 16 bytes in ELF, so
  // two files needing two versions and one version give 2 * 16 + 3 * 16 = 80 bytes.
  unsigned int records = 0;
  qel_size size = 0;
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
    // The loader finds the needed file by this name, so the name recorded for the object comes
    // first. The base name of its path stands in when that is null or empty.
    const char *file = elf_tdata(t->vn_owner)->dt_name;
    if (file == nullptr || *file == '\0')
      file = lbasename(t->vn_owner->filename);
    t->vn_filename = file;
    uint64_t index = _qel_elf_strtab_add(htab->dynstr, file, false);
    if (index == elf_strtab_failure)
      return false;
    t->vn_file = (uint32_t)index;
    // Offsets count from the start of the record itself. A file's auxiliaries follow it directly,
    // so vn_aux is 16, and with two of them vn_next is 16 + 2 * 16 = 48. A zero vn_next ends the
    // chain.
    t->vn_aux = sizeof(Elf_External_Verneed);
    t->vn_next =
        t->vn_nextref == nullptr ? 0 : (uint32_t)(sizeof(Elf_External_Verneed) + cnt * sizeof(Elf_External_Vernaux));
    _qel_elf_swap_verneed_out(output, t, reinterpret_cast<Elf_External_Verneed *>(p));
    p += sizeof(Elf_External_Verneed);
    for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      // The hash and the string index must come from the same name, since a loader compares the
      // hash before the text.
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
  // The address is entered as 0 because layout has not run yet. DT_VERNEEDNUM counts files, not
  // versions: 2 in a link that needs three versions from two files.
  if (!_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERNEED, 0) ||
      !_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERNEEDNUM, records))
    return false;
  // size_version_sections reads this count afterwards, and excludes .zaq.version when it and
  // verdef_count are both zero.
  elf_tdata(output)->verref_count = records;
  *count = records;
  return true;
}

// Searches the dynamic symbols of the other loaded shared objects for a hidden definition with the
// entry's name. False covers both "not found" and a file that could not be read, so a caller
// cannot tell the two apart from the result.
bool elf_link_check_versioned_symbol(qel_link_info *info, const elf_backend_data *bed, elf_link_hash_entry *h) {
  if (!is_elf_hash_table(info->hash))
    return false;
  while (h->root.type == link_hash_indirect)
    h = elf_entry(h->root.u.i.link);
  // The file that the entry already belongs to; the search skips it. It can be null for a defined
  // symbol whose section has no owner, and then no file is skipped.
  qel_file *input;
  switch (h->root.type) {
  case link_hash_undefined:
  case link_hash_undefweak:
    input = h->root.u.undef.owner_file;
    // An undefined symbol is worth the search only when the recorded reference comes from an ELF
    // shared object whose class has the DYN_DT_NEEDED bit.
    if (input == nullptr || (input->flags & dynamic) == 0 || !is_elf_file(input) ||
        (elf_tdata(input)->dyn_lib_class & DYN_DT_NEEDED) == 0)
      return false;
    break;
  case link_hash_defined:
  case link_hash_defweak: input = h->root.u.def.section->owner; break;
  case link_hash_common:
    input = h->root.u.c.common_info->section->owner;
    QEL_ASSERT(module, input != nullptr);
    if (input == nullptr)
      return false;
    break;
  default: return false;
  }
  const elf_size_info *size = bed->size_info;
  for (elf_loaded_list *l = elf_hash_table(info)->loaded; l != nullptr; l = l->next) {
    qel_file *file = l->file;
    if (file == input || !is_elf_file(file) || elf_tdata(file)->dynversym_section == 0)
      continue;
    elf_obj_data *tdata = elf_tdata(file);
    elf_internal_shdr *hdr = &tdata->dynsymtab_hdr;
    size_t symcount = size->sym_size != 0 ? hdr->sh_size / size->sym_size : 0;
    // sh_info is the index of the first symbol that is not local. Capping it at symcount keeps the
    // subtraction below from wrapping: of 10 symbols, sh_info 3 leaves 7 to look at, and sh_info
    // 12 leaves none, so the file is skipped.
    size_t extsymoff = hdr->sh_info < symcount ? hdr->sh_info : symcount;
    size_t extcount = symcount - extsymoff;
    if (extcount == 0)
      continue;
    // One version entry per dynamic symbol; fewer would be read past.
    if (tdata->dynversym_hdr.sh_size / sizeof(Elf_External_Versym) < symcount) {
      _qel_error_handler("%B: not enough version information", file);
      qel_set_error(error_bad_value);
      return false;
    }
    // The symbols are read from extsymoff on, so isymbuf[0] is the first global one. The buffer is
    // released with free on each path that leaves this iteration.
    elf_internal_sym *isymbuf = qel_elf_get_elf_syms(file, hdr, extcount, extsymoff, nullptr, nullptr, nullptr);
    if (isymbuf == nullptr)
      return false;
    // The version table is read whole, local symbols included, so its index is extsymoff + i where
    // the symbol buffer uses i. With extsymoff 3 and i 4 the entry lies at byte 14.
    std::vector<unsigned char> versyms(tdata->dynversym_hdr.sh_size);
    if (!elf_read_at(file, tdata->dynversym_hdr.sh_offset, versyms.data(), versyms.size())) {
      free(isymbuf);
      return false;
    }
    const char *wanted = h->root.root.string;
    bool found = false, unsatisfied = false;
    for (size_t i = 0; i < extcount && !found && !unsatisfied; i++) {
      elf_internal_sym *isym = &isymbuf[i];
      // Local symbols and mere references define nothing for other files, so neither can satisfy
      // the entry.
      if (ELF_ST_BIND(isym->st_info) == STB_LOCAL || isym->st_shndx == SHN_UNDEF)
        continue;
      const char *name = qel_elf_string_from_elf_section(file, hdr->sh_link, isym->st_name);
      if (name == nullptr || strcmp(name, wanted) != 0)
        continue;
      unsigned short vers;
      _qel_elf_swap_versym_in(file, reinterpret_cast<const Elf_External_Versym *>(versyms.data() + 2 * (extsymoff + i)),
                              &vers);
      if ((vers & VERSYM_HIDDEN) == 0) {
        // A default-version definition would have defined the symbol; one
        // that did not is left to the ordinary undefined or hidden-symbol
        // report rather than stopping the link.
        if (!h->def_regular || !h->forced_local)
          unsatisfied = true;
        continue;
      }
      // The mask drops the hidden bit. Index 1 is the base version and 2 the first one after it,
      // so 0x8002 satisfies the symbol, while 0x8003 does not and the scan goes on to the next
      // symbol.
      if ((vers & VERSYM_VERSION) <= 2)
        found = true;
    }
    free(isymbuf);
    if (found)
      return true;
    if (unsatisfied)
      return false;
  }
  return false;
}

// ---- Versions of the output's symbols ----

namespace {

// Accepts null, so a failed lookup can be passed straight in. An entry that a shared object
// defines as well as the output counts as not defined here.
bool defined_not_by_shared_object(const link_hash_entry *bh) {
  return bh != nullptr && (bh->type == link_hash_defined || bh->type == link_hash_defweak) &&
         !elf_entry(const_cast<link_hash_entry *>(bh))->def_dynamic;
}

// The first version node named `name`.
version_tree *version_node_named(version_tree *list, const char *name) {
  for (version_tree *t = list; t != nullptr; t = t->next)
    if (strcmp(t->name, name) == 0)
      return t;
  return nullptr;
}

// Appends a node for a version that an executable's symbol names and the
// script does not: numbered after the nodes before it (an anonymous first
// node of number 0 not counted).
version_tree *append_version_node(qel_link_info *info, const char *name) {
  // The number comes from walking to the end of the list. After V1 and V2 the new node gets 1 + 2
  // = 3; after a lone anonymous node it gets 0 + 1 = 1; in an empty list it gets 1.
  auto *t = static_cast<version_tree *>(qel_zalloc(info->output_file, sizeof(version_tree)));
  if (t == nullptr)
    return nullptr;
  // The name points into the symbol's own string, behind the "@". `used` is set because this node
  // has no patterns and would otherwise be written as a weak definition.
  t->name = name;
  t->name_indx = version_name_unset;
  t->used = true;
  unsigned int version_index = 1;
  if (info->version_info != nullptr && info->version_info->vernum == 0)
    version_index = 0;
  version_tree **pp = &info->version_info;
  for (; *pp != nullptr; pp = &(*pp)->next)
    ++version_index;
  t->vernum = version_index;
  *pp = t;
  return t;
}

// An entry whose name carries a version (name@VERS or name@@VERS).
bool assign_named_version(elf_link_hash_entry *h, const char *at, elf_info_failed *state, const elf_backend_data *bed) {
  qel_link_info *info = state->info;
  // `at` is the first "@" of the name. "f@V1" is a hidden version and "f@@V1" the default one.
  const char *p = at + 1;
  bool hidden = true;
  if (*p == '@') {
    hidden = false;
    ++p;
  }
  // Nothing follows the "@", so no version is set. The caller then still looks the name up in the
  // version script.
  if (*p == '\0') {
    if (hidden)
      h->hidden = 1;
    return true;
  }
  version_tree *t = version_node_named(info->version_info, p);
  if (t != nullptr) {
    // The base name: before the "@", without a second "@".
    std::string base(h->root.root.string, (size_t)(at - h->root.root.string));
    h->verinfo = t;
    t->used = true;
    // A match among the node's global patterns wins, and the local ones are not tried. A local
    // match makes a dynamic symbol local unless the link exports its symbols, but the entry keeps
    // the version either way.
    version_expr *d = nullptr;
    if (t->globals.list != nullptr)
      d = t->match(&t->globals, nullptr, base.c_str());
    if (d == nullptr && t->locals.list != nullptr) {
      d = t->match(&t->locals, nullptr, base.c_str());
      if (d != nullptr && h->dynindx != -1 && !info->export_dynamic)
        elf_bed_hide_symbol(bed)(info, h, true);
    }
  } else if (info->executable) {
    // Not exported: the version does not matter.
    if (h->dynindx == -1)
      return true;
    t = append_version_node(info, p);
    if (t == nullptr) {
      state->failed = true;
      return false;
    }
    h->verinfo = t;
  } else {
    // A shared object must declare the versions its symbols name, so unlike for an executable no
    // node is made up and the walk fails.
    _qel_error_handler("%B: version node not found for symbol %s", info->output_file, h->root.root.string);
    qel_set_error(error_bad_value);
    state->failed = true;
    return false;
  }
  if (hidden)
    h->hidden = 1;
  return true;
}

// Defines an absolute symbol of value 0 named after the version and makes it dynamic. Recording it
// puts the name into .dynstr, and the definition record takes its name index from there. `node` is
// null for the version named after the output itself.
bool version_symbol(qel_link_info *info, const char *name, version_tree *node) {
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_file *dynobj = htab->dynobj;
  link_hash_entry *bh = nullptr;
  if (!_qel_generic_link_add_one_symbol(info, dynobj, name, sym_global, qel_abs_section_ptr, 0, nullptr, false,
                                        get_elf_backend_data(dynobj)->has(elf_backend_collect_ctors), &bh))
    return false;
  elf_link_hash_entry *h = elf_entry(bh);
  h->non_elf = 0;
  h->def_regular = 1;
  h->sym_type = STT_OBJECT;
  h->verinfo = node;
  return qel_elf_link_record_dynamic_symbol(info, h);
}

// Used both for sizing the section and for filling it in, so the two passes agree on the number of
// auxiliaries.
unsigned int dependency_count(const version_tree *t) {
  unsigned int n = 0;
  for (version_deps *d = t->deps; d != nullptr; d = d->next)
    n++;
  return n;
}

}  // namespace

bool elf_mark_defined_versions(qel_file *output, qel_link_info *info) {
  char leading = output->target->symbol_leading_char;
  for (version_tree *t = info->version_info; t != nullptr; t = t->next)
    for (version_expr *d = t->globals.list; d != nullptr; d = d->next) {
      // Wildcard patterns name no single symbol to look up, and a pattern marked earlier needs no
      // second look.
      if (d->symver || !d->literal)
        continue;
      std::string name;
      // Script patterns lack the target's leading character, but names in the hash table carry it.
      // With "_" as that character, pattern foo of V1 is looked up as "_foo@V1" and then
      // "_foo@@V1".
      if (leading != '\0')
        name += leading;
      name += d->pattern;
      // A hidden versioned definition first, then the default one.
      link_hash_entry *h = qel_link_hash_lookup(info->hash, (name + "@" + t->name).c_str(), false, false, false);
      if (h == nullptr || (h->type != link_hash_defined && h->type != link_hash_defweak))
        h = qel_link_hash_lookup(info->hash, (name + "@@" + t->name).c_str(), false, false, false);
      if (defined_not_by_shared_object(h))
        d->symver = 1;
    }
  return true;
}

// Relies on the marks made by elf_mark_defined_versions, so it has to run after it. It goes
// through the whole script before failing, so one link reports every missing name.
bool elf_check_undefined_versions(qel_link_info *info) {
  bool all_defined = true;
  for (version_tree *t = info->version_info; t != nullptr; t = t->next)
    for (version_expr *d = t->globals.list; d != nullptr; d = d->next)
      if (d->literal && !d->symver && !d->script) {
        _qel_error_handler("%s: undefined version: %s", d->pattern, t->name);
        all_defined = false;
      }
  if (!all_defined)
    qel_set_error(error_bad_value);
  return all_defined;
}

bool _qel_elf_link_assign_sym_version(elf_link_hash_entry *h, void *data) {
  auto *state = static_cast<elf_info_failed *>(data);
  qel_link_info *info = state->info;
  // The flags are settled with a state of their own, and a failure is then copied to the walk's
  // state. Without the copy the walk would stop but be taken as a success.
  elf_info_failed fix{info, false};
  if (!_qel_elf_fix_symbol_flags(h, &fix)) {
    if (fix.failed)
      state->failed = true;
    return false;
  }
  // Only the output's own definitions carry its versions.
  if (!h->def_regular)
    return true;
  const elf_backend_data *bed = get_elf_backend_data(info->output_file);
  const char *at = strchr(h->root.root.string, '@');
  // A version in the name goes before the script's, and a version the entry already has is kept.
  if (at != nullptr && h->verinfo == nullptr && !assign_named_version(h, at, state, bed))
    return false;
  if (h->verinfo == nullptr && info->version_info != nullptr) {
    bool hide = false;
    // The script decides by the full name when the name gave no version. When the lookup asks for
    // hiding, the symbol becomes local but keeps the version found.
    h->verinfo = qel_find_version_for_sym(info->version_info, h->root.root.string, &hide);
    if (h->verinfo != nullptr && hide)
      elf_bed_hide_symbol(bed)(info, h, true);
  }
  return true;
}

bool elf_build_version_definitions(qel_file *output, qel_link_info *info, uint64_t soname_index, const char *soname,
                                   unsigned int *count) {
  *count = 0;
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_section *s = qel_get_linker_section(htab->dynobj, ".zaq.version_d");
  QEL_ASSERT(module, s != nullptr);
  if (s == nullptr)
    return true;
  // An anonymous node has number 0 and no name, so it yields no definition. With nothing else in
  // the script and no default_symver, the section is excluded and the count stays 0.
  version_tree *verdefs = info->version_info;
  if (verdefs != nullptr && verdefs->vernum == 0)
    verdefs = verdefs->next;
  if (verdefs == nullptr && !info->default_symver) {
    s->flags |= sec_exclude;
    return true;
  }

  // These are 20 and 8 bytes in ELF. For V1 and a V2 that depends on V1, without default_symver,
  // the size is 28 + 28 + (20 + 2 * 8) = 92 bytes, and cdefs is 3 with the base.
  constexpr qel_size def_size = sizeof(Elf_External_Verdef), aux_size = sizeof(Elf_External_Verdaux);
  unsigned int cdefs = 1;
  qel_size size = def_size + aux_size;
  if (info->default_symver) {
    size += def_size;
    ++cdefs;
  }
  for (version_tree *t = verdefs; t != nullptr; t = t->next) {
    // The writing loop below skips the same nodes. A node counted in one loop but not in the other
    // would leave the buffer the wrong size.
    if (t->vernum == 0)
      continue;
    size += def_size + aux_size * (1 + dependency_count(t));
    ++cdefs;
  }
  s->size = size;
  s->contents = static_cast<unsigned char *>(qel_zalloc(output, size));
  if (s->contents == nullptr)
    return false;
  unsigned char *p = s->contents;
  elf_strtab *dynstr = htab->dynstr;

  // The base version names the output itself.
  elf_internal_verdef def{};
  elf_internal_verdaux defaux{};
  def.vd_version = VER_DEF_CURRENT;
  def.vd_flags = VER_FLG_BASE;
  def.vd_ndx = 1;
  def.vd_cnt = 1;
  // With default_symver two definitions come first and share one auxiliary at byte 40. The base at
  // 0 reaches it with vd_aux 40, the second at 20 with vd_aux 20. Without it the auxiliary
  // directly follows the base.
  def.vd_aux = info->default_symver ? 2 * def_size : def_size;
  def.vd_next = info->default_symver ? def_size : def_size + aux_size;
  const char *name;
  if (soname_index != elf_strtab_failure && soname != nullptr) {
    // The DT_SONAME entry already uses this string, so the auxiliary adds a reference instead of a
    // new string.
    _qel_elf_strtab_addref(dynstr, soname_index);
    name = soname;
    defaux.vda_name = (uint32_t)soname_index;
  } else {
    name = lbasename(output->filename);
    uint64_t indx = _qel_elf_strtab_add(dynstr, name, false);
    if (indx == elf_strtab_failure)
      return false;
    defaux.vda_name = (uint32_t)indx;
  }
  def.vd_hash = (uint32_t)qel_elf_hash(name);
  defaux.vda_next = 0;
  _qel_elf_swap_verdef_out(output, &def, reinterpret_cast<Elf_External_Verdef *>(p));
  p += def_size;

  if (info->default_symver) {
    // The output's name as a version of its own, sharing the base's
    // auxiliary.
    if (!version_symbol(info, name, nullptr))
      return false;
    // `def` is reused: version, auxiliary count and hash carry over from the base, as both records
    // have the same name.
    def.vd_flags = 0;
    def.vd_ndx = 2;
    def.vd_aux = def_size;
    def.vd_next = verdefs != nullptr ? def_size + aux_size : 0;
    _qel_elf_swap_verdef_out(output, &def, reinterpret_cast<Elf_External_Verdef *>(p));
    p += def_size;
  }
  _qel_elf_swap_verdaux_out(output, &defaux, reinterpret_cast<Elf_External_Verdaux *>(p));
  p += aux_size;

  for (version_tree *t = verdefs; t != nullptr; t = t->next) {
    if (t->vernum == 0)
      continue;
    if (!version_symbol(info, t->name, t))
      return false;
    elf_link_hash_entry *h = elf_entry(qel_link_hash_lookup(info->hash, t->name, false, false, false));
    unsigned int cdeps = dependency_count(t);
    def.vd_version = VER_DEF_CURRENT;
    def.vd_flags = 0;
    // Weak marks a version that has no patterns and that no symbol has named.
    if (t->globals.list == nullptr && t->locals.list == nullptr && !t->used)
      def.vd_flags |= VER_FLG_WEAK;
    // Index 1 belongs to the base, and 2 to the output's own name under default_symver. V1 with
    // number 1 thus becomes 2, or 3 with default_symver.
    def.vd_ndx = (uint16_t)(t->vernum + (info->default_symver ? 2 : 1));
    // The first auxiliary is the version's own name; one more follows for each version it depends
    // on.
    def.vd_cnt = (uint16_t)(cdeps + 1);
    def.vd_hash = (uint32_t)qel_elf_hash(t->name);
    def.vd_aux = def_size;
    def.vd_next = 0;
    // An anonymous node after a named one must end the list: the chain of
    // definitions has no way to skip it.
    if (t->next != nullptr && t->next->vernum == 0)
      QEL_ASSERT(module, t->next->next == nullptr);
    if (t->next != nullptr && t->next->vernum != 0)
      def.vd_next = (uint32_t)(def_size + (cdeps + 1) * aux_size);
    _qel_elf_swap_verdef_out(output, &def, reinterpret_cast<Elf_External_Verdef *>(p));
    p += def_size;

    defaux.vda_name = h != nullptr ? h->dynstr_index : 0;
    if (h != nullptr)
      _qel_elf_strtab_addref(dynstr, h->dynstr_index);
    defaux.vda_next = t->deps != nullptr ? aux_size : 0;
    // Kept for later nodes: a dependency takes its name from here, so the node depended on must
    // come earlier in the list.
    t->name_indx = defaux.vda_name;
    _qel_elf_swap_verdaux_out(output, &defaux, reinterpret_cast<Elf_External_Verdaux *>(p));
    p += aux_size;
    for (version_deps *n = t->deps; n != nullptr; n = n->next) {
      // A dependency on a node not yet named (a script error already
      // reported) names nothing.
      version_tree *needed = n->version_needed;
      if (needed == nullptr || needed->name_indx == version_name_unset) {
        defaux.vda_name = 0;
      } else {
        defaux.vda_name = needed->name_indx;
        _qel_elf_strtab_addref(dynstr, defaux.vda_name);
      }
      defaux.vda_next = n->next != nullptr ? aux_size : 0;
      _qel_elf_swap_verdaux_out(output, &defaux, reinterpret_cast<Elf_External_Verdaux *>(p));
      p += aux_size;
    }
  }
  if (!_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERDEF, 0) ||
      !_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERDEFNUM, cdefs))
    return false;
  // Includes the base definition. The caller passes this count on as first_index for the needed
  // versions, so with 3 definitions the first of those is numbered 4.
  elf_tdata(output)->verdef_count = cdefs;
  *count = cdefs;
  return true;
}
