// XML trees judged by the structure that xmllint --debug prints, and the
// guard on the library's 32-bit length.

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "lisp_library/xml.h"
#include "lisp_strings.h"
#include "lisp_test.h"
#include "shell_filter.h"

namespace {

struct debug_line
{
  int indent;
  std::string text;
};

// The lines of xmllint's debug dump, with their indentation.
std::vector<debug_line>
debug_lines (const std::string &dump)
{
  std::vector<debug_line> lines;
  std::istringstream in (dump);
  for (std::string l; std::getline (in, l);)
    {
      size_t n = l.find_first_not_of (' ');
      if (n != std::string::npos)
        lines.push_back ({ int (n), l.substr (n) });
    }
  return lines;
}

bool
starts (const std::string &s, const char *prefix)
{
  return s.rfind (prefix, 0) == 0;
}

// The "content=" of the node at I (searched among its children).
std::string
content_of (const std::vector<debug_line> &lines, size_t i)
{
  for (size_t j = i + 1; j < lines.size () && lines[j].indent > lines[i].indent; j++)
    if (starts (lines[j].text, "content="))
      {
        // Bytes of 0x80 and up are printed as #XX.
        std::string in = lines[j].text.substr (8), out;
        for (size_t k = 0; k < in.size (); k++)
          if (in[k] == '#' && k + 2 < in.size () && isxdigit (in[k + 1]) && isxdigit (in[k + 2]))
            {
                  out += char (std::stoi (in.substr (k + 1, 2), nullptr, 16));
              k += 2;
            }
          else
            out += in[k];
        return out;
      }
  return "";
}

// The local part of a qualified NAME.
lisp_value
local_name (const std::string &name)
{
  size_t colon = name.find (':');
  return intern ((colon == std::string::npos ? name : name.substr (colon + 1)).c_str ());
}

// Build the Lisp form of the node at line I as the tree primitives should.
lisp_value
node_at (const std::vector<debug_line> &lines, size_t i)
{
  const std::string &t = lines[i].text;
  int indent = lines[i].indent;
  if (starts (t, "TEXT") || starts (t, "CDATA_SECTION"))
    return build_string (content_of (lines, i).c_str ());
  if (starts (t, "COMMENT"))
    return list3 (intern ("comment"), Qnil, build_string (content_of (lines, i).c_str ()));
  if (!starts (t, "ELEMENT "))
    return Qnil;
  lisp_value attrs = Qnil, children = Qnil;
  for (size_t j = i + 1; j < lines.size () && lines[j].indent > indent; j++)
    {
      if (lines[j].indent != indent + 2 || starts (lines[j].text, "namespace ")
          || starts (lines[j].text, "default namespace "))
        continue;
      if (starts (lines[j].text, "ATTRIBUTE "))
        attrs = Fcons (Fcons (local_name (lines[j].text.substr (10)),
                              build_string (content_of (lines, j).c_str ())),
                       attrs);
      else
        children = Fcons (node_at (lines, j), children);
    }
  return Fcons (local_name (t.substr (8)), Fcons (Fnreverse (attrs), Fnreverse (children)));
}

// The tree for the whole dump: (top nil ...) for several top-level nodes.
lisp_value
tree_of_dump (const std::string &dump)
{
  std::vector<debug_line> lines = debug_lines (dump);
  std::vector<size_t> top;
  for (size_t i = 0; i < lines.size (); i++)
    if (lines[i].indent == 2)
      top.push_back (i);
  if (top.size () >= 2)
    {
      lisp_value nodes = Qnil;
      for (size_t k = top.size (); k-- > 0;)
        nodes = Fcons (node_at (lines, top[k]), nodes);
      return Fcons (intern ("top"), Fcons (Qnil, nodes));
    }
  for (size_t i : top)
    if (starts (lines[i].text, "ELEMENT "))
      return node_at (lines, i);
  return Qnil;
}

} // namespace

TEST (Xml, TreesFollowXmllint)
{
  const char *docs[] = {
    "<r/>",
    "<r a=\"1\" b=\"two\"><x/><y c=\"3\">text</y></r>",
    "<?xml version=\"1.0\"?>\n<!--lead--><r>t<!--in-->u</r><!--trail-->",
    "<r>\n  <x>one</x>\n  <x>two</x>\n</r>",
    "<r><![CDATA[a<b]]><?pi data?>tail</r>",
    "<r xmlns=\"urn:x\" xmlns:p=\"urn:p\"><p:e p:a=\"v\"/></r>",
    "<r a=\"&lt;&amp;\">&lt;x&gt; &#233;t&#xE9;</r>",
    "<doc><head><title>caf\xc3\xa9</title></head><body><p>x</p><p/></body></doc>",
    "<!DOCTYPE r [<!ELEMENT r ANY>]><r><e/></r>",
    // Blank text (spaces only: the dump shows other blanks as spaces):
    // kept beside text, after a reference, under xml:space, in mixed
    // content, and when written as character references.
    "<r>  <a> </a>  <b>x <c/> </b> <d>&#32;</d> <e>&amp; </e>  </r>",
    "<r xml:space=\"preserve\">  <a/>  <b xml:space=\"default\">  <c/>  </b></r>",
    "<!DOCTYPE r [<!ELEMENT r (#PCDATA|a)*><!ELEMENT a EMPTY>]><r>  <a/>  </r>",
    "<!DOCTYPE r [<!ELEMENT r (a)*><!ELEMENT a EMPTY>]><r>  <a/>  </r>",
    // Entities in text and attributes; attributes copied by the parser
    // (normalised, or holding references) and defaulted ones.
    "<!DOCTYPE r [<!ENTITY e \"ent\"><!ATTLIST r d CDATA \"dflt\">]>"
    "<r a=\"x&e;y\" b=\"&e;z\" c=\"1\t2\" n=\"\" m=\"&#65;&amp;\">t&e;u&amp;v</r>",
  };
  lisp_value buf = Fget_buffer_create (build_string ("xml-table"), Qnil);
  Fset_buffer (buf);
  for (const char *doc : docs)
    {
      std::string dump = shell_filter ("xmllint --debug --noblanks --nonet -", doc);
      ASSERT_FALSE (dump.empty ()) << doc;
      lisp_value expected = tree_of_dump (dump);
      Ferase_buffer ();
      lisp_value text = make_string (doc, strlen (doc));
      Finsert (1, &text);
      lisp_value got = Flibxml_parse_xml_region (Qnil, Qnil, Qnil, Qnil);
      EXPECT_FALSE (NILP (Fequal (got, expected)))
        << doc << "\n" << bytes_of (Fprin1_to_string (got, Qnil, Qnil)) << "\n"
        << bytes_of (Fprin1_to_string (expected, Qnil, Qnil));
    }
}

// Blank text long enough to reach the tree in several pieces is judged as
// a whole: none of it is dropped here, as `xmllint --noblanks' keeps it
// (its dump cuts long text short, so the table above cannot show it).
TEST (Xml, LongBlankTextIsKeptWhole)
{
  std::string head = std::string (5000, ' ') + "x" + std::string (700, ' ');
  std::string tail (5000, ' ');
  std::string doc = "<r>" + head + "<a/>" + tail + "</r>";
  std::string linted = shell_filter ("xmllint --noblanks --nonet -", doc.c_str ());
  ASSERT_NE (linted.find (doc), std::string::npos);
  Fset_buffer (Fget_buffer_create (build_string ("xml-long"), Qnil));
  Ferase_buffer ();
  lisp_value text = make_string (doc.data (), ptrdiff_t (doc.size ()));
  Finsert (1, &text);
  lisp_value want = list5 (intern ("r"), Qnil, make_string (head.data (), ptrdiff_t (head.size ())),
                           list2 (intern ("a"), Qnil),
                           make_string (tail.data (), ptrdiff_t (tail.size ())));
  EXPECT_FALSE (NILP (Fequal (Flibxml_parse_xml_region (Qnil, Qnil, Qnil, Qnil), want)));
}

TEST (Xml, RegionLengthGuard)
{
  EXPECT_EQ (xml_region_length (0), 0);
  EXPECT_EQ (xml_region_length (INT_MAX), INT_MAX);
  for (ptrdiff_t n : { ptrdiff_t (INT_MAX) + 1, ptrdiff_t (1) << 40 })
    {
      lisp_value err = catch_signal ([n] { xml_region_length (n); });
      ASSERT_TRUE (CONSP (err));
      EXPECT_TRUE (EQ (XCAR (err), Qerror));
    }
}
