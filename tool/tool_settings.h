#pragma once
// The identifier tool's own settings, set by its command-line options.

#include <cstdio>
#include <string>

extern std::string cachePath;  // "-tqlib=": the library cache to load and save
extern std::string exportPath; // "-tqxml=": the catalog file
extern bool recursive;         // "-r": folders may be given
extern bool noPath;            // "-nopath": songs shown by file name only
extern bool writeData;         // "-data": analysis payloads in the XML output
extern bool aacWriteAllowed;   // "-aac=on" / "-aac=off"
extern bool xmlOutput;         // "-xml", "-rmd="
extern bool metadataLookup;    // "-rmd="
extern int metadataLevel;      // the number after "-rmd="
extern bool trackServiceSecure;
extern std::string serviceKey; // argument 1, once its form was checked

void initPathSettings();
void destroyCachePathSetting();
void destroyExportPathSetting();
// Every setting back to its start value (tests).
void resetToolSettings();

// The stream for lines that are not results: standard error while XML output
// is on, so that standard output holds the document alone.
FILE* messageStream();
