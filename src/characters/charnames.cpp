// Characters by their Unicode names: the names the build took from the
// Unicode Character Database, the ranges named by their code, and the
// Hangul syllables, whose names are made of the names of their jamo.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "characters/character.h"
#include "characters/unidata.h"

// ---- Names made from the code ----

// The character of NAME when it is PREFIX followed by 4 to 6 upper-case
// hexadecimal digits within FIRST..LAST; -1 otherwise.
static int
char_of_range_name (std::string_view name, const unidata_name_range &range)
{
  std::string_view prefix = range.prefix;
  if (name.substr (0, prefix.size ()) != prefix)
    return -1;
  std::string_view digits = name.substr (prefix.size ());
  if (digits.size () < 4 || digits.size () > 6)
    return -1;
  int c = 0;
  for (char d : digits)
    {
      int v = ('0' <= d && d <= '9') ? d - '0' : ('A' <= d && d <= 'F') ? d - 'A' + 10 : -1;
      if (v < 0)
        return -1;
      c = c * 16 + v;
    }
  return range.first <= c && c <= range.last ? c : -1;
}

// The parts of a Hangul syllable's name: its leading consonant, vowel and
// trailing consonant (Unicode's jamo short names).
static constexpr const char *hangul_leads[] = {
  "G", "GG", "N", "D", "DD", "R", "M", "B", "BB", "S", "SS", "", "J", "JJ", "C", "K", "T",
  "P", "H" };
static constexpr const char *hangul_vowels[] = {
  "A", "AE", "YA", "YAE", "EO", "E", "YEO", "YE", "O", "WA", "WAE", "OE", "YO", "U", "WEO",
  "WE", "WI", "YU", "EU", "YI", "I" };
static constexpr const char *hangul_tails[] = {
  "", "G", "GG", "GS", "N", "NJ", "NH", "D", "L", "LG", "LM", "LB", "LS", "LT", "LP", "LH",
  "M", "B", "BS", "S", "SS", "NG", "J", "C", "K", "T", "P", "H" };
constexpr int HANGUL_SYLLABLE_BASE = 0xAC00;

// The Hangul syllable named NAME, or -1.  A name may split into parts in
// more than one way, so every split is tried.
static int
char_of_hangul_name (std::string_view name)
{
  constexpr std::string_view prefix = "HANGUL SYLLABLE ";
  if (name.substr (0, prefix.size ()) != prefix)
    return -1;
  std::string_view rest = name.substr (prefix.size ());
  int nleads = int (std::size (hangul_leads)), nvowels = int (std::size (hangul_vowels));
  int ntails = int (std::size (hangul_tails));
  for (int l = 0; l < nleads; l++)
    {
      std::string_view lead = hangul_leads[l];
      if (rest.substr (0, lead.size ()) != lead)
        continue;
      std::string_view after_lead = rest.substr (lead.size ());
      for (int v = 0; v < nvowels; v++)
        {
          std::string_view vowel = hangul_vowels[v];
          if (after_lead.substr (0, vowel.size ()) != vowel)
            continue;
          std::string_view tail = after_lead.substr (vowel.size ());
          for (int t = 0; t < ntails; t++)
            if (tail == hangul_tails[t])
              return HANGUL_SYLLABLE_BASE + (l * nvowels + v) * ntails + t;
        }
    }
  return -1;
}

// ---- Lookup ----

// The character named NAME (upper case, as the database writes names), or -1.
static int
char_of_name (std::string_view name)
{
  const unidata_name *end = unidata_names + unidata_nnames;
  const unidata_name *found
    = std::lower_bound (unidata_names, end, name, [] (const unidata_name &e, std::string_view n) {
        return std::string_view (unidata_name_text + e.offset) < n;
      });
  if (found != end && std::string_view (unidata_name_text + found->offset) == name)
    return found->code;
  for (int i = 0; i < unidata_nname_ranges; i++)
    {
      int c = char_of_range_name (name, unidata_name_ranges[i]);
      if (c >= 0)
        return c;
    }
  return char_of_hangul_name (name);
}

DEFUN ("char-from-name-internal", Fchar_from_name_internal, Schar_from_name_internal, 1, 1, 0,
       doc: /* The character whose Unicode name or name alias is NAME, or nil.
NAME must be written as the Unicode Character Database writes names, in
upper case; `char-from-name' is the function for other spellings.  */)
  (lisp_value name)
{
  CHECK_STRING (name);
  // The names are ASCII: a multibyte name matches none, and no name
  // holds a NUL.
  if (SCHARS (name) != SBYTES (name))
    return Qnil;
  std::string_view text (reinterpret_cast<const char *> (SDATA (name)), SBYTES (name));
  if (text.find ('\0') != std::string_view::npos)
    return Qnil;
  int c = char_of_name (text);
  return c < 0 ? Qnil : make_fixnum (c);
}

void
syms_of_charnames (void)
{
  defsubr (&Schar_from_name_internal);
}
