// Routines the back ends call while sizing: copy-relocation placement (a
// symbol placed with too large an alignment wastes space, too small breaks
// the program), whether a reference binds locally, and the TLS section.
#include <gtest/gtest.h>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"

namespace {

using elflinktest::elf_link_fixture;

TEST_F(elf_link_fixture, copy_relocated_symbol_takes_the_alignment_its_value_allows) {
  open_output("elf64-x86-64", "out");
  qel_section *data = qel_make_section_anyway_with_flags(out, ".data", sec_alloc);
  qel_section *dynbss = qel_make_section_anyway_with_flags(out, ".dynbss", sec_alloc);
  data->alignment_power = 4;
  dynbss->size = 3;
  link_hash_entry *h = qel_link_hash_lookup(info.hash, "environ", true, false, false);
  h->type = link_hash_defined;
  h->u.def.section = data;
  h->u.def.value = 0x1004;
  elf_entry(h)->size = 8;
  ASSERT_TRUE(_qel_elf_adjust_dynamic_copy(elf_entry(h), dynbss));
  EXPECT_EQ(dynbss->alignment_power, 2u);
  EXPECT_EQ(h->u.def.section, dynbss);
  EXPECT_EQ(h->u.def.value, 4u);
  EXPECT_EQ(dynbss->size, 12u);
}

TEST_F(elf_link_fixture, tls_section_alignment_covers_the_whole_tls_run) {
  open_output("elf64-x86-64", "out");
  qel_make_section_anyway_with_flags(out, ".text", sec_alloc);
  qel_section *tdata = qel_make_section_anyway_with_flags(out, ".tdata", sec_alloc | sec_thread_local);
  qel_section *tbss = qel_make_section_anyway_with_flags(out, ".tbss", sec_alloc | sec_thread_local);
  qel_section *after = qel_make_section_anyway_with_flags(out, ".late", sec_alloc | sec_thread_local);
  qel_make_section_anyway_with_flags(out, ".data", sec_alloc);
  (void)after;
  tdata->alignment_power = 2;
  tbss->alignment_power = 5;
  EXPECT_EQ(_qel_elf_tls_setup(out, &info), tdata);
  EXPECT_EQ(tdata->alignment_power, 5u);
  EXPECT_EQ(htab()->tls_section, tdata);
}

struct refs_case {
  const char *what;
  unsigned vis;
  bool def_regular, forced_local, dynamic_index, executable, symbolic, function, local_protected;
  bool expect;
};

TEST_F(elf_link_fixture, references_bind_locally_by_visibility_and_output) {
  open_output("elf64-x86-64", "out");
  qel_section *text = qel_make_section_anyway_with_flags(out, ".text", sec_alloc);
  refs_case cases[] = {
      {"hidden", STV_HIDDEN, false, false, true, false, false, false, false, true},
      {"from a shared object", STV_DEFAULT, false, false, true, false, false, false, false, false},
      {"no dynamic index", STV_DEFAULT, true, false, false, false, false, false, false, true},
      {"executable", STV_DEFAULT, true, false, true, true, false, false, false, true},
      {"shared, default", STV_DEFAULT, true, false, true, false, false, false, false, false},
      {"shared, -Bsymbolic", STV_DEFAULT, true, false, true, false, true, false, false, true},
      {"protected data", STV_PROTECTED, true, false, true, false, false, false, false, true},
      {"protected function", STV_PROTECTED, true, false, true, false, false, true, false, false},
      {"protected function, local_protected", STV_PROTECTED, true, false, true, false, false, true, true, true},
  };
  int n = 0;
  for (const refs_case &c : cases) {
    names.push_back("sym" + std::to_string(n++));
    link_hash_entry *h = qel_link_hash_lookup(info.hash, names.back().c_str(), true, false, false);
    h->type = link_hash_defined;
    h->u.def.section = text;
    elf_link_hash_entry *eh = elf_entry(h);
    eh->sym_other = (uint8_t)c.vis;
    eh->def_regular = c.def_regular;
    eh->def_dynamic = !c.def_regular;
    eh->forced_local = c.forced_local;
    eh->dynindx = c.dynamic_index ? 1 : -1;
    eh->sym_type = c.function ? STT_FUNC : STT_OBJECT;
    info.executable = c.executable;
    info.shared = !c.executable;
    info.symbolic = c.symbolic;
    EXPECT_EQ(_qel_elf_symbol_refs_local_p(eh, &info, c.local_protected), c.expect) << c.what;
  }
}

}  // namespace

namespace {

using elflinktest::elf_link_fixture;

TEST_F(elf_link_fixture, dynamic_reloc_section_is_made_once_per_input_section) {
  open_output("elf64-x86-64", "out");
  qel_file *in = open_input(compile("r.c", "int v = 1;\n"), "elf64-x86-64");
  ASSERT_NE(in, nullptr);
  qel_section *data = qel_get_section_by_name(in, ".data");
  ASSERT_NE(data, nullptr);
  qel_section *r = _qel_elf_make_dynamic_reloc_section(data, in, 3, in, true);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, ".rela.data");
  EXPECT_EQ(r->alignment_power, 3u);
  EXPECT_NE(r->flags & sec_alloc, 0u);
  EXPECT_NE(r->flags & sec_linker_created, 0u);
  EXPECT_EQ(_qel_elf_make_dynamic_reloc_section(data, in, 3, in, true), r);
  EXPECT_EQ(_qel_elf_get_dynamic_reloc_section(in, data, true), r);
}

}  // namespace
