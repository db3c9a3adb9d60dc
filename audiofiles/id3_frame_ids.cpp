/*
 * Maps frame indexes to identifiers and tells whether some bytes can begin a frame. The two index
 * tables follow the order of ID3FrameIndex, so one index finds the same frame in either naming.
 * The set of known identifiers is wider than the tables: the frame walk uses it to tell frames
 * from padding and to check that a size lands on the next frame.
 */
#include "audiofiles/id3_frame_ids.h"

#include <set>
#include <string>

namespace Tonvale {

// Entry 11 is "TYE" here and "TYER" in the next table, both ID3Year; moving an entry in one table
// alone would file content under the wrong index.
const char* const id3FrameIds22[ID3FrameCount] = {"TT2", "TP1", "TAL", "TCO", "TCM", "TXT", "TP2",
                                                  "TP3", "TPB", "COM", "ULT", "TYE", "TRK", "TLE",
                                                  "TXX", "TXX", "PIC", "TPA", "POP"};

const char* const id3FrameIds23[ID3FrameCount] = {
    "TIT2", "TPE1", "TALB", "TCON", "TCOM", "TEXT", "TPE2", "TPE3", "TPUB", "COMM",
    "USLT", "TYER", "TRCK", "TLEN", "TXXX", "TXXX", "APIC", "TPOS", "POPM"};

namespace {

const char* const knownIds[] = {
    // Version 2.4, with the chapter frames.
    "CHAP", "CTOC", "AENC", "APIC", "ASPI", "COMM", "COMR", "ENCR", "EQU2", "ETCO", "GEOB", "GRID",
    "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVA2", "RVRB", "SEEK",
    "SIGN", "SYLT", "SYTC", "TALB", "TBPM", "TCOM", "TCON", "TCOP", "TDEN", "TDLY", "TDOR", "TDRC",
    "TDRL", "TDTG", "TENC", "TEXT", "TFLT", "TIPL", "TIT1", "TIT2", "TIT3", "TKEY", "TLAN", "TLEN",
    "TMCL", "TMED", "TMOO", "TOAL", "TOFN", "TOLY", "TOPE", "TOWN", "TPE1", "TPE2", "TPE3", "TPE4",
    "TPOS", "TPRO", "TPUB", "TRCK", "TRSN", "TRSO", "TSOA", "TSOP", "TSOT", "TSRC", "TSSE", "TSST",
    "TXXX", "UFID", "USER", "USLT", "WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB",
    "WXXX",
    // Version 2.3 frames that 2.4 dropped.
    "EQUA", "IPLS", "RVAD", "TDAT", "TIME", "TORY", "TSIZ", "TYER",
    // Version 2.2.
    "BUF", "CNT", "COM", "CRA", "CRM", "ETC", "EQU", "GEO", "IPL", "LNK", "MCI", "MLL", "PIC",
    "POP", "REV", "RVA", "SLT", "STC", "TAL", "TBP", "TCM", "TCO", "TCR", "TDA", "TDY", "TEN",
    "TFT", "TIM", "TKE", "TLA", "TLE", "TMT", "TOA", "TOF", "TOL", "TOR", "TOT", "TP1", "TP2",
    "TP3", "TP4", "TPA", "TPB", "TRC", "TRD", "TRK", "TSI", "TSS", "TT1", "TT2", "TT3", "TXT",
    "TXX", "TYE", "UFI", "ULT", "WAF", "WAR", "WAS", "WCM", "WCP", "WPB", "WXX",
    // Frames other writers add.
    "XSOP", "TCMP", "XDOR"};

const std::set<std::string>& knownIdSet() {
    static const std::set<std::string> ids(std::begin(knownIds), std::end(knownIds));
    return ids;
}

} // namespace

bool isKnownID3FrameId(const char* id, size_t length) {
    if (id == nullptr) return false;
    const std::set<std::string>& ids = knownIdSet();
    // Identifiers in a tag have no terminator, so length decides: "TT2" is found with length 3,
    // but not with length 4 and a zero byte behind it.
    return ids.find(std::string(id, length)) != ids.end();
}

} // namespace Tonvale
