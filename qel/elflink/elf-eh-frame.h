// Editing of input ".eh_frame" sections (CIE merging, removal of the FDEs of
// discarded code, pc-relative rewriting for shared objects) and the
// ".eh_frame_hdr" search table built from the edited frames.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qel/elf/elf-qel.h"
#include "qel/qel.h"
#include "qel/qellink.h"
#include "support/hashtab.h"

struct elf_link_hash_entry;

// A cursor over one input section's relocations (sorted by offset), with
// its file's local symbols and symbol-entry array.
struct elf_reloc_cookie {
  elf_internal_rela *rels;
  elf_internal_rela *rel;
  elf_internal_rela *relend;
  elf_internal_sym *locsyms;
  qel_file *input_file;
  unsigned long locsymcount;
  unsigned long extsymoff;
  elf_link_hash_entry **sym_hashes;
  int r_sym_shift;
  bool bad_symtab;
};
using reloc_cookie = elf_reloc_cookie;

// One entry of the frame-header search table.
struct eh_frame_search_entry {
  uint64_t initial_loc;
  uint64_t fde;
};

struct cie_fde_entry;

// What CIE merging compares of one CIE.
struct cie_record {
  uint32_t length;
  uint32_t hash;
  uint8_t version;
  uint8_t local_personality;
  char augmentation[20];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  // The personality relocation's index while parsing; then the hash entry
  // of a global personality or the address of a local one (8 raw bytes).
  union {
    uint64_t reloc_index;
    elf_link_hash_entry *h;
    uint64_t val;
  } personality;
  qel_section *output_sec;
  cie_fde_entry *cie_inf;
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint8_t initial_insn_length;
  uint8_t can_make_lsda_relative;
  uint8_t initial_instructions[50];
};

// One CIE or FDE of a parsed input ".eh_frame".
struct cie_fde_entry {
  union {
    struct {
      cie_fde_entry *cie_inf;
      cie_fde_entry *next_for_section;
    } fde;
    struct {
      union {
        cie_record *full_cie;
        cie_fde_entry *merged_with;
        qel_section *sec;
      } u;
      unsigned personality_offset : 8;
      unsigned gc_mark : 1;
      unsigned make_lsda_relative : 1;
      unsigned make_per_encoding_relative : 1;
      unsigned per_encoding_relative : 1;
      unsigned add_fde_encoding : 1;
      unsigned merged : 1;
    } cie;
  } u;
  unsigned int reloc_index;
  unsigned int size;
  unsigned int offset;
  unsigned int new_offset;
  unsigned fde_encoding : 8;
  unsigned lsda_encoding : 8;
  unsigned lsda_offset : 8;
  unsigned cie : 1;
  unsigned removed : 1;
  unsigned add_augmentation_size : 1;
  unsigned make_relative : 1;
  unsigned int *set_loc;
};

// The parsed form of one input ".eh_frame" (the section's sec_info).
struct eh_frame_section_info {
  unsigned int count;
  cie_record *cies;
  cie_fde_entry *entries;  // `count` entries, in section order
};

// What a worker found in one input ".eh_frame" ahead of the editing pass:
// the records the parser makes, in blocks of the scan's own (pointers
// between them are into those blocks), the FDEs whose code sections the
// pass is to find, and the relocations it parsed with. The pass takes the
// records over when it would parse from the same size and relocations.
struct eh_frame_scan {
  eh_frame_scan() = default;
  eh_frame_scan(const eh_frame_scan &) = delete;
  eh_frame_scan &operator=(const eh_frame_scan &) = delete;
  ~eh_frame_scan() { free(cies); }

  qel_section *section = nullptr;
  qel_size size = 0;
  bool plain = false;  // only a terminator: plain data
  eh_frame_section_info *info = nullptr;
  cie_record *cies = nullptr;  // from the heap, until the pass takes it
  unsigned int cie_count = 0;
  std::vector<unsigned int> fdes;  // indexes of entries, in order
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  const elf_internal_rela *rels = nullptr;  // sorted by offset
  size_t rel_count = 0;
  std::vector<elf_internal_rela> own_rels;  // a sorted copy, when needed
};

// The link-wide frame state, held by the ELF link hash table.
struct eh_frame_hdr_info {
  htab_t cies;
  qel_section *hdr_section;
  unsigned int fde_count;
  unsigned int array_count;
  eh_frame_search_entry *array;
  bool merge_cies;
  bool parsed_eh_frames;
  bool table;
};

// The test of the discarding step: whether the relocation at an offset of
// the cookie's section refers to a removed section.
using eh_reloc_symbol_deleted_fn = bool (*)(qel_vma offset, void *cookie);

// The section-finding hook of garbage collection, as the back ends fill it.
using eh_gc_mark_hook_fn = qel_section *(*)(qel_section *, qel_link_info *, elf_internal_rela *, elf_link_hash_entry *,
                                            elf_internal_sym *);

// ---- Exception-frame editing ----
void _qel_elf_begin_eh_frame_parsing(qel_link_info *info);
void _qel_elf_parse_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie);
void _qel_elf_end_eh_frame_parsing(qel_link_info *info);
// Parses an input ".eh_frame" off the main thread: reads only the
// section's records, its bytes in the map and the relocations the link
// kept, and sets, prints and allocates from the file nothing. Null where
// the section is to be parsed by the pass (anything unusual, or bad).
std::unique_ptr<eh_frame_scan> _qel_elf_scan_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec);
// _qel_elf_parse_eh_frame, taking over what `scan` (null: none) found.
void _qel_elf_parse_eh_frame_scanned(qel_file *file, qel_link_info *info, qel_section *sec, elf_reloc_cookie *cookie,
                                     eh_frame_scan *scan);
bool _qel_elf_gc_mark_fdes(qel_link_info *info, qel_section *code_sec, qel_section *eh_frame,
                           eh_gc_mark_hook_fn gc_mark_hook, elf_reloc_cookie *cookie);
bool _qel_elf_discard_section_eh_frame(qel_file *file, qel_link_info *info, qel_section *sec,
                                       eh_reloc_symbol_deleted_fn reloc_symbol_deleted, elf_reloc_cookie *cookie);
qel_vma _qel_elf_eh_frame_section_offset(qel_file *output, qel_link_info *info, qel_section *sec, qel_vma offset);
bool _qel_elf_write_section_eh_frame(qel_file *output, qel_link_info *info, qel_section *sec, qel_byte *contents);
unsigned int _qel_elf_eh_frame_address_size(qel_file *file, qel_section *sec);
bool _qel_elf_can_make_relative(qel_file *file, qel_link_info *info, qel_section *sec);

// ---- The frame-header table ----
bool _qel_elf_eh_frame_present(qel_link_info *info);
bool _qel_elf_maybe_strip_eh_frame_hdr(qel_link_info *info);
bool _qel_elf_discard_section_eh_frame_hdr(qel_file *output, qel_link_info *info);
bool _qel_elf_write_section_eh_frame_hdr(qel_file *output, qel_link_info *info);
// Frees what the frame state holds on the heap (the CIE merge table and the
// search entries); the ELF link hash table's free routine calls it.
void _qel_elf_eh_frame_hdr_info_free(eh_frame_hdr_info *hdr_info);
unsigned char _qel_elf_encode_eh_address(qel_file *output, qel_link_info *info, qel_section *osec, qel_vma offset,
                                         qel_section *loc_sec, qel_vma loc_offset, qel_vma *encoded);

// ---- The relocation cursor ----
bool init_reloc_cookie(elf_reloc_cookie *cookie, qel_link_info *info, qel_file *file);
void fini_reloc_cookie(elf_reloc_cookie *cookie, qel_file *file);
// The symbol entry of a global symbol index of the cookie's file; null when
// the index lies outside the file's symbol-entry array.
elf_link_hash_entry *elf_reloc_cookie_global(const elf_reloc_cookie *cookie, uint64_t r_symndx);
bool init_reloc_cookie_rels(elf_reloc_cookie *cookie, qel_link_info *info, qel_file *file, qel_section *sec);
void fini_reloc_cookie_rels(elf_reloc_cookie *cookie, qel_section *sec);
bool init_reloc_cookie_for_section(elf_reloc_cookie *cookie, qel_link_info *info, qel_section *sec);
void fini_reloc_cookie_for_section(elf_reloc_cookie *cookie, qel_section *sec);
