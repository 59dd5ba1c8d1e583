// Frame bitmaps: a table of XBM patterns per GUI display.  Ids are slot
// indices plus 1; a freed slot is reused only once the table is full, so
// that an id just released is not handed out again at once.

#include "images/bitmap.h"

#include <string>

#include "command_loop/keyboard.h"
#include "faces_fonts/font_driver.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "os_services/sysdep_io.h"

// Bitmaps grow their table by at least this many slots.
constexpr ptrdiff_t BITMAP_TABLE_GROWTH = 10;

// The bitmap table of F's display, or null when F has none.
static bitmap_display_info *
frame_bitmap_display (struct frame *f)
{
  return static_cast<bitmap_display_info *> (frame_font_display (f));
}

// A free slot of D's table as an id, with reference count 1 and depth 1.
static ptrdiff_t
allocate_bitmap_record (bitmap_display_info *d)
{
  ptrdiff_t slot = -1;
  if (d->bitmaps_last < d->bitmaps_size)
    slot = d->bitmaps_last++;
  else
    {
      for (ptrdiff_t i = 0; i < d->bitmaps_size; i++)
        if (d->bitmaps[i].refcount == 0)
          {
            slot = i;
            break;
          }
      if (slot < 0)
        {
          d->bitmaps = static_cast<bitmap_record *> (
            xpalloc (d->bitmaps, &d->bitmaps_size, BITMAP_TABLE_GROWTH, -1, sizeof *d->bitmaps));
          slot = d->bitmaps_last++;
        }
    }
  d->bitmaps[slot] = bitmap_record { nullptr, nullptr, 1, 0, 0, 1 };
  return slot + 1;
}

// Store IMG (its size WIDTH x HEIGHT) and FILE in a new slot of D.
static ptrdiff_t
store_bitmap (bitmap_display_info *d, TolvaImage *img, const char *file, int width, int height)
{
  ptrdiff_t id = allocate_bitmap_record (d);
  bitmap_record &b = d->bitmaps[id - 1];
  b.img = img;
  b.file = file ? xstrdup (file) : nullptr;
  b.width = width;
  b.height = height;
  return id;
}

ptrdiff_t
image_create_bitmap_from_data (struct frame *f, const unsigned char *bits, int width, int height)
{
  bitmap_display_info *d = frame_bitmap_display (f);
  if (!d || width <= 0 || height <= 0)
    return -1;
  TolvaImage *img = ns_image_from_XBM (bits, width, height, 0, 0);
  if (!img)
    return -1;
  return store_bitmap (d, img, nullptr, width, height);
}

ptrdiff_t
image_create_bitmap_from_file (struct frame *f, lisp_value file)
{
  bitmap_display_info *d = frame_bitmap_display (f);
  if (!d)
    return -1;
  int fd;
  lisp_value found = image_find_image_fd (file, &fd);
  if (!STRINGP (found))
    return -1;
  image_bytes contents;
  bool read = slurp_file (fd, &contents);
  tolva_close (fd);
  if (!read)
    return -1;
  int width, height;
  std::string bits;
  if (!xbm_read_bitmap_data (f, std::string_view (contents.data (), contents.size ()), &width,
                             &height, &bits, false))
    return -1;
  TolvaImage *img = ns_image_from_XBM (reinterpret_cast<const unsigned char *> (bits.data ()),
                                       width, height, 0, 0);
  if (!img)
    return -1;
  std::string name (SSDATA (file), size_t (SBYTES (file)));
  return store_bitmap (d, img, name.c_str (), width, height);
}

// The record of ID in D when ID names a slot in use.
static bitmap_record *
bitmap_in_use (bitmap_display_info *d, ptrdiff_t id)
{
  if (!d || id <= 0 || id > d->bitmaps_last)
    return nullptr;
  bitmap_record *b = &d->bitmaps[id - 1];
  return b->refcount > 0 ? b : nullptr;
}

void
image_reference_bitmap (struct frame *f, ptrdiff_t id)
{
  if (bitmap_record *b = bitmap_in_use (frame_bitmap_display (f), id))
    b->refcount++;
}

static void
free_bitmap_record (bitmap_record *b)
{
  block_input ();
  ns_release_object (b->img);
  b->img = nullptr;
  xfree (b->file);
  b->file = nullptr;
  b->refcount = 0;
  unblock_input ();
}

void
image_destroy_bitmap (struct frame *f, ptrdiff_t id)
{
  if (bitmap_record *b = bitmap_in_use (frame_bitmap_display (f), id))
    if (--b->refcount == 0)
      free_bitmap_record (b);
}

void
image_destroy_all_bitmaps (bitmap_display_info *d)
{
  for (ptrdiff_t i = 0; i < d->bitmaps_last; i++)
    if (d->bitmaps[i].refcount > 0)
      free_bitmap_record (&d->bitmaps[i]);
  d->bitmaps_last = 0;
}

const bitmap_record *
image_bitmap (struct frame *f, ptrdiff_t id)
{
  return bitmap_in_use (frame_bitmap_display (f), id);
}
