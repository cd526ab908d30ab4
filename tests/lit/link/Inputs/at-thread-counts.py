#!/usr/bin/env python3
"""Runs one link at several thread counts and checks that the outputs are
byte-equal:  at-thread-counts.py OUT COMMAND...
COMMAND is run with VY_THREADS set to 1, 2 and 16 and "-o OUT.N" appended;
OUT gets the output of the last run. An ordinary file is written through a
map (with threads, sections' bytes go straight to their place in it), so the
link is also run once more into a pipe, which is written in order from what
the link holds: its bytes must be the same. With --fails the command must
fail each time, leave no output, and its messages must be equal. With
--messages it must succeed, its outputs and its messages must be equal, and
the messages are printed."""
import os
import shutil
import subprocess
import sys

args = sys.argv[1:]
fails = args[0] == '--fails'
messages = args[0] == '--messages'
if fails or messages:
    args = args[1:]
out, command = args[0], args[1:]
results = []
for threads in ('1', '2', '16'):
    env = dict(os.environ, VY_THREADS=threads)
    target = '%s.%s' % (out, threads)
    run = subprocess.run(command + ['-o', target], env=env, stderr=subprocess.PIPE)
    if (run.returncode != 0) != fails:
        sys.stderr.write(run.stderr.decode())
        sys.exit('%s threads: exit status %d' % (threads, run.returncode))
    if fails and os.path.exists(target):
        sys.exit('%s threads: the failed link left %s' % (threads, target))
    results.append((threads, run.returncode, run.stderr, None if fails else open(target, 'rb').read()))
for threads, status, stderr, data in results[1:]:
    if status != results[0][1] or (fails or messages) and stderr != results[0][2]:
        sys.exit('%s threads: messages differ from 1 thread' % threads)
    if data != results[0][3]:
        sys.exit('%s threads: output differs from 1 thread' % threads)
if not fails:
    env = dict(os.environ, VY_THREADS='16')
    piped = subprocess.run(command + ['-o', '/dev/stdout'], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if piped.returncode != 0 or piped.stdout != results[0][3]:
        sys.exit('into a pipe: exit status %d, output %s' %
                 (piped.returncode, 'equal' if piped.stdout == results[0][3] else 'differs'))
if fails or messages:
    sys.stdout.write(results[-1][2].decode())
if not fails:
    shutil.copyfile('%s.16' % out, out)
    shutil.copymode('%s.16' % out, out)
