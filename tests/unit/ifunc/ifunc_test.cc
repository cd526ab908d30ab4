// Indirect-function sections and space on the x86 link hash tables: the
// sections a static or shared link needs, where an indirect function's PLT
// entry, GOT word and IRELATIVE relocations go, and the pointer-equality
// refusal of executables.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elf-ifunc.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/x86/elfxx-x86.h"

namespace {

using elflinktest::elf_link_fixture;

// The names and sizes expected for one target. Entries are filled by position, so the order of the
// fields must match the table below.
struct machine {
  const char *name;
  const char *target;
  const char *cflags;
  const char *rel_iplt;
  const char *rel_ifunc;
  const char *rel_data;
  const char *rel_plt;
  // A power of two, as in alignment_power: 3 means 8 bytes and 2 means 4.
  unsigned int file_align;
  unsigned int got_entry;
  // Bytes per relocation record. An ELF64 record with an addend has three 8-byte words, 24 in all;
  // an ELF32 record without one has two 4-byte words, 8 in all.
  qel_size reloc_size;
};

// x86-64 keeps the addend in the relocation record and i386 keeps it in the section contents,
// hence the .rela and .rel names.
const machine machines[] = {
    {"x86_64", "elf64-x86-64", "--target=x86_64-linux-gnu", ".rela.iplt", ".rela.ifunc", ".rela.data", ".rela.plt", 3,
     8, 24},
    {"i386", "elf32-i386", "--target=i386-linux-gnu", ".rel.iplt", ".rel.ifunc", ".rel.data", ".rel.plt", 2, 4, 8},
};

// The flags shared by the created sections. The checks add sec_readonly and sec_code where a
// section needs them, and compare the whole set so that an extra flag fails too.
constexpr flagword dyn_flags = sec_alloc | sec_load | sec_has_contents | sec_in_memory | sec_linker_created;
// The size in bytes of one PLT entry, passed to the allocator. The header of .plt is expected to
// take the same 16 bytes, so this is also the offset of the first function in a dynamic link.
constexpr unsigned int plt_entry = 16;

// Common ground of both parameterized suites. A derived SetUp fills m_, the test calls start() to
// choose the kind of link, creates the sections it needs, and only then builds entries with
// ifunc() and sizes them with allocate().
struct ifunc_fixture : elf_link_fixture {
  machine m_{};
  qel_file *dynobj = nullptr;
  qel_section *data = nullptr;

  // Opens the output, sets the link kind and assembles the input that will own the created
  // sections. m_ must be set before. The input's symbols are not loaded into the hash table, and
  // the table's dynobj is left alone; tests that need it set do so themselves. extra_asm continues
  // in .data unless it switches sections.
  void start(bool shared, bool executable, bool pie = false, const char *extra_asm = "") {
    const machine &m = m_;
    open_output(m.target, "out");
    info.shared = shared;
    info.executable = executable;
    info.pie = pie;
    std::string src =
        std::string(".text\n.globl f\n.type f,@gnu_indirect_function\nf: ret\n.data\n.long 0\n") + extra_asm;
    dynobj = open_input(compile("in.s", src, m.cflags), m.target);
    ASSERT_NE(dynobj, nullptr);
    data = qel_get_section_by_name(dynobj, ".data");
    ASSERT_NE(data, nullptr);
  }

  // A regular definition of an indirect function named `name`.
  elf_link_hash_entry *ifunc(const char *name) {
    // The entry is created when absent, so a test can also ask for a name the input does not
    // define, such as "g". Each one is placed at offset 0 of .text.
    elf_link_hash_entry *h = elf_entry(qel_link_hash_lookup(info.hash, name, true, true, false));
    EXPECT_NE(h, nullptr);
    h->root.type = link_hash_defined;
    h->root.u.def.section = qel_get_section_by_name(dynobj, ".text");
    h->root.u.def.value = 0;
    h->sym_type = STT_ZAQ_IFUNC;
    // Marks the function as both defined and referenced by a regular object, not by a shared
    // library.
    h->def_regular = 1;
    h->ref_regular = 1;
    return h;
  }

  // Passes the address of the symbol's relocation list and not the list itself, because the
  // allocator may drop the list by setting the head to null.
  bool allocate(elf_link_hash_entry *h) {
    return _qel_elf_allocate_ifunc_dyn_relocs(&info, h, &elf_x86_entry(h)->dyn_relocs, plt_entry, m_.got_entry);
  }

  qel_section *linker_section(const char *name) { return qel_get_linker_section(dynobj, name); }
};

struct IfuncTest : ifunc_fixture, ::testing::WithParamInterface<machine> {
  void SetUp() override {
    m_ = GetParam();
    ifunc_fixture::SetUp();
  }
};

TEST_P(IfuncTest, static_link_gets_iplt_sections_with_their_flags_and_alignment) {
  const machine &m = GetParam();
  start(false, true);
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info)) << all_messages();
  elf_link_hash_table *t = htab();
  // The section for IRELATIVE relocations of a shared link is absent here; a static link uses the
  // .iplt group instead.
  EXPECT_EQ(t->irelifunc, nullptr);
  ASSERT_NE(t->iplt, nullptr);
  ASSERT_NE(t->irelplt, nullptr);
  ASSERT_NE(t->igotplt, nullptr);
  EXPECT_STREQ(t->iplt->name, ".iplt");
  EXPECT_STREQ(t->irelplt->name, m.rel_iplt);
  EXPECT_STREQ(t->igotplt->name, ".igot.plt");
  EXPECT_EQ(t->iplt->flags, dyn_flags | sec_code | sec_readonly);
  // 2^4 is 16 bytes, the size of one PLT entry.
  EXPECT_EQ(t->iplt->alignment_power, 4u);
  EXPECT_EQ(t->irelplt->flags, dyn_flags | sec_readonly);
  EXPECT_EQ(t->irelplt->alignment_power, m.file_align);
  EXPECT_EQ(t->igotplt->flags, dyn_flags);
  EXPECT_EQ(t->igotplt->alignment_power, m.file_align);
  for (qel_section *s : {t->iplt, t->irelplt, t->igotplt}) {
    EXPECT_EQ(s->size, 0u) << s->name;
    EXPECT_EQ(s->owner, dynobj) << s->name;
  }
  EXPECT_EQ(linker_section(m.rel_ifunc), nullptr);
}

TEST_P(IfuncTest, creating_twice_makes_no_second_set_of_sections) {
  start(false, true);
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  // The section count catches a second set that was added to the file without being recorded in
  // the table; the pointer check catches a table entry that was replaced.
  unsigned int count = dynobj->section_count;
  qel_section *iplt = htab()->iplt;
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  EXPECT_EQ(dynobj->section_count, count);
  EXPECT_EQ(htab()->iplt, iplt);
}

TEST_P(IfuncTest, shared_link_gets_only_the_ifunc_relocation_section) {
  const machine &m = GetParam();
  start(true, false);
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_table *t = htab();
  // The counterpart of the static case: only irelifunc is set, and the three .iplt pointers stay
  // null.
  ASSERT_NE(t->irelifunc, nullptr);
  EXPECT_STREQ(t->irelifunc->name, m.rel_ifunc);
  EXPECT_EQ(t->irelifunc->flags, dyn_flags | sec_readonly);
  EXPECT_EQ(t->irelifunc->alignment_power, m.file_align);
  EXPECT_EQ(t->iplt, nullptr);
  EXPECT_EQ(t->irelplt, nullptr);
  EXPECT_EQ(t->igotplt, nullptr);
  EXPECT_EQ(linker_section(".iplt"), nullptr);
}

// An input that already has a section of one of the names must not get a
// second one that the table would confuse with the first.
TEST_P(IfuncTest, existing_section_of_the_name_fails_the_creation) {
  start(false, true, false, ".section .igot.plt,\"aw\"\n.long 0\n");
  // The input also holds the created sections, so its own .igot.plt collides with the one to be
  // made.
  EXPECT_FALSE(_qel_elf_create_ifunc_sections(dynobj, &info));
}

TEST_P(IfuncTest, static_call_gets_one_iplt_entry_at_offset_0_and_no_got_entry) {
  const machine &m = GetParam();
  start(false, true);
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 1;
  h->needs_plt = 1;
  ASSERT_TRUE(allocate(h)) << all_messages();
  elf_link_hash_table *t = htab();
  // .iplt has no header, so the first function starts at 0. It takes 16 bytes of PLT, one GOT word
  // and one relocation; on x86-64 that makes 16, 8 and 24 bytes.
  EXPECT_EQ(h->plt.offset, 0u);
  // An offset of all ones means that no GOT entry was given.
  EXPECT_EQ(h->got.offset, ~uint64_t{0});
  EXPECT_EQ(t->iplt->size, plt_entry);
  EXPECT_EQ(t->igotplt->size, m.got_entry);
  EXPECT_EQ(t->irelplt->size, m.reloc_size);
  EXPECT_EQ(t->irelplt->reloc_count, 1u);
  EXPECT_EQ(h->root.u.def.value, 0u) << "the value stays the resolver's";

  elf_link_hash_entry *g = ifunc("g");
  // The count says how often the function is referenced, not how many entries it needs: two
  // references still add a single entry, at offset 16.
  g->plt.refcount = 2;
  ASSERT_TRUE(allocate(g));
  EXPECT_EQ(g->plt.offset, plt_entry);
  EXPECT_EQ(t->iplt->size, 2 * plt_entry);
  EXPECT_EQ(t->irelplt->reloc_count, 2u);
}

TEST_P(IfuncTest, dynamic_link_puts_the_entry_after_the_plt_header) {
  const machine &m = GetParam();
  start(false, true);
  htab()->dynobj = dynobj;
  ASSERT_TRUE(_qel_elf_create_dynamic_sections(dynobj, &info)) << all_messages();
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_table *t = htab();
  ASSERT_NE(t->splt, nullptr);
  // .got.plt may already hold reserved words, so growth is measured from its size before the
  // allocation.
  qel_size gotplt_header = t->sgotplt->size;
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 1;
  ASSERT_TRUE(allocate(h));
  // The first allocation also reserves the 16-byte header: the entry lands at 16 and .plt ends at
  // 32.
  EXPECT_EQ(h->plt.offset, plt_entry);
  EXPECT_EQ(t->splt->size, 2 * plt_entry);
  EXPECT_EQ(t->sgotplt->size, gotplt_header + m.got_entry);
  EXPECT_EQ(t->srelplt->size, m.reloc_size);
  EXPECT_EQ(t->srelplt->reloc_count, 1u);
  EXPECT_STREQ(t->srelplt->name, m.rel_plt);
  // The static sections exist here as well, but with a regular .plt present nothing may go into
  // them.
  EXPECT_EQ(t->iplt->size, 0u);
  EXPECT_EQ(t->irelplt->size, 0u);
}

TEST_P(IfuncTest, shared_library_taking_the_address_gets_one_ifunc_relocation_per_reference) {
  const machine &m = GetParam();
  start(true, false);
  htab()->dynobj = dynobj;
  ASSERT_TRUE(_qel_elf_create_dynamic_sections(dynobj, &info));
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 2;
  h->non_got_ref = 1;
  h->pointer_equality_needed = 1;
  // The list hangs off the symbol, and the creation function updates it through this pointer to
  // its head.
  dyn_reloc_count **head = &elf_x86_entry(h)->dyn_relocs;
  qel_section *sreloc = _qel_elf_create_ifunc_dyn_reloc(dynobj, &info, data, nullptr, head);
  ASSERT_NE(sreloc, nullptr);
  EXPECT_STREQ(sreloc->name, m.rel_data);
  EXPECT_EQ(sreloc->owner, dynobj);
  EXPECT_EQ(sreloc->alignment_power, m.file_align);
  EXPECT_EQ(sreloc->flags, sec_has_contents | sec_readonly | sec_in_memory | sec_linker_created | sec_alloc | sec_load);
  // The relocation section is remembered on the input section it serves.
  EXPECT_EQ(elf_section_data_of(data)->dyn_reloc_section, sreloc);
  // Passing the section back in returns the same one and only counts another reference. Both
  // references come from .data, so they share one record with a count of 2.
  EXPECT_EQ(_qel_elf_create_ifunc_dyn_reloc(dynobj, &info, data, sreloc, head), sreloc);
  ASSERT_NE(*head, nullptr);
  EXPECT_EQ((*head)->section, data);
  EXPECT_EQ((*head)->count, 2u);
  EXPECT_EQ((*head)->pc_count, 0u);
  EXPECT_EQ((*head)->next, nullptr);

  ASSERT_TRUE(allocate(h));
  // Two references give two records: 48 bytes on x86-64 and 16 on i386. The single relocation
  // counted in srelplt belongs to the PLT entry and is separate from them.
  EXPECT_EQ(htab()->irelifunc->size, 2 * m.reloc_size);
  EXPECT_EQ(htab()->srelplt->reloc_count, 1u);
  EXPECT_EQ(h->got.offset, ~uint64_t{0});
}

TEST_P(IfuncTest, second_section_gets_its_own_count_record) {
  start(true, false);
  qel_section *text = qel_get_section_by_name(dynobj, ".text");
  elf_link_hash_entry *h = ifunc("f");
  dyn_reloc_count **head = &elf_x86_entry(h)->dyn_relocs;
  ASSERT_NE(_qel_elf_create_ifunc_dyn_reloc(dynobj, &info, data, nullptr, head), nullptr);
  // The table's dynobj was not set in this test, so the first call had to fill it in.
  EXPECT_EQ(htab()->dynobj, dynobj) << "the input becomes the dynamic object";
  ASSERT_NE(_qel_elf_create_ifunc_dyn_reloc(dynobj, &info, text, nullptr, head), nullptr);
  ASSERT_NE(*head, nullptr);
  // New records go to the front of the list, so .text, counted last, comes before .data. A
  // reference from another section must not raise the count of an existing record.
  EXPECT_EQ((*head)->section, text);
  EXPECT_EQ((*head)->count, 1u);
  ASSERT_NE((*head)->next, nullptr);
  EXPECT_EQ((*head)->next->section, data);
  EXPECT_EQ((*head)->next->count, 1u);
}

TEST_P(IfuncTest, shared_reference_kept_by_its_relocations_alone_still_gets_a_plt_entry) {
  const machine &m = GetParam();
  start(true, false);
  htab()->dynobj = dynobj;
  ASSERT_TRUE(_qel_elf_create_dynamic_sections(dynobj, &info));
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_entry *h = ifunc("f");
  // With no PLT references left, the one relocation recorded below is all that keeps the function
  // alive.
  h->plt.refcount = 0;
  ASSERT_NE(_qel_elf_create_ifunc_dyn_reloc(dynobj, &info, data, nullptr, &elf_x86_entry(h)->dyn_relocs), nullptr);
  ASSERT_TRUE(allocate(h));
  // The allocator itself sets non_got_ref when it finds the remaining relocation; the test never
  // set it. The function then gets its entry after the header and one record in irelifunc.
  EXPECT_EQ(h->non_got_ref, 1u);
  EXPECT_EQ(h->plt.offset, plt_entry);
  EXPECT_EQ(htab()->irelifunc->size, m.reloc_size);
}

TEST_P(IfuncTest, function_whose_references_were_collected_gets_nothing) {
  start(false, true);
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 0;
  h->got.refcount = 0;
  // The zeroed memory gives a record with counts of 0 and no successor, as is left when the
  // references from a section have been collected. A record on the list must therefore not count
  // as a use by itself.
  auto *rec = static_cast<dyn_reloc_count *>(qel_zalloc(dynobj, sizeof(dyn_reloc_count)));
  rec->section = data;
  elf_x86_entry(h)->dyn_relocs = rec;
  ASSERT_TRUE(allocate(h));
  EXPECT_EQ(h->plt.offset, ~uint64_t{0});
  EXPECT_EQ(h->got.offset, ~uint64_t{0});
  // The empty record is dropped along with the offsets, so later steps find no relocations to emit
  // for this symbol.
  EXPECT_EQ(elf_x86_entry(h)->dyn_relocs, nullptr);
  EXPECT_EQ(htab()->iplt->size, 0u);
  EXPECT_EQ(htab()->igotplt->size, 0u);
  EXPECT_EQ(htab()->irelplt->size, 0u);
}

TEST_P(IfuncTest, static_address_compare_gets_a_got_entry_in_got) {
  const machine &m = GetParam();
  start(false, true);
  htab()->dynobj = dynobj;
  // Only the GOT is created, without the dynamic sections. There is no .plt, so the function still
  // goes to .iplt, at offset 0 as checked at the end.
  ASSERT_TRUE(_qel_elf_create_got_section(dynobj, &info));
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  // Sizes are taken before the allocation because .got may not start out empty; the new entry must
  // begin exactly at the old end.
  qel_size got_before = htab()->sgot->size;
  qel_size relgot_before = htab()->srelgot->size;
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 1;
  h->got.refcount = 1;
  h->pointer_equality_needed = 1;
  ASSERT_TRUE(allocate(h)) << all_messages();
  EXPECT_EQ(h->got.offset, got_before);
  EXPECT_EQ(htab()->sgot->size, got_before + m.got_entry);
  EXPECT_EQ(htab()->srelgot->size, relgot_before) << "a static link writes the word itself";
  EXPECT_EQ(h->plt.offset, 0u);
}

TEST_P(IfuncTest, pie_reads_the_address_from_the_plt_got_word) {
  // A PIE sets all three flags: it is linked like a shared object but is still an executable.
  start(true, true, true);
  htab()->dynobj = dynobj;
  ASSERT_TRUE(_qel_elf_create_dynamic_sections(dynobj, &info));
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  qel_size got_before = htab()->sgot->size;
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 1;
  h->got.refcount = 1;
  // An index other than -1 places the symbol in the dynamic symbol table. Even so no word is added
  // to .got, unlike in a shared library with the same counts and index.
  h->dynindx = 3;
  h->pointer_equality_needed = 1;
  ASSERT_TRUE(allocate(h)) << all_messages();
  // All ones here tells later steps that there is no separate .got word, so the address comes from
  // the one that belongs to the PLT entry.
  EXPECT_EQ(h->got.offset, ~uint64_t{0});
  EXPECT_EQ(htab()->sgot->size, got_before);
}

TEST_P(IfuncTest, shared_exported_function_gets_a_got_entry_with_its_relocation) {
  const machine &m = GetParam();
  start(true, false);
  htab()->dynobj = dynobj;
  ASSERT_TRUE(_qel_elf_create_dynamic_sections(dynobj, &info));
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  qel_size got_before = htab()->sgot->size;
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 1;
  h->got.refcount = 1;
  h->dynindx = 3;
  ASSERT_TRUE(allocate(h));
  EXPECT_EQ(h->got.offset, got_before);
  // The exported function's word needs one relocation, 24 bytes on x86-64 and 8 on i386.
  EXPECT_EQ(htab()->srelgot->size, m.reloc_size);

  elf_link_hash_entry *local = ifunc("g");
  local->plt.refcount = 1;
  local->got.refcount = 1;
  local->dynindx = 4;
  // forced_local outweighs the dynamic index: the symbol is not visible outside the library, so it
  // gets no .got word of its own even though its GOT count is 1.
  local->forced_local = 1;
  ASSERT_TRUE(allocate(local));
  EXPECT_EQ(local->got.offset, ~uint64_t{0});
}

// The machine name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, IfuncTest, ::testing::ValuesIn(machines),
                         [](const ::testing::TestParamInfo<machine> &p) { return std::string(p.param.name); });

// One kind of link and symbol with the expected verdict. A dynindx of -1 means the symbol is not
// in the dynamic symbol table; refused says whether the allocation must fail.
struct equality_case {
  const char *name;
  bool pie;
  bool export_dynamic;
  int dynindx;
  bool refused;
};

// The first and third rows differ only in pie, and the second and fourth only in export_dynamic.
// So either an index or export_dynamic leads to refusal in a plain executable, while a PIE with an
// index still links.
const equality_case equality_cases[] = {
    {"dynamic_symbol_in_executable", false, false, 3, true},
    {"exported_by_export_dynamic", false, true, -1, true},
    {"pie_links", true, false, 3, false},
    {"local_symbol_in_executable_links", false, false, -1, false},
};

struct PointerEqualityTest : ifunc_fixture, ::testing::WithParamInterface<std::tuple<machine, equality_case>> {
  void SetUp() override {
    m_ = std::get<0>(GetParam());
    ifunc_fixture::SetUp();
  }
};

TEST_P(PointerEqualityTest, executable_refuses_exported_function_whose_address_is_compared) {
  const equality_case &c = std::get<1>(GetParam());
  // The pie flag is also passed as shared, because a PIE sets both.
  start(c.pie, true, c.pie);
  info.export_dynamic = c.export_dynamic;
  htab()->dynobj = dynobj;
  ASSERT_TRUE(_qel_elf_create_dynamic_sections(dynobj, &info));
  ASSERT_TRUE(_qel_elf_create_ifunc_sections(dynobj, &info));
  elf_link_hash_entry *h = ifunc("f");
  h->plt.refcount = 1;
  h->dynindx = c.dynindx;
  h->pointer_equality_needed = 1;
  EXPECT_EQ(allocate(h), !c.refused);
  // The result is compared with c.refused in both directions, so a case that links must not print
  // the message either.
  EXPECT_EQ(elflinktest::any_message_contains("<fatal>vy: dynamic STT_ZAQ_IFUNC symbol `f' with pointer equality in `" +
                                              std::string(dynobj->filename) +
                                              "' can not be used when making an executable; recompile with -fPIE "
                                              "and relink with -pie"),
            c.refused)
      << all_messages();
  if (c.refused) {
    EXPECT_EQ(qel_get_error(), error_bad_value);
    // The refusal has to come before the PLT header is reserved; otherwise the size would already
    // be at least 16.
    EXPECT_EQ(htab()->splt->size, 0u) << "nothing is allocated for a refused symbol";
  }
}

// Two machines times four cases give eight tests.
INSTANTIATE_TEST_SUITE_P(Cases, PointerEqualityTest,
                         ::testing::Combine(::testing::ValuesIn(machines), ::testing::ValuesIn(equality_cases)),
                         [](const ::testing::TestParamInfo<std::tuple<machine, equality_case>> &p) {
                           // Joins both names, as in i386_pie_links, since neither is unique by
                           // itself across the combinations.
                           return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
