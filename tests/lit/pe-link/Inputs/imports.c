// Calls an imported function and reads imported data through its address
// entry; the PE names carry the leading underscore that ELF names lack.
extern int foo_func(void) __asm__("_foo_func");
extern int *imp_foo_data __asm__("__imp__foo_data");
int _start(void) { return foo_func() + *imp_foo_data; }
