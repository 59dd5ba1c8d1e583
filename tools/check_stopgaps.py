#!/usr/bin/env python3
"""Check the stand-ins listed in src/stopgaps.txt against the tree.

Usage: check_stopgaps.py SRCDIR CORE_LIBRARY

Fails (exit status 1, one line per fault) when
  - a file with "stopgap" in its name is not named <stem>_stopgap.cpp/.h;
  - a definition is marked weak (a stand-in is an ordinary definition);
  - a line of the registry is malformed or names an unknown subsystem;
  - a stand-in file defines an external name, or registers a Lisp
    variable, that the registry does not list;
  - a listed stand-in is not defined in its file, or its real definition
    exists elsewhere: the same name (any signature), or for a stopgap_NAME
    the name NAME, or for a quoted Lisp variable another DEFVAR of it;
  - a primitive or variable registered by a stand-in file is registered
    by another file too.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layers  # noqa: E402

STOPGAP_FILE = re.compile(r'^[a-z0-9_]+_stopgap\.(cpp|h)$')
WEAK = re.compile(r'__attribute__\s*\(\(\s*weak\s*\)\)|\[\[\s*gnu::weak\s*\]\]')
DEFUN = re.compile(r'\bDEFUN\s*\(\s*"((?:[^"\\]|\\.)*)"')
DEFVAR = re.compile(r'\bDEFVAR_(?:LISP|LISP_NOPRO|INT|BOOL)\s*\(\s*"((?:[^"\\]|\\.)*)"')


def read_registry(path, subsystems, faults):
    entries = []
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                faults.append(f'{path}:{lineno}: want NAME FILE OWNER')
                continue
            name, file, owner = parts
            if owner.split(':')[0].strip() not in subsystems:
                faults.append(f'{path}:{lineno}: unknown subsystem in "{owner}"')
            if not STOPGAP_FILE.match(os.path.basename(file)):
                faults.append(f'{path}:{lineno}: {file} is not a <stem>_stopgap.cpp file')
            entries.append((name, file, lineno))
    return entries


def defined_symbols(library):
    """Map each external name defined in LIBRARY to the objects defining it."""
    out = subprocess.run(['nm', '-A', '-C', '-g', '--defined-only', library],
                         check=True, capture_output=True, text=True).stdout
    defs = {}
    for line in out.splitlines():
        # "lib.a:obj.o:0000000000000000 T name(args)"
        m = re.match(r'^[^:]*:([^:]+\.o):\s*[0-9a-f]*\s+([A-Za-z])\s+(.*)$', line)
        if not m:
            continue
        obj, kind, sym = m.groups()
        if kind in 'Vv' or sym.startswith(('typeinfo', 'vtable', 'DW.ref', 'guard variable')):
            continue
        base = re.sub(r'\(.*$', '', sym)
        defs.setdefault(base, []).append((obj, kind))
    return defs


def main():
    srcdir, library = sys.argv[1], sys.argv[2]
    faults = []
    # The subsystems are the layers' folders, listed once in the README.
    subsystems = set(layers.read_tree(os.path.join(srcdir, '..'))[0])
    entries = read_registry(os.path.join(srcdir, 'stopgaps.txt'), subsystems, faults)

    # File names, weak definitions, and the Lisp names each file registers.
    lisp_names = {}
    stopgap_objs = {}
    stopgap_vars = {}
    for root, _, names in os.walk(srcdir):
        for name in sorted(names):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, srcdir)
            if ('stopgap' in name and name != 'stopgaps.txt'
                    and not STOPGAP_FILE.match(name)):
                faults.append(f'{rel}: a stand-in file is named <stem>_stopgap.cpp')
            if not name.endswith(('.cpp', '.h')):
                continue
            with open(path, encoding='utf-8') as f:
                text = f.read()
            if WEAK.search(text):
                faults.append(f'{rel}: weak definition (make the stand-in ordinary)')
            for lname in DEFUN.findall(text) + DEFVAR.findall(text):
                lisp_names.setdefault(lname, set()).add(rel)
            if name.endswith('_stopgap.cpp'):
                stopgap_objs[name + '.o'] = rel
                stopgap_vars[rel] = DEFVAR.findall(text)

    for lname, files in sorted(lisp_names.items()):
        if len(files) > 1 and any(f.endswith('_stopgap.cpp') for f in files):
            faults.append(f'"{lname}" is registered by {", ".join(sorted(files))}')

    # A variable lives in the globals record, not in the stand-in's
    # object: only its quoted line says that it is a stand-in.
    listed_vars = {(name.strip('"'), file) for name, file, _ in entries
                   if name.startswith('"')}
    for rel, lnames in sorted(stopgap_vars.items()):
        for lname in lnames:
            if (lname, rel) not in listed_vars:
                faults.append(f'{rel}: "{lname}" is not listed in src/stopgaps.txt')

    defs = defined_symbols(library)
    listed = {}
    for name, file, lineno in entries:
        obj = os.path.basename(file) + '.o'
        listed.setdefault(obj, set()).add(name)
        if name.startswith('"'):
            lname = name.strip('"')
            if file not in lisp_names.get(lname, set()):
                faults.append(f'stopgaps.txt:{lineno}: {file} does not register {name}')
            continue
        where = defs.get(name, [])
        if not any(o == obj for o, _ in where):
            faults.append(f'stopgaps.txt:{lineno}: {name} is not defined in {file}')
        others = sorted({o for o, _ in where if o != obj})
        if others:
            faults.append(f'{name}: the real definition exists in {", ".join(others)}; '
                          f'delete the stand-in in {file}')
        if name.startswith('stopgap_'):
            real = name[len('stopgap_'):]
            if real in defs:
                objs = ', '.join(sorted({o for o, _ in defs[real]}))
                faults.append(f'{real} exists in {objs}; delete {name} in {file}')

    # Every external name a stand-in file defines is listed.
    for base, where in sorted(defs.items()):
        for obj, kind in where:
            # Weak symbols are inline functions and template instances.
            if obj not in stopgap_objs or kind == 'W' or base.startswith('syms_of_'):
                continue
            names = listed.get(obj, set())
            if base in names or (base.startswith('S') and 'F' + base[1:] in names):
                continue
            faults.append(f'{stopgap_objs[obj]}: {base} is not listed in src/stopgaps.txt')

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
