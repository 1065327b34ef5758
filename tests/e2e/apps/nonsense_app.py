#!/usr/bin/python3
"""A window whose application answers the accessibility bus with nonsense, for the tests of a
hint query's bounds. GTK's own bridge is off; the process serves an accessible tree of its own
on the accessibility bus and embeds it in the registry, so the hint source finds it by the
window's process id like any application's. It prints:

    ready <title>       once the window is mapped and the tree is registered
    size <w> <h>        the window's size changed

Usage: nonsense_app.py --title TITLE --tree cycle|huge|places

  cycle   no Collection; the frame's child and grandchild are each other's children, with
          a real button below them
  huge    Collection answers every search with 100,000 distinct buttons
  places  Collection answers with buttons of negative and zero sizes, far outside the window,
          and one real one
"""

import argparse
import os

os.environ["NO_AT_BRIDGE"] = "1"
os.environ["GTK_A11Y"] = "none"

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--title", required=True)
parser.add_argument("--tree", choices=["cycle", "huge", "places"], required=True)
args = parser.parse_args()

ROOT = "/org/a11y/atspi/accessible/root"
FRAME = "/tarvik/frame"
ROLE_APPLICATION, ROLE_FRAME, ROLE_PANEL, ROLE_PUSH_BUTTON = 75, 23, 39, 43
SHOWN = (1 << 30) | (1 << 25) | (1 << 24)  # visible, showing, sensitive
ENABLED = 1 << 8
HUGE = 100_000


def say(text):
    print(text, flush=True)


class Tree:
    def __init__(self, width, height):
        self.width, self.height = width, height

    def role(self, path):
        if path == ROOT:
            return ROLE_APPLICATION
        if path == FRAME:
            return ROLE_FRAME
        return ROLE_PANEL if path.startswith("/tarvik/loop") else ROLE_PUSH_BUTTON

    def children(self, path):
        if path == ROOT:
            return [FRAME]
        if args.tree == "cycle":
            return {FRAME: ["/tarvik/loop/a"], "/tarvik/loop/a": ["/tarvik/loop/b"],
                    "/tarvik/loop/b": ["/tarvik/loop/a", "/tarvik/real"]}.get(path, [])
        return []

    def extents(self, path):
        if path in (ROOT, FRAME) or path.startswith("/tarvik/loop"):
            return (0, 0, self.width, self.height)
        if path == "/tarvik/real":
            return (20, 20, 120, 40)
        if path.startswith("/tarvik/huge/"):
            n = int(path.rsplit("/", 1)[1])
            return (n % 1000, n // 1000, 8, 8)
        return {"/tarvik/negative": (30, 30, -40, -20), "/tarvik/zero": (50, 50, 0, 0),
                "/tarvik/far": (1_000_000, -2_000_000, 60, 30),
                "/tarvik/overflow": (2_147_483_000, 2_147_483_000, 2_000, 2_000)}.get(
                    path, (0, 0, 0, 0))

    def matches(self):
        if args.tree == "huge":
            return [f"/tarvik/huge/{n}" for n in range(HUGE)]
        return ["/tarvik/negative", "/tarvik/zero", "/tarvik/far", "/tarvik/overflow",
                "/tarvik/real"]

    def interfaces(self, path):
        names = ["org.a11y.atspi.Accessible", "org.a11y.atspi.Component"]
        if path == FRAME and args.tree != "cycle":
            names.append("org.a11y.atspi.Collection")
        return names


def answer(connection, tree, message):
    path, interface, member = message.get_path(), message.get_interface(), message.get_member()
    me = connection.get_unique_name()
    refs = lambda paths: GLib.Variant("(a(so))", ([(me, p) for p in paths],))  # noqa: E731
    body = None
    if member == "GetRole":
        body = GLib.Variant("(u)", (tree.role(path),))
    elif member == "GetState":
        body = GLib.Variant("(au)", ([SHOWN | ENABLED, 0],))
    elif member == "GetChildren":
        body = refs(tree.children(path))
    elif member == "GetInterfaces":
        body = GLib.Variant("(as)", (tree.interfaces(path),))
    elif member == "GetAttributes":
        body = GLib.Variant("(a{ss})", ({},))
    elif member == "GetExtents":
        body = GLib.Variant("((iiii))", (tree.extents(path),))
    elif member == "GetMatches" and interface == "org.a11y.atspi.Collection":
        body = refs(tree.matches())
    elif member == "Get":
        _, prop = message.get_body().unpack()
        value = {"Name": GLib.Variant("s", args.title if path == FRAME else "nonsense"),
                 "ToolkitName": GLib.Variant("s", "nonsense")}.get(prop)
        if value is not None:
            body = GLib.Variant("(v)", (value,))
    if body is None:
        reply = message.new_method_error_literal("org.freedesktop.DBus.Error.UnknownMethod",
                                                 f"no {interface}.{member} here")
    else:
        reply = message.new_method_reply()
        reply.set_body(body)
    connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)


def serve(tree):
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1,
                                None).unpack()[0]
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def incoming(conn, message, is_incoming):
        if (is_incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL and
                (message.get_path() or "").startswith(("/tarvik", ROOT))):
            GLib.idle_add(lambda: answer(conn, tree, message) and False)
            return None
        return message

    connection.add_filter(incoming)
    connection.call_sync("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket", "Embed",
                         GLib.Variant("((so))", ((connection.get_unique_name(), ROOT),)),
                         GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, -1, None)
    return connection


window = Gtk.Window(title=args.title)
window.set_default_size(600, 400)
tree = Tree(600, 400)
state = {"connection": None}


def configured(_widget, event):
    tree.width, tree.height = event.width, event.height
    say(f"size {event.width} {event.height}")
    return False


def mapped(_widget, _event):
    if state["connection"] is None:
        state["connection"] = serve(tree)
        say(f"ready {args.title}")
    return False


window.connect("configure-event", configured)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
