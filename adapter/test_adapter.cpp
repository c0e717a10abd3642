// The adapter's wrappers without the engine: objects crossing between the two layouts land on
// the member of the same name, keep their counts exact, and come back as themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "aAdapter.h"

using namespace velmora::adapter;

namespace {

// A reference-counted object of either side whose count the test reads.
template <class T>
struct TCounted {
  T Face{};
  std::atomic<int> Refs{1};
  TCounted() {
    Face.base.size = sizeof(T);
    Face.base.add_ref = &AddRef;
    Face.base.release = &Release;
    Face.base.get_refct = &GetRefct;
  }
  TCounted(const TCounted& other) : Face(other.Face), Refs(other.Refs.load()) {}
  static int CEF_CALLBACK AddRef(cef_base_t* b) { return ++reinterpret_cast<TCounted*>(b)->Refs; }
  static int CEF_CALLBACK Release(cef_base_t* b) { return --reinterpret_cast<TCounted*>(b)->Refs; }
  static int CEF_CALLBACK GetRefct(cef_base_t* b) { return reinterpret_cast<TCounted*>(b)->Refs.load(); }
  T* Give() {  // a reference for the callee
    ++Refs;
    return &Face;
  }
};

void Drop(void* object) {
  ReleaseArg(object);
}

// The engine's browser: its go_forward sits one slot earlier than ours.
int GEngineGoForward = 0;
void CEF_CALLBACK EngineGoForward(rl::cef_browser_t*) {
  ++GEngineGoForward;
}
TCounted<rl::cef_browser_t> MakeEngineBrowser() {
  TCounted<rl::cef_browser_t> b;
  b.Face.go_forward = &EngineGoForward;
  return b;
}

TEST(AdapterWrappers, AProgramObjectComesBackAsItselfWithItsCountUnchanged) {
  TCounted<cef_client_t> client;
  rl::cef_client_t* shown = ToEngine(client.Give());
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(static_cast<void*>(shown), static_cast<void*>(&client.Face)) << "the engine sees its own layout";
  EXPECT_EQ(shown->base.size, sizeof(rl::cef_client_t));
  EXPECT_EQ(client.Refs, 2) << "the wrapper holds the one reference it was given";
  // The same object again while the first is held: the same wrapper, one more count on it.
  rl::cef_client_t* again = ToEngine(client.Give());
  EXPECT_EQ(again, shown);
  EXPECT_EQ(client.Refs, 2);
  EXPECT_EQ(shown->base.get_refct(&shown->base), 2);
  // Handed back to the program: the program's own object, not a wrapper of the wrapper.
  cef_client_t* back = ToProgram(again);
  EXPECT_EQ(back, &client.Face);
  EXPECT_EQ(client.Refs, 3);
  Drop(back);
  Drop(shown);  // the engine's last reference: the wrapper goes, and with it its reference
  EXPECT_EQ(client.Refs, 1);
  EXPECT_EQ(ToEngine(static_cast<cef_client_t*>(nullptr)), nullptr);
}

TEST(AdapterWrappers, AnEngineObjectIsShownInOurLayoutAndCallsLandByName) {
  auto browser = MakeEngineBrowser();
  GEngineGoForward = 0;
  cef_browser_t* shown = ToProgram(browser.Give());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->base.size, sizeof(cef_browser_t));
  shown->go_forward(shown);
  EXPECT_EQ(GEngineGoForward, 1);
  // Our layout's identifier, which the engine lacks: one per browser, stable.
  auto other = MakeEngineBrowser();
  cef_browser_t* otherShown = ToProgram(other.Give());
  const int id = shown->get_identifier(shown);
  EXPECT_GT(id, 0);
  EXPECT_EQ(shown->get_identifier(shown), id);
  EXPECT_NE(otherShown->get_identifier(otherShown), id);
  Drop(otherShown);
  Drop(shown);
  EXPECT_EQ(browser.Refs, 1);
  EXPECT_EQ(other.Refs, 1);
}

// The program's display handler, as the engine calls it through the wrapper.
struct TDisplaySeen {
  int StatusMessages = 0, Tooltips = 0;
  std::u16string Text;
  cef_browser_t* Browser = nullptr;
} GSeen;

void CEF_CALLBACK OnStatusMessage(cef_display_handler_t*, cef_browser_t* browser, const cef_string_t* value,
                                  cef_handler_statustype_t) {
  ++GSeen.StatusMessages;
  GSeen.Text.assign(value->str, value->length);
  GSeen.Browser = browser;
  Drop(browser);
}
int CEF_CALLBACK OnTooltip(cef_display_handler_t*, cef_browser_t* browser, cef_string_t*) {
  ++GSeen.Tooltips;
  Drop(browser);
  return 0;
}
TCounted<cef_display_handler_t> MakeDisplay() {
  TCounted<cef_display_handler_t> d;
  d.Face.on_status_message = &OnStatusMessage;
  d.Face.on_tooltip = &OnTooltip;
  return d;
}

TEST(AdapterWrappers, TheEnginesSlotsReachTheMembersOfTheSameName) {
  auto display = MakeDisplay();
  auto browser = MakeEngineBrowser();
  rl::cef_display_handler_t* shown = ToEngine(display.Give());
  std::u16string text = u"http://example.test/link";
  cef_string_t value{};
  value.str = text.data();
  value.length = text.size();
  GSeen = {};
  // The engine's status-message slot is where our layout has the tooltip.
  shown->on_status_message(shown, browser.Give(), &value, STATUSTYPE_TEXT);
  EXPECT_EQ(GSeen.StatusMessages, 1);
  EXPECT_EQ(GSeen.Tooltips, 0);
  EXPECT_EQ(GSeen.Text, text);
  EXPECT_NE(static_cast<void*>(GSeen.Browser), static_cast<void*>(&browser.Face))
      << "the program gets the browser in its own layout";
  shown->on_tooltip(shown, browser.Give(), &value);
  EXPECT_EQ(GSeen.Tooltips, 1);
  EXPECT_EQ(browser.Refs, 1) << "each call's browser reference was released once";
  Drop(shown);
  EXPECT_EQ(display.Refs, 1);
}

TEST(AdapterWrappers, AMemberBeyondTheProgramsRecordIsNotCalledAndItsArgumentsAreReleased) {
  auto display = MakeDisplay();
  display.Face.base.size = offsetof(cef_display_handler_t, on_tooltip);  // an older, shorter record
  auto browser = MakeEngineBrowser();
  rl::cef_display_handler_t* shown = ToEngine(display.Give());
  std::u16string text = u"x";
  cef_string_t value{};
  value.str = text.data();
  value.length = text.size();
  GSeen = {};
  shown->on_status_message(shown, browser.Give(), &value, STATUSTYPE_TEXT);
  EXPECT_EQ(GSeen.StatusMessages, 0);
  EXPECT_EQ(browser.Refs, 1);
  Drop(shown);
}

TEST(AdapterWrappers, AReleaseNeverGivenIsJournaledAndNotFollowed) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string path =
      std::string(temp) + "velmora-adapter-journal-" + std::to_string(GetCurrentProcessId());
  DeleteFileA(path.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", path.c_str());
  TCounted<cef_client_t> client;
  rl::cef_client_t* shown = ToEngine(client.Give());
  Drop(shown);
  EXPECT_EQ(client.Refs, 1);
  Drop(shown);  // one release too many, on a wrapper already gone
  EXPECT_EQ(client.Refs, 1) << "the inner object is not released twice";
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", "");
  Journal("");  // closes the file
  std::ifstream f(path);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("[ref] release never given: cef_client_t"), std::string::npos) << all;
  f.close();
  DeleteFileA(path.c_str());
}

TEST(AdapterSettings, MembersMoveToTheEnginesPlacesAndOnlyWithinTheGivenSize) {
  std::u16string locales = u"C:\\engine\\locales";
  cef_settings_t ours{};
  ours.size = sizeof ours;
  ours.log_severity = LOGSEVERITY_DISABLE;
  ours.release_dcheck_enabled = true;
  ours.graphics_implementation = static_cast<cef_graphics_implementation_t>(2);
  ours.locales_dir_path.str = locales.data();
  ours.locales_dir_path.length = locales.size();
  ours.pack_loading_disabled = true;
  struct {
    const char* Label;
    size_t Size;
    bool LocalesCopied, PackDisabledCopied;
  } cases[] = {
      {"whole record", sizeof(cef_settings_t), true, true},
      {"ends before the locales", offsetof(cef_settings_t, locales_dir_path), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    ours.size = c.Size;
    rl::cef_settings_t real{};
    CopyToEngine(ours, real);
    EXPECT_EQ(real.size, sizeof(rl::cef_settings_t));
    EXPECT_EQ(real.log_severity, LOGSEVERITY_DISABLE);
    EXPECT_EQ(static_cast<int>(real.graphics_implementation), 2) << "moved 4 bytes earlier";
    EXPECT_EQ(real.locales_dir_path.str, c.LocalesCopied ? locales.data() : nullptr);
    EXPECT_EQ(real.pack_loading_disabled, c.PackDisabledCopied);
  }
}

}  // namespace

// The entry points the engine lacks: the time functions are ours, geolocation fails and
// releases its callback, the stack trace is null.
extern "C" int CEF_EXPORT_CALL cef_time_now(cef_time_t* cef_time);
extern "C" int CEF_EXPORT_CALL cef_time_delta(const cef_time_t* cef_time1, const cef_time_t* cef_time2,
                                              long long* delta);
extern "C" int CEF_EXPORT_CALL cef_get_geolocation(cef_get_geolocation_callback_t* callback);
extern "C" cef_v8stack_trace_t* CEF_EXPORT_CALL cef_v8stack_trace_get_current(int frame_limit);

namespace {

struct TTime {
  int year, month, day_of_week, day_of_month, hour, minute, second, millisecond;
};

TEST(AdapterMissingEntryPoints, TimeDeltaIsInMillisecondsFromTheFirstToTheSecond) {
  struct {
    const char* Label;
    TTime A, B;
    int Ok;
    long long Delta;
  } cases[] = {
      {"one second later", {2024, 2, 0, 28, 23, 59, 59, 500}, {2024, 2, 0, 29, 0, 0, 0, 500}, 1, 1000},
      {"earlier is negative", {2024, 1, 0, 1, 0, 0, 1, 0}, {2024, 1, 0, 1, 0, 0, 0, 250}, 1, -750},
      {"a day across a leap day",
       {2024, 2, 0, 28, 12, 0, 0, 0},
       {2024, 3, 0, 1, 12, 0, 0, 0},
       1,
       2LL * 86400000},
      {"an impossible month", {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    long long delta = 0;
    EXPECT_EQ(cef_time_delta(reinterpret_cast<const cef_time_t*>(&c.A),
                             reinterpret_cast<const cef_time_t*>(&c.B), &delta),
              c.Ok);
    EXPECT_EQ(delta, c.Delta);
  }
  long long delta = 0;
  EXPECT_EQ(cef_time_delta(nullptr, nullptr, &delta), 0);
}

TEST(AdapterMissingEntryPoints, TimeNowIsTheSystemsTimeAndGeolocationAndStackTraceFailSoundly) {
  SYSTEMTIME before;
  GetSystemTime(&before);
  TTime now{};
  ASSERT_EQ(cef_time_now(reinterpret_cast<cef_time_t*>(&now)), 1);
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_EQ(cef_time_now(nullptr), 0);

  struct TOpaque {
    cef_base_t base;
  };
  TCounted<TOpaque> callback;  // the callback's record is opaque to us beyond its base
  EXPECT_EQ(cef_get_geolocation(reinterpret_cast<cef_get_geolocation_callback_t*>(callback.Give())), 0);
  EXPECT_EQ(callback.Refs, 1) << "the callback's reference is released";
  EXPECT_EQ(cef_v8stack_trace_get_current(10), nullptr);
}

}  // namespace
