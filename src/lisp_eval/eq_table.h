// A native table from Lisp objects, compared with `eq' (the identity of the
// word), to Lisp values.  The reader keeps its labels in it and the printer
// its pre-pass state.  Objects never move, so the word itself is the hash.
//
// The table is invisible to the collector: its owner marks it (mark_lread).
#pragma once

#include "lisp_objects/lisp.h"

void mark_object (lisp_value);

class eq_table
{
public:
  eq_table () = default;
  eq_table (const eq_table &) = delete;
  eq_table &operator= (const eq_table &) = delete;
  ~eq_table () { xfree (slots_); }

  ptrdiff_t count () const { return count_; }

  // The value stored under KEY, or Qunbound.
  lisp_value get (lisp_value key) const
  {
    if (!count_)
      return Qunbound;
    for (size_t i = index (key);; i = (i + 1) & mask_)
      {
        if (slots_[i].key == key)
          return slots_[i].value;
        if (slots_[i].key == Qunbound)
          return Qunbound;
      }
  }

  void put (lisp_value key, lisp_value value)
  {
    if ((count_ + 1) * 4 > ptrdiff_t (mask_ + 1) * 3)
      grow ();
    size_t i = index (key);
    for (; slots_[i].key != Qunbound; i = (i + 1) & mask_)
      if (slots_[i].key == key)
        {
          slots_[i].value = value;
          return;
        }
    slots_[i].key = key;
    slots_[i].value = value;
    count_++;
  }

  void clear ()
  {
    for (size_t i = 0; slots_ && i <= mask_; i++)
      slots_[i].key = Qunbound;
    count_ = 0;
  }

  // Drop every entry for which KEEP (key, value) is false.
  template <typename F> void filter (F keep)
  {
    if (!count_)
      return;
    slot *old = slots_;
    size_t old_size = mask_ + 1;
    slots_ = nullptr;
    mask_ = 0;
    count_ = 0;
    for (size_t i = 0; i < old_size; i++)
      if (old[i].key != Qunbound && keep (old[i].key, old[i].value))
        put (old[i].key, old[i].value);
    xfree (old);
  }

  template <typename F> void for_each (F f) const
  {
    for (size_t i = 0; count_ && i <= mask_; i++)
      if (slots_[i].key != Qunbound)
        f (slots_[i].key, slots_[i].value);
  }

  void mark () const
  {
    for_each ([] (lisp_value k, lisp_value v) {
      mark_object (k);
      mark_object (v);
    });
  }

private:
  struct slot
  {
    lisp_value key;
    lisp_value value;
  };

  size_t index (lisp_value key) const
  {
    uint64_t h = uint64_t (XLI (key)) * UINT64_C (0x9E3779B97F4A7C15);
    return (h >> 32) & mask_;
  }

  void grow ()
  {
    slot *old = slots_;
    size_t old_size = slots_ ? mask_ + 1 : 0;
    size_t size = old_size ? old_size * 2 : 16;
    slots_ = static_cast<slot *> (xmalloc (size * sizeof *slots_));
    mask_ = size - 1;
    count_ = 0;
    for (size_t i = 0; i < size; i++)
      slots_[i].key = Qunbound;
    for (size_t i = 0; i < old_size; i++)
      if (old[i].key != Qunbound)
        put (old[i].key, old[i].value);
    xfree (old);
  }

  slot *slots_ = nullptr;
  size_t mask_ = 0;
  ptrdiff_t count_ = 0;
};
