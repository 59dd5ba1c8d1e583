"""The layers of src/ and the allowed upward includes, read from README.md.

The README's layout section is the one place they are written.  A layer is
a numbered line naming one or more folders, lowest first:
  1. `portability`
  2. `lisp_objects`, `lisp_eval`: why they form one layer
and an allowed upward include names the lower folders and the headers:
  - `lisp_objects`, `buffers` -> `searching/search.h`, `searching/syntax.h`: why
Folders of one layer include each other freely.  A blank line ends an
item.  Used by check_layers.py
and check_stopgaps.py.
"""
import os
import re

LAYER = re.compile(r'^\s*\d+\.\s+((?:`\w+`,?\s*)+)(?::|$)')
EDGE = re.compile(r'^\s*-\s+((?:`\w+`,?\s*)+)->\s*((?:`[^`]+`,?\s*)+):')
SECTION = re.compile(r'^## ')
ITEM = re.compile(r'^\s*(?:-|\d+\.)\s')


class LayerError(Exception):
    pass


def items(readme):
    """The list items of the layout section, each as (LINENO, TEXT) with its
    continuation lines joined."""
    found = []
    in_layout = continuing = False
    with open(readme, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            if SECTION.match(line):
                in_layout = line.strip() == '## Layout'
                continue
            if not in_layout:
                continue
            if ITEM.match(line):
                found.append([lineno, line.strip()])
                continuing = True
            elif not line.strip():
                continuing = False
            elif continuing and line[0].isspace():
                found[-1][1] += ' ' + line.strip()
    return found


def read(readme):
    """(RANK, EDGES): RANK maps each folder to its layer's number; EDGES
    is a list of (LINENO, FOLDERS, HEADERS), one per README line: each of
    FOLDERS may include each of HEADERS."""
    rank, edges = {}, []
    for lineno, text in items(readme):
        m = LAYER.match(text)
        if m:
            number = len(set(rank.values()))
            for folder in re.findall(r'`(\w+)`', m.group(1)):
                if folder in rank:
                    raise LayerError(f'README.md:{lineno}: `{folder}` is in two layers')
                rank[folder] = number
            continue
        m = EDGE.match(text)
        if m:
            headers = re.findall(r'`([^`]+)`', m.group(2))
            for header in headers:
                if '/' not in header or not header.endswith('.h'):
                    raise LayerError(f'README.md:{lineno}: an edge names headers '
                                     f'(`folder/name.h`), not `{header}`')
            edges.append((lineno, re.findall(r'`(\w+)`', m.group(1)), headers))
    if not rank:
        raise LayerError('README.md: no layers in the Layout section')
    return rank, edges


def read_tree(tree):
    return read(os.path.join(tree, 'README.md'))
