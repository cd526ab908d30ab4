// Helpers of the generic-linker tests: a link-callbacks table that records
// every call as a line of text, a link with a generic hash table, test input
// files of a vector that keeps sections in memory, and temporary
// directories with commands run through the shell.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel/core/archive.h"
#include "qel/core/libqel.h"
#include "qel/link/linker.h"
#include "qel/core/reloc.h"
#include "support/filenames.h"

namespace linktest {

// Everything the library reported through the callbacks or its error
// handler, in order.
inline std::vector<std::string> &events() {
  // One list for the whole test program, because the error handler gets no context argument
  // through which a test could pass its own. It survives from test to test, so link_fixture clears
  // it in SetUp.
  static std::vector<std::string> e;
  return e;
}

// Expands a printf-style message and uses up `ap`. Text beyond 1023 characters is cut off.
inline std::string format_args(const char *format, va_list ap) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, format, ap);
  return buf;
}

// The %A/%B arguments of library messages come first; the recorder keeps
// the format and the names of those arguments.
inline std::string describe_message(const char *format, va_list ap) {
  // The format stays unexpanded and the names are appended in brackets: "%B: bad %A" with in.o and
  // .text gives "%B: bad %A [in.o] [.text]".
  std::string text = format;
  std::string args;
  // Other conversions are passed over without taking their argument. This works only while %A and
  // %B come before them; after a %s, va_arg would read the wrong argument.
  for (const char *p = format; *p; p++) {
    if (p[0] != '%')
      continue;
    if (p[1] == 'B') {
      auto *f = va_arg(ap, qel_file *);
      args += std::string(" [") + (f && f->filename ? f->filename : "?") + "]";
    } else if (p[1] == 'A') {
      auto *s = va_arg(ap, qel_section *);
      args += std::string(" [") + (s ? s->name : "?") + "]";
    }
    p++;
  }
  return text + args;
}

// Installed as the library's error handler by link_fixture. Unlike record_einfo it stores the
// expanded text, so tests compare against the final message.
inline void record_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format;
  // Indirection loop messages: file, then two names.
  if (text.find("%B") == 0) {
    // vsnprintf does not know %B, so the file is taken off the argument list first and its name
    // replaces the two leading characters. The rest is expanded with the arguments that remain:
    // "%B: x %s" with in.o and "y" becomes "in.o: x y".
    auto *f = va_arg(ap, qel_file *);
    text = std::string(f && f->filename ? f->filename : "?") + text.substr(2);
    char buf[1024];
    vsnprintf(buf, sizeof buf, text.c_str(), ap);
    text = buf;
  } else {
    text = format_args(format, ap);
  }
  va_end(ap);
  events().push_back("error: " + text);
}

// Keeps the format as it is, so conversions such as %P%F and a final newline show up in the
// expected strings.
inline void record_einfo(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  events().push_back("einfo: " + describe_message(format, ap));
  va_end(ap);
}

// The value is the index, so the names must stay in the order of link_hash_type. A value above
// link_hash_warning gives "?" instead of reading past the array.
inline const char *type_name(link_hash_type t) {
  static const char *names[] = {"new", "undefined", "undefweak", "defined", "defweak", "common", "indirect", "warning"};
  return t <= link_hash_warning ? names[t] : "?";
}

// Returning true tells the linker to go on, as in the callbacks below. The last parameter, a
// pointer to a file pointer, is left untouched.
inline bool cb_add_archive_element(qel_link_info *, qel_file *member, const char *name, qel_file **) {
  events().push_back(std::string("add_archive_element ") + member->filename + " " + name);
  return true;
}
// Numbers are recorded in decimal, so a value of 0x10 appears as "16" in the expected line.
inline bool cb_multiple_definition(qel_link_info *, link_hash_entry *h, qel_file *, qel_section *, qel_vma value) {
  events().push_back(std::string("multiple_definition ") + h->root.string + " " + std::to_string(value));
  return true;
}
// The type and size recorded are those of the new symbol; what `h` already held is not written
// down.
inline bool cb_multiple_common(qel_link_info *, link_hash_entry *h, qel_file *, link_hash_type ntype, qel_vma nsize) {
  events().push_back(std::string("multiple_common ") + h->root.string + " " + type_name(ntype) + " " +
                     std::to_string(nsize));
  return true;
}
// The relocation code appears as its decimal number, not its name.
inline bool cb_add_to_set(qel_link_info *, link_hash_entry *h, qel_reloc_code_real code, qel_file *, qel_section *,
                          qel_vma value) {
  events().push_back(std::string("add_to_set ") + h->root.string + " " + std::to_string(code) + " " +
                     std::to_string(value));
  return true;
}
inline bool cb_constructor(qel_link_info *, bool constructor, const char *name, qel_file *, qel_section *, qel_vma) {
  events().push_back(std::string(constructor ? "constructor " : "destructor ") + name);
  return true;
}
// Either string may be null here; it is replaced before it reaches std::string, which cannot be
// built from a null pointer.
inline bool cb_warning(qel_link_info *, const char *warning, const char *symbol, qel_file *, qel_section *, qel_vma) {
  events().push_back(std::string("warning ") + (warning ? warning : "(null)") + " " + (symbol ? symbol : "(null)"));
  return true;
}
inline bool cb_undefined_symbol(qel_link_info *, const char *name, qel_file *, qel_section *, qel_vma address, bool) {
  events().push_back(std::string("undefined_symbol ") + name + " " + std::to_string(address));
  return true;
}
// A null name leaves an empty field, so the line then has two spaces before the relocation's name.
inline bool cb_reloc_overflow(qel_link_info *, link_hash_entry *, const char *name, const char *reloc_name, qel_vma,
                              qel_file *, qel_section *, qel_vma) {
  events().push_back(std::string("reloc_overflow ") + (name ? name : "") + " " + reloc_name);
  return true;
}
inline bool cb_reloc_dangerous(qel_link_info *, const char *message, qel_file *, qel_section *, qel_vma) {
  events().push_back(std::string("reloc_dangerous ") + message);
  return true;
}
inline bool cb_unattached_reloc(qel_link_info *, const char *name, qel_file *, qel_section *, qel_vma) {
  events().push_back(std::string("unattached_reloc ") + name);
  return true;
}
inline bool cb_notice(qel_link_info *, link_hash_entry *h, qel_file *, qel_section *, qel_vma, flagword, const char *) {
  events().push_back(std::string("notice ") + h->root.string);
  return true;
}

// The three message callbacks share one recorder, so an "einfo: " line does not tell which of them
// was called.
inline const link_callbacks_table recording_callbacks = {
    .add_archive_element = cb_add_archive_element,
    .multiple_definition = cb_multiple_definition,
    .multiple_common = cb_multiple_common,
    .add_to_set = cb_add_to_set,
    .constructor = cb_constructor,
    .warning = cb_warning,
    .undefined_symbol = cb_undefined_symbol,
    .reloc_overflow = cb_reloc_overflow,
    .reloc_dangerous = cb_reloc_dangerous,
    .unattached_reloc = cb_unattached_reloc,
    .notice = cb_notice,
    .einfo = record_einfo,
    .info = record_einfo,
    .minfo = record_einfo,
    .override_segment_assignment = nullptr,
};

// Section contents written to an output file of the test vector.
inline std::map<const qel_section *, std::vector<qel_byte>> &written() {
  // Keyed by section address. A later test's section may get the address of a deleted one, so
  // link_fixture empties the map before each of its tests.
  static std::map<const qel_section *, std::vector<qel_byte>> w;
  return w;
}

inline bool memory_set_section_contents(qel_file *, qel_section *section, const void *data, file_ptr offset,
                                        qel_size count) {
  // The record grows to the end of the furthest write, so writes may come in any order. Four bytes
  // at 0 and then eight at 4 give 12 bytes. A gap reads as zeros.
  auto &bytes = written()[section];
  if (bytes.size() < static_cast<size_t>(offset) + count)
    bytes.resize(offset + count);
  memcpy(bytes.data() + offset, data, count);
  return true;
}

inline bool memory_get_section_contents(qel_file *, qel_section *section, void *buffer, file_ptr offset,
                                        qel_size count) {
  // Contents exist only where a test has set the pointer; without it the read fails. The size is
  // not checked, so the caller must keep offset + count within the bytes it supplied.
  if (section->contents == nullptr)
    return false;
  memcpy(buffer, section->contents + offset, count);
  return true;
}

// A little-endian 64-bit vector whose sections live in memory (contents
// given by the test) and whose output is recorded in written().
inline const qel_target &memory_vector() {
  // Built once, on first use, as a copy of the generic little-endian vector with some slots
  // replaced. The test files share this one object.
  static qel_target t = [] {
    qel_target v = qel_elf64_little_generic_vec;
    v.name = "qel-link-test";
    v.new_section_hook = _qel_generic_new_section_hook;
    v.make_empty_symbol = _qel_generic_make_empty_symbol;
    v.set_section_contents = memory_set_section_contents;
    v.get_section_contents = memory_get_section_contents;
    // These two slots make a file of this vector report no relocations of its own; tests supply
    // theirs by hand.
    v.get_reloc_upper_bound = _qel_norelocs_get_reloc_upper_bound;
    v.canonicalize_reloc = _qel_norelocs_canonicalize_reloc;
    v.reloc_type_lookup = qel_default_reloc_type_lookup;
    v.get_relocated_section_contents = qel_generic_get_relocated_section_contents;
    // Whatever alternative the base vector names is not carried over, as it would not be this
    // in-memory vector.
    v.alternative_target = nullptr;
    return v;
  }();
  return t;
}

// A file of the memory vector; deleted with the holder.
struct test_file {
  qel_file *file;
  // The name is stored as a pointer, not copied, so it must outlive the file; the tests pass
  // string literals.
  explicit test_file(const char *name, qel_format format = format_object) {
    file = _qel_new_qel();
    file->filename = name;
    file->target = &memory_vector();
    file->format = format;
    file->direction = direction_read;
    // The default is x86-64. Tests that need 32-bit addresses or a 32-bit CTOR relocation set
    // qel_i386_arch afterwards.
    qel_set_arch_info(file, qel_lookup_arch(arch_i386, qel_mach_x86_64));
  }
  ~test_file() { _qel_delete_qel(file); }
  // Finds the section or creates it. `flags` counts only on creation; an existing section keeps
  // its own.
  qel_section *section(const char *name, flagword flags = sec_alloc | sec_has_contents) {
    qel_section *s = qel_get_section_by_name(file, name);
    if (s == nullptr)
      s = qel_make_section_with_flags(file, name, flags);
    return s;
  }
};

// A link with the generic hash table and the recording callbacks.
struct link_fixture : ::testing::Test {
  qel_link_info info{};
  std::unique_ptr<test_file> out;
  // The error handler is global to the library, so the earlier one is kept here and put back in
  // TearDown.
  qel_error_handler_type saved_handler = nullptr;

  void SetUp() override {
    events().clear();
    written().clear();
    out = std::make_unique<test_file>("out");
    out->file->direction = direction_write;
    // The table is created for the output file, so `out` has to exist by now.
    info.hash = _qel_generic_link_hash_table_create(out->file);
    ASSERT_NE(info.hash, nullptr);
    info.callbacks = &recording_callbacks;
    info.output_file = out->file;
    saved_handler = qel_set_error_handler(record_error);
  }
  void TearDown() override {
    qel_set_error_handler(saved_handler);
    // Freed here by hand, while `out` is still alive: fixture members are destroyed only after
    // TearDown.
    _qel_generic_link_hash_table_free(info.hash);
  }
  // Following is off, so an indirect or warning entry is returned itself, not the one it leads to.
  link_hash_entry *entry(const char *name) { return qel_link_hash_lookup(info.hash, name, false, false, false); }
  // The entry a lookup with following finds.
  link_hash_entry *real(const char *name) { return qel_link_hash_lookup(info.hash, name, false, false, true); }
  std::vector<std::string> undefs() {
    std::vector<std::string> names;
    // Lists the names in list order. The walk stops at the tail even if the tail's own link is not
    // null; an empty list gives an empty vector.
    for (link_hash_entry *h = info.hash->undefs; h != nullptr; h = h->undef_next) {
      names.push_back(h->root.string);
      if (h == info.hash->undefs_tail)
        break;
    }
    return names;
  }
};

// A temporary directory under the build tree.
struct temp_dir {
  std::string path;
  temp_dir() {
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy. If it
    // fails, `path` stays empty.
    std::string templ = std::string(VY_BINARY_DIR) + "/qel-link-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (char *p = mkdtemp(buf.data()))
      path = p;
  }
  ~temp_dir() {
    // An empty path means no directory was made, and nothing is removed. A failed removal is
    // ignored and does not fail the test.
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) {
    }
  }
  std::string file(const std::string &name, const std::string &contents) const {
    // Binary mode writes the contents byte for byte. The path is returned whether or not the file
    // could be opened.
    std::string full = path + "/" + name;
    if (FILE *f = fopen(full.c_str(), "wb")) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    return full;
  }
  // Runs a shell command in the directory; true when it succeeded.
  bool run(const std::string &command) const { return system(("cd '" + path + "' && " + command).c_str()) == 0; }
};

}  // namespace linktest
