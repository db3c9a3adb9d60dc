#include <malloc.h>

#include "services/acoustor_verbs.h"

int main(int argc, char** argv) {
    // One run allocates and frees a few large sample buffers: from the heap
    // and kept there, freed space is reused without fresh page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return acoustorMain(argc, argv);
}
