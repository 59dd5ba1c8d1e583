// Char-tables and the Unicode property tables built on them.

#include "characters/chartab.h"
#include "characters/character.h"
#include "lisp_library/fns.h"

#include <algorithm>
#include <vector>

uintmax_t char_table_prunes;
uintmax_t char_table_changes;

// ---- Nodes ----

static lisp_value
make_sub_char_table (int depth, int min_char, lisp_value init)
{
  int n = chartab_size[depth];
  vectorlike_header *h = allocate_pseudovector (1 + n, n, 1 + n, PVEC_SUB_CHAR_TABLE);
  h->size = pseudovector_header (PVEC_SUB_CHAR_TABLE, n, 1);
  lisp_sub_char_table *t = reinterpret_cast<lisp_sub_char_table *> (h);
  t->depth = depth;
  t->min_char = min_char;
  for (int i = 0; i < n; i++)
    t->contents[i] = init;
  return make_lisp_vectorlike (t);
}

static lisp_value
make_char_table (lisp_value purpose, lisp_value init, int extras)
{
  int size = CHAR_TABLE_STANDARD_SLOTS + extras;
  vectorlike_header *h = allocate_pseudovector (size, size, size, PVEC_CHAR_TABLE);
  h->size = pseudovector_header (PVEC_CHAR_TABLE, size, 0);
  lisp_char_table *ct = reinterpret_cast<lisp_char_table *> (h);
  ct->defalt = init;
  ct->parent = Qnil;
  ct->purpose = purpose;
  ct->ascii = init;
  for (int i = 0; i < chartab_size[0]; i++)
    ct->contents[i] = init;
  for (int i = 0; i < extras; i++)
    ct->extras[i] = init;
  return make_lisp_vectorlike (ct);
}

bool
uniprop_table_p (lisp_value table)
{
  return (CHAR_TABLE_P (table)
          && EQ (XCHAR_TABLE (table)->purpose, Qchar_code_property_table)
          && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (table)) == UNIPROP_EXTRA_SLOTS);
}

// A compressed leaf: a non-empty string whose first byte names its form.
static bool
uniprop_compressed_form_p (lisp_value v)
{
  return STRINGP (v) && SBYTES (v) > 0 && (SREF (v, 0) == 1 || SREF (v, 0) == 2);
}

// Entry I of the sub-char-table NODE, expanding a compressed leaf when the
// table is a property table.  Inline: every lookup descends through it.
[[gnu::always_inline]] static inline lisp_value
sub_entry (lisp_value node, int i, bool uniprop)
{
  lisp_sub_char_table *t = XSUB_CHAR_TABLE (node);
  lisp_value v = t->contents[i];
  if (uniprop && t->depth == 2 && __builtin_expect (uniprop_compressed_form_p (v), 0))
    v = uniprop_table_uncompress (node, i);
  return v;
}

static void uniprop_leaf_decode (lisp_value leaf, lisp_value *vals);

// ---- Lookup ----

// The plain value that holds for C in TABLE's own trie, and the bounds of
// the trie block it comes from.  With NODE, also the sub table whose
// entry that block is (nil for an entry of TABLE itself).
static lisp_value
char_table_block (lisp_value table, int c, int *bfrom, int *bto, bool uniprop,
                  lisp_value *node = nullptr)
{
  int i = c >> chartab_bits[0];
  int start = i << chartab_bits[0], per = chartab_chars[0];
  lisp_value v = XCHAR_TABLE (table)->contents[i];
  if (node)
    *node = Qnil;
  while (SUB_CHAR_TABLE_P (v))
    {
      if (node)
        *node = v;
      lisp_sub_char_table *t = XSUB_CHAR_TABLE (v);
      int d = t->depth;
      i = (c - t->min_char) >> chartab_bits[d];
      per = chartab_chars[d];
      start = t->min_char + i * per;
      v = sub_entry (v, i, uniprop);
    }
  *bfrom = start;
  *bto = start + per - 1;
  return v;
}

lisp_value
char_table_ref (lisp_value table, int c)
{
  for (;;)
    {
      lisp_char_table *tbl = XCHAR_TABLE (table);
      lisp_value val;
      if (ASCII_CHAR_P (c) && SUB_CHAR_TABLE_P (tbl->ascii))
        val = XSUB_CHAR_TABLE (tbl->ascii)->contents[c];
      else if (ASCII_CHAR_P (c) && !SUB_CHAR_TABLE_P (tbl->contents[0]))
        val = tbl->ascii;
      else
        {
          int from, to;
          val = char_table_block (table, c, &from, &to, uniprop_table_p (table));
        }
      if (NILP (val))
        val = tbl->defalt;
      if (!NILP (val) || !CHAR_TABLE_P (tbl->parent))
        return val;
      table = tbl->parent;
    }
}

lisp_value
char_table_ref_and_range (lisp_value table, int c, int *from, int *to)
{
  if (*from < 0)
    *from = 0;
  if (*to < 0)
    *to = MAX_CHAR;
  bool uniprop = uniprop_table_p (table);
  lisp_value defalt = XCHAR_TABLE (table)->defalt;
  int bf, bt;
  lisp_value val = char_table_block (table, c, &bf, &bt, uniprop);
  if (NILP (val))
    val = defalt;

  int lo = bf;
  while (lo > *from)
    {
      int pf, pt;
      lisp_value v = char_table_block (table, lo - 1, &pf, &pt, uniprop);
      if (!EQ (NILP (v) ? defalt : v, val))
        break;
      lo = pf;
    }
  int hi = bt;
  while (hi < *to)
    {
      int nf, nt;
      lisp_value v = char_table_block (table, hi + 1, &nf, &nt, uniprop);
      if (!EQ (NILP (v) ? defalt : v, val))
        break;
      hi = nt;
    }
  if (lo > *from)
    *from = lo;
  if (hi < *to)
    *to = hi;
  return val;
}

lisp_value
char_table_ascii (lisp_value table)
{
  lisp_value sub = XCHAR_TABLE (table)->contents[0];
  if (!SUB_CHAR_TABLE_P (sub))
    return sub;
  sub = XSUB_CHAR_TABLE (sub)->contents[0];
  if (!SUB_CHAR_TABLE_P (sub))
    return sub;
  return sub_entry (sub, 0, uniprop_table_p (table));
}

// ---- Storing ----

// Descend from NODE to the depth-3 node holding C, making nodes (filled with
// the value they replace) and expanding compressed leaves on the way.
static lisp_value
sub_char_table_leaf_node (lisp_value node, int c, bool uniprop)
{
  for (;;)
    {
      lisp_sub_char_table *t = XSUB_CHAR_TABLE (node);
      int d = t->depth;
      if (d == 3)
        return node;
      int i = (c - t->min_char) >> chartab_bits[d];
      lisp_value sub = sub_entry (node, i, uniprop);
      if (!SUB_CHAR_TABLE_P (sub))
        {
          sub = make_sub_char_table (d + 1, t->min_char + i * chartab_chars[d], sub);
          t->contents[i] = sub;
        }
      node = sub;
    }
}

// The depth-1 node of TABLE for C, made when the entry is a plain value.
static lisp_value
char_table_depth1 (lisp_value table, int c)
{
  lisp_char_table *tbl = XCHAR_TABLE (table);
  int i = c >> chartab_bits[0];
  lisp_value sub = tbl->contents[i];
  if (!SUB_CHAR_TABLE_P (sub))
    {
      sub = make_sub_char_table (1, i * chartab_chars[0], sub);
      tbl->contents[i] = sub;
    }
  return sub;
}

void
char_table_set (lisp_value table, int c, lisp_value val)
{
  char_table_changes++;
  lisp_char_table *tbl = XCHAR_TABLE (table);
  if (ASCII_CHAR_P (c) && SUB_CHAR_TABLE_P (tbl->ascii))
    {
      XSUB_CHAR_TABLE (tbl->ascii)->contents[c] = val;
      return;
    }
  bool uniprop = uniprop_table_p (table);
  lisp_value leaf = sub_char_table_leaf_node (char_table_depth1 (table, c), c, uniprop);
  lisp_sub_char_table *t = XSUB_CHAR_TABLE (leaf);
  t->contents[c - t->min_char] = val;
  if (ASCII_CHAR_P (c))
    tbl->ascii = char_table_ascii (table);
}

static void
sub_char_table_set_range (lisp_value node, int from, int to, lisp_value val, bool uniprop)
{
  lisp_sub_char_table *t = XSUB_CHAR_TABLE (node);
  int d = t->depth, min = t->min_char, per = chartab_chars[d];
  int i = (from > min ? from - min : 0) >> chartab_bits[d];
  for (int c = min + i * per; i < chartab_size[d] && c <= to; i++, c += per)
    {
      if (c >= from && c + per - 1 <= to)
        {
          if (SUB_CHAR_TABLE_P (t->contents[i]))
            char_table_prunes++;
          t->contents[i] = val;
        }
      else
        {
          lisp_value sub = sub_entry (node, i, uniprop);
          if (!SUB_CHAR_TABLE_P (sub))
            {
              sub = make_sub_char_table (d + 1, c, sub);
              t->contents[i] = sub;
            }
          sub_char_table_set_range (sub, from, to, val, uniprop);
        }
    }
}

void
char_table_set_range (lisp_value table, int from, int to, lisp_value val)
{
  char_table_changes++;
  if (from > to)
    return;
  if (from == to)
    {
      char_table_set (table, from, val);
      return;
    }
  lisp_char_table *tbl = XCHAR_TABLE (table);
  bool uniprop = uniprop_table_p (table);
  int per = chartab_chars[0];
  for (int i = from >> chartab_bits[0]; i <= to >> chartab_bits[0]; i++)
    {
      int c = i * per;
      if (c >= from && c + per - 1 <= to)
        {
          if (SUB_CHAR_TABLE_P (tbl->contents[i]))
            char_table_prunes++;
          tbl->contents[i] = val;
        }
      else
        sub_char_table_set_range (char_table_depth1 (table, c), from, to, val, uniprop);
    }
  if (ASCII_CHAR_P (from))
    tbl->ascii = char_table_ascii (table);
}

void
char_table_set_block (lisp_value table, int c, const lisp_value *vals)
{
  char_table_changes++;
  eassert (c % chartab_chars[2] == 0);
  lisp_value leaf = sub_char_table_leaf_node (char_table_depth1 (table, c), c,
                                              uniprop_table_p (table));
  std::copy_n (vals, chartab_chars[2], XSUB_CHAR_TABLE (leaf)->contents);
  if (ASCII_CHAR_P (c))
    XCHAR_TABLE (table)->ascii = char_table_ascii (table);
}

void
char_table_set_leaf (lisp_value table, int c, lisp_value leaf)
{
  char_table_changes++;
  lisp_value node = char_table_depth1 (table, c);
  for (;;)
    {
      lisp_sub_char_table *t = XSUB_CHAR_TABLE (node);
      int d = t->depth;
      int i = (c - t->min_char) >> chartab_bits[d];
      if (d == 2)
        {
          if (SUB_CHAR_TABLE_P (t->contents[i]))
            char_table_prunes++;
          t->contents[i] = leaf;
          break;
        }
      lisp_value sub = t->contents[i];
      if (!SUB_CHAR_TABLE_P (sub))
        {
          sub = make_sub_char_table (d + 1, t->min_char + i * chartab_chars[d], sub);
          t->contents[i] = sub;
        }
      node = sub;
    }
  if (ASCII_CHAR_P (c))
    XCHAR_TABLE (table)->ascii = char_table_ascii (table);
}

void
set_char_table_defalt (lisp_value table, lisp_value val)
{
  char_table_changes++;
  XCHAR_TABLE (table)->defalt = val;
}

void
set_char_table_extras (lisp_value table, int idx, lisp_value val)
{
  char_table_changes++;
  XCHAR_TABLE (table)->extras[idx] = val;
}

// ---- Copying ----

static lisp_value
copy_sub_char_table (lisp_value table)
{
  lisp_sub_char_table *t = XSUB_CHAR_TABLE (table);
  lisp_value copy = make_sub_char_table (t->depth, t->min_char, Qnil);
  lisp_sub_char_table *n = XSUB_CHAR_TABLE (copy);
  for (int i = 0; i < chartab_size[t->depth]; i++)
    {
      lisp_value v = t->contents[i];
      n->contents[i] = SUB_CHAR_TABLE_P (v) ? copy_sub_char_table (v) : v;
    }
  return copy;
}

lisp_value
copy_char_table (lisp_value table)
{
  lisp_char_table *src = XCHAR_TABLE (table);
  int extras = CHAR_TABLE_EXTRA_SLOTS (src);
  lisp_value copy = make_char_table (src->purpose, Qnil, extras);
  lisp_char_table *dst = XCHAR_TABLE (copy);
  dst->defalt = src->defalt;
  dst->parent = src->parent;
  for (int i = 0; i < chartab_size[0]; i++)
    {
      lisp_value v = src->contents[i];
      dst->contents[i] = SUB_CHAR_TABLE_P (v) ? copy_sub_char_table (v) : v;
    }
  dst->ascii = char_table_ascii (copy);
  for (int i = 0; i < extras; i++)
    dst->extras[i] = src->extras[i];
  return copy;
}

// ---- Translation ----

int
char_table_translate (lisp_value table, int c)
{
  lisp_value v = CHAR_TABLE_REF (table, c);
  return CHARACTERP (v) ? int (XFIXNUM (v)) : c;
}

int
translate_char (lisp_value table, int c)
{
  if (CHAR_TABLE_P (table))
    return char_table_translate (table, c);
  for (lisp_value tail = table; CONSP (tail); tail = XCDR (tail))
    c = translate_char (XCAR (tail), c);
  return c;
}

// ---- Walking runs ----

// Gathers consecutive characters of eq values into runs and reports each
// non-nil run once it ends.
struct run_collector
{
  void (*c_function) (lisp_value, lisp_value, lisp_value);
  lisp_value function, arg, top, range;
  bool decode;
  bool open = false;
  int run_from = 0;
  lisp_value run_val = Qnil;

  void flush (int to)
  {
    if (!open || NILP (run_val))
      return;
    lisp_value key = range;
    if (run_from == to)
      key = make_fixnum (run_from);
    else
      {
        XSETCAR (range, make_fixnum (run_from));
        XSETCDR (range, make_fixnum (to));
      }
    if (c_function)
      c_function (arg, key, run_val);
    else
      {
        lisp_value v = decode ? uniprop_decode_value_run_length (top, run_val) : run_val;
        call2 (function, key, v);
      }
  }

  // Whether a run was reported (and Lisp may have run).
  bool add (int from, lisp_value v)
  {
    if (open && EQ (v, run_val))
      return false;
    bool reported = open && !NILP (run_val);
    flush (from - 1);
    open = true;
    run_from = from;
    run_val = v;
    return reported;
  }
};

void
map_char_table (void (*c_function) (lisp_value, lisp_value, lisp_value),
                lisp_value function, lisp_value table, lisp_value arg)
{
  run_collector runs;
  runs.c_function = c_function;
  runs.function = function;
  runs.arg = arg;
  runs.top = table;
  runs.range = Fcons (Qnil, Qnil);
  runs.decode = (!c_function && uniprop_table_p (table)
                 && EQ (XCHAR_TABLE (table)->extras[1], make_fixnum (0)));

  // Pending stretches, innermost last: a stretch whose own value is nil is
  // walked in the parent before its table goes on past it.  Whether a
  // table is a property table never changes, so it is asked once.
  struct stretch
  {
    lisp_value table;
    int pos, to;
    bool uniprop;
  };
  std::vector<stretch> stack;
  stack.push_back ({ table, 0, MAX_CHAR, uniprop_table_p (table) });
  // The sub table the last block came from, and the table it belongs to:
  // the blocks after it in the same sub table are its next entries, read
  // without descending from the top again.  The function may change the
  // table when a run is reported: the entries are read afresh, and the
  // sub table is forgotten once any sub table has been taken out of its
  // table since it was found.
  lisp_value node = Qnil, node_table = Qnil;
  uintmax_t node_prunes = 0;
  // A compressed leaf of a property table is walked in its decoded form,
  // kept here, rather than expanded into the table: a walk over a whole
  // property table would otherwise build a sub table for every leaf.
  // Leaves never change, so the decoded form holds for as long as the
  // table still has the same leaf.
  lisp_value decoded_leaf = Qnil;
  lisp_value leaf_vals[chartab_chars[2]];
  while (!stack.empty ())
    {
      stretch &s = stack.back ();
      if (s.pos > s.to)
        {
          stack.pop_back ();
          continue;
        }
      lisp_value t = s.table;
      int bf, bt;
      lisp_value v = Qnil;
      bool found = false;
      if (!NILP (node) && EQ (t, node_table) && node_prunes == char_table_prunes)
        {
          lisp_sub_char_table *n = XSUB_CHAR_TABLE (node);
          int d = n->depth;
          int i = (s.pos - n->min_char) >> chartab_bits[d];
          if (s.pos >= n->min_char && i < chartab_size[d])
            {
              v = n->contents[i];
              found = !SUB_CHAR_TABLE_P (v);
              bf = n->min_char + i * chartab_chars[d];
              bt = bf + chartab_chars[d] - 1;
            }
        }
      if (!found)
        {
          v = char_table_block (t, s.pos, &bf, &bt, false, &node);
          node_table = t;
          node_prunes = char_table_prunes;
        }
      lisp_value defalt = XCHAR_TABLE (t)->defalt, parent = XCHAR_TABLE (t)->parent;
      // Where the block read first ends: a block grown over the entries
      // after it that hold the same value is read again from there once a
      // run has been reported, since the function may have changed them.
      int first_end = bt;
      // The parent gives the values of a stretch whose own are nil: such a
      // stretch is never grown.
      auto growable_with = [&] (lisp_value value) {
        return !NILP (value) || !NILP (defalt) || !CHAR_TABLE_P (parent);
      };
      bool growable = growable_with (v);
      if (s.uniprop && !NILP (node) && XSUB_CHAR_TABLE (node)->depth == 2
          && uniprop_compressed_form_p (v))
        {
          if (!EQ (v, decoded_leaf))
            {
              uniprop_leaf_decode (v, leaf_vals);
              decoded_leaf = v;
            }
          // A decoded leaf gives one character at a time, grown over the
          // characters after it in the leaf with the same value.
          int k = s.pos - bf, last = k;
          v = leaf_vals[k];
          growable = growable_with (v);
          if (growable)
            while (last + 1 < chartab_chars[2] && EQ (leaf_vals[last + 1], v))
              last++;
          first_end = bf = s.pos;
          bt = bf + (last - k);
        }
      else if (growable && !NILP (node))
        {
          // The entries after this one in its sub table, while they hold
          // the same plain value.
          lisp_sub_char_table *n = XSUB_CHAR_TABLE (node);
          int d = n->depth;
          for (int i = ((bt + 1 - n->min_char) >> chartab_bits[d]);
               i < chartab_size[d] && bt < s.to; i++)
            {
              lisp_value w = n->contents[i];
              if (!EQ (w, v) || SUB_CHAR_TABLE_P (w))
                break;
              bt += chartab_chars[d];
            }
        }
      int from = s.pos, end = bt < s.to ? bt : s.to;
      s.pos = end + 1;
      if (NILP (v))
        v = defalt;
      if (NILP (v) && CHAR_TABLE_P (parent))
        stack.push_back ({ parent, from, end, uniprop_table_p (parent) });
      else if (runs.add (from, v) && end > first_end)
        s.pos = first_end + 1;
    }
  runs.flush (MAX_CHAR);
}

// ---- Optimising ----

static bool
alike (lisp_value a, lisp_value b, lisp_value test)
{
  if (NILP (test))
    return !NILP (Fequal (a, b));
  if (EQ (test, Qeq))
    return EQ (a, b);
  return !NILP (call2 (test, a, b));
}

static lisp_value
optimize_sub_char_table (lisp_value node, lisp_value test, bool uniprop)
{
  lisp_sub_char_table *t = XSUB_CHAR_TABLE (node);
  int n = chartab_size[t->depth];
  // A compressed leaf is data of its own node, never a value to merge.
  auto plain = [&] (lisp_value v) {
    return !SUB_CHAR_TABLE_P (v) && !(uniprop && t->depth == 2 && uniprop_compressed_form_p (v));
  };
  lisp_value first = t->contents[0];
  if (SUB_CHAR_TABLE_P (first))
    first = t->contents[0] = optimize_sub_char_table (first, test, uniprop);
  bool optimizable = plain (first);
  for (int i = 1; i < n; i++)
    {
      lisp_value v = t->contents[i];
      if (SUB_CHAR_TABLE_P (v))
        v = t->contents[i] = optimize_sub_char_table (v, test, uniprop);
      if (optimizable && (!plain (v) || !alike (v, first, test)))
        optimizable = false;
    }
  return optimizable ? first : node;
}

// ---- Unicode property tables ----

// Read one number of a compressed leaf; a sequence cut short or invalid
// means a malformed table.
static int
read_leaf_number (const unsigned char **p, const unsigned char *end)
{
  int len = valid_form_length (*p, end, false);
  if (len == 0)
    error ("Invalid Unicode property table");
  int c = STRING_CHAR (*p);
  *p += len;
  return c;
}

void
uniprop_leaf_decode_bytes (const unsigned char *p, const unsigned char *end, lisp_value *vals)
{
  for (int k = 0; k < chartab_chars[2]; k++)
    vals[k] = Qnil;
  if (p == end)
    return;
  int form = *p++;
  if (form == 1)
    {
      int idx = p < end ? read_leaf_number (&p, end) : chartab_chars[2];
      while (p < end && idx < chartab_chars[2])
        {
          int v = read_leaf_number (&p, end);
          vals[idx++] = v > 0 ? make_fixnum (v) : Qnil;
        }
    }
  else
    {
      int idx = 0;
      while (p < end && idx < chartab_chars[2])
        {
          int v = read_leaf_number (&p, end);
          int count = 1;
          if (p < end)
            {
              const unsigned char *q = p;
              int n = read_leaf_number (&q, end);
              if (n >= 128)
                {
                  count = n - 128;
                  p = q;
                }
            }
          for (; count > 0 && idx < chartab_chars[2]; count--)
            vals[idx++] = make_fixnum (v);
        }
    }
}

// The values of the 128 characters of the compressed leaf LEAF, into VALS;
// signals for a malformed leaf.
static void
uniprop_leaf_decode (lisp_value leaf, lisp_value *vals)
{
  uniprop_leaf_decode_bytes (SDATA (leaf), SDATA (leaf) + SBYTES (leaf), vals);
}

lisp_value
uniprop_table_uncompress (lisp_value node, int i)
{
  lisp_sub_char_table *t = XSUB_CHAR_TABLE (node);
  // Decode fully before touching the table, so that a malformed leaf
  // signals and leaves the table as it was.
  lisp_value vals[chartab_chars[2]];
  uniprop_leaf_decode (t->contents[i], vals);
  lisp_value sub = make_sub_char_table (3, t->min_char + i * chartab_chars[2], Qnil);
  lisp_sub_char_table *s = XSUB_CHAR_TABLE (sub);
  for (int k = 0; k < chartab_chars[2]; k++)
    s->contents[k] = vals[k];
  t->contents[i] = sub;
  return sub;
}

lisp_value
uniprop_decode_value_run_length (lisp_value table, lisp_value value)
{
  lisp_value vec = XCHAR_TABLE (table)->extras[4];
  if (!VECTORP (vec))
    return value;
  intmax_t idx = NILP (value) ? 0 : FIXNUMP (value) ? XFIXNUM (value) : -1;
  if (idx >= 0 && idx < ASIZE (vec))
    return AREF (vec, idx);
  return value;
}

lisp_value
get_unicode_property (lisp_value table, int c)
{
  lisp_value val = CHAR_TABLE_REF (table, c);
  if (EQ (XCHAR_TABLE (table)->extras[1], make_fixnum (0)))
    val = uniprop_decode_value_run_length (table, val);
  return val;
}

static lisp_value
uniprop_encode_value_character (lisp_value table, lisp_value value)
{
  if (!NILP (value) && !CHARACTERP (value))
    wrong_type_argument (Qintegerp, value);
  return value;
}

static lisp_value
uniprop_encode_value_run_length (lisp_value table, lisp_value value)
{
  lisp_value vec = XCHAR_TABLE (table)->extras[4];
  if (VECTORP (vec))
    for (ptrdiff_t i = 0; i < ASIZE (vec); i++)
      if (EQ (AREF (vec, i), value))
        return make_fixnum (i);
  wrong_type_argument (build_string ("Unicode property value"), value);
}

static lisp_value
uniprop_encode_value_numeric (lisp_value table, lisp_value value)
{
  CHECK_FIXNUM (value);
  lisp_value vec = XCHAR_TABLE (table)->extras[4];
  ptrdiff_t n = VECTORP (vec) ? ASIZE (vec) : 0;
  for (ptrdiff_t i = 0; i < n; i++)
    if (EQ (AREF (vec, i), value))
      return make_fixnum (i);
  lisp_value args[2] = { VECTORP (vec) ? vec : Qnil, list1 (value) };
  set_char_table_extras (table, 4, Fvconcat (2, args));
  return make_fixnum (n);
}

lisp_value
uniprop_table (lisp_value prop)
{
  lisp_value entry = Fassq (prop, Vchar_code_property_alist);
  if (!CONSP (entry))
    return Qnil;
  lisp_value table = XCDR (entry);
  if (STRINGP (table))
    {
      // The table's data file installs the table into this same entry.
      if (NILP (Ffboundp (Qload)))
        return Qnil;
      lisp_value file = concat2 (build_string ("international/"), table);
      lisp_value args[] = { Qload, file, Qt, Qt, Qt, Qt };
      if (NILP (Ffuncall (6, args)))
        return Qnil;
      table = Fcdr (Fassq (prop, Vchar_code_property_alist));
    }
  if (!uniprop_table_p (table))
    return Qnil;
  lisp_value decoder = XCHAR_TABLE (table)->extras[1];
  if (!NILP (decoder) && !EQ (decoder, make_fixnum (0)))
    return Qnil;
  XCHAR_TABLE (table)->ascii = char_table_ascii (table);
  return table;
}

// ---- Primitives ----

DEFUN ("make-char-table", Fmake_char_table, Smake_char_table, 1, 2, 0,
       doc: /* Return a newly created char-table, with purpose PURPOSE.
Each element is initialized to INIT, which defaults to nil.

PURPOSE should be a symbol.  If it has a `char-table-extra-slots'
property, the property's value should be an integer between 0 and 10
that specifies how many extra slots the char-table has.  Otherwise,
the char-table has no extra slot.  */)
  (lisp_value purpose, lisp_value init)
{
  CHECK_SYMBOL (purpose);
  lisp_value n = Fget (purpose, Qchar_table_extra_slots);
  int extras = 0;
  if (!NILP (n))
    {
      CHECK_FIXNAT (n);
      if (XFIXNUM (n) > CHAR_TABLE_MAX_EXTRA_SLOTS)
        args_out_of_range (n, Qnil);
      extras = int (XFIXNUM (n));
    }
  return make_char_table (purpose, init, extras);
}

DEFUN ("char-table-subtype", Fchar_table_subtype, Schar_table_subtype, 1, 1, 0,
       doc: /* Return the subtype of char-table CHAR-TABLE.  The value is a symbol.  */)
  (lisp_value char_table)
{
  CHECK_CHAR_TABLE (char_table);
  return XCHAR_TABLE (char_table)->purpose;
}

DEFUN ("char-table-parent", Fchar_table_parent, Schar_table_parent, 1, 1, 0,
       doc: /* Return the parent char-table of CHAR-TABLE.
The value is either nil or another char-table.  */)
  (lisp_value char_table)
{
  CHECK_CHAR_TABLE (char_table);
  return XCHAR_TABLE (char_table)->parent;
}

DEFUN ("set-char-table-parent", Fset_char_table_parent, Sset_char_table_parent, 2, 2, 0,
       doc: /* Set the parent char-table of CHAR-TABLE to PARENT.
Return PARENT.  PARENT must be either nil or another char-table.  */)
  (lisp_value char_table, lisp_value parent)
{
  CHECK_CHAR_TABLE (char_table);
  if (!NILP (parent))
    {
      CHECK_CHAR_TABLE (parent);
      for (lisp_value t = parent; !NILP (t); t = XCHAR_TABLE (t)->parent)
        if (EQ (t, char_table))
          error ("Attempt to make a chartable be its own parent");
    }
  char_table_changes++;
  XCHAR_TABLE (char_table)->parent = parent;
  return parent;
}

static int
check_extra_slot (lisp_value char_table, lisp_value n)
{
  CHECK_CHAR_TABLE (char_table);
  CHECK_FIXNUM (n);
  if (XFIXNUM (n) < 0 || XFIXNUM (n) >= CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (char_table)))
    args_out_of_range (char_table, n);
  return int (XFIXNUM (n));
}

DEFUN ("char-table-extra-slot", Fchar_table_extra_slot, Schar_table_extra_slot, 2, 2, 0,
       doc: /* Return the value of CHAR-TABLE's extra-slot number N.  */)
  (lisp_value char_table, lisp_value n)
{
  return XCHAR_TABLE (char_table)->extras[check_extra_slot (char_table, n)];
}

DEFUN ("set-char-table-extra-slot", Fset_char_table_extra_slot,
       Sset_char_table_extra_slot, 3, 3, 0,
       doc: /* Set CHAR-TABLE's extra-slot number N to VALUE.  */)
  (lisp_value char_table, lisp_value n, lisp_value value)
{
  set_char_table_extras (char_table, check_extra_slot (char_table, n), value);
  return value;
}

DEFUN ("char-table-range", Fchar_table_range, Schar_table_range, 2, 2, 0,
       doc: /* Return the value in CHAR-TABLE for a range of characters RANGE.
RANGE should be nil (for the default value),
a cons of character codes (for characters in the range), or a character code.
If RANGE is a cons (FROM . TO), the function returns the value for FROM.  */)
  (lisp_value char_table, lisp_value range)
{
  CHECK_CHAR_TABLE (char_table);
  if (NILP (range))
    return XCHAR_TABLE (char_table)->defalt;
  if (CHARACTERP (range))
    return CHAR_TABLE_REF (char_table, int (XFIXNUM (range)));
  if (CONSP (range))
    {
      CHECK_CHARACTER (XCAR (range));
      CHECK_CHARACTER (XCDR (range));
      int from = int (XFIXNUM (XCAR (range))), to = int (XFIXNUM (XCDR (range)));
      return char_table_ref_and_range (char_table, from, &from, &to);
    }
  error ("Invalid RANGE argument to `char-table-range'");
}

DEFUN ("set-char-table-range", Fset_char_table_range, Sset_char_table_range, 3, 3, 0,
       doc: /* Set the value in CHAR-TABLE for a range of characters RANGE to VALUE.
RANGE should be t (for all characters), nil (for the default value),
a cons of character codes (for characters in the range),
or a character code.  Return VALUE.  */)
  (lisp_value char_table, lisp_value range, lisp_value value)
{
  CHECK_CHAR_TABLE (char_table);
  lisp_char_table *tbl = XCHAR_TABLE (char_table);
  char_table_changes++;
  if (EQ (range, Qt))
    {
      char_table_prunes++;
      tbl->ascii = value;
      for (int i = 0; i < chartab_size[0]; i++)
        tbl->contents[i] = value;
    }
  else if (NILP (range))
    tbl->defalt = value;
  else if (CHARACTERP (range))
    char_table_set (char_table, int (XFIXNUM (range)), value);
  else if (CONSP (range))
    {
      CHECK_CHARACTER (XCAR (range));
      CHECK_CHARACTER (XCDR (range));
      char_table_set_range (char_table, int (XFIXNUM (XCAR (range))),
                            int (XFIXNUM (XCDR (range))), value);
    }
  else
    error ("Invalid RANGE argument to `set-char-table-range'");
  return value;
}

DEFUN ("optimize-char-table", Foptimize_char_table, Soptimize_char_table, 1, 2, 0,
       doc: /* Optimize CHAR-TABLE.
TEST is the comparison function used to decide whether two entries are
equivalent and can be merged.  It defaults to `equal'.  */)
  (lisp_value char_table, lisp_value test)
{
  CHECK_CHAR_TABLE (char_table);
  char_table_prunes++;
  char_table_changes++;
  bool uniprop = uniprop_table_p (char_table);
  lisp_char_table *tbl = XCHAR_TABLE (char_table);
  for (int i = 0; i < chartab_size[0]; i++)
    if (SUB_CHAR_TABLE_P (tbl->contents[i]))
      tbl->contents[i] = optimize_sub_char_table (tbl->contents[i], test, uniprop);
  tbl->ascii = char_table_ascii (char_table);
  return Qnil;
}

DEFUN ("map-char-table", Fmap_char_table, Smap_char_table, 2, 2, 0,
       doc: /* Call FUNCTION for each character in CHAR-TABLE that has non-nil value.
FUNCTION is called with two arguments, KEY and VALUE.
KEY is a character code or a cons of character codes specifying a
range of characters that have the same value.
VALUE is what (char-table-range CHAR-TABLE KEY) returns.  */)
  (lisp_value function, lisp_value char_table)
{
  CHECK_CHAR_TABLE (char_table);
  map_char_table (nullptr, function, char_table, char_table);
  return Qnil;
}

static lisp_value
check_uniprop_args (lisp_value char_table, lisp_value ch)
{
  CHECK_CHAR_TABLE (char_table);
  CHECK_CHARACTER (ch);
  if (!uniprop_table_p (char_table))
    error ("Invalid Unicode property table");
  return char_table;
}

DEFUN ("unicode-property-table-internal", Funicode_property_table_internal,
       Sunicode_property_table_internal, 1, 1, 0,
       doc: /* Return a char-table for Unicode character property PROP.
Use `get-unicode-property-internal' and
`put-unicode-property-internal' instead of `aref' and `aset' to get
and put an element value.  */)
  (lisp_value prop)
{
  lisp_value table = uniprop_table (prop);
  if (CHAR_TABLE_P (table))
    return table;
  return Fcdr (Fassq (prop, Vchar_code_property_alist));
}

DEFUN ("get-unicode-property-internal", Fget_unicode_property_internal,
       Sget_unicode_property_internal, 2, 2, 0,
       doc: /* Return an element of CHAR-TABLE for character CH.
CHAR-TABLE must be what returned by `unicode-property-table-internal'.  */)
  (lisp_value char_table, lisp_value ch)
{
  check_uniprop_args (char_table, ch);
  return get_unicode_property (char_table, int (XFIXNUM (ch)));
}

DEFUN ("put-unicode-property-internal", Fput_unicode_property_internal,
       Sput_unicode_property_internal, 3, 3, 0,
       doc: /* Set an element of CHAR-TABLE for character CH to VALUE.
CHAR-TABLE must be what returned by `unicode-property-table-internal'.  */)
  (lisp_value char_table, lisp_value ch, lisp_value value)
{
  check_uniprop_args (char_table, ch);
  lisp_value encoder = XCHAR_TABLE (char_table)->extras[2];
  if (EQ (encoder, make_fixnum (0)))
    value = uniprop_encode_value_character (char_table, value);
  else if (EQ (encoder, make_fixnum (1)))
    value = uniprop_encode_value_run_length (char_table, value);
  else if (EQ (encoder, make_fixnum (2)))
    value = uniprop_encode_value_numeric (char_table, value);
  int c = int (XFIXNUM (ch));
  lisp_char_table *tbl = XCHAR_TABLE (char_table);
  if (ASCII_CHAR_P (c) && SUB_CHAR_TABLE_P (tbl->ascii))
    XSUB_CHAR_TABLE (tbl->ascii)->contents[c] = value;
  else
    char_table_set (char_table, c, value);
  return Qnil;
}

void
syms_of_chartab (void)
{
  DEFSYM (Qchar_code_property_table, "char-code-property-table");
  DEFSYM (Qchar_table_extra_slots, "char-table-extra-slots");
  DEFSYM (Qchar_table_p, "char-table-p");
  DEFSYM (Qeq, "eq");
  DEFSYM (Qload, "load");
  DEFSYM (Qunicode_category_table, "unicode-category-table");

  defsubr (&Smake_char_table);
  defsubr (&Schar_table_parent);
  defsubr (&Schar_table_subtype);
  defsubr (&Sset_char_table_parent);
  defsubr (&Schar_table_extra_slot);
  defsubr (&Sset_char_table_extra_slot);
  defsubr (&Schar_table_range);
  defsubr (&Sset_char_table_range);
  defsubr (&Soptimize_char_table);
  defsubr (&Smap_char_table);
  defsubr (&Sunicode_property_table_internal);
  defsubr (&Sget_unicode_property_internal);
  defsubr (&Sput_unicode_property_internal);

  DEFVAR_LISP ("char-code-property-alist", Vchar_code_property_alist,
               doc: /* Alist of character property name vs char-table containing property values.
Internal use only.  */);
  Vchar_code_property_alist = Qnil;

  init_unicode_property_tables ();
}
