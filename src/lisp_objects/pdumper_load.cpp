// The dump loader: map a dump file written by this build, patch every
// address in it and in the executable's static data, and run the hooks
// that rebuild native state.  Also the queries with which the collector
// treats the objects of the loaded image: they are never swept or freed,
// the hot ones keep their marks in two bitsets, the cold ones always live.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lisp_objects/startup_state.h"
#include "buffers/buffer.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/dump_checksum.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/bignum.h"
#include "lisp_objects/pdumper_write.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"

// ---- The loaded image ----

dump_mark_state dump_marks;

namespace {

struct dump_private_state
{
  dump_header header;
  double load_time;
  char *dump_filename;   // malloc'd; made absolute by pdumper_record_wd
};

dump_private_state dump_private;

}  // namespace

// Whether a collection has run since the load: until then the previous
// marks (dump_marks.last_mark_bits) are not consulted, every object of
// the image counting as marked.
static bool dump_collected;

// The vector of the dumped hash tables, thawed by a load hook.
static lisp_value pdumper_hashes = XIL (0);

// ---- The mapping ----

namespace {

// The image is patched all over as it loads: copied into one huge page
// it costs one fault and one TLB entry, where a private file mapping costs
// a copy-on-write fault per 4 KiB page (and on a virtual machine each
// fresh page is dearer still).
constexpr size_t HUGE_PAGE_SIZE = DUMP_HUGE_PAGE_BYTES;

inline size_t
round_up (size_t n, size_t unit)
{
  return (n + unit - 1) / unit * unit;
}

// Read N bytes at OFFSET of FD into BUF, repeating short reads; whether
// all of them came.
bool
pread_fully (int fd, void *buf, size_t n, off_t offset)
{
  size_t got = 0;
  while (got < n)
    {
      ssize_t r = pread (fd, static_cast<char *> (buf) + got, n - got, offset + off_t (got));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return false;
      got += size_t (r);
    }
  return true;
}

// Owns the image's memory while a load is in progress: unmapped when the
// load gives up, on every exit path, and kept for the life of the process
// once it succeeds.
struct dump_mapping
{
  unsigned char *base = nullptr;
  size_t length = 0;
  bool release = true;

  ~dump_mapping ()
  {
    if (release && base)
      {
        int r = munmap (base, length);
        eassert (r == 0);
        (void) r;
      }
  }

  // Place the SIZE bytes of the file FD at a huge-page-aligned base: the
  // first COPIED bytes (a multiple of the huge page size, or all of
  // SIZE) read into anonymous memory advised to use huge pages, the rest
  // mapped private from the file, where pages that are never touched
  // cost nothing.  Every byte is writable.
  bool map (int fd, size_t size, size_t copied)
  {
    eassert (copied == size || copied % HUGE_PAGE_SIZE == 0);
    const size_t page = size_t (sysconf (_SC_PAGESIZE));
    const size_t anon = round_up (copied, HUGE_PAGE_SIZE);
    const size_t total = std::max (anon, round_up (size, page));
    void *p = dump_map_huge_aligned (total, 0);
    if (!p)
      return false;
    base = static_cast<unsigned char *> (p);
    length = total;
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the copy below faults page by page.
    madvise (base, anon, MADV_HUGEPAGE);
#endif
    if (size > copied
        && mmap (base + copied, size - copied, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                 fd, off_t (copied)) == MAP_FAILED)
      return false;
    return pread_fully (fd, base, copied, 0);
  }

  // The image is kept for the life of the process.
  void keep (void) { release = false; }
};

struct malloc_deleter
{
  void operator() (void *p) const { free (p); }
};

struct munmap_deleter
{
  size_t bytes;
  void operator() (void *p) const { munmap (p, bytes); }
};

}  // namespace

// ---- Checking the header and the tables ----

// The bounds of the executable's writable data, from the linker: the
// start of .data and the end of .bss.
extern "C" char __data_start[], _end[];

namespace {

constexpr bool
lv_tag_p (int tag)
{
  return (tag == Lisp_Symbol || tag == Lisp_Cons || tag == Lisp_String
          || tag == Lisp_Vectorlike || tag == Lisp_Float);
}

// A record of the executable's relocations, as read from its 16 bytes.
struct tolva_reloc
{
  int type;
  // Bytes of a copy or an immediate; the tag of a value.
  uint32_t length;
  // Where it goes, from the executable's base.
  int32_t exec_offset;
  int32_t value32;
  int64_t value64;

  explicit tolva_reloc (const unsigned char *t)
  {
    uint32_t head;
    memcpy (&head, t, 4);
    memcpy (&exec_offset, t + 4, 4);
    memcpy (&value32, t + 8, 4);
    memcpy (&value64, t + 8, 8);
    type = int (head & ((1 << TOLVA_RELOC_TYPE_BITS) - 1));
    length = head >> TOLVA_RELOC_TYPE_BITS;
  }

  // The bytes written at the destination.
  uintptr_t
  extent (void) const
  {
    return type == TRELOC_COPY_FROM_DUMP || type == TRELOC_IMMEDIATE ? length : 8;
  }
};

// Whether the table REF of entries of WIDTH bytes lies inside the cold
// section of a file of SIZE bytes, on an 8-byte boundary.
bool
table_ok (const dump_header &h, const dump_table_ref &ref, int width, int64_t size)
{
  return (ref.count >= 0 && ref.offset >= h.cold_start && ref.offset % 8 == 0
          && int64_t (ref.offset) + int64_t (ref.count) * width <= size);
}

// The header's promises about the file's shape, checked before anything
// is mapped.  A file that breaks one is no dump: mapping it could read
// past its end, and its tables would patch memory outside the image.
bool
header_ok (const dump_header &h, int64_t size)
{
  if (!(DUMP_HEADER_SIZE <= h.discardable_start && h.discardable_start <= h.cold_start
        && h.cold_start <= size && h.cold_start % DUMP_SECTION_ALIGN == 0))
    return false;
  for (int i = 0; i < 3; i++)
    if (!table_ok (h, h.dump_relocs[i], 4, size))
      return false;
  if (!table_ok (h, h.object_starts, 4, size) || !table_ok (h, h.tolva_relocs, 16, size))
    return false;
  if (h.hash_list != 0
      && !(DUMP_HEADER_SIZE <= h.hash_list && h.hash_list % 8 == 0
           && int64_t (h.hash_list) + 8 <= h.discardable_start))
    return false;
  return true;
}

// The kinds of dump relocation as bits of a mask: those a dump may hold,
// and those whose word names a place in the image.
constexpr uint32_t
reloc_kinds (bool in_image)
{
  uint32_t mask = uint32_t (1) << (in_image ? DRELOC_DUMP_PTR : DRELOC_EXEC_PTR);
  for (int tag = 0; tag < 8; tag++)
    if (lv_tag_p (tag))
      mask |= uint32_t (1) << ((in_image ? DRELOC_DUMP_LV : DRELOC_EXEC_LV) + tag);
  return mask;
}
constexpr uint32_t IMAGE_RELOCS = reloc_kinds (true);
constexpr uint32_t KNOWN_RELOCS = IMAGE_RELOCS | reloc_kinds (false) | (uint32_t (1) << DRELOC_BIGNUM);

// For each kind of dump relocation, the bound that the word it patches
// must lie below, in an image of SIZE bytes: SIZE for a kind whose word
// names a place in the image, none for the other kinds a dump may hold,
// and zero, which no word passes, for a kind it may not.  One compare per
// entry, where the relocation pass runs over tens of thousands of them.
struct reloc_word_limits
{
  uint64_t limit[32];

  explicit reloc_word_limits (int64_t size)
  {
    for (int kind = 0; kind < 32; kind++)
      limit[kind] = (!(KNOWN_RELOCS >> kind & 1) ? 0
                     : IMAGE_RELOCS >> kind & 1 ? uint64_t (size) : UINT64_MAX);
  }
};

// Whether the bignum at AT of the image of SIZE bytes has its limbs inside
// the cold section.
inline bool
dump_bignum_ok (const unsigned char *base, const dump_header &h, int64_t size, int64_t at)
{
  if (at + int64_t (sizeof (lisp_bignum)) > h.cold_start)
    return false;
  int32_t pair[2];
  memcpy (pair, base + at + 8, 8);
  int64_t limbs = pair[1] < 0 ? -int64_t (pair[1]) : pair[1];
  return pair[0] >= h.cold_start && pair[0] % 8 == 0 && int64_t (pair[0]) + 8 * limbs <= size;
}

// Whether the dump relocation ENTRY stays inside the image: the word it
// patches, the target a dump pointer or value names, a bignum's limbs.
// LIMITS are those of the image's SIZE.
inline bool
dump_reloc_ok (const unsigned char *base, const dump_header &h, int64_t size,
               const reloc_word_limits &limits, uint32_t entry)
{
  int kind = reloc_kind (entry);
  int64_t at = reloc_offset (entry);
  if (at < DUMP_HEADER_SIZE || at > size - 8)
    return false;
  if (kind == DRELOC_BIGNUM)
    return dump_bignum_ok (base, h, size, at);
  uint64_t word;
  memcpy (&word, base + at, 8);
  return word < limits.limit[kind];
}

// Whether every entry of the mapped tables stays inside the image: the
// late dump relocations (those of phase 0 are checked as they are
// applied), the sources of copies, the object starts; and the hash list's
// vector inside the hot section.
bool
tables_ok (const unsigned char *base, const dump_header &h, int64_t size)
{
  const reloc_word_limits limits (size);
  for (int phase = 1; phase < 3; phase++)
    {
      const uint32_t *r = reinterpret_cast<const uint32_t *> (base + h.dump_relocs[phase].offset);
      for (int32_t i = 0; i < h.dump_relocs[phase].count; i++)
        if (!dump_reloc_ok (base, h, size, limits, r[i]))
          return false;
    }
  const uint32_t *starts = reinterpret_cast<const uint32_t *> (base + h.object_starts.offset);
  for (int32_t i = 0; i < h.object_starts.count; i++)
    if (reloc_offset (starts[i]) >= size || !lv_tag_p (reloc_kind (starts[i]))
        || (i > 0 && reloc_offset (starts[i]) <= reloc_offset (starts[i - 1])))
      return false;
  const unsigned char *t = base + h.tolva_relocs.offset;
  for (int32_t i = 0; i < h.tolva_relocs.count; i++, t += 16)
    {
      tolva_reloc r (t);
      if ((r.type == TRELOC_COPY_FROM_DUMP
           && (r.value32 < DUMP_HEADER_SIZE || int64_t (r.value32) + r.length > size))
          || ((r.type == TRELOC_DUMP_PTR || r.type == TRELOC_DUMP_LV)
              && (r.value32 < 0 || r.value32 >= size))
          || (r.type == TRELOC_IMMEDIATE && (r.length < 1 || r.length > 8)))
        return false;
      // Every destination is a variable of the executable's writable data.
      uintptr_t dest = dump_exec_base () + intptr_t (r.exec_offset);
      if (dest < reinterpret_cast<uintptr_t> (__data_start)
          || dest + r.extent () > reinterpret_cast<uintptr_t> (_end))
        return false;
    }
  if (h.hash_list)
    {
      int64_t n;
      memcpy (&n, base + h.hash_list, 8);
      if (n < 0 || n > (h.discardable_start - h.hash_list - 8) / 8)
        return false;
    }
  return true;
}

}  // namespace

// ---- Relocations ----

namespace {

// The address of the executable's static data that offsets count from.
inline uintptr_t
lv_base (uintptr_t base, int tag)
{
  return tag == Lisp_Symbol ? base - reinterpret_cast<uintptr_t> (lispsym) : base + tag;
}

// Apply the dump relocations of PHASE to the image at BASE, of SIZE
// bytes.  With CHECK, each entry is checked first (one pass over the
// image instead of two): false at the first bad one, with the image half
// patched.
template <bool CHECK>
bool
apply_dump_relocs (unsigned char *base, const dump_header &h, int phase, int64_t size)
{
  // What each kind adds to the word it patches: a table, since the pass
  // runs over tens of thousands of entries at every start.
  const uintptr_t dump_base = reinterpret_cast<uintptr_t> (base);
  const uintptr_t exec_base = dump_exec_base ();
  uintptr_t addend[32] = {};
  addend[DRELOC_EXEC_PTR] = exec_base;
  addend[DRELOC_DUMP_PTR] = dump_base;
  for (int tag = 0; tag < 8; tag++)
    {
      addend[DRELOC_EXEC_LV + tag] = lv_base (exec_base, tag);
      addend[DRELOC_DUMP_LV + tag] = lv_base (dump_base, tag);
    }
  const reloc_word_limits limits (size);
  // In locals: the stores below could alias the header, which would make
  // the compiler read both again at every entry.
  const uint32_t *r = reinterpret_cast<const uint32_t *> (base + h.dump_relocs[phase].offset);
  const int32_t count = h.dump_relocs[phase].count;
  for (int32_t i = 0; i < count; i++)
    {
      const uint32_t entry = r[i];
      if (CHECK && !dump_reloc_ok (base, h, size, limits, entry))
        return false;
      int kind = reloc_kind (entry);
      unsigned char *at = base + reloc_offset (entry);
      if (kind == DRELOC_BIGNUM) [[unlikely]]
        {
          // A read-only integer over the limbs in the cold section: never
          // copied, and never cleared, since dumped objects are not swept.
          int32_t pair[2];
          memcpy (pair, at + 8, 8);
          lisp_bignum *b = reinterpret_cast<lisp_bignum *> (at);
          mpz_roinit_n (b->value, reinterpret_cast<const mp_limb_t *> (base + pair[0]),
                        mp_size_t (pair[1]));
          continue;
        }
      uintptr_t word;
      memcpy (&word, at, 8);
      word += addend[kind];
      memcpy (at, &word, 8);
    }
  return true;
}

// The records below land in the executable's data, most of them in its
// zero-filled part, which nothing has touched yet.  Map their pages in
// first, a run of neighbours at a time.
void
prefault_reloc_targets (const unsigned char *base, const dump_header &h, uintptr_t exec_base)
{
  const uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t> (__data_start) & ~(page - 1);
  const uintptr_t npages = (reinterpret_cast<uintptr_t> (_end) - first + page - 1) / page;
  std::vector<bool> touched (npages);
  const unsigned char *t = base + h.tolva_relocs.offset;
  for (int32_t i = 0; i < h.tolva_relocs.count; i++, t += 16)
    {
      tolva_reloc r (t);
      uintptr_t from = exec_base + intptr_t (r.exec_offset), length = r.extent ();
      if (from < first || length == 0)
        continue;
      for (uintptr_t p = (from - first) / page; p <= (from + length - 1 - first) / page && p < npages; p++)
        touched[p] = true;
    }
  for (uintptr_t p = 0; p < npages;)
    {
      if (!touched[p])
        {
          p++;
          continue;
        }
      uintptr_t q = p + 1;
      while (q < npages && touched[q])
        q++;
      make_pages_present (first + p * page, first + q * page);
      p = q;
    }
}

void
apply_tolva_relocs (unsigned char *base, const dump_header &h)
{
  const uintptr_t dump_base = reinterpret_cast<uintptr_t> (base);
  const uintptr_t exec_base = dump_exec_base ();
  prefault_reloc_targets (base, h, exec_base);
  const unsigned char *t = base + h.tolva_relocs.offset;
  for (int32_t i = 0; i < h.tolva_relocs.count; i++, t += 16)
    {
      tolva_reloc r (t);
      void *dest = reinterpret_cast<void *> (exec_base + intptr_t (r.exec_offset));
      uintptr_t word;
      switch (r.type)
        {
        case TRELOC_COPY_FROM_DUMP:
          memcpy (dest, base + r.value32, r.length);
          continue;
        case TRELOC_IMMEDIATE:
          memcpy (dest, &r.value64, r.length);
          continue;
        case TRELOC_DUMP_PTR:
          word = dump_base + intptr_t (r.value32);
          break;
        case TRELOC_EXEC_PTR:
          word = exec_base + intptr_t (r.value32);
          break;
        case TRELOC_DUMP_LV:
          word = lv_base (dump_base, int (r.length)) + intptr_t (r.value32);
          break;
        case TRELOC_EXEC_LV:
          word = lv_base (exec_base, int (r.length)) + intptr_t (r.value32);
          break;
        default:
          fatal ("unrecognised relocation type %d", r.type);
        }
      memcpy (dest, &word, 8);
    }
}

}  // namespace

// ---- Loading ----

// Seconds since the monotonic clock's epoch.
static double
monotonic_seconds (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return double (ts.tv_sec) + double (ts.tv_nsec) / 1e9;
}

// A tree of the running process with the runs of the dumped tree ROOT.
static interval *
adopt_dumped_tree (const dumped_interval *root)
{
  std::vector<std::pair<const dumped_interval *, interval *>> stack;
  interval *top = make_interval ();
  stack.push_back ({ root, top });
  while (!stack.empty ())
    {
      auto [d, t] = stack.back ();
      stack.pop_back ();
      t->total_length = d->total_length;
      t->plist = d->plist;
      for (int side = 0; side < 2; side++)
        if (const dumped_interval *dc = side ? d->right : d->left)
          {
            interval *c = make_interval ();
            if (side)
              t->set_right (c);
            else
              t->set_left (c);
            set_interval_up_node (c, t);
            stack.push_back ({ dc, c });
          }
    }
  return top;
}

// Give the dumped strings and buffers with text properties trees of the
// running process in place of their dumped ones.
static void
adopt_dumped_intervals (unsigned char *base, const dump_header &h)
{
  const uint32_t *starts = reinterpret_cast<const uint32_t *> (base + h.object_starts.offset);
  for (int32_t i = 0; i < h.object_starts.count; i++)
    {
      unsigned char *at = base + reloc_offset (starts[i]);
      int kind = reloc_kind (starts[i]);
      if (kind == Lisp_String)
        {
          lisp_string *s = reinterpret_cast<lisp_string *> (at);
          if (s->props)
            {
              interval *t = adopt_dumped_tree (reinterpret_cast<const dumped_interval *> (s->props));
              s->props = t;
              set_interval_owner (t, make_lisp_ptr (s, Lisp_String));
            }
        }
      else if (kind == Lisp_Vectorlike
               && PSEUDOVECTOR_TYPEP (reinterpret_cast<vectorlike_header *> (at), PVEC_BUFFER))
        {
          buffer *b = reinterpret_cast<buffer *> (at);
          if (!b->base_buffer && b->own_text.intervals)
            {
              interval *t = adopt_dumped_tree (
                reinterpret_cast<const dumped_interval *> (b->own_text.intervals));
              b->own_text.intervals = t;
              set_interval_owner (t, make_lisp_buffer (b));
            }
        }
    }
}


int
pdumper_load (const char *dump_filename, const char *argv0)
{
  (void) argv0;
  eassert (!dump_public.start);
  double start_time = monotonic_seconds ();

  unique_fd fd (tolva_open_noquit (dump_filename, O_RDONLY, 0));
  if (fd.get () < 0)
    return (errno == ENOENT || errno == ENOTDIR ? PDUMPER_LOAD_FILE_NOT_FOUND
            : PDUMPER_LOAD_ERRNO + errno);

  struct stat st;
  if (fstat (fd.get (), &st) != 0)
    return PDUMPER_LOAD_FILE_NOT_FOUND;
  if (!S_ISREG (st.st_mode) || st.st_size < DUMP_HEADER_SIZE || st.st_size > INT32_MAX)
    return PDUMPER_LOAD_BAD_FILE_TYPE;
  // The image: the file less the checksum at its end.
  const int64_t size = st.st_size - DUMP_CHECKSUM_SIZE;

  dump_header header;
  if (!pread_fully (fd.get (), &header, sizeof header, 0))
    return PDUMPER_LOAD_BAD_FILE_TYPE;
  if (memcmp (header.magic, dump_magic, sizeof header.magic) != 0)
    return (header.magic[0] == '!'
                && memcmp (header.magic + 1, dump_magic + 1, sizeof header.magic - 1) == 0
            ? PDUMPER_LOAD_FAILED_DUMP : PDUMPER_LOAD_BAD_FILE_TYPE);
  if (memcmp (header.fingerprint, fingerprint, sizeof fingerprint) != 0)
    {
      fflush (stderr);
      dump_fingerprint (stderr, "desired fingerprint", fingerprint);
      dump_fingerprint (stderr, "found fingerprint", header.fingerprint);
      return PDUMPER_LOAD_VERSION_MISMATCH;
    }
  if (size < DUMP_HEADER_SIZE || !header_ok (header, size))
    return PDUMPER_LOAD_BAD_FILE_TYPE;

  // Owned here until the load succeeds.
  std::unique_ptr<char, malloc_deleter> filename_copy (strdup (dump_filename));
  if (!filename_copy)
    return PDUMPER_LOAD_OOM;

  // The hot and discardable sections are patched as they load: copied.
  // Of the cold one, what shares their last huge page is copied too.
  dump_mapping m;
  const size_t file_size = size_t (st.st_size);
  const size_t copied
    = std::min (file_size, round_up (size_t (header.cold_start), HUGE_PAGE_SIZE));
  if (!m.map (fd.get (), file_size, copied))
    return PDUMPER_LOAD_OOM;
  unsigned char *base = m.base;
  // A changed byte anywhere (a bad disk, a careless copy) would be
  // followed as a pointer, or patch the executable: nothing of the image
  // is trusted before its checksum agrees.
  dump_checksum sum;
  sum.feed (base, size_t (size));
  uint64_t sealed;
  memcpy (&sealed, base + size, sizeof sealed);
  if (sum.value () != sealed)
    return PDUMPER_LOAD_DAMAGED;
  if (!tables_ok (base, header, size))
    return PDUMPER_LOAD_BAD_FILE_TYPE;

  // One bit per 8 bytes of the hot section, current and previous marks
  // in one block.  Before the first collection every object counts as
  // marked by the previous one (dump_collected says when that changes), so
  // neither half is written now and their pages stay untouched.
  ptrdiff_t words = (ptrdiff_t (header.discardable_start) / 8 + 63) / 64;
  // Fresh anonymous pages are zero and cost nothing until written (calloc
  // would clear them by hand).  Kept for the life of the process.
  const size_t bits_bytes = size_t (2 * words) * sizeof (uint64_t);
  void *bits_map = mmap (nullptr, bits_bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bits_map == MAP_FAILED)
    return PDUMPER_LOAD_ERROR;
  std::unique_ptr<uint64_t, munmap_deleter> bits (static_cast<uint64_t *> (bits_map),
                                                  munmap_deleter { bits_bytes });

  // Phase 0 patches only the image, so a bad entry found on the way
  // leaves nothing behind once the mapping is released.
  if (!apply_dump_relocs<true> (base, header, 0, size))
    return PDUMPER_LOAD_BAD_FILE_TYPE;

  gflags |= GFLAG_DUMPED;
  dump_private.header = header;
  dump_marks.mark_bits = bits.get ();
  dump_marks.last_mark_bits = bits.release () + words;
  dump_marks.words = words;
  dump_marks.cold_start = reinterpret_cast<uintptr_t> (base) + uintptr_t (header.cold_start);
  dump_marks.discardable_start
    = reinterpret_cast<uintptr_t> (base) + uintptr_t (header.discardable_start);
  dump_marks.object_starts
    = reinterpret_cast<const uint32_t *> (base + header.object_starts.offset);
  dump_marks.nobject_starts = header.object_starts.count;
  dump_public.start = reinterpret_cast<uintptr_t> (base);
  dump_public.end = dump_public.start + uintptr_t (file_size);

  apply_tolva_relocs (base, header);

#ifdef ENABLE_CHECKING
  // The copies of executable records are in place: nothing may read the
  // discardable section from now on, which a checking build enforces.
  // (Otherwise it stays: giving its pages back would split the huge page.)
  {
    const int64_t hot_size = round_up (size_t (header.discardable_start), DUMP_SECTION_ALIGN);
    if (header.cold_start > hot_size)
      {
        void *d = base + hot_size;
        size_t n = size_t (header.cold_start - hot_size);
        madvise (d, n, MADV_DONTNEED);
        mprotect (d, n, PROT_NONE);
      }
  }
#endif
  m.keep ();

  pdumper_hashes = (header.hash_list
                    ? make_lisp_ptr (base + header.hash_list, Lisp_Vectorlike) : zero_vector);

  // A hook may register none, but the count is read again after each.
  for (int i = 0; i < nr_dump_hooks; i++)
    dump_hooks[i] ();
  apply_dump_relocs<false> (base, header, 1, size);
  apply_dump_relocs<false> (base, header, 2, size);
  // The late hooks wait for pdumper_run_late_hooks: they make Lisp objects
  // and may signal, which needs the thread, the binding stack and the
  // handler sentinel that the run's own initialisers set up after this.
  adopt_dumped_intervals (base, header);

  initialized = true;
  dump_private.load_time = monotonic_seconds () - start_time;
  dump_private.dump_filename = filename_copy.release ();
  return PDUMPER_LOAD_SUCCESS;
}

void
pdumper_run_late_hooks (void)
{
  if (!pdumper_loaded_p ())
    return;
  for (int i = 0; i < nr_dump_late_hooks; i++)
    dump_late_hooks[i] ();
}

void
pdumper_record_wd (const char *wd)
{
  if (!wd || !dump_private.dump_filename || dump_private.dump_filename[0] == '/')
    return;
  size_t n = strlen (wd) + strlen (dump_private.dump_filename) + 2;
  char *joined = static_cast<char *> (xmalloc (ptrdiff_t (n)));
  splice_dir_file (joined, wd, dump_private.dump_filename);
  free (dump_private.dump_filename);
  dump_private.dump_filename = joined;
}

bool
pdumper_loaded_p (void)
{
  return dump_public.start != 0;
}

// ---- Hash tables ----

// Rebuild the index of every dumped hash table, which the dump stores
// without one.
void
thaw_hash_tables (void)
{
  lisp_value hashes = pdumper_hashes;
  for (ptrdiff_t i = 0; i < ASIZE (hashes); i++)
    hash_table_thaw (AREF (hashes, i));
}

void
init_pdumper_once (void)
{
  pdumper_hashes = zero_vector;
  pdumper_do_now_and_after_load_impl (thaw_hash_tables);
}

// ---- Object queries ----

bool
pdumper_cold_object_p_impl (const void *obj)
{
  eassert (pdumper_object_p (obj));
  return reinterpret_cast<uintptr_t> (obj) >= dump_marks.cold_start;
}

int
pdumper_find_object_type_impl (const void *obj)
{
  if (!pdumper_object_p (obj))
    return -1;
  uintptr_t offset = reinterpret_cast<uintptr_t> (obj) - dump_public.start;
  if (offset % 8 != 0)
    return -1;
  // An object that the previous collection left unmarked is dead: a stale
  // word on the stack must not bring it back.
  if (dump_collected && reinterpret_cast<uintptr_t> (obj) < dump_marks.discardable_start)
    {
      uintptr_t bit = offset / 8;
      if (!((dump_marks.last_mark_bits[bit / 64] >> (bit % 64)) & 1))
        return -1;
    }
  // The first entry whose offset is not below the wanted one.
  ptrdiff_t lo = 0, hi = dump_marks.nobject_starts;
  while (lo < hi)
    {
      ptrdiff_t mid = lo + (hi - lo) / 2;
      if (uintptr_t (reloc_offset (dump_marks.object_starts[mid])) < offset)
        lo = mid + 1;
      else
        hi = mid;
    }
  if (lo < dump_marks.nobject_starts
      && uintptr_t (reloc_offset (dump_marks.object_starts[lo])) == offset)
    return reloc_kind (dump_marks.object_starts[lo]);
  return -1;
}

// The symbols of the image, listed at the first collection (a short
// batch run never collects, and every fresh page costs a fault at
// start-up); nullptr until then, or when there was no room for the list.
static lisp_symbol **dump_symbols;
static ptrdiff_t ndump_symbols;

// Clear the marks of the image's symbols: they carry their mark in the
// symbol, as heap symbols do, so that marking skips them as fast.
static void
clear_dump_symbol_marks (void)
{
  const uint32_t *starts = dump_marks.object_starts;
  const ptrdiff_t n = dump_marks.nobject_starts;
  if (!dump_symbols)
    {
      ptrdiff_t count = 0;
      for (ptrdiff_t i = 0; i < n; i++)
        count += reloc_kind (starts[i]) == Lisp_Symbol;
      auto **list = static_cast<lisp_symbol **> (malloc (size_t (count + 1) * sizeof (lisp_symbol *)));
      if (!list)
        {
          // No room for the list: walk the object starts instead, this time.
          for (ptrdiff_t i = 0; i < n; i++)
            if (reloc_kind (starts[i]) == Lisp_Symbol)
              reinterpret_cast<lisp_symbol *> (dump_public.start + reloc_offset (starts[i]))
                ->gcmarkbit = false;
          return;
        }
      for (ptrdiff_t i = 0, j = 0; i < n; i++)
        if (reloc_kind (starts[i]) == Lisp_Symbol)
          list[j++] = reinterpret_cast<lisp_symbol *> (dump_public.start
                                                       + reloc_offset (starts[i]));
      dump_symbols = list;
      ndump_symbols = count;
    }
  for (ptrdiff_t i = 0; i < ndump_symbols; i++)
    dump_symbols[i]->gcmarkbit = false;
}

void
pdumper_clear_marks_impl (void)
{
  if (!dump_marks.mark_bits)
    return;
  dump_collected = true;
  std::swap (dump_marks.mark_bits, dump_marks.last_mark_bits);
  memset (dump_marks.mark_bits, 0, size_t (dump_marks.words) * sizeof (uint64_t));
  clear_dump_symbol_marks ();
}

// ---- Lisp interface ----

DEFUN ("pdumper-stats", Fpdumper_stats, Spdumper_stats, 0, 0, 0,
       doc: /* Return statistics about portable dumping used by this session.
If this Tolva session was started from a dump file,
the return value is an alist of the form:

  ((dumped-with-pdumper . t) (load-time . TIME) (dump-file-name . FILE))

where TIME is the time in seconds it took to restore Tolva state.

If this Tolva session was not started from a dump file, the return value
is nil.  */)
  (void)
{
  if (!pdumper_loaded_p ())
    return Qnil;
  lisp_value name = Qnil;
  if (dump_private.dump_filename)
    {
      name = decode_file_name (build_unibyte_string (dump_private.dump_filename));
      name = Fexpand_file_name (name, Qnil);
    }
  return list3 (Fcons (Qdumped_with_pdumper, Qt),
                Fcons (Qload_time, make_float (dump_private.load_time)),
                Fcons (Qdump_file_name, name));
}
