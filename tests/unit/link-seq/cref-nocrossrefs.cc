// NOCROSSREFS: a relocation in one output section of a group that refers
// to a symbol defined in another output section of the group is reported
// once per relocation; references inside one output section are allowed.

#include "size-fixture.h"
#include "vy/link/vycref.h"

namespace {

// The relocations of every test file: section -> its entries.
std::vector<std::pair<qel_section *, std::vector<qel_reloc *>>> reloc_table;

// Searches the table by section address and returns null for a section without entries. The
// pointer leads into reloc_table, so it must not be kept across a push_back there, which may move
// the table's elements.
std::vector<qel_reloc *> *relocs_of(qel_section *s) {
  for (auto &p : reloc_table)
    if (p.first == s)
      return &p.second;
  return nullptr;
}

long test_reloc_upper_bound(qel_file *, qel_section *s) {
  auto *v = relocs_of(s);
  // The size is in bytes and has room for the closing null pointer: two relocations need three
  // pointers.
  return v == nullptr ? 0 : static_cast<long>((v->size() + 1) * sizeof(qel_reloc *));
}

long test_canonicalize_reloc(qel_file *, qel_section *s, qel_reloc **out, qel_symbol **) {
  auto *v = relocs_of(s);
  long n = 0;
  if (v != nullptr)
    for (qel_reloc *r : *v)
      out[n++] = r;
  // The null ends the list but is not part of the returned count.
  out[n] = nullptr;
  return n;
}

bool no_line(qel_file *, qel_section *, qel_symbol **, qel_vma, const char **, const char **, unsigned int *) {
  // With no line information found, a report falls back to section and offset, as in
  // "b.o:(.text+0x4)".
  return false;
}

class NoCrossRefsTest : public SizeTest {
protected:
  void SetUp() override {
    SizeTest::SetUp();
    cref_reset();
    reloc_table.clear();
    // The hooks are replaced in a copy, so the target that the output file points to keeps its own
    // functions.
    target = *out->target;
    target.get_reloc_upper_bound = test_reloc_upper_bound;
    target.canonicalize_reloc = test_canonicalize_reloc;
    target.find_nearest_line = no_line;
    script("SECTIONS { .text : { *(.text) } .data : { *(.data) } .other : { *(.other) } }");
    for (int i = 0; i < 2; i++) {
      files[i] = qel_file{};
      files[i].filename = i == 0 ? "a.o" : "b.o";
      files[i].target = &target;
      files[i].format = format_object;
      files[i].direction = direction_read;
      files[i].outsymbols = no_symbols;  // read already
    }
  }
  void TearDown() override {
    cref_reset();
    // The list of groups is global, so a group left here would also apply to the next test.
    nocrossref_list = nullptr;
    SizeTest::TearDown();
  }
  qel_section *section(qel_file *f, const char *name, const char *out_name, qel_section *slot) {
    *slot = qel_section{};
    slot->name = name;
    slot->owner = f;
    slot->output_section = out_section(out_name);
    // The section goes to the front of the file's list, so the last one added is visited first.
    // Its storage is the caller's slot, and a slot must not be used twice in one test.
    slot->next = f->sections;
    f->sections = slot;
    return slot;
  }
  qel_reloc *reloc_to(qel_section *in, qel_symbol *sym, qel_vma address) {
    syms.push_back(sym);
    relocs.emplace_back();
    qel_reloc *r = &relocs.back();
    *r = qel_reloc{};
    // The relocation points to an element of syms, and table entries point to elements of relocs.
    // Both are deques because push_back leaves the addresses of their elements unchanged; a vector
    // could move them. The symbol itself belongs to the caller and must outlive the check.
    r->sym_ptr_ptr = &syms.back();
    r->address = address;
    if (relocs_of(in) == nullptr)
      reloc_table.push_back({in, {}});
    relocs_of(in)->push_back(r);
    return r;
  }
  void group(std::vector<const char *> names) {
    name_list *list = nullptr;
    // Nodes are put in front of the list, so walking the names backwards leaves them in the order
    // given: .text, then .data.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      name_list *n = new name_list{list, *it};
      list = n;
    }
    lang_add_nocrossref(list);
  }

  qel_target target;
  qel_file files[2];
  qel_section secs[4];
  qel_symbol *no_symbols[1] = {nullptr};
  std::deque<qel_symbol *> syms;
  std::deque<qel_reloc> relocs;
};

TEST_F(NoCrossRefsTest, CallFromTextToDataIsProhibited) {
  qel_section *data = section(&files[0], ".data", ".data", &secs[0]);
  qel_section *text = section(&files[1], ".text", ".text", &secs[1]);
  qel_section *text_a = section(&files[0], ".text", ".text", &secs[2]);
  link_hash_entry *h = qel_link_hash_lookup(link_info.hash, "f", true, false, false);
  h->type = link_hash_defined;
  h->u.def.section = data;
  add_cref("f", &files[0], data, 0);
  add_cref("f", &files[1], qel_und_section_ptr, 0);
  // The symbol in b.o is undefined, so its own section says nothing about where `f' lives. The
  // check has to take .data from the hash entry set up above.
  qel_symbol undef_f = {&files[1], "f", 0, 0, qel_und_section_ptr, {nullptr}};
  reloc_to(text, &undef_f, 4);
  reloc_to(text, &undef_f, 12);
  // A reference from .text to .text is allowed.
  qel_symbol other = {&files[0], "g", 0, sym_global, text_a, {nullptr}};
  // The target `g' is in a.o, but both sections go to the output section .text. The relocation at
  // 20 therefore adds no third line to the expected text.
  reloc_to(text, &other, 20);
  group({".text", ".data"});
  ::testing::internal::CaptureStderr();
  check_nocrossrefs();
  EXPECT_EQ("b.o:(.text+0x4): prohibited cross reference from .text to `f' in .data\n"
            "b.o:(.text+0xc): prohibited cross reference from .text to `f' in .data\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_FALSE(config.make_executable);
}

TEST_F(NoCrossRefsTest, SectionOutsideTheGroupMayRefer) {
  qel_section *data = section(&files[0], ".data", ".data", &secs[0]);
  qel_section *other = section(&files[1], ".other", ".other", &secs[1]);
  link_hash_entry *h = qel_link_hash_lookup(link_info.hash, "f", true, false, false);
  h->type = link_hash_defined;
  h->u.def.section = data;
  add_cref("f", &files[0], data, 0);
  add_cref("f", &files[1], qel_und_section_ptr, 0);
  qel_symbol undef_f = {&files[1], "f", 0, 0, qel_und_section_ptr, {nullptr}};
  // The target `f' is in .data, which belongs to the group, but the reference comes from .other,
  // which does not. Both ends must be in the group for a report.
  reloc_to(other, &undef_f, 4);
  group({".text", ".data"});
  ::testing::internal::CaptureStderr();
  check_nocrossrefs();
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

}  // namespace
