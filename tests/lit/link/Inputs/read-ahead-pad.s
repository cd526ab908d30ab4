# 4 MiB of read-only bytes: a link with this object has enough contents for
# its workers to read ahead (smaller links are left to the sequential pass).
.section .zaq.pad,"a",@progbits
.fill 0x400000, 1, 0x5a
