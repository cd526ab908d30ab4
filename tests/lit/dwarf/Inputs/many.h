static int from_header(int x) {
  return x + 7;
}
