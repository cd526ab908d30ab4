// Architectures: the records a file can carry, lookup by name and number,
// compatibility of two machines, and the default scanner and fill.
#include "qel/core/libqel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <strings.h>

extern const qel_arch_info qel_l1om_arch;
extern const qel_arch_info qel_k1om_arch;

// Each entry heads a chain linked through `next`, and the null entry ends every walk over the
// list. Order matters: the scans and lookups below return the first record that matches.
const qel_arch_info *const qel_archures_list[] = {&qel_i386_arch, &qel_l1om_arch, &qel_k1om_arch, nullptr};

// The record a file gets when qel_default_set_arch_mach finds no match. It is not an entry of
// qel_archures_list.
const qel_arch_info qel_default_arch_struct = {
    .bits_per_word = 32,
    .bits_per_address = 32,
    .bits_per_byte = 8,
    .arch = arch_unknown,
    .mach = 0,
    .arch_name = "unknown",
    .printable_name = "unknown",
    .section_align_power = 2,
    .the_default = true,
    .compatible = qel_default_compatible,
    .scan = qel_default_scan,
    .fill = qel_arch_default_fill,
    .next = nullptr,
};

// This and the accessors below read `arch_info` without a null check where they look inside it, so
// a file must have a record before they are called.
const qel_arch_info *qel_get_arch_info(const qel_file *file) {
  return file->arch_info;
}

void qel_set_arch_info(qel_file *file, const qel_arch_info *info) {
  file->arch_info = info;
}

qel_architecture qel_get_arch(const qel_file *file) {
  return file->arch_info->arch;
}

unsigned long qel_get_mach(const qel_file *file) {
  return file->arch_info->mach;
}

unsigned int qel_arch_bits_per_byte(const qel_file *file) {
  return static_cast<unsigned int>(file->arch_info->bits_per_byte);
}

unsigned int qel_arch_bits_per_address(const qel_file *file) {
  return static_cast<unsigned int>(file->arch_info->bits_per_address);
}

const char *qel_printable_name(const qel_file *file) {
  return file->arch_info->printable_name;
}

// Each record is asked through its own `scan` hook, so a family can accept spellings of its own.
// Null when no record accepts the text.
const qel_arch_info *qel_scan_arch(const char *text) {
  for (const qel_arch_info *const *family = qel_archures_list; *family; family++)
    for (const qel_arch_info *ap = *family; ap != nullptr; ap = ap->next)
      if (ap->scan(ap, text))
        return ap;
  return nullptr;
}

// Machine 0 asks for the family's default: it matches a record numbered 0 or the one marked
// `the_default`, whichever comes first in the chain. Any other number must match exactly.
const qel_arch_info *qel_lookup_arch(qel_architecture arch, unsigned long mach) {
  for (const qel_arch_info *const *family = qel_archures_list; *family; family++)
    for (const qel_arch_info *ap = *family; ap != nullptr; ap = ap->next)
      if (ap->arch == arch && (ap->mach == mach || (mach == 0 && ap->the_default)))
        return ap;
  return nullptr;
}

bool qel_default_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach) {
  // The old record is overwritten before the result is known, so a failed call does not keep it.
  file->arch_info = qel_lookup_arch(arch, mach);
  if (file->arch_info != nullptr)
    return true;
  // Leaves a usable record instead of null, because the accessors dereference it even after a
  // failed call.
  file->arch_info = &qel_default_arch_struct;
  qel_set_error(error_bad_value);
  return false;
}

bool qel_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach) {
  return file->target->set_arch_mach(file, arch, mach);
}

const char *qel_printable_arch_mach(qel_architecture arch, unsigned long mach) {
  const qel_arch_info *ap = qel_lookup_arch(arch, mach);
  return ap ? ap->printable_name : "UNKNOWN!";
}

// A record with 16-bit bytes gives 16 / 8 = 2; a pair that has no record counts as 1.
unsigned int qel_arch_mach_octets_per_byte(qel_architecture arch, unsigned long mach) {
  const qel_arch_info *ap = qel_lookup_arch(arch, mach);
  return ap ? static_cast<unsigned int>(ap->bits_per_byte / 8) : 1;
}

unsigned int qel_octets_per_byte(const qel_file *file) {
  return qel_arch_mach_octets_per_byte(qel_get_arch(file), qel_get_mach(file));
}

const char **qel_arch_list() {
  size_t count = 0;
  for (const qel_arch_info *const *family = qel_archures_list; *family; family++)
    for (const qel_arch_info *ap = *family; ap != nullptr; ap = ap->next)
      count++;
  // One slot more than the names, for the closing null. The caller owns the array, but the strings
  // still belong to the records.
  auto **names = static_cast<const char **>(qel_malloc2(count + 1, sizeof(char *)));
  if (names == nullptr)
    return nullptr;
  size_t n = 0;
  for (const qel_arch_info *const *family = qel_archures_list; *family; family++)
    for (const qel_arch_info *ap = *family; ap != nullptr; ap = ap->next)
      names[n++] = ap->printable_name;
  names[n] = nullptr;
  return names;
}

// With both architectures known, only the hook of `a` decides. If both are unknown, `b` is taken
// as the known one and its record can be returned.
const qel_arch_info *qel_arch_get_compatible(const qel_file *a, const qel_file *b, bool accept_unknowns) {
  const qel_file *unknown = nullptr;
  const qel_file *known = nullptr;
  if (qel_get_arch(a) == arch_unknown) {
    unknown = a;
    known = b;
  } else if (qel_get_arch(b) == arch_unknown) {
    unknown = b;
    known = a;
  }
  if (unknown == nullptr)
    return a->arch_info->compatible(a->arch_info, b->arch_info);
  // An unknown architecture is let through if the caller accepts it or if that file's target is
  // "binary", which imposes no machine on the other file.
  if (accept_unknowns || (unknown->target && strcmp(unknown->target->name, "binary") == 0))
    return known->arch_info;
  return nullptr;
}

// Family and word size must agree; then the higher machine number wins, so machines 1 and 8 give
// the record of 8. On a tie the result is `a`.
const qel_arch_info *qel_default_compatible(const qel_arch_info *a, const qel_arch_info *b) {
  if (a->arch != b->arch)
    return nullptr;
  if (a->bits_per_word != b->bits_per_word)
    return nullptr;
  if (a->mach > b->mach)
    return a;
  if (b->mach > a->mach)
    return b;
  return a;
}

bool qel_default_scan(const qel_arch_info *info, const char *text) {
  const char *arch_name = info->arch_name;
  const char *printable = info->printable_name;
  size_t arch_len = strlen(arch_name);

  // The bare family name fits every record of the family, so only the default one may claim it.
  if (strcasecmp(text, arch_name) == 0 && info->the_default)
    return true;
  if (strcasecmp(text, printable) == 0)
    return true;

  const char *colon = strchr(printable, ':');
  if (colon == nullptr) {
    // With family "fam" and printable name "m2", both "fam:m2" and "famm2" match.
    if (strncasecmp(text, arch_name, arch_len) == 0) {
      const char *rest = text + arch_len;
      if (*rest == ':')
        rest++;
      if (strcasecmp(rest, printable) == 0)
        return true;
    }
  } else {
    size_t head = static_cast<size_t>(colon - printable);
    // With printable name "fam:m2", `head` is 3 and "famm2" matches without its colon. The first
    // comparison must succeed before `text + head` is read, as it proves the text is that long.
    if (strncasecmp(text, printable, head) == 0 && strcasecmp(text + head, colon + 1) == 0)
      return true;
  }

  // A prefix of the family name (or the name with one ':' after it) names
  // the family's default machine.
  const char *p = text;
  const char *q = arch_name;
  // Unlike the comparisons above, this one is case-sensitive. For "fam", the texts "fa" and "fam:"
  // reach their end and select the default, as does an empty text; "fam:x" stops at 'x' and fails.
  while (*p != '\0' && *q != '\0' && *p == *q) {
    p++;
    q++;
  }
  if (*p == ':')
    p++;
  if (*p == '\0')
    return info->the_default;
  // A machine number after the family name names a machine of another
  // processor family; none of them is known here.
  return false;
}

void *qel_arch_default_fill(qel_size count, bool, bool) {
  // A count of 0 still allocates one byte, so null means only that memory ran out. The block
  // belongs to the caller.
  void *fill = qel_malloc(count ? count : 1);
  if (fill)
    memset(fill, 0, static_cast<size_t>(count));
  return fill;
}
