// Region caches: which stretches of a buffer's text are known to have some
// property (no newlines, uniform widths, no paragraph start), so that long
// scans can skip them.
#pragma once

#include "buffers/buffer.h"

struct region_cache;

region_cache *new_region_cache (void);
void free_region_cache (region_cache *c);
// The text between HEAD characters after the start and TAIL characters
// before the end of B (counted in its present text) has changed.
void invalidate_region_cache (buffer *b, region_cache *c, ptrdiff_t head, ptrdiff_t tail);
// The characters START..END of B are known.
void know_region_cache (buffer *b, region_cache *c, ptrdiff_t start, ptrdiff_t end);
// The value governing the character at POS (1: known); with NEXT, where
// that value stops holding.
int region_cache_forward (buffer *b, region_cache *c, ptrdiff_t pos, ptrdiff_t *next);
// The value governing the character before POS; with NEXT, where that
// value starts holding.
int region_cache_backward (buffer *b, region_cache *c, ptrdiff_t pos, ptrdiff_t *next);
// The cache's idea of the buffer's end (for tests).
ptrdiff_t region_cache_buffer_end (const region_cache *c);
