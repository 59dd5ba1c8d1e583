// GnuTLS's symmetric ciphers (AEAD ones included), keyed MACs and digests
// for Lisp, applied to the bytes of strings, buffers or fresh random data,
// without a connection.  Key strings are wiped once used.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string.h>
#include <type_traits>

#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>

#include "lisp_library/fns.h"
#include "lisp_library/secure_hash.h"
#include "os_services/gnutls.h"

// ---- Algorithm lists ----

// The cipher list, made on the first cipher operation and kept.
static lisp_value cipher_list_value;

static lisp_value
cipher_list (void)
{
  if (!NILP (cipher_list_value))
    return cipher_list_value;
  lisp_value list = Qnil;
  for (const gnutls_cipher_algorithm_t *id = gnutls_cipher_list (); *id; id++)
    {
      if (*id == GNUTLS_CIPHER_NULL)
        continue;
      const char *name = gnutls_cipher_get_name (*id);
      if (!name)
        continue;
      unsigned tag = gnutls_cipher_get_tag_size (*id);
      lisp_value plist = Fcons (QCcipher_id, Fcons (make_fixnum (*id), Qnil));
      plist = nconc2 (plist, list4 (QCtype, Qgnutls_symmetric_cipher,
                                    QCcipher_aead_capable, tag ? Qt : Qnil));
      plist = nconc2 (plist, list4 (QCcipher_tagsize, make_fixnum (tag), QCcipher_blocksize,
                                    make_fixnum (gnutls_cipher_get_block_size (*id))));
      plist = nconc2 (plist, list4 (QCcipher_keysize, make_fixnum (gnutls_cipher_get_key_size (*id)),
                                    QCcipher_ivsize, make_fixnum (gnutls_cipher_get_iv_size (*id))));
      list = Fcons (Fcons (intern (name), plist), list);
    }
  cipher_list_value = list;
  return list;
}

static lisp_value
mac_list (void)
{
  lisp_value list = Qnil;
  for (const gnutls_mac_algorithm_t *id = gnutls_mac_list (); *id; id++)
    {
      const char *name = gnutls_mac_get_name (*id);
      if (!name)
        continue;
      lisp_value plist = list4 (QCmac_algorithm_id, make_fixnum (*id), QCtype,
                                Qgnutls_mac_algorithm);
      plist = nconc2 (plist, list2 (QCmac_algorithm_length, make_fixnum (gnutls_hmac_get_len (*id))));
      plist = nconc2 (plist, list4 (QCmac_algorithm_keysize,
                                    make_fixnum (gnutls_mac_get_key_size (*id)),
                                    QCmac_algorithm_noncesize,
                                    make_fixnum (gnutls_mac_get_nonce_size (*id))));
      list = Fcons (Fcons (intern (name), plist), list);
    }
  return list;
}

static lisp_value
digest_list (void)
{
  lisp_value list = Qnil;
  for (const gnutls_digest_algorithm_t *id = gnutls_digest_list (); *id; id++)
    {
      const char *name = gnutls_digest_get_name (*id);
      if (!name)
        continue;
      lisp_value plist = list4 (QCdigest_algorithm_id, make_fixnum (*id), QCtype,
                                Qgnutls_digest_algorithm);
      plist = nconc2 (plist, list2 (QCdigest_algorithm_length,
                                    make_fixnum (gnutls_hash_get_len (*id))));
      list = Fcons (Fcons (intern (name), plist), list);
    }
  return list;
}

// The GnuTLS id DESIGNATOR names in LIST (a name as a string or symbol,
// an id, or an element's property list, whose ID_KEY is taken); -1 when
// it names none.
static intmax_t
resolve_algorithm (lisp_value designator, lisp_value list, lisp_value id_key)
{
  lisp_value plist = Qnil;
  if (STRINGP (designator))
    designator = Fintern (designator, Qnil);
  if (SYMBOLP (designator))
    {
      lisp_value cell = Fassq (designator, list);
      if (!CONSP (cell))
        return -1;
      plist = XCDR (cell);
    }
  else if (CONSP (designator))
    plist = designator;
  lisp_value id = NILP (plist) ? designator : plist_get (plist, id_key);
  if (!FIXNUMP (id))
    return -1;
  // Only an id the library listed is one of its enumeration's values:
  // any other number, made into one, would be undefined.
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    if (CONSP (XCAR (tail)) && EQ (plist_get (XCDR (XCAR (tail)), id_key), id))
      return XFIXNUM (id);
  return -1;
}

// ---- Data ----

// A data specification: a string or buffer stands for a list of itself;
// anything else must be a list.
static lisp_value
data_spec (lisp_value spec)
{
  if (STRINGP (spec) || BUFFERP (spec))
    return list1 (spec);
  CHECK_CONS (spec);
  return spec;
}

// The bytes a data specification designates, as a range of a Lisp string.
// The string's data moves when the collector compacts: the pointer is read
// afresh each time.
struct data_range
{
  lisp_value string;
  ptrdiff_t start = 0, end = 0;

  const unsigned char *data () const { return SDATA (string) + start; }
  ptrdiff_t size () const { return end - start; }
};

static data_range
extract_range (lisp_value spec)
{
  data_range r;
  r.string = extract_string_from_object (spec, &r.start, &r.end);
  return r;
}

// Wipe the key string of KEY_SPEC, when it is one: key material does not
// outlive the call.
static void
wipe_key (lisp_value key_spec)
{
  if (STRINGP (XCAR (key_spec)))
    Fclear_string (XCAR (key_spec));
}

// ---- Ciphers ----

struct cipher_deleter
{
  void operator() (gnutls_cipher_hd_t h) const { gnutls_cipher_deinit (h); }
};
struct aead_deleter
{
  void operator() (gnutls_aead_cipher_hd_t h) const { gnutls_aead_cipher_deinit (h); }
};

static lisp_value
gnutls_symmetric_aead (bool encrypting, gnutls_cipher_algorithm_t id, const char *name,
                       const char *direction, lisp_value key_spec, const data_range &key,
                       lisp_value iv_string, data_range input, lisp_value aead_auth)
{
  std::unique_ptr<std::remove_pointer_t<gnutls_aead_cipher_hd_t>, aead_deleter> handle;
  {
    gnutls_aead_cipher_hd_t h;
    gnutls_datum_t key_datum = { const_cast<unsigned char *> (key.data ()),
                                 unsigned (key.size ()) };
    int ret = gnutls_aead_cipher_init (&h, id, &key_datum);
    if (ret < GNUTLS_E_SUCCESS)
      error ("GnuTLS AEAD cipher %s/%s initialization failed: %s", name, direction,
             tolva_gnutls_strerror (ret));
    handle.reset (h);
  }
  size_t tag = gnutls_cipher_get_tag_size (id);
  data_range auth;
  if (!NILP (aead_auth))
    auth = extract_range (data_spec (aead_auth));

  ptrdiff_t out_size;
  if (encrypting && __builtin_add_overflow (input.size (), ptrdiff_t (tag), &out_size))
    memory_full (SIZE_MAX);
  if (!encrypting)
    out_size = input.size () < ptrdiff_t (tag) ? 0 : input.size () - ptrdiff_t (tag);
  // The result is made first and written in place: no copy of the text
  // lingers anywhere else.
  lisp_value output = make_uninit_string (out_size);
  size_t produced = size_t (out_size);
  const void *auth_data = NILP (aead_auth) ? nullptr : auth.data ();
  size_t auth_size = NILP (aead_auth) ? 0 : size_t (auth.size ());
  int ret = encrypting
              ? gnutls_aead_cipher_encrypt (handle.get (), SDATA (iv_string),
                                            size_t (SBYTES (iv_string)), auth_data, auth_size,
                                            tag, input.data (), size_t (input.size ()),
                                            SDATA (output), &produced)
              : gnutls_aead_cipher_decrypt (handle.get (), SDATA (iv_string),
                                            size_t (SBYTES (iv_string)), auth_data, auth_size,
                                            tag, input.data (), size_t (input.size ()),
                                            SDATA (output), &produced);
  if (ret < GNUTLS_E_SUCCESS)
    {
      explicit_bzero (SDATA (output), size_t (out_size));
      error ("GnuTLS AEAD cipher %s %s failed: %s", name,
             encrypting ? "encryption" : "decryption", tolva_gnutls_strerror (ret));
    }
  handle.reset ();
  wipe_key (key_spec);
  if (ptrdiff_t (produced) < out_size)
    output = Fsubstring (output, make_fixnum (0), make_fixnum (ptrdiff_t (produced)));
  return list2 (output, iv_string);
}

// Encrypt or decrypt INPUT with CIPHER, KEY and IV (and, for an AEAD
// cipher, the additional data AEAD_AUTH): (OUTPUT IV-STRING).
static lisp_value
gnutls_symmetric (bool encrypting, lisp_value cipher, lisp_value key_spec, lisp_value iv_spec,
                  lisp_value input_spec, lisp_value aead_auth)
{
  const char *direction = encrypting ? "encrypt" : "decrypt";
  key_spec = data_spec (key_spec);
  iv_spec = data_spec (iv_spec);
  input_spec = data_spec (input_spec);

  intmax_t found = resolve_algorithm (cipher, cipher_list (), QCcipher_id);
  auto id = gnutls_cipher_algorithm_t (found);
  if (found < 0 || gnutls_cipher_get_key_size (id) == 0)
    xsignal2 (Qerror, build_string ("GnuTLS cipher is invalid or not found"), cipher);
  const char *name = gnutls_cipher_get_name (id);
  if (!name)
    name = "unknown";

  data_range key = extract_range (key_spec);
  ptrdiff_t key_size = ptrdiff_t (gnutls_cipher_get_key_size (id));
  if (key.size () != key_size)
    error ("GnuTLS cipher %s/%s key length %td is not equal to the required %td", name,
           direction, key.size (), key_size);

  data_range iv = extract_range (iv_spec);
  ptrdiff_t iv_size = ptrdiff_t (gnutls_cipher_get_iv_size (id));
  if (iv.size () != iv_size)
    error ("GnuTLS cipher %s/%s IV length %td is not equal to the required %td", name,
           direction, iv.size (), iv_size);
  lisp_value iv_string = make_unibyte_string (reinterpret_cast<const char *> (iv.data ()),
                                              iv.size ());

  data_range input = extract_range (input_spec);

  if (gnutls_cipher_get_tag_size (id) > 0)
    return gnutls_symmetric_aead (encrypting, id, name, direction, key_spec, key, iv_string,
                                  input, aead_auth);

  ptrdiff_t block = ptrdiff_t (gnutls_cipher_get_block_size (id));
  if (block > 0 && input.size () % block != 0)
    error ("GnuTLS cipher %s/%s input block length %td is not a multiple of the required %td",
           name, direction, input.size (), block);

  std::unique_ptr<std::remove_pointer_t<gnutls_cipher_hd_t>, cipher_deleter> handle;
  {
    gnutls_cipher_hd_t h;
    gnutls_datum_t key_datum = { const_cast<unsigned char *> (key.data ()),
                                 unsigned (key.size ()) };
    gnutls_datum_t iv_datum = { SDATA (iv_string), unsigned (SBYTES (iv_string)) };
    int ret = gnutls_cipher_init (&h, id, &key_datum, &iv_datum);
    if (ret < GNUTLS_E_SUCCESS)
      error ("GnuTLS cipher %s/%s initialization failed: %s", name, direction,
             tolva_gnutls_strerror (ret));
    handle.reset (h);
  }
  lisp_value output = make_uninit_string (input.size ());
  int ret = encrypting ? gnutls_cipher_encrypt2 (handle.get (), input.data (),
                                                 size_t (input.size ()), SDATA (output),
                                                 size_t (input.size ()))
                       : gnutls_cipher_decrypt2 (handle.get (), input.data (),
                                                 size_t (input.size ()), SDATA (output),
                                                 size_t (input.size ()));
  wipe_key (key_spec);
  handle.reset ();
  if (ret < GNUTLS_E_SUCCESS)
    error ("GnuTLS cipher %s %s failed: %s", name, encrypting ? "encryption" : "decryption",
           tolva_gnutls_strerror (ret));
  return list2 (output, iv_string);
}

// ---- MACs and digests ----

// MAC and digest inputs go to GnuTLS piece by piece, a buffer's text
// straight from the buffer.

struct hmac_deleter
{
  void operator() (gnutls_hmac_hd_t h) const { gnutls_hmac_deinit (h, nullptr); }
};
struct hash_deleter
{
  void operator() (gnutls_hash_hd_t h) const { gnutls_hash_deinit (h, nullptr); }
};

// ---- Lisp interface ----

DEFUN ("gnutls-ciphers", Fgnutls_ciphers, Sgnutls_ciphers, 0, 0, 0,
       doc: /* Return the symmetric ciphers GnuTLS offers, as an alist.
Each element is (NAME :cipher-id ID :type gnutls-symmetric-cipher
:cipher-aead-capable BOOL :cipher-tagsize TAG :cipher-blocksize BLOCK
:cipher-keysize KEY :cipher-ivsize IV), sizes in bytes.  */)
  (void)
{
  return cipher_list ();
}

DEFUN ("gnutls-macs", Fgnutls_macs, Sgnutls_macs, 0, 0, 0,
       doc: /* Return the MAC algorithms GnuTLS offers, as an alist.
Each element is (NAME :mac-algorithm-id ID :type gnutls-mac-algorithm
:mac-algorithm-length OUTPUT :mac-algorithm-keysize KEY
:mac-algorithm-noncesize NONCE), sizes in bytes.  */)
  (void)
{
  return mac_list ();
}

DEFUN ("gnutls-digests", Fgnutls_digests, Sgnutls_digests, 0, 0, 0,
       doc: /* Return the digest algorithms GnuTLS offers, as an alist.
Each element is (NAME :digest-algorithm-id ID :type
gnutls-digest-algorithm :digest-algorithm-length OUTPUT), sizes in bytes.  */)
  (void)
{
  return digest_list ();
}

DEFUN ("gnutls-symmetric-encrypt", Fgnutls_symmetric_encrypt, Sgnutls_symmetric_encrypt, 4, 5,
       0,
       doc: /* Encrypt INPUT with symmetric CIPHER, KEY and IV; return (OUTPUT IV).
CIPHER is a name from `gnutls-ciphers' (string or symbol), an id, or an
element's property list.  KEY, IV, INPUT and AEAD_AUTH (the additional
authenticated data of an AEAD cipher) are strings, buffers, or lists
\(STRING-OR-BUFFER START END CODING-SYSTEM NOERROR); IV may be
\(iv-auto SIZE) for SIZE fresh random bytes.  A string KEY is wiped.  */)
  (lisp_value cipher, lisp_value key, lisp_value iv, lisp_value input, lisp_value aead_auth)
{
  return gnutls_symmetric (true, cipher, key, iv, input, aead_auth);
}

DEFUN ("gnutls-symmetric-decrypt", Fgnutls_symmetric_decrypt, Sgnutls_symmetric_decrypt, 4, 5,
       0,
       doc: /* Decrypt INPUT with symmetric CIPHER, KEY and IV; return (OUTPUT IV).
The arguments are as for `gnutls-symmetric-encrypt'.  A string KEY is
wiped.  */)
  (lisp_value cipher, lisp_value key, lisp_value iv, lisp_value input, lisp_value aead_auth)
{
  return gnutls_symmetric (false, cipher, key, iv, input, aead_auth);
}

DEFUN ("gnutls-hash-mac", Fgnutls_hash_mac, Sgnutls_hash_mac, 3, 3, 0,
       doc: /* Return the MAC of INPUT by HASH-METHOD and KEY, as a unibyte string.
HASH-METHOD is a name from `gnutls-macs', an id, or an element's property
list; KEY and INPUT are as for `gnutls-symmetric-encrypt'.  A string KEY
is wiped.  */)
  (lisp_value hash_method, lisp_value key, lisp_value input)
{
  input = data_spec (input);
  key = data_spec (key);
  intmax_t found = resolve_algorithm (hash_method, mac_list (), QCmac_algorithm_id);
  auto id = gnutls_mac_algorithm_t (found);
  size_t length = found < 0 ? 0 : gnutls_hmac_get_len (id);
  if (length == 0)
    xsignal2 (Qerror, build_string ("GnuTLS MAC-method is invalid or not found"), hash_method);
  const char *name = gnutls_mac_get_name (id);

  data_range key_bytes = extract_range (key);
  std::unique_ptr<std::remove_pointer_t<gnutls_hmac_hd_t>, hmac_deleter> handle;
  {
    gnutls_hmac_hd_t h;
    int ret = gnutls_hmac_init (&h, id, key_bytes.data (), size_t (key_bytes.size ()));
    if (ret < GNUTLS_E_SUCCESS)
      error ("GnuTLS MAC %s initialization failed: %s", name, tolva_gnutls_strerror (ret));
    handle.reset (h);
  }
  struct mac_feed
  {
    gnutls_hmac_hd_t handle;
    int ret;
  } mf = { handle.get (), GNUTLS_E_SUCCESS };
  feed_data_from_object (input, [] (const unsigned char *p, ptrdiff_t n, void *data) {
    auto *f = static_cast<mac_feed *> (data);
    if (f->ret >= GNUTLS_E_SUCCESS)
      f->ret = gnutls_hmac (f->handle, p, size_t (n));
  }, &mf);
  wipe_key (key);
  if (mf.ret < GNUTLS_E_SUCCESS)
    error ("GnuTLS MAC %s application failed: %s", name, tolva_gnutls_strerror (mf.ret));
  lisp_value output = make_uninit_string (ptrdiff_t (length));
  gnutls_hmac_output (handle.get (), SDATA (output));
  return output;
}

DEFUN ("gnutls-hash-digest", Fgnutls_hash_digest, Sgnutls_hash_digest, 2, 2, 0,
       doc: /* Return the digest of INPUT by DIGEST-METHOD, as a unibyte string.
DIGEST-METHOD is a name from `gnutls-digests', an id, or an element's
property list; INPUT is as for `gnutls-symmetric-encrypt'.  */)
  (lisp_value digest_method, lisp_value input)
{
  input = data_spec (input);
  intmax_t found = resolve_algorithm (digest_method, digest_list (), QCdigest_algorithm_id);
  auto id = gnutls_digest_algorithm_t (found);
  size_t length = found < 0 ? 0 : gnutls_hash_get_len (id);
  if (length == 0)
    xsignal2 (Qerror, build_string ("GnuTLS digest-method is invalid or not found"),
              digest_method);

  std::unique_ptr<std::remove_pointer_t<gnutls_hash_hd_t>, hash_deleter> handle;
  {
    gnutls_hash_hd_t h;
    int ret = gnutls_hash_init (&h, id);
    if (ret < GNUTLS_E_SUCCESS)
      error ("GnuTLS digest initialization failed: %s", tolva_gnutls_strerror (ret));
    handle.reset (h);
  }
  struct hash_feed
  {
    gnutls_hash_hd_t handle;
    int ret;
  } hf = { handle.get (), GNUTLS_E_SUCCESS };
  feed_data_from_object (input, [] (const unsigned char *p, ptrdiff_t n, void *data) {
    auto *f = static_cast<hash_feed *> (data);
    if (f->ret >= GNUTLS_E_SUCCESS)
      f->ret = gnutls_hash (f->handle, p, size_t (n));
  }, &hf);
  if (hf.ret < GNUTLS_E_SUCCESS)
    error ("GnuTLS digest application failed: %s", tolva_gnutls_strerror (hf.ret));
  lisp_value output = make_uninit_string (ptrdiff_t (length));
  gnutls_hash_output (handle.get (), SDATA (output));
  return output;
}

// ---- Registration ----

void
syms_of_gnutls_crypto (void)
{
  cipher_list_value = Qnil;
  staticpro (&cipher_list_value);

  DEFSYM (Qgnutls_symmetric_cipher, "gnutls-symmetric-cipher");
  DEFSYM (Qgnutls_mac_algorithm, "gnutls-mac-algorithm");
  DEFSYM (Qgnutls_digest_algorithm, "gnutls-digest-algorithm");
  DEFSYM (QCtype, ":type");
  DEFSYM (QCcipher_id, ":cipher-id");
  DEFSYM (QCcipher_aead_capable, ":cipher-aead-capable");
  DEFSYM (QCcipher_tagsize, ":cipher-tagsize");
  DEFSYM (QCcipher_blocksize, ":cipher-blocksize");
  DEFSYM (QCcipher_keysize, ":cipher-keysize");
  DEFSYM (QCcipher_ivsize, ":cipher-ivsize");
  DEFSYM (QCmac_algorithm_id, ":mac-algorithm-id");
  DEFSYM (QCmac_algorithm_length, ":mac-algorithm-length");
  DEFSYM (QCmac_algorithm_keysize, ":mac-algorithm-keysize");
  DEFSYM (QCmac_algorithm_noncesize, ":mac-algorithm-noncesize");
  DEFSYM (QCdigest_algorithm_id, ":digest-algorithm-id");
  DEFSYM (QCdigest_algorithm_length, ":digest-algorithm-length");

  defsubr (&Sgnutls_ciphers);
  defsubr (&Sgnutls_macs);
  defsubr (&Sgnutls_digests);
  defsubr (&Sgnutls_symmetric_encrypt);
  defsubr (&Sgnutls_symmetric_decrypt);
  defsubr (&Sgnutls_hash_mac);
  defsubr (&Sgnutls_hash_digest);
}
