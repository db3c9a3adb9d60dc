#include "library/model/song_table.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <unordered_map>

#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/dates.h"
#include "library/records/genre.h"
#include "library/records/localized_string.h"
#include "library/records/music_source.h"

namespace Tonvale {

bool showVBRBitRate = true;

namespace {

// Localized texts of the status, location and artist-type columns, fetched
// from the host once.
IString sourceFound(40377);
IString sourceMissing(40378);
IString statusProcessed(40379);
IString statusAnalyzed(40380);
IString statusUnanalyzable(40381);
IString statusNoResources(40382);
IString statusWaiting(40383);
IString artistType1(40384);
IString artistType2(40385);
IString artistType3(40386);
IString artistType4(40387);
IString artistType5(40388);
IString artistType10(40389);
IString artistType11(40390);
IString artistType20(40391);
IString statusAnalyzedUnusable(40583);

// Filter kinds; the expression columns change with their definitions.
constexpr int T = ColumnKindText, N = ColumnKindNumber, D = ColumnKindDate,
              R = ColumnKindFilterReference, F = ColumnKindFlag;
int columnKinds[] = {
    T, T, N, T, N, N, T, N, T, T, // 0-9
    D, T, R, N, T, T, T, T, N, N, // 10-19
    F, F, F, D, F, N, N, F, D, N, // 20-29
    T, F, N, T, T, T, T, T, T, T, // 30-39
    T, T, T, N, T,                // 40-44
};
static_assert(sizeof columnKinds / sizeof columnKinds[0] == songColumnCount, "one kind per column");

struct ExpressionSlot {
    std::shared_ptr<ColumnExpression> expression;
    std::wstring name;
    bool numeric = false;
};
ExpressionSlot expressionSlots[expressionColumnCount];

ExpressionSlot* slotOf(int column) {
    if (column < ColumnFirstExpression || column > ColumnLastExpression) return nullptr;
    ExpressionSlot& slot = expressionSlots[column - ColumnFirstExpression];
    return slot.expression ? &slot : nullptr;
}

void appendNumber(std::wstring& out, long long value) {
    wchar_t digits[24];
    wchar_t* end = digits + 24;
    wchar_t* first = end;
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        *--first = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--first = L'-';
    out.append(first, size_t(end - first));
}

// "%d" of a value, nothing when it is below 1.
void appendPositive(std::wstring& out, long long value) {
    if (value >= 1) appendNumber(out, value);
}

void appendText(std::wstring& out, const wchar_t* text) {
    if (text) out += text;
}

// The song's full path, as getFullPath gives it, without a text of its own.
void appendFullPath(std::wstring& out, const Song& song) {
    appendText(out, song.directory);
    if (out.empty() || out.back() != L'/') out += L'/';
    appendText(out, song.fileName);
}

// The grouped hexadecimal form of the identifier, as formatOrbin writes it,
// without its narrow text and the conversion of that.
void appendOrbin(std::wstring& out, const Song& song) {
    static const wchar_t digits[] = L"0123456789abcdef";
    wchar_t text[2 * Song::orbinSize + 4];
    size_t length = 0;
    for (int i = 0; i < Song::orbinSize; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[length++] = L'-';
        text[length++] = digits[song.orbin[i] >> 4];
        text[length++] = digits[song.orbin[i] & 0xF];
    }
    out.append(text, length);
}

// A whole library asks for the same few thousand days over and over, and a
// local day's text is the same for each of its seconds: remember each day's
// text with the exact span of the day. Kept per thread and dropped whenever
// the time zone or the date locale changes.
class DateTexts {
public:
    void append(std::wstring& out, time_t time, bool longDates) {
        refreshSettings();
        // Songs next to each other were mostly added, changed or played on
        // the same day: the day found last is tried first.
        const Day* last = lastDay[longDates];
        if (last && last->start <= time && time < last->end) {
            out += last->text;
            return;
        }
        auto& days = cache[longDates];
        const int64_t key = floorDiv(int64_t(time) + offset, 86400);
        auto hit = days.find(key);
        if (hit != days.end() && hit->second.start <= time && time < hit->second.end) {
            lastDay[longDates] = &hit->second;
            out += hit->second.text;
            return;
        }
        wchar_t date[256];
        formatDate(date, 256, time, longDates);
        out += date;
        Day day;
        long dayOffset = 0;
        if (!spanOf(time, day, dayOffset)) return;
        if (days.size() >= maxDays) days.clear();
        offset = dayOffset;
        day.text = date;
        Day& kept = days[floorDiv(int64_t(time) + dayOffset, 86400)];
        kept = std::move(day);
        lastDay[longDates] = &kept;
    }

private:
    struct Day {
        time_t start = 0, end = 0;
        std::wstring text;
    };
    static constexpr size_t maxDays = 20000;

    static int64_t floorDiv(int64_t value, int64_t by) {
        return value / by - (value % by < 0 ? 1 : 0);
    }

    static bool sameDay(time_t time, const struct tm& day) {
        struct tm other {};
        return localtime_r(&time, &other) && other.tm_year == day.tm_year &&
               other.tm_mon == day.tm_mon && other.tm_mday == day.tm_mday;
    }

    // The first and the last second of the time's local day, checked, so a
    // zone whose midnight falls into a clock change never widens the span.
    static bool spanOf(time_t time, Day& day, long& utcOffset) {
        struct tm local {};
        if (!localtime_r(&time, &local)) return false;
        struct tm midnight = local;
        midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
        midnight.tm_isdst = -1;
        struct tm next = midnight;
        next.tm_mday += 1;
        day.start = mktime(&midnight);
        day.end = mktime(&next);
        if (day.start == time_t(-1) || day.end == time_t(-1)) return false;
        if (!(day.start <= time && time < day.end)) return false;
        if (!sameDay(day.start, local) || !sameDay(day.end - 1, local)) return false;
        utcOffset = local.tm_gmtoff;
        return true;
    }

    // The zone as the C library last set it up (tzset, mktime): its names
    // and offsets change with it. The locale name is a plain read.
    void refreshSettings() {
        const char* localeNow = setlocale(LC_TIME, nullptr);
        if (tzname[0] == zoneNames[0] && tzname[1] == zoneNames[1] && timezone == zoneOffset &&
            daylight == zoneDaylight &&
            std::strcmp(localeNow ? localeNow : "", locale.c_str()) == 0)
            return;
        zoneNames[0] = tzname[0];
        zoneNames[1] = tzname[1];
        zoneOffset = timezone;
        zoneDaylight = daylight;
        locale = localeNow ? localeNow : "";
        cache[0].clear();
        cache[1].clear();
        lastDay[0] = lastDay[1] = nullptr;
        offset = 0;
    }

    std::unordered_map<int64_t, Day> cache[2];
    // Entries of the maps (their addresses stay put until they are cleared).
    const Day* lastDay[2] = {nullptr, nullptr};
    long offset = 0; // the last day's offset from UTC, to find its key
    const char* zoneNames[2] = {nullptr, nullptr};
    long zoneOffset = 0;
    int zoneDaylight = 0;
    std::string locale;
};

void appendDate(std::wstring& out, int32_t time, bool longDates) {
    static thread_local DateTexts texts;
    texts.append(out, time, longDates);
}

void appendRoleName(std::wstring& out, const Song& song, int field) {
    if (Artist* someone = song.getRoleArtist(field)) out += someone->getName();
}

// A music-source item: an outside store's song marked as such. A plain song
// whose stored flags claim it has no source and shows its own location.
const RecommendableSong* asMusicSourceItem(const Song& song) {
    if (!(song.flags & Song::Remote)) return nullptr;
    return dynamic_cast<const RecommendableSong*>(&song);
}

// Names the store the item comes from, or says that the store is not known
// (the music-source list is not loaded, or has no such id).
void appendSourceText(std::wstring& out, const RecommendableSong& song) {
    if (auto source = findMusicSource(song.storeKind))
        out += sourceFound.format(source->name.c_str());
    else
        out += sourceMissing.get();
}

const wchar_t* statusText(const Song& song) {
    if (song.isAnalyzed()) {
        if (song.flags & Song::Processed) return statusProcessed.get();
        if (song.flags & Song::Failed) return statusAnalyzedUnusable.get();
        return statusAnalyzed.get();
    }
    if (song.flags & Song::InsufficientResources) return statusNoResources.get();
    if (song.flags & Song::Failed) return statusUnanalyzable.get();
    return statusWaiting.get();
}

const wchar_t* artistTypeText(uint32_t type) {
    switch (type) {
    case 1:
        return artistType1.get();
    case 2:
        return artistType2.get();
    case 3:
        return artistType3.get();
    case 4:
        return artistType4.get();
    case 5:
        return artistType5.get();
    case 10:
        return artistType10.get();
    case 11:
        return artistType11.get();
    case 20:
        return artistType20.get();
    default:
        return L"";
    }
}

void appendDuration(std::wstring& out, int seconds) {
    // A negative duration only comes from a damaged record; it shows nothing.
    if (seconds < 1) return;
    appendNumber(out, seconds / 60);
    out += L':';
    out += static_cast<wchar_t>(L'0' + seconds % 60 / 10);
    out += static_cast<wchar_t>(L'0' + seconds % 10);
}

void appendExpressionText(std::wstring& out, const Song& song, int column) {
    ExpressionSlot* slot = slotOf(column);
    if (!slot) return;
    std::wstring text = slot->expression->evaluateToText(song);
    out.append(text, 0, expressionTextLimit);
}

} // namespace

int songColumnKind(int column) {
    if (column < 0 || column >= songColumnCount) return ColumnKindUnknown;
    return columnKinds[column];
}

bool addExpressionColumn(const std::wstring& name, std::shared_ptr<ColumnExpression> expression,
                         bool numeric) {
    if (!expression) return false;
    for (int k = 0; k < expressionColumnCount; ++k) {
        ExpressionSlot& slot = expressionSlots[k];
        if (slot.expression) continue;
        slot.expression = std::move(expression);
        slot.name = name;
        slot.numeric = numeric;
        columnKinds[ColumnFirstExpression + k] = numeric ? ColumnKindNumber : ColumnKindText;
        return true;
    }
    return false;
}

bool isExpressionColumn(int column) {
    return slotOf(column) != nullptr;
}

bool isNumericExpressionColumn(int column) {
    ExpressionSlot* slot = slotOf(column);
    return slot && slot->numeric;
}

std::shared_ptr<ColumnExpression> getColumnExpression(int column) {
    ExpressionSlot* slot = slotOf(column);
    return slot ? slot->expression : nullptr;
}

std::wstring getExpressionColumnName(int column) {
    ExpressionSlot* slot = slotOf(column);
    return slot ? slot->name : std::wstring();
}

void clearExpressionColumns() {
    for (int k = 0; k < expressionColumnCount; ++k) {
        expressionSlots[k] = ExpressionSlot();
        columnKinds[ColumnFirstExpression + k] = ColumnKindText;
    }
}

int32_t expressionColumnValue(const Song& song, int column) {
    ExpressionSlot* slot = slotOf(column);
    double value = 0;
    if (!slot || !slot->expression->evaluateToNumber(song, value)) return 0;
    return toInt32(value);
}

void songFieldText(std::wstring& out, const Song* song, int column, bool longDates) {
    out.clear();
    if (!song) return;
    const Song& s = *song;
    switch (column) {
    case ColumnAlbum:
        if (s.album) out += s.album->getName();
        break;
    case ColumnArtist:
        if (s.artist) out += s.artist->getName();
        break;
    case ColumnDuration:
        appendDuration(out, s.duration);
        break;
    case ColumnTitle:
        out += s.getTitle();
        break;
    case ColumnTrack:
        appendPositive(out, s.track);
        break;
    case ColumnYear:
        appendPositive(out, s.year);
        break;
    case ColumnStatus:
        if (const RecommendableSong* item = asMusicSourceItem(s))
            appendSourceText(out, *item);
        else
            out += statusText(s);
        break;
    case ColumnSize:
        if (s.fileSize >= 1) {
            wchar_t grouped[formatThousandsCapacity];
            formatThousands(grouped, s.fileSize);
            out += grouped;
        }
        break;
    case ColumnGenre:
        if (s.genre) out += s.genre->getName();
        break;
    case ColumnLocation:
        if (const RecommendableSong* item = asMusicSourceItem(s))
            appendSourceText(out, *item);
        else
            appendFullPath(out, s);
        break;
    case ColumnDateAdded:
        appendDate(out, s.addedTime, longDates);
        break;
    case ColumnArtistType:
        if (s.artist) out += artistTypeText(s.artist->type);
        break;
    case ColumnArtistTracks:
        appendNumber(out, s.artist ? s.artist->songCount : 0);
        break;
    case ColumnComposer:
        appendRoleName(out, s, Song::FieldComposer);
        break;
    case ColumnConductor:
        appendRoleName(out, s, Song::FieldConductor);
        break;
    case ColumnOrchestra:
        appendRoleName(out, s, Song::FieldOrchestra);
        break;
    case ColumnLyricist:
        appendRoleName(out, s, Song::FieldLyricist);
        break;
    case ColumnBitRate:
        if ((s.flags & Song::IsVBR) && !showVBRBitRate) {
            out += L"vbr";
        } else if (s.bitRate >= 1) {
            appendNumber(out, s.bitRate);
            out += L"kbps";
        }
        break;
    case ColumnRating: {
        CustomFieldValue rating = s.getCustomField(Song::FieldRating);
        if (rating >= 1 && rating <= 5) out.append(static_cast<size_t>(rating), L'*');
        break;
    }
    case ColumnLastModified:
        appendDate(out, s.modifiedTime, longDates);
        break;
    case ColumnHasDuplicate:
        out += (s.flags & Song::HasDuplicate) ? L"Yes" : L"No";
        break;
    case ColumnAlbumTracks:
        appendNumber(out, s.album ? static_cast<long long>(s.album->songs.size()) : 0);
        break;
    case ColumnAlbumArtists:
        appendNumber(out, s.album ? s.album->countArtists() : 0);
        break;
    case ColumnLastPlayed: {
        // The field is an int in the cache; only its low 32 bits are a time.
        int32_t played = static_cast<int32_t>(s.getCustomField(Song::FieldLastPlayed));
        if (played != 0) appendDate(out, played, longDates);
        break;
    }
    case ColumnPlayCount: {
        int32_t count = static_cast<int32_t>(s.getCustomField(Song::FieldPlayCount));
        if (count != 0) appendNumber(out, count);
        break;
    }
    case ColumnPublisher:
        appendText(out, s.getCustomFieldPointer<const wchar_t>(Song::FieldPublisher));
        break;
    case ColumnEnabled:
        out += (s.flags & Song::Disabled) ? L"No" : L"Yes";
        break;
    case ColumnPartOfSet:
        appendText(out, s.getCustomFieldPointer<const wchar_t>(Song::FieldPartOfSet));
        break;
    case ColumnServerValue:
        if (s.serverSongNumber != 0) appendNumber(out, s.serverSongNumber);
        break;
    case ColumnOrbin:
        if (s.flags & Song::HasOrbin) appendOrbin(out, s);
        break;
    default:
        // 12, 20-22 and 27 show nothing; so does any id outside the table.
        if (column >= ColumnFirstExpression && column <= ColumnLastExpression)
            appendExpressionText(out, s, column);
        break;
    }
}

std::wstring getSongFieldText(const Song* song, int column, bool longDates) {
    std::wstring text;
    songFieldText(text, song, column, longDates);
    return text;
}

std::wstring getItemFieldText(const MusicData* item, int column, bool longDates) {
    if (!item || item->getDataKind() != 2) return std::wstring();
    return getSongFieldText(dynamic_cast<const Song*>(item), column, longDates);
}

std::wstring durationText(const Song* song) {
    std::wstring text;
    if (song) appendDuration(text, song->duration);
    return text;
}

int getFileSize(const Song* song) {
    return song ? song->fileSize : 0;
}

} // namespace Tonvale
