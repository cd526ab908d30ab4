int libv = 4;
int libf(void) { return libv; }
int libg(void) { return libf() + 1; }
