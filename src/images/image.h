// Images: specifications validated against each type's keyword table, and
// the per-frame cache through which display layout turns a specification
// into an image id, loading it on a miss and evicting it again by age,
// on demand and with its frame.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "images/image_memory.h"
#include "lisp_objects/lisp.h"

struct face;
struct frame;
struct image;
class TolvaImage;

// One image type: its symbol (a built-in symbol's index), validator,
// loader and free function.
struct image_type
{
  int symbol;
  bool (*valid_p) (lisp_value spec);
  bool (*load) (struct frame *f, struct image *img);
  void (*free_img) (struct frame *f, struct image *img);
};

// The 1009 hash chains of an image cache.
constexpr int IMAGE_CACHE_BUCKETS_SIZE = 1009;
// The default ascent: a percentage of the height above the baseline.
constexpr int DEFAULT_IMAGE_ASCENT = 50;
// The ascent value that centres the image on the face's font.
constexpr int CENTERED_IMAGE_ASCENT = -1;

// One cached image, owned by its cache.
struct image
{
  struct timespec timestamp {};   // last looked up or prepared for display
  TolvaImage *pixmap = nullptr;   // the loaded pixels
  TolvaImage *mask = nullptr;     // a separate one-bit mask, when one was made
  std::vector<unsigned long> colors;  // colours allocated for this image
  unsigned long background = 0;   // valid when background_known
  // The cache key besides the spec: the face's colours and font at load
  // time; the font's height and average width are the units of `ch' and
  // `cw' sizes.
  unsigned long key_foreground = 0, key_background = 0;
  int key_font_size = 0;
  std::string key_font_family;
  bool key_font_family_p = false;
  int key_font_height = 0, key_font_width = 0;
  bool background_transparent = false, background_known = false,
       transparency_known = false;
  int width = 0, height = 0;      // as displayed
  int corners[4] = { 0, 0, -1, 0 };  // top, left, bottom, right; bottom -1: whole
  int ascent = DEFAULT_IMAGE_ASCENT;
  lisp_value spec = Qnil;         // as the caller passed it
  lisp_value dependencies = Qnil; // file names and `auto'
  lisp_value metadata = Qnil;     // for `image-metadata'
  int relief = 0;
  int margin_x = 0, margin_y = 0; // relief included
  const image_type *type = nullptr;
  bool load_failed = false;
  uint64_t hash = 0;              // of the spec without its animation keys
  ptrdiff_t id = -1;              // slot in images_by_id: the glyphs' image id
  image *next = nullptr, *prev = nullptr;  // the bucket's chain
};

// The corner indices of image::corners.
enum image_corner : int { TOP_CORNER, LEFT_CORNER, BOT_CORNER, RIGHT_CORNER };

// The images of one or more frames.  Invariants: images_by_id[i]->id == i
// for each non-null slot i below used, and each image sits in exactly the
// chain of bucket hash % 1009; used never shrinks.
struct image_cache
{
  image **buckets;              // IMAGE_CACHE_BUCKETS_SIZE chains
  image **images_by_id;         // null marks a free id
  ptrdiff_t capacity;           // slots of images_by_id
  ptrdiff_t used;               // one past the highest id handed out
  ptrdiff_t ref_count;          // frames using the cache
  int column_width_key;         // of the frames sharing it; -1 until set
};

// F's image cache, null until F first looks an image up.
image_cache *frame_image_cache (struct frame *f);

// Whether OBJECT is an image spec whose `:type' names a known type and
// whose type's validator accepts it.
bool valid_image_p (lisp_value object);
// The type that serves the type symbol TYPE: the native decoder's when it
// reads TYPE, else the table's row; null when none does.
const image_type *lookup_image_type (lisp_value type);

// The id of SPEC (which must be valid) on F for face FACE_ID (-1 and
// other ids F lacks: the default face), loading it on a miss.
ptrdiff_t lookup_image (struct frame *f, lisp_value spec, int face_id);
// The image with ID in F's cache, or null.
image *image_from_id (struct frame *f, ptrdiff_t id);
// Stamp IMG as used now; load it when it has no pixels and has not
// failed.
void prepare_image_for_display (struct frame *f, image *img);
// The ascent of IMG in pixels for FACE, given the height and top row of
// the slice shown.
int image_ascent (const image *img, const face *fc, int slice_height, int slice_y);

// A new empty cache.
image_cache *make_image_cache (void);
// Drop F's reference to its cache, freeing it with its images when F
// was the last frame using it.
void free_image_cache (struct frame *f);
// Evict from F's cache: everything for FILTER t, images depending on
// FILTER for another non-nil value, images unused for the eviction
// delay for nil.
void clear_image_cache (struct frame *f, lisp_value filter);
// clear_image_cache on every frame with a cache.
void clear_image_caches (lisp_value filter);
// Remove every image of F whose spec is `equal' to SPEC, whatever its
// face.
void uncache_image (struct frame *f, lisp_value spec);
// Which file, and as of when: it tells a file read before from another
// one, or from itself changed since.
struct file_identity
{
  uint64_t device = 0, inode = 0;
  int64_t size = -1;            // -1: no file
  int64_t modified_s = 0, modified_ns = 0;
  bool operator== (const file_identity &) const = default;
};

// The decoder of one animated image, kept between its frames.
struct anim_cache_entry
{
  lisp_value key = Qnil;        // the spec's property list, compared with eq
  void *decoder = nullptr;
  image_bytes data_copy;        // what the decoder reads
  file_identity source;         // the file it was read from, if any
  void (*destroy) (void *decoder) = nullptr;
  int frame_index = -1;         // the frame last produced
  int canvas_width = 0, canvas_height = 0;
  int frame_count = 0;
  int timestamp = 0;            // when the last frame produced ends, in ms
  size_t byte_size = 0;
  struct timespec last_use {};
};

// The animation entry of KEY (a spec's property list), made when there is
// none, after the stale entries were pruned; its last use is now.
anim_cache_entry *anim_get_animation_cache (lisp_value key);
// The animation entry of KEY, or null when there is none.
anim_cache_entry *anim_find_animation_cache (lisp_value key);
// Prune the animation cache: every entry when CLEAR, else the stale ones.
void image_prune_animation_caches (bool clear);

// Called from start-up.
void syms_of_image (void);
void syms_of_image_cache (void);
