/* Fonts opened by name with fontconfig and FreeType: the same 2,000 rounds
   of 16 requests as bench_fonts_open, each matched by FcFontMatch and
   opened by FT_New_Face at 12 pixels, measured and closed.  Prints each
   request's file and pixel size, then the seconds the rounds took.  */

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <string.h>
#include <time.h>

int
main (void)
{
  const char *families[] = { "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif" };
  const char *weights[] = { "regular", "bold" };
  /* DejaVu Serif's slanted faces are italic, the others' oblique.  */
  const char *slants[] = { "roman", "oblique" };
  char names[16][128];
  char lines[16][512];
  int n = 0;
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 2; b++)
      for (int c = 0; c < 2; c++)
        snprintf (names[n++], sizeof names[0], "%s:pixelsize=12:weight=%s:slant=%s", families[a],
                  weights[b], c == 1 && a == 2 ? "italic" : slants[c]);
  for (int i = 0; i < 4; i++)
    strcpy (names[n++], names[i]);

  FcInit ();
  FT_Library lib;
  if (FT_Init_FreeType (&lib) != 0)
    return 1;
  long sum = 0;
  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  for (int round = 0; round < 2000; round++)
    for (int i = 0; i < 16; i++)
      {
        FcPattern *pattern = FcNameParse ((const FcChar8 *) names[i]);
        FcConfigSubstitute (NULL, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);
        FcResult result;
        FcPattern *found = FcFontMatch (NULL, pattern, &result);
        FcChar8 *file;
        int index = 0;
        FT_Face face;
        if (found && FcPatternGetString (found, FC_FILE, 0, &file) == FcResultMatch)
          {
            FcPatternGetInteger (found, FC_INDEX, 0, &index);
            if (FT_New_Face (lib, (const char *) file, index, &face) == 0)
              {
                FT_Set_Pixel_Sizes (face, 0, 12);
                sum += (face->size->metrics.ascender - face->size->metrics.descender) >> 6;
                if (round == 0)
                  snprintf (lines[i], sizeof lines[0], "%s %d", (const char *) file, 12);
                FT_Done_Face (face);
              }
          }
        if (found)
          FcPatternDestroy (found);
        FcPatternDestroy (pattern);
      }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  for (int i = 0; i < 16; i++)
    printf ("%s\n", lines[i]);
  printf ("%.3f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  FT_Done_FreeType (lib);
  return sum > 0 ? 0 : 1;
}
