#!/usr/bin/env python3
"""Prints the scaling job's table from the results.tsv that the shared run.sh
writes: each linker's median wall time at each unit count per variant, the
marginal cost per 100 units (the slope between the smallest and the largest
count) and vy's ratios to ld.lld and mold at the largest count."""
import csv
import re
import sys

from ratios import linker_of, number

JOB = re.compile(r'^scale-(.+)-(\d+)$')
LINKERS = ('vy', 'ld.lld', 'mold')


def main(path):
    times = {}
    checks = {}
    variants = []
    counts = set()
    with open(path, newline='') as f:
        for r in csv.DictReader(f, delimiter='\t'):
            m = JOB.match(r['job'])
            if not m:
                continue
            variant, count = m.group(1), int(m.group(2))
            key = (variant, count, linker_of(r['linker']))
            if key in times:
                continue
            if variant not in variants:
                variants.append(variant)
            counts.add(count)
            times[key] = number(r['wall_median_ms'])
            checks[key] = r['check']
    if not times:
        return
    counts = sorted(counts)
    lo, hi = counts[0], counts[-1]
    head = ' | '.join('N=%d' % n for n in counts)
    print('| variant | linker | %s | ms per 100 units | check |' % head)
    print('|---|---|%s---:|---|' % ('---:|' * len(counts)))
    slopes = {}
    for v in variants:
        for linker in LINKERS:
            row = [times.get((v, n, linker)) for n in counts]
            if all(t is None for t in row):
                continue
            a, b = times.get((v, lo, linker)), times.get((v, hi, linker))
            slope = (b - a) * 100.0 / (hi - lo) if a is not None and b is not None else None
            slopes[(v, linker)] = slope
            ok = all(checks.get((v, n, linker)) == 'ok' for n in counts)
            print('| %s | %s | %s | %s | %s |' % (v, linker, ' | '.join('-' if t is None else '%.1f' % t for t in row),
                                                  '-' if slope is None else '%.2f' % slope, 'ok' if ok else 'FAILED'))
    print()
    print('| variant | vy/ld.lld at N=%d | vy/mold at N=%d | slope vy/ld.lld | slope vy/mold |' % (hi, hi))
    print('|---|---:|---:|---:|---:|')

    def ratio(a, b):
        return '-' if a is None or b is None or b == 0 else '%.2f' % (a / b)

    for v in variants:
        mine = times.get((v, hi, 'vy'))
        print('| %s | %s | %s | %s | %s |' % (v, ratio(mine, times.get((v, hi, 'ld.lld'))),
                                              ratio(mine, times.get((v, hi, 'mold'))),
                                              ratio(slopes.get((v, 'vy')), slopes.get((v, 'ld.lld'))),
                                              ratio(slopes.get((v, 'vy')), slopes.get((v, 'mold')))))


if __name__ == '__main__':
    main(sys.argv[1])
