// Internal helpers of the qel library: slot fillers for target vectors,
// generic defaults, and the pieces the format modules share. The bounded
// readers for data read from files are qel/core/cursor.h, included here.
#pragma once

#include <cstring>
#include <type_traits>

#include "qel/core/cursor.h"
#include "qel/qel.h"
#include "qel/qellink.h"

// The version text of assertion and internal-error reports.
extern const char qel_version_string[];

// Sets `code` unless the last failure was a system call's: that error (with
// the errno it keeps for its message) is not overwritten by a vaguer one.
void _qel_keep_system_error(qel_error_code code);

// The buckets of a file's section table when the file is made and before
// each format probe. Small, growing in order: most files have a few dozen
// sections, and buckets this few fit in the table's first block of memory
// with the first entries.
constexpr unsigned qel_file_section_buckets = 61;

// ---------------------------------------------------------------------------
// Slot fillers. Each is a template so that it takes exactly the type of the
// slot it fills (a table entry `.gc_sections = qel_true` deduces the
// arguments), and so is never called through a mismatched pointer.

template <typename... A> bool qel_false(A...) {
  qel_set_error(error_invalid_operation);
  return false;
}

template <typename... A> bool qel_true(A...) {
  return true;
}

template <typename R, typename... A> R qel_nullvoidptr(A...) {
  qel_set_error(error_invalid_operation);
  return nullptr;
}

template <typename R, typename... A> R qel_0(A...) {
  return 0;
}
template <typename R, typename... A> R qel_0u(A...) {
  return 0;
}
template <typename R, typename... A> R qel_0l(A...) {
  return 0;
}

template <typename R, typename... A> R _qel_n1(A...) {
  qel_set_error(error_invalid_operation);
  return -1;
}

template <typename... A> void qel_void(A...) {}

// Filler for an operation whose module comes later: it reports "<target>:
// operation <name> is not yet supported" through the error handler, sets
// error_invalid_operation and fails in the slot's own terms (false, null,
// -1, or nothing), so that no caller takes it for a success. Used as
// `.final_link = qel_not_yet<"final_link">`.
template <size_t N> struct qel_op_name {
  char text[N];
  constexpr qel_op_name(const char (&s)[N]) {
    for (size_t i = 0; i < N; i++)
      text[i] = s[i];
  }
};

void _qel_report_not_yet(const qel_file *file, const char *operation);

// A refusal for good: the file or its back end has no such operation (a
// file never read as ELF asked for ELF data, a machine without a slot).
// Reports "<target>: operation <name> is not supported".
void _qel_report_unsupported(const qel_file *file, const char *operation);

template <typename First, typename... Rest> qel_file *_qel_first_file(First first, Rest...) {
  if constexpr (std::is_same_v<First, qel_file *>)
    return first;
  else
    return nullptr;
}
inline qel_file *_qel_first_file() {
  return nullptr;
}

template <qel_op_name Name, typename R, typename... A> R qel_not_yet(A... args) {
  _qel_report_not_yet(_qel_first_file(args...), Name.text);
  qel_set_error(error_invalid_operation);
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else if constexpr (std::is_same_v<R, bool>)
    return false;
  else
    return static_cast<R>(-1);
}

long _qel_norelocs_get_reloc_upper_bound(qel_file *file, qel_section *section);
long _qel_norelocs_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols);
bool _qel_nocore_core_file_matches_executable_p(qel_file *core, qel_file *exec);
char *_qel_nocore_core_file_failing_command(qel_file *file);
int _qel_nocore_core_file_failing_signal(qel_file *file);
int _qel_nocore_core_file_pid(qel_file *file);
const qel_target *_qel_dummy_target(qel_file *file);
bool _qel_generic_find_line(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                            unsigned int *line);
bool _qel_generic_find_nearest_line_discriminator(qel_file *file, qel_section *section, qel_symbol **symbols,
                                                  qel_vma offset, const char **filename, const char **functionname,
                                                  unsigned int *line, unsigned int *discriminator);
bool _qel_generic_init_private_section_data(qel_file *ifile, qel_section *isec, qel_file *ofile, qel_section *osec,
                                            qel_link_info *info);
bool qel_generic_is_local_label_name(qel_file *file, const char *name);
bool _qel_generic_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset,
                                       qel_size count);
bool _qel_generic_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                                       qel_size count);
bool _qel_generic_get_section_contents_in_window(qel_file *file, qel_section *section, qel_window *window,
                                                 file_ptr offset, qel_size count);
bool _qel_generic_verify_endian_match(qel_file *input, qel_file *output);
bool qel_write_bigendian_4byte_int(qel_file *file, unsigned int value);
void warn_deprecated(const char *what, const char *file, int line, const char *function);

// LEB128 readers: never read at or past `end`. `*length` receives the number
// of bytes taken (0 when `bytes` is already at `end`). A number that runs
// into `end` without its last byte stops there.
uint64_t read_unsigned_leb128(qel_file *file, const qel_byte *bytes, unsigned int *length, const qel_byte *end);
int64_t read_signed_leb128(qel_file *file, const qel_byte *bytes, unsigned int *length, const qel_byte *end);

// ---------------------------------------------------------------------------
// Bounded access to data read from a file: qel_span, qel_cursor and the
// overflow-checked size arithmetic are in qel/core/cursor.h.

// Reads exactly `count` bytes at `position` of the file into `buffer`;
// false with the error code set (error_file_truncated for a short file).
bool qel_read_exact(qel_file *file, file_ptr position, void *buffer, qel_size count);

// Lets the pages of the file's bytes (a member's own bytes inside its
// archive) leave the process's resident memory when the file is mapped:
// they are read again from the system's file cache when next touched, with
// the same bytes (the mapping is private and never written). Called when a
// phase is done with a file, so that a large link does not hold every input
// it has read. Nothing happens for a file that is not mapped.
void qel_release_mapped_pages(qel_file *file);

// The same for the archives whose members are on the list of inputs that
// starts at `inputs` (linked through `link_next`), when they are large
// together: one call per archive lets go of what a pass over the inputs
// read of their members.
void qel_release_archived_pages(qel_file *inputs);

// ---------------------------------------------------------------------------
// Shared pieces of the core modules.

// Directory-like check used by the openers.
bool qel_is_directory(const char *name);

// Writes the error handler's expansion of %A and %B into text (for the
// driver's formatter and for tests).
const char *qel_section_display_name(qel_section *section, char *buffer, size_t size);

// Format-data hooks of the ELF module that the core calls (group names for
// %A, address size, small-data values). The ELF module fills this table
// when it is linked in; the defaults answer "not ELF".
struct qel_elf_core_hooks {
  const char *(*group_name)(qel_section *section);  // null when not in a group
  int (*arch_size)(qel_file *file);
  int (*sign_extend_vma)(qel_file *file);
  unsigned int (*get_gp_size)(qel_file *file);
  void (*set_gp_size)(qel_file *file, unsigned int size);
  qel_vma (*get_gp_value)(qel_file *file);
  void (*set_gp_value)(qel_file *file, qel_vma value);
  bool (*record_phdr)(qel_file *file, unsigned long type, bool flags_valid, flagword flags, bool at_valid, qel_vma at,
                      bool includes_filehdr, bool includes_phdrs, unsigned int count, qel_section **sections);
  bool (*alt_mach_code)(qel_file *file, int alternative);
  qel_vma (*get_pagesize)(const qel_target *target, bool common);
  void (*set_pagesize)(const qel_target *target, qel_vma size, bool common);
};
extern qel_elf_core_hooks qel_elf_hooks;

// COFF's comdat information for %A (null until the COFF module sets it).
extern const char *(*qel_coff_comdat_name_hook)(qel_file *file, qel_section *section);

// Accepts the first of `names` that ends in `pattern`, where the pattern
// starts the name or follows a ':'; stores it in *out.
bool _qel_find_arch_match(const char *pattern, const char **names, const char **out);

// The descriptor cache's lookup of a file's stream.
FILE *qel_cache_lookup_worker(qel_file *file, int flags);

// Hands the bytes written so far to `file` from `offset` for `size` bytes
// to `process` in pieces, without copying, when the file is written through
// a map; false otherwise (the caller then reads them back).
bool qel_process_written(qel_file *file, file_ptr offset, qel_size size, void (*process)(const void *, size_t, void *),
                         void *arg);
// A stretch of an output written through its map, mapped apart from the
// file's own map so that it stays where it is while the file grows: other
// threads may put bytes in it while the file is written as usual (its
// bytes are the file's, in the same pages). While it is mapped the file
// keeps its descriptor and its map, and is never cut below the stretch.
struct qel_output_stretch {
  qel_byte *map = nullptr;  // null: no stretch
  file_ptr first = 0;       // the file position of map[0]
  size_t length = 0;
  bool was_cacheable = false;
};
// Maps [from, to) of the file (from the start of the page `from` is in),
// reserving its room; false, with nothing changed, where the file is not
// written through a map.
bool qel_map_output_stretch(qel_file *file, file_ptr from, file_ptr to, qel_output_stretch *stretch);
// Where the bytes at `offset` of the file go in the stretch, or null when
// they are not all in it. Safe from any thread.
qel_byte *qel_output_stretch_at(const qel_output_stretch *stretch, file_ptr offset, qel_size size);
// The bytes put at `offset` count as written to the file, as if the file's
// position had been set there and they had been written.
void qel_output_stretch_written(qel_file *file, file_ptr offset, qel_size size);
// Lets the stretch's pages in [from, to) leave the process's resident
// memory (their bytes stay in the system's file cache).
void qel_output_stretch_let_go(const qel_output_stretch *stretch, file_ptr from, file_ptr to);
void qel_unmap_output_stretch(qel_file *file, qel_output_stretch *stretch);
// Whether files opened for writing from now on may be written through a
// map (the default) or only with positioned writes; for comparing the two.
void qel_cache_allow_output_maps(bool allow);

// Internal-error shorthand: module path, line, function.
#define QEL_ABORT(module) _qel_abort(module, __LINE__, __func__)
