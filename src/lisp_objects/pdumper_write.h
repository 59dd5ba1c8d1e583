// The dump writer's state, shared by the driver (pdumper_write.cpp) and the
// per-type encoders (pdumper_encode.cpp).
#pragma once

#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <sys/mman.h>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lisp_objects/dump_checksum.h"
#include "lisp_objects/pdumper.h"
#include "portability/unique_fd.h"

struct dump_table_ref
{
  int32_t offset;
  int32_t count;
};

struct dump_header
{
  char magic[16];
  unsigned char fingerprint[32];
  dump_table_ref dump_relocs[3];
  dump_table_ref object_starts;
  dump_table_ref tolva_relocs;
  int32_t discardable_start;
  int32_t cold_start;
  int32_t hash_list;
};
static_assert (sizeof (dump_header) == 100);

// A word of the dump relocation and object start tables: the kind in the
// top five bits, the offset in words of four bytes below.
constexpr int DUMP_RELOC_OFFSET_BITS = 27;
constexpr uint32_t DUMP_RELOC_OFFSET_MASK = (uint32_t (1) << DUMP_RELOC_OFFSET_BITS) - 1;

inline int
reloc_kind (uint32_t word)
{
  return int (word >> DUMP_RELOC_OFFSET_BITS);
}

inline int64_t
reloc_offset (uint32_t word)
{
  return int64_t (word & DUMP_RELOC_OFFSET_MASK) * 4;
}

// The first word of a record of the executable's relocations: the type in
// the low bits, the length or tag above them.
constexpr int TOLVA_RELOC_TYPE_BITS = 3;

// A word filled in once the cold section is written.
enum fixup_type : int
{
  FIXUP_BIGNUM_DATA = 3,
};

enum cold_op : int
{
  COLD_OBJECT = 0,
  COLD_STRING_DATA = 1,
  COLD_CHARSET_MASK = 2,
  COLD_BUFFER_TEXT = 3,
  COLD_BIGNUM_LIMBS = 4,
};

struct dump_writer;

// ---- Writing the file ----

class dump_word_table;

// Bytes of the file, in order: N bytes at DATA, or the words of TABLE.
struct dump_segment
{
  const void *data;
  int64_t n;
  const dump_word_table *table = nullptr;
};

// How dump_write_segments reached the file.
enum : int
{
  DUMP_OUTPUT_BUFFERED = 0,
  DUMP_OUTPUT_DIRECT = 1,
};

// Write SEGMENTS one after another from the start of FD, a fresh regular
// file, and cut it to their total length.  With TRY_DIRECT the bytes go to
// the device without filling the page cache, when the file system allows:
// this process never reads them back, and a large image would otherwise
// take as much fresh memory again in the cache.  Returns the way taken, or
// -1 with errno set when a write fails (a full disk among them).
int dump_write_segments (int fd, std::span<const dump_segment> segments, bool try_direct);

bool dump_builtin_symbol_p (lisp_value v);
bool dump_self_representing_p (lisp_value v);
// The record in the executable that V's dumped copy restores, or null.
const void *dump_exec_address (lisp_value v);
lisp_value dump_raw_to_lv (const void *p, int tag);
[[noreturn]] void error_unsupported_dump_object (dump_writer *w, lisp_value v, const char *what);

// ---- Growing arrays ----

// Anonymous memory for the writer's large tables: a fresh mapping of BYTES
// when OLD is null, else OLD (of OLD_BYTES) grown to BYTES, in place or
// moved by remapping (nothing is copied); null when the system has no room.
// Large mappings are aligned for huge pages and ask for them: the writer
// touches every page it asks for, and a fault per 4 KiB costs more than the
// clearing itself.
void *dump_map_grow (void *old, size_t old_bytes, size_t bytes);

// x86-64's transparent huge page.
constexpr size_t DUMP_HUGE_PAGE_BYTES = size_t (2) << 20;

// A fresh private anonymous mapping of BYTES aligned on a huge page, with
// EXTRA_FLAGS; null when the system has no room.
void *dump_map_huge_aligned (size_t bytes, int extra_flags);

// A growing array of plain records in a mapping of its own: it grows by
// remapping (the kernel moves the pages, nothing is copied), and pages it
// never reaches are never made.  The writer's long lists (relocations,
// object starts, the queue) reach millions of entries on a large world.
template <typename T>
class dump_array
{
  static_assert (std::is_trivially_copyable_v<T>);

public:
  dump_array () = default;
  dump_array (const dump_array &) = delete;
  dump_array &operator= (const dump_array &) = delete;
  ~dump_array ()
  {
    if (items)
      munmap (items, mapped);
  }

  size_t size () const { return count; }
  bool empty () const { return count == 0; }
  T *begin () { return items; }
  T *end () { return items + count; }
  const T *begin () const { return items; }
  const T *end () const { return items + count; }
  T &operator[] (size_t i) { return items[i]; }
  const T &operator[] (size_t i) const { return items[i]; }
  T &back () { return items[count - 1]; }
  const T &back () const { return items[count - 1]; }
  void pop_back () { count--; }
  void clear () { count = 0; }
  void push_back (const T &x)
  {
    if (count == capacity) [[unlikely]]
      grow ();
    items[count++] = x;
  }
  // Room for N more items at the end, which COMMIT then counts in.
  T *room (size_t n)
  {
    while (capacity - count < n) [[unlikely]]
      grow ();
    return items + count;
  }
  void commit (size_t n) { count += n; }
  operator std::span<const T> () const { return { items, count }; }

private:
  T *items = nullptr;
  size_t count = 0, capacity = 0;
  size_t mapped = 0;   // bytes

  void grow ()
  {
    // Doubling from 64 KiB, whatever the record size: most lists stay
    // short, and a huge page costs its whole 2 MiB on first touch.  From
    // 2 MiB on the array grows in huge pages.
    size_t bytes = mapped ? 2 * mapped : size_t (64) << 10;
    void *p = dump_map_grow (items, mapped, bytes);
    if (!p)
      memory_full (bytes);
    items = static_cast<T *> (p);
    mapped = bytes;
    capacity = bytes / sizeof (T);
  }
};

// ---- Tables of words ----

// A table of relocation or object start words (as laid out by reloc_kind
// and reloc_offset).  Words mostly arrive in the order of their offsets,
// millions of them on a large world, and neighbours differ little: those
// are kept as a stream of differences, one byte for a word of the same
// kind up to 127 words after the previous one, two bytes for another kind
// up to 255 words on, five bytes else.  Words that arrive out of order are
// kept aside; the file gets all of them in the order of their offsets,
// equal offsets in the order they arrived.
class dump_word_table
{
public:
  dump_word_table () = default;
  dump_word_table (const dump_word_table &) = delete;
  dump_word_table &operator= (const dump_word_table &) = delete;

  size_t size () const { return in_order + outliers.size (); }

  void push (uint32_t word)
  {
    // The common case, inline: the same kind a few words on.  (An offset
    // below the last one makes DELTA wrap, far out of range.)
    uint32_t delta = (word & DUMP_RELOC_OFFSET_MASK) - (last & DUMP_RELOC_OFFSET_MASK);
    if ((word ^ last) >> DUMP_RELOC_OFFSET_BITS == 0 && delta - 1 < 127) [[likely]]
      {
        stream.push_back (static_cast<unsigned char> (delta));
        last = word;
        in_order++;
        return;
      }
    push_other (word);
  }

  // Put the words that came out of order in order of their offsets.
  void sort_outliers ();

  // The number of words whose offset is below AT (in bytes).
  size_t count_below (int64_t at) const;

  // Call SINK (words, count) on the words in file order, a chunk at a time.
  // The outliers must be sorted.
  template <typename Sink>
  void
  for_each_chunk (Sink &&sink) const
  {
    eassert (sorted);
    uint32_t chunk[4096];
    size_t n = 0;
    auto put = [&] (uint32_t word)
    {
      chunk[n++] = word;
      if (n == std::size (chunk)) [[unlikely]]
        {
          sink (static_cast<const uint32_t *> (chunk), n);
          n = 0;
        }
    };
    const uint32_t *o = outliers.begin (), *o_end = outliers.end ();
    auto outlier_at = [&] { return o < o_end ? *o & DUMP_RELOC_OFFSET_MASK : UINT32_MAX; };
    uint32_t next_outlier = outlier_at ();
    decode (stream_mark (), [&] (uint32_t word)
            {
              // Equal offsets: the word in order arrived first.
              while (next_outlier < (word & DUMP_RELOC_OFFSET_MASK)) [[unlikely]]
                {
                  put (*o++);
                  next_outlier = outlier_at ();
                }
              put (word);
              return true;
            });
    while (o < o_end)
      put (*o++);
    if (n > 0)
      sink (static_cast<const uint32_t *> (chunk), n);
  }

  // Remember where the stream is: counting the words below an offset past
  // every word so far starts from here.
  void checkpoint ()
  {
    mark = { stream.size (), in_order, last };
  }

  // Every word, the ones in order first.
  std::vector<uint32_t> words () const;

private:
  dump_array<unsigned char> stream;
  dump_array<uint32_t> outliers;
  size_t in_order = 0;
  uint32_t last = 0;
  bool sorted = true;
  struct stream_mark
  {
    size_t bytes = 0, words = 0;
    uint32_t last = 0;
  } mark;

  void push_other (uint32_t word);

  // Decode the word at P that is not one byte, after WORD; return the
  // position after it.
  static const unsigned char *decode_long (const unsigned char *p, uint32_t *word)
  {
    unsigned char b = *p++;
    if (b == 0)
      {
        *word = uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16
                | uint32_t (p[3]) << 24;
        return p + 4;
      }
    uint32_t at = (*word & DUMP_RELOC_OFFSET_MASK) + *p++;
    *word = uint32_t (b & 0x1f) << DUMP_RELOC_OFFSET_BITS | at;
    return p;
  }

  // Call F on the words of the stream in order, from the mark FROM on,
  // until it returns false.
  template <typename F>
  void
  decode (const stream_mark &from, F &&f) const
  {
    const unsigned char *p = stream.begin () + from.bytes, *end = stream.end ();
    uint32_t word = from.last;
    while (p < end)
      {
        if (*p - 1u < 127u)
          word += *p++;
        else
          p = decode_long (p, &word);
        if (!f (word))
          return;
      }
  }
};

// ---- Per-object slots ----

// The address of V's record (built-in symbols included).
inline const void *
dump_object_address (lisp_value v)
{
  return (XTYPE (v) == Lisp_Symbol ? static_cast<const void *> (XBARE_SYMBOL (v))
                                   : XUNTAG (v, XTYPE (v)));
}

// What the writer knows of one object: its state (> 0 its offset; 0 unseen;
// -1 seen, not queued; -2 cold; -5 copied; <= QUEUED_STATE queued, naming
// its queue entry or record) and the chain of fields that wait for its
// offset: each waiting field holds the offset of the next one (0 ends the
// chain), so no list of pending fields is kept beside the image.
struct dump_obj_slot
{
  int32_t state;
  int32_t chain;
};

// The slots, found from an object's address without hashing each object.
// The address space is cut into 32 KiB pages (the allocator's cons and
// float blocks are pages of their own), and a page holding a dumped object
// of some type gets an array of slots for that type, one per granule of 16
// bytes (conses, strings and symbols are at least that long, so no two of
// a type start in the same granule) or 8 bytes (floats, and vector-likes:
// an empty vector of the dump image is one word).  The arrays come from
// large anonymous mappings, so the kernel hands them over already zeroed.
class dump_object_table
{
public:
  dump_object_table () = default;
  dump_object_table (const dump_object_table &) = delete;
  dump_object_table &operator= (const dump_object_table &) = delete;
  ~dump_object_table ();

  // The slot of the object V, made (zeroed) on first use.
  dump_obj_slot *slot (lisp_value v)
  {
    int tag = XTYPE (v);
    uintptr_t a = reinterpret_cast<uintptr_t> (dump_object_address (v));
    uintptr_t key = (a >> PAGE_SHIFT) << 3 | uintptr_t (tag);
    int shift = granule_shift (tag);
    if (key != last_key[tag])
      {
        last_chunk[tag] = find_chunk (key, PAGE_BYTES >> shift);
        last_key[tag] = key;
      }
    return last_chunk[tag] + ((a & (PAGE_BYTES - 1)) >> shift);
  }

private:
  static constexpr int PAGE_SHIFT = 15;
  static constexpr uintptr_t PAGE_BYTES = uintptr_t (1) << PAGE_SHIFT;
  // Slots per mapping: 8 MiB of them each.
  static constexpr size_t ARENA_SLOTS = (size_t (8) << 20) / sizeof (dump_obj_slot);

  static int granule_shift (int tag)
  {
    return tag == Lisp_Float || tag == Lisp_Vectorlike ? 3 : 4;
  }

  struct dir_entry
  {
    uintptr_t key_plus_1;   // 0: empty
    dump_obj_slot *chunk;
  };
  std::vector<dir_entry> dir;
  size_t dir_used = 0;
  std::vector<std::pair<void *, size_t>> arenas;
  dump_obj_slot *arena_next = nullptr;
  size_t arena_left = 0;
  // The last page looked up, per type.
  uintptr_t last_key[8] = { UINTPTR_MAX, UINTPTR_MAX, UINTPTR_MAX, UINTPTR_MAX,
                            UINTPTR_MAX, UINTPTR_MAX, UINTPTR_MAX, UINTPTR_MAX };
  dump_obj_slot *last_chunk[8] = {};

  dump_obj_slot *find_chunk (uintptr_t key, size_t nslots);
  void grow_directory (void);
};

// Link weights.
constexpr int WEIGHT_NONE = 0;
constexpr int WEIGHT_NORMAL = 1000;
constexpr int WEIGHT_STRONG = 1200;

struct dump_writer
{
  dump_header header {};
  unsigned char *buf = nullptr;
  size_t capacity = 0;
  int32_t offset = 0;
  int32_t max_offset = 0;
  int32_t obj_offset = 0;
  int32_t end_heap = 0;
  unique_fd fd;
  std::string temp_name;
  lisp_value saved_purify_flag = Qnil, saved_post_gc_hook = Qnil;

  bool write_contents = false, record_starts = false, pack = false;
  bool defer_cold = false, defer_copied = false;

  using obj_slot = dump_obj_slot;
  static constexpr int32_t QUEUED_STATE = -16;
  dump_object_table objects;
  int64_t waiting_chains = 0;

  // While queued: the sequence number and latest links.  A link is the
  // offset it was made at, complemented when it is strong (a weighted
  // link is normal or strong).
  struct queue_info
  {
    static constexpr int MAX_PAIRS = 3;
    int32_t seq : 30;
    uint32_t npairs : 2;
    int32_t links[MAX_PAIRS];

    static int32_t link (int32_t basis, int weight)
    {
      eassert (basis >= 0 && (weight == WEIGHT_NORMAL || weight == WEIGHT_STRONG));
      return weight == WEIGHT_STRONG ? ~basis : basis;
    }
    static int32_t basis (int32_t link) { return link < 0 ? ~link : link; }
    static int weight (int32_t link) { return link < 0 ? WEIGHT_STRONG : WEIGHT_NORMAL; }
  };
  static_assert (sizeof (queue_info) == 16);
  // An object in one of the three lists, with its first link (in the
  // normal and strong lists).
  struct queue_entry
  {
    lisp_value object;
    int32_t seq;
    int32_t link;
  };
  static_assert (sizeof (queue_entry) == 16);
  // Each list's head is its last element.
  dump_array<queue_entry> zero_weight, normal_weight, strong_weight;
  // Up to a million objects wait in the queue of a large world, most of
  // them linked once: the state of a queued object names its entry (list
  // and index) until a second link gives it a record of its own here.
  enum queue_where : int32_t
  {
    QUEUE_RECORD = 0,
    QUEUE_ZERO = 1,
    QUEUE_NORMAL = 2,
    QUEUE_STRONG = 3,
  };
  static constexpr int QUEUE_WHERE_SHIFT = 29;
  static constexpr int32_t QUEUE_INDEX_MASK = (int32_t (1) << QUEUE_WHERE_SHIFT) - 1;
  // Sequence numbers, and with them the indexes of entries and records,
  // stay below SEQ_LIMIT, so that every queued state fits: there are
  // fewer objects than 8-byte words in an image.
  static constexpr int32_t SEQ_LIMIT = QUEUE_INDEX_MASK + 1 + QUEUED_STATE;
  static int32_t queued_state (queue_where where, int32_t index)
  {
    eassert (0 <= index && index < SEQ_LIMIT);
    return QUEUED_STATE - (where << QUEUE_WHERE_SHIFT | index);
  }
  static queue_where state_where (int32_t state)
  {
    return queue_where ((QUEUED_STATE - state) >> QUEUE_WHERE_SHIFT);
  }
  static int32_t state_index (int32_t state) { return (QUEUED_STATE - state) & QUEUE_INDEX_MASK; }
  dump_array<queue_entry> &queue_list (queue_where where)
  {
    return (where == QUEUE_STRONG ? strong_weight : where == QUEUE_NORMAL ? normal_weight
            : zero_weight);
  }
  // Records of objects that left the queue are reused: they are chained
  // through their SEQ fields from FREE_QUEUE_INFO (-1 ends the chain).
  dump_array<queue_info> queue_infos;
  int32_t free_queue_info = -1;
  int32_t next_sequence = 1;
  int64_t queued = 0;

  bool track_referrers = false;
  // Referrers are objects, or fixnums indexing `labels'.
  std::unordered_map<intptr_t, std::vector<lisp_value>> referrers;
  std::vector<std::string> labels;
  lisp_value current_referrer = Qnil;
  lisp_value builtin_label = Qnil;

  struct fixup
  {
    fixup_type type;
    int32_t at;
    lisp_value object;
    int32_t target = 0;
  };
  std::vector<fixup> fixups;
  std::unordered_set<int32_t> staticpro_table;
  std::unordered_map<intptr_t, int32_t> symbol_aux;
  std::vector<lisp_value> copied_queue;
  // A hundred thousand strings put their data in the cold section of a
  // large world: the record is kept small.
  struct cold_item
  {
    lisp_value object;
    int32_t field;         // the dump offset of the pointer to fill in
    uint32_t op : 4;       // a cold_op
    uint32_t index : 28;   // charset index
  };
  static_assert (sizeof (cold_item) == 16);
  dump_array<cold_item> cold_queue;
  // A relocation or an object start as its table word.
  struct dump_reloc_item
  {
    uint32_t word;
    // Signals when AT cannot be expressed.
    static dump_reloc_item make (int kind, int32_t at);
    int kind () const { return reloc_kind (word); }
    int32_t at () const { return int32_t (reloc_offset (word)); }
  };
  dump_word_table dump_relocs[3];
  dump_word_table object_starts;
  struct tolva_reloc_item
  {
    int type;
    int32_t exec_offset;
    int64_t value;
    int64_t length;
    lisp_value object;
  };
  std::vector<tolva_reloc_item> tolva_relocs;
  std::unordered_map<intptr_t, std::pair<int32_t, int32_t>> bignum_data;
  std::vector<lisp_value> hash_tables;
  int32_t hot_relocs = 0, discardable_relocs = 0;
  // Parts of the file that are not in BUF (the long tables, written from
  // where they were built), in order; BUF has no data there.
  struct image_piece
  {
    int32_t at;
    const void *data;
    int64_t n;
    const dump_word_table *table = nullptr;   // instead of DATA
  };
  std::vector<image_piece> pieces;
  // The records of the executable's relocations, a piece of the file.
  std::vector<unsigned char> tolva_reloc_bytes;
  // The checksum of everything before it, the file's last piece.
  unsigned char checksum_bytes[DUMP_CHECKSUM_SIZE] = {};

  ~dump_writer ();

  // Output.
  void reserve (int64_t end)
  {
    if (end > int64_t (capacity)) [[unlikely]]
      grow (end);
  }
  void grow (int64_t end);
  void write (const void *data, int64_t n);
  void write_zero (int64_t n);
  void align (int alignment);
  void align_object (void);
  void put_at (int32_t at, const void *data, int n);
  int32_t exec_offset (const void *p);

  // Objects and the queue.
  obj_slot *slot_of (lisp_value v) { return objects.slot (v); }
  int32_t state (lisp_value v) { return slot_of (v)->state; }
  void note_referrer (lisp_value v);
  lisp_value label_referrer (std::string text);
  void enqueue (lisp_value v, int weight);
  void enqueue_slot (obj_slot *slot, lisp_value v, int weight);
  float score (const queue_info &info);
  float score_links (const int32_t *links, int n);
  float head_score (const queue_entry &head, int32_t state);
  static constexpr int32_t SCORE_CACHE_DISTANCES = 1 << 16;
  std::unique_ptr<float[]> score_cache;
  // The links of the queued object whose state is STATE.
  queue_info queued_links (int32_t state);
  const queue_entry *live_head (queue_where where, int32_t *state);
  void drain_queue (void);
  void forget_queued (obj_slot *slot);
  void set_dumped (obj_slot *slot, int32_t at);
  int32_t dump_object (lisp_value v);

  // Relocations of the image, and dump pointers to records already written.
  void add_dump_reloc (int kind, int32_t at)
  {
    dump_relocs[0].push (dump_reloc_item::make (kind, at).word);
  }
  void patch_dump_ptr (int32_t at, int32_t target);

  // Fields of the record at obj_offset, built in OUT.
  void field_lv (unsigned char *out, int field, lisp_value v, int weight);
  void field_raw (unsigned char *out, int field, const void *p, int tag, int weight);
  void field_exec_ptr (unsigned char *out, int field, const void *p);
  int64_t link_field (int32_t at, lisp_value v, obj_slot *slot, bool raw);
  void tolva_reloc_to_lv (const lisp_value *var, lisp_value value);

  // Encoders (pdumper_encode.cpp).
  int32_t encode_object (lisp_value v);
  int32_t begin_record (void);
  int32_t finish_record (const unsigned char *out, int64_t n);
  int32_t dump_fwd (const lisp_fwd *fwd);
  int32_t dump_blv (const buffer_local_binding *blv);
  int32_t dump_interval_tree (const struct interval *root);
  int32_t dump_interval_node (const struct itree_node *node);
  void dump_charset_table (void);

  // The rest of the file.
  void drain_cold_queue (void);
  void remembered_hot_pass (void);
  void remembered_cold_pass (void);
  void apply_fixups (void);
  void emit_dump_reloc (int kind, int32_t at);
  void emit_dump_relocs (void);
  void emit_object_starts (void);
  void emit_table (dump_word_table &table, dump_table_ref *ref);
  void add_piece (const void *data, int64_t n, const dump_word_table *table = nullptr);
  void align_piece (int alignment);
  // The file's bytes in order, as pieces of the buffer and tables.
  std::vector<dump_segment> image_segments (void) const;
  void write_image (int fd, lisp_value filename) const;
  void emit_tolva_relocs (void);
  // Append the checksum of the image so far; nothing may follow it.
  void emit_checksum (void);
};
