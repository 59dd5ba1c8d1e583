// The memory-block tree and the rules for which words designate objects.

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "lisp_objects/alloc.h"
#include "lisp_test.h"

namespace {

// Checks the allocator's tree of memory blocks and the lookups that decide whether an address or a
// tagged word designates a live Lisp object. The tree test registers blocks of its own beside
// whatever is already there, walks the tree recursively while inserting and deleting, and must
// leave the node count as it found it. The remaining tests build real objects, or lay out a vector
// block by hand, and probe chosen offsets through live_object_at, valid_lisp_object_p and
// valid_pointer_p. They share the process-wide heap, so cells freed for a probe are taken back
// before going on.
void *
at (const void *base, ptrdiff_t offset)
{
  return const_cast<char *> (static_cast<const char *> (base)) + offset;
}

// Check the red-black properties below NODE; return its black height.
int
check_subtree (mem_node *node, void *lo, void *hi, int *count)
{
  // The sentinel mem_z stands for an empty subtree and counts as one black level, so a lone black
  // node has black height 2.
  if (node == mem_z)
    return 1;
  ++*count;
  EXPECT_LT (node->start, node->end);
  // LO and HI are the starts of the nearest ancestors on either side, and null means no bound. LO
  // is inclusive and HI exclusive.
  if (lo)
    {
      EXPECT_GE (node->start, lo);
    }
  if (hi)
    {
      EXPECT_LT (node->start, hi);
    }
  // Color 1 is red and 0 is black: a red node may not have a red child.
  if (node->color == 1)
    {
      EXPECT_EQ (node->left->color, 0);
      EXPECT_EQ (node->right->color, 0);
    }
  // The sentinel's parent is left unchecked, since mem_z can stand below many nodes at once and
  // has no single parent.
  if (node->left != mem_z)
    {
      EXPECT_EQ (node->left->parent, node);
    }
  if (node->right != mem_z)
    {
      EXPECT_EQ (node->right->parent, node);
    }
  int lh = check_subtree (node->left, lo, node->start, count);
  int rh = check_subtree (node->right, node->start, hi, count);
  EXPECT_EQ (lh, rh);
  // Both sides must agree on their black height, so returning the left one is enough. A red node
  // adds nothing to it.
  return lh + (node->color == 0);
}

int
check_tree (void)
{
  // Returns the number of nodes, so that callers can compare it with what they inserted. The
  // root's color is read even when the tree is empty, so mem_z itself has to be black.
  int count = 0;
  EXPECT_EQ (mem_root->color, 0);
  if (mem_root != mem_z)
    {
      EXPECT_EQ (mem_root->parent, nullptr);
    }
  check_subtree (mem_root, nullptr, nullptr, &count);
  return count;
}

}  // namespace

TEST (MemTree, RandomInsertionsAndDeletionsKeepTheTreeBalanced)
{
  // Blocks carved from one arena registered as memory without Lisp data, so
  // that the allocator's own lookups ignore them.
  constexpr int N = 3000;
  // A slot is 64 bytes but its registered block covers only the first 56, so offset 17 lies inside
  // the block and offset 60 in the gap before the next one.
  constexpr int BLOCK = 64;
  char *arena = static_cast<char *> (malloc (N * BLOCK));
  // Blocks allocated before this test are already in the tree; all later counts are relative to
  // them.
  int base_count = check_tree ();

  std::mt19937 rng (12345);
  std::vector<int> order (N);
  for (int i = 0; i < N; i++)
    order[i] = i;
  std::shuffle (order.begin (), order.end (), rng);
  for (int i = 0; i < N; i++)
    {
      char *start = arena + order[i] * BLOCK;
      mem_insert (start, start + BLOCK - 8, MEM_TYPE_NON_LISP);
      // A check walks the whole tree, so past the first 300 insertions it runs on every hundredth.
      // The check after the loop covers the remainder.
      if (i < 300 || i % 100 == 0)
        {
          EXPECT_EQ (check_tree (), base_count + i + 1);
        }
    }
  EXPECT_EQ (check_tree (), base_count + N);

  for (int i = 0; i < N; i++)
    {
      char *start = arena + i * BLOCK;
      // An interior address must lead to the block that contains it, not just the block's first
      // byte.
      mem_node *m = mem_find (start + 17);
      ASSERT_NE (m, mem_z);
      ASSERT_EQ (m->start, start);
      // The 8 bytes past each block's end belong to no block.
      ASSERT_EQ (mem_find (start + BLOCK - 4), mem_z);
    }

  // A fresh order keeps the deletions from simply repeating the order of insertion.
  std::shuffle (order.begin (), order.end (), rng);
  for (int i = 0; i < N; i++)
    {
      char *start = arena + order[i] * BLOCK;
      mem_delete (mem_find (start));
      ASSERT_EQ (mem_find (start), mem_z);
      if (i < 300 || i % 100 == 0)
        {
          EXPECT_EQ (check_tree (), base_count + N - i - 1);
        }
      // Deletion may move another block's extent into this node: every
      // block not yet deleted must still be found.
      if (i % 250 == 0)
        {
          for (int j = i + 1; j < N; j++)
            ASSERT_EQ (mem_find (arena + order[j] * BLOCK)->start, arena + order[j] * BLOCK);
        }
    }
  EXPECT_EQ (check_tree (), base_count);
  // A null node and the sentinel, which mem_find returns when nothing matches, must both be
  // accepted as nothing to delete.
  mem_delete (nullptr);
  mem_delete (mem_z);
  // The arena goes last: by now no node describes its addresses any more.
  free (arena);
}

TEST (LiveObjects, WhichOffsetsDesignateAnObject)
{
  lisp_value cons = Fcons (Qt, Qt);
  lisp_value string = build_string ("some string");
  lisp_value sym = Fmake_symbol (string);
  lisp_value flt = make_float (1.5);
  // An 8-byte header and four 8-byte slots. Offset 24 in the table is therefore the start of slot
  // 2, and offset 20 falls in the middle of slot 1.
  lisp_value vec = Fmake_vector (make_fixnum (4), Qnil);            // 40 bytes
  // Slot 399, the last, starts at 8 + 399 * 8 = 3200, which the table writes as 8 * 400.
  lisp_value big_vec = Fmake_vector (make_fixnum (400), Qnil);      // singly
  lisp_value big_rec = Fmake_record (Qt, make_fixnum (400), Qnil);  // singly, pseudo
  lisp_value marker = Fmake_marker ();                              // native fields
  lisp_value bv = Fmake_bool_vector (make_fixnum (200), Qt);

  // The accepted offsets depend on the type: 3 designates the cons but not the vector, which takes
  // 5. Offset 20 is refused for the large plain vector yet accepted for the large record.
  struct
  {
    lisp_value obj;
    const void *start;
    ptrdiff_t offset;
    bool designates;
  } cases[] = {
    { cons, XCONS (cons), 0, true },
    { cons, XCONS (cons), 3, true },
    { cons, XCONS (cons), 8, true },
    { cons, XCONS (cons), 4, false },
    { cons, XCONS (cons), 12, false },
    { string, XSTRING (string), 0, true },
    { string, XSTRING (string), 4, true },
    { string, XSTRING (string), 24, true },
    { string, XSTRING (string), 12, false },
    { sym, XBARE_SYMBOL (sym), 0, true },
    { sym, XBARE_SYMBOL (sym), 40, true },
    { sym, XBARE_SYMBOL (sym), 20, false },
    { flt, XFLOAT (flt), 0, true },
    { flt, XFLOAT (flt), 7, true },
    { flt, XFLOAT (flt), 4, false },
    { vec, XVECTOR (vec), 0, true },
    { vec, XVECTOR (vec), 5, true },
    { vec, XVECTOR (vec), 24, true },
    { vec, XVECTOR (vec), 20, false },
    { vec, XVECTOR (vec), 3, false },
    { big_vec, XVECTOR (big_vec), 24, true },
    { big_vec, XVECTOR (big_vec), 20, false },
    { big_vec, XVECTOR (big_vec), 8 * 400, true },
    { big_vec, XVECTOR (big_vec), -8, false },   // the link word before it
    { big_rec, XVECTOR (big_rec), 24, true },
    { big_rec, XVECTOR (big_rec), 20, true },
    { marker, XVECTOR (marker), 44, true },
    { bv, XVECTOR (bv), 8, true },
    { bv, XVECTOR (bv), 12, false },
    { bv, XVECTOR (bv), 16, true },
  };
  for (auto &c : cases)
    {
      lisp_value found = live_object_at (at (c.start, c.offset), false);
      // For a refused offset the lookup need not return nil; it must merely not return this
      // object.
      EXPECT_EQ (found == c.obj, c.designates) << "offset " << c.offset;
      if (!c.designates)
        {
          EXPECT_NE (found, c.obj);
        }
    }
}

TEST (LiveObjects, SymbolPassOnlyFindsSymbols)
{
  lisp_value sym = Fmake_symbol (build_string ("s"));
  lisp_value cons = Fcons (Qnil, Qnil);
  // A stack word equal to a symbol's value finds it once offset by lispsym.
  void *as_value = reinterpret_cast<char *> (lispsym) + XLI (sym);
  EXPECT_EQ (live_object_at (as_value, true), sym);
  EXPECT_EQ (live_object_at (XBARE_SYMBOL (sym), false), sym);
  // The second argument restricts the lookup to symbols, so a live cons yields nil even at its
  // exact address.
  EXPECT_TRUE (NILP (live_object_at (XCONS (cons), true)));
}

TEST (LiveObjects, FreeAndUnusedCellsDesignateNothing)
{
  lisp_value c = Fcons (Qt, Qnil);
  // The raw pointer outlives the cell's release, so the same address can be probed once it is
  // free.
  lisp_cons *p = XCONS (c);
  free_cons (p);
  EXPECT_TRUE (NILP (live_object_at (p, false)));
  EXPECT_TRUE (NILP (live_object_at (at (p, 8), false)));
  Fcons (Qnil, Qnil);   // takes P back

  // The cells of the newest block past its index are not in use yet.
  if (cons_block_index < CONS_BLOCK_SIZE)
    {
      // The guard matters when the block is full: the index would then be one past the array, and
      // no unused cell would exist to probe.
      EXPECT_TRUE (NILP (live_object_at (&cons_block->conses[cons_block_index], false)));
    }
  if (symbol_block_index < SYMBOL_BLOCK_SIZE)
    {
      EXPECT_TRUE (NILP (live_object_at (&symbol_block->symbols[symbol_block_index], true)));
    }
  if (float_block_index < FLOAT_BLOCK_SIZE)
    {
      EXPECT_TRUE (NILP (live_object_at (&float_block->floats[float_block_index], false)));
    }

  // A free run inside a vector block is no object.
  lisp_value v = Fmake_vector (make_fixnum (3), Qnil);
  // Three slots and the header make 32 bytes, so the free run covers exactly the old vector. V
  // must not be used as a vector after this.
  setup_on_free_list (XVECTOR (v), 32);
  EXPECT_TRUE (NILP (live_object_at (XVECTOR (v), false)));
  EXPECT_TRUE (NILP (live_object_at (at (XVECTOR (v), 8), false)));
  Fmake_vector (make_fixnum (3), Qnil);   // takes the run back

  // Bits and pieces outside every block.
  int local;
  EXPECT_TRUE (NILP (live_object_at (&local, false)));
  EXPECT_TRUE (NILP (live_object_at (nullptr, false)));
}

TEST (LiveObjects, LastObjectOfAVectorBlockIsFound)
{
  // Objects tile a block's 4088 bytes; the last one may start at 4072.
  auto *block = static_cast<vector_block *> (
    lisp_malloc (VECTOR_BLOCK_SIZE, true, MEM_TYPE_VECTOR_BLOCK, VECTOR_BLOCK_BYTES));
  // Writes just the header and leaves the slots unset. An object takes 8 + 8 * SLOTS bytes, so
  // 254, 253 and 1 slots give 2040 + 2032 + 16 = 4088.
  auto place = [&] (ptrdiff_t offset, int64_t slots) {
    auto *v = reinterpret_cast<lisp_vector *> (block->data + offset);
    v->header.size = slots;
    return make_lisp_vectorlike (v);
  };
  lisp_value first = place (0, 254);      // 2040 bytes
  lisp_value second = place (2040, 253);  // 2032 bytes, up to 4072
  lisp_value last = place (4072, 1);      // 16 bytes, up to 4088

  EXPECT_EQ (live_object_at (block->data + 16, false), first);
  // Offset 4064 is the last slot of the second object: 2040 + 8 + 252 * 8.
  EXPECT_EQ (live_object_at (block->data + 4064, false), second);
  EXPECT_EQ (live_object_at (block->data + 4072, false), last);
  EXPECT_EQ (live_object_at (block->data + 4072 + 5, false), last);
  EXPECT_EQ (live_object_at (block->data + 4080, false), last);
  // One past the last object, where the block's data ends.
  EXPECT_TRUE (NILP (live_object_at (block->data + 4088, false)));
  EXPECT_EQ (valid_lisp_object_p (last), 1);

  lisp_free (block);
  // The freed memory is not read here; its old address is merely looked up and must no longer
  // belong to a block.
  EXPECT_TRUE (NILP (live_object_at (block->data + 4072, false)));
}

TEST (ValidObjects, Classification)
{
  lisp_value cons = Fcons (Qt, Qnil);
  lisp_value str = build_string ("abc");
  // A readable cons outside the heap is accepted, while the floats below, equally readable, are
  // refused.
  lisp_cons on_stack = { Qnil, Qnil };
  // The probe reads 16 bytes.
  lisp_float floats_on_stack[2] = { { { 1.0 } }, { { 2.0 } } };

  struct
  {
    lisp_value obj;
    int expected;
  } cases[] = {
    { make_fixnum (12), 1 },
    { cons, 1 },
    { str, 1 },
    { Qt, 1 },
    { XIL (XLI (Qt) + 8), 0 },                           // inside a built-in symbol
    { make_lisp_ptr (reinterpret_cast<char *> (XCONS (cons)) + 8, Lisp_Cons), 0 },
    { make_lisp_ptr (XCONS (cons), Lisp_String), 0 },    // wrong tag for the block
    { zero_vector, 1 },                                  // pure
    { Fmake_vector (make_fixnum (300), Qnil), 1 },
    { make_lisp_ptr (&on_stack, Lisp_Cons), 1 },         // readable, outside the heap
    { make_lisp_ptr (floats_on_stack, Lisp_Float), 0 },
    { make_lisp_ptr (reinterpret_cast<void *> (64), Lisp_Cons), 0 },   // unreadable
  };
  for (auto &c : cases)
    EXPECT_EQ (valid_lisp_object_p (c.obj), c.expected) << std::hex << XLI (c.obj);
}

TEST (ValidObjects, PointerProbe)
{
  int x[8] = {};
  EXPECT_EQ (valid_pointer_p (x), 1);
  // Address 16 lies in the unmapped low page, so the probe must report it unreadable instead of
  // faulting.
  EXPECT_EQ (valid_pointer_p (reinterpret_cast<void *> (16)), 0);
}

TEST (ValidObjectsDeathTest, RecordReplayDebuggerDisablesTheProbe)
{
  // The threadsafe style runs the test program anew for the child, so state left by earlier probes
  // in this process does not carry over. The variable is set in the child alone, and -1 there
  // means neither readable nor unreadable.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
    {
      setenv ("RUNNING_UNDER_RR", "1", 1);
      exit (valid_pointer_p (reinterpret_cast<void *> (16)) == -1 ? 0 : 1);
    },
    testing::ExitedWithCode (0), "");
}
