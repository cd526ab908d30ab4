// Internal to the old-style demangler (cplus-dem.cc and cplus-dem-types.cc):
// the state of one demangling and the productions shared by the two files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/demangle.h"

// What a type production found, for the value of a template argument.
enum class old_type_kind { none, pointer, reference, integral, boolean, character, real };

// The state of one old-style demangling.
struct old_demangle_work {
  int options = 0;
  // Source text of each argument type and qualified class, for T and N back
  // references by position.
  std::vector<std::string> types;
  // Non-zero while reading the arguments of a function type or member
  // function pointer: those are not remembered.
  int forgetting_types = 0;
  // Indexes of the remembered types being re-read, against a type that
  // refers to itself.
  std::vector<int> processed_types;
  // Class names by registration slot (squangled B references); a slot is
  // reserved before its name is read, so it may still be empty.
  std::vector<std::optional<std::string>> btypes;
  // Qualified-name prefixes (squangled K references).
  std::vector<std::string> ktypes;
  // Argument texts of the template function being read (X and Y
  // references); an argument that was not read stays empty.
  bool have_template_args = false;
  std::vector<std::optional<std::string>> template_args;
  int constructor = 0;
  int destructor = 0;
  bool static_type = false;
  int type_quals = 0;
  bool dllimported = false;
  std::optional<std::string> previous_argument;
  int nrepeats = 0;
  // Where the template arguments start in a class name being read, so that
  // a constructor prints without them; -1 at the outermost class name.
  int temp_start = 0;

  // Guards against hostile names: nesting depth and a budget of work and
  // output characters for the whole demangling.
  int depth = 0;
  long budget = 0;
  int nesting = 0;  // recursive cplus_demangle calls of template values

  bool style(int bits) const { return (options & bits) != 0; }
  const char *scope() const { return (options & demangle_java) ? "." : "::"; }
  // Charges work; false once the budget is spent.
  bool charge(long amount) {
    budget -= amount;
    return budget >= 0;
  }
};

inline constexpr int old_type_const = 1;
inline constexpr int old_type_volatile = 2;
inline constexpr int old_type_restrict = 4;

// Limits against hostile names.
inline constexpr int old_max_depth = 200;
inline constexpr int old_max_nesting = 16;

// Style tests of the old-style demangler.
inline bool old_auto(const old_demangle_work &w) {
  return w.style(demangle_style_auto);
}
inline bool old_zaq(const old_demangle_work &w) {
  return w.style(demangle_style_zaq);
}
inline bool old_lucid(const old_demangle_work &w) {
  return w.style(demangle_style_lucid);
}
inline bool old_arm(const old_demangle_work &w) {
  return w.style(demangle_style_arm);
}
inline bool old_hp(const old_demangle_work &w) {
  return w.style(demangle_style_hp);
}
inline bool old_edg(const old_demangle_work &w) {
  return w.style(demangle_style_edg);
}
inline bool old_auto_or_zaq(const old_demangle_work &w) {
  return old_auto(w) || old_zaq(w);
}
// The cfront family: Lucid, ARM, HP and EDG.
inline bool old_cfront(const old_demangle_work &w) {
  return old_lucid(w) || old_arm(w) || old_hp(w) || old_edg(w);
}
inline bool old_params(const old_demangle_work &w) {
  return w.style(demangle_params);
}
inline bool old_ansi(const old_demangle_work &w) {
  return w.style(demangle_ansi);
}

// One row of the operator table.
struct old_operator_row {
  const char *code;
  const char *name;
  bool ansi;
};
extern const old_operator_row optable[];
extern const int optable_size;

// Marker characters ("$", "." and "$"; the first can be replaced).
bool is_cplus_marker(char c);
const char *find_cplus_marker(const char *text);

// Counts: a plain decimal count (-1 when absent or beyond 32 bits), a count
// of one digit or of several followed by "_", and one digit or "_" digits "_".
int consume_count(const char **mangled);
bool get_count(const char **mangled, int *count);
int consume_count_with_underscores(const char **mangled);

const char *qualifier_string(int type_quals);
int code_for_qualifier(char code);

// Productions (cplus-dem-types.cc); each appends its text or fails.
bool demangle_args(old_demangle_work &work, const char **mangled, std::string &decl);
bool demangle_nested_args(old_demangle_work &work, const char **mangled, std::string &decl);
old_type_kind do_type(old_demangle_work &work, const char **mangled, std::string &result);
bool demangle_qualified(old_demangle_work &work, const char **mangled, std::string &result, bool isfuncname,
                        bool append);
bool demangle_template(old_demangle_work &work, const char **mangled, std::string &tname, std::string *trawname,
                       bool is_type, bool remember);
bool demangle_class_name(old_demangle_work &work, const char **mangled, std::string &decl);
void demangle_arm_hp_template(old_demangle_work &work, const char **mangled, int n, std::string &decl);
bool demangle_template_value_parm(old_demangle_work &work, const char **mangled, std::string &s, old_type_kind kind);
int register_Btype(old_demangle_work &work);
void remember_Btype(old_demangle_work &work, const std::string &text, int index);
void remember_Ktype(old_demangle_work &work, const std::string &text);
void remember_type(old_demangle_work &work, const char *start, long length);
void forget_types(old_demangle_work &work);

// cplus_demangle one level down (template values and literals name other
// mangled entities), with the nesting of the caller.
char *old_demangle_nested(old_demangle_work &work, const char *mangled);

// True when the text is a counted name of the anonymous namespace
// ("_GLOBAL_", a marker, "N", the same marker).
bool is_anonymous_namespace(const char *text, int n);
