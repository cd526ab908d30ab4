#!/usr/bin/env python3
"""Decodes an i386 Linux a.out file, written from the format's description
(not from the library): the exec header, the layout it implies, the symbol
records, the relocation records and, with --fixups ADDRESS, the
".linux-dynamic" fixup table found at that address.

  aoutdump.py FILE [--fixups ADDRESS] [--bytes ADDRESS COUNT]

Output, one item per line (numbers in hexadecimal with 0x):
  magic M  machine N  flags F
  a_text A  a_data D  a_bss B  a_syms S  a_entry E  a_trsize T  a_drsize R
  text offset O addr A size S
  data offset O addr A
  bss addr A
  symbol INDEX type T other O desc D value V NAME
  reloc SEGMENT address A index I pcrel P length L extern X baserel B jmptable J relative R
  fixups count N / fixup jump|plain WORD WORD / fixup marker / fixup builtin WORD WORD / fixup final WORD
  bytes ADDRESS: XX XX ...
"""
import struct
import sys

OMAGIC, NMAGIC, ZMAGIC, QMAGIC = 0x107, 0x108, 0x10b, 0xcc


def layout(h):
    magic = h['info'] & 0xffff
    in_text = magic == QMAGIC or (magic == ZMAGIC and h['entry'] % 4096 >= 32)
    if magic == ZMAGIC and not in_text:
        toff, tsize, taddr = 1024, h['text'], 0
    elif in_text:
        toff, tsize, taddr = 32, h['text'] - 32, 0x1020 if magic == QMAGIC else 32
    else:
        toff, tsize, taddr = 32, h['text'], 0
    doff = toff + tsize
    if magic == OMAGIC:
        daddr = taddr + tsize
    else:
        daddr = 4096 + ((taddr + tsize - 1) & ~4095)
    treloff = doff + h['data']
    dreloff = treloff + h['trsize']
    symoff = dreloff + h['drsize']
    return dict(toff=toff, tsize=tsize, taddr=taddr, doff=doff, daddr=daddr, baddr=daddr + h['data'],
                treloff=treloff, dreloff=dreloff, symoff=symoff, stroff=symoff + h['syms'])


def file_offset(l, address):
    if l['taddr'] <= address < l['taddr'] + l['tsize']:
        return l['toff'] + address - l['taddr']
    return l['doff'] + address - l['daddr']


def main():
    data = open(sys.argv[1], 'rb').read()
    names = ['info', 'text', 'data', 'bss', 'syms', 'entry', 'trsize', 'drsize']
    h = dict(zip(names, struct.unpack_from('<8I', data, 0)))
    info = h['info']
    print('magic 0x%x machine %d flags 0x%x' % (info & 0xffff, (info >> 16) & 0xff, info >> 24))
    print('a_text 0x%x a_data 0x%x a_bss 0x%x a_syms 0x%x a_entry 0x%x a_trsize 0x%x a_drsize 0x%x' %
          tuple(h[n] for n in names[1:]))
    l = layout(h)
    print('text offset 0x%x addr 0x%x size 0x%x' % (l['toff'], l['taddr'], l['tsize']))
    print('data offset 0x%x addr 0x%x' % (l['doff'], l['daddr']))
    print('bss addr 0x%x' % l['baddr'])
    strsize = struct.unpack_from('<I', data, l['stroff'])[0] if l['stroff'] + 4 <= len(data) else 0
    print('strings 0x%x' % strsize)
    for k in range(h['syms'] // 12):
        strx, t, other, desc, value = struct.unpack_from('<IBBHI', data, l['symoff'] + 12 * k)
        name = ''
        if strx:
            end = data.index(b'\0', l['stroff'] + strx)
            name = data[l['stroff'] + strx:end].decode()
        print('symbol %d type 0x%02x other 0x%x desc 0x%x value 0x%x %s' % (k, t, other, desc, value, name))
    for seg, off, size in (('text', l['treloff'], h['trsize']), ('data', l['dreloff'], h['drsize'])):
        for k in range(size // 8):
            address, = struct.unpack_from('<I', data, off + 8 * k)
            b = data[off + 8 * k + 4:off + 8 * k + 8]
            index = b[0] | (b[1] << 8) | (b[2] << 16)
            bits = b[3]
            print('reloc %s address 0x%x index %d pcrel %d length %d extern %d baserel %d jmptable %d relative %d' %
                  (seg, address, index, bits & 1, (bits >> 1) & 3, (bits >> 3) & 1, (bits >> 4) & 1,
                   (bits >> 5) & 1, (bits >> 6) & 1))
    args = sys.argv[2:]
    while args:
        if args[0] == '--fixups':
            at = file_offset(l, int(args[1], 0))
            count, = struct.unpack_from('<I', data, at)
            print('fixups count %d' % count)
            at += 4
            builtin = False
            for _ in range(count):
                a, b = struct.unpack_from('<II', data, at)
                at += 8
                if a == 0 and b == 0 and not builtin:
                    builtin = True
                    print('fixup marker')
                else:
                    print('fixup %s 0x%x 0x%x' % ('builtin' if builtin else 'pair', a, b))
            final, = struct.unpack_from('<I', data, at)
            print('fixup final 0x%x' % final)
            args = args[2:]
        elif args[0] == '--bytes':
            address, count = int(args[1], 0), int(args[2], 0)
            at = file_offset(l, address)
            print('bytes 0x%x: %s' % (address, ' '.join('%02x' % c for c in data[at:at + count])))
            args = args[3:]
        else:
            sys.exit('aoutdump.py: unknown option ' + args[0])


if __name__ == '__main__':
    main()
