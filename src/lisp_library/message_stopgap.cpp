// Stopgap: batch-mode messages until the echo area and the message log
// exist.  Replace with the display code's own functions then.

#include <cstdio>

#include "lisp_library/message_stopgap.h"
#include "portability/file_ops.h"

void
message_text_to_stderr (lisp_value text)
{
  flush_stream (stdout);
  if (STRINGP (text))
    fwrite (SDATA (text), 1, SBYTES (text), stderr);
  fputc ('\n', stderr);
  fflush (stderr);
}

// Show format M with STRING as its one argument.
void
message_with_string (const char *m, lisp_value string, bool log)
{
  (void) log;
  lisp_value args[] = { build_string (m), string };
  message_text_to_stderr (Fformat_message (2, args));
}
