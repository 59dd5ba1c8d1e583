// Debug-only checks of the invariants of buffer text; in an ordinary build
// (eassert off) they compile to nothing.
#pragma once

#include "buffers/buffer.h"
#include "buffers/textprop.h"

// The gap lies within the text, its size is not negative, and no stretch
// holds fewer bytes than characters.
inline void
eassert_gap (const buffer_text *t)
{
  eassert (t->gap_size >= 0);
  eassert (BEG <= t->gpt && t->gpt <= t->z);
  eassert (BEG_BYTE <= t->gpt_byte && t->gpt_byte <= t->z_byte);
  eassert (t->gpt - BEG <= t->gpt_byte - BEG_BYTE);
  eassert (t->z - t->gpt <= t->z_byte - t->gpt_byte);
}

// The text-property tree of B spans exactly its text.
inline void
eassert_intervals_span_text (const buffer *b)
{
  eassert (!b->text->intervals || TOTAL_LENGTH (b->text->intervals) == b->text->z - BEG);
}
