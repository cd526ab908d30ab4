// COMDAT groups: an inline variable, template instances and a vtable.
template <class T> T twice(T x) { return x + x; }
inline int shared_counter = 5;
struct S {
  virtual int f() { return 1; }
};
extern "C" int inl(void) {
  S s;
  S *p = &s;
  return twice(shared_counter) + (int)twice<long>(2) + p->f();
}
