extern void foo(void);
int counter;

void bar(void) {
  counter++;
  foo();
  foo();
}
