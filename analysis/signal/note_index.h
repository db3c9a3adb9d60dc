#pragma once

// Semitones above 27.5 Hz, rounded half away from zero: 27.5 Hz gives 0,
// 55 Hz 12, 440 Hz 48.
int NoteIndex(double frequencyHz);
