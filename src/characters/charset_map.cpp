// Charset maps and code-point conversion.
//
// A map charset takes its mapping from a map file (or a Lisp vector) read
// only when a conversion first needs it; a unified charset takes a second
// map that ties its characters to Unicode.  While `inhibit-load-charset-map'
// is non-nil, maps go to one reusable scratch table instead of Lisp tables.

#include <array>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

#include "characters/charset.h"
#include "characters/charset_internal.h"
#include "characters/character.h"
#include "buffers/buffer.h"
#include "lisp_eval/lread_load.h"
#include "os_services/fileio.h"
#include "redisplay_output/messages.h"
#include "coding_systems/coding.h"
#include "lisp_objects/arith.h"
#include "portability/unique_fd.h"

bool charset_map_loaded;
lisp_value charset_work;
lisp_value Vchar_unify_table;

// ---- The scratch table ----

// Room for one charset's decoder of 65536 code indexes or encoder of
// 131072 characters (0..0x1FFFF, then 0x20000.. at character - 0x10000).
constexpr int SCRATCH_DECODER_SIZE = 0x10000;
constexpr int SCRATCH_ENCODER_SIZE = 0x20000;

struct charset_scratch
{
  int charset_id;          // -1 while it holds nothing
  bool for_encoder;
  int min_char, max_char;  // of the loaded entries (encoder only)
  int zero_index_char;     // the character of code index 0, or -1
  union
  {
    int decoder[SCRATCH_DECODER_SIZE];
    uint16_t encoder[SCRATCH_ENCODER_SIZE];
  } u;
};
static_assert (sizeof (charset_scratch::u) == 256 * 1024);

static charset_scratch *temp_charset_work;

// Where character C sits in the scratch encoder, or -1 when it has no
// place there.
static int
scratch_encoder_slot (int c)
{
  int slot = c < 0x20000 ? c : c - 0x10000;
  return 0 <= slot && slot < SCRATCH_ENCODER_SIZE ? slot : -1;
}

static bool
scratch_holds (const charset *cs, bool encoder)
{
  return (temp_charset_work && temp_charset_work->charset_id == cs->id
          && temp_charset_work->for_encoder == encoder);
}

// The code index of C in the scratch encoder, or -1.
static ptrdiff_t
scratch_encode (int c)
{
  if (c == temp_charset_work->zero_index_char)
    return 0;
  int slot = scratch_encoder_slot (c);
  if (slot < 0 || temp_charset_work->u.encoder[slot] == 0)
    return -1;
  return temp_charset_work->u.encoder[slot];
}

// ---- Code indexes ----

unsigned
charset_index_code (const charset *cs, ptrdiff_t idx)
{
  if (cs->code_linear_p)
    return unsigned (idx + cs->min_code);
  const int *s = cs->code_space;
  ptrdiff_t i = idx + cs->char_index_offset;
  unsigned b0 = unsigned (s[0] + i % s[2]);
  unsigned b1 = unsigned (s[4] + (i / s[3]) % s[6]);
  unsigned b2 = unsigned (s[8] + (i / s[7]) % s[10]);
  unsigned b3 = unsigned (s[12] + i / s[11]);
  return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// ---- Loading maps ----

struct map_entry
{
  unsigned from, to;
  int c;
};

// Builds the tables of one CONTROL pass of load_charset from a charset's
// map entries, given one at a time: a file's entries are used as they are
// read, never gathered.  The tables are made when the first entry comes,
// so a map without entries changes nothing.
class charset_map_loader
{
public:
  charset_map_loader (int id, int control) : id_ (id), control_ (control) {}

  void add (const map_entry &e);
  void finish ();

private:
  void start ();

  int id_, control_;
  bool started_ = false;
  bool map_p_ = false;
  lisp_value table_ = Qnil;
  int min_char_ = MAX_CHAR, max_char_ = -1, nonascii_min_ = MAX_CHAR;
};

// Make the tables that CONTROL fills, before the first entry.
void
charset_map_loader::start ()
{
  started_ = true;
  charset *cs = CHARSET_FROM_ID (id_);
  map_p_ = cs->method == charset_method::map;
  if (control_ != 1 && control_ != 2)
    return;
  if (!inhibit_load_charset_map)
    {
      if (control_ == 1 && map_p_)
        {
          ptrdiff_t n = charset_code_point_index (cs, cs->max_code) + 1;
          table_ = make_vector (n, make_fixnum (-1));
        }
      else if (control_ == 1)
        char_table_set_range (Vchar_unify_table, cs->min_char, cs->max_char, Qnil);
      else
        table_ = Fmake_char_table (Qnil, Qnil);
    }
  else
    {
      if (!temp_charset_work)
        temp_charset_work = static_cast<charset_scratch *> (xmalloc (sizeof *temp_charset_work));
      charset_scratch *w = temp_charset_work;
      if (control_ == 1)
        {
          for (int &d : w->u.decoder)
            d = -1;
          control_ = 3;
        }
      else
        {
          memset (w->u.encoder, 0, sizeof w->u.encoder);
          w->zero_index_char = -1;
          control_ = 4;
        }
      w->charset_id = id_;
      w->for_encoder = control_ == 4;
    }
  charset_map_loaded = true;
}

void
charset_map_loader::add (const map_entry &e)
{
  if (!started_)
    start ();
  charset *cs = CHARSET_FROM_ID (id_);
  ptrdiff_t from_index = charset_code_point_index (cs, e.from);
  ptrdiff_t to_index = e.from == e.to ? from_index : charset_code_point_index (cs, e.to);
  if (from_index < 0 || to_index < 0 || to_index < from_index)
    return;
  ptrdiff_t last = e.c + (to_index - from_index);
  if (last > MAX_CHAR)
    return;
  int from_c = e.c, to_c = int (last);
  if (from_c < min_char_)
    min_char_ = from_c;
  if (to_c > max_char_)
    max_char_ = to_c;

  switch (control_)
    {
    case 0:
      charset_fast_map_set_range (cs->fast_map, from_c, to_c);
      if (cs->ascii_compatible_p)
        {
          if (!ASCII_CHAR_P (from_c))
            nonascii_min_ = std::min (nonascii_min_, from_c);
          else if (!ASCII_CHAR_P (to_c))
            nonascii_min_ = 0x80;
        }
      break;
    case 1:
      for (ptrdiff_t i = from_index; i <= to_index; i++)
        if (map_p_)
          ASET (table_, i, make_fixnum (from_c + (i - from_index)));
        else
          char_table_set (Vchar_unify_table, int (cs->code_offset + i),
                          make_fixnum (from_c + (i - from_index)));
      break;
    case 2:
      for (ptrdiff_t i = from_index; i <= to_index; i++)
        {
          int c = int (from_c + (i - from_index));
          if (NILP (CHAR_TABLE_REF (table_, c)))
            char_table_set (table_, c,
                            make_fixnum (map_p_ && cs->compact_codes_p
                                         ? intmax_t (charset_index_code (cs, i)) : i));
        }
      break;
    case 3:
      for (ptrdiff_t i = from_index; i <= to_index && i < SCRATCH_DECODER_SIZE; i++)
        temp_charset_work->u.decoder[i] = int (from_c + (i - from_index));
      break;
    case 4:
      for (ptrdiff_t i = from_index; i <= to_index; i++)
        {
          int c = int (from_c + (i - from_index));
          if (i == 0)
            {
              temp_charset_work->zero_index_char = c;
              continue;
            }
          // Indexes past 16 bits and characters past the area have no
          // place in the scratch encoder: they stay unmapped.
          int slot = scratch_encoder_slot (c);
          if (slot >= 0 && i <= 0xFFFF && temp_charset_work->u.encoder[slot] == 0
              && c != temp_charset_work->zero_index_char)
            temp_charset_work->u.encoder[slot] = uint16_t (i);
        }
      break;
    }
}

// Install what the entries made; nothing when there were none.
void
charset_map_loader::finish ()
{
  if (!started_)
    return;
  charset *cs = CHARSET_FROM_ID (id_);
  if (control_ == 0)
    {
      cs->min_char = cs->ascii_compatible_p ? nonascii_min_ : min_char_;
      cs->max_char = max_char_;
      cs->bounds_pending = false;
    }
  else if (control_ == 4)
    {
      temp_charset_work->min_char = min_char_;
      temp_charset_work->max_char = max_char_;
    }
  else if (control_ == 1 && map_p_ && !inhibit_load_charset_map)
    ASET (cs->attributes, charset_decoder, table_);
  else if (control_ == 2)
    ASET (cs->attributes, map_p_ ? charset_encoder : charset_deunifier, table_);
}

// The value of each hexadecimal digit, -1 for every other byte.
static constexpr auto hex_digit_values = [] {
  std::array<signed char, 256> v {};
  for (int c = 0; c < 256; c++)
    v[c] = ('0' <= c && c <= '9' ? c - '0' : 'a' <= c && c <= 'f' ? c - 'a' + 10
            : 'A' <= c && c <= 'F' ? c - 'A' + 10 : -1);
  return v;
} ();

// One number of a map file: the digits after "0x".
struct map_number
{
  unsigned value;
  int terminator;  // the byte after the digits, or EOF
  bool overflow;   // more than 8 significant digits
};

// The lines of a map file, read a block at a time: the large maps are
// tens of thousands of lines, too many for a call per byte.  A read
// error ends the file, as the end does.
class map_file_reader
{
public:
  explicit map_file_reader (unique_fd fd) : fd_ (std::move (fd)) {}

  // The next entry "FROM[-TO] CHAR"; TO is FROM when the entry has no
  // range.  False at the end of the file.
  bool
  read_entry (map_number *from, map_number *to, map_number *c)
  {
    // The position is kept in locals, which the compiler keeps in
    // registers, and stored back only around a refill.
    const unsigned char *p = next_, *end = end_;
    auto get = [&] () __attribute__ ((always_inline)) -> int {
      if (p == end)
        {
          next_ = p;
          if (!fill ())
            return EOF;
          p = next_;
          end = end_;
        }
      return *p++;
    };
    // A hexadecimal number, skipping comments and everything else before
    // its "0x".  False at the end of the file.
    auto read_hex = [&] (map_number *num) __attribute__ ((always_inline)) {
      int ch;
      for (;;)
        {
          ch = get ();
          if (ch == EOF)
            return false;
          if (ch == '#')
            {
              while ((ch = get ()) != EOF && ch != '\n')
                ;
              continue;
            }
          if (ch == '0')
            {
              // The character after a lone 0 is skipped with it.
              if (get () == 'x')
                break;
            }
        }
      unsigned n = 0;
      bool overflow = false;
      int d;
      while ((ch = get ()) != EOF && (d = hex_digit_values[ch]) >= 0)
        {
          // A ninth significant digit finds the top one already in place.
          overflow |= n >> 28 != 0;
          n = (n << 4) | unsigned (d);
        }
      *num = { n, ch, overflow };
      return true;
    };
    bool ok = read_hex (from);
    if (ok)
      {
        if (from->terminator == '-')
          ok = read_hex (to);
        else
          *to = *from;
      }
    ok = ok && read_hex (c);
    // The character after CHAR may start a comment.
    if (ok && c->terminator != EOF)
      p--;
    next_ = p;
    return ok;
  }

private:
  bool
  fill ()
  {
    ssize_t n;
    do
      n = read (fd_.get (), buf_, sizeof buf_);
    while (n < 0 && errno == EINTR);
    next_ = buf_;
    end_ = buf_ + (n > 0 ? n : 0);
    return n > 0;
  }

  unique_fd fd_;
  const unsigned char *next_ = nullptr, *end_ = nullptr;
  unsigned char buf_[16384];
};

// Whether the entry FROM..TO -> C passes the range tests of CS.
static bool
map_entry_valid_p (const charset *cs, unsigned from, unsigned to, uintmax_t c)
{
  return from >= cs->min_code && to <= cs->max_code && from <= to && c <= unsigned (MAX_CHAR);
}

// Open map file MAPFILE, found in charset-map-path; signal a file error
// when it is not there.
static unique_fd
open_charset_map_file (lisp_value mapfile)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qfile_name_handler_alist, Qnil);
  lisp_value suffixes = list2 (build_string (".map"), build_string (".txt"));
  int fd = openp (Vcharset_map_path, mapfile, suffixes, nullptr, Qnil, false, false);
  int err = errno;
  unbind_to (count, Qnil);
  if (fd < 0)
    report_file_errno ("Loading charset map", mapfile, err);
  return unique_fd (fd);
}

// Give LOADER the entries of map file MAPFILE of the charset ID.
static void
read_charset_map_file (int id, lisp_value mapfile, charset_map_loader &loader)
{
  map_file_reader in (open_charset_map_file (mapfile));
  map_number from, to, c;
  while (in.read_entry (&from, &to, &c))
    if (!from.overflow && !to.overflow && !c.overflow
        && map_entry_valid_p (CHARSET_FROM_ID (id), from.value, to.value, c.value))
      loader.add ({ from.value, to.value, int (c.value) });
}

// Read the entries of map vector VEC (pairs of CODE or (FROM . TO), and
// CHAR).  False when VEC has an odd length.
static bool
read_charset_map_vector (const charset *cs, lisp_value vec, std::vector<map_entry> *entries)
{
  ptrdiff_t n = ASIZE (vec);
  if (n % 2)
    return false;
  for (ptrdiff_t i = 0; i < n; i += 2)
    {
      lisp_value code = AREF (vec, i), ch = AREF (vec, i + 1);
      uintmax_t from, to;
      if (CONSP (code))
        {
          from = cons_to_unsigned (XCAR (code), UINTMAX_MAX);
          to = cons_to_unsigned (XCDR (code), UINTMAX_MAX);
        }
      else
        from = to = cons_to_unsigned (code, UINTMAX_MAX);
      CHECK_FIXNAT (ch);
      if (from > UINT32_MAX || to > UINT32_MAX
          || !map_entry_valid_p (cs, unsigned (from), unsigned (to), uintmax_t (XFIXNUM (ch))))
        continue;
      entries->push_back ({ unsigned (from), unsigned (to), int (XFIXNUM (ch)) });
    }
  return true;
}

void
load_charset (charset *cs, int control)
{
  lisp_value map;
  if (cs->method == charset_method::map)
    map = CHARSET_ATTR (cs, charset_map);
  else if (cs->unified_p)
    map = CHARSET_ATTR (cs, charset_unify_map);
  else
    tolva_abort ();
  if (inhibit_load_charset_map && control != 0 && scratch_holds (cs, control == 2))
    return;

  int id = cs->id;
  charset_map_loader loader (id, control);
  if (STRINGP (map))
    read_charset_map_file (id, map, loader);
  else if (VECTORP (map))
    {
      // A vector is checked whole before any table changes, since an
      // element of the wrong type signals.
      std::vector<map_entry> entries;
      if (!read_charset_map_vector (cs, map, &entries))
        {
          message_with_string ("Failure in loading charset map: %S", map, true);
          return;
        }
      for (const map_entry &e : entries)
        loader.add (e);
    }
  else
    return;
  loader.finish ();
}

// ---- Bounds ----

void
charset_define_bounds (charset *cs)
{
  lisp_value map = CHARSET_ATTR (cs, charset_map);
  if (!STRINGP (map))
    {
      load_charset (cs, 0);
      return;
    }
  // Opened and closed at once: a missing file is still an error of the
  // definition.
  int id = cs->id;
  open_charset_map_file (map);
  cs = CHARSET_FROM_ID (id);
  cs->bounds_pending = true;
  cs->min_char = 0;
  cs->max_char = MAX_CHAR;
}

void
charset_read_bounds (charset *cs)
{
  eassert (cs->bounds_pending && cs->method == charset_method::map);
  int id = cs->id;
  charset_map_loaded = true;
  load_charset (cs, 0);
  cs = CHARSET_FROM_ID (id);
  // A map without entries leaves the bounds a definition starts with.
  if (cs->bounds_pending)
    {
      cs->bounds_pending = false;
      cs->min_char = cs->max_char = 0;
    }
}

void
charset_read_all_bounds (void)
{
  for (int id = 0; id < charset_table_used; id++)
    charset_ensure_bounds (CHARSET_FROM_ID (id));
}

// ---- Conversion ----

int
maybe_unify_char (int c, lisp_value val)
{
  if (FIXNUMP (val))
    return int (XFIXNUM (val));
  if (NILP (val))
    return c;
  int id = check_charset_get_id (val);
  charset *cs = CHARSET_FROM_ID (id);
  load_charset (cs, 1);
  cs = CHARSET_FROM_ID (id);
  if (!inhibit_load_charset_map)
    {
      val = CHAR_TABLE_REF (Vchar_unify_table, c);
      return FIXNUMP (val) ? int (XFIXNUM (val)) : c;
    }
  ptrdiff_t idx = c - cs->code_offset;
  if (scratch_holds (cs, false) && 0 <= idx && idx < SCRATCH_DECODER_SIZE)
    {
      int d = temp_charset_work->u.decoder[idx];
      return d > 0 ? d : c;
    }
  return c;
}

int
decode_char (charset *cs, unsigned code)
{
  if (code < cs->min_code || code > cs->max_code)
    return -1;
  if (cs->method == charset_method::subset)
    {
      lisp_value sub = CHARSET_ATTR (cs, charset_subset);
      charset *parent = CHARSET_FROM_ID (int (XFIXNUM (AREF (sub, 0))));
      intmax_t pcode = intmax_t (code) - XFIXNUM (AREF (sub, 3));
      if (pcode < XFIXNUM (AREF (sub, 1)) || pcode > XFIXNUM (AREF (sub, 2)))
        return -1;
      return charset_fast_decode (parent, unsigned (pcode));
    }
  if (cs->method == charset_method::superset)
    {
      for (lisp_value l = CHARSET_ATTR (cs, charset_superset); CONSP (l); l = XCDR (l))
        {
          charset *parent = CHARSET_FROM_ID (int (XFIXNUM (XCAR (XCAR (l)))));
          intmax_t pcode = intmax_t (code) - XFIXNUM (XCDR (XCAR (l)));
          if (pcode < 0 || pcode > intmax_t (UINT32_MAX))
            continue;
          int c = charset_fast_decode (parent, unsigned (pcode));
          if (c >= 0)
            return c;
        }
      return -1;
    }
  ptrdiff_t idx = charset_code_point_index (cs, code);
  if (idx < 0)
    return -1;
  if (cs->method == charset_method::map)
    {
      int id = cs->id;
      if (!VECTORP (CHARSET_DECODER (cs)))
        {
          load_charset (cs, 1);
          cs = CHARSET_FROM_ID (id);
        }
      lisp_value dec = CHARSET_DECODER (cs);
      if (VECTORP (dec))
        return idx < ASIZE (dec) ? int (XFIXNUM (AREF (dec, idx))) : -1;
      if (scratch_holds (cs, false) && idx < SCRATCH_DECODER_SIZE)
        return temp_charset_work->u.decoder[idx];
      return -1;
    }
  int c = int (idx + cs->code_offset);
  if (cs->unified_p && c > MAX_UNICODE_CHAR && c <= MAX_5_BYTE_CHAR)
    c = maybe_unify_char (c, CHAR_TABLE_REF (Vchar_unify_table, c));
  return c;
}

unsigned
encode_char (charset *cs, int c)
{
  int id = cs->id;
  if (cs->unified_p)
    {
      if (!CHAR_TABLE_P (CHARSET_ATTR (cs, charset_deunifier)))
        {
          load_charset (cs, 2);
          cs = CHARSET_FROM_ID (id);
        }
      lisp_value deunifier = CHARSET_ATTR (cs, charset_deunifier);
      ptrdiff_t idx = -1;
      if (CHAR_TABLE_P (deunifier))
        {
          lisp_value v = CHAR_TABLE_REF (deunifier, c);
          if (FIXNUMP (v))
            idx = XFIXNUM (v);
        }
      else if (scratch_holds (cs, true))
        idx = scratch_encode (c);
      if (idx >= 0)
        c = int (cs->code_offset + idx);
    }
  if (cs->method == charset_method::subset)
    {
      lisp_value sub = CHARSET_ATTR (cs, charset_subset);
      charset *parent = CHARSET_FROM_ID (int (XFIXNUM (AREF (sub, 0))));
      unsigned code = charset_fast_encode (parent, c);
      if (code == parent->invalid_code || code < XFIXNUM (AREF (sub, 1))
          || code > XFIXNUM (AREF (sub, 2)))
        return CHARSET_FROM_ID (id)->invalid_code;
      return unsigned (code + XFIXNUM (AREF (sub, 3)));
    }
  if (cs->method == charset_method::superset)
    {
      for (lisp_value l = CHARSET_ATTR (cs, charset_superset); CONSP (l); l = XCDR (l))
        {
          charset *parent = CHARSET_FROM_ID (int (XFIXNUM (XCAR (XCAR (l)))));
          unsigned code = charset_fast_encode (parent, c);
          if (code != parent->invalid_code)
            return unsigned (code + XFIXNUM (XCDR (XCAR (l))));
        }
      return CHARSET_FROM_ID (id)->invalid_code;
    }
  if (cs->bounds_pending)
    {
      charset_read_bounds (cs);
      cs = CHARSET_FROM_ID (id);
    }
  if (c < 0 || c > MAX_CHAR || !charset_fast_map_ref (c, cs->fast_map) || c < cs->min_char
      || c > cs->max_char)
    return cs->invalid_code;
  if (cs->method == charset_method::map)
    {
      if (!CHAR_TABLE_P (CHARSET_ENCODER (cs)))
        {
          load_charset (cs, 2);
          cs = CHARSET_FROM_ID (id);
        }
      lisp_value enc = CHARSET_ENCODER (cs);
      if (CHAR_TABLE_P (enc))
        {
          lisp_value v = CHAR_TABLE_REF (enc, c);
          if (!FIXNUMP (v))
            return cs->invalid_code;
          return (cs->compact_codes_p ? unsigned (XFIXNUM (v))
                  : charset_index_code (cs, XFIXNUM (v)));
        }
      if (scratch_holds (cs, true))
        {
          ptrdiff_t idx = scratch_encode (c);
          return idx < 0 ? cs->invalid_code : charset_index_code (cs, idx);
        }
      return cs->invalid_code;
    }
  return charset_index_code (cs, c - cs->code_offset);
}

charset *
char_charset (int c, lisp_value list, unsigned *code_return)
{
  bool explicit_list = !NILP (list);
  if (!explicit_list)
    list = Vcharset_ordered_list;
  for (; CONSP (list); list = XCDR (list))
    {
      // The charsets that nobody asked for are not consulted for a
      // Unicode character.
      if (!explicit_list && c <= MAX_UNICODE_CHAR && EQ (list, Vcharset_non_preferred_head))
        return CHARSET_FROM_ID (charset_unicode);
      charset *cs = CHARSET_FROM_ID (int (XFIXNUM (XCAR (list))));
      unsigned code = charset_fast_encode (cs, c);
      if (code != cs->invalid_code)
        {
          if (code_return)
            *code_return = code;
          return cs;
        }
    }
  if (explicit_list)
    return nullptr;
  return CHARSET_FROM_ID (c <= MAX_5_BYTE_CHAR ? charset_tolva : charset_eight_bit);
}

// ---- Walking a charset's characters ----

// Report FROM..TO to the caller of map_charset_chars.
static void
report_charset_run (void (*c_function) (lisp_value, lisp_value), lisp_value function,
                    lisp_value arg, int from, int to)
{
  lisp_value range = Fcons (make_fixnum (from), make_fixnum (to));
  if (c_function)
    c_function (arg, range);
  else
    call2 (function, range, arg);
}

// Report the runs of characters of TABLE (character -> code point when
// CODES_P, else code index) whose codes lie in FROM..TO, or every mapped
// character when not PARTIAL.
static void
map_encoder_runs (void (*c_function) (lisp_value, lisp_value), lisp_value function,
                  lisp_value arg, int id, lisp_value table, bool codes_p, bool partial,
                  unsigned from, unsigned to, int lo, int hi)
{
  int run_start = -1;
  for (int c = lo; c <= hi;)
    {
      int f = c, t = hi;
      lisp_value v = char_table_ref_and_range (table, c, &f, &t);
      if (!FIXNUMP (v) || t < c)
        {
          if (run_start >= 0)
            report_charset_run (c_function, function, arg, run_start, c - 1);
          run_start = -1;
          c = t < c ? c + 1 : t + 1;
          continue;
        }
      bool in = true;
      if (partial)
        {
          const charset *cs = CHARSET_FROM_ID (id);
          unsigned code = codes_p ? unsigned (XFIXNUM (v)) : charset_index_code (cs, XFIXNUM (v));
          in = from <= code && code <= to;
        }
      if (in && run_start < 0)
        run_start = c;
      else if (!in && run_start >= 0)
        {
          report_charset_run (c_function, function, arg, run_start, c - 1);
          run_start = -1;
        }
      c++;
    }
  if (run_start >= 0)
    report_charset_run (c_function, function, arg, run_start, hi);
}

// The runs of the scratch encoder's characters whose indexes lie in the
// indexes of FROM..TO.
static void
map_charset_for_dump (void (*c_function) (lisp_value, lisp_value), lisp_value function,
                      lisp_value arg, const charset *cs, unsigned from, unsigned to)
{
  ptrdiff_t from_idx = charset_code_point_index (cs, from);
  ptrdiff_t to_idx = charset_code_point_index (cs, to);
  charset_scratch *w = temp_charset_work;
  int run_start = -1, prev = -1;
  auto visit = [&] (int c) {
    ptrdiff_t idx = scratch_encode (c);
    bool in = idx >= 0 && from_idx <= idx && idx <= to_idx;
    if (in && run_start < 0)
      run_start = c;
    else if (!in && run_start >= 0)
      {
        report_charset_run (c_function, function, arg, run_start, prev);
        run_start = -1;
      }
    prev = c;
  };
  int top = w->max_char < 0xFFFF ? w->max_char : 0xFFFF;
  for (int c = w->min_char; c <= top; c++)
    visit (c);
  if (w->max_char >= 0x20000)
    for (int c = 0x20000; c <= w->max_char; c++)
      visit (c);
  if (run_start >= 0)
    report_charset_run (c_function, function, arg, run_start, prev);
}

void
map_charset_chars (void (*c_function) (lisp_value, lisp_value), lisp_value function,
                   lisp_value arg, charset *cs, unsigned from, unsigned to)
{
  int id = cs->id;
  bool partial = from > cs->min_code || to < cs->max_code;
  switch (cs->method)
    {
    case charset_method::subset:
      {
        lisp_value sub = CHARSET_ATTR (cs, charset_subset);
        intmax_t off = XFIXNUM (AREF (sub, 3));
        intmax_t f = std::max (intmax_t (from) - off, intmax_t (XFIXNUM (AREF (sub, 1))));
        intmax_t t = std::min (intmax_t (to) - off, intmax_t (XFIXNUM (AREF (sub, 2))));
        if (f <= t)
          map_charset_chars (c_function, function, arg,
                             CHARSET_FROM_ID (int (XFIXNUM (AREF (sub, 0)))), unsigned (f),
                             unsigned (t));
        return;
      }
    case charset_method::superset:
      for (lisp_value l = CHARSET_ATTR (cs, charset_superset); CONSP (l); l = XCDR (l))
        {
          charset *parent = CHARSET_FROM_ID (int (XFIXNUM (XCAR (XCAR (l)))));
          intmax_t off = XFIXNUM (XCDR (XCAR (l)));
          intmax_t f = intmax_t (from) > off ? intmax_t (from) - off : 0;
          intmax_t t = intmax_t (to) > off ? intmax_t (to) - off : 0;
          f = std::max (f, intmax_t (parent->min_code));
          t = std::min (t, intmax_t (parent->max_code));
          if (f <= t)
            map_charset_chars (c_function, function, arg, parent, unsigned (f), unsigned (t));
        }
      return;
    case charset_method::map:
      {
        charset_ensure_bounds (cs);
        cs = CHARSET_FROM_ID (id);
        if (!CHAR_TABLE_P (CHARSET_ENCODER (cs)))
          load_charset (cs, 2);
        cs = CHARSET_FROM_ID (id);
        lisp_value enc = CHARSET_ENCODER (cs);
        if (CHAR_TABLE_P (enc))
          map_encoder_runs (c_function, function, arg, id, enc, cs->compact_codes_p, partial,
                            from, to, cs->ascii_compatible_p ? 0 : cs->min_char, cs->max_char);
        else if (scratch_holds (cs, true))
          map_charset_for_dump (c_function, function, arg, cs, from, to);
        return;
      }
    case charset_method::offset:
      {
        if (cs->unified_p)
          {
            if (!CHAR_TABLE_P (CHARSET_ATTR (cs, charset_deunifier)))
              load_charset (cs, 2);
            cs = CHARSET_FROM_ID (id);
            lisp_value deunifier = CHARSET_ATTR (cs, charset_deunifier);
            if (CHAR_TABLE_P (deunifier))
              map_encoder_runs (c_function, function, arg, id, deunifier, false, partial, from,
                                to, 0, MAX_UNICODE_CHAR);
            cs = CHARSET_FROM_ID (id);
          }
        ptrdiff_t fi = charset_code_point_index (cs, from);
        ptrdiff_t ti = charset_code_point_index (cs, to);
        if (fi >= 0 && ti >= fi)
          report_charset_run (c_function, function, arg, int (cs->code_offset + fi),
                              int (cs->code_offset + ti));
        return;
      }
    }
}

// ---- Charsets of text ----

void
find_charsets_in_text (const unsigned char *ptr, ptrdiff_t nchars, ptrdiff_t nbytes,
                       lisp_value charsets, lisp_value table, bool multibyte)
{
  const unsigned char *end = ptr + nbytes;
  if (nchars != nbytes)
    {
      while (ptr < end)
        {
          int c = STRING_CHAR_ADVANCE (&ptr);
          if (!NILP (table))
            c = translate_char (table, c);
          int id = ASCII_CHAR_P (c) ? charset_ascii : char_charset (c, Qnil, nullptr)->id;
          ASET (charsets, id, Qt);
        }
      return;
    }
  if (multibyte)
    {
      ASET (charsets, charset_ascii, Qt);
      return;
    }
  for (; ptr < end; ptr++)
    {
      int c = *ptr;
      if (!NILP (table))
        c = translate_char (table, c);
      ASET (charsets, ASCII_CHAR_P (c) ? charset_ascii : charset_eight_bit, Qt);
    }
}

int
string_xstring_p (lisp_value string)
{
  if (!STRING_MULTIBYTE (string) || SCHARS (string) == SBYTES (string))
    return 0;
  const unsigned char *p = SDATA (string), *end = p + SBYTES (string);
  int result = 0;
  while (p < end)
    {
      int c = STRING_CHAR_ADVANCE (&p);
      if (c >= 0x100)
        return 2;
      if (c >= 0x80)
        result = 1;
    }
  return result;
}

// The names of the charsets marked in CHARSETS, in increasing order of id.
static lisp_value
marked_charset_names (lisp_value charsets)
{
  lisp_value names = Qnil;
  for (ptrdiff_t i = ASIZE (charsets) - 1; i >= 0; i--)
    if (!NILP (AREF (charsets, i)))
      names = Fcons (CHARSET_NAME (CHARSET_FROM_ID (int (i))), names);
  return names;
}

// ---- Primitives ----

DEFUN ("decode-char", Fdecode_char, Sdecode_char, 2, 2, 0,
       doc: /* Decode the pair of CHARSET and CODE-POINT into a character.
Return nil if CODE-POINT is not valid in CHARSET.

CODE-POINT may be a cons (HIGHER-16-BIT-VALUE . LOWER-16-BIT-VALUE),
although this usage is obsolescent.  */)
  (lisp_value charset_name, lisp_value code_point)
{
  charset *cs = check_charset_get_charset (charset_name);
  uintmax_t code = cons_to_unsigned (code_point, UINTMAX_MAX);
  if (code > UINT32_MAX)
    return Qnil;
  int c = charset_fast_decode (cs, unsigned (code));
  return c < 0 ? Qnil : make_fixnum (c);
}

DEFUN ("encode-char", Fencode_char, Sencode_char, 2, 2, 0,
       doc: /* Encode the character CH into a code-point of CHARSET.
Return the encoded code-point as an integer,
or nil if CHARSET doesn't support CH.  */)
  (lisp_value ch, lisp_value charset_name)
{
  charset *cs = check_charset_get_charset (charset_name);
  CHECK_CHARACTER (ch);
  int c = int (XFIXNUM (ch));
  unsigned code = charset_fast_encode (cs, c);
  // Loading a map may have moved the table of records.
  cs = check_charset_get_charset (charset_name);
  if (code == cs->invalid_code)
    return Qnil;
  return make_fixnum (code);
}

// One byte argument of make-char: a non-negative fixnum below 256.
static unsigned
make_char_code (lisp_value code)
{
  CHECK_FIXNAT (code);
  if (XFIXNUM (code) > 255)
    args_out_of_range (make_fixnum (255), code);
  return unsigned (XFIXNUM (code));
}

DEFUN ("make-char", Fmake_char, Smake_char, 1, 5, 0,
       doc: /* Return a character of CHARSET whose position codes are CODEn.

CODE1 through CODE4 are optional, but if you don't supply sufficient
position codes, it is assumed that the minimum code in each dimension
is specified.  */)
  (lisp_value charset_name, lisp_value code1, lisp_value code2, lisp_value code3,
   lisp_value code4)
{
  charset *cs = check_charset_get_charset (charset_name);
  unsigned code;
  if (NILP (code1))
    code = cs->ascii_compatible_p ? 0 : cs->min_code;
  else
    {
      int d = cs->dimension;
      code = make_char_code (code1);
      lisp_value rest[] = { code2, code3, code4 };
      for (int k = 1; k < d; k++)
        {
          // CODEk+1 is the byte of dimension d-k.
          code <<= 8;
          code |= (NILP (rest[k - 1]) ? unsigned (cs->code_space[(d - k - 1) * 4])
                   : make_char_code (rest[k - 1]));
        }
    }
  if (cs->iso_final >= 0)
    code &= 0x7F7F7F7F;
  int c = charset_fast_decode (cs, code);
  if (c < 0)
    error ("Invalid code(s)");
  return make_fixnum (c);
}

DEFUN ("split-char", Fsplit_char, Ssplit_char, 1, 1, 0,
       doc: /* Return list of charset and one to four position-codes of CH.
The charset is decided by the current priority order of charsets.
A position-code is a byte value of each dimension of the code-point of
CH in the charset.  */)
  (lisp_value ch)
{
  CHECK_CHARACTER (ch);
  int c = int (XFIXNUM (ch));
  charset *cs = ASCII_CHAR_P (c) ? CHARSET_FROM_ID (charset_ascii) : char_charset (c, Qnil, nullptr);
  int id = cs->id;
  // The fall-back charsets give no code: encode in the charset returned.
  unsigned code = charset_fast_encode (cs, c);
  cs = CHARSET_FROM_ID (id);
  if (code == cs->invalid_code)
    tolva_abort ();
  lisp_value val = Qnil;
  for (int k = 0; k < cs->dimension; k++, code >>= 8)
    val = Fcons (make_fixnum (code & 0xFF), val);
  return Fcons (CHARSET_NAME (cs), val);
}

DEFUN ("char-charset", Fchar_charset, Schar_charset, 1, 2, 0,
       doc: /* Return the charset of highest priority that contains CH.
ASCII characters are an exception: for them, this function always
returns `ascii'.
If optional 2nd arg RESTRICTION is non-nil, it is a list of charsets
from which to find the charset.  It may also be a coding system.  In
that case, find the charset from what supported by that coding system.  */)
  (lisp_value ch, lisp_value restriction)
{
  CHECK_CHARACTER (ch);
  int c = int (XFIXNUM (ch));
  if (CONSP (restriction))
    {
      for (; CONSP (restriction); restriction = XCDR (restriction))
        {
          charset *cs = check_charset_get_charset (XCAR (restriction));
          if (char_charset_p (cs, c))
            return XCAR (restriction);
        }
      return Qnil;
    }
  if (!NILP (restriction))
    {
      charset *cs = char_charset (c, coding_system_charset_list (restriction), nullptr);
      return cs ? CHARSET_NAME (cs) : Qnil;
    }
  if (ASCII_CHAR_P (c))
    return Qascii;
  return CHARSET_NAME (char_charset (c, Qnil, nullptr));
}

DEFUN ("charset-after", Fcharset_after, Scharset_after, 0, 1, 0,
       doc: /* Return charset of a character in the current buffer at position POS.
If POS is nil, it defaults to the current point.
If POS is out of range, the value is nil.  */)
  (lisp_value pos)
{
  lisp_value ch = Fchar_after (pos);
  if (!FIXNUMP (ch))
    return ch;
  return Fchar_charset (ch, Qnil);
}

DEFUN ("find-charset-region", Ffind_charset_region, Sfind_charset_region, 2, 3, 0,
       doc: /* Return a list of charsets in the region between BEG and END.
BEG and END are buffer positions.
Optional arg TABLE if non-nil is a translation table to look up.

If the current buffer is unibyte, the returned list may contain
only `ascii', `eight-bit-control', and `eight-bit-graphic'.  */)
  (lisp_value beg, lisp_value end, lisp_value table)
{
  validate_region (&beg, &end);
  ptrdiff_t from = XFIXNUM (beg), to = XFIXNUM (end);
  ptrdiff_t stop = to;
  if (from < GPT () && GPT () < to)
    stop = GPT ();
  lisp_value charsets = make_vector (charset_table_used, Qnil);
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  // Loading a map cannot move the text while no collection runs.
  specpdl_ref count = inhibit_garbage_collection ();
  while (from < to)
    {
      ptrdiff_t from_byte = CHAR_TO_BYTE (from), stop_byte = CHAR_TO_BYTE (stop);
      find_charsets_in_text (BYTE_POS_ADDR (from_byte), stop - from, stop_byte - from_byte,
                             charsets, table, multibyte);
      from = stop;
      stop = to;
    }
  unbind_to (count, Qnil);
  return marked_charset_names (charsets);
}

DEFUN ("find-charset-string", Ffind_charset_string, Sfind_charset_string, 1, 2, 0,
       doc: /* Return a list of charsets in STR.
Optional arg TABLE if non-nil is a translation table to look up.

If STR is unibyte, the returned list may contain
only `ascii', `eight-bit-control', and `eight-bit-graphic'. */)
  (lisp_value str, lisp_value table)
{
  CHECK_STRING (str);
  lisp_value charsets = make_vector (charset_table_used, Qnil);
  // Loading a map cannot move the string's data while no collection runs.
  specpdl_ref count = inhibit_garbage_collection ();
  find_charsets_in_text (SDATA (str), SCHARS (str), SBYTES (str), charsets, table,
                         STRING_MULTIBYTE (str));
  unbind_to (count, Qnil);
  return marked_charset_names (charsets);
}

DEFUN ("map-charset-chars", Fmap_charset_chars, Smap_charset_chars, 2, 5, 0,
       doc: /* Call FUNCTION for all characters in CHARSET.
Optional 3rd argument ARG is an additional argument to be passed
to FUNCTION, see below.
Optional 4th and 5th arguments FROM-CODE and TO-CODE specify the
range of code points (in CHARSET) of target characters on which to
map the FUNCTION.

FUNCTION will be called with two arguments: RANGE and ARG.
RANGE is a cons (FROM .  TO), where FROM and TO specify a range of
characters that belong to CHARSET on which FUNCTION should do its
job.  FROM and TO are Tolva character codes, unrelated to the code
points of CHARSET.  */)
  (lisp_value function, lisp_value charset_name, lisp_value arg, lisp_value from_code,
   lisp_value to_code)
{
  charset *cs = check_charset_get_charset (charset_name);
  unsigned from = cs->min_code, to = cs->max_code;
  if (!NILP (from_code))
    {
      CHECK_FIXNAT (from_code);
      if (uintmax_t (XFIXNUM (from_code)) > from)
        from = XFIXNUM (from_code) > intmax_t (UINT32_MAX) ? UINT32_MAX
               : unsigned (XFIXNUM (from_code));
    }
  if (!NILP (to_code))
    {
      CHECK_FIXNAT (to_code);
      if (uintmax_t (XFIXNUM (to_code)) < to)
        to = unsigned (XFIXNUM (to_code));
    }
  map_charset_chars (nullptr, function, arg, cs, from, to);
  return Qnil;
}

DEFUN ("clear-charset-maps", Fclear_charset_maps, Sclear_charset_maps, 0, 0, 0,
       doc: /* Internal use only.
Clear temporary charset mapping tables.
It should be called only from temacs invoked for dumping.  */)
  (void)
{
  xfree (temp_charset_work);
  temp_charset_work = nullptr;
  if (CHAR_TABLE_P (Vchar_unify_table))
    Foptimize_char_table (Vchar_unify_table, Qnil);
  return Qnil;
}
