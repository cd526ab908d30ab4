// Adding the symbols of clang-compiled objects and of an llvm-ar archive to
// the ELF link hash table, through the x86-64 and i386 vectors.
#include <fstream>
#include <iterator>

#include "elf-link-test.h"

namespace {

using elflinktest::elf_link_fixture;

struct vector_case {
  const char *target;
  const char *flags;
};

class add_symbols : public elf_link_fixture, public ::testing::WithParamInterface<vector_case> {};

const char *a_c = R"(
int common_var;
int data_var = 7;
__attribute__((weak)) int weak_fn(void) { return 1; }
static int local_fn(void) { return 2; }
extern int ext_fn(void);
__attribute__((visibility("hidden"))) int hidden_fn(void) { return 3; }
int use(void) { return ext_fn() + local_fn() + weak_fn() + common_var + data_var; }
)";

const char *b_c = R"(
int ext_fn(void) { return 40; }
int weak_fn(void) { return 2; }
)";

// Fault caught: undefined, weak, common, hidden and defined symbols of an
// object land in the table with the wrong kind, size, type or visibility.
TEST_P(add_symbols, object_symbols_reach_the_table_with_their_attributes) {
  open_output(GetParam().target);
  std::string a = compile("a.c", a_c, GetParam().flags);
  qel_file *fa = open_input(a, GetParam().target);
  ASSERT_NE(fa, nullptr);
  ASSERT_TRUE(add(fa)) << all_messages();

  elf_link_hash_entry *ext = entry("ext_fn");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->root.type, link_hash_undefined);
  EXPECT_TRUE(ext->ref_regular);
  EXPECT_TRUE(ext->ref_regular_nonweak);

  elf_link_hash_entry *weak = entry("weak_fn");
  ASSERT_NE(weak, nullptr);
  EXPECT_EQ(weak->root.type, link_hash_defweak);
  EXPECT_EQ(weak->sym_type, STT_FUNC);
  EXPECT_TRUE(weak->def_regular);
  EXPECT_FALSE(weak->non_elf);

  elf_link_hash_entry *common = entry("common_var");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->root.type, link_hash_common);
  EXPECT_EQ(common->size, 4u);
  EXPECT_EQ(common->root.u.c.common_info->alignment_power, 2u);

  elf_link_hash_entry *data = entry("data_var");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->root.type, link_hash_defined);
  EXPECT_EQ(data->sym_type, STT_OBJECT);
  EXPECT_EQ(data->size, 4u);

  elf_link_hash_entry *hidden = entry("hidden_fn");
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(ELF_ST_VISIBILITY(hidden->sym_other), STV_HIDDEN);
  EXPECT_EQ(entry("local_fn"), nullptr);

  // The symbol-entry array lists the entries in symbol-table order.
  elf_obj_data *t = elf_tdata(fa);
  size_t globals = t->symtab_hdr.sh_size / t->symtab_hdr.sh_entsize - t->symtab_hdr.sh_info;
  for (size_t i = 0; i < globals; i++)
    EXPECT_NE(elf_sym_hashes(fa)[i], nullptr) << i;

  // A later strong definition replaces the weak one; the undefined symbol
  // becomes defined.
  std::string b = compile("b.c", b_c, GetParam().flags);
  qel_file *fb = open_input(b, GetParam().target);
  ASSERT_TRUE(add(fb)) << all_messages();
  EXPECT_EQ(entry("weak_fn")->root.type, link_hash_defined);
  EXPECT_EQ(entry("weak_fn")->root.u.def.section->owner, fb);
  EXPECT_EQ(entry("ext_fn")->root.type, link_hash_defined);
  EXPECT_EQ(htab()->loaded->file, fb);
  EXPECT_EQ(htab()->loaded->next->file, fa);
}

// Fault caught: the archive scan does not pull the member that defines an
// undefined symbol, or pulls one that is not needed.
TEST_P(add_symbols, archive_members_are_pulled_for_undefined_symbols) {
  open_output(GetParam().target);
  compile("b.c", b_c, GetParam().flags);
  compile("unused.c", "int never_needed(void) { return 5; }\n", GetParam().flags);
  ASSERT_TRUE(dir.run("llvm-ar rcs lib.a b.o unused.o"));
  std::string a = compile("a.c", a_c, GetParam().flags);
  ASSERT_TRUE(add(open_input(a, GetParam().target)));
  qel_file *ar = open_input(dir.path + "/lib.a", GetParam().target, format_archive);
  ASSERT_NE(ar, nullptr);
  ASSERT_TRUE(add(ar)) << all_messages();
  EXPECT_TRUE(elflinktest::any_message_contains("add_archive_element b.o ext_fn")) << all_messages();
  EXPECT_FALSE(elflinktest::any_message_contains("unused.o")) << all_messages();
  EXPECT_EQ(entry("ext_fn")->root.type, link_hash_defined);
  EXPECT_EQ(entry("never_needed"), nullptr);
}

// Fault caught: a common symbol is satisfied by an archive member that
// defines the name as a function (only data may replace a common).
TEST_P(add_symbols, common_symbol_is_only_satisfied_by_data_in_an_archive) {
  open_output(GetParam().target);
  compile("fn.c", "int shared_name(void) { return 1; }\n", GetParam().flags);
  ASSERT_TRUE(dir.run("llvm-ar rcs fn.a fn.o"));
  compile("data.c", "int shared_name = 3;\n", GetParam().flags);
  ASSERT_TRUE(dir.run("llvm-ar rcs data.a data.o"));
  std::string c = compile("c.c", "int shared_name;\nint get(void) { return shared_name; }\n", GetParam().flags);
  ASSERT_TRUE(add(open_input(c, GetParam().target)));
  ASSERT_EQ(entry("shared_name")->root.type, link_hash_common);
  ASSERT_TRUE(add(open_input(dir.path + "/fn.a", GetParam().target, format_archive)));
  EXPECT_EQ(entry("shared_name")->root.type, link_hash_common) << all_messages();
  ASSERT_TRUE(add(open_input(dir.path + "/data.a", GetParam().target, format_archive)));
  EXPECT_EQ(entry("shared_name")->root.type, link_hash_defined) << all_messages();
}

// Fault caught (mended): a local-binding symbol in the global part of the
// symbol table left a null slot in the symbol-entry array.
TEST_P(add_symbols, local_symbol_in_global_part_is_an_input_error) {
  open_output(GetParam().target);
  std::string b = compile("b.c", b_c, GetParam().flags);
  qel_file *probe = qel_openr(b.c_str(), GetParam().target);
  ASSERT_TRUE(qel_check_format(probe, format_object));
  elf_internal_shdr hdr = elf_tdata(probe)->symtab_hdr;
  qel_close(probe);
  std::ifstream in(b, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // st_info of the first global symbol: offset 4 (64-bit) or 12 (32-bit).
  size_t at = hdr.sh_offset + hdr.sh_info * hdr.sh_entsize + (hdr.sh_entsize == 24 ? 4 : 12);
  ASSERT_LT(at, bytes.size());
  bytes[at] = (char)(bytes[at] & 0x0f);  // binding STB_LOCAL
  std::string bad = dir.file("bad.o", bytes);
  qel_file *f = open_input(bad, GetParam().target);
  EXPECT_FALSE(add(f));
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_TRUE(elflinktest::any_message_contains("bad.o: local symbol in the global part of the symbol table"))
      << all_messages();
}

// Fault caught (mended): the size warning against an absolute symbol (no
// old file) reached an internal abort instead of naming the input.
TEST_P(add_symbols, size_change_against_absolute_symbol_names_abs) {
  open_output(GetParam().target);
  std::string abs = compile("abs.s", ".globl thing\n.set thing, 0x10\n.size thing, 4\n", GetParam().flags);
  std::string def = compile("def.c", "long long thing = 1;\n", GetParam().flags);
  ASSERT_TRUE(add(open_input(abs, GetParam().target)));
  ASSERT_TRUE(add(open_input(def, GetParam().target))) << all_messages();
  EXPECT_TRUE(elflinktest::any_message_contains("Warning: size of symbol `thing' changed from 4 in *ABS* to 8 in"))
      << all_messages();
  EXPECT_EQ(entry("thing")->size, 8u);
}

// Fault caught: a TLS definition and a data reference of one name merge
// silently.
TEST_P(add_symbols, tls_definition_against_data_reference_fails) {
  open_output(GetParam().target);
  std::string t = compile("t.c", "__thread int tv = 1;\n", GetParam().flags);
  std::string u = compile("u.s", ".globl f\nf:\n.data\n.long tv\n", GetParam().flags);
  ASSERT_TRUE(add(open_input(t, GetParam().target)));
  EXPECT_FALSE(add(open_input(u, GetParam().target)));
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_TRUE(elflinktest::any_message_contains("tv: TLS definition in ")) << all_messages();
  EXPECT_TRUE(elflinktest::any_message_contains("mismatches non-TLS reference in")) << all_messages();
}

INSTANTIATE_TEST_SUITE_P(vectors, add_symbols,
                         ::testing::Values(vector_case{"elf64-x86-64", ""}, vector_case{"elf32-i386", "-m32"}),
                         [](const auto &info) { return std::string(info.param.flags[0] ? "i386" : "x86_64"); });

}  // namespace

namespace {

using elflinktest::elf_link_fixture;

class add_symbols_x86_64 : public elf_link_fixture {};

// Fault caught: a default-version name sym@@VER of a regular object does
// not also answer to sym and sym@VER.
TEST_F(add_symbols_x86_64, default_version_names_define_the_plain_name) {
  open_output("elf64-x86-64");
  std::string v = compile("v.s", R"(
  .text
  .globl impl
impl:
  ret
  .symver impl, api@@V2
)");
  ASSERT_TRUE(add(open_input(v, "elf64-x86-64"))) << all_messages();
  elf_link_hash_entry *versioned = entry("api@@V2");
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->root.type, link_hash_defined);
  elf_link_hash_entry *plain = entry("api", false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->root.type, link_hash_indirect);
  EXPECT_EQ(elf_follow_link(plain), versioned);
  elf_link_hash_entry *nondefault = entry("api@V2", false);
  ASSERT_NE(nondefault, nullptr);
  EXPECT_EQ(elf_follow_link(nondefault), versioned);
}

// Fault caught: a non-default version defined at the place of the plain
// name leaves two unrelated definitions.
TEST_F(add_symbols_x86_64, non_default_version_makes_the_plain_name_an_alias) {
  open_output("elf64-x86-64");
  std::string v = compile("v.s", R"(
  .text
  .globl old_api
old_api:
  ret
  .symver old_api, old_api@V1
)");
  ASSERT_TRUE(add(open_input(v, "elf64-x86-64"))) << all_messages();
  elf_link_hash_entry *versioned = entry("old_api@V1");
  ASSERT_NE(versioned, nullptr);
  elf_link_hash_entry *plain = entry("old_api", false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->root.type, link_hash_indirect);
  EXPECT_TRUE(plain->forced_local);
  EXPECT_EQ(elf_follow_link(plain), versioned);
}

// Fault caught: an archive with members but no symbol map is accepted and
// pulls nothing silently.
TEST_F(add_symbols_x86_64, archive_without_map_is_refused) {
  open_output("elf64-x86-64");
  compile("b.c", b_c);
  ASSERT_TRUE(dir.run("llvm-ar rcS nomap.a b.o"));
  qel_file *ar = open_input(dir.path + "/nomap.a", "elf64-x86-64", format_archive);
  ASSERT_NE(ar, nullptr);
  EXPECT_FALSE(add(ar));
  EXPECT_EQ(qel_get_error(), error_no_armap);
}

}  // namespace

namespace {

class warning_sections : public elflinktest::elf_link_fixture {};

const char *warned_s = R"(
  .section .zaq.warning.old_call,"",@progbits
  .asciz "old_call is deprecated"
  .text
  .globl old_call
old_call:
  ret
)";

// Fault caught: a .zaq.warning. section does not make references to its
// symbol print the warning, or stays in an executable.
TEST_F(warning_sections, reference_prints_the_warning_and_the_section_leaves_the_output) {
  open_output("elf64-x86-64");
  info.executable = 1;
  qel_file *w = open_input(compile("w.s", warned_s), "elf64-x86-64");
  ASSERT_TRUE(add(w)) << all_messages();
  ASSERT_TRUE(add(open_input(compile("u.s", "  .text\n  .globl u\nu:\n  call old_call\n"), "elf64-x86-64")));
  EXPECT_TRUE(elflinktest::any_message_contains("warning old_call is deprecated")) << all_messages();
  qel_section *sec = qel_get_section_by_name(w, ".zaq.warning.old_call");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->size, 0u);
  EXPECT_NE(sec->flags & sec_exclude, 0u);
}

// Fault caught: a relocatable link drops the warning section, so the
// warning is lost for the final link.
TEST_F(warning_sections, relocatable_link_keeps_the_warning_section) {
  open_output("elf64-x86-64");
  info.relocatable = 1;
  qel_file *w = open_input(compile("w.s", warned_s), "elf64-x86-64");
  ASSERT_TRUE(add(w));
  qel_section *sec = qel_get_section_by_name(w, ".zaq.warning.old_call");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->size, 23u);
}

}  // namespace
