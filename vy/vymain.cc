// The linker's entry point.
#include "vy/vy.h"

int main(int argc, char **argv) { return vy_main(argc, argv); }
