// Keeping the coding-system priority order out of other tests' way.
#pragma once

#include <cstring>

#include "lisp_test.h"
#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"

// For its lifetime, a test may reorder the categories and give them other
// coding systems (`set-coding-system-priority'); the destructor puts back
// the order, each category's coding system and the `coding-category-list'
// and `coding-category-*' variables as they were.  The saved values are
// interned symbols or nil, which no collection frees.
class coding_priority_guard
{
public:
  coding_priority_guard ()
  {
    std::memcpy (priorities, coding_priorities, sizeof priorities);
    lisp_value list = Fsymbol_value (intern ("coding-category-list"));
    for (int i = 0; i < coding_category_max; i++, list = XCDR (list))
      {
        int category = coding_priorities[i];
        ids[category] = coding_categories[category].id;
        symbols[category] = XCAR (list);
        values[category] = Fsymbol_value (symbols[category]);
      }
  }

  ~coding_priority_guard ()
  {
    lisp_value list = Qnil;
    for (int i = coding_category_max - 1; i >= 0; i--)
      {
        int category = priorities[i];
        coding_system *c = &coding_categories[category];
        if (c->id != ids[category])
          {
            if (ids[category] >= 0)
              setup_coding_system (coding_id_name (ids[category]), c);
            else
              c->id = -1;
          }
        Fset (symbols[category], values[category]);
        list = Fcons (symbols[category], list);
      }
    std::memcpy (coding_priorities, priorities, sizeof priorities);
    Fset (intern ("coding-category-list"), list);
  }

  coding_priority_guard (const coding_priority_guard &) = delete;
  coding_priority_guard &operator= (const coding_priority_guard &) = delete;

private:
  int priorities[coding_category_max];
  ptrdiff_t ids[coding_category_max];
  lisp_value symbols[coding_category_max];
  lisp_value values[coding_category_max];
};
