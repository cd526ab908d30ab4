// Version scripts and dynamic lists: pattern records, version nodes with
// their dependencies, the dynamic list, and the matcher that the library
// calls through each node's `match` slot.

#include <cstdlib>
#include <cstring>

#include "support/fnmatch.h"
#include "support/hashtab.h"
#include "support/xmalloc.h"
#include "support/cplus-dem.h"
#include "vy/vyheaders.h"
#include "vy/vymisc.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vylang.h"

// Builds the version information of a link and finds the patterns that cover a symbol. Patterns
// made by lang_new_vers_pattern are grouped by lang_new_vers_node into a global and a local head;
// lang_register_vers_node finishes both heads and appends the node to link_info.version_info.
// Finishing splits a head into a hash table of literals and a list of wildcards, which
// lang_vers_match searches in that order. A dependency is looked up among registered nodes, so the
// node it names must be registered first.
int version_index;

namespace {

// Hashes the text without the language, so equal texts of different languages meet in one slot and
// are chained from there.
hashval_t version_expr_hash(const void *p) {
  return htab_hash_string(static_cast<const version_expr *>(p)->pattern);
}

int version_expr_eq(const void *a, const void *b) {
  return std::strcmp(static_cast<const version_expr *>(a)->pattern, static_cast<const version_expr *>(b)->pattern) == 0;
}

// A pattern is literal unless a "*", "?" or "[" is not escaped by a
// backslash.  Returns the text with escapes removed for a literal, or null.
char *literal_text(const char *text) {
  size_t len = std::strlen(text);
  char *out = static_cast<char *>(xmalloc(len + 1));
  char *d = out;
  for (const char *s = text; *s; s++) {
    if (*s == '\\') {
      // A backslash at the very end has nothing to escape, so the whole text is kept as written:
      // `a\*b` becomes `a*b`, but `a\*b\` stays unchanged.
      if (s[1] == 0) {
        free(out);
        return xstrdup(text);
      }
      *d++ = *++s;
      continue;
    }
    if (*s == '*' || *s == '?' || *s == '[') {
      free(out);
      return nullptr;
    }
    *d++ = *s;
  }
  *d = 0;
  return out;
}

}  // namespace

// Prepends a pattern to `orig` and returns what the emulation's hook makes of it. With literal_p,
// `a*` stands for just that name; without it, `a\*` becomes the literal `a*` and `a*` stays a
// wildcard. Where no escapes are processed, `new_name` itself is stored and must outlive the
// pattern.
version_expr *lang_new_vers_pattern(version_expr *orig, const char *new_name, const char *lang, bool literal_p) {
  version_expr *ret = static_cast<version_expr *>(xmalloc(sizeof *ret));
  ret->next = orig;
  ret->symver = 0;
  ret->script = 0;
  ret->literal = 1;
  ret->pattern = literal_p ? new_name : nullptr;
  if (ret->pattern == nullptr) {
    char *lit = literal_text(new_name);
    if (lit) {
      ret->pattern = lit;
    } else {
      ret->pattern = new_name;
      ret->literal = 0;
    }
  }
  if (lang == nullptr || strcasecmp(lang, "C") == 0) {
    ret->lang_mask = vers_lang_c;
  } else if (strcasecmp(lang, "C++") == 0) {
    ret->lang_mask = vers_lang_cplusplus;
  } else if (strcasecmp(lang, "Java") == 0) {
    ret->lang_mask = vers_lang_java;
  } else {
    einfo("%X%P: unknown language `%s' in version information\n", lang);
    ret->lang_mask = vers_lang_c;
  }
  return vyemul_new_vers_pattern(ret);
}

version_tree *lang_new_vers_node(version_expr *globals, version_expr *locals) {
  // Zeroed memory matters: finishing a head only ORs bits into its mask.
  version_tree *ret = static_cast<version_tree *>(xcalloc(1, sizeof *ret));
  ret->globals.list = globals;
  ret->locals.list = locals;
  ret->match = lang_vers_match;
  ret->name_indx = version_name_unset;
  return ret;
}

// Sorts the raw list into hashed literals and `remaining`, then joins them again, literals first,
// so a walk from `list` still meets both kinds. The list foo (C), b*, foo (C++) becomes foo (C),
// foo (C++), b*.
void lang_finalize_version_expr_head(version_expr_head *head) {
  size_t count = 0;
  for (version_expr *e = head->list; e; e = e->next) {
    if (e->literal)
      count++;
    head->mask |= e->lang_mask;
  }
  head->htab = nullptr;
  if (count == 0) {
    head->remaining = head->list;
    return;
  }
  head->htab = htab_create(count * 2, version_expr_hash, version_expr_eq, nullptr);
  version_expr **list_loc = &head->list;
  version_expr **remaining_loc = &head->remaining;
  for (version_expr *e = head->list; e;) {
    // Read first, because `e` may be freed or relinked below.
    version_expr *next = e->next;
    if (!e->literal) {
      *remaining_loc = e;
      remaining_loc = &e->next;
    } else {
      void **loc = htab_find_slot(head->htab, e, INSERT);
      if (*loc) {
        version_expr *e1 = static_cast<version_expr *>(*loc);
        version_expr *last = nullptr;
        bool duplicate = false;
        // Patterns of equal text chain behind the first, one per language.
        do {
          if (e1->lang_mask == e->lang_mask) {
            duplicate = true;
            break;
          }
          last = e1;
          e1 = e1->next;
        } while (e1 && std::strcmp(e1->pattern, e->pattern) == 0);
        // Equal text in the same language is dropped. Another language goes right behind the last
        // equal text, keeping the chain unbroken for lookups that stop where the text changes.
        if (duplicate) {
          free(e);
        } else {
          e->next = last->next;
          last->next = e;
          // When the chain's end was also the list's end, the append position must move too, or
          // the next literal would overwrite the link to `e`.
          if (list_loc == &last->next)
            list_loc = &e->next;
        }
      } else {
        *loc = e;
        *list_loc = e;
        list_loc = &e->next;
        // Ends the rebuilt list, so that chains of equal texts never reach
        // the patterns still to be sorted.
        e->next = nullptr;
      }
    }
    e = next;
  }
  *remaining_loc = nullptr;
  *list_loc = head->remaining;
}

namespace {

// Whether `head` has a pattern equal in text and language to `e`.
bool head_has_pattern(version_expr_head *head, version_expr *e) {
  if (e->literal) {
    if (head->htab == nullptr)
      return false;
    version_expr *e1 = static_cast<version_expr *>(htab_find(head->htab, e));
    for (; e1 && std::strcmp(e1->pattern, e->pattern) == 0; e1 = e1->next)
      if (e1->lang_mask == e->lang_mask)
        return true;
    return false;
  }
  for (version_expr *e1 = head->remaining; e1; e1 = e1->next)
    if (std::strcmp(e1->pattern, e->pattern) == 0 && e1->lang_mask == e->lang_mask)
      return true;
  return false;
}

// Every pattern of a finished head (equal literals of other languages
// follow their first one in the list).
template <typename Fn> void for_each_pattern(version_expr_head *head, Fn fn) {
  for (version_expr *e = head->list; e; e = e->next)
    fn(e);
}

}  // namespace

// Appends a node to the version list. A null or empty name makes the anonymous node, which must
// stand alone; on that clash the node is freed and the caller must not use it again. Duplicate
// tags and patterns are reported, yet the node is still added.
void lang_register_vers_node(const char *name, version_tree *version, version_deps *deps) {
  if (name == nullptr)
    name = "";
  // Testing the first node is enough, since this test refuses any node that would follow an
  // anonymous one.
  if (link_info.version_info != nullptr && (name[0] == 0 || link_info.version_info->name[0] == 0)) {
    einfo("%X%P: anonymous version tag cannot be combined with other version tags\n");
    free(version);
    return;
  }
  for (version_tree *t = link_info.version_info; t; t = t->next)
    if (std::strcmp(t->name, name) == 0)
      einfo("%X%P: duplicate version tag `%s'\n", name);

  // Must precede the checks below, which read the `literal` marks and lists of finished heads.
  lang_finalize_version_expr_head(&version->globals);
  lang_finalize_version_expr_head(&version->locals);

  for (version_tree *t = link_info.version_info; t; t = t->next) {
    // Opposite scopes clash: global here and local in an older node, or the reverse. A pattern
    // that is global in both passes without a message.
    for_each_pattern(&version->globals, [&](version_expr *e) {
      if (head_has_pattern(&t->locals, e))
        einfo("%X%P: duplicate expression `%s' in version information\n", e->pattern);
    });
    for_each_pattern(&version->locals, [&](version_expr *e) {
      if (head_has_pattern(&t->globals, e))
        einfo("%X%P: duplicate expression `%s' in version information\n", e->pattern);
    });
  }

  version->deps = deps;
  version->name = name;
  // The anonymous node has number 0 and uses up none of the counter.
  version->vernum = name[0] != 0 ? static_cast<uint32_t>(++version_index) : 0;

  version_tree **pp = &link_info.version_info;
  while (*pp)
    pp = &(*pp)->next;
  *pp = version;
}

version_deps *lang_add_vers_depend(version_deps *list, const char *name) {
  version_deps *ret = static_cast<version_deps *>(xmalloc(sizeof *ret));
  ret->next = list;
  for (version_tree *t = link_info.version_info; t; t = t->next) {
    if (std::strcmp(t->name, name) == 0) {
      ret->version_needed = t;
      return ret;
    }
  }
  // An unknown tag still yields a record, with a null version_needed that readers of the list must
  // allow for.
  einfo("%X%P: unable to find version dependency `%s'\n", name);
  ret->version_needed = nullptr;
  return ret;
}

// Puts the new patterns before those already listed. `dynamic` must not be empty when a list
// exists, as its tail is sought without a null test. The head still has to be finished before
// lang_vers_match can find anything in it.
void lang_append_dynamic_list(version_expr *dynamic) {
  if (link_info.dynamic_list) {
    version_expr *tail = dynamic;
    while (tail->next)
      tail = tail->next;
    tail->next = link_info.dynamic_list->head.list;
    link_info.dynamic_list->head.list = dynamic;
  } else {
    dynamic_list *d = static_cast<dynamic_list *>(xcalloc(1, sizeof *d));
    d->head.list = dynamic;
    d->match = lang_vers_match;
    link_info.dynamic_list = d;
  }
}

void lang_append_dynamic_list_cpp_typeinfo() {
  version_expr *dynamic = nullptr;
  dynamic = lang_new_vers_pattern(dynamic, "typeinfo name for*", "C++", false);
  dynamic = lang_new_vers_pattern(dynamic, "typeinfo for*", "C++", false);
  lang_append_dynamic_list(dynamic);
}

void lang_append_dynamic_list_cpp_new() {
  version_expr *dynamic = nullptr;
  dynamic = lang_new_vers_pattern(dynamic, "operator new*", "C++", false);
  dynamic = lang_new_vers_pattern(dynamic, "operator delete*", "C++", false);
  lang_append_dynamic_list(dynamic);
}

// ---------------------------------------------------------------------------
// Matching.

namespace {

char *demangle_with_style_none(const char *sym) {
  int saved = current_demangling_style;
  current_demangling_style = -1;  // none: only the leading character goes
  char *r = qel_demangle(link_info.output_file, sym, 0);
  current_demangling_style = saved;
  return r;
}

// Needs a non-null `htab`. Setting only `pattern` in the key suffices, because the hash and
// equality functions read nothing else.
version_expr *literal_lookup(version_expr_head *head, const char *text, unsigned lang) {
  version_expr pat;
  pat.pattern = text;
  version_expr *e = static_cast<version_expr *>(htab_find(head->htab, &pat));
  for (; e && std::strcmp(e->pattern, text) == 0; e = e->next)
    if (e->lang_mask == lang)
      return e;
  return nullptr;
}

}  // namespace

// Returns the next pattern that covers `sym`, or null. Pass a null `prev` for the first match and
// the last result for the following one: literals come first, by language, then wildcards in list
// order.
version_expr *lang_vers_match(version_expr_head *head, version_expr *prev, const char *sym) {
  char *c_sym = demangle_with_style_none(sym);
  const char *c_form = c_sym ? c_sym : sym;
  char *cxx_sym = nullptr;
  char *java_sym = nullptr;
  if (head->mask & vers_lang_cplusplus)
    cxx_sym = qel_demangle(link_info.output_file, c_form, 3);
  if (head->mask & vers_lang_java)
    java_sym = qel_demangle(link_info.output_file, c_form, 4);
  const char *cxx_form = cxx_sym ? cxx_sym : c_form;
  const char *java_form = java_sym ? java_sym : c_form;
  version_expr *expr = nullptr;

  if (head->htab && (prev == nullptr || prev->literal)) {
    // A text has at most one literal per language, so the search resumes at the next mask bit.
    // After a Java literal the start lies past the loop's end and just the wildcards are left.
    unsigned start = prev == nullptr ? vers_lang_c : prev->lang_mask << 1;
    for (unsigned lang = start; lang <= vers_lang_java && !expr; lang <<= 1) {
      if (!(head->mask & lang))
        continue;
      const char *form = lang == vers_lang_c ? c_form : lang == vers_lang_cplusplus ? cxx_form : java_form;
      expr = literal_lookup(head, form, lang);
    }
  }

  if (!expr) {
    // After a wildcard the scan resumes behind it; after a literal it begins with the first
    // wildcard.
    version_expr *e = (prev == nullptr || prev->literal) ? head->remaining : prev->next;
    for (; e; e = e->next) {
      if (!e->pattern)
        continue;
      if (e->pattern[0] == '*' && e->pattern[1] == 0) {
        expr = e;
        break;
      }
      const char *form = e->lang_mask == vers_lang_java        ? java_form
                         : e->lang_mask == vers_lang_cplusplus ? cxx_form
                                                               : c_form;
      if (fnmatch(e->pattern, form, 0) == 0) {
        expr = e;
        break;
      }
    }
  }

  free(c_sym);
  free(cxx_sym);
  free(java_sym);
  return expr;
}
