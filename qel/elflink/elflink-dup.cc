// Duplicate sections: COMDAT groups and link-once sections kept once, the
// test whether two sections define the same symbols, the kept copy that a
// reference into a discarded copy resolves to, and the editing of debugging
// and frame entries that describe discarded code.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qel/elflink/elf-eh-frame.h"
#include "qel/elflink/elflink-scan.h"
#include "qel/elflink/elflink.h"
#include "qel/elflink/stabs.h"

namespace {

// Decides which copy of a duplicated section survives and repairs what still refers to the others.
// Sections are entered in a table under a key shared by COMDAT groups and link-once sections; a
// later duplicate is pointed at the absolute section and remembers its kept copy in kept_section.
// That pointer may first name a whole group, and is narrowed to one member when a reference has to
// be resolved. Where names alone do not settle a match, the symbols the two sections define are
// compared, with a per-file cache of symbols sorted by section. After the duplicates are settled,
// a pass over the inputs drops stabs and frame entries whose relocations lead into discarded
// sections.
constexpr char linkonce_prefix[] = ".zaq.linkonce.";
constexpr size_t linkonce_length = sizeof linkonce_prefix - 1;

bool is_plugin_file(const qel_file *file) {
  return file != nullptr && (file->flags & plugin) != 0;
}

bool is_group_section(const qel_section *sec) {
  return (sec->flags & sec_group) != 0;
}

// The single member of a group, or null when it has several or none.
qel_section *single_member(const qel_section *group) {
  // Group members form a circular list, so a sole member is its own successor. The group section
  // itself only points at the first member.
  qel_section *first = elf_next_in_group(group);
  if (first == nullptr || first->format_data == nullptr)
    return nullptr;
  return elf_next_in_group(first) == first ? first : nullptr;
}

// Gives the table key under which duplicates meet: the group's signature, or the part of a
// link-once name after its kind. For example ".zaq.linkonce.t.foo" gives "foo", the same key as a
// group signed "foo", which lets the two forms find each other. A name with no second dot is used
// whole.
const char *lookup_name(const qel_section *sec) {
  if (is_group_section(sec)) {
    qel_section *first = elf_next_in_group(sec);
    if (first != nullptr && first->format_data != nullptr && elf_group_name(first) != nullptr)
      return elf_group_name(first);
  }
  if (strncmp(sec->name, linkonce_prefix, linkonce_length) == 0) {
    const char *dot = strchr(sec->name + linkonce_length, '.');
    if (dot != nullptr)
      return dot + 1;
  }
  return sec->name;
}

// An output section equal to the absolute section is the mark of a discarded section that the
// tests in this file look for. The group links are left alone, so a walk round the members can go
// on after this call.
void discard_section(qel_section *sec, qel_section *kept) {
  sec->output_section = qel_abs_section_ptr;
  sec->kept_section = kept;
}

// One symbol of a section for the comparison: name first, for sorting.
struct named_symbol {
  const char *name;
  unsigned char st_info;
  unsigned char st_other;
};

// Sorts both lists in place, so that the symbol order of the two files does not matter, then wants
// name, type, binding and visibility equal pair by pair. Two empty lists do not match: sections
// without symbols give no evidence of being the same.
bool compare_named(std::vector<named_symbol> &a, std::vector<named_symbol> &b) {
  if (a.size() != b.size() || a.empty())
    return false;
  // The comparison function receives whole named_symbol objects and sees the name through their
  // first field, so name must stay first in the struct.
  auto by_name = [](const named_symbol &x, const named_symbol &y) { return elf_sym_name_compare(&x, &y) < 0; };
  std::sort(a.begin(), a.end(), by_name);
  std::sort(b.begin(), b.end(), by_name);
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].st_info != b[i].st_info || a[i].st_other != b[i].st_other || strcmp(a[i].name, b[i].name) != 0)
      return false;
  return true;
}

// Binary search, which relies on elf_create_symbuf leaving the groups in ascending st_shndx order.
// With groups for sections 1, 4 and 7, a search for 4 starts at mid 1 and hits at once; a search
// for 5 ends with lo equal to hi and gives null.
const elf_symbuf_group *find_group(const elf_symbuf_head *head, unsigned int shndx) {
  size_t lo = 0, hi = head->count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (head->groups[mid].st_shndx == shndx)
      return &head->groups[mid];
    if (head->groups[mid].st_shndx < shndx)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

bool names_of_group(qel_file *file, const elf_symbuf_group *g, std::vector<named_symbol> *out) {
  elf_internal_shdr *hdr = &elf_tdata(file)->symtab_hdr;
  for (size_t i = 0; i < g->count; i++) {
    // The cache holds string offsets, not pointers, so names are fetched from the string table
    // that the symbol table's sh_link designates.
    const char *name = qel_elf_string_from_elf_section(file, hdr->sh_link, g->ssym[i].st_name);
    if (name == nullptr)
      return false;
    out->push_back({name, g->ssym[i].st_info, g->ssym[i].st_other});
  }
  return true;
}

// The uncached counterpart of names_of_group: it scans the whole symbol table for one section's
// symbols. A name that cannot be read makes the comparison fail as a whole rather than go on with
// a partial list.
bool names_of_section(qel_file *file, const elf_internal_sym *syms, size_t count, unsigned int shndx,
                      std::vector<named_symbol> *out) {
  elf_internal_shdr *hdr = &elf_tdata(file)->symtab_hdr;
  for (size_t i = 0; i < count; i++) {
    if (syms[i].st_shndx != shndx)
      continue;
    const char *name = qel_elf_string_from_elf_section(file, hdr->sh_link, syms[i].st_name);
    if (name == nullptr)
      return false;
    out->push_back({name, syms[i].st_info, syms[i].st_other});
  }
  return true;
}

// Null stands both for an empty table and for a failed read. The caller owns the result and
// releases it with free.
elf_internal_sym *read_all_symbols(qel_file *file, size_t *count) {
  elf_internal_shdr *hdr = &elf_tdata(file)->symtab_hdr;
  unsigned int sym_size = elf_size_of(file)->sym_size;
  *count = sym_size != 0 ? hdr->sh_size / sym_size : 0;
  if (*count == 0)
    return nullptr;
  return qel_elf_get_elf_syms(file, hdr, *count, 0, nullptr, nullptr, nullptr);
}

}  // namespace

// Builds the cache in one allocation: the head, then the groups, then the symbols, so one free
// releases all of it. Undefined symbols are left out. Symbols in sections 5, 1, undefined and 5
// sort to 1, 5, 5 and give two groups, with counts 1 and 2.
elf_symbuf_head *elf_create_symbuf(size_t count, const elf_internal_sym *syms) {
  std::vector<const elf_internal_sym *> ind;
  for (size_t i = 0; i < count; i++)
    if (syms[i].st_shndx != SHN_UNDEF)
      ind.push_back(&syms[i]);
  std::sort(ind.begin(), ind.end(),
            [](const elf_internal_sym *a, const elf_internal_sym *b) { return a->st_shndx < b->st_shndx; });
  // The groups are counted first because the symbol array starts right behind them in the block.
  size_t groups = 0;
  for (size_t i = 0; i < ind.size(); i++)
    if (i == 0 || ind[i]->st_shndx != ind[i - 1]->st_shndx)
      groups++;
  size_t bytes = sizeof(elf_symbuf_head) + groups * sizeof(elf_symbuf_group) + ind.size() * sizeof(elf_symbuf_symbol);
  auto *head = static_cast<elf_symbuf_head *>(qel_malloc(bytes));
  if (head == nullptr)
    return nullptr;
  head->count = groups;
  head->groups = reinterpret_cast<elf_symbuf_group *>(head + 1);
  auto *ssym = reinterpret_cast<elf_symbuf_symbol *>(head->groups + groups);
  size_t g = 0;
  for (size_t i = 0; i < ind.size(); i++) {
    if (i == 0 || ind[i]->st_shndx != ind[i - 1]->st_shndx) {
      // Each group points at its first symbol in the shared array; its other symbols follow
      // directly because the input was sorted by section.
      head->groups[g].ssym = ssym;
      head->groups[g].count = 0;
      head->groups[g].st_shndx = ind[i]->st_shndx;
      g++;
    }
    ssym->st_name = ind[i]->st_name;
    ssym->st_info = ind[i]->st_info;
    ssym->st_other = ind[i]->st_other;
    ssym++;
    // g was already advanced when the group was opened, so the current group is g - 1.
    head->groups[g - 1].count++;
  }
  return head;
}

// True when both sections have the same type and define the same nonempty set of symbols. The
// cached groups are used when both files have them; otherwise both symbol tables are scanned
// directly. Failures of any step count as no match.
bool qel_elf_match_symbols_in_sections(qel_section *sec1, qel_section *sec2, qel_link_info *info) {
  qel_file *file1 = sec1->owner, *file2 = sec2->owner;
  if (file1 == nullptr || file2 == nullptr || !is_elf_file(file1) || !is_elf_file(file2) ||
      sec1->format_data == nullptr || sec2->format_data == nullptr)
    return false;
  // A cheap test that avoids reading symbols for sections that could not replace one another.
  if (elf_section_type(sec1) != elf_section_type(sec2))
    return false;
  unsigned int shndx1 = _qel_elf_section_from_qel_section(file1, sec1);
  unsigned int shndx2 = _qel_elf_section_from_qel_section(file2, sec2);
  if (shndx1 == SHN_BAD || shndx2 == SHN_BAD)
    return false;
  unsigned int sz1 = elf_size_of(file1)->sym_size, sz2 = elf_size_of(file2)->sym_size;
  if (sz1 == 0 || sz2 == 0 || elf_tdata(file1)->symtab_hdr.sh_size / sz1 == 0 ||
      elf_tdata(file2)->symtab_hdr.sh_size / sz2 == 0)
    return false;

  elf_internal_sym *isym1 = nullptr, *isym2 = nullptr;
  size_t count1 = 0, count2 = 0;
  elf_symbuf_head *cache1 = elf_tdata(file1)->symbol_buffer_cache;
  elf_symbuf_head *cache2 = elf_tdata(file2)->symbol_buffer_cache;
  bool result = false;
  if (cache1 == nullptr) {
    isym1 = read_all_symbols(file1, &count1);
    if (isym1 == nullptr)
      return false;
    // The cache stays with the file, so later comparisons need no new read. When memory is to be
    // spared, or building it fails, cache1 stays null and the direct scan below does the work.
    if (!info->reduce_memory_overheads) {
      cache1 = elf_tdata(file1)->symbol_buffer_cache = elf_create_symbuf(count1, isym1);
    }
  }
  if (cache1 == nullptr || cache2 == nullptr) {
    isym2 = read_all_symbols(file2, &count2);
    if (isym2 == nullptr)
      goto done;
    // A cache for the second file is built only if the first has one, since the grouped comparison
    // needs both.
    if (cache1 != nullptr && !info->reduce_memory_overheads && cache2 == nullptr)
      cache2 = elf_tdata(file2)->symbol_buffer_cache = elf_create_symbuf(count2, isym2);
  }

  {
    // The inner block ends the lifetime of the vectors before the label, so the jumps to done run
    // their destructors and do not cross their initialization.
    std::vector<named_symbol> names1, names2;
    if (cache1 != nullptr && cache2 != nullptr) {
      const elf_symbuf_group *g1 = find_group(cache1, shndx1);
      const elf_symbuf_group *g2 = find_group(cache2, shndx2);
      // Comparing the counts first spares the string lookups for most unequal sections.
      if (g1 == nullptr || g2 == nullptr || g1->count == 0 || g1->count != g2->count)
        goto done;
      if (!names_of_group(file1, g1, &names1) || !names_of_group(file2, g2, &names2))
        goto done;
    } else {
      // Reached with isym1 unread when the first file had a cache but the second got none.
      if (isym1 == nullptr) {
        isym1 = read_all_symbols(file1, &count1);
        if (isym1 == nullptr)
          goto done;
      }
      if (!names_of_section(file1, isym1, count1, shndx1, &names1) ||
          !names_of_section(file2, isym2, count2, shndx2, &names2))
        goto done;
    }
    result = compare_named(names1, names2);
  }
done:
  free(isym1);
  free(isym2);
  return result;
}

// Returns true when sec duplicates a section already taken and has been discarded. A first pass
// looks for an earlier entry of the same form, then a group with one member is compared with
// link-once sections and the reverse. If nothing was found by the direct match, sec is entered in
// the table for later inputs.
bool _qel_elf_section_already_linked(qel_file *abfd, qel_section *sec, qel_link_info *info) {
  if (sec->output_section != nullptr && qel_is_abs_section(sec->output_section))
    return false;
  if ((sec->flags & sec_link_once) == 0)
    return false;
  // A member of a group shares the fate of its group section, which comes through here on its own.
  if (sec->format_data != nullptr && elf_section_data_of(sec)->group_section != nullptr)
    return false;

  const char *key = lookup_name(sec);
  already_linked_hash_entry *entry = qel_section_already_linked_table_lookup(key);
  if (entry == nullptr) {
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
    return false;
  }

  for (already_linked_section *l = entry->entry; l != nullptr; l = l->next) {
    qel_section *kept = l->sec;
    // Under one key, groups match groups, while link-once sections also need the same full name,
    // since ".zaq.linkonce.t.foo" and ".zaq.linkonce.r.foo" share the key "foo". An entry from a
    // plugin file matches either form.
    bool match = (is_group_section(sec) && is_group_section(kept)) ||
                 (!is_group_section(sec) && !is_group_section(kept) && strcmp(sec->name, kept->name) == 0) ||
                 (kept->owner != nullptr && is_plugin_file(kept->owner));
    if (!match)
      continue;
    if (!_qel_handle_already_linked(sec, l, info))
      return false;
    if (is_group_section(sec)) {
      qel_section *first = elf_next_in_group(sec);
      for (qel_section *s = first; s != nullptr;) {
        // The members get the kept group section, not a particular member, as their kept copy;
        // _qel_elf_check_kept_section picks the member when it is needed.
        discard_section(s, kept);
        s = elf_next_in_group(s);
        if (s == first)
          break;
      }
    }
    return true;
  }

  // A compiler may emit the same code as a one-member group in one file and as a link-once section
  // in another. Only the symbols can then tell that they agree, and a group with several members
  // has no single section to compare.
  if (is_group_section(sec)) {
    qel_section *member = single_member(sec);
    if (member != nullptr) {
      for (already_linked_section *l = entry->entry; l != nullptr; l = l->next) {
        if (is_group_section(l->sec))
          continue;
        if (qel_elf_match_symbols_in_sections(l->sec, member, info)) {
          discard_section(member, l->sec);
          // The group section goes along with its member, as a group without members has nothing
          // to describe.
          discard_section(sec, l->sec);
          break;
        }
      }
    }
  } else {
    for (already_linked_section *l = entry->entry; l != nullptr; l = l->next) {
      if (!is_group_section(l->sec))
        continue;
      qel_section *member = single_member(l->sec);
      if (member != nullptr && qel_elf_match_symbols_in_sections(sec, member, info)) {
        // The kept copy is the member itself, so no search of the group is needed later.
        discard_section(sec, member);
        break;
      }
    }
  }

  // Read-only data of a link-once function goes with its text. When the first text entry under the
  // key came from another file, that file's function was taken and this data is dropped; when it
  // came from this file, the two belong together and the data stays.
  if (!discarded_section(sec) && strncmp(sec->name, ".zaq.linkonce.r.", 16) == 0) {
    for (already_linked_section *l = entry->entry; l != nullptr; l = l->next) {
      if (is_group_section(l->sec) || strncmp(l->sec->name, ".zaq.linkonce.t.", 16) != 0)
        continue;
      if (l->sec->owner != abfd)
        discard_section(sec, l->sec);
      break;
    }
  }

  // The section is entered even if a cross-form match just discarded it, so that a later duplicate
  // of the same form is caught by the direct match.
  if (!qel_section_already_linked_table_insert(entry, sec))
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
  return sec->output_section != nullptr && qel_is_abs_section(sec->output_section);
}

// Finds the section that stands in for a discarded one, or null. The answer replaces kept_section,
// so a group is searched once and a rejected copy is not considered again.
qel_section *_qel_elf_check_kept_section(qel_section *sec, qel_link_info *info) {
  qel_section *kept = sec->kept_section;
  if (kept != nullptr) {
    if (is_group_section(kept)) {
      qel_section *first = elf_next_in_group(kept);
      qel_section *found = nullptr;
      for (qel_section *s = first; s != nullptr;) {
        if (qel_elf_match_symbols_in_sections(s, sec, info)) {
          found = s;
          break;
        }
        s = elf_next_in_group(s);
        if (s == first)
          break;
      }
      kept = found;
    }
    if (kept != nullptr) {
      // The sizes compared are those from before any editing: rawsize when set, else size. A copy
      // with rawsize 0x40 and size 0x30 still matches one with rawsize 0 and size 0x40. With
      // different sizes, an offset into one copy need not mean the same place in the other.
      qel_size a = sec->rawsize != 0 ? sec->rawsize : sec->size;
      qel_size b = kept->rawsize != 0 ? kept->rawsize : kept->size;
      if (a != b)
        kept = nullptr;
    }
    sec->kept_section = kept;
  }
  return kept;
}

// Tells how a reference from sec into discarded code is treated. Debugging sections quietly use
// the kept copy, the two exception tables do neither, and other sections both complain and use the
// kept copy.
unsigned int _qel_elf_default_action_discarded(qel_section *sec) {
  if (sec->flags & sec_debugging)
    return discarded_use_kept;
  if (strcmp(sec->name, ".eh_frame") == 0 || strcmp(sec->name, ".ruv_except_table") == 0)
    return 0;
  return discarded_complain | discarded_use_kept;
}

namespace {

// The input's first ".eh_frame" that takes part in the output.
qel_section *first_kept_eh_frame(qel_file *file) {
  for (qel_section *s = qel_get_section_by_name(file, ".eh_frame"); s != nullptr; s = qel_get_next_section_by_name(s))
    if (s->size != 0 && !(s->output_section != nullptr && qel_is_abs_section(s->output_section)))
      return s;
  return nullptr;
}

// Parses an input's frames. Garbage collection parses every input before
// the dynamic sections are sized, when linker-made frames (the PLT's) are
// still empty; those are parsed now, so that they are edited and counted
// in the frame-header table like the others.
void parse_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie,
                    eh_frame_scan *scan) {
  eh_frame_hdr_info *hi = &elf_hash_table(info)->eh_info;
  bool late = hi->parsed_eh_frames && (sec->flags & sec_linker_created) != 0 && sec->sec_info_kind == sec_info_none;
  // The flag is cleared just for this call, so that the parser does not take the section for one
  // already handled, and is set again afterwards.
  if (late)
    hi->parsed_eh_frames = false;
  _qel_elf_parse_eh_frame_scanned(file, info, sec, cookie, scan);
  if (late)
    hi->parsed_eh_frames = true;
}

// What workers found in the frame sections of one input, in the order the
// pass takes them.
using frame_scans = std::vector<std::unique_ptr<eh_frame_scan>>;

void scan_frames(qel_file *file, qel_link_info *info, frame_scans *out) {
  // Walks the sections just as the loop in qel_elf_discard_info does, which keeps the scans in the
  // order they are taken.
  for (qel_section *s = first_kept_eh_frame(file); s != nullptr; s = qel_get_next_section_by_name(s))
    out->push_back(_qel_elf_scan_eh_frame(file, info, s));
}

// The scan of `sec` among an input's, or null.
eh_frame_scan *scan_of(frame_scans *scans, size_t *next, const qel_section *sec) {
  // The search resumes behind the last scan handed out, and a failed search leaves the position
  // alone. Null tells the parser that no scan was prepared.
  for (size_t k = *next; k < scans->size(); k++) {
    if ((*scans)[k] != nullptr && (*scans)[k]->section == sec) {
      *next = k + 1;
      return (*scans)[k].get();
    }
  }
  return nullptr;
}

qel_section *merged_stabs(qel_file *file) {
  qel_section *s = qel_get_section_by_name(file, ".stab");
  if (s == nullptr || s->size == 0 || (s->output_section != nullptr && qel_is_abs_section(s->output_section)) ||
      s->sec_info_kind != sec_info_stabs || s->format_data == nullptr)
    return nullptr;
  return s;
}

}  // namespace

// Tells whether the relocation at offset refers to something discarded. The position in the cookie
// is kept between calls, so callers must ask for rising offsets; a match does not move it on, and
// the same offset may be asked for again.
bool qel_elf_reloc_symbol_deleted_p(qel_vma offset, void *cookie_arg) {
  auto *rcookie = static_cast<elf_reloc_cookie *>(cookie_arg);
  // With a bad symbol table the relocations are searched from the start and to the end each time,
  // without relying on their order.
  if (rcookie->bad_symtab)
    rcookie->rel = rcookie->rels;
  for (; rcookie->rel < rcookie->relend; rcookie->rel++) {
    if (!rcookie->bad_symtab && rcookie->rel->r_offset > offset)
      return false;
    if (rcookie->rel->r_offset != offset)
      continue;
    uint64_t r_symndx = rcookie->rel->r_info >> rcookie->r_sym_shift;
    // A relocation against symbol 0 names no symbol, and its entry is treated as deleted.
    if (r_symndx == 0)
      return true;
    // Indices past the local symbols are global; the binding test also catches globals mixed in
    // among the locals.
    if (r_symndx >= rcookie->locsymcount || rcookie->locsyms == nullptr ||
        ELF_ST_BIND(rcookie->locsyms[r_symndx].st_info) != STB_LOCAL) {
      elf_link_hash_entry *h = elf_reloc_cookie_global(rcookie, r_symndx);
      if (h == nullptr)
        return false;
      h = elf_follow_link(h);
      return elf_defined(h) && h->root.u.def.section != nullptr && discarded_section(h->root.u.def.section);
    }
    qel_section *isec = qel_section_from_elf_index(rcookie->input_file, rcookie->locsyms[r_symndx].st_shndx);
    return isec != nullptr && discarded_section(isec);
  }
  return false;
}

// Returns whether any section was edited. A false result also covers the case where a cookie could
// not be set up.
bool qel_elf_discard_info(qel_file *output, qel_link_info *info) {
  if (info->traditional_format || !is_elf_hash_table(info->hash))
    return false;
  bool changed = false;
  bool failed = false;
  _qel_elf_begin_eh_frame_parsing(info);
  // Workers parse the inputs' frame sections ahead of the pass, unless
  // garbage collection parsed them already; the pass takes over what they
  // made and parses the rest itself.
  std::vector<qel_file *> framed;
  if (!elf_hash_table(info)->eh_info.parsed_eh_frames)
    for (qel_file *abfd = info->input_files; abfd != nullptr; abfd = abfd->link_next)
      if (is_elf_file(abfd) && first_kept_eh_frame(abfd) != nullptr)
        framed.push_back(abfd);
  // Sized before the workers start, so each one fills its own slot and the vector never moves.
  // Both vectors are declared before ahead, which holds references to them, and so outlive it.
  std::vector<frame_scans> scans(framed.size());
  input_scans ahead(framed, [&framed, &scans, info](size_t i) { scan_frames(framed[i], info, &scans[i]); });
  size_t scanned = 0;
  for (qel_file *abfd = info->input_files; abfd != nullptr; abfd = abfd->link_next) {
    if (!is_elf_file(abfd))
      continue;
    const elf_backend_data *bed = get_elf_backend_data(abfd);
    // Relocatable links edit frames too (without merging CIEs): an FDE
    // left for removed code would keep a relocation against nothing.
    qel_section *eh = first_kept_eh_frame(abfd);
    frame_scans *found = nullptr;
    // framed was collected in input order, so a single index follows this loop.
    if (ahead.active() && scanned < framed.size() && framed[scanned] == abfd) {
      ahead.reach(scanned);
      found = &scans[scanned++];
    }
    size_t next_scan = 0;
    qel_section *stab = merged_stabs(abfd);
    if (eh == nullptr && stab == nullptr && bed->discard_info == nullptr)
      continue;
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie(&cookie, info, abfd)) {
      // Reported: the link fails. The frame parsing still ends.
      changed = false;
      failed = true;
      break;
    }
    // Without relocations no stab can lead into a discarded section, so there is nothing to edit.
    if (stab != nullptr && stab->reloc_count != 0 && init_reloc_cookie_rels(&cookie, info, abfd, stab)) {
      if (_qel_discard_section_stabs(abfd, stab, elf_section_data_of(stab)->sec_info, qel_elf_reloc_symbol_deleted_p,
                                     &cookie))
        changed = true;
      fini_reloc_cookie_rels(&cookie, stab);
    }
    for (qel_section *s = eh; s != nullptr && init_reloc_cookie_rels(&cookie, info, abfd, s);
         s = qel_get_next_section_by_name(s)) {
      parse_eh_frame(abfd, info, s, &cookie, found != nullptr ? scan_of(found, &next_scan, s) : nullptr);
      if (_qel_elf_discard_section_eh_frame(abfd, info, s, qel_elf_reloc_symbol_deleted_p, &cookie))
        changed = true;
      fini_reloc_cookie_rels(&cookie, s);
    }
    if (bed->discard_info != nullptr && bed->discard_info(abfd, &cookie, info))
      changed = true;
    fini_reloc_cookie(&cookie, abfd);
  }
  _qel_elf_end_eh_frame_parsing(info);
  // The inputs' frames, relocations and symbols are read again as the
  // inputs are linked.
  qel_release_archived_pages(info->input_files);
  if (failed)
    return false;
  // The frame-header table depends on the frames that remain, so it is handled after all inputs,
  // and only in a final link.
  if (info->eh_frame_hdr && !info->relocatable && _qel_elf_discard_section_eh_frame_hdr(output, info))
    changed = true;
  return changed;
}
