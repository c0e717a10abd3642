// The engine library as the program meets it: loaded by path, every entry point found by its
// plain name, texts and containers, start-up with custom schemes, and the shut-down report.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "uCefEntryPoints.h"
#include "uEngineTest.h"

using namespace velmora::test;

namespace {

struct TApi {
#define X(ret, name, params) name##_fn name = nullptr;
  VELMORA_CEF_ENTRY_POINTS(X)
#undef X
};

const char* const AllNames[] = {
#define X(ret, name, params) #name,
    VELMORA_CEF_ENTRY_POINTS(X)
#undef X
};

class EngineLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    FLib = LoadLibraryA(VELMORA_ENGINE_DLL);
    ASSERT_NE(FLib, nullptr) << "cannot load " << VELMORA_ENGINE_DLL << " error " << GetLastError();
#define X(ret, name, params) api.name = reinterpret_cast<name##_fn>(GetProcAddress(FLib, #name));
    VELMORA_CEF_ENTRY_POINTS(X)
#undef X
  }
  void TearDown() override {
    if (FLib) FreeLibrary(FLib);
  }
  std::u16string Take(cef_string_t& s) {
    std::u16string out(s.str ? s.str : u"", s.length);
    api.cef_string_utf16_clear(&s);
    return out;
  }

  TJournalFile journal;  // before the library, so it sees the variable
  HMODULE FLib = nullptr;
  TApi api;
};

TEST(EngineExports, EveryEntryPointResolvesByPlainName) {
  HMODULE lib = LoadLibraryA(VELMORA_ENGINE_DLL);
  ASSERT_NE(lib, nullptr);
  int found = 0;
  for (const char* name : AllNames) {
    EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
    found += GetProcAddress(lib, name) != nullptr;
  }
  EXPECT_EQ(found, velmora::CefEntryPointCount);
  FreeLibrary(lib);
}

TEST(EngineExports, TheOtherVersionLacksExactlyOneEntryPoint) {
  HMODULE lib = LoadLibraryA(VELMORA_ENGINE_MISSING_ONE_DLL);
  ASSERT_NE(lib, nullptr);
  std::vector<std::string> missing;
  for (const char* name : AllNames)
    if (!GetProcAddress(lib, name)) missing.push_back(name);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], "cef_zip_reader_create");
  FreeLibrary(lib);
}

TEST_F(EngineLibrary, TextsSetCompareAndConvert) {
  // Borrowed and copied texts.
  std::u16string hello = u"h\u00e9llo \u4e2d";
  cef_string_t borrowed{}, copied{};
  ASSERT_EQ(api.cef_string_utf16_set(hello.c_str(), hello.size(), &borrowed, 0), 1);
  EXPECT_EQ(borrowed.str, hello.c_str());
  EXPECT_EQ(borrowed.dtor, nullptr);
  ASSERT_EQ(api.cef_string_utf16_set(hello.c_str(), hello.size(), &copied, 1), 1);
  EXPECT_NE(copied.str, hello.c_str());
  EXPECT_NE(copied.dtor, nullptr);
  EXPECT_EQ(std::u16string(copied.str, copied.length), hello);
  EXPECT_EQ(copied.str[copied.length], 0);
  EXPECT_EQ(api.cef_string_utf16_cmp(&borrowed, &copied), 0);
  api.cef_string_utf16_clear(&borrowed);
  api.cef_string_utf16_clear(&copied);
  EXPECT_EQ(copied.str, nullptr);
  EXPECT_EQ(copied.length, 0u);

  struct {
    const char* label;
    std::u16string a, b;
    int sign;
  } cmp[] = {{"equal", u"abc", u"abc", 0},        {"shorter first", u"ab", u"abc", -1},
             {"longer first", u"abd", u"abc", 1}, {"empty vs text", u"", u"a", -1},
             {"high unit", u"\uffff", u"a", 1},   {"both empty", u"", u"", 0}};
  for (const auto& c : cmp) {
    cef_string_t a = Ref(c.a), b = Ref(c.b);
    int r = api.cef_string_utf16_cmp(&a, &b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.label;
  }

  struct {
    const char* label;
    std::string utf8;
    std::u16string utf16;
    int ok;
  } conv[] = {{"ascii", "abc", u"abc", 1},
              {"two-byte", "h\xc3\xa9", u"h\u00e9", 1},
              {"three-byte", "\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587", 1},
              {"four-byte pair", "\xf0\x9f\x98\x80", u"\U0001F600", 1},
              {"empty", "", u"", 1}};
  for (const auto& c : conv) {
    cef_string_t u16{};
    EXPECT_EQ(api.cef_string_utf8_to_utf16(c.utf8.data(), c.utf8.size(), &u16), c.ok) << c.label;
    EXPECT_EQ(Take(u16), c.utf16) << c.label;
    cef_string_utf8_t u8{};
    EXPECT_EQ(api.cef_string_utf16_to_utf8(c.utf16.data(), c.utf16.size(), &u8), c.ok) << c.label;
    EXPECT_EQ(std::string(u8.str ? u8.str : "", u8.length), c.utf8) << c.label;
    api.cef_string_utf8_clear(&u8);
    cef_string_wide_t w{};
    EXPECT_EQ(api.cef_string_utf8_to_wide(c.utf8.data(), c.utf8.size(), &w), c.ok) << c.label;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w.str ? w.str : L""), w.length), c.utf16)
        << c.label;
    api.cef_string_wide_clear(&w);
  }
  // Malformed input is refused, not silently altered.
  struct {
    const char* label;
    std::string bytes;
  } bad[] = {{"lone continuation", "\x80"}, {"cut sequence", "\xe4\xb8"}, {"bad continuation", "\xc3\x28"}};
  for (const auto& b : bad) {
    cef_string_t u16{};
    EXPECT_EQ(api.cef_string_utf8_to_utf16(b.bytes.data(), b.bytes.size(), &u16), 0) << b.label;
    api.cef_string_utf16_clear(&u16);
  }
  std::u16string lone = u"a\xd800";
  cef_string_utf8_t u8{};
  EXPECT_EQ(api.cef_string_utf16_to_utf8(lone.data(), lone.size(), &u8), 0) << "lone surrogate";
  api.cef_string_utf8_clear(&u8);

  cef_string_t ascii{};
  EXPECT_EQ(api.cef_string_ascii_to_utf16("a\xe9", 2, &ascii), 1);
  EXPECT_EQ(Take(ascii), u"a\u00e9");

  cef_string_userfree_t uf = api.cef_string_userfree_utf16_alloc();
  ASSERT_NE(uf, nullptr);
  EXPECT_EQ(uf->str, nullptr);
  api.cef_string_utf16_set(hello.c_str(), hello.size(), uf, 1);
  EXPECT_EQ(std::u16string(uf->str, uf->length), hello);
  api.cef_string_userfree_utf16_free(uf);
}

TEST_F(EngineLibrary, ListsKeepOrderAndCopiesAreIndependent) {
  cef_string_list_t list = api.cef_string_list_alloc();
  for (std::u16string s : {u"one", u"two", u"one"}) {
    cef_string_t t = Ref(s);
    api.cef_string_list_append(list, &t);
  }
  EXPECT_EQ(api.cef_string_list_size(list), 3);
  cef_string_t v{};
  ASSERT_EQ(api.cef_string_list_value(list, 1, &v), 1);
  EXPECT_EQ(Take(v), u"two");
  EXPECT_EQ(api.cef_string_list_value(list, 3, &v), 0) << "past the end";
  EXPECT_EQ(api.cef_string_list_value(list, -1, &v), 0) << "negative";
  cef_string_list_t copy = api.cef_string_list_copy(list);
  api.cef_string_list_clear(list);
  EXPECT_EQ(api.cef_string_list_size(list), 0);
  EXPECT_EQ(api.cef_string_list_size(copy), 3);
  ASSERT_EQ(api.cef_string_list_value(copy, 2, &v), 1);
  EXPECT_EQ(Take(v), u"one");
  api.cef_string_list_free(list);
  api.cef_string_list_free(copy);
}

TEST_F(EngineLibrary, MapsHaveUniqueKeysAndMultimapsRepeatThem) {
  cef_string_map_t map = api.cef_string_map_alloc();
  auto add = [&](std::u16string k, std::u16string val) {
    cef_string_t a = Ref(k), b = Ref(val);
    return api.cef_string_map_append(map, &a, &b);
  };
  EXPECT_EQ(add(u"Content-Type", u"text/html"), 1);
  EXPECT_EQ(add(u"X", u"1"), 1);
  EXPECT_EQ(add(u"X", u"2"), 0) << "a repeated key is not added";
  EXPECT_EQ(api.cef_string_map_size(map), 2);
  cef_string_t k = Ref(u"X"), out{};
  ASSERT_EQ(api.cef_string_map_find(map, &k, &out), 1);
  EXPECT_EQ(Take(out), u"1");
  cef_string_t missing = Ref(u"x");
  EXPECT_EQ(api.cef_string_map_find(map, &missing, &out), 0) << "keys are case-sensitive";
  ASSERT_EQ(api.cef_string_map_key(map, 0, &out), 1);
  EXPECT_EQ(Take(out), u"Content-Type");
  ASSERT_EQ(api.cef_string_map_value(map, 0, &out), 1);
  EXPECT_EQ(Take(out), u"text/html");
  EXPECT_EQ(api.cef_string_map_key(map, 2, &out), 0);
  api.cef_string_map_clear(map);
  EXPECT_EQ(api.cef_string_map_size(map), 0);
  api.cef_string_map_free(map);

  cef_string_multimap_t mm = api.cef_string_multimap_alloc();
  for (auto [key, val] : {std::pair<std::u16string, std::u16string>{u"Set-Cookie", u"a=1"},
                          {u"Via", u"x"},
                          {u"Set-Cookie", u"b=2"}}) {
    cef_string_t a = Ref(key), b = Ref(val);
    EXPECT_EQ(api.cef_string_multimap_append(mm, &a, &b), 1);
  }
  EXPECT_EQ(api.cef_string_multimap_size(mm), 3);
  cef_string_t cookie = Ref(u"Set-Cookie");
  EXPECT_EQ(api.cef_string_multimap_find_count(mm, &cookie), 2);
  ASSERT_EQ(api.cef_string_multimap_enumerate(mm, &cookie, 1, &out), 1);
  EXPECT_EQ(Take(out), u"b=2");
  EXPECT_EQ(api.cef_string_multimap_enumerate(mm, &cookie, 2, &out), 0);
  ASSERT_EQ(api.cef_string_multimap_key(mm, 1, &out), 1);
  EXPECT_EQ(Take(out), u"Via");
  ASSERT_EQ(api.cef_string_multimap_value(mm, 2, &out), 1);
  EXPECT_EQ(Take(out), u"b=2");
  api.cef_string_multimap_free(mm);
}

// The application object as the program makes it: on_register_custom_schemes adds schemes.
struct TApp : TTestObject<cef_app_t> {
  int calls = 0;
  bool keepRegistrar = false;
  cef_scheme_registrar_t* kept = nullptr;
  TApp() {
    s.on_register_custom_schemes = [](cef_app_t* self, cef_scheme_registrar_t* r) CEF_CALLBACK {
      auto* me = static_cast<TApp*>(TTestObject<cef_app_t>::Of(self));
      ++me->calls;
      std::u16string a = u"dcef", b = u"other";
      cef_string_t na = Ref(a), nb = Ref(b);
      r->add_custom_scheme(r, &na, 1, 0, 0);
      r->add_custom_scheme(r, &nb, 0, 1, 1);
      if (me->keepRegistrar)
        me->kept = r;  // a program that holds on to the registrar it was given
      else
        r->base.release(&r->base);
    };
  }
};

TEST_F(EngineLibrary, InitializeRecordsSettingsAndRegistersCustomSchemes) {
  TApp app;
  std::u16string cache = u"cache";
  cef_settings_t settings{};
  settings.size = sizeof(settings);
  settings.cache_path = Ref(cache);
  settings.log_severity = LOGSEVERITY_DISABLE;
  app.refs = 2;  // the program's own and the one it hands over
  ASSERT_EQ(api.cef_initialize(&settings, app.Ptr()), 1);
  EXPECT_EQ(app.calls, 1);
  auto init = journal.Find("cef_initialize ");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_NE(init[0].find("cef_initialize size=" + std::to_string(sizeof(cef_settings_t)) +
                         " cache_path=cache log_severity=99"),
            std::string::npos)
      << init[0];
  EXPECT_EQ(TJournalFile::Thread(init[0]), "main");
  auto schemes = journal.Find("add_custom_scheme ");
  ASSERT_EQ(schemes.size(), 2u);
  EXPECT_NE(schemes[0].find("add_custom_scheme dcef standard=1 local=0 display_isolated=0"),
            std::string::npos);
  EXPECT_NE(schemes[1].find("add_custom_scheme other standard=0 local=1 display_isolated=1"),
            std::string::npos);

  EXPECT_EQ(api.cef_initialize(&settings, nullptr), 0) << "a second start-up is refused";
  EXPECT_EQ(app.refs, 2) << "the engine keeps the application object until shut-down";
  api.cef_shutdown();
  EXPECT_EQ(app.refs, 1) << "shut-down gives the application object back";
  EXPECT_EQ(journal.Find("[ref] none held").size(), 1u) << journal.Text();
  EXPECT_EQ(app.calls, 1);
}

// A program built against a shorter settings record: what lies beyond its size is not read.
TEST_F(EngineLibrary, InitializeReadsOnlyTheSettingsTheRecordSizeCovers) {
  TApp app;
  std::u16string cache = u"cache";
  cef_settings_t settings{};
  settings.cache_path = Ref(cache);
  settings.log_severity = LOGSEVERITY_DISABLE;
  settings.size = offsetof(cef_settings_t, log_severity);
  app.refs = 2;
  ASSERT_EQ(api.cef_initialize(&settings, app.Ptr()), 1);
  auto init = journal.Find("cef_initialize ");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_NE(init[0].find("cef_initialize size=" + std::to_string(offsetof(cef_settings_t, log_severity)) +
                         " cache_path=cache log_severity=0"),
            std::string::npos)
      << init[0];
  api.cef_shutdown();
  EXPECT_EQ(journal.Find("[ref] none held").size(), 1u) << journal.Text();
}

TEST_F(EngineLibrary, ShutdownReportsWhatIsStillHeld) {
  TApp app;
  app.keepRegistrar = true;
  cef_settings_t settings{};
  settings.size = sizeof(settings);
  app.refs = 2;
  ASSERT_EQ(api.cef_initialize(&settings, app.Ptr()), 1);
  ASSERT_NE(app.kept, nullptr);
  // Engine objects the program holds: the registrar it kept and a request never released.
  cef_request_t* leaked = api.cef_request_create();
  ASSERT_NE(leaked, nullptr);
  cef_request_t* released = api.cef_request_create();
  released->base.release(&released->base);
  // A program object the engine holds (the registered factory) is let go at shut-down, so it
  // is not reported; only the engine objects the program still holds are.
  TTestObject<cef_scheme_handler_factory_t> factory;
  factory.refs = 2;
  std::u16string scheme = u"dcef", host;
  cef_string_t sn = Ref(scheme), hn = Ref(host);
  EXPECT_EQ(api.cef_register_scheme_handler_factory(&sn, &hn, factory.Ptr()), 1);
  EXPECT_EQ(factory.refs, 2) << "the registry keeps the reference it was handed";
  api.cef_shutdown();
  EXPECT_EQ(factory.refs, 1) << "shut-down releases the registered factory";
  auto lines = journal.Find("[ref] ");
  std::string text = journal.Text();
  EXPECT_NE(text.find("[ref] still held: request x 1"), std::string::npos) << text;
  EXPECT_NE(text.find("[ref] still held: scheme registrar x 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("[ref] none held"), std::string::npos) << text;
  EXPECT_EQ(text.find("program object"), std::string::npos) << text;
  EXPECT_EQ(lines.size(), 2u) << text;
  leaked->base.release(&leaked->base);
  app.kept->base.release(&app.kept->base);
}

TEST_F(EngineLibrary, UnloadingIsJournaled) {
  FreeLibrary(FLib);
  FLib = nullptr;
  EXPECT_EQ(journal.Find("library unloaded").size(), 1u) << journal.Text();
}

TEST_F(EngineLibrary, FeaturesThisEngineLacksAnswerNothing) {
  EXPECT_EQ(api.cef_v8value_create_int(5), nullptr);
  EXPECT_EQ(api.cef_v8context_in_context(), 0);
  EXPECT_EQ(api.cef_zip_reader_create(nullptr), nullptr);
  EXPECT_EQ(api.cef_cookie_manager_get_global_manager(), nullptr);
  EXPECT_EQ(api.cef_get_web_plugin_count(), 0u);
  EXPECT_EQ(api.cef_get_geolocation(nullptr), 0);
  EXPECT_EQ(journal.Find("cef_v8value_create_int unsupported").size(), 1u);
  EXPECT_EQ(journal.Find("cef_zip_reader_create unsupported").size(), 1u);
}

TEST_F(EngineLibrary, UrlsParseIntoPartsAndBack) {
  struct {
    const char* label;
    std::u16string url, scheme, user, host, port, path, query;
    int ok;
  } cases[] = {
      {"full", u"http://u:p@example.com:8080/a/b?x=1#frag", u"http", u"u", u"example.com", u"8080", u"/a/b",
       u"x=1", 1},
      {"custom scheme", u"dcef://c/dir/", u"dcef", u"", u"c", u"", u"/dir/", u"", 1},
      {"no authority", u"about:blank", u"about", u"", u"", u"", u"blank", u"", 1},
      {"no scheme", u"just text", u"", u"", u"", u"", u"", u"", 0},
      {"bad port", u"http://h:8x/", u"", u"", u"", u"", u"", u"", 0},
  };
  for (const auto& c : cases) {
    cef_urlparts_t parts{};
    cef_string_t u = Ref(c.url);
    ASSERT_EQ(api.cef_parse_url(&u, &parts), c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(Take(parts.scheme), c.scheme) << c.label;
      EXPECT_EQ(Take(parts.username), c.user) << c.label;
      EXPECT_EQ(Take(parts.host), c.host) << c.label;
      EXPECT_EQ(Take(parts.port), c.port) << c.label;
      EXPECT_EQ(Take(parts.path), c.path) << c.label;
      EXPECT_EQ(Take(parts.query), c.query) << c.label;
      EXPECT_EQ(Take(parts.spec), c.url) << c.label;
      Take(parts.password);
    }
  }
  std::u16string scheme = u"http", host = u"h", path = u"p", query = u"q=1";
  cef_urlparts_t parts{};
  parts.scheme = Ref(scheme);
  parts.host = Ref(host);
  parts.path = Ref(path);
  parts.query = Ref(query);
  cef_string_t out{};
  ASSERT_EQ(api.cef_create_url(&parts, &out), 1);
  EXPECT_EQ(Take(out), u"http://h/p?q=1");
  cef_urlparts_t empty{};
  EXPECT_EQ(api.cef_create_url(&empty, &out), 0);
}

}  // namespace
