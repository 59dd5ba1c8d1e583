// Plain left-to-right text is stepped without the full rules; the state it
// leaves must be the one the rules leave, or the characters after it (and
// the display, which reads the level and classes) come out different.
// Each walk is made twice, the short step on and off, and every state the
// engine passes through is compared.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bidi_walk.h"
#include "buffers/buffer.h"
#include "characters/chartab.h"
#include "lisp_test.h"

namespace {

// What one step leaves: what the display reads and the context the rules
// carry on to the next character.
std::string
plain_step_state (const bidi_iterator &it)
{
  std::ostringstream o;
  o << it.charpos << '/' << it.bytepos << " c" << it.current_char << " l" << int (it.level)
    << " r" << it.resolved_type << " w" << it.weak_type << " k" << it.class_type << " d"
    << it.scan_direction << " s" << it.stack_top << " p" << it.prev_info.type << ','
    << it.prev_info.orig_type << ',' << it.prev_info.charpos << " ls" << it.last_strong_info.type
    << ',' << it.last_strong_info.charpos << " np" << it.neutral_prev.type << ','
    << it.neutral_prev.charpos << " nn" << it.neutral_next.type << ',' << it.neutral_next.charpos
    << " ws" << it.whitespace_next.type << ',' << it.whitespace_next.charpos << " ns"
    << it.number_scan_type << ',' << it.number_scan_pos << " pc" << it.pair_close_pos << ','
    << it.pair_inner_dir << " pp" << it.paragraph_pending << " cache" << bidi_cache_used_slots ();
  return o.str ();
}

// A bidi iterator at the current buffer's start, in a paragraph of
// direction DIR.
bidi_iterator &
plain_walk_start (int dir)
{
  static bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = Qnil;
  it.paragraph_direction = NEUTRAL_DIR;
  bidi_init_it (BEG, BEG_BYTE, false, &it);
  bidi_paragraph_init (dir, &it, false);
  return it;
}

// The states of a walk of the current buffer in paragraphs of direction
// DIR, starting paragraphs as the display iterator does.
std::vector<std::string>
plain_step_walk_buffer (int dir, bool plain)
{
  bidi_set_plain_step (plain);
  std::vector<std::string> states;
  bidi_iterator &it = plain_walk_start (dir);
  ptrdiff_t n = ZV () - BEG;
  for (ptrdiff_t guard = 0; guard < 4 * n + 8; guard++)
    {
      if (it.paragraph_pending && it.charpos < ZV ())
        bidi_paragraph_init (dir, &it, false);
      bidi_move_to_visually_next (&it);
      states.push_back (plain_step_state (it));
      if (it.current_char == BIDI_EOB)
        break;
    }
  bidi_set_plain_step (true);
  return states;
}

// The same of a one-paragraph Lisp string of CPS.
std::vector<std::string>
plain_step_walk_string (const std::vector<int> &cps, int dir, bool plain)
{
  bidi_set_plain_step (plain);
  std::vector<std::string> states;
  ptrdiff_t n = ptrdiff_t (cps.size ());
  lisp_value s = bidi_test_string (cps);
  static bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = s;
  it.text_source.char_length = n;
  it.paragraph_direction = NEUTRAL_DIR;
  bidi_init_it (0, 0, false, &it);
  bidi_paragraph_init (dir, &it, false);
  for (ptrdiff_t guard = 0; guard < 4 * n + 8; guard++)
    {
      bidi_move_to_visually_next (&it);
      states.push_back (plain_step_state (it));
      if (it.current_char == BIDI_EOB || it.charpos >= n)
        break;
    }
  bidi_set_plain_step (true);
  return states;
}

std::string
plain_step_string_form (const std::vector<int> &cps)
{
  std::string s = "(string";
  for (int c : cps)
    s += " " + std::to_string (c);
  return s + ")";
}

// The first differing state of two walks, or "".
std::string
plain_step_difference (const std::vector<std::string> &on, const std::vector<std::string> &off)
{
  for (size_t i = 0; i < std::max (on.size (), off.size ()); i++)
    {
      std::string a = i < on.size () ? on[i] : "(ended)";
      std::string b = i < off.size () ? off[i] : "(ended)";
      if (a != b)
        return "step " + std::to_string (i) + ":\n  short: " + a + "\n  full:  " + b;
    }
  return "";
}

// The states of a walk of the current buffer that takes runs of up to 1,
// 2, ... 7 and then of any number of short steps at once where it can,
// every third run also onto a newline ending it, one visual step where
// not; each paired with how many single steps it stands for.
std::vector<std::pair<size_t, std::string>>
plain_run_walk_buffer (int dir)
{
  std::vector<std::pair<size_t, std::string>> states;
  bidi_iterator &it = plain_walk_start (dir);
  ptrdiff_t n = ZV () - BEG;
  size_t steps = 0;
  for (ptrdiff_t guard = 0; guard < 4 * n + 8; guard++)
    {
      if (it.paragraph_pending && it.charpos < ZV ())
        bidi_paragraph_init (dir, &it, false);
      ptrdiff_t want = guard % 8 == 7 ? n : 1 + guard % 8;
      bool onto_newline = guard % 3 == 0;
      ptrdiff_t done
        = it.paragraph_pending ? 0 : bidi_step_plain_run (&it, want, onto_newline);
      if (done > 0)
        {
          EXPECT_LE (done, want);
          EXPECT_EQ (it.level, 0);
          if (it.current_char == '\n')
            EXPECT_TRUE (onto_newline);
          else
            EXPECT_EQ (it.resolved_type, STRONG_L);
          steps += size_t (done);
        }
      else
        {
          bidi_move_to_visually_next (&it);
          steps++;
        }
      states.emplace_back (steps, plain_step_state (it));
      if (it.current_char == BIDI_EOB)
        break;
    }
  return states;
}

void
plain_step_check (const std::vector<int> &cps, const std::string &what)
{
  std::string text = plain_step_string_form (cps);
  eval_string (("(progn (set-buffer (get-buffer-create \"bidi-plain\")) (erase-buffer) (insert "
                + text + ") (goto-char 1))")
                 .c_str ());
  for (int dir : { NEUTRAL_DIR, L2R, R2L })
    {
      std::vector<std::string> full = plain_step_walk_buffer (dir, false);
      std::string d = plain_step_difference (plain_step_walk_buffer (dir, true), full);
      EXPECT_EQ (d, "") << what << " in a buffer, direction " << dir << ": " << text;
      // Runs of short steps end where as many single steps end, with the
      // gap after the text and inside it.
      for (bool gap_inside : { false, true })
        {
          if (gap_inside)
            eval_string ("(save-excursion (goto-char (/ (1+ (point-max)) 2)) (insert \"x\")"
                         " (delete-region (1- (point)) (point)))");
          for (const auto &[steps, state] : plain_run_walk_buffer (dir))
            {
              ASSERT_LE (steps, full.size ()) << what << ", direction " << dir << ": " << text;
              ASSERT_EQ (state, full[steps - 1]) << what << ", direction " << dir << ", gap inside "
                                                 << gap_inside << ", after " << steps
                                                 << " steps: " << text;
            }
        }
      // A string is one paragraph: its newlines stay in the buffer case.
      std::vector<int> one;
      for (int c : cps)
        if (c != '\n')
          one.push_back (c);
      if (one.empty ())
        continue;
      d = plain_step_difference (plain_step_walk_string (one, dir, true),
                                 plain_step_walk_string (one, dir, false));
      EXPECT_EQ (d, "") << what << " in a string, direction " << dir << ": " << text;
    }
}

std::vector<int>
plain_step_cps (const char *s)
{
  std::vector<int> out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *> (s); *p; p++)
    out.push_back (*p);
  return out;
}

// Texts where left-to-right stretches meet what ends them: each character
// class that stops the short step, right after and right before a plain
// stretch.
TEST (BidiPlainStep, MixedTextsAsTheFullRules)
{
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
    { "letters and spaces", plain_step_cps ("abc def  gh ") },
    { "controls (BN, S, B) among letters", plain_step_cps ("ab\001c\177 d\x1c" "e\rf\x1f g\v\x0e") },
    { "leading controls and spaces", plain_step_cps ("\001\002  \177ab") },
    { "paragraphs", plain_step_cps ("ab c\n\nde\001 \nf") },
    { "line starts after plain lines",
      plain_step_cps ("ab\n cd\n\tef\n\ngh \n\t \nij\n(k)\n1l\n\001m\n\r\nn\n\n") },
    { "line starts of both directions",
      { 'a', '\n', 0x5D0, '\n', 'b', ' ', '\n', 0x202B, 'c', '\n', 'd', 0x2067, '\n', ' ', 'e' } },
    { "Hebrew after spaces", { 'a', ' ', ' ', 0x5D0, 0x5D1, ' ', 'b' } },
    { "Arabic, then a control", { 'a', 0x627, 0x01, 'b', ' ', 0x628, 0x01, ' ', 'c' } },
    { "numbers after letters", plain_step_cps ("ab 12 c3,4 d5+6$ e $7 f") },
    { "number with controls inside", plain_step_cps ("a 1\0012 b\001$\0013 c") },
    { "Arabic-Indic numbers", { 'a', 0x660, 0x661, ' ', 0x01, 'b', 0x627, ' ', '1', 0x01, 'c' } },
    { "brackets", plain_step_cps ("a (b) [c d] (e") },
    { "brackets round Hebrew", { 'a', '(', 0x5D0, ')', ' ', 'b', '[', 'c', ' ', 0x5D1, ']', 'd' } },
    { "marks after letters", { 'a', 0x300, 'b', ' ', 0x301, 'c', 0x5D0, 0x300, 'd' } },
    { "embeddings", { 'a', 0x202B, 'b', ' ', 'c', 0x202C, 'd', ' ', 0x202A, 'e', 0x202C, 'f' } },
    { "overrides", { 'a', 0x202E, 'b', 'c', 0x202C, ' ', 'd', 0x202D, 0x5D0, 0x202C, 'e' } },
    { "isolates", { 'a', 0x2067, 'b', ' ', 'c', 0x2069, 'd', 0x2066, 0x5D0, 0x2069, ' ', 'e' } },
    { "first-strong isolate", { 'a', 0x2068, 0x5D0, 'b', 0x2069, ' ', 'c', 0x2068, 'd', 0x2069 } },
    { "format characters", { 'a', 0x200B, 'b', 0x200D, ' ', 0xFEFF, 'c', 0x200E, 'd', 0x200F, 'e' } },
    { "explicit marks before numbers", { 'a', 0x200F, 0x01, '1', ' ', 'b', 0x01, 0x200F, ' ', 'c' } },
    { "other whitespace", { 'a', 0x2003, 'b', 0x3000, 0x0C, 'c', 0x2028, 'd' } },
    { "wide letters", { 0x4E00, 0x4E01, ' ', 0x1F600, 'a', 0x10FFFF, 'b' } },
    { "right-to-left start", { 0x5D0, ' ', 'a', 'b', ' ', 'c', 0x01, 'd' } },
    { "controls after a neutral that followed Hebrew",
      { 0x5D0, ' ', 0x01, 'a', 0x5D1, ' ', 0x01, ' ', 0x01, '1', ' ', 0x5D2, ' ', 0x01, 0x5D3 } },
  };
  for (const auto &[what, cps] : cases)
    plain_step_check (cps, what);
}

// Seeded random texts, mostly plain so that long stretches take the short
// step between the characters that end them.
TEST (BidiPlainStep, RandomTextsAsTheFullRules)
{
  const std::vector<int> plain = { 'a', 'b', 'z', ' ', ' ', 0x01, 0x7F, 0x1B, 0x4E00 };
  const std::vector<int> other = { 0x5D0, 0x627, '1', 0x660, '+', '$', ',', '(', ')', '[', ']',
                                   0x300, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                                   0x2067, 0x2068, 0x2069, '\t', '\r', 0x1C, '\n', 0x200F,
                                   0x200B, '!' };
  std::mt19937 rng (95);
  for (int round = 0; round < 200; round++)
    {
      std::vector<int> cps (size_t (1 + rng () % 80));
      for (int &c : cps)
        c = rng () % 5 == 0 ? other[rng () % other.size ()] : plain[rng () % plain.size ()];
      plain_step_check (cps, "round " + std::to_string (round));
      if (HasFailure ())
        break;
    }
}

} // namespace

// The classes are read afresh by each walk after any change to the class
// table: a letter that the table makes right to left between two walks,
// by a store from C or from Lisp (the ASCII block's own shortcut among
// them), is no longer stepped as plain, one step or a run at a time.
TEST (BidiPlainStep, ClassTableChangesAreSeenByTheNextWalk)
{
  eval_string ("(progn (set-buffer (get-buffer-create \"bidi-plain\")) (erase-buffer)"
               " (insert \"ab cd\\nbe abba\") (goto-char 1))");
  lisp_value table = uniprop_table (intern_c_string ("bidi-class"));
  lisp_value was = CHAR_TABLE_REF (table, 'b');
  const std::string r = std::to_string (int (STRONG_R));
  const std::string lisp_table = "(unicode-property-table-internal 'bidi-class)";
  const std::function<void ()> changes[] = {
    [&] { char_table_set (table, 'b', make_fixnum (STRONG_R)); },
    [&] { eval_string (("(aset " + lisp_table + " ?b " + r + ")").c_str ()); },
    [&] { eval_string (("(set-char-table-range " + lisp_table + " ?b " + r + ")").c_str ()); },
    [&] { eval_string (("(set-char-table-range " + lisp_table + " '(?b . ?b) " + r + ")").c_str ()); },
  };
  std::vector<std::string> before = plain_step_walk_buffer (NEUTRAL_DIR, true);
  plain_run_walk_buffer (NEUTRAL_DIR);
  for (size_t k = 0; k < std::size (changes); k++)
    {
      changes[k] ();
      ASSERT_EQ (CHAR_TABLE_REF (table, 'b'), make_fixnum (STRONG_R)) << "change " << k;
      std::vector<std::string> after = plain_step_walk_buffer (NEUTRAL_DIR, true);
      std::vector<std::string> full = plain_step_walk_buffer (NEUTRAL_DIR, false);
      auto runs = plain_run_walk_buffer (NEUTRAL_DIR);
      char_table_set (table, 'b', was);
      EXPECT_NE (plain_step_difference (after, before), "") << "change " << k;
      EXPECT_EQ (plain_step_difference (after, full), "") << "change " << k;
      for (const auto &[steps, state] : runs)
        {
          ASSERT_LE (steps, full.size ());
          EXPECT_EQ (state, full[steps - 1]) << "change " << k << ", after " << steps << " steps";
        }
      EXPECT_EQ (plain_step_difference (plain_step_walk_buffer (NEUTRAL_DIR, true), before), "")
        << "change " << k;
    }
}
