// Editing the .eh_frame sections of clang objects: CIE merging across
// inputs, FDEs of discarded code dropped, terminators, the written bytes
// and the sorted frame-header table.
#include <algorithm>
#include <cstdio>
#include <map>

#include "eh-frame-test.h"
#include "qel/elf/elf-write.h"

namespace {

using ehtest::machine;

std::string capture(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
      text += buf;
    pclose(p);
  }
  return text;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

constexpr flagword code_flags = sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents;
constexpr flagword data_flags = sec_alloc | sec_load | sec_readonly | sec_data | sec_has_contents;

class eh_frame_edit : public elflinktest::elf_link_fixture, public ::testing::WithParamInterface<machine> {
protected:
  void TearDown() override {
    if (info.hash != nullptr)
      _qel_elf_eh_frame_hdr_info_free(&htab()->eh_info);
    elflinktest::elf_link_fixture::TearDown();
  }
  qel_section *text_out = nullptr, *eh_out = nullptr, *hdr_out = nullptr;
  std::vector<uint8_t> written;  // the output .eh_frame as written
  std::vector<qel_file *> objs;
  qel_vma eh_frame_vma = 0x4000;
  bool with_scans = false;  // parse through a worker's scan, as a threaded link does

  eh_frame_hdr_info *hi() { return &htab()->eh_info; }

  // Compiles the sources, loads them and places their code (in reverse
  // input order, so the table's sort is seen) and their frames.
  void link(const std::vector<std::pair<std::string, std::string>> &sources, const std::string &flags = "") {
    const machine &m = GetParam();
    open_output(m.target, "out.o");
    for (auto &[name, text] : sources) {
      std::string obj = compile(name, text, std::string(m.flags) + " " + flags);
      qel_file *f = open_input(obj, m.target);
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(elflinktest::load(&info, out, f)) << all_messages();
      objs.push_back(f);
    }
    text_out = qel_make_section_anyway_with_flags(out, ".text", code_flags);
    eh_out = qel_make_section_anyway_with_flags(out, ".eh_frame", data_flags);
    hdr_out = qel_make_section_anyway_with_flags(out, ".eh_frame_hdr", data_flags);
    ASSERT_TRUE(text_out && eh_out && hdr_out);
    text_out->vma = 0x1000;
    hdr_out->vma = 0x3000;
    eh_out->vma = eh_frame_vma;
    hdr_out->output_section = hdr_out;
    for (auto it = objs.rbegin(); it != objs.rend(); ++it)
      for (qel_section *s = (*it)->sections; s != nullptr; s = s->next)
        if (strncmp(s->name, ".text", 5) == 0 && s->size != 0 &&
            !(s->output_section != nullptr && qel_is_abs_section(s->output_section)))
          ehtest::place(s, text_out);
    for (qel_file *f : objs)
      ehtest::place(eh_of(f), eh_out);
  }

  qel_section *eh_of(qel_file *f) { return qel_get_section_by_name(f, ".eh_frame"); }

  // What the duplicate-section code and the emulation do after
  // allocation: parse, discard, size the header.
  bool edit() {
    hi()->hdr_section = hdr_out;
    info.eh_frame_hdr = 1;
    EXPECT_TRUE(_qel_elf_maybe_strip_eh_frame_hdr(&info));
    bool changed = false;
    _qel_elf_begin_eh_frame_parsing(&info);
    for (qel_file *f : objs) {
      qel_section *eh = eh_of(f);
      std::unique_ptr<eh_frame_scan> scan;
      if (with_scans) {
        // The link keeps the relocations its scan of them read.
        EXPECT_NE(_qel_elf_link_read_relocs(f, eh, nullptr, nullptr, true), nullptr);
        scan = _qel_elf_scan_eh_frame(f, &info, eh);
        EXPECT_NE(scan, nullptr);
      }
      elf_reloc_cookie cookie;
      EXPECT_TRUE(init_reloc_cookie_for_section(&cookie, &info, eh));
      _qel_elf_parse_eh_frame_scanned(f, &info, eh, &cookie, scan.get());
      changed |= _qel_elf_discard_section_eh_frame(f, &info, eh, ehtest::reloc_symbol_deleted, &cookie);
      fini_reloc_cookie_for_section(&cookie, eh);
    }
    _qel_elf_end_eh_frame_parsing(&info);
    changed |= _qel_elf_discard_section_eh_frame_hdr(out, &info);
    // Laid out again with the new sizes.
    eh_out->size = 0;
    for (qel_file *f : objs) {
      qel_section *eh = eh_of(f);
      eh->output_offset = eh_out->size;
      eh_out->size += eh->size;
    }
    return changed;
  }

  // What llvm-dwarfdump reads in the written frames (an object made of
  // their bytes).
  std::string dump_written() {
    std::string s =
        std::string("\t.section .eh_frame,\"a\",") + (GetParam().ptr_size == 8 ? "@unwind" : "@progbits") + "\n";
    for (uint8_t b : written)
      s += "\t.byte " + std::to_string(b) + "\n";
    dir.file("frames.s", s);
    EXPECT_TRUE(dir.run(std::string("clang -c ") + GetParam().flags + " frames.s -o frames.o"));
    return capture("llvm-dwarfdump --eh-frame " + dir.path + "/frames.o 2>&1");
  }

  // What the final link does: relocate each input's frames, write them,
  // then the header.
  void write() {
    written.assign(eh_out->size, 0xee);
    for (qel_file *f : objs) {
      qel_section *eh = eh_of(f);
      qel_byte *raw = nullptr;
      ASSERT_TRUE(qel_malloc_and_get_section(f, eh, &raw));
      // The final link's buffer holds the larger of the old and new sizes.
      std::vector<uint8_t> contents(raw, raw + (eh->rawsize != 0 ? eh->rawsize : eh->size));
      contents.resize(std::max<size_t>(contents.size(), eh->size));
      free(raw);
      ehtest::relocate_pc32(&info, eh, contents);
      ASSERT_TRUE(_qel_elf_write_section_eh_frame(out, &info, eh, contents.data())) << qel_errmsg(qel_get_error());
      std::copy(contents.begin(), contents.begin() + eh->size, written.begin() + eh->output_offset);
    }
    ASSERT_TRUE(_qel_elf_write_section_eh_frame_hdr(out, &info)) << qel_errmsg(qel_get_error());
  }
};

const char *two_functions = "int g(int);\nint f(int x) { return g(x) + 1; }\nint k(int x) { return g(x * 3) + 2; }\n";
const char *one_function = "int g(int x) { return x * 7; }\n";

// Fault caught: identical CIEs of two objects both reach the output, or an
// FDE of the second object keeps pointing at its own (removed) CIE.
TEST_P(eh_frame_edit, same_options_share_one_cie) {
  link({{"a.c", two_functions}, {"b.c", one_function}});
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(edit());
  EXPECT_EQ(hi()->fde_count, 3u);
  write();
  ASSERT_FALSE(HasFailure());
  ehtest::decoded_frames d = ehtest::decode_frames(written, GetParam().ptr_size);
  ASSERT_TRUE(d.ok) << d.why;
  EXPECT_EQ(d.cies.size(), 1u);
  EXPECT_EQ(d.fdes.size(), 3u);
  for (uint32_t c : d.fde_cie)
    EXPECT_EQ(c, 0u);
  EXPECT_EQ(d.terminators, 0);  // clang leaves the terminator to crtend.o
  EXPECT_LT(eh_of(objs[1])->size, eh_of(objs[1])->rawsize);
  EXPECT_EQ(all_messages(), "");
}

// Fault caught: the search table in input order instead of code order, or
// entries pointing elsewhere than at the written FDEs and the code.
TEST_P(eh_frame_edit, table_sorted_by_code_address) {
  link({{"a.c", two_functions}, {"b.c", one_function}});
  ASSERT_FALSE(HasFailure());
  edit();
  EXPECT_EQ(hdr_out->size, 12u + 8u * 3);
  write();
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(hi()->array, nullptr);
  ASSERT_EQ(hi()->array_count, 3u);
  ehtest::decoded_frames d = ehtest::decode_frames(written, GetParam().ptr_size);
  for (unsigned i = 0; i < 3; i++) {
    const eh_frame_search_entry &e = hi()->array[i];
    EXPECT_GE(e.initial_loc, text_out->vma);
    EXPECT_LT(e.initial_loc, text_out->vma + text_out->size);
    if (i > 0)
      EXPECT_LT(hi()->array[i - 1].initial_loc, e.initial_loc);
    EXPECT_NE(std::find(d.fdes.begin(), d.fdes.end(), (uint32_t)(e.fde - eh_out->vma)), d.fdes.end());
  }
  // b.c's code was placed first, so its FDE (written last) sorts first.
  qel_section *b_text = qel_get_section_by_name(objs[1], ".text");
  EXPECT_EQ(hi()->array[0].initial_loc, text_out->vma + b_text->output_offset);
  EXPECT_EQ(hi()->array[0].fde - eh_out->vma, d.fdes.back());
  EXPECT_EQ(elf_tdata(out)->eh_frame_hdr_section, hdr_out);
}

// Fault caught: the FDE of a discarded function survives (or shifts the
// others' offsets wrongly); its bytes must translate to -1.
TEST_P(eh_frame_edit, fde_of_discarded_section_dropped) {
  link({{"a.c", two_functions}, {"b.c", one_function}}, "-ffunction-sections");
  ASSERT_FALSE(HasFailure());
  qel_section *k = qel_get_section_by_name(objs[0], ".text.k");
  ASSERT_NE(k, nullptr);
  k->output_section = qel_abs_section_ptr;  // discarded
  edit();
  EXPECT_EQ(hi()->fde_count, 2u);
  qel_section *eh = eh_of(objs[0]);
  auto *sec_info = static_cast<eh_frame_section_info *>(elf_section_data_of(eh)->sec_info);
  ASSERT_NE(sec_info, nullptr);
  int removed_fdes = 0;
  for (unsigned i = 0; i < sec_info->count; i++) {
    cie_fde_entry *e = &sec_info->entries[i];
    if (e->cie || e->size == 4)
      continue;
    qel_vma t = _qel_elf_eh_frame_section_offset(out, &info, eh, e->offset + 12);
    // Relocation output maps offsets through the ELF writer's dispatch.
    EXPECT_EQ(_qel_elf_section_offset(out, &info, eh, e->offset + 12), t);
    if (e->removed) {
      removed_fdes++;
      EXPECT_EQ(t, (qel_vma)-1);
    } else {
      EXPECT_EQ(t, (qel_vma)e->new_offset + 12);
    }
  }
  EXPECT_EQ(removed_fdes, 1);
  write();
  ASSERT_FALSE(HasFailure());
  ehtest::decoded_frames d = ehtest::decode_frames(written, GetParam().ptr_size);
  ASSERT_TRUE(d.ok) << d.why;
  EXPECT_EQ(d.fdes.size(), 2u);
  EXPECT_EQ(d.cies.size(), 1u);
  EXPECT_EQ(hi()->array_count, 2u);
}

// Fault caught: a relocatable link merging CIEs (it must keep each input's).
TEST_P(eh_frame_edit, relocatable_link_keeps_each_cie) {
  info.relocatable = 1;
  link({{"a.c", two_functions}, {"b.c", one_function}});
  ASSERT_FALSE(HasFailure());
  edit();
  write();
  ASSERT_FALSE(HasFailure());
  ehtest::decoded_frames d = ehtest::decode_frames(written, GetParam().ptr_size);
  ASSERT_TRUE(d.ok) << d.why;
  EXPECT_EQ(d.cies.size(), 2u);
  EXPECT_EQ(d.fdes.size(), 3u);
}

// Fault caught: bytes that llvm-dwarfdump cannot read as call-frame
// information (lengths, CIE pointers, padding).
TEST_P(eh_frame_edit, written_frames_read_by_llvm_dwarfdump) {
  link({{"a.c", two_functions}, {"b.c", one_function}});
  ASSERT_FALSE(HasFailure());
  edit();
  write();
  ASSERT_FALSE(HasFailure());
  std::string dump = dump_written();
  EXPECT_EQ(count_of(dump, " CIE\n"), 1u) << dump;
  EXPECT_EQ(count_of(dump, " FDE cie="), 3u) << dump;
  EXPECT_EQ(count_of(dump, " FDE cie=00000000"), 3u) << dump;
  EXPECT_EQ(count_of(dump, "error"), 0u) << dump;
}

INSTANTIATE_TEST_SUITE_P(machines, eh_frame_edit, ::testing::ValuesIn(ehtest::machines),
                         [](const ::testing::TestParamInfo<machine> &p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Hand-written frames: a "zR" CIE with absolute FDE pointers and a CIE with
// no augmentation, each with one FDE, then a terminator.
const char *absolute_frames = R"(
	.text
f:	ret
	.p2align 4
g:	ret
	.section .eh_frame,"a",@unwind
.Lcie:	.long .Lcie_end - .Lcie_start
.Lcie_start:
	.long 0
	.byte 1
	.asciz "zR"
	.byte 1, 0x78, 16
	.byte 1, 0x00
	.byte 0x0c, 7, 8, 0x90, 1
	.p2align 3, 0
.Lcie_end:
	.long .Lfde_end - .Lfde_start
.Lfde_start:
	.long .Lfde_start - .Lcie
	.quad f
	.quad 1
	.byte 0
	.p2align 3, 0
.Lfde_end:
.Lcie2:	.long .Lcie2_end - .Lcie2_start
.Lcie2_start:
	.long 0
	.byte 1
	.asciz ""
	.byte 1, 0x78, 16
	.byte 0x0c, 7, 8, 0x90, 1
	.p2align 3, 0
.Lcie2_end:
	.long .Lfde2_end - .Lfde2_start
.Lfde2_start:
	.long .Lfde2_start - .Lcie2
	.quad g
	.quad 1
	.p2align 3, 0
.Lfde2_end:
	.long 0
)";

class eh_frame_handwritten : public eh_frame_edit {};

// Fault caught: every input's terminator copied into the middle of the
// output (an unwinder stops at the first), or none kept at the end.
TEST_P(eh_frame_handwritten, only_last_terminator_kept) {
  link({{"a.s", absolute_frames}, {"b.s", absolute_frames}});
  ASSERT_FALSE(HasFailure());
  edit();
  write();
  ASSERT_FALSE(HasFailure());
  ehtest::decoded_frames d = ehtest::decode_frames(written, 8);
  ASSERT_TRUE(d.ok) << d.why;
  EXPECT_EQ(d.terminators, 1);
  EXPECT_EQ(ehtest::le32(&written[written.size() - 4]), 0u);
  EXPECT_EQ(d.cies.size(), 2u);  // the two kinds, each merged across the inputs
  EXPECT_EQ(d.fdes.size(), 4u);
  // The table cannot be built from absolute pointers of the same values in
  // two inputs, but it is still sized and recorded.
  EXPECT_EQ(hi()->fde_count, 4u);
}

// Fault caught: a shared object keeping absolute FDE pointers (run-time
// relocations), a CIE without augmentation not given "zR", or FDE
// locations wrong after the inserted bytes.
TEST_P(eh_frame_handwritten, shared_object_gets_pc_relative_frames) {
  eh_frame_vma = 0;
  link({{"a.s", absolute_frames}});
  ASSERT_FALSE(HasFailure());
  info.shared = 1;  // after loading: the dynamic sections are not made here
  edit();
  qel_section *eh = eh_of(objs[0]);
  auto *sec_info = static_cast<eh_frame_section_info *>(elf_section_data_of(eh)->sec_info);
  ASSERT_NE(sec_info, nullptr);
  ASSERT_EQ(sec_info->count, 5u);
  // The FDE's location needs no relocation any more.
  EXPECT_EQ(_qel_elf_eh_frame_section_offset(out, &info, eh, sec_info->entries[1].offset + 8), (qel_vma)-2);
  EXPECT_TRUE(sec_info->entries[2].u.cie.add_fde_encoding);
  EXPECT_EQ(eh->size, 24u + 32 + 24 + 32 + 4);
  write();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(all_messages(), "");
  std::string s = "\t.section .eh_frame,\"a\",@unwind\n";
  for (uint8_t b : written)
    s += "\t.byte " + std::to_string(b) + "\n";
  dir.file("frames.s", s);
  ASSERT_TRUE(dir.run("clang -c frames.s -o frames.o"));
  std::string dump = capture("llvm-dwarfdump --eh-frame " + dir.path + "/frames.o 2>&1");
  EXPECT_EQ(count_of(dump, "Augmentation:          \"zR\""), 2u) << dump;
  qel_section *text = qel_get_section_by_name(objs[0], ".text");
  char f_range[64], g_range[64];
  snprintf(f_range, sizeof f_range, "pc=%08llx...%08llx", (unsigned long long)(text_out->vma + text->output_offset),
           (unsigned long long)(text_out->vma + text->output_offset + 1));
  snprintf(g_range, sizeof g_range, "pc=%08llx...%08llx",
           (unsigned long long)(text_out->vma + text->output_offset + 16),
           (unsigned long long)(text_out->vma + text->output_offset + 17));
  EXPECT_EQ(count_of(dump, f_range), 1u) << f_range << "\n" << dump;
  EXPECT_EQ(count_of(dump, g_range), 1u) << g_range << "\n" << dump;
  EXPECT_EQ(count_of(dump, "error"), 0u) << dump;
  EXPECT_EQ(hi()->array_count, 2u);
}

INSTANTIATE_TEST_SUITE_P(x86_64, eh_frame_handwritten, ::testing::Values(ehtest::machines[0]),
                         [](const ::testing::TestParamInfo<machine> &p) { return std::string(p.param.name); });

}  // namespace

namespace {

const char *thrower =
    "void thrower(int x) { if (x) throw x; }\nstruct guard { ~guard(); };\nint catcher(int x) {\n  guard g;\n"
    "  try { thrower(x); } catch (int e) { return e; }\n  return 0;\n}\n";
const char *other = "void thrower(int);\nstruct guard { ~guard(); };\nint again(int x) {\n  guard g;\n"
                    "  try { thrower(x + 1); } catch (...) { return 1; }\n  return 0;\n}\nguard::~guard() {}\n";

class eh_frame_cxx : public eh_frame_edit {
protected:
  // Links two C++ objects with exception tables, their frames parsed as
  // the pass parses them or through a worker's scan, and checks what is
  // written.
  void check_shared_personality(bool scans) {
    with_scans = scans;
    link({{"t.cc", thrower}, {"u.cc", other}}, "-fexceptions");
    ASSERT_FALSE(HasFailure());
    edit();
    write();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(all_messages(), "");
    ehtest::decoded_frames d = ehtest::decode_frames(written, GetParam().ptr_size);
    ASSERT_TRUE(d.ok) << d.why;
    // One CIE without and one with the personality routine ("zPLR").
    EXPECT_EQ(d.cies.size(), 2u);
    EXPECT_EQ(d.fdes.size(), hi()->fde_count);
    EXPECT_EQ(hi()->array_count, hi()->fde_count);
    std::string dump = dump_written();
    EXPECT_EQ(count_of(dump, "Augmentation:          \"zPLR\""), 1u) << dump;
    EXPECT_EQ(count_of(dump, "error"), 0u) << dump;
  }
};

// Fault caught: CIEs with a personality routine not merged although both
// name the same routine, or LSDA pointers left pointing at the old place.
TEST_P(eh_frame_cxx, objects_share_personality_cie) {
  check_shared_personality(false);
}

// Fault caught: the pass taking over a worker's scan into other frames
// than its own parse gives.
TEST_P(eh_frame_cxx, scanned_objects_share_personality_cie) {
  check_shared_personality(true);
}

// Fault caught: a worker's scan of a frame section making other records
// than the parser's (entries, their kinds, sizes and relocation indexes,
// CIE fields, LSDA places, the FDEs whose code the pass finds).
TEST_P(eh_frame_edit, scan_makes_the_parsers_records) {
  link({{"t.cc", thrower}, {"u.cc", other}, {"a.c", two_functions}}, "-fexceptions");
  ASSERT_FALSE(HasFailure());
  _qel_elf_begin_eh_frame_parsing(&info);
  for (qel_file *f : objs) {
    qel_section *eh = eh_of(f);
    ASSERT_NE(_qel_elf_link_read_relocs(f, eh, nullptr, nullptr, true), nullptr);
    std::unique_ptr<eh_frame_scan> scan = _qel_elf_scan_eh_frame(f, &info, eh);
    ASSERT_NE(scan, nullptr);
    elf_reloc_cookie cookie;
    ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, &info, eh));
    _qel_elf_parse_eh_frame(f, &info, eh, &cookie);
    fini_reloc_cookie_for_section(&cookie, eh);
    auto *parsed = static_cast<eh_frame_section_info *>(elf_section_data_of(eh)->sec_info);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(scan->info->count, parsed->count);
    unsigned int fdes = 0;
    for (unsigned int k = 0; k < parsed->count; k++) {
      const cie_fde_entry &a = scan->info->entries[k], &b = parsed->entries[k];
      EXPECT_EQ(a.offset, b.offset);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(a.reloc_index, b.reloc_index);
      EXPECT_EQ(a.cie, b.cie);
      EXPECT_EQ(a.fde_encoding, b.fde_encoding);
      EXPECT_EQ(a.lsda_encoding, b.lsda_encoding);
      EXPECT_EQ(a.lsda_offset, b.lsda_offset);
      EXPECT_EQ(a.make_relative, b.make_relative);
      EXPECT_EQ(a.set_loc == nullptr, b.set_loc == nullptr);
      if (!b.cie && b.size != 4) {
        fdes++;
        EXPECT_EQ(a.u.fde.cie_inf - scan->info->entries, b.u.fde.cie_inf - parsed->entries);
      } else if (b.cie) {
        EXPECT_EQ(a.u.cie.personality_offset, b.u.cie.personality_offset);
        EXPECT_EQ(a.u.cie.make_lsda_relative, b.u.cie.make_lsda_relative);
        EXPECT_EQ(a.u.cie.per_encoding_relative, b.u.cie.per_encoding_relative);
      }
    }
    EXPECT_EQ(scan->fdes.size(), fdes);
    EXPECT_GT(fdes, 0u);
    ASSERT_NE(parsed->cies, nullptr);
    for (unsigned int i = 0; i < scan->cie_count; i++) {
      const cie_record &a = scan->cies[i], &b = parsed->cies[i];
      EXPECT_EQ(a.length, b.length);
      EXPECT_STREQ(a.augmentation, b.augmentation);
      EXPECT_EQ(a.code_align, b.code_align);
      EXPECT_EQ(a.data_align, b.data_align);
      EXPECT_EQ(a.ra_column, b.ra_column);
      EXPECT_EQ(a.personality.reloc_index, b.personality.reloc_index);
      EXPECT_EQ(a.per_encoding, b.per_encoding);
      EXPECT_EQ(a.fde_encoding, b.fde_encoding);
      EXPECT_EQ(a.initial_insn_length, b.initial_insn_length);
      EXPECT_EQ(memcmp(a.initial_instructions, b.initial_instructions, sizeof a.initial_instructions), 0);
      EXPECT_EQ(a.cie_inf - scan->info->entries, b.cie_inf - parsed->entries);
    }
  }
  _qel_elf_end_eh_frame_parsing(&info);
}

INSTANTIATE_TEST_SUITE_P(machines, eh_frame_cxx, ::testing::ValuesIn(ehtest::machines),
                         [](const ::testing::TestParamInfo<machine> &p) { return std::string(p.param.name); });

}  // namespace
