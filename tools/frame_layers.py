#!/usr/bin/env python3
"""Checks that the files of src/frame stack: every `#include "..."` between them goes to the
same unit, to a lower layer, or to a unit of its own layer without closing a loop.

A unit is a header with its source (`errors.h`, `errors.cpp`); `<unit>_internal.h` belongs
to <unit>. Usage: frame_layers.py [FRAME_DIR]; prints the faults and exits 1 when there are.
"""
import pathlib
import re
import sys

# The layers, lowest first. A file may include what lies in its own layer or below.
LAYERS = [
    # basics: the Python headers, owning references, message texts, constants, byte scans,
    # reprs, and where the shared runtime types are kept
    ['python', 'ref', 'messages', 'constants', 'bytes', 'iteration', 'repr', 'runtime_types'],
    ['module_state'],      # the module's state and namespace, which everything above reads
    ['errors'],            # traceback entries and the error constructors
    ['args', 'imports'],   # argument checks; what a module binds and publishes
    ['resumable'],         # generators and coroutines: the resumable core
    ['async_generator'],   # asynchronous generators on that core
    ['function'],          # function objects
    ['dispatch', 'classes'],  # override dispatch; classes and their native method tables
    ['type_registry'],     # finding or creating the shared runtime types
    ['module'],            # module creation and execution: only entry points include it
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_of(filename):
    stem = pathlib.PurePath(filename).stem
    return stem.removesuffix('_internal')


def read_sources(frame_dir):
    """{file name: text} of the frame's headers and sources."""
    return {path.name: path.read_text() for path in sorted(pathlib.Path(frame_dir).glob('*.[ch]*'))}


def check(sources):
    """The faults of the includes between `sources` ({file name: text}), as lines of text."""
    layer_of = {unit: index for index, layer in enumerate(LAYERS) for unit in layer}
    edges = {}
    faults = []
    for name, text in sorted(sources.items()):
        unit = unit_of(name)
        if unit not in layer_of:
            faults.append(f'{name}: {unit} is in no layer')
            continue
        for included in INCLUDE.findall(text):
            target = unit_of(included)
            if target == unit:
                continue
            if target not in layer_of:
                faults.append(f'{name}: includes {included}, which is in no layer')
            elif layer_of[target] > layer_of[unit]:
                faults.append(f'{name}: includes {included} from a higher layer')
            else:
                edges.setdefault(unit, set()).add(target)
    faults.extend(f'loop: {" -> ".join(loop)}' for loop in loops(edges))
    return faults


def loops(edges):
    """One loop through each unit that lies on one, found by depth-first search."""
    found, done, path = [], set(), []

    def visit(unit):
        if unit in path:
            found.append(path[path.index(unit):] + [unit])
            return
        if unit in done:
            return
        path.append(unit)
        for target in sorted(edges.get(unit, ())):
            visit(target)
        path.pop()
        done.add(unit)

    for unit in sorted(edges):
        visit(unit)
    return found


def main(argv):
    frame_dir = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / 'src' / 'frame'
    faults = check(read_sources(frame_dir))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
