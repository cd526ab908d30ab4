// relocate_section of both machines on clang-assembled objects whose
// sections are given addresses by hand: calls, pc-relative and absolute data
// references against local and global symbols in static and relocatable
// links, the GOT entries of GOT loads, and the relocations that must be
// refused loudly (unknown types, GOT loads without a GOT, undefined
// symbols) instead of being applied wrongly. Thread-local accesses:
// tls_test.cc; indirect functions: tests/unit/ifunc/x86_ifunc_test.cc.
#include <cstring>
#include <ostream>

#include "../elf-link/elf-link-test.h"
#include "qel/elf/elf-write.h"
#include "qel/x86/elfxx-x86.h"
#include "x86-reloc-fixture.h"

using namespace elflinktest;

namespace {

// The shared relocation fixture over clang-assembled inputs: every section
// is placed at 0x1000 times its index.
struct relocate : x86test::x86_reloc_fixture {
  void load(const char *target, const char *triple, const std::string &source, link_kind kind = executable,
            bool must_add = true) {
    open_output(target);
    if (kind == relocatable)
      info.relocatable = 1;
    else
      info.executable = 1;
    std::string obj = compile("in.s", source, std::string("--target=") + triple);
    input = open_input(obj, target);
    ASSERT_NE(input, nullptr);
    added = add(input);
    if (must_add)
      ASSERT_TRUE(added) << all_messages();
    qel_vma base = 0x1000;
    for (qel_section *s = input->sections; s != nullptr; s = s->next, base += 0x1000) {
      s->output_section = s;
      s->output_offset = 0;
      s->vma = base;
    }
  }

  qel_vma address_of(const char *symbol) {
    elf_link_hash_entry *h = entry(symbol);
    EXPECT_NE(h, nullptr) << symbol;
    if (h == nullptr)
      return 0;
    return h->root.u.def.value + h->root.u.def.section->vma;
  }
  qel_vma section_vma(const char *name) { return vma(name); }
};

const char x86_64_source[] = R"(
  .text
  .globl _start, func
_start:
  call func
  leaq local_data(%rip), %rax
  movl $local_data+4, %ecx
  ret
func:
  ret
  .data
local_data:
  .long 5
  .globl ptr
ptr:
  .quad func+8
  .weak weak_undef
wptr:
  .quad weak_undef
)";

TEST_F(relocate, x86_64_static_link_applies_calls_pc_relative_and_absolute_fields) {
  load("elf64-x86-64", "x86_64-linux-gnu", x86_64_source);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = section_vma(".text"), data = section_vma(".data");
  // call func: the field at 1 holds func - (text + 5).
  EXPECT_EQ(field(1, 4), (uint32_t)(address_of("func") - (text + 5)));
  // leaq local_data(%rip): field at 8, instruction ends at 12.
  EXPECT_EQ(field(8, 4), (uint32_t)(data - (text + 12)));
  // movl $local_data+4: field at 13.
  EXPECT_EQ(field(13, 4), data + 4);
  ASSERT_EQ(run(".data"), 1) << all_messages();
  EXPECT_EQ(field(4, 8), address_of("func") + 8);
  EXPECT_EQ(field(12, 8), 0u);  // an undefined weak symbol is 0
}

TEST_F(relocate, x86_64_relocatable_link_leaves_fields_for_the_output_relocations) {
  load("elf64-x86-64", "x86_64-linux-gnu", x86_64_source, relocatable);
  ASSERT_EQ(run(".data"), 1) << all_messages();
  EXPECT_EQ(field(4, 8), 0u);
}

TEST_F(relocate, x86_64_unknown_type_39_is_refused_with_its_number) {
  load("elf64-x86-64", "x86_64-linux-gnu", x86_64_source);
  EXPECT_EQ(run(".text", [](elf_internal_rela *r, unsigned int) { r[0].r_info = (r[0].r_info & ~0xffull) | 39; }), 0);
  EXPECT_TRUE(any_message_contains("invalid relocation type 39")) << all_messages();
}

TEST_F(relocate, x86_64_got_load_without_got_is_refused_not_applied) {
  // Scanned as a relocatable link so that the scan does not stop first.
  load("elf64-x86-64", "x86_64-linux-gnu", ".text\n.globl f\nf: movq f@GOTPCREL(%rip), %rax\nret\n", relocatable);
  info.relocatable = 0;
  info.executable = 1;
  EXPECT_EQ(run(".text"), 0);
  EXPECT_TRUE(any_message_contains("GOT relocation without a .got section")) << all_messages();
  EXPECT_EQ(field(3, 4), 0u);
}

TEST_F(relocate, x86_64_dtpoff64_in_debug_info_is_offset_from_tls_block) {
  load("elf64-x86-64", "x86_64-linux-gnu",
       ".section .tdata,\"awT\",@progbits\n.long 1\n.globl v\nv: .long 2\n"
       ".section .debug_info,\"\",@progbits\n.quad v@dtpoff\n");
  htab()->tls_section = qel_get_section_by_name(input, ".tdata");
  ASSERT_EQ(run(".debug_info"), 1) << all_messages();
  EXPECT_EQ(field(0, 8), 4u);
}

TEST_F(relocate, undefined_symbol_goes_to_the_callback) {
  load("elf64-x86-64", "x86_64-linux-gnu", ".text\ncall missing\n");
  run(".text");
  EXPECT_TRUE(any_message_contains("undefined_symbol missing")) << all_messages();
}

TEST_F(relocate, x32_pointer_word_without_addend_clears_its_upper_half) {
  load("elf32-x86-64", "x86_64-linux-gnux32", ".data\nx: .long 7\n.globl p\np: .quad x\n");
  ASSERT_EQ(run(".data", nullptr), 1) << all_messages();
  EXPECT_EQ(field(4, 8), section_vma(".data"));
}

const char i386_source[] = R"(
  .text
  .globl _start, func
_start:
  call func
  movl local_data, %eax
  movl $local_data+4, %ecx
  ret
func:
  ret
  .data
local_data:
  .long 5
  .globl ptr
ptr:
  .long func+8
)";

TEST_F(relocate, i386_static_link_adds_the_addend_stored_in_the_field) {
  load("elf32-i386", "i386-linux-gnu", i386_source);
  ASSERT_EQ(run(".text"), 1) << all_messages();
  qel_vma text = section_vma(".text"), data = section_vma(".data");
  EXPECT_EQ(field(1, 4), (uint32_t)(address_of("func") - (text + 5)));
  EXPECT_EQ(field(6, 4), data);
  EXPECT_EQ(field(11, 4), data + 4);
  ASSERT_EQ(run(".data"), 1) << all_messages();
  EXPECT_EQ(field(4, 4), address_of("func") + 8);
}

TEST_F(relocate, i386_relocatable_link_moves_section_symbol_addends_by_the_output_offset) {
  load("elf32-i386", "i386-linux-gnu", i386_source, relocatable);
  qel_section *data = qel_get_section_by_name(input, ".data");
  data->output_offset = 0x40;
  ASSERT_EQ(run(".text"), 1) << all_messages();
  // movl local_data: against the .data section symbol, addend 0 -> 0x40.
  EXPECT_EQ(field(6, 4), 0x40u);
  EXPECT_EQ(field(11, 4), 0x44u);
}

TEST_F(relocate, i386_unknown_type_is_refused_in_hexadecimal) {
  load("elf32-i386", "i386-linux-gnu", i386_source);
  EXPECT_EQ(run(".text", [](elf_internal_rela *r, unsigned int) { r[0].r_info = (r[0].r_info & ~0xffull) | 24; }), 0);
  EXPECT_TRUE(any_message_contains("unrecognized relocation (0x18) in section `.text'")) << all_messages();
}

// Scanning: GOT32X counts a GOT reference exactly like GOT32, and
// relocating it without a GOT stops instead of applying it as plain data.
TEST_F(relocate, i386_got32x_counts_and_refuses_like_got32) {
  const char *types[] = {"R_386_GOT32", "R_386_GOT32X"};
  for (int i = 0; i < 2; ++i) {
    const char *type = types[i];
    SCOPED_TRACE(type);
    std::string sym = "f" + std::to_string(i);
    std::string src = ".text\n.globl " + sym + "\n" + sym + ": .reloc ., " + type + ", " + sym + "\n.long 0\nret\n";
    if (out == nullptr) {
      load("elf32-i386", "i386-linux-gnu", src);
    } else {
      std::string obj = compile("in" + std::to_string(i) + ".s", src, "--target=i386-linux-gnu");
      input = open_input(obj, "elf32-i386");
      ASSERT_TRUE(add(input)) << all_messages();
      for (qel_section *s = input->sections; s != nullptr; s = s->next)
        s->output_section = s;
    }
    elf_link_hash_entry *f = entry(sym.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->got.refcount, 1);
    EXPECT_EQ(elf_x86_entry(f)->tls_type, i386_tls_got_plain);
    // The scan made the GOT sections; they are not sized yet.
    ASSERT_NE(htab()->sgot, nullptr);
    EXPECT_NE(htab()->sgotplt, nullptr);
    messages().clear();
    EXPECT_EQ(run(".text"), 0);
    EXPECT_TRUE(any_message_contains("GOT relocation without a .got section")) << all_messages();
    free(local_syms);
    local_syms = nullptr;
  }
}

TEST_F(relocate, x86_64_scan_counts_plt_and_pointer_references) {
  load("elf64-x86-64", "x86_64-linux-gnu", ".text\n.globl _start, f\n_start: call f\nmovq $f, %rax\nret\nf: ret\n");
  elf_link_hash_entry *f = entry("f");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->needs_plt);
  EXPECT_EQ(f->plt.refcount, 2);  // the call, and the pointer in an executable
  EXPECT_TRUE(f->pointer_equality_needed);
  EXPECT_TRUE(f->non_got_ref);
  EXPECT_EQ(elf_x86_entry(f)->dyn_relocs, nullptr);  // defined regularly: no dynamic relocation
}

TEST_F(relocate, x32_input_refuses_64_bit_only_types) {
  load("elf32-x86-64", "x86_64-linux-gnux32", ".data\n.globl d\nd: .quad d@GOTOFF\n", executable, false);
  EXPECT_FALSE(added);
  EXPECT_TRUE(any_message_contains("relocation R_X86_64_GOTOFF64 against symbol `d' isn't supported in x32 mode"))
      << all_messages();
}

// ---- GOT entries of GOT loads ----

// A GOT load writes its entry once: the symbol's address, known at link
// time for a local symbol; in a shared object a local symbol's entry also
// gets one relative record (with the address as its addend where records
// carry one). The relocated field reaches the entry: from
// _GLOBAL_OFFSET_TABLE_ on i386, from the field on x86-64.
struct got_case {
  const char *name;
  const char *target;
  const char *triple;
  const char *source;  // a GOT load of the local `l` at .text+0, its field at `field_at`
  unsigned int field_at;
  bool shared;
  bool i386;
};

const got_case got_cases[] = {
    {"i386_static", "elf32-i386", "i386-linux-gnu", ".text\nmovl l@GOT(%ebx), %eax\n.data\nl: .long 5\n", 2, false,
     true},
    {"i386_shared", "elf32-i386", "i386-linux-gnu", ".text\nmovl l@GOT(%ebx), %eax\n.data\nl: .long 5\n", 2, true,
     true},
    {"x86_64_static", "elf64-x86-64", "x86_64-linux-gnu", ".text\nmovq l@GOTPCREL(%rip), %rax\n.data\nl: .quad 5\n", 3,
     false, false},
    {"x86_64_shared", "elf64-x86-64", "x86_64-linux-gnu", ".text\nmovq l@GOTPCREL(%rip), %rax\n.data\nl: .quad 5\n", 3,
     true, false},
};

void PrintTo(const got_case &c, std::ostream *os) {
  *os << c.name;
}

struct GotEntry : x86test::x86_reloc_fixture, ::testing::WithParamInterface<got_case> {};

TEST_P(GotEntry, local_entry_is_written_once_with_its_relative_record) {
  const got_case &c = GetParam();
  load(c.target, c.triple, c.source, c.shared ? shared_object : executable);
  unsigned int got_word = c.i386 ? 4 : 8;
  const elf_size_info *size = get_elf_backend_data(out)->size_info;
  elf_link_hash_table *eh = htab();
  size_section(eh->sgot, got_word);
  size_section(eh->srelgot, c.i386 ? size->rel_size : size->rela_size);
  qel_section *text = qel_get_section_by_name(input, ".text");
  elf_internal_rela *relocs = _qel_elf_link_read_relocs(input, text, nullptr, nullptr, true);
  ASSERT_NE(relocs, nullptr);
  unsigned long l =
      c.i386 ? (unsigned long)ELF32_R_SYM(relocs[0].r_info) : (unsigned long)ELF64_R_SYM(relocs[0].r_info);
  ASSERT_LT(l, elf_tdata(input)->symtab_hdr.sh_info);
  elf_tdata(input)->local_got.offsets[l] = 0;
  qel_vma got = eh->sgot->vma, data = vma(".data");

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(run(".text"), 1) << all_messages();
    EXPECT_EQ(word(eh->sgot, 0, got_word), data);
    EXPECT_EQ(elf_tdata(input)->local_got.offsets[l], 1u);  // offset 0, written
    EXPECT_EQ(eh->srelgot->reloc_count, c.shared ? 1u : 0u);
    qel_vma field_end = vma(".text") + c.field_at + 4;
    EXPECT_EQ(field(c.field_at, 4), (uint32_t)(c.i386 ? got - elf_x86_got_base(eh) : got - field_end));
  }
  if (!c.shared)
    return;
  elf_internal_rela rel{};
  if (c.i386)
    size->swap_reloc_in(out, eh->srelgot->contents, &rel);
  else
    size->swap_reloca_in(out, eh->srelgot->contents, &rel);
  EXPECT_EQ(rel.r_offset, got);
  EXPECT_EQ(rel.r_info, c.i386 ? (uint64_t)R_386_RELATIVE : (uint64_t)R_X86_64_RELATIVE);
  EXPECT_EQ((qel_vma)rel.r_addend, c.i386 ? 0 : data);
}

INSTANTIATE_TEST_SUITE_P(x86, GotEntry, ::testing::ValuesIn(got_cases),
                         [](const ::testing::TestParamInfo<got_case> &p) { return std::string(p.param.name); });

using got_entry = x86test::x86_reloc_fixture;

// A symbol called through the PLT without a GOT entry of its own is
// loaded from its .got.plt slot (the first slot after the three reserved
// words for the first entry after the PLT's header).
TEST_F(got_entry, x86_64_plt_symbol_without_got_entry_is_loaded_from_its_got_plt_slot) {
  load("elf64-x86-64", "x86_64-linux-gnu", ".text\nmovq g@GOTPCREL(%rip), %rax\n.data\n.globl g\ng: .quad 0\n");
  elf_link_hash_table *eh = htab();
  qel_section *plt = qel_make_section_anyway_with_flags(input, ".plt", sec_alloc | sec_code | sec_linker_created);
  ASSERT_NE(plt, nullptr);
  plt->output_section = plt;
  plt->vma = 0x40000;
  eh->splt = plt;
  size_section(eh->sgot, 8);
  ASSERT_NE(eh->sgotplt, nullptr);
  elf_link_hash_entry *g = entry("g");
  g->got.offset = (uint64_t)-1;
  g->needs_plt = 1;
  g->plt.offset = 16;
  ASSERT_EQ(run(".text"), 1) << all_messages();
  EXPECT_EQ(field(3, 4), (uint32_t)(eh->sgotplt->vma + 3 * 8 - (vma(".text") + 7)));
}

}  // namespace
