#pragma once
// The analysis helper program: one verb per run on one audio file, one small
// big-endian record in the output file, the outcome in the exit status.

// Exit statuses of the program itself (not of a verb).
constexpr int kHelperUsageStatus = 64;     // wrong argument count or unknown verb
constexpr int kHelperExceptionStatus = 70; // an exception escaped the verb

// Statuses of the verbs.
constexpr int kAnalyzeFailed = 1;
constexpr int kAnalyzeWriteFailed = 2;
constexpr int kAnalyzeOpenFailed = 3;
constexpr int kValidateFailed = 2;
constexpr int kValidateOpenFailed = 3;
constexpr int kPrintFailed = 1001;
constexpr int kPrintWriteFailed = 1002;
constexpr int kPrintOpenFailed = 1003;

// Record sizes in bytes.
constexpr int kAnalysisRecordSize = 71;
constexpr int kValidateRecordSize = 17;

// The argument count and vector of the run; runHelperCommand reads them.
extern int helperArgumentCount;
extern char** helperArguments;

// The whole program: locale, hooks, the dispatcher inside the pool runner.
int acoustorMain(int argc, char** argv);

// Registers the decoding formats, checks the arguments and runs the verb;
// its status, or kHelperUsageStatus. `unused` is the pool runner's argument.
int runHelperCommand(void* unused);

// "analyze": 35 analysis values.
int doAnalyze(const wchar_t* audioPath, const wchar_t* outputPath);
// "fp": the 565-byte fingerprint record.
int generatePrint(const wchar_t* audioPath, const wchar_t* outputPath);
// "validate": the durations before and after the silence trim.
int doValidate(const wchar_t* audioPath, const wchar_t* outputPath);
