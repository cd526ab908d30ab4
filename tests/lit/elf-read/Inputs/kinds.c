/* Symbols of every kind the ELF reader turns into canonical symbols. */
int common_var;
char big_common[100];
int data_var = 5;
static int local_data = 7;
__thread int tls_var;
__attribute__((weak)) int weak_var = 1;
__attribute__((visibility("hidden"))) int hidden_var = 2;
const char text[] = "read-only";
extern int undefined_fn(void);
__attribute__((weak)) extern int weak_undefined(void);
static int local_fn(void) { return local_data + tls_var; }
int global_fn(void) { return local_fn() + undefined_fn() + (weak_undefined ? weak_undefined() : 0) + text[0]; }
static int resolver_impl(void) { return 3; }
static int (*resolve(void))(void) { return resolver_impl; }
int ifunc_fn(void) __attribute__((ifunc("resolve")));
