/* A PE program for the fuzz corpus. */
int mainCRTStartup(void) { return 0; }
