// The stab format: the entries of a ".stab" section and the entry types
// that this library reads.
#pragma once

// An entry: its string's index (4 bytes), its type (1), a byte of no use
// here, its description (2) and its value (4).
inline constexpr unsigned int STABSIZE = 12;
inline constexpr unsigned int STRDXOFF = 0;
inline constexpr unsigned int TYPEOFF = 4;
inline constexpr unsigned int DESCOFF = 6;
inline constexpr unsigned int VALOFF = 8;

// Entry types.
inline constexpr unsigned char N_UNDF = 0;  // the header entry of a unit
inline constexpr unsigned char N_FUN = 0x24;
inline constexpr unsigned char N_STSYM = 0x26;
inline constexpr unsigned char N_LCSYM = 0x28;
inline constexpr unsigned char N_SLINE = 0x44;
inline constexpr unsigned char N_DSLINE = 0x46;
inline constexpr unsigned char N_BSLINE = 0x48;
inline constexpr unsigned char N_SO = 0x64;
inline constexpr unsigned char N_BINCL = 0x82;
inline constexpr unsigned char N_SOL = 0x84;
inline constexpr unsigned char N_EINCL = 0xa2;
inline constexpr unsigned char N_EXCL = 0xc2;
