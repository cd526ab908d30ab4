// The descriptor cache: at most ten descriptors, reopening at the saved
// position, files handed in by descriptor, and reads through the map.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest-death-test.h>

#include "qel-test.h"

using namespace qeltest;

namespace {

std::string contents_of(int i) {
  std::string s;
  for (int k = 0; k < 64; k++)
    s += static_cast<char>('A' + (i + k) % 26);
  return s;
}

struct cache_fixture : ::testing::Test {
  temp_dir dir;
  int baseline = open_descriptor_count();
  void TearDown() override { qel_cache_close_all(); }
};

}  // namespace

// 25 files read a few bytes at a time in turn: the cache never holds more
// than ten descriptors, and every file continues where it stopped.
TEST_F(cache_fixture, RoundRobinReadsKeepAtMostTenDescriptorsAndResumeInPlace) {
  for (const char *mode : {"rb", "r+b"}) {
    std::vector<qel_file *> files;
    for (int i = 0; i < 25; i++) {
      std::string path = dir.file("f" + std::to_string(i), contents_of(i));
      qel_file *f = qel_fopen(strdup(path.c_str()), nullptr, mode, -1);
      ASSERT_NE(f, nullptr);
      files.push_back(f);
      EXPECT_LE(open_descriptor_count() - baseline, qel_cache_max_open) << mode;
    }
    for (int round = 0; round < 16; round++) {
      for (int i = 0; i < 25; i++) {
        char buf[4];
        ASSERT_EQ(qel_bread(buf, 4, files[i]), 4u) << mode;
        EXPECT_EQ(std::string(buf, 4), contents_of(i).substr(round * 4, 4)) << mode << i;
        struct stat st;
        EXPECT_EQ(qel_stat(files[i], &st), 0);  // needs the descriptor: reopens
        EXPECT_EQ(st.st_size, 64);
        EXPECT_LE(open_descriptor_count() - baseline, qel_cache_max_open) << mode;
        EXPECT_LE(open_files, qel_cache_max_open);
      }
    }
    for (qel_file *f : files) {
      free(const_cast<char *>(f->filename));
      f->filename = nullptr;
      EXPECT_TRUE(qel_close_all_done(f));
    }
    EXPECT_EQ(open_files, 0);
    EXPECT_EQ(open_descriptor_count(), baseline);
  }
}

TEST_F(cache_fixture, InputsAreMappedAndOutputsAreNot) {
  std::string path = dir.file("in", contents_of(3));
  qel_file *in = qel_openr(path.c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  const qel_byte *p = qel_mapped_contents(in, 10, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 5), contents_of(3).substr(10, 5));
  EXPECT_EQ(qel_mapped_contents(in, 60, 5), nullptr);  // past the end
  EXPECT_EQ(qel_mapped_contents(in, -1, 1), nullptr);
  char buf[8];
  EXPECT_EQ(qel_seek(in, 62, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 8, in), 2u);  // short read at the end
  EXPECT_EQ(qel_get_error(), error_file_truncated);
  EXPECT_EQ(qel_tell(in), 64);
  qel_file *both = qel_fopen(path.c_str(), nullptr, "r+b", -1);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(qel_mapped_contents(both, 0, 1), nullptr);
  qel_close_all_done(in);
  qel_close_all_done(both);
}

// A small input is read into memory of its own, once: its bytes stay as
// they were read when the file changes, and no fault can come from them (so
// no map record names it); a larger one is mapped. A file handed in by
// descriptor is read from the descriptor's position.
TEST_F(cache_fixture, SmallInputsAreReadInAndLargerOnesMapped) {
  struct size_case {
    size_t size;
    bool copied;
  };
  for (size_case c : {size_case{1, true}, size_case{16384, true}, size_case{16385, false}}) {
    std::string bytes;
    for (size_t i = 0; i < c.size; i++)
      bytes += static_cast<char>('a' + i % 23);
    std::string path = dir.file("sized" + std::to_string(c.size), bytes);
    qel_file *in = qel_openr(path.c_str(), nullptr);
    ASSERT_NE(in, nullptr) << c.size;
    EXPECT_EQ(in->map_is_copy, c.copied ? 1u : 0u) << c.size;
    const qel_byte *all = qel_mapped_contents(in, 0, c.size);
    ASSERT_NE(all, nullptr) << c.size;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), c.size), bytes) << c.size;
    EXPECT_EQ(qel_mapped_input_name(all) != nullptr, !c.copied) << c.size;
    if (c.copied) {
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
      std::string got(c.size, '\0');
      ASSERT_EQ(qel_bread(got.data(), c.size, in), c.size);
      EXPECT_EQ(got, bytes);
      EXPECT_EQ(qel_get_size(in), static_cast<file_ptr>(c.size));
    }
    qel_close_all_done(in);
  }
  std::string path = dir.file("positioned", contents_of(4));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
  qel_file *handed = qel_fdopenr(path.c_str(), nullptr, fd);
  ASSERT_NE(handed, nullptr);
  char buf[4];
  ASSERT_EQ(qel_bread(buf, 4, handed), 4u);
  EXPECT_EQ(std::string(buf, 4), contents_of(4).substr(10, 4));
  qel_close_all_done(handed);
}

// Opening by name for reading: a directory is not recognized, a missing
// file fails with the system's reason, and a bad target name is reported
// before a missing file.
TEST_F(cache_fixture, OpeningByNameReportsDirectoriesMissingFilesAndBadTargets) {
  int before = open_descriptor_count();
  EXPECT_EQ(qel_openr(dir.path.c_str(), nullptr), nullptr);
  EXPECT_EQ(qel_get_error(), error_file_not_recognized);
  EXPECT_EQ(qel_openr(dir.path.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(qel_get_error(), error_file_not_recognized);
  std::string missing = dir.path + "/missing";
  errno = 0;
  EXPECT_EQ(qel_openr(missing.c_str(), nullptr), nullptr);
  EXPECT_EQ(qel_get_error(), error_system_call);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(qel_openr(missing.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(qel_get_error(), error_invalid_target);
  std::string present = dir.file("present", contents_of(5));
  EXPECT_EQ(qel_openr(present.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(qel_get_error(), error_invalid_target);
  EXPECT_EQ(open_descriptor_count(), before);
  EXPECT_EQ(open_files, 0);
}

// Descriptors handed in by the caller are never closed by the cache; with
// ten of them open, further files still open.
TEST_F(cache_fixture, CallerDescriptorsAreNeverClosedBehindTheirBack) {
  std::vector<qel_file *> files;
  std::string path = dir.file("shared", contents_of(1));
  for (int i = 0; i < 10; i++) {
    int fd = open(path.c_str(), O_RDONLY);
    qel_file *f = qel_fdopenr(path.c_str(), nullptr, fd);
    ASSERT_NE(f, nullptr);
    files.push_back(f);
  }
  qel_file *eleventh = qel_openr(path.c_str(), nullptr);
  ASSERT_NE(eleventh, nullptr);
  for (qel_file *f : files)
    EXPECT_NE(f->iostream, nullptr);
  char c;
  EXPECT_EQ(qel_bread(&c, 1, files[0]), 1u);
  for (qel_file *f : files)
    qel_close_all_done(f);
  qel_close_all_done(eleventh);
}

// The open mode of a descriptor decides the direction (a read-only
// descriptor is not opened for update).
TEST_F(cache_fixture, FdopenrTakesItsModeFromTheDescriptor) {
  std::string path = dir.file("m", contents_of(2));
  int rd = open(path.c_str(), O_RDONLY);
  qel_file *r = qel_fdopenr(path.c_str(), nullptr, rd);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->direction, direction_read);
  EXPECT_EQ(r->cacheable, 0u);
  int rw = open(path.c_str(), O_RDWR);
  qel_file *b = qel_fdopenr(path.c_str(), nullptr, rw);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->direction, direction_both);
  qel_close_all_done(r);
  qel_close_all_done(b);
}

TEST_F(cache_fixture, SeeksThatDoNothingDoNotTouchTheStreamAndReadsAre8MiBPieces) {
  std::string big(20 << 20, 'x');
  big[(8 << 20) - 1] = 'a';
  big[(16 << 20)] = 'b';
  std::string path = dir.file("big", big);
  qel_file *f = qel_fopen(path.c_str(), nullptr, "r+b", -1);  // stream reads, not the map
  ASSERT_NE(f, nullptr);
  std::string buf(20 << 20, '\0');
  EXPECT_EQ(qel_bread(buf.data(), buf.size(), f), buf.size());
  EXPECT_EQ(buf, big);
  EXPECT_EQ(qel_seek(f, 0, SEEK_CUR), 0);
  EXPECT_EQ(qel_seek(f, f->where, SEEK_SET), 0);
  qel_close_all_done(f);
}

TEST(InMemory, ReadsAndSeeksStopAtTheEndAndWritesGrowTheFile) {
  qel_file *f = _qel_new_qel();
  f->target = &qel_elf32_little_generic_vec;
  ASSERT_TRUE(qel_make_writable(f));
  EXPECT_EQ(qel_seek(f, 300, SEEK_SET), 0);  // extends with zeros
  EXPECT_EQ(qel_bwrite("abc", 3, f), 3u);
  auto *bim = static_cast<qel_in_memory *>(f->iostream);
  EXPECT_EQ(bim->size, 303u);
  EXPECT_EQ(bim->buffer[100], 0);
  f->direction = direction_read;
  EXPECT_NE(qel_seek(f, 400, SEEK_SET), 0);
  EXPECT_EQ(qel_get_error(), error_file_truncated);
  EXPECT_EQ(f->where, 303);
  EXPECT_EQ(qel_seek(f, 301, SEEK_SET), 0);
  char buf[8];
  EXPECT_EQ(qel_bread(buf, 8, f), 2u);
  EXPECT_EQ(qel_get_error(), error_file_truncated);
  f->iovec->bclose(f);
  _qel_delete_qel(f);
}

TEST(Members, ReadsAreClippedToTheMember) {
  temp_dir dir;
  std::string path = dir.file("lib.a", std::string(200, 'm'));
  qel_file *archive = qel_openr(path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  qel_file *member = _qel_new_qel_contained_in(archive);
  archive_member_data data{};
  data.parsed_size = 100;
  member->member_data = &data;
  member->origin = 50;
  char buf[16];
  EXPECT_EQ(qel_seek(member, 95, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 10, member), 5u);
  EXPECT_EQ(qel_seek(member, 100, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 10, member), 0u);
  EXPECT_NE(qel_mapped_contents(member, 90, 10), nullptr);
  EXPECT_EQ(qel_mapped_contents(member, 95, 10), nullptr);
  _qel_delete_qel(member);
  qel_close_all_done(archive);
}

TEST_F(cache_fixture, TheEleventhFileClosesTheLeastRecentlyUsedOne) {
  std::vector<qel_file *> files;
  std::vector<std::string> names;
  for (int i = 0; i < 11; i++)
    names.push_back(dir.file("g" + std::to_string(i), contents_of(i)));
  for (int i = 0; i < 11; i++)
    files.push_back(qel_fopen(names[i].c_str(), nullptr, "r+b", -1));
  EXPECT_EQ(files[0]->iostream, nullptr);
  for (int i = 1; i < 11; i++)
    EXPECT_NE(files[i]->iostream, nullptr) << i;
  EXPECT_EQ(open_files, qel_cache_max_open);
  for (qel_file *f : files)
    qel_close_all_done(f);
}

// An input read through its map answers its size and status (and a
// member its archive's) from the map after the cache closed its
// descriptor: asking must not reopen it, which made a link of many objects
// reopen each input for every bounds check. A file removed since it was
// mapped still answers as it was mapped, as its reads do.
TEST_F(cache_fixture, MappedInputsAnswerSizeAndStatusWithoutReopening) {
  std::vector<qel_file *> files;
  std::vector<std::string> names;
  for (int i = 0; i < 11; i++)
    names.push_back(dir.file("s" + std::to_string(i), contents_of(i) + std::string(i, 'x')));
  for (int i = 0; i < 11; i++)
    files.push_back(qel_openr(names[i].c_str(), nullptr));
  ASSERT_EQ(files[0]->iostream, nullptr);
  ASSERT_NE(files[0]->map_base, nullptr);
  struct stat want;
  ASSERT_EQ(stat(names[0].c_str(), &want), 0);
  unlink(names[0].c_str());
  EXPECT_EQ(qel_get_size(files[0]), 64);
  struct stat st;
  EXPECT_EQ(qel_stat(files[0], &st), 0);
  EXPECT_EQ(st.st_size, 64);
  EXPECT_EQ(st.st_ino, want.st_ino);
  EXPECT_EQ(st.st_dev, want.st_dev);
  EXPECT_EQ(files[0]->iostream, nullptr);
  EXPECT_EQ(open_files, qel_cache_max_open);
  EXPECT_EQ(qel_get_size(files[10]), 74);
  for (qel_file *f : files)
    qel_close_all_done(f);
}

// A file that cannot be reopened is reported with its name and the reason,
// and the access fails.
TEST_F(cache_fixture, AFileThatCannotBeReopenedIsReported) {
  std::vector<qel_file *> files;
  std::vector<std::string> names;
  for (int i = 0; i < 11; i++)
    names.push_back(dir.file("h" + std::to_string(i), contents_of(i)));
  for (int i = 0; i < 11; i++)
    files.push_back(qel_fopen(names[i].c_str(), nullptr, "r+b", -1));
  ASSERT_EQ(files[0]->iostream, nullptr);
  unlink(names[0].c_str());
  qel_set_error_program_name("vy");
  ::testing::internal::CaptureStderr();
  files[0]->direction = direction_read;  // reopened read-only, so not created again
  char c;
  EXPECT_EQ(qel_bread(&c, 1, files[0]), 0u);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vy: reopening " + names[0] + ": No such file or directory\n\n");
  qel_set_error_program_name(nullptr);
  for (qel_file *f : files)
    qel_close_all_done(f);
}

// Output files gather their writes in a window: positioned writes that go
// back, overlap, skip bytes (in the file or past its end), exceed the window, and
// reads between them must give the file a plain stream would, also when
// the cache closes the descriptor between writes (12 files in turn).
// Both ways of writing (through a map of the file, and the window of
// positioned writes) give what plain positioned writes give, also across
// the descriptor cache closing and reopening the files.
struct write_ways : cache_fixture, ::testing::WithParamInterface<bool> {
  void SetUp() override { qel_cache_allow_output_maps(GetParam()); }
  void TearDown() override {
    cache_fixture::TearDown();
    qel_cache_allow_output_maps(true);
  }
};

INSTANTIATE_TEST_SUITE_P(MapAndWindow, write_ways, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "map" : "window");
                         });

TEST_P(write_ways, WindowedWritesGiveTheBytesOfPlainPositionedWrites) {
  constexpr int nfiles = 12;
  std::vector<qel_file *> files;
  std::vector<std::string> model(nfiles);
  for (int i = 0; i < nfiles; i++) {
    std::string path = dir.path + "/w" + std::to_string(i);
    qel_file *f = qel_fopen(strdup(path.c_str()), nullptr, "w+b", -1);
    ASSERT_NE(f, nullptr);
    files.push_back(f);
  }
  auto put = [&](int i, file_ptr at, const std::string &bytes) {
    ASSERT_EQ(qel_seek(files[i], at, SEEK_SET), 0);
    ASSERT_EQ(qel_bwrite(bytes.data(), bytes.size(), files[i]), bytes.size());
    if (model[i].size() < static_cast<size_t>(at) + bytes.size())
      model[i].resize(static_cast<size_t>(at) + bytes.size(), '\0');
    model[i].replace(static_cast<size_t>(at), bytes.size(), bytes);
    EXPECT_EQ(qel_tell(files[i]), at + static_cast<file_ptr>(bytes.size()));
  };
  std::string big(0x500000, 'z');
  for (size_t k = 0; k < big.size(); k += 4099)
    big[k] = static_cast<char>('a' + k % 26);
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < nfiles; i++) {
      std::string text = contents_of(i + round);
      put(i, 0, text);
      put(i, 32, text);              // overlaps the end of the first
      put(i, 8, text.substr(0, 5));  // inside
      put(i, 0x10000 + i, text);     // past the end: a hole
      put(i, 3, text.substr(0, 7));  // back again
      if (round == 1)
        put(i, 100, i % 2 ? big : text);  // larger than the window
      put(i, 0, text.substr(0, 10));
      put(i, 40, text.substr(20, 5));  // skips bytes the file already holds
      // A read between writes sees what was written.
      char buf[16];
      ASSERT_EQ(qel_seek(files[i], 0, SEEK_SET), 0);
      ASSERT_EQ(qel_bread(buf, 16, files[i]), 16u);
      EXPECT_EQ(std::string(buf, 16), model[i].substr(0, 16)) << round << ' ' << i;
      ASSERT_EQ(qel_seek(files[i], 0, SEEK_END), 0);
      EXPECT_EQ(qel_tell(files[i]), static_cast<file_ptr>(model[i].size()));
      EXPECT_LE(open_descriptor_count() - baseline, qel_cache_max_open);
    }
  }
  for (int i = 0; i < nfiles; i++) {
    std::string path = files[i]->filename;
    free(const_cast<char *>(files[i]->filename));
    files[i]->filename = nullptr;
    EXPECT_TRUE(qel_close_all_done(files[i]));
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
      got.append(chunk, n);
    fclose(f);
    EXPECT_TRUE(got == model[i]) << "file " << i << " differs";
  }
}

// A file written through a map is as long as what was written (stat and
// SEEK_END while open, the file after close), however far ahead its blocks
// were reserved; the written bytes can be had without a copy, and an
// existing file opened for update keeps the bytes it had.
TEST_P(write_ways, WrittenSizeAndBytesWithoutCopy) {
  std::string path = dir.file("u", contents_of(5));
  qel_file *f = qel_fopen(strdup(path.c_str()), nullptr, "r+b", -1);
  ASSERT_NE(f, nullptr);
  std::string model = contents_of(5);
  std::string piece(17 * 0x100000 + 17, 'q');
  for (size_t k = 0; k < piece.size(); k += 4093)
    piece[k] = static_cast<char>('a' + k % 26);
  ASSERT_EQ(qel_seek(f, 40, SEEK_SET), 0);
  ASSERT_EQ(qel_bwrite(piece.data(), piece.size(), f), piece.size());
  model.resize(40);
  model += piece;
  struct stat st;
  ASSERT_EQ(qel_stat(f, &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), model.size());
  auto collect = [](const void *bytes, size_t n, void *to) {
    static_cast<std::string *>(to)->append(static_cast<const char *>(bytes), n);
  };
  std::string got_back;
  // Longer than the pieces the bytes are handed over in.
  EXPECT_EQ(qel_process_written(f, 30, model.size() - 30, collect, &got_back), GetParam());
  if (GetParam()) {
    EXPECT_TRUE(got_back == model.substr(30));
    EXPECT_FALSE(qel_process_written(f, 30, model.size(), collect, &got_back));  // past the end
    EXPECT_FALSE(qel_process_written(f, -1, 1, collect, &got_back));
  }
  char buf[64];
  ASSERT_EQ(qel_seek(f, static_cast<file_ptr>(model.size()) - 10, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 64, f), 10u);  // short at the written end
  EXPECT_EQ(qel_get_error(), error_file_truncated);
  ASSERT_EQ(qel_seek(f, 0, SEEK_SET), 0);
  ASSERT_EQ(qel_bread(buf, 64, f), 64u);
  EXPECT_EQ(std::string(buf, 64), model.substr(0, 64));
  free(const_cast<char *>(f->filename));
  f->filename = nullptr;
  EXPECT_TRUE(qel_close_all_done(f));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), model.size());
  FILE *in = fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string got(model.size() + 1, '\0');
  got.resize(fread(got.data(), 1, got.size(), in));
  fclose(in);
  EXPECT_TRUE(got == model);
}

// A stretch of an output mapped apart takes bytes from another thread
// while the file is written as usual and its own map grows (and may move):
// the bytes put there are the file's, in place; they count as written at
// their position as a write there would; the cache keeps the descriptor
// (closing it would cut the file under the stretch) however many other
// files are opened; and the file ends as long as what was written. Where
// the file is not written through a map there is no stretch.
TEST_P(write_ways, AStretchTakesBytesFromAnotherThreadInPlace) {
  std::string path = dir.path + "/stretched";
  qel_file *f = qel_fopen(strdup(path.c_str()), nullptr, "w+b", -1);
  ASSERT_NE(f, nullptr);
  std::string model(0x10, 'h');
  ASSERT_EQ(qel_bwrite(model.data(), model.size(), f), model.size());
  constexpr file_ptr from = 0x1234, to = 0x301234;
  qel_output_stretch stretch;
  ASSERT_EQ(qel_map_output_stretch(f, from, to, &stretch), GetParam());
  if (!GetParam()) {
    EXPECT_EQ(qel_output_stretch_at(&stretch, from, 1), nullptr);
    free(const_cast<char *>(f->filename));
    f->filename = nullptr;
    EXPECT_TRUE(qel_close_all_done(f));
    return;
  }
  EXPECT_EQ(qel_output_stretch_at(&stretch, stretch.first - 1, 1), nullptr);  // it starts at the page of `from`
  EXPECT_EQ(qel_output_stretch_at(&stretch, to - 1, 2), nullptr);
  EXPECT_NE(qel_output_stretch_at(&stretch, to - 1, 1), nullptr);
  std::string placed(0x200000, 'p');
  for (size_t k = 0; k < placed.size(); k += 4091)
    placed[k] = static_cast<char>('a' + k % 26);
  qel_byte *at = qel_output_stretch_at(&stretch, from + 0x100, placed.size());
  ASSERT_NE(at, nullptr);
  std::thread other([&] { memcpy(at, placed.data(), placed.size()); });
  // Meanwhile: writes past the stretch (the file's map grows) and eleven
  // other files opened.
  std::string tail(0x800000, 't');
  ASSERT_EQ(qel_seek(f, to + 0x10, SEEK_SET), 0);
  ASSERT_EQ(qel_bwrite(tail.data(), tail.size(), f), tail.size());
  std::vector<std::string> names;
  for (int i = 0; i < 11; i++)
    names.push_back(dir.file("o" + std::to_string(i), contents_of(i)));
  std::vector<qel_file *> others;
  for (const std::string &name : names)
    others.push_back(qel_fopen(name.c_str(), nullptr, "r+b", -1));
  EXPECT_NE(f->iostream, nullptr);
  other.join();
  qel_output_stretch_written(f, from + 0x100, placed.size());
  // A write where the file was before the bytes were put goes there.
  ASSERT_EQ(qel_seek(f, to + 0x10 + static_cast<file_ptr>(tail.size()), SEEK_SET), 0);
  ASSERT_EQ(qel_bwrite("end", 3, f), 3u);
  EXPECT_EQ(qel_tell(f), to + 0x13 + static_cast<file_ptr>(tail.size()));
  model.resize(static_cast<size_t>(to) + 0x10 + tail.size(), '\0');
  model.replace(static_cast<size_t>(from) + 0x100, placed.size(), placed);
  model.replace(static_cast<size_t>(to) + 0x10, tail.size(), tail);
  model += "end";
  char buf[64];
  ASSERT_EQ(qel_seek(f, from + 0x100, SEEK_SET), 0);
  ASSERT_EQ(qel_bread(buf, sizeof buf, f), sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), placed.substr(0, sizeof buf));
  qel_output_stretch_let_go(&stretch, from, to);
  qel_unmap_output_stretch(f, &stretch);
  EXPECT_EQ(stretch.map, nullptr);
  for (qel_file *o : others)
    qel_close_all_done(o);
  free(const_cast<char *>(f->filename));
  f->filename = nullptr;
  EXPECT_TRUE(qel_close_all_done(f));
  FILE *in = fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string got(model.size() + 1, '\0');
  got.resize(fread(got.data(), 1, got.size(), in));
  fclose(in);
  EXPECT_EQ(got.size(), model.size());
  EXPECT_TRUE(got == model);
}

// When the file may not grow (here a file-size limit, as a full disk), the
// write that needs the room fails with the system's error, never a signal
// from a store into the map.
namespace {

// Runs in a child with a 1 MiB file-size limit: exits 0 when writing 2.5 MiB
// fails with a system error.
[[noreturn]] void write_past_a_limit(const std::string &path) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {0x100000, 0x100000};
  setrlimit(RLIMIT_FSIZE, &limit);
  qel_file *f = qel_fopen(strdup(path.c_str()), nullptr, "w+b", -1);
  if (f == nullptr)
    _exit(2);
  std::string piece(0x10000, 'x');
  bool failed = false;
  for (int i = 0; i < 40 && !failed; i++)
    failed = qel_bwrite(piece.data(), piece.size(), f) != piece.size();
  // The window's bytes go out at close at the latest.
  if (!failed)
    failed = !qel_close_all_done(f);
  _exit(failed && qel_get_error() == error_system_call ? 0 : 3);
}

}  // namespace

TEST_P(write_ways, NoRoomFailsTheWriteWithoutASignal) {
  EXPECT_EXIT(write_past_a_limit(dir.path + "/limited"), ::testing::ExitedWithCode(0), "");
}
