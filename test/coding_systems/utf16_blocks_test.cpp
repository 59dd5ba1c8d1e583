// UTF-16 decoding of a stream in blocks: state that crosses a block's end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lisp_test.h"
#include "characters/character.h"
#include "coding_systems/coding.h"

namespace {

// Decode BLOCKS in turn with one record for CODING, the last as the last
// block, each prefixed by what the one before left over; the characters.
std::vector<int>
decode_blocks (const char *coding_name, const std::vector<std::string> &blocks)
{
  coding_system coding {};
  setup_coding_system (intern (coding_name), &coding);
  std::vector<int> chars;
  std::string carry;
  for (size_t i = 0; i < blocks.size (); i++)
    {
      std::string src = carry + blocks[i];
      coding.source = reinterpret_cast<const unsigned char *> (src.data ());
      coding.src_bytes = coding.src_chars = src.size ();
      coding.src_multibyte = false;
      coding.dst_multibyte = true;
      coding.dst_bytes = src.size () * 4 + 16;
      coding.destination = static_cast<unsigned char *> (malloc (coding.dst_bytes));
      coding.mode = i + 1 == blocks.size () ? CODING_MODE_LAST_BLOCK : 0;
      decode_coding (&coding);
      for (const unsigned char *p = coding.destination, *end = p + coding.produced; p < end;)
        chars.push_back (STRING_CHAR_ADVANCE (&p));
      free (coding.destination);
      carry.assign (reinterpret_cast<const char *> (coding.carryover), coding.carryover_bytes);
    }
  return chars;
}

TEST (Utf16Blocks, StateCrossesBlocks)
{
  struct blocks_case
  {
    const char *coding;
    std::vector<std::string> blocks;
    std::vector<int> chars;
  };
  const blocks_case cases[] = {
    // A high surrogate at a block's end waits for its pair.
    { "utf-16be", { std::string ("\0A\xd8\x3d", 4), std::string ("\xde\x00", 2) }, { 'A', 0x1F600 } },
    // An odd byte is carried to the next block.
    { "utf-16le", { std::string ("A\0B", 3), std::string ("\0", 1) }, { 'A', 'B' } },
    // Under dos line ends a CR waits for what follows it.
    { "utf-16be-dos", { std::string ("\0a\0\r", 4), std::string ("\0\n", 2) }, { 'a', '\n' } },
    // The signature is looked for at the start of the stream only.
    { "utf-16be-with-signature", { std::string ("\xfe", 1), std::string ("\xff\0A\xfe\xff", 5) },
      { 'A', 0xFEFF } },
  };
  for (const blocks_case &c : cases)
    EXPECT_EQ (decode_blocks (c.coding, c.blocks), c.chars) << c.coding;
}

}  // namespace
