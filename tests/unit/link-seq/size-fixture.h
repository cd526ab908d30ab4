// Shared set-up of the sizing, map and writing tests: a fresh statement
// model, a real (empty) ELF output file with a generic link hash table, and
// hand-made input sections placed into the statements a script made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "../script/script_test_util.h"
#include "qel/link/linker.h"
#include "vy/link/vysize.h"

class SizeTest : public ScriptTest {
protected:
  void SetUp() override {
    ScriptTest::SetUp();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name)
      if (c == '/')
        c = '_';
    path = "/tmp/vy-size-" + std::to_string(getpid()) + "-" + name + ".out";
    out = qel_openw(path.c_str(), "elf32-i386");
    ASSERT_NE(nullptr, out);
    ASSERT_TRUE(qel_set_format(out, format_object));
    link_info.output_file = out;
    link_info.hash = _qel_generic_link_hash_table_create(out);
    ASSERT_NE(nullptr, link_info.hash);
    input = qel_file{};
    input.filename = "in.o";
    input.target = out->target;
    command_line.check_section_addresses = 1;
  }
  void TearDown() override {
    qel_close_all_done(out);
    unlink(path.c_str());
    link_info.output_file = nullptr;
  }

  // Parses the script and gives every output section statement (but
  // "*ABS*") its output section, as mapping would.
  void script(const std::string &text) {
    ASSERT_EQ(0, parse_script(text));
    for (output_section_statement *os =
             reinterpret_cast<output_section_statement *>(lang_output_section_statement.head);
         os; os = os->next_os)
      if (os != abs_output_section && os->qel_section == nullptr)
        init_os(os, sec_alloc | sec_load | sec_has_contents);
  }

  // An input section of `size` bytes and alignment 2^power placed into the
  // wild statement of output section `os_name` whose pattern names it (else
  // the first).
  qel_section *place(const char *os_name, const char *name, qel_size size, unsigned power,
                     flagword flags = sec_alloc | sec_load | sec_has_contents) {
    output_section_statement *os = lang_output_section_statement_lookup(os_name, 0, false);
    EXPECT_NE(nullptr, os);
    sections.emplace_back();
    qel_section *s = &sections.back();
    *s = qel_section{};
    s->name = name;
    s->size = size;
    s->alignment_power = power;
    s->flags = flags;
    s->owner = &input;
    s->output_section = os->qel_section;
    lang_statement_list *list = &os->children;
    bool found = false;
    for (lang_statement_union *c = os->children.head; c && !found; c = c->header.next) {
      if (c->header.kind != stmt_wild)
        continue;
      if (list == &os->children)
        list = &c->wild_statement.children;
      for (wildcard_list *w = c->wild_statement.section_list; w; w = w->next)
        if (w->spec.name != nullptr && std::strcmp(w->spec.name, name) == 0) {
          list = &c->wild_statement.children;
          found = true;
        }
    }
    lang_statement_union *st = new_statement(stmt_input_section, sizeof(input_section_statement), list);
    st->input_section.section = s;
    return s;
  }

  qel_section *out_section(const char *name) { return qel_get_section_by_name(out, name); }

  link_hash_entry *symbol(const char *name) { return qel_link_hash_lookup(link_info.hash, name, false, false, false); }

  // A whole layout as the link sequence runs it.
  void layout() {
    lang_size_sections(nullptr, true);
    lang_do_assignments(exp_phase_final);
  }

  std::string path;
  qel_file *out = nullptr;
  qel_file input;
  std::deque<qel_section> sections;
};
