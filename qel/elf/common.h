// ELF constants shared by both file classes.
#pragma once

#include <cstdint>

// File identification.
inline constexpr int EI_MAG0 = 0;
inline constexpr int EI_MAG1 = 1;
inline constexpr int EI_MAG2 = 2;
inline constexpr int EI_MAG3 = 3;
inline constexpr int EI_CLASS = 4;
inline constexpr int EI_DATA = 5;
inline constexpr int EI_VERSION = 6;
inline constexpr int EI_OSABI = 7;
inline constexpr int EI_ABIVERSION = 8;
inline constexpr int EI_NIDENT = 16;

inline constexpr unsigned char ELFMAG0 = 0x7f;
inline constexpr unsigned char ELFMAG1 = 'E';
inline constexpr unsigned char ELFMAG2 = 'L';
inline constexpr unsigned char ELFMAG3 = 'F';

inline constexpr unsigned char ELFCLASSNONE = 0;
inline constexpr unsigned char ELFCLASS32 = 1;
inline constexpr unsigned char ELFCLASS64 = 2;

inline constexpr unsigned char ELFDATANONE = 0;
inline constexpr unsigned char ELFDATA2LSB = 1;
inline constexpr unsigned char ELFDATA2MSB = 2;

inline constexpr unsigned char ELFOSABI_NONE = 0;
inline constexpr unsigned char ELFOSABI_ZAQ = 3;

inline constexpr unsigned EV_NONE = 0;
inline constexpr unsigned EV_CURRENT = 1;

// File types.
inline constexpr unsigned ET_NONE = 0;
inline constexpr unsigned ET_REL = 1;
inline constexpr unsigned ET_EXEC = 2;
inline constexpr unsigned ET_DYN = 3;
inline constexpr unsigned ET_CORE = 4;

// Machines this library names.
inline constexpr unsigned EM_NONE = 0;
inline constexpr unsigned EM_M32 = 1;
inline constexpr unsigned EM_SPARC = 2;
inline constexpr unsigned EM_386 = 3;
inline constexpr unsigned EM_68K = 4;
inline constexpr unsigned EM_88K = 5;
inline constexpr unsigned EM_486 = 6;
inline constexpr unsigned EM_860 = 7;
inline constexpr unsigned EM_MIPS = 8;
inline constexpr unsigned EM_OLD_SPARCV9 = 11;  // SPARC V9 before it had its own number
inline constexpr unsigned EM_SPARC32PLUS = 18;
inline constexpr unsigned EM_PPC = 20;
inline constexpr unsigned EM_PPC64 = 21;
inline constexpr unsigned EM_S390 = 22;
inline constexpr unsigned EM_ARM = 40;
inline constexpr unsigned EM_SPARCV9 = 43;
inline constexpr unsigned EM_IA_64 = 50;
inline constexpr unsigned EM_X86_64 = 62;
inline constexpr unsigned EM_L1OM = 180;
inline constexpr unsigned EM_K1OM = 181;
inline constexpr unsigned EM_AARCH64 = 183;
inline constexpr unsigned EM_RISCV = 243;

// Reserved section indices as the file holds them (16 bits).
inline constexpr unsigned SHN_UNDEF = 0;
inline constexpr unsigned SHN_LORESERVE = 0xff00;
inline constexpr unsigned SHN_BEFORE = 0xff00;
inline constexpr unsigned SHN_AFTER = 0xff01;
inline constexpr unsigned SHN_X86_64_LCOMMON = 0xff02;
inline constexpr unsigned SHN_ABS = 0xfff1;
inline constexpr unsigned SHN_COMMON = 0xfff2;
inline constexpr unsigned SHN_XINDEX = 0xffff;
inline constexpr unsigned SHN_HIRESERVE = 0xffff;

// The same reserved indices as this library holds them in host form
// (widened so that extended numbering fits below them).
inline constexpr uint32_t ELF_SHN_INTERNAL(uint32_t external) {
  return external - 0x10000u;
}
inline constexpr uint32_t SHN_ILORESERVE = 0xffffff00u;
inline constexpr uint32_t SHN_IBEFORE = 0xffffff00u;
inline constexpr uint32_t SHN_IAFTER = 0xffffff01u;
inline constexpr uint32_t SHN_IX86_64_LCOMMON = 0xffffff02u;
inline constexpr uint32_t SHN_IABS = 0xfffffff1u;
inline constexpr uint32_t SHN_ICOMMON = 0xfffffff2u;
inline constexpr uint32_t SHN_IXINDEX = 0xffffffffu;
inline constexpr uint32_t SHN_BAD = 0xfffffeffu;  // no ELF section

// Section types.
inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_HASH = 5;
inline constexpr uint32_t SHT_DYNAMIC = 6;
inline constexpr uint32_t SHT_NOTE = 7;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_SHLIB = 10;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint32_t SHT_INIT_ARRAY = 14;
inline constexpr uint32_t SHT_FINI_ARRAY = 15;
inline constexpr uint32_t SHT_PREINIT_ARRAY = 16;
inline constexpr uint32_t SHT_GROUP = 17;
inline constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr uint32_t SHT_RELR = 19;
inline constexpr uint32_t SHT_LOOS = 0x60000000u;
inline constexpr uint32_t SHT_LLVM_ADDRSIG = 0x6fff4c03u;
inline constexpr uint32_t SHT_LLVM_DEPENDENT_LIBRARIES = 0x6fff4c04u;
inline constexpr uint32_t SHT_LLVM_SYMPART = 0x6fff4c05u;
inline constexpr uint32_t SHT_LLVM_PART_EHDR = 0x6fff4c06u;
inline constexpr uint32_t SHT_LLVM_PART_PHDR = 0x6fff4c07u;
inline constexpr uint32_t SHT_LLVM_BB_ADDR_MAP = 0x6fff4c08u;
inline constexpr uint32_t SHT_ZAQ_ATTRIBUTES = 0x6ffffff5u;
inline constexpr uint32_t SHT_ZAQ_HASH = 0x6ffffff6u;
inline constexpr uint32_t SHT_ZAQ_LIBLIST = 0x6ffffff7u;
inline constexpr uint32_t SHT_ZAQ_verdef = 0x6ffffffdu;
inline constexpr uint32_t SHT_ZAQ_verneed = 0x6ffffffeu;
inline constexpr uint32_t SHT_ZAQ_versym = 0x6fffffffu;
inline constexpr uint32_t SHT_HIOS = 0x6fffffffu;
inline constexpr uint32_t SHT_LOPROC = 0x70000000u;
inline constexpr uint32_t SHT_X86_64_UNWIND = 0x70000001u;
inline constexpr uint32_t SHT_HIPROC = 0x7fffffffu;
inline constexpr uint32_t SHT_LOUSER = 0x80000000u;
inline constexpr uint32_t SHT_HIUSER = 0xffffffffu;

// Section flags.
inline constexpr uint64_t SHF_WRITE = 0x1;
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_EXECINSTR = 0x4;
inline constexpr uint64_t SHF_MERGE = 0x10;
inline constexpr uint64_t SHF_STRINGS = 0x20;
inline constexpr uint64_t SHF_INFO_LINK = 0x40;
inline constexpr uint64_t SHF_LINK_ORDER = 0x80;
inline constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
inline constexpr uint64_t SHF_GROUP = 0x200;
inline constexpr uint64_t SHF_TLS = 0x400;
inline constexpr uint64_t SHF_COMPRESSED = 0x800;
inline constexpr uint64_t SHF_ZAQ_RETAIN = 0x200000;
inline constexpr uint64_t SHF_MASKOS = 0x0ff00000;
inline constexpr uint64_t SHF_X86_64_LARGE = 0x10000000;
inline constexpr uint64_t SHF_MASKPROC = 0xf0000000;
inline constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// Group flag word.
inline constexpr uint32_t GRP_COMDAT = 1;

// Symbol bindings, types and visibility.
inline constexpr unsigned STB_LOCAL = 0;
inline constexpr unsigned STB_GLOBAL = 1;
inline constexpr unsigned STB_WEAK = 2;
inline constexpr unsigned STB_ZAQ_UNIQUE = 10;

inline constexpr unsigned STT_NOTYPE = 0;
inline constexpr unsigned STT_OBJECT = 1;
inline constexpr unsigned STT_FUNC = 2;
inline constexpr unsigned STT_SECTION = 3;
inline constexpr unsigned STT_FILE = 4;
inline constexpr unsigned STT_COMMON = 5;
inline constexpr unsigned STT_TLS = 6;
inline constexpr unsigned STT_RELC = 8;
inline constexpr unsigned STT_SRELC = 9;
inline constexpr unsigned STT_ZAQ_IFUNC = 10;

inline constexpr unsigned STV_DEFAULT = 0;
inline constexpr unsigned STV_INTERNAL = 1;
inline constexpr unsigned STV_HIDDEN = 2;
inline constexpr unsigned STV_PROTECTED = 3;
inline constexpr unsigned STV_MASK = 3;  // the bits of st_other that hold the visibility

inline constexpr unsigned ELF_ST_BIND(unsigned info) {
  return info >> 4;
}
inline constexpr unsigned ELF_ST_TYPE(unsigned info) {
  return info & 0xf;
}
inline constexpr unsigned ELF_ST_INFO(unsigned bind, unsigned type) {
  return (bind << 4) | (type & 0xf);
}
inline constexpr unsigned ELF_ST_VISIBILITY(unsigned other) {
  return other & STV_MASK;
}

// Relocation info words of each class.
inline constexpr uint64_t ELF32_R_SYM(uint64_t info) {
  return info >> 8;
}
inline constexpr uint64_t ELF32_R_TYPE(uint64_t info) {
  return info & 0xff;
}
inline constexpr uint64_t ELF32_R_INFO(uint64_t sym, uint64_t type) {
  return (sym << 8) | (type & 0xff);
}
inline constexpr uint64_t ELF64_R_SYM(uint64_t info) {
  return info >> 32;
}
inline constexpr uint64_t ELF64_R_TYPE(uint64_t info) {
  return info & 0xffffffffu;
}
inline constexpr uint64_t ELF64_R_INFO(uint64_t sym, uint64_t type) {
  return (sym << 32) | (type & 0xffffffffu);
}

// Program header types and flags.
inline constexpr uint32_t PT_NULL = 0;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t PT_SHLIB = 5;
inline constexpr uint32_t PT_PHDR = 6;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PT_LOOS = 0x60000000u;
inline constexpr uint32_t PT_ZAQ_EH_FRAME = 0x6474e550u;
inline constexpr uint32_t PT_ZAQ_STACK = 0x6474e551u;
inline constexpr uint32_t PT_ZAQ_RELRO = 0x6474e552u;
inline constexpr uint32_t PT_HIOS = 0x6fffffffu;
inline constexpr uint32_t PT_LOPROC = 0x70000000u;
inline constexpr uint32_t PT_HIPROC = 0x7fffffffu;

inline constexpr uint32_t PF_X = 1;
inline constexpr uint32_t PF_W = 2;
inline constexpr uint32_t PF_R = 4;

// The program header count of a file header whose count does not fit it
// (the count is then the sh_info of section header 0).
inline constexpr uint32_t PN_XNUM = 0xffff;

// Dynamic tags read here (the others of the linker-made .dynamic section are
// in namespace elfdyn of qel/elflink/elflink-dyn.h).
inline constexpr int64_t DT_NULL = 0;
inline constexpr int64_t DT_NEEDED = 1;
inline constexpr int64_t DT_STRTAB = 5;
inline constexpr int64_t DT_SONAME = 14;

// Bits of the DT_FLAGS value.
inline constexpr uint64_t DF_ORIGIN = 0x1;
inline constexpr uint64_t DF_SYMBOLIC = 0x2;
inline constexpr uint64_t DF_TEXTREL = 0x4;
inline constexpr uint64_t DF_BIND_NOW = 0x8;
inline constexpr uint64_t DF_STATIC_TLS = 0x10;

// Bits of the DT_FLAGS_1 value.
inline constexpr uint64_t DF_1_NOW = 0x1;
inline constexpr uint64_t DF_1_GLOBAL = 0x2;
inline constexpr uint64_t DF_1_GROUP = 0x4;
inline constexpr uint64_t DF_1_NODELETE = 0x8;
inline constexpr uint64_t DF_1_LOADFLTR = 0x10;
inline constexpr uint64_t DF_1_INITFIRST = 0x20;
inline constexpr uint64_t DF_1_NOOPEN = 0x40;
inline constexpr uint64_t DF_1_ORIGIN = 0x80;
inline constexpr uint64_t DF_1_INTERPOSE = 0x400;
inline constexpr uint64_t DF_1_NODEFLIB = 0x800;
inline constexpr uint64_t DF_1_NODUMP = 0x1000;
inline constexpr uint64_t DF_1_CONFALT = 0x2000;
inline constexpr uint64_t DF_1_ENDFILTEE = 0x4000;
inline constexpr uint64_t DF_1_PIE = 0x8000000;

// Note types of objects.
inline constexpr uint32_t NT_ZAQ_BUILD_ID = 3;
inline constexpr uint32_t NT_STAPSDT = 3;

// Core note types.
inline constexpr uint32_t NT_PRSTATUS = 1;
inline constexpr uint32_t NT_FPREGSET = 2;
inline constexpr uint32_t NT_PRPSINFO = 3;
inline constexpr uint32_t NT_AUXV = 6;
inline constexpr uint32_t NT_PSINFO = 13;

// Core note types of NetBSD (owner "NetBSD-CORE"): the process information,
// then the machine's own notes from NT_NETBSDCORE_FIRSTMACH on.
inline constexpr uint32_t NT_NETBSDCORE_PROCINFO = 1;
inline constexpr uint32_t NT_NETBSDCORE_FIRSTMACH = 32;

// Core note types of OpenBSD (owner "OpenBSD").
inline constexpr uint32_t NT_OPENBSD_PROCINFO = 10;
inline constexpr uint32_t NT_OPENBSD_AUXV = 11;
inline constexpr uint32_t NT_OPENBSD_REGS = 20;
inline constexpr uint32_t NT_OPENBSD_FPREGS = 21;
inline constexpr uint32_t NT_OPENBSD_XFPREGS = 22;
inline constexpr uint32_t NT_OPENBSD_WCOOKIE = 23;

// Core note types of QNX (owner "QNX").
inline constexpr uint32_t QNT_CORE_INFO = 7;
inline constexpr uint32_t QNT_CORE_STATUS = 8;
inline constexpr uint32_t QNT_CORE_GREG = 9;
inline constexpr uint32_t QNT_CORE_FPREG = 10;

// The core note type of Windows (owner "win32"); the first word of the
// descriptor tells what it holds.
inline constexpr uint32_t NT_WIN32PSTATUS = 18;

// Register note types of Linux cores (owner "LINUX").
inline constexpr uint32_t NT_PPC_VMX = 0x100;
inline constexpr uint32_t NT_PPC_VSX = 0x102;
inline constexpr uint32_t NT_X86_XSTATE = 0x202;
inline constexpr uint32_t NT_S390_HIGH_GPRS = 0x300;
inline constexpr uint32_t NT_S390_TIMER = 0x301;
inline constexpr uint32_t NT_S390_TODCMP = 0x302;
inline constexpr uint32_t NT_S390_TODPREG = 0x303;
inline constexpr uint32_t NT_S390_CTRS = 0x304;
inline constexpr uint32_t NT_S390_PREFIX = 0x305;
inline constexpr uint32_t NT_S390_LAST_BREAK = 0x306;
inline constexpr uint32_t NT_S390_SYSTEM_CALL = 0x307;
inline constexpr uint32_t NT_ARM_VFP = 0x400;
inline constexpr uint32_t NT_PRXFPREG = 0x46e62b7f;

// Version records.
inline constexpr unsigned VER_NDX_LOCAL = 0;
inline constexpr unsigned VER_NDX_GLOBAL = 1;
inline constexpr unsigned VER_DEF_CURRENT = 1;
inline constexpr unsigned VER_NEED_CURRENT = 1;
inline constexpr unsigned VER_FLG_BASE = 1;
inline constexpr unsigned VER_FLG_WEAK = 2;
inline constexpr unsigned VERSYM_HIDDEN = 0x8000;
inline constexpr unsigned VERSYM_VERSION = 0x7fff;

// Object attributes.
inline constexpr int OBJ_ATTR_PROC = 0;
inline constexpr int OBJ_ATTR_ZAQ = 1;
inline constexpr int OBJ_ATTR_FIRST = OBJ_ATTR_PROC;
inline constexpr int OBJ_ATTR_LAST = OBJ_ATTR_ZAQ;
inline constexpr int NUM_KNOWN_OBJ_ATTRIBUTES = 71;
inline constexpr int Tag_File = 1;
inline constexpr int Tag_Section = 2;
inline constexpr int Tag_Symbol = 3;
inline constexpr int Tag_compatibility = 32;
