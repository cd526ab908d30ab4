// Complex relocations of the generic ELF linker. An expression symbol's
// name is read by recursive descent; every count and length in it is
// checked against the text before it is used.
#include "qel/elflink/elflink-complex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/elf/elf-write.h"
#include "qel/elflink/elflink.h"
#include "qel/core/reloc.h"

namespace {

// Longest text an operand may still have in front of it, and the ceiling for a name length. Every
// operator uses up at least one character before eval_symbol calls itself, so this also bounds how
// deep the recursion can go.
constexpr size_t max_expression = 4096;

enum op_kind {
  op_neg,
  op_shl,
  op_shr,
  op_eq,
  op_ne,
  op_le,
  op_ge,
  op_land,
  op_lor,
  op_not,
  op_lnot,
  op_mul,
  op_div,
  op_mod,
  op_xor,
  op_or,
  op_and,
  op_add,
  op_sub,
  op_lt,
  op_gt
};

// One operator: the text that introduces it, what it does, and whether eval_symbol stops after one
// operand. Negation is spelled "0-", so a plain "-" is free to mean subtraction.
struct op_row {
  const char *text;
  op_kind kind;
  bool unary;
};

// Tried in this order: a longer operator before its own first character.
const op_row operators[] = {
    {"0-", op_neg, true}, {"<<", op_shl, false}, {">>", op_shr, false},  {"==", op_eq, false},  {"!=", op_ne, false},
    {"<=", op_le, false}, {">=", op_ge, false},  {"&&", op_land, false}, {"||", op_lor, false}, {"~", op_not, true},
    {"!", op_lnot, true}, {"*", op_mul, false},  {"/", op_div, false},   {"%", op_mod, false},  {"^", op_xor, false},
    {"|", op_or, false},  {"&", op_and, false},  {"+", op_add, false},   {"-", op_sub, false},  {"<", op_lt, false},
    {">", op_gt, false},
};

// Sets the error and returns false, so that a caller can fail in one return statement.
bool fail_invalid() {
  qel_set_error(error_invalid_operation);
  return false;
}

// A malformed expression: the reason is told, then the link stops.
bool fail_malformed(const char *why) {
  _qel_error_handler("malformed complex symbol: %s", why);
  return fail_invalid();
}

// Works on two operands that are both already evaluated, so && and || do not short-circuit: a
// failure in the second operand fails the expression even when the first decides the answer. The
// signed flag matters just for right shift, ordering, division and remainder; the other operators
// give the same 64 bits either way.
bool apply_binary(op_kind kind, qel_vma a, qel_vma b, bool signed_p, qel_vma *result) {
  int64_t sa = (int64_t)a, sb = (int64_t)b;
  switch (kind) {
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts are answered apart.
  // The count is compared unsigned, so a negative one lands here too.
  case op_shl: *result = b >= 64 ? 0 : a << b; return true;
  case op_shr:
    // A signed shift copies the sign bit: -8 >> 1 is -4, and a count of 64 or more leaves all ones
    // for a negative value and 0 otherwise.
    if (signed_p)
      *result = b >= 64 ? (sa < 0 ? ~(qel_vma)0 : 0) : (qel_vma)(sa >> b);
    else
      *result = b >= 64 ? 0 : a >> b;
    return true;
  case op_eq: *result = a == b; return true;
  case op_ne: *result = a != b; return true;
  case op_le: *result = signed_p ? sa <= sb : a <= b; return true;
  case op_ge: *result = signed_p ? sa >= sb : a >= b; return true;
  case op_lt: *result = signed_p ? sa < sb : a < b; return true;
  case op_gt: *result = signed_p ? sa > sb : a > b; return true;
  case op_land: *result = a != 0 && b != 0; return true;
  case op_lor: *result = a != 0 || b != 0; return true;
  case op_mul: *result = a * b; return true;
  case op_div:
  case op_mod:
    if (b == 0) {
      _qel_error_handler("division by zero in complex symbol");
      qel_set_error(error_bad_value);
      return false;
    }
    // Must come before the division below, since the lowest int64_t divided by -1 is undefined,
    // and so is its remainder. Any remainder by -1 is 0.
    if (signed_p && sb == -1) {
      // The one signed quotient that overflows wraps.
      *result = kind == op_div ? (qel_vma)0 - a : 0;
      return true;
    }
    if (kind == op_div)
      *result = signed_p ? (qel_vma)(sa / sb) : a / b;
    else
      *result = signed_p ? (qel_vma)(sa % sb) : a % b;
    return true;
  case op_xor: *result = a ^ b; return true;
  case op_or: *result = a | b; return true;
  case op_and: *result = a & b; return true;
  case op_add: *result = a + b; return true;
  case op_sub: *result = a - b; return true;
  // Unary kinds are computed in eval_symbol and do not come here.
  default: return false;
  }
}

// The unit of `chunksz` bytes at `p` in the file's byte order.
qel_vma get_unit(qel_file *f, unsigned chunksz, const qel_byte *p) {
  switch (chunksz) {
  case 1: return *p;
  case 2: return f->target->get_16(p);
  case 4: return f->target->get_32(p);
  default: return f->target->get_64(p);
  }
}
// The write loop below passes the whole remaining word and relies on just its low `chunksz` bytes
// being stored.
void put_unit(qel_file *f, unsigned chunksz, qel_vma v, qel_byte *p) {
  switch (chunksz) {
  case 1: *p = (qel_byte)v; break;
  case 2: f->target->put_16(v, p); break;
  case 4: f->target->put_32(v, p); break;
  default: f->target->put_64(v, p); break;
  }
}

}  // namespace

// Finds the address of the section called `name`, or of its end when `name` is a section's name
// followed by ".end". With .text at 0x1000 and 0x200 bytes long, ".text" gives 0x1000 and
// ".text.end" gives 0x1200. The exact names are tried over the whole list first, so a section
// really called ".text.end" wins. `result` is untouched when nothing matches.
bool resolve_section(const char *name, qel_section *sections, qel_vma *result) {
  for (qel_section *s = sections; s != nullptr; s = s->next)
    if (strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  for (qel_section *s = sections; s != nullptr; s = s->next) {
    size_t len = strlen(s->name);
    // Equality over `len` characters proves that `name` is at least that long, so `name + len`
    // stays inside the string.
    if (strncmp(s->name, name, len) == 0 && strncmp(name + len, ".end", 4) == 0) {
      *result = s->vma + s->size;
      return true;
    }
  }
  return false;
}

namespace {

// A defined global symbol whose section goes to no output section (one of
// a shared object): it cannot give a value.
bool symbol_without_output_section(const char *name, const complex_reloc_env *env) {
  // Consulted after both lookups have failed, just to choose the message.
  link_hash_entry *h = qel_link_hash_lookup(env->info->hash, name, false, false, true);
  if (h == nullptr || (h->type != link_hash_defined && h->type != link_hash_defweak))
    return false;
  return h->u.def.section == nullptr || h->u.def.section->output_section == nullptr;
}

}  // namespace

// Gives a symbol's final address in the output. The input's local symbols are searched first, so a
// local one hides a global of the same name; then the link hash table is asked. For example, value
// 0x10 in a section placed 0x40 into an output section at 0x1000 gives 0x1050.
bool resolve_symbol(const char *name, const complex_reloc_env *env, qel_vma *result) {
  qel_file *input = env->input;
  elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  for (size_t i = 0; i < env->locsymcount; i++) {
    elf_internal_sym sym = env->isymbuf[i];
    if (ELF_ST_BIND(sym.st_info) != STB_LOCAL)
      continue;
    const char *candidate = qel_elf_string_from_elf_section(input, symtab_hdr->sh_link, sym.st_name);
    if (candidate == nullptr || strcmp(candidate, name) != 0)
      continue;
    // A symbol without a section of its own cannot give a value.
    qel_section *sec = env->local_sections != nullptr ? env->local_sections[i] : nullptr;
    // The search goes on, so a later local or a global symbol of the same name can still answer.
    if (sec == nullptr || sec->output_section == nullptr)
      continue;
    // `sym` is a copy and `sec` a local pointer, both passed by address. The sum below uses the
    // section that the call leaves in `sec`.
    qel_vma value = _qel_elf_rel_local_sym(env->output, &sym, &sec, 0);
    *result = value + sec->output_offset + sec->output_section->vma;
    return true;
  }
  link_hash_entry *h = qel_link_hash_lookup(env->info->hash, name, false, false, true);
  if (h == nullptr || (h->type != link_hash_defined && h->type != link_hash_defweak))
    return false;
  qel_section *sec = h->u.def.section;
  if (sec == nullptr || sec->output_section == nullptr)
    return false;  // Defined in a shared object: no place in this output.
  *result = h->u.def.value + sec->output_section->vma + sec->output_offset;
  return true;
}

// Evaluates one operand in prefix notation at `*symp` and leaves `*symp` just past it, which is
// how an operator finds its second operand. In "+:s3:foo:#10" the plus evaluates "s3:foo" as the
// symbol foo, skips one colon, then reads "#10" as hexadecimal 16, giving foo + 16. On failure
// neither `*result` nor the position may be relied on.
bool eval_symbol(qel_vma *result, const char **symp, const complex_reloc_env *env, qel_vma dot, bool signed_p) {
  const char *sym = *symp;
  // Measured again at each level, over the text that is left.
  size_t len = strnlen(sym, max_expression + 1);
  if (len < 1 || len > max_expression)
    return fail_malformed(len < 1 ? "missing operand" : "longer than 4096 characters");

  switch (*sym) {
  case '.':
    *result = dot;
    *symp = sym + 1;
    return true;
  case '#': {
    ++sym;
    uint32_t v = 0;
    while (isxdigit((unsigned char)*sym)) {
      unsigned char c = (unsigned char)*sym++;
      // Setting bit 0x20 folds upper case to lower, so "#1F" gives 1 * 16 + 15 = 31. The number is
      // kept in 32 bits, and "#" without digits is 0.
      v = v * 16 + (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *result = v;
    *symp = sym;
    return true;
  }
  case 'S':
  case 's': {
    // Both letters search sections and symbols; the case decides which is tried first when a name
    // exists as both.
    bool section_first = *sym == 'S';
    ++sym;
    size_t namelen = 0;
    while (*sym >= '0' && *sym <= '9') {
      namelen = namelen * 10 + (size_t)(*sym - '0');
      // Checked after each digit, so `namelen` cannot overflow however many digits follow.
      if (namelen > max_expression)
        return fail_malformed("name length over 4096");
      ++sym;
    }
    // One separator character, then the name; both must lie inside the
    // text.
    if (*sym == '\0' || namelen + 1 > max_expression)
      return fail_malformed(*sym == '\0' ? "name missing" : "name length over 4096");
    const char *name_start = sym + 1;
    // The length is a claim made by the text, so it is checked before the copy reads that far.
    // Being counted, a name may itself contain colons or operator characters.
    if (strnlen(name_start, namelen) < namelen)
      return fail_malformed("name runs past the end of the text");
    std::string name(name_start, namelen);
    *symp = name_start + namelen;
    qel_section *sections = env->output != nullptr ? env->output->sections : nullptr;
    bool found = section_first
                     ? resolve_section(name.c_str(), sections, result) || resolve_symbol(name.c_str(), env, result)
                     : resolve_symbol(name.c_str(), env, result) || resolve_section(name.c_str(), sections, result);
    if (!found) {
      if (symbol_without_output_section(name.c_str(), env))
        _qel_error_handler("%B: symbol `%s' in complex symbol has no output section", env->input, name.c_str());
      else
        _qel_error_handler("undefined %s reference in complex symbol: %s", section_first ? "section" : "symbol",
                           name.c_str());
      return false;
    }
    return true;
  }
  default: break;
  }

  for (const op_row &op : operators) {
    size_t oplen = strlen(op.text);
    if (strncmp(sym, op.text, oplen) != 0)
      continue;
    sym += oplen;
    // The colon after an operator is optional.
    if (*sym == ':')
      ++sym;
    qel_vma a, b;
    *symp = sym;
    if (!eval_symbol(&a, symp, env, dot, signed_p))
      return false;
    if (op.unary) {
      switch (op.kind) {
      case op_neg: *result = (qel_vma)0 - a; break;
      case op_not: *result = ~a; break;
      default: *result = a == 0; break;
      }
      return true;
    }
    // Exactly one separator between the operands.
    if (**symp == '\0')
      return fail_malformed("second operand missing");
    // The separator is skipped whatever character it is.
    ++*symp;
    if (!eval_symbol(&b, symp, env, dot, signed_p))
      return false;
    return apply_binary(op.kind, a, b, signed_p, result);
  }
  _qel_error_handler("unknown operator '%c' in complex symbol", *sym);
  return fail_invalid();
}

// Turns a local expression symbol into a plain absolute one, keeping its binding; other types pass
// through unchanged. STT_SRELC selects signed arithmetic. As the type becomes STT_NOTYPE, a second
// call does nothing, and the value of "." stays that of the first. A failure leaves `sym` as it
// was.
bool qel_elf_eval_complex_symbol(const complex_reloc_env *env, elf_internal_sym *sym, qel_vma dot) {
  unsigned int type = ELF_ST_TYPE(sym->st_info);
  if (type != STT_RELC && type != STT_SRELC)
    return true;
  const char *text =
      qel_elf_string_from_elf_section(env->input, elf_tdata(env->input)->symtab_hdr.sh_link, sym->st_name);
  if (text == nullptr)
    return false;
  qel_vma value;
  if (!eval_symbol(&value, &text, env, dot, type == STT_SRELC))
    return false;
  sym->st_value = value;
  sym->st_shndx = SHN_ABS;
  sym->st_info = (unsigned char)ELF_ST_INFO(ELF_ST_BIND(sym->st_info), STT_NOTYPE);
  return true;
}

// The same for a global symbol, whose expression is its own name in the hash table.
bool qel_elf_eval_complex_entry(const complex_reloc_env *env, elf_link_hash_entry *h, qel_vma dot) {
  unsigned int type = h->sym_type;
  if (type != STT_RELC && type != STT_SRELC)
    return true;
  const char *text = h->root.root.string;
  qel_vma value;
  if (!eval_symbol(&value, &text, env, dot, type == STT_SRELC))
    return false;
  // From now on the symbol is an ordinary absolute one, for this and every
  // later relocation against it.
  h->root.type = link_hash_defined;
  h->root.u.def.section = qel_abs_section_ptr;
  h->root.u.def.value = value;
  h->sym_type = STT_NOTYPE;
  h->def_regular = 1;
  return true;
}

// Stores `relocation` in a bit field of a word made of one or more units. The addend holds no
// number to add: it packs the field's place and the rules for storing it.
qel_reloc_status qel_elf_perform_complex_relocation(qel_file *input, qel_section *section, qel_byte *contents,
                                                    const elf_internal_rela *rel, qel_vma relocation) {
  uint32_t addend = (uint32_t)rel->r_addend;
  unsigned start = addend & 63;
  unsigned len = (addend >> 6) & 63;
  unsigned wordsz = (addend >> 18) & 15;
  unsigned chunksz = (addend >> 22) & 15;
  bool lsb0 = (addend >> 27) & 1;
  bool signed_p = (addend >> 28) & 1;
  bool trunc = (addend >> 29) & 1;

  // Distance of the field's lowest bit from the word's lowest. With lsb0, `start` is the field's
  // top bit counted from the low end: start 7 and len 8 give 0. Otherwise it counts from the high
  // end: start 8 and len 8 in a 4-byte word give 32 - 16 = 16.
  int shift = lsb0 ? (int)start + 1 - (int)len : (int)(8 * wordsz) - (int)(start + len);
  bool units_ok = (chunksz == 1 || chunksz == 2 || chunksz == 4 || chunksz == 8) && wordsz != 0 && wordsz <= 8 &&
                  wordsz % chunksz == 0;
  if (!units_ok || len == 0 || shift < 0 || (unsigned)shift + len > 8 * wordsz) {
    // A field that does not fit its word.
    _qel_error_handler("%B: %A+0x%lx: invalid complex relocation field", input, section, (unsigned long)rel->r_offset);
    qel_set_error(error_bad_value);
    return reloc_status_notsupported;
  }
  qel_size size = section->rawsize != 0 ? section->rawsize : section->size;
  // The offset is compared first so that the subtraction cannot wrap.
  if (rel->r_offset > size || size - rel->r_offset < wordsz)
    return reloc_status_outofrange;
  qel_byte *p = contents + rel->r_offset;
  unsigned units = chunksz == 8 ? 1 : wordsz / chunksz;

  qel_vma word = 0;
  // The first unit is the most significant, whatever the byte order inside a unit: 2-byte units
  // 0x1234 and 0x5678 make 0x12345678. An 8-byte unit skips the shift, which would be by 64.
  for (unsigned i = 0; i < units; i++)
    word = (chunksz == 8 ? 0 : word << (8 * chunksz)) | get_unit(input, chunksz, p + i * chunksz);

  qel_reloc_status status = reloc_status_ok;
  // An overflow is only reported through the status; the truncated field is still written below.
  if (!trunc)
    status = qel_check_overflow(signed_p ? complain_signed : complain_unsigned, len, 0, 8 * wordsz, relocation);
  // Bits outside the field survive: len 8 at shift 16 puts 0xab into 0xffffffff as 0xffabffff.
  qel_vma mask = len >= 64 ? ~(qel_vma)0 : ((qel_vma)1 << len) - 1;
  word = (word & ~(mask << shift)) | ((relocation & mask) << shift);

  // Runs from the last unit to the first, because the last one holds the low bits; each pass then
  // shifts the next unit down.
  for (unsigned i = units; i-- > 0;) {
    put_unit(input, chunksz, word, p + i * chunksz);
    word = chunksz == 8 ? 0 : word >> (8 * chunksz);
  }
  return status;
}
