// Sizing of the dynamic sections by both x86 back ends (x32 included), on
// clang-made objects scanned through the machines' vectors: the sizes of
// .got, .got.plt, .plt and the dynamic relocation sections in static,
// position-independent, shared and dynamic links, copy relocations for data
// of a shared object, text relocations and -z text, and the linker-made
// sections an output does without. A fault in any of these would give a
// program whose GOT, PLT or relocations do not match what relocation and
// finishing write into them.
#include <algorithm>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-size.h"
#include "qel/x86/elfxx-x86.h"

using namespace elflinktest;

namespace {

struct machine {
  const char *name;
  const char *target;
  const char *triple;
  qel_size got;         // GOT word
  qel_size reloc;       // one dynamic relocation
  qel_size got_header;  // reserved words of .got.plt
  const char *rel;      // prefix of relocation section names
  const char *word;     // assembler directive of a pointer
  const char *interp;
  qel_size interp_size;
  // Assembly of a GOT load of `sym`, and of a local-dynamic and a
  // general-dynamic TLS access to `tv`.
  const char *got_load;
  const char *tls_code;
  const char *tls_desc_code;  // a TLS descriptor call for `tv`
};

const machine machines[] = {
    {"x86_64", "elf64-x86-64", "x86_64-linux-gnu", 8, 24, 24, ".rela", ".quad", "/lib/vy64.so.1", 15,
     "movq lx@GOTPCREL(%rip), %rax\n",
     "leaq tv@tlsld(%rip), %rdi\ncall __tls_get_addr@PLT\n"
     ".byte 0x66\nleaq tv@tlsgd(%rip), %rdi\n.word 0x6666\nrex64 call __tls_get_addr@PLT\n",
     "leaq tv@tlsdesc(%rip), %rax\ncall *tv@tlscall(%rax)\n"},
    {"i386", "elf32-i386", "i386-linux-gnu", 4, 8, 12, ".rel", ".long", "/usr/lib/libc.so.1", 19,
     "movl lx@GOT(%ebx), %eax\n",
     "leal tv@tlsldm(%ebx), %eax\ncall ___tls_get_addr@PLT\n"
     "leal tv@tlsgd(,%ebx,1), %eax\ncall ___tls_get_addr@PLT\n",
     "leal tv@tlsdesc(%ebx), %eax\ncall *tv@tlscall(%eax)\n"},
    {"x32", "elf32-x86-64", "x86_64-linux-gnux32", 8, 12, 24, ".rela", ".long", "/lib/vyx32.so.1", 16,
     "movq lx@GOTPCREL(%rip), %rax\n",
     "leaq tv@tlsld(%rip), %rdi\ncall __tls_get_addr@PLT\n"
     ".byte 0x66\nleaq tv@tlsgd(%rip), %rdi\n.word 0x6666\nrex64 call __tls_get_addr@PLT\n",
     "leaq tv@tlsdesc(%rip), %rax\ncall *tv@tlscall(%rax)\n"},
};

enum link_kind { static_exe, pie, shared_lib, dynamic_exe };

struct X86Alloc : elf_link_fixture, ::testing::WithParamInterface<machine> {
  machine m{};
  link_kind kind = static_exe;
  int serial = 0;

  void SetUp() override {
    m = GetParam();
    elf_link_fixture::SetUp();
  }

  // A fresh link in the same test (for tables of cases).
  void restart() {
    TearDown();
    info = qel_link_info{};
    input_tail = &info.input_files;
    out = nullptr;
    inputs.clear();
    SetUp();
  }

  // The two machines' tables begin alike: .dynbss, the copy relocations,
  // the PLT's unwind entry, the local-dynamic module pair.
  qel_section *plt_eh_frame() {
    return std::string(m.name) == "i386" ? elf_i386_hash_table(&info)->plt_eh_frame_section
                                         : elf_x86_64_hash_table(&info)->plt_eh_frame_section;
  }
  int64_t module_pair() {
    return std::string(m.name) == "i386" ? elf_i386_hash_table(&info)->tls_ldm_got
                                         : elf_x86_64_hash_table(&info)->tls_ld_got;
  }

  void start(link_kind k) {
    kind = k;
    open_output(m.target, "out");
    info.executable = k != shared_lib;
    info.shared = k == pie || k == shared_lib;
    info.pie = k == pie;
  }

  // Compiles C or assembly (by the name's suffix) for the machine.
  qel_file *object(const std::string &name, const std::string &source, const std::string &flags = "") {
    std::string path = compile(name, source, std::string("--target=") + m.triple + " " + flags);
    return open_input(path, m.target);
  }
  qel_file *load_object(const std::string &name, const std::string &source, const std::string &flags = "") {
    qel_file *f = object(name, source, flags);
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
      return nullptr;
    // A shared link makes its dynamic sections with the first object, as
    // adding its symbols does.
    if (info.shared && !htab()->dynamic_sections_created)
      make_dynamic_sections(f);
    EXPECT_TRUE(add(f)) << all_messages();
    return f;
  }

  // What loading a shared object does for a dynamic executable: the
  // dynamic sections exist before the objects are scanned.
  void make_dynamic_sections(qel_file *first) {
    ASSERT_TRUE(_qel_elf_link_create_dynamic_sections(first, &info)) << all_messages();
  }

  // Makes `name` a symbol defined by a shared object, in a section of
  // `lib` (an object standing in for the library).
  elf_link_hash_entry *define_in_shared_object(const char *name, qel_file *lib, const char *section, qel_vma value,
                                               uint64_t size, unsigned type) {
    elf_link_hash_entry *h = elf_entry(qel_link_hash_lookup(info.hash, name, true, true, false));
    EXPECT_NE(h, nullptr);
    h->root.type = link_hash_defined;
    h->root.u.def.section = qel_get_section_by_name(lib, section);
    EXPECT_NE(h->root.u.def.section, nullptr) << section;
    h->root.u.def.value = value;
    h->size = size;
    h->sym_type = (uint8_t)type;
    h->def_dynamic = 1;
    return h;
  }

  // Places the inputs and sizes the dynamic sections as the emulation
  // does before allocation.
  bool size() {
    EXPECT_TRUE(place_sections(&info, out));
    qel_section *interp = nullptr;
    return qel_elf_size_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp);
  }
  qel_section *linker(const std::string &name) {
    return htab()->dynobj != nullptr ? qel_get_linker_section(htab()->dynobj, name.c_str()) : nullptr;
  }
  // The size a linker-made section keeps in the output: 0 when it is
  // missing or dropped.
  qel_size kept(const std::string &name) {
    qel_section *s = linker(name);
    if (s == nullptr || (s->flags & sec_exclude) != 0)
      return 0;
    EXPECT_TRUE(s->size == 0 || (s->flags & sec_has_contents) == 0 || s->contents != nullptr) << name;
    return s->size;
  }
  bool dropped(const std::string &name) {
    qel_section *s = linker(name);
    return s != nullptr && (s->flags & sec_exclude) != 0;
  }
  std::string rel(const char *what) { return std::string(m.rel) + what; }

  std::vector<int64_t> dynamic_tags() {
    std::vector<int64_t> tags;
    qel_section *s = linker(".dynamic");
    if (s == nullptr || s->contents == nullptr)
      return tags;
    const elf_size_info *sz = elf_size_of(htab()->dynobj);
    for (qel_size off = 0; off + sz->dyn_size <= s->size; off += sz->dyn_size) {
      elf_internal_dyn dyn;
      sz->swap_dyn_in(htab()->dynobj, s->contents + off, &dyn);
      tags.push_back(dyn.d_tag);
    }
    return tags;
  }
  // The entries after the generic ones that end with DT_SYMENT.
  std::vector<int64_t> back_end_tags() {
    std::vector<int64_t> tags = dynamic_tags();
    auto syment = std::find(tags.begin(), tags.end(), elfdyn::DT_SYMENT);
    EXPECT_NE(syment, tags.end());
    return syment == tags.end() ? tags : std::vector<int64_t>(syment + 1, tags.end());
  }
  uint64_t dynamic_value(int64_t tag) {
    qel_section *s = linker(".dynamic");
    const elf_size_info *sz = elf_size_of(htab()->dynobj);
    for (qel_size off = 0; s != nullptr && off + sz->dyn_size <= s->size; off += sz->dyn_size) {
      elf_internal_dyn dyn;
      sz->swap_dyn_in(htab()->dynobj, s->contents + off, &dyn);
      if (dyn.d_tag == tag)
        return dyn.d_val;
    }
    return ~uint64_t{0};
  }
  int64_t pltrel() { return std::string(m.rel) == ".rela" ? elfdyn::DT_RELA : elfdyn::DT_REL; }
  std::vector<int64_t> rel_tags() {
    if (std::string(m.rel) == ".rela")
      return {elfdyn::DT_RELA, elfdyn::DT_RELASZ, elfdyn::DT_RELAENT};
    return {elfdyn::DT_REL, elfdyn::DT_RELSZ, elfdyn::DT_RELENT};
  }
};

constexpr int64_t DT_PLTGOT = 3, DT_PLTREL = 20, DT_DEBUG = 21, DT_JMPREL = 23;

// A GOT load and a PLT call of symbols another object defines, and the
// address of the data in a pointer.
const char pic_user[] = "extern int data;\n"
                        "extern int func(void);\n"
                        "int *pointer = &data;\n"
                        "int (*fpointer)(void) = func;\n"
                        "int get(void) { return data + func(); }\n";
const char definer[] = "int data = 1;\nint func(void) { return 2; }\n";

TEST_P(X86Alloc, static_link_sizes_got_without_plt_or_dynamic_relocations) {
  start(static_exe);
  load_object("m.c", pic_user, "-fPIC");
  load_object("d.c", definer, "-fno-pic");
  ASSERT_TRUE(size()) << all_messages();
  EXPECT_FALSE(htab()->dynamic_sections_created);
  EXPECT_EQ(kept(".got"), m.got);
  EXPECT_EQ(entry("data")->got.offset, 0u);
  // .got is used, so its base stays: .got.plt holds its reserved words.
  EXPECT_EQ(kept(".got.plt"), m.got_header);
  EXPECT_EQ(linker(".plt"), nullptr);
  EXPECT_EQ(entry("func")->plt.offset, ~uint64_t{0});
  // Scanning made the data's relocation section (the data was undefined
  // then); a static link needs no record in it.
  EXPECT_TRUE(dropped(rel(".data"))) << all_messages();
  EXPECT_TRUE(dropped(rel(".got")));
  EXPECT_TRUE(dynamic_tags().empty());
}

TEST_P(X86Alloc, pie_binds_its_own_symbols_locally_no_plt_relative_relocations) {
  start(pie);
  load_object("m.c", pic_user, "-fPIE");
  load_object("d.c", definer, "-fPIE");
  ASSERT_TRUE(htab()->dynamic_sections_created);
  ASSERT_TRUE(size()) << all_messages();
  EXPECT_EQ(entry("func")->plt.offset, ~uint64_t{0});
  EXPECT_TRUE(dropped(".plt"));
  EXPECT_TRUE(dropped(rel(".plt")));
  EXPECT_EQ(kept(".got"), m.got);
  EXPECT_EQ(kept(rel(".got")), m.reloc);  // the GOT word's RELATIVE relocation
  EXPECT_EQ(kept(rel(".data")), 2 * m.reloc);
  EXPECT_EQ(kept(".got.plt"), m.got_header);
  std::vector<int64_t> want = {DT_DEBUG};
  for (int64_t t : rel_tags())
    want.push_back(t);
  EXPECT_EQ(back_end_tags(), want);
  EXPECT_EQ(dynamic_value(rel_tags()[2]), m.reloc);
  // The program interpreter of an executable.
  qel_section *interp = linker(".interp");
  ASSERT_NE(interp, nullptr);
  ASSERT_EQ(interp->size, m.interp_size);
  EXPECT_STREQ(reinterpret_cast<const char *>(interp->contents), m.interp);
}

TEST_P(X86Alloc, shared_library_gets_plt_after_its_header_got_and_symbol_relocations) {
  start(shared_lib);
  load_object("m.c", pic_user, "-fPIC");
  ASSERT_TRUE(size()) << all_messages();
  elf_link_hash_entry *func = entry("func");
  EXPECT_EQ(func->plt.offset, 16u);
  EXPECT_NE(func->dynindx, -1);
  EXPECT_EQ(kept(".plt"), 32u);
  EXPECT_EQ(kept(".got.plt"), m.got_header + m.got);
  EXPECT_EQ(kept(rel(".plt")), m.reloc);
  EXPECT_EQ(kept(".got"), m.got);
  EXPECT_EQ(kept(rel(".got")), m.reloc);
  EXPECT_EQ(kept(rel(".data")), 2 * m.reloc);
  EXPECT_EQ(linker(".interp"), nullptr);
  std::vector<int64_t> want = {DT_PLTGOT, elfdyn::DT_PLTRELSZ, DT_PLTREL, DT_JMPREL};
  for (int64_t t : rel_tags())
    want.push_back(t);
  EXPECT_EQ(back_end_tags(), want);
  EXPECT_EQ(dynamic_value(DT_PLTREL), (uint64_t)pltrel());
  // The final link counts the records it writes from 0 (x86-64 keeps the
  // jump-slot count of its PLT relocations, i386 does not).
  EXPECT_EQ(linker(rel(".got"))->reloc_count, 0u);
}

// A non-PIC executable reading data of a shared library from code, taking
// the address of other data in a writable pointer, and calling a function
// of the library.
const char nonpic_user[] = "extern int shdata;\n"
                           "extern int wdata;\n"
                           "extern int shfunc(void);\n"
                           "int *pw = &wdata;\n"
                           "int main(void) { return shdata + shfunc(); }\n";
const char library_stand_in[] = "int shdata = 1;\nint wdata = 2;\nint shfunc(void) { return 3; }\n";

TEST_P(X86Alloc, executable_copies_shared_data_read_from_code_and_calls_through_plt) {
  start(dynamic_exe);
  qel_file *main_o = object("m.c", nonpic_user, "-fno-pic");
  qel_file *lib = object("lib.c", library_stand_in, "-fno-pic");
  ASSERT_NE(main_o, nullptr);
  make_dynamic_sections(main_o);
  ASSERT_TRUE(add(main_o)) << all_messages();
  elf_link_hash_entry *shdata = define_in_shared_object("shdata", lib, ".data", 0, 4, STT_OBJECT);
  elf_link_hash_entry *wdata = define_in_shared_object("wdata", lib, ".data", 4, 4, STT_OBJECT);
  elf_link_hash_entry *shfunc = define_in_shared_object("shfunc", lib, ".text", 0, 8, STT_FUNC);
  ASSERT_TRUE(size()) << all_messages();

  EXPECT_TRUE(shdata->needs_copy);
  EXPECT_EQ(shdata->root.u.def.section, linker(".dynbss"));
  EXPECT_EQ(kept(".dynbss"), 4u);
  EXPECT_EQ(kept(rel(".bss")), m.reloc);
  EXPECT_TRUE(dropped(rel(".text")));  // the copy replaces the text relocation
  // Data reached only from a writable section keeps its relocation.
  EXPECT_FALSE(wdata->needs_copy);
  EXPECT_EQ(kept(rel(".data")), m.reloc);
  EXPECT_NE(wdata->dynindx, -1);
  // The function is defined at its PLT entry, so that its address compares
  // equal inside and outside the program.
  EXPECT_EQ(shfunc->plt.offset, 16u);
  EXPECT_EQ(shfunc->root.u.def.section, linker(".plt"));
  EXPECT_EQ(shfunc->root.u.def.value, 16u);
  EXPECT_EQ(kept(".plt"), 32u);
  EXPECT_EQ(kept(".got.plt"), m.got_header + m.got);
  EXPECT_EQ(kept(rel(".plt")), m.reloc);
  EXPECT_EQ((info.flags & 4), 0u);
  std::vector<int64_t> tags = back_end_tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.front(), DT_DEBUG);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), elfdyn::DT_TEXTREL), 0);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), DT_JMPREL), 1);
}

TEST_P(X86Alloc, nocopyreloc_keeps_the_text_relocation_and_z_text_refuses_it) {
  start(dynamic_exe);
  info.nocopyreloc = 1;
  info.error_textrel = 1;
  qel_file *main_o = object("m.c", nonpic_user, "-fno-pic");
  qel_file *lib = object("lib.c", library_stand_in, "-fno-pic");
  ASSERT_NE(main_o, nullptr);
  make_dynamic_sections(main_o);
  ASSERT_TRUE(add(main_o)) << all_messages();
  elf_link_hash_entry *shdata = define_in_shared_object("shdata", lib, ".data", 0, 4, STT_OBJECT);
  define_in_shared_object("wdata", lib, ".data", 4, 4, STT_OBJECT);
  define_in_shared_object("shfunc", lib, ".text", 0, 8, STT_FUNC);
  ASSERT_TRUE(size()) << all_messages();
  EXPECT_FALSE(shdata->needs_copy);
  EXPECT_TRUE(dropped(".dynbss"));
  EXPECT_TRUE(dropped(rel(".bss")));
  EXPECT_EQ(kept(rel(".text")), m.reloc);
  EXPECT_EQ(kept(rel(".data")), m.reloc);
  EXPECT_NE(info.flags & 4, 0u);  // DF_TEXTREL
  std::vector<int64_t> tags = dynamic_tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), elfdyn::DT_TEXTREL);
  elf_check_dynamic_textrel(out, &info);
  EXPECT_TRUE(any_message_contains("einfo: vy<error>: read-only segment has dynamic relocations.")) << all_messages();
}

TEST_P(X86Alloc, shared_text_relocations_are_warned_about_and_marked) {
  start(shared_lib);
  info.warn_shared_textrel = 1;
  std::string src = std::string(".text\n.globl g\ng: ret\n") + m.word + " g\n" + m.word + " lt\n.data\nlt: .long 0\n";
  load_object("t.s", src);
  ASSERT_TRUE(size()) << all_messages();
  // One relocation against the global, one against the local symbol.
  EXPECT_EQ(kept(rel(".text")), 2 * m.reloc);
  EXPECT_NE(info.flags & 4, 0u);
  EXPECT_TRUE(any_message_contains("warning: relocation in readonly section `[.text]'")) << all_messages();
  EXPECT_EQ(dynamic_tags().back(), elfdyn::DT_TEXTREL);
}

TEST_P(X86Alloc, global_text_relocation_alone_is_found_by_the_symbol_walk) {
  start(shared_lib);
  info.warn_shared_textrel = 1;
  load_object("t.s", std::string(".text\n.globl g\ng: ret\n") + m.word + " g\n");
  ASSERT_TRUE(size()) << all_messages();
  EXPECT_TRUE(any_message_contains("warning: relocation against `g' in readonly section `[.text]'")) << all_messages();
  EXPECT_EQ(dynamic_tags().back(), elfdyn::DT_TEXTREL);
}

// pc-relative references from a shared library to its own symbols: those
// bound within the library need no relocation.
struct pc_case {
  const char *what;
  const char *visibility;  // directive for `s`, or ""
  bool symbolic;
  int relocations;
};
const pc_case pc_cases[] = {
    {"default visibility is preemptible", "", false, 1},
    {"protected data binds locally", ".protected s\n", false, 0},
    {"hidden data binds locally", ".hidden s\n", false, 0},
    {"-Bsymbolic binds locally", "", true, 0},
};

TEST_P(X86Alloc, pc_relative_references_of_locally_bound_symbols_need_no_relocation) {
  for (const pc_case &c : pc_cases) {
    SCOPED_TRACE(c.what);
    restart();
    start(shared_lib);
    info.symbolic = c.symbolic;
    std::string src =
        std::string(".section .sdata,\"aw\"\n.globl s\n") + c.visibility + "s: .long 0\n.data\n.long s - .\n";
    load_object("p" + std::to_string(++serial) + ".s", src);
    ASSERT_TRUE(size()) << all_messages();
    EXPECT_EQ(kept(rel(".data")), (qel_size)c.relocations * m.reloc);
  }
}

TEST_P(X86Alloc, local_got_entries_need_relocations_only_in_shared_links) {
  for (link_kind k : {static_exe, shared_lib}) {
    SCOPED_TRACE(k == static_exe ? "static" : "shared");
    restart();
    start(k);
    load_object("l" + std::to_string(++serial) + ".s",
                std::string(".text\n.globl f\nf: ") + m.got_load + "ret\n.data\nlx: .long 1\n");
    ASSERT_TRUE(size()) << all_messages();
    EXPECT_EQ(kept(".got"), m.got);
    EXPECT_EQ(elf_tdata(inputs.back())->local_got.offsets[1], 0u);
    EXPECT_EQ(kept(rel(".got")), k == shared_lib ? m.reloc : 0u);
  }
}

TEST_P(X86Alloc, shared_tls_gets_module_pair_and_general_dynamic_pair) {
  start(shared_lib);
  std::string src = std::string(".text\n.globl f\nf: ") + m.tls_code +
                    "ret\n.section .tbss,\"awT\",@nobits\n.globl tv\ntv: .zero 4\n";
  load_object("tls.s", src);
  ASSERT_TRUE(size()) << all_messages();
  // Module pair first (2 words, 1 relocation), then the symbol's pair
  // (2 words, module and offset relocations).
  EXPECT_EQ(kept(".got"), 4 * m.got);
  EXPECT_EQ(kept(rel(".got")), 3 * m.reloc);
  EXPECT_EQ(module_pair(), 0);
  EXPECT_EQ(entry("tv")->got.offset, 2 * m.got);
  // __tls_get_addr is called through the PLT.
  EXPECT_EQ(kept(".plt"), 32u);
}

TEST_P(X86Alloc, tls_module_base_becomes_a_hidden_local_definition) {
  start(static_exe);
  load_object("b.s", ".section .tbss,\"awT\",@nobits\n.globl tv\ntv: .zero 4\n");
  ASSERT_TRUE(place_sections(&info, out));
  htab()->tls_section = qel_get_section_by_name(out, ".tbss");
  ASSERT_NE(htab()->tls_section, nullptr);
  elf_link_hash_entry *h = elf_entry(qel_link_hash_lookup(info.hash, "_TLS_MODULE_BASE_", true, true, false));
  h->root.type = link_hash_undefined;
  h->sym_type = STT_TLS;
  ASSERT_TRUE(get_elf_backend_data(out)->always_size_sections(out, &info)) << all_messages();
  EXPECT_EQ(h->root.type, link_hash_defined);
  EXPECT_EQ(h->root.u.def.section, htab()->tls_section);
  EXPECT_EQ(h->root.u.def.value, 0u);
  EXPECT_TRUE(h->def_regular);
  EXPECT_TRUE(h->forced_local);
  EXPECT_EQ(ELF_ST_VISIBILITY(h->sym_other), STV_HIDDEN);
}

TEST_P(X86Alloc, weak_alias_of_shared_data_takes_its_definition_and_flags) {
  start(dynamic_exe);
  qel_file *main_o = object("m.c", nonpic_user, "-fno-pic");
  qel_file *lib = object("lib.c", library_stand_in, "-fno-pic");
  make_dynamic_sections(main_o);
  ASSERT_TRUE(add(main_o));
  elf_link_hash_entry *strong = define_in_shared_object("strong_data", lib, ".data", 4, 4, STT_OBJECT);
  strong->non_got_ref = 1;
  elf_link_hash_entry *weak = define_in_shared_object("weak_data", lib, ".data", 0, 4, STT_OBJECT);
  weak->root.type = link_hash_defweak;
  weak->u.weakdef = strong;
  weak->non_got_ref = 0;
  ASSERT_TRUE(get_elf_backend_data(out)->adjust_dynamic_symbol(&info, weak));
  EXPECT_EQ(weak->root.u.def.value, 4u);
  EXPECT_TRUE(weak->non_got_ref);
  EXPECT_FALSE(weak->needs_copy);
}

TEST_P(X86Alloc, indirect_symbol_counts_merge_into_the_direct_symbol) {
  start(dynamic_exe);
  qel_file *f = object("m.c", nonpic_user, "-fno-pic");
  ASSERT_NE(f, nullptr);
  qel_section *text = qel_get_section_by_name(f, ".text"), *data = qel_get_section_by_name(f, ".data");
  auto *dir = elf_x86_entry(elf_entry(qel_link_hash_lookup(info.hash, "dir", true, true, false)));
  auto *ind = elf_x86_entry(elf_entry(qel_link_hash_lookup(info.hash, "ind", true, true, false)));
  dyn_reloc_count d_text{nullptr, text, 2, 1, nullptr};
  dyn_reloc_count i_data{nullptr, data, 1, 0, nullptr};
  dyn_reloc_count i_text{&i_data, text, 3, 2, nullptr};
  dir->dyn_relocs = &d_text;
  ind->dyn_relocs = &i_text;
  ind->elf.root.type = link_hash_indirect;
  ind->elf.root.u.i.link = &dir->elf.root;
  ind->tls_type = 2;
  dir->elf.got.refcount = 0;
  get_elf_backend_data(out)->copy_indirect_symbol(&info, &dir->elf, &ind->elf);
  EXPECT_EQ(ind->dyn_relocs, nullptr);
  ASSERT_EQ(dir->dyn_relocs, &i_data);  // the indirect list's own record first
  ASSERT_EQ(i_data.next, &d_text);
  EXPECT_EQ(d_text.next, nullptr);
  EXPECT_EQ(d_text.count, 5u);
  EXPECT_EQ(d_text.pc_count, 3u);
  EXPECT_EQ(dir->tls_type, 2);
  EXPECT_EQ(ind->tls_type, 0);
}

TEST_P(X86Alloc, no_unwind_option_makes_no_plt_eh_frame) {
  for (bool no_unwind : {false, true}) {
    restart();
    start(shared_lib);
    info.no_vy_generated_unwind_info = no_unwind;
    load_object("u" + std::to_string(++serial) + ".c", "extern int f(void);\nint g(void) { return f() + 1; }\n",
                "-fPIC");
    qel_section *plt_eh = plt_eh_frame();
    EXPECT_EQ(plt_eh == nullptr, no_unwind);
    ASSERT_TRUE(size()) << all_messages();
    if (plt_eh != nullptr) {
      // The output has unwind information: the PLT's entry is written
      // with the size of .plt as its address range.
      ASSERT_EQ(plt_eh->size, 64u);
      ASSERT_NE(plt_eh->contents, nullptr);
      EXPECT_EQ(qel_getl32(plt_eh->contents + 36), 32u);
    }
  }
}

TEST_P(X86Alloc, tls_descriptor_takes_got_plt_space_and_the_lazy_trampoline) {
  for (bool bind_now : {false, true}) {
    SCOPED_TRACE(bind_now ? "-z now" : "lazy");
    restart();
    start(shared_lib);
    if (bind_now)
      info.flags |= 8;  // DF_BIND_NOW
    std::string src = std::string(".text\n.globl f\nf: ") + m.tls_desc_code +
                      "ret\n.section .tbss,\"awT\",@nobits\n.globl tv\ntv: .zero 4\n";
    load_object("d" + std::to_string(++serial) + ".s", src);
    ASSERT_TRUE(size()) << all_messages();
    elf_x86_link_hash_entry *tv = elf_x86_entry(entry("tv"));
    // The descriptor lies after the reserved words, counted without the
    // jump slots; the symbol has no .got entry of its own.
    EXPECT_EQ(tv->elf.got.offset, ~uint64_t{0} - 1);
    EXPECT_EQ(tv->tlsdesc_got, m.got_header);
    EXPECT_EQ(kept(rel(".plt")), m.reloc);
    EXPECT_EQ(kept(".got.plt"), m.got_header + 2 * m.got);
    std::vector<int64_t> tags = back_end_tags();
    bool has_tlsdesc = std::count(tags.begin(), tags.end(), 0x6ffffef6) == 1;
    if (std::string(m.name) == "i386") {
      EXPECT_FALSE(has_tlsdesc);
      EXPECT_TRUE(dropped(".plt"));
      continue;
    }
    auto *x = elf_x86_64_hash_table(&info);
    if (bind_now) {
      EXPECT_EQ(x->tlsdesc_plt_offset, 0u);
      EXPECT_FALSE(has_tlsdesc);
      EXPECT_TRUE(dropped(".plt"));
    } else {
      // The trampoline follows the PLT header; its GOT word follows .got.
      EXPECT_EQ(x->tlsdesc_plt_offset, 16u);
      EXPECT_EQ(kept(".plt"), 32u);
      EXPECT_EQ(x->tlsdesc_got_offset, 0u);
      EXPECT_EQ(kept(".got"), m.got);
      EXPECT_TRUE(has_tlsdesc);
      EXPECT_EQ(std::count(tags.begin(), tags.end(), 0x6ffffef7), 1);
    }
  }
}

TEST_P(X86Alloc, undefined_weak_function_keeps_its_undefined_fields_when_given_a_plt_entry) {
  start(dynamic_exe);
  qel_file *main_o = object("w.s", ".weak maybe\n.text\n.globl call\ncall: call maybe@PLT\nret\n");
  ASSERT_NE(main_o, nullptr);
  make_dynamic_sections(main_o);
  ASSERT_TRUE(add(main_o)) << all_messages();
  elf_link_hash_entry *maybe = entry("maybe");
  ASSERT_EQ(maybe->root.type, link_hash_undefweak);
  qel_file *owner = maybe->root.u.undef.owner_file;
  ASSERT_TRUE(size()) << all_messages();
  EXPECT_EQ(maybe->plt.offset, 16u);
  EXPECT_EQ(maybe->root.type, link_hash_undefweak);
  EXPECT_EQ(maybe->root.u.undef.owner_file, owner);
}

TEST_P(X86Alloc, failure_of_one_symbol_fails_the_sizing) {
  // A record for a section that has no dynamic relocation section (what a
  // faulty scan would leave): sizing must fail, not go on with the walk.
  start(shared_lib);
  qel_file *f = load_object("e.s", std::string(".data\n.globl s\ns: .long 0\n") + m.word + " s\n");
  ASSERT_NE(f, nullptr);
  auto *s = elf_x86_entry(entry("s"));
  ASSERT_NE(s->dyn_relocs, nullptr);
  elf_section_data_of(s->dyn_relocs->section)->dyn_reloc_section = nullptr;
  s->dyn_relocs->sreloc = nullptr;
  EXPECT_FALSE(size());
}

INSTANTIATE_TEST_SUITE_P(Machines, X86Alloc, ::testing::ValuesIn(machines),
                         [](const ::testing::TestParamInfo<machine> &p) { return std::string(p.param.name); });

}  // namespace
