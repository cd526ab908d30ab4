// The placement rows of orphan sections.
#include <gtest/gtest.h>

#include "qel/elf/common.h"
#include "qel/qel.h"
#include "vy/emul/eelf.h"

// Calls elf_orphan_row with made-up section flags, ELF types and names, and compares the placement
// row it returns. Many cases are near misses of one another: a .note name counts as a note without
// ELF type information, but not on an ELF progbits section. Flags matter as well, since a note
// that is not allocated goes to the non-allocated row.
TEST(OrphanRow, ChosenBySectionKind) {
  const flagword code = sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents;
  const flagword rodata = sec_alloc | sec_load | sec_readonly | sec_data | sec_has_contents;
  // Differs from rodata only by lacking sec_readonly, which is enough to send the writable .rela.w
  // to the data row despite its relocation type.
  const flagword data = sec_alloc | sec_load | sec_data | sec_has_contents;
  struct row {
    const char *what;
    flagword flags;
    bool iself;
    unsigned sh_type;
    const char *name;
    // The value orphan_row_count stands for "no row": the debugging case expects it.
    orphan_row expected;
  } rows[] = {
      {"code", code, true, SHT_PROGBITS, ".text.x", orphan_text},
      {"read-only data", rodata, true, SHT_PROGBITS, ".myro", orphan_rodata},
      {"data", data, true, SHT_PROGBITS, ".mydata", orphan_data},
      {"bss", sec_alloc, true, SHT_NOBITS, ".mybss", orphan_bss},
      {"tbss is not bss", sec_alloc | sec_thread_local, true, SHT_NOBITS, ".tbss2", orphan_data},
      {"small data", data | sec_small_data, true, SHT_PROGBITS, ".sdata2", orphan_sdata},
      {"loadable note goes after .interp", rodata, true, SHT_NOTE, ".note.x", orphan_interp},
      {"loadable note found by name outside ELF", rodata, false, 0, ".note.y", orphan_interp},
      {"ELF progbits named .note is not a note", rodata, true, SHT_PROGBITS, ".note.z", orphan_rodata},
      {"non-allocated note", sec_has_contents, true, SHT_NOTE, ".note.w", orphan_nonalloc},
      {"relocations", rodata, true, SHT_RELA, ".rela.foo", orphan_rel},
      {"REL relocations", rodata, true, SHT_REL, ".rel.foo", orphan_rel},
      {"relocations by name outside ELF", rodata, false, 0, ".rel.foo", orphan_rel},
      {"writable relocations are data", data, true, SHT_RELA, ".rela.w", orphan_data},
      {"comment", sec_has_contents, true, SHT_PROGBITS, ".mycomment", orphan_nonalloc},
      {"debugging without anchor", sec_has_contents | sec_debugging, true, SHT_PROGBITS, ".debug_x", orphan_row_count},
  };
  for (const row &r : rows)
    EXPECT_EQ(r.expected, elf_orphan_row(r.flags, r.iself, r.sh_type, r.name)) << r.what;
}
