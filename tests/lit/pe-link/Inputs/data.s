# A function and a datum, without relocations.
        .text
        .globl start
start:  ret
        .data
        .globl value
value:  .long 7
