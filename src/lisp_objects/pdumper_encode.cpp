// The dump forms of the object records.  Each encoder builds the record in
// a zero-filled scratch copy of its in-memory layout: Lisp fields get their
// target's offset, or wait for it (and queue their referents), raw pointers
// into the dump become dump pointers, native caches stay zero.  Without write_contents nothing is
// written, but every referent is still queued.

#include <cstddef>

#include "buffers/buffer.h"
#include "buffers/itree.h"
#include "characters/charset.h"
#include "characters/chartab.h"
#include "lisp_eval/obarray.h"
#include "lisp_eval/thread.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/intervals.h"
#include "lisp_objects/pdumper_write.h"

// Turns Lisp objects into the bytes of their dump records. encode_object picks an encoder by type
// tag and pseudovector type; the encoder fills a local buffer between begin_record and
// finish_record and returns the record's offset. Only one record can be open at a time, because
// the writer keeps its start in the single member obj_offset. Dependent records, such as interval
// trees, bindings and hash pairs, are therefore written once the parent is finished, and the
// parent is then patched with their offset. String bytes, bignum limbs and buffer text are not
// written here but put on cold_queue.
static void
put64 (unsigned char *out, size_t at, int64_t v)
{
  memcpy (out + at, &v, 8);
}

// Opens a record at the next aligned position and remembers its start in obj_offset until
// finish_record. When contents are not being written the offset is 0, so a caller must not take
// the result for a real position without checking write_contents.
int32_t
dump_writer::begin_record (void)
{
  if (!write_contents)
    return obj_offset = 0;
  align_object ();
  return obj_offset = offset;
}

// Writes the N finished bytes of the open record and closes it by resetting obj_offset. The start
// is saved first, since it is both the return value and the state being cleared.
int32_t
dump_writer::finish_record (const unsigned char *out, int64_t n)
{
  int32_t at = obj_offset;
  write (out, n);
  obj_offset = 0;
  return write_contents ? at : 0;
}

// A dump pointer at AT (absolute, in a record already written) to TARGET.
static void
dump_ptr_fixup (dump_writer *w, int32_t at, int32_t target)
{
  w->patch_dump_ptr (at, target);
}

// ---- Symbols, conses, strings, floats ----

static int32_t
dump_symbol (dump_writer *w, lisp_value v)
{
  // Only the fields copied below reach the dump; whatever else the symbol holds stays zero in the
  // record.
  lisp_symbol *s = XBARE_SYMBOL (v);
  alignas (8) unsigned char out[sizeof (lisp_symbol)] = { 0 };
  lisp_symbol *o = reinterpret_cast<lisp_symbol *> (out);
  o->redirect = s->redirect;
  o->trapped_write = s->trapped_write;
  o->interned = s->interned;
  o->declared_special = s->declared_special;
  o->pinned = s->pinned;
  o->alias_target = s->alias_target;
  int32_t at = w->begin_record ();
  w->field_lv (out, offsetof (lisp_symbol, name), s->name, WEIGHT_STRONG);
  // The forwarding or binding record may have been written before this symbol. If so, symbol_aux
  // gives its offset; if not, it has to wait until this record is closed.
  bool aux_after = false;
  int32_t aux = 0;
  switch (s->redirect)
    {
    case SYMBOL_PLAINVAL:
      w->field_lv (out, offsetof (lisp_symbol, val), s->val.value, WEIGHT_NORMAL);
      break;
    case SYMBOL_VARALIAS:
      // An alias is stored in the symbol as a raw pointer, not a tagged value, so field_raw is
      // given the tag to treat it as a symbol reference.
      w->field_raw (out, offsetof (lisp_symbol, val), s->val.alias, Lisp_Symbol, WEIGHT_NORMAL);
      break;
    case SYMBOL_LOCALIZED:
    case SYMBOL_FORWARDED:
      {
        auto it = w->symbol_aux.find (XLI (v));
        if (it != w->symbol_aux.end ())
          aux = it->second;
        else
          aux_after = true;
      }
      break;
    }
  w->field_lv (out, offsetof (lisp_symbol, function), s->function, WEIGHT_NORMAL);
  w->field_lv (out, offsetof (lisp_symbol, plist), s->plist, WEIGHT_NORMAL);
  w->field_raw (out, offsetof (lisp_symbol, next), s->next, Lisp_Symbol, WEIGHT_STRONG);
  w->finish_record (out, sizeof out);
  // Must follow finish_record: dump_fwd and dump_blv open records of their own and would overwrite
  // obj_offset while the symbol's record was still open.
  if (aux_after)
    aux = (s->redirect == SYMBOL_FORWARDED ? w->dump_fwd (s->val.fwd) : w->dump_blv (s->val.blv));
  // In both cases val holds a native pointer, which was left zero in the record. It is patched now
  // that the target's offset is known, whether it came from symbol_aux or from the call above.
  if (s->redirect == SYMBOL_FORWARDED || s->redirect == SYMBOL_LOCALIZED)
    dump_ptr_fixup (w, at + offsetof (lisp_symbol, val), aux);
  return at;
}

// Writes the two words, car at byte 0 and cdr at byte 8. The referents are queued rather than
// encoded here, so a long list does not recurse through this function.
static int32_t
dump_cons (dump_writer *w, lisp_value v)
{
  alignas (8) unsigned char out[16] = { 0 };
  w->begin_record ();
  w->field_lv (out, 0, XCAR (v), WEIGHT_STRONG);
  w->field_lv (out, 8, XCDR (v), WEIGHT_NORMAL);
  return w->finish_record (out, sizeof out);
}

// Writes the string's header record only. The bytes follow through the cold queue and the text
// properties as separate interval records.
static int32_t
dump_string (dump_writer *w, lisp_value v)
{
  lisp_string *s = XSTRING (v);
  alignas (8) unsigned char out[sizeof (lisp_string)] = { 0 };
  // The mark flag shares the word with the character count, so it is masked off; otherwise the
  // loaded string would carry a stale mark and a wrong length.
  put64 (out, offsetof (lisp_string, nchars), s->nchars & ~ARRAY_MARK_FLAG);
  put64 (out, offsetof (lisp_string, nbytes), s->nbytes);
  int32_t at = w->begin_record ();
  // An nbytes of -2 means the data pointer is kept as an executable address, so no bytes are
  // copied. For other strings the cold entry records where the data field lies in the file, so
  // that the pointer can be filled in when the bytes are placed.
  if (s->nbytes == -2)
    w->field_exec_ptr (out, offsetof (lisp_string, data), s->data);
  else if (w->write_contents)
    w->cold_queue.push_back ({ v, int32_t (at + offsetof (lisp_string, data)), COLD_STRING_DATA,
                               0 });
  w->finish_record (out, sizeof out);
  // The interval tree consists of records of its own, so it is written after the string's record
  // is closed. A string without properties keeps a zero props field.
  if (s->props)
    dump_ptr_fixup (w, at + offsetof (lisp_string, props), w->dump_interval_tree (s->props));
  return at;
}

static int32_t
dump_float (dump_writer *w, lisp_value v)
{
  double d = XFLOAT_DATA (v);
  w->begin_record ();
  return w->finish_record (reinterpret_cast<unsigned char *> (&d), 8);
}

// ---- Intervals, forwarding ----

int32_t
dump_writer::dump_interval_tree (const interval *node)
{
  // Writes the node first and then its subtrees, patching each child's offset into the finished
  // parent. The recursion goes as deep as the tree is high. A missing child leaves its pointer
  // zero.
  alignas (8) unsigned char out[sizeof (dumped_interval)] = { 0 };
  dumped_interval *o = reinterpret_cast<dumped_interval *> (out);
  o->total_length = node->total_length;
  int32_t at = begin_record ();
  field_lv (out, offsetof (dumped_interval, plist), node->plist, WEIGHT_STRONG);
  finish_record (out, sizeof out);
  if (node->left ())
    dump_ptr_fixup (this, at + offsetof (dumped_interval, left), dump_interval_tree (node->left ()));
  if (node->right ())
    dump_ptr_fixup (this, at + offsetof (dumped_interval, right),
                    dump_interval_tree (node->right ()));
  return at;
}

// Writes a forwarding descriptor and, for variables that live in the executable, also arranges for
// the variable's present value to come back on load. The descriptor alone would only point at the
// variable, not restore it.
int32_t
dump_writer::dump_fwd (const lisp_fwd *fwd)
{
  alignas (8) unsigned char out[sizeof (lisp_fwd)] = { 0 };
  // Only the 4 bytes of the type are copied; the rest of the word stays zero, so padding never
  // puts stray bytes into the dump.
  memcpy (out, &fwd->type, 4);
  begin_record ();
  switch (fwd->type)
    {
    case fwd_int:
      field_exec_ptr (out, offsetof (lisp_fwd, u), fwd->u.intvar);
      // The immediate entry carries the value the variable has at this moment and its width in
      // bytes: 8 here, 1 for a bool. A later change to the variable in this process does not reach
      // the dump.
      if (write_contents)
        tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (fwd->u.intvar),
                                  int64_t (*fwd->u.intvar), 8, Qnil });
      break;
    case fwd_bool:
      field_exec_ptr (out, offsetof (lisp_fwd, u), fwd->u.boolvar);
      if (write_contents)
        tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (fwd->u.boolvar),
                                  int64_t (*fwd->u.boolvar), 1, Qnil });
      break;
    case fwd_lisp:
      field_exec_ptr (out, offsetof (lisp_fwd, u), fwd->u.objvar);
      // A variable listed in staticpro_table gets no relocation here. The call is not guarded by
      // write_contents, unlike the two cases above, because the variable's value is a Lisp object
      // that must be queued in any case.
      if (!staticpro_table.count (exec_offset (fwd->u.objvar)))
        tolva_reloc_to_lv (fwd->u.objvar, *fwd->u.objvar);
      break;
    case fwd_buffer_slot:
      // The slot is identified by an offset within the buffer, not by an address, so it is copied
      // as it stands and needs no relocation. The keyboard slot below works the same way.
      memcpy (out + offsetof (lisp_fwd, u.buf.offset), &fwd->u.buf.offset, 4);
      field_lv (out, offsetof (lisp_fwd, u.buf.predicate), fwd->u.buf.predicate, WEIGHT_NORMAL);
      break;
    case fwd_kboard_slot:
      memcpy (out + offsetof (lisp_fwd, u.kbdoffset), &fwd->u.kbdoffset, 4);
      break;
    default:
      tolva_abort ();
    }
  return finish_record (out, sizeof out);
}

// Writes the binding with its buffer and both cells as Lisp references. The forwarding descriptor,
// if there is one, is a separate record, written after this one is closed and then patched in.
int32_t
dump_writer::dump_blv (const buffer_local_binding *blv)
{
  alignas (8) unsigned char out[sizeof (buffer_local_binding)] = { 0 };
  buffer_local_binding *o = reinterpret_cast<buffer_local_binding *> (out);
  o->local_if_set = blv->local_if_set;
  o->loaded_is_local = blv->loaded_is_local;
  int32_t at = begin_record ();
  field_lv (out, offsetof (buffer_local_binding, loaded_buffer), blv->loaded_buffer,
            WEIGHT_NORMAL);
  field_lv (out, offsetof (buffer_local_binding, default_cell), blv->default_cell, WEIGHT_STRONG);
  field_lv (out, offsetof (buffer_local_binding, loaded_cell), blv->loaded_cell, WEIGHT_STRONG);
  finish_record (out, sizeof out);
  if (blv->forward)
    dump_ptr_fixup (this, at + offsetof (buffer_local_binding, forward), dump_fwd (blv->forward));
  return at;
}

// ---- Vector-like records ----

static int64_t
clean_header (const vectorlike_header *h)
{
  // The collector's mark bit lives in the size word; dropping it keeps a loaded object from
  // appearing already marked.
  return h->size & ~ARRAY_MARK_FLAG;
}

// Begin a record on a word boundary even while records are packed: the
// slots of vectors and the bits of bool-vectors are read as words.
static void
begin_word_record (dump_writer *w)
{
  bool saved_pack = w->pack;
  w->pack = false;
  w->begin_record ();
  // Only the start of this record needs the stricter alignment, so the caller's packing mode is
  // put back at once.
  w->pack = saved_pack;
}

// Writes any object that is a header followed by Lisp slots. The slot count is the whole size word
// for a plain vector, but only its low size field for a pseudovector, whose upper bits hold flags
// and type.
static int32_t
dump_vectorlike_generic (dump_writer *w, lisp_value v)
{
  const vectorlike_header *h = XVECTORLIKE (v);
  int64_t size = clean_header (h);
  bool pseudo = size & PSEUDOVECTOR_FLAG;
  int64_t nslots = pseudo ? (size & PSEUDOVECTOR_SIZE_MASK) : size;
  bool sub = PSEUDOVECTOR_TYPE (h) == PVEC_SUB_CHAR_TABLE;
  // A sub-char-table has 8 bytes of non-Lisp data between header and slots, so its slots start at
  // byte 16. A plain vector of 3 slots thus takes 8 + 24 = 32 bytes.
  int64_t first = sub ? 16 : 8;
  std::vector<unsigned char> out (first + 8 * nslots);
  put64 (out.data (), 0, size);
  // These 8 bytes are not a Lisp value and must be copied raw; passing them to field_lv would have
  // them followed as a reference.
  if (sub)
    memcpy (out.data () + 8, reinterpret_cast<const char *> (h) + 8, 8);
  begin_word_record (w);
  const lisp_value *slots
    = reinterpret_cast<const lisp_value *> (reinterpret_cast<const char *> (h) + first);
  for (int64_t i = 0; i < nslots; i++)
    w->field_lv (out.data (), int (first + 8 * i), slots[i], WEIGHT_STRONG);
  return w->finish_record (out.data (), out.size ());
}

static int32_t
dump_bool_vector (dump_writer *w, lisp_value v)
{
  // The header and bit count take 16 bytes, then come the words of bits: 2 words make a record of
  // 32 bytes.
  int64_t n = 16 + 8 * bool_vector_words (bool_vector_size (v));
  // Record offsets are int32_t, so a single record of 2^31 bytes or more could not be addressed.
  if (n >= INT64_C (1) << 31)
    error ("vector too large");
  std::vector<unsigned char> out (n);
  memcpy (out.data (), XBOOL_VECTOR (v), n);
  // The copy above took the header with its mark bit, so the first word is written again without
  // it.
  put64 (out.data (), 0, clean_header (XVECTORLIKE (v)));
  begin_word_record (w);
  return w->finish_record (out.data (), n);
}

// Writes just the header; the value field stays zero in the record. The limbs go to the cold
// queue, and only when contents are written.
static int32_t
dump_bignum (dump_writer *w, lisp_value v)
{
  alignas (8) unsigned char out[sizeof (lisp_bignum)] = { 0 };
  put64 (out, 0, clean_header (XVECTORLIKE (v)));
  int32_t at = w->begin_record ();
  if (w->write_contents)
    {
      // The cold entry names no place to patch, unlike a string's. The place, 8 bytes into the
      // record, is given by the fixup instead, and the relocation refers to the start of the
      // record so that loading can treat the bignum as a whole.
      w->cold_queue.push_back ({ v, 0, COLD_BIGNUM_LIMBS, 0 });
      w->fixups.push_back ({ FIXUP_BIGNUM_DATA, at + 8, v });
      w->add_dump_reloc (DRELOC_BIGNUM, at);
    }
  return w->finish_record (out, sizeof out);
}

static int32_t
dump_marker (dump_writer *w, lisp_value v)
{
  const lisp_marker *m = XPSEUDO<const lisp_marker, PVEC_MARKER> (v);
  alignas (8) unsigned char out[sizeof (lisp_marker)] = { 0 };
  lisp_marker *o = reinterpret_cast<lisp_marker *> (out);
  put64 (out, 0, clean_header (&m->header));
  o->need_adjustment = m->need_adjustment;
  o->insertion_type = m->insertion_type;
  w->begin_record ();
  // A marker that points nowhere keeps its buffer, chain link and positions zero, so old positions
  // do not leak into the dump.
  if (m->buffer)
    {
      w->field_raw (out, offsetof (lisp_marker, buffer), m->buffer, Lisp_Vectorlike,
                    WEIGHT_NORMAL);
      // The chain link is a raw pointer to another marker. Following it brings the rest of the
      // buffer's marker chain into the dump.
      w->field_raw (out, offsetof (lisp_marker, next), m->next, Lisp_Vectorlike, WEIGHT_STRONG);
      o->charpos = m->charpos;
      o->bytepos = m->bytepos;
    }
  return w->finish_record (out, sizeof out);
}

// Writes a single tree node without its parent and child links, which stay zero. It is therefore
// only right for a detached node; dump_overlay checks that before calling it.
int32_t
dump_writer::dump_interval_node (const itree_node *node)
{
  alignas (8) unsigned char out[sizeof (itree_node)] = { 0 };
  itree_node *o = reinterpret_cast<itree_node *> (out);
  o->begin = node->begin;
  o->end = node->end;
  o->left_limit = node->left_limit;
  o->right_limit = node->right_limit;
  o->left_offset = node->left_offset;
  o->right_offset = node->right_offset;
  o->otick = node->otick;
  o->red = node->red;
  o->rear_advance = node->rear_advance;
  o->front_advance = node->front_advance;
  begin_record ();
  field_lv (out, offsetof (itree_node, data), node->data, WEIGHT_STRONG);
  return finish_record (out, sizeof out);
}

static int32_t
dump_overlay (dump_writer *w, lisp_value v)
{
  const lisp_overlay *ov = XPSEUDO<const lisp_overlay, PVEC_OVERLAY> (v);
  // A node still linked into a buffer's tree would drag the whole tree in
  // (and its links lead back to it); such an overlay is refused like the
  // buffer that holds it.
  const itree_node *node = ov->node;
  if (ov->buffer || (node && (node->parent || node->left || node->right)))
    error ("dumping overlays is not yet implemented");
  alignas (8) unsigned char out[sizeof (lisp_overlay)] = { 0 };
  put64 (out, 0, clean_header (&ov->header));
  int32_t at = w->begin_record ();
  w->field_lv (out, offsetof (lisp_overlay, plist), ov->plist, WEIGHT_STRONG);
  w->finish_record (out, sizeof out);
  // The node is a record of its own, so it is written after the overlay's. The overlay's buffer
  // field needs no entry: the check above has established that it is null.
  if (node)
    dump_ptr_fixup (w, at + offsetof (lisp_overlay, node), w->dump_interval_node (node));
  return at;
}

static void
finalizer_link (dump_writer *w, unsigned char *out, int field, lisp_finalizer *link)
{
  // The two list heads are variables of the executable, not heap objects, so a link to one is
  // stored as an executable address. Treating a head as a Lisp object would try to dump it as a
  // record.
  if (link == &finalizers || link == &doomed_finalizers)
    w->field_exec_ptr (out, field, link);
  else
    w->field_raw (out, field, link, Lisp_Vectorlike, WEIGHT_NORMAL);
}

static int32_t
dump_finalizer (dump_writer *w, lisp_value v)
{
  const lisp_finalizer *f = XPSEUDO<const lisp_finalizer, PVEC_FINALIZER> (v);
  alignas (8) unsigned char out[sizeof (lisp_finalizer)] = { 0 };
  put64 (out, 0, clean_header (&f->header));
  w->begin_record ();
  w->field_lv (out, offsetof (lisp_finalizer, function), f->function, WEIGHT_NONE);
  finalizer_link (w, out, offsetof (lisp_finalizer, prev), f->prev);
  finalizer_link (w, out, offsetof (lisp_finalizer, next), f->next);
  return w->finish_record (out, sizeof out);
}

// Processes, frames, windows and terminals are rebuilt by start-up: only
// their shape is kept.
static int32_t
dump_nilled_pseudovec (dump_writer *w, lisp_value v)
{
  int64_t size = clean_header (XVECTORLIKE (v));
  // The size word counts Lisp slots and other words separately, and both parts are needed to keep
  // the object's full length. With 5 slots and 3 other words the record is 8 + 8 * 8 = 72 bytes,
  // all zero after the header. Nothing the object refers to is queued from here.
  int64_t words = (size & PSEUDOVECTOR_SIZE_MASK)
                  + ((size & PSEUDOVECTOR_REST_MASK) >> PSEUDOVECTOR_SIZE_BITS);
  std::vector<unsigned char> out (8 + 8 * words);
  put64 (out.data (), 0, size);
  w->begin_record ();
  return w->finish_record (out.data (), out.size ());
}

// Writes a primitive's descriptor. Its code, name and interactive spec lie in the executable, so
// those are saved as executable addresses, while command_modes is an ordinary Lisp reference.
static int32_t
dump_subr (dump_writer *w, lisp_value v)
{
  const lisp_subr *s = XSUBR (v);
  alignas (8) unsigned char out[sizeof (lisp_subr)] = { 0 };
  lisp_subr *o = reinterpret_cast<lisp_subr *> (out);
  put64 (out, 0, clean_header (&s->header));
  w->begin_record ();
  // The function is a union of pointers with different signatures; a0 is read merely to get at the
  // address.
  w->field_exec_ptr (out, offsetof (lisp_subr, function),
                     reinterpret_cast<const void *> (s->function.a0));
  o->min_args = s->min_args;
  o->max_args = s->max_args;
  w->field_exec_ptr (out, offsetof (lisp_subr, symbol_name), s->symbol_name);
  w->field_exec_ptr (out, offsetof (lisp_subr, intspec), s->intspec);
  w->field_lv (out, offsetof (lisp_subr, command_modes), s->command_modes, WEIGHT_NORMAL);
  o->doc = s->doc;
  o->inline_op = s->inline_op;
  return w->finish_record (out, sizeof out);
}

// Write the N Lisp words at WORDS as a record of their own, packed after
// the one before it on a word boundary; return its offset.  The contents
// of hash tables and obarrays live in such a record.
static int32_t
dump_packed_words (dump_writer *w, const lisp_value *words, size_t n)
{
  w->align (8);
  // Packing is switched on only for this record and then restored, so the caller's mode survives.
  // The explicit alignment comes first because packed records do not get the usual object
  // alignment.
  bool saved_pack = w->pack;
  w->pack = true;
  int32_t at = w->begin_record ();
  std::vector<unsigned char> out (8 * n);
  for (size_t i = 0; i < n; i++)
    w->field_lv (out.data (), int (8 * i), words[i], WEIGHT_STRONG);
  w->finish_record (out.data (), out.size ());
  w->pack = saved_pack;
  return at;
}

// Writes the table as a fixed-size record plus one packed record of key and value pairs. The index
// is not saved; thaw_hash_tables rebuilds it after loading.
static int32_t
dump_hash_table (dump_writer *w, lisp_value v)
{
  const hash_table *h = XHASH_TABLE (v);
  int test;
  // The test structure is a native pointer, so it is replaced by a small code chosen by the test's
  // name. Tests other than eq, eql and equal have no code and end the dump with an error.
  if (EQ (h->test->name, Qeq))
    test = Test_eq;
  else if (EQ (h->test->name, Qeql))
    test = Test_eql;
  else if (EQ (h->test->name, Qequal))
    test = Test_equal;
  else
    error ("cannot dump hash tables with user-defined tests");
  // The frozen form: the live pairs packed in table order, no index.
  std::vector<lisp_value> pairs;
  pairs.reserve (2 * size_t (h->count));
  // Walks the whole capacity, since unused entries can lie between live ones. A table of size 8
  // with 3 live entries yields 6 words, or 48 bytes.
  for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
    if (!hash_unused_entry_key_p (HASH_KEY (h, i)))
      {
        pairs.push_back (HASH_KEY (h, i));
        pairs.push_back (HASH_VALUE (h, i));
      }
  alignas (8) unsigned char out[sizeof (hash_table)] = { 0 };
  hash_table *o = reinterpret_cast<hash_table *> (out);
  put64 (out, 0, clean_header (&h->header));
  // Taken from the pairs just collected, so the count agrees with what the packed record holds.
  o->count = int32_t (pairs.size () / 2);
  o->weakness = h->weakness;
  o->dumped_test = unsigned (test);
  o->purecopy = h->purecopy;
  o->mutable_ = h->mutable_;
  int32_t at = w->begin_record ();
  w->finish_record (out, sizeof out);
  if (w->write_contents)
    w->hash_tables.push_back (v);
  // An empty table gets no pairs record, and its entry_pairs stays zero.
  if (!pairs.empty ())
    {
      int32_t kv = dump_packed_words (w, pairs.data (), pairs.size ());
      dump_ptr_fixup (w, at + offsetof (hash_table, entry_pairs), kv);
    }
  return at;
}

// Writes the obarray's size and count, then its bucket array as a packed record that is patched
// in. The number of buckets is unchanged, so each one keeps its index.
static int32_t
dump_obarray (dump_writer *w, lisp_value v)
{
  const lisp_obarray *ob = XOBARRAY (v);
  alignas (8) unsigned char out[sizeof (lisp_obarray)] = { 0 };
  lisp_obarray *o = reinterpret_cast<lisp_obarray *> (out);
  put64 (out, 0, clean_header (&ob->header));
  o->size_bits = ob->size_bits;
  o->count = ob->count;
  int32_t at = w->begin_record ();
  w->finish_record (out, sizeof out);
  int32_t buckets = dump_packed_words (w, ob->buckets, size_t (obarray_size (ob)));
  dump_ptr_fixup (w, at + offsetof (lisp_obarray, buckets), buckets);
  return at;
}

static int32_t
dump_buffer (dump_writer *w, lisp_value v)
{
  // Writes the buffer record, with its text left to the cold queue. An indirect buffer shares the
  // text of its base, so the base is handled first and both records end up pointing at the base's
  // own_text.
  const buffer *b = XBUFFER (v);
  if (b->overlays && b->overlays->root)
    error ("dumping overlays is not yet implemented");
  int32_t base_offset = 0;
  // This must come before begin_record, as it may write the base's whole record, and base_offset
  // is needed below for both base_buffer and text.
  if (b->base_buffer)
    base_offset = w->dump_object (make_lisp_buffer (b->base_buffer));

  std::vector<unsigned char> scratch (sizeof (buffer));
  unsigned char *out = scratch.data ();
  buffer *o = reinterpret_cast<buffer *> (out);
  int32_t at = w->begin_record ();
  if (!b->base_buffer)
    base_offset = at;
  put64 (out, 0, clean_header (&b->header));

  // The Lisp slots, with the window-system state cleared.
  buffer copy_slots;
  // The slots are cleared in a copy so that the buffer in the running process is left alone. The
  // copy stops at own_text, which is enough for the Lisp slots read below.
  memcpy (reinterpret_cast<void *> (&copy_slots), b, offsetof (buffer, own_text));
  copy_slots.last_name = Qnil;
  copy_slots.local_minor_modes = Qnil;
  copy_slots.last_selected_window = Qnil;
  copy_slots.point_before_scroll = Qnil;
  copy_slots.display_count = make_fixnum (0);
  const lisp_value *slots = &copy_slots.name;
  for (int i = 0; i < BUFFER_LISP_SLOTS; i++)
    w->field_lv (out, int (offsetof (buffer, name) + 8 * i), slots[i], WEIGHT_STRONG);

  if (!b->base_buffer)
    {
      const buffer_text *t = &b->own_text;
      buffer_text *ot = &o->own_text;
      // A killed buffer has no text to save, so nothing is queued and its beg stays zero.
      if (BUFFER_LIVE_P (b) && w->write_contents)
        w->cold_queue.push_back ({ v, int32_t (at + offsetof (buffer, own_text.beg)),
                                   COLD_BUFFER_TEXT, 0 });
      ot->gpt = t->gpt;
      ot->z = t->z;
      ot->gpt_byte = t->gpt_byte;
      ot->z_byte = t->z_byte;
      ot->gap_size = t->gap_size;
      ot->modiff = t->modiff;
      ot->chars_modiff = t->chars_modiff;
      ot->save_modiff = t->save_modiff;
      ot->overlay_modiff = t->overlay_modiff;
      ot->compact = t->compact;
      ot->beg_unchanged = t->beg_unchanged;
      ot->end_unchanged = t->end_unchanged;
      ot->unchanged_modified = t->unchanged_modified;
      ot->overlay_unchanged_modified = t->overlay_unchanged_modified;
      w->field_raw (out, offsetof (buffer, own_text.markers), t->markers, Lisp_Vectorlike,
                    WEIGHT_NORMAL);
      ot->inhibit_shrinking = t->inhibit_shrinking;
      ot->redisplay = t->redisplay;
    }
  o->pt = b->pt;
  o->pt_byte = b->pt_byte;
  o->begv = b->begv;
  o->begv_byte = b->begv_byte;
  o->zv = b->zv;
  o->zv_byte = b->zv_byte;
  // The record is still open here, so the known offset goes straight into the scratch copy
  // together with its relocation, rather than through dump_ptr_fixup, which is for records already
  // written.
  if (b->base_buffer && w->write_contents)
    {
      put64 (out, offsetof (buffer, base_buffer), base_offset);
      w->add_dump_reloc (DRELOC_DUMP_PTR, int32_t (at + offsetof (buffer, base_buffer)));
    }
  o->indirections = b->indirections;
  // A base buffer starts with no windows, because windows are not kept; an indirect buffer keeps
  // its count as it was.
  o->window_count = b->base_buffer ? b->window_count : 0;
  memcpy (o->local_flags, b->local_flags, sizeof o->local_flags);
  o->modtime = b->modtime;
  o->modtime_size = b->modtime_size;
  o->auto_save_modified = b->auto_save_modified;
  o->display_error_modiff = b->display_error_modiff;
  o->auto_save_failure_time = b->auto_save_failure_time;
  o->last_window_start = -1;
  o->prevent_redisplay_optimizations_p = b->prevent_redisplay_optimizations_p;
  o->clip_changed = 0;
  o->inhibit_buffer_hooks = b->inhibit_buffer_hooks;
  o->long_line_optimizations_p = b->long_line_optimizations_p;
  // The undo list is not part of the run of slots handled by the loop above, so it needs its own
  // call.
  w->field_lv (out, offsetof (buffer, undo_list), b->undo_list, WEIGHT_STRONG);
  w->finish_record (out, sizeof (buffer));
  // For an ordinary buffer this points into the record itself, for an indirect one into its base.
  // If the base is at 4096, both text pointers become 4096 plus the offset of own_text.
  dump_ptr_fixup (w, at + offsetof (buffer, text), base_offset + offsetof (buffer, own_text));
  // Text properties belong to the text's owner, so an indirect buffer writes none.
  if (!b->base_buffer && b->own_text.intervals)
    dump_ptr_fixup (w, at + offsetof (buffer, own_text.intervals),
                    w->dump_interval_tree (b->own_text.intervals));
  return at;
}

static int32_t
dump_lisp_slots_only (dump_writer *w, lisp_value v)
{
  // The record's Lisp slots, strong; its native pointers are rebuilt on use.
  const vectorlike_header *h = XVECTORLIKE (v);
  int64_t size = clean_header (h);
  int64_t nlisp = size & PSEUDOVECTOR_SIZE_MASK;
  // The record keeps its full length, but the loop fills only the Lisp part. With 2 slots and 4
  // native words it is 56 bytes, of which the last 32 stay zero.
  int64_t words = nlisp + ((size & PSEUDOVECTOR_REST_MASK) >> PSEUDOVECTOR_SIZE_BITS);
  std::vector<unsigned char> out (8 + 8 * words);
  put64 (out.data (), 0, size);
  w->begin_record ();
  const lisp_value *slots = reinterpret_cast<const lisp_value *> (h + 1);
  for (int64_t i = 0; i < nlisp; i++)
    w->field_lv (out.data (), int (8 + 8 * i), slots[i], WEIGHT_STRONG);
  return w->finish_record (out.data (), out.size ());
}

// Writes the record for V and returns its offset. Values with no record of their own, such as
// fixnums, must not be passed in, because an unexpected tag aborts.
int32_t
dump_writer::encode_object (lisp_value v)
{
  switch (XTYPE (v))
    {
    case Lisp_Symbol:
      return dump_symbol (this, v);
    case Lisp_Cons:
      return dump_cons (this, v);
    case Lisp_String:
      return dump_string (this, v);
    case Lisp_Float:
      return dump_float (this, v);
    case Lisp_Vectorlike:
      break;
    default:
      tolva_abort ();
    }
  pvec_type type = PSEUDOVECTOR_TYPE (XVECTORLIKE (v));
  switch (type)
    {
    case PVEC_NORMAL_VECTOR:
    case PVEC_CLOSURE:
    case PVEC_CHAR_TABLE:
    case PVEC_SUB_CHAR_TABLE:
    case PVEC_RECORD:
      return dump_vectorlike_generic (this, v);
    case PVEC_FONT:
      {
        int64_t n = XVECTORLIKE (v)->size & PSEUDOVECTOR_SIZE_MASK;
        // Only fonts with 13 or 14 Lisp slots are written, as plain slots. For other counts the
        // error call must not return, since there is no break before the bignum case.
        if (n == 13 || n == 14)
          return dump_vectorlike_generic (this, v);
        error_unsupported_dump_object (this, v, "font");
      }
    case PVEC_BIGNUM:
      return dump_bignum (this, v);
    case PVEC_MARKER:
      return dump_marker (this, v);
    case PVEC_OVERLAY:
      return dump_overlay (this, v);
    case PVEC_FINALIZER:
      return dump_finalizer (this, v);
    case PVEC_PROCESS:
    case PVEC_FRAME:
    case PVEC_WINDOW:
    case PVEC_TERMINAL:
      return dump_nilled_pseudovec (this, v);
    case PVEC_BOOL_VECTOR:
      return dump_bool_vector (this, v);
    case PVEC_BUFFER:
      return dump_buffer (this, v);
    case PVEC_HASH_TABLE:
      return dump_hash_table (this, v);
    case PVEC_OBARRAY:
      return dump_obarray (this, v);
    case PVEC_SUBR:
      return dump_subr (this, v);
    case PVEC_THREAD:
      // A thread object that lives in the executable gets no record; the result is then the code
      // -6 instead of an offset. Other threads go on to the error below.
      if (dump_exec_address (v))
        return -6;
      break;
    case PVEC_TS_COMPILED_QUERY:
      return dump_lisp_slots_only (this, v);
    default:
      break;
    }
  char what[60];
  snprintf (what, sizeof what, "pseudovector type %d", int (type));
  error_unsupported_dump_object (this, v, what);
}

// ---- The charset table ----

void
dump_writer::dump_charset_table (void)
{
  // Each slot of the table gets a record, including the unused ones, which are written as zeros.
  // With size 10 and 4 in use, records 4 to 9 are empty, so a charset's index still matches its
  // place.
  for (int i = 0; i < charset_table_size; i++)
    {
      alignas (8) unsigned char out[sizeof (charset)] = { 0 };
      int32_t at = begin_record ();
      if (i < charset_table_used)
        {
          const charset *cs = &charset_table[i];
          memcpy (out, cs, sizeof (charset));
          // The copied mask pointer is an address in this process, so it is cleared. When there is
          // a mask, the cold entry finds it again by the index i, as a charset is not a Lisp
          // object and the entry can only carry Qnil.
          put64 (out, offsetof (charset, code_space_mask), 0);
          field_lv (out, offsetof (charset, attributes), cs->attributes, WEIGHT_NORMAL);
          if (cs->code_space_mask && write_contents)
            cold_queue.push_back ({ Qnil, int32_t (at + offsetof (charset, code_space_mask)),
                                    COLD_CHARSET_MASK, uint32_t (i) });
        }
      finish_record (out, sizeof out);
    }
}
