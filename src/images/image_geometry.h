// What happens to an image after its loader made the pixels: the mask
// (heuristic, or dropped), the conversions (disabled, laplace, emboss,
// edge detection), and the displayed size and transform (scaling,
// rotation by quarter turns, flipping, smoothing).
#pragma once

struct frame;
struct image;
class TolvaImage;

// The mask and conversion steps, on IMG's loaded pixels.
void image_apply_mask_and_conversion (struct frame *f, struct image *img);
// The size and transform step: IMG's width and height become the
// displayed size, and its pixels get the transform that shows them so.
void image_apply_size_and_transform (struct frame *f, struct image *img);

// The displayed size of IMG, loaded at LOADED_WIDTH x LOADED_HEIGHT, from
// its spec's `:width', `:height', `:max-width', `:max-height', `:scale'
// and `image-scaling-factor'.
void compute_image_size (struct frame *f, struct image *img, double loaded_width,
                         double loaded_height, int *width, int *height);

// Whether the corners of IMG's mask (MASK when given) are mostly
// transparent, computed once.
bool image_background_transparent (struct image *img, const TolvaImage *mask = nullptr);
