// The CCL machine run by hand: suspension and resumption on both sides,
// all-or-nothing strings, failures and their report, and quitting.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lisp_test.h"
#include "coding_systems/ccl.h"

namespace {

lisp_value
program (std::initializer_list<int> words)
{
  lisp_value v = make_vector (ptrdiff_t (words.size ()), Qnil);
  ptrdiff_t i = 0;
  for (int w : words)
    ASET (v, i++, make_fixnum (w));
  return v;
}

// One run of STATE over INPUT into ROOM units; the units written.
std::vector<int>
run_ccl (ccl_program *state, std::vector<int> input, int room, bool last)
{
  std::vector<int> out (room + 1, -99);
  state->last_block = last;
  // An empty input is still an input array (no array means no reading).
  input.push_back (0);
  ccl_driver (state, input.data (), out.data (), int (input.size ()) - 1, room, Qnil);
  out.resize (state->produced);
  return out;
}

std::string
as_text (const std::vector<int> &units)
{
  return std::string (units.begin (), units.end ());
}

// Words: 12 reads r0 and goes on, -506 writes r0 and goes back two words.
constexpr int END = 22;

TEST (CclMachine, EndConsumesEverythingAndStays)
{
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (&s, program ({ 1, 3, END })));
  EXPECT_TRUE (run_ccl (&s, { 1, 2, 3 }, 4, false).empty ());
  EXPECT_EQ (s.status, CCL_STAT_SUCCESS);
  EXPECT_EQ (s.consumed, 3);
  EXPECT_EQ (s.ic, 2);
}

TEST (CclMachine, ReadSuspendsUntilMoreInputOrTheEnd)
{
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (&s, program ({ 1, 4, 12, -506, END })));
  EXPECT_EQ (run_ccl (&s, { 1, 2 }, 10, false), (std::vector<int> { 1, 2 }));
  EXPECT_EQ (s.status, CCL_STAT_SUSPEND_BY_SRC);
  EXPECT_EQ (s.ic, 2);
  EXPECT_EQ (s.consumed, 2);
  EXPECT_EQ (run_ccl (&s, { 3 }, 10, true), (std::vector<int> { 3 }));
  EXPECT_EQ (s.status, CCL_STAT_SUCCESS);
  EXPECT_EQ (s.reg[0], -1);
  EXPECT_EQ (s.ic, 4);
}

TEST (CclMachine, WriteIntoFullOutputIsRepeated)
{
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (&s, program ({ 1, 4, 12, -506, END })));
  EXPECT_EQ (run_ccl (&s, { 1, 2, 3 }, 2, false), (std::vector<int> { 1, 2 }));
  EXPECT_EQ (s.status, CCL_STAT_SUSPEND_BY_DST);
  EXPECT_EQ (s.consumed, 3);
  EXPECT_EQ (s.ic, 3);
  EXPECT_EQ (run_ccl (&s, {}, 2, false), (std::vector<int> { 3 }));
  EXPECT_EQ (s.status, CCL_STAT_SUSPEND_BY_SRC);
}

TEST (CclMachine, WriteThenReadResumesAtTheReadWord)
{
  // OUT_REG_IN_JMP r0 back to itself, then its read-jump word (IN_JMP r0
  // back to it).
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (&s, program ({ 1, 4, -249, -500, END })));
  s.reg[0] = 'A';
  EXPECT_EQ (as_text (run_ccl (&s, { 'B' }, 10, false)), "AB");
  EXPECT_EQ (s.status, CCL_STAT_SUSPEND_BY_SRC);
  EXPECT_EQ (s.ic, 3);
  EXPECT_EQ (as_text (run_ccl (&s, { 'C' }, 10, true)), "C");
  EXPECT_EQ (s.status, CCL_STAT_SUCCESS);
}

TEST (CclMachine, StringsAreWrittenWhole)
{
  // OUT_STRING_JMP of 4 packed units, then END.
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (
    &s, program ({ 1, 6, 10 + 3 * 256, 4, ('A' << 16) | ('B' << 8) | 'C', 'D' << 16, END })));
  EXPECT_TRUE (run_ccl (&s, {}, 3, true).empty ());
  EXPECT_EQ (s.status, CCL_STAT_SUSPEND_BY_DST);
  EXPECT_EQ (s.ic, 2);
  EXPECT_EQ (as_text (run_ccl (&s, {}, 4, true)), "ABCD");
  EXPECT_EQ (s.status, CCL_STAT_SUCCESS);
}

TEST (CclMachine, FailuresAreReportedInTheOutputWhenItFits)
{
  struct
  {
    std::initializer_list<int> words;
    int room;
    const char *text;
  } cases[] = {
    // A write with magnification 0.
    { { 0, 3, 6, END }, 100, "\nCCL: Invalid command 6 (ccl_code = 6) at 2." },
    // A jump out of the program: the failing fetch reports the last word.
    { { 1, 3, 4 + 100 * 256 }, 100, "\nCCL: Invalid command 4 (ccl_code = 6404) at 103." },
    // A negative word, shown as 32 bits.
    { { 1, 3, -230 }, 100, "\nCCL: Invalid command 1a (ccl_code = ffffff1a) at 2." },
    // No room for the whole message: nothing.
    { { 0, 3, 6, END }, 10, "" },
  };
  for (const auto &c : cases)
    {
      ccl_program s;
      ASSERT_TRUE (setup_ccl_program (&s, program (c.words)));
      EXPECT_EQ (as_text (run_ccl (&s, { 1, 2 }, c.room, true)), c.text);
      EXPECT_EQ (s.status, CCL_STAT_INVALID_CMD);
      EXPECT_EQ (s.consumed, 2);
    }
  // Without an output array no message is written anywhere.
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (&s, program ({ 1, 3, 6, END })));
  ccl_driver (&s, nullptr, nullptr, 0, 0, Qnil);
  EXPECT_EQ (s.status, CCL_STAT_INVALID_CMD);
  EXPECT_EQ (s.produced, 0);
}

TEST (CclMachine, QuitStopsBeforeTheFirstInstruction)
{
  ccl_program s;
  ASSERT_TRUE (setup_ccl_program (&s, program ({ 1, 4, 12, -506, END })));
  Vquit_flag = Qt;
  std::vector<int> out = run_ccl (&s, { 1, 2 }, 100, false);
  Vquit_flag = Qnil;
  EXPECT_EQ (as_text (out), "\nCCL: Quitted.");
  EXPECT_EQ (s.status, CCL_STAT_QUIT);
  EXPECT_EQ (s.consumed, 2);
  EXPECT_EQ (s.ic, 2);
}

TEST (CclMachine, SetUpRefusesWhatIsNoProgram)
{
  ccl_program s;
  for (lisp_value bad : { program ({ 0, 9, END }), program ({ 0, 2 }), intern ("no-such-program"),
                          make_fixnum (3) })
    {
      EXPECT_FALSE (setup_ccl_program (&s, bad));
      // Such a state fails at once instead of running anything.
      ccl_driver (&s, nullptr, nullptr, 0, 0, Qnil);
      EXPECT_EQ (s.status, CCL_STAT_INVALID_CMD);
    }
  EXPECT_TRUE (setup_ccl_program (&s, Qnil));
}

}  // namespace

// A read that jumps to a write of its register jumping back copies many
// units at a time; spelled with a plain read instead, the same loop runs
// one instruction at a time.  Both must leave the same state after every
// run: output, status, counts, registers and where to resume.
TEST (CclMachine, CopyLoopMatchesItsStepByStepForm)
{
  struct loop_pair
  {
    std::initializer_list<int> copying, stepping;
  };
  // Read r0 / write r0; read r3 / write r3; read r0 / write r1 (no copy:
  // the registers differ).
  const loop_pair loops[] = {
    { { 1, 4, 12, -506, END }, { 1, 4, 14, -506, END } },
    { { 1, 4, 108, -410, END }, { 1, 4, 110, -410, END } },
    { { 1, 4, 12, -474, END }, { 1, 4, 14, -474, END } },
  };
  struct run_case
  {
    int units, room;
    bool last;
  };
  // Input longer and shorter than the room, empty input, a room of one,
  // and more units than the machine runs between two looks at a quit.
  const run_case cases[] = {
    { 10, 100, true }, { 10, 100, false }, { 100, 7, true }, { 100, 7, false },
    { 0, 5, true }, { 5, 1, true }, { 200000, 150000, true }, { 200000, 300000, false },
  };
  for (const loop_pair &loop : loops)
    for (const run_case &c : cases)
      {
        SCOPED_TRACE (testing::Message () << "units " << c.units << " room " << c.room
                                          << " last " << c.last);
        std::vector<int> input (c.units);
        for (int i = 0; i < c.units; i++)
          input[i] = (i * 37) % 0x3FFFFF;
        ccl_program fast, slow;
        ASSERT_TRUE (setup_ccl_program (&fast, program (loop.copying)));
        ASSERT_TRUE (setup_ccl_program (&slow, program (loop.stepping)));
        // Run both until the input is used up and the output taken, as a
        // caller resuming after each suspension does.
        size_t at = 0;
        for (int turn = 0; turn < 1000; turn++)
          {
            std::vector<int> rest (input.begin () + ptrdiff_t (at), input.end ());
            std::vector<int> a = run_ccl (&fast, rest, c.room, c.last);
            std::vector<int> b = run_ccl (&slow, rest, c.room, c.last);
            ASSERT_EQ (a, b);
            ASSERT_EQ (fast.status, slow.status);
            ASSERT_EQ (fast.consumed, slow.consumed);
            ASSERT_EQ (fast.ic, slow.ic);
            for (int r = 0; r < 8; r++)
              ASSERT_EQ (fast.reg[r], slow.reg[r]) << "register " << r;
            at += size_t (fast.consumed);
            if (fast.status != CCL_STAT_SUSPEND_BY_DST)
              break;
          }
        EXPECT_EQ (at, input.size ());
      }
}
