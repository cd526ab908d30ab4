// elfwrite: writes an ELF file through the library's no-link path, from a
// small description. A development tool, built with the tests and never
// installed.
//
// Usage: elfwrite DESCRIPTION OUTPUT
//        elfwrite --copy IN OUT [--add-section NAME]
//
// --copy copies the ELF file IN to OUT as a copying tool does: sections
// with their addresses, flags and ELF data, the symbols, start address and
// file flags, and the copy-private operations of the vector (file data,
// symbols, program headers). --add-section adds a section NAME with a line
// of text that is not loaded.
//
// The description has one item per line; '#' starts a comment. Items are
// a keyword followed by KEY=VALUE words (numbers in C notation):
//   target VECTOR                        first item: the output vector
//   kind rel|exec|dyn                    relocatable object (default),
//                                        demand-paged executable or shared
//                                        object
//   start SYMBOL|ADDRESS                 entry point
//   stack FLAGS                          stack segment flags (PT_ZAQ_STACK)
//   headers SIZE                         reserve SIZE bytes of program headers
//   section NAME flags=F,... align=POWER vma=A lma=A size=N data=HEX
//           type=N rel|rela
//       F: alloc load readonly code data contents tls exclude link_once
//       data= gives the contents (size defaults to their length); "rel" or
//       "rela" chooses the relocation form of the section
//   sections COUNT                       COUNT more sections .s.0 ... (one
//                                        byte of contents each)
//   symbol NAME section=S value=V size=N flags=F,...
//       S: a section name, UND, ABS or COM; F: local global weak function
//       object tls section file
//   reloc SECTION offset=O type=HOWTO-NAME sym=SYMBOL|SECTION:NAME addend=A
//   group NAME signature=SYMBOL members=SEC,SEC,...   (a COMDAT group)
//   phdr TYPE sections=S,... flags=N at=A filehdr phdrs
//       (a program header of a PHDRS-like list; TYPE is a number)
// The raw image vectors (srec, symbolsrec, ihex, tekhex, verilog, binary)
// take the target, start, section and symbol items; the items only ELF
// has (kind, stack, headers, reloc, group, phdr, a section's type= and
// rel/rela, a symbol's size=) are refused for them. The PE vector
// (pei-i386) takes them and `reloc` too; `start` makes its output an
// executable image, without it the output is an object without an optional
// header.
// Errors print "elfwrite: MESSAGE" and exit with status 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qel/elf/elf-write.h"

namespace {

[[noreturn]] void die(const std::string &message) {
  fprintf(stderr, "elfwrite: %s\n", message.c_str());
  exit(1);
}

[[noreturn]] void die_qel(const std::string &what) {
  die(what + ": " + qel_errmsg(qel_get_error()));
}

// Names handed to the library must live as long as the file.
const char *keep(const std::string &s) {
  static std::deque<std::string> names;
  names.push_back(s);
  return names.back().c_str();
}

uint64_t number(const std::string &text) {
  errno = 0;
  char *end = nullptr;
  const char *s = text.c_str();
  bool negative = *s == '-';
  if (negative)
    s++;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0')
    die("bad number `" + text + "'");
  return negative ? (uint64_t)(-(int64_t)v) : (uint64_t)v;
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos)
      end = s.size();
    if (end > start)
      out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct item {
  std::string keyword;
  std::vector<std::string> words;           // positional words
  std::map<std::string, std::string> keys;  // KEY=VALUE words
  bool has(const std::string &k) const { return keys.count(k) != 0; }
  std::string get(const std::string &k, const std::string &dflt = "") const {
    auto it = keys.find(k);
    return it == keys.end() ? dflt : it->second;
  }
};

std::vector<item> parse(FILE *in) {
  std::vector<item> items;
  char line[65536];
  while (fgets(line, sizeof line, in) != nullptr) {
    std::string l(line);
    size_t hash = l.find('#');
    if (hash != std::string::npos)
      l.resize(hash);
    std::vector<std::string> words;
    for (const std::string &w : split(l, ' '))
      for (const std::string &x : split(w, '\t'))
        if (x != "\n" && !x.empty()) {
          std::string y = x;
          while (!y.empty() && (y.back() == '\n' || y.back() == '\r'))
            y.pop_back();
          if (!y.empty())
            words.push_back(y);
        }
    if (words.empty())
      continue;
    item it;
    it.keyword = words[0];
    for (size_t i = 1; i < words.size(); i++) {
      size_t eq = words[i].find('=');
      if (eq == std::string::npos)
        it.words.push_back(words[i]);
      else
        it.keys[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    items.push_back(it);
  }
  return items;
}

flagword section_flags(const std::string &list) {
  static const std::map<std::string, flagword> names = {
      {"alloc", sec_alloc},      {"load", sec_load},       {"readonly", sec_readonly},
      {"code", sec_code},        {"data", sec_data},       {"contents", sec_has_contents},
      {"tls", sec_thread_local}, {"exclude", sec_exclude}, {"link_once", sec_link_once},
  };
  flagword f = 0;
  for (const std::string &n : split(list, ',')) {
    auto it = names.find(n);
    if (it == names.end())
      die("unknown section flag `" + n + "'");
    f |= it->second;
  }
  return f;
}

flagword symbol_flags(const std::string &list) {
  static const std::map<std::string, flagword> names = {
      {"local", sym_local},   {"global", sym_global},    {"weak", sym_weak},       {"function", sym_function},
      {"object", sym_object}, {"tls", sym_thread_local}, {"section", sym_section}, {"file", sym_file},
  };
  flagword f = 0;
  for (const std::string &n : split(list, ',')) {
    auto it = names.find(n);
    if (it == names.end())
      die("unknown symbol flag `" + n + "'");
    f |= it->second;
  }
  return f;
}

std::vector<unsigned char> hex_bytes(const std::string &hex) {
  if (hex.size() % 2 != 0)
    die("odd number of hex digits");
  std::vector<unsigned char> out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

struct writer {
  qel_file *file = nullptr;
  bool elf = true;
  bool coff = false;
  std::map<std::string, qel_section *> sections;
  std::map<qel_section *, std::vector<unsigned char>> contents;
  std::map<std::string, unsigned> symbol_index;
  std::vector<qel_symbol *> symbols;
  std::map<qel_section *, std::vector<qel_reloc *>> relocs;

  qel_section *section_named(const std::string &name) {
    if (name == "UND")
      return qel_und_section_ptr;
    if (name == "ABS")
      return qel_abs_section_ptr;
    if (name == "COM")
      return qel_com_section_ptr;
    auto it = sections.find(name);
    if (it == sections.end())
      die("no section `" + name + "'");
    return it->second;
  }

  void add_section(const item &it, const std::string &name) {
    flagword flags = section_flags(it.get("flags", ""));
    std::vector<unsigned char> data;
    if (it.has("data")) {
      data = hex_bytes(it.get("data"));
      flags |= sec_has_contents;
    }
    qel_section *s = qel_make_section_anyway_with_flags(file, keep(name), flags);
    if (s == nullptr)
      die_qel("making section " + name);
    qel_size size = it.has("size") ? number(it.get("size")) : data.size();
    if (data.size() > size)
      die("section " + name + " is smaller than its data");
    data.resize(flags & sec_has_contents ? size : 0);
    if (!qel_set_section_size(file, s, size))
      die_qel("sizing " + name);
    s->alignment_power = (unsigned int)number(it.get("align", "0"));
    if (it.has("vma")) {
      s->vma = number(it.get("vma"));
      s->lma = s->vma;
      s->user_set_vma = 1;
    }
    if (it.has("lma"))
      s->lma = number(it.get("lma"));
    if (!elf && (it.has("type") || std::count(it.words.begin(), it.words.end(), "rel") != 0 ||
                 std::count(it.words.begin(), it.words.end(), "rela") != 0))
      die("section " + name + ": type=, rel and rela are for ELF vectors only");
    if (it.has("type"))
      elf_section_data_of(s)->own_shdr.sh_type = (uint32_t)number(it.get("type"));
    for (const std::string &w : it.words) {
      if (w == "rel")
        s->use_rela_p = 0;
      else if (w == "rela")
        s->use_rela_p = 1;
    }
    sections[name] = s;
    if (flags & sec_has_contents)
      contents[s] = data;
  }

  void add_symbol(const item &it) {
    if (it.words.empty())
      die("symbol without a name");
    const std::string &name = it.words[0];
    qel_symbol *sym = qel_make_empty_symbol(file);
    if (sym == nullptr)
      die_qel("making symbol " + name);
    sym->name = keep(name);
    sym->section = section_named(it.get("section", "UND"));
    sym->value = number(it.get("value", "0"));
    sym->flags = symbol_flags(it.get("flags", ""));
    if (elf)
      reinterpret_cast<elf_symbol *>(sym)->internal_sym.st_size = number(it.get("size", "0"));
    else if (it.has("size"))
      die("symbol " + name + ": size= is for ELF vectors only");
    symbol_index[name] = (unsigned)symbols.size();
    symbols.push_back(sym);
  }

  qel_symbol **symbol_slot(const std::string &name) {
    if (name.rfind("SECTION:", 0) == 0)
      return section_named(name.substr(8))->symbol_ptr_ptr;
    auto it = symbol_index.find(name);
    if (it == symbol_index.end())
      die("no symbol `" + name + "'");
    return &symbols[it->second];
  }

  void add_reloc(const item &it) {
    if (it.words.empty())
      die("reloc without a section");
    qel_section *s = section_named(it.words[0]);
    auto *r = static_cast<qel_reloc *>(qel_zalloc(file, sizeof(qel_reloc)));
    r->address = number(it.get("offset", "0"));
    r->addend = number(it.get("addend", "0"));
    r->howto = qel_reloc_name_lookup(file, it.get("type").c_str());
    if (r->howto == nullptr)
      die("unknown relocation type `" + it.get("type") + "'");
    r->sym_ptr_ptr = symbol_slot(it.get("sym"));
    relocs[s].push_back(r);
  }

  // A COMDAT group: the group section holds the flag word and one word per
  // member; the library fills it when the output is prepared.
  void add_group(const item &it) {
    if (it.words.empty())
      die("group without a name");
    std::vector<std::string> members = split(it.get("members"), ',');
    if (members.empty())
      die("group without members");
    qel_size size = 4 * (members.size() + 1);
    qel_section *g = qel_make_section_anyway_with_flags(
        file, keep(it.words[0]), sec_group | sec_link_once | sec_has_contents | sec_exclude | sec_readonly);
    if (g == nullptr || !qel_set_section_size(file, g, size))
      die_qel("making group " + it.words[0]);
    g->alignment_power = 2;
    g->contents = static_cast<qel_byte *>(qel_zalloc(file, size));
    contents[g] = std::vector<unsigned char>();  // written from g->contents
    qel_symbol **signature = symbol_slot(it.get("signature"));
    elf_section_data *gd = elf_section_data_of(g);
    gd->group_name.id = reinterpret_cast<elf_symbol *>(*signature);
    std::vector<qel_section *> secs;
    for (const std::string &m : members)
      secs.push_back(section_named(m));
    gd->group_next = secs[0];
    for (size_t i = 0; i < secs.size(); i++) {
      elf_section_data *md = elf_section_data_of(secs[i]);
      md->group_name.name = (*signature)->name;
      md->group_section = g;
      md->group_next = secs[(i + 1) % secs.size()];
    }
    sections[it.words[0]] = g;
  }

  void add_phdr(const item &it) {
    if (it.words.empty())
      die("phdr without a type");
    std::vector<qel_section *> secs;
    for (const std::string &n : split(it.get("sections"), ','))
      secs.push_back(section_named(n));
    bool filehdr = false, phdrs = false;
    for (const std::string &w : it.words) {
      filehdr |= w == "filehdr";
      phdrs |= w == "phdrs";
    }
    auto **list = static_cast<qel_section **>(qel_alloc2(file, secs.size() + 1, sizeof(qel_section *)));
    for (size_t i = 0; i < secs.size(); i++)
      list[i] = secs[i];
    if (!qel_record_phdr(file, number(it.words[0]), it.has("flags"), (flagword)number(it.get("flags", "0")),
                         it.has("at"), number(it.get("at", "0")), filehdr, phdrs, (unsigned)secs.size(), list))
      die_qel("recording a program header");
  }
};

// ---- --copy IN OUT [--add-section NAME] ----

// The text of a section that --add-section adds: not loaded, so the copy's
// program headers must be rebuilt around it.
constexpr char added_section_text[] = "added by elfwrite --copy\n";

void copy_section_layout(qel_file *in, qel_section *isec, qel_file *out) {
  flagword flags = isec->flags & ~sec_reloc;
  qel_section *osec = qel_make_section_anyway_with_flags(out, isec->name, flags);
  if (osec == nullptr || !qel_set_section_size(out, osec, isec->size))
    die_qel(std::string("making ") + isec->name);
  osec->vma = isec->vma;
  osec->lma = isec->lma;
  osec->alignment_power = isec->alignment_power;
  isec->output_section = osec;
  isec->output_offset = 0;
  if (!in->target->copy_private_section_data(in, isec, out, osec))
    die_qel(std::string("copying the ELF data of ") + isec->name);
}

std::vector<qel_symbol *> copy_symbols(qel_file *in, qel_file *out) {
  std::vector<qel_symbol *> symbols;
  if ((in->flags & has_syms) == 0)
    return symbols;
  long bound = qel_get_symtab_upper_bound(in);
  if (bound < 0)
    die_qel("reading the symbols");
  symbols.resize(static_cast<size_t>(bound) / sizeof(qel_symbol *) + 1);
  long count = qel_canonicalize_symtab(in, symbols.data());
  if (count < 0)
    die_qel("reading the symbols");
  symbols.resize(static_cast<size_t>(count));
  // The copy writes the input's symbols themselves; their sections lead to
  // the copy's through output_section.
  for (qel_symbol *sym : symbols)
    if (!in->target->copy_private_symbol_data(in, sym, out, sym))
      die_qel(std::string("copying the ELF data of symbol ") + sym->name);
  symbols.push_back(nullptr);
  return symbols;
}

void copy_contents(qel_file *in, qel_file *out) {
  for (qel_section *isec = in->sections; isec != nullptr; isec = isec->next) {
    if ((isec->flags & sec_has_contents) == 0 || isec->size == 0)
      continue;
    std::vector<unsigned char> bytes(isec->size);
    if (!qel_get_section_contents(in, isec, bytes.data(), 0, isec->size))
      die_qel(std::string("reading ") + isec->name);
    if (!qel_set_section_contents(out, isec->output_section, bytes.data(), 0, isec->size))
      die_qel(std::string("writing ") + isec->name);
  }
}

// A copy of a whole ELF file as a copying tool makes it: the sections with
// their addresses and ELF data, the symbols, the start address and file
// flags, and the private data of the file and its program headers.
int copy_file(const char *in_name, const char *out_name, const char *added_name) {
  qel_init();
  qel_set_error_program_name("elfwrite");
  qel_file *in = qel_openr(in_name, nullptr);
  if (in == nullptr || !qel_check_format(in, format_object))
    die_qel(in_name);
  if (in->target->flavour != flavour_elf)
    die(std::string(in_name) + ": not an ELF file");
  qel_file *out = qel_openw(out_name, in->target->name);
  if (out == nullptr)
    die_qel(out_name);
  if (!qel_set_format(out, format_object))
    die_qel("setting the format");
  if (!qel_set_arch_mach(out, in->arch_info->arch, in->arch_info->mach))
    die_qel("setting the architecture");
  if (!qel_set_start_address(out, in->start_address))
    die_qel("setting the start address");
  if (!qel_set_file_flags(out, in->flags & out->target->object_flags & ~has_relocs))
    die_qel("setting the file flags");

  for (qel_section *isec = in->sections; isec != nullptr; isec = isec->next)
    copy_section_layout(in, isec, out);
  qel_section *added = nullptr;
  if (added_name != nullptr) {
    added = qel_make_section_anyway_with_flags(out, keep(added_name), sec_has_contents | sec_readonly);
    if (added == nullptr || !qel_set_section_size(out, added, sizeof added_section_text - 1))
      die_qel(std::string("adding ") + added_name);
  }
  if (!in->target->copy_private_header_data(in, out))
    die_qel("copying the program headers");

  std::vector<qel_symbol *> symbols = copy_symbols(in, out);
  if (!qel_set_symtab(out, symbols.empty() ? nullptr : symbols.data(),
                      symbols.empty() ? 0 : (unsigned)(symbols.size() - 1)))
    die_qel("setting the symbols");

  copy_contents(in, out);
  if (added != nullptr && !qel_set_section_contents(out, added, added_section_text, 0, added->size))
    die_qel(std::string("writing ") + added_name);
  if (!in->target->copy_private_qel_data(in, out))
    die_qel("copying the file's ELF data");
  if (!qel_close(out))
    die_qel(std::string("closing ") + out_name);
  qel_close(in);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "--copy") == 0) {
    if (argc == 4)
      return copy_file(argv[2], argv[3], nullptr);
    if (argc == 6 && strcmp(argv[4], "--add-section") == 0)
      return copy_file(argv[2], argv[3], argv[5]);
    die("usage: elfwrite --copy IN OUT [--add-section NAME]");
  }
  if (argc != 3)
    die("usage: elfwrite DESCRIPTION OUTPUT | --copy IN OUT [--add-section NAME]");
  FILE *in = fopen(argv[1], "r");
  if (in == nullptr)
    die(std::string(argv[1]) + ": " + strerror(errno));
  std::vector<item> items = parse(in);
  fclose(in);
  if (items.empty() || items[0].keyword != "target" || items[0].words.empty())
    die("the description must begin with `target VECTOR'");

  qel_init();
  qel_set_error_program_name("elfwrite");
  writer w;
  w.file = qel_openw(argv[2], items[0].words[0].c_str());
  if (w.file == nullptr)
    die_qel(argv[2]);
  if (!qel_set_format(w.file, format_object))
    die_qel("setting the format");
  switch (w.file->target->flavour) {
  case flavour_elf: break;
  case flavour_srec:
  case flavour_ihex:
  case flavour_tekhex:
  case flavour_verilog:
  case flavour_unknown: w.elf = false; break;
  case flavour_coff:
    w.elf = false;
    w.coff = true;
    if (!qel_set_arch_mach(w.file, arch_i386, 0))
      die_qel("setting the architecture");
    break;
  default: die("not an ELF, PE or raw image vector");
  }
  if (w.elf && !qel_set_arch_mach(w.file, get_elf_backend_data(w.file)->arch, 0))
    die_qel("setting the architecture");

  bool exec = false, dyn = false;
  std::string start;
  for (size_t i = 1; i < items.size(); i++) {
    const item &it = items[i];
    static const char *const elf_only[] = {"kind", "stack", "headers", "reloc", "group", "phdr"};
    for (const char *k : elf_only)
      if (!w.elf && it.keyword == k && !(w.coff && it.keyword == "reloc"))
        die("`" + it.keyword + "' is for ELF vectors only");
    if (it.keyword == "kind") {
      exec = !it.words.empty() && it.words[0] == "exec";
      dyn = !it.words.empty() && it.words[0] == "dyn";
    } else if (it.keyword == "start") {
      start = it.words.empty() ? "" : it.words[0];
    } else if (it.keyword == "stack") {
      elf_tdata(w.file)->stack_flags = (int)number(it.words.empty() ? "6" : it.words[0]);
    } else if (it.keyword == "headers") {
      elf_tdata(w.file)->program_header_size = number(it.words.empty() ? "0" : it.words[0]);
    } else if (it.keyword == "section") {
      if (it.words.empty())
        die("section without a name");
      w.add_section(it, it.words[0]);
    } else if (it.keyword == "sections") {
      uint64_t n = number(it.words.empty() ? "0" : it.words[0]);
      item one;
      one.keys["data"] = "00";
      for (uint64_t k = 0; k < n; k++)
        w.add_section(one, ".s." + std::to_string(k));
    } else if (it.keyword == "symbol") {
      w.add_symbol(it);
    } else if (it.keyword == "reloc") {
      w.add_reloc(it);
    } else if (it.keyword == "group") {
      w.add_group(it);
    } else if (it.keyword == "phdr") {
      w.add_phdr(it);
    } else {
      die("unknown item `" + it.keyword + "'");
    }
  }

  flagword fflags = w.symbols.empty() ? 0 : has_syms;
  if (exec)
    fflags |= exec_p | d_paged;
  if (dyn)
    fflags |= dynamic | d_paged;
  for (auto &[sec, list] : w.relocs) {
    sec->flags |= sec_reloc;
    auto **array = static_cast<qel_reloc **>(qel_alloc2(w.file, list.size(), sizeof(qel_reloc *)));
    for (size_t i = 0; i < list.size(); i++)
      array[i] = list[i];
    qel_set_reloc(w.file, sec, array, (unsigned)list.size());
    fflags |= has_relocs;
  }
  if (!w.elf)
    fflags &= w.file->target->object_flags;
  if (!qel_set_file_flags(w.file, fflags))
    die_qel("setting the file flags");

  if (!start.empty()) {
    qel_vma entry;
    auto it = w.symbol_index.find(start);
    if (it != w.symbol_index.end()) {
      qel_symbol *s = w.symbols[it->second];
      entry = s->value + s->section->vma;
    } else {
      entry = number(start);
    }
    qel_set_start_address(w.file, entry);
  }

  auto **symtab = static_cast<qel_symbol **>(qel_alloc2(w.file, w.symbols.size() + 1, sizeof(qel_symbol *)));
  for (size_t i = 0; i < w.symbols.size(); i++)
    symtab[i] = w.symbols[i];
  symtab[w.symbols.size()] = nullptr;
  if (!qel_set_symtab(w.file, symtab, (unsigned)w.symbols.size()))
    die_qel("setting the symbols");

  // The first write prepares the output (numbering and layout); the group
  // sections are filled then, so they are written from their own buffers.
  // A PE layout pads sections in the file, which makes their sizes grow: the
  // contents written are what the description gave.
  for (auto &[sec, data] : w.contents) {
    const void *bytes = sec->contents != nullptr ? (const void *)sec->contents : data.data();
    qel_size count = sec->contents != nullptr ? sec->size : data.size();
    if (count != 0 && !qel_set_section_contents(w.file, sec, bytes, 0, count))
      die_qel(std::string("writing ") + sec->name);
  }
  if (!qel_close(w.file))
    die_qel(std::string("closing ") + argv[2]);
  return 0;
}
