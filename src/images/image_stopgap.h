// STOPGAP: the loaders of the types that libraries decode (SVG, PNG, TIFF,
// JPEG, WebP) before those libraries are wired in.  See src/stopgaps.txt.
#pragma once

struct frame;
struct image;

// Each logs "Error loading FORMAT image `FILE'" and fails.
bool svg_load (struct frame *f, struct image *img);
bool png_load (struct frame *f, struct image *img);
bool tiff_load (struct frame *f, struct image *img);
bool jpeg_load (struct frame *f, struct image *img);
bool webp_load (struct frame *f, struct image *img);
