// The JSON writer: escaping, the check-in document, numbers and the other node kinds.
#include <gtest/gtest.h>

#include <clocale>

#include "uJsonWriter.h"

using namespace velmora;

namespace {
// Wraps the value in a string node and returns the writer's UTF-8 output, quotes included.
std::string StringText(const UString& value) {
  TJsonString node(value);
  return GenerateJsonText(&node);
}
}  // namespace

TEST(JsonWriter, EscapingTable) {
  struct Case {
    const char* label;
    UString in;
    std::string out;
  } cases[] = {
      {"empty", u"", R"("")"},
      {"plain", u"pc win7", R"("pc win7")"},
      {"backspace", u"\b", R"("\b")"},
      {"tab", u"\t", R"("\t")"},
      {"line feed", u"\n", R"("\n")"},
      {"form feed", u"\f", R"("\f")"},
      {"carriage return line feed", u"a\r\nb", R"("a\r\nb")"},
      {"quotation mark", u"say \"hi\"", R"("say \"hi\"")"},
      {"slash", u"a/b", R"("a\/b")"},
      {"backslash", u"c:\\dir", R"("c:\\dir")"},
      {"NUL", UString(1, u'\0'), R"("\u0000")"},
      {"0x01", u"\x01", R"("\u0001")"},
      {"0x0B", u"\x0B", R"("\u000B")"},
      {"0x1B", u"\x1B", R"("\u001B")"},
      {"0x1F", u"\x1F", R"("\u001F")"},
      {"0x7F unchanged", u"\x7F", "\"\x7F\""},
      {"apostrophe unchanged", u"it's", R"("it's")"},
      {"two-byte character raw", u"\u00E9", "\"\xC3\xA9\""},
      {"three-byte character raw", u"\u4E2D", "\"\xE4\xB8\xAD\""},
      {"surrogate pair as two units", u"\xD83D\xDE00", "\"\xED\xA0\xBD\xED\xB8\x80\""},
  };
  // Each surrogate unit is encoded on its own as three bytes, not joined into one four-byte
  // sequence.
  for (const auto& c : cases) EXPECT_EQ(StringText(c.in), c.out) << c.label;
}

TEST(JsonWriter, TwoMemberExampleIs31Bytes) {
  // Add returns the position of the new member, counting from 0.
  TJsonObject object(true);
  EXPECT_EQ(object.Add(u"apptype", "pc"), 0);
  EXPECT_EQ(object.Add(u"appos", "win7"), 1);
  std::string text = GenerateJsonText(&object);
  EXPECT_EQ(text, R"({"apptype":"pc","appos":"win7"})");
  // Counted as 1 for "{", 9 for "apptype" with its quotes, 1 for ":", 4 for "pc", 1 for ",", 7 for
  // "appos", 1 for ":", 6 for "win7" and 1 for "}", which gives 31.
  EXPECT_EQ(text.size(), 31u);
}

TEST(JsonWriter, CheckInMembersInOrder) {
  TJsonObject object(true);
  const char16_t* names[] = {u"apptype", u"appos", u"cpuid", u"appver", u"logintime"};
  const char* values[] = {"pc", "win7", "BFEBFBFF000306C3", "1.0.0.5", "2026-12-12 21:00:00"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(object.Add(names[i], values[i]), i);
  // Members come out in the order they were added, unlike the reader's hash order.
  EXPECT_EQ(GenerateJsonText(&object),
            R"({"apptype":"pc","appos":"win7","cpuid":"BFEBFBFF000306C3","appver":"1.0.0.5",)"
            R"("logintime":"2026-12-12 21:00:00"})");
}

TEST(JsonWriter, ObjectShapes) {
  struct Case {
    const char* label;
    std::vector<std::pair<UString, AnsiString>> members;
    std::string out;
  } cases[] = {
      {"empty object", {}, "{}"},
      {"empty value", {{u"a", ""}}, R"({"a":""})"},
      {"name escaped like a value", {{u"a/\"b\"\t", "x"}}, R"({"a\/\"b\"\t":"x"})"},
      {"same name twice, both kept in order", {{u"k", "1"}, {u"k", "2"}}, R"({"k":"1","k":"2"})"},
      {"value with CR LF", {{u"t", "l1\r\nl2"}}, R"({"t":"l1\r\nl2"})"},
  };
  for (const auto& c : cases) {
    TJsonObject object(true);
    // Each case starts from a fresh indexed object; Add's returned positions are not checked here.
    for (const auto& [name, value] : c.members) object.Add(name, value);
    EXPECT_EQ(GenerateJsonText(&object), c.out) << c.label;
  }
}

TEST(JsonWriter, IndexFindsEveryPositionOfAName) {
  // Only an object built with true keeps a name index; the plain one answers IndexOf with nothing,
  // yet both write the same text.
  TJsonObject indexed(true), plain(false);
  for (TJsonObject* o : {&indexed, &plain}) {
    o->Add(u"a", "1");
    o->Add(u"b", "2");
    o->Add(u"a", "3");
  }
  // Every position of a repeated name is listed, in the order the members were added.
  EXPECT_EQ(indexed.IndexOf(u"a"), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(indexed.IndexOf(u"b"), (std::vector<int32_t>{1}));
  EXPECT_TRUE(indexed.IndexOf(u"c").empty());
  EXPECT_TRUE(plain.IndexOf(u"a").empty());
  EXPECT_EQ(GenerateJsonText(&indexed), GenerateJsonText(&plain));
}

TEST(JsonWriter, NumbersUseDotWhateverTheLocale) {
  // A locale with a decimal comma, where one exists on the machine; the output must not care.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "German_Germany.1252", "French"})
    if (std::setlocale(LC_ALL, name)) break;
  // Numbers are written with 15 significant digits and at least two exponent digits:
  // 123456789012345678 becomes 1.23456789012346e+17, 1/3 becomes 0.333333333333333, and 1e-7
  // becomes 1e-07.
  struct Case {
    long double in;
    std::string out;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {0.5L, "0.5"},
      {-0.25L, "-0.25"},
      {1234567.0L, "1234567"},
      {123456789012345678.0L, "1.23456789012346e+17"},
      {1e20L, "1e+20"},
      {0.1L, "0.1"},
      {1.0L / 3, "0.333333333333333"},
      {1e-7L, "1e-07"},
  };
  for (const auto& c : cases) {
    TJsonNumber number(c.in);
    EXPECT_EQ(GenerateJsonText(&number), c.out) << c.out;
  }
  // Reached even when a case fails, because the loop uses EXPECT and never returns early.
  std::setlocale(LC_ALL, "C");
}

TEST(JsonWriter, OtherKindsAndNames) {
  auto array = std::make_unique<TJsonArray>();
  array->AddNode(std::make_unique<TJsonBoolean>(true));
  array->AddNode(std::make_unique<TJsonBoolean>());
  array->AddNode(std::make_unique<TJsonNull>());
  array->AddNode(std::make_unique<TJsonNumber>(2));
  array->AddNode(std::make_unique<TJsonArray>());
  TJsonObject object;
  object.AddNode(u"list", std::move(array));
  object.AddNode(u"inner", std::make_unique<TJsonObject>());
  // Booleans, null, numbers and empty containers nest inside an object, in the order they were
  // added.
  EXPECT_EQ(GenerateJsonText(&object), R"({"list":[true,false,null,2,[]],"inner":{}})");
  // Both a null node and a base node produce empty text.
  EXPECT_EQ(GenerateJsonText(nullptr), "");
  TJsonNode base;
  EXPECT_EQ(GenerateJsonText(&base), "");

  struct Case {
    std::unique_ptr<TJsonNode> node;
    std::string kind;
  } kinds[] = {
      {std::make_unique<TJsonNode>(), "jsBase"},     {std::make_unique<TJsonNumber>(), "jsNumber"},
      {std::make_unique<TJsonString>(), "jsString"}, {std::make_unique<TJsonBoolean>(), "jsBoolean"},
      {std::make_unique<TJsonObject>(), "jsObject"}, {std::make_unique<TJsonArray>(), "jsArray"},
      {std::make_unique<TJsonNull>(), "jsNull"},
  };
  // Each node type reports its own kind name, the base type included.
  for (const auto& c : kinds) EXPECT_EQ(c.node->KindName(), c.kind);
}

TEST(JsonWriter, TextLongerThanOneBufferStep) {
  // 70000 two-byte characters and 30000 escaped slashes: several steps of buffer growth.
  TJsonObject object;
  object.AddNode(u"big", std::make_unique<TJsonString>(UString(70000, u'\u00E9') + UString(30000, u'/')));
  std::string text = GenerateJsonText(&object);
  // The total is 8 for {"big":", 140000 for 70000 two-byte characters, 60000 for 30000 slashes
  // written as two bytes each, and 2 for the closing quote and brace.
  ASSERT_EQ(text.size(), 8 + 140000 + 60000 + 2u);
  // The first nine bytes end on the first byte of the first two-byte character.
  EXPECT_EQ(text.substr(0, 9), "{\"big\":\"\xC3");
  EXPECT_EQ(text.substr(text.size() - 4), "\\/\"}");
}

#ifdef _WIN32
TEST(JsonWriter, AnsiChineseBecomesThreeUtf8Bytes) {
  // U+4E2D is D6 D0 in code page 936, the code page of the machines the program runs on.
  TJsonObject object(true);
  // Add takes a narrow string in the system code page and converts it to UTF-8 on output.
  object.Add(u"appos", "\xD6\xD0");
  EXPECT_EQ(GenerateJsonText(&object), "{\"appos\":\"\xE4\xB8\xAD\"}");
}
#endif
