/*
 * Holds the run's options as globals that start out off, zero or empty, and picks the message
 * stream from one of them.
 */
#include <cstdio>

#include "tool/tool_settings.h"

std::string cachePath;
std::string exportPath;
bool recursive = false;
bool noPath = false;
bool writeData = false;
bool aacWriteAllowed = false;
bool xmlOutput = false;
bool metadataLookup = false;
int metadataLevel = 0;
bool trackServiceSecure = false;
std::string serviceKey;

void initPathSettings() {
    cachePath.clear();
    exportPath.clear();
}

void destroyCachePathSetting() {
    // Swapping with an empty temporary also gives up the buffer, which clear() need not do.
    std::string().swap(cachePath);
}

void destroyExportPathSetting() {
    std::string().swap(exportPath);
}

void resetToolSettings() {
    initPathSettings();
    recursive = false;
    noPath = false;
    writeData = false;
    aacWriteAllowed = false;
    xmlOutput = false;
    metadataLookup = false;
    metadataLevel = 0;
    trackServiceSecure = false;
    serviceKey.clear();
}

FILE* messageStream() {
    // Chosen anew at each call, so the answer changes once xmlOutput is set.
    return xmlOutput ? stderr : stdout;
}
