// Thread-local storage and indirect functions on both x86 machines.
//
// A compiler writes each thread-local access in the most general model it
// may need; once the link shows that the output is an executable, or that a
// symbol cannot be preempted, the access is rewritten in place into the
// initial-exec form (offset loaded from a GOT entry) or the local-exec form
// (offset as an immediate). A rewrite is taken only after the instructions
// around the field were found to be exactly the sequence the compiler is
// required to emit; any other sequence stops the link.
#include "qel/x86/elfxx-x86-tls.h"

#include <cstring>

#include "qel/elflink/elf-ifunc.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/core/libqel.h"
#include "qel/core/reloc.h"
#include "support/hashtab.h"
#include "support/objalloc.h"

namespace {

// QEL_ABORT and QEL_ASSERT take this name for their messages; helpers shared by both machines
// receive it as their `module` argument, so a failure still names the right back end.
constexpr const char *i386_module = "qel/elf32-i386";
constexpr const char *x86_64_module = "qel/elf64-x86-64";

// ---- Thread-pointer arithmetic ----

// The start of the link's TLS block, 0 without a TLS section.
qel_vma dtpoff_base(const qel_link_info *info) {
  // The result is an address, not a size: callers subtract it from a symbol's address to get the
  // offset within the TLS block. A result of 0 therefore turns that subtraction into a no-op.
  const elf_link_hash_table *htab = elf_hash_table(info);
  return htab->tls_section != nullptr ? htab->tls_section->vma : 0;
}

// The static TLS size rounded up to the back end's alignment (all ones when
// the rounding overflows).
qel_vma static_tls_size(const qel_link_info *info) {
  const elf_link_hash_table *htab = elf_hash_table(info);
  // With tls_size 0x25 and an alignment of 0x10, the sum below is 0x34 and its remainder 4, so the
  // result is 0x30. An alignment of 0 or 1 returns the size as it is, which also keeps the modulo
  // from dividing by zero.
  qel_vma align = get_elf_backend_data(info->output_file)->static_tls_alignment;
  if (align <= 1)
    return htab->tls_size;
  qel_vma rounded = htab->tls_size + align - 1;
  // The unsigned sum wrapped around. Without this test the rounded size would come out tiny and
  // every thread-pointer offset derived from it would look plausible but be wrong.
  if (rounded < htab->tls_size)
    return ~(qel_vma)0;
  return rounded - rounded % align;
}

// i386: the offset of `a` below the thread pointer (positive).
qel_vma i386_tpoff(const qel_link_info *info, qel_vma a) {
  // The TLS block ends at the thread pointer on these machines, so the distance is the rounded
  // block size less the symbol's offset in the block. With a size of 0x30, a block at 0x1000 and
  // `a` at 0x1008 this gives 0x28.
  if (elf_hash_table(info)->tls_section == nullptr)
    return 0;
  return static_tls_size(info) + dtpoff_base(info) - a;
}

// x86-64: the offset of `a` from the thread pointer (negative).
qel_vma x86_64_tpoff(const qel_link_info *info, qel_vma a) {
  // This is the i386 value with its sign turned: the same block of 0x30 bytes at 0x1000 and `a` at
  // 0x1008 give -0x28. The result is unsigned, so a negative offset is held in two's complement
  // and is cut to 32 bits when stored by qel_put_32.
  if (elf_hash_table(info)->tls_section == nullptr)
    return 0;
  return a - static_tls_size(info) - dtpoff_base(info);
}

// ---- Reading the instructions around a field ----

// Whether the bytes from `before` below the field to `after` above its
// start lie inside a section of `size` bytes.
bool spans(qel_vma off, qel_size size, qel_vma before, qel_vma after) {
  // The test on `before` comes first because the checks index with expressions such as c[off - 2],
  // where a small unsigned `off` would wrap. For instance, spans(off, size, 2, 10) allows reads
  // from c[off - 2] up to c[off + 9].
  return off >= before && qel_range_fits(off, after, size);
}

// The contents a check reads: the caller's, the section's cached ones, or
// read now and cached for the final link.
const unsigned char *contents_for_check(qel_file *input, qel_section *sec, unsigned char *contents) {
  // Null means that no usable bytes could be had: the section has no ELF data, is empty, has no
  // contents, or could not be read. The transition functions treat that like a sequence that does
  // not match, so the link stops instead of rewriting blindly.
  if (contents != nullptr)
    return contents;
  elf_section_data *d = elf_section_data_of(sec);
  if (d == nullptr)
    return nullptr;
  if (d->own_shdr.contents != nullptr)
    return d->own_shdr.contents;
  if (sec->size == 0 || (sec->flags & sec_has_contents) == 0)
    return nullptr;
  auto *buf = static_cast<unsigned char *>(qel_alloc(input, sec->size));
  if (buf == nullptr || !qel_get_section_contents(input, sec, buf, 0, sec->size))
    return nullptr;
  // The buffer is cached only after a complete read, so a failed read cannot leave half-filled
  // contents for later users of own_shdr.contents.
  d->own_shdr.contents = buf;
  return buf;
}

// The hash entry of a global symbol index, or null (local, out of range).
elf_link_hash_entry *global_entry(qel_file *input, const elf_internal_shdr *symtab_hdr,
                                  elf_link_hash_entry **sym_hashes, unsigned long r_symndx) {
  // In an ELF symbol table sh_info is the index of the first global symbol, and sym_hashes starts
  // there. With sh_info 5, symbol 7 is found at sym_hashes[2], while symbol 4 is local and yields
  // null. The upper bound keeps a bad index in the input from reading past the array.
  if (sym_hashes == nullptr || r_symndx < symtab_hdr->sh_info || r_symndx >= elf_x86_symbol_count(input))
    return nullptr;
  return sym_hashes[r_symndx - symtab_hdr->sh_info];
}

// The relocation after a GD or LD sequence must be the call of the
// machine's TLS resolver.
bool calls_tls_get_addr(qel_file *input, const elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes,
                        unsigned long r_symndx, unsigned int r_type, unsigned int pc32, unsigned int plt32,
                        const char *resolver) {
  // The resolver must be a global symbol with a name; a local symbol at this place has no hash
  // entry and fails the check. The caller has already made sure that a next relocation exists.
  elf_link_hash_entry *h = global_entry(input, symtab_hdr, sym_hashes, r_symndx);
  if (h == nullptr || h->root.root.string == nullptr)
    return false;
  if (r_type != pc32 && r_type != plt32)
    return false;
  // A versioned name ("___tls_get_addr@@...") passes.
  return strncmp(h->root.root.string, resolver, strlen(resolver)) == 0;
}

bool i386_check_tls_transition(qel_file *input, const unsigned char *c, qel_size size,
                               const elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes,
                               unsigned int r_type, const elf_internal_rela *rel, const elf_internal_rela *relend) {
  qel_vma off = rel->r_offset;
  // Used only after the case has tested both that a next relocation exists and that the bytes
  // through the call are inside the section, since it reads rel[1] and c[off + 4] without any test
  // of its own. The four-byte field ends at off + 4, where the call opcode must stand.
  auto call_follows = [&]() {
    const elf_internal_rela *next = rel + 1;
    return c[off + 4] == 0xe8 &&
           calls_tls_get_addr(input, symtab_hdr, sym_hashes, (unsigned long)ELF32_R_SYM(next->r_info),
                              (unsigned int)ELF32_R_TYPE(next->r_info), R_386_PC32, R_386_PLT32, "___tls_get_addr");
  };
  switch (r_type) {
  case R_386_TLS_GD: {
    // leal foo@tlsgd(,%ebx,1), %eax; call ___tls_get_addr
    // or leal foo@tlsgd(%reg), %eax; call ___tls_get_addr; nop
    if (rel + 1 >= relend || !spans(off, size, 2, 10))
      return false;
    // The byte two below the field tells the two accepted encodings apart: 0x04 is the ModRM byte
    // of the form with a scaled index, whose opcode lies one byte further down, and 0x8d is the
    // opcode itself in the form with a plain base register.
    unsigned char form = c[off - 2];
    unsigned char b = c[off - 1];
    if (form == 0x04) {
      // The scaled index must name a register: index 4 means none.
      if (off < 3 || c[off - 3] != 0x8d || (b & 0xc7) != 0x05 || b == 0x25)
        return false;
    } else if (form == 0x8d) {
      // The mask demands a 32-bit displacement and %eax as the destination, and leaves the base
      // register free. Base number 4 is refused because it would announce a further SIB byte. The
      // trailing nop belongs to the sequence: it brings this form to 12 bytes, the length that
      // both replacements need.
      if ((b & 0xf8) != 0x80 || (b & 7) == 4 || c[off + 9] != 0x90)
        return false;
    } else {
      return false;
    }
    return call_follows();
  }
  case R_386_TLS_LDM: {
    // leal foo@tlsldm(%reg), %eax; call ___tls_get_addr
    if (rel + 1 >= relend || !spans(off, size, 2, 9) || c[off - 2] != 0x8d)
      return false;
    // This ModRM byte follows the rule of the global-dynamic base form: 32-bit displacement,
    // destination %eax, a base register other than number 4. For %ebx it is 0x83.
    unsigned char b = c[off - 1];
    if ((b & 0xf8) != 0x80 || (b & 7) == 4)
      return false;
    return call_follows();
  }
  case R_386_TLS_IE: {
    // movl foo@indntpoff, %eax / movl foo@indntpoff, %reg / addl foo@indntpoff, %reg
    if (!spans(off, size, 1, 4))
      return false;
    // The one-byte opcode is tested first because its instruction may begin at offset 1, where
    // c[off - 2] does not exist. The two forms cannot be confused: 0xa1 masked with 0xc7 is 0x81,
    // not the 0x05 that the ModRM test below asks for.
    if (c[off - 1] == 0xa1)
      return true;
    if (off < 2)
      return false;
    unsigned char op = c[off - 2];
    return (op == 0x8b || op == 0x03) && (c[off - 1] & 0xc7) == 0x05;
  }
  case R_386_TLS_GOTIE:
  case R_386_TLS_IE_32: {
    // movl / subl / addl foo@gotntpoff(%reg1), %reg2
    if (!spans(off, size, 2, 4))
      return false;
    // The field must be a 32-bit displacement from a base register without a SIB byte, because the
    // local-exec rewrite reads the destination register from bits 3 to 5 of this byte. With
    // another layout it would overwrite the wrong bytes.
    unsigned char b = c[off - 1];
    if ((b & 0xc0) != 0x80 || (b & 7) == 4)
      return false;
    unsigned char op = c[off - 2];
    return op == 0x8b || op == 0x2b || op == 0x03;
  }
  // The mask fixes the base to %ebx and leaves the destination register open. The local-exec
  // rewrite depends on this exact base, because it flips bits of the ModRM byte instead of
  // building a new one.
  case R_386_TLS_GOTDESC:
    // leal foo@tlsdesc(%ebx), %reg
    return spans(off, size, 2, 4) && c[off - 2] == 0x8d && (c[off - 1] & 0xc7) == 0x83;
  // This relocation marks an instruction instead of a field: its offset is that of the two-byte
  // call itself, so nothing below it is looked at.
  case R_386_TLS_DESC_CALL:
    // call *foo@tlscall(%eax)
    return spans(off, size, 0, 2) && c[off] == 0xff && c[off + 1] == 0x10;
  // The transition function passes on just the types that its own switch lets through, so another
  // type here is an internal error and not bad input.
  default: QEL_ABORT(i386_module);
  }
}

// Works like the i386 check, with two differences: the symbol index of the next relocation is
// taken out by `r_sym`, because the two ELF classes pack r_info differently, and the accepted
// prefixes depend on the class of the input file.
bool x86_64_check_tls_transition(qel_file *input, const unsigned char *c, qel_size size,
                                 const elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes,
                                 uint64_t (*r_sym)(uint64_t), unsigned int r_type, const elf_internal_rela *rel,
                                 const elf_internal_rela *relend) {
  qel_vma off = rel->r_offset;
  bool elf64 = get_elf_backend_data(input)->size_info->elf_class == ELFCLASS64;
  auto call_follows = [&]() {
    const elf_internal_rela *next = rel + 1;
    return calls_tls_get_addr(input, symtab_hdr, sym_hashes, (unsigned long)r_sym(next->r_info),
                              x86_r_type(next->r_info), R_X86_64_PC32, R_X86_64_PLT32, "__tls_get_addr");
  };
  switch (r_type) {
  // The bytes after the field are the same in both classes, so they are compared once: four bytes
  // at off + 4 and then the call's own four-byte field, which ends at off + 12. The start differs,
  // at off - 4 for ELF64 and off - 3 for x32, and is tested separately.
  case R_X86_64_TLSGD:
    // .byte 0x66; leaq foo@tlsgd(%rip), %rdi; .word 0x6666; rex64; call __tls_get_addr
    // (x32: leaq without the first 0x66)
    if (rel + 1 >= relend || !spans(off, size, 0, 12) || memcmp(c + off + 4, "\x66\x66\x48\xe8", 4) != 0)
      return false;
    if (elf64) {
      if (off < 4 || memcmp(c + off - 4, "\x66\x48\x8d\x3d", 4) != 0)
        return false;
    } else if (off < 3 || memcmp(c + off - 3, "\x48\x8d\x3d", 3) != 0) {
      return false;
    }
    return call_follows();
  case R_X86_64_TLSLD:
    // leaq foo@tlsld(%rip), %rdi; call __tls_get_addr
    if (rel + 1 >= relend || !spans(off, size, 3, 9) || memcmp(c + off - 3, "\x48\x8d\x3d", 3) != 0 ||
        c[off + 4] != 0xe8)
      return false;
    return call_follows();
  case R_X86_64_GOTTPOFF: {
    // movq / addq foo@gottpoff(%rip), %reg (x32 may drop the REX prefix)
    if (off >= 3 && spans(off, size, 0, 4)) {
      // An ELF64 access must carry a 64-bit prefix, 0x48 or, for the upper eight registers, 0x4c.
      // For x32 the byte is not judged, since it may belong to the instruction before.
      if (elf64 && c[off - 3] != 0x48 && c[off - 3] != 0x4c)
        return false;
    } else if (elf64 || !spans(off, size, 2, 4)) {
      // The four bytes of the field must fit even without a prefix.
      return false;
    }
    // Both ways through the prefix test leave off at 2 or more, so these two reads are inside the
    // section. The ModRM mask 0xc7 with the result 0x05 means an address relative to %rip and any
    // destination register.
    unsigned char op = c[off - 2];
    return (op == 0x8b || op == 0x03) && (c[off - 1] & 0xc7) == 0x05;
  }
  // Masking the prefix with 0xfb drops its register-extension bit, so 0x48 and 0x4c both pass and
  // any of the sixteen registers may be the destination.
  case R_X86_64_GOTPC32_TLSDESC:
    // leaq foo@tlsdesc(%rip), %reg
    return spans(off, size, 3, 4) && (c[off - 3] & 0xfb) == 0x48 && c[off - 2] == 0x8d && (c[off - 1] & 0xc7) == 0x05;
  case R_X86_64_TLSDESC_CALL:
    // call *foo@tlscall(%rax)
    return spans(off, size, 0, 2) && c[off] == 0xff && c[off + 1] == 0x10;
  default: QEL_ABORT(x86_64_module);
  }
}

// The symbol's name for the failure message.
const char *transition_symbol_name(qel_file *input, elf_internal_shdr *symtab_hdr, sym_cache *cache,
                                   elf_link_hash_entry *h, unsigned long r_symndx) {
  // A local symbol has no hash entry, so its name is looked up through the symbol cache. Either
  // lookup may fail, and the fixed text then keeps the message printable.
  if (h != nullptr)
    return h->root.root.string;
  if (cache == nullptr)
    return "*unknown*";
  elf_internal_sym *isym = qel_sym_from_r_symndx(cache, input, r_symndx);
  const char *name = isym != nullptr ? qel_elf_sym_name(input, symtab_hdr, isym, nullptr) : nullptr;
  return name != nullptr ? name : "*unknown*";
}

void report_failed_transition(qel_file *input, qel_section *sec, const reloc_howto *from, const reloc_howto *to,
                              const char *name, const elf_internal_rela *rel) {
  _qel_error_handler("%B: TLS transition from %s to %s against `%s' at 0x%lx in section `%A' failed", input, sec,
                     from->name, to->name, name, (unsigned long)rel->r_offset);
  qel_set_error(error_bad_value);
}

// The transition functions leave relocations against such symbols alone, since a function is not
// thread-local data and has no access model to choose. A local symbol has no entry here and so is
// never taken for a function.
bool is_function(const elf_link_hash_entry *h) {
  return h != nullptr && (h->sym_type == STT_FUNC || h->sym_type == STT_ZAQ_IFUNC);
}

}  // namespace

// ---- Choosing the access model ----

bool elf_i386_tls_transition(qel_link_info *info, qel_file *input, qel_section *sec, unsigned char *contents,
                             elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                             unsigned int tls_type, const elf_internal_rela *rel, const elf_internal_rela *relend,
                             elf_link_hash_entry *h, unsigned long r_symndx) {
  // The scan calls this without contents and the relocation pass calls it with them. Both must
  // come to compatible answers, because the GOT space is laid out between the two. On success
  // *r_type holds the type to use, unchanged when no rewrite applies; false means that the error
  // has already been reported.
  unsigned int from_type = *r_type;
  unsigned int to_type = from_type;
  bool check = true;
  if (is_function(h))
    return true;
  switch (from_type) {
  case R_386_TLS_GD:
  case R_386_TLS_GOTDESC:
  case R_386_TLS_DESC_CALL:
  case R_386_TLS_IE_32:
  case R_386_TLS_IE:
  case R_386_TLS_GOTIE:
    // In an executable a local symbol's offset is fixed by the link, so it goes straight to local
    // exec. A global one may still turn out to be defined by a shared library and stops at initial
    // exec. R_386_TLS_IE and R_386_TLS_GOTIE keep their type, because their code adds the offset
    // and IE_32 stands for the negated value.
    if (info->executable) {
      if (h == nullptr)
        to_type = R_386_TLS_LE_32;
      else if (from_type != R_386_TLS_IE && from_type != R_386_TLS_GOTIE)
        to_type = R_386_TLS_IE_32;
    }
    if (contents != nullptr) {
      // The relocation pass knows the GOT kind: refine the first choice.
      unsigned int new_to_type = to_type;
      // The symbol did not become dynamic, so its offset is known after all. A global-dynamic
      // access went to IE_32 above and was checked by the scan; it now moves on to LE_32 without
      // another check. An R_386_TLS_IE access was still unchanged at that point, so its move to
      // LE_32 is new and its bytes are checked.
      if (info->executable && h != nullptr && h->dynindx == -1 && (tls_type & i386_tls_got_ie) != 0)
        new_to_type = R_386_TLS_LE_32;
      // Still a dynamic model here, so the output is not an executable. If some other access
      // already gave the symbol an initial-exec entry, this one shares it. Equality is used for
      // the positive kind on purpose: an entry that holds both forms goes to the next test and is
      // used through its negated first word.
      if (to_type == R_386_TLS_GD || to_type == R_386_TLS_GOTDESC || to_type == R_386_TLS_DESC_CALL) {
        if (tls_type == i386_tls_got_ie_pos)
          new_to_type = R_386_TLS_GOTIE;
        else if ((tls_type & i386_tls_got_ie) != 0)
          new_to_type = R_386_TLS_IE_32;
      }
      // The scan checked the first choice already.
      check = new_to_type != to_type && from_type == to_type;
      to_type = new_to_type;
    }
    break;
  case R_386_TLS_LDM:
    if (info->executable)
      to_type = R_386_TLS_LE_32;
    // This choice depends on the kind of output alone, so it is the same in both passes and the
    // scan's check is enough.
    check = contents == nullptr;
    break;
  default: return true;
  }
  if (from_type == to_type)
    return true;
  if (check) {
    // From here on the type does change. The bytes are checked against the original type, since
    // the section still holds the sequence that the compiler wrote; the new type appears only in
    // the message.
    const unsigned char *c = contents_for_check(input, sec, contents);
    if (c == nullptr ||
        !i386_check_tls_transition(input, c, sec->size, symtab_hdr, sym_hashes, from_type, rel, relend)) {
      elf_i386_link_hash_table *htab = elf_i386_hash_table(info);
      const char *name =
          transition_symbol_name(input, symtab_hdr, htab != nullptr ? &htab->sym_cache : nullptr, h, r_symndx);
      report_failed_transition(input, sec, elf_i386_rtype_to_howto(input, from_type),
                               elf_i386_rtype_to_howto(input, to_type), name, rel);
      return false;
    }
  }
  *r_type = to_type;
  return true;
}

bool elf_x86_64_tls_transition(qel_link_info *info, qel_file *input, qel_section *sec, unsigned char *contents,
                               elf_internal_shdr *symtab_hdr, elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                               unsigned int tls_type, const elf_internal_rela *rel, const elf_internal_rela *relend,
                               elf_link_hash_entry *h, unsigned long r_symndx) {
  // Follows the same two-pass scheme as the i386 function. It is simpler because x86-64 has one
  // initial-exec type and one kind of entry for it, so no positive and negated forms need to be
  // told apart and the kind is compared for equality.
  unsigned int from_type = *r_type;
  unsigned int to_type = from_type;
  bool check = true;
  if (is_function(h))
    return true;
  switch (from_type) {
  case R_X86_64_TLSGD:
  case R_X86_64_GOTPC32_TLSDESC:
  case R_X86_64_TLSDESC_CALL:
  case R_X86_64_GOTTPOFF:
    // A null entry means a local symbol, whose offset is settled at link time. A global symbol
    // goes to R_X86_64_GOTTPOFF for now, and for an access that already has that type this means
    // no change.
    if (info->executable)
      to_type = h == nullptr ? R_X86_64_TPOFF32 : R_X86_64_GOTTPOFF;
    if (contents != nullptr) {
      unsigned int new_to_type = to_type;
      if (info->executable && h != nullptr && h->dynindx == -1 && tls_type == x86_64_tls_got_ie)
        new_to_type = R_X86_64_TPOFF32;
      if ((to_type == R_X86_64_TLSGD || to_type == R_X86_64_GOTPC32_TLSDESC || to_type == R_X86_64_TLSDESC_CALL) &&
          tls_type == x86_64_tls_got_ie)
        new_to_type = R_X86_64_GOTTPOFF;
      // True for a change that the scan could not foresee. TLSGD in an executable went to GOTTPOFF
      // during the scan and needs no second check when it moves on to TPOFF32; a GOTTPOFF access
      // was unchanged during the scan and is checked now.
      check = new_to_type != to_type && from_type == to_type;
      to_type = new_to_type;
    }
    break;
  case R_X86_64_TLSLD:
    if (info->executable)
      to_type = R_X86_64_TPOFF32;
    check = contents == nullptr;
    break;
  default: return true;
  }
  if (from_type == to_type)
    return true;
  if (check) {
    elf_x86_64_link_hash_table *htab = elf_x86_64_hash_table(info);
    const unsigned char *c = contents_for_check(input, sec, contents);
    // Picks the r_info layout of the link, with the 64-bit one as the fallback when the hash table
    // is not an x86-64 one. The check needs it to find the symbol of the call that follows.
    uint64_t (*r_sym)(uint64_t) = htab != nullptr ? htab->r_sym_fn : elf64_r_sym;
    if (c == nullptr ||
        !x86_64_check_tls_transition(input, c, sec->size, symtab_hdr, sym_hashes, r_sym, from_type, rel, relend)) {
      const char *name =
          transition_symbol_name(input, symtab_hdr, htab != nullptr ? &htab->sym_cache : nullptr, h, r_symndx);
      report_failed_transition(input, sec, elf_x86_64_rtype_to_howto(input, from_type),
                               elf_x86_64_rtype_to_howto(input, to_type), name, rel);
      return false;
    }
  }
  *r_type = to_type;
  return true;
}

// ---- The relocation pass ----

namespace {

// The GOT entry and descriptor slot of a relocation's symbol.
struct tls_got_slot {
  // Both slots are pointers into the symbol's or the input's own storage, not copies, because the
  // mark for "already written" is set in the offset itself and must be seen by the next relocation
  // against the same symbol.
  uint64_t *offset;       // h->got.offset or the local GOT offset
  uint64_t *desc_offset;  // tlsdesc_got or the local descriptor offset
  unsigned int kind;
};

tls_got_slot tls_slot_of(const x86_reloc_site &site, const char *module) {
  elf_link_hash_entry *h = site.sym->h;
  if (h != nullptr)
    return {&h->got.offset, &elf_x86_entry(h)->tlsdesc_got, elf_x86_entry(h)->tls_type};
  // A local symbol has its offsets in arrays indexed by symbol number, whose length is sh_info.
  // Missing arrays mean that the scan never counted this access, so there is no entry that could
  // be used and the link cannot go on.
  auto *x = reinterpret_cast<elf_x86_obj_data *>(elf_tdata(site.input));
  if (x->root.local_got.offsets == nullptr || x->local_tlsdesc_gotent == nullptr || x->local_got_tls_type == nullptr ||
      site.r_symndx >= x->root.symtab_hdr.sh_info)
    QEL_ABORT(module);
  return {&x->root.local_got.offsets[site.r_symndx], &x->local_tlsdesc_gotent[site.r_symndx],
          x->local_got_tls_type[site.r_symndx]};
}

// The kind a relocation sees while it is relocated, before any entry is
// needed (a local symbol without GOT arrays has none).
unsigned int tls_kind_of(const x86_reloc_site &site) {
  if (site.sym->h != nullptr)
    return elf_x86_entry(site.sym->h)->tls_type;
  auto *x = reinterpret_cast<elf_x86_obj_data *>(elf_tdata(site.input));
  // Missing arrays are no error at this stage, unlike in tls_slot_of: a local access in an
  // executable becomes local exec and needs no GOT entry. The kind 0 then simply leads to no
  // refinement.
  if (x->local_got_tls_type == nullptr || site.r_symndx >= x->root.symtab_hdr.sh_info)
    return 0;
  return x->local_got_tls_type[site.r_symndx];
}

// Index 0 is the null symbol of the dynamic table. The entry writers read it as "resolved within
// this module", and then store the symbol's offset in its block themselves.
int dynamic_index(const elf_link_hash_entry *h) {
  return h != nullptr && h->dynindx != -1 ? h->dynindx : 0;
}

// A rewrite touches only bytes that a check found in place; the bounds are
// tested again so that a rewrite never writes outside the section.
bool rewrite_fits(const x86_reloc_site &site, qel_vma before, qel_vma after, const char *module) {
  if (spans(site.rel->r_offset, site.section->size, before, after))
    return true;
  // Reaching this point means that the earlier check and the rewrite disagree about the sequence.
  // It is reported both as an internal fault and as a link error, and no byte of the sequence has
  // been changed yet by the caller.
  QEL_ASSERT(module, false);
  _qel_error_handler("%B: TLS sequence at 0x%lx in section `%A' lies outside the section", site.input, site.section,
                     (unsigned long)site.rel->r_offset);
  qel_set_error(error_bad_value);
  return false;
}

qel_vma section_address(const qel_section *sec) {
  return elf_x86_section_address(sec);
}

// Whether `n` bytes at `off` lie inside a section of `size` bytes.
bool inside(uint64_t off, uint64_t n, qel_size size) {
  // Written as a subtraction so that a huge offset cannot wrap: with `off` all ones and n = 8, off
  // + n would be 7 and seem to fit, while here the first comparison already fails.
  return off <= size && size - off >= n;
}

// ---- i386 ----

// REL record at the index the section's count gives.
void i386_append_rel(qel_file *output, qel_section *sreloc, qel_vma offset, unsigned long symndx, unsigned int type) {
  // A REL record has no addend field. The addend is whatever the relocated word holds, so callers
  // must also store the right value in the section contents.
  elf_internal_rela outrel{};
  outrel.r_offset = offset;
  outrel.r_info = ELF32_R_INFO(symndx, type);
  elf_append_rel(output, sreloc, &outrel);
}

// Twelve bytes replace either global-dynamic form entirely, call included. The last four bytes are
// filled in afterwards, which is why the two forms store the offset at different distances from
// the relocation: off - 3 + 8 = off + 5 and off - 2 + 8 = off + 6.
const unsigned char i386_gd_to_le[12] = {0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8, 0, 0, 0, 0};
const unsigned char i386_gd_to_ie[12] = {0x65, 0xa1, 0, 0, 0, 0, 0x2b, 0x80, 0, 0, 0, 0};
const unsigned char i386_ldm_to_le[11] = {0x65, 0xa1, 0, 0, 0, 0, 0x90, 0x8d, 0x74, 0x26, 0};

// Local exec: the offset becomes an immediate.
x86_next_step i386_rewrite_to_le(const x86_reloc_site &site, unsigned int r_type) {
  qel_file *output = site.output;
  unsigned char *c = site.contents;
  qel_vma off = site.rel->r_offset;
  // Positive, the distance below the thread pointer. Code that subtracts the value gets it as it
  // is, and code that adds it gets -tpoff.
  qel_vma tpoff = i386_tpoff(site.info, site.sym->value);
  switch (r_type) {
  case R_386_TLS_GD:
    // The scaled-index form starts one byte earlier than the other, so it needs the wider test.
    // The first test must succeed before c[off - 2] may be read to find out which form it is.
    if (!rewrite_fits(site, 2, 10, i386_module) || (c[off - 2] == 0x04 && !rewrite_fits(site, 3, 10, i386_module)))
      return x86_next_step::fail;
    if (c[off - 2] == 0x04) {
      memcpy(c + off - 3, i386_gd_to_le, sizeof i386_gd_to_le);
      qel_put_32(output, tpoff, c + off + 5);
    } else {
      QEL_ASSERT(i386_module, c[off - 2] == 0x8d);
      memcpy(c + off - 2, i386_gd_to_le, sizeof i386_gd_to_le);
      qel_put_32(output, tpoff, c + off + 6);
    }
    // The replacement also covers the call to the resolver, so the relocation of that call must
    // not be applied any more; it would write into the middle of the new instructions.
    return x86_next_step::skip_next;
  case R_386_TLS_GOTDESC:
    if (!rewrite_fits(site, 1, 4, i386_module))
      return x86_next_step::fail;
    // The flip turns the %ebx-based address into an absolute one and keeps the destination in bits
    // 3 to 5: for %eax 0x83 becomes 0x05, for %ecx 0x8b becomes 0x0d. It relies on the check
    // having found base %ebx.
    c[off - 1] ^= 0x86;  // leal foo@tlsdesc(%ebx), %reg -> leal foo@ntpoff, %reg
    qel_put_32(output, -tpoff, c + off);
    return x86_next_step::done;
  case R_386_TLS_DESC_CALL:
    if (!rewrite_fits(site, 0, 2, i386_module))
      return x86_next_step::fail;
    // The rewritten leal has already put the final offset into the register, so the call through
    // the descriptor must vanish. A two-byte no-op takes its place because the code cannot be made
    // shorter.
    c[off] = 0x66;  // xchg %ax, %ax
    c[off + 1] = 0x90;
    return x86_next_step::done;
  case R_386_TLS_IE: {
    if (!rewrite_fits(site, 1, 4, i386_module))
      return x86_next_step::fail;
    unsigned char b = c[off - 1];
    if (b == 0xa1) {
      c[off - 1] = 0xb8;  // movl $imm, %eax
    } else if (off >= 2 && (c[off - 2] == 0x8b || c[off - 2] == 0x03)) {
      c[off - 2] = c[off - 2] == 0x8b ? 0xc7 : 0x81;  // movl / addl $imm, %reg
      // The memory form names the destination in bits 3 to 5 of the ModRM byte, the immediate form
      // in bits 0 to 2. A byte of 0x0d, register 1 (%ecx), thus becomes 0xc1.
      c[off - 1] = (unsigned char)(0xc0 | ((b >> 3) & 7));
    } else {
      QEL_ASSERT(i386_module, false);
    }
    qel_put_32(output, -tpoff, c + off);
    return x86_next_step::done;
  }
  case R_386_TLS_GOTIE:
  case R_386_TLS_IE_32: {
    if (!rewrite_fits(site, 2, 4, i386_module))
      return x86_next_step::fail;
    unsigned char op = c[off - 2];
    // Bits 0 to 2 held the GOT base register, which the immediate form no longer needs. For a
    // ModRM byte of 0x8b, destination %ecx, the result is 0xc1 for mov and add and 0xe9 for sub,
    // where the middle bits select the operation.
    unsigned int reg = (c[off - 1] >> 3) & 7;
    if (op == 0x8b) {
      c[off - 2] = 0xc7;  // movl $imm, %reg
      c[off - 1] = (unsigned char)(0xc0 | reg);
    } else if (op == 0x2b) {
      c[off - 2] = 0x81;  // subl $imm, %reg
      c[off - 1] = (unsigned char)(0xe8 | reg);
    } else if (op == 0x03) {
      c[off - 2] = 0x81;  // addl $imm, %reg
      c[off - 1] = (unsigned char)(0xc0 | reg);
    } else {
      QEL_ASSERT(i386_module, false);
    }
    // R_386_TLS_GOTIE read an entry holding the offset as it is added to the thread pointer, a
    // negative number; R_386_TLS_IE_32 read the negated one. The immediate must keep the sign that
    // the surrounding code expects.
    qel_put_32(output, r_type == R_386_TLS_GOTIE ? -tpoff : tpoff, c + off);
    return x86_next_step::done;
  }
  default: QEL_ABORT(i386_module);
  }
}

// Writes the TLS GOT entry (and descriptor) of the symbol the first time.
void i386_write_tls_entry(const x86_reloc_site &site, elf_i386_link_hash_table *htab, const tls_got_slot &slot,
                          unsigned int kind) {
  elf_link_hash_table *eh = &htab->elf;
  qel_file *output = site.output;
  // Several relocations may share one entry. The mark in the offset makes the first of them write
  // the words and the dynamic relocations and the others return at once; a second round would
  // append more records than were reserved.
  uint64_t off = *slot.offset;
  if ((off & x86_got_written) != 0)
    return;
  elf_link_hash_entry *h = site.sym->h;
  int indx = dynamic_index(h);
  qel_vma v = site.sym->value;
  qel_vma base = dtpoff_base(site.info);
  bool desc = kind == i386_tls_got_desc || kind == i386_tls_got_gd_and_desc;
  bool gd = kind == i386_tls_got_gd || kind == i386_tls_got_gd_and_desc;

  if (desc) {
    qel_section *sgotplt = eh->sgotplt;
    qel_section *srelplt = eh->srelplt;
    // Descriptors lie in .got.plt behind the slots of the jump table, and desc_offset counts from
    // the end of those slots.
    qel_vma at = *slot.desc_offset + htab->gotplt_jump_table_size;
    bool fits = sgotplt != nullptr && sgotplt->contents != nullptr && inside(at, 8, sgotplt->size);
    QEL_ASSERT(i386_module, fits);
    // Descriptor records go to places counted by their own index instead of being appended to
    // .rel.plt. The index moves on even when the record does not fit, and each REL record takes 8
    // bytes.
    uint64_t index = htab->next_tls_desc_index++;
    bool rel_fits = srelplt != nullptr && srelplt->contents != nullptr && index < srelplt->size / 8;
    QEL_ASSERT(i386_module, rel_fits);
    if (fits && rel_fits) {
      elf_internal_rela outrel{};
      outrel.r_offset = section_address(sgotplt) + at;
      outrel.r_info = ELF32_R_INFO(indx, R_386_TLS_DESC);
      qel_elf32_swap_reloc_out(output, &outrel, srelplt->contents + index * 8);
      qel_put_32(output, 0, sgotplt->contents + at);
      // For a symbol resolved in this module the second word carries its offset in the TLS block,
      // the addend of the REL record. With the block at 0x2000 and the symbol at 0x2010 it is
      // 0x10; for a dynamic symbol the run-time linker supplies the offset and the word stays 0.
      qel_put_32(output, indx == 0 ? v - base : 0, sgotplt->contents + at + 4);
    }
  }

  if (gd || (kind & i386_tls_got_ie) != 0) {
    qel_section *sgot = eh->sgot;
    // General dynamic and the double initial-exec kind take two words, the other kinds one. The
    // size is tested before any write, so an entry outside .got aborts instead of damaging memory.
    if (sgot == nullptr || sgot->contents == nullptr || eh->srelgot == nullptr ||
        !inside(off, gd || kind == i386_tls_got_ie_both ? 8 : 4, sgot->size))
      QEL_ABORT(i386_module);
    qel_vma address = section_address(sgot) + off;
    unsigned char *word = sgot->contents + off;
    if (gd) {
      i386_append_rel(output, eh->srelgot, address, indx, R_386_TLS_DTPMOD32);
      qel_put_32(output, 0, word);
      // Which module a symbol belongs to is known only at run time, so the first word always gets
      // a relocation. The offset within the module is known now for a symbol resolved here, which
      // saves the second one.
      if (indx == 0) {
        qel_put_32(output, v - base, word + 4);
      } else {
        qel_put_32(output, 0, word + 4);
        i386_append_rel(output, eh->srelgot, address + 4, indx, R_386_TLS_DTPOFF32);
      }
    } else if (kind == i386_tls_got_ie_pos) {
      i386_append_rel(output, eh->srelgot, address, indx, R_386_TLS_TPOFF);
      qel_put_32(output, indx == 0 ? v - base : 0, word);
    } else {
      // Negated (and plain) initial exec; both forms keep the positive one
      // in the second word.
      i386_append_rel(output, eh->srelgot, address, indx, R_386_TLS_TPOFF32);
      // This word is subtracted from the thread pointer, so the block offset is stored negated:
      // with the block at 0x2000 and the symbol at 0x2010 it holds -0x10, where the positive form
      // holds 0x10.
      qel_put_32(output, indx == 0 ? base - v : 0, word);
      if (kind == i386_tls_got_ie_both) {
        i386_append_rel(output, eh->srelgot, address + 4, indx, R_386_TLS_TPOFF);
        qel_put_32(output, indx == 0 ? v - base : 0, word + 4);
      }
    }
  }
  *slot.offset |= x86_got_written;
}

x86_next_step i386_tls_got_access(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_i386_link_hash_table *htab = elf_i386_hash_table(info);
  elf_link_hash_table *eh = &htab->elf;
  elf_internal_shdr *symtab_hdr = &elf_tdata(site.input)->symtab_hdr;
  unsigned int kind = tls_kind_of(site);
  // A plain initial-exec kind, with neither sign recorded, is served by the negated form. Naming
  // it so here matters later: the descriptor-call case compares the kind with the negated one to
  // decide whether the loaded value must be turned back.
  if (kind == i386_tls_got_ie)
    kind = i386_tls_got_ie_neg;
  unsigned int to_type = r_type;
  if (!elf_i386_tls_transition(info, site.input, site.section, site.contents, symtab_hdr, elf_sym_hashes(site.input),
                               &to_type, kind, site.rel, site.relend, site.sym->h, site.r_symndx))
    return x86_next_step::fail;
  // Local exec leaves before any GOT entry is looked up, because such an access may have none. The
  // original type is passed on, as it tells which sequence now stands in the section.
  if (to_type == R_386_TLS_LE_32)
    return i386_rewrite_to_le(site, r_type);

  // A descriptor that stays one lives in .got.plt; a link whose only TLS
  // accesses are such descriptors may have no .got at all.
  bool desc_type = r_type == R_386_TLS_GOTDESC || r_type == R_386_TLS_DESC_CALL;
  bool desc_stays = desc_type && to_type == r_type;
  if (!desc_stays && (eh->sgot == nullptr || eh->sgot->contents == nullptr))
    QEL_ABORT(i386_module);
  qel_vma G = elf_x86_got_base(eh);
  // An initial-exec access of a shared object is also rebased.
  if (r_type == R_386_TLS_IE && !info->executable) {
    // R_386_TLS_IE puts the absolute address of the GOT entry into the instruction. In a shared
    // object that address moves with the load address, so the field itself needs a relative
    // relocation in addition to the one on the entry.
    qel_section *sreloc = elf_section_data_of(site.section)->dyn_reloc_section;
    if (sreloc == nullptr)
      QEL_ABORT(i386_module);
    i386_append_rel(site.output, sreloc, section_address(site.section) + site.rel->r_offset, 0, R_386_RELATIVE);
  }
  // The entry is written before its offset is read again below, so the mark may or may not have
  // been set before; masking it off afterwards gives the plain offset in both cases.
  tls_got_slot slot = tls_slot_of(site, i386_module);
  i386_write_tls_entry(site, htab, slot, kind);
  if (desc_stays) {
    site.sym->unresolved = false;
    *relocation = htab->gotplt_jump_table_size + *slot.desc_offset;
    return x86_next_step::apply;
  }
  uint64_t off = *slot.offset & ~x86_got_written;
  if (x86_got_offset_unset(off))
    QEL_ABORT(i386_module);
  qel_vma g = section_address(eh->sgot) + off;

  if (to_type == r_type) {
    // The GOT entry (and its dynamic relocation) stands for the symbol,
    // also for one that a shared library defines.
    site.sym->unresolved = false;
    // GOT accesses on i386 are relative to the GOT base. When the entry has both forms, the types
    // that add the offset take the second word: with the negated value at 0x20 the positive one is
    // read at 0x24.
    qel_vma value = g - G;
    if ((r_type == R_386_TLS_IE || r_type == R_386_TLS_GOTIE) && kind == i386_tls_got_ie_both)
      value += 4;
    if (r_type == R_386_TLS_IE)
      value += G;
    *relocation = value;
    return x86_next_step::apply;
  }

  // Initial exec from a dynamic model.
  unsigned char *c = site.contents;
  qel_vma roff = site.rel->r_offset;
  switch (r_type) {
  case R_386_TLS_GD: {
    if (!rewrite_fits(site, 2, 10, i386_module) || (c[roff - 2] == 0x04 && !rewrite_fits(site, 3, 10, i386_module)))
      return x86_next_step::fail;
    // The GOT base register has to be carried over from the old instruction. It sits in bits 3 to
    // 5 of the scaled-index byte, or in bits 0 to 2 of the plain ModRM byte. For %ebx, 0x1d
    // shifted by 3 and 0x83 unshifted both give register 3, and the new ModRM byte is 0x83.
    unsigned char r = c[roff - 1];
    qel_vma start;
    if (c[roff - 2] == 0x04) {
      start = roff - 3;
      r >>= 3;
    } else {
      QEL_ASSERT(i386_module, c[roff - 2] == 0x8d);
      start = roff - 2;
    }
    // movl %gs:0, %eax; subl foo@gotntpoff(%reg), %eax (addl for the
    // positive form)
    memcpy(c + start, i386_gd_to_ie, sizeof i386_gd_to_ie);
    c[start + 7] = (unsigned char)(0x80 | (r & 7));
    // The template subtracts, which fits the negated entry and also the first word of a double
    // one. An entry with just the positive form must be added instead.
    if (kind == i386_tls_got_ie_pos)
      c[start + 6] = 0x03;
    qel_put_32(site.output, g - G, c + start + 8);
    return x86_next_step::skip_next;
  }
  case R_386_TLS_GOTDESC:
    if (!rewrite_fits(site, 2, 4, i386_module))
      return x86_next_step::fail;
    // Changing the opcode from leal to movl loads the entry's value instead of taking the
    // descriptor's address; registers and length stay the same. With a double entry the field
    // points to the second word, whose sign is what the descriptor call would have returned.
    c[roff - 2] = 0x8b;  // movl foo@gotntpoff(%ebx), %reg
    qel_put_32(site.output, g - G + (kind == i386_tls_got_ie_both ? 4 : 0), c + roff);
    return x86_next_step::done;
  case R_386_TLS_DESC_CALL:
    if (!rewrite_fits(site, 0, 2, i386_module))
      return x86_next_step::fail;
    // The movl above loaded a negated offset, while code after a descriptor call expects one that
    // it can add, so the call is turned into a negation. For the positive and double kinds the
    // value already has the right sign and the call becomes a no-op.
    if (kind == i386_tls_got_ie_neg) {
      c[roff] = 0xf7;  // negl %eax
      c[roff + 1] = 0xd8;
    } else {
      c[roff] = 0x66;
      c[roff + 1] = 0x90;
    }
    return x86_next_step::done;
  default: QEL_ABORT(i386_module);
  }
}

// The link's one local-dynamic module entry.
x86_next_step i386_tls_ldm(const x86_reloc_site &site, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_i386_link_hash_table *htab = elf_i386_hash_table(info);
  elf_link_hash_table *eh = &htab->elf;
  unsigned int to_type = R_386_TLS_LDM;
  if (!elf_i386_tls_transition(info, site.input, site.section, site.contents, &elf_tdata(site.input)->symtab_hdr,
                               elf_sym_hashes(site.input), &to_type, 0, site.rel, site.relend, site.sym->h,
                               site.r_symndx))
    return x86_next_step::fail;
  // The replacement is a fixed 11 bytes with no field to patch, as the result is the thread
  // pointer itself. The R_386_TLS_LDO_32 offsets that follow in code are then measured from it, so
  // the two choices must both hinge on the output being an executable.
  if (to_type == R_386_TLS_LE_32) {
    if (!rewrite_fits(site, 2, 9, i386_module))
      return x86_next_step::fail;
    // movl %gs:0, %eax; nop; leal 0(%esi,1), %esi
    memcpy(site.contents + site.rel->r_offset - 2, i386_ldm_to_le, sizeof i386_ldm_to_le);
    return x86_next_step::skip_next;
  }
  if (eh->sgot == nullptr || eh->sgot->contents == nullptr || htab->tls_ldm_got < 0 ||
      x86_got_offset_unset((uint64_t)htab->tls_ldm_got))
    QEL_ABORT(i386_module);
  uint64_t off = (uint64_t)htab->tls_ldm_got & ~x86_got_written;
  // All local-dynamic accesses of the link share these two words, and the mark in tls_ldm_got sees
  // to it that they are written once. The relocation names symbol 0, meaning this module, and the
  // offset word stays 0 because the code adds the offset of each variable itself.
  if ((htab->tls_ldm_got & x86_got_written) == 0) {
    if (eh->srelgot == nullptr || !inside(off, 8, eh->sgot->size))
      QEL_ABORT(i386_module);
    qel_put_32(site.output, 0, eh->sgot->contents + off);
    qel_put_32(site.output, 0, eh->sgot->contents + off + 4);
    i386_append_rel(site.output, eh->srelgot, section_address(eh->sgot) + off, 0, R_386_TLS_DTPMOD32);
    htab->tls_ldm_got |= x86_got_written;
  }
  site.sym->unresolved = false;
  *relocation = section_address(eh->sgot) + off - elf_x86_got_base(eh);
  return x86_next_step::apply;
}

// Local exec in a shared object: the offset is left to the run-time linker.
x86_next_step i386_tls_le(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  qel_vma v = site.sym->value;
  // The thread-pointer offset of an executable's block is fixed by the link. R_386_TLS_LE_32 takes
  // the positive distance, R_386_TLS_LE the negative offset.
  if (info->executable) {
    qel_vma tpoff = i386_tpoff(info, v);
    *relocation = r_type == R_386_TLS_LE_32 ? tpoff : -tpoff;
    return x86_next_step::apply;
  }
  qel_section *sreloc = elf_section_data_of(site.section)->dyn_reloc_section;
  if (sreloc == nullptr)
    QEL_ABORT(i386_module);
  int indx = dynamic_index(site.sym->h);
  i386_append_rel(site.output, sreloc, section_address(site.section) + site.rel->r_offset, indx,
                  r_type == R_386_TLS_LE_32 ? R_386_TLS_TPOFF32 : R_386_TLS_TPOFF);
  // For a dynamic symbol the run-time relocation supplies the whole offset and nothing is added to
  // the field. For a local one the offset in the block goes on to the field as the addend, with
  // the sign that the chosen relocation type implies.
  if (indx != 0)
    return x86_next_step::done;
  qel_vma base = dtpoff_base(info);
  *relocation = r_type == R_386_TLS_LE_32 ? base - v : v - base;
  return x86_next_step::apply;
}

// ---- x86-64 ----

const unsigned char x86_64_gd_to_le[16] = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80, 0, 0, 0, 0};
// The x32 sequences are one byte shorter than the 64-bit ones but also start one byte later, at
// off - 3 instead of off - 4. The last four bytes therefore fall on off + 8 in both, and the code
// that patches them needs no distinction.
const unsigned char x32_gd_to_le[15] = {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80, 0, 0, 0, 0};
const unsigned char x86_64_gd_to_ie[16] = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x03, 0x05, 0, 0, 0, 0};
const unsigned char x32_gd_to_ie[15] = {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x03, 0x05, 0, 0, 0, 0};
const unsigned char x86_64_ld_to_le[12] = {0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0};
const unsigned char x32_ld_to_le[12] = {0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0};

bool x32_output(const qel_link_info *info) {
  return get_elf_backend_data(info->output_file)->size_info->elf_class != ELFCLASS64;
}

void x86_64_append_rela(elf_x86_64_link_hash_table *htab, qel_file *output, qel_section *sreloc, qel_vma offset,
                        unsigned long symndx, unsigned int type, qel_vma addend) {
  // The addend travels in the record, so the word in the section is not needed for it and is left
  // 0. r_info_fn packs the symbol and type as the class of the link requires.
  elf_internal_rela outrel{};
  outrel.r_offset = offset;
  outrel.r_info = htab->r_info_fn(symndx, type);
  outrel.r_addend = addend;
  elf_append_rela(output, sreloc, &outrel);
}

x86_next_step x86_64_rewrite_to_le(const x86_reloc_site &site, unsigned int r_type) {
  qel_file *output = site.output;
  unsigned char *c = site.contents;
  qel_vma off = site.rel->r_offset;
  // Already negative, so it is stored unchanged in all the cases that need it; on this machine no
  // code subtracts the value.
  qel_vma tpoff = x86_64_tpoff(site.info, site.sym->value);
  bool x32 = x32_output(site.info);
  switch (r_type) {
  case R_X86_64_TLSGD:
    if (!rewrite_fits(site, x32 ? 3 : 4, 12, x86_64_module))
      return x86_next_step::fail;
    // movq %fs:0, %rax; leaq foo@tpoff(%rax), %rax
    if (x32)
      memcpy(c + off - 3, x32_gd_to_le, sizeof x32_gd_to_le);
    else
      memcpy(c + off - 4, x86_64_gd_to_le, sizeof x86_64_gd_to_le);
    qel_put_32(output, tpoff, c + off + 8);
    return x86_next_step::skip_next;
  case R_X86_64_GOTPC32_TLSDESC: {
    if (!rewrite_fits(site, 3, 4, x86_64_module))
      return x86_next_step::fail;
    // leaq foo@tlsdesc(%rip), %reg -> movq $foo@tpoff, %reg
    c[off - 3] = (unsigned char)(0x48 | ((c[off - 3] >> 2) & 1));
    // The register moves from the ModRM reg field to its r/m field, so the prefix's extension bit
    // has to move along: 0x4c becomes 0x49, while 0x48 stays. Without that, an access to %r9 would
    // load %rcx.
    c[off - 2] = 0xc7;
    c[off - 1] = (unsigned char)(0xc0 | ((c[off - 1] >> 3) & 7));
    qel_put_32(output, tpoff, c + off);
    return x86_next_step::done;
  }
  case R_X86_64_TLSDESC_CALL:
    if (!rewrite_fits(site, 0, 2, x86_64_module))
      return x86_next_step::fail;
    c[off] = 0x66;  // xchg %ax, %ax
    c[off + 1] = 0x90;
    return x86_next_step::done;
  case R_X86_64_GOTTPOFF: {
    if (!rewrite_fits(site, 2, 4, x86_64_module))
      return x86_next_step::fail;
    // Without room for a prefix (x32) there is none to change.
    unsigned char *prefix = off >= 3 ? c + off - 3 : nullptr;
    unsigned char op = c[off - 2];
    // The upper two bits of the accepted ModRM byte are 0, so the shift alone gives the register
    // number without its prefix bit, 0 to 7.
    unsigned int reg = c[off - 1] >> 3;
    // Moves or copies the register-extension bit of the prefix to match the new operand layout.
    // The first pair is for prefixes with 64-bit operand size, the second for x32 ones without it.
    // Any other value, such as 0x48 for the lower registers, stays.
    auto rex_b = [&](unsigned char rex_r_w, unsigned char to_w, unsigned char rex_r, unsigned char to) {
      if (prefix == nullptr)
        return;
      if (*prefix == rex_r_w)
        *prefix = to_w;
      else if (x32 && *prefix == rex_r)
        *prefix = to;
    };
    if (op == 0x8b) {
      // movq foo@gottpoff(%rip), %reg -> movq $foo@tpoff, %reg
      rex_b(0x4c, 0x49, 0x44, 0x41);
      c[off - 2] = 0xc7;
      c[off - 1] = (unsigned char)(0xc0 | reg);
    } else if (reg == 4) {
      // addq foo@gottpoff(%rip), %rsp/%r12 -> addq $foo@tpoff, %rsp/%r12
      QEL_ASSERT(x86_64_module, op == 0x03);
      // A leaq with base number 4 would need an additional SIB byte, for which there is no room.
      // An add with an immediate has the same length as the old instruction, so %rsp and %r12 take
      // that way.
      rex_b(0x4c, 0x49, 0x44, 0x41);
      c[off - 2] = 0x81;
      c[off - 1] = 0xc4;
    } else {
      // addq foo@gottpoff(%rip), %reg -> leaq foo@tpoff(%reg), %reg
      QEL_ASSERT(x86_64_module, op == 0x03);
      // The register is both base and destination of the leaq, so an upper register needs both
      // extension bits: 0x4c becomes 0x4d. The ModRM byte names it twice as well; for register 1
      // it is 0x80 | 1 | 8 = 0x89.
      rex_b(0x4c, 0x4d, 0x44, 0x45);
      c[off - 2] = 0x8d;
      c[off - 1] = (unsigned char)(0x80 | (reg & 7) | ((reg & 7) << 3));
    }
    qel_put_32(output, tpoff, c + off);
    return x86_next_step::done;
  }
  default: QEL_ABORT(x86_64_module);
  }
}

void x86_64_write_tls_entry(const x86_reloc_site &site, elf_x86_64_link_hash_table *htab, const tls_got_slot &slot,
                            unsigned int kind) {
  elf_link_hash_table *eh = &htab->elf;
  qel_file *output = site.output;
  // As on i386, the mark in the offset lets the first relocation against a symbol write its entry
  // and makes the later ones return, so no dynamic relocation is emitted twice.
  uint64_t off = *slot.offset;
  if ((off & x86_got_written) != 0)
    return;
  int indx = dynamic_index(site.sym->h);
  qel_vma v = site.sym->value;
  qel_vma base = dtpoff_base(site.info);
  bool desc = kind == x86_64_tls_got_desc || kind == x86_64_tls_got_gd_and_desc;
  bool gd = kind == x86_64_tls_got_gd || kind == x86_64_tls_got_gd_and_desc;

  if (desc) {
    qel_section *sgotplt = eh->sgotplt;
    // A descriptor takes 16 bytes behind the jump-table slots of .got.plt. Its words are not
    // filled in here: the offset of a symbol resolved in this module goes into the record's
    // addend.
    qel_vma at = *slot.desc_offset + htab->gotplt_jump_table_size;
    bool fits = sgotplt != nullptr && inside(at, 16, sgotplt->size);
    QEL_ASSERT(x86_64_module, fits);
    QEL_ASSERT(x86_64_module, eh->srelplt != nullptr);
    if (fits && eh->srelplt != nullptr)
      x86_64_append_rela(htab, output, eh->srelplt, section_address(sgotplt) + at, indx, R_X86_64_TLSDESC,
                         indx == 0 ? v - base : 0);
  }
  if (gd || kind == x86_64_tls_got_ie) {
    qel_section *sgot = eh->sgot;
    if (sgot == nullptr || sgot->contents == nullptr || eh->srelgot == nullptr || !inside(off, gd ? 16 : 8, sgot->size))
      QEL_ABORT(x86_64_module);
    qel_vma address = section_address(sgot) + off;
    unsigned char *word = sgot->contents + off;
    if (gd) {
      qel_put_64(output, 0, word);
      x86_64_append_rela(htab, output, eh->srelgot, address, indx, R_X86_64_DTPMOD64, 0);
      // A symbol resolved in this module has a known offset in the block, so one relocation for
      // the module number is enough. A dynamic symbol needs a second one, on the word 8 bytes
      // further on.
      if (indx == 0) {
        qel_put_64(output, v - base, word + 8);
      } else {
        qel_put_64(output, 0, word + 8);
        x86_64_append_rela(htab, output, eh->srelgot, address + 8, indx, R_X86_64_DTPOFF64, 0);
      }
    } else {
      // The word stays 0 in both cases. For a local symbol the addend holds its offset in the
      // block, to which the run-time linker adds the position of the block relative to the thread
      // pointer.
      qel_put_64(output, 0, word);
      x86_64_append_rela(htab, output, eh->srelgot, address, indx, R_X86_64_TPOFF64, indx == 0 ? v - base : 0);
    }
  }
  *slot.offset |= x86_got_written;
}

x86_next_step x86_64_tls_got_access(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_x86_64_link_hash_table *htab = elf_x86_64_hash_table(info);
  elf_link_hash_table *eh = &htab->elf;
  unsigned int kind = tls_kind_of(site);
  unsigned int to_type = r_type;
  if (!elf_x86_64_tls_transition(info, site.input, site.section, site.contents, &elf_tdata(site.input)->symtab_hdr,
                                 elf_sym_hashes(site.input), &to_type, kind, site.rel, site.relend, site.sym->h,
                                 site.r_symndx))
    return x86_next_step::fail;
  // Taken before any slot is looked up, since an access that became local exec may have no GOT
  // entry and tls_slot_of would abort for a local symbol without arrays.
  if (to_type == R_X86_64_TPOFF32)
    return x86_64_rewrite_to_le(site, r_type);

  // A descriptor that stays one lives in .got.plt; without the lazy
  // trampoline (-z now) such a link may have no .got at all.
  bool desc_type = r_type == R_X86_64_GOTPC32_TLSDESC || r_type == R_X86_64_TLSDESC_CALL;
  bool desc_stays = desc_type && to_type == r_type;
  if (!desc_stays && (eh->sgot == nullptr || eh->sgot->contents == nullptr))
    QEL_ABORT(x86_64_module);
  tls_got_slot slot = tls_slot_of(site, x86_64_module);
  x86_64_write_tls_entry(site, htab, slot, kind);
  if (desc_stays) {
    // The descriptor and its dynamic relocation now stand for the symbol, so it must not be
    // reported as undefined. The result is an absolute address, where the i386 code gives an
    // offset from the GOT base.
    site.sym->unresolved = false;
    *relocation = elf_x86_got_base(eh) + htab->gotplt_jump_table_size + *slot.desc_offset;
    return x86_next_step::apply;
  }
  uint64_t off = *slot.offset & ~x86_got_written;
  if (x86_got_offset_unset(off))
    QEL_ABORT(x86_64_module);
  qel_vma g = section_address(eh->sgot) + off;

  if (to_type == r_type) {
    site.sym->unresolved = false;
    *relocation = g;
    return x86_next_step::apply;
  }

  // Initial exec from a dynamic model.
  unsigned char *c = site.contents;
  qel_vma roff = site.rel->r_offset;
  // The final address of the relocated field. The rewrites below store %rip-relative distances
  // themselves, and so must work out the end of the new instruction from it.
  qel_vma place = section_address(site.section) + roff;
  switch (r_type) {
  case R_X86_64_TLSGD: {
    bool x32 = x32_output(info);
    if (!rewrite_fits(site, x32 ? 3 : 4, 12, x86_64_module))
      return x86_next_step::fail;
    // movq %fs:0, %rax; addq foo@gottpoff(%rip), %rax
    if (x32)
      memcpy(c + roff - 3, x32_gd_to_ie, sizeof x32_gd_to_ie);
    else
      memcpy(c + roff - 4, x86_64_gd_to_ie, sizeof x86_64_gd_to_ie);
    // The processor counts from the end of the instruction. The new field is at off + 8 and four
    // bytes long, so that end is place + 12. With place 0x401000 and the entry at 0x602010, the
    // stored distance is 0x602010 - 0x40100c = 0x201004.
    qel_put_32(site.output, g - (place + 12), c + roff + 8);
    return x86_next_step::skip_next;
  }
  case R_X86_64_GOTPC32_TLSDESC:
    if (!rewrite_fits(site, 2, 4, x86_64_module))
      return x86_next_step::fail;
    // Opcode leaq becomes movq, so the register receives the offset stored in the entry and not
    // the entry's address. The prefix and ModRM byte still fit; the field ends the instruction,
    // hence place + 4.
    c[roff - 2] = 0x8b;  // movq foo@gottpoff(%rip), %reg
    qel_put_32(site.output, g - (place + 4), c + roff);
    return x86_next_step::done;
  case R_X86_64_TLSDESC_CALL:
    if (!rewrite_fits(site, 0, 2, x86_64_module))
      return x86_next_step::fail;
    c[roff] = 0x66;
    c[roff + 1] = 0x90;
    return x86_next_step::done;
  default: QEL_ABORT(x86_64_module);
  }
}

x86_next_step x86_64_tls_ld(const x86_reloc_site &site, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_x86_64_link_hash_table *htab = elf_x86_64_hash_table(info);
  elf_link_hash_table *eh = &htab->elf;
  unsigned int to_type = R_X86_64_TLSLD;
  if (!elf_x86_64_tls_transition(info, site.input, site.section, site.contents, &elf_tdata(site.input)->symtab_hdr,
                                 elf_sym_hashes(site.input), &to_type, 0, site.rel, site.relend, site.sym->h,
                                 site.r_symndx))
    return x86_next_step::fail;
  if (to_type == R_X86_64_TPOFF32) {
    if (!rewrite_fits(site, 3, 9, x86_64_module))
      return x86_next_step::fail;
    // Three operand-size prefixes and movq %fs:0, %rax (x32: nopl; movl)
    const unsigned char *bytes = x32_output(info) ? x32_ld_to_le : x86_64_ld_to_le;
    // Both templates are 12 bytes long and begin at off - 3, so they cover the leaq and the call
    // exactly, and there is no offset to patch. The relocation of the call is skipped because its
    // field is gone.
    memcpy(site.contents + site.rel->r_offset - 3, bytes, 12);
    return x86_next_step::skip_next;
  }
  if (eh->sgot == nullptr || eh->sgot->contents == nullptr || htab->tls_ld_got < 0 ||
      x86_got_offset_unset((uint64_t)htab->tls_ld_got))
    QEL_ABORT(x86_64_module);
  uint64_t off = (uint64_t)htab->tls_ld_got & ~x86_got_written;
  // One pair of words serves all local-dynamic accesses of the link. The first access writes it
  // and sets the mark; the later ones just use the address.
  if ((htab->tls_ld_got & x86_got_written) == 0) {
    if (eh->srelgot == nullptr || !inside(off, 16, eh->sgot->size))
      QEL_ABORT(x86_64_module);
    qel_put_64(site.output, 0, eh->sgot->contents + off);
    qel_put_64(site.output, 0, eh->sgot->contents + off + 8);
    x86_64_append_rela(htab, site.output, eh->srelgot, section_address(eh->sgot) + off, 0, R_X86_64_DTPMOD64, 0);
    htab->tls_ld_got |= x86_got_written;
  }
  site.sym->unresolved = false;
  *relocation = section_address(eh->sgot) + off;
  return x86_next_step::apply;
}

}  // namespace

// On `apply` the caller finds the value in *relocation; on `done` the bytes are already final, and
// on `skip_next` the following relocation has been used up too. In the last two cases and on
// `fail`, *relocation is not set.
x86_next_step elf_i386_relocate_tls(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  switch (r_type) {
  case R_386_TLS_GD:
  case R_386_TLS_GOTDESC:
  case R_386_TLS_DESC_CALL:
  case R_386_TLS_IE:
  case R_386_TLS_IE_32:
  case R_386_TLS_GOTIE: return i386_tls_got_access(site, r_type, relocation);
  case R_386_TLS_LDM: return i386_tls_ldm(site, relocation);
  // With the block at 0x1000, a rounded size of 0x30 and the symbol at 0x1008, code of an
  // executable gets -0x28. A section without code, such as debugging information, gets 8 even in
  // an executable, because its reader expects the offset in the block.
  case R_386_TLS_LDO_32:
    // Code of an executable reaches the block from the thread pointer
    // (local dynamic became local exec); elsewhere it is the offset within
    // the module's block.
    if (info->executable && (site.section->flags & sec_code) != 0)
      *relocation = -i386_tpoff(info, site.sym->value);
    else
      *relocation = site.sym->value - dtpoff_base(info);
    return x86_next_step::apply;
  case R_386_TLS_LE:
  case R_386_TLS_LE_32: return i386_tls_le(site, r_type, relocation);
  default: QEL_ABORT(i386_module);
  }
}

x86_next_step elf_x86_64_relocate_tls(const x86_reloc_site &site, unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  switch (r_type) {
  case R_X86_64_TLSGD:
  case R_X86_64_GOTPC32_TLSDESC:
  case R_X86_64_TLSDESC_CALL:
  case R_X86_64_GOTTPOFF: return x86_64_tls_got_access(site, r_type, relocation);
  case R_X86_64_TLSLD: return x86_64_tls_ld(site, relocation);
  // The same split as for R_386_TLS_LDO_32. It must match x86_64_tls_ld, which in an executable
  // leaves the thread pointer in the register instead of the block's start.
  case R_X86_64_DTPOFF32:
  case R_X86_64_DTPOFF64:
    // As for i386: an executable's code reaches the block from the thread
    // pointer.
    if (info->executable && (site.section->flags & sec_code) != 0)
      *relocation = x86_64_tpoff(info, site.sym->value);
    else
      *relocation = site.sym->value - dtpoff_base(info);
    return x86_next_step::apply;
  case R_X86_64_TPOFF32:
  case R_X86_64_TPOFF64:
    QEL_ASSERT(x86_64_module, info->executable);
    *relocation = x86_64_tpoff(info, site.sym->value);
    return x86_next_step::apply;
  default: QEL_ABORT(x86_64_module);
  }
}

// ---- Local indirect functions ----

namespace {

// Entries are keyed by (id of the input's first section, symbol index),
// kept in `indx` and `dynstr_index`.
hashval_t local_ifunc_key_hash(uint32_t id, uint32_t index) {
  // The low bytes of the id go to the top of the word, so that files with small ids and small
  // symbol indexes do not collide: id 0x12 and index 5 give 0x12000005. Equality is still decided
  // by the full pair.
  return (((id & 0xff) << 24) | ((id & 0xff00) << 8)) ^ (id >> 16) ^ index;
}

hashval_t local_ifunc_hash(const void *p) {
  auto *h = static_cast<const elf_link_hash_entry *>(p);
  return local_ifunc_key_hash((uint32_t)h->indx, h->dynstr_index);
}

int local_ifunc_eq(const void *a, const void *b) {
  auto *x = static_cast<const elf_link_hash_entry *>(a);
  auto *y = static_cast<const elf_link_hash_entry *>(b);
  return x->indx == y->indx && x->dynstr_index == y->dynstr_index;
}

// The table and its memory are made on first need.
elf_link_hash_entry *local_sym_hash(htab **table_slot, objalloc **memory_slot, qel_file *input, unsigned long r_symndx,
                                    bool create) {
  // Returns the entry for a symbol of one input, made on demand when `create` is set. Null means
  // not found, no memory, or an input without sections, which has no id to build the key from.
  auto *table = reinterpret_cast<open_hash_table *>(*table_slot);
  auto *memory = reinterpret_cast<objalloc_pool *>(*memory_slot);
  if (table == nullptr) {
    if (!create)
      return nullptr;
    table = htab_try_create(1024, local_ifunc_hash, local_ifunc_eq, nullptr);
    if (table == nullptr)
      return nullptr;
    *table_slot = reinterpret_cast<htab *>(table);
  }
  if (memory == nullptr) {
    memory = objalloc_create();
    if (memory == nullptr)
      return nullptr;
    *memory_slot = reinterpret_cast<objalloc *>(memory);
  }
  if (input->sections == nullptr)
    return nullptr;
  // A temporary entry with just the two key fields set; the hash and equality functions read
  // nothing else. The stored entry must keep these two fields unchanged, or it would no longer be
  // found.
  elf_link_hash_entry key{};
  key.indx = input->sections->id;
  key.dynstr_index = (uint32_t)r_symndx;
  void **slot = htab_find_slot_with_hash(table, &key, local_ifunc_key_hash((uint32_t)key.indx, key.dynstr_index),
                                         create ? INSERT : NO_INSERT);
  if (slot == nullptr)
    return nullptr;
  if (*slot != nullptr)
    return static_cast<elf_link_hash_entry *>(*slot);
  auto *ret = static_cast<elf_x86_link_hash_entry *>(objalloc_alloc(memory, sizeof(elf_x86_link_hash_entry)));
  if (ret == nullptr)
    return nullptr;
  // Everything not set below starts at zero, including the reference counts and the name pointer.
  // The missing name is why ifunc_name goes to the symbol table for local symbols.
  memset(static_cast<void *>(ret), 0, sizeof *ret);
  ret->elf.indx = key.indx;
  // Marks the symbol as not dynamic, so that the code shared with global symbols treats it as
  // resolved within the output. Zero, left by the memset, would look like a dynamic index.
  ret->elf.dynindx = -1;
  ret->elf.dynstr_index = key.dynstr_index;
  *slot = ret;
  return &ret->elf;
}

}  // namespace

elf_link_hash_entry *elf_i386_get_local_sym_hash(elf_i386_link_hash_table *htab, qel_file *input,
                                                 const elf_internal_rela *rel, bool create) {
  return local_sym_hash(&htab->local_ifunc_htab, &htab->local_ifunc_memory, input,
                        (unsigned long)ELF32_R_SYM(rel->r_info), create);
}

elf_link_hash_entry *elf_x86_64_get_local_sym_hash(elf_x86_64_link_hash_table *htab, qel_file *input,
                                                   const elf_internal_rela *rel, bool create) {
  return local_sym_hash(&htab->local_ifunc_htab, &htab->local_ifunc_memory, input,
                        (unsigned long)htab->r_sym_fn(rel->r_info), create);
}

namespace {

void free_local_ifunc(htab *&table, objalloc *&memory) {
  // The entries themselves live in the pool, and the table was created without a function to free
  // them, so table and pool are released separately. Both pointers are cleared through the
  // references, which makes a second call do nothing.
  if (table != nullptr)
    htab_delete(reinterpret_cast<open_hash_table *>(table));
  if (memory != nullptr)
    objalloc_free(reinterpret_cast<objalloc_pool *>(memory));
  table = nullptr;
  memory = nullptr;
}

}  // namespace

void elf_x86_free_local_ifunc(link_hash_table *table) {
  auto *elf = reinterpret_cast<elf_link_hash_table *>(table);
  // The two hash tables keep these members at their own places, so the id must be checked before
  // the pointer is cast. A table of any other target is left alone.
  if (elf->target_id == i386_elf_data) {
    auto *t = reinterpret_cast<elf_i386_link_hash_table *>(table);
    free_local_ifunc(t->local_ifunc_htab, t->local_ifunc_memory);
  } else if (elf->target_id == x86_64_elf_data) {
    auto *t = reinterpret_cast<elf_x86_64_link_hash_table *>(table);
    free_local_ifunc(t->local_ifunc_htab, t->local_ifunc_memory);
  }
}

// ---- Indirect functions while scanning ----

namespace {

bool refuse_ifunc(qel_file *input, const reloc_howto *howto, const char *name, const char *routine) {
  _qel_error_handler("%B: relocation %s against STT_ZAQ_IFUNC symbol `%s' isn't handled by %s", input,
                     howto != nullptr && howto->name != nullptr ? howto->name : "(unknown)",
                     name != nullptr ? name : "", routine);
  qel_set_error(error_bad_value);
  return false;
}

// Every reference goes through a PLT entry; the input becomes the dynamic
// object when there is none.
void count_ifunc_reference(qel_file *input, qel_link_info *info, elf_link_hash_entry *h) {
  // Must run before the case for the relocation type: count_ifunc_got hands htab->dynobj to the
  // function that creates the GOT section, and this is where it is first set.
  h->ref_regular = 1;
  h->needs_plt = 1;
  h->plt.refcount += 1;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynobj == nullptr)
    htab->dynobj = input;
}

// A pointer to the function in a shared object needs a relocation.
bool count_ifunc_pointer(qel_file *input, qel_link_info *info, qel_section *sec, elf_link_hash_entry *h,
                         qel_section **sreloc) {
  h->non_got_ref = 1;
  h->pointer_equality_needed = 1;
  // Without position independence the PLT entry has a fixed address and the pointer can be filled
  // in at link time. Otherwise a dynamic relocation is counted, and *sreloc keeps the section
  // found so that the next pointer in the same input section can reuse it.
  if (!info->shared)
    return true;
  *sreloc = _qel_elf_create_ifunc_dyn_reloc(input, info, sec, *sreloc, &elf_x86_entry(h)->dyn_relocs);
  return *sreloc != nullptr;
}

bool count_ifunc_got(qel_link_info *info, elf_link_hash_entry *h) {
  h->got.refcount += 1;
  elf_link_hash_table *htab = elf_hash_table(info);
  return htab->sgot != nullptr || _qel_elf_create_got_section(htab->dynobj, info);
}

}  // namespace

bool elf_i386_scan_ifunc(qel_file *input, qel_link_info *info, qel_section *sec, elf_link_hash_entry *h,
                         unsigned int r_type, const char *name, qel_section **sreloc) {
  count_ifunc_reference(input, info, h);
  switch (r_type) {
  case R_386_32: return count_ifunc_pointer(input, info, sec, h, sreloc);
  case R_386_PC32: h->non_got_ref = 1; return true;
  case R_386_PLT32: return true;
  // Both types need a GOT to measure from, so .got must exist even though R_386_GOTOFF reads no
  // entry. The relocating code for R_386_GOT32 aborts without it.
  case R_386_GOT32:
  case R_386_GOTOFF: return count_ifunc_got(info, h);
  default: return refuse_ifunc(input, elf_i386_rtype_to_howto(input, r_type), name, "elf_i386_check_relocs");
  }
}

bool elf_x86_64_scan_ifunc(qel_file *input, qel_link_info *info, qel_section *sec, elf_link_hash_entry *h,
                           unsigned int r_type, const char *name, qel_section **sreloc) {
  bool elf64_input = get_elf_backend_data(input)->size_info->elf_class == ELFCLASS64;
  count_ifunc_reference(input, info, h);
  switch (r_type) {
  case R_X86_64_32:
    // Four bytes are not a full pointer in ELF64, so no dynamic relocation is counted and the
    // field will hold the PLT address. In x32 the same type is the ordinary pointer and is handled
    // like R_X86_64_64.
    if (elf64_input) {
      h->non_got_ref = 1;
      h->pointer_equality_needed = 1;
      return true;
    }
    [[fallthrough]];
  case R_X86_64_64: return count_ifunc_pointer(input, info, sec, h, sreloc);
  case R_X86_64_PC32:
  case R_X86_64_PC64: h->non_got_ref = 1; return true;
  case R_X86_64_32S:
    h->non_got_ref = 1;
    h->pointer_equality_needed = 1;
    return true;
  case R_X86_64_PLT32: return true;
  case R_X86_64_GOTPCREL:
  case R_X86_64_GOTPCREL64: return count_ifunc_got(info, h);
  default: return refuse_ifunc(input, elf_x86_64_rtype_to_howto(input, r_type), name, "elf_x86_64_check_relocs");
  }
}

// ---- Indirect functions while relocating ----

namespace {

// The PLT entry of an indirect function and the GOT part that goes with it.
struct ifunc_plt {
  qel_section *plt;
  qel_section *gotplt;
  bool has_plt;  // .plt rather than .iplt
};

ifunc_plt ifunc_plt_of(const x86_reloc_site &site, elf_link_hash_entry *h, const char *module) {
  elf_link_hash_table *eh = elf_hash_table(site.info);
  // A section that is not loaded has no use for a PLT entry, and a symbol without a PLT slot was
  // never counted by the scan; neither should get here, so both are internal errors.
  if ((site.section->flags & sec_alloc) == 0 || h->plt.offset == elf_no_slot_offset)
    QEL_ABORT(module);
  ifunc_plt p{};
  // .plt and .iplt are laid out differently, and the code that derives a GOT slot from a PLT
  // offset asks has_plt for that reason. The GOT part always belongs to the chosen PLT section.
  p.has_plt = eh->splt != nullptr;
  p.plt = p.has_plt ? eh->splt : eh->iplt;
  p.gotplt = p.has_plt ? eh->sgotplt : eh->igotplt;
  if (p.plt == nullptr || p.plt->output_section == nullptr)
    QEL_ABORT(module);
  return p;
}

// The address of the resolver function itself, not of its PLT entry. It is used for the IRELATIVE
// relocations, where the run-time linker calls that address and stores the result.
qel_vma function_address(const elf_link_hash_entry *h) {
  const qel_section *sec = h->root.u.def.section;
  return h->root.u.def.value + (sec != nullptr && sec->output_section != nullptr ? section_address(sec) : 0);
}

// The offset of the relocated place in the output; the two marker values
// of a removed place are internal errors here.
qel_vma ifunc_place(const x86_reloc_site &site, const char *module) {
  qel_vma off = _qel_elf_section_offset(site.output, site.info, site.section, site.rel->r_offset);
  if (off == qel_offset_removed || off == qel_offset_relative_in_place)
    QEL_ABORT(module);
  return off + section_address(site.section);
}

// Whether the symbol's PLT slot in the GOT is filled at link time.
bool ifunc_slot_known(const qel_link_info *info, const elf_link_hash_entry *h) {
  // These are the symbols that no other module can replace: never made dynamic, forced local, or
  // bound by a symbolic link. For others the slot's content is left to the dynamic relocations.
  return h->dynindx == -1 || h->forced_local || info->symbolic;
}

const char *ifunc_name(const x86_reloc_site &site, elf_link_hash_entry *h) {
  if (site.sym->h != nullptr)
    return h->root.root.string;
  const char *name = elf_x86_symbol_name(site.input, *site.sym);
  return name != nullptr ? name : "";
}

}  // namespace

x86_next_step elf_i386_relocate_ifunc(const x86_reloc_site &site, elf_link_hash_entry *h, const reloc_howto *howto,
                                      unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_link_hash_table *eh = elf_hash_table(info);
  ifunc_plt p = ifunc_plt_of(site, h, i386_module);
  qel_vma value = section_address(p.plt) + h->plt.offset;
  switch (r_type) {
  case R_386_32:
    // A position-independent executable has both `shared` and `executable` set and takes the first
    // branch below. In a shared object a symbol bound locally gets an IRELATIVE record and one
    // that can be preempted a record naming the symbol.
    if (info->shared && h->non_got_ref) {
      qel_section *irel = eh->irelifunc;
      if (irel == nullptr)
        QEL_ABORT(i386_module);
      qel_vma place = ifunc_place(site, i386_module);
      if (info->executable) {
        // Code of the executable takes the function's address as its PLT
        // entry; a pointer in data must compare equal to it.
        i386_append_rel(site.output, irel, place, 0, R_386_RELATIVE);
        if (rewrite_fits(site, 0, 4, i386_module))
          qel_put_32(site.output, value, site.contents + site.rel->r_offset);
      } else if (h->dynindx == -1 || h->forced_local) {
        // The REL record has no addend, so the address of the resolver must stand in the relocated
        // field itself; the write below is part of the relocation and not an optional default.
        i386_append_rel(site.output, irel, place, 0, R_386_IRELATIVE);
        if (rewrite_fits(site, 0, 4, i386_module))
          qel_put_32(site.output, function_address(h), site.contents + site.rel->r_offset);
      } else {
        i386_append_rel(site.output, irel, place, (unsigned long)h->dynindx, R_386_32);
      }
      return x86_next_step::done;
    }
    [[fallthrough]];
  case R_386_PC32:
  case R_386_PLT32: *relocation = value; return x86_next_step::apply;
  case R_386_GOT32: {
    // GOT-relative values are measured from _GLOBAL_OFFSET_TABLE_ also
    // when the entry lies in .igot.plt, which follows .got.plt's reserved
    // words in a static executable.
    if (eh->sgot == nullptr)
      QEL_ABORT(i386_module);
    qel_vma G = elf_x86_got_base(eh);
    if (h->got.offset == elf_no_slot_offset) {
      // The PLT slot serves as the GOT entry.
      uint64_t k = p.has_plt ? h->plt.offset / 16 - 1 : h->plt.offset / 16;
      uint64_t off = p.has_plt ? (k + 3) * 4 : k * 4;
      if (p.gotplt == nullptr || p.gotplt->output_section == nullptr)
        QEL_ABORT(i386_module);
      if (ifunc_slot_known(info, h)) {
        if (p.gotplt->contents == nullptr || !inside(off, 4, p.gotplt->size))
          QEL_ABORT(i386_module);
        qel_put_32(site.output, value, p.gotplt->contents + off);
      }
      *relocation = section_address(p.gotplt) + off - G;
    } else {
      *relocation = section_address(eh->sgot) + (h->got.offset & ~x86_got_written) - G;
    }
    return x86_next_step::apply;
  }
  // The PLT entry stands for the function, so its distance from the GOT base is a link-time
  // constant and needs no relocation.
  case R_386_GOTOFF: *relocation = value - elf_x86_got_base(eh); return x86_next_step::apply;
  default:
    refuse_ifunc(site.input, howto, ifunc_name(site, h), "elf_i386_relocate_section");
    return x86_next_step::fail;
  }
}

x86_next_step elf_x86_64_relocate_ifunc(const x86_reloc_site &site, elf_link_hash_entry *h, const reloc_howto *howto,
                                        unsigned int r_type, qel_vma *relocation) {
  qel_link_info *info = site.info;
  elf_link_hash_table *eh = elf_hash_table(info);
  elf_x86_64_link_hash_table *htab = elf_x86_64_hash_table(info);
  ifunc_plt p = ifunc_plt_of(site, h, x86_64_module);
  qel_vma value = section_address(p.plt) + h->plt.offset;
  bool x32 = x32_output(info);
  switch (r_type) {
  // A relative reference reaches the PLT entry, which moves together with the code, so no dynamic
  // relocation is needed. The caller subtracts the place.
  case R_X86_64_PC32:
  case R_X86_64_PLT32:
  case R_X86_64_PC64: *relocation = value; return x86_next_step::apply;
  case R_X86_64_32S:
    // Code that is not position-independent cannot go into a shared
    // object or a position-independent executable; the scan lets it pass
    // for an indirect function, so it is refused here with the scan's
    // message rather than stopping the program.
    if (info->shared) {
      _qel_error_handler("%B: relocation %s against `%s' can not be used when making a shared object; recompile "
                         "with -fPIC",
                         site.input, howto->name, ifunc_name(site, h));
      qel_set_error(error_bad_value);
      return x86_next_step::fail;
    }
    *relocation = value;
    return x86_next_step::apply;
  case R_X86_64_32:
    if (!x32) {
      *relocation = value;
      return x86_next_step::apply;
    }
    [[fallthrough]];
  case R_X86_64_64:
    // The records below use the addend for the PLT or resolver address, or set it to 0, so an
    // offset in the input has nowhere to go. It is refused before any record is written.
    if (site.rel->r_addend != 0) {
      _qel_error_handler("%B: relocation %s against STT_ZAQ_IFUNC symbol `%s' has non-zero addend: %d", site.input,
                         howto->name, ifunc_name(site, h), (int)(int32_t)site.rel->r_addend);
      qel_set_error(error_bad_value);
      return x86_next_step::fail;
    }
    // Same three outcomes as for R_386_32, but the values travel in the addend and the section
    // contents are not touched. The last one keeps r_type, so x32 emits its 32-bit pointer
    // relocation and ELF64 the 64-bit one.
    if (info->shared && h->non_got_ref) {
      qel_section *irel = eh->irelifunc;
      if (irel == nullptr)
        QEL_ABORT(x86_64_module);
      qel_vma place = ifunc_place(site, x86_64_module);
      if (info->executable)
        // Code of the executable takes the function's address as its PLT
        // entry; a pointer in data must compare equal to it.
        x86_64_append_rela(htab, site.output, irel, place, 0, R_X86_64_RELATIVE, value);
      else if (h->dynindx == -1 || h->forced_local)
        x86_64_append_rela(htab, site.output, irel, place, 0, R_X86_64_IRELATIVE, function_address(h));
      else
        x86_64_append_rela(htab, site.output, irel, place, (unsigned long)h->dynindx, r_type, 0);
      return x86_next_step::done;
    }
    *relocation = value;
    return x86_next_step::apply;
  case R_X86_64_GOTPCREL:
  case R_X86_64_GOTPCREL64:
    if (eh->sgot == nullptr)
      QEL_ABORT(x86_64_module);
    if (h->got.offset == elf_no_slot_offset) {
      // The PLT slot serves as the GOT entry.
      uint64_t k = p.has_plt ? h->plt.offset / 16 - 1 : h->plt.offset / 16;
      // The i386 layout with 8-byte slots: PLT offset 0x20 leads to slot offset (1 + 3) * 8 = 32
      // in .got.plt, or to 2 * 8 = 16 in .igot.plt.
      uint64_t off = p.has_plt ? (k + 3) * 8 : k * 8;
      if (p.gotplt == nullptr || p.gotplt->output_section == nullptr)
        QEL_ABORT(x86_64_module);
      if (ifunc_slot_known(info, h)) {
        if (p.gotplt->contents == nullptr || !inside(off, 8, p.gotplt->size))
          QEL_ABORT(x86_64_module);
        qel_put_64(site.output, value, p.gotplt->contents + off);
      }
      *relocation = section_address(p.gotplt) + off;
    } else {
      *relocation = section_address(eh->sgot) + (h->got.offset & ~x86_got_written);
    }
    return x86_next_step::apply;
  default:
    // Any type that the scan did not accept for an indirect function ends here with the same
    // message, naming this pass; the error state is set before `fail` goes back to the caller.
    refuse_ifunc(site.input, howto, ifunc_name(site, h), "elf_x86_64_relocate_section");
    return x86_next_step::fail;
  }
}
