// The built-in scripts of the ELF emulations: their choice and their texts.
#include "vy/emul/elf-scripts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Generates the linker script texts from each emulation's constants and checks them by searching
// for substrings; no script is parsed here. The choice tests turn sets of command-line options
// into flags, let elf_choose_script pick a kind, and compare its suffix with a separate model of
// the rules. The text tests then look at what the chosen kinds contain, per emulation and per
// kind. Nearly all of them generate a fresh text through script(), while the last one uses the set
// that keeps texts for later callers.
struct emulation_scripts {
  const char *name;
  const elf_script_constants *constants;
};

const emulation_scripts all_emulations[] = {
    {"elf_i386", &elf_i386_script_constants},         {"elf_x86_64", &elf_x86_64_script_constants},
    {"elf32_x86_64", &elf32_x86_64_script_constants}, {"elf_l1om", &elf_l1om_script_constants},
    {"elf_k1om", &elf_k1om_script_constants},
};

std::string script(const elf_script_constants &k, built_in_script_kind kind) {
  return elf_generate_script(k, kind);
}

// This is a plain substring search over the whole text, so a short search string also matches
// inside longer names. Where that matters, callers add a bracket or a space.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The output section statement of the given name, from its name to the end
// of its line or of its braces.
std::string output_section(const std::string &text, const std::string &name) {
  // The two-space indent and the trailing space pin the search to the start of a statement: ".got"
  // does not find ".got.plt", nor a pattern such as *(.got) inside another section.
  size_t at = text.find("\n  " + name + " ");
  if (at == std::string::npos)
    return {};
  // Since at is the newline before the name, the search for the end of the first line starts one
  // character further on.
  size_t end = text.find("\n  }", at);
  size_t line_end = text.find('\n', at + 1);
  // A statement whose first line ends in "}" is complete on that line. Without this case the end
  // would be the closing brace of some later section, and the result would take in everything
  // between.
  if (text.compare(line_end - 1, 1, "}") == 0 || end == std::string::npos)
    end = line_end;
  // The length includes the newline at end. A one-line statement thus comes back whole with its
  // newline, and a longer one stops just before its closing brace.
  return text.substr(at + 1, end - at);
}

// The options that choose a script, as the command line sets them.
struct option_set {
  // Bits 0 to 8 of the loop counter in the combination test fill these in the order r, Ur, N, n,
  // pie, shared, combreloc, relro, now.
  bool r, Ur, N, n, pie, shared, combreloc, relro, now;
};

script_choice_flags flags_for(const option_set &o) {
  script_choice_flags f{};
  // Ur is relocatable output with constructors built as well, so it sets both flags while r sets
  // just this one.
  f.relocatable = o.r || o.Ur;
  f.build_constructors = o.Ur;
  f.text_read_only = !o.N;
  // Either option turns off page alignment of the data, but only N also makes the text writable;
  // that difference is what separates xbn from xn.
  f.page_align_data = !o.N && !o.n;
  f.pie = o.pie;
  f.shared = o.shared || o.pie;  // a position-independent executable is linked as shared
  f.combreloc = o.combreloc;
  f.relro = o.relro;
  f.bind_now = o.now;
  return f;
}

// What a user reads in the options table: the kind of output first, then
// the layout; relocatable beats everything, -N beats -n, and the w scripts
// need all three of combreloc, relro and now.
std::string expected_suffix(const option_set &o) {
  // The order of these tests is the precedence itself. Moving the N test below the pie and shared
  // ones, for instance, would expect "xs" for -shared with -N, where "xbn" is right.
  if (o.Ur)
    return "xu";
  if (o.r)
    return "xr";
  if (o.N)
    return "xbn";
  if (o.n)
    return "xn";
  // pie is asked first, so giving both pie and shared means "xd".
  std::string base = o.pie ? "xd" : o.shared ? "xs" : "x";
  if (!o.combreloc)
    return base;
  // Reached only with combreloc on. With relro but not now, a shared object gets "xsc"; with both
  // it gets "xsw".
  if (o.relro && o.now)
    return base + "w";
  return base + "c";
}

}  // namespace

// Catches a wrong precedence among the selection rules (for instance a w
// script chosen without -z relro, or -shared beating -N).
TEST(ScriptChoice, EveryOptionCombinationGivesTheDocumentedScript) {
  // Nine on-off options give 2^9 = 512 combinations, and the loop goes through them all,
  // contradictory ones included.
  for (unsigned bits = 0; bits < 512; bits++) {
    option_set o{};
    o.r = bits & 1;
    o.Ur = bits & 2;
    o.N = bits & 4;
    o.n = bits & 8;
    o.pie = bits & 16;
    o.shared = bits & 32;
    o.combreloc = bits & 64;
    o.relro = bits & 128;
    // A nonzero result converts to true whatever its size, so 256 is not cut down to a low byte.
    o.now = bits & 256;
    built_in_script_kind kind = elf_choose_script(flags_for(o));
    ASSERT_EQ(expected_suffix(o), built_in_script_suffix(kind)) << "options " << bits;
    std::string text = script(elf_x86_64_script_constants, kind);
    // Ties the text to the kind: a generator that mixed up two kinds would show the wrong first
    // line even if the choice was right.
    ASSERT_EQ(0u, text.find(std::string("/* ") + built_in_script_first_line(kind) + " */\n")) << "options " << bits;
  }
}

TEST(ScriptChoice, DriverDefaultsGiveTheCombrelocExecutableScript) {
  script_choice_flags f{};
  // The flags left false matter too: without relro and bind_now the combined script is xc and not
  // xw.
  f.text_read_only = f.page_align_data = f.combreloc = true;
  EXPECT_EQ(script_xc, elf_choose_script(f));
  EXPECT_EQ(0u, script(elf_x86_64_script_constants, script_xc)
                    .find("/* Script for -z combreloc: combine and sort reloc sections */"));
}

// Catches two kinds that share one text, or a template switch that has no
// effect for some emulation.
TEST(ScriptTexts, ThirteenDistinctTextsPerEmulation) {
  for (const emulation_scripts &e : all_emulations) {
    // The set starts empty for each emulation, so texts are compared between kinds and not across
    // emulations.
    std::set<std::string> seen;
    for (int i = 0; i < built_in_script_count; i++) {
      std::string text = script(*e.constants, built_in_script_kind(i));
      // xn differs from x only by its first line.
      std::string body = text.substr(text.find('\n'));
      // With the first line cut off, the xn body equals the x body, and the insert below would
      // report a duplicate. The tag keeps the two apart.
      if (i == script_xn)
        body += "xn";
      EXPECT_TRUE(seen.insert(body).second) << e.name << " " << built_in_script_suffix(built_in_script_kind(i));
    }
  }
}

TEST(ScriptTexts, EveryTextIsBalanced) {
  for (const emulation_scripts &e : all_emulations)
    for (int i = 0; i < built_in_script_count; i++) {
      std::string text = script(*e.constants, built_in_script_kind(i));
      int braces = 0, parens = 0;
      for (char c : text) {
        braces += c == '{' ? 1 : c == '}' ? -1 : 0;
        parens += c == '(' ? 1 : c == ')' ? -1 : 0;
        // Checked at each character because the final sum can't show order: "}{" also adds up to 0
        // but closes a brace that was never opened.
        ASSERT_GE(braces, 0);
        ASSERT_GE(parens, 0);
      }
      EXPECT_EQ(0, braces) << e.name << i;
      EXPECT_EQ(0, parens) << e.name << i;
    }
}

TEST(ScriptTexts, PerEmulationConstants) {
  struct row {
    const elf_script_constants *k;
    // A null first_dir means that the script must have no SEARCH_DIR line at all.
    const char *format, *arch, *start, *first_dir, *relro_end;
  } rows[] = {
      {&elf_i386_script_constants, "\"elf32-i386\"", "OUTPUT_ARCH(i386)", "0x08048000",
       "SEARCH_DIR(\"=/usr/local/lib32\")", "SIZEOF (.got.plt) >= 12 ? 12 : 0"},
      {&elf_x86_64_script_constants, "\"elf64-x86-64\"", "OUTPUT_ARCH(i386:x86-64)", "0x400000",
       "SEARCH_DIR(\"=/usr/local/lib64\")", "SIZEOF (.got.plt) >= 24 ? 24 : 0"},
      {&elf32_x86_64_script_constants, "\"elf32-x86-64\"", "OUTPUT_ARCH(i386:x64-32)", "0x400000",
       "SEARCH_DIR(\"=/usr/local/libx32\")", "SIZEOF (.got.plt) >= 24 ? 24 : 0"},
      {&elf_l1om_script_constants, "\"elf64-l1om\"", "OUTPUT_ARCH(l1om)", "0x400000", nullptr,
       "SIZEOF (.got.plt) >= 24 ? 24 : 0"},
      {&elf_k1om_script_constants, "\"elf64-k1om\"", "OUTPUT_ARCH(k1om)", "0x400000", nullptr,
       "SIZEOF (.got.plt) >= 24 ? 24 : 0"},
  };
  for (const row &r : rows) {
    std::string x = script(*r.k, script_x);
    std::string f = r.format;
    // The linker script command takes three formats, for default, big-endian and little-endian
    // output; these emulations name the same one each time.
    EXPECT_TRUE(contains(x, "OUTPUT_FORMAT(" + f + ", " + f + ",\n              " + f + ")"));
    EXPECT_TRUE(contains(x, r.arch));
    EXPECT_TRUE(contains(x, std::string("SEGMENT_START(\"text-segment\", ") + r.start + ")"));
    EXPECT_TRUE(contains(x, r.relro_end));
    if (r.first_dir)
      EXPECT_TRUE(contains(x, r.first_dir));
    else
      EXPECT_FALSE(contains(x, "SEARCH_DIR"));
    EXPECT_TRUE(contains(x, "ENTRY(_start)"));
  }
  std::string x32 = script(elf32_x86_64_script_constants, script_x);
  // The x32 script mixes both worlds: its alignment is 32 / 8 = 4 bytes where x86-64 has 64 / 8 =
  // 8, but it has the large-model .lbss section that i386 lacks.
  EXPECT_TRUE(contains(x32, "ALIGN(. != 0 ? 32 / 8 : 1)"));
  EXPECT_TRUE(contains(x32, ".lbss"));
  EXPECT_TRUE(contains(script(elf_x86_64_script_constants, script_x), "ALIGN(64 / 8)"));
  EXPECT_FALSE(contains(script(elf_i386_script_constants, script_x), ".lbss"));
}

// Array priorities are written without zero padding (.init_array.101,
// .init_array.1000): sorting those inputs by name runs constructors in the
// wrong order. .ctors.N/.dtors.N are zero-padded 65535-minus-priority names
// walked from the other end: only sorting them by name keeps priority order.
TEST(ScriptTexts, PriorityTablesSortTheWayTheyAreWalked) {
  for (const emulation_scripts &e : all_emulations)
    for (built_in_script_kind kind : {script_x, script_xc, script_xd, script_xs, script_xsw}) {
      std::string text = script(*e.constants, kind);
      for (const char *table : {".init_array", ".fini_array"}) {
        std::string t = table;
        EXPECT_TRUE(contains(text, "SORT_BY_INIT_PRIORITY(" + t + ".*)")) << e.name << t;
        // The required form does not rule out the other, so each is checked. "SORT(" needs its
        // bracket right after the T and so never matches inside SORT_BY_INIT_PRIORITY.
        EXPECT_FALSE(contains(text, "SORT(" + t + ".*)")) << e.name << t;
      }
      for (const char *table : {".ctors", ".dtors"}) {
        std::string t = table;
        EXPECT_TRUE(contains(text, "SORT(" + t + ".*)")) << e.name << t;
        EXPECT_FALSE(contains(text, "SORT_BY_INIT_PRIORITY(" + t + ".*)")) << e.name << t;
      }
    }
}

TEST(ScriptTexts, SharedObjectsHaveNoInterpreterAndNoArrayBounds) {
  for (const emulation_scripts &e : all_emulations)
    for (built_in_script_kind kind : {script_xs, script_xsc, script_xsw}) {
      std::string text = script(*e.constants, kind);
      EXPECT_FALSE(contains(text, ".interp")) << e.name;
      EXPECT_FALSE(contains(text, "PROVIDE_HIDDEN")) << e.name;
      EXPECT_FALSE(contains(text, "__executable_start")) << e.name;
      // The array contents are still kept in a shared object; what goes is the pair of hidden
      // symbols around them.
      EXPECT_TRUE(contains(text, "KEEP (*(.init_array))")) << e.name;
      // The base address is 0, not the start address of an executable, because the loader decides
      // where a shared object lands.
      EXPECT_TRUE(contains(text, "SEGMENT_START(\"text-segment\", 0) + SIZEOF_HEADERS")) << e.name;
    }
  for (const emulation_scripts &e : all_emulations) {
    // A position-independent executable falls between the two: it has an interpreter and array
    // bounds like an executable, but no __executable_start, like a shared object.
    std::string pie = script(*e.constants, script_xdc);
    EXPECT_TRUE(contains(pie, ".interp")) << e.name;
    EXPECT_TRUE(contains(pie, "__init_array_start")) << e.name;
    EXPECT_FALSE(contains(pie, "__executable_start")) << e.name;
  }
}

TEST(ScriptTexts, WScriptsKeepTheWholeGotInRelro) {
  for (const emulation_scripts &e : all_emulations)
    for (built_in_script_kind kind : {script_xw, script_xdw, script_xsw}) {
      std::string text = script(*e.constants, kind);
      // The procedure linkage part comes first within the one .got section, so the read-only
      // region can end after all of it.
      EXPECT_TRUE(contains(output_section(text, ".got"), "*(.got.plt) *(.igot.plt) *(.got) *(.igot)")) << e.name;
      EXPECT_TRUE(contains(text, "DATA_SEGMENT_RELRO_END (0, .)")) << e.name;
      // An empty result means there is no such output section; its input is gathered into .got
      // above.
      EXPECT_TRUE(output_section(text, ".got.plt").empty()) << e.name;
    }
}

TEST(ScriptTexts, CombinedRelocationSections) {
  std::string i386 = script(elf_i386_script_constants, script_xc);
  // i386 names its relocation sections .rel, while the other emulations tested below use .rela.
  std::string dyn = output_section(i386, ".rel.dyn");
  EXPECT_TRUE(contains(dyn, "*(.rel.data.rel.ro .rel.data.rel.ro.* .rel.zaq.linkonce.d.rel.ro.*)"));
  EXPECT_TRUE(contains(dyn, "*(.rel.ifunc)"));
  // In the combined script the relocations for .text go into .rel.dyn, so they no longer have an
  // output section of their own.
  EXPECT_TRUE(output_section(i386, ".rel.text").empty());
  EXPECT_TRUE(contains(output_section(i386, ".rel.plt"), "PROVIDE_HIDDEN (__rel_iplt_start = .);"));

  // x86-64 leaves .rela.data.rel.ro to the orphan rules.
  std::string x86_64 = script(elf_x86_64_script_constants, script_xc);
  dyn = output_section(x86_64, ".rela.dyn");
  EXPECT_FALSE(contains(dyn, "data.rel.ro"));
  EXPECT_FALSE(contains(x86_64, ".rela.data.rel.ro"));
  // Should .rela.lrodata be missing, find gives npos, the largest value, and the comparison fails
  // as well.
  EXPECT_LT(dyn.find(".rela.lrodata"), dyn.find(".rela.ifunc"));
  EXPECT_TRUE(contains(output_section(x86_64, ".rela.plt"), "__rela_iplt_start"));

  for (const elf_script_constants *k : {&elf_l1om_script_constants, &elf_k1om_script_constants}) {
    std::string l1om = script(*k, script_xc);
    dyn = output_section(l1om, ".rela.dyn");
    EXPECT_FALSE(contains(l1om, ".rela.ifunc"));
    // The first pair of symbols has nothing between it, so the __rel range is empty, while the
    // __rela pair encloses the .rela.iplt input. One literal is used so that the order of the
    // lines is checked too.
    EXPECT_TRUE(contains(dyn, "PROVIDE_HIDDEN (__rel_iplt_start = .);\n"
                              "    PROVIDE_HIDDEN (__rel_iplt_end = .);\n"
                              "    PROVIDE_HIDDEN (__rela_iplt_start = .);\n"
                              "    *(.rela.iplt)\n"
                              "    PROVIDE_HIDDEN (__rela_iplt_end = .);"));
    // Compared as a whole statement, final newline included, so extra patterns or symbols inside
    // the braces would fail.
    EXPECT_EQ("  .rela.plt       : { *(.rela.plt) }\n", output_section(l1om, ".rela.plt"));
    EXPECT_EQ("  .plt            : { *(.plt) }\n", output_section(l1om, ".plt"));
    EXPECT_EQ("  .iplt           : { *(.iplt) }\n", output_section(l1om, ".iplt"));
    std::string sep = script(*k, script_x);
    EXPECT_TRUE(contains(output_section(sep, ".rela.iplt"), "__rela_iplt_start"));
    // The space after each name keeps the search on output section names and away from patterns
    // such as *(.rela.plt).
    EXPECT_LT(sep.find(".rela.iplt "), sep.find(".rela.plt "));
  }
}

TEST(ScriptTexts, RelocatableScriptsUsePlainNamesAtZero) {
  for (const emulation_scripts &e : all_emulations) {
    std::string xr = script(*e.constants, script_xr);
    std::string xu = script(*e.constants, script_xu);
    // Searched in the whole text, not only as section names. ".init_array" does not match inside
    // ".preinit_array", which the script does contain, because of the leading dot.
    for (const char *absent : {"ENTRY", "SEARCH_DIR", "/DISCARD/", "_edata", "_end", "__bss_start", "DATA_SEGMENT",
                               ".init_array", "SORT(CONSTRUCTORS)", "etext"})
      EXPECT_FALSE(contains(xr, absent)) << e.name << " " << absent;
    for (const char *absent : {".fini_array", ".ctors", ".dtors", ".data.rel.ro"})
      EXPECT_TRUE(output_section(xr, absent).empty()) << e.name << " " << absent;
    // The 0 before the colon is the section's address. The build-ID note and .eh_frame_hdr,
    // checked next, have none.
    EXPECT_TRUE(contains(xr, "  .text           0 :\n  {\n    *(.text .stub)")) << e.name;
    EXPECT_TRUE(contains(xr, "  .note.zaq.build-id : {")) << e.name;
    EXPECT_TRUE(contains(xr, "  .eh_frame_hdr   : {")) << e.name;
    EXPECT_TRUE(contains(xr, ".preinit_array  0 : { KEEP (*(.preinit_array)) }")) << e.name;
    // CONSTRUCTORS is what sets xu apart here: the list above requires it to be absent from xr.
    EXPECT_TRUE(contains(xu, "*(.data)\n    SORT(CONSTRUCTORS)")) << e.name;
  }
}

TEST(ScriptTexts, NoDataAlignmentForMixedTextAndData) {
  std::string xbn = script(elf_i386_script_constants, script_xbn);
  EXPECT_FALSE(contains(xbn, "DATA_SEGMENT"));
  // Where other scripts compute an aligned data address, this one assigns the location counter to
  // itself, so data follows the text directly.
  EXPECT_TRUE(contains(xbn, "  . = .;\n  .eh_frame       : ONLY_IF_RW"));
  std::string x = script(elf_i386_script_constants, script_x);
  std::string xn = script(elf_i386_script_constants, script_xn);
  EXPECT_EQ(x.substr(x.find('\n')), xn.substr(xn.find('\n')));
}

// Texts are made once per emulation and stay put: the driver keeps the
// pointer it was given, also when another kind is made later.
TEST(ScriptTexts, SetKeepsItsTexts) {
  built_in_script_set set{};
  const char *first = built_in_script_text(set, elf_k1om_script_constants, script_xsc);
  // Both sides are char pointers, so this compares addresses: the second request must return the
  // stored text, not an equal copy.
  EXPECT_EQ(first, built_in_script_text(set, elf_k1om_script_constants, script_xsc));
  EXPECT_TRUE(contains(first, "OUTPUT_ARCH(k1om)"));
  const char *other = built_in_script_text(set, elf_k1om_script_constants, script_xr);
  // Wrapped in a string to compare contents, since the freshly generated text lives at another
  // address.
  EXPECT_EQ(std::string(other), script(elf_k1om_script_constants, script_xr));
  EXPECT_EQ(first, built_in_script_text(set, elf_k1om_script_constants, script_xsc));
  // The pointer could stay the same while the memory behind it changed, so the contents are
  // compared again after the second kind was made.
  EXPECT_EQ(std::string(first), script(elf_k1om_script_constants, script_xsc));
}
