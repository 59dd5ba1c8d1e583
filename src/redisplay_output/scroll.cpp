// The line insert/delete planner of text terminals.  Before the screen is
// updated line by line, lines that only moved are moved on the terminal
// with its line insertions and deletions when that costs less output than
// writing them again; the plan is the cheapest path through a matrix of
// (new lines, old lines) costs.

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// A cost no plan can afford.
constexpr int INFINITE_COST = 1000000;
// Costs of a line operation the terminal cannot do at all.
constexpr int NO_FIRST_LINE_COST = 19998, NO_NEXT_LINE_COST = 9999;
// The largest extra cost per moved line.
constexpr int MAX_EXTRA_COST = 1073741823;
// Below this many changed lines a terminal without a scroll region is
// not worth planning for: the baud rate divided by this.
constexpr int BAUD_PER_PLANNED_LINE = 2400;
// A band this long on a fast line is planned only when enough lines can
// be reused.
constexpr int LONG_BAND = 18;
constexpr int SAVED_LINES_FACTOR = 10;
// Slots of the table that estimates the lines scrolling could reuse.
constexpr int SAVED_LINES_SLOTS = 512;

// ---- Line hashes and costs ----

static bool
must_write_spaces (struct frame *f)
{
  tty_display *caps = frame_tty_display (f);
  return caps && caps->has_in;
}

uint32_t
line_hash_code (struct frame *f, glyph_row *row)
{
  if (!row->enabled)
    return 0;
  bool spaces = must_write_spaces (f);
  uint32_t h = 0;
  const glyph *g = row->area_start[TEXT_AREA];
  for (int k = 0; k < row->area_used[TEXT_AREA]; k++)
    {
      uint32_t c = g[k].u.ch - (spaces ? ' ' : 0);
      h = (((h << 4) + (h >> 24)) & 0x0fffffff) + c;
      h = (((h << 4) + (h >> 24)) & 0x0fffffff) + g[k].face_id;
    }
  return h ? h : 1;
}

static bool
blank_glyph_p (const glyph &g)
{
  return g.type == CHAR_GLYPH && g.u.ch == ' ' && g.face_id == 0;
}

int
line_draw_cost (struct frame *f, glyph_matrix *m, int vpos)
{
  glyph_row *row = m->rows + vpos;
  const glyph *beg = row->area_start[TEXT_AREA];
  const glyph *end = beg + row->area_used[TEXT_AREA];
  if (!must_write_spaces (f))
    {
      while (end > beg && blank_glyph_p (end[-1]))
        end--;
      if (end == beg)
        return 0;
      while (blank_glyph_p (*beg))
        beg++;
    }
  if (!VECTORP (Vglyph_table))
    return int (end - beg);
  ptrdiff_t len = ASIZE (Vglyph_table);
  int cost = 0;
  for (; beg < end; beg++)
    {
      int64_t c = int32_t (beg->u.ch);
      if (c > 255 || c < 0 || beg->face_id != 0 || c >= len || !STRINGP (AREF (Vglyph_table, c)))
        cost++;
      else
        cost += int (SCHARS (AREF (Vglyph_table, c)));
    }
  return cost;
}

int
scrolling_max_lines_saved (int start, int end, const uint32_t *old_hash,
                           const uint32_t *new_hash, const int *cost)
{
  struct slot { uint32_t hash; int count; } table[SAVED_LINES_SLOTS] = {};
  if (end <= start)
    return 0;
  int64_t sum = 0;
  for (int i = start; i < end; i++)
    sum += cost[i];
  int64_t threshold = sum / (end - start) / 4;
  for (int i = start; i < end; i++)
    if (cost[i] > threshold)
      {
        slot &s = table[new_hash[i] & (SAVED_LINES_SLOTS - 1)];
        s.hash = new_hash[i];
        s.count++;
      }
  int matches = 0;
  for (int i = start; i < end; i++)
    {
      slot &s = table[old_hash[i] & (SAVED_LINES_SLOTS - 1)];
      if (s.hash == old_hash[i])
        {
          matches++;
          if (--s.count == 0)
            s.hash = 0;
        }
    }
  return matches;
}

// ---- Cost vectors ----

// FIRST[i] and NEXT[i]: the cost of the first and of each further line
// inserted (or deleted) at line i, from the one-line and n-lines strings.
static void
line_ins_del (struct frame *f, const char *one, const char *multi, const char *setup,
              const char *cleanup, int coefficient, int *first, int *next)
{
  int lines = f->total_lines;
  for (int i = lines - 1; i >= 0; i--)
    {
      int above = lines - 1 - i;
      if (multi)
        {
          first[i] = (10 * coefficient * string_cost (multi)
                      + above * coefficient * per_line_cost (multi))
                     / 10;
          next[i] = 0;
        }
      else if (one)
        {
          int s = string_cost (setup) + string_cost (cleanup);
          int c1 = string_cost (one), p = per_line_cost (one);
          next[i] = (10 * c1 + above * p) / 10;
          first[i] = (10 * s + 10 * c1 + (lines - i) * p) / 10;
        }
      else
        {
          first[i] = NO_FIRST_LINE_COST;
          next[i] = NO_NEXT_LINE_COST;
        }
    }
}

void
do_line_insertion_deletion_costs (struct frame *f, const char *ins_line_string,
                                  const char *multi_ins_string, const char *del_line_string,
                                  const char *multi_del_string, const char *setup_string,
                                  const char *cleanup_string, int coefficient)
{
  int lines = std::max (f->total_lines, 1);
  for (int **v : { &f->insert_line_cost, &f->insert_n_lines_cost, &f->delete_line_cost,
                   &f->delete_n_lines_cost })
    *v = static_cast<int *> (xnrealloc (*v, lines, sizeof (int)));
  line_ins_del (f, ins_line_string, multi_ins_string, setup_string, cleanup_string, coefficient,
                f->insert_line_cost, f->insert_n_lines_cost);
  line_ins_del (f, del_line_string, multi_del_string, setup_string, cleanup_string, coefficient,
                f->delete_line_cost, f->delete_n_lines_cost);
}

// ---- The plan ----

struct matrix_elt
{
  int32_t write_cost, insert_cost, delete_cost;
  int32_t insert_count, delete_count, write_count;
};

// The planning matrix: cell (i, j) for the first i new and j old lines.
class plan_matrix
{
public:
  explicit plan_matrix (int n) : n_ (n), cells_ (size_t (n + 1) * (n + 1)) {}
  matrix_elt &at (int i, int j) { return cells_[size_t (i) * (n_ + 1) + j]; }

private:
  int n_;
  std::vector<matrix_elt> cells_;
};

// The four line vectors of the band: index 1 is its first line.
struct band
{
  int n, unchanged_at_top, unchanged_at_bottom;
  const int *draw_cost, *old_draw_cost;
  const uint32_t *old_hash, *new_hash;
  int free_at_end;
};

static int
extra_cost_of (struct frame *f)
{
  int64_t c = int64_t (baud_rate) / 40 / std::max (f->total_lines, 1);
  return int (std::clamp<int64_t> (c, 1, MAX_EXTRA_COST));
}

// Costs for a terminal that inserts and deletes relative to the bottom.
static void
calculate_scrolling (struct frame *f, plan_matrix &mx, const band &b)
{
  int n = b.n;
  int base = f->total_lines - 1 - (n + b.unchanged_at_bottom);
  const int *first_insert = f->insert_line_cost + base;
  const int *next_insert = f->insert_n_lines_cost + base;
  const int *first_delete = f->delete_line_cost + base;
  const int *next_delete = f->delete_n_lines_cost + base;
  int extra = extra_cost_of (f);

  mx.at (0, 0) = { 0, INFINITE_COST, INFINITE_COST, 0, 0, 0 };
  int cost = first_insert[1] - next_insert[1];
  for (int i = 1; i <= n; i++)
    {
      cost += b.draw_cost[i] + next_insert[i] + extra;
      mx.at (i, 0) = { INFINITE_COST, cost, INFINITE_COST, i, 0, 0 };
    }
  cost = first_delete[1] - next_delete[1];
  for (int j = 1; j <= n; j++)
    {
      cost += next_delete[j];
      mx.at (0, j) = { INFINITE_COST, INFINITE_COST, cost, 0, j, 0 };
    }

  for (int i = 1; i <= n; i++)
    for (int j = 1; j <= n; j++)
      {
        matrix_elt &p = mx.at (i, j);
        const matrix_elt &d = mx.at (i - 1, j - 1);
        p.write_cost = std::min ({ d.write_cost, d.insert_cost, d.delete_cost })
                       + (b.old_hash[j] != b.new_hash[i] ? b.draw_cost[i] : 0);
        p.write_count = 0;

        const matrix_elt &up = mx.at (i - 1, j);
        int a, c;
        if (b.free_at_end == i)
          a = up.write_cost, c = up.insert_cost;
        else
          {
            a = up.write_cost + first_insert[i];
            c = up.insert_cost + next_insert[i - up.insert_count];
          }
        p.insert_cost = std::min (a, c) + b.draw_cost[i] + extra;
        p.insert_count = a < c ? 1 : up.insert_count + 1;
        if (p.insert_count > i)
          tolva_abort ();

        const matrix_elt &left = mx.at (i, j - 1);
        if (b.free_at_end == i)
          a = left.write_cost, c = left.delete_cost;
        else
          {
            a = left.write_cost + first_delete[i];
            c = left.delete_cost + next_delete[i];
          }
        p.delete_cost = std::min (a, c);
        p.delete_count = a < c ? 1 : left.delete_count + 1;
      }
}

// Costs for a terminal with a scroll region.
static void
calculate_direct_scrolling (struct frame *f, plan_matrix &mx, const band &b)
{
  tty_display *caps = frame_tty_display (f);
  int n = b.n;
  int last = f->total_lines - 1;
  // first_insert[-k] is the cost at k lines above the bottom line.
  const int *first_insert = f->insert_line_cost + last;
  const int *next_insert = f->insert_n_lines_cost + last;
  const int *first_delete = f->delete_line_cost + last;
  const int *next_delete = f->delete_n_lines_cost + last;
  int extra = extra_cost_of (f);
  int scroll_overhead = caps->scroll_region_cost + extra;

  mx.at (0, 0) = { 0, INFINITE_COST, INFINITE_COST, 0, 0, 0 };
  int cost = 0;
  for (int i = 1; i <= n; i++)
    {
      cost += b.draw_cost[i];
      mx.at (i, 0) = { INFINITE_COST, cost, INFINITE_COST, i, 0, 0 };
    }
  for (int j = 1; j <= n; j++)
    mx.at (0, j) = { INFINITE_COST, INFINITE_COST, 0, 0, j, 0 };

  for (int i = 1; i <= n; i++)
    for (int j = 1; j <= n; j++)
      {
        matrix_elt &p = mx.at (i, j);
        const matrix_elt &d = mx.at (i - 1, j - 1);
        int c = std::min (d.insert_cost, d.delete_cost);
        int w = d.write_cost;
        bool differ = b.old_hash[j] != b.new_hash[i];
        if (i == j)
          {
            if (c > w)
              c = w, p.write_count = d.write_count + 1;
            else
              p.write_count = 1;
            if (differ)
              c += b.draw_cost[i];
          }
        else
          {
            if (i > j)
              {
                int delta = i - j;
                c += scroll_overhead + first_insert[-delta]
                     + (delta - 1) * (next_insert[-delta] + extra);
                w += first_insert[-j] - first_insert[1 - j]
                     + (delta - 1) * (next_insert[-j] - next_insert[1 - j]);
              }
            else
              {
                int delta = j - i;
                c += scroll_overhead + first_delete[-delta]
                     + (delta - 1) * (next_delete[-delta] + extra);
                w += first_delete[-i] - first_delete[1 - i]
                     + (delta - 1) * (next_delete[-i] - next_delete[1 - i]);
              }
            if (w < c)
              c = w, p.write_count = d.write_count + 1;
            else
              p.write_count = 1;
            if (differ)
              c += b.draw_cost[i] + b.old_draw_cost[j];
          }
        p.write_cost = c;

        const matrix_elt &up = mx.at (i - 1, j);
        c = up.write_cost;
        if (i > j && up.delete_cost < c)
          c = up.delete_cost;
        if (up.insert_cost <= c)
          c = up.insert_cost, p.insert_count = up.insert_count + 1;
        else
          p.insert_count = 1;
        p.insert_cost = c + b.draw_cost[i];

        const matrix_elt &left = mx.at (i, j - 1);
        c = left.write_cost;
        if (i < j && left.insert_cost < c)
          c = left.insert_cost;
        if (left.delete_cost <= c)
          c = left.delete_cost, p.delete_count = left.delete_count + 1;
        else
          p.delete_count = 1;
        p.delete_cost = c;
      }
}

// Old lines that no new line keeps fill the inserted ones, in order.
struct line_map
{
  explicit line_map (int n) : copy_from (n, -1), retained (n, 0) {}
  std::vector<int> copy_from;
  std::vector<char> retained;
  int next_free = 0;
  int take_free ()
  {
    while (retained[next_free])
      next_free++;
    return next_free++;
  }
};

// The screen lines that line moves leave blank: what the terminal opens
// is blank when it says so, and moves with later moves like any line.
// Only lines within the terminal window move.
class blank_lines
{
public:
  explicit blank_lines (struct frame *f)
    : f (f), blank (size_t (std::max (f->total_lines, 0)), 0),
      trusted (!spaces_coloured_p (f))
  {
  }

  // Move lines as ins_del_lines (F, VPOS, N) does, on the terminal too.
  void
  ins_del (int vpos, int n)
  {
    bool opened_blank = ins_del_lines (f, vpos, n);
    // A terminal that did not say what it did leaves every line unknown.
    if (!opened_blank)
      trusted = false;
    if (!trusted)
      return;
    tty_display *caps = frame_tty_display (f);
    int bottom = std::min (caps->scroll_region_ok ? caps->specified_window : f->total_lines,
                           int (blank.size ()));
    int k = std::abs (n);
    if (vpos < 0 || vpos + k > bottom)
      {
        trusted = false;
        return;
      }
    auto first = blank.begin () + vpos, end = blank.begin () + bottom;
    if (n > 0)
      {
        std::move_backward (first, end - k, end);
        std::fill (first, first + k, 1);
      }
    else
      {
        std::move (first + k, end, first);
        std::fill (end - k, end, 1);
      }
  }

  // After the current matrix followed the moves: a line that no old line
  // fills but that the terminal left blank is current as an empty line,
  // so that the update writes only its text.
  void
  mark_current (const band &b, const line_map &map)
  {
    if (!trusted)
      return;
    glyph_matrix *current = f->current_matrix;
    for (int k = 0; k < b.n; k++)
      {
        int vpos = b.unchanged_at_top + k;
        int from = map.copy_from[k];
        eassert (from >= 0);
        if (from < 0 || map.retained[from] || vpos >= current->nrows
            || vpos >= int (blank.size ()) || !blank[vpos])
          continue;
        glyph_row *row = current->rows + vpos;
        row->enabled = true;
        row->area_used[TEXT_AREA] = 0;
      }
  }

private:
  struct frame *f;
  std::vector<char> blank;
  bool trusted;
};

static void
do_scrolling (struct frame *f, plan_matrix &mx, const band &b)
{
  struct insertion { int count, pos; };
  std::vector<insertion> queue;
  line_map map (b.n);
  blank_lines blanks (f);
  bool window_set = false;
  auto set_window = [&] {
    if (!window_set)
      {
        set_terminal_window (f, b.n + b.unchanged_at_top);
        window_set = true;
      }
  };
  int i = b.n, j = b.n;
  while (i > 0 || j > 0)
    {
      matrix_elt &p = mx.at (i, j);
      if (p.insert_cost < p.write_cost && p.insert_cost < p.delete_cost)
        {
          queue.push_back ({ p.insert_count, i + b.unchanged_at_top - p.insert_count });
          i -= p.insert_count;
        }
      else if (p.delete_cost < p.write_cost)
        {
          j -= p.delete_count;
          set_window ();
          blanks.ins_del (j + b.unchanged_at_top, -p.delete_count);
        }
      else
        {
          --i, --j;
          map.copy_from[i] = j;
          map.retained[j] = true;
        }
    }
  if (!queue.empty ())
    {
      set_window ();
      for (auto q = queue.rbegin (); q != queue.rend (); ++q)
        {
          blanks.ins_del (q->pos, q->count);
          for (int k = 0; k < q->count; k++)
            map.copy_from[q->pos - b.unchanged_at_top + k] = map.take_free ();
        }
    }
  mirrored_line_dance (f->current_matrix, b.unchanged_at_top, b.n, map.copy_from.data (),
                       map.retained.data ());
  blanks.mark_current (b, map);
  if (window_set)
    set_terminal_window (f, 0);
}

static void
do_direct_scrolling (struct frame *f, plan_matrix &mx, const band &b)
{
  // A hole (COUNT 0) is new lines [POS, WINDOW) that no old line fills; a
  // deletion removes -COUNT lines at POS inside a window of WINDOW lines.
  struct entry { int count, pos, window; };
  std::vector<entry> queue;
  line_map map (b.n);
  blank_lines blanks (f);
  bool window_set = false;
  bool write_follows = true;
  int i = b.n, j = b.n;
  while (i > 0 || j > 0)
    {
      matrix_elt &p = mx.at (i, j);
      if (p.insert_cost < p.write_cost && p.insert_cost < p.delete_cost
          && (write_follows || i < j))
        {
          queue.push_back ({ 0, i - p.insert_count, i });
          i -= p.insert_count;
          write_follows = false;
        }
      else if (p.delete_cost < p.write_cost && (write_follows || i > j))
        {
          j -= p.delete_count;
          write_follows = false;
        }
      else
        {
          int k = p.write_count;
          eassert (k > 0);
          k = std::max (k, 1);
          write_follows = true;
          if (i > j)
            {
              set_terminal_window (f, i + b.unchanged_at_top);
              window_set = true;
              blanks.ins_del (j - k + b.unchanged_at_top, i - j);
            }
          else if (i < j)
            queue.push_back ({ i - j, i - k + b.unchanged_at_top, j + b.unchanged_at_top });
          while (k-- > 0)
            {
              --i, --j;
              map.copy_from[i] = j;
              map.retained[j] = true;
            }
        }
    }
  for (auto q = queue.rbegin (); q != queue.rend (); ++q)
    if (q->count)
      {
        set_terminal_window (f, q->window);
        window_set = true;
        blanks.ins_del (q->pos, q->count);
      }
    else
      for (int k = q->window - 1; k >= q->pos; k--)
        map.copy_from[k] = map.take_free ();
  mirrored_line_dance (f->current_matrix, b.unchanged_at_top, b.n, map.copy_from.data (),
                       map.retained.data ());
  blanks.mark_current (b, map);
  if (window_set)
    set_terminal_window (f, 0);
}

static void
scrolling_1 (struct frame *f, const band &b)
{
  plan_matrix mx (b.n);
  if (frame_tty_display (f)->scroll_region_ok)
    {
      calculate_direct_scrolling (f, mx, b);
      do_direct_scrolling (f, mx, b);
    }
  else
    {
      calculate_scrolling (f, mx, b);
      do_scrolling (f, mx, b);
    }
}

bool
scrolling (struct frame *f)
{
  tty_display *caps = frame_tty_display (f);
  glyph_matrix *desired = f->desired_matrix, *current = f->current_matrix;
  int height = desired->nrows;
  if (!caps || !f->insert_line_cost || height > f->total_lines)
    return true;
  // Line i is at index i + 1: the planner counts lines from 1.
  std::vector<uint32_t> old_hash (height + 1), new_hash (height + 1);
  std::vector<int> draw_cost (height + 1), old_draw_cost (height + 1);
  // Only the lines the update rewrites can change: an untouched line
  // needs no hash unless it lies between changed ones.
  int unchanged_at_top = 0, unchanged_at_bottom = 0, changed_lines = 0;
  int first_changed = -1;
  for (int i = 0; i < height; i++)
    {
      glyph_row *c = current->rows + i, *d = desired->rows + i;
      if (!c->enabled)
        return false;
      if (!d->enabled)
        continue;
      old_hash[i + 1] = line_hash_code (f, c);
      new_hash[i + 1] = line_hash_code (f, d);
      if (old_hash[i + 1] != new_hash[i + 1])
        {
          changed_lines++;
          unchanged_at_bottom = height - i - 1;
          if (first_changed < 0)
            first_changed = i;
        }
    }
  unchanged_at_top = first_changed < 0 ? height : first_changed;
  if ((!caps->scroll_region_ok && changed_lines < baud_rate / BAUD_PER_PLANNED_LINE)
      || changed_lines == 0)
    return true;
  for (int i = unchanged_at_top; i < height - unchanged_at_bottom; i++)
    {
      if (!desired->rows[i].enabled)
        {
          // An untouched line must not move.
          old_hash[i + 1] = new_hash[i + 1] = line_hash_code (f, current->rows + i);
          draw_cost[i + 1] = INFINITE_COST;
        }
      else
        draw_cost[i + 1] = line_draw_cost (f, desired, i);
      old_draw_cost[i + 1] = line_draw_cost (f, current, i);
    }

  int window_size = height - unchanged_at_top - unchanged_at_bottom;
  int free_at_end = caps->scroll_region_ok ? height - unchanged_at_bottom
                    : caps->memory_below_frame ? -1 : height;
  if (!caps->scroll_region_ok && window_size >= LONG_BAND && baud_rate > BAUD_PER_PLANNED_LINE
      && window_size >= SAVED_LINES_FACTOR
                          * scrolling_max_lines_saved (unchanged_at_top,
                                                       height - unchanged_at_bottom,
                                                       old_hash.data () + 1, new_hash.data () + 1,
                                                       draw_cost.data () + 1))
    return false;
  if (window_size < 2)
    return false;

  int off = unchanged_at_top;
  band b = { window_size, unchanged_at_top, unchanged_at_bottom, draw_cost.data () + off,
             old_draw_cost.data () + off, old_hash.data () + off, new_hash.data () + off,
             free_at_end < 0 ? free_at_end : free_at_end - unchanged_at_top };
  scrolling_1 (f, b);
  return false;
}
