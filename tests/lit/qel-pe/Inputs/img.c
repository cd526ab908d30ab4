// The program of the image tests: a local function, a string literal, data.
static __attribute__((noinline)) int hidden(int x) { return x * 3; }
int counter = 5;
const char *msg(void) { return "hello world"; }
int helper(int y) { return hidden(y) + counter; }
int mainCRTStartup(void) { return helper(2) + (int)msg()[0]; }
