// The built-in default scripts of the ELF emulations: one template, filled
// per emulation and per kind of output.
#include "vy/emul/elf-scripts.h"

#include <string_view>
#include <vector>

namespace {

// What distinguishes the thirteen scripts of one emulation.
struct script_variant {
  bool relocatable;    // xr, xu
  bool constructors;   // xu
  bool pie;            // xd*
  bool shared;         // xs*
  bool combreloc;      // x?c, x?w
  bool relro_now;      // x?w: the whole GOT inside the relro region
  bool no_data_align;  // xbn
};

script_variant variant_of(built_in_script_kind kind) {
  script_variant v{};
  switch (kind) {
  case script_xu: v.relocatable = v.constructors = true; break;
  case script_xr: v.relocatable = true; break;
  case script_xbn: v.no_data_align = true; break;
  case script_xn: break;
  case script_xdw: v.pie = v.combreloc = v.relro_now = true; break;
  case script_xdc: v.pie = v.combreloc = true; break;
  case script_xd: v.pie = true; break;
  case script_xsw: v.shared = v.combreloc = v.relro_now = true; break;
  case script_xsc: v.shared = v.combreloc = true; break;
  case script_xs: v.shared = true; break;
  case script_xw: v.combreloc = v.relro_now = true; break;
  case script_xc: v.combreloc = true; break;
  case script_x:
  case built_in_script_count: break;
  }
  return v;
}

// One relocation output section of the separate (not combreloc) layout.
struct reloc_row {
  const char *base;      // ".text" for .rel.text
  const char *linkonce;  // linkonce letters, null when the row has only its own name
  bool data_rel_ro;      // left out of .rela.dyn (but not of .rel.dyn)
  bool large;            // only with the large-model sections
  bool ifunc;            // absent when .rela.iplt is an output section of its own
};

// In the order of the separate layout; .rel.dyn and .rela.dyn take the
// same order.
const reloc_row reloc_rows[] = {
    {".init", nullptr, false, false, false},
    {".text", "t", false, false, false},
    {".fini", nullptr, false, false, false},
    {".rodata", "r", false, false, false},
    {".data.rel.ro", "d.rel.ro", true, false, false},
    {".data", "d", false, false, false},
    {".tdata", "td", false, false, false},
    {".tbss", "tb", false, false, false},
    {".ctors", nullptr, false, false, false},
    {".dtors", nullptr, false, false, false},
    {".got", nullptr, false, false, false},
    {".bss", "b", false, false, false},
    {".ldata", "l", false, true, false},
    {".lbss", "lb", false, true, false},
    {".lrodata", "lr", false, true, false},
    {".ifunc", nullptr, false, false, true},
};

class script_writer {
public:
  script_writer(const elf_script_constants &k, const script_variant &v) : k_(k), v_(v) {}

  std::string take() { return std::move(text_); }

  void line(std::string_view s) {
    text_ += s;
    text_ += '\n';
  }

  // An output section statement. The address is empty for none; relocatable
  // scripts place every section at 0 unless told otherwise.
  void section(std::string_view name, const std::vector<std::string> &contents, std::string_view constraint = {}) {
    section_at(name, v_.relocatable ? "0" : "", contents, constraint);
  }

  void section_at(std::string_view name, std::string_view address, const std::vector<std::string> &contents,
                  std::string_view constraint = {}) {
    std::string head = "  ";
    head += name;
    head += ' ';
    while (head.size() < 18)
      head += ' ';
    if (!address.empty()) {
      head += address;
      head += ' ';
    }
    head += ':';
    if (!constraint.empty()) {
      head += ' ';
      head += constraint;
    }
    if (contents.size() == 1) {
      line(head + " { " + *contents.begin() + " }");
      return;
    }
    line(head);
    line("  {");
    for (const std::string &c : contents)
      line("    " + c);
    line("  }");
  }

  const elf_script_constants &k() const { return k_; }
  const script_variant &v() const { return v_; }

  // ".rel" or ".rela".
  std::string rel() const { return k_.rela ? ".rela" : ".rel"; }
  std::string word_align_nonzero() const { return ". = ALIGN(. != 0 ? " + std::to_string(k_.word_bits) + " / 8 : 1);"; }
  std::string word_align() const { return ". = ALIGN(" + std::to_string(k_.word_bits) + " / 8);"; }
  // PROVIDE_HIDDEN statements appear in executables only.
  bool hidden_symbols() const { return !v_.shared && !v_.relocatable; }

private:
  const elf_script_constants &k_;
  const script_variant &v_;
  std::string text_;
};

std::string reloc_patterns(const script_writer &w, const reloc_row &row) {
  std::string r = w.rel();
  if (row.linkonce == nullptr || w.v().relocatable)
    return "*(" + r + row.base + ")";
  return "*(" + r + row.base + " " + r + row.base + ".* " + r + ".zaq.linkonce." + row.linkonce + ".*)";
}

bool row_present(const script_writer &w, const reloc_row &row) {
  if (row.large && !w.k().large_model)
    return false;
  if (row.ifunc && w.k().separate_iplt)
    return false;
  return true;
}

std::string provide_hidden(std::string_view symbol) {
  return "PROVIDE_HIDDEN (" + std::string(symbol) + " = .);";
}

void write_header(script_writer &w, built_in_script_kind kind) {
  const elf_script_constants &k = w.k();
  w.line(std::string("/* ") + built_in_script_first_line(kind) + " */");
  w.line("/* The default layout of this emulation's output; the first line names the");
  w.line("   options that choose it. */");
  std::string format = std::string("\"") + k.output_format + "\"";
  w.line("OUTPUT_FORMAT(" + format + ", " + format + ",");
  w.line("              " + format + ")");
  w.line(std::string("OUTPUT_ARCH(") + k.output_arch + ")");
  if (w.v().relocatable)
    return;
  w.line("ENTRY(_start)");
  if (k.lib_suffix == nullptr)
    return;
  std::string lib = k.lib_suffix;
  w.line("SEARCH_DIR(\"/opt/ferrow-tiny/1.4.1/sysroots/i686-dunorsdk-mingw32/usr/"
         "i586-dunor-linux-uclibc/" +
         lib + "\"); SEARCH_DIR(\"=/usr/local/" + lib + "\"); SEARCH_DIR(\"=/" + lib + "\"); SEARCH_DIR(\"=/usr/" +
         lib + "\"); SEARCH_DIR(\"=/usr/local/lib\"); SEARCH_DIR(\"=/lib\"); SEARCH_DIR(\"=/usr/lib\");");
}

void write_text_start(script_writer &w) {
  const script_variant &v = w.v();
  if (v.relocatable)
    return;
  w.line("  /* Read-only sections, merged into the text segment.  */");
  if (v.pie || v.shared) {
    w.line("  . = SEGMENT_START(\"text-segment\", 0) + SIZEOF_HEADERS;");
    return;
  }
  std::string start = std::string("SEGMENT_START(\"text-segment\", ") + w.k().text_start + ")";
  w.line("  PROVIDE (__executable_start = " + start + "); . = " + start + " + SIZEOF_HEADERS;");
}

void write_dynamic_tables(script_writer &w) {
  if (!w.v().shared)
    w.section(".interp", {"*(.interp)"});
  w.section_at(".note.zaq.build-id", "", {"*(.note.zaq.build-id)"});
  w.section(".hash", {"*(.hash)"});
  w.section(".zaq.hash", {"*(.zaq.hash)"});
  w.section(".dynsym", {"*(.dynsym)"});
  w.section(".dynstr", {"*(.dynstr)"});
  w.section(".zaq.version", {"*(.zaq.version)"});
  w.section(".zaq.version_d", {"*(.zaq.version_d)"});
  w.section(".zaq.version_r", {"*(.zaq.version_r)"});
}

void write_relocations(script_writer &w) {
  const script_variant &v = w.v();
  const elf_script_constants &k = w.k();
  std::string r = w.rel();
  std::string bound = k.rela ? "__rela_iplt" : "__rel_iplt";
  if (v.combreloc) {
    std::vector<std::string> dyn;
    for (const reloc_row &row : reloc_rows) {
      if (!row_present(w, row))
        continue;
      // .rela.data.rel.ro stays out of .rela.dyn; .rel.dyn takes it.
      if (row.data_rel_ro && k.rela)
        continue;
      dyn.push_back(reloc_patterns(w, row));
    }
    if (k.separate_iplt) {
      if (w.hidden_symbols()) {
        dyn.push_back(provide_hidden("__rel_iplt_start"));
        dyn.push_back(provide_hidden("__rel_iplt_end"));
        dyn.push_back(provide_hidden("__rela_iplt_start"));
      }
      dyn.push_back("*(.rela.iplt)");
      if (w.hidden_symbols())
        dyn.push_back(provide_hidden("__rela_iplt_end"));
    }
    w.section(r + ".dyn", dyn);
  } else {
    for (const reloc_row &row : reloc_rows) {
      if (!row_present(w, row))
        continue;
      w.section(r + row.base, {reloc_patterns(w, row)});
    }
    if (k.separate_iplt) {
      if (w.hidden_symbols())
        w.section(".rela.iplt",
                  {provide_hidden("__rela_iplt_start"), "*(.rela.iplt)", provide_hidden("__rela_iplt_end")});
      else
        w.section(".rela.iplt", {"*(.rela.iplt)"});
    }
  }
  // .rel.plt stays separate in every layout; nothing may follow it among the
  // relocation sections, or the dynamic tags would cover foreign entries.
  if (k.separate_iplt || v.relocatable)
    w.section(r + ".plt", {"*(" + r + ".plt)"});
  else if (w.hidden_symbols())
    w.section(r + ".plt", {"*(" + r + ".plt)", provide_hidden(bound + "_start"), "*(" + r + ".iplt)",
                           provide_hidden(bound + "_end")});
  else
    w.section(r + ".plt", {"*(" + r + ".plt)", "*(" + r + ".iplt)"});
}

void write_code(script_writer &w) {
  const script_variant &v = w.v();
  w.section(".init", {"KEEP (*(SORT_NONE(.init)))"});
  if (w.k().separate_iplt) {
    w.section(".plt", {"*(.plt)"});
    w.section(".iplt", {"*(.iplt)"});
  } else {
    w.section(".plt", {"*(.plt) *(.iplt)"});
  }
  if (v.relocatable)
    w.section(".text", {"*(.text .stub)", "/* .zaq.warning sections become link warnings.  */", "*(.zaq.warning)"});
  else
    w.section(".text",
              {"*(.text.unlikely .text.*_unlikely)", "*(.text.exit .text.exit.*)", "*(.text.startup .text.startup.*)",
               "*(.text.hot .text.hot.*)", "*(.text .stub .text.* .zaq.linkonce.t.*)",
               "/* .zaq.warning sections become link warnings.  */", "*(.zaq.warning)"});
  w.section(".fini", {"KEEP (*(SORT_NONE(.fini)))"});
  if (!v.relocatable) {
    w.line("  PROVIDE (__etext = .);");
    w.line("  PROVIDE (_etext = .);");
    w.line("  PROVIDE (etext = .);");
  }
}

void write_read_only_data(script_writer &w) {
  bool plain = w.v().relocatable;
  w.section(".rodata", {plain ? "*(.rodata)" : "*(.rodata .rodata.* .zaq.linkonce.r.*)"});
  w.section(".rodata1", {"*(.rodata1)"});
  w.section_at(".eh_frame_hdr", "", {"*(.eh_frame_hdr)"});
  w.section(".eh_frame", {"KEEP (*(.eh_frame))"}, "ONLY_IF_RO");
  w.section(".ruv_except_table", {"*(.ruv_except_table .ruv_except_table.*)"}, "ONLY_IF_RO");
  w.section(".exception_ranges", {"*(.exception_ranges .exception_ranges*)"}, "ONLY_IF_RO");
}

void write_data_segment_start(script_writer &w) {
  const script_variant &v = w.v();
  if (v.relocatable)
    return;
  w.line("  /* The data segment starts on the next page, at the same offset within it.  */");
  if (v.no_data_align) {
    w.line("  . = .;");
    return;
  }
  w.line("  . = ALIGN (CONSTANT (MAXPAGESIZE)) - ((CONSTANT (MAXPAGESIZE) - .) & "
         "(CONSTANT (MAXPAGESIZE) - 1)); . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), "
         "CONSTANT (COMMONPAGESIZE));");
}

// Constructor and destructor tables. .init_array.N and .fini_array.N carry
// the priority itself, unpadded: they are sorted by the numeric priority, so
// that .init_array.101 runs before .init_array.1000. .ctors.N and .dtors.N
// carry 65535 minus the priority in five digits and are walked from the
// other end (.ctors backwards, .dtors forwards): sorted by name they run in
// priority order, while sorting them by priority would reverse it.
void write_arrays(script_writer &w) {
  bool hidden = w.hidden_symbols();
  if (w.v().relocatable) {
    w.section(".preinit_array", {"KEEP (*(.preinit_array))"});
    return;
  }
  if (hidden)
    w.section(".preinit_array", {provide_hidden("__preinit_array_start"), "KEEP (*(.preinit_array))",
                                 provide_hidden("__preinit_array_end")});
  else
    w.section(".preinit_array", {"KEEP (*(.preinit_array))"});
  for (std::string name : {"init_array", "fini_array"}) {
    std::string sorted = "KEEP (*(SORT_BY_INIT_PRIORITY(." + name + ".*)))";
    std::string plain = "KEEP (*(." + name + "))";
    if (hidden)
      w.section("." + name,
                {provide_hidden("__" + name + "_start"), sorted, plain, provide_hidden("__" + name + "_end")});
    else
      w.section("." + name, {sorted, plain});
  }
  for (std::string name : {"ctors", "dtors"}) {
    w.section("." + name,
              {"/* crtbegin.o comes first: its entry is the count or end marker that the",
               "   run-time walk expects, and crtend.o's entry ends the list.  */", "KEEP (*crtbegin.o(." + name + "))",
               "KEEP (*crtbegin?.o(." + name + "))", "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) ." + name + "))",
               "KEEP (*(SORT(." + name + ".*)))", "KEEP (*(." + name + "))"});
  }
}

void write_data(script_writer &w) {
  const script_variant &v = w.v();
  const elf_script_constants &k = w.k();
  bool plain = v.relocatable;
  w.section(".eh_frame", {"KEEP (*(.eh_frame))"}, "ONLY_IF_RW");
  w.section(".ruv_except_table", {"*(.ruv_except_table .ruv_except_table.*)"}, "ONLY_IF_RW");
  w.section(".exception_ranges", {"*(.exception_ranges .exception_ranges*)"}, "ONLY_IF_RW");
  w.line("  /* Thread-local storage.  */");
  w.section(".tdata", {plain ? "*(.tdata)" : "*(.tdata .tdata.* .zaq.linkonce.td.*)"});
  w.section(".tbss", {plain ? "*(.tbss)" : "*(.tbss .tbss.* .zaq.linkonce.tb.*) *(.tcommon)"});
  write_arrays(w);
  w.section(".jcr", {"KEEP (*(.jcr))"});
  if (!plain)
    w.section(".data.rel.ro", {"*(.data.rel.ro.local* .zaq.linkonce.d.rel.ro.local.*) "
                               "*(.data.rel.ro .data.rel.ro.* .zaq.linkonce.d.rel.ro.*)"});
  w.section(".dynamic", {"*(.dynamic)"});
  std::string got_plt_bytes = std::to_string(k.got_plt_relro_bytes);
  if (v.relro_now) {
    w.section(".got", {"*(.got.plt) *(.igot.plt) *(.got) *(.igot)"});
    w.line("  . = DATA_SEGMENT_RELRO_END (0, .);");
  } else {
    w.section(".got", {"*(.got) *(.igot)"});
    if (!plain && !v.no_data_align)
      w.line("  . = DATA_SEGMENT_RELRO_END (SIZEOF (.got.plt) >= " + got_plt_bytes + " ? " + got_plt_bytes +
             " : 0, .);");
    w.section(".got.plt", {"*(.got.plt)  *(.igot.plt)"});
  }
  if (plain && v.constructors)
    w.section(".data", {"*(.data)", "SORT(CONSTRUCTORS)"});
  else if (plain)
    w.section(".data", {"*(.data)"});
  else
    w.section(".data", {"*(.data .data.* .zaq.linkonce.d.*)", "SORT(CONSTRUCTORS)"});
  w.section(".data1", {"*(.data1)"});
  if (!plain) {
    w.line("  _edata = .; PROVIDE (edata = .);");
    w.line("  . = .;");
    w.line("  __bss_start = .;");
  }
}

void write_bss(script_writer &w) {
  const script_variant &v = w.v();
  const elf_script_constants &k = w.k();
  if (v.relocatable) {
    w.section(".bss", {"*(.dynbss)", "*(.bss)", "*(COMMON)"});
    if (k.large_model) {
      w.section(".lbss", {"*(.dynlbss)", "*(.lbss)", "*(LARGE_COMMON)"});
      w.section(".lrodata", {"*(.lrodata)"});
      w.section(".ldata", {"*(.ldata)"});
    }
    return;
  }
  w.section(".bss", {"*(.dynbss)", "*(.bss .bss.* .zaq.linkonce.b.*)", "*(COMMON)",
                     "/* Align here so that the section ends on a word boundary even when",
                     "   the next one is not part of this segment.  */", w.word_align_nonzero()});
  if (k.large_model) {
    w.section(".lbss", {"*(.dynlbss)", "*(.lbss .lbss.* .zaq.linkonce.lb.*)", "*(LARGE_COMMON)"});
    w.line("  " + w.word_align());
    std::string large_address = "ALIGN(CONSTANT (MAXPAGESIZE)) + (. & (CONSTANT (MAXPAGESIZE) - 1))";
    w.section_at(".lrodata", large_address, {"*(.lrodata .lrodata.* .zaq.linkonce.lr.*)"});
    w.section_at(".ldata", large_address, {"*(.ldata .ldata.* .zaq.linkonce.l.*)", w.word_align_nonzero()});
    w.line("  " + w.word_align());
  } else {
    w.line("  " + w.word_align());
    w.line("  " + w.word_align());
  }
  w.line("  _end = .; PROVIDE (end = .);");
  if (!v.no_data_align)
    w.line("  . = DATA_SEGMENT_END (.);");
}

void write_non_allocated(script_writer &w) {
  w.line("  /* Stabs and debugging sections, at address 0.  */");
  for (const char *name :
       {".stab", ".stabstr", ".stab.excl", ".stab.exclstr", ".stab.index", ".stab.indexstr", ".comment"})
    w.section_at(name, "0", {std::string("*(") + name + ")"});
  for (const char *name :
       {".debug",           ".line",           ".debug_srcinfo",  ".debug_sfnames",   ".debug_aranges",
        ".debug_pubnames",  ".debug_info",     ".debug_abbrev",   ".debug_line",      ".debug_frame",
        ".debug_str",       ".debug_loc",      ".debug_macinfo",  ".debug_weaknames", ".debug_funcnames",
        ".debug_typenames", ".debug_varnames", ".debug_pubtypes", ".debug_ranges",    ".debug_macro"}) {
    std::string n = name;
    if (n == ".debug_info" && !w.v().relocatable)
      w.section_at(name, "0", {"*(.debug_info .zaq.linkonce.wi.*)"});
    else
      w.section_at(name, "0", {"*(" + n + ")"});
  }
  w.section_at(".zaq.attributes", "0", {"KEEP (*(.zaq.attributes))"});
  if (!w.v().relocatable)
    w.section_at("/DISCARD/", "", {"*(.note.ZAQ-stack) *(.zaq_debuglink) *(.zaq.lto_*)"});
}

}  // namespace

std::string elf_generate_script(const elf_script_constants &constants, built_in_script_kind kind) {
  script_variant variant = variant_of(kind);
  script_writer w(constants, variant);
  write_header(w, kind);
  w.line("SECTIONS");
  w.line("{");
  write_text_start(w);
  write_dynamic_tables(w);
  write_relocations(w);
  write_code(w);
  write_read_only_data(w);
  write_data_segment_start(w);
  write_data(w);
  write_bss(w);
  write_non_allocated(w);
  w.line("}");
  return w.take();
}

built_in_script_kind elf_choose_script(const script_choice_flags &f) {
  if (f.relocatable)
    return f.build_constructors ? script_xu : script_xr;
  if (!f.text_read_only)
    return script_xbn;
  if (!f.page_align_data)
    return script_xn;
  bool all_relro = f.combreloc && f.relro && f.bind_now;
  if (f.pie)
    return !f.combreloc ? script_xd : all_relro ? script_xdw : script_xdc;
  if (f.shared)
    return !f.combreloc ? script_xs : all_relro ? script_xsw : script_xsc;
  return !f.combreloc ? script_x : all_relro ? script_xw : script_xc;
}

const char *built_in_script_text(built_in_script_set &set, const elf_script_constants &constants,
                                 built_in_script_kind kind) {
  if (!set.generated[kind]) {
    set.text[kind] = elf_generate_script(constants, kind);
    set.generated[kind] = true;
  }
  return set.text[kind].c_str();
}

namespace {

struct script_names {
  const char *suffix;
  const char *first_line;
};

const script_names script_name_table[built_in_script_count] = {
    {"xu", "Script for vy -Ur: link w/out relocation, do create constructors"},
    {"xr", "Script for vy -r: link without relocation"},
    {"xbn", "Script for -N: mix text and data on same page; don't align data"},
    {"xn", "Script for -n: mix text and data on same page"},
    {"xdw", "Script for -pie -z combreloc -z now -z relro: position independent executable, "
            "combine & sort relocs"},
    {"xdc", "Script for -pie -z combreloc: position independent executable, combine & sort relocs"},
    {"xd", "Script for vy -pie: link position independent executable"},
    {"xsw", "Script for --shared -z combreloc -z now -z relro: shared library, combine & sort "
            "relocs"},
    {"xsc", "Script for --shared -z combreloc: shared library, combine & sort relocs"},
    {"xs", "Script for vy --shared: link shared library"},
    {"xw", "Script for -z combreloc -z now -z relro: combine and sort reloc sections"},
    {"xc", "Script for -z combreloc: combine and sort reloc sections"},
    {"x", "Default linker script, for normal executables"},
};

}  // namespace

const char *built_in_script_suffix(built_in_script_kind kind) {
  return script_name_table[kind].suffix;
}

const char *built_in_script_first_line(built_in_script_kind kind) {
  return script_name_table[kind].first_line;
}

// The constants records, one per ELF emulation.
const elf_script_constants elf_i386_script_constants = {
    "elf32-i386", "i386", "0x08048000", false, 12, 32, "lib32", false, false,
};

const elf_script_constants elf_x86_64_script_constants = {
    "elf64-x86-64", "i386:x86-64", "0x400000", true, 24, 64, "lib64", true, false,
};

const elf_script_constants elf32_x86_64_script_constants = {
    "elf32-x86-64", "i386:x64-32", "0x400000", true, 24, 32, "libx32", true, false,
};

const elf_script_constants elf_l1om_script_constants = {
    "elf64-l1om", "l1om", "0x400000", true, 24, 64, nullptr, true, true,
};

const elf_script_constants elf_k1om_script_constants = {
    "elf64-k1om", "k1om", "0x400000", true, 24, 64, nullptr, true, true,
};
