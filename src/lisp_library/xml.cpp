// XML and HTML regions of the current buffer parsed into Lisp trees
// (DOMs) with libxml2.  The region's bytes go to the library in place; its
// document is converted at once and freed on every way out.

#include "lisp_library/xml.h"

#include <climits>
#include <memory>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "buffers/buffer.h"
#include "lisp_objects/lisp.h"

// Reader options: no error reports or warnings, blank text nodes dropped,
// no network access; HTML also recovers from errors.  Entities are never
// substituted, so external ones are not fetched.
constexpr int XML_READ_OPTIONS = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS
                                 | XML_PARSE_NONET;
constexpr int HTML_READ_OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR
                                  | HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS
                                  | HTML_PARSE_NONET;
static_assert (XML_READ_OPTIONS == 0x960 && HTML_READ_OPTIONS == 0x961);

struct xml_doc_deleter
{
  void operator() (xmlDoc *doc) const { xmlFreeDoc (doc); }
};
using xml_doc_ptr = std::unique_ptr<xmlDoc, xml_doc_deleter>;

int
xml_region_length (ptrdiff_t nbytes)
{
  if (nbytes > INT_MAX)
    error ("Region too large for the XML parser (2 GiB or more)");
  return int (nbytes);
}

void
xml_cleanup_parser (void)
{
  xmlCleanupParser ();
}

static lisp_value
xml_string (const xmlChar *s)
{
  return build_string (reinterpret_cast<const char *> (s));
}

static lisp_value
xml_symbol (const xmlChar *s)
{
  return intern (reinterpret_cast<const char *> (s));
}

// The Lisp form of NODE: (NAME ATTRIBUTES CHILD...) for an element, a
// string for text, (comment nil TEXT) for a comment, nil otherwise.
static lisp_value
make_dom (xmlNode *node)
{
  switch (node->type)
    {
    case XML_ELEMENT_NODE:
      {
        lisp_value attrs = Qnil;
        for (xmlAttr *a = node->properties; a; a = a->next)
          if (a->children && a->children->content)
            attrs = Fcons (Fcons (xml_symbol (a->name), xml_string (a->children->content)),
                           attrs);
        lisp_value result = list2 (xml_symbol (node->name), Fnreverse (attrs));
        lisp_value tail = XCDR (result);
        for (xmlNode *child = node->children; child; child = child->next)
          {
            XSETCDR (tail, Fcons (make_dom (child), Qnil));
            tail = XCDR (tail);
          }
        return result;
      }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return node->content ? xml_string (node->content) : Qnil;
    case XML_COMMENT_NODE:
      return node->content ? list3 (Qcomment, Qnil, xml_string (node->content)) : Qnil;
    default:
      return Qnil;
    }
}

// Parse START..END of the current buffer as HTML or XML.
static lisp_value
parse_region (lisp_value start, lisp_value end, lisp_value base_url,
              lisp_value discard_comments, bool htmlp)
{
  LIBXML_TEST_VERSION;

  if (NILP (start))
    start = Fpoint_min ();
  if (NILP (end))
    end = Fpoint_max ();
  validate_region (&start, &end);
  ptrdiff_t istart = XFIXNUM (start), iend = XFIXNUM (end);
  ptrdiff_t istart_byte = CHAR_TO_BYTE (istart), iend_byte = CHAR_TO_BYTE (iend);
  if (istart < GPT () && GPT () < iend)
    move_gap_both (iend, iend_byte);

  const char *burl = "";
  if (!NILP (base_url))
    {
      CHECK_STRING (base_url);
      burl = SSDATA (base_url);
    }
  int length = xml_region_length (iend_byte - istart_byte);
  // No Lisp runs while the library reads: the text and URL stay put.
  const char *text = reinterpret_cast<const char *> (BYTE_POS_ADDR (istart_byte));
  xml_doc_ptr doc (htmlp ? htmlReadMemory (text, length, burl, "utf-8", HTML_READ_OPTIONS)
                         : xmlReadMemory (text, length, burl, "utf-8", XML_READ_OPTIONS));
  if (!doc)
    return Qnil;

  xmlNode *top = doc->children;
  if (NILP (discard_comments) && top && top->next)
    {
      lisp_value result = list2 (Qtop, Qnil);
      lisp_value tail = XCDR (result);
      for (xmlNode *n = top; n; n = n->next)
        {
          XSETCDR (tail, Fcons (make_dom (n), Qnil));
          tail = XCDR (tail);
        }
      return result;
    }
  xmlNode *root = xmlDocGetRootElement (doc.get ());
  return root ? make_dom (root) : Qnil;
}

DEFUN ("libxml-parse-html-region", Flibxml_parse_html_region, Slibxml_parse_html_region,
       0, 4, 0,
       doc: /* Parse the region as an HTML document and return the parse tree.
START and END default to the accessible portion.  BASE-URL, a string,
is the document's address.  With DISCARD-COMMENTS, comments before and
after the root element are left out; otherwise a document of several
top-level nodes is returned as (top nil NODE...).

An element is (NAME ATTRIBUTES CHILD...), a text node a string, a
comment (comment nil TEXT).  Errors in the HTML are recovered from.  */)
  (lisp_value start, lisp_value end, lisp_value base_url, lisp_value discard_comments)
{
  return parse_region (start, end, base_url, discard_comments, true);
}

DEFUN ("libxml-parse-xml-region", Flibxml_parse_xml_region, Slibxml_parse_xml_region,
       0, 4, 0,
       doc: /* Parse the region as an XML document and return the parse tree.
The arguments and the tree are as for `libxml-parse-html-region'.  Text
that is not well-formed XML gives nil.  Entity references are neither
fetched nor expanded.  */)
  (lisp_value start, lisp_value end, lisp_value base_url, lisp_value discard_comments)
{
  return parse_region (start, end, base_url, discard_comments, false);
}

DEFUN ("libxml-available-p", Flibxml_available_p, Slibxml_available_p, 0, 0, 0,
       doc: /* Return t if XML and HTML parsing is available.  */)
  (void)
{
  return xml_library_available_p () ? Qt : Qnil;
}

void
syms_of_xml (void)
{
  DEFSYM (Qtop, "top");
  DEFSYM (Qcomment, "comment");
  defsubr (&Slibxml_parse_html_region);
  defsubr (&Slibxml_parse_xml_region);
  defsubr (&Slibxml_available_p);
}
