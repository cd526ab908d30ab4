// The dynamic steps of the ELF final link on a dynamic link sized by hand:
// a shared library whose .dynsym, .dynstr, .hash, .zaq.hash and .dynamic the
// final link writes and fills. Faults caught: dynamic symbols missing or at
// the wrong index, hash chains the loader cannot follow, .dynamic entries
// left at their placeholder 0, dynamic sections never written, a .dynsym
// whose sh_info does not count its local symbols. The library is then used
// by a program linked with lld, which only runs when the loader accepts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"
#include "qel/elflink/elflink-size.h"

namespace {

using elflinktest::elf_link_fixture;

struct vector_case {
  const char *name;
  const char *target;
  const char *flags;
};

std::string run_output(const std::string &command) {
  std::string text;
  if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
      text += buf;
    pclose(p);
  }
  return text;
}

// Whether llvm-readelf --dyn-syms lists `name` as a global function of a
// section (not undefined).
bool defines_function(const std::string &syms, const std::string &name) {
  for (size_t at = syms.find(" " + name + "\n"); at != std::string::npos; at = syms.find(" " + name + "\n", at + 1)) {
    std::string line = syms.substr(syms.rfind('\n', at) + 1, at - syms.rfind('\n', at));
    if (line.find("FUNC    GLOBAL DEFAULT") != std::string::npos && line.find(" UND ") == std::string::npos)
      return true;
  }
  return false;
}

// The value llvm-readelf -d prints for a tag such as "(INIT)"; empty when
// the tag is not there.
std::string tag_value(const std::string &dyn, const char *tag) {
  size_t at = dyn.find(tag);
  if (at == std::string::npos)
    return "";
  at += strlen(tag);
  at = dyn.find_first_not_of(' ', at);
  return dyn.substr(at, dyn.find_first_of(" \n", at) - at);
}

// A shared-library link done the way the driver does it, with sections
// placed by hand: the first input's symbols create the dynamic sections,
// every allocated section goes to an output section of its name, the
// dynamic sections are sized (the emulation's before-allocation order),
// empty ones are stripped, addresses are assigned and the final link runs.
struct dynamic_link : elf_link_fixture {
  qel_file *dynobj = nullptr;
  std::vector<qel_section *> placed;   // output sections in address order
  std::string final_messages;          // what the final link reported
  const char *dynrel_name = nullptr;   // a dynamic relocation section to make
  unsigned int dynrel_count = 0;       // its relocations
  std::function<void()> after_layout;  // runs once addresses are known

  // Read-only data, then code, then writable sections.
  static int rank(const qel_section *s) {
    if (s->flags & sec_code)
      return 1;
    return (s->flags & sec_readonly) ? 0 : 2;
  }

  void place_all(qel_file *file) {
    std::vector<qel_section *> inputs;
    for (qel_section *s = file->sections; s != nullptr; s = s->next)
      if ((s->flags & sec_alloc) != 0 && (s->flags & sec_exclude) == 0)
        inputs.push_back(s);
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const qel_section *a, const qel_section *b) { return rank(a) < rank(b); });
    for (qel_section *s : inputs) {
      // Made without flags, as the driver makes output sections, so that
      // the special-section table gives the type (.dynsym, .hash...).
      qel_section *o = qel_make_section_anyway(out, s->name);
      ASSERT_NE(o, nullptr);
      o->flags = s->flags & ~sec_linker_created;
      ASSERT_TRUE(out->target->init_private_section_data(file, s, out, o, &info));
      link_order *lo = qel_new_link_order(out, o);
      lo->type = link_order_indirect;
      lo->u.indirect.section = s;
      s->output_section = o;
      s->output_offset = 0;
      placed.push_back(o);
    }
  }

  // What the driver does with output sections whose only input sizing
  // excluded.
  void strip_excluded() {
    std::vector<qel_section *> kept;
    for (qel_section *o : placed) {
      qel_section *s = o->link_order_head.link_order->u.indirect.section;
      if ((s->flags & sec_exclude) == 0) {
        kept.push_back(o);
        continue;
      }
      if (o->prev != nullptr)
        o->prev->next = o->next;
      else
        out->sections = o->next;
      if (o->next != nullptr)
        o->next->prev = o->prev;
      else
        out->section_last = o->prev;
      out->section_count--;
      o->flags |= sec_exclude;
    }
    placed = kept;
  }

  // Read-only tables from 0x1000, code from the next page, writable data
  // on the one after.
  void lay_out() {
    qel_vma at = 0x1000;
    int last_rank = 0;
    for (qel_section *o : placed) {
      qel_section *s = o->link_order_head.link_order->u.indirect.section;
      o->link_order_head.link_order->size = s->size;
      o->size = s->size;
      o->alignment_power = s->alignment_power;
      if (rank(o) != last_rank)
        at = (at + 0xfff) & ~qel_vma{0xfff};
      last_rank = rank(o);
      qel_vma mask = ((qel_vma)1 << o->alignment_power) - 1;
      at = (at + mask) & ~mask;
      o->vma = o->lma = at;
      at += o->size;
    }
  }

  bool add_entry(int64_t tag, uint64_t value = 0) { return _qel_elf_add_dynamic_entry(&info, (uint64_t)tag, value); }

  // Builds libt.so from `source`; `more` runs after the dynamic sections
  // are sized and before the dynamic symbols are numbered (where an extra
  // entry lands before the version table's and the spare ones).
  // `final_ok` is the final link's expected result.
  void link_library(const vector_case &c, const std::string &source, const std::function<void()> &more = {},
                    bool final_ok = true) {
    placed.clear();
    info.input_files = nullptr;
    input_tail = &info.input_files;
    std::string obj =
        compile("lib.c", source, std::string(c.flags) + " -fPIC -fno-asynchronous-unwind-tables -fno-stack-protector");
    open_output(c.target, "libt.so");
    info.shared = 1;
    info.emit_hash = 1;
    info.emit_zaq_hash = 1;
    info.combreloc = 1;
    info.spare_dynamic_tags = 2;
    qel_file *lib = open_input(obj, c.target);
    ASSERT_TRUE(elflinktest::load(&info, out, lib)) << all_messages();
    dynobj = htab()->dynobj;
    ASSERT_NE(dynobj, nullptr) << "a shared link's first input creates the dynamic sections";
    ASSERT_TRUE(htab()->dynamic_sections_created);
    if (dynrel_name != nullptr) {
      const elf_backend_data *bed = get_elf_backend_data(dynobj);
      qel_section *s = qel_make_section_anyway_with_flags(
          dynobj, dynrel_name, bed->dynamic_section_flags | sec_readonly | sec_linker_created);
      ASSERT_NE(s, nullptr);
      s->alignment_power = bed->size_info->file_align_log2;
      s->size = dynrel_count * (bed->has(elf_backend_may_use_rela) && !bed->has(elf_backend_may_use_rel)
                                    ? bed->size_info->rela_size
                                    : bed->size_info->rel_size);
    }
    place_all(lib);
    if (HasFatalFailure())
      return;

    _qel_elf_tls_setup(out, &info);
    qel_section *interp = nullptr;
    ASSERT_TRUE(
        qel_elf_size_dynamic_sections(out, "libt.so", nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp))
        << all_messages();
    strip_excluded();
    if (more)
      more();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(out, &info)) << all_messages();

    lay_out();
    // Symbols of stripped sections (_GLOBAL_OFFSET_TABLE_ in an unused
    // .got.plt) move to a kept one, as the driver has them do.
    _qel_fix_excluded_sec_syms(out, &info);
    if (after_layout)
      after_layout();
    qel_set_arch_mach(out, qel_get_arch(lib), qel_get_mach(lib));
    out->flags |= dynamic | d_paged;
    ASSERT_TRUE(_qel_elf_map_sections_to_segments(out, &info)) << all_messages();
    bool ok = out->target->final_link(out, &info);
    final_messages = all_messages();
    ASSERT_EQ(ok, final_ok) << all_messages() << qel_errmsg(qel_get_error());
    if (!ok)
      return;
    keep_output = true;
    TearDown();
    out = nullptr;
    info.hash = nullptr;
    inputs.clear();
    SetUp();
  }
};

class final_dynamic : public dynamic_link, public ::testing::WithParamInterface<vector_case> {};

TEST_P(final_dynamic, shared_library_tables_are_written_and_filled) {
  const vector_case &c = GetParam();
  link_library(c, "int foo(void) { return 40; }\nint bar(int x) { return x + 1; }\n");
  if (HasFatalFailure())
    return;
  std::string lib = dir.path + "/libt.so";

  std::string dyn = run_output("llvm-readelf --dyn-syms -d --hash-symbols " + lib);
  // Both functions, defined in .text, reachable through both hash tables.
  for (const char *name : {"foo", "bar"})
    EXPECT_TRUE(defines_function(dyn, name)) << name << "\n" << dyn;
  EXPECT_EQ(dyn.find("warning"), std::string::npos) << dyn;
  EXPECT_EQ(dyn.find("error"), std::string::npos) << dyn;
  EXPECT_NE(dyn.find("Library soname: [libt.so]"), std::string::npos) << dyn;
  // The address entries hold the sections' addresses, not placeholders.
  std::string headers = run_output("llvm-readelf --section-headers " + lib);
  auto address_of = [&](const char *section) {
    size_t at = headers.find(std::string(section) + " ");
    if (at == std::string::npos)
      return std::string("?");
    std::string line = headers.substr(at, headers.find('\n', at) - at);
    char type[64], addr[64];
    if (sscanf(line.c_str(), "%*s %63s %63s", type, addr) != 2)
      return std::string("?");
    std::string a = addr;
    a.erase(0, a.find_first_not_of('0'));
    return a;
  };
  struct tag_row {
    const char *tag, *section;
  } tags[] = {{"(HASH)", ".hash"}, {"(GNU_HASH)", ".zaq.hash"}, {"(STRTAB)", ".dynstr"}, {"(SYMTAB)", ".dynsym"}};
  for (const tag_row &t : tags) {
    size_t at = dyn.find(t.tag);
    ASSERT_NE(at, std::string::npos) << t.tag << "\n" << dyn;
    std::string line = dyn.substr(at, dyn.find('\n', at) - at);
    EXPECT_NE(line.find("0x" + address_of(t.section)), std::string::npos) << t.tag << ": " << line << "\n" << headers;
  }
  // sh_info of .dynsym is the index of its first global symbol: the null
  // symbol and any section symbols come before it.
  size_t locals = 0;
  for (size_t at = dyn.find(" LOCAL "); at != std::string::npos; at = dyn.find(" LOCAL ", at + 1))
    locals++;
  std::string sections = run_output("llvm-readelf -S -W " + lib);
  size_t at = sections.find(".dynsym");
  ASSERT_NE(at, std::string::npos) << sections;
  std::string line = sections.substr(at, sections.find('\n', at) - at);
  unsigned long addr, off, size, es, lk, inf, al;
  char type[32], flg[16];
  ASSERT_EQ(sscanf(line.c_str(), "%*s %31s %lx %lx %lx %lx %15s %lu %lu %lu", type, &addr, &off, &size, &es, flg, &lk,
                   &inf, &al),
            9)
      << line;
  EXPECT_EQ(inf, locals) << line << "\n" << dyn;
  EXPECT_GE(inf, 1u) << line;
  // The hash tables list every dynamic symbol (the loader uses .zaq.hash).
  std::string hashsyms = run_output("llvm-readelf --hash-symbols " + lib);
  EXPECT_NE(hashsyms.find("foo"), std::string::npos) << hashsyms;
  EXPECT_NE(hashsyms.find("bar"), std::string::npos) << hashsyms;

  // A program linked against the library finds both functions at run time.
  dir.file("main.c", "int foo(void);\nint bar(int);\nint main(void) { return foo() + bar(1); }\n");
  ASSERT_TRUE(dir.run(std::string("clang ") + c.flags + " -fuse-ld=lld main.c -L. -lt -o main")) << dyn;
  int status = system(("cd '" + dir.path + "' && LD_LIBRARY_PATH=. ./main").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

INSTANTIATE_TEST_SUITE_P(vectors, final_dynamic,
                         ::testing::Values(vector_case{"x86_64", "elf64-x86-64", ""},
                                           vector_case{"i386", "elf32-i386", "-m32"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct final_dynamic_entries : dynamic_link {
  const vector_case x86_64{"x86_64", "elf64-x86-64", ""};
  const char *source = "int foo(void) { return 40; }\nint bar(int x) { return x + 1; }\n";
  std::string readelf(const char *options) {
    return run_output(std::string("llvm-readelf ") + options + " " + dir.path + "/libt.so");
  }
};

// DT_INIT and DT_FINI take the addresses of the named functions; a name
// that nothing defines leaves its entry at what sizing wrote.
TEST_F(final_dynamic_entries, init_and_fini_take_their_functions_addresses) {
  info.init_function = "foo";
  info.fini_function = "nothing_defines_this";
  // Sizing adds DT_INIT for the defined function; the entry of the
  // undefined one is added by hand with a value to keep.
  link_library(x86_64, source, [&] { ASSERT_TRUE(add_entry(elfdyn::DT_FINI, 0x1234)); });
  if (HasFatalFailure())
    return;
  std::string dyn = readelf("-d");
  std::string syms = readelf("--dyn-syms");
  size_t at = syms.find(" foo");
  ASSERT_NE(at, std::string::npos) << syms;
  size_t line = syms.rfind('\n', at) + 1;
  unsigned long num, value;
  ASSERT_EQ(sscanf(syms.c_str() + line, " %lu: %lx", &num, &value), 2) << syms;
  char want[64];
  snprintf(want, sizeof want, "0x%lx", value);
  EXPECT_EQ(tag_value(dyn, "(INIT)"), want) << dyn;
  EXPECT_EQ(tag_value(dyn, "(FINI)"), "0x1234") << dyn;
}

// A local symbol that a dynamic relocation names is written below the
// globals, moved to its output section, with its visibility bits cleared.
TEST_F(final_dynamic_entries, local_dynamic_symbol_is_moved_to_its_output_section) {
  link_library(x86_64, source, [&] {
    qel_section *text = qel_get_section_by_name(dynobj, ".text");
    auto *e = static_cast<elf_local_dynamic_entry *>(qel_zalloc(out, sizeof(elf_local_dynamic_entry)));
    e->input_file = dynobj;
    e->input_index = 1;
    e->isym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, STT_FUNC);
    e->isym.st_other = STV_HIDDEN;
    e->isym.st_shndx = (uint32_t)elf_section_data_of(text)->elf_index;
    e->isym.st_value = 0x10;
    e->isym.st_name = (uint32_t)_qel_elf_strtab_add(htab()->dynstr, "helper", false);
    htab()->local_dynamic_list = e;
  });
  if (HasFatalFailure())
    return;
  std::string syms = readelf("--dyn-syms -S -W");
  auto fields = [&](const char *key, const char *format, auto... out) {
    size_t at = syms.find(key);
    EXPECT_NE(at, std::string::npos) << key << "\n" << syms;
    if (at == std::string::npos)
      return 0;
    size_t line = syms.rfind('\n', at) + 1;
    return sscanf(syms.c_str() + line, format, out...);
  };
  unsigned long text_index = 0, text_addr = 0, dynsym_info = 0, helper_num = 0, helper_value = 0;
  ASSERT_EQ(fields(" .text ", " [%lu] .text PROGBITS %lx", &text_index, &text_addr), 2);
  ASSERT_EQ(fields(" .dynsym ", " [%*u] .dynsym DYNSYM %*x %*x %*x %*x %*s %*u %lu", &dynsym_info), 1);
  char type[16], bind[16], vis[16];
  unsigned long size = 1, ndx = 0;
  ASSERT_EQ(
      fields(" helper", " %lu: %lx %lu %15s %15s %15s %lu", &helper_num, &helper_value, &size, type, bind, vis, &ndx),
      7);
  EXPECT_EQ(helper_value, text_addr + 0x10) << syms;
  EXPECT_EQ(std::string(type) + " " + bind + " " + vis, "FUNC LOCAL DEFAULT") << syms;
  EXPECT_EQ(ndx, text_index) << syms;
  // The globals come after it.
  EXPECT_LT(helper_num, dynsym_info) << syms;
  EXPECT_EQ(helper_num + 1, dynsym_info) << syms;
}

// The index of a local symbol in an input's symbol table, or -1.
long local_symbol_index(qel_file *input, const char *wanted) {
  elf_internal_shdr *symtab = &elf_tdata(input)->symtab_hdr;
  for (unsigned int i = 1; i < symtab->sh_info; i++) {
    elf_internal_sym sym;
    unsigned char ext[sizeof(Elf64_External_Sym)];
    Elf_External_Sym_Shndx shndx;
    if (qel_elf_get_elf_syms(input, symtab, 1, i, &sym, ext, &shndx) == nullptr)
      return -1;
    const char *name = qel_elf_string_from_elf_section(input, symtab->sh_link, sym.st_name);
    if (name != nullptr && strcmp(name, wanted) == 0)
      return (long)i;
  }
  return -1;
}

// Recording a local symbol of an input exports it once, as a local .dynsym
// entry below the globals at its place in the output, under the index the
// lookup gives once the symbols are numbered; a symbol of a discarded
// section is refused (2) and an index past the symbol table fails (0).
// Fault caught: both routines were missing.
TEST_F(final_dynamic_entries, recorded_local_symbol_is_exported) {
  const char *with_helpers =
      "__attribute__((used, noinline)) static int helper(void) { return 2; }\n"
      "__attribute__((used, noinline, section(\".text.gone\"))) static int gone(void) { return 3; }\n"
      "int foo(void) { return 40; }\n";
  long helper = -1, looked_up = -2;
  qel_file *lib = nullptr;
  after_layout = [&] { looked_up = _qel_elf_link_lookup_local_dynindx(&info, lib, helper); };
  link_library(x86_64, with_helpers, [&] {
    lib = dynobj;
    helper = local_symbol_index(lib, "helper");
    long gone = local_symbol_index(lib, "gone");
    ASSERT_GT(helper, 0);
    ASSERT_GT(gone, 0);
    EXPECT_EQ(qel_elf_link_record_local_dynamic_symbol(&info, lib, helper), local_dynamic_recorded);
    EXPECT_EQ(qel_elf_link_record_local_dynamic_symbol(&info, lib, helper), local_dynamic_recorded);
    EXPECT_EQ(_qel_elf_link_lookup_local_dynindx(&info, lib, helper), -1) << "not numbered yet";
    qel_section *gone_sec = qel_get_section_by_name(lib, ".text.gone");
    ASSERT_NE(gone_sec, nullptr);
    qel_section *placed_in = gone_sec->output_section;
    gone_sec->output_section = qel_abs_section_ptr;
    EXPECT_EQ(qel_elf_link_record_local_dynamic_symbol(&info, lib, gone), local_dynamic_discarded);
    gone_sec->output_section = placed_in;
    EXPECT_EQ(qel_elf_link_record_local_dynamic_symbol(&info, lib, 100000), local_dynamic_failed);
    ASSERT_NE(htab()->local_dynamic_list, nullptr);
    EXPECT_EQ(htab()->local_dynamic_list->next, nullptr) << "recorded once";
  });
  if (HasFatalFailure())
    return;
  EXPECT_GT(looked_up, 0);
  std::string dyn = readelf("--dyn-syms -W");
  std::string all = readelf("-s -W");
  auto line_of = [](const std::string &text, const std::string &key) {
    size_t at = text.find(key);
    return at == std::string::npos ? std::string() : text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at));
  };
  std::string entry = line_of(dyn, " helper");
  ASSERT_FALSE(entry.empty()) << dyn;
  unsigned long num = 0, value = 0, size = 0;
  char type[16], bind[16];
  ASSERT_EQ(sscanf(entry.c_str(), " %lu: %lx %lu %15s %15s", &num, &value, &size, type, bind), 5) << entry;
  EXPECT_EQ(num, (unsigned long)looked_up) << dyn;
  EXPECT_EQ(std::string(type) + " " + bind, "FUNC LOCAL") << dyn;
  unsigned long in_symtab = 0, unused = 0;
  std::string sym = line_of(all, " helper");
  ASSERT_EQ(sscanf(sym.c_str(), " %lu: %lx", &unused, &in_symtab), 2) << all;
  EXPECT_EQ(value, in_symtab) << dyn << all;
  EXPECT_EQ(dyn.find(" gone"), std::string::npos) << dyn;
}

// A link stripped of .symtab (-s) still writes every dynamic symbol: the
// symbol passes run for .dynsym even when nothing goes to .symtab.
TEST_F(final_dynamic_entries, strip_all_keeps_the_dynamic_symbols) {
  info.strip = strip_all;
  link_library(x86_64, source);
  if (HasFatalFailure())
    return;
  EXPECT_EQ(readelf("-S").find(".symtab"), std::string::npos) << readelf("-S");
  std::string syms = readelf("--dyn-syms");
  EXPECT_TRUE(defines_function(syms, "foo")) << syms;
  EXPECT_TRUE(defines_function(syms, "bar")) << syms;
  dir.file("main.c", "int foo(void);\nint bar(int);\nint main(void) { return foo() + bar(1); }\n");
  ASSERT_TRUE(dir.run("clang -fuse-ld=lld main.c -L. -lt -o main"));
  int status = system(("cd '" + dir.path + "' && LD_LIBRARY_PATH=. ./main").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

// A DT_TEXTREL entry draws the warning (shared objects with
// warn_shared_textrel) or the error that marks the link failed
// (error_textrel); the final link itself completes.
TEST_F(final_dynamic_entries, text_relocation_entry_is_reported) {
  struct row {
    bool warn, error;
    const char *expect;
  } rows[] = {{true, false, "einfo: vy: warning: creating a DT_TEXTREL in a shared object."},
              {false, true, "einfo: vy<error>: read-only segment has dynamic relocations."},
              {false, false, nullptr}};
  for (const row &r : rows) {
    info.warn_shared_textrel = r.warn;
    info.error_textrel = r.error;
    link_library(x86_64, source, [&] { ASSERT_TRUE(add_entry(elfdyn::DT_TEXTREL)); });
    if (HasFatalFailure())
      return;
    if (r.expect != nullptr)
      EXPECT_NE(final_messages.find(r.expect), std::string::npos) << final_messages;
    else
      EXPECT_EQ(final_messages.find("TEXTREL"), std::string::npos) << final_messages;
    EXPECT_NE(readelf("-d").find("(TEXTREL)"), std::string::npos);
  }
}

// An array-size entry whose output section is missing fails the final
// link with the section's name.
TEST_F(final_dynamic_entries, missing_init_array_fails_the_final_link) {
  link_library(
      x86_64, source, [&] { ASSERT_TRUE(add_entry(elfdyn::DT_INIT_ARRAYSZ)); }, false);
  EXPECT_TRUE(elflinktest::any_message_contains("libt.so: could not find output section .init_array"))
      << all_messages();
}

// Dynamic relocations written out of order come out sorted, relative ones
// first, and the first spare DT_NULL becomes the relative count; the
// program only sees the right words when the loader applied all three.
struct dynamic_relocs : dynamic_link, public ::testing::WithParamInterface<vector_case> {};

TEST_P(dynamic_relocs, sorted_with_relative_count_and_applied_by_the_loader) {
  const vector_case &c = GetParam();
  bool rela = strcmp(c.target, "elf64-x86-64") == 0;
  dynrel_name = rela ? ".rela.dyn" : ".rel.dyn";
  dynrel_count = 3;
  const unsigned type_relative = 8, type_word = 1;  // RELATIVE and the word type on both machines
  qel_section *srel = nullptr;
  unsigned int entsize = 0;
  after_layout = [&] {
    elf_link_hash_entry *table = entry("table"), *data = entry("bar_data");
    qel_section *sec = table->root.u.def.section;
    qel_vma at = sec->output_section->vma + sec->output_offset + table->root.u.def.value;
    unsigned int word = rela ? 8 : 4;
    auto info_of = [&](uint64_t sym, uint64_t type) { return rela ? sym << 32 | type : sym << 8 | type; };
    // The symbol's first, then the relative ones in falling order.
    elf_internal_rela r[3] = {{at + 2 * word, info_of((uint64_t)data->dynindx, type_word), 0},
                              {at + word, info_of(0, type_relative), 0x2000},
                              {at, info_of(0, type_relative), 0x2010}};
    const elf_size_info *size = elf_size_of(out);
    for (int i = 0; i < 3; i++)
      (rela ? size->swap_reloca_out : size->swap_reloc_out)(out, &r[i], srel->contents + i * entsize);
  };
  link_library(c, "long table[3] = {0x2010, 0x2000, 0};\nint bar_data = 7;\nint foo(void) { return 40; }\n", [&] {
    // The back end's sizing gave the section zeroed contents and its
    // DT_RELA or DT_REL entries.
    srel = qel_get_linker_section(dynobj, dynrel_name);
    ASSERT_NE(srel, nullptr);
    ASSERT_NE(srel->contents, nullptr);
    const elf_size_info *size = elf_size_of(out);
    entsize = rela ? size->rela_size : size->rel_size;
    ASSERT_EQ(srel->size, 3u * entsize);
  });
  if (HasFatalFailure())
    return;
  std::string lib = dir.path + "/libt.so";
  std::string relocs = run_output("llvm-readelf -r -d " + lib);
  EXPECT_EQ(tag_value(relocs, rela ? "(RELACOUNT)" : "(RELCOUNT)"), "2") << relocs;
  // Relative ones first, by offset; then the word against bar_data.
  size_t list = relocs.find("Relocation section");
  ASSERT_NE(list, std::string::npos) << relocs;
  size_t r1 = relocs.find("RELATIVE", list), r2 = relocs.find("RELATIVE", r1 + 1);
  ASSERT_NE(r2, std::string::npos) << relocs;
  EXPECT_LT(r2, relocs.find("bar_data", list)) << relocs;
  unsigned long off1 = strtoul(relocs.c_str() + relocs.rfind('\n', r1) + 1, nullptr, 16);
  unsigned long off2 = strtoul(relocs.c_str() + relocs.rfind('\n', r2) + 1, nullptr, 16);
  EXPECT_LT(off1, off2) << relocs;
  dir.file("main.c", "extern long table[3];\nextern int bar_data;\n"
                     "int main(void) { return table[2] == (long)&bar_data ? (int)(table[0] - table[1]) + 26 : 1; }\n");
  ASSERT_TRUE(dir.run(std::string("clang ") + c.flags + " -fuse-ld=lld main.c -L. -lt -o main")) << relocs;
  int status = system(("cd '" + dir.path + "' && LD_LIBRARY_PATH=. ./main").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42) << relocs;
}

INSTANTIATE_TEST_SUITE_P(vectors, dynamic_relocs,
                         ::testing::Values(vector_case{"x86_64", "elf64-x86-64", ""},
                                           vector_case{"i386", "elf32-i386", "-m32"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A dynamic symbol cannot carry a section index in the reserved range (it
// would read as SHN_ABS or the like); the host form of the reserved
// indices passes, and so does the last ordinary index.
TEST_F(final_dynamic_entries, dynamic_symbol_refuses_reserved_section_indices) {
  open_output("elf64-x86-64", "out");
  struct row {
    uint32_t shndx;
    bool ok;
  } rows[] = {{0xfeff, true}, {0xff00, false}, {0xfff1, false}, {0xffff, false}, {SHN_IABS, true}, {SHN_ICOMMON, true}};
  for (const row &r : rows) {
    elf_internal_sym sym{};
    sym.st_shndx = r.shndx;
    elflinktest::messages().clear();
    EXPECT_EQ(check_dynsym(out, &sym), r.ok) << std::hex << r.shndx;
    if (!r.ok)
      EXPECT_TRUE(elflinktest::any_message_contains("Too many sections")) << std::hex << r.shndx;
  }
}

}  // namespace
