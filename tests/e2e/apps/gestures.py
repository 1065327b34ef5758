#!/usr/bin/python3
"""A GTK 3 window for the pointer gesture tests: one part, chosen by --part, that reports what
the pointer did to it. It prints one line per event:

    ready <title>                   once the window is mapped
    size <width> <height>           the window's size changed (logical pixels)
    reported                        every word or place after the last size line is out
    word <text> <x> <y>             (text) the centre of a word, in window coordinates
    place <name> <x> <y>            (scale, list) the centre of a widget, in window coordinates
    press <button> <x> <y>          a button went down over the part (window coordinates)
    release <button>                a button came up
    held-motion <x> <y>             the pointer moved over the text while button 1 was down
    selection <text>                (text) the selected text, newlines as \\n
    value <n>                       (scale) the value changed
    selected <names>                (list) the selected rows, comma-separated, or "-"
    modifiers <names>               the modifiers a button press carried ("-" for none)
    drag-begin / drag-end           (source) a drag-and-drop from the source started or ended
    drag-enter                      (target) a drag-and-drop came over the target
    dropped <text>                  (target) the text a drop onto the target carried

Parts "source" and "target" are the two ends of a drag-and-drop between two processes: a large
label that offers the text "payload from <title>" as text/plain, and a large label that takes
text. Each reports its centre as "place source|target x y".

Usage: gestures.py --title TITLE --part text|scale|list|source|target
"""

import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--title", required=True)
parser.add_argument("--part", choices=["text", "scale", "list", "source", "target"], required=True)
args = parser.parse_args()

TEXT = "alpha bravo charlie\ndelta echo foxtrot\ngolf hotel india"
ROWS = [f"R{i}" for i in range(1, 7)]


def say(text):
    print(text, flush=True)


def modifier_names(state):
    names = [name for name, mask in (("shift", Gdk.ModifierType.SHIFT_MASK),
                                     ("control", Gdk.ModifierType.CONTROL_MASK),
                                     ("alt", Gdk.ModifierType.MOD1_MASK)) if state & mask]
    return ",".join(names) or "-"


window = Gtk.Window(title=args.title)
window.set_default_size(800, 500)
css = Gtk.CssProvider()
css.load_from_data(b"textview, label, treeview { font: 40px monospace; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                         Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)


def in_window(widget, x, y):
    return widget.translate_coordinates(window, int(x), int(y))


def watch_buttons(widget):
    """Reports presses, releases and the modifiers of presses; never consumes them."""
    widget.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                      Gdk.EventMask.POINTER_MOTION_MASK)

    def pressed(w, event):
        if event.type == Gdk.EventType.BUTTON_PRESS:
            x, y = in_window(w, event.x, event.y)
            say(f"press {event.button} {x} {y}")
            say(f"modifiers {modifier_names(event.state)}")
        return False

    widget.connect("button-press-event", pressed)
    widget.connect("button-release-event", lambda _w, e: say(f"release {e.button}") or False)


def text_part():
    view = Gtk.TextView()
    view.set_editable(False)
    view.set_cursor_visible(False)
    buffer = view.get_buffer()
    buffer.set_text(TEXT)
    watch_buttons(view)

    def moved(w, event):
        if event.state & Gdk.ModifierType.BUTTON1_MASK:
            x, y = in_window(w, event.x, event.y)
            say(f"held-motion {x} {y}")
        return False

    view.connect("motion-notify-event", moved)
    last = [None]

    def selection_changed(*_a):
        bounds = buffer.get_selection_bounds()
        text = buffer.get_text(*bounds, False) if bounds else ""
        if text != last[0]:
            last[0] = text
            say("selection " + text.replace("\n", "\\n"))

    buffer.connect("mark-set", selection_changed)

    def report_words():
        offset = 0
        for line in TEXT.split("\n"):
            for word in line.split(" "):
                start = buffer.get_iter_at_offset(offset)
                end = buffer.get_iter_at_offset(offset + len(word) - 1)
                first, last_char = view.get_iter_location(start), view.get_iter_location(end)
                bx = (first.x + last_char.x + last_char.width) // 2
                by = first.y + first.height // 2
                wx, wy = view.buffer_to_window_coords(Gtk.TextWindowType.WIDGET, bx, by)
                x, y = in_window(view, wx, wy)
                say(f"word {word} {x} {y}")
                offset += len(word) + 1
        return False

    return view, report_words


def scale_part():
    box = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=40)
    box.set_valign(Gtk.Align.CENTER)
    scale = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 100, 1)
    scale.set_draw_value(False)
    scale.set_value(50)
    scale.set_size_request(400, -1)
    scale.connect("value-changed", lambda s: say(f"value {round(s.get_value())}"))
    watch_buttons(scale)
    far = Gtk.Button(label="Far")
    watch_buttons(far)
    far.connect("clicked", lambda _w: say("clicked Far"))
    box.pack_start(scale, False, False, 40)
    box.pack_start(far, False, False, 0)

    def report():
        for name, widget in (("scale", scale), ("far", far)):
            a = widget.get_allocation()
            x, y = in_window(widget, a.width // 2, a.height // 2)
            say(f"place {name} {x} {y}")
        return False

    return box, report


def list_part():
    store = Gtk.ListStore(str)
    for name in ROWS:
        store.append([name])
    view = Gtk.TreeView(model=store)
    view.set_headers_visible(False)
    view.append_column(Gtk.TreeViewColumn("Row", Gtk.CellRendererText(), text=0))
    selection = view.get_selection()
    selection.set_mode(Gtk.SelectionMode.MULTIPLE)
    selection.unselect_all()
    watch_buttons(view)

    def changed(_s):
        _model, paths = selection.get_selected_rows()
        names = [ROWS[path.get_indices()[0]] for path in paths]
        say("selected " + (",".join(names) or "-"))

    selection.connect("changed", changed)

    def report():
        for index, name in enumerate(ROWS):
            area = view.get_cell_area(Gtk.TreePath.new_from_indices([index]), None)
            bx, by = view.convert_bin_window_to_widget_coords(area.x + area.width // 2,
                                                              area.y + area.height // 2)
            x, y = in_window(view, bx, by)
            say(f"place {name} {x} {y}")
        return False

    return view, report


def dnd_area(name, text):
    """A large labelled area, framed so a picked point easily falls inside it."""
    area = Gtk.EventBox()
    area.add(Gtk.Label(label=text))
    area.set_size_request(360, 240)
    area.set_halign(Gtk.Align.CENTER)
    area.set_valign(Gtk.Align.CENTER)
    watch_buttons(area)

    def report():
        a = area.get_allocation()
        x, y = in_window(area, a.width // 2, a.height // 2)
        say(f"place {name} {x} {y}")
        return False

    return area, report


def source_part():
    area, report = dnd_area("source", "Carry")
    text_target = [Gtk.TargetEntry.new("text/plain;charset=utf-8", 0, 0)]
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, text_target, Gdk.DragAction.COPY)
    area.drag_source_add_text_targets()
    area.connect("drag-begin", lambda *_a: say("drag-begin"))
    area.connect("drag-end", lambda *_a: say("drag-end"))
    area.connect("drag-data-get",
                 lambda _w, _c, data, _i, _t: data.set_text(f"payload from {args.title}", -1))
    return area, report


def target_part():
    area, report = dnd_area("target", "Drop")
    area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
    area.drag_dest_add_text_targets()
    entered = [False]

    def motion(*_a):
        if not entered[0]:
            entered[0] = True
            say("drag-enter")
        return False

    def left(*_a):
        entered[0] = False

    area.connect("drag-motion", motion)
    area.connect("drag-leave", left)
    area.connect("drag-data-received",
                 lambda _w, _c, _x, _y, data, _i, _t: say(f"dropped {data.get_text()}"))
    return area, report


part, report = {"text": text_part, "scale": scale_part, "list": list_part,
                "source": source_part, "target": target_part}[args.part]()
window.add(part)
last_size = [None]


def allocated(_w, allocation):
    if last_size[0] != (allocation.width, allocation.height):
        last_size[0] = (allocation.width, allocation.height)
        say(f"size {allocation.width} {allocation.height}")
        # The places move with the size; reported once the new layout is done, and "reported"
        # follows, so that a reader never takes half the list.
        GLib.idle_add(report_all)


def report_all():
    report()
    say("reported")
    return False


window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_a: GLib.idle_add(lambda: say(f"ready {args.title}")) and False)
window.connect("size-allocate", allocated)
window.show_all()
Gtk.main()
sys.exit(0)
