// The dump writer's state, shared by the driver (pdumper_write.cpp) and the
// per-type encoders (pdumper_encode.cpp).
#pragma once

#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lisp_objects/pdumper.h"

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

enum fixup_type : int
{
  FIXUP_LISP = 0,
  FIXUP_LISP_RAW = 1,
  FIXUP_DUMP_PTR = 2,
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

bool dump_builtin_symbol_p (lisp_value v);
bool dump_self_representing_p (lisp_value v);
// The record in the executable that V's dumped copy restores, or null.
const void *dump_exec_address (lisp_value v);
lisp_value dump_raw_to_lv (const void *p, int tag);
[[noreturn]] void error_unsupported_dump_object (dump_writer *w, lisp_value v, const char *what);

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
  int fd = -1;
  std::string temp_name;
  lisp_value saved_purify_flag = Qnil, saved_post_gc_hook = Qnil;

  bool write_contents = false, record_starts = false, pack = false;
  bool defer_cold = false, defer_copied = false;

  // Per object: its state (> 0 its offset; -1 queued; -2 cold; -5 copied)
  // and, while queued, its sequence number and latest links.
  struct link_pair
  {
    int32_t basis;
    int16_t weight;
  };
  struct obj_info
  {
    static constexpr int MAX_PAIRS = 3;
    int32_t state = 0;
    int32_t seq = 0;
    int32_t npairs = 0;
    link_pair pairs[MAX_PAIRS];
  };
  // Entries are never removed, so they come from one growing pool that is
  // released with the writer.
  std::pmr::monotonic_buffer_resource object_pool;
  std::pmr::unordered_map<intptr_t, obj_info> objects { &object_pool };
  struct queue_entry
  {
    lisp_value object;
    int32_t seq;
  };
  // Each list's head is its last element.
  std::vector<queue_entry> zero_weight, normal_weight, strong_weight;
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
  struct cold_item
  {
    cold_op op;
    lisp_value object;
    int32_t field;    // the dump offset of the pointer to fill in
    int32_t index;    // charset index
  };
  std::vector<cold_item> cold_queue;
  struct dump_reloc_item
  {
    int kind;
    int32_t at;
  };
  std::vector<dump_reloc_item> dump_relocs[3];
  std::vector<dump_reloc_item> object_starts;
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

  ~dump_writer ();

  // Output.
  void reserve (int64_t end);
  void write (const void *data, int64_t n);
  void write_zero (int64_t n);
  void align (int alignment);
  void align_object (void);
  void put_at (int32_t at, const void *data, int n);
  int32_t exec_offset (const void *p);

  // Objects and the queue.
  int32_t state (lisp_value v);
  void note_referrer (lisp_value v);
  lisp_value label_referrer (std::string text);
  void enqueue (lisp_value v, int weight);
  float score (const obj_info &info);
  obj_info *live_head (std::vector<queue_entry> &list);
  void drain_queue (void);
  void forget_queued (lisp_value v);
  int32_t dump_object (lisp_value v);

  // Fields of the record at obj_offset, built in OUT.
  void field_lv (unsigned char *out, int field, lisp_value v, int weight);
  void field_raw (unsigned char *out, int field, const void *p, int tag, int weight);
  void field_exec_ptr (unsigned char *out, int field, const void *p);
  void fixup_dump_ptr (int field, int32_t target);
  void tolva_reloc_to_lv (const lisp_value *var, lisp_value value);

  // Encoders (pdumper_encode.cpp).
  int32_t encode_object (lisp_value v);
  int32_t begin_record (void);
  int32_t finish_record (const unsigned char *out, int64_t n);
  int32_t dump_fwd (const lisp_fwd *fwd);
  int32_t dump_blv (const buffer_local_binding *blv);
  int32_t dump_interval_tree (const struct interval *root, int32_t parent_offset);
  int32_t dump_interval_node (const struct itree_node *node);
  void dump_charset_table (void);

  // The rest of the file.
  void drain_cold_queue (void);
  void remembered_hot_pass (void);
  void remembered_cold_pass (void);
  void apply_fixups (void);
  void emit_dump_reloc (int kind, int32_t at);
  void emit_tolva_relocs (void);
};
