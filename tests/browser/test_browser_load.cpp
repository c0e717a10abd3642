// Loading an engine library that is absent, or of another version: built twice, once into a
// directory without libcef.dll and once beside a libcef.dll that lacks one entry point.
#include <gtest/gtest.h>

#include "uCefLib.h"
#include "uWin32.h"

using namespace velmora;

#if defined(VELMORA_EXPECT_MISSING_LIBRARY)

TEST(BrowserEngineLoad, MissingLibraryRaisesTheSystemMessageForTheFailedLoad) {
  try {
    LoadBrowserEngine();
    FAIL() << "loading succeeded without libcef.dll";
  } catch (const TWin32Error& e) {
    EXPECT_EQ(e.Code(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(e.Message(), SystemErrorText(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_FALSE(BrowserEngineLoaded());
  EXPECT_EQ(CefApi.cef_initialize, nullptr);
}

#elif defined(VELMORA_EXPECT_BAD_VERSION)

TEST(BrowserEngineLoad, LibraryLackingOneEntryPointIsRejected) {
  try {
    LoadBrowserEngine();
    FAIL() << "loading succeeded with an entry point missing";
  } catch (const ECefException& e) {
    EXPECT_STREQ(e.what(), "Invalid CEF Library version");
  }
  EXPECT_FALSE(BrowserEngineLoaded());
  // Nothing of the rejected library stays in use: no entry point, and the module is unloaded.
  EXPECT_EQ(CefApi.cef_initialize, nullptr);
  EXPECT_EQ(GetModuleHandleA("libcef.dll"), nullptr);
  // A second attempt fails the same way instead of finding a half-loaded engine.
  EXPECT_THROW(LoadBrowserEngine(), ECefException);
}

#else
#error "build with VELMORA_EXPECT_MISSING_LIBRARY or VELMORA_EXPECT_BAD_VERSION"
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  SetMainThread();
  return RUN_ALL_TESTS();
}
