# The outside view of the shipped window on an X display, for scripts/bench: where its controls
# are (through AT-SPI), how soon its GUI thread answers (by _NET_WM_PING round trips, which Qt
# answers on that thread), and what an assistive tool receives of the memos (AT-SPI text events).
# Runs under Debian's own python3 (python3-xlib, python3-pyatspi).
#
# Usage: desktop_probe.py window PID [TIMEOUT]
#            prints "window=<id>" once a mapped top-level window of PID takes _NET_WM_PING
#        desktop_probe.py places PID
#            (AT-SPI) presses the upgrade page's tab, prints "<objectName>=<x>,<y>" for the
#            centres of the controls the bench clicks, in screen coordinates, then page 1's tab
#        desktop_probe.py ping WINDOW SECONDS INTERVAL_MS [STOP_FILE]
#            one _NET_WM_PING at a time, the next INTERVAL_MS after each answer, for SECONDS (or
#            until STOP_FILE exists); prints ping_count=, ping_max_ms=, ping_median_ms=, ping_p99_ms=
#        desktop_probe.py listen SECONDS
#            (AT-SPI) what an assistive tool that follows text receives: prints a11y_text_events=
#            and a11y_text_chars= for the inserts of that long (or until SIGTERM)
import os
import signal
import sys
import time


def window_of(pid, timeout):
    from Xlib import X, display

    d = display.Display()
    root = d.screen().root
    pid_atom = d.intern_atom("_NET_WM_PID")
    protocols = d.intern_atom("WM_PROTOCOLS")
    ping = d.intern_atom("_NET_WM_PING")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for child in root.query_tree().children:
            try:
                prop = child.get_full_property(pid_atom, X.AnyPropertyType)
                if prop is None or prop.value[0] != pid:
                    continue
                if child.get_attributes().map_state != X.IsViewable:
                    continue
                protos = child.get_full_property(protocols, X.AnyPropertyType)
                if protos is not None and ping in protos.value:
                    return child.id
            except Exception:
                continue
        time.sleep(0.05)
    return None


def cmd_window(pid, timeout=20):
    found = window_of(int(pid), float(timeout))
    if found is None:
        print("desktop_probe: no window of the tool", file=sys.stderr)
        return 1
    print(f"window={found}")
    return 0


def cmd_ping(window, seconds, interval_ms, stop_file=None):
    from Xlib import X, display
    from Xlib.protocol import event

    d = display.Display()
    root = d.screen().root
    # Qt sends its answer to the root window for the clients that select StructureNotify or
    # SubstructureRedirect there (the window manager's); StructureNotify may be selected by many.
    root.change_attributes(event_mask=X.StructureNotifyMask)
    protocols = d.intern_atom("WM_PROTOCOLS")
    ping = d.intern_atom("_NET_WM_PING")
    target = d.create_resource_object("window", int(window))
    end = time.monotonic() + float(seconds)
    waits = []
    stamp = 1
    while time.monotonic() < end and not (stop_file and os.path.exists(stop_file)):
        stamp += 1
        message = event.ClientMessage(
            window=target, client_type=protocols, data=(32, [ping, stamp, target.id, 0, 0]))
        sent = time.monotonic()
        target.send_event(message, event_mask=0)
        d.flush()
        answered = False
        while not answered:
            e = d.next_event()
            if e.type == X.ClientMessage and e.client_type == protocols:
                values = e.data[1]
                if values[0] == ping and values[1] == stamp:
                    answered = True
        waits.append((time.monotonic() - sent) * 1000)
        time.sleep(float(interval_ms) / 1000)
    waits.sort()
    if not waits:
        waits = [0.0]
    print(f"ping_count={len(waits)}")
    print(f"ping_max_ms={waits[-1]:.1f}")
    print(f"ping_median_ms={waits[len(waits) // 2]:.1f}")
    print(f"ping_p99_ms={waits[min(len(waits) - 1, int(len(waits) * 0.99))]:.1f}")
    return 0


def find_tool(pyatspi, pid, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None:
                continue
            try:
                if app.get_process_id() != pid:
                    continue
            except Exception:
                continue
            for window in app:
                if window is not None and window.name.startswith("Marovex V"):
                    return window
        time.sleep(0.2)
    return None


def by_name(node, wanted, found):
    if node.description in wanted:
        found[node.description] = node
    for child in node:
        if child is not None:
            by_name(child, wanted, found)


def centre(pyatspi, node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def tabs_of(pyatspi, window):
    stack = [window]
    while stack:
        node = stack.pop()
        if node.getRole() == pyatspi.ROLE_PAGE_TAB_LIST:
            return [t for t in node if t is not None and t.getRole() == pyatspi.ROLE_PAGE_TAB]
        stack.extend(c for c in node if c is not None)
    return []


def press(tab):
    action = tab.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("press") if "press" in names else 0)


def cmd_places(pid):
    import pyatspi

    window = find_tool(pyatspi, int(pid))
    if window is None:
        print("desktop_probe: the window is not in the accessibility tree", file=sys.stderr)
        return 1
    tabs = tabs_of(pyatspi, window)
    for index, tab in enumerate(tabs):
        x, y = centre(pyatspi, tab)
        print(f"tab{index + 1}={x},{y}")
    press(tabs[1])
    time.sleep(0.5)
    found = {}
    by_name(window, {"edt_ip2", "btn_open", "btn_update", "mmo_info"}, found)
    for name, node in sorted(found.items()):
        x, y = centre(pyatspi, node)
        print(f"{name}={x},{y}")
    press(tabs[0])
    return 0


def cmd_listen(seconds):
    import pyatspi
    from gi.repository import GLib

    counts = {"events": 0, "chars": 0}

    def on_insert(e):
        counts["events"] += 1
        text = e.any_data
        counts["chars"] += len(text) if isinstance(text, str) else 0

    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")
    GLib.timeout_add(int(float(seconds) * 1000), lambda: pyatspi.Registry.stop() or False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    print(f"a11y_text_events={counts['events']}")
    print(f"a11y_text_chars={counts['chars']}")
    return 0


def main(argv):
    commands = {"window": cmd_window, "ping": cmd_ping, "places": cmd_places, "listen": cmd_listen}
    if len(argv) < 2 or argv[1] not in commands:
        print(__doc__ if __doc__ else "usage: see the file's head", file=sys.stderr)
        return 2
    return commands[argv[1]](*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
