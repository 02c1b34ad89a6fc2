#!/usr/bin/python3
"""The window as a screen reader reads it.

Starts a display server of its own (Xvfb), a private session bus with the accessibility bus
beside it, then the real kestrova on a small temporary tree, and reads the window's accessible
tree over AT-SPI (pyatspi), as Orca would: after the scan (the chart and its segments, the
outline and its items, the sections, the buttons' names), after drilling into a folder through
an action of its chart segment, after moving the keyboard cursor on the chart, after queueing
an entry with the outline's keys (the queue, its menu), and on the settings page.

usage: atspi_window_test.py KESTROVA [--dump]
Every wait polls with a generous time-out: CI may be a loaded machine with two cores.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60.0  # seconds for any one thing to show up


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=TIMEOUT, interval=0.1):
    """Polls probe() until it returns something true, which is returned."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value:
                return value
        except Exception as e:  # a stale object while the window changes: try again
            last_error = e
        time.sleep(interval)
    raise Failure("timed out waiting for %s%s" % (what, " (%r)" % last_error if last_error else ""))


def read_line_from(fd, timeout):
    """One line from a pipe, read without blocking past the time-out."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failure("timed out reading a line (got %r)" % data)
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise Failure("pipe closed before a line (got %r)" % data)
            data += chunk
    return data.split(b"\n", 1)[0].decode()


class Session:
    """The processes of one run, ended in reverse order however the run ends."""

    def __init__(self):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="kestrova-a11y-")
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                    "AT_SPI_BUS_ADDRESS", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(key, None)
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
        })

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                             start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def start_display(self):
        r, w = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24", "-nolisten",
                    "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        display = read_line_from(r, TIMEOUT)
        os.close(r)
        self.env["DISPLAY"] = ":" + display.strip()

    def start_buses(self):
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line_from(bus.stdout.fileno(), TIMEOUT)
        # The accessibility bus and its registry, started at once rather than on first use.
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def bus_address():
            out = subprocess.run(
                ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                env=self.env, capture_output=True, text=True, timeout=10)
            return out.returncode == 0 and out.stdout.strip()

        wait_for("the accessibility bus", bus_address)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def make_tree(root):
    """Two folders of clearly different sizes, one inside the other, and a file."""
    sizes = {"big/inner/deep.bin": 600_000, "big/a.bin": 400_000, "small/b.bin": 200_000,
             "c.bin": 100_000}
    for rel, size in sizes.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\1" * size)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    app_path = sys.argv[1]
    dump = "--dump" in sys.argv
    # Stopped from outside (a time-out), the processes are ended all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session = Session()
    try:
        session.start_display()
        session.start_buses()
        tree = os.path.join(session.tmp, "tree")
        make_tree(tree)
        session.env.update({"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                            "QT_QPA_PLATFORM": "xcb"})
        app = session.spawn([app_path, tree], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(session.tmp, "kestrova.log"), "wb"))
        # pyatspi finds the buses through the environment when it is first imported.
        os.environ.clear()
        os.environ.update(session.env)
        try:
            import pyatspi
        except ImportError:
            raise Failure("no pyatspi for %s: scripts/setup installs python3-pyatspi"
                          % sys.executable)
        checks = Checks(pyatspi, session, app, tree)
        if dump:
            checks.dump()
            return 0
        checks.run()
        print("1 passed, 0 failed")
        return 0
    except Failure as e:
        log = os.path.join(session.tmp, "kestrova.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                sys.stderr.write(f.read()[-4000:])
        print("FAILED: %s" % e)
        print("0 passed, 1 failed")
        return 1
    finally:
        session.close()


class Checks:
    def __init__(self, pyatspi, session, app, tree):
        self.a = pyatspi
        self.session = session
        self.proc = app
        self.tree = tree
        self.app = wait_for("kestrova on the accessibility bus", self.find_app)

    # ---- reading the tree ----------------------------------------------------------------

    def find_app(self):
        if self.proc.poll() is not None:
            raise Failure("kestrova exited with status %d" % self.proc.returncode)
        desktop = self.a.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name.lower() == "kestrova":
                return child
        return None

    def walk(self, node=None, depth=0, limit=40):
        """Every object under node (the application), depth first, with its depth."""
        node = node or self.app
        # Read afresh: what the client library keeps of earlier reads may be out of date.
        node.clear_cache()
        stack = [(node, 0)]
        while stack:
            obj, d = stack.pop()
            if obj is None:
                continue
            yield obj, d
            if d >= limit:
                continue
            n = obj.childCount
            for i in reversed(range(n)):
                stack.append((obj.getChildAtIndex(i), d + 1))

    def states(self, obj):
        s = obj.getState()
        return {name for name, st in (("focusable", self.a.STATE_FOCUSABLE),
                                      ("focused", self.a.STATE_FOCUSED),
                                      ("selected", self.a.STATE_SELECTED),
                                      ("expandable", self.a.STATE_EXPANDABLE),
                                      ("expanded", self.a.STATE_EXPANDED),
                                      ("collapsed", self.a.STATE_COLLAPSED),
                                      ("showing", self.a.STATE_SHOWING))
                if s.contains(st)}

    def find(self, role, name=None, showing=True):
        for obj, _ in self.walk():
            if obj.getRole() != role:
                continue
            if name is not None and obj.name != name:
                continue
            if showing and not obj.getState().contains(self.a.STATE_SHOWING):
                continue
            return obj
        return None

    def children(self, obj):
        return [obj.getChildAtIndex(i) for i in range(obj.childCount)]

    def dump(self):
        try:
            wait_for("the chart", lambda: self.find(self.a.ROLE_CHART), timeout=15)
        except Failure:
            pass
        for obj, d in self.walk():
            print("%s%s %r %r %s" % ("  " * d, obj.getRoleName(), obj.name, obj.description,
                                     sorted(self.states(obj))))

    # ---- the checks ----------------------------------------------------------------------

    def run(self):
        chart = wait_for("a named chart with segments", self.scanned_chart)
        self.check_chart(chart)
        outline = wait_for("the folder outline as a tree", self.outline)
        self.check_outline(outline)
        self.check_sections()
        self.check_buttons_named()
        self.check_drill(chart)
        self.check_buttons_named()
        self.check_chart_cursor()
        self.check_queue()
        self.check_buttons_named()
        self.check_settings()

    def scanned_chart(self):
        chart = self.find(self.a.ROLE_CHART)
        return chart if chart is not None and chart.childCount > 0 else None

    def check_chart(self, chart):
        if not chart.name:
            raise Failure("the chart has no name")
        if "focusable" not in self.states(chart):
            raise Failure("the chart cannot take the focus")
        names = {c.name: c for c in self.children(chart)}
        for folder in ("big", "small", "inner"):
            if folder not in names:
                raise Failure("no chart segment named %r among %r" % (folder, sorted(names)))
        big = names["big"]
        # 1,000,000 bytes of 1,300,000: the size and the share, in whatever format.
        if "KB" not in big.description and "MB" not in big.description:
            raise Failure("segment 'big' does not tell its size: %r" % big.description)
        if "76.9" not in big.description:
            raise Failure("segment 'big' does not tell its share: %r" % big.description)

    def outline(self):
        tree = self.find(self.a.ROLE_TREE)
        return tree if tree is not None and tree.childCount > 0 else None

    def is_tree_item(self, obj):
        # Qt hands its tree items to AT-SPI as table cells, called "tree item".
        return obj.getRole() == self.a.ROLE_TREE_ITEM or (
            obj.getRole() == self.a.ROLE_TABLE_CELL and obj.getLocalizedRoleName() == "tree item")

    def tree_items(self, tree):
        return {c.name: c for c in self.children(tree) if self.is_tree_item(c)}

    def check_outline(self, tree):
        if not tree.name:
            raise Failure("the outline has no name")
        items = self.tree_items(tree)
        if set(items) < {"big", "small", "c.bin"}:
            raise Failure("the outline's items are %r" % sorted(items))
        big = self.states(items["big"])
        if not {"expandable", "collapsed"} <= big or "expanded" in big:
            raise Failure("folder 'big' in the outline has states %r" % sorted(big))
        if "expandable" in self.states(items["c.bin"]):
            raise Failure("file 'c.bin' in the outline is expandable")
        if not items["big"].description:
            raise Failure("folder 'big' in the outline does not tell its size")

    def check_sections(self):
        # The sidebar's sections are groups named by their headings, the outline inside its own.
        folders = self.find(self.a.ROLE_PANEL, "FOLDERS")
        if folders is None:
            raise Failure("no group named after the FOLDERS heading")
        if not any(o.getRole() == self.a.ROLE_TREE for o, _ in self.walk(folders, limit=8)):
            raise Failure("the FOLDERS group does not hold the outline")
        for heading in ("VOLUMES", "SELECTION", "Reclaim queue"):
            if self.find(self.a.ROLE_PANEL, heading) is None:
                raise Failure("no group named %r" % heading)

    def check_buttons_named(self):
        unnamed = []
        for obj, _ in self.walk():
            if obj.getRole() in (self.a.ROLE_PUSH_BUTTON, self.a.ROLE_TOGGLE_BUTTON,
                                 self.a.ROLE_CHECK_BOX, self.a.ROLE_MENU_ITEM):
                if obj.getState().contains(self.a.STATE_SHOWING):
                    name = obj.name.strip()
                    # A symbol is no name: a screen reader would spell it out.
                    if not name or not any(ch.isalpha() for ch in name):
                        unnamed.append(repr(name))
        if unnamed:
            raise Failure("buttons without a name: %s" % ", ".join(unnamed))

    def press(self, obj, action_name):
        action = obj.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == action_name:
                action.doAction(i)
                return
        offered = [action.getName(i) for i in range(action.nActions)]
        raise Failure("%r offers no %r action, only %r" % (obj.name, action_name, offered))

    def check_drill(self, chart):
        segment = {c.name: c for c in self.children(chart)}["big"]
        self.press(segment, "Press")

        def drilled():
            c = self.scanned_chart()
            if c is None:
                return None
            names = sorted(x.name for x in self.children(c))
            return names if "inner" in names and "small" not in names else None

        wait_for("the chart's segments of the drilled folder", drilled)
        wait_for("the outline of the drilled folder",
                 lambda: self.outline() and "inner" in self.tree_items(self.outline()))

    def check_settings(self):
        # The settings page's symbol buttons and switches are named too.
        self.key("Escape", "ctrl+comma")
        wait_for("the settings page", lambda: self.find(self.a.ROLE_PUSH_BUTTON, "More rings"))
        self.check_buttons_named()
        appearance = self.find(self.a.ROLE_PANEL, "APPEARANCE")
        if appearance is None or not any(o.name == "More rings" for o, _ in self.walk(appearance)):
            raise Failure("the settings' sections are not groups named by their headings")

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "50"] + list(keys), env=self.session.env,
                       check=True, timeout=30)

    def focus_window(self):
        """Gives kestrova's window the display's keyboard (there is no window manager)."""
        win = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              str(self.proc.pid)], env=self.session.env, capture_output=True,
                             text=True, timeout=TIMEOUT).stdout.split()
        if not win:
            raise Failure("no window of kestrova on the display")
        subprocess.run(["xdotool", "windowfocus", "--sync", win[-1]], env=self.session.env,
                       timeout=TIMEOUT)

    def check_chart_cursor(self):
        # On the focused chart, Down moves the shared cursor: its segment is focused and
        # selected.
        self.focus_window()
        self.scanned_chart().queryComponent().grabFocus()
        wait_for("the focus on the chart", lambda: "focused" in self.states(self.scanned_chart()))
        self.key("Down")

        def focused_segment():
            for c in self.children(self.scanned_chart()):
                if {"focused", "selected"} <= self.states(c):
                    return c
            return None

        wait_for("a focused, selected segment under the cursor", focused_segment)

    def check_queue(self):
        # The keyboard goes to the outline as a screen reader's "focus" command does, then the
        # outline's keys: Down to the next line, the menu key, Enter on its first item.
        self.focus_window()
        tree = self.outline()
        tree.queryComponent().grabFocus()
        wait_for("the focus in the outline", lambda: "focused" in self.states(self.outline()))
        self.key("Down")

        def cursor_item():
            for item in self.tree_items(self.outline()).values():
                st = self.states(item)
                if "selected" in st and "focused" in st:
                    return item
            return None

        item = wait_for("a selected, focused outline item under the cursor", cursor_item)
        name = item.name
        # The chart shares the cursor: the same entry is its selected segment.
        def chart_selection():
            chart = self.scanned_chart()
            return [c.name for c in self.children(chart) if "selected" in self.states(c)] == [name]

        wait_for("the chart's segment %r selected" % name, chart_selection)
        self.key("shift+F10")
        wait_for("the outline's menu with its Queue item",
                 lambda: self.find(self.a.ROLE_MENU_ITEM, "Queue"))
        self.key("Return")

        def queued():
            queue = self.find(self.a.ROLE_PANEL, "Reclaim queue")
            if queue is None:
                return None
            inside = [o for o, _ in self.walk(queue, limit=6)
                      if o.getState().contains(self.a.STATE_SHOWING)]
            count = [o for o in inside if o.getRole() == self.a.ROLE_LABEL
                     and o.name.startswith("1 queued")]
            remove = [o for o in inside if o.getRole() == self.a.ROLE_PUSH_BUTTON
                      and o.name == "Remove %s from the queue" % name]
            return count and remove

        wait_for("the queue's count after queueing %r" % name, queued)

        # The queue's menu, pressed as a screen reader presses a button, lists named items.
        self.press(self.find(self.a.ROLE_PUSH_BUTTON, "Queue menu"), "Press")
        for item in ("Clear", "Delete all"):
            wait_for("the queue menu's item %r" % item,
                     lambda: self.find(self.a.ROLE_MENU_ITEM, item))


if __name__ == "__main__":
    sys.exit(main())
