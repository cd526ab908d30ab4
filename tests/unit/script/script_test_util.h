// Shared set-up of the script tests: a fresh statement model for every test
// and helpers that parse text of each input kind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vy/script/mri.h"
#include "vy/emul/vyemul.h"
#include "vy/vyheaders.h"
#include "vy/vymisc.h"
#include "vy/script/vyexp.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"
#include "vy/script/vylex.h"

inline void reset_script_state() {
  program_name = "vy";
  if (vyemul_current() == nullptr)
    vyemul_choose_mode("elf_i386");
  vylex_reset();
  mri_reset();
  lang_finish();
  std::memset(&config, 0, sizeof config);
  config.make_executable = 1;
  config.maxpagesize = 0x200000;
  config.commonpagesize = 0x1000;
  std::memset(&command_line, 0, sizeof command_line);
  std::memset(&input_flags, 0, sizeof input_flags);
  std::memset(&link_info, 0, sizeof link_info);
  link_info.input_files_tail = &link_info.input_files;
  lang_memory_region_list = nullptr;
  lang_memory_region_list_tail = &lang_memory_region_list;
  lang_phdr_list = nullptr;
  version_index = 0;
  nocrossref_list = nullptr;
  entry_symbol = symbol_chain{};
  entry_from_cmdline = false;
  undef_from_cmdline = false;
  output_target = nullptr;
  had_output_filename = false;
  output_filename = "a.out";
  constructors_sorted = false;
  placed_commons = false;
  std::memset(&expld, 0, sizeof expld);
  expld.phase = exp_phase_first;
  segments = nullptr;
  vygram_vers_current_lang = nullptr;
  lang_init();
}

class ScriptTest : public ::testing::Test {
protected:
  void SetUp() override { reset_script_state(); }
};

// Parses `text` as an input of `kind` under the file name `name`.
inline int parse_text(const std::string &text, input_type kind, const char *name = "t.ld") {
  lex_redirect(text.c_str(), name, 1);
  parser_input = kind;
  return yyparse();
}

inline int parse_script(const std::string &text) {
  return parse_text(text, input_script);
}

// The statements of a list.
inline std::vector<lang_statement_union *> statements(const lang_statement_list &list) {
  std::vector<lang_statement_union *> v;
  for (lang_statement_union *s = list.head; s; s = s->header.next)
    v.push_back(s);
  return v;
}

inline std::vector<lang_statement_union *> statements_of_kind(const lang_statement_list &list, statement_kind kind) {
  std::vector<lang_statement_union *> v;
  for (lang_statement_union *s : statements(list))
    if (s->header.kind == kind)
      v.push_back(s);
  return v;
}

// The output section statements of the script, without "*ABS*".
inline std::vector<output_section_statement *> output_sections() {
  std::vector<output_section_statement *> v;
  for (lang_statement_union *s = lang_output_section_statement.head; s;
       s = reinterpret_cast<lang_statement_union *>(s->output_section_statement.next_os))
    if (&s->output_section_statement != abs_output_section)
      v.push_back(&s->output_section_statement);
  return v;
}

// The expression of the n-th assignment statement of a list.
inline exp_node *assignment_exp(const lang_statement_list &list, size_t n = 0) {
  auto v = statements_of_kind(list, stmt_assignment);
  return n < v.size() ? v[n]->assignment_statement.exp : nullptr;
}
