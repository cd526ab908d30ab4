// image-bytes IMAGE BASE ELF
//
// Prints the bytes of a raw memory image (IMAGE, whose offset 0 holds the
// address BASE) for every allocated section with contents of the ELF file
// ELF, in the layout of `llvm-objdump -s`: a "Contents of section NAME:"
// line, then lines of an address and up to 16 bytes in groups of four with
// their printable characters. A test compares this with llvm-objdump's dump
// of the ELF file: equal text means the image holds each section's bytes at
// its load address. Little-endian ELF files of either class; the section
// table is read with bounds checks (a bad file is an error, exit 1).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const char *name) {
  std::vector<unsigned char> bytes;
  FILE *f = fopen(name, "rb");
  if (f == nullptr) {
    fprintf(stderr, "image-bytes: cannot open %s\n", name);
    exit(1);
  }
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

[[noreturn]] void bad(const char *what) {
  fprintf(stderr, "image-bytes: %s\n", what);
  exit(1);
}

uint64_t get(const std::vector<unsigned char> &b, uint64_t offset, unsigned size) {
  if (offset > b.size() || size > b.size() - offset)
    bad("ELF file truncated");
  uint64_t v = 0;
  for (unsigned i = 0; i < size; i++)
    v |= static_cast<uint64_t>(b[offset + i]) << (8 * i);
  return v;
}

struct section {
  std::string name;
  uint64_t addr, size;
};

std::vector<section> loaded_sections(const std::vector<unsigned char> &elf) {
  if (elf.size() < 16 || memcmp(elf.data(), "\177ELF", 4) != 0 || elf[5] != 1)
    bad("not a little-endian ELF file");
  bool is64 = elf[4] == 2;
  uint64_t shoff = is64 ? get(elf, 0x28, 8) : get(elf, 0x20, 4);
  unsigned shentsize = get(elf, is64 ? 0x3a : 0x2e, 2);
  unsigned shnum = get(elf, is64 ? 0x3c : 0x30, 2);
  unsigned shstrndx = get(elf, is64 ? 0x3e : 0x32, 2);
  if (shentsize < (is64 ? 64u : 40u) || shstrndx >= shnum)
    bad("bad section table");
  auto field = [&](unsigned index, unsigned off64, unsigned off32, unsigned size64, unsigned size32) {
    return get(elf, shoff + static_cast<uint64_t>(index) * shentsize + (is64 ? off64 : off32), is64 ? size64 : size32);
  };
  uint64_t strings = field(shstrndx, 0x18, 0x10, 8, 4);
  uint64_t strings_size = field(shstrndx, 0x20, 0x14, 8, 4);
  std::vector<section> out;
  for (unsigned i = 1; i < shnum; i++) {
    uint64_t type = field(i, 4, 4, 4, 4);
    uint64_t flags = field(i, 8, 8, 8, 4);
    uint64_t size = field(i, 0x20, 0x14, 8, 4);
    if ((flags & 2) == 0 || type == 8 || size == 0)
      continue;  // not SHF_ALLOC, or SHT_NOBITS
    uint64_t name = field(i, 0, 0, 4, 4);
    if (name >= strings_size)
      bad("bad section name");
    std::string text;
    for (uint64_t p = strings + name; get(elf, p, 1) != 0; p++)
      text += static_cast<char>(get(elf, p, 1));
    out.push_back({text, field(i, 0x10, 0x0c, 8, 4), size});
  }
  return out;
}

void dump(const std::vector<unsigned char> &image, uint64_t base, const section &s) {
  printf("Contents of section %s:\n", s.name.c_str());
  if (s.addr < base || s.addr - base > image.size() || s.size > image.size() - (s.addr - base)) {
    printf(" (outside the image)\n");
    return;
  }
  const unsigned char *bytes = image.data() + (s.addr - base);
  for (uint64_t at = 0; at < s.size; at += 16) {
    std::string line = " ";
    char text[32];
    snprintf(text, sizeof text, "%04" PRIx64, s.addr + at);
    line += text;
    line += ' ';
    std::string ascii;
    for (unsigned i = 0; i < 16; i++) {
      if (at + i < s.size) {
        snprintf(text, sizeof text, "%02x", bytes[at + i]);
        line += text;
        unsigned char c = bytes[at + i];
        ascii += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
      } else {
        line += "  ";
      }
      if (i % 4 == 3 && i != 15)
        line += ' ';
    }
    printf("%s  %s\n", line.c_str(), ascii.c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: image-bytes IMAGE BASE ELF\n");
    return 2;
  }
  std::vector<unsigned char> image = read_file(argv[1]);
  uint64_t base = strtoull(argv[2], nullptr, 0);
  std::vector<unsigned char> elf = read_file(argv[3]);
  for (const section &s : loaded_sections(elf))
    dump(image, base, s);
  return 0;
}
