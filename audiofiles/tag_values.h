#pragma once
// What a tag reader holds of a file's tags, whatever the format: the texts as
// the tags hold them (or as a setter replaced them) and the replay-gain
// values. Each reader fills the record; the getters of every reader read it.

#include <string>

#include "library/tags/tag_writer.h"

namespace Tonvale {

struct TagValues {
    std::wstring title, artist, album, genre, composer, lyricist, orchestra, conductor, publisher;
    std::wstring partOfSet, comments, lyrics;
    // The track number and year as texts, as the tag holds them.
    std::wstring track, year;
    double trackGain = 0, trackPeak = 0, albumGain = 0, albumPeak = 0;
};

// A tag reader-writer that reads the file once and answers its text and gain
// getters from the record it filled.
class TagValuesWriter : public TagWriter {
public:
    std::wstring getTitle() override { return values().title; }
    std::wstring getArtist() override { return values().artist; }
    std::wstring getAlbum() override { return values().album; }
    std::wstring getGenre() override { return values().genre; }
    std::wstring getTrackText() override { return values().track; }
    std::wstring getYearText() override { return values().year; }
    std::wstring getLyrics() override { return values().lyrics; }
    std::wstring getComposer() override { return values().composer; }
    std::wstring getLyricist() override { return values().lyricist; }
    std::wstring getOrchestra() override { return values().orchestra; }
    std::wstring getConductor() override { return values().conductor; }
    std::wstring getPublisher() override { return values().publisher; }
    std::wstring getPartOfSet() override { return values().partOfSet; }
    std::wstring getComments() override { return values().comments; }
    double getTrackGain() override { return values().trackGain; }
    double getTrackPeak() override { return values().trackPeak; }
    double getAlbumGain() override { return values().albumGain; }
    double getAlbumPeak() override { return values().albumPeak; }

    virtual const TagValues& values() const = 0;

protected:
    using TagWriter::TagWriter;
};

} // namespace Tonvale
