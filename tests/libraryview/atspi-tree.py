#!/usr/bin/python3
"""Prints the accessible tree of every application on the AT-SPI bus, one object a line:
depth, role, name and description separated by tabs. Bounded in depth and children so that
a broken tree cannot keep it busy."""
import sys

import pyatspi

MAX_DEPTH = 24
MAX_CHILDREN = 400


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def walk(node, depth, out):
    try:
        role = node.getRoleName()
        name = node.name
        description = node.description
        count = node.childCount
    except Exception as error:  # an object that went away while we read it
        out.append("%d\t(gone)\t%s\t" % (depth, clean(str(error))))
        return
    out.append("%d\t%s\t%s\t%s" % (depth, clean(role), clean(name), clean(description)))
    if depth >= MAX_DEPTH:
        return
    for index in range(min(count, MAX_CHILDREN)):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            child = None
        if child is not None:
            walk(child, depth + 1, out)


def main():
    lines = []
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None:
            walk(application, 0, lines)
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
