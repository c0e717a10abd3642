// Path reading with the typed readers: member names, nested members, elements, and paths
// that are values of their own.
#include <gtest/gtest.h>

#include "uJsonReader.h"

using namespace velmora;

TEST(JsonPaths, WhatAPathNames) {
  TJsonPtr root = ParseJson(
      u"{\"status\":1,\"Status\":2,\"data\":{\"newver\":\"2.1\",\"list\":[10,[20,21],{\"x\":\"deep\"}]},"
      u"\"text\":\"abc\",\"n\":null,\"0\":\"zero\",\"a b\":\"spaced\"}",
      true, false);
  ASSERT_TRUE(root);
  using E = TJsonError;
  struct Case {
    const char16_t* path;
    const char16_t* json;
    E error;
  } cases[] = {
      {u"status", u"1", E::None},
      {u"Status", u"2", E::None},     // names are case-sensitive
      {u"STATUS", nullptr, E::None},  // no such member: none, not an error
      {u"0", u"\"zero\"", E::None},   // a digit starts a name
      {u"data.newver", u"\"2.1\"", E::None},
      {u"data.list[0]", u"10", E::None},
      {u"data.list[1][1]", u"21", E::None},
      {u"data.list[2].x", u"\"deep\"", E::None},
      {u"data.list[3]", nullptr, E::None},  // past the end
      {u"data.list[-1]", nullptr, E::PathBadIndex},
      {u"data.list[1.5]", nullptr, E::PathBadIndex},
      {u"data.list[x]", nullptr, E::PathBadIndex},
      {u"data[0]", nullptr, E::PathNotArray},
      {u"text.length", nullptr, E::PathNotObject},
      {u"n.x", nullptr, E::PathNotObject},
      {u"missing.x", nullptr, E::PathNotObject},
      {u"status(1)", nullptr, E::PathBadCall},
      {u"status trailing", u"1", E::None},  // a reserved character ends the reading
      {u"a b", nullptr, E::None},           // ... so "a" is looked up
      {u"true", u"true", E::None},          // paths that are values
      {u"null", u"null", E::None},
      {u"-5", u"-5", E::None},
      {u"'status'", u"\"status\"", E::None},
      {u"[1,2]", u"[1,2]", E::None},
  };
  for (const auto& c : cases) {
    TJsonError error{};
    TJsonPtr v = ParseJson(c.path, false, true, root, &error);
    std::string label = Utf16ToUtf8Units(c.path);
    EXPECT_EQ(error, c.error) << label;
    if (c.json) {
      ASSERT_TRUE(v) << label;
      EXPECT_EQ(Utf16ToUtf8Units(v->ToJsonText()), Utf16ToUtf8Units(c.json)) << label;
    } else {
      EXPECT_FALSE(v) << label;
    }
    // ReadObject is the same reading.
    TJsonPtr same = root->ReadObject(c.path);
    EXPECT_EQ(bool(same), bool(v)) << label;
  }
}

TEST(JsonPaths, ReadersOnValuesThatAreNotObjects) {
  for (const char16_t* text : {u"[1]", u"\"status\"", u"5", u"null", u"1.5"}) {
    TJsonPtr v = ParseJson(text, false, true);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->ReadObject(u"status")) << Utf16ToUtf8Units(text);
    EXPECT_EQ(v->ReadInteger(u"status"), 0);
    EXPECT_FALSE(v->ReadBoolean(u"status"));
    EXPECT_EQ(v->ReadString(u"status"), u"");
  }
}

TEST(JsonPaths, ReadingKeepsTheTreeAlive) {
  TJsonPtr data;
  {
    TJsonPtr root = ParseJson(u"{\"data\":{\"logo\":\"a.png\"}}", false, true);
    ASSERT_TRUE(root);
    data = root->ReadObject(u"data");
  }
  ASSERT_TRUE(data);
  EXPECT_EQ(data->ReadString(u"logo"), u"a.png");
}
