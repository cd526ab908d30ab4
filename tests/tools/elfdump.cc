// elfdump FILE [--core [--matches EXE]] [--sections] [--groups] [--syms] [--dynsyms] [--relocs] [--dynrelocs]
//                [--contents NAME OUTFILE] [--decompress]
// Prints what the library reads from an ELF file, in the layouts of
// llvm-readelf -S, llvm-nm and llvm-objdump -r, for comparison with them.
#include <cstdio>
#include <cstring>

#include "qel/elf/elf-print.h"
#include "qel/qel.h"

namespace {

// Whether the core came from the executable EXE, as a debugger asks.
bool print_match(qel_file *core, const char *exe) {
  qel_file *exec = qel_openr(exe, nullptr);
  if (exec == nullptr)
    return false;
  bool ok = qel_check_format(exec, format_object);
  if (ok)
    printf("matches %s: %s\n", exe, core->target->core_file_matches_executable_p(core, exec) ? "yes" : "no");
  qel_close(exec);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: %s FILE [--core [--matches EXE]] [--sections] [--groups] [--syms] [--dynsyms] [--relocs] "
            "[--dynrelocs] [--contents NAME OUT]\n",
            argv[0]);
    return 2;
  }
  qel_init();
  qel_set_error_program_name("elfdump");
  qel_file *file = qel_openr(argv[1], nullptr);
  if (file == nullptr) {
    fprintf(stderr, "elfdump: %s: %s\n", argv[1], qel_errmsg(qel_get_error()));
    return 1;
  }
  for (int i = 2; i < argc; i++)
    if (strcmp(argv[i], "--decompress") == 0)
      file->flags |= decompress;
  bool core = false;
  for (int i = 2; i < argc; i++)
    if (strcmp(argv[i], "--core") == 0)
      core = true;
  if (!qel_check_format(file, core ? format_core : format_object)) {
    printf("%s: %s\n", argv[1], qel_errmsg(qel_get_error()));
    qel_close(file);
    return 1;
  }
  printf("format %s\n", file->target->name);
  int status = 0;
  for (int i = 2; i < argc; i++) {
    const char *a = argv[i];
    bool ok = true;
    if (strcmp(a, "--sections") == 0)
      qel_elf_print_sections(file, stdout);
    else if (strcmp(a, "--core") == 0) {
      char *command = file->target->core_file_failing_command(file);
      printf("core pid %d signal %d command %s\n", file->target->core_file_pid(file),
             file->target->core_file_failing_signal(file), command != nullptr ? command : "(none)");
      for (qel_section *s = file->sections; s != nullptr; s = s->next)
        printf("section %s size %llx pos %llx align 2**%u flags %x\n", s->name, (unsigned long long)s->size,
               (unsigned long long)s->filepos, s->alignment_power, s->flags);
    } else if (strcmp(a, "--matches") == 0 && i + 1 < argc)
      ok = print_match(file, argv[++i]);
    else if (strcmp(a, "--groups") == 0)
      qel_elf_print_groups(file, stdout);
    else if (strcmp(a, "--syms") == 0)
      ok = qel_elf_print_symbols(file, stdout, false);
    else if (strcmp(a, "--dynsyms") == 0)
      ok = qel_elf_print_symbols(file, stdout, true);
    else if (strcmp(a, "--relocs") == 0)
      ok = qel_elf_print_relocs(file, stdout);
    else if (strcmp(a, "--dynrelocs") == 0)
      ok = qel_elf_print_dynamic_relocs(file, stdout);
    else if (strcmp(a, "--contents") == 0 && i + 2 < argc) {
      const char *name = argv[++i];
      FILE *out = fopen(argv[++i], "wb");
      ok = out != nullptr && qel_elf_write_section_contents(file, name, out);
      if (out != nullptr && fclose(out) != 0)
        ok = false;
    }
    if (!ok) {
      printf("%s: %s: %s\n", argv[1], a, qel_errmsg(qel_get_error()));
      status = 1;
    }
  }
  qel_close(file);
  return status;
}
