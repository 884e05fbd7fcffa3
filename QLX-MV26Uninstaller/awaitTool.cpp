/*
 * Blocks the caller until the tool's output ends, throwing away what it reads.
 */
#include "awaitTool.h"

void awaitTool(FILE* communicationsPipe)
{
    if (!communicationsPipe)
        return;
    char discarded[256];
    while (std::fread(discarded, 1, sizeof discarded, communicationsPipe) > 0) {
    }
    std::fclose(communicationsPipe);
}
