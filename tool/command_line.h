#pragma once
// The identifier tool's run: its two passes over the options, the key check,
// the engine's set-up, the library, and the order of adding, printing,
// processing, printing and saving.

namespace Tonvale {
class Engine;
}

// The program's arguments, kept by main.
extern int toolArgumentCount;
extern char** toolArguments;

// The whole program after the locale: exit status, 1 also for an exception
// that escapes the run.
int orbiscanMain(int argc, char** argv);
// The run over the kept arguments; the exit status.
int runCommandLine();
// Adds one file or folder argument to the library.
void addCommandLinePath(Tonvale::Engine& engine, const char* argument);
bool isAACWriteAllowed();
