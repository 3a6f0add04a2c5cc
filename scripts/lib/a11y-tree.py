# Prints the accessibility tree of the tool's window as assistive tools see it over AT-SPI: for every
# control its role, name, states, text or value, and its place (x,y w×h relative to the window's
# client area, and x,y relative to its parent). Run by scripts/window-tree, on the session bus of
# the tool. Exits with 1 when no window of the tool shows within the time-out.
#
# Usage: a11y-tree.py [--initial] [--timeout SECONDS] [--pid PID]
#   --initial  only the window as it starts; without it each further page is then selected through
#              its tab, and printed again, so that the places of its controls show too
import argparse
import signal
import sys
import time

import pyatspi

CAPTION_PREFIX = "Marovex V"
# States worth showing; hidden (no "visible") and disabled (no "enabled") are spelled out instead.
SHOWN_STATES = [
    (pyatspi.STATE_ACTIVE, "active"),
    (pyatspi.STATE_FOCUSED, "focused"),
    (pyatspi.STATE_CHECKED, "checked"),
    (pyatspi.STATE_SELECTED, "selected"),
    (pyatspi.STATE_EDITABLE, "editable"),
    (pyatspi.STATE_READ_ONLY, "read-only"),
    (pyatspi.STATE_MULTI_LINE, "multi-line"),
]
MAX_TEXT_LINES = 8


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def find_window(timeout, pid):
    deadline = time.monotonic() + timeout
    while pid is None or running(pid):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for window in app:
                if window is not None and window.name.startswith(CAPTION_PREFIX):
                    return app, window
        if time.monotonic() > deadline:
            break
        time.sleep(0.2)
    return None, None


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return box.x, box.y, box.width, box.height


def state_words(node):
    states = node.getState()
    words = []
    if not states.contains(pyatspi.STATE_VISIBLE):
        words.append("hidden")
    elif not states.contains(pyatspi.STATE_SHOWING):
        words.append("not-showing")
    if not states.contains(pyatspi.STATE_ENABLED):
        words.append("disabled")
    words += [word for state, word in SHOWN_STATES if states.contains(state)]
    return words


def content(node):
    """The text of a text control, or the value of a range control."""
    try:
        text = node.queryText()
        body = text.getText(0, text.characterCount)
        lines = body.split("\n") if body else []
        if not node.getState().contains(pyatspi.STATE_MULTI_LINE):
            return [f"text={body!r}"]
        shown = [f"  | {line}" for line in lines[:MAX_TEXT_LINES]]
        if len(lines) > MAX_TEXT_LINES:
            shown.append(f"  | ... ({len(lines)} lines)")
        return [f"{len(lines)} line(s)"] + shown
    except NotImplementedError:
        pass
    try:
        value = node.queryValue()
        return [f"value={value.currentValue:g} ({value.minimumValue:g}..{value.maximumValue:g})"]
    except NotImplementedError:
        return []


def labels(node):
    """The labels that name this control (its label's buddy); the enclosing group box is left out."""
    found = []
    for relation in node.getRelationSet():
        if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for i in range(relation.getNTargets()):
            target = relation.getTarget(i)
            if target.getRole() == pyatspi.ROLE_LABEL:
                found.append(repr(target.name))
    return found


def describe(node, origin, parent_box, parent_shown):
    words = [node.getRoleName(), repr(node.name)]
    identifier = node.get_accessible_id() if hasattr(node, "get_accessible_id") else None
    if identifier:
        words.append(f"id={identifier}")
    if node.description:
        words.append(f"desc={node.description}")
    words += state_words(node)
    words += [f"labelled-by={label}" for label in labels(node)]
    # A control that is not shown has no place on the screen (Qt calls the items of a hidden list
    # showing all the same).
    showing = parent_shown and node.getState().contains(pyatspi.STATE_SHOWING)
    box = extents(node) if showing else None
    if box:
        x, y, w, h = box
        words.append(f"@ {x - origin[0]},{y - origin[1]} {w}x{h}")
        if parent_box:
            words.append(f"(in parent {x - parent_box[0]},{y - parent_box[1]})")
    return " ".join(words), box


def walk(node, origin, parent_box, depth, parent_shown=True):
    line, box = describe(node, origin, parent_box, parent_shown)
    indent = "  " * depth
    extra = content(node)
    if extra and not extra[0].startswith("  |"):
        line += " " + extra.pop(0)
    print(indent + line)
    for more in extra:
        print(indent + more)
    for child in node:
        if child is not None:
            walk(child, origin, box, depth + 1, box is not None)


def find_role(node, role):
    if node.getRole() == role:
        return node
    for child in node:
        if child is not None:
            found = find_role(child, role)
            if found is not None:
                return found
    return None


def press(tab):
    action = tab.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("press") if "press" in names else 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--initial", action="store_true")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--pid", type=int, help="the tool's process: stop waiting when it ends")
    args = parser.parse_args()

    app, window = find_window(args.timeout, args.pid)
    if window is None:
        print("window-tree: the window did not show in the accessibility tree", file=sys.stderr)
        return 1
    # The client area: every place below is relative to it.
    origin = extents(window)
    print(f"== application {app.name!r}, window as it starts")
    walk(window, origin, None, 0)
    if args.initial:
        return 0

    tabs = find_role(window, pyatspi.ROLE_PAGE_TAB_LIST)
    stack = find_role(window, pyatspi.ROLE_LAYERED_PANE)
    if tabs is None or stack is None:
        print("window-tree: no page tabs found", file=sys.stderr)
        return 1
    pages = [tab for tab in tabs if tab is not None and tab.getRole() == pyatspi.ROLE_PAGE_TAB]
    for index in range(1, len(pages)):
        press(pages[index])
        time.sleep(0.5)
        print(f"\n== page {index + 1} {pages[index].name!r}, after pressing its tab")
        walk(stack[index], origin, extents(stack), 1)
    press(pages[0])
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, when piped into head
    sys.exit(main())
