#!/usr/bin/env python3
"""Check that no subsystem includes a header of a higher layer, outside the
upward edges that README.md names.

Usage: check_layers.py [TREE]

The layers and the edges (each naming the headers it allows) are read from
the README's layout section by layers.py.  Fails (exit status 1, one line
per fault) on any other upward include, on an include that does not name
its folder, on a folder that is in no layer, and on an edge that no include
uses or that does not point up, so that the list stays exact.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layers  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GENERATED = {'globals.h', 'paths.h'}


def check(tree):
    faults = []
    try:
        rank, edges = layers.read_tree(tree)
    except layers.LayerError as e:
        return [str(e)]
    src = os.path.join(tree, 'src')
    allowed = {(lower, header) for _, lowers, headers in edges
               for lower in lowers for header in headers}
    used = set()
    for sub in sorted(os.listdir(src)):
        folder = os.path.join(src, sub)
        if not os.path.isdir(folder):
            continue
        if sub not in rank:
            faults.append(f'src/{sub}: not in any layer (add it to the README\'s layout)')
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
                if target not in rank:
                    continue    # generated (primitives/...)
                if rank[target] <= rank[sub]:
                    continue
                if (sub, header) in allowed:
                    used.add((sub, header))
                else:
                    faults.append(f'{where} reaches up from {sub} to {target}')
    for lineno, lowers, headers in edges:
        where = f'README.md:{lineno}:'
        for header in headers:
            target = header.split('/', 1)[0]
            if target not in rank:
                faults.append(f'{where} `{header}` is not in a known layer')
            elif not os.path.isfile(os.path.join(src, header)):
                faults.append(f'{where} `{header}` does not exist')
            elif not any((lower, header) in used for lower in lowers):
                faults.append(f'{where} nothing includes `{header}` along the edge; drop it')
            for lower in lowers:
                if lower not in rank:
                    faults.append(f'{where} `{lower}` is not a known layer')
                elif target in rank and rank[target] <= rank[lower]:
                    faults.append(f'{where} `{lower}` -> `{header}` does not point up')
        for lower in lowers:
            if lower in rank and not any((lower, header) in used for header in headers):
                faults.append(f'{where} no file of `{lower}` includes the edge\'s headers; drop it')
    return faults


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    faults = check(tree)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
