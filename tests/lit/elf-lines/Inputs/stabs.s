# A function with stabs line information: the unit header, the directory
# and file, the function and two lines, the unit's end. The addresses are
# relocated against main (.long main).
.text
.globl main
.type main,@function
main:
  nop
  nop
  nop
  nop
  ret
.size main, 5

.section .stab,"",@progbits
.long 0
.byte 0, 0
.short 6
.long strings_end - strings
.long dir - strings
.byte 0x64, 0
.short 0
.long main
.long file - strings
.byte 0x64, 0
.short 0
.long main
.long fun - strings
.byte 0x24, 0
.short 0
.long main
.long 0
.byte 0x44, 0
.short 12
.long 0
.long 0
.byte 0x44, 0
.short 13
.long 3
.long 0
.byte 0x64, 0
.short 0
.long main + 5

.section .stabstr,"",@progbits
strings:
.byte 0
dir: .asciz "/src/"
file: .asciz "a.c"
fun: .asciz "main:F(0,1)"
strings_end:
