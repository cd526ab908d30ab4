extern int ext1(void);
extern int ext2(void);
int one(void) {
  return ext1() + 1;
}
int two(void) {
  return ext2() + 2;
}
