#!/usr/bin/python3 -IS
# A stand-in shell for the tests: puts its terminal in raw mode, reports every read as a Python
# bytes literal on a line of its own, and its window size on start and whenever it changes.
import os
import signal
import tty


def report_size(*_):
    size = os.get_terminal_size(0)
    os.write(1, ("size %d %d\r\n" % (size.lines, size.columns)).encode())


signal.signal(signal.SIGWINCH, report_size)
tty.setraw(0)
os.write(1, b"ready\r\n")
report_size()
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(1, (repr(data) + "\r\n").encode())
