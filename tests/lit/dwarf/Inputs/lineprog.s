# Hand-made line programs. Unit 1 (version 3): rows out of order, a row
# given twice, every standard opcode, an unknown standard opcode, the
# extended ones including DW_LNE_HP_source_file_correlation and
# DW_LNE_define_file, a nested sequence that the trim drops. Unit 2
# (version 4, 4 operations per instruction): operation indexes. Unit 3: an
# unknown extended opcode. Unit 4: line range 0.
.text
text:
.fill 0x70, 1, 0x90

.section .debug_abbrev,"",@progbits
.uleb128 1
.uleb128 0x11        # DW_TAG_compile_unit
.byte 1
.uleb128 0x03, 0x08  # name, string
.uleb128 0x1b, 0x08  # comp_dir, string
.uleb128 0x10, 0x06  # stmt_list, data4
.uleb128 0x11, 0x01  # low_pc, addr
.uleb128 0x12, 0x01  # high_pc, addr
.uleb128 0, 0
.uleb128 2
.uleb128 0x2e        # DW_TAG_subprogram
.byte 0
.uleb128 0x03, 0x08
.uleb128 0x11, 0x01
.uleb128 0x12, 0x06  # high_pc, data4: counted from low_pc
.uleb128 0, 0
.uleb128 0

.section .debug_info,"",@progbits
.macro unit label, name, line, low, high, func
\label:
.long \label\()_end - \label - 4
.short 4
.long 0
.byte 8
.uleb128 1
.asciz "\name"
.asciz "/work"
.long \line - line_start
.quad text + \low
.quad text + \high
.uleb128 2
.asciz "\func"
.quad text + \low
.long \high - \low
.uleb128 0
\label\()_end:
.endm
unit cu1, "a.c", prog1, 0, 0x40, alpha
unit cu2, "v.c", prog2, 0x40, 0x50, beta
unit cu3, "bad.c", prog3, 0x50, 0x60, gamma
unit cu4, "zero.c", prog4, 0x60, 0x70, delta

.section .debug_line,"",@progbits
line_start:
.macro header label, version, mininst, maxops, range
\label:
.long \label\()_end - \label - 4
.short \version
.long \label\()_program - \label - 10
.byte \mininst
.if \version >= 4
.byte \maxops
.endif
.byte 1              # default_is_stmt
.byte -5             # line_base
.byte \range         # line_range
.byte 13             # opcode_base
.byte 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1
.asciz "/inc"
.asciz "sub"
.byte 0
.asciz "a.c"
.uleb128 0, 0, 0
.asciz "b.h"
.uleb128 1, 0, 0
.asciz "c.h"
.uleb128 2, 0, 0
.asciz "e.h"
.uleb128 7, 0, 0
.byte 0
\label\()_program:
.endm
.macro set_address offset
.byte 0
.uleb128 9
.byte 2
.quad text + \offset
.endm
.macro end_sequence
.byte 0, 1, 1
.endm

header prog1, 3, 1, 1, 14
set_address 0x10
.byte 3
.sleb128 9           # line 10
.byte 1              # copy
set_address 0x08
.byte 3
.sleb128 1           # line 11
.byte 5
.uleb128 4           # column
.byte 1
set_address 0x00
.byte 3
.sleb128 1           # line 12
.byte 6, 7           # negate_stmt, set_basic_block
.byte 1
set_address 0x04
.byte 3
.sleb128 1           # line 13
.byte 1
set_address 0x18
.byte 4
.uleb128 2           # b.h
.byte 3
.sleb128 1           # line 14
.byte 0, 2, 4, 3     # set_discriminator 3
.byte 1
set_address 0x18
.byte 3
.sleb128 1           # line 15, the same place again: this row stays
.byte 1
.byte 0, 3, 0x80, 0xaa, 0xbb  # HP source file correlation, skipped
.byte 12
.uleb128 5           # set_isa: an operand skipped by its length
.byte 9
.short 4             # fixed_advance_pc: 0x1c
.byte 19             # special: line +1 (16), address +0
.byte 2
.uleb128 4           # advance_pc: 0x20
end_sequence
set_address 0x08     # nested in the first sequence: dropped
.byte 3
.sleb128 49
.byte 4
.uleb128 9           # a file number past the table
.byte 1
.byte 2
.uleb128 4
end_sequence
set_address 0x20
.byte 3
.sleb128 59          # line 60
.byte 1
.byte 8              # const_add_pc: (255 - 13) / 14 = 17, 0x31
.byte 0
.uleb128 8
.byte 3
.asciz "d.c"
.uleb128 0, 0, 0     # define_file: file 5
.byte 4
.uleb128 5
.byte 19             # line 61 at 0x31
.byte 4
.uleb128 3           # c.h, in directory "sub" under the compilation directory
.byte 33             # special: line +1, address +1: 62 at 0x32
.byte 4
.uleb128 4           # e.h: its directory number is past the table
.byte 33             # 63 at 0x33
.byte 4
.uleb128 0           # file 0: "<unknown>" without a message
.byte 33             # 64 at 0x34
.byte 2
.uleb128 1
end_sequence         # 0x35
prog1_end:

header prog2, 4, 4, 4, 14
set_address 0x40
.byte 1              # line 1, operation 0
.byte 2
.uleb128 6           # 6 operations: 0x44, operation 2
.byte 3
.sleb128 1
.byte 1              # line 2
.byte 61             # special: 3 operations (0x48, operation 1), line +1
.byte 2
.uleb128 3           # 0x4c, operation 0
end_sequence
prog2_end:

header prog3, 3, 1, 1, 14
set_address 0x50
.byte 1
.byte 0, 1, 5        # extended opcode 5: not known
end_sequence
prog3_end:

header prog4, 3, 1, 1, 0
set_address 0x60
.byte 1
end_sequence
prog4_end:
