#!/usr/bin/env python3
"""Check that no subsystem includes a header of a higher layer, outside the
upward edges that README.md names.

Usage: check_layers.py TREE

The layers, lowest first, are the subsystem folders in LAYERS.  An edge is
named in the README's layout section by a line of the form
  - `lower`, `other` -> `higher`: why
Fails (exit status 1, one line per include) on any other upward include,
and on an include that does not name its folder.
"""
import os
import re
import sys

LAYERS = [
    'portability', 'lisp_objects', 'lisp_eval', 'characters', 'lisp_library',
    'buffers', 'coding_systems', 'searching', 'os_services', 'command_loop',
    'frames_windows', 'terminals', 'faces_fonts', 'display_layout',
    'redisplay_output', 'images', 'macos_gui',
]
RANK = {name: i for i, name in enumerate(LAYERS)}

EDGE = re.compile(r'^\s*-\s+((?:`\w+`,?\s*)+)->\s*`(\w+)`:')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GENERATED = {'globals.h', 'paths.h'}


def named_edges(readme):
    edges = set()
    with open(readme, encoding='utf-8') as f:
        for line in f:
            m = EDGE.match(line)
            if m:
                for lower in re.findall(r'`(\w+)`', m.group(1)):
                    edges.add((lower, m.group(2)))
    return edges


def main():
    tree = sys.argv[1]
    src = os.path.join(tree, 'src')
    edges = named_edges(os.path.join(tree, 'README.md'))
    faults = []
    for sub in sorted(os.listdir(src)):
        folder = os.path.join(src, sub)
        if not os.path.isdir(folder):
            continue
        if sub not in RANK:
            faults.append(f'src/{sub}: not a known layer (add it to tools/check_layers.py)')
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(('.cpp', '.h')):
                continue
            with open(os.path.join(folder, name), encoding='utf-8') as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                where = f'src/{sub}/{name}: "{header}"'
                if '/' not in header:
                    if header not in GENERATED:
                        faults.append(f'{where} does not name its folder')
                    continue
                target = header.split('/', 1)[0]
                if target not in RANK:
                    continue    # generated (primitives/...)
                if RANK[target] > RANK[sub] and (sub, target) not in edges:
                    faults.append(f'{where} reaches up from {sub} to {target}')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
