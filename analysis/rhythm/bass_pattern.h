#pragma once

#include <string>

// One step of a bass figure: the interval in semitones from the note held
// before the step to the note it reaches (later minus earlier), and the
// relative length of the earlier note.
struct BassStepT {
    int interval = 0;
    double duration = 0;
};

// A typical bass-line figure. A step's length in frames divided by its
// duration must come within 0.2 of the same quotient for the first step.
struct BassPatternT {
    static constexpr int kMaxSteps = 32;

    int stepCount = 0;
    BassStepT steps[kMaxSteps];
    int id = 0;
    std::string group;
    std::string name;
};

// One bass note of a spectrum frame: its note index (0 = no note) and level
// in dB.
struct NoteT {
    int note = 0;
    double level = 0;
};
