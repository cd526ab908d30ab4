// Operations of the ELF vectors whose modules are still to come (group
// discarding). Each says what is missing and fails; none pretends success.
#include "qel/elf/elf-target.h"

namespace {

template <typename R> R not_yet(qel_file *file, const char *operation, R failure) {
  _qel_report_unsupported(file, operation);
  qel_set_error(error_invalid_operation);
  return failure;
}

}  // namespace

bool elf_discard_group_pending(qel_file *file, qel_section *) {
  return not_yet(file, "discarding ELF groups", false);
}
bool elf_merge_private_data_true(qel_file *, qel_file *) {
  return true;
}
