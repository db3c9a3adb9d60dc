#pragma once
// Installs the FLAC, Ogg Vorbis and movie-toolbox decoders as the decode
// functions of their formats, then registers the formats, and the analysis
// helper program's whole registration order. Each decode function is one
// process-wide slot: installing again replaces it and registers the format
// again.

// The movie decoder, then the QuickTime format with the MP4 tag helper's folder.
void registerQuickTimeDecoding(const wchar_t* folder);
void registerFLACDecoding();
void registerOggDecoding();

// The analysis helper program's formats, before it looks at its arguments:
// MP3 through the QuickTime format, then Ogg Vorbis, FLAC, WAVE and
// QuickTime (with the resources folder for its tag helper), all with
// decoders. AIFF is not registered.
void registerHelperFormats();
