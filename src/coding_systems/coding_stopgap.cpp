// Stand-ins for the detectors of the coding types whose codecs are not
// built yet.  Such a coding system converts as raw text, so detection must
// never choose it: each stand-in rules its categories out.

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"

static bool
exclude_categories (coding_detect_masks *masks, int categories)
{
  masks->examined |= categories;
  masks->excluded |= categories;
  return false;
}

bool
detect_coding_iso_2022 (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, ((1 << coding_category_iso_7) | (1 << coding_category_iso_7_tight)
                                     | (1 << coding_category_iso_8_1) | (1 << coding_category_iso_8_2)
                                     | (1 << coding_category_iso_7_else)
                                     | (1 << coding_category_iso_8_else)));
}

bool
detect_coding_charset (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, 1 << coding_category_charset);
}

bool
detect_coding_sjis (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, 1 << coding_category_sjis);
}

bool
detect_coding_big5 (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, 1 << coding_category_big5);
}

bool
detect_coding_tolva_kesh (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, 1 << coding_category_tolva_kesh);
}

bool
detect_coding_ccl (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, 1 << coding_category_ccl);
}
