// Corrupt S-record, Intel HEX and Tektronix hex files: seeded mutants of
// valid files (bytes changed, dropped, duplicated, the file cut) are read
// whole, every section's contents included. Each ends, within a second,
// with a recognised file or a failure that carries an error code; under
// the sanitizer build no read strays outside what was read.
#include <chrono>
#include <random>

#include "raw-test.h"

using namespace rawtest;

namespace {

std::string valid_srec() {
  std::string text = "$$ prog\r\n  alpha $1000\r\n$$ \r\n" + srec(0, 2, 0, {'h'});
  for (unsigned i = 0; i < 8; i++)
    text += srec(1 + i % 3, 2 + i % 3, 0x1000 + 16 * i, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  return text + srec(7, 4, 0x1000, {});
}

std::string valid_ihex() {
  std::string text = ihex(4, 0, {0, 1}) + ihex(0, 0xfff0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  text += ihex(2, 0, {0x10, 0}) + ihex(0, 0, {9, 9, 9, 9}) + ihex(0, 4, {8, 8});
  return text + ihex(5, 0, {0, 1, 0, 0}) + ":00000001FF\r\n";
}

std::string valid_tekhex() {
  return "%4A6C142000C30102030405060708090A0B0C0D0E0F90900000000000770000000000000000\n"
         "%1632C5.text14200042018\n"
         "%1834E5.text36second42010\n"
         "%173305.text35first42000\n"
         "%0781010\n";
}

std::string mutate(std::string text, std::mt19937 &rng) {
  std::uniform_int_distribution<int> kind(0, 4);
  std::uniform_int_distribution<int> byte(0, 255);
  int changes = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < changes && !text.empty(); i++) {
    size_t at = rng() % text.size();
    switch (kind(rng)) {
    case 0: text[at] = static_cast<char>(byte(rng)); break;
    case 1: text[at] = "0123456789ABCDEF:S%\r\n $"[rng() % 23]; break;
    case 2: text.erase(at, 1 + rng() % 8); break;
    case 3: text.insert(at, text.substr(at, 1 + rng() % 40)); break;
    case 4: text.resize(at); break;
    }
  }
  return text;
}

// Reads the file by search and every section's contents; true when the
// outcome is sound (recognised, or failed with a code).
bool read_whole(const std::string &path) {
  qel_file *file = qel_openr(path.c_str(), nullptr);
  if (file == nullptr)
    return qel_get_error() != error_none;
  testing::internal::CaptureStderr();
  qel_set_error(error_none);
  bool recognised = qel_check_format(file, format_object);
  bool sound = recognised || qel_get_error() != error_none;
  if (recognised)
    for (qel_section *s = file->sections; s != nullptr; s = s->next) {
      std::vector<unsigned char> bytes(s->size);
      qel_set_error(error_none);
      if (!qel_get_section_contents(file, s, bytes.data(), 0, s->size))
        sound = sound && qel_get_error() != error_none;
    }
  testing::internal::GetCapturedStderr();
  qel_close(file);
  return sound;
}

struct corpus {
  const char *name;
  std::string (*valid)();
};

class corrupt_images : public ::testing::TestWithParam<corpus> {};

TEST_P(corrupt_images, EndWithAResultWithinASecond) {
  temp_dir dir;
  std::mt19937 rng(20261231);
  std::string valid = GetParam().valid();
  ASSERT_TRUE(read_whole(dir.file("valid", valid)));
  for (int i = 0; i < 300; i++) {
    std::string path = dir.file("mutant", mutate(valid, rng));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(read_whole(path)) << GetParam().name << " mutant " << i;
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(1)) << GetParam().name << " mutant " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(formats, corrupt_images,
                         ::testing::Values(corpus{"srec", valid_srec}, corpus{"ihex", valid_ihex},
                                           corpus{"tekhex", valid_tekhex}),
                         [](const ::testing::TestParamInfo<corpus> &i) { return std::string(i.param.name); });

}  // namespace
