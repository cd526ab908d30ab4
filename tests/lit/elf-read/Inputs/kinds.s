# A unique global, an indirect function and a COMDAT group in assembly.
        .text
        .type   uniq, @gnu_unique_object
        .section .rodata.uniq,"a",@progbits
uniq:   .long 1
        .size   uniq, 4
        .text
        .type   indirect, @gnu_indirect_function
        .globl  indirect
indirect:
        ret
        .section .text.grouped,"axG",@progbits,grouped_sig,comdat
        .globl  grouped_sig
grouped_sig:
        ret
        .section .data.grouped,"awG",@progbits,grouped_sig,comdat
        .quad   indirect
