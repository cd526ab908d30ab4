// Old-style demangler: argument lists, types, qualified names, templates and
// their values, and the class names of the ARM, HP and EDG template schemes.
//
// Every production reads from a NUL-terminated cursor and appends (or
// prepends) to a std::string; a false (or none) result fails the whole name.
// Lookahead never passes the terminating NUL, and every count is checked
// against what is left of the text before it is used.
#include <cstdlib>
#include <cstring>

#include "support/cplus-dem-work.h"
#include "support/safe-ctype.h"

namespace {

// Enters one level of a recursive production; false when the name nests
// deeper than any real one or the budget is spent.
class nesting_guard {
public:
  explicit nesting_guard(old_demangle_work &work) : work_(work) {
    ok_ = ++work_.depth <= old_max_depth && work_.charge(1);
  }
  ~nesting_guard() { --work_.depth; }
  nesting_guard(const nesting_guard &) = delete;
  nesting_guard &operator=(const nesting_guard &) = delete;
  bool ok() const { return ok_; }

private:
  old_demangle_work &work_;
  bool ok_;
};

void append_blank(std::string &s) {
  if (!s.empty())
    s += ' ';
}

bool is_processed(const old_demangle_work &work, int index) {
  for (int i : work.processed_types)
    if (i == index)
      return true;
  return false;
}

// The text of a template parameter when no arguments are known.
void append_template_index(std::string &s, int index) {
  s += 'T';
  s += std::to_string(index);
}

// A reference to the template argument of the template function being
// read: "X" or "Y" (already consumed), an index and a second number.
bool template_parameter_reference(old_demangle_work &work, const char **mangled, std::string &s) {
  int index = consume_count_with_underscores(mangled);
  if (index < 0 || consume_count_with_underscores(mangled) < 0)
    return false;
  if (!work.have_template_args) {
    append_template_index(s, index);
    return true;
  }
  // An argument slot that was never filled fails like one out of range.
  if (index >= static_cast<int>(work.template_args.size()) || !work.template_args[index])
    return false;
  s += *work.template_args[index];
  return true;
}

// The declarator text around a type. Prepended text is kept reversed, so
// that a long run of pointer codes costs linear time, not quadratic.
class declarator {
public:
  void prepend(std::string_view text) { reversed_prefix_.append(text.rbegin(), text.rend()); }
  void append(std::string_view text) { tail_ += text; }
  // The text after the prefix, for productions that append.
  std::string &tail() { return tail_; }
  bool empty() const { return reversed_prefix_.empty() && tail_.empty(); }
  char front() const {
    if (!reversed_prefix_.empty())
      return reversed_prefix_.back();
    return tail_.empty() ? '\0' : tail_[0];
  }
  std::string str() const { return std::string(reversed_prefix_.rbegin(), reversed_prefix_.rend()) + tail_; }

private:
  std::string reversed_prefix_;
  std::string tail_;
};

bool do_arg(old_demangle_work &work, const char **mangled, std::string &result);

old_type_kind demangle_fund_type(old_demangle_work &work, const char **mangled, std::string &result);

// Integral template values (also array dimensions).
bool demangle_integral_value(old_demangle_work &work, const char **mangled, std::string &s);

bool demangle_expression(old_demangle_work &work, const char **mangled, std::string &s, old_type_kind kind);

bool demangle_template_template_parm(old_demangle_work &work, const char **mangled, std::string &tname);

}  // namespace

// ---------------------------------------------------------------------------
// Argument lists

bool demangle_args(old_demangle_work &work, const char **mangled, std::string &decl) {
  nesting_guard guard(work);
  if (!guard.ok())
    return false;
  bool print = old_params(work);
  bool need_comma = false;
  if (print) {
    decl += '(';
    if (**mangled == '\0')
      decl += "void";
  }
  while ((**mangled != '_' && **mangled != '\0' && **mangled != 'e') || work.nrepeats > 0) {
    if (!work.charge(1))
      return false;
    if (**mangled == 'N' || **mangled == 'T') {
      char code = *(*mangled)++;
      int repeats = 1;
      if (code == 'N' && !get_count(mangled, &repeats))
        return false;
      int index;
      if ((old_arm(work) || old_hp(work) || old_edg(work)) && work.types.size() >= 10) {
        // With ten or more remembered types the index can have several
        // digits and is read whole.
        index = consume_count(mangled);
        if (index <= 0)
          return false;
      } else if (!get_count(mangled, &index)) {
        return false;
      }
      if (old_cfront(work))
        --index;
      if (index < 0 || index >= static_cast<int>(work.types.size()))
        return false;
      while (work.nrepeats > 0 || --repeats >= 0) {
        if (!work.charge(1))
          return false;
        // A copy: reading the argument remembers it again, which may move
        // the remembered texts.
        std::string text = work.types[index];
        const char *tem = text.c_str();
        if (need_comma && print)
          decl += ", ";
        work.processed_types.push_back(index);
        std::string arg;
        bool ok = do_arg(work, &tem, arg);
        work.processed_types.pop_back();
        if (!ok || !work.charge(static_cast<long>(arg.size())))
          return false;
        if (print)
          decl += arg;
        need_comma = true;
      }
    } else {
      if (need_comma && print)
        decl += ", ";
      std::string arg;
      // (An HP repeat hands back the previous argument without reading.)
      if (!do_arg(work, mangled, arg) || !work.charge(static_cast<long>(arg.size())))
        return false;
      if (print)
        decl += arg;
      need_comma = true;
    }
  }
  if (**mangled == 'e') {
    ++*mangled;
    if (print) {
      if (need_comma)
        decl += ',';
      decl += "...";
    }
  }
  if (print)
    decl += ')';
  return true;
}

// The arguments of a function type or member function pointer: not
// remembered, with their own repeat state.
bool demangle_nested_args(old_demangle_work &work, const char **mangled, std::string &decl) {
  ++work.forgetting_types;
  std::optional<std::string> saved_previous = std::move(work.previous_argument);
  int saved_repeats = work.nrepeats;
  work.previous_argument.reset();
  work.nrepeats = 0;
  bool ok = demangle_args(work, mangled, decl);
  work.previous_argument = std::move(saved_previous);
  work.nrepeats = saved_repeats;
  --work.forgetting_types;
  return ok;
}

namespace {

bool do_arg(old_demangle_work &work, const char **mangled, std::string &result) {
  const char *start = *mangled;
  result.clear();
  if (work.nrepeats > 0) {
    --work.nrepeats;
    if (!work.previous_argument)
      return false;
    result = *work.previous_argument;
    return true;
  }
  if (old_hp(work) && **mangled == 'n') {
    // Repeat the previous argument: one digit, or several and "_".
    ++*mangled;
    work.nrepeats = consume_count(mangled);
    if (work.nrepeats <= 0) {
      work.nrepeats = 0;
      return false;
    }
    if (work.nrepeats > 9) {
      if (**mangled != '_') {
        work.nrepeats = 0;
        return false;
      }
      ++*mangled;
    }
    return do_arg(work, mangled, result);
  }
  std::string type;
  if (do_type(work, mangled, type) == old_type_kind::none)
    return false;
  result = type;
  work.previous_argument = std::move(type);
  remember_type(work, start, *mangled - start);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Types

old_type_kind do_type(old_demangle_work &work, const char **mangled, std::string &result) {
  nesting_guard guard(work);
  result.clear();
  if (!guard.ok())
    return old_type_kind::none;
  declarator decl;
  old_type_kind kind = old_type_kind::none;
  bool success = true;
  bool done = false;
  // After a T back reference the rest of the type is read from the
  // remembered text (a copy held here); the caller's cursor stays after the
  // index.
  std::string remembered_text;
  const char *remembered_cursor = nullptr;
  int pushed_processed = 0;

  while (success && !done) {
    switch (**mangled) {
    case 'P':
    case 'p':
      ++*mangled;
      if (!(work.options & demangle_java))
        decl.prepend("*");
      if (kind == old_type_kind::none)
        kind = old_type_kind::pointer;
      break;
    case 'R':
      ++*mangled;
      decl.prepend("&");
      if (kind == old_type_kind::none)
        kind = old_type_kind::reference;
      break;
    case 'A': {
      ++*mangled;
      if (!decl.empty() && (decl.front() == '*' || decl.front() == '&')) {
        decl.prepend("(");
        decl.append(")");
      }
      decl.append("[");
      if (**mangled != '_')
        success = demangle_template_value_parm(work, mangled, decl.tail(), old_type_kind::integral);
      if (**mangled == '_')
        ++*mangled;
      decl.append("]");
      break;
    }
    case 'T': {
      ++*mangled;
      int n;
      // A type that refers back to itself (also through others) fails.
      if (!get_count(mangled, &n) || n < 0 || n >= static_cast<int>(work.types.size()) || is_processed(work, n)) {
        success = false;
        break;
      }
      work.processed_types.push_back(n);
      ++pushed_processed;
      remembered_text = work.types[n];
      remembered_cursor = remembered_text.c_str();
      mangled = &remembered_cursor;
      break;
    }
    case 'F':
      ++*mangled;
      if (!decl.empty() && (decl.front() == '*' || decl.front() == '&')) {
        decl.prepend("(");
        decl.append(")");
      }
      // The arguments, then "_" and the return type (the inner type), or
      // the end of the text.
      if (!demangle_nested_args(work, mangled, decl.tail()) || (**mangled != '_' && **mangled != '\0')) {
        success = false;
        break;
      }
      if (**mangled == '_')
        ++*mangled;
      break;
    case 'M':
    case 'O': {
      int quals = 0;
      bool member = **mangled == 'M';
      ++*mangled;
      decl.append(")");
      if (**mangled != 'Q')
        decl.prepend(work.scope());
      if (ISDIGIT(static_cast<unsigned char>(**mangled))) {
        int n = consume_count(mangled);
        if (n < 0 || static_cast<long>(strlen(*mangled)) < n) {
          success = false;
          break;
        }
        decl.prepend(std::string_view(*mangled, n));
        *mangled += n;
      } else if (**mangled == 'X' || **mangled == 'Y') {
        std::string temp;
        if (do_type(work, mangled, temp) == old_type_kind::none) {
          success = false;
          break;
        }
        decl.prepend(temp);
      } else if (**mangled == 't') {
        std::string temp;
        if (!demangle_template(work, mangled, temp, nullptr, true, true)) {
          success = false;
          break;
        }
        decl.prepend(temp);
      } else if (**mangled == 'Q') {
        std::string temp;
        if (!demangle_qualified(work, mangled, temp, false, true)) {
          success = false;
          break;
        }
        if (!decl.empty())
          temp += work.scope();
        decl.prepend(temp);
      } else {
        success = false;
        break;
      }
      decl.prepend("(");
      if (member) {
        if (**mangled == 'C' || **mangled == 'V' || **mangled == 'u') {
          quals |= code_for_qualifier(**mangled);
          ++*mangled;
        }
        if (**mangled != 'F') {
          success = false;
          break;
        }
        ++*mangled;
      }
      if ((member && !demangle_nested_args(work, mangled, decl.tail())) || **mangled != '_') {
        success = false;
        break;
      }
      ++*mangled;
      if (old_ansi(work) && quals != 0) {
        decl.append(" ");
        decl.append(qualifier_string(quals));
      }
      break;
    }
    case 'G': ++*mangled; break;
    case 'C':
    case 'V':
    case 'u':
      if (old_ansi(work)) {
        if (!decl.empty())
          decl.prepend(" ");
        decl.prepend(qualifier_string(code_for_qualifier(**mangled)));
      }
      ++*mangled;
      break;
    default: done = true; break;
    }
  }

  if (success) {
    switch (**mangled) {
    case 'Q':
    case 'K': success = demangle_qualified(work, mangled, result, false, true); break;
    case 'B': {
      ++*mangled;
      int n;
      // A slot reserved but not yet filled (its name is still being read)
      // fails like one out of range.
      if (!get_count(mangled, &n) || n < 0 || n >= static_cast<int>(work.btypes.size()) || !work.btypes[n])
        success = false;
      else
        result += *work.btypes[n];
      break;
    }
    case 'X':
    case 'Y':
      ++*mangled;
      success = template_parameter_reference(work, mangled, result);
      break;
    default: {
      old_type_kind fund = demangle_fund_type(work, mangled, result);
      success = fund != old_type_kind::none;
      if (kind == old_type_kind::none)
        kind = fund;
      break;
    }
    }
  }

  for (; pushed_processed > 0; --pushed_processed)
    work.processed_types.pop_back();
  if (!success) {
    result.clear();
    return old_type_kind::none;
  }
  if (!decl.empty()) {
    result += ' ';
    result += decl.str();
  }
  if (!work.charge(static_cast<long>(result.size()))) {
    result.clear();
    return old_type_kind::none;
  }
  return kind == old_type_kind::none ? old_type_kind::integral : kind;
}

namespace {

// Parses the leading hexadecimal digits of text; 0 when there are none.
unsigned parse_hex_prefix(const std::string &text) {
  unsigned value = 0;
  for (char c : text) {
    if (!hex_p(static_cast<unsigned char>(c)))
      break;
    value = value * 16 + hex_value(static_cast<unsigned char>(c));
  }
  return value;
}

old_type_kind demangle_fund_type(old_demangle_work &work, const char **mangled, std::string &result) {
  old_type_kind kind = old_type_kind::integral;
  // Qualifiers and sign and complex prefixes first; there can be several.
  for (bool done = false; !done;) {
    switch (**mangled) {
    case 'C':
    case 'V':
    case 'u':
      if (old_ansi(work)) {
        if (!result.empty())
          result.insert(0, " ");
        result.insert(0, qualifier_string(code_for_qualifier(**mangled)));
      }
      ++*mangled;
      break;
    case 'U':
      ++*mangled;
      append_blank(result);
      result += "unsigned";
      break;
    case 'S':
      ++*mangled;
      append_blank(result);
      result += "signed";
      break;
    case 'J':
      ++*mangled;
      append_blank(result);
      result += "__complex";
      break;
    default: done = true; break;
    }
  }

  auto simple = [&](const char *name, old_type_kind k) {
    ++*mangled;
    append_blank(result);
    result += name;
    kind = k;
    return kind;
  };
  switch (**mangled) {
  case '\0':
  case '_': return kind;
  case 'v': return simple("void", old_type_kind::integral);
  case 'x': return simple("long long", old_type_kind::integral);
  case 'l': return simple("long", old_type_kind::integral);
  case 'i': return simple("int", old_type_kind::integral);
  case 's': return simple("short", old_type_kind::integral);
  case 'b': return simple("bool", old_type_kind::boolean);
  case 'c': return simple("char", old_type_kind::character);
  case 'w': return simple("wchar_t", old_type_kind::character);
  case 'r': return simple("long double", old_type_kind::real);
  case 'd': return simple("double", old_type_kind::real);
  case 'f': return simple("float", old_type_kind::real);
  case 'I': {
    // A fixed-size integer: "_", up to 36 characters and "_", or the next
    // two characters, read as a hexadecimal bit count.
    ++*mangled;
    std::string digits;
    if (**mangled == '_') {
      ++*mangled;
      while (digits.size() < 36 && **mangled && **mangled != '_')
        digits += *(*mangled)++;
      if (**mangled != '_')
        return old_type_kind::none;
      ++*mangled;
    } else {
      for (int i = 0; i < 2 && **mangled; ++i)
        digits += *(*mangled)++;
    }
    append_blank(result);
    result += "int" + std::to_string(parse_hex_prefix(digits)) + "_t";
    return kind;
  }
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': {
    // A counted class name, registered for squangled B references.
    int slot = register_Btype(work);
    std::string name;
    if (!demangle_class_name(work, mangled, name))
      return old_type_kind::none;
    remember_Btype(work, name, slot);
    append_blank(result);
    result += name;
    return kind;
  }
  case 't': {
    std::string name;
    bool ok = demangle_template(work, mangled, name, nullptr, true, true);
    result += name;
    return ok ? kind : old_type_kind::none;
  }
  default: return old_type_kind::none;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Qualified names

bool demangle_qualified(old_demangle_work &work, const char **mangled, std::string &result, bool isfuncname,
                        bool append) {
  nesting_guard guard(work);
  if (!guard.ok())
    return false;
  int slot = register_Btype(work);
  // The entity is a constructor or destructor only when one is pending.
  isfuncname = isfuncname && ((work.constructor & 1) || (work.destructor & 1));
  std::string temp;
  std::string last_name;
  int qualifiers = 0;

  if (**mangled == 'K') {
    // A squangled reuse of a qualified prefix.
    ++*mangled;
    int index = consume_count_with_underscores(mangled);
    if (index < 0 || index >= static_cast<int>(work.ktypes.size()))
      return false;
    temp += work.ktypes[index];
  } else {
    char count = (*mangled)[1];
    if (count == '_') {
      // More than nine components: "Q_", a count and "_".
      ++*mangled;
      qualifiers = consume_count_with_underscores(mangled);
      if (qualifiers < 0)
        return false;
    } else if (count >= '1' && count <= '9') {
      qualifiers = count - '0';
      // An "_" after the digit (cfront) is skipped.
      if ((*mangled)[2] == '_')
        ++*mangled;
      *mangled += 2;
    } else {
      return false;
    }
  }

  bool success = true;
  while (qualifiers-- > 0) {
    if (!work.charge(1) || work.budget < 0) {
      success = false;
      break;
    }
    bool remember_prefix = true;
    last_name.clear();
    if (**mangled == '_')
      ++*mangled;
    if (**mangled == 't') {
      // The template's name without arguments serves as a constructor name.
      if (!demangle_template(work, mangled, temp, &last_name, true, false)) {
        success = false;
        break;
      }
    } else if (**mangled == 'K') {
      ++*mangled;
      int index = consume_count_with_underscores(mangled);
      if (index < 0 || index >= static_cast<int>(work.ktypes.size())) {
        success = false;
        break;
      }
      temp += work.ktypes[index];
      remember_prefix = false;
    } else {
      if (do_type(work, mangled, last_name) == old_type_kind::none) {
        success = false;
        break;
      }
      temp += last_name;
    }
    if (remember_prefix)
      remember_Ktype(work, temp);
    if (qualifiers > 0)
      temp += work.scope();
  }
  if (!success)
    return false;

  remember_Btype(work, temp, slot);
  if (isfuncname) {
    temp += work.scope();
    if (work.destructor & 1)
      temp += '~';
    temp += last_name;
  }
  if (append) {
    result += temp;
  } else {
    if (!result.empty())
      temp += work.scope();
    result.insert(0, temp);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Templates

bool demangle_template(old_demangle_work &work, const char **mangled, std::string &tname, std::string *trawname,
                       bool is_type, bool remember) {
  nesting_guard guard(work);
  if (!guard.ok())
    return false;
  bool is_java_array = false;
  ++*mangled;  // the "t" or "H"
  if (is_type) {
    if (**mangled == 'z') {
      // The name is that of a parameter of the template being read.
      ++*mangled;
      std::string name;
      if (!template_parameter_reference(work, mangled, name))
        return false;
      tname += name;
      if (trawname)
        *trawname += name;
    } else {
      int r = consume_count(mangled);
      if (r <= 0 || static_cast<long>(strlen(*mangled)) < r)
        return false;
      is_java_array = (work.options & demangle_java) && strncmp(*mangled, "JArray1Z", 8) == 0;
      if (!is_java_array)
        tname.append(*mangled, r);
      if (trawname)
        trawname->append(*mangled, r);
      *mangled += r;
    }
  }
  if (!is_java_array)
    tname += '<';
  int count;
  if (!get_count(mangled, &count))
    return false;
  if (!is_type) {
    // A template function: its argument texts serve the X and Y
    // references of its parameter types.
    work.have_template_args = true;
    work.template_args.clear();
    if (count > static_cast<long>(strlen(*mangled)))
      return false;  // every argument takes at least one character
    work.template_args.assign(count, std::nullopt);
  }
  bool success = false;
  for (int i = 0; i < count; ++i) {
    if (!work.charge(1)) {
      success = false;
      break;
    }
    if (i > 0)
      tname += ", ";
    if (**mangled == 'Z') {
      // A type argument.
      ++*mangled;
      std::string temp;
      success = do_type(work, mangled, temp) != old_type_kind::none;
      if (!success)
        break;
      tname += temp;
      if (!is_type)
        work.template_args[i] = temp;
    } else if (**mangled == 'z') {
      // A template template parameter.
      ++*mangled;
      success = demangle_template_template_parm(work, mangled, tname);
      if (!success)
        break;
      int r2 = consume_count(mangled);
      if (r2 > 0 && static_cast<long>(strlen(*mangled)) >= r2) {
        tname += ' ';
        tname.append(*mangled, r2);
        if (!is_type)
          work.template_args[i] = std::string(*mangled, r2);
        *mangled += r2;
      }
    } else {
      // A value: its type (not printed) decides the form of the value.
      std::string temp;
      old_type_kind kind = do_type(work, mangled, temp);
      if (kind == old_type_kind::none) {
        success = false;
        break;
      }
      std::string value;
      success = demangle_template_value_parm(work, mangled, value, kind);
      if (!success)
        break;
      if (!is_type)
        work.template_args[i] = value;
      tname += value;
    }
  }
  if (is_java_array) {
    tname += "[]";
  } else {
    if (!tname.empty() && tname.back() == '>')
      tname += ' ';
    tname += '>';
  }
  if (is_type && remember) {
    int slot = register_Btype(work);
    remember_Btype(work, tname, slot);
  }
  return success;
}

namespace {

bool demangle_template_template_parm(old_demangle_work &work, const char **mangled, std::string &tname) {
  nesting_guard guard(work);
  if (!guard.ok())
    return false;
  bool success = true;
  tname += "template <";
  int count;
  if (get_count(mangled, &count)) {
    for (int i = 0; i < count; ++i) {
      if (!work.charge(1))
        return false;
      if (i > 0)
        tname += ", ";
      if (**mangled == 'Z') {
        ++*mangled;
        tname += "class";
      } else if (**mangled == 'z') {
        ++*mangled;
        success = demangle_template_template_parm(work, mangled, tname);
        if (!success)
          break;
      } else {
        std::string temp;
        success = do_type(work, mangled, temp) != old_type_kind::none;
        if (!success)
          break;
        tname += temp;
      }
    }
  }
  if (!tname.empty() && tname.back() == '>')
    tname += ' ';
  tname += "> class";
  return success;
}

bool demangle_integral_value(old_demangle_work &work, const char **mangled, std::string &s) {
  if (**mangled == 'E')
    return demangle_expression(work, mangled, s, old_type_kind::integral);
  if (**mangled == 'Q' || **mangled == 'K')
    return demangle_qualified(work, mangled, s, false, true);
  bool plain_count = false;       // read with consume_count
  bool leave_underscore = false;  // a following "_" is not ours
  if (**mangled == '_') {
    if ((*mangled)[1] == 'm') {
      // "_m" and digits: negative; the "_" after them closes the leading one.
      plain_count = true;
      s += '-';
      *mangled += 2;
    } else {
      leave_underscore = true;
    }
  } else {
    if (**mangled == 'm') {
      s += '-';
      ++*mangled;
    }
    plain_count = true;
    leave_underscore = true;
  }
  int value = plain_count ? consume_count(mangled) : consume_count_with_underscores(mangled);
  if (value < 0)
    return false;
  s += std::to_string(value);
  if ((value > 9 || plain_count) && !leave_underscore && **mangled == '_')
    ++*mangled;
  return true;
}

bool demangle_expression(old_demangle_work &work, const char **mangled, std::string &s, old_type_kind kind) {
  nesting_guard guard(work);
  if (!guard.ok())
    return false;
  bool need_operator = false;
  bool success = true;
  s += '(';
  ++*mangled;  // the "E"
  while (success && **mangled != 'W' && **mangled != '\0') {
    if (!work.charge(1))
      return false;
    if (need_operator) {
      // The first row whose code matches here, not the longest one.
      success = false;
      for (int i = 0; i < optable_size; ++i) {
        size_t length = strlen(optable[i].code);
        if (strncmp(optable[i].code, *mangled, length) == 0) {
          s += ' ';
          s += optable[i].name;
          s += ' ';
          *mangled += length;
          success = true;
          break;
        }
      }
      if (!success)
        break;
    } else {
      need_operator = true;
    }
    success = demangle_template_value_parm(work, mangled, s, kind);
  }
  if (**mangled != 'W')
    return false;
  s += ')';
  ++*mangled;
  return success;
}

}  // namespace

bool demangle_template_value_parm(old_demangle_work &work, const char **mangled, std::string &s, old_type_kind kind) {
  nesting_guard guard(work);
  if (!guard.ok())
    return false;
  if (**mangled == 'Y') {
    // A reference to a parameter of the template being read.
    ++*mangled;
    return template_parameter_reference(work, mangled, s);
  }
  switch (kind) {
  case old_type_kind::integral:
  case old_type_kind::none: return demangle_integral_value(work, mangled, s);
  case old_type_kind::character: {
    if (**mangled == 'm') {
      s += '-';
      ++*mangled;
    }
    int code = consume_count(mangled);
    // A code of 0 (also one that is 0 in its low byte) would end the text.
    if (code <= 0 || (code & 0xff) == 0)
      return false;
    s += '\'';
    s += static_cast<char>(code);
    s += '\'';
    return true;
  }
  case old_type_kind::boolean: {
    int value = consume_count(mangled);
    if (value == 0)
      s += "false";
    else if (value == 1)
      s += "true";
    else
      return false;
    return true;
  }
  case old_type_kind::real: {
    if (**mangled == 'E')
      return demangle_expression(work, mangled, s, kind);
    if (**mangled == 'm') {
      s += '-';
      ++*mangled;
    }
    auto digits = [&] {
      while (ISDIGIT(static_cast<unsigned char>(**mangled)))
        s += *(*mangled)++;
    };
    digits();
    if (**mangled == '.') {
      s += *(*mangled)++;
      digits();
    }
    if (**mangled == 'e') {
      s += *(*mangled)++;
      digits();
    }
    return true;
  }
  case old_type_kind::pointer:
  case old_type_kind::reference: {
    if (**mangled == 'Q')
      return demangle_qualified(work, mangled, s, false, true);
    int length = consume_count(mangled);
    // A count beyond the rest of the name fails it (it is never read past).
    if (length < 0 || length > static_cast<long>(strlen(*mangled)))
      return false;
    if (length == 0) {
      s += '0';
      return true;
    }
    // The entity is mangled on its own; it is printed as found when it does
    // not demangle.
    std::string entity(*mangled, length);
    *mangled += length;
    if (kind == old_type_kind::pointer)
      s += '&';
    if (char *text = old_demangle_nested(work, entity.c_str())) {
      s += text;
      free(text);
    } else {
      s += entity;
    }
    return true;
  }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Class names and the ARM, HP and EDG template schemes

bool demangle_class_name(old_demangle_work &work, const char **mangled, std::string &decl) {
  int n = consume_count(mangled);
  if (n < 0 || static_cast<long>(strlen(*mangled)) < n)
    return false;
  demangle_arm_hp_template(work, mangled, n, decl);
  return true;
}

namespace {

// Copies an optionally negative ("m") run of digits; false when none.
bool snarf_numeric_literal(const char **args, std::string &arg) {
  if (**args == 'm') {
    arg += '-';
    ++*args;
  }
  if (!ISDIGIT(static_cast<unsigned char>(**args)))
    return false;
  while (ISDIGIT(static_cast<unsigned char>(**args)))
    arg += *(*args)++;
  return true;
}

// An HP integral constant: "S" or "U", then "N" (negative), "P" (positive)
// and digits, or "M" (the most negative 32-bit value).
bool do_hpacc_template_const_value(const char **mangled, std::string &result) {
  bool is_unsigned = **mangled == 'U';
  ++*mangled;
  switch (**mangled) {
  case 'N': result += '-'; [[fallthrough]];
  case 'P': ++*mangled; break;
  case 'M':
    result += "-2147483648";
    ++*mangled;
    return true;
  default: return false;
  }
  if (!ISDIGIT(static_cast<unsigned char>(**mangled)))
    return false;
  while (ISDIGIT(static_cast<unsigned char>(**mangled)))
    result += *(*mangled)++;
  if (is_unsigned)
    result += 'U';
  return true;
}

// An HP literal: "A" and a counted mangled name, printed with "&".
bool do_hpacc_template_literal(old_demangle_work &work, const char **mangled, std::string &result) {
  ++*mangled;
  int length = consume_count(mangled);
  if (length <= 0 || length > static_cast<long>(strlen(*mangled)))
    return false;
  std::string name(*mangled, length);
  *mangled += length;
  result += '&';
  if (char *text = old_demangle_nested(work, name.c_str())) {
    result += text;
    free(text);
  } else {
    result += name;
  }
  return true;
}

// Finds a cfront or EDG template marker in the n characters of the name:
// the marker, a count, and an "_" with that count reaching exactly the end.
// Sets anchor (where the name ends) and args (after the "_").
bool arm_pt(const old_demangle_work &work, const char *mangled, int n, const char **anchor, const char **args) {
  std::string_view name(mangled, n);
  auto try_marker = [&](std::string_view marker) {
    size_t at = name.find(marker);
    if (at == std::string_view::npos)
      return false;
    *anchor = mangled + at;
    const char *p = *anchor + marker.size();
    int length = consume_count(&p);
    if (length < 0)
      return false;
    if (p + length == mangled + n && *p == '_') {
      *args = p + 1;
      return true;
    }
    return false;
  };
  if ((old_arm(work) || old_hp(work)) && name.find("__pt__") != std::string_view::npos)
    if (try_marker("__pt__"))
      return true;
  if (old_auto(work) || old_edg(work)) {
    for (std::string_view marker : {"__tm__", "__ps__", "__pt__"})
      if (name.find(marker) != std::string_view::npos)
        return try_marker(marker);
    if (name.find("__S") != std::string_view::npos)
      return try_marker("__S");
  }
  return false;
}

void hp_template_class(old_demangle_work &work, const char **mangled, int n, std::string &decl) {
  // Specialisation pseudo-arguments ("Spec<#1,#1.*>") are left out.
  const char *angle = static_cast<const char *>(memchr(*mangled, '<', n));
  decl.append(*mangled, angle ? angle - *mangled : n);
  *mangled += n + 1;  // the name and the "X"
  if (work.temp_start == -1)
    work.temp_start = static_cast<int>(decl.size());
  // Template argument types are always printed with their parameters.
  int saved_options = work.options;
  work.options |= demangle_params;
  decl += '<';
  for (;;) {
    std::string arg;
    bool ok;
    switch (**mangled) {
    case 'T':
      ++*mangled;
      ok = do_type(work, mangled, arg) != old_type_kind::none;
      break;
    case 'U':
    case 'S': ok = do_hpacc_template_const_value(mangled, arg); break;
    case 'A': ok = do_hpacc_template_literal(work, mangled, arg); break;
    default: ok = false; break;
    }
    if (!ok)
      break;
    decl += arg;
    if (**mangled == '\0' || **mangled == '_')
      break;
    decl += ',';
  }
  decl += '>';
  if (**mangled == '_')
    ++*mangled;
  work.options = saved_options;
}

void arm_template_class(old_demangle_work &work, const char **mangled, int n, const char *anchor, const char *args,
                        std::string &decl) {
  const char *end = *mangled + n;
  decl.append(*mangled, anchor - *mangled);
  if (work.temp_start == -1)
    work.temp_start = static_cast<int>(decl.size());
  int saved_options = work.options;
  work.options |= demangle_params;
  decl += '<';
  bool any = false;
  while (args < end) {
    std::string arg;
    bool ok = true;
    if (*args == 'X') {
      // A typed constant: "X", a type, "L" and a literal.
      ++args;
      std::string type;
      ok = do_type(work, &args, type) != old_type_kind::none;
      if (ok) {
        arg += '(' + type + ')';
        ok = *args == 'L';
      }
      if (ok) {
        ++args;
        ok = snarf_numeric_literal(&args, arg);
      }
    } else if (*args == 'L') {
      ++args;
      ok = snarf_numeric_literal(&args, arg);
    } else {
      const char *before = args;
      ok = do_type(work, &args, arg) != old_type_kind::none;
      if (ok && args == before)
        break;  // no progress: the rest is not an argument
    }
    if (!ok)
      break;
    if (any)
      decl += ',';
    decl += arg;
    any = true;
  }
  decl += '>';
  work.options = saved_options;
}

}  // namespace

void demangle_arm_hp_template(old_demangle_work &work, const char **mangled, int n, std::string &decl) {
  const char *anchor;
  const char *args;
  if (old_hp(work) && (*mangled)[n] == 'X') {
    // The arguments follow the name (classXt1t2...); the cursor is left
    // after them.
    hp_template_class(work, mangled, n, decl);
    return;
  }
  if (arm_pt(work, *mangled, n, &anchor, &args)) {
    arm_template_class(work, mangled, n, anchor, args, decl);
  } else if (is_anonymous_namespace(*mangled, n)) {
    decl += "{anonymous}";
  } else {
    if (work.temp_start == -1)
      work.temp_start = 0;  // no template arguments to leave out
    decl.append(*mangled, n);
  }
  *mangled += n;
}

// ---------------------------------------------------------------------------
// Remembered types

int register_Btype(old_demangle_work &work) {
  work.btypes.emplace_back(std::nullopt);
  return static_cast<int>(work.btypes.size()) - 1;
}

// Every remembered copy is charged to the budget: a qualified name of many
// empty components would otherwise keep ever longer copies of its prefix.
void remember_Btype(old_demangle_work &work, const std::string &text, int index) {
  if (index >= 0 && index < static_cast<int>(work.btypes.size()) && work.charge(static_cast<long>(text.size())))
    work.btypes[index] = text;
}

void remember_Ktype(old_demangle_work &work, const std::string &text) {
  if (work.charge(static_cast<long>(text.size())))
    work.ktypes.push_back(text);
}

void remember_type(old_demangle_work &work, const char *start, long length) {
  if (work.forgetting_types || !work.charge(length))
    return;
  work.types.emplace_back(start, length);
}

void forget_types(old_demangle_work &work) {
  work.types.clear();
}
