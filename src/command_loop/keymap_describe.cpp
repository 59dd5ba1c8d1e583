// Key descriptions: the text of events as users read and write them
// (C-x C-f, M-RET, <f1>, C-M-<down-mouse-1>), for key sequences, single
// events and characters in text.

#include <string>

#include "characters/character.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

// ---- One character event ----

char *
push_key_description (intmax_t ch, char *p)
{
  ch &= KEYMAP_EVENT_MASK;
  int c = int (ch & CHAR_CODE_MASK);
  // Meta-TAB reads C-M-i: TAB is C-i, and M-TAB is a key of its own.
  bool tab_as_ci = c == '\t' && (ch & meta_modifier);

  if (ch & alt_modifier)
    *p++ = 'A', *p++ = '-';
  if ((ch & ctrl_modifier) || tab_as_ci || (c < ' ' && c != '\t' && c != '\r' && c != 27))
    *p++ = 'C', *p++ = '-';
  if (ch & hyper_modifier)
    *p++ = 'H', *p++ = '-';
  if (ch & meta_modifier)
    *p++ = 'M', *p++ = '-';
  if (ch & shift_modifier)
    *p++ = 'S', *p++ = '-';
  if (ch & super_modifier)
    *p++ = 's', *p++ = '-';

  auto put = [&p] (const char *text) {
    size_t n = strlen (text);
    memcpy (p, text, n);
    p += n;
  };
  if (c < ' ')
    {
      if (c == 27)
        put ("ESC");
      else if (tab_as_ci)
        *p++ = 'i';
      else if (c == '\t')
        put ("TAB");
      else if (c == '\r')
        put ("RET");
      else if (c > 0 && c <= 26)
        // C- is already there: the letter follows.
        *p++ = char (c + 96);
      else
        *p++ = char (c + 64);
    }
  else if (c == 127)
    put ("DEL");
  else if (c == ' ')
    put ("SPC");
  else if (c < 128)
    *p++ = char (c);
  else
    p += CHAR_STRING (c, reinterpret_cast<unsigned char *> (p));
  return p;
}

// ---- Primitives ----

DEFUN ("single-key-description", Fsingle_key_description, Ssingle_key_description, 1, 2, 0,
       doc: /* Return a pretty description of a character event KEY.
Control characters turn into C-whatever, etc.
Optional argument NO-ANGLES non-nil means don't put angle brackets
around function keys and event symbols.

See `text-char-description' for describing character codes.  */)
  (lisp_value key, lisp_value no_angles)
{
  if (CONSP (key) && event_type_list_p (key))
    key = Fevent_convert_list (key);

  // A run of characters, as a char-table walk reports it.
  if (CONSP (key) && FIXNUMP (XCAR (key)) && FIXNUMP (XCDR (key)))
    {
      lisp_value parts[] = { Fsingle_key_description (XCAR (key), no_angles),
                             build_string (".."),
                             Fsingle_key_description (XCDR (key), no_angles) };
      return Fconcat (3, parts);
    }

  if (CONSP (key))
    key = XCAR (key);

  if (FIXNUMP (key))
    {
      char tem[KEY_DESCRIPTION_SIZE];
      char *end = push_key_description (XFIXNUM (key), tem);
      return make_specified_string (tem, -1, end - tem, true);
    }
  if (SYMBOLP (key))
    {
      if (!NILP (no_angles))
        return Fsymbol_name (key);
      // The modifier prefix stays outside the brackets: C-M-<f1>.
      lisp_value name = SYMBOL_NAME (key);
      ptrdiff_t len = SBYTES (name), i = 0;
      const char *sym = SSDATA (name);
      while (i < len - 3 && sym[i + 1] == '-' && strchr ("CMSsHA", sym[i]))
        i += 2;
      std::string text (sym, size_t (i));
      text += '<';
      text.append (sym + i, size_t (len - i));
      text += '>';
      return make_specified_string (text.data (), SCHARS (name) + 2, ptrdiff_t (text.size ()),
                                    STRING_MULTIBYTE (name));
    }
  if (STRINGP (key))
    return Fcopy_sequence (key);
  error ("KEY must be an integer, cons, symbol, or string");
}

DEFUN ("key-description", Fkey_description, Skey_description, 1, 2, 0,
       doc: /* Return a pretty description of key-sequence KEYS.
Optional arg PREFIX is the sequence of keys leading up to KEYS.
For example, [?\C-x ?l] is converted into the string "C-x l".  */)
  (lisp_value keys, lisp_value prefix)
{
  lisp_value lists[] = { prefix, keys };
  ptrdiff_t lens[2];
  for (int li = 0; li < 2; li++)
    {
      lisp_value list = lists[li];
      if (!(NILP (list) || STRINGP (list) || VECTORP (list) || CONSP (list)))
        wrong_type_argument (Qarrayp, list);
      lens[li] = XFIXNUM (Flength (list));
    }
  // Each event gives at most four pieces: ESC, a space, itself, a space.
  ptrdiff_t nkeys, size;
  if (__builtin_add_overflow (lens[0], lens[1], &nkeys)
      || __builtin_mul_overflow (nkeys, 4, &size))
    memory_full (SIZE_MAX);
  lisp_value pieces = make_vector (size, Qnil);
  ptrdiff_t len = 0;

  lisp_value sep = build_string (" ");
  bool add_meta = false;
  for (int li = 0; li < 2; li++)
    {
      lisp_value list = lists[li];
      bool unibyte = STRINGP (list) && !STRING_MULTIBYTE (list);
      for (ptrdiff_t i = 0; i < lens[li]; i++)
        {
          lisp_value key;
          if (CONSP (list))
            {
              key = XCAR (list);
              list = XCDR (list);
            }
          else
            {
              key = Faref (list, make_fixnum (i));
              // A byte of a unibyte string with its top bit set is a
              // meta character.
              if (unibyte && XFIXNUM (key) >= 0x80)
                key = make_fixnum ((XFIXNUM (key) - 0x80) | meta_modifier);
            }

          bool is_meta_prefix = EQ (key, meta_prefix_char);
          if (add_meta)
            {
              // ESC followed by a plain character reads as its meta form.
              if (!FIXNUMP (key) || is_meta_prefix || (XFIXNUM (key) & meta_modifier))
                {
                  ASET (pieces, len++, Fsingle_key_description (meta_prefix_char, Qnil));
                  ASET (pieces, len++, sep);
                  if (is_meta_prefix)
                    continue;
                }
              else
                key = make_fixnum (XFIXNUM (key) | meta_modifier);
              add_meta = false;
            }
          else if (is_meta_prefix)
            {
              add_meta = true;
              continue;
            }
          ASET (pieces, len++, Fsingle_key_description (key, Qnil));
          ASET (pieces, len++, sep);
        }
    }

  if (add_meta)
    {
      ASET (pieces, len++, Fsingle_key_description (meta_prefix_char, Qnil));
      return Fconcat (len, XVECTOR (pieces)->contents);
    }
  if (len == 0)
    return empty_unibyte_string;
  return Fconcat (len - 1, XVECTOR (pieces)->contents);
}

DEFUN ("text-char-description", Ftext_char_description, Stext_char_description, 1, 1, 0,
       doc: /* Return the description of CHARACTER in standard Tolva notation.
CHARACTER must be a valid character code that passes the `characterp' test.
Control characters turn into "^char", and characters with Meta and other
modifiers signal an error, as they are not valid character codes.
This differs from `single-key-description' which accepts character events,
and thus doesn't enforce the `characterp' condition.  */)
  (lisp_value character)
{
  CHECK_CHARACTER (character);
  int c = int (XFIXNUM (character));
  if (!ASCII_CHAR_P (c))
    {
      unsigned char str[MAX_MULTIBYTE_LENGTH];
      int len = CHAR_STRING (c, str);
      return make_multibyte_string (reinterpret_cast<char *> (str), 1, len);
    }
  char desc[2];
  int n = 0;
  if (c < ' ')
    desc[n++] = '^', desc[n++] = char (c + 64);
  else if (c == 127)
    desc[n++] = '^', desc[n++] = '?';
  else
    desc[n++] = char (c);
  return make_unibyte_string (desc, n);
}
