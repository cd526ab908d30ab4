# Function symbols for the lookup by symbols: two files, a local function
# after each, two globals at one address (the larger one wins), and a
# global after the second file symbol (which names no file for it).
.file "one.c"
.text
.type l1,@function
l1: nop
 nop
.size l1,2
.type big,@function
.type small,@function
.globl big
.globl small
big:
small: nop
.size small,1
 nop
 nop
.size big,3
.file "two.c"
.type l2,@function
l2: nop
 nop
.size l2,2
.globl g2
.type g2,@function
g2: nop
 ret
.size g2,2
