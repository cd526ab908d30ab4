// Indirect functions on both machines, through the back ends' scan and
// relocate_section: calls, pointers and GOT loads of an indirect function
// going through its PLT entry or its .igot.plt slot, local indirect
// functions with entries of their own, and the references the back ends
// refuse with their message.
#include "../x86/x86-reloc-fixture.h"
#include "qel/elflink/elf-ifunc.h"
#include "qel/x86/elfxx-x86-tls.h"

using namespace x86test;

namespace {

// Loads short assembly sources as x86-64 or i386 objects and checks how references to indirect
// functions are counted, sized and relocated. In the tests that relocate, load() comes first so
// that the scan fills in the reference counts, size_ifunc() then turns those counts into PLT and
// GOT offsets, and run() relocates one named section. After a run, field() reads bytes of the
// section just relocated, so its checks must stand before the next run(). A result of 1 from run()
// is success and 0 is a refusal, whose text is then looked up among the collected messages.
struct x86_ifunc : x86_reloc_fixture {};

// The sizing step of the indirect-function module, with contents.
void size_ifunc(x86_ifunc &t, elf_link_hash_entry *h, unsigned int got_word) {
  // The 16 is the size of one PLT entry on both machines, while the GOT word differs and comes
  // from the caller: 8 for x86-64, 4 for i386. A failed ASSERT in this helper returns from the
  // helper but does not end the calling test.
  ASSERT_TRUE(_qel_elf_allocate_ifunc_dyn_relocs(&t.info, h, &elf_x86_entry(h)->dyn_relocs, 16, got_word))
      << t.all_messages();
  elf_link_hash_table *eh = t.htab();
  // Contents can be allocated only now, because the call above settles the section sizes. Sections
  // that were not created or stayed empty are skipped, and the rest start zeroed.
  for (qel_section *s : {eh->iplt, eh->igotplt, eh->irelplt, eh->sgot})
    if (s != nullptr && s->size != 0)
      s->contents = static_cast<unsigned char *>(qel_zalloc(t.input, s->size));
}

TEST_F(x86_ifunc, x86_64_static_calls_pointers_and_got_loads_of_an_indirect_function_use_its_iplt_entry) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .globl g, _start
  .type g,@gnu_indirect_function
g: ret
_start:
  call g
  movq g@GOTPCREL(%rip), %rax
  movq $g, %rcx
  .data
p: .quad g
)");
  elf_link_hash_entry *g = entry("g");
  // The four are the call, the GOT load, the immediate $g and the .quad in .data. The GOT load is
  // counted here as well as in got.refcount.
  EXPECT_EQ(g->plt.refcount, 4);
  EXPECT_EQ(g->got.refcount, 1);
  EXPECT_TRUE(g->pointer_equality_needed);
  ASSERT_NE(htab()->iplt, nullptr);
  ASSERT_NE(htab()->igotplt, nullptr);
  size_ifunc(*this, g, 8);
  ASSERT_EQ(g->plt.offset, 0u);
  ASSERT_EQ(g->got.offset, 0u);  // pointer equality: a .got entry
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = vma(".text"), iplt = htab()->iplt->vma;
  // The ret takes byte 0, so the call's opcode is at 1, its field at 2 to 5 and the next
  // instruction at 6. A PC-relative field is measured from that next instruction, hence text + 6.
  // The load that follows has its field at 9 and ends at 13 in the same way.
  EXPECT_EQ(field(2, 4), (uint32_t)(iplt - (text + 6)));
  // R_X86_64_REX_GOTPCRELX takes the GOT path.
  EXPECT_EQ(field(9, 4), (uint32_t)(htab()->sgot->vma - (text + 13)));
  EXPECT_EQ(field(16, 4), iplt);
  ASSERT_EQ(run(".data"), 1) << all_messages();
  // The pointer in .data must equal the address that the code loads with $g, or comparisons of the
  // function's address would differ between the two places.
  EXPECT_EQ(field(0, 8), iplt);
}

TEST_F(x86_ifunc, x86_64_got_load_of_an_indirect_function_without_pointer_equality_uses_its_igot_plt_slot) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .globl g, _start
  .type g,@gnu_indirect_function
g: ret
_start:
  call *g@GOTPCREL(%rip)
)");
  elf_link_hash_entry *g = entry("g");
  size_ifunc(*this, g, 8);
  // An offset of -1 means that no .got entry was given out. The call through the GOT does not need
  // pointer equality, so the .igot.plt slot serves instead.
  ASSERT_EQ(g->got.offset, (uint64_t)-1);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = vma(".text");
  // The indirect call has a two-byte opcode at 1 and 2, so its field starts at 3 and the next
  // instruction at 7.
  EXPECT_EQ(field(3, 4), (uint32_t)(htab()->igotplt->vma - (text + 7)));
  // The slot holds the PLT entry: the symbol has no dynamic index.
  EXPECT_EQ(word(htab()->igotplt, 0, 8), htab()->iplt->vma);
}

TEST_F(x86_ifunc, x86_64_local_indirect_function_has_an_entry_of_its_own) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .type lg,@gnu_indirect_function
lg: ret
  .globl _start
_start:
  call lg
  .section .text.other,"ax",@progbits
  call lg
)");
  qel_section *text = qel_get_section_by_name(input, ".text");
  elf_internal_rela *relocs = _qel_elf_link_read_relocs(input, text, nullptr, nullptr, true);
  elf_x86_64_link_hash_table *xt = elf_x86_64_hash_table(&info);
  // A local symbol has no name in the global table, so it is looked up through the input file and
  // a relocation. The first relocation of .text is the call to lg.
  elf_link_hash_entry *lg = elf_x86_64_get_local_sym_hash(xt, input, relocs, false);
  ASSERT_NE(lg, nullptr);
  // Both sections' calls counted on the one entry.
  EXPECT_EQ(lg->plt.refcount, 2);
  EXPECT_TRUE(lg->forced_local);
  EXPECT_EQ(lg->sym_type, STT_ZAQ_IFUNC);
  size_ifunc(*this, lg, 8);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(field(2, 4), (uint32_t)(htab()->iplt->vma - (vma(".text") + 6)));
}

TEST_F(x86_ifunc, gc_sweep_finds_the_entry_of_a_local_indirect_function) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .type lg,@gnu_indirect_function
lg: ret
  .section .text.other,"ax",@progbits
  call lg
  call lg
)");
  qel_section *other = qel_get_section_by_name(input, ".text.other");
  elf_internal_rela *relocs = _qel_elf_link_read_relocs(input, other, nullptr, nullptr, true);
  elf_link_hash_entry *lg = elf_x86_64_get_local_sym_hash(elf_x86_64_hash_table(&info), input, relocs, false);
  ASSERT_NE(lg, nullptr);
  EXPECT_EQ(lg->plt.refcount, 2);
  // The sweep is given the relocations of .text.other alone. Both counted calls are in that
  // section, so dropping it must bring the count from 2 back to 0.
  ASSERT_TRUE(get_elf_backend_data(out)->gc_sweep_hook(input, &info, other, relocs)) << all_messages();
  EXPECT_EQ(lg->plt.refcount, 0);
}

TEST_F(x86_ifunc, i386_static_calls_pointers_and_got_loads_of_an_indirect_function_use_its_iplt_entry) {
  load("elf32-i386", "i386-linux-gnu", R"(
  .text
  .globl g, _start
  .type g,@gnu_indirect_function
g: ret
_start:
  call g
  movl g@GOT(%ebx), %eax
  leal g@GOTOFF(%ebx), %ecx
  .data
p: .long g
)");
  elf_link_hash_entry *g = entry("g");
  // As on x86-64, each kind of reference counts towards the PLT entry: the call, the @GOT load,
  // the @GOTOFF address and the .long.
  EXPECT_EQ(g->plt.refcount, 4);
  size_ifunc(*this, g, 4);
  ASSERT_EQ(g->got.offset, 0u);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = vma(".text"), iplt = htab()->iplt->vma;
  EXPECT_EQ(field(2, 4), (uint32_t)(iplt - (text + 6)));
  // Measured from _GLOBAL_OFFSET_TABLE_ (.got.plt), not from .igot.plt.
  EXPECT_EQ(field(8, 4), (uint32_t)(htab()->sgot->vma - htab()->sgotplt->vma));
  // The code adds %ebx, the address of .got.plt, to this field, so the field holds the distance
  // from there to the PLT entry and the sum is the entry's address.
  EXPECT_EQ(field(14, 4), (uint32_t)(iplt - htab()->sgotplt->vma));
  ASSERT_EQ(run(".data"), 1) << all_messages();
  EXPECT_EQ(field(0, 4), iplt);
}

TEST_F(x86_ifunc, i386_got_load_of_an_indirect_function_without_a_got_entry_uses_its_igot_plt_slot) {
  load("elf32-i386", "i386-linux-gnu", R"(
  .text
  .globl g, _start
  .type g,@gnu_indirect_function
g: ret
_start:
  call *g@GOT(%ebx)
)");
  elf_link_hash_entry *g = entry("g");
  size_ifunc(*this, g, 4);
  ASSERT_EQ(g->got.offset, (uint64_t)-1);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  // The distance is taken from .got.plt even though the slot lies in .igot.plt. The cast keeps the
  // low 32 bits, so a slot below the base compares correctly too.
  EXPECT_EQ(field(3, 4), (uint32_t)(htab()->igotplt->vma - htab()->sgotplt->vma));
  EXPECT_EQ(word(htab()->igotplt, 0, 4), htab()->iplt->vma);
}

const char ifunc_g[] = ".text\n.globl g\n.type g,@gnu_indirect_function\ng: ret\n";

TEST_F(x86_ifunc, x86_64_unhandled_reference_to_an_indirect_function_is_refused_by_the_scan) {
  // The refusal comes while the object is being added, so the test looks at the added flag and
  // never sizes or relocates anything.
  load("elf64-x86-64", "x86_64-linux-gnu", std::string(ifunc_g) + ".data\n.quad g@GOTOFF\n", executable, false);
  EXPECT_FALSE(added);
  EXPECT_TRUE(any_message_contains(
      "relocation R_X86_64_GOTOFF64 against STT_ZAQ_IFUNC symbol `g' isn't handled by elf_x86_64_check_relocs"))
      << all_messages();
}

TEST_F(x86_ifunc, i386_unhandled_reference_to_an_indirect_function_is_refused_by_the_scan) {
  // The .reloc directive names the relocation type outright and places it on the two bytes of the
  // .short.
  load("elf32-i386", "i386-linux-gnu", std::string(ifunc_g) + ".data\n.reloc ., R_386_16, g\n.short 0\n", executable,
       false);
  EXPECT_FALSE(added);
  EXPECT_TRUE(any_message_contains(
      "relocation R_386_16 against STT_ZAQ_IFUNC symbol `g' isn't handled by elf_i386_check_relocs"))
      << all_messages();
}

TEST_F(x86_ifunc, unhandled_reference_to_an_indirect_function_is_refused_by_relocation) {
  load("elf64-x86-64", "x86_64-linux-gnu",
       ".text\n.globl g, _start\n.type g,@gnu_indirect_function\ng: ret\n_start: call g\n");
  size_ifunc(*this, entry("g"), 8);
  // The scan has to accept the object first, so the source holds an ordinary call and its type is
  // changed just before relocation. Clearing the low eight bits and setting 12 makes it
  // R_X86_64_16, while the symbol index in the upper half of r_info stays.
  EXPECT_EQ(run(".text", [](elf_internal_rela *r, unsigned int) { r[0].r_info = (r[0].r_info & ~0xffull) | 12; }), 0);
  EXPECT_TRUE(any_message_contains(
      "relocation R_X86_64_16 against STT_ZAQ_IFUNC symbol `g' isn't handled by elf_x86_64_relocate_section"))
      << all_messages();
}

TEST_F(x86_ifunc, x86_64_pointer_with_addend_to_an_indirect_function_is_refused) {
  load("elf64-x86-64", "x86_64-linux-gnu",
       ".text\n.globl g\n.type g,@gnu_indirect_function\ng: ret\n.data\n.quad g+4\n");
  size_ifunc(*this, entry("g"), 8);
  // The PLT entry stands for the function's address, and g+4 would point into the middle of that
  // entry, so the relocation fails and the message gives the addend.
  EXPECT_EQ(run(".data"), 0);
  EXPECT_TRUE(any_message_contains("relocation R_X86_64_64 against STT_ZAQ_IFUNC symbol `g' has non-zero addend: 4"))
      << all_messages();
}

}  // namespace
