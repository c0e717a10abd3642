// The main window in-process with the stand-in engine: after its window is gone, the status
// text that a late status message or late download progress still sets leaves it gone, and
// makes no second browser.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "../support/TestSupport.h"
#include "main.h"
#include "uCefLib.h"
#include "uDelayFunc.h"
#include "uInstance.h"
#include "uMainThread.h"

using namespace velmora;
using namespace velmora::test;

namespace {

const char* const kJournal = "journal-main-window.txt";

int BrowsersCreated() {
  std::ifstream in(kJournal);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("cef_browser_create") != std::string::npos && line.find("refused") == std::string::npos)
      ++n;
  return n;
}

TEST(MainWindowAfterClose, LatePathsMakeNoWindowAndNoBrowser) {
  TProcessObject<TDelayProcManager> scheduler(std::make_unique<TDelayProcManager>());
  auto form = TForm::New<TMainForm>();
  Application.SetMainForm(form.get());
  ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(form->crm->Browser()); }, 60000));
  ASSERT_EQ(BrowsersCreated(), 1);
  form->SetStatusText("while open");
  EXPECT_EQ(form->StatusBar->SimpleText(), "while open");

  DestroyWindow(form->Handle());  // as the user's close does
  ASSERT_FALSE(form->HandleAllocated());
  const ICefBrowser none;
  bool result = false;
  struct TCase {
    const char* Path;
    std::function<void()> Run;
  } cases[] = {
      {"status text (download progress)", [&] { form->SetStatusText("late progress"); }},
      {"status message of a link",
       [&] { form->crmStatusMessage(form->crm, none, u"http://late/", STATUSTYPE_MOUSEOVER_URL, result); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    c.Run();
    PumpFor(100);
    EXPECT_FALSE(form->HandleAllocated()) << "the main window was made anew";
    EXPECT_FALSE(form->StatusBar->HandleAllocated());
    EXPECT_FALSE(form->crm->HandleAllocated());
  }
  EXPECT_EQ(form->StatusBar->SimpleText(), "http://late/");
  EXPECT_EQ(BrowsersCreated(), 1) << "a second browser was made";
  Application.SetMainForm(nullptr);
  form.reset();
  PumpFor(100);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  DeleteFileA(kJournal);
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", kJournal);
  SetMainThread();
  Application.Initialize();
  Application.SetTitle("Velmora");
  TMainThread::Initialize();
  CefCachePath = u"cache";
  int result = RUN_ALL_TESTS();
  ShutdownBrowserEngine();
  // The window and its control let go of everything they held of the engine's.
  std::ifstream in(kJournal);
  bool noneHeld = false;
  for (std::string line; std::getline(in, line);)
    noneHeld = noneHeld || line.find("[ref] none held") != std::string::npos;
  if (!noneHeld) {
    std::fprintf(stderr, "references still held at the engine's shut-down (see %s)\n", kJournal);
    result = 1;
  }
  TMainThread::Shutdown();
  return result;
}
