// A node of a text-property tree.  The allocator only needs its size and
// its link and property-list fields; the text-property code owns the rest.
//
// Texts with millions of property runs are common, so a node keeps to
// three words: the links are node numbers of four bytes instead of
// addresses, the length takes six bytes (no text in memory reaches 2^47
// characters) and so does the property list, whose value is an address
// of the user half of the address space or nil.  A node holds no
// position: walks carry the start of the run they are at.
#pragma once

#include <bit>

#include "lisp_objects/lisp.h"

struct interval;

// ---- Node numbers ----

// Nodes live in blocks of whole pages from the system.  A node's number
// counts the 8-byte words of the blocks up to its first word, block K
// holding the numbers from K << INTERVAL_BLOCK_WORD_SHIFT: a block's
// number is its entry in the table below, so a node's address is found
// from its number with a shift and an add.  Each page starts with a
// header naming the number of its first word, so a node's number is found
// from its address; the 170 nodes of three words after it fill the page
// exactly, none crossing into the next.  Number 0, the header of the first
// page of block 0, is never a node: it means none.  A block is one huge
// page of x86-64, aligned as one: a tree of millions of runs then costs a
// page fault per 2 MiB instead of one per 4 KiB.
constexpr int INTERVAL_WORD_SHIFT = 3;             // numbers count 8-byte words
constexpr int INTERVAL_NODE_WORDS = 3;             // 24-byte nodes
constexpr int INTERVAL_HEADER_WORDS = 2;           // 4096 = 16 + 170 * 24
constexpr int INTERVAL_PAGE_SHIFT = 12;            // 4 KiB pages
constexpr uint32_t INTERVAL_PAGE_WORDS = 1 << (INTERVAL_PAGE_SHIFT - INTERVAL_WORD_SHIFT);
constexpr uint32_t INTERVAL_PAGE_NODES
  = (INTERVAL_PAGE_WORDS - INTERVAL_HEADER_WORDS) / INTERVAL_NODE_WORDS;
static_assert (INTERVAL_HEADER_WORDS + INTERVAL_PAGE_NODES * INTERVAL_NODE_WORDS
               == INTERVAL_PAGE_WORDS);
constexpr int INTERVAL_BLOCK_PAGES = 512;          // blocks of 2 MiB
constexpr int INTERVAL_BLOCK_WORD_SHIFT = INTERVAL_PAGE_SHIFT - INTERVAL_WORD_SHIFT + 9;
static_assert ((1 << (INTERVAL_BLOCK_WORD_SHIFT - INTERVAL_PAGE_SHIFT + INTERVAL_WORD_SHIFT))
               == INTERVAL_BLOCK_PAGES);
constexpr uint32_t INTERVAL_BLOCK_WORDS = uint32_t (1) << INTERVAL_BLOCK_WORD_SHIFT;
constexpr uint32_t INTERVAL_BLOCK_NODES = INTERVAL_BLOCK_PAGES * INTERVAL_PAGE_NODES;
constexpr size_t INTERVAL_BLOCK_BYTES = size_t (INTERVAL_BLOCK_WORDS) << INTERVAL_WORD_SHIFT;
// A link's top bit is a flag, which leaves 31 bits of node number: 16 GiB
// of nodes, about seven hundred million of them.
constexpr uint32_t INTERVAL_LINK_FLAG = uint32_t (1) << 31;
constexpr uint32_t INTERVAL_MAX_BLOCKS = (INTERVAL_LINK_FLAG >> INTERVAL_BLOCK_WORD_SHIFT) - 1;

// The header at the start of each page of a block.
struct interval_page_header
{
  uint32_t first_number;        // the number of the page's first word
};
static_assert (sizeof (interval_page_header) <= INTERVAL_HEADER_WORDS << INTERVAL_WORD_SHIFT);

// The word of a block after the node at word W: the next node's, past a
// page's header.  The first node of a block is at INTERVAL_HEADER_WORDS.
constexpr uint32_t
interval_word_after (uint32_t w)
{
  w += INTERVAL_NODE_WORDS;
  return w % INTERVAL_PAGE_WORDS == 0 ? w + INTERVAL_HEADER_WORDS : w;
}

// Block K starts at interval_blocks[K] (null for a block given back).
extern interval **interval_blocks;

// A length of six bytes, read and written as a 64-bit number.  It sits at
// least two bytes into its node (see the assertions after `interval'): a
// read loads the eight bytes that end with it and shifts the two before
// it out, one load instead of two and their joining.
struct [[gnu::packed]] interval_int48
{
  uint32_t lo;
  uint16_t hi;

  operator int64_t () const
  {
    static_assert (std::endian::native == std::endian::little);
    uint64_t word;
    memcpy (&word, reinterpret_cast<const char *> (this) - 2, sizeof word);
    return int64_t (word) >> 16;
  }
  interval_int48 &operator= (int64_t v)
  {
    eassert (-(int64_t (1) << 47) <= v && v < (int64_t (1) << 47));
    lo = uint32_t (v);
    hi = uint16_t (uint64_t (v) >> 32);
    return *this;
  }
  interval_int48 &operator+= (int64_t d) { return *this = int64_t (*this) + d; }
  interval_int48 &operator-= (int64_t d) { return *this = int64_t (*this) - d; }
};
static_assert (sizeof (interval_int48) == 6);

// A node's property list in six bytes, read the same way.  The value is
// nil or a cons, whose address lies in the user half of the address
// space, below 2^47: its upper two bytes are copies of bit 47.
struct [[gnu::packed]] interval_value48
{
  uint32_t lo;
  uint16_t hi;

  static bool fits (lisp_value v)
  {
    return (XLI (v) << 16 >> 16) == XLI (v);
  }
  operator lisp_value () const
  {
    uint64_t word;
    memcpy (&word, reinterpret_cast<const char *> (this) - 2, sizeof word);
    return XIL (intptr_t (word) >> 16);
  }
  interval_value48 &operator= (lisp_value v)
  {
    eassert (fits (v));
    lo = uint32_t (XLI (v));
    hi = uint16_t (uint64_t (XLI (v)) >> 32);
    return *this;
  }
};
static_assert (sizeof (interval_value48) == 6);

inline interval *interval_at (uint32_t number);
inline uint32_t interval_number (const interval *i);

struct interval
{
  // The children; the top bit of left_link is the collector's mark.
  uint32_t left_link;
  uint32_t right_link;
  // The parent; for a root, the flag and the slot of its owning string or
  // buffer in the owner table; for a free node, the next free one.
  uint32_t up_link;
  interval_int48 total_length;  // characters in this node and its subtrees
  interval_value48 plist;

  interval *left () const { return interval_at (left_link & ~INTERVAL_LINK_FLAG); }
  interval *right () const { return interval_at (right_link); }
  void set_left (interval *c)
  {
    left_link = (left_link & INTERVAL_LINK_FLAG) | interval_number (c);
  }
  void set_right (interval *c) { right_link = interval_number (c); }
};
static_assert (sizeof (interval) == INTERVAL_NODE_WORDS << INTERVAL_WORD_SHIFT);
static_assert (offsetof (interval, total_length) >= 2 && offsetof (interval, plist) >= 2);

// The node numbered NUMBER, which is not 0.
inline interval *
interval_address (uint32_t number)
{
  char *block = reinterpret_cast<char *> (interval_blocks[number >> INTERVAL_BLOCK_WORD_SHIFT]);
  return reinterpret_cast<interval *> (
    block + (size_t (number & (INTERVAL_BLOCK_WORDS - 1)) << INTERVAL_WORD_SHIFT));
}

inline interval *
interval_at (uint32_t number)
{
  return number == 0 ? nullptr : interval_address (number);
}

// The node at word W of block K.
inline interval *
interval_in_block (uint32_t k, uint32_t w)
{
  return interval_address ((k << INTERVAL_BLOCK_WORD_SHIFT) + w);
}

inline uint32_t
interval_number (const interval *i)
{
  if (!i)
    return 0;
  uintptr_t a = reinterpret_cast<uintptr_t> (i);
  constexpr uintptr_t page_mask = (uintptr_t (1) << INTERVAL_PAGE_SHIFT) - 1;
  auto *h = reinterpret_cast<const interval_page_header *> (a & ~page_mask);
  return h->first_number + uint32_t ((a & page_mask) >> INTERVAL_WORD_SHIFT);
}

// ---- Owners ----

// The owning string or buffer of each tree sits in a table, a root's up
// link naming its slot: a Lisp value does not fit in a link.  A slot is
// taken when a node becomes a root with an owner and given back when the
// node gets a parent, loses its owner or is freed.  The table holds no
// references for the collector: a tree lives only as long as its owner
// reaches it.
extern lisp_value *interval_owners;
uint32_t take_interval_owner_slot (lisp_value owner);
void release_interval_owner_slot (uint32_t slot);
// Slots of the table ever taken, free ones included.
uint32_t interval_owner_table_size (void);

inline bool interval_has_object (const interval *i) { return i->up_link & INTERVAL_LINK_FLAG; }
// The parent, or the next free node (null when I has an owner).
inline interval *interval_up_node (const interval *i)
{
  return interval_has_object (i) ? nullptr : interval_at (i->up_link);
}
// The owning string or buffer of a root with one.
inline lisp_value interval_owner (const interval *i)
{
  eassert (interval_has_object (i));
  return interval_owners[i->up_link & ~INTERVAL_LINK_FLAG];
}
// Drop I's up link (giving back its owner slot).
inline void clear_interval_up (interval *i)
{
  if (interval_has_object (i))
    release_interval_owner_slot (i->up_link & ~INTERVAL_LINK_FLAG);
  i->up_link = 0;
}
inline void set_interval_up_node (interval *i, interval *parent)
{
  clear_interval_up (i);
  i->up_link = interval_number (parent);
}
inline void set_interval_owner (interval *i, lisp_value obj)
{
  eassert (STRINGP (obj) || VECTORLIKEP (obj));
  if (interval_has_object (i))
    interval_owners[i->up_link & ~INTERVAL_LINK_FLAG] = obj;
  else
    i->up_link = INTERVAL_LINK_FLAG | take_interval_owner_slot (obj);
}
// Give FROM's up link (parent or owner slot) to TO, whose own link is
// dropped; FROM is left with none.
inline void move_interval_up (interval *to, interval *from)
{
  if (to == from)
    return;
  clear_interval_up (to);
  to->up_link = from->up_link;
  from->up_link = 0;
}
// The collector is about to free nodes: the text-property code forgets
// every node it remembers between calls.
void forget_remembered_intervals (void);

inline bool interval_mark_bit (const interval *i) { return i->left_link & INTERVAL_LINK_FLAG; }
inline void set_interval_mark_bit (interval *i, bool on)
{
  i->left_link = on ? i->left_link | INTERVAL_LINK_FLAG : i->left_link & ~INTERVAL_LINK_FLAG;
}

// A node as the dump stores it: the loader builds nodes of the running
// process from these (node numbers name blocks of one process only).
struct dumped_interval
{
  int64_t total_length;
  dumped_interval *left;
  dumped_interval *right;
  lisp_value plist;
};
