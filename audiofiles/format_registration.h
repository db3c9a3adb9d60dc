#pragma once
// The command-line tool's formats, in the order it registers them. The
// analysis helper program's order, which installs decoders, lives with the
// decoders (analysis/decoder_registration.h).

namespace Tonvale {

// MP3 through the QuickTime format (tags still from ID3), then QuickTime with
// the tag helper's folder (MP4 tags saved safely), WAVE, FLAC and Ogg
// Vorbis; no decode functions: the tool never decodes audio itself.
void registerToolFormats(const wchar_t* tagHelperFolder);

} // namespace Tonvale
