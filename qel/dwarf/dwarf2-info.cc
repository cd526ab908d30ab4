// The entries of one DWARF 2-4 compilation unit: the unit header and the
// unit entry, the abbreviation table, attribute values of every form the
// reader knows, addresses and range lists, and the scan of the entries
// into the function and variable records the search uses.
#include <cstdlib>
#include <cstring>

#include "qel/dwarf/dwarf2-internal.h"
#include "qel/elf/elf-qel.h"

namespace dwarf2 {

namespace {

constexpr unsigned int max_addr_size = 8;
// Attribute arrays grow by this many slots, and the count alone tells when one is full.
constexpr unsigned int attr_grow = 4;
constexpr unsigned int initial_nesting = 32;
// References followed while naming one entry; a chain longer than this
// goes round in circles.
constexpr unsigned int max_reference_depth = 16;

// The cursor spans the section from its start, not from the unit, so positions are section
// offsets; `end` is what confines reading to a unit.
qel_cursor info_cursor(const comp_unit *unit, qel_size end) {
  return qel_cursor(qel_span{unit->stash->info_memory, end}, unit->file->target->byteorder);
}

abbrev_info *lookup_abbrev(uint64_t number, abbrev_info **abbrevs) {
  for (abbrev_info *a = abbrevs[number % abbrev_hash_size]; a != nullptr; a = a->next)
    if (a->number == number)
      return a;
  return nullptr;
}

bool append_attr(abbrev_info *a, uint32_t name, uint32_t form) {
  // No capacity is stored: a count that is a multiple of 4 means the array is full. The first
  // attribute makes room for 4, the fifth for 8. If growing fails, the old array still belongs to
  // the entry.
  if (a->num_attrs % attr_grow == 0) {
    auto *grown = static_cast<attr_abbrev *>(realloc(a->attrs, (a->num_attrs + attr_grow) * sizeof(attr_abbrev)));
    if (grown == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
    a->attrs = grown;
  }
  a->attrs[a->num_attrs++] = {name, form};
  return true;
}

// The abbreviation table at `offset` of the abbreviation section.
abbrev_info **read_abbrevs(qel_file *file, uint64_t offset, dwarf2_stash *stash) {
  // The table and its entries are on the file's memory, but the attribute arrays are on the heap,
  // so whoever holds the result must pass it to free_abbrevs.
  if (!read_section(file, &stash->debug_sections[debug_abbrev], stash->syms, offset, &stash->abbrev, stash))
    return nullptr;
  auto **abbrevs = static_cast<abbrev_info **>(qel_zalloc(file, abbrev_hash_size * sizeof(abbrev_info *)));
  if (abbrevs == nullptr)
    return nullptr;
  qel_cursor c(stash->abbrev.span(), file->target->byteorder);
  // An unreadable start gives an empty table instead of null, which is kept for failures; looking
  // up a number in it then finds nothing.
  if (!c.seek(offset))
    return abbrevs;
  uint64_t number = 0;
  if (!c.uleb128(&number))
    return abbrevs;
  while (number != 0) {
    auto *a = static_cast<abbrev_info *>(qel_zalloc(file, sizeof(abbrev_info)));
    if (a == nullptr) {
      free_abbrevs(abbrevs);
      return nullptr;
    }
    uint64_t tag = 0, name = 0, form = 0;
    uint8_t children = 0;
    a->number = static_cast<uint32_t>(number);
    bool ok = c.uleb128(&tag) && c.u8(&children);
    a->tag = static_cast<uint32_t>(tag);
    a->has_children = children;
    // Name and form are both read before the name is tested, so the zero form of the closing pair
    // is consumed as well.
    while (ok && c.uleb128(&name) && c.uleb128(&form) && name != 0)
      if (!append_attr(a, static_cast<uint32_t>(name), static_cast<uint32_t>(form))) {
        // The entry is not in the table yet, so free_abbrevs would not reach its array.
        free(a->attrs);
        free_abbrevs(abbrevs);
        return nullptr;
      }
    // Linked before the next number is read, so the test below sees this entry too. A number
    // already present ends the table, which stops reading from running into another table that
    // counts from the start again.
    a->next = abbrevs[number % abbrev_hash_size];
    abbrevs[number % abbrev_hash_size] = a;
    // A table cut off by the end of the section ends there.
    if (!ok || c.at_end() || !c.uleb128(&number) || lookup_abbrev(number, abbrevs) != nullptr)
      break;
  }
  return abbrevs;
}

bool read_block(qel_cursor *c, uint64_t size, dwarf_attribute *attr, qel_file *file) {
  qel_span bytes;
  // The stored size has 32 bits, so a larger one is refused rather than shortened.
  if (size > UINT32_MAX || !c->take(size, &bytes))
    return false;
  auto *blk = static_cast<dwarf_block *>(qel_alloc(file, sizeof(dwarf_block)));
  if (blk == nullptr)
    return false;
  blk->size = static_cast<uint32_t>(size);
  // The block refers to the section's bytes without copying them; only the small descriptor is
  // allocated.
  blk->data = bytes.data;
  attr->u.blk = blk;
  return true;
}

// The text at `offset` of the string section; null when the section or
// the offset does not serve, or the text is empty.
const char *read_indirect_string(comp_unit *unit, uint64_t offset) {
  dwarf2_stash *stash = unit->stash;
  if (!read_section(unit->file, &stash->debug_sections[debug_str], stash->syms, offset, &stash->str, stash))
    return nullptr;
  if (stash->str.span().strlen_at(offset) <= 0)
    return nullptr;
  // Points into the loaded string section, which must therefore stay in memory as long as the
  // names taken from it.
  return reinterpret_cast<const char *>(stash->str.data + offset);
}

// Reads one value and leaves the cursor at the next attribute. After false the cursor's position
// means nothing, so callers stop reading the entry. The form stored in `attr` tells which member
// of `u` holds the value.
bool read_attribute_value(dwarf_attribute *attr, uint32_t form, comp_unit *unit, qel_cursor *c) {
  uint64_t size = 0;
  qel_file *file = unit->file;
  attr->form = form;
  attr->u.val = 0;
  switch (form) {
  case DW_FORM_ref_addr:
    // Version 2 gives this reference the size of an address; later versions give it the size of a
    // section offset.
    if (unit->version != 2)
      return c->uint(unit->offset_size, &attr->u.val);
    [[fallthrough]];
  case DW_FORM_addr: return read_address(unit, c, &attr->u.val);
  case DW_FORM_block2: {
    uint16_t n;
    return c->u16(&n) && read_block(c, n, attr, file);
  }
  case DW_FORM_block4: {
    uint32_t n;
    return c->u32(&n) && read_block(c, n, attr, file);
  }
  case DW_FORM_data2:
  case DW_FORM_ref2: return c->uint(2, &attr->u.val);
  case DW_FORM_data4:
  case DW_FORM_ref4: return c->uint(4, &attr->u.val);
  case DW_FORM_data8:
  case DW_FORM_ref8:
  case DW_FORM_ref_sig8: return c->uint(8, &attr->u.val);
  case DW_FORM_string: {
    std::string_view text;
    if (!c->cstring(&text))
      return false;
    // An empty name becomes null, as it does for indirect strings, so users need only one test for
    // a missing name.
    attr->u.str = text.empty() ? nullptr : text.data();
    return true;
  }
  case DW_FORM_exprloc:
  case DW_FORM_block: return c->uleb128(&size) && read_block(c, size, attr, file);
  case DW_FORM_block1: {
    uint8_t n;
    return c->u8(&n) && read_block(c, n, attr, file);
  }
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_ref1: return c->uint(1, &attr->u.val);
  case DW_FORM_sdata: return c->sleb128(&attr->u.sval);
  case DW_FORM_strp: {
    uint64_t offset;
    if (!c->uint(unit->offset_size, &offset))
      return false;
    // A string that cannot be found is no failure: its offset has been consumed, so the following
    // attributes can still be read.
    attr->u.str = read_indirect_string(unit, offset);
    return true;
  }
  case DW_FORM_udata:
  case DW_FORM_ref_udata: return c->uleb128(&attr->u.val);
  // The real form stands in the data just before the value. The nested call stores it in `attr`,
  // so later form tests see the real form and not the indirect one.
  case DW_FORM_indirect: {
    uint64_t real_form;
    if (!c->uleb128(&real_form))
      return false;
    if (real_form == DW_FORM_indirect) {
      // An indirect form naming itself would never end.
      dwarf_error("Dwarf Error: Invalid or unhandled FORM value: %u.", static_cast<unsigned>(real_form));
      return false;
    }
    return read_attribute_value(attr, static_cast<uint32_t>(real_form), unit, c);
  }
  case DW_FORM_sec_offset: return c->uint(unit->offset_size, &attr->u.val);
  // The attribute's presence is its value; no bytes are consumed.
  case DW_FORM_flag_present: attr->u.val = 1; return true;
  // An unknown form has an unknown size, so nothing after it in the entry could be located.
  default: dwarf_error("Dwarf Error: Invalid or unhandled FORM value: %u.", form); return false;
  }
}

bool read_attribute(dwarf_attribute *attr, const attr_abbrev &abbrev, comp_unit *unit, qel_cursor *c) {
  attr->name = abbrev.name;
  return read_attribute_value(attr, abbrev.form, unit, c);
}

// To be checked before using u.blk, since the same attribute can also arrive as a plain number.
bool is_block_form(uint32_t form) {
  return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block ||
         form == DW_FORM_exprloc;
}

// A true answer still allows a null string, for empty text or an indirect string that could not be
// found.
bool is_string_form(uint32_t form) {
  return form == DW_FORM_string || form == DW_FORM_strp;
}

// The name of the entry an attribute refers to; null when there is none.
const char *find_abstract_instance_name(comp_unit *unit, const dwarf_attribute *attr, unsigned int depth) {
  if (depth >= max_reference_depth)
    return nullptr;
  // DW_FORM_ref_addr counts from the start of the section, the other references from the start of
  // their unit: with unit_start 0x100, a DW_FORM_ref4 of 0x2d leads to 0x12d. The limit is chosen
  // to match, so a unit-relative reference cannot leave its unit.
  qel_size base = attr->form == DW_FORM_ref_addr ? unit->section_start : unit->unit_start;
  qel_size limit = attr->form == DW_FORM_ref_addr ? unit->stash->info_end : unit->end;
  qel_size at = 0;
  // A reference to offset 0 of the section, or outside the data, names
  // nothing.
  if ((attr->form == DW_FORM_ref_addr && attr->u.val == 0) || qel_add_overflows(base, attr->u.val, &at) || at >= limit)
    return nullptr;
  qel_cursor c = info_cursor(unit, limit);
  uint64_t number = 0;
  if (!c.seek(at) || !c.uleb128(&number) || number == 0)
    return nullptr;
  abbrev_info *abbrev = lookup_abbrev(number, unit->abbrevs);
  if (abbrev == nullptr) {
    dwarf_error("Dwarf Error: Could not find abbrev number %u.", static_cast<unsigned>(number));
    return nullptr;
  }
  const char *name = nullptr;
  for (uint32_t i = 0; i < abbrev->num_attrs; i++) {
    dwarf_attribute a;
    // An unreadable attribute ends the search but keeps a name found before it.
    if (!read_attribute(&a, abbrev->attrs[i], unit, &c))
      break;
    switch (a.name) {
    case DW_AT_name:
      // A plain name only fills a gap, while a linkage name replaces what is there, so a linkage
      // name wins over a plain one in either order.
      if (name == nullptr && is_string_form(a.form))
        name = a.u.str;
      break;
    // The referred entry may itself refer onwards; the depth passed along is what ends a circular
    // chain.
    case DW_AT_specification: name = find_abstract_instance_name(unit, &a, depth + 1); break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      if (is_string_form(a.form))
        name = a.u.str;
      break;
    default: break;
    }
  }
  return name;
}

// The unit's name of a file number of its line table; null without one.
char *decl_file_name(comp_unit *unit, uint64_t number) {
  // File names need the unit's line table, so it must be in place before the entries are scanned.
  // The result is released with free by the code that replaces it.
  if (unit->line_table == nullptr)
    return nullptr;
  // A number too large is held at the maximum instead of being cut, since 0x100000001 would
  // otherwise turn into file 1.
  return concat_filename(unit->line_table, number > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(number));
}

// A nesting stack of the enclosing functions, grown on the heap.
struct nesting_stack {
  // One slot for each nesting level; null means that the entry open at that level is not a
  // function.
  funcinfo **slots = nullptr;
  unsigned int capacity = 0;
  // Releases the slots on every return path of the scan.
  ~nesting_stack() { free(slots); }
  bool grow() {
    // Capacity goes 32, 64, 128 and so on. When realloc fails, `slots` still holds the old block
    // and the destructor frees it.
    unsigned int n = capacity == 0 ? initial_nesting : capacity * 2;
    auto *grown = static_cast<funcinfo **>(realloc(slots, n * sizeof(funcinfo *)));
    if (grown == nullptr) {
      qel_set_error(error_no_memory);
      return false;
    }
    // realloc leaves the added part unset, and the search for a caller tells functions from other
    // entries by null.
    memset(grown + capacity, 0, (n - capacity) * sizeof(funcinfo *));
    slots = grown;
    capacity = n;
    return true;
  }
};

// Stores one attribute in the record, except that the low and high addresses go back to the
// caller, which can combine them only once the whole entry is read. The result is false only when
// a range list fails.
bool read_function_attribute(comp_unit *unit, funcinfo *func, const dwarf_attribute &attr, qel_vma *low_pc,
                             qel_vma *high_pc, bool *high_pc_relative) {
  switch (attr.name) {
  case DW_AT_call_file:
    // A repeated attribute would otherwise leak the earlier name. Records start zeroed, so the
    // first call frees null, which does nothing.
    free(func->caller_file);
    func->caller_file = decl_file_name(unit, attr.u.val);
    break;
  case DW_AT_call_line: func->caller_line = static_cast<uint32_t>(attr.u.val); break;
  case DW_AT_abstract_origin:
  case DW_AT_specification: func->name = find_abstract_instance_name(unit, &attr, 0); break;
  case DW_AT_name:
    // Does not replace a linkage name or a name taken from a referred entry that came earlier.
    if (func->name == nullptr && is_string_form(attr.form))
      func->name = attr.u.str;
    break;
  case DW_AT_linkage_name:
  case DW_AT_MIPS_linkage_name:
    if (is_string_form(attr.form))
      func->name = attr.u.str;
    break;
  case DW_AT_low_pc: *low_pc = attr.u.val; break;
  // In address form this is the end itself; in any other form it is a size counted from low_pc,
  // which may not have been read yet.
  case DW_AT_high_pc:
    *high_pc = attr.u.val;
    *high_pc_relative = attr.form != DW_FORM_addr;
    break;
  case DW_AT_ranges:
    // Listed ranges go straight into the record, next to the one that low_pc and high_pc may add
    // later.
    if (!read_rangelist(unit, &func->ranges, attr.u.val))
      return false;
    break;
  case DW_AT_decl_file:
    free(func->file);
    func->file = decl_file_name(unit, attr.u.val);
    break;
  case DW_AT_decl_line: func->line = static_cast<uint32_t>(attr.u.val); break;
  default: break;
  }
  return true;
}

void read_variable_attribute(comp_unit *unit, varinfo *var, const dwarf_attribute &attr) {
  switch (attr.name) {
  case DW_AT_name:
    if (is_string_form(attr.form))
      var->name = attr.u.str;
    break;
  case DW_AT_decl_file:
    free(var->file);
    var->file = decl_file_name(unit, attr.u.val);
    break;
  case DW_AT_decl_line: var->line = static_cast<uint32_t>(attr.u.val); break;
  case DW_AT_external:
    // An external variable has static storage, whatever its location says.
    if (attr.u.val != 0)
      var->on_stack = 0;
    break;
  case DW_AT_location:
    // An expression that starts with DW_OP_addr names a fixed address, so the variable is not on
    // the stack. The size is tested first because an empty block has no first byte.
    if (is_block_form(attr.form) && attr.u.blk->size != 0 && attr.u.blk->data[0] == DW_OP_addr) {
      var->on_stack = 0;
      // The address is taken only when the operator and one address are the whole expression, 9
      // bytes with 8-byte addresses. A longer expression computes something further, so its
      // operand is not the final address.
      if (attr.u.blk->size == unit->addr_size + 1u) {
        qel_cursor c(qel_span{attr.u.blk->data + 1, unit->addr_size}, unit->file->target->byteorder);
        uint64_t addr = 0;
        if (c.uint(unit->addr_size, &addr))
          var->addr = addr;
      }
    }
    break;
  default: break;
  }
}

}  // namespace

void free_abbrevs(abbrev_info **abbrevs) {
  if (abbrevs == nullptr)
    return;
  // Only the attribute arrays are on the heap. Clearing pointer and count makes a second call
  // harmless and leaves entries without attributes for any later lookup.
  for (unsigned int i = 0; i < abbrev_hash_size; i++)
    for (abbrev_info *a = abbrevs[i]; a != nullptr; a = a->next) {
      free(a->attrs);
      a->attrs = nullptr;
      a->num_attrs = 0;
    }
}

bool read_address(const comp_unit *unit, qel_cursor *c, qel_vma *address) {
  qel_file *file = unit->file;
  // Some ELF targets treat addresses as signed: there a 4-byte 0x80000000 becomes
  // 0xffffffff80000000. The flavour is tested first because the backend data is asked for only on
  // ELF files.
  bool sign_extend =
      file->target->flavour == flavour_elf && (get_elf_backend_data(file)->flags & elf_backend_sign_extend_vma) != 0;
  if (sign_extend) {
    int64_t v;
    if (!c->sint(unit->addr_size, &v))
      return false;
    *address = static_cast<qel_vma>(v);
    return true;
  }
  return c->uint(unit->addr_size, address);
}

// Adds the range from `low` up to but not including `high`. The head of the list is embedded in
// its unit or function, and a `high` of 0 marks it as still unused, so owners must start out
// zeroed.
bool arange_add(const comp_unit *unit, arange_entry *first, qel_vma low, qel_vma high) {
  if (low == high)
    return true;
  if (first->high == 0) {
    first->low = low;
    first->high = high;
    return true;
  }
  // A range that touches an existing one extends it: 0x10 to 0x20 followed by 0x20 to 0x30 is kept
  // as 0x10 to 0x30. Ranges that come to touch each other through this are not joined.
  for (arange_entry *a = first; a != nullptr; a = a->next) {
    if (a->high == low) {
      a->high = high;
      return true;
    }
    if (a->low == high) {
      a->low = low;
      return true;
    }
  }
  auto *a = static_cast<arange_entry *>(qel_alloc(unit->file, sizeof(arange_entry)));
  if (a == nullptr)
    return false;
  a->low = low;
  a->high = high;
  // New ranges go in behind the head, because the embedded head cannot be replaced.
  a->next = first->next;
  first->next = a;
  return true;
}

bool read_rangelist(comp_unit *unit, arange_entry *ranges, uint64_t offset) {
  dwarf2_stash *stash = unit->stash;
  if (!read_section(unit->file, &stash->debug_sections[debug_ranges], stash->syms, 0, &stash->ranges, stash))
    return false;
  qel_cursor c(stash->ranges.span(), unit->file->target->byteorder);
  if (offset >= stash->ranges.size || !c.seek(offset))
    return false;
  qel_vma base = unit->base_address;
  // The largest address of the unit's size, 0xffffffff for 4 bytes. Eight bytes are handled apart
  // because shifting a 64-bit value by 64 is undefined.
  qel_vma all_ones = unit->addr_size >= 8 ? ~qel_vma{0} : (qel_vma{1} << (8 * unit->addr_size)) - 1;
  for (;;) {
    qel_vma low, high;
    // Data that ends before the closing pair of zeros is a failure, though ranges added up to then
    // stay in the list.
    if (!read_address(unit, &c, &low) || !read_address(unit, &c, &high))
      return false;
    if (low == 0 && high == 0)
      return true;
    // A low of all ones is no range but sets a new base for the pairs after it. The mask drops the
    // upper bits that sign extension may have set. With base 0x1000, the pair 0x10, 0x20 adds
    // 0x1010 to 0x1020.
    if ((low & all_ones) == all_ones && (high & all_ones) != all_ones)
      base = high;
    else if (!arange_add(unit, ranges, base + low, base + high))
      return false;
  }
}

// Expects stash->info_ptr just past the unit's length field, since `unit_length` is counted from
// there, while `info_ptr_unit` is the unit's start, from which its references count. Gives null on
// failure; once the abbreviations are read, each failing path frees their heap arrays.
comp_unit *parse_comp_unit(dwarf2_stash *stash, qel_size unit_length, qel_size info_ptr_unit,
                           unsigned int offset_size) {
  qel_file *file = stash->debug_file;
  qel_size header = stash->info_ptr;
  qel_size end = 0;
  if (qel_add_overflows(header, unit_length, &end) || end > stash->info_end)
    return nullptr;
  qel_cursor c(qel_span{stash->info_memory, end}, file->target->byteorder);
  uint16_t version = 0;
  uint64_t abbrev_offset = 0;
  uint8_t addr_size = 0;
  if (!c.seek(header) || !c.u16(&version) || !c.uint(offset_size, &abbrev_offset) || !c.u8(&addr_size)) {
    qel_set_error(error_bad_value);
    return nullptr;
  }
  if (version != 2 && version != 3 && version != 4) {
    dwarf_error("Dwarf Error: found dwarf version '%u', this reader only handles version 2, 3 and 4 information.",
                version);
    return nullptr;
  }
  if (addr_size > max_addr_size) {
    dwarf_error("Dwarf Error: found address size '%u', this reader can not handle sizes greater than '%u'.", addr_size,
                max_addr_size);
    return nullptr;
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    dwarf_error("Dwarf Error: found address size '%u', this reader can only handle address sizes '2', '4' and '8'.",
                addr_size);
    return nullptr;
  }
  abbrev_info **abbrevs = read_abbrevs(file, abbrev_offset, stash);
  if (abbrevs == nullptr)
    return nullptr;
  uint64_t number = 0;
  if (!c.uleb128(&number)) {
    free_abbrevs(abbrevs);
    qel_set_error(error_bad_value);
    return nullptr;
  }
  if (number == 0) {
    free_abbrevs(abbrevs);
    dwarf_error("Dwarf Error: Bad abbrev number: %u.", static_cast<unsigned>(number));
    return nullptr;
  }
  abbrev_info *abbrev = lookup_abbrev(number, abbrevs);
  if (abbrev == nullptr) {
    free_abbrevs(abbrevs);
    dwarf_error("Dwarf Error: Could not find abbrev number %u.", static_cast<unsigned>(number));
    return nullptr;
  }

  // Zeroed memory matters here: arange_add takes the zero `high` of the embedded range as an empty
  // list.
  auto *unit = static_cast<comp_unit *>(qel_zalloc(file, sizeof(comp_unit)));
  if (unit == nullptr) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  // These fields must be set before the first attribute is read, because the sizes of addresses,
  // offsets and some references are taken from the unit.
  unit->file = file;
  unit->version = version;
  unit->addr_size = addr_size;
  unit->offset_size = static_cast<uint8_t>(offset_size);
  unit->abbrevs = abbrevs;
  unit->end = end;
  unit->stash = stash;
  unit->unit_start = info_ptr_unit;
  unit->section_start = stash->sec_info_ptr;

  qel_vma low_pc = 0, high_pc = 0;
  bool high_relative = false;
  for (uint32_t i = 0; i < abbrev->num_attrs; i++) {
    dwarf_attribute attr;
    if (!read_attribute(&attr, abbrev->attrs[i], unit, &c)) {
      free_abbrevs(abbrevs);
      qel_set_error(error_bad_value);
      return nullptr;
    }
    switch (attr.name) {
    case DW_AT_stmt_list:
      unit->has_line_info = true;
      unit->line_offset = static_cast<uint32_t>(attr.u.val);
      break;
    case DW_AT_name:
      if (is_string_form(attr.form))
        unit->name = attr.u.str;
      break;
    case DW_AT_low_pc:
      low_pc = attr.u.val;
      // The base address serves range lists, whose pairs are relative to it; under any other tag
      // it stays 0.
      if (abbrev->tag == DW_TAG_compile_unit)
        unit->base_address = low_pc;
      break;
    case DW_AT_high_pc:
      high_pc = attr.u.val;
      high_relative = attr.form != DW_FORM_addr;
      break;
    case DW_AT_ranges:
      if (!read_rangelist(unit, &unit->ranges, attr.u.val)) {
        free_abbrevs(abbrevs);
        return nullptr;
      }
      break;
    case DW_AT_comp_dir: {
      const char *dir = is_string_form(attr.form) ? attr.u.str : nullptr;
      if (dir != nullptr) {
        // Drops a host prefix that ends in a dot: "host.:/src" becomes "/src". The check that the
        // colon is not first keeps colon[-1] inside the string.
        const char *colon = strchr(dir, ':');
        if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/')
          dir = colon + 1;
      }
      unit->comp_dir = dir;
      break;
    }
    default: break;
    }
  }
  // Done after the loop because the attributes may come in either order: low_pc 0x1000 with a size
  // of 0x40 ends at 0x1040.
  if (high_relative)
    high_pc += low_pc;
  // A high_pc of 0 stands for an absent one, so a unit that has only a range list adds nothing
  // here.
  if (high_pc != 0 && !arange_add(unit, &unit->ranges, low_pc, high_pc)) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  // The cursor is now just past the unit's own entry, where scan_unit_for_symbols begins.
  unit->first_child = c.position();
  return unit;
}

// Walks the unit's entries in file order and puts a record for each function and variable on the
// unit's lists, newest first. After a failure, the records made so far remain on those lists.
bool scan_unit_for_symbols(comp_unit *unit) {
  qel_file *file = unit->file;
  qel_cursor c = info_cursor(unit, unit->end);
  if (!c.seek(unit->first_child))
    return false;
  nesting_stack stack;
  if (!stack.grow())
    return false;
  // Level 1 holds the children of the unit entry; the null entry that closes it brings the level
  // to 0 and ends the walk.
  unsigned int level = 1;
  while (level > 0) {
    uint64_t number = 0;
    if (!c.uleb128(&number)) {
      // The unit ends before its last level closes: what was read stays.
      return true;
    }
    if (number == 0) {
      level--;
      continue;
    }
    abbrev_info *abbrev = lookup_abbrev(number, unit->abbrevs);
    if (abbrev == nullptr) {
      dwarf_error("Dwarf Error: Could not find abbrev number %u.", static_cast<unsigned>(number));
      return false;
    }
    funcinfo *func = nullptr;
    varinfo *var = nullptr;
    if (abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_entry_point ||
        abbrev->tag == DW_TAG_inlined_subroutine) {
      func = static_cast<funcinfo *>(qel_zalloc(file, sizeof(funcinfo)));
      if (func == nullptr)
        return false;
      func->tag = abbrev->tag;
      // Linked before its attributes are read, so a later failure can leave a record that is only
      // partly filled.
      func->older = unit->function_table;
      unit->function_table = func;
      // The caller is the nearest enclosing function. For a function at level 1, a block at level
      // 2 and an inlined call at level 3, slot 2 is null and slot 1 gives the caller.
      if (func->tag == DW_TAG_inlined_subroutine)
        for (unsigned int i = level - 1; i >= 1; i--)
          if (stack.slots[i] != nullptr) {
            func->caller = stack.slots[i];
            break;
          }
      stack.slots[level] = func;
    } else {
      if (abbrev->tag == DW_TAG_variable) {
        var = static_cast<varinfo *>(qel_zalloc(file, sizeof(varinfo)));
        if (var == nullptr)
          return false;
        var->tag = abbrev->tag;
        // Assumed to be on the stack until an external flag or a fixed address shows otherwise.
        var->on_stack = 1;
        var->older = unit->variable_table;
        unit->variable_table = var;
      }
      // Clears a function left by an earlier sibling, which would otherwise pass for the parent of
      // entries nested below this one.
      stack.slots[level] = nullptr;
    }

    qel_vma low_pc = 0, high_pc = 0;
    bool high_relative = false;
    for (uint32_t i = 0; i < abbrev->num_attrs; i++) {
      dwarf_attribute attr;
      // Attributes are read for entries of every kind, even those that get no record, since that
      // is the only way to reach the next entry.
      if (!read_attribute(&attr, abbrev->attrs[i], unit, &c))
        return false;
      if (func != nullptr) {
        if (!read_function_attribute(unit, func, attr, &low_pc, &high_pc, &high_relative))
          return false;
      } else if (var != nullptr) {
        read_variable_attribute(unit, var, attr);
      }
    }
    // The test comes before the size is made absolute, so a missing or zero high_pc adds no range.
    if (func != nullptr && high_pc != 0) {
      if (high_relative)
        high_pc += low_pc;
      if (!arange_add(unit, &func->ranges, low_pc, high_pc))
        return false;
    }
    // An entry without children is followed by a sibling at the same level, with no null entry in
    // between.
    if (abbrev->has_children) {
      level++;
      // Keeps `level` a valid index into the slots: reaching level 32 with 32 slots doubles them
      // first.
      if (level >= stack.capacity && !stack.grow())
        return false;
      stack.slots[level] = nullptr;
    }
  }
  return true;
}

}  // namespace dwarf2
