#!/usr/bin/env python3
"""No include in src/ runs upward.

Each source folder builds one library, and the build links each library only to the libraries
below it (graph file: `module: dependency ...` a line, written by CMake at configure time). A
folder may include its own headers and those of every library it reaches through that graph,
and no other. The graph itself must have no cycle. The composition root (src/main) is above
everything and is not checked.

    check_layering.py GRAPH SRC       checks the tree
    check_layering.py --self-test     checks the checker on small trees of its own
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/[^"]+"', re.M)


def read_graph(text):
    """Library -> the libraries it links to. A library is named by its folders: `a+b` is built
    from src/a and src/b."""
    graph = {}
    for line in text.splitlines():
        if not line.strip():
            continue
        name, _, deps = line.partition(":")
        graph[name.strip()] = deps.split()
    return graph


def cycle(graph):
    """A cycle of the graph as a list of libraries, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for dep in graph.get(node, []):
            if state.get(dep) == "open":
                return stack[stack.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def below(graph, library):
    seen = set()
    todo = list(graph.get(library, []))
    while todo:
        dep = todo.pop()
        if dep not in seen:
            seen.add(dep)
            todo.extend(graph.get(dep, []))
    return seen


def check(graph, src, unchecked=("main",)):
    """The faults found, as readable lines."""
    faults = []
    found_cycle = cycle(graph)
    if found_cycle:
        faults.append("the libraries link in a cycle: " + " -> ".join(found_cycle))
    library_of = {folder: name for name in graph for folder in name.split("+")}
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path) or folder in unchecked:
            continue
        if folder not in library_of:
            faults.append(f"src/{folder} builds no library the graph knows")
            continue
        library = library_of[folder]
        allowed = {f for name in below(graph, library) | {library} for f in name.split("+")}
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for used in INCLUDE.findall(text):
                if used in library_of and used not in allowed:
                    faults.append(f"src/{folder}/{name} includes {used}/, which {folder} does not "
                                  f"stand on")
    return faults


def self_test():
    cases = [
        # (graph, files, expected fault fragments)
        ("core:\nmode: core\napp: mode core\n",
         {"core/a.h": "", "mode/b.h": '#include "core/a.h"\n', "app/c.cpp": '#include "mode/b.h"\n'},
         []),
        ("core:\nmode: core\napp: mode\n",
         {"core/a.h": "", "app/c.cpp": '#include "core/a.h"\n'},
         []),  # reached through mode
        ("core:\nmode: core\napp: mode\n",
         {"core/a.h": '#include "mode/b.h"\n', "mode/b.h": ""},
         ["src/core/a.h includes mode/"]),
        ("core: app\napp: core\n",
         {"core/a.h": "", "app/b.h": ""},
         ["cycle: app -> core -> app"]),
        ("core:\n",
         {"core/a.h": "", "stray/b.h": ""},
         ["src/stray builds no library"]),
        ("core:\n",
         {"core/a.h": "", "main/m.cpp": '#include "app/x.h"\n'},
         []),  # the composition root may include anything
        ("core:\nwayland+input: core\n",
         {"wayland/a.h": '#include "input/b.h"\n', "input/b.h": '#include "wayland/a.h"\n'},
         []),  # one library's folders
    ]
    failed = 0
    for number, (graph, files, expected) in enumerate(cases):
        with tempfile.TemporaryDirectory() as src:
            for rel, text in files.items():
                os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            faults = check(read_graph(graph), src)
        ok = len(faults) == len(expected) and all(
            any(e in fault for fault in faults) for e in expected)
        if not ok:
            failed += 1
            print(f"case {number}: expected {expected}, got {faults}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        graph = read_graph(f.read())
    faults = check(graph, argv[2])
    for fault in faults:
        print(fault)
    if not faults:
        print(f"layering: {len(graph)} libraries, no include runs upward")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
