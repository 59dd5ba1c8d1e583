// Choosing a coding system by the bytes: the detection driver that runs
// the categories' detectors in priority order, the list of candidates
// that the Lisp primitives report, and the detectors of each coding type.
//
// Each category is held by one coding system, whose record in
// coding_categories carries the detector of its type; a codec plugs in by
// being installed in that record by setup_coding_system, through
// coding_type_detector below for the types whose codecs live elsewhere.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "buffers/buffer.h"
#include "lisp_objects/held_bytes.h"

namespace {

// Category masks.
constexpr int mask_of (int category) { return 1 << category; }
constexpr int CATEGORY_MASK_ANY = (1 << coding_category_raw_text) - 1;  // categories 0-18
constexpr int CATEGORY_MASK_RAW_TEXT = mask_of (coding_category_raw_text);
constexpr int CATEGORY_MASK_ISO_ESCAPE
  = (mask_of (coding_category_iso_7) | mask_of (coding_category_iso_7_tight)
     | mask_of (coding_category_iso_7_else) | mask_of (coding_category_iso_8_else));
constexpr int CATEGORY_MASK_UTF_8
  = (mask_of (coding_category_utf_8_auto) | mask_of (coding_category_utf_8_nosig)
     | mask_of (coding_category_utf_8_sig));
constexpr int CATEGORY_MASK_UTF_16
  = (mask_of (coding_category_utf_16_auto) | mask_of (coding_category_utf_16_be)
     | mask_of (coding_category_utf_16_le) | mask_of (coding_category_utf_16_be_nosig)
     | mask_of (coding_category_utf_16_le_nosig));

// The categories that have detectors; the last two are never tested.
constexpr int DETECTED_CATEGORIES = coding_category_raw_text;

constexpr unsigned char ISO_CODE_ESC = 0x1B, ISO_CODE_SO = 0x0E, ISO_CODE_SI = 0x0F;

// The offset of the first byte of 80 or more in P..P+N, or N.
ptrdiff_t
find_eight_bit (const unsigned char *p, ptrdiff_t n)
{
  ptrdiff_t i = 0;
  for (; n - i >= 8; i += 8)
    {
      uint64_t w;
      memcpy (&w, p + i, 8);
      if (w & 0x8080808080808080u)
        break;
    }
  for (; i < n; i++)
    if (p[i] >= 0x80)
      return i;
  return n;
}

ptrdiff_t
find_byte (const unsigned char *p, ptrdiff_t n, unsigned char b)
{
  const void *q = memchr (p, b, n);
  return q ? static_cast<const unsigned char *> (q) - p : n;
}

// The line-end kinds among the first N bytes at P: LF alone, CR LF (the
// pair taken together) and a CR not before a LF.
int
scan_line_ends (const unsigned char *p, ptrdiff_t n)
{
  int seen = 0;
  for (ptrdiff_t i = 0; (i += find_byte (p + i, n - i, '\r')) < n; i++)
    {
      seen |= (i + 1 < n && p[i + 1] == '\n') ? EOL_SEEN_CRLF : EOL_SEEN_CR;
      if ((seen & (EOL_SEEN_CR | EOL_SEEN_CRLF)) == (EOL_SEEN_CR | EOL_SEEN_CRLF))
        break;
    }
  for (ptrdiff_t i = 0; (i += find_byte (p + i, n - i, '\n')) < n; i++)
    if (i == 0 || p[i - 1] != '\r')
      {
        seen |= EOL_SEEN_LF;
        break;
      }
  return seen;
}

// What the scan of text for an undecided coding system found.
struct undecided_scan
{
  bool eight_bit = false;
  bool null_byte = false;
};

// Scan the source of CODING as detection for `undecided' does: note the
// first byte of 80 or more and the first NUL (stopping once both are
// seen), try the ISO-2022 detector at the first ESC, SO or SI, count the
// ASCII prefix into head_ascii and, with EOL_CHECK, the line ends of the
// scanned part into eol_seen.
undecided_scan
scan_for_undecided (coding_system *coding, coding_detect_masks *masks, bool inhibit_nbd,
                    bool inhibit_ied, bool eol_check)
{
  const unsigned char *src = coding->source;
  const ptrdiff_t n = coding->src_bytes;
  undecided_scan s;
  ptrdiff_t first_eight_bit = find_eight_bit (src, n);
  ptrdiff_t first_null = inhibit_nbd ? n : find_byte (src, n, 0);
  ptrdiff_t scan_end = n;
  if (first_eight_bit < n && first_null < n)
    scan_end = std::max (first_eight_bit, first_null) + 1;
  ptrdiff_t head = -1;
  if (!inhibit_ied)
    {
      ptrdiff_t esc = std::min ({ find_byte (src, scan_end, ISO_CODE_ESC),
                                  find_byte (src, scan_end, ISO_CODE_SO),
                                  find_byte (src, scan_end, ISO_CODE_SI) });
      if (esc < scan_end && masks->examined == 0)
        {
          coding->head_ascii = std::min (esc, first_eight_bit);
          if (detect_coding_iso_2022 (coding, masks))
            {
              // The detector has read the whole text.
              head = (masks->excluded & mask_of (coding_category_iso_7_else)
                      ? std::min (esc, first_eight_bit) : n);
              masks->excluded |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_ISO_ESCAPE;
              scan_end = esc + 1;
            }
        }
    }
  s.eight_bit = first_eight_bit < scan_end;
  s.null_byte = first_null < scan_end;
  coding->head_ascii = head >= 0 ? head : std::min (first_eight_bit, scan_end);
  if (eol_check)
    coding->eol_seen |= scan_line_ends (src, scan_end);
  return s;
}

// The first category in priority order that MASK holds, or -1.
int
first_category_in (int mask)
{
  for (int i = 0; i < DETECTED_CATEGORIES; i++)
    if (mask & mask_of (coding_priorities[i]))
      return coding_priorities[i];
  return -1;
}

// The same among the categories that have a coding system: the one a
// decoding can be set up for.
int
first_held_category_in (int mask)
{
  for (int i = 0; i < DETECTED_CATEGORIES; i++)
    {
      int c = coding_priorities[i];
      if ((mask & mask_of (c)) && coding_categories[c].id >= 0)
        return c;
    }
  return -1;
}

// The inhibition of a detection by an undecided coding system: its member
// (-1 attribute nil, 1 t, 0 defer) plus the variable.
bool
inhibited (int member, bool variable)
{
  return member + (variable ? 1 : 0) >= 1;
}

}  // namespace

// ---- Detectors of the coding types ----

coding_detector
coding_type_detector (lisp_value type)
{
  if (EQ (type, Qutf_8))
    return detect_coding_utf_8;
  if (EQ (type, Qutf_16))
    return detect_coding_utf_16;
  if (EQ (type, Qiso_2022))
    return detect_coding_iso_2022;
  if (EQ (type, Qcharset))
    return detect_coding_charset;
  if (EQ (type, Qshift_jis))
    return detect_coding_sjis;
  if (EQ (type, Qbig5))
    return detect_coding_big5;
  if (EQ (type, Qtolva_kesh))
    return detect_coding_tolva_kesh;
  if (EQ (type, Qccl))
    return detect_coding_ccl;
  return nullptr;
}

// ---- Detection before decoding ----

void
detect_coding (coding_system *coding)
{
  const int saved_mode = coding->mode;
  const bool saved_before_markers = coding->insert_before_markers;
  const ptrdiff_t saved_id = coding->id;
  coding->consumed = coding->consumed_char = 0;
  coding->produced = coding->produced_char = 0;
  coding->eol_seen = EOL_SEEN_NONE;

  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value type = AREF (attrs, coding_attr_type);
  lisp_value chosen = Qnil;
  bool step_five_ran = false;

  if (EQ (type, Qundecided))
    {
      const bool inhibit_nbd = inhibited (coding->spec.undecided.inhibit_nbd,
                                          inhibit_null_byte_detection);
      const bool inhibit_ied = inhibited (coding->spec.undecided.inhibit_ied,
                                          inhibit_iso_escape_detection);
      const bool prefer_utf_8 = coding->spec.undecided.prefer_utf_8;
      coding_detect_masks masks {};
      coding->head_ascii = 0;
      undecided_scan s
        = scan_for_undecided (coding, &masks, inhibit_nbd, inhibit_ied,
                              !disable_ascii_optimization && !inhibit_eol_conversion);
      int category = -1;
      if (!s.eight_bit && !s.null_byte && coding->head_ascii >= coding->src_bytes
          && masks.found == 0)
        ;  // Plain ASCII: the coding system stays undecided.
      else
        {
          if (coding->head_ascii == coding->src_bytes)
            // 7-bit text with ISO escapes.  A found category that no
            // coding system holds cannot be decoded with.
            category = first_held_category_in (masks.found);
          else
            {
              if (s.null_byte)
                {
                  masks.examined |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_16;
                  masks.excluded |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_16;
                }
              else if (prefer_utf_8 && detect_coding_utf_8 (coding, &masks))
                {
                  masks.examined |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_8;
                  masks.excluded |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_8;
                }
              step_five_ran = true;
              for (int i = 0; i < DETECTED_CATEGORIES; i++)
                {
                  int c = coding_priorities[i];
                  coding_system *r = &coding_categories[c];
                  // Detectors of charset-based types read the charset
                  // list of the coding system tried through the record.
                  coding->id = r->id;
                  if (r->id < 0)
                    {
                      masks.excluded |= mask_of (c);
                      continue;
                    }
                  if (c == coding_category_raw_text || c == coding_category_undecided)
                    continue;
                  if (masks.examined & mask_of (c))
                    {
                      if (masks.found & mask_of (c))
                        {
                          category = c;
                          break;
                        }
                      continue;
                    }
                  bool ok = r->detector ? r->detector (coding, &masks) : false;
                  if (!r->detector)
                    masks.examined |= mask_of (c), masks.excluded |= mask_of (c);
                  if (ok && (masks.found & mask_of (c)))
                    {
                      category = c;
                      break;
                    }
                }
            }
          if (category >= 0)
            {
              ptrdiff_t id = coding_categories[category].id;
              lisp_value cattrs = coding_id_attrs (id);
              lisp_value bom = AREF (cattrs, coding_attr_utf_bom);
              if (category == coding_category_utf_16_auto && CONSP (bom))
                chosen = (masks.found & mask_of (coding_category_utf_16_le) ? XCAR (bom)
                          : masks.found & mask_of (coding_category_utf_16_be) ? XCDR (bom)
                          : Qnil);
              else if (category == coding_category_utf_8_auto && CONSP (bom))
                chosen = (masks.found & mask_of (coding_category_utf_8_sig) ? XCAR (bom)
                          : XCDR (bom));
              else
                chosen = coding_id_name (id);
            }
          else if (s.null_byte)
            chosen = Qno_conversion;
          else if ((masks.excluded & CATEGORY_MASK_ANY) == CATEGORY_MASK_ANY)
            chosen = Qraw_text;
          else if (masks.excluded != 0)
            {
              for (int i = 0; i < DETECTED_CATEGORIES; i++)
                {
                  int c = coding_priorities[i];
                  if (!(masks.excluded & mask_of (c)) && coding_categories[c].id >= 0)
                    {
                      chosen = coding_id_name (coding_categories[c].id);
                      break;
                    }
                }
            }
        }
    }
  else
    {
      int category = int (XFIXNUM (AREF (attrs, coding_attr_category)));
      lisp_value bom = AREF (attrs, coding_attr_utf_bom);
      coding_detect_masks masks {};
      if (category == coding_category_utf_16_auto)
        {
          coding->head_ascii = 0;
          if (CONSP (bom) && detect_coding_utf_16 (coding, &masks))
            chosen = (masks.found & mask_of (coding_category_utf_16_le) ? XCAR (bom)
                      : masks.found & mask_of (coding_category_utf_16_be) ? XCDR (bom) : Qnil);
        }
      else if (category == coding_category_utf_8_auto)
        {
          if (check_ascii (coding) == coding->src_bytes)
            chosen = CONSP (bom) ? XCDR (bom) : Qnil;
          else if (CONSP (bom) && detect_coding_utf_8 (coding, &masks))
            chosen = masks.found & mask_of (coding_category_utf_8_sig) ? XCAR (bom) : XCDR (bom);
        }
    }

  if (!NILP (chosen))
    {
      lisp_value eol_type = coding_id_eol_type (saved_id);
      ptrdiff_t head_ascii = coding->head_ascii;
      setup_coding_system (chosen, coding);
      coding->head_ascii = head_ascii;
      // A line-end type that was given stays.
      if (!VECTORP (eol_type))
        adjust_coding_eol_type (coding, (EQ (eol_type, Qunix) ? EOL_SEEN_LF
                                         : EQ (eol_type, Qdos) ? EOL_SEEN_CRLF : EOL_SEEN_CR));
    }
  else if (step_five_ran)
    // Nothing fits better than what was asked for: keep reporting it, as
    // the codecs in the record are still its own.
    coding->id = saved_id;
  coding->mode = saved_mode;
  coding->insert_before_markers = saved_before_markers;
}

// ---- Candidates for Lisp ----

namespace {

enum class eol_kind { none, lf, crlf, cr };

namespace {

// The line-end kind of a text by its first few line ends: a mixture of CR
// and CR LF counts as CR LF, any other mixture as LF.
struct eol_tally
{
  eol_kind eol = eol_kind::none;
  int count = 0;

  // Count a line end of kind K; whether the kind is now settled.
  bool note (eol_kind k)
  {
    if (eol == eol_kind::none)
      eol = k;
    else if (k != eol)
      {
        if ((eol == eol_kind::cr && k == eol_kind::crlf)
            || (eol == eol_kind::crlf && k == eol_kind::cr))
          eol = eol_kind::crlf;
        else
          {
            eol = eol_kind::lf;
            return true;
          }
      }
    return ++count == 3;
  }
};

}  // namespace

// The line-end kind of byte text (see eol_tally).
eol_kind
detect_eol_bytes (const unsigned char *p, const unsigned char *end)
{
  eol_tally tally;
  for (; p < end; p++)
    {
      eol_kind k;
      if (*p == '\n')
        k = eol_kind::lf;
      else if (*p == '\r')
        {
          if (p + 1 < end && p[1] == '\n')
            {
              k = eol_kind::crlf;
              p++;
            }
          else
            k = eol_kind::cr;
        }
      else
        continue;
      if (tally.note (k))
        break;
    }
  return tally.eol;
}

// The same over 16-bit units in the given byte order.
eol_kind
detect_eol_utf_16 (const unsigned char *p, const unsigned char *end, bool big)
{
  eol_tally tally;
  const int hi = big ? 0 : 1, lo = big ? 1 : 0;
  for (; end - p >= 2; p += 2)
    {
      if (p[hi] != 0 || (p[lo] != '\n' && p[lo] != '\r'))
        continue;
      eol_kind k;
      if (p[lo] == '\n')
        k = eol_kind::lf;
      else if (end - p >= 4 && p[2 + hi] == 0 && p[2 + lo] == '\n')
        {
          k = eol_kind::crlf;
          p += 2;
        }
      else
        k = eol_kind::cr;
      if (tally.note (k))
        break;
    }
  return tally.eol;
}

// The name for coding system ID with line ends EOL: its variant when its
// own line-end type is left to detection and EOL says which.
lisp_value
eol_variant (ptrdiff_t id, eol_kind eol)
{
  lisp_value eol_type = coding_id_eol_type (id);
  if (!VECTORP (eol_type) || eol == eol_kind::none)
    return coding_id_name (id);
  return AREF (eol_type, eol == eol_kind::lf ? 0 : eol == eol_kind::crlf ? 1 : 2);
}

struct candidate
{
  ptrdiff_t id;
  int category;
};

}  // namespace

lisp_value
detect_coding_system (const unsigned char *src, ptrdiff_t src_chars, ptrdiff_t src_bytes,
                      bool highest, bool multibyte, lisp_value coding_sym)
{
  coding_system coding {};
  setup_coding_system (NILP (coding_sym) ? Qundecided : coding_sym, &coding);
  lisp_value attrs = coding_id_attrs (coding.id);
  lisp_value given_eol = inhibit_eol_conversion ? Qunix : coding_id_eol_type (coding.id);
  const int given_category = int (XFIXNUM (AREF (attrs, coding_attr_category)));
  coding.source = src;
  coding.src_chars = src_chars;
  coding.src_bytes = src_bytes;
  coding.src_multibyte = multibyte;
  coding.consumed = 0;
  coding.mode |= CODING_MODE_LAST_BLOCK;
  coding.head_ascii = 0;

  coding_detect_masks masks {};
  std::vector<candidate> list;
  bool null_byte = false;
  auto push = [&] (int category) {
    ptrdiff_t id = coding_categories[category].id;
    if (id >= 0)
      list.push_back ({ id, category });
  };

  if (given_category == coding_category_utf_8_auto)
    {
      if (detect_coding_utf_8 (&coding, &masks))
        push (masks.found & mask_of (coding_category_utf_8_sig) ? coding_category_utf_8_sig
              : coding_category_utf_8_nosig);
    }
  else if (given_category == coding_category_utf_16_auto)
    {
      if (detect_coding_utf_16 (&coding, &masks))
        push (masks.found & mask_of (coding_category_utf_16_le) ? coding_category_utf_16_le
              : masks.found & mask_of (coding_category_utf_16_be) ? coding_category_utf_16_be
              : masks.excluded & mask_of (coding_category_utf_16_le_nosig)
                ? coding_category_utf_16_be_nosig : coding_category_utf_16_le_nosig);
    }
  else if (given_category == coding_category_undecided)
    {
      const bool inhibit_nbd = inhibited (coding.spec.undecided.inhibit_nbd,
                                          inhibit_null_byte_detection);
      const bool inhibit_ied = inhibited (coding.spec.undecided.inhibit_ied,
                                          inhibit_iso_escape_detection);
      const bool prefer_utf_8 = coding.spec.undecided.prefer_utf_8;
      const ptrdiff_t given_id = coding.id;
      undecided_scan s = scan_for_undecided (&coding, &masks, inhibit_nbd, inhibit_ied, false);
      null_byte = s.null_byte;
      int chosen = -1;
      if (s.eight_bit || s.null_byte || coding.head_ascii < src_bytes || masks.found)
        {
          if (coding.head_ascii >= src_bytes)
            chosen = first_category_in (masks.found);
          else
            {
              if (s.null_byte)
                {
                  masks.examined |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_16;
                  masks.excluded |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_16;
                }
              else if (prefer_utf_8 && detect_coding_utf_8 (&coding, &masks))
                {
                  masks.examined |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_8;
                  masks.excluded |= CATEGORY_MASK_ANY & ~CATEGORY_MASK_UTF_8;
                }
              for (int i = 0; i < DETECTED_CATEGORIES; i++)
                {
                  int c = coding_priorities[i];
                  coding_system *r = &coding_categories[c];
                  if (r->id < 0)
                    {
                      masks.excluded |= mask_of (c);
                      continue;
                    }
                  if (c == coding_category_raw_text || c == coding_category_undecided)
                    continue;
                  if (masks.examined & mask_of (c))
                    {
                      if (highest && (masks.found & mask_of (c)))
                        {
                          chosen = c;
                          break;
                        }
                      continue;
                    }
                  bool ok = false;
                  if (r->detector)
                    ok = r->detector (&coding, &masks);
                  else
                    masks.examined |= mask_of (c), masks.excluded |= mask_of (c);
                  if (highest && ok && (masks.found & mask_of (c)))
                    {
                      chosen = c;
                      if (c == coding_category_utf_16_auto)
                        chosen = (masks.found & mask_of (coding_category_utf_16_le)
                                  ? coding_category_utf_16_le : coding_category_utf_16_be);
                      break;
                    }
                }
            }
        }
      coding.id = given_id;

      if ((masks.excluded & CATEGORY_MASK_ANY) == CATEGORY_MASK_ANY || s.null_byte)
        {
          masks.found = CATEGORY_MASK_RAW_TEXT;
          list.push_back ({ coding_system_id_of (Qno_conversion), coding_category_raw_text });
        }
      else if (masks.excluded == 0 && masks.found == 0)
        {
          masks.found = CATEGORY_MASK_ANY;
          push (coding_category_undecided);
        }
      else if (highest)
        {
          if (chosen >= 0 && masks.found)
            push (chosen);
          else
            for (int i = 0; i < coding_category_max; i++)
              {
                int c = coding_priorities[i];
                if (!(masks.excluded & mask_of (c)) && coding_categories[c].id >= 0)
                  {
                    push (c);
                    break;
                  }
              }
        }
      else
        {
          // The found categories in priority order, then the best one that
          // was neither found nor excluded.
          const int found = masks.found;
          const int decided = masks.excluded | masks.found;
          for (int i = coding_category_max - 1; i >= 0; i--)
            {
              int c = coding_priorities[i];
              if (decided & mask_of (c))
                continue;
              masks.found |= mask_of (c);
              if (coding_categories[c].id >= 0)
                {
                  list.clear ();
                  push (c);
                }
            }
          for (int i = coding_category_max - 1; i >= 0; i--)
            {
              int c = coding_priorities[i];
              if (found & mask_of (c))
                {
                  ptrdiff_t id = coding_categories[c].id;
                  if (id >= 0)
                    list.insert (list.begin (), { id, c });
                }
            }
        }
    }
  else
    {
      masks.found = mask_of (given_category);
      list.push_back ({ coding.id, given_category });
    }

  // Line ends, for each candidate by the kind of units it reads.
  lisp_value result = Qnil;
  const unsigned char *end = src + src_bytes;
  bool have[3] = {};
  eol_kind kinds[3] = {};
  auto kind_for = [&] (int category) {
    int which = ((category == coding_category_utf_16_be
                  || category == coding_category_utf_16_be_nosig
                  || category == coding_category_utf_16_auto) ? 1
                 : (category == coding_category_utf_16_le
                    || category == coding_category_utf_16_le_nosig) ? 2 : 0);
    if (!have[which])
      {
        have[which] = true;
        kinds[which] = (which == 0 ? (null_byte ? eol_kind::lf : detect_eol_bytes (src, end))
                        : detect_eol_utf_16 (src, end, which == 1));
      }
    return kinds[which];
  };
  // Every name is chosen before the list is made, so that no allocation
  // happens while the bytes are read.
  std::vector<lisp_value> names;
  for (const candidate &c : list)
    {
      eol_kind eol;
      if (VECTORP (given_eol))
        eol = kind_for (c.category);
      else
        eol = (EQ (given_eol, Qunix) ? eol_kind::lf : EQ (given_eol, Qdos) ? eol_kind::crlf
               : eol_kind::cr);
      names.push_back (eol_variant (c.id, eol));
    }
  for (auto it = names.rbegin (); it != names.rend (); ++it)
    result = Fcons (*it, result);
  return highest ? (CONSP (result) ? XCAR (result) : Qnil) : result;
}

DEFUN ("detect-coding-region", Fdetect_coding_region, Sdetect_coding_region, 2, 3, 0,
       doc: /* Detect coding system of the text in the region between START and END.
Return a list of possible coding systems ordered by priority.
The coding systems to try and their priorities follows what
the function `coding-system-priority-list' (which see) returns.

If only ASCII characters are found (except for such ISO-2022 control
characters as ESC), it returns a list of single element `undecided'
or its subsidiary coding system according to a detected end-of-line
format.

If optional argument HIGHEST is non-nil, return the coding system of
highest priority.  */)
  (lisp_value start, lisp_value end, lisp_value highest)
{
  validate_region (&start, &end);
  ptrdiff_t from = XFIXNUM (start), to = XFIXNUM (end);
  ptrdiff_t from_byte = CHAR_TO_BYTE (from), to_byte = CHAR_TO_BYTE (to);
  if (from < GPT () && to >= GPT ())
    move_gap_both (to, to_byte);
  // Detection runs no Lisp and allocates nothing until the text has been
  // read, so the buffer's bytes are used where they are.
  return detect_coding_system (BYTE_POS_ADDR (from_byte), to - from, to_byte - from_byte,
                               !NILP (highest), BUF_MULTIBYTE_P (current_buffer), Qundecided);
}

DEFUN ("detect-coding-string", Fdetect_coding_string, Sdetect_coding_string, 1, 2, 0,
       doc: /* Detect coding system of the text in STRING.
Return a list of possible coding systems ordered by priority.
The coding systems to try and their priorities follows what
the function `coding-system-priority-list' (which see) returns.

If only ASCII characters are found (except for such ISO-2022 control
characters as ESC), it returns a list of single element `undecided'
or its subsidiary coding system according to a detected end-of-line
format.

If optional argument HIGHEST is non-nil, return the coding system of
highest priority.  */)
  (lisp_value string, lisp_value highest)
{
  CHECK_STRING (string);
  // Held: the result list is made while the bytes are read.
  held_bytes bytes (string);
  return detect_coding_system (bytes.data (), bytes.chars (), bytes.size (), !NILP (highest),
                               bytes.multibyte (), Qundecided);
}

void
defsubr_coding_detect (void)
{
  defsubr (&Sdetect_coding_region);
  defsubr (&Sdetect_coding_string);
}
