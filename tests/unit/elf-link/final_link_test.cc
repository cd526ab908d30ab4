// The ELF final link's special cases: constructor tables reversed into
// .init_array, SHF_LINK_ORDER sorting, stripping with emitted relocations,
// and discarding local symbols.
#include <cstdio>

#include "elf-link-test.h"

namespace {

using elflinktest::elf_link_fixture;

std::string capture(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
      text += buf;
    pclose(p);
  }
  return text;
}

elf_backend_data *bed_of(const qel_target &vec) {
  return const_cast<elf_backend_data *>(static_cast<const elf_backend_data *>(vec.backend_data));
}

class final_link : public elf_link_fixture {
protected:
  elf_backend_data *patched = nullptr;
  void SetUp() override {
    elf_link_fixture::SetUp();
    if (bed_of(qel_elf64_x86_64_vec)->relocate_section == nullptr) {
      patched = bed_of(qel_elf64_x86_64_vec);
      patched->relocate_section = elflinktest::relocatable_relocate_section;
    }
  }
  void TearDown() override {
    elf_link_fixture::TearDown();
    if (patched != nullptr)
      patched->relocate_section = nullptr;
  }
  // Loads the objects and places their sections; the caller runs the
  // final link.
  void prepare(const std::vector<std::string> &objects, const std::map<std::string, std::string> &rename = {}) {
    open_output("elf64-x86-64");
    info.relocatable = 1;
    for (const std::string &o : objects) {
      qel_file *f = open_input(o, "elf64-x86-64");
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
    }
    ASSERT_TRUE(elflinktest::place_sections(&info, out, rename));
    qel_set_arch_mach(out, arch_i386, qel_mach_x86_64);
  }
  // Closes the output after a successful final link.
  void finish() {
    keep_output = true;
    TearDown();
    out = nullptr;
    info.hash = nullptr;
    inputs.clear();
    patched = nullptr;
  }
  std::string readelf(const std::string &options) {
    return capture("llvm-readelf " + options + " " + dir.path + "/out.o 2>&1");
  }
};

const char *ctors_s = R"(
  .section .ctors,"aw",@progbits
  .quad f1
  .quad f2
  .text
  .globl f1, f2
f1:
  ret
f2:
  ret
)";

// Fault caught: a .ctors table placed in .init_array keeps its order, so
// the constructors run in the wrong order.
TEST_F(final_link, ctors_in_init_array_are_reversed) {
  prepare({compile("c.s", ctors_s)}, {{".ctors", ".init_array"}});
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages();
  finish();
  std::string relocs = readelf("-r");
  size_t f2 = relocs.find("0000000000000000  "), f1 = relocs.find("0000000000000008  ");
  ASSERT_NE(f1, std::string::npos) << relocs;
  ASSERT_NE(f2, std::string::npos) << relocs;
  EXPECT_NE(relocs.find("f2", f2), std::string::npos);
  EXPECT_LT(relocs.find("f2", f2), relocs.find("f1", f2)) << relocs;
}

// Fault caught (mended): a .ctors section whose size is not its relocation
// count times the address size failed with an incomplete error code.
TEST_F(final_link, ctors_size_not_multiple_of_address_size_is_bad_value) {
  prepare({compile("c.s", "  .section .ctors,\"aw\",@progbits\n  .quad f1\n  .long 0\n  .long 0\n")},
          {{".ctors", ".init_array"}});
  EXPECT_FALSE(out->target->final_link(out, &info));
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_TRUE(elflinktest::any_message_contains("size of section .ctors is not multiple of address size"))
      << all_messages();
}

const char *ordered_s = R"(
  .section .text.a,"ax",@progbits
  .byte 0x90
  .section .text.b,"ax",@progbits
  .byte 0x90
  .section .meta,"ao",@progbits,.text.b
  .p2align 2
  .byte 0xbb
  .section .meta,"ao",@progbits,.text.a,unique,1
  .p2align 2
  .byte 0xaa
)";

// Fault caught: SHF_LINK_ORDER sections keep input order instead of the
// order of the sections they are linked to, or overlap when rounded down.
TEST_F(final_link, link_order_sections_follow_their_linked_sections) {
  prepare({compile("o.s", ordered_s)}, {{".text.a", ".text"}, {".text.b", ".text"}});
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages();
  qel_section *meta = qel_get_section_by_name(out, ".meta");
  ASSERT_NE(meta, nullptr);
  link_order *first = meta->link_order_head.link_order;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  finish();
  std::string dump = capture("llvm-objdump -s -j .meta " + dir.path + "/out.o");
  EXPECT_NE(dump.find("aa000000 bb"), std::string::npos) << dump;
}

// Fault caught (mended): ordered sections that no longer fit the size the
// layout gave them were written past the section's end.
TEST_F(final_link, ordered_sections_that_overflow_fail_with_a_message) {
  prepare({compile("o.s", ordered_s)}, {{".text.a", ".text"}, {".text.b", ".text"}});
  qel_get_section_by_name(out, ".meta")->size = 2;
  EXPECT_FALSE(out->target->final_link(out, &info));
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_TRUE(elflinktest::any_message_contains(".meta: ordered sections need 5 bytes")) << all_messages();
}

// Fault caught (mended): an SHF_LINK_ORDER section whose sh_link names no
// section was sorted by an unrelated address, silently.
TEST_F(final_link, link_order_without_linked_section_is_an_input_error) {
  // The reader refuses such headers in files; a section whose link names
  // the symbol table (a header without a section) is made in memory.
  prepare({compile("o.s", ordered_s)}, {{".text.a", ".text"}, {".text.b", ".text"}});
  qel_file *f = inputs[0];
  elf_section_data_of(qel_get_section_by_name(f, ".meta"))->own_shdr.sh_link = elf_tdata(f)->symtab_section;
  EXPECT_FALSE(out->target->final_link(out, &info));
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_TRUE(elflinktest::any_message_contains("sh_link of section `.meta' names no section")) << all_messages();
}

const char *strip_s = R"(
  .text
  .globl g
g:
  call h
  ret
  .data
  .quad .text
)";

// Fault caught (mended): -s with emitted relocations wrote no symbol table,
// leaving relocations that name symbols of no table.
TEST_F(final_link, strip_all_with_emitted_relocations_keeps_the_symbols_they_need) {
  prepare({compile("s.s", strip_s)});
  info.strip = strip_all;
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages();
  finish();
  std::string text = readelf("-S -r -s");
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  EXPECT_NE(text.find(".symtab"), std::string::npos) << text;
  EXPECT_NE(text.find(" h\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" g\n"), std::string::npos) << text;
  EXPECT_NE(text.find("R_X86_64_PLT32"), std::string::npos) << text;
}

// Fault caught: with -s a relocation against a local non-section symbol
// is emitted against a symbol that was never written.
TEST_F(final_link, strip_all_fails_for_a_local_symbol_a_relocation_needs) {
  // clang refers to a string of a mergeable section through its local
  // symbol.
  prepare({compile("l.c", "const char *p(void) { return \"abc\"; }\n")});
  info.strip = strip_all;
  EXPECT_FALSE(out->target->final_link(out, &info));
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
}

// Fault caught: -x keeps local symbols (or their FILE symbols) that no
// relocation needs.
TEST_F(final_link, discard_all_drops_local_symbols) {
  prepare({compile("x.c", "static volatile int counter = 3; int get(void) { return counter; }\n")});
  info.discard = discard_all;
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages();
  finish();
  std::string syms = readelf("-s");
  EXPECT_EQ(syms.find("counter"), std::string::npos) << syms;
  EXPECT_EQ(syms.find("FILE"), std::string::npos) << syms;
  EXPECT_NE(syms.find("get"), std::string::npos) << syms;
}

}  // namespace

namespace {

class final_link_orders : public final_link {};

// Fault caught: ordered and unordered inputs of one output section are
// mixed silently, so the ordering means nothing.
TEST_F(final_link_orders, mixing_ordered_and_unordered_sections_fails) {
  std::string plain = compile("p.s", "  .section .meta,\"a\",@progbits\n  .byte 0xcc\n");
  prepare({compile("o.s", ordered_s), plain}, {{".text.a", ".text"}, {".text.b", ".text"}});
  EXPECT_FALSE(out->target->final_link(out, &info));
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_TRUE(elflinktest::any_message_contains(".meta has both ordered [`.meta' in ")) << all_messages();
}

}  // namespace

namespace {

class final_link_weak : public final_link {};

// Fault caught (mended): a weak definition skipped because an earlier file
// defines the name left its file without an entry for the symbol, so a
// relocation of that file against it failed as "non-existent".
TEST_F(final_link_weak, relocation_against_a_skipped_weak_definition_uses_the_kept_one) {
  const char *weak_f = "  .text\n  .weak f\nf:\n  ret\n";
  prepare({compile("a.s", weak_f), compile("b.s", std::string(weak_f) + "  .globl user\nuser:\n  call f\n")});
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages();
  finish();
  std::string relocs = readelf("-r");
  EXPECT_NE(relocs.find("R_X86_64_PLT32"), std::string::npos) << relocs;
  EXPECT_NE(relocs.find(" f - 4"), std::string::npos) << relocs;
}

}  // namespace
