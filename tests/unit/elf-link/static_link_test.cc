// A static executable linked at library level: two objects and an archive
// member, sections placed by hand at fixed addresses, the segments mapped,
// and the program run.
#include <cstdio>

#include "elf-link-test.h"

namespace {

using elflinktest::elf_link_fixture;

struct vector_case {
  const char *target;
  const char *flags;
  const char *start;
};

const char *start_x86_64 = R"(
  .text
  .globl _start
_start:
  call main42
  mov %eax, %edi
  mov $60, %eax
  syscall
)";

const char *start_i386 = R"(
  .text
  .globl _start
_start:
  call main42
  mov %eax, %ebx
  mov $1, %eax
  int $0x80
)";

class static_link : public elf_link_fixture, public ::testing::WithParamInterface<vector_case> {};

// Fault caught: a final link of a static program writes wrong addresses,
// symbols or contents, so the program does not exit with its status.
TEST_P(static_link, freestanding_program_exits_42) {
  const vector_case &c = GetParam();
  std::string flags = std::string(c.flags) + " -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector";
  std::string start = compile("start.s", c.start, c.flags);
  std::string main = compile("main.c", "int helper(void);\nint main42(void) { return helper() + 2; }\n", flags);
  compile("helper.c", "int helper(void) { return 40; }\n", flags);
  ASSERT_TRUE(dir.run("llvm-ar rcs libh.a helper.o"));
  open_output(c.target, "prog");
  info.executable = 1;
  for (const std::string &o : {start, main})
    ASSERT_TRUE(elflinktest::load(&info, out, open_input(o, c.target)));
  qel_file *ar = open_input(dir.path + "/libh.a", c.target, format_archive);
  ASSERT_TRUE(add(ar)) << all_messages();
  // The recording callback does not load members; the member that was
  // pulled joins the inputs here, as the driver's callback does.
  for (qel_file *m = qel_openr_next_archived_file(ar, nullptr); m != nullptr; m = qel_openr_next_archived_file(ar, m)) {
    if (m->archive_pass == 0)
      continue;
    qel_file **tail = &info.input_files;
    while (*tail != nullptr)
      tail = &(*tail)->link_next;
    *tail = m;
  }
  ASSERT_NE(entry("helper"), nullptr);
  ASSERT_EQ(entry("helper")->root.type, link_hash_defined) << all_messages();

  // Only the code is placed; everything else stays out of the program.
  qel_section *text =
      qel_make_section_with_flags(out, ".text", sec_alloc | sec_load | sec_code | sec_readonly | sec_has_contents);
  ASSERT_NE(text, nullptr);
  text->vma = text->lma = 0x401000;
  text->alignment_power = 4;
  for (qel_file *in = info.input_files; in != nullptr; in = in->link_next) {
    for (qel_section *s = in->sections; s != nullptr; s = s->next) {
      if (strcmp(s->name, ".text") != 0)
        continue;
      qel_vma mask = ((qel_vma)1 << s->alignment_power) - 1;
      qel_vma offset = (text->size + mask) & ~mask;
      link_order *lo = qel_new_link_order(out, text);
      lo->type = link_order_indirect;
      lo->u.indirect.section = s;
      lo->offset = offset;
      lo->size = s->size;
      s->output_section = text;
      s->output_offset = offset;
      text->size = offset + s->size;
    }
  }
  qel_set_arch_mach(out, qel_get_arch(inputs[0]), qel_get_mach(inputs[0]));
  out->flags |= exec_p | d_paged;
  link_hash_entry *start_sym = qel_link_hash_lookup(info.hash, "_start", false, false, true);
  ASSERT_NE(start_sym, nullptr);
  qel_set_start_address(out, start_sym->u.def.section->output_section->vma + start_sym->u.def.section->output_offset +
                                 start_sym->u.def.value);
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(out, &info)) << all_messages();
  ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages() << qel_errmsg(qel_get_error());
  keep_output = true;
  TearDown();
  out = nullptr;
  info.hash = nullptr;
  inputs.clear();
  ASSERT_TRUE(dir.run("chmod +x prog"));
  int status = system(("cd '" + dir.path + "' && ./prog").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  std::string syms;
  if (FILE *p = popen(("llvm-readelf -s " + dir.path + "/prog").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
      syms += buf;
    pclose(p);
  }
  EXPECT_NE(syms.find("helper"), std::string::npos) << syms;
  EXPECT_NE(syms.find("00401000"), std::string::npos) << syms;
}

INSTANTIATE_TEST_SUITE_P(vectors, static_link,
                         ::testing::Values(vector_case{"elf64-x86-64", "", start_x86_64},
                                           vector_case{"elf32-i386", "-m32", start_i386}),
                         [](const auto &info) { return std::string(info.param.flags[0] ? "i386" : "x86_64"); });

}  // namespace
