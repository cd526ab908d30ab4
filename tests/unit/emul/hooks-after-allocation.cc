// The after-allocation hook maps the output's sections to segments and
// stops once the program-header size holds. Faults caught: a segment map
// left stale from an earlier pass (it is rebuilt without PHDRS), no mapping
// at all, a relocatable output given program headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-write.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"

#if defined(VY_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char *keep(const std::string &s) {
  static std::deque<std::string> names;
  names.push_back(s);
  return names.back().c_str();
}

qel_file *output_with_text(const std::string &name) {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vy-emul-alloc-XXXXXX";
    dir = mkdtemp(templ);
  }
  qel_init();
  qel_file *output = qel_openw(keep(dir + "/" + name), "elf64-x86-64");
  if (output == nullptr || !qel_set_format(output, format_object))
    return nullptr;
  qel_section *text =
      qel_make_section_with_flags(output, ".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents);
  qel_set_section_size(output, text, 16);
  text->vma = text->lma = 0x401000;
  return output;
}

}  // namespace

TEST(AfterAllocation, MapsSegmentsAnewUnlessRelocatable) {
#if defined(VY_SANITIZE)
  __lsan::ScopedDisabler files_live_until_exit;
#endif
  for (bool relocatable : {false, true}) {
    SCOPED_TRACE(relocatable ? "relocatable" : "executable");
    qel_file *output = output_with_text(relocatable ? "r" : "x");
    ASSERT_NE(nullptr, output);
    vy_set_default_settings();
    link_info.relocatable = relocatable;
    link_info.executable = !relocatable;
    link_info.output_file = output;
    // A stale map from an earlier pass: one empty PT_NULL entry.
    auto *stale = static_cast<elf_segment_map *>(qel_zalloc(output, elf_segment_map_size(0)));
    elf_tdata(output)->segment_map = stale;
    uint64_t header_size_before = elf_tdata(output)->program_header_size;
    vy_elf_x86_64_emulation.after_allocation();
    elf_obj_data *tdata = elf_tdata(output);
    if (relocatable) {
      EXPECT_EQ(stale, tdata->segment_map);
      EXPECT_EQ(header_size_before, tdata->program_header_size);
    } else {
      ASSERT_NE(nullptr, tdata->segment_map);
      EXPECT_NE(stale, tdata->segment_map);
      EXPECT_NE(0u, tdata->program_header_size);
      EXPECT_NE(header_size_before, tdata->program_header_size);
      bool text_mapped = false;
      for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next)
        for (unsigned i = 0; i < m->count; i++)
          text_mapped |= m->sections[i] == qel_get_section_by_name(output, ".text");
      EXPECT_TRUE(text_mapped);
    }
    link_info.output_file = nullptr;
    vy_set_default_settings();
  }
}
