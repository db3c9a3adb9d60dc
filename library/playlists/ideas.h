#pragma once
// Ideas: recommended CDs and songs as the identification service's side
// describes them. Offered to a host; nothing here receives them.

#include <cstdint>
#include <memory>
#include <string>

class DataInput;
class DataOutput;

namespace Tonvale {

class Idea {
public:
    virtual ~Idea() = default;
};

class CDIdea : public Idea {
public:
    // Version byte 1, texts 1-4, the number.
    void write(DataOutput& output) const;
    // Throws "unsupported version" for a version other than 1; what was read
    // before stays. The caller checks the stream for a short record.
    void read(DataInput& input);

    int32_t number = 0;
    std::wstring text1, text2, text3, text4;
};

class SongIdea : public Idea {
public:
    // Version byte 1, text 1, text 4, number, text 2, text 3, the CD idea
    // behind a presence flag, the second number.
    void write(DataOutput& output) const;
    // As CDIdea::read; the CD idea is kept only when its flag was set.
    void read(DataInput& input);

    int32_t number = 0;
    std::wstring text1, text2, text3, text4;
    std::unique_ptr<CDIdea> cdIdea;
    int32_t secondNumber = 0;
};

} // namespace Tonvale
