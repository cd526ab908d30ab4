// An ELF object for a PE image: a call to a function that is not inlined
// and a reference to data.
int counter = 5;
__attribute__((noinline)) int add(int x) { return x + counter; }
int _start(void) { return add(3); }
