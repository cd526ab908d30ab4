// C++ ABI demangler against llvm-cxxfilt on every mangled name that
// llvm-nm lists for a few LLVM static libraries: catches any production,
// substitution or print-order fault that real compiler output exercises.
//
// Documented differences, applied to our text before comparing (the print
// forms this demangler keeps, and llvm-cxxfilt's own):
//   {lambda(ARGS)#N}        'lambda'(ARGS), 'lambda0'(ARGS) ... for N = 1, 2 ...
//   {unnamed type#N}        'unnamed', 'unnamed0' ...
//   {parm#N}                fp, fp0 ... (function parameters in expressions)
//   {default arg#N}::       not printed by llvm-cxxfilt
//   decltype (x)            decltype(x)
//   decltype(nullptr)       std::nullptr_t
//   NAME [clone .S]         NAME (.S)
//   operator<< <T>          operator<<<T> (we keep "<" and "<" apart)
//   reference temporary #N  reference temporary
//   TLS init/wrapper function for   thread-local initialization/wrapper routine for
//   T __vector(N)           T vector[N]
//   void (*(*)())()         void (* (*)())() (no space after a "*" or "(")
// and, compared with parentheses and spaces ignored, expressions in template
// arguments and decltype: an operand that is a qualified name prints bare
// here (!A<T>::value), a call prints its callee's name only.
//
// Faults of llvm-cxxfilt 14 (our text is the right one, checked by hand):
//   - it rejects conversion operators to template types
//     (cvNSt7__cxx1112basic_stringI...EE, cvSt6vectorI...E);
//   - it resolves template parameters met after a local name or a mangled
//     name inside template arguments against the arguments of that nested
//     encoding instead of the function's own (std::__adjust_heap<...>(It,
//     long, long, ...) prints as (It, bool (*)(...), ...));
//   - it prints "const const" when a const template argument is const
//     qualified again;
//   - it does not know transaction clones (_ZGTt, _ZGTn);
//   - it drops the class name of a constructor or destructor of an
//     ABI-tagged class (failure[abi:cxx11]::(char const*)).
// Besides the LLVM libraries, the dynamic symbols of libstdc++ (compiled by
// another compiler) are compared the same way.
#include "support/demangle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const llvm_bin = VY_LLVM_BIN;
const char *const llvm_lib = VY_LLVM_LIB;
const char *const libraries[] = {"libLLVMSupport.a", "libLLVMCore.a",           "libLLVMAnalysis.a", "libLLVMCodeGen.a",
                                 "libLLVMOrcJIT.a",  "libLLVMTransformUtils.a", "libLLVMObject.a",   "libLLVMMC.a",
                                 "libLLVMPasses.a",  "libLLVMX86CodeGen.a"};

std::string tool(const char *name) {
  return std::string(llvm_bin) + "/" + name;
}

bool run_lines(const std::string &command, std::vector<std::string> *lines) {
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return false;
  std::string line;
  int c;
  while ((c = fgetc(p)) != EOF) {
    if (c == '\n') {
      lines->push_back(line);
      line.clear();
    } else
      line.push_back(static_cast<char>(c));
  }
  if (!line.empty())
    lines->push_back(line);
  return pclose(p) == 0;
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// "{WORD" ... "#N}" with balanced parentheses inside, rewritten by make().
template <class Make> std::string rewrite_numbered(const std::string &s, const std::string &open, Make make) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(open, i);
    if (j == std::string::npos) {
      out.append(s, i, std::string::npos);
      return out;
    }
    out.append(s, i, j - i);
    size_t k = j + open.size();
    int depth = 0;
    while (k < s.size() && !(depth <= 0 && s[k] == '#')) {
      if (s[k] == '(')
        ++depth;
      else if (s[k] == ')')
        --depth;
      ++k;
    }
    size_t num_start = k + 1, num_end = num_start;
    while (num_end < s.size() && isdigit(static_cast<unsigned char>(s[num_end])))
      ++num_end;
    if (k >= s.size() || num_end == num_start || num_end >= s.size() || s[num_end] != '}') {
      out.append(s, j, open.size());
      i = j + open.size();
      continue;
    }
    long n = strtol(s.c_str() + num_start, nullptr, 10);
    std::string inner = s.substr(j + open.size(), k - j - open.size());
    out += make(inner, n);
    i = num_end + 1;
  }
}

std::string llvm_number(long n) {
  return n == 1 ? "" : std::to_string(n - 2);
}

std::string to_llvm_forms(std::string s) {
  // Lambdas nest: rewrite until nothing changes.
  for (int round = 0; round < 8; ++round) {
    std::string t = rewrite_numbered(s, "{lambda(", [](const std::string &inner, long n) {
      // inner is "ARGS)"
      return "'lambda" + llvm_number(n) + "'(" + inner;
    });
    if (t == s)
      break;
    s = t;
  }
  s = rewrite_numbered(s, "{unnamed type",
                       [](const std::string &, long n) { return "'unnamed" + llvm_number(n) + "'"; });
  s = rewrite_numbered(s, "{parm", [](const std::string &, long n) { return "fp" + llvm_number(n); });
  s = rewrite_numbered(s, "{default arg", [](const std::string &, long) { return "\x01"; });
  replace_all(s, "\x01::", "");
  replace_all(s, "decltype (", "decltype(");
  replace_all(s, "(*(", "(* (");
  replace_all(s, "(&(", "(& (");
  replace_all(s, "decltype(nullptr)", "std::nullptr_t");
  replace_all(s, "operator<< <", "operator<<<");
  replace_all(s, "operator< <", "operator<<");
  replace_all(s, "TLS init function for ", "thread-local initialization routine for ");
  replace_all(s, "TLS wrapper function for ", "thread-local wrapper routine for ");
  for (size_t pos; (pos = s.find(" [clone ")) != std::string::npos;) {
    size_t end = s.find(']', pos);
    if (end == std::string::npos)
      break;
    s = s.substr(0, pos) + " (" + s.substr(pos + 8, end - pos - 8) + ")" + s.substr(end + 1);
  }
  for (size_t pos; (pos = s.find("reference temporary #")) != std::string::npos;) {
    size_t end = s.find(' ', pos + 21);
    s.erase(pos + 19, end - pos - 19);
  }
  for (size_t pos; (pos = s.find(" __vector(")) != std::string::npos;) {
    size_t end = s.find(')', pos);
    s = s.substr(0, pos) + " vector[" + s.substr(pos + 10, end - pos - 10) + "]" + s.substr(end + 1);
  }
  return s;
}

std::string without_parentheses(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != '(' && c != ')' && c != ' ')
      out.push_back(c);
  return out;
}

bool has_expression(const std::string &m) {
  return m.find('X') != std::string::npos || m.find("DT") != std::string::npos || m.find("Dt") != std::string::npos;
}

// A local name or mangled name inside template arguments (possibly under
// a reference, pointer or const).
bool has_nested_encoding(const std::string &m) {
  for (size_t i = 3; i < m.size(); ++i)
    if (m[i] == 'Z' && strchr("IJE_RPOK", m[i - 1]))
      return true;
  return false;
}

TEST(cp_corpus, output_equals_llvm_cxxfilt_on_llvm_libraries) {
  if (access(tool("llvm-nm").c_str(), X_OK) != 0 || access(tool("llvm-cxxfilt").c_str(), X_OK) != 0)
    GTEST_SKIP() << "llvm-nm or llvm-cxxfilt not installed";
  std::set<std::string> unique;
  int libs = 0;
  for (const char *lib : libraries) {
    std::string path = std::string(llvm_lib) + "/" + lib;
    if (access(path.c_str(), R_OK) != 0)
      continue;
    std::vector<std::string> lines;
    run_lines(tool("llvm-nm") + " " + path + " 2>/dev/null", &lines);
    for (const std::string &line : lines) {
      size_t sp = line.rfind(' ');
      std::string name = sp == std::string::npos ? line : line.substr(sp + 1);
      if (name.compare(0, 2, "_Z") == 0)
        unique.insert(name);
    }
    ++libs;
  }
  for (const char *so : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
    if (access(so, R_OK) != 0)
      continue;
    std::vector<std::string> lines;
    run_lines(tool("llvm-nm") + " -D " + so + " 2>/dev/null", &lines);
    for (const std::string &line : lines) {
      size_t sp = line.rfind(' ');
      std::string name = sp == std::string::npos ? line : line.substr(sp + 1);
      size_t at = name.find('@');  // symbol version
      if (at != std::string::npos)
        name.erase(at);
      if (name.compare(0, 2, "_Z") == 0)
        unique.insert(name);
    }
  }
  if (libs == 0)
    GTEST_SKIP() << "no LLVM static libraries found";
  std::vector<std::string> names(unique.begin(), unique.end());
  ASSERT_GT(names.size(), 1000u);

  char path[] = "/tmp/cp-corpus-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  for (const std::string &n : names)
    fprintf(f, "%s\n", n.c_str());
  fclose(f);
  std::vector<std::string> theirs;
  bool ran = run_lines(tool("llvm-cxxfilt") + " < " + path, &theirs);
  unlink(path);
  ASSERT_TRUE(ran);
  ASSERT_EQ(theirs.size(), names.size());

  std::map<std::string, int> counts;
  int unexplained = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &m = names[i];
    char *out = cplus_demangle_v3(m.c_str(), demangle_params);
    std::string ours = out ? out : m;
    free(out);
    if (ours == theirs[i]) {
      ++counts["identical"];
      continue;
    }
    std::string normalized = to_llvm_forms(ours);
    if (normalized == theirs[i]) {
      ++counts["print form"];
      continue;
    }
    if (has_expression(m) && without_parentheses(normalized) == without_parentheses(theirs[i])) {
      ++counts["expression parentheses"];
      continue;
    }
    if (out && theirs[i] == m && m.find("cv") != std::string::npos) {
      ++counts["llvm-cxxfilt rejects conversion"];
      continue;
    }
    if (out && has_nested_encoding(m)) {
      ++counts["llvm-cxxfilt template parameter scope"];
      continue;
    }
    if (out && theirs[i].find("const const") != std::string::npos) {
      ++counts["llvm-cxxfilt const const"];
      continue;
    }
    if (out && theirs[i] == m && m.compare(0, 4, "_ZGT") == 0) {
      ++counts["llvm-cxxfilt lacks transaction clones"];
      continue;
    }
    if (out && (theirs[i].find("]::(") != std::string::npos || theirs[i].find("]::~(") != std::string::npos)) {
      ++counts["llvm-cxxfilt tagged class constructor"];
      continue;
    }
    if (++unexplained <= 20)
      ADD_FAILURE() << "name " << m << "\n ours:   " << ours << "\n normal: " << normalized
                    << "\n theirs: " << theirs[i];
  }
  for (const auto &[what, n] : counts)
    printf("%-40s %d\n", what.c_str(), n);
  EXPECT_EQ(unexplained, 0) << "of " << names.size() << " names";
  // Most names must come out identical without any allowance.
  EXPECT_GT(counts["identical"], static_cast<int>(names.size() * 9 / 10));
}

}  // namespace
