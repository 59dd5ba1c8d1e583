// Overlays following edits, checked against pairs of markers; the queries
// against brute-force scans; the collector reaching overlays only through
// their buffer's tree.

#include <algorithm>
#include <random>
#include <set>

#include "buffer_test_util.h"
#include "buffers/overlay.h"

namespace {

using OverlayTest = BufferTest;

lisp_value
overlay_pos (ptrdiff_t n)
{
  return make_fixnum (n);
}

// An overlay and its model: a start marker that advances like the
// overlay's front, an end marker that advances like its rear.
struct modelled
{
  lisp_value overlay, start, end;
  bool front, rear;
};

std::set<lisp_value>
as_set (lisp_value list)
{
  std::set<lisp_value> s;
  for (; CONSP (list); list = XCDR (list))
    s.insert (XCAR (list));
  return s;
}

TEST_F (OverlayTest, RandomEditsMoveOverlaysLikeMarkersAndQueriesMatchAScan)
{
  std::mt19937_64 rng (1214);
  auto rnd = [&] (ptrdiff_t lo, ptrdiff_t hi) {
    return std::uniform_int_distribution<ptrdiff_t> (lo, hi) (rng);
  };
  insert_text (std::string (10000, 'x'));
  std::vector<modelled> ovs;
  for (int i = 0; i < 200; i++)
    {
      ptrdiff_t z = Z ();
      ptrdiff_t s = rnd (1, z), e = rnd (0, 4) == 0 ? s : std::min (z, s + rnd (0, 300));
      bool front = rnd (0, 1), rear = rnd (0, 1);
      lisp_value o = Fmake_overlay (overlay_pos (s), overlay_pos (e), Qnil, front ? Qt : Qnil, rear ? Qt : Qnil);
      lisp_value ms = build_marker (current_buffer, s, s);
      lisp_value me = build_marker (current_buffer, e, e);
      XMARKER (ms)->insertion_type = front;
      XMARKER (me)->insertion_type = rear;
      ovs.push_back ({ o, ms, me, front, rear });
    }

  for (int edit = 0; edit < 10000; edit++)
    {
      ptrdiff_t z = Z ();
      int kind = int (rnd (0, 2));
      if (kind < 2 || z < 2000)
        {
          ptrdiff_t at = rnd (1, z), len = rnd (1, 6);
          // Plain insertion leaves an empty front-advance overlay that does
          // not advance at its rear where it is; its markers would cross.
          std::vector<modelled *> stay;
          if (kind == 0)
            for (modelled &m : ovs)
              if (m.front && !m.rear && marker_position (m.start) == at
                  && marker_position (m.end) == at)
                stay.push_back (&m);
          goto_char (at);
          lisp_value text = str (std::string (size_t (len), 'y'));
          if (kind == 0)
            Finsert (1, &text);
          else
            Finsert_before_markers (1, &text);
          for (modelled *m : stay)
            Fset_marker (m->start, m->end, Qnil);
        }
      else
        {
          ptrdiff_t from = rnd (1, z), to = std::min (z, from + rnd (0, 20));
          Fdelete_region (overlay_pos (from), overlay_pos (to));
        }
      ASSERT_TRUE (itree_check (current_buffer->overlays)) << "edit " << edit;
      for (size_t i = 0; i < ovs.size (); i++)
        {
          const modelled &m = ovs[i];
          ASSERT_EQ (XFIXNUM (Foverlay_start (m.overlay)), marker_position (m.start))
            << "overlay " << i << " after edit " << edit;
          ASSERT_EQ (XFIXNUM (Foverlay_end (m.overlay)), marker_position (m.end))
            << "overlay " << i << " after edit " << edit;
        }
      if (edit % 100 != 0)
        continue;

      ptrdiff_t zv = ZV ();
      for (int q = 0; q < 50; q++)
        {
          ptrdiff_t p = rnd (1, zv), e = std::min (zv, p + rnd (0, 2) * rnd (0, 200));
          std::set<lisp_value> at, in;
          ptrdiff_t next = zv, prev = BEGV ();
          for (const modelled &m : ovs)
            {
              ptrdiff_t os = marker_position (m.start), oe = marker_position (m.end);
              if (os <= p && p < oe)
                at.insert (m.overlay);
              if (os < oe ? (os < e && oe > p)
                          : ((p <= os && os < e) || (os == e && (e >= zv || p == e))))
                in.insert (m.overlay);
              if (os > p)
                next = std::min (next, os);
              if (oe > p && os < oe)
                next = std::min (next, oe);
              if (os < p)
                prev = std::max (prev, os);
              if (oe < p)
                prev = std::max (prev, oe);
            }
          ASSERT_EQ (as_set (Foverlays_at (overlay_pos (p), Qnil)), at) << "overlays-at " << p;
          ASSERT_EQ (as_set (Foverlays_in (overlay_pos (p), overlay_pos (e))), in)
            << "overlays-in " << p << " " << e;
          ASSERT_EQ (XFIXNUM (Fnext_overlay_change (overlay_pos (p))), next) << "next " << p;
          ASSERT_EQ (XFIXNUM (Fprevious_overlay_change (overlay_pos (p))), prev) << "previous " << p;
        }
    }
}

// Thousands of overlays made in random order: before an edit the tree lays
// its nodes out again in buffer order, moving nodes between overlays.  Each
// overlay keeps its bounds, its properties and its own node through that,
// through edits and collections, and the queries still match a scan.
TEST_F (OverlayTest, OverlaysKeepTheirNodesWhenTheTreeIsLaidOutAgain)
{
  std::mt19937_64 rng (3803);
  auto rnd = [&] (ptrdiff_t lo, ptrdiff_t hi) {
    return std::uniform_int_distribution<ptrdiff_t> (lo, hi) (rng);
  };
  insert_text (std::string (20000, 'x'));
  lisp_value tag = intern ("n");
  std::vector<modelled> ovs;
  for (int i = 0; i < 3000; i++)
    {
      ptrdiff_t s = rnd (1, Z ()), e = std::min (Z (), s + rnd (0, 200));
      lisp_value o = Fmake_overlay (overlay_pos (s), overlay_pos (e), Qnil, Qnil, Qt);
      Foverlay_put (o, tag, overlay_pos (i));
      ovs.push_back ({ o, build_marker (current_buffer, s, s), build_marker (current_buffer, e, e),
                       false, true });
      XMARKER (ovs.back ().end)->insertion_type = true;
    }
  auto check = [&] (const char *when) {
    ASSERT_TRUE (itree_check (current_buffer->overlays)) << when;
    for (size_t i = 0; i < ovs.size (); i++)
      {
        const modelled &m = ovs[i];
        ASSERT_TRUE (EQ (XOVERLAY (m.overlay)->node->data, m.overlay)) << when << " " << i;
        ASSERT_EQ (XFIXNUM (Foverlay_start (m.overlay)), marker_position (m.start)) << when << " " << i;
        ASSERT_EQ (XFIXNUM (Foverlay_end (m.overlay)), marker_position (m.end)) << when << " " << i;
        ASSERT_TRUE (EQ (Foverlay_get (m.overlay, tag), overlay_pos (ptrdiff_t (i)))) << when << " " << i;
      }
    for (int q = 0; q < 20; q++)
      {
        ptrdiff_t p = rnd (1, ZV ()), e = std::min (ZV (), p + rnd (1, 300));
        std::set<lisp_value> in;
        for (const modelled &m : ovs)
          {
            ptrdiff_t os = marker_position (m.start), oe = marker_position (m.end);
            if (os < oe ? (os < e && oe > p) : (p <= os && os < e))
              in.insert (m.overlay);
          }
        ASSERT_EQ (as_set (Foverlays_in (overlay_pos (p), overlay_pos (e))), in) << when << " " << p << " " << e;
      }
  };
  // The models live in a C++ vector, out of the collector's sight: a
  // symbol's value holds them over each collection.
  auto protect = [&] {
    lisp_value all = Qnil;
    for (const modelled &m : ovs)
      all = Fcons (m.overlay, Fcons (m.start, Fcons (m.end, all)));
    Fset (intern ("overlay-test--models"), all);
  };
  check ("after making");
  for (int edit = 0; edit < 200; edit++)
    {
      goto_char (rnd (1, Z ()));
      lisp_value text = str ("yy");
      Finsert (1, &text);
      ptrdiff_t from = rnd (1, Z () - 3);
      Fdelete_region (overlay_pos (from), overlay_pos (from + 3));
    }
  protect ();
  garbage_collect ();
  check ("after edits and a collection");
  // Detach every other overlay, make more so that the tree is laid out
  // again with detached ones around, and collect.
  std::vector<modelled> kept;
  for (size_t i = 0; i < ovs.size (); i++)
    {
      if (i % 2)
        Fdelete_overlay (ovs[i].overlay);
      else
        kept.push_back (ovs[i]);
    }
  for (int i = 0; i < 1500; i++)
    {
      ptrdiff_t s = rnd (1, Z ());
      lisp_value o = Fmake_overlay (overlay_pos (s), overlay_pos (s + 1), Qnil, Qnil, Qt);
      Foverlay_put (o, tag, overlay_pos (ptrdiff_t (ovs.size ()) + i));
      kept.push_back ({ o, build_marker (current_buffer, s, s), build_marker (current_buffer, s + 1, s + 1),
                        false, true });
      XMARKER (kept.back ().end)->insertion_type = true;
    }
  for (size_t i = 1; i < ovs.size (); i += 2)
    ASSERT_TRUE (NILP (Foverlay_buffer (ovs[i].overlay)));
  // The next edit lays the tree out again first.
  EXPECT_TRUE (itree_relayout_due (current_buffer->overlays));
  goto_char (rnd (1, Z ()));
  lisp_value z = str ("z");
  Finsert (1, &z);
  Fdelete_region (overlay_pos (PT () - 1), overlay_pos (PT ()));
  EXPECT_FALSE (itree_relayout_due (current_buffer->overlays));
  ovs = kept;
  for (size_t i = 0; i < ovs.size (); i++)
    Foverlay_put (ovs[i].overlay, tag, overlay_pos (ptrdiff_t (i)));
  protect ();
  garbage_collect ();
  check ("after deleting and making more");
}

// Overlays that only the buffer's tree reaches survive a collection with
// their properties; a killed buffer lets them go detached.
TEST_F (OverlayTest, CollectorMarksOverlaysThroughTheirBuffer)
{
  insert_text ("0123456789");
  for (int i = 0; i < 50; i++)
    {
      lisp_value o = Fmake_overlay (overlay_pos (1 + i % 10), overlay_pos (11), Qnil, Qnil, Qnil);
      Foverlay_put (o, intern ("tag"), Fnumber_to_string (overlay_pos (i)));
    }
  garbage_collect ();
  garbage_collect ();
  lisp_value all = Foverlays_in (overlay_pos (1), overlay_pos (11));
  EXPECT_EQ (XFIXNUM (Flength (all)), 50);
  std::set<std::string> tags;
  for (lisp_value tail = all; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value t = Foverlay_get (XCAR (tail), intern ("tag"));
      ASSERT_TRUE (STRINGP (t));
      tags.insert (std::string (SSDATA (t), SBYTES (t)));
    }
  EXPECT_EQ (tags.size (), 50u);

  lisp_value kept = XCAR (all);
  Fkill_buffer (Fcurrent_buffer ());
  garbage_collect ();
  EXPECT_TRUE (NILP (Foverlay_buffer (kept)));
  EXPECT_TRUE (STRINGP (Foverlay_get (kept, intern ("tag"))));
}

// The strings at a position: after-strings of overlays ending there, then
// before-strings of those starting there; short and high-priority
// after-strings first, long and low-priority before-strings first.
TEST_F (OverlayTest, OverlayStringsOrder)
{
  insert_text ("0123456789");
  struct spec
  {
    ptrdiff_t s, e;
    const char *prop, *text;
    int priority;
  } specs[] = {
    { 5, 9, "before-string", "B1", 0 },  { 5, 6, "before-string", "B2", 0 },
    { 5, 9, "before-string", "B3", 3 },  { 2, 5, "after-string", "A1", 0 },
    { 4, 5, "after-string", "A2", 0 },   { 2, 5, "after-string", "A3", 7 },
    { 5, 5, "before-string", "E", 0 },
  };
  for (const spec &s : specs)
    {
      lisp_value o = Fmake_overlay (overlay_pos (s.s), overlay_pos (s.e), Qnil, Qnil, Qnil);
      Foverlay_put (o, intern (s.prop), str (s.text));
      Foverlay_put (o, intern ("priority"), overlay_pos (s.priority));
    }
  unsigned char *p = nullptr;
  ptrdiff_t n = overlay_strings (5, Qnil, &p);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (p), size_t (n)), "A2A3A1B1B3B2E");
  EXPECT_EQ (overlay_strings (7, Qnil, &p), 0);
}

}  // namespace
