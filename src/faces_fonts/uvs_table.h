// Unicode variation sequences of a font: its cmap format-14 subtable,
// found, checked and searched without trusting any offset or count in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What one selector does to a character.
constexpr unsigned UVS_DEFAULT_GLYPH = 0;    // the character's own glyph
constexpr unsigned UVS_NO_VARIATION = 0xFFFF;

// The format-14 subtable of the font's 'cmap' table CMAP, checked through:
// a view of its bytes, or an empty one when there is none or it is
// malformed.
std::string_view uvs_subtable_of_cmap (std::string_view cmap);

// Fill RESULTS[I] with what selector I (0-15: U+FE00 up, 16-255: U+E0100
// up) does to C under the checked subtable TABLE: UVS_DEFAULT_GLYPH,
// UVS_NO_VARIATION or the glyph (or CID) it names.
void uvs_lookup_all (std::string_view table, int c, unsigned results[256]);
