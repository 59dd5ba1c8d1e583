// Processor features, asked of the processor with the fewest CPUID
// instructions each question needs.  A virtual machine traps every CPUID;
// the compiler library's own test (__builtin_cpu_supports) asks for all
// features in a constructor that then runs at every start.  Callers ask
// once, when the feature is first wanted, and keep the answer.

#pragma once

#if defined __x86_64__ || defined __i386__
#include <cpuid.h>

inline bool
cpu_has_ssse3 (void)
{
  unsigned a, b, c, d;
  return __get_cpuid (1, &a, &b, &c, &d) && (c & bit_SSSE3);
}

// The SHA extensions, with the SSSE3 and SSE4.1 their code also uses.
inline bool
cpu_has_sha_ni (void)
{
  unsigned a, b, c, d;
  if (!__get_cpuid (1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
    return false;
  return __get_cpuid_count (7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

// AVX-512 F and DQ, and an operating system that saves the 512-bit
// registers across switches (without that the instructions fault).
inline bool
cpu_has_avx512dq (void)
{
  unsigned a, b, c, d;
  if (!__get_cpuid (1, &a, &b, &c, &d) || !(c & bit_OSXSAVE))
    return false;
  unsigned lo, hi;
  __asm__ ("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // The SSE, AVX, opmask and both upper-register states.
  constexpr unsigned wanted = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
  if ((lo & wanted) != wanted)
    return false;
  return __get_cpuid_count (7, 0, &a, &b, &c, &d) && (b & bit_AVX512F) && (b & bit_AVX512DQ);
}
#endif
