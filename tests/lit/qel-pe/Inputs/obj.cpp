// The wrapped object: a call, an inline function (its own COMDAT .text),
// and a string literal (COMDAT .rdata named by the literal's symbol).
static __attribute__((noinline)) int hidden(int x) { return x * 3; }
int counter = 5;
inline int __attribute__((noinline)) twice(int z) { return z * 2 + counter; }
const char *msg() { return "hello world"; }
extern "C" int helper(int y) { return hidden(y) + twice(y); }
extern "C" int mainCRTStartup() { return helper(2) + msg()[0]; }
