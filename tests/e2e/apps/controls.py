#!/usr/bin/python3
"""A GTK 3 or GTK 4 window of controls for the hint tests. It prints one line per event:

    ready <title>                   once the window is mapped and its accessible tree exists
    clicked <name>                  a button was activated (by the pointer or otherwise)
    focused <name>                  a text field took the keyboard focus
    toggled <name>                  a check or toggle button changed
    pressed <name> <x> <y>          the pointer pressed on the pad, at (x, y) inside it
    size <width> <height>           the window's size changed (logical pixels)
    scale <factor>                  the scale the window is drawn at (its output's), once
                                    mapped and at each change
    revealed <name>                 a button appeared after a click on its revealer

    menu <name> shown               the menu bar's menu opened (GTK 3, --menu)
    painting active <seconds>       the window has the keyboard again and begins the frame that
                                    shows it (GTK 3, --report-active); <seconds> is the wall
                                    clock then, before the frame reaches the compositor

Usage: controls.py --gtk 3|4 --title TITLE [--buttons N] [--columns C] [--entry NAME]...
                   [--scrolled N] [--name-prefix P] [--reveal NAME] [--menu NAME]
                   [--report-active] [--no-animations]

--buttons N lays out N push buttons named P1..PN in a grid of C columns; --entry adds a text
field; --scrolled N puts N more buttons S1..SN below the window's bottom edge, inside a
scrolled area that shows only its first rows; --reveal NAME adds a button "More" whose click
adds a button NAME (once), changing the tree without changing the window; --menu NAME puts a
menu bar above the controls (GTK 3) with one menu NAME: entries First and Second, and More,
whose submenu holds Third.
"""

import argparse
import sys
import time

import gi

parser = argparse.ArgumentParser()
parser.add_argument("--gtk", choices=["3", "4"], required=True)
parser.add_argument("--title", required=True)
parser.add_argument("--buttons", type=int, default=3)
parser.add_argument("--columns", type=int, default=3)
parser.add_argument("--entry", action="append", default=[])
parser.add_argument("--check", action="append", default=[])
parser.add_argument("--scrolled", type=int, default=0)
parser.add_argument("--reveal")
parser.add_argument("--name-prefix", default="B")
parser.add_argument("--pad", help="a focusable 400x200 area that reports where it is pressed")
parser.add_argument("--menu", help="a menu bar with this one menu (GTK 3)")
parser.add_argument("--headerbar", action="store_true",
                    help="draw the title bar in the window (client-side decorations)")
parser.add_argument("--report-active", action="store_true",
                    help="say when the window begins to draw itself after getting the keyboard")
parser.add_argument("--no-animations", action="store_true",
                    help="change looks at once (focus, hover), in one frame rather than a "
                         "transition of many")
args = parser.parse_args()

gi.require_version("Gtk", "3.0" if args.gtk == "3" else "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

GTK3 = args.gtk == "3"
if args.no_animations:
    Gtk.Settings.get_default().set_property("gtk-enable-animations", False)


def say(text):
    print(text, flush=True)


def add(container, child):
    if GTK3:
        container.add(child)
    else:
        container.append(child) if hasattr(container, "append") else container.set_child(child)


def button(name):
    widget = Gtk.Button(label=name)
    widget.connect("clicked", lambda _w: say(f"clicked {name}"))
    return widget


def entry(name):
    widget = Gtk.Entry()
    widget.set_placeholder_text(name)
    if GTK3:
        widget.connect("focus-in-event", lambda *_a: say(f"focused {name}") or False)
    else:
        controller = Gtk.EventControllerFocus()
        controller.connect("enter", lambda *_a: say(f"focused {name}"))
        widget.add_controller(controller)
    return widget


def check(name):
    widget = Gtk.CheckButton(label=name)
    widget.connect("toggled", lambda _w: say(f"toggled {name}"))
    return widget


def pad(name):
    area = Gtk.DrawingArea()
    area.set_size_request(400, 200)
    area.set_can_focus(True)
    report = lambda x, y: say(f"pressed {name} {round(x)} {round(y)}")  # noqa: E731
    if GTK3:
        from gi.repository import Gdk
        area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
        area.connect("button-press-event", lambda _w, e: report(e.x, e.y) or False)
    else:
        area.set_focusable(True)
        click = Gtk.GestureClick()
        click.connect("pressed", lambda _g, _n, x, y: report(x, y))
        area.add_controller(click)
    return area


def menu_bar(name):
    bar = Gtk.MenuBar()
    top = Gtk.MenuItem(label=name)
    menu = Gtk.Menu()
    for entry_name in ("First", "Second"):
        item = Gtk.MenuItem(label=entry_name)
        item.connect("activate", lambda _w, n=entry_name: say(f"clicked {n}"))
        menu.append(item)
    more = Gtk.MenuItem(label="More")
    submenu = Gtk.Menu()
    submenu.append(Gtk.MenuItem(label="Third"))
    more.set_submenu(submenu)
    menu.append(more)
    # Once the pop-up has its place, not when it is asked for.
    menu.connect("popped-up", lambda *_a: say(f"menu {name} shown"))
    top.set_submenu(menu)
    bar.append(top)
    return bar


def build():
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    if args.menu:
        add(outer, menu_bar(args.menu))
    grid = Gtk.Grid(column_spacing=4, row_spacing=4)
    for i in range(args.buttons):
        grid.attach(button(f"{args.name_prefix}{i + 1}"), i % args.columns, i // args.columns, 1, 1)
    add(outer, grid)
    for name in args.entry:
        add(outer, entry(name))
    for name in args.check:
        add(outer, check(name))
    if args.pad:
        add(outer, pad(args.pad))
    if args.reveal:
        more = Gtk.Button(label="More")

        def reveal(_w):
            say("clicked More")
            if not getattr(more, "revealed", False):
                more.revealed = True
                extra = button(args.reveal)
                add(outer, extra)
                if GTK3:
                    extra.show()
                say(f"revealed {args.reveal}")

        more.connect("clicked", reveal)
        add(outer, more)
    if args.scrolled:
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
        for i in range(args.scrolled):
            add(inner, button(f"S{i + 1}"))
        scroller = Gtk.ScrolledWindow()
        scroller.set_vexpand(True)
        add(scroller, inner)
        add(outer, scroller)
    return outer


def ready():
    scaled(window.get_scale_factor())
    say(f"ready {args.title}")
    return False


last_scale = [None]


def scaled(factor):
    if last_scale[0] != factor:
        last_scale[0] = factor
        say(f"scale {factor}")


last_size = [None]


def sized(width, height):
    if last_size[0] != (width, height):
        last_size[0] = (width, height)
        say(f"size {width} {height}")


def painting_active(window):
    """Says when the first frame after the window got the keyboard back begins: a window that
    is focused again draws itself anew (its active look), and that frame changes the screen."""
    clock = window.get_frame_clock()
    handler = []

    def before_paint(frame_clock):
        frame_clock.disconnect(handler[0])
        say(f"painting active {time.time():.3f}")

    handler.append(clock.connect("before-paint", before_paint))
    window.queue_draw()


if GTK3:
    window = Gtk.Window(title=args.title)
    window.set_default_size(600, 400)
    if args.headerbar:
        bar = Gtk.HeaderBar(title=args.title, show_close_button=True)
        window.set_titlebar(bar)
    window.add(build())
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_a: GLib.idle_add(ready) and False)
    window.connect("size-allocate", lambda _w, a: sized(a.width, a.height))
    window.connect("notify::scale-factor", lambda w, _p: scaled(w.get_scale_factor()))
    if args.report_active:
        window.connect("notify::is-active", lambda w, _p: w.is_active() and painting_active(w))
    window.show_all()
    Gtk.main()
else:
    loop = GLib.MainLoop()
    window = Gtk.Window(title=args.title)
    window.set_default_size(600, 400)
    if args.headerbar:
        window.set_titlebar(Gtk.HeaderBar())
    window.set_child(build())
    window.connect("close-request", lambda *_a: loop.quit() or False)
    window.connect("map", lambda *_a: GLib.idle_add(ready))
    window.connect("notify::scale-factor", lambda w, _p: scaled(w.get_scale_factor()))
    window.connect("realize", lambda w: w.get_surface().connect(
        "layout", lambda _s, width, height: sized(width, height)))
    window.present()
    loop.run()
sys.exit(0)
