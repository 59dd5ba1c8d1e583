#!/usr/bin/python3
"""Write the 4000x3000 raw colour map (P6) that the image_pbm benchmark
reads, its samples random, once: a later run keeps the file."""
import os
import sys

WIDTH, HEIGHT = 4000, 3000
path = sys.argv[1]
if not os.path.exists(path) or os.path.getsize(path) < WIDTH * HEIGHT * 3:
    with open(path + '.tmp', 'wb') as out:
        out.write(b'P6\n%d %d\n255\n' % (WIDTH, HEIGHT))
        out.write(os.urandom(WIDTH * HEIGHT * 3))
    os.replace(path + '.tmp', path)
