# DWARF 1: a compile unit with a line table and one function, then a second
# unit whose function's sibling points back at the unit (the walk ends
# there), then padding so that no entry ends at the end of .debug.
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
.globl other
.type other,@function
other:
  nop
  ret
.size other, 2

.section .debug,"",@progbits
debug_start:
unit1:
.long unit1_end - unit1
.short 0x11
.short 0x0012
.long unit2 - debug_start
.short 0x0038
.asciz "/src/one.c"
.short 0x0111
.long main
.short 0x0121
.long main + 5
.short 0x0106
.long line1 - line_start
unit1_end:
func1:
.long func1_end - func1
.short 0x06
.short 0x0012
.long unit2 - debug_start
.short 0x0038
.asciz "main"
.short 0x0111
.long main
.short 0x0121
.long main + 5
func1_end:
unit2:
.long unit2_end - unit2
.short 0x11
.short 0x0012
.long padding - debug_start
.short 0x0038
.asciz "/src/two.c"
.short 0x0111
.long other
.short 0x0121
.long other + 2
.short 0x0106
.long line2 - line_start
unit2_end:
func2:
.long func2_end - func2
.short 0x14
.short 0x0012
.long unit2 - debug_start
.short 0x0038
.asciz "other"
.short 0x0111
.long other
.short 0x0121
.long other + 2
func2_end:
padding:
.long 4
.long 4

.section .line,"",@progbits
line_start:
line1:
.long line1_end - line1
.long main
.long 12
.short 0
.long 0
.long 13
.short 0
.long 3
.long 14
.short 0
.long 5
line1_end:
line2:
.long line2_end - line2
.long other
.long 20
.short 0
.long 0
.long 21
.short 0
.long 2
line2_end:
