// Source lines of ELF files: DWARF 1 first, then DWARF 2-4, then stabs,
// else the function symbol around the offset; the inliner chain of the
// last DWARF answer; and the declaration of a symbol.
#include "qel/elf/elf-lines.h"

#include "qel/dwarf/dwarf1.h"
#include "qel/dwarf/dwarf2.h"
#include "qel/elf/elf-qel.h"

namespace {

// The last answer of elf_find_function: one record for the process.
struct function_cache {
  // A hit compares this pointer and the offset, not the file or the symbol list, so the record has
  // to be dropped before the section's memory can be reused.
  qel_section *section;
  // Null while no function is recorded. A search that finds nothing leaves it null, so the next
  // call scans again.
  qel_symbol *func;
  qel_size size;
  // Borrowed from the file symbol, not a copy. Null when no file symbol can be tied to the
  // function.
  const char *filename;
};
function_cache last_function;

// Tells whether a file symbol still speaks for global symbols. After "a.c, f, g" a global g
// belongs to a.c. After "a.c, f, b.c, h, main" the state is file_after_symbol_seen and a global
// main gets no file name, because ELF puts globals after all locals and b.c is merely the last
// file listed.
enum class scan_state { nothing_seen, symbol_seen, file_after_symbol_seen };

// Fills the function name (and the file name when that is empty too) from
// the symbols after a debugging answer that gave none.
void fill_function(qel_file *file, qel_symbol **symbols, qel_section *section, qel_vma offset, const char **filename,
                   const char **functionname) {
  if (*functionname != nullptr)
    return;
  // A null filename argument keeps the file name that the debugging data gave. The result is
  // ignored: if no symbol fits, the line answer still stands without a function name.
  elf_find_function(file, symbols, section, offset, *filename != nullptr ? nullptr : filename, functionname);
}

}  // namespace

bool elf_find_function(qel_file *file, qel_symbol **symbols, qel_section *section, qel_vma offset,
                       const char **filename, const char **functionname) {
  if (symbols == nullptr)
    return false;
  function_cache &c = last_function;
  // The cached range is half open: value 0x100 with size 0x20 answers 0x100 to 0x11f, and 0x120
  // starts a new scan.
  if (!(c.section == section && c.func != nullptr && offset >= c.func->value && offset < c.func->value + c.size)) {
    // Cleared before the scan because a null c.func means "no candidate yet" in the comparison
    // below.
    c = function_cache{section, nullptr, 0, nullptr};
    const elf_backend_data *bed = get_elf_backend_data(file);
    qel_symbol *file_sym = nullptr;
    qel_vma low = 0;
    scan_state state = scan_state::nothing_seen;
    for (qel_symbol **p = symbols; *p != nullptr; p++) {
      qel_symbol *sym = *p;
      if ((sym->flags & sym_file) != 0) {
        file_sym = sym;
        if (state == scan_state::symbol_seen)
          state = scan_state::file_after_symbol_seen;
        continue;
      }
      qel_vma code_off = 0;
      // A size of zero rules the symbol out. Otherwise code_off receives the start that the
      // comparison uses.
      qel_size size = bed->maybe_function_sym(sym, section, &code_off);
      // The nearest start at or below the offset wins, and the larger size breaks a tie. The end
      // is not tested: for offset 0x130, a symbol at 0x120 of size 8 beats one at 0x100 of size
      // 0x80.
      if (size != 0 && code_off <= offset &&
          (code_off > low || c.func == nullptr || (code_off == low && size > c.size))) {
        c.func = sym;
        c.size = size;
        low = code_off;
        c.filename = nullptr;
        if (file_sym != nullptr && ((sym->flags & sym_local) != 0 || state != scan_state::file_after_symbol_seen))
          c.filename = file_sym->name;
      }
      // Symbols that were ruled out count as seen too; file symbols never get here.
      if (state == scan_state::nothing_seen)
        state = scan_state::symbol_seen;
    }
  }
  if (c.func == nullptr)
    return false;
  // Overwrites the caller's value even with null. Either output pointer may be null when that
  // answer is not wanted.
  if (filename != nullptr)
    *filename = c.filename;
  if (functionname != nullptr)
    *functionname = c.func->name;
  return true;
}

// The first reader that returns true ends the search. The discriminator is handed to the DWARF 2
// reader alone, so on the other paths this function leaves it unwritten.
bool _qel_elf_find_nearest_line_discriminator(qel_file *file, qel_section *section, qel_symbol **symbols,
                                              qel_vma offset, const char **filename, const char **functionname,
                                              unsigned int *line, unsigned int *discriminator) {
  if (_qel_dwarf1_find_nearest_line(file, section, symbols, offset, filename, functionname, line)) {
    fill_function(file, symbols, section, offset, filename, functionname);
    return true;
  }
  if (_qel_dwarf2_find_nearest_line(file, dwarf_debug_sections, section, symbols, offset, filename, functionname, line,
                                    discriminator, 0, &elf_tdata(file)->dwarf2_line_info)) {
    fill_function(file, symbols, section, offset, filename, functionname);
    return true;
  }
  bool found = false;
  // False here is a failure and ends the search without trying the symbols; a lookup that merely
  // has no answer returns true with found unset.
  if (!_qel_stab_section_find_nearest_line(file, symbols, section, offset, &found, filename, functionname, line,
                                           &elf_tdata(file)->stab_line_info))
    return false;
  // A stabs answer holding just a file name is not enough. The symbol lookup then replaces both
  // names.
  if (found && (*functionname != nullptr || *line != 0))
    return true;
  if (symbols == nullptr)
    return false;
  if (!elf_find_function(file, symbols, section, offset, filename, functionname))
    return false;
  *line = 0;
  return true;
}

bool _qel_elf_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                                const char **filename, const char **functionname, unsigned int *line) {
  return _qel_elf_find_nearest_line_discriminator(file, section, symbols, offset, filename, functionname, line,
                                                  nullptr);
}

bool _qel_elf_find_line_discriminator(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                                      unsigned int *line, unsigned int *discriminator) {
  return _qel_dwarf2_find_line(file, symbols, symbol, filename, line, discriminator, 0,
                               &elf_tdata(file)->dwarf2_line_info);
}

bool _qel_elf_find_line(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                        unsigned int *line) {
  return _qel_elf_find_line_discriminator(file, symbols, symbol, filename, line, nullptr);
}

// Takes no offset: the position comes from the state in dwarf2_line_info, so a line lookup on the
// same file has to come first.
bool _qel_elf_find_inliner_info(qel_file *file, const char **filename, const char **functionname, unsigned int *line) {
  return _qel_dwarf2_find_inliner_info(file, filename, functionname, line, &elf_tdata(file)->dwarf2_line_info);
}

// Reads the owner through the cached section, so it must run while the file's sections still
// exist. A record that belongs to another file is kept.
void _qel_elf_lines_cleanup(qel_file *file) {
  if (last_function.section != nullptr && last_function.section->owner == file)
    last_function = function_cache{};
  if (file->tdata != nullptr)
    _qel_dwarf2_cleanup_debug_info(file, &elf_tdata(file)->dwarf2_line_info);
}
