/*
 * Hands the process arguments to acoustorMain, whose result becomes the exit status.
 */
#include "services/acoustor/acoustor_verbs.h"

int main(int argc, char** argv) {
    return acoustorMain(argc, argv);
}
