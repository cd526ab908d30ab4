// The Ada demangler. Names are lower-case unit and entity names joined by
// "__", with upper-case suffix codes for operators, overloading, tasks,
// protected types, stream attributes and controlled types.
//
// The result grows as it is written: stream-attribute suffixes can repeat
// (pkg__aSO__bSO...) and each adds characters, so no size fixed from the
// name's length would hold it.
#include "support/ada-demangle.h"

#include <cstring>
#include <string>
#include <string_view>

#include "support/safe-ctype.h"
#include "support/xmalloc.h"

namespace {

struct ada_code_row {
  const char *code;
  const char *text;
};

extern const ada_code_row ada_operators[];
extern const ada_code_row ada_special_names[];

bool is_lower(char c) {
  return ISLOWER(static_cast<unsigned char>(c));
}
bool is_digit(char c) {
  return ISDIGIT(static_cast<unsigned char>(c));
}

char *copy_text(const std::string &text) {
  char *result = static_cast<char *>(xmalloc(text.size() + 1));
  memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

// The first row whose code begins at p, or null.
const ada_code_row *find_code(const ada_code_row *rows, const char *p) {
  for (const ada_code_row *row = rows; row->code; ++row)
    if (strncmp(p, row->code, strlen(row->code)) == 0)
      return row;
  return nullptr;
}

void skip_nested_bodies(const char *&p) {
  // "X" and a run of "n" and "b".
  if (*p == 'X') {
    ++p;
    while (*p == 'n' || *p == 'b')
      ++p;
  }
}

// Demangles name into out; false when it is not recognised.
bool ada_demangle_into(const char *name, std::string &out) {
  const char *p = name;
  if (!is_lower(*p))
    return false;
  for (;;) {
    // An entity: an identifier or an operator.
    if (is_lower(*p)) {
      do
        out += *p++;
      while (is_lower(*p) || is_digit(*p) || (p[0] == '_' && (is_lower(p[1]) || is_digit(p[1]))));
    } else if (*p == 'O') {
      const ada_code_row *row = find_code(ada_operators, p);
      if (!row)
        return false;
      p += strlen(row->code);
      out += '"';
      out += row->text;
      out += '"';
    } else {
      return false;
    }

    // Suffixes after the entity.
    if (p[0] == 'T' && p[1] == 'K') {
      if (p[2] == 'B' && p[3] == '\0')
        return true;  // a task body
      if (p[2] == '_' && p[3] == '_') {
        // A declaration inside a task.
        p += 4;
        out += '.';
        continue;
      }
      return false;
    }
    if (p[0] == 'E' && p[1] == '\0')
      return false;  // an exception
    if ((p[0] == 'P' || p[0] == 'N') && p[1] == '\0')
      return true;  // a protected subprogram
    if (p[0] == 'S' && p[1] == '\0')
      return false;  // an enumeration name table
    skip_nested_bodies(p);
    if (p[0] == 'S' && p[1] != '\0' && (p[2] == '_' || p[2] == '\0')) {
      // A stream attribute.
      switch (p[1]) {
      case 'R': out += "'Read"; break;
      case 'W': out += "'Write"; break;
      case 'I': out += "'Input"; break;
      case 'O': out += "'Output"; break;
      default: return false;
      }
      p += 2;
    } else if (p[0] == 'D') {
      // A controlled type operation ends the name, whatever follows.
      if (p[1] == 'F')
        out += ".Finalize";
      else if (p[1] == 'A')
        out += ".Adjust";
      else
        return false;
      return true;
    }

    // Separators.
    if (p[0] == '_') {
      if (p[1] == '_') {
        p += 2;
        if (is_digit(*p)) {
          // An overloading number.
          do
            ++p;
          while (is_digit(*p) || (p[0] == '_' && is_digit(p[1])));
          skip_nested_bodies(p);
        } else if (p[0] == '_' && p[1] != '_') {
          // A special name ends the name.
          const ada_code_row *row = find_code(ada_special_names, p);
          if (!row)
            return false;
          out += row->text;
          return true;
        } else {
          out += '.';
          continue;
        }
      } else if (p[1] == 'B' || p[1] == 'E') {
        // An entry body or barrier function: digits and a final "s".
        p += 2;
        while (is_digit(*p))
          ++p;
        return p[0] == 's' && p[1] == '\0';
      } else {
        return false;
      }
    }

    // A nested subprogram number.
    if (p[0] == '.' && is_digit(p[1])) {
      p += 2;
      while (is_digit(*p))
        ++p;
    }
    return *p == '\0';
  }
}

}  // namespace

char *ada_demangle(const char *mangled) {
  // Library-level subprograms.
  if (strncmp(mangled, "_ada_", 5) == 0)
    mangled += 5;
  std::string out;
  if (ada_demangle_into(mangled, out))
    return copy_text(out);
  if (mangled[0] == '<')
    return xstrdup(mangled);
  return copy_text("<" + std::string(mangled) + ">");
}

namespace {

// Tried in this order; the first code that begins the rest wins.
const ada_code_row ada_operators[] = {
    {"Oabs", "abs"},  {"Oand", "and"},    {"Omod", "mod"},  {"Onot", "not"},  {"Oor", "or"},
    {"Orem", "rem"},  {"Oxor", "xor"},    {"Oeq", "="},     {"One", "/="},    {"Olt", "<"},
    {"Ole", "<="},    {"Ogt", ">"},       {"Oge", ">="},    {"Oadd", "+"},    {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"}, {nullptr, nullptr},
};

// The code after the three underscores of a special name.
const ada_code_row ada_special_names[] = {
    {"_elabb", "'Elab_Body"},     {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},   {nullptr, nullptr},
};

}  // namespace
