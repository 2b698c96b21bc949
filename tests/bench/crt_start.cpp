// crt_start.cpp: the program on MinGW's C runtime instead of its own
// start-up, for comparison in the benchmark. The runtime splits the
// command line and calls wWinMain; its argument vector is handed over
// before that, from a static initialiser the runtime runs.
#include <stdlib.h>

#include "startup/startup.h"

static int TakeRuntimeArguments(void)
{
    g_argc = __argc;
    g_argv = __wargv;
    return 0;
}

static int g_runtimeArgumentsTaken = TakeRuntimeArguments();
