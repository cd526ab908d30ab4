/* A script for the fuzz corpus: an input no vector takes is read as one. */
MEMORY { rom (rx) : ORIGIN = 0x10000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text*) } > rom
  PROVIDE(px = nosuch + 1);
  .data : AT(ADDR(.text) + SIZEOF(.text)) { *(.data) LONG(0x1234) }
  ASSERT(SIZEOF(.data) < 0x1000, "data too large")
}
