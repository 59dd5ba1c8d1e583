// Stand-ins for services that other subsystems own (see format_stopgap.h
// and src/stopgaps.txt).  The owner deletes each one when it lands.

#include "buffers/format_stopgap.h"


// ---- Compositions ----

// Give every composition value of the (S E PLIST) items a cons of its own,
// so that two adjacent pieces never share one composition object.  An
// item's PLIST may be the source's own property list: it is replaced by a
// copy before anything changes, so the source keeps its values.
void
make_composition_value_copy (lisp_value list)
{
  for (; CONSP (list); list = XCDR (list))
    {
      lisp_value plist_cell = XCDR (XCDR (XCAR (list)));
      bool has_composition = false;
      for (lisp_value p = XCAR (plist_cell); CONSP (p) && CONSP (XCDR (p)); p = XCDR (XCDR (p)))
        has_composition |= EQ (XCAR (p), Qcomposition);
      if (!has_composition)
        continue;
      lisp_value plist = Fcopy_sequence (XCAR (plist_cell));
      XSETCAR (plist_cell, plist);
      for (; CONSP (plist) && CONSP (XCDR (plist)); plist = XCDR (XCDR (plist)))
        {
          lisp_value val = XCAR (XCDR (plist));
          if (EQ (XCAR (plist), Qcomposition) && CONSP (val))
            XSETCAR (XCDR (plist), Fcons (XCAR (val), XCDR (val)));
        }
    }
}

void
syms_of_format_stopgap (void)
{
  DEFSYM (Qcomposition, "composition");
}
