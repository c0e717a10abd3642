// The main window in-process with the stand-in engine: after its window is gone, the status
// text that a late status message or late download progress still sets leaves it gone, and
// makes no second browser.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

bool JournalHas(const std::string& part, const std::string& also) {
  std::ifstream in(kJournal);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos && line.find(also) != std::string::npos) return true;
  return false;
}

// The engine ends every main-frame load it starts, but a load given up for a newer one (the
// first about:blank among them) may end after the newer one has started. The window is
// loading from a start until every load started has ended, whatever the order.
TEST(MainWindowLoading, LoadingLastsUntilEveryStartedMainFrameLoadHasEnded) {
  TProcessObject<TDelayProcManager> scheduler(std::make_unique<TDelayProcManager>());
  auto form = TForm::New<TMainForm>();
  Application.SetMainForm(form.get());
  ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(form->crm->Browser()); }, 60000));
  // The window's own loads (the placeholder and the home page, which nothing serves here)
  // are over before the table's events are sent by hand.
  const std::string home = "url=" + Utf16ToUtf8Units(HomePageUrl());
  ASSERT_TRUE(PumpUntil([&] { return JournalHas("event on_load_end frame=main", home); }, 60000));
  ASSERT_FALSE(form->IsLoading());

  const ICefBrowser own = form->crm->Browser();
  const ICefFrame main = own.GetMainFrame();
  const ICefBrowser other;  // a pop-up's events are not the window's: a browser it did not make
  bool result = false;
  struct TStep {
    char Kind;  // 'S' start, 'E' end
    bool Own;
    bool LoadingAfter;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  } cases[] = {
      {"one load after another",
       {{'S', true, true}, {'E', true, false}, {'S', true, true}, {'E', true, false}}},
      {"the replaced load ends after the newer one started",
       {{'S', true, true}, {'S', true, true}, {'E', true, true}, {'E', true, false}}},
      {"an end with no start open counts as none",
       {{'E', true, false}, {'S', true, true}, {'E', true, false}}},
      {"another browser's loads leave the state alone",
       {{'S', false, false}, {'S', true, true}, {'E', false, true}, {'E', true, false}, {'E', false, false}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(form->IsLoading());
    int i = 0;
    for (const TStep& step : c.Steps) {
      const ICefBrowser& browser = step.Own ? own : other;
      if (step.Kind == 'S')
        form->crmLoadStart(form->crm, browser, main);
      else
        form->crmLoadEnd(form->crm, browser, main, 200, result);
      EXPECT_EQ(form->IsLoading(), step.LoadingAfter) << "after step " << i;
      ++i;
    }
  }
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
