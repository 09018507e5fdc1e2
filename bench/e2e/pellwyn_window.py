"""The real Pellwyn window under its own Xvfb, for the end-to-end scripts of this folder.

    with PellwynWindow(path, display, "pellwyn-keylat-", tools=("Xvfb", "xdotool")) as w:
        w.xdo("key", "super+t")

starts Xvfb on `display`, Pellwyn with bash tabs (PS1 "$ ") and a private HOME under a temporary
folder (`w.work`), waits for the window and focuses it; on leaving, Pellwyn's process group gets
SIGTERM (SIGKILL after 10 s), Xvfb stops and the folder is removed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def wait(pred, timeout, what, interval=0.02):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return
        time.sleep(interval)
    raise RuntimeError("timed out waiting for " + what)


class PellwynWindow:
    def __init__(self, pellwyn, display, prefix, tools=("Xvfb", "xdotool"), extra_env=None):
        for tool in tools:
            if not shutil.which(tool):
                sys.exit("missing " + tool)
        self.pellwyn = os.path.abspath(pellwyn)
        self.display = display
        self.prefix = prefix
        self.extra_env = extra_env or {}
        self.work = None
        self.app = None
        self._xvfb = None

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=20)

    def __enter__(self):
        self.work = tempfile.mkdtemp(prefix=self.prefix)
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        with open(os.path.join(home, ".bashrc"), "w") as f:
            f.write("PS1='$ '\n")
        self._xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.0)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "DISPLAY": self.display, "SHELL": "/bin/bash", "LANG": "C.UTF-8",
                   "USER": os.environ.get("USER", "root"), "XDG_RUNTIME_DIR": self.work,
                   "PELLWYN_GRID": os.environ.get("PELLWYN_GRID", "120x40")}
            env.update({k: v.replace("{work}", self.work) for k, v in self.extra_env.items()})
            self.app = subprocess.Popen([self.pellwyn], env=env, cwd=self.work,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
            windows = []

            def found():
                windows[:] = self.xdo("search", "--onlyvisible", "--name",
                                      "^Pellwyn$").stdout.split()
                return bool(windows)
            wait(found, 20, "the window")
            self.xdo("windowfocus", windows[-1])
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.app:
            try:
                # A script that quit the window itself may have left nothing of the group.
                os.killpg(self.app.pid, signal.SIGTERM)
                try:
                    self.app.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(self.app.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self._xvfb:
            self._xvfb.terminate()
            self._xvfb.wait()
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        return False
