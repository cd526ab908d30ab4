// Garbage collection on both machines: a section that the collection
// removes gives back, through the back end's gc_sweep_hook, the GOT, PLT
// and local-dynamic counts that the scan of its relocations made, for each
// kind of reference (a PLT entry reached through the GOT, an offset from
// the GOT to an indirect function, a pointer, a local GOT entry...). A
// count that stays behind gives the output a GOT entry, PLT entry or
// dynamic relocation that nothing uses; one taken twice drops one that is
// used.
#include <ostream>
#include <string>

#include "x86-reloc-fixture.h"

using namespace x86test;

namespace {

// Whose counts a case reads.
enum class counted {
  entry,        // the symbol's entry
  local_got,    // the local GOT count of the first relocation's symbol
  tls_ld_pair,  // the link's local-dynamic pair
};

struct sweep_case {
  const char *name;
  const char *target;
  const char *triple;
  x86_reloc_fixture::link_kind kind;
  bool ifunc;          // the input also defines an indirect function `f` in a section that stays
  const char *source;  // the removed section, .text.gone, and what it refers to
  counted what;
  const char *symbol;
  int64_t got_before, plt_before;
  int64_t got_after, plt_after;
};

void PrintTo(const sweep_case &c, std::ostream *os) {
  *os << c.name;
}

const char gone[] = ".section .text.gone,\"ax\",@progbits\n";
const char kept_ifunc[] = ".section .text.f,\"ax\",@progbits\n.globl f\n.type f,@gnu_indirect_function\nf: ret\n";

const sweep_case cases[] = {
    {"x86_64_gotplt", "elf64-x86-64", "x86_64-linux-gnu", x86_reloc_fixture::executable, false,
     ".globl g\n.reloc ., R_X86_64_GOTPLT64, g\n.quad 0\n", counted::entry, "g", 1, 1, 0, 0},
    {"x86_64_pltoff", "elf64-x86-64", "x86_64-linux-gnu", x86_reloc_fixture::executable, false,
     "movabsq $g@PLTOFF, %rax\n", counted::entry, "g", 0, 1, 0, 0},
    {"x86_64_got_of_ifunc", "elf64-x86-64", "x86_64-linux-gnu", x86_reloc_fixture::executable, true,
     "movq f@GOTPCREL(%rip), %rax\n", counted::entry, "f", 1, 1, 0, 0},
    {"x86_64_pointer_in_executable", "elf64-x86-64", "x86_64-linux-gnu", x86_reloc_fixture::executable, false,
     "leaq g(%rip), %rax\n", counted::entry, "g", 0, 1, 0, 0},
    {"x86_64_local_got", "elf64-x86-64", "x86_64-linux-gnu", x86_reloc_fixture::executable, false,
     "movq l@GOTPCREL(%rip), %rax\n.section .data.l,\"aw\",@progbits\nl: .quad 0\n", counted::local_got, nullptr, 1, 0,
     0, 0},
    {"x86_64_local_dynamic", "elf64-x86-64", "x86_64-linux-gnu", x86_reloc_fixture::shared_object, false,
     "leaq t@tlsld(%rip), %rdi\ncall __tls_get_addr@PLT\n.section .tbss,\"awT\",@nobits\nt: .zero 8\n",
     counted::tls_ld_pair, nullptr, 1, 0, 0, 0},
    {"i386_gotoff_of_ifunc", "elf32-i386", "i386-linux-gnu", x86_reloc_fixture::executable, true,
     "leal f@GOTOFF(%ebx), %eax\n", counted::entry, "f", 1, 1, 0, 0},
    {"i386_got_of_ifunc", "elf32-i386", "i386-linux-gnu", x86_reloc_fixture::executable, true,
     "movl f@GOT(%ebx), %eax\n", counted::entry, "f", 1, 1, 0, 0},
    {"i386_plt", "elf32-i386", "i386-linux-gnu", x86_reloc_fixture::executable, false, "call g@PLT\n", counted::entry,
     "g", 0, 1, 0, 0},
    {"i386_pointer_in_executable", "elf32-i386", "i386-linux-gnu", x86_reloc_fixture::executable, false,
     "movl $g, %eax\n", counted::entry, "g", 0, 1, 0, 0},
    {"i386_local_got", "elf32-i386", "i386-linux-gnu", x86_reloc_fixture::executable, false,
     "movl l@GOT(%ebx), %eax\n.section .data.l,\"aw\",@progbits\nl: .long 0\n", counted::local_got, nullptr, 1, 0, 0,
     0},
    {"i386_local_dynamic", "elf32-i386", "i386-linux-gnu", x86_reloc_fixture::shared_object, false,
     "leal t@tlsldm(%ebx), %eax\ncall ___tls_get_addr@PLT\n.section .tbss,\"awT\",@nobits\nt: .zero 8\n",
     counted::tls_ld_pair, nullptr, 1, 0, 0, 0},
};

struct GcSweep : x86_reloc_fixture, ::testing::WithParamInterface<sweep_case> {
  qel_section *removed = nullptr;
  elf_internal_rela *relocs = nullptr;

  void load_case() {
    const sweep_case &c = GetParam();
    load(c.target, c.triple, std::string(c.ifunc ? kept_ifunc : "") + gone + c.source, c.kind);
    removed = qel_get_section_by_name(input, ".text.gone");
    ASSERT_NE(removed, nullptr);
    relocs = _qel_elf_link_read_relocs(input, removed, nullptr, nullptr, true);
    ASSERT_NE(relocs, nullptr);
  }

  // The GOT and PLT counts the case reads (the local-dynamic pair counts
  // as a GOT count).
  void counts(int64_t *got, int64_t *plt) {
    const sweep_case &c = GetParam();
    *got = *plt = 0;
    switch (c.what) {
    case counted::entry: {
      elf_link_hash_entry *h = entry(c.symbol);
      ASSERT_NE(h, nullptr) << c.symbol;
      *got = h->got.refcount;
      *plt = h->plt.refcount;
      break;
    }
    case counted::local_got: {
      unsigned long index = std::string(c.target) == "elf32-i386" ? (unsigned long)ELF32_R_SYM(relocs[0].r_info)
                                                                  : (unsigned long)ELF64_R_SYM(relocs[0].r_info);
      ASSERT_LT(index, elf_tdata(input)->symtab_hdr.sh_info);
      ASSERT_NE(elf_tdata(input)->local_got.refcounts, nullptr);
      *got = elf_tdata(input)->local_got.refcounts[index];
      break;
    }
    case counted::tls_ld_pair:
      *got = std::string(c.target) == "elf32-i386" ? elf_i386_hash_table(&info)->tls_ldm_got
                                                   : elf_x86_64_hash_table(&info)->tls_ld_got;
      break;
    }
  }
};

TEST_P(GcSweep, removed_section_gives_back_what_its_scan_counted) {
  const sweep_case &c = GetParam();
  load_case();
  int64_t got, plt;
  counts(&got, &plt);
  EXPECT_EQ(got, c.got_before);
  EXPECT_EQ(plt, c.plt_before);
  ASSERT_TRUE(get_elf_backend_data(out)->gc_sweep_hook(input, &info, removed, relocs)) << all_messages();
  counts(&got, &plt);
  EXPECT_EQ(got, c.got_after);
  EXPECT_EQ(plt, c.plt_after);
}

INSTANTIATE_TEST_SUITE_P(x86, GcSweep, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<sweep_case> &p) { return std::string(p.param.name); });

}  // namespace
