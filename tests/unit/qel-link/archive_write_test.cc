// The archive writers no target vector takes yet: the 64-bit "/SYM64/" map
// and the BSD "__.SYMDEF" map with its timestamp check, written through
// test vectors that take those writer sets. LLVM's reader and qel's read
// the 64-bit map; qel's reader and an independent python3 check read the
// BSD map (llvm-nm does not read one under a plain "__.SYMDEF" header).
#include "link-test.h"

#include <sys/stat.h>
#include <utime.h>

#include "qel/core/archive-write.h"

using linktest::temp_dir;

namespace {

qel_target with_writers(const archive_writer_set &set, char pad) {
  qel_target t = qel_elf64_x86_64_vec;
  t.ar_pad_char = pad;
  t.construct_extended_name_table = set.construct_extended_name_table;
  t.truncate_arname = set.truncate_arname;
  t.write_armap = set.write_armap;
  t.write_ar_hdr = set.write_ar_hdr;
  t.update_armap_timestamp = set.update_armap_timestamp;
  return t;
}

const qel_target sym64_vec = with_writers(qel_sysv64_archive_writers, '/');
// The BSD flavour pads names with spaces.
const qel_target bsd_vec = with_writers(qel_bsd_archive_writers, ' ');
const qel_target bsd44_vec = with_writers(qel_bsd44_archive_writers, ' ');

struct objects {
  temp_dir dir;
  bool made = false;
  objects() {
    made = dir.run("printf 'int alpha(void){return 1;}\\nint common_thing;\\n' > a.c && "
                   "printf 'int beta(void){return 2;}\\n__attribute__((weak)) int gamma_w(void){return 3;}\\n' "
                   "> a_member_name_of_twenty_six.c && "
                   "clang -fcommon -c a.c -o a.o && clang -c a_member_name_of_twenty_six.c -o "
                   "a_member_name_of_twenty_six.o");
  }
  std::string path(const char *name) const { return dir.path + "/" + name; }
};

// Opens the archive for writing under `vector` with the two objects as
// members; the members' names are kept by the caller.
qel_file *open_archive(const std::string &out, const qel_target *vector, const std::vector<std::string> &members) {
  qel_file *archive = qel_openw(out.c_str(), "elf64-x86-64");
  if (archive == nullptr)
    return nullptr;
  archive->target = vector;
  archive->has_armap = 1;
  if (!qel_set_format(archive, format_archive))
    return nullptr;
  qel_file *last = nullptr;
  for (const std::string &name : members) {
    qel_file *member = qel_openr(name.c_str(), "elf64-x86-64");
    if (member == nullptr)
      return nullptr;
    if (last == nullptr)
      qel_set_archive_head(archive, member);
    else
      last->archive_next = member;
    last = member;
  }
  return archive;
}

// "NAME in MEMBER" lines of qel's reading of the map.
std::vector<std::string> qel_map(const std::string &path) {
  std::vector<std::string> lines;
  qel_file *file = qel_openr(path.c_str(), "elf64-x86-64");
  if (file == nullptr || !qel_check_format(file, format_archive) || !file->has_armap)
    return lines;
  armap_entry *entry = nullptr;
  for (symindex i = qel_get_next_mapent(file, qel_no_more_symbols, &entry); i != qel_no_more_symbols;
       i = qel_get_next_mapent(file, i, &entry)) {
    qel_file *member = file->target->get_elt_at_index(file, i);
    lines.push_back(std::string(entry->name) + " in " + (member ? member->filename : "?"));
  }
  qel_close(file);
  return lines;
}

const std::vector<std::string> expected_map = {
    "alpha in a.o",
    "common_thing in a.o",
    "beta in a_member_name_of_twenty_six.o",
    "gamma_w in a_member_name_of_twenty_six.o",
};

TEST(archive_write, SixtyFourBitMapReadByLlvmNmAndQel) {
  objects o;
  ASSERT_TRUE(o.made);
  std::vector<std::string> members = {o.path("a.o"), o.path("a_member_name_of_twenty_six.o")};
  std::string out = o.path("sym64.a");
  qel_file *archive = open_archive(out, &sym64_vec, members);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(qel_close(archive));
  EXPECT_EQ(qel_map(out), expected_map);
  ASSERT_TRUE(o.dir.run("head -c 24 sym64.a | tail -c 16 | grep -q '^/SYM64/ '"));
  ASSERT_TRUE(o.dir.run(std::string(VY_LLVM_BIN) + "/llvm-nm --print-armap sym64.a > nm.txt"));
  for (const std::string &line : expected_map)
    EXPECT_TRUE(o.dir.run("grep -q '^" + line + "$' nm.txt")) << line;
}

// Checks a BSD map with python3: every entry's name offset lies in the
// string area and names a symbol, every member position is that of a
// member header, and the map's date is later than `after`.
const char bsd_check[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
after = int(sys.argv[2])
assert data[:8] == b'!<arch>\n'
head = data[8:68].decode('ascii')
assert head[:16] == '__.SYMDEF       ', head
date = int(head[16:28])
assert date > after, (date, after)
size = int(head[48:58])
body = data[68:68 + size]
(ranlib,) = struct.unpack('<I', body[:4])
entries = [struct.unpack('<II', body[4 + 8 * i:12 + 8 * i]) for i in range(ranlib // 8)]
(strsize,) = struct.unpack('<I', body[4 + ranlib:8 + ranlib])
strings = body[8 + ranlib:8 + ranlib + strsize]
for name_at, member_at in entries:
    assert name_at < strsize
    name = strings[name_at:strings.index(b'\0', name_at)].decode()
    header = data[member_at:member_at + 60].decode('ascii')
    assert header[58:60] == '`\n', header
    print(name, header[:16].rstrip())
)";

TEST(archive_write, BsdMapAndItsTimestampCheck) {
  objects o;
  ASSERT_TRUE(o.made);
  o.dir.file("check.py", bsd_check);
  std::vector<std::string> members = {o.path("a.o"), o.path("a_member_name_of_twenty_six.o")};
  std::string out = o.path("bsd.a");
  qel_file *archive = open_archive(out, &bsd_vec, members);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(_qel_write_archive_contents(archive));

  // A map date not later than the archive's own is rewritten, once.
  archive_data *ardata = qel_ardata(archive);
  EXPECT_EQ(ardata->armap_datepos, 24);
  ardata->armap_timestamp = 1;
  EXPECT_FALSE(_qel_archive_bsd_update_armap_timestamp(archive));
  EXPECT_GT(ardata->armap_timestamp, 1);
  EXPECT_TRUE(_qel_archive_bsd_update_armap_timestamp(archive));
  ASSERT_EQ(qel_flush(archive), 0);
  struct stat status;
  ASSERT_EQ(stat(out.c_str(), &status), 0);
  EXPECT_EQ(ardata->armap_timestamp, static_cast<long>(status.st_mtime) + 60);
  ASSERT_TRUE(o.dir.run("python3 check.py bsd.a " + std::to_string(status.st_mtime) + " > entries.txt"));
  // Written already: closed without writing again.
  ASSERT_TRUE(qel_close_all_done(archive));

  EXPECT_EQ(qel_map(out), expected_map);
  ASSERT_TRUE(o.dir.run("python3 check.py bsd.a 0 > entries.txt"));
  EXPECT_TRUE(o.dir.run("grep -q '^alpha a.o$' entries.txt"));
  EXPECT_TRUE(o.dir.run("grep -q '^gamma_w  0$' entries.txt"));
  // The long name went to the "ARFILENAMES/" table.
  EXPECT_TRUE(o.dir.run("grep -q 'ARFILENAMES/' bsd.a"));
}

TEST(archive_write, BsdFourFourNamesFollowTheirHeaders) {
  objects o;
  ASSERT_TRUE(o.made);
  o.dir.file("check.py", bsd_check);
  std::vector<std::string> members = {o.path("a.o"), o.path("a_member_name_of_twenty_six.o")};
  std::string out = o.path("bsd44.a");
  qel_file *archive = open_archive(out, &bsd44_vec, members);
  ASSERT_NE(archive, nullptr);
  archive->flags |= deterministic_output;
  ASSERT_TRUE(qel_close(archive));
  EXPECT_EQ(qel_map(out), expected_map);
  ASSERT_TRUE(o.dir.run("python3 check.py bsd44.a -1 > entries.txt"));
  EXPECT_TRUE(o.dir.run("grep -q '^beta #1/32$' entries.txt"));
  EXPECT_TRUE(o.dir.run(std::string(VY_LLVM_BIN) + "/llvm-ar t bsd44.a | grep -q '^a_member_name_of_twenty_six.o$'"));
}

TEST(archive_write, TruncationRules) {
  qel_file *archive = _qel_new_qel();
  qel_target traditional = qel_elf64_x86_64_vec;
  archive->target = &traditional;
  struct row {
    void (*truncate)(qel_file *, const char *, char *);
    flagword flags;
    const char *path;
    const char *field;
  };
  const row rows[] = {
      {qel_dont_truncate_arname, 0, "dir/fifteen_chars.o", "fifteen_chars.o/"},
      {qel_dont_truncate_arname, 0, "sixteen_chars_.o", "                "},
      {qel_dont_truncate_arname, traditional_format, "sixteen_chars_.o", "sixteen_chars_. "},
      {qel_bsd_truncate_arname, 0, "a.o", "a.o/            "},
      {qel_bsd_truncate_arname, 0, "a_long_member_name.o", "a_long_member_n "},
      {qel_zaq_truncate_arname, 0, "a_long_member_name.o", "a_long_member.o/"},
      {qel_zaq_truncate_arname, 0, "a_long_member_name.c", "a_long_member_n/"},
  };
  for (const row &r : rows) {
    archive->flags = r.flags;
    char field[17];
    memset(field, ' ', 16);
    field[16] = '\0';
    r.truncate(archive, r.path, field);
    EXPECT_STREQ(field, r.field) << r.path;
  }
  _qel_delete_qel(archive);
}

TEST(archive_write, HeaderFieldsAreSpaceFilled) {
  char field[13];
  field[12] = '\0';
  _qel_ar_spacepad(field, 12, "%ld", 42);
  EXPECT_STREQ(field, "42          ");
  _qel_ar_spacepad(field, 6, "%ld", 1234567);
  EXPECT_EQ(std::string(field, 6), "123456");
  char size[11];
  size[10] = '\0';
  EXPECT_TRUE(_qel_ar_sizepad(size, 10, 9999999999ull));
  EXPECT_STREQ(size, "9999999999");
  EXPECT_FALSE(_qel_ar_sizepad(size, 10, 10000000000ull));
  EXPECT_EQ(qel_get_error(), error_file_too_big);
}

}  // namespace
