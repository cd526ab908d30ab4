static int table[4];

static int scale(int x) {
  int y = x * 3;
  if (y > 10)
    y -= 10;
  return y;
}

int fill(int n) {
  for (int i = 0; i < 4; i++)
    table[i] = scale(n + i);
  return table[n & 3];
}

#include "many.h"

int main(void) {
  return fill(2) + from_header(1) > 100;
}
