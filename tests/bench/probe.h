// probe.h: what the probe's modes (probe.cpp, table.cpp) share.
#pragma once

// Milliseconds on the performance counter.
double NowMs(void);

// bench-probe table [--starts N] [--idle-rounds N] [--overshoot-rounds N]:
// the whole benchmark on this machine, as a Markdown table. Returns the
// probe's exit code.
int RunTable(int argc, wchar_t **argv);
