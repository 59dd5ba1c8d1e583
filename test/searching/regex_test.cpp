// The regexp analysis walk (empty matches, loop exclusivity, memoized
// against unmemoized) and the compiled-pattern cache.

#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "lisp_test.h"
#include "buffers/buffer.h"
#include "searching/regex_tolva.h"
#include "searching/search.h"

namespace {

// A compiled program of PATTERN (unibyte, no translation).
struct program
{
  // The braces zero the buffer, so program starts out as a null pointer with nothing allocated
  // before the compiler fills it in.
  tolva::re_pattern_buffer buf {};
  const char *error = nullptr;
  program (const std::string &pattern, bool posix = false)
  {
    error = rpl_re_compile_pattern (pattern.data (), pattern.size (), posix, nullptr, &buf);
  }
  // The struct owns the program bytes that the compile call left in buf. Code that swaps buf with
  // another buffer swaps this ownership too.
  ~program () { xfree (buf.program); }
  std::string bytes () const
  {
    // The length is given explicitly because a program is binary and may hold zero bytes.
    return std::string (reinterpret_cast<const char *> (buf.program), buf.used);
  }
  // Whether the program decodes to its exact end with every jump inside.
  bool well_formed () const
  {
    const unsigned char *q = buf.program;
    ptrdiff_t used = ptrdiff_t (buf.used), i = 0;
    while (i < used)
      {
        unsigned char op = q[i];
        // op_not_category serves as the highest opcode here, so a larger byte means the walk has
        // hit data or gone out of step.
        if (op > op_not_category)
          return false;
        ptrdiff_t len = 1;
        if (op == op_exact)
          len = 2 + q[i + 1];
        else if (op == op_charset || op == op_charset_not)
          {
            // The low seven bits count the bytes that follow, and the high bit says that a table
            // of 6-byte items comes after them. With length byte 0x90 and an item count of 2, len
            // is 2 + 16 = 18, then 18 + 4 + 12 = 34.
            int l = q[i + 1] & 0x7F;
            len = 2 + l;
            if (q[i + 1] & 0x80)
              len += 4 + 6 * (q[i + len + 2] | (q[i + len + 3] << 8));
          }
        else if (op == op_group_start || op == op_group_end || op == op_back_ref
                 || op == op_syntax || op == op_not_syntax || op == op_category
                 || op == op_not_category)
          len = 2;
        else if (op >= op_jump && op <= op_set_count)
          {
            // The three counting instructions carry two more bytes after the offset. The offset is
            // still measured from i + 3, not from the end of the 5-byte instruction.
            len = op >= op_min_count ? 5 : 3;
            int off = int16_t (uint16_t (q[i + 1] | (q[i + 2] << 8)));
            ptrdiff_t t = i + 3 + off;
            // A target equal to used is accepted: a program without a final op_succeed can leave a
            // loop by jumping to its very end.
            if (t < 0 || t > used)
              return false;
          }
        i += len;
      }
    // A last instruction whose operands run over the end leaves i greater than used, and so fails
    // here.
    return i == used;
  }
  std::vector<ptrdiff_t> auto_forks () const;
};

// Offsets of the op_fork_auto instructions of BUF, found by decoding the
// program instruction by instruction.
std::vector<ptrdiff_t>
auto_forks (const tolva::re_pattern_buffer &buf)
{
  std::vector<ptrdiff_t> out;
  const unsigned char *q = buf.program;
  // The walk does no checking of its own and relies on a program that the compiler finished. An
  // opcode with a wrong length here would make later operand bytes look like instructions.
  for (ptrdiff_t i = 0; i < ptrdiff_t (buf.used);)
    {
      unsigned char op = q[i];
      if (op == op_fork_auto)
        out.push_back (i);
      switch (op)
        {
        case op_exact:
          i += 2 + q[i + 1];
          break;
        case op_charset:
        case op_charset_not:
          {
            int l = q[i + 1] & 0x7F;
            i += 2 + l;
            // i has already moved past the set's bytes, so the index reaches back to the length
            // byte. The item count then lies two bytes beyond the new i.
            if (q[i - 2 - l + 1] & 0x80)
              i += 4 + 6 * (q[i + 2] | (q[i + 3] << 8));
            break;
          }
        case op_group_start: case op_group_end: case op_back_ref: case op_syntax:
        case op_not_syntax: case op_category: case op_not_category:
          i += 2;
          break;
        case op_jump: case op_fork: case op_fork_keep_pos: case op_fork_loop:
        case op_fork_lazy_loop: case op_fork_auto:
          i += 3;
          break;
        case op_min_count: case op_count_jump: case op_set_count:
          i += 5;
          break;
        default:
          i += 1;
          break;
        }
    }
  return out;
}

std::vector<ptrdiff_t>
program::auto_forks () const
{
  // The qualification is needed because the member's own name hides the free function.
  return ::auto_forks (buf);
}

int
jump_target (const tolva::re_pattern_buffer &buf, ptrdiff_t at)
{
  // The offset is stored low byte first and is signed, hence the cast through uint16_t to int16_t.
  // Bytes FD FF give -3, which from at + 3 leads back to at itself.
  int off = int16_t (uint16_t (buf.program[at + 1] | (buf.program[at + 2] << 8)));
  return int (at + 3 + off);
}

TEST (RegexAnalysis, EmptyMatchTest)
{
  // An item counts as empty when some path through it consumes nothing. Assertions such as \b
  // consume nothing, and \(a*\)\1 is empty when the group is, whereas a\{2,3\} needs at least two
  // characters.
  struct { const char *pattern; bool empty; } cases[] = {
    { "a", false }, { "a*", true }, { "a+", false }, { "\\(\\b\\)", true },
    { "a\\|b", false }, { "a\\|", true }, { "\\(?:a\\|b?\\)", true }, { "a\\{0,3\\}", true },
    { "a\\{2,3\\}", false }, { "\\b$", true }, { "[ab]*c", false }, { "\\(a*\\)\\1", true },
    { "\\(?:a?b?\\)*x", false }, { "x*?", true }, { "\\(?:a\\|b\\)+?", false },
  };
  for (auto &c : cases)
    {
      // Without the final op_succeed the whole program is the item.
      program p (c.pattern, true);
      ASSERT_EQ (p.error, nullptr) << c.pattern;
      EXPECT_EQ (re_item_can_be_empty (&p.buf, 0, ptrdiff_t (p.buf.used)), c.empty)
        << c.pattern;
    }
}

TEST (RegexAnalysis, LoopExclusivity)
{
  // A loop is exclusive when no character it can take could also begin what follows, so giving
  // back a repetition can never help. After a* a b is decisive, but [ab] is not. Assertions count
  // as well: \> cannot hold before another word character, so \w*\> is exclusive.
  struct { const char *pattern; bool exclusive; } cases[] = {
    { "a*b", true }, { "a*a", false }, { "a*[ab]", false }, { "a*[bc]", true },
    { "[0-9]*", true }, { "[0-9]*\\b", false }, { "\\w*\\>", true }, { "\\sw*\\<", false },
    { "a*$", true }, { "a*\\'", true }, { "[^a]*a", true }, { "[^a]*b", false },
    { "a*\\(?:b\\|c\\)", true }, { "a*\\(?:b\\|a\\)", false }, { "a*.", false },
    { "\\W*\\<", true }, { "\\s_*\\_>", true }, { "\\s_*\\>", false }, { "\\cg*\\Cg", true },
    { "[ab]*[cd]", true }, { "[ab]*[^ab]", true }, { "[ab]*[^a]", false },
  };
  for (auto &c : cases)
    {
      program p (c.pattern);
      ASSERT_EQ (p.error, nullptr) << c.pattern;
      std::vector<ptrdiff_t> forks = p.auto_forks ();
      // One fork per pattern makes it certain that the answer below belongs to the loop being
      // tested.
      ASSERT_EQ (forks.size (), 1u) << c.pattern;
      ptrdiff_t f = forks[0];
      // The loop body starts right after the 3-byte fork, and the fork's target is where matching
      // goes on once the loop ends.
      EXPECT_EQ (re_loop_exclusive_p (&p.buf, f + 3, jump_target (p.buf, f)), c.exclusive)
        << c.pattern;
    }
}

// Forty optional alternatives after a loop: every path through them is
// examined once, not once per combination of branches.
TEST (RegexAnalysis, NestedOptionalBranchesStayLinear)
{
  // Each group offers two branches that can both be empty, so a walk that tried each combination
  // would face at least 2 to the 40th paths. Because the whole tail can be empty, the character
  // after it also decides exclusivity.
  std::string tail;
  for (int i = 0; i < 40; i++)
    tail += "\\(?:a?\\|b?\\)";
  struct { std::string pattern; bool exclusive; } cases[] = {
    { "x*" + tail + "c", true }, { "x*" + tail + "x", false }, { "a*" + tail + "c", false },
  };
  for (auto &c : cases)
    {
      program p (c.pattern);
      ASSERT_EQ (p.error, nullptr);
      std::vector<ptrdiff_t> forks = p.auto_forks ();
      ASSERT_FALSE (forks.empty ());
      // Offsets come in program order, so the first one is the leading loop.
      ptrdiff_t f = forks[0];
      EXPECT_EQ (re_loop_exclusive_p (&p.buf, f + 3, jump_target (p.buf, f)), c.exclusive)
        << c.pattern;
    }
  program hostile ("\\(?:" + tail + "c\\)*");
  // Each group takes 18 bytes: a fork and a jump of 3 each, and two optional letters of 6. Forty
  // make 720; the c adds 3, the outer loop's fork and jump 6, and the final op_succeed 1.
  EXPECT_EQ (hostile.buf.used, 730u);
}

// Random patterns with nested optional branches: the memoized walk gives
// the same programs and the same exclusivity answers as the plain one.
TEST (RegexAnalysis, MemoizedWalkAgreesWithPlainWalk)
{
  static const char *pieces[] = {
    "a", "b", "a?", "b?", "a*", "\\b", "$", "[ab]", "\\|", "\\(?:", "\\)", "\\(?:a?\\|b?\\)",
    "\\w", "c*", "\\(?:a*\\)*", "x\\{0,2\\}",
  };
  // The fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 rng (12345);
  int compared = 0;
  for (int n = 0; n < 400; n++)
    {
      std::string pat;
      int len = 1 + int (rng () % 12);
      for (int i = 0; i < len; i++)
        pat += pieces[rng () % (sizeof pieces / sizeof *pieces)];
      pat += "a*";   // a loop to test exclusivity on, wherever the rest ends
      pat += pieces[rng () % 4];
      // The flag is global and is read while compiling, so it has to be set before the constructor
      // runs.
      re_analysis_memo = true;
      program memo (pat);
      re_analysis_memo = false;
      program plain (pat);
      if (memo.error || plain.error)
        {
          // Unbalanced group pieces make some patterns invalid. Both modes must then report the
          // same error, and the flag goes back to true before the next round.
          re_analysis_memo = true;
          EXPECT_EQ (std::string (memo.error ? memo.error : ""),
                     std::string (plain.error ? plain.error : ""));
          continue;
        }
      // Identical bytes also mean that an offset found in one program is valid in the other, which
      // the loop below depends on.
      ASSERT_EQ (memo.bytes (), plain.bytes ()) << pat;
      for (ptrdiff_t f : memo.auto_forks ())
        {
          re_analysis_memo = false;
          bool a = re_loop_exclusive_p (&plain.buf, f + 3, jump_target (plain.buf, f));
          re_analysis_memo = true;
          bool b = re_loop_exclusive_p (&memo.buf, f + 3, jump_target (memo.buf, f));
          EXPECT_EQ (a, b) << pat << " at " << f;
          compared++;
        }
    }
  re_analysis_memo = true;
  // Guards against a run in which nearly all patterns were rejected and hardly anything was
  // compared.
  EXPECT_GT (compared, 100);
}

// Random regexp-like text: every program that compiles decodes
// instruction by instruction to its end, with every jump inside it.
TEST (RegexCompiler, RandomPatternsGiveWellFormedPrograms)
{
  // The last three tokens are a two-byte and a three-byte UTF-8 sequence and a byte that is never
  // valid in UTF-8.
  static const char *tokens[] = {
    "a", "b", "\\", "(", ")", "|", "{", "}", "[", "]", "^", "$", "*", "+", "?", ".", "-",
    "1", "2", ",", ":", " ", "w", "s", "_", "<", ">", "=", "`", "'", "c", "[:alpha:]",
    "\xc3\xa9", "\xe4\xb8\x80", "\xff",
  };
  std::mt19937 rng (777);
  int compiled = 0;
  for (int n = 0; n < 3000; n++)
    {
      std::string pat;
      int len = 1 + int (rng () % 24);
      for (int i = 0; i < len; i++)
        pat += tokens[rng () % (sizeof tokens / sizeof *tokens)];
      for (bool multibyte : { true, false })
        {
          tolva::re_pattern_buffer buf {};
          buf.translate = Qnil;
          buf.multibyte = multibyte;
          // The divisors 3 and 5 share no factor, so POSIX mode and the extra pattern occur in all
          // four combinations.
          const char *err = rpl_re_compile_pattern (pat.data (), pat.size (), n % 3 == 0,
                                                    n % 5 == 0 ? " *x" : nullptr, &buf);
          if (!err)
            {
              compiled++;
              program view ("");
              // After the swap view owns the random program and frees it at the end of this block,
              // while buf holds the program of the empty pattern, which the xfree below releases.
              std::swap (view.buf, buf);
              for (ptrdiff_t f : view.auto_forks ())
                {
                  int t = jump_target (view.buf, f);
                  ASSERT_TRUE (t > f && t <= ptrdiff_t (view.buf.used)) << pat;
                  // The answer is ignored: the call only has to return without running astray on
                  // an odd program.
                  re_loop_exclusive_p (&view.buf, f + 3, t);
                }
              ASSERT_TRUE (view.well_formed ()) << pat;
            }
          xfree (buf.program);
        }
    }
  EXPECT_GT (compiled, 1000);
}

// A copy of a compiled program that ends where an unreadable page begins:
// a read past its end faults at once.
struct fenced_program
{
  unsigned char *base = nullptr;
  size_t page = size_t (sysconf (_SC_PAGESIZE)), size = 0;
  tolva::re_pattern_buffer buf {};
  explicit fenced_program (const tolva::re_pattern_buffer &from)
  {
    // The program's size is rounded up to whole pages, plus one page for the fence. With 4096-byte
    // pages, 30 bytes need 1 + 1 pages, and the copy starts at offset 4096 - 30 = 4066.
    size_t pages = (from.used + page - 1) / page + 1;
    size = pages * page;
    void *m = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE (m, MAP_FAILED);
    base = static_cast<unsigned char *> (m);
    mprotect (base + (pages - 1) * page, page, PROT_NONE);
    // This copies the settings and, for a moment, the pointer to the original program. The pointer
    // is replaced next, so the original stays with its owner and the destructor only unmaps.
    buf = from;
    buf.program = base + (pages - 1) * page - from.used;
    memcpy (buf.program, from.program, from.used);
    buf.allocated = from.used;
  }
  ~fenced_program () { munmap (base, size); }
};

// A fuzzer's find: a POSIX program whose loop forks fall through to the
// very end of the program.  The analyses stop at the end of the program.
TEST (RegexAnalysis, WalksStayInsideTheProgram)
{
  static const char input[] = "=++\177\000+\\b+?+";
  // The input contains a zero byte, so its length must come from sizeof; strlen would stop after
  // four characters.
  static_assert (sizeof input - 1 == 11);
  for (bool multibyte : { true, false })
    for (const char *ws : { static_cast<const char *> (nullptr), "[ \t]+\\|x*" })
      {
        tolva::re_pattern_buffer compiled {};
        compiled.translate = Qnil;
        compiled.multibyte = multibyte;
        const char *err = rpl_re_compile_pattern (input, sizeof input - 1, true, ws, &compiled);
        ASSERT_EQ (err, nullptr);
        {
          fenced_program f (compiled);
          std::vector<ptrdiff_t> forks = auto_forks (f.buf);
          EXPECT_FALSE (forks.empty ());
          for (ptrdiff_t at : forks)
            re_loop_exclusive_p (&f.buf, at + 3, jump_target (f.buf, at));
          // Every match starts with its "=".
          EXPECT_FALSE (re_item_can_be_empty (&f.buf, 0, ptrdiff_t (f.buf.used)));
          unsigned char map[256];
          // re_compile_fastmap writes into the array that fastmap points to, so the array must be
          // attached before the call.
          f.buf.fastmap = map;
          re_compile_fastmap (&f.buf);
          EXPECT_FALSE (f.buf.can_be_empty);
          EXPECT_TRUE (map[int ('=')]);
          EXPECT_FALSE (map[int ('+')]);
        }
        xfree (compiled.program);
      }
}

// ---- The cache ----

lisp_value
str (const char *s)
{
  return make_string (s, ptrdiff_t (strlen (s)));
}

TEST (RegexCache, RecyclesTheLeastRecentlyUsedEntry)
{
  std::vector<regexp_cache *> entries;
  // The cache holds twenty entries, so the last of these 21 patterns has to evict one.
  for (int i = 0; i < 21; i++)
    entries.push_back (compile_pattern (str (("p" + std::to_string (i)).c_str ()), nullptr,
                                        Qnil, false, true));
  // The 21st pattern took the entry of the first, so the first is
  // compiled again, into the entry of the second.
  EXPECT_EQ (entries[20], entries[0]);
  regexp_cache *again = compile_pattern (str ("p0"), nullptr, Qnil, false, true);
  EXPECT_EQ (again, entries[1]);
  // A hit returns the same entry and moves it to the front.
  EXPECT_EQ (compile_pattern (str ("p20"), nullptr, Qnil, false, true), entries[20]);
  // Different translation tables or POSIX flags are different entries.
  lisp_value canon = current_buffer->case_canon_table;
  regexp_cache *folded = compile_pattern (str ("p20"), nullptr, canon, false, true);
  EXPECT_NE (folded, entries[20]);
  // The POSIX variant takes yet another entry, and the next line checks that the folded one is
  // still found.
  EXPECT_NE (compile_pattern (str ("p20"), nullptr, Qnil, true, true), entries[20]);
  EXPECT_EQ (compile_pattern (str ("p20"), nullptr, canon, false, true), folded);
}

TEST (RegexCache, InvalidPatternsNeverOccupyAnEntry)
{
  regexp_cache *valid = compile_pattern (str ("valid"), nullptr, Qnil, false, true);
  for (int i = 0; i < 3; i++)
    {
      lisp_value err = catch_signal ([] {
        compile_pattern (str ("\\(unclosed"), nullptr, Qnil, false, true);
      });
      // catch_signal returns nil when nothing was signalled, so this also fails if the bad pattern
      // compiled.
      ASSERT_TRUE (CONSP (err));
      EXPECT_TRUE (EQ (XCAR (err), intern ("invalid-regexp")));
      EXPECT_EQ (bytes_of (XCAR (XCDR (err))), "Unmatched ( or \\(");
    }
  // Getting the same pointer back shows that the failed compiles did not push out the valid entry.
  EXPECT_EQ (compile_pattern (str ("valid"), nullptr, Qnil, false, true), valid);
}

TEST (RegexCache, SyntaxChangesDropOnlySyntaxDependentPrograms)
{
  regexp_cache *word = compile_pattern (str ("[[:word:]]x"), nullptr, Qnil, false, true);
  regexp_cache *plain = compile_pattern (str ("[[:digit:]]x"), nullptr, Qnil, false, true);
  EXPECT_TRUE (word->buf.uses_syntax);
  EXPECT_TRUE (EQ (word->syntax_table, current_buffer->syntax_table));
  // An entry records the syntax table it was compiled under, or t when its program does not depend
  // on one.
  EXPECT_TRUE (EQ (plain->syntax_table, Qt));
  clear_regexp_cache ();
  // A dropped entry is marked by a nil regexp; the entry itself stays allocated, so the pointer
  // can still be read.
  EXPECT_TRUE (NILP (word->regexp));
  EXPECT_FALSE (NILP (plain->regexp));
}

TEST (RegexCache, PinnedEntriesAreNeitherReusedNorShrunk)
{
  // freeze_pattern leaves its release on the specpdl stack, so the depth is noted first and
  // unbind_to later frees all the pins together.
  specpdl_ref count = SPECPDL_INDEX ();
  regexp_cache *first = compile_pattern (str ("pinned"), nullptr, Qnil, false, true);
  freeze_pattern (first);
  size_t allocated = first->buf.allocated;
  // Without spare room in the buffer, the shrink checks below would pass whether or not pinning
  // worked.
  ASSERT_GT (allocated, first->buf.used);
  shrink_regexp_cache ();
  EXPECT_EQ (first->buf.allocated, allocated);
  // Nineteen more pinned entries exhaust the cache.
  for (int i = 0; i < 19; i++)
    freeze_pattern (compile_pattern (str (("q" + std::to_string (i)).c_str ()), nullptr, Qnil,
                                     false, true));
  lisp_value err = catch_signal ([] {
    compile_pattern (str ("one more"), nullptr, Qnil, false, true);
  });
  EXPECT_EQ (error_message (err), "Too much matching reentrancy");
  unbind_to (count, Qnil);
  EXPECT_FALSE (first->busy);
  shrink_regexp_cache ();
  EXPECT_EQ (first->buf.allocated, first->buf.used);
  // Shrinking trims the buffer but keeps the program cached, so the same entry is found again.
  EXPECT_EQ (compile_pattern (str ("pinned"), nullptr, Qnil, false, true), first);
}

}   // namespace

// After a replacement, match positions after it move by the change in
// length and those inside it collapse to its start; unmatched stay -1.
TEST (MatchData, UpdateAfterReplacement)
{
  auto f = [] (intmax_t n) { return make_fixnum (n); };
  // Registers: (2 9) unmatched (5 6); replace [4, 7) by text ending at 5.
  Fset_match_data (list2 (f (2), f (9)), Qnil);
  Fset_match_data (Fcons (f (2), Fcons (f (9), list4 (Qnil, Qnil, f (5), f (6)))), Qnil);
  // Three characters become one, so later positions move by 5 - 7 = -2: the end at 9 becomes 7.
  // The group at 5 and 6 lies inside the replaced text and becomes 4 and 4, while the start at 2
  // stays.
  update_search_regs (4, 7, 5);
  lisp_value want = Fcons (f (2), Fcons (f (7), list4 (Qnil, Qnil, f (4), f (4))));
  EXPECT_TRUE (!NILP (Fequal (Fmatch_data (Qt, Qnil, Qnil), want)));
}
