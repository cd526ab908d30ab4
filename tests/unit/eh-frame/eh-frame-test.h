// Helpers of the exception-frame tests: inputs compiled by clang placed by
// hand into output sections the way the driver's mapping does, the
// relocation of FDE locations the back ends would apply, a decoder of
// written .eh_frame contents of our own, and the discard test of the
// duplicate-section code.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elf-eh-frame.h"

namespace ehtest {

struct machine {
  const char *name;
  const char *flags;
  const char *target;
  unsigned int ptr_size;
};
inline const machine machines[] = {{"x86_64", "", "elf64-x86-64", 8}, {"i386", "-m32", "elf32-i386", 4}};

inline uint32_t le32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// What a written .eh_frame holds, read with our own walk.
struct decoded_frames {
  bool ok = true;
  std::string why;
  std::vector<uint32_t> cies;
  std::vector<uint32_t> fdes;
  std::vector<uint32_t> fde_cie;  // CIE offset each FDE points to
  int terminators = 0;
};

inline decoded_frames decode_frames(const std::vector<uint8_t> &b, unsigned int ptr_size) {
  decoded_frames d;
  size_t off = 0;
  while (off < b.size()) {
    if (b.size() - off < 4) {
      d.ok = false;
      d.why = "short length at " + std::to_string(off);
      break;
    }
    uint32_t len = le32(&b[off]);
    if (len == 0) {
      d.terminators++;
      off += 4;
      continue;
    }
    if (len > b.size() - off - 4 || len < 4 || (len + 4) % ptr_size != 0) {
      d.ok = false;
      d.why = "bad length at " + std::to_string(off);
      break;
    }
    uint32_t id = le32(&b[off + 4]);
    if (id == 0) {
      d.cies.push_back((uint32_t)off);
    } else {
      uint32_t cie = (uint32_t)(off + 4 - id);
      bool known = false;
      for (uint32_t c : d.cies)
        known |= c == cie;
      if (!known) {
        d.ok = false;
        d.why = "FDE at " + std::to_string(off) + " points to no CIE";
      }
      d.fdes.push_back((uint32_t)off);
      d.fde_cie.push_back(cie);
    }
    off += 4 + len;
  }
  return d;
}

// Places an input section at the end of an output section and chains it
// after the previous input, as wildcard placement does.
inline void place(qel_section *in, qel_section *out) {
  qel_vma mask = ((qel_vma)1 << in->alignment_power) - 1;
  in->output_section = out;
  in->output_offset = (out->size + mask) & ~mask;
  out->size = in->output_offset + in->size;
  qel_section *last = out->link_order_tail.s;
  out->link_order_tail.s = in;
  in->link_order_head.s = nullptr;
  in->link_order_tail.s = last;
  if (last != nullptr)
    last->link_order_head.s = in;
  else
    out->link_order_head.s = in;
}

// The relocations a back end applies to frame fields: pc-relative 32-bit
// (type 2 on both machines: symbol + addend - place, the place taken at the
// field's input offset) and absolute address-sized (type 1).
inline void relocate_pc32(qel_link_info *info, qel_section *sec, std::vector<uint8_t> &contents) {
  elf_reloc_cookie cookie;
  ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, info, sec));
  bool rela = elf_section_data_of(sec)->rela_info.hdr != nullptr;
  for (elf_internal_rela *r = cookie.rels; r < cookie.relend; r++) {
    unsigned int type = (unsigned int)(r->r_info & 0xff);
    unsigned int width = type == 2 ? 4 : (unsigned int)(cookie.r_sym_shift == 32 ? 8 : 4);
    if ((type != 1 && type != 2) || r->r_offset + width > contents.size())
      continue;
    unsigned long symndx = (unsigned long)(r->r_info >> cookie.r_sym_shift);
    qel_vma s = 0;
    if (symndx < cookie.locsymcount) {
      elf_internal_sym *sym = &cookie.locsyms[symndx];
      qel_section *ss = qel_section_from_elf_index(sec->owner, sym->st_shndx);
      if (ss == nullptr || ss->output_section == nullptr)
        continue;
      s = ss->output_section->vma + ss->output_offset + sym->st_value;
    } else {
      elf_link_hash_entry *h = elf_follow_link(cookie.sym_hashes[symndx - cookie.extsymoff]);
      if (!elf_defined(h) || h->root.u.def.section->output_section == nullptr)
        continue;
      qel_section *ss = h->root.u.def.section;
      s = ss->output_section->vma + ss->output_offset + h->root.u.def.value;
    }
    qel_vma a = rela ? r->r_addend : (qel_vma)(int64_t)(int32_t)le32(&contents[r->r_offset]);
    qel_vma p = sec->output_section->vma + sec->output_offset + r->r_offset;
    uint64_t v = type == 2 ? s + a - p : s + a;  // little-endian hosts and targets
    memcpy(&contents[r->r_offset], &v, width);
  }
  fini_reloc_cookie_for_section(&cookie, sec);
}

// The duplicate-section code's test of discarded code, as discard_info
// passes it to the frame editor.
inline bool reloc_symbol_deleted(qel_vma offset, void *cookie) {
  return qel_elf_reloc_symbol_deleted_p(offset, cookie);
}

}  // namespace ehtest
