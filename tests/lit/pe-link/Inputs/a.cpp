// Returns a string literal that b.cpp uses too.
extern "C" const char *a() { return "hello world"; }
