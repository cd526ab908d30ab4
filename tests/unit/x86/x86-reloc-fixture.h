// The fixture of the x86 relocation tests: an object assembled by llvm-mc
// is added to a link (which scans its relocations), its sections are
// placed, and the back end's relocate_section runs over one of them; the
// rewritten bytes can be read back or disassembled.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/x86/elfxx-x86.h"

namespace x86test {

using namespace elflinktest;

constexpr qel_vma tls_size = 16;

struct x86_reloc_fixture : elf_link_fixture {
  qel_file *input = nullptr;
  std::vector<unsigned char> contents;
  std::vector<qel_section *> local_sections;
  elf_internal_sym *local_syms = nullptr;
  std::string triple;
  bool added = false;

  void TearDown() override {
    free(local_syms);
    elf_link_fixture::TearDown();
  }

  enum link_kind { executable, pie, shared_object, relocatable };

  // Assembles `source` with llvm-mc, adds its symbols (which scans its
  // relocations) and places every section at 0x1000 times its index; the
  // first TLS section starts the TLS block, of `tls_size` bytes.
  void load(const char *target, const char *mc_triple, const std::string &source, link_kind kind = executable,
            bool must_add = true) {
    triple = mc_triple;
    open_output(target);
    info.executable = kind == executable || kind == pie;
    // A shared link would make the dynamic sections while adding the
    // file; the TLS choices depend only on the output not being an
    // executable, so the scan runs in a link that is neither.
    info.shared = kind == pie;
    info.relocatable = kind == relocatable;
    dir.file("in.s", source);
    ASSERT_TRUE(dir.run("llvm-mc -filetype=obj -triple=" + triple + " in.s -o in.o")) << source;
    input = open_input(dir.path + "/in.o", target);
    ASSERT_NE(input, nullptr);
    added = add(input);
    if (must_add)
      ASSERT_TRUE(added) << all_messages();
    info.shared = kind == pie || kind == shared_object;
    qel_vma base = 0x1000;
    for (qel_section *s = input->sections; s != nullptr; s = s->next, base += 0x1000) {
      s->output_section = s;
      s->output_offset = 0;
      s->vma = base;
      if ((s->flags & sec_thread_local) != 0 && htab()->tls_section == nullptr)
        htab()->tls_section = s;
    }
    htab()->tls_size = tls_size;
  }

  // Gives a linker-made section its size and zeroed contents, as sizing does.
  void size_section(qel_section *s, qel_size size) {
    ASSERT_NE(s, nullptr);
    s->size = size;
    s->contents = static_cast<unsigned char *>(qel_zalloc(input, size));
  }

  // Reads a section and its relocations and runs the back end over them.
  int run(const char *name, void (*edit)(elf_internal_rela *, unsigned int) = nullptr) {
    qel_section *sec = qel_get_section_by_name(input, name);
    EXPECT_NE(sec, nullptr) << name;
    if (sec == nullptr)
      return -1;
    contents.assign(sec->size, 0);
    EXPECT_TRUE(qel_get_section_contents(input, sec, contents.data(), 0, sec->size));
    elf_internal_rela *relocs = _qel_elf_link_read_relocs(input, sec, nullptr, nullptr, true);
    EXPECT_NE(relocs, nullptr);
    if (edit != nullptr)
      edit(relocs, sec->reloc_count);
    elf_internal_shdr *symtab = &elf_tdata(input)->symtab_hdr;
    unsigned int locals = symtab->sh_info;
    free(local_syms);
    local_syms = qel_elf_get_elf_syms(input, symtab, locals, 0, nullptr, nullptr, nullptr);
    local_sections.assign(locals, nullptr);
    for (unsigned int i = 0; i < locals; ++i) {
      unsigned int shndx = local_syms[i].st_shndx;
      if (shndx == SHN_ABS)
        local_sections[i] = qel_abs_section_ptr;
      else if (shndx != 0)
        local_sections[i] = qel_section_from_elf_index(input, shndx);
    }
    const elf_backend_data *bed = get_elf_backend_data(out);
    return bed->relocate_section(out, &info, input, sec, contents.data(), relocs, local_syms, local_sections.data());
  }

  // The instructions of contents[from, to) as llvm-mc disassembles them,
  // separated by "; ".
  std::string disassemble(size_t from, size_t to) {
    std::string hex;
    for (size_t i = from; i < to && i < contents.size(); ++i) {
      char b[8];
      snprintf(b, sizeof b, "0x%02x ", contents[i]);
      hex += b;
    }
    dir.file("bytes.txt", hex + "\n");
    std::string listing = dir.path + "/bytes.lst";
    EXPECT_TRUE(dir.run("llvm-mc --disassemble -triple=" + triple + " bytes.txt > bytes.lst"));
    std::string text;
    if (FILE *f = fopen(listing.c_str(), "r")) {
      char line[256];
      while (fgets(line, sizeof line, f) != nullptr) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
          l.pop_back();
        size_t hash = l.find('#');
        if (hash != std::string::npos)
          l = l.substr(0, hash);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
          l.pop_back();
        size_t start = l.find_first_not_of('\t');
        if (start == std::string::npos || l.compare(start, 5, ".text") == 0)
          continue;
        l = l.substr(start);
        for (char &c : l)
          if (c == '\t')
            c = ' ';
        if (!text.empty())
          text += "; ";
        text += l;
      }
      fclose(f);
    }
    return text;
  }

  qel_vma vma(const char *section) { return qel_get_section_by_name(input, section)->vma; }
  uint64_t field(size_t offset, unsigned int bytes) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < bytes; ++i)
      v |= (uint64_t)contents.at(offset + i) << (8 * i);
    return v;
  }
  static uint64_t word(const qel_section *s, size_t offset, unsigned int bytes) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < bytes; ++i)
      v |= (uint64_t)s->contents[offset + i] << (8 * i);
    return v;
  }
  elf_x86_link_hash_entry *x86_entry(const char *name) { return elf_x86_entry(entry(name)); }
};

}  // namespace x86test
