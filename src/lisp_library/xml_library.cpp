// libxml2, opened the first time a region is parsed rather than at
// start-up (see portability/lazy_library.h): it brings a Unicode library
// and the shared C++ runtime with it, which a run that parses nothing
// should not map and relocate.  One forwarder per library function that
// xml.cpp calls; each defines the library's own name, hidden inside the
// executable, and fetches the real function once.

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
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

// ---- Building trees from the parser's callbacks ----

TOLVA_FORWARDER xmlParserCtxtPtr
xmlCreateMemoryParserCtxt (const char *buffer, int size)
{
  static const auto fn
    = xml_function<decltype (&xmlCreateMemoryParserCtxt)> ("xmlCreateMemoryParserCtxt");
  return fn (buffer, size);
}

TOLVA_FORWARDER int
xmlCtxtUseOptions (xmlParserCtxtPtr ctxt, int options)
{
  static const auto fn = xml_function<decltype (&xmlCtxtUseOptions)> ("xmlCtxtUseOptions");
  return fn (ctxt, options);
}

TOLVA_FORWARDER xmlCharEncodingHandlerPtr
xmlFindCharEncodingHandler (const char *name)
{
  static const auto fn
    = xml_function<decltype (&xmlFindCharEncodingHandler)> ("xmlFindCharEncodingHandler");
  return fn (name);
}

TOLVA_FORWARDER int
xmlSwitchToEncoding (xmlParserCtxtPtr ctxt, xmlCharEncodingHandlerPtr handler)
{
  static const auto fn = xml_function<decltype (&xmlSwitchToEncoding)> ("xmlSwitchToEncoding");
  return fn (ctxt, handler);
}

TOLVA_FORWARDER xmlChar *
xmlStrdup (const xmlChar *cur)
{
  static const auto fn = xml_function<decltype (&xmlStrdup)> ("xmlStrdup");
  return fn (cur);
}

TOLVA_FORWARDER int
xmlParseDocument (xmlParserCtxtPtr ctxt)
{
  static const auto fn = xml_function<decltype (&xmlParseDocument)> ("xmlParseDocument");
  return fn (ctxt);
}

TOLVA_FORWARDER void
xmlStopParser (xmlParserCtxtPtr ctxt)
{
  static const auto fn = xml_function<decltype (&xmlStopParser)> ("xmlStopParser");
  fn (ctxt);
}

TOLVA_FORWARDER void
xmlFreeParserCtxt (xmlParserCtxtPtr ctxt)
{
  static const auto fn = xml_function<decltype (&xmlFreeParserCtxt)> ("xmlFreeParserCtxt");
  fn (ctxt);
}

TOLVA_FORWARDER void
xmlSAX2InternalSubset (void *ctx, const xmlChar *name, const xmlChar *external_id,
                       const xmlChar *system_id)
{
  static const auto fn
    = xml_function<decltype (&xmlSAX2InternalSubset)> ("xmlSAX2InternalSubset");
  fn (ctx, name, external_id, system_id);
}

TOLVA_FORWARDER xmlEntityPtr
xmlGetDocEntity (const xmlDoc *doc, const xmlChar *name)
{
  static const auto fn = xml_function<decltype (&xmlGetDocEntity)> ("xmlGetDocEntity");
  return fn (doc, name);
}
