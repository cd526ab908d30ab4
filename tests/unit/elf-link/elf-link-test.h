// Helpers of the ELF linker tests: an ELF output file with its ELF link
// hash table, input files compiled by clang, a recorder of library messages
// that understands the %B and %A directives, and link orders built by hand
// the way the driver's placement builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../qel-link/link-test.h"
#include "qel/elflink/elflink.h"

namespace elflinktest {

// A library message with its %B/%A arguments (which come first) replaced
// by the names of the files and sections.
inline std::string format_library_message(const char *format, va_list ap) {
  std::vector<std::string> names;
  for (const char *p = format; *p; p++) {
    if (*p != '%')
      continue;
    if (p[1] == 'B') {
      auto *f = va_arg(ap, qel_file *);
      names.push_back(f != nullptr && f->filename != nullptr ? f->filename : "(null)");
    } else if (p[1] == 'A') {
      auto *s = va_arg(ap, qel_section *);
      names.push_back(s != nullptr ? s->name : "(null)");
    }
    if (p[1] != '\0')
      p++;
  }
  std::string rewritten;
  size_t next = 0;
  for (const char *p = format; *p; p++) {
    if (*p == '%' && (p[1] == 'B' || p[1] == 'A')) {
      for (char c : names[next++]) {
        rewritten += c;
        if (c == '%')
          rewritten += '%';
      }
      p++;
    } else {
      rewritten += *p;
      if (*p == '%' && p[1] != '\0')
        rewritten += *++p;
    }
  }
  char buf[2048];
  vsnprintf(buf, sizeof buf, rewritten.c_str(), ap);
  return buf;
}

inline std::vector<std::string> &messages() {
  static std::vector<std::string> m;
  return m;
}

inline void record_message(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  messages().push_back(format_library_message(format, ap));
  va_end(ap);
}

inline bool any_message_contains(const std::string &text) {
  for (const std::string &m : messages())
    if (m.find(text) != std::string::npos)
      return true;
  for (const std::string &m : linktest::events())
    if (m.find(text) != std::string::npos)
      return true;
  return false;
}

// The driver's formatter takes its arguments in the order of the
// directives; the recorder writes files and sections by name.
inline void record_einfo(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text;
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      text += *p;
      continue;
    }
    p++;
    bool is_long = *p == 'l';
    if (is_long)
      p++;
    switch (*p) {
    case 'B': {
      auto *f = va_arg(ap, qel_file *);
      text += f != nullptr && f->filename != nullptr ? f->filename : "(null)";
      break;
    }
    case 'A': {
      auto *sec = va_arg(ap, qel_section *);
      text += std::string("[") + (sec != nullptr ? sec->name : "(null)") + "]";
      break;
    }
    case 's': text += va_arg(ap, const char *); break;
    case 'c': text += (char)va_arg(ap, int); break;
    case 'd': text += is_long ? std::to_string(va_arg(ap, long)) : std::to_string(va_arg(ap, int)); break;
    case 'u':
    case 'x': text += is_long ? std::to_string(va_arg(ap, unsigned long)) : std::to_string(va_arg(ap, unsigned)); break;
    case 'X': text += "<error>"; break;
    case 'F': text += "<fatal>"; break;
    case 'P': text += "vy"; break;
    case 'E': text += qel_errmsg(qel_get_error()); break;
    case '\0': p--; break;
    default: text += *p; break;
    }
  }
  va_end(ap);
  linktest::events().push_back("einfo: " + text);
}

inline const link_callbacks_table *callbacks() {
  static link_callbacks_table table = [] {
    link_callbacks_table t = linktest::recording_callbacks;
    t.einfo = record_einfo;
    return t;
  }();
  return &table;
}

// An ELF link: output file, table and inputs.
struct elf_link_fixture : ::testing::Test {
  linktest::temp_dir dir;
  qel_link_info info{};
  qel_file *out = nullptr;
  std::vector<qel_file *> inputs;
  qel_file **input_tail = &info.input_files;
  qel_error_handler_type saved_handler = nullptr;
  bool keep_output = false;
  std::deque<std::string> names;  // files keep pointers to their names

  void SetUp() override {
    messages().clear();
    linktest::events().clear();
    saved_handler = qel_set_error_handler(record_message);
    ASSERT_TRUE(qel_section_already_linked_table_init());
  }
  void TearDown() override {
    if (info.hash != nullptr)
      out->target->link_hash_table_free(info.hash);
    // The output's section names point into the inputs, as in a link, so
    // the output is closed first.
    if (out != nullptr) {
      if (keep_output)
        EXPECT_TRUE(qel_close(out)) << qel_errmsg(qel_get_error());
      else
        qel_close_all_done(out);
    }
    for (qel_file *f : inputs)
      qel_close(f);
    qel_section_already_linked_table_free();
    qel_set_error_handler(saved_handler);
  }

  void open_output(const char *target, const char *name = "out.o") {
    names.push_back(dir.path + "/" + name);
    out = qel_openw(names.back().c_str(), target);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(qel_set_format(out, format_object));
    info.output_file = out;
    info.callbacks = callbacks();
    info.hash = out->target->link_hash_table_create(out);
    ASSERT_NE(info.hash, nullptr);
  }

  elf_link_hash_table *htab() { return elf_hash_table(&info); }

  // Compiles C (or assembly, by the suffix of `name`) with clang.
  std::string compile(const std::string &name, const std::string &source, const std::string &flags = "") {
    dir.file(name, source);
    std::string obj = name.substr(0, name.rfind('.')) + ".o";
    EXPECT_TRUE(dir.run("clang -c -O1 -fno-addrsig -fcommon -Wno-unused-command-line-argument " + flags + " " + name +
                        " -o " + obj))
        << name;
    return dir.path + "/" + obj;
  }

  qel_file *open_input(const std::string &path, const char *target, qel_format format = format_object) {
    names.push_back(path);
    qel_file *f = qel_openr(names.back().c_str(), target);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
      return nullptr;
    EXPECT_TRUE(qel_check_format(f, format)) << path << ": " << qel_errmsg(qel_get_error());
    inputs.push_back(f);
    return f;
  }

  // Adds a file's symbols; objects join the link's input list.
  bool add(qel_file *f) {
    if (f->format == format_object) {
      *input_tail = f;
      input_tail = &f->link_next;
    }
    return f->target->link_add_symbols(f, &info);
  }

  elf_link_hash_entry *entry(const char *name, bool follow = true) {
    link_hash_entry *h = qel_link_hash_lookup(info.hash, name, false, false, follow);
    return h != nullptr ? elf_entry(h) : nullptr;
  }

  std::string all_messages() {
    std::string s;
    for (auto &m : messages())
      s += m + "\n";
    for (auto &m : linktest::events())
      s += m + "\n";
    return s;
  }
};

}  // namespace elflinktest

namespace elflinktest {

// Places every input section of the link's objects into an output section
// of its name, one indirect link order each, in input order, the way the
// driver's default placement does for a relocatable link. Discarded
// sections are left out; group sections go to one output group each.
inline bool place_sections(qel_link_info *info, qel_file *out, const std::map<std::string, std::string> &rename = {}) {
  for (qel_file *in = info->input_files; in != nullptr; in = in->link_next) {
    for (qel_section *s = in->sections; s != nullptr; s = s->next) {
      if (s->output_section != nullptr && qel_is_abs_section(s->output_section))
        continue;
      if (elf_section_type(s) == SHT_NULL)
        continue;
      qel_section *o = nullptr;
      auto renamed = rename.find(s->name);
      const char *oname = s->name;
      if (renamed != rename.end()) {
        // Section names are kept, not copied: the new name lives on the output.
        auto *copy = static_cast<char *>(qel_alloc(out, renamed->second.size() + 1));
        memcpy(copy, renamed->second.c_str(), renamed->second.size() + 1);
        oname = copy;
      }
      if ((s->flags & sec_group) == 0)
        o = qel_get_section_by_name(out, oname);
      if (o == nullptr) {
        o = qel_make_section_anyway_with_flags(out, oname, s->flags);
        if (o == nullptr)
          return false;
        if (!out->target->init_private_section_data(in, s, out, o, info))
          return false;
      }
      if (s->alignment_power > o->alignment_power)
        o->alignment_power = s->alignment_power;
      qel_vma mask = ((qel_vma)1 << s->alignment_power) - 1;
      qel_vma offset = (o->size + mask) & ~mask;
      link_order *lo = qel_new_link_order(out, o);
      if (lo == nullptr)
        return false;
      lo->type = link_order_indirect;
      lo->u.indirect.section = s;
      lo->offset = offset;
      lo->size = s->size;
      s->output_section = o;
      s->output_offset = offset;
      o->size = offset + s->size;
    }
  }
  return true;
}

// Loads an object as the driver does: its sections are offered to the
// duplicate check, then its symbols are added, and it joins the inputs.
inline bool load(qel_link_info *info, qel_file *out, qel_file *f) {
  for (qel_section *s = f->sections; s != nullptr; s = s->next)
    out->target->section_already_linked(f, s, info);
  qel_file **tail = &info->input_files;
  while (*tail != nullptr)
    tail = &(*tail)->link_next;
  *tail = f;
  return f->target->link_add_symbols(f, info);
}

// What the x86 back ends' relocate_section does in a relocatable link,
// for the tests until the back ends land: relocations are left alone,
// except that a REL relocation against a section symbol gets the input
// section's place in its output section added to its in-place addend.
inline int relocatable_relocate_section(qel_file *, qel_link_info *info, qel_file *input, qel_section *sec,
                                        unsigned char *contents, elf_internal_rela *relocs, elf_internal_sym *syms,
                                        qel_section **local_sections) {
  if (!info->relocatable)
    return 0;
  if (elf_section_data_of(sec)->rel_info.hdr == nullptr)
    return 1;
  unsigned int nlocals = elf_tdata(input)->symtab_hdr.sh_info;
  for (unsigned int i = 0; i < sec->reloc_count; i++) {
    elf_internal_rela *r = &relocs[i];
    uint64_t symndx = ELF32_R_SYM(r->r_info);
    if (symndx == 0 || symndx >= nlocals || ELF_ST_TYPE(syms[symndx].st_info) != STT_SECTION)
      continue;
    qel_section *s = local_sections[symndx];
    if (s == nullptr || r->r_offset + 4 > sec->size)
      continue;
    uint32_t v = (uint32_t)qel_getl32(contents + r->r_offset);
    qel_putl32(v + (uint32_t)s->output_offset, contents + r->r_offset);
  }
  return 1;
}

}  // namespace elflinktest
