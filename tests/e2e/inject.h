// inject.h: starting the unmodified product with one of its imports made to
// fail, the way a bad day would make it fail.
//
// The product is started under the debugging API. At the loader's first
// breakpoint its imports are bound and its entry point has not run; the
// import address table slot of each chosen function is then pointed at a
// small stub written into the child. Afterwards the driver either detaches
// (the child runs on, patched) or stays attached to stop it at a breakpoint
// stub, for a look at the process just before it ends.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "driver.h"

enum StubKind {
    STUB_FAIL,          // returns 0 at once
    STUB_COUNT_FAIL,    // counts the call in child memory, returns 0
    STUB_BREAK_CALL,    // breaks into the driver, then calls the real function
};

struct Patch {
    const char *function;    // imported by name from any DLL
    StubKind kind;
    int argumentBytes;       // what a 32-bit stdcall stub pops on return
};

struct InjectedProduct {
    PROCESS_INFORMATION process;
    bool attached;
    ULONG_PTR counter;       // child address of the STUB_COUNT_FAIL counter
    std::vector<Patch> patches;   // as applied; stub k follows the counter
};

// A call the product made to a STUB_BREAK_CALL function, as it stands at
// the stub's breakpoint: the function's first four arguments, from the
// stack above the return address (32-bit stdcall) or from RCX, RDX, R8
// and R9 (x64). Past the function's own arguments they are whatever lies
// there. A pointer-sized slot: an argument of 32 bits is its low half.
struct BreakCall {
    const char *function;
    DWORD threadId;
    bool read;               // false when the thread's state could not be read
    ULONG_PTR arguments[4];
};

// Starts the product with this command line and applies the patches at the
// loader's breakpoint. Stays attached when stayAttached is true. On failure
// returns false and says why in *error; the process is ended.
bool StartInjected(const std::wstring &commandLine, const std::vector<Patch> &patches, bool stayAttached,
                   InjectedProduct *product, std::string *error);

// Handles debug events of an attached product until it ends or limitMs has
// passed, calling onBreak(call, context) at each STUB_BREAK_CALL breakpoint
// while the child stands still there (it may end the child). Returns the
// exit code, or STILL_ACTIVE.
ExitCode RunToExit(InjectedProduct *product, DWORD limitMs, void (*onBreak)(const BreakCall &, void *),
                   void *context);

// The number of calls the STUB_COUNT_FAIL stub has counted, or -1.
long ReadCallCount(const InjectedProduct &product);

// Detaches if attached, ends the process if it still runs, closes handles.
void EndInjected(InjectedProduct *product);
