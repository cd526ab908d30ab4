# The import descriptor of foo.dll and the terminators of its tables, with
# the symbols that locate the import and import-address tables. Each marker
# symbol sits in an empty section of its own that the script places before
# the pieces it marks (a symbol may not be named like its own section).
        .section .idesc$2,"a"
        .globl __IMPORT_DESCRIPTOR_foo
        .globl ".idata$2"
__IMPORT_DESCRIPTOR_foo:
".idata$2":
        .long ".idata$4"
        .long 0, 0
        .long dllname
        .long ".idata$5"
        .long 0, 0, 0, 0, 0
        .section .imark$4,"a"
        .globl ".idata$4"
".idata$4":
        .section .iend$4,"a"
        .long 0
        .section .imark$5,"a"
        .globl ".idata$5"
".idata$5":
        .section .iend$5,"a"
        .long 0
        .section .imark$6,"a"
        .globl ".idata$6"
".idata$6":
        .section .idesc$7,"a"
dllname:
        .asciz "foo.dll"
