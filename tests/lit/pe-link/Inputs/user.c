__declspec(dllimport) extern int foo_data;
int foo_func(void);
__declspec(dllexport) int user(void) { return foo_func() + foo_data; }
