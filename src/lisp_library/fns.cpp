// List and sequence primitives, property lists, equality and the value
// order.

#include "lisp_library/fns.h"
#include "buffers/textprop.h"
#include "buffers/overlay.h"
#include "lisp_library/fns_string.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/hash_table.h"
#include "lisp_library/treesit.h"
#include "lisp_eval/bytecode.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_objects/alloc_gc.h"

#include <cmath>
#include <exception>
#include <vector>

bool (*compare_string_intervals_hook) (lisp_value, lisp_value);
void (*copy_string_intervals_hook) (lisp_value, lisp_value);

// ---- Scratch arrays of Lisp values ----

// Up to 2,048 values on the native stack (seen by the collector's stack
// scan), more on the heap registered with the binding stack, which marks
// them and frees them even on a non-local exit.
class value_scratch
{
public:
  explicit value_scratch (ptrdiff_t n) : count_ (SPECPDL_INDEX ())
  {
    if (n <= LOCAL_MAX)
      data_ = local_;
    else
      {
        if (n > PTRDIFF_MAX / ptrdiff_t (sizeof (lisp_value)))
          memory_full (SIZE_MAX);
        data_ = static_cast<lisp_value *> (xzalloc (n * sizeof (lisp_value)));
        record_unwind_protect_array (data_, n);
        heap_ = true;
      }
  }
  ~value_scratch ()
  {
    // On a non-local exit the binding stack has already been unwound.
    if (heap_ && std::uncaught_exceptions () == 0)
      unbind_to (count_, Qnil);
  }
  value_scratch (const value_scratch &) = delete;
  value_scratch &operator= (const value_scratch &) = delete;
  lisp_value *data () { return data_; }
  lisp_value &operator[] (ptrdiff_t i) { return data_[i]; }

private:
  static constexpr ptrdiff_t LOCAL_MAX = 16384 / sizeof (lisp_value);
  lisp_value local_[LOCAL_MAX];
  lisp_value *data_;
  specpdl_ref count_;
  bool heap_ = false;
};

// ---- Small helpers ----

static inline lisp_value
bool_value (bool b)
{
  return b ? Qt : Qnil;
}

// Symbols and fixnums: `eq' and `equal' agree on them.
static inline bool
eq_comparable_p (lisp_value x)
{
  return SYMBOLP (x) || FIXNUMP (x);
}

static inline int64_t
pvsize (lisp_value v)
{
  return XVECTORLIKE (v)->size & PSEUDOVECTOR_SIZE_MASK;
}

// ---- Length ----

ptrdiff_t
list_length (lisp_value list)
{
  ptrdiff_t n = 0;
  lisp_value tail = list;
  FOR_EACH_TAIL (tail)
    n++;
  CHECK_LIST_END (tail, tail);
  return n;
}

DEFUN ("identity", Fidentity, Sidentity, 1, 1, 0,
       doc: /* Return the ARGUMENT unchanged.  */)
  (lisp_value argument)
{
  return argument;
}

DEFUN ("length", Flength, Slength, 1, 1, 0,
       doc: /* Return the length of vector, list or string SEQUENCE.
A byte-code function object is also allowed.

If the string contains multibyte characters, this is not necessarily
the number of bytes in the string; it is the number of characters.
To get the number of bytes, use `string-bytes'.

If the length of a list is being computed to compare to a (small)
number, the `length<', `length>' and `length=' functions may be more
efficient.  */)
  (lisp_value sequence)
{
  if (CONSP (sequence))
    return make_fixnum (list_length (sequence));
  if (NILP (sequence))
    return make_fixnum (0);
  if (STRINGP (sequence))
    return make_fixnum (SCHARS (sequence));
  if (VECTORP (sequence))
    return make_fixnum (ASIZE (sequence));
  if (CHAR_TABLE_P (sequence))
    return make_fixnum (MAX_CHAR);
  if (BOOL_VECTOR_P (sequence))
    return make_fixnum (bool_vector_size (sequence));
  if (CLOSUREP (sequence) || RECORDP (sequence))
    return make_fixnum (pvsize (sequence));
  wrong_type_argument (Qsequencep, sequence);
}

DEFUN ("safe-length", Fsafe_length, Ssafe_length, 1, 1, 0,
       doc: /* Return the length of a list, but avoid error or infinite loop.
This function never gets an error.  If LIST is not really a list,
it returns 0.  If LIST is circular, it returns an integer that is at
least the number of distinct elements.  */)
  (lisp_value list)
{
  intmax_t len = 0;
  lisp_value tail = list;
  FOR_EACH_TAIL_NOSIGNAL (tail)
    len++;
  return make_fixnum (len);
}

// The budget LEN less the conses of the list SEQUENCE, or -1 once the
// budget runs out.
static intmax_t
length_budget (lisp_value sequence, intmax_t len)
{
  if (len < 0xFFFF)
    {
      // Short budgets always end: no cycle or quit test needed.
      for (; CONSP (sequence); sequence = XCDR (sequence))
        if (--len <= 0)
          return -1;
      return len;
    }
  lisp_value tail = sequence;
  FOR_EACH_TAIL (tail)
    if (--len <= 0)
      return -1;
  return len;
}

DEFUN ("length<", Flength_less, Slength_less, 2, 2, 0,
       doc: /* Return non-nil if SEQUENCE is shorter than LENGTH.
See `length' for allowed values of SEQUENCE and how elements are
counted.  */)
  (lisp_value sequence, lisp_value length)
{
  CHECK_FIXNUM (length);
  intmax_t len = XFIXNUM (length);
  if (CONSP (sequence))
    return bool_value (length_budget (sequence, len) != -1);
  return bool_value (XFIXNUM (Flength (sequence)) < len);
}

DEFUN ("length>", Flength_greater, Slength_greater, 2, 2, 0,
       doc: /* Return non-nil if SEQUENCE is longer than LENGTH.
See `length' for allowed values of SEQUENCE and how elements are
counted.  */)
  (lisp_value sequence, lisp_value length)
{
  CHECK_FIXNUM (length);
  intmax_t len = XFIXNUM (length);
  if (CONSP (sequence))
    return bool_value (length_budget (sequence, len + 1) == -1);
  return bool_value (XFIXNUM (Flength (sequence)) > len);
}

DEFUN ("length=", Flength_equal, Slength_equal, 2, 2, 0,
       doc: /* Return non-nil if SEQUENCE has length equal to LENGTH.
See `length' for allowed values of SEQUENCE and how elements are
counted.  */)
  (lisp_value sequence, lisp_value length)
{
  CHECK_FIXNUM (length);
  intmax_t len = XFIXNUM (length);
  if (len < 0)
    return Qnil;
  if (CONSP (sequence))
    return bool_value (length_budget (sequence, len + 1) == 1);
  return bool_value (XFIXNUM (Flength (sequence)) == len);
}

DEFUN ("proper-list-p", Fproper_list_p, Sproper_list_p, 1, 1, 0,
       doc: /* Return OBJECT's length if it is a proper list, nil otherwise.
A proper list is neither circular nor dotted (i.e., its last cdr is nil).  */)
  (lisp_value object)
{
  intmax_t len = 0;
  lisp_value tail = object;
  list_guard guard (object, true);
  for (; CONSP (tail); tail = XCDR (tail))
    {
      len++;
      if (guard.step (XCDR (tail)))
        return Qnil;
    }
  return NILP (tail) ? make_fixnum (len) : Qnil;
}

// ---- Indexing ----

DEFUN ("nthcdr", Fnthcdr, Snthcdr, 2, 2, 0,
       doc: /* Take cdr N times on LIST, return the result.  */)
  (lisp_value n, lisp_value list)
{
  lisp_value tail = list;
  intmax_t num;
  bool big = false;
  if (FIXNUMP (n))
    {
      num = XFIXNUM (n);
      if (num <= 127)
        {
          for (; num > 0; num--, tail = XCDR (tail))
            if (!CONSP (tail))
              {
                CHECK_LIST_END (tail, list);
                return Qnil;
              }
          return tail;
        }
    }
  else
    {
      CHECK_INTEGER (n);
      if (mpz_sgn (XBIGNUM (n)->value) < 0)
        return list;
      num = INTMAX_MAX;
      big = true;
    }

  // A long count: walk with the cycle test, and once a cycle is found go
  // round it only as far as the count modulo its length.
  list_guard guard (list, false);
  intmax_t reference_num = num;
  for (;;)
    {
      if (!CONSP (tail))
        {
          CHECK_LIST_END (tail, list);
          return Qnil;
        }
      tail = XCDR (tail);
      if (--num == 0)
        return tail;
      bool cycled = guard.step (tail);
      if (guard.moved)
        reference_num = num;
      if (cycled)
        break;
    }
  intmax_t cycle_length = reference_num - num;
  if (big)
    {
      intmax_t n_mod = mpz_fdiv_ui (XBIGNUM (n)->value, cycle_length);
      intmax_t max_mod = INTMAX_MAX % cycle_length;
      num = num % cycle_length + n_mod + (cycle_length - max_mod);
    }
  num %= cycle_length;
  for (; num > 0; num--)
    {
      tail = XCDR (tail);
      if ((num & 0xFFFF) == 0)
        probably_quit ();
    }
  return tail;
}

lisp_value
nth_fixnum (ptrdiff_t n, lisp_value list)
{
  return Fcar (Fnthcdr (make_fixnum (n), list));
}

DEFUN ("nth", Fnth, Snth, 2, 2, 0,
       doc: /* Return the Nth element of LIST.
N counts from zero.  If LIST is not that long, nil is returned.  */)
  (lisp_value n, lisp_value list)
{
  return Fcar (Fnthcdr (n, list));
}

DEFUN ("elt", Felt, Selt, 2, 2, 0,
       doc: /* Return element of SEQUENCE at index N.  */)
  (lisp_value sequence, lisp_value n)
{
  if (CONSP (sequence) || NILP (sequence))
    return Fcar (Fnthcdr (n, sequence));
  if (!(STRINGP (sequence) || VECTORP (sequence) || BOOL_VECTOR_P (sequence)
        || CHAR_TABLE_P (sequence)))
    wrong_type_argument (Qsequencep, sequence);
  return Faref (sequence, n);
}

// The count of `take' and `ntake': nil for none.
static intmax_t
take_count (lisp_value n)
{
  CHECK_INTEGER (n);
  if (FIXNUMP (n))
    return XFIXNUM (n);
  return mpz_sgn (XBIGNUM (n)->value) < 0 ? 0 : MOST_POSITIVE_FIXNUM;
}

DEFUN ("take", Ftake, Stake, 2, 2, 0,
       doc: /* Return the first N elements of LIST.
If N is zero or negative, return nil.
If N is greater or equal to the length of LIST, return LIST (or a copy).  */)
  (lisp_value n, lisp_value list)
{
  intmax_t m = take_count (n);
  if (m <= 0)
    return Qnil;
  CHECK_LIST (list);
  if (NILP (list))
    return Qnil;
  lisp_value head = Fcons (XCAR (list), Qnil);
  lisp_value last = head;
  lisp_value tail = XCDR (list);
  while (--m > 0 && CONSP (tail))
    {
      lisp_value cell = Fcons (XCAR (tail), Qnil);
      XSETCDR (last, cell);
      last = cell;
      tail = XCDR (tail);
    }
  if (m > 0)
    CHECK_LIST_END (tail, tail);
  return head;
}

DEFUN ("ntake", Fntake, Sntake, 2, 2, 0,
       doc: /* Modify LIST to keep only the first N elements.
If N is zero or negative, return nil.
If N is greater or equal to the length of LIST, return LIST unmodified.
Otherwise, return LIST after truncating it.  */)
  (lisp_value n, lisp_value list)
{
  intmax_t m = take_count (n);
  if (m <= 0)
    return Qnil;
  CHECK_LIST (list);
  lisp_value tail = list;
  while (--m > 0 && CONSP (tail))
    tail = XCDR (tail);
  if (CONSP (tail))
    XSETCDR (tail, Qnil);
  else if (!NILP (tail))
    wrong_type_argument (Qlistp, list);
  return list;
}

// ---- Membership and association ----

DEFUN ("member", Fmember, Smember, 2, 2, 0,
       doc: /* Return non-nil if ELT is an element of LIST.  Comparison done with `equal'.
The value is actually the tail of LIST whose car is ELT.  */)
  (lisp_value elt, lisp_value list)
{
  if (eq_comparable_p (elt))
    return Fmemq (elt, list);
  lisp_value tail = list;
  FOR_EACH_TAIL (tail)
    if (EQUAL (elt, XCAR (tail)))
      return tail;
  CHECK_LIST_END (tail, list);
  return Qnil;
}

DEFUN ("memq", Fmemq, Smemq, 2, 2, 0,
       doc: /* Return non-nil if ELT is an element of LIST.  Comparison done with `eq'.
The value is actually the tail of LIST whose car is ELT.  */)
  (lisp_value elt, lisp_value list)
{
  lisp_value tail = list;
  FOR_EACH_TAIL (tail)
    if (EQ (XCAR (tail), elt))
      return tail;
  CHECK_LIST_END (tail, list);
  return Qnil;
}

DEFUN ("memql", Fmemql, Smemql, 2, 2, 0,
       doc: /* Return non-nil if ELT is an element of LIST.  Comparison done with `eql'.
The value is actually the tail of LIST whose car is ELT.  */)
  (lisp_value elt, lisp_value list)
{
  if (!FLOATP (elt) && !BIGNUMP (elt))
    return Fmemq (elt, list);
  lisp_value tail = list;
  FOR_EACH_TAIL (tail)
    if (!NILP (Feql (XCAR (tail), elt)))
      return tail;
  CHECK_LIST_END (tail, list);
  return Qnil;
}

DEFUN ("assq", Fassq, Sassq, 2, 2, 0,
       doc: /* Return non-nil if KEY is `eq' to the car of an element of ALIST.
The value is actually the first element of ALIST whose car is KEY.
Elements of ALIST that are not conses are ignored.  */)
  (lisp_value key, lisp_value alist)
{
  lisp_value tail = alist;
  FOR_EACH_TAIL (tail)
    if (CONSP (XCAR (tail)) && EQ (XCAR (XCAR (tail)), key))
      return XCAR (tail);
  CHECK_LIST_END (tail, alist);
  return Qnil;
}

lisp_value
assq_no_quit (lisp_value key, lisp_value alist)
{
  for (; !NILP (alist); alist = XCDR (alist))
    if (CONSP (XCAR (alist)) && EQ (XCAR (XCAR (alist)), key))
      return XCAR (alist);
  return Qnil;
}

lisp_value
assq_no_signal (lisp_value key, lisp_value alist)
{
  lisp_value tail = alist;
  FOR_EACH_TAIL_NOSIGNAL (tail)
    if (CONSP (XCAR (tail)) && EQ (XCAR (XCAR (tail)), key))
      return XCAR (tail);
  return Qnil;
}

DEFUN ("assoc", Fassoc, Sassoc, 2, 3, 0,
       doc: /* Return non-nil if KEY is equal to the car of an element of ALIST.
The value is actually the first element of ALIST whose car equals KEY.

Equality is defined by the function TESTFN, defaulting to `equal'.
TESTFN is called with 2 arguments: a car of an alist element and KEY.  */)
  (lisp_value key, lisp_value alist, lisp_value testfn)
{
  if (eq_comparable_p (key) && NILP (testfn))
    return Fassq (key, alist);
  lisp_value tail = alist;
  FOR_EACH_TAIL (tail)
    {
      lisp_value car = XCAR (tail);
      if (!CONSP (car))
        continue;
      if (NILP (testfn)
          ? (EQ (XCAR (car), key) || EQUAL (XCAR (car), key))
          : !NILP (call2 (testfn, XCAR (car), key)))
        return car;
    }
  CHECK_LIST_END (tail, alist);
  return Qnil;
}

lisp_value
assoc_no_quit (lisp_value key, lisp_value alist)
{
  for (; !NILP (alist); alist = XCDR (alist))
    {
      lisp_value car = XCAR (alist);
      if (CONSP (car) && (EQ (XCAR (car), key) || equal_no_quit (XCAR (car), key)))
        return car;
    }
  return Qnil;
}

DEFUN ("rassq", Frassq, Srassq, 2, 2, 0,
       doc: /* Return non-nil if KEY is `eq' to the cdr of an element of ALIST.
The value is actually the first element of ALIST whose cdr is KEY.  */)
  (lisp_value key, lisp_value alist)
{
  lisp_value tail = alist;
  FOR_EACH_TAIL (tail)
    if (CONSP (XCAR (tail)) && EQ (XCDR (XCAR (tail)), key))
      return XCAR (tail);
  CHECK_LIST_END (tail, alist);
  return Qnil;
}

DEFUN ("rassoc", Frassoc, Srassoc, 2, 2, 0,
       doc: /* Return non-nil if KEY is `equal' to the cdr of an element of ALIST.
The value is actually the first element of ALIST whose cdr equals KEY.  */)
  (lisp_value key, lisp_value alist)
{
  if (eq_comparable_p (key))
    return Frassq (key, alist);
  lisp_value tail = alist;
  FOR_EACH_TAIL (tail)
    {
      lisp_value car = XCAR (tail);
      if (CONSP (car) && (EQ (XCDR (car), key) || EQUAL (XCDR (car), key)))
        return car;
    }
  CHECK_LIST_END (tail, alist);
  return Qnil;
}

// ---- Deletion ----

// LIST without the members for which DROP holds: those at the front are
// skipped, the others unlinked by modifying the list structure.
template <typename drop_fn>
static lisp_value
delete_members (lisp_value list, drop_fn drop)
{
  lisp_value prev = Qnil, tail = list;
  FOR_EACH_TAIL (tail)
    {
      if (drop (XCAR (tail)))
        {
          if (NILP (prev))
            list = XCDR (tail);
          else
            Fsetcdr (prev, XCDR (tail));
        }
      else
        prev = tail;
    }
  CHECK_LIST_END (tail, list);
  return list;
}

DEFUN ("delq", Fdelq, Sdelq, 2, 2, 0,
       doc: /* Delete members of LIST which are `eq' to ELT, and return the result.
More precisely, this function skips any members `eq' to ELT at the
front of LIST, then removes members `eq' to ELT from the remaining
sublist by modifying its list structure, then returns the resulting
list.  */)
  (lisp_value elt, lisp_value list)
{
  return delete_members (list, [elt] (lisp_value x) { return EQ (elt, x); });
}

DEFUN ("delete", Fdelete, Sdelete, 2, 2, 0,
       doc: /* Delete members of SEQ which are `equal' to ELT, and return the result.
SEQ must be a sequence (i.e. a list, a vector, or a string).
The return value is a sequence of the same type.

If SEQ is a list, this behaves like `delq', except that it compares
with `equal' instead of `eq'.  In particular, it may remove elements
by altering the list structure.

If SEQ is not a list, deletion is never performed destructively;
instead this function creates and returns a new vector or string.  */)
  (lisp_value elt, lisp_value seq)
{
  if (VECTORP (seq))
    {
      ptrdiff_t n = ASIZE (seq);
      value_scratch kept (n);
      ptrdiff_t k = 0;
      for (ptrdiff_t i = 0; i < n; i++)
        if (!EQUAL (AREF (seq, i), elt))
          kept[k++] = AREF (seq, i);
      if (k == n)
        return seq;
      lisp_value v = make_vector (k, Qnil);
      for (ptrdiff_t i = 0; i < k; i++)
        ASET (v, i, kept[i]);
      return v;
    }
  if (STRINGP (seq))
    {
      if (!CHARACTERP (elt))
        return seq;
      int target = int (XFIXNUM (elt));
      bool multibyte = STRING_MULTIBYTE (seq);
      const unsigned char *p = SDATA (seq), *end = p + SBYTES (seq);
      ptrdiff_t chars = 0, bytes = 0;
      for (const unsigned char *q = p; q < end;)
        {
          int len = 1;
          int c = multibyte ? string_char (q, &len) : *q;
          if (c != target)
            {
              chars++;
              bytes += len;
            }
          q += len;
        }
      if (chars == SCHARS (seq))
        return seq;
      lisp_value result = (multibyte ? make_uninit_multibyte_string (chars, bytes)
                           : make_uninit_string (bytes));
      // Allocating may have moved the string's data.
      p = SDATA (seq);
      end = p + SBYTES (seq);
      unsigned char *d = SDATA (result);
      for (const unsigned char *q = p; q < end;)
        {
          int len = 1;
          int c = multibyte ? string_char (q, &len) : *q;
          if (c != target)
            {
              memcpy (d, q, len);
              d += len;
            }
          q += len;
        }
      return result;
    }
  if (NILP (seq))
    return Qnil;
  if (!CONSP (seq))
    wrong_type_argument (Qsequencep, seq);
  return delete_members (seq, [elt] (lisp_value x) { return EQUAL (elt, x); });
}

// ---- Reversal ----

static lisp_value
reverse_string (lisp_value string)
{
  ptrdiff_t bytes = SBYTES (string);
  if (!STRING_MULTIBYTE (string))
    {
      lisp_value r = make_uninit_string (bytes);
      for (ptrdiff_t i = 0; i < bytes; i++)
        SSET (r, i, SREF (string, bytes - 1 - i));
      return r;
    }
  lisp_value r = make_uninit_multibyte_string (SCHARS (string), bytes);
  const unsigned char *p = SDATA (string), *end = p + bytes;
  unsigned char *d = SDATA (r) + bytes;
  while (p < end)
    {
      int len = BYTES_BY_CHAR_HEAD (*p);
      d -= len;
      memcpy (d, p, len);
      p += len;
    }
  return r;
}

DEFUN ("nreverse", Fnreverse, Snreverse, 1, 1, 0,
       doc: /* Reverse order of items in a list, vector or string SEQ.
If SEQ is a list, it should be nil-terminated.
This function may destructively modify SEQ to produce the value.  */)
  (lisp_value seq)
{
  if (NILP (seq))
    return seq;
  if (STRINGP (seq))
    return Freverse (seq);
  if (CONSP (seq))
    {
      lisp_value prev = Qnil, tail = seq;
      while (CONSP (tail))
        {
          lisp_value next = XCDR (tail);
          if (BASE_EQ (next, seq))
            circular_list (seq);
          Fsetcdr (tail, prev);
          prev = tail;
          tail = next;
        }
      CHECK_LIST_END (tail, seq);
      return prev;
    }
  if (VECTORP (seq))
    {
      ptrdiff_t n = ASIZE (seq);
      for (ptrdiff_t i = 0; i < n / 2; i++)
        {
          lisp_value t = AREF (seq, i);
          ASET (seq, i, AREF (seq, n - 1 - i));
          ASET (seq, n - 1 - i, t);
        }
      return seq;
    }
  if (BOOL_VECTOR_P (seq))
    {
      int64_t n = bool_vector_size (seq);
      for (int64_t i = 0; i < n / 2; i++)
        {
          bool a = bool_vector_bitref (seq, i);
          bool_vector_set (seq, i, bool_vector_bitref (seq, n - 1 - i));
          bool_vector_set (seq, n - 1 - i, a);
        }
      return seq;
    }
  wrong_type_argument (Qarrayp, seq);
}

DEFUN ("reverse", Freverse, Sreverse, 1, 1, 0,
       doc: /* Return the reversed copy of list, vector, or string SEQ.
See also the function `nreverse', which is used more often.  */)
  (lisp_value seq)
{
  if (NILP (seq))
    return Qnil;
  if (CONSP (seq))
    {
      lisp_value r = Qnil, tail = seq;
      FOR_EACH_TAIL (tail)
        r = Fcons (XCAR (tail), r);
      CHECK_LIST_END (tail, tail);
      return r;
    }
  if (VECTORP (seq))
    {
      ptrdiff_t n = ASIZE (seq);
      lisp_value r = make_vector (n, Qnil);
      for (ptrdiff_t i = 0; i < n; i++)
        ASET (r, i, AREF (seq, n - 1 - i));
      return r;
    }
  if (BOOL_VECTOR_P (seq))
    {
      int64_t n = bool_vector_size (seq);
      lisp_value r = make_clear_bool_vector (n, true);
      for (int64_t i = 0; i < n; i++)
        bool_vector_set (r, i, bool_vector_bitref (seq, n - 1 - i));
      return r;
    }
  if (STRINGP (seq))
    return reverse_string (seq);
  wrong_type_argument (Qsequencep, seq);
}

// ---- Concatenation ----

// Visit the elements of a sequence argument of `append' or `vconcat' in
// order (strings give characters, bool-vectors t and nil).
template <typename F>
static void
for_each_element (lisp_value seq, F &&f)
{
  if (NILP (seq))
    return;
  if (CONSP (seq))
    {
      lisp_value tail = seq;
      FOR_EACH_TAIL (tail)
        f (XCAR (tail));
      CHECK_LIST_END (tail, tail);
    }
  else if (VECTORP (seq) || CLOSUREP (seq))
    {
      ptrdiff_t n = VECTORP (seq) ? ASIZE (seq) : pvsize (seq);
      for (ptrdiff_t i = 0; i < n; i++)
        f (AREF (seq, i));
    }
  else if (STRINGP (seq))
    {
      const unsigned char *p = SDATA (seq), *end = p + SBYTES (seq);
      bool multibyte = STRING_MULTIBYTE (seq);
      while (p < end)
        f (make_fixnum (multibyte ? STRING_CHAR_ADVANCE (&p) : *p++));
    }
  else if (BOOL_VECTOR_P (seq))
    {
      int64_t n = bool_vector_size (seq);
      for (int64_t i = 0; i < n; i++)
        f (bool_value (bool_vector_bitref (seq, i)));
    }
  else
    wrong_type_argument (Qsequencep, seq);
}

static ptrdiff_t
sequence_length (lisp_value seq)
{
  if (CONSP (seq))
    return list_length (seq);
  if (CLOSUREP (seq))
    return pvsize (seq);
  if (NILP (seq) || STRINGP (seq) || VECTORP (seq) || BOOL_VECTOR_P (seq))
    return XFIXNUM (Flength (seq));
  wrong_type_argument (Qsequencep, seq);
}

DEFUN ("append", Fappend, Sappend, 0, MANY, 0,
       doc: /* Concatenate all the arguments and make the result a list.
The result is a list whose elements are the elements of all the arguments.
Each argument may be a list, vector or string.

All arguments except the last argument are copied.  The last argument
is just used as the tail of the new list.

usage: (append &rest SEQUENCES)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return Qnil;
  list_builder copy;
  for (ptrdiff_t i = 0; i < nargs - 1; i++)
    for_each_element (args[i], [&copy] (lisp_value x) { copy.append (x); });
  if (NILP (copy.last))
    return args[nargs - 1];
  XSETCDR (copy.last, args[nargs - 1]);
  return copy.head;
}

DEFUN ("vconcat", Fvconcat, Svconcat, 0, MANY, 0,
       doc: /* Concatenate all the arguments and make the result a vector.
The result is a vector whose elements are the elements of all the arguments.
Each argument may be a list, vector or string.
usage: (vconcat &rest SEQUENCES)   */)
  (ptrdiff_t nargs, lisp_value *args)
{
  intmax_t total = 0;
  for (ptrdiff_t i = 0; i < nargs; i++)
    if (__builtin_add_overflow (total, sequence_length (args[i]), &total)
        || total > MOST_POSITIVE_VECTOR_SLOTS)
      memory_full (SIZE_MAX);
  lisp_value v = make_vector (total, Qnil);
  ptrdiff_t k = 0;
  for (ptrdiff_t i = 0; i < nargs; i++)
    for_each_element (args[i], [&] (lisp_value x) {
      if (k < total)
        ASET (v, k++, x);
    });
  return v;
}

// The concatenation of ARGS when they are all unibyte strings, the usual
// case: its size is their total, with no scan of their bytes; nil when
// some argument is anything else, or when the total comes near the bound
// (where the general path sizes exactly, and signals as it does).
static lisp_value
concat_unibyte_strings (ptrdiff_t nargs, lisp_value *args)
{
  intmax_t nbytes = 0;
  bool props = false;
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      lisp_value a = args[i];
      if (!STRINGP (a) || STRING_MULTIBYTE (a))
        return Qnil;
      nbytes += SBYTES (a);
      props |= XSTRING (a)->props != nullptr;
    }
  // Each byte takes at most two as multibyte text: below half the bound,
  // the general path could not overflow either.
  if (nbytes > STRING_BYTES_BOUND / 2)
    return Qnil;
  lisp_value result = make_uninit_string (nbytes);
  unsigned char *d = SDATA (result);
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      ptrdiff_t n = SBYTES (args[i]);
      memcpy (d, SDATA (args[i]), n);
      d += n;
    }
  if (props)
    concat_string_properties (nargs, args, result);
  return result;
}

lisp_value
concat_to_string (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value quick = concat_unibyte_strings (nargs, args);
  if (!NILP (quick))
    return quick;
  // First pass: size the result; a multibyte string or a character that
  // is neither ASCII nor a raw byte makes it multibyte.
  intmax_t nchars = 0, mb_bytes = 0;
  bool multibyte = false;
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      lisp_value a = args[i];
      if (STRINGP (a))
        {
          nchars += SCHARS (a);
          multibyte |= STRING_MULTIBYTE (a);
          mb_bytes += (STRING_MULTIBYTE (a) ? SBYTES (a)
                       : count_size_as_multibyte (SDATA (a), SBYTES (a)));
        }
      else if (NILP (a) || CONSP (a) || VECTORP (a))
        for_each_element (a, [&] (lisp_value x) {
          CHECK_CHARACTER (x);
          int c = int (XFIXNUM (x));
          nchars++;
          mb_bytes += CHAR_BYTES (c);
          multibyte |= !ASCII_CHAR_P (c) && !CHAR_BYTE8_P (c);
        });
      else
        // Bool-vectors and function objects hold no characters.
        wrong_type_argument (Qsequencep, a);
      if (mb_bytes > STRING_BYTES_BOUND)
        string_overflow ();
    }
  lisp_value result = (multibyte ? make_uninit_multibyte_string (nchars, mb_bytes)
                       : make_uninit_string (nchars));
  unsigned char *d = SDATA (result);
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      lisp_value a = args[i];
      if (STRINGP (a))
        {
          if (!multibyte || STRING_MULTIBYTE (a))
            {
              memcpy (d, SDATA (a), SBYTES (a));
              d += SBYTES (a);
            }
          else
            d += str_to_multibyte (d, SDATA (a), SBYTES (a));
        }
      else
        for_each_element (a, [&] (lisp_value x) {
          int c = int (XFIXNUM (x));
          if (multibyte)
            d += CHAR_STRING (c, d);
          else
            *d++ = c & 0xFF;    // a raw-byte character gives its byte
        });
    }
  for (ptrdiff_t i = 0; i < nargs; i++)
    if (STRINGP (args[i]) && XSTRING (args[i])->props)
      {
        concat_string_properties (nargs, args, result);
        break;
      }
  return result;
}

lisp_value
concat2 (lisp_value s1, lisp_value s2)
{
  lisp_value args[] = { s1, s2 };
  return concat_to_string (2, args);
}

lisp_value
concat3 (lisp_value s1, lisp_value s2, lisp_value s3)
{
  lisp_value args[] = { s1, s2, s3 };
  return concat_to_string (3, args);
}

DEFUN ("concat", Fconcat, Sconcat, 0, MANY, 0,
       doc: /* Concatenate all the arguments and make the result a string.
The result is a string whose elements are the elements of all the arguments.
Each argument may be a string or a list or vector of characters (integers).
usage: (concat &rest SEQUENCES)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return concat_to_string (nargs, args);
}

DEFUN ("string-bytes", Fstring_bytes, Sstring_bytes, 1, 1, 0,
       doc: /* Return the number of bytes in STRING.
If STRING is multibyte, this may be greater than the length of STRING.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  return make_fixnum (SBYTES (string));
}

// ---- Copying ----

DEFUN ("copy-sequence", Fcopy_sequence, Scopy_sequence, 1, 1, 0,
       doc: /* Return a copy of a list, vector, string, char-table or record.
The elements of a list, vector or record are not copied; they are
shared with the original.  See Info node `(elisp) Sequence Functions'
for more details about this sharing and its effects.
If the original sequence is empty, this function may return
the same empty object instead of its copy.  */)
  (lisp_value arg)
{
  if (NILP (arg))
    return arg;
  if (CONSP (arg))
    {
      lisp_value head = Fcons (XCAR (arg), Qnil), last = head;
      lisp_value tail = XCDR (arg);
      FOR_EACH_TAIL (tail)
        {
          lisp_value cell = Fcons (XCAR (tail), Qnil);
          XSETCDR (last, cell);
          last = cell;
        }
      CHECK_LIST_END (tail, tail);
      return head;
    }
  if (STRINGP (arg))
    {
      ptrdiff_t bytes = SBYTES (arg);
      lisp_value r = (STRING_MULTIBYTE (arg)
                      ? make_uninit_multibyte_string (SCHARS (arg), bytes)
                      : make_uninit_string (bytes));
      memcpy (SDATA (r), SDATA (arg), bytes);
      if (XSTRING (arg)->props && copy_string_intervals_hook)
        copy_string_intervals_hook (arg, r);
      return r;
    }
  if (VECTORP (arg))
    {
      ptrdiff_t n = ASIZE (arg);
      lisp_value r = make_vector (n, Qnil);
      for (ptrdiff_t i = 0; i < n; i++)
        ASET (r, i, AREF (arg, i));
      return r;
    }
  if (RECORDP (arg))
    {
      ptrdiff_t n = pvsize (arg);
      lisp_value r = Frecord (n, aref_addr (arg, 0));
      return r;
    }
  if (CHAR_TABLE_P (arg))
    return copy_char_table (arg);
  if (BOOL_VECTOR_P (arg))
    {
      int64_t n = bool_vector_size (arg);
      lisp_value r = make_uninit_bool_vector (n);
      memcpy (bool_vector_uchar_data (r), bool_vector_uchar_data (arg),
              bool_vector_words (n) * sizeof (uint64_t));
      return r;
    }
  wrong_type_argument (Qsequencep, arg);
}

DEFUN ("copy-alist", Fcopy_alist, Scopy_alist, 1, 1, 0,
       doc: /* Return a copy of ALIST.
This is an alist which represents the same mapping from objects to objects,
but does not share the alist structure with ALIST.
The objects mapped (cars and cdrs of elements of the alist)
are shared, however.
Elements of ALIST that are not conses are also shared.  */)
  (lisp_value alist)
{
  CHECK_LIST (alist);
  if (NILP (alist))
    return alist;
  alist = Fcopy_sequence (alist);
  for (lisp_value tail = alist; !NILP (tail); tail = XCDR (tail))
    {
      lisp_value car = XCAR (tail);
      if (CONSP (car))
        XSETCAR (tail, Fcons (XCAR (car), XCDR (car)));
    }
  return alist;
}

DEFUN ("fillarray", Ffillarray, Sfillarray, 2, 2, 0,
       doc: /* Store each element of ARRAY with ITEM.
ARRAY is a vector, string, char-table, or bool-vector.  */)
  (lisp_value array, lisp_value item)
{
  if (VECTORP (array))
    for (ptrdiff_t i = 0; i < ASIZE (array); i++)
      ASET (array, i, item);
  else if (CHAR_TABLE_P (array))
    {
      lisp_char_table *ct = XCHAR_TABLE (array);
      char_table_prunes++;
      char_table_changes++;
      ct->defalt = item;
      ct->ascii = item;
      for (int i = 0; i < chartab_size[0]; i++)
        ct->contents[i] = item;
    }
  else if (STRINGP (array))
    {
      CHECK_CHARACTER (item);
      ptrdiff_t size = SCHARS (array);
      if (size == 0)
        return array;
      // Program literals and the pinned code of compiled functions are
      // never written.
      if (PURE_P (XSTRING (array)) || XSTRING (array)->nbytes < -1)
        pure_write_error (array);
      int c = int (XFIXNUM (item));
      unsigned char *p = SDATA (array);
      if (STRING_MULTIBYTE (array))
        {
          unsigned char form[MAX_MULTIBYTE_LENGTH];
          int len = CHAR_STRING (c, form);
          if (intmax_t (len) * size != SBYTES (array))
            error ("Attempt to change byte length of a string");
          for (ptrdiff_t i = 0; i < size; i++, p += len)
            memcpy (p, form, len);
          // The characters may now lie at other byte offsets.
          clear_string_char_byte_cache ();
        }
      else
        memset (p, c & 0xFF, size);
    }
  else if (BOOL_VECTOR_P (array))
    return bool_vector_fill (array, item);
  else
    wrong_type_argument (Qarrayp, array);
  return array;
}

// ---- Joining ----

DEFUN ("nconc", Fnconc, Snconc, 0, MANY, 0,
       doc: /* Concatenate any number of lists by altering them.
Only the last argument is not altered, and need not be a list.
usage: (nconc &rest LISTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value val = Qnil, last_cons = Qnil;
  for (ptrdiff_t argnum = 0; argnum < nargs; argnum++)
    {
      lisp_value tem = args[argnum];
      if (NILP (tem))
        continue;
      if (NILP (val))
        val = tem;
      if (argnum + 1 == nargs)
        {
          if (!NILP (last_cons))
            XSETCDR (last_cons, tem);
          break;
        }
      CHECK_CONS (tem);
      if (!NILP (last_cons))
        XSETCDR (last_cons, tem);
      lisp_value tail = tem;
      FOR_EACH_TAIL (tail)
        last_cons = tail;
    }
  return val;
}

lisp_value
nconc2 (lisp_value s1, lisp_value s2)
{
  lisp_value args[] = { s1, s2 };
  return Fnconc (2, args);
}

// ---- Mapping ----

// Call FN on the first LENI elements of SEQ in order, storing each result
// in VALS when given; return how many were visited (fewer only when a list
// turned out shorter).
ptrdiff_t
mapcar1 (intmax_t leni, lisp_value *vals, lisp_value fn, lisp_value seq)
{
  unary_calls call (fn);
  auto apply = [&] (ptrdiff_t i, lisp_value x) {
    lisp_value r = call (x);
    if (vals)
      vals[i] = r;
  };
  if (VECTORP (seq) || CLOSUREP (seq))
    {
      for (ptrdiff_t i = 0; i < leni; i++)
        apply (i, AREF (seq, i));
    }
  else if (BOOL_VECTOR_P (seq))
    {
      for (ptrdiff_t i = 0; i < leni; i++)
        apply (i, bool_value (bool_vector_bitref (seq, i)));
    }
  else if (STRINGP (seq))
    {
      // FUNCTION may change the string: `aset' can resize its data and
      // `clear-string' makes it unibyte, so each character's byte offset
      // is found afresh (the index cache makes this walk linear).
      for (ptrdiff_t i = 0; i < leni; i++)
        {
          if (i >= SCHARS (seq))
            return i;
          ptrdiff_t byte = string_char_to_byte (seq, i);
          int c = STRING_MULTIBYTE (seq) ? STRING_CHAR (SDATA (seq) + byte) : SREF (seq, byte);
          apply (i, make_fixnum (c));
        }
    }
  else
    {
      lisp_value tail = seq;
      for (ptrdiff_t i = 0; i < leni; i++)
        {
          // The cdr is taken after the call: FUNCTION may have cut the
          // list short, and then the walk stops there.
          if (!CONSP (tail))
            return i;
          apply (i, XCAR (tail));
          tail = XCDR (tail);
        }
    }
  return leni;
}

// The length of a mapping primitive's SEQUENCE; char-tables are refused.
static intmax_t
mapping_length (lisp_value sequence)
{
  intmax_t n = XFIXNUM (Flength (sequence));
  if (CHAR_TABLE_P (sequence))
    wrong_type_argument (Qlistp, sequence);
  return n;
}

DEFUN ("mapcar", Fmapcar, Smapcar, 2, 2, 0,
       doc: /* Apply FUNCTION to each element of SEQUENCE, and make a list of the results.
The result is a list just as long as SEQUENCE.
SEQUENCE may be a list, a vector, a bool-vector, or a string.  */)
  (lisp_value function, lisp_value sequence)
{
  intmax_t leni = mapping_length (sequence);
  if (CONSP (sequence))
    {
      // The cells of the result are charged before the first call, as a
      // whole: they then cost one collection at most, where cells charged
      // one per call would start a collection every time the threshold is
      // crossed again, each marking the whole SEQUENCE.  That collection
      // runs first, so that the cells reuse the garbage and it need not
      // mark them.  Each cell is made with its result, in one pass.  As in
      // mapcar1, the cdr is taken after each call, and a list cut short
      // ends the walk (and the result) there.
      maybe_gc_before_allocating (leni * int64_t (sizeof (lisp_cons)));
      unary_calls call (function);
      list_builder results;
      lisp_value tail = sequence;
      for (intmax_t i = 0; i < leni && CONSP (tail); i++)
        {
          results.append (call (XCAR (tail)));
          tail = XCDR (tail);
        }
      return results.head;
    }
  value_scratch results (leni);
  ptrdiff_t n = mapcar1 (leni, results.data (), function, sequence);
  lisp_value r = Qnil;
  for (ptrdiff_t i = n - 1; i >= 0; i--)
    r = Fcons (results[i], r);
  return r;
}

DEFUN ("mapc", Fmapc, Smapc, 2, 2, 0,
       doc: /* Apply FUNCTION to each element of SEQUENCE for side effects only.
Unlike `mapcar', don't accumulate the results.  Return SEQUENCE.
SEQUENCE may be a list, a vector, a bool-vector, or a string.  */)
  (lisp_value function, lisp_value sequence)
{
  intmax_t leni = mapping_length (sequence);
  mapcar1 (leni, nullptr, function, sequence);
  return sequence;
}

DEFUN ("mapcan", Fmapcan, Smapcan, 2, 2, 0,
       doc: /* Apply FUNCTION to each element of SEQUENCE, and concatenate
the results by altering them (using `nconc').
SEQUENCE may be a list, a vector, a bool-vector, or a string. */)
  (lisp_value function, lisp_value sequence)
{
  intmax_t leni = mapping_length (sequence);
  value_scratch results (leni);
  ptrdiff_t n = mapcar1 (leni, results.data (), function, sequence);
  return Fnconc (n, results.data ());
}

DEFUN ("mapconcat", Fmapconcat, Smapconcat, 2, 3, 0,
       doc: /* Apply FUNCTION to each element of SEQUENCE, and concat the results as strings.
In between each pair of results, stick in SEPARATOR.  Thus, " " as
  SEPARATOR results in spaces between the values returned by FUNCTION.

SEQUENCE may be a list, a vector, a bool-vector, or a string.

Optional argument SEPARATOR must be a string, a vector, or a list of
characters; nil stands for the empty string.

FUNCTION must be a function of one argument, and must return a value
  that is a sequence of characters: either a string, or a vector or
  list of numbers that are valid character codepoints.  */)
  (lisp_value function, lisp_value sequence, lisp_value separator)
{
  intmax_t leni = mapping_length (sequence);
  if (leni == 0)
    return empty_unibyte_string;
  bool use_sep = !NILP (separator) && !(STRINGP (separator) && SCHARS (separator) == 0);
  intmax_t total = use_sep ? 2 * leni - 1 : leni;
  value_scratch parts (total);
  ptrdiff_t n;
  if (EQ (function, Qidentity) && (CONSP (sequence) || VECTORP (sequence)))
    {
      n = 0;
      for_each_element (sequence, [&] (lisp_value x) {
        if (n < leni)
          parts[n++] = x;
      });
    }
  else
    n = mapcar1 (leni, parts.data (), function, sequence);
  if (use_sep && n > 1)
    {
      for (ptrdiff_t i = n - 1; i > 0; i--)
        {
          parts[2 * i] = parts[i];
          parts[2 * i - 1] = separator;
        }
      n = 2 * n - 1;
    }
  return concat_to_string (n, parts.data ());
}

// ---- Property lists ----

lisp_value
plist_get (lisp_value plist, lisp_value prop)
{
  lisp_value tail = plist;
  list_guard guard (plist, false);
  while (CONSP (tail) && CONSP (XCDR (tail)))
    {
      if (EQ (XCAR (tail), prop))
        return XCAR (XCDR (tail));
      tail = XCDR (XCDR (tail));
      // Two cells a step: test the cycle at the second.
      if (guard.step (tail))
        break;
    }
  return Qnil;
}

DEFUN ("plist-get", Fplist_get, Splist_get, 2, 3, 0,
       doc: /* Extract a value from a property list.
PLIST is a property list, which is a list of the form
\(PROP1 VALUE1 PROP2 VALUE2...).

This function returns the value corresponding to the given PROP, or
nil if PROP is not one of the properties on the list.  The comparison
with PROP is done using PREDICATE, which defaults to `eq'.

This function doesn't signal an error if PLIST is invalid.  */)
  (lisp_value plist, lisp_value prop, lisp_value predicate)
{
  if (NILP (predicate))
    return plist_get (plist, prop);
  lisp_value tail = plist;
  list_guard guard (plist, false);
  while (CONSP (tail) && CONSP (XCDR (tail)))
    {
      if (!NILP (call2 (predicate, XCAR (tail), prop)))
        return XCAR (XCDR (tail));
      tail = XCDR (XCDR (tail));
      if (guard.step (tail))
        break;
    }
  return Qnil;
}

// Find PROP in PLIST (keys compared by PREDICATE, eq for nil), or set
// it: the shared walk of plist-put.
static lisp_value
plist_put_1 (lisp_value plist, lisp_value prop, lisp_value val, lisp_value predicate)
{
  lisp_value prev = Qnil, tail = plist;
  list_guard guard (plist, true);
  while (CONSP (tail))
    {
      if (!CONSP (XCDR (tail)))
        break;
      if (NILP (predicate) ? EQ (XCAR (tail), prop)
          : !NILP (call2 (predicate, XCAR (tail), prop)))
        {
          Fsetcar (XCDR (tail), val);
          return plist;
        }
      prev = tail;
      tail = XCDR (XCDR (tail));
      if (guard.step (tail))
        circular_list (plist);
    }
  CHECK_TYPE (NILP (tail), Qplistp, plist);
  lisp_value newcell = Fcons (prop, Fcons (val, NILP (prev) ? plist : XCDR (XCDR (prev))));
  if (NILP (prev))
    return newcell;
  Fsetcdr (XCDR (prev), newcell);
  return plist;
}

lisp_value
plist_put (lisp_value plist, lisp_value prop, lisp_value val)
{
  return plist_put_1 (plist, prop, val, Qnil);
}

DEFUN ("plist-put", Fplist_put, Splist_put, 3, 4, 0,
       doc: /* Change value in PLIST of PROP to VAL.
PLIST is a property list, which is a list of the form
\(PROP1 VALUE1 PROP2 VALUE2 ...).

The comparison with PROP is done using PREDICATE, which defaults to `eq'.

If PROP is already a property on the list, its value is set to VAL,
otherwise the new PROP VAL pair is added.  The new plist is returned;
use `(setq x (plist-put x prop val))' to be sure to use the new value.
The PLIST is modified by side effects.  */)
  (lisp_value plist, lisp_value prop, lisp_value val, lisp_value predicate)
{
  return plist_put_1 (plist, prop, val, predicate);
}

static lisp_value
plist_member_1 (lisp_value plist, lisp_value prop, lisp_value predicate)
{
  lisp_value tail = plist;
  list_guard guard (plist, true);
  while (CONSP (tail))
    {
      if (NILP (predicate) ? EQ (XCAR (tail), prop)
          : !NILP (call2 (predicate, XCAR (tail), prop)))
        return tail;
      tail = XCDR (tail);
      if (!CONSP (tail))
        break;
      tail = XCDR (tail);
      if (guard.step (tail))
        circular_list (plist);
    }
  CHECK_TYPE (NILP (tail), Qplistp, plist);
  return Qnil;
}

lisp_value
plist_member (lisp_value plist, lisp_value prop)
{
  return plist_member_1 (plist, prop, Qnil);
}

DEFUN ("plist-member", Fplist_member, Splist_member, 2, 3, 0,
       doc: /* Return non-nil if PLIST has the property PROP.
PLIST is a property list, which is a list of the form
\(PROP1 VALUE1 PROP2 VALUE2 ...).

The comparison with PROP is done using PREDICATE, which defaults to
`eq'.

Unlike `plist-get', this allows you to distinguish between a missing
property and a property with the value nil.
The value is actually the tail of PLIST whose car is PROP.  */)
  (lisp_value plist, lisp_value prop, lisp_value predicate)
{
  return plist_member_1 (plist, prop, predicate);
}

DEFUN ("get", Fget, Sget, 2, 2, 0,
       doc: /* Return the value of SYMBOL's PROPNAME property.
This is the last value stored with `(put SYMBOL PROPNAME VALUE)'.  */)
  (lisp_value symbol, lisp_value propname)
{
  CHECK_SYMBOL (symbol);
  // The environment is nearly always empty: only a non-empty one is
  // searched, which keeps `get' a walk of one plist.
  lisp_value entry = NILP (Voverriding_plist_environment)
                       ? Qnil
                       : Fassq (symbol, Voverriding_plist_environment);
  if (!NILP (entry))
    {
      CHECK_TYPE (LISTP (XCDR (entry)), Qlistp, entry);
      lisp_value v = plist_get (XCDR (entry), propname);
      if (!NILP (v))
        return v;
    }
  return plist_get (XSYMBOL (symbol)->plist, propname);
}

DEFUN ("put", Fput, Sput, 3, 3, 0,
       doc: /* Store SYMBOL's PROPNAME property with value VALUE.
It can be retrieved with `(get SYMBOL PROPNAME)'.  */)
  (lisp_value symbol, lisp_value propname, lisp_value value)
{
  CHECK_SYMBOL (symbol);
  XSYMBOL (symbol)->plist = plist_put (XSYMBOL (symbol)->plist, propname, value);
  return value;
}

DEFUN ("widget-put", Fwidget_put, Swidget_put, 3, 3, 0,
       doc: /* In WIDGET, set PROPERTY to VALUE.
The value can later be retrieved with `widget-get'.  */)
  (lisp_value widget, lisp_value property, lisp_value value)
{
  CHECK_CONS (widget);
  XSETCDR (widget, plist_put (XCDR (widget), property, value));
  return value;
}

DEFUN ("widget-get", Fwidget_get, Swidget_get, 2, 2, 0,
       doc: /* In WIDGET, get the value of PROPERTY.
The value could either be specified when the widget was created, or
later with `widget-put'.  */)
  (lisp_value widget, lisp_value property)
{
  // The chain of widget types is walked with a cycle test: a type whose
  // default widget leads back to itself ends the search.
  lisp_value start = widget;
  list_guard guard (widget, true);
  while (!NILP (widget))
    {
      CHECK_CONS (widget);
      lisp_value tmp = plist_member (XCDR (widget), property);
      if (CONSP (tmp))
        {
          tmp = XCDR (tmp);
          return CONSP (tmp) ? XCAR (tmp) : Fcar (tmp);
        }
      tmp = XCAR (widget);
      if (NILP (tmp))
        return Qnil;
      widget = Fget (tmp, Qwidget_type);
      if (guard.step (widget))
        circular_list (start);
    }
  return Qnil;
}

DEFUN ("widget-apply", Fwidget_apply, Swidget_apply, 2, MANY, 0,
       doc: /* Apply the value of WIDGET's PROPERTY to the widget itself.
Return the result of applying the value of PROPERTY to WIDGET.
ARGS are passed as extra arguments to the function.
usage: (widget-apply WIDGET PROPERTY &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value widget = args[0];
  lisp_value fn = Fwidget_get (widget, args[1]);
  value_scratch call (nargs);
  call[0] = fn;
  call[1] = widget;
  for (ptrdiff_t i = 2; i < nargs; i++)
    call[i] = args[i];
  return Ffuncall (nargs, call.data ());
}

// ---- Equality ----

// The float bits, so that NaNs compare by pattern and 0.0 differs from -0.0.
static inline bool
same_float (lisp_value a, lisp_value b)
{
  double x = XFLOAT_DATA (a), y = XFLOAT_DATA (b);
  return memcmp (&x, &y, sizeof x) == 0;
}

DEFUN ("eql", Feql, Seql, 2, 2, 0,
       doc: /* Return t if the two args are `eq' or are indistinguishable numbers.
Integers with the same value are `eql'.
Floating-point values with the same sign, exponent and fraction are `eql'.
This differs from numeric comparison: (eql 0.0 -0.0) returns nil and
\(eql 0.0e+NaN 0.0e+NaN) returns t, whereas `=' does the opposite.  */)
  (lisp_value obj1, lisp_value obj2)
{
  if (FLOATP (obj1))
    return bool_value (FLOATP (obj2) && same_float (obj1, obj2));
  if (BIGNUMP (obj1))
    return bool_value (BIGNUMP (obj2)
                       && mpz_cmp (XBIGNUM (obj1)->value, XBIGNUM (obj2)->value) == 0);
  return bool_value (EQ (obj1, obj2));
}

// Pending work of one structural comparison, kept on a heap stack so that
// deep structures never deepen the native stack.
namespace {

enum class equal_step : uint8_t { pair, list, slots };

struct equal_frame
{
  equal_step kind;
  int depth;
  int table;             // index of the cycle-table slot in use
  lisp_value a, b;       // the pair, the list tails, or the two vectors
  ptrdiff_t index = 0;   // next slot
  ptrdiff_t size = 0;
  list_guard guard { Qnil, false };
};

}

// Record that A and B are being compared past depth 10; true when they
// already have been (so they count as equal here).
static bool
equal_seen (lisp_value a, lisp_value b, lisp_value *ht)
{
  if (NILP (*ht))
    *ht = make_hash_table (&hashtest_eq, 0, Weak_None, false);
  hash_table *h = XHASH_TABLE (*ht);
  uint32_t hash;
  ptrdiff_t i = hash_lookup_get_hash (h, a, &hash);
  if (i < 0)
    {
      hash_put (h, a, list1 (b), hash);
      return false;
    }
  lisp_value seen = HASH_VALUE (h, i);
  for (lisp_value t = seen; CONSP (t); t = XCDR (t))
    if (BASE_EQ (XCAR (t), b))
      return true;
  set_hash_value_slot (h, i, Fcons (b, seen));
  return false;
}

bool
internal_equal_1 (lisp_value o1, lisp_value o2, equal_kind mode, int depth,
                  lisp_value *ht)
{
  // Identical objects and two strings (the keys of most `equal' tables)
  // need no work stack.
  if (BASE_EQ (o1, o2))
    return true;
  if (STRINGP (o1) && STRINGP (o2) && mode != EQUAL_INCLUDING_PROPERTIES)
    return equal_strings_plain (o1, o2);

  // Cycle tables: slot 0 is the caller's; no-quit mode gives each pair of
  // cars a fresh one of its own.
  std::vector<lisp_value> tables { *ht };
  std::vector<equal_frame> stack;
  stack.push_back ({ equal_step::pair, depth, 0, o1, o2 });
  bool result = true;

  while (!stack.empty ())
    {
      equal_frame &f = stack.back ();
      if (f.kind == equal_step::list)
        {
          // Walk the spines: compare this pair of cars, then come back.
          // Cars that are the same object, or a fixnum and another object,
          // are settled here: most lists compared hold such elements, and a
          // frame for each would cost more than the comparison.  While the
          // cars are the same object and the tails differ, the walk stays
          // in the inner loop, with the tails out of the frame.
          int cdepth = f.depth + 1, ctable = f.table;
          lisp_value a = f.a, b = f.b, ca = Qnil, cb = Qnil;
          bool have_cars, done = false, cycle = false;
          for (;;)
            {
              have_cars = CONSP (a) && CONSP (b);
              if (!have_cars)
                break;
              ca = XCAR (a);
              cb = XCAR (b);
              a = XCDR (a);
              b = XCDR (b);
              if (f.guard.step (a))
                {
                  cycle = true;
                  break;
                }
              lisp_value ta = a, tb = b;
              if (symbols_with_pos_enabled)
                {
                  if (SYMBOL_WITH_POS_P (ta))
                    ta = XSYMBOL_WITH_POS (ta)->sym;
                  if (SYMBOL_WITH_POS_P (tb))
                    tb = XSYMBOL_WITH_POS (tb)->sym;
                }
              done = BASE_EQ (ta, tb);
              if (done || !BASE_EQ (ca, cb) || cdepth > 200)
                break;
            }
          f.a = a;
          f.b = b;
          if (cycle)
            {
              if (mode != EQUAL_NO_QUIT)
                circular_list (a);
              // A cycle in no-quit mode: this caller promised finite data.
              result = false;
              break;
            }
          if (!have_cars && !CONSP (a))
            {
              equal_frame tail { equal_step::pair, cdepth, ctable, a, b };
              stack.back () = tail;
              continue;
            }
          if (!have_cars)
            {
              result = false;
              break;
            }
          if (cdepth <= 200)
            {
              if (BASE_EQ (ca, cb))
                {
                  if (done)
                    stack.pop_back ();
                  continue;
                }
              if (FIXNUMP (ca) || FIXNUMP (cb))
                {
                  result = false;
                  break;
                }
            }
          if (mode == EQUAL_NO_QUIT)
            {
              cdepth = 0;
              ctable = int (tables.size ());
              tables.push_back (Qnil);
            }
          if (done)
            stack.pop_back ();
          stack.push_back ({ equal_step::pair, cdepth, ctable, ca, cb });
          continue;
        }
      if (f.kind == equal_step::slots)
        {
          if (f.index >= f.size)
            {
              stack.pop_back ();
              continue;
            }
          lisp_value sa = AREF (f.a, f.index), sb = AREF (f.b, f.index);
          f.index++;
          int d = f.depth + 1, t = f.table;
          stack.push_back ({ equal_step::pair, d, t, sa, sb });
          continue;
        }

      // A pair.
      lisp_value a = f.a, b = f.b;
      int d = f.depth, table = f.table;
      stack.pop_back ();
      if (d > 10)
        {
          if (d > 200)
            error ("Stack overflow in equal");
          if ((CONSP (a) || VECTORLIKEP (a)) && equal_seen (a, b, &tables[table]))
            continue;
        }
      if (symbols_with_pos_enabled)
        {
          if (SYMBOL_WITH_POS_P (a))
            a = XSYMBOL_WITH_POS (a)->sym;
          if (SYMBOL_WITH_POS_P (b))
            b = XSYMBOL_WITH_POS (b)->sym;
        }
      if (BASE_EQ (a, b))
        continue;
      if (XTYPE (a) != XTYPE (b))
        {
          result = false;
          break;
        }
      switch (XTYPE (a))
        {
        case Lisp_Float:
          if (!same_float (a, b))
            result = false;
          break;
        case Lisp_String:
          if (SCHARS (a) != SCHARS (b) || SBYTES (a) != SBYTES (b)
              || memcmp (SDATA (a), SDATA (b), SBYTES (a)) != 0)
            result = false;
          else if (mode == EQUAL_INCLUDING_PROPERTIES
                   && (XSTRING (a)->props || XSTRING (b)->props)
                   && !(compare_string_intervals_hook
                        && compare_string_intervals_hook (a, b)))
            result = false;
          break;
        case Lisp_Cons:
          {
            equal_frame lf { equal_step::list, d, table, a, b };
            lf.guard = list_guard (a, mode != EQUAL_NO_QUIT);
            stack.push_back (lf);
            break;
          }
        case Lisp_Vectorlike:
          {
            // Whether a closure has been checked to run is no part of it.
            constexpr int64_t ignored = ARRAY_MARK_FLAG | CLOSURE_CHECKED_FLAG;
            int64_t ha = XVECTORLIKE (a)->size & ~ignored;
            int64_t hb = XVECTORLIKE (b)->size & ~ignored;
            if (ha != hb)
              {
                result = false;
                break;
              }
            pvec_type type = PSEUDOVECTOR_TYPE (XVECTORLIKE (a));
            switch (type)
              {
              case PVEC_BIGNUM:
                result = mpz_cmp (XBIGNUM (a)->value, XBIGNUM (b)->value) == 0;
                break;
              case PVEC_MARKER:
                {
                  lisp_marker *ma = XPSEUDO<lisp_marker, PVEC_MARKER> (a);
                  lisp_marker *mb = XPSEUDO<lisp_marker, PVEC_MARKER> (b);
                  result = (ma->buffer == mb->buffer
                            && (!ma->buffer || ma->bytepos == mb->bytepos));
                  break;
                }
              case PVEC_OVERLAY:
                {
                  lisp_overlay *oa = XPSEUDO<lisp_overlay, PVEC_OVERLAY> (a);
                  lisp_overlay *ob = XPSEUDO<lisp_overlay, PVEC_OVERLAY> (b);
                  if (oa->buffer != ob->buffer || overlay_start (oa) != overlay_start (ob)
                      || overlay_end (oa) != overlay_end (ob))
                    result = false;
                  else
                    stack.push_back ({ equal_step::pair, d + 1, table, oa->plist, ob->plist });
                  break;
                }
              case PVEC_BOOL_VECTOR:
                {
                  int64_t n = bool_vector_size (a);
                  result = (n == bool_vector_size (b)
                            && memcmp (bool_vector_uchar_data (a), bool_vector_uchar_data (b),
                                       (n + 7) / 8) == 0);
                  break;
                }
              case PVEC_TS_NODE:
                result = treesit_node_eq (a, b);
                break;
              case PVEC_SYMBOL_WITH_POS:
                result = (BASE_EQ (XSYMBOL_WITH_POS (a)->sym, XSYMBOL_WITH_POS (b)->sym)
                          && BASE_EQ (XSYMBOL_WITH_POS (a)->pos, XSYMBOL_WITH_POS (b)->pos));
                break;
              case PVEC_SUB_CHAR_TABLE:
                {
                  lisp_sub_char_table *sa = XSUB_CHAR_TABLE (a), *sb = XSUB_CHAR_TABLE (b);
                  if (sa->depth != sb->depth || sa->min_char != sb->min_char)
                    {
                      result = false;
                      break;
                    }
                  // Compare the slots after the depth word.
                  ptrdiff_t n = sa->header.size & PSEUDOVECTOR_SIZE_MASK;
                  for (ptrdiff_t i = n - 1; i >= 0; i--)
                    stack.push_back ({ equal_step::pair, d + 1, table,
                                       sa->contents[i], sb->contents[i] });
                  break;
                }
              default:
                if (type != PVEC_NORMAL_VECTOR && type < PVEC_CLOSURE)
                  {
                    result = false;
                    break;
                  }
                equal_frame sf { equal_step::slots, d, table, a, b };
                sf.size = ASIZE (a);
                stack.push_back (sf);
                break;
              }
            break;
          }
        default:
          result = false;
          break;
        }
      if (!result)
        break;
    }
  *ht = tables[0];
  return result;
}

bool
equal_no_quit (lisp_value o1, lisp_value o2)
{
  lisp_value ht = Qnil;
  return internal_equal_1 (o1, o2, EQUAL_NO_QUIT, 0, &ht);
}

DEFUN ("equal", Fequal, Sequal, 2, 2, 0,
       doc: /* Return t if two Lisp objects have similar structure and contents.
They must have the same data type.
Conses are compared by comparing the cars and the cdrs.
Vectors and strings are compared element by element.
Numbers are compared via `eql', so integers do not equal floats.
\(Use `=' if you want integers and floats to be able to be equal.)
Symbols must match exactly.  */)
  (lisp_value o1, lisp_value o2)
{
  return bool_value (EQUAL (o1, o2));
}

DEFUN ("equal-including-properties", Fequal_including_properties,
       Sequal_including_properties, 2, 2, 0,
       doc: /* Return t if two Lisp objects have similar structure and contents.
This is like `equal' except that it compares the text properties
of strings.  (`equal' ignores text properties.)  */)
  (lisp_value o1, lisp_value o2)
{
  lisp_value ht = Qnil;
  return bool_value (internal_equal_1 (o1, o2, EQUAL_INCLUDING_PROPERTIES, 0, &ht));
}

// ---- The value order ----

int
string_cmp (lisp_value string1, lisp_value string2)
{
  // Characters in order; bytes of a unibyte string count as raw bytes.
  const unsigned char *p1 = SDATA (string1), *e1 = p1 + SBYTES (string1);
  const unsigned char *p2 = SDATA (string2), *e2 = p2 + SBYTES (string2);
  bool m1 = STRING_MULTIBYTE (string1), m2 = STRING_MULTIBYTE (string2);
  while (p1 < e1 && p2 < e2)
    {
      if (*p1 == *p2 && *p1 < 0x80)
        {
          p1++;
          p2++;
          continue;
        }
      int c1 = m1 ? STRING_CHAR_ADVANCE (&p1) : UNIBYTE_TO_CHAR (*p1++);
      int c2 = m2 ? STRING_CHAR_ADVANCE (&p2) : UNIBYTE_TO_CHAR (*p2++);
      if (c1 != c2)
        return c1 < c2 ? -1 : 1;
    }
  return p1 < e1 ? 1 : p2 < e2 ? -1 : 0;
}

[[noreturn]] static void
type_mismatch (lisp_value a, lisp_value b)
{
  xsignal2 (Qtype_mismatch, a, b);
}

// Compare a fixnum or bignum I exactly with the float F: -1, 0, 1, or 0
// for a NaN.
static int
compare_integer_float (lisp_value i, double f)
{
  if (std::isnan (f))
    return 0;
  if (FIXNUMP (i))
    {
      double di = double (XFIXNUM (i));
      if (di != f)
        return di < f ? -1 : 1;
      // Equal as doubles: compare the integer with the float truncated.
      if (std::isinf (f))
        return f > 0 ? -1 : 1;
      intmax_t t = intmax_t (f);
      intmax_t n = XFIXNUM (i);
      return n < t ? -1 : n > t ? 1 : 0;
    }
  if (std::isinf (f))
    return f > 0 ? -1 : 1;
  mpz_t tmp;
  mpz_init_set_d (tmp, f);
  int c = mpz_cmp (XBIGNUM (i)->value, tmp);
  if (c == 0 && f != std::trunc (f))
    c = f > 0 ? -1 : 1;
  mpz_clear (tmp);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int
value_cmp (lisp_value a, lisp_value b, int maxdepth)
{
  if (maxdepth < 0)
    error ("Maximum depth exceeded in comparison");
 tail_recurse:
  if (BASE_EQ (a, b))
    return 0;
  switch (XTYPE (a))
    {
    case Lisp_Int0:
    case Lisp_Int1:
      if (FIXNUMP (b))
        return XFIXNUM (a) < XFIXNUM (b) ? -1 : 1;
      if (FLOATP (b))
        return compare_integer_float (a, XFLOAT_DATA (b));
      if (BIGNUMP (b))
        return mpz_sgn (XBIGNUM (b)->value) > 0 ? -1 : 1;
      break;
    case Lisp_Float:
      if (FLOATP (b))
        {
          double x = XFLOAT_DATA (a), y = XFLOAT_DATA (b);
          return x < y ? -1 : x > y ? 1 : 0;
        }
      if (FIXNUMP (b) || BIGNUMP (b))
        return -compare_integer_float (b, XFLOAT_DATA (a));
      break;
    case Lisp_Symbol:
      if (BARE_SYMBOL_P (b))
        return string_cmp (XBARE_SYMBOL (a)->name, XBARE_SYMBOL (b)->name);
      if (CONSP (b) && NILP (a))
        return -1;
      if (SYMBOL_WITH_POS_P (b) && symbols_with_pos_enabled)
        return string_cmp (XBARE_SYMBOL (a)->name,
                           XBARE_SYMBOL (XSYMBOL_WITH_POS (b)->sym)->name);
      break;
    case Lisp_String:
      if (STRINGP (b))
        return string_cmp (a, b);
      break;
    case Lisp_Cons:
      {
        // Lexicographic along both spines; B is walked with the cycle test.
        lisp_value tail = b;
        list_guard guard (b, true);
        while (CONSP (tail))
          {
            int cmp = value_cmp (XCAR (a), XCAR (tail), maxdepth - 1);
            if (cmp != 0)
              return cmp;
            a = XCDR (a);
            tail = XCDR (tail);
            if (guard.step (tail))
              circular_list (b);
            if (!CONSP (a))
              {
                b = tail;
                goto tail_recurse;
              }
          }
        if (NILP (tail))
          return 1;
        type_mismatch (a, b);
      }
    case Lisp_Vectorlike:
      if (VECTORLIKEP (b))
        {
          pvec_type ta = PSEUDOVECTOR_TYPE (XVECTORLIKE (a));
          pvec_type tb = PSEUDOVECTOR_TYPE (XVECTORLIKE (b));
          if (ta == PVEC_BIGNUM && (tb == PVEC_BIGNUM))
            {
              int c = mpz_cmp (XBIGNUM (a)->value, XBIGNUM (b)->value);
              return c < 0 ? -1 : c > 0 ? 1 : 0;
            }
          if (ta != tb)
            {
              if (ta == PVEC_SYMBOL_WITH_POS && symbols_with_pos_enabled)
                return value_cmp (XSYMBOL_WITH_POS (a)->sym, b, maxdepth);
              type_mismatch (a, b);
            }
          switch (ta)
            {
            case PVEC_NORMAL_VECTOR:
            case PVEC_RECORD:
              {
                ptrdiff_t la = ASIZE (a), lb = ASIZE (b);
                ptrdiff_t n = la < lb ? la : lb;
                for (ptrdiff_t i = 0; i < n; i++)
                  {
                    int cmp = value_cmp (AREF (a, i), AREF (b, i), maxdepth - 1);
                    if (cmp != 0)
                      return cmp;
                  }
                return la < lb ? -1 : la > lb ? 1 : 0;
              }
            case PVEC_BOOL_VECTOR:
              {
                int64_t na = bool_vector_size (a), nb = bool_vector_size (b);
                int64_t words = bool_vector_words (na < nb ? na : nb);
                const uint64_t *wa = XBOOL_VECTOR (a)->data, *wb = XBOOL_VECTOR (b)->data;
                for (int64_t i = 0; i < words; i++)
                  if (wa[i] != wb[i])
                    {
                      uint64_t diff = wa[i] ^ wb[i];
                      uint64_t low = diff & -diff;
                      int64_t bit = i * 64 + __builtin_ctzll (low);
                      if (bit < na && bit < nb)
                        return (wa[i] & low) ? 1 : -1;
                      break;
                    }
                return na < nb ? -1 : na > nb ? 1 : 0;
              }
            case PVEC_MARKER:
              {
                // A marker pointing nowhere sorts first; others by their
                // buffers, then by position.
                lisp_value ba = Fmarker_buffer (a), bb = Fmarker_buffer (b);
                if (NILP (ba) || NILP (bb))
                  return NILP (ba) ? (NILP (bb) ? 0 : -1) : 1;
                int cmp = value_cmp (ba, bb, maxdepth - 1);
                if (cmp != 0)
                  return cmp;
                lisp_marker *ma = XPSEUDO<lisp_marker, PVEC_MARKER> (a);
                lisp_marker *mb = XPSEUDO<lisp_marker, PVEC_MARKER> (b);
                return ma->charpos < mb->charpos ? -1 : ma->charpos > mb->charpos ? 1 : 0;
              }
            case PVEC_BUFFER:
              {
                // A killed buffer (it has no name) sorts before a live one.
                lisp_value na = Fbuffer_name (a), nb = Fbuffer_name (b);
                if (NILP (na) || NILP (nb))
                  return NILP (na) ? (NILP (nb) ? 0 : -1) : 1;
                return value_cmp (na, nb, maxdepth);
              }
            case PVEC_SYMBOL_WITH_POS:
              return value_cmp (XSYMBOL_WITH_POS (a)->sym, XSYMBOL_WITH_POS (b)->sym,
                                maxdepth);
            default:
              return 0;
            }
        }
      if (BIGNUMP (a))
        return -value_cmp (b, a, maxdepth);
      if (SYMBOL_WITH_POS_P (a) && symbols_with_pos_enabled)
        return value_cmp (XSYMBOL_WITH_POS (a)->sym, b, maxdepth);
      break;
    default:
      break;
    }
  type_mismatch (a, b);
}

DEFUN ("value<", Fvaluelt, Svaluelt, 2, 2, 0,
       doc: /* Return non-nil if A precedes B in standard value order.
A and B must have the same basic type.
Numbers are compared with `<'.
Strings and symbols are compared with `string-lessp'.
Lists, vectors, bool-vectors and records are compared lexicographically.
Markers are compared lexicographically by buffer and position.
Buffers and processes are compared by name.
Other types are considered unordered and the return value will be `nil'.  */)
  (lisp_value a, lisp_value b)
{
  return bool_value (value_cmp (a, b, 200) < 0);
}

void
syms_of_fns (void)
{
  DEFSYM (Qplistp, "plistp");
  DEFSYM (Qidentity, "identity");
  DEFSYM (Qwidget_type, "widget-type");
  DEFSYM (Qtype_mismatch, "type-mismatch");
  DEFSYM (Qsequencep, "sequencep");
  DEFSYM (Qarrayp, "arrayp");

  DEFVAR_LISP ("overriding-plist-environment", Voverriding_plist_environment,
               doc: /* An alist that overrides the plists of the symbols which it lists.
Used by the byte-compiler to apply `define-symbol-prop' during
compilation.  */);
  Voverriding_plist_environment = Qnil;

  defsubr (&Sidentity);
  defsubr (&Slength);
  defsubr (&Ssafe_length);
  defsubr (&Slength_less);
  defsubr (&Slength_greater);
  defsubr (&Slength_equal);
  defsubr (&Sproper_list_p);
  defsubr (&Snthcdr);
  defsubr (&Snth);
  defsubr (&Selt);
  defsubr (&Stake);
  defsubr (&Sntake);
  defsubr (&Smember);
  defsubr (&Smemq);
  defsubr (&Smemql);
  defsubr (&Sassq);
  defsubr (&Sassoc);
  defsubr (&Srassq);
  defsubr (&Srassoc);
  defsubr (&Sdelq);
  defsubr (&Sdelete);
  defsubr (&Snreverse);
  defsubr (&Sreverse);
  defsubr (&Sappend);
  defsubr (&Svconcat);
  defsubr (&Sconcat);
  defsubr (&Sstring_bytes);
  defsubr (&Scopy_sequence);
  defsubr (&Scopy_alist);
  defsubr (&Sfillarray);
  defsubr (&Snconc);
  defsubr (&Smapcar);
  defsubr (&Smapc);
  defsubr (&Smapcan);
  defsubr (&Smapconcat);
  defsubr (&Splist_get);
  defsubr (&Splist_put);
  defsubr (&Splist_member);
  defsubr (&Sget);
  defsubr (&Sput);
  defsubr (&Swidget_put);
  defsubr (&Swidget_get);
  defsubr (&Swidget_apply);
  defsubr (&Seql);
  defsubr (&Sequal);
  defsubr (&Sequal_including_properties);
  defsubr (&Svaluelt);
}
