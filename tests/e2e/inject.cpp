// inject.cpp: making one import of the real product fail, from outside.
#include "inject.h"

#include <cstring>

#include "driver.h"

namespace {

// One page in the child: the counter first, then one stub per patch.
const SIZE_T STUB_PAGE = 4096;
// Stub k lies at page + 64 * (k + 1), so the first 64 bytes are left to the counter and the page
// has room for 63 patches. The longest stub, a counting one in a 64-bit build, takes 16 bytes.
const SIZE_T STUB_SIZE = 64;

bool Read(HANDLE process, ULONG_PTR address, void *buffer, SIZE_T size)
{
    SIZE_T done = 0;
    return ReadProcessMemory(process, (LPCVOID)address, buffer, size, &done) && done == size;
}

bool Write(HANDLE process, ULONG_PTR address, const void *buffer, SIZE_T size)
{
    DWORD old;
    // Stays 0 if the call fails early, so a write that was cut short and one that never began both
    // count as failed.
    SIZE_T done = 0;
    // Import tables may lie in read-only pages once the loader is done.
    VirtualProtectEx(process, (LPVOID)address, size, PAGE_EXECUTE_READWRITE, &old);
    bool ok = WriteProcessMemory(process, (LPVOID)address, buffer, size, &done) && done == size;
    // What was written may be code that a processor still holds an older copy of; for an import
    // slot the flush changes nothing.
    FlushInstructionCache(process, (LPCVOID)address, size);
    return ok;
}

void PutBytes(std::vector<unsigned char> *code, std::initializer_list<unsigned char> bytes)
{
    code->insert(code->end(), bytes);
}

// mov eax/rax, value: the address of the counter or of the real function.
void PutLoadAccumulator(std::vector<unsigned char> *code, ULONG_PTR value)
{
    // The 0x48 prefix widens B8 from a 5-byte mov eax with a 32-bit value to a 10-byte mov rax
    // with a 64-bit one.
    if (sizeof(ULONG_PTR) == 8)
        PutBytes(code, {0x48});
    PutBytes(code, {0xB8});
    // Immediate values are stored low byte first: in a 32-bit build 0x00401000 becomes 00 10 40
    // 00.
    for (size_t i = 0; i < sizeof value; ++i)
        code->push_back((unsigned char)(value >> (8 * i)));
}

// "xor eax, eax; ret", popping a 32-bit stdcall routine's arguments.
void PutReturnZero(std::vector<unsigned char> *code, int argumentBytes)
{
    PutBytes(code, {0x31, 0xC0});
    // The 32-bit form is ret imm16: 12 bytes of arguments give C2 0C 00. The high byte is fixed at
    // 0, so argumentBytes must stay below 256. A 64-bit caller cleans up its own stack, and so
    // does the caller of a routine without arguments, so both get the plain ret.
    if (sizeof(ULONG_PTR) == 4 && argumentBytes)
        PutBytes(code, {0xC2, (unsigned char)argumentBytes, 0x00});
    else
        PutBytes(code, {0xC3});
}

// Builds the machine code in the driver for ApplyPatches to copy. Addresses are loaded whole into
// eax/rax and nothing is relative to the stub's own place, so the bytes run wherever they are put.
// That register carries no argument in stdcall or in the 64-bit convention, so the stub may
// overwrite it.
std::vector<unsigned char> MakeStub(const Patch &patch, ULONG_PTR counter, ULONG_PTR real)
{
    std::vector<unsigned char> code;
    switch (patch.kind) {
    case STUB_FAIL:
        PutReturnZero(&code, patch.argumentBytes);
        break;
    case STUB_COUNT_FAIL:
        PutLoadAccumulator(&code, counter);
        // The lock prefix keeps the count right when several threads of the child call the
        // function at once.
        PutBytes(&code, {0xF0, 0xFF, 0x00});     // lock inc dword [eax/rax]
        PutReturnZero(&code, patch.argumentBytes);
        break;
    case STUB_BREAK_CALL:
        PutBytes(&code, {0xCC});                 // int3
        PutLoadAccumulator(&code, real);
        // A jump rather than a call: the stack and the arguments are as the caller left them, so
        // the real function returns straight to the caller and argumentBytes plays no part here.
        PutBytes(&code, {0xFF, 0xE0});           // jmp eax/rax
        break;
    }
    return code;
}

// Points the import slot of each patched function at its stub.
bool ApplyPatches(HANDLE process, ULONG_PTR base, const std::vector<Patch> &patches, ULONG_PTR *counter,
                  std::string *error)
{
    // The page has to be both writable and executable, since a counting stub runs from it and adds
    // to the counter in it. Freshly committed memory is zero, so the count starts at 0 without a
    // write.
    ULONG_PTR page = (ULONG_PTR)VirtualAllocEx(process, NULL, STUB_PAGE, MEM_COMMIT | MEM_RESERVE,
                                               PAGE_EXECUTE_READWRITE);
    if (!page) {
        *error = "VirtualAllocEx failed with error " + std::to_string(GetLastError());
        return false;
    }
    *counter = page;

    // These structures, and the pointer size used for the slots, are those of the driver's own
    // build, so the driver and the child must have the same bitness.
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
    if (!Read(process, base, &dos, sizeof dos) || !Read(process, base + dos.e_lfanew, &nt, sizeof nt)) {
        *error = "cannot read the image headers at " + std::to_string(base);
        return false;
    }
    const IMAGE_DATA_DIRECTORY &imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<bool> done(patches.size());
    // Descriptors follow one another until one that is all zero; its empty Name ends the walk.
    for (ULONG_PTR at = base + imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!Read(process, at, &descriptor, sizeof descriptor) || !descriptor.Name)
            break;
        // Two parallel arrays are walked with one index: OriginalFirstThunk still leads to the
        // names, while the loader has overwritten FirstThunk with the addresses of the bound
        // functions. Entry i of the first names the function whose address is in slot i of the
        // second.
        for (ULONG_PTR i = 0;; ++i) {
            ULONG_PTR entry = 0;
            ULONG_PTR slot = base + descriptor.FirstThunk + i * sizeof(ULONG_PTR);
            if (!Read(process, base + descriptor.OriginalFirstThunk + i * sizeof entry, &entry, sizeof entry) ||
                !entry)
                break;
            char name[64] = {};
            // An import by ordinal has no name to compare. For the others the entry leads to a
            // 2-byte hint and then the name; reading one byte less than the buffer keeps a
            // terminating zero for strcmp.
            if ((entry & IMAGE_ORDINAL_FLAG) || !Read(process, base + entry + 2, name, sizeof name - 1))
                continue;
            // The search does not stop at the first match. If two patches name the same function,
            // the second reads the first one's stub as the real address, so a STUB_BREAK_CALL
            // placed second jumps on to the first stub.
            for (size_t k = 0; k < patches.size(); ++k) {
                if (std::strcmp(name, patches[k].function) != 0)
                    continue;
                ULONG_PTR real = 0;
                ULONG_PTR stub = page + STUB_SIZE * (k + 1);
                if (!Read(process, slot, &real, sizeof real)) {
                    *error = std::string("cannot read the import slot of ") + name;
                    return false;
                }
                std::vector<unsigned char> code = MakeStub(patches[k], *counter, real);
                // The stub goes in before the slot that leads to it, so the slot does not point at
                // unwritten memory even if the second write fails.
                if (!Write(process, stub, code.data(), code.size()) || !Write(process, slot, &stub, sizeof stub)) {
                    *error = std::string("cannot patch the import of ") + name;
                    return false;
                }
                done[k] = true;
            }
        }
    }
    // A function that matched no import fails the whole start; otherwise a test would run with
    // nothing injected and could pass for the wrong reason.
    for (size_t k = 0; k < patches.size(); ++k) {
        if (!done[k]) {
            *error = std::string("the product does not import ") + patches[k].function;
            return false;
        }
    }
    return true;
}

// Closes what a debug event hands over and lets the child go on.
void ContinueEvent(const DEBUG_EVENT &event, DWORD status = DBG_CONTINUE)
{
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile)
        CloseHandle(event.u.CreateProcessInfo.hFile);
    if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile)
        CloseHandle(event.u.LoadDll.hFile);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
}

// True for the loader's breakpoint and for a stub's int3 alike. Which one it is follows from the
// loop that sees it: StartInjected ends at the first, RunToExit gets the later ones.
bool IsBreakpoint(const DEBUG_EVENT &event)
{
    return event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
           event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT;
}

// The patch whose stub holds the breakpoint, or -1 (the breakpoint's
// address is its int3, or the byte after it, by system).
int StubAt(const InjectedProduct &product, ULONG_PTR address)
{
    if (address < product.counter + STUB_SIZE)
        return -1;
    size_t k = (address - product.counter) / STUB_SIZE - 1;
    if (k >= product.patches.size() || product.patches[k].kind != STUB_BREAK_CALL)
        return -1;
    return (int)k;
}

// The first arguments of the call stopped at a stub's first instruction,
// where the stack holds the return address and, on 32-bit, the arguments
// above it.
bool ReadArguments(const InjectedProduct &product, DWORD threadId, ULONG_PTR *arguments)
{
    HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (!thread)
        return false;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    bool ok = GetThreadContext(thread, &context) != 0;
    CloseHandle(thread);
    if (!ok)
        return false;
#if defined(_WIN64)
    (void)product;
    arguments[0] = context.Rcx;
    arguments[1] = context.Rdx;
    arguments[2] = context.R8;
    arguments[3] = context.R9;
    return true;
#else
    DWORD stack[5];
    if (!Read(product.process.hProcess, context.Esp, stack, sizeof stack))
        return false;
    for (int i = 0; i < 4; ++i)
        arguments[i] = stack[i + 1];
    return true;
#endif
}

}  // namespace

bool StartInjected(const std::wstring &commandLine, const std::vector<Patch> &patches, bool stayAttached,
                   InjectedProduct *product, std::string *error)
{
    *product = InjectedProduct();
    product->patches = patches;
    if (!StartProgram(ProductPath(), commandLine, &product->process, -1, DEBUG_ONLY_THIS_PROCESS)) {
        *error = "CreateProcessW failed with error " + std::to_string(GetLastError());
        return false;
    }
    product->attached = true;

    ULONG_PTR base = 0;
    for (;;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, START_LIMIT_MS)) {
            *error = "no loader breakpoint within " + std::to_string(START_LIMIT_MS) + " ms";
            break;
        }
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
            base = (ULONG_PTR)event.u.CreateProcessInfo.lpBaseOfImage;
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            *error = "the product ended before the loader breakpoint";
            ContinueEvent(event);
            break;
        }
        if (IsBreakpoint(event)) {
            bool patched = ApplyPatches(product->process.hProcess, base, patches, &product->counter, error);
            ContinueEvent(event);
            if (!patched)
                break;
            if (!stayAttached) {
                DebugActiveProcessStop(product->process.dwProcessId);
                product->attached = false;
            }
            return true;
        }
        ContinueEvent(event, event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? DBG_EXCEPTION_NOT_HANDLED
                                                                             : DBG_CONTINUE);
    }
    EndInjected(product);
    return false;
}

ExitCode RunToExit(InjectedProduct *product, DWORD limitMs, void (*onBreak)(const BreakCall &, void *),
                   void *context)
{
    DWORD start = GetTickCount();
    while (product->attached && GetTickCount() - start < limitMs) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 100))
            continue;
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            ContinueEvent(event);
            product->attached = false;
            break;
        }
        if (IsBreakpoint(event)) {
            int k = StubAt(*product, (ULONG_PTR)event.u.Exception.ExceptionRecord.ExceptionAddress);
            if (k >= 0 && onBreak) {
                BreakCall call = {product->patches[k].function, event.dwThreadId, false, {}};
                call.read = ReadArguments(*product, event.dwThreadId, call.arguments);
                onBreak(call, context);
            }
            ContinueEvent(event);
            continue;
        }
        ContinueEvent(event, event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? DBG_EXCEPTION_NOT_HANDLED
                                                                             : DBG_CONTINUE);
    }
    return WaitForExit(product->process, product->attached ? 0 : EXIT_LIMIT_MS);
}

long ReadCallCount(const InjectedProduct &product)
{
    // The same 32 bits that the stub's inc dword changes. The memory goes with the process, so the
    // count has to be read while the child still exists; after that the read fails and gives -1.
    LONG count = -1;
    if (!Read(product.process.hProcess, product.counter, &count, sizeof count))
        return -1;
    return count;
}

void EndInjected(InjectedProduct *product)
{
    if (product->attached) {
        DebugActiveProcessStop(product->process.dwProcessId);
        product->attached = false;
    }
    EndProduct(&product->process);
}
