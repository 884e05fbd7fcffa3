#pragma once

#include <cstdio>

// Reads a privileged tool's output to its end, which comes when the tool exits (or when the
// platform gives up on it), then closes the pipe. A null pipe is nothing to wait for.
void awaitTool(FILE* communicationsPipe);
