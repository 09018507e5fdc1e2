#!/usr/bin/env python3
"""Records the vttest session that the replay test plays back: vttest's VT420 menus run in
xterm (the reference) under a pty logger, driven with xdotool. Before each key the logger's byte
count is noted and xterm is asked to print its screen (print-immediate), so each stored screen is
what xterm showed after exactly that many bytes.

Writes vttest_vt420_80x24.stream (every byte vttest wrote) and vttest_vt420_80x24.screens (blocks
of "@ OFFSET" followed by the screen's 24 rows). Run by hand on an X display with xterm, vttest
and xdotool (DISPLAY must be set); the test never runs this.
"""
import glob, os, pty, select, struct, subprocess, sys, tempfile, termios, time, tty, fcntl

NAME = 'vttest_vt420_80x24'
# Menu 11.3 (VT420): rectangles (DECCRA, DECFRA, DECSERA, then DECFRA with DECLRMM on), editing
# (DECIC/DECDC), cursor movement (DECBI, DECFI, movement inside left/right margins).
# "T:n" runs test n and answers each "Push <RETURN>" until the menu is back.
STEPS = ['11', '3', '6', 'T:8', 'T:10', 'T:12', '2', 'T:10', '0',
         '3', 'T:9', '0', '2', 'T:7', 'T:8', '3', 'T:9', 'T:10', '0', '0', '0', '0']


def log_child(out):
    """Inside xterm: runs vttest on its own 80x24 pty, relaying keys and logging output."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp('vttest', ['vttest'])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
    tty.setraw(0)
    with open(out, 'wb') as log:
        while True:
            r, _, _ = select.select([0, fd], [], [])
            if fd in r:
                try:
                    b = os.read(fd, 4096)
                except OSError:
                    break
                if not b:
                    break
                log.write(b)
                log.flush()
                os.write(1, b)
            if 0 in r:
                os.write(fd, os.read(0, 1024))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp()
    raw = os.path.join(work, 'raw.bin')
    shots = os.path.join(work, 'shot')
    xterm = subprocess.Popen([
        'xterm', '-geometry', '80x24+0+0', '-xrm', 'XTerm*printFileImmediate: ' + shots,
        '-xrm', 'XTerm*printOptsImmediate: 1',
        '-xrm', 'XTerm*VT100.translations: #override Ctrl<Key>F12: print-immediate()',
        '-e', sys.executable, os.path.abspath(__file__), '--log', raw],
        env=dict(os.environ, TERM='xterm'))

    def size():
        return os.path.getsize(raw) if os.path.exists(raw) else -1

    def settle():  # until vttest has written nothing for a while
        last, since = size(), time.time()
        while last <= 0 or time.time() - since < 0.8:
            time.sleep(0.1)
            if size() != last:
                last, since = size(), time.time()

    screens = []

    def shot():
        settle()
        if xterm.poll() is not None:  # vttest has ended
            return ''
        subprocess.run(['xdotool', 'key', 'ctrl+F12'], check=True)
        while not glob.glob(shots + '*'):
            time.sleep(0.05)
        time.sleep(0.3)
        f = glob.glob(shots + '*')[0]
        text = open(f, encoding='utf-8', errors='replace').read()
        os.remove(f)
        screens.append((size(), text))
        print('screen %d at %d' % (len(screens), size()), file=sys.stderr)
        return text

    def send(keys):
        before, since = size(), time.time()
        subprocess.run(['xdotool', 'type', '--delay', '30', keys], check=True)
        while size() == before and time.time() - since < 3:  # leaving vttest may write nothing
            time.sleep(0.05)

    while True:
        ids = subprocess.run(['xdotool', 'search', '--pid', str(xterm.pid)],
                             capture_output=True, text=True).stdout.split()
        if ids:
            break
        time.sleep(0.1)
    subprocess.run(['xdotool', 'windowfocus', '--sync', ids[-1]], check=True)
    shot()
    for step in STEPS:
        if step.startswith('T:'):
            send(step[2:] + '\n')
            while 'Push <RETURN>' in shot():
                send('\n')
        else:
            send(step + '\n')
            shot()
    xterm.wait(timeout=10)

    with open(raw, 'rb') as f:
        data = f.read()
    open(os.path.join(here, NAME + '.stream'), 'wb').write(data)
    with open(os.path.join(here, NAME + '.screens'), 'w', encoding='utf-8') as out:
        # Only the test screens (those waiting for RETURN); the menus add nothing.
        for offset, text in screens:
            if 'Push <RETURN>' not in text:
                continue
            rows = (text.split('\n') + [''] * 24)[:24]
            out.write('@ %d\n' % offset)
            out.write(''.join(r.rstrip() + '\n' for r in rows))
    print('%s: %d bytes, %d screens' % (NAME, len(data),
                                       sum('Push <RETURN>' in t for _, t in screens)))


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--log':
        log_child(sys.argv[2])
    else:
        main()
