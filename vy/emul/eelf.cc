// The ELF emulation template: the hooks that the five ELF instances share.
#include "vy/emul/eelf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-qel.h"
#include "qel/elf/common.h"
#include "qel/elf/elf-write.h"
#include "qel/elflink/elflink-size.h"
#include "qel/elflink/elflink.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "support/filenames.h"
#include "support/getopt.h"
#include "support/md5.h"
#include "support/safe-ctype.h"
#include "support/sha1.h"
#include "support/xmalloc.h"
#include "vy/vyheaders.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/vyfile.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"
#include "vy/vymisc.h"
#include "vy/link/vyorphan.h"
#include "vy/link/vywild.h"

// ---------------------------------------------------------------------------
// Lists of names.

void elf_append_to_separated_string(char **list, const char *name, char separator) {
  if (*list == nullptr) {
    *list = xstrdup(name);
    return;
  }
  size_t name_len = strlen(name);
  for (const char *element = *list; *element != '\0';) {
    // A whole element has to match, not just its beginning: with "libab.so" in the list, "liba"
    // differs at once, and "libab" matches five characters but is followed by '.', so it is still
    // added.
    if (strncmp(element, name, name_len) == 0 && (element[name_len] == '\0' || element[name_len] == separator))
      return;
    const char *next = strchr(element, separator);
    if (next == nullptr)
      break;
    element = next + 1;
  }
  size_t old_len = strlen(*list);
  // The two extra bytes are the separator and the terminating NUL. The old list is freed only
  // after the join, because snprintf reads from it.
  char *joined = static_cast<char *>(xmalloc(old_len + 1 + name_len + 1));
  snprintf(joined, old_len + 1 + name_len + 1, "%s%c%s", *list, separator, name);
  free(*list);
  *list = joined;
}

// Puts sysroot in front of each element and returns a new string that the caller frees. With ':'
// as separator, "/a:/b" and "/r" give "/r/a:/r/b". An empty element becomes the bare sysroot.
char *elf_add_sysroot(const char *list, const char *sysroot, char separator) {
  size_t separators = 0;
  for (const char *p = list; *p != '\0'; p++)
    if (*p == separator)
      separators++;
  size_t root_len = strlen(sysroot);
  // A list with n separators has n + 1 elements, so sysroot is copied n + 1 times. For "/a:/b" and
  // "/r" that is 5 + 2 * 2 + 1 = 10 bytes, which the nine characters and the NUL fill exactly.
  char *result = static_cast<char *>(xmalloc(strlen(list) + root_len * (separators + 1) + 1));
  char *out = stpcpy(result, sysroot);
  for (const char *p = list; *p != '\0'; p++) {
    *out++ = *p;
    if (*p == separator)
      out = stpcpy(out, sysroot);
  }
  *out = '\0';
  return result;
}

// ---------------------------------------------------------------------------
// Option values.

bool elf_read_page_size(const char *text, uint64_t *value) {
  char *end;
  *value = strtoul(text, &end, 0);
  return *end == '\0';
}

namespace {

// The number of bytes of a "0x" build-ID style, 0 when it is malformed:
// pairs of hexadecimal digits, with ':' and '-' allowed between them.
size_t hex_style_bytes(const char *digits) {
  size_t bytes = 0;
  for (const char *p = digits; *p != '\0';) {
    // Digits count only as adjacent pairs, so "12:ab" is two bytes, while "123" and "1:23" are
    // malformed. Reading p[1] stays inside the string, since p[0] is at worst the last character
    // before the NUL.
    if (ISXDIGIT(p[0]) && ISXDIGIT(p[1])) {
      bytes++;
      p += 2;
    } else if (*p == ':' || *p == '-') {
      p++;
    } else {
      return 0;
    }
  }
  return bytes;
}

// Accepts only digits that hex_style_bytes has let through; any other character is an internal
// error and not bad user input.
unsigned read_hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  info_assert("eelf", __LINE__);  // the note size accepted only digits
}

}  // namespace

// Returns the descriptor length in bytes without padding, or 0 for a style that is not known or is
// malformed. fill_build_id must know the same styles, since the size fixed here is what it later
// fills.
size_t elf_build_id_size(const char *style) {
  if (strcmp(style, "md5") == 0 || strcmp(style, "uuid") == 0)
    return 16;
  if (strcmp(style, "sha1") == 0)
    return 20;
  // An ID of no bytes at all is as useless as a malformed one.
  if (strncmp(style, "0x", 2) == 0)
    return hex_style_bytes(style + 2);
  return 0;
}

// The 16 bytes are three 4-byte header words and the 4-byte name "ZAQ" with its NUL. A sha1 note
// takes 16 + 20 = 36 bytes; a 3-byte hexadecimal ID is padded to 4 and takes 20. Zero is passed on
// to mean an unusable style.
size_t elf_build_id_note_size(const char *style) {
  size_t bytes = elf_build_id_size(style);
  // The descriptor is padded to a 4-byte boundary, as in every ELF note:
  // readers step from note to note by the padded sizes, and a section that
  // ends inside the padding reads as a note overflowing its section.
  return bytes == 0 ? 0 : 16 + ((bytes + 3) & ~size_t(3));
}

// Decodes a "0x" style into at most size bytes: "0x12:ab" gives 0x12, 0xab. The style must have
// passed elf_build_id_size, because the digits are taken in pairs here without checking that the
// second one exists.
void elf_build_id_hex_bytes(const char *style, unsigned char *descriptor, size_t size) {
  size_t n = 0;
  for (const char *p = style + 2; *p != '\0' && n < size;) {
    if (*p == ':' || *p == '-') {
      p++;
      continue;
    }
    descriptor[n++] = static_cast<unsigned char>(read_hex(p[0]) << 4 | read_hex(p[1]));
    p += 2;
  }
}

// ---------------------------------------------------------------------------
// vy.so.conf.

namespace {

// Include files nested deeper than this are a loop (a file that includes
// itself, directly or not); they are not followed.
constexpr int max_so_conf_depth = 16;

// Newline is left out because the reader cuts the line there first. Carriage return counts as a
// space, so a directory line with a CR LF ending loses its CR.
bool is_conf_space(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\v';
}

// Appends len bytes of dir, which need not be NUL-terminated, to the growing path. A null path
// marks the empty list, so a zeroed so_conf_list is a valid start and the first element gets no
// separator.
void so_conf_append(so_conf_list *info, const char *dir, size_t len, char separator) {
  bool first = info->path == nullptr;
  // The sum counts the text so far, a separator if one is needed, the new text and a NUL. Growing
  // by len + 256 covers this in one step, because the old text already fitted: a first directory
  // of 8 bytes needs 9 and allocates 264.
  if (info->len + (first ? 0 : 1) + len + 1 > info->alloc) {
    info->alloc += len + 256;
    info->path = static_cast<char *>(xrealloc(info->path, info->alloc));
  }
  if (!first)
    info->path[info->len++] = separator;
  memcpy(info->path + info->len, dir, len);
  info->len += len;
  info->path[info->len] = '\0';
}

bool parse_so_conf_file(so_conf_list *info, const char *filename, char separator, int depth);

// Reads each blank-separated name of an include line in place. A relative name is taken from the
// directory of the including file: "conf/a.conf" in "/etc/vy.so.conf" becomes "/etc/conf/a.conf".
// The results of the nested reads are dropped, so an include that cannot be opened is passed over
// silently.
void parse_so_conf_include(so_conf_list *info, const char *filename, char *names, char separator, int depth) {
  const char *slash = strrchr(filename, '/');
  size_t dir_len = slash != nullptr ? size_t(slash - filename + 1) : 0;
  char *p = names;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t')
      p++;
    char *start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t')
      p++;
    // This happens only when blanks ended the line; *p is the NUL then, and the outer loop stops.
    if (p == start)
      continue;
    // The name is terminated inside the line buffer for the nested read. The saved character has
    // to go back afterwards, or the outer loop would see the NUL and skip the remaining names.
    char saved = *p;
    *p = '\0';
    if (start[0] == '/') {
      parse_so_conf_file(info, start, separator, depth + 1);
    } else {
      char *relative = static_cast<char *>(xmalloc(dir_len + strlen(start) + 1));
      memcpy(relative, filename, dir_len);
      strcpy(relative + dir_len, start);
      parse_so_conf_file(info, relative, separator, depth + 1);
      free(relative);
    }
    *p = saved;
  }
}

// Appends the directories of one file, and of its includes at the point where they stand, to info.
// It returns false when the file cannot be opened or lies too deep, which only the outermost
// caller acts on.
bool parse_so_conf_file(so_conf_list *info, const char *filename, char separator, int depth) {
  // The file named by the caller has depth 0 and each include adds 1, so depth 16 is still read
  // and 17 is refused. This is what ends a file that includes itself.
  if (depth > max_so_conf_depth) {
    einfo("%P: warning: %s: vy.so.conf files included too deeply, ignored\n", filename);
    return false;
  }
  FILE *f = fopen(filename, "r");
  if (f == nullptr)
    return false;
  // Every nesting level has its own line buffer. The include names point into the buffer of the
  // including file, so a buffer shared with the nested read would overwrite them.
  char *line = nullptr;
  size_t line_alloc = 0;
  ssize_t got;
  while ((got = getline(&line, &line_alloc, f)) != -1) {
    // The line ends at the first NUL too: a binary file reads as nonsense
    // directories rather than as text past the buffer.
    char *hash = strchr(line, '#');
    if (hash != nullptr)
      *hash = '\0';
    char *newline = strchr(line, '\n');
    if (newline != nullptr)
      *newline = '\0';
    char *p = line;
    while (is_conf_space(*p))
      p++;
    if (*p == '\0')
      continue;
    // The keyword needs a blank after it; a line such as "includes" is taken as a directory. Index
    // 7 is readable because the first seven characters have matched, and p + 8 starts after that
    // blank.
    if (strncmp(p, "include", 7) == 0 && (p[7] == ' ' || p[7] == '\t')) {
      parse_so_conf_include(info, filename, p + 8, separator, depth);
      continue;
    }
    // The directory ends at a space or at '=', and what follows is ignored, so "/usr/lib/=x" gives
    // "/usr/lib". Trailing slashes go because search_needed puts in its own.
    char *end = p;
    while (*end != '\0' && !is_conf_space(*end) && *end != '=')
      end++;
    while (end > p && end[-1] == '/')
      end--;
    so_conf_append(info, p, size_t(end - p), separator);
  }
  free(line);
  fclose(f);
  return true;
}

}  // namespace

// False means that this file itself could not be opened, which lets the caller try another one.
// True with a null info->path means that it named no directories. The caller frees info->path.
bool elf_parse_vy_so_conf(so_conf_list *info, const char *filename, char separator) {
  return parse_so_conf_file(info, filename, separator, 0);
}

// ---------------------------------------------------------------------------
// Options and -z keywords.

namespace {

// The option codes the ELF emulations add to the driver's.
enum elf_option_code : int {
  option_depaudit = 'P',
  option_z = 'z',
  option_vy_generated_unwind_info = 301,
  option_no_vy_generated_unwind_info = 302,
  option_disable_new_dtags = 400,
  option_enable_new_dtags = 401,
  option_group = 402,
  option_eh_frame_hdr = 403,
  option_exclude_libs = 404,
  option_hash_style = 405,
  option_build_id = 406,
  option_audit = 407,
};

// One row of the -z table. A row without prefix must equal the whole text, which is why "text"
// does not catch "textoff"; its apply function gets an empty string.
struct z_keyword {
  const char *keyword;
  bool prefix;                          // matches any text beginning with the keyword
  void (*apply)(const char *argument);  // the text after a prefix keyword
};

// The tables are defined at the end of the file, after the handlers that they point to, so the
// functions before them need these declarations.
extern const long_option xtra_long[];
extern const size_t xtra_long_rows;  // with the terminating row
extern const z_keyword z_keywords[];
extern const size_t z_keyword_count;

// A power of two has a single bit set, and subtracting 1 flips that bit and all below it: 4096 &
// 4095 is 0, but 6 & 5 is 4. Zero would pass the bit test and is excluded by itself.
bool is_power_of_two(uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

void set_hash_style(const char *style) {
  // Both tables are switched off first, so the last --hash-style decides alone: "both" followed by
  // "zaq" leaves only the zaq table.
  link_info.emit_hash = false;
  link_info.emit_zaq_hash = false;
  if (strcmp(style, "sysv") == 0) {
    link_info.emit_hash = true;
  } else if (strcmp(style, "zaq") == 0) {
    link_info.emit_zaq_hash = true;
  } else if (strcmp(style, "both") == 0) {
    link_info.emit_hash = true;
    link_info.emit_zaq_hash = true;
  } else {
    einfo("%P%F: invalid hash style `%s'\n", style);
  }
}

// The last --build-id wins. A bare --build-id has no argument and means sha1; "none" leaves the
// style null, which cancels an earlier one. The style is a heap copy, because it is freed here and
// in drop_build_id_style. Whether it is a known style is checked only in create_build_id_note.
void set_build_id_style() {
  free(const_cast<char *>(link_info.build_id_style));
  link_info.build_id_style = nullptr;
  if (optarg == nullptr)
    optarg = const_cast<char *>("sha1");
  if (strcmp(optarg, "none") != 0)
    link_info.build_id_style = xstrdup(optarg);
}

void handle_z_keyword(const char *keyword) {
  for (size_t i = 0; i < z_keyword_count; i++) {
    const z_keyword &z = z_keywords[i];
    size_t len = strlen(z.keyword);
    if (z.prefix ? strncmp(keyword, z.keyword, len) == 0 : strcmp(keyword, z.keyword) == 0) {
      // Passes on what follows the keyword: "max-page-size=0x1000" calls z_max_page_size with
      // "0x1000".
      z.apply(keyword + len);
      return;
    }
  }
  einfo("%P: warning: -z %s ignored.\n", keyword);
}

}  // namespace

// Extends the driver's short and long option arrays in place. ns and nl are the numbers of entries
// to keep, and the additions are written directly behind them.
void elf_add_options(elf_emulation &, int ns, char **shortopts, int nl, long_option **longopts, int, long_option **) {
  static const char xtra_short[] = "z:P:";
  *shortopts = static_cast<char *>(xrealloc(*shortopts, ns + sizeof xtra_short));
  // The copy includes the NUL of xtra_short, so the joined string is terminated again. The long
  // options below likewise bring their own all-null last row, which ends the joined table for
  // getopt.
  memcpy(*shortopts + ns, xtra_short, sizeof xtra_short);
  *longopts = static_cast<long_option *>(xrealloc(*longopts, (nl + xtra_long_rows) * sizeof(long_option)));
  memcpy(*longopts + nl, xtra_long, xtra_long_rows * sizeof(long_option));
}

// Returns false for a code that is not one of these, leaving it to the caller. The argument comes
// from the global optarg, so this must run before the next option is read.
bool elf_handle_option(elf_emulation &e, int code) {
  elf_emulation_state &state = *e.state;
  switch (code) {
  case option_depaudit: elf_append_to_separated_string(&state.depaudit, optarg, config.rpath_separator); return true;
  case option_audit: elf_append_to_separated_string(&state.audit, optarg, config.rpath_separator); return true;
  case option_disable_new_dtags: link_info.new_dtags = false; return true;
  case option_enable_new_dtags: link_info.new_dtags = true; return true;
  // Besides setting the group flag, this makes unresolved symbols errors in objects and in shared
  // libraries. An earlier setting of either is overwritten.
  case option_group:
    link_info.flags_1 |= DF_1_GROUP;
    link_info.unresolved_syms_in_objects = report_error;
    link_info.unresolved_syms_in_shared_libs = report_error;
    return true;
  case option_eh_frame_hdr: link_info.eh_frame_hdr = true; return true;
  case option_exclude_libs: add_excluded_libs(optarg); return true;
  case option_hash_style: set_hash_style(optarg); return true;
  case option_build_id: set_build_id_style(); return true;
  case option_vy_generated_unwind_info: link_info.no_vy_generated_unwind_info = false; return true;
  case option_no_vy_generated_unwind_info: link_info.no_vy_generated_unwind_info = true; return true;
  case option_z: handle_z_keyword(optarg); return true;
  default: return false;
  }
}

namespace {

// One entry of the --help text. own_line is for option texts too wide for the first column; the
// description then starts on the next line at the usual column.
struct help_line {
  const char *option;
  const char *description;
  const char *continuation;  // a second line of the description, or null
  bool own_line;             // the option text takes a line of its own
};

extern const help_line help_lines[];
extern const size_t help_line_count;

}  // namespace

void elf_list_options(elf_emulation &, FILE *stream) {
  for (size_t i = 0; i < help_line_count; i++) {
    const help_line &h = help_lines[i];
    if (h.own_line)
      fprintf(stream, "  %s\n%30s%s\n", h.option, "", h.description);
    else if (strlen(h.option) < 28)
      fprintf(stream, "  %-28s%s\n", h.option, h.description);
    else
      fprintf(stream, "  %s %s\n", h.option, h.description);
    if (h.continuation != nullptr)
      fprintf(stream, "%32s%s\n", "", h.continuation);
  }
}

namespace {

// The effects of the -z keywords.
void z_defs(const char *) {
  link_info.unresolved_syms_in_objects = report_error;
}
void z_muldefs(const char *) {
  link_info.allow_multiple_definition = true;
}

void z_max_page_size(const char *size) {
  // Stored first: a refused value stops the link anyway.
  bool ok = elf_read_page_size(size, &config.maxpagesize);
  // Zero is refused here, since it is not a power of two, whereas z_common_page_size lets it
  // through.
  if (!ok || !is_power_of_two(config.maxpagesize))
    einfo("%P%F: invalid maxium page size `%s'\n", size);
}

void z_common_page_size(const char *size) {
  bool ok = elf_read_page_size(size, &config.commonpagesize);
  if (!ok || (config.commonpagesize != 0 && !is_power_of_two(config.commonpagesize)))
    einfo("%P%F: invalid common page size `%s'\n", size);
}

// execstack and noexecstack are separate flags. Each of the two handlers clears the other's flag,
// so the last keyword wins and both are never left set by them.
void z_execstack(const char *) {
  link_info.execstack = true;
  link_info.noexecstack = false;
}

void z_noexecstack(const char *) {
  link_info.noexecstack = true;
  link_info.execstack = false;
}

void z_initfirst(const char *) {
  link_info.flags_1 |= DF_1_INITFIRST;
}
void z_interpose(const char *) {
  link_info.flags_1 |= DF_1_INTERPOSE;
}
void z_loadfltr(const char *) {
  link_info.flags_1 |= DF_1_LOADFLTR;
}
void z_nodefaultlib(const char *) {
  link_info.flags_1 |= DF_1_NODEFLIB;
}
void z_nodelete(const char *) {
  link_info.flags_1 |= DF_1_NODELETE;
}
void z_nodlopen(const char *) {
  link_info.flags_1 |= DF_1_NOOPEN;
}
void z_nodump(const char *) {
  link_info.flags_1 |= DF_1_NODUMP;
}

// Immediate binding is recorded in both flag words, and z_lazy has to clear both. elf_get_script
// also reads DF_BIND_NOW, so this keyword takes part in the choice of the default script.
void z_now(const char *) {
  link_info.flags |= DF_BIND_NOW;
  link_info.flags_1 |= DF_1_NOW;
}

void z_lazy(const char *) {
  link_info.flags &= ~DF_BIND_NOW;
  link_info.flags_1 &= ~DF_1_NOW;
}

void z_origin(const char *) {
  link_info.flags |= DF_ORIGIN;
  link_info.flags_1 |= DF_1_ORIGIN;
}

void z_combreloc(const char *) {
  link_info.combreloc = true;
}
void z_nocombreloc(const char *) {
  link_info.combreloc = false;
}
void z_nocopyreloc(const char *) {
  link_info.nocopyreloc = true;
}
void z_relro(const char *) {
  link_info.relro = true;
}
void z_norelro(const char *) {
  link_info.relro = false;
}
void z_text(const char *) {
  link_info.error_textrel = true;
}
void z_notext(const char *) {
  link_info.error_textrel = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and the default script.

namespace {

// Tells whether the link uses the ELF hash table. The callers test this before they touch anything
// that only that table has; a null table counts as not ELF.
bool elf_hash_table_p() {
  return link_info.hash != nullptr && link_info.hash->table_kind == table_kind_elf;
}

}  // namespace

void elf_before_parse(elf_emulation &e) {
  vyfile_set_output_arch(e.constants->arch_name, e.constants->arch_code);
  input_flags.dynamic = true;
  config.shared_supported = true;
}

// Chooses a built-in script from the link settings as they stand at the call. Options that change
// one of these flags must therefore be handled before it; a later -z relro or -z combreloc would
// not change the choice.
const char *elf_get_script(elf_emulation &e, int *isfile) {
  *isfile = 0;
  script_choice_flags flags{};
  flags.relocatable = link_info.relocatable;
  flags.build_constructors = config.build_constructors;
  flags.text_read_only = config.text_read_only;
  flags.page_align_data = config.page_align_data;
  flags.pie = link_info.pie;
  flags.shared = link_info.shared;
  flags.combreloc = link_info.combreloc;
  flags.relro = link_info.relro;
  flags.bind_now = (link_info.flags & DF_BIND_NOW) != 0;
  return built_in_script_text(e.state->scripts, *e.constants->scripts, elf_choose_script(flags));
}

// ---------------------------------------------------------------------------
// The hooks around the link.

namespace {

void search_needed_libraries(elf_emulation &e);

// The flags of the build-ID note: allocated and loaded read-only data whose
// contents the after-write hook writes.
constexpr flagword build_id_note_flags =
    sec_alloc | sec_load | sec_readonly | sec_data | sec_in_memory | sec_linker_created;

// A null style is how the rest of the code sees that no build ID is wanted, so the pointer is
// cleared along with the free.
void drop_build_id_style() {
  free(const_cast<char *>(link_info.build_id_style));
  link_info.build_id_style = nullptr;
}

qel_file *first_elf_input() {
  for (qel_file *file = link_info.input_files; file != nullptr; file = file->link_next)
    if (file->target->flavour == flavour_elf)
      return file;
  return nullptr;
}

// Makes the build-ID note in the first ELF input and hangs the after-write
// hook that fills it on the output.
void create_build_id_note(elf_emulation &e) {
  if (link_info.build_id_style == nullptr)
    return;
  qel_file *input = first_elf_input();
  if (input == nullptr) {
    drop_build_id_style();
    return;
  }
  size_t size = elf_build_id_note_size(link_info.build_id_style);
  if (size == 0) {
    einfo("%P: warning: unrecognized --build-id style ignored.\n");
    drop_build_id_style();
    return;
  }
  qel_section *s = qel_make_section_with_flags(input, ".note.zaq.build-id", build_id_note_flags);
  if (s == nullptr || s->format_data == nullptr) {
    einfo("%P: warning: Cannot create .note.zaq.build-id section, --build-id ignored.\n");
    drop_build_id_style();
    return;
  }
  // The power 2 stands for 4-byte alignment, which fits the 4-byte words of the note. The type
  // SHT_NOTE is also what makes elf_orphan_row put the section in the row of .interp if the script
  // does not place it.
  s->alignment_power = 2;
  elf_section_data_of(s)->own_shdr.sh_type = SHT_NOTE;
  s->size = size;
  // Kept with the output file: the after-write hook reads it, and it goes
  // when the file is closed.
  auto *info = static_cast<build_id_info *>(qel_alloc(link_info.output_file, sizeof(build_id_info)));
  size_t style_len = strlen(link_info.build_id_style) + 1;
  char *style = static_cast<char *>(qel_alloc(link_info.output_file, style_len));
  if (info == nullptr || style == nullptr)
    einfo("%P%F: cannot keep the --build-id note: %E\n");
  memcpy(style, link_info.build_id_style, style_len);
  info->style = style;
  info->sec = s;
  elf_obj_data *tdata = elf_tdata(link_info.output_file);
  // elf_write_build_id_section gets its section and style through this data pointer, so both must
  // be set together.
  tdata->after_write_hook = e.write_build_id_section;
  tdata->after_write_hook_data = info;
}

// True when one of the file's sections named .eh_frame has frames to
// describe: more than a terminator, and not discarded.
bool has_eh_frame_contents(qel_file *file) {
  for (qel_section *s = qel_get_section_by_name(file, ".eh_frame"); s != nullptr; s = qel_get_next_section_by_name(s))
    if (s->size > 8 && !qel_is_abs_section(s->output_section))
      return true;
  return false;
}

// Makes .eh_frame_hdr in an ELF input; its contents come with the final link.
void create_eh_frame_hdr() {
  qel_file *elf_input = nullptr;
  bool frames = false;
  for (qel_file *file = link_info.input_files; file != nullptr; file = file->link_next) {
    if (file->target->flavour == flavour_elf)
      elf_input = file;
    if (!frames)
      frames = has_eh_frame_contents(file);
    if (elf_input != nullptr && frames)
      break;
  }
  qel_section *s = nullptr;
  if (elf_input != nullptr) {
    flagword flags = get_elf_backend_data(elf_input)->dynamic_section_flags | sec_readonly;
    s = qel_make_section_with_flags(elf_input, ".eh_frame_hdr", flags);
    if (s != nullptr) {
      s->alignment_power = 2;
      // The final link finds the section through this pointer in the hash table. elf_after_open
      // has checked that the table is an ELF one, which this cast-like access relies on.
      elf_hash_table(&link_info)->eh_info.hdr_section = s;
    }
  }
  // The warning is given only when there are frames to describe; without them a missing header
  // loses nothing.
  if (s == nullptr && frames)
    einfo("%P: warning: Cannot create .eh_frame_hdr section, --eh-frame-hdr ignored.\n");
}

}  // namespace

// The order matters for the inputs: the note and .eh_frame_hdr are attached to files that are open
// already, before the needed libraries add their symbols. The needed libraries are searched only
// for an executable, not for a shared or relocatable output.
void elf_after_open(elf_emulation &e) {
  after_open_default();
  // The build-ID note, .eh_frame_hdr and the needed libraries all belong to
  // the ELF link hash table; the generic table of the generic ELF vectors
  // has none of them.
  if (!elf_hash_table_p())
    return;
  create_build_id_note(e);
  if (!link_info.relocatable && link_info.eh_frame_hdr && !link_info.traditional_format)
    create_eh_frame_hdr();
  if (!link_info.relocatable && link_info.executable)
    search_needed_libraries(e);
}

// ---------------------------------------------------------------------------
// Script assignments.

void elf_find_exp_assignment(exp_node *exp) {
  while (exp != nullptr) {
    switch (exp->type.node_class) {
    case node_provide:
    case node_provided:
    case node_assign:
      // "." is the location counter and not a symbol, so it is not recorded. Both PROVIDE forms
      // are passed with provide set, a plain assignment without it. The source is walked next,
      // since it may hold further assignments.
      if (strcmp(exp->assign.dst, ".") != 0 &&
          !qel_elf_record_link_assignment(link_info.output_file, &link_info, exp->assign.dst,
                                          exp->type.node_class != node_assign, exp->assign.hidden != 0))
        einfo("%P%F: failed to record assignment to %s: %E\n", exp->assign.dst);
      exp = exp->assign.src;
      break;
    case node_binary:
      elf_find_exp_assignment(exp->binary.lhs);
      exp = exp->binary.rhs;
      break;
    case node_trinary:
      elf_find_exp_assignment(exp->trinary.cond);
      elf_find_exp_assignment(exp->trinary.lhs);
      exp = exp->trinary.rhs;
      break;
    case node_unary: exp = exp->unary.child; break;
    default: return;
    }
  }
}

void elf_find_statement_assignment(lang_statement_union *s) {
  if (s->header.kind == stmt_assignment)
    elf_find_exp_assignment(s->assignment_statement.exp);
}

namespace {

// Every .zaq.warning section of a loaded input becomes a link warning,
// printed once whether or not its symbols are referenced; the section itself
// takes no space in the output.
void warning_sections_to_messages(elf_emulation &e) {
  for (lang_statement_union *u = file_chain.head; u != nullptr; u = u->input_statement.next_loaded) {
    input_statement *entry = &u->input_statement;
    qel_file *file = entry->the_qel;
    // Inputs used only for their symbols, and entries with no open file, have no section to
    // report.
    if (entry->flags.just_syms || file == nullptr)
      continue;
    qel_section *s = qel_get_section_by_name(file, ".zaq.warning");
    if (s == nullptr)
      continue;
    qel_size size = s->size;
    // A size of all ones would leave no room for the terminating NUL.
    char *message = static_cast<char *>(xmalloc(size + 1 != 0 ? size + 1 : 1));
    if (size + 1 == 0 || !qel_get_section_contents(file, s, message, 0, size))
      einfo("%F%B: Can't read contents of section .zaq.warning: %E\n", file);
    message[size] = '\0';
    if (!link_info.callbacks->warning(&link_info, message, nullptr, file, nullptr, 0))
      info_assert(e.constants->module_name, __LINE__);
    free(message);
    // The check keeps the unsigned size from wrapping below zero when the output section has not
    // counted this input yet.
    if (s->output_section != nullptr && s->output_section->size >= size)
      s->output_section->size -= size;
    s->flags |= sec_exclude | sec_keep;
    s->size = 0;
  }
}

// The DT_AUDIT entries of the ELF inputs join the --depaudit list.
void add_inputs_audit_entries(elf_emulation &e) {
  for (qel_file *file = link_info.input_files; file != nullptr; file = file->link_next) {
    if (file->target->flavour != flavour_elf || file->tdata == nullptr)
      continue;
    const char *audit = elf_tdata(file)->dt_audit;
    if (audit == nullptr)
      continue;
    for (const char *p = audit; *p != '\0';) {
      const char *end = strchr(p, config.rpath_separator);
      size_t len = end != nullptr ? size_t(end - p) : strlen(p);
      if (len != 0) {
        char *element = xstrndup(p, len);
        elf_append_to_separated_string(&e.state->depaudit, element, config.rpath_separator);
        free(element);
      }
      if (end == nullptr)
        break;
      p = end + 1;
    }
  }
}

// The run path written to the output: -rpath, else VY_RUN_PATH; an empty
// text is none (an empty -rpath does not fall back to the environment).
const char *output_run_path() {
  const char *rpath = command_line.rpath;
  if (rpath == nullptr)
    rpath = getenv("VY_RUN_PATH");
  return rpath != nullptr && *rpath != '\0' ? rpath : nullptr;
}

}  // namespace

// The order is needed. The script's symbols must be recorded and the audit lists complete before
// qel_elf_size_dynamic_sections uses them. The warning sections are emptied before the default
// step, and the sizes of the dynamic symbol, hash and string tables are settled last.
void elf_before_allocation(elf_emulation &e) {
  qel_file *output = link_info.output_file;
  if (elf_hash_table_p())
    _qel_elf_tls_setup(output, &link_info);
  // Symbols are recorded even when defined already, so that a value the
  // script sets wins over one from a shared object.
  lang_for_each_statement(elf_find_statement_assignment);
  add_inputs_audit_entries(e);

  qel_section *interp = nullptr;
  if (!qel_elf_size_dynamic_sections(output, command_line.soname, output_run_path(), command_line.filter,
                                     e.state->audit, e.state->depaudit, command_line.auxiliary, &link_info, &interp))
    einfo("%P%F: failed to set dynamic section sizes: %E\n");
  if (command_line.dynamic_linker != nullptr && interp != nullptr) {
    // The section points straight at the command-line text instead of a copy, so that string has
    // to live until the section is written. The size includes the NUL: "/lib/vy.so" takes 11
    // bytes.
    interp->contents = reinterpret_cast<qel_byte *>(const_cast<char *>(command_line.dynamic_linker));
    interp->size = strlen(command_line.dynamic_linker) + 1;
  }

  warning_sections_to_messages(e);
  before_allocation_default();
  if (!qel_elf_size_dynsym_hash_dynstr(output, &link_info))
    einfo("%P%F: failed to set dynamic section sizes: %E\n");
}

// The layout depends on the size of the program headers, and their size depends on the segments
// that the layout gives. So the two are repeated until the header size stays the same. An output
// that is not ELF, or is relocatable, has no segments here and is done after one relaxation.
void elf_after_allocation(elf_emulation &) {
  qel_file *output = link_info.output_file;
  bool need_layout = qel_elf_discard_info(output, &link_info);
  for (int passes = elf_map_segments_passes;;) {
    lang_relax_sections(need_layout);
    if (output->target->flavour != flavour_elf || link_info.relocatable)
      return;
    elf_obj_data *tdata = elf_tdata(output);
    // Taken after the relaxation and before the mapping, so that the comparison below shows what
    // the new segment map alone has changed.
    qel_size old_size = tdata->program_header_size;
    // A PHDRS command fixes the segments; otherwise they are built anew.
    if (lang_phdr_list == nullptr)
      tdata->segment_map = nullptr;
    if (!_qel_elf_map_sections_to_segments(output, &link_info))
      einfo("%F%P: map sections to segments failed: %E\n");
    qel_size new_size = tdata->program_header_size;
    if (new_size == old_size)
      return;
    // The first round is pass 1. From pass 5 on, a smaller size is not followed: if 448 bytes
    // shrink to 392, the headers keep 448 and the layout already made stays valid. Growth still
    // needs another round, until the passes run out and the link fails.
    int pass = elf_map_segments_passes - passes + 1;
    if (pass >= 5 && new_size < old_size) {
      // Keep room to spare rather than oscillate between two sizes.
      tdata->program_header_size = old_size;
      return;
    }
    if (--passes == 0)
      einfo("%P%F: looping in map_segments");
    // The header size has changed, so the next relaxation must lay out the sections again even if
    // nothing else asks for it.
    need_layout = true;
  }
}

// ---------------------------------------------------------------------------
// The build-ID note.

namespace {

void feed_md5(const void *data, size_t length, void *ctx) {
  md5_process_bytes(data, length, static_cast<md5_ctx *>(ctx));
}

void feed_sha1(const void *data, size_t length, void *ctx) {
  sha1_process_bytes(data, length, static_cast<sha1_ctx *>(ctx));
}

// A read may return fewer bytes than asked for, so it is repeated. End of file and an error both
// stop the loop, and anything short of size bytes counts as failure.
bool read_random_bytes(unsigned char *descriptor, size_t size) {
  int fd = open("/dev/urandom", O_RDONLY);
  if (fd < 0)
    return false;
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, descriptor + got, size - got);
    if (n <= 0)
      break;
    got += size_t(n);
  }
  close(fd);
  return got == size;
}

// Fills the descriptor by the style; false when the output cannot be read
// back or no random bytes came.
bool fill_build_id(qel_file *output, const char *style, unsigned char *descriptor, size_t size) {
  const elf_size_info *size_info = elf_size_of(output);
  // The md5 and sha1 finishers write 16 and 20 bytes whatever size says. The descriptor must
  // therefore have been sized by elf_build_id_size for this same style.
  if (strcmp(style, "md5") == 0) {
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    if (!size_info->checksum_contents(output, feed_md5, &ctx))
      return false;
    md5_finish_ctx(&ctx, descriptor);
    return true;
  }
  if (strcmp(style, "sha1") == 0) {
    sha1_ctx ctx;
    sha1_init_ctx(&ctx);
    if (!size_info->checksum_contents(output, feed_sha1, &ctx))
      return false;
    sha1_finish_ctx(&ctx, descriptor);
    return true;
  }
  if (strcmp(style, "uuid") == 0)
    return read_random_bytes(descriptor, size);
  if (strncmp(style, "0x", 2) == 0) {
    elf_build_id_hex_bytes(style, descriptor, size);
    return true;
  }
  return false;  // after-open accepted the style
}

}  // namespace

// The after-write hook: it builds the note in memory, computes the ID from the finished output and
// writes the note into its place in the file. A false result means that the ID or the write
// failed.
bool elf_write_build_id_section(elf_emulation &e, qel_file *output) {
  auto *info = static_cast<build_id_info *>(elf_tdata(output)->after_write_hook_data);
  qel_section *note = info->sec;
  qel_section *osec = note->output_section;
  // A script may have discarded the section after it was created. That costs the output its ID but
  // is not an error, so the result is true.
  if (osec == nullptr || qel_is_abs_section(osec)) {
    einfo("%P: warning: .note.zaq.build-id section discarded, --build-id ignored.\n");
    return true;
  }
  qel_size size = note->size;
  size_t descsz = elf_build_id_size(info->style);
  // The section was sized from the same style, so this can fail only if something changed the size
  // in between. It guards the writes below: a sha1 note needs 16 + 20 = 36 bytes.
  if (descsz == 0 || size < 16 + descsz)
    info_assert(e.constants->module_name, __LINE__);
  qel_byte *contents;
  // If the output section's contents are in memory and hold the whole note, the note is filled in
  // there, so that this copy and the file agree. Otherwise the note's own buffer is used,
  // allocated on first need with the lifetime of its file.
  if (osec->contents != nullptr && note->output_offset + size <= osec->size) {
    contents = osec->contents + note->output_offset;
  } else {
    if (note->contents == nullptr) {
      note->contents = static_cast<qel_byte *>(qel_zalloc(note->owner, size));
      if (note->contents == nullptr)
        return false;
    }
    contents = note->contents;
  }
  // Clears the padding after a short ID, and leaves the descriptor zero in this buffer while the
  // ID is computed. The header is filled in before fill_build_id for the same reason: the buffer
  // is then complete except for the ID.
  memset(contents, 0, size);
  elf_put_32(output, 4, contents);
  // The header gives the descriptor's length without padding, 3 for a 3-byte ID, although the
  // section has room for 4.
  elf_put_32(output, descsz, contents + 4);
  elf_put_32(output, NT_ZAQ_BUILD_ID, contents + 8);
  memcpy(contents + 12, "ZAQ", 4);
  if (!fill_build_id(output, info->style, contents + 16, descsz))
    return false;
  file_ptr position = osec->filepos + file_ptr(note->output_offset);
  // The whole note is written, padding included; a short write counts as failure.
  return qel_seek(output, position, SEEK_SET) == 0 && qel_bwrite(contents, size, output) == size;
}

// ---------------------------------------------------------------------------
// Needed libraries.

namespace {

// A file to try for a needed library, and the input that needs it.
struct needed_candidate {
  qel_file *by;
  const char *name;
};

bool as_needed_input(qel_file *file) {
  return (qel_elf_get_dyn_lib_class(file) & DYN_AS_NEEDED) != 0;
}

// The name a shared input is known by: its DT_SONAME, else its base name.
const char *shared_input_name(qel_file *file) {
  const char *soname = qel_elf_get_dt_soname(file);
  return soname != nullptr ? soname : lbasename(file->filename);
}

// The length of a library name up to and including ".so.", or 0 when the
// name has a directory or no version ("libfoo.so.2" against "libfoo.so.1").
size_t versioned_prefix_length(const char *name) {
  if (strchr(name, '/') != nullptr)
    return 0;
  const char *suffix = strstr(name, ".so.");
  return suffix != nullptr ? size_t(suffix - name) + 4 : 0;
}

// Opens one file and, if it suits, adds its symbols to the link. True means that the need is met,
// either by this file or because the same file is an input already; false lets the caller try the
// next place. force skips the checks for a good fit but not those for a usable shared library.
bool try_needed(elf_emulation &e, const needed_candidate &needed, bool force) {
  elf_emulation_state &state = *e.state;
  qel_file *file = qel_openr(needed.name, link_info.output_file->target->name);
  if (file == nullptr)
    return false;
  file->flags |= decompress;
  // The file must be a shared object of exactly the output's target. A library for another
  // architecture found early on the path is thus passed over, and the search goes on.
  if (!qel_check_format(file, format_object) || (file->flags & dynamic) == 0 ||
      file->target != link_info.output_file->target) {
    qel_close(file);
    return false;
  }

  // On the first pass a library must fit the link: no other version of a
  // library it needs among the inputs, and a C library among its needs.
  // Another file of the same name further on the path may fit better.
  if (!force) {
    link_needed_list *needs = nullptr;
    if (!qel_elf_get_qel_needed_list(file, &needs))
      einfo("%F%P:%B: qel_elf_get_qel_needed_list failed: %E\n", file);
    if (needs != nullptr) {
      // The callback run over the inputs gets the needs and returns its verdict through the shared
      // state, so the verdict must be reset for each candidate.
      state.global_vercheck_needed = needs;
      state.global_vercheck_failed = false;
      lang_for_each_input_file(e.vercheck);
      bool libc = false;
      // One need beginning with "libc.so" is enough. A file that records no needs at all skips
      // both tests and is accepted.
      for (link_needed_list *l = needs; l != nullptr && !libc; l = l->next)
        libc = strncmp(l->name, "libc.so", 7) == 0;
      if (state.global_vercheck_failed || !libc) {
        qel_close(file);
        return false;
      }
    }
  }

  struct stat status;
  if (qel_stat(file, &status) != 0)
    einfo("%F%P:%B: qel_stat failed: %E\n", file);
  state.global_stat = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
  const char *soname = lbasename(needed.name);
  if (verbose)
    info_msg("found %s at %s\n", soname, needed.name);

  // The same file may be an input already, under another name.
  state.global_found = nullptr;
  lang_for_each_input_file(e.stat_needed);
  if (state.global_found != nullptr) {
    qel_close(file);
    return true;
  }

  // The output is to record the bare library name, not the directory in which the file happened to
  // be found.
  qel_elf_set_dt_needed_name(file, soname);
  int lib_class = DYN_DT_NEEDED;
  // A needing input marked as not adding its needs passes this on: the new library gets the same
  // mark and DYN_NO_NEEDED as well, so the rule holds along the whole chain.
  if (needed.by != nullptr && (qel_elf_get_dyn_lib_class(needed.by) & DYN_NO_ADD_NEEDED) != 0)
    lib_class |= DYN_NO_NEEDED | DYN_NO_ADD_NEEDED;
  qel_elf_set_dyn_lib_class(file, lib_class);
  if (!file->target->link_add_symbols(file, &link_info))
    einfo("%F%B: could not read symbols: %E\n", file);
  return true;
}

// Tries the name in each directory of a separator-joined list. An empty
// element stands for the name alone.
bool search_needed(elf_emulation &e, const char *path, const needed_candidate &needed, bool force) {
  if (needed.name[0] == '/')
    return try_needed(e, needed, force);
  if (path == nullptr || *path == '\0')
    return false;
  size_t name_len = strlen(needed.name);
  for (;;) {
    const char *end = strchr(path, config.rpath_separator);
    size_t dir_len = end != nullptr ? size_t(end - path) : strlen(path);
    char *filename = static_cast<char *>(xmalloc(dir_len + 1 + name_len + 1));
    if (dir_len == 0) {
      strcpy(filename, needed.name);
    } else {
      memcpy(filename, path, dir_len);
      filename[dir_len] = '/';
      strcpy(filename + dir_len + 1, needed.name);
    }
    if (try_needed(e, {needed.by, filename}, force))
      return true;
    free(filename);
    if (end == nullptr)
      return false;
    path = end + 1;
  }
}

// The vy.so.conf directories, read on first use.
bool search_vy_so_conf(elf_emulation &e, const needed_candidate &needed, bool force) {
  elf_emulation_state &state = *e.state;
  // The flag is set even when neither file could be read, so a missing configuration is looked for
  // only once. vy_so_conf then stays null and each later call returns false.
  if (!state.initialized) {
    so_conf_list info{};
    char *conf =
        concat(vy_sysroot, "/opt/ferrow-tiny/1.4.1/sysroots/i686-dunorsdk-mingw32/usr/etc/vy.so.conf", nullptr);
    // The second file is a fallback, not an addition: it is read only if the first cannot be
    // opened. A first file that opens but lists no directories still ends the choice.
    if (!elf_parse_vy_so_conf(&info, conf, config.rpath_separator)) {
      free(conf);
      conf = concat(vy_sysroot, "/etc/vy.so.conf", nullptr);
      elf_parse_vy_so_conf(&info, conf, config.rpath_separator);
    }
    free(conf);
    if (info.path != nullptr) {
      state.vy_so_conf = elf_add_sysroot(info.path, vy_sysroot, config.rpath_separator);
      free(info.path);
    }
    state.initialized = true;
  }
  if (state.vy_so_conf == nullptr)
    return false;
  // The needing input is left out here, so try_needed passes no marks on to a library found this
  // way.
  return search_needed(e, state.vy_so_conf, {nullptr, needed.name}, force);
}

// The run paths recorded from the needing library.
bool search_run_paths(elf_emulation &e, const needed_candidate &needed, bool force) {
  for (link_needed_list *rp = qel_elf_get_runpath_list(link_info.output_file, &link_info); rp != nullptr;
       rp = rp->next) {
    if (rp->by != needed.by)
      continue;
    char *path = elf_add_sysroot(rp->name, vy_sysroot, config.rpath_separator);
    bool found = search_needed(e, path, needed, force);
    free(path);
    if (found)
      return true;
  }
  return false;
}

// The library search directories that did not come from -L.
bool search_library_dirs(elf_emulation &e, const needed_candidate &needed, bool force) {
  for (search_dir_entry *dir = search_head; dir != nullptr; dir = dir->next) {
    // Directories given with -L are for the user's own -l libraries; a library that only another
    // library needs is not looked for there.
    if (dir->cmdline)
      continue;
    size_t size = strlen(dir->name) + 1 + strlen(needed.name) + 1;
    char *filename = static_cast<char *>(xmalloc(size));
    snprintf(filename, size, "%s/%s", dir->name, needed.name);
    if (try_needed(e, {needed.by, filename}, force))
      return true;
    free(filename);
  }
  return false;
}

// The order of the places is the order of preference, as the first acceptable file wins:
// -rpath-link, then the run-time paths for emulations with the full search, and the library
// directories last.
bool find_needed(elf_emulation &e, const needed_candidate &needed, bool force) {
  if (search_needed(e, command_line.rpath_link, needed, force))
    return true;
  if (e.constants->full_needed_search) {
    if (search_needed(e, command_line.rpath, needed, force))
      return true;
    // Without -rpath the output's run path comes from VY_RUN_PATH, so the
    // libraries the program will find there at run time are searched there.
    if (command_line.rpath == nullptr && search_needed(e, getenv("VY_RUN_PATH"), needed, force))
      return true;
    if (search_run_paths(e, needed, force))
      return true;
    if (search_vy_so_conf(e, needed, force))
      return true;
  }
  return search_library_dirs(e, needed, force);
}

// Loads the libraries that the shared inputs need, so that their symbols
// resolve the shared inputs' references.
void search_needed_libraries(elf_emulation &e) {
  elf_emulation_state &state = *e.state;
  link_needed_list *needed = qel_elf_get_needed_list(link_info.output_file, &link_info);
  for (link_needed_list *l = needed; l != nullptr; l = l->next) {
    // An as-needed input that was not needed brings in nothing.
    if (l->by != nullptr && as_needed_input(l->by))
      continue;
    // Looks for an earlier entry with the same name, so that a library needed by several inputs is
    // searched for and warned about once. Entries from unneeded as-needed inputs do not count,
    // because they were skipped themselves.
    link_needed_list *earlier = needed;
    while (earlier != l &&
           !((earlier->by == nullptr || !as_needed_input(earlier->by)) && strcmp(earlier->name, l->name) == 0))
      earlier = earlier->next;
    if (earlier != l)
      continue;

    // elf_check_needed and elf_stat_needed both read the current need from here, so it must be set
    // before either runs over the inputs.
    state.global_needed = l;
    state.global_found = nullptr;
    lang_for_each_input_file(e.check_needed);
    // An ordinary input satisfies the need. An as-needed one does not, because it may have been
    // left out of the link; the same file is then loaded below by its own name, with force, before
    // any directory is searched.
    if (state.global_found != nullptr && !as_needed_input(state.global_found->the_qel))
      continue;
    if (verbose)
      info_msg("%s needed by %B\n", l->name, l->by);
    if (state.global_found != nullptr && try_needed(e, {l->by, state.global_found->filename}, true))
      continue;
    // The whole path is searched for a good fit first, and only then again for anything usable. A
    // well-fitting library in a late directory thus wins over a doubtful one in an early
    // directory.
    if (find_needed(e, {l->by, l->name}, false) || find_needed(e, {l->by, l->name}, true))
      continue;
    einfo("%P: warning: %s, needed by %B, not found (try using -rpath or -rpath-link)\n", l->name, l->by);
  }
}

}  // namespace

// Called for each input in turn to see whether it is the library in global_needed. It tries the
// file name, the base name of a file found by searching, and the DT_SONAME. An input
// "/lib/libm.so" meets the need for "libm.so.6" only through the last.
void elf_check_needed(elf_emulation &e, input_statement *s) {
  elf_emulation_state &state = *e.state;
  if (state.global_found != nullptr && !as_needed_input(state.global_found->the_qel))
    return;
  if (s->filename == nullptr || s->the_qel == nullptr)
    return;
  // An as-needed input found already is only replaced by one that is not.
  if (state.global_found != nullptr && as_needed_input(s->the_qel))
    return;
  const char *name = state.global_needed->name;
  if (filename_cmp(s->filename, name) == 0) {
    state.global_found = s;
    return;
  }
  // The base name counts only for inputs found through the search directories. For a file given by
  // its path, the directory is part of what the user asked for.
  if (s->flags.search_dirs) {
    const char *slash = strrchr(s->filename, '/');
    if (slash != nullptr && filename_cmp(slash + 1, name) == 0) {
      state.global_found = s;
      return;
    }
  }
  const char *soname = qel_elf_get_dt_soname(s->the_qel);
  if (soname != nullptr && filename_cmp(soname, name) == 0)
    state.global_found = s;
}

// Called for each input in turn to see whether the file just opened by try_needed is that input,
// by device and inode. It also warns when an input looks like another version of the needed
// library.
void elf_stat_needed(elf_emulation &e, input_statement *s) {
  elf_emulation_state &state = *e.state;
  if (state.global_found != nullptr || s->the_qel == nullptr || as_needed_input(s->the_qel))
    return;
  struct stat status;
  if (qel_stat(s->the_qel, &status) != 0) {
    // Not fatal: this input is just not compared.
    einfo("%P:%B: qel_stat failed: %E\n", s->the_qel);
    return;
  }
  // Inode 0 says nothing about identity.
  if (uint64_t(status.st_dev) == state.global_stat.device && uint64_t(status.st_ino) == state.global_stat.inode &&
      status.st_ino != 0) {
    state.global_found = s;
    return;
  }
  const char *needed = state.global_needed->name;
  size_t prefix = versioned_prefix_length(needed);
  if (prefix == 0)
    return;
  const char *name = shared_input_name(s->the_qel);
  // For a need of "libfoo.so.2", an input known as "libfoo.so.1" agrees in the first 10 characters
  // and is reported. This is only a warning, and the candidate is still loaded.
  if (strncmp(name, needed, prefix) == 0)
    einfo("%P: warning: %s, needed by %B, may conflict with %s\n", needed, state.global_needed->by, name);
}

// Called for each input in turn during the first pass of try_needed. It sets
// global_vercheck_failed if a shared input is another version of something the candidate needs;
// once set, the remaining inputs are not looked at.
void elf_vercheck(elf_emulation &e, input_statement *s) {
  elf_emulation_state &state = *e.state;
  if (state.global_vercheck_failed)
    return;
  if (s->the_qel == nullptr || (s->the_qel->flags & dynamic) == 0)
    return;
  const char *name = shared_input_name(s->the_qel);
  for (link_needed_list *l = state.global_vercheck_needed; l != nullptr; l = l->next) {
    if (filename_cmp(name, l->name) == 0)
      continue;  // the library itself
    size_t prefix = versioned_prefix_length(l->name);
    // If the candidate needs "libc.so.6" and "libc.so.5" is an input, the names differ but share
    // the 8 characters of "libc.so.", so the candidate is refused in this pass.
    if (prefix != 0 && filename_ncmp(name, l->name, prefix) == 0) {
      // The input is another version of a library the candidate needs.
      state.global_vercheck_failed = true;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Shared inputs and -l libraries.

bool elf_load_symbols(elf_emulation &, input_statement *entry) {
  int lib_class = 0;
  if (entry->flags.as_needed)
    lib_class |= DYN_AS_NEEDED;
  if (!entry->flags.copy_dt_needed_entries)
    lib_class |= DYN_NO_ADD_NEEDED;
  qel_file *file = entry->the_qel;
  bool shared_object = (file->flags & dynamic) != 0;
  if (entry->flags.just_syms && shared_object)
    einfo("%P%F: --just-symbols may not be used on DSO: %B\n", file);
  if (lib_class != 0 && shared_object)
    qel_elf_set_dyn_lib_class(file, lib_class);
  return false;
}

// Tries libNAME.so, with arch after the name, in one directory of a -l search. False means that
// there is no such file and the caller may go on.
bool elf_open_dynamic_archive(elf_emulation &e, const char *arch, search_dir_entry *dir, input_statement *entry) {
  if (!entry->flags.library)
    return false;
  // sizeof "/lib.so" counts the fixed characters and the NUL, 8 in all. For "/usr/lib", "m" and an
  // empty arch that is 8 + 1 + 0 + 8 = 17 bytes for "/usr/lib/libm.so".
  size_t size = strlen(dir->name) + strlen(entry->filename) + strlen(arch) + sizeof "/lib.so";
  char *name = static_cast<char *>(xmalloc(size));
  snprintf(name, size, "%s/lib%s%s.so", dir->name, entry->filename, arch);
  if (!vyfile_try_open_qel(name, entry)) {
    free(name);
    return false;
  }
  // The entry takes over the string, which is why it is freed only when the open fails.
  entry->filename = name;
  qel_file *file = entry->the_qel;
  // A file that opens but is not a shared object, such as a linker script named libNAME.so, is
  // still a hit; it just gets no needed name.
  if (qel_check_format(file, format_object) && (file->flags & dynamic) != 0) {
    if (!entry->flags.library || !entry->flags.search_dirs)
      info_assert(e.constants->module_name, __LINE__);
    // The output records libNAME.so without the directory.
    qel_elf_set_dt_needed_name(file, lbasename(name));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Orphan sections.

orphan_row elf_orphan_row(flagword flags, bool iself, unsigned sh_type, const char *name) {
  if ((flags & (sec_alloc | sec_debugging)) == 0)
    return orphan_nonalloc;
  if ((flags & sec_alloc) == 0)
    return orphan_row_count;
  if ((flags & sec_load) != 0 && (iself ? sh_type == SHT_NOTE : strncmp(name, ".note", 5) == 0))
    return orphan_interp;
  // Thread-local data without contents is kept out of the bss row; being writable, it falls
  // through to the data row.
  if ((flags & (sec_load | sec_has_contents | sec_thread_local)) == 0)
    return orphan_bss;
  if ((flags & sec_small_data) != 0)
    return orphan_sdata;
  if ((flags & sec_readonly) == 0)
    return orphan_data;
  if ((flags & sec_load) != 0 && (iself ? sh_type == SHT_RELA || sh_type == SHT_REL : strncmp(name, ".rel", 4) == 0))
    return orphan_rel;
  if ((flags & sec_code) == 0)
    return orphan_rodata;
  return orphan_text;
}

namespace {

// True unless both sections are ELF sections of different ELF types.
bool match_sections_by_type(qel_file *, const qel_section *a, qel_file *, const qel_section *b) {
  if (a->owner == nullptr || b->owner == nullptr)
    return true;
  if (a->owner->target->flavour != flavour_elf || b->owner->target->flavour != flavour_elf)
    return true;
  if (a->format_data == nullptr || b->format_data == nullptr)
    return true;
  return elf_section_type(a) == elf_section_type(b);
}

output_section_statement *first_output_section_statement() {
  lang_statement_union *head = lang_output_section_statement.head;
  return head != nullptr ? &head->output_section_statement : nullptr;
}

bool is_allocated(const output_section_statement *os) {
  return os->qel_section != nullptr && (os->qel_section->flags & sec_alloc) != 0;
}

}  // namespace

// Where a relocation orphan goes: after the last relocation section of its
// kind, but before .rel.plt (the dynamic tags cover .rel.plt last) and, for
// the combined .rel.dyn, before every other relocation section.
output_section_statement *elf_output_rel_find(const qel_section *section, bool isdyn) {
  // An ELF relocation section may have any name, even a short one.
  bool rela = strlen(section->name) > 4 && section->name[4] == 'a';
  output_section_statement *last = nullptr, *last_alloc = nullptr, *last_ro_alloc = nullptr;
  output_section_statement *last_rel = nullptr, *last_rel_alloc = nullptr;
  for (output_section_statement *os = first_output_section_statement(); os != nullptr; os = os->next_os) {
    if (os->constraint >= 0 && strncmp(os->name, ".rel", 4) == 0) {
      // The combined section must come before all others, so the walk ends at the first relocation
      // section. No last_rel is set in that case, and the result is the last read-only allocated
      // section before that point, if there is one.
      if (isdyn)
        break;
      bool lookrela = os->name[4] == 'a';
      if (strcmp(os->name + (lookrela ? 5 : 4), ".plt") == 0)
        break;
      // A section of the other kind is taken only while nothing better is known; one of the same
      // kind replaces it. For a .rela orphan, ".rel.a" followed by ".rela.b" gives ".rela.b", and
      // so does the reverse order.
      if (rela == lookrela || last_rel == nullptr)
        last_rel = os;
      if ((rela == lookrela || last_rel_alloc == nullptr) && is_allocated(os))
        last_rel_alloc = os;
    }
    last = os;
    if (is_allocated(os)) {
      last_alloc = os;
      if ((os->qel_section->flags & sec_readonly) != 0)
        last_ro_alloc = os;
    }
  }
  // From best to worst: an allocated relocation section, one not allocated, the last read-only
  // allocated section, the last allocated one, and at worst the last statement passed. The result
  // is null only if the walk passed no statement at all.
  if (last_rel_alloc != nullptr)
    return last_rel_alloc;
  if (last_rel != nullptr)
    return last_rel;
  if (last_ro_alloc != nullptr)
    return last_ro_alloc;
  if (last_alloc != nullptr)
    return last_alloc;
  return last;
}

namespace {

extern const orphan_place orphan_rows[orphan_row_count];

}  // namespace

// Finds an output section for an input section that the script does not mention. It first tries an
// existing one of the same name, then the row for the section's kind, and then a search by flags,
// and it returns the statement that took the section.
output_section_statement *elf_place_orphan(elf_emulation &e, qel_section *s, const char *secname, int constraint) {
  elf_emulation_state &state = *e.state;
  bool iself = s->owner->target->flavour == flavour_elf;
  unsigned sh_type = iself && s->format_data != nullptr ? elf_section_type(s) : 0;
  bool isdyn = false;
  const char *name = secname;

  // With combreloc the dynamic relocations go into one section.
  if (!link_info.relocatable && link_info.combreloc && (s->flags & sec_alloc) != 0) {
    // For ELF inputs the section type decides, whatever the name; others have only the name to go
    // by. With combreloc, ".rela.text" and ".rela.data" both become ".rela.dyn" and meet in the
    // same output section.
    if (iself && (sh_type == SHT_RELA || sh_type == SHT_REL)) {
      name = sh_type == SHT_RELA ? ".rela.dyn" : ".rel.dyn";
      isdyn = true;
    } else if (!iself && strncmp(name, ".rel", 4) == 0) {
      name = name[4] == 'a' ? ".rela.dyn" : ".rel.dyn";
      isdyn = true;
    }
  }

  // An output section of the same name takes the orphan when they agree.
  if (constraint == 0) {
    output_section_statement *os = lang_output_section_statement_lookup(name, 0, 0);
    output_section_statement *match_by_name = nullptr;
    bool any = os != nullptr;
    for (; os != nullptr; os = next_matching_output_section_statement(os, 0)) {
      if (os->qel_section == nullptr) {
        // A statement without a section has no flags to compare yet. It is kept as second choice,
        // in case a later one of the same name has a section that agrees.
        match_by_name = os;
        continue;
      }
      // An output section without flags takes anything. Otherwise the types must not conflict and
      // both must agree on being loaded and allocated; other flags, such as read-only, may differ.
      if (os->qel_section->flags == 0 || (match_sections_by_type(link_info.output_file, os->qel_section, s->owner, s) &&
                                          ((os->qel_section->flags ^ s->flags) & (sec_load | sec_alloc)) == 0)) {
        lang_add_section(&os->children, s, nullptr, os);
        return os;
      }
    }
    if (any) {
      if (match_by_name != nullptr) {
        lang_add_section(&match_by_name->children, s, nullptr, match_by_name);
        return match_by_name;
      }
      // The name is in use, but no statement of that name fits. SPECIAL lets the orphan have a
      // statement of its own under the same name.
      constraint = SPECIAL;
    }
  }

  // Done once, on the first orphan that gets this far. The rows are copied because the found
  // statements are stored in them during the link, while orphan_rows stays constant.
  if (!state.orphan_init_done) {
    for (int row = 0; row < orphan_row_count; row++) {
      state.hold[row] = orphan_rows[row];
      if (state.hold[row].name == nullptr)
        continue;
      output_section_statement *os = lang_output_section_statement_lookup(state.hold[row].name, 0, 0);
      state.hold[row].os = os;
      // Only a statement that has no flags yet gets those of the row, so that later searches by
      // flags have something to compare.
      if (os != nullptr && os->flags == 0)
        os->flags = state.hold[row].flags;
    }
    state.orphan_init_done = true;
  }

  // The warnings of single symbols (.zaq.warning.SYMBOL) stay with the code
  // of an executable.
  orphan_place &text = state.hold[orphan_text];
  if (link_info.executable && !link_info.relocatable && text.os != nullptr &&
      strncmp(s->name, ".zaq.warning.", 13) == 0) {
    lang_add_section(&text.os->children, s, nullptr, text.os);
    return text.os;
  }

  orphan_row row = elf_orphan_row(s->flags, iself, sh_type, name);
  // No row means no preferred neighbour, so the place is left entirely to lang_insert_orphan.
  if (row == orphan_row_count)
    return lang_insert_orphan(s, name, constraint, nullptr, nullptr, nullptr, nullptr);
  orphan_place *place = &state.hold[row];
  output_section_statement *after = place->os;
  // The lookup is repeated because the named statement may have been made since the rows were set
  // up. The result is stored in the row, so the next orphan of this kind finds it at once.
  if (after == nullptr && place->name != nullptr)
    after = place->os = lang_output_section_statement_lookup(place->name, 0, 0);
  // The relocation row has no name, so its first orphan computes the place. Later ones reuse what
  // is stored in the row.
  if (after == nullptr && row == orphan_rel)
    after = place->os = elf_output_rel_find(s, isdyn);
  if (after == nullptr) {
    // Last resort for a script without the usual section: a neighbour with similar flags, or else
    // the first output section statement.
    after = lang_output_section_find_by_flags(s, &place->os, match_sections_by_type);
    if (after == nullptr)
      after = first_output_section_statement();
  }
  return lang_insert_orphan(s, name, constraint, after, place, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Tables.

namespace {

// Indexed by orphan_row, so the rows must stay in the order of that enumeration. The row with a
// null name is the one for relocation sections, whose place elf_output_rel_find works out.
const orphan_place orphan_rows[orphan_row_count] = {
    {".text", sec_has_contents | sec_alloc | sec_load | sec_readonly | sec_code, nullptr, nullptr, nullptr, nullptr},
    {".rodata", sec_has_contents | sec_alloc | sec_load | sec_readonly | sec_data, nullptr, nullptr, nullptr, nullptr},
    {".data", sec_has_contents | sec_alloc | sec_load | sec_data, nullptr, nullptr, nullptr, nullptr},
    {".bss", sec_alloc, nullptr, nullptr, nullptr, nullptr},
    {nullptr, sec_has_contents | sec_alloc | sec_load | sec_readonly | sec_data, nullptr, nullptr, nullptr, nullptr},
    {".interp", sec_has_contents | sec_alloc | sec_load | sec_readonly | sec_data, nullptr, nullptr, nullptr, nullptr},
    {".sdata", sec_has_contents | sec_alloc | sec_load | sec_data | sec_small_data, nullptr, nullptr, nullptr, nullptr},
    {".comment", sec_has_contents, nullptr, nullptr, nullptr, nullptr},
};

// The codes must be those that elf_handle_option knows. The last row ends the table and has to
// stay last, since it also ends the driver's joined table.
const long_option xtra_long[] = {
    {"audit", required_argument, nullptr, option_audit},
    {"Bgroup", no_argument, nullptr, option_group},
    {"build-id", optional_argument, nullptr, option_build_id},
    {"depaudit", required_argument, nullptr, option_depaudit},
    {"disable-new-dtags", no_argument, nullptr, option_disable_new_dtags},
    {"enable-new-dtags", no_argument, nullptr, option_enable_new_dtags},
    {"eh-frame-hdr", no_argument, nullptr, option_eh_frame_hdr},
    {"exclude-libs", required_argument, nullptr, option_exclude_libs},
    {"hash-style", required_argument, nullptr, option_hash_style},
    {"vy-generated-unwind-info", no_argument, nullptr, option_vy_generated_unwind_info},
    {"no-vy-generated-unwind-info", no_argument, nullptr, option_no_vy_generated_unwind_info},
    {nullptr, no_argument, nullptr, 0},
};
const size_t xtra_long_rows = sizeof xtra_long / sizeof xtra_long[0];

// Tried in order; the first match acts.
const z_keyword z_keywords[] = {
    {"defs", false, z_defs},
    {"muldefs", false, z_muldefs},
    {"max-page-size=", true, z_max_page_size},
    {"common-page-size=", true, z_common_page_size},
    {"execstack", false, z_execstack},
    {"noexecstack", false, z_noexecstack},
    {"initfirst", false, z_initfirst},
    {"interpose", false, z_interpose},
    {"loadfltr", false, z_loadfltr},
    {"nodefaultlib", false, z_nodefaultlib},
    {"nodelete", false, z_nodelete},
    {"nodlopen", false, z_nodlopen},
    {"nodump", false, z_nodump},
    {"now", false, z_now},
    {"lazy", false, z_lazy},
    {"origin", false, z_origin},
    {"combreloc", false, z_combreloc},
    {"nocombreloc", false, z_nocombreloc},
    {"nocopyreloc", false, z_nocopyreloc},
    {"relro", false, z_relro},
    {"norelro", false, z_norelro},
    {"text", false, z_text},
    {"notext", false, z_notext},
    {"textoff", false, z_notext},
};
const size_t z_keyword_count = sizeof z_keywords / sizeof z_keywords[0];

// Printed in this order by elf_list_options. The text is independent of the option tables, so a
// new option or keyword needs a row here as well to show up in the help.
const help_line help_lines[] = {
    {"--audit=AUDITLIB", "Specify a library to use for auditing", nullptr, false},
    {"-Bgroup", "Selects group name lookup rules for DSO", nullptr, false},
    {"--build-id[=STYLE]", "Generate build ID note", nullptr, false},
    {"-P AUDITLIB, --depaudit=AUDITLIB", "Specify a library to use for auditing dependencies", nullptr, true},
    {"--disable-new-dtags", "Disable new dynamic tags", nullptr, false},
    {"--enable-new-dtags", "Enable new dynamic tags", nullptr, false},
    {"--eh-frame-hdr", "Create .eh_frame_hdr section", nullptr, false},
    {"--exclude-libs=LIBS", "Make all symbols in LIBS hidden", nullptr, false},
    {"--hash-style=STYLE", "Set hash style to sysv, zaq or both", nullptr, false},
    {"-z combreloc", "Merge dynamic relocs into one section and sort", nullptr, false},
    {"-z common-page-size=SIZE", "Set common page size to SIZE", nullptr, false},
    {"-z defs", "Report unresolved symbols in object files.", nullptr, false},
    {"-z execstack", "Mark executable as requiring executable stack", nullptr, false},
    {"-z initfirst", "Mark DSO to be initialized first at runtime", nullptr, false},
    {"-z interpose", "Mark object to interpose all DSOs but executable", nullptr, false},
    {"-z lazy", "Mark object lazy runtime binding (default)", nullptr, false},
    {"-z loadfltr", "Mark object requiring immediate process", nullptr, false},
    {"-z max-page-size=SIZE", "Set maximum page size to SIZE", nullptr, false},
    {"-z muldefs", "Allow multiple definitions", nullptr, false},
    {"-z nocombreloc", "Don't merge dynamic relocs into one section", nullptr, false},
    {"-z nocopyreloc", "Don't create copy relocs", nullptr, false},
    {"-z nodefaultlib", "Mark object not to use default search paths", nullptr, false},
    {"-z nodelete", "Mark DSO non-deletable at runtime", nullptr, false},
    {"-z nodlopen", "Mark DSO not available to dlopen", nullptr, false},
    {"-z nodump", "Mark DSO not available to dldump", nullptr, false},
    {"-z noexecstack", "Mark executable as not requiring executable stack", nullptr, false},
    {"-z norelro", "Don't create RELRO program header", nullptr, false},
    {"-z now", "Mark object non-lazy runtime binding", nullptr, false},
    {"-z origin", "Mark object requiring immediate $ORIGIN", "processing at runtime", false},
    {"-z relro", "Create RELRO program header", nullptr, false},
    {"--vy-generated-unwind-info", "Generate exception handling info for PLT.", nullptr, false},
    {"--no-vy-generated-unwind-info", "Don't do so.", nullptr, false},
};
const size_t help_line_count = sizeof help_lines / sizeof help_lines[0];

}  // namespace
