// Demangling styles, cplus_demangle, and the old-style demangler: the
// split of a name into function name and mangled tail, the special names,
// the mangled tail (signature) and operator names. The productions of
// types, arguments and templates are in cplus-dem-types.cc.
#include "support/cplus-dem.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/ada-demangle.h"
#include "support/cplus-dem-work.h"
#include "support/safe-ctype.h"
#include "support/xmalloc.h"

int current_demangling_style = demangle_style_auto;

namespace {

// The marker characters; the first (the C++ marker) can be replaced (also
// by a NUL, which then marks nothing: the set is not read as a C string).
char cplus_markers[3] = {'$', '.', '$'};

// Work and output characters one demangling may spend: generous for real
// names, a bound for back references that multiply their text.
constexpr long base_budget = 1L << 20;
constexpr long budget_per_character = 32;

char *copy_result(const std::string &text) {
  char *result = static_cast<char *>(xmalloc(text.size() + 1));
  memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

// The outer demangling (null at the top) lends its nesting, depth and
// budget to a nested one.
char *demangle_with_limits(const char *mangled, int options, const old_demangle_work *outer, long *budget);
bool internal_cplus_demangle(old_demangle_work &work, const char *mangled, std::string &decl);

}  // namespace

// ---------------------------------------------------------------------------
// Small shared pieces

bool is_cplus_marker(char c) {
  return c != '\0' && (c == cplus_markers[0] || c == cplus_markers[1] || c == cplus_markers[2]);
}

const char *find_cplus_marker(const char *text) {
  for (; *text; ++text)
    if (is_cplus_marker(*text))
      return text;
  return nullptr;
}

int consume_count(const char **mangled) {
  if (!ISDIGIT(static_cast<unsigned char>(**mangled)))
    return -1;
  int count = 0;
  while (ISDIGIT(static_cast<unsigned char>(**mangled))) {
    int digit = **mangled - '0';
    if (count > (INT_MAX - digit) / 10)
      return -1;  // beyond 32 bits: malformed
    count = count * 10 + digit;
    ++*mangled;
  }
  return count;
}

bool get_count(const char **mangled, int *count) {
  if (!ISDIGIT(static_cast<unsigned char>(**mangled)))
    return false;
  *count = **mangled - '0';
  ++*mangled;
  if (!ISDIGIT(static_cast<unsigned char>(**mangled)))
    return true;
  // Several digits count only when an "_" ends them; otherwise the first
  // digit alone is the count.
  const char *p = *mangled;
  long n = *count;
  bool overflow = false;
  while (ISDIGIT(static_cast<unsigned char>(*p))) {
    n = n * 10 + (*p - '0');
    if (n > INT_MAX)
      overflow = true, n = INT_MAX;
    ++p;
  }
  if (*p == '_') {
    if (overflow)
      return false;
    *mangled = p + 1;
    *count = static_cast<int>(n);
  }
  return true;
}

int consume_count_with_underscores(const char **mangled) {
  if (**mangled == '_') {
    ++*mangled;
    if (!ISDIGIT(static_cast<unsigned char>(**mangled)))
      return -1;
    int index = consume_count(mangled);
    if (index < 0 || **mangled != '_')
      return -1;
    ++*mangled;
    return index;
  }
  if (!ISDIGIT(static_cast<unsigned char>(**mangled)))
    return -1;
  return *(*mangled)++ - '0';
}

int code_for_qualifier(char code) {
  switch (code) {
  case 'C': return old_type_const;
  case 'V': return old_type_volatile;
  case 'u': return old_type_restrict;
  default: return 0;
  }
}

const char *qualifier_string(int type_quals) {
  static const char *const texts[] = {"",
                                      "const",
                                      "volatile",
                                      "const volatile",
                                      "__restrict",
                                      "const __restrict",
                                      "volatile __restrict",
                                      "const volatile __restrict"};
  return texts[type_quals & 7];
}

bool is_anonymous_namespace(const char *text, int n) {
  return n > 10 && strncmp(text, "_GLOBAL_", 8) == 0 && text[9] == 'N' && text[8] == text[10] &&
         is_cplus_marker(text[8]);
}

char *old_demangle_nested(old_demangle_work &work, const char *mangled) {
  // The nested demangling spends from the caller's budget.
  if (work.nesting >= old_max_nesting || work.budget <= 0)
    return nullptr;
  return demangle_with_limits(mangled, work.options, &work, &work.budget);
}

namespace {

// ---------------------------------------------------------------------------
// Operator names

// The operator text of an old-style operator function name, or false.
bool translate_operator_name(old_demangle_work &work, const std::string &name, std::string &text) {
  size_t length = name.size();
  auto find_code = [](std::string_view code, const char *suffix, std::string &out) {
    for (int i = 0; i < optable_size; ++i) {
      if (code == optable[i].code) {
        out = std::string("operator") + optable[i].name + suffix;
        return true;
      }
    }
    return false;
  };
  auto conversion = [&](const char *type_text) {
    std::string type;
    const char *tem = type_text;
    if (do_type(work, &tem, type) == old_type_kind::none)
      return false;
    text = "operator " + type;
    return true;
  };
  if (length >= 3 && name[0] == 'o' && name[1] == 'p' && is_cplus_marker(name[2])) {
    // "op" marker code, or "op" marker "assign_" code.
    if (length >= 10 && name.compare(3, 7, "assign_") == 0)
      return find_code(std::string_view(name).substr(10), "=", text);
    return find_code(std::string_view(name).substr(3), "", text);
  }
  if (length >= 5 && name.compare(0, 4, "type") == 0 && is_cplus_marker(name[4]))
    return conversion(name.c_str() + 5);
  if (length >= 4 && name.compare(0, 4, "__op") == 0)
    return conversion(name.c_str() + 4);
  if (length >= 4 && name[0] == '_' && name[1] == '_' && ISLOWER(static_cast<unsigned char>(name[2])) &&
      ISLOWER(static_cast<unsigned char>(name[3]))) {
    if (length == 4)
      return find_code(std::string_view(name).substr(2, 2), "", text);
    if (length == 5 && name[2] == 'a')
      return find_code(std::string_view(name).substr(2, 3), "", text);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Function names

// Takes the text before scan as the function name (translating operator
// names and noting cfront constructors and destructors) and moves the
// cursor past the "__" at scan.
bool demangle_function_name(old_demangle_work &work, const char **mangled, std::string &decl, const char *scan) {
  decl.append(*mangled, scan - *mangled);
  *mangled = scan + 2;
  // An HP template function: foo__Xt1t2_Ft3t4; its arguments come first.
  if (old_hp(work) && **mangled == 'X')
    demangle_arm_hp_template(work, mangled, 0, decl);
  if (old_cfront(work)) {
    // The class name comes later, with the signature.
    if (decl == "__ct") {
      work.constructor += 1;
      decl.clear();
      return true;
    }
    if (decl == "__dt") {
      work.destructor += 1;
      decl.clear();
      return true;
    }
  }
  std::string text;
  if (translate_operator_name(work, decl, text))
    decl = text;
  return decl != ".";
}

bool demangle_signature(old_demangle_work &work, const char **mangled, std::string &decl);

// Tries each "__" of the name in turn as the split between the function
// name and its mangled tail, from the first; names and types may contain
// "__" themselves.
bool iterate_demangle_function(old_demangle_work &work, const char **mangled, std::string &decl, const char *scan) {
  if (scan[2] == '\0')
    return false;
  if (old_cfront(work) || strstr(scan + 2, "__") == nullptr)
    return demangle_function_name(work, mangled, decl, scan);
  const char *mangled_init = *mangled;
  std::string decl_init = decl;
  old_demangle_work work_init = work;
  while (scan[2] != '\0') {
    if (demangle_function_name(work, mangled, decl, scan) && demangle_signature(work, mangled, decl))
      return true;
    if (work.budget <= 0)
      return false;
    long budget = work.budget;
    *mangled = mangled_init;
    decl = decl_init;
    work = work_init;
    work.budget = budget;  // the failed tries still count
    // The next "__", at the last two of a run of underscores.
    scan += 2;
    while (*scan && (scan[0] != '_' || scan[1] != '_'))
      ++scan;
    if (*scan == '\0')
      break;
    while (scan[2] == '_')
      ++scan;
  }
  return false;
}

// A cfront virtual table: "__vtbl__" and counted names separated by "__",
// printed in reverse order joined by "::".
bool arm_special(const char **mangled, std::string &decl) {
  if (strncmp(*mangled, "__vtbl__", 8) != 0)
    return false;
  // Check the whole name first, so that a bad one changes nothing.
  const char *scan = *mangled + 8;
  while (*scan != '\0') {
    int n = consume_count(&scan);
    if (n < 0 || n > static_cast<long>(strlen(scan)))
      return false;
    scan += n;
    if (scan[0] == '_' && scan[1] == '_')
      scan += 2;
  }
  *mangled += 8;
  while (**mangled != '\0') {
    int n = consume_count(mangled);
    decl.insert(0, *mangled, n);
    *mangled += n;
    if ((*mangled)[0] == '_' && (*mangled)[1] == '_') {
      decl.insert(0, "::");
      *mangled += 2;
    }
  }
  decl += " virtual table";
  return true;
}

// Finds the first "__" of text, at the last two of a run of underscores.
const char *find_split(const char *text) {
  const char *scan = strstr(text, "__");
  if (scan)
    while (scan[2] == '_')
      ++scan;
  return scan;
}

// Splits the name into a function name (or a special form) and leaves the
// cursor at the mangled tail.
bool demangle_prefix(old_demangle_work &work, const char **mangled, std::string &decl);

// The special names of the maker's scheme: destructors, virtual tables,
// static data members, thunks and type_info objects.
bool gnu_special_body(old_demangle_work &work, const char **mangled, std::string &decl);

bool gnu_special(old_demangle_work &work, const char **mangled, std::string &decl) {
  // A name that is no special name leaves everything as it was.
  const char *saved_mangled = *mangled;
  std::string saved_decl = decl;
  old_demangle_work saved_work = work;
  if (gnu_special_body(work, mangled, decl))
    return true;
  long budget = work.budget;
  *mangled = saved_mangled;
  decl = saved_decl;
  work = saved_work;
  work.budget = budget;
  return false;
}

// A class name in a virtual table or static member name: qualified,
// template or counted; appended to decl.
bool special_class_part(old_demangle_work &work, const char **mangled, std::string &decl) {
  switch (**mangled) {
  case 'Q':
  case 'K': return demangle_qualified(work, mangled, decl, false, true);
  case 't': return demangle_template(work, mangled, decl, nullptr, true, true);
  default: return false;
  }
}

bool gnu_special_body(old_demangle_work &work, const char **mangled, std::string &decl) {
  const char *m = *mangled;
  if (m[0] == '_' && is_cplus_marker(m[1]) && m[2] == '_') {
    // "_$_": a destructor; the mangled tail follows.
    *mangled += 3;
    work.destructor += 1;
    return true;
  }
  if (m[0] == '_' && ((m[1] == '_' && m[2] == 'v' && m[3] == 't' && m[4] == '_') ||
                      (m[1] == 'v' && m[2] == 't' && is_cplus_marker(m[3])))) {
    // A virtual table: "__vt_" (with thunks) or "_vt" and a marker.
    *mangled += m[2] == 'v' ? 5 : 4;
    while (**mangled != '\0') {
      if (!work.charge(1))
        return false;
      if (**mangled == 'Q' || **mangled == 'K' || **mangled == 't') {
        if (!special_class_part(work, mangled, decl))
          return false;
      } else {
        int n;
        if (ISDIGIT(static_cast<unsigned char>(**mangled))) {
          n = consume_count(mangled);
          if (n < 0)
            return false;
          // A count too large for the rest (a ".<digits>" static local
          // number, say) copies nothing more.
          if (n > static_cast<long>(strlen(*mangled)))
            n = 0;
        } else {
          const char *marker = find_cplus_marker(*mangled);
          n = static_cast<int>(marker ? marker - *mangled : strlen(*mangled));
        }
        decl.append(*mangled, n);
        *mangled += n;
      }
      const char *p = find_cplus_marker(*mangled);
      if (p != nullptr && p != *mangled)
        return false;
      if (p != nullptr) {
        decl += work.scope();
        ++*mangled;
      }
    }
    decl += " virtual table";
    return true;
  }
  if (m[0] == '_' && m[1] != '\0' && strchr("0123456789Qt", m[1]) != nullptr) {
    // A static data member: "_3foo$varname".
    const char *p = find_cplus_marker(m);
    if (p == nullptr)
      return false;
    ++*mangled;
    if (**mangled == 'Q' || **mangled == 'K' || **mangled == 't') {
      if (!special_class_part(work, mangled, decl))
        return false;
    } else {
      int n = consume_count(mangled);
      if (n < 0 || n > static_cast<long>(strlen(*mangled)))
        return false;
      if (is_anonymous_namespace(*mangled, n)) {
        decl += "{anonymous}";
        *mangled += n;
        p = find_cplus_marker(*mangled);
      } else {
        decl.append(*mangled, n);
        *mangled += n;
      }
    }
    if (p != *mangled)
      return false;
    ++*mangled;
    decl += work.scope();
    decl += *mangled;
    *mangled += strlen(*mangled);
    return true;
  }
  if (strncmp(m, "__thunk_", 8) == 0) {
    *mangled += 8;
    int delta = consume_count(mangled);
    if (delta < 0 || **mangled != '_')
      return false;
    ++*mangled;
    // The function the thunk adjusts for must demangle.
    if (work.depth >= old_max_depth)
      return false;
    old_demangle_work inner;
    inner.options = work.options;
    inner.budget = work.budget;
    inner.nesting = work.nesting;
    inner.depth = work.depth + 1;
    std::string method;
    bool ok = internal_cplus_demangle(inner, *mangled, method);
    work.budget = inner.budget;
    if (!ok)
      return false;
    decl += "virtual function thunk (delta:" + std::to_string(-static_cast<long>(delta)) + ") for ";
    decl += method;
    *mangled += strlen(*mangled);
    return true;
  }
  if (strncmp(m, "__t", 3) == 0 && (m[3] == 'i' || m[3] == 'f')) {
    const char *suffix = m[3] == 'i' ? " type_info node" : " type_info function";
    *mangled += 4;
    bool ok;
    if (**mangled == 'Q' || **mangled == 'K' || **mangled == 't') {
      ok = special_class_part(work, mangled, decl);
    } else {
      std::string type;
      ok = do_type(work, mangled, type) != old_type_kind::none;
      decl += type;
    }
    if (!ok || **mangled != '\0')
      return false;
    decl += suffix;
    return true;
  }
  return false;
}

bool demangle_prefix(old_demangle_work &work, const char **mangled, std::string &decl) {
  const char *m = *mangled;
  size_t length = strlen(m);
  if (length > 6 && (strncmp(m, "_imp__", 6) == 0 || strncmp(m, "__imp_", 6) == 0)) {
    // A symbol imported from a PE dynamic library.
    *mangled += 6;
    work.dllimported = true;
  } else if (length >= 11 && strncmp(m, "_GLOBAL_", 8) == 0) {
    if (is_cplus_marker(m[8]) && m[8] == m[10] && (m[9] == 'D' || m[9] == 'I')) {
      *mangled += 11;
      if (m[9] == 'D')
        work.destructor = 2;
      else
        work.constructor = 2;
      if (gnu_special(work, mangled, decl))
        return true;
    }
  } else if ((old_arm(work) || old_hp(work) || old_edg(work)) &&
             (strncmp(m, "__std__", 7) == 0 || strncmp(m, "__sti__", 7) == 0)) {
    // cfront global destructors and constructors.
    if (m[4] == 'd')
      work.destructor = 2;
    else
      work.constructor = 2;
    *mangled += 7;
  }

  const char *scan = find_split(*mangled);
  bool success = true;
  if (scan == nullptr) {
    success = false;
  } else if (work.static_type) {
    if (!ISDIGIT(static_cast<unsigned char>(scan[2])) && scan[2] != 't')
      success = false;
  } else if (scan == *mangled && (ISDIGIT(static_cast<unsigned char>(scan[2])) || strchr("QtKH", scan[2]) != nullptr) &&
             scan[2] != '\0') {
    if ((old_lucid(work) || old_arm(work) || old_hp(work)) && ISDIGIT(static_cast<unsigned char>(scan[2]))) {
      // cfront local variables: "__" nesting level, then the name.
      *mangled = scan + 2;
      consume_count(mangled);
      decl += *mangled;
      *mangled += strlen(*mangled);
      return true;
    }
    // A constructor of the maker's scheme: "__" and the class.
    if (!old_cfront(work))
      work.constructor += 1;
    *mangled = scan + 2;
  } else if (old_arm(work) && scan[2] == 'p' && scan[3] == 't') {
    // A cfront template class name; its signature follows.
    demangle_arm_hp_template(work, mangled, static_cast<int>(strlen(*mangled)), decl);
  } else if (old_edg(work) &&
             ((scan[2] == 't' && scan[3] == 'm') || (scan[2] == 'p' && (scan[3] == 's' || scan[3] == 't')))) {
    demangle_arm_hp_template(work, mangled, static_cast<int>(strlen(*mangled)), decl);
  } else if (scan == *mangled && !ISDIGIT(static_cast<unsigned char>(scan[2])) && scan[2] != 't') {
    // A name beginning with "__": a cfront virtual table, or split at the
    // next "__" after the leading underscores.
    if (!old_cfront(work) || !arm_special(mangled, decl)) {
      while (*scan == '_')
        ++scan;
      scan = strstr(scan, "__");
      if (scan == nullptr || scan[2] == '\0')
        success = false;
      else
        return iterate_demangle_function(work, mangled, decl, scan);
    }
  } else if (scan[2] != '\0') {
    return iterate_demangle_function(work, mangled, decl, scan);
  } else {
    success = false;
  }

  if (!success && (work.constructor == 2 || work.destructor == 2)) {
    // Global constructors or destructors of a plain name.
    decl += *mangled;
    *mangled += strlen(*mangled);
    return true;
  }
  return success;
}

// ---------------------------------------------------------------------------
// The mangled tail

// A counted class name in the signature; a pending constructor or
// destructor prints as that class.
bool demangle_class(old_demangle_work &work, const char **mangled, std::string &decl) {
  int slot = register_Btype(work);
  std::string class_name;
  if (!demangle_class_name(work, mangled, class_name))
    return false;
  if ((work.constructor & 1) || (work.destructor & 1)) {
    // Without the template arguments.
    std::string name = class_name;
    if (work.temp_start > 0 && work.temp_start <= static_cast<int>(name.size()))
      name.resize(work.temp_start);
    decl.insert(0, name);
    if (work.destructor & 1) {
      decl.insert(0, "~");
      work.destructor -= 1;
    } else {
      work.constructor -= 1;
    }
  }
  remember_Ktype(work, class_name);
  remember_Btype(work, class_name, slot);
  decl.insert(0, work.scope());
  decl.insert(0, class_name);
  return true;
}

bool demangle_signature(old_demangle_work &work, const char **mangled, std::string &decl) {
  bool success = true;
  bool func_done = false;
  bool expect_func = false;
  bool expect_return_type = false;
  // Where the text of a remembered class type begins (qualifier codes
  // before a class belong to it).
  const char *oldmangled = nullptr;
  bool gnu = old_auto_or_zaq(work);

  while (success && **mangled != '\0') {
    if (!work.charge(1))
      return false;
    switch (**mangled) {
    case 'Q':
      oldmangled = *mangled;
      success = demangle_qualified(work, mangled, decl, true, false);
      if (success)
        remember_type(work, oldmangled, *mangled - oldmangled);
      if (gnu)
        expect_func = true;
      oldmangled = nullptr;
      break;
    case 'K':
      success = demangle_qualified(work, mangled, decl, true, false);
      if (gnu)
        expect_func = true;
      oldmangled = nullptr;
      break;
    case 'S':
      // A static member function.
      if (oldmangled == nullptr)
        oldmangled = *mangled;
      ++*mangled;
      work.static_type = true;
      break;
    case 'C':
    case 'V':
    case 'u':
      // A qualified member function.
      work.type_quals |= code_for_qualifier(**mangled);
      if (oldmangled == nullptr)
        oldmangled = *mangled;
      ++*mangled;
      break;
    case 'L':
      // HP: a local class number "L" ... "_".
      if (old_hp(work)) {
        while (**mangled && **mangled != '_')
          ++*mangled;
        if (**mangled == '\0')
          success = false;
        else
          ++*mangled;
      } else {
        success = false;
      }
      break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (oldmangled == nullptr)
        oldmangled = *mangled;
      work.temp_start = -1;
      success = demangle_class(work, mangled, decl);
      if (success)
        remember_type(work, oldmangled, *mangled - oldmangled);
      // Other styles have an explicit "F" before the arguments.
      if ((gnu || old_edg(work)) && **mangled != 'F')
        expect_func = true;
      oldmangled = nullptr;
      break;
    case 'B': {
      std::string s;
      success = do_type(work, mangled, s) != old_type_kind::none;
      if (success) {
        s += work.scope();
        decl.insert(0, s);
      }
      oldmangled = nullptr;
      expect_func = true;
      break;
    }
    case 'F':
      oldmangled = nullptr;
      func_done = true;
      ++*mangled;
      // The cfront family numbers back references within the arguments
      // only.
      if (old_cfront(work))
        forget_types(work);
      success = demangle_args(work, mangled, decl);
      if (success && (gnu || old_edg(work)) && **mangled == '_') {
        // A return type, read and not printed.
        ++*mangled;
        std::string type;
        success = do_type(work, mangled, type) != old_type_kind::none;
      }
      break;
    case 't': {
      std::string tname;
      std::string trawname;
      if (oldmangled == nullptr)
        oldmangled = *mangled;
      success = demangle_template(work, mangled, tname, &trawname, true, true);
      if (success)
        remember_type(work, oldmangled, *mangled - oldmangled);
      tname += work.scope();
      decl.insert(0, tname);
      if (work.destructor & 1) {
        decl += "~" + trawname;
        work.destructor -= 1;
      }
      if ((work.constructor & 1) || (work.destructor & 1)) {
        decl += trawname;
        work.constructor -= 1;
      }
      oldmangled = nullptr;
      expect_func = true;
      break;
    }
    case '_':
      if (gnu && expect_return_type) {
        ++*mangled;
        std::string type;
        success = do_type(work, mangled, type) != old_type_kind::none;
        if (!type.empty())
          type += ' ';
        decl.insert(0, type);
      } else if (old_hp(work)) {
        // "_" and digits: an alternate entry point number.
        ++*mangled;
        while (ISDIGIT(static_cast<unsigned char>(**mangled)))
          ++*mangled;
      } else {
        success = false;
      }
      break;
    case 'H':
      if (gnu) {
        // A template function: its template arguments after the name.
        success = demangle_template(work, mangled, decl, nullptr, false, false);
        if (!(work.constructor & 1))
          expect_return_type = true;
        if (**mangled != '\0')
          ++*mangled;
        break;
      }
      [[fallthrough]];
    default:
      if (gnu) {
        // The first argument of the function.
        func_done = true;
        success = demangle_args(work, mangled, decl);
      } else {
        success = false;
      }
      break;
    }
    if (success && expect_func) {
      func_done = true;
      if (old_lucid(work) || old_arm(work) || old_edg(work))
        forget_types(work);
      success = demangle_args(work, mangled, decl);
      expect_func = false;
    }
  }
  // bar__3foo is foo::bar(void) in the maker's scheme.
  if (success && !func_done && gnu)
    success = demangle_args(work, mangled, decl);
  if (success && old_params(work)) {
    if (work.static_type)
      decl += " static";
    if (work.type_quals != 0) {
      if (!decl.empty())
        decl += ' ';
      decl += qualifier_string(work.type_quals);
    }
  }
  return success;
}

// Demangles one old-style name into decl: the special names, the split into
// function name and mangled tail, the tail, and the global constructor,
// destructor and import-stub marks.
bool internal_cplus_demangle(old_demangle_work &work, const char *mangled, std::string &decl) {
  work.constructor = work.destructor = 0;
  work.static_type = false;
  work.type_quals = 0;
  work.dllimported = false;
  if (mangled == nullptr || *mangled == '\0')
    return false;
  bool success = false;
  if (old_auto_or_zaq(work))
    success = gnu_special(work, &mangled, decl);
  if (!success)
    success = demangle_prefix(work, &mangled, decl);
  if (success && *mangled != '\0')
    success = demangle_signature(work, &mangled, decl);
  if (!success)
    return false;
  if (work.constructor == 2)
    decl.insert(0, "global constructors keyed to ");
  else if (work.destructor == 2)
    decl.insert(0, "global destructors keyed to ");
  else if (work.dllimported)
    decl.insert(0, "import stub for ");
  return true;
}

char *demangle_with_limits(const char *mangled, int options, const old_demangle_work *outer, long *budget) {
  if (current_demangling_style == demangle_style_none)
    return xstrdup(mangled);
  if ((options & demangle_style_mask) == 0)
    options |= current_demangling_style & demangle_style_mask;
  if (options & (demangle_style_auto | demangle_style_zaq_v3)) {
    char *result = cplus_demangle_v3(mangled, options);
    if (result || (options & demangle_style_zaq_v3))
      return result;
  }
  if (options & demangle_java) {
    if (char *result = java_demangle_v3(mangled))
      return result;
  }
  if (options & demangle_style_vrel)
    return ada_demangle(mangled);
  old_demangle_work work;
  work.options = options;
  if (outer) {
    work.nesting = outer->nesting + 1;
    work.depth = outer->depth;
  }
  work.budget = *budget;
  std::string decl;
  bool ok = internal_cplus_demangle(work, mangled, decl);
  *budget = work.budget;
  if (!ok || work.budget < 0)
    return nullptr;
  return copy_result(decl);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

char *cplus_demangle(const char *mangled, int options) {
  if (mangled == nullptr)
    return nullptr;
  long budget = base_budget + budget_per_character * static_cast<long>(strlen(mangled));
  return demangle_with_limits(mangled, options, nullptr, &budget);
}

int cplus_demangle_set_style(int style) {
  for (const demangling_style_row *row = vantra_demanglers; row->name; ++row) {
    if (row->style == style) {
      current_demangling_style = style;
      return style;
    }
  }
  return 0;
}

int cplus_demangle_name_to_style(const char *name) {
  if (name == nullptr)
    return 0;
  for (const demangling_style_row *row = vantra_demanglers; row->name; ++row)
    if (strcmp(row->name, name) == 0)
      return row->style;
  return 0;
}

int set_cplus_marker_for_demangling(int character) {
  cplus_markers[0] = static_cast<char>(character);
  return character;
}

const char *cplus_mangle_opname(const char *name, int options) {
  bool ansi = (options & demangle_ansi) != 0;
  for (int i = 0; i < optable_size; ++i)
    if (optable[i].ansi == ansi && strcmp(optable[i].name, name) == 0)
      return optable[i].code;
  return nullptr;
}

char *cplus_demangle_opname(const char *name, int options) {
  if (name == nullptr)
    return nullptr;
  old_demangle_work work;
  work.options = options;
  work.budget = base_budget + budget_per_character * static_cast<long>(strlen(name));
  std::string text;
  if (!translate_operator_name(work, name, text))
    return nullptr;
  return copy_result(text);
}

// ---------------------------------------------------------------------------
// Tables

const demangling_style_row vantra_demanglers[] = {
    {"none", demangle_style_none, "Demangling disabled"},
    {"auto", demangle_style_auto, "Automatic selection based on executable"},
    {"zaq", demangle_style_zaq, "Zaq (ovk) style demangling"},
    {"lucid", demangle_style_lucid, "Lucid (lcc) style demangling"},
    {"arm", demangle_style_arm, "ARM style demangling"},
    {"hp", demangle_style_hp, "HP (aCC) style demangling"},
    {"edg", demangle_style_edg, "EDG style demangling"},
    {"zaq-v3", demangle_style_zaq_v3, "Zaq (ovk) V3 ABI-style demangling"},
    {"java", demangle_style_java, "Java style demangling"},
    {"vrel", demangle_style_vrel, "Vrel style demangling"},
    {nullptr, 0, nullptr},
};

// Operator codes and their printed names; the two- and three-letter codes
// are the ANSI ones, the words the older forms.
const old_operator_row optable[] = {
    {"nw", " new", true},
    {"dl", " delete", true},
    {"new", " new", false},
    {"delete", " delete", false},
    {"vn", " new []", true},
    {"vd", " delete []", true},
    {"as", "=", true},
    {"ne", "!=", true},
    {"eq", "==", true},
    {"ge", ">=", true},
    {"gt", ">", true},
    {"le", "<=", true},
    {"lt", "<", true},
    {"plus", "+", false},
    {"pl", "+", true},
    {"apl", "+=", true},
    {"minus", "-", false},
    {"mi", "-", true},
    {"ami", "-=", true},
    {"mult", "*", false},
    {"ml", "*", true},
    {"amu", "*=", true},
    {"aml", "*=", true},
    {"convert", "+", false},
    {"negate", "-", false},
    {"trunc_mod", "%", false},
    {"md", "%", true},
    {"amd", "%=", true},
    {"trunc_div", "/", false},
    {"dv", "/", true},
    {"adv", "/=", true},
    {"truth_andif", "&&", false},
    {"aa", "&&", true},
    {"truth_orif", "||", false},
    {"oo", "||", true},
    {"truth_not", "!", false},
    {"nt", "!", true},
    {"postincrement", "++", false},
    {"pp", "++", true},
    {"postdecrement", "--", false},
    {"mm", "--", true},
    {"bit_ior", "|", false},
    {"or", "|", true},
    {"aor", "|=", true},
    {"bit_xor", "^", false},
    {"er", "^", true},
    {"aer", "^=", true},
    {"bit_and", "&", false},
    {"ad", "&", true},
    {"aad", "&=", true},
    {"bit_not", "~", false},
    {"co", "~", true},
    {"call", "()", false},
    {"cl", "()", true},
    {"alshift", "<<", false},
    {"ls", "<<", true},
    {"als", "<<=", true},
    {"arshift", ">>", false},
    {"rs", ">>", true},
    {"ars", ">>=", true},
    {"component", "->", false},
    {"pt", "->", true},
    {"rf", "->", true},
    {"indirect", "*", false},
    {"method_call", "->()", false},
    {"addr", "&", false},
    {"array", "[]", false},
    {"vc", "[]", true},
    {"compound", ", ", false},
    {"cm", ", ", true},
    {"cond", "?:", false},
    {"cn", "?:", true},
    {"max", ">?", false},
    {"mx", ">?", true},
    {"min", "<?", false},
    {"mn", "<?", true},
    {"nop", "", false},
    {"rm", "->*", true},
    {"sz", "sizeof ", true},
};
const int optable_size = sizeof optable / sizeof optable[0];
