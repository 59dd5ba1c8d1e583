// JSON (RFC 8259): writing Lisp values as UTF-8 text and reading text back
// into Lisp values.  Both directions work on raw bytes in one pass; neither
// goes through the coding layer, since JSON text is always UTF-8.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "buffers/buffer.h"
#include "faces_fonts/composite.h"
#include "buffers/textprop.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/bignum.h"
#include "portability/c_ctype.h"
#include "lisp_objects/lisp.h"
#include "portability/c_strtod.h"

// ---- Options shared by both directions ----

enum class json_object_type { hash_table, alist, plist };
enum class json_array_type { array, list };

struct json_parse_config
{
  json_object_type object_type = json_object_type::hash_table;
  json_array_type array_type = json_array_type::array;
  lisp_value null_object = QCnull;
  lisp_value false_object = QCfalse;
};

static lisp_value
bare (lisp_value v)
{
  return symbols_with_pos_enabled && SYMBOL_WITH_POS_P (v) ? XSYMBOL_WITH_POS (v)->sym : v;
}

// Read the keyword arguments ARGS into CONF; the two type keywords are
// accepted only when PARSE_OBJECT_TYPES.  The first occurrence of a keyword
// wins.
static void
json_parse_args (ptrdiff_t nargs, lisp_value *args, json_parse_config *conf,
                 bool parse_object_types)
{
  if ((nargs % 2) != 0)
    wrong_type_argument (Qplistp, Flist (nargs, args));

  for (ptrdiff_t i = nargs - 2; i >= 0; i -= 2)
    {
      lisp_value key = bare (args[i]);
      lisp_value value = bare (args[i + 1]);
      if (parse_object_types && EQ (key, QCobject_type))
        {
          if (EQ (value, Qhash_table))
            conf->object_type = json_object_type::hash_table;
          else if (EQ (value, Qalist))
            conf->object_type = json_object_type::alist;
          else if (EQ (value, Qplist))
            conf->object_type = json_object_type::plist;
          else
            wrong_choice (list3 (Qhash_table, Qalist, Qplist), value);
        }
      else if (parse_object_types && EQ (key, QCarray_type))
        {
          if (EQ (value, Qarray))
            conf->array_type = json_array_type::array;
          else if (EQ (value, Qlist))
            conf->array_type = json_array_type::list;
          else
            wrong_choice (list2 (Qarray, Qlist), value);
        }
      else if (EQ (key, QCnull_object))
        conf->null_object = value;
      else if (EQ (key, QCfalse_object))
        conf->false_object = value;
      else if (parse_object_types)
        wrong_choice (list4 (QCobject_type, QCarray_type, QCnull_object, QCfalse_object), key);
      else
        wrong_choice (list2 (QCnull_object, QCfalse_object), key);
    }
}

// ---- Serialization ----

// Containers nested deeper than this are refused.
constexpr int JSON_SERIALIZE_MAX_DEPTH = 50;

// Bytes copied into a JSON string as they are: printable ASCII other than
// the quote and backslash.
static constexpr bool
json_plain_byte (unsigned char c)
{
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The set of symbol keys already written in one object from an alist or
// plist: open addressing over 2^BITS slots, `unbound' marking a vacant one.
struct json_symset
{
  int bits = 4;
  ptrdiff_t count = 0;
  std::unique_ptr<lisp_value[]> slots;

  json_symset () : slots (new lisp_value[ptrdiff_t (1) << 4]) { clear (slots.get (), 16); }

  static void
  clear (lisp_value *s, ptrdiff_t n)
  {
    for (ptrdiff_t i = 0; i < n; i++)
      s[i] = Qunbound;
  }

  // Fibonacci hashing of the symbol's word, keeping the top BITS bits.
  static uint32_t
  slot_of (lisp_value sym, int bits)
  {
    uint64_t w = uint64_t (XLI (sym));
    uint32_t h = uint32_t ((w >> 2) ^ (w >> 34));
    return uint32_t (h * 0x9E3779B9u) >> (32 - bits);
  }

  // Add SYM; answer false when it was already there.
  bool
  add (lisp_value sym)
  {
    ptrdiff_t mask = (ptrdiff_t (1) << bits) - 1;
    for (ptrdiff_t i = slot_of (sym, bits);; i = (i + 1) & mask)
      {
        if (BASE_EQ (slots[i], sym))
          return false;
        if (BASE_EQ (slots[i], Qunbound))
          {
            slots[i] = sym;
            if (++count >= (ptrdiff_t (1) << bits) / 2)
              expand ();
            return true;
          }
      }
  }

  // Double the slots and re-insert the members.
  void
  expand ()
  {
    if (bits >= 32)
      memory_full (SIZE_MAX);
    int nbits = bits + 1;
    ptrdiff_t n = ptrdiff_t (1) << nbits, mask = n - 1;
    std::unique_ptr<lisp_value[]> fresh (new lisp_value[n]);
    clear (fresh.get (), n);
    for (ptrdiff_t j = 0; j < (ptrdiff_t (1) << bits); j++)
      if (!BASE_EQ (slots[j], Qunbound))
        {
          ptrdiff_t i = slot_of (slots[j], nbits);
          while (!BASE_EQ (fresh[i], Qunbound))
            i = (i + 1) & mask;
          fresh[i] = slots[j];
        }
    slots = std::move (fresh);
    bits = nbits;
  }
};

// The state of one serialization.  The output buffer is native memory
// owned by this record, so every exit path frees it.
struct json_out
{
  char *out_bytes = nullptr;
  ptrdiff_t out_length = 0;
  ptrdiff_t out_capacity = 0;
  ptrdiff_t chars_delta = 0;   // bytes in excess of characters written
  int depth_left = JSON_SERIALIZE_MAX_DEPTH;
  json_parse_config conf;

  json_out () = default;
  json_out (const json_out &) = delete;
  json_out &operator= (const json_out &) = delete;
  ~json_out () { free (out_bytes); }

  // Make room for NEEDED more bytes.
  void
  grow (ptrdiff_t needed)
  {
    ptrdiff_t cap = std::max<ptrdiff_t> (out_capacity, 512);
    while (cap - out_length < needed)
      {
        if (cap > PTRDIFF_MAX / 2)
          memory_full (SIZE_MAX);
        cap *= 2;
      }
    char *p = static_cast<char *> (realloc (out_bytes, cap));
    if (!p)
      memory_full (cap);
    out_bytes = p;
    out_capacity = cap;
  }

  void
  reserve (ptrdiff_t needed)
  {
    if (out_capacity - out_length < needed)
      grow (needed);
  }

  void
  put (char c)
  {
    reserve (1);
    out_bytes[out_length++] = c;
  }

  void
  put (const char *s, ptrdiff_t n)
  {
    reserve (n);
    memcpy (out_bytes + out_length, s, n);
    out_length += n;
  }

  void
  enter ()
  {
    if (--depth_left < 0)
      error ("Maximum JSON serialization depth exceeded");
  }

  void leave () { depth_left++; }
};

static void json_out_something (json_out *jo, lisp_value obj);

// Write the bytes of Lisp string STR after its first SKIP as a JSON
// string.  Only well-formed multibyte text of Unicode scalar values may
// hold bytes of 0x80 and more.
static void
json_out_string (json_out *jo, lisp_value str, ptrdiff_t skip)
{
  ptrdiff_t len = SBYTES (str);
  bool multibyte = STRING_MULTIBYTE (str);
  // Every escape is at most six bytes; reserve the common case up front.
  jo->reserve (len - skip + 2);
  jo->out_bytes[jo->out_length++] = '"';
  const unsigned char *p = SDATA (str) + skip, *end = SDATA (str) + len;
  while (p < end)
    {
      const unsigned char *run = p;
      while (p < end && json_plain_byte (*p))
        p++;
      if (p > run)
        jo->put (reinterpret_cast<const char *> (run), p - run);
      if (p == end)
        break;
      unsigned char c = *p;
      if (c >= 0x80)
        {
          // Raw bytes (leads C0 and C1), characters beyond Unicode (leads
          // F8 and up, or F4 90 and above) and surrogates are no JSON.
          int n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
          if (!multibyte || n == 0 || end - p < n
              || (n == 3 && c == 0xED && p[1] >= 0xA0)
              || (n == 4 && (c > 0xF4 || (c == 0xF4 && p[1] >= 0x90))))
            wrong_type_argument (Qjson_value_p, str);
          jo->put (reinterpret_cast<const char *> (p), n);
          jo->chars_delta += n - 1;
          p += n;
          continue;
        }
      char esc[7] = { '\\', 0 };
      int elen = 2;
      switch (c)
        {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case '\b': esc[1] = 'b'; break;
        case '\t': esc[1] = 't'; break;
        case '\n': esc[1] = 'n'; break;
        case '\f': esc[1] = 'f'; break;
        case '\r': esc[1] = 'r'; break;
        default:
          {
            static const char hex[] = "0123456789ABCDEF";
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = hex[c >> 4];
            esc[5] = hex[c & 15];
            elen = 6;
          }
        }
      jo->put (esc, elen);
      p++;
    }
  jo->put ('"');
}

static void
json_out_fixnum (json_out *jo, intmax_t v)
{
  jo->reserve (24);
  auto r = std::to_chars (jo->out_bytes + jo->out_length, jo->out_bytes + jo->out_capacity, v);
  jo->out_length = r.ptr - jo->out_bytes;
}

static void
json_out_bignum (json_out *jo, lisp_value num)
{
  ptrdiff_t size = bignum_bufsize (num, 10);
  jo->reserve (size);
  jo->out_length += bignum_to_c_string (jo->out_bytes + jo->out_length, size, num, 10);
}

static void
json_out_float (json_out *jo, lisp_value f)
{
  double x = XFLOAT_DATA (f);
  if (!std::isfinite (x))
    signal_error ("JSON does not allow Inf or NaN", f);
  jo->reserve (FLOAT_TO_STRING_BUFSIZE);
  jo->out_length += float_to_string (jo->out_bytes + jo->out_length, x);
}

static void
json_out_array (json_out *jo, lisp_value vec)
{
  jo->enter ();
  jo->put ('[');
  ptrdiff_t n = ASIZE (vec);
  for (ptrdiff_t i = 0; i < n; i++)
    {
      if (i > 0)
        jo->put (',');
      json_out_something (jo, AREF (vec, i));
    }
  jo->put (']');
  jo->leave ();
}

static void
json_out_object_hash (json_out *jo, lisp_value table)
{
  jo->enter ();
  jo->put ('{');
  hash_table *h = XHASH_TABLE (table);
  bool first = true;
  DOHASH (h, key, value)
    {
      if (!first)
        jo->put (',');
      first = false;
      CHECK_STRING (key);
      json_out_string (jo, key, 0);
      jo->put (':');
      json_out_something (jo, value);
    }
  jo->put ('}');
  jo->leave ();
}

// An object from an alist (first element a cons) or a plist; the first
// occurrence of a key wins.
static void
json_out_object_cons (json_out *jo, lisp_value obj)
{
  jo->enter ();
  json_symset keys;
  jo->put ('{');
  bool is_alist = CONSP (XCAR (obj));
  bool first = true;
  lisp_value tail = obj;
  FOR_EACH_TAIL (tail)
    {
      lisp_value key, value;
      if (is_alist)
        {
          lisp_value pair = XCAR (tail);
          CHECK_CONS (pair);
          key = XCAR (pair);
          value = XCDR (pair);
        }
      else
        {
          key = XCAR (tail);
          tail = XCDR (tail);
          CHECK_CONS (tail);
          value = XCAR (tail);
        }
      key = bare (key);
      CHECK_SYMBOL (key);
      if (!keys.add (key))
        continue;
      if (!first)
        jo->put (',');
      first = false;
      lisp_value name = SYMBOL_NAME (key);
      ptrdiff_t skip = !is_alist && SBYTES (name) > 1 && SREF (name, 0) == ':' ? 1 : 0;
      json_out_string (jo, name, skip);
      jo->put (':');
      json_out_something (jo, value);
    }
  CHECK_TYPE (NILP (tail), Qlistp, obj);
  jo->put ('}');
  jo->leave ();
}

// Write OBJ as JSON text.
static void
json_out_something (json_out *jo, lisp_value obj)
{
  if (EQ (obj, jo->conf.null_object))
    jo->put ("null", 4);
  else if (EQ (obj, jo->conf.false_object))
    jo->put ("false", 5);
  else if (EQ (obj, Qt))
    jo->put ("true", 4);
  else if (NILP (obj))
    jo->put ("{}", 2);
  else if (FIXNUMP (obj))
    json_out_fixnum (jo, XFIXNUM (obj));
  else if (CONSP (obj))
    json_out_object_cons (jo, obj);
  else if (STRINGP (obj))
    json_out_string (jo, obj, 0);
  else if (HASH_TABLE_P (obj))
    json_out_object_hash (jo, obj);
  else if (VECTORP (obj))
    json_out_array (jo, obj);
  else if (BIGNUMP (obj))
    json_out_bignum (jo, obj);
  else if (FLOATP (obj))
    json_out_float (jo, obj);
  else
    wrong_type_argument (Qjson_value_p, obj);
}

// Serialize OBJECT with keyword arguments ARGS into JO.
static void
json_serialize (json_out *jo, lisp_value object, ptrdiff_t nargs, lisp_value *args)
{
  json_parse_args (nargs, args, &jo->conf, false);
  specpdl_ref count = SPECPDL_INDEX ();
  // Floats are written in their shortest exact form whatever the user set.
  if (!NILP (Vfloat_output_format))
    specbind (Qfloat_output_format, Qnil);
  json_out_something (jo, object);
  unbind_to (count, Qnil);
}

DEFUN ("json-serialize", Fjson_serialize, Sjson_serialize, 1, MANY, 0,
       doc: /* Return the JSON representation of OBJECT as a unibyte string.

OBJECT is translated as follows:
`t'        -- "true"
nil        -- "{}" (an empty object)
the null object (default `:null') -- "null"
the false object (default `:false') -- "false"
an integer or finite float -- a number
a string   -- a string; it must hold Unicode text
a vector   -- an array
a hash table with string keys -- an object
an alist with symbol keys, or a plist with keyword or symbol keys
           -- an object; a repeated key keeps its first value

The string returned holds the UTF-8 bytes of the text.

ARGS are keyword/value pairs: `:null-object' and `:false-object' name
the Lisp values written as "null" and "false".

usage: (json-serialize OBJECT &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  json_out jo;
  json_serialize (&jo, args[0], nargs - 1, args + 1);
  return make_unibyte_string (jo.out_bytes, jo.out_length);
}

DEFUN ("json-insert", Fjson_insert, Sjson_insert, 1, MANY, 0,
       doc: /* Insert the JSON representation of OBJECT before point.
Point moves after the text.  OBJECT and ARGS are as for `json-serialize'.
usage: (json-insert OBJECT &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  json_out jo;
  json_serialize (&jo, args[0], nargs - 1, args + 1);

  // The buffer is untouched until the whole text is ready.
  prepare_to_modify_buffer (PT (), PT (), nullptr);
  move_gap_both (PT (), PT_BYTE ());
  if (GAP_SIZE () < jo.out_length)
    make_gap (jo.out_length - GAP_SIZE ());
  memcpy (BUF_GPT_ADDR (current_buffer), jo.out_bytes, jo.out_length);

  ptrdiff_t nbytes = jo.out_length;
  ptrdiff_t nchars = BUF_MULTIBYTE_P (current_buffer) ? nbytes - jo.chars_delta : nbytes;
  ptrdiff_t from = PT (), from_byte = PT_BYTE ();
  insert_from_gap_1 (nchars, nbytes, false);
  invalidate_buffer_caches (current_buffer, from, from + nchars);
  adjust_after_insert (from, from_byte, from + nchars, from_byte + nbytes, nchars);
  signal_after_change (from, 0, nchars);
  update_compositions (from, from + nchars, CHECK_BOTH_BORDERS);
  set_point_both (from + nchars, from_byte + nbytes);
  return Qnil;
}

// ---- Parsing ----


// Arrays and objects nested deeper than this are refused.
constexpr int JSON_PARSE_MAX_DEPTH = 10000;

// Sentinel returned by the reader at the end of the input.
constexpr int JSON_EOF = -1;

// The state of one parse.  The input is at most two chunks of bytes (a
// buffer's text on either side of its gap), neither of which can move
// while the parse runs: string input is a private copy and buffer text is
// only relocated by edits, which a parse never makes.
struct json_parser
{
  const unsigned char *input_pos, *input_start, *input_end;
  const unsigned char *second_input_start = nullptr, *second_input_end = nullptr;
  ptrdiff_t first_chunk_length = -1;   // set when reading moves to chunk two
  const unsigned char *first_input_start;
  int depth_left = JSON_PARSE_MAX_DEPTH;
  json_parse_config conf;

  // Elements and members under construction, shared by every level: a
  // Lisp vector (so that the collector sees what it holds) and its fill.
  lisp_value object_workspace;
  ptrdiff_t object_workspace_used = 0;

  // The bytes of the string or number being read.
  std::string bytes;

  json_parser (const unsigned char *start, const unsigned char *end,
               const unsigned char *start2, const unsigned char *end2)
    : input_pos (start), input_start (start), input_end (end),
      second_input_start (start2), second_input_end (end2), first_input_start (start),
      object_workspace (make_vector (64, Qnil))
  {
    bytes.reserve (512);
  }

  // The next byte, or JSON_EOF; moves to the second chunk when the first
  // is used up.
  int
  get ()
  {
    if (input_pos < input_end) [[likely]]
      return *input_pos++;
    if (second_input_start && first_chunk_length < 0)
      {
        first_chunk_length = input_end - input_start;
        input_start = input_pos = second_input_start;
        input_end = second_input_end;
        if (input_pos < input_end)
          return *input_pos++;
      }
    return JSON_EOF;
  }

  // The next byte without consuming it, or JSON_EOF.
  int
  peek ()
  {
    int c = get ();
    if (c != JSON_EOF)
      input_pos--;
    return c;
  }

  // Bytes consumed so far over both chunks.
  ptrdiff_t
  consumed ()
  {
    return (first_chunk_length < 0 ? 0 : first_chunk_length) + (input_pos - input_start);
  }

  void
  push (lisp_value v)
  {
    if (object_workspace_used == ASIZE (object_workspace))
      {
        ptrdiff_t n = ASIZE (object_workspace);
        if (n > PTRDIFF_MAX / 2 / ptrdiff_t (sizeof (lisp_value)))
          xsignal0 (Qjson_out_of_memory);
        lisp_value bigger = make_vector (2 * n, Qnil);
        memcpy (XVECTOR (bigger)->contents, XVECTOR (object_workspace)->contents,
                n * sizeof (lisp_value));
        object_workspace = bigger;
      }
    ASET (object_workspace, object_workspace_used++, v);
  }

  // Count what was consumed and signal SYMBOL with (LINE COLUMN POSITION).
  [[noreturn]] void signal (lisp_value symbol);
};

void
json_parser::signal (lisp_value symbol)
{
  // Characters are counted only now: a UTF-8 sequence counts one, for
  // its lead byte.
  ptrdiff_t line = 1, column = 0, position = 0;
  auto count = [&] (const unsigned char *p, const unsigned char *e) {
    for (; p < e; p++)
      if ((*p & 0xC0) != 0x80)
        {
          position++;
          column++;
          if (*p == '\n')
            {
              line++;
              column = 0;
            }
        }
  };
  if (first_chunk_length >= 0)
    {
      count (first_input_start, first_input_start + first_chunk_length);
      count (input_start, input_pos);
    }
  else
    count (input_start, input_pos);
  xsignal3 (symbol, make_int (line), make_int (column), make_int (position));
}

static lisp_value json_parse_value (json_parser *p, int c);

static bool
json_whitespace_p (int c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next character that is not white space (consumed), or JSON_EOF.
static int
json_skip_whitespace (json_parser *p)
{
  int c;
  do
    c = p->get ();
  while (json_whitespace_p (c));
  return c;
}

// Like json_skip_whitespace, but the end of the input is an error.
static int
json_skip_whitespace_required (json_parser *p)
{
  int c = json_skip_whitespace (p);
  if (c == JSON_EOF)
    p->signal (Qjson_end_of_file);
  return c;
}

static int
json_get_required (json_parser *p)
{
  int c = p->get ();
  if (c == JSON_EOF)
    p->signal (Qjson_end_of_file);
  return c;
}

// Four hexadecimal digits after "\u".
static int
json_parse_unicode_escape (json_parser *p)
{
  int v = 0;
  for (int i = 0; i < 4; i++)
    {
      int d = c_hex_digit_value (json_get_required (p));
      if (d < 0)
        p->signal (Qjson_escape_sequence_error);
      v = (v << 4) | d;
    }
  return v;
}

// Append code point CP as UTF-8.
static void
append_utf8 (std::string &out, int cp)
{
  char b[4];
  int n;
  if (cp < 0x80)
    b[0] = char (cp), n = 1;
  else if (cp < 0x800)
    b[0] = char (0xC0 | (cp >> 6)), b[1] = char (0x80 | (cp & 0x3F)), n = 2;
  else if (cp < 0x10000)
    b[0] = char (0xE0 | (cp >> 12)), b[1] = char (0x80 | ((cp >> 6) & 0x3F)),
    b[2] = char (0x80 | (cp & 0x3F)), n = 3;
  else
    b[0] = char (0xF0 | (cp >> 18)), b[1] = char (0x80 | ((cp >> 12) & 0x3F)),
    b[2] = char (0x80 | ((cp >> 6) & 0x3F)), b[3] = char (0x80 | (cp & 0x3F)), n = 4;
  out.append (b, n);
}

// Check and copy the rest of a UTF-8 sequence whose lead byte C was read.
static void
json_parse_utf8_tail (json_parser *p, int c)
{
  int n;
  int min_second = 0x80, max_second = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    n = 1;
  else if (c >= 0xE0 && c <= 0xEF)
    {
      n = 2;
      if (c == 0xE0)
        min_second = 0xA0;       // at least U+0800
      else if (c == 0xED)
        max_second = 0x9F;       // no surrogates
    }
  else if (c >= 0xF0 && c <= 0xF4)
    {
      n = 3;
      if (c == 0xF0)
        min_second = 0x90;       // at least U+10000
      else if (c == 0xF4)
        max_second = 0x8F;       // at most U+10FFFF
    }
  else
    p->signal (Qjson_utf8_decode_error);
  p->bytes.push_back (char (c));
  for (int i = 0; i < n; i++)
    {
      int b = json_get_required (p);
      int lo = i == 0 ? min_second : 0x80, hi = i == 0 ? max_second : 0xBF;
      if (b < lo || b > hi)
        p->signal (Qjson_utf8_decode_error);
      p->bytes.push_back (char (b));
    }
}

// Read a string after its opening quote.  With INTERN, return the symbol
// of its text (a keyword when LEADING_COLON); else a multibyte string.
static lisp_value
json_parse_string (json_parser *p, bool intern, bool leading_colon)
{
  std::string &out = p->bytes;
  out.clear ();
  if (leading_colon)
    out.push_back (':');
  ptrdiff_t nonascii_extra = 0;   // bytes in excess of characters
  for (;;)
    {
      // Runs of plain bytes, four at a time while the chunk has them.
      const unsigned char *s = p->input_pos, *e = p->input_end;
      while (e - s >= 4 && json_plain_byte (s[0]) && json_plain_byte (s[1])
             && json_plain_byte (s[2]) && json_plain_byte (s[3]))
        s += 4;
      while (s < e && json_plain_byte (*s))
        s++;
      out.append (reinterpret_cast<const char *> (p->input_pos), s - p->input_pos);
      p->input_pos = s;

      int c = json_get_required (p);
      if (c == '"')
        break;
      if (c >= 0x80)
        {
          ptrdiff_t before = out.size ();
          json_parse_utf8_tail (p, c);
          nonascii_extra += ptrdiff_t (out.size () - before) - 1;
          continue;
        }
      if (c < 0x20)
        p->signal (Qjson_parse_error);
      if (c != '\\')
        {
          out.push_back (char (c));
          continue;
        }
      c = json_get_required (p);
      int cp;
      switch (c)
        {
        case '"': case '\\': case '/': cp = c; break;
        case 'b': cp = '\b'; break;
        case 'f': cp = '\f'; break;
        case 'n': cp = '\n'; break;
        case 'r': cp = '\r'; break;
        case 't': cp = '\t'; break;
        case 'u':
          cp = json_parse_unicode_escape (p);
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            p->signal (Qjson_invalid_surrogate_error);
          if (cp >= 0xD800 && cp <= 0xDBFF)
            {
              if (json_get_required (p) != '\\' || json_get_required (p) != 'u')
                p->signal (Qjson_invalid_surrogate_error);
              int low = json_parse_unicode_escape (p);
              if (!(low >= 0xDC00 && low <= 0xDFFF))
                p->signal (Qjson_invalid_surrogate_error);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
          break;
        default:
          p->signal (Qjson_escape_sequence_error);
        }
      ptrdiff_t before = out.size ();
      append_utf8 (out, cp);
      nonascii_extra += ptrdiff_t (out.size () - before) - 1;
    }

  ptrdiff_t nbytes = out.size ();
  if (intern)
    {
      if (nonascii_extra == 0)
        return intern_1 (out.data (), nbytes);
      return Fintern (make_multibyte_string (out.data (), nbytes - nonascii_extra, nbytes),
                      Qnil);
    }
  return make_multibyte_string (out.data (), nbytes - nonascii_extra, nbytes);
}

static bool
json_digit_p (int c)
{
  return c >= '0' && c <= '9';
}

// Read a number whose first character C ("-" or a digit) was read.
static lisp_value
json_parse_number (json_parser *p, int c)
{
  std::string &text = p->bytes;
  text.clear ();
  bool negative = c == '-';
  if (negative)
    {
      text.push_back ('-');
      c = json_get_required (p);
      if (!json_digit_p (c))
        p->signal (Qjson_parse_error);
    }
  uint64_t magnitude = 0;
  bool overflow = false;
  text.push_back (char (c));
  magnitude = c - '0';
  if (c != '0')
    for (int d; json_digit_p (d = p->peek ());)
      {
        p->get ();
        text.push_back (char (d));
        overflow |= __builtin_mul_overflow (magnitude, 10u, &magnitude);
        overflow |= __builtin_add_overflow (magnitude, uint64_t (d - '0'), &magnitude);
      }

  bool is_float = false;
  if (p->peek () == '.')
    {
      is_float = true;
      p->get ();
      text.push_back ('.');
      int d = json_get_required (p);
      if (!json_digit_p (d))
        p->signal (Qjson_parse_error);
      text.push_back (char (d));
      while (json_digit_p (d = p->peek ()))
        text.push_back (char (p->get ()));
    }
  if (int e = p->peek (); e == 'e' || e == 'E')
    {
      is_float = true;
      text.push_back (char (p->get ()));
      int d = json_get_required (p);
      if (d == '+' || d == '-')
        {
          text.push_back (char (d));
          d = json_get_required (p);
        }
      if (!json_digit_p (d))
        p->signal (Qjson_parse_error);
      text.push_back (char (d));
      while (json_digit_p (d = p->peek ()))
        text.push_back (char (p->get ()));
    }

  if (!is_float)
    {
      constexpr uint64_t two63 = uint64_t (1) << 63;
      if (!overflow && !negative)
        return make_uint (magnitude);
      if (!overflow && magnitude <= two63)
        return make_int (magnitude == two63 ? INTMAX_MIN : -intmax_t (magnitude));
      ptrdiff_t len;
      lisp_value v = string_to_number (text.c_str (), 10, &len);
      if (len != ptrdiff_t (text.size ()) || NILP (v))
        p->signal (Qjson_error);
      return v;
    }

  char *end;
  errno = 0;
  double d = c_strtod (text.c_str (), &end);
  if (end != text.c_str () + text.size ())
    p->signal (Qjson_error);
  if (std::isinf (d))
    p->signal (Qjson_number_out_of_range_error);
  return make_float (d);
}

// Read one of the literals "true", "false" and "null" after its first
// letter; REST is the remaining letters.
static void
json_parse_literal (json_parser *p, const char *rest)
{
  for (; *rest; rest++)
    if (p->get () != *rest)
      p->signal (Qjson_parse_error);
  int c = p->peek ();
  if (c == '-' || json_digit_p (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    {
      p->get ();
      p->signal (Qjson_parse_error);
    }
}

static void
json_enter (json_parser *p)
{
  if (--p->depth_left < 0)
    p->signal (Qjson_object_too_deep);
}

// Read an array after its "[".
static lisp_value
json_parse_array (json_parser *p)
{
  int c = json_skip_whitespace_required (p);
  bool as_list = p->conf.array_type == json_array_type::list;
  if (c == ']')
    return as_list ? Qnil : make_vector (0, Qnil);
  json_enter (p);
  list_builder elements;
  ptrdiff_t base = p->object_workspace_used;
  uint32_t n = 0;
  for (;;)
    {
      lisp_value v = json_parse_value (p, c);
      if (as_list)
        elements.append (v);
      else
        p->push (v);
      if (++n % 65536 == 0)
        maybe_quit ();
      c = json_skip_whitespace_required (p);
      if (c == ']')
        break;
      if (c != ',')
        p->signal (Qjson_parse_error);
      c = json_skip_whitespace_required (p);
    }
  p->depth_left++;
  if (as_list)
    return elements.head;
  ptrdiff_t count = p->object_workspace_used - base;
  lisp_value vec = make_uninit_vector (count);
  memcpy (XVECTOR (vec)->contents, XVECTOR (p->object_workspace)->contents + base,
          count * sizeof (lisp_value));
  p->object_workspace_used = base;
  return vec;
}

// Read an object after its "{".
static lisp_value
json_parse_object (json_parser *p)
{
  int c = json_skip_whitespace_required (p);
  json_object_type type = p->conf.object_type;
  if (c == '}')
    return type == json_object_type::hash_table
      ? make_hash_table (&hashtest_equal, 0, Weak_None, false) : Qnil;
  json_enter (p);
  if (c != '"')
    p->signal (Qjson_parse_error);
  ptrdiff_t base = p->object_workspace_used;
  list_builder members;
  for (;;)
    {
      lisp_value key = json_parse_string (p, type != json_object_type::hash_table,
                                          type == json_object_type::plist);
      if (json_skip_whitespace_required (p) != ':')
        p->signal (Qjson_parse_error);
      lisp_value value = json_parse_value (p, json_skip_whitespace_required (p));
      switch (type)
        {
        case json_object_type::hash_table:
          p->push (key);
          p->push (value);
          break;
        case json_object_type::alist:
          members.append (Fcons (key, value));
          break;
        case json_object_type::plist:
          members.append (key);
          members.append (value);
          break;
        }
      c = json_skip_whitespace_required (p);
      if (c == '}')
        break;
      if (c != ',' || json_skip_whitespace_required (p) != '"')
        p->signal (Qjson_parse_error);
    }
  p->depth_left++;
  if (type != json_object_type::hash_table)
    return members.head;

  ptrdiff_t count = (p->object_workspace_used - base) / 2;
  lisp_value table = make_hash_table (&hashtest_equal, count, Weak_None, false);
  hash_table *h = XHASH_TABLE (table);
  for (ptrdiff_t i = 0; i < count; i++)
    {
      lisp_value k = AREF (p->object_workspace, base + 2 * i);
      lisp_value v = AREF (p->object_workspace, base + 2 * i + 1);
      uint32_t hash;
      ptrdiff_t found = hash_lookup_get_hash (h, k, &hash);
      if (found >= 0)
        set_hash_value_slot (h, found, v);
      else
        hash_put (h, k, v, hash);
    }
  p->object_workspace_used = base;
  return table;
}

// Read the value whose first character C was read.
static lisp_value
json_parse_value (json_parser *p, int c)
{
  switch (c)
    {
    case '"':
      return json_parse_string (p, false, false);
    case '[':
      return json_parse_array (p);
    case '{':
      return json_parse_object (p);
    case 't':
      json_parse_literal (p, "rue");
      return Qt;
    case 'f':
      json_parse_literal (p, "alse");
      return p->conf.false_object;
    case 'n':
      json_parse_literal (p, "ull");
      return p->conf.null_object;
    case JSON_EOF:
      p->signal (Qjson_end_of_file);
    default:
      if (c == '-' || json_digit_p (c))
        return json_parse_number (p, c);
      p->signal (Qjson_parse_error);
    }
}

DEFUN ("json-parse-string", Fjson_parse_string, Sjson_parse_string, 1, MANY, 0,
       doc: /* Parse the JSON text in STRING and return its Lisp value.

ARGS are keyword/value pairs:
`:object-type' -- `hash-table' (the default), `alist' or `plist';
`:array-type'  -- `array' (a vector, the default) or `list';
`:null-object', `:false-object' -- the values of "null" and "false"
(default `:null' and `:false').

Errors are `json-error' and its subtypes, with the data (LINE COLUMN
POSITION) of the place where reading stopped.

usage: (json-parse-string STRING &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value string = args[0];
  CHECK_STRING (string);
  json_parse_config conf;
  json_parse_args (nargs - 1, args + 1, &conf, true);

  // A private copy: string data may move when the collector compacts.
  ptrdiff_t n = SBYTES (string);
  std::unique_ptr<unsigned char[]> copy (new unsigned char[n + 1]);
  memcpy (copy.get (), SDATA (string), n);
  json_parser p (copy.get (), copy.get () + n, nullptr, nullptr);
  p.conf = conf;

  lisp_value value = json_parse_value (&p, json_skip_whitespace (&p));
  if (json_skip_whitespace (&p) != JSON_EOF)
    p.signal (Qjson_trailing_content);
  return value;
}

DEFUN ("json-parse-buffer", Fjson_parse_buffer, Sjson_parse_buffer, 0, MANY, 0,
       doc: /* Parse the JSON text that starts at point; move point after it.
The text ends at the end of the accessible portion.  ARGS are as for
`json-parse-string'.  Text after the value is left unread.
usage: (json-parse-buffer &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  json_parse_config conf;
  json_parse_args (nargs, args, &conf, true);

  buffer *b = current_buffer;
  ptrdiff_t pt = PT (), pt_byte = PT_BYTE (), zv_byte = ZV_BYTE ();
  ptrdiff_t gpt_byte = GPT_BYTE ();
  const unsigned char *start = BYTE_POS_ADDR (pt_byte);
  // Text ends at ZV: a value cut by the narrowing is cut.
  json_parser p = (gpt_byte > pt_byte && gpt_byte < zv_byte)
    ? json_parser (start, BUF_GPT_ADDR (b),
                   BUF_GPT_ADDR (b) + GAP_SIZE (), BYTE_POS_ADDR (zv_byte - 1) + 1)
    : json_parser (start, start + (zv_byte - pt_byte), nullptr, nullptr);
  p.conf = conf;

  lisp_value value = json_parse_value (&p, json_skip_whitespace (&p));

  ptrdiff_t nbytes = p.consumed ();
  ptrdiff_t nchars = nbytes;
  if (BUF_MULTIBYTE_P (b))
    {
      // Everything consumed was checked as UTF-8: count lead bytes.
      nchars = 0;
      auto count = [&] (const unsigned char *s, const unsigned char *e) {
        for (; s < e; s++)
          nchars += (*s & 0xC0) != 0x80;
      };
      if (p.first_chunk_length >= 0)
        {
          count (p.first_input_start, p.first_input_start + p.first_chunk_length);
          count (p.input_start, p.input_pos);
        }
      else
        count (p.input_start, p.input_pos);
    }
  set_point_both (pt + nchars, pt_byte + nbytes);
  return value;
}

void
syms_of_json (void)
{
  DEFSYM (QCnull, ":null");
  DEFSYM (QCfalse, ":false");
  DEFSYM (QCobject_type, ":object-type");
  DEFSYM (QCarray_type, ":array-type");
  DEFSYM (QCnull_object, ":null-object");
  DEFSYM (QCfalse_object, ":false-object");
  DEFSYM (Qalist, "alist");
  DEFSYM (Qplist, "plist");
  DEFSYM (Qarray, "array");
  DEFSYM (Qjson_value_p, "json-value-p");
  DEFSYM (Qplistp, "plistp");

  DEFSYM (Qjson_error, "json-error");
  DEFSYM (Qjson_out_of_memory, "json-out-of-memory");
  DEFSYM (Qjson_parse_error, "json-parse-error");
  DEFSYM (Qjson_end_of_file, "json-end-of-file");
  DEFSYM (Qjson_trailing_content, "json-trailing-content");
  DEFSYM (Qjson_object_too_deep, "json-object-too-deep");
  DEFSYM (Qjson_utf8_decode_error, "json-utf8-decode-error");
  DEFSYM (Qjson_invalid_surrogate_error, "json-invalid-surrogate-error");
  DEFSYM (Qjson_number_out_of_range_error, "json-number-out-of-range-error");
  DEFSYM (Qjson_escape_sequence_error, "json-escape-sequence-error");

  define_error (Qjson_error, "generic JSON error", Qerror);
  define_error (Qjson_out_of_memory, "not enough memory for creating JSON object",
                Qjson_error);
  define_error (Qjson_parse_error, "could not parse JSON stream", Qjson_error);
  define_error (Qjson_end_of_file, "end of JSON stream", Qjson_parse_error);
  define_error (Qjson_trailing_content, "trailing content after JSON stream",
                Qjson_parse_error);
  define_error (Qjson_object_too_deep, "object cyclic or Lisp evaluation too deep",
                Qjson_error);
  define_error (Qjson_utf8_decode_error, "invalid utf-8 encoding", Qjson_error);
  define_error (Qjson_invalid_surrogate_error, "invalid surrogate pair", Qjson_error);
  define_error (Qjson_number_out_of_range_error, "number out of range", Qjson_error);
  define_error (Qjson_escape_sequence_error, "invalid escape sequence", Qjson_parse_error);

  DEFSYM (Qjson_serialize, "json-serialize");
  DEFSYM (Qjson_parse_string, "json-parse-string");
  DEFSYM (Qpure, "pure");
  DEFSYM (Qside_effect_free, "side-effect-free");
  Fput (Qjson_serialize, Qpure, Qt);
  Fput (Qjson_serialize, Qside_effect_free, Qt);
  Fput (Qjson_parse_string, Qpure, Qt);
  Fput (Qjson_parse_string, Qside_effect_free, Qt);

  defsubr (&Sjson_serialize);
  defsubr (&Sjson_insert);
  defsubr (&Sjson_parse_string);
  defsubr (&Sjson_parse_buffer);
}
