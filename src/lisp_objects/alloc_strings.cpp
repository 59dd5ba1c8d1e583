// Strings: fixed headers in small blocks, and their bytes in string-data
// blocks that every collection compacts.  Long strings and pinned ones get a
// data block of their own and never move.

#include "lisp_objects/alloc.h"

#include <algorithm>
#include <cstdio>
#include <sys/mman.h>

#include "characters/character.h"
#include "lisp_library/fns_string.h"

string_block *string_blocks;
lisp_string *string_free_list;
sblock *oldest_sblock, *current_sblock, *large_sblocks;
lisp_value empty_unibyte_string, empty_multibyte_string;

// What a collection frees is kept for the next cycle, as much as the last
// cycle used: a program that makes strings at a steady pace then finds its
// headers and data blocks where the last cycle left them, in memory that
// is mapped and likely cached, instead of giving them back and asking
// again, which costs malloc and the block tree every cycle.  Headers made
// and small-string data blocks started since the last collection:
static int64_t strings_made_since_gc;
static int64_t sblocks_started_since_gc;
// Small-string data blocks kept for reuse, the last freed first.
static sblock *free_sblocks;

// Free headers are chained through their first word.
static lisp_string *&
next_free_string (lisp_string *s)
{
  return *reinterpret_cast<lisp_string **> (&s->nchars);
}

// Give the sdata D of a string of NBYTES back: the compaction skips it, and
// its size can still be computed from the byte count kept in it.
static void
mark_sdata_free (sdata *d, int64_t nbytes)
{
  d->string = nullptr;
  memcpy (sdata_data (d), &nbytes, sizeof nbytes);
}

static int64_t
free_sdata_nbytes (sdata *d)
{
  int64_t nbytes;
  memcpy (&nbytes, sdata_data (d), sizeof nbytes);
  return nbytes;
}

string_data_place
string_data_place_of (lisp_value string)
{
  lisp_string *s = XSTRING (string);
  if (!string_data_on_heap (s))
    return string_data_place::none;
  auto *d = reinterpret_cast<unsigned char *> (sdata_of (s->data));
  for (sblock *b = large_sblocks; b; b = b->next)
    if (sblock_data (b) == d)
      return string_data_place::large_sblock;
  for (sblock *b = oldest_sblock; b; b = b->next)
    if (sblock_data (b) <= d && d < b->next_free)
      return string_data_place::sblock;
  return string_data_place::none;
}

// ---- Headers ----

// Fill the empty free list of headers with a new block of them.  Out of
// line, so that the usual allocation stays short.
static void __attribute__ ((noinline))
add_string_block (void)
{
  auto *b = static_cast<string_block *> (
    lisp_malloc (sizeof (string_block), false, MEM_TYPE_STRING, sizeof (string_block)));
  b->next = string_blocks;
  string_blocks = b;
  // Pushed from the end, so that the lowest header is handed out first.
  for (int i = STRING_BLOCK_SIZE - 1; i >= 0; i--)
    {
      lisp_string *s = &b->strings[i];
      s->data = nullptr;
      next_free_string (s) = string_free_list;
      string_free_list = s;
    }
}

static inline lisp_string *
allocate_string (void)
{
  eassert (!gc_in_progress);
  if (__builtin_expect (!string_free_list, false))
    add_string_block ();
  lisp_string *s = string_free_list;
  string_free_list = next_free_string (s);
  s->nchars = 0;
  s->nbytes = 0;
  s->props = nullptr;
  consing_until_gc -= sizeof (lisp_string);
  strings_consed++;
  strings_made_since_gc++;
  return s;
}

// ---- Data ----

// Memory a process has not touched yet costs a page fault per page on its
// first use, which for a string of many megabytes takes longer than filling
// it.  So the largest data block that a collection frees is kept, until the
// next collection, for the next long string that fits it well; and blocks
// of fresh memory that big ask for huge pages.
constexpr int64_t SPARE_LARGE_MIN = INT64_C (1) << 20;
constexpr size_t HUGE_PAGE_MIN = size_t (8) << 20;
static sblock *spare_large_sblock;
static int64_t spare_large_room;   // the sdata size that it holds

static sblock *
allocate_large_sblock (int64_t needed, bool clear)
{
  if (spare_large_sblock && !clear && needed <= spare_large_room
      && needed >= spare_large_room / 2)
    {
      sblock *b = spare_large_sblock;
      spare_large_sblock = nullptr;
      return b;
    }
  size_t size = SBLOCK_HEADER + needed;
  auto *b = static_cast<sblock *> (clear ? xzalloc (size) : xmalloc (size));
  if (size >= HUGE_PAGE_MIN)
    advise_huge_pages (reinterpret_cast<uintptr_t> (b), reinterpret_cast<uintptr_t> (b) + size);
  return b;
}

// Give back the large block B, which held sdata of ROOM bytes.
static void
free_large_sblock (sblock *b, int64_t room)
{
  if (room < SPARE_LARGE_MIN || room <= spare_large_room)
    {
      xfree (b);
      return;
    }
  xfree (spare_large_sblock);
  spare_large_sblock = b;
  spare_large_room = room;
}

// A data block of its own for an sdata of NEEDED bytes, zeroed when CLEAR.
static sdata * __attribute__ ((noinline))
allocate_large_sdata (int64_t needed, bool clear)
{
  sblock *b = allocate_large_sblock (needed, clear);
  b->next = large_sblocks;
  b->next_free = nullptr;
  large_sblocks = b;
  return reinterpret_cast<sdata *> (sblock_data (b));
}

// The data of a long string lies in a block of its own, which a collection
// frees without looking inside: what the string costs the next collection is
// its header, not its bytes.  Charging the bytes in full made a stream of long
// strings (process output read 64 KiB at a time) collect every few megabytes,
// each collection marking the whole heap again for nothing.  A quarter is
// charged, so that such garbage still brings a collection on, after at most
// four budgets' worth of it.
constexpr int64_t LARGE_STRING_DATA_CHARGE_DIVISOR = 4;

// Start a new small-string data block after the current one, which has
// less room left than a string needs.
static sblock * __attribute__ ((noinline))
start_sblock (void)
{
  sblock *b = current_sblock;
  sblock *nb = free_sblocks;
  if (nb)
    free_sblocks = nb->next;
  else
    nb = static_cast<sblock *> (xmalloc (SBLOCK_SIZE));
  sblocks_started_since_gc++;
  nb->next = nullptr;
  nb->next_free = sblock_data (nb);
  if (b)
    b->next = nb;
  else
    oldest_sblock = nb;
  current_sblock = nb;
  return nb;
}

// Give S the data of a string of NCHARS characters in NBYTES bytes; zeroed
// when CLEAR, in a block of its own when IMMOVABLE or long.  Inline for the
// constructors: a short string takes the next NEEDED bytes of the current
// block, and everything else is out of line.
static inline void
fill_string_data (lisp_string *s, int64_t nchars, int64_t nbytes, bool clear,
                  bool immovable)
{
  eassert (nbytes >= 0);
  if (__builtin_expect (nbytes > STRING_BYTES_BOUND, false))
    string_overflow ();
  int64_t needed = sdata_size (nbytes);
  int64_t charge = needed;
  sdata *d;
  if (__builtin_expect (nbytes > LARGE_STRING_BYTES || immovable, false))
    {
      d = allocate_large_sdata (needed, clear);
      charge = needed / LARGE_STRING_DATA_CHARGE_DIVISOR;
    }
  else
    {
      sblock *b = current_sblock;
      if (__builtin_expect (!b || (reinterpret_cast<unsigned char *> (b) + SBLOCK_SIZE
                                   - b->next_free < needed), false))
        b = start_sblock ();
      d = reinterpret_cast<sdata *> (b->next_free);
      b->next_free += needed;
      if (clear)
        memset (sdata_data (d), 0, nbytes);
    }
  d->string = s;
  s->data = sdata_data (d);
  s->nchars = nchars;
  s->nbytes = nbytes;
  s->data[nbytes] = 0;
  consing_until_gc -= charge;
}

void
allocate_string_data (lisp_string *s, int64_t nchars, int64_t nbytes, bool clear,
                      bool immovable)
{
  fill_string_data (s, nchars, nbytes, clear, immovable);
}

// ---- Constructors ----

lisp_value
make_clear_multibyte_string (int64_t nchars, int64_t nbytes, bool clear)
{
  if (nchars < 0)
    tolva_abort ();
  if (nbytes == 0)
    return empty_multibyte_string;
  if (nbytes > STRING_BYTES_BOUND)
    string_overflow ();
  lisp_string *s = allocate_string ();
  fill_string_data (s, nchars, nbytes, clear, false);
  string_chars_consed += nbytes;
  return make_lisp_string (s);
}

lisp_value
make_uninit_multibyte_string (int64_t nchars, int64_t nbytes)
{
  return make_clear_multibyte_string (nchars, nbytes, false);
}

// STRING, just made with as many characters as bytes, becomes unibyte.
static lisp_value
set_unibyte (lisp_value string)
{
  if (SBYTES (string) == 0)
    return empty_unibyte_string;
  XSTRING (string)->nbytes = -1;
  return string;
}

static lisp_value
make_clear_string (int64_t length, bool clear)
{
  return set_unibyte (make_clear_multibyte_string (length, length, clear));
}

lisp_value
make_uninit_string (int64_t length)
{
  return make_clear_string (length, false);
}

lisp_value
make_unibyte_string (const char *contents, ptrdiff_t length)
{
  lisp_value val = make_uninit_string (length);
  if (length > 0)
    memcpy (SDATA (val), contents, length);
  return val;
}

lisp_value
make_multibyte_string (const char *contents, ptrdiff_t nchars, ptrdiff_t nbytes)
{
  lisp_value val = make_uninit_multibyte_string (nchars, nbytes);
  if (nbytes > 0)
    memcpy (SDATA (val), contents, nbytes);
  return val;
}

lisp_value
make_string_from_bytes (const char *contents, ptrdiff_t nchars, ptrdiff_t nbytes)
{
  lisp_value val = make_multibyte_string (contents, nchars, nbytes);
  return nchars == nbytes ? set_unibyte (val) : val;
}

lisp_value
make_specified_string (const char *contents, ptrdiff_t nchars, ptrdiff_t nbytes,
                       bool multibyte)
{
  if (!multibyte)
    return make_unibyte_string (contents, nbytes);
  if (nchars < 0)
    nchars = multibyte_chars_in_text (reinterpret_cast<const unsigned char *> (contents),
                                      nbytes);
  return make_multibyte_string (contents, nchars, nbytes);
}

// A string of the LENGTH bytes at CONTENTS: multibyte when they read as
// valid internal multibyte text with some character longer than a byte.
lisp_value
make_string (const char *contents, ptrdiff_t length)
{
  // Most text is ASCII, which is checked a word at a time.
  const unsigned char *p = reinterpret_cast<const unsigned char *> (contents);
  if (bytes_ascii_p (p, length))
    return make_unibyte_string (contents, length);
  ptrdiff_t nchars, multibyte_nbytes;
  parse_str_as_multibyte (p, length, &nchars, &multibyte_nbytes);
  if (nchars == length || multibyte_nbytes != length)
    return make_unibyte_string (contents, length);
  return make_multibyte_string (contents, nchars, length);
}

lisp_value
make_formatted_string (char *buf, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  int length = vsprintf (buf, format, ap);
  va_end (ap);
  return make_string (buf, length);
}

DEFUN ("make-string", Fmake_string, Smake_string, 2, 3, 0,
       doc: /* Return a newly created string of length LENGTH, with INIT in each element.
LENGTH must be an integer.
INIT must be an integer that represents a character.
If optional argument MULTIBYTE is non-nil, the result will be
a multibyte string even if INIT is an ASCII character.  */)
  (lisp_value length, lisp_value init, lisp_value multibyte)
{
  CHECK_FIXNAT (length);
  CHECK_CHARACTER (init);
  int c = XFIXNAT (init);
  intmax_t nchars = XFIXNAT (length);

  if (ASCII_CHAR_P (c) && NILP (multibyte))
    {
      lisp_value val = make_clear_string (nchars, c == 0);
      if (c != 0 && nchars > 0)
        memset (SDATA (val), c, nchars);
      return val;
    }

  unsigned char str[MAX_MULTIBYTE_LENGTH];
  int len = char_string (c, str);
  intmax_t nbytes;
  if (__builtin_mul_overflow (intmax_t (len), nchars, &nbytes))
    string_overflow ();
  lisp_value val = make_clear_multibyte_string (nchars, nbytes, c == 0);
  if (c != 0 && nbytes > 0)
    {
      // Double the filled prefix until the string is full.
      unsigned char *p = SDATA (val);
      memcpy (p, str, len);
      intmax_t filled = len;
      while (filled < nbytes)
        {
          intmax_t n = std::min (filled, nbytes - filled);
          memcpy (p + filled, p, n);
          filled += n;
        }
    }
  return val;
}

// ---- Pinning and resizing ----

void
pin_string (lisp_value string)
{
  eassert (STRINGP (string) && !STRING_MULTIBYTE (string));
  lisp_string *s = XSTRING (string);
  int64_t size = STRING_BYTES (s);
  if (size <= LARGE_STRING_BYTES && s->nbytes == -1 && string_data_on_heap (s))
    {
      unsigned char *old_data = s->data;
      allocate_string_data (s, size, size, false, true);
      memcpy (s->data, old_data, size);
      mark_sdata_free (sdata_of (old_data), size);
    }
  s->nbytes = -3;
}

unsigned char *
resize_string_data (lisp_value string, ptrdiff_t cidx_byte, int clen, int new_clen)
{
  eassert (STRING_MULTIBYTE (string));
  lisp_string *s = XSTRING (string);
  int64_t nbytes = SBYTES (string);
  int64_t new_nbytes = nbytes + (new_clen - clen);
  int64_t tail = nbytes - (cidx_byte + clen);
  unsigned char *data = s->data;
  // Only heap data has room up to its sdata size and may be given back;
  // literal, pure and dumped bytes are left where they are.
  bool on_heap = string_data_on_heap (s);

  if (on_heap && sdata_size (nbytes) == sdata_size (new_nbytes))
    {
      memmove (data + cidx_byte + new_clen, data + cidx_byte + clen, tail + 1);
      s->nbytes = new_nbytes;
    }
  else
    {
      allocate_string_data (s, SCHARS (string), new_nbytes, false, false);
      unsigned char *new_data = s->data;
      memcpy (new_data, data, cidx_byte);
      memcpy (new_data + cidx_byte + new_clen, data + cidx_byte + clen, tail);
      if (on_heap)
        mark_sdata_free (sdata_of (data), nbytes);
    }
  clear_string_char_byte_cache ();
  return s->data + cidx_byte;
}

// ---- Sweeping ----

// Move the data of every live small string towards the oldest sblock, and
// free the sblocks left empty behind the last one used.
static void
compact_small_strings (void)
{
  sblock *tb = oldest_sblock;
  if (!tb)
    {
      current_sblock = nullptr;
      return;
    }
  unsigned char *to = sblock_data (tb);
  unsigned char *tb_end = reinterpret_cast<unsigned char *> (tb) + SBLOCK_SIZE;

  for (sblock *b = oldest_sblock; b; b = b->next)
    {
      unsigned char *end = b->next_free;
      for (unsigned char *from = sblock_data (b); from < end;)
        {
          auto *fd = reinterpret_cast<sdata *> (from);
          lisp_string *owner = fd->string;
          // Strings made one after another usually have neighbouring
          // headers: fetch the ones the next few sdata are likely to need.
          __builtin_prefetch (reinterpret_cast<void *> (
                                reinterpret_cast<uintptr_t> (owner) + 8 * sizeof *owner), 1);
          int64_t size = sdata_size (owner ? STRING_BYTES (owner) : free_sdata_nbytes (fd));
          if (owner)
            {
              // Targets never overtake the source within one block, so a
              // full target always has a successor.
              if (to + size > tb_end)
                {
                  tb->next_free = to;
                  tb = tb->next;
                  to = sblock_data (tb);
                  tb_end = reinterpret_cast<unsigned char *> (tb) + SBLOCK_SIZE;
                }
              if (from != to)
                memmove (to, from, size);
              owner->data = sdata_data (reinterpret_cast<sdata *> (to));
              to += size;
            }
          from += size;
        }
    }

  // The blocks left empty are kept, the last freed first, up to as many
  // as the last cycle started.
  for (sblock *b = tb->next; b;)
    {
      sblock *next = b->next;
      b->next = free_sblocks;
      free_sblocks = b;
      b = next;
    }
  sblock **lp = &free_sblocks;
  for (int64_t kept = 0; *lp && kept < sblocks_started_since_gc; kept++)
    lp = &(*lp)->next;
  for (sblock *b = *lp; b;)
    {
      sblock *next = b->next;
      xfree (b);
      b = next;
    }
  *lp = nullptr;
  sblocks_started_since_gc = 0;
  tb->next_free = to;
  tb->next = nullptr;
  current_sblock = tb;
}

void
sweep_strings (void)
{
  string_free_list = nullptr;
  gcstat.total_strings = gcstat.total_free_strings = gcstat.total_string_bytes = 0;

  string_block **link = &string_blocks;
  for (string_block *b = string_blocks, *next; b; b = next)
    {
      next = b->next;
      // Header blocks lie apart, so the hardware does not see the walk
      // coming: fetch the next block while this one is swept.
      if (next)
        for (size_t off = 0; off < sizeof *next; off += 64)
          __builtin_prefetch (reinterpret_cast<char *> (next) + off);
      lisp_string *free_list_before = string_free_list;
      int nfree = 0;
      // The headers of these blocks are neither pure nor in the dump: their
      // mark is their own bit, and only their data needs the range tests.
      eassert (!pdumper_object_p (b) && !PURE_P (b));
      for (lisp_string &s : b->strings)
        {
          if (s.data && (s.nchars & ARRAY_MARK_FLAG))
            {
              s.nchars &= ~ARRAY_MARK_FLAG;
              gcstat.total_strings++;
              gcstat.total_string_bytes += STRING_BYTES (&s);
              continue;
            }
          if (s.data)
            {
              if (heap_string_data_on_heap (&s))
                mark_sdata_free (sdata_of (s.data), STRING_BYTES (&s));
              s.data = nullptr;
            }
          next_free_string (&s) = string_free_list;
          string_free_list = &s;
          nfree++;
        }
      // Keep the free headers of a block or two, or as many as the last
      // cycle made; release the rest.
      if (nfree == STRING_BLOCK_SIZE && gcstat.total_free_strings > STRING_BLOCK_SIZE
          && gcstat.total_free_strings >= strings_made_since_gc)
        {
          string_free_list = free_list_before;
          *link = next;
          lisp_free (b);
        }
      else
        {
          gcstat.total_free_strings += nfree;
          link = &b->next;
        }
    }

  strings_made_since_gc = 0;

  // A spare block that no string took since the last collection goes.
  xfree (spare_large_sblock);
  spare_large_sblock = nullptr;
  spare_large_room = 0;
  for (sblock **lp = &large_sblocks; *lp;)
    {
      sblock *b = *lp;
      auto *d = reinterpret_cast<sdata *> (sblock_data (b));
      if (!d->string)
        {
          *lp = b->next;
          free_large_sblock (b, sdata_size (free_sdata_nbytes (d)));
        }
      else
        lp = &b->next;
    }

  compact_small_strings ();
}
