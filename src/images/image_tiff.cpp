// The TIFF loader, on libtiff: a file opened by name or `:data' read
// through client procedures over memory; `:index' chooses the image of
// a file that holds several.  The library's errors and warnings are
// recorded while it runs and logged after it returns.

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "images/image_libraries.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_objects/held_bytes.h"
#include "os_services/fileio.h"

namespace {

// `index' is the read position and stays between 0 and `len'; the seek procedure refuses anything
// outside. That keeps `len - index' in the read procedure from wrapping.
struct memory_source
{
  const unsigned char *bytes;
  size_t len, index;
};

// A read past the end returns the bytes that remain, possibly 0, and the library judges the short
// count. A negative size counts as 0.
tsize_t
tiff_read_from_memory (thandle_t data, tdata_t buf, tsize_t size)
{
  auto *src = static_cast<memory_source *> (data);
  size_t n = std::min (size_t (size < 0 ? 0 : size), src->len - src->index);
  memcpy (buf, src->bytes + src->index, n);
  src->index += n;
  return tsize_t (n);
}

tsize_t tiff_write_from_memory (thandle_t, tdata_t, tsize_t) { return -1; }

toff_t
tiff_seek_in_memory (thandle_t data, toff_t off, int whence)
{
  auto *src = static_cast<memory_source *> (data);
  // toff_t is unsigned: a negative offset comes as a huge one.
  auto offset = int64_t (off);
  // Computed in signed arithmetic so that a backward seek works: from index 100, an offset of -20
  // gives 80. A target equal to `len' is allowed; a refused seek leaves the position alone.
  int64_t target;
  switch (whence)
    {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = int64_t (src->index) + offset; break;
    case SEEK_END: target = int64_t (src->len) + offset; break;
    default: return toff_t (-1);
    }
  if (target < 0 || uint64_t (target) > src->len)
    return toff_t (-1);
  src->index = size_t (target);
  return toff_t (target);
}

int tiff_close_memory (thandle_t) { return 0; }
toff_t tiff_size_of_memory (thandle_t data) { return static_cast<memory_source *> (data)->len; }
// Answering 0 says that mapping is not available, so the library goes through the read and seek
// procedures.
int tiff_mmap_memory (thandle_t, tdata_t *, toff_t *) { return 0; }
void tiff_unmap_memory (thandle_t, tdata_t, toff_t) {}

// The messages of the current load, logged once the library returned.
std::vector<std::string> tiff_messages;

// Packs the image_error format, the module and the finished text into one string, separated by
// null bytes, for tiff_log_messages to split. The arguments in AP are valid only during the call,
// so the text is formatted now. No exception may leave here, since the caller is C code.
void
tiff_record (const char *kind, const char *module, const char *format, va_list ap)
{
  char text[4000];
  vsnprintf (text, sizeof text, format, ap);
  try
    {
      tiff_messages.push_back (std::string (kind) + '\0' + (module ? module : "") + '\0'
                               + text);
    }
  catch (...)
    {
      // No memory for a message: it is lost, the load goes on.
    }
}

void
tiff_error_handler (const char *module, const char *format, va_list ap)
{
  tiff_record ("TIFF error: %s %s", module, format, ap);
}

void
tiff_warning_handler (const char *module, const char *format, va_list ap)
{
  tiff_record ("TIFF warning: %s %s", module, format, ap);
}

void
tiff_log_messages (void)
{
  // The list is emptied by the swap before anything is logged, so a message is not logged twice
  // even if image_error does not return or starts another load.
  std::vector<std::string> messages;
  messages.swap (tiff_messages);
  for (const std::string &m : messages)
    {
      // `a' and `b' are the two separators: the format lies before `a', the module between them
      // and the text after `b'. An absent module was stored as an empty string, so both are there.
      size_t a = m.find ('\0'), b = m.find ('\0', a + 1);
      image_error (m.substr (0, a).c_str (), build_string (m.substr (a + 1, b - a - 1).c_str ()),
                   build_string (m.substr (b + 1).c_str ()));
    }
}

struct tiff_closer
{
  void operator() (TIFF *tiff) const { TIFFClose (tiff); }
};

} // namespace

bool
tiff_load (struct frame *f, image *img)
{
  if (!tiff_library_available_p ())
    {
      image_error ("Error loading %s image `%s'", build_string ("TIFF"), img->spec);
      return false;
    }
  lisp_value file = image_spec_value (img->spec, QCfile);
  lisp_value data = image_spec_value (img->spec, QCdata);
  // The handlers are global to the library, so they are installed again for each load.
  TIFFSetErrorHandler (tiff_error_handler);
  TIFFSetWarningHandler (tiff_warning_handler);
  // An early exit logs before `tiff' is closed; a message recorded by that closing would otherwise
  // show up in this load.
  tiff_messages.clear ();

  // The order of these three matters: `tiff' is destroyed first, while the source and the bytes
  // its procedures use still exist.
  image_bytes copy;
  memory_source source {};
  std::unique_ptr<TIFF, tiff_closer> tiff;
  if (NILP (data))
    {
      lisp_value found = STRINGP (file) ? image_find_image_file (file) : Qnil;
      if (NILP (found))
        {
          image_error ("Cannot find image file `%s'", file);
          return false;
        }
      std::string name = held_bytes (encode_file_name (found)).c_str ();
      tiff.reset (TIFFOpen (name.c_str (), "r"));
      if (!tiff)
        {
          tiff_log_messages ();
          image_error ("Cannot open `%s'", found);
          return false;
        }
    }
  else
    {
      if (!STRINGP (data))
        {
          image_error ("Invalid image data `%s'", data);
          return false;
        }
      // The collector may move the string's bytes while the loader logs.
      if (!copy.assign (SSDATA (data), size_t (SBYTES (data))))
        {
          image_error ("Cannot open memory source for `%s'", img->spec);
          return false;
        }
      source = { reinterpret_cast<const unsigned char *> (copy.data ()), copy.size (), 0 };
      tiff.reset (TIFFClientOpen ("memory_source", "r", &source, tiff_read_from_memory,
                                  tiff_write_from_memory, tiff_seek_in_memory,
                                  tiff_close_memory, tiff_size_of_memory, tiff_mmap_memory,
                                  tiff_unmap_memory));
      if (!tiff)
        {
          tiff_log_messages ();
          image_error ("Cannot open memory source for `%s'", img->spec);
          return false;
        }
    }

  lisp_value index = image_spec_value (img->spec, QCindex);
  if (INTEGERP (index))
    {
      // Negative numbers and those too big for a fixnum fail here, before the conversion to a
      // directory number.
      bool fits = FIXNATP (index) && XFIXNUM (index) <= UINT32_MAX;
      if (!fits || !TIFFSetDirectory (tiff.get (), tdir_t (XFIXNUM (index))))
        {
          tiff_log_messages ();
          image_error ("Invalid image number `%s' in image `%s'", index, img->spec);
          return false;
        }
    }

  // TIFFGetField leaves its argument untouched when the tag is absent, so a missing dimension
  // reads as 0.
  uint32_t width = 0, height = 0;
  TIFFGetField (tiff.get (), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField (tiff.get (), TIFFTAG_IMAGELENGTH, &height);
  if (width > INT_MAX || height > INT_MAX || !check_image_size (f, int (width), int (height)))
    {
      tiff_log_messages ();
      image_error (invalid_image_size_message);
      return false;
    }
  // Owned here until the end, so that the failures below free it; release hands it to IMG.
  std::unique_ptr<TolvaImage> pixels (ns_image_for_XPM (int (width), int (height), 32));
  if (!pixels)
    {
      tiff_log_messages ();
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }
  // The packed RGBA raster, rows from the bottom up.
  image_memory raster (size_t (width) * height * sizeof (uint32_t));
  if (!raster.data ())
    memory_full (size_t (width) * height * sizeof (uint32_t));
  auto *packed = static_cast<uint32_t *> (raster.data ());
  bool read = TIFFReadRGBAImage (tiff.get (), width, height, packed, 0);

  // Opening the file already found one directory, so counting starts at 1. With three, numbers 1
  // and 2 succeed, 3 fails and the count is 3. This moves the current directory, so it must come
  // after the pixels are read.
  int count = 1;
  while (count < INT_MAX && TIFFSetDirectory (tiff.get (), tdir_t (count)))
    count++;
  // Closed before logging, so that messages from the closing are logged too.
  tiff.reset ();
  tiff_log_messages ();
  if (count > 1)
    img->metadata = Fcons (Qcount, Fcons (make_fixnum (count), img->metadata));

  if (!read)
    {
      image_error ("Error reading TIFF image `%s'", img->spec);
      return false;
    }
  for (uint32_t y = 0; y < height; y++)
    {
      // Turns the picture upright: with a height of 3, output row 0 comes from raster row 2. The
      // raster keeps red in the low byte, so the components are taken out and put back in
      // 0xAARRGGBB order.
      const uint32_t *in = packed + size_t (height - 1 - y) * width;
      uint32_t *out = pixels->row (int (y));
      for (uint32_t x = 0; x < width; x++)
        out[x] = (0xFF000000u | TIFFGetR (in[x]) << 16 | TIFFGetG (in[x]) << 8
                  | TIFFGetB (in[x]));
    }
  img->pixmap = pixels.release ();
  img->width = int (width);
  img->height = int (height);
  if (NILP (image_spec_value (img->spec, QCbackground)))
    image_background (img, img->pixmap);
  return true;
}
