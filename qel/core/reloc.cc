// The generic relocation engine. A relocation description (reloc_howto)
// says where a field lies, how wide it is, how the value is shifted and
// masked into it and how overflow is judged; the functions here apply one.
//
// A relocation's offset comes from the input file: every field is checked
// to lie inside its section before anything (a description's special
// function included) touches the contents.
#include "qel/core/reloc.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "qel/core/libqel.h"

namespace {

// Stands in for the file name in this engine's assertion and abort messages.
constexpr const char *module = "qel/reloc";

// N(n): the n lowest bits set.
constexpr qel_vma low_bits(unsigned int n) {
  // Shifting a 64-bit value by 64 is undefined, so full width is a case of its own. low_bits(8) is
  // 0xff.
  return n >= 64 ? ~static_cast<qel_vma>(0) : (static_cast<qel_vma>(1) << n) - 1;
}

// The target's accessors supply the byte order. A size they do not cover, such as 0 or 16, aborts,
// so callers must have dealt with those before.
qel_vma read_field(qel_file *file, unsigned int size, const qel_byte *location) {
  switch (size) {
  case 1: return *location;
  case 2: return file->target->get_16(location);
  case 4: return file->target->get_32(location);
  case 8: return file->target->get_64(location);
  default: _qel_abort(module, __LINE__, __func__);
  }
}

void write_field(qel_file *file, unsigned int size, qel_vma x, qel_byte *location) {
  switch (size) {
  case 1: *location = static_cast<qel_byte>(x); break;
  case 2: file->target->put_16(x, location); break;
  case 4: file->target->put_32(x, location); break;
  case 8: file->target->put_64(x, location); break;
  default: _qel_abort(module, __LINE__, __func__);
  }
}

// Little-endian words of N bytes, read and written in line (the compiler
// makes one load or store of each).
template <unsigned N> qel_vma get_le(const qel_byte *p) {
  qel_vma v = 0;
  // A field may lie at any alignment, so its bytes are copied rather than read through a wider
  // pointer. On a little-endian host they land in the low end of `v`; the loop gives the same
  // value elsewhere, with bytes 34 12 becoming 0x1234.
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(&v, p, N);
  } else {
    for (unsigned i = N; i-- > 0;)
      v = (v << 8) | p[i];
  }
  return v;
}
template <unsigned N> void put_le(qel_vma v, qel_byte *p) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(p, &v, N);
  } else {
    for (unsigned i = 0; i < N; i++, v >>= 8)
      p[i] = static_cast<qel_byte>(v);
  }
}

// How fields of a file are read and written: through its target's
// accessors, or in line when those are the little-endian ones.
struct word_access {
  qel_file *file;
  bool little_endian;
};

// All six accessors must match. A target that replaces even one of them is served through its
// pointers, so its own reading or writing is not bypassed.
bool little_endian_accessors(const qel_target *t) {
  return t->get_16 == qel_getl16 && t->get_32 == qel_getl32 && t->get_64 == qel_getl64 && t->put_16 == qel_putl16 &&
         t->put_32 == qel_putl32 && t->put_64 == qel_putl64;
}

qel_vma read_word(const word_access &a, unsigned int size, const qel_byte *location) {
  if (a.little_endian) {
    switch (size) {
    case 1: return *location;
    case 2: return get_le<2>(location);
    case 4: return get_le<4>(location);
    case 8: return get_le<8>(location);
    default: break;
    }
  }
  // Reached for other byte orders, and also for a size the switch does not know, on which
  // read_field aborts.
  return read_field(a.file, size, location);
}

void write_word(const word_access &a, unsigned int size, qel_vma x, qel_byte *location) {
  if (a.little_endian) {
    switch (size) {
    case 1: *location = static_cast<qel_byte>(x); return;
    case 2: put_le<2>(x, location); return;
    case 4: put_le<4>(x, location); return;
    case 8: put_le<8>(x, location); return;
    default: break;
    }
  }
  write_field(a.file, size, x, location);
}

// Bytes of a relocation field by size code, for the codes that have a
// field the engine can apply (0 for reloc_field_none, -1 for codes it
// cannot).
int applied_field_bytes(int size) {
  switch (size) {
  case reloc_field_1: return 1;
  case reloc_field_2:
  case reloc_field_negated_2: return 2;
  case reloc_field_4:
  case reloc_field_negated_4: return 4;
  case reloc_field_none: return 0;
  case reloc_field_8: return 8;
  default: return -1;
  }
}

// Merges `relocation` into the field: x = (x & ~dst) | (((x & src) + r) & dst).
qel_vma merge_field(const reloc_howto *howto, qel_vma x, qel_vma relocation) {
  // With both masks 0xffff, a field word 0xabcd0010 and a relocation of 0x20 give 0xabcd0030. A
  // carry out of dst_mask is dropped, so the neighbouring bits survive. With src_mask 0 the old
  // field content is not added in.
  return (x & ~howto->dst_mask) | (((x & howto->src_mask) + relocation) & howto->dst_mask);
}

// Merges `relocation` into the field of `bytes` bytes at `location`.
void merge_into_field(const reloc_howto *howto, qel_file *file, unsigned int bytes, qel_vma relocation,
                      qel_byte *location) {
  write_field(file, bytes, merge_field(howto, read_field(file, bytes, location), relocation), location);
}

// Applies a shifted relocation to the field at `location` by the size code.
// Returns reloc_status_other for a code without a field it knows.
qel_reloc_status apply_to_field(const reloc_howto *howto, qel_file *file, qel_vma relocation, qel_byte *location,
                                bool negative_16) {
  switch (howto->size) {
  case reloc_field_1: merge_into_field(howto, file, 1, relocation, location); break;
  case reloc_field_2: merge_into_field(howto, file, 2, relocation, location); break;
  case reloc_field_4: merge_into_field(howto, file, 4, relocation, location); break;
  case reloc_field_negated_2:
    // qel_perform_relocation allows the negated two-byte field and qel_install_relocation does
    // not, so the caller decides.
    if (!negative_16)
      return reloc_status_other;
    merge_into_field(howto, file, 2, -relocation, location);
    break;
  case reloc_field_negated_4: merge_into_field(howto, file, 4, -relocation, location); break;
  case reloc_field_none: break;
  case reloc_field_8: merge_into_field(howto, file, 8, relocation, location); break;
  default: return reloc_status_other;
  }
  return reloc_status_ok;
}

bool is_coff_flavour(const qel_file *file) {
  return file->target->flavour == flavour_coff;
}

// A section without an output section counts as placed at 0.
qel_vma output_section_address(const qel_section *section) {
  return section->output_section ? section->output_section->vma : 0;
}

}  // namespace

// Takes size codes, not byte counts. Codes outside the list abort, reloc_field_negated_2 among
// them, so code that may meet that one asks applied_field_bytes first.
unsigned int qel_get_reloc_size(const reloc_howto *howto) {
  switch (howto->size) {
  case reloc_field_1: return 1;
  case reloc_field_2: return 2;
  case reloc_field_4: return 4;
  case reloc_field_none: return 0;
  case reloc_field_8: return 8;
  case reloc_field_16: return 16;
  case reloc_field_negated_4: return 4;
  default: _qel_abort(module, __LINE__, "qel_get_reloc_size");
  }
}

// Judges the relocation alone, without an addend held in the field. For 16 bits and 32-bit
// addresses, complain_signed takes -32768 to 32767, complain_unsigned 0 to 65535, and
// complain_bitfield -65536 to 65535, so that either reading of the field passes.
qel_reloc_status qel_check_overflow(complain_overflow how, unsigned int bitsize, unsigned int rightshift,
                                    unsigned int addrsize, qel_vma relocation) {
  qel_vma fieldmask = low_bits(bitsize);
  qel_vma signmask = ~fieldmask;
  // Bits above the address width are dropped before the test, so a sum that merely wrapped around
  // a 32-bit address space is no overflow. The field's own bits are kept even where they reach
  // higher.
  qel_vma addrmask = low_bits(addrsize) | (rightshift < 64 ? fieldmask << rightshift : 0);
  qel_vma a = rightshift < 64 ? (relocation & addrmask) >> rightshift : 0;
  switch (how) {
  case complain_dont: return reloc_status_ok;
  case complain_signed: signmask = ~(fieldmask >> 1); [[fallthrough]];
  case complain_bitfield: {
    qel_vma ss = a & signmask;
    // The bits above the field must be all clear or all set. Signed, 16 bits: 0xffff8000 gives
    // 0xffff8000, equal to the full pattern, and passes; 0x8000 gives 0x8000, which is neither,
    // and overflows. With a rightshift of 64 or more ss is 0, so the shift here is not evaluated.
    if (ss != 0 && ss != ((addrmask >> rightshift) & signmask))
      return reloc_status_overflow;
    return reloc_status_ok;
  }
  case complain_unsigned: return (a & signmask) != 0 ? reloc_status_overflow : reloc_status_ok;
  }
  _qel_abort(module, __LINE__, "qel_check_overflow");
}

namespace {

unsigned int octets_per_byte(const qel_file *file) {
  unsigned int opb = qel_octets_per_byte(file);
  // The result is used as a divisor, so 0 is turned into 1.
  return opb == 0 ? 1 : opb;
}

// The end of the section's contents that fields must lie in, in octets.
qel_size limit_octets(const qel_file *file, const qel_section *section, unsigned int opb) {
  // For a file not opened only for writing, a nonzero rawsize takes precedence over `size` as the
  // extent of the contents.
  qel_size limit = (file->direction != direction_write && section->rawsize != 0) ? section->rawsize : section->size;
  // Rounds down to whole target bytes: 7 octets at 2 per byte give a limit of 6.
  return limit / opb * opb;
}

bool field_in_range(const reloc_howto *howto, qel_size limit_octets, qel_size octets) {
  int bytes = applied_field_bytes(howto->size);
  // qel_get_reloc_size aborts on reloc_field_negated_2, so the codes known to applied_field_bytes
  // are sized there. Only the others fall back, such as reloc_field_16 with its 16 bytes.
  qel_size reloc_size = bytes >= 0 ? static_cast<qel_size>(bytes) : qel_get_reloc_size(howto);
  // Written as a subtraction so that a huge offset cannot wrap. With a limit of 100, four bytes at
  // 97 fail because only 3 remain. An empty field exactly at the end passes.
  return octets <= limit_octets && reloc_size <= limit_octets - octets;
}

// octets of `address` within a section, false when it overflows.
bool address_octets_by(unsigned int opb, qel_vma address, qel_size *octets) {
  // At 2 octets per byte an address of 2^63 would multiply to 0 and appear to lie at the start of
  // the section. The division catches this beforehand.
  if (address > ~static_cast<qel_size>(0) / opb)
    return false;
  *octets = address * opb;
  return true;
}

bool address_octets(qel_file *file, qel_vma address, qel_size *octets) {
  return address_octets_by(octets_per_byte(file), address, octets);
}

}  // namespace

bool qel_reloc_offset_in_range(const reloc_howto *howto, qel_file *file, qel_section *section, qel_size octets) {
  return field_in_range(howto, limit_octets(file, section, octets_per_byte(file)), octets);
}

// With a null output_file the value is final and goes into the contents. With an output file the
// relocation is carried over: its address moves by the output offset and its addend is adjusted,
// and the engine changes the contents only for a partial_inplace description. `data` must hold the
// section from its start.
qel_reloc_status qel_perform_relocation(qel_file *file, qel_reloc *reloc, void *data, qel_section *input_section,
                                        qel_file *output_file, char **error_message) {
  const reloc_howto *howto = reloc->howto;
  qel_symbol *symbol = *reloc->sym_ptr_ptr;
  // The value of an absolute symbol does not change when sections move, so only the place of the
  // relocation does. This returns before the description is looked at.
  if (qel_is_abs_section(symbol->section) && output_file != nullptr) {
    reloc->address += input_section->output_offset;
    return reloc_status_ok;
  }
  qel_reloc_status flag = reloc_status_ok;
  // Undefined is noted, but the work goes on and the field is still filled. Weak symbols may stay
  // undefined, and in relocatable output the symbol can still be defined by a later link.
  if (qel_is_und_section(symbol->section) && (symbol->flags & sym_weak) == 0 && output_file == nullptr)
    flag = reloc_status_undefined;

  // The field must lie inside the section before anything, a special
  // function included, looks at it.
  qel_size octets;
  if (howto == nullptr || !address_octets(file, reloc->address, &octets) ||
      !qel_reloc_offset_in_range(howto, file, input_section, octets))
    return reloc_status_outofrange;

  // The function either finishes the job, and its status is returned as it is, or returns
  // reloc_status_continue to have the generic steps follow. It sees the address before it is
  // moved.
  if (howto->special_function != nullptr) {
    qel_reloc_status cont =
        howto->special_function(file, reloc, symbol, data, input_section, output_file, error_message);
    if (cont != reloc_status_continue)
      return cont;
  }

  // A common symbol contributes the place of its section but not its value.
  qel_vma relocation = qel_is_com_section(symbol->section) ? 0 : symbol->value;
  qel_section *target_output = symbol->section->output_section;
  qel_vma output_base = 0;
  // When the relocation is kept with its addend outside the contents, the value stays relative to
  // the output section, so that section's address is left out.
  if (target_output != nullptr && !(output_file != nullptr && !howto->partial_inplace))
    output_base = target_output->vma;
  relocation += output_base + symbol->section->output_offset;
  relocation += reloc->addend;

  // For a symbol at 0x2000, a section placed at 0x1000 and a field at 0x10, the result is 0x1000,
  // or 0xff0 with pcrel_offset. This must come before the address is moved below, as it needs the
  // offset within the input section.
  if (howto->pc_relative) {
    relocation -= output_section_address(input_section) + input_section->output_offset;
    if (howto->pcrel_offset)
      relocation -= reloc->address;
  }

  if (output_file != nullptr) {
    // The addend carries the whole value here, so the contents stay as they are and no overflow is
    // checked.
    if (!howto->partial_inplace) {
      reloc->addend = relocation;
      reloc->address += input_section->output_offset;
      return flag;
    }
    reloc->address += input_section->output_offset;
    // For COFF targets other than these two, the addend is taken out of the value again and the
    // relocation leaves with addend 0. The others keep the full value in the addend as well.
    if (is_coff_flavour(file) && strcmp(file->target->name, "coff-Intel-little") != 0 &&
        strcmp(file->target->name, "coff-Intel-big") != 0) {
      relocation -= reloc->addend;
      reloc->addend = 0;
    } else {
      reloc->addend = relocation;
    }
  } else {
    reloc->addend = 0;
  }

  // An undefined symbol has no meaningful value to judge, and the check would overwrite that
  // status.
  if (howto->complain_on_overflow != complain_dont && flag == reloc_status_ok)
    flag = qel_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                              qel_arch_bits_per_address(file), relocation);

  // With rightshift 2 and bitpos 5, a value of 0x1000 becomes 0x400 and then 0x8000. The overflow
  // check comes earlier, since it needs the bits that are shifted out here.
  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  // The address moved by the output offset above; the field is where the
  // input placed it.
  qel_reloc_status put = apply_to_field(howto, file, relocation, static_cast<qel_byte *>(data) + octets, true);
  // A size code without a field the engine knows takes precedence over the undefined or overflow
  // status.
  if (put != reloc_status_ok)
    return put;
  return flag;
}

// Enters a relocation into the contents of `file`, which is also passed to the special function as
// the output file. `data_start` may hold just a part of the section, beginning at
// data_start_offset; a field before that part is out of range.
qel_reloc_status qel_install_relocation(qel_file *file, qel_reloc *reloc, void *data_start, qel_vma data_start_offset,
                                        qel_section *input_section, char **error_message) {
  const reloc_howto *howto = reloc->howto;
  qel_symbol *symbol = *reloc->sym_ptr_ptr;
  qel_reloc_status flag = reloc_status_ok;
  if (qel_is_und_section(symbol->section) && (symbol->flags & sym_weak) == 0)
    flag = reloc_status_undefined;

  qel_size octets;
  if (howto == nullptr || !address_octets(file, reloc->address, &octets) ||
      !qel_reloc_offset_in_range(howto, file, input_section, octets) || octets < data_start_offset)
    return reloc_status_outofrange;

  // The contents held start at data_start_offset of the section.
  qel_byte *data = static_cast<qel_byte *>(data_start) - data_start_offset;
  if (howto->special_function != nullptr) {
    qel_reloc_status cont = howto->special_function(file, reloc, symbol, data, input_section, file, error_message);
    if (cont != reloc_status_continue)
      return cont;
  }

  qel_vma relocation = qel_is_com_section(symbol->section) ? 0 : symbol->value;
  qel_section *target_output = symbol->section->output_section;
  qel_vma output_base = 0;
  // The reverse of carrying the addend outside: the output section's address is included only when
  // the value is stored in the contents.
  if (target_output != nullptr && howto->partial_inplace)
    output_base = target_output->vma;
  relocation += output_base + symbol->section->output_offset;
  relocation += reloc->addend;

  if (howto->pc_relative) {
    relocation -= output_section_address(input_section) + input_section->output_offset;
    // The field's own address is subtracted only for values stored in the contents. A relocation
    // that keeps its addend leaves without this step.
    if (howto->pcrel_offset && howto->partial_inplace)
      relocation -= reloc->address;
  }

  // The value travels in the addend, so the function ends without writing the field.
  if (!howto->partial_inplace) {
    reloc->addend = relocation;
    reloc->address += input_section->output_offset;
    return flag;
  }
  reloc->address += input_section->output_offset;
  if (is_coff_flavour(file) && strcmp(file->target->name, "coff-Intel-little") != 0 &&
      strcmp(file->target->name, "coff-Intel-big") != 0) {
    relocation -= reloc->addend;
    if (strcmp(file->target->name, "coff-z8k") != 0)
      reloc->addend = 0;
  } else {
    reloc->addend = relocation;
  }

  if (howto->complain_on_overflow != complain_dont)
    flag = qel_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                              qel_arch_bits_per_address(file), relocation);

  relocation >>= howto->rightshift;
  relocation <<= howto->bitpos;
  // Uses the offset taken before the address was moved, because the field is still where the input
  // placed it. A negated two-byte field yields reloc_status_other here.
  qel_reloc_status put = apply_to_field(howto, file, relocation, data + octets, false);
  if (put != reloc_status_ok)
    return put;
  return flag;
}

namespace {

// _qel_relocate_contents with the file's address width given. `Bytes`
// (when not 0) is the field's size as the description gives it, and
// `Unshifted` says that it shifts the value by nothing: the common
// descriptions are applied with these known, in line.
template <unsigned int Bytes, bool Unshifted>
[[gnu::always_inline]] inline qel_reloc_status apply_relocation(const reloc_howto *howto, const word_access &access,
                                                                unsigned int address_bits, qel_vma relocation,
                                                                qel_byte *location) {
  // Negated codes are below zero. Turning the value round at the start lets the overflow check and
  // the merge treat it as an ordinary addition.
  if (howto->size < 0)
    relocation = -relocation;
  unsigned int size = Bytes != 0 ? Bytes : qel_get_reloc_size(howto);
  unsigned int rightshift = Unshifted ? 0 : howto->rightshift;
  unsigned int bitpos = Unshifted ? 0 : howto->bitpos;
  qel_vma x = read_word(access, size, location);
  qel_reloc_status flag = reloc_status_ok;

  if (howto->complain_on_overflow != complain_dont) {
    qel_vma fieldmask = low_bits(howto->bitsize);
    qel_vma signmask = ~fieldmask;
    qel_vma addrmask = low_bits(address_bits) | (rightshift < 64 ? fieldmask << rightshift : 0);
    qel_vma a = rightshift < 64 ? (relocation & addrmask) >> rightshift : 0;
    // The addend already in the field, brought to the same scale as `a`. Unlike
    // qel_check_overflow, this check judges the sum that will land in the field.
    qel_vma b = bitpos < 64 ? (x & howto->src_mask & addrmask) >> bitpos : 0;
    addrmask = rightshift < 64 ? addrmask >> rightshift : 0;
    switch (howto->complain_on_overflow) {
    case complain_signed: signmask = ~(fieldmask >> 1); [[fallthrough]];
    case complain_bitfield: {
      qel_vma ss = a & signmask;
      // First the relocation by itself: its bits above the field must be all clear or all set
      // within the address width.
      if (ss != 0 && ss != (addrmask & signmask))
        flag = reloc_status_overflow;
      // Sign-extend the addend held in the field from the top bit of
      // its source mask.
      ss = ((~howto->src_mask) >> 1) & howto->src_mask;
      ss = bitpos < 64 ? ss >> bitpos : 0;
      // With src_mask 0xffff, ss is 0x8000. A field of 0xfffc becomes 0x7ffc and then -4, while
      // 0x0004 stays 4.
      b = (b ^ ss) - ss;
      qel_vma sum = a + b;
      // The sum overflows when both operands have the same sign and the result has the other. For
      // signed 16 bits, 0x7fff + 1 gives 0x8000: bit 15 differs from both operands and lies in
      // signmask.
      if (((~(a ^ b)) & (a ^ sum)) & signmask & addrmask)
        flag = reloc_status_overflow;
      break;
    }
    case complain_unsigned: {
      qel_vma sum = (a + b) & addrmask;
      // In 16 bits 0xfff0 + 0x20 gives 0x10010, and bit 16 shows the overflow. The operands are
      // tested too, because the trimmed sum can wrap: 0xfffffff0 + 0x20 is 0x10 in 32 bits, but
      // the first operand already exceeds the field.
      if ((a | b | sum) & signmask)
        flag = reloc_status_overflow;
      break;
    }
    default: _qel_abort(module, __LINE__, "_qel_relocate_contents");
    }
  }

  relocation >>= rightshift;
  relocation <<= bitpos;
  // The field is written even after an overflow; the status lets the caller decide what to make of
  // it.
  x = merge_field(howto, x, relocation);
  write_word(access, size, x, location);
  return flag;
}

qel_reloc_status relocate_field(const reloc_howto *howto, const word_access &access, unsigned int address_bits,
                                qel_vma relocation, qel_byte *location) {
  // The template arguments replace what the description says, so these tests must guarantee that
  // they agree with it. Everything else takes the general form, which reads size and shifts from
  // the description.
  if (access.little_endian && howto->rightshift == 0 && howto->bitpos == 0) {
    if (howto->size == reloc_field_4)
      return apply_relocation<4, true>(howto, access, address_bits, relocation, location);
    if (howto->size == reloc_field_8)
      return apply_relocation<8, true>(howto, access, address_bits, relocation, location);
  }
  return apply_relocation<0, false>(howto, access, address_bits, relocation, location);
}

}  // namespace

// Does no range check, so the caller must have made sure that the field lies inside the contents.
// Access goes through the target's accessors.
qel_reloc_status _qel_relocate_contents(const reloc_howto *howto, qel_file *file, qel_vma relocation,
                                        qel_byte *location) {
  return relocate_field(howto, word_access{file, false}, qel_arch_bits_per_address(file), relocation, location);
}

// Collects what is the same for all relocations of one section, so that a loop over them does not
// work it out each time. The record is a snapshot: make a new one if the section's size, its
// output placement or the file's direction changes.
qel_reloc_section qel_reloc_section_of(qel_file *input_file, qel_section *input_section) {
  qel_reloc_section rs{};
  rs.file = input_file;
  rs.octets_per_byte = octets_per_byte(input_file);
  // The largest address whose octet offset does not wrap; the per-relocation code needs one
  // comparison instead of a division.
  rs.address_limit = ~static_cast<qel_size>(0) / rs.octets_per_byte;
  rs.limit_octets = limit_octets(input_file, input_section, rs.octets_per_byte);
  rs.address_bits = qel_arch_bits_per_address(input_file);
  rs.place = output_section_address(input_section) + input_section->output_offset;
  rs.little_endian = little_endian_accessors(input_file->target);
  return rs;
}

// `address` counts target bytes from the start of the input section, and `contents` points to that
// start. `value` is the symbol's final address; the place of the field is subtracted here when the
// description is pc-relative.
qel_reloc_status _qel_final_link_relocate_in(const qel_reloc_section &rs, const reloc_howto *howto, qel_byte *contents,
                                             qel_vma address, qel_vma value, qel_vma addend) {
  if (address > rs.address_limit)
    return reloc_status_outofrange;
  qel_size octets = address * rs.octets_per_byte;
  if (!field_in_range(howto, rs.limit_octets, octets))
    return reloc_status_outofrange;
  qel_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= rs.place;
    if (howto->pcrel_offset)
      relocation -= address;
  }
  return relocate_field(howto, word_access{rs.file, rs.little_endian}, rs.address_bits, relocation, contents + octets);
}

// Builds the section record for a single relocation. A loop is better served by making the record
// once and calling _qel_final_link_relocate_in.
qel_reloc_status _qel_final_link_relocate(const reloc_howto *howto, qel_file *input_file, qel_section *input_section,
                                          qel_byte *contents, qel_vma address, qel_vma value, qel_vma addend) {
  return _qel_final_link_relocate_in(qel_reloc_section_of(input_file, input_section), howto, contents, address, value,
                                     addend);
}

// `offset` is in octets, so callers scale the address beforehand. Only the bits in dst_mask are
// cleared: with mask 0xffff, 0xabcd1234 becomes 0xabcd0000.
qel_reloc_status _qel_clear_contents(const reloc_howto *howto, qel_file *input_file, qel_section *input_section,
                                     qel_byte *contents, qel_vma offset) {
  if (!qel_reloc_offset_in_range(howto, input_file, input_section, offset))
    return reloc_status_outofrange;
  unsigned int size = qel_get_reloc_size(howto);
  // read_field aborts on size 0, so an empty field has to leave here.
  if (size == 0)
    return reloc_status_ok;
  qel_byte *location = contents + offset;
  qel_vma x = read_field(input_file, size, location);
  x &= ~howto->dst_mask;
  // A cleared range-list entry that read 0 would end the list early.
  if (strcmp(input_section->name, ".debug_ranges") == 0 && (howto->dst_mask & 1) != 0)
    x |= 1;
  write_field(input_file, size, x, location);
  return reloc_status_ok;
}

const reloc_howto *qel_default_reloc_type_lookup(qel_file *file, qel_reloc_code_real code) {
  // QEL_RELOC_CTOR with 32-bit addresses is the one request answered without a failed assertion.
  if (code == QEL_RELOC_CTOR) {
    switch (qel_arch_bits_per_address(file)) {
    case 32: return &qel_howto_32;
    case 64: QEL_ASSERT(module, false); return &qel_howto_32;
    case 16: QEL_ASSERT(module, false); return nullptr;
    default:
      QEL_ASSERT(module, false);
      QEL_ASSERT(module, false);
      return nullptr;
    }
  }
  QEL_ASSERT(module, false);
  return nullptr;
}

// Reads the contents of the input section, applies its relocations one by one and returns the
// buffer, or null on failure. With `relocatable` each relocation is also handed on to the output
// section.
qel_byte *qel_generic_get_relocated_section_contents(qel_file *output_file, qel_link_info *info, link_order *order,
                                                     qel_byte *data, bool relocatable, qel_symbol **symbols) {
  qel_section *input_section = order->u.indirect.section;
  qel_file *input_file = input_section->owner;
  long bound = input_file->target->get_reloc_upper_bound(input_file, input_section);
  if (bound < 0)
    return nullptr;
  // Receives the address of `data`, so the buffer relocated and returned below is the one this
  // call leaves there.
  if (!qel_get_full_section_contents(input_file, input_section, &data))
    return nullptr;
  if (bound == 0)
    return data;

  auto **relocs = static_cast<qel_reloc **>(qel_malloc(static_cast<qel_size>(bound)));
  if (relocs == nullptr)
    return nullptr;
  long count = input_file->target->canonicalize_reloc(input_file, input_section, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return nullptr;
  }
  // Frees just the array of pointers. The relocations themselves may already be listed in the
  // output section's orelocation.
  auto fail = [&]() -> qel_byte * {
    free(relocs);
    return nullptr;
  };
  for (long i = 0; i < count && relocs[i] != nullptr; i++) {
    qel_reloc *r = relocs[i];
    char *error_message = nullptr;
    qel_reloc_status status;
    qel_symbol *sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    if (sym == nullptr)
      return fail();
    qel_section *symsec = sym->section;
    // An absolute output section marks an input section as discarded, except for the merge and
    // just_syms kinds, whose symbols still go through the normal path.
    if (symsec != nullptr && !qel_is_abs_section(symsec) && symsec->output_section != nullptr &&
        qel_is_abs_section(symsec->output_section) && symsec->sec_info_kind != sec_info_merge &&
        symsec->sec_info_kind != sec_info_just_syms) {
      // Against a discarded section: the field is cleared and the
      // relocation goes to the absolute section.
      qel_size octets = r->address * qel_octets_per_byte(input_file);
      if (r->howto != nullptr)
        status = _qel_clear_contents(r->howto, input_file, input_section, data, octets);
      else
        status = reloc_status_ok;
      // Relocatable output still gets an entry for this place, now one that refers to the absolute
      // section and changes nothing.
      r->sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
      r->addend = 0;
      r->howto = &none_howto;
    } else {
      status = qel_perform_relocation(input_file, r, data, input_section, relocatable ? output_file : nullptr,
                                      &error_message);
    }

    if (relocatable) {
      qel_section *os = input_section->output_section;
      // reloc_count serves as the write position, so it must start at 0 before the first input
      // section, and the array must have room for the relocations of all of them.
      if (os != nullptr && os->orelocation != nullptr)
        os->orelocation[os->reloc_count++] = r;
    }

    const char *symname = sym->name;
    // The callbacks decide whether the link goes on: false from one of them ends the work with
    // null. A status without a case here, such as reloc_status_other, aborts.
    switch (status) {
    case reloc_status_ok: break;
    case reloc_status_undefined:
      if (!info->callbacks->undefined_symbol(info, symname, input_file, input_section, r->address, true))
        return fail();
      break;
    case reloc_status_dangerous:
      QEL_ASSERT(module, error_message != nullptr);
      if (!info->callbacks->reloc_dangerous(info, error_message ? error_message : "", input_file, input_section,
                                            r->address))
        return fail();
      break;
    case reloc_status_overflow:
      // The description is not null here, since qel_perform_relocation reports a null one as out
      // of range.
      if (!info->callbacks->reloc_overflow(info, nullptr, symname, r->howto->name, r->addend, input_file, input_section,
                                           r->address))
        return fail();
      break;
    case reloc_status_outofrange:
      info->callbacks->einfo("%X%P: %B(%A): relocation \"%R\" goes out of range\n", output_file, input_section, r);
      return fail();
    default: _qel_abort(module, __LINE__, "qel_generic_get_relocated_section_contents");
    }
  }
  free(relocs);
  return data;
}

bool qel_generic_relax_section(qel_file *, qel_section *, qel_link_info *info, bool *again) {
  if (info->relocatable)
    info->callbacks->einfo("%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

// Collecting nothing counts as success, so a target without garbage collection of its own does not
// stop the link.
bool qel_generic_gc_sections(qel_file *, qel_link_info *) {
  return true;
}

bool qel_generic_merge_sections(qel_file *, qel_link_info *) {
  return true;
}

bool qel_generic_lookup_section_flags(qel_link_info *, section_flag_info *flag_info, qel_section *) {
  // Fails only when flags were actually asked for; a null flag_info or an empty list is accepted.
  if (flag_info != nullptr && flag_info->flag_list != nullptr) {
    _qel_error_handler("INPUT_SECTION_FLAGS are not supported.\n");
    return false;
  }
  return true;
}

// The two descriptions of the generic engine.
const reloc_howto qel_howto_32 = {.type = 0,
                                  .rightshift = 0,
                                  .size = reloc_field_4,
                                  .bitsize = 32,
                                  .pc_relative = false,
                                  .bitpos = 0,
                                  .complain_on_overflow = complain_dont,
                                  .special_function = nullptr,
                                  .name = "VRT32",
                                  .partial_inplace = false,
                                  .src_mask = 0xffffffff,
                                  .dst_mask = 0xffffffff,
                                  .pcrel_offset = true};

// One byte wide with empty masks: the merge gives back the byte it read, so applying it leaves the
// contents unchanged. The byte must still lie inside the section to pass the range check.
const reloc_howto none_howto = {.type = 0,
                                .rightshift = 0,
                                .size = reloc_field_1,
                                .bitsize = 0,
                                .pc_relative = false,
                                .bitpos = 0,
                                .complain_on_overflow = complain_dont,
                                .special_function = nullptr,
                                .name = "unused",
                                .partial_inplace = false,
                                .src_mask = 0,
                                .dst_mask = 0,
                                .pcrel_offset = false};
