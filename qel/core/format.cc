// Format recognition: which vector of the target table understands a file
// opened for reading as an object, archive or core file; and giving an
// output file its kind.
#include "qel/core/libqel.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_input(const qel_file *file) {
  return file->direction == direction_read || file->direction == direction_both;
}

size_t table_length() {
  size_t n = 0;
  while (qel_target_vector[n] != nullptr)
    n++;
  return n;
}

// The state of one recognition run; restores the file on failure.
struct recognition {
  qel_file *file;
  qel_format format;
  const qel_target *saved_target;
  const qel_target **matching_vector = nullptr;  // full matches, then partial ones
  size_t half = 0;                               // index where the partial list starts

  // Leaves the error code alone, so the caller sees whatever the failing step set.
  bool fail() {
    file->format = format_unknown;
    file->target = saved_target;
    free(matching_vector);
    return false;
  }

  bool succeed() {
    if (file->direction == direction_both)
      file->output_has_begun = 1;
    free(matching_vector);
    return true;
  }

  // check_format is indexed by the format, which is why values above format_core are refused
  // before a run starts.
  const qel_target *probe(const qel_target *target) { return target->check_format[format](file); }
};

// Hands the caller the names of the ambiguous matches; the caller frees the
// list with free.
void give_names(const qel_target **list, size_t count, char ***matching) {
  if (matching == nullptr)
    return;
  // One extra slot holds the closing null. Only the array is allocated, the names stay with their
  // vectors, and a failed allocation leaves the caller's list null.
  auto **names = static_cast<const char **>(qel_malloc2(count + 1, sizeof(char *)));
  if (names == nullptr)
    return;
  for (size_t i = 0; i < count; i++)
    names[i] = list[i]->name;
  names[count] = nullptr;
  *matching = const_cast<char **>(names);
}

}  // namespace

bool qel_check_format_matches(qel_file *file, qel_format format, char ***matching) {
  if (matching)
    *matching = nullptr;
  if (!is_input(file) || file->format > format_core || format > format_core) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  // A file already recognised is not probed again; asking for a different format just answers
  // false, with no error set here.
  if (file->format != format_unknown)
    return file->format == format;

  recognition r{file, format, file->target};
  size_t entries = table_length() + 1;
  if (matching) {
    // With 3 vectors, entries is 4: full matches fill the slots from 0 and partial ones those from
    // 4. The loop probes a vector at most once and puts it in one half at most, so neither half
    // overruns.
    r.half = entries;
    r.matching_vector = static_cast<const qel_target **>(qel_malloc2(2 * entries, sizeof(qel_target *)));
    if (r.matching_vector == nullptr)
      return false;
  }
  // Set only after the allocation, so that its failure can return with nothing to restore.
  file->format = format;

  // A target that was not defaulted is tried first and wins outright; if it does not match, the
  // loop below tries the others and skips it.
  bool named = !file->target_defaulted;
  if (named) {
    if (qel_seek(file, 0, SEEK_SET) != 0)
      return r.fail();
    if (r.probe(file->target) != nullptr)
      return r.succeed();
    if (format == format_archive && r.saved_target == &binary_vec) {
      qel_set_error(error_file_not_recognized);
      return r.fail();
    }
  }

  // Lower numbers win. Once a full match lowers this, vectors with a higher number are skipped,
  // while those with an equal one are still probed to detect ambiguity.
  unsigned best_priority = 256;
  int best_count = 0;
  size_t match_count = 0;
  size_t partial_count = 0;
  const qel_target *last_full = nullptr;
  const qel_target *last_success = nullptr;
  const qel_target *partial_candidate = nullptr;
  const qel_target *default_vector = qel_default_vector[0];

  for (const qel_target *const *t = qel_target_vector; *t != nullptr; t++) {
    const qel_target *v = *t;
    if (v == &binary_vec || (named && v == r.saved_target) || v->match_priority > best_priority)
      continue;
    file->target = v;
    if (qel_seek(file, 0, SEEK_SET) != 0)
      return r.fail();
    // Preset so that a probe returning null without setting an error counts as a plain mismatch,
    // not as an error left over from an earlier probe.
    qel_set_error(error_wrong_format);
    const qel_target *result = r.probe(v);
    bool partial = false;
    if (result != nullptr) {
      last_success = result;
      // Without has_armap an archive match is only partial, so it yields to a full match.
      if (format == format_archive && !file->has_armap) {
        partial = true;
      } else {
        if (result == default_vector)
          return r.succeed();
        if (r.matching_vector)
          r.matching_vector[match_count] = result;
        match_count++;
        // Full matches with priorities 2, 1 and 1, in that order, give best_count 1, 1 and 2,
        // while match_count reaches 3.
        if (result->match_priority < best_priority) {
          best_priority = result->match_priority;
          best_count = 1;
        } else if (result->match_priority == best_priority) {
          best_count++;
        }
        last_full = result;
      }
    } else {
      qel_error_code err = qel_get_error();
      if (err == error_wrong_format)
        continue;
      // These two errors still count as a partial match; one of another kind ends the whole
      // search.
      if (err != error_wrong_object_format && err != error_file_ambiguously_recognized)
        return r.fail();
      partial = true;
    }
    if (partial) {
      // Once the default vector is the candidate it stays; until then the latest partial match
      // replaces the one before.
      if (partial_candidate != default_vector)
        partial_candidate = v;
      if (r.matching_vector)
        r.matching_vector[r.half + partial_count] = v;
      partial_count++;
    }
  }

  const qel_target *chosen = nullptr;
  const qel_target **ambiguous_list = nullptr;
  size_t ambiguous_count = 0;
  // A single best full match is preferred, then full matches are reported as ambiguous. Partial
  // matches matter only when there is no full one, and among them the default vector beats the
  // rest.
  if (best_count == 1) {
    chosen = last_full;
  } else if (match_count > 0) {
    ambiguous_list = r.matching_vector;
    ambiguous_count = match_count;
  } else if (partial_candidate != nullptr && partial_candidate == default_vector) {
    chosen = partial_candidate;
  } else if (partial_count == 1) {
    chosen = partial_candidate;
  } else if (partial_count > 1) {
    ambiguous_list = r.matching_vector ? r.matching_vector + r.half : nullptr;
    ambiguous_count = partial_count;
  } else {
    qel_set_error(error_file_not_recognized);
    return r.fail();
  }

  if (chosen == nullptr) {
    // Undone by hand rather than through fail, which would free the vector list before its names
    // are copied.
    file->format = format_unknown;
    file->target = r.saved_target;
    qel_set_error(error_file_ambiguously_recognized);
    if (ambiguous_list)
      give_names(ambiguous_list, ambiguous_count, matching);
    free(r.matching_vector);
    return false;
  }

  file->target = chosen;
  if (chosen != last_success) {
    // Probe once more so that the file's sections and format data are those
    // of the chosen vector; if that probe fails now, so does recognition.
    if (qel_seek(file, 0, SEEK_SET) != 0)
      return r.fail();
    qel_set_error(error_wrong_format);
    if (r.probe(chosen) == nullptr)
      return r.fail();
  }
  return r.succeed();
}

bool qel_check_format(qel_file *file, qel_format format) {
  return qel_check_format_matches(file, format, nullptr);
}

bool qel_set_format(qel_file *file, qel_format format) {
  if (is_input(file) || file->format > format_core || format > format_core) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (file->format != format_unknown)
    return file->format == format;
  // Set before the hook runs and taken back if it fails, so the call can be repeated.
  file->format = format;
  if (!file->target->set_format[format](file)) {
    file->format = format_unknown;
    return false;
  }
  return true;
}

const char *qel_format_string(qel_format format) {
  static const char *const names[] = {"unknown", "object", "archive", "core"};
  if (format > format_core)
    return "invalid";
  return names[format];
}
