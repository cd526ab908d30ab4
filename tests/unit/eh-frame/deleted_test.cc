// The duplicate-section code's test of entries tied to discarded code, as
// the frame and stabs editors call it with a section's relocation cursor.
#include <vector>

#include "eh-frame-test.h"

namespace {

class reloc_deleted : public elflinktest::elf_link_fixture {
protected:
  qel_file *f = nullptr;
  elf_reloc_cookie cookie{};
  std::vector<elf_internal_rela> rels;

  void SetUp() override {
    elf_link_fixture::SetUp();
    open_output("elf64-x86-64", "out.o");
    f = open_input(
        compile("k.c", "int kept(void) { return 1; }\nint gone(void) { return 2; }\n", "-O1 -ffunction-sections"),
        "elf64-x86-64");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
    // The second function's section is a discarded copy.
    qel_get_section_by_name(f, ".text.gone")->output_section = qel_abs_section_ptr;
    ASSERT_TRUE(init_reloc_cookie(&cookie, &info, f));
  }
  void TearDown() override {
    fini_reloc_cookie(&cookie, f);
    elf_link_fixture::TearDown();
  }
  // Index of the section symbol of a section, or of a global symbol.
  uint64_t section_symbol(const char *name) {
    unsigned int shndx = _qel_elf_section_from_qel_section(f, qel_get_section_by_name(f, name));
    for (uint64_t i = 0; i < cookie.locsymcount; i++)
      if (ELF_ST_TYPE(cookie.locsyms[i].st_info) == STT_SECTION && cookie.locsyms[i].st_shndx == shndx)
        return i;
    ADD_FAILURE() << "no section symbol for " << name;
    return 0;
  }
  uint64_t global_symbol(const char *name) {
    elf_internal_shdr *symtab = &elf_tdata(f)->symtab_hdr;
    uint64_t count = symtab->sh_size / elf_size_of(f)->sym_size - cookie.extsymoff;
    for (uint64_t i = 0; i < count; i++)
      if (cookie.sym_hashes[i] != nullptr && strcmp(cookie.sym_hashes[i]->root.root.string, name) == 0)
        return cookie.extsymoff + i;
    ADD_FAILURE() << "no global " << name;
    return 0;
  }
  void use(std::vector<elf_internal_rela> r) {
    rels = std::move(r);
    cookie.rels = cookie.rel = rels.data();
    cookie.relend = rels.data() + rels.size();
  }
  static elf_internal_rela at(qel_vma offset, uint64_t sym) { return {offset, sym << 32 | 2, 0}; }
};

// Faults caught: an entry against a discarded section kept (its FDE or
// stab survives and points at nothing), one against kept code dropped, a
// relocation without a symbol not counted as removed, a global symbol of a
// discarded copy not seen through its entry, an offset without relocation
// deciding anything, and the cursor not restarting for a bad symbol table.
TEST_F(reloc_deleted, decides_by_the_relocation_at_the_offset) {
  uint64_t kept = section_symbol(".text.kept"), gone = section_symbol(".text.gone");
  uint64_t gone_fn = global_symbol("gone"), kept_fn = global_symbol("kept");
  use({at(0, kept), at(8, gone), {16, 2, 0}, at(24, gone_fn), at(32, kept_fn)});
  EXPECT_FALSE(qel_elf_reloc_symbol_deleted_p(0, &cookie));
  EXPECT_FALSE(qel_elf_reloc_symbol_deleted_p(4, &cookie)) << "no relocation there";
  EXPECT_TRUE(qel_elf_reloc_symbol_deleted_p(8, &cookie));
  EXPECT_TRUE(qel_elf_reloc_symbol_deleted_p(16, &cookie)) << "symbol index 0";
  EXPECT_TRUE(qel_elf_reloc_symbol_deleted_p(24, &cookie));
  EXPECT_FALSE(qel_elf_reloc_symbol_deleted_p(32, &cookie));
  EXPECT_FALSE(qel_elf_reloc_symbol_deleted_p(40, &cookie));

  // With a bad symbol table the walk starts over each time, so an earlier
  // offset after a later one is still found.
  cookie.rel = cookie.rels;
  cookie.bad_symtab = true;
  EXPECT_TRUE(qel_elf_reloc_symbol_deleted_p(24, &cookie));
  EXPECT_TRUE(qel_elf_reloc_symbol_deleted_p(8, &cookie));
  EXPECT_FALSE(qel_elf_reloc_symbol_deleted_p(0, &cookie));
}

// Fault caught: a corrupt symbol index past the file's symbols read outside
// the symbol-entry array.
TEST_F(reloc_deleted, symbol_index_past_the_table_is_not_deleted) {
  use({at(0, 0xffffff)});
  EXPECT_FALSE(qel_elf_reloc_symbol_deleted_p(0, &cookie));
}

}  // namespace
