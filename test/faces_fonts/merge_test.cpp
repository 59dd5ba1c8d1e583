// Merging under an attribute filter, which only the display engine asks
// for: faces that give the attribute no value are kept out, also when
// their parents form a cycle.

#include <gtest/gtest.h>

#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

// Define FACE on the selected frame with the attributes of PLIST.
void
define_filter_face (const char *face, const char *plist)
{
  std::string form = std::string ("(let ((p '") + plist + ")) (while p"
                     " (internal-set-lisp-face-attribute '" + face
                     + " (car p) (car (cdr p)) (selected-frame)) (setq p (cdr (cdr p)))))";
  eval_string (form.c_str ());
}

// The :foreground that merging REF under the :extend filter leaves, or
// `unspecified'.
lisp_value
extend_filtered_foreground (const char *ref)
{
  lisp_value attrs[LFACE_VECTOR_SIZE];
  for (lisp_value &a : attrs)
    a = Qunspecified;
  merge_face_ref (nullptr, XFRAME (selected_frame), eval_string (ref), attrs, false, nullptr,
                  LFACE_EXTEND_INDEX);
  return attrs[LFACE_FOREGROUND_INDEX];
}

}

TEST (FaceMerge, ExtendFilterKeepsOutFacesWithoutExtend)
{
  define_filter_face ("mf-ext", "(:extend t :foreground \"e\")");
  define_filter_face ("mf-kid", "(:inherit mf-ext :foreground \"k\")");
  define_filter_face ("mf-plain", "(:foreground \"p\")");
  define_filter_face ("mf-a", "(:inherit mf-b :foreground \"a\")");
  define_filter_face ("mf-b", "(:inherit mf-a :foreground \"b\")");
  define_filter_face ("mf-la", "(:inherit (mf-lb) :foreground \"la\")");
  define_filter_face ("mf-lb", "(:inherit (mf-plain mf-la) :foreground \"lb\")");
  define_filter_face ("mf-rs", "(:extend t :foreground reset)");
  define_filter_face ("mf-rs-kid", "(:inherit mf-rs :background \"k\")");
  struct { const char *ref, *want; } rows[] = {
    { "'(:foreground \"red\")", "'unspecified" },
    { "'(:foreground \"red\" :extend t)", "\"red\"" },
    { "'(:foreground \"red\" :extend nil)", "'unspecified" },
    { "'(:inherit mf-ext :foreground \"red\")", "\"red\"" },
    { "'(:foreground \"red\" :inherit mf-plain)", "'unspecified" },
    { "'mf-ext", "\"e\"" },
    { "'mf-kid", "\"k\"" },
    { "'mf-plain", "'unspecified" },
    // A cycle among the parents ends, and gives no :extend.
    { "'mf-a", "'unspecified" },
    { "'mf-la", "'unspecified" },
    // `reset' stands for the default face's colour under the filter too.
    { "'mf-rs", "(aref (face-attributes-as-vector 'mf-rs) 9)" },
    { "'mf-rs-kid", "(aref (face-attributes-as-vector 'mf-rs) 9)" },
    { "'(:inherit mf-rs :extend nil)", "'unspecified" },
  };
  for (const auto &row : rows)
    EXPECT_TRUE (!NILP (Fequal (extend_filtered_foreground (row.ref), eval_string (row.want))))
      << row.ref;
}
