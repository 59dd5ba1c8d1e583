// XML and HTML regions of the current buffer parsed into Lisp trees
// (DOMs) with libxml2.  The region's bytes go to the library in place.
// XML is built into the Lisp tree straight from the parser's callbacks,
// without the library's own document tree; HTML's document is converted
// at once and freed on every way out.

#include "lisp_library/xml.h"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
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

// ---- XML from the parser's callbacks ----

// The tree under construction.  Every list made is reachable from TOP
// (a local of the parse, seen by the collector's stack scan) as soon as it
// is made: an element joins its parent's children when it starts.
//
// Blank text is dropped as the document-tree reader drops it: the parser
// decides, from the element's name and from whether its first and last
// children so far are text, which it reads from the node it takes to be
// current.  FAKE stands in for that node: it carries the open element's
// name and dummy first and last children of the right kinds.
struct xml_builder
{
  xmlParserCtxtPtr ctxt;
  lisp_value top = Qnil;        // (top nil NODE...)
  lisp_value top_tail = Qnil;   // its last cell
  // One entry per open element, innermost first: (TAIL FIRST-KIND
  // . LAST-KIND), TAIL the last cell of its list, the kinds 0 (none), 1
  // (text) or 2 (other).
  lisp_value open = Qnil;
  // The open elements' names, innermost last: the parser's own strings,
  // which stay put while it runs (a symbol's name may move).
  std::vector<const xmlChar *> names;
  std::string text;             // text not yet made a string
  bool text_pending = false;
  xmlNode fake, text_child, other_child;
  std::exception_ptr error;
};

static xml_builder *
builder_of (void *ctx)
{
  auto *ctxt = static_cast<xmlParserCtxtPtr> (ctx);
  auto *b = static_cast<xml_builder *> (ctxt->_private);
  // Entity content is parsed again in a context of its own, whose
  // callbacks build nothing (the reference itself is reported after).
  return b && b->ctxt == ctxt ? b : nullptr;
}

// Point the parser's idea of the current node at B's innermost element.
static void
sync_fake_node (xml_builder *b)
{
  if (NILP (b->open))
    {
      b->ctxt->node = nullptr;
      return;
    }
  lisp_value e = XCAR (b->open);
  auto kind_node = [b] (lisp_value kind) -> xmlNode * {
    intmax_t k = XFIXNUM (kind);
    return k == 0 ? nullptr : k == 1 ? &b->text_child : &b->other_child;
  };
  b->fake.name = b->names.back ();
  b->fake.children = kind_node (XCAR (XCDR (e)));
  b->fake.last = kind_node (XCDR (XCDR (e)));
  b->ctxt->node = &b->fake;
}

// Add NODE as the next child of the innermost element, or at the top;
// KIND as in xml_builder::open.
static void
add_child (xml_builder *b, lisp_value node, int kind)
{
  lisp_value cell = Fcons (node, Qnil);
  if (NILP (b->open))
    {
      XSETCDR (b->top_tail, cell);
      b->top_tail = cell;
      return;
    }
  lisp_value e = XCAR (b->open);
  XSETCDR (XCAR (e), cell);
  XSETCAR (e, cell);
  lisp_value kinds = XCDR (e);
  if (XFIXNUM (XCAR (kinds)) == 0)
    XSETCAR (kinds, make_fixnum (kind));
  XSETCDR (kinds, make_fixnum (kind));
}

// Adjacent text makes one string.
static void
flush_text (xml_builder *b)
{
  if (!b->text_pending)
    return;
  b->text_pending = false;
  lisp_value s = make_string (b->text.data (), ptrdiff_t (b->text.size ()));
  b->text.clear ();
  add_child (b, s, 1);
}

// Run BODY for the callback context CTX; a non-local exit stops the
// parser and is raised again once the library has returned.
template <typename body_fn>
static void
xml_callback (void *ctx, body_fn body)
{
  xml_builder *b = builder_of (ctx);
  if (!b || b->error)
    return;
  try
    {
      body (b);
      sync_fake_node (b);
    }
  catch (...)
    {
      b->error = std::current_exception ();
      b->ctxt->node = nullptr;
      xmlStopParser (b->ctxt);
    }
}

// Append CODE to OUT in UTF-8 (the parser has checked that it is a
// character).
static void
append_utf8 (std::string *out, unsigned long code)
{
  if (code < 0x80)
    out->push_back (char (code));
  else if (code < 0x800)
    {
      out->push_back (char (0xC0 | (code >> 6)));
      out->push_back (char (0x80 | (code & 0x3F)));
    }
  else if (code < 0x10000)
    {
      out->push_back (char (0xE0 | (code >> 12)));
      out->push_back (char (0x80 | ((code >> 6) & 0x3F)));
      out->push_back (char (0x80 | (code & 0x3F)));
    }
  else
    {
      out->push_back (char (0xF0 | (code >> 18)));
      out->push_back (char (0x80 | ((code >> 12) & 0x3F)));
      out->push_back (char (0x80 | ((code >> 6) & 0x3F)));
      out->push_back (char (0x80 | (code & 0x3F)));
    }
}

// Blank text that the parser sets aside is dropped.
static void
xml_ignorable_whitespace (void *, const xmlChar *, int)
{
}

// The value an attribute gets: the content of the first node that the
// document-tree reader would make of it.  A value the parser copied (it
// held references, or needed normalising) ends in a NUL; the rest point
// into the text.  Null: the attribute is left out.
static bool
attribute_value (xmlParserCtxtPtr ctxt, const xmlChar *value, const xmlChar *end,
                 std::string *out)
{
  if (*end != 0)
    {
      out->assign (reinterpret_cast<const char *> (value), size_t (end - value));
      return true;
    }
  out->clear ();
  const xmlChar *p = value;
  while (p < end)
    {
      if (*p != '&')
        {
          out->push_back (char (*p++));
          continue;
        }
      const xmlChar *semi = static_cast<const xmlChar *> (memchr (p, ';', size_t (end - p)));
      if (!semi)
        {
          out->append (reinterpret_cast<const char *> (p), size_t (end - p));
          break;
        }
      if (p + 1 < semi && p[1] == '#')
        {
          // A character reference.
          unsigned long code = 0;
          bool hex = p + 2 < semi && p[2] == 'x';
          for (const xmlChar *d = p + (hex ? 3 : 2); d < semi; d++)
            code = code * (hex ? 16 : 10)
                   + (*d <= '9' ? *d - '0' : (*d | 0x20) - 'a' + 10);
          append_utf8 (out, code);
          p = semi + 1;
          continue;
        }
      std::string name (reinterpret_cast<const char *> (p + 1), size_t (semi - p - 1));
      xmlEntityPtr ent = xmlGetDocEntity (ctxt->myDoc, reinterpret_cast<const xmlChar *> (name.c_str ()));
      if (ent && ent->etype == XML_INTERNAL_PREDEFINED_ENTITY)
        {
          out->append (reinterpret_cast<const char *> (ent->content));
          p = semi + 1;
          continue;
        }
      // Any other entity ends the first node: the text before it, or the
      // entity reference itself, whose content is the entity's.
      if (!out->empty ())
        return true;
      if (!ent || !ent->content)
        return false;
      out->assign (reinterpret_cast<const char *> (ent->content));
      return true;
    }
  return !out->empty ();
}

static void
xml_start_element (void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *,
                   int, const xmlChar **, int nb_attributes, int nb_defaulted,
                   const xmlChar **attributes)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    flush_text (b);
    lisp_value name = intern (reinterpret_cast<const char *> (localname));
    lisp_value attrs = Qnil, attrs_tail = Qnil;
    std::string value;
    // Attributes defaulted from the document type come last; the tree
    // leaves them out.
    for (int i = 0; i < nb_attributes - nb_defaulted; i++)
      {
        const xmlChar **a = attributes + 5 * i;
        if (!attribute_value (b->ctxt, a[3], a[4], &value))
          continue;
        lisp_value cell
          = Fcons (Fcons (intern (reinterpret_cast<const char *> (a[0])),
                          make_string (value.data (), ptrdiff_t (value.size ()))),
                   Qnil);
        if (NILP (attrs))
          attrs = cell;
        else
          XSETCDR (attrs_tail, cell);
        attrs_tail = cell;
      }
    lisp_value element = list2 (name, attrs);
    add_child (b, element, 2);
    b->open = Fcons (Fcons (XCDR (element), Fcons (make_fixnum (0), make_fixnum (0))), b->open);
    b->names.push_back (localname);
  });
}

static void
xml_end_element (void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    flush_text (b);
    if (CONSP (b->open))
      {
        b->open = XCDR (b->open);
        b->names.pop_back ();
      }
  });
}

static void
xml_characters (void *ctx, const xmlChar *ch, int len)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    b->text.append (reinterpret_cast<const char *> (ch), size_t (len));
    if (!b->text_pending && !NILP (b->open))
      {
        // The text's node exists from its first piece on.
        lisp_value kinds = XCDR (XCAR (b->open));
        if (XFIXNUM (XCAR (kinds)) == 0)
          XSETCAR (kinds, make_fixnum (1));
        XSETCDR (kinds, make_fixnum (1));
      }
    b->text_pending = true;
  });
}

static void
xml_cdata (void *ctx, const xmlChar *ch, int len)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    flush_text (b);
    add_child (b, make_string (reinterpret_cast<const char *> (ch), len), 2);
  });
}

static void
xml_comment (void *ctx, const xmlChar *content)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    flush_text (b);
    add_child (b, list3 (Qcomment, Qnil, xml_string (content)), 2);
  });
}

// Processing instructions and entity references are nil in the tree.
static void
xml_processing_instruction (void *ctx, const xmlChar *, const xmlChar *)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    flush_text (b);
    add_child (b, Qnil, 2);
  });
}

static void
xml_reference (void *ctx, const xmlChar *)
{
  xml_callback (ctx, [&] (xml_builder *b) {
    flush_text (b);
    add_child (b, Qnil, 2);
  });
}

// The document type is a top-level node (nil in the tree); the library
// still records its declarations, which the parser consults.
static void
xml_internal_subset (void *ctx, const xmlChar *name, const xmlChar *external_id,
                     const xmlChar *system_id)
{
  xmlSAX2InternalSubset (ctx, name, external_id, system_id);
  xml_callback (ctx, [&] (xml_builder *b) { add_child (b, Qnil, 2); });
}

struct xml_ctxt_deleter
{
  void operator() (xmlParserCtxt *ctxt) const
  {
    ctxt->node = nullptr;
    ctxt->_private = nullptr;
    if (ctxt->myDoc)
      xmlFreeDoc (ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt (ctxt);
  }
};

// The tree of the XML document in TEXT (LENGTH bytes): as parse_region
// describes, nil when it is not well-formed.
static lisp_value
parse_xml_text (const char *text, int length, const char *base_url, bool discard_comments)
{
  std::unique_ptr<xmlParserCtxt, xml_ctxt_deleter> ctxt (xmlCreateMemoryParserCtxt (text, length));
  if (!ctxt)
    return Qnil;
  xmlCtxtUseOptions (ctxt.get (), XML_READ_OPTIONS);
  if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler ("utf-8"))
    xmlSwitchToEncoding (ctxt.get (), utf8);
  if (ctxt->input && !ctxt->input->filename)
    ctxt->input->filename = reinterpret_cast<char *> (xmlStrdup (reinterpret_cast<const xmlChar *> (base_url)));

  xml_builder b;
  b.ctxt = ctxt.get ();
  memset (&b.fake, 0, sizeof b.fake);
  memset (&b.text_child, 0, sizeof b.text_child);
  memset (&b.other_child, 0, sizeof b.other_child);
  b.fake.type = XML_ELEMENT_NODE;
  b.text_child.type = XML_TEXT_NODE;
  b.other_child.type = XML_ELEMENT_NODE;
  b.top = list2 (Qtop, Qnil);
  b.top_tail = XCDR (b.top);
  ctxt->_private = &b;

  // The document-building callbacks are ours; those of the document type
  // (declarations, entities) stay the library's.
  xmlSAXHandler *sax = ctxt->sax;
  sax->startElementNs = xml_start_element;
  sax->endElementNs = xml_end_element;
  sax->characters = xml_characters;
  sax->cdataBlock = xml_cdata;
  sax->comment = xml_comment;
  sax->processingInstruction = xml_processing_instruction;
  sax->reference = xml_reference;
  sax->internalSubset = xml_internal_subset;
  sax->ignorableWhitespace = xml_ignorable_whitespace;

  xmlParseDocument (ctxt.get ());
  bool well_formed = ctxt->wellFormed;
  ctxt.reset ();
  if (b.error)
    std::rethrow_exception (b.error);
  if (!well_formed)
    return Qnil;

  lisp_value nodes = XCDR (XCDR (b.top));
  if (!discard_comments && CONSP (nodes) && CONSP (XCDR (nodes)))
    return b.top;
  for (; CONSP (nodes); nodes = XCDR (nodes))
    if (CONSP (XCAR (nodes)) && !EQ (XCAR (XCAR (nodes)), Qcomment))
      return XCAR (nodes);
  return Qnil;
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
  // No Lisp runs while the library reads, and the collector does not move
  // buffer text: the text stays put.  The URL is copied first.
  const char *text = reinterpret_cast<const char *> (BYTE_POS_ADDR (istart_byte));
  if (!htmlp)
    {
      std::string url (burl);
      return parse_xml_text (text, length, url.c_str (), !NILP (discard_comments));
    }
  xml_doc_ptr doc (htmlReadMemory (text, length, burl, "utf-8", HTML_READ_OPTIONS));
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
