// STOPGAP: the loader of SVG images before librsvg is wired in.  See src/stopgaps.txt.
#pragma once

struct frame;
struct image;

// It logs "Error loading FORMAT image `FILE'" and fails.
bool svg_load (struct frame *f, struct image *img);
