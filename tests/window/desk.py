"""The desk in a real window: an X server (Xvfb), a window manager (openbox), the demo database,
the application server with sign-in, and delivery-host, driven with xdotool as a person drives
them. See README.md in this folder.

    from desk import Desk
    with Desk("print") as d:              # Xvfb + openbox on a free display, demo data, server
        d.start_host("--open")            # delivery-host with its settings, on that display
        d.sign_in("ana", "ana-demo-0001") # answers the sign-in window
        win = d.wait_window("Espelho do Delivery")
        d.key("ctrl+p")
        d.shot("after-ctrl-p")            # a PNG of the whole screen, in d.out
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))

# The demo users of tools/demo-data (test data).
USERS = {"ana": "ana-demo-0001", "carlos": "carlos-demo"}


class DeskError(Exception):
    pass


def _terminated(number, frame):
    raise DeskError("terminated (signal %d)" % number)


class Desk:
    """One display, one database, one server; hosts started on them. Everything it started is
    stopped, by its own process id, when the with-block ends."""

    def __init__(self, name, build_dir=None, today="2026-12-18", rows=None, size="1280x900"):
        self.name = name
        self.build = os.path.abspath(build_dir or os.environ.get("BUILD_DIR")
                                     or os.path.join(SOURCE, "build"))
        self.today, self.rows, self.size = today, rows, size
        self.work = tempfile.mkdtemp(prefix="delivery-window-%s." % name)
        # Screenshots and logs stay after the test (under the build tree) for a person to look at.
        self.out = os.path.join(self.build, "tests", "window", name)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        self.db = os.path.join(self.work, "demo.db")
        self.settings = os.path.join(self.work, "settings.ini")
        self.display = None
        self.env = None
        self._procs = []  # (name, Popen), stopped last first
        self._shots = 0
        self.host = None

    # -- start and stop -------------------------------------------------------------------

    def __enter__(self):
        # A test run's time-out ends the test with SIGTERM: the with-block still cleans up.
        signal.signal(signal.SIGTERM, _terminated)
        try:
            self._start_display()
            self._make_database()
            self._start_server()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and self.display:
            try:
                self.shot("failure")
            except Exception:
                pass
        self.close()
        return False

    def close(self):
        for name, proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self._procs = []
        shutil.rmtree(self.work, ignore_errors=True)

    def _spawn(self, name, args, env=None, **kw):
        log = open(os.path.join(self.out, name + ".log"), "wb")
        proc = subprocess.Popen(args, env=env or self.env, stdout=kw.pop("stdout", log),
                                stderr=log, stdin=subprocess.DEVNULL, **kw)
        self._procs.append((name, proc))
        return proc

    def _start_display(self):
        # Xvfb picks a free display itself and writes its number on the descriptor given.
        read, write = os.pipe()
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", self.size + "x24",
                             "-nolisten", "tcp", "-noreset"], env=dict(os.environ),
                    pass_fds=(write,))
        os.close(write)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n"):
            if time.time() > deadline:
                raise DeskError("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                raise DeskError("Xvfb ended before it gave its display")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, LANG="pt_BR.UTF-8",
                        LANGUAGE="pt_BR", HOME=self.work, XDG_CONFIG_HOME=self.work + "/config",
                        XDG_STATE_HOME=self.work + "/state",
                        XDG_RUNTIME_DIR=self.work)
        os.chmod(self.work, 0o700)
        # The real X platform, whatever the test run set for the widget tests.
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self._spawn("openbox", ["openbox", "--sm-disable"])
        self.wait(lambda: self._xdotool_ok(["search", "--class", "openbox"]) or
                  self._wm_running(), 10, "openbox did not start")

    def _wm_running(self):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                           capture_output=True, text=True)
        return "window id" in r.stdout

    def _make_database(self):
        args = [os.path.join(SOURCE, "tools", "demo-data"), self.db, "--today", self.today,
                "--server", os.path.join(self.build, "bin", "delivery-appserver")]
        if self.rows:
            args += ["--rows", str(self.rows)]
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 0:
            raise DeskError("tools/demo-data failed: " + r.stdout + r.stderr)

    def _start_server(self):
        server = self._spawn("appserver", [
            os.path.join(self.build, "bin", "delivery-appserver"), "--database", self.db,
            "--listen", "127.0.0.1:0", "--reports", os.path.join(SOURCE, "reports")],
            env=dict(os.environ), stdout=subprocess.PIPE)
        first = server.stdout.readline().decode().strip()
        if not first:
            raise DeskError("the server did not start; see " + self.out + "/appserver.log")
        self.port = int(first.rsplit(":", 1)[1])
        # Whatever else it writes there goes on being read, so it never blocks on a full pipe.
        threading.Thread(target=server.stdout.read, daemon=True).start()
        with open(self.settings, "w") as f:
            f.write("[user]\nlogin=ana\n\n[server]\nhost=127.0.0.1\nport=%d\ntimeout=10\n\n"
                    "[database]\nurl=%s\n\n[reports]\ndir=%s\n"
                    % (self.port, self.db, os.path.join(SOURCE, "reports")))

    def start_host(self, *args):
        """Starts delivery-host on the display with the desk's settings; returns its Popen."""
        self.host = self._spawn("host", [os.path.join(self.build, "bin", "delivery-host"),
                                         "--settings", self.settings] + list(args), cwd=self.work)
        return self.host

    def host_log(self):
        with open(os.path.join(self.out, "host.log"), errors="replace") as f:
            return f.read()

    # -- windows -------------------------------------------------------------------------

    def wait(self, test, timeout, what):
        deadline = time.time() + timeout
        while True:
            value = test()
            if value:
                return value
            if self.host is not None and self.host.poll() is not None:
                raise DeskError("%s: the host ended (exit %s):\n%s"
                                % (what, self.host.returncode, self.host_log()))
            if time.time() > deadline:
                raise DeskError(what)
            time.sleep(0.05)

    def _xdotool(self, args):
        return subprocess.run(["xdotool"] + args, env=self.env, capture_output=True, text=True)

    def _xdotool_ok(self, args):
        return self._xdotool(args).returncode == 0

    def windows(self, name):
        """The visible top-level windows whose title holds name (a regular expression)."""
        r = self._xdotool(["search", "--onlyvisible", "--name", name])
        return [int(w) for w in r.stdout.split()]

    def host_windows(self):
        """Every visible top-level window of delivery-host, unnamed ones (a popup menu) too."""
        r = self._xdotool(["search", "--onlyvisible", "--classname", "delivery-host"])
        return [int(w) for w in r.stdout.split()]

    def title(self, window):
        return self._xdotool(["getwindowname", str(window)]).stdout.strip()

    def wait_window(self, name, timeout=20):
        """Waits for a visible window whose title holds name; returns its id."""
        return self.wait(lambda: (self.windows(name) or [None])[0], timeout,
                         "no window named %r appeared" % name)

    def wait_gone(self, name, timeout=20):
        self.wait(lambda: not self.windows(name), timeout, "the window %r did not close" % name)

    def active(self):
        r = self._xdotool(["getactivewindow"])
        return int(r.stdout) if r.returncode == 0 and r.stdout.strip() else None

    def wait_active(self, name, timeout=20):
        """Waits until the window that has the keyboard is named name; returns its id."""
        def check():
            w = self.active()
            return w if w and name in self.title(w) else None
        return self.wait(check, timeout, "the window %r never got the keyboard (active: %r)"
                         % (name, self.active() and self.title(self.active())))

    def geometry(self, window):
        """(x, y, width, height) of a window's inside on the screen, below its frame (xwininfo's
        absolute corner: xdotool's is off by the frame's title on a reparenting manager)."""
        r = subprocess.run(["xwininfo", "-id", str(window)], env=self.env, capture_output=True,
                           text=True)
        v = {}
        for line in r.stdout.splitlines():
            if ":" in line:
                key, value = line.split(":", 1)
                v[key.strip()] = value.strip()
        try:
            return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]),
                    int(v["Width"]), int(v["Height"]))
        except (KeyError, ValueError):
            raise DeskError("no geometry for window %s: %s" % (window, r.stderr.strip()))

    def activate(self, window):
        self._xdotool(["windowactivate", "--sync", str(window)])

    # -- keyboard and mouse ---------------------------------------------------------------

    def key(self, *keys, delay=30):
        """Presses keys (xdotool names: "Tab", "Return", "ctrl+p", "Next") on the active window."""
        self._check(self._xdotool(["key", "--delay", str(delay)] + list(keys)), "key")

    def type(self, text, delay=20):
        self._check(self._xdotool(["type", "--delay", str(delay), text]), "type")

    def click(self, x, y, button=1):
        """Clicks at (x, y) on the screen."""
        self._check(self._xdotool(["mousemove", "--sync", str(x), str(y), "click", str(button)]),
                    "click")

    def click_in(self, window, x, y, button=1):
        """Clicks at (x, y) inside a window."""
        self._check(self._xdotool(["mousemove", "--window", str(window), "--sync", str(x), str(y),
                                   "click", str(button)]), "click")

    def _check(self, r, what):
        if r.returncode != 0:
            raise DeskError("xdotool %s failed: %s" % (what, r.stderr.strip()))

    # -- what the screen shows ------------------------------------------------------------

    def shot(self, name):
        """Saves the whole screen as OUT/NN-name.png; returns the path."""
        self._shots += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self._shots, name))
        r = subprocess.run(["import", "-window", "root", path], env=self.env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise DeskError("screenshot failed: " + r.stderr)
        return path

    def region(self, x, y, width, height):
        """The screen's pixels in a rectangle: a list of (red, green, blue), 0 to 255, row by row."""
        r = subprocess.run(["import", "-window", "root", "-crop",
                            "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "rgb:-"],
                           env=self.env, capture_output=True)
        if r.returncode != 0 or len(r.stdout) < 3 * width * height:
            raise DeskError("could not read the screen at %d,%d" % (x, y))
        b = r.stdout
        return [tuple(b[i:i + 3]) for i in range(0, 3 * width * height, 3)]

    def pixel(self, x, y):
        """The (red, green, blue) of the screen's pixel at (x, y)."""
        return self.region(x, y, 1, 1)[0]

    def box_kind(self, window):
        """What a message box's icon says, from its colours: "error" (red), "warning" (yellow),
        "information" or "question" (blue); None when no icon shows."""
        x, y, _, _ = self.geometry(window)
        icon = self.region(x, y, 64, 64)
        red = sum(1 for r, g, b in icon if r > 180 and g < 90 and b < 90)
        yellow = sum(1 for r, g, b in icon if r > 180 and g > 150 and b < 80)
        blue = sum(1 for r, g, b in icon if b > 150 and r < 110)
        best = max((red, "error"), (yellow, "warning"), (blue, "information"))
        return best[1] if best[0] >= 20 else None

    def sign_in(self, login="ana", password=None):
        """Answers the sign-in window: the login as the settings fill it, the password typed."""
        w = self.wait_window("^Entrar$")
        self.activate(w)
        self.wait_active("Entrar")
        # The labels' mnemonics reach each field wherever the focus starts.
        self.key("alt+u", "ctrl+a")
        self.type(login)
        self.key("alt+s", "ctrl+a")
        self.type(password or USERS[login])
        self.key("Return")
        self.wait_gone("^Entrar$")

    def print_to_file(self, dialog, path):
        """In Qt's print dialog DIALOG: the printer "Imprimir para arquivo (PDF)" (the only one on
        a machine without printers), PATH typed in "Arquivo de saída", then "Imprimir" by its
        key (Alt+I). The dialog fills its printers and fields after it shows, so it is given a
        second first; and the field completes file names in a list of its own, which would take
        an Enter, so Tab leaves the field before Alt+I."""
        self.activate(dialog)
        self.wait_active(self.title(dialog), 10)
        time.sleep(1.0)
        self.key("alt+s", "ctrl+a")
        self.type(path)
        self.key("Tab")
        time.sleep(0.3)
        self.key("alt+i")

    def open_screen(self, login="ana"):
        """Starts the host with the screen opening at start, signs in as LOGIN and waits until
        the screen shows in the main window, its report list focused; returns the main window's
        (x, y)."""
        self.start_host("--open")
        self.sign_in(login)
        main = self.wait_window("Controle de Deliveries")
        self.wait_active("Controle de Deliveries")
        x, y, _, _ = self.geometry(main)
        self.wait(lambda: self.pixel(x + 750, y + 270) != self.pixel(x + 300, y + 320), 20,
                  "the screen did not open")
        return x, y


def run(test):
    """Runs test(), a function of no arguments, as a test program: exit 0 when it returns, 1 with
    the failure on standard error when it raises."""
    try:
        test()
    except (DeskError, AssertionError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
    print("ok")
