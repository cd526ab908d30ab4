// The map file of a small sizing, to the column: discarded input sections,
// the memory configuration, output and input sections with their symbols,
// padding, data and assignments.

#include "size-fixture.h"
#include "vy/link/vymap.h"

namespace {

class MapTest : public SizeTest {
protected:
  std::string map_of_layout() {
    // The input file joins the link with all its sections.
    qel_section **link = &input.sections;
    // The sections made by place() are chained into the file's own section list, which gives the
    // map a discarded section to find. The links stay valid because a deque does not move its
    // elements when it grows at the end.
    for (qel_section &s : sections) {
      *link = &s;
      link = &s.next;
    }
    *link = nullptr;
    link_info.input_files = &input;
    input_statement *in = reinterpret_cast<input_statement *>(lang_add_input_file("in.o", input_kind_file, nullptr));
    in->the_qel = &input;
    lang_statement_append(&file_chain, reinterpret_cast<lang_statement_union *>(in), &in->next_loaded);
    FILE *map = tmpfile();
    // lang_map writes to config.map_file, so the temporary file is put there for the call and
    // taken out again before it is closed.
    config.map_file = map;
    lang_map();
    config.map_file = nullptr;
    rewind(map);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, map)) > 0)
      text.append(buf, n);
    fclose(map);
    return text;
  }

  void define(const char *name, qel_section *sec, qel_vma value) {
    link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, true, false, false);
    h->type = link_hash_defined;
    h->u.def.section = sec;
    h->u.def.value = value;
  }
};

// Catches columns, widths and the order of the map's parts moving.
TEST_F(MapTest, LayoutOfASizing) {
  script("MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 0x1000 "
         "ram (w!x) : ORIGIN = 0x8000, LENGTH = 0x100 } "
         "SECTIONS { .text : { *(.text) LONG(0x1234) } > rom "
         ".a_long_section_name : { *(.x) } > rom "
         "sym = .; x = x + 1; }");
  // Worked through: the first .text ends at 0x1013, alignment to 16 moves the second to 0x1020, so
  // the fill is 0xd. It ends at 0x1028, LONG adds 4, and the output section is 0x2c bytes long.
  qel_section *a = place(".text", ".text", 0x13, 2);
  place(".text", ".text", 8, 4);
  place(".a_long_section_name", ".x", 4, 0);
  // No pattern names .gone, so place() puts it into the first wild statement, *(.text). It
  // therefore appears twice in the map: with its size of 2 among the discarded sections, and with
  // size 0 at 0x1028 under .text.
  qel_section *gone = place(".text", ".gone", 2, 0);
  // A discarded section is in no output section and in no statement.
  gone->output_section = nullptr;
  gone->flags |= sec_exclude;
  // The value is relative to the section: 4 in a section at 0x1000 is printed as 0x1004, below the
  // input section that holds it.
  define("func", a, 4);
  // x starts at 7 and the map shows 9, so x = x + 1 has been evaluated twice by then. This is why
  // the expected value is not 8.
  define("x", qel_abs_section_ptr, 7);
  layout();
  // The name column is 16 wide. ".a_long_section_name" has 20 characters, so its address and size
  // go to the next line, still in their own columns.
  std::string expected = "\nDiscarded input sections\n\n"
                         " .gone          0x0000000000000000        0x2 in.o\n"
                         "\nMemory Configuration\n\n"
                         "Name             Origin             Length             Attributes\n"
                         "rom              0x0000000000001000 0x0000000000001000 xr\n"
                         "ram              0x0000000000008000 0x0000000000000100 w !x\n"
                         "*default*        0x0000000000000000 0xffffffffffffffff\n"
                         "\nLinker script and memory map\n\n"
                         "\n.text           0x0000000000001000       0x2c\n"
                         " *(.text)\n"
                         " .text          0x0000000000001000       0x13 in.o\n"
                         "                0x0000000000001004                func\n"
                         " *fill*         0x0000000000001013        0xd \n"
                         " .text          0x0000000000001020        0x8 in.o\n"
                         " .gone          0x0000000000001028        0x0 in.o\n"
                         "                0x0000000000001028        0x4 LONG 0x1234\n"
                         "\n.a_long_section_name\n"
                         "                0x000000000000102c        0x4\n"
                         " *(.x)\n"
                         " .x             0x000000000000102c        0x4 in.o\n"
                         "                0x0000000000001030                sym = .\n"
                         // A self-referencing assignment shows the symbol's final value.
                         "                [0x0000000000000009]                x = (x + 0x1)\n"
                         "LOAD in.o\n";
  EXPECT_EQ(expected, map_of_layout());
}

TEST_F(MapTest, RegionFlagLettersInFixedOrder) {
  FILE *map = tmpfile();
  config.map_file = map;
  // The bits are given in another order than the letters come out, which shows that the letters
  // follow a fixed order and not the caller's.
  lang_map_flags(sec_load | sec_data | sec_readonly | sec_code | sec_alloc);
  config.map_file = nullptr;
  rewind(map);
  char buf[16] = {};
  // One byte of the zeroed buffer is held back, so the text is still terminated for the string
  // comparison.
  EXPECT_EQ(5u, fread(buf, 1, sizeof buf - 1, map));
  fclose(map);
  EXPECT_STREQ("axrwl", buf);
}

}  // namespace
