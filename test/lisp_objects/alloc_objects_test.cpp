// Constructors of conses, vectors, records, closures, bool vectors and the
// other records, with their charges and block placement.

#include <algorithm>
#include <string>
#include <vector>

#include "lisp_objects/alloc.h"
#include "lisp_test.h"

namespace {

// Copies SBYTES bytes rather than stopping at the first zero byte, so byte code and strings with
// embedded zeros compare whole. A multibyte string gives its encoded bytes, not its characters.
std::string
lisp_str (lisp_value s)
{
  return std::string (SSDATA (s), SBYTES (s));
}

// The message of an `error' signal caught by catch_signal, or "".
std::string
error_signal_message (lisp_value err)
{
  // Each test guards the accessor after it: XCAR and XCDR are applied only to something already
  // known to be a cons. Nil, which catch_signal gives when nothing was signalled, falls through to
  // "", and so does an error of another kind, so callers expecting success must also check the
  // result itself.
  if (CONSP (err) && EQ (XCAR (err), Qerror) && CONSP (XCDR (err))
      && STRINGP (XCAR (XCDR (err))))
    return lisp_str (XCAR (XCDR (err)));
  return "";
}

// Whether ERR is (wrong-type-argument PREDICATE ...).
bool
wrong_type_p (lisp_value err, lisp_value predicate)
{
  // Only the symbol and the predicate are compared; the offending value further down the list is
  // ignored.
  return CONSP (err) && EQ (XCAR (err), Qwrong_type_argument) && CONSP (XCDR (err))
         && EQ (XCAR (XCDR (err)), predicate);
}

// The type under which the block holding P is registered. mem_find answers with the sentinel mem_z
// for an address in no registered block, and that is folded into MEM_TYPE_NON_LISP, so this result
// alone can't tell an unregistered address from a block registered with that type.
mem_type
block_type_of (const void *p)
{
  mem_node *m = mem_find (const_cast<void *> (p));
  return m == mem_z ? MEM_TYPE_NON_LISP : m->type;
}

}  // namespace

TEST (Conses, ChargeCountAndReuseAfterFree)
{
  int64_t budget = consing_until_gc;
  intmax_t consed = cons_cells_consed;
  lisp_value c = Fcons (make_fixnum (1), make_fixnum (2));
  // The budget counts down as memory is handed out: a cons costs 16 bytes, 8 for the car and 8 for
  // the cdr.
  EXPECT_EQ (budget - consing_until_gc, 16);
  EXPECT_EQ (cons_cells_consed - consed, 1);
  EXPECT_EQ (XFIXNUM (XCAR (c)), 1);
  EXPECT_EQ (XFIXNUM (XCDR (c)), 2);
  EXPECT_EQ (block_type_of (XCONS (c)), MEM_TYPE_CONS);

  // A freed cons gives its bytes back and is the next one handed out.
  budget = consing_until_gc;
  // From here on C may only be used for its address. The budget is read again just before, so that
  // the 16 bytes given back are measured apart from the 16 charged above.
  free_cons (XCONS (c));
  EXPECT_EQ (consing_until_gc - budget, 16);
  // The block is still registered, but the cell in it no longer counts as a live object.
  EXPECT_TRUE (NILP (live_object_at (XCONS (c), false)));
  lisp_value d = Fcons (Qt, Qnil);
  // Holds only while no other cons is made between free_cons and this Fcons, since the cell freed
  // last is the first to be reused.
  EXPECT_EQ (XCONS (d), XCONS (c));
}

TEST (Conses, ManyBlocksStayDistinctAndLive)
{
  // More than two blocks' worth, so that new aligned blocks are taken.
  std::vector<lisp_value> cells;
  // Each car holds its own index, and all are checked after the last cell is made: if two cells
  // shared memory, the later store would have overwritten the earlier number.
  for (int i = 0; i < 3 * CONS_BLOCK_SIZE; i++)
    cells.push_back (Fcons (make_fixnum (i), Qnil));
  for (int i = 0; i < int (cells.size ()); i++)
    {
      ASSERT_EQ (XFIXNUM (XCAR (cells[i])), i);
      ASSERT_EQ (reinterpret_cast<uintptr_t> (XCONS (cells[i])) % 16, 0u);
      ASSERT_EQ (live_object_at (XCONS (cells[i]), false), cells[i]);
    }
  // Cells of one block share the block's 32 KiB-aligned base.  The cells
  // may come from blocks that earlier collections kept free, not only from
  // the newest block.
  for (lisp_value cell : cells)
    {
      // A round trip from the cell's address to its block and index and back to the same address;
      // a wrong base or index would land on another cell.
      lisp_cons *c = XCONS (cell);
      ASSERT_EQ (&cons_block_of (c)->conses[cons_index (c)], c);
    }
}

TEST (Conses, ListConstructors)
{
  lisp_value args[] = { make_fixnum (1), make_fixnum (2), make_fixnum (3) };
  lisp_value l = Flist (3, args);
  EXPECT_EQ (XFIXNUM (XCAR (l)), 1);
  EXPECT_EQ (XFIXNUM (XCAR (XCDR (XCDR (l)))), 3);
  EXPECT_TRUE (NILP (XCDR (XCDR (XCDR (l)))));
  EXPECT_TRUE (NILP (Flist (0, args)));

  lisp_value n = listn (4, make_fixnum (10), make_fixnum (11), make_fixnum (12),
                        make_fixnum (13));
  // Serves as both the next value and a count: it starts at 10 and must end at 14, so a list cut
  // short fails the last check even though each car it had was right.
  intmax_t expected = 10;
  for (lisp_value t = n; CONSP (t); t = XCDR (t))
    EXPECT_EQ (XFIXNUM (XCAR (t)), expected++);
  EXPECT_EQ (expected, 14);

  lisp_value m = Fmake_list (make_fixnum (70000), Qt);
  intmax_t len = 0;
  for (lisp_value t = m; CONSP (t); t = XCDR (t))
    len++;
  EXPECT_EQ (len, 70000);
  EXPECT_TRUE (NILP (Fmake_list (make_fixnum (0), Qt)));
  EXPECT_TRUE (wrong_type_p (catch_signal ([] { Fmake_list (make_fixnum (-1), Qt); }),
                             Qwholenump));
}

TEST (Floats, ValueChargeAndBlock)
{
  int64_t budget = consing_until_gc;
  lisp_value f = make_float (2.5);
  // A float is charged 8 bytes, just its double, with no header.
  EXPECT_EQ (budget - consing_until_gc, 8);
  EXPECT_EQ (XFLOAT_DATA (f), 2.5);
  EXPECT_EQ (block_type_of (XFLOAT (f)), MEM_TYPE_FLOAT);
  EXPECT_EQ (float_block_of (XFLOAT (f)), float_block);
}

TEST (Intervals, FreshAndZeroed)
{
  intmax_t before = intervals_consed;
  // Up links have two readings, a parent node or an owning object, and a new node must show
  // neither.
  interval *i = make_interval ();
  EXPECT_EQ (intervals_consed - before, 1);
  EXPECT_EQ (i->left (), nullptr);
  EXPECT_EQ (i->right (), nullptr);
  EXPECT_EQ (interval_up_node (i), nullptr);
  EXPECT_FALSE (interval_has_object (i));
  EXPECT_FALSE (interval_mark_bit (i));
  EXPECT_TRUE (NILP (i->plist));
  // Interval blocks are not registered: stack words never reach them.
  EXPECT_EQ (block_type_of (i), MEM_TYPE_NON_LISP);
}

TEST (Intervals, NumbersFindNodesAcrossBlocks)
{
  // Several blocks' worth: every node has its own number, which leads back
  // to it, and none overlaps a page's header or crosses into the next page.
  std::vector<interval *> nodes;
  for (uint32_t i = 0; i < 3 * INTERVAL_BLOCK_NODES; i++)
    nodes.push_back (make_interval ());
  std::vector<uint32_t> numbers;
  for (interval *i : nodes)
    {
      uint32_t n = interval_number (i);
      // Number 0 has to stay unused, because a link of zero means no node.
      ASSERT_NE (n, 0u);
      // Staying below the flag leaves the values from there upwards free for other uses of a
      // 32-bit link.
      ASSERT_LT (n, INTERVAL_LINK_FLAG);
      ASSERT_EQ (interval_at (n), i);
      // The node's offset within its page, from the low INTERVAL_PAGE_SHIFT bits of its address.
      // It must start after the page header and end no later than the page does.
      uintptr_t in_page = reinterpret_cast<uintptr_t> (i) % (uintptr_t (1) << INTERVAL_PAGE_SHIFT);
      ASSERT_GE (in_page, sizeof (interval_page_header));
      ASSERT_LE (in_page + sizeof (interval), uintptr_t (1) << INTERVAL_PAGE_SHIFT);
      numbers.push_back (n);
    }
  // std::unique only drops equal neighbours, so the numbers must be sorted first for its result to
  // prove that there are no duplicates.
  std::sort (numbers.begin (), numbers.end ());
  EXPECT_EQ (std::unique (numbers.begin (), numbers.end ()), numbers.end ());
  // Links between nodes of different blocks, and the mark beside the
  // left link.
  interval *a = nodes.front (), *b = nodes.back (), *c = nodes[nodes.size () / 2];
  // The mark is set before the left link is stored, so the checks below show that set_left keeps
  // the mark; clearing it afterwards shows that the link survives a change of the mark.
  set_interval_mark_bit (a, true);
  a->set_left (b);
  a->set_right (c);
  set_interval_up_node (b, a);
  EXPECT_TRUE (interval_mark_bit (a));
  EXPECT_EQ (a->left (), b);
  EXPECT_EQ (a->right (), c);
  EXPECT_EQ (interval_up_node (b), a);
  set_interval_mark_bit (a, false);
  EXPECT_EQ (a->left (), b);
  a->set_left (nullptr);
  EXPECT_FALSE (interval_mark_bit (a));
  EXPECT_EQ (a->left (), nullptr);
}

TEST (Intervals, LengthsTakeSixBytesBesideTheirNeighbours)
{
  interval *i = make_interval ();
  lisp_value plist = list2 (make_fixnum (1), make_fixnum (2));
  i->plist = plist;
  // A pattern with no zero byte, so that a length store running past its six bytes would show up
  // here or in the property list.
  i->up_link = 0x0765'4321;
  // Six bytes hold signed values from -2^47 to 2^47 - 1, so BIG itself is the first value that
  // doesn't fit.
  const int64_t big = int64_t (1) << 47;
  // The values sit at the edges: -1 needs sign extension, UINT32_MAX and its successor straddle
  // the low four bytes, and the last two are the ends of the range.
  for (int64_t v : { int64_t (0), int64_t (1), int64_t (-1), int64_t (UINT32_MAX),
                     int64_t (UINT32_MAX) + 1, (int64_t (1) << 40) + 5, big - 1, -big })
    {
      i->total_length = v;
      EXPECT_EQ (int64_t (i->total_length), v);
      // The largest value is left out, since adding 1 would leave the range. Among the others,
      // UINT32_MAX + 1 must carry into the upper two bytes, and -1 + 1 must clear all six.
      if (v < big - 1)
        {
          i->total_length += 1;
          EXPECT_EQ (int64_t (i->total_length), v + 1);
        }
      EXPECT_EQ (lisp_value (i->plist), plist);
      EXPECT_EQ (i->up_link, 0x0765'4321u);
    }
  // The property list's six bytes take every value a node holds, values
  // below zero too, and leave the length beside them alone.
  i->total_length = (int64_t (1) << 46) + 3;
  for (lisp_value v : { Qnil, Qt, plist, make_fixnum (-5), make_fixnum (1 << 20) })
    {
      ASSERT_TRUE (interval_value48::fits (v));
      i->plist = v;
      EXPECT_EQ (lisp_value (i->plist), v);
      EXPECT_EQ (int64_t (i->total_length), (int64_t (1) << 46) + 3);
    }
  // Not every Lisp value can be stored in six bytes: the largest fixnum is too wide, so fits must
  // hold before a value is assigned to plist.
  EXPECT_FALSE (interval_value48::fits (make_fixnum (MOST_POSITIVE_FIXNUM)));
  // The up link set above names no real node or slot, so the node is left without one.
  i->plist = Qnil;
  i->up_link = 0;
}

TEST (Intervals, OwnerSlotsFollowTheRoot)
{
  lisp_value s = build_string ("s"), t = build_string ("t");
  interval *a = make_interval (), *b = make_interval (), *p = make_interval ();
  set_interval_owner (a, s);
  // While a node has an owner, its up link holds the owner's slot instead of a parent, which is
  // why interval_up_node gives null below.
  uint32_t slot = a->up_link;
  EXPECT_TRUE (interval_has_object (a));
  EXPECT_TRUE (EQ (interval_owner (a), s));
  EXPECT_EQ (interval_up_node (a), nullptr);
  // A new owner takes the same slot.
  set_interval_owner (a, t);
  EXPECT_EQ (a->up_link, slot);
  EXPECT_TRUE (EQ (interval_owner (a), t));
  // A rotation hands the root's link on.
  move_interval_up (b, a);
  // The link is moved, not copied: A must lose it, or two nodes would lay claim to one slot.
  EXPECT_FALSE (interval_has_object (a));
  EXPECT_TRUE (EQ (interval_owner (b), t));
  EXPECT_EQ (b->up_link, slot);
  // A root that gets a parent gives its slot back: the next owner takes it.
  set_interval_up_node (b, p);
  EXPECT_FALSE (interval_has_object (b));
  EXPECT_EQ (interval_up_node (b), p);
  interval *c = make_interval ();
  set_interval_owner (c, s);
  EXPECT_EQ (c->up_link, slot);
  // Leaves C without an owner, so the test ends with none of its nodes holding a slot.
  clear_interval_up (c);
}

TEST (Intervals, CollectionsGiveBackBlocksAndOwnerSlots)
{
  lisp_value face = intern ("face");
  // A block given back leaves a null entry in interval_blocks, so interval_nblocks is only an
  // upper bound and the entries have to be counted.
  auto blocks_in_use = [] {
    int n = 0;
    for (uint32_t k = 0; k < interval_nblocks; k++)
      n += interval_blocks[k] != nullptr;
    return n;
  };
  // Clears away nodes left by earlier tests, so that the baseline isn't inflated by garbage.
  Fgarbage_collect ();
  int before = blocks_in_use ();
  // Nodes reached from nothing are all freed, and whole free blocks but
  // the one being carved and one spare go back to the system.
  // More nodes than the blocks in use hold, free or not: at least five
  // new blocks.
  for (uint32_t i = 0; i < (before + 5) * INTERVAL_BLOCK_NODES; i++)
    make_interval ();
  EXPECT_GE (blocks_in_use (), before + 5);
  Fgarbage_collect ();
  // The two extra blocks allowed are the one being carved and the spare.
  EXPECT_LE (blocks_in_use (), before + 2);
  // Trees of strings that die give their owner slots back: rounds of
  // new strings with properties reuse them instead of growing the table.
  uint32_t table = 0;
  for (int round = 0; round < 6; round++)
    {
      // Every string gets a property on its middle character only, which gives it an interval tree
      // of its own and so an owner slot. STR isn't kept, so the collection after the loop can free
      // the strings.
      for (int i = 0; i < 500; i++)
        {
          lisp_value str = Fcopy_sequence (build_string ("abc"));
          Fput_text_property (make_fixnum (1), make_fixnum (2), face, Qt, str);
        }
      Fgarbage_collect ();
      if (round == 1)
        table = interval_owner_table_size ();
    }
  // The size is noted after two rounds, once the table has settled. Without reuse the four later
  // rounds would ask for 4 * 500 = 2000 more slots; the margin of 50 allows for a few strings that
  // outlive a collection.
  EXPECT_LE (interval_owner_table_size (), table + 50);
  // Nodes are still sound afterwards.
  for (uint32_t i = 0; i < 2 * INTERVAL_BLOCK_NODES; i++)
    {
      interval *n = make_interval ();
      ASSERT_EQ (interval_at (interval_number (n)), n);
    }
}

TEST (Symbols, MakeSymbol)
{
  intmax_t before = symbols_consed;
  lisp_value name = build_string ("fresh");
  lisp_value sym = Fmake_symbol (name);
  EXPECT_EQ (symbols_consed - before, 1);
  EXPECT_TRUE (BARE_SYMBOL_P (sym));
  lisp_symbol *p = XBARE_SYMBOL (sym);
  EXPECT_EQ (p->name, name);
  // An empty value cell holds Qunbound, while an empty function cell holds nil; the two must not
  // be mixed up.
  EXPECT_EQ (p->val.value, Qunbound);
  EXPECT_TRUE (NILP (p->function));
  EXPECT_TRUE (NILP (p->plist));
  EXPECT_EQ (p->interned, SYMBOL_UNINTERNED);
  EXPECT_EQ (p->redirect, SYMBOL_PLAINVAL);
  EXPECT_EQ (block_type_of (p), MEM_TYPE_SYMBOL);
  // Symbols made this way are never looked up by name, so the same name gives a second, distinct
  // symbol.
  EXPECT_NE (Fmake_symbol (name), sym);
  EXPECT_TRUE (wrong_type_p (catch_signal ([] { Fmake_symbol (make_fixnum (1)); }), Qstringp));
}

TEST (Vectors, EmptyVectorIsShared)
{
  // Compared by identity: a request for no slots returns the one shared object instead of
  // allocating.
  EXPECT_EQ (Fmake_vector (make_fixnum (0), Qt), zero_vector);
  EXPECT_EQ (Fvector (0, nullptr), zero_vector);
  EXPECT_EQ (ASIZE (zero_vector), 0);
  EXPECT_TRUE (PURE_P (XVECTOR (zero_vector)));
  EXPECT_TRUE (wrong_type_p (catch_signal ([] { Fmake_vector (make_fixnum (-3), Qnil); }),
                             Qwholenump));
}

TEST (Vectors, PlacementByByteSize)
{
  struct
  {
    ptrdiff_t slots;
    mem_type where;
  } cases[] = {
    { 1, MEM_TYPE_VECTOR_BLOCK },
    { 254, MEM_TYPE_VECTOR_BLOCK },   // 2040 bytes: the largest in a block
    { 255, MEM_TYPE_VECTORLIKE },     // 2048 bytes: allocated singly
    { 5000, MEM_TYPE_VECTORLIKE },
  };
  for (auto &c : cases)
    {
      int64_t budget = consing_until_gc;
      intmax_t cells = vector_cells_consed;
      lisp_value v = Fmake_vector (make_fixnum (c.slots), make_fixnum (7));
      // One header word plus 8 bytes a slot: 5000 slots cost 40008 bytes. The cell counter checked
      // next counts slots alone, without the header.
      EXPECT_EQ (budget - consing_until_gc, 8 + 8 * c.slots) << c.slots;
      EXPECT_EQ (vector_cells_consed - cells, c.slots) << c.slots;
      EXPECT_EQ (block_type_of (XVECTOR (v)), c.where) << c.slots;
      EXPECT_EQ (ASIZE (v), c.slots);
      EXPECT_EQ (vectorlike_nbytes (XVECTORLIKE (v)), 8 + 8 * c.slots);
      for (ptrdiff_t i = 0; i < c.slots; i++)
        ASSERT_EQ (AREF (v, i), make_fixnum (7));
      EXPECT_EQ (live_object_at (XVECTOR (v), false), v);
    }
  // 300 slots take 2408 bytes, so this checks the nil fill of a vector allocated singly, outside
  // the vector blocks.
  lisp_value nils = Fmake_vector (make_fixnum (300), Qnil);
  for (ptrdiff_t i = 0; i < 300; i++)
    ASSERT_TRUE (NILP (AREF (nils, i)));
}

TEST (Vectors, ExactSizeFreeRunIsReusedFirst)
{
  // A dead vector turned into a free run (as the sweep does) is handed out
  // again for the next request of its size.
  lisp_value v = Fmake_vector (make_fixnum (9), Qnil);
  lisp_vector *p = XVECTOR (v);
  // The size is read from the header as an argument, before the call turns that header into one of
  // a free run. V must not be used as a vector after this.
  setup_on_free_list (p, vectorlike_nbytes (&p->header));
  EXPECT_TRUE (NILP (live_object_at (p, false)));
  // The same 9 slots, 80 bytes, as the dead vector, so its run fits exactly and needs no split.
  lisp_value w = Fmake_vector (make_fixnum (9), Qt);
  EXPECT_EQ (XVECTOR (w), p);
  EXPECT_EQ (AREF (w, 8), Qt);
}

TEST (Vectors, SplitRunLeavesRemainderOnItsList)
{
  // A fresh block serves the first object from its front and keeps the
  // rest as one run, which the next smaller request splits.
  for (auto &list : vector_free_lists)
    list = nullptr;
  // An index one past the last list says that no list holds a run. It is reset together with the
  // lists, so the next request can't be served from an old run and has to open a fresh block.
  last_inserted_vector_free_idx = VECTOR_FREE_LISTS;
  lisp_value a = Fmake_vector (make_fixnum (100), Qnil);   // 808 bytes
  lisp_value b = Fmake_vector (make_fixnum (10), Qnil);    // 88 bytes
  // The addresses are comparable only because no other vector is allocated between A and B.
  auto *pa = reinterpret_cast<char *> (XVECTOR (a));
  auto *pb = reinterpret_cast<char *> (XVECTOR (b));
  EXPECT_EQ (pa, reinterpret_cast<char *> (vector_blocks->data));
  EXPECT_EQ (pb, pa + 808);
  lisp_vector *rest = vector_free_lists[VECTOR_FREE_LISTS - 1];
  ASSERT_NE (rest, nullptr);
  EXPECT_EQ (reinterpret_cast<char *> (rest), pb + 88);
  // The two vectors take 808 + 88 = 896 bytes from the front, and the remainder is a single run
  // whose header gives its size.
  EXPECT_EQ (vectorlike_nbytes (&rest->header), VECTOR_BLOCK_BYTES - 808 - 88);
  EXPECT_TRUE (PSEUDOVECTOR_TYPEP (&rest->header, PVEC_FREE));
}

TEST (Records, SlotLimit)
{
  // The count passed to Fmake_record leaves out the type, which takes slot 0: 4094 slots make a
  // record of 4095, the largest allowed, and 4095 already make 4096.
  struct
  {
    intmax_t slots;
    const char *message;
  } cases[] = {
    { 4094, "" },
    { 4095, "Attempt to allocate a record of 4096 slots; max is 4095" },
    { 100000, "Attempt to allocate a record of 100001 slots; max is 4095" },
  };
  for (auto &c : cases)
    {
      // Stays nil if Fmake_record signals. An empty message alone could also mean an error of
      // another kind, so the RECORDP check below is what proves success.
      lisp_value rec = Qnil;
      lisp_value err = catch_signal ([&] {
        rec = Fmake_record (Qt, make_fixnum (c.slots), make_fixnum (3));
      });
      EXPECT_EQ (error_signal_message (err), c.message) << c.slots;
      if (!*c.message)
        {
          ASSERT_TRUE (RECORDP (rec));
          EXPECT_EQ (ASIZE (rec), c.slots + 1);
          EXPECT_EQ (AREF (rec, 0), Qt);
          EXPECT_EQ (AREF (rec, c.slots), make_fixnum (3));
        }
    }
  EXPECT_TRUE (wrong_type_p (catch_signal ([] { Fmake_record (Qt, Qt, Qnil); }), Qwholenump));

  // "record" counts its arguments, type included.
  std::vector<lisp_value> args (4096, Qnil);
  // Here 4096 arguments mean 4096 slots, one over the limit, because the type is already among
  // them.
  EXPECT_EQ (error_signal_message (catch_signal ([&] { Frecord (4096, args.data ()); })),
             "Attempt to allocate a record of 4096 slots; max is 4095");
  lisp_value r = Frecord (3, args.data ());
  EXPECT_TRUE (RECORDP (r));
  EXPECT_EQ (ASIZE (r), 3);
}

TEST (BoolVectors, SixtyFiveBits)
{
  // One bit more than a 64-bit word holds, so the last bit falls in a second word whose other 63
  // bits are unused.
  lisp_value bv = Fmake_bool_vector (make_fixnum (65), Qt);
  ASSERT_TRUE (BOOL_VECTOR_P (bv));
  EXPECT_EQ (bool_vector_size (bv), 65);
  // The bit count word and two words of bits.
  EXPECT_EQ (vectorlike_nbytes (XVECTORLIKE (bv)), 8 + 3 * 8);
  uint64_t *data = XBOOL_VECTOR (bv)->data;
  EXPECT_EQ (data[0], ~UINT64_C (0));
  EXPECT_EQ (data[1], UINT64_C (1));   // the 63 unused bits stay 0

  bool_vector_fill (bv, Qnil);
  EXPECT_EQ (data[0], 0u);
  EXPECT_EQ (data[1], 0u);

  // The contents are unspecified, but the unused bits must still be 0. The shift drops the one bit
  // in use, so only those 63 are checked.
  lisp_value uninit = make_uninit_bool_vector (65);
  EXPECT_EQ (XBOOL_VECTOR (uninit)->data[1] >> 1, 0u);

  // Anything but nil sets a bit, the number 0 included: bits 0 and 3 give 1 + 8 = 9.
  lisp_value args[] = { Qt, Qnil, Qnil, make_fixnum (0) };
  lisp_value b = Fbool_vector (4, args);
  EXPECT_EQ (bool_vector_size (b), 4);
  EXPECT_EQ (XBOOL_VECTOR (b)->data[0], 0x9u);

  lisp_value empty = Fmake_bool_vector (make_fixnum (0), Qt);
  EXPECT_EQ (bool_vector_size (empty), 0);
  // The header and the bit count, 8 bytes each, and no word of bits.
  EXPECT_EQ (vectorlike_nbytes (XVECTORLIKE (empty)), 16);
}

TEST (Closures, MakeByteCodeChecksAndPins)
{
  lisp_value constants = Fmake_vector (make_fixnum (3), Qnil);
  lisp_value code = make_unibyte_string ("\xc0\x87", 2);
  lisp_value multibyte_code = build_string ("\xc3\xa9");
  // Makes sure the case below is refused for being multibyte; with a unibyte string it would test
  // nothing.
  ASSERT_TRUE (STRING_MULTIBYTE (multibyte_code));
  // Has slots like a vector, but the constants must be a real vector.
  lisp_value record_constants = Fmake_record (Qt, make_fixnum (2), Qnil);

  struct
  {
    lisp_value arglist, code, constants, depth;
    bool ok;
  } cases[] = {
    { make_fixnum (257), code, constants, make_fixnum (2), true },
    { Qnil, code, constants, make_fixnum (0), true },
    { Qnil, multibyte_code, constants, make_fixnum (2), false },
    { Qnil, code, record_constants, make_fixnum (2), false },
    { Qnil, code, constants, make_fixnum (-1), false },
    { build_string ("x"), code, constants, make_fixnum (1), false },
  };
  for (auto &c : cases)
    {
      lisp_value args[] = { c.arglist, c.code, c.constants, c.depth };
      lisp_value fun = Qnil;
      lisp_value err = catch_signal ([&] { fun = Fmake_byte_code (4, args); });
      if (c.ok)
        {
          EXPECT_TRUE (NILP (err));
          ASSERT_TRUE (CLOSUREP (fun));
          EXPECT_EQ (ASIZE (fun), 4);
          EXPECT_EQ (AREF (fun, CLOSURE_CODE), c.code);
          // The caller's own string is changed, not a copy: its nbytes becomes -3 and its data
          // lies in a large sblock, with the bytes themselves unchanged. The second valid case
          // passes the same string again, so doing this twice must work.
          EXPECT_EQ (XSTRING (c.code)->nbytes, -3);
          EXPECT_EQ (string_data_place_of (c.code), string_data_place::large_sblock);
          EXPECT_EQ (lisp_str (c.code), std::string ("\xc0\x87", 2));
        }
      else
        EXPECT_EQ (error_signal_message (err), "Invalid byte-code object");
    }
}

TEST (Closures, MakeClosureReplacesLeadingConstants)
{
  // With t and nil as closure values, the constants 10, 11, 12 become t, nil, 12: values replace
  // from the front and the rest stay.
  lisp_value consts[] = { make_fixnum (10), make_fixnum (11), make_fixnum (12) };
  lisp_value args[] = { Qnil, make_unibyte_string ("\x01", 1), Fvector (3, consts),
                        make_fixnum (1), build_string ("doc") };
  lisp_value proto = Fmake_byte_code (5, args);

  lisp_value call[] = { proto, Qt, Qnil };
  lisp_value clo = Fmake_closure (3, call);
  ASSERT_TRUE (CLOSUREP (clo));
  EXPECT_NE (clo, proto);
  EXPECT_EQ (ASIZE (clo), 5);
  // The slots other than the constants are shared with the prototype, here the documentation
  // string.
  EXPECT_EQ (AREF (clo, 4), AREF (proto, 4));
  lisp_value cv = AREF (clo, CLOSURE_CONSTANTS);
  EXPECT_EQ (AREF (cv, 0), Qt);
  EXPECT_EQ (AREF (cv, 1), Qnil);
  EXPECT_EQ (AREF (cv, 2), make_fixnum (12));

  // Four values for a vector of three constants.
  lisp_value too_many[] = { proto, Qt, Qt, Qt, Qt };
  EXPECT_EQ (error_signal_message (catch_signal ([&] { Fmake_closure (5, too_many); })),
             "Closure vars do not fit in constvec");
  // Checked after both calls: the prototype keeps its 10, so the new closure must have a constants
  // vector of its own.
  lisp_value pcv = AREF (proto, CLOSURE_CONSTANTS);
  EXPECT_EQ (AREF (pcv, 0), make_fixnum (10));

  lisp_value not_closure[] = { Fmake_vector (make_fixnum (4), Qnil) };
  EXPECT_TRUE (wrong_type_p (catch_signal ([&] { Fmake_closure (1, not_closure); }),
                             Qbyte_code_function_p));
}

TEST (EventArrays, CharactersBecomeAStringOtherwiseAVector)
{
  // The meta bit is folded into the byte's top bit: 3 becomes 0x80 | 3 = 0x83, which is why the
  // result must be unibyte.
  lisp_value meta3 = make_fixnum ((1 << 27) | 3);
  lisp_value keys[] = { make_fixnum (1), make_fixnum (2), meta3 };
  lisp_value s = make_event_array (3, keys);
  ASSERT_TRUE (STRINGP (s));
  EXPECT_FALSE (STRING_MULTIBYTE (s));
  EXPECT_EQ (lisp_str (s), std::string ("\x01\x02\x83", 3));

  lisp_value mixed[] = { make_fixnum (1), Qt };
  lisp_value v = make_event_array (2, mixed);
  ASSERT_TRUE (VECTORP (v));
  EXPECT_EQ (AREF (v, 1), Qt);

  // This modifier has no place in a byte of the string, so even a single such key gives a vector.
  lisp_value control[] = { make_fixnum ((1 << 26) | 'a') };
  EXPECT_TRUE (VECTORP (make_event_array (1, control)));
}

TEST (Records, OtherPseudovectors)
{
  // Never read or set; only its address matters, as a pointer to be stored and returned unchanged.
  int x;
  lisp_value mp = make_misc_ptr (&x);
  EXPECT_TRUE (PSEUDOVECTORP (mp, PVEC_MISC_PTR));
  EXPECT_EQ (reinterpret_cast<lisp_misc_ptr *> (XVECTORLIKE (mp))->pointer, &x);

  lisp_value up = make_user_ptr (nullptr, &x);
  ASSERT_TRUE (USER_PTRP (up));
  EXPECT_EQ (reinterpret_cast<lisp_user_ptr *> (XVECTORLIKE (up))->p, &x);

  lisp_value swp = build_symbol_with_pos (Qt, make_fixnum (42));
  ASSERT_TRUE (SYMBOL_WITH_POS_P (swp));
  EXPECT_EQ (XSYMBOL_WITH_POS (swp)->sym, Qt);
  EXPECT_EQ (XSYMBOL_WITH_POS (swp)->pos, make_fixnum (42));

  lisp_value m = Fmake_marker ();
  ASSERT_TRUE (MARKERP (m));
  auto *mk = reinterpret_cast<lisp_marker *> (XVECTORLIKE (m));
  // A new marker points nowhere: no buffer, and position 0.
  EXPECT_EQ (mk->buffer, nullptr);
  EXPECT_EQ (mk->charpos, 0);
  EXPECT_EQ (vectorlike_nbytes (XVECTORLIKE (m)), 8 + 5 * 8);
}

TEST (Finalizers, AppendedToTheLiveList)
{
  lisp_value car_fn = XSYMBOL (intern ("car"))->function;
  ASSERT_TRUE (SUBRP (car_fn));
  lisp_value f1 = Fmake_finalizer (car_fn);
  lisp_value f2 = Fmake_finalizer (intern ("car"));
  auto *p1 = reinterpret_cast<lisp_finalizer *> (XVECTORLIKE (f1));
  auto *p2 = reinterpret_cast<lisp_finalizer *> (XVECTORLIKE (f2));
  // The list is circular, with the static FINALIZERS as its head: the newest entry is the head's
  // prev, and the newest entry's next is the head again.
  EXPECT_EQ (finalizers.prev, p2);
  EXPECT_EQ (p2->prev, p1);
  EXPECT_EQ (p1->next, p2);
  EXPECT_EQ (p2->next, &finalizers);
  EXPECT_EQ (p1->function, car_fn);

  unchain_finalizer (p1);
  // Written through p2->prev, so it holds whether p1's old neighbour is the head or a finalizer
  // made earlier.
  EXPECT_EQ (p2->prev->next, p2);
  EXPECT_EQ (p1->next, nullptr);

  EXPECT_TRUE (wrong_type_p (catch_signal ([] { Fmake_finalizer (make_fixnum (1)); }),
                             Qfunctionp));
  // "quote" has a function definition, but it is a special form and can't be called like a
  // function, so it is refused as well.
  lisp_value quote_fn = intern ("quote");
  EXPECT_TRUE (wrong_type_p (catch_signal ([&] { Fmake_finalizer (quote_fn); }),
                             Qfunctionp));
}

TEST (AlignedBlocks, RegionsAreCarvedAndReturned)
{
  // More blocks than one region holds, all released again: a region goes
  // back to the system only once none of its blocks is in use, and its
  // blocks must then be gone from the free chain.
  for (int round = 0; round < 3; round++)
    {
      std::vector<void *> blocks;
      // Two full regions and three blocks more, so at least one region is only partly used.
      for (int i = 0; i < 2 * ABLOCKS_SIZE + 3; i++)
        {
          void *b = lisp_align_malloc (sizeof (cons_block_record), MEM_TYPE_NON_LISP);
          ASSERT_EQ (reinterpret_cast<uintptr_t> (b) % BLOCK_ALIGN, 0u);
          // Fills each block to its end, so that a write into a neighbour or into the allocator's
          // records would be likely to surface in the checks and frees that follow.
          memset (b, 0xab, sizeof (cons_block_record));
          ASSERT_EQ (mem_find (b)->start, b);
          blocks.push_back (b);
        }
      // The sort lets std::unique find duplicates, and it also puts the blocks in address order,
      // which the frees below rely on.
      std::sort (blocks.begin (), blocks.end ());
      EXPECT_EQ (std::unique (blocks.begin (), blocks.end ()), blocks.end ());
      // Every other block goes first, so neighbours in use keep their region from being given
      // back; the second pass then releases the rest and lets regions go.
      for (size_t i = 0; i < blocks.size (); i += 2)
        lisp_align_free (blocks[i]);
      for (size_t i = 1; i < blocks.size (); i += 2)
        lisp_align_free (blocks[i]);
      // A released block must no longer be registered, or an old address would still be taken for
      // one inside a block.
      for (void *b : blocks)
        EXPECT_EQ (mem_find (b), mem_z);
    }
  // Conses still come from sound blocks afterwards.
  for (int i = 0; i < 3 * CONS_BLOCK_SIZE; i++)
    Fcons (Qnil, Qnil);
}
