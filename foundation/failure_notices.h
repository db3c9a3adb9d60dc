#pragma once
// Failures a user must hear of in words while a run goes on: what failed,
// where and why. A program that speaks to a user gives them a stream (the
// tool: standard error); without one nothing is written.

#include <cstdio>
#include <string>

void setFailureNoticeStream(FILE* stream);
// One line, every time.
void noticeFailure(const std::string& line);
// The first line of each kind in a run; later ones of that kind are only
// counted, for reportFurtherFailures.
void noticeFirstFailure(const std::string& kind, const std::string& line);
// One line per kind that failed again after its first line:
// "<count> further failure(s) of this kind: <kind>".
void reportFurtherFailures();
// Forgets every kind and count (tests).
void resetFailureNotices();
