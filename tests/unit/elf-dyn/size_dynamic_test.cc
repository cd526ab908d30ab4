// Sizing the dynamic sections on hand-made link hash tables: the entries of
// .dynamic in the order the loader and tools expect (a misplaced or missing
// entry changes how the object loads), the strings they name, the version
// definitions made from a version script, versions taken from symbol names,
// the stack permissions, and the script's symbol assignments.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-size.h"

namespace {

using elflinktest::elf_link_fixture;
namespace dt = elfdyn;

uint32_t le32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t le16(const unsigned char *p) {
  return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t sysv_hash(const std::string &s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    uint32_t g = h & 0xf0000000u;
    if (g)
      h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// A version-script matcher: the next pattern after `prev` that matches.
version_expr *match_patterns(version_expr_head *head, version_expr *prev, const char *sym) {
  for (version_expr *e = prev != nullptr ? prev->next : head->list; e != nullptr; e = e->next)
    if (e->literal ? strcmp(e->pattern, sym) == 0 : fnmatch(e->pattern, sym, 0) == 0)
      return e;
  return nullptr;
}

// A fresh link for each row of a table of cases.
struct restartable : elf_link_fixture {
  void restart() {
    TearDown();
    out = nullptr;
    inputs.clear();
    info = qel_link_info{};
    input_tail = &info.input_files;
    SetUp();
  }
};

struct size_fixture : restartable {
  qel_file *dynobj = nullptr;
  qel_section *text = nullptr;
  std::deque<version_tree> nodes;
  std::deque<version_expr> exprs;
  std::deque<version_deps> deps;

  // An output with the linker-made sections of a dynamic link, in a
  // dynamic object that is an input of the link.
  void start(bool shared, const char *target = "elf64-x86-64") {
    open_output(target, shared ? "libout.so" : "out");
    info.shared = shared;
    info.executable = !shared;
    info.allow_undefined_version = 1;
    text = qel_make_section_anyway_with_flags(out, ".text", sec_alloc | sec_load | sec_code | sec_has_contents);
    ASSERT_NE(text, nullptr);
    text->output_section = text;
    bool m32 = strcmp(target, "elf32-i386") == 0;
    dynobj = open_input(compile("dyn.c", "int x;\n", m32 ? "-m32" : ""), target);
    ASSERT_NE(dynobj, nullptr);
    info.input_files = dynobj;
    htab()->dynobj = dynobj;
    htab()->dynamic_sections_created = true;
    htab()->dynstr = _qel_elf_strtab_init();
    for (const char *n : {".interp", ".zaq.version_d", ".zaq.version", ".zaq.version_r", ".dynsym", ".dynstr",
                          ".dynamic", ".hash", ".zaq.hash"}) {
      if (shared && strcmp(n, ".interp") == 0)
        continue;
      qel_section *s = qel_make_section_anyway_with_flags(dynobj, n, sec_alloc | sec_load | sec_linker_created);
      ASSERT_NE(s, nullptr);
      if (strcmp(n, ".hash") == 0)
        elf_section_data_of(s)->own_shdr.sh_entsize = 4;
    }
  }

  elf_link_hash_entry *defined(const std::string &name) {
    names.push_back(name);
    link_hash_entry *h = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
    EXPECT_NE(h, nullptr);
    h->type = link_hash_defined;
    h->u.def.section = text;
    h->u.def.value = 0;
    elf_link_hash_entry *eh = elf_entry(h);
    eh->non_elf = 0;
    eh->def_regular = 1;
    eh->sym_type = STT_FUNC;
    eh->size = 4;
    return eh;
  }

  version_tree *node(const char *name, std::vector<const char *> globals, std::vector<const char *> locals = {}) {
    nodes.push_back(version_tree{});
    version_tree *t = &nodes.back();
    t->name = name;
    t->name_indx = ~0u;
    t->match = match_patterns;
    unsigned count = 0;
    for (version_tree *p = info.version_info; p != nullptr; p = p->next)
      count += p->vernum != 0;
    t->vernum = *name != '\0' ? count + 1 : 0;
    auto fill = [&](version_expr_head &head, const std::vector<const char *> &patterns) {
      version_expr **tail = &head.list;
      for (const char *p : patterns) {
        exprs.push_back(version_expr{});
        version_expr *e = &exprs.back();
        e->pattern = p;
        e->literal = strpbrk(p, "*?[") == nullptr;
        e->lang_mask = 1;
        *tail = e;
        tail = &e->next;
      }
    };
    fill(t->globals, globals);
    fill(t->locals, locals);
    version_tree **pp = &info.version_info;
    while (*pp != nullptr)
      pp = &(*pp)->next;
    *pp = t;
    return t;
  }
  void depends(version_tree *t, version_tree *on) {
    deps.push_back(version_deps{t->deps, on});
    t->deps = &deps.back();
  }

  bool size(const char *soname = nullptr, const char *rpath = nullptr, const char *filter = nullptr,
            const char *audit = nullptr, const char *depaudit = nullptr, const char *const *aux = nullptr) {
    qel_section *interp = nullptr;
    return qel_elf_size_dynamic_sections(out, soname, rpath, filter, audit, depaudit, aux, &info, &interp);
  }

  std::vector<elf_internal_dyn> entries() {
    std::vector<elf_internal_dyn> v;
    qel_section *sdyn = qel_get_linker_section(dynobj, ".dynamic");
    const elf_size_info *sz = elf_size_of(dynobj);
    for (qel_size off = 0; off + sz->dyn_size <= sdyn->size; off += sz->dyn_size) {
      elf_internal_dyn d;
      sz->swap_dyn_in(dynobj, sdyn->contents + off, &d);
      v.push_back(d);
    }
    return v;
  }
  // The tags of the entries, leaving out those the back end appends (its
  // own tests cover them).
  std::vector<int64_t> tags() {
    static const int64_t back_end[] = {dt::DT_PLTRELSZ, dt::DT_PLTGOT, dt::DT_RELA,    dt::DT_RELASZ,
                                       dt::DT_RELAENT,  dt::DT_REL,    dt::DT_RELSZ,   dt::DT_RELENT,
                                       dt::DT_PLTREL,   dt::DT_DEBUG,  dt::DT_TEXTREL, dt::DT_JMPREL};
    std::vector<int64_t> v;
    for (const elf_internal_dyn &d : entries())
      if (std::find(std::begin(back_end), std::end(back_end), d.d_tag) == std::end(back_end))
        v.push_back(d.d_tag);
    return v;
  }
  uint64_t value(int64_t tag) {
    for (const elf_internal_dyn &d : entries())
      if (d.d_tag == tag)
        return d.d_val;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
  }

  // The finished .dynstr, written the way the final link writes it.
  std::string dynstr_contents() {
    names.push_back(dir.path + "/dynstr.bin");
    qel_file *f = qel_openw(names.back().c_str(), "elf64-x86-64");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(_qel_elf_strtab_emit(f, htab()->dynstr));
    qel_close_all_done(f);
    std::ifstream in(names.back(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string string_at(const std::string &table, uint64_t offset) {
    if (offset >= table.size())
      return "<out of range>";
    return std::string(table.c_str() + offset);
  }
};

TEST_F(size_fixture, entries_stand_in_their_fixed_order) {
  start(true);
  info.symbolic = 1;
  info.new_dtags = 1;
  info.emit_hash = 1;
  info.emit_zaq_hash = 1;
  info.flags = 0x8;    // bind now
  info.flags_1 = 0x8;  // nodelete stays in a shared object
  info.init_function = "_init";
  info.fini_function = "_fini";
  defined("_init");
  defined("_fini");
  node("V1", {"_init"});
  const char *aux[] = {"libaux1.so", "libaux2.so", nullptr};
  ASSERT_TRUE(size("libout.so.1", "/r1:/r2", "libfilt.so", "libaudit.so", "libdep.so", aux)) << all_messages();
  const std::vector<int64_t> expected = {
      dt::DT_SONAME,    dt::DT_SYMBOLIC, dt::DT_RPATH,    dt::DT_RUNPATH, dt::DT_FILTER, dt::DT_AUXILIARY,
      dt::DT_AUXILIARY, dt::DT_AUDIT,    dt::DT_DEPAUDIT, dt::DT_INIT,    dt::DT_FINI,   dt::DT_HASH,
      dt::DT_ZAQ_HASH,  dt::DT_STRTAB,   dt::DT_SYMTAB,   dt::DT_STRSZ,   dt::DT_SYMENT, dt::DT_VERDEF,
      dt::DT_VERDEFNUM, dt::DT_FLAGS,    dt::DT_FLAGS_1};
  EXPECT_EQ(tags(), expected);
  EXPECT_EQ(value(dt::DT_SYMENT), elf_size_of(out)->sym_size);
  EXPECT_EQ(value(dt::DT_FLAGS), 0x8u | 0x2u);  // bind now and symbolic
  EXPECT_EQ(value(dt::DT_FLAGS_1), 0x8u);
  EXPECT_EQ(value(dt::DT_VERDEFNUM), 2u);

  // Numbering and hashing close the table and make the strings final.
  ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(out, &info)) << all_messages();
  std::string dynstr = dynstr_contents();
  std::vector<elf_internal_dyn> all = entries();
  std::vector<std::string> strings;
  for (const elf_internal_dyn &d : all)
    if (d.d_tag == dt::DT_SONAME || d.d_tag == dt::DT_RPATH || d.d_tag == dt::DT_RUNPATH || d.d_tag == dt::DT_FILTER ||
        d.d_tag == dt::DT_AUXILIARY || d.d_tag == dt::DT_AUDIT || d.d_tag == dt::DT_DEPAUDIT)
      strings.push_back(string_at(dynstr, d.d_val));
  EXPECT_EQ(strings, (std::vector<std::string>{"libout.so.1", "/r1:/r2", "/r1:/r2", "libfilt.so", "libaux1.so",
                                               "libaux2.so", "libaudit.so", "libdep.so"}));
  EXPECT_EQ(value(dt::DT_RPATH), value(dt::DT_RUNPATH));
  EXPECT_EQ(value(dt::DT_STRSZ), dynstr.size());
  EXPECT_EQ(all[all.size() - 2].d_tag, dt::DT_VERSYM);
  EXPECT_EQ(all.back().d_tag, dt::DT_NULL);
}

TEST_F(size_fixture, old_dtags_give_rpath_alone_and_bind_now) {
  start(true);
  info.flags = 0x8;
  ASSERT_TRUE(size(nullptr, "/only"));
  EXPECT_EQ(tags(), (std::vector<int64_t>{dt::DT_RPATH, dt::DT_STRTAB, dt::DT_SYMTAB, dt::DT_STRSZ, dt::DT_SYMENT,
                                          dt::DT_BIND_NOW}));
}

// The symbol entry size follows the output's class.
TEST_F(size_fixture, i386_entries_give_its_symbol_size) {
  start(true, "elf32-i386");
  node("V1", {});
  ASSERT_TRUE(size("libi.so")) << all_messages();
  EXPECT_EQ(value(dt::DT_SYMENT), 16u);
  EXPECT_EQ(value(dt::DT_VERDEFNUM), 2u);
  std::vector<int64_t> t = tags();
  EXPECT_EQ(t.front(), dt::DT_SONAME);
  ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(out, &info)) << all_messages();
  std::string dynstr = dynstr_contents();
  EXPECT_EQ(string_at(dynstr, value(dt::DT_SONAME)), "libi.so");
}

struct flags_case {
  const char *what;
  bool executable, new_dtags;
  uint64_t flags, flags_1;
  std::vector<int64_t> tail;
  uint64_t flags_1_written;
};

TEST_F(size_fixture, flag_entries_follow_dtags_and_output_kind) {
  const flags_case cases[] = {
      {"bind now, old dtags", false, false, 0x8, 0, {dt::DT_BIND_NOW}, 0},
      {"bind now, new dtags", false, true, 0x8, 0, {dt::DT_FLAGS}, 0},
      {"static TLS, old dtags", false, false, 0x10, 0, {dt::DT_FLAGS}, 0},
      {"nothing", false, false, 0, 0, {}, 0},
      {"nodelete|now in an executable", true, false, 0, 0x8 | 0x1, {dt::DT_FLAGS_1}, 0x1},
      {"initfirst in an executable", true, false, 0, 0x20, {dt::DT_FLAGS_1}, 0},
      {"nodelete in a shared object", false, false, 0, 0x8, {dt::DT_FLAGS_1}, 0x8},
  };
  for (const flags_case &c : cases) {
    restart();
    start(!c.executable);
    info.new_dtags = c.new_dtags;
    info.flags = c.flags;
    info.flags_1 = c.flags_1;
    ASSERT_TRUE(size()) << c.what;
    std::vector<int64_t> t = tags();
    // After STRTAB, SYMTAB, STRSZ, SYMENT; the back end's own entries (DT_DEBUG in
    // an executable) are not this table's concern.
    std::vector<int64_t> tail;
    for (auto it = t.begin() + 4; it != t.end(); ++it)
      if (*it != dt::DT_DEBUG)
        tail.push_back(*it);
    EXPECT_EQ(tail, c.tail) << c.what;
    if (c.flags_1 != 0)
      EXPECT_EQ(value(dt::DT_FLAGS_1), c.flags_1_written) << c.what;
  }
}

TEST_F(size_fixture, version_definitions_from_a_version_script) {
  start(true);
  defined("foo");
  defined("bar");
  defined("secret");
  version_tree *v1 = node("VERS_1", {"foo"}, {"*"});
  version_tree *v2 = node("VERS_2", {"bar"});
  depends(v2, v1);
  version_tree *weak = node("VERS_W", {});
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, entry("foo")));
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, entry("bar")));
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, entry("secret")));
  ASSERT_TRUE(size("libv.so.1")) << all_messages();

  EXPECT_EQ(entry("foo")->verinfo, v1);
  EXPECT_EQ(entry("bar")->verinfo, v2);
  // Matched only by the local "*": hidden and out of .dynsym.
  EXPECT_EQ(entry("secret")->verinfo, v1);
  EXPECT_TRUE(entry("secret")->forced_local);
  EXPECT_EQ(entry("secret")->dynindx, -1);
  // Each version is a dynamic symbol of its own name.
  for (const char *n : {"VERS_1", "VERS_2", "VERS_W"}) {
    ASSERT_NE(entry(n), nullptr) << n;
    EXPECT_NE(entry(n)->dynindx, -1) << n;
    EXPECT_TRUE(entry(n)->def_regular) << n;
  }
  EXPECT_EQ(entry("VERS_W")->verinfo, weak);
  EXPECT_EQ(elf_tdata(out)->verdef_count, 4u);
  EXPECT_EQ(value(dt::DT_VERDEFNUM), 4u);

  ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(out, &info));
  std::string dynstr = dynstr_contents();
  qel_section *s = qel_get_linker_section(dynobj, ".zaq.version_d");
  ASSERT_EQ(s->size, 4u * 20 + 5u * 8);
  struct def_expect {
    uint16_t flags, ndx, cnt;
    std::vector<std::string> names;
  };
  const def_expect expect[] = {
      {1, 1, 1, {"libv.so.1"}},
      {0, 2, 1, {"VERS_1"}},
      {0, 3, 2, {"VERS_2", "VERS_1"}},
      {2, 4, 1, {"VERS_W"}},  // no patterns and unused: weak
  };
  const unsigned char *p = s->contents;
  for (size_t i = 0; i < 4; i++) {
    ASSERT_LE(p + 20, s->contents + s->size);
    EXPECT_EQ(le16(p), 1u) << i;
    EXPECT_EQ(le16(p + 2), expect[i].flags) << i;
    EXPECT_EQ(le16(p + 4), expect[i].ndx) << i;
    EXPECT_EQ(le16(p + 6), expect[i].cnt) << i;
    EXPECT_EQ(le32(p + 8), sysv_hash(expect[i].names[0])) << i;
    EXPECT_EQ(le32(p + 12), 20u) << i;
    const unsigned char *a = p + le32(p + 12);
    for (size_t k = 0; k < expect[i].names.size(); k++) {
      EXPECT_EQ(string_at(dynstr, le32(a)), expect[i].names[k]) << i << " aux " << k;
      uint32_t next = le32(a + 4);
      EXPECT_EQ(next, k + 1 < expect[i].names.size() ? 8u : 0u) << i;
      a += 8;
    }
    uint32_t next = le32(p + 16);
    EXPECT_EQ(next, i < 3 ? 20u + 8u * expect[i].cnt : 0u) << i;
    p += next;
  }
}

TEST_F(size_fixture, default_symver_defines_the_output_name_as_version_2) {
  start(true);
  info.default_symver = 1;
  ASSERT_TRUE(size("libd.so.3"));
  ASSERT_NE(entry("libd.so.3"), nullptr);
  EXPECT_NE(entry("libd.so.3")->dynindx, -1);
  qel_section *s = qel_get_linker_section(dynobj, ".zaq.version_d");
  ASSERT_EQ(s->size, 2u * 20 + 8);
  EXPECT_EQ(le16(s->contents + 4), 1u);
  EXPECT_EQ(le32(s->contents + 12), 40u);  // the base shares the auxiliary after both
  EXPECT_EQ(le32(s->contents + 16), 20u);
  EXPECT_EQ(le16(s->contents + 20 + 2), 0u);
  EXPECT_EQ(le16(s->contents + 20 + 4), 2u);
  EXPECT_EQ(le32(s->contents + 20 + 12), 20u);
  EXPECT_EQ(le32(s->contents + 20 + 16), 0u);
  EXPECT_EQ(value(dt::DT_VERDEFNUM), 2u);
}

TEST_F(size_fixture, no_version_script_excludes_version_sections) {
  start(false);
  defined("main");
  ASSERT_TRUE(size());
  EXPECT_NE(qel_get_linker_section(dynobj, ".zaq.version_d")->flags & sec_exclude, 0u);
  EXPECT_NE(qel_get_linker_section(dynobj, ".zaq.version_r")->flags & sec_exclude, 0u);
  EXPECT_NE(qel_get_linker_section(dynobj, ".zaq.version")->flags & sec_exclude, 0u);
  EXPECT_EQ(elf_tdata(out)->verdef_count, 0u);
}

TEST_F(size_fixture, versioned_name_in_an_executable_makes_a_node_after_the_script_s) {
  start(false);
  node("", {}, {});  // anonymous: not counted
  version_tree *a = node("A", {"x"});
  elf_link_hash_entry *h = defined("foo@@VERS_1");
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, h));
  elf_link_hash_entry *hid = defined("old@VERS_1");
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, hid));
  ASSERT_TRUE(size()) << all_messages();
  auto *t = static_cast<version_tree *>(h->verinfo);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "VERS_1");
  EXPECT_EQ(t->vernum, a->vernum + 1);
  EXPECT_FALSE(h->hidden);
  EXPECT_EQ(hid->verinfo, t);
  EXPECT_TRUE(hid->hidden);
}

TEST_F(size_fixture, versioned_name_without_its_node_fails_a_shared_object) {
  start(true);
  node("A", {"x"});
  defined("foo@@VERS_1");
  EXPECT_FALSE(size());
  EXPECT_TRUE(elflinktest::any_message_contains("libout.so: version node not found for symbol foo@@VERS_1"))
      << all_messages();
  EXPECT_EQ(qel_get_error(), error_bad_value);
}

TEST_F(size_fixture, undefined_version_reported_unless_allowed) {
  for (bool allow : {false, true}) {
    restart();
    start(true);
    info.allow_undefined_version = allow;
    node("V1", {"present", "missing", "viaver", "glob*"});
    defined("present");
    defined("viaver@@V1");
    bool ok = size();
    EXPECT_EQ(ok, allow) << all_messages();
    EXPECT_EQ(elflinktest::any_message_contains("missing: undefined version: V1"), !allow) << all_messages();
    EXPECT_FALSE(elflinktest::any_message_contains("present: undefined version"));
    EXPECT_FALSE(elflinktest::any_message_contains("viaver: undefined version"));
    EXPECT_FALSE(elflinktest::any_message_contains("glob*"));
  }
}

TEST_F(size_fixture, export_dynamic_exports_all_but_hidden_by_version) {
  start(false);
  info.export_dynamic = 1;
  node("V", {"pub"}, {"priv"});
  defined("pub");
  defined("priv");
  ASSERT_TRUE(size());
  EXPECT_NE(entry("pub")->dynindx, -1);
  EXPECT_EQ(entry("priv")->dynindx, -1);
}

TEST_F(size_fixture, preinit_array_refused_in_a_shared_object) {
  start(true);
  qel_section *o = qel_make_section_anyway_with_flags(out, ".preinit_array", sec_alloc | sec_load);
  o->linker_has_input = 1;
  qel_file *in =
      open_input(compile("pre.s", ".section .preinit_array,\"aw\",@preinit_array\n.quad 0\n"), "elf64-x86-64");
  dynobj->link_next = in;
  EXPECT_FALSE(size());
  EXPECT_EQ(qel_get_error(), error_nonrepresentable_section);
  EXPECT_TRUE(elflinktest::any_message_contains("pre.o: .preinit_array section is not allowed in DSO"))
      << all_messages();
}

TEST_F(size_fixture, array_entries_for_sections_with_input) {
  start(false);
  for (const char *n : {".preinit_array", ".init_array", ".fini_array"})
    qel_make_section_anyway_with_flags(out, n, sec_alloc | sec_load)->linker_has_input = 1;
  ASSERT_TRUE(size());
  std::vector<int64_t> t = tags();
  EXPECT_EQ(std::vector<int64_t>(t.begin(), t.begin() + 6),
            (std::vector<int64_t>{dt::DT_PREINIT_ARRAY, dt::DT_PREINIT_ARRAYSZ, dt::DT_INIT_ARRAY, dt::DT_INIT_ARRAYSZ,
                                  dt::DT_FINI_ARRAY, dt::DT_FINI_ARRAYSZ}));
}

// ---- Symbols: flags, adjustment, script assignments ----

std::vector<std::string> &adjusted() {
  static std::vector<std::string> v;
  return v;
}
bool record_adjust(qel_link_info *, elf_link_hash_entry *h) {
  adjusted().push_back(h->root.root.string);
  return true;
}

struct adjust_fixture : size_fixture {
  qel_target target{};
  elf_backend_data bed{};
  qel_section *shared_text = nullptr;
  qel_file *lib = nullptr;

  // The dynamic object's back end records the entries it is asked to
  // adjust.
  void start_recording() {
    start(false);
    bed = *get_elf_backend_data(dynobj);
    bed.adjust_dynamic_symbol = record_adjust;
    target = *dynobj->target;
    target.backend_data = &bed;
    dynobj->target = &target;
    adjusted().clear();
    lib = open_input(compile("lib.c", "int from_lib;\n"), "elf64-x86-64");
    lib->flags |= dynamic;
    shared_text = lib->sections;
  }
  elf_link_hash_entry *from_shared(const char *name, bool ref_regular) {
    names.push_back(name);
    link_hash_entry *h = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
    h->type = link_hash_defined;
    h->u.def.section = shared_text;
    elf_link_hash_entry *eh = elf_entry(h);
    eh->non_elf = 0;
    eh->def_dynamic = 1;
    eh->ref_regular = ref_regular;
    eh->sym_type = STT_OBJECT;
    eh->size = 8;
    return eh;
  }
};

TEST_F(adjust_fixture, back_end_adjusts_only_what_the_output_uses_from_shared_objects) {
  start_recording();
  elf_link_hash_entry *used = from_shared("used", true);
  from_shared("unused", false);
  defined("mine");
  elf_link_hash_entry *notype = from_shared("notype", true);
  notype->sym_type = STT_NOTYPE;
  notype->size = 0;
  ASSERT_TRUE(size()) << all_messages();
  std::sort(adjusted().begin(), adjusted().end());
  EXPECT_EQ(adjusted(), (std::vector<std::string>{"notype", "used"}));
  EXPECT_TRUE(used->dynamic_adjusted);
  EXPECT_EQ(entry("mine")->plt.offset, htab()->init_plt_offset);
  EXPECT_TRUE(elflinktest::any_message_contains("warning: type and size of dynamic symbol `notype' are not defined"))
      << all_messages();
  EXPECT_FALSE(elflinktest::any_message_contains("`used'"));
}

TEST_F(adjust_fixture, strong_alias_of_a_weak_definition_is_adjusted_first) {
  start_recording();
  elf_link_hash_entry *weak = from_shared("environ", true);
  weak->root.type = link_hash_defweak;
  elf_link_hash_entry *strong = from_shared("__environ", false);
  strong->dynindx = 5;
  weak->u.weakdef = strong;
  ASSERT_TRUE(size()) << all_messages();
  ASSERT_EQ(adjusted().size(), 2u);
  EXPECT_EQ(adjusted()[0], "__environ");
  EXPECT_EQ(adjusted()[1], "environ");
  EXPECT_TRUE(strong->ref_regular);  // copied over from the weak name
}

TEST_F(adjust_fixture, hidden_undefined_weak_is_forced_local) {
  start_recording();
  names.push_back("maybe");
  link_hash_entry *h = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
  h->type = link_hash_undefweak;
  elf_link_hash_entry *eh = elf_entry(h);
  eh->non_elf = 0;
  eh->sym_other = STV_HIDDEN;
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, eh));
  ASSERT_TRUE(size());
  EXPECT_TRUE(eh->forced_local);
  EXPECT_EQ(eh->dynindx, -1);
}

bool refuse_fixup(qel_link_info *, elf_link_hash_entry *) {
  return false;
}

// A back end that refuses to fix a symbol fails the sizing: the walk that
// stopped on it must not pass for a finished one.
TEST_F(adjust_fixture, failing_symbol_fixup_fails_the_sizing) {
  start_recording();
  from_shared("used", true);
  bed.fixup_symbol = refuse_fixup;
  EXPECT_FALSE(size());
  EXPECT_TRUE(adjusted().empty());
}

// The generic fix-up, installed by a back end, gives an undefined weak
// symbol of a position-independent executable a dynamic index.
TEST_F(adjust_fixture, generic_fixup_makes_pie_undefined_weak_dynamic) {
  start_recording();
  info.pie = 1;
  bed.fixup_symbol = _qel_elf_link_hash_fixup_symbol;
  names.push_back("__gmon_start__");
  link_hash_entry *h = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
  h->type = link_hash_undefweak;
  elf_entry(h)->non_elf = 0;
  ASSERT_TRUE(size()) << all_messages();
  EXPECT_NE(elf_entry(h)->dynindx, -1);
}

TEST_F(size_fixture, script_assignment_defines_the_name) {
  start(true);
  names.push_back("wanted");
  link_hash_entry *u = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
  u->type = link_hash_undefined;
  qel_link_add_undef(info.hash, u);
  ASSERT_TRUE(qel_elf_record_link_assignment(out, &info, "wanted", false, false));
  EXPECT_EQ(u->type, link_hash_new);
  EXPECT_TRUE(elf_entry(u)->def_regular);
  EXPECT_NE(elf_entry(u)->dynindx, -1);  // a shared object exports it
  // The undefined list no longer holds it.
  for (link_hash_entry *p = info.hash->undefs; p != nullptr; p = p->undef_next)
    EXPECT_NE(p, u);

  // PROVIDE of a name nothing mentions makes no entry.
  ASSERT_TRUE(qel_elf_record_link_assignment(out, &info, "nobody", true, false));
  EXPECT_EQ(entry("nobody"), nullptr);

  // A hidden assignment is local.
  ASSERT_TRUE(qel_elf_record_link_assignment(out, &info, "inner", false, true));
  ASSERT_NE(entry("inner"), nullptr);
  EXPECT_EQ(ELF_ST_VISIBILITY(entry("inner")->sym_other), STV_HIDDEN);
  EXPECT_TRUE(entry("inner")->forced_local);
  EXPECT_EQ(entry("inner")->dynindx, -1);
}

TEST_F(adjust_fixture, provide_over_a_shared_definition_makes_it_undefined) {
  start_recording();
  elf_link_hash_entry *h = from_shared("etext", false);
  h->verinfo = &bed;  // any version record
  ASSERT_TRUE(qel_elf_record_link_assignment(out, &info, "etext", true, false));
  EXPECT_EQ(h->root.type, link_hash_undefined);
  EXPECT_TRUE(h->def_regular);
  elf_link_hash_entry *g = from_shared("edata", false);
  g->verinfo = &bed;
  ASSERT_TRUE(qel_elf_record_link_assignment(out, &info, "edata", false, false));
  EXPECT_EQ(g->root.type, link_hash_defined);
  EXPECT_EQ(g->verinfo, nullptr);
  EXPECT_NE(g->dynindx, -1);  // a shared object defines it
}

// ---- The stack segment ----

struct stack_case {
  const char *what;
  bool execstack, noexecstack;
  const char *note;  // assembly of the input's stack note, or null for none
  int flags;
};

TEST_F(restartable, stack_flags_from_options_and_notes) {
  const stack_case cases[] = {
      {"-z execstack beats a non-exec note", true, false, ".section .note.ZAQ-stack,\"\",@progbits\n", 7},
      {"-z noexecstack beats an exec note", false, true, ".section .note.ZAQ-stack,\"x\",@progbits\n", 6},
      {"note without code flag", false, false, ".section .note.ZAQ-stack,\"\",@progbits\n", 6},
      {"note with code flag", false, false, ".section .note.ZAQ-stack,\"x\",@progbits\n", 7},
      {"no note at all: a stack segment all the same", false, false, nullptr, 6},
  };
  int n = 0;
  for (const stack_case &c : cases) {
    restart();
    open_output("elf64-x86-64", ("out" + std::to_string(n)).c_str());
    info.executable = 1;
    info.execstack = c.execstack;
    info.noexecstack = c.noexecstack;
    std::string src = std::string(".text\nnop\n") + (c.note != nullptr ? c.note : "");
    qel_file *in = open_input(compile("s" + std::to_string(n++) + ".s", src), "elf64-x86-64");
    info.input_files = in;
    qel_section *interp = nullptr;
    ASSERT_TRUE(
        qel_elf_size_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp))
        << c.what;
    EXPECT_EQ(interp, nullptr);
    EXPECT_EQ(elf_tdata(out)->stack_flags, c.flags) << c.what;
  }
}

TEST_F(elf_link_fixture, relocatable_link_passes_an_exec_stack_request_on) {
  open_output("elf64-x86-64", "out.o");
  info.relocatable = 1;
  qel_file *in = open_input(compile("x.s", ".text\nnop\n.section .note.ZAQ-stack,\"x\",@progbits\n"), "elf64-x86-64");
  info.input_files = in;
  qel_section *note = qel_get_section_by_name(in, ".note.ZAQ-stack");
  ASSERT_NE(note, nullptr);
  qel_section *o = qel_make_section_anyway_with_flags(out, ".note.ZAQ-stack", sec_readonly);
  note->output_section = o;
  qel_section *interp = nullptr;
  ASSERT_TRUE(qel_elf_size_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp));
  EXPECT_EQ(elf_tdata(out)->stack_flags, 7);
  EXPECT_NE(o->flags & sec_code, 0u);
}

// Without a note a relocatable output asks for nothing; one note without
// the code flag still asks for code when another input, without a note,
// meets a back end whose default stack is executable.
TEST_F(restartable, relocatable_stack_flags_follow_the_notes_alone) {
  struct {
    const char *what;
    std::vector<const char *> notes;
    int flags;
  } cases[] = {
      {"no note", {nullptr}, 0},
      {"a data note", {".section .note.ZAQ-stack,\"\",@progbits\n"}, 6},
      {"a data note and an input without one", {".section .note.ZAQ-stack,\"\",@progbits\n", nullptr}, 7},
  };
  int n = 0;
  for (const auto &c : cases) {
    restart();
    open_output("elf64-x86-64", ("r" + std::to_string(n)).c_str());
    info.relocatable = 1;
    qel_file **tail = &info.input_files;
    for (const char *note : c.notes) {
      std::string src = std::string(".text\nnop\n") + (note != nullptr ? note : "");
      qel_file *in = open_input(compile("r" + std::to_string(n++) + ".s", src), "elf64-x86-64");
      *tail = in;
      tail = &in->link_next;
    }
    qel_section *interp = nullptr;
    ASSERT_TRUE(
        qel_elf_size_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp))
        << c.what;
    EXPECT_EQ(elf_tdata(out)->stack_flags, c.flags) << c.what;
  }
}

TEST_F(elf_link_fixture, a_table_that_is_not_elf_needs_no_sizing) {
  open_output("elf64-little", "out");
  info.execstack = 1;
  qel_section *interp = reinterpret_cast<qel_section *>(&info);
  ASSERT_TRUE(qel_elf_size_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp));
  EXPECT_EQ(interp, nullptr);
  EXPECT_EQ(elf_tdata(out)->stack_flags, 0);
  EXPECT_TRUE(qel_elf_record_link_assignment(out, &info, "x", false, false));
}

}  // namespace

namespace {

// A relocatable link that discarded one member of a group: the group keeps
// a word for each member left (an entry for the discarded one would name a
// section the output does not have).
TEST_F(elf_link_fixture, relocatable_link_shrinks_a_group_that_lost_a_member) {
  open_output("elf64-x86-64", "r.o");
  info.relocatable = 1;
  std::string obj = compile("g.s", ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\nf: ret\n"
                                   ".section .data.f,\"awG\",@progbits,f,comdat\n.long 1\n");
  qel_file *in = open_input(obj, "elf64-x86-64");
  ASSERT_TRUE(elflinktest::load(&info, out, in)) << all_messages();
  qel_section *group = nullptr;
  for (qel_section *s = in->sections; s != nullptr; s = s->next)
    if ((s->flags & sec_group) != 0)
      group = s;
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->size, 12u);  // the flag word and two members
  qel_get_section_by_name(in, ".data.f")->output_section = qel_abs_section_ptr;
  ASSERT_TRUE(elflinktest::place_sections(&info, out));
  qel_section *interp = nullptr;
  ASSERT_TRUE(qel_elf_size_dynamic_sections(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info, &interp));
  EXPECT_EQ(group->size, 8u);
  EXPECT_EQ(group->rawsize, 12u);
}

}  // namespace
