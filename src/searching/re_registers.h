// The match registers: where each group of the last match began and ended.
#pragma once

#include <cstddef>

// In their own namespace: the C library's regex.h has a record of the
// same name.
namespace tolva {

struct re_registers
{
  ptrdiff_t num_regs;
  ptrdiff_t *start;   // -1 for a group that did not take part
  ptrdiff_t *end;
};

}   // namespace tolva
