extern int ext(int);
static inline int leaf(int x) {
  return ext(x * 3);
}
static inline int middle(int x) {
  return leaf(x + 1) + 2;
}
int top(int x) {
  return middle(x) * 5;
}
