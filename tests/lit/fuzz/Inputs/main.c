/* A `_start` program with TLS, an indirect function, merged strings, data,
   .bss and a weak reference to a shared library's function. */
__thread int tv = 3;
static int impl(void) { return 1; }
static void *resolve(void) { return (void *)impl; }
int ifn(void) __attribute__((ifunc("resolve")));
extern int libf(void) __attribute__((weak));
int inl(void);
const char *msg = "hello";
const char *msg2 = "world hello";
int data[4] = {1, 2, 3, 4};
int bss;
static int unused_fn(int x) { return x * 3; }
int (*keep)(int) = unused_fn;
void _start(void) {
  int r = tv + ifn() + inl() + msg[0] + msg2[1] + data[bss & 3];
  if (libf)
    r += libf();
  __asm__ volatile("" ::"r"(r));
  for (;;)
    ;
}
