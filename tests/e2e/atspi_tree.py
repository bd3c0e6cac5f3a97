"""Prints, as one JSON line, what a screen reader learns through AT-SPI about the
element with a given DOM id, in any application on the session bus: its role, name,
text and object attributes; null while there is no such element (yet).

Usage: atspi_tree.py ID, with DBUS_SESSION_BUS_ADDRESS naming the bus on which the
application speaks AT-SPI (SessionBus in desktop.py). Run as a program of its own:
AT-SPI holds on to the first bus it meets for the life of the process.

atspi_tree.py --window TITLE: a JSON list of the window named TITLE and everything in
it (role, name, text, attributes, and whether each shows); [] while there is none.

atspi_tree.py --listen SECONDS: what a screen reader hears for SECONDS: one JSON line
per change of an object's text or name (its role, name and text then), after a first
line {"listening": true}.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def descendants(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child
            yield from descendants(child)


def describe(element_id):
    for node in descendants(Atspi.get_desktop(0)):
        attributes = node.get_attributes() or {}
        if attributes.get("id") != element_id:
            continue
        text = Atspi.Text.get_text(node, 0, -1) if "Text" in node.get_interfaces() else None
        return {"role": node.get_role_name(), "name": node.get_name(), "text": text,
                "attributes": dict(attributes)}
    return None


def node_of(node):
    text = Atspi.Text.get_text(node, 0, -1) if "Text" in node.get_interfaces() else None
    return {"role": node.get_role_name(), "name": node.get_name(), "text": text,
            "attributes": dict(node.get_attributes() or {}),
            "showing": node.get_state_set().contains(Atspi.StateType.SHOWING)}


def window_tree(title):
    for app in descendants(Atspi.get_desktop(0)):
        if app.get_role_name() == "frame" and app.get_name() == title:
            return [node_of(app)] + [node_of(n) for n in descendants(app)]
    return []


def listen(seconds):
    def heard(event):
        try:
            print(json.dumps({"type": event.type, **node_of(event.source)}, ensure_ascii=False),
                  flush=True)
        except GLib.Error:
            pass
    listener = Atspi.EventListener.new(heard)
    for kind in ("object:text-changed:insert", "object:property-change:accessible-name"):
        listener.register(kind)
    print(json.dumps({"listening": True}), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    if sys.argv[1] == "--listen":
        listen(float(sys.argv[2]))
        sys.exit(0)
    try:
        if sys.argv[1] == "--window":
            found = window_tree(sys.argv[2])
        else:
            found = describe(sys.argv[1])
    except GLib.Error:  # an application went away or is still starting: not there yet
        found = [] if sys.argv[1] == "--window" else None
    print(json.dumps(found, ensure_ascii=False))
