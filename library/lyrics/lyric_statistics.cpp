/*
 * Turns lyric text into word counts, style values and index entries. The analyser walks the text
 * one character at a time, gathers a word or a punctuation run, and on each change of kind hands
 * the finished token on to be counted in the statistics. Setting a song's lyrics stores the
 * distinct words and the style values in its record and lists the words in the index. A search
 * sends its text through the same analysis, so that both sides reduce words to the same keys.
 */
#include "library/lyrics/lyric_statistics.h"

#include <clocale>
#include <cstring>
#include <ctype.h>
#include <locale.h>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <wctype.h>

#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"
#include "library/model/word_index.h"
#include "library/records/song_lyrics.h"

namespace Tonvale {

namespace {

// Word classes and lower-casing come from one fixed locale, so that a record
// never depends on the user's settings.
locale_t lyricLocale() {
    // Made on the first call and never freed, so all later character tests share one handle.
    static locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!made) made = newlocale(LC_CTYPE_MASK, "C", locale_t(0));
        return made;
    }();
    return locale;
}

void addWords(std::set<std::string>& set, const char* words) {
    std::istringstream in(words);
    std::string word;
    while (in >> word)
        set.insert(word);
}

// The common words in their order (three appear twice).
const char commonWords[] =
    "the of and a to in is you that it he for was on are as with his they at be this from "
    "i have or by one had not but what all were when we there can an your which their said "
    "if do will each about how up out them then she many some so these would other into "
    "has more her two like him see time could no make than first been its who now people "
    "my made over did down only way find use may water long little very after words called "
    "just where most know get through back much before go good new write our used me man "
    "too any day same right look think also around another came come work three word must "
    "because does part even place well such here take why things help put years different "
    "away again off went old number great tell men say small every found still between "
    "name should mr home big give air line set own under read last never us left end along "
    "while might next sound below saw something thought both few those always looked show "
    "large often together asked house don't world going want important until one form food "
    "keep feet land side without boy once life enough took sometimes four head above kind "
    "began almost live page got earth need far hand high year mother light parts country "
    "father let night following two picture being study second eyes soon times story boys "
    "since white days ever paper hard near better best across during today others however "
    "sure means knew it's try told young miles ways thing whole hear example heard several "
    "change answer room against top turned three learn point play toward five using "
    "himself usually";

enum class Token { None, Word, Punctuation };

// The quotient truncated toward zero, 0 for a zero divisor.
double ratio(double numerator, double divisor) {
    return divisor == 0 ? 0 : numerator / divisor;
}

// Truncation comes before the clamp: 4.9 is stored as 4, and a value beyond the 16-bit range ends
// at its limit.
int16_t styleValue(double value) {
    return number_conversion_detail::clampedInt16(std::trunc(value));
}

bool isVowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// Estimates syllables as runs of vowels, leaving out one final 'e'. "people" is read as "peopl"
// and has one run, "every" has three, and "the" has none left but still counts as 1.
int syllablesOf(const std::string& word) {
    size_t end = word.size();
    if (end > 0 && word[end - 1] == 'e') --end;
    int runs = 0;
    bool inRun = false;
    for (size_t i = 0; i < end; ++i) {
        bool vowel = isVowel(word[i]);
        if (vowel && !inRun) ++runs;
        inRun = vowel;
    }
    return runs == 0 ? 1 : runs;
}

// Splits one text into tokens and adds its counts to the statistics it was given. It holds
// references, so the statistics and the word lists must outlive it.
class Analyser {
public:
    Analyser(LyricStatistics& stats, const WordLists& lists) : stats_(stats), lists_(lists) {}

    void run(const std::wstring& text) {
        locale_t locale = lyricLocale();
        for (wchar_t c : text) {
            if (iswspace_l(wint_t(c), locale)) {
                // The line count moves before the waiting word is emitted, so a word that ends
                // right at the newline gets the next line's number.
                if (c == L'\n') ++line_;
                emit();
            } else if (iswalnum_l(wint_t(c), locale)) {
                // Only a punctuation run has to be closed here; a word simply grows.
                if (kind_ == Token::Punctuation) emit();
                token_ += c;
                kind_ = Token::Word;
            } else if (c == L'\'') {
                // An apostrophe joins whatever is being gathered, which keeps "don't" in one
                // piece. With nothing gathered it starts a punctuation run, so a word token begins
                // with a letter or digit.
                token_ += c;
                if (kind_ == Token::None) kind_ = Token::Punctuation;
            } else if (c == L'.') {
                if (kind_ == Token::Word) {
                    // Tested before emit, which clears the token. The full stop of "Mr." is then
                    // dropped and does not end the sentence, while that of "home." starts a
                    // punctuation run.
                    bool title = token_ == L"Mr" || token_ == L"Mrs" || token_ == L"Ms";
                    emit();
                    if (title) continue;
                }
                token_ += c;
                kind_ = Token::Punctuation;
            } else {
                if (kind_ == Token::Word) emit();
                token_ += c;
                kind_ = Token::Punctuation;
            }
        }
        // The last token has no following character to close it.
        emit();
    }

private:
    void emit() {
        if (!token_.empty()) {
            std::string narrow = toNarrowString(token_);
            if (kind_ == Token::Word)
                word(narrow);
            else
                punctuation(narrow);
        }
        token_.clear();
        kind_ = Token::None;
    }

    void closeSentence() {
        // A sentence needs at least one word, so a stray full stop adds none. Words after the last
        // close stay out of the completed count: "Go home. Now" gives 3 words, 1 sentence and 2
        // completed words.
        if (stats_.sentenceWords == 0) return;
        ++stats_.sentences;
        stats_.completedSentenceWords += stats_.sentenceWords;
        stats_.sentenceWords = 0;
    }

    void punctuation(const std::string& run) {
        ++stats_.punctuationRuns;
        // Of the punctuation, only a full stop ends a sentence; a run of "!" or "?" is counted and
        // nothing more.
        if (run.find('.') != std::string::npos) closeSentence();
        // Counts once per run, however many quotation marks the run holds.
        if (run.find('"') != std::string::npos) ++stats_.quotationMarks;
    }

    // The first role set that holds the word.
    void countRoles(const std::string& word) {
        if (lists_.firstPerson.count(word)) {
            ++stats_.firstPersonWords;
            ++stats_.personWords;
        } else if (lists_.secondPerson.count(word)) {
            ++stats_.secondPersonWords;
            ++stats_.personWords;
        } else if (lists_.thirdPerson.count(word)) {
            ++stats_.thirdPersonWords;
            ++stats_.personWords;
        } else if (lists_.demonstratives.count(word)) {
            // Raises the person total alone, so that total can exceed the sum of the first, second
            // and third person counts.
            ++stats_.personWords;
        } else if (lists_.profanity.count(word)) {
            ++stats_.profaneWords;
        }
    }

    void word(const std::string& emitted) {
        // A word at least two lines past the previous one opens a stanza, and also ends a sentence
        // left open. As lastLine starts at -2, the first word counts as a break too, which makes
        // the count one per stanza.
        if (line_ > stats_.lastLine + 1) {
            ++stats_.stanzaBreaks;
            closeSentence();
        }
        stats_.lastLine = line_;
        // Read after a stanza break may have closed the sentence and before this word is added to
        // it.
        bool firstOfSentence = stats_.sentenceWords == 0;
        ++stats_.words;
        // An odd number of marks means a quotation is open. In: say "go home" now, the words "go"
        // and "home" are counted.
        if (stats_.quotationMarks % 2 == 1) ++stats_.quotedWords;
        stats_.totalLength += int(emitted.size());
        ++stats_.sentenceWords;

        locale_t locale = lyricLocale();
        std::string lower = emitted;
        for (char& c : lower)
            c = char(tolower_l(static_cast<unsigned char>(c), locale));
        // "1990" passes, "90s" does not. A number still goes through all the word counts below.
        bool digitsOnly = !lower.empty();
        for (char c : lower)
            digitsOnly = digitsOnly && c >= '0' && c <= '9';
        if (digitsOnly) ++stats_.numbers;

        bool common = false;
        size_t p = lower.find('\'');
        if (p == std::string::npos) {
            common = lists_.common.count(lower) != 0;
            countRoles(lower);
        } else {
            size_t n = lower.size();
            std::string stem;
            // Undoes "n't": "don't" has n = 5 and p = 3, and dropping three characters leaves
            // "do". "can't" and "won't" would leave "ca" and "wo", hence their own branches.
            if (n > 4 && p == n - 2 && lower[p - 1] == 'n' && lower[n - 1] == 't') {
                if (n == 5 && lower[0] == 'c' && lower[1] == 'a')
                    stem = "can";
                else if (n == 5 && lower[0] == 'w' && lower[1] == 'o')
                    stem = "will";
                else
                    stem = lower.substr(0, n - 3);
            } else {
                stem = lower.substr(0, p);
            }
            // A contraction of a common word is filed under that word, so "don't" and "do" share
            // one entry.
            if (lists_.common.count(stem)) {
                lower = stem;
                // For other stems only a possessive or a trailing apostrophe is cut, as in
                // "river's" to "river". Anything else, such as "y'all", keeps its full form as the
                // key.
                common = true;
            } else if ((n > 3 && p == n - 2 && lower[n - 1] == 's') || p == n - 1) {
                lower = stem;
            }
            // Roles go by the stem even where the key keeps its full form, so "you're" counts as
            // second person.
            countRoles(stem);
        }
        if (common) ++stats_.commonWords;
        ++stats_.occurrences[lower];

        // Syllables and length are taken from the word as written, not from its shortened key.
        int syllables = syllablesOf(emitted);
        stats_.syllables += syllables;
        if (syllables > 2) ++stats_.longSyllableWords;
        if (emitted.size() > 6) ++stats_.longWords;

        // Counts capitals inside a sentence, where position does not explain them: "London"
        // counts, "USA" and "I" do not. The size test must come first, as the second character is
        // read after it.
        if (!firstOfSentence && emitted.size() > 1 &&
            isupper_l(static_cast<unsigned char>(emitted[0]), locale) &&
            islower_l(static_cast<unsigned char>(emitted[1]), locale))
            ++stats_.capitalisedWords;
    }

    LyricStatistics& stats_;
    const WordLists& lists_;
    std::wstring token_;
    // None exactly while the token is empty; emit resets both together.
    Token kind_ = Token::None;
    int line_ = 0;
};

} // namespace

const WordLists& loadWordLists() {
    // Built on the first call and constant from then on, so callers may keep references and
    // pointers to it.
    static const WordLists lists = [] {
        WordLists made;
        addWords(made.firstPerson, "i me my mine myself we us ours ourself ourselves");
        addWords(made.secondPerson, "you your yours yourself");
        addWords(made.thirdPerson,
                 "he she him her his hers himself hisself herself they them their theirs "
                 "theirselves themselves theirself");
        addWords(made.demonstratives,
                 "it its these those this that there here which whichever who whom whoever "
                 "whomever");
        addWords(made.profanity,
                 "ass arse asshole bastard bitch bloody bollocks bugger bullshit crap cunt damn "
                 "dick dickhead douchebag dumbass fuck fucker fucking goddamn hell horseshit "
                 "jackass motherfucker piss pissed prick shit shitty twat wanker");
        addWords(made.common, commonWords);
        return made;
    }();
    return lists;
}

void LyricStatistics::analyse(const std::wstring& text) {
    // Counts are added to what is already there, so each text needs a fresh LyricStatistics.
    Analyser(*this, loadWordLists()).run(text);
}

void LyricStatistics::computeStyle(int16_t* style) const {
    // Held as doubles so that the divisions below keep their fractions until the final truncation.
    const double w = words;
    const double s = sentences;
    const double q = quotationMarks;
    style[0] = styleValue(ratio(totalLength, w));
    style[1] = styleValue(ratio(syllables, w));
    style[2] = styleValue(ratio(longSyllableWords, w));
    style[3] = styleValue(ratio(longWords, w));
    // Being truncated, a share of the words is 1 only when all of them qualify: 3 common words out
    // of 4 give 0.
    style[4] = styleValue(ratio(commonWords, w));
    style[5] = styleValue(ratio(firstPersonWords, w));
    style[6] = styleValue(ratio(secondPersonWords, w));
    style[7] = styleValue(ratio(thirdPersonWords, w));
    style[8] = styleValue(ratio(capitalisedWords, w));
    style[9] = styleValue(w);
    style[10] = styleValue(s);
    style[11] = styleValue(ratio(completedSentenceWords, s));
    // Two marks make one quotation, so this is quotations per sentence.
    style[12] = styleValue(ratio(q * 0.5, s));
    // The Gunning fog formula. 100 words in 10 sentences with 5 long-syllable words give 0.4 * (10
    // + 5) = 6.
    style[13] = w != 0 && s != 0 ? styleValue(0.4 * (w / s + (100.0 * longSyllableWords) / w)) : 0;
    // The Flesch-Kincaid grade formula, with completed sentences only. 10 words per sentence and
    // 1.5 syllables per word give 3.9 + 17.7 - 15.59 = 6.01, stored as 6.
    style[14] =
        w != 0 && s != 0
            ? styleValue(0.39 * (completedSentenceWords / s) + 11.8 * (syllables / w) - 15.59)
            : 0;
    // Words per quotation: 2 quoted words between 2 marks give 2 * 2 / 2 = 2.
    style[15] = styleValue(ratio(2.0 * quotedWords, q));
    style[16] = w != 0 && stanzaBreaks != 0 ? styleValue(w / stanzaBreaks) : 0;
    style[17] = 0;
    style[18] = 0;
    style[19] = styleValue(ratio(punctuationRuns, w));
    style[20] = styleValue(ratio(personWords, w));
    style[21] = styleValue(ratio(numbers, w));
    style[22] = styleValue(ratio(profaneWords, w));
}

void setSongLyrics(WordIndex* index, Song* song, const std::wstring& text) {
    if (!song) return;
    auto* record = song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics);
    if (record) {
        // Runs while the record still holds the old words; they are cleared further down.
        removeSongWords(record, song, index);
    } else {
        record = new SongLyrics();
        song->setCustomFieldPointer(Song::FieldLyrics, record);
    }
    LyricStatistics stats;
    stats.analyse(text);
    record->words.clear();
    record->words.reserve(stats.occurrences.size());
    // The map yields each word once and in sorted order, so the record has no duplicates and the
    // song adds one hit per word, with its count.
    for (const auto& entry : stats.occurrences) {
        record->words.push_back(entry.first);
        if (index) index->words[entry.first].push_back(WordHits{song, entry.second});
    }
    stats.computeStyle(record->style);
}

void findSongsWithWords(const WordIndex* index, std::vector<Song*>& out, const std::wstring& text) {
    out.clear();
    if (!index) return;
    LyricStatistics stats;
    stats.analyse(text);
    int asked = 0;
    std::unordered_map<Song*, int> found;
    for (const auto& entry : stats.occurrences) {
        auto listed = index->words.find(entry.first);
        // A word the index lacks is ignored instead of ruling out every song.
        if (listed == index->words.end()) continue;
        ++asked;
        for (const WordHits& hit : listed->second)
            ++found[hit.song];
    }
    if (asked == 0) return;
    // A song adds one per asked word that lists it, so only a full count means it has them all:
    // with two asked words, a song listed under one is left out. The result follows the hash map's
    // order, which is unspecified.
    for (const auto& entry : found)
        if (entry.second == asked) out.push_back(entry.first);
}

} // namespace Tonvale
