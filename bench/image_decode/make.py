#!/usr/bin/python3
"""Write the inputs of the image_decode benchmarks into DIR, once: a later
run keeps them.  A 4000x3000 photograph-like picture (a plasma fractal) as
JPEG and as PNG, a 1000x1000 SVG drawing of many shapes, and a 1000x1000
animated WebP of 24 frames; the raster ones are made with ImageMagick's
convert and libwebp's img2webp."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def make(name, build):
    """Make OUT/NAME with BUILD (a function given a scratch path) unless it
    is there; renamed into place only when complete."""
    path = os.path.join(out, name)
    if os.path.exists(path):
        return
    scratch = os.path.join(out, 'tmp-' + name)
    build(scratch)
    os.replace(scratch, path)


def run(*command):
    subprocess.run(command, check=True)


def photo(path):
    run('convert', '-seed', '1', '-size', '4000x3000', 'plasma:fractal', '-blur', '0x1',
        'PNG24:' + path)


make('photo.png', photo)
make('photo.jpg', lambda path: run('convert', os.path.join(out, 'photo.png'), '-quality', '90',
                                   'JPEG:' + path))


def svg(path):
    rng = random.Random(1)
    shapes = []
    for _ in range(2000):
        x, y, r = rng.randrange(1000), rng.randrange(1000), rng.randrange(5, 60)
        colour = '#%06x' % rng.randrange(1 << 24)
        if rng.random() < 0.5:
            shapes.append('<circle cx="%d" cy="%d" r="%d" fill="%s" fill-opacity="0.6"/>'
                          % (x, y, r, colour))
        else:
            shapes.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="black"'
                          ' transform="rotate(%d %d %d)"/>'
                          % (x, y, 2 * r, r, colour, rng.randrange(360), x, y))
    with open(path, 'w') as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000"'
                ' viewBox="0 0 1000 1000">\n<rect width="1000" height="1000" fill="white"/>\n')
        f.write('\n'.join(shapes))
        f.write('\n</svg>\n')


make('drawing.svg', svg)


def animation(path):
    frames = []
    for i in range(24):
        frame = os.path.join(out, 'frame%d.png' % i)
        run('convert', '-seed', str(i + 1), '-size', '1000x1000', 'plasma:fractal', 'PNG24:' + frame)
        frames.append(frame)
    run('img2webp', '-loop', '0', '-lossy', '-q', '80', '-d', '100', *frames, '-o', path)
    for frame in frames:
        os.unlink(frame)


make('animation24.webp', animation)
