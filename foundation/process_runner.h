#pragma once
// Running an outside program as a child process and waiting for it.

#include <string>
#include <vector>

// arguments: the program's path first, then its arguments. True when the program
// ran and exited with status 0. Blocks the calling thread until the child ends.
bool runProgram(const std::vector<std::wstring>& arguments);
