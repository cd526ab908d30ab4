// Open files: output permissions, memory owned by files, in-memory files
// turned into inputs, ids, and separate debugging files.
#include <sys/stat.h>

#include <cstring>

#include "qel-test.h"

using namespace qeltest;

namespace {

// Runs files through opening, format checks and closing without a real object format.
// output_fixture installs a target table whose single vector answers from a script and writes
// nothing, so opening by the name "testvec" finds it. debuglink_fixture instead builds a section
// in memory and lets the search look for matching files in a temporary directory. The stream
// functions at the end serve reads from a string, with the closure given at open time passed on to
// each later call.
struct output_fixture : ::testing::Test {
  temp_dir dir;
  // Must be declared before table, which keeps its address. Members are destroyed in reverse
  // order, so the global target table is restored before this vector goes away.
  qel_target vec = make_vector("testvec", 1);
  injected_table table{{&vec}, nullptr};

  // Uses EXPECT throughout because the ASSERT macros return without a value and can't be used in a
  // function that returns one.
  mode_t close_output(const char *name, flagword flags) {
    std::string path = dir.path + "/" + name;
    // The mask is fixed so that the results don't depend on the caller's environment: 0777 becomes
    // 0755 and 0666 becomes 0644. It belongs to the whole process, hence the restore after
    // closing.
    mode_t old = umask(022);
    qel_file *out = qel_openw(path.c_str(), "testvec");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(qel_set_format(out, format_object));
    EXPECT_TRUE(qel_set_file_flags(out, flags));
    EXPECT_TRUE(qel_close(out));
    umask(old);
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
};

}  // namespace

TEST_F(output_fixture, AnExecutableOutputGetsExecutePermissionUnderTheUmask) {
  EXPECT_EQ(close_output("a.out", exec_p), 0755u);
  EXPECT_EQ(close_output("lib.so", dynamic), 0755u);
  EXPECT_EQ(close_output("x.o", has_relocs), 0644u);
}

TEST_F(output_fixture, FlagsTheTargetCannotCarryAreRefused) {
  qel_file *out = qel_openw((dir.path + "/o").c_str(), "testvec");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(qel_set_format(out, format_object));
  // make_vector limits the target's object_flags to 0x1ff. A refused flag leaves the file usable,
  // as the successful close below shows.
  EXPECT_FALSE(qel_set_file_flags(out, plugin));
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
  EXPECT_TRUE(qel_close(out));
}

TEST_F(output_fixture, AnOutputRemovesAnExistingFileFirst) {
  std::string path = dir.file("old", "previous contents");
  std::string link = dir.path + "/other-name";
  // A second hard link to the same inode tells removal from truncation: truncating in place would
  // empty the file under both names.
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  qel_file *out = qel_openw(path.c_str(), "testvec");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(qel_set_format(out, format_object));
  EXPECT_TRUE(qel_close(out));
  struct stat st;
  ASSERT_EQ(stat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 17);  // the other name keeps the old contents
}

TEST_F(output_fixture, OpeningADirectoryIsNotRecognized) {
  EXPECT_EQ(qel_openr(dir.path.c_str(), nullptr), nullptr);
  EXPECT_EQ(qel_get_error(), error_file_not_recognized);
}

// Turning an in-memory output into an input reports whether the contents
// were recognised.
TEST_F(output_fixture, MakeReadableReturnsItsFormatCheck) {
  // Supplies the target vector for the files that qel_create makes from it.
  qel_file *templ = _qel_new_qel();
  templ->target = &vec;
  for (answer a : {answer::wrong, answer::full}) {
    // Assigning a new script also resets its call count. Both answers are equal, so the outcome
    // doesn't depend on how often the probe runs.
    scripts()[&vec] = script{a, a};
    qel_file *mem = qel_create("mem", templ);
    ASSERT_NE(mem, nullptr);
    ASSERT_TRUE(qel_make_writable(mem));
    EXPECT_EQ(qel_make_readable(mem), a == answer::full);
    // The switch to reading happens even when recognition fails, and the file still has to be
    // closed.
    EXPECT_EQ(mem->direction, direction_read);
    EXPECT_TRUE(qel_close(mem));
  }
  _qel_delete_qel(templ);
}

// A placeholder that the linker made for a claimed input is read as one:
// its origin marks survive, the write-time flags do not.
TEST_F(output_fixture, MakeReadableKeepsWhereTheFileCameFrom) {
  qel_file *templ = _qel_new_qel();
  templ->target = &vec;
  scripts()[&vec] = script{answer::full, answer::full};
  qel_file *mem = qel_create("mem", templ);
  ASSERT_NE(mem, nullptr);
  mem->flags |= plugin | file_linker_created | has_syms | exec_p;
  ASSERT_TRUE(qel_make_writable(mem));
  ASSERT_TRUE(qel_make_readable(mem));
  // in_memory is expected as well although the test never sets it; it comes from the conversion
  // calls.
  EXPECT_EQ(mem->flags & (plugin | file_linker_created | in_memory),
            flagword(plugin | file_linker_created | in_memory));
  EXPECT_EQ(mem->flags & (has_syms | exec_p), 0u);
  EXPECT_TRUE(qel_close(mem));
  _qel_delete_qel(templ);
}

TEST(FileMemory, BlocksAre8ByteAlignedAndProductsAreChecked) {
  qel_file *f = _qel_new_qel();
  ASSERT_NE(f, nullptr);
  char *a = static_cast<char *>(qel_alloc(f, 3));
  char *b = static_cast<char *>(qel_alloc(f, 3));
  // Two 3-byte requests end up 8 bytes apart, so each was rounded up to the alignment.
  EXPECT_EQ(b - a, 8);
  // An empty request still yields a pointer, so null can be taken to mean failure.
  EXPECT_NE(qel_alloc(f, 0), nullptr);
  // 2^33 * 2^32 is 2^65 and would wrap to 0, which by itself is a valid size.
  EXPECT_EQ(qel_alloc2(f, uint64_t{1} << 33, uint64_t{1} << 32), nullptr);
  EXPECT_STREQ(qel_errmsg(qel_get_error()), "Memory exhausted");
  EXPECT_NE(qel_alloc2(f, 0, 16), nullptr);
  EXPECT_EQ(qel_alloc(f, uint64_t{1} << 32), nullptr);
  // Releases the blocks along with the file; they are not freed one by one.
  _qel_delete_qel(f);
}

TEST(FileIds, ReservedIdsCountDownWithoutUsingOrdinaryOnes) {
  qel_file *a = _qel_new_qel();
  // Applies to the next file only: the one created after it gets an ordinary id again, although
  // the test doesn't reset the variable.
  qel_use_reserved_id = 1;
  qel_file *r = _qel_new_qel();
  qel_file *b = _qel_new_qel();
  EXPECT_LT(r->id, 0);
  EXPECT_EQ(b->id, a->id + 1);
  _qel_delete_qel(a);
  _qel_delete_qel(r);
  _qel_delete_qel(b);
}

// --- separate debugging files -----------------------------------------

namespace {

struct debuglink_fixture : ::testing::Test {
  temp_dir dir;
  std::string debug_contents = "the separate debugging file";
  qel_file *file = nullptr;
  // The section's contents point into this vector, so it must outlive the file, and any
  // reassignment must be followed by setting the section's pointer and size again.
  std::vector<qel_byte> section_bytes;

  unsigned long crc_of(const std::string &s) {
    return qel_calc_zaq_debuglink_crc32(0, reinterpret_cast<const unsigned char *>(s.data()), s.size());
  }

  // An input whose ".zaq_debuglink" names `name` with the given CRC.
  void make_input(const std::string &name, unsigned long crc) {
    file = _qel_new_qel();
    file->target = &qel_elf32_little_generic_vec;
    std::string path = dir.path + "/prog";
    // A heap copy, since the local path ends with this function; TearDown frees it.
    file->filename = strdup(path.c_str());
    file->direction = direction_read;
    // Rounds the name plus its NUL up to a multiple of four: 10 characters give 12, and 12 give
    // 16, so a terminator always fits. The CRC takes the next four bytes, and the zero fill
    // provides the NUL and padding.
    size_t padded = (name.size() + 4) & ~size_t{3};
    section_bytes.assign(padded + 4, 0);
    memcpy(section_bytes.data(), name.data(), name.size());
    // Little-endian to match the target chosen above.
    qel_putl32(crc, section_bytes.data() + padded);
    qel_section *s = qel_make_section_with_flags(file, ".zaq_debuglink", sec_has_contents | sec_in_memory);
    ASSERT_NE(s, nullptr);
    s->contents = section_bytes.data();
    s->size = section_bytes.size();
  }

  void TearDown() override {
    // Stays null if a test ends before make_input has created the file.
    if (file) {
      free(const_cast<char *>(file->filename));
      _qel_delete_qel(file);
    }
  }
};

}  // namespace

TEST_F(debuglink_fixture, TheDebugFileBesideTheObjectIsFoundWhenItsCrcMatches) {
  dir.file("prog.debug", debug_contents);
  make_input("prog.debug", crc_of(debug_contents));
  // The nonexistent debug directory leaves the places near the object as the ones that can match.
  // The caller frees the returned path.
  char *found = qel_follow_zaq_debuglink(file, "/nonexistent");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir.path + "/prog.debug");
  free(found);
}

TEST_F(debuglink_fixture, AFileWithAnotherCrcIsNotUsed) {
  dir.file("prog.debug", debug_contents);
  // Flipping one bit guarantees a mismatch while the file name is still right.
  make_input("prog.debug", crc_of(debug_contents) ^ 1);
  EXPECT_EQ(qel_follow_zaq_debuglink(file, "/nonexistent"), nullptr);
}

// A name with directory parts only names a file in the searched directories.
TEST_F(debuglink_fixture, TheNameIsUsedOnlyAsABaseName) {
  mkdir((dir.path + "/sub").c_str(), 0755);
  dir.file("sub/secret", debug_contents);
  dir.file("secret", debug_contents);
  // Both copies have the matching CRC and the long name resolves to a real file, so only the
  // returned path shows which one was chosen.
  make_input("sub/../sub/secret", crc_of(debug_contents));
  char *found = qel_follow_zaq_debuglink(file, "/nonexistent");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir.path + "/secret");
  free(found);
}

TEST_F(debuglink_fixture, ANameWithoutItsTerminatorIsRefused) {
  make_input("x", 0);
  // assign invalidates pointers into the vector, so the section gets its contents and size anew
  // below.
  section_bytes.assign(3, 'x');  // no NUL, no CRC
  qel_get_section_by_name(file, ".zaq_debuglink")->size = 3;
  qel_get_section_by_name(file, ".zaq_debuglink")->contents = section_bytes.data();
  EXPECT_EQ(qel_follow_zaq_debuglink(file, nullptr), nullptr);
}

TEST(Debuglink, ASevenCharacterNameGivesATwelveByteSection) {
  qel_target vec = make_vector("testvec", 1);
  qel_file *out = _qel_new_qel();
  out->target = &vec;
  out->direction = direction_write;
  qel_section *s = qel_create_zaq_debuglink_section(out, "/some/dir/abcdefg");
  ASSERT_NE(s, nullptr);
  // The directory part is dropped: seven characters plus the NUL make 8, which needs no padding,
  // and the CRC adds 4.
  EXPECT_EQ(s->size, 12u);
  EXPECT_EQ(s->flags, 0x2108u);
  _qel_delete_qel(out);
}

namespace {

struct memory_source {
  std::string data;
  int closes = 0;
};

// The closure itself serves as the stream that the read and close functions receive.
void *open_source(qel_file *, void *closure) {
  return closure;
}
// The offset comes with each call, so no position is kept here. A request past the end is
// shortened: 4 bytes at offset 8 of 10 return 2, and at offset 10 the result is 0.
file_ptr read_source(qel_file *, void *stream, void *buf, file_ptr n, file_ptr offset) {
  auto *src = static_cast<memory_source *>(stream);
  if (offset >= static_cast<file_ptr>(src->data.size()))
    return 0;
  file_ptr avail = static_cast<file_ptr>(src->data.size()) - offset;
  if (n > avail)
    n = avail;
  memcpy(buf, src->data.data() + offset, static_cast<size_t>(n));
  return n;
}
// Only counts, because the source lives on the test's stack and there is nothing to free.
int close_source(qel_file *, void *stream) {
  static_cast<memory_source *>(stream)->closes++;
  return 0;
}

}  // namespace

TEST(CallerStreams, ReadsGoThroughTheCallersFunctions) {
  memory_source src{"0123456789"};
  qel_file *f = qel_openr_iovec("src", nullptr, open_source, &src, read_source, close_source, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->direction, direction_read);
  char buf[4];
  EXPECT_EQ(qel_seek(f, 3, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 4, f), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Seeking to 3 and reading 4 bytes leaves the position at 7.
  EXPECT_EQ(qel_tell(f), 7);
  EXPECT_EQ(f->iovec->bseek(f, 0, SEEK_END), -1);
  // Failure is -1 converted to the unsigned size type, its largest value, so a test for a negative
  // result would miss it.
  EXPECT_EQ(qel_bwrite("x", 1, f), static_cast<qel_size>(-1));
  EXPECT_FALSE(qel_check_format(f, format_object));  // no vector knows plain text
  EXPECT_TRUE(qel_close(f));
  // The failed format check must not have closed the stream, nor may qel_close do so twice.
  EXPECT_EQ(src.closes, 1);
}
