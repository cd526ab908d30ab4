#!/usr/bin/env python3
"""Runs qelinfo on each corrupt file of mkpe.py and reports, per file, "ok
NAME" when qelinfo ended within a second, without a signal or a sanitizer
report, and said what was wrong (an error or a warning); "FAIL NAME ..."
otherwise.

  corrupt.py QELINFO DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkpe  # noqa: E402

CORRUPT = ['opthdr-225', 'nreloc-zero', 'nreloc-huge', 'aux-past-end', 'string-offset-3', 'string-offset-past',
           'line-index-aux', 'comdat-no-aux', 'long-name-past', 'lfanew-past-end']
CORRUPT_ILF = ['size-huge', 'size-0', 'unterminated', 'ordinal-0']

qelinfo, directory = sys.argv[1], sys.argv[2]
os.makedirs(directory, exist_ok=True)
cases = [(n, mkpe.CASES[n]) for n in CORRUPT] + [('ilf-' + n, mkpe.ILF_CASES[n]) for n in CORRUPT_ILF]
for name, make in cases:
    path = os.path.join(directory, name)
    with open(path, 'wb') as f:
        f.write(make())
    try:
        r = subprocess.run([qelinfo, path], capture_output=True, text=True, errors='replace', timeout=1)
    except subprocess.TimeoutExpired:
        print('FAIL %s: took more than a second' % name)
        continue
    told = 'warning' in r.stderr or 'qelinfo: %s: ' % path in r.stderr
    report = 'Sanitizer' in r.stderr or 'runtime error' in r.stderr
    if r.returncode < 0 or report or not told:
        print('FAIL %s: status %d\n%s' % (name, r.returncode, r.stderr))
    else:
        print('ok %s' % name)
