#!/usr/bin/python3
"""A GTK 3 window whose top is a toolbar of small flat buttons, as icon toolbars are: each
24 x 24 px, 2 px apart, filled with one plain colour so that a screenshot tells a button's own
pixels from a label drawn over them. It prints:

    ready <title>          once the window is mapped and its accessible tree exists
    clicked <name>         a button was activated
    size <width> <height>  the window's size changed (logical pixels)

Usage: toolbar.py --title TITLE [--buttons N] [--color #rrggbb]
"""

import argparse
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--title", required=True)
parser.add_argument("--buttons", type=int, default=12)
parser.add_argument("--color", default="#00c000")
args = parser.parse_args()


def say(text):
    print(text, flush=True)


css = Gtk.CssProvider()
css.load_from_data(f"""
button.tool {{
    background-image: none; background-color: {args.color}; border: none; border-radius: 0;
    box-shadow: none; padding: 0; margin: 0; min-width: 24px; min-height: 24px;
}}
""".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                         Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

window = Gtk.Window(title=args.title)
window.set_default_size(600, 400)
outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=2)
for i in range(args.buttons):
    name = f"T{i + 1}"
    widget = Gtk.Button()
    widget.get_style_context().add_class("tool")
    widget.set_size_request(24, 24)
    widget.get_accessible().set_name(name)
    widget.connect("clicked", lambda _w, n=name: say(f"clicked {n}"))
    row.pack_start(widget, False, False, 0)
row.set_margin_start(40)
row.set_margin_top(40)
outer.pack_start(row, False, False, 0)
window.add(outer)

last_size = [None]


def sized(width, height):
    if last_size[0] != (width, height):
        last_size[0] = (width, height)
        say(f"size {width} {height}")


window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_a: GLib.idle_add(lambda: say(f"ready {args.title}")) and False)
window.connect("size-allocate", lambda _w, a: sized(a.width, a.height))
window.show_all()
Gtk.main()
sys.exit(0)
