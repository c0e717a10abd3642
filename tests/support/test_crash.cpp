// A test program that crashes ends at once with its exception code: the test prefix starts no
// debugger that would wait on it until the test's time-out and hide what happened.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// A wait far beyond a program start under emulation (about half a second), far below the
// time-out of the test; a debugger that has attached never lets the program end at all.
constexpr DWORD kEndWithinMs = 60000;

TEST(CrashingProgram, EndsAtOnceWithItsExceptionCode) {
  std::string command = "\"" + std::string(VELMORA_CRASHER_PATH) + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << "cannot start " << command << ": " << GetLastError();
  const DWORD waited = WaitForSingleObject(pi.hProcess, kEndWithinMs);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the crashed program was still running: a debugger holds it";
  // The write through a null pointer: an access violation on Windows. The 32-bit program under
  // the emulator that runs it on these machines is told of the same fault as an illegal
  // instruction.
  EXPECT_TRUE(code == static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION) ||
              code == static_cast<DWORD>(EXCEPTION_ILLEGAL_INSTRUCTION))
      << std::hex << code;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
