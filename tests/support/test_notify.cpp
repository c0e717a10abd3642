// Notifications: direct boxes, routing through the main window's WM_COPYDATA, the box
// captions and flags, the copy-data block reading, notifications that come while a box is
// open, and the request message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "TestSupport.h"
#include "uFrmComm.h"
#include "uInstance.h"
#include "uPubFunc.h"

using namespace velmora;
using namespace velmora::test;

namespace {

const AnsiString kInfoCaption = "\xCC\xE1\xCA\xBE";     // 提示 in code page 936
const AnsiString kWarningCaption = "\xBE\xAF\xB8\xE6";  // 警告

// A common window that records the notification messages it receives.
class TRecordingForm : public TCommForm {
 public:
  struct TSeen {
    ULONG_PTR Kind;
    DWORD Size;
    std::string Bytes;
    LRESULT Result;
  };
  std::vector<TSeen> CopyData;

 protected:
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (msg != WM_COPYDATA) return TCommForm::WndProc(msg, wParam, lParam, result);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    TSeen seen{data->dwData, data->cbData, std::string(static_cast<const char*>(data->lpData), data->cbData),
               0};
    bool handled = TCommForm::WndProc(msg, wParam, lParam, result);
    seen.Result = result;
    CopyData.push_back(seen);
    return handled;
  }
};

// The icon a message box shows, compared with the system's stock icons.
HICON BoxIcon(HWND box) {
  HICON found = nullptr;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) CALLBACK -> BOOL {
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
          *reinterpret_cast<HICON*>(param) = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

class Notify : public testing::Test {
 protected:
  void SetUp() override { Service.emplace(std::make_unique<TPubFunc>()); }
  void TearDown() override {
    Application.SetMainForm(nullptr);
    Service.reset();
  }
  std::optional<TProcessObject<TPubFunc>> Service;
};

}  // namespace

TEST_F(Notify, CaptionsAreTheCodePageTexts) {
  EXPECT_EQ(MsgCaptionInfo, kInfoCaption);
  EXPECT_EQ(MsgCaptionWarning, kWarningCaption);
  EXPECT_EQ(PubFunc(), Service->Get());
  Service.reset();
  EXPECT_EQ(PubFunc(), nullptr);
  EXPECT_TRUE(MsgCaptionInfo.empty());
  EXPECT_TRUE(MsgCaptionWarning.empty());
  Service.emplace(std::make_unique<TPubFunc>());
}

TEST_F(Notify, WithoutAMainWindowTheBoxIsShownDirectly) {
  struct Case {
    const char* label;
    int kind;
    AnsiString caption;
    LPCSTR icon;
  } cases[] = {
      {"info", kNotifyInfo, kInfoCaption, IDI_INFORMATION},
      {"warning", kNotifyWarning, kWarningCaption, IDI_WARNING},
  };
  for (const auto& c : cases) {
    // A common window exists but is not the main window: it must get nothing.
    auto bystander = TForm::New<TRecordingForm>();
    bystander->Handle();
    std::atomic<HICON> icon{nullptr};
    TBoxWatcher watcher;
    watcher.OnBox = [&](HWND box) { icon = BoxIcon(box); };
    if (c.kind == kNotifyInfo)
      ShowInfo("direct text");
    else
      ShowWarning("direct text");
    auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.label;
    EXPECT_EQ(boxes[0].Caption, c.caption) << c.label;
    EXPECT_EQ(boxes[0].Text, "direct text") << c.label;
    EXPECT_EQ(boxes[0].Owner, Application.Handle()) << c.label;
    EXPECT_TRUE(boxes[0].ExStyle & WS_EX_TOPMOST) << c.label;  // system modal
    ASSERT_NE(icon.load(), nullptr) << c.label;
    EXPECT_EQ(icon.load(), LoadIconA(nullptr, c.icon)) << c.label;
    EXPECT_TRUE(bystander->CopyData.empty()) << c.label;
  }
}

TEST_F(Notify, WithAMainWindowOneCopyDataCarriesTheText) {
  struct Case {
    const char* label;
    int kind;
    AnsiString text;
    AnsiString caption;
  } cases[] = {
      {"info", kNotifyInfo, "hello", kInfoCaption},
      {"warning", kNotifyWarning, "\xB7\xFE\xCE\xF1 down", kWarningCaption},  // 服务 down
      {"empty text", kNotifyInfo, "", kInfoCaption},
  };
  for (const auto& c : cases) {
    auto form = TForm::New<TRecordingForm>();
    Application.SetMainForm(form.get());
    TBoxWatcher watcher;
    if (c.kind == kNotifyInfo)
      ShowInfo(c.text);
    else
      ShowWarning(c.text);
    Application.SetMainForm(nullptr);
    ASSERT_EQ(form->CopyData.size(), 1u) << c.label;
    const auto& seen = form->CopyData[0];
    EXPECT_EQ(seen.Kind, static_cast<ULONG_PTR>(c.kind)) << c.label;
    EXPECT_EQ(seen.Size, c.text.size() + 1) << c.label;
    EXPECT_EQ(seen.Bytes, c.text + std::string(1, '\0')) << c.label;
    EXPECT_EQ(seen.Result, 0) << c.label;
    auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.label;
    EXPECT_EQ(boxes[0].Caption, c.caption) << c.label;
    EXPECT_EQ(boxes[0].Text, c.text) << c.label;
  }
}

TEST_F(Notify, TheCallerContinuesOnlyAfterTheBoxIsClosed) {
  auto form = TForm::New<TRecordingForm>();
  Application.SetMainForm(form.get());
  std::atomic<bool> closing{false};
  std::atomic<HWND> seenBox{nullptr};
  TBoxWatcher watcher;
  watcher.OnBox = [&](HWND box) {
    seenBox = box;
    Sleep(200);  // the user reads for a while
    closing = true;
  };
  ShowInfo("wait for me");
  EXPECT_TRUE(closing.load());
  EXPECT_FALSE(IsWindow(seenBox.load()));
}

TEST_F(Notify, OtherKindsShowNothing) {
  auto form = TForm::New<TRecordingForm>();
  TBoxWatcher watcher;
  for (ULONG_PTR kind : {0u, 3u, 0x621u}) {
    char text[] = "ignored";
    COPYDATASTRUCT data{kind, sizeof text, text};
    EXPECT_EQ(SendMessageA(form->Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0) << kind;
  }
  PubFunc()->ShowMessageBox("nothing", 5);
  PumpFor(200);
  EXPECT_EQ(watcher.Count(), 0u);
  EXPECT_EQ(form->CopyData.size(), 3u);
}

namespace {
// A block placed right before an inaccessible page: reading one byte past it faults.
class TGuardedBlock {
 public:
  explicit TGuardedBlock(const std::string& bytes) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    FPage = si.dwPageSize;
    FBase = static_cast<char*>(VirtualAlloc(nullptr, 2 * FPage, MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(FBase + FPage, FPage, PAGE_NOACCESS, &old);
    FData = FBase + FPage - bytes.size();
    std::memcpy(FData, bytes.data(), bytes.size());
  }
  ~TGuardedBlock() { VirtualFree(FBase, 0, MEM_RELEASE); }
  char* Data() const { return FData; }

 private:
  DWORD FPage;
  char* FBase;
  char* FData;
};
}  // namespace

TEST(CopyDataText, StopsAtTheFirstNulOrTheBlockEnd) {
  struct Case {
    const char* label;
    std::string bytes;
    AnsiString text;
  } cases[] = {
      {"with NUL", std::string("abc\0", 4), "abc"},
      {"no NUL at all", "xyz", "xyz"},
      {"NUL inside", std::string("ab\0cd", 5), "ab"},
      {"only NUL", std::string(1, '\0'), ""},
  };
  for (const auto& c : cases) {
    TGuardedBlock block(c.bytes);
    COPYDATASTRUCT data{1, static_cast<DWORD>(c.bytes.size()), block.Data()};
    EXPECT_EQ(CopyDataText(data), c.text) << c.label;
  }
  COPYDATASTRUCT empty{1, 0, nullptr};
  EXPECT_EQ(CopyDataText(empty), "");
}

TEST_F(Notify, ABlockWithoutNulIsShownSafely) {
  auto form = TForm::New<TRecordingForm>();
  TGuardedBlock block("no terminator");
  COPYDATASTRUCT data{kNotifyWarning, 13, block.Data()};
  TBoxWatcher watcher;
  EXPECT_EQ(SendMessageA(form->Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
  auto boxes = watcher.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "no terminator");
  EXPECT_EQ(boxes[0].Caption, kWarningCaption);
}

TEST_F(Notify, FinishedRequestReachesItsCallbackOnTheMainThread) {
  auto form = TForm::New<TRecordingForm>();
  TAsynReq* delivered = nullptr;
  DWORD thread = 0;
  AnsiString answer;
  auto* req = new TAsynReq;
  req->ReqName = "appmakelogin";
  req->Answer = "{}";
  req->Wnd = form->Handle();
  req->OnDone = [&](TAsynReq* r) {
    delivered = r;
    thread = GetCurrentThreadId();
    answer = r->Answer;
    delete r;
  };
  std::thread worker([req] { EXPECT_TRUE(PostAsynReq(req)); });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return delivered != nullptr; }));
  EXPECT_EQ(delivered, req);
  EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_EQ(answer, "{}");
  EXPECT_EQ(WM_ASYNREQ, 0x621u);
}

namespace {

// Runs the other program with its arguments, handling only the messages sent to this thread
// meanwhile (what it sends), not the posted ones, until it ends; its exit code, or -1.
int RunSender(const std::string& args) {
  std::string command = "\"" + std::string(VELMORA_ASYNREQ_SENDER_PATH) + "\" " + args;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  const ULONGLONG until = GetTickCount64() + 120000;
  while (GetTickCount64() < until &&
         MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 1000, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // runs the sent ones
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, code);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

}  // namespace

// Another program sends WM_ASYNREQ with LParams of its own choosing: an address that is no
// record, null, the address of a record already delivered and freed, and the address of a
// record in flight to another window. None of them is taken; the record in flight still
// reaches its own window, once.
TEST_F(Notify, RequestMessagesFromAnotherProgramAreIgnored) {
  auto formA = TForm::New<TRecordingForm>();
  auto formB = TForm::New<TRecordingForm>();
  std::vector<std::pair<HWND, TAsynReq*>> delivered;
  auto issue = [&](HWND wnd) {
    auto* req = new TAsynReq;
    req->Wnd = wnd;
    req->OnDone = [&delivered, wnd](TAsynReq* r) {
      delivered.push_back({wnd, r});
      delete r;
    };
    return req;
  };
  TAsynReq* done = issue(formA->Handle());
  TAsynReq* held = issue(formA->Handle());
  ASSERT_TRUE(PostAsynReq(done));
  ASSERT_TRUE(PumpUntil([&] { return delivered.size() == 1; }));
  // held is posted to A but not yet received: only sent messages are handled while the other
  // program runs.
  ASSERT_TRUE(PostAsynReq(held));
  const std::string a = Hex(formA->Handle()), b = Hex(formB->Handle());
  const std::string args = a + " 41414140 " + b + " 41414140 " + a + " 0 " + a + " " + Hex(done) + " " + b +
                           " " + Hex(held) + " " + b + " " + Hex(&delivered);
  EXPECT_EQ(RunSender(args), 0) << "a window did not answer";
  EXPECT_EQ(delivered.size(), 1u) << "a record was taken from another program's message";
  ASSERT_TRUE(PumpUntil([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered[1].first, formA->Handle());
  EXPECT_EQ(delivered[1].second, held);
  // Delivered once: its address sent again, by anyone, names nothing.
  EXPECT_EQ(RunSender(a + " " + Hex(held)), 0);
  PumpFor(100);
  EXPECT_EQ(delivered.size(), 2u);
}

namespace {

// The visible message boxes of this process just now.
int OpenBoxes() {
  struct TCount {
    int N = 0;
  } count;
  EnumWindows(
      [](HWND wnd, LPARAM param) CALLBACK -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(wnd, &pid);
        char cls[16] = {};
        GetClassNameA(wnd, cls, sizeof cls);
        if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(wnd))
          ++reinterpret_cast<TCount*>(param)->N;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.N;
}

// Sends a notification as another thread or program would; false when the window did not
// answer within the (generous) limit, which is what a box opened inside the open box does
// to its sender.
bool SendCopyData(HWND wnd, ULONG_PTR kind, char* text) {
  COPYDATASTRUCT data{kind, static_cast<DWORD>(std::strlen(text) + 1), text};
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(wnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10000,
                             &answer) != 0;
}

}  // namespace

TEST_F(Notify, NotificationsDuringABoxWaitTheirTurnAndTheSurplusIsDropped) {
  auto form = TForm::New<TRecordingForm>();
  HWND wnd = form->Handle();
  constexpr size_t kSurplus = 3;
  std::vector<bool> answered;  // watcher thread only, read after it has stopped
  std::atomic<int> mostOpen{0};
  std::atomic<bool> firstDone{false};
  std::vector<TSeenBox> boxes;
  {
    TBoxWatcher watcher;
    watcher.OnBox = [&](HWND) {
      mostOpen = std::max(mostOpen.load(), OpenBoxes());
      if (!answered.empty()) return;
      // While the first box is open: more notifications than the queue holds, and one of
      // a kind that shows nothing. One buffer is reused, so a queued text must be a copy.
      char text[32];
      for (size_t i = 0; i < kNotifyQueueLimit + kSurplus; ++i) {
        std::snprintf(text, sizeof text, "queued %zu", i);
        answered.push_back(SendCopyData(wnd, i % 2 ? kNotifyWarning : kNotifyInfo, text));
        std::memset(text, 'x', sizeof text - 1);
        if (!answered.back()) break;
        if (i == 2) {
          char ignored[] = "kind 3";
          answered.push_back(SendCopyData(wnd, 3, ignored));
        }
      }
    };
    std::thread sender([&] {
      char text[] = "first";
      SendCopyData(wnd, kNotifyWarning, text);
      firstDone = true;
    });
    // The first sender is answered once every queued box has been shown and closed.
    EXPECT_TRUE(PumpUntil([&] { return firstDone.load(); }, 120000));
    sender.join();
    boxes = watcher.Boxes();
  }
  ASSERT_EQ(answered.size(), kNotifyQueueLimit + kSurplus + 1);
  for (size_t i = 0; i < answered.size(); ++i) EXPECT_TRUE(answered[i]) << "send " << i << " was held up";
  EXPECT_EQ(mostOpen.load(), 1) << "a box opened inside another";
  EXPECT_EQ(PubFunc()->Pending(), 0u);

  std::vector<std::pair<AnsiString, AnsiString>> expected{{kWarningCaption, "first"}};
  for (size_t i = 0; i < kNotifyQueueLimit; ++i)
    expected.push_back({i % 2 ? kWarningCaption : kInfoCaption, "queued " + std::to_string(i)});
  std::vector<std::pair<AnsiString, AnsiString>> shown;
  for (const auto& box : boxes) shown.push_back({box.Caption, box.Text});
  EXPECT_EQ(shown, expected);
}

namespace {
// A notification raised on the main thread by a timer that fires inside the open box's loop.
std::atomic<bool> GTimerReturned{false};
std::atomic<int> GBoxesAtReturn{-1};
void CALLBACK NotifyFromTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  ShowInfo("from a timer");
  GBoxesAtReturn = OpenBoxes();
  GTimerReturned = true;
}
}  // namespace

TEST_F(Notify, ANotificationFromInsideTheBoxLoopReturnsAtOnceAndShowsNext) {
  GTimerReturned = false;
  GBoxesAtReturn = -1;
  TBoxWatcher watcher;
  // The first box stays until the timer's notification has returned (or a generous limit).
  watcher.OnBox = [](HWND) {
    for (int i = 0; i < 1000 && !GTimerReturned; ++i) Sleep(10);
  };
  UINT_PTR timer = SetTimer(nullptr, 0, 20, &NotifyFromTimer);
  ASSERT_NE(timer, 0u);
  ShowWarning("the first");  // no main window: shown directly
  EXPECT_TRUE(GTimerReturned.load());
  EXPECT_EQ(GBoxesAtReturn.load(), 1) << "the timer's notification returned only after a box of its own";
  auto boxes = watcher.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Text, "the first");
  EXPECT_EQ(boxes[0].Caption, kWarningCaption);
  EXPECT_EQ(boxes[1].Text, "from a timer");
  EXPECT_EQ(boxes[1].Caption, kInfoCaption);
  EXPECT_LE(boxes[0].SeenAt, boxes[1].SeenAt);
}

TEST_F(Notify, AfterTheMainWindowIsGoneNotificationsAreDroppedAndNothingIsMade) {
  auto form = TForm::New<TRecordingForm>();
  Application.SetMainForm(form.get());
  form->Handle();
  // The user closes the window: it is destroyed and the quit message waits in the queue.
  // Whatever is handled before the quit (a timer, a late request) may notify.
  form->Close();
  ASSERT_FALSE(form->HandleAllocated());
  ASSERT_TRUE(Application.MainFormClosed());
  TBoxWatcher watcher;
  ShowInfo("late information");
  ShowWarning("late warning");
  EXPECT_FALSE(form->HandleAllocated()) << "the closed main window was made anew";
  EXPECT_TRUE(form->CopyData.empty());
  // Once the main form object is gone too (tear-down), notifications are still dropped
  // rather than shown without a window.
  form.reset();
  ASSERT_EQ(Application.MainForm(), nullptr);
  ShowWarning("later still");
  PumpFor(200);
  EXPECT_EQ(watcher.Count(), 0u);
  // A main form named again (a new run) gets its notifications as before.
  auto next = TForm::New<TRecordingForm>();
  Application.SetMainForm(next.get());
  ShowInfo("for the new window");
  EXPECT_EQ(next->CopyData.size(), 1u);
  EXPECT_EQ(watcher.Count(), 1u);
}

TEST_F(Notify, TextsReachTheBoxInTheSystemCodePageWhateverTheThreadLocale) {
  ASSERT_EQ(GetACP(), 936u);
  const LCID before = GetThreadLocale();
  struct TRestore {
    LCID Lcid;
    ~TRestore() { SetThreadLocale(Lcid); }
  } restore{before};
  // The user's locale Russian (code page 1251) on a system whose ANSI code page is 936.
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
  {
    // The thread's code page really differs now, so a conversion made with it would show.
    wchar_t wide[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, kInfoCaption.data(), 4, wide, 8), 4);
    ASSERT_NE(std::wstring(wide, 2), L"\x63D0\x793A") << "the thread locale did not change the code page";
  }
  // "升级完成，请重新打开软件！", the update notice, as UTF-8 and as UTF-16.
  const char* const noticeUtf8 =
      "\xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x8C\xE8\xAF\xB7\xE9\x87\x8D\xE6\x96\xB0\xE6"
      "\x89"
      "\x93\xE5\xBC\x80\xE8\xBD\xAF\xE4\xBB\xB6\xEF\xBC\x81";
  const std::wstring noticeWide =
      L"\x5347\x7EA7\x5B8C\x6210\xFF0C\x8BF7\x91CD\x65B0\x6253\x5F00\x8F6F\x4EF6\xFF01";
  const AnsiString notice = Utf8ToAnsi(noticeUtf8);
  EXPECT_EQ(notice.size(), 2 * noticeWide.size()) << "each character is two bytes of code page 936";
  EXPECT_EQ(notice.find('?'), AnsiString::npos);
  EXPECT_EQ(AnsiToUtf16(notice), UString(noticeWide.begin(), noticeWide.end()));
  // The captions made under this locale, and the box as the user reads it.
  Service.reset();
  Service.emplace(std::make_unique<TPubFunc>());
  EXPECT_EQ(MsgCaptionInfo, kInfoCaption);
  std::wstring shownText, shownCaption;
  TBoxWatcher watcher;
  watcher.OnBox = [&](HWND box) {
    wchar_t text[256] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 256);
    shownText = text;
    GetWindowTextW(box, text, 256);
    shownCaption = text;
  };
  ShowInfo(notice);
  ASSERT_EQ(watcher.Count(), 1u);
  EXPECT_EQ(shownText, noticeWide);
  EXPECT_EQ(shownCaption, L"\x63D0\x793A");  // 提示
}
