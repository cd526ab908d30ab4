// Architectures: scanning, lookup, compatibility, and the i386 code fills
// checked against LLVM's disassembler.
#include <sstream>

#include "qel-test.h"

using namespace qeltest;

// Case is ignored, the colon may be left out, and a shortened "i38" still gives the default i386
// entry. Surplus characters, as in "i3866", or a machine name without its architecture, as in
// "x86-64", match nothing.
TEST(Arch, ScanningByName) {
  EXPECT_EQ(qel_scan_arch("i386:x86-64")->mach, qel_mach_x86_64);
  EXPECT_EQ(qel_scan_arch("i386"), &qel_i386_arch);
  EXPECT_EQ(qel_scan_arch("I386"), &qel_i386_arch);
  EXPECT_EQ(qel_scan_arch("i386x86-64")->mach, qel_mach_x86_64);
  EXPECT_EQ(qel_scan_arch("i38"), &qel_i386_arch);
  EXPECT_EQ(qel_scan_arch("i386:"), &qel_i386_arch);
  EXPECT_EQ(qel_scan_arch("x86-64"), nullptr);
  EXPECT_EQ(qel_scan_arch("i386:x64-32")->mach, qel_mach_x64_32);
  EXPECT_EQ(qel_scan_arch("k1om")->arch, arch_k1om);
  EXPECT_EQ(qel_scan_arch("i3866"), nullptr);
}

// Machine 0 asks for the architecture's default entry. Compatibility yields one of the two entries
// or null: i386 absorbs i8086, while x86-64 goes with neither i386 nor x64-32 despite the shared
// architecture.
TEST(Arch, LookupCompatibilityAndNames) {
  EXPECT_EQ(qel_lookup_arch(arch_i386, 0), &qel_i386_arch);
  EXPECT_STREQ(qel_printable_arch_mach(arch_i386, 0x3), "UNKNOWN!");
  EXPECT_STREQ(qel_printable_arch_mach(arch_l1om, 0), "l1om");
  const qel_arch_info *i386 = qel_lookup_arch(arch_i386, qel_mach_i386_i386);
  const qel_arch_info *x86_64 = qel_lookup_arch(arch_i386, qel_mach_x86_64);
  const qel_arch_info *x64_32 = qel_lookup_arch(arch_i386, qel_mach_x64_32);
  const qel_arch_info *i8086 = qel_lookup_arch(arch_i386, qel_mach_i386_i8086);
  EXPECT_EQ(i386->compatible(i386, x86_64), nullptr);
  EXPECT_EQ(x86_64->compatible(x86_64, x64_32), nullptr);
  EXPECT_EQ(i386->compatible(i386, i8086), i386);
  // The list ends with a null after eleven names. The caller frees the array alone, not the
  // strings in it.
  const char **names = qel_arch_list();
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "i386");
  EXPECT_STREQ(names[10], "k1om:intel");
  EXPECT_EQ(names[11], nullptr);
  free(names);
}

TEST(Arch, BinaryInputsTakeTheOtherFilesArchitecture) {
  qel_file *bin = _qel_new_qel();
  bin->target = &binary_vec;
  qel_file *obj = _qel_new_qel();
  obj->target = &qel_elf64_x86_64_vec;
  obj->arch_info = qel_lookup_arch(arch_i386, qel_mach_x86_64);
  // A binary file adopts the other's architecture even with the last argument false; an srec file
  // does so only when it is true.
  EXPECT_EQ(qel_arch_get_compatible(bin, obj, false), obj->arch_info);
  bin->target = &srec_vec;
  EXPECT_EQ(qel_arch_get_compatible(bin, obj, false), nullptr);
  EXPECT_EQ(qel_arch_get_compatible(bin, obj, true), obj->arch_info);
  _qel_delete_qel(bin);
  _qel_delete_qel(obj);
}

namespace {

// The instructions llvm-mc finds in the bytes, one mnemonic per entry.
std::vector<std::string> disassemble(const qel_byte *bytes, size_t n, const char *triple, std::string *errors) {
  temp_dir dir;
  std::ostringstream hex;
  // The cast to int makes the stream print a number; a character type would go out as a raw
  // character.
  for (size_t i = 0; i < n; i++)
    hex << "0x" << std::hex << int(bytes[i]) << " ";
  std::string in = dir.file("in.txt", hex.str() + "\n");
  std::string out = dir.path + "/out.txt";
  std::string err = dir.path + "/err.txt";
  std::string cmd =
      std::string("llvm-mc --disassemble -triple=") + triple + " < '" + in + "' > '" + out + "' 2> '" + err + "'";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> mnemonics;
  FILE *f = fopen(out.c_str(), "r");
  char line[256];
  while (f && fgets(line, sizeof line, f)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    // Lines starting with a dot are assembler directives, not instructions, and would spoil the
    // count.
    if (!word.empty() && word[0] != '.')
      mnemonics.push_back(word);
  }
  if (f)
    fclose(f);
  // Complaints about bytes that do not decode arrive on stderr, so the caller must also check that
  // `errors` stayed empty.
  f = fopen(err.c_str(), "r");
  while (f && fgets(line, sizeof line, f))
    *errors += line;
  if (f)
    fclose(f);
  return mnemonics;
}

}  // namespace

// Each fill must disassemble as no-operation instructions only, the long
// fill as ten-byte nops followed by one nop of the rest.
TEST(Fill, CodeFillsDisassembleAsNops) {
  struct fill_case {
    void *(*fill)(qel_size, bool, bool);
    const char *triple;
    size_t longest;
  };
  const fill_case cases[] = {
      {qel_arch_i386_long_nop_fill, "x86_64", 10},
      {qel_arch_i386_short_nop_fill, "i386", 2},
  };
  for (const fill_case &c : cases) {
    // Lengths up to 23 cover no, one and two full ten-byte nops with various remainders.
    for (size_t n = 1; n <= 23; n++) {
      auto *bytes = static_cast<qel_byte *>(c.fill(n, false, true));
      ASSERT_NE(bytes, nullptr);
      std::string errors;
      std::vector<std::string> insns = disassemble(bytes, n, c.triple, &errors);
      EXPECT_EQ(errors, "") << c.triple << " " << n;
      // Full-length nops plus one for any remainder: 23 bytes take 2 + 1 = 3 long nops, or 11 + 1
      // = 12 short ones.
      EXPECT_EQ(insns.size(), n / c.longest + (n % c.longest != 0)) << c.triple << " " << n;
      // Comparing three letters lets suffixed forms such as nopw and nopl pass.
      for (const std::string &m : insns)
        EXPECT_EQ(m.substr(0, 3), "nop") << c.triple << " " << n;
      free(bytes);
    }
  }
  // Pins the exact encoding: a ten-byte nop, then a three-byte one.
  auto *thirteen = static_cast<qel_byte *>(qel_arch_i386_long_nop_fill(13, false, true));
  const qel_byte expected[13] = {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0, 0x0f, 0x1f, 0x00};
  EXPECT_EQ(memcmp(thirteen, expected, 13), 0);
  free(thirteen);
  // With the last argument false the fill is for data and must be zeros. Each fill is a separate
  // allocation that the caller frees.
  auto *data = static_cast<qel_byte *>(qel_arch_i386_long_nop_fill(5, false, false));
  const qel_byte zeros[5] = {};
  EXPECT_EQ(memcmp(data, zeros, 5), 0);
  free(data);
}
