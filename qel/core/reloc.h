// The generic relocation engine: applying a relocation description
// (reloc_howto) to a canonical relocation, to a plain value at a location,
// clearing the field of a relocation against a discarded section, the
// overflow check, the generic reader of relocated section contents, and the
// do-nothing defaults of the relocation-related target slots.
#pragma once

#include "qel/qel.h"
#include "qel/qellink.h"

extern const reloc_howto qel_howto_32;
extern const reloc_howto none_howto;

// Bytes of the field of a description (by its size code).
unsigned int qel_get_reloc_size(const reloc_howto *howto);

qel_reloc_status qel_check_overflow(complain_overflow how, unsigned int bitsize, unsigned int rightshift,
                                    unsigned int addrsize, qel_vma relocation);

// True when the field of `howto` at `octets` (bytes from the start of the
// section's contents) lies inside the section.
bool qel_reloc_offset_in_range(const reloc_howto *howto, qel_file *file, qel_section *section, qel_size octets);

qel_reloc_status qel_perform_relocation(qel_file *file, qel_reloc *reloc, void *data, qel_section *input_section,
                                        qel_file *output_file, char **error_message);
qel_reloc_status qel_install_relocation(qel_file *file, qel_reloc *reloc, void *data_start, qel_vma data_start_offset,
                                        qel_section *input_section, char **error_message);
qel_reloc_status _qel_relocate_contents(const reloc_howto *howto, qel_file *file, qel_vma relocation,
                                        qel_byte *location);
qel_reloc_status _qel_final_link_relocate(const reloc_howto *howto, qel_file *input_file, qel_section *input_section,
                                          qel_byte *contents, qel_vma address, qel_vma value, qel_vma addend);

// What applying a relocation needs to know of its section and file, found
// once for all the relocations of a section (_qel_final_link_relocate
// finds it for each). It stays valid while the section's sizes, output
// place and file do not change.
struct qel_reloc_section {
  qel_file *file;
  unsigned int octets_per_byte;  // at least 1
  qel_vma address_limit;         // the largest address whose octets can be counted
  qel_size limit_octets;         // fields end at or before this
  unsigned int address_bits;
  qel_vma place;       // the section's output address
  bool little_endian;  // the file's word accessors are the little-endian ones
};
qel_reloc_section qel_reloc_section_of(qel_file *input_file, qel_section *input_section);
// _qel_final_link_relocate in a section described by `rs`.
qel_reloc_status _qel_final_link_relocate_in(const qel_reloc_section &rs, const reloc_howto *howto, qel_byte *contents,
                                             qel_vma address, qel_vma value, qel_vma addend);

// Clears the field of a relocation against a discarded section. The field
// is given by the section's contents and its offset there, so that an
// offset outside the section is refused (reloc_status_outofrange) before
// anything is written.
qel_reloc_status _qel_clear_contents(const reloc_howto *howto, qel_file *input_file, qel_section *input_section,
                                     qel_byte *contents, qel_vma offset);

const reloc_howto *qel_default_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);

qel_byte *qel_generic_get_relocated_section_contents(qel_file *output_file, qel_link_info *info, link_order *order,
                                                     qel_byte *data, bool relocatable, qel_symbol **symbols);

// Generic defaults of link slots.
bool qel_generic_relax_section(qel_file *file, qel_section *section, qel_link_info *info, bool *again);
bool qel_generic_gc_sections(qel_file *file, qel_link_info *info);
bool qel_generic_merge_sections(qel_file *file, qel_link_info *info);
bool qel_generic_lookup_section_flags(qel_link_info *info, section_flag_info *flag_info, qel_section *section);
