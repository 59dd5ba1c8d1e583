// Obarrays: interning symbols by name, and registering primitives and
// native variables in the initial obarray.

#include <initializer_list>

#include "lisp_objects/lisp.h"
#include "lisp_eval/obarray.h"

// Keeps symbols in hash tables whose buckets are chains threaded through the symbols' own next
// fields. A lookup hashes the name's bytes and yields the symbol or, on a miss, a fixnum bucket
// index with which the interning routines link in a new symbol, so the table must not change
// between the two. An insertion may double the table. The Lisp primitives add argument checks and
// shorthand expansion, and the registration helpers intern a name and attach a native function or
// variable to its symbol. init_obarray_once must run before interning through Vobarray can work.
lisp_value initial_obarray;

// The bucket index computed by the most recent lookup; `unintern' edits the
// chain it names.
static ptrdiff_t oblookup_last_bucket_number;

// Keeps the shift in obarray_index at 1 or more, since the index is cut from a 32-bit value.
constexpr unsigned OBARRAY_MAX_BITS = 31;

// The table has 2^BITS buckets, so BITS 0 gives a single one. Each bucket must hold fixnum 0
// before use, because lookups take anything else for a symbol.
static lisp_value
make_obarray (unsigned bits)
{
  lisp_obarray *o = ALLOCATE_PSEUDOVECTOR (lisp_obarray, buckets, PVEC_OBARRAY);
  ptrdiff_t size = ptrdiff_t (1) << bits;
  o->buckets = static_cast<lisp_value *> (hash_table_alloc_bytes (size * sizeof *o->buckets));
  for (ptrdiff_t i = 0; i < size; i++)
    o->buckets[i] = make_fixnum (0);
  o->size_bits = bits;
  o->count = 0;
  return make_lisp_vectorlike (o);
}

// Folds the 64-bit hash to 32 bits, multiplies to spread it and keeps the top size_bits bits. With
// size_bits 3 the shift is 29, so a mixed value of 0xC0000000 lands in bucket 6. A single-bucket
// table is handled apart because shifting a 32-bit value by 32 is undefined.
static ptrdiff_t
obarray_index (const lisp_obarray *o, const char *str, ptrdiff_t len)
{
  uint64_t h = hash_string (str, len);
  uint32_t folded = uint32_t (h ^ (h >> 32));
  uint32_t mixed = folded * UINT32_C (0x9E3779B9);
  return o->size_bits == 0 ? 0 : mixed >> (32 - o->size_bits);
}

// The obarray to use for OBARRAY; accepts the old vector form.
static lisp_value
check_obarray_slow (lisp_value obarray)
{
  if (VECTORP (obarray) && ASIZE (obarray) > 0)
    {
      lisp_value obj = AREF (obarray, 0);
      if (OBARRAYP (obj))
        return obj;
      if (BASE_EQ (obj, make_fixnum (0)))
        {
          // A vector with 0 in its first slot gets a one-bucket obarray, which grows as symbols
          // come. Storing it in the slot makes the next call with this vector find the same table.
          obj = make_obarray (0);
          ASET (obarray, 0, obj);
          return obj;
        }
    }
  // Signalling leaves this function, so a bad Vobarray is put back first. Otherwise each later
  // intern through it would fail as well.
  if (EQ (Vobarray, obarray))
    Vobarray = initial_obarray;
  wrong_type_argument (Qobarrayp, obarray);
}

lisp_value
check_obarray (lisp_value obarray)
{
  return OBARRAYP (obarray) ? obarray : check_obarray_slow (obarray);
}

// Returns the symbol, or the bucket index as a fixnum when the name is absent; callers tell the
// two apart with BARE_SYMBOL_P. OBARRAY must already be a real obarray, as check_obarray returns.
// SIZE counts characters and SIZE_BYTE bytes.
lisp_value
oblookup (lisp_value obarray, const char *ptr, ptrdiff_t size, ptrdiff_t size_byte)
{
  lisp_obarray *o = XOBARRAY (obarray);
  ptrdiff_t idx = obarray_index (o, ptr, size_byte);
  oblookup_last_bucket_number = idx;
  lisp_value bucket = o->buckets[idx];
  if (!BASE_EQ (bucket, make_fixnum (0)))
    for (lisp_symbol *s = XBARE_SYMBOL (bucket); s; s = s->next)
      {
        lisp_value name = s->name;
        // Both counts must agree: a multibyte name of one character in two bytes is not the
        // unibyte name made of the same two bytes, which has two characters.
        if (SBYTES (name) == size_byte && SCHARS (name) == size
            && !memcmp (SDATA (name), ptr, size_byte))
          return make_lisp_symbol (s);
      }
  return make_fixnum (idx);
}

// Double OBARRAY's bucket array and rehash every symbol into it.
static void
grow_obarray (lisp_obarray *o)
{
  if (o->size_bits + 1 > OBARRAY_MAX_BITS)
    error ("Obarray too big");
  ptrdiff_t old_size = obarray_size (o);
  lisp_value *old = o->buckets;
  unsigned new_bits = o->size_bits + 1;
  ptrdiff_t new_size = ptrdiff_t (1) << new_bits;
  o->buckets = static_cast<lisp_value *> (hash_table_alloc_bytes (new_size * sizeof *old));
  for (ptrdiff_t i = 0; i < new_size; i++)
    o->buckets[i] = make_fixnum (0);
  // Must be set before the rehash, because obarray_index reads size_bits to choose the new bucket.
  o->size_bits = new_bits;
  for (ptrdiff_t i = 0; i < old_size; i++)
    {
      if (BASE_EQ (old[i], make_fixnum (0)))
        continue;
      lisp_symbol *s = XBARE_SYMBOL (old[i]);
      while (s)
        {
          // Save the successor first, since linking the symbol into its new chain overwrites next.
          // Symbols go in at the head, so their order within a chain can change.
          lisp_symbol *next = s->next;
          ptrdiff_t idx = obarray_index (o, SSDATA (s->name), SBYTES (s->name));
          lisp_value head = o->buckets[idx];
          s->next = BASE_EQ (head, make_fixnum (0)) ? nullptr : XBARE_SYMBOL (head);
          o->buckets[idx] = make_lisp_symbol (s);
          s = next;
        }
    }
  hash_table_free_bytes (old, old_size * sizeof *old);
}

// Links SYM at the head of bucket INDEX without looking for a duplicate. INDEX must come from a
// failed oblookup of the same name in the same obarray, with no growth since, as growing moves
// names to other buckets.
lisp_value
intern_sym (lisp_value sym, lisp_value obarray, lisp_value index)
{
  lisp_symbol *s = XBARE_SYMBOL (sym);
  lisp_obarray *o = XOBARRAY (obarray);
  bool initial = BASE_EQ (obarray, initial_obarray);
  s->interned = initial ? SYMBOL_INTERNED_IN_INITIAL_OBARRAY : SYMBOL_INTERNED;
  // Only the initial obarray makes keywords; a name such as ":a" interned elsewhere stays an
  // ordinary symbol.
  if (initial && SCHARS (s->name) > 0 && SREF (s->name, 0) == ':')
    {
      // Keywords evaluate to themselves and cannot be set.
      s->trapped_write = SYMBOL_NOWRITE;
      s->redirect = SYMBOL_PLAINVAL;
      s->declared_special = true;
      s->val.value = sym;
    }
  ptrdiff_t idx = XFIXNUM (index);
  lisp_value head = o->buckets[idx];
  s->next = BASE_EQ (head, make_fixnum (0)) ? nullptr : XBARE_SYMBOL (head);
  o->buckets[idx] = sym;
  o->count++;
  // Growth keeps the average chain at one symbol or fewer: with 8 buckets, the ninth symbol takes
  // the table to 16. INDEX is stale from here on.
  if (o->count > uint32_t (obarray_size (o)))
    grow_obarray (o);
  return sym;
}

// Makes a new symbol named STRING and interns it at INDEX. The value of obarray-cache is reset
// first, so that nothing derived from the old set of names stays there; intern_sym called directly
// does not do this.
lisp_value
intern_driver (lisp_value string, lisp_value obarray, lisp_value index)
{
  XBARE_SYMBOL (Qobarray_cache)->val.value = Qnil;
  return intern_sym (Fmake_symbol (string), obarray, index);
}

// LEN serves as both the character and the byte count, so this finds only names with one byte per
// character.
lisp_value
intern_1 (const char *str, ptrdiff_t len)
{
  lisp_value obarray = check_obarray (Vobarray);
  lisp_value tem = oblookup (obarray, str, len, len);
  return (BARE_SYMBOL_P (tem) ? tem
          : intern_driver (make_unibyte_string (str, len), obarray, tem));
}

// Differs from intern_1 in how a new name is stored. While Vpurify_flag is non-nil STR must stay
// in place unchanged, because the symbol's name may refer to it.
lisp_value
intern_c_string_1 (const char *str, ptrdiff_t len)
{
  lisp_value obarray = check_obarray (Vobarray);
  lisp_value tem = oblookup (obarray, str, len, len);
  if (BARE_SYMBOL_P (tem))
    return tem;
  // While preloading, the name can point at the static text itself.
  lisp_value name = NILP (Vpurify_flag) ? make_string (str, len) : make_pure_c_string (str, len);
  return intern_driver (name, obarray, tem);
}

// Calls FN with each symbol and ARG, bucket by bucket, so the order follows the hash and not the
// names. The old vector form is refused here; mapatoms converts it beforehand through obarray_arg.
void
map_obarray (lisp_value obarray, void (*fn) (lisp_value, lisp_value), lisp_value arg)
{
  CHECK_TYPE (OBARRAYP (obarray), Qobarrayp, obarray);
  lisp_obarray *o = XOBARRAY (obarray);
  for (ptrdiff_t i = 0; i < obarray_size (o); i++)
    {
      lisp_value bucket = o->buckets[i];
      if (BASE_EQ (bucket, make_fixnum (0)))
        continue;
      for (lisp_symbol *s = XBARE_SYMBOL (bucket); s;)
        {
          fn (make_lisp_symbol (s), arg);
          s = s->next;   // read after the call
        }
    }
}

// ---- Shorthands ----

// Look up NAME in OBARRAY after applying the first matching entry of
// read-symbol-shorthands.  When one applied, *OUT holds the expanded name
// (freed by the caller with xfree) and its counts.
lisp_value
oblookup_considering_shorthand (lisp_value obarray, const char *in, ptrdiff_t size,
                                ptrdiff_t size_byte, char **out, ptrdiff_t *size_out,
                                ptrdiff_t *size_byte_out)
{
  *out = nullptr;
  lisp_value tortoise = Vread_symbol_shorthands;
  ptrdiff_t steps = 0;
  // The first matching entry wins, even if a later one has a longer prefix, and malformed entries
  // are skipped. An empty shorthand prefix matches every name.
  for (lisp_value tail = Vread_symbol_shorthands; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value pair = XCAR (tail);
      if (CONSP (pair) && STRINGP (XCAR (pair)) && STRINGP (XCDR (pair)))
        {
          lisp_value sh_prefix = XCAR (pair), lh_prefix = XCDR (pair);
          ptrdiff_t sh_bytes = SBYTES (sh_prefix);
          if (sh_bytes <= size_byte && !memcmp (SDATA (sh_prefix), in, sh_bytes))
            {
              // Swaps one prefix for the other. With "s-" standing for "string-", the 6-byte
              // "s-trim" becomes 7 + 6 - 2 = 11 bytes, "string-trim". Callers must go by the
              // returned counts, as no terminator is written.
              ptrdiff_t lh_bytes = SBYTES (lh_prefix);
              *size_byte_out = lh_bytes + size_byte - sh_bytes;
              *size_out = SCHARS (lh_prefix) - SCHARS (sh_prefix) + size;
              *out = static_cast<char *> (xmalloc (*size_byte_out + 1));
              memcpy (*out, SDATA (lh_prefix), lh_bytes);
              memcpy (*out + lh_bytes, in + sh_bytes, size_byte - sh_bytes);
              return oblookup (obarray, *out, *size_out, *size_byte_out);
            }
        }
      // The tortoise moves every other step; meeting it means a cycle.
      if (++steps % 2 == 0)
        {
          tortoise = XCDR (tortoise);
          // In a one-cell cycle the second step finds both at that cell and stops. In a proper
          // list the tortoise stays behind, so the whole list is searched.
          if (EQ (tortoise, XCDR (tail)))
            break;
        }
    }
  // With no entry applied, *OUT stays null and the counts are left unset, so callers must test
  // *OUT before using them.
  return oblookup (obarray, in, size, size_byte);
}

// ---- Lisp primitives ----

static lisp_value
obarray_arg (lisp_value obarray)
{
  // A nil argument means the current value of Vobarray, which is checked like an explicit one.
  return check_obarray (NILP (obarray) ? Vobarray : obarray);
}

DEFUN ("intern", Fintern, Sintern, 1, 2, 0,
       doc: /* Return the canonical symbol whose name is STRING.  */)
  (lisp_value string, lisp_value obarray)
{
  obarray = obarray_arg (obarray);
  CHECK_STRING (string);
  char *longhand = nullptr;
  ptrdiff_t nchars, nbytes;
  lisp_value tem = oblookup_considering_shorthand (obarray, SSDATA (string), SCHARS (string),
                                                   SBYTES (string), &longhand, &nchars,
                                                   &nbytes);
  if (BARE_SYMBOL_P (tem))
    {
      xfree (longhand);
      return tem;
    }
  lisp_value name;
  if (longhand)
    {
      // The new symbol takes the expanded name, not the text passed in. The bucket index in tem
      // was computed from that longer name, so storing the short one would put the symbol where
      // lookups for it do not go.
      name = make_specified_string (longhand, nchars, nbytes, true);
      xfree (longhand);
    }
  else
    name = NILP (Vpurify_flag) ? string : Fpurecopy (string);
  return intern_driver (name, obarray, tem);
}

DEFUN ("intern-soft", Fintern_soft, Sintern_soft, 1, 2, 0,
       doc: /* Return the canonical symbol named NAME, or nil if none exists.  */)
  (lisp_value name, lisp_value obarray)
{
  obarray = obarray_arg (obarray);
  // A symbol argument asks whether this very symbol is interned, so its name is looked up as it
  // is, without shorthands. Another symbol of the same name gives nil. On success the argument
  // itself is returned, with its position if it has one.
  if (SYMBOLP (name))
    {
      lisp_value string = SYMBOL_NAME (name);
      lisp_value tem = oblookup (obarray, SSDATA (string), SCHARS (string), SBYTES (string));
      lisp_value bare = BARE_SYMBOL_P (name) ? name : XSYMBOL_WITH_POS (name)->sym;
      return BASE_EQ (tem, bare) ? name : Qnil;
    }
  CHECK_STRING (name);
  char *longhand = nullptr;
  ptrdiff_t nchars, nbytes;
  lisp_value tem = oblookup_considering_shorthand (obarray, SSDATA (name), SCHARS (name),
                                                   SBYTES (name), &longhand, &nchars, &nbytes);
  xfree (longhand);
  return BARE_SYMBOL_P (tem) ? tem : Qnil;
}

DEFUN ("unintern", Funintern, Sunintern, 1, 2, 0,
       doc: /* Delete the symbol named NAME, if any, from OBARRAY.  */)
  (lisp_value name, lisp_value obarray)
{
  obarray = obarray_arg (obarray);
  lisp_value string;
  if (SYMBOLP (name))
    string = SYMBOL_NAME (name);
  else
    {
      CHECK_STRING (name);
      string = name;
    }
  char *longhand = nullptr;
  ptrdiff_t nchars, nbytes;
  lisp_value tem = oblookup_considering_shorthand (obarray, SSDATA (string), SCHARS (string),
                                                   SBYTES (string), &longhand, &nchars,
                                                   &nbytes);
  xfree (longhand);
  if (!BARE_SYMBOL_P (tem))
    return Qnil;
  // Given a symbol, remove only that symbol: one that merely shares its name stays in the table.
  if (SYMBOLP (name) && !BASE_EQ (tem, BARE_SYMBOL_P (name) ? name : XSYMBOL_WITH_POS (name)->sym))
    return Qnil;

  lisp_obarray *o = XOBARRAY (obarray);
  lisp_symbol *sym = XBARE_SYMBOL (tem);
  sym->interned = SYMBOL_UNINTERNED;
  // This is the bucket found by the lookup just above. Another oblookup in between, on whatever
  // obarray, would replace it and the wrong chain would be edited.
  ptrdiff_t idx = oblookup_last_bucket_number;
  lisp_symbol *prev = XBARE_SYMBOL (o->buckets[idx]);
  if (prev == sym)
    o->buckets[idx] = sym->next ? make_lisp_symbol (sym->next) : make_fixnum (0);
  else
    {
      // The walk needs no end test, because the lookup found sym in this chain and it is not the
      // head.
      while (prev->next != sym)
        prev = prev->next;
      prev->next = sym->next;
    }
  sym->next = nullptr;
  o->count--;
  return Qt;
}

DEFUN ("obarray-make", Fobarray_make, Sobarray_make, 0, 1, 0,
       doc: /* Return a new obarray of size SIZE.  */)
  (lisp_value size)
{
  unsigned bits;
  if (NILP (size))
    bits = 3;
  else
    {
      CHECK_FIXNAT (size);
      intmax_t n = XFIXNUM (size);
      // The limit keeps bits at 31 or less, in line with OBARRAY_MAX_BITS.
      if (n >= (INTMAX_C (1) << 31))
        xsignal1 (Qargs_out_of_range, size);
      // Counts the bits needed to write n, so the table has more than n buckets: 0 gives 1 bucket,
      // 3 gives 4 and 8 gives 16.
      bits = 0;
      while (n >> bits)
        bits++;
    }
  return make_obarray (bits);
}

// A vector holding an obarray gives nil here, although check_obarray accepts it.
DEFUN ("obarrayp", Fobarrayp, Sobarrayp, 1, 1, 0,
       doc: /* Return t iff OBJECT is an obarray.  */)
  (lisp_value object)
{
  return OBARRAYP (object) ? Qt : Qnil;
}

DEFUN ("obarray-clear", Fobarray_clear, Sobarray_clear, 1, 1, 0,
       doc: /* Remove all symbols from OBARRAY.  */)
  (lisp_value obarray)
{
  CHECK_TYPE (OBARRAYP (obarray), Qobarrayp, obarray);
  lisp_obarray *o = XOBARRAY (obarray);
  lisp_value *old = o->buckets;
  // Taken before size_bits changes, since the old array must be freed with its own size. A new
  // array of 8 buckets replaces it, so a large table gives its memory back.
  ptrdiff_t old_size = obarray_size (o);
  ptrdiff_t size = 8;
  o->buckets = static_cast<lisp_value *> (hash_table_alloc_bytes (size * sizeof *old));
  for (ptrdiff_t i = 0; i < size; i++)
    o->buckets[i] = make_fixnum (0);
  o->size_bits = 3;
  o->count = 0;
  hash_table_free_bytes (old, old_size * sizeof *old);
  return Qnil;
}

static void
mapatoms_1 (lisp_value sym, lisp_value function)
{
  call1 (function, sym);
}

DEFUN ("mapatoms", Fmapatoms, Smapatoms, 1, 2, 0,
       doc: /* Call FUNCTION on every symbol in OBARRAY.  */)
  (lisp_value function, lisp_value obarray)
{
  map_obarray (obarray_arg (obarray), mapatoms_1, function);
  return Qnil;
}

DEFUN ("internal--obarray-buckets", Finternal__obarray_buckets,
       Sinternal__obarray_buckets, 1, 1, 0,
       doc: /* Symbols in each bucket of OBARRAY.  Internal use only.  */)
  (lisp_value obarray)
{
  lisp_obarray *o = XOBARRAY (check_obarray (obarray));
  lisp_value result = Qnil;
  // Going from the last bucket to the first lets Fcons build the list in bucket order. Empty
  // buckets show up as nil.
  for (ptrdiff_t i = obarray_size (o) - 1; i >= 0; i--)
    {
      lisp_value bucket = Qnil;
      if (!BASE_EQ (o->buckets[i], make_fixnum (0)))
        {
          // tail points at the place for the next cons, so the symbols keep their chain order.
          lisp_value *tail = &bucket;
          for (lisp_symbol *s = XBARE_SYMBOL (o->buckets[i]); s; s = s->next)
            {
              *tail = list1 (make_lisp_symbol (s));
              tail = &XCONS (*tail)->cdr;
            }
        }
      result = Fcons (bucket, result);
    }
  return result;
}

// ---- Registration of primitives and native variables ----

void
defsubr (lisp_subr *sname)
{
  // The record's header is complete from its definition on, so that a
  // dump need not restore it.
  eassert (PSEUDOVECTOR_TYPEP (&sname->header, PVEC_SUBR));
  lisp_value sym = intern_c_string (sname->symbol_name);
  // The function cell refers to the record itself, so SNAME must stay in place as long as the
  // symbol can be called.
  XBARE_SYMBOL (sym)->function = make_lisp_ptr (sname, Lisp_Vectorlike);
}

// Interns the name and makes the symbol's value go through FWD to the native variable. redirect
// tells which member of val is in use, so the two are set together. FWD is kept by pointer and
// must outlive the symbol.
static lisp_value
defvar_forwarded (const lisp_fwd *fwd, const char *namestring)
{
  lisp_value sym = intern_c_string (namestring);
  lisp_symbol *s = XBARE_SYMBOL (sym);
  s->declared_special = true;
  s->redirect = SYMBOL_FORWARDED;
  s->val.fwd = fwd;
  return sym;
}

void
defvar_int (const lisp_fwd *fwd, const char *namestring)
{
  defvar_forwarded (fwd, namestring);
}

void
defvar_bool (const lisp_fwd *fwd, const char *namestring)
{
  lisp_value sym = defvar_forwarded (fwd, namestring);
  Vbyte_boolean_vars = Fcons (sym, Vbyte_boolean_vars);
}

// Does not register the variable with the collector; the caller must see to it that its value
// stays reachable.
void
defvar_lisp_nopro (const lisp_fwd *fwd, const char *namestring)
{
  defvar_forwarded (fwd, namestring);
}

void
defvar_kboard (const lisp_fwd *fwd, const char *namestring)
{
  defvar_forwarded (fwd, namestring);
}

void
defvar_lisp (const lisp_fwd *fwd, const char *namestring)
{
  defvar_lisp_nopro (fwd, namestring);
  // Registers the native variable's address as a root, so the collector follows whatever value it
  // holds later.
  staticpro (fwd->u.objvar);
}

// ---- Start-up ----

// Make the initial obarray and intern every built-in symbol in it.  It
// starts small and doubles as symbols come: at one bucket or more per
// symbol, a start-up's some 4,400 symbols take 8,192 buckets (64 KiB of
// the dump's patched part, where a fixed 32,768 took a quarter of a
// huge page).
void
init_obarray_once (void)
{
  // 12 bits make 4,096 buckets, so the 4,097th symbol brings on the doubling.
  Vobarray = make_obarray (12);
  // Must be set before the loop, because intern_sym compares against it to mark symbols as
  // belonging to the initial obarray and to set up keywords.
  initial_obarray = Vobarray;
  staticpro (&initial_obarray);

  for (int i = 0; i < NSYMBOLS; i++)
    {
      lisp_value sym = builtin_lisp_symbol (i);
      // Names lie end to end, each followed by one extra byte that the - 1 drops: starts of 0 and
      // 4 mean a name of 3 bytes.
      init_symbol (sym, make_pure_c_string (defsym_names + defsym_name_start[i],
                                            defsym_name_start[i + 1] - defsym_name_start[i] - 1));
      if (i == iQunbound)
        continue;   // the unbound marker is never interned
      lisp_value name = XBARE_SYMBOL (sym)->name;
      lisp_value tem = oblookup (initial_obarray, SSDATA (name), SCHARS (name), SBYTES (name));
      // If two built-in symbols share a name, the first keeps its place. intern_sym is called
      // directly because the symbol already exists, while intern_driver would make another.
      if (!BARE_SYMBOL_P (tem))
        intern_sym (sym, initial_obarray, tem);
    }

  // nil and t evaluate to themselves and refuse assignment. This follows the loop because
  // init_symbol has to run on them first.
  for (lisp_value sym : { Qnil, Qt })
    {
      lisp_symbol *s = XBARE_SYMBOL (sym);
      s->val.value = sym;
      s->trapped_write = SYMBOL_NOWRITE;
      s->declared_special = true;
    }
}

void
syms_of_obarray (void)
{
  DEFSYM (Qobarray_cache, "obarray-cache");
  DEFSYM (Qobarrayp, "obarrayp");

  DEFVAR_LISP ("obarray", Vobarray,
               doc: /* Symbol table for use by `intern' and `read'.  */);
  DEFVAR_LISP ("read-symbol-shorthands", Vread_symbol_shorthands,
               doc: /* Alist of known symbol-name shorthands.  */);
  Vread_symbol_shorthands = Qnil;
  // No initial value is assigned here, since that would drop names defvar_bool had already put on
  // the list.
  DEFVAR_LISP ("byte-boolean-vars", Vbyte_boolean_vars,
               doc: /* List of all DEFVAR_BOOL variables, used by the byte code optimizer.  */);

  defsubr (&Sintern);
  defsubr (&Sintern_soft);
  defsubr (&Sunintern);
  defsubr (&Sobarray_make);
  defsubr (&Sobarrayp);
  defsubr (&Sobarray_clear);
  defsubr (&Smapatoms);
  defsubr (&Sinternal__obarray_buckets);
}
