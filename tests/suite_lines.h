// suite_lines.h: the lines every test program prints for run-tests.exe,
// which reads them from its output (tests/suite_lines.cpp):
//
//   progress: Suite.Test started       each test's start,
//   progress: Suite.Test ended         its end, whatever the result,
//   progress: Suite.Test: what         a long test's word that it moves on,
//   skipped: Suite.Test: why           each skipped test.
//
// run-tests.exe ends a suite that goes too long without a progress line,
// so a test that may run longer than that says how far it has come.
#pragma once

#include <string>

// Prints "progress: Suite.Test: what" for the running test.
void ReportProgress(const std::string &what);
