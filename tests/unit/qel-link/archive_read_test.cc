// Archive reading from bytes written by the tests: every map flavour, long
// names, padding, the member cache, thin archives with nested archives, and
// a corpus of corrupt archives that must give the library's message (never a
// crash or a read outside the file; the sanitizer build runs the same
// corpus).
#include <deque>

#include "link-test.h"

using namespace linktest;

namespace {

// The text is cut as well as filled, so the result is exactly width bytes. A header field given
// overlong text can't shift the fields after it; a name longer than 16 characters just loses its
// tail.
std::string pad(const std::string &text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// Builds one ar member header: 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60 bytes. Size is text so that a
// test can write a value that is not a number or does not fit the file, and fmag is a parameter so
// that a test can damage the end marker.
std::string header(const std::string &name, const std::string &size, const char *fmag = "`\n",
                   const std::string &mode = "644") {
  return pad(name, 16) + pad("0", 12) + pad("0", 6) + pad("0", 6) + pad(mode, 8) + pad(size, 10) + fmag;
}
// For well-formed members. A quoted size such as "99999" goes to the overload above, because a
// string literal does not convert to size_t.
std::string header(const std::string &name, size_t size) {
  return header(name, std::to_string(size));
}

// Shifts the top byte out first, so 0x01020304 becomes 01 02 03 04 whatever the byte order of the
// host. be64 does the same over eight bytes.
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
std::string be64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++)
    s[i] = static_cast<char>(v >> (56 - 8 * i));
  return s;
}
// Lowest byte first: 8 becomes 08 00 00 00. BSD maps for the x86-64 target use this order, while
// System V maps use be32 or be64.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The size field records the data without its padding, and the newline is added only to make the
// next header start at an even position. With a 60-byte header, 3 bytes of data give 60 + 3 + 1 =
// 64 bytes.
std::string member(const std::string &name, const std::string &data) {
  std::string m = header(name, data.size()) + data;
  if (m.size() % 2)
    m += '\n';
  return m;
}

// A System V archive: map "/" (32-bit or, with wide, "/SYM64/"), an
// optional "//" table, then the members. symbols name member indexes.
struct sysv {
  // Each pair is a symbol and an index into members. Several symbols may share an index, and the
  // map keeps this order, which need not be that of the members.
  std::vector<std::pair<std::string, int>> symbols;
  std::vector<std::pair<std::string, std::string>> members;  // header name, data
  // A member refers into this table with a header name of "/" and a byte offset, so changing an
  // entry's length means changing the offsets of those after it.
  std::string longnames;                                     // "//" contents, if any
  bool wide = false;

  // Count, then one member position per symbol, then the names, each ended by a NUL. Positions
  // have a fixed width, so the length of the result depends on the symbols and not on the values
  // in offsets; bytes() relies on that.
  std::string map_data(const std::vector<uint64_t> &offsets) const {
    unsigned w = wide ? 8 : 4;
    std::string d = w == 8 ? be64(symbols.size()) : be32(static_cast<uint32_t>(symbols.size()));
    for (auto &s : symbols)
      d += w == 8 ? be64(offsets[s.second]) : be32(static_cast<uint32_t>(offsets[s.second]));
    for (auto &s : symbols)
      d += s.first + '\0';
    return d;
  }
  std::string bytes() const {
    // The map holds member positions, and those depend on the size of the map. A first map full of
    // zeros gives the size, the positions are worked out from it, and the map is then built again
    // with the real values.
    std::vector<uint64_t> offsets(members.size(), 0);
    std::string map = member(wide ? "/SYM64/" : "/", map_data(offsets));
    std::string names = longnames.empty() ? "" : member("//", longnames);
    // The 8 is the length of the magic string. Positions count from the start of the file and
    // point at a member's header, not its data.
    uint64_t at = 8 + map.size() + names.size();
    for (size_t i = 0; i < members.size(); i++) {
      offsets[i] = at;
      at += member(members[i].first, members[i].second).size();
    }
    std::string out = "!<arch>\n" + member(wide ? "/SYM64/" : "/", map_data(offsets)) + names;
    for (auto &m : members)
      out += member(m.first, m.second);
    return out;
  }
};

struct read_fixture : link_fixture {
  temp_dir dir;
  // A deque does not move its elements on push_back, so the c_str() pointers given to qel_openr
  // stay valid as more names are added. In a vector, a reallocation could leave them dangling.
  std::deque<std::string> names;
  std::vector<qel_file *> opened;
  void TearDown() override {
    // Files are closed in the reverse of the order they were opened, and before the base fixture
    // is torn down. The temporary directory is a data member, so it outlives this.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
      qel_close(*it);
    link_fixture::TearDown();
  }
  // Opens `name` holding `bytes` as an archive of elf64-x86-64; null when
  // it is not recognised.
  qel_file *archive(const std::string &name, const std::string &bytes) {
    names.push_back(dir.file(name, bytes));
    qel_file *f = qel_openr(names.back().c_str(), "elf64-x86-64");
    if (f == nullptr)
      return nullptr;
    // Recorded before the format check, so that a file which is not recognised is still closed by
    // TearDown.
    opened.push_back(f);
    return qel_check_format(f, format_archive) ? f : nullptr;
  }
  // Null asks for the first member, and each member is then passed back to get the next. The loop
  // ends on any null, so a caller that must tell the end of the archive from a failure has to look
  // at qel_get_error() afterwards.
  std::vector<std::string> member_names(qel_file *a) {
    std::vector<std::string> out;
    for (qel_file *m = qel_openr_next_archived_file(a, nullptr); m != nullptr; m = qel_openr_next_archived_file(a, m))
      out.push_back(m->filename);
    return out;
  }
  // Lists the map in its own order, resolving each entry's file position to a member.
  // qel_no_more_symbols both starts the walk and ends it. A position that gives no member shows as
  // "?" instead of stopping the walk.
  std::vector<std::string> map_of(qel_file *a) {
    std::vector<std::string> out;
    armap_entry *e = nullptr;
    for (symindex i = qel_get_next_mapent(a, qel_no_more_symbols, &e); i != qel_no_more_symbols;
         i = qel_get_next_mapent(a, i, &e)) {
      qel_file *m = _qel_get_elt_at_filepos(a, e->file_offset);
      out.push_back(std::string(e->name) + " in " + (m ? m->filename : "?"));
    }
    return out;
  }
};

TEST_F(read_fixture, SystemVMapLongNamesAndOddPadding) {
  sysv s;
  // The first entry, with its "/" and newline, takes 29 bytes, which is why the third member is
  // named "/29".
  s.longnames = "a_rather_long_member_name.o/\nanother_long_member.o/\n";
  s.members = {{"/0", "abc"}, {"b.o/", "data"}, {"/29", "xy"}};
  // The map takes 104 bytes with its header and the name table 112, so the members start at 8 +
  // 104 + 112 = 224. The 3 bytes of "abc" are padded, which puts the second member at 288.
  s.symbols = {{"alpha", 0}, {"beta", 1}, {"gamma", 2}, {"alpha2", 0}};
  qel_file *a = archive("sysv.a", s.bytes());
  ASSERT_NE(a, nullptr) << qel_errmsg(qel_get_error());
  EXPECT_TRUE(a->has_armap);
  EXPECT_EQ(member_names(a), (std::vector<std::string>{"a_rather_long_member_name.o", "b.o", "another_long_member.o"}));
  EXPECT_EQ(qel_get_error(), error_no_more_archived_files);
  EXPECT_EQ(map_of(a),
            (std::vector<std::string>{"alpha in a_rather_long_member_name.o", "beta in b.o",
                                      "gamma in another_long_member.o", "alpha2 in a_rather_long_member_name.o"}));
  // The cache gives the same member for the same header.
  qel_file *first = _qel_generic_get_elt_at_index(a, 0);
  EXPECT_EQ(first, _qel_generic_get_elt_at_index(a, 3));
  EXPECT_EQ(first, qel_openr_next_archived_file(a, nullptr));
  // Reads of a member are clipped to it.
  char buf[8] = {};
  ASSERT_EQ(qel_seek(first, 0, SEEK_SET), 0);
  // Asks for 8 bytes where the member has 3. Without the clipping, the padding byte and the start
  // of the next header would be read too. The zeroed buffer ends the string for the comparison
  // below.
  EXPECT_EQ(qel_bread(buf, sizeof buf, first), 3u);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(read_fixture, SixtyFourBitMap) {
  sysv s;
  s.wide = true;
  s.members = {{"one.o/", "1111"}, {"two.o/", "22"}};
  // The symbols run against the order of the members, so the expected list can only come from
  // following each entry's position.
  s.symbols = {{"f", 1}, {"g", 0}};
  qel_file *a = archive("wide.a", s.bytes());
  ASSERT_NE(a, nullptr) << qel_errmsg(qel_get_error());
  EXPECT_EQ(map_of(a), (std::vector<std::string>{"f in two.o", "g in one.o"}));
}

TEST_F(read_fixture, ASecondMapOfAnotherLayoutIsSkipped) {
  // The second "/" member follows the first and holds no members.
  std::string first_map = be32(1) + be32(0) + "sym" + '\0';
  std::string second_map = "XXXXXXX";  // odd size: padded
  // The zero offset in the first map only stands in for the length. The maps take 72 and 68 bytes,
  // the second with one byte of padding, so m.o is at 8 + 72 + 68 = 148.
  size_t members_at = 8 + member("/", first_map).size() + member("/", second_map).size();
  first_map = be32(1) + be32(static_cast<uint32_t>(members_at)) + "sym" + '\0';
  std::string bytes = "!<arch>\n" + member("/", first_map) + member("/", second_map) + member("m.o/", "mm");
  qel_file *a = archive("two-maps.a", bytes);
  ASSERT_NE(a, nullptr) << qel_errmsg(qel_get_error());
  EXPECT_EQ(member_names(a), std::vector<std::string>{"m.o"});
  EXPECT_EQ(map_of(a), std::vector<std::string>{"sym in m.o"});
}

// A BSD map: size of the entries, (name offset, member position) pairs in
// the target's order, size of the strings, the strings.
std::string bsd_map(const std::vector<std::pair<uint32_t, uint32_t>> &entries, const std::string &strings,
                    bool other_order = false) {
  // The target is little-endian, so other_order writes every word of the map big-endian.
  auto w = [&](uint32_t v) { return other_order ? be32(v) : le32(v); };
  // This word is a size in bytes, not a count: two entries of 8 bytes give 16.
  std::string d = w(static_cast<uint32_t>(entries.size() * 8));
  for (auto &e : entries)
    d += w(e.first) + w(e.second);
  d += w(static_cast<uint32_t>(strings.size())) + strings;
  return d;
}

TEST_F(read_fixture, BsdMapBsdLongNamesAndAnExtendedNameTable) {
  // The std::string has to come first: adding '\0' to a bare literal is pointer arithmetic and
  // appends nothing. "first" and its NUL take 6 bytes, hence name offset 6 for "second" in the map
  // below.
  std::string strings = std::string("first") + '\0' + "second" + '\0';
  std::string bsd_name = "long-bsd-member-name.o";
  // In the "#1/" form the name is stored ahead of the data and counted in the size field: 22 + 4 =
  // 26. The total of 86 bytes is even, so no padding is needed.
  std::string m1 = header("#1/" + std::to_string(bsd_name.size()), bsd_name.size() + 4) + bsd_name + "DATA";
  // The map's size does not depend on the positions it holds.
  uint32_t m1_at = 8 + static_cast<uint32_t>(member("__.SYMDEF", bsd_map({{0, 0}, {0, 0}}, strings)).size());
  // With 37 bytes of map data padded to 38, m1 is at 8 + 98 = 106 and short.o at 106 + 86 = 192.
  uint32_t m2_at = m1_at + static_cast<uint32_t>(m1.size());
  std::string map = bsd_map({{0, m1_at}, {6, m2_at}}, strings);
  std::string bytes = "!<arch>\n" + member("__.SYMDEF", map) + m1 + member("short.o", "xy");
  qel_file *a = archive("bsd.a", bytes);
  ASSERT_NE(a, nullptr) << qel_errmsg(qel_get_error());
  EXPECT_EQ(map_of(a), (std::vector<std::string>{"first in long-bsd-member-name.o", "second in short.o"}));
  qel_file *m = _qel_generic_get_elt_at_index(a, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(arelt_size(m), 4u);  // the name is not part of the data
  char buf[5] = {};
  ASSERT_EQ(qel_seek(m, 0, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 4, m), 4u);
  EXPECT_STREQ(buf, "DATA");
}

TEST_F(read_fixture, ABsdMapInTheOtherByteOrderIsTheWrongFormat) {
  std::string strings = std::string("s") + '\0';
  // The entry size 8 is written as 00 00 00 08, which the little-endian target reads as
  // 0x08000000, far more than the map holds.
  std::string map = bsd_map({{0, 8}}, strings, true);
  std::string bytes = "!<arch>\n" + member("__.SYMDEF", map) + member("m.o", "zz");
  names.push_back(dir.file("other.a", bytes));
  qel_file *f = qel_openr(names.back().c_str(), "elf64-x86-64");
  ASSERT_NE(f, nullptr);
  opened.push_back(f);
  // The target's own check is called directly to see the error code it sets, so the format and
  // file position are set by hand first. The format is put back at the end, before TearDown closes
  // the file.
  f->format = format_archive;
  ASSERT_EQ(qel_seek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(qel_elf64_x86_64_vec.check_format[format_archive](f), nullptr);
  EXPECT_EQ(qel_get_error(), error_wrong_format);
  f->format = format_unknown;
}

std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

TEST_F(read_fixture, FlavourTwoBsdMap) {
  // Count, string size, strings, then (name offset, member position).
  std::string strings = std::string("one") + '\0' + "two" + '\0';
  auto map = [&](uint32_t at) {
    // The entry for "two", at string offset 4, comes before the one for "one", at offset 0, so the
    // expected order below shows that names are found by offset.
    return le16(2) + le32(static_cast<uint32_t>(strings.size())) + strings + le32(4) + le32(at) + le32(0) + le32(at);
  };
  // The map data is 2 + 4 + 8 + 16 = 30 bytes whatever position it holds, so the member is at 8 +
  // 90 = 98.
  uint32_t member_at = 8 + static_cast<uint32_t>(member("/", map(0)).size());
  std::string bytes = "!<arch>\n" + member("/", map(member_at)) + member("m.o/", "mm");
  names.push_back(dir.file("f2.a", bytes));
  qel_file *f = qel_openr(names.back().c_str(), "elf64-x86-64");
  ASSERT_NE(f, nullptr);
  opened.push_back(f);
  f->format = format_archive;
  // The reader is called without the usual format check, so the test supplies the archive data
  // itself and leaves the file at position 8, where the map's header starts.
  auto *data = static_cast<archive_data *>(qel_zalloc(f, sizeof(archive_data)));
  ASSERT_NE(data, nullptr);
  data->first_file_filepos = 8;
  f->tdata = data;
  ASSERT_EQ(qel_seek(f, 8, SEEK_SET), 0);
  ASSERT_TRUE(qel_slurp_bsd_armap_f2(f)) << qel_errmsg(qel_get_error());
  EXPECT_EQ(map_of(f), (std::vector<std::string>{"two in m.o", "one in m.o"}));
  // Reading the map moves the first member's position past it, from 8 to 98; a walk of the members
  // would otherwise begin at the map.
  EXPECT_EQ(data->first_file_filepos, static_cast<file_ptr>(member_at));

  // A string size beyond the member is the wrong format.
  std::string bad = "!<arch>\n" + member("/", le16(1) + le32(1000) + "x");
  names.push_back(dir.file("f2bad.a", bad));
  qel_file *g = qel_openr(names.back().c_str(), "elf64-x86-64");
  ASSERT_NE(g, nullptr);
  opened.push_back(g);
  g->format = format_archive;
  g->tdata = qel_zalloc(g, sizeof(archive_data));
  ASSERT_EQ(qel_seek(g, 8, SEEK_SET), 0);
  EXPECT_FALSE(qel_slurp_bsd_armap_f2(g));
  EXPECT_EQ(qel_get_error(), error_wrong_format);
}

TEST_F(read_fixture, MemberStatusComesFromTheHeader) {
  // The mode field is octal text, so "100644" must come back as 0100644.
  std::string bytes = "!<arch>\n" + header("m.o/", "2", "`\n", "100644") + "zz";
  qel_file *a = archive("stat.a", bytes);
  ASSERT_NE(a, nullptr);
  qel_file *m = qel_openr_next_archived_file(a, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(qel_generic_stat_arch_elt(m, &st), 0);
  EXPECT_EQ(st.st_mode, 0100644u);
  EXPECT_EQ(st.st_size, 2);
  EXPECT_EQ(qel_get_next_mapent(a, qel_no_more_symbols, nullptr), qel_no_more_symbols);
  EXPECT_EQ(qel_get_error(), error_invalid_operation);  // no map
}

TEST_F(read_fixture, AThinArchiveReachesAMemberOfANestedArchive) {
  std::string inner = "!<arch>\n" + member("x.o/", "XXXX") + member("y.o/", "YY");
  dir.file("inner.a", inner);
  // x.o takes 60 + 4 bytes, so the header of y.o is at 8 + 64 = 72.
  size_t y_at = 8 + member("x.o/", "XXXX").size();
  std::string table = "inner.a/\nplain.o/\n";
  dir.file("plain.o", "plain contents");
  // A thin archive stores only headers for its members, hence header() and not member(). "/0:72"
  // means the file named at table offset 0, and position 72 inside it; "/9" has no position and
  // names plain.o itself, whose contents are 14 bytes long.
  std::string thin = "!<thin>\n" + member("//", table) + header("/0:" + std::to_string(y_at), "2") + header("/9", "14");
  qel_file *a = archive("thin.a", thin);
  ASSERT_NE(a, nullptr) << qel_errmsg(qel_get_error());
  EXPECT_TRUE(a->is_thin_archive);
  qel_file *y = qel_openr_next_archived_file(a, nullptr);
  ASSERT_NE(y, nullptr) << qel_errmsg(qel_get_error());
  EXPECT_STREQ(y->filename, "y.o");
  char buf[3] = {};
  ASSERT_EQ(qel_seek(y, 0, SEEK_SET), 0);
  EXPECT_EQ(qel_bread(buf, 2, y), 2u);
  EXPECT_STREQ(buf, "YY");
  qel_file *plain = qel_openr_next_archived_file(a, y);
  ASSERT_NE(plain, nullptr) << qel_errmsg(qel_get_error());
  // Names in the table are taken relative to the directory of the thin archive, so the member's
  // filename carries that directory.
  EXPECT_EQ(std::string(plain->filename), dir.path + "/plain.o");
  EXPECT_EQ(qel_openr_next_archived_file(a, plain), nullptr);
  ASSERT_NE(a->nested_archives, nullptr);
  EXPECT_EQ(a->nested_archives->archive_next, nullptr);  // opened once
}

// ---------------------------------------------------------------------------
// Corrupt archives.

struct corrupt_case {
  const char *title;
  // A plain function pointer, which the captureless lambdas below convert to; the bytes are built
  // only when a case runs.
  std::string (*bytes)();
  const char *message;  // the library's text, or "ok"
};

// GoogleTest finds this by its name and argument type and uses it to show a failing case by title.
void PrintTo(const corrupt_case &c, std::ostream *os) {
  *os << c.title;
}

std::string valid_member() {
  return member("m.o/", "mmmm");
}

// The map takes 70 bytes, so the valid member's header is at 78. An offset of 81 therefore lands
// three bytes into that header.
std::string sysv_with_offset(uint32_t offset) {
  return "!<arch>\n" + member("/", be32(1) + be32(offset) + "s" + '\0') + valid_member();
}

// The message shows where a fault is found. Damage to the map or the name table stops recognition
// with "File format not recognized"; a fault met while following members or map positions gives
// "Malformed archive". Two cases are "ok": a size beyond the file and a cut-off last header do not
// make the walk fail.
const corrupt_case corrupt_cases[] = {
    {"truncated magic", [] { return std::string("!<arc"); }, "File format not recognized"},
    {"map header cut short", [] { return std::string("!<arch>\n/               0     "); },
     "File format not recognized"},
    {"map header with a bad end marker", [] { return "!<arch>\n" + header("/", "8", "XX") + be32(0) + be32(0); },
     "File format not recognized"},
    {"map count larger than the map", [] { return "!<arch>\n" + member("/", be32(1000) + be32(8)) + valid_member(); },
     "File format not recognized"},
    {"map with fewer names than its count",
     [] { return "!<arch>\n" + member("/", be32(2) + be32(76) + be32(76) + "a" + '\0') + valid_member(); },
     "File format not recognized"},
    {"map size larger than the file", [] { return "!<arch>\n" + header("/", "99999") + be32(1) + be32(8); },
     "File format not recognized"},
    {"map offset beyond the end of the file", [] { return sysv_with_offset(100000); }, "Malformed archive"},
    {"map offset into the middle of a member", [] { return sysv_with_offset(81); }, "Malformed archive"},
    {"64-bit map offset that is not a file position",
     [] { return "!<arch>\n" + member("/SYM64/", be64(1) + be64(~0ull) + "s" + '\0') + valid_member(); },
     "File format not recognized"},
    {"member header with a bad end marker", [] { return "!<arch>\n" + header("m.o/", "4", "XX") + "mmmm"; },
     "Malformed archive"},
    {"member size that is not a number", [] { return "!<arch>\n" + header("m.o/", "abc") + "mmmm"; },
     "Malformed archive"},
    {"member size beyond the file", [] { return "!<arch>\n" + header("m.o/", "9999999999") + "mm"; }, "ok"},
    {"member header cut short at the end", [] { return "!<arch>\n" + valid_member() + "m.o/   0"; }, "ok"},
    {"long-name offset beyond the table",
     [] {
       std::string t = "name.o/\n";
       return "!<arch>\n" + member("//", t) + member("/500", "mm");
     },
     "Malformed archive"},
    {"long-name offset that overflows",
     [] {
       // The offset has 14 digits, which still fit the 16-byte name field after the slash but are
       // too large for 32 bits.
       std::string t = "name.o/\n";
       return "!<arch>\n" + member("//", t) + member("/99999999999999", "mm");
     },
     "Malformed archive"},
    {"long-name table larger than the file", [] { return "!<arch>\n" + header("//", "50000") + "name.o/\n"; },
     "File format not recognized"},
    {"BSD 4.4 name longer than its member", [] { return "!<arch>\n" + header("#1/20", "4") + "abcdefghijklmnopqrst"; },
     "Malformed archive"},
    {"BSD map name offset outside the strings",
     [] {
       std::string s = std::string("x") + '\0';
       return "!<arch>\n" + member("__.SYMDEF", bsd_map({{400, 8}}, s)) + valid_member();
     },
     "File format not recognized"},
    {"BSD map name without its NUL",
     [] {
       // The map data is 19 bytes, so a newline pads it. No NUL follows "xyz" by chance.
       std::string s = "xyz";
       return "!<arch>\n" + member("__.SYMDEF", bsd_map({{0, 8}}, s)) + valid_member();
     },
     "File format not recognized"},
    {"BSD map string size beyond the map",
     [] {
       // Written out by hand because bsd_map() always records the true string size. Here the word
       // says 1000 and one byte follows.
       std::string d = le32(8) + le32(0) + le32(8) + le32(1000) + "x";
       return "!<arch>\n" + member("__.SYMDEF", d) + valid_member();
     },
     "File format not recognized"},
    {"BSD map too small for its string size word",
     [] { return "!<arch>\n" + member("__.SYMDEF", le32(0)) + valid_member(); }, "File format not recognized"},
    {"BSD map entry size that would underflow",
     [] { return "!<arch>\n" + member("__.SYMDEF", le32(0xfffffff8u) + le32(0)) + valid_member(); },
     "File format not recognized"},
};

struct corrupt_archives : read_fixture, ::testing::WithParamInterface<corrupt_case> {
  // Recognises the archive, walks its members and its map; the first error
  // other than the end of the members, else "ok".
  std::string probe(const std::string &bytes) {
    // The thin archive tests below that name themselves depend on this file being called bad.a.
    names.push_back(dir.file("bad.a", bytes));
    qel_file *f = qel_openr(names.back().c_str(), "elf64-x86-64");
    if (f == nullptr)
      return qel_errmsg(qel_get_error());
    opened.push_back(f);
    if (!qel_check_format(f, format_archive))
      return qel_errmsg(qel_get_error());
    // Bounds the walk at 100 members, so an archive whose members never end fails a test instead
    // of hanging it. On leaving that way m is not null and the error check is skipped.
    int guard = 0;
    qel_file *m = qel_openr_next_archived_file(f, nullptr);
    for (; m != nullptr && guard < 100; guard++, m = qel_openr_next_archived_file(f, m))
      qel_check_format(m, format_object);
    // Null means either the end or a failure, and only the error code separates them. The results
    // of the object checks in the loop are ignored on purpose, since members such as "mmmm" are
    // not objects.
    if (m == nullptr && qel_get_error() != error_no_more_archived_files)
      return qel_errmsg(qel_get_error());
    if (f->has_armap) {
      archive_data *d = qel_ardata(f);
      // The walk above goes from header to header and never uses the map's positions, so a bad one
      // shows up only when each entry is resolved here.
      for (unsigned i = 0; i < d->symdef_count; i++)
        if (_qel_generic_get_elt_at_index(f, i) == nullptr)
          return qel_errmsg(qel_get_error());
    }
    return "ok";
  }
};

TEST_P(corrupt_archives, GiveTheLibraryMessage) {
  EXPECT_EQ(probe(GetParam().bytes()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(corpus, corrupt_archives, ::testing::ValuesIn(corrupt_cases));

// Uses the parameterised fixture only for probe(). GetParam() must not be called from a TEST_F,
// which has no parameter.
TEST_F(corrupt_archives, AThinArchiveNamingItselfAsANestedArchiveIsMalformed) {
  std::string table = "bad.a/\n";
  std::string thin = "!<thin>\n" + member("//", table) + header("/0:8", "2");
  EXPECT_EQ(probe(thin), "Malformed archive");
}

TEST_F(corrupt_archives, AThinArchiveNamingItselfAsAPlainMemberIsMalformed) {
  std::string table = "bad.a/\n";
  // With no ":position" after the offset, the archive is taken as an ordinary member file and not
  // as a nested archive, unlike the test above.
  std::string thin = "!<thin>\n" + member("//", table) + header("/0", "2");
  EXPECT_EQ(probe(thin), "Malformed archive");
}

TEST_F(corrupt_archives, AThinArchiveWhoseNestedArchiveIsThinIsMalformed) {
  // inner.a is itself thin: nesting stops at one level.
  std::string inner_table = "x.o/\n";
  dir.file("x.o", "xx");
  dir.file("inner.a", "!<thin>\n" + member("//", inner_table) + header("/0", "2"));
  std::string table = "inner.a/\n";
  std::string thin = "!<thin>\n" + member("//", table) + header("/0:70", "2");
  EXPECT_EQ(probe(thin), "Malformed archive");
}

TEST_F(corrupt_archives, AThinArchiveNamingAMissingFileIsMalformed) {
  std::string table = "missing.o/\n";
  std::string thin = "!<thin>\n" + member("//", table) + header("/0", "2");
  EXPECT_EQ(probe(thin), "Malformed archive");
}

TEST_F(corrupt_archives, ABadNestedPositionIsMalformed) {
  std::string table = "inner.a/\n";
  std::string thin = "!<thin>\n" + member("//", table) + header("/0:x", "2");
  EXPECT_EQ(probe(thin), "Malformed archive");
}

}  // namespace

namespace {

TEST(relative_paths, AThinMemberPathIsMadeRelativeToTheArchive) {
  temp_dir dir;
  ASSERT_TRUE(dir.run("mkdir -p sub out && touch sub/x.o out/lib.a lib.a x.o"));
  // The result leads from the archive's directory to the member: up out of "out", then down into
  // "sub". The next two need no "..", since the member is beside the archive or below it.
  EXPECT_STREQ(adjust_relative_path((dir.path + "/sub/x.o").c_str(), (dir.path + "/out/lib.a").c_str()), "../sub/x.o");
  EXPECT_STREQ(adjust_relative_path((dir.path + "/x.o").c_str(), (dir.path + "/lib.a").c_str()), "x.o");
  EXPECT_STREQ(adjust_relative_path((dir.path + "/sub/x.o").c_str(), (dir.path + "/lib.a").c_str()), "sub/x.o");
}

}  // namespace
