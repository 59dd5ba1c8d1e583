// libFuzzer target: arbitrary bytes in a buffer, parsed as XML and as HTML
// into Lisp trees, with the gap inside the region.  Nothing may crash, and
// every tree must be made of lists, symbols, strings and nils.

#include <cstdint>
#include <cstdlib>

#include "buffers/buffer.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "lisp_fuzz.h"


// Abort unless TREE has the shape of a parse tree.
static void
check_tree (lisp_value tree)
{
  if (NILP (tree) || STRINGP (tree))
    return;
  if (!CONSP (tree) || !SYMBOLP (XCAR (tree)) || !CONSP (XCDR (tree)))
    abort ();
  for (lisp_value a = XCAR (XCDR (tree)); !NILP (a); a = XCDR (a))
    if (!CONSP (a) || !CONSP (XCAR (a)) || !SYMBOLP (XCAR (XCAR (a))))
      abort ();
  for (lisp_value c = XCDR (XCDR (tree)); !NILP (c); c = XCDR (c))
    check_tree (XCAR (c));
}

static lisp_value
parse_both (void)
{
  Ferase_buffer ();
  lisp_value text = make_string (reinterpret_cast<const char *> (input), input_size);
  Finsert (1, &text);
  // Leave the gap in the middle of the text.
  if (ZV () > 2)
    move_gap_both (1 + (ZV () - 1) / 2, CHAR_TO_BYTE (1 + (ZV () - 1) / 2));
  check_tree (Flibxml_parse_xml_region (Qnil, Qnil, Qnil, Qnil));
  check_tree (Flibxml_parse_html_region (Qnil, Qnil, Qnil, Qt));
  return Qnil;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  return run_lisp_fuzz (data, size, parse_both, [] {
    Fset_buffer (Fget_buffer_create (build_string ("xml-fuzz"), Qnil));
  });
}
