#!/usr/bin/env python3
"""The layer check on small trees: what it lets through and what it reports.

Usage: check_layers_test.py TOOLS_DIR
"""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, sys.argv.pop(1))
import check_layers  # noqa: E402
import layers  # noqa: E402

README = '''\
# T

## Layout

- Layers, lowest first:
  1. `low`
  2. `core_a`, `core_b`: one layer,
     written over two lines.
  3. `high`
  4. `top`

  The upward edges:
  - `low`, `core_a` -> `high/api.h`,
    `high/more.h`: why, over two lines.

## Next

- `low` -> `top/x.h`: outside the layout section, so no edge.
'''


class CheckLayersTest(unittest.TestCase):
    def tree(self, files, readme=README):
        top = tempfile.mkdtemp()
        self.addCleanup(lambda: os.system(f'rm -rf "{top}"'))
        with open(os.path.join(top, 'README.md'), 'w') as f:
            f.write(readme)
        for folder in ('low', 'core_a', 'core_b', 'high', 'top'):
            os.makedirs(os.path.join(top, 'src', folder))
        for name in ('high/api.h', 'high/more.h', 'high/other.h', 'top/x.h'):
            open(os.path.join(top, 'src', name), 'w').close()
        for name, includes in files.items():
            with open(os.path.join(top, 'src', name), 'w') as f:
                f.write(''.join(f'#include "{h}"\n' for h in includes))
        return top

    # Every folder and header of the edge used, so that it is not stale.
    USED = {'low/u.cpp': ['high/api.h'], 'core_a/u.cpp': ['high/more.h']}

    def test_layers_and_edges_read_from_the_layout_section(self):
        rank, edges = layers.read_tree(self.tree({}))
        self.assertEqual(rank, {'low': 0, 'core_a': 1, 'core_b': 1, 'high': 2, 'top': 3})
        self.assertEqual(edges, [(13, ['low', 'core_a'], ['high/api.h', 'high/more.h'])])

    def test_cases(self):
        # (files beside USED, expected fault texts; empty when it passes)
        cases = [
            ({}, []),
            # Same layer both ways, and downward.
            ({'core_a/x.cpp': ['core_b/y.h'], 'core_b/y.h': ['core_a/z.h', 'low/w.h'],
              'top/t.cpp': ['low/w.h']}, []),
            # A header of an allowed folder pair that the edge does not name.
            ({'low/x.cpp': ['high/other.h']},
             ['src/low/x.cpp: "high/other.h" reaches up from low to high']),
            # A folder the edge does not name, to a header it names.
            ({'core_b/x.cpp': ['high/api.h']},
             ['src/core_b/x.cpp: "high/api.h" reaches up from core_b to high']),
            ({'low/x.cpp': ['top/x.h']}, ['src/low/x.cpp: "top/x.h" reaches up from low to top']),
            ({'low/x.cpp': ['x.h']}, ['src/low/x.cpp: "x.h" does not name its folder']),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                top = self.tree({**self.USED, **extra})
                self.assertEqual(check_layers.check(top), expected)

    def test_an_unknown_folder_fails(self):
        top = self.tree(self.USED)
        os.makedirs(os.path.join(top, 'src', 'stray'))
        self.assertEqual(check_layers.check(top),
                         ["src/stray: not in any layer (add it to the README's layout)"])

    def test_an_edge_no_include_uses_fails(self):
        cases = [
            ({'low/u.cpp': ['high/api.h'], 'core_a/u.cpp': ['high/api.h']},
             ['README.md:13: nothing includes `high/more.h` along the edge; drop it']),
            ({'low/u.cpp': ['high/api.h', 'high/more.h']},
             ["README.md:13: no file of `core_a` includes the edge's headers; drop it"]),
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                self.assertEqual(check_layers.check(self.tree(files)), expected)

    def test_bad_edges_fail(self):
        cases = [
            # A folder pair instead of headers.
            ('- `low` -> `high`: why',
             'README.md:15: an edge names headers (`folder/name.h`), not `high`'),
            ('- `high` -> `low/x.h`: why', 'README.md:15: `high` -> `low/x.h` does not point up'),
            ('- `low` -> `high/gone.h`: why', 'README.md:15: `high/gone.h` does not exist'),
        ]
        for edge, fault in cases:
            with self.subTest(edge=edge):
                readme = README.replace('    `high/more.h`: why, over two lines.\n',
                                        f'    `high/more.h`: why, over two lines.\n  {edge}\n')
                top = self.tree(self.USED, readme)
                self.assertIn(fault, check_layers.check(top))


if __name__ == '__main__':
    unittest.main()
