// A libFuzzer target for what a link does with one hostile input file.
//
// Each input is written to a file and then
//   1. recognised in this process: the archive probe, then every vector's
//      object probe through qel_check_format_matches (an ambiguous match
//      frees its list), for the file and for each archive member; a
//      recognised object's symbols, relocations and contents are read;
//   2. linked by vy in a child process, with the emulation that fits the
//      recognised format and a link mode chosen from the input's bytes
//      (static, -pie, -shared, -r, --gc-sections). An input no vector takes
//      is read as a linker script, as a link does with it.
// A link must end with status 0 or 1 within link_time_limit seconds. A
// sanitizer report in the child (exit status sanitizer_status), any other
// status, a signal or a hang prints the link's messages and aborts, so that
// libFuzzer keeps the input as a crash.
//
// Built in the sanitizer build only (VY_SANITIZE); the fuzz lit suite runs
// it for a bounded number of inputs over a corpus of compiler-made objects.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/core/archive.h"
#include "qel/qel.h"
#include "vy/vy.h"

extern char **environ;

namespace {

// Seconds a link of one small input may take before it counts as a hang;
// far above what a loaded sanitizer build needs.
constexpr unsigned link_time_limit = 20;
// The exit status the child's sanitizers report with, told apart from a
// failed link's 1.
constexpr int sanitizer_status = 77;
// Members of an archive recognised in this process; the link reads them all.
constexpr int max_members = 64;
// The child's status when the linker cannot be started.
constexpr int exec_failed_status = 127;

struct emulation_row {
  const char *target;
  const char *emulation;
};

// The emulation for each recognised vector; anything else links under
// elf_i386, the default emulation.
const emulation_row emulations[] = {
    {"elf64-x86-64", "elf_x86_64"}, {"elf32-x86-64", "elf32_x86_64"},  {"elf64-l1om", "elf_l1om"},
    {"elf64-k1om", "elf_k1om"},     {"a.out-i386-linux", "i386linux"},
};
const char default_emulation[] = "elf_i386";

// The link modes; the input's bytes choose one.
const char *const link_modes[] = {nullptr, "-pie", "-shared", "-r", "--gc-sections"};

struct work_files {
  std::string dir;
  std::string input;
  std::string output;
  std::string log;
};
work_files files;

void quiet_error_handler(const char *, ...) {}

void remove_work_files() {
  unlink(files.input.c_str());
  unlink(files.output.c_str());
  unlink(files.log.c_str());
  rmdir(files.dir.c_str());
}

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

// Reads what the link reads of a recognised object: its symbols, each
// section's relocations and contents. Failures are answers, not faults.
void read_object(qel_file *file) {
  std::vector<qel_symbol *> symbols;
  if ((file->flags & has_syms) != 0) {
    long bound = qel_get_symtab_upper_bound(file);
    if (bound >= 0) {
      symbols.resize(static_cast<size_t>(bound) / sizeof(qel_symbol *) + 1);
      long count = qel_canonicalize_symtab(file, symbols.data());
      symbols.resize(count >= 0 ? static_cast<size_t>(count) + 1 : 0);
    }
  }
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_reloc) != 0 && s->reloc_count != 0) {
      long bound = qel_get_reloc_upper_bound(file, s);
      if (bound >= 0) {
        std::vector<qel_reloc *> relocs(static_cast<size_t>(bound) / sizeof(qel_reloc *) + 1);
        qel_canonicalize_reloc(file, s, relocs.data(), symbols.empty() ? nullptr : symbols.data());
      }
    }
    if ((s->flags & sec_has_contents) != 0) {
      qel_byte *contents = nullptr;
      qel_malloc_and_get_section(file, s, &contents);
      free(contents);  // a failed read may leave a buffer too
    }
  }
}

// The name of the vector that takes `file` as an object, or null; a
// recognised object is read as well.
const char *object_target(qel_file *file) {
  char **matching = nullptr;
  bool ok = qel_check_format_matches(file, format_object, &matching);
  free(matching);
  if (!ok)
    return nullptr;
  read_object(file);
  return file->target->name;
}

// Recognises the file at `path` as the link would; returns the name of the
// vector of the object (or of the first recognised archive member), or null.
const char *recognise(const char *path) {
  qel_file *file = qel_openr(path, nullptr);
  if (file == nullptr)
    return nullptr;
  const char *target = nullptr;
  if (qel_check_format(file, format_archive)) {
    int count = 0;
    for (qel_file *member = qel_openr_next_archived_file(file, nullptr); member != nullptr && count < max_members;
         member = qel_openr_next_archived_file(file, member), count++) {
      const char *member_target = object_target(member);
      if (target == nullptr)
        target = member_target;
    }
  } else {
    target = object_target(file);
  }
  qel_close(file);
  return target;
}

const char *emulation_for(const char *target) {
  if (target != nullptr)
    for (const emulation_row &row : emulations)
      if (std::strcmp(row.target, target) == 0)
        return row.emulation;
  return default_emulation;
}

// FNV-1a over the input: the same input always links in the same mode.
uint32_t input_hash(const uint8_t *data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; i++)
    h = (h ^ data[i]) * 16777619u;
  return h;
}

// The child's environment: ours, with sanitizer options that make a report
// exit with sanitizer_status.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "UBSAN_OPTIONS=", 14) != 0)
      env.emplace_back(*e);
  std::string code = std::to_string(sanitizer_status);
  env.push_back("ASAN_OPTIONS=detect_leaks=0:exitcode=" + code);
  env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=" + code);
  return env;
}

void print_log() {
  FILE *f = fopen(files.log.c_str(), "r");
  if (f == nullptr)
    return;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    fwrite(buf, 1, n, stderr);
  fclose(f);
}

[[noreturn]] void report(const std::vector<const char *> &argv, const char *what, int status) {
  fprintf(stderr, "==input-fuzzer== %s (", what);
  if (WIFSIGNALED(status))
    fprintf(stderr, "signal %d", WTERMSIG(status));
  else
    fprintf(stderr, "status %d", WEXITSTATUS(status));
  fprintf(stderr, "):");
  for (const char *a : argv)
    if (a != nullptr)
      fprintf(stderr, " %s", a);
  fprintf(stderr, "\n");
  print_log();
  abort();
}

// The linker to run: this build's, unless VY_FUZZ_LINKER names another (a
// long campaign runs a copy, so that rebuilding the tree does not disturb it).
const char *linker() {
  const char *other = getenv("VY_FUZZ_LINKER");
  return other != nullptr && *other ? other : VY_LINKER;
}

// Links the input with vy and checks how the link ended.
void link_input(const char *emulation, const char *mode) {
  std::vector<const char *> argv = {linker(), "-m", emulation};
  if (mode != nullptr)
    argv.push_back(mode);
  argv.insert(argv.end(), {"-o", files.output.c_str(), files.input.c_str(), nullptr});
  std::vector<std::string> env = child_environment();
  std::vector<char *> envp;
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int log = open(files.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log < 0)
    return;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // A pending alarm survives exec: a link that runs too long dies of it.
    alarm(link_time_limit);
    execve(argv[0], const_cast<char **>(argv.data()), envp.data());
    dprintf(STDERR_FILENO, "input-fuzzer: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(exec_failed_status);
  }
  close(log);
  if (pid < 0)
    return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
    return;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    report(argv, "link did not end in time", status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == sanitizer_status)
    report(argv, "sanitizer report in the link", status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == exec_failed_status)
    report(argv, "the linker did not start", status);
  report(argv, "link crashed or ended with an unexpected status", status);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qel_init();
  qel_set_error_program_name("input-fuzzer");
  qel_set_error_handler(quiet_error_handler);
  qel_set_default_target(VY_DEFAULT_TARGET_TRIPLET);
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vy-input-fuzzer.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    perror("input-fuzzer: mkdtemp");
    exit(1);
  }
  files.dir = templ;
  files.input = templ + "/input";
  files.output = templ + "/output";
  files.log = templ + "/log";
  atexit(remove_work_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!write_file(files.input, data, size))
    return 0;
  const char *emulation = emulation_for(recognise(files.input.c_str()));
  const char *mode = link_modes[input_hash(data, size) % (sizeof link_modes / sizeof link_modes[0])];
  link_input(emulation, mode);
  return 0;
}
