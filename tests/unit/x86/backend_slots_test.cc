// Small slots of the x86 back-end tables: which inputs' relocations a link
// of each vector may apply (x32 and 64-bit objects share the back end but
// not their relocations), i386 local labels, the large commons of x86-64,
// and which dynamic symbols .zaq.hash names.
#include <gtest/gtest.h>

#include "qel/elf/elf-qel.h"
#include "qel/elflink/elflink.h"
#include "qel/x86/elfxx-x86.h"

namespace {

const elf_backend_data *bed_of(const qel_target *target) {
  return static_cast<const elf_backend_data *>(target->backend_data);
}

struct compat_case {
  const qel_target *input;
  const qel_target *output;
  bool compatible;
};

TEST(x86_backend_slots, relocations_of_inputs_fit_the_output_class_and_machine) {
  const compat_case cases[] = {
      {&qel_elf64_x86_64_vec, &qel_elf64_x86_64_vec, true},
      {&qel_elf32_x86_64_vec, &qel_elf32_x86_64_vec, true},
      {&qel_elf32_i386_vec, &qel_elf32_i386_vec, true},
      {&qel_elf64_l1om_vec, &qel_elf64_l1om_vec, true},
      // x32 into a 64-bit link and back.
      {&qel_elf32_x86_64_vec, &qel_elf64_x86_64_vec, false},
      {&qel_elf64_x86_64_vec, &qel_elf32_x86_64_vec, false},
      // The same architecture, another back end.
      {&qel_elf32_i386_vec, &qel_elf64_x86_64_vec, false},
      {&qel_elf64_x86_64_vec, &qel_elf32_i386_vec, false},
      {&qel_elf32_x86_64_vec, &qel_elf32_i386_vec, false},
      // Another architecture.
      {&qel_elf64_l1om_vec, &qel_elf64_x86_64_vec, false},
  };
  for (const compat_case &c : cases)
    EXPECT_EQ(elf_bed_relocs_compatible(bed_of(c.input), c.input, c.output), c.compatible)
        << c.input->name << " into " << c.output->name;
}

TEST(x86_backend_slots, i386_local_labels_include_dot_x) {
  struct {
    const char *name;
    bool i386, x86_64;
  } cases[] = {
      {".Xlabel", true, false}, {".X", true, false},       {".Llabel", true, true},   {"..label", true, true},
      {"_.L_x", true, true},    {".xlabel", false, false}, {"X.label", false, false}, {"label", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(qel_elf32_i386_vec.is_local_label_name(nullptr, c.name), c.i386) << c.name;
    EXPECT_EQ(qel_elf64_x86_64_vec.is_local_label_name(nullptr, c.name), c.x86_64) << c.name;
  }
}

TEST(x86_backend_slots, large_commons_are_commons_of_their_own_index) {
  const elf_backend_data *bed = bed_of(&qel_elf64_x86_64_vec);
  elf_internal_sym sym{};
  for (uint32_t shndx : {SHN_ICOMMON, SHN_IX86_64_LCOMMON}) {
    sym.st_shndx = shndx;
    EXPECT_TRUE(elf_bed_common_definition(bed, &sym)) << shndx;
  }
  for (uint32_t shndx : {SHN_UNDEF, SHN_IABS, 1u}) {
    sym.st_shndx = shndx;
    EXPECT_FALSE(elf_bed_common_definition(bed, &sym)) << shndx;
  }
  // The i386 back end knows ordinary commons only.
  sym.st_shndx = SHN_IX86_64_LCOMMON;
  EXPECT_FALSE(elf_bed_common_definition(bed_of(&qel_elf32_i386_vec), &sym));

  qel_init();
  qel_file *elf = _qel_new_qel(), *other = _qel_new_qel();
  elf->target = &qel_elf64_x86_64_vec;
  other->target = &binary_vec;
  elf_section_data large_data{}, plain_data{};
  large_data.own_shdr.sh_flags = SHF_X86_64_LARGE;
  qel_section large{}, plain{}, foreign{};
  large.owner = elf;
  large.format_data = &large_data;
  plain.owner = elf;
  plain.format_data = &plain_data;
  // Another format's section data is never read as ELF data.
  foreign.owner = other;
  foreign.format_data = &large_data;
  EXPECT_EQ(elf_bed_common_section_index(bed, &foreign), SHN_ICOMMON);
  EXPECT_EQ(elf_bed_common_section_index(bed, &large), SHN_IX86_64_LCOMMON);
  EXPECT_EQ(elf_bed_common_section_index(bed, &plain), SHN_ICOMMON);
  EXPECT_EQ(elf_bed_common_section(bed, &large), &_qel_elf_large_com_section);
  EXPECT_EQ(elf_bed_common_section(bed, &plain), qel_com_section_ptr);
  // A section without ELF data (the shared common section) is not large.
  EXPECT_EQ(elf_bed_common_section_index(bed, qel_com_section_ptr), SHN_ICOMMON);
  _qel_delete_qel(elf);
  _qel_delete_qel(other);
}

TEST(x86_backend_slots, symbols_only_a_plt_entry_stands_for_stay_out_of_the_hash) {
  qel_section out{}, in{};
  in.output_section = &out;
  struct {
    bool has_plt, def_regular, pointer_equality;
    bool hashed;
  } cases[] = {
      {true, false, false, false},  // a shared library's function called through the PLT
      {true, false, true, true},    // ... whose address the program compares
      {true, true, false, true},    // the program's own function with a PLT entry
      {false, false, false, true},  // a shared library's data
  };
  for (const qel_target *target : {&qel_elf32_i386_vec, &qel_elf64_x86_64_vec}) {
    for (const auto &c : cases) {
      elf_link_hash_entry h{};
      h.root.type = link_hash_defined;
      h.root.u.def.section = &in;
      h.plt.offset = c.has_plt ? 16 : elf_no_slot_offset;
      h.def_regular = c.def_regular;
      h.pointer_equality_needed = c.pointer_equality;
      EXPECT_EQ(bed_of(target)->hash_symbol(&h), c.hashed)
          << target->name << " plt " << c.has_plt << " regular " << c.def_regular << " equality " << c.pointer_equality;
    }
  }
}

}  // namespace
