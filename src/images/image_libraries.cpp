// Forwarders to libpng, libjpeg and libtiff, opened on first use: one per
// library function the loaders call, each defining the library's own name
// hidden inside the executable and fetching the real function once.
#include <cstdarg>
#include <cstdio>

#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>
// Plain declarations: the forwarders that define these names are hidden.
#define WEBP_EXTERN extern
#include <webp/decode.h>
#include <webp/demux.h>

#include "images/image_libraries.h"
#include "lisp_library/library_forwarders.h"

// The names that linking against the libraries used to record.
static lazy_library libpng { "libpng16.so.16" };
// The number after `.so.` names the binary interface, and it has to agree with the `jpeglib.h`
// compiled in: `jpeg_create_decompress` is a macro that passes the header's version and the size
// of the decompressor struct to `jpeg_CreateDecompress`, and the library takes its error exit when
// either differs from its own.
static lazy_library libjpeg { "libjpeg.so.62" };
// The object is shared by `tiff_library_available_p` and the `TIFF_FORWARDER` functions, so the
// availability test and the later calls refer to the same library.
static lazy_library libtiff { "libtiff.so.6" };
static lazy_library libwebp { "libwebp.so.7" };
// The demultiplexer and animation decoder live in a shared object of their own, so they need a
// second `lazy_library` beside `libwebp`.
static lazy_library libwebpdemux { "libwebpdemux.so.2" };

bool png_library_available_p (void) { return lazy_library_available_p (libpng); }
// `jpeg_load` asks this before it calls any libjpeg function and turns a false result into a
// logged image error. Keep that order in a loader: the forwarders themselves have no way to report
// a missing library through their return types.
bool jpeg_library_available_p (void) { return lazy_library_available_p (libjpeg); }
bool tiff_library_available_p (void) { return lazy_library_available_p (libtiff); }
// WebP counts as available only with both libraries, since the forwarders below are split between
// them: `WebPDecodeRGBA` comes from one and `WebPAnimDecoderGetNext` from the other.
bool
webp_library_available_p (void)
{
  // The `&&` stops at the first failure: when `libwebp` cannot be had, `libwebpdemux` is not
  // tried.
  return lazy_library_available_p (libwebp) && lazy_library_available_p (libwebpdemux);
}

// Define NAME, of the return type RET and parameters PARAMS, as calling
// LIB's own with ARGS.
#define IMAGE_FORWARDER(lib, feature, ret, name, params, args)                     \
  TOLVA_FORWARDER ret name params                                                  \
  {                                                                                \
    static const auto real = forwarded_function<decltype (&name)> (lib, feature, #name); \
    return real args;                                                              \
  }
// PARAMS and ARGS are written in their own parentheses so that their commas do not split the
// macro's arguments. For `png_set_sig_bytes`, `real args` becomes `real (png, n)`. The `return`
// also serves the void functions, because C++ lets a void function return a void expression. The
// type of `real` comes from the header's declaration through `decltype`, so the casts cannot drift
// from it.
#define PNG_FORWARDER(ret, name, params, args) \
  IMAGE_FORWARDER (libpng, "libpng", ret, name, params, args)
// An error inside libjpeg calls `my_error_exit`, whose `longjmp` passes over the forwarder's frame
// on its way to `jpeg_load_body`. The forwarder body must therefore hold no object with a
// destructor. Its static pointer is fully initialised before the real function runs, so a jump
// cannot leave that initialisation half done.
#define JPEG_FORWARDER(ret, name, params, args) \
  IMAGE_FORWARDER (libjpeg, "libjpeg", ret, name, params, args)
// This fits functions with a fixed parameter list only. `TIFFGetField` takes `...`, which cannot
// be handed on as an argument list, so it is written by hand below.
#define TIFF_FORWARDER(ret, name, params, args) \
  IMAGE_FORWARDER (libtiff, "libtiff", ret, name, params, args)
// Some forwarded names end in `Internal` because the public `WebPGetFeatures` is an inline
// function in the header. It adds the header's interface version and calls the `Internal`
// function, which is the symbol the library exports.
#define WEBP_FORWARDER(ret, name, params, args) \
  IMAGE_FORWARDER (libwebp, "libwebp", ret, name, params, args)
// The same holds here: `WebPDemux`, `WebPAnimDecoderOptionsInit` and `WebPAnimDecoderNew` are
// inline in the header and reach the library through the `Internal` names.
#define WEBPDEMUX_FORWARDER(ret, name, params, args) \
  IMAGE_FORWARDER (libwebpdemux, "libwebpdemux", ret, name, params, args)

// ---- libpng ----

PNG_FORWARDER (int, png_sig_cmp, (png_const_bytep sig, size_t start, size_t n),
               (sig, start, n))
PNG_FORWARDER (png_structp, png_create_read_struct,
               (png_const_charp ver, png_voidp error_ptr, png_error_ptr error_fn,
                png_error_ptr warn_fn),
               (ver, error_ptr, error_fn, warn_fn))
PNG_FORWARDER (png_infop, png_create_info_struct, (png_const_structrp png), (png))
PNG_FORWARDER (void, png_destroy_read_struct,
               (png_structpp png, png_infopp info, png_infopp end_info),
               (png, info, end_info))
PNG_FORWARDER (jmp_buf *, png_set_longjmp_fn,
               (png_structrp png, png_longjmp_ptr fn, size_t size), (png, fn, size))
PNG_FORWARDER (png_voidp, png_get_error_ptr, (png_const_structrp png), (png))
PNG_FORWARDER (png_voidp, png_get_io_ptr, (png_const_structrp png), (png))
PNG_FORWARDER (void, png_set_read_fn, (png_structrp png, png_voidp io, png_rw_ptr fn),
               (png, io, fn))
PNG_FORWARDER (void, png_set_sig_bytes, (png_structrp png, int n), (png, n))
PNG_FORWARDER (void, png_read_info, (png_structrp png, png_inforp info), (png, info))
PNG_FORWARDER (png_uint_32, png_get_IHDR,
               (png_const_structrp png, png_const_inforp info, png_uint_32 *width,
                png_uint_32 *height, int *bit_depth, int *color_type, int *interlace,
                int *compression, int *filter),
               (png, info, width, height, bit_depth, color_type, interlace, compression,
                filter))
PNG_FORWARDER (png_uint_32, png_get_valid,
               (png_const_structrp png, png_const_inforp info, png_uint_32 flag),
               (png, info, flag))
PNG_FORWARDER (png_uint_32, png_get_tRNS,
               (png_const_structrp png, png_inforp info, png_bytep *alpha, int *num,
                png_color_16p *color),
               (png, info, alpha, num, color))
PNG_FORWARDER (png_uint_32, png_get_bKGD,
               (png_const_structrp png, png_inforp info, png_color_16p *background),
               (png, info, background))
PNG_FORWARDER (png_uint_32, png_get_PLTE,
               (png_const_structrp png, png_inforp info, png_colorp *palette, int *num),
               (png, info, palette, num))
PNG_FORWARDER (void, png_set_strip_16, (png_structrp png), (png))
PNG_FORWARDER (void, png_set_expand, (png_structrp png), (png))
PNG_FORWARDER (void, png_set_gray_to_rgb, (png_structrp png), (png))
PNG_FORWARDER (void, png_set_background,
               (png_structrp png, png_const_color_16p color, int gamma_code, int need_expand,
                double gamma),
               (png, color, gamma_code, need_expand, gamma))
PNG_FORWARDER (int, png_set_interlace_handling, (png_structrp png), (png))
PNG_FORWARDER (void, png_read_update_info, (png_structrp png, png_inforp info), (png, info))
PNG_FORWARDER (size_t, png_get_rowbytes, (png_const_structrp png, png_const_inforp info),
               (png, info))
PNG_FORWARDER (png_byte, png_get_channels, (png_const_structrp png, png_const_inforp info),
               (png, info))
PNG_FORWARDER (void, png_read_image, (png_structrp png, png_bytepp rows), (png, rows))
PNG_FORWARDER (void, png_read_end, (png_structrp png, png_inforp info), (png, info))

// The library declares these two as not returning.
TOLVA_FORWARDER void
png_longjmp (png_const_structrp png, int val)
{
  // The pointer is fetched in a statement of its own, before the jump: once `real` is called,
  // control does not come back to this frame.
  static const auto real = forwarded_function<decltype (&png_longjmp)> (libpng, "libpng",
                                                                         "png_longjmp");
  real (png, val);
  // The header promises that this function does not return. This tells the compiler that the
  // closing brace is not reached; if the real function did come back, the behaviour would be
  // undefined.
  __builtin_unreachable ();
}

// It is written out for the same reason as `png_longjmp`: the macro's body ends in a `return`,
// which a function declared as not returning must not execute.
TOLVA_FORWARDER void
png_error (png_const_structrp png, png_const_charp message)
{
  static const auto real = forwarded_function<decltype (&png_error)> (libpng, "libpng",
                                                                       "png_error");
  real (png, message);
  __builtin_unreachable ();
}

// ---- libjpeg ----

JPEG_FORWARDER (struct jpeg_error_mgr *, jpeg_std_error, (struct jpeg_error_mgr * err), (err))
JPEG_FORWARDER (void, jpeg_CreateDecompress,
                (j_decompress_ptr cinfo, int version, size_t size), (cinfo, version, size))
JPEG_FORWARDER (int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image),
                (cinfo, require_image))
JPEG_FORWARDER (boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
JPEG_FORWARDER (JDIMENSION, jpeg_read_scanlines,
                (j_decompress_ptr cinfo, JSAMPARRAY lines, JDIMENSION max), (cinfo, lines, max))
JPEG_FORWARDER (boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
JPEG_FORWARDER (void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
JPEG_FORWARDER (boolean, jpeg_resync_to_restart, (j_decompress_ptr cinfo, int desired),
                (cinfo, desired))

// ---- libtiff ----

TIFF_FORWARDER (TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler handler), (handler))
TIFF_FORWARDER (TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler handler), (handler))
TIFF_FORWARDER (TIFF *, TIFFClientOpen,
                (const char *name, const char *mode, thandle_t handle, TIFFReadWriteProc read,
                 TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close,
                 TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap),
                (name, mode, handle, read, write, seek, close, size, map, unmap))
TIFF_FORWARDER (TIFF *, TIFFOpen, (const char *name, const char *mode), (name, mode))
TIFF_FORWARDER (int, TIFFSetDirectory, (TIFF * tif, tdir_t dir), (tif, dir))
TIFF_FORWARDER (int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))
TIFF_FORWARDER (int, TIFFReadRGBAImage,
                (TIFF * tif, uint32_t width, uint32_t height, uint32_t *raster, int stop),
                (tif, width, height, raster, stop))
TIFF_FORWARDER (void, TIFFClose, (TIFF * tif), (tif))

// The variadic one goes through its va_list form.
TOLVA_FORWARDER int
TIFFGetField (TIFF *tif, uint32_t tag, ...)
{
  // `ap` carries the caller's result pointers. In a call such as `TIFFGetField (tif,
  // TIFFTAG_IMAGEWIDTH, &width)` it holds `&width`, and the library stores the value through it.
  // Nothing checks those pointers against the tag, so the caller must pass the types that the tag
  // calls for.
  va_list ap;
  // `tag` is named because it is the last parameter before the `...`.
  va_start (ap, tag);
  // This calls the forwarder defined above, which fetches the real function, so no pointer is
  // needed here. The result is 1 when the tag has a value and 0 when it does not, in which case
  // the caller's variables should not be relied on.
  int result = TIFFVGetField (tif, tag, ap);
  // `va_end` has to run in the function that called `va_start`, so the result is kept in a
  // variable instead of being returned directly.
  va_end (ap);
  return result;
}

// ---- libwebp and its demultiplexer ----

WEBP_FORWARDER (int, WebPGetInfo,
                (const uint8_t *data, size_t size, int *width, int *height),
                (data, size, width, height))
WEBP_FORWARDER (VP8StatusCode, WebPGetFeaturesInternal,
                (const uint8_t *data, size_t size, WebPBitstreamFeatures *features, int version),
                (data, size, features, version))
WEBP_FORWARDER (uint8_t *, WebPDecodeRGBA,
                (const uint8_t *data, size_t size, int *width, int *height),
                (data, size, width, height))
WEBP_FORWARDER (uint8_t *, WebPDecodeRGB,
                (const uint8_t *data, size_t size, int *width, int *height),
                (data, size, width, height))
WEBP_FORWARDER (void, WebPFree, (void *ptr), (ptr))
WEBPDEMUX_FORWARDER (WebPDemuxer *, WebPDemuxInternal,
                     (const WebPData *data, int partial, WebPDemuxState *state, int version),
                     (data, partial, state, version))
WEBPDEMUX_FORWARDER (uint32_t, WebPDemuxGetI, (const WebPDemuxer *dmux, WebPFormatFeature f),
                     (dmux, f))
WEBPDEMUX_FORWARDER (void, WebPDemuxDelete, (WebPDemuxer * dmux), (dmux))
WEBPDEMUX_FORWARDER (int, WebPAnimDecoderOptionsInitInternal,
                     (WebPAnimDecoderOptions * options, int version), (options, version))
WEBPDEMUX_FORWARDER (WebPAnimDecoder *, WebPAnimDecoderNewInternal,
                     (const WebPData *data, const WebPAnimDecoderOptions *options, int version),
                     (data, options, version))
WEBPDEMUX_FORWARDER (int, WebPAnimDecoderGetNext,
                     (WebPAnimDecoder * dec, uint8_t **buf, int *timestamp),
                     (dec, buf, timestamp))
WEBPDEMUX_FORWARDER (int, WebPAnimDecoderHasMoreFrames, (const WebPAnimDecoder *dec), (dec))
WEBPDEMUX_FORWARDER (void, WebPAnimDecoderDelete, (WebPAnimDecoder * dec), (dec))
