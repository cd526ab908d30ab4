# A small object for the fuzz corpus: code, data, a relocation and .bss.
.globl _start
_start:
  call f
  ret
f: ret
.data
ptr: .long _start
.bss
.zero 16
