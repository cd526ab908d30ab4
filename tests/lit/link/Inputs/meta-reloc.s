# An object whose only relocation is in a section the link does not load.
.text
.globl _start
_start:
  ret
.section .zaq.meta,"",@progbits
.quad _start
