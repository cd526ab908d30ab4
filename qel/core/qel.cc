// Errors and their messages, the error and assertion handlers, internal
// errors, and the small public operations that dispatch through a file's
// target vector or its format data.
#include "qel/core/libqel.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "support/cplus-dem.h"
#include "support/xmalloc.h"

// Fills the version slot of the messages that qel_assert and _qel_abort send to the handlers.
const char qel_version_string[] = "(Zaq Corvale) 2.23.1.20121113";

namespace {

// One code for the whole process, not one per file. Nothing here resets it when an operation
// succeeds, so it means something only after a call has reported failure.
qel_error_code qel_error = error_none;
// Set together with input_error and read by qel_errmsg for error_on_input. The pointer is
// borrowed: the file must still exist when the message is made, because its filename is read at
// that point.
qel_file *input_qel = nullptr;
qel_error_code input_error = error_none;
// Kept by pointer, so the string must outlive its use here. While it is null, the default handler
// prints "QEL: " in front of its messages.
const char *_qel_error_program_name = nullptr;
qel_assert_handler_type _qel_assert_handler = _qel_default_assert_handler;

}  // namespace

// A replacement receives the format as the caller wrote it, with %A and %B still in it, because
// their expansion happens inside the default handler.
qel_error_handler_type _qel_error_handler = _qel_default_error_handler;
// Starts with null hooks. The dispatchers below test their hook before calling it and otherwise
// fall back to a plain answer such as -1, 0 or false, so they work before ELF support has filled
// this in.
qel_elf_core_hooks qel_elf_hooks = {};
const char *(*qel_coff_comdat_name_hook)(qel_file *, qel_section *) = nullptr;

// ---------------------------------------------------------------------------
// Error codes.

void qel_set_error(qel_error_code code, qel_file *input, qel_error_code nested) {
  // The input file and nested code are recorded only with error_on_input; with another code these
  // two arguments are ignored and the earlier pair stays as it was.
  qel_error = code;
  if (code == error_on_input) {
    // qel_errmsg calls itself on the nested code. Were error_on_input accepted here, that
    // recursion would not end, so it and the code after it in the message table are refused.
    if (nested >= error_on_input)
      QEL_ABORT("qel/qel");
    input_qel = input;
    input_error = nested;
  }
}

qel_error_code qel_get_error() {
  return qel_error;
}

// A system call error already recorded wins over `code`, so the cause that errno explains is not
// hidden by a more general one.
void _qel_keep_system_error(qel_error_code code) {
  if (qel_error != error_system_call)
    qel_set_error(code);
}

const char *qel_errmsg(qel_error_code code) {
  // Indexed by the error code, so the strings must stay in the order of qel_error_code, with the
  // text for error_invalid_error_code last.
  static const char *const qel_errmsgs[] = {
      "No error",
      "System call error",
      "Invalid qel target",
      "File in wrong format",
      "Archive object file in wrong format",
      "Invalid operation",
      "Memory exhausted",
      "No symbols",
      "Archive has no index; run ranlib to add one",
      "No more archived files",
      "Malformed archive",
      "File format not recognized",
      "File format is ambiguous",
      "Section has no contents",
      "Nonrepresentable section on output",
      "Symbol needs debug section which does not exist",
      "Bad value",
      "File truncated",
      "File too big",
      "Error reading %s: %s",
      "#<Invalid error code>",
  };
  // The text depends on errno at the time of this call, not at the time of the failure. Code that
  // runs in between must preserve errno, as qel_seek does.
  if (code == error_system_call)
    return xstrerror(errno);
  // Recursion goes one level deep, since qel_set_error lets no error_on_input be nested. For a
  // file "a.o" and a nested error_file_truncated the result is "Error reading a.o: File
  // truncated".
  if (code == error_on_input) {
    const char *nested = qel_errmsg(input_error);
    const char *name = input_qel && input_qel->filename ? input_qel->filename : "";
    // The text stays valid until the next error_on_input message is made.
    static char *input_message = nullptr;
    char *buf = nullptr;
    // Without memory for the joined text the nested message is still given, only without the file
    // name.
    if (asprintf(&buf, qel_errmsgs[error_on_input], name, nested) < 0)
      return nested;
    free(input_message);
    input_message = buf;
    return buf;
  }
  // Codes outside the enumeration, negative ones included, are mapped to the last entry, so the
  // index stays inside the table.
  if (code < error_none || code > error_invalid_error_code)
    code = error_invalid_error_code;
  return qel_errmsgs[code];
}

// Standard output is flushed first so that text already printed comes out ahead of the message. A
// null or empty `text` gives the message alone, without the colon.
void qel_perror(const char *text) {
  fflush(stdout);
  if (text && *text)
    fprintf(stderr, "%s: %s\n", text, qel_errmsg(qel_get_error()));
  else
    fprintf(stderr, "%s\n", qel_errmsg(qel_get_error()));
  fflush(stderr);
}

// ---------------------------------------------------------------------------
// The default error handler and its %A / %B directives.

namespace {

// Budget in characters for a format together with its expanded names, counting a final NUL. The
// text is built in a std::string, so this bounds the message and not an allocation.
constexpr long error_buffer_size = 1000;

// A member is shown as "libx.a(foo.o)", naming the archive directly around it and none further
// out. A missing file name prints as empty text, but a null file is an internal error and aborts.
std::string file_display_name(qel_file *file) {
  if (file == nullptr)
    QEL_ABORT("qel/qel");
  const char *name = file->filename ? file->filename : "";
  if (file->my_archive) {
    const char *archive = file->my_archive->filename ? file->my_archive->filename : "";
    return std::string(archive) + "(" + name + ")";
  }
  return name;
}

// Adds the group or comdat name in brackets when the owner's format has a hook that supplies one:
// section ".text.f" in group "f" becomes ".text.f[f]". A section without an owner or a target
// keeps its bare name.
std::string section_display_name(qel_section *section) {
  if (section == nullptr)
    QEL_ABORT("qel/qel");
  std::string name = section->name ? section->name : "";
  qel_file *owner = section->owner;
  if (owner && owner->target) {
    const char *group = nullptr;
    // A section that has sec_group itself is not asked for a group name and so gets no brackets.
    if (owner->target->flavour == flavour_elf && (section->flags & sec_group) == 0 && qel_elf_hooks.group_name)
      group = qel_elf_hooks.group_name(section);
    else if (owner->target->flavour == flavour_coff && qel_coff_comdat_name_hook)
      group = qel_coff_comdat_name_hook(owner, section);
    if (group)
      name += std::string("[") + group + "]";
  }
  return name;
}

// Appends `expansion` to `out` as literal text for the final formatting,
// within the room left (see the default handler).
void append_expansion(std::string &out, std::string expansion, long &room) {
  if (static_cast<long>(expansion.size()) > room)
    expansion.resize(static_cast<size_t>(room));
  // The two characters of the directive were counted as part of the format; they are credited back
  // because the expansion takes their place. With a format of 7 characters room starts at 992, and
  // a 20-character name without '%' leaves 992 + 2 - 20 = 974.
  room += 2;
  room -= static_cast<long>(expansion.size());
  long percents = 0;
  for (char c : expansion)
    percents += (c == '%');
  // Each '%' will be written twice and so costs one more character. With 5 of them and room for 3,
  // two characters are cut from the end. The cut cannot exceed the length, as there are no more
  // percents than characters.
  if (percents > room) {
    long cut = percents - room;
    expansion.resize(expansion.size() - static_cast<size_t>(cut));
    room = 0;
  } else {
    room -= percents;
  }
  // The result is used as a format by vfprintf. A name such as "50%.o" must therefore go in as
  // "50%%.o" to be printed unchanged and not to consume an argument.
  for (char c : expansion) {
    out += c;
    if (c == '%')
      out += '%';
  }
}

}  // namespace

// The name is cut to fit and ends in a NUL. With size 0 the buffer is not written, but a null
// section still aborts, because the name is made before the size is looked at.
const char *qel_section_display_name(qel_section *section, char *buffer, size_t size) {
  std::string name = section_display_name(section);
  if (size == 0)
    return buffer;
  snprintf(buffer, size, "%s", name.c_str());
  return buffer;
}

// Works in two passes over one argument list: the loop takes the arguments of %A and %B, then
// vfprintf takes the rest. Callers must therefore pass those files and sections before the other
// arguments, whatever their place in the format: "%B: value %d in %A" needs the file, the section,
// then the number.
void _qel_default_error_handler(const char *format, ...) {
  fflush(stdout);
  if (_qel_error_program_name)
    fprintf(stderr, "%s: ", _qel_error_program_name);
  else
    fprintf(stderr, "QEL: ");

  va_list ap;
  va_start(ap, format);
  long format_length = static_cast<long>(strlen(format));
  // A format of 1000 characters or more ends the process with status 1. One of 999 characters is
  // accepted and leaves room at 0.
  if (format_length >= error_buffer_size)
    _exit(1);
  long room = error_buffer_size - (format_length + 1);

  std::string out;
  bool expanded = false;
  const char *p = format;
  const char *copied = format;
  while ((p = strchr(p, '%')) != nullptr) {
    // The pair is skipped as a whole; stepping over one '%' would make the text "%%B" look like a
    // directive and take an argument that was not passed.
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    // Other directives stay in the text for vfprintf to handle with the arguments that remain.
    if (p[1] != 'A' && p[1] != 'B') {
      p++;
      continue;
    }
    out.append(copied, static_cast<size_t>(p - copied));
    std::string expansion;
    if (p[1] == 'B')
      expansion = file_display_name(va_arg(ap, qel_file *));
    else
      expansion = section_display_name(va_arg(ap, qel_section *));
    // "**" is exactly as long as the directive it replaces, so the budget still holds. The
    // argument has been taken before this test, which keeps the following ones in step.
    if (room <= 0)
      out += "**";
    else
      append_expansion(out, expansion, room);
    expanded = true;
    p += 2;
    copied = p;
  }
  if (expanded)
    out += copied;
  // `ap` now stands behind the files and sections. Without an expansion the caller's format is
  // used directly; otherwise `out` holds its other directives and "%%" pairs unchanged.
  vfprintf(stderr, expanded ? out.c_str() : format, ap);
  va_end(ap);
  putc('\n', stderr);
  fflush(stderr);
}

// Returns the former handler so that a caller can put it back later. The new one must not be null,
// since reports call through the pointer directly.
qel_error_handler_type qel_set_error_handler(qel_error_handler_type handler) {
  qel_error_handler_type old = _qel_error_handler;
  _qel_error_handler = handler;
  return old;
}

qel_error_handler_type qel_get_error_handler() {
  return _qel_error_handler;
}

void qel_set_error_program_name(const char *name) {
  _qel_error_program_name = name;
}

// Goes through the current error handler, so replacing that one also redirects assertion messages
// as long as this default is installed.
void _qel_default_assert_handler(const char *format, const char *version, const char *file, int line) {
  _qel_error_handler(format, version, file, line);
}

qel_assert_handler_type qel_set_assert_handler(qel_assert_handler_type handler) {
  qel_assert_handler_type old = _qel_assert_handler;
  _qel_assert_handler = handler;
  return old;
}

qel_assert_handler_type qel_get_assert_handler() {
  return _qel_assert_handler;
}

// With the default handlers this reports and returns, so the code after an assertion still runs
// and has to cope with the failed condition.
void qel_assert(const char *file, int line) {
  _qel_assert_handler("QEL %s assertion fail %s:%d", qel_version_string, file, line);
}

// Reports through the error handler and then ends the process without returning. _exit runs no
// exit handlers and flushes no streams, hence the explicit flush of stderr before it.
void _qel_abort(const char *file, int line, const char *function) {
  if (function)
    _qel_error_handler("QEL %s internal error, aborting at %s line %d in %s\n", qel_version_string, file, line,
                       function);
  else
    _qel_error_handler("QEL %s internal error, aborting at %s line %d\n", qel_version_string, file, line);
  _qel_error_handler("Please report this bug.\n");
  fflush(stderr);
  _exit(1);
}

// ---------------------------------------------------------------------------
// Dispatch and small operations.

namespace {

bool is_elf(const qel_file *file) {
  return file && file->target && file->target->flavour == flavour_elf;
}

bool is_object(const qel_file *file) {
  return file->format == format_object;
}

}  // namespace

// The result is the number of bytes to allocate for the pointer array that qel_canonicalize_reloc
// fills, so it is asked for first. A negative value means failure, while 0 means there is nothing
// to fetch.
long qel_get_reloc_upper_bound(qel_file *file, qel_section *section) {
  if (!is_object(file)) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  return file->target->get_reloc_upper_bound(file, section);
}

// `relocs` must have the size given by qel_get_reloc_upper_bound. The result is the number of
// relocations, or negative on failure.
long qel_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols) {
  if (!is_object(file)) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  return file->target->canonicalize_reloc(file, section, relocs, symbols);
}

// The section keeps the caller's array by pointer, so it must live as long as the section's
// relocations are in use.
void qel_set_reloc(qel_file *, qel_section *section, qel_reloc **relocs, unsigned int count) {
  section->orelocation = relocs;
  section->reloc_count = count;
}

const reloc_howto *qel_reloc_type_lookup(qel_file *file, qel_reloc_code_real code) {
  return file->target->reloc_type_lookup(file, code);
}

const reloc_howto *qel_reloc_name_lookup(qel_file *file, const char *name) {
  return file->target->reloc_name_lookup(file, name);
}

bool qel_set_file_flags(qel_file *file, flagword flags) {
  if (file->format != format_object) {
    qel_set_error(error_wrong_format);
    return false;
  }
  if (file->direction == direction_read || file->direction == direction_both) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  file->flags = flags;
  // A subset test: flags 0x12 against object_flags 0x13 give 0x12 again and pass, while 0x22 gives
  // 0x02 and is refused.
  if ((flags & file->target->object_flags) != flags) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  return true;
}

bool qel_set_start_address(qel_file *file, qel_vma address) {
  file->start_address = address;
  return true;
}

int qel_get_arch_size(qel_file *file) {
  if (is_elf(file) && qel_elf_hooks.arch_size)
    return qel_elf_hooks.arch_size(file);
  return -1;
}

// Answers 1 when addresses are sign-extended, 0 when they are not, and -1 with error_wrong_format
// when the target is unknown here. ELF files answer through their hook; other formats are
// recognized by target name.
int qel_get_sign_extend_vma(qel_file *file) {
  if (is_elf(file) && qel_elf_hooks.sign_extend_vma)
    return qel_elf_hooks.sign_extend_vma(file);
  static const char *const sign_extending[] = {
      "coff-go32",      "pe-i386", "pei-i386", "pe-x86-64", "pei-x86-64", "pe-arm-wince-little", "pei-arm-wince-little",
      "aixcoff-rs6000",
  };
  const char *name = file->target->name;
  for (const char *n : sign_extending)
    if (strcmp(name, n) == 0)
      return 1;
  // Compares only the first six characters, so the whole family of target names with this
  // beginning is covered.
  if (strncmp(name, "mach-o", 6) == 0)
    return 0;
  qel_set_error(error_wrong_format);
  return -1;
}

unsigned int qel_get_gp_size(qel_file *file) {
  if (file->format == format_object && is_elf(file) && qel_elf_hooks.get_gp_size)
    return qel_elf_hooks.get_gp_size(file);
  return 0;
}

void qel_set_gp_size(qel_file *file, unsigned int size) {
  if (file->format == format_object && is_elf(file) && qel_elf_hooks.set_gp_size)
    qel_elf_hooks.set_gp_size(file, size);
}

qel_vma _qel_get_gp_value(qel_file *file) {
  if (file == nullptr)
    return 0;
  if (file->format == format_object && is_elf(file) && qel_elf_hooks.get_gp_value)
    return qel_elf_hooks.get_gp_value(file);
  return 0;
}

// The getter answers 0 for a null file, but a value to be stored has nowhere to go, so this
// aborts. For a file that is not an ELF object the value is dropped silently.
void _qel_set_gp_value(qel_file *file, qel_vma value) {
  if (file == nullptr)
    QEL_ABORT("qel/qel");
  if (file->format == format_object && is_elf(file) && qel_elf_hooks.set_gp_value)
    qel_elf_hooks.set_gp_value(file, value);
}

// Follows strtoumax: base 0 accepts "0x" and "0" prefixes, a value too large becomes the maximum
// with errno set to ERANGE, and *end equals `text` when no number was found.
qel_vma qel_scan_vma(const char *text, const char **end, int base) {
  char *stop = nullptr;
  qel_vma value = strtoumax(text, &stop, base);
  if (end)
    *end = stop;
  return value;
}

namespace {

// For ELF the hook's size decides, not the architecture's address width, because the two can
// differ. Without the hook the size is -1, and the file counts as not 32-bit.
bool is_32bit_file(qel_file *file) {
  if (is_elf(file))
    return qel_get_arch_size(file) == 32;
  return qel_arch_bits_per_address(file) <= 32;
}

}  // namespace

// Writes 8 or 16 digits, so the buffer needs 17 bytes with the NUL. For a 32-bit file the upper
// half is masked off first: 0xffffffff80000000 prints as 80000000.
void qel_sprintf_vma(qel_file *file, char *buffer, qel_vma value) {
  if (is_32bit_file(file))
    sprintf(buffer, "%08lx", static_cast<unsigned long>(value & 0xffffffff));
  else
    sprintf(buffer, "%016" PRIx64, value);
}

void qel_fprintf_vma(qel_file *file, FILE *stream, qel_vma value) {
  char buf[32];
  qel_sprintf_vma(file, buf, value);
  fputs(buf, stream);
}

qel_byte *qel_get_relocated_section_contents(qel_file *file, qel_link_info *info, link_order *order, qel_byte *data,
                                             bool relocatable, qel_symbol **symbols) {
  qel_file *dispatch = file;
  // The contents come from the input section, whose format may differ from that of `file`. The
  // owner's target therefore does the work, while `file` is still passed on as the output.
  if (order->type == link_order_indirect && order->u.indirect.section && order->u.indirect.section->owner)
    dispatch = order->u.indirect.section->owner;
  return dispatch->target->get_relocated_section_contents(file, info, order, data, relocatable, symbols);
}

bool qel_record_phdr(qel_file *file, unsigned long type, bool flags_valid, flagword flags, bool at_valid, qel_vma at,
                     bool includes_filehdr, bool includes_phdrs, unsigned int count, qel_section **sections) {
  // Other formats have nothing to record here, and that counts as success; only an ELF file
  // without the hook is an error.
  if (!is_elf(file))
    return true;
  if (qel_elf_hooks.record_phdr == nullptr) {
    _qel_report_unsupported(file, "recording program headers");
    qel_set_error(error_invalid_operation);
    return false;
  }
  return qel_elf_hooks.record_phdr(file, type, flags_valid, flags, at_valid, at, includes_filehdr, includes_phdrs,
                                   count, sections);
}

bool qel_alt_mach_code(qel_file *file, int alternative) {
  if (is_elf(file) && qel_elf_hooks.alt_mach_code)
    return qel_elf_hooks.alt_mach_code(file, alternative);
  return false;
}

namespace {

// `common` selects the common page size and false the maximum one. 0 means that no size is known:
// no such target, not an ELF one, or no hook.
qel_vma get_pagesize(const char *target_name, bool common) {
  const qel_target *target = find_target(target_name);
  if (target == nullptr || target->flavour != flavour_elf || qel_elf_hooks.get_pagesize == nullptr)
    return 0;
  return qel_elf_hooks.get_pagesize(target, common);
}

// Sets the page size of the named target and of the targets reached through
// its alternative_target chain (until the chain ends or comes back).
void set_pagesize(const char *target_name, qel_vma size, bool common) {
  const qel_target *first = find_target(target_name);
  if (first == nullptr || qel_elf_hooks.set_pagesize == nullptr)
    return;
  const qel_target *target = first;
  // The first target is handled before the comparison with `first`, which would otherwise stop the
  // walk at once. Targets of other flavours are passed over, but the chain is still followed
  // through them.
  do {
    if (target->flavour == flavour_elf)
      qel_elf_hooks.set_pagesize(target, size, common);
    target = target->alternative_target;
  } while (target != nullptr && target != first);
}

}  // namespace

qel_vma qel_emul_get_maxpagesize(const char *target_name) {
  return get_pagesize(target_name, false);
}

void qel_emul_set_maxpagesize(const char *target_name, qel_vma size) {
  set_pagesize(target_name, size, false);
}

qel_vma qel_emul_get_commonpagesize(const char *target_name) {
  return get_pagesize(target_name, true);
}

void qel_emul_set_commonpagesize(const char *target_name, qel_vma size) {
  set_pagesize(target_name, size, true);
}

// ---------------------------------------------------------------------------
// Saving a file's state across a format probe.

namespace {

// A table whose memory is null has not been set up, so a count of 0 alone does not make it usable.
bool is_empty_table(const qel_hash_table &table) {
  return table.memory != nullptr && table.count == 0;
}

}  // namespace

// Moves the state a format probe changes into `preserve` and gives the file a blank one.
// Afterwards call qel_preserve_restore to return to the old state or qel_preserve_finish to keep
// the new one. On failure the file is left as it was.
bool qel_preserve_save(qel_file *file, qel_preserve *preserve) {
  preserve->tdata = file->tdata;
  preserve->arch_info = file->arch_info;
  preserve->flags = file->flags;
  preserve->sections = file->sections;
  preserve->section_last = file->section_last;
  preserve->section_count = file->section_count;
  preserve->section_table = file->section_table;
  // The caller may set a marker after saving; qel_preserve_restore then hands it to qel_release.
  preserve->marker = nullptr;

  // A file without sections (every file on its first probe) has nothing in
  // its table to keep: the probe fills that table, and only a failed probe
  // that made sections needs an empty one again.
  if (is_empty_table(file->section_table) && file->sections == nullptr) {
    // Null memory records that the probe works in the file's own table. qel_preserve_restore picks
    // its path by this, and the table does not end up with two owners. The rest of the copy,
    // keep_order included, stays readable.
    preserve->section_table.memory = nullptr;
  } else if (!qel_hash_table_init_n(&file->section_table, qel_section_hash_newfunc, sizeof(section_hash_entry),
                                    qel_file_section_buckets)) {
    // The other fields have only been copied so far, so putting the table back is enough to undo
    // the save.
    file->section_table = preserve->section_table;
    return false;
  }
  file->section_table.keep_order = 1;
  file->tdata = nullptr;
  file->arch_info = &qel_default_arch_struct;
  // Just these four flags carry over into the probe; the others start clear and are restored from
  // `preserve` if the probe fails.
  file->flags &= in_memory | compress | decompress | plugin;
  file->sections = nullptr;
  file->section_last = nullptr;
  file->section_count = 0;
  return true;
}

namespace {

// Gives back the table a failed probe filled, when the probe had the file's
// own empty table: a fresh one, or (without memory for one) the same
// table emptied.
void empty_probe_table(qel_file *file, const qel_preserve *preserve) {
  qel_hash_table *table = &file->section_table;
  if (table->count != 0) {
    qel_hash_table fresh;
    // The new table is made before the old one is freed, so a failure here still leaves a table
    // that can be emptied in place.
    if (qel_hash_table_init_n(&fresh, qel_section_hash_newfunc, sizeof(section_hash_entry), qel_file_section_buckets)) {
      qel_hash_table_free(table);
      *table = fresh;
    } else {
      // Unlinks the entries without giving their memory back, which needs no allocation and so
      // cannot fail.
      memset(table->buckets, 0, sizeof(qel_hash_entry *) * table->size);
      table->count = 0;
    }
  }
  // The save set keep_order on this same table, so the old value has to be put back by hand.
  table->keep_order = preserve->section_table.keep_order;
}

}  // namespace

void qel_preserve_restore(qel_file *file, qel_preserve *preserve) {
  // Null memory means the file's own table was lent to the probe and is to be emptied; otherwise
  // the probe's table is freed and the saved one returns.
  if (preserve->section_table.memory == nullptr) {
    empty_probe_table(file, preserve);
  } else {
    qel_hash_table_free(&file->section_table);
    file->section_table = preserve->section_table;
  }
  file->tdata = preserve->tdata;
  file->arch_info = preserve->arch_info;
  file->flags = preserve->flags;
  file->sections = preserve->sections;
  file->section_last = preserve->section_last;
  file->section_count = preserve->section_count;
  // Released last, when the file's fields have stopped pointing at what the probe left there.
  if (preserve->marker) {
    qel_release(file, preserve->marker);
    preserve->marker = nullptr;
  }
}

// Keeps what the probe put into the file and frees the table that was set aside.
void qel_preserve_finish(qel_file *, qel_preserve *preserve) {
  qel_hash_table_free(&preserve->section_table);
}

// ---------------------------------------------------------------------------
// Demangling of symbol names.

char *qel_demangle(qel_file *file, const char *name, int options) {
  // Remembered because it changes the answer for a name that does not demangle. With a leading
  // character '_', "_foo" still yields the copy "foo", while a name without that character yields
  // null.
  bool skipped_leading = false;
  if (file != nullptr && *name != '\0' && file->target->symbol_leading_char != '\0' &&
      *name == file->target->symbol_leading_char) {
    name++;
    skipped_leading = true;
  }
  // A run of '.' and '$' in front (as in ".L" names and "$" prefixes) is set
  // aside; so is a version suffix from the first '@'.
  size_t prefix_len = strspn(name, ".$");
  const char *rest = name + prefix_len;
  const char *at = strchr(rest, '@');
  // For "$_Z3foov@V1" the prefix is "$", the base "_Z3foov" and the suffix "@V1", so the result is
  // "$foo()@V1". The demangler sees the base alone.
  std::string base = at ? std::string(rest, static_cast<size_t>(at - rest)) : std::string(rest);
  char *demangled = cplus_demangle(base.c_str(), options);
  if (demangled == nullptr) {
    if (!skipped_leading)
      return nullptr;
    char *copy = static_cast<char *>(qel_malloc(strlen(name) + 1));
    if (copy)
      strcpy(copy, name);
    return copy;
  }
  // Nothing was set aside, so the demangler's own buffer is handed over. On each path a non-null
  // result belongs to the caller, who frees it.
  if (prefix_len == 0 && at == nullptr)
    return demangled;
  std::string joined = std::string(name, prefix_len) + demangled + (at ? at : "");
  free(demangled);
  char *out = static_cast<char *>(qel_malloc(joined.size() + 1));
  if (out)
    memcpy(out, joined.c_str(), joined.size() + 1);
  return out;
}
