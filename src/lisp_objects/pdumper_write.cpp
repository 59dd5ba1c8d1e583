// The dump writer: serialise everything reachable from the executable's
// roots into one position-independent image.  Every word that must hold an
// absolute address is stored as an offset (from the file's start, or from
// the executable base) and listed in a relocation table, so the loader can
// map the file anywhere.  The per-type encoders are in pdumper_encode.cpp.

#include "lisp_objects/pdumper_write.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "characters/charset.h"
#include "lisp_objects/startup_state.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/alloc_gc.h"
#include "os_services/fileio.h"

uintptr_t
dump_exec_base (void)
{
  return reinterpret_cast<uintptr_t> (&globals.f_Vpurify_flag);
}

void
dump_fingerprint (FILE *out, const char *label, const unsigned char *fp)
{
  char hex[65];
  for (int i = 0; i < 32; i++)
    snprintf (hex + 2 * i, 3, "%02x", fp[i]);
  fprintf (out, "%s%s%.*s\n", label, *label ? ": " : "", 64, hex);
}

// ---- Output ----

void *
dump_map_huge_aligned (size_t bytes, int extra_flags)
{
  // Over-allocate by a huge page, then give back the slack at both ends.
  size_t span = bytes + DUMP_HUGE_PAGE_BYTES;
  void *r = mmap (nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags,
                  -1, 0);
  if (r == MAP_FAILED)
    return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t> (r);
  uintptr_t aligned = (start + DUMP_HUGE_PAGE_BYTES - 1) & ~(DUMP_HUGE_PAGE_BYTES - 1);
  if (aligned > start)
    munmap (r, aligned - start);
  if (start + span > aligned + bytes)
    munmap (reinterpret_cast<void *> (aligned + bytes), start + span - (aligned + bytes));
  return reinterpret_cast<void *> (aligned);
}

void *
dump_map_grow (void *old, size_t old_bytes, size_t bytes)
{
  // Huge pages need 2 MiB aligned ranges; below that they would mostly be
  // waste.
  if (bytes < DUMP_HUGE_PAGE_BYTES)
    {
      void *p = (old ? mremap (old, old_bytes, bytes, MREMAP_MAYMOVE)
                 : mmap (nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
      return p == MAP_FAILED ? nullptr : p;
    }
  // Grown in place, a huge-page range keeps its alignment.
  if (old && old_bytes >= DUMP_HUGE_PAGE_BYTES && mremap (old, old_bytes, bytes, 0) != MAP_FAILED)
    return old;
  // Otherwise take an aligned range and move the old pages there.
  void *p = dump_map_huge_aligned (bytes, MAP_NORESERVE);
  if (!p)
    return nullptr;
  if (old && mremap (old, old_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED)
    {
      munmap (p, bytes);
      return nullptr;
    }
  madvise (p, bytes, MADV_HUGEPAGE);
  return p;
}

// Make room for the image up to END; offsets are 32-bit, so the room never
// grows past INT32_MAX.
void
dump_writer::grow (int64_t end)
{
  if (end > INT32_MAX)
    error ("dump relocation out of range");
  if (end <= int64_t (capacity))
    return;
  size_t cap = capacity ? capacity : size_t (8) << 20;
  while (int64_t (cap) < end)
    cap *= 2;
  cap = std::min (cap, size_t (INT32_MAX));
  // Mapped memory grows in place or by remapping pages, without copying
  // the image.  Every byte below max_offset is written before the file
  // is, so the new room needs no clearing.
  void *p = dump_map_grow (buf, capacity, cap);
  if (!p)
    memory_full (cap);
  buf = static_cast<unsigned char *> (p);
  capacity = cap;
}

void
dump_writer::write (const void *data, int64_t n)
{
  if (!write_contents)
    return;
  reserve (offset + n);
  memcpy (buf + offset, data, n);
  offset = int32_t (offset + n);
  max_offset = std::max (max_offset, offset);
}

void
dump_writer::write_zero (int64_t n)
{
  if (!write_contents)
    return;
  reserve (offset + n);
  memset (buf + offset, 0, n);
  offset = int32_t (offset + n);
  max_offset = std::max (max_offset, offset);
}

void
dump_writer::align (int alignment)
{
  if (!write_contents)
    return;
  int pad = (alignment - offset % alignment) % alignment;
  if (pad)
    write_zero (pad);
}

void
dump_writer::align_object (void)
{
  align (pack ? 1 : 8);
}

int32_t
dump_writer::exec_offset (const void *p)
{
  intptr_t d = intptr_t (reinterpret_cast<uintptr_t> (p) - dump_exec_base ());
  if (d < INT32_MIN || d > INT32_MAX)
    error ("dump relocation out of range");
  return int32_t (d);
}

// ---- Object identity ----

bool
dump_builtin_symbol_p (lisp_value v)
{
  return BARE_SYMBOL_P (v) && uintptr_t (XLI (v)) < uintptr_t (NSYMBOLS) * sizeof (lisp_symbol);
}

bool
dump_self_representing_p (lisp_value v)
{
  return FIXNUMP (v) || dump_builtin_symbol_p (v);
}

const void *
dump_exec_address (lisp_value v)
{
  if (dump_builtin_symbol_p (v))
    return XBARE_SYMBOL (v);
  if (SUBRP (v))
    return XSUBR (v);
  if (PSEUDOVECTORP (v, PVEC_THREAD) && XUNTAG (v, Lisp_Vectorlike) == &main_thread)
    return &main_thread;
  return nullptr;
}

lisp_value
dump_raw_to_lv (const void *p, int tag)
{
  switch (tag)
    {
    case Lisp_Symbol:
      return make_lisp_symbol (static_cast<const lisp_symbol *> (p));
    case Lisp_Cons: case Lisp_String: case Lisp_Vectorlike: case Lisp_Float:
      return make_lisp_ptr (p, lisp_tag (tag));
    default:
      tolva_abort ();
    }
}

// A primitive's record lies in the executable, which gives it its
// function, arity, names and header at every start: of what the session
// changed, only the documentation position and the inline computation
// are restored, as one immediate, and only when either is set.  Copying
// whole records instead would put them in the image's patched part.
static void
dump_subr_state (dump_writer &w, const lisp_subr *s)
{
  static_assert (offsetof (lisp_subr, inline_op) == offsetof (lisp_subr, doc) + sizeof s->doc);
  // Nothing sets a built-in primitive's command modes.
  eassert (NILP (s->command_modes));
  if (s->doc == 0 && s->inline_op == 0)
    return;
  constexpr int64_t length = offsetof (lisp_subr, inline_op) + 1 - offsetof (lisp_subr, doc);
  uint64_t value = 0;
  memcpy (&value, reinterpret_cast<const unsigned char *> (s) + offsetof (lisp_subr, doc), length);
  w.tolva_relocs.push_back ({ TRELOC_IMMEDIATE, w.exec_offset (&s->doc), int64_t (value), length,
                              Qnil });
}

// ---- The object table ----

dump_object_table::~dump_object_table ()
{
  for (auto [arena, bytes] : arenas)
    munmap (arena, bytes);
}

static size_t
key_hash (uintptr_t key, size_t mask)
{
  // Fibonacci hashing spreads neighbouring pages over the directory.
  return size_t ((key * UINT64_C (0x9e3779b97f4a7c15)) >> 32) & mask;
}

void
dump_object_table::grow_directory (void)
{
  std::vector<dir_entry> old (std::max<size_t> (dir.size () * 2, 1024), dir_entry { 0, nullptr });
  old.swap (dir);
  size_t mask = dir.size () - 1;
  for (const dir_entry &e : old)
    if (e.key_plus_1)
      {
        size_t i = key_hash (e.key_plus_1 - 1, mask);
        while (dir[i].key_plus_1)
          i = (i + 1) & mask;
        dir[i] = e;
      }
}

// The slot array (of NSLOTS) of the page and type KEY, made on first use.
dump_obj_slot *
dump_object_table::find_chunk (uintptr_t key, size_t nslots)
{
  if (2 * (dir_used + 1) > dir.size ())
    grow_directory ();
  size_t mask = dir.size () - 1;
  size_t i = key_hash (key, mask);
  for (; dir[i].key_plus_1; i = (i + 1) & mask)
    if (dir[i].key_plus_1 == key + 1)
      return dir[i].chunk;
  if (arena_left < nslots)
    {
      // The rest of the old arena stays unused (and untouched).
      size_t slots = ARENA_SLOTS;
      void *p = dump_map_grow (nullptr, 0, slots * sizeof (dump_obj_slot));
      if (!p)
        memory_full (slots * sizeof (dump_obj_slot));
      arenas.push_back ({ p, slots * sizeof (dump_obj_slot) });
      arena_next = static_cast<dump_obj_slot *> (p);
      arena_left = slots;
    }
  dump_obj_slot *chunk = arena_next;
  arena_next += nslots;
  arena_left -= nslots;
  dir[i] = { key + 1, chunk };
  dir_used++;
  return chunk;
}

// ---- Referrers ----

void
dump_writer::note_referrer (lisp_value v)
{
  if (!track_referrers)
    return;
  auto &list = referrers[XLI (v)];
  if (std::find (list.begin (), list.end (), current_referrer) == list.end ())
    list.push_back (current_referrer);
}

lisp_value
dump_writer::label_referrer (std::string text)
{
  labels.push_back (std::move (text));
  return make_fixnum (intmax_t (labels.size ()) - 1);
}

// Print the chains of objects that led to V, newest referrer first, one
// line each, indented by depth.  Each referrer (object or label) is
// printed once, so the walk ends on a cyclic graph.
static void
print_paths_to_root_1 (dump_writer *w, lisp_value v, int level,
                       std::unordered_map<intptr_t, bool> &printed)
{
  auto it = w->referrers.find (XLI (v));
  if (it == w->referrers.end ())
    return;
  const std::vector<lisp_value> list = it->second;
  for (auto r = list.rbegin (); r != list.rend (); ++r)
    {
      if (printed.count (XLI (*r)))
        continue;
      printed[XLI (*r)] = true;
      for (int i = 0; i < level; i++)
        fputc (' ', stderr);
      if (FIXNUMP (*r))
        {
          fprintf (stderr, "%s\n", w->labels[XFIXNUM (*r)].c_str ());
          continue;
        }
      lisp_value text = Fprin1_to_string (*r, Qnil, Qnil);
      fwrite (SDATA (text), 1, SBYTES (text), stderr);
      fputc ('\n', stderr);
      print_paths_to_root_1 (w, *r, level + 1, printed);
    }
}

void
error_unsupported_dump_object (dump_writer *w, lisp_value v, const char *what)
{
  if (w->track_referrers)
    {
      std::unordered_map<intptr_t, bool> printed;
      printed[XLI (v)] = true;
      print_paths_to_root_1 (w, v, 1, printed);
    }
  error ("unsupported object type in dump: %s", what);
}

// ---- The queue ----

void
dump_writer::enqueue (lisp_value v, int weight)
{
  note_referrer (v);
  if (FIXNUMP (v))
    return;
  enqueue_slot (slot_of (v), v, weight);
}

// Queue V (whose slot is SLOT) for writing, linked from the current offset
// with WEIGHT, unless it is written or set aside already.
void
dump_writer::enqueue_slot (obj_slot *slot, lisp_value v, int weight)
{
  int32_t st = slot->state;
  if (st > 0 || st == -2 || st == -5)
    return;
  if (st > QUEUED_STATE)
    {
      // New to the queue.
      if (next_sequence >= SEQ_LIMIT) [[unlikely]]
        error ("dump relocation out of range");
      int32_t seq = next_sequence++;
      queue_where where = (weight == 0 ? QUEUE_ZERO
                           : weight == WEIGHT_STRONG ? QUEUE_STRONG : QUEUE_NORMAL);
      dump_array<queue_entry> &list = queue_list (where);
      slot->state = queued_state (where, int32_t (list.size ()));
      list.push_back ({ v, seq, weight ? queue_info::link (offset, weight) : 0 });
      queued++;
      return;
    }
  if (weight == 0)
    return;
  int32_t link = queue_info::link (offset, weight);
  queue_where where = state_where (st);
  int32_t index = state_index (st);
  switch (where)
    {
    case QUEUE_ZERO:
      {
        // The first link puts the object in the list of its weight.
        int32_t seq = zero_weight[index].seq;
        queue_where to = weight == WEIGHT_STRONG ? QUEUE_STRONG : QUEUE_NORMAL;
        dump_array<queue_entry> &list = queue_list (to);
        slot->state = queued_state (to, int32_t (list.size ()));
        list.push_back ({ v, seq, link });
      }
      break;
    case QUEUE_NORMAL:
    case QUEUE_STRONG:
      {
        // The second link: the object gets a record of its links.
        const queue_entry &e = queue_list (where)[index];
        int32_t record;
        if (free_queue_info >= 0)
          {
            record = free_queue_info;
            free_queue_info = queue_infos[record].seq;
          }
        else
          {
            record = int32_t (queue_infos.size ());
            queue_infos.push_back ({});
          }
        queue_info &info = queue_infos[record];
        info.seq = e.seq;
        info.npairs = 2;
        info.links[0] = e.link;
        info.links[1] = link;
        slot->state = queued_state (QUEUE_RECORD, record);
      }
      break;
    case QUEUE_RECORD:
      {
        // The score weighs the most recent links; older ones count for
        // little, so the oldest makes room.
        queue_info &info = queue_infos[index];
        if (info.npairs < queue_info::MAX_PAIRS)
          info.links[info.npairs++] = link;
        else
          {
            std::move (info.links + 1, info.links + queue_info::MAX_PAIRS, info.links);
            info.links[queue_info::MAX_PAIRS - 1] = link;
          }
      }
      break;
    }
}

dump_writer::queue_info
dump_writer::queued_links (int32_t state)
{
  eassert (state <= QUEUED_STATE);
  queue_where where = state_where (state);
  int32_t index = state_index (state);
  if (where == QUEUE_RECORD)
    return queue_infos[index];
  const queue_entry &e = queue_list (where)[index];
  queue_info links {};
  links.seq = e.seq;
  links.npairs = where == QUEUE_ZERO ? 0 : 1;
  links.links[0] = e.link;
  return links;
}

// What a link of WEIGHT adds to the score of its target at DISTANCE bytes.
static float
link_score (int32_t distance, int weight)
{
  return std::pow (std::pow (float (distance), -0.2f), weight / 1000.0f);
}

float
dump_writer::score (const queue_info &info)
{
  return score_links (info.links, int (info.npairs));
}

// The score of the live head HEAD of a list, whose object's state is STATE.
float
dump_writer::head_score (const queue_entry &head, int32_t state)
{
  queue_where where = state_where (state);
  if (where == QUEUE_RECORD)
    return score (queue_infos[state_index (state)]);
  return where == QUEUE_ZERO ? 0 : score_links (&head.link, 1);
}

// The score of the N LINKS of a queued object.
float
dump_writer::score_links (const int32_t *links, int n)
{
  if (n == 0)
    return 0;
  // The queue asks for the same short distances over and over: each is
  // computed once (exactly as above; 0 marks a value not computed yet,
  // which no score of a short distance is).
  if (!score_cache)
    score_cache.reset (new float[2 * SCORE_CACHE_DISTANCES] ());
  float total = 0;
  for (int i = 0; i < n; i++)
    {
      int32_t distance = int32_t (offset - queue_info::basis (links[i]));
      int weight = queue_info::weight (links[i]);
      if (0 <= distance && distance < SCORE_CACHE_DISTANCES
          && (weight == WEIGHT_NORMAL || weight == WEIGHT_STRONG))
        {
          float &cached = score_cache[(weight == WEIGHT_STRONG) * SCORE_CACHE_DISTANCES + distance];
          if (cached == 0)
            cached = link_score (distance, weight);
          total += cached;
        }
      else
        total += link_score (distance, weight);
    }
  return total;
}

// Pop stale entries off the head of the list WHERE; return the live head
// and its object's state in STATE, or null.  An entry is live while its
// object waits in the queue from the same enqueuing: its state names this
// very entry, or a record of the same sequence number.
inline const dump_writer::queue_entry *
dump_writer::live_head (queue_where where, int32_t *state)
{
  dump_array<queue_entry> &list = queue_list (where);
  while (!list.empty ())
    {
      const queue_entry &e = list.back ();
      int32_t st = slot_of (e.object)->state;
      if (st <= QUEUED_STATE
          && (st == queued_state (where, int32_t (list.size () - 1))
              || (state_where (st) == QUEUE_RECORD && queue_infos[state_index (st)].seq == e.seq)))
        {
          *state = st;
          return &e;
        }
      list.pop_back ();
    }
  return nullptr;
}

void
dump_writer::drain_queue (void)
{
  while (queued > 0)
    {
      int32_t strong_state = 0, normal_state = 0, zero_state = 0;
      const queue_entry *strong = live_head (QUEUE_STRONG, &strong_state);
      const queue_entry *normal = live_head (QUEUE_NORMAL, &normal_state);
      dump_array<queue_entry> *from;
      if (strong && normal)
        {
          float ss = head_score (*strong, strong_state), ns = head_score (*normal, normal_state);
          from = (ss > ns || (ss == ns && strong->seq < normal->seq)
                  ? &strong_weight : &normal_weight);
        }
      else if (strong)
        from = &strong_weight;
      else if (normal)
        from = &normal_weight;
      else
        {
          if (!live_head (QUEUE_ZERO, &zero_state))
            break;
          from = &zero_weight;
        }
      lisp_value v = from->back ().object;
      from->pop_back ();
      forget_queued (slot_of (v));
      dump_object (v);
    }
}

// An object leaves the queue (written before its turn, or taken from it).
void
dump_writer::forget_queued (obj_slot *slot)
{
  if (slot->state <= QUEUED_STATE)
    {
      if (state_where (slot->state) == QUEUE_RECORD)
        {
          int32_t index = state_index (slot->state);
          queue_infos[index].seq = free_queue_info;
          free_queue_info = index;
        }
      slot->state = -1;
      queued--;
    }
}

// The object of SLOT is written at AT: the fields waiting for it get AT.
void
dump_writer::set_dumped (obj_slot *slot, int32_t at)
{
  eassert (at > 0);
  forget_queued (slot);
  slot->state = at;
  int32_t link = slot->chain;
  if (!link)
    return;
  slot->chain = 0;
  waiting_chains--;
  int64_t word = at;
  while (link)
    {
      eassert (link > 0 && link + 8 <= max_offset);
      int64_t next;
      memcpy (&next, buf + link, 8);
      memcpy (buf + link, &word, 8);
      link = int32_t (next);
    }
}

// ---- Writing one object ----

int32_t
dump_writer::dump_object (lisp_value v)
{
  obj_slot *slot = slot_of (v);
  int32_t st = slot->state;
  if (st > 0)
    return st;
  if (defer_cold && (FLOATP (v) || BOOL_VECTOR_P (v)))
    {
      if (st != -2)
        {
          forget_queued (slot);
          slot->state = -2;
          if (write_contents)
            cold_queue.push_back ({ v, 0, COLD_OBJECT, 0 });
        }
      return -2;
    }
  const void *exec = dump_exec_address (v);
  if (exec && defer_copied)
    {
      if (st != -5)
        {
          forget_queued (slot);
          slot->state = -5;
          bool saved_write = write_contents, saved_copied = defer_copied;
          write_contents = false;
          defer_copied = false;
          encode_object (v);
          write_contents = saved_write;
          defer_copied = saved_copied;
          slot->state = -5;
          copied_queue.push_back (v);
        }
      return -5;
    }
  lisp_value saved_referrer = current_referrer;
  current_referrer = v;
  int32_t result = encode_object (v);
  current_referrer = saved_referrer;
  if (write_contents && result > 0)
    {
      set_dumped (slot, result);
      if (record_starts)
        object_starts.push (dump_reloc_item::make (XTYPE (v), result).word);
    }
  return result;
}

// ---- Fields ----

// The word of a field at AT (absolute) that points to V (whose slot is
// SLOT), as a Lisp value or a RAW pointer, and its relocation.  A field
// whose target is not written yet joins the target's waiting chain.
int64_t
dump_writer::link_field (int32_t at, lisp_value v, obj_slot *slot, bool raw)
{
  int tag = XTYPE (v);
  if (const void *exec = dump_exec_address (v))
    {
      if (!raw && dump_builtin_symbol_p (v))
        return XLI (v);
      add_dump_reloc (raw ? int (DRELOC_EXEC_PTR) : int (DRELOC_EXEC_LV) + tag, at);
      return exec_offset (exec);
    }
  if (tag != Lisp_Symbol && tag != Lisp_Cons && tag != Lisp_String
      && tag != Lisp_Vectorlike && tag != Lisp_Float)
    tolva_abort ();
  add_dump_reloc (raw ? int (DRELOC_DUMP_PTR) : int (DRELOC_DUMP_LV) + tag, at);
  if (slot->state > 0)
    return slot->state;
  int32_t next = slot->chain;
  if (!next)
    waiting_chains++;
  slot->chain = at;
  return next;
}

void
dump_writer::field_lv (unsigned char *out, int field, lisp_value v, int weight)
{
  note_referrer (v);
  if (dump_self_representing_p (v))
    {
      memcpy (out + field, &v, 8);
      return;
    }
  obj_slot *slot = slot_of (v);
  int64_t word = 0;
  if (write_contents)
    word = link_field (obj_offset + field, v, slot, false);
  enqueue_slot (slot, v, weight);
  memcpy (out + field, &word, 8);
}

void
dump_writer::field_raw (unsigned char *out, int field, const void *p, int tag, int weight)
{
  if (!p)
    return;
  lisp_value v = dump_raw_to_lv (p, tag);
  note_referrer (v);
  obj_slot *slot = slot_of (v);
  int64_t word = 0;
  if (write_contents)
    word = link_field (obj_offset + field, v, slot, true);
  if (!dump_builtin_symbol_p (v))
    enqueue_slot (slot, v, weight);
  memcpy (out + field, &word, 8);
}

void
dump_writer::field_exec_ptr (unsigned char *out, int field, const void *p)
{
  if (!p)
    return;
  int64_t off = exec_offset (p);
  memcpy (out + field, &off, 8);
  if (write_contents)
    add_dump_reloc (DRELOC_EXEC_PTR, obj_offset + field);
}

// The word at AT, in a record already written, points to the record at
// TARGET.
void
dump_writer::patch_dump_ptr (int32_t at, int32_t target)
{
  if (!write_contents)
    return;
  eassert (at > 0 && at + 8 <= max_offset);
  int64_t word = target;
  memcpy (buf + at, &word, 8);
  add_dump_reloc (DRELOC_DUMP_PTR, at);
}

void
dump_writer::tolva_reloc_to_lv (const lisp_value *var, lisp_value value)
{
  if (dump_self_representing_p (value))
    {
      if (write_contents)
        tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (var), XLI (value), 8, Qnil });
      return;
    }
  if (write_contents)
    tolva_relocs.push_back ({ dump_exec_address (value) ? TRELOC_EXEC_LV : TRELOC_DUMP_LV,
                              exec_offset (var), 0, 0, value });
  enqueue (value, 0);
}

// ---- Cold items ----

void
dump_writer::drain_cold_queue (void)
{
  for (size_t i = 0; i < cold_queue.size (); i++)
    {
      cold_item item = cold_queue[i];
      switch (cold_op (item.op))
        {
        case COLD_OBJECT:
          dump_object (item.object);
          break;
        case COLD_STRING_DATA:
          {
            lisp_string *s = XSTRING (item.object);
            int64_t n = s->nbytes < 0 ? (s->nchars & ~ARRAY_MARK_FLAG) : s->nbytes;
            if (n >= INT32_MAX)
              error ("string too large");
            patch_dump_ptr (item.field, offset);
            write (s->data, n);
            write_zero (1);
          }
          break;
        case COLD_CHARSET_MASK:
          patch_dump_ptr (item.field, offset);
          write (charset_table[item.index].code_space_mask, 256);
          break;
        case COLD_BUFFER_TEXT:
          {
            buffer *b = XBUFFER (item.object);
            buffer_text *t = &b->own_text;
            memset (t->beg + t->gpt_byte - BEG_BYTE, 0, t->gap_size);
            int64_t n = t->z_byte + t->gap_size;
            if (n >= INT32_MAX)
              error ("buffer too large");
            patch_dump_ptr (item.field, offset);
            write (t->beg, n);
          }
          break;
        case COLD_BIGNUM_LIMBS:
          {
            align (8);
            const mpz_t &z = XBIGNUM (item.object)->value;
            int32_t count = int32_t (mpz_size (z));
            bignum_data[XLI (item.object)] = { offset, mpz_sgn (z) < 0 ? -count : count };
            for (int32_t j = 0; j < count; j++)
              {
                uint64_t limb = mpz_getlimbn (z, j);
                write (&limb, 8);
              }
          }
          break;
        default:
          tolva_abort ();
        }
    }
}

// ---- Fixups and tables ----

void
dump_writer::put_at (int32_t at, const void *data, int n)
{
  reserve (int64_t (at) + n);
  memcpy (buf + at, data, n);
  max_offset = std::max (max_offset, int32_t (at + n));
}

// Fill in the words that wait for the cold section; every field that
// waited for an object has its offset by now.
void
dump_writer::apply_fixups (void)
{
  if (waiting_chains)
    error ("fixup object not dumped");
  for (const fixup &f : fixups)
    {
      eassert (f.type == FIXUP_BIGNUM_DATA);
      auto it = bignum_data.find (XLI (f.object));
      if (it == bignum_data.end ())
        error ("bignum not dumped");
      int32_t pair[2] = { it->second.first, it->second.second };
      put_at (f.at, pair, 8);
    }
}

dump_writer::dump_reloc_item
dump_writer::dump_reloc_item::make (int kind, int32_t at)
{
  if (uint32_t (at / 4) > DUMP_RELOC_OFFSET_MASK || at % 4 != 0) [[unlikely]]
    error ("dump relocation out of range");
  return { uint32_t (kind) << DUMP_RELOC_OFFSET_BITS | uint32_t (at / 4) };
}

void
dump_writer::emit_dump_reloc (int kind, int32_t at)
{
  if (!pack)
    align (8);
  uint32_t word = dump_reloc_item::make (kind, at).word;
  write (&word, 4);
  if (at < header.discardable_start)
    hot_relocs++;
  else
    discardable_relocs++;
}

// TABLE goes into the file at the current offset, in the order of its
// offsets, made from where it was built as the file is written; REF names
// it in the header.
void
dump_writer::emit_table (dump_word_table &table, dump_table_ref *ref)
{
  align_piece (8);
  table.sort_outliers ();
  int64_t n = int64_t (table.size ());
  ref->offset = offset;
  ref->count = int32_t (n);
  int32_t hot = int32_t (table.count_below (header.discardable_start));
  hot_relocs += hot;
  discardable_relocs += int32_t (n) - hot;
  add_piece (nullptr, 4 * n, &table);
}

// The N bytes at DATA, or the words of TABLE, go into the file at the
// current offset, from where they are.
void
dump_writer::add_piece (const void *data, int64_t n, const dump_word_table *table)
{
  if (offset + n > INT32_MAX)
    error ("dump relocation out of range");
  if (write_contents && n > 0)
    pieces.push_back ({ offset, data, n, table });
  offset = int32_t (offset + n);
  max_offset = std::max (max_offset, offset);
}

// Pad with zeros to ALIGNMENT, as a piece: the image buffer's pages past
// the objects are never touched.
void
dump_writer::align_piece (int alignment)
{
  static const unsigned char zeros[8] = {};
  eassert (0 < alignment && alignment <= int (sizeof zeros));
  add_piece (zeros, (alignment - offset % alignment) % alignment);
}

// ---- Tables of words ----

// Append WORD, which is not of the same kind a few words after the last:
// the stream starts from word 0 (kind 0 at offset 0).
void
dump_word_table::push_other (uint32_t word)
{
  uint32_t at = word & DUMP_RELOC_OFFSET_MASK;
  uint32_t last_at = last & DUMP_RELOC_OFFSET_MASK;
  if (at < last_at)
    {
      outliers.push_back (word);
      sorted = false;
      return;
    }
  uint32_t delta = at - last_at;
  unsigned char *p = stream.room (5);
  size_t n;
  if (delta <= 255)
    {
      p[0] = static_cast<unsigned char> (0x80 | word >> DUMP_RELOC_OFFSET_BITS);
      p[1] = static_cast<unsigned char> (delta);
      n = 2;
    }
  else
    {
      p[0] = 0;
      for (int i = 0; i < 4; i++)
        p[1 + i] = static_cast<unsigned char> (word >> (8 * i));
      n = 5;
    }
  stream.commit (n);
  last = word;
  in_order++;
}

void
dump_word_table::sort_outliers (void)
{
  if (!sorted)
    std::stable_sort (outliers.begin (), outliers.end (), [] (uint32_t a, uint32_t b)
                      { return (a & DUMP_RELOC_OFFSET_MASK) < (b & DUMP_RELOC_OFFSET_MASK); });
  sorted = true;
}

size_t
dump_word_table::count_below (int64_t at) const
{
  // The stream is in order: the words up to a mark below AT all count.
  stream_mark from = reloc_offset (mark.last) < at ? mark : stream_mark ();
  size_t n = from.words;
  decode (from, [&] (uint32_t word)
          {
            if (reloc_offset (word) >= at)
              return false;
            n++;
            return true;
          });
  for (uint32_t word : outliers)
    n += reloc_offset (word) < at;
  return n;
}

std::vector<uint32_t>
dump_word_table::words () const
{
  std::vector<uint32_t> all;
  decode (stream_mark (), [&] (uint32_t word)
          {
            all.push_back (word);
            return true;
          });
  all.insert (all.end (), outliers.begin (), outliers.end ());
  return all;
}

// The relocation tables of the image, each sorted by offset.
void
dump_writer::emit_dump_relocs (void)
{
  for (int phase = 0; phase < 3; phase++)
    emit_table (dump_relocs[phase], &header.dump_relocs[phase]);
}

// The start of every object of the hot and cold sections, in order.
void
dump_writer::emit_object_starts (void)
{
  emit_table (object_starts, &header.object_starts);
}

// ---- Writing the file ----

namespace {

// Direct transfers need the file offset, the length and the memory address
// aligned on the device's logical block; a page is a multiple of every
// block size in common use.  A device that wants more refuses the first
// transfer, and the writes fall back to the page cache.
constexpr int64_t DUMP_DIRECT_ALIGN = 4096;
// The staging area for bytes that cannot go to the device from where they
// are (the tables, which sit in the file at offsets that are not aligned
// like their memory).  Each full area is one transfer.
constexpr int64_t DUMP_BOUNCE_BYTES = int64_t (1) << 20;

// Streams segments to a fresh file from offset 0.  Direct mode keeps AT
// (the file offset of BOUNCE[0]) aligned: only whole blocks leave before
// the end.
class dump_output
{
public:
  dump_output (int fd, bool try_direct) : fd (fd)
  {
    if (!try_direct)
      return;
    flags = fcntl (fd, F_GETFL);
    if (flags < 0 || (flags & O_DIRECT))
      return;
    void *p = mmap (nullptr, DUMP_BOUNCE_BYTES, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return;
    bounce = static_cast<unsigned char *> (p);
    direct = fcntl (fd, F_SETFL, flags | O_DIRECT) == 0;
  }
  dump_output (const dump_output &) = delete;
  dump_output &operator= (const dump_output &) = delete;
  // The descriptor is left as it came.
  ~dump_output ()
  {
    if (direct)
      fcntl (fd, F_SETFL, flags);
    if (bounce)
      munmap (bounce, DUMP_BOUNCE_BYTES);
  }

  bool direct_p () const { return direct; }

  // Append the N bytes at P; false (errno set) when a write fails.
  bool put (const unsigned char *p, int64_t n)
  {
    while (n > 0)
      {
        if (!direct)
          {
            if (fill > 0 && !flush (fill))
              return false;
            if (!write_at (p, n, at))
              return false;
            at += n;
            return true;
          }
        int64_t pos = at + fill;
        // P lies like its file offset with respect to blocks: whole
        // blocks of it can go to the device from where they are.
        bool congruent = (reinterpret_cast<uintptr_t> (p) - uint64_t (pos)) % DUMP_DIRECT_ALIGN == 0;
        if (congruent && pos % DUMP_DIRECT_ALIGN == 0 && n >= DUMP_DIRECT_ALIGN)
          {
            if (fill > 0)
              {
                if (!flush (fill))
                  return false;
                continue;
              }
            int64_t m = n - n % DUMP_DIRECT_ALIGN;
            if (!write_at (p, m, at))
              return false;
            at += m;
            p += m;
            n -= m;
            continue;
          }
        // Into the bounce area: up to the next block when the rest can go
        // from where it is, else as much as fits.
        int64_t k = std::min (n, DUMP_BOUNCE_BYTES - fill);
        if (congruent && n >= DUMP_DIRECT_ALIGN)
          k = std::min (k, DUMP_DIRECT_ALIGN - pos % DUMP_DIRECT_ALIGN);
        memcpy (bounce + fill, p, size_t (k));
        fill += k;
        p += k;
        n -= k;
        if (fill == DUMP_BOUNCE_BYTES && !flush (fill))
          return false;
      }
    return true;
  }

  // Write what is staged and cut the file to TOTAL bytes.
  bool finish (int64_t total)
  {
    if (fill > 0)
      {
        int64_t n = fill;
        if (direct)
          {
            // The last block goes whole, padded with zeros; the cut
            // below drops the padding.
            n = (fill + DUMP_DIRECT_ALIGN - 1) / DUMP_DIRECT_ALIGN * DUMP_DIRECT_ALIGN;
            memset (bounce + fill, 0, size_t (n - fill));
          }
        if (!flush (n))
          return false;
      }
    eassert (at >= total);
    return ftruncate (fd, total) == 0;
  }

private:
  int fd;
  int flags = 0;
  bool direct = false;
  unsigned char *bounce = nullptr;
  int64_t fill = 0;
  int64_t at = 0;

  // Write the first N bytes of the bounce area at AT.
  bool flush (int64_t n)
  {
    if (!write_at (bounce, n, at))
      return false;
    at += n;
    fill = 0;
    return true;
  }

  // Write N bytes from P at file offset OFF, all of them.  A direct
  // transfer the file system refuses is done again, and every later one,
  // through the page cache.
  bool write_at (const unsigned char *p, int64_t n, int64_t off)
  {
    while (n > 0)
      {
        ssize_t k = pwrite (fd, p, size_t (std::min<int64_t> (n, INT32_MAX & ~(DUMP_DIRECT_ALIGN - 1))),
                            off);
        if (k < 0 && errno == EINTR)
          continue;
        if (k < 0 && errno == EINVAL && direct)
          {
            if (fcntl (fd, F_SETFL, flags) != 0)
              return false;
            direct = false;
            continue;
          }
        if (k < 0)
          return false;
        if (k == 0)
          {
            errno = ENOSPC;
            return false;
          }
        p += k;
        off += k;
        n -= k;
      }
    return true;
  }
};

}  // namespace

int
dump_write_segments (int fd, std::span<const dump_segment> segments, bool try_direct)
{
  dump_output out (fd, try_direct);
  int64_t total = 0;
  for (const dump_segment &s : segments)
    {
      if (s.table)
        {
          bool ok = true;
          int64_t n = 0;
          s.table->for_each_chunk ([&] (const uint32_t *words, size_t count)
                                   {
                                     if (ok)
                                       ok = out.put (reinterpret_cast<const unsigned char *> (words),
                                                     int64_t (4 * count));
                                     n += int64_t (4 * count);
                                   });
          if (!ok)
            return -1;
          eassert (n == s.n);
        }
      else if (!out.put (static_cast<const unsigned char *> (s.data), s.n))
        return -1;
      total += s.n;
    }
  if (!out.finish (total))
    return -1;
  return out.direct_p () ? DUMP_OUTPUT_DIRECT : DUMP_OUTPUT_BUFFERED;
}

// Write the whole image to FD: BUF, with the pieces in their places.
std::vector<dump_segment>
dump_writer::image_segments (void) const
{
  std::vector<dump_segment> segments;
  int32_t at = 0;
  for (const image_piece &p : pieces)
    {
      eassert (p.at >= at);
      segments.push_back ({ buf + at, p.at - at });
      segments.push_back ({ p.data, p.n, p.table });
      at = int32_t (p.at + p.n);
    }
  segments.push_back ({ buf + at, max_offset - at });
  return segments;
}

void
dump_writer::write_image (int fd, lisp_value filename) const
{
  if (dump_write_segments (fd, image_segments (), true) < 0)
    report_file_error ("Could not write to dump file", filename);
}

namespace {

// A checksum fed pieces of any length: dump_checksum takes whole blocks
// until the last piece, so the bytes of a block cut between two pieces
// wait here for the rest.
class checksum_stream
{
public:
  void
  put (const unsigned char *p, size_t n)
  {
    if (held_ > 0)
      {
        size_t k = std::min (n, dump_checksum::BLOCK - held_);
        memcpy (carry_ + held_, p, k);
        held_ += k, p += k, n -= k;
        if (held_ < dump_checksum::BLOCK)
          return;
        sum_.feed (carry_, held_);
        held_ = 0;
      }
    size_t whole = n - n % dump_checksum::BLOCK;
    sum_.feed (p, whole);
    held_ = n - whole;
    memcpy (carry_, p + whole, held_);
  }

  uint64_t
  value (void)
  {
    sum_.feed (carry_, held_);
    held_ = 0;
    return sum_.value ();
  }

private:
  dump_checksum sum_;
  unsigned char carry_[dump_checksum::BLOCK];
  size_t held_ = 0;
};

}  // namespace

void
dump_writer::emit_checksum (void)
{
  // The image's pieces in file order, as they are written: the tables are
  // decoded once, and no copy of the whole image is made.
  eassert (offset == max_offset);
  checksum_stream sum;
  for (const dump_segment &s : image_segments ())
    if (s.table)
      s.table->for_each_chunk ([&] (const uint32_t *words, size_t count)
                               {
                                 sum.put (reinterpret_cast<const unsigned char *> (words),
                                          4 * count);
                               });
    else
      sum.put (static_cast<const unsigned char *> (s.data), size_t (s.n));
  uint64_t v = sum.value ();
  memcpy (checksum_bytes, &v, sizeof checksum_bytes);
  add_piece (checksum_bytes, sizeof checksum_bytes);
}

void
dump_writer::emit_tolva_relocs (void)
{
  std::stable_sort (tolva_relocs.begin (), tolva_relocs.end (),
                    [] (const tolva_reloc_item &a, const tolva_reloc_item &b)
                    { return a.exec_offset < b.exec_offset; });
  align_piece (8);
  header.tolva_relocs.offset = offset;
  tolva_reloc_bytes.clear ();
  int32_t count = 0;
  for (size_t i = 0; i < tolva_relocs.size (); i++)
    {
      tolva_reloc_item r = tolva_relocs[i];
      // Adjacent copies whose ranges both continue each other become one.
      while (r.type == TRELOC_COPY_FROM_DUMP && i + 1 < tolva_relocs.size ())
        {
          const tolva_reloc_item &n = tolva_relocs[i + 1];
          if (n.type != TRELOC_COPY_FROM_DUMP || n.exec_offset != r.exec_offset + r.length
              || n.value != r.value + r.length || r.length + n.length >= (1 << 28))
            break;
          r.length += n.length;
          i++;
        }
      uint32_t length = 0;
      int64_t value = 0;
      switch (r.type)
        {
        case TRELOC_COPY_FROM_DUMP:
          if (r.length >= (1 << 28))
            error ("relocation copy length too large");
          length = uint32_t (r.length);
          value = int32_t (r.value);
          break;
        case TRELOC_IMMEDIATE:
          eassert (1 <= r.length && r.length <= 8);
          length = uint32_t (r.length);
          value = r.value;
          break;
        case TRELOC_DUMP_PTR:
        case TRELOC_EXEC_PTR:
          value = int32_t (r.value);
          break;
        case TRELOC_DUMP_LV:
          {
            int32_t st = state (r.object);
            if (st <= 0)
              {
                lisp_value text = Fprin1_to_string (r.object, Qnil, Qnil);
                error ("relocation target was not dumped: %s", SSDATA (text));
              }
            length = XTYPE (r.object);
            value = st;
          }
          break;
        case TRELOC_EXEC_LV:
          length = XTYPE (r.object);
          value = exec_offset (dump_exec_address (r.object));
          break;
        default:
          tolva_abort ();
        }
      unsigned char rec[16] = { 0 };
      uint32_t head = uint32_t (r.type) | length << TOLVA_RELOC_TYPE_BITS;
      memcpy (rec, &head, 4);
      memcpy (rec + 4, &r.exec_offset, 4);
      if (r.type == TRELOC_IMMEDIATE)
        memcpy (rec + 8, &value, 8);
      else
        {
          int32_t v32 = int32_t (value);
          memcpy (rec + 8, &v32, 4);
        }
      tolva_reloc_bytes.insert (tolva_reloc_bytes.end (), rec, rec + 16);
      count++;
    }
  header.tolva_relocs.count = count;
  add_piece (tolva_reloc_bytes.data (), int64_t (tolva_reloc_bytes.size ()));
}

// ---- Roots, remembered data ----

static void
dump_root_visitor (lisp_value const *root, gc_root_type type, void *data)
{
  dump_writer *w = static_cast<dump_writer *> (data);
  lisp_value value = *root;
  if (type == GC_ROOT_C_SYMBOL)
    {
      w->current_referrer = w->builtin_label;
      w->enqueue (value, 0);
      return;
    }
  if (type == GC_ROOT_STATICPRO)
    w->staticpro_table.insert (w->exec_offset (root));
  if (root == &Vinternal_interpreter_environment)
    return;
  if (w->track_referrers)
    {
      char text[64];
      snprintf (text, sizeof text, "%s @ %p", "tolva root", static_cast<const void *> (root));
      w->current_referrer = w->label_referrer (text);
    }
  w->tolva_reloc_to_lv (root, value);
}

void
dump_writer::remembered_hot_pass (void)
{
  for (int i = 0; i < nr_remembered_data; i++)
    {
      const remembered_data_entry &e = remembered_data[i];
      if (e.sz <= 0)
        {
          void *p = *static_cast<void **> (e.mem);
          if (p)
            {
              if (track_referrers)
                {
                  char text[64];
                  snprintf (text, sizeof text, "%s @ %p", "user data", e.mem);
                  current_referrer = label_referrer (text);
                }
              enqueue (dump_raw_to_lv (p, -e.sz), 0);
            }
        }
    }
  for (int i = 0; i < nr_dump_hooks; i++)
    tolva_relocs.push_back ({ TRELOC_EXEC_PTR, exec_offset (&dump_hooks[i]),
                              exec_offset (reinterpret_cast<const void *> (dump_hooks[i])), 0,
                              Qnil });
  tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (&nr_dump_hooks), nr_dump_hooks, 4,
                            Qnil });
  for (int i = 0; i < nr_dump_late_hooks; i++)
    tolva_relocs.push_back ({ TRELOC_EXEC_PTR, exec_offset (&dump_late_hooks[i]),
                              exec_offset (reinterpret_cast<const void *> (dump_late_hooks[i])),
                              0, Qnil });
  tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (&nr_dump_late_hooks),
                            nr_dump_late_hooks, 4, Qnil });
  for (int i = 0; i < nr_remembered_data; i++)
    {
      const remembered_data_entry &e = remembered_data[i];
      tolva_relocs.push_back ({ TRELOC_EXEC_PTR, exec_offset (&remembered_data[i].mem),
                                exec_offset (e.mem), 0, Qnil });
      tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (&remembered_data[i].sz), e.sz,
                                4, Qnil });
    }
  tolva_relocs.push_back ({ TRELOC_IMMEDIATE, exec_offset (&nr_remembered_data),
                            nr_remembered_data, 4, Qnil });
}

void
dump_writer::remembered_cold_pass (void)
{
  for (int i = 0; i < nr_remembered_data; i++)
    {
      const remembered_data_entry &e = remembered_data[i];
      int32_t dest = exec_offset (e.mem);
      if (e.sz > 0 && e.sz <= 8)
        {
          uint64_t value = 0;
          memcpy (&value, e.mem, e.sz);
          tolva_relocs.push_back ({ TRELOC_IMMEDIATE, dest, int64_t (value), e.sz, Qnil });
        }
      else if (e.sz > 8)
        {
          tolva_relocs.push_back ({ TRELOC_COPY_FROM_DUMP, dest, offset, e.sz, Qnil });
          write (e.mem, e.sz);
        }
      else
        {
          void *p = *static_cast<void **> (e.mem);
          if (!p)
            {
              tolva_relocs.push_back ({ TRELOC_IMMEDIATE, dest, 0, 8, Qnil });
              continue;
            }
          lisp_value v = dump_raw_to_lv (p, -e.sz);
          if (const void *exec = dump_exec_address (v))
            tolva_relocs.push_back ({ TRELOC_EXEC_PTR, dest, exec_offset (exec), 0, Qnil });
          else
            {
              int32_t st = state (v);
              if (st <= 0)
                error ("raw-pointer object not dumped?!");
              tolva_relocs.push_back ({ TRELOC_DUMP_PTR, dest, st, 0, Qnil });
            }
        }
    }
}

// ---- The primitive ----

dump_writer::~dump_writer ()
{
  if (buf)
    munmap (buf, capacity);
}

static void
dump_unwind_cleanup (void *data)
{
  dump_writer *w = static_cast<dump_writer *> (data);
  w->fd.reset ();
  // A dump that did not complete leaves the previous file alone.
  if (!w->temp_name.empty ())
    {
      unlink (w->temp_name.c_str ());
      w->temp_name.clear ();
    }
  Vpurify_flag = w->saved_purify_flag;
  Vpost_gc_hook = w->saved_post_gc_hook;
}

// Collect until a collection leaves no finalizer to run, so that what is
// dumped is what is alive.
static void
collect_until_quiet (void)
{
  for (int i = 0; i < 16; i++)
    {
      garbage_collect ();
      if (doomed_finalizers.next == &doomed_finalizers)
        break;
    }
}

DEFUN ("dump-tolva-portable", Fdump_tolva_portable, Sdump_tolva_portable, 1, 2, 0,
       doc: /* Dump current state of Tolva into dump file FILENAME.
If TRACK-REFERRERS is non-nil, keep additional debugging information
that can help track down the provenance of unsupported object types.  */)
  (lisp_value filename, lisp_value track_referrers)
{
  // The image holds the main thread's state only: another thread's
  // bindings, stacks and locks cannot be carried into it.
  if (!main_thread_p (current_thread))
    error ("This function can be called only in the main thread");
  if (other_threads_p ())
    error ("No other Lisp threads can be running when this function is called");
  if (!noninteractive_flag)
    error ("Dumping Tolva currently works only in batch mode.  "
           "If you'd like it to work interactively, please consider "
           "contributing a patch to Tolva.");
  CHECK_STRING (filename);
  check_pure_size ();
  // A dumped session should not read map files for what its build knew.
  charset_read_all_bounds ();
  collect_until_quiet ();

  specpdl_ref count = SPECPDL_INDEX ();
  filename = Fexpand_file_name (filename, Qnil);
  lisp_value encoded = encode_file_name (filename);
  std::string target (SSDATA (encoded), SBYTES (encoded));

  dump_writer w;
  w.track_referrers = !NILP (track_referrers);
  w.write_contents = w.record_starts = w.defer_cold = w.defer_copied = true;
  w.builtin_label = w.label_referrer ("built-in symbol list");
  w.saved_purify_flag = Vpurify_flag;
  w.saved_post_gc_hook = Vpost_gc_hook;
  record_unwind_protect_ptr (dump_unwind_cleanup, &w);
  // The writer keeps objects in native tables the collector cannot see.
  inhibit_garbage_collection ();
  Vpurify_flag = Qnil;
  Vpost_gc_hook = Qnil;

  // The image goes to a fresh file beside FILENAME and replaces it only
  // once it is complete.
  std::string dir = target.substr (0, target.rfind ('/') + 1);
  std::string temp = dir + ".dump-tolva-XXXXXX";
  w.fd.reset (mkostemp (temp.data (), O_CLOEXEC));
  if (!w.fd)
    report_file_error ("Opening dump output", filename);
  w.temp_name = temp;
  mode_t mask = umask (0);
  umask (mask);
  fchmod (w.fd.get (), 0666 & ~mask);

  memcpy (w.header.magic, dump_magic, 16);
  w.header.magic[0] = '!';
  memcpy (w.header.fingerprint, fingerprint, 32);
  dump_fingerprint (stderr, "Dumping fingerprint", fingerprint);
  w.write_zero (DUMP_HEADER_SIZE);

  visit_static_gc_roots (dump_root_visitor, &w);
  w.current_referrer = Qnil;

  if (charset_table && charset_table_size > 0)
    {
      w.pack = true;
      w.align (8);
      if (w.track_referrers)
        w.current_referrer = w.label_referrer ("charset_table");
      int32_t at = w.offset;
      w.dump_charset_table ();
      w.tolva_relocs.push_back ({ TRELOC_DUMP_PTR, w.exec_offset (&charset_table), at, 0, Qnil });
      w.pack = false;
      w.current_referrer = Qnil;
    }

  for (lisp_finalizer *head : { &finalizers, &doomed_finalizers })
    for (lisp_finalizer **link : { &head->prev, &head->next })
      if (*link != &finalizers && *link != &doomed_finalizers)
        {
          int32_t at = w.dump_object (make_lisp_ptr (*link, Lisp_Vectorlike));
          w.tolva_relocs.push_back ({ TRELOC_DUMP_PTR, w.exec_offset (link), at, 0, Qnil });
        }

  w.remembered_hot_pass ();

  for (int i = 0; i < staticidx; i++)
    w.tolva_relocs.push_back ({ TRELOC_EXEC_PTR, w.exec_offset (&staticvec[i]),
                                w.exec_offset (staticvec[i]), 0, Qnil });
  w.tolva_relocs.push_back ({ TRELOC_IMMEDIATE, w.exec_offset (&staticidx), staticidx, 4,
                              Qnil });

  w.drain_queue ();

  // The list of hash tables, for the loader to thaw.
  w.header.hash_list = 0;
  if (!w.hash_tables.empty ())
    {
      w.align (8);
      w.header.hash_list = w.offset;
      w.obj_offset = w.offset;
      size_t n = w.hash_tables.size ();
      std::vector<unsigned char> out (8 + 8 * n);
      int64_t size = int64_t (n);
      memcpy (out.data (), &size, 8);
      for (size_t i = 0; i < n; i++)
        w.field_lv (out.data (), int (8 + 8 * i), w.hash_tables[n - 1 - i], 1200);
      w.write (out.data (), out.size ());
      w.object_starts.push (dump_writer::dump_reloc_item::make (Lisp_Vectorlike, w.obj_offset).word);
      w.obj_offset = 0;
    }

  std::stable_sort (w.copied_queue.begin (), w.copied_queue.end (),
                    [] (lisp_value a, lisp_value b)
                    {
                      return (reinterpret_cast<uintptr_t> (dump_exec_address (a))
                              < reinterpret_cast<uintptr_t> (dump_exec_address (b)));
                    });
  for (lisp_value v : w.copied_queue)
    {
      if (!dump_builtin_symbol_p (v))
        continue;
      lisp_symbol *s = XBARE_SYMBOL (v);
      if (s->redirect == SYMBOL_FORWARDED || s->redirect == SYMBOL_LOCALIZED)
        {
          w.current_referrer = v;
          w.symbol_aux[XLI (v)] = (s->redirect == SYMBOL_FORWARDED
                                   ? w.dump_fwd (s->val.fwd) : w.dump_blv (s->val.blv));
        }
    }
  w.current_referrer = Qnil;

  w.header.discardable_start = w.offset;
  // What the tables hold so far lies below the discardable section.
  w.dump_relocs[0].checkpoint ();
  w.object_starts.checkpoint ();
  w.record_starts = false;
  w.defer_copied = false;
  for (lisp_value v : w.copied_queue)
    {
      if (SUBRP (v))
        {
          dump_subr_state (w, XSUBR (v));
          continue;
        }
      int32_t before = w.offset;
      int32_t at = w.dump_object (v);
      if (at == -6 || at <= 0)
        continue;
      (void) before;
      w.tolva_relocs.push_back ({ TRELOC_COPY_FROM_DUMP, w.exec_offset (dump_exec_address (v)),
                                  at, int64_t (w.offset - at), Qnil });
    }
  w.record_starts = true;
  int32_t discardable_end = w.offset;

  w.align (DUMP_SECTION_ALIGN);
  w.header.cold_start = w.offset;

  w.defer_cold = false;
  w.drain_cold_queue ();
  w.remembered_cold_pass ();

  w.end_heap = w.offset;
  w.apply_fixups ();
  w.offset = w.end_heap;

  w.emit_dump_relocs ();
  int32_t hot_relocs = w.hot_relocs, discardable_relocs = w.discardable_relocs;
  w.emit_object_starts ();

  w.emit_tolva_relocs ();

  w.header.magic[0] = 'D';
  w.put_at (0, &w.header, DUMP_HEADER_SIZE);
  w.emit_checksum ();
  w.write_image (w.fd.get (), filename);
  // A failed fsync leaves the descriptor held; the unwind closes it.
  if (fsync (w.fd.get ()) != 0 || w.fd.close () != 0)
    report_file_error ("Could not write to dump file", filename);
  if (rename (w.temp_name.c_str (), target.c_str ()) != 0)
    report_file_error ("Could not write to dump file", filename);
  w.temp_name.clear ();

  fprintf (stderr,
           "Dump complete\nByte counts: header=%d hot=%d discardable=%d cold=%d\n"
           "Reloc counts: hot=%d discardable=%d\n",
           DUMP_HEADER_SIZE, w.header.discardable_start - DUMP_HEADER_SIZE,
           discardable_end - w.header.discardable_start, w.max_offset - w.header.cold_start,
           hot_relocs, discardable_relocs);
  unbind_to (count, Qnil);
  return Qnil;
}

DEFUN ("dump-tolva-portable--sort-predicate", Fdump_tolva_portable__sort_predicate,
       Sdump_tolva_portable__sort_predicate, 2, 2, 0,
       doc: /* Internal relocation sorting function.  */)
  (lisp_value a, lisp_value b)
{
  lisp_value x = Fcar (Fcdr (a)), y = Fcar (Fcdr (b));
  CHECK_INTEGER (x);
  CHECK_INTEGER (y);
  int32_t xa = FIXNUMP (x) ? int32_t (XFIXNUM (x)) : 0;
  int32_t yb = FIXNUMP (y) ? int32_t (XFIXNUM (y)) : 0;
  return xa < yb ? Qt : Qnil;
}

DEFUN ("dump-tolva-portable--sort-predicate-copied",
       Fdump_tolva_portable__sort_predicate_copied,
       Sdump_tolva_portable__sort_predicate_copied, 2, 2, 0,
       doc: /* Internal relocation sorting function.  */)
  (lisp_value a, lisp_value b)
{
  return (reinterpret_cast<uintptr_t> (dump_exec_address (a))
          < reinterpret_cast<uintptr_t> (dump_exec_address (b)) ? Qt : Qnil);
}

void
syms_of_pdumper (void)
{
  defsubr (&Sdump_tolva_portable);
  defsubr (&Sdump_tolva_portable__sort_predicate);
  defsubr (&Sdump_tolva_portable__sort_predicate_copied);
  defsubr (&Spdumper_stats);
  DEFSYM (Qdumped_with_pdumper, "dumped-with-pdumper");
  DEFSYM (Qload_time, "load-time");
  DEFSYM (Qdump_file_name, "dump-file-name");

  DEFVAR_LISP ("pdumper-fingerprint", Vpdumper_fingerprint,
               doc: /* The fingerprint of this build, as a string of hex digits.  */);
  char hex[65];
  for (int i = 0; i < 32; i++)
    snprintf (hex + 2 * i, 3, "%02x", fingerprint[i]);
  Vpdumper_fingerprint = make_unibyte_string (hex, 64);
}
