// relocate_section of both machines on clang-assembled objects whose
// sections are given addresses by hand: calls, pc-relative and absolute data
// references against local and global symbols in static and relocatable
// links, and the relocations that must be refused loudly (unknown types,
// GOT loads without a GOT, undefined symbols) instead of being applied
// wrongly. Thread-local accesses and indirect functions: tls_test.cc.
#include <cstring>

#include "../elf-link/elf-link-test.h"
#include "qel/elf/elf-write.h"
#include "qel/x86/elfxx-x86.h"

using namespace elflinktest;

namespace {

struct relocate : elf_link_fixture {
  qel_file *input = nullptr;
  std::vector<unsigned char> contents;
  elf_internal_rela *relocs = nullptr;
  std::vector<qel_section *> local_sections;
  elf_internal_sym *local_syms = nullptr;
  bool added = false;

  void TearDown() override {
    free(local_syms);
    elf_link_fixture::TearDown();
  }

  // Assembles `source`, adds its symbols and places every section at
  // 0x1000 times its index.
  enum link_kind { executable, relocatable };
  void load(const char *target, const char *triple, const std::string &source, link_kind kind = executable,
            bool must_add = true) {
    open_output(target);
    if (kind == executable)
      info.executable = 1;
    else
      info.relocatable = 1;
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

  // Reads a section and its relocations and runs the back end over them.
  int run(const char *name, void (*edit)(elf_internal_rela *, unsigned int) = nullptr) {
    qel_section *sec = qel_get_section_by_name(input, name);
    EXPECT_NE(sec, nullptr) << name;
    if (sec == nullptr)
      return -1;
    contents.assign(sec->size, 0);
    EXPECT_TRUE(qel_get_section_contents(input, sec, contents.data(), 0, sec->size));
    relocs = _qel_elf_link_read_relocs(input, sec, nullptr, nullptr, true);
    EXPECT_NE(relocs, nullptr);
    if (edit != nullptr)
      edit(relocs, sec->reloc_count);
    elf_internal_shdr *symtab = &elf_tdata(input)->symtab_hdr;
    unsigned int locals = symtab->sh_info;
    local_syms = qel_elf_get_elf_syms(input, symtab, locals, 0, nullptr, nullptr, nullptr);
    local_sections.assign(locals, nullptr);
    for (unsigned int i = 0; i < locals; ++i) {
      unsigned int shndx = local_syms[i].st_shndx;
      if (shndx == SHN_ABS)
        local_sections[i] = qel_abs_section_ptr;
      else if (shndx != 0)
        local_sections[i] = qel_section_from_elf_index(input, shndx);
    }
    const elf_backend_data *bed = get_elf_backend_data(out);
    return bed->relocate_section(out, &info, input, sec, contents.data(), relocs, local_syms, local_sections.data());
  }

  qel_vma address_of(const char *symbol) {
    elf_link_hash_entry *h = entry(symbol);
    EXPECT_NE(h, nullptr) << symbol;
    if (h == nullptr)
      return 0;
    return h->root.u.def.value + h->root.u.def.section->vma;
  }
  qel_vma section_vma(const char *name) { return qel_get_section_by_name(input, name)->vma; }
  uint64_t field(size_t offset, unsigned int bytes) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < bytes; ++i)
      v |= (uint64_t)contents.at(offset + i) << (8 * i);
    return v;
  }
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

}  // namespace
