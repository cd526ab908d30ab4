// MEMORY regions with attributes and aliases, PHDRS with every keyword, and
// overlays with their generated symbols and dot update.

#include <string>

#include "script_test_util.h"

namespace {

// Gives the first section of that name in list order, or null if there is none.
output_section_statement *section_named(const char *name) {
  for (output_section_statement *os : output_sections())
    if (std::strcmp(os->name, name) == 0)
      return os;
  return nullptr;
}

TEST_F(ScriptTest, MemoryRegionsWithAttributes) {
  // Each region uses another spelling of the two keywords, and the comma after a region is
  // optional. The K suffix multiplies by 1024, so 64K becomes 65536.
  ASSERT_EQ(0, parse_script("MEMORY {\n"
                            "  rom (rx) : ORIGIN = 0x10000, LENGTH = 64K\n"
                            "  ram (rwa!x) : org = 0x20000, len = 0x8000,\n"
                            "  io (IL) : o = 0, l = 16\n"
                            "}"));
  memory_region *rom = lang_memory_region_list;
  ASSERT_NE(nullptr, rom);
  EXPECT_STREQ("rom", rom->names.name);
  EXPECT_EQ(0x10000u, rom->origin);
  // The allocation position starts at the origin, since parsing alone places nothing in the
  // region.
  EXPECT_EQ(0x10000u, rom->current);
  EXPECT_EQ(65536u, rom->length);
  EXPECT_EQ(uint32_t(sec_readonly | sec_code), rom->flags);
  memory_region *ram = rom->next;
  // In "rwa!x" the letters before "!" set readonly, data and alloc in flags. The "!" turns the
  // letters after it into exclusions, so x lands in not_flags as sec_code and is absent from
  // flags.
  EXPECT_EQ(uint32_t(sec_readonly | sec_data | sec_alloc), ram->flags);
  EXPECT_EQ(uint32_t(sec_code), ram->not_flags);
  EXPECT_EQ(0x8000u, ram->length);
  memory_region *io = ram->next;
  EXPECT_EQ(uint32_t(sec_load), io->flags);
  EXPECT_EQ(16u, io->length);
}

TEST_F(ScriptTest, RegionAliasIsFoundByLookup) {
  ASSERT_EQ(0, parse_script("MEMORY { ram : ORIGIN = 0, LENGTH = 1K }\n"
                            "REGION_ALIAS(\"REGION_TEXT\", ram)\n"
                            "REGION_ALIAS(\"REGION_DATA\", ram)\n"
                            "SECTIONS { .text : { } > REGION_TEXT }"));
  // An alias is another name for the same memory_region, not a copy, which is why the lookup and
  // the section are compared with this pointer.
  memory_region *ram = lang_memory_region_list;
  EXPECT_EQ(ram, lang_memory_region_lookup("REGION_TEXT", false));
  EXPECT_EQ(ram, section_named(".text")->region);
  // Aliases go right after the region's own name.
  EXPECT_STREQ("REGION_DATA", ram->names.next->name);
  // Because each new alias is inserted directly behind the region's own name, the later
  // REGION_DATA comes ahead of the earlier REGION_TEXT.
  EXPECT_STREQ("REGION_TEXT", ram->names.next->next->name);
}

TEST_F(ScriptTest, RegionRedeclarationWarnsAndUndeclaredUseCreates) {
  // Capturing has to begin before the parse, since the warnings are written while the script is
  // read.
  testing::internal::CaptureStderr();
  // Three cases in one script: ram is declared twice, .a names a region that MEMORY lacks, and .b
  // names no region at all. The first two only warn, so the parse still returns 0.
  ASSERT_EQ(0, parse_script("MEMORY { ram : ORIGIN = 0, LENGTH = 1K ram : ORIGIN = 0, LENGTH = 2K }\n"
                            "SECTIONS { .a : { } > nowhere .b : { } }"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("vy:t.ld:1: warning: redeclaration of memory region `ram'"));
  EXPECT_NE(std::string::npos, err.find("warning: memory region `nowhere' not declared"));
  // "*default*" is created silently.
  EXPECT_EQ(std::string::npos, err.find("*default*"));
  memory_region *nowhere = lang_memory_region_lookup("nowhere", false);
  // A region created by use has the largest 64-bit length, so it sets no practical limit on what
  // is placed in it.
  EXPECT_EQ(~uint64_t(0), nowhere->length);
}

TEST_F(ScriptTest, LoadRegionWithoutAddressPlacesAtLoadRegion) {
  // The sections cover a load region alone, both regions, and a run region alone. With only "AT>
  // rom", .a uses rom for its run address too, instead of falling back to the default region.
  ASSERT_EQ(0, parse_script("MEMORY { rom : ORIGIN = 0, LENGTH = 1K ram : ORIGIN = 0x1000, "
                            "LENGTH = 1K }\n"
                            "SECTIONS { .a : { } AT> rom .b : { } > ram AT> rom .c : { } > ram }"));
  EXPECT_STREQ("rom", section_named(".a")->region->names.name);
  EXPECT_STREQ("rom", section_named(".a")->lma_region->names.name);
  EXPECT_STREQ("ram", section_named(".b")->region->names.name);
  // .c follows .b in ram and so inherits its load region.
  EXPECT_STREQ("rom", section_named(".c")->lma_region->names.name);
}

TEST_F(ScriptTest, BothLoadAddressAndLoadRegionIsAnError) {
  testing::internal::CaptureStderr();
  // AT(0x10) and "AT> rom" each settle the load address, so they exclude one another.
  ASSERT_EQ(0, parse_script("MEMORY { rom : ORIGIN = 0, LENGTH = 1K }\n"
                            "SECTIONS { .a : AT(0x10) { } AT> rom }"));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("section has both a load address and a load region"));
  // The error does not stop the parser, which still returned 0; the cleared make_executable is
  // what records the failure.
  EXPECT_EQ(0, config.make_executable);
}

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, RegionAliasRefusals) {
  // An alias may neither take the default region's name nor repeat a name already in use, be it
  // the region's own. Its target must exist as well: unlike "> nowhere" on a section, REGION_ALIAS
  // does not create a missing region.
  EXPECT_EXIT(parse_script("MEMORY { ram : o = 0, l = 1 } REGION_ALIAS(\"*default*\", ram)"),
              ::testing::ExitedWithCode(1), "vy:t.ld:1: error: alias for default memory region");
  EXPECT_EXIT(parse_script("MEMORY { ram : o = 0, l = 1 } REGION_ALIAS(ram , ram)"), ::testing::ExitedWithCode(1),
              "redefinition of memory region alias `ram'");
  EXPECT_EXIT(parse_script("REGION_ALIAS(a , nothing)"), ::testing::ExitedWithCode(1),
              "memory region `nothing' for alias `a' does not exist");
}

TEST_F(ScriptDeathTest, BadRegionAttributeIsFatal) {
  // The r is a valid attribute, so it is the q that makes the flags invalid.
  EXPECT_EXIT(parse_script("MEMORY { ram (rq) : o = 0, l = 1 }"), ::testing::ExitedWithCode(1),
              "invalid syntax in flags");
}

// --- PHDRS ------------------------------------------------------------------

TEST_F(ScriptTest, PhdrsWithEveryKeyword) {
  // A type is either a PT_ keyword or an integer expression, as in raw, where 0x60000000 + 1 is
  // evaluated to 0x60000001. The qualifiers FILEHDR, PHDRS, FLAGS and AT may be combined on one
  // header.
  ASSERT_EQ(0, parse_script("PHDRS {\n"
                            "  headers PT_PHDR PHDRS ;\n"
                            "  interp PT_INTERP ;\n"
                            "  text PT_LOAD FILEHDR PHDRS FLAGS(5) AT(0x1000) ;\n"
                            "  data PT_LOAD FLAGS(6);\n"
                            "  dyn PT_DYNAMIC ; note PT_NOTE ; shlib PT_SHLIB ; tls PT_TLS ;\n"
                            "  null PT_NULL ; eh PT_ZAQ_EH_FRAME ; stack PT_ZAQ_STACK ;\n"
                            "  raw 0x60000000 + 1 ;\n"
                            "}"));
  std::vector<std::pair<std::string, uint32_t>> got;
  for (phdr_entry *p = lang_phdr_list; p; p = p->next)
    got.emplace_back(p->name, p->type);
  // The list keeps script order, and the numbers are the ELF values of the types, so data repeats
  // the 1 of text.
  EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{"headers", 6},
                                                           {"interp", 3},
                                                           {"text", 1},
                                                           {"data", 1},
                                                           {"dyn", 2},
                                                           {"note", 4},
                                                           {"shlib", 5},
                                                           {"tls", 7},
                                                           {"null", 0},
                                                           {"eh", 0x6474e550},
                                                           {"stack", 0x6474e551},
                                                           {"raw", 0x60000001}}),
            got);
  phdr_entry *text = lang_phdr_list->next->next;
  EXPECT_TRUE(text->filehdr);
  EXPECT_TRUE(text->phdrs);
  // FLAGS and AT are kept as expression trees, so the pointer is checked before the constant
  // inside is read.
  ASSERT_NE(nullptr, text->flags);
  EXPECT_EQ(5u, text->flags->value.value);
  ASSERT_NE(nullptr, text->at);
  EXPECT_EQ(0x1000u, text->at->value.value);
  // The first header asks for PHDRS without FILEHDR, which shows that the two marks are set
  // independently.
  EXPECT_TRUE(lang_phdr_list->phdrs);
  EXPECT_FALSE(lang_phdr_list->filehdr);
}

TEST_F(ScriptTest, UnknownPhdrTypeAndQualifierAreReported) {
  testing::internal::CaptureStderr();
  // FILEHDR takes no argument, so "FILEHDR(1)" is a syntax error just like the unknown word BOGUS.
  // Neither ends the parse, which lets one run collect all three messages.
  ASSERT_EQ(0, parse_script("PHDRS {\n x PT_ZAQ_RELRO ;\n y PT_LOAD FILEHDR(1) BOGUS ;\n}"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("vy:t.ld:2: unknown phdr type `PT_ZAQ_RELRO' (try integer literal)"));
  EXPECT_NE(std::string::npos, err.find("vy:t.ld:3: PHDRS syntax error at `BOGUS'"));
  EXPECT_NE(std::string::npos, err.find("PHDRS syntax error at `FILEHDR'"));
  // An unknown type name leaves the header in the list with type 0, the value of PT_NULL.
  EXPECT_EQ(0u, lang_phdr_list->type);
  EXPECT_EQ(0, config.make_executable);
}

TEST_F(ScriptTest, FilehdrAfterLoadWithoutIsReportedOnce) {
  testing::internal::CaptureStderr();
  // Two earlier PT_LOAD headers lack FILEHDR when c asks for it, yet one message has to do for
  // both.
  ASSERT_EQ(0, parse_script("PHDRS { a PT_LOAD ; b PT_LOAD ; c PT_LOAD FILEHDR ; }"));
  std::string err = testing::internal::GetCapturedStderr();
  const std::string msg = "PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them";
  size_t first = err.find(msg);
  ASSERT_NE(std::string::npos, first);
  // Searching from one past the first hit finds a second copy of the message if there is one.
  EXPECT_EQ(std::string::npos, err.find(msg, first + 1));
}

TEST_F(ScriptTest, SectionPhdrNamesAreInScriptOrder) {
  // Each ":name" after the closing brace adds one entry, and the list must end after the second.
  ASSERT_EQ(0, parse_script("PHDRS { text PT_LOAD ; note PT_NOTE ; }\n"
                            "SECTIONS { .note : { *(.note*) } :text :note }"));
  phdr_name_list *p = section_named(".note")->phdrs;
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("text", p->name);
  ASSERT_NE(nullptr, p->next);
  EXPECT_STREQ("note", p->next->name);
  EXPECT_EQ(nullptr, p->next->next);
}

// --- OVERLAY ------------------------------------------------------------------

TEST_F(ScriptTest, OverlayBuildsMembersSymbolsAndDotUpdate) {
  // The first member brings its own program header and fill, while .ov2 has neither and must get
  // :ovl and 0x22 from the end of the overlay. Those come after the members are parsed, so they
  // have to be filled in afterwards.
  ASSERT_EQ(0, parse_script("MEMORY { ram : o = 0x1000, l = 1M  rom : o = 0x80000, l = 1M }\n"
                            "SECTIONS {\n"
                            "  OVERLAY 0x1000 : NOCROSSREFS AT(0x4000) SUBALIGN(16) {\n"
                            "    .ov-1 { *(.ov1) } :text =0x11\n"
                            "    .ov2 { *(.ov2) }\n"
                            "  } > ram :ovl = 0x22\n"
                            "}"));
  output_section_statement *o1 = section_named(".ov-1");
  output_section_statement *o2 = section_named(".ov2");
  ASSERT_NE(nullptr, o1);
  ASSERT_NE(nullptr, o2);
  // The first member takes the overlay's load address and is ordinary.
  EXPECT_EQ(sectype_normal, o1->sectype);
  EXPECT_EQ(sectype_overlay, o2->sectype);
  ASSERT_NE(nullptr, o1->load_base);
  EXPECT_EQ(0x4000u, o1->load_base->value.value);
  EXPECT_EQ(nullptr, o2->load_base);
  EXPECT_EQ(0x1000u, o1->addr_tree->value.value);
  // Later members start at ADDR of the first.
  ASSERT_EQ(node_name, o2->addr_tree->type.node_class);
  EXPECT_EQ(ADDR, o2->addr_tree->type.node_code);
  EXPECT_STREQ(".ov-1", o2->addr_tree->name.name);
  // SUBALIGN(16) is stored as a power of two, and 16 is 2^4.
  EXPECT_EQ(4, o1->subsection_alignment);
  // The last member moves dot past the largest member.
  EXPECT_EQ(nullptr, o1->update_dot_tree);
  ASSERT_NE(nullptr, o2->update_dot_tree);
  EXPECT_STREQ(".", o2->update_dot_tree->assign.dst);
  EXPECT_TRUE(o2->keeps_assignments);
  // The new dot is a sum whose right operand is the maximum of the member sizes. With members of
  // 0x20 and 0x30 bytes at 0x1000, dot would end at 0x1030, because the members share one address
  // range.
  EXPECT_EQ(MAX_K, o2->update_dot_tree->assign.src->binary.rhs->type.node_code);
  // Regions, fills and program headers of the overlay reach every member
  // that has none of its own.
  EXPECT_STREQ("ram", o1->region->names.name);
  EXPECT_STREQ("ram", o2->region->names.name);
  // Constants written in hexadecimal fill with their own digits.
  ASSERT_EQ(1u, o1->fill->size);
  EXPECT_EQ(0x11, o1->fill->data[0]);
  EXPECT_EQ(0x22, o2->fill->data[0]);
  EXPECT_STREQ("text", o1->phdrs->name);
  EXPECT_STREQ("ovl", o2->phdrs->name);
  // __load_start_ and __load_stop_ symbols with the clean name.
  std::vector<std::string> provides;
  for (auto *s : statements_of_kind(statement_list, stmt_assignment))
    provides.push_back(s->assignment_statement.exp->assign.dst);
  // Each member yields a start and a stop symbol in that order. Characters that cannot stand in a
  // C identifier are dropped, so .ov-1 becomes ov1.
  EXPECT_EQ((std::vector<std::string>{"__load_start_ov1", "__load_stop_ov1", "__load_start_ov2", "__load_stop_ov2"}),
            provides);
  // Index 1 picks the second assignment, __load_stop_ov1. It is a PROVIDE, so a definition in the
  // program takes precedence, and its value is an addition, the load start plus the size.
  exp_node *stop = assignment_exp(statement_list, 1);
  EXPECT_EQ(node_provide, stop->type.node_class);
  EXPECT_EQ('+', stop->assign.src->type.node_code);
  // NOCROSSREFS joins the members in one list.
  ASSERT_NE(nullptr, nocrossref_list);
  int members = 0;
  for (name_list *n = nocrossref_list->names; n; n = n->next)
    members++;
  EXPECT_EQ(2, members);
}

TEST_F(ScriptTest, SecondOverlayStartsAfresh) {
  // As the sole member, .c is both first and last, so it takes the address 0x10 and also carries
  // the dot update. Had state from the first overlay remained, .c would count as a later member
  // and start at ADDR(.a) instead.
  ASSERT_EQ(0, parse_script("SECTIONS { OVERLAY : { .a { } .b { } } OVERLAY 0x10 : { .c { } } }"));
  output_section_statement *c = section_named(".c");
  EXPECT_EQ(0x10u, c->addr_tree->value.value);
  EXPECT_NE(nullptr, c->update_dot_tree);
  // The first overlay gives no address, so its first member has no address expression.
  EXPECT_EQ(nullptr, section_named(".a")->addr_tree);
}

}  // namespace
