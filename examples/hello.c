/*
 * Prints one fixed line to standard output and returns 0.
 */
#include <stdio.h>

int main(void) {
  printf("hello from a program linked by vy\n");
  return 0;
}
