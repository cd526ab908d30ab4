# An independent S-record decoder: checks every record's count and
# checksum and that data and termination records are of one pair (S1/S9,
# S2/S8 or S3/S7), then writes the image from the lowest address to the
# highest, gaps zero-filled, as llvm-objcopy -O binary lays it out.
# Prints "types Sd/St" and "start 0x..." for FileCheck.
import sys

ADDRESS_BYTES = {'0': 2, '1': 2, '2': 3, '3': 4, '5': 2, '7': 4, '8': 3, '9': 2}
PAIRS = {'1': '9', '2': '8', '3': '7'}

def main(path, image_path):
    data = {}
    data_types = set()
    end_type = None
    start = None
    for n, line in enumerate(open(path, 'rb').read().decode('ascii').split('\r\n'), 1):
        if not line or line.startswith('$$') or line.startswith(' '):
            continue
        if line[0] != 'S' or line[1] not in ADDRESS_BYTES:
            sys.exit('line %d: not an S-record: %r' % (n, line))
        body = bytes.fromhex(line[2:])
        if body[0] != len(body) - 1:
            sys.exit('line %d: count %d for %d bytes' % (n, body[0], len(body) - 1))
        if (sum(body[:-1]) + body[-1]) & 0xff != 0xff:
            sys.exit('line %d: bad checksum' % n)
        width = ADDRESS_BYTES[line[1]]
        address = int.from_bytes(body[1:1 + width], 'big')
        if line[1] in PAIRS:
            data_types.add(line[1])
            for i, b in enumerate(body[1 + width:-1]):
                data[address + i] = b
        elif line[1] in '789':
            end_type = line[1]
            start = address
    if len(data_types) != 1 or PAIRS[min(data_types)] != end_type:
        sys.exit('mixed record types: %s and S%s' % (sorted(data_types), end_type))
    low, high = min(data), max(data)
    with open(image_path, 'wb') as out:
        out.write(bytes(data.get(a, 0) for a in range(low, high + 1)))
    print('types S%s/S%s' % (min(data_types), end_type))
    print('start 0x%x' % start)

main(sys.argv[1], sys.argv[2])
