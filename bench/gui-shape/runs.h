/* The runs both sides of the gui-shape benchmark shape: 50,000 distinct
   runs of 1 to 12 words, each run all Latin (with combining marks and
   ligatures) or all Arabic, drawn from a fixed seed.  C, so that the C
   peer reads the same.  */

#ifndef TOLVA_BENCH_GUI_SHAPE_RUNS_H
#define TOLVA_BENCH_GUI_SHAPE_RUNS_H

#include <stdint.h>

#define SHAPE_RUNS 50000
#define SHAPE_MAX_WORDS 12
#define SHAPE_MAX_RUN (SHAPE_MAX_WORDS * 9)
#define SHAPE_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

/* Words of up to 8 characters, ended by 0 when shorter.  */
static const uint32_t shape_latin[][8] = {
  { 'o', 'f', 'f', 'i', 'c', 'e' },
  { 'c', 'a', 'f', 'e', 0x301 },
  { 'r', 'e', 0x301, 's', 'u', 'm', 'e', 0x301 },
  { 'q', 0x301, 'u', 'i', 'c', 'k' },
  { 'f', 'j', 'o', 'r', 'd' },
  { 'a', 0x323, 0x302, 'n', 'h' },
  { 'z', 'o', 0x308, 'e' },
  { 'a', 'f', 'f', 'i', 'n', 'e' },
  { 'x', 0x304, 0x303, 'y' },
  { 'b', 'r', 'o', 'w', 'n' },
};
static const uint32_t shape_arabic[][8] = {
  { 0x633, 0x644, 0x627, 0x645 },
  { 0x643, 0x62A, 0x627, 0x628 },
  { 0x645, 0x631, 0x62D, 0x628, 0x627 },
  { 0x639, 0x631, 0x628, 0x64A },
  { 0x644, 0x63A, 0x629 },
  { 0x628, 0x64A, 0x62A },
  { 0x645, 0x64F, 0x62D, 0x64E, 0x645, 0x651, 0x62F },
};

/* The next number of a small fixed generator.  */
static inline uint32_t
shape_random (uint64_t *state)
{
  *state = *state * 6364136223846793005u + 1442695040888963407u;
  return (uint32_t) (*state >> 33);
}

/* Run I's characters into RUN (room for SHAPE_MAX_RUN); the count.  The
   runs come one after the other from STATE.  */
static inline int
shape_next_run (uint64_t *state, uint32_t *run)
{
  int arabic = shape_random (state) % 2;
  int words = 1 + (int) (shape_random (state) % SHAPE_MAX_WORDS);
  int n = 0;
  for (int w = 0; w < words; w++)
    {
      const uint32_t *word
        = arabic ? shape_arabic[shape_random (state) % (sizeof shape_arabic / sizeof shape_arabic[0])]
                 : shape_latin[shape_random (state) % (sizeof shape_latin / sizeof shape_latin[0])];
      if (w > 0)
        run[n++] = ' ';
      for (int i = 0; i < 8 && word[i]; i++)
        run[n++] = word[i];
    }
  return n;
}

#define SHAPE_SEED 20261217u

/* Every run into RUNS and its length into LENGTHS.  A run drawn before
   is drawn again, so that no run can be answered from a cache of shaped
   text: each side shapes all of them.  */
static inline void
shape_make_runs (uint32_t (*runs)[SHAPE_MAX_RUN], int *lengths)
{
  /* Room for every run with the table at most two fifths full.  */
  enum { SLOTS = 1 << 17 };
  static int seen[SLOTS];
  for (int i = 0; i < SLOTS; i++)
    seen[i] = -1;
  uint64_t state = SHAPE_SEED;
  for (int r = 0; r < SHAPE_RUNS;)
    {
      int n = shape_next_run (&state, runs[r]);
      uint64_t h = 14695981039346656037u;
      for (int i = 0; i < n; i++)
        h = (h ^ runs[r][i]) * 1099511628211u;
      unsigned slot = (unsigned) (h >> 20) % SLOTS;
      int repeat = 0;
      for (; seen[slot] >= 0; slot = (slot + 1) % SLOTS)
        {
          int q = seen[slot];
          int same = lengths[q] == n;
          for (int i = 0; same && i < n; i++)
            same = runs[q][i] == runs[r][i];
          if (same)
            {
              repeat = 1;
              break;
            }
        }
      if (repeat)
        continue;
      seen[slot] = r;
      lengths[r++] = n;
    }
}

#endif
