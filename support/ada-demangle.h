// The Ada demangler: symbol names of the maker's Ada compiler into dotted
// Ada names.
#pragma once

// A fresh malloc string, never null: the demangled name, or the name in
// angle brackets when it is not recognised.
char *ada_demangle(const char *mangled);
