#!/usr/bin/python3
"""A Qt 5 main window as real applications build it: a menu bar, a tool bar and push buttons
in the central widget. It prints one line per event:

    ready <title>                       once the window is shown
    clicked <name> <x> <y> <w> <h>      a press on a button or tool button, at (x, y) inside
                                        the control of size w x h
    menu <name>                         a menu of the menu bar opened

Usage: qt_window.py --title TITLE
"""

import argparse
import sys

from PyQt5.QtCore import QEvent, QObject, QTimer
from PyQt5.QtWidgets import (QApplication, QGridLayout, QMainWindow, QPushButton, QToolBar,
                             QWidget)

parser = argparse.ArgumentParser()
parser.add_argument("--title", required=True)
args = parser.parse_args()


def say(text):
    print(text, flush=True)


class Presses(QObject):
    """Reports where each control is pressed, in its own coordinates."""

    def eventFilter(self, obj, event):
        if event.type() == QEvent.MouseButtonPress:
            name = obj.property("tarvik_name")
            if name:
                say(f"clicked {name} {event.x()} {event.y()} {obj.width()} {obj.height()}")
        return False


app = QApplication(sys.argv)
presses = Presses()
window = QMainWindow()
window.setWindowTitle(args.title)

for title in ("File", "Edit", "View"):
    menu = window.menuBar().addMenu(title)
    menu.addAction(f"{title} item")
    menu.aboutToShow.connect(lambda title=title: say(f"menu {title}"))

toolbar = QToolBar("Tools")
window.addToolBar(toolbar)
for name in ("Cut", "Copy", "Paste"):
    action = toolbar.addAction(name)
    widget = toolbar.widgetForAction(action)
    widget.setAccessibleName(name)
    widget.setProperty("tarvik_name", name)
    widget.installEventFilter(presses)

central = QWidget()
layout = QGridLayout(central)
for i in range(6):
    name = f"Q{i + 1}"
    button = QPushButton(name)
    button.setProperty("tarvik_name", name)
    button.installEventFilter(presses)
    layout.addWidget(button, i // 3, i % 3)
window.setCentralWidget(central)
window.show()
QTimer.singleShot(0, lambda: say(f"ready {args.title}"))
sys.exit(app.exec_())
