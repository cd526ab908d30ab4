// The generic linker's symbol resolution: how an input's symbols enter the
// link hash table, and the action table that decides what happens when a
// new symbol meets an existing entry. Every conflict is reported through
// the driver's link callbacks; a callback's false result stops the
// addition, which then fails.
#include "qel/link/linker.h"

#include <cstdlib>
#include <cstring>

#include "qel/core/archive.h"
#include "qel/link/archive-scan.h"
#include "qel/core/libqel.h"

namespace {

// Enters input symbols into the link hash table and resolves them against what is already there.
// For an object, the symbols are read once and cached on the file, then
// generic_link_add_symbol_list passes each non-local one to _qel_generic_link_add_one_symbol;
// archives go through the archive scan instead. The symbol's row and the entry's type select an
// action from link_action_table, and some actions loop to apply a row again to a linked entry.
// References are tracked through the table's undefs list and each entry's undef_next, which the
// warning logic also reads.
constexpr const char *module = "qel/linker";

// The order of the tests matters. Indirect, warning and constructor symbols are recognised before
// the section is considered, and weak is tested before common, so a weak symbol in a common
// section counts as a weak definition.
link_row row_of(flagword flags, const qel_section *section) {
  if (qel_is_ind_section(section) || (flags & sym_indirect) != 0)
    return row_indirect;
  if (flags & sym_warning)
    return row_warning;
  if (flags & sym_constructor)
    return row_set;
  if (qel_is_und_section(section))
    return (flags & sym_weak) ? row_undefweak : row_undef;
  if (flags & sym_weak)
    return row_defweak;
  if (qel_is_com_section(section))
    return row_common;
  return row_def;
}

// Whether a defined name in collect mode is a global constructor ("I") or
// destructor ("D") of the form _GLOBAL_<c>I<c>... with any number of
// leading underscores. Never reads past the end of the name.
int collect_constructor_kind(const char *name) {
  if (name[0] != '_')
    return 0;
  const char *s = name + 1;
  while (*s == '_')
    s++;
  static const char prefix[] = "GLOBAL_";
  constexpr size_t prefix_len = sizeof prefix - 1;
  if (strncmp(s, prefix, prefix_len) != 0)
    return 0;
  // The three characters after the prefix must all be there.
  if (strnlen(s, prefix_len + 3) < prefix_len + 3)
    return 0;
  // For "_GLOBAL_$I$x" the characters after the prefix are "$I$", so the result is 'I'. In
  // "_GLOBAL_$I.x" the two separators differ and the result is 0.
  char c = s[prefix_len + 1];
  if ((c != 'I' && c != 'D') || s[prefix_len] != s[prefix_len + 2])
    return 0;
  return c;
}

// The last entry of the undefs list has a null undef_next, hence the test against the tail. An
// entry that points to itself is marked as referenced by the note actions below.
bool is_referenced(const link_hash_table *table, const link_hash_entry *h) {
  return h->undef_next != nullptr || h == table->undefs_tail;
}

// The common record of an entry turned common by a symbol of `size` bytes
// in `section` of `file`.
bool set_common(qel_link_info *info, qel_file *file, link_hash_entry *h, qel_section *section, qel_vma size) {
  // Size and alignment are written before the section is known, so on a false result the record is
  // only partly updated and the addition has to fail.
  h->u.c.size = size;
  h->u.c.common_info->alignment_power = qel_generic_common_alignment_power(size);
  qel_section *common = qel_generic_common_section_for(file, section);
  if (common == nullptr)
    return false;
  h->u.c.common_info->section = common;
  (void)info;
  return true;
}

}  // namespace

link_row qel_link_symbol_row(flagword flags, const qel_section *section) {
  return row_of(flags, section);
}

// Derives an alignment from the size, capped at 16: 8 bytes give power 3, 100 bytes give power 4.
unsigned int qel_generic_common_alignment_power(qel_size size) {
  unsigned int power = qel_log2(size);
  return power > 4 ? 4 : power;
}

// Finds a section in this file that can hold the common symbol. The shared common section is
// replaced by the file's own "COMMON", a section owned by another file by one of the same name
// here, and the file's own section is used as it is. Null means the section could not be made.
qel_section *qel_generic_common_section_for(qel_file *file, qel_section *section) {
  qel_section *common;
  if (section == qel_com_section_ptr)
    common = qel_make_section_old_way(file, "COMMON");
  else if (section->owner != file)
    common = qel_make_section_old_way(file, section->name);
  else
    common = section;
  if (common != nullptr)
    common->flags |= sec_alloc;
  return common;
}

// Later calls return at once when the symbols are already cached. The cache is set only after the
// read succeeds, so a failed attempt does not leave a half-filled table on the file.
bool qel_generic_link_read_symbols(qel_file *file) {
  if (file->outsymbols != nullptr)
    return true;
  long bound = file->target->get_symtab_upper_bound(file);
  if (bound < 0)
    return false;
  auto **symbols = static_cast<qel_symbol **>(qel_alloc(file, static_cast<qel_size>(bound)));
  // A null table is an error only if space was asked for; a bound of zero may yield null.
  if (symbols == nullptr && bound != 0)
    return false;
  long count = file->target->canonicalize_symtab(file, symbols);
  if (count < 0)
    return false;
  file->outsymbols = symbols;
  file->symcount = static_cast<unsigned int>(count);
  return true;
}

// For a common symbol, value is its size. The string is the target name of an indirect symbol or
// the text of a warning, and must be given for those rows. A non-null *hashp on entry is used in
// place of a lookup, and on success it receives the entry for the name, before any links are
// followed.
bool _qel_generic_link_add_one_symbol(qel_link_info *info, qel_file *file, const char *name, flagword flags,
                                      qel_section *section, qel_vma value, const char *string, bool copy, bool collect,
                                      link_hash_entry **hashp) {
  if (section == nullptr) {
    QEL_ASSERT(module, false);
    qel_set_error(error_invalid_operation);
    if (hashp)
      *hashp = nullptr;
    return false;
  }
  link_row row = row_of(flags, section);

  link_hash_entry *h;
  // Only undefined references use the wrapped lookup; definitions, commons and the other rows look
  // up the plain name.
  if (hashp != nullptr && *hashp != nullptr)
    h = *hashp;
  else if (row == row_undef || row == row_undefweak)
    h = qel_wrapped_link_hash_lookup(file, info, name, true, copy, false);
  else
    h = qel_link_hash_lookup(info->hash, name, true, copy, false);
  if (h == nullptr) {
    if (hashp)
      *hashp = nullptr;
    return false;
  }

  if (info->notice_all ||
      (info->notice_hash != nullptr && qel_hash_lookup(info->notice_hash, name, false, false) != nullptr)) {
    if (!info->callbacks->notice(info, h, file, section, value, flags, string))
      return false;
  }
  if (hashp)
    *hashp = h;

  link_hash_table *table = info->hash;
  bool cycle;
  do {
    cycle = false;
    // The lookup is repeated on each pass because an action may change h or row. A definition
    // meeting a warning entry, for instance, gets follow_link, then is judged again against the
    // entry behind it.
    link_action action = link_action_table[row][h->type];
    switch (action) {
    case abort_action: _qel_abort(module, __LINE__, "_qel_generic_link_add_one_symbol");

    case no_action: break;

    case to_undefined:
      h->type = link_hash_undefined;
      h->u.undef.owner_file = file;
      qel_link_add_undef(table, h);
      break;

    case to_undefweak:
      h->type = link_hash_undefweak;
      h->u.undef.owner_file = file;
      // Unlike a strong reference, a weak one is not put on the undefs list here.
      break;

    case common_to_def:
      QEL_ASSERT(module, h->type == link_hash_common);
      // Called while the entry is still common, so the callback can see the old size before u.def
      // overwrites it.
      if (!info->callbacks->multiple_common(info, h, file, link_hash_defined, 0))
        return false;
      [[fallthrough]];
    case to_defined:
    case to_defweak: {
      link_hash_type oldtype = h->type;
      h->type = action == to_defweak ? link_hash_defweak : link_hash_defined;
      h->u.def.section = section;
      h->u.def.value = value;
      // In collect mode weak and strong definitions both pass here, and a name that matches the
      // constructor form is reported with true for a constructor and false for a destructor.
      if (collect) {
        int kind = collect_constructor_kind(h->root.string);
        if (kind != 0) {
          if (oldtype == link_hash_defweak)
            _qel_abort(module, __LINE__, "_qel_generic_link_add_one_symbol");
          if (!info->callbacks->constructor(info, kind == 'I', h->root.string, file, section, value))
            return false;
        }
      }
      break;
    }

    case to_common:
      // An entry that was already undefined joined the undefs list at that time; adding it again
      // would break the list.
      if (h->type == link_hash_new)
        qel_link_add_undef(table, h);
      h->type = link_hash_common;
      h->u.c.common_info = static_cast<common_info *>(qel_hash_allocate(&table->table, sizeof(common_info)));
      if (h->u.c.common_info == nullptr)
        return false;
      if (!set_common(info, file, h, section, value))
        return false;
      break;

    case merge_common:
      QEL_ASSERT(module, h->type == link_hash_common);
      if (!info->callbacks->multiple_common(info, h, file, link_hash_common, value))
        return false;
      // The largest size wins: 4 bytes followed by 16 gives 16, and a later 8 changes nothing.
      // Section and alignment follow the larger symbol, and the callback runs first so it sees the
      // old size.
      if (value > h->u.c.size && !set_common(info, file, h, section, value))
        return false;
      break;

    case common_after_def:
      if (!info->callbacks->multiple_common(info, h, file, link_hash_common, value))
        return false;
      break;

    case note_reference:
      // Pointing the entry at itself marks it as referenced without adding it to the undefs list.
      // The tail is excluded because it is already on the list, and a self-link there would turn
      // the list into a loop.
      if (h->undef_next == nullptr && h != table->undefs_tail)
        h->undef_next = h;
      break;

    case multiple_indirect:
      // Repeating an indirection to the same target is no conflict; another target is reported as
      // a multiple definition.
      if (h->u.i.link != nullptr && strcmp(h->u.i.link->root.string, string) == 0)
        break;
      [[fallthrough]];
    case multiple_def:
      if (!info->callbacks->multiple_definition(info, h, file, section, value))
        return false;
      break;

    case common_to_indirect:
      QEL_ASSERT(module, h->type == link_hash_common);
      if (!info->callbacks->multiple_common(info, h, file, link_hash_indirect, 0))
        return false;
      [[fallthrough]];
    case to_indirect: {
      link_hash_entry *inh = qel_wrapped_link_hash_lookup(file, info, string, true, copy, false);
      if (inh == nullptr)
        return false;
      // A chain of indirections that leads back here would never end.
      if (_qel_link_indirect_loop_p(file, h, inh))
        return false;
      // A target not seen before becomes an undefined reference, so the link still looks for its
      // definition.
      if (inh->type == link_hash_new) {
        inh->type = link_hash_undefined;
        inh->u.undef.owner_file = file;
        qel_link_add_undef(table, inh);
      }
      // An entry referenced or defined before passes its reference on to
      // the target.
      if (h->type != link_hash_new) {
        // On the next pass the undef row meets the indirect entry, which gives note_ref_follow: it
        // marks h as referenced, moves to the target and applies the undef row there.
        row = row_undef;
        cycle = true;
      }
      h->type = link_hash_indirect;
      h->u.i.link = inh;
      break;
    }

    case add_set_element:
      if (!info->callbacks->add_to_set(info, h, QEL_RELOC_CTOR, file, section, value))
        return false;
      break;

    case issue_or_make_warning:
      // A symbol that has already been referenced gets its warning now, since that reference has
      // passed. Otherwise the text is kept for the next one.
      if (is_referenced(table, h)) {
        if (!info->callbacks->warning(info, string, h->root.string, hash_entry_qel(h), nullptr, 0))
          return false;
        break;
      }
      [[fallthrough]];
    case make_warning: {
      auto *sub = reinterpret_cast<link_hash_entry *>(table->table.newfunc(nullptr, &table->table, h->root.string));
      if (sub == nullptr)
        return false;
      // The copy brings over the name and hash links that the replacement needs. Only the base
      // part is copied, so fields of a larger derived entry stay as newfunc set them. The real
      // state stays in h, reached through sub.
      memcpy(static_cast<void *>(sub), static_cast<const void *>(h), sizeof(link_hash_entry));
      sub->type = link_hash_warning;
      sub->u.i.link = h;
      if (!copy) {
        // Without copy the text is borrowed and must outlive the entry.
        // generic_link_add_symbol_list passes false, so there it is a name in the input's symbol
        // table.
        sub->u.i.warning = string;
      } else {
        size_t len = strlen(string) + 1;
        auto *w = static_cast<char *>(qel_hash_allocate(&table->table, static_cast<unsigned>(len)));
        if (w == nullptr)
          return false;
        memcpy(w, string, len);
        sub->u.i.warning = w;
      }
      // From here a lookup of the name finds the warning entry first, and the caller's pointer is
      // switched to it as well.
      qel_hash_replace(&table->table, &h->root, &sub->root);
      if (hashp)
        *hashp = sub;
      break;
    }

    case issue_warning:
      if (!info->callbacks->warning(info, string, h->root.string, hash_entry_qel(h), nullptr, 0))
        return false;
      break;

    case note_ref_follow:
      if (h->undef_next == nullptr && h != table->undefs_tail)
        h->undef_next = h;
      h = h->u.i.link;
      cycle = true;
      break;

    case issue_warning_follow:
      // The text is cleared after a successful callback, so later references pass through silently
      // to the real entry.
      if (h->u.i.warning != nullptr) {
        if (!info->callbacks->warning(info, h->u.i.warning, h->root.string, file, nullptr, 0))
          return false;
        // Each warning is given once.
        h->u.i.warning = nullptr;
      }
      [[fallthrough]];
    case follow_link:
      h = h->u.i.link;
      cycle = true;
      break;
    }
  } while (cycle);
  return true;
}

// Adds the symbols in order and stops at the first failure, with the earlier ones already entered.
// Indirect and warning symbols take the next symbol along with them: it gives a name and is not
// entered on its own.
bool generic_link_add_symbol_list(qel_file *file, qel_link_info *info, qel_size count, qel_symbol **symbols,
                                  bool collect) {
  qel_symbol **sym_end = symbols + count;
  for (qel_symbol **pp = symbols; pp < sym_end; pp++) {
    qel_symbol *p = *pp;
    // Purely local symbols are skipped, and their udata is left untouched.
    if ((p->flags & (sym_indirect | sym_warning | sym_global | sym_constructor | sym_weak)) == 0 &&
        !qel_is_und_section(p->section) && !qel_is_com_section(p->section) && !qel_is_ind_section(p->section))
      continue;

    const char *name = p->name;
    const char *string = nullptr;
    // The symbol's own name is the alias and the following one is the target. If it is last in the
    // list, its own name is used so that string is not null.
    if ((p->flags & sym_indirect) || qel_is_ind_section(p->section)) {
      if (pp + 1 < sym_end) {
        string = pp[1]->name;
        pp++;
      } else {
        string = name;
      }
    } else if (p->flags & sym_warning) {
      // A warning symbol comes before the symbol it warns about: its own
      // name is the text.
      if (pp + 1 < sym_end) {
        string = name;
        name = pp[1]->name;
        pp++;
      } else {
        string = name;
      }
    }

    link_hash_entry *h = nullptr;
    if (!_qel_generic_link_add_one_symbol(info, file, name, p->flags, p->section, p->value, string, false, collect, &h))
      return false;

    // A constructor symbol that nothing resolved passes through unchanged.
    if ((p->flags & sym_constructor) != 0 && (h == nullptr || h->type == link_hash_new)) {
      p->udata.p = nullptr;
      continue;
    }

    // The cast to the generic entry is made only when the input and output targets match; with
    // other targets, sym is not kept.
    if (info->output_file != nullptr && file->target == info->output_file->target) {
      auto *gh = reinterpret_cast<generic_link_hash_entry *>(h);
      // The entry remembers its best symbol: a definition replaces whatever is there, a common
      // replaces only an undefined one, and an undefined one is used only if there is nothing yet.
      if (gh->sym == nullptr) {
        gh->sym = p;
      } else if (!qel_is_und_section(p->section)) {
        if (!qel_is_com_section(p->section))
          gh->sym = p;
        else if (qel_is_und_section(gh->sym->section))
          gh->sym = p;
      }
      if (gh->sym == p && qel_is_com_section(p->section))
        p->flags |= sym_old_common;
    }
    // Ties the symbol to its entry; for a new warning this is the warning entry, not the one
    // behind it.
    p->udata.p = h;
  }
  return true;
}

namespace {

// Formats other than object and archive fail with error_wrong_format. For an archive, the collect
// choice is carried by the check function given to the scan.
bool generic_link_add_symbols(qel_file *file, qel_link_info *info, bool collect) {
  switch (file->format) {
  case format_object:
    if (!qel_generic_link_read_symbols(file))
      return false;
    return generic_link_add_symbol_list(file, info, file->symcount, file->outsymbols, collect);
  case format_archive:
    return _qel_generic_link_add_archive_symbols(file, info,
                                                 collect ? generic_link_check_archive_element_collect
                                                         : generic_link_check_archive_element_no_collect);
  default: qel_set_error(error_wrong_format); return false;
  }
}

}  // namespace

bool _qel_generic_link_add_symbols(qel_file *file, qel_link_info *info) {
  return generic_link_add_symbols(file, info, false);
}

bool _qel_generic_link_add_symbols_collect(qel_file *file, qel_link_info *info) {
  return generic_link_add_symbols(file, info, true);
}

// Makes symbols keep their input addresses without placing the section: with a vma of 0x4000, a
// symbol of value 0x10 comes out at 0x4010 in the absolute section.
void _qel_generic_link_just_syms(qel_section *section, qel_link_info *) {
  section->sec_info_kind = sec_info_just_syms;
  section->output_section = qel_abs_section_ptr;
  section->output_offset = section->vma;
}

void _qel_generic_copy_link_hash_symbol_type(qel_file *, link_hash_entry *, link_hash_entry *) {}

// The action table: row by the incoming symbol, column by the entry's type.
const link_action link_action_table[row_count][8] = {
    // new, undefined, undefweak, defined, defweak, common, indirect, warning
    /* undef */
    {to_undefined, no_action, to_undefined, note_reference, note_reference, no_action, note_ref_follow,
     issue_warning_follow},
    /* undefweak */
    {to_undefweak, no_action, no_action, note_reference, note_reference, no_action, note_ref_follow,
     issue_warning_follow},
    /* def */
    {to_defined, to_defined, to_defined, multiple_def, to_defined, common_to_def, multiple_def, follow_link},
    /* defweak */
    {to_defweak, to_defweak, to_defweak, no_action, no_action, no_action, no_action, follow_link},
    /* common */
    {to_common, to_common, to_common, common_after_def, to_common, merge_common, note_ref_follow, issue_warning_follow},
    /* indirect */
    {to_indirect, to_indirect, to_indirect, multiple_def, to_indirect, common_to_indirect, multiple_indirect,
     follow_link},
    /* warning */
    {make_warning, issue_warning, issue_warning, issue_or_make_warning, issue_or_make_warning, issue_warning,
     issue_or_make_warning, no_action},
    /* set */
    {add_set_element, add_set_element, add_set_element, add_set_element, add_set_element, add_set_element, follow_link,
     follow_link},
};
