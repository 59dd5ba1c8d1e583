"""Reading the binary PPM screenshots (P6, 8 bits) that the GUI checks
and benchmarks save with `import ... ppm:'."""


def dark_pixels(ppm):
    """The number of pixels of the binary PPM PPM (bytes) whose components
    are all below 128."""
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        if ppm[pos:pos + 1] == b'#':
            pos = ppm.index(b'\n', pos)
            continue
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    assert fields[0] == b'P6' and fields[3] == b'255', fields
    data = ppm[pos + 1:]
    return sum(1 for i in range(0, len(data) - 2, 3)
               if data[i] < 128 and data[i + 1] < 128 and data[i + 2] < 128)
