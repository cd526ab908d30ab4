# A call to a symbol of another file: one relocation.
        .text
        .globl start
start:  call other
        ret
