int g;
int one(void) {
  return g + 1;
}
int two(void) {
  return g + 2;
}
