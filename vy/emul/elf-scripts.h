// Built-in default linker scripts of the ELF emulations and their choice.
//
// Every ELF emulation carries thirteen scripts, one per kind of output and
// combination of layout options. All of them come from one template
// (`elf_generate_script`) filled with the emulation's constants record; the
// get_script hook of an emulation picks one with `elf_choose_script`.
#ifndef VY_ELF_SCRIPTS_H
#define VY_ELF_SCRIPTS_H

#include <string>

// The thirteen scripts, in the order an emulation stores them.
enum built_in_script_kind {
  script_xu,   // -Ur: relocatable, constructors built
  script_xr,   // -r: relocatable
  script_xbn,  // -N: text not read-only, data not page-aligned
  script_xn,   // -n: not demand-paged
  script_xdw,  // -pie, combreloc, relro and bind-now
  script_xdc,  // -pie, combreloc
  script_xd,   // -pie
  script_xsw,  // -shared, combreloc, relro and bind-now
  script_xsc,  // -shared, combreloc
  script_xs,   // -shared
  script_xw,   // executable, combreloc, relro and bind-now
  script_xc,   // executable, combreloc
  script_x,    // executable
  built_in_script_count
};

// The per-emulation constants of the script template.
struct elf_script_constants {
  const char *output_format;     // OUTPUT_FORMAT, all three names
  const char *output_arch;       // OUTPUT_ARCH
  const char *text_start;        // text start of executables
  bool rela;                     // relocation sections are .rela.*, else .rel.*
  unsigned got_plt_relro_bytes;  // bytes of .got.plt kept in the relro region
  unsigned word_bits;            // word size used in alignments
  const char *lib_suffix;        // library directory suffix; null: no SEARCH_DIR
  bool large_model;              // .lbss, .lrodata, .ldata and their relocations
  bool separate_iplt;            // .rela.iplt and .iplt are output sections of their own
                                 // (and there is no .rela.ifunc)
};

extern const elf_script_constants elf_i386_script_constants;
extern const elf_script_constants elf_x86_64_script_constants;
extern const elf_script_constants elf32_x86_64_script_constants;
extern const elf_script_constants elf_l1om_script_constants;
extern const elf_script_constants elf_k1om_script_constants;

// What the choice of a script reads from the link information and the
// driver's configuration.
struct script_choice_flags {
  bool relocatable;         // link_info.relocatable
  bool build_constructors;  // config.build_constructors (-Ur)
  bool text_read_only;      // config.text_read_only (cleared by -N)
  bool page_align_data;     // config.page_align_data (cleared by -n)
  bool pie;                 // link_info.pie
  bool shared;              // link_info.shared
  bool combreloc;           // link_info.combreloc
  bool relro;               // link_info.relro
  bool bind_now;            // DF_BIND_NOW in link_info.flags
};

// The script for a link, first matching rule wins.
built_in_script_kind elf_choose_script(const script_choice_flags &flags);

// "xdc" and the like.
const char *built_in_script_suffix(built_in_script_kind kind);

// The comment that opens each script, without the comment markers.
const char *built_in_script_first_line(built_in_script_kind kind);

// The text of one script of one emulation.
std::string elf_generate_script(const elf_script_constants &constants, built_in_script_kind kind);

// The thirteen texts of one emulation, each generated on its first use (a
// link takes one) and kept, in place, for the whole run.
struct built_in_script_set {
  bool generated[built_in_script_count];
  std::string text[built_in_script_count];
};

const char *built_in_script_text(built_in_script_set &set, const elf_script_constants &constants,
                                 built_in_script_kind kind);

#endif
