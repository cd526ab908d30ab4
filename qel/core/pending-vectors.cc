// Placeholder target vectors for the formats whose modules are not built
// yet. Each vector carries its real name, flags and priority, so that the
// target table, lookup by name and recognition order are final; its probes
// refuse every file (error_wrong_format, what a probe does with a file it
// does not know) and its format operations fail loudly with "not yet
// supported" and error_invalid_operation. Operations that are the same for
// every format (section bookkeeping, byte order) are the generic ones.
//
// Each vector is one delimited definition: a format module that brings the
// real vector deletes its placeholder here.
#include "qel/core/libqel.h"

namespace {

// Slots of a placeholder vector after its data fields and byte-order
// routines; the same for every placeholder.
#define PENDING_SLOTS                                                                                                  \
  .check_format = {_qel_dummy_target, _qel_dummy_target, _qel_dummy_target, _qel_dummy_target},                        \
  .set_format = {qel_false, qel_not_yet<"set_format">, qel_not_yet<"set_format">, qel_not_yet<"set_format">},          \
  .write_contents = {qel_false, qel_not_yet<"write_contents">, qel_not_yet<"write_contents">,                          \
                     qel_not_yet<"write_contents">},                                                                   \
  .close_and_cleanup = qel_true, .free_cached_info = _qel_free_cached_info,                                            \
  .new_section_hook = _qel_generic_new_section_hook, .get_section_contents = _qel_generic_get_section_contents,        \
  .get_section_contents_in_window = _qel_generic_get_section_contents_in_window,                                       \
  .copy_private_qel_data = qel_not_yet<"copy_private_qel_data">,                                                       \
  .merge_private_data = qel_not_yet<"merge_private_data">,                                                             \
  .init_private_section_data = _qel_generic_init_private_section_data,                                                 \
  .copy_private_section_data = qel_not_yet<"copy_private_section_data">,                                               \
  .copy_private_symbol_data = qel_not_yet<"copy_private_symbol_data">,                                                 \
  .copy_private_header_data = qel_not_yet<"copy_private_header_data">, .spare_true_hook = qel_true,                    \
  .print_private_qel_data = qel_not_yet<"print_private_qel_data">,                                                     \
  .core_file_failing_command = _qel_nocore_core_file_failing_command,                                                  \
  .core_file_failing_signal = _qel_nocore_core_file_failing_signal,                                                    \
  .core_file_matches_executable_p = _qel_nocore_core_file_matches_executable_p,                                        \
  .core_file_pid = _qel_nocore_core_file_pid, .slurp_armap = qel_not_yet<"slurp_armap">,                               \
  .slurp_extended_name_table = qel_not_yet<"slurp_extended_name_table">,                                               \
  .construct_extended_name_table = qel_not_yet<"construct_extended_name_table">,                                       \
  .truncate_arname = qel_not_yet<"truncate_arname">, .write_armap = qel_not_yet<"write_armap">,                        \
  .read_ar_hdr = qel_not_yet<"read_ar_hdr">, .write_ar_hdr = qel_not_yet<"write_ar_hdr">,                              \
  .openr_next_archived_file = qel_not_yet<"openr_next_archived_file">,                                                 \
  .get_elt_at_index = qel_not_yet<"get_elt_at_index">, .generic_stat_arch_elt = qel_not_yet<"generic_stat_arch_elt">,  \
  .update_armap_timestamp = qel_not_yet<"update_armap_timestamp">,                                                     \
  .get_symtab_upper_bound = qel_not_yet<"get_symtab_upper_bound">,                                                     \
  .canonicalize_symtab = qel_not_yet<"canonicalize_symtab">, .make_empty_symbol = _qel_generic_make_empty_symbol,      \
  .print_symbol = qel_not_yet<"print_symbol">, .get_symbol_info = qel_not_yet<"get_symbol_info">,                      \
  .is_local_label_name = qel_generic_is_local_label_name, .spare_false_hook = qel_false,                               \
  .get_lineno = qel_not_yet<"get_lineno">, .find_nearest_line = qel_not_yet<"find_nearest_line">,                      \
  .find_nearest_line_discriminator = _qel_generic_find_nearest_line_discriminator,                                     \
  .find_line = _qel_generic_find_line, .find_inliner_info = qel_not_yet<"find_inliner_info">,                          \
  .make_debug_symbol = qel_not_yet<"make_debug_symbol">, .read_minisymbols = _qel_generic_read_minisymbols,            \
  .minisymbol_to_symbol = _qel_generic_minisymbol_to_symbol,                                                           \
  .get_reloc_upper_bound = qel_not_yet<"get_reloc_upper_bound">,                                                       \
  .canonicalize_reloc = qel_not_yet<"canonicalize_reloc">, .reloc_type_lookup = qel_not_yet<"reloc_type_lookup">,      \
  .reloc_name_lookup = qel_not_yet<"reloc_name_lookup">, .set_arch_mach = qel_default_set_arch_mach,                   \
  .set_section_contents = qel_not_yet<"set_section_contents">, .sizeof_headers = qel_not_yet<"sizeof_headers">,        \
  .get_relocated_section_contents = qel_not_yet<"get_relocated_section_contents">,                                     \
  .relax_section = qel_not_yet<"relax_section">, .link_hash_table_create = qel_not_yet<"link_hash_table_create">,      \
  .link_hash_table_free = qel_not_yet<"link_hash_table_free">, .link_add_symbols = qel_not_yet<"link_add_symbols">,    \
  .link_just_syms = qel_not_yet<"link_just_syms">,                                                                     \
  .copy_link_hash_symbol_type = qel_not_yet<"copy_link_hash_symbol_type">, .final_link = qel_not_yet<"final_link">,    \
  .link_split_section = qel_not_yet<"link_split_section">, .gc_sections = qel_not_yet<"gc_sections">,                  \
  .lookup_section_flags = qel_not_yet<"lookup_section_flags">, .merge_sections = qel_not_yet<"merge_sections">,        \
  .is_group_section = qel_not_yet<"is_group_section">, .discard_group = qel_not_yet<"discard_group">,                  \
  .section_already_linked = qel_not_yet<"section_already_linked">,                                                     \
  .define_common_symbol = qel_not_yet<"define_common_symbol">,                                                         \
  .get_dynamic_symtab_upper_bound = qel_not_yet<"get_dynamic_symtab_upper_bound">,                                     \
  .canonicalize_dynamic_symtab = qel_not_yet<"canonicalize_dynamic_symtab">,                                           \
  .get_synthetic_symtab = qel_not_yet<"get_synthetic_symtab">,                                                         \
  .get_dynamic_reloc_upper_bound = qel_not_yet<"get_dynamic_reloc_upper_bound">,                                       \
  .canonicalize_dynamic_reloc = qel_not_yet<"canonicalize_dynamic_reloc">

// Fills the data accessors and the matching header accessors with the least-significant-byte-first
// routines, so the bytes 78 56 34 12 read as 0x12345678. A format whose headers and data differ in
// byte order cannot use this macro as it stands, since it sets both groups alike. The text ends
// without a comma, so the vector that names it supplies one. C++ requires designated initializers
// to follow the order of the members, so the slots must keep this order.
#define LITTLE_ENDIAN_ACCESS                                                                                           \
  .get_64 = qel_getl64, .get_signed_64 = qel_getl_signed_64, .put_64 = qel_putl64, .get_32 = qel_getl32,               \
  .get_signed_32 = qel_getl_signed_32, .put_32 = qel_putl32, .get_16 = qel_getl16,                                     \
  .get_signed_16 = qel_getl_signed_16, .put_16 = qel_putl16, .header_get_64 = qel_getl64,                              \
  .header_get_signed_64 = qel_getl_signed_64, .header_put_64 = qel_putl64, .header_get_32 = qel_getl32,                \
  .header_get_signed_32 = qel_getl_signed_32, .header_put_32 = qel_putl32, .header_get_16 = qel_getl16,                \
  .header_get_signed_16 = qel_getl_signed_16, .header_put_16 = qel_putl16

// Most-significant-byte-first counterpart: the bytes 12 34 56 78 read as 0x12345678. The vectors
// below use it although they declare their byte order as endian_unknown, because the accessor
// slots still need working routines: code such as the debug-link functions calls get_32 and put_32
// through the target without looking at byteorder. Unlike the qel_not_yet entries in
// PENDING_SLOTS, these are real operations. In a vector it must stand after match_priority and
// before PENDING_SLOTS, to keep the initializers in member order.
#define BIG_ENDIAN_ACCESS                                                                                              \
  .get_64 = qel_getb64, .get_signed_64 = qel_getb_signed_64, .put_64 = qel_putb64, .get_32 = qel_getb32,               \
  .get_signed_32 = qel_getb_signed_32, .put_32 = qel_putb32, .get_16 = qel_getb16,                                     \
  .get_signed_16 = qel_getb_signed_16, .put_16 = qel_putb16, .header_get_64 = qel_getb64,                              \
  .header_get_signed_64 = qel_getb_signed_64, .header_put_64 = qel_putb64, .header_get_32 = qel_getb32,                \
  .header_get_signed_32 = qel_getb_signed_32, .header_put_32 = qel_putb32, .header_get_16 = qel_getb16,                \
  .header_get_signed_16 = qel_getb_signed_16, .header_put_16 = qel_putb16

// File-level flags shared by the srec, symbolsrec, verilog and tekhex vectors, so a change here
// alters all four at once. The ihex vector does not use it and sets its object flags to 0. The
// flags are data in the vector and do not depend on the operations behind them: has_relocs is set
// here even though the relocation slots in PENDING_SLOTS are still qel_not_yet entries.
constexpr flagword raw_object_flags =
    has_relocs | exec_p | has_lineno | has_debug | has_syms | has_locals | wp_text | d_paged;
// Section-level flags for the same four vectors. The ihex vector spells out its own smaller set of
// sec_alloc, sec_load and sec_has_contents, so sec_reloc, sec_code, sec_data and sec_rom are what
// it lacks by comparison. A flag meant for every vector in this group therefore has to be added
// both here and in the ihex definition.
constexpr flagword raw_section_flags =
    sec_alloc | sec_load | sec_reloc | sec_code | sec_data | sec_rom | sec_has_contents;

}  // namespace

// ===== srec (placeholder) ===================================================
const qel_target srec_vec = {.name = "srec",
                             .flavour = flavour_srec,
                             .byteorder = endian_unknown,
                             .header_byteorder = endian_unknown,
                             .object_flags = raw_object_flags,
                             .section_flags = raw_section_flags,
                             .symbol_leading_char = 0,
                             .ar_pad_char = ' ',
                             .ar_max_namelen = 16,
                             .match_priority = 0,
                             BIG_ENDIAN_ACCESS,
                             PENDING_SLOTS,
                             .alternative_target = nullptr,
                             .backend_data = nullptr};
// ===== end srec =============================================================

// ===== symbolsrec (placeholder) =============================================
const qel_target symbolsrec_vec = {.name = "symbolsrec",
                                   .flavour = flavour_srec,
                                   .byteorder = endian_unknown,
                                   .header_byteorder = endian_unknown,
                                   .object_flags = raw_object_flags,
                                   .section_flags = raw_section_flags,
                                   .symbol_leading_char = 0,
                                   .ar_pad_char = ' ',
                                   .ar_max_namelen = 16,
                                   .match_priority = 0,
                                   BIG_ENDIAN_ACCESS,
                                   PENDING_SLOTS,
                                   .alternative_target = nullptr,
                                   .backend_data = nullptr};
// ===== end symbolsrec =======================================================

// ===== verilog (placeholder) ================================================
const qel_target verilog_vec = {.name = "verilog",
                                .flavour = flavour_verilog,
                                .byteorder = endian_unknown,
                                .header_byteorder = endian_unknown,
                                .object_flags = raw_object_flags,
                                .section_flags = raw_section_flags,
                                .symbol_leading_char = 0,
                                .ar_pad_char = ' ',
                                .ar_max_namelen = 16,
                                .match_priority = 0,
                                BIG_ENDIAN_ACCESS,
                                PENDING_SLOTS,
                                .alternative_target = nullptr,
                                .backend_data = nullptr};
// ===== end verilog ==========================================================

// ===== tekhex (placeholder) =================================================
const qel_target tekhex_vec = {.name = "tekhex",
                               .flavour = flavour_tekhex,
                               .byteorder = endian_unknown,
                               .header_byteorder = endian_unknown,
                               .object_flags = raw_object_flags,
                               .section_flags = raw_section_flags,
                               .symbol_leading_char = 0,
                               .ar_pad_char = ' ',
                               .ar_max_namelen = 16,
                               .match_priority = 0,
                               BIG_ENDIAN_ACCESS,
                               PENDING_SLOTS,
                               .alternative_target = nullptr,
                               .backend_data = nullptr};
// ===== end tekhex ===========================================================

// ===== ihex (placeholder) ===================================================
const qel_target ihex_vec = {.name = "ihex",
                             .flavour = flavour_ihex,
                             .byteorder = endian_unknown,
                             .header_byteorder = endian_unknown,
                             .object_flags = 0x0,
                             .section_flags = sec_alloc | sec_load | sec_has_contents,
                             .symbol_leading_char = 0,
                             .ar_pad_char = ' ',
                             .ar_max_namelen = 16,
                             .match_priority = 0,
                             BIG_ENDIAN_ACCESS,
                             PENDING_SLOTS,
                             .alternative_target = nullptr,
                             .backend_data = nullptr};
// ===== end ihex =============================================================
