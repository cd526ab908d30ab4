// The relocation engine: overflow kinds at their limits, REL fields that
// keep their addend, pc-relative values, masks and shifts, negated fields,
// the range check that protects the section buffer (also before a special
// function runs), clearing discarded fields, and the code names.
#include "link-test.h"

using namespace linktest;

namespace {

// `size` is a code, not a byte count: 0, 1, 2 and 4 stand for 1, 2, 4 and 8 bytes, and a negative
// code negates the value. The defaults describe a RELA field of 32 bits, with no addend read from
// the contents, so narrower or wider fields must pass their own `dst`.
constexpr reloc_howto howto(int size, unsigned bitsize, complain_overflow complain, bool partial = false,
                            qel_vma src = 0, qel_vma dst = 0xffffffff, bool pcrel = false, bool pcrel_offset = false,
                            unsigned rightshift = 0, unsigned bitpos = 0, reloc_special_function special = nullptr) {
  return reloc_howto{.type = 1,
                     .rightshift = rightshift,
                     .size = size,
                     .bitsize = bitsize,
                     .pc_relative = pcrel,
                     .bitpos = bitpos,
                     .complain_on_overflow = complain,
                     .special_function = special,
                     .name = "TEST",
                     .partial_inplace = partial,
                     .src_mask = src,
                     .dst_mask = dst,
                     .pcrel_offset = pcrel_offset};
}

// `value` is signed so that rows can say -129. The test casts it to qel_vma, which extends the
// sign through all 64 bits.
struct overflow_case {
  complain_overflow kind;
  unsigned bitsize;
  int64_t value;
  qel_reloc_status expected;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace; it makes a
// failed row readable.
void PrintTo(const overflow_case &c, std::ostream *os) {
  *os << "kind " << c.kind << " bits " << c.bitsize << " value " << c.value;
}

// A bitfield accepts a value whose bits above the field are all clear or all set. For 8 bits, -256
// is 0xffffff00 and passes, while 256 (0x100) and -257 (0xfffffeff) have mixed upper bits and
// overflow. In the 32-bit rows, -1 has bits set beyond the address size, and these are not
// counted.
const overflow_case overflow_cases[] = {
    // A 32-bit bitfield takes every 32-bit value on a 32-bit address target.
    {complain_bitfield, 32, 0xffffffff, reloc_status_ok},
    {complain_bitfield, 32, 0x80000000, reloc_status_ok},
    {complain_bitfield, 32, -1, reloc_status_ok},
    // 8-bit fields at their limits.
    {complain_signed, 8, -128, reloc_status_ok},
    {complain_signed, 8, 127, reloc_status_ok},
    {complain_signed, 8, 128, reloc_status_overflow},
    {complain_signed, 8, -129, reloc_status_overflow},
    {complain_unsigned, 8, 255, reloc_status_ok},
    {complain_unsigned, 8, 256, reloc_status_overflow},
    {complain_unsigned, 8, -1, reloc_status_overflow},
    {complain_bitfield, 8, -256, reloc_status_ok},
    {complain_bitfield, 8, 255, reloc_status_ok},
    {complain_bitfield, 8, 256, reloc_status_overflow},
    {complain_bitfield, 8, -257, reloc_status_overflow},
    {complain_dont, 8, 0x12345, reloc_status_ok},
};

struct overflow_kinds : ::testing::TestWithParam<overflow_case> {};

TEST_P(overflow_kinds, AtTheirLimits) {
  const overflow_case &c = GetParam();
  // No right shift, and an address size of 32 bits, which the first three rows rely on.
  EXPECT_EQ(qel_check_overflow(c.kind, c.bitsize, 0, 32, static_cast<qel_vma>(c.value)), c.expected);
}

// Each table row becomes a test of its own, so one failing limit does not hide the others.
INSTANTIATE_TEST_SUITE_P(table, overflow_kinds, ::testing::ValuesIn(overflow_cases));

// Puts values into fields through _qel_relocate_contents.
struct field_case {
  const char *title;
  reloc_howto howto;
  // `before` is stored as eight bytes, but `after` is compared only over the field's own width.
  uint64_t before;
  int64_t value;
  uint64_t after;
  // Kept apart from `after` because an overflowing value is still written: both are checked in
  // such a row.
  qel_reloc_status status;
};

void PrintTo(const field_case &c, std::ostream *os) {
  *os << c.title;
}

// In the mask row 0x1234 moves left by 8 to 0x123400; the destination mask lets only the middle 16
// bits change, so 0xaa and 0xbb survive. In the REL overflow row the field holds 0x7f and 1 is
// added: 128 is past the signed limit of 127, although the value alone would fit.
const field_case field_cases[] = {
    {"a REL field keeps its addend: 4 + 0x1000", howto(2, 32, complain_bitfield, true, 0xffffffff), 4, 0x1000, 0x1004,
     reloc_status_ok},
    {"a RELA field replaces what was there", howto(2, 32, complain_dont), 0xdeadbeef, 0x1000, 0x1000, reloc_status_ok},
    {"a negated field (size code -2) receives -value", howto(-2, 32, complain_dont), 0, 5, 0xfffffffb, reloc_status_ok},
    {"masks and the bit position select the bits written",
     howto(2, 16, complain_dont, false, 0, 0x00ffff00, false, false, 0, 8), 0xaa0000bb, 0x1234, 0xaa1234bb,
     reloc_status_ok},
    {"the right shift drops low bits", howto(2, 32, complain_dont, false, 0, 0xffffffff, false, false, 2), 0, 0x1000,
     0x400, reloc_status_ok},
    {"an 8-bit signed field overflows and is still written", howto(0, 8, complain_signed, false, 0, 0xff), 0, 200, 200,
     reloc_status_overflow},
    {"a REL addend that carries a signed field out of range overflows", howto(0, 8, complain_signed, true, 0xff, 0xff),
     0x7f, 1, 0x80, reloc_status_overflow},
    {"a 16-bit unsigned field takes 0xffff", howto(1, 16, complain_unsigned, false, 0, 0xffff), 0, 0xffff, 0xffff,
     reloc_status_ok},
    {"a 64-bit field", howto(4, 64, complain_dont, false, 0, ~0ull), 0, 0x123456789abcdef0, 0x123456789abcdef0,
     reloc_status_ok},
};

struct fields : ::testing::TestWithParam<field_case> {};

TEST_P(fields, RelocateContents) {
  const field_case &c = GetParam();
  test_file f("f.o");
  qel_set_arch_info(f.file, &qel_i386_arch);  // 32-bit addresses
  // Eight bytes hold the widest field in the table.
  qel_byte buf[8];
  // Little-endian order puts the low byte first, so a one-byte field at the start of the buffer
  // sees the low byte of `before`.
  qel_putl64(c.before, buf);
  EXPECT_EQ(_qel_relocate_contents(&c.howto, f.file, static_cast<qel_vma>(c.value), buf), c.status);
  unsigned size = qel_get_reloc_size(&c.howto);
  // The size is in bytes and qel_get_bits takes bits. Reading only the field keeps leftover bytes
  // of `before` out of the comparison.
  EXPECT_EQ(qel_get_bits(buf, static_cast<int>(size * 8), false), c.after);
}

INSTANTIATE_TEST_SUITE_P(table, fields, ::testing::ValuesIn(field_cases));

// A section of 16 bytes at output address 0x1000, and a symbol at 0x2000.
struct perform_fixture : ::testing::Test {
  test_file in{"in.o"};
  qel_section *text = nullptr;
  qel_section *target = nullptr;
  qel_section *out_text = nullptr;
  test_file out{"out"};
  qel_symbol sym{};
  qel_symbol *symp = &sym;
  // As long as text->size says; the range check goes by the section's size, so the two must stay
  // equal.
  qel_byte data[16] = {};

  void SetUp() override {
    text = in.section(".text");
    text->size = 16;
    out_text = out.section(".text");
    out_text->vma = 0x1000;
    text->output_section = out_text;
    target = in.section(".data");
    // This output section keeps address 0, so the symbol's final address is just its value,
    // 0x2000.
    target->output_section = out.section(".data");
    sym.name = "s";
    sym.section = target;
    sym.value = 0x2000;
    sym.flags = sym_global;
  }
  // The relocation points to `symp`, so a later change to `sym` is seen through it. Tests build a
  // new one for each call, because a relocatable link rewrites the address and addend in place.
  qel_reloc reloc(qel_vma address, const reloc_howto *h, qel_vma addend = 0) {
    return qel_reloc{&symp, address, addend, h};
  }
};

TEST_F(perform_fixture, PcRelativeWithPcrelOffset) {
  // With pcrel_offset set, the field's offset within its section is subtracted as well as the
  // section's output address.
  static const reloc_howto pc = howto(2, 32, complain_signed, false, 0, 0xffffffff, true, true);
  qel_reloc r = reloc(8, &pc);
  // The null fifth argument makes this a final link; the relocatable test below passes the output
  // file there.
  EXPECT_EQ(qel_perform_relocation(in.file, &r, data, text, nullptr, nullptr), reloc_status_ok);
  EXPECT_EQ(qel_getl32(data + 8), 0xff8u);  // 0x2000 - 0x1000 - 8
}

TEST_F(perform_fixture, AFieldPastTheSectionEndIsOutOfRange) {
  static const reloc_howto h = howto(2, 32, complain_dont);
  qel_reloc r = reloc(13, &h);  // 4 bytes from 13 end past 16
  EXPECT_EQ(qel_perform_relocation(in.file, &r, data, text, nullptr, nullptr), reloc_status_outofrange);
  // The address is 2^64 - 2, so adding the field's 4 bytes wraps round to 2. A check written as
  // address + 4 <= 16 would let it through.
  qel_reloc huge = reloc(~0ull - 1, &h);
  EXPECT_EQ(qel_perform_relocation(in.file, &huge, data, text, nullptr, nullptr), reloc_status_outofrange);
  // 12 + 4 is exactly 16, the last offset that fits.
  qel_reloc last = reloc(12, &h);
  EXPECT_EQ(qel_perform_relocation(in.file, &last, data, text, nullptr, nullptr), reloc_status_ok);
}

// Shared by the whole file, so a test that counts calls resets it first.
int special_calls = 0;
qel_reloc_status count_special(qel_file *, qel_reloc *, qel_symbol *, void *, qel_section *, qel_file *, char **) {
  special_calls++;
  // This status tells the engine to carry on with its normal computation, which is why the good
  // relocation below still writes its value.
  return reloc_status_continue;
}

TEST_F(perform_fixture, TheRangeCheckComesBeforeASpecialFunction) {
  // A special function given a corrupt offset would write outside the
  // buffer; it is never called for one.
  static const reloc_howto h = howto(2, 32, complain_dont, false, 0, 0xffffffff, false, false, 0, 0, count_special);
  special_calls = 0;
  qel_reloc bad = reloc(100, &h);
  EXPECT_EQ(qel_perform_relocation(in.file, &bad, data, text, nullptr, nullptr), reloc_status_outofrange);
  EXPECT_EQ(special_calls, 0);
  qel_reloc good = reloc(0, &h);
  EXPECT_EQ(qel_perform_relocation(in.file, &good, data, text, nullptr, nullptr), reloc_status_ok);
  EXPECT_EQ(special_calls, 1);
  // The value is written after the special function has returned: 0x2000 with no addend.
  EXPECT_EQ(qel_getl32(data), 0x2000u);
}

TEST_F(perform_fixture, AnUndefinedStrongSymbolIsReportedInAFinalLink) {
  static const reloc_howto h = howto(2, 32, complain_dont);
  // `reloc` refers to the symbol through `symp`, so changing the section here is enough to make
  // the relocation's target undefined.
  sym.section = qel_und_section_ptr;
  qel_reloc r = reloc(0, &h);
  EXPECT_EQ(qel_perform_relocation(in.file, &r, data, text, nullptr, nullptr), reloc_status_undefined);
  // The section is still undefined; only the added weak flag turns the same relocation from an
  // error into success.
  sym.flags |= sym_weak;
  qel_reloc w = reloc(0, &h);
  EXPECT_EQ(qel_perform_relocation(in.file, &w, data, text, nullptr, nullptr), reloc_status_ok);
}

TEST_F(perform_fixture, ARelocatableLinkMovesARelaRelocationWithoutTouchingTheContents) {
  static const reloc_howto h = howto(2, 32, complain_dont);
  // The section sits 0x20 into its output section, so the relocation at 4 must move to 0x24.
  text->output_offset = 0x20;
  qel_reloc r = reloc(4, &h, 3);
  // Marks the first byte of the field, so any write to the contents would show.
  data[4] = 0x55;
  EXPECT_EQ(qel_perform_relocation(in.file, &r, data, text, out.file, nullptr), reloc_status_ok);
  EXPECT_EQ(r.address, 0x24u);
  // The symbol's value joins the addend: 3 + 0x2000.
  EXPECT_EQ(r.addend, 0x2003u);  // output base is not added for RELA
  EXPECT_EQ(data[4], 0x55);
}

TEST_F(perform_fixture, FinalLinkRelocateChecksTheRange) {
  // Pc-relative without pcrel_offset: only the section's output address is subtracted, giving
  // 0x2000 - 0x1000 = 0x1000. With pcrel_offset the field at 4 would hold 0xffc.
  static const reloc_howto pc = howto(2, 32, complain_signed, false, 0, 0xffffffff, true, false);
  // This entry point takes the value and addend directly, with no relocation record or symbol.
  EXPECT_EQ(_qel_final_link_relocate(&pc, in.file, text, data, 4, 0x2000, 0), reloc_status_ok);
  EXPECT_EQ(qel_getl32(data + 4), 0x1000u);
  // 14 + 4 is 18, past the 16 bytes of the section.
  EXPECT_EQ(_qel_final_link_relocate(&pc, in.file, text, data, 14, 0x2000, 0), reloc_status_outofrange);
}

TEST_F(perform_fixture, ClearingADiscardedFieldKeepsRangeListsOpenAndChecksTheRange) {
  static const reloc_howto h = howto(2, 32, complain_dont);
  // All ones, so that clearing the field is visible; the buffer is filled again before each later
  // call.
  qel_putl32(0xffffffff, data);
  // The section's name decides the value written. In a DWARF range list a pair of zeros ends the
  // list, so a zeroed entry would hide those after it; 1 keeps the list open.
  text->name = ".debug_ranges";
  EXPECT_EQ(_qel_clear_contents(&h, in.file, text, data, 0), reloc_status_ok);
  EXPECT_EQ(qel_getl32(data), 1u);
  qel_putl32(0xffffffff, data);
  text->name = ".debug_info";
  EXPECT_EQ(_qel_clear_contents(&h, in.file, text, data, 0), reloc_status_ok);
  EXPECT_EQ(qel_getl32(data), 0u);
  qel_putl32(0xffffffff, data + 12);
  // The field would cover bytes 14 to 17, so the call is refused and bytes 12 to 15 keep their
  // ones.
  EXPECT_EQ(_qel_clear_contents(&h, in.file, text, data, 14), reloc_status_outofrange);
  EXPECT_EQ(qel_getl32(data + 12), 0xffffffffu);
}

TEST(reloc_codes, NamesAndDefaultLookup) {
  EXPECT_STREQ(qel_get_reloc_code_name(QEL_RELOC_CTOR), "QEL_RELOC_CTOR");
  // One past QEL_RELOC_UNUSED (1747), the highest code with a name; beyond it the lookup gives
  // null.
  EXPECT_EQ(qel_get_reloc_code_name(static_cast<qel_reloc_code_real>(1748)), nullptr);
  // The last codes of the two x86 groups: 340 + 23 and 364 + 26, matching the loops in
  // FixedNumbersCarryTheirNames.
  EXPECT_EQ(QEL_RELOC_386_IRELATIVE, 363);
  EXPECT_EQ(QEL_RELOC_X86_64_IRELATIVE, 390);
  test_file f("f.o");
  qel_set_arch_info(f.file, &qel_i386_arch);
  // On a 32-bit architecture the CTOR code maps to the plain 32-bit howto, four bytes wide.
  EXPECT_EQ(qel_default_reloc_type_lookup(f.file, QEL_RELOC_CTOR), &qel_howto_32);
  EXPECT_EQ(qel_get_reloc_size(&qel_howto_32), 4u);
}

}  // namespace

namespace {

// The generic codes keep their fixed numbers: a renumbered row would make
// every back end map its relocations to the wrong code.
TEST(reloc_codes, FixedNumbersCarryTheirNames) {
  // The position fixes the code: entry i belongs to code i + 1, because 0 is the "uninitialized"
  // marker. Inserting a name in the middle would shift all that follow.
  const char *generic[] = {"64",
                           "32",
                           "26",
                           "24",
                           "16",
                           "14",
                           "8",
                           "64_PCREL",
                           "32_PCREL",
                           "24_PCREL",
                           "16_PCREL",
                           "12_PCREL",
                           "8_PCREL",
                           "32_SECREL",
                           "32_GOT_PCREL",
                           "16_GOT_PCREL",
                           "8_GOT_PCREL",
                           "32_GOTOFF",
                           "16_GOTOFF",
                           "LO16_GOTOFF",
                           "HI16_GOTOFF",
                           "HI16_S_GOTOFF",
                           "8_GOTOFF",
                           "64_PLT_PCREL",
                           "32_PLT_PCREL",
                           "24_PLT_PCREL",
                           "16_PLT_PCREL",
                           "8_PLT_PCREL",
                           "64_PLTOFF",
                           "32_PLTOFF",
                           "16_PLTOFF",
                           "LO16_PLTOFF",
                           "HI16_PLTOFF",
                           "HI16_S_PLTOFF",
                           "8_PLTOFF"};
  // The bound repeats the number of names, 35, and must change along with the array.
  for (int i = 0; i < 35; i++)
    EXPECT_EQ(std::string(qel_get_reloc_code_name(static_cast<qel_reloc_code_real>(i + 1))),
              std::string("QEL_RELOC_") + generic[i]);
  const char *i386[] = {"GOT32",        "PLT32",       "COPY",        "GLOB_DAT",      "JUMP_SLOT", "RELATIVE",
                        "GOTOFF",       "GOTPC",       "TLS_TPOFF",   "TLS_IE",        "TLS_GOTIE", "TLS_LE",
                        "TLS_GD",       "TLS_LDM",     "TLS_LDO_32",  "TLS_IE_32",     "TLS_LE_32", "TLS_DTPMOD32",
                        "TLS_DTPOFF32", "TLS_TPOFF32", "TLS_GOTDESC", "TLS_DESC_CALL", "TLS_DESC",  "IRELATIVE"};
  // Codes 340 to 363; the x86-64 group follows directly at 364.
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(std::string(qel_get_reloc_code_name(static_cast<qel_reloc_code_real>(340 + i))),
              std::string("QEL_RELOC_386_") + i386[i]);
  const char *x86_64[] = {"GOT32",        "PLT32",      "COPY",     "GLOB_DAT", "JUMP_SLOT", "RELATIVE",
                          "GOTPCREL",     "32S",        "DTPMOD64", "DTPOFF64", "TPOFF64",   "TLSGD",
                          "TLSLD",        "DTPOFF32",   "GOTTPOFF", "TPOFF32",  "GOTOFF64",  "GOTPC32",
                          "GOT64",        "GOTPCREL64", "GOTPC64",  "GOTPLT64", "PLTOFF64",  "GOTPC32_TLSDESC",
                          "TLSDESC_CALL", "TLSDESC",    "IRELATIVE"};
  // Codes 364 to 390.
  for (int i = 0; i < 27; i++)
    EXPECT_EQ(std::string(qel_get_reloc_code_name(static_cast<qel_reloc_code_real>(364 + i))),
              std::string("QEL_RELOC_X86_64_") + x86_64[i]);
  EXPECT_STREQ(qel_get_reloc_code_name(QEL_RELOC_RVA), "QEL_RELOC_RVA");
  EXPECT_EQ(QEL_RELOC_RVA, 60);
  EXPECT_STREQ(qel_get_reloc_code_name(static_cast<qel_reloc_code_real>(0)), "@@uninitialized@@");
  // The end marker has a text of its own, unlike the code after it, which gives null.
  EXPECT_STREQ(qel_get_reloc_code_name(QEL_RELOC_UNUSED), "@@overflow: QEL_RELOC_UNUSED@@");
  EXPECT_EQ(QEL_RELOC_UNUSED, 1747);
}

}  // namespace

namespace {

TEST_F(link_fixture, GenericSlotDefaults) {
  test_file a("a.o");
  qel_section *s = a.section(".text");
  // Starts as true, so the false expected below must have been written by the call.
  bool again = true;
  EXPECT_TRUE(qel_generic_relax_section(a.file, s, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(events().empty());
  info.relocatable = 1;
  // Combining the two options is only reported: the function still returns true. The recorder
  // keeps the message unexpanded, hence %P%F and the newline in the expected text.
  EXPECT_TRUE(qel_generic_relax_section(a.file, s, &info, &again));
  EXPECT_EQ(events(), std::vector<std::string>{"einfo: %P%F: --relax and -r may not be used together\n"});
  EXPECT_TRUE(qel_generic_gc_sections(a.file, &info));
  EXPECT_TRUE(qel_generic_merge_sections(a.file, &info));

  // Drops the relaxation message, so the next comparison sees only what the flag lookup reports.
  events().clear();
  section_flag_info none{};
  // With no flag list there is nothing to match, and the call succeeds silently.
  EXPECT_TRUE(qel_generic_lookup_section_flags(&info, &none, s));
  flag_info_list flag{nullptr, "SHF_ALLOC", true, true};
  section_flag_info some{};
  // A single entry is enough for the refusal. The report comes through the error handler rather
  // than a callback, so it is recorded with "error: ".
  some.flag_list = &flag;
  EXPECT_FALSE(qel_generic_lookup_section_flags(&info, &some, s));
  EXPECT_EQ(events(), std::vector<std::string>{"error: INPUT_SECTION_FLAGS are not supported.\n"});

  // Files linked only for their symbols keep absolute values.
  s->vma = 0x4000;
  // The section's address becomes its offset in the absolute section, which starts at 0: a symbol
  // at 0x10 in this section resolves to 0x4010.
  _qel_generic_link_just_syms(s, &info);
  EXPECT_EQ(s->output_section, qel_abs_section_ptr);
  EXPECT_EQ(s->output_offset, 0x4000u);
  EXPECT_EQ(s->sec_info_kind, static_cast<unsigned>(sec_info_just_syms));
  // The generic linker does not split sections, so the answer is false.
  EXPECT_FALSE(_qel_generic_link_split_section(a.file, s));
}

}  // namespace
