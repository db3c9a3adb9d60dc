/*
 * Defines the payload names; the included extern declarations give these constants external
 * linkage.
 */
#include "foundation/encodings.h"

const char tonvaleDataName[] = "Tonvale Data";
const char tonvaleFingerprintName[] = "Tonvale Fingerprint";
