// Tree-sitter queries: s-expression patterns written out as query text,
// compiled-query records (compiled on first use, keeping one cursor), and
// treesit-query-capture with the `equal', `match' and `pred' predicates
// evaluated on the Lisp side.

#include <cstring>
#include <string>
#include <vector>
#include <cctype>

#include "lisp_library/fns.h"
#include "lisp_library/treesit.h"
#include "lisp_objects/alloc_gc.h"
#include "searching/search.h"

namespace {

struct lisp_ts_query
{
  vectorlike_header header;
  // Lisp slots first: the collector (and the dumper) see exactly these.
  lisp_value language;          // the language symbol given when compiled
  lisp_value source;            // the query as given: a string or a pattern list
  // Native fields.
  TSQuery *query;               // owned; null until compiled
  TSQueryCursor *cursor;        // owned; null until the first capture
  bool busy;                    // the cursor walks a capture now
};

bool
TS_COMPILED_QUERY_P (lisp_value x)
{
  return PSEUDOVECTORP (x, PVEC_TS_COMPILED_QUERY);
}

lisp_ts_query *
XTS_QUERY (lisp_value x)
{
  return XPSEUDO<lisp_ts_query, PVEC_TS_COMPILED_QUERY> (x);
}

bool
query_p (lisp_value x)
{
  return TS_COMPILED_QUERY_P (x) || CONSP (x) || STRINGP (x);
}

void
treesit_delete_query (vectorlike_header *h)
{
  auto *q = reinterpret_cast<lisp_ts_query *> (h);
  if (q->query)
    ts_query_delete (q->query);
  if (q->cursor)
    ts_query_cursor_delete (q->cursor);
  q->query = nullptr;
  q->cursor = nullptr;
}

void
install_query_hooks (void)
{
  gc_set_pvec_hooks (PVEC_TS_COMPILED_QUERY, nullptr, treesit_delete_query);
}

// ---- Query text ----

// STRING as a query string literal.
lisp_value
treesit_query_string_string (lisp_value string)
{
  ptrdiff_t nbytes = SBYTES (string);
  std::string out;
  out.reserve (nbytes + 2);
  out += '"';
  ptrdiff_t added = 2;
  const unsigned char *s = SDATA (string);
  for (ptrdiff_t i = 0; i < nbytes; i++)
    {
      unsigned char c = s[i];
      const char *esc = nullptr;
      switch (c)
        {
        case '\0': esc = "\\0"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        default: break;
        }
      if (esc)
        {
          out += esc;
          added++;
        }
      else
        out += char (c);
    }
  out += '"';
  if (!STRING_MULTIBYTE (string))
    return make_unibyte_string (out.data (), out.size ());
  return make_multibyte_string (out.data (), SCHARS (string) + added, out.size ());
}

lisp_value pattern_expand (lisp_value pattern);

// The expansions of the elements of SEQ (a list or a vector) joined by
// single spaces, between OPEN and CLOSE.
lisp_value
expand_sequence (lisp_value seq, const char *open, const char *close)
{
  lisp_value parts = Qnil;
  if (VECTORP (seq))
    for (ptrdiff_t i = 0; i < ASIZE (seq); i++)
      parts = Fcons (pattern_expand (AREF (seq, i)), parts);
  else
    {
      lisp_value tail = seq;
      for (; CONSP (tail); tail = XCDR (tail))
        parts = Fcons (pattern_expand (XCAR (tail)), parts);
      CHECK_LIST_END (tail, seq);
    }
  parts = Fnreverse (parts);
  lisp_value joined = Fmapconcat (Qidentity, parts, build_string (" "));
  lisp_value args[] = { build_string (open), joined, build_string (close) };
  return Fconcat (3, args);
}

lisp_value
pattern_expand (lisp_value pattern)
{
  if (EQ (pattern, QCanchor))
    return build_string (".");
  if (EQ (pattern, QCquestion))
    return build_string ("?");
  if (EQ (pattern, QCstar))
    return build_string ("*");
  if (EQ (pattern, QCplus))
    return build_string ("+");
  if (EQ (pattern, QCequal))
    return build_string ("#equal");
  if (EQ (pattern, QCmatch))
    return build_string ("#match");
  if (EQ (pattern, QCpred))
    return build_string ("#pred");
  if (VECTORP (pattern))
    return expand_sequence (pattern, "[", "]");
  if (CONSP (pattern))
    return expand_sequence (pattern, "(", ")");
  if (STRINGP (pattern))
    return treesit_query_string_string (pattern);
  // Default print settings, whatever the caller has bound.
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qprint_escape_newlines, Qnil);
  specbind (Qprint_length, Qnil);
  specbind (Qprint_level, Qnil);
  specbind (Qprint_circle, Qnil);
  return unbind_to (count, Fprin1_to_string (pattern, Qnil, Qnil));
}

lisp_value
query_expand (lisp_value query)
{
  lisp_value parts = Qnil;
  lisp_value tail = query;
  for (; CONSP (tail); tail = XCDR (tail))
    parts = Fcons (pattern_expand (XCAR (tail)), parts);
  CHECK_LIST_END (tail, query);
  return Fmapconcat (Qidentity, Fnreverse (parts), build_string (" "));
}

// ---- Compiling ----

const char *
query_error_message (TSQueryError kind)
{
  switch (kind)
    {
    case TSQueryErrorNone: return "None";
    case TSQueryErrorSyntax: return "Syntax error at";
    case TSQueryErrorNodeType: return "Node type error at";
    case TSQueryErrorField: return "Field error at";
    case TSQueryErrorCapture: return "Capture error at";
    case TSQueryErrorStructure: return "Structure error at";
    default: return "Unknown error";
    }
}

// The library loops for ever on a quantifier that repeats something able
// to match nothing: "(_) * *", "(_)? *", "((_)*)?", "[(_)* (x)]*".  So a
// quantifier right after a quantifier is refused, and so is a `*' or `?'
// on a step that can match nothing (a quantified step, a group of such
// steps, an alternation with one).  The byte offset of the refused
// quantifier, or -1 when the text has none.
static ptrdiff_t
find_looping_quantifier (const unsigned char *text, ptrdiff_t len)
{
  // One entry per open group or node: whether it is a group, an
  // alternation, and whether what it holds so far can match nothing.
  struct frame
  {
    char open;
    bool group;
    bool has_last = false;     // a step was added; LAST is whether it can match nothing
    bool last = false;
    bool all_before = true;    // every step before the last can match nothing
    bool any_before = false;   // some step before the last can
    bool nullable () const
    {
      if (!has_last)
        return false;
      return open == '[' ? any_before || last : group && all_before && last;
    }
  };
  std::vector<frame> frames;
  bool last_nullable = false;   // the step a quantifier would apply to
  bool have_step = false;
  bool last_was_quantifier = false;
  auto add_step = [&] (bool nullable) {
    if (!frames.empty ())
      {
        frame &f = frames.back ();
        if (f.has_last)
          {
            f.all_before = f.all_before && f.last;
            f.any_before = f.any_before || f.last;
          }
        f.has_last = true;
        f.last = nullable;
      }
    last_nullable = nullable;
    have_step = true;
  };
  auto ident_char = [] (unsigned char c) {
    return c >= 0x80 || isalnum (c) || c == '_' || c == '-' || c == '.' || c == '?' || c == '!'
           || c == '#' || c == '@' || c == ':';
  };
  ptrdiff_t i = 0;
  while (i < len)
    {
      unsigned char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
        {
          i++;
          continue;
        }
      if (c == ';')
        {
          while (i < len && text[i] != '\n')
            i++;
          continue;
        }
      if (c == '*' || c == '+' || c == '?')
        {
          if (last_was_quantifier || (have_step && c != '+' && last_nullable))
            return i;
          if (have_step && c != '+')
            {
              // The step just added becomes one that can match nothing.
              last_nullable = true;
              if (!frames.empty ())
                frames.back ().last = true;
            }
          last_was_quantifier = true;
          i++;
          continue;
        }
      if (c == '@')
        {
          // A capture names the step before it and changes nothing else.
          i++;
          while (i < len && ident_char (text[i]))
            i++;
          continue;
        }
      last_was_quantifier = false;
      if (c == '(' || c == '[')
        {
          // A parenthesis opens a group when a step follows at once.
          ptrdiff_t j = i + 1;
          while (j < len && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n'
                             || text[j] == '\r'))
            j++;
          bool group = c == '(' && j < len && (text[j] == '(' || text[j] == '[' || text[j] == '"');
          frame f;
          f.open = char (c);
          f.group = group;
          frames.push_back (f);
          have_step = false;
          i++;
          continue;
        }
      if (c == ')' || c == ']')
        {
          bool nullable = false;
          if (!frames.empty ())
            {
              nullable = frames.back ().nullable ();
              frames.pop_back ();
            }
          add_step (nullable);
          i++;
          continue;
        }
      if (c == '"')
        {
          for (i++; i < len && text[i] != '"'; i++)
            if (text[i] == '\\')
              i++;
          i++;
          add_step (false);
          continue;
        }
      // A name: a node, a field, a predicate or an anchor.
      ptrdiff_t start = i;
      while (i < len && ident_char (text[i]))
        i++;
      if (i == start)
        i++;
      bool field = text[i - 1] == ':';
      bool step = !field && text[start] != '!' && text[start] != '#' && !(i - start == 1 && c == '.');
      if (step)
        add_step (false);
      else
        have_step = false;
    }
  return -1;
}

// Compile SOURCE (a string or a pattern list) for LANG.  On refusal,
// null with `treesit-query-error' and its data.
TSQuery *
compile_source (const TSLanguage *lang, lisp_value source, lisp_value *error_symbol,
                lisp_value *error_data)
{
  lisp_value text = STRINGP (source) ? source : query_expand (source);
  ptrdiff_t bad = find_looping_quantifier (SDATA (text), SBYTES (text));
  if (bad >= 0)
    {
      *error_symbol = Qtreesit_query_error;
      *error_data = list4 (build_string ("Syntax error at"), make_fixnum (bad + 1), text,
                           build_string ("A quantifier cannot repeat a pattern that can match nothing"));
      return nullptr;
    }
  uint32_t offset = 0;
  TSQueryError kind = TSQueryErrorNone;
  // The library copies what it needs: no Lisp runs while it reads the bytes.
  TSQuery *query = ts_query_new (lang, SSDATA (text), uint32_t (SBYTES (text)), &offset, &kind);
  if (!query)
    {
      *error_symbol = Qtreesit_query_error;
      *error_data = list4 (build_string (query_error_message (kind)),
                           make_fixnum (intmax_t (offset) + 1), text,
                           build_string ("Debug the query with `treesit-query-validate'"));
    }
  return query;
}

TSQuery *
treesit_ensure_query_compiled (lisp_value query, lisp_value *error_symbol,
                               lisp_value *error_data)
{
  lisp_ts_query *q = XTS_QUERY (query);
  if (q->query)
    return q->query;
  const TSLanguage *lang = treesit_load_language (q->language, error_symbol, error_data);
  if (!lang)
    return nullptr;
  TSQuery *compiled = compile_source (lang, q->source, error_symbol, error_data);
  // Expansion may have collected: read the record again.
  XTS_QUERY (query)->query = compiled;
  return compiled;
}

// ---- Capturing ----

struct capture_state
{
  lisp_value query_object;      // the compiled query, or nil for a temporary one
  TSQuery *query;
  TSQueryCursor *cursor;
};

void
release_capture (void *arg)
{
  auto *st = static_cast<capture_state *> (arg);
  if (NILP (st->query_object))
    {
      if (st->cursor)
        ts_query_cursor_delete (st->cursor);
      if (st->query)
        ts_query_delete (st->query);
    }
  else if (st->cursor == XTS_QUERY (st->query_object)->cursor)
    XTS_QUERY (st->query_object)->busy = false;
  else if (st->cursor)
    ts_query_cursor_delete (st->cursor);
  st->cursor = nullptr;
  st->query = nullptr;
}

// The node of capture NAME in the current match's CAPTURES ((NAME . NODE)
// ...); false with ERROR_DATA set when the match has none.
bool
treesit_predicate_capture_name_to_node (lisp_value name, lisp_value captures, lisp_value *node,
                                        lisp_value *error_data)
{
  for (lisp_value tail = captures; CONSP (tail); tail = XCDR (tail))
    if (EQ (XCAR (XCAR (tail)), name))
      {
        *node = XCDR (XCAR (tail));
        return true;
      }
  *error_data = list3 (build_string ("Cannot find captured node"), name,
                       build_string ("A predicate can only refer to captured nodes in the "
                                     "same pattern"));
  return false;
}

// The buffer text of capture NAME (the node's buffer is current).
bool
treesit_predicate_capture_name_to_text (lisp_value name, lisp_value captures, lisp_value *text,
                                        lisp_value *error_data)
{
  lisp_value node;
  if (!treesit_predicate_capture_name_to_node (name, captures, &node, error_data))
    return false;
  *text = Fbuffer_substring (Ftreesit_node_start (node), Ftreesit_node_end (node));
  return true;
}

bool
predicate_equal (lisp_value args, lisp_value captures, lisp_value *error_data)
{
  if (list_length (args) != 2)
    {
      *error_data = list2 (build_string ("Predicate `equal' requires two arguments but got"),
                           make_fixnum (list_length (args)));
      return false;
    }
  lisp_value text[2];
  for (int i = 0; i < 2; i++, args = XCDR (args))
    {
      lisp_value arg = XCAR (args);
      if (STRINGP (arg))
        text[i] = arg;
      else if (!treesit_predicate_capture_name_to_text (arg, captures, &text[i], error_data))
        return false;
    }
  return !NILP (Fstring_equal (text[0], text[1]));
}

bool
predicate_match (lisp_value args, lisp_value captures, lisp_value *error_data)
{
  if (list_length (args) != 2)
    {
      *error_data = list2 (build_string ("Predicate `match' requires two arguments but got"),
                           make_fixnum (list_length (args)));
      return false;
    }
  lisp_value regexp = XCAR (args);
  lisp_value name = XCAR (XCDR (args));
  if (!STRINGP (regexp))
    xsignal1 (Qtreesit_query_error,
              build_string ("The first argument to `match' should be a regexp string, not a "
                            "capture name"));
  if (!SYMBOLP (name))
    xsignal1 (Qtreesit_query_error,
              build_string ("The second argument to `match' should be a capture name, not a "
                            "string"));
  lisp_value node;
  if (!treesit_predicate_capture_name_to_node (name, captures, &node, error_data))
    return false;
  lisp_ts_parser *p = XTS_PARSER (XTS_NODE (node)->parser);
  TSNode n = XTS_NODE (node)->node;
  ptrdiff_t start = treesit_offset_to_charpos (p, ts_node_start_byte (n));
  ptrdiff_t end = treesit_offset_to_charpos (p, ts_node_end_byte (n));
  ptrdiff_t start_byte = CHAR_TO_BYTE (start), end_byte = CHAR_TO_BYTE (end);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  set_accessible (current_buffer, start, start_byte, end, end_byte);
  ptrdiff_t found = search_buffer (regexp, start, start_byte, end, end_byte, 1, true, Qnil, Qnil,
                                   false);
  unbind_to (count, Qnil);
  return found > 0;
}

bool
predicate_pred (lisp_value args, lisp_value captures, lisp_value *error_data)
{
  ptrdiff_t nargs = list_length (args);
  if (nargs < 2)
    {
      *error_data = list2 (build_string ("Predicate `pred' requires at least two arguments, "
                                         "but only got"),
                           make_fixnum (nargs));
      return false;
    }
  lisp_value fn = XCAR (args);
  // The nodes stay reachable through CAPTURES while the vector holds them.
  std::vector<lisp_value> call;
  call.push_back (Fintern (SYMBOLP (fn) ? SYMBOL_NAME (fn) : fn, Qnil));
  for (lisp_value tail = XCDR (args); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value node;
      if (!SYMBOLP (XCAR (tail)))
        {
          treesit_predicate_capture_name_to_node (XCAR (tail), Qnil, &node, error_data);
          return false;
        }
      if (!treesit_predicate_capture_name_to_node (XCAR (tail), captures, &node, error_data))
        return false;
      call.push_back (node);
    }
  return !NILP (Ffuncall (call.size (), call.data ()));
}

bool
name_is (lisp_value name, const char *word)
{
  size_t len = strlen (word);
  return STRINGP (name) && size_t (SBYTES (name)) == len && memcmp (SDATA (name), word, len) == 0;
}

// Evaluate PREDICATES over the match's CAPTURES; false at the first that
// fails, or with ERROR_DATA set when one is malformed.
bool
treesit_eval_predicates (lisp_value captures, lisp_value predicates, lisp_value *error_data)
{
  for (lisp_value tail = predicates; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value predicate = XCAR (tail);
      lisp_value name = XCAR (predicate);
      lisp_value args = XCDR (predicate);
      bool ok;
      if (name_is (name, "equal"))
        ok = predicate_equal (args, captures, error_data);
      else if (name_is (name, "match"))
        ok = predicate_match (args, captures, error_data);
      else if (name_is (name, "pred"))
        ok = predicate_pred (args, captures, error_data);
      else
        {
          *error_data = list3 (build_string ("Invalid predicate"), name,
                               build_string ("Currently Tolva only supports `equal', `match', "
                                             "and `pred' predicates"));
          ok = false;
        }
      if (!ok)
        return false;
    }
  return true;
}

// The predicates of PATTERN as lists (NAME ARG ...).
lisp_value
treesit_predicates_for_pattern (TSQuery *query, uint32_t pattern)
{
  uint32_t nsteps;
  const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern (query, pattern, &nsteps);
  lisp_value result = Qnil, current = Qnil;
  for (uint32_t i = 0; i < nsteps; i++)
    {
      const TSQueryPredicateStep &step = steps[i];
      uint32_t len;
      switch (step.type)
        {
        case TSQueryPredicateStepTypeCapture:
          {
            const char *s = ts_query_capture_name_for_id (query, step.value_id, &len);
            current = Fcons (intern_1 (s, len), current);
            break;
          }
        case TSQueryPredicateStepTypeString:
          {
            const char *s = ts_query_string_value_for_id (query, step.value_id, &len);
            current = Fcons (make_string (s, len), current);
            break;
          }
        case TSQueryPredicateStepTypeDone:
          result = Fcons (Fnreverse (current), result);
          current = Qnil;
          break;
        }
    }
  return Fnreverse (result);
}

} // namespace

// ---- The primitives ----

DEFUN ("treesit-query-p", Ftreesit_query_p, Streesit_query_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a generic tree-sitter query.
That is a compiled query, a query string or a list of patterns.  */)
  (lisp_value object)
{
  return query_p (object) ? Qt : Qnil;
}

DEFUN ("treesit-compiled-query-p", Ftreesit_compiled_query_p, Streesit_compiled_query_p, 1, 1,
       0,
       doc: /* Return t if OBJECT is a compiled tree-sitter query.  */)
  (lisp_value object)
{
  return TS_COMPILED_QUERY_P (object) ? Qt : Qnil;
}

DEFUN ("treesit-query-language", Ftreesit_query_language, Streesit_query_language, 1, 1, 0,
       doc: /* Return the language of QUERY, a compiled query.  */)
  (lisp_value query)
{
  CHECK_TYPE (TS_COMPILED_QUERY_P (query), Qtreesit_compiled_query_p, query);
  return XTS_QUERY (query)->language;
}

DEFUN ("treesit-pattern-expand", Ftreesit_pattern_expand, Streesit_pattern_expand, 1, 1, 0,
       doc: /* Expand PATTERN to its query string.

:anchor gives ".", :? "?", :* "*", :+ "+", :equal "#equal", :match
"#match", :pred "#pred"; a vector gives "[...]" and a list "(...)" around
the expansions of their elements; a string gives a query string
literal; anything else its printed representation.  */)
  (lisp_value pattern)
{
  return pattern_expand (pattern);
}

DEFUN ("treesit-query-expand", Ftreesit_query_expand, Streesit_query_expand, 1, 1, 0,
       doc: /* Expand s-expression QUERY into a query string.
The expansions of QUERY's patterns are joined with single spaces.  */)
  (lisp_value query)
{
  return query_expand (query);
}

DEFUN ("treesit-query-compile", Ftreesit_query_compile, Streesit_query_compile, 2, 3, 0,
       doc: /* Compile QUERY for LANGUAGE into a compiled query.

QUERY is a query string, a list of patterns, or a compiled query (which
is returned as it is).  The query is compiled when first used, unless
EAGER is non-nil: then it is compiled now, and a bad query signals
`treesit-query-error'.  */)
  (lisp_value language, lisp_value query, lisp_value eager)
{
  CHECK_TYPE (query_p (query), Qtreesit_query_p, query);
  CHECK_SYMBOL (language);
  if (TS_COMPILED_QUERY_P (query))
    return query;
  treesit_initialize ();
  auto *q = ALLOCATE_PSEUDOVECTOR (lisp_ts_query, query, PVEC_TS_COMPILED_QUERY);
  q->language = language;
  q->source = query;
  q->query = nullptr;
  q->cursor = nullptr;
  q->busy = false;
  lisp_value object = make_lisp_vectorlike (q);
  if (!NILP (eager))
    {
      lisp_value error_symbol = Qnil, error_data = Qnil;
      if (!treesit_ensure_query_compiled (object, &error_symbol, &error_data))
        xsignal (error_symbol, error_data);
    }
  return object;
}

DEFUN ("treesit-query-capture", Ftreesit_query_capture, Streesit_query_capture, 2, 5, 0,
       doc: /* Query NODE with patterns in QUERY.

Return a list of (CAPTURE-NAME . NODE) for every capture of every match
whose predicates hold, in the order of the matches; with NODE-ONLY
non-nil, a list of the nodes alone.  NODE may be a node, a parser (its
root node) or a language symbol (the root node of the current buffer's
parser for it).  QUERY is a compiled query, a query string or a list of
patterns.  BEG and END, when both given, limit the matches to that
range of the buffer.

The predicates `equal', `match' and `pred' are supported:
  (#equal @capture "text" or @capture)
  (#match "regexp" @capture)
  (#pred function @capture ...)  */)
  (lisp_value node, lisp_value query, lisp_value beg, lisp_value end, lisp_value node_only)
{
  CHECK_TYPE (query_p (query), Qtreesit_query_p, query);
  treesit_initialize ();

  lisp_value root;
  if (TS_NODEP (node))
    {
      treesit_check_node (node);
      root = node;
    }
  else if (TS_PARSERP (node))
    {
      treesit_check_parser (node);
      root = Ftreesit_parser_root_node (node);
    }
  else if (SYMBOLP (node))
    root = Ftreesit_parser_root_node (Ftreesit_parser_create (node, Qnil, Qnil, Qnil));
  else
    xsignal2 (Qwrong_type_argument, list4 (Qor, Qtreesit_node_p, Qtreesit_parser_p, Qsymbolp),
              node);
  if (NILP (root))
    return Qnil;

  lisp_value parser = XTS_NODE (root)->parser;
  buffer *b = XBUFFER (XTS_PARSER (parser)->buffer);
  if (!NILP (beg))
    treesit_check_position (beg, b);
  if (!NILP (end))
    treesit_check_position (end, b);

  specpdl_ref count = SPECPDL_INDEX ();
  capture_state st { Qnil, nullptr, nullptr };
  record_unwind_protect_ptr (release_capture, &st);
  lisp_value error_symbol = Qnil, error_data = Qnil;
  if (TS_COMPILED_QUERY_P (query))
    {
      TSQuery *compiled = treesit_ensure_query_compiled (query, &error_symbol, &error_data);
      if (!compiled)
        xsignal (error_symbol, error_data);
      lisp_ts_query *q = XTS_QUERY (query);
      st.query_object = query;
      st.query = compiled;
      // A predicate function may capture with this same query: the inner
      // capture takes a cursor of its own rather than moving ours.
      if (q->busy)
        st.cursor = ts_query_cursor_new ();
      else
        {
          if (!q->cursor)
            q->cursor = ts_query_cursor_new ();
          q->busy = true;
          st.cursor = q->cursor;
        }
    }
  else
    {
      const TSLanguage *lang = treesit_load_language (XTS_PARSER (parser)->language,
                                                      &error_symbol, &error_data);
      if (!lang)
        xsignal (error_symbol, error_data);
      st.query = compile_source (lang, query, &error_symbol, &error_data);
      if (!st.query)
        xsignal (error_symbol, error_data);
      st.cursor = ts_query_cursor_new ();
    }

  lisp_ts_parser *p = XTS_PARSER (parser);
  if (!NILP (beg) && !NILP (end))
    ts_query_cursor_set_byte_range (st.cursor, treesit_charpos_to_offset (p, XFIXNUM (beg)),
                                    treesit_charpos_to_offset (p, XFIXNUM (end)));
  else
    ts_query_cursor_set_byte_range (st.cursor, 0, UINT32_MAX);

  TSQuery *tsq = st.query;
  TSQueryCursor *cursor = st.cursor;
  ts_query_cursor_exec (cursor, tsq, XTS_NODE (root)->node);

  record_unwind_current_buffer ();
  set_buffer_internal (b);

  // One entry per pattern: t while not read, else the predicate list.
  lisp_value predicates_table = make_vector (ts_query_pattern_count (tsq), Qt);
  // Capture names, interned once per call.
  uint32_t ncaptures = ts_query_capture_count (tsq);
  lisp_value names = make_vector (ncaptures, Qnil);
  for (uint32_t i = 0; i < ncaptures; i++)
    {
      uint32_t len;
      const char *s = ts_query_capture_name_for_id (tsq, i, &len);
      ASET (names, i, intern_1 (s, len));
    }

  bool nodes_only = !NILP (node_only);
  ptrdiff_t timestamp = XTS_PARSER (parser)->timestamp;
  lisp_value result = Qnil;
  lisp_value predicate_error = Qnil;
  TSQueryMatch match;
  while (ts_query_cursor_next_match (cursor, &match))
    {
      lisp_value predicates = AREF (predicates_table, match.pattern_index);
      if (EQ (predicates, Qt))
        {
          predicates = treesit_predicates_for_pattern (tsq, match.pattern_index);
          ASET (predicates_table, match.pattern_index, predicates);
        }
      // The match's captures are copied out of the library before any
      // predicate runs Lisp, which may move this cursor on.
      if (NILP (predicates))
        {
          for (uint16_t i = 0; i < match.capture_count; i++)
            {
              lisp_value n = make_treesit_node (parser, match.captures[i].node);
              result = Fcons (nodes_only ? n : Fcons (AREF (names, match.captures[i].index), n),
                              result);
            }
          continue;
        }
      lisp_value captures = Qnil;
      for (uint16_t i = 0; i < match.capture_count; i++)
        captures = Fcons (Fcons (AREF (names, match.captures[i].index),
                                 make_treesit_node (parser, match.captures[i].node)),
                          captures);
      captures = Fnreverse (captures);
      bool ok = treesit_eval_predicates (captures, predicates, &predicate_error);
      // The cursor reads the parser's tree: a predicate function that made
      // the parser reparse has freed it, and the walk cannot go on.
      if (XTS_PARSER (parser)->timestamp != timestamp)
        xsignal1 (Qtreesit_node_outdated, root);
      if (!ok)
        {
          if (!NILP (predicate_error))
            break;
          continue;
        }
      for (lisp_value tail = captures; CONSP (tail); tail = XCDR (tail))
        result = Fcons (nodes_only ? XCDR (XCAR (tail)) : XCAR (tail), result);
    }
  unbind_to (count, Qnil);
  if (!NILP (predicate_error))
    xsignal (Qtreesit_query_error, predicate_error);
  return Fnreverse (result);
}

void
defsubr_treesit_query (void)
{
  DEFSYM (QCanchor, ":anchor");
  DEFSYM (QCquestion, ":?");
  DEFSYM (QCstar, ":*");
  DEFSYM (QCplus, ":+");
  DEFSYM (QCequal, ":equal");
  DEFSYM (QCmatch, ":match");
  DEFSYM (QCpred, ":pred");
  DEFSYM (Qtreesit_query_p, "treesit-query-p");
  DEFSYM (Qtreesit_compiled_query_p, "treesit-compiled-query-p");
  DEFSYM (Qor, "or");
  DEFSYM (Qsymbolp, "symbolp");
  DEFSYM (Qidentity, "identity");

  pdumper_do_now_and_after_load_impl (install_query_hooks);

  defsubr (&Streesit_compiled_query_p);
  defsubr (&Streesit_query_p);
  defsubr (&Streesit_query_language);
  defsubr (&Streesit_pattern_expand);
  defsubr (&Streesit_query_expand);
  defsubr (&Streesit_query_compile);
  defsubr (&Streesit_query_capture);
}
