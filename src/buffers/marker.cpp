// Markers, their adjustment when text changes, and the conversion between
// character and byte positions of multibyte text.

#include <algorithm>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
# include <emmintrin.h>
#endif

#include "buffers/buffer.h"
#include "buffers/buffer_internal.h"
#include "buffers/textprop.h"
#include "frames_windows/window.h"
#include "buffers/overlay.h"
#include "lisp_objects/alloc.h"

// ---- The conversion cache ----

// One entry for the whole process: a known pair of B's text, valid while
// the text's modiff is unchanged.
static struct
{
  struct buffer *b;
  modiff_count modiff;
  ptrdiff_t charpos, bytepos;
} cached;

void
clear_charpos_cache (struct buffer *b)
{
  if (cached.b == b)
    cached.b = nullptr;
}

// ---- Landmarks ----
//
// A conversion that had to scan far leaves an unreferenced marker behind
// (a landmark) so that later conversions nearby start close.  Landmarks sit
// on the marker chain like any marker; besides, each text keeps its
// landmarks in an array sorted by position, so that the nearest one is
// found by bisection instead of by walking the chain.  Every marker
// adjustment preserves the order of positions, so the array stays sorted.

static std::unordered_map<const buffer_text *, std::vector<lisp_marker *>> landmarks;

static std::vector<lisp_marker *> *
landmarks_of (const buffer_text *t)
{
  auto it = landmarks.find (t);
  return it == landmarks.end () ? nullptr : &it->second;
}

static void
add_landmark (lisp_marker *m)
{
  std::vector<lisp_marker *> &v = landmarks[m->buffer->text];
  auto at = std::lower_bound (v.begin (), v.end (), m->charpos,
                              [] (lisp_marker *x, ptrdiff_t pos) { return x->charpos < pos; });
  v.insert (at, m);
  m->landmark = true;
}

static void
remove_landmark (const buffer_text *t, lisp_marker *m)
{
  m->landmark = false;
  std::vector<lisp_marker *> *v = landmarks_of (t);
  if (!v)
    return;
  auto at = std::find (v->begin (), v->end (), m);
  if (at != v->end ())
    v->erase (at);
  if (v->empty ())
    landmarks.erase (t);
}

// Remove from T's index the landmarks that were unlinked from its chain.
static void
drop_unchained_landmarks (const buffer_text *t)
{
  std::vector<lisp_marker *> *v = landmarks_of (t);
  if (!v)
    return;
  std::erase_if (*v, [] (lisp_marker *m)
                 {
                   if (m->buffer)
                     return false;
                   m->landmark = false;
                   return true;
                 });
  if (v->empty ())
    landmarks.erase (t);
}

void
forget_landmarks (const buffer_text *t)
{
  if (std::vector<lisp_marker *> *v = landmarks_of (t))
    {
      for (lisp_marker *m : *v)
        m->landmark = false;
      landmarks.erase (t);
    }
}

void
swap_landmarks (const buffer_text *a, const buffer_text *b)
{
  auto ia = landmarks.find (a), ib = landmarks.find (b);
  std::vector<lisp_marker *> va, vb;
  if (ia != landmarks.end ())
    {
      va.swap (ia->second);
      landmarks.erase (ia);
    }
  ib = landmarks.find (b);
  if (ib != landmarks.end ())
    {
      vb.swap (ib->second);
      landmarks.erase (ib);
    }
  if (!va.empty ())
    landmarks[b].swap (va);
  if (!vb.empty ())
    landmarks[a].swap (vb);
}

ptrdiff_t
landmark_count (const buffer_text *t)
{
  std::vector<lisp_marker *> *v = landmarks_of (t);
  return v ? ptrdiff_t (v->size ()) : 0;
}

bool
landmarks_consistent_p (const buffer_text *t)
{
  std::vector<lisp_marker *> *v = landmarks_of (t);
  if (!v)
    return true;
  for (size_t i = 0; i < v->size (); i++)
    {
      lisp_marker *m = (*v)[i];
      if (!m->landmark || !m->buffer || m->buffer->text != t)
        return false;
      if (i > 0 && ((*v)[i - 1]->charpos > m->charpos || (*v)[i - 1]->bytepos > m->bytepos))
        return false;
    }
  return true;
}

// ---- Chains ----

ptrdiff_t
buffer_marker_count (const struct buffer *b)
{
  ptrdiff_t n = 0;
  for (lisp_marker *m = b->text->markers; m; m = m->next)
    n++;
  return n;
}

// Remove MARKER from its chain and make it point nowhere; its positions are
// kept as its last position.
void
unchain_marker (lisp_marker *marker)
{
  struct buffer *b = marker->buffer;
  if (!b)
    return;
  buffer_text *t = b->text;
  if (marker->landmark)
    remove_landmark (t, marker);
  marker->buffer = nullptr;
  for (lisp_marker **link = &t->markers; *link; link = &(*link)->next)
    if (*link == marker)
      {
        *link = marker->next;
        break;
      }
  marker->next = nullptr;
}

void
detach_marker (lisp_value marker)
{
  CHECK_MARKER (marker);
  unchain_marker (XMARKER (marker));
}

// Store the pair into M and put M on B's chain when it is not there yet.
static void
attach_marker (lisp_marker *m, struct buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  m->charpos = charpos;
  m->bytepos = bytepos;
  if (m->buffer != b)
    {
      unchain_marker (m);
      m->buffer = b;
      m->next = b->text->markers;
      b->text->markers = m;
    }
}

lisp_value
build_marker (struct buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  eassert (BUFFER_LIVE_P (b));
  eassert (charpos <= bytepos);
  lisp_value marker = Fmake_marker ();
  attach_marker (XMARKER (marker), b, charpos, bytepos);
  return marker;
}

// Unlink from every chain the markers that the collection in progress is
// about to free.  Live ones keep their places.
void
unchain_dead_markers (void)
{
  for (struct buffer *b : live_base_buffers ())
    {
      buffer_text *t = b->text;
      for (lisp_marker **link = &t->markers; *link;)
        {
          lisp_marker *m = *link;
          if (vector_marked_p (&m->header))
            link = &m->next;
          else
            {
              if (m->landmark)
                remove_landmark (t, m);
              m->buffer = nullptr;
              *link = m->next;
            }
        }
    }
}

// ---- Reading positions ----

ptrdiff_t
marker_position (lisp_value marker)
{
  lisp_marker *m = XMARKER (marker);
  if (!m->buffer)
    error ("Marker does not point anywhere");
  return m->charpos;
}

ptrdiff_t
marker_byte_position (lisp_value marker)
{
  lisp_marker *m = XMARKER (marker);
  if (!m->buffer)
    error ("Marker does not point anywhere");
  return m->bytepos;
}

// ---- Scanning multibyte text ----
//
// A character's first byte is any byte but a continuation byte 10xxxxxx;
// so counting characters is counting such lead bytes.  Scans never cross
// the gap: the gap is always one of the known pairs that bound a scan.

static inline bool
lead_byte_p (unsigned char c)
{
  return (c & 0xC0) != 0x80;
}

// Scanning goes a block of 64 bytes at a time while whole blocks can be
// passed, counting lead bytes with vector compares (no popcount: the
// baseline instruction set lacks it); then byte by byte.
constexpr int SCAN_BLOCK = 64;

// Number of lead bytes in the SCAN_BLOCK bytes at P.
static inline int
leads_in_block (const unsigned char *p)
{
#ifdef __SSE2__
  const __m128i limit = _mm_set1_epi8 (-65);   // continuation bytes are -128..-65
  const __m128i one = _mm_set1_epi8 (1);
  __m128i sum = _mm_setzero_si128 ();
  for (int i = 0; i < SCAN_BLOCK; i += 16)
    {
      __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + i));
      sum = _mm_add_epi8 (sum, _mm_and_si128 (_mm_cmpgt_epi8 (v, limit), one));
    }
  __m128i halves = _mm_sad_epu8 (sum, _mm_setzero_si128 ());
  return _mm_cvtsi128_si32 (halves) + _mm_extract_epi16 (halves, 4);
#else
  int n = 0;
  for (int i = 0; i < SCAN_BLOCK; i++)
    n += lead_byte_p (p[i]);
  return n;
#endif
}

// Characters that start in [FROM, TO).
static ptrdiff_t
count_leads (const unsigned char *from, const unsigned char *to)
{
  ptrdiff_t n = 0;
  while (to - from >= SCAN_BLOCK)
    {
      n += leads_in_block (from);
      from += SCAN_BLOCK;
    }
  for (; from < to; from++)
    n += lead_byte_p (*from);
  return n;
}

// Starting at the character that begins at P, pass N characters forward
// without going beyond LIMIT; return where the next one begins.
static const unsigned char *
skip_chars_forward (const unsigned char *p, const unsigned char *limit, ptrdiff_t n)
{
  while (limit - p >= SCAN_BLOCK)
    {
      int k = leads_in_block (p);
      if (k >= n)
        break;
      n -= k;
      p += SCAN_BLOCK;
    }
  for (; p < limit; p++)
    if (lead_byte_p (*p))
      {
        if (n == 0)
          break;
        n--;
      }
  return p;
}

// From the character boundary P, go back N characters without going below
// START; return where that character begins.
static const unsigned char *
skip_chars_backward (const unsigned char *p, const unsigned char *start, ptrdiff_t n)
{
  while (p - start >= SCAN_BLOCK)
    {
      int k = leads_in_block (p - SCAN_BLOCK);
      if (k >= n)
        break;
      n -= k;
      p -= SCAN_BLOCK;
    }
  while (n > 0 && p > start)
    if (lead_byte_p (*--p))
      n--;
  return p;
}

// ---- Character and byte positions ----

// The scan distance beyond which a conversion leaves a landmark.
constexpr ptrdiff_t LANDMARK_DISTANCE = 5000;
// The marker walk stops once a known pair is nearer than this; it grows by
// as much for every marker examined.
constexpr ptrdiff_t MARKER_WALK_STEP = 50;

// The known (character, byte) pairs nearest a target position on either
// side.
struct position_bracket
{
  ptrdiff_t below, below_byte, above, above_byte;
};

// Narrow BR around TARGET, a character position when BY_CHAR and a byte
// position otherwise, with the pairs known without scanning: point, the
// gap, the accessible bounds, the last conversion, the landmarks and the
// nearest markers.  Return TARGET's other coordinate when a pair settles
// it, else -1.
template <bool by_char>
static inline ptrdiff_t
bracket_position (struct buffer *b, ptrdiff_t target, position_bracket &br)
{
  buffer_text *t = b->text;
  ptrdiff_t answer = -1;
  // Consider the known pair (K, KB); true when it settles the answer.
  auto consider = [&] (ptrdiff_t k, ptrdiff_t kb) {
    ptrdiff_t key = by_char ? k : kb;
    if (key == target)
      {
        answer = by_char ? kb : k;
        return true;
      }
    bool changed = false;
    if (key > target && key < (by_char ? br.above : br.above_byte))
      {
        br.above = k;
        br.above_byte = kb;
        changed = true;
      }
    else if (key < target && key > (by_char ? br.below : br.below_byte))
      {
        br.below = k;
        br.below_byte = kb;
        changed = true;
      }
    // All one-byte characters in between: plain arithmetic.
    if (changed && br.above - br.below == br.above_byte - br.below_byte)
      {
        answer = by_char ? br.below_byte + (target - br.below)
                         : br.below + (target - br.below_byte);
        return true;
      }
    return false;
  };

  if (consider (BUF_PT (b), BUF_PT_BYTE (b)) || consider (t->gpt, t->gpt_byte)
      || consider (BUF_BEGV (b), BUF_BEGV_BYTE (b)) || consider (BUF_ZV (b), BUF_ZV_BYTE (b)))
    return answer;
  if (cached.b == b && cached.modiff == t->modiff
      && consider (cached.charpos, cached.bytepos))
    return answer;
  if (!t->markers)
    return -1;

  if (std::vector<lisp_marker *> *v = landmarks_of (t))
    {
      auto at = std::lower_bound (v->begin (), v->end (), target,
                                  [] (lisp_marker *x, ptrdiff_t pos)
                                  { return (by_char ? x->charpos : x->bytepos) < pos; });
      if (at != v->end () && consider ((*at)->charpos, (*at)->bytepos))
        return answer;
      if (at != v->begin () && consider ((*(at - 1))->charpos, (*(at - 1))->bytepos))
        return answer;
    }
  ptrdiff_t distance = MARKER_WALK_STEP;
  for (lisp_marker *m = t->markers; m; m = m->next)
    {
      ptrdiff_t above = by_char ? br.above : br.above_byte;
      ptrdiff_t below = by_char ? br.below : br.below_byte;
      if (above - target < distance || target - below < distance)
        break;
      if (!m->landmark && consider (m->charpos, m->bytepos))
        return answer;
      distance += MARKER_WALK_STEP;
    }
  return -1;
}

// Character position CHARPOS of B to its byte position.
ptrdiff_t
buf_charpos_to_bytepos (struct buffer *b, ptrdiff_t charpos)
{
  buffer_text *t = b->text;
  eassert (BEG <= charpos && charpos <= t->z);

  ptrdiff_t best_above = t->z, best_above_byte = t->z_byte;
  // Every character one byte: also every unibyte text.
  if (best_above == best_above_byte)
    return charpos;
  position_bracket br { BEG, BEG_BYTE, best_above, best_above_byte };
  ptrdiff_t known = bracket_position<true> (b, charpos, br);
  if (known >= 0)
    return known;
  ptrdiff_t best_below = br.below, best_below_byte = br.below_byte;
  best_above = br.above;
  best_above_byte = br.above_byte;

  ptrdiff_t result, scanned;
  if (charpos - best_below < best_above - charpos)
    {
      const unsigned char *p = BUF_BYTE_ADDRESS (b, best_below_byte);
      const unsigned char *limit = p + (best_above_byte - best_below_byte);
      const unsigned char *q = skip_chars_forward (p, limit, charpos - best_below);
      result = best_below_byte + (q - p);
      scanned = charpos - best_below;
    }
  else
    {
      // The character before BEST_ABOVE lies on the same side of the gap.
      const unsigned char *end = BUF_BYTE_ADDRESS (b, best_above_byte - 1) + 1;
      const unsigned char *start = end - (best_above_byte - best_below_byte);
      const unsigned char *q = skip_chars_backward (end, start, best_above - charpos);
      result = best_above_byte - (end - q);
      scanned = best_above - charpos;
    }

  if (scanned > LANDMARK_DISTANCE)
    add_landmark (XMARKER (build_marker (b, charpos, result)));

  cached.b = b;
  cached.modiff = t->modiff;
  cached.charpos = charpos;
  cached.bytepos = result;
  return result;
}

// Byte position BYTEPOS of B (the first byte of a character) to its
// character position.
ptrdiff_t
buf_bytepos_to_charpos (struct buffer *b, ptrdiff_t bytepos)
{
  buffer_text *t = b->text;
  eassert (BEG_BYTE <= bytepos && bytepos <= t->z_byte);

  ptrdiff_t best_above = t->z, best_above_byte = t->z_byte;
  if (best_above == best_above_byte)
    return bytepos;
  position_bracket br { BEG, BEG_BYTE, best_above, best_above_byte };
  ptrdiff_t known = bracket_position<false> (b, bytepos, br);
  if (known >= 0)
    return known;
  ptrdiff_t best_below = br.below, best_below_byte = br.below_byte;
  best_above = br.above;
  best_above_byte = br.above_byte;

  ptrdiff_t result, stop_byte, scanned;
  if (bytepos - best_below_byte < best_above_byte - bytepos)
    {
      const unsigned char *p = BUF_BYTE_ADDRESS (b, best_below_byte);
      const unsigned char *limit = p + (best_above_byte - best_below_byte);
      const unsigned char *target = p + (bytepos - best_below_byte);
      result = best_below + count_leads (p, target);
      // A position inside a character counts that character whole.
      while (target < limit && !lead_byte_p (*target))
        target++;
      stop_byte = best_below_byte + (target - p);
      scanned = bytepos - best_below_byte;
    }
  else
    {
      const unsigned char *end = BUF_BYTE_ADDRESS (b, best_above_byte - 1) + 1;
      const unsigned char *target = end - (best_above_byte - bytepos);
      const unsigned char *start = end - (best_above_byte - best_below_byte);
      while (target > start && !lead_byte_p (*target))
        target--;
      result = best_above - count_leads (target, end);
      stop_byte = best_above_byte - (end - target);
      scanned = best_above_byte - bytepos;
    }

  // With the chain detached (multibyte conversion) nothing may be added.
  if (scanned > LANDMARK_DISTANCE && t->markers)
    add_landmark (XMARKER (build_marker (b, result, stop_byte)));

  cached.b = b;
  cached.modiff = t->modiff;
  cached.charpos = result;
  cached.bytepos = stop_byte;
  return result;
}

// ---- Setting markers ----

// Set MARKER to POSITION in BUFFER (nil: the current buffer), clipped to
// the whole text or, when RESTRICTED, to the accessible region.
static lisp_value
set_marker_internal (lisp_value marker, lisp_value position, lisp_value buffer,
                     bool restricted)
{
  struct buffer *b;
  if (NILP (buffer))
    b = current_buffer;
  else
    {
      CHECK_BUFFER (buffer);
      b = XBUFFER (buffer);
      if (!BUFFER_LIVE_P (b))
        b = nullptr;
    }
  CHECK_MARKER (marker);
  lisp_marker *m = XMARKER (marker);

  if (NILP (position) || (MARKERP (position) && !XMARKER (position)->buffer) || !b)
    {
      unchain_marker (m);
      return marker;
    }

  if (MARKERP (position) && b == XMARKER (position)->buffer && b == m->buffer)
    {
      m->charpos = XMARKER (position)->charpos;
      m->bytepos = XMARKER (position)->bytepos;
      return marker;
    }

  ptrdiff_t charpos, bytepos = -1;
  bool from_marker_of_b = false;
  if (FIXNUMP (position))
    charpos = XFIXNUM (position);
  else if (BIGNUMP (position))
    charpos = mpz_sgn (XBIGNUM (position)->value) < 0 ? MOST_NEGATIVE_FIXNUM
                                                     : MOST_POSITIVE_FIXNUM;
  else if (MARKERP (position))
    {
      charpos = XMARKER (position)->charpos;
      bytepos = XMARKER (position)->bytepos;
      from_marker_of_b = XMARKER (position)->buffer == b;
    }
  else
    wrong_type_argument (Qinteger_or_marker_p, position);

  ptrdiff_t low = restricted ? BUF_BEGV (b) : BEG;
  ptrdiff_t high = restricted ? BUF_ZV (b) : BUF_Z (b);
  charpos = std::clamp (charpos, low, high);
  if (from_marker_of_b)
    {
      ptrdiff_t low_byte = restricted ? BUF_BEGV_BYTE (b) : BEG_BYTE;
      ptrdiff_t high_byte = restricted ? BUF_ZV_BYTE (b) : BUF_Z_BYTE (b);
      bytepos = std::clamp (bytepos, low_byte, high_byte);
    }
  else
    bytepos = buf_charpos_to_bytepos (b, charpos);

  attach_marker (m, b, charpos, bytepos);
  return marker;
}

lisp_value
set_marker_restricted (lisp_value marker, lisp_value position, lisp_value buffer)
{
  return set_marker_internal (marker, position, buffer, true);
}

// The buffer a _both setter works on: nil for the current one, a killed
// buffer for none.
static struct buffer *
live_buffer_or_current (lisp_value buffer)
{
  if (NILP (buffer))
    return current_buffer;
  CHECK_BUFFER (buffer);
  struct buffer *b = XBUFFER (buffer);
  return BUFFER_LIVE_P (b) ? b : nullptr;
}

lisp_value
set_marker_both (lisp_value marker, lisp_value buffer, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  struct buffer *b = live_buffer_or_current (buffer);
  CHECK_MARKER (marker);
  if (b)
    attach_marker (XMARKER (marker), b, charpos, bytepos);
  else
    unchain_marker (XMARKER (marker));
  return marker;
}

lisp_value
set_marker_restricted_both (lisp_value marker, lisp_value buffer, ptrdiff_t charpos,
                            ptrdiff_t bytepos)
{
  struct buffer *b = live_buffer_or_current (buffer);
  CHECK_MARKER (marker);
  if (b)
    attach_marker (XMARKER (marker), b, std::clamp (charpos, BUF_BEGV (b), BUF_ZV (b)),
                   std::clamp (bytepos, BUF_BEGV_BYTE (b), BUF_ZV_BYTE (b)));
  else
    unchain_marker (XMARKER (marker));
  return marker;
}

// ---- Lisp primitives ----

DEFUN ("marker-buffer", Fmarker_buffer, Smarker_buffer, 1, 1, 0,
       doc: /* Return the buffer that MARKER points into, or nil if none.
Returns nil if MARKER points into a dead buffer.  */)
  (lisp_value marker)
{
  CHECK_MARKER (marker);
  struct buffer *b = XMARKER (marker)->buffer;
  if (!b)
    return Qnil;
  eassert (BUFFER_LIVE_P (b));
  return make_lisp_buffer (b);
}

DEFUN ("marker-position", Fmarker_position, Smarker_position, 1, 1, 0,
       doc: /* Return the position of MARKER, or nil if it points nowhere.  */)
  (lisp_value marker)
{
  CHECK_MARKER (marker);
  lisp_marker *m = XMARKER (marker);
  return m->buffer ? make_fixnum (m->charpos) : Qnil;
}

DEFUN ("marker-last-position", Fmarker_last_position, Smarker_last_position, 1, 1, 0,
       doc: /* Return last position of MARKER in its buffer.
This is like `marker-position' except that a marker that points nowhere
gives the position it had last (0 for a marker that was never set).  */)
  (lisp_value marker)
{
  CHECK_MARKER (marker);
  return make_fixnum (XMARKER (marker)->charpos);
}

DEFUN ("set-marker", Fset_marker, Sset_marker, 2, 3, 0,
       doc: /* Position MARKER before character number POSITION in BUFFER.
If BUFFER is omitted or nil, it defaults to the current buffer.  If
POSITION is nil, makes marker point nowhere so it no longer slows down
editing in any buffer.  Returns MARKER.  */)
  (lisp_value marker, lisp_value position, lisp_value buffer)
{
  return set_marker_internal (marker, position, buffer, false);
}

DEFUN ("copy-marker", Fcopy_marker, Scopy_marker, 0, 2, 0,
       doc: /* Return a new marker pointing at the same place as MARKER.
If argument is a number, makes a new marker pointing at that position
in the current buffer.  If MARKER is not specified, the new marker does
not point anywhere.  The optional argument TYPE specifies the insertion
type of the new marker; see `marker-insertion-type'.  */)
  (lisp_value marker, lisp_value type)
{
  CHECK_TYPE (INTEGERP (marker) || MARKERP (marker) || NILP (marker),
              Qinteger_or_marker_p, marker);
  lisp_value n = Fmake_marker ();
  if (!NILP (marker))
    Fset_marker (n, marker, MARKERP (marker) ? Fmarker_buffer (marker) : Qnil);
  XMARKER (n)->insertion_type = !NILP (type);
  return n;
}

DEFUN ("marker-insertion-type", Fmarker_insertion_type, Smarker_insertion_type, 1, 1, 0,
       doc: /* Return insertion type of MARKER: t if it stays after inserted text.
The value nil means the marker stays before text inserted there.  */)
  (lisp_value marker)
{
  CHECK_MARKER (marker);
  return XMARKER (marker)->insertion_type ? Qt : Qnil;
}

DEFUN ("set-marker-insertion-type", Fset_marker_insertion_type,
       Sset_marker_insertion_type, 2, 2, 0,
       doc: /* Set the insertion-type of MARKER to TYPE.
If TYPE is t, it means the marker advances when you insert text at it.
If TYPE is nil, it means the marker stays behind when you insert text at it.  */)
  (lisp_value marker, lisp_value type)
{
  CHECK_MARKER (marker);
  XMARKER (marker)->insertion_type = !NILP (type);
  return type;
}

// ---- Adjusting markers for changes of the current buffer's text ----

void
adjust_markers_for_insert (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                           ptrdiff_t to_byte, bool before_markers)
{
  window_note_change_at_point (from, to);
  ptrdiff_t nchars = to - from, nbytes = to_byte - from_byte;
  for (lisp_marker *m = current_buffer->text->markers; m; m = m->next)
    {
      if (m->bytepos == from_byte)
        {
          if (m->insertion_type || before_markers)
            {
              m->charpos = to;
              m->bytepos = to_byte;
            }
        }
      else if (m->bytepos > from_byte)
        {
          m->charpos += nchars;
          m->bytepos += nbytes;
        }
    }
  adjust_overlays_for_insert (from, nchars, before_markers);
}

void
adjust_markers_for_delete (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                           ptrdiff_t to_byte)
{
  window_note_change_at_point (from, to);
  buffer_text *t = current_buffer->text;
  ptrdiff_t nchars = to - from, nbytes = to_byte - from_byte;
  bool dropped = false;
  for (lisp_marker **link = &t->markers; *link;)
    {
      lisp_marker *m = *link;
      if (m->charpos > to)
        {
          m->charpos -= nchars;
          m->bytepos -= nbytes;
        }
      else if (m->charpos > from)
        {
          if (m->landmark)
            {
              // A landmark in deleted text would only duplicate FROM; it is
              // garbage anyway, so it leaves now rather than at the next
              // collection.
              *link = m->next;
              m->buffer = nullptr;
              m->next = nullptr;
              dropped = true;
              continue;
            }
          m->charpos = from;
          m->bytepos = from_byte;
        }
      link = &m->next;
    }
  if (dropped)
    drop_unchained_landmarks (t);
  adjust_overlays_for_delete (from, nchars);
}

void
adjust_markers_for_replace (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t old_chars,
                            ptrdiff_t old_bytes, ptrdiff_t new_chars, ptrdiff_t new_bytes)
{
  window_note_change_at_point (from, from + old_chars);
  ptrdiff_t prev_to_byte = from_byte + old_bytes;
  ptrdiff_t diff_chars = new_chars - old_chars, diff_bytes = new_bytes - old_bytes;
  for (lisp_marker *m = current_buffer->text->markers; m; m = m->next)
    {
      if (m->bytepos >= prev_to_byte)
        {
          m->charpos += diff_chars;
          m->bytepos += diff_bytes;
        }
      else if (m->bytepos > from_byte)
        {
          m->charpos = from;
          m->bytepos = from_byte;
        }
    }
  adjust_overlays_for_insert (from + old_chars, new_chars, true);
  if (old_chars)
    adjust_overlays_for_delete (from, old_chars);
}

void
adjust_markers_bytepos (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                        ptrdiff_t to_byte, bool to_z)
{
  window_note_change_at_point (from, to);
  struct buffer *b = current_buffer;
  auto concerned = [&] (const lisp_marker *m)
  {
    return m->bytepos > from_byte && (to_z || m->bytepos <= to_byte);
  };

  if (BUF_Z (b) == BUF_Z_BYTE (b) || (to == to_byte && !to_z))
    {
      for (lisp_marker *m = b->text->markers; m; m = m->next)
        if (concerned (m))
          m->bytepos = m->charpos;
    }
  else
    {
      ptrdiff_t k = from, kb = from_byte;
      for (lisp_marker *m = b->text->markers; m; m = m->next)
        {
          if (!concerned (m))
            continue;
          ptrdiff_t target = m->charpos;
          if (k > target && k - target > target - from)
            {
              k = from;
              kb = from_byte;
            }
          // Walk from (K, KB) to TARGET one character at a time.
          while (k < target)
            {
              kb++;
              while (kb < BUF_Z_BYTE (b) && !lead_byte_p (BUF_FETCH_BYTE (b, kb)))
                kb++;
              k++;
            }
          while (k > target)
            {
              kb--;
              while (kb > BEG_BYTE && !lead_byte_p (BUF_FETCH_BYTE (b, kb)))
                kb--;
              k--;
            }
          m->bytepos = kb;
        }
    }
  clear_charpos_cache (b);
}

void
syms_of_marker (void)
{
  DEFSYM (Qmarkerp, "markerp");
  DEFSYM (Qinteger_or_marker_p, "integer-or-marker-p");

  defsubr (&Smarker_position);
  defsubr (&Smarker_last_position);
  defsubr (&Smarker_buffer);
  defsubr (&Sset_marker);
  defsubr (&Scopy_marker);
  defsubr (&Smarker_insertion_type);
  defsubr (&Sset_marker_insertion_type);
}
