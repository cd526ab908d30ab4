// Finishing dynamic symbols and sections on both machines, on hand-made
// link hash entries and linker sections placed at fixed addresses: a PLT
// entry must jump through its own .got.plt slot, the slot must lead back to
// the entry's push, the push must name the entry's relocation record, and
// the records (JUMP_SLOT, IRELATIVE, GLOB_DAT, RELATIVE, COPY) must carry the
// right offsets, types, symbols and addends; the .dynamic values, the first
// PLT entry, the reserved .got.plt words and the PLT unwind entry must reach
// the final addresses. Each case names the slip it would catch.
#include <cstring>

#include "../elf-link/elf-link-test.h"
#include "qel/x86/elfxx-x86-tls.h"
#include "qel/x86/elfxx-x86.h"

using namespace elflinktest;

namespace {

uint64_t le(const unsigned char *p, unsigned int bytes) {
  uint64_t v = 0;
  for (unsigned int i = 0; i < bytes; ++i)
    v |= (uint64_t)p[i] << (8 * i);
  return v;
}
int32_t rel32(const unsigned char *p) {
  return (int32_t)(uint32_t)le(p, 4);
}

struct reloc_record {
  uint64_t offset;
  uint64_t sym;
  unsigned int type;
  int64_t addend;
};

struct finish : elf_link_fixture {
  enum machine { i386, x86_64, x32 } m = i386;
  unsigned int word = 4;
  // Addresses of the linker sections.
  static constexpr qel_vma plt_at = 0x1000, gotplt_at = 0x3000, relplt_at = 0x500, got_at = 0x2ff0, relgot_at = 0x400,
                           dynamic_at = 0x2e00, relbss_at = 0x480, dynbss_at = 0x4000, text_at = 0x1800, eh_at = 0x2000;

  void start(machine which, bool shared = false) {
    m = which;
    word = m == i386 ? 4 : 8;
    open_output(m == i386 ? "elf32-i386" : m == x86_64 ? "elf64-x86-64" : "elf32-x86-64");
    if (shared) {
      info.shared = 1;
    } else {
      info.executable = 1;
    }
    htab()->dynobj = out;
  }
  bool rela() const { return m != i386; }
  unsigned int relsize() const { return m == i386 ? 8 : m == x86_64 ? 24 : 12; }

  qel_section *section(const char *name, qel_vma vma, qel_size size, flagword extra = 0) {
    qel_section *s = qel_make_section_anyway_with_flags(
        out, name, sec_alloc | sec_load | sec_has_contents | sec_in_memory | sec_linker_created | extra);
    EXPECT_NE(s, nullptr) << name;
    s->size = size;
    s->contents = static_cast<unsigned char *>(qel_zalloc(out, size == 0 ? 1 : size));
    s->output_section = s;
    s->output_offset = 0;
    s->vma = vma;
    return s;
  }
  // .plt with `entries` entries after the first, .got.plt with its three
  // reserved words and a slot each, and the PLT relocation section.
  void make_plt(unsigned int entries) {
    elf_link_hash_table *eh = htab();
    eh->splt = section(".plt", plt_at, 16 * (entries + 1), sec_code | sec_readonly);
    eh->sgotplt = section(".got.plt", gotplt_at, word * (3 + entries));
    eh->srelplt = section(rela() ? ".rela.plt" : ".rel.plt", relplt_at, relsize() * entries, sec_readonly);
  }
  // The indirect-function sections of a static link.
  void make_iplt(unsigned int entries) {
    elf_link_hash_table *eh = htab();
    eh->iplt = section(".iplt", plt_at, 16 * entries, sec_code | sec_readonly);
    eh->igotplt = section(".igot.plt", gotplt_at, word * entries);
    eh->irelplt = section(rela() ? ".rela.iplt" : ".rel.iplt", relplt_at, relsize() * entries, sec_readonly);
  }
  void make_got(unsigned int entries, unsigned int relocs) {
    htab()->sgot = section(".got", got_at, word * entries);
    htab()->srelgot = section(rela() ? ".rela.got" : ".rel.got", relgot_at, relsize() * relocs, sec_readonly);
  }
  uint64_t &next_jump_slot() {
    return m == i386 ? elf_i386_hash_table(&info)->next_jump_slot_index
                     : elf_x86_64_hash_table(&info)->next_jump_slot_index;
  }
  uint64_t &next_irelative() {
    return m == i386 ? elf_i386_hash_table(&info)->next_irelative_index
                     : elf_x86_64_hash_table(&info)->next_irelative_index;
  }
  qel_section *&relbss() {
    return m == i386 ? elf_i386_hash_table(&info)->relbss_section : elf_x86_64_hash_table(&info)->relbss_section;
  }
  qel_section *&plt_eh_frame() {
    return m == i386 ? elf_i386_hash_table(&info)->plt_eh_frame_section
                     : elf_x86_64_hash_table(&info)->plt_eh_frame_section;
  }

  elf_link_hash_entry *symbol(const char *name, int dynindx) {
    link_hash_entry *e = qel_link_hash_lookup(info.hash, name, true, false, false);
    EXPECT_NE(e, nullptr);
    elf_link_hash_entry *h = elf_entry(e);
    h->dynindx = dynindx;
    h->plt.offset = (uint64_t)-1;
    h->got.offset = (uint64_t)-1;
    return h;
  }
  // A function of a shared library called through the PLT entry at
  // `plt_offset`.
  elf_link_hash_entry *shared_function(const char *name, int dynindx, qel_vma plt_offset) {
    elf_link_hash_entry *h = symbol(name, dynindx);
    h->root.type = link_hash_undefined;
    h->def_dynamic = 1;
    h->ref_regular = 1;
    h->sym_type = STT_FUNC;
    h->plt.offset = plt_offset;
    return h;
  }
  elf_link_hash_entry *defined(const char *name, int dynindx, qel_section *sec, qel_vma value, uint8_t type) {
    elf_link_hash_entry *h = symbol(name, dynindx);
    h->root.type = link_hash_defined;
    h->root.u.def.section = sec;
    h->root.u.def.value = value;
    h->def_regular = 1;
    h->ref_regular = 1;
    h->sym_type = type;
    return h;
  }

  bool finish_symbol(elf_link_hash_entry *h, elf_internal_sym *sym = nullptr) {
    return get_elf_backend_data(out)->finish_dynamic_symbol(out, &info, h, sym);
  }
  bool finish_sections() { return get_elf_backend_data(out)->finish_dynamic_sections(out, &info); }

  reloc_record record(qel_section *s, unsigned int index) {
    const unsigned char *p = s->contents + index * relsize();
    reloc_record r{};
    if (m == x86_64) {
      r.offset = le(p, 8);
      uint64_t i = le(p + 8, 8);
      r.sym = i >> 32;
      r.type = (unsigned int)(i & 0xffffffff);
      r.addend = (int64_t)le(p + 16, 8);
    } else {
      r.offset = le(p, 4);
      uint64_t i = le(p + 4, 4);
      r.sym = i >> 8;
      r.type = (unsigned int)(i & 0xff);
      r.addend = m == x32 ? (int64_t)(int32_t)le(p + 8, 4) : 0;
    }
    return r;
  }
  uint64_t got_word(qel_section *s, qel_vma offset) { return le(s->contents + offset, word); }

  // The address the entry at `plt_offset` jumps through.
  qel_vma jump_slot_of(qel_section *plt, qel_vma plt_offset) {
    const unsigned char *e = plt->contents + plt_offset;
    EXPECT_EQ(e[0], 0xff);
    if (m != i386)
      return plt->vma + plt_offset + 6 + rel32(e + 2);
    if (e[1] == 0xa3)  // through ebx, which holds the start of .got.plt
      return htab()->sgotplt->vma + le(e + 2, 4);
    EXPECT_EQ(e[1], 0x25);
    return le(e + 2, 4);
  }

  // .dynamic holding the given tags with their values.
  qel_section *make_dynamic(std::initializer_list<std::pair<int64_t, uint64_t>> entries) {
    const elf_size_info *size = get_elf_backend_data(out)->size_info;
    qel_section *s = section(".dynamic", dynamic_at, size->dyn_size * (entries.size() + 1));
    unsigned int i = 0;
    for (auto [tag, value] : entries) {
      elf_internal_dyn d{tag, value};
      size->swap_dyn_out(out, &d, s->contents + size->dyn_size * i++);
    }
    htab()->dynamic_sections_created = true;
    return s;
  }
  uint64_t dynamic_value(qel_section *s, int64_t tag) {
    const elf_size_info *size = get_elf_backend_data(out)->size_info;
    for (qel_size at = 0; at + size->dyn_size <= s->size; at += size->dyn_size) {
      elf_internal_dyn d;
      size->swap_dyn_in(out, s->contents + at, &d);
      if (d.d_tag == tag)
        return d.d_val;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
  }
  uint64_t output_entsize(qel_section *s) { return elf_section_data_of(s)->own_shdr.sh_entsize; }
};

// ---- finish_dynamic_symbol: PLT entries ----

struct plt_case {
  const char *name;
  finish::machine m;
  bool shared;
};

struct plt_entries : finish, ::testing::WithParamInterface<plt_case> {};

// Catches an entry that jumps through another symbol's slot, a slot that
// does not lead back to the push of its own entry, a push that names the
// wrong record, a jump back that misses the first entry, and a record
// written at the wrong index or against the wrong symbol.
TEST_P(plt_entries, jump_through_own_slot_which_leads_back_to_the_push_of_the_entry) {
  const plt_case &c = GetParam();
  start(c.m, c.shared);
  make_plt(2);
  elf_link_hash_entry *a = shared_function("a", 3, 16);
  elf_link_hash_entry *b = shared_function("b", 5, 32);
  ASSERT_TRUE(finish_symbol(a)) << all_messages();
  ASSERT_TRUE(finish_symbol(b)) << all_messages();
  qel_section *plt = htab()->splt, *gotplt = htab()->sgotplt, *relplt = htab()->srelplt;
  unsigned int jump_slot = 7;
  for (unsigned int k = 0; k < 2; ++k) {
    qel_vma plt_offset = 16 * (k + 1);
    qel_vma slot = gotplt_at + (3 + k) * word;
    EXPECT_EQ(jump_slot_of(plt, plt_offset), slot) << "entry " << k;
    EXPECT_EQ(got_word(gotplt, slot - gotplt_at), plt_at + plt_offset + 6) << "entry " << k;
    const unsigned char *e = plt->contents + plt_offset;
    EXPECT_EQ(e[6], 0x68);
    EXPECT_EQ(le(e + 7, 4), c.m == finish::i386 ? k * 8 : k) << "push of entry " << k;
    EXPECT_EQ(e[11], 0xe9);
    EXPECT_EQ(plt_offset + 16 + rel32(e + 12), 0u) << "jump back of entry " << k;
    reloc_record r = record(relplt, k);
    EXPECT_EQ(r.offset, slot);
    EXPECT_EQ(r.type, jump_slot);
    EXPECT_EQ(r.sym, k == 0 ? 3u : 5u);
    EXPECT_EQ(r.addend, 0);
  }
  EXPECT_EQ(next_jump_slot(), 2u);
  if (c.m == finish::i386)
    EXPECT_EQ(plt->contents[17], c.shared ? 0xa3 : 0x25);
}

INSTANTIATE_TEST_SUITE_P(machines, plt_entries,
                         ::testing::Values(plt_case{"i386_executable", finish::i386, false},
                                           plt_case{"i386_shared", finish::i386, true},
                                           plt_case{"x86_64_executable", finish::x86_64, false},
                                           plt_case{"x86_64_shared", finish::x86_64, true},
                                           plt_case{"x32_executable", finish::x32, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Catches an undefined function left with its PLT address in .dynsym
// (the run-time linker would bind other objects' calls to the PLT) and the
// opposite slip of clearing a compared address.
TEST_F(finish, undefined_plt_symbol_gets_value_zero_unless_its_address_is_compared) {
  start(x86_64);
  make_plt(2);
  elf_link_hash_entry *called = shared_function("called", 1, 16);
  elf_link_hash_entry *compared = shared_function("compared", 2, 32);
  compared->pointer_equality_needed = 1;
  elf_internal_sym s1{}, s2{};
  s1.st_value = plt_at + 16;
  s1.st_shndx = 7;
  s2.st_value = plt_at + 32;
  s2.st_shndx = 7;
  ASSERT_TRUE(finish_symbol(called, &s1));
  ASSERT_TRUE(finish_symbol(compared, &s2));
  EXPECT_EQ(s1.st_shndx, SHN_UNDEF);
  EXPECT_EQ(s1.st_value, 0u);
  EXPECT_EQ(s2.st_shndx, SHN_UNDEF);
  EXPECT_EQ(s2.st_value, plt_at + 32);
}

// Catches a PLT entry finished without its sections, or for a symbol that
// has no dynamic index and is no indirect function.
TEST_F(finish, plt_entry_without_sections_or_dynamic_index_fails) {
  start(i386);
  elf_link_hash_entry *h = shared_function("f", 1, 16);
  EXPECT_FALSE(finish_symbol(h));
  make_plt(1);
  h->dynindx = -1;
  EXPECT_FALSE(finish_symbol(h));
}

// Catches an entry finished against the other machine's table.
TEST_F(finish, other_machines_table_is_refused) {
  start(i386);
  make_plt(1);
  elf_link_hash_entry *h = shared_function("f", 1, 16);
  EXPECT_FALSE(elf_x86_64_finish_dynamic_symbol(out, &info, h, nullptr));
  EXPECT_FALSE(elf_x86_64_finish_dynamic_sections(out, &info));
}

// ---- Indirect functions ----

// Catches a static link's .iplt entry patched like a lazy one (it has no
// first entry to push to), a slot that does not hold the resolver on i386,
// a relocation that is not IRELATIVE or names a symbol, and the record
// index counted upwards instead of from the end.
TEST_F(finish, i386_static_ifunc_slot_holds_the_resolver_with_irelative) {
  start(i386);
  make_iplt(2);
  qel_section *text = section(".text", text_at, 0x40, sec_code);
  elf_link_hash_entry *f = defined("f", -1, text, 0x10, STT_ZAQ_IFUNC);
  f->plt.offset = 16;
  next_irelative() = 1;
  ASSERT_TRUE(finish_symbol(f)) << all_messages();
  qel_section *iplt = htab()->iplt;
  EXPECT_EQ(jump_slot_of(iplt, 16), gotplt_at + 4);
  EXPECT_EQ(got_word(htab()->igotplt, 4), text_at + 0x10);
  EXPECT_EQ(le(iplt->contents + 16 + 7, 4), 0u);
  EXPECT_EQ(le(iplt->contents + 16 + 12, 4), 0u);
  reloc_record r = record(htab()->irelplt, 1);
  EXPECT_EQ(r.offset, gotplt_at + 4);
  EXPECT_EQ(r.type, (unsigned)R_386_IRELATIVE);
  EXPECT_EQ(r.sym, 0u);
  EXPECT_EQ(next_irelative(), 0u);
}

// Catches the x86-64 IRELATIVE without the resolver as addend, or a slot
// that loses its lazy address.
TEST_F(finish, x86_64_static_ifunc_puts_the_resolver_in_the_addend) {
  start(x86_64);
  make_iplt(1);
  qel_section *text = section(".text", text_at, 0x40, sec_code);
  elf_link_hash_entry *f = defined("f", -1, text, 0x20, STT_ZAQ_IFUNC);
  f->plt.offset = 0;
  next_irelative() = 0;
  ASSERT_TRUE(finish_symbol(f)) << all_messages();
  EXPECT_EQ(jump_slot_of(htab()->iplt, 0), gotplt_at);
  EXPECT_EQ(got_word(htab()->igotplt, 0), plt_at + 6);
  reloc_record r = record(htab()->irelplt, 0);
  EXPECT_EQ(r.offset, gotplt_at);
  EXPECT_EQ(r.type, (unsigned)R_X86_64_IRELATIVE);
  EXPECT_EQ(r.sym, 0u);
  EXPECT_EQ(r.addend, (int64_t)(text_at + 0x20));
}

// Catches an exported indirect function of a dynamic executable bound
// through a JUMP_SLOT (the executable resolves its own functions) and the
// IRELATIVE records not filling the PLT relocations from their end.
TEST_F(finish, dynamic_executables_ifunc_takes_irelative_from_the_end_of_rela_plt) {
  start(x86_64);
  make_plt(2);
  qel_section *text = section(".text", text_at, 0x40, sec_code);
  elf_link_hash_entry *called = shared_function("called", 1, 16);
  elf_link_hash_entry *f = defined("f", 2, text, 0x8, STT_ZAQ_IFUNC);
  f->plt.offset = 32;
  next_irelative() = 1;
  ASSERT_TRUE(finish_symbol(called));
  ASSERT_TRUE(finish_symbol(f));
  EXPECT_EQ(record(htab()->srelplt, 0).type, (unsigned)R_X86_64_JUMP_SLOT);
  reloc_record r = record(htab()->srelplt, 1);
  EXPECT_EQ(r.type, (unsigned)R_X86_64_IRELATIVE);
  EXPECT_EQ(r.offset, gotplt_at + 4 * 8);
  EXPECT_EQ(r.addend, (int64_t)(text_at + 8));
  EXPECT_EQ(le(htab()->splt->contents + 32 + 7, 4), 1u);  // pushes its own record's index
}

// Catches an address-taken indirect function whose GOT entry is left for a
// relocation: in an executable it must hold the PLT entry, the one address
// every reference compares equal with.
TEST_F(finish, ifunc_with_pointer_equality_gets_its_plt_address_in_the_got) {
  start(i386);
  make_iplt(1);
  make_got(1, 1);
  qel_section *text = section(".text", text_at, 0x40, sec_code);
  elf_link_hash_entry *f = defined("f", -1, text, 0, STT_ZAQ_IFUNC);
  f->plt.offset = 0;
  f->got.offset = 0;
  f->pointer_equality_needed = 1;
  ASSERT_TRUE(finish_symbol(f));
  EXPECT_EQ(got_word(htab()->sgot, 0), plt_at);
  EXPECT_EQ(htab()->srelgot->reloc_count, 0u);
}

// ---- GOT entries and copy relocations ----

struct got_case {
  const char *name;
  finish::machine m;
};
struct got_entries : finish, ::testing::WithParamInterface<got_case> {};

// Catches a GLOB_DAT written with a stale GOT word or the written-marker
// bit in its offset, and a local symbol of a shared object given a
// symbol relocation (or, on x86-64, a RELATIVE without its address).
TEST_P(got_entries, glob_dat_for_dynamic_symbols_relative_for_local_ones) {
  start(GetParam().m, true);
  make_got(2, 2);
  qel_section *data = section(".data", 0x5000, 0x40);
  elf_link_hash_entry *ext = symbol("ext", 4);
  ext->root.type = link_hash_undefined;
  ext->def_dynamic = 1;
  ext->got.offset = word;
  memset(htab()->sgot->contents + word, 0xcc, word);
  elf_link_hash_entry *loc = defined("loc", 6, data, 0x10, STT_OBJECT);
  loc->sym_other = STV_HIDDEN;
  loc->got.offset = 0 | 1;  // written by the relocation pass
  ASSERT_TRUE(finish_symbol(ext));
  ASSERT_TRUE(finish_symbol(loc));
  reloc_record g = record(htab()->srelgot, 0);
  EXPECT_EQ(g.offset, got_at + word);
  EXPECT_EQ(g.type, 6u);  // GLOB_DAT
  EXPECT_EQ(g.sym, 4u);
  EXPECT_EQ(got_word(htab()->sgot, word), 0u);
  reloc_record r = record(htab()->srelgot, 1);
  EXPECT_EQ(r.offset, got_at);
  EXPECT_EQ(r.type, 8u);  // RELATIVE
  EXPECT_EQ(r.sym, 0u);
  if (GetParam().m != finish::i386)
    EXPECT_EQ(r.addend, 0x5010);
  EXPECT_EQ(htab()->srelgot->reloc_count, 2u);
}

// Catches a copy relocation placed anywhere but at the copy in .dynbss, or
// written as another type.
TEST_P(got_entries, copy_relocation_points_at_the_copy) {
  start(GetParam().m);
  qel_section *dynbss = section(".dynbss", dynbss_at, 0x20);
  relbss() = section(rela() ? ".rela.bss" : ".rel.bss", relbss_at, relsize());
  elf_link_hash_entry *h = defined("environ", 9, dynbss, 0x8, STT_OBJECT);
  h->def_regular = 0;
  h->def_dynamic = 1;
  h->needs_copy = 1;
  ASSERT_TRUE(finish_symbol(h));
  reloc_record r = record(relbss(), 0);
  EXPECT_EQ(r.offset, dynbss_at + 8);
  EXPECT_EQ(r.type, 5u);  // COPY
  EXPECT_EQ(r.sym, 9u);
  EXPECT_EQ(r.addend, 0);
}

// Catches a thread-local GOT pair finished as a plain GOT entry (a
// GLOB_DAT over a module id word).
TEST_P(got_entries, thread_local_got_kinds_are_left_to_the_relocation_pass) {
  start(GetParam().m, true);
  make_got(2, 1);
  elf_link_hash_entry *h = symbol("tv", 2);
  h->root.type = link_hash_undefined;
  h->def_dynamic = 1;
  h->got.offset = 0;
  elf_x86_entry(h)->tls_type = GetParam().m == finish::i386 ? (uint8_t)i386_tls_got_gd : (uint8_t)x86_64_tls_got_gd;
  ASSERT_TRUE(finish_symbol(h));
  EXPECT_EQ(htab()->srelgot->reloc_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(machines, got_entries,
                         ::testing::Values(got_case{"i386", finish::i386}, got_case{"x86_64", finish::x86_64},
                                           got_case{"x32", finish::x32}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- finish_dynamic_sections ----

// Catches DT_PLTGOT not at .got.plt, DT_JMPREL/DT_PLTRELSZ not describing
// .rel.plt, DT_RELSZ still counting the PLT relocations, DT_REL moved when
// it does not point at .rel.plt, a first PLT entry that does not reach
// .got.plt + 4 and + 8, and reserved words not holding .dynamic.
TEST_F(finish, i386_dynamic_values_first_entry_and_reserved_words) {
  start(i386);
  make_plt(1);
  make_got(1, 1);
  qel_section *sdyn = make_dynamic({{elfdyn::DT_PLTGOT, 0},
                                    {elfdyn::DT_JMPREL, 0},
                                    {elfdyn::DT_PLTRELSZ, 0},
                                    {elfdyn::DT_REL, relgot_at},
                                    {elfdyn::DT_RELSZ, 8 + 8},
                                    {21, 0x1234}});
  ASSERT_TRUE(finish_sections()) << all_messages();
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_PLTGOT), gotplt_at);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_JMPREL), relplt_at);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_PLTRELSZ), 8u);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_REL), relgot_at);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_RELSZ), 8u);
  EXPECT_EQ(dynamic_value(sdyn, 21), 0x1234u);  // others stay
  const unsigned char *p = htab()->splt->contents;
  EXPECT_EQ(le(p + 2, 4), gotplt_at + 4);
  EXPECT_EQ(le(p + 8, 4), gotplt_at + 8);
  EXPECT_EQ(le(p + 12, 4), 0u);
  EXPECT_EQ(got_word(htab()->sgotplt, 0), dynamic_at);
  EXPECT_EQ(got_word(htab()->sgotplt, 4), 0u);
  EXPECT_EQ(output_entsize(htab()->splt), 4u);
  EXPECT_EQ(output_entsize(htab()->sgotplt), 4u);
  EXPECT_EQ(output_entsize(htab()->sgot), 4u);
}

// Catches DT_REL left pointing at .rel.plt when that section comes first.
TEST_F(finish, i386_dt_rel_moves_past_rel_plt_only_when_it_points_at_it) {
  start(i386);
  make_plt(2);
  make_got(1, 1);
  qel_section *sdyn = make_dynamic({{elfdyn::DT_REL, relplt_at}, {elfdyn::DT_RELSZ, 16 + 8}});
  ASSERT_TRUE(finish_sections());
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_REL), relplt_at + 16);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_RELSZ), 8u);
}

// Catches a position-independent first entry given absolute operands.
TEST_F(finish, i386_shared_first_entry_goes_through_ebx) {
  start(i386, true);
  make_plt(1);
  make_got(1, 1);
  make_dynamic({});
  ASSERT_TRUE(finish_sections());
  const unsigned char *p = htab()->splt->contents;
  EXPECT_EQ(p[1], 0xb3);
  EXPECT_EQ(le(p + 2, 4), 4u);
  EXPECT_EQ(p[7], 0xa3);
  EXPECT_EQ(le(p + 8, 4), 8u);
}

struct sections_case {
  const char *name;
  finish::machine m;
};
struct x86_64_sections : finish, ::testing::WithParamInterface<sections_case> {};

// Catches DT_RELASZ still counting .rela.plt, DT_JMPREL not at the output
// section, rip-relative displacements of the first entry taken from the
// wrong instruction end, and the lazy TLS descriptor entry not reaching its
// GOT word.
TEST_P(x86_64_sections, dynamic_values_first_entry_and_tls_descriptor_entry) {
  start(GetParam().m);
  make_plt(2);  // the entry at 32 serves as the TLS descriptor trampoline
  make_got(3, 1);
  auto *t = elf_x86_64_hash_table(&info);
  t->tlsdesc_plt_offset = 32;
  t->tlsdesc_got_offset = 2 * 8;
  memset(htab()->sgot->contents + 16, 0xcc, 8);
  qel_section *sdyn = make_dynamic({{elfdyn::DT_PLTGOT, 0},
                                    {elfdyn::DT_JMPREL, 0},
                                    {elfdyn::DT_PLTRELSZ, 0},
                                    {elfdyn::DT_RELASZ, 2 * relsize() + relsize()},
                                    {elfdyn::DT_TLSDESC_PLT, 0},
                                    {elfdyn::DT_TLSDESC_GOT, 0}});
  ASSERT_TRUE(finish_sections()) << all_messages();
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_PLTGOT), gotplt_at);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_JMPREL), relplt_at);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_PLTRELSZ), 2 * relsize());
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_RELASZ), relsize());
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_TLSDESC_PLT), plt_at + 32);
  EXPECT_EQ(dynamic_value(sdyn, elfdyn::DT_TLSDESC_GOT), got_at + 16);
  const unsigned char *p = htab()->splt->contents;
  EXPECT_EQ(plt_at + 6 + rel32(p + 2), gotplt_at + 8);
  EXPECT_EQ(plt_at + 12 + rel32(p + 8), gotplt_at + 16);
  const unsigned char *d = p + 32;
  EXPECT_EQ(plt_at + 32 + 6 + rel32(d + 2), gotplt_at + 8);
  EXPECT_EQ(plt_at + 32 + 12 + rel32(d + 8), got_at + 16);
  EXPECT_EQ(got_word(htab()->sgot, 16), 0u);
  EXPECT_EQ(got_word(htab()->sgotplt, 0), dynamic_at);
  EXPECT_EQ(output_entsize(htab()->splt), 16u);
  EXPECT_EQ(output_entsize(htab()->sgotplt), 8u);
  EXPECT_EQ(output_entsize(htab()->sgot), 8u);
}

INSTANTIATE_TEST_SUITE_P(machines, x86_64_sections,
                         ::testing::Values(sections_case{"x86_64", finish::x86_64}, sections_case{"x32", finish::x32}),
                         [](const auto &info) { return std::string(info.param.name); });

// Catches a static link's .got.plt given a stale first word: without
// .dynamic it must be 0.
TEST_F(finish, static_link_without_dynamic_writes_zero_into_got_plt) {
  start(x86_64);
  make_iplt(1);
  htab()->sgotplt = section(".got.plt", gotplt_at + 0x100, 24);
  memset(htab()->sgotplt->contents, 0xcc, 24);
  ASSERT_TRUE(finish_sections());
  for (unsigned int i = 0; i < 3; ++i)
    EXPECT_EQ(got_word(htab()->sgotplt, 8 * i), 0u);
}

// Catches a .got.plt in a discarded output section written anyway.
TEST_F(finish, got_plt_in_a_discarded_output_section_is_reported) {
  start(i386);
  htab()->sgotplt = section(".got.plt", gotplt_at, 12);
  htab()->sgotplt->output_section = qel_abs_section_ptr;
  EXPECT_FALSE(finish_sections());
  EXPECT_TRUE(any_message_contains("discarded output section: `.got.plt'")) << all_messages();
}

// Catches an unwind entry whose initial location does not reach .plt.
TEST_F(finish, plt_unwind_entry_reaches_the_plt) {
  start(x86_64);
  make_plt(1);
  make_got(1, 1);
  make_dynamic({});
  qel_section *eh = section(".eh_frame", eh_at, 64, sec_readonly);
  memcpy(eh->contents, elf_x86_64_arch_bed.eh_frame_plt_template, 64);
  plt_eh_frame() = eh;
  ASSERT_TRUE(finish_sections());
  EXPECT_EQ(eh_at + 32 + rel32(eh->contents + 32), plt_at);
}

// ---- Local indirect functions ----

// A file-local indirect function, kept in the machine's table of local
// entries.
elf_link_hash_entry *local_ifunc(finish &f, qel_section *text, qel_vma value, qel_vma plt_offset) {
  elf_internal_rela rel{};
  rel.r_info = f.m == finish::i386 ? ELF32_R_INFO(3, R_386_PLT32) : elf64_r_info(3, R_X86_64_PLT32);
  elf_link_hash_entry *h = f.m == finish::i386
                               ? elf_i386_get_local_sym_hash(elf_i386_hash_table(&f.info), f.out, &rel, true)
                               : elf_x86_64_get_local_sym_hash(elf_x86_64_hash_table(&f.info), f.out, &rel, true);
  EXPECT_NE(h, nullptr);
  h->root.type = link_hash_defined;
  h->root.u.def.section = text;
  h->root.u.def.value = value;
  h->sym_type = STT_ZAQ_IFUNC;
  h->def_regular = h->ref_regular = h->forced_local = 1;
  h->plt.offset = plt_offset;
  h->got.offset = (uint64_t)-1;
  return h;
}

// Catches local indirect functions left unfinished: their slot and
// IRELATIVE record come from the walk at the end of the sections.
TEST_F(finish, local_ifunc_is_finished_with_the_sections) {
  start(i386);
  make_iplt(1);
  qel_section *text = section(".text", text_at, 0x40, sec_code);
  local_ifunc(*this, text, 0x30, 0);
  next_irelative() = 0;
  ASSERT_TRUE(finish_sections()) << all_messages();
  EXPECT_EQ(got_word(htab()->igotplt, 0), text_at + 0x30);
  reloc_record r = record(htab()->irelplt, 0);
  EXPECT_EQ(r.offset, gotplt_at);
  EXPECT_EQ(r.type, (unsigned)R_386_IRELATIVE);
}

// Catches a local indirect function that cannot be finished while the
// sections report success (its callers would jump through an empty slot).
TEST_F(finish, unfinished_local_ifunc_fails_the_sections) {
  start(x86_64);
  qel_section *text = section(".text", text_at, 0x40, sec_code);
  local_ifunc(*this, text, 0x30, 0);  // no .plt or .iplt
  EXPECT_FALSE(finish_sections());
}

}  // namespace
