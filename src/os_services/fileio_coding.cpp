// The one place that knows how file names are converted for the
// operating system: `file-name-coding-system', else
// `default-file-name-coding-system', else UTF-8.  The conversion itself is
// `code_convert_string_norecord'; nothing else here knows about codings.

#include "os_services/fileio.h"

#include "coding_systems/coding.h"

// CODING when it is defined, else nil (no conversion): names are used
// before the library defines its coding systems, e.g. to report that
// loadup.tl cannot be found.
static lisp_value
defined_coding (lisp_value coding)
{
  return NILP (Fcoding_system_p (coding)) ? Qnil : coding;
}

// The coding system for file names now.
static lisp_value
file_name_coding (void)
{
  if (!NILP (Vfile_name_coding_system))
    return Vfile_name_coding_system;
  if (!NILP (Vdefault_file_name_coding_system))
    return Vdefault_file_name_coding_system;
  return defined_coding (Qutf_8);
}

lisp_value
encode_file_name (lisp_value name)
{
  // Unibyte names are already the system's bytes.
  if (!STRING_MULTIBYTE (name))
    return name;
  return code_convert_string_norecord (name, file_name_coding (), true);
}

lisp_value
decode_file_name (lisp_value name)
{
  if (STRING_MULTIBYTE (name))
    return name;
  return code_convert_string_norecord (name, file_name_coding (), false);
}

// The system's error text for ERRORNO in Lisp, decoded from the locale's
// coding system when one is set.
lisp_value
decode_error_text (const char *text)
{
  lisp_value s = build_unibyte_string (text);
  lisp_value coding = find_symbol_value (Qlocale_coding_system);
  if (BASE_EQ (coding, Qunbound) || NILP (coding))
    coding = Qutf_8;
  return code_convert_string_norecord (s, defined_coding (coding), false);
}

// TEXT as the bytes a new temporary file receives.
lisp_value
encode_file_text (lisp_value text)
{
  if (!STRING_MULTIBYTE (text))
    return text;
  return code_convert_string_norecord (text, defined_coding (Qutf_8), true);
}
