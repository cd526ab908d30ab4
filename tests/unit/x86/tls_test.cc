// Thread-local accesses on both machines, through the back ends' scan and
// relocate_section on objects assembled by llvm-mc with the exact sequences
// compilers emit: each access model rewritten into the cheaper one the
// output allows (checked by disassembling the rewritten bytes with llvm-mc),
// the GOT entries and dynamic relocations of accesses that keep their
// model, and sequences that must be refused with their message.
#include <cstdio>
#include <cstring>

#include "qel/x86/elfxx-x86-tls.h"
#include "x86-reloc-fixture.h"

using namespace x86test;

namespace {

using tls = x86_reloc_fixture;

// ---- x86-64 ----

const char x86_64_models[] = R"(
  .text
  .globl _start
_start:
  .byte 0x66
  leaq x@tlsgd(%rip), %rdi
  .word 0x6666
  rex64
  call __tls_get_addr@PLT
  leaq y@tlsld(%rip), %rdi
  call __tls_get_addr@PLT
  leaq y@dtpoff(%rax), %rcx
  movq x@gottpoff(%rip), %r9
  addq x@gottpoff(%rip), %r12
  addq x@gottpoff(%rip), %rcx
  leaq x@tlsdesc(%rip), %rax
  call *x@tlscall(%rax)
  movq %fs:x@tpoff, %rdx
  addq x@gottpoff(%rip), %r10
  .section .tbss,"awT",@nobits
y: .zero 8
  .globl x
x: .zero 8
)";

// x lies 8 bytes below the end of the 16-byte block, y 16 bytes below.
TEST_F(tls, x86_64_executable_turns_every_model_into_local_exec) {
  load("elf64-x86-64", "x86_64-linux-gnu", x86_64_models);
  // The scan turned the accesses to the global x into initial exec.
  EXPECT_EQ(x86_entry("x")->tls_type, x86_64_tls_got_ie);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(disassemble(0, 16), "movq %fs:0, %rax; leaq -8(%rax), %rax");
  EXPECT_EQ(disassemble(16, 28), "movq %fs:0, %rax");
  EXPECT_EQ(disassemble(28, 35), "leaq -16(%rax), %rcx");
  EXPECT_EQ(disassemble(35, 42), "movq $-8, %r9");
  EXPECT_EQ(disassemble(42, 49), "addq $-8, %r12");
  EXPECT_EQ(disassemble(49, 56), "leaq -8(%rcx), %rcx");
  EXPECT_EQ(disassemble(56, 65), "movq $-8, %rax; nop");
  EXPECT_EQ(disassemble(65, 74), "movq %fs:-8, %rdx");
  EXPECT_EQ(disassemble(74, 81), "leaq -8(%r10), %r10");
  // The calls of the rewritten sequences were consumed with them: the
  // undefined __tls_get_addr was never resolved.
  EXPECT_FALSE(any_message_contains("__tls_get_addr")) << all_messages();
}

TEST_F(tls, x86_64_shared_object_turns_dynamic_accesses_of_an_initial_exec_symbol_into_initial_exec) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .byte 0x66
  leaq x@tlsgd(%rip), %rdi
  .word 0x6666
  rex64
  call __tls_get_addr@PLT
  movq x@gottpoff(%rip), %rax
  leaq x@tlsdesc(%rip), %rax
  call *x@tlscall(%rax)
  .section .tbss,"awT",@nobits
  .globl x
x: .zero 8
)",
       shared_object);
  elf_x86_link_hash_entry *x = x86_entry("x");
  EXPECT_EQ(x->tls_type, x86_64_tls_got_ie);
  EXPECT_EQ(info.flags & 0x10, 0x10u);  // DF_STATIC_TLS
  // Sizing: one GOT word for x, which is dynamic.
  x->elf.got.offset = 0;
  x->elf.dynindx = 3;
  size_section(htab()->sgot, 8);
  size_section(htab()->srelgot, 24);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = vma(".text"), got = htab()->sgot->vma;
  EXPECT_EQ(disassemble(0, 16),
            "movq %fs:0, %rax; addq " + std::to_string((int32_t)(got - (text + 16))) + "(%rip), %rax");
  EXPECT_EQ(field(19, 4), (uint32_t)(got - (text + 19) - 4));  // the gottpoff load stays
  EXPECT_EQ(disassemble(23, 30), "movq " + std::to_string((int32_t)(got - (text + 30))) + "(%rip), %rax");
  EXPECT_EQ(disassemble(30, 32), "nop");
  // The GOT word is written once, with its TPOFF64 against x.
  ASSERT_EQ(htab()->srelgot->reloc_count, 1u);
  EXPECT_EQ(word(htab()->srelgot, 0, 8), got);
  EXPECT_EQ(word(htab()->srelgot, 8, 8), (3ull << 32) | R_X86_64_TPOFF64);
  EXPECT_EQ(word(htab()->srelgot, 16, 8), 0u);
  EXPECT_EQ(x->elf.got.offset & 1, 1u);
}

TEST_F(tls, x86_64_shared_object_keeps_general_and_local_dynamic_with_their_got_entries) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .byte 0x66
  leaq x@tlsgd(%rip), %rdi
  .word 0x6666
  rex64
  call __tls_get_addr@PLT
  leaq y@tlsld(%rip), %rdi
  call __tls_get_addr@PLT
  leaq y@dtpoff(%rax), %rcx
  leaq z@tlsdesc(%rip), %rax
  call *z@tlscall(%rax)
  .section .tdata,"awT",@progbits
y: .quad 1
  .globl x, z
x: .quad 2
z: .quad 3
)",
       shared_object);
  EXPECT_EQ(x86_entry("x")->tls_type, x86_64_tls_got_gd);
  EXPECT_EQ(x86_entry("z")->tls_type, x86_64_tls_got_desc);
  elf_x86_64_link_hash_table *xt = elf_x86_64_hash_table(&info);
  EXPECT_EQ(xt->tls_ld_got, 1);
  // Sizing: x's pair at 0, the module entry at 16; z's descriptor after
  // the three reserved words and three jump slots of .got.plt.
  elf_x86_link_hash_entry *x = x86_entry("x"), *z = x86_entry("z");
  x->elf.got.offset = 0;
  x->elf.dynindx = 4;
  xt->tls_ld_got = 16;
  z->elf.got.offset = (uint64_t)-2;
  z->tlsdesc_got = 24;
  z->elf.dynindx = 5;
  xt->gotplt_jump_table_size = 24;
  size_section(htab()->sgot, 32);
  size_section(htab()->srelgot, 3 * 24);
  size_section(htab()->sgotplt, 24 + 24 + 16);
  htab()->srelplt = qel_make_section_with_flags(input, ".rela.plt", sec_alloc | sec_load | sec_readonly);
  size_section(htab()->srelplt, 24);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = vma(".text"), got = htab()->sgot->vma, gotplt = htab()->sgotplt->vma;
  // The sequences are left alone, their fields address the entries.
  EXPECT_EQ(field(4, 4), (uint32_t)(got - (text + 4) - 4));
  EXPECT_EQ(field(19, 4), (uint32_t)(got + 16 - (text + 19) - 4));
  EXPECT_EQ(field(31, 4), 0u);  // y's offset within the block
  EXPECT_EQ(field(38, 4), (uint32_t)(gotplt + 48 - (text + 38) - 4));
  // x: module and offset, both against x; the module entry without symbol.
  ASSERT_EQ(htab()->srelgot->reloc_count, 3u);
  EXPECT_EQ(word(htab()->srelgot, 8, 8), (4ull << 32) | R_X86_64_DTPMOD64);
  EXPECT_EQ(word(htab()->srelgot, 24, 8), got + 8);
  EXPECT_EQ(word(htab()->srelgot, 32, 8), (4ull << 32) | R_X86_64_DTPOFF64);
  EXPECT_EQ(word(htab()->srelgot, 48, 8), got + 16);
  EXPECT_EQ(word(htab()->srelgot, 56, 8), (uint64_t)R_X86_64_DTPMOD64);
  // z: a descriptor relocation in .rela.plt for the pair after the slots.
  ASSERT_EQ(htab()->srelplt->reloc_count, 1u);
  EXPECT_EQ(word(htab()->srelplt, 0, 8), gotplt + 48);
  EXPECT_EQ(word(htab()->srelplt, 8, 8), (5ull << 32) | R_X86_64_TLSDESC);
}

TEST_F(tls, x86_64_general_dynamic_against_a_local_symbol_of_a_shared_object_holds_the_offset) {
  load("elf64-x86-64", "x86_64-linux-gnu", R"(
  .text
  .byte 0x66
  leaq y@tlsgd(%rip), %rdi
  .word 0x6666
  rex64
  call __tls_get_addr@PLT
  .section .tdata,"awT",@progbits
  .quad 1
y: .quad 2
)",
       shared_object);
  auto *x = reinterpret_cast<elf_x86_obj_data *>(elf_tdata(input));
  ASSERT_NE(x->local_got_tls_type, nullptr);
  unsigned long y = 0;
  for (unsigned long i = 0; i < elf_tdata(input)->symtab_hdr.sh_info; ++i)
    if (x->local_got_tls_type[i] == x86_64_tls_got_gd)
      y = i;
  ASSERT_NE(y, 0u);
  x->root.local_got.offsets[y] = 0;
  size_section(htab()->sgot, 16);
  size_section(htab()->srelgot, 24);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(word(htab()->sgot, 8, 8), 8u);
  ASSERT_EQ(htab()->srelgot->reloc_count, 1u);
  EXPECT_EQ(word(htab()->srelgot, 8, 8), (uint64_t)R_X86_64_DTPMOD64);
}

// ---- i386 ----

const char i386_models[] = R"(
  .text
  .globl _start
_start:
  leal x@tlsgd(,%ebx,1), %eax
  call ___tls_get_addr@PLT
  leal x@tlsgd(%ebx), %eax
  call ___tls_get_addr@PLT
  nop
  leal y@tlsldm(%ebx), %eax
  call ___tls_get_addr@PLT
  leal y@dtpoff(%eax), %edx
  movl x@indntpoff, %eax
  movl x@indntpoff, %ecx
  addl x@indntpoff, %ecx
  movl x@gotntpoff(%ebx), %ecx
  subl x@gottpoff(%ebx), %ecx
  addl x@gotntpoff(%ebx), %ecx
  leal x@tlsdesc(%ebx), %eax
  call *x@tlscall(%eax)
  movl %gs:x@ntpoff, %eax
  movl $x@tpoff, %eax
  .section .tbss,"awT",@nobits
y: .zero 8
  .globl x
x: .zero 8
)";

TEST_F(tls, i386_executable_turns_every_model_into_local_exec) {
  load("elf32-i386", "i386-linux-gnu", i386_models);
  // Both initial-exec forms were seen.
  EXPECT_EQ(x86_entry("x")->tls_type, i386_tls_got_ie_both);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(disassemble(0, 12), "movl %gs:0, %eax; subl $8, %eax");
  EXPECT_EQ(disassemble(12, 24), "movl %gs:0, %eax; subl $8, %eax");
  EXPECT_EQ(disassemble(24, 35), "movl %gs:0, %eax; nop; leal (%esi,%eiz), %esi");
  EXPECT_EQ(disassemble(35, 41), "leal -16(%eax), %edx");
  // llvm-mc shows 32-bit immediates unsigned: -8 is 4294967288.
  EXPECT_EQ(disassemble(41, 46), "movl $4294967288, %eax");
  EXPECT_EQ(disassemble(46, 52), "movl $4294967288, %ecx");
  EXPECT_EQ(disassemble(52, 58), "addl $4294967288, %ecx");
  EXPECT_EQ(disassemble(58, 64), "movl $4294967288, %ecx");
  EXPECT_EQ(disassemble(64, 70), "subl $8, %ecx");
  EXPECT_EQ(disassemble(70, 76), "addl $4294967288, %ecx");
  EXPECT_EQ(disassemble(76, 84), "leal -8, %eax; nop");
  EXPECT_EQ(disassemble(84, 90), "movl %gs:4294967288, %eax");
  EXPECT_EQ(disassemble(90, 95), "movl $8, %eax");
  EXPECT_FALSE(any_message_contains("___tls_get_addr")) << all_messages();
}

// In a shared object a symbol that initial-exec code also reaches gets its
// general-dynamic and descriptor sequences rewritten: an add for the
// positive entry, a subtract (and a negation after the descriptor load) for
// the negated one.
void check_i386_gd_to_ie(tls &t, const char *ie, uint8_t kind, const char *op, unsigned int type) {
  t.load("elf32-i386", "i386-linux-gnu",
         std::string(".text\nleal x@tlsgd(,%ebx,1), %eax\ncall ___tls_get_addr@PLT\n") + ie +
             "\nleal x@tlsdesc(%ebx), %eax\ncall *x@tlscall(%eax)\n"
             ".section .tbss,\"awT\",@nobits\n.globl x\nx: .zero 8\n",
         tls::shared_object);
  elf_x86_link_hash_entry *x = t.x86_entry("x");
  EXPECT_EQ(x->tls_type, kind);
  x->elf.got.offset = 4;
  x->elf.dynindx = 2;
  t.size_section(t.htab()->sgot, 8);
  t.size_section(t.htab()->srelgot, 8);
  ASSERT_EQ(t.run(".text"), 1) << t.all_messages();
  qel_vma g = t.htab()->sgot->vma + 4 - t.htab()->sgotplt->vma;
  EXPECT_EQ(t.disassemble(0, 12),
            std::string("movl %gs:0, %eax; ") + op + " " + std::to_string((int32_t)g) + "(%ebx), %eax");
  EXPECT_EQ(t.field(14, 4), (uint32_t)g);
  EXPECT_EQ(t.disassemble(18, 24), "movl " + std::to_string((int32_t)g) + "(%ebx), %eax");
  EXPECT_EQ(t.disassemble(24, 26), kind == i386_tls_got_ie_neg ? "negl %eax" : "nop");
  ASSERT_EQ(t.htab()->srelgot->reloc_count, 1u);
  EXPECT_EQ(tls::word(t.htab()->srelgot, 0, 4), t.htab()->sgot->vma + 4);
  EXPECT_EQ(tls::word(t.htab()->srelgot, 4, 4), (2u << 8) | type);
}

TEST_F(tls, i386_shared_object_rewrites_general_dynamic_to_add_the_positive_entry) {
  check_i386_gd_to_ie(*this, "movl x@gotntpoff(%ebx), %ecx", i386_tls_got_ie_pos, "addl", R_386_TLS_TPOFF);
}

TEST_F(tls, i386_shared_object_rewrites_general_dynamic_to_subtract_the_negated_entry) {
  check_i386_gd_to_ie(*this, "movl x@gottpoff(%ebx), %ecx", i386_tls_got_ie_neg, "subl", R_386_TLS_TPOFF32);
}

TEST_F(tls, i386_shared_object_keeps_general_and_local_dynamic_with_their_got_entries) {
  load("elf32-i386", "i386-linux-gnu", R"(
  .text
  leal x@tlsgd(,%ebx,1), %eax
  call ___tls_get_addr@PLT
  leal y@tlsldm(%ebx), %eax
  call ___tls_get_addr@PLT
  leal y@dtpoff(%eax), %edx
  .section .tdata,"awT",@progbits
  .long 7
y: .long 1
  .globl x
x: .long 2
)",
       shared_object);
  elf_x86_link_hash_entry *x = x86_entry("x");
  EXPECT_EQ(x->tls_type, i386_tls_got_gd);
  elf_i386_link_hash_table *it = elf_i386_hash_table(&info);
  EXPECT_EQ(it->tls_ldm_got, 1);
  x->elf.got.offset = 0;
  x->elf.dynindx = 6;
  it->tls_ldm_got = 8;
  size_section(htab()->sgot, 16);
  size_section(htab()->srelgot, 3 * 8);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma got = htab()->sgot->vma, G = htab()->sgotplt->vma;
  EXPECT_EQ(field(3, 4), (uint32_t)(got - G));
  EXPECT_EQ(field(14, 4), (uint32_t)(got + 8 - G));
  EXPECT_EQ(field(25, 4), 4u);  // y's offset within the block
  ASSERT_EQ(htab()->srelgot->reloc_count, 3u);
  EXPECT_EQ(word(htab()->srelgot, 4, 4), (6u << 8) | R_386_TLS_DTPMOD32);
  EXPECT_EQ(word(htab()->srelgot, 12, 4), (6u << 8) | R_386_TLS_DTPOFF32);
  EXPECT_EQ(word(htab()->srelgot, 16, 4), got + 8);
  EXPECT_EQ(word(htab()->srelgot, 20, 4), (uint32_t)R_386_TLS_DTPMOD32);
}

// ---- Sequences that cannot be rewritten ----

struct refused_case {
  const char *name;
  const char *target;
  const char *triple;
  const char *code;
  const char *message;
};

// Each is refused while the executable's relocations are scanned, or (for
// initial exec, which the scan keeps) while they are relocated.
const refused_case refused_cases[] = {
    {"x86_64_general_dynamic_without_its_prefixes", "elf64-x86-64", "x86_64-linux-gnu",
     "leaq x@tlsgd(%rip), %rdi\ncall __tls_get_addr@PLT\n",
     "TLS transition from R_X86_64_TLSGD to R_X86_64_GOTTPOFF against `x' at 0x3 in section `.text' failed"},
    {"x86_64_general_dynamic_calling_another_function", "elf64-x86-64", "x86_64-linux-gnu",
     ".byte 0x66\nleaq x@tlsgd(%rip), %rdi\n.word 0x6666\nrex64\ncall other@PLT\n",
     "TLS transition from R_X86_64_TLSGD to R_X86_64_GOTTPOFF against `x' at 0x4 in section `.text' failed"},
    {"x86_64_local_dynamic_without_a_call", "elf64-x86-64", "x86_64-linux-gnu",
     "leaq x@tlsld(%rip), %rdi\nnop\nnop\nnop\nnop\nnop\n",
     "TLS transition from R_X86_64_TLSLD to R_X86_64_TPOFF32 against `x' at 0x3 in section `.text' failed"},
    {"x86_64_initial_exec_load_with_lea", "elf64-x86-64", "x86_64-linux-gnu",
     ".byte 0x48, 0x8d, 0x05\n.reloc ., R_X86_64_GOTTPOFF, x-4\n.long 0\n",
     "TLS transition from R_X86_64_GOTTPOFF to R_X86_64_TPOFF32 against `x' at 0x3 in section `.text' failed"},
    // Only an x32 input may load the offset without a REX prefix.
    {"x86_64_initial_exec_load_without_rex_prefix", "elf64-x86-64", "x86_64-linux-gnu",
     "nop\nnop\nnop\n.byte 0x8b, 0x05\n.reloc ., R_X86_64_GOTTPOFF, x-4\n.long 0\n",
     "TLS transition from R_X86_64_GOTTPOFF to R_X86_64_TPOFF32 against `x' at 0x5 in section `.text' failed"},
    {"x86_64_descriptor_call_through_another_register", "elf64-x86-64", "x86_64-linux-gnu",
     "leaq x@tlsdesc(%rip), %rax\n.reloc ., R_X86_64_TLSDESC_CALL, x\ncall *(%rcx)\n",
     "TLS transition from R_X86_64_TLSDESC_CALL to R_X86_64_GOTTPOFF against `x' at 0x7 in section `.text' failed"},
    // A scaled index of 4 names no register: the GOT base would be lost.
    {"i386_general_dynamic_with_no_index_register", "elf32-i386", "i386-linux-gnu",
     ".byte 0x8d, 0x04, 0x25\n.reloc ., R_386_TLS_GD, x\n.long 0\ncall ___tls_get_addr@PLT\n",
     "TLS transition from R_386_TLS_GD to R_386_TLS_IE_32 against `x' at 0x3 in section `.text' failed"},
    {"i386_general_dynamic_calling_through_the_got", "elf32-i386", "i386-linux-gnu",
     "leal x@tlsgd(,%ebx,1), %eax\ncall *___tls_get_addr@GOT(%ebx)\n",
     "TLS transition from R_386_TLS_GD to R_386_TLS_IE_32 against `x' at 0x3 in section `.text' failed"},
    {"i386_general_dynamic_without_the_nop", "elf32-i386", "i386-linux-gnu",
     "leal x@tlsgd(%ebx), %eax\ncall ___tls_get_addr@PLT\nret\n",
     "TLS transition from R_386_TLS_GD to R_386_TLS_IE_32 against `x' at 0x2 in section `.text' failed"},
    {"i386_local_dynamic_into_another_register", "elf32-i386", "i386-linux-gnu",
     "leal x@tlsldm(%ebx), %ecx\ncall ___tls_get_addr@PLT\n",
     "TLS transition from R_386_TLS_LDM to R_386_TLS_LE_32 against `x' at 0x2 in section `.text' failed"},
    {"i386_initial_exec_with_a_scaled_index", "elf32-i386", "i386-linux-gnu",
     ".byte 0x8b, 0x04\n.reloc ., R_386_TLS_IE, x\n.long 0\n",
     "TLS transition from R_386_TLS_IE to R_386_TLS_LE_32 against `x' at 0x2 in section `.text' failed"},
    {"i386_descriptor_load_through_a_non_ebx_base", "elf32-i386", "i386-linux-gnu",
     "leal x@tlsdesc(%ecx), %eax\ncall *x@tlscall(%eax)\n",
     "TLS transition from R_386_TLS_GOTDESC to R_386_TLS_IE_32 against `x' at 0x2 in section `.text' failed"},
};

class refused : public tls, public ::testing::WithParamInterface<refused_case> {};

TEST_P(refused, sequence_is_refused_with_its_message) {
  const refused_case &c = GetParam();
  load(c.target, c.triple, std::string(".text\n") + c.code + ".section .tbss,\"awT\",@nobits\n.globl x\nx: .zero 8\n",
       executable, false);
  if (added)
    EXPECT_EQ(run(".text"), 0);
  EXPECT_TRUE(any_message_contains(c.message)) << all_messages();
}

INSTANTIATE_TEST_SUITE_P(x86, refused, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<refused_case> &i) { return std::string(i.param.name); });

TEST_F(tls, x32_initial_exec_without_rex_prefix_and_general_dynamic_become_local_exec) {
  load("elf32-x86-64", "x86_64-linux-gnux32", R"(
  .text
  .byte 0x8b, 0x05
  .reloc ., R_X86_64_GOTTPOFF, x-4
  .long 0
  addl x@gottpoff(%rip), %ecx
  leaq x@tlsgd(%rip), %rdi
  .word 0x6666
  rex64
  call __tls_get_addr@PLT
  movl x@gottpoff(%rip), %r9d
  addl x@gottpoff(%rip), %r10d
  .section .tbss,"awT",@nobits
  .zero 4
  .globl x
x: .zero 4
)");
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(disassemble(0, 6), "movl $4294967284, %eax");
  EXPECT_EQ(disassemble(6, 13), "leal -12(%rcx), %ecx");
  EXPECT_EQ(disassemble(13, 28), "movl %fs:0, %eax; leaq -12(%rax), %rax");
  // An x32 output turns the 0x44 prefix into 0x41 or 0x45.
  EXPECT_EQ(disassemble(28, 35), "movl $4294967284, %r9d");
  EXPECT_EQ(disassemble(35, 42), "leal -12(%r10), %r10d");
}

// General dynamic and descriptors of one symbol need both entries.
TEST_F(tls, general_dynamic_and_descriptor_accesses_combine_their_kinds) {
  load("elf64-x86-64", "x86_64-linux-gnu",
       ".text\n.byte 0x66\nleaq x@tlsgd(%rip), %rdi\n.word 0x6666\nrex64\ncall __tls_get_addr@PLT\n"
       "leaq x@tlsdesc(%rip), %rax\ncall *x@tlscall(%rax)\n.section .tbss,\"awT\",@nobits\n.globl x\nx: .zero 8\n",
       shared_object);
  EXPECT_EQ(x86_entry("x")->tls_type, x86_64_tls_got_gd_and_desc);
}

TEST_F(tls, i386_general_dynamic_and_descriptor_accesses_combine_their_kinds) {
  load("elf32-i386", "i386-linux-gnu",
       ".text\nleal x@tlsgd(,%ebx,1), %eax\ncall ___tls_get_addr@PLT\nleal x@tlsdesc(%ebx), %eax\n"
       "call *x@tlscall(%eax)\n.section .tbss,\"awT\",@nobits\n.globl x\nx: .zero 8\n",
       shared_object);
  EXPECT_EQ(x86_entry("x")->tls_type, i386_tls_got_gd_and_desc);
}

TEST_F(tls, i386_general_dynamic_calling_a_versioned_resolver_passes_the_check) {
  load("elf32-i386", "i386-linux-gnu",
       ".text\n.symver tga, ___tls_get_addr@GLIBC_2.3\nleal x@tlsgd(,%ebx,1), %eax\ncall tga@PLT\nret\n"
       ".section .tbss,\"awT\",@nobits\n.globl x\nx: .zero 8\n");
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(disassemble(0, 12), "movl %gs:0, %eax; subl $16, %eax");
}

TEST_F(tls, i386_general_dynamic_with_an_index_register_passes_the_check) {
  load("elf32-i386", "i386-linux-gnu",
       ".text\n.byte 0x8d, 0x04, 0x1d\n.reloc ., R_386_TLS_GD, x\n.long 0\ncall ___tls_get_addr@PLT\nret\n"
       ".section .tbss,\"awT\",@nobits\n.globl x\nx: .zero 8\n");
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(disassemble(0, 12), "movl %gs:0, %eax; subl $16, %eax");
}

// A general-dynamic access in an executable would become initial exec; to
// a function symbol it keeps its model. (The assembler gives every symbol
// of a TLS access the TLS type, so the entry's type is set by hand.)
TEST_F(tls, access_to_a_function_symbol_keeps_its_type) {
  load("elf64-x86-64", "x86_64-linux-gnu",
       ".text\n.globl f\nf: .byte 0x66\nleaq f@tlsgd(%rip), %rdi\n.word 0x6666\nrex64\n"
       "call __tls_get_addr@PLT\nret\n",
       relocatable);
  info.relocatable = 0;
  info.executable = 1;
  elf_link_hash_entry *f = entry("f");
  qel_section *text = qel_get_section_by_name(input, ".text");
  elf_internal_rela *relocs = _qel_elf_link_read_relocs(input, text, nullptr, nullptr, true);
  ASSERT_NE(relocs, nullptr);
  unsigned long symndx = (unsigned long)elf64_r_sym(relocs[0].r_info);
  for (uint8_t type : {STT_FUNC, STT_ZAQ_IFUNC, STT_TLS}) {
    SCOPED_TRACE((int)type);
    f->sym_type = type;
    unsigned int r_type = R_X86_64_TLSGD;
    ASSERT_TRUE(elf_x86_64_tls_transition(&info, input, text, nullptr, &elf_tdata(input)->symtab_hdr,
                                          elf_sym_hashes(input), &r_type, 0, relocs, relocs + text->reloc_count, f,
                                          symndx))
        << all_messages();
    EXPECT_EQ(r_type, type == STT_TLS ? R_X86_64_GOTTPOFF : R_X86_64_TLSGD);
  }
}

TEST_F(tls, gc_sweep_counts_down_what_the_scan_counted_after_the_transition) {
  load("elf64-x86-64", "x86_64-linux-gnu", x86_64_models);
  elf_link_hash_entry *x = entry("x");
  EXPECT_EQ(x->got.refcount, 7);
  qel_section *text = qel_get_section_by_name(input, ".text");
  elf_internal_rela *relocs = _qel_elf_link_read_relocs(input, text, nullptr, nullptr, true);
  ASSERT_TRUE(get_elf_backend_data(out)->gc_sweep_hook(input, &info, text, relocs)) << all_messages();
  EXPECT_EQ(x->got.refcount, 0);
  EXPECT_EQ(elf_x86_64_hash_table(&info)->tls_ld_got, 0);
}

}  // namespace

namespace {

// A relocation moved to the edges of its section (or past them) must give
// a message or a bounded rewrite, never a read or write outside the
// contents (the sanitizer build checks this).
unsigned int moved_index;
qel_vma moved_offset;

void move_one(elf_internal_rela *r, unsigned int count) {
  if (moved_index < count)
    r[moved_index].r_offset = moved_offset;
}

void relocate_with_moved_offsets(tls &t) {
  qel_section *text = qel_get_section_by_name(t.input, ".text");
  ASSERT_NE(text, nullptr);
  qel_vma size = text->size;
  const qel_vma offsets[] = {0, 1, 2, 3, size - 3, size - 2, size - 1, size, size + 100, (qel_vma)1 << 40};
  for (unsigned int i = 0; i < text->reloc_count; ++i)
    for (qel_vma off : offsets) {
      moved_index = i;
      moved_offset = off;
      int r = t.run(".text", move_one);
      EXPECT_TRUE(r == 0 || r == 1) << i << " at " << off;
    }
}

TEST_F(tls, x86_64_relocations_moved_to_the_section_edges_stay_inside_it) {
  load("elf64-x86-64", "x86_64-linux-gnu", x86_64_models);
  relocate_with_moved_offsets(*this);
}

TEST_F(tls, i386_relocations_moved_to_the_section_edges_stay_inside_it) {
  load("elf32-i386", "i386-linux-gnu", i386_models);
  relocate_with_moved_offsets(*this);
}

}  // namespace
