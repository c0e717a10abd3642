// Test entry for the support tests: the main thread, the application window and the
// hand-off window exist before any test runs, as they do in the program.
#include <gtest/gtest.h>

#include "uForms.h"
#include "uMainThread.h"
#include "uWin32.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::SetMainThread();
  velmora::Application.Initialize();
  velmora::Application.SetTitle("Velmora");
  velmora::TMainThread::Initialize();
  int result = RUN_ALL_TESTS();
  velmora::TMainThread::Shutdown();
  return result;
}
