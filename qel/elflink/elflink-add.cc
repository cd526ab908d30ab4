// Adding an ELF file's symbols to a link: the members of an archive that
// define undefined symbols, and the external symbols of a relocatable
// object or of a shared object (its dynamic symbols with their versions),
// each merged with the ELF link hash table.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/core/archive.h"
#include "qel/elflink/elflink-add.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/stabs.h"
#include "support/safe-ctype.h"

namespace {

// Adds the external symbols of ELF input to the link's hash table, either straight from one object
// or by pulling in the archive members that answer undefined references. An archive is scanned in
// passes, and each chosen member is added through its target's own entry point. An object's
// symbols go one by one through version naming, merging, the generic linker's add and then the ELF
// flags, sizes and dynamic decisions. An add_state carries the context for one object, including
// two lists of entries that are worked through once the symbol loop is over. A shared object that
// is linked only as needed is added over a snapshot of the table, which is put back if nothing
// used the library.
constexpr const char *module = "qel/elflink-add";

bool is_plugin_file(const qel_file *file) {
  return file != nullptr && (file->flags & plugin) != 0;
}

// ---- Archives ----

// True when `member` defines `name` as data (not a function, not a common
// symbol): only such a definition may satisfy a common symbol.
bool elf_link_is_defined_archive_symbol(qel_file *member, const char *name, bool *defined) {
  *defined = false;
  // A member that is not an ELF object counts as not defining the name. The return value reports
  // failures only; the answer itself is in `*defined`.
  if (!qel_check_format(member, format_object) || !is_elf_file(member))
    return true;
  elf_obj_data *tdata = elf_tdata(member);
  const elf_backend_data *bed = get_elf_backend_data(member);
  const elf_size_info *size = bed->size_info;
  elf_internal_shdr *hdr =
      (member->flags & dynamic) != 0 && tdata->dynsymtab_section != 0 ? &tdata->dynsymtab_hdr : &tdata->symtab_hdr;
  // A symbol size of zero would make the division below fail, so such a member counts as having no
  // symbols.
  if (size->sym_size == 0)
    return true;
  size_t symcount = hdr->sh_size / size->sym_size;
  // With bad_symtab set, sh_info is not taken as the end of the local symbols. Reading starts at
  // symbol 0, and the binding test in the loop drops the locals.
  size_t extsymoff = tdata->bad_symtab ? 0 : hdr->sh_info;
  if (symcount <= extsymoff)
    return true;
  size_t extcount = symcount - extsymoff;
  elf_internal_sym *isymbuf = qel_elf_get_elf_syms(member, hdr, extcount, extsymoff, nullptr, nullptr, nullptr);
  if (isymbuf == nullptr)
    return false;
  for (size_t i = 0; i < extcount; i++) {
    elf_internal_sym *isym = &isymbuf[i];
    unsigned int bind = ELF_ST_BIND(isym->st_info);
    // Local and weak symbols are passed over, so a weak definition in the member does not satisfy
    // the common symbol. Global and unique bindings go on to the name test.
    if (bind != STB_GLOBAL && bind < STB_ZAQ_UNIQUE)
      continue;
    const char *symname = qel_elf_string_from_elf_section(member, hdr->sh_link, isym->st_name);
    if (symname == nullptr || strcmp(symname, name) != 0)
      continue;
    *defined = !elf_bed_is_function_type(bed, ELF_ST_TYPE(isym->st_info)) && isym->st_shndx != SHN_UNDEF &&
               !elf_bed_common_definition(bed, isym) &&
               !(isym->st_shndx >= SHN_ILORESERVE && isym->st_shndx < SHN_IABS);
    // The first symbol with the wanted name settles the answer; later ones are not looked at.
    break;
  }
  // The symbols were read into a buffer that belongs to this function, so it is freed whether or
  // not the name was found.
  free(isymbuf);
  return true;
}

// The hashes of the map's names, computed once for every scan of the
// archive, and which names hold "@@" (only those get the lookup's second
// and third tries).
bool archive_map_hashes(qel_file *archive, archive_data *ardata) {
  // The cached hashes are tied to the symdefs array they were made from. If the archive data has
  // another array by now, they are computed again.
  if (ardata->symdef_hashes != nullptr && ardata->hashed_symdefs == ardata->symdefs)
    return true;
  size_t c = ardata->symdef_count;
  auto *hashes = static_cast<uint32_t *>(qel_alloc2(archive, c, sizeof(uint32_t)));
  // One bit per name, with a spare byte so that the size is never zero. Ten names take 10 / 8 + 1
  // = 2 bytes, and name 9 is bit 1 of byte 1.
  auto *versioned = static_cast<unsigned char *>(qel_zalloc(archive, c / 8 + 1));
  if (hashes == nullptr || versioned == nullptr)
    return false;
  for (size_t i = 0; i < c; i++) {
    const char *name = ardata->symdefs[i].name;
    size_t len;
    hashes[i] = qel_hash_string_length(name, &len);
    const char *at = static_cast<const char *>(memchr(name, '@', len));
    // Looking at `at[1]` stays within the string: if the '@' is the last character, it reads the
    // terminator. Just the first '@' is examined.
    if (at != nullptr && at[1] == '@')
      versioned[i / 8] |= (unsigned char)(1u << (i % 8));
  }
  // The results are stored only after both arrays are complete, so a failed allocation leaves the
  // earlier state as it was.
  ardata->symdef_hashes = hashes;
  ardata->symdef_default_version = versioned;
  ardata->hashed_symdefs = ardata->symdefs;
  return true;
}

// Goes over the archive map until a whole pass brings in no member that adds undefined symbols.
// The repetition is needed because a member included late in the map may refer to a symbol whose
// entry came earlier. Marks kept across the passes spare settled entries another lookup.
bool elf_link_add_archive_symbols(qel_file *archive, qel_link_info *info) {
  // Without a map there is no way to tell which members are wanted. An archive with no first
  // member to open is accepted as empty; otherwise the missing map is an error.
  if (!archive->has_armap) {
    if (qel_openr_next_archived_file(archive, nullptr) == nullptr)
      return true;
    qel_set_error(error_no_armap);
    return false;
  }
  archive_data *ardata = qel_ardata(archive);
  size_t c = ardata->symdef_count;
  if (c == 0)
    return true;
  // Per map entry: known defined, or its member included.
  constexpr unsigned char is_defined = 1, is_included = 2;
  std::vector<unsigned char> marks(c, 0);
  const elf_backend_data *bed = get_elf_backend_data(archive);
  // A back end may bring its own lookup. Then neither the hashes nor the prefetching are used,
  // since they serve the default lookup alone.
  auto lookup = bed->archive_symbol_lookup != nullptr ? bed->archive_symbol_lookup : _qel_elf_archive_symbol_lookup;
  // The default lookup takes the names' hashes made once for all passes.
  bool hashed = lookup == _qel_elf_archive_symbol_lookup;
  if (hashed && !archive_map_hashes(archive, ardata))
    return false;
  const uint32_t *hashes = ardata->symdef_hashes;
  const unsigned char *versioned = ardata->symdef_default_version;
  // Lookups of the entries a little ahead start fetching their buckets
  // (then their chains' first entries) while the current one is looked up.
  constexpr size_t ahead = 8;

  bool loop;
  do {
    loop = false;
    // No member starts at offset -1, so the first entry of a pass cannot be mistaken for one of a
    // member just included.
    file_ptr last = -1;
    for (size_t i = 0; i < c; i++) {
      if (hashed) {
        qel_hash_table *table = &info->hash->table;
        // The two fetches are staged. At i = 0 the bucket of entry 16 is loaded and the chain of
        // entry 8; at i = 8 the chain of entry 16 follows, when its bucket has had eight steps to
        // arrive.
        if (i + 2 * ahead < c && marks[i + 2 * ahead] == 0)
          qel_hash_prefetch(table, hashes[i + 2 * ahead]);
        if (i + ahead < c && marks[i + ahead] == 0)
          qel_hash_prefetch_chain(table, hashes[i + ahead]);
      }
      armap_entry *symdef = &ardata->symdefs[i];
      if (marks[i] != 0)
        continue;
      // Entries that directly follow the one that pulled in a member, and that name the same
      // member, are settled without a lookup.
      if (symdef->file_offset == last) {
        marks[i] = is_included;
        continue;
      }
      link_hash_entry *h = hashed ? elf_archive_symbol_lookup_hashed(archive, info, symdef->name, hashes[i],
                                                                     (versioned[i / 8] >> (i % 8)) & 1)
                                  : lookup(archive, info, symdef->name);
      // The lookup has two special results: the address of the failure entry means an error, and
      // null means the link has no such symbol so far. The second leaves the entry unmarked, as a
      // later member may refer to the name.
      if (h == &elf_archive_lookup_failure)
        return false;
      if (h == nullptr)
        continue;
      // A common symbol is already usable, so a member is pulled in for it only when it holds a
      // real data definition of the name.
      if (h->type == link_hash_common) {
        qel_file *member = _qel_get_elt_at_filepos(archive, symdef->file_offset);
        if (member == nullptr)
          return false;
        bool defines = false;
        // A member that was included earlier is not examined again. `defines` then stays false and
        // the entry is passed over.
        if (member->archive_pass == 0 && !elf_link_is_defined_archive_symbol(member, symdef->name, &defines))
          return false;
        if (!defines)
          continue;
      } else if (h->type != link_hash_undefined) {
        // A weak undefined symbol does not pull in a member, but it stays unmarked because a later
        // strong reference may make it undefined. Other types are marked, so further passes skip
        // them.
        if (h->type != link_hash_undefweak)
          marks[i] = is_defined;
        continue;
      }

      qel_file *element = _qel_get_elt_at_filepos(archive, symdef->file_offset);
      if (element == nullptr || !qel_check_format(element, format_object))
        return false;
      // The name is still undefined although its member has been included before. Adding the
      // member again would enter its symbols twice, so the archive is rejected.
      if (element->archive_pass != 0) {
        qel_set_error(error_bad_value);
        return false;
      }
      element->archive_pass = 1;
      // The tail of the undefined list is noted before the callback and the adding. If it has
      // moved afterwards, new undefined symbols were appended and the map needs another pass.
      link_hash_entry *undefs_tail = info->hash->undefs_tail;
      qel_file *substitute = nullptr;
      if (!info->callbacks->add_archive_element(info, element, symdef->name, &substitute))
        return false;
      // The driver may supply another file to be added in the member's place. The pass mark stays
      // on the archive's own member, which is what later entries look up.
      if (substitute != nullptr)
        element = substitute;
      if (!element->target->link_add_symbols(element, info))
        return false;
      if (undefs_tail != info->hash->undefs_tail)
        loop = true;
      // This entry and every earlier entry of the same member.
      size_t mark = i;
      // Walks back over neighbouring entries with the same offset. If entry 6 pulled in a member
      // that also owns entries 4 and 5, then 6, 5 and 4 are marked and the walk stops at 3. The
      // test of `mark--` ends it at entry 0 before the unsigned index could be used after
      // wrapping.
      do {
        marks[mark] = is_included;
        if (mark-- == 0)
          break;
      } while (ardata->symdefs[mark].file_offset == symdef->file_offset);
      last = symdef->file_offset;
    }
  } while (loop);
  return true;
}

// ---- Objects ----

// Warning sections name a symbol; a reference to it prints the section's
// text.
bool add_warning_sections(qel_file *abfd, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  static const char prefix[] = ".zaq.warning.";
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next) {
    // The array size counts the terminator, hence the - 1. What follows the prefix in the section
    // name is the symbol to warn about.
    if (strncmp(s->name, prefix, sizeof prefix - 1) != 0)
      continue;
    const char *name = s->name + sizeof prefix - 1;
    if ((abfd->flags & dynamic) != 0) {
      // A shared object warns only about what nothing defined yet.
      link_hash_entry *h = qel_link_hash_lookup(info->hash, name, false, false, true);
      if (h != nullptr && (h->type == link_hash_defined || h->type == link_hash_defweak)) {
        s->size = 0;
        continue;
      }
    }
    qel_size sz = s->size;
    // The section's text need not end in a null byte, so one more byte is allocated and set by
    // hand. The message is allocated on the input file and is not freed here.
    auto *msg = static_cast<char *>(qel_alloc(abfd, sz + 1));
    if (msg == nullptr)
      return false;
    if (!qel_get_section_contents(abfd, s, msg, 0, sz))
      return false;
    msg[sz] = '\0';
    if (!_qel_generic_link_add_one_symbol(info, abfd, name, sym_warning, s, 0, msg, false,
                                          bed->has(elf_backend_collect_ctors), nullptr))
      return false;
    // In a final link the text has served its purpose and the section is kept out of the output. A
    // relocatable link leaves it in place, so that the next link can still give the warning. The
    // size is cleared only after the contents have been read with it.
    if (!info->relocatable) {
      s->size = 0;
      s->flags |= sec_exclude;
    }
  }
  return true;
}

// The state of adding one object's symbols.
struct add_state {
  qel_file *abfd;
  qel_link_info *info;
  const elf_backend_data *bed;
  elf_link_hash_table *htab;  // null when the table is not an ELF one
  // Definitions from a regular object whose names hold a single '@'. They wait here until the
  // symbol loop ends, because the plain name may come later in the same file.
  std::vector<elf_link_hash_entry *> nondeflt_vers;
  std::vector<elf_link_hash_entry *> weaks;  // weak data definitions of a shared object
  bool add_needed;                           // the output needs this input
};

// A name of the form sym@@VER also defines sym and sym@VER as indirect
// names of it.
bool add_default_version(add_state &st, elf_internal_sym *isym, qel_section *sec, qel_vma value, elf_link_hash_entry *h,
                         bool override, bool *dynsym) {
  qel_link_info *info = st.info;
  qel_file *abfd = st.abfd;
  const char *name = h->root.root.string;
  const char *p = strchr(name, '@');
  // Only a default version has work here; a plain name or one with a single '@' returns at once.
  if (p == nullptr || p[1] != '@')
    return true;
  bool is_dynamic = (abfd->flags & dynamic) != 0;
  const elf_backend_data *bed = st.bed;

  // An earlier definition was kept over this one. The name's entry is followed through indirect
  // and warning links, and if that leads to `h` the aliases are left as they are.
  if (override) {
    link_hash_entry *full = qel_link_hash_lookup(info->hash, name, true, false, false);
    QEL_ASSERT(module, full != nullptr);
    if (full == nullptr)
      return true;
    for (elf_link_hash_entry *hh = elf_entry(full);; hh = elf_entry(hh->root.u.i.link)) {
      if (hh == h)
        return true;
      if (hh->root.type != link_hash_indirect && hh->root.type != link_hash_warning)
        break;
    }
  }

  size_t shortlen = (size_t)(p - name);
  // The name comes from the hash table's own memory, so it lasts as long as the entries do. It is
  // also released with them when an as-needed library is rolled back. For "foo@@V1" shortlen is 3
  // and the name is "foo".
  auto *shortname = static_cast<char *>(qel_hash_allocate(&info->hash->table, (unsigned)shortlen + 1));
  if (shortname == nullptr)
    return false;
  memcpy(shortname, name, shortlen);
  shortname[shortlen] = '\0';

  // Decides whether an alias makes the symbol dynamic. For a regular object it does when the
  // output is not an executable or a shared object uses the alias; for a shared object, when a
  // regular object refers to it. `*dynsym` is only ever raised here, never lowered.
  auto candidate = [&](elf_link_hash_entry *hi, bool with_definition) {
    if (*dynsym)
      return;
    if (!is_dynamic) {
      if (!info->executable || hi->ref_dynamic || (with_definition && hi->def_dynamic))
        *dynsym = true;
    } else if (hi->ref_regular) {
      *dynsym = true;
    }
  };

  // The merge may change the section and the value through these pointers. It works on copies
  // because the second alias below must start from the same originals.
  qel_section *tsec = sec;
  qel_vma tvalue = value;
  bool skip = false, ovr = false;
  bool type_change_ok = bed->has(elf_backend_symbol_type_change_ok), size_change_ok = false;
  elf_link_hash_entry *hi = nullptr;
  if (!_qel_elf_merge_symbol(abfd, info, shortname, isym, &tsec, &tvalue, nullptr, nullptr, &hi, &skip, &ovr,
                             &type_change_ok, &size_change_ok))
    return false;
  if (!skip) {
    if (!ovr) {
      // The usual case: the short name becomes an indirect symbol that points to the full
      // "sym@@VER" name.
      link_hash_entry *bh = &hi->root;
      if (!_qel_generic_link_add_one_symbol(info, abfd, shortname, sym_indirect, qel_ind_section_ptr, 0, name, false,
                                            bed->has(elf_backend_collect_ctors), &bh))
        return false;
      hi = elf_entry(bh);
    } else {
      // The short name already has a definition that wins. The direction is then reversed: the
      // versioned entry becomes the indirect one and points to the entry at the end of the short
      // name's links.
      while (hi->root.type == link_hash_indirect || hi->root.type == link_hash_warning)
        hi = elf_entry(hi->root.u.i.link);
      h->root.type = link_hash_indirect;
      h->root.u.i.link = &hi->root;
      h->root.u.i.warning = nullptr;
      // A shared object's definition that lost is no longer a definition, but the library still
      // uses the name. It therefore counts as a dynamic reference to the winner, which must be in
      // the dynamic table if a regular object defines or refers to it.
      if (h->def_dynamic) {
        h->def_dynamic = 0;
        hi->ref_dynamic = 1;
        if (hi->ref_regular || hi->def_regular) {
          if (!qel_elf_link_record_dynamic_symbol(info, hi))
            return false;
        }
      }
      // From here on `hi` is the indirect entry in either direction, so the code below can pass
      // its flags on to its target.
      hi = h;
    }
    elf_link_hash_entry *ind = hi;
    if (ind->root.type == link_hash_warning)
      ind = elf_entry(ind->root.u.i.link);
    if (ind->root.type == link_hash_indirect) {
      // References recorded so far on the alias are carried over to the symbol it now stands for.
      elf_bed_copy_indirect(bed)(info, elf_entry(ind->root.u.i.link), ind);
      candidate(ind, true);
    }
  }

  // sym@VER.
  auto *verref = static_cast<char *>(qel_hash_allocate(&info->hash->table, (unsigned)strlen(name)));
  if (verref == nullptr)
    return false;
  memcpy(verref, name, shortlen + 1);
  strcpy(verref + shortlen + 1, p + 2);
  tsec = sec;
  tvalue = value;
  // The first merge may have changed these in and out values, so each is set afresh for the second
  // name.
  skip = ovr = false;
  type_change_ok = bed->has(elf_backend_symbol_type_change_ok);
  size_change_ok = false;
  hi = nullptr;
  if (!_qel_elf_merge_symbol(abfd, info, verref, isym, &tsec, &tvalue, nullptr, nullptr, &hi, &skip, &ovr,
                             &type_change_ok, &size_change_ok))
    return false;
  if (skip)
    return true;
  // An existing definition of "sym@VER" is kept. The message is given when that entry is not a
  // definition, and neither case fails the link.
  if (ovr) {
    if (!elf_defined(hi))
      _qel_error_handler("%B: unexpected redefinition of indirect versioned symbol `%s'", abfd, verref);
    return true;
  }
  link_hash_entry *bh = &hi->root;
  if (!_qel_generic_link_add_one_symbol(info, abfd, verref, sym_indirect, qel_ind_section_ptr, 0, name, false,
                                        bed->has(elf_backend_collect_ctors), &bh))
    return false;
  hi = elf_entry(bh);
  // The flags go to `h` itself, the entry of the default version. An earlier dynamic definition
  // under this name does not by itself ask for a dynamic symbol, hence the false.
  if (hi->root.type == link_hash_indirect) {
    elf_bed_copy_indirect(bed)(info, h, hi);
    candidate(hi, false);
  }
  return true;
}

// The alignment of a common symbol against the definition that replaced it.
void check_common_alignment(add_state &st, elf_link_hash_entry *h, const char *name, const elf_internal_sym *isym,
                            qel_section *sec, unsigned int old_alignment, qel_file *old_bfd, bool common) {
  if (!elf_defined(h))
    return;
  unsigned int common_align;
  qel_file *common_bfd, *normal_bfd;
  // A non-zero old alignment means that the common symbol was there first and this file brought
  // the definition. Otherwise this file has the common symbol, whose st_value is its alignment in
  // bytes: 16 gives the power 4.
  if (old_alignment != 0) {
    common_align = old_alignment;
    common_bfd = old_bfd;
    normal_bfd = st.abfd;
  } else {
    common_align = qel_log2(isym->st_value);
    common_bfd = st.abfd;
    normal_bfd = old_bfd;
  }
  (void)common;
  (void)sec;
  qel_section *dsec = h->root.u.def.section;
  qel_vma value = h->root.u.def.value;
  // Offset 0 puts no limit on the alignment, which the largest value stands for. For any other
  // offset the lowest set bit gives it: 24 is binary 11000, so normal_align becomes 3, an
  // alignment of 8.
  unsigned int normal_align = ~0u;
  if (value != 0) {
    normal_align = 0;
    while (((value >> normal_align) & 1) == 0)
      normal_align++;
  }
  // An offset is no better aligned than the section it lies in. A section of power 2 lowers the 3
  // of the example to 2. Sections of shared objects are left out of this limit.
  if (dsec != nullptr && dsec->owner != nullptr && (dsec->owner->flags & dynamic) == 0 &&
      dsec->alignment_power < normal_align)
    normal_align = dsec->alignment_power;
  // A common symbol of power 4 replaced by a definition of power 3 gets the warning, with the
  // alignments shown as 16 and 8. Equal or better alignment is silent.
  if (normal_align >= common_align || normal_align >= 64)
    return;
  // A definition with no owning file, such as an absolute one, leaves one side null. The message
  // then names just the file that is known.
  if (normal_bfd == nullptr || common_bfd == nullptr) {
    qel_file *named = common_bfd != nullptr ? common_bfd : normal_bfd;
    _qel_error_handler("Warning: alignment %u of common symbol `%s' in %B is greater than the alignment (%u) of "
                       "its section %A",
                       named, dsec, 1u << common_align, name, 1u << normal_align);
  } else {
    // The error handler takes the %B and %A arguments first, ahead of the others, whatever their
    // place in the text. Anyone who rewords a message must keep that order.
    _qel_error_handler("Warning: alignment %u of symbol `%s' in %B is smaller than %u in %B", normal_bfd, common_bfd,
                       1u << normal_align, name, 1u << common_align);
  }
}

// Hands each relocated section of a regular object to the back end's check_relocs. It runs after
// the symbol loop, since relocations refer to symbols through the entries which that loop stored.
// A file whose relocations do not suit the output, or a back end without a scanner, is a success
// with nothing done.
bool scan_relocs(add_state &st) {
  qel_file *abfd = st.abfd;
  qel_link_info *info = st.info;
  const elf_backend_data *bed = st.bed;
  if (st.htab == nullptr || bed->check_relocs == nullptr || elf_tdata(abfd)->object_id != st.htab->target_id ||
      !elf_bed_relocs_compatible(bed, abfd->target, info->output_file->target))
    return true;
  for (qel_section *o = abfd->sections; o != nullptr; o = o->next) {
    if ((o->flags & sec_reloc) == 0 || o->reloc_count == 0)
      continue;
    // Debugging sections that the strip setting removes need no relocation scan.
    if ((o->flags & sec_debugging) != 0 && (info->strip == strip_all || info->strip == strip_debugger))
      continue;
    if (o->output_section != nullptr && qel_is_abs_section(o->output_section))
      continue;
    elf_internal_rela *relocs = _qel_elf_link_read_relocs(abfd, o, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr)
      return false;
    bool ok = bed->check_relocs(abfd, info, o, relocs);
    // The relocations may have been cached on the section, which then owns them. Only a separate
    // buffer is freed, and that happens before the result is tested so that a failure does not
    // leak it.
    if (elf_section_data_of(o)->relocs != relocs)
      free(relocs);
    if (!ok)
      return false;
  }
  return true;
}

// A non-default version sym@VER defined beside sym at the same place makes
// sym an alias of it.
void check_version_aliases(add_state &st, size_t extcount) {
  qel_link_info *info = st.info;
  for (elf_link_hash_entry *h : st.nondeflt_vers) {
    // Later symbols of the file may have changed the entry since it was listed, so its state is
    // tested again.
    if (!elf_defined(h))
      continue;
    const char *name = h->root.root.string;
    const char *at = strchr(name, '@');
    // The '@' is certain to be found, because the symbol loop lists only names that contain one.
    std::string plain(name, (size_t)(at - name));
    link_hash_entry *found = qel_link_hash_lookup(info->hash, plain.c_str(), false, false, false);
    if (found == nullptr)
      continue;
    elf_link_hash_entry *hi = elf_entry(found);
    // If "foo" and "foo@V1" have the same type, section and value, they are one definition under
    // two names. Any difference leaves both as they are.
    if (hi == h || hi->root.type != h->root.type || hi->root.u.def.value != h->root.u.def.value ||
        hi->root.u.def.section != h->root.u.def.section)
      continue;
    // The plain name is hidden while it is still a definition of its own. Only then does it become
    // an indirect entry, and its flags are passed on to the versioned one.
    elf_bed_hide_symbol(st.bed)(info, hi, true);
    hi->root.type = link_hash_indirect;
    hi->root.u.i.link = &h->root;
    hi->root.u.i.warning = nullptr;
    elf_bed_copy_indirect(st.bed)(info, h, hi);
    elf_link_hash_entry **hashes = elf_sym_hashes(st.abfd);
    // The file's symbol array still holds the plain entry. It is redirected so that relocations
    // against that symbol reach the versioned entry.
    for (size_t k = 0; k < extcount; k++) {
      if (hashes[k] == hi) {
        hashes[k] = h;
        break;
      }
    }
  }
}

// Hands the file's ".stab" sections to the stabs merger.
bool link_section_stabs(qel_file *abfd, qel_link_info *, elf_link_hash_table *htab) {
  qel_section *stabstr = qel_get_section_by_name(abfd, ".stabstr");
  if (stabstr == nullptr)
    return true;
  // Shared by the calls for all stab sections of the file, so each call continues from the string
  // offset that the one before left.
  qel_size string_offset = 0;
  for (qel_section *stab = abfd->sections; stab != nullptr; stab = stab->next) {
    const char *n = stab->name;
    // Accepts ".stab" and names with a digit after a dot, such as ".stab.3". The string section
    // ".stabstr" and a name like ".stab.x" do not match.
    if (strncmp(n, ".stab", 5) != 0 || !(n[5] == '\0' || (n[5] == '.' && ISDIGIT((unsigned char)n[6]))))
      continue;
    if ((stab->flags & sec_merge) != 0 || discarded_section(stab))
      continue;
    void **psecinfo = &elf_section_data_of(stab)->sec_info;
    if (!_qel_link_section_stabs(abfd, &htab->stab_info, stab, stabstr, psecinfo, &string_offset))
      return false;
    // The section is marked as merged stabs only when the merger has left a record for it.
    if (*psecinfo != nullptr)
      stab->sec_info_kind = sec_info_stabs;
  }
  return true;
}

// A shared object's own part before its symbols: its ".dynamic" names, an
// empty section list, its DT_NEEDED name and the need of it. `*seen` is set
// when the output needs a library of that name already.
bool add_shared_object_names(add_state &st, bool *seen) {
  qel_file *abfd = st.abfd;
  qel_link_info *info = st.info;
  elf_obj_data *tdata = elf_tdata(abfd);
  *seen = false;
  // Taking a file for its symbols alone does not work for a shared object, as those symbols would
  // need the library at run time.
  if (abfd->sections != nullptr && abfd->sections->sec_info_kind == sec_info_just_syms) {
    _qel_error_handler("%B: a shared object cannot be linked for its symbols only", abfd);
    qel_set_error(error_invalid_operation);
    return false;
  }
  // A library given plainly is needed from the start. One that is as-needed, or was reached
  // through another library, begins without that and may gain it in need_on_demand.
  st.add_needed = (tdata->dyn_lib_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) == 0;

  elf_dynamic_names names;
  if (!elf_link_read_dynamic_names(abfd, info, &names))
    return false;

  // No section of a shared object reaches the output; its symbols still
  // find their sections through the section headers.
  qel_section_list_clear(abfd);

  // The name to record is the library's own DT_SONAME, then a name set on the file earlier, and
  // last its file name. A missing or empty one passes on to the next.
  const char *soname = names.soname;
  if (soname == nullptr || *soname == '\0')
    soname = tdata->dt_name;
  if (soname == nullptr || *soname == '\0')
    soname = abfd->filename;
  tdata->dt_name = soname;

  // A negative result is a failure and a positive one means that the name is needed already. Zero
  // lets the adding go on.
  int ret = elf_add_dt_needed_tag(abfd, info, soname, st.add_needed);
  if (ret < 0)
    return false;
  if (ret > 0) {
    *seen = true;
    return true;
  }
  tdata->dt_audit = names.audit;
  return true;
}

// The raw version-symbol entries of a shared object, one per dynamic
// symbol; a section shorter than that fails the input.
bool read_version_symbols(add_state &st, size_t symcount, std::vector<unsigned char> *versym) {
  qel_file *abfd = st.abfd;
  elf_obj_data *tdata = elf_tdata(abfd);
  if (!_qel_elf_slurp_version_tables(abfd, st.info->default_imported_symver))
    return false;
  // A library without version symbols succeeds with the vector left empty, which is how the symbol
  // loop recognises it.
  if (tdata->dynversym_section == 0)
    return true;
  elf_internal_shdr *hdr = &tdata->dynversym_hdr;
  // The count covers the whole dynamic symbol table, local part included, because entries are
  // found by symbol index. With two bytes per entry, 10 symbols need at least 20 bytes; a longer
  // section is accepted.
  if (hdr->sh_size / sizeof(Elf_External_Versym) < symcount) {
    _qel_error_handler("%B: not enough version information", abfd);
    qel_set_error(error_bad_value);
    return false;
  }
  unsigned char *raw = elf_read_malloc(abfd, hdr->sh_offset, hdr->sh_size);
  if (raw == nullptr)
    return false;
  versym->assign(raw, raw + hdr->sh_size);
  free(raw);
  return true;
}

// The name of a shared object's symbol with its version: name@VER for a
// hidden version or a reference, name@@VER for the default definition.
// `*name` is left alone when the version does not show in the name.
bool decorate_versioned_name(add_state &st, const elf_internal_sym *isym, qel_section *sec, unsigned int vers,
                             const char **name) {
  qel_file *abfd = st.abfd;
  elf_obj_data *tdata = elf_tdata(abfd);
  // The top bit marks a hidden version and the rest is its number: 0x8003 is version 3, hidden.
  unsigned int vernum = vers & VERSYM_VERSION;
  bool hidden = (vers & VERSYM_HIDDEN) != 0;
  // A visible absolute data symbol may be the version symbol itself.
  if (!hidden && !(vernum > VER_NDX_GLOBAL &&
                   (!qel_is_abs_section(sec) || elf_bed_is_function_type(st.bed, ELF_ST_TYPE(isym->st_info)))))
    return true;
  const char *verstr = nullptr;
  bool undefined = isym->st_shndx == SHN_UNDEF;
  if (!undefined) {
    // Version numbers start at 1, so version 2 is found in verdefs[1]. A number above the count
    // has no definition to name it and fails the input. The two reserved numbers give an empty
    // version name.
    if (vernum > tdata->verdef_count)
      verstr = nullptr;
    else if (vernum > VER_NDX_GLOBAL)
      verstr = tdata->verdefs[vernum - 1].vd_nodename;
    else
      verstr = "";
    if (verstr == nullptr) {
      _qel_error_handler("%B: %s: invalid version %u (max %d)", abfd, *name, vernum, (int)tdata->verdef_count);
      qel_set_error(error_bad_value);
      return false;
    }
  } else {
    // For a reference the number is not an index. It has to be searched for among the versions
    // that the library needs from others.
    for (elf_internal_verneed *t = tdata->verrefs; t != nullptr && verstr == nullptr; t = t->vn_nextref)
      for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        if (a->vna_other == vernum) {
          verstr = a->vna_nodename;
          break;
        }
    if (verstr == nullptr) {
      _qel_error_handler("%B: %s: invalid needed version %d", abfd, *name, (int)vernum);
      qel_set_error(error_bad_value);
      return false;
    }
  }
  // Only a visible definition gets "@@". "foo" with version "V2" becomes "foo@@V2", with total = 3
  // + 2 + 2 + 1 = 8 bytes.
  const char *at = !hidden && !undefined ? "@@" : "@";
  size_t namelen = strlen(*name), atlen = strlen(at), verlen = strlen(verstr);
  size_t total = namelen + atlen + verlen + 1;
  // The allocation takes an unsigned int, so a longer total would be cut short by the cast.
  if (total > UINT32_MAX) {
    qel_set_error(error_bad_value);
    return false;
  }
  auto *decorated = static_cast<char *>(qel_hash_allocate(&st.info->hash->table, (unsigned)total));
  if (decorated == nullptr)
    return false;
  memcpy(decorated, *name, namelen);
  memcpy(decorated + namelen, at, atlen);
  memcpy(decorated + namelen + atlen, verstr, verlen + 1);
  *name = decorated;
  return true;
}

// Names are compared as text, so a library listed under another spelling is not found.
bool on_needed_list(const char *soname, const link_needed_list *needed) {
  for (; needed != nullptr; needed = needed->next)
    if (strcmp(soname, needed->name) == 0)
      return true;
  return false;
}

// A symbol of a not-yet-needed shared object that the link uses makes the
// output need the object.
bool need_on_demand(add_state &st, const char *name, qel_file *undef_bfd) {
  qel_file *abfd = st.abfd;
  elf_obj_data *tdata = elf_tdata(abfd);
  // This library was reached only through another one and may not be added to the output's needs
  // by itself. If a file is waiting for the symbol, the user has to name the library, so the link
  // fails with a hint.
  if ((tdata->dyn_lib_class & DYN_NO_NEEDED) != 0 && undef_bfd != nullptr) {
    _qel_error_handler("%B: undefined reference to symbol '%s'", undef_bfd, name);
    _qel_error_handler("note: '%s' is defined in DSO %B so try adding it to the linker command line", abfd, name);
    qel_set_error(error_invalid_operation);
    return false;
  }
  // Clearing this bit is what keeps the library: after the symbol loop, a bit that is still set
  // makes the snapshot be restored.
  tdata->dyn_lib_class = static_cast<dynamic_lib_link_class>(tdata->dyn_lib_class & ~DYN_AS_NEEDED);
  st.add_needed = true;
  int ret = elf_add_dt_needed_tag(abfd, st.info, tdata->dt_name, true);
  if (ret < 0)
    return false;
  // The name was not on the output's list when the library was opened, so adding it now should
  // find it new.
  QEL_ASSERT(module, ret == 0);
  return true;
}

// Tells the driver about an as-needed library.
bool notice_as_needed(add_state &st, as_needed_event event) {
  auto notice = st.info->callbacks->notice;
  // The event goes in both the address and the flags: the driver reads the flags.
  return notice == nullptr || notice(st.info, nullptr, st.abfd, nullptr, (qel_vma)event, (flagword)event, nullptr);
}

// Looking up the symbols a little ahead of the one being added: their
// names are hashed and their buckets (then the buckets' first entries)
// fetched into the cache while the current symbol is merged. A name is only
// peeked at in a string table already read and within it; anything else
// (and a bad offset, which its own turn reports) is left to the plain path.
// The hash is used for a name only when the symbol's turn reads the very
// same string.
struct symbol_prefetch {
  static constexpr size_t distance = 8;
  // The ring must be larger than the distance, so that a slot is read before it is used again. At
  // symbol 20 the step fills slot 28 % 16 = 12, while symbol 20 reads slot 4, filled at step 12.
  // Symbols 0 to 7 were never peeked at, and their slots are still null.
  static constexpr size_t ring = 16;
  const elf_internal_sym *syms;
  size_t count;
  const elf_internal_shdr *strtab;  // null when the link table is not ours to probe
  qel_hash_table *table;
  const char *names[ring] = {};
  uint32_t hashes[ring] = {};

  void peek(size_t k) {
    const char *&name = names[k % ring];
    // The slot still holds the name from 16 symbols back. It is cleared first so that every early
    // return below leaves a miss and not a stale hash.
    name = nullptr;
    if (strtab == nullptr || k >= count || strtab->contents == nullptr)
      return;
    const elf_internal_sym *sym = &syms[k];
    if (ELF_ST_BIND(sym->st_info) == STB_LOCAL || sym->st_name == 0 || sym->st_name >= strtab->sh_size)
      return;
    const char *peeked = reinterpret_cast<const char *>(strtab->contents) + sym->st_name;
    // A name with no terminator inside the table would make the hashing run past its end.
    if (memchr(peeked, '\0', strtab->sh_size - sym->st_name) == nullptr)
      return;
    name = peeked;
    hashes[k % ring] = qel_hash_string(name);
    qel_hash_prefetch(table, hashes[k % ring]);
  }
  void step(size_t i) {
    if (strtab == nullptr)
      return;
    peek(i + distance);
    // The bucket was fetched when the symbol was eight ahead. Four steps later its first entry can
    // be fetched from there.
    size_t half = i + distance / 2;
    if (half < count && names[half % ring] != nullptr)
      qel_hash_prefetch_chain(table, hashes[half % ring]);
  }
  bool hash_of(size_t i, const char *name, uint32_t *hash) const {
    // Compares addresses, not text. A name replaced by a back-end hook or given a version
    // therefore misses, and the caller hashes it itself.
    if (strtab == nullptr || names[i % ring] != name)
      return false;
    *hash = hashes[i % ring];
    return true;
  }
};

// Adds one object in a fixed order: warnings, the shared object's names or the dynamic sections,
// the symbols, then the steps that need all of them in place. Most failures return at once, with
// the guard and the snapshot's destructor releasing what they hold.
bool elf_link_add_object_symbols(qel_file *abfd, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  bool is_elf_table = is_elf_hash_table(info->hash);
  add_state st{abfd, info, bed, is_elf_table ? elf_hash_table(info) : nullptr, {}, {}, true};
  bool is_dynamic = (abfd->flags & dynamic) != 0;

  if (is_dynamic) {
    if (info->relocatable) {
      qel_set_error(error_invalid_operation);
      return false;
    }
    // A shared object needs the ELF table and the output's own target, as its symbols and versions
    // are kept in fields that only that table has.
    if (!is_elf_table || abfd->target != info->output_file->target) {
      qel_set_error(error_wrong_format);
      return false;
    }
  }

  // A file with one of the back end's alternate machine codes is still linked. The option adds
  // just a message.
  if (info->warn_alternate_em) {
    unsigned int m = elf_elfheader(abfd)->e_machine;
    if (m != bed->machine_code && ((bed->machine_code_alt1 != EM_NONE && m == bed->machine_code_alt1) ||
                                   (bed->machine_code_alt2 != EM_NONE && m == bed->machine_code_alt2)))
      info->callbacks->einfo("%P: alternate ELF machine code found (%d) in %B, expecting %d\n", (int)m, abfd,
                             (int)bed->machine_code);
  }

  // This must come before add_shared_object_names, which empties the section list that is walked
  // here.
  if ((info->executable || info->shared) && !add_warning_sections(abfd, info))
    return false;

  if (!is_dynamic) {
    // The first suitable regular object in a shared link becomes the owner of the dynamic
    // sections. The flag in the table prevents a second creation.
    if (info->shared && is_elf_table && abfd->target == info->output_file->target &&
        !st.htab->dynamic_sections_created && !_qel_elf_link_create_dynamic_sections(abfd, info))
      return false;
  } else {
    bool seen = false;
    if (!add_shared_object_names(st, &seen))
      return false;
    // A library of this name is in the link already, so its symbols are not added a second time.
    if (seen)
      return true;
  }

  // The external symbols: a shared object's dynamic ones.
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_shdr *hdr = is_dynamic && tdata->dynsymtab_section != 0 ? &tdata->dynsymtab_hdr : &tdata->symtab_hdr;
  const elf_size_info *size = bed->size_info;
  size_t symcount = size->sym_size != 0 ? hdr->sh_size / size->sym_size : 0;
  size_t extsymoff = tdata->bad_symtab ? 0 : hdr->sh_info;
  // An sh_info beyond the table would make the subtraction wrap. With 10 symbols and an sh_info of
  // 12, extcount becomes 0.
  if (extsymoff > symcount)
    extsymoff = symcount;
  size_t extcount = symcount - extsymoff;
  elf_internal_sym *isymbuf = nullptr;
  if (extcount != 0) {
    isymbuf = qel_elf_get_elf_syms(abfd, hdr, extcount, extsymoff, nullptr, nullptr, nullptr);
    if (isymbuf == nullptr)
      return false;
    // The entries start as null and stay so for symbols that the loop skips without an entry. The
    // array must be on the file before the loop, which fills it through elf_sym_hashes.
    auto **hashes = static_cast<link_hash_entry **>(qel_zalloc2(abfd, extcount, sizeof(link_hash_entry *)));
    if (hashes == nullptr) {
      free(isymbuf);
      return false;
    }
    tdata->sym_hashes = hashes;
  }
  // Frees the symbols on each early return from here on.
  struct free_guard {
    elf_internal_sym *p;
    ~free_guard() { free(p); }
  } guard{isymbuf};

  std::vector<unsigned char> versym;
  if (is_dynamic && !read_version_symbols(st, symcount, &versym))
    return false;

  // Taken before the first symbol is merged, so that a restore can undo all that the loop does to
  // the table. The symbol array is saved with it, still full of nulls.
  elf_as_needed_snapshot snapshot;
  if (is_dynamic && (tdata->dyn_lib_class & DYN_AS_NEEDED) != 0) {
    if (!elf_as_needed_save(info, tdata->sym_hashes, extcount, &snapshot) || !notice_as_needed(st, as_needed_loading))
      return false;
  }

  bool collect = bed->has(elf_backend_collect_ctors);
  const elf_internal_shdr *strtab = nullptr;
  // A link index outside the section table leaves this null, which turns the looking ahead off.
  // The bad index is then met when a name is read.
  if (is_elf_table && tdata->section_headers != nullptr && hdr->sh_link < tdata->num_sections)
    strtab = tdata->section_headers[hdr->sh_link];
  symbol_prefetch ahead{isymbuf, extcount, strtab, &info->hash->table};
  for (size_t i = 0; i < extcount; i++) {
    ahead.step(i);
    elf_internal_sym *isym = &isymbuf[i];
    unsigned int bind = ELF_ST_BIND(isym->st_info);
    flagword flags;
    if (bind == STB_LOCAL) {
      if (tdata->bad_symtab || is_dynamic)
        continue;
      // Locals belong before sh_info; one here would leave a hole in the
      // symbol-entry array that every later pass would trip over.
      _qel_error_handler("%B: local symbol in the global part of the symbol table", abfd);
      qel_set_error(error_bad_value);
      return false;
    }
    if (bind == STB_GLOBAL)
      flags = isym->st_shndx != SHN_UNDEF && isym->st_shndx != SHN_ICOMMON ? sym_global : 0;
    else if (bind == STB_WEAK)
      flags = sym_weak;
    else if (bind == STB_ZAQ_UNIQUE)
      flags = sym_unique;
    else
      flags = 0;

    qel_section *sec;
    qel_vma value = isym->st_value;
    if (isym->st_shndx == SHN_UNDEF) {
      sec = qel_und_section_ptr;
    } else if (isym->st_shndx == SHN_IABS) {
      sec = qel_abs_section_ptr;
    } else if (isym->st_shndx == SHN_ICOMMON) {
      sec = qel_com_section_ptr;
      // For a common symbol the generic linker takes the size as its value. The alignment, which
      // ELF keeps in st_value, is picked up again further down.
      value = isym->st_size;
    } else {
      sec = qel_section_from_elf_index(abfd, isym->st_shndx);
      if (sec == nullptr) {
        sec = qel_abs_section_ptr;
      } else if (discarded_section(sec)) {
        // A symbol whose section was dropped becomes a reference, to be met by the copy that was
        // kept. The section index is changed as well because later steps, such as the size merge,
        // test it.
        sec = qel_und_section_ptr;
        isym->st_shndx = SHN_UNDEF;
      } else if ((abfd->flags & (exec_p | dynamic)) != 0) {
        // Executables and shared objects hold addresses, while the link works with offsets. A
        // symbol at 0x401020 in a section at 0x401000 gets the value 0x20.
        value -= sec->vma;
      }
    }

    const char *name = qel_elf_string_from_elf_section(abfd, hdr->sh_link, isym->st_name);
    if (name == nullptr)
      return false;

    if (qel_is_com_section(sec) && is_plugin_file(abfd)) {
      qel_section *xc = qel_get_section_by_name(abfd, "COMMON");
      if (xc == nullptr)
        xc = qel_make_section_with_flags(abfd, "COMMON", sec_alloc | sec_is_common | sec_keep | sec_exclude);
      if (xc == nullptr)
        return false;
      sec = xc;
    } else if (qel_is_com_section(sec) && ELF_ST_TYPE(isym->st_info) == STT_TLS && !info->relocatable) {
      // Thread-local commons are kept apart from ordinary ones, in a section with the thread-local
      // flag that is made at the first such symbol.
      qel_section *tcomm = qel_get_section_by_name(abfd, ".tcommon");
      if (tcomm == nullptr)
        tcomm = qel_make_section_with_flags(abfd, ".tcommon",
                                            sec_alloc | sec_thread_local | sec_is_common | sec_linker_created);
      if (tcomm == nullptr)
        return false;
      sec = tcomm;
    } else if (bed->add_symbol_hook != nullptr) {
      // The hook may change the name, flags, section and value. Setting the name to null drops the
      // symbol.
      if (!bed->add_symbol_hook(abfd, info, isym, &name, &flags, &sec, &value))
        return false;
      if (name == nullptr)
        continue;
    }
    if (sec == nullptr) {
      qel_set_error(error_bad_value);
      return false;
    }

    bool common = qel_is_com_section(sec);
    bool definition = !qel_is_und_section(sec) && !common;
    // Merging may turn a shared object's .bss definition into a common
    // symbol; its alignment is still that of the section it came from.
    qel_section *own_sec = sec;
    bool size_change_ok = false;
    bool type_change_ok = bed->has(elf_backend_symbol_type_change_ok);
    unsigned int old_alignment = 0;
    qel_file *old_bfd = nullptr;
    qel_file *undef_bfd = nullptr;
    bool old_weak = false;
    bool override = false;
    elf_link_hash_entry *h = nullptr;

    if (is_elf_table) {
      // The file whose reference this definition answers. The name is
      // hashed once, and the entry found is the one the merge starts from.
      const char *hashed = nullptr;
      uint32_t hash = 0;
      link_hash_entry *known = nullptr;
      // Must run before the merge and the add, which may replace the undefined state and with it
      // the record of the referring file.
      auto find_undef_bfd = [&](const char *n) {
        hashed = n;
        if (!ahead.hash_of(i, n, &hash))
          hash = qel_hash_string(n);
        known = qel_link_hash_lookup_hashed(info->hash, n, hash, false, false, false);
        if (known != nullptr && (known->type == link_hash_undefined || known->type == link_hash_undefweak))
          undef_bfd = known->u.undef.owner_file;
      };
      if (!qel_is_und_section(sec))
        find_undef_bfd(name);

      unsigned int vers = 0;
      if (!versym.empty()) {
        unsigned short raw = 0;
        // Version entries are indexed over the whole dynamic table. With extsymoff 1, the first
        // external symbol reads the two bytes at offset 2.
        _qel_elf_swap_versym_in(
            abfd, reinterpret_cast<const Elf_External_Versym *>(versym.data() + 2 * (extsymoff + i)), &raw);
        vers = raw;
      } else if (info->default_imported_symver) {
        // Without version symbols, the option gives each symbol the library's last version
        // definition: with three defined, version 3.
        vers = tdata->verdef_count;
      }
      unsigned int vernum = vers & VERSYM_VERSION;
      if (!decorate_versioned_name(st, isym, sec, vers, &name))
        return false;
      // (Looking the same name up again would find the same entry.)
      if (undef_bfd == nullptr && !qel_is_und_section(sec) && name != hashed)
        find_undef_bfd(name);
      // The version changed the name, or it was never hashed because the symbol is a reference. An
      // entry found under the plain name does not belong to the decorated one, so `known` is
      // cleared.
      if (name != hashed) {
        hashed = name;
        if (!ahead.hash_of(i, name, &hash))
          hash = qel_hash_string(name);
        known = nullptr;
      }

      bool skip = false;
      if (!elf_merge_symbol_hashed(abfd, info, name, hash, known, isym, &sec, &value, &old_weak, &old_alignment, &h,
                                   &skip, &override, &type_change_ok, &size_change_ok))
        return false;
      if (skip) {
        // The file's relocations against the name still need its entry:
        // they resolve to the definition that was kept.
        if (h != nullptr)
          elf_sym_hashes(abfd)[i] = elf_follow_link(h);
        continue;
      }
      // The earlier definition stays in force, so this file's symbol is treated as a reference
      // from here on.
      if (override)
        definition = false;
      // The owner and alignment of what was there before are noted now, because the add below may
      // overwrite them.
      elf_link_hash_entry *hr = elf_follow_link(h);
      if (elf_defined(hr)) {
        old_bfd = hr->root.u.def.section != nullptr ? hr->root.u.def.section->owner : nullptr;
      } else if (hr->root.type == link_hash_common) {
        old_bfd = hr->root.u.c.common_info->section->owner;
        old_alignment = hr->root.u.c.common_info->alignment_power;
      }
      if (tdata->verdefs != nullptr && definition && vernum > VER_NDX_GLOBAL && vernum <= tdata->verdef_count)
        hr->verinfo = &tdata->verdefs[vernum - 1];
    }

    // `hi` stays the entry of the name itself, while `h` becomes the one at the end of its links.
    // The two differ when the name is an alias.
    elf_link_hash_entry *hi = h;
    // The merge looked the name up already; without --wrap the generic
    // linker's own lookup would give the same entry.
    link_hash_entry *added = h != nullptr && info->wrap_hash == nullptr ? &h->root : nullptr;
    if (!_qel_generic_link_add_one_symbol(info, abfd, name, flags, sec, value, nullptr, false, collect, &added))
      return false;
    h = elf_follow_link(elf_entry(added));
    if (hi == nullptr)
      hi = elf_entry(added);
    elf_sym_hashes(abfd)[i] = h;
    // Everything further on works with fields that only entries of an ELF table have.
    if (!is_elf_table)
      continue;
    if (flags & sym_unique)
      h->unique_global = 1;

    bool new_weakdef = false;
    if (is_dynamic && definition && (flags & sym_weak) != 0 &&
        !elf_bed_is_function_type(bed, ELF_ST_TYPE(isym->st_info)) && h->u.weakdef == nullptr) {
      st.weaks.push_back(h);
      // The pairing with a strong alias waits until all symbols are known. Until then this keeps
      // the weakdef tests below from treating the entry as paired.
      new_weakdef = true;
    }

    // Common alignment.
    if (h->root.type == link_hash_common) {
      // The back end's large commons also hold their alignment in the value.
      unsigned int align = elf_bed_common_definition(bed, isym) ? qel_log2(isym->st_value) : own_sec->alignment_power;
      // The stricter alignment wins: a new power of 3 against an old 4 leaves 4.
      h->root.u.c.common_info->alignment_power = align > old_alignment ? align : old_alignment;
    }
    if ((old_alignment != 0 || common) && h->root.type != link_hash_common)
      check_common_alignment(st, h, name, isym, sec, old_alignment, old_bfd, common);

    // Size.
    if (isym->st_size != 0 && isym->st_shndx != SHN_UNDEF && (definition || h->size == 0)) {
      // A definition replaces the size, while a reference only fills in one that was not set. The
      // change is reported unless the merge allowed it.
      if (h->size != 0 && h->size != isym->st_size && !size_change_ok) {
        if (old_bfd != nullptr)
          _qel_error_handler("Warning: size of symbol `%s' changed from %lu in %B to %lu in %B", old_bfd, abfd, name,
                             (unsigned long)h->size, (unsigned long)isym->st_size);
        else
          _qel_error_handler("Warning: size of symbol `%s' changed from %lu in *ABS* to %lu in %B", abfd, name,
                             (unsigned long)h->size, (unsigned long)isym->st_size);
      }
      h->size = isym->st_size;
    }
    if (h->root.type == link_hash_common)
      h->size = h->root.u.c.size;

    // Type.
    unsigned int type = ELF_ST_TYPE(isym->st_info);
    // A known type is replaced by a strong definition, or by a symbol that met an old weak one and
    // ended as common. Otherwise the type is only filled in where there was none.
    if (type != STT_NOTYPE && ((definition && (flags & sym_weak) == 0) ||
                               (old_weak && h->root.type == link_hash_common) || h->sym_type == STT_NOTYPE)) {
      // An indirect function in a shared object is resolved by that library at run time, so to
      // this link it is an ordinary function.
      if (type == STT_ZAQ_IFUNC && is_dynamic)
        type = STT_FUNC;
      if (h->sym_type != type) {
        if (h->sym_type != STT_NOTYPE && !type_change_ok)
          _qel_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", abfd, name, (int)h->sym_type,
                             (int)type);
        h->sym_type = (uint8_t)type;
      }
    }

    elf_merge_st_other(abfd, h, isym, definition, is_dynamic);

    // References and definitions; the dynamic decision.
    bool dynsym = false;
    if (!is_dynamic) {
      if (!definition) {
        h->ref_regular = 1;
        if (bind != STB_WEAK)
          h->ref_regular_nonweak = 1;
      } else {
        h->def_regular = 1;
        // A regular definition takes over from a shared object's. The library still expects to
        // find the symbol, so its definition is turned into a reference, which makes the symbol
        // dynamic below.
        if (h->def_dynamic) {
          h->def_dynamic = 0;
          h->ref_dynamic = 1;
        }
      }
      if ((hi == h || !hi->forced_local) && (!info->executable || h->def_dynamic || h->ref_dynamic))
        dynsym = true;
    } else {
      if (!definition) {
        h->ref_dynamic = 1;
        hi->ref_dynamic = 1;
      } else {
        // Both the alias and its target are marked. The merge of a later regular definition above
        // clears def_dynamic but leaves dynamic_def set.
        h->def_dynamic = 1;
        h->dynamic_def = 1;
        hi->def_dynamic = 1;
        hi->dynamic_def = 1;
      }
      // A library's symbol becomes dynamic when a regular object defines or uses it, or when its
      // strong alias from an earlier pairing is dynamic already.
      if ((hi == h || !hi->forced_local) && (h->def_regular || h->ref_regular ||
                                             (h->u.weakdef != nullptr && !new_weakdef && h->u.weakdef->dynindx != -1)))
        dynsym = true;
    }
    if ((definition && (sec->flags & sec_debugging) != 0 && !info->relocatable) || is_plugin_file(abfd))
      dynsym = false;
    if (definition)
      h->target_internal = isym->st_target_internal;

    if (definition || h->root.type == link_hash_common) {
      if (!add_default_version(st, isym, sec, value, h, override, &dynsym))
        return false;
    }
    // "foo@V1" is listed for the alias check after the loop, while "foo@@V1" was dealt with by
    // add_default_version.
    if (definition && !is_dynamic) {
      const char *at = strchr(h->root.root.string, '@');
      if (at != nullptr && at[1] != '@')
        st.nondeflt_vers.push_back(h);
    }

    if (dynsym && h->dynindx == -1) {
      if (!qel_elf_link_record_dynamic_symbol(info, h))
        return false;
      // A weak symbol and its strong alias are one object in memory, so if one is exported the
      // other must be too.
      if (h->u.weakdef != nullptr && !new_weakdef && h->u.weakdef->dynindx == -1 &&
          !qel_elf_link_record_dynamic_symbol(info, h->u.weakdef))
        return false;
    } else if (dynsym && h->dynindx != -1) {
      // The symbol was made dynamic earlier, but the merged visibility no longer permits it.
      // Clearing `dynsym` also keeps this symbol from counting as a regular use of the library
      // just below.
      unsigned int vis = ELF_ST_VISIBILITY(h->sym_other);
      if (vis == STV_INTERNAL || vis == STV_HIDDEN) {
        elf_bed_hide_symbol(bed)(info, h, true);
        dynsym = false;
      }
    }

    // Two uses make a library needed: a dynamic symbol that a regular object refers to, or a
    // reference from another shared object. The second counts only for an as-needed library that
    // is not on the list of names the shared objects themselves need. Once add_needed is set,
    // later symbols skip this.
    if (!st.add_needed && definition &&
        ((dynsym && h->ref_regular) || (h->ref_dynamic && (tdata->dyn_lib_class & DYN_AS_NEEDED) != 0 &&
                                        !on_needed_list(tdata->dt_name, st.htab->needed)))) {
      if (!need_on_demand(st, name, undef_bfd))
        return false;
    }
  }

  // The guard is disarmed first, because the buffer is freed here by hand, ahead of the steps that
  // follow.
  guard.p = nullptr;
  free(isymbuf);
  std::vector<unsigned char>().swap(versym);

  if (snapshot.taken) {
    if ((tdata->dyn_lib_class & DYN_AS_NEEDED) != 0) {
      // Nothing of the library was used: it leaves no trace.
      if (bed->add_symbols_cleanup_hook != nullptr)
        bed->add_symbols_cleanup_hook(abfd, info);
      // Puts back the table, the symbol array and the undefined list, then returns before any step
      // that would rely on the library's entries.
      elf_as_needed_restore(info, tdata->sym_hashes, extcount, &snapshot);
      return notice_as_needed(st, as_needed_not_needed);
    }
    if (!notice_as_needed(st, as_needed_needed))
      return false;
    elf_as_needed_release(&snapshot);
  }

  if (is_elf_table) {
    // A given file has work for at most one of these two: versioned names are collected from
    // regular objects, weak definitions from shared ones.
    check_version_aliases(st, extcount);
    if (!elf_link_pair_weak_definitions(info, bed, st.weaks, elf_sym_hashes(abfd), extcount))
      return false;
  }

  if (bed->add_symbols_input_hook != nullptr && !bed->add_symbols_input_hook(abfd, info))
    return false;

  // Relocations and stabs matter only for files whose sections go into the output.
  if (!is_dynamic) {
    if (!scan_relocs(st))
      return false;
    if (is_elf_table && !info->traditional_format && info->strip != strip_debugger && info->strip != strip_all &&
        !link_section_stabs(abfd, info, st.htab))
      return false;
  }

  if (is_elf_table && st.add_needed) {
    // The node is allocated on the output file, not on the input. New files go to the front, so
    // the list runs from the last loaded to the first.
    auto *node = static_cast<elf_loaded_list *>(qel_alloc(info->output_file, sizeof(elf_loaded_list)));
    if (node == nullptr)
      return false;
    node->file = abfd;
    node->next = st.htab->loaded;
    st.htab->loaded = node;
  }
  return true;
}

}  // namespace

// Chooses by the file's format, which must have been determined before the call; anything but an
// object or an archive is refused. An object's result is held in a variable so that its pages are
// released on failure as well.
bool qel_elf_link_add_symbols(qel_file *abfd, qel_link_info *info) {
  switch (abfd->format) {
  case format_object: {
    bool ok = elf_link_add_object_symbols(abfd, info);
    // What the link needs of the file's bytes later it reads again.
    qel_release_mapped_pages(abfd);
    return ok;
  }
  case format_archive: return elf_link_add_archive_symbols(abfd, info);
  default: qel_set_error(error_wrong_format); return false;
  }
}
