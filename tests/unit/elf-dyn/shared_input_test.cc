// Shared objects added to an ELF link: Debian's C libraries of both
// machines with their versioned names, default versions and weak aliases;
// the SONAME as the DT_NEEDED name; an as-needed library that nothing uses
// leaving the table as it was; a no-add-needed library refusing a regular
// reference; and corrupt libraries (.dynamic cut short, version entries
// missing or out of range) failing with their messages, never reading past
// what the file holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"

namespace {

using elflinktest::any_message_contains;
using elflinktest::elf_link_fixture;

// The as-needed events arrive without a symbol.
bool record_notice(qel_link_info *, link_hash_entry *h, qel_file *file, qel_section *, qel_vma value, flagword,
                   const char *) {
  if (h == nullptr)
    linktest::events().push_back("as-needed " + std::to_string(value) + " " + file->filename);
  return true;
}

const link_callbacks_table *shared_callbacks() {
  static link_callbacks_table table = [] {
    link_callbacks_table t = *elflinktest::callbacks();
    t.notice = record_notice;
    return t;
  }();
  return &table;
}

struct shared_input_fixture : elf_link_fixture {
  qel_file *dynobj = nullptr;
  std::string flags;
  int serial = 0;  // files of earlier tables stay open: new names each time

  // A dynamic executable's table whose dynamic object is a plain object
  // with a linker-made .dynamic, so that DT_NEEDED entries can be read back.
  void start(const char *target) {
    flags = strcmp(target, "elf32-i386") == 0 ? "-m32" : "";
    open_output(target, "out");
    info.executable = 1;
    info.callbacks = shared_callbacks();
    dynobj = open_input(compile("dynobj" + std::to_string(serial++) + ".c", "int dynobj_marker;\n", flags), target);
    ASSERT_NE(dynobj, nullptr);
    htab()->dynobj = dynobj;
    htab()->dynamic_sections_created = true;
    htab()->dynstr = _qel_elf_strtab_init();
    ASSERT_NE(qel_make_section_anyway_with_flags(dynobj, ".dynamic", sec_alloc | sec_linker_created), nullptr);
  }

  // The entries of the hand-made .dynamic live on the heap.
  void release_dynamic() {
    if (dynobj == nullptr)
      return;
    if (qel_section *sdyn = qel_get_linker_section(dynobj, ".dynamic")) {
      free(sdyn->contents);
      sdyn->contents = nullptr;
    }
  }
  void TearDown() override {
    release_dynamic();
    elf_link_fixture::TearDown();
  }

  // A new table (and output) for each case.
  void restart(const char *target) {
    release_dynamic();
    if (info.hash != nullptr) {
      out->target->link_hash_table_free(info.hash);
      info.hash = nullptr;
      qel_close_all_done(out);
      out = nullptr;
      info.input_files = nullptr;
      input_tail = &info.input_files;
    }
    start(target);
  }

  // An object whose symbol table holds undefined references to `names`.
  qel_file *referencing(const char *target, const std::vector<std::string> &names) {
    std::string src = ".globl ref_marker\nref_marker:\n";
    for (const std::string &n : names)
      src += ".globl " + n + "\n";
    return open_input(compile("ref" + std::to_string(serial++) + ".s", src, flags), target);
  }

  // The DT_NEEDED strings of the output so far.
  std::vector<std::string> needed_entries() {
    std::vector<std::string> out;
    qel_section *sdyn = qel_get_linker_section(dynobj, ".dynamic");
    const elf_size_info *size = elf_size_of(dynobj);
    for (qel_size off = 0; sdyn->contents != nullptr && off + size->dyn_size <= sdyn->size; off += size->dyn_size) {
      elf_internal_dyn d;
      size->swap_dyn_in(dynobj, sdyn->contents + off, &d);
      if (d.d_tag == elfdyn::DT_NEEDED)
        out.push_back(std::to_string(d.d_val));
    }
    return out;
  }
  std::string dynstr_index(const char *name) {
    uint64_t i = _qel_elf_strtab_add(htab()->dynstr, name, true);
    _qel_elf_strtab_delref(htab()->dynstr, i);
    return std::to_string(i);
  }
  bool on_needed_list(const char *name, qel_file *by) {
    for (link_needed_list *l = htab()->needed; l != nullptr; l = l->next)
      if (strcmp(l->name, name) == 0 && l->by == by)
        return true;
    return false;
  }
};

struct libc_case {
  const char *target;
  const char *path;
  const char *plain;         // referenced by the object
  const char *default_name;  // the default version of it
  const char *hidden_name;   // an older version of it
  const char *default_version;
  const char *weak, *strong;  // a weak data alias and its strong definition
  const char *loader;         // libc's own DT_NEEDED
};

const libc_case libc_cases[] = {
    {"elf64-x86-64", "/lib/x86_64-linux-gnu/libc.so.6", "memcpy", "memcpy@@GLIBC_2.14", "memcpy@GLIBC_2.2.5",
     "GLIBC_2.14", "environ", "__environ", "ld-linux-x86-64.so.2"},
    {"elf32-i386", nullptr, "fopen", "fopen@@GLIBC_2.1", "fopen@GLIBC_2.0", "GLIBC_2.1", "environ", "__environ",
     "ld-linux.so.2"},
};

std::string i386_libc() {
  FILE *p = popen("clang -m32 -print-file-name=libc.so.6", "r");
  if (p == nullptr)
    return "";
  char buf[512] = {0};
  if (fgets(buf, sizeof buf, p) == nullptr)
    buf[0] = 0;
  pclose(p);
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

TEST_F(shared_input_fixture, libc_of_both_machines_gives_versioned_definitions_and_weak_aliases) {
  for (const libc_case &c : libc_cases) {
    SCOPED_TRACE(c.target);
    std::string path = c.path != nullptr ? c.path : i386_libc();
    if (path.empty() || access(path.c_str(), R_OK) != 0) {
      ADD_FAILURE() << "no C library for " << c.target;
      continue;
    }
    restart(c.target);
    qel_file *ref = referencing(c.target, {c.plain});
    qel_file *libc = open_input(path, c.target);
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(libc, nullptr);
    ASSERT_NE(libc->flags & dynamic, 0u);
    ASSERT_TRUE(add(ref)) << all_messages();
    ASSERT_TRUE(add(libc)) << qel_errmsg(qel_get_error()) << "\n" << all_messages();

    // The undefined reference resolves to the default version.
    elf_link_hash_entry *plain = entry(c.plain);
    elf_link_hash_entry *deflt = entry(c.default_name, false);
    elf_link_hash_entry *hidden = entry(c.hidden_name, false);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(deflt, nullptr);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(plain, deflt);
    EXPECT_EQ(entry(c.plain, false)->root.type, link_hash_indirect);
    ASSERT_TRUE(elf_defined(deflt));
    ASSERT_TRUE(elf_defined(hidden));
    EXPECT_NE(hidden, deflt);
    EXPECT_EQ(deflt->root.u.def.section->owner, libc);
    EXPECT_NE(hidden->root.u.def.value, deflt->root.u.def.value);
    EXPECT_TRUE(deflt->def_dynamic);
    EXPECT_TRUE(deflt->ref_regular);
    EXPECT_FALSE(deflt->def_regular);
    EXPECT_NE(deflt->dynindx, -1);
    ASSERT_NE(deflt->verinfo, nullptr);
    EXPECT_STREQ(static_cast<elf_internal_verdef *>(deflt->verinfo)->vd_nodename, c.default_version);
    EXPECT_EQ(deflt->sym_type, STT_FUNC) << "an indirect function of a shared object counts as a function";

    // The weak data alias points at the strong definition at its address.
    elf_link_hash_entry *weak = entry(
        (std::string(c.weak) + "@@" + (strcmp(c.target, "elf32-i386") == 0 ? "GLIBC_2.0" : "GLIBC_2.2.5")).c_str());
    elf_link_hash_entry *strong = entry(
        (std::string(c.strong) + "@@" + (strcmp(c.target, "elf32-i386") == 0 ? "GLIBC_2.0" : "GLIBC_2.2.5")).c_str());
    ASSERT_NE(weak, nullptr);
    ASSERT_NE(strong, nullptr);
    EXPECT_EQ(weak->root.type, link_hash_defweak);
    EXPECT_EQ(weak->u.weakdef, strong);

    // libc's references to the loader carry the needed version's name.
    elf_link_hash_entry *argv = entry("_dl_argv@GLIBC_PRIVATE", false);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(argv->root.type, link_hash_undefined);
    EXPECT_TRUE(argv->ref_dynamic);
    EXPECT_FALSE(argv->ref_regular);
    EXPECT_EQ(argv->dynindx, -1) << "a reference only a shared object makes is not dynamic";

    // The SONAME is the DT_NEEDED name; libc's own needs are listed.
    EXPECT_STREQ(elf_tdata(libc)->dt_name, "libc.so.6");
    EXPECT_EQ(needed_entries(), std::vector<std::string>{dynstr_index("libc.so.6")});
    EXPECT_TRUE(on_needed_list(c.loader, libc));
    EXPECT_EQ(libc->sections, nullptr) << "no section of a shared object reaches the output";
    ASSERT_NE(htab()->loaded, nullptr);
    EXPECT_EQ(htab()->loaded->file, libc);
  }
}

TEST_F(shared_input_fixture, library_listed_twice_adds_its_symbols_once) {
  start("elf64-x86-64");
  const char *path = "/lib/x86_64-linux-gnu/libc.so.6";
  qel_file *first = open_input(path, "elf64-x86-64");
  qel_file *second = open_input(path, "elf64-x86-64");
  ASSERT_TRUE(add(first)) << all_messages();
  uint32_t count = info.hash->table.count;
  ASSERT_TRUE(add(second)) << all_messages();
  EXPECT_EQ(info.hash->table.count, count);
  EXPECT_EQ(needed_entries().size(), 1u);
  ASSERT_NE(htab()->loaded, nullptr);
  EXPECT_EQ(htab()->loaded->next, nullptr);
}

TEST_F(shared_input_fixture, as_needed_library_nothing_uses_leaves_no_trace) {
  start("elf64-x86-64");
  qel_file *ref = referencing("elf64-x86-64", {"not_in_libc"});
  ASSERT_TRUE(add(ref));
  link_hash_entry *undefs = info.hash->undefs, *undefs_tail = info.hash->undefs_tail;
  uint32_t count = info.hash->table.count, size = info.hash->table.size;
  uint64_t dynstr_entries = _qel_elf_strtab_size(htab()->dynstr);

  qel_file *libc = open_input("/lib/x86_64-linux-gnu/libc.so.6", "elf64-x86-64");
  qel_elf_set_dyn_lib_class(libc, DYN_AS_NEEDED);
  ASSERT_TRUE(add(libc)) << all_messages();

  EXPECT_EQ(info.hash->table.count, count);
  EXPECT_EQ(info.hash->table.size, size) << "the table grew while libc was tried and was not put back";
  EXPECT_EQ(info.hash->undefs, undefs);
  EXPECT_EQ(info.hash->undefs_tail, undefs_tail);
  EXPECT_EQ(entry("memcpy"), nullptr);
  EXPECT_EQ(entry("memcpy@@GLIBC_2.14"), nullptr);
  EXPECT_EQ(entry("environ@@GLIBC_2.2.5"), nullptr);
  elf_link_hash_entry *mine = entry("not_in_libc");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->root.type, link_hash_undefined);
  EXPECT_FALSE(mine->ref_dynamic);
  EXPECT_TRUE(needed_entries().empty());
  ASSERT_NE(htab()->loaded, nullptr);
  EXPECT_EQ(htab()->loaded->file, ref) << "the library that was dropped is not loaded";
  EXPECT_NE(qel_elf_get_dyn_lib_class(libc) & DYN_AS_NEEDED, 0);
  for (size_t i = 0; i < 64; i++)
    EXPECT_EQ(elf_sym_hashes(libc)[i], nullptr);
  // Nothing of libc holds a .dynstr reference any more.
  EXPECT_GE(_qel_elf_strtab_size(htab()->dynstr), dynstr_entries);
  _qel_elf_strtab_finalize(htab()->dynstr);
  EXPECT_EQ(_qel_elf_strtab_size(htab()->dynstr), 1u);
  std::string name = libc->filename;
  EXPECT_TRUE(any_message_contains("as-needed 0 " + name)) << all_messages();
  EXPECT_TRUE(any_message_contains("as-needed 1 " + name)) << all_messages();
  EXPECT_FALSE(any_message_contains("as-needed 2 " + name)) << all_messages();
}

TEST_F(shared_input_fixture, as_needed_library_that_is_used_is_needed) {
  start("elf64-x86-64");
  ASSERT_TRUE(add(referencing("elf64-x86-64", {"memcpy"})));
  qel_file *libc = open_input("/lib/x86_64-linux-gnu/libc.so.6", "elf64-x86-64");
  qel_elf_set_dyn_lib_class(libc, DYN_AS_NEEDED);
  ASSERT_TRUE(add(libc)) << all_messages();
  EXPECT_EQ(qel_elf_get_dyn_lib_class(libc) & DYN_AS_NEEDED, 0);
  EXPECT_EQ(needed_entries(), std::vector<std::string>{dynstr_index("libc.so.6")});
  ASSERT_NE(entry("memcpy"), nullptr);
  EXPECT_TRUE(elf_defined(entry("memcpy")));
  ASSERT_NE(htab()->loaded, nullptr);
  EXPECT_EQ(htab()->loaded->file, libc);
  std::string name = libc->filename;
  EXPECT_TRUE(any_message_contains("as-needed 0 " + name));
  EXPECT_TRUE(any_message_contains("as-needed 2 " + name));
  EXPECT_FALSE(any_message_contains("as-needed 1 " + name));
}

TEST_F(shared_input_fixture, library_loaded_for_a_no_add_needed_one_refuses_a_regular_reference) {
  start("elf64-x86-64");
  qel_file *ref = referencing("elf64-x86-64", {"memcpy"});
  ASSERT_TRUE(add(ref));
  qel_file *libc = open_input("/lib/x86_64-linux-gnu/libc.so.6", "elf64-x86-64");
  qel_elf_set_dyn_lib_class(libc, DYN_DT_NEEDED | DYN_NO_NEEDED);
  EXPECT_FALSE(add(libc));
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
  std::string refname = ref->filename, libname = libc->filename;
  EXPECT_TRUE(any_message_contains(refname + ": undefined reference to symbol 'memcpy@@GLIBC_2.14'")) << all_messages();
  EXPECT_TRUE(any_message_contains("note: 'memcpy@@GLIBC_2.14' is defined in DSO " + libname +
                                   " so try adding it to the linker command line"))
      << all_messages();
  EXPECT_TRUE(needed_entries().empty());
}

// Builds libt.so: f and t under the default version VERS_1, and an older
// g@VERS_0 beside the default g@@VERS_1.
std::string build_versioned_library(linktest::temp_dir &dir) {
  dir.file("t.c", "int t = 1;\nint f(void) { return t; }\n"
                  "int g_old(void) { return 0; }\nint g_new(void) { return 1; }\n"
                  "__asm__(\".symver g_old, g@VERS_0\");\n__asm__(\".symver g_new, g@@VERS_1\");\n");
  dir.file("v.map", "VERS_0 { global: g; local: *; };\nVERS_1 { global: t; f; g; } VERS_0;\n");
  EXPECT_TRUE(dir.run("clang -fuse-ld=lld -shared -nostdlib -fPIC t.c -Wl,-soname,libt.so.1 "
                      "-Wl,--version-script,v.map -o libt.so"));
  return dir.path + "/libt.so";
}

// A regular definition seen first keeps the plain name: the library's
// default version becomes a link to it.
TEST_F(shared_input_fixture, regular_definition_seen_first_wins_over_the_default_version) {
  std::string lib = build_versioned_library(dir);
  start("elf64-x86-64");
  qel_file *obj = open_input(compile("def.c",
                                     "int f(void) { return 7; }\nint use(void) { return g(); }\n"
                                     "int g(void);\n",
                                     "-Wno-implicit-function-declaration"),
                             "elf64-x86-64");
  ASSERT_TRUE(add(obj)) << all_messages();
  ASSERT_TRUE(add(open_input(lib, "elf64-x86-64"))) << all_messages();
  elf_link_hash_entry *f = entry("f", false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->root.type, link_hash_defined);
  EXPECT_EQ(f->root.u.def.section->owner, obj);
  elf_link_hash_entry *fv = entry("f@@VERS_1", false);
  ASSERT_NE(fv, nullptr);
  EXPECT_EQ(fv->root.type, link_hash_indirect);
  EXPECT_EQ(entry("f@@VERS_1"), f);
  EXPECT_FALSE(f->def_dynamic);
  EXPECT_TRUE(f->ref_dynamic) << "the library's definition counts as a reference to the regular one";
  EXPECT_NE(f->dynindx, -1);
  // g is only referenced: it goes to the default version, the old one
  // stays apart.
  elf_link_hash_entry *g = entry("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g, entry("g@@VERS_1", false));
  elf_link_hash_entry *g_old = entry("g@VERS_0", false);
  ASSERT_NE(g_old, nullptr);
  EXPECT_TRUE(elf_defined(g_old));
  EXPECT_NE(g_old, g);
}

// ---- Corrupt libraries ----

// Rewrites an ELF64 little-endian file: the size of the first section of
// `type`, and/or 16-bit words inside its contents.
void patch_section(const std::string &path, uint32_t type, long new_size, long word_index = -1, uint16_t word = 0) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  uint64_t shoff;
  uint16_t shentsize, shnum;
  memcpy(&shoff, &b[0x28], 8);
  memcpy(&shentsize, &b[0x3a], 2);
  memcpy(&shnum, &b[0x3c], 2);
  for (unsigned i = 0; i < shnum; i++) {
    size_t h = shoff + i * shentsize;
    uint32_t t;
    memcpy(&t, &b[h + 4], 4);
    if (t != type)
      continue;
    if (new_size >= 0) {
      uint64_t s = (uint64_t)new_size;
      memcpy(&b[h + 0x20], &s, 8);
    }
    if (word_index >= 0) {
      uint64_t off;
      memcpy(&off, &b[h + 0x18], 8);
      memcpy(&b[off + 2 * word_index], &word, 2);
    }
    break;
  }
  f.seekp(0);
  f.write(b.data(), (std::streamsize)b.size());
}

constexpr uint32_t sht_versym = 0x6fffffff;

struct corrupt_case {
  const char *what;
  uint32_t type;
  long size;
  long word_index;
  uint16_t word;
  bool adds;
  const char *message;                     // expected in the messages ("" for none)
  const char *needed_name;                 // DT_NEEDED name when added ("" for the file name)
  qel_error_code error = error_bad_value;  // when it fails
};

TEST_F(shared_input_fixture, corrupt_libraries_fail_with_their_messages) {
  dir.file("t.c", "int t = 1;\nint f(void) { return t; }\n");
  dir.file("v.map", "VERS_1 { global: t; f; local: *; };\n");
  ASSERT_TRUE(dir.run("clang -fuse-ld=lld -shared -nostdlib -fPIC t.c -Wl,-soname,libt.so.1 "
                      "-Wl,--version-script,v.map -o libt.so"));
  const corrupt_case cases[] = {
      {"intact", 0, -1, -1, 0, true, "", "libt.so.1"},
      {".dynamic cut inside its SONAME entry", SHT_DYNAMIC, 8, -1, 0, true, "", ""},
      {".dynamic cut after its SONAME entry and half of the next", SHT_DYNAMIC, 16 + 5, -1, 0, true, "", "libt.so.1"},
      {".dynamic running past the end of the file", SHT_DYNAMIC, 0x100000, -1, 0, false, "", nullptr,
       error_file_truncated},
      {"version section shorter than the dynamic symbols", sht_versym, 4, -1, 0, false,
       "not enough version information", nullptr},
      {"version index above the definitions", sht_versym, -1, 1, 9, false, ": invalid version 9 (max 2)", nullptr},
      {"hidden version index above the definitions", sht_versym, -1, 2, 0x8007, false, ": invalid version 7 (max 2)",
       nullptr},
  };
  int n = 0;
  for (const corrupt_case &c : cases) {
    SCOPED_TRACE(c.what);
    restart("elf64-x86-64");
    std::string copy = dir.path + "/libt" + std::to_string(n++) + ".so";
    ASSERT_TRUE(dir.run("cp libt.so " + copy));
    if (c.type != 0)
      patch_section(copy, c.type, c.size, c.word_index, c.word);
    qel_file *lib = open_input(copy, "elf64-x86-64");
    ASSERT_NE(lib, nullptr);
    elflinktest::messages().clear();
    bool added = add(lib);
    EXPECT_EQ(added, c.adds) << all_messages();
    if (*c.message != '\0')
      EXPECT_TRUE(any_message_contains(c.message)) << all_messages();
    if (!added)
      EXPECT_EQ(qel_get_error(), c.error);
    if (added) {
      const char *expect = *c.needed_name != '\0' ? c.needed_name : lib->filename;
      EXPECT_STREQ(elf_tdata(lib)->dt_name, expect);
    }
  }
}

}  // namespace

namespace {

// A library's .bss definition meets a common symbol of an object: it acts
// as a larger, more aligned common, and the common takes the library
// section's alignment (it was lost to the common section's). An as-needed
// library that is then dropped still leaves the common its larger size and
// alignment, as the library may be loaded at run time by another one.
TEST_F(shared_input_fixture, library_bss_definition_gives_a_common_its_size_and_alignment) {
  dir.file("c.c", "_Alignas(32) int common_thing[16];\n");
  ASSERT_TRUE(dir.run("clang -fuse-ld=lld -shared -nostdlib -fPIC -fno-common c.c -Wl,-soname,libc2.so -o libc2.so"));
  for (int lib_class : {0, (int)DYN_AS_NEEDED}) {
    SCOPED_TRACE(lib_class == 0 ? "needed library" : "as-needed library");
    restart("elf64-x86-64");
    ASSERT_TRUE(
        add(open_input(compile("com" + std::to_string(serial++) + ".c", "int common_thing;\n"), "elf64-x86-64")));
    elf_link_hash_entry *h = entry("common_thing");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->root.type, link_hash_common);
    EXPECT_EQ(h->root.u.c.size, 4u);
    EXPECT_EQ(h->root.u.c.common_info->alignment_power, 2u);

    qel_file *lib = open_input(dir.path + "/libc2.so", "elf64-x86-64");
    qel_elf_set_dyn_lib_class(lib, lib_class);
    ASSERT_TRUE(add(lib)) << all_messages();
    if (lib_class != 0) {
      EXPECT_NE(qel_elf_get_dyn_lib_class(lib) & DYN_AS_NEEDED, 0) << "a common is no use of the library";
      EXPECT_TRUE(needed_entries().empty());
    }
    h = entry("common_thing");
    ASSERT_EQ(h->root.type, link_hash_common);
    EXPECT_EQ(h->root.u.c.size, 64u);
    EXPECT_EQ(h->root.u.c.common_info->alignment_power, 5u) << all_messages();
  }
}

}  // namespace

namespace {

// Fault caught (mended): an as-needed library that refers to a program's symbol
// makes it dynamic (a new dynamic index and a .dynstr reference) while it is
// tried; dropping the library must give the name back and leave the
// program's entry, and a warning entry standing for it, byte for byte as
// they were. (The .dynstr reference of a symbol behind a warning entry,
// which is in no bucket chain of its own, was kept.)
struct dropped_reference_case {
  const char *what;
  bool warning;
};

const dropped_reference_case dropped_reference_cases[] = {
    {"plain definition", false},
    {"definition behind a link warning", true},
};

TEST_F(shared_input_fixture, dropped_as_needed_library_gives_back_what_its_references_changed) {
  dir.file("user.c", "extern int prog_sym;\nint lib_only(void) { return prog_sym; }\n");
  ASSERT_TRUE(dir.run("clang -fuse-ld=lld -shared -nostdlib -fPIC user.c -Wl,-soname,libuser.so "
                      "-Wl,--unresolved-symbols=ignore-all -o libuser.so"));
  for (const dropped_reference_case &c : dropped_reference_cases) {
    SCOPED_TRACE(c.what);
    restart("elf64-x86-64");
    std::string src = ".data\n.globl prog_sym\nprog_sym:\n.long 1\n";
    if (c.warning)
      src += ".section .zaq.warning.prog_sym,\"\",@progbits\n.ascii \"prog_sym is old\"\n";
    ASSERT_TRUE(add(open_input(compile("prog" + std::to_string(serial++) + ".s", src), "elf64-x86-64")));
    elf_link_hash_entry *outer = entry("prog_sym", false), *h = entry("prog_sym");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(outer->root.type, c.warning ? link_hash_warning : link_hash_defined);
    ASSERT_EQ(h->dynindx, -1);
    unsigned int entsize = info.hash->table.entsize;
    std::vector<unsigned char> outer_bytes(entsize), bytes(entsize);
    memcpy(outer_bytes.data(), outer, entsize);
    memcpy(bytes.data(), h, entsize);
    uint64_t dynsymcount = htab()->dynsymcount;

    qel_file *lib = open_input(dir.path + "/libuser.so", "elf64-x86-64");
    qel_elf_set_dyn_lib_class(lib, DYN_AS_NEEDED);
    ASSERT_TRUE(add(lib)) << all_messages();

    EXPECT_NE(qel_elf_get_dyn_lib_class(lib) & DYN_AS_NEEDED, 0) << "nothing used the library";
    EXPECT_GT(htab()->dynsymcount, dynsymcount) << "the trial made no symbol dynamic: the case tests nothing";
    EXPECT_EQ(entry("lib_only"), nullptr);
    EXPECT_EQ(entry("prog_sym", false), outer);
    EXPECT_EQ(memcmp(outer, outer_bytes.data(), entsize), 0);
    EXPECT_EQ(memcmp(h, bytes.data(), entsize), 0);
    EXPECT_EQ(h->dynindx, -1);
    EXPECT_FALSE(h->ref_dynamic);
    _qel_elf_strtab_finalize(htab()->dynstr);
    EXPECT_EQ(_qel_elf_strtab_size(htab()->dynstr), 1u) << "prog_sym kept its .dynstr reference";
  }
}

}  // namespace
