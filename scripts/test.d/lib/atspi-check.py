"""Reads the running program's accessible tree and drives it as a screen reader would.

Every window must be a frame named by its title and every control named; then Preferences
open from the keyboard, Return on a playlist row plays it, the keyboard alone turns the
volume down, the equalizer's preset dialogs read as dialogs by their titles with the focus
in them, the menus and the About window read by their names, and the welcome window that
comes back after the last document closes has its menu button.
"""
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

CONTROLS = {"push button", "toggle button", "check box", "slider", "table", "radio button", "combo box"}


def wait(what, probe, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
        # The focus events below arrive through the main loop.
        while GLib.MainContext.default().iteration(False):
            pass
    sys.exit(f"atspi: not {what} within {seconds} s")


# What a screen reader hears as the focus moves: popups (menus) are outside the tree of
# windows and are only met through these events.
focus_events = []
pyatspi.Registry.registerEventListener(
    lambda event: event.detail1 == 1 and focus_events.append(event.source), "object:state-changed:focused")


def program():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name and "wendle" in app.name.lower():
            return app
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def frames(app):
    return [w for w in app if w is not None and showing(w)]


def check_names(app):
    faults = []
    for window in frames(app):
        if window.getRoleName() not in ("frame", "dialog") or not window.name:
            faults.append(f"window {window.getRoleName()} '{window.name}'")
        for node in walk(window):
            # A frame is a window to a screen reader; one inside a window misleads it.
            if node != window and node.getRoleName() == "frame":
                faults.append(f"a frame '{node.name}' inside '{window.name}'")
            if node.getRoleName() in CONTROLS and showing(node) and not node.name:
                path = []
                up = node.parent
                while up is not None and up != window:
                    path.append(f"{up.getRoleName()} '{up.name}'")
                    up = up.parent
                faults.append(f"a nameless {node.getRoleName()} ({node.description!r}) in '{window.name}' under {path[:3]}")
            # A field is read with its caption: a name of its own or the label it is labelled by.
            if node.getRoleName() == "text" and showing(node) and not node.name and not any(
                    r.getRelationType() == pyatspi.RELATION_LABELLED_BY for r in node.getRelationSet()):
                faults.append(f"an unlabelled text {node.queryText().getText(0, -1)!r} in '{window.name}'")
    return faults


def key(*keys):
    subprocess.run(["xdotool", "key", *keys], check=True)


def focused_in(node):
    return next((n for n in walk(node) if n.getState().contains(pyatspi.STATE_FOCUSED) and showing(n)
                 and n.getRoleName() not in ("filler", "panel")), None)


def press(window, name):
    button = wait(f"the button '{name}' in '{window.name}'", lambda: next(
        (n for n in walk(window) if n.getRoleName() == "push button" and n.name == name and showing(n)), None))
    button.queryAction().doAction(0)


def dialog(app, title):
    return wait(f"the dialog '{title}'", lambda: next(
        (w for w in frames(app) if w.getRoleName() == "dialog" and w.name == title), None))


def gone(app, title):
    wait(f"'{title}' closed", lambda: not any(w.name == title for w in frames(app)))


def check_preset_dialogs(app, equalizer):
    """The save dialog takes the focus in its field and gives it back as it closes; the
    manage dialog lists the saved preset under its caption."""
    # A combo box is read by its value and the label it is labelled by.
    presets = next(n for n in walk(equalizer) if n.getRoleName() == "combo box")
    labels = [t.name for r in presets.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for t in (r.getTarget(i) for i in range(r.getNTargets()))]
    if labels != ["Preset:"]:
        sys.exit(f"atspi: the preset menu '{presets.name}' is labelled by {labels}")
    press(equalizer, "Save Preset")
    save = dialog(app, "Save Preset")
    field = wait("the focus in the preset's name", lambda: focused_in(save))
    if field.getRoleName() != "text" or not field.name:
        sys.exit(f"atspi: the save dialog opened with the focus on {field.getRoleName()} '{field.name}'")
    faults = check_names(app)
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    subprocess.run(["xdotool", "type", "--delay", "20", "Warm"], check=True)
    key("Return")
    gone(app, "Save Preset")
    wait("the equalizer active again", lambda: equalizer.getState().contains(pyatspi.STATE_ACTIVE))
    print(f"atspi: the dialog 'Save Preset' opened with the focus in '{field.name}' and gave it back")

    press(equalizer, "Manage Presets")
    manage = dialog(app, "Manage Presets")
    table = wait("the presets list", lambda: next((n for n in walk(manage) if n.getRoleName() == "table"), None))
    if not table.name.startswith("Your presets"):
        sys.exit(f"atspi: the presets list reads as '{table.name}'")
    wait("the saved preset listed", lambda: any(n.getRoleName() == "table cell" and n.name == "Warm" for n in walk(table)))
    faults = check_names(app)
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    caption = table.name
    key("Escape")
    gone(app, "Manage Presets")
    print(f"atspi: the dialog 'Manage Presets' lists the preset under '{caption}', and Escape closes it")


def container(node, role):
    while node is not None and node.getRoleName() != role:
        node = node.parent
    return node


def check_export(app, player):
    """The menu key opens the focused row's commands; its Export… puts up the popover as a
    dialog with the keyboard in it, whose Export runs the sheet, read by its title."""
    focus_events.clear()
    # The menu opens with no item chosen; Up chooses the last.
    key("Menu", "Up")
    item = wait("Export… in the row's commands", lambda: next(
        (e for e in focus_events if e.getRoleName() == "menu item" and e.name.startswith("Export")), None))
    # Named by the row it acts on.
    if item.parent.name != "Second Tone":
        sys.exit(f"atspi: the row's commands read as {item.parent.getRoleName()} '{item.parent.name}'")
    focus_events.clear()
    key("Return")
    control = wait("the focus in the export popover", lambda: next(
        (e for e in reversed(focus_events) if container(e, "dialog") is not None), None))
    popover = container(control, "dialog")
    if popover.name != "Export":
        sys.exit(f"atspi: the export popover reads as '{popover.name}'")
    heard = f"the popover '{popover.name}' with the focus on {control.getRoleName()} '{control.name}'"
    button = next(n for n in walk(popover) if n.getRoleName() == "push button" and n.name == "Export")
    button.queryAction().doAction(0)
    sheet = dialog(app, "Export")
    done = wait("the export done", lambda: next(
        (n for n in walk(sheet) if n.getRoleName() == "push button" and n.name == "Done" and showing(n)), None), seconds=90)
    faults = check_names(app)
    progress = next((n for n in walk(sheet) if n.getRoleName() == "progress bar"), None)
    if progress is None or not progress.name:
        faults.append("a nameless progress bar in the export sheet")
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    heard += f", then the sheet '{sheet.name}' with '{progress.name}'"
    done.queryAction().doAction(0)
    gone(app, "Export")
    wait("the player active again", lambda: player.getState().contains(pyatspi.STATE_ACTIVE))
    print(f"atspi: the row's Export… opened {heard}")


def check_menus_and_about(app):
    """F10 and the arrows walk the menus: each menu and item named, the shortcuts said;
    the About window opens from them with the focus on its credits."""
    focus_events.clear()
    key("F10", "Down", "Right")
    item = wait("the first item of the first menu", lambda: next(
        (e for e in reversed(focus_events) if e.getRoleName() == "menu item" and e.name.startswith("About")), None))
    menus = [item.parent, item.parent.parent.parent]
    if any(m.getRoleName() != "popup menu" or not m.name for m in menus):
        sys.exit(f"atspi: the menus read as {[(m.getRoleName(), m.name) for m in menus]}")
    items = [item.parent.getChildAtIndex(i) for i in range(item.parent.childCount)]
    shortcuts = {i.name: i.queryAction().getKeyBinding(0) for i in items if i is not None and i.getRoleName() == "menu item"}
    if any(not name for name in shortcuts) or not any(shortcuts.values()):
        sys.exit(f"atspi: the menu '{item.parent.name}' reads as {shortcuts}")
    print(f"atspi: the menus '{menus[1].name}' > '{menus[0].name}' read with their items {shortcuts}")
    key("Return")
    about = wait("the About frame", lambda: next((w for w in frames(app) if w.name.startswith("About")), None))
    credits = wait("the focus in the About window", lambda: focused_in(about))
    if not credits.name:
        sys.exit(f"atspi: the About window opened with the focus on a nameless {credits.getRoleName()}")
    faults = check_names(app)
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    title, focus = about.name, credits.name
    key("ctrl+w")
    gone(app, title)
    print(f"atspi: '{title}' opened with the focus on '{focus}'")


def main():
    app = wait("the program on the accessibility bus", program)
    player = wait("the player frame", lambda: next((w for w in frames(app) if w.name.startswith("Two Tones")), None))
    faults = check_names(app)
    print("atspi: windows:", [f"{w.getRoleName()} '{w.name}'" for w in frames(app)])
    if faults:
        sys.exit("atspi: " + "; ".join(faults))

    # A click selects the second row; Return plays it and the elapsed time starts counting.
    table = wait("the playlist table", lambda: next((n for n in walk(player) if n.getRoleName() == "table"), None))
    cell = wait("the second row", lambda: next((n for n in walk(table) if n.getRoleName() == "table cell" and n.name == "Second Tone"), None))
    x, y, w, h = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
    key("Return")
    elapsed = next(n for n in walk(player) if n.getRoleName() == "label" and n.name.startswith("00:"))
    wait("the row playing", lambda: elapsed.name not in ("00:00", ""), seconds=20)
    print("atspi: Return played the selected row; elapsed", elapsed.name)
    # The play button says what a press does: it pauses now.
    wait("the play button read as Pause", lambda: any(
        n.getRoleName() == "push button" and n.name == "Pause" and showing(n) for n in walk(player)))
    # The row's artist, length and state, drawn into the title's cell, are read with it.
    wait("the playing row described as playing", lambda: cell.description.endswith("Playing"))
    if not re.search(r"\d\d:\d\d", cell.description):
        sys.exit(f"atspi: the row's description has no length: {cell.description!r}")
    print(f"atspi: the playing row reads '{cell.name}', '{cell.description}'")
    check_export(app, player)

    # The keyboard alone: F10 opens the menus, View's "Show Touch Bar" puts up the strip,
    # Tab reaches its volume button, Space opens the slider and the arrows turn it down.
    # The keys reach the program in order, and the menu once it is open.
    key("F10", "Down", "Down", "Down", "Down", "Down", "Right", "Return")
    volume = wait("the touch bar's volume button", lambda: next(
        (n for n in walk(player) if n.getRoleName() == "push button" and n.name == "Volume" and showing(n)), None))
    for _ in range(30):
        if volume.getState().contains(pyatspi.STATE_FOCUSED):
            break
        key("Tab")
        time.sleep(0.1)
    else:
        sys.exit("atspi: Tab never reached the volume button")
    key("space")
    slider = wait("the volume slider", lambda: next(
        (n for n in walk(player) if n.getRoleName() == "slider" and n.name == "Volume" and showing(n)), None))
    wait("the focus on the volume slider", lambda: slider.getState().contains(pyatspi.STATE_FOCUSED))
    before = slider.queryValue().currentValue
    key("Left", "Left", "Left")
    wait("the volume turned down", lambda: slider.queryValue().currentValue < before)
    print(f"atspi: the keyboard alone turned the volume from {before} to {slider.queryValue().currentValue}")
    key("Escape")

    # Preferences from the keyboard.
    key("ctrl+comma")
    prefs = wait("a Preferences frame", lambda: next((w for w in frames(app) if "Preferences" in w.name or "General" in w.name), None))
    faults = check_names(app)
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    print(f"atspi: the keyboard opened '{prefs.name}', every control named")

    # The panels: every slider of the equalizer named by its band and read in decibels,
    # every field of the inspector read with its caption.
    key("ctrl+e")
    equalizer = wait("the Equalizer frame", lambda: next((w for w in frames(app) if w.name == "Equalizer"), None))
    key("ctrl+i")
    wait("the Inspector frame", lambda: next((w for w in frames(app) if w.name == "Inspector"), None))
    faults = check_names(app)
    bands = [n for n in walk(equalizer) if n.getRoleName() == "slider" and showing(n)]
    if len(bands) != 11 or any(not -12 <= b.queryValue().currentValue <= 12 for b in bands):
        faults.append(f"the equalizer's sliders {[(b.name, b.queryValue().currentValue) for b in bands]}")
    position = next(n for n in walk(player) if n.getRoleName() == "slider" and n.name == "Position" and showing(n))
    if not 0 < position.queryValue().maximumValue < 600:
        faults.append(f"the position slider's range in steps, not seconds: {position.queryValue().maximumValue}")
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    print("atspi: the equalizer's and the inspector's controls named, the sliders read in their units")
    check_preset_dialogs(app, equalizer)
    check_menus_and_about(app)

    # The last document closed, the welcome window comes back with its menu button.
    close = next(n for n in walk(player) if n.getRoleName() == "push button" and n.name == "Close" and showing(n))
    close.queryAction().doAction(0)
    welcome = wait("the welcome window back", lambda: next(
        (w for w in frames(app) if any(n.getRoleName() == "push button" and n.name == "Open a file..." for n in walk(w))), None))
    wait("the welcome window's menu button", lambda: any(
        n.getRoleName() == "push button" and n.name == "Menu" and showing(n) for n in walk(welcome)))
    faults = check_names(app)
    if faults:
        sys.exit("atspi: " + "; ".join(faults))
    print(f"atspi: the welcome window '{welcome.name}' came back after the last document closed, with its menu button")


main()
