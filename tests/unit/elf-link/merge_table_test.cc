// The decision table of merging an incoming ELF symbol with the entry of
// its name, as a table of cases; the visibility merge; and the small entry
// operations (references moved to an indirect target, hiding, copying the
// symbol type).
#include "elf-link-test.h"

namespace {

using elflinktest::elf_link_fixture;

// What a name stands for on either side of a merge. The value none applies to the old side alone,
// where set_up_old then creates no entry. For the incoming symbol weakness comes from the binding:
// the test tells undef and common apart and gives any other kind a real section.
enum kind { none, def, defweak, undef, common };
// Picks .text, .data or .bss through section_of. It has no effect for undefined and common
// symbols, which take no section from the compiled object.
enum place { text, data, bss };

// The entry named "sym" as earlier input would have left it. The dynamic and plugin members end up
// as flags of the old file, since the merge is handed files and not these booleans.
struct old_state {
  kind k;
  bool dynamic;  // defined or referenced by the shared object
  unsigned type;
  unsigned vis;
  place where;
  uint64_t size;
  bool plugin;
};

// The incoming symbol, which the test spreads over the arguments of the merge: bind and type go
// into st_info, vis into st_other, size into st_size, and kind and place into the section and
// value.
struct new_symbol {
  kind k;
  bool dynamic;
  unsigned bind;
  unsigned type;
  unsigned vis;
  place where;
  uint64_t size;
  // Makes the old file supply the new symbol too, so that the entry and the symbol have one owner.
  bool same_file;
};

// If ok is false, just the message and the error code are compared; the remaining members count
// only for a merge that succeeds.
struct expectation {
  bool ok;
  bool skip;
  bool override;
  bool sec_undefined;
  bool type_change_ok;
  bool size_change_ok;
  // The entry's type when the merge returns, before a caller adds the new definition. Hence
  // link_hash_new for a name seen first, and link_hash_undefined where a shared object's
  // definition has been cleared to make way for a regular one.
  link_hash_type kind_after;
  // Parts separated by '|' may have other text between them, which keeps the directory of the
  // compiled objects out of the table. Null means that no message is checked.
  const char *message;  // a library message or callback that must appear
};

struct merge_case {
  const char *fault;  // what goes wrong when the rule is broken
  old_state old;
  new_symbol sym;
  expectation want;
};

constexpr unsigned G = STB_GLOBAL, W = STB_WEAK;
// Turns off the check of the entry's type; the failing rows use it, as they promise nothing about
// the entry.
constexpr auto any_kind = (link_hash_type)255;

// Each row reads fault, old entry, new symbol, outcome. The first string describes the wrong
// behaviour, so the outcome is its opposite: for "a shared object's definition overrides a hidden
// regular symbol" the row wants skip set, override clear and the entry still defined. The string
// also becomes the test's name, so two rows must not share one.
const merge_case cases[] = {
    {"a new name keeps non_elf and is merged with nothing",
     {none, false, 0, 0, data, 0, false},
     {def, false, G, STT_OBJECT, 0, data, 4, false},
     {true, false, false, false, false, false, link_hash_new, nullptr}},
    {"a shared object's definition replaces a regular one",
     {def, false, STT_FUNC, 0, text, 0, false},
     {def, true, G, STT_FUNC, 0, text, 0, false},
     {true, false, true, true, true, true, link_hash_defined, nullptr}},
    {"a function defined in two shared objects: the second replaces the first",
     {def, true, STT_FUNC, 0, text, 0, false},
     {def, true, G, STT_FUNC, 0, text, 0, false},
     {true, false, true, true, true, true, link_hash_defined, nullptr}},
    {"a shared object's weak definition replaces a common symbol",
     {common, false, STT_OBJECT, 0, data, 4, false},
     {def, true, W, STT_OBJECT, 0, data, 4, false},
     {true, false, true, true, true, true, link_hash_common, nullptr}},
    {"a shared object's uninitialised data does not become a common of its size",
     {common, false, STT_OBJECT, 0, data, 4, false},
     {def, true, G, STT_OBJECT, 0, bss, 16, false},
     {true, false, true, false, false, true, link_hash_common, nullptr}},
    {"a shared object's definition overrides a hidden regular symbol",
     {def, false, STT_OBJECT, STV_HIDDEN, data, 4, false},
     {def, true, G, STT_OBJECT, 0, data, 4, false},
     {true, true, false, false, false, false, link_hash_defined, nullptr}},
    {"a protected regular symbol referenced by a shared object is not made dynamic",
     {def, false, STT_OBJECT, STV_PROTECTED, data, 4, false},
     {def, true, G, STT_OBJECT, 0, data, 4, false},
     {true, true, false, false, false, false, link_hash_defined, nullptr}},
    {"a regular definition does not replace a shared object's",
     {def, true, STT_OBJECT, 0, data, 4, false},
     {def, false, G, STT_OBJECT, 0, data, 8, false},
     {true, false, false, false, false, true, link_hash_undefined, nullptr}},
    {"a regular common keeps a shared function's type",
     {def, true, STT_FUNC, 0, text, 0, false},
     {common, false, G, STT_OBJECT, 0, data, 8, false},
     {true, false, false, false, true, true, link_hash_undefined, nullptr}},
    {"a regular common against shared uninitialised data loses the larger size",
     {def, true, STT_OBJECT, 0, bss, 32, false},
     {common, false, G, STT_OBJECT, 0, data, 8, false},
     {true, false, false, false, true, true, link_hash_undefined, "multiple_common sym common 8"}},
    {"two shared objects' uninitialised data of sizes 8 and 16 keep size 8",
     {def, true, STT_OBJECT, 0, bss, 8, false},
     {def, true, G, STT_OBJECT, 0, bss, 16, false},
     {true, false, true, true, false, true, link_hash_defined, "multiple_common sym common 16"}},
    {"a hidden regular reference keeps a shared object's definition",
     {def, true, STT_FUNC, 0, text, 0, false},
     {undef, false, G, STT_NOTYPE, STV_HIDDEN, data, 0, false},
     {true, false, false, true, false, false, link_hash_new, nullptr}},
    {"a regular weak definition after a definition replaces it",
     {def, false, STT_OBJECT, 0, data, 4, false},
     {def, false, W, STT_OBJECT, STV_HIDDEN, data, 4, false},
     {true, true, false, false, true, true, link_hash_defined, nullptr}},
    {"a weak definition does not give way to a plug-in's placeholder",
     {def, false, STT_OBJECT, 0, data, 4, true},
     {def, false, W, STT_OBJECT, 0, data, 4, false},
     {true, false, false, false, true, true, link_hash_defined, nullptr}},
    {"a TLS definition merges with a data definition",
     {def, false, STT_OBJECT, 0, data, 4, false},
     {def, false, G, STT_TLS, 0, data, 4, false},
     {false, false, false, false, false, false, any_kind,
      "sym: TLS definition in |/new.o section .data mismatches non-TLS definition in |/old.o section .data"}},
    {"a TLS reference merges with a data reference",
     {undef, false, STT_OBJECT, 0, data, 0, false},
     {undef, false, G, STT_TLS, 0, data, 0, false},
     {false, false, false, false, false, false, any_kind,
      "sym: TLS reference in |/new.o mismatches non-TLS reference in |/old.o"}},
    {"a data reference merges with a TLS definition",
     {def, false, STT_TLS, 0, data, 4, false},
     {undef, false, G, STT_OBJECT, 0, data, 0, false},
     {false, false, false, false, false, false, any_kind,
      "sym: TLS definition in |/old.o section .data mismatches non-TLS reference in |/new.o"}},
    {"a weak definition of the same file merges with its own symbol",
     {def, false, STT_OBJECT, 0, data, 4, false},
     {def, false, W, STT_OBJECT, 0, data, 4, true},
     {true, false, false, false, false, false, link_hash_defined, nullptr}},
    {"a definition after an undefined reference may not change size and type",
     {undef, false, STT_NOTYPE, 0, data, 0, false},
     {def, false, G, STT_OBJECT, 0, data, 4, false},
     {true, false, false, false, true, true, link_hash_undefined, nullptr}},
};

// Holds the two files and builds the old entry by hand, so that a failure points to the merge and
// not to an earlier step of symbol loading.
class merge_table : public elf_link_fixture, public ::testing::WithParamInterface<merge_case> {
protected:
  // Both must be open before set_up_old or section_of is used on them. They are ordinary compiled
  // objects; a shared object is imitated by setting the dynamic flag on the file.
  qel_file *old_file = nullptr, *new_file = nullptr;

  // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns
  // a value. After a failure the null pointer is still returned.
  qel_section *section_of(qel_file *f, place p) {
    qel_section *s = qel_get_section_by_name(f, p == text ? ".text" : p == data ? ".data" : ".bss");
    EXPECT_NE(s, nullptr) << f->filename << " " << p;
    return s;
  }

  // Writes the state straight into the hash table without going through the merge. Called again,
  // it looks up the same name and overwrites just the fields set here, so others, such as dynindx,
  // carry over from the earlier round.
  void set_up_old(const old_state &o) {
    if (o.k == none)
      return;
    auto *h = elf_entry(qel_link_hash_lookup(info.hash, "sym", true, false, false));
    // The entry has to look as if an ELF file had already contributed to it. The row without an
    // old entry leaves this bit alone and checks that the merge clears it.
    h->non_elf = 0;
    h->sym_type = (uint8_t)o.type;
    h->sym_other = (uint8_t)o.vis;
    h->size = o.size;
    if (o.plugin)
      old_file->flags |= plugin;
    switch (o.k) {
    case def:
    case defweak:
      // A weak and a strong definition differ in the entry's type alone; section, value and the
      // definition bits are filled in the same way.
      h->root.type = o.k == def ? link_hash_defined : link_hash_defweak;
      h->root.u.def.section = section_of(old_file, o.where);
      h->root.u.def.value = 0;
      if (o.dynamic)
        h->def_dynamic = h->dynamic_def = 1;
      else
        h->def_regular = 1;
      break;
    case undef:
      h->root.type = link_hash_undefined;
      h->root.u.undef.owner_file = old_file;
      // The type alone is not enough: an undefined entry is also put on the hash table's list of
      // undefined symbols, as a real reference would be.
      qel_link_add_undef(info.hash, &h->root);
      if (o.dynamic)
        h->ref_dynamic = 1;
      else
        h->ref_regular = 1;
      break;
    case common: {
      h->root.type = link_hash_common;
      h->root.u.c.size = o.size;
      // The block comes from the hash table's own memory and lives as long as the table, so the
      // test must not free it.
      h->root.u.c.common_info = static_cast<common_info *>(qel_hash_allocate(&info.hash->table, sizeof(common_info)));
      // The alignment is a power of two, so 2 stands for 4 bytes.
      h->root.u.c.common_info->alignment_power = 2;
      h->root.u.c.common_info->section = qel_make_section_old_way(old_file, "COMMON");
      h->def_regular = 1;
      break;
    }
    default: break;
    }
    if (o.dynamic)
      old_file->flags |= dynamic;
  }
};

// Fault caught: see each case's description.
TEST_P(merge_table, decision) {
  const merge_case &c = GetParam();
  open_output("elf64-x86-64");
  // One initialised variable, one zero variable and one function, so that .data, .bss and .text
  // all exist and section_of finds whichever a row names.
  const char *src = "int d = 1; int z = 0; int f(void) { return 0; }\n";
  old_file = open_input(compile("old.c", src), "elf64-x86-64");
  new_file = c.sym.same_file ? old_file : open_input(compile("new.c", src), "elf64-x86-64");
  ASSERT_NE(old_file, nullptr);
  ASSERT_NE(new_file, nullptr);
  set_up_old(c.old);
  if (c.sym.dynamic)
    new_file->flags |= dynamic;

  // Zero initialisation leaves st_shndx at 0, which is SHN_UNDEF, so the undefined branch below
  // has to choose only the section.
  elf_internal_sym isym{};
  isym.st_info = (unsigned char)ELF_ST_INFO(c.sym.bind, c.sym.type);
  isym.st_other = (unsigned char)c.sym.vis;
  isym.st_size = c.sym.size;
  qel_section *sec;
  qel_vma value = 0;
  if (c.sym.k == undef) {
    sec = qel_und_section_ptr;
  } else if (c.sym.k == common) {
    sec = qel_com_section_ptr;
    isym.st_shndx = SHN_ICOMMON;
    // A common symbol has no address yet, and its value carries the size instead: a row of size 8
    // goes in with both value and st_size equal to 8.
    value = c.sym.size;
  } else {
    sec = section_of(new_file, c.sym.where);
    // The index must belong to the section passed beside it, so that the symbol and sec describe
    // the same place.
    isym.st_shndx = (unsigned)elf_section_data_of(sec)->elf_index;
  }
  bool old_weak = false, skip = false, override = false, size_change_ok = false;
  bool type_change_ok = false;
  unsigned int old_alignment = 0;
  elf_link_hash_entry *h = nullptr;
  // sec and value are read and may be rewritten. A shared object's definition that must give way
  // comes back with sec set to the undefined section, which is what sec_undefined checks.
  bool ok = _qel_elf_merge_symbol(new_file, &info, "sym", &isym, &sec, &value, &old_weak, &old_alignment, &h, &skip,
                                  &override, &type_change_ok, &size_change_ok);
  EXPECT_EQ(ok, c.want.ok) << all_messages();
  // The expected message's parts, separated by '|', appear in order.
  if (c.want.message != nullptr) {
    std::string text = all_messages(), want = c.want.message;
    // The search for each part starts where the previous one was found, which enforces their
    // order. For "sym: TLS reference in |/new.o mismatches non-TLS reference in |/old.o" three
    // parts are looked up in turn, and the directories before the two file names are passed over.
    size_t at = 0;
    for (size_t start = 0; start <= want.size();) {
      size_t bar = want.find('|', start);
      std::string part = want.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      at = text.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n" << text;
      // Stops after the last part, and also after a missing one: with no position to go on from,
      // the later parts would only repeat the failure.
      if (at == std::string::npos || bar == std::string::npos)
        break;
      start = bar + 1;
    }
  }
  // A refused merge promises no entry and no output flags, so the test ends here, before h is
  // used.
  if (!c.want.ok) {
    EXPECT_EQ(qel_get_error(), error_bad_value);
    return;
  }
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(skip, c.want.skip);
  EXPECT_EQ(override, c.want.override);
  EXPECT_EQ(qel_is_und_section(sec), c.want.sec_undefined);
  EXPECT_EQ(type_change_ok, c.want.type_change_ok);
  EXPECT_EQ(size_change_ok, c.want.size_change_ok);
  // The entry handed back may be a link to another one, so the type is read from the entry at the
  // end of the chain.
  elf_link_hash_entry *real = elf_follow_link(h);
  if (c.want.kind_after != any_kind)
    EXPECT_EQ(real->root.type, c.want.kind_after);
  if (c.old.k == none)
    EXPECT_FALSE(real->non_elf);
}

// gtest accepts only letters, digits and underscores in these names, so every other character is
// replaced: "plug-in's" becomes "plug_in_s". The cast keeps isalnum defined for characters with a
// negative value.
INSTANTIATE_TEST_SUITE_P(cases, merge_table, ::testing::ValuesIn(cases), [](const auto &info) {
  std::string name;
  for (const char *p = info.param.fault; *p; p++)
    name += isalnum((unsigned char)*p) ? *p : '_';
  return name;
});

// The effects beyond the outputs, per case of the table that has them.
class merge_effects : public merge_table {};

TEST_F(merge_effects, protected_entry_becomes_dynamic_and_hidden_one_stays_local) {
  open_output("elf64-x86-64");
  old_file = open_input(compile("old.c", "int d = 1;\n"), "elf64-x86-64");
  new_file = open_input(compile("new.c", "int d = 1;\n"), "elf64-x86-64");
  new_file->flags |= dynamic;
  // Hidden has to come first. Both rounds share the entry "sym", and set_up_old does not reset
  // dynindx, so an index given in the protected round would still be there in a hidden round after
  // it.
  for (unsigned vis : {STV_HIDDEN, STV_PROTECTED}) {
    set_up_old({def, false, STT_OBJECT, vis, data, 4, false});
    elf_internal_sym isym{};
    isym.st_info = (unsigned char)ELF_ST_INFO(STB_GLOBAL, STT_OBJECT);
    qel_section *sec = section_of(new_file, data);
    qel_vma value = 0;
    bool skip = false, ovr = false, tco = false, sco = false;
    elf_link_hash_entry *h = nullptr;
    // The two null arguments are the old weakness and the old alignment, which a caller may leave
    // out when it has no use for them.
    ASSERT_TRUE(_qel_elf_merge_symbol(new_file, &info, "sym", &isym, &sec, &value, nullptr, nullptr, &h, &skip, &ovr,
                                      &tco, &sco));
    EXPECT_TRUE(skip);
    EXPECT_TRUE(h->ref_dynamic);
    // A dynindx of -1 means the symbol has no place in the dynamic symbol table. The shared
    // object's reference is noted for both visibilities, but only the protected symbol is given an
    // index.
    EXPECT_EQ(h->dynindx != -1, vis == STV_PROTECTED) << vis;
  }
}

TEST_F(merge_effects, regular_common_after_shared_data_takes_its_size_and_alignment) {
  open_output("elf64-x86-64");
  old_file = open_input(compile("old.c", "int z = 0;\n"), "elf64-x86-64");
  new_file = open_input(compile("new.c", "int b;\n"), "elf64-x86-64");
  set_up_old({def, true, STT_OBJECT, 0, bss, 32, false});
  // Set on the section because the entry has no alignment of its own here; the 5, that is 32
  // bytes, must come back through old_alignment.
  section_of(old_file, bss)->alignment_power = 5;
  elf_internal_sym isym{};
  isym.st_info = (unsigned char)ELF_ST_INFO(STB_GLOBAL, STT_OBJECT);
  isym.st_size = 8;
  qel_section *sec = qel_com_section_ptr;
  qel_vma value = 8;
  unsigned int old_alignment = 0;
  bool old_weak = false, skip = false, ovr = false, tco = false, sco = false;
  elf_link_hash_entry *h = nullptr;
  ASSERT_TRUE(_qel_elf_merge_symbol(new_file, &info, "sym", &isym, &sec, &value, &old_weak, &old_alignment, &h, &skip,
                                    &ovr, &tco, &sco));
  // The common symbol asked for 8 bytes and the shared object's variable has 32, so value is
  // raised to the larger size for the caller to allocate.
  EXPECT_EQ(value, 32u);
  EXPECT_EQ(old_alignment, 5u);
  // The owner is read from the undefined form of the entry: the shared definition has been
  // cleared, yet the entry still names the file it came from.
  EXPECT_EQ(h->root.u.undef.owner_file, old_file);
}

TEST_F(merge_effects, weak_redefinition_merges_visibility_and_hides_a_dynamic_entry) {
  open_output("elf64-x86-64");
  old_file = open_input(compile("old.c", "int d = 1;\n"), "elf64-x86-64");
  new_file = open_input(compile("new.c", "int d = 1;\n"), "elf64-x86-64");
  set_up_old({def, false, STT_OBJECT, 0, data, 4, false});
  auto *h = entry("sym");
  // The entry needs a dynamic index beforehand, or the later check for -1 would hold without the
  // merge having hidden anything.
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, h));
  ASSERT_NE(h->dynindx, -1);
  elf_internal_sym isym{};
  isym.st_info = (unsigned char)ELF_ST_INFO(STB_WEAK, STT_OBJECT);
  isym.st_other = STV_INTERNAL;
  qel_section *sec = section_of(new_file, data);
  qel_vma value = 0;
  bool skip = false, ovr = false, tco = false, sco = false;
  elf_link_hash_entry *got = nullptr;
  ASSERT_TRUE(_qel_elf_merge_symbol(new_file, &info, "sym", &isym, &sec, &value, nullptr, nullptr, &got, &skip, &ovr,
                                    &tco, &sco));
  // The first definition stays and the weak one is dropped, but its visibility still counts:
  // internal replaces default, and that takes the symbol out of the dynamic table.
  EXPECT_TRUE(skip);
  EXPECT_EQ(ELF_ST_VISIBILITY(h->sym_other), STV_INTERNAL);
  EXPECT_EQ(h->dynindx, -1);
  EXPECT_TRUE(h->forced_local);
}

// Fault caught: the visibility merge keeps the less constraining one.
TEST_F(merge_effects, visibility_merge_keeps_the_most_constraining) {
  open_output("elf64-x86-64");
  new_file = open_input(compile("new.c", "int d = 1;\n"), "elf64-x86-64");
  // The ELF values are default 0, internal 1, hidden 2 and protected 3. Among the nonzero ones the
  // smaller constrains more, so protected with hidden gives 2, but default constrains least, so a
  // plain minimum would wrongly turn 0 and 2 into 0.
  struct row {
    unsigned entry, symbol, result;
  } rows[] = {{STV_DEFAULT, STV_HIDDEN, STV_HIDDEN},       {STV_PROTECTED, STV_INTERNAL, STV_INTERNAL},
              {STV_INTERNAL, STV_PROTECTED, STV_INTERNAL}, {STV_HIDDEN, STV_DEFAULT, STV_HIDDEN},
              {STV_PROTECTED, STV_HIDDEN, STV_HIDDEN},     {STV_DEFAULT, STV_DEFAULT, STV_DEFAULT}};
  auto *h = elf_entry(qel_link_hash_lookup(info.hash, "v", true, false, false));
  for (const row &r : rows) {
    // Visibility takes up only the low two bits of the field. The bits of 0xf0 stand for other
    // contents, which the merge has to leave as they are.
    h->sym_other = (uint8_t)(0xf0 | r.entry);
    elf_internal_sym isym{};
    isym.st_other = (unsigned char)r.symbol;
    elf_merge_st_other(new_file, h, &isym, true, false);
    EXPECT_EQ(h->sym_other, 0xf0 | r.result) << r.entry << " " << r.symbol;
    // A shared object's visibility is never merged.
    h->sym_other = (uint8_t)r.entry;
    elf_merge_st_other(new_file, h, &isym, true, true);
    EXPECT_EQ(h->sym_other, r.entry);
  }
}

// Fault caught: references of an indirect symbol are lost or counted twice.
TEST_F(merge_effects, copy_indirect_moves_counts_and_dynamic_index_once) {
  open_output("elf64-x86-64");
  auto *dir = elf_entry(qel_link_hash_lookup(info.hash, "dir", true, false, false));
  auto *ind = elf_entry(qel_link_hash_lookup(info.hash, "ind", true, false, false));
  EXPECT_EQ(dir->got.refcount, 0);  // the x86 back ends count references
  // Index 0 of a dynamic symbol table is the reserved null symbol, so the count starts at 1 before
  // anything is recorded.
  EXPECT_EQ(htab()->dynsymcount, 1u);
  ind->root.type = link_hash_indirect;
  ind->root.u.i.link = &dir->root;
  ind->ref_regular = 1;
  ind->got.refcount = 3;
  // A negative count must be taken as zero before adding: 3 moved onto -1 has to give 3, not 2.
  dir->got.refcount = -1;
  ASSERT_TRUE(qel_elf_link_record_dynamic_symbol(&info, ind));
  int32_t index = ind->dynindx;
  _qel_elf_link_hash_copy_indirect(&info, dir, ind);
  EXPECT_TRUE(dir->ref_regular);
  EXPECT_EQ(dir->got.refcount, 3);
  // The source goes back to the table's initial count and loses its index, which is why the second
  // call below has nothing left to move and the target stays at 3.
  EXPECT_EQ(ind->got.refcount, htab()->init_got_refcount);
  EXPECT_EQ(dir->dynindx, index);
  EXPECT_EQ(ind->dynindx, -1);
  _qel_elf_link_hash_copy_indirect(&info, dir, ind);
  EXPECT_EQ(dir->got.refcount, 3);
}

TEST_F(merge_effects, hiding_keeps_the_plt_of_an_indirect_function) {
  open_output("elf64-x86-64");
  auto *f = elf_entry(qel_link_hash_lookup(info.hash, "f", true, false, false));
  auto *g = elf_entry(qel_link_hash_lookup(info.hash, "g", true, false, false));
  // The address of an indirect function is known only once its resolver has run, so calls need the
  // PLT even when the symbol is local. The plain function g, hidden in the same way, is there for
  // contrast.
  f->sym_type = STT_ZAQ_IFUNC;
  f->needs_plt = g->needs_plt = 1;
  f->plt.refcount = g->plt.refcount = 2;
  _qel_elf_link_hash_hide_symbol(&info, f, true);
  _qel_elf_link_hash_hide_symbol(&info, g, true);
  EXPECT_TRUE(f->needs_plt);
  EXPECT_EQ(f->plt.refcount, 2);
  EXPECT_FALSE(g->needs_plt);
  // All bits set means that there is no PLT entry.
  EXPECT_EQ(g->plt.offset, ~uint64_t{0});
  EXPECT_TRUE(f->forced_local);
}

// Fault caught (mended): copying a symbol's type forgot target_internal.
TEST_F(merge_effects, copy_link_hash_symbol_type_copies_type_and_target_internal) {
  open_output("elf32-i386");
  auto *from = elf_entry(qel_link_hash_lookup(info.hash, "from", true, false, false));
  auto *to = elf_entry(qel_link_hash_lookup(info.hash, "to", true, false, false));
  from->sym_type = STT_FUNC;
  from->target_internal = 7;
  // The call goes through the target's table and takes generic entries, so each ELF entry is
  // passed by its root member. Both fields were set on the source alone, and the target can match
  // only through the copy.
  out->target->copy_link_hash_symbol_type(out, &to->root, &from->root);
  EXPECT_EQ(to->sym_type, STT_FUNC);
  EXPECT_EQ(to->target_internal, 7);
}

}  // namespace
