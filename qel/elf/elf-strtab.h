// The ELF string table builder: each distinct string is stored once, only
// strings still referenced when the table is finished are written, and a
// string that is the tail of another kept string shares its bytes.
#pragma once

#include <cstdint>

#include "qel/qel.h"

struct elf_strtab;

// All ones: the failure result of _qel_elf_strtab_add.
inline constexpr uint64_t elf_strtab_failure = ~uint64_t{0};

elf_strtab *_qel_elf_strtab_init();
void _qel_elf_strtab_free(elf_strtab *table);
// Entry index of `string` (0 for ""); all ones on failure.
uint64_t _qel_elf_strtab_add(elf_strtab *table, const char *string, bool copy);
void _qel_elf_strtab_addref(elf_strtab *table, uint64_t index);
void _qel_elf_strtab_delref(elf_strtab *table, uint64_t index);
void _qel_elf_strtab_clear_all_refs(elf_strtab *table);
void _qel_elf_strtab_finalize(elf_strtab *table);
// Bytes of the section once finished, else the number of entries.
uint64_t _qel_elf_strtab_size(const elf_strtab *table);
// Byte offset of an entry's string in the finished table; consumes one
// reference.
uint64_t _qel_elf_strtab_offset(elf_strtab *table, uint64_t index);
// Writes the finished section at the file's current position.
bool _qel_elf_strtab_emit(qel_file *file, elf_strtab *table);
