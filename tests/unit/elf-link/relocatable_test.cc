// A relocatable link driven at library level: link orders built by hand,
// the ELF final link, and the output read by llvm-readelf and linked by
// lld into a program that runs.
#include <cstdio>
#include <sstream>

#include "elf-link-test.h"

namespace {

using elflinktest::elf_link_fixture;

struct vector_case {
  const char *target;
  const char *flags;
  const qel_target *vector;
  // The back-end tables are writable (the driver sets page sizes in them).
  elf_backend_data *bed() const {
    return const_cast<elf_backend_data *>(static_cast<const elf_backend_data *>(vector->backend_data));
  }
};

std::string run_and_capture(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
      text += buf;
    pclose(p);
  }
  return text;
}

class relocatable : public elf_link_fixture, public ::testing::WithParamInterface<vector_case> {
protected:
  void SetUp() override {
    elf_link_fixture::SetUp();
    // Until the x86 back ends relocate sections, the test's stand-in does
    // what they do for -r.
    if (GetParam().bed()->relocate_section == nullptr) {
      GetParam().bed()->relocate_section = elflinktest::relocatable_relocate_section;
      installed = true;
    }
  }
  void TearDown() override {
    elf_link_fixture::TearDown();
    if (installed)
      GetParam().bed()->relocate_section = nullptr;
  }
  bool installed = false;

  // Adds the objects, places their sections and runs the final link.
  void link_r(const std::vector<std::string> &objects) {
    open_output(GetParam().target, "ab.o");
    info.relocatable = 1;
    for (const std::string &o : objects) {
      qel_file *f = open_input(o, GetParam().target);
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
    }
    ASSERT_TRUE(elflinktest::place_sections(&info, out));
    qel_set_arch_mach(out, qel_get_arch(inputs[0]), qel_get_mach(inputs[0]));
    ASSERT_TRUE(out->target->final_link(out, &info)) << all_messages() << qel_errmsg(qel_get_error());
    keep_output = true;
  }
};

const char *a_c = R"(
#include <stdio.h>
extern int twice(int);
extern const char *greeting;
static volatile int counter = 3;
int main(void) {
  printf("%s %d\n", greeting, twice(counter) + 15);
  return 0;
}
)";

const char *b_c = R"(
__attribute__((noinline, used)) static int offset(void) { return 1; }
const char *greeting = "hello from b";
int twice(int x) { return 2 * x + offset() - 1; }
)";

// Fault caught: relocations of a relocatable link keep pointing at input
// sections or input symbol indices, so the program lld links from the
// output misbehaves.
TEST_P(relocatable, output_links_into_a_program_that_runs) {
  std::string a = compile("a.c", a_c, GetParam().flags);
  std::string b = compile("b.c", b_c, GetParam().flags);
  link_r({a, b});
  TearDown();  // closes the output, which writes the headers
  out = nullptr;
  info.hash = nullptr;
  inputs.clear();
  std::string cc = std::string("clang -fuse-ld=lld ") + GetParam().flags + " ab.o -o t";
  ASSERT_TRUE(dir.run(cc)) << run_and_capture("cd " + dir.path + " && llvm-readelf -S -r -s ab.o 2>&1");
  EXPECT_EQ(run_and_capture("cd " + dir.path + " && ./t"), "hello from b 21\n");
}

// Fault caught: .symtab is not in the order null, section symbols, each
// file's FILE and local symbols, the empty FILE symbol, then the globals
// (with sh_info at the first global).
TEST_P(relocatable, symbol_table_order) {
  std::string a = compile("a.c", a_c, GetParam().flags);
  std::string b = compile("b.c", b_c, GetParam().flags);
  link_r({a, b});
  TearDown();
  out = nullptr;
  info.hash = nullptr;
  inputs.clear();
  std::string syms = run_and_capture("cd " + dir.path + " && llvm-readelf -s ab.o");
  std::istringstream lines(syms);
  std::string line;
  std::vector<std::string> order;  // TYPE BIND NAME of each symbol
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx))
      continue;
    if (num.empty() || num.back() != ':' || num == "Num:")
      continue;
    f >> name;
    order.push_back(type + " " + bind + " " + name);
  }
  ASSERT_GE(order.size(), 8u) << syms;
  EXPECT_EQ(order[0], "NOTYPE LOCAL ") << syms;
  size_t i = 1;
  while (i < order.size() && order[i].rfind("SECTION LOCAL", 0) == 0)
    i++;
  EXPECT_GT(i, 3u) << syms;
  std::vector<std::string> rest(order.begin() + (long)i, order.end());
  auto find = [&](const std::string &what) {
    for (size_t k = 0; k < rest.size(); k++)
      if (rest[k] == what)
        return (long)k;
    return -1L;
  };
  long file_a = find("FILE LOCAL a.c"), file_b = find("FILE LOCAL b.c"), empty = find("FILE LOCAL ");
  long counter = find("OBJECT LOCAL counter"), offset = find("FUNC LOCAL offset");
  long main_sym = find("FUNC GLOBAL main"), twice = find("FUNC GLOBAL twice");
  EXPECT_EQ(file_a, 0) << syms;
  EXPECT_GT(counter, file_a) << syms;
  EXPECT_GT(file_b, counter) << syms;
  EXPECT_GT(offset, file_b) << syms;
  EXPECT_GT(empty, offset) << syms;
  EXPECT_GT(main_sym, empty) << syms;
  EXPECT_GT(twice, empty) << syms;
  // Every global after every local.
  bool seen_global = false;
  for (const std::string &s : rest) {
    bool local = s.find(" LOCAL ") != std::string::npos || s.back() == ' ';
    if (!local)
      seen_global = true;
    EXPECT_FALSE(seen_global && local) << s << "\n" << syms;
  }
  std::string sections = run_and_capture("cd " + dir.path + " && llvm-readelf -S ab.o");
  EXPECT_NE(sections.find(".symtab"), std::string::npos);
  EXPECT_NE(sections.find(".strtab"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(vectors, relocatable,
                         ::testing::Values(vector_case{"elf64-x86-64", "", &qel_elf64_x86_64_vec},
                                           vector_case{"elf32-i386", "-m32", &qel_elf32_i386_vec}),
                         [](const auto &info) { return std::string(info.param.flags[0] ? "i386" : "x86_64"); });

}  // namespace

namespace {

const char *inline_h = "__attribute__((noinline)) inline int shared_inline(int x) { static int calls; calls++; return "
                       "x * 3 + calls - 1; }\n";

// Fault caught: a relocatable link of C++ objects keeps both COMDAT copies
// of an inline function, or writes a group whose signature symbol is
// missing, so lld refuses the output or the program misbehaves.
TEST_P(relocatable, cxx_comdat_groups_survive_once) {
  std::string flags = std::string(GetParam().flags) + " -x c++";
  std::string a = compile("a.cc",
                          std::string(inline_h) +
                              "int from_b(); int main() { return shared_inline(1) + from_b() == 3 + 6 + 1 ? 0 : 1; }\n",
                          flags);
  std::string b = compile("b.cc", std::string(inline_h) + "int from_b() { return shared_inline(2); }\n", flags);
  link_r({a, b});
  TearDown();
  out = nullptr;
  info.hash = nullptr;
  inputs.clear();
  std::string groups = run_and_capture("cd " + dir.path + " && llvm-readelf -g ab.o 2>&1");
  size_t n = 0;
  for (size_t at = groups.find("COMDAT group"); at != std::string::npos; at = groups.find("COMDAT group", at + 1))
    n++;
  EXPECT_EQ(n, 2u) << groups;  // the function and its static variable
  std::string cc = std::string("clang++ -fuse-ld=lld ") + GetParam().flags + " ab.o -o t";
  ASSERT_TRUE(dir.run(cc)) << run_and_capture("cd " + dir.path + " && llvm-readelf -S -g -s ab.o 2>&1");
  EXPECT_EQ(system(("cd '" + dir.path + "' && ./t").c_str()), 0);
}

// The output groups of C++ inline functions are named by global symbols:
// the final link leaves -2 as their sh_info, and filling a group finds the
// index through the input's hash entries. Filled again from that state, each
// group gets the symbol index and member words the link wrote. Fault caught:
// groups named by global symbols refused ("not yet supported").
TEST_P(relocatable, groups_named_by_global_symbols_are_filled) {
  std::string flags = std::string(GetParam().flags) + " -x c++";
  std::string a = compile("a.cc", std::string(inline_h) + "int main() { return shared_inline(1); }\n", flags);
  std::string b = compile("b.cc", std::string(inline_h) + "int from_b() { return shared_inline(2); }\n", flags);
  link_r({a, b});
  if (HasFatalFailure())
    return;
  size_t groups = 0;
  for (qel_section *o = out->sections; o != nullptr; o = o->next) {
    if ((o->flags & (sec_group | sec_linker_created)) != sec_group)
      continue;
    groups++;
    elf_section_data *d = elf_section_data_of(o);
    ASSERT_NE(o->contents, nullptr) << o->name;
    std::vector<unsigned char> written(o->contents, o->contents + o->size);
    uint32_t signature = d->own_shdr.sh_info;
    EXPECT_NE(signature, 0u) << o->name;
    d->own_shdr.sh_info = elf_group_signature_global;
    o->contents = nullptr;
    d->own_shdr.contents = nullptr;
    bool failed = false;
    qel_elf_set_group_contents(out, o, &failed);
    EXPECT_FALSE(failed) << all_messages();
    EXPECT_EQ(d->own_shdr.sh_info, signature) << o->name;
    ASSERT_NE(o->contents, nullptr) << o->name;
    EXPECT_EQ(std::vector<unsigned char>(o->contents, o->contents + o->size), written) << o->name;
  }
  EXPECT_EQ(groups, 2u);  // the function and its static variable
}

}  // namespace
