// Message digests of Lisp data: secure-hash, md5, buffer-hash, and the
// shared routines that turn an object specification into bytes and a
// digest into text.

#include "lisp_library/secure_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "coding_systems/coding.h"
#include "portability/md5.h"
#include "portability/sha1.h"
#include "portability/sha256.h"
#include "portability/sha512.h"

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
    coding = (STRING_MULTIBYTE (string) ? preferred_coding_system () : Qraw_text);
  if (NILP (coding_system_spec (coding)))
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

// ---- Buffer regions ----

// Whether the current buffer has its own buffer-file-coding-system.
static bool
buffer_file_coding_system_local_p (void)
{
  int idx = per_buffer_idx (PER_BUFFER_VAR_OFFSET (buffer_file_coding_system));
  return idx == -1 || (idx > 0 && per_buffer_value_p (current_buffer, idx));
}

// The coding system that text START..END of the current buffer is encoded
// with for a digest when none is given: the one a write of that text would
// use.
static lisp_value
buffer_coding_system (lisp_value start, lisp_value end, lisp_value noerror)
{
  lisp_value coding = value_or_nil (Qcoding_system_for_write);
  if (NILP (coding))
    {
      bool chosen = false;
      if (!NILP (current_buffer->buffer_file_coding_system)
          && buffer_file_coding_system_local_p ())
        coding = current_buffer->buffer_file_coding_system;
      else
        {
          coding = Qnil;
          if (!NILP (current_buffer->filename)
              && !NILP (Ffboundp (Qfind_operation_coding_system)))
            {
              lisp_value val = call4 (Qfind_operation_coding_system, Qwrite_region, start,
                                      end, current_buffer->filename);
              if (CONSP (val))
                coding = XCDR (val);
            }
          if (NILP (coding))
            coding = current_buffer->buffer_file_coding_system;
          if (!BUF_MULTIBYTE_P (current_buffer))
            {
              coding = Qraw_text;
              chosen = true;
            }
        }
      if (!chosen)
        {
          lisp_value fn = value_or_nil (Qselect_safe_coding_system_function);
          if (!NILP (fn) && SYMBOLP (fn) && !NILP (Ffboundp (fn)))
            coding = call4 (fn, start, end, coding, Qnil);
        }
    }
  // nil means no conversion, which is always possible.
  if (!NILP (coding) && NILP (coding_system_spec (coding)))
    {
      if (NILP (noerror))
        xsignal1 (Qcoding_system_error, coding);
      coding = Qraw_text;
    }
  return coding;
}

namespace {

// A range of the current buffer's text chosen by an object specification,
// and how its text is to be encoded.
struct buffer_range
{
  ptrdiff_t start, start_byte, end, end_byte;
  lisp_value coding;
};

} // namespace

// Make BUFFER current (until the caller unbinds) and turn START, END,
// CODING and NOERROR into a range of its text and a coding system.
static buffer_range
prepare_buffer_range (lisp_value buffer, lisp_value start, lisp_value end,
                      lisp_value coding, lisp_value noerror)
{
  if (!BUFFER_LIVE_P (XBUFFER (buffer)))
    error ("Selecting deleted buffer");
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (buffer));

  ptrdiff_t b = NILP (start) ? BEGV () : fix_position (start);
  ptrdiff_t e = NILP (end) ? ZV () : fix_position (end);
  if (b > e)
    std::swap (b, e);
  if (!(BEGV () <= b && e <= ZV ()))
    args_out_of_range (start, end);

  buffer_range r;
  r.start = b;
  r.end = e;
  r.start_byte = CHAR_TO_BYTE (b);
  r.end_byte = CHAR_TO_BYTE (e);
  // A coding system given outright goes to the encoder unchecked.
  r.coding = NILP (coding) ? buffer_coding_system (make_fixnum (b), make_fixnum (e), noerror)
                           : coding;
  if (BUF_MULTIBYTE_P (current_buffer) && !NILP (r.coding))
    {
      if (NILP (coding_system_spec (r.coding)))
        xsignal1 (Qcoding_system_error, r.coding);
      Fset (Qlast_coding_system_used, r.coding);
    }
  return r;
}

// The text of the range R of the current buffer, encoded, as a unibyte
// string (or, with no coding system, the text as it is).
static lisp_value
buffer_range_string (const buffer_range &r)
{
  lisp_value text = buffer_substring_both (r.start, r.start_byte, r.end, r.end_byte);
  if (STRING_MULTIBYTE (text) && !NILP (r.coding))
    text = code_convert_string_norecord (text, r.coding, true);
  return text;
}

lisp_value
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
        object = code_convert_string_norecord (object, coding, true);
      ptrdiff_t from, to;
      validate_string_range (object, start, end, SCHARS (object), &from, &to);
      *start_byte = from;
      *end_byte = to;
      return object;
    }
  if (BUFFERP (object))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      lisp_value s = buffer_range_string (
        prepare_buffer_range (object, start, end, coding, noerror));
      unbind_to (count, Qnil);
      *start_byte = 0;
      *end_byte = SBYTES (s);
      return s;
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

void
feed_data_from_object (lisp_value spec, void (*feed) (const unsigned char *, ptrdiff_t, void *),
                       void *data)
{
  CHECK_CONS (spec);
  lisp_value object = spec_elt (spec, 0);
  if (BUFFERP (object))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      buffer_range r = prepare_buffer_range (object, spec_elt (spec, 1), spec_elt (spec, 2),
                                             spec_elt (spec, 3), spec_elt (spec, 4));
      if (!BUF_MULTIBYTE_P (current_buffer) || NILP (r.coding))
        {
          // The text as it is: the parts before and after the gap.
          ptrdiff_t gpt_byte = GPT_BYTE ();
          ptrdiff_t mid = std::clamp (gpt_byte, r.start_byte, r.end_byte);
          if (mid > r.start_byte)
            feed (BYTE_POS_ADDR (r.start_byte), mid - r.start_byte, data);
          if (r.end_byte > mid)
            feed (BYTE_POS_ADDR (mid), r.end_byte - mid, data);
        }
      else
        {
          lisp_value s = buffer_range_string (r);
          feed (SDATA (s), SBYTES (s), data);
        }
      unbind_to (count, Qnil);
      return;
    }
  ptrdiff_t start_byte, end_byte;
  lisp_value s = extract_string_from_object (spec, &start_byte, &end_byte);
  feed (SDATA (s) + start_byte, end_byte - start_byte, data);
}

// ---- Digests ----

namespace {

// An algorithm, incrementally: every context fits in UNION.
union digest_context
{
  md5_context md5;
  sha1_context sha1;
  sha256_context sha256;
  sha512_context sha512;
};

struct digest_algorithm
{
  int size;
  void (*init) (digest_context *);
  void (*process) (const void *, size_t, digest_context *);
  void (*finish) (digest_context *, void *);
};

const digest_algorithm algorithms[] = {
  { MD5_DIGEST_SIZE, [] (digest_context *c) { md5_init_ctx (&c->md5); },
    [] (const void *p, size_t n, digest_context *c) { md5_process_bytes (p, n, &c->md5); },
    [] (digest_context *c, void *r) { md5_finish_ctx (&c->md5, r); } },
  { SHA1_DIGEST_SIZE, [] (digest_context *c) { sha1_init_ctx (&c->sha1); },
    [] (const void *p, size_t n, digest_context *c) { sha1_process_bytes (p, n, &c->sha1); },
    [] (digest_context *c, void *r) { sha1_finish_ctx (&c->sha1, r); } },
  { SHA224_DIGEST_SIZE, [] (digest_context *c) { sha224_init_ctx (&c->sha256); },
    [] (const void *p, size_t n, digest_context *c) { sha256_process_bytes (p, n, &c->sha256); },
    [] (digest_context *c, void *r) { sha224_finish_ctx (&c->sha256, r); } },
  { SHA256_DIGEST_SIZE, [] (digest_context *c) { sha256_init_ctx (&c->sha256); },
    [] (const void *p, size_t n, digest_context *c) { sha256_process_bytes (p, n, &c->sha256); },
    [] (digest_context *c, void *r) { sha256_finish_ctx (&c->sha256, r); } },
  { SHA384_DIGEST_SIZE, [] (digest_context *c) { sha384_init_ctx (&c->sha512); },
    [] (const void *p, size_t n, digest_context *c) { sha512_process_bytes (p, n, &c->sha512); },
    [] (digest_context *c, void *r) { sha384_finish_ctx (&c->sha512, r); } },
  { SHA512_DIGEST_SIZE, [] (digest_context *c) { sha512_init_ctx (&c->sha512); },
    [] (const void *p, size_t n, digest_context *c) { sha512_process_bytes (p, n, &c->sha512); },
    [] (digest_context *c, void *r) { sha512_finish_ctx (&c->sha512, r); } },
};

} // namespace

static const digest_algorithm &
find_algorithm (lisp_value algorithm)
{
  lisp_value names[] = { Qmd5, Qsha1, Qsha224, Qsha256, Qsha384, Qsha512 };
  for (int i = 0; i < 6; i++)
    if (EQ (algorithm, names[i]))
      return algorithms[i];
  error ("Invalid algorithm arg: %s", SSDATA (SYMBOL_NAME (algorithm)));
}

// Whether any of the N bytes at P is 0xC0 or 0xC1, eight at a time.
static bool
has_raw_byte_lead (const unsigned char *p, ptrdiff_t n)
{
  constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  ptrdiff_t i = 0;
  uint64_t found = 0;
  for (; i + 8 <= n; i += 8)
    {
      uint64_t w;
      memcpy (&w, p + i, 8);
      // A zero byte of X is a byte of 0xC0 or 0xC1 in W.
      uint64_t x = (w & ~ones) ^ (0xC0 * ones);
      found |= (x - ones) & ~x & highs;
    }
  for (; i < n; i++)
    found |= (p[i] & 0xFE) == 0xC0;
  return found != 0;
}

// Feed multibyte text P..P+N (whole characters) to CTX as the UTF-8 and
// raw-text coding systems write it: raw-byte characters as their bytes,
// everything else as it is.
static void
digest_encoded_text (const digest_algorithm &algo, digest_context *ctx,
                     const unsigned char *p, ptrdiff_t n)
{
  // Raw-byte characters, the only ones whose form starts with 0xC0 or
  // 0xC1, are rare: look for them a chunk at a time and feed the chunks
  // without any straight from the text.
  constexpr ptrdiff_t CHUNK = 64 * 1024;
  unsigned char out[CHUNK + 1];
  while (n > 0)
    {
      ptrdiff_t len = std::min (n, CHUNK);
      bool raw = has_raw_byte_lead (p, len);
      // Whole characters only: a raw-byte character's second byte joins
      // the chunk that has its first.
      if (len < n && (p[len - 1] & 0xFE) == 0xC0)
        len++;
      if (!raw)
        algo.process (p, len, ctx);
      else
        {
          ptrdiff_t m = 0;
          for (ptrdiff_t i = 0; i < len; i++)
            if ((p[i] & 0xFE) == 0xC0 && i + 1 < len)
              {
                out[m++] = 0x80 | ((p[i] & 1) << 6) | (p[i + 1] & 0x3F);
                i++;
              }
            else
              out[m++] = p[i];
          algo.process (out, m, ctx);
        }
      p += len;
      n -= len;
    }
}

// Feed the range R of the current buffer's text, encoded, to CTX: the
// parts before and after the gap in turn, so the gap stays where it is.
static void
digest_buffer_range (const digest_algorithm &algo, digest_context *ctx,
                     const buffer_range &r)
{
  bool convert = BUF_MULTIBYTE_P (current_buffer) && !NILP (r.coding);
  ptrdiff_t gpt_byte = GPT_BYTE ();
  ptrdiff_t parts[2][2] = { { r.start_byte, std::min (r.end_byte, std::max (r.start_byte, gpt_byte)) },
                            { std::max (r.start_byte, gpt_byte), r.end_byte } };
  for (auto &part : parts)
    if (part[1] > part[0])
      {
        const unsigned char *p = BYTE_POS_ADDR (part[0]);
        if (convert)
          digest_encoded_text (algo, ctx, p, part[1] - part[0]);
        else
          algo.process (p, part[1] - part[0], ctx);
      }
}

lisp_value
secure_hash (lisp_value algorithm, lisp_value object, lisp_value start, lisp_value end,
             lisp_value coding_system, lisp_value noerror, lisp_value binary)
{
  CHECK_SYMBOL (algorithm);
  // The digest lands in the first half of a string twice its size, which
  // then becomes its hexadecimal form in place.
  lisp_value digest;
  int size;
  if (BUFFERP (object))
    {
      // Straight from the buffer's text, without a copy.
      specpdl_ref count = SPECPDL_INDEX ();
      buffer_range r = prepare_buffer_range (object, start, end, coding_system, noerror);
      const digest_algorithm &algo = find_algorithm (algorithm);
      size = algo.size;
      digest = make_uninit_string (2 * size);
      digest_context ctx;
      algo.init (&ctx);
      digest_buffer_range (algo, &ctx, r);
      algo.finish (&ctx, SSDATA (digest));
      unbind_to (count, Qnil);
    }
  else
    {
      ptrdiff_t start_byte, end_byte;
      lisp_value data = extract_string_from_object (
        list5 (object, start, end, coding_system, noerror), &start_byte, &end_byte);
      const digest_algorithm &algo = find_algorithm (algorithm);
      size = algo.size;
      digest = make_uninit_string (2 * size);
      digest_context ctx;
      algo.init (&ctx);
      algo.process (SSDATA (data) + start_byte, end_byte - start_byte, &ctx);
      algo.finish (&ctx, SSDATA (digest));
    }
  if (!NILP (binary))
    return make_unibyte_string (SSDATA (digest), size);
  hexbuf_digest (SSDATA (digest), SDATA (digest), size);
  return digest;
}

DEFUN ("buffer-hash", Fbuffer_hash, Sbuffer_hash, 0, 1, 0,
       doc: /* Return the SHA-1 digest of the whole text of BUFFER-OR-NAME, in hexadecimal.
BUFFER-OR-NAME defaults to the current buffer.  The text is hashed in
its internal form, ignoring narrowing and coding systems, so the result
serves to tell whether two buffers of this session hold the same text;
it is not meant to be kept between sessions.  */)
  (lisp_value buffer_or_name)
{
  lisp_value buffer = NILP (buffer_or_name) ? Fcurrent_buffer () : Fget_buffer (buffer_or_name);
  // A killed buffer has no text left to hash.
  if (NILP (buffer) || !BUFFER_LIVE_P (XBUFFER (buffer)))
    nsberror (buffer_or_name);
  buffer_text *t = XBUFFER (buffer)->text;
  sha1_context ctx;
  sha1_init_ctx (&ctx);
  // The whole text, narrowing aside, on both sides of the gap.
  sha1_process_bytes (t->beg, t->gpt_byte - BEG_BYTE, &ctx);
  if (t->z_byte > t->gpt_byte)
    sha1_process_bytes (t->beg + t->gpt_byte - BEG_BYTE + t->gap_size,
                        t->z_byte - t->gpt_byte, &ctx);
  lisp_value digest = make_uninit_string (2 * SHA1_DIGEST_SIZE);
  sha1_finish_ctx (&ctx, SSDATA (digest));
  hexbuf_digest (SSDATA (digest), SDATA (digest), SHA1_DIGEST_SIZE);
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
  DEFSYM (Qcoding_system_for_write, "coding-system-for-write");
  DEFSYM (Qselect_safe_coding_system_function, "select-safe-coding-system-function");
  DEFSYM (Qfind_operation_coding_system, "find-operation-coding-system");
  DEFSYM (Qwrite_region, "write-region");
  DEFSYM (Qlast_coding_system_used, "last-coding-system-used");
  DEFSYM (Qbuffer_file_coding_system, "buffer-file-coding-system");

  // Until the file and coding subsystems define these errors, give them
  // the conditions that handlers look for.
  if (NILP (Fget (Qfile_error, Qerror_conditions)))
    define_error (Qfile_error, "File error", Qerror);
  if (NILP (Fget (Qcoding_system_error, Qerror_conditions)))
    define_error (Qcoding_system_error, "Invalid coding system", Qerror);

  defsubr (&Ssecure_hash_algorithms);
  defsubr (&Smd5);
  defsubr (&Ssecure_hash);
  defsubr (&Sbuffer_hash);
}
