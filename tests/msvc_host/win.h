// The few KERNEL32 functions the host calls, declared here because the host
// is built without the Windows SDK (kernel32.def makes the import library).
// On x64 there is one calling convention, so no __stdcall is needed.
#pragma once

#include <stdint.h>

extern "C" {
using HANDLE = void*;
using DWORD = uint32_t;
using BOOL = int;
using ThreadProc = DWORD (*)(void* arg);

__declspec(dllimport) HANDLE LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* GetProcAddress(HANDLE module, const char* name);
__declspec(dllimport) BOOL FreeLibrary(HANDLE module);
__declspec(dllimport) HANDLE GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
[[noreturn]] __declspec(dllimport) void ExitProcess(unsigned code);
__declspec(dllimport) wchar_t* GetCommandLineW();
__declspec(dllimport) HANDLE
    CreateThread(void* security, size_t stackSize, ThreadProc start, void* arg, DWORD flags, DWORD* id);
__declspec(dllimport) DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
__declspec(dllimport) BOOL CloseHandle(HANDLE object);
__declspec(dllimport) void Sleep(DWORD milliseconds);
__declspec(dllimport) HANDLE GetProcessHeap();
__declspec(dllimport) void* HeapAlloc(HANDLE heap, DWORD flags, size_t size);
__declspec(dllimport) BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
}

constexpr DWORD kStdOutput = static_cast<DWORD>(-11);
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kHeapZeroMemory = 0x8;
