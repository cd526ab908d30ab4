#!/usr/bin/env python3
"""Print vy's time and memory beside ld.lld's and mold's, as ratios, from the
results.tsv that the shared benchmark's run.sh writes."""
import csv
import sys


def linker_of(label):
    # The label is the linker's command and its extra options.
    label = label.split()[0] if label.split() else label
    if label.endswith('/vy') or label == 'vy' or label.split('/')[-1].startswith('vy'):
        return 'vy'
    if 'lld' in label:
        return 'ld.lld'
    if 'mold' in label:
        return 'mold'
    return label


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def main(path):
    rows = {}
    order = []
    with open(path, newline='') as f:
        for r in csv.DictReader(f, delimiter='\t'):
            key = (r['job'], linker_of(r['linker']))
            if r['job'] not in order:
                order.append(r['job'])
            # The first row of a job and linker is the default thread count.
            rows.setdefault(key, r)

    def ratio(job, peer, field):
        mine = rows.get((job, 'vy'))
        theirs = rows.get((job, peer))
        if not mine or not theirs:
            return '-'
        a, b = number(mine[field]), number(theirs[field])
        if a is None or b is None or b == 0:
            return '-'
        return '%.2f' % (a / b)

    print('| job | linker | wall median ms | cpu ms | peak MiB | check |')
    print('|---|---|---:|---:|---:|---|')
    for job in order:
        for linker in ('vy', 'ld.lld', 'mold'):
            r = rows.get((job, linker))
            if r:
                print('| %s | %s | %s | %s | %s | %s |' % (
                    job, linker, r['wall_median_ms'], r['cpu_median_ms'],
                    r['maxrss_median_mib'], r['check']))
    print()
    print('| job | wall vy/ld.lld | wall vy/mold | peak vy/ld.lld | peak vy/mold |')
    print('|---|---:|---:|---:|---:|')
    for job in order:
        print('| %s | %s | %s | %s | %s |' % (
            job, ratio(job, 'ld.lld', 'wall_median_ms'), ratio(job, 'mold', 'wall_median_ms'),
            ratio(job, 'ld.lld', 'maxrss_median_mib'), ratio(job, 'mold', 'maxrss_median_mib')))


if __name__ == '__main__':
    main(sys.argv[1])
