// libxml2, opened the first time a region is parsed rather than at
// start-up (see portability/lazy_library.h): it brings a Unicode library
// and the shared C++ runtime with it, which a run that parses nothing
// should not map and relocate.  One forwarder per library function that
// xml.cpp calls; each defines the library's own name, hidden inside the
// executable, and fetches the real function once.

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "lisp_library/xml.h"
#include "lisp_library/library_forwarders.h"

// The name that linking against the library used to record.
static lazy_library libxml2 { "libxml2.so.2" };

// The library's function NAME, of type F; `error' when the library
// cannot be loaded.
template <typename F>
static F
xml_function (const char *name)
{
  return forwarded_function<F> (libxml2, "XML support", name);
}

bool
xml_library_available_p (void)
{
  return lazy_library_available_p (libxml2);
}

// ---- Forwarders ----

TOLVA_FORWARDER void
xmlCheckVersion (int version)
{
  static const auto fn = xml_function<decltype (&xmlCheckVersion)> ("xmlCheckVersion");
  fn (version);
}

// Nothing to release when the library was never loaded.
TOLVA_FORWARDER void
xmlCleanupParser (void)
{
  if (!lazy_library_open_p (libxml2))
    return;
  static const auto fn = xml_function<decltype (&xmlCleanupParser)> ("xmlCleanupParser");
  fn ();
}

TOLVA_FORWARDER xmlDocPtr
xmlReadMemory (const char *buffer, int size, const char *url, const char *encoding,
               int options)
{
  static const auto fn = xml_function<decltype (&xmlReadMemory)> ("xmlReadMemory");
  return fn (buffer, size, url, encoding, options);
}

TOLVA_FORWARDER htmlDocPtr
htmlReadMemory (const char *buffer, int size, const char *url, const char *encoding,
                int options)
{
  static const auto fn = xml_function<decltype (&htmlReadMemory)> ("htmlReadMemory");
  return fn (buffer, size, url, encoding, options);
}

TOLVA_FORWARDER xmlNodePtr
xmlDocGetRootElement (const xmlDoc *doc)
{
  static const auto fn
    = xml_function<decltype (&xmlDocGetRootElement)> ("xmlDocGetRootElement");
  return fn (doc);
}

TOLVA_FORWARDER void
xmlFreeDoc (xmlDocPtr doc)
{
  static const auto fn = xml_function<decltype (&xmlFreeDoc)> ("xmlFreeDoc");
  fn (doc);
}
