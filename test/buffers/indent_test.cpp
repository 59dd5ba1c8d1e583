// Columns against an outside judge: expand(1) turns tabs into spaces, so
// the length of each expanded line is the column at its end.  Both the
// fast path (plain text) and the general scan (text with properties, or
// multibyte text) must agree with it.

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "buffer_test_util.h"
#include "buffers/indent.h"

namespace {

using IndentTest = BufferTest;

// The lengths expand -t WIDTH | awk reports for the lines of TEXT.
std::vector<long>
expanded_lengths (const std::string &text, int width)
{
  char path[] = "/tmp/tolva-indent-XXXXXX";
  int fd = mkstemp (path);
  EXPECT_GE (fd, 0);
  EXPECT_EQ (write (fd, text.data (), text.size ()), ssize_t (text.size ()));
  close (fd);
  std::string cmd = "expand -t " + std::to_string (width) + " " + path
                    + " | awk '{print length}'";
  std::vector<long> out;
  if (FILE *p = popen (cmd.c_str (), "r"))
    {
      long n;
      while (fscanf (p, "%ld", &n) == 1)
        out.push_back (n);
      pclose (p);
    }
  unlink (path);
  return out;
}

TEST_F (IndentTest, ColumnsAtLineEndsMatchExpand)
{
  std::mt19937 rng (39);
  std::string text;
  for (int line = 0; line < 60; line++)
    {
      int n = std::uniform_int_distribution<int> (0, 40) (rng);
      for (int i = 0; i < n; i++)
        text += std::uniform_int_distribution<int> (0, 3) (rng) == 0
                  ? '\t' : char ('a' + std::uniform_int_distribution<int> (0, 25) (rng));
      text += '\n';
    }
  insert_text (text);
  // The same text once more with a property over all of it, to take the
  // general scan instead of the backward byte scan.
  lisp_value scratch = make ("props");
  Fset_buffer (scratch);
  insert_text (text);
  Fput_text_property (make_fixnum (1), make_fixnum (Z ()), intern ("p"), Qt, Qnil);
  lisp_value plain = made[0];

  for (int width = 1; width <= 16; width++)
    {
      std::vector<long> want = expanded_lengths (text, width);
      ASSERT_EQ (want.size (), 60u);
      for (lisp_value buf : { plain, scratch })
        {
          Fset_buffer (buf);
          Fset (intern ("tab-width"), make_fixnum (width));
          goto_char (1);
          for (size_t line = 0; line < want.size (); line++)
            {
              goto_char (XFIXNUM (Fpos_eol (Qnil)));
              ASSERT_EQ (XFIXNUM (Fcurrent_column ()), want[line])
                << "tab width " << width << ", line " << line
                << (EQ (buf, scratch) ? " (properties)" : "");
              goto_char (PT () + 1);
            }
        }
    }
}

// The byte scan of plain text agrees with the general scan (forced by a
// text property) on long lines of control characters, DEL and bytes above
// ASCII, with the gap inside lines, in both settings of ctl-arrow, with
// any tab width and with a display table whose vectors hold tabs.
TEST_F (IndentTest, PlainTextColumnsAgreeWithTheGeneralScan)
{
  std::mt19937 rng (57);
  auto rnd = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  const std::string alphabet = "abcdefgh \t\t\t\x01\x1b\x7f\x80\xa0\xff";
  std::string text;
  for (int line = 0; line < 40; line++)
    {
      for (int i = rnd (0, 300); i > 0; i--)
        text += alphabet[rnd (0, int (alphabet.size ()) - 1)];
      text += '\n';
    }
  lisp_value plain = make ("plain"), general = make ("general");
  for (lisp_value b : { plain, general })
    {
      Fset_buffer (b);
      Fset_buffer_multibyte (Qnil);
      insert_text (text);
    }
  Fput_text_property (make_fixnum (1), make_fixnum (Z ()), intern ("p"), Qt, Qnil);
  Fput (intern ("display-table"), intern ("char-table-extra-slots"), make_fixnum (6));
  lisp_value dt = Fmake_char_table (intern ("display-table"), Qnil);
  lisp_value glyphs[] = { make_fixnum ('<'), make_fixnum ('\t'), make_fixnum ('>') };
  Faset (dt, make_fixnum ('c'), Fvector (3, glyphs));

  struct setting { int tab_width; bool ctl_arrow; bool display_table; };
  for (setting s : { setting { 8, true, false }, setting { 8, false, false },
                     setting { 3, true, false }, setting { 1, false, false },
                     setting { 12, true, true }, setting { 4, false, true } })
    {
      std::vector<ptrdiff_t> columns[2];
      for (int i = 0; i < 2; i++)
        {
          Fset_buffer (i ? general : plain);
          Fset (intern ("tab-width"), make_fixnum (s.tab_width));
          Fset (intern ("ctl-arrow"), s.ctl_arrow ? Qt : Qnil);
          Fset (intern ("buffer-display-table"), s.display_table ? dt : Qnil);
          std::mt19937 spots (s.tab_width);
          for (ptrdiff_t pos = 1; pos <= Z (); pos += std::uniform_int_distribution<int> (1, 23) (spots))
            {
              // The gap somewhere on the line before point, or at point.
              ptrdiff_t gap = std::max (ptrdiff_t (1), pos - std::uniform_int_distribution<int> (0, 40) (spots));
              move_gap_both (gap, gap);
              goto_char (pos);
              columns[i].push_back (XFIXNUM (Fcurrent_column ()));
              invalidate_column_cache ();
            }
        }
      ASSERT_EQ (columns[0], columns[1])
        << "tab width " << s.tab_width << ", ctl-arrow " << s.ctl_arrow
        << ", display table " << s.display_table;
    }
}

// With selective-display t a carriage return starts a line for the column
// of point, as a newline does.
TEST_F (IndentTest, CarriageReturnStartsALineUnderSelectiveDisplay)
{
  insert_text ("abcdefghijklmnopqrstuvwxyz\t0123\rxy\tz");
  Fset (intern ("selective-display"), Qt);
  EXPECT_EQ (XFIXNUM (Fcurrent_column ()), 9);
  Fset (intern ("selective-display"), Qnil);
  invalidate_column_cache ();
  EXPECT_EQ (XFIXNUM (Fcurrent_column ()), 49);
}

// move-to-column lands on the first character whose column reaches the
// goal, and reports where it stopped; compared with a scan of expand's
// output.
TEST_F (IndentTest, MoveToColumnStopsWhereExpandedTextReachesTheGoal)
{
  std::string line = "ab\tcd\t\tefghij\tk";
  insert_text (line + "\n");
  std::vector<long> cols;   // the column before each character
  long col = 0;
  for (char c : line)
    {
      cols.push_back (col);
      col = c == '\t' ? (col + 8) / 8 * 8 : col + 1;
    }
  EXPECT_EQ (expanded_lengths (line + "\n", 8), std::vector<long>{ col });
  for (long goal = 0; goal <= col + 3; goal++)
    {
      goto_char (1);
      long got = XFIXNUM (Fmove_to_column (make_fixnum (goal), Qnil));
      // The first character starting at or after GOAL, or the line end.
      size_t i = 0;
      while (i < cols.size () && cols[i] < goal)
        i++;
      long want_col = i < cols.size () ? cols[i] : col;
      EXPECT_EQ (got, want_col) << "goal " << goal;
      EXPECT_EQ (PT (), ptrdiff_t (i) + 1) << "goal " << goal;
    }
}

// Screen positions found with the width-run cache of a unibyte buffer
// equal those found without it, through edits and a change of display
// table (which the cache's runs must not outlive).
TEST_F (IndentTest, WidthRunCacheNeverChangesScreenPositions)
{
  std::mt19937 rng (126);
  auto rnd = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  auto random_text = [&] (int n) {
    std::string t;
    for (int i = 0; i < n; i++)
      {
        int k = rnd (0, 40);
        t += k == 0 ? '\n' : k == 1 ? '\t' : k == 2 ? '\x01' : char ('a' + rnd (0, 25));
      }
    return t;
  };
  lisp_value cached = make ("cached"), plain = made[0];
  std::string text = random_text (4000);
  for (lisp_value b : { plain, cached })
    {
      Fset_buffer (b);
      Fset_buffer_multibyte (Qnil);
      insert_text (text);
      Fset (intern ("cache-long-scans"), EQ (b, cached) ? Qt : Qnil);
      Fset (intern ("truncate-partial-width-windows"), Qnil);
    }
  Fput (intern ("display-table"), intern ("char-table-extra-slots"), make_fixnum (6));
  lisp_value dt = Fmake_char_table (intern ("display-table"), Qnil);
  Faset (dt, make_fixnum ('q'), Fmake_vector (make_fixnum (3), make_fixnum ('*')));

  for (int round = 0; round < 400; round++)
    {
      ptrdiff_t z = Z ();
      ptrdiff_t from = rnd (1, int (z)), to = rnd (int (from), int (z));
      lisp_value args[] = { make_fixnum (from), Fcons (make_fixnum (0), make_fixnum (0)),
                            make_fixnum (to),
                            Fcons (make_fixnum (rnd (0, 60)), make_fixnum (rnd (0, 40))),
                            make_fixnum (rnd (5, 90)) };
      lisp_value results[2];
      for (int i = 0; i < 2; i++)
        {
          Fset_buffer (i ? cached : plain);
          results[i] = Fcompute_motion (args[0], args[1], args[2], args[3], args[4], Qnil, Qnil);
        }
      ASSERT_TRUE (!NILP (Fequal (results[0], results[1])))
        << "round " << round << ": from " << from << " to " << to;
      if (round % 25 == 24)
        {
          // The same edit in both buffers.
          ptrdiff_t at = rnd (1, int (Z ()));
          std::string more = random_text (rnd (1, 30));
          for (lisp_value b : { plain, cached })
            {
              Fset_buffer (b);
              goto_char (at);
              lisp_value piece = str (more);
              Finsert (1, &piece);
              del_range (std::max (ptrdiff_t (1), at - 5), at);
            }
        }
      if (round == 200)
        for (lisp_value b : { plain, cached })
          {
            Fset_buffer (b);
            Fset (intern ("buffer-display-table"), dt);
          }
    }
}

}  // namespace
