// The size-independent half of ELF reading: format data, section headers
// into sections, groups, symbols, versions, notes and special sections.
#include <algorithm>
#include <climits>
#include <functional>
#include <cstdlib>
#include <cstring>

#include "qel/core/archive.h"
#include "qel/elf/elf-lines.h"
#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-strtab.h"
#include "qel/elflink/elflink.h"

// ---- Bounded readers ----

uint64_t elf_file_size(qel_file *file) {
  // For an archive member the bound is the size parsed from its archive header, not that of the
  // enclosing file, so a bad offset in one member cannot reach into the next.
  if (file->my_archive != nullptr && file->member_data != nullptr)
    return static_cast<const archive_member_data *>(file->member_data)->parsed_size;
  // Sizes of zero or less are folded into 0, which callers take as "unknown" rather than as
  // "empty".
  file_ptr size = qel_get_size(file);
  return size > 0 ? (uint64_t)size : 0;
}

// Called before memory is reserved for file data, so a corrupt size field is rejected instead of
// driving a huge allocation. With a file of 1000 bytes, offset 900 and size 100 pass, while offset
// 900 and size 101 fail with error_file_truncated.
bool elf_fits_in_file(qel_file *file, uint64_t offset, uint64_t size) {
  uint64_t filesize = elf_file_size(file);
  // An unknown size (0) cannot bound anything; the read itself will.
  if (filesize == 0)
    return size <= (uint64_t)SSIZE_MAX && offset <= (uint64_t)INT64_MAX;
  if (!qel_range_fits(offset, size, filesize)) {
    qel_set_error(error_file_truncated);
    return false;
  }
  return true;
}

bool elf_read_at(qel_file *file, uint64_t offset, void *buf, uint64_t size) {
  // Offsets are unsigned 64-bit in the headers but file_ptr is signed; a larger value would turn
  // negative in the cast below.
  if (offset > (uint64_t)INT64_MAX) {
    qel_set_error(error_file_truncated);
    return false;
  }
  if (qel_seek(file, (file_ptr)offset, SEEK_SET) != 0)
    return false;
  if (qel_bread(buf, size, file) != size) {
    // A short read is reported as truncation, unless the helper finds that a system error is the
    // better explanation.
    _qel_keep_system_error(error_file_truncated);
    return false;
  }
  return true;
}

// The caller owns the result and releases it with free, unlike memory from qel_alloc, which
// belongs to the file. Null covers a range outside the file, lack of memory and a failed read.
unsigned char *elf_read_malloc(qel_file *file, uint64_t offset, uint64_t size) {
  if (!elf_fits_in_file(file, offset, size))
    return nullptr;
  auto *buf = static_cast<unsigned char *>(qel_malloc(size + 1));
  if (buf == nullptr)
    return nullptr;
  if (!elf_read_at(file, offset, buf, size)) {
    free(buf);
    return nullptr;
  }
  // The extra byte ends the buffer with a NUL that is not counted in size, so text at the end of
  // the data still terminates.
  buf[size] = 0;
  return buf;
}

// The result points into the mapping and must not be freed or written. Null means that the caller
// has to read the bytes itself, as elf_read_malloc and the symbol reader do.
const unsigned char *elf_mapped_at(qel_file *file, uint64_t offset, uint64_t size) {
  if (offset > (uint64_t)INT64_MAX)
    return nullptr;
  return qel_mapped_contents(file, (file_ptr)offset, size);
}

// Tells whether a pointer lies in the mapped image, so that code about to keep or modify a buffer
// can see that it does not own it. The mapping belongs to the outermost archive, hence the climb
// through my_archive.
bool elf_is_mapped(const qel_file *file, const void *p) {
  const qel_file *outer = file;
  while (outer->my_archive != nullptr)
    outer = outer->my_archive;
  if (outer->map_base == nullptr || p == nullptr)
    return false;
  auto a = reinterpret_cast<uintptr_t>(p);
  auto base = reinterpret_cast<uintptr_t>(outer->map_base);
  // The lower bound is tested first so that the subtraction cannot wrap. The end is exclusive:
  // with a base of 0x1000 and a size of 0x100, 0x10ff is inside and 0x1100 is not.
  return a >= base && a - base < outer->map_size;
}

// ---- Format data ----

bool qel_elf_allocate_object(qel_file *abfd, size_t size, elf_object_id object_id) {
  // A back end may ask for a larger structure of its own, but elf_tdata reads the memory as
  // elf_obj_data, so it has to hold at least that much.
  QEL_ASSERT("qel/elf", size >= sizeof(elf_obj_data));
  abfd->tdata = qel_zalloc(abfd, size);
  if (abfd->tdata == nullptr)
    return false;
  elf_tdata(abfd)->object_id = object_id;
  // The block comes zeroed, so this marker has to be stored explicitly to say that the size of the
  // program headers has not been determined.
  elf_tdata(abfd)->program_header_size = elf_program_header_size_unset;
  return true;
}

bool qel_elf_make_object(qel_file *abfd) {
  return qel_elf_allocate_object(abfd, sizeof(elf_obj_data), get_elf_backend_data(abfd)->object_id);
}

// A core file starts out with the same format data as an object. Going through the target's object
// hook lets a back end with a larger structure allocate its own.
bool qel_elf_mkcorefile(qel_file *abfd) {
  return abfd->target->set_format[format_object](abfd);
}

// ---- Strings ----

namespace {

// Brings a string table into memory for qel_elf_string_from_elf_section, which keeps the result in
// hdr->contents. The result is either a pointer into the mapping or a copy that lives as long as
// the file, so it is not freed by its users.
unsigned char *load_string_table(qel_file *abfd, elf_internal_shdr *hdr) {
  uint64_t size = hdr->sh_size;
  if (size == 0 || size == (uint64_t)-1)
    return nullptr;
  if (!elf_fits_in_file(abfd, hdr->sh_offset, size)) {
    // Zeroing the size marks the table as unusable: the next lookup stops at the size test above
    // instead of trying, and failing, again.
    hdr->sh_size = 0;
    return nullptr;
  }
  // A table whose last byte is NUL ends every string it holds: it is used
  // where the file is mapped, without a copy. (Nothing writes to the string
  // tables of an input; sections made from such a header drop the pointer.)
  const unsigned char *mapped = elf_mapped_at(abfd, hdr->sh_offset, size);
  if (mapped != nullptr && mapped[size - 1] == 0)
    return const_cast<unsigned char *>(mapped);
  // One byte more than the table, so that a last string without its own NUL is ended by the one
  // stored after the read.
  auto *buf = static_cast<unsigned char *>(qel_alloc(abfd, size + 1));
  if (buf == nullptr)
    return nullptr;
  if (qel_seek(abfd, (file_ptr)hdr->sh_offset, SEEK_SET) != 0)
    return nullptr;
  if (qel_bread(buf, size, abfd) != size) {
    _qel_keep_system_error(error_file_truncated);
    hdr->sh_size = 0;
    return nullptr;
  }
  buf[size] = 0;
  return buf;
}

}  // namespace

// Looks up a string by table and offset, loading the table on first use. The result belongs to the
// file. Null means a bad table index, an unreadable table or an offset past its end, and callers
// have to test for it.
const char *qel_elf_string_from_elf_section(qel_file *abfd, unsigned int shindex, unsigned int strindex) {
  // Offset 0 is the empty name by the ELF convention, so it is answered without needing a table at
  // all.
  if (strindex == 0)
    return "";
  elf_obj_data *tdata = elf_tdata(abfd);
  if (tdata->section_headers == nullptr || shindex >= tdata->num_sections)
    return nullptr;
  elf_internal_shdr *hdr = tdata->section_headers[shindex];
  if (hdr->contents == nullptr) {
    hdr->contents = load_string_table(abfd, hdr);
    if (hdr->contents == nullptr)
      return nullptr;
  }
  if (strindex >= hdr->sh_size) {
    unsigned int shstrndx = tdata->header.e_shstrndx;
    const char *secname;
    // Stops the recursion below. A bad offset in table 5 asks for the name of section 5; if that
    // offset is bad too, the inner call asks for the name of the section-name table itself, and if
    // even that is out of range this test matches and the literal is used.
    if (shindex == shstrndx && strindex == hdr->sh_name)
      secname = ".shstrtab";
    else
      secname = qel_elf_string_from_elf_section(abfd, shstrndx, hdr->sh_name);
    _qel_error_handler("%B: invalid string offset %u >= %lu for section `%s'", abfd, strindex,
                       (unsigned long)hdr->sh_size, secname != nullptr ? secname : "");
    qel_set_error(error_bad_value);
    return nullptr;
  }
  return reinterpret_cast<const char *>(hdr->contents) + strindex;
}

// Null stands both for an index outside the table and for a header that has no section, such as
// one not processed yet or a string table kept only as a header.
qel_section *qel_section_from_elf_index(qel_file *abfd, unsigned int index) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (tdata->section_headers == nullptr || index >= tdata->num_sections)
    return nullptr;
  return tdata->section_headers[index]->section;
}

// ---- Groups while sections are made ----

namespace {

// Eight bytes are the flag word and one member. This minimum gives every accepted group at least
// two entries, which the loops counting down from the last entry to 1 rely on, since their counter
// is unsigned.
bool is_valid_group_header(const elf_internal_shdr *h) {
  return h->sh_type == SHT_GROUP && h->sh_size >= 8 && h->sh_entsize == 4 && h->sh_size % 4 == 0;
}

// Once read_groups has run, the contents of a group header are this table, not the bytes of the
// file: entry 0 holds the flags and the others point to the headers of the members.
elf_group_entry *group_table(const elf_internal_shdr *h) {
  return reinterpret_cast<elf_group_entry *>(h->contents);
}

// The flag word is counted, so a group of 12 bytes has 3 entries and 2 members. Members are
// numbered from 1.
uint64_t group_entries(const elf_internal_shdr *h) {
  return h->sh_size / 4;
}

// Sorts every entry of the group tables by header and then group.
bool index_group_members(qel_file *abfd, size_t count) {
  elf_obj_data *tdata = elf_tdata(abfd);
  // Only the probe joins sections to groups: the index lives on the heap
  // until the probe ends (elf_free_group_index).
  auto *index = static_cast<elf_group_member *>(qel_malloc2(count ? count : 1, sizeof(elf_group_member)));
  if (index == nullptr)
    return false;
  // An index from an earlier run is dropped only after the new allocation has succeeded.
  free(tdata->group_members);
  size_t n = 0;
  for (int i = 0; i < tdata->num_groups; i++) {
    const elf_internal_shdr *shdr = tdata->group_headers[i];
    const elf_group_entry *table = group_table(shdr);
    uint64_t entries = group_entries(shdr);
    for (uint64_t k = 1; k < entries; k++)
      index[n++] = {table[k].shdr, i};
  }
  std::sort(index, index + n, [](const elf_group_member &a, const elf_group_member &b) {
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // comparison does not promise. first_group_listing has to search with the same order.
    if (a.shdr != b.shdr)
      return std::less<const elf_internal_shdr *>()(a.shdr, b.shdr);
    // Section 0 may be listed by several groups, because bad entries are mapped to it. Ordering
    // equal headers by group makes the binary search land on the lowest group.
    return a.group < b.group;
  });
  tdata->group_members = index;
  tdata->num_group_members = n;
  return true;
}

// Reads every group of the file once. The table of each group holds one
// pointer-sized entry per 4-byte word of the file; a member that appears in
// two groups, or twice in one, makes the file corrupt.
bool read_groups(qel_file *abfd) {
  elf_obj_data *tdata = elf_tdata(abfd);
  unsigned int shnum = tdata->num_sections;
  int num_group = 0;
  for (unsigned int i = 0; i < shnum; i++)
    if (is_valid_group_header(tdata->section_headers[i]))
      num_group++;
  // The value -1 records that the file was examined and has no groups. Zero means that nobody
  // looked yet and would make setup_group scan all headers again for each section.
  if (num_group == 0) {
    tdata->num_groups = -1;
    return true;
  }
  tdata->group_headers =
      static_cast<elf_internal_shdr **>(qel_zalloc2(abfd, (size_t)num_group, sizeof(elf_internal_shdr *)));
  if (tdata->group_headers == nullptr)
    return false;
  // One byte for each section, shared by all groups, so that a second appearance is noticed
  // whether it comes from the same group or another one.
  auto *member_seen = static_cast<unsigned char *>(qel_zalloc(abfd, shnum));
  if (member_seen == nullptr)
    return false;

  num_group = 0;
  size_t members = 0;
  for (unsigned int i = 0; i < shnum; i++) {
    elf_internal_shdr *shdr = tdata->section_headers[i];
    if (!is_valid_group_header(shdr))
      continue;
    // The table built below takes a pointer-sized entry for each 4-byte word, so the claimed size
    // has to be checked against the file before it is multiplied.
    if (!elf_fits_in_file(abfd, shdr->sh_offset, shdr->sh_size)) {
      _qel_error_handler("%B: Corrupt size field in group section header: 0x%lx", abfd, (unsigned long)shdr->sh_size);
      qel_set_error(error_bad_value);
      return false;
    }
    uint64_t n = group_entries(shdr);
    // The words are read where the file is mapped; otherwise into a buffer.
    unsigned char *read_words = nullptr;
    const unsigned char *words = elf_mapped_at(abfd, shdr->sh_offset, shdr->sh_size);
    if (words == nullptr) {
      read_words = elf_read_malloc(abfd, shdr->sh_offset, shdr->sh_size);
      if (read_words == nullptr)
        return false;
      words = read_words;
    }
    auto *table = static_cast<elf_group_entry *>(qel_zalloc2(abfd, n, sizeof(elf_group_entry)));
    if (table == nullptr) {
      free(read_words);
      _qel_error_handler("%B: Corrupt size field in group section header: 0x%lx", abfd, (unsigned long)shdr->sh_size);
      qel_set_error(error_bad_value);
      return false;
    }
    tdata->group_headers[num_group++] = shdr;
    table[0].flags = elf_get_32(abfd, words);
    // Entry 0 has been read as flags. The loop ends properly because a valid group has n of at
    // least 2, so k starts at 1 or more.
    for (uint64_t k = n - 1; k >= 1; k--) {
      unsigned int idx = elf_get_32(abfd, words + 4 * k);
      if (idx >= shnum) {
        _qel_error_handler("%B: invalid SHT_GROUP entry", abfd);
        // An index outside the file is reported but does not fail the read; it becomes the null
        // section. Index 0 skips the duplicate test, so several bad entries do not count as one
        // section in two groups.
        idx = 0;
      } else if (idx != 0) {
        if (member_seen[idx]) {
          _qel_error_handler("%B: section [%u] is a member of more than one group", abfd, idx);
          free(read_words);
          qel_set_error(error_bad_value);
          return false;
        }
        member_seen[idx] = 1;
      }
      table[k].shdr = tdata->section_headers[idx];
    }
    free(read_words);
    // From here on the header carries the converted table, which is what group_table expects.
    shdr->contents = reinterpret_cast<unsigned char *>(table);
    // The group's own section may have been made before the groups were read. If it has not,
    // group_section sets the same flags when it makes it.
    if (shdr->section != nullptr && (table[0].flags & GRP_COMDAT))
      shdr->section->flags |= sec_link_once | sec_link_duplicates_discard;
    // Adds up the entries without the flag words, which is exactly the number of records that
    // index_group_members will store.
    members += n - 1;
  }
  // Must be set before the index is built, because index_group_members walks the groups up to this
  // count.
  tdata->num_groups = num_group;
  return index_group_members(abfd, members);
}

}  // namespace

// Releases the lookup index but keeps the group tables, which _qel_elf_setup_sections still walks.
// Clearing the pointer and the count lets it be called again, as on close, without a double free.
void elf_free_group_index(qel_file *abfd) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (tdata == nullptr)
    return;
  free(tdata->group_members);
  tdata->group_members = nullptr;
  tdata->num_group_members = 0;
}

namespace {

// The first group (in `group_headers` order) whose table lists `hdr`, or -1.
int first_group_listing(const elf_obj_data *tdata, const elf_internal_shdr *hdr) {
  const elf_group_member *begin = tdata->group_members;
  const elf_group_member *end = begin + tdata->num_group_members;
  // Finds the first record not below hdr, so among several records for one header the one with the
  // lowest group number is taken. An empty index gives -1.
  const elf_group_member *m =
      std::lower_bound(begin, end, hdr, [](const elf_group_member &a, const elf_internal_shdr *h) {
        return std::less<const elf_internal_shdr *>()(a.shdr, h);
      });
  return m != end && m->shdr == hdr ? m->group : -1;
}

// The name of a group: the name of its naming symbol.
const char *group_signature(qel_file *abfd, elf_internal_shdr *ghdr) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (ghdr->sh_link >= tdata->num_sections)
    return nullptr;
  elf_internal_shdr *hdr = tdata->section_headers[ghdr->sh_link];
  // The symbol table has to be processed first, because the header used for reading the symbol is
  // the copy that its processing records in tdata.
  if (hdr->sh_type != SHT_SYMTAB || !qel_section_from_shdr(abfd, ghdr->sh_link))
    return nullptr;
  // qel_elf_get_elf_syms recognizes the main symbol table by the address of this copy and adds the
  // extended section indices only for it.
  hdr = &tdata->symtab_hdr;
  elf_internal_sym isym;
  Elf64_External_Sym esym;  // large enough for either class
  Elf_External_Sym_Shndx eshndx;
  // For a group header sh_info is the index of the naming symbol. One symbol is read into buffers
  // on the stack, so nothing has to be freed.
  if (qel_elf_get_elf_syms(abfd, hdr, 1, ghdr->sh_info, &isym, &esym, &eshndx) == nullptr)
    return nullptr;
  // A nameless section symbol yields the name of its section, so groups named that way still have
  // a signature.
  return qel_elf_sym_name(abfd, hdr, &isym, nullptr);
}

// Joins a section made from `hdr` to the group that lists it.
bool setup_group(qel_file *abfd, elf_internal_shdr *hdr, qel_section *newsect) {
  elf_obj_data *tdata = elf_tdata(abfd);
  // The groups are read when the first section that claims membership turns up; files without such
  // sections do not pay for it here.
  if (tdata->num_groups == 0 && !read_groups(abfd))
    return false;

  int i = tdata->num_groups > 0 ? first_group_listing(tdata, hdr) : -1;
  if (i >= 0) {
    elf_internal_shdr *shdr = tdata->group_headers[i];
    elf_group_entry *table = group_table(shdr);
    uint64_t n = group_entries(shdr);
    const char *gname = nullptr;
    // Looks for a member that is already in the ring. If A and B form the ring A, B, A and s is A,
    // the new section N is spliced in behind it: A, N, B, A. The signature is taken over from that
    // member, so the symbol is read once for the group.
    for (uint64_t k = 1; k < n; k++) {
      qel_section *s = table[k].shdr->section;
      if (s != nullptr && s != newsect && elf_next_in_group(s) != nullptr) {
        elf_section_data_of(newsect)->group_next = elf_next_in_group(s);
        elf_section_data_of(s)->group_next = newsect;
        gname = elf_group_name(s);
        break;
      }
    }
    // No other member has a section yet, so this one starts the ring by pointing to itself and the
    // name has to come from the symbol table.
    if (gname == nullptr) {
      gname = group_signature(abfd, shdr);
      if (gname == nullptr)
        return false;
      elf_section_data_of(newsect)->group_next = newsect;
    }
    elf_section_data_of(newsect)->group_name.name = gname;
    // The group section points into the ring at its newest member. If it does not exist yet,
    // group_section finds an entry point later.
    if (shdr->section != nullptr)
      elf_section_data_of(shdr->section)->group_next = newsect;
  }

  // The section carries SHF_GROUP but no group lists it. That is reported and the section is kept
  // outside of any ring.
  if (elf_group_name(newsect) == nullptr)
    _qel_error_handler("%B: no group info for section %A", abfd, newsect);
  return true;
}

// Whether `name` begins with the literal `prefix` (its length is known when
// compiled).
template <size_t N> bool has_prefix(const char *name, const char (&prefix)[N]) {
  return strncmp(name, prefix, N - 1) == 0;
}

// Prefix matches, so ".debug_info" and ".stabstr" count too. The caller applies this to sections
// that take no memory; an allocated section with such a name stays ordinary.
bool is_debugging_name(const char *name) {
  return has_prefix(name, ".debug") || has_prefix(name, ".zaq.linkonce.wi.") || has_prefix(name, ".line") ||
         has_prefix(name, ".stab") || has_prefix(name, ".zdebug");
}

// Load address from the program headers.
void set_load_address(qel_file *abfd, const elf_internal_shdr *hdr, qel_section *newsect) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_phdr *phdr = tdata->phdrs;
  unsigned int phnum = tdata->header.e_phnum;
  // Without program headers, or for a section that takes no memory, the load address stays equal
  // to the virtual address set when the section was made.
  if (phdr == nullptr || phnum == 0 || (newsect->flags & sec_alloc) == 0)
    return;
  unsigned int nload = 0;
  bool all_paddr_zero = true;
  for (unsigned int i = 0; i < phnum; i++) {
    if (phdr[i].p_paddr != 0)
      all_paddr_zero = false;
    if (phdr[i].p_type == PT_LOAD && phdr[i].p_memsz != 0)
      nload++;
  }
  // With several loadable segments all physical addresses being zero means that they were not
  // filled in. Using them would place the segments on top of each other. A single segment at
  // physical address 0 is accepted as meant.
  if (all_paddr_zero && nload > 1)
    return;
  for (unsigned int i = 0; i < phnum; i++, phdr++) {
    // Thread-local sections are matched against the TLS segment and all others against loadable
    // segments.
    bool wanted = (hdr->sh_flags & SHF_TLS) ? phdr->p_type == PT_TLS : phdr->p_type == PT_LOAD;
    if (!wanted)
      continue;
    // A NOBITS section has no bytes in the file, so its offset proves nothing and just the address
    // range decides. The others have to lie inside the segment both in the file and in memory.
    bool in_file = hdr->sh_type == SHT_NOBITS || (hdr->sh_offset >= phdr->p_offset &&
                                                  hdr->sh_offset + hdr->sh_size - phdr->p_offset <= phdr->p_filesz);
    bool in_mem = hdr->sh_addr >= phdr->p_vaddr && hdr->sh_addr + hdr->sh_size - phdr->p_vaddr <= phdr->p_memsz;
    if (!in_file || !in_mem)
      continue;
    // Loaded sections are placed by file offset: with a segment at offset 0x1000 and physical
    // address 0x80000, a section at offset 0x1200 loads at 0x80200. Sections without file contents
    // are placed by their distance in virtual addresses instead.
    if (newsect->flags & sec_load)
      newsect->lma = phdr->p_paddr + (hdr->sh_offset - phdr->p_offset);
    else
      newsect->lma = phdr->p_paddr + (hdr->sh_addr - phdr->p_vaddr);
    // The first segment that contains the section decides, even when a later one would fit as
    // well.
    break;
  }
}

// Compressed debugging sections.
bool set_compression(qel_file *abfd, qel_section *newsect, const char *name) {
  // Works on the flags stored in the section, so it has to run after they are set. Debugging
  // sections outside the two underscore prefixes are left as they are.
  if ((newsect->flags & sec_debugging) == 0 || !(has_prefix(name, ".debug_") || has_prefix(name, ".zdebug_")))
    return true;
  bool compressed = qel_is_section_compressed(abfd, newsect);
  // Empty sections are not compressed, and a section that is compressed already is not compressed
  // twice.
  if (!compressed && (abfd->flags & compress) && newsect->size != 0) {
    if (!qel_init_section_compress_status(abfd, newsect)) {
      _qel_error_handler("%B: unable to initialize compress status for section %s", abfd, name);
      return false;
    }
    // The name follows the contents. For ".debug_info" (11 characters) 13 bytes are allocated,
    // ".z" is stored, and the 11 bytes from "debug_info" through its NUL are copied behind it,
    // giving ".zdebug_info".
    if (name[1] != 'z') {
      size_t len = strlen(name);
      auto *new_name = static_cast<char *>(qel_alloc(abfd, len + 2));
      if (new_name == nullptr)
        return false;
      new_name[0] = '.';
      new_name[1] = 'z';
      memcpy(new_name + 2, name + 1, len);
      qel_rename_section(abfd, newsect, new_name);
    }
  } else if (compressed && (abfd->flags & decompress)) {
    if (!qel_init_section_decompress_status(abfd, newsect)) {
      _qel_error_handler("%B: unable to initialize decompress status for section %s", abfd, name);
      return false;
    }
    // The reverse step: ".zdebug_info" has 12 characters, and the shorter name with its NUL needs
    // exactly 12 bytes. The copy skips ".z" and takes the terminating NUL along.
    if (name[1] == 'z') {
      size_t len = strlen(name);
      auto *new_name = static_cast<char *>(qel_alloc(abfd, len));
      if (new_name == nullptr)
        return false;
      new_name[0] = '.';
      memcpy(new_name + 1, name + 2, len - 1);
      qel_rename_section(abfd, newsect, new_name);
    }
  }
  return true;
}

}  // namespace

// Turns one header into a section: position and size, flags, group membership, notes, load address
// and compression, in that order because later steps read what earlier ones stored. The handlers
// for the header types end here when a header is to become a section.
bool _qel_elf_make_section_from_shdr(qel_file *abfd, elf_internal_shdr *hdr, const char *name, int shindex) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // A header may be reached through a link before its own turn comes. The second visit finds the
  // section and succeeds without making another one.
  if (hdr->section != nullptr)
    return true;

  qel_section *newsect = qel_make_section_anyway(abfd, name);
  if (newsect == nullptr)
    return false;
  hdr->section = newsect;
  // The section gets its own copy of the header. Changes made to hdr afterwards do not reach it,
  // which is why dynamic_section corrects a link in both places.
  elf_section_data_of(newsect)->own_shdr = *hdr;
  // A string table read where the file is mapped is not the section's own
  // copy of its contents: the final link would relocate in place.
  if (elf_is_mapped(abfd, hdr->contents))
    elf_section_data_of(newsect)->own_shdr.contents = nullptr;
  elf_section_data_of(newsect)->elf_index = shindex;

  newsect->filepos = (file_ptr)hdr->sh_offset;
  newsect->vma = hdr->sh_addr;
  // Only a starting value; set_load_address replaces it when a program header contains the
  // section.
  newsect->lma = hdr->sh_addr;
  newsect->user_set_vma = 1;
  if (!qel_set_section_size(abfd, newsect, hdr->sh_size))
    return false;
  // Only zero and powers of two are alignments; anything else is a corrupt
  // header, and taken as the next power up it pads the output by gigabytes.
  if ((hdr->sh_addralign & (hdr->sh_addralign - 1)) != 0) {
    _qel_error_handler("%B: section %s has an alignment that is not a power of two: 0x%lx", abfd, name,
                       (unsigned long)hdr->sh_addralign);
    qel_set_error(error_bad_value);
    return false;
  }
  newsect->alignment_power = qel_log2(hdr->sh_addralign);

  uint32_t flags = sec_no_flags;
  if (hdr->sh_type != SHT_NOBITS)
    flags |= sec_has_contents;
  // The section-group table describes its members and is not itself program contents, so it is
  // excluded from the link output.
  if (hdr->sh_type == SHT_GROUP)
    flags |= sec_group | sec_exclude;
  if (hdr->sh_flags & SHF_ALLOC) {
    flags |= sec_alloc;
    if (hdr->sh_type != SHT_NOBITS)
      flags |= sec_load;
  }
  if ((hdr->sh_flags & SHF_WRITE) == 0)
    flags |= sec_readonly;
  // Code is marked from the header flag alone, but data only when the section is loaded; an
  // unloaded section without SHF_EXECINSTR is neither.
  if (hdr->sh_flags & SHF_EXECINSTR)
    flags |= sec_code;
  else if (flags & sec_load)
    flags |= sec_data;
  // The entry size matters to merging, so it is taken over along with the flag. SHF_STRINGS
  // without SHF_MERGE has no effect here.
  if (hdr->sh_flags & SHF_MERGE) {
    flags |= sec_merge;
    newsect->entsize = (unsigned int)hdr->sh_entsize;
    if (hdr->sh_flags & SHF_STRINGS)
      flags |= sec_strings;
  }
  // Looks the group up by the address of hdr, so the header passed in has to be the one the group
  // table points to. It may also mark group_next, which the link-once test below reads.
  if (hdr->sh_flags & SHF_GROUP)
    if (!setup_group(abfd, hdr, newsect))
      return false;
  if (hdr->sh_flags & SHF_TLS)
    flags |= sec_thread_local;
  if (hdr->sh_flags & SHF_EXCLUDE)
    flags |= sec_exclude;
  if ((flags & sec_alloc) == 0 && is_debugging_name(name))
    flags |= sec_debugging;
  // Old-style link-once sections are recognized by name, but a section in a group is kept or
  // discarded with its group instead.
  if (has_prefix(name, ".zaq.linkonce") && elf_next_in_group(newsect) == nullptr)
    flags |= sec_link_once | sec_link_duplicates_discard;
  // Group membership may already have marked the section link-once.
  flags |= newsect->flags & (sec_link_once | sec_link_duplicates);

  // The back end sees the flags after the generic rules and may change them or refuse the section.
  if (bed->section_flags != nullptr && !bed->section_flags(&flags, hdr))
    return false;
  if (!qel_set_section_flags(abfd, newsect, flags))
    return false;

  // Reading the contents goes through the section, so its size, position and flags have to be in
  // place by now.
  if (hdr->sh_type == SHT_NOTE) {
    unsigned char *contents = nullptr;
    if (!qel_malloc_and_get_section(abfd, newsect, &contents)) {
      free(contents);
      return false;
    }
    // Notes found through sections belong to object files here, and those handlers look at the
    // data and not at its file position, so -1 is passed as the offset.
    bool ok = elf_parse_notes(abfd, reinterpret_cast<char *>(contents), hdr->sh_size, -1);
    free(contents);
    if (!ok) {
      _qel_error_handler("%B: corrupt note in section `%s'", abfd, name);
      qel_set_error(error_bad_value);
      return false;
    }
  }

  // Needs the final flags: it skips sections without sec_alloc and chooses its formula by
  // sec_load.
  set_load_address(abfd, hdr, newsect);
  return set_compression(abfd, newsect, name);
}

// ---- Section headers into sections ----

namespace {

// Declared ahead because the handlers below and qel_section_from_shdr call each other: a header
// can require the headers it links to.
bool process_header(qel_file *abfd, unsigned int shindex);

// A header whose own fields contradict each other: the file is corrupt.
bool corrupt_header(qel_file *abfd, unsigned int shindex, const char *name, const char *what) {
  _qel_error_handler("%B: section [%u] `%s': %s", abfd, shindex, name, what);
  qel_set_error(error_bad_value);
  return false;
}

// Records `hdr` (the header of `shindex`) as the symbol table or the dynamic
// symbol table of the file.
bool record_symbol_table(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name, bool dynamic) {
  elf_obj_data *tdata = elf_tdata(abfd);
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The two kinds of table have the same treatment and differ in where they are recorded, so the
  // index and the header copy are picked once.
  unsigned int *recorded = dynamic ? &tdata->dynsymtab_section : &tdata->symtab_section;
  elf_internal_shdr *copy = dynamic ? &tdata->dynsymtab_hdr : &tdata->symtab_hdr;

  // The table was reached earlier through a relocation, string table or group that links to it.
  if (*recorded == shindex)
    return true;
  // Later reads step through the table by the size of the class's symbol record, so a different
  // entry size would misread each symbol after the first.
  if (hdr->sh_entsize != bed->size_info->sym_size)
    return corrupt_header(abfd, shindex, name, "symbol table entry size is wrong");
  // sh_info is the number of local symbols and later serves as the index of the first global one,
  // so it must not exceed the number of entries. An empty table with a stray count is tolerated:
  // the count is cleared and the table is not recorded.
  if (hdr->sh_entsize != 0 && hdr->sh_info > hdr->sh_size / hdr->sh_entsize) {
    if (hdr->sh_size != 0)
      return corrupt_header(abfd, shindex, name, "more local symbols than symbols");
    hdr->sh_info = 0;
    return true;
  }
  QEL_ASSERT("qel/elf", *recorded == 0);
  *recorded = shindex;
  *copy = *hdr;
  // The table of headers is redirected to the copy, so a section made from it is found through
  // both the index and tdata.
  tdata->section_headers[shindex] = copy;
  abfd->flags |= has_syms;

  // A static symbol table normally remains a header only. It becomes a section when it is part of
  // the memory image of a dynamic object; the dynamic table always does.
  if (dynamic || ((copy->sh_flags & SHF_ALLOC) && (abfd->flags & ::dynamic)))
    if (!_qel_elf_make_section_from_shdr(abfd, copy, name, (int)shindex))
      return false;

  if (dynamic)
    return true;

  // The extended section indices of this table.
  if (tdata->symtab_shndx_section != 0 && tdata->symtab_shndx_hdr.sh_link == shindex)
    return true;
  // The extended index table usually follows its symbol table, so the search starts there and then
  // covers the headers in front. It is processed at once because symbols may be read, for a group
  // name for instance, before the main loop gets to it.
  for (unsigned int i = shindex + 1; i < tdata->num_sections; i++) {
    elf_internal_shdr *h = tdata->section_headers[i];
    if (h->sh_type == SHT_SYMTAB_SHNDX && h->sh_link == shindex)
      return process_header(abfd, i);
  }
  for (unsigned int i = 1; i < shindex; i++) {
    elf_internal_shdr *h = tdata->section_headers[i];
    if (h->sh_type == SHT_SYMTAB_SHNDX && h->sh_link == shindex)
      return process_header(abfd, i);
  }
  return true;
}

// A string table does not say what it is for, so that is found from the tables linking to it. The
// name table and the strings of the static symbols are kept as headers; dynamic strings and
// unclaimed tables become sections.
bool string_table_section(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (hdr->section != nullptr)
    return true;
  if (tdata->header.e_shstrndx == shindex) {
    tdata->shstrtab_hdr = *hdr;
    tdata->section_headers[shindex] = &tdata->shstrtab_hdr;
    tdata->shstrtab_section = shindex;
    return true;
  }
  // The link means something only after a symbol table has been recorded; until then the header
  // copy is zeroed and its link is 0.
  if (tdata->symtab_hdr.sh_link == shindex && tdata->symtab_section != 0) {
    tdata->strtab_hdr = *hdr;
    tdata->section_headers[shindex] = &tdata->strtab_hdr;
    tdata->strtab_section = shindex;
    return true;
  }
  if (tdata->dynsymtab_hdr.sh_link == shindex && tdata->dynsymtab_section != 0) {
    tdata->dynstrtab_hdr = *hdr;
    tdata->section_headers[shindex] = &tdata->dynstrtab_hdr;
    return _qel_elf_make_section_from_shdr(abfd, &tdata->dynstrtab_hdr, name, (int)shindex);
  }

  // The symbol table that uses these strings may come later in the file. Headers linking here are
  // processed now, and after each one the recorded tables show whether it was a symbol table.
  if ((tdata->symtab_section == 0 || tdata->dynsymtab_section == 0) && tdata->num_sections >= 2) {
    for (unsigned int i = 1; i < tdata->num_sections; i++) {
      elf_internal_shdr *h = tdata->section_headers[i];
      if (h->sh_link != shindex)
        continue;
      // A string table that links to itself would be processed within its own processing.
      if (i == shindex)
        return false;
      if (!process_header(abfd, i))
        return false;
      if (tdata->symtab_section == i) {
        tdata->strtab_section = shindex;
        tdata->strtab_hdr = *hdr;
        tdata->section_headers[shindex] = &tdata->strtab_hdr;
        return true;
      }
      if (tdata->dynsymtab_section == i) {
        tdata->dynstrtab_hdr = *hdr;
        tdata->section_headers[shindex] = &tdata->dynstrtab_hdr;
        return _qel_elf_make_section_from_shdr(abfd, &tdata->dynstrtab_hdr, name, (int)shindex);
      }
    }
  }
  // No symbol table claims the strings, so the section is kept like any other.
  return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
}

bool is_symbol_table_type(uint32_t type) {
  return type == SHT_SYMTAB || type == SHT_DYNSYM;
}

// Attaches a relocation table to the section it applies to, or keeps it as a plain section if it
// does not go with the static symbol table. Attached tables get no section of their own; they live
// on as rel_info or rela_info of the target.
bool relocation_section(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name) {
  elf_obj_data *tdata = elf_tdata(abfd);
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  unsigned int num_sec = tdata->num_sections;

  if (hdr->sh_entsize != (hdr->sh_type == SHT_REL ? bed->size_info->rel_size : bed->size_info->rela_size))
    return corrupt_header(abfd, shindex, name, "relocation entry size is wrong");

  // A bad link is reported, yet the contents are preserved as an ordinary section instead of
  // failing the file.
  if (hdr->sh_link >= num_sec) {
    _qel_error_handler("%B: invalid link %lu for reloc section %s (index %u)", abfd, (unsigned long)hdr->sh_link, name,
                       shindex);
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  }

  // Applies to relocatable objects whose link names something else than a symbol table. If the
  // file has exactly one symbol table, as with a link to section 3 where only section 7 is one,
  // the link is set to 7. With none or several there is no clear choice and it is left alone.
  if ((abfd->flags & (exec_p | ::dynamic)) == 0 &&
      !is_symbol_table_type(tdata->section_headers[hdr->sh_link]->sh_type)) {
    unsigned int found = 0;
    int count = 0;
    for (unsigned int i = 1; i < num_sec; i++)
      if (is_symbol_table_type(tdata->section_headers[i]->sh_type)) {
        if (count++ == 0)
          found = i;
      }
    if (count == 1)
      hdr->sh_link = found;
  }

  // Processing the symbol table first records its index, which the next test compares against.
  // Without it the result would depend on the order of the headers.
  if (is_symbol_table_type(tdata->section_headers[hdr->sh_link]->sh_type))
    if (!process_header(abfd, hdr->sh_link))
      return false;

  // These tables are kept as sections: relocations against the dynamic symbols, tables without a
  // target, and tables that claim to relocate another relocation table.
  if (hdr->sh_link != tdata->symtab_section || tdata->symtab_section == 0 || hdr->sh_info == 0 ||
      hdr->sh_info >= num_sec || tdata->section_headers[hdr->sh_info]->sh_type == SHT_REL ||
      tdata->section_headers[hdr->sh_info]->sh_type == SHT_RELA)
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);

  // The count below sizes every later relocation array: the table must lie
  // inside the file.
  if (!elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size))
    return corrupt_header(abfd, shindex, name, "relocation table lies beyond the end of the file");
  // The target may come later in the file, and the relocation data is stored in its section, so
  // that section has to exist before going on.
  if (!process_header(abfd, hdr->sh_info))
    return false;
  qel_section *target_sect = qel_section_from_elf_index(abfd, hdr->sh_info);
  if (target_sect == nullptr)
    return false;

  elf_section_data *esdt = elf_section_data_of(target_sect);
  // REL and RELA tables have separate slots, so a section may carry one of each. The assertion
  // below states that a slot is filled once.
  elf_reloc_data *rd = hdr->sh_type == SHT_RELA ? &esdt->rela_info : &esdt->rel_info;
  QEL_ASSERT("qel/elf", rd->hdr == nullptr);
  // The copy lives with the file and replaces the entry in the header table, so rel_info and the
  // table refer to the same header from here on.
  auto *hdr2 = static_cast<elf_internal_shdr *>(qel_alloc(abfd, sizeof(elf_internal_shdr)));
  if (hdr2 == nullptr)
    return false;
  *hdr2 = *hdr;
  rd->hdr = hdr2;
  rd->idx = (int)shindex;
  tdata->section_headers[shindex] = hdr2;
  // A RELA table of 96 bytes with entries of 24 bytes holds 4 relocations.
  uint64_t count = hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
  // Added rather than assigned, because a REL and a RELA table for the same section both
  // contribute. rd->count keeps the share of this table.
  target_sect->reloc_count += (unsigned int)count;
  rd->count = (unsigned int)count;
  target_sect->flags |= sec_reloc;
  // Nothing is decoded yet; the null pointer shows that the relocations still have to be read from
  // rel_filepos.
  target_sect->relocation = nullptr;
  target_sect->rel_filepos = (file_ptr)hdr->sh_offset;
  // An empty RELA table does not decide the relocation style of the section.
  if (hdr->sh_type == SHT_RELA && hdr->sh_size != 0)
    target_sect->use_rela_p = 1;
  abfd->flags |= has_relocs;
  return true;
}

// The section is made first and its link checked afterwards, since the link is needed to find the
// strings that the dynamic entries refer to.
bool dynamic_section(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (!_qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex))
    return false;
  if (hdr->sh_link >= tdata->num_sections) {
    // On these two architectures the reserved indices SHN_BEFORE and SHN_AFTER are accepted as
    // links. Any other index outside the table fails the header.
    if (abfd->arch_info->arch == arch_i386 || abfd->arch_info->arch == arch_sparc)
      return hdr->sh_link == SHN_BEFORE || hdr->sh_link == SHN_AFTER;
    return false;
  }
  elf_internal_shdr *linked = tdata->section_headers[hdr->sh_link];
  if (linked == nullptr)
    return false;
  if (linked->sh_type == SHT_STRTAB)
    return true;
  // Repair a link that does not name a string table.
  unsigned int newlink = 0;
  // The dynamic symbol table uses the same strings as the dynamic section. If it has not been
  // recorded yet, its header is searched for and its link is borrowed.
  if (tdata->dynsymtab_section != 0) {
    newlink = tdata->dynsymtab_hdr.sh_link;
  } else {
    for (unsigned int i = 1; i < tdata->num_sections; i++)
      if (tdata->section_headers[i]->sh_type == SHT_DYNSYM) {
        newlink = tdata->section_headers[i]->sh_link;
        break;
      }
  }
  if (newlink != 0) {
    hdr->sh_link = newlink;
    // Making the section above copied the header, so the repaired link has to be stored in that
    // copy too.
    elf_section_data_of(hdr->section)->own_shdr.sh_link = newlink;
  }
  return true;
}

// Makes the section of a group and ties it to the members made so far. Members made later attach
// themselves through setup_group, so the order of the headers in the file does not matter.
bool group_section(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name) {
  if (!is_valid_group_header(hdr))
    return corrupt_header(abfd, shindex, name, "group size or entry size is wrong");
  if (!_qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex))
    return false;
  elf_obj_data *tdata = elf_tdata(abfd);
  // Runs after the section exists, so read_groups can mark it link-once. When the groups were read
  // earlier the flags are set below.
  if (tdata->num_groups == 0 && !read_groups(abfd))
    return false;
  if (hdr->contents == nullptr)
    return true;
  elf_group_entry *table = group_table(hdr);
  if (table[0].flags & GRP_COMDAT)
    hdr->section->flags |= sec_link_once | sec_link_duplicates_discard;
  // One member that is already in the ring is enough as an entry point, since the others can be
  // reached from it.
  for (uint64_t k = group_entries(hdr) - 1; k >= 1; k--) {
    qel_section *s = table[k].shdr->section;
    if (s != nullptr && elf_next_in_group(s) != nullptr) {
      elf_section_data_of(hdr->section)->group_next = s;
      break;
    }
  }
  return true;
}

// Handles types without a case in the dispatcher. Attributes come first, then the back end, and
// what neither takes is judged by the reserved ranges of type numbers.
bool other_section(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  if (hdr->sh_type == SHT_ZAQ_ATTRIBUTES || hdr->sh_type == bed->obj_attrs_section_type) {
    if (!_qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex))
      return false;
    _qel_elf_parse_attributes(abfd, hdr);
    return true;
  }
  // False from the back end is not treated as an error at this point; the generic rules below
  // still get their turn.
  if (bed->section_from_shdr != nullptr && bed->section_from_shdr(abfd, hdr, name, (int)shindex))
    return true;

  uint32_t type = hdr->sh_type;
  if (type >= SHT_LOUSER) {
    // An application-specific section can be carried along as plain data, unless it takes memory
    // at run time: then its unknown meaning could matter to the program.
    if (hdr->sh_flags & SHF_ALLOC) {
      _qel_error_handler("%B: don't know how to handle allocated, application specific section `%s' [0x%8x]", abfd,
                         name, type);
      qel_set_error(error_bad_value);
      return false;
    }
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  }
  // Processor-specific types were offered to the back end above. One that it did not take cannot
  // be interpreted.
  if (type >= SHT_LOPROC && type <= SHT_HIPROC) {
    _qel_error_handler("%B: don't know how to handle processor specific section `%s' [0x%8x]", abfd, name, type);
    qel_set_error(error_bad_value);
    return false;
  }
  if (type >= SHT_LOOS && type <= SHT_HIOS) {
    // SHF_OS_NONCONFORMING says that the section needs special handling to be processed correctly,
    // so without knowledge of it the file is refused. Other OS-specific sections are kept as data.
    if (hdr->sh_flags & SHF_OS_NONCONFORMING) {
      _qel_error_handler("%B: don't know how to handle OS specific section `%s' [0x%8x]", abfd, name, type);
      qel_set_error(error_bad_value);
      return false;
    }
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  }
  _qel_error_handler("%B: don't know how to handle section `%s' [0x%8x]", abfd, name, type);
  qel_set_error(error_bad_value);
  return false;
}

bool dispatch_header(qel_file *abfd, elf_internal_shdr *hdr, unsigned int shindex, const char *name) {
  elf_obj_data *tdata = elf_tdata(abfd);
  switch (hdr->sh_type) {
  // Null headers, including the reserved entry 0, succeed without a section. Bad group entries
  // that are mapped to index 0 rely on that header being harmless.
  case SHT_NULL: return true;
  case SHT_PROGBITS:
  case SHT_HASH:
  case SHT_NOTE:
  case SHT_NOBITS:
  case SHT_INIT_ARRAY:
  case SHT_FINI_ARRAY:
  case SHT_PREINIT_ARRAY:
  case SHT_ZAQ_HASH:
  case SHT_ZAQ_LIBLIST:
  // Relative relocations packed by newer linkers are kept as plain data.
  case SHT_RELR: return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  case SHT_DYNAMIC: return dynamic_section(abfd, hdr, shindex, name);
  case SHT_SYMTAB: return record_symbol_table(abfd, hdr, shindex, name, false);
  case SHT_DYNSYM: return record_symbol_table(abfd, hdr, shindex, name, true);
  case SHT_SYMTAB_SHNDX:
    // Visited twice in the usual case: once from record_symbol_table, and once when its own turn
    // comes.
    if (tdata->symtab_shndx_section == shindex)
      return true;
    QEL_ASSERT("qel/elf", tdata->symtab_shndx_section == 0);
    tdata->symtab_shndx_section = shindex;
    tdata->symtab_shndx_hdr = *hdr;
    // No section is made; the table is used through tdata by the symbol reader.
    tdata->section_headers[shindex] = &tdata->symtab_shndx_hdr;
    return true;
  case SHT_STRTAB: return string_table_section(abfd, hdr, shindex, name);
  case SHT_REL:
  case SHT_RELA: return relocation_section(abfd, hdr, shindex, name);
  case SHT_ZAQ_verdef:
    // Version sections are recorded by index and header copy for _qel_elf_slurp_version_tables,
    // and are also made into ordinary sections. An index of 0 there means that the file has none.
    tdata->dynverdef_section = shindex;
    tdata->dynverdef_hdr = *hdr;
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  case SHT_ZAQ_verneed:
    tdata->dynverref_section = shindex;
    tdata->dynverref_hdr = *hdr;
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  case SHT_ZAQ_versym:
    // The versions run parallel to the dynamic symbols, one record for each, so a different entry
    // size would break that pairing.
    if (hdr->sh_entsize != sizeof(Elf_External_Versym))
      return corrupt_header(abfd, shindex, name, "version symbol entry size is wrong");
    tdata->dynversym_section = shindex;
    tdata->dynversym_hdr = *hdr;
    return _qel_elf_make_section_from_shdr(abfd, hdr, name, (int)shindex);
  case SHT_GROUP: return group_section(abfd, hdr, shindex, name);
  default: return other_section(abfd, hdr, shindex, name);
  }
}

bool process_header(qel_file *abfd, unsigned int shindex) {
  return qel_section_from_shdr(abfd, shindex);
}

}  // namespace

// Far more than any sound file needs (a relocation table, its target, its
// symbol table, that table's strings and extended indices).
constexpr unsigned int max_header_nesting = 32;

// Processes one header, which may pull in the headers it depends on first. Calling it again for
// the same header is harmless: the handlers recognize what they have made or recorded.
bool qel_section_from_shdr(qel_file *abfd, unsigned int shindex) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (shindex >= tdata->num_sections)
    return false;
  elf_internal_shdr *hdr = tdata->section_headers[shindex];
  const char *name = qel_elf_string_from_elf_section(abfd, tdata->header.e_shstrndx, hdr->sh_name);
  if (name == nullptr)
    return false;

  // Processing one header may process the headers it links to; a chain of
  // links that comes back to a header still being processed is a corrupt file.
  // A chain without a cycle is bounded too: sound files nest a handful of
  // headers (relocations, their symbol table, its extended indices), and a
  // crafted chain through thousands of headers must not exhaust the stack.
  unsigned char *busy = tdata->being_processed;
  // The array is provided by the caller of the whole pass; without it neither cycles nor depth are
  // tracked.
  if (busy != nullptr) {
    // For example, relocation table 4 that names section 6 as its target while processing 6 leads
    // back to 4 is caught here, since 4 is still marked.
    if (busy[shindex]) {
      _qel_error_handler("%B: section header links form a cycle at section [%u] `%s'", abfd, shindex, name);
      qel_set_error(error_bad_value);
      return false;
    }
    if (tdata->processing_depth >= max_header_nesting) {
      _qel_error_handler("%B: section header links nest too deeply at section [%u] `%s'", abfd, shindex, name);
      qel_set_error(error_bad_value);
      return false;
    }
    busy[shindex] = 1;
    tdata->processing_depth++;
  }
  bool ok = dispatch_header(abfd, hdr, shindex, name);
  if (busy != nullptr) {
    // Cleared on success and on failure alike: the mark means "on the current chain" and not
    // "done", and a finished header may well be reached again through another link.
    busy[shindex] = 0;
    tdata->processing_depth--;
  }
  return ok;
}

// ---- Section setup once all sections exist ----

bool _qel_elf_setup_sections(qel_file *abfd) {
  elf_obj_data *tdata = elf_tdata(abfd);
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // Problems are collected, so that all bad links and group members are reported in one run.
  bool result = true;

  for (qel_section *s = abfd->sections; s != nullptr; s = s->next) {
    elf_section_data *d = elf_section_data_of(s);
    if ((d->own_shdr.sh_flags & SHF_LINK_ORDER) == 0)
      continue;
    unsigned int elfsec = d->own_shdr.sh_link;
    // A missing link gives a warning through the back end, if it has a handler, and does not fail
    // the file.
    if (elfsec == 0) {
      if (bed->link_order_error_handler != nullptr)
        bed->link_order_error_handler("%B: warning: sh_link not set for section `%A'", abfd, s);
    } else if (elfsec < tdata->num_sections && tdata->section_headers[elfsec]->section != nullptr) {
      // Links are resolved only now because the section linked to may have been made after the one
      // that carries the link.
      d->link_section = tdata->section_headers[elfsec]->section;
    } else {
      _qel_error_handler("%B: sh_link [%d] in section `%A' is incorrect", s->owner, s, elfsec);
      d->link_section = nullptr;
      result = false;
    }
  }

  // A value of -1, for a file without groups, skips the loop.
  for (int i = 0; i < tdata->num_groups; i++) {
    elf_internal_shdr *shdr = tdata->group_headers[i];
    if (shdr->contents == nullptr || shdr->section == nullptr)
      continue;
    elf_group_entry *table = group_table(shdr);
    uint64_t n = group_entries(shdr);
    for (uint64_t k = 1; k < n; k++) {
      elf_internal_shdr *member = table[k].shdr;
      if (member->section != nullptr) {
        // Gives each member a way back to its group section, which global_signature_index follows
        // when output groups are written.
        elf_section_data_of(member->section)->group_section = shdr->section;
      } else if (member->sh_type == SHT_REL || member->sh_type == SHT_RELA) {
        // A relocation table that is attached to its target has no section, so its word is taken
        // off the group. A group of 16 bytes (flags and 3 members) with one such table shrinks to
        // 12.
        shdr->section->size -= 4;
      } else {
        const char *mname = qel_elf_string_from_elf_section(abfd, tdata->header.e_shstrndx, member->sh_name);
        _qel_error_handler("%B: unknown [%d] section `%s' in group [%s]", abfd, (int)member->sh_type,
                           mname != nullptr ? mname : "", shdr->section->name);
        // A member of another kind without a section would leave the group listing something that
        // does not exist.
        result = false;
      }
    }
  }
  return result;
}

// True for members of a ring and also for a group section itself once it points into one.
bool qel_elf_is_group_section(qel_file *, const qel_section *sec) {
  return sec->format_data != nullptr && elf_next_in_group(sec) != nullptr;
}

bool qel_elf_discard_group(qel_file *, qel_section *group) {
  // The group and every member of its ring leave the output together.
  group->output_section = qel_abs_section_ptr;
  if (group->format_data == nullptr)
    return true;
  qel_section *first = elf_next_in_group(group);
  // The group section is not part of the ring but points to one of its members. The walk ends on
  // returning to that member, or at a null link if the ring is not closed.
  for (qel_section *s = first; s != nullptr;) {
    s->output_section = qel_abs_section_ptr;
    s = elf_next_in_group(s);
    if (s == first)
      break;
  }
  return true;
}

bool elf_merge_private_data_true(qel_file *, qel_file *) {
  return true;
}

// Brings group sections and members into agreement after some of them were dropped from the
// output. The marker for dropped sections is passed in, because a null output section and a
// special section are both used for that.
bool _qel_elf_fixup_group_sections(qel_file *ibfd, qel_section *discarded) {
  for (qel_section *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
    if (elf_section_type(isec) != SHT_GROUP || elf_next_in_group(isec) == nullptr)
      continue;
    qel_section *first = elf_next_in_group(isec);
    qel_section *s = first;
    qel_size removed = 0;
    while (s != nullptr) {
      // The group stays but this member goes: its 4-byte index has to be taken off the group's
      // size.
      if (s->output_section == discarded && isec->output_section != discarded) {
        removed += 4;
      } else if (s->output_section != discarded && isec->output_section == discarded) {
        // The group goes but the member stays. Its output section must no longer claim to be in a
        // group, or the output would have SHF_GROUP without a group that lists it.
        if (s->output_section != nullptr && s->output_section->format_data != nullptr) {
          elf_section_data_of(s->output_section)->own_shdr.sh_flags &= ~SHF_GROUP;
          elf_section_data_of(s->output_section)->group_name.name = nullptr;
        }
      }
      s = elf_next_in_group(s);
      if (s == first)
        break;
    }
    if (removed != 0) {
      if (discarded != nullptr) {
        // The original size is remembered once and the new size is computed from it, so a repeated
        // call does not subtract the same members twice: 16 bytes with one member gone gives 12
        // each time.
        if (isec->rawsize == 0)
          isec->rawsize = isec->size;
        isec->size = isec->rawsize - removed;
      } else if (isec->output_section != nullptr) {
        // With a null marker the size to be written is that of the output section, so the
        // reduction is made there.
        isec->output_section->size -= removed;
      }
    }
  }
  return true;
}

namespace {

// A group whose member ring does not fill the size it was given (members of
// a corrupt input group, or sized apart from the ring): reported, not
// written.
void group_members_mismatch(qel_file *abfd, qel_section *sec, bool *failedptr) {
  _qel_error_handler("%B: section group %A does not match the size of its members", abfd, sec);
  qel_set_error(error_bad_value);
  *failedptr = true;
}

// The output index of the global symbol that names a group of a
// relocatable link: the ELF linker wrote it and left its index in the hash
// entry of the input group's naming symbol. 0 when the input says nothing
// usable (the entry is missing or was not written).
uint32_t global_signature_index(qel_section *sec) {
  // An output group has members but no direct link to the input group, so the way goes through a
  // member and the group_section set by _qel_elf_setup_sections.
  qel_section *member = elf_next_in_group(sec);
  qel_section *igroup = member != nullptr ? elf_section_data_of(member)->group_section : nullptr;
  if (igroup == nullptr || igroup->owner == nullptr || !is_elf_file(igroup->owner))
    return 0;
  qel_file *input = igroup->owner;
  elf_obj_data *itdata = elf_tdata(input);
  uint64_t symndx = elf_section_data_of(igroup)->own_shdr.sh_info;
  // Hash entries exist for global symbols only and are counted from the first of them: with 10
  // local symbols, symbol 14 is entry 4. If the symbol table is marked as bad, locals and globals
  // are mixed and the array covers it from symbol 0.
  uint64_t first_global = itdata->bad_symtab ? 0 : itdata->symtab_hdr.sh_info;
  unsigned int sym_size = elf_size_of(input)->sym_size;
  uint64_t nsyms = sym_size != 0 ? itdata->symtab_hdr.sh_size / sym_size : 0;
  elf_link_hash_entry **hashes = elf_sym_hashes(input);
  // The index comes from an input header, so both ends are checked before it is used to subscript
  // the array.
  if (hashes == nullptr || symndx < first_global || symndx >= nsyms || hashes[symndx - first_global] == nullptr)
    return 0;
  // The entry may stand for another symbol, and the output index is stored in the one at the end
  // of that chain.
  elf_link_hash_entry *h = elf_follow_link(hashes[symndx - first_global]);
  return h->indx >= 0 ? (uint32_t)h->indx : 0;
}

}  // namespace

// Written as a callback for a walk over sections: failure goes through the bool behind
// failedptrarg, and once that is set the remaining calls do nothing.
void qel_elf_set_group_contents(qel_file *abfd, qel_section *sec, void *failedptrarg) {
  bool *failedptr = static_cast<bool *>(failedptrarg);
  // Requires sec_group without sec_linker_created, so groups that the linker made itself are left
  // out.
  if ((sec->flags & (sec_group | sec_linker_created)) != sec_group || *failedptr)
    return;
  elf_section_data *d = elf_section_data_of(sec);
  elf_obj_data *tdata = elf_tdata(abfd);

  // No signature has been chosen yet. The symbol recorded for the group is preferred; if it is
  // missing or has no output index, the section symbol of the group section names it.
  if (d->own_shdr.sh_info == 0) {
    unsigned long symindx = 0;
    elf_symbol *igroup = d->group_name.id;
    if (igroup != nullptr && igroup->symbol.udata.i != 0)
      symindx = igroup->symbol.udata.i;
    if (symindx == 0) {
      if (tdata->section_symbols == nullptr) {
        QEL_ASSERT("qel/elf", false);
      } else if (sec->index >= 0 && sec->index < tdata->num_section_syms &&
                 tdata->section_symbols[sec->index] != nullptr) {
        symindx = tdata->section_symbols[sec->index]->udata.i;
      }
    }
    d->own_shdr.sh_info = (uint32_t)symindx;
  } else if (d->own_shdr.sh_info == elf_group_signature_global) {
    // This marker was a placeholder, as the index of a global symbol is known only after the
    // symbols have been written.
    d->own_shdr.sh_info = global_signature_index(sec);
  }

  // Contents that exist already mean that the ring holds output sections. Otherwise it holds input
  // sections, and each one is translated to its output section in the loop below.
  bool gas = true;
  if (sec->contents == nullptr) {
    gas = false;
    sec->contents = static_cast<unsigned char *>(qel_alloc(abfd, sec->size));
    // The header has to refer to the same buffer so that the words stored below are what gets
    // written.
    d->own_shdr.contents = sec->contents;
    if (sec->contents == nullptr) {
      *failedptr = true;
      return;
    }
  }

  // Filled from the end towards the front. With 12 bytes and two members the indices go to offsets
  // 8 and 4, and offset 0 is left for the flags.
  unsigned char *loc = sec->contents + sec->size;
  qel_section *first = elf_next_in_group(sec);
  qel_section *elt = first;
  while (elt != nullptr) {
    qel_section *s = elt;
    if (!gas)
      s = s->output_section;
    // Members that were dropped have no index in the output and take no word; the group's size
    // must already have been reduced for them.
    if (s != nullptr && s != qel_abs_section_ptr) {
      // Never write in front of the flag word, whatever the ring holds.
      if (loc < sec->contents + 8) {
        group_members_mismatch(abfd, sec, failedptr);
        return;
      }
      loc -= 4;
      elf_put_32(abfd, (uint64_t)elf_section_data_of(s)->elf_index, loc);
    }
    elt = elf_next_in_group(elt);
    if (elt == first)
      break;
  }
  // All words behind the flags have to be used. A larger remainder means that the size counts
  // members which the ring does not have.
  if (loc != sec->contents + 4) {
    group_members_mismatch(abfd, sec, failedptr);
    return;
  }
  // Written last, so a group that failed the checks above does not get a flag word.
  elf_put_32(abfd, (sec->flags & sec_link_once) ? GRP_COMDAT : 0, sec->contents);
}

// ---- Symbols ----

elf_internal_sym *qel_elf_get_elf_syms(qel_file *ibfd, elf_internal_shdr *symtab_hdr, size_t symcount, size_t symoffset,
                                       elf_internal_sym *intsym_buf, void *extsym_buf,
                                       Elf_External_Sym_Shndx *extshndx_buf) {
  // A file without ELF data here is an error in the calling program and not in the input, hence
  // the abort.
  if (ibfd->target->flavour != flavour_elf || ibfd->tdata == nullptr)
    _qel_abort("qel/elf", __LINE__, "qel_elf_get_elf_syms");
  // Nothing to read: the caller's buffer comes back unchanged, which is null if none was given.
  // Callers asking for zero symbols cannot take null as a failure.
  if (symcount == 0)
    return intsym_buf;

  const elf_backend_data *bed = get_elf_backend_data(ibfd);
  elf_obj_data *tdata = elf_tdata(ibfd);
  const size_t extsym_size = bed->size_info->sym_size;

  // The run asked for must lie inside the table, and the table inside the
  // file, before anything is allocated for it.
  uint64_t table_count = extsym_size != 0 ? symtab_hdr->sh_size / extsym_size : 0;
  // Compared by subtraction so that the sum cannot overflow. In a table of 100 symbols, offset 98
  // with count 3 is refused because just 2 remain.
  if (symoffset > table_count || symcount > table_count - symoffset) {
    _qel_error_handler("%B: symbol index %lu is beyond the symbol table", ibfd,
                       (unsigned long)(symoffset + symcount - 1));
    qel_set_error(error_bad_value);
    return nullptr;
  }

  elf_internal_shdr *shndx_hdr = nullptr;
  // The extended indices that were recorded belong to the static symbol table. They are applied
  // when the caller passes that very header, not a copy of it.
  if (symtab_hdr == &tdata->symtab_hdr && tdata->symtab_shndx_hdr.sh_size != 0)
    shndx_hdr = &tdata->symtab_shndx_hdr;

  void *alloc_ext = nullptr;
  void *alloc_extshndx = nullptr;
  const Elf_External_Sym_Shndx *extshndx = nullptr;
  elf_internal_sym *alloc_intsym = nullptr;
  elf_internal_sym *result = nullptr;

  // The position follows from the checks above: the run starts symoffset records into the table.
  // Whether the table itself lies in the file is tested next.
  uint64_t pos = symtab_hdr->sh_offset + symoffset * extsym_size;
  uint64_t amt = (uint64_t)symcount * extsym_size;
  if (!elf_fits_in_file(ibfd, pos, amt))
    return nullptr;
  // The records are converted where the file is mapped (a caller's
  // external buffer is scratch space only); otherwise they are read.
  const void *extsyms;
  extsyms = elf_mapped_at(ibfd, pos, amt);
  if (extsyms == nullptr) {
    // Scratch memory is allocated only if there is no mapping and the caller brought no buffer.
    // alloc_ext remembers it separately, so a buffer of the caller is not freed at the end.
    if (extsym_buf == nullptr) {
      alloc_ext = qel_malloc(amt);
      extsym_buf = alloc_ext;
    }
    if (extsym_buf == nullptr || !elf_read_at(ibfd, pos, extsym_buf, amt))
      goto out;
    extsyms = extsym_buf;
  }

  if (shndx_hdr != nullptr) {
    // The two tables run in parallel, so the same symbol offset applies to both, each with its own
    // record size.
    uint64_t spos = shndx_hdr->sh_offset + symoffset * sizeof(Elf_External_Sym_Shndx);
    uint64_t samt = (uint64_t)symcount * sizeof(Elf_External_Sym_Shndx);
    if (symoffset + symcount > shndx_hdr->sh_size / sizeof(Elf_External_Sym_Shndx)) {
      // A short extended-index table serves only the symbols it covers.
      shndx_hdr = nullptr;
    } else {
      if (!elf_fits_in_file(ibfd, spos, samt))
        goto out;
      extshndx = reinterpret_cast<const Elf_External_Sym_Shndx *>(elf_mapped_at(ibfd, spos, samt));
      if (extshndx == nullptr) {
        if (extshndx_buf == nullptr) {
          alloc_extshndx = qel_malloc(samt);
          extshndx_buf = static_cast<Elf_External_Sym_Shndx *>(alloc_extshndx);
        }
        if (extshndx_buf == nullptr || !elf_read_at(ibfd, spos, extshndx_buf, samt)) {
          intsym_buf = nullptr;
          goto out;
        }
        extshndx = extshndx_buf;
      }
    }
  }

  // Without a buffer from the caller the result is allocated here and the caller has to free it.
  // With one, the caller's own pointer is returned.
  if (intsym_buf == nullptr) {
    alloc_intsym = static_cast<elf_internal_sym *>(qel_malloc2(symcount, sizeof(elf_internal_sym)));
    intsym_buf = alloc_intsym;
    if (intsym_buf == nullptr)
      goto out;
  }

  {
    const auto *esym = static_cast<const unsigned char *>(extsyms);
    const Elf_External_Sym_Shndx *shndx = shndx_hdr != nullptr ? extshndx : nullptr;
    // The class's own converter takes the whole run at once.
    size_t done = 0;
    if (bed->size_info->swap_symbol_in == qel_elf64_swap_symbol_in)
      done = qel_elf64_swap_symbols_in(ibfd, esym, shndx, intsym_buf, symcount);
    else if (bed->size_info->swap_symbol_in == qel_elf32_swap_symbol_in)
      done = qel_elf32_swap_symbols_in(ibfd, esym, shndx, intsym_buf, symcount);
    // The bulk converter reports how many symbols it handled. The loop continues from there one by
    // one, which also finds and names the symbol that could not be converted.
    esym += done * extsym_size;
    if (shndx != nullptr)
      shndx += done;
    for (size_t i = done; i < symcount; i++, esym += extsym_size) {
      if (!bed->size_info->swap_symbol_in(ibfd, esym, shndx, intsym_buf + i)) {
        _qel_error_handler("%B symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", ibfd,
                           (unsigned long)(symoffset + i));
        qel_set_error(error_bad_value);
        // Frees only what was allocated here; the pointer is null if the caller supplied the
        // buffer.
        free(alloc_intsym);
        intsym_buf = nullptr;
        goto out;
      }
      if (shndx != nullptr)
        shndx++;
    }
  }
  // Set only when all symbols were converted, so each jump to the exit before this returns null.
  result = intsym_buf;

out:
  // Both successful and failed runs pass here. Either pointer may be null, which free ignores.
  free(alloc_ext);
  free(alloc_extshndx);
  return result;
}

// Gives a name suitable for messages and signatures: a failed lookup yields "(null)" instead of a
// null pointer. sym_sec is optional and supplies its name when the symbol's own is empty.
const char *qel_elf_sym_name(qel_file *abfd, elf_internal_shdr *symtab_hdr, elf_internal_sym *isym,
                             qel_section *sym_sec) {
  elf_obj_data *tdata = elf_tdata(abfd);
  unsigned int iname = isym->st_name;
  unsigned int shindex = symtab_hdr->sh_link;
  // Section symbols usually have no name of their own. The name of the section they stand for is
  // used, and that comes from the section-name table instead of the symbol's string table.
  if (iname == 0 && ELF_ST_TYPE(isym->st_info) == STT_SECTION && isym->st_shndx < tdata->num_sections) {
    iname = tdata->section_headers[isym->st_shndx]->sh_name;
    shindex = tdata->header.e_shstrndx;
  }
  const char *name = qel_elf_string_from_elf_section(abfd, shindex, iname);
  if (name == nullptr)
    name = "(null)";
  else if (sym_sec != nullptr && *name == '\0')
    name = sym_sec->name;
  return name;
}

// The symbol index of an empty slot of a sym_cache.
constexpr unsigned long sym_cache_empty = ~0ul;

elf_internal_sym *qel_sym_from_r_symndx(sym_cache *cache, qel_file *abfd, unsigned long r_symndx) {
  // Each symbol has one possible slot, chosen by the remainder. With 32 slots, for example,
  // symbols 5 and 37 would share slot 5 and replace each other.
  unsigned int ent = r_symndx % LOCAL_SYM_CACHE_SIZE;
  if (cache->owner != abfd || cache->indx[ent] != r_symndx) {
    if (cache->owner != abfd) {
      cache->owner = abfd;
      // Symbol numbers have a meaning only within one file, so a change of file empties all slots.
      // They cannot be reset to 0, since 0 is a valid symbol number.
      for (unsigned long &i : cache->indx)
        i = sym_cache_empty;
    }
    // Room for one record of the larger class, so a lookup needs no heap memory for either class.
    unsigned char esym[sizeof(Elf64_External_Sym)];
    Elf_External_Sym_Shndx eshndx;
    if (qel_elf_get_elf_syms(abfd, &elf_tdata(abfd)->symtab_hdr, 1, r_symndx, &cache->sym[ent], esym, &eshndx) ==
        nullptr)
      return nullptr;
    // The slot is labelled after the read succeeded, so a failed read is not recorded under the
    // new number.
    cache->indx[ent] = r_symndx;
  }
  // Points into the cache: it stays valid until a symbol with the same remainder, or one of
  // another file, is looked up.
  return &cache->sym[ent];
}

// The hash function of the standard ELF hash section. Its result is stored in files and compared
// by the dynamic loader, so it must not change.
unsigned long qel_elf_hash(const char *namearg) {
  const auto *name = reinterpret_cast<const unsigned char *>(namearg);
  uint32_t h = 0;
  unsigned char ch;
  while ((ch = *name++) != '\0') {
    // For "ab" the value goes from 0x61 to 0x610 + 0x62 = 0x672.
    h = (h << 4) + ch;
    uint32_t g = h & 0xf0000000u;
    if (g != 0) {
      // The top four bits are folded back into the lower part and then cleared, so the result
      // stays within 28 bits.
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h;
}

unsigned long qel_elf_zaq_hash(const char *namearg) {
  const auto *name = reinterpret_cast<const unsigned char *>(namearg);
  // The start value and the factor 33, written as a shift and an addition, are part of the file
  // format. For "a" the result is 5381 * 33 + 97 = 177670. Arithmetic wraps at 32 bits by design.
  uint32_t h = 5381;
  unsigned char ch;
  // Characters are read as unsigned; with a signed char, names with bytes above 127 would hash
  // differently from one platform to another.
  while ((ch = *name++) != '\0')
    h = (h << 5) + h + ch;
  return h;
}

qel_symbol *_qel_elf_make_empty_symbol(qel_file *abfd) {
  auto *newsym = static_cast<elf_symbol *>(qel_zalloc(abfd, sizeof(elf_symbol)));
  if (newsym == nullptr)
    return nullptr;
  // The generic symbol is embedded in a larger ELF symbol, and code such as
  // _qel_elf_maybe_function_sym casts back to it. ELF symbols therefore have to be made here and
  // not as bare qel_symbol objects.
  newsym->symbol.owner = abfd;
  return &newsym->symbol;
}

// ---- Symbol versions ----

void _qel_elf_swap_verdef_in(qel_file *abfd, const Elf_External_Verdef *src, elf_internal_verdef *dst) {
  // Fields are fetched one at a time through accessors taking the file, so the byte order is that
  // of the file and not of the host. vd_aux and vd_next are distances from the start of this
  // record, not offsets in the section.
  dst->vd_version = elf_get_16(abfd, src->vd_version);
  dst->vd_flags = elf_get_16(abfd, src->vd_flags);
  dst->vd_ndx = elf_get_16(abfd, src->vd_ndx);
  dst->vd_cnt = elf_get_16(abfd, src->vd_cnt);
  dst->vd_hash = elf_get_32(abfd, src->vd_hash);
  dst->vd_aux = elf_get_32(abfd, src->vd_aux);
  dst->vd_next = elf_get_32(abfd, src->vd_next);
}

// Mirror image of the reader above; a field changed in one has to be changed in the other, or
// records will not survive being read and written.
void _qel_elf_swap_verdef_out(qel_file *abfd, const elf_internal_verdef *src, Elf_External_Verdef *dst) {
  elf_put_16(abfd, src->vd_version, dst->vd_version);
  elf_put_16(abfd, src->vd_flags, dst->vd_flags);
  elf_put_16(abfd, src->vd_ndx, dst->vd_ndx);
  elf_put_16(abfd, src->vd_cnt, dst->vd_cnt);
  elf_put_32(abfd, src->vd_hash, dst->vd_hash);
  elf_put_32(abfd, src->vd_aux, dst->vd_aux);
  elf_put_32(abfd, src->vd_next, dst->vd_next);
}

void _qel_elf_swap_verdaux_in(qel_file *abfd, const Elf_External_Verdaux *src, elf_internal_verdaux *dst) {
  // vda_name is an offset in the string table. The caller turns it into vda_nodename, because the
  // linked table is not known here.
  dst->vda_name = elf_get_32(abfd, src->vda_name);
  dst->vda_next = elf_get_32(abfd, src->vda_next);
}

void _qel_elf_swap_verdaux_out(qel_file *abfd, const elf_internal_verdaux *src, Elf_External_Verdaux *dst) {
  elf_put_32(abfd, src->vda_name, dst->vda_name);
  elf_put_32(abfd, src->vda_next, dst->vda_next);
}

void _qel_elf_swap_verneed_in(qel_file *abfd, const Elf_External_Verneed *src, elf_internal_verneed *dst) {
  // Only the fields stored in the file are filled in. The owner, file name and chain pointers are
  // added by read_version_needs.
  dst->vn_version = elf_get_16(abfd, src->vn_version);
  dst->vn_cnt = elf_get_16(abfd, src->vn_cnt);
  dst->vn_file = elf_get_32(abfd, src->vn_file);
  dst->vn_aux = elf_get_32(abfd, src->vn_aux);
  dst->vn_next = elf_get_32(abfd, src->vn_next);
}

void _qel_elf_swap_verneed_out(qel_file *abfd, const elf_internal_verneed *src, Elf_External_Verneed *dst) {
  elf_put_16(abfd, src->vn_version, dst->vn_version);
  elf_put_16(abfd, src->vn_cnt, dst->vn_cnt);
  elf_put_32(abfd, src->vn_file, dst->vn_file);
  elf_put_32(abfd, src->vn_aux, dst->vn_aux);
  elf_put_32(abfd, src->vn_next, dst->vn_next);
}

void _qel_elf_swap_vernaux_in(qel_file *abfd, const Elf_External_Vernaux *src, elf_internal_vernaux *dst) {
  dst->vna_hash = elf_get_32(abfd, src->vna_hash);
  dst->vna_flags = elf_get_16(abfd, src->vna_flags);
  // vna_other is the version index by which symbols refer to this requirement; read_version_needs
  // tracks the highest one.
  dst->vna_other = elf_get_16(abfd, src->vna_other);
  dst->vna_name = elf_get_32(abfd, src->vna_name);
  dst->vna_next = elf_get_32(abfd, src->vna_next);
}

void _qel_elf_swap_vernaux_out(qel_file *abfd, const elf_internal_vernaux *src, Elf_External_Vernaux *dst) {
  elf_put_32(abfd, src->vna_hash, dst->vna_hash);
  elf_put_16(abfd, src->vna_flags, dst->vna_flags);
  elf_put_16(abfd, src->vna_other, dst->vna_other);
  elf_put_32(abfd, src->vna_name, dst->vna_name);
  elf_put_32(abfd, src->vna_next, dst->vna_next);
}

void _qel_elf_swap_versym_in(qel_file *abfd, const Elf_External_Versym *src, unsigned short *dst) {
  *dst = elf_get_16(abfd, src->vs_vers);
}

void _qel_elf_swap_versym_out(qel_file *abfd, unsigned short src, Elf_External_Versym *dst) {
  elf_put_16(abfd, src, dst->vs_vers);
}

namespace {

// The record of type T at `offset` of a version section, or null when the
// section does not hold all of it.
template <typename T> const T *version_record(qel_span section, uint64_t offset) {
  // The span checks offset and size together, so a caller can follow offsets taken from the file
  // and has to test just for null.
  return reinterpret_cast<const T *>(section.at(offset, sizeof(T)));
}

bool read_version_needs(qel_file *abfd, unsigned int *freeidx) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_shdr *hdr = &tdata->dynverref_hdr;
  uint64_t size = hdr->sh_size;
  unsigned char *contents = nullptr;

  // Each need takes at least one record in the section.
  if (hdr->sh_info > size / sizeof(Elf_External_Verneed) && hdr->sh_info != 0) {
    // The count is checked before it sizes an array: a section of 64 bytes cannot hold more than 4
    // records of 16 bytes.
    qel_set_error(error_bad_value);
    goto error_return;
  }
  // At least one element is allocated, so a null pointer means lack of memory and not an empty
  // table.
  tdata->verrefs = static_cast<elf_internal_verneed *>(
      qel_zalloc2(abfd, hdr->sh_info ? hdr->sh_info : 1, sizeof(elf_internal_verneed)));
  if (tdata->verrefs == nullptr)
    goto error_return;
  tdata->verref_count = hdr->sh_info;

  // Read into temporary memory. What has to last is converted into the arrays, and the names point
  // into the string table.
  contents = elf_read_malloc(abfd, hdr->sh_offset, size);
  if (contents == nullptr)
    goto error_return;
  {
    const qel_span section{contents, size};
    uint64_t off = 0;
    for (unsigned int i = 0; i < hdr->sh_info; i++) {
      const auto *xneed = version_record<Elf_External_Verneed>(section, off);
      if (xneed == nullptr) {
        qel_set_error(error_bad_value);
        goto error_return;
      }
      elf_internal_verneed *iverneed = tdata->verrefs + i;
      _qel_elf_swap_verneed_in(abfd, xneed, iverneed);
      iverneed->vn_owner = abfd;
      // The header's sh_link names the string table, for the file names here and for the version
      // names below.
      iverneed->vn_filename = qel_elf_string_from_elf_section(abfd, hdr->sh_link, iverneed->vn_file);
      if (iverneed->vn_filename == nullptr)
        goto error_return;
      if (iverneed->vn_cnt != 0) {
        // Every auxiliary record takes 16 bytes of the section.
        if (iverneed->vn_cnt > size / sizeof(Elf_External_Vernaux)) {
          qel_set_error(error_bad_value);
          goto error_return;
        }
        iverneed->vn_auxptr =
            static_cast<elf_internal_vernaux *>(qel_zalloc2(abfd, iverneed->vn_cnt, sizeof(elf_internal_vernaux)));
        if (iverneed->vn_auxptr == nullptr)
          goto error_return;
      }
      // The auxiliary records are found relative to their need record. The count ends each loop,
      // so a next offset of 0 rereads the same record and cannot cause an endless loop.
      uint64_t aoff = off + iverneed->vn_aux;
      for (unsigned int j = 0; j < iverneed->vn_cnt; j++) {
        const auto *xaux = version_record<Elf_External_Vernaux>(section, aoff);
        if (xaux == nullptr) {
          qel_set_error(error_bad_value);
          goto error_return;
        }
        elf_internal_vernaux *ivernaux = iverneed->vn_auxptr + j;
        _qel_elf_swap_vernaux_in(abfd, xaux, ivernaux);
        ivernaux->vna_nodename = qel_elf_string_from_elf_section(abfd, hdr->sh_link, ivernaux->vna_name);
        if (ivernaux->vna_nodename == nullptr)
          goto error_return;
        // In memory the chain follows the array, so its links do not depend on the offsets stored
        // in the file.
        ivernaux->vna_nextptr = j + 1 < iverneed->vn_cnt ? ivernaux + 1 : nullptr;
        // Collects the highest index in use; the caller needs it to pick a free one for the
        // default version.
        if (ivernaux->vna_other > *freeidx)
          *freeidx = ivernaux->vna_other;
        aoff += ivernaux->vna_next;
      }
      iverneed->vn_nextref = i + 1 < hdr->sh_info ? iverneed + 1 : nullptr;
      off += iverneed->vn_next;
    }
  }
  free(contents);
  return true;

error_return:
  // The arrays belong to the file's memory and are not freed singly. Dropping the pointer and the
  // count keeps others from using a half-filled table.
  tdata->verrefs = nullptr;
  tdata->verref_count = 0;
  free(contents);
  return false;
}

bool read_version_definitions(qel_file *abfd, bool default_imported_symver, unsigned int *freeidx,
                              unsigned int *maxidx) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_shdr *hdr = &tdata->dynverdef_hdr;
  uint64_t size = hdr->sh_size;
  // Allocated first, so each later exit has to free it, on success as well.
  unsigned char *contents = elf_read_malloc(abfd, hdr->sh_offset, size);
  if (contents == nullptr)
    return false;
  const qel_span section{contents, size};
  if (hdr->sh_info != 0 && hdr->sh_info > size / sizeof(Elf_External_Verdef)) {
    qel_set_error(error_bad_value);
    free(contents);
    return false;
  }

  // First pass: the highest index.
  *maxidx = 0;
  {
    uint64_t off = 0;
    for (unsigned int i = 0; i < hdr->sh_info; i++) {
      const auto *xdef = version_record<Elf_External_Verdef>(section, off);
      if (xdef == nullptr) {
        qel_set_error(error_bad_value);
        free(contents);
        return false;
      }
      elf_internal_verdef iverdefmem;
      _qel_elf_swap_verdef_in(abfd, xdef, &iverdefmem);
      // The array is addressed by version index, so its size depends on the highest index and not
      // on the number of records. The mask removes the hidden bit.
      if ((iverdefmem.vd_ndx & VERSYM_VERSION) > *maxidx)
        *maxidx = iverdefmem.vd_ndx & VERSYM_VERSION;
      off += iverdefmem.vd_next;
    }
  }

  if (default_imported_symver) {
    // Reserves one index above both the needs and the definitions, and makes the two counters
    // equal. With 4 for the needs and 2 for the definitions both become 5; with 2 and 3 both
    // become 4.
    if (*freeidx > *maxidx)
      *maxidx = ++*freeidx;
    else
      *freeidx = ++*maxidx;
  }

  // Sized by the highest index, so indices that no record defines leave zeroed gaps.
  tdata->verdefs =
      static_cast<elf_internal_verdef *>(qel_zalloc2(abfd, *maxidx ? *maxidx : 1, sizeof(elf_internal_verdef)));
  if (tdata->verdefs == nullptr) {
    free(contents);
    return false;
  }
  tdata->verdef_count = *maxidx;

  uint64_t off = 0;
  for (unsigned int i = 0; i < hdr->sh_info; i++) {
    // The first pass found every definition of the chain inside.
    const auto *xdef = version_record<Elf_External_Verdef>(section, off);
    if (xdef == nullptr) {
      qel_set_error(error_bad_value);
      goto error_return;
    }
    elf_internal_verdef iverdefmem;
    _qel_elf_swap_verdef_in(abfd, xdef, &iverdefmem);
    // A definition without index or without a name record is corrupt.
    if ((iverdefmem.vd_ndx & VERSYM_VERSION) == 0 || iverdefmem.vd_cnt == 0) {
      qel_set_error(error_bad_value);
      goto error_return;
    }
    // Version indices start at 1, so index 3 is stored in element 2, whatever its place in the
    // file.
    elf_internal_verdef *iverdef = &tdata->verdefs[(iverdefmem.vd_ndx & VERSYM_VERSION) - 1];
    *iverdef = iverdefmem;
    iverdef->vd_owner = abfd;
    // Bounds the count by what the section could hold at all before it is used for an allocation.
    if (iverdef->vd_cnt > size / sizeof(Elf_External_Verdaux)) {
      qel_set_error(error_bad_value);
      goto error_return;
    }
    iverdef->vd_auxptr =
        static_cast<elf_internal_verdaux *>(qel_zalloc2(abfd, iverdef->vd_cnt, sizeof(elf_internal_verdaux)));
    if (iverdef->vd_auxptr == nullptr)
      goto error_return;
    uint64_t aoff = off + iverdef->vd_aux;
    for (unsigned int j = 0; j < iverdef->vd_cnt; j++) {
      const auto *xaux = version_record<Elf_External_Verdaux>(section, aoff);
      if (xaux == nullptr) {
        qel_set_error(error_bad_value);
        goto error_return;
      }
      elf_internal_verdaux *iverdaux = iverdef->vd_auxptr + j;
      _qel_elf_swap_verdaux_in(abfd, xaux, iverdaux);
      iverdaux->vda_nodename = qel_elf_string_from_elf_section(abfd, hdr->sh_link, iverdaux->vda_name);
      if (iverdaux->vda_nodename == nullptr)
        goto error_return;
      iverdaux->vda_nextptr = j + 1 < iverdef->vd_cnt ? iverdaux + 1 : nullptr;
      aoff += iverdaux->vda_next;
    }
    // The first auxiliary record holds the name of the version itself; the ones after it name the
    // versions it inherits from.
    iverdef->vd_nodename = iverdef->vd_auxptr->vda_nodename;
    // The chain goes by position in the array, up to the last element, and therefore also passes
    // through gaps.
    iverdef->vd_nextdef = (unsigned)(iverdef - tdata->verdefs) + 1 < tdata->verdef_count ? iverdef + 1 : nullptr;
    off += iverdef->vd_next;
  }
  free(contents);
  return true;

error_return:
  // As with the needs, a partly built table is withdrawn as a whole.
  tdata->verdefs = nullptr;
  tdata->verdef_count = 0;
  free(contents);
  return false;
}

// The default version of a library without version definitions takes an
// index above every index its needs use, and never one below this.
constexpr unsigned int least_default_version_index = 3;

}  // namespace

// Reads the needs before the definitions, because the index of the default version has to lie
// above those used by both. With default_imported_symver a definition named after the library is
// added in the last element.
bool _qel_elf_slurp_version_tables(qel_file *abfd, bool default_imported_symver) {
  elf_obj_data *tdata = elf_tdata(abfd);
  unsigned int freeidx = 0;

  if (tdata->dynverref_section != 0 && !read_version_needs(abfd, &freeidx))
    return false;

  if (tdata->dynverdef_section != 0) {
    unsigned int maxidx = 0;
    if (!read_version_definitions(abfd, default_imported_symver, &freeidx, &maxidx))
      return false;
    if (!default_imported_symver)
      return true;
  } else {
    if (!default_imported_symver)
      return true;
    // For a library without definitions: a highest need index of 0, 1 or 2 gives 3, while 3 gives
    // 4 and 5 gives 6.
    freeidx = freeidx < least_default_version_index ? least_default_version_index : freeidx + 1;
    tdata->verdefs = static_cast<elf_internal_verdef *>(qel_zalloc2(abfd, freeidx, sizeof(elf_internal_verdef)));
    if (tdata->verdefs == nullptr)
      return false;
    tdata->verdef_count = freeidx;
  }

  // The default definition, named after the library.
  elf_internal_verdef *iverdef = &tdata->verdefs[freeidx - 1];
  // In both branches above freeidx equals the number of elements, so this is the last one and its
  // chain ends here.
  iverdef->vd_version = VER_DEF_CURRENT;
  iverdef->vd_flags = 0;
  iverdef->vd_ndx = (uint16_t)freeidx;
  iverdef->vd_cnt = 1;
  iverdef->vd_owner = abfd;
  iverdef->vd_nodename = qel_elf_get_dt_soname(abfd);
  // Without a library name there is nothing to call the default version, so the operation fails.
  if (iverdef->vd_nodename == nullptr)
    return false;
  iverdef->vd_nextdef = nullptr;
  iverdef->vd_auxptr = static_cast<elf_internal_verdaux *>(qel_zalloc(abfd, sizeof(elf_internal_verdaux)));
  if (iverdef->vd_auxptr == nullptr)
    return false;
  // A definition carries its name in its first auxiliary record too, and vd_cnt promises one, so
  // it is supplied here as well.
  iverdef->vd_auxptr->vda_nodename = iverdef->vd_nodename;
  return true;
}

// Null for files that are not ELF, are not objects or have no format data, and also when no name
// was recorded.
const char *qel_elf_get_dt_soname(qel_file *abfd) {
  if (abfd->target->flavour == flavour_elf && abfd->format == format_object && abfd->tdata != nullptr)
    return elf_tdata(abfd)->dt_name;
  return nullptr;
}

// ---- Notes ----

namespace {

bool note_owner_is(const elf_internal_note *note, const char *owner) {
  // The stored name size counts the NUL, so "Zaq" matches a size of 4. Comparing the sizes first
  // also keeps memcmp inside the name.
  size_t len = strlen(owner) + 1;
  return note->namesz == len && memcmp(note->namedata, owner, len) == 0;
}

bool elf_object_note(qel_file *abfd, elf_internal_note *note) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (note->type == NT_ZAQ_BUILD_ID && note_owner_is(note, "Zaq")) {
    // The descriptor lies in a buffer that is freed after parsing, so the bytes are copied into
    // the file's memory. An empty build id still gets one byte, which keeps null for lack of
    // memory.
    auto *copy = static_cast<unsigned char *>(qel_alloc(abfd, note->descsz ? note->descsz : 1));
    if (copy == nullptr)
      return false;
    memcpy(copy, note->descdata, note->descsz);
    // A later build-id note replaces an earlier one.
    tdata->build_id_size = note->descsz;
    tdata->build_id = copy;
  } else if (note->type == NT_STAPSDT && note_owner_is(note, "stapsdt")) {
    // Header and data share one block. Notes are put in front of the list, so it runs in reverse
    // order of the file.
    auto *n = static_cast<sdt_note *>(qel_alloc(abfd, sizeof(sdt_note) + note->descsz));
    if (n == nullptr)
      return false;
    n->next = tdata->sdt_notes;
    n->size = note->descsz;
    memcpy(n->data, note->descdata, note->descsz);
    tdata->sdt_notes = n;
  }
  return true;
}

// ---- Core notes ----

// The owner's leading bytes, within namesz.
bool note_owner_starts(const elf_internal_note *note, const char *prefix) {
  // Unlike note_owner_is this ignores what follows the prefix, as some systems append a thread
  // number or a path to the owner.
  size_t len = strlen(prefix);
  return note->namesz >= len && memcmp(note->namedata, prefix, len) == 0;
}

// The descriptor of a note, at `offset` (its end when the descriptor is
// shorter).
qel_cursor descriptor_at(qel_file *abfd, const elf_internal_note *note, size_t offset) {
  qel_cursor c(qel_span{reinterpret_cast<const qel_byte *>(note->descdata), note->descsz},
               abfd->target->header_byteorder);
  // An offset past the end leaves the cursor at the end, where each read fails. Callers then see
  // missing data and need no length test of their own.
  if (!c.seek(offset))
    c.skip_to_end();
  return c;
}

// A 32-bit word of the descriptor, or 0 when the descriptor is too short.
uint32_t desc_word(qel_file *abfd, const elf_internal_note *note, size_t offset) {
  uint32_t word;
  return descriptor_at(abfd, note, offset).u32(&word) ? word : 0;
}

bool make_note_pseudosection(qel_file *abfd, const char *name, const elf_internal_note *note) {
  // Goes through the function that appends the thread number, so the process or thread id has to
  // be set from the notes before this is called.
  return _qel_elfcore_make_pseudosection(abfd, name, note->descsz, (file_ptr)note->descpos);
}

// A section over the descriptor with its own name and alignment.
bool make_note_section(qel_file *abfd, const char *name, const elf_internal_note *note, unsigned int power) {
  size_t len = strlen(name) + 1;
  // Several callers build the name in a buffer on their stack, so it is copied into memory that
  // lasts as long as the file.
  auto *copy = static_cast<char *>(qel_alloc(abfd, len));
  if (copy == nullptr)
    return false;
  memcpy(copy, name, len);
  qel_section *sect = qel_make_section_anyway_with_flags(abfd, copy, sec_has_contents);
  if (sect == nullptr)
    return false;
  sect->size = note->descsz;
  sect->filepos = (file_ptr)note->descpos;
  sect->alignment_power = power;
  return true;
}

unsigned int auxv_alignment_power(qel_file *abfd) {
  // Gives 2 for 32-bit files (4 bytes) and 3 for 64-bit files (8 bytes), matching the size of an
  // address.
  return 1 + get_elf_backend_data(abfd)->size_info->address_bits / 32;
}

// A copy of the text of at most `max` bytes at `offset` of the descriptor,
// or null when the descriptor ends before it.
const char *desc_string(qel_file *abfd, const elf_internal_note *note, size_t offset, size_t max) {
  qel_cursor c = descriptor_at(abfd, note, offset);
  qel_span text;
  // Takes what is there, up to the maximum; a descriptor that ends early gives a shorter text. The
  // copy adds the NUL that a full field lacks.
  if (c.at_end() || !c.take(std::min<qel_size>(c.remaining(), max), &text))
    return nullptr;
  return _qel_elfcore_strndup(abfd, reinterpret_cast<const char *>(text.data), text.size);
}

bool netbsd_core_note(qel_file *abfd, const elf_internal_note *note) {
  elf_obj_data *tdata = elf_tdata(abfd);
  // Notes of a single thread carry its number behind an "@": an owner "NetBSD-CORE@7" sets the
  // thread to 7. Without one, the thread of the previous note stays in effect.
  const char *at = static_cast<const char *>(memchr(note->namedata, '@', note->namesz));
  if (at != nullptr) {
    long lwp = 0;
    // Bounded by namesz, since the owner's name need not end in a NUL.
    for (const char *p = at + 1; p < note->namedata + note->namesz && *p >= '0' && *p <= '9'; p++)
      lwp = lwp * 10 + (*p - '0');
    tdata->core_lwpid = (int)lwp;
  }
  if (note->type == NT_NETBSDCORE_PROCINFO) {
    // The ids are stored before the pseudo-section is made, because its name contains them.
    tdata->core_signal = (int)desc_word(abfd, note, 8);
    tdata->core_pid = (int)desc_word(abfd, note, 0x50);
    tdata->core_command = const_cast<char *>(desc_string(abfd, note, 0x7c, 31));
    return make_note_pseudosection(abfd, ".note.netbsdcore.procinfo", note);
  }
  // Numbers below the machine range that were not handled above are accepted and ignored.
  if (note->type < NT_NETBSDCORE_FIRSTMACH)
    return true;
  // The machine's notes take the numbers of its ptrace requests: the
  // registers are the first of them on Alpha and SPARC and the second
  // elsewhere, the floating-point registers two after the registers.
  unsigned arch = abfd->arch_info != nullptr ? abfd->arch_info->arch : 0;
  bool low = arch == arch_sparc || arch == arch_alpha;
  // The register numbers start at FIRSTMACH on the two named architectures and at FIRSTMACH + 1 on
  // others; the floating-point set is two higher in both cases.
  if (note->type == (low ? NT_NETBSDCORE_FIRSTMACH : NT_NETBSDCORE_FIRSTMACH + 1))
    return make_note_pseudosection(abfd, ".reg", note);
  if (note->type == (low ? NT_NETBSDCORE_FIRSTMACH + 2 : NT_NETBSDCORE_FIRSTMACH + 3))
    return make_note_pseudosection(abfd, ".reg2", note);
  return true;
}

bool openbsd_core_note(qel_file *abfd, const elf_internal_note *note) {
  elf_obj_data *tdata = elf_tdata(abfd);
  switch (note->type) {
  case NT_OPENBSD_PROCINFO:
    // Fields that the descriptor is too short for become 0 or null instead of failing the core
    // file.
    tdata->core_signal = (int)desc_word(abfd, note, 8);
    tdata->core_pid = (int)desc_word(abfd, note, 0x20);
    tdata->core_command = const_cast<char *>(desc_string(abfd, note, 0x48, 31));
    return true;
  // Sections that belong to the process and not to a thread get their plain name; the register
  // sets below go through the variant with a thread number.
  case NT_OPENBSD_AUXV: return make_note_section(abfd, ".auxv", note, auxv_alignment_power(abfd));
  case NT_OPENBSD_WCOOKIE: return make_note_section(abfd, ".wcookie", note, auxv_alignment_power(abfd));
  case NT_OPENBSD_REGS: return make_note_pseudosection(abfd, ".reg", note);
  case NT_OPENBSD_FPREGS: return make_note_pseudosection(abfd, ".reg2", note);
  case NT_OPENBSD_XFPREGS: return make_note_pseudosection(abfd, ".reg-xfp", note);
  default: return true;
  }
}

// The thread of the last QNX status note, kept from note to note.
long qnx_current_thread = 1;

// The bit of a QNX status note's flags that marks the thread current when
// the core was dumped.
constexpr uint32_t qnx_status_current_thread = 0x80;

bool qnx_thread_section(qel_file *abfd, const char *base, const elf_internal_note *note, long tid) {
  char buf[100];
  // The buffer is local; make_note_section copies the name.
  snprintf(buf, sizeof buf, "%s/%ld", base, tid);
  if (!make_note_section(abfd, buf, note, 2))
    return false;
  // The plain name, without a number, stands for the thread that was current at the dump. It is
  // made once, so further notes of that thread do not add duplicates.
  if (tid == elf_tdata(abfd)->core_lwpid && qel_get_section_by_name(abfd, base) == nullptr)
    return make_note_section(abfd, base, note, 2);
  return true;
}

bool qnx_core_note(qel_file *abfd, const elf_internal_note *note) {
  elf_obj_data *tdata = elf_tdata(abfd);
  switch (note->type) {
  case QNT_CORE_INFO: return make_note_pseudosection(abfd, ".qnx_core_info", note);
  case QNT_CORE_STATUS: {
    tdata->core_pid = (int)desc_word(abfd, note, 0);
    // Kept in a variable outside the function because the register notes that follow do not say
    // which thread they belong to. A status note therefore has to precede them.
    qnx_current_thread = (long)desc_word(abfd, note, 4);
    // A positive signal marks the thread that took it, so it becomes the current thread of the
    // core file.
    if (int16_t sig; descriptor_at(abfd, note, 14).s16(&sig) && sig > 0) {
      tdata->core_signal = sig;
      tdata->core_lwpid = (int)qnx_current_thread;
    }
    // The flag names the current thread directly, also when it received no signal.
    if (desc_word(abfd, note, 8) & qnx_status_current_thread)
      tdata->core_lwpid = (int)qnx_current_thread;
    char buf[100];
    snprintf(buf, sizeof buf, ".qnx_core_status/%ld", qnx_current_thread);
    if (!make_note_section(abfd, buf, note, 2))
      return false;
    // The first status note also serves under the plain name.
    if (qel_get_section_by_name(abfd, ".qnx_core_status") == nullptr)
      return make_note_section(abfd, ".qnx_core_status", note, 2);
    return true;
  }
  case QNT_CORE_GREG: return qnx_thread_section(abfd, ".reg", note, qnx_current_thread);
  case QNT_CORE_FPREG: return qnx_thread_section(abfd, ".reg2", note, qnx_current_thread);
  default: return true;
  }
}

// What a Windows core note holds, by the first word of its descriptor.
enum : uint32_t {
  win32_note_process = 1,
  win32_note_thread = 2,
  win32_note_module = 3,
};

bool win32_core_note(qel_file *abfd, const elf_internal_note *note) {
  elf_obj_data *tdata = elf_tdata(abfd);
  // Process, thread and module notes alike have to be this long. For threads it guarantees that
  // the 716 bytes taken from offset 12 lie within the descriptor: 12 + 716 = 728.
  if (note->descsz < 728 || !note_owner_starts(note, "win32"))
    return true;
  char buf[100];
  switch (desc_word(abfd, note, 0)) {
  case win32_note_process:
    tdata->core_pid = (int)desc_word(abfd, note, 8);
    tdata->core_signal = (int)desc_word(abfd, note, 12);
    return true;
  case win32_note_thread: {
    long tid = (long)desc_word(abfd, note, 8);
    snprintf(buf, sizeof buf, ".reg/%ld", tid);
    // A copy of the note is narrowed to the register area, so the section covers the registers
    // without the words in front of them.
    elf_internal_note regs = *note;
    regs.descsz = 716;
    regs.descpos = note->descpos + 12;
    if (!make_note_section(abfd, buf, &regs, 2))
      return false;
    if (tid != 0)
      return make_note_section(abfd, ".reg", &regs, 2);
    return true;
  }
  case win32_note_module:
    // Modules are told apart by the word at offset 4, written in hexadecimal.
    snprintf(buf, sizeof buf, ".module/%08lx", (unsigned long)desc_word(abfd, note, 4));
    return make_note_section(abfd, buf, note, 2);
  default: return true;
  }
}

bool linux_core_note(qel_file *abfd, const elf_internal_note *note) {
  // The reading side of the register_notes table further down. A register set added to one needs
  // its entry in the other, or cores written here would not give the same sections when read.
  static const struct {
    uint32_t type;
    const char *name;
  } regs[] = {
      {NT_PPC_VMX, ".reg-ppc-vmx"},
      {NT_PPC_VSX, ".reg-ppc-vsx"},
      {NT_X86_XSTATE, ".reg-xstate"},
      {NT_S390_HIGH_GPRS, ".reg-s390-high-gprs"},
      {NT_S390_TIMER, ".reg-s390-timer"},
      {NT_S390_TODCMP, ".reg-s390-todcmp"},
      {NT_S390_TODPREG, ".reg-s390-todpreg"},
      {NT_S390_CTRS, ".reg-s390-ctrs"},
      {NT_S390_PREFIX, ".reg-s390-prefix"},
      {NT_S390_LAST_BREAK, ".reg-s390-last-break"},
      {NT_S390_SYSTEM_CALL, ".reg-s390-system-call"},
      {NT_ARM_VFP, ".reg-arm-vfp"},
      {NT_PRXFPREG, ".reg-xfp"},
  };
  // An unknown type falls through to success, so newer kinds of notes do not prevent reading the
  // rest of the core.
  for (const auto &r : regs)
    if (note->type == r.type)
      return make_note_pseudosection(abfd, r.name, note);
  return true;
}

bool elf_core_note(qel_file *abfd, elf_internal_note *note) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The owner is examined before the type, as these systems number their notes on their own and
  // the same number means something else for each of them.
  if (note_owner_starts(note, "NetBSD-CORE"))
    return netbsd_core_note(abfd, note);
  if (note_owner_starts(note, "OpenBSD"))
    return openbsd_core_note(abfd, note);
  if (note_owner_starts(note, "QNX"))
    return qnx_core_note(abfd, note);
  if (note_owner_starts(note, "SPU/")) {
    char name[256];
    // The owner string itself becomes the section name. It is cut to the buffer, and the last byte
    // is overwritten with a NUL, which is its own terminator in a regular note.
    size_t n = note->namesz < sizeof name ? note->namesz : sizeof name;
    if (n == 0)
      return true;
    memcpy(name, note->namedata, n);
    name[n - 1] = 0;
    return make_note_section(abfd, name, note, 1);
  }
  switch (note->type) {
  case NT_PRSTATUS:
    // The result of the back end is ignored: a status layout it does not know is skipped and does
    // not fail the core file. The same holds for the process information below.
    if (bed->grok_prstatus != nullptr)
      bed->grok_prstatus(abfd, note);
    return true;
  case NT_PRPSINFO:
  case NT_PSINFO:
    if (bed->grok_psinfo != nullptr)
      bed->grok_psinfo(abfd, note);
    return true;
  case NT_FPREGSET: return make_note_pseudosection(abfd, ".reg2", note);
  case NT_AUXV: return make_note_section(abfd, ".auxv", note, auxv_alignment_power(abfd));
  case NT_WIN32PSTATUS: return win32_core_note(abfd, note);
  default: break;
  }
  // These types are interpreted only under the owner "LINUX"; with another owner the same number
  // is ignored.
  if (note_owner_is(note, "LINUX"))
    return linux_core_note(abfd, note);
  return true;
}

}  // namespace

// Walks a buffer of notes and hands each one to the object or core handler. offset is the file
// position of buf, used to compute descpos. False means a malformed note or a failed handler.
bool elf_parse_notes(qel_file *abfd, char *buf, size_t size, file_ptr offset) {
  qel_cursor c(qel_span{reinterpret_cast<const qel_byte *>(buf), size}, abfd->target->header_byteorder);
  while (!c.at_end()) {
    uint32_t namesz, descsz, type;
    // Three words, the sizes of name and descriptor and the type, start each note. A remainder too
    // short for them is corrupt.
    if (!c.u32(&namesz) || !c.u32(&descsz) || !c.u32(&type))
      return false;
    qel_size name_start = c.position();
    if (!c.skip(namesz))
      return false;
    // The descriptor starts at the name rounded up to four bytes; an empty
    // one may start at the end when the name's padding passes it.
    if (!c.align(4)) {
      if (descsz != 0)
        return false;
      c.skip_to_end();
    }
    qel_size desc_start = c.position();
    if (!c.skip(descsz))
      return false;
    // So may the padding after the last descriptor.
    if (!c.align(4))
      c.skip_to_end();

    elf_internal_note in;
    in.type = type;
    in.namesz = namesz;
    in.descsz = descsz;
    // Name and descriptor point into buf and are valid during this call only, so handlers copy
    // what they want to keep.
    in.namedata = buf + name_start;
    in.descdata = buf + desc_start;
    in.descpos = (qel_vma)(offset + (file_ptr)desc_start);
    switch (abfd->format) {
    case format_object:
      if (!elf_object_note(abfd, &in))
        return false;
      break;
    case format_core:
      if (!elf_core_note(abfd, &in))
        return false;
      break;
    // Other formats still have the structure of their notes checked, but nothing is taken from
    // them.
    default: break;
    }
  }
  return true;
}

// ---- Program headers into sections ----

namespace {

// A section for (part of) a program header, named after its type, index and
// part ("load3a"); the name lives with the file.
qel_section *make_phdr_section(qel_file *abfd, const char *type_name, int hdr_index, const char *part) {
  char namebuf[64];
  // A segment split in two gets the parts "a" and "b"; otherwise the part is empty.
  snprintf(namebuf, sizeof namebuf, "%s%d%s", type_name, hdr_index, part);
  size_t len = strlen(namebuf) + 1;
  auto *name = static_cast<char *>(qel_alloc(abfd, len));
  if (name == nullptr)
    return nullptr;
  memcpy(name, namebuf, len);
  return qel_make_section(abfd, name);
}

}  // namespace

// A segment that is larger in memory than in the file becomes two sections. With a file size of
// 0x1000 and a memory size of 0x1800, segment 2 gives "load2a" with the bytes from the file and
// "load2b" with the remaining 0x800.
bool _qel_elf_make_section_from_phdr(qel_file *abfd, elf_internal_phdr *hdr, int hdr_index, const char *type_name) {
  if (hdr->p_filesz == 0 && hdr->p_memsz == 0)
    return true;
  bool split = hdr->p_memsz > 0 && hdr->p_filesz > 0 && hdr->p_memsz > hdr->p_filesz;

  if (hdr->p_filesz > 0) {
    qel_section *newsect = make_phdr_section(abfd, type_name, hdr_index, split ? "a" : "");
    if (newsect == nullptr)
      return false;
    newsect->vma = hdr->p_vaddr;
    newsect->lma = hdr->p_paddr;
    newsect->size = hdr->p_filesz;
    newsect->filepos = (file_ptr)hdr->p_offset;
    newsect->flags |= sec_has_contents;
    newsect->alignment_power = qel_log2(hdr->p_align);
    if (hdr->p_type == PT_LOAD) {
      newsect->flags |= sec_alloc | sec_load;
      // Only loadable segments take memory and can be code; the others, such as notes, merely
      // describe a range of the file.
      if (hdr->p_flags & PF_X)
        newsect->flags |= sec_code;
    }
    if ((hdr->p_flags & PF_W) == 0)
      newsect->flags |= sec_readonly;
  }

  if (hdr->p_memsz > hdr->p_filesz) {
    qel_section *newsect = make_phdr_section(abfd, type_name, hdr_index, split ? "b" : "");
    if (newsect == nullptr)
      return false;
    // The second part starts where the file contents end, in both address spaces.
    newsect->vma = hdr->p_vaddr + hdr->p_filesz;
    newsect->lma = hdr->p_paddr + hdr->p_filesz;
    newsect->size = hdr->p_memsz - hdr->p_filesz;
    newsect->filepos = (file_ptr)(hdr->p_offset + hdr->p_filesz);
    // Isolates the lowest set bit of the address, which is the largest alignment it satisfies:
    // 0x1800 gives 0x800. It is limited to the segment's alignment, which is also used for address
    // 0.
    uint64_t align = newsect->vma & -newsect->vma;
    if (align == 0 || align > hdr->p_align)
      align = hdr->p_align;
    newsect->alignment_power = qel_log2(align);
    if (hdr->p_type == PT_LOAD) {
      // Memory that the dump did not write.
      if (abfd->format == format_core)
        newsect->size = 0;
      newsect->flags |= sec_alloc;
      if (hdr->p_flags & PF_X)
        newsect->flags |= sec_code;
    }
    if ((hdr->p_flags & PF_W) == 0)
      newsect->flags |= sec_readonly;
  }
  return true;
}

bool qel_section_from_phdr(qel_file *abfd, elf_internal_phdr *hdr, int hdr_index) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const char *type_name;
  switch (hdr->p_type) {
  case PT_NULL: type_name = "null"; break;
  case PT_LOAD: type_name = "load"; break;
  case PT_DYNAMIC: type_name = "dynamic"; break;
  case PT_INTERP: type_name = "interp"; break;
  case PT_NOTE: type_name = "note"; break;
  case PT_SHLIB: type_name = "shlib"; break;
  case PT_PHDR: type_name = "phdr"; break;
  case PT_ZAQ_EH_FRAME: type_name = "eh_frame_hdr"; break;
  case PT_ZAQ_STACK: type_name = "stack"; break;
  case PT_ZAQ_RELRO: type_name = "relro"; break;
  // Types without a name here are left to the back end. If it has no handler they are ignored,
  // which is not an error.
  default: return bed->section_from_phdr != nullptr ? bed->section_from_phdr(abfd, hdr, hdr_index, "proc") : true;
  }
  if (!_qel_elf_make_section_from_phdr(abfd, hdr, hdr_index, type_name))
    return false;
  // Only note segments need more than a section; an empty one has nothing to parse.
  if (hdr->p_type != PT_NOTE || hdr->p_filesz == 0)
    return true;
  unsigned char *buf = elf_read_malloc(abfd, hdr->p_offset, hdr->p_filesz);
  if (buf == nullptr)
    return false;
  // The real file position is passed, so that the pseudo-sections made for core notes point at
  // their descriptors in the file.
  bool ok = elf_parse_notes(abfd, reinterpret_cast<char *>(buf), hdr->p_filesz, (file_ptr)hdr->p_offset);
  free(buf);
  if (!ok) {
    _qel_error_handler("%B: corrupt note in program header %d", abfd, hdr_index);
    qel_set_error(error_bad_value);
  }
  return ok;
}

// Makes the section "name/id" for one thread and, the first time, a second one under the plain
// name. The first thread in the file thus answers requests that do not name a thread.
bool _qel_elfcore_make_pseudosection(qel_file *abfd, const char *name, size_t size, file_ptr filepos) {
  char buf[100];
  elf_obj_data *tdata = elf_tdata(abfd);
  // The thread id is preferred; a core without one uses the process id. With thread 12 the
  // registers are in ".reg/12".
  int id = tdata->core_lwpid != 0 ? tdata->core_lwpid : tdata->core_pid;
  snprintf(buf, sizeof buf, "%s/%d", name, id);
  size_t len = strlen(buf) + 1;
  auto *threaded_name = static_cast<char *>(qel_alloc(abfd, len));
  if (threaded_name == nullptr)
    return false;
  memcpy(threaded_name, buf, len);
  qel_section *sect = qel_make_section_anyway_with_flags(abfd, threaded_name, sec_has_contents);
  if (sect == nullptr)
    return false;
  sect->size = size;
  sect->filepos = filepos;
  sect->alignment_power = 2;
  if (qel_get_section_by_name(abfd, name) != nullptr)
    return true;
  // The name is handed on as it is, without the copy made for the numbered one. The callers here
  // pass literals, which last long enough.
  qel_section *plain = qel_make_section_anyway_with_flags(abfd, name, sect->flags);
  if (plain == nullptr)
    return false;
  plain->size = sect->size;
  plain->filepos = sect->filepos;
  plain->alignment_power = sect->alignment_power;
  return true;
}

// The limit makes it usable for fixed-size fields, which have no NUL when they are full: the copy
// gets one in any case. The result lives with the file.
char *_qel_elfcore_strndup(qel_file *abfd, const char *start, size_t max) {
  const char *end = static_cast<const char *>(memchr(start, '\0', max));
  size_t len = end != nullptr ? (size_t)(end - start) : max;
  auto *dups = static_cast<char *>(qel_alloc(abfd, len + 1));
  if (dups == nullptr)
    return nullptr;
  memcpy(dups, start, len);
  dups[len] = '\0';
  return dups;
}

char *elfcore_command_line(qel_file *abfd, const char *start, size_t max) {
  char *command = _qel_elfcore_strndup(abfd, start, max);
  if (command != nullptr) {
    size_t len = strlen(command);
    // Removes one trailing space, which some systems leave behind the last argument.
    if (len > 0 && command[len - 1] == ' ')
      command[len - 1] = '\0';
  }
  return command;
}

// Appends one note to a growing buffer and returns its new address. The old pointer is invalid
// after success, and *bufsiz is then the new length. On failure the buffer and its length are
// unchanged and still belong to the caller.
char *elfcore_write_note(qel_file *abfd, char *buf, int *bufsiz, const char *name, int type, const void *input,
                         int size) {
  size_t namesz = name != nullptr ? strlen(name) + 1 : 0;
  // Header, name and descriptor, the last two rounded up to 4 bytes. The name "CORE" (5 bytes with
  // its NUL) and 10 bytes of data take 12 + 8 + 12 = 32.
  size_t newspace = 12 + ((namesz + 3) & ~(size_t)3) + (((size_t)size + 3) & ~(size_t)3);
  auto *grown = static_cast<char *>(realloc(buf, (size_t)*bufsiz + newspace));
  if (grown == nullptr)
    return nullptr;
  auto *dest = reinterpret_cast<unsigned char *>(grown + *bufsiz);
  *bufsiz += (int)newspace;
  // The sizes are stored without the padding; readers round them up themselves, as elf_parse_notes
  // does.
  elf_put_32(abfd, namesz, dest);
  elf_put_32(abfd, (uint64_t)size, dest + 4);
  elf_put_32(abfd, (uint64_t)type, dest + 8);
  dest += 12;
  if (name != nullptr) {
    memcpy(dest, name, namesz);
    dest += namesz;
    // namesz is already written and is used up as a counter here; zero bytes are added until it is
    // a multiple of 4.
    while (namesz & 3) {
      *dest++ = 0;
      ++namesz;
    }
  }
  memcpy(dest, input, (size_t)size);
  dest += size;
  // Padding the descriptor keeps the next note, if one is appended, on a 4-byte boundary.
  while (size & 3) {
    *dest++ = 0;
    ++size;
  }
  return grown;
}

// ---- Special section names ----

namespace {

// The length is taken from the literal without its NUL, so it cannot disagree with the prefix.
// Rows are searched from top to bottom and the first match wins.
#define SPECIAL(prefix, suffix_length, type, attr)                                                                     \
  { prefix, (int32_t)sizeof(prefix) - 1, suffix_length, type, attr }
// A null prefix ends a table; _qel_elf_get_special_section has no other means to find the end.
#define SPECIAL_END                                                                                                    \
  { nullptr, 0, 0, 0, 0 }

const elf_special_section special_sections_b[] = {
    SPECIAL(".bss", special_dotted, SHT_NOBITS, SHF_ALLOC + SHF_WRITE),
    SPECIAL_END,
};
const elf_special_section special_sections_c[] = {
    SPECIAL(".comment", special_exact, SHT_PROGBITS, 0),
    SPECIAL_END,
};
// ".data" is dotted, so it takes ".data.x" but not ".data1", which has a row of its own with an
// exact match.
const elf_special_section special_sections_d[] = {
    SPECIAL(".data", special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE),
    SPECIAL(".data1", special_exact, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE),
    SPECIAL(".debug", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".debug_line", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".debug_info", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".debug_abbrev", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".debug_aranges", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".dynamic", special_exact, SHT_DYNAMIC, SHF_ALLOC),
    SPECIAL(".dynstr", special_exact, SHT_STRTAB, SHF_ALLOC),
    SPECIAL(".dynsym", special_exact, SHT_DYNSYM, SHF_ALLOC),
    SPECIAL_END,
};
const elf_special_section special_sections_f[] = {
    SPECIAL(".fini", special_exact, SHT_PROGBITS, SHF_ALLOC + SHF_EXECINSTR),
    SPECIAL(".fini_array", special_exact, SHT_FINI_ARRAY, SHF_ALLOC + SHF_WRITE),
    SPECIAL_END,
};
const elf_special_section special_sections_g[] = {
    SPECIAL(".got", special_exact, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE),
    SPECIAL_END,
};
const elf_special_section special_sections_h[] = {
    SPECIAL(".hash", special_exact, SHT_HASH, SHF_ALLOC),
    SPECIAL_END,
};
const elf_special_section special_sections_i[] = {
    SPECIAL(".init", special_exact, SHT_PROGBITS, SHF_ALLOC + SHF_EXECINSTR),
    SPECIAL(".init_array", special_exact, SHT_INIT_ARRAY, SHF_ALLOC + SHF_WRITE),
    SPECIAL(".interp", special_exact, SHT_PROGBITS, 0),
    SPECIAL_END,
};
const elf_special_section special_sections_l[] = {
    SPECIAL(".line", special_exact, SHT_PROGBITS, 0),
    SPECIAL_END,
};
// The stack note has to precede ".note": that row accepts any continuation and would give it the
// wrong type.
const elf_special_section special_sections_n[] = {
    SPECIAL(".note.ZAQ-stack", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".note", special_any, SHT_NOTE, 0),
    SPECIAL_END,
};
const elf_special_section special_sections_p[] = {
    SPECIAL(".preinit_array", special_exact, SHT_PREINIT_ARRAY, SHF_ALLOC + SHF_WRITE),
    SPECIAL(".plt", special_exact, SHT_PROGBITS, SHF_ALLOC + SHF_EXECINSTR),
    SPECIAL_END,
};
// ".rela" has to come before ".rel", whose prefix it contains; otherwise ".rela.text" could be
// taken for a REL section.
const elf_special_section special_sections_r[] = {
    SPECIAL(".rodata", special_dotted, SHT_PROGBITS, SHF_ALLOC),
    SPECIAL(".rodata1", special_exact, SHT_PROGBITS, SHF_ALLOC),
    SPECIAL(".rela", special_any, SHT_RELA, 0),
    SPECIAL(".rel", special_any, SHT_REL, 0),
    SPECIAL_END,
};
// The last row is written out by hand because it splits its text: the first 5 characters are the
// prefix ".stab" and the remaining 3 the suffix "str", so names like ".stab.indexstr" match as
// well.
const elf_special_section special_sections_s[] = {
    SPECIAL(".shstrtab", special_exact, SHT_STRTAB, 0),
    SPECIAL(".strtab", special_exact, SHT_STRTAB, 0),
    SPECIAL(".symtab", special_exact, SHT_SYMTAB, 0),
    {".stabstr", 5, 3, SHT_STRTAB, 0},
    SPECIAL_END,
};
const elf_special_section special_sections_t[] = {
    SPECIAL(".text", special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_EXECINSTR),
    SPECIAL(".tbss", special_dotted, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_TLS),
    SPECIAL(".tdata", special_dotted, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE + SHF_TLS),
    SPECIAL_END,
};
// The longer version names are not hidden by ".zaq.version", since that row demands an exact
// match.
const elf_special_section special_sections_z[] = {
    SPECIAL(".zaq.linkonce.b", special_dotted, SHT_NOBITS, SHF_ALLOC + SHF_WRITE),
    SPECIAL(".zaq.lto_", special_any, SHT_PROGBITS, SHF_EXCLUDE),
    SPECIAL(".zaq.version", special_exact, SHT_ZAQ_versym, 0),
    SPECIAL(".zaq.version_d", special_exact, SHT_ZAQ_verdef, 0),
    SPECIAL(".zaq.version_r", special_exact, SHT_ZAQ_verneed, 0),
    SPECIAL(".zaq.liblist", special_exact, SHT_ZAQ_LIBLIST, SHF_ALLOC),
    SPECIAL(".zaq.conflict", special_exact, SHT_RELA, SHF_ALLOC),
    SPECIAL(".zaq.hash", special_exact, SHT_ZAQ_HASH, SHF_ALLOC),
    SPECIAL(".zdebug_line", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".zdebug_info", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".zdebug_abbrev", special_exact, SHT_PROGBITS, 0),
    SPECIAL(".zdebug_aranges", special_exact, SHT_PROGBITS, 0),
    SPECIAL_END,
};

// The generic tables by the character after the leading dot, 'b' to 'z'.
const elf_special_section *const special_sections[] = {
    special_sections_b,  // b
    special_sections_c,  // c
    special_sections_d,  // d
    nullptr,             // e
    special_sections_f,  // f
    special_sections_g,  // g
    special_sections_h,  // h
    special_sections_i,  // i
    nullptr,             // j
    nullptr,             // k
    special_sections_l,  // l
    nullptr,             // m
    special_sections_n,  // n
    nullptr,             // o
    special_sections_p,  // p
    nullptr,             // q
    special_sections_r,  // r
    special_sections_s,  // s
    special_sections_t,  // t
    nullptr,             // u
    nullptr,             // v
    nullptr,             // w
    nullptr,             // x
    nullptr,             // y
    special_sections_z,  // z
};
// The lookup uses the letter minus 'b' as the subscript, so a missing or extra line would shift
// the letters behind it. The check catches a wrong count, though not a wrong order.
static_assert(sizeof special_sections / sizeof special_sections[0] == 'z' - 'b' + 1);

#undef SPECIAL
#undef SPECIAL_END

}  // namespace

// Returns the first row whose prefix and suffix rule fit the name, or null. rela tells that the
// section uses RELA relocations, which makes the rule for ".rel" stricter.
const elf_special_section *_qel_elf_get_special_section(const char *name, const elf_special_section *table, bool rela) {
  size_t len = strlen(name);
  for (int i = 0; table[i].prefix != nullptr; i++) {
    int32_t prefix_len = table[i].prefix_length;
    if ((int64_t)len < prefix_len || memcmp(name, table[i].prefix, (size_t)prefix_len) != 0)
      continue;
    int32_t suffix_len = table[i].suffix_length;
    // Zero and negative values are the special rules and positive ones the length of a required
    // ending. A name that equals the prefix matches under each of the special rules.
    if (suffix_len <= 0) {
      if (name[prefix_len] != 0) {
        if (suffix_len == special_exact)
          continue;
        // A dotted row wants a dot behind the prefix, so ".text.hot" matches and ".textual" does
        // not. In a section with RELA relocations the REL row is held to the same rule.
        if (name[prefix_len] != '.' && (suffix_len == special_dotted || (rela && table[i].type == SHT_REL)))
          continue;
      }
    } else {
      // Prefix and suffix must not overlap in the name. For ".stab" with "str" at least 8
      // characters are needed.
      if ((int64_t)len < (int64_t)prefix_len + suffix_len)
        continue;
      if (memcmp(name + len - suffix_len, table[i].prefix + prefix_len, (size_t)suffix_len) != 0)
        continue;
    }
    return &table[i];
  }
  return nullptr;
}

const elf_special_section *_qel_elf_get_sec_type_attr(qel_file *abfd, qel_section *sec) {
  if (sec->name == nullptr)
    return nullptr;
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The back end's own rows take precedence over the generic ones.
  if (bed->special_sections != nullptr) {
    const elf_special_section *row = _qel_elf_get_special_section(sec->name, bed->special_sections, sec->use_rela_p);
    if (row != nullptr)
      return row;
  }
  if (sec->name[0] != '.')
    return nullptr;
  // The tables are grouped by the second character, so ".comment" goes straight to entry 1. A name
  // of just "." has a NUL there and gives a negative number.
  int i = sec->name[1] - 'b';
  if (i < 0 || i > 'z' - 'b')
    return nullptr;
  const elf_special_section *group = special_sections[i];
  if (group == nullptr)
    return nullptr;
  return _qel_elf_get_special_section(sec->name, group, sec->use_rela_p);
}

// Runs for each new section and attaches the ELF data that elf_section_data_of expects, then
// leaves the rest to the generic hook.
bool _qel_elf_new_section_hook(qel_file *abfd, qel_section *sec) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // A back end that needs more room may have attached its own, larger structure before calling
  // this.
  if (sec->format_data == nullptr) {
    sec->format_data = qel_zalloc(abfd, sizeof(elf_section_data));
    if (sec->format_data == nullptr)
      return false;
  }
  sec->use_rela_p = bed->has(elf_backend_default_use_rela) ? 1 : 0;

  // Sections of files being read keep the type and flags of their headers;
  // the table applies to what the linker makes and to files being written.
  if (abfd->direction != direction_read || (sec->flags & sec_linker_created)) {
    const elf_special_section *ssect = bed->get_sec_type_attr != nullptr ? bed->get_sec_type_attr(abfd, sec) : nullptr;
    if (ssect != nullptr) {
      elf_section_data *d = elf_section_data_of(sec);
      // Explicit flags normally take precedence over the name. The init and fini arrays are the
      // exception: their type matters even if the flags were set beforehand.
      if (sec->flags == sec_no_flags || (sec->flags & sec_linker_created) || ssect->type == SHT_INIT_ARRAY ||
          ssect->type == SHT_FINI_ARRAY) {
        d->own_shdr.sh_type = ssect->type;
        d->own_shdr.sh_flags = ssect->attr;
      }
    }
  }
  return _qel_generic_new_section_hook(abfd, sec);
}

// ---- Small operations of the ELF vectors ----

namespace {

// The symbol and relocation queries need the ELF data that a probe made; a
// file that was never read as ELF cannot answer them.
bool has_elf_data(qel_file *abfd, const char *operation) {
  // Shared gate of the entry points below, which return -1 when it fails. An archive or core file
  // is refused as well as a file without format data.
  if (abfd->tdata != nullptr && abfd->format == format_object)
    return true;
  _qel_report_unsupported(abfd, operation);
  qel_set_error(error_invalid_operation);
  return false;
}

// Room for the canonical symbols of a table; a table that does not fit in
// the file gets no room (callers allocate from this bound).
long symtab_upper_bound(qel_file *abfd, const elf_internal_shdr *hdr) {
  if (hdr->sh_size != 0 && !elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size))
    return -1;
  uint64_t symcount = hdr->sh_size / elf_size_of(abfd)->sym_size;
  // Room is given for at least one pointer, so even an empty table leaves space for the
  // terminating null.
  return (long)((symcount > 0 ? symcount : 1) * sizeof(qel_symbol *));
}

}  // namespace

long _qel_elf_get_symtab_upper_bound(qel_file *abfd) {
  if (!has_elf_data(abfd, "get_symtab_upper_bound"))
    return -1;
  return symtab_upper_bound(abfd, &elf_tdata(abfd)->symtab_hdr);
}

long _qel_elf_get_dynamic_symtab_upper_bound(qel_file *abfd) {
  if (!has_elf_data(abfd, "get_dynamic_symtab_upper_bound"))
    return -1;
  // Asking a file without dynamic symbols is reported as an invalid operation and not as a count
  // of zero.
  if (elf_tdata(abfd)->dynsymtab_section == 0) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  return symtab_upper_bound(abfd, &elf_tdata(abfd)->dynsymtab_hdr);
}

// Fills the caller's array, which has to be at least as large as the matching upper bound says.
// The count is remembered only on success; -1 passes through.
long _qel_elf_canonicalize_symtab(qel_file *abfd, qel_symbol **allocation) {
  if (!has_elf_data(abfd, "canonicalize_symtab"))
    return -1;
  long symcount = elf_size_of(abfd)->slurp_symbol_table(abfd, allocation, false);
  if (symcount >= 0)
    abfd->symcount = (unsigned int)symcount;
  return symcount;
}

long _qel_elf_canonicalize_dynamic_symtab(qel_file *abfd, qel_symbol **allocation) {
  if (!has_elf_data(abfd, "canonicalize_dynamic_symtab"))
    return -1;
  // The last argument selects the dynamic table; its count is kept apart from that of the static
  // symbols.
  long symcount = elf_size_of(abfd)->slurp_symbol_table(abfd, allocation, true);
  if (symcount >= 0)
    abfd->dynsymcount = (unsigned int)symcount;
  return symcount;
}

long _qel_elf_get_reloc_upper_bound(qel_file *, qel_section *asect) {
  // One pointer more than there are relocations, for the null that ends the list.
  return (long)((asect->reloc_count + 1) * sizeof(qel_reloc *));
}

long _qel_elf_canonicalize_reloc(qel_file *abfd, qel_section *section, qel_reloc **relptr, qel_symbol **symbols) {
  if (!has_elf_data(abfd, "canonicalize_reloc"))
    return -1;
  if (!elf_size_of(abfd)->slurp_reloc_table(abfd, section, symbols, false))
    return -1;
  // The relocations stay in one array owned by the section; the caller receives pointers into it.
  qel_reloc *tblptr = section->relocation;
  for (unsigned int i = 0; i < section->reloc_count; i++)
    *relptr++ = tblptr++;
  *relptr = nullptr;
  return section->reloc_count;
}

namespace {

bool is_dynamic_reloc_section(qel_file *abfd, const qel_section *s) {
  const elf_internal_shdr &h = elf_section_data_of(s)->own_shdr;
  // Dynamic relocations are recognized by their link to the dynamic symbol table. These tables
  // were kept as sections by relocation_section, so the section's own header describes them.
  return h.sh_link == elf_tdata(abfd)->dynsymtab_section && (h.sh_type == SHT_REL || h.sh_type == SHT_RELA);
}

}  // namespace

long _qel_elf_get_dynamic_reloc_upper_bound(qel_file *abfd) {
  if (!has_elf_data(abfd, "get_dynamic_reloc_upper_bound"))
    return -1;
  if (elf_tdata(abfd)->dynsymtab_section == 0) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  // Starts with the room for the terminating null and adds one pointer for each relocation. A zero
  // entry size is skipped, since it would be a divisor.
  uint64_t ret = sizeof(qel_reloc *);
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next)
    if (is_dynamic_reloc_section(abfd, s) && elf_section_data_of(s)->own_shdr.sh_entsize != 0)
      ret += s->size / elf_section_data_of(s)->own_shdr.sh_entsize * sizeof(qel_reloc *);
  return (long)ret;
}

long _qel_elf_canonicalize_dynamic_reloc(qel_file *abfd, qel_reloc **storage, qel_symbol **syms) {
  if (!has_elf_data(abfd, "canonicalize_dynamic_reloc"))
    return -1;
  if (elf_tdata(abfd)->dynsymtab_section == 0) {
    qel_set_error(error_invalid_operation);
    return -1;
  }
  bool (*slurp_relocs)(qel_file *, qel_section *, qel_symbol **, bool) = elf_size_of(abfd)->slurp_reloc_table;
  long ret = 0;
  // Must select the same sections as the bound above, or the caller's array would be too small for
  // what is stored here.
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(abfd, s) || elf_section_data_of(s)->own_shdr.sh_entsize == 0)
      continue;
    // An error in one section fails the whole request, even if pointers of earlier sections have
    // been stored already.
    if (!slurp_relocs(abfd, s, syms, true))
      return -1;
    // The number is computed from the section size, because the relocation section's own
    // reloc_count speaks of relocations applied to it.
    uint64_t count = s->size / elf_section_data_of(s)->own_shdr.sh_entsize;
    qel_reloc *p = s->relocation;
    for (uint64_t i = 0; i < count; i++)
      *storage++ = p++;
    ret += (long)count;
  }
  *storage = nullptr;
  return ret;
}

void _qel_elf_get_symbol_info(qel_file *, qel_symbol *symbol, symbol_info *ret) {
  qel_symbol_info(symbol, ret);
}

// Labels that begin with ".L", ".." or "_.L_" are taken as generated by a compiler or assembler.
// Each test stops at the first mismatch, so short names are not read past their NUL.
bool _qel_elf_is_local_label_name(qel_file *, const char *name) {
  if (name[0] == '.' && name[1] == 'L')
    return true;
  if (name[0] == '.' && name[1] == '.')
    return true;
  return name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_';
}

qel_lineno *_qel_elf_get_lineno(qel_file *, qel_symbol *) {
  // A placeholder for an entry of the vector that is not supposed to be called for ELF.
  _qel_abort("qel/elf", __LINE__, "_qel_elf_get_lineno");
}

void _qel_elf_no_info_to_howto(qel_file *, qel_reloc *, elf_internal_rela *) {
  _qel_abort("qel/elf", __LINE__, "_qel_elf_no_info_to_howto");
}

bool _qel_elf_set_arch_mach(qel_file *abfd, qel_architecture arch, unsigned long machine) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // Only two known and different architectures conflict. A generic back end, or a request for the
  // unknown architecture, is passed on.
  if (arch != arch_unknown && bed->arch != arch_unknown && bed->arch != arch)
    return false;
  return qel_default_set_arch_mach(abfd, arch, machine);
}

// Releases what lives on the heap; memory taken from the file's own allocator goes away with the
// file. Archives have no ELF data and are left to the archive code.
bool _qel_elf_close_and_cleanup(qel_file *abfd) {
  if (abfd->format == format_archive)
    return _qel_archive_close_and_cleanup(abfd);
  // The output's section-name builder lives on the heap; the DWARF state
  // belongs to the line-lookup module.
  if (abfd->format == format_object && is_elf_file(abfd)) {
    elf_free_group_index(abfd);
    _qel_elf_lines_cleanup(abfd);
  }
  if (abfd->format == format_object && is_elf_file(abfd) && elf_tdata(abfd)->shstrtab_builder != nullptr) {
    _qel_elf_strtab_free(elf_tdata(abfd)->shstrtab_builder);
    // Cleared so that a second cleanup does not free the builder again.
    elf_tdata(abfd)->shstrtab_builder = nullptr;
  }
  return true;
}

long qel_get_elf_phdr_upper_bound(qel_file *abfd) {
  if (abfd->target->flavour != flavour_elf) {
    qel_set_error(error_wrong_format);
    return -1;
  }
  // A size in bytes and not a number of headers, unlike the result of qel_get_elf_phdrs.
  return (long)(elf_elfheader(abfd)->e_phnum * sizeof(elf_internal_phdr));
}

// The caller provides room according to the bound above. The count is returned even when no
// headers are loaded, in which case the buffer is left untouched.
int qel_get_elf_phdrs(qel_file *abfd, void *phdrs) {
  if (abfd->target->flavour != flavour_elf) {
    qel_set_error(error_wrong_format);
    return -1;
  }
  unsigned int num_phdrs = elf_elfheader(abfd)->e_phnum;
  if (num_phdrs != 0 && elf_tdata(abfd)->phdrs != nullptr)
    memcpy(phdrs, elf_tdata(abfd)->phdrs, num_phdrs * sizeof(elf_internal_phdr));
  return (int)num_phdrs;
}

elf_reloc_type_class _qel_elf_reloc_type_class(const elf_internal_rela *) {
  return reloc_class_normal;
}

bool _qel_elf_is_function_type(unsigned int type) {
  return type == STT_FUNC || type == STT_ZAQ_IFUNC;
}

// Returns the size of a symbol that could be a function in sec, and 0 for one that could not.
// code_off is set only in the first case.
qel_size _qel_elf_maybe_function_sym(const qel_symbol *sym, qel_section *sec, qel_vma *code_off) {
  if ((sym->flags & (sym_section | sym_file | sym_object | sym_thread_local | sym_relc | sym_srelc)) != 0 ||
      sym->section != sec)
    return 0;
  *code_off = sym->value;
  qel_size size = 0;
  // Synthetic symbols were not read from the file and may not be embedded in an ELF symbol, so the
  // cast has to be avoided for them.
  if ((sym->flags & sym_synthetic) == 0)
    size = reinterpret_cast<const elf_symbol *>(sym)->internal_sym.st_size;
  // Symbols without a recorded size report 1, because 0 already means "not a function".
  return size != 0 ? size : 1;
}

// The ELF answers to the core's questions about format data.
namespace {

const char *elf_core_group_name(qel_section *sec) {
  if (sec->owner == nullptr || sec->owner->target->flavour != flavour_elf || sec->format_data == nullptr)
    return nullptr;
  // Without a ring the section is in no group, and the name field is not consulted.
  if (elf_next_in_group(sec) == nullptr)
    return nullptr;
  return elf_group_name(sec);
}

int elf_core_arch_size(qel_file *abfd) {
  // -1 tells the caller that the question does not apply, which differs from each valid address
  // size.
  if (abfd->target->flavour != flavour_elf)
    return -1;
  return get_elf_backend_data(abfd)->size_info->address_bits;
}

int elf_core_sign_extend_vma(qel_file *abfd) {
  if (abfd->target->flavour != flavour_elf)
    return -1;
  return get_elf_backend_data(abfd)->has(elf_backend_sign_extend_vma) ? 1 : 0;
}

unsigned int elf_core_get_gp_size(qel_file *abfd) {
  // Files of other formats, or without format data, report 0; the matching setter ignores them
  // without an error.
  if (abfd->target->flavour == flavour_elf && abfd->tdata != nullptr)
    return elf_tdata(abfd)->gp_size;
  return 0;
}

void elf_core_set_gp_size(qel_file *abfd, unsigned int size) {
  if (abfd->target->flavour == flavour_elf && abfd->tdata != nullptr)
    elf_tdata(abfd)->gp_size = size;
}

qel_vma elf_core_get_gp_value(qel_file *abfd) {
  if (abfd->target->flavour == flavour_elf && abfd->tdata != nullptr)
    return elf_tdata(abfd)->gp_value;
  return 0;
}

void elf_core_set_gp_value(qel_file *abfd, qel_vma v) {
  if (abfd->target->flavour == flavour_elf && abfd->tdata != nullptr)
    elf_tdata(abfd)->gp_value = v;
}

qel_vma elf_core_get_pagesize(const qel_target *target, bool common) {
  // Takes a target and not a file, so it works before anything is opened. Zero means that there is
  // no ELF back end to ask.
  if (target->flavour != flavour_elf || target->backend_data == nullptr)
    return 0;
  const auto *bed = static_cast<const elf_backend_data *>(target->backend_data);
  return common ? bed->common_page_size : bed->max_page_size;
}

void elf_core_set_pagesize(const qel_target *target, qel_vma size, bool common) {
  if (target->flavour != flavour_elf || target->backend_data == nullptr)
    return;
  // Every back-end table of this library is a writable object; the vector
  // only holds it through a const pointer.
  auto *bed = const_cast<elf_backend_data *>(static_cast<const elf_backend_data *>(target->backend_data));
  // The change is made in the back-end table, so it affects all files that use this back end and
  // not a single one.
  if (common)
    bed->common_page_size = size;
  else
    bed->max_page_size = size;
}

// The constructor of the one static object fills the hook table while the program starts, so the
// core can ask about ELF without naming functions of this module. Hooks are not available to
// static initializers that run earlier.
struct install_elf_core_hooks {
  install_elf_core_hooks() {
    qel_elf_hooks.group_name = elf_core_group_name;
    qel_elf_hooks.arch_size = elf_core_arch_size;
    qel_elf_hooks.sign_extend_vma = elf_core_sign_extend_vma;
    qel_elf_hooks.get_gp_size = elf_core_get_gp_size;
    qel_elf_hooks.set_gp_size = elf_core_set_gp_size;
    qel_elf_hooks.get_gp_value = elf_core_get_gp_value;
    qel_elf_hooks.set_gp_value = elf_core_set_gp_value;
    qel_elf_hooks.get_pagesize = elf_core_get_pagesize;
    qel_elf_hooks.set_pagesize = elf_core_set_pagesize;
  }
} elf_core_hooks_installer;

}  // namespace

// ---- Relocation special functions ----

qel_reloc_status qel_elf_generic_reloc(qel_file *, qel_reloc *reloc_entry, qel_symbol *symbol, void *,
                                       qel_section *input_section, qel_file *output_file, char **) {
  // When relocatable output is written, a relocation against an ordinary symbol is kept and just
  // moves with its section: address 0x10 in a section placed at 0x200 becomes 0x210. Section
  // symbols, and addends stored in the section contents, need the general code, as does a final
  // link.
  if (output_file != nullptr && (symbol->flags & sym_section) == 0 &&
      (!reloc_entry->howto->partial_inplace || reloc_entry->addend == 0)) {
    reloc_entry->address += input_section->output_offset;
    return reloc_status_ok;
  }
  return reloc_status_continue;
}

qel_reloc_status _qel_elf_rel_vtable_reloc_fn(qel_file *, qel_reloc *, qel_symbol *, void *, qel_section *, qel_file *,
                                              char **) {
  // These relocations carry information for the linker and change no bytes, so there is nothing to
  // apply.
  return reloc_status_ok;
}

// ---- Note writers ----

namespace {

// Says which owner and type a register pseudo-section is written under. The floating-point set is
// the one row with the owner "CORE"; the reader checks the owner "LINUX" for the others.
struct register_note_kind {
  const char *section;
  const char *owner;
  int type;
};

// The register notes by the pseudo-section they come from.
const register_note_kind register_notes[] = {
    {".reg2", "CORE", NT_FPREGSET},
    {".reg-xfp", "LINUX", NT_PRXFPREG},
    {".reg-xstate", "LINUX", NT_X86_XSTATE},
    {".reg-ppc-vmx", "LINUX", NT_PPC_VMX},
    {".reg-ppc-vsx", "LINUX", NT_PPC_VSX},
    {".reg-s390-high-gprs", "LINUX", NT_S390_HIGH_GPRS},
    {".reg-s390-timer", "LINUX", NT_S390_TIMER},
    {".reg-s390-todcmp", "LINUX", NT_S390_TODCMP},
    {".reg-s390-todpreg", "LINUX", NT_S390_TODPREG},
    {".reg-s390-ctrs", "LINUX", NT_S390_CTRS},
    {".reg-s390-prefix", "LINUX", NT_S390_PREFIX},
    {".reg-s390-last-break", "LINUX", NT_S390_LAST_BREAK},
    {".reg-s390-system-call", "LINUX", NT_S390_SYSTEM_CALL},
    {".reg-arm-vfp", "LINUX", NT_ARM_VFP},
};

char *write_register_note(qel_file *abfd, char *buf, int *bufsiz, const char *section, const void *data, int size) {
  for (const register_note_kind &k : register_notes)
    if (strcmp(section, k.section) == 0)
      return elfcore_write_note(abfd, buf, bufsiz, k.owner, k.type, data, size);
  // A section without a row yields null, and the caller's buffer is neither changed nor freed.
  return nullptr;
}

}  // namespace

// Layouts of the process information differ between targets, so the back end writes the note.
// Success returns the possibly moved buffer.
char *elfcore_write_prpsinfo(qel_file *abfd, char *buf, int *bufsiz, const char *fname, const char *psargs) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  char *ret =
      bed->write_core_note != nullptr ? bed->write_core_note(abfd, buf, bufsiz, NT_PRPSINFO, fname, psargs) : nullptr;
  // On failure the buffer is released here, so the caller must not use or free it any more. The
  // register writers below leave it to the caller instead.
  if (ret == nullptr)
    free(buf);
  return ret;
}

char *elfcore_write_prstatus(qel_file *abfd, char *buf, int *bufsiz, long pid, int cursig, const void *gregs) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The arguments after the type are variable and have to be passed in the order that the back end
  // expects for NT_PRSTATUS: process, signal, registers.
  char *ret = bed->write_core_note != nullptr ? bed->write_core_note(abfd, buf, bufsiz, NT_PRSTATUS, pid, cursig, gregs)
                                              : nullptr;
  if (ret == nullptr)
    free(buf);
  return ret;
}

char *elfcore_write_prfpreg(qel_file *abfd, char *buf, int *bufsiz, const void *fpregs, int size) {
  // The fixed writers differ in the pseudo-section name, which selects owner and type from the
  // table.
  return write_register_note(abfd, buf, bufsiz, ".reg2", fpregs, size);
}
char *elfcore_write_prxfpreg(qel_file *abfd, char *buf, int *bufsiz, const void *xfpregs, int size) {
  return write_register_note(abfd, buf, bufsiz, ".reg-xfp", xfpregs, size);
}
char *elfcore_write_xstatereg(qel_file *abfd, char *buf, int *bufsiz, const void *xfpregs, int size) {
  return write_register_note(abfd, buf, bufsiz, ".reg-xstate", xfpregs, size);
}

char *elfcore_write_register_note(qel_file *abfd, char *buf, int *bufsiz, const char *section, const void *data,
                                  int size) {
  return write_register_note(abfd, buf, bufsiz, section, data, size);
}

// ---- Images in another address space ----

qel_file *qel_elf_qel_from_remote_memory(qel_file *templ, qel_vma header_address, qel_vma *load_base,
                                         qel_remote_read_fn read) {
  const elf_backend_data *bed = get_elf_backend_data(templ);
  // Reading an image out of memory depends on the ELF class, so the back end does it. One without
  // support is reported as an invalid operation, and load_base is not written.
  if (bed->qel_from_remote_memory == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  return bed->qel_from_remote_memory(templ, header_address, load_base, read);
}
