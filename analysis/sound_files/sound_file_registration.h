#pragma once
// Installs the analysis library's WAVE and AIFF loaders as the decoders of
// their file formats, then registers the formats. Each loader is one
// process-wide slot: installing again replaces it and registers the format
// again.

void registerWaveDecoding();
void registerAIFFDecoding();
