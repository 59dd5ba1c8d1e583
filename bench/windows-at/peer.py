# Finding the window at a cell: the same 17 rectangles as bench.tl (a
# 4 x 4 tiling of columns of 20 and rows of 5 below a menu-bar row, and
# the mini-window in row 21) tested with the same rules: outside the
# rectangle nothing; the last row of a tile is its mode line; the last
# column of a tile with a right neighbour is the border.
import time


def make_tiles():
    # (left, top, right, bottom, mode-line row, first border column, index);
    # -1 for no mode line, 80 for no border.
    tiles = []
    for col in range(4):
        for row in range(4):
            left, top = col * 20, 1 + row * 5
            tiles.append((left, top, left + 20, top + 5, top + 4,
                          left + 19 if col < 3 else 80, len(tiles)))
    tiles.append((0, 21, 80, 22, -1, 80, 16))
    return tiles


def window_at(tiles, x, y):
    for left, top, right, bottom, mode_line_row, border_column, index in tiles:
        if left <= x < right and top <= y < bottom:
            if y == mode_line_row:
                return index              # mode line
            if x >= border_column:
                return index              # vertical border
            return index                  # text
    return None


def main():
    n = 800000
    seed = 12345
    xs, ys = [], []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        xs.append((seed // 16) % 84)
        ys.append((seed // 2048) % 24)
    tiles = make_tiles()
    start = time.perf_counter()
    found = [window_at(tiles, x, y) for x, y in zip(xs, ys)]
    elapsed = time.perf_counter() - start
    counts = [0] * 18
    for k in found:
        counts[17 if k is None else k] += 1
    print(' '.join(map(str, counts)))
    print('%.3f' % elapsed)


main()
