// The buffer record, per-buffer variables, and resetting local variables.

#include "buffer_test_util.h"
#include "lisp_objects/intervals.h"

namespace {

// Interning the same name gives the same object, so results can be compared with EQ.
lisp_value
sym (const char *name)
{
  return intern (name);
}

// Reads the variable as that buffer sees it, without making the buffer current. A buffer with no
// local value gives the default, and a void variable signals.
lisp_value
value_in (lisp_value buffer, const char *var)
{
  return Fbuffer_local_value (sym (var), buffer);
}

using RecordTest = BufferTest;

TEST_F (RecordTest, AllocatedRecordIsABufferOf76SlotsAnd47Words)
{
  lisp_value b = Fcurrent_buffer ();
  // The size word of the header also carries the mark bit, which is removed before the fields are
  // read.
  int64_t size = XVECTORLIKE (b)->size & ~ARRAY_MARK_FLAG;
  EXPECT_EQ (PSEUDOVECTOR_TYPE (XVECTORLIKE (b)), PVEC_BUFFER);
  EXPECT_EQ (size & PSEUDOVECTOR_SIZE_MASK, 76);
  // The header counts the Lisp slots and the other words separately. A field added to the record
  // changes one of the two numbers, and this test with it.
  EXPECT_EQ ((size & PSEUDOVECTOR_REST_MASK) >> PSEUDOVECTOR_SIZE_BITS, 47);
  EXPECT_TRUE (BUFFERP (b));
  EXPECT_FALSE (BUFFERP (Fmake_marker ()));
}

TEST_F (RecordTest, NewBufferTakesTheDefaults)
{
  lisp_value b = Fcurrent_buffer ();
  EXPECT_EQ (XFIXNUM (value_in (b, "fill-column")), 70);
  EXPECT_EQ (XFIXNUM (value_in (b, "tab-width")), 8);
  EXPECT_EQ (bytes_of (value_in (b, "mode-line-format")), "%-");
  EXPECT_EQ (bytes_of (value_in (b, "mode-name")), "Fundamental");
  EXPECT_TRUE (EQ (value_in (b, "major-mode"), sym ("fundamental-mode")));
  EXPECT_TRUE (EQ (value_in (b, "enable-multibyte-characters"), Qt));
  EXPECT_TRUE (EQ (value_in (b, "buffer-invisibility-spec"), Qt));
  EXPECT_TRUE (NILP (value_in (b, "buffer-undo-list")));
  EXPECT_TRUE (EQ (value_in (b, "ctl-arrow"), Qt));
  EXPECT_TRUE (MARKERP (XBUFFER (b)->mark));
  // The mark exists from the start as a marker, but it points nowhere until it is set.
  EXPECT_TRUE (NILP (Fmarker_buffer (XBUFFER (b)->mark)));
  // Its default directory is the current buffer's when it was made.
  EXPECT_TRUE (STRINGP (value_in (b, "default-directory")));
}

TEST_F (RecordTest, SettingAPerBufferVariableMakesItLocalThere)
{
  lisp_value a = Fcurrent_buffer ();
  // Made before the assignment, so it shows that setting the variable does not reach a buffer that
  // already exists.
  lisp_value other = make ("other");
  Fset (sym ("fill-column"), make_fixnum (12));
  EXPECT_EQ (XFIXNUM (find_symbol_value (sym ("fill-column"))), 12);
  EXPECT_EQ (XFIXNUM (value_in (other, "fill-column")), 70);
  EXPECT_EQ (XFIXNUM (default_value (sym ("fill-column"))), 70);

  // A new default reaches the buffers without a local value only.
  lisp_symbol *s = XSYMBOL (sym ("fill-column"));
  // The forwarding data in the symbol names the slot. The new default is copied to buffers without
  // a local value: the other one goes from 70 to 60, while this one keeps 12.
  set_buffer_slot_default (s->val.fwd, make_fixnum (60));
  EXPECT_EQ (XFIXNUM (value_in (a, "fill-column")), 12);
  EXPECT_EQ (XFIXNUM (value_in (other, "fill-column")), 60);
  // The default is shared by the whole process, and other tests expect 70, so it is put back.
  set_buffer_slot_default (s->val.fwd, make_fixnum (70));
  EXPECT_EQ (XFIXNUM (value_in (other, "fill-column")), 70);
}

TEST_F (RecordTest, ValuesAreCheckedAgainstChoicesRangesAndPredicates)
{
  // Each row is one refused assignment. A null prefix means that the condition is checked instead
  // of the message.
  struct
  {
    const char *var;
    lisp_value value;
    const char *message_prefix;   // an `error' with this message, or...
    lisp_value condition;         // ...this condition
  } cases[] = {
    { "overwrite-mode", sym ("foo"),
      "One of nil, overwrite-mode-textual or overwrite-mode-binary should be specified", Qnil },
    { "vertical-scroll-bar", sym ("up"), "One of nil, t, left or right should be specified", Qnil },
    { "scroll-up-aggressively", make_float (1.5), "Value should be from ", Qnil },
    { "scroll-down-aggressively", make_float (-0.5), "Value should be from ", Qnil },
    { "tab-width", str ("x"), nullptr, Qwrong_type_argument },
    { "default-directory", make_fixnum (3), nullptr, Qwrong_type_argument },
    { "major-mode", make_fixnum (3), nullptr, Qwrong_type_argument },
  };
  for (auto &c : cases)
    {
      // Names the variable in a failure message, since the rows share the same checks.
      SCOPED_TRACE (c.var);
      lisp_value err = catch_signal ([&] { Fset (sym (c.var), c.value); });
      if (c.message_prefix)
        {
          EXPECT_TRUE (signalled (err, Qerror));
          // A prefix is enough, because the range messages go on with their limits.
          EXPECT_EQ (error_message (err).rfind (c.message_prefix, 0), 0u) << error_message (err);
          // The refused value is the error's datum.
          EXPECT_TRUE (EQ (XCAR (XCDR (XCDR (err))), c.value));
        }
      else
        {
          EXPECT_TRUE (signalled (err, c.condition));
          // For these conditions the error is a list of condition, predicate and value, so the
          // refused value is again the third element.
          EXPECT_TRUE (EQ (XCAR (XCDR (XCDR (err))), c.value));
        }
      // nil always passes.
      EXPECT_TRUE (NILP (catch_signal ([&] { Fset (sym (c.var), Qnil); })));
    }

  // Good values pass.
  EXPECT_TRUE (NILP (catch_signal ([&] {
    // catch_signal gives nil when nothing signals, so one expectation covers the four assignments.
    Fset (sym ("overwrite-mode"), sym ("overwrite-mode-binary"));
    Fset (sym ("vertical-scroll-bar"), sym ("left"));
    Fset (sym ("scroll-up-aggressively"), make_float (0.25));
    Fset (sym ("tab-width"), make_fixnum (4));
  })));
  EXPECT_EQ (XFIXNUM (find_symbol_value (sym ("tab-width"))), 4);
}

TEST_F (RecordTest, EnableMultibyteCharactersIsConstant)
{
  lisp_value err = catch_signal ([] { Fset (sym ("enable-multibyte-characters"), Qnil); });
  // Lisp cannot set this variable even to a value of the right type, and the refused assignment
  // leaves t in place.
  EXPECT_TRUE (signalled (err, Qsetting_constant));
  EXPECT_TRUE (EQ (find_symbol_value (sym ("enable-multibyte-characters")), Qt));
}

TEST_F (RecordTest, BufferLocalValue)
{
  lisp_value b = Fcurrent_buffer ();
  lisp_value other = make ("other");
  Fset (sym ("left-margin"), make_fixnum (5));
  EXPECT_EQ (XFIXNUM (value_in (b, "left-margin")), 5);
  // The other buffer has no local value and shows the default, 0.
  EXPECT_EQ (XFIXNUM (value_in (other, "left-margin")), 0);

  lisp_value unbound = sym ("tolva-test-never-bound");
  EXPECT_TRUE (signalled (catch_signal ([&] { Fbuffer_local_value (unbound, b); }),
                          Qvoid_variable));
  // The C function reports a void variable by returning Qunbound where the Lisp one signals, so
  // its callers must test for that value.
  EXPECT_TRUE (BASE_EQ (buffer_local_value (unbound, b), Qunbound));
  EXPECT_TRUE (signalled (catch_signal ([&] { Fbuffer_local_value (make_fixnum (1), b); }),
                          Qwrong_type_argument));
  // Nil does not stand for the current buffer here. The variable is void as well, so the
  // wrong-type error shows that the buffer is checked first.
  EXPECT_TRUE (signalled (catch_signal ([&] { Fbuffer_local_value (unbound, Qnil); }),
                          Qwrong_type_argument));
}

// Whether ALIST has an entry for VAR, and its position.
ptrdiff_t
entry_index (lisp_value alist, const char *var)
{
  // An entry is either a cons of variable and value or a bare symbol, and both forms are counted
  // and compared. The result is -1 if the variable is absent.
  ptrdiff_t i = 0;
  for (lisp_value tail = alist; CONSP (tail); tail = XCDR (tail), i++)
    {
      lisp_value e = XCAR (tail);
      if (EQ (CONSP (e) ? XCAR (e) : e, sym (var)))
        return i;
    }
  return -1;
}

TEST_F (RecordTest, BufferLocalVariablesListsAlwaysLocalAndFlaggedOnes)
{
  lisp_value list = Fbuffer_local_variables (Qnil);
  // The undo list comes first, so an index above 0 for the others means that they are present and
  // come after it.
  EXPECT_EQ (entry_index (list, "buffer-undo-list"), 0);
  EXPECT_GT (entry_index (list, "buffer-file-name"), 0);
  EXPECT_GT (entry_index (list, "major-mode"), 0);
  // This variable is listed once it has a local value, and it has none yet.
  EXPECT_EQ (entry_index (list, "fill-column"), -1);

  Fset (sym ("fill-column"), make_fixnum (33));
  list = Fbuffer_local_variables (Qnil);
  ptrdiff_t i = entry_index (list, "fill-column");
  ASSERT_GT (i, 0);
  lisp_value tail = list;
  // Steps over i cells to reach the entry itself, whose cdr must be the value just set.
  while (i-- > 0)
    tail = XCDR (tail);
  EXPECT_EQ (XFIXNUM (XCDR (XCAR (tail))), 33);

  // Another buffer's list does not show this one's local.
  EXPECT_EQ (entry_index (Fbuffer_local_variables (make ("other")), "fill-column"), -1);
  EXPECT_TRUE (signalled (catch_signal ([] { Fbuffer_local_variables (make_fixnum (1)); }),
                          Qwrong_type_argument));
}

TEST_F (RecordTest, KillAllLocalVariablesKeepsPermanentOnes)
{
  // Sets three groups: variables that are reset, permanent ones that survive a nil argument, and
  // the file name, which survives both calls below.
  Fset (sym ("fill-column"), make_fixnum (12));
  Fset (sym ("truncate-lines"), Qt);
  Fset (sym ("buffer-file-coding-system"), sym ("utf-8"));
  Fset (sym ("buffer-file-name"), str ("/tmp/x"));
  Fset (sym ("mode-name"), str ("Other"));
  Fset (sym ("buffer-invisibility-spec"), Qnil);
  Fset (sym ("major-mode"), sym ("text-mode"));

  Fkill_all_local_variables (Qnil);
  EXPECT_EQ (XFIXNUM (find_symbol_value (sym ("fill-column"))), 70);
  EXPECT_EQ (entry_index (Fbuffer_local_variables (Qnil), "fill-column"), -1);
  // These two are permanent, so they survive while fill-column falls back to 70 and leaves the
  // list of locals.
  EXPECT_TRUE (EQ (find_symbol_value (sym ("truncate-lines")), Qt));
  EXPECT_TRUE (EQ (find_symbol_value (sym ("buffer-file-coding-system")), sym ("utf-8")));
  EXPECT_EQ (bytes_of (find_symbol_value (sym ("buffer-file-name"))), "/tmp/x");
  EXPECT_EQ (bytes_of (find_symbol_value (sym ("mode-name"))), "Fundamental");
  EXPECT_TRUE (EQ (find_symbol_value (sym ("major-mode")), sym ("fundamental-mode")));
  EXPECT_TRUE (EQ (find_symbol_value (sym ("buffer-invisibility-spec")), Qt));

  // A non-nil argument resets the permanent variables as well, but the file name still stays.
  Fkill_all_local_variables (Qt);
  EXPECT_TRUE (NILP (find_symbol_value (sym ("truncate-lines"))));
  EXPECT_TRUE (NILP (find_symbol_value (sym ("buffer-file-coding-system"))));
  EXPECT_EQ (bytes_of (find_symbol_value (sym ("buffer-file-name"))), "/tmp/x");
}

TEST_F (RecordTest, KillAllLocalVariablesFiltersPermanentLocalHooks)
{
  lisp_value hook = sym ("tolva-test-permanent-hook");
  lisp_value plain = sym ("tolva-test-plain-local");
  lisp_value keeper = sym ("tolva-test-hook-keeper");
  lisp_value dropped = sym ("tolva-test-hook-dropped");
  lisp_value kept_var = sym ("tolva-test-permanent-var");
  // This property value, unlike a plain t, keeps the variable but filters the functions in its
  // value.
  Fput (hook, sym ("permanent-local"), sym ("permanent-local-hook"));
  Fput (kept_var, sym ("permanent-local"), Qt);
  // The mark that saves a function from the filter is on the function's own symbol; the dropped
  // one has none.
  Fput (keeper, sym ("permanent-local-hook"), Qt);
  buffer *b = current_buffer;
  // Writes the alist directly, so its order is known: the hook with (t dropped keeper), then the
  // plain variable, then the permanent one.
  b->local_var_alist = list3 (Fcons (hook, list3 (Qt, dropped, keeper)),
                              Fcons (plain, make_fixnum (1)),
                              Fcons (kept_var, make_fixnum (2)));

  Fkill_all_local_variables (Qnil);
  ASSERT_TRUE (CONSP (b->local_var_alist));
  lisp_value first = XCAR (b->local_var_alist);
  EXPECT_TRUE (EQ (XCAR (first), hook));
  // The filter leaves (t keeper). The t, which stands for the global value of the hook, is kept
  // although it is not a marked function.
  lisp_value fns = XCDR (first);
  ASSERT_TRUE (CONSP (fns) && CONSP (XCDR (fns)));
  EXPECT_TRUE (EQ (XCAR (fns), Qt));
  EXPECT_TRUE (EQ (XCAR (XCDR (fns)), keeper));
  EXPECT_TRUE (NILP (XCDR (XCDR (fns))));
  // The plain entry between them has been removed, so the permanent variable moves from third
  // place to second.
  lisp_value second = XCAR (XCDR (b->local_var_alist));
  EXPECT_TRUE (EQ (XCAR (second), kept_var));
  EXPECT_TRUE (NILP (XCDR (XCDR (b->local_var_alist))));

  // With t, even the permanent entries go and the alist is empty.
  Fkill_all_local_variables (Qt);
  EXPECT_TRUE (NILP (b->local_var_alist));
}

// Counts the runs, so the test can tell one call of the hook from none or several.
int change_major_mode_runs;
buffer *change_major_mode_buffer;
lisp_value Ftest_count_mode_change (void);
DEFUN ("test-count-mode-change", Ftest_count_mode_change, Stest_count_mode_change, 0, 0, 0,
       doc: /* */)
  (void)
{
  change_major_mode_runs++;
  change_major_mode_buffer = current_buffer;
  return Qnil;
}

TEST_F (RecordTest, KillAllLocalVariablesRunsChangeMajorModeHook)
{
  change_major_mode_runs = 0;
  Vchange_major_mode_hook = list1 (test_function (&Stest_count_mode_change));
  Fkill_all_local_variables (Qnil);
  // Empties the hook before the checks, so later tests that reset local variables do not run the
  // counter.
  Vchange_major_mode_hook = Qnil;
  EXPECT_EQ (change_major_mode_runs, 1);
  EXPECT_EQ (change_major_mode_buffer, current_buffer);
}

TEST_F (RecordTest, TheFirstBuffersExist)
{
  lisp_value scratch = Fget_buffer (str ("*scratch*"));
  ASSERT_TRUE (BUFFERP (scratch));
  lisp_value dir = XBUFFER (scratch)->directory;
  ASSERT_TRUE (STRINGP (dir));
  // Reads the last byte by its index, which needs a non-empty string; a directory name must end in
  // a slash.
  EXPECT_EQ (SREF (dir, SBYTES (dir) - 1), '/');
  // The printer's buffer exists but is never listed.
  ASSERT_TRUE (BUFFERP (Vprin1_to_string_buffer));
  EXPECT_EQ (bytes_of (XBUFFER (Vprin1_to_string_buffer)->name), " prin1");
  // The variable is the way to this buffer, because a lookup by its name finds nothing.
  EXPECT_TRUE (NILP (Fget_buffer (str (" prin1"))));
  EXPECT_TRUE (EQ (Fget (sym ("erase-buffer"), sym ("disabled")), Qt));
  EXPECT_TRUE (EQ (Fget (sym ("kill-buffer-hook"), sym ("permanent-local")), Qt));
}

} // namespace

namespace {

// Collects what the walks below report. The callbacks have no argument for a result, so it is kept
// here and cleared before each walk.
std::vector<lisp_value> visited;

void
visit (lisp_value v)
{
  visited.push_back (v);
}

// mark_buffer requires a callback for text properties, which this test does not examine.
void
visit_intervals (interval *)
{
}

// Compares by identity, because the collector must be shown the object itself and not one with
// equal contents.
bool
was_visited (lisp_value v)
{
  for (lisp_value x : visited)
    if (EQ (x, v))
      return true;
  return false;
}

TEST_F (RecordTest, TheCollectorIsShownWhatBuffersHoldOutsideTheirSlots)
{
  lisp_value base = Fcurrent_buffer ();
  // A new list, so finding this object among those visited shows that the undo list itself was
  // reported.
  current_buffer->undo_list = list1 (make_fixnum (42));
  lisp_value ind = Fmake_indirect_buffer (base, str ("tolva marked indirect"), Qnil, Qnil);
  made.push_back (ind);
  visited.clear ();
  // An indirect buffer refers to its base by a C pointer, not a Lisp slot. Unless that is
  // reported, the base could be collected while its text is in use.
  mark_buffer (XBUFFER (ind), visit, visit_intervals);
  EXPECT_TRUE (was_visited (base));
  visited.clear ();
  mark_buffer (XBUFFER (base), visit, visit_intervals);
  EXPECT_TRUE (was_visited (XBUFFER (base)->undo_list));

  visited.clear ();
  // The defaults and the symbols of the per-buffer variables belong to no single buffer, so they
  // are reported as roots.
  mark_buffer_roots (visit);
  EXPECT_TRUE (was_visited (buffer_defaults.mode_line_format));
  EXPECT_TRUE (was_visited (intern ("fill-column")));
  EXPECT_TRUE (was_visited (intern ("buffer-undo-list")));
}

} // namespace
