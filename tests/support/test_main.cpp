// The main of every test program: runs the tests the command line selects.
//
// On Windows a crash, an abort() or a missing DLL would otherwise open a
// dialog box and wait for someone to close it; under Wine, on a machine with
// no one at it, that is a test that hangs until ctest's time-out instead of
// failing at once. So the error dialogs are turned off first, for this
// process and for every process it starts (death tests run in a child that
// inherits the error mode).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif

namespace {

#ifdef _WIN32
void TurnOffErrorDialogs() {
    // No "critical error" box (a drive not ready), no crash box (the process
    // ends with its exception code), no box for a file that cannot be opened.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The C runtime's own messages (abort(), a failed assert) go to standard
    // error, never to a message box.
    _set_error_mode(_OUT_TO_STDERR);
#if defined(_UCRT) || defined(_MSC_VER)
    // abort() neither offers to report the fault nor shows its message box.
    // msvcrt.dll, which MinGW links by default, has no such switch: its
    // abort() writes to standard error once the error mode says so (above).
    _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    TurnOffErrorDialogs();
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
