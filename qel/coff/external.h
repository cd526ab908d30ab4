// PE and COFF records as the file holds them: their sizes, the offsets of
// their fields (all little-endian) and the values the format fixes.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Record sizes.

inline constexpr unsigned int pe_dos_header_size = 64;       // the DOS header
inline constexpr unsigned int pe_dos_area_size = 128;        // DOS header and stub
inline constexpr unsigned int pe_signature_and_header = 24;  // "PE\0\0" and the COFF header
inline constexpr unsigned int coff_bare_filehdr_size = 20;   // the COFF header alone
inline constexpr unsigned int pe_filehdr_size = 152;         // DOS header, stub, signature, COFF header
inline constexpr unsigned int pe_aouthdr_size = 224;         // the PE32 optional header
inline constexpr unsigned int coff_scnhdr_size = 40;
inline constexpr unsigned int coff_syment_size = 18;
inline constexpr unsigned int coff_auxent_size = 18;
inline constexpr unsigned int coff_reloc_size = 10;
inline constexpr unsigned int coff_lineno_size = 6;
inline constexpr unsigned int coff_aux_file_name_length = 18;
inline constexpr unsigned int coff_symbol_name_length = 8;
inline constexpr unsigned int coff_section_name_length = 8;
inline constexpr unsigned int pe_data_directory_count = 16;
inline constexpr unsigned int pe_dos_header_words = 30;  // e_magic through e_res2
inline constexpr unsigned int pe_dos_stub_words = 16;

// ---------------------------------------------------------------------------
// The DOS header and the PE signature.

inline constexpr uint16_t pe_dos_magic = 0x5A4D;  // "MZ"
inline constexpr unsigned int pe_lfanew_offset = 60;
inline constexpr uint32_t pe_signature = 0x00004550;  // "PE\0\0"
inline constexpr uint32_t pe_written_lfanew = 0x80;
// The lowest signature offset accepted: right behind the DOS header.
inline constexpr uint32_t pe_least_lfanew = pe_dos_header_size;

// ---------------------------------------------------------------------------
// Field offsets of the 152-byte file header.

inline constexpr unsigned int pe_filehdr_signature = 128;
inline constexpr unsigned int pe_filehdr_machine = 132;
inline constexpr unsigned int pe_filehdr_section_count = 134;
inline constexpr unsigned int pe_filehdr_time_date = 136;
inline constexpr unsigned int pe_filehdr_symbol_table_pos = 140;
inline constexpr unsigned int pe_filehdr_symbol_entries = 144;
inline constexpr unsigned int pe_filehdr_opthdr_size = 148;
inline constexpr unsigned int pe_filehdr_characteristics = 150;
inline constexpr unsigned int pe_filehdr_coff_start = pe_filehdr_machine;

// Machines.
inline constexpr uint16_t coff_machine_i386 = 0x14c;
inline constexpr uint16_t coff_machine_i386_ptx = 0x154;
inline constexpr uint16_t coff_machine_i386_aix = 0x175;
inline constexpr uint16_t coff_machine_i386_lynx = 0x10d;

// File-header characteristics.
inline constexpr uint16_t image_file_relocs_stripped = 0x0001;
inline constexpr uint16_t image_file_executable_image = 0x0002;
inline constexpr uint16_t image_file_line_nums_stripped = 0x0004;
inline constexpr uint16_t image_file_local_syms_stripped = 0x0008;
inline constexpr uint16_t image_file_large_address_aware = 0x0020;
inline constexpr uint16_t image_file_32bit_machine = 0x0100;
inline constexpr uint16_t image_file_debug_stripped = 0x0200;
inline constexpr uint16_t image_file_dll = 0x2000;

// ---------------------------------------------------------------------------
// Field offsets of the optional header.

inline constexpr unsigned int pe_opt_magic = 0;
inline constexpr unsigned int pe_opt_linker_version = 2;
inline constexpr unsigned int pe_opt_size_of_code = 4;
inline constexpr unsigned int pe_opt_size_of_initialized = 8;
inline constexpr unsigned int pe_opt_size_of_uninitialized = 12;
inline constexpr unsigned int pe_opt_entry = 16;
inline constexpr unsigned int pe_opt_base_of_code = 20;
inline constexpr unsigned int pe_opt_base_of_data = 24;
inline constexpr unsigned int pe_opt_image_base = 28;
inline constexpr unsigned int pe_opt_section_alignment = 32;
inline constexpr unsigned int pe_opt_file_alignment = 36;
inline constexpr unsigned int pe_opt_os_version = 40;
inline constexpr unsigned int pe_opt_image_version = 44;
inline constexpr unsigned int pe_opt_subsystem_version = 48;
inline constexpr unsigned int pe_opt_win32_version = 52;
inline constexpr unsigned int pe_opt_size_of_image = 56;
inline constexpr unsigned int pe_opt_size_of_headers = 60;
inline constexpr unsigned int pe_opt_checksum = 64;
inline constexpr unsigned int pe_opt_subsystem = 68;
inline constexpr unsigned int pe_opt_dll_characteristics = 70;
inline constexpr unsigned int pe_opt_stack_reserve = 72;
inline constexpr unsigned int pe_opt_stack_commit = 76;
inline constexpr unsigned int pe_opt_heap_reserve = 80;
inline constexpr unsigned int pe_opt_heap_commit = 84;
inline constexpr unsigned int pe_opt_loader_flags = 88;
inline constexpr unsigned int pe_opt_rva_count = 92;
inline constexpr unsigned int pe_opt_directories = 96;
inline constexpr unsigned int pe_data_directory_size = 8;
// The linker version written into every optional header: 2.23.
inline constexpr uint16_t pe_written_linker_version = 0x1702;
inline constexpr uint16_t pe32_magic = 0x10B;

// The data directories that the optional-header writer fills.
enum pe_directory : unsigned int {
  pe_export_table = 0,
  pe_import_table = 1,
  pe_resource_table = 2,
  pe_exception_table = 3,
  pe_certificate_table = 4,
  pe_base_relocation_table = 5,
  pe_debug_directory = 6,
  pe_tls_table = 9,
  pe_import_address_table = 12,
};

// ---------------------------------------------------------------------------
// Field offsets of a section header.

inline constexpr unsigned int coff_scn_name = 0;
inline constexpr unsigned int coff_scn_virtual_size = 8;
inline constexpr unsigned int coff_scn_address = 12;
inline constexpr unsigned int coff_scn_raw_size = 16;
inline constexpr unsigned int coff_scn_data_pos = 20;
inline constexpr unsigned int coff_scn_reloc_pos = 24;
inline constexpr unsigned int coff_scn_lineno_pos = 28;
inline constexpr unsigned int coff_scn_reloc_count = 32;
inline constexpr unsigned int coff_scn_lineno_count = 34;
inline constexpr unsigned int coff_scn_flags = 36;

// Section characteristics.
inline constexpr uint32_t styp_dsect = 0x1;
inline constexpr uint32_t styp_noload = 0x2;
inline constexpr uint32_t styp_group = 0x4;
inline constexpr uint32_t image_scn_type_copy = 0x10;
inline constexpr uint32_t image_scn_cnt_code = 0x20;
inline constexpr uint32_t image_scn_cnt_initialized_data = 0x40;
inline constexpr uint32_t image_scn_cnt_uninitialized_data = 0x80;
inline constexpr uint32_t image_scn_lnk_other = 0x100;
inline constexpr uint32_t image_scn_lnk_info = 0x200;
inline constexpr uint32_t styp_over = 0x400;
inline constexpr uint32_t image_scn_lnk_remove = 0x800;
inline constexpr uint32_t image_scn_lnk_comdat = 0x1000;
inline constexpr uint32_t image_scn_align_mask = 0xF00000;
inline constexpr unsigned int image_scn_align_shift = 20;
inline constexpr uint32_t image_scn_lnk_nreloc_ovfl = 0x1000000;
inline constexpr uint32_t image_scn_mem_discardable = 0x2000000;
inline constexpr uint32_t image_scn_mem_not_cached = 0x4000000;
inline constexpr uint32_t image_scn_mem_not_paged = 0x8000000;
inline constexpr uint32_t image_scn_mem_shared = 0x10000000;
inline constexpr uint32_t image_scn_mem_execute = 0x20000000;
inline constexpr uint32_t image_scn_mem_read = 0x40000000;
inline constexpr uint32_t image_scn_mem_write = 0x80000000;

// The largest relocation count a section header holds; a larger one sets
// IMAGE_SCN_LNK_NRELOC_OVFL and travels in the first relocation record.
inline constexpr uint32_t coff_reloc_count_limit = 0xFFFE;
inline constexpr uint32_t coff_reloc_count_overflow = 0xFFFF;
inline constexpr uint32_t coff_lineno_count_limit = 0xFFFF;

// COMDAT selections.
inline constexpr uint8_t coff_comdat_no_duplicates = 1;
inline constexpr uint8_t coff_comdat_any = 2;
inline constexpr uint8_t coff_comdat_same_size = 3;
inline constexpr uint8_t coff_comdat_exact_match = 4;
inline constexpr uint8_t coff_comdat_associative = 5;

// ---------------------------------------------------------------------------
// Symbol, auxiliary, relocation and line-number records.

inline constexpr unsigned int coff_sym_name = 0;
inline constexpr unsigned int coff_sym_string_offset = 4;
inline constexpr unsigned int coff_sym_value = 8;
inline constexpr unsigned int coff_sym_section_number = 12;
inline constexpr unsigned int coff_sym_type = 14;
inline constexpr unsigned int coff_sym_storage_class = 16;
inline constexpr unsigned int coff_sym_aux_count = 17;

// Auxiliary forms.
inline constexpr unsigned int coff_aux_tag_index = 0;
inline constexpr unsigned int coff_aux_line_number = 4;
inline constexpr unsigned int coff_aux_size = 6;
inline constexpr unsigned int coff_aux_function_size = 4;
inline constexpr unsigned int coff_aux_lineno_pos = 8;
inline constexpr unsigned int coff_aux_end_index = 12;
inline constexpr unsigned int coff_aux_dimensions = 8;
inline constexpr unsigned int coff_aux_tv_index = 16;
inline constexpr unsigned int coff_aux_scn_length = 0;
inline constexpr unsigned int coff_aux_scn_reloc_count = 4;
inline constexpr unsigned int coff_aux_scn_lineno_count = 6;
inline constexpr unsigned int coff_aux_scn_checksum = 8;
inline constexpr unsigned int coff_aux_scn_associated = 12;
inline constexpr unsigned int coff_aux_scn_selection = 14;
inline constexpr unsigned int coff_aux_file_string_offset = 4;
inline constexpr unsigned int coff_aux_dimension_count = 4;

inline constexpr unsigned int coff_reloc_address = 0;
inline constexpr unsigned int coff_reloc_symbol_index = 4;
inline constexpr unsigned int coff_reloc_type = 8;

inline constexpr unsigned int coff_lineno_address = 0;
inline constexpr unsigned int coff_lineno_line = 4;

// The string table: a 4-byte size that counts itself, then the strings.
inline constexpr unsigned int coff_string_table_size_field = 4;

// Section numbers of symbols.
inline constexpr int coff_section_undefined = 0;
inline constexpr int coff_section_absolute = -1;
inline constexpr int coff_section_debug = -2;

// Storage classes.
enum coff_storage_class : uint8_t {
  c_null = 0,
  c_auto = 1,
  c_ext = 2,
  c_stat = 3,
  c_reg = 4,
  c_extdef = 5,
  c_label = 6,
  c_ulabel = 7,
  c_mos = 8,
  c_arg = 9,
  c_strtag = 10,
  c_mou = 11,
  c_untag = 12,
  c_tpdef = 13,
  c_ustatic = 14,
  c_entag = 15,
  c_moe = 16,
  c_regparm = 17,
  c_field = 18,
  c_autoarg = 19,
  c_lastent = 20,
  c_uselabel = 21,
  c_hidden = 23,
  c_block = 100,
  c_fcn = 101,
  c_eos = 102,
  c_file = 103,
  c_section = 104,
  c_nt_weak = 105,
  c_line = 106,
  c_alias = 107,
  c_ext_label = 113,
  c_weakext = 127,
  c_efcn = 255,
};

// Symbol types.
inline constexpr unsigned int coff_base_type_mask = 15;
inline constexpr unsigned int coff_derived_type_shift = 4;
inline constexpr unsigned int coff_derived_type_mask = 0x30;
inline constexpr unsigned int coff_derived_type_step = 2;
inline constexpr unsigned int coff_derived_function = 0x20;
inline bool coff_is_function_type(unsigned int type) {
  return (type & coff_derived_type_mask) == coff_derived_function;
}

// i386 relocation types.
enum : uint16_t {
  r_i386_dir32 = 6,
  r_i386_image_base = 7,
  r_i386_secrel32 = 11,
  r_i386_relbyte = 15,
  r_i386_relword = 16,
  r_i386_rellong = 17,
  r_i386_pcrbyte = 18,
  r_i386_pcrword = 19,
  r_i386_pcrlong = 20,
};
inline constexpr uint16_t r_i386_last = r_i386_pcrlong;

// ---------------------------------------------------------------------------
// Short import records.

inline constexpr uint32_t ilf_magic = 0xFFFF0000;  // the words 0x0000 and 0xFFFF
inline constexpr unsigned int ilf_header_size = 20;
inline constexpr unsigned int ilf_machine = 6;
inline constexpr unsigned int ilf_data_size = 12;
inline constexpr unsigned int ilf_ordinal = 16;
inline constexpr unsigned int ilf_type = 18;
inline constexpr unsigned int ilf_import_type_mask = 0x3;
inline constexpr unsigned int ilf_name_type_shift = 2;
inline constexpr unsigned int ilf_name_type_mask = 0x7;
enum ilf_import_type : unsigned int { import_code = 0, import_data = 1, import_const = 2 };
enum ilf_name_type : unsigned int {
  import_ordinal = 0,
  import_name = 1,
  import_name_noprefix = 2,
  import_name_undecorate = 3,
};
inline constexpr uint32_t ilf_ordinal_flag = 0x80000000;
