/*
 * The process entry point, which returns the result of orbiscanMain as exit status.
 */
#include "tool/command_line.h"

int main(int argc, char** argv) {
    return orbiscanMain(argc, argv);
}
