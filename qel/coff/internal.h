// PE and COFF records in host form, as the swap routines of the COFF
// back-end table make them from the file's records and write them back.
#pragma once

#include <cstdint>

#include "qel/coff/external.h"
#include "qel/qel.h"

struct pe_data_directory {
  qel_vma VirtualAddress;  // image-relative
  uint32_t Size;
};

// The PE fields of the optional header (also kept per file as `pe_opthdr`).
struct pe_internal_opthdr {
  int16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  qel_vma AddressOfEntryPoint;
  qel_vma BaseOfCode;
  qel_vma BaseOfData;
  qel_vma ImageBase;
  qel_vma SectionAlignment;
  qel_vma FileAlignment;
  int16_t MajorOSystemVersion;
  int16_t MinorOSystemVersion;
  int16_t MajorImageVersion;
  int16_t MinorImageVersion;
  int16_t MajorSubsystemVersion;
  int16_t MinorSubsystemVersion;
  uint32_t Win32Version;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  int16_t Subsystem;
  uint16_t DllCharacteristics;
  qel_vma SizeOfStackReserve;
  qel_vma SizeOfStackCommit;
  qel_vma SizeOfHeapReserve;
  qel_vma SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  pe_data_directory DataDirectory[pe_data_directory_count];
};

struct coff_internal_filehdr {
  uint16_t dos_words[pe_dos_header_words];  // e_magic through e_res2, in file order
  qel_vma e_lfanew;
  uint32_t dos_stub[pe_dos_stub_words];
  qel_vma pe_signature;
  uint16_t machine;
  uint16_t section_count;
  uint32_t time_date;
  file_ptr symbol_table_pos;
  uint32_t symbol_entries;  // symbols and auxiliary records together
  uint16_t opthdr_size;
  uint16_t characteristics;
};

struct coff_internal_aouthdr {
  int16_t magic;
  int16_t version_stamp;
  qel_vma text_size;
  qel_vma data_size;
  qel_vma bss_size;
  qel_vma entry;  // absolute in host form, as the two starts
  qel_vma text_start;
  qel_vma data_start;
  pe_internal_opthdr pe;
};

struct coff_internal_scnhdr {
  char name[coff_section_name_length];  // not necessarily NUL-terminated
  qel_vma virtual_size;
  qel_vma address;  // absolute in host form
  qel_vma raw_size;
  file_ptr data_pos;
  file_ptr reloc_pos;
  file_ptr lineno_pos;
  uint32_t reloc_count;
  uint32_t lineno_count;
  uint32_t scn_flags;
};

struct coff_internal_syment {
  // When the first four bytes are zero, the last four are `string_offset`.
  union {
    char inline_name[coff_symbol_name_length];
    struct {
      uint32_t zeroes;
      uint32_t string_offset;
    } n;
  } name;
  qel_vma value;
  int16_t section_number;
  uint16_t sym_type;
  uint8_t storage_class;
  uint8_t aux_count;
};

struct coff_internal_auxent {
  union {
    struct {
      uint32_t tag_index;
      union {
        struct {
          uint16_t line_number;
          uint16_t aux_size;
        } lnsz;
        uint32_t function_size;
      } misc;
      union {
        struct {
          int64_t aux_lineno_pos;
          uint32_t end_index;
        } fcn;
        uint16_t dimensions[coff_aux_dimension_count];
      } fcnary;
      uint16_t tv_index;
    } sym;
    struct {
      uint32_t section_length;
      uint16_t aux_reloc_count;
      uint16_t aux_lineno_count;
      uint32_t checksum;
      uint16_t associated;
      uint8_t comdat_selection;
    } scn;
    union {
      char file_name[coff_aux_file_name_length];
      struct {
        uint32_t zeroes;
        uint32_t string_offset;
      } n;
    } file;
  };
};

struct coff_internal_reloc {
  qel_vma address;
  int32_t symbol_index;
  uint16_t reloc_type;
};

struct coff_internal_lineno {
  qel_vma address_or_symbol;  // a symbol index when `line` is 0
  uint32_t line;
};

// Which form an auxiliary record of a symbol takes.
enum coff_aux_form { aux_form_file, aux_form_section, aux_form_symbol };
coff_aux_form coff_aux_form_of(unsigned int type, unsigned int storage_class);
// Whether the symbol form of an auxiliary record holds a line-number
// pointer and an end index (else four array dimensions).
bool coff_aux_has_function_fields(unsigned int type, unsigned int storage_class);
