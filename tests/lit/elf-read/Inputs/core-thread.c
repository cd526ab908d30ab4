// Starts a thread, prints the process and the thread ids, and aborts while
// the thread waits: the kernel's core then holds the status of both, the
// aborting thread's first.
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int ready[2];

static void *wait_forever(void *arg) {
  (void)arg;
  printf("tid %d\n", (int)gettid());
  fflush(stdout);
  char c = 1;
  if (write(ready[1], &c, 1) != 1)
    exit(1);
  for (;;)
    pause();
  return NULL;
}

int main(void) {
  printf("pid %d\n", (int)getpid());
  fflush(stdout);
  pthread_attr_t attr;
  pthread_t thread;
  char c;
  // A small stack keeps the core small.
  if (pipe(ready) != 0 || pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 1 << 16) != 0 ||
      pthread_create(&thread, &attr, wait_forever, NULL) != 0 || read(ready[0], &c, 1) != 1)
    return 1;
  abort();
}
