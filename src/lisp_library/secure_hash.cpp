// Message digests of Lisp data: secure-hash, md5, and the shared routines
// that turn an object specification into bytes and a digest into text.
//
// Buffers are not here yet: `buffer-hash' and digests of buffer regions
// come with them.

#include "secure_hash.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "coding_stopgap.h"
#include "md5.h"
#include "sha1.h"
#include "sha256.h"
#include "sha512.h"

// ---- Hexadecimal ----

void
hexbuf_digest (char *hexbuf, const void *digest, int n)
{
  static const char hexdigit[] = "0123456789abcdef";
  const unsigned char *p = static_cast<const unsigned char *> (digest);
  // Byte I lands on 2I and 2I+1, never below I: going backwards, every
  // byte is read before anything overwrites it.
  for (int i = n - 1; i >= 0; i--)
    {
      unsigned char b = p[i];
      hexbuf[2 * i] = hexdigit[b >> 4];
      hexbuf[2 * i + 1] = hexdigit[b & 0xf];
    }
}

// ---- Object specifications ----

// The i-th element of a specification, nil past its end.
static lisp_value
spec_elt (lisp_value spec, int i)
{
  for (; i > 0 && CONSP (spec); i--)
    spec = XCDR (spec);
  return CONSP (spec) ? XCAR (spec) : Qnil;
}

// START and END of a string of SIZE characters as [*FROM, *TO): nil for the
// ends, negative counting from the end.
static void
validate_string_range (lisp_value string, lisp_value start, lisp_value end,
                       ptrdiff_t size, ptrdiff_t *from, ptrdiff_t *to)
{
  intmax_t f = 0, t = size;
  if (!NILP (start))
    {
      CHECK_INTEGER (start);
      f = FIXNUMP (start) ? XFIXNUM (start) : -1 - size;   // a bignum is out of range
      if (f < 0)
        f += size;
    }
  if (!NILP (end))
    {
      CHECK_INTEGER (end);
      t = FIXNUMP (end) ? XFIXNUM (end) : -1 - size;
      if (t < 0)
        t += size;
    }
  if (!(0 <= f && f <= t && t <= size))
    args_out_of_range_3 (string, start, end);
  *from = f;
  *to = t;
}

// The coding system for a string's digest: CODING when valid (or raw-text
// with NOERROR), else the default for its kind.
static lisp_value
string_coding_system (lisp_value string, lisp_value coding, lisp_value noerror)
{
  if (NILP (coding))
    coding = (STRING_MULTIBYTE (string) ? stopgap_preferred_coding_system () : Qraw_text);
  if (!stopgap_coding_system_p (coding))
    {
      if (NILP (noerror))
        xsignal1 (Qcoding_system_error, coding);
      coding = Qraw_text;
    }
  return coding;
}

// A unibyte string of N fresh random bytes.
static lisp_value
random_bytes_string (lisp_value count)
{
  if (!FIXNATP (count))
    error ("Without a length, `iv-auto' can't be used; see TLisp manual");
  lisp_value s = make_uninit_string (XFIXNAT (count));
  ptrdiff_t need = XFIXNAT (count);
  for (ptrdiff_t got = 0; got < need;)
    {
      ssize_t n = getrandom (SSDATA (s) + got, need - got, 0);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          int err = errno;
          xsignal2 (Qfile_error, build_string ("Getting random data"),
                    build_string (strerror (err)));
        }
      got += n;
    }
  return s;
}

// The Lisp string holding the data SPEC designates, and the byte range in it.
static lisp_value
extract_string_from_object (lisp_value spec, ptrdiff_t *start_byte, ptrdiff_t *end_byte)
{
  lisp_value object = spec_elt (spec, 0);
  lisp_value start = spec_elt (spec, 1);
  lisp_value end = spec_elt (spec, 2);
  lisp_value coding = spec_elt (spec, 3);
  lisp_value noerror = spec_elt (spec, 4);

  if (STRINGP (object))
    {
      coding = string_coding_system (object, coding, noerror);
      if (STRING_MULTIBYTE (object))
        object = stopgap_encode_coding_string (object, coding);
      ptrdiff_t from, to;
      validate_string_range (object, start, end, SCHARS (object), &from, &to);
      *start_byte = from;
      *end_byte = to;
      return object;
    }
  if (EQ (object, Qiv_auto))
    {
      lisp_value s = random_bytes_string (start);
      *start_byte = 0;
      *end_byte = SBYTES (s);
      return s;
    }
  signal_error ("Invalid object argument", NILP (object) ? build_string ("nil") : object);
}

const char *
extract_data_from_object (lisp_value spec, ptrdiff_t *start_byte, ptrdiff_t *end_byte)
{
  CHECK_CONS (spec);
  return SSDATA (extract_string_from_object (spec, start_byte, end_byte));
}

// ---- Digests ----

lisp_value
secure_hash (lisp_value algorithm, lisp_value object, lisp_value start, lisp_value end,
             lisp_value coding_system, lisp_value noerror, lisp_value binary)
{
  CHECK_SYMBOL (algorithm);
  ptrdiff_t start_byte, end_byte;
  lisp_value data = extract_string_from_object (
    list5 (object, start, end, coding_system, noerror), &start_byte, &end_byte);

  int size;
  void *(*fn) (const char *, size_t, void *);
  if (EQ (algorithm, Qmd5))
    size = MD5_DIGEST_SIZE, fn = md5_buffer;
  else if (EQ (algorithm, Qsha1))
    size = SHA1_DIGEST_SIZE, fn = sha1_buffer;
  else if (EQ (algorithm, Qsha224))
    size = SHA224_DIGEST_SIZE, fn = sha224_buffer;
  else if (EQ (algorithm, Qsha256))
    size = SHA256_DIGEST_SIZE, fn = sha256_buffer;
  else if (EQ (algorithm, Qsha384))
    size = SHA384_DIGEST_SIZE, fn = sha384_buffer;
  else if (EQ (algorithm, Qsha512))
    size = SHA512_DIGEST_SIZE, fn = sha512_buffer;
  else
    error ("Invalid algorithm arg: %s", SSDATA (SYMBOL_NAME (algorithm)));

  // The digest lands in the first half of a string twice its size, which
  // then becomes its hexadecimal form in place.
  lisp_value digest = make_uninit_string (2 * size);
  fn (SSDATA (data) + start_byte, end_byte - start_byte, SSDATA (digest));
  if (!NILP (binary))
    return make_unibyte_string (SSDATA (digest), size);
  hexbuf_digest (SSDATA (digest), SDATA (digest), size);
  return digest;
}

DEFUN ("secure-hash-algorithms", Fsecure_hash_algorithms, Ssecure_hash_algorithms, 0, 0, 0,
       doc: /* Return a list of all the supported `secure-hash' algorithms.  */)
  (void)
{
  return listn (6, Qmd5, Qsha1, Qsha224, Qsha256, Qsha384, Qsha512);
}

DEFUN ("md5", Fmd5, Smd5, 1, 5, 0,
       doc: /* Return MD5 message digest of OBJECT, a buffer or string.

A message digest is the string representation of the cryptographic
checksum of a document, and for MD5 it has 32 hexadecimal digits.
The optional START and END restrict the digest to a part of OBJECT;
CODING-SYSTEM says how to encode text first, and NOERROR non-nil means
fall back to raw-text when it is not valid.  */)
  (lisp_value object, lisp_value start, lisp_value end, lisp_value coding_system,
   lisp_value noerror)
{
  return secure_hash (Qmd5, object, start, end, coding_system, noerror, Qnil);
}

DEFUN ("secure-hash", Fsecure_hash, Ssecure_hash, 2, 5, 0,
       doc: /* Return the secure hash of OBJECT, a buffer or string.
ALGORITHM is a symbol specifying the hash to use: one of those that
`secure-hash-algorithms' returns.  The optional START and END restrict
the hash to a part of OBJECT.  When OBJECT is `iv-auto', START is the
number of fresh random bytes to hash.  The hash is returned in
lower-case hexadecimal, or as a unibyte string of raw bytes when BINARY
is non-nil.  */)
  (lisp_value algorithm, lisp_value object, lisp_value start, lisp_value end,
   lisp_value binary)
{
  return secure_hash (algorithm, object, start, end, Qnil, Qnil, binary);
}

void
syms_of_secure_hash (void)
{
  DEFSYM (Qmd5, "md5");
  DEFSYM (Qsha1, "sha1");
  DEFSYM (Qsha224, "sha224");
  DEFSYM (Qsha256, "sha256");
  DEFSYM (Qsha384, "sha384");
  DEFSYM (Qsha512, "sha512");
  DEFSYM (Qiv_auto, "iv-auto");
  DEFSYM (Qcoding_system_error, "coding-system-error");
  DEFSYM (Qfile_error, "file-error");

  // Until the file and coding subsystems define these errors, give them
  // the conditions that handlers look for.
  if (NILP (Fget (Qfile_error, Qerror_conditions)))
    define_error (Qfile_error, "File error", Qerror);
  if (NILP (Fget (Qcoding_system_error, Qerror_conditions)))
    define_error (Qcoding_system_error, "Invalid coding system", Qerror);

  defsubr (&Ssecure_hash_algorithms);
  defsubr (&Smd5);
  defsubr (&Ssecure_hash);
}
