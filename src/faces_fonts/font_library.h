// fontconfig and FreeType, opened the first time a font is looked for on
// a window-system frame rather than at start-up (see
// portability/lazy_library.h).
#pragma once

// Whether each library can be opened; the font driver finds and opens no
// fonts otherwise, instead of signalling.
bool fontconfig_library_available_p (void);
bool freetype_library_available_p (void);
// HarfBuzz, which shapes runs of text, opened on first use likewise.
bool harfbuzz_library_available_p (void);
