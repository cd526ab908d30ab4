// The literal of a.cpp again, and a call to a.
extern "C" const char *a();
extern "C" const char *b() { return "hello world"; }
extern "C" int start() { return a()[0] + b()[1]; }
