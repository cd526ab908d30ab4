// Reading an ELF image from another address space: the load base, the
// section headers kept only in the last page, segments clipped and in any
// order, bad alignments refused, and a failing read leaving its error
// number and nothing allocated.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <vector>

#include "qel/elf/elf-qel.h"

namespace {

// The other address space: one image placed at `base`.
struct remote_space {
  qel_vma base = 0;
  std::vector<unsigned char> bytes;
  int fail_at_call = -1;  // the call (counted from 0) that fails with EIO
  int calls = 0;
};
remote_space space;

int read_space(qel_vma address, unsigned char *buffer, qel_size length) {
  if (space.calls++ == space.fail_at_call)
    return EIO;
  if (address < space.base || address - space.base > space.bytes.size() ||
      length > space.bytes.size() - (address - space.base))
    return EFAULT;
  memcpy(buffer, space.bytes.data() + (address - space.base), length);
  return 0;
}

template <typename T> void put(std::vector<unsigned char> &b, size_t at, T value) {
  if (b.size() < at + sizeof value)
    b.resize(at + sizeof value);
  memcpy(b.data() + at, &value, sizeof value);
}

struct segment {
  uint32_t type;
  uint64_t offset, vaddr, filesz, memsz, align;
};

// A 64-bit little-endian shared object: its header, the program headers
// right after it and `shnum` section headers of 64 bytes at `shoff`.
std::vector<unsigned char> image64(const std::vector<segment> &segments, uint64_t shoff, uint16_t shnum, size_t total) {
  std::vector<unsigned char> b(total, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
  memcpy(b.data(), ident, sizeof ident);
  put<uint16_t>(b, 16, ET_DYN);
  put<uint16_t>(b, 18, EM_X86_64);
  put<uint32_t>(b, 20, EV_CURRENT);
  put<uint64_t>(b, 32, 64);  // e_phoff
  put<uint64_t>(b, 40, shoff);
  put<uint16_t>(b, 52, 64);
  put<uint16_t>(b, 54, 56);
  put<uint16_t>(b, 56, (uint16_t)segments.size());
  put<uint16_t>(b, 58, 64);
  put<uint16_t>(b, 60, shnum);
  put<uint16_t>(b, 62, shnum > 0 ? shnum - 1 : 0);
  for (size_t i = 0; i < segments.size(); i++) {
    size_t at = 64 + 56 * i;
    const segment &s = segments[i];
    put<uint32_t>(b, at, s.type);
    put<uint32_t>(b, at + 4, PF_R);
    put<uint64_t>(b, at + 8, s.offset);
    put<uint64_t>(b, at + 16, s.vaddr);
    put<uint64_t>(b, at + 24, s.vaddr);
    put<uint64_t>(b, at + 32, s.filesz);
    put<uint64_t>(b, at + 40, s.memsz);
    put<uint64_t>(b, at + 48, s.align);
  }
  return b;
}

struct remote_fixture : ::testing::Test {
  qel_file *templ = nullptr;
  qel_file *result = nullptr;
  qel_vma load_base = 0;
  void SetUp() override {
    qel_init();
    templ = _qel_new_qel();
    templ->target = &qel_elf64_x86_64_vec;
    space = remote_space{};
    space.base = 0x7ff000000000;
  }
  void TearDown() override {
    if (result != nullptr)
      qel_close(result);
    _qel_delete_qel(templ);
  }
  qel_file *read_image() {
    load_base = 0;
    result = qel_elf_qel_from_remote_memory(templ, space.base, &load_base, read_space);
    return result;
  }
  const qel_in_memory *image() const { return static_cast<const qel_in_memory *>(result->iostream); }
  uint16_t image_shnum() const {
    uint16_t v;
    memcpy(&v, image()->buffer + 60, sizeof v);
    return v;
  }
};

// Fault caught: the load base taken from the wrong segment, section headers
// in the last page lost, or the image not recognisable as a file.
TEST_F(remote_fixture, LastPageKeepsSectionHeaders) {
  // One PT_LOAD from offset 0 (0x1800 bytes in the file, pages of 0x1000);
  // the section headers end at 0x1880, inside its last page.
  space.bytes = image64({{PT_LOAD, 0, 0x10000, 0x1800, 0x1800, 0x1000}}, 0x1800, 2, 0x2000);
  space.bytes[0x1000] = 0x5a;
  ASSERT_NE(read_image(), nullptr);
  EXPECT_EQ(load_base, space.base - 0x10000);
  EXPECT_EQ(image()->size, 0x1880u);
  EXPECT_EQ(image_shnum(), 2);
  EXPECT_EQ(image()->buffer[0x1000], 0x5a);
  EXPECT_STREQ(result->filename, "<in-memory>");
  EXPECT_NE(result->flags & in_memory, 0u);
  EXPECT_TRUE(result->mtime_set);
  EXPECT_EQ(result->target, &qel_elf64_x86_64_vec);
}

// Fault caught: section headers beyond the last page left in the header
// (a reader would then look past the image).
TEST_F(remote_fixture, SectionHeadersPastTheLastPageAreDropped) {
  space.bytes = image64({{PT_LOAD, 0, 0, 0x800, 0x800, 0x1000}}, 0x3000, 4, 0x3100);
  ASSERT_NE(read_image(), nullptr);
  EXPECT_EQ(load_base, space.base);
  EXPECT_EQ(image()->size, 0x800u);
  EXPECT_EQ(image_shnum(), 0);
  uint64_t shoff;
  memcpy(&shoff, image()->buffer + 40, sizeof shoff);
  EXPECT_EQ(shoff, 0u);
  ASSERT_TRUE(qel_check_format(result, format_object));
  EXPECT_EQ(result->section_count, 0u);
}

// Fault caught: the trim taking the last PT_LOAD's end as the end of the
// contents when an earlier one ends higher, or a segment past the image
// read anyway.
TEST_F(remote_fixture, OutOfOrderSegmentsKeepTheirContents) {
  space.bytes =
      image64({{PT_LOAD, 0x2000, 0x2000, 0x100, 0x100, 0x1000}, {PT_LOAD, 0, 0, 0x200, 0x200, 0x1000}}, 0, 0, 0x3000);
  space.bytes[0x2010] = 0xa5;
  space.bytes[0x0150] = 0x5a;
  ASSERT_NE(read_image(), nullptr);
  EXPECT_EQ(load_base, space.base);
  EXPECT_EQ(image()->size, 0x2100u);
  EXPECT_EQ(image()->buffer[0x2010], 0xa5);
  EXPECT_EQ(image()->buffer[0x0150], 0x5a);
}

// Fault caught: a 64-bit image accepted by a 32-bit reader, an image of the
// other byte order accepted, or alignments that mean nothing used.
TEST_F(remote_fixture, WrongClassAndBadAlignmentsAreWrongFormat) {
  struct row {
    const char *what;
    std::vector<segment> segments;
    const qel_target *target;
    bool big_endian;
  } rows[] = {
      {"32-bit template", {{PT_LOAD, 0, 0, 0x100, 0x100, 0x1000}}, &qel_elf32_i386_vec, false},
      {"other byte order", {{PT_LOAD, 0, 0, 0x100, 0x100, 0x1000}}, &qel_elf64_big_generic_vec, false},
      {"alignment not a power of two", {{PT_LOAD, 0, 0, 0x100, 0x100, 0x1800}}, &qel_elf64_x86_64_vec, false},
      {"end overflows", {{PT_LOAD, 0, 0, ~uint64_t{0} - 0x10, 0x100, 0x1000}}, &qel_elf64_x86_64_vec, false},
      {"no PT_LOAD", {{PT_NOTE, 0, 0, 0x100, 0x100, 4}}, &qel_elf64_x86_64_vec, false},
  };
  for (const row &r : rows) {
    space.bytes = image64(r.segments, 0, 0, 0x1000);
    space.calls = 0;
    templ->target = r.target;
    qel_set_error(error_none);
    EXPECT_EQ(qel_elf_qel_from_remote_memory(templ, space.base, nullptr, read_space), nullptr) << r.what;
    EXPECT_EQ(qel_get_error(), error_wrong_format) << r.what;
  }
  // p_align 0 is byte alignment.
  templ->target = &qel_elf64_x86_64_vec;
  space.bytes = image64({{PT_LOAD, 0, 0x10, 0x123, 0x123, 0}}, 0, 0, 0x1000);
  ASSERT_NE(read_image(), nullptr);
  EXPECT_EQ(image()->size, 0x123u);
  EXPECT_EQ(load_base, space.base - 0x10);
}

size_t heap_in_use() {
  return mallinfo2().uordblks;
}

// Fault caught: a failing read of the header, the program headers or a
// segment leaving memory behind or another error number.
TEST_F(remote_fixture, FailingReadLeavesItsErrorAndNoMemory) {
  space.bytes =
      image64({{PT_LOAD, 0, 0, 0x100, 0x100, 0x1000}, {PT_LOAD, 0x1000, 0x1000, 0x100, 0x100, 0x1000}}, 0, 0, 0x2000);
  for (int call = 0; call < 4; call++) {
    space.calls = 0;
    space.fail_at_call = call;
    errno = 0;
    size_t before = heap_in_use();
    EXPECT_EQ(qel_elf_qel_from_remote_memory(templ, space.base, nullptr, read_space), nullptr) << call;
    EXPECT_EQ(heap_in_use(), before) << call;
    EXPECT_EQ(errno, EIO) << call;
    EXPECT_EQ(qel_get_error(), error_system_call) << call;
  }
  space.calls = 0;
  space.fail_at_call = 4;  // all four reads succeed
  EXPECT_NE(read_image(), nullptr);
}

}  // namespace
