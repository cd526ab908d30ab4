extern int missing(void);

int twice = 1;

int use(void) {
  return missing() + twice;
}
