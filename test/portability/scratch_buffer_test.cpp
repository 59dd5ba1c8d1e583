// Growth of stack-first scratch buffers.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "portability/scratch_buffer.h"

namespace {

// Fill the first N bytes of BUF with a recognisable pattern.
void
fill (scratch_buffer &buf, size_t n)
{
  for (size_t i = 0; i < n; i++)
    static_cast<unsigned char *> (buf.storage)[i] = i * 7 + 3;
}

bool
holds_pattern (const scratch_buffer &buf, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (static_cast<const unsigned char *> (buf.storage)[i]
        != static_cast<unsigned char> (i * 7 + 3))
      return false;
  return true;
}

} // namespace

TEST (ScratchBuffer, StartsInline)
{
  scratch_buffer buf;
  EXPECT_EQ (buf.storage, buf.space.bytes);
  EXPECT_EQ (buf.length, 1024u);
  EXPECT_EQ (reinterpret_cast<uintptr_t> (buf.storage) % alignof (max_align_t),
             0u);
}

TEST (ScratchBuffer, GrowPreserveKeepsContents)
{
  scratch_buffer buf;
  fill (buf, 1024);
  ASSERT_TRUE (gl_scratch_buffer_grow_preserve (&buf));
  EXPECT_NE (buf.storage, buf.space.bytes);
  EXPECT_EQ (buf.length, 2048u);
  EXPECT_TRUE (holds_pattern (buf, 1024));

  // From heap storage the contents are kept as well.
  fill (buf, 2048);
  ASSERT_TRUE (gl_scratch_buffer_grow_preserve (&buf));
  EXPECT_EQ (buf.length, 4096u);
  EXPECT_TRUE (holds_pattern (buf, 2048));

  scratch_buffer_free (&buf);
  EXPECT_EQ (buf.storage, buf.space.bytes);
  EXPECT_EQ (buf.length, 1024u);
}

TEST (ScratchBuffer, GrowDoubles)
{
  scratch_buffer buf;
  for (size_t expected = 2048; expected <= 16384; expected *= 2)
    {
      ASSERT_TRUE (gl_scratch_buffer_grow (&buf));
      EXPECT_EQ (buf.length, expected);
      EXPECT_NE (buf.storage, buf.space.bytes);
      // The whole new length is usable.
      memset (buf.storage, 0xa5, buf.length);
    }
}

// A length whose doubling wraps around or passes the largest object size
// fails with ENOMEM and leaves the buffer usable at its inline size, the
// heap storage freed.
TEST (ScratchBuffer, OverflowFailsCleanly)
{
  for (size_t length : { SIZE_MAX / 2 + 1, size_t (PTRDIFF_MAX / 2 + 1) })
    for (bool preserve : { false, true })
      {
        scratch_buffer buf;
        buf.storage = malloc (16);
        ASSERT_NE (buf.storage, nullptr);
        buf.length = length;
        errno = 0;
        bool ok = preserve ? gl_scratch_buffer_grow_preserve (&buf)
                           : gl_scratch_buffer_grow (&buf);
        EXPECT_FALSE (ok) << "length " << length << " preserve " << preserve;
        EXPECT_EQ (errno, ENOMEM);
        EXPECT_EQ (buf.storage, buf.space.bytes);
        EXPECT_EQ (buf.length, 1024u);
      }
}
