#!/usr/bin/python3 -IS
# A stand-in shell for the tests with a line editor of its own, as a shell at its prompt has: its
# terminal in raw mode, a "$ " prompt, typed bytes echoed, Ctrl-U erasing the line, Backspace the
# last character, and Enter repeating the line it ends on a line of its own before a new prompt.
import os
import tty

tty.setraw(0)
os.write(1, b"$ ")
line = b""
while True:
    data = os.read(0, 4096)
    if not data:
        break
    for byte in data:
        b = bytes([byte])
        if b == b"\r" or b == b"\n":
            os.write(1, b"\r\n" + line + b"\r\n$ ")
            line = b""
        elif b == b"\x15":
            line = b""
            os.write(1, b"\r\x1b[K$ ")
        elif b == b"\x7f":
            if line:
                line = line[:-1]
                os.write(1, b"\b \b")
        else:
            line += b
            os.write(1, b)
