// Stopgap: services of other subsystems that the formatter and the width
// code call, until their owners provide them.  The definitions in
// format_stopgap.cpp are weak, so a real definition anywhere in the program
// replaces them at link time.  Delete both files once every owner's version
// is in place.
#pragma once

#include "lisp.h"

// ---- The echo area ----

// Show TEXT (a NUL-terminated string, or null to clear) in the echo area.
void message1 (const char *text);
// Show STRING (or clear for nil) in the echo area and log it.
void message3 (lisp_value string);
lisp_value current_message (void);

// ---- Documentation: the effective quoting style ----

lisp_value Ftext_quoting_style (void);

// ---- Text properties ----

lisp_value text_property_list (lisp_value object, lisp_value start, lisp_value end,
                               lisp_value prop);
void add_text_properties_from_list (lisp_value object, lisp_value list, lisp_value delta);
lisp_value extend_property_ranges (lisp_value list, lisp_value old_end, lisp_value new_end);
lisp_value Fadd_text_properties (lisp_value start, lisp_value end, lisp_value properties,
                                 lisp_value object);
void make_composition_value_copy (lisp_value list);
