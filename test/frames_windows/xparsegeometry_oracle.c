/* The oracle of the geometry-string tests: for each line of standard
   input, the alist that libX11's parser makes of it, printed as the
   editor prints one: ((height . H) (width . W) (top . Y) (left . X)) with
   the parts given, a zero offset from the far edge as (left - 0), or nil.  */

#include <stdio.h>
#include <string.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

static void
offset (const char *key, int value, int negative, int *first)
{
  printf ("%s", *first ? "(" : " ");
  *first = 0;
  if (value == 0 && negative)
    printf ("(%s - 0)", key);
  else
    printf ("(%s . %d)", key, value);
}

int
main (void)
{
  static char line[4096];
  while (fgets (line, sizeof line, stdin))
    {
      line[strcspn (line, "\n")] = 0;
      int x = 0, y = 0;
      unsigned width = 0, height = 0;
      int mask = XParseGeometry (line, &x, &y, &width, &height);
      int first = 1;
      if (mask & HeightValue)
        {
          printf ("((height . %u)", height);
          first = 0;
        }
      if (mask & WidthValue)
        {
          printf ("%s(width . %u)", first ? "(" : " ", width);
          first = 0;
        }
      if (mask & YValue)
        offset ("top", y, mask & YNegative, &first);
      if (mask & XValue)
        offset ("left", x, mask & XNegative, &first);
      puts (first ? "nil" : ")");
    }
  return 0;
}
