// The generic final link: the output sections are filled from their link
// orders (input sections copied and relocated, fill patterns, relocations
// to create in a relocatable link), and the output symbol table is built
// from the inputs' canonical symbols and the link hash table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qel/core/libqel.h"
#include "qel/link/linker.h"
#include "qel/core/reloc.h"

namespace {

constexpr const char *module = "qel/linker";

// A symbol counts by flag or by section: an undefined, common or indirect symbol qualifies even
// when none of the listed flags is set, because its meaning still depends on the link hash table.
bool is_global_like(const qel_symbol *sym) {
  return (sym->flags & (sym_global | sym_weak | sym_indirect | sym_warning | sym_constructor)) != 0 ||
         qel_is_und_section(sym->section) || qel_is_com_section(sym->section) || qel_is_ind_section(sym->section);
}

// The cast holds only for a hash table whose entries were created as generic_link_hash_entry, so
// the callers rely on info->hash being such a table.
generic_link_hash_entry *generic_entry(link_hash_entry *h) {
  return reinterpret_cast<generic_link_hash_entry *>(h);
}

// The entry of a global-like symbol of an input: the one recorded when it
// was added, else a lookup that follows links.
link_hash_entry *entry_of_symbol(qel_file *input, qel_link_info *info, qel_symbol *sym) {
  // The recorded entry wins because it needs no name lookup and is tied to this very symbol.
  if (sym->udata.p != nullptr)
    return static_cast<link_hash_entry *>(sym->udata.p);
  // A constructor symbol with no recorded entry has nothing to resolve against; callers must
  // accept null and leave the symbol as it is.
  if (sym->flags & sym_constructor)
    return nullptr;
  // Only references go through the wrapping lookup, so symbol wrapping redirects uses of a name
  // while a definition is still found under its own name. Neither lookup creates an entry, so an
  // unknown name gives null.
  if (qel_is_und_section(sym->section))
    return qel_wrapped_link_hash_lookup(input, info, sym->name, false, false, true);
  return qel_link_hash_lookup(info->hash, sym->name, false, false, true);
}

// Without a keep table no name is kept, so strip_some then drops every symbol tested here.
bool name_kept(qel_link_info *info, const char *name) {
  return info->keep_hash != nullptr && qel_hash_lookup(info->keep_hash, name, false, false) != nullptr;
}

}  // namespace

// Appends a zeroed order to the section's list and returns it for the caller to fill in. The order
// lives in the output file's memory and is not freed singly. The caller must set a real type: an
// order left as link_order_undefined reaches the abort in _qel_default_link_order during the final
// link.
link_order *qel_new_link_order(qel_file *output_file, qel_section *section) {
  auto *order = static_cast<link_order *>(qel_zalloc(output_file, sizeof(link_order)));
  if (order == nullptr)
    return nullptr;
  order->type = link_order_undefined;
  // An empty list has a null tail, so the first order becomes the head; later ones are chained
  // behind the tail, which keeps the orders in creation order.
  if (section->link_order_tail.link_order != nullptr)
    section->link_order_tail.link_order->next = order;
  else
    section->link_order_head.link_order = order;
  section->link_order_tail.link_order = order;
  return order;
}

// Counts from the given order to the end of its list, and a null list gives 0. Indirect orders add
// nothing, even though their input sections may carry relocations; the final link counts those
// itself.
unsigned int _qel_count_link_order_relocs(link_order *order) {
  unsigned int count = 0;
  for (link_order *l = order; l != nullptr; l = l->next)
    if (l->type == link_order_section_reloc || l->type == link_order_symbol_reloc)
      count++;
  return count;
}

bool _qel_generic_link_split_section(qel_file *, qel_section *) {
  return false;
}

// Copies the state of a hash entry into a symbol. Flags are only added, never cleared, so whatever
// the symbol carried before stays set. It serves both the global pass, on symbols that may be
// freshly made, and the indirect orders, on the symbols of a foreign input.
void set_symbol_from_hash(qel_symbol *sym, link_hash_entry *h) {
  switch (h->type) {
  case link_hash_new:
    // An entry still new was never defined or referenced in the table. An existing symbol may be
    // in that state only as a constructor; one without a section becomes an absolute constructor
    // symbol of value 0.
    if (sym->section != nullptr) {
      QEL_ASSERT(module, (sym->flags & sym_constructor) != 0);
    } else {
      sym->flags |= sym_constructor;
      sym->section = qel_abs_section_ptr;
      sym->value = 0;
    }
    break;
  case link_hash_undefined:
    sym->section = qel_und_section_ptr;
    sym->value = 0;
    break;
  case link_hash_undefweak:
    sym->section = qel_und_section_ptr;
    sym->value = 0;
    sym->flags |= sym_weak;
    break;
  case link_hash_defined:
    sym->section = h->u.def.section;
    sym->value = h->u.def.value;
    break;
  case link_hash_defweak:
    sym->flags |= sym_weak;
    sym->section = h->u.def.section;
    sym->value = h->u.def.value;
    break;
  case link_hash_common:
    // The value of a common symbol is its size, not an address: a 16-byte common gets the value
    // 16. A section that is already common is kept, so a special common section is not replaced by
    // the standard one.
    sym->value = h->u.c.size;
    if (sym->section == nullptr) {
      sym->section = qel_com_section_ptr;
    } else if (!qel_is_com_section(sym->section)) {
      QEL_ASSERT(module, qel_is_und_section(sym->section));
      sym->section = qel_com_section_ptr;
    }
    break;
  // These entries hold no section or value of their own, so the symbol is left untouched.
  case link_hash_indirect:
  case link_hash_warning: break;
  default: _qel_abort(module, __LINE__, "set_symbol_from_hash");
  }
}

// Appends to the output symbol array, doubling it when full: the capacity goes 0, 124, 248, 496.
// The caller keeps the capacity in *psymalloc and must pass the same variable for every symbol of
// one link, starting at 0 with symcount 0.
bool generic_add_output_symbol(qel_file *output_file, qel_size *psymalloc, qel_symbol *sym) {
  if (output_file->symcount >= *psymalloc) {
    qel_size newsize = *psymalloc == 0 ? 124 : *psymalloc * 2;
    // The array lives in the output file's memory; the old one is left
    // there.
    auto **grown = static_cast<qel_symbol **>(qel_alloc2(output_file, newsize, sizeof(qel_symbol *)));
    if (grown == nullptr)
      return false;
    // On the first growth there is no old array to copy from.
    if (output_file->symcount != 0)
      memcpy(grown, output_file->outsymbols, output_file->symcount * sizeof(qel_symbol *));
    output_file->outsymbols = grown;
    *psymalloc = newsize;
  }
  // A null is stored but not counted, so it ends the array without changing symcount. The check
  // above still makes room for it: with 124 symbols in 124 slots, the array grows to 248 first.
  output_file->outsymbols[output_file->symcount] = sym;
  if (sym != nullptr)
    output_file->symcount++;
  return true;
}

// Handles one input in the first symbol pass: each global-like symbol is brought in line with its
// hash entry, then the strip and discard rules decide whether it is written now. Most globals are
// left to the later pass over the hash table, and the written mark keeps the two passes from
// emitting the same entry twice.
bool _qel_generic_link_output_symbols(qel_file *output_file, qel_file *input_file, qel_link_info *info,
                                      qel_size *psymalloc) {
  if (!qel_generic_link_read_symbols(input_file))
    return false;

  if (info->object_symbols_section != nullptr) {
    // At most one file symbol is made per input, in the first of its sections that goes to the
    // chosen output section; the loop then stops.
    for (qel_section *sec = input_file->sections; sec != nullptr; sec = sec->next) {
      if (sec->output_section != info->object_symbols_section)
        continue;
      qel_symbol *newsym = input_file->target->make_empty_symbol(input_file);
      if (newsym == nullptr)
        return false;
      newsym->name = input_file->filename;
      newsym->value = 0;
      newsym->flags = sym_local | sym_file;
      newsym->section = sec;
      if (!generic_add_output_symbol(output_file, psymalloc, newsym))
        return false;
      break;
    }
  }

  qel_symbol **sym_ptr = input_file->outsymbols;
  qel_symbol **sym_end = sym_ptr + input_file->symcount;
  for (; sym_ptr < sym_end; sym_ptr++) {
    qel_symbol *sym = *sym_ptr;
    link_hash_entry *h = nullptr;
    if (is_global_like(sym)) {
      h = entry_of_symbol(input_file, info, sym);
      if (h != nullptr) {
        auto *gh = generic_entry(h);
        // All inputs of the output's format share the one symbol held by the entry. The slot in
        // the input's array is replaced too, because relocations are later read against that array
        // and must refer to the symbol that is written. Inputs of another format keep their own
        // symbols.
        if (input_file->target == output_file->target && gh->sym != nullptr) {
          *sym_ptr = gh->sym;
          sym = gh->sym;
        }
        // The value comes from the end of an indirection chain, but h stays the entry first found,
        // since that is the one marked as written below.
        link_hash_entry *real = h;
        if (real->type == link_hash_indirect) {
          // Take the value of the entry the indirection names.
          for (int steps = 0; real->type == link_hash_indirect && real->u.i.link != nullptr && steps < 1 << 20; steps++)
            real = real->u.i.link;
        }
        // Undefined entries leave the symbol unchanged. Defined and common ones make it global,
        // which sends it to the global branch of the output decision below whatever its flags were
        // before.
        switch (real->type) {
        case link_hash_new:
        case link_hash_warning: _qel_abort(module, __LINE__, "_qel_generic_link_output_symbols");
        case link_hash_undefined:
        case link_hash_indirect: break;
        case link_hash_undefweak: sym->flags |= sym_weak; break;
        case link_hash_defined:
        // A definition replaces a constructor marking, and the value and section are those of the
        // winning definition, which may come from another input.
        case link_hash_defweak:
          sym->flags |= sym_global;
          sym->flags &= ~sym_constructor;
          if (real->type == link_hash_defweak)
            sym->flags |= sym_weak;
          sym->value = real->u.def.value;
          sym->section = real->u.def.section;
          break;
        case link_hash_common:
          sym->flags |= sym_global;
          sym->value = real->u.c.size;
          if (!qel_is_com_section(sym->section)) {
            QEL_ASSERT(module, qel_is_und_section(sym->section));
            sym->section = qel_com_section_ptr;
          }
          break;
        }
      }
    }

    bool output;
    // The first matching test decides, so stripping overrules every later rule and the global test
    // comes before those on sections and locals.
    if (info->strip == strip_all || (info->strip == strip_some && !name_kept(info, sym->name))) {
      output = false;
    } else if (sym->flags & (sym_global | sym_weak)) {
      // The others are written by the global pass.
      output = sym->owner == input_file && (sym->flags & sym_not_at_end) != 0;
    } else if (qel_is_ind_section(sym->section)) {
      // Indirect symbols are not written by this pass.
      output = false;
    } else if (sym->flags & sym_debugging) {
      // Debugging symbols survive only when nothing is stripped; even strip_some with the name in
      // the keep table drops them.
      output = info->strip == strip_none;
    } else if (qel_is_und_section(sym->section) || qel_is_com_section(sym->section)) {
      // A reference or common symbol that reaches this point has not been marked as written, so
      // its hash entry can still be emitted by the global pass.
      output = false;
    } else if (sym->flags & sym_local) {
      if (sym->flags & sym_warning) {
        output = false;
      } else {
        // The default case drops a local label only in a mergeable section of a final link. A
        // label in such a section is kept in a relocatable link, and one in an ordinary section is
        // kept in both.
        switch (info->discard) {
        case discard_all: output = false; break;
        case discard_none: output = true; break;
        case discard_locals: output = !qel_is_local_label(input_file, sym); break;
        case discard_merge_locals:
        default:
          output =
              !(!info->relocatable && (sym->section->flags & sec_merge) != 0 && qel_is_local_label(input_file, sym));
          break;
        }
      }
    } else if (sym->flags & sym_constructor) {
      output = info->strip != strip_all;
    } else {
      _qel_abort(module, __LINE__, "_qel_generic_link_output_symbols");
    }

    // Never a symbol of a section whose output section was removed.
    if (output && !qel_is_abs_section(sym->section)) {
      // Absolute symbols skip this test because they belong to no placed section. A null output
      // section means that the input section was not placed, so its symbol would have nothing to
      // be relative to.
      qel_section *os = sym->section->output_section;
      if (os == nullptr || qel_section_removed_from_list(output_file, os))
        output = false;
    }

    if (output) {
      if (!generic_add_output_symbol(output_file, psymalloc, sym))
        return false;
      // Without this mark the global pass would add the symbol a second time.
      if (h != nullptr)
        generic_entry(h)->written = true;
    }
  }
  return true;
}

namespace {

// State handed through the hash table traversal. psymalloc points to the same capacity that the
// input pass used, so both passes append to one array; failed carries an error back to the final
// link, which does not look at the traversal's own result.
struct generic_write_global_symbol_info {
  qel_link_info *info;
  qel_file *output_file;
  qel_size *psymalloc;
  bool failed;
};

}  // namespace

// Called for each hash entry after all inputs were handled; it writes those that the input pass
// left out. Returning true means go on, also for entries that are skipped.
bool _qel_generic_link_write_global_symbol(link_hash_entry *entry, void *data) {
  auto *wginfo = static_cast<generic_write_global_symbol_info *>(data);
  auto *h = generic_entry(entry);
  if (h->written)
    return true;
  h->written = true;
  qel_link_info *info = wginfo->info;
  const char *name = h->root.root.string;
  if (info->strip == strip_all || (info->strip == strip_some && !name_kept(info, name)))
    return true;
  // An entry may have no symbol, for instance when no input supplied one. It gets an empty one
  // made by the output's target, with the flags cleared so that only the entry's state determines
  // them.
  if (h->sym == nullptr) {
    qel_file *obfd = wginfo->output_file;
    h->sym = obfd->target->make_empty_symbol(obfd);
    if (h->sym == nullptr) {
      wginfo->failed = true;
      return false;
    }
    h->sym->name = name;
    h->sym->flags = 0;
  }
  qel_symbol *sym = h->sym;
  set_symbol_from_hash(sym, entry);
  sym->flags |= sym_global;
  if (!generic_add_output_symbol(wginfo->output_file, wginfo->psymalloc, sym))
    _qel_abort(module, __LINE__, "_qel_generic_link_write_global_symbol");
  return true;
}

// Creates one relocation requested by a link order. It needs a relocatable link, the orelocation
// array allocated by the counting pass of the final link, and a finished symbol table, since a
// named symbol must already have been written.
bool _qel_generic_reloc_link_order(qel_file *obfd, qel_link_info *info, qel_section *sec, link_order *order) {
  if (!info->relocatable)
    _qel_abort(module, __LINE__, "_qel_generic_reloc_link_order");
  if (sec->orelocation == nullptr)
    _qel_abort(module, __LINE__, "_qel_generic_reloc_link_order");
  link_order_reloc *lr = order->u.reloc.p;

  auto *r = static_cast<qel_reloc *>(qel_zalloc(obfd, sizeof(qel_reloc)));
  if (r == nullptr)
    return false;
  r->address = order->offset;
  // The generic relocation code is translated to the output target's own type; a target without an
  // equivalent fails with a bad value error.
  r->howto = qel_reloc_type_lookup(obfd, lr->reloc);
  if (r->howto == nullptr) {
    qel_set_error(error_bad_value);
    return false;
  }

  if (order->type == link_order_section_reloc) {
    r->sym_ptr_ptr = lr->u.section->symbol_ptr_ptr;
  } else {
    link_hash_entry *h = qel_wrapped_link_hash_lookup(obfd, info, lr->u.name, false, false, true);
    // A relocation cannot refer to a symbol absent from the output table, so an unknown or
    // unwritten name is reported and the order fails.
    if (h == nullptr || !generic_entry(h)->written) {
      if (info->callbacks->unattached_reloc(info, lr->u.name, nullptr, nullptr, 0))
        qel_set_error(error_bad_value);
      return false;
    }
    // This is the address of the entry's own field, so the hash table must live as long as the
    // relocation is used.
    r->sym_ptr_ptr = &generic_entry(h)->sym;
  }

  // Formats that keep the addend in the relocation store it there; the others need it in the
  // section's bytes, and the relocation's own addend is then 0 so that it is not counted twice.
  if (!r->howto->partial_inplace) {
    r->addend = lr->addend;
  } else {
    // The addend goes into the section contents.
    unsigned int size = qel_get_reloc_size(r->howto);
    if (size != 0) {
      // The buffer starts zeroed, so the field receives the addend alone and not a sum with old
      // contents.
      auto *buf = static_cast<qel_byte *>(qel_zmalloc(size));
      if (buf == nullptr)
        return false;
      qel_reloc_status rstat = _qel_relocate_contents(r->howto, obfd, lr->addend, buf);
      switch (rstat) {
      case reloc_status_ok: break;
      case reloc_status_overflow: {
        const char *name = order->type == link_order_section_reloc ? lr->u.section->name : lr->u.name;
        // The callback decides whether an overflow is fatal: false ends the order, true lets the
        // bytes be written as they are.
        if (!info->callbacks->reloc_overflow(info, nullptr, name, r->howto->name, lr->addend, nullptr, nullptr, 0)) {
          free(buf);
          return false;
        }
        break;
      }
      default: _qel_abort(module, __LINE__, "_qel_generic_reloc_link_order");
      }
      // Section offsets count address units while the file position counts octets: offset 8 on a
      // target with 2 octets per unit is written at 16.
      bool ok = qel_set_section_contents(obfd, sec, buf,
                                         static_cast<file_ptr>(order->offset * qel_octets_per_byte(obfd)), size);
      free(buf);
      if (!ok)
        return false;
    }
    r->addend = 0;
  }
  // reloc_count is the next free slot. The array is not grown here, so each order must have been
  // counted beforehand.
  sec->orelocation[sec->reloc_count] = r;
  sec->reloc_count++;
  return true;
}

// Copies one input section, relocated, to its place in the output. generic_linker is true when
// _qel_generic_final_link calls, whose symbol pass has already resolved the input's symbols; with
// false that is done here first.
bool default_indirect_link_order(qel_file *output_file, qel_link_info *info, qel_section *output_section,
                                 link_order *order, bool generic_linker) {
  QEL_ASSERT(module, (output_section->flags & sec_has_contents) != 0);
  qel_section *input_section = order->u.indirect.section;
  qel_file *input_file = input_section->owner;
  if (input_section->size == 0)
    return true;

  // The order and the section must agree on place and size, because the writes below use the
  // section's offset and size, not the order's.
  QEL_ASSERT(module, input_section->output_section == output_section);
  QEL_ASSERT(module, input_section->output_offset == order->offset);
  QEL_ASSERT(module, input_section->size == order->size);

  // Without an array in the output section there is nowhere to put the relocations that this input
  // brings along.
  if (info->relocatable && input_section->reloc_count > 0 && output_section->orelocation == nullptr) {
    _qel_error_handler("Attempt to do relocatable link with %s input and %s output", input_file->target->name,
                       output_file->target->name);
    qel_set_error(error_wrong_format);
    return false;
  }

  if (!generic_linker) {
    // Symbols of an input of another format: give them their resolved
    // values before the generic relocation reads them.
    if (!qel_generic_link_read_symbols(input_file))
      return false;
    qel_symbol **sympp = input_file->outsymbols;
    qel_symbol **symppend = sympp + input_file->symcount;
    for (; sympp < symppend; sympp++) {
      qel_symbol *sym = *sympp;
      if (!is_global_like(sym))
        continue;
      link_hash_entry *h = entry_of_symbol(input_file, info, sym);
      if (h != nullptr)
        set_symbol_from_hash(sym, h);
    }
  }

  // Both flags are tested together, so a group section created by the linker takes the ordinary
  // path below.
  if ((output_section->flags & (sec_group | sec_linker_created)) == sec_group) {
    // A group section's contents were built in memory.
    if (!output_file->output_has_begun) {
      if (!qel_set_section_contents(output_file, output_section, "", 0, 1))
        return false;
    }
    QEL_ASSERT(module, output_section->contents != nullptr);
    QEL_ASSERT(module, input_section->output_offset == 0);
    if (output_section->contents == nullptr)
      return false;
    return qel_set_section_contents(output_file, output_section, output_section->contents,
                                    static_cast<file_ptr>(input_section->output_offset), input_section->size);
  }

  // The size may have changed since the section was read in, so the buffer holds the larger of the
  // two. With rawsize 0x120 and size 0x100 it has 0x120 bytes, of which 0x100 are written.
  qel_size sec_size = std::max(input_section->rawsize, input_section->size);
  auto *contents = static_cast<qel_byte *>(qel_malloc(sec_size));
  if (contents == nullptr && sec_size != 0)
    return false;
  // The result may be the buffer passed in or a different one, so the two are compared before
  // freeing; on failure only the local buffer is released.
  qel_byte *new_contents =
      qel_get_relocated_section_contents(output_file, info, order, contents, info->relocatable, input_file->outsymbols);
  if (new_contents == nullptr) {
    free(contents);
    return false;
  }
  file_ptr loc = static_cast<file_ptr>(input_section->output_offset * qel_octets_per_byte(output_file));
  bool ok = qel_set_section_contents(output_file, output_section, new_contents, loc, input_section->size);
  if (new_contents != contents)
    free(new_contents);
  free(contents);
  return ok;
}

namespace {

// Fills order->size bytes of the section from the order's pattern. A pattern at least that long is
// used in place and cut off at the size, a shorter one is repeated, and an empty one is replaced
// by the architecture's own filler.
bool default_data_link_order(qel_file *obfd, qel_link_info *, qel_section *sec, link_order *order) {
  QEL_ASSERT(module, (sec->flags & sec_has_contents) != 0);
  qel_size size = order->size;
  if (size == 0)
    return true;

  const qel_byte *fill = order->u.data.contents;
  qel_size fill_size = order->u.data.size;
  qel_byte *made = nullptr;
  // The architecture's filler depends on byte order and on whether the section holds code.
  if (fill_size == 0) {
    made = static_cast<qel_byte *>(
        qel_get_arch_info(obfd)->fill(size, obfd->target->byteorder == endian_big, (sec->flags & sec_code) != 0));
    if (made == nullptr)
      return false;
    fill = made;
  } else if (fill_size < size) {
    made = static_cast<qel_byte *>(qel_malloc(size));
    if (made == nullptr)
      return false;
    if (fill_size == 1) {
      memset(made, fill[0], size);
    } else {
      qel_size at = 0;
      // The loop stops while 1 to fill_size bytes remain, and the last copy writes exactly those.
      // With size 10 and a 4-byte pattern it copies at 0 and 4, then 2 bytes at 8; with size 8 it
      // copies at 0, then 4 bytes at 4.
      for (; size - at > fill_size; at += fill_size)
        memcpy(made + at, fill, fill_size);
      memcpy(made + at, fill, size - at);
    }
    fill = made;
  }
  file_ptr loc = static_cast<file_ptr>(order->offset * qel_octets_per_byte(obfd));
  bool ok = qel_set_section_contents(obfd, sec, fill, loc, size);
  // made is null when the order's own pattern was used, and that pattern must not be freed here.
  free(made);
  return ok;
}

}  // namespace

// Relocation orders are not accepted here; _qel_generic_final_link handles them itself. Indirect
// orders pass false, so the input's symbols are resolved before its contents are read.
bool _qel_default_link_order(qel_file *output_file, qel_link_info *info, qel_section *section, link_order *order) {
  switch (order->type) {
  case link_order_indirect: return default_indirect_link_order(output_file, info, section, order, false);
  case link_order_data: return default_data_link_order(output_file, info, section, order);
  default: _qel_abort(module, __LINE__, "_qel_default_link_order");
  }
}

// The order of the phases matters: input symbols, then the remaining globals, then the relocation
// arrays, then the contents. Relocations refer to symbols that must be written by then, and
// filling a section needs its array in place.
bool _qel_generic_final_link(qel_file *obfd, qel_link_info *info) {
  obfd->outsymbols = nullptr;
  obfd->symcount = 0;
  qel_size outsymalloc = 0;

  // Mark every input section that a link order places.
  for (qel_section *o = obfd->sections; o != nullptr; o = o->next)
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next)
      if (p->type == link_order_indirect)
        p->u.indirect.section->linker_mark = 1;

  for (qel_file *sub = info->input_files; sub != nullptr; sub = sub->link_next)
    if (!_qel_generic_link_output_symbols(obfd, sub, info, &outsymalloc))
      return false;

  // This pass must follow the loop over the inputs, since it relies on their written marks;
  // symbols added by it come after those of the inputs.
  generic_write_global_symbol_info wginfo{info, obfd, &outsymalloc, false};
  qel_link_hash_traverse(info->hash, _qel_generic_link_write_global_symbol, &wginfo);
  if (wginfo.failed)
    return false;

  // The terminating null, not counted.
  if (!generic_add_output_symbol(obfd, &outsymalloc, nullptr))
    return false;

  if (info->relocatable) {
    // Sizes each section's relocation array: one slot per relocation order plus those of every
    // input section placed in it. Two relocation orders and an input with three relocations give 5
    // slots.
    for (qel_section *o = obfd->sections; o != nullptr; o = o->next) {
      unsigned int count = 0;
      for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
        if (p->type == link_order_section_reloc || p->type == link_order_symbol_reloc) {
          count++;
        } else if (p->type == link_order_indirect) {
          qel_section *input_section = p->u.indirect.section;
          qel_file *input_file = input_section->owner;
          // The bound is a size in bytes and a negative one is an error. The relocations are read
          // here only to be counted, so the array is freed at once.
          long relsize = input_file->target->get_reloc_upper_bound(input_file, input_section);
          if (relsize < 0)
            return false;
          auto **relocs = static_cast<qel_reloc **>(qel_malloc(static_cast<qel_size>(relsize)));
          if (relocs == nullptr && relsize != 0)
            return false;
          long reloc_count =
              input_file->target->canonicalize_reloc(input_file, input_section, relocs, input_file->outsymbols);
          free(relocs);
          if (reloc_count < 0)
            return false;
          QEL_ASSERT(module, static_cast<unsigned long>(reloc_count) == input_section->reloc_count);
          count += static_cast<unsigned int>(reloc_count);
        }
      }
      if (count != 0) {
        // A section with no relocations gets no array, which the checks in the order handlers
        // detect as null.
        o->orelocation = static_cast<qel_reloc **>(qel_alloc2(obfd, count, sizeof(qel_reloc *)));
        if (o->orelocation == nullptr)
          return false;
        o->flags |= sec_reloc;
        // The count serves as the fill index from here on.
        o->reloc_count = 0;
      }
    }
  }

  for (qel_section *o = obfd->sections; o != nullptr; o = o->next) {
    // Orders run in list order, which also fixes the order in which relocation orders take their
    // slots; the first failure ends the link.
    for (link_order *p = o->link_order_head.link_order; p != nullptr; p = p->next) {
      bool ok;
      switch (p->type) {
      case link_order_section_reloc:
      case link_order_symbol_reloc: ok = _qel_generic_reloc_link_order(obfd, info, o, p); break;
      case link_order_indirect: ok = default_indirect_link_order(obfd, info, o, p, true); break;
      default: ok = _qel_default_link_order(obfd, info, o, p); break;
      }
      if (!ok)
        return false;
    }
  }
  return true;
}
