// Wildcard placement.  Every wild statement walks the loaded files (archive
// members one by one, never the archive itself), offers each section that
// one of its specs matches to a callback, and the placing callback attaches
// the section to the statement's output section in script order, or in the
// order SORT asks for.
//
// The statement model gives a wild statement of one to four plain or
// prefix specs that cannot match one section twice a shortcut walker; the
// shortcuts look plain names up in the file's section table and give the
// general walker's result in the general walker's order.
//
// A file with many sections keeps an index of them sorted by name, so a
// statement visits only the sections whose names can match one of its
// specs (the names equal to a plain spec, or starting with a pattern's
// literal head), in the file's own order: the callbacks see exactly what a
// walk over every section would give them.
#include "vy/link/vywild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "qel/core/archive.h"
#include "support/filenames.h"
#include "support/fnmatch.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/link/vyload.h"
#include "vy/vymisc.h"

#define VY_MODULE "vy/vywild"

sort_kind sort_section;
output_section_statement *default_common_section;
bool stripped_excluded_sections;

namespace {

bool has_wildcard(const char *name) {
  return std::strpbrk(name, "?*[") != nullptr;
}

bool is_archive_member(const input_statement *f) {
  return f->the_qel != nullptr && f->the_qel->my_archive != nullptr;
}

// A file pattern "archive:member" against a statement.
bool archive_path_matches(const char *pattern, const char *sep, const input_statement *f) {
  if (sep[1] != '\0' && name_match(sep + 1, f->filename) != 0)
    return false;
  bool member = is_archive_member(f);
  if (sep == pattern)
    return !member;
  if (!member)
    return false;
  char *archive_part = xstrndup(pattern, static_cast<size_t>(sep - pattern));
  bool match = name_match(archive_part, f->the_qel->my_archive->filename) == 0;
  free(archive_part);
  return match;
}

bool excluded_by_file(const wildcard_list *sec, const input_statement *file) {
  for (name_list *p = sec->spec.exclude_name_list; p != nullptr; p = p->next) {
    const char *sep = std::strchr(p->name, link_info.path_separator);
    if (sep != nullptr) {
      if (archive_path_matches(p->name, sep, file))
        return true;
    } else if (name_match(p->name, file->filename) == 0 ||
               (is_archive_member(file) && name_match(p->name, file->the_qel->my_archive->filename) == 0)) {
      return true;
    }
  }
  return false;
}

void consider_section(wild_statement *ptr, input_statement *file, qel_section *s, wildcard_list *sec,
                      walk_wild_callback callback, void *data) {
  if (sec != nullptr && excluded_by_file(sec, file))
    return;
  callback(ptr, sec, s, ptr->section_flag_list, file, data);
}

void walk_one_file(wild_statement *s, input_statement *f, walk_wild_callback callback, void *data) {
  if (s->walk_handler != nullptr)
    s->walk_handler(s, f, callback, data);
  else
    walk_wild_section_general(s, f, callback, data);
}

void walk_wild_file(wild_statement *s, input_statement *f, walk_wild_callback callback, void *data) {
  if (f->flags.just_syms || f->the_qel == nullptr)
    return;
  if (qel_check_format(f->the_qel, format_archive)) {
    // Only the members added to the link carry their statement.
    for (qel_file *member = qel_openr_next_archived_file(f->the_qel, nullptr); member != nullptr;
         member = qel_openr_next_archived_file(f->the_qel, member)) {
      if (member->usrdata != nullptr)
        walk_one_file(s, static_cast<input_statement *>(member->usrdata), callback, data);
    }
  } else {
    walk_one_file(s, f, callback, data);
  }
}

// The link field before which a newly matched section goes, or null to
// append it.
lang_statement_union **wild_sort(wild_statement *wild, wildcard_list *sec, input_statement *file,
                                 qel_section *section) {
  if (!wild->filenames_sorted && (sec == nullptr || sec->spec.sorted == sort_none))
    return nullptr;
  lang_statement_union **l;
  for (l = &wild->children.head; *l != nullptr; l = &(*l)->header.next) {
    if ((*l)->header.kind != stmt_input_section)
      continue;
    qel_section *other = (*l)->input_section.section;
    if (wild->filenames_sorted) {
      bool fa = file->the_qel->my_archive != nullptr;
      bool la = other->owner->my_archive != nullptr;
      const char *fn = fa ? file->the_qel->my_archive->filename : file->filename;
      const char *ln = la ? other->owner->my_archive->filename : other->owner->filename;
      int i = filename_cmp(fn, ln);
      if (i > 0)
        continue;
      if (i < 0)
        break;
      if (fa || la) {
        fn = fa ? file->filename : fn;
        ln = la ? other->owner->filename : ln;
        i = filename_cmp(fn, ln);
        if (i > 0)
          continue;
        if (i < 0)
          break;
      }
    }
    if (sec != nullptr && sec->spec.sorted != sort_none && sec->spec.sorted != sort_never &&
        compare_section(sec->spec.sorted, section, other) < 0)
      break;
  }
  return *l == nullptr ? nullptr : l;
}

void output_section_callback(wild_statement *ptr, wildcard_list *sec, qel_section *section,
                             section_flag_info *flag_info, input_statement *file, void *output) {
  output_section_statement *os = static_cast<output_section_statement *>(output);
  if (unique_section_p(section, os))
    return;
  lang_statement_union **before = wild_sort(ptr, sec, file, section);
  if (before == nullptr) {
    lang_add_section(&ptr->children, section, flag_info, os);
    return;
  }
  lang_statement_list list;
  lang_list_init(&list);
  lang_add_section(&list, section, flag_info, os);
  if (list.head != nullptr) {
    VY_ASSERT(list.head->header.next == nullptr);
    list.head->header.next = *before;
    *before = list.head;
  }
}

void check_section_callback(wild_statement *, wildcard_list *, qel_section *section, section_flag_info *,
                            input_statement *, void *output) {
  output_section_statement *os = static_cast<output_section_statement *>(output);
  if (unique_section_p(section, os))
    return;
  if (section->output_section == nullptr && (section->flags & sec_readonly) == 0)
    os->all_input_readonly = false;
}

void gc_section_callback(wild_statement *, wildcard_list *, qel_section *section, section_flag_info *,
                         input_statement *, void *) {
  section->flags |= sec_keep;
}

void map_wild(wild_statement *s, output_section_statement *os) {
  if (os == nullptr)
    return;
  walk_wild(s, output_section_callback, os);
  if (default_common_section != nullptr)
    return;
  for (wildcard_list *sec = s->section_list; sec != nullptr; sec = sec->next)
    if (sec->spec.name != nullptr && std::strcmp(sec->spec.name, "COMMON") == 0) {
      default_common_section = os;
      break;
    }
}

void map_data_statement(data_statement *d, output_section_statement *os) {
  exp_init_os(d->exp);
  if (os == nullptr)
    return;
  flagword flags = sec_has_contents;
  switch (os->sectype) {
  case sectype_normal:
  case sectype_overlay: flags |= sec_alloc | sec_load; break;
  case sectype_noalloc: break;
  case sectype_noload:
    if (link_info.output_file->target->flavour == flavour_elf)
      flags = sec_alloc | sec_never_load;
    else
      flags = sec_has_contents | sec_never_load;
    break;
  }
  if (os->qel_section == nullptr)
    init_os(os, flags);
  else
    os->qel_section->flags |= flags;
}

void map_address_statement(address_statement *a) {
  if (a->segment != nullptr && a->segment->used)
    return;
  // Made here so that a section given an address on the command line goes
  // after the script's sections, not among the orphans.
  output_section_statement *os = lang_output_section_statement_lookup(a->section_name, 0, true);
  os->addr_tree = a->address;
  if (os->qel_section == nullptr)
    init_os(os, 0);
}

void map_output_section(output_section_statement *os, const char *target) {
  if (os->constraint != 0) {
    if (os->constraint != ONLY_IF_RO && os->constraint != ONLY_IF_RW)
      return;
    os->all_input_readonly = true;
    check_input_sections(os->children.head, os);
    if (os->all_input_readonly != (os->constraint == ONLY_IF_RO)) {
      os->constraint = constraint_off;
      return;
    }
  }
  map_input_to_output_sections(os->children.head, target, os);
}

}  // namespace

namespace {

// The sections of one file in list order, and their positions sorted by
// name (then position).  Valid while the file's list keeps its first and
// last sections and its count; sections are only appended to input files.
struct section_index {
  qel_section *first = nullptr;
  qel_section *last = nullptr;
  unsigned count = 0;
  bool usable = false;
  std::vector<qel_section *> order;
  struct named {
    const char *name;
    uint32_t pos;
  };
  std::vector<named> by_name;  // the names beside the positions: one miss less per probe
};

// Files with fewer sections are walked directly.
constexpr unsigned index_min_sections = 16;

std::unordered_map<const qel_file *, section_index> section_indexes;
std::vector<uint32_t> candidate_buffer;

const section_index *file_section_index(qel_file *file) {
  if (file->section_count < index_min_sections)
    return nullptr;
  section_index &ix = section_indexes[file];
  if (ix.first == file->sections && ix.last == file->section_last && ix.count == file->section_count &&
      !ix.order.empty())
    return ix.usable ? &ix : nullptr;
  ix.first = file->sections;
  ix.last = file->section_last;
  ix.count = file->section_count;
  ix.order.clear();
  ix.by_name.clear();
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    ix.order.push_back(s);
  // A list that disagrees with its count is walked directly.
  ix.usable = ix.order.size() == file->section_count && !ix.order.empty() && ix.order.size() <= UINT32_MAX;
  if (ix.order.empty())
    ix.order.push_back(nullptr);
  if (!ix.usable)
    return nullptr;
  ix.by_name.resize(ix.order.size());
  for (uint32_t i = 0; i < ix.by_name.size(); i++)
    ix.by_name[i] = {ix.order[i]->name, i};
  std::sort(ix.by_name.begin(), ix.by_name.end(), [](const section_index::named &a, const section_index::named &b) {
    int c = std::strcmp(a.name, b.name);
    return c != 0 ? c < 0 : a.pos < b.pos;
  });
  return &ix;
}

// Adds the positions of the sections whose names start with the `len`
// bytes of `head` (or equal `head` when `exact`).
void add_candidates(const section_index &ix, const char *head, size_t len, bool exact, std::vector<uint32_t> &out) {
  // Names below every name starting with the head come first in the sorted
  // order.
  auto it =
      std::lower_bound(ix.by_name.begin(), ix.by_name.end(), head, [len](const section_index::named &e, const char *h) {
        return std::strncmp(e.name, h, len) < 0;
      });
  for (; it != ix.by_name.end(); ++it) {
    if (std::strncmp(it->name, head, len) != 0)
      break;
    if (exact && it->name[len] != '\0')
      break;
    out.push_back(it->pos);
  }
}

// The literal head of a section pattern: the bytes before its first
// wildcard or escape.
size_t literal_head(const char *pattern) {
  return std::strcspn(pattern, "?*[\\");
}

// The positions, in list order, of the sections of `ix` that one of the
// specs of `list` may match; false when every section may match.
bool spec_candidates(const section_index &ix, wildcard_list *list, std::vector<uint32_t> &out) {
  out.clear();
  if (list == nullptr)
    return false;
  for (wildcard_list *sec = list; sec != nullptr; sec = sec->next) {
    const char *name = sec->spec.name;
    if (name == nullptr)
      return false;
    if (!has_wildcard(name)) {
      add_candidates(ix, name, std::strlen(name), true, out);
      continue;
    }
    size_t head = literal_head(name);
    if (head == 0)
      return false;
    add_candidates(ix, name, head, false, out);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

void general_one_section(wild_statement *ptr, input_statement *file, qel_section *s, walk_wild_callback callback,
                         void *data) {
  wildcard_list *sec = ptr->section_list;
  if (sec == nullptr)
    consider_section(ptr, file, s, nullptr, callback, data);
  for (; sec != nullptr; sec = sec->next) {
    if (sec->spec.name == nullptr || name_match(sec->spec.name, s->name) == 0)
      consider_section(ptr, file, s, sec, callback, data);
  }
}

}  // namespace

int name_match(const char *pattern, const char *name) {
  const char *first = std::strpbrk(pattern, "?*[");
  if (first == nullptr)
    return std::strcmp(pattern, name);
  // "head*tail" with no other wildcard or escape: the name must start with
  // the head and end with the tail, without the two overlapping.
  if (*first == '*' && std::strpbrk(first + 1, "?*[\\") == nullptr) {
    size_t head = static_cast<size_t>(first - pattern);
    if (std::memchr(pattern, '\\', head) == nullptr) {
      if (std::strncmp(pattern, name, head) != 0)
        return FNM_NOMATCH;
      const char *tail = first + 1;
      size_t tail_len = std::strlen(tail);
      size_t rest = std::strlen(name + head);
      if (rest < tail_len)
        return FNM_NOMATCH;
      return std::memcmp(name + head + rest - tail_len, tail, tail_len) == 0 ? 0 : FNM_NOMATCH;
    }
  }
  return fnmatch(pattern, name, 0);
}

void walk_wild_section_general(wild_statement *ptr, input_statement *file, walk_wild_callback callback, void *data) {
  if (file->flags.just_syms)
    return;
  const section_index *ix = file_section_index(file->the_qel);
  // The buffer is taken, not shared, in case a callback walks again.
  std::vector<uint32_t> candidates;
  candidates.swap(candidate_buffer);
  bool indexed = ix != nullptr && spec_candidates(*ix, ptr->section_list, candidates);
  if (indexed)
    for (uint32_t pos : candidates)
      general_one_section(ptr, file, ix->order[pos], callback, data);
  candidates.swap(candidate_buffer);
  if (indexed)
    return;
  for (qel_section *s = file->the_qel->sections; s != nullptr; s = s->next)
    general_one_section(ptr, file, s, callback, data);
}

namespace {

// A prefix pattern ("name*", at least four characters before the star)
// against a section name; `prefix` is the length before the star.
bool match_simple_wild(const char *pattern, size_t prefix, const char *name) {
  return name[0] == pattern[0] && std::strncmp(pattern, name, prefix) == 0;
}

size_t simple_wild_prefix(const char *pattern) {
  return static_cast<size_t>(std::strchr(pattern, '*') - pattern);
}

// The shortcut walk: `plain` specs without wildcards first in handler_data,
// then `wild` prefix specs; no two can match one section, so each section
// goes to at most one spec, in the order the general walk would give.
void walk_specialised(wild_statement *ptr, input_statement *file, walk_wild_callback callback, void *data, int plain,
                      int wild) {
  if (file->flags.just_syms)
    return;
  qel_section *found[4] = {};
  for (int i = 0; i < plain; i++) {
    qel_section *s = qel_get_section_by_name(file->the_qel, ptr->handler_data[i]->spec.name);
    // Two sections of the name: the general walk keeps their order.
    if (s != nullptr && qel_get_next_section_by_name(s) != nullptr) {
      walk_wild_section_general(ptr, file, callback, data);
      return;
    }
    found[i] = s;
  }
  if (wild == 0) {
    if (found[0] != nullptr)
      consider_section(ptr, file, found[0], ptr->handler_data[0], callback, data);
    return;
  }
  size_t prefix[2] = {};
  for (int j = 0; j < wild; j++)
    prefix[j] = simple_wild_prefix(ptr->handler_data[plain + j]->spec.name);
  auto one_section = [&](qel_section *s) {
    bool taken = false;
    for (int i = 0; i < plain && !taken; i++)
      if (s == found[i]) {
        consider_section(ptr, file, s, ptr->handler_data[i], callback, data);
        taken = true;
      }
    for (int j = 0; j < wild && !taken; j++) {
      wildcard_list *spec = ptr->handler_data[plain + j];
      if (match_simple_wild(spec->spec.name, prefix[j], s->name)) {
        consider_section(ptr, file, s, spec, callback, data);
        taken = true;
      }
    }
  };
  const section_index *ix = file_section_index(file->the_qel);
  if (ix != nullptr) {
    std::vector<uint32_t> candidates;
    candidates.swap(candidate_buffer);
    candidates.clear();
    for (int i = 0; i < plain; i++) {
      const char *name = ptr->handler_data[i]->spec.name;
      add_candidates(*ix, name, std::strlen(name), true, candidates);
    }
    for (int j = 0; j < wild; j++)
      add_candidates(*ix, ptr->handler_data[plain + j]->spec.name, prefix[j], false, candidates);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (uint32_t pos : candidates)
      one_section(ix->order[pos]);
    candidates.swap(candidate_buffer);
    return;
  }
  for (qel_section *s = file->the_qel->sections; s != nullptr; s = s->next)
    one_section(s);
}

}  // namespace

void walk_wild_section_specs1_wild0(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data) {
  walk_specialised(ptr, file, callback, data, 1, 0);
}
void walk_wild_section_specs1_wild1(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data) {
  walk_specialised(ptr, file, callback, data, 0, 1);
}
void walk_wild_section_specs2_wild1(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data) {
  walk_specialised(ptr, file, callback, data, 1, 1);
}
void walk_wild_section_specs3_wild2(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data) {
  walk_specialised(ptr, file, callback, data, 1, 2);
}
void walk_wild_section_specs4_wild2(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data) {
  walk_specialised(ptr, file, callback, data, 2, 2);
}

namespace {

// The link-wide candidate index.  Built once the script's wild statements
// exist and the inputs are loaded: every section of every loaded file is
// matched, once, against a trie of the literal heads of all specs of all
// statements (a plain name must equal its head, a pattern start with it),
// and lands in the candidate list of each statement that may take it, in
// file order and then section order (for a statement of the general walker
// only when one of its patterns matches it).  A statement then visits only its
// candidates, grouped by file, and applies its own walker to them, so the
// callbacks see what a walk over every section of every file would give.
// A statement with a spec that can match any name (no name, or a pattern
// starting with a wildcard) is not indexed and walks every file.

struct indexed_file {
  input_statement *statement;
  qel_file *file;
  // The file's list when indexed; sections are only appended to inputs.
  qel_section *first;
  qel_section *last;
  unsigned count;
};

struct statement_candidates {
  std::vector<qel_section *> sections;
  // Beside each section, for a shortcut walker, 1 + the position in
  // handler_data of the spec that takes it; 0 when the walker must match.
  std::vector<uint8_t> specs;
  struct run {
    uint32_t file;  // index into link_index::files
    uint32_t end;   // one past the file's last candidate in `sections`
  };
  std::vector<run> runs;
};

struct head_node {
  std::vector<std::pair<unsigned char, uint32_t>> children;
  // Slots with a pattern whose head ends here; with the pattern when the
  // statement's walker matches by name_match, so that a name with the head
  // is only a candidate when the pattern matches it.
  struct pattern_slot {
    uint32_t slot;
    const char *pattern;
    uint8_t spec;  // as statement_candidates::specs
  };
  std::vector<pattern_slot> prefix_of;
  struct name_slot {
    uint32_t slot;
    uint8_t spec;  // as statement_candidates::specs
  };
  std::vector<name_slot> equal_to;  // slots with a plain name that ends here
};

struct link_index {
  bool built = false;
  bool usable = false;
  unsigned builds = 0;
  unsigned walking = 0;  // indexed walks under way
  int section_id_seen = 0;
  unsigned output_count_seen = 0;
  lang_statement_union *chain_head_seen = nullptr;
  lang_statement_union **chain_tail_seen = nullptr;
  std::vector<indexed_file> files;
  std::unordered_map<const wild_statement *, uint32_t> slots;
  std::vector<statement_candidates> candidates;
  std::vector<head_node> heads;
};

link_index wild_index;

// Rebuilding costs a pass over every section; a link that keeps adding
// input sections between walks falls back to the per-file walk.
constexpr unsigned max_index_builds = 4;

unsigned output_section_count() {
  return link_info.output_file != nullptr ? link_info.output_file->section_count : 0;
}

uint32_t head_child(link_index &ix, uint32_t node, unsigned char c) {
  for (const auto &kid : ix.heads[node].children)
    if (kid.first == c)
      return kid.second;
  uint32_t made = static_cast<uint32_t>(ix.heads.size());
  ix.heads.emplace_back();
  ix.heads[node].children.emplace_back(c, made);
  return made;
}

// The node of the first `len` bytes of `head`, made when missing.
uint32_t head_node_of(link_index &ix, const char *head, size_t len) {
  uint32_t node = 0;
  for (size_t i = 0; i < len; i++)
    node = head_child(ix, node, static_cast<unsigned char>(head[i]));
  return node;
}

// Whether every spec of the statement has a literal head to look for.
bool indexable(const wild_statement *w) {
  if (w->section_list == nullptr)
    return false;
  for (const wildcard_list *sec = w->section_list; sec != nullptr; sec = sec->next) {
    const char *name = sec->spec.name;
    if (name == nullptr)
      return false;
    if (has_wildcard(name) && literal_head(name) == 0)
      return false;
  }
  return w->walk_handler == walk_wild_section_general || w->walk_handler == walk_wild_section_specs1_wild0 ||
         w->walk_handler == walk_wild_section_specs1_wild1 || w->walk_handler == walk_wild_section_specs2_wild1 ||
         w->walk_handler == walk_wild_section_specs3_wild2 || w->walk_handler == walk_wild_section_specs4_wild2;
}

void register_statements(link_index &ix, lang_statement_union *s, bool *constructors_seen) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_wild: {
      wild_statement *w = &s->wild_statement;
      if (!indexable(w) || ix.slots.count(w) != 0)
        break;
      uint32_t slot = static_cast<uint32_t>(ix.candidates.size());
      ix.slots.emplace(w, slot);
      ix.candidates.emplace_back();
      // The shortcut walkers match prefixes byte by byte, not by
      // name_match (a backslash is no escape to them).
      bool general = w->walk_handler == walk_wild_section_general;
      for (wildcard_list *sec = w->section_list; sec != nullptr; sec = sec->next) {
        const char *name = sec->spec.name;
        uint8_t spec = 0;
        for (uint8_t k = 0; k < 4 && !general; k++)
          if (w->handler_data[k] == sec)
            spec = static_cast<uint8_t>(k + 1);
        if (has_wildcard(name)) {
          size_t head = literal_head(name);
          // The head is the walker's whole prefix unless an escape cut it.
          if (spec != 0 && head != simple_wild_prefix(name))
            spec = 0;
          uint32_t node = head_node_of(ix, name, head);
          ix.heads[node].prefix_of.push_back({slot, general ? name : nullptr, spec});
        } else {
          ix.heads[head_node_of(ix, name, std::strlen(name))].equal_to.push_back({slot, spec});
        }
      }
      break;
    }
    case stmt_constructors:
      if (!*constructors_seen) {
        *constructors_seen = true;
        register_statements(ix, constructor_list.head, constructors_seen);
      }
      break;
    case stmt_output_section:
      register_statements(ix, s->output_section_statement.children.head, constructors_seen);
      break;
    case stmt_group: register_statements(ix, s->group_statement.children.head, constructors_seen); break;
    default: break;
    }
  }
}

// Calls `take(slot, spec)` for every statement slot one of whose heads the
// name has (a slot may come twice).
template <typename F> void for_each_head_match(const link_index &ix, const char *name, F take) {
  uint32_t node = 0;
  for (size_t i = 0;; i++) {
    const head_node &here = ix.heads[node];
    for (const head_node::pattern_slot &p : here.prefix_of)
      if (p.pattern == nullptr || name_match(p.pattern, name) == 0)
        take(p.slot, p.spec);
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0) {
      for (const head_node::name_slot &e : here.equal_to)
        take(e.slot, e.spec);
      return;
    }
    uint32_t next = 0;
    for (const auto &kid : here.children)
      if (kid.first == c) {
        next = kid.second;
        break;
      }
    if (next == 0)
      return;
    node = next;
  }
}

void note_index_seen(link_index &ix) {
  ix.section_id_seen = section_id;
  ix.output_count_seen = output_section_count();
  ix.chain_head_seen = file_chain.head;
  ix.chain_tail_seen = file_chain.tail;
}

void build_link_index(link_index &ix) {
  ix.built = true;
  ix.usable = false;
  ix.builds++;
  ix.files.clear();
  ix.slots.clear();
  ix.candidates.clear();
  ix.heads.clear();
  ix.heads.emplace_back();
  note_index_seen(ix);
  if (ix.builds > max_index_builds)
    return;
  bool constructors_seen = false;
  register_statements(ix, statement_list.head, &constructors_seen);
  for (lang_statement_union *u = file_chain.head; u != nullptr; u = u->input_statement.next_loaded) {
    input_statement *f = &u->input_statement;
    if (f->flags.just_syms || f->the_qel == nullptr)
      continue;
    // Archives are walked member by member by the per-file walk.
    if (qel_check_format(f->the_qel, format_archive))
      return;
    qel_file *file = f->the_qel;
    if (ix.files.size() >= UINT32_MAX)
      return;
    uint32_t ordinal = static_cast<uint32_t>(ix.files.size());
    ix.files.push_back({f, file, file->sections, file->section_last, file->section_count});
    for (qel_section *s = file->sections; s != nullptr; s = s->next) {
      for_each_head_match(ix, s->name, [&](uint32_t slot, uint8_t spec) {
        statement_candidates &c = ix.candidates[slot];
        if (!c.sections.empty() && c.sections.back() == s) {
          if (c.specs.back() != spec)
            c.specs.back() = 0;
          return;
        }
        if (c.runs.empty() || c.runs.back().file != ordinal)
          c.runs.push_back({ordinal, 0});
        c.sections.push_back(s);
        c.specs.push_back(spec);
        c.runs.back().end = static_cast<uint32_t>(c.sections.size());
      });
    }
  }
  for (statement_candidates &c : ix.candidates)
    if (c.sections.size() > UINT32_MAX)
      return;
  ix.usable = true;
}

// Whether the index still describes the loaded files.  New sections bump
// the section counter; when every one of them went to the output file
// (mapping makes output sections) the inputs are unchanged, otherwise each
// file's list is compared with what was indexed.
bool link_index_current(link_index &ix) {
  if (file_chain.head != ix.chain_head_seen || file_chain.tail != ix.chain_tail_seen)
    return false;
  unsigned outputs = output_section_count();
  if (section_id == ix.section_id_seen && outputs == ix.output_count_seen)
    return true;
  long made = static_cast<long>(section_id) - ix.section_id_seen;
  long made_outputs = static_cast<long>(outputs) - static_cast<long>(ix.output_count_seen);
  if (made != made_outputs) {
    for (const indexed_file &f : ix.files)
      if (f.file->sections != f.first || f.file->section_last != f.last || f.file->section_count != f.count)
        return false;
  }
  note_index_seen(ix);
  return true;
}

struct specialised_shape {
  walk_wild_section_handler handler;
  int plain;
  int wild;
};

constexpr specialised_shape specialised_shapes[] = {
    {walk_wild_section_specs1_wild0, 1, 0}, {walk_wild_section_specs1_wild1, 0, 1},
    {walk_wild_section_specs2_wild1, 1, 1}, {walk_wild_section_specs3_wild2, 1, 2},
    {walk_wild_section_specs4_wild2, 2, 2},
};

// One file's candidates through the statement's own walker.
// The shortcut walk over candidates whose specs are all known: no name is
// read.  False when two sections have one plain spec's name (the general
// walk keeps their order).
bool walk_tagged_candidates(wild_statement *ptr, const specialised_shape *shape, input_statement *file,
                            qel_section *const *begin, qel_section *const *end, const uint8_t *specs,
                            walk_wild_callback callback, void *data) {
  qel_section *found[4] = {};
  size_t n = static_cast<size_t>(end - begin);
  for (size_t k = 0; k < n; k++) {
    int i = specs[k] - 1;
    if (i >= shape->plain)
      continue;
    if (found[i] != nullptr)
      return false;
    found[i] = begin[k];
  }
  if (shape->wild == 0) {
    if (found[0] != nullptr)
      consider_section(ptr, file, found[0], ptr->handler_data[0], callback, data);
    return true;
  }
  for (size_t k = 0; k < n; k++)
    consider_section(ptr, file, begin[k], ptr->handler_data[specs[k] - 1], callback, data);
  return true;
}

void walk_candidates(wild_statement *ptr, input_statement *file, qel_section *const *begin, qel_section *const *end,
                     const uint8_t *specs, walk_wild_callback callback, void *data) {
  const specialised_shape *shape = nullptr;
  for (const specialised_shape &k : specialised_shapes)
    if (k.handler == ptr->walk_handler)
      shape = &k;
  if (shape != nullptr && std::find(specs, specs + (end - begin), 0) == specs + (end - begin) &&
      walk_tagged_candidates(ptr, shape, file, begin, end, specs, callback, data))
    return;
  if (shape != nullptr) {
    // The sections of a plain name are all among the candidates (a file's
    // section table holds exactly the sections of its list).
    qel_section *found[4] = {};
    bool general = false;
    for (int i = 0; i < shape->plain && !general; i++) {
      const char *name = ptr->handler_data[i]->spec.name;
      for (qel_section *const *p = begin; p != end && !general; ++p)
        if (std::strcmp((*p)->name, name) == 0) {
          // Two sections of the name: the general walk keeps their order.
          general = found[i] != nullptr;
          found[i] = *p;
        }
    }
    if (!general) {
      if (shape->wild == 0) {
        if (found[0] != nullptr)
          consider_section(ptr, file, found[0], ptr->handler_data[0], callback, data);
        return;
      }
      size_t prefix[2] = {};
      for (int j = 0; j < shape->wild; j++)
        prefix[j] = simple_wild_prefix(ptr->handler_data[shape->plain + j]->spec.name);
      for (qel_section *const *p = begin; p != end; ++p) {
        qel_section *s = *p;
        bool taken = false;
        for (int i = 0; i < shape->plain && !taken; i++)
          if (s == found[i]) {
            consider_section(ptr, file, s, ptr->handler_data[i], callback, data);
            taken = true;
          }
        for (int j = 0; j < shape->wild && !taken; j++) {
          wildcard_list *spec = ptr->handler_data[shape->plain + j];
          if (match_simple_wild(spec->spec.name, prefix[j], s->name)) {
            consider_section(ptr, file, s, spec, callback, data);
            taken = true;
          }
        }
      }
      return;
    }
  }
  for (qel_section *const *p = begin; p != end; ++p)
    general_one_section(ptr, file, *p, callback, data);
}

// The walk of a statement through the index; false when the statement or
// the link is not indexed (the caller walks every file).
bool walk_wild_indexed(wild_statement *s, walk_wild_callback callback, void *data) {
  link_index &ix = wild_index;
  bool current = ix.built && ix.usable && link_index_current(ix);
  if (!current) {
    // A walk from inside a callback must not rebuild what its caller reads.
    if (ix.walking != 0 || (ix.built && !ix.usable))
      return false;
    build_link_index(ix);
    if (!ix.usable)
      return false;
  }
  auto found = ix.slots.find(s);
  if (found == ix.slots.end())
    return false;
  const char *file_spec = s->filename;
  const char *sep = file_spec != nullptr ? std::strchr(file_spec, link_info.path_separator) : nullptr;
  const statement_candidates &c = ix.candidates[found->second];
  struct walking_scope {
    unsigned &depth;
    explicit walking_scope(unsigned &d) : depth(d) { depth++; }
    ~walking_scope() { depth--; }
  } scope(ix.walking);
  uint32_t begin = 0;
  for (const statement_candidates::run &run : c.runs) {
    input_statement *f = ix.files[run.file].statement;
    bool wanted = file_spec == nullptr ||
                  (sep != nullptr ? archive_path_matches(file_spec, sep, f) : fnmatch(file_spec, f->filename, 0) == 0);
    if (wanted)
      walk_candidates(s, f, c.sections.data() + begin, c.sections.data() + run.end, c.specs.data() + begin, callback,
                      data);
    begin = run.end;
  }
  return true;
}

}  // namespace

void walk_wild(wild_statement *s, walk_wild_callback callback, void *data) {
  const char *file_spec = s->filename;
  bool by_pattern =
      file_spec == nullptr || std::strchr(file_spec, link_info.path_separator) != nullptr || has_wildcard(file_spec);
  if (by_pattern && walk_wild_indexed(s, callback, data))
    return;
  if (file_spec == nullptr) {
    for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded)
      walk_wild_file(s, &f->input_statement, callback, data);
    return;
  }
  const char *sep = std::strchr(file_spec, link_info.path_separator);
  if (sep != nullptr) {
    for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded)
      if (archive_path_matches(file_spec, sep, &f->input_statement))
        walk_wild_file(s, &f->input_statement, callback, data);
  } else if (has_wildcard(file_spec)) {
    for (lang_statement_union *f = file_chain.head; f != nullptr; f = f->input_statement.next_loaded)
      if (fnmatch(file_spec, f->input_statement.filename, 0) == 0)
        walk_wild_file(s, &f->input_statement, callback, data);
  } else {
    input_statement *f = lookup_name(file_spec);
    if (f != nullptr)
      walk_wild_file(s, f, callback, data);
  }
}

unsigned long get_init_priority(const char *name) {
  auto number_after = [](const char *text, unsigned long *value) {
    if (*text == '\0')
      return false;
    for (const char *p = text; *p != '\0'; p++)
      if (*p < '0' || *p > '9')
        return false;
    char *end;
    *value = std::strtoul(text, &end, 10);
    return *end == '\0';
  };
  unsigned long value;
  if (std::strncmp(name, ".init_array.", 12) == 0 || std::strncmp(name, ".fini_array.", 12) == 0)
    return number_after(name + 12, &value) ? value : 0;
  if (std::strncmp(name, ".ctors.", 7) == 0 || std::strncmp(name, ".dtors.", 7) == 0)
    return number_after(name + 7, &value) ? 65535 - value : 0;
  return 0;
}

int compare_section(sort_kind sort, const qel_section *a, const qel_section *b) {
  auto by_alignment = [](const qel_section *x, const qel_section *y) {
    // The larger alignment first.
    if (x->alignment_power == y->alignment_power)
      return 0;
    return x->alignment_power > y->alignment_power ? -1 : 1;
  };
  int ret;
  switch (sort) {
  case sort_by_name: return std::strcmp(a->name, b->name);
  case sort_by_alignment: return by_alignment(a, b);
  case sort_by_name_alignment: ret = std::strcmp(a->name, b->name); return ret != 0 ? ret : by_alignment(a, b);
  case sort_by_alignment_name: ret = by_alignment(a, b); return ret != 0 ? ret : std::strcmp(a->name, b->name);
  case sort_by_init_priority: {
    unsigned long pa = get_init_priority(a->name), pb = get_init_priority(b->name);
    if (pa != 0 && pb != 0 && pa != pb)
      return pa < pb ? -1 : 1;
    return std::strcmp(a->name, b->name);
  }
  default: _qel_abort(VY_MODULE, __LINE__, "compare_section");
  }
}

bool unique_section_p(const qel_section *section, const output_section_statement *os) {
  if (link_info.relocatable && section->owner != nullptr && section->owner->target->is_group_section != nullptr &&
      section->owner->target->is_group_section(section->owner, section))
    return !(os != nullptr && std::strcmp(os->name, "/DISCARD/") == 0);
  for (name_list *u = unique_section_list; u != nullptr; u = u->next)
    if (name_match(u->name, section->name) == 0)
      return true;
  return false;
}

void lang_add_section(lang_statement_list *list, qel_section *section, section_flag_info *flag_info,
                      output_section_statement *output) {
  flagword flags = section->flags;
  bool discard = (flags & sec_exclude) != 0 || std::strcmp(output->name, "/DISCARD/") == 0 ||
                 ((link_info.strip == strip_debugger || link_info.strip == strip_all) && (flags & sec_debugging) != 0);
  if (discard) {
    if (section->output_section == nullptr)
      section->output_section = qel_abs_section_ptr;
    return;
  }
  if (flag_info != nullptr && !link_info.output_file->target->lookup_section_flags(&link_info, flag_info, section))
    return;
  if (section->output_section != nullptr)
    return;

  flags &= ~flagword(sec_never_load);
  if (!link_info.relocatable)
    flags &= ~flagword(sec_link_once | sec_link_duplicates | sec_reloc);
  switch (output->sectype) {
  case sectype_normal:
  case sectype_overlay: break;
  case sectype_noalloc: flags &= ~flagword(sec_alloc); break;
  case sectype_noload:
    flags &= ~flagword(sec_load);
    flags |= sec_never_load;
    // An ELF NOLOAD section keeps its addresses but takes no file space.
    if (link_info.output_file->target->flavour == flavour_elf)
      flags &= ~flagword(sec_has_contents);
    else
      flags &= ~flagword(sec_alloc);
    break;
  }

  if (output->qel_section == nullptr)
    init_os(output, flags);
  qel_section *out = output->qel_section;
  out->flags &= flags | ~flagword(sec_readonly);

  if (out->linker_has_input) {
    flags &= ~flagword(sec_readonly);
    if ((out->flags & (sec_merge | sec_strings)) != (flags & (sec_merge | sec_strings)) ||
        ((flags & sec_merge) != 0 && out->entsize != section->entsize)) {
      out->flags &= ~flagword(sec_merge | sec_strings);
      flags &= ~flagword(sec_merge | sec_strings);
    }
  }
  out->flags |= flags;
  if (!out->linker_has_input) {
    out->linker_has_input = 1;
    link_info.output_file->target->init_private_section_data(section->owner, section, link_info.output_file, out,
                                                             &link_info);
    if ((flags & sec_merge) != 0)
      out->entsize = section->entsize;
  }
  if (section->alignment_power > out->alignment_power)
    out->alignment_power = section->alignment_power;

  section->output_section = out;
  if (!link_info.relocatable && !stripped_excluded_sections) {
    // The output section's list of its input sections, in placement order.
    qel_section *last = out->link_order_tail.s;
    out->link_order_tail.s = section;
    section->link_order_head.s = nullptr;
    section->link_order_tail.s = last;
    if (last != nullptr)
      last->link_order_head.s = section;
    else
      out->link_order_head.s = section;
  }
  input_section_statement *statement =
      &new_statement(stmt_input_section, sizeof(input_section_statement), list)->input_section;
  statement->section = section;
}

void update_wild_statements(lang_statement_union *s) {
  if (sort_section == sort_none)
    return;
  VY_ASSERT(sort_section == sort_by_name || sort_section == sort_by_alignment);
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_wild:
      for (wildcard_list *sec = s->wild_statement.section_list; sec; sec = sec->next) {
        switch (sec->spec.sorted) {
        case sort_none: sec->spec.sorted = sort_section; break;
        case sort_by_name:
          if (sort_section == sort_by_alignment)
            sec->spec.sorted = sort_by_name_alignment;
          break;
        case sort_by_alignment:
          if (sort_section == sort_by_name)
            sec->spec.sorted = sort_by_alignment_name;
          break;
        default: break;
        }
      }
      break;
    case stmt_constructors: update_wild_statements(constructor_list.head); break;
    case stmt_output_section:
      if (std::strcmp(s->output_section_statement.name, ".init") != 0 &&
          std::strcmp(s->output_section_statement.name, ".fini") != 0)
        update_wild_statements(s->output_section_statement.children.head);
      break;
    case stmt_group: update_wild_statements(s->group_statement.children.head); break;
    default: break;
    }
  }
}

void check_input_sections(lang_statement_union *s, output_section_statement *output) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_wild:
      walk_wild(&s->wild_statement, check_section_callback, output);
      if (!output->all_input_readonly)
        return;
      break;
    case stmt_constructors:
      check_input_sections(constructor_list.head, output);
      if (!output->all_input_readonly)
        return;
      break;
    case stmt_group:
      check_input_sections(s->group_statement.children.head, output);
      if (!output->all_input_readonly)
        return;
      break;
    default: break;
    }
  }
}

void lang_gc_sections_1(lang_statement_union *s) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_wild:
      if (s->wild_statement.keep_sections)
        walk_wild(&s->wild_statement, gc_section_callback, nullptr);
      break;
    case stmt_constructors: lang_gc_sections_1(constructor_list.head); break;
    case stmt_output_section: lang_gc_sections_1(s->output_section_statement.children.head); break;
    case stmt_group: lang_gc_sections_1(s->group_statement.children.head); break;
    default: break;
    }
  }
}

void map_input_to_output_sections(lang_statement_union *s, const char *target, output_section_statement *os) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.kind) {
    case stmt_output_section: map_output_section(&s->output_section_statement, target); break;
    case stmt_wild: map_wild(&s->wild_statement, os); break;
    case stmt_constructors: map_input_to_output_sections(constructor_list.head, target, os); break;
    case stmt_group: map_input_to_output_sections(s->group_statement.children.head, target, os); break;
    case stmt_target: target = s->target_statement.target; break;
    case stmt_data: map_data_statement(&s->data_statement, os); break;
    case stmt_fill:
    case stmt_object_symbols:
    case stmt_reloc:
    case stmt_padding:
    case stmt_input:
      if (os != nullptr && os->qel_section == nullptr)
        init_os(os, 0);
      break;
    case stmt_assignment:
      if (os != nullptr && os->qel_section == nullptr)
        init_os(os, 0);
      exp_init_os(s->assignment_statement.exp);
      break;
    case stmt_address: map_address_statement(&s->address_statement); break;
    case stmt_input_section:
    case stmt_output:
    case stmt_insert: break;
    default: info_assert(VY_MODULE, __LINE__);
    }
  }
}
