# An ELF object of a machine without a back end is read by the generic
# little-endian vector.
# RUN: llvm-mc -triple=riscv64 -filetype=obj %s -o %t.o
# RUN: elfdump %t.o --sections --syms | FileCheck %s
# CHECK: format elf64-little
# CHECK: .text PROGBITS AX 4
# CHECK: T start
        .globl start
start:  nop
