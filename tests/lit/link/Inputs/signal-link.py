# Runs a link whose last input is a FIFO nobody writes to, so the link waits
# with its output open; sends it a signal and prints how it ended and whether
# the output is still there.
#   signal-link.py SIGNAL OUTPUT FIFO COMMAND...
import os
import signal
import subprocess
import sys
import time

sig = getattr(signal, sys.argv[1])
output, fifo, command = sys.argv[2], sys.argv[3], sys.argv[4:]
os.mkfifo(fifo)
with open(output, 'w') as old:
    old.write('the output of an earlier link\n')
# A shell's background jobs ignore SIGINT; the link gets its default action
# back, as in a terminal.
link = subprocess.Popen(command, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def replaced():
    try:
        return os.stat(output).st_size == 0  # created afresh, not yet written
    except OSError:
        return False


# The link opens its output before it loads the inputs; it then waits in
# opening the FIFO.
deadline = time.time() + 60
while time.time() < deadline and not replaced() and link.poll() is None:
    time.sleep(0.01)
time.sleep(0.2)
link.send_signal(sig)
status = link.wait()
print('killed by %s' % signal.Signals(-status).name if status < 0 else 'exit %d' % status)
print('output %s' % ('stays' if os.path.exists(output) else 'removed'))
