// The C++ ABI demangler (placeholder until the parser and printer land).
#include "support/cp-demangle.h"

char *cplus_demangle_v3(const char *, int) { return nullptr; }
char *java_demangle_v3(const char *) { return nullptr; }
int cplus_demangle_v3_callback(const char *, int, demangle_callbackref, void *) { return 0; }
int java_demangle_v3_callback(const char *, demangle_callbackref, void *) { return 0; }
int is_zaq_v3_mangled_ctor(const char *) { return 0; }
int is_zaq_v3_mangled_dtor(const char *) { return 0; }
int cplus_demangle_fill_name(demangle_component *, const char *, int) { return 0; }
int cplus_demangle_fill_extended_operator(demangle_component *, int, demangle_component *) {
  return 0;
}
int cplus_demangle_fill_ctor(demangle_component *, int, demangle_component *) { return 0; }
int cplus_demangle_fill_dtor(demangle_component *, int, demangle_component *) { return 0; }
int cplus_demangle_print_callback(int, const demangle_component *, demangle_callbackref, void *) {
  return 0;
}
char *cplus_demangle_print(int, const demangle_component *, int, size_t *size) {
  if (size)
    *size = 0;
  return nullptr;
}
char *d_demangle(const char *, int, size_t *size) {
  if (size)
    *size = 0;
  return nullptr;
}
