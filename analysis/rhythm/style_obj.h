#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/rhythm/bass_pattern.h"
#include "analysis/rhythm/rhythm_template.h"

class SignalObj;
class SongObj;
class SoundFile;

// One drum style: per step (four to a beat) and voice what the style
// expects: 0 the voice must be silent, 1 it must sound, 2 either. Voice 0 is
// the low band (bass drum), voice 1 the high band; voices 2 and 3 are never
// compared.
class StylePattern {
public:
    static constexpr int kSteps = 32;
    static constexpr int kVoices = 4;

    explicit StylePattern(int styleKind) : kind(styleKind) {}

    int Tolerance(int voice) const;
    void SetTolerance(int voice, int mismatches);

    int cells[kSteps][kVoices] = {};
    std::string group;
    std::string name;
    int tolerance0 = 0; // mismatches allowed in voice 0
    int tolerance1 = 0; // mismatches allowed in voice 1
    int kind;
    std::string alias = "NoAlias";
};

// Names the drum style of a song from its rhythm templates and counts typical
// bass figures in its stereo audio. One process-wide instance (styleObj)
// serves the analysis; the tables are built once by Init.
class StyleObj {
public:
    static constexpr int kSlots = 40;

    StyleObj();
    ~StyleObj();
    StyleObj(const StyleObj&) = delete;
    StyleObj& operator=(const StyleObj&) = delete;

    // Builds the style and bass tables; does nothing the second time.
    void Init();
    // Best and second-best style over the templates (in bar order). Throws
    // KivexError before Init.
    void DetermineFromRhythm(const std::vector<RhythmTemplate>& templates);
    // Counts the bass figures of the song's audio into bassMatches; tempo in
    // beats per minute, 0 for none. `source` (not owned, may be null) reads
    // the song's file when the song does not hold its decoded signal.
    void DetectBassPatterns(SongObj* song, double tempo, SoundFile* source);
    bool HasBassMatch(int index) const;
    // Deletes the kept low-passed signal; the next detection builds it again.
    void ReleaseBassSignal();

    // Mismatch counts of voices 0 and 1 of `style` against the template as
    // it stands.
    static void Mismatches(const StylePattern& style, const RhythmTemplate& bar, int& m0, int& m1);
    // Whether the two strongest notes of frame b stand at interval c from
    // those of frame a (up to an octave).
    bool IntervalMatches(int a, int b, int c) const;
    // Whether bass pattern j starts at frame a; its length in frames.
    bool MatchBassPattern(int a, int j, int& length) const;

    std::vector<std::unique_ptr<StylePattern>> patterns; // kSlots, the first count filled
    int count = 0;
    bool initialized = false;
    std::string bestGroup, bestName;
    int bestKind = 0;
    double bestScore = 0;
    std::string secondGroup, secondName;
    int secondKind = 0;
    double secondScore = 0;
    std::string noDetection = "NoDetection";
    int bassCount = 0;
    std::vector<BassPatternT> bassPatterns;
    std::vector<std::vector<NoteT>> notes; // per spectrum frame; empty between detections
    std::vector<int> bassMatches;
    int notesPerFrame = 4;
    int frameCount = 0;
    std::string lastPath;
    std::unique_ptr<SignalObj> bassSignal; // the song low-passed at 150 Hz

private:
    void BuildStyles();
    void BuildBassPatterns();
    // The song's audio as a new signal (a copy of the held one, or read from
    // its file).
    std::unique_ptr<SignalObj> ReadSongAudio(SongObj& song, SoundFile* source) const;
    // The first frame from `start` on whose notes do not continue those of
    // frame `ref`; frames without a note are skipped. -1 when none.
    int NextChange(int ref, int start) const;
};

// The process-wide style table of the analysis.
extern StyleObj styleObj;
