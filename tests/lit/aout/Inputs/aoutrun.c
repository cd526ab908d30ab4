/* Runs a QMAGIC a.out program: maps the file at 0x1000 (the exec header
   then lies at 0x1000 and the text at 0x1020), clears its bss, and jumps to
   a_entry. Built by the tests with clang -m32; needs vm.mmap_min_addr at
   most 4096. The program itself ends with the exit system call. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { image_base = 0x1000, page = 4096, qmagic = 0xcc };

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: aoutrun PROGRAM\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 32) {
    perror(argv[1]);
    return 2;
  }
  uint32_t header[8];
  if (pread(fd, header, sizeof header, 0) != sizeof header || (header[0] & 0xffff) != qmagic) {
    fprintf(stderr, "%s: not a QMAGIC a.out program\n", argv[1]);
    return 2;
  }
  uint32_t text = header[1], data = header[2], bss = header[3], entry = header[5];
  size_t size = ((size_t)text + data + bss + page - 1) & ~(size_t)(page - 1);
  void *at = mmap((void *)image_base, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (at == MAP_FAILED) {
    perror("mmap");
    return 2;
  }
  size_t file_bytes = (size_t)text + data;
  if (file_bytes > (size_t)st.st_size)
    file_bytes = (size_t)st.st_size;
  if (pread(fd, at, file_bytes, 0) != (ssize_t)file_bytes) {
    perror("read");
    return 2;
  }
  close(fd);
  fflush(stdout);
  void (*start)(void) = (void (*)(void))(uintptr_t)entry;
  start();
  return 3;
}
