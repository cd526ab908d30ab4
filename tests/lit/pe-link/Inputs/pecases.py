#!/usr/bin/env python3
"""Makes the described PE inputs of the pe-link tests (image shells with
given sections and symbols, laid out by ../../qel-pe/Inputs/mkpe.py).

  pecases.py NAME OUT    one of the files of CASES below
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'qel-pe', 'Inputs'))
import mkpe  # noqa: E402

NRELOC_OVFL = 0x1000000
LNK_REMOVE = 0x800
DRECTVE_FLAGS = 0x100A00  # information, removed, aligned to 1
DIR32 = 6


def code(**kw):
    kw.setdefault('data', b'\xc3' + b'\x90' * 15)
    return mkpe.text_section(**kw)


def drectve(text):
    """.text with _start and a .drectve holding `text` without a final NUL."""
    return mkpe.build([code(), {'name': '.drectve', 'data': text, 'flags': DRECTVE_FLAGS}],
                      [mkpe.sym('_start', 0, 1, 0x20, 2)])


def discarded():
    """_start's code refers to _gone, defined in a section the link removes;
    the one relocation is in the overflow form an image shell uses."""
    text = code(relocs=[(4, 1, DIR32)], ovfl_address=2, flags=0x60000020 | NRELOC_OVFL)
    gone = {'name': '.gone', 'data': b'\0' * 4, 'flags': 0xC0000040 | LNK_REMOVE}
    return mkpe.build([text, gone], [mkpe.sym('_start', 0, 1, 0x20, 2), mkpe.sym('_gone', 0, 2, 0, 2)])


def lines():
    """_f at 0x10 with three lines from its ".bf" line 20, _h at 0x30 with
    two; between them a run whose function index lies outside the table."""
    symbols = [
        mkpe.sym('.file', 0, -2, 0, 103, [b'lines.c']),
        mkpe.sym('_f', 0x10, 1, 0x20, 2, [mkpe.fcn_aux()]),
        mkpe.sym('.bf', 0x10, 1, 0, 101, [mkpe.bf_aux(20)]),
        mkpe.sym('_h', 0x30, 1, 0x20, 2, [mkpe.fcn_aux()]),
        mkpe.sym('.bf', 0x30, 1, 0, 101, [mkpe.bf_aux(40)]),
    ]
    table = [(2, 0), (0x14, 2), (0x18, 3), (1000, 0), (0x24, 7), (6, 0), (0x34, 2)]
    return mkpe.build([code(data=b'\x90' * 0x40, lines=table)], symbols)


def many_relocs():
    """0x10000 relocations in .text, one a word, against _t of .data; a line
    number after them, and _t and _f after that in the symbol table."""
    count = 0x10000
    relocs = [(4 * k, 2, DIR32) for k in range(count)]
    text = code(data=b'\0' * (4 * count), relocs=relocs, ovfl_address=count + 1, flags=0x60000020 | NRELOC_OVFL,
                lines=[(0, 0), (8, 2)])
    data = {'name': '.data', 'data': b'\0' * 4, 'flags': 0xC0000040}
    return mkpe.build([text, data], [mkpe.sym('_f', 0, 1, 0x20, 2, [mkpe.fcn_aux()]), mkpe.sym('_t', 0, 2, 0, 2)])


def structure(variable):
    """A structure tag _s with one member, and a global `variable` of that
    type whose record names the tag."""
    symbols = [
        mkpe.sym('.file', 0, -2, 0, 103, [b'types.c']),
        mkpe.sym('_s', 0, -2, 8, 10, [mkpe.fcn_aux(size=4, next=7)]),
        mkpe.sym('_a', 0, -1, 4, 8),
        mkpe.sym('.eos', 4, -1, 0, 102, [mkpe.fcn_aux(tag=2, size=4)]),
        mkpe.sym(variable, 0, 2, 8, 2, [mkpe.fcn_aux(tag=2, size=4)]),
    ]
    data = {'name': '.data', 'data': b'\0' * 4, 'flags': 0xC0000040}
    return mkpe.build([code(), data], symbols)


CASES = {
    'struct-1': lambda: structure('_v1'),
    'struct-2': lambda: structure('_v2'),
    'many-relocs': many_relocs,
    'lines': lines,
    'drectve-stack': lambda: drectve(b'-stack 0x200000,0x1000'),
    'drectve-heap': lambda: drectve(b' -heap 0x5000 -attr .text RW -aligncomm:_x,2 -stack'),
    'discarded': discarded,
}


def main():
    open(sys.argv[2], 'wb').write(CASES[sys.argv[1]]())


if __name__ == '__main__':
    main()
