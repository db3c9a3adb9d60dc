#pragma once
// The text encodings in one include: base64, URL encoding, markup escaping,
// code-page recoding and the scramblers, plus the names of the tag payloads.

#include "foundation/base64.h"
#include "foundation/markup_escaping.h"
#include "foundation/scramblers.h"
#include "foundation/text_recoding.h"
#include "foundation/url_encoding.h"

// User-frame names of a song's analysis and fingerprint payloads in tags.
extern const char tonvaleDataName[];        // "Tonvale Data"
extern const char tonvaleFingerprintName[]; // "Tonvale Fingerprint"
