#pragma once
// Hands the format registry to the library, which sits below this layer and
// cannot call it directly. Call once at start-up, before files are added.

namespace Tonvale {

void connectLibraryFormatLookup();

} // namespace Tonvale
