// The JSON reader: the coercion table, the lenient forms, errors, nesting, member order and
// the compact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <limits>

#include "uJsonReader.h"

using namespace velmora;

namespace {
// gtest prints std::string readably but not UString, so every comparison and label goes through
// this conversion to UTF-8.
std::string Utf8(const UString& s) {
  return Utf16ToUtf8Units(s);
}

// The lenient (non-strict), partial reading used by most tests, with no root for path evaluation;
// the error, when asked for, is written through the pointer.
TJsonPtr Parse(const UString& text, TJsonError* error = nullptr) {
  return ParseJson(text, false, true, {}, error);
}
}  // namespace

// Every row of the coercion table, and the check-in's own edge cases, read as member "v".
TEST(JsonReader, CoercionTable) {
  // Used as the clamped results: a double beyond the int64 range reads as kMax or kMin (1e20 and
  // -1e20), while a string beyond it reads as 0.
  const int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  // value is the JSON text of member "v", or nullptr for a member that is absent; the other three
  // fields are what ReadInteger, ReadBoolean and ReadString must return for it.
  struct Case {
    const char16_t* value;
    int64_t integer;
    bool boolean;
    const char16_t* text;
  } cases[] = {
      {nullptr, 0, false, u""},  // missing
      {u"null", 0, false, u"null"},
      {u"true", 1, true, u"true"},
      {u"false", 0, false, u"false"},
      // integers
      {u"3", 3, true, u"3"},
      {u"0", 0, false, u"0"},
      {u"1", 1, true, u"1"},
      {u"-12", -12, true, u"-12"},
      {u"9223372036854775807", kMax, true, u"9223372036854775807"},
      // currency: a "." and up to four fraction digits; rounding halves to even
      {u"2.5", 2, true, u"2.5"},
      {u"3.5", 4, true, u"3.5"},
      {u"-2.5", -2, true, u"-2.5"},
      {u"-3.5", -4, true, u"-3.5"},
      {u"1.5", 2, true, u"1.5"},
      {u"-0.5", 0, true, u"-0.5"},
      {u"2.5001", 3, true, u"2.5001"},
      {u"-1.0", -1, true, u"-1."},
      {u"2.0", 2, true, u"2."},
      {u"1.10", 1, true, u"1.1"},
      {u"0.25", 0, true, u"0.25"},
      {u"0.0001", 0, true, u"0.0001"},
      {u"0.0", 0, false, u"0"},
      {u"12.", 12, true, u"12."},
      // doubles: an exponent or a fifth fraction digit
      {u"1.23456", 1, true, u"1.23456"},
      {u"0.00001", 0, true, u"1e-05"},
      {u"2.5e0", 2, true, u"2.5"},
      {u"3.5E0", 4, true, u"3.5"},
      {u"-2.5e0", -2, true, u"-2.5"},
      {u"1e2", 100, true, u"100"},
      {u"0e0", 0, false, u"0"},
      {u"1e20", kMax, true, u"1e+20"},
      {u"-1e20", kMin, true, u"-1e+20"},
      {u"0.333333333333333333", 0, true, u"0.333333333333333"},
      // strings
      {u"\"12\"", 12, true, u"12"},
      {u"\" -7\"", -7, true, u" -7"},
      {u"\"-1\"", -1, true, u"-1"},
      {u"\"+5\"", 5, true, u"+5"},
      {u"\"$1F\"", 31, true, u"$1F"},
      {u"\"x1f\"", 31, true, u"x1f"},
      {u"\"X1F\"", 31, true, u"X1F"},
      {u"\"0x1F\"", 31, true, u"0x1F"},
      {u"\"-0X10\"", -16, true, u"-0X10"},
      {u"\"12 \"", 0, true, u"12 "},
      {u"\"1.5\"", 0, true, u"1.5"},
      {u"\"abc\"", 0, true, u"abc"},
      {u"\"\"", 0, false, u""},
      {u"\"0\"", 0, true, u"0"},
      {u"\"false\"", 0, true, u"false"},
      {u"\"$\"", 0, true, u"$"},
      {u"\"0x\"", 0, true, u"0x"},
      {u"\"- 5\"", 0, true, u"- 5"},
      {u"\"9223372036854775807\"", kMax, true, u"9223372036854775807"},
      {u"\"9223372036854775808\"", 0, true, u"9223372036854775808"},
      {u"\"-9223372036854775808\"", kMin, true, u"-9223372036854775808"},
      {u"\"-9223372036854775809\"", 0, true, u"-9223372036854775809"},
      {u"\"$7FFFFFFFFFFFFFFF\"", kMax, true, u"$7FFFFFFFFFFFFFFF"},
      {u"\"$8000000000000000\"", 0, true, u"$8000000000000000"},
      {u"\"-$8000000000000000\"", kMin, true, u"-$8000000000000000"},
      {u"\"say \\\"hi\\\"\"", 0, true, u"say \"hi\""},
      // containers
      {u"{}", 0, true, u"{}"},
      {u"[]", 0, true, u"[]"},
      {u"{\"a\":1}", 0, true, u"{\"a\":1}"},
      {u"[1,\"a/b\",null,2.50]", 0, true, u"[1,\"a\\/b\",null,2.5]"},
  };
  for (const auto& c : cases) {
    // The missing case still needs valid text, so it writes 0 as "v" and then reads the member
    // "absent" instead. For example, value "2.5" gives {"v":2.5}.
    UString text = u"{\"v\":" + UString(c.value ? c.value : u"0") + u"}";
    TJsonPtr root = ParseJson(text, false, true);
    ASSERT_TRUE(root) << Utf8(text);
    const char16_t* path = c.value ? u"v" : u"absent";
    std::string label = c.value ? Utf8(c.value) : "missing";
    // The three readers coerce the same node independently: "2.5" reads as integer 2 but boolean
    // true, while "0.0" reads as integer 0 and boolean false.
    EXPECT_EQ(root->ReadInteger(path), c.integer) << label;
    EXPECT_EQ(root->ReadBoolean(path), c.boolean) << label;
    EXPECT_EQ(Utf8(root->ReadString(path)), Utf8(c.text)) << label;
  }
}

// Shapes a check-in answer can take: with an empty data object, every expected field reads as
// none, "" or false rather than failing.
TEST(JsonReader, CheckInAnswers) {
  TJsonPtr root = Parse(u"{\"status\":-1,\"info\":\"x\",\"data\":{}}");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->ReadInteger(u"status"), -1);
  EXPECT_EQ(root->ReadString(u"info"), u"x");
  TJsonPtr data = root->ReadObject(u"data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Kind(), TJsonKind::Object);
  // ReadObject gives none for a missing member and ReadString gives "" for it; both must hold for
  // each field name.
  for (const char16_t* name : {u"newver", u"downloadurl", u"tipmsg", u"logo", u"logomd5"}) {
    EXPECT_FALSE(data->ReadObject(name));
    EXPECT_EQ(data->ReadString(name), u"");
  }
  EXPECT_FALSE(data->ReadBoolean(u"upgrade"));

  // A null data member is a null value, not none; nothing can be read from it.
  root = Parse(u"{\"status\":1,\"data\":null}");
  ASSERT_TRUE(root);
  data = root->ReadObject(u"data");
  ASSERT_TRUE(data);
  // ReadObject returns the null node itself, so the pointer is set and callers must check Kind,
  // not just the pointer, before treating data as an object.
  EXPECT_EQ(data->Kind(), TJsonKind::Null);
  EXPECT_FALSE(data->ReadObject(u"newver"));
  EXPECT_EQ(data->ReadString(u"newver"), u"");
  EXPECT_FALSE(data->ReadBoolean(u"upgrade"));

  // Plain text or a page is one string: no members.
  root = Parse(u"<html><body>502 Bad Gateway</body></html>\r\n");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Kind(), TJsonKind::String);
  // The leading "<" is not JSON, so the lenient reader takes the whole line as unquoted text; the
  // trailing CR LF is not part of the string.
  EXPECT_EQ(root->AsString(), u"<html><body>502 Bad Gateway</body></html>");
  // Readers on a string root yield their defaults instead of an error.
  EXPECT_EQ(root->ReadInteger(u"status"), 0);
  EXPECT_EQ(root->ReadString(u"info"), u"");
  EXPECT_FALSE(root->ReadObject(u"data"));
}

TEST(JsonReader, LeniencyExample) {
  // Shows single-quoted and unquoted names, a trailing comma inside and after the object, and a
  // block comment after the value, all accepted in lenient mode.
  TJsonPtr root = Parse(u"{'status':1, data:{upgrade:true,},} /* end */");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->ReadInteger(u"status"), 1);
  TJsonPtr data = root->ReadObject(u"data");
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->ReadBoolean(u"upgrade"));
}

TEST(JsonReader, TextAfterTheFirstValue) {
  const UString text = u"{\"status\":1} and then <b>anything</b> {\"status\":2}";
  // With partial set, reading stops after the first complete value, so status is 1 and the second
  // object is never reached.
  TJsonPtr root = ParseJson(text, false, true);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->ReadInteger(u"status"), 1);
  // Without partial the same text is refused; whitespace alone after the value is not text.
  TJsonError error{};
  EXPECT_FALSE(ParseJson(text, false, false, {}, &error));
  EXPECT_EQ(error, TJsonError::TextAfterValue);
  // Strict and not partial, yet trailing spaces and CR LF after the value still pass.
  EXPECT_TRUE(ParseJson(u"{\"status\":1} \r\n", true, false));
  // The text ends at its first NUL unit.
  EXPECT_TRUE(ParseJson(UString(u"[1]\0garbage", 11), true, false));
}

TEST(JsonReader, NestingLimit) {
  // Wraps inner in levels opening and closing brackets; nested(2, u"1") is "[[1]]".
  auto nested = [](int levels, const UString& inner) {
    return UString(static_cast<size_t>(levels), u'[') + inner + UString(static_cast<size_t>(levels), u']');
  };
  // Shared by the calls below; each failing call overwrites it, so the TooDeep check reads the
  // result of the 32-level call just before it.
  TJsonError error{};
  for (bool strict : {false, true}) {
    // The limit is the same in strict and lenient mode: 31 arrays around a scalar pass, and 32
    // fail.
    EXPECT_TRUE(ParseJson(nested(31, u"1"), strict, true, {}, &error)) << strict;
    EXPECT_FALSE(ParseJson(nested(32, u"1"), strict, true, {}, &error)) << strict;
    EXPECT_EQ(error, TJsonError::TooDeep);
    // The 32nd container may exist as long as it holds nothing.
    EXPECT_TRUE(ParseJson(nested(32, u""), strict, true)) << strict;
  }
  // Objects count toward the same limit: 31 prefixes of {"a": around a scalar pass, and a 32nd
  // object holding a member fails.
  UString objects;
  for (int i = 0; i < 31; ++i) objects += u"{\"a\":";
  EXPECT_TRUE(Parse(objects + u"1" + UString(31, u'}')));
  EXPECT_FALSE(Parse(objects + u"{\"a\":1}" + UString(31, u'}'), &error));
  EXPECT_EQ(error, TJsonError::TooDeep);
  // Far deeper text costs no stack: the parser does not recurse.
  EXPECT_FALSE(Parse(nested(1000000, u"1")));
  // A million opening brackets with no end must fail without a crash; the depth limit is reached
  // long before the text ends.
  EXPECT_FALSE(Parse(UString(1000000, u'[')));
}

// What the parser makes of each form: its compact text, or the error.
TEST(JsonReader, FormsAndErrors) {
  using E = TJsonError;
  // json is the expected compact text, or nullptr when parsing must fail; error is checked in both
  // cases, so a success must leave TJsonError::None.
  struct Case {
    const char* label;
    UString in;
    bool strict;
    const char16_t* json;
    E error;
  } cases[] = {
      {"single quotes", u"'it''s'", false, u"\"it\"", E::None},
      {"escapes", u"\"\\b\\t\\n\\f\\r\\\"\\'\\\\\\/\\q\"", false, u"\"\b\t\n\f\r\\\"'\\\\\\/q\"", E::None},
      {"\\u and \\x escapes", u"\"\\u4e2D\\x41\\x7a\"", false, u"\"\u4E2DAz\"", E::None},
      {"\\u with three hex digits", u"\"\\u00Fx\"", false, nullptr, E::BadString},
      {"\\x with one hex digit", u"\"\\x4g\"", false, nullptr, E::BadString},
      {"\\u cut off", u"\"\\u00", false, nullptr, E::UnexpectedEnd},
      {"control characters kept", u"\"a\tb\nc\"", true, u"\"a\tb\nc\"", E::None},
      {"open string", u"\"abc", false, nullptr, E::UnexpectedEnd},
      {"True is text", u"[True,NULL,nul]", false, u"[\"True\",\"NULL\",\"nul\"]", E::None},
      {"truex is text", u"[truex,true_,true.,nullA]", false, u"[\"truex\",\"true_\",\"true.\",\"nullA\"]",
       E::None},
      {"literal then digit", u"[true1]", false, nullptr, E::BadArraySeparator},
      {"literals", u"[true,false,null]", true, u"[true,false,null]", E::None},
      {"True strict", u"True", true, nullptr, E::BadString},
      {"plus starts text", u"[+1]", false, u"[\"+1\"]", E::None},
      {"unquoted at root", u"  hello world \t \r\n", false, u"\"hello world \t\"", E::None},
      {"unquoted strict", u"hello", true, nullptr, E::BadString},
      {"empty text", u"", false, u"\"\"", E::None},
      {"empty text strict", u"", true, nullptr, E::BadString},
      {"unquoted with escape", u"[a\\,b,c d ]", false, u"[\"a,b\",\"c d\"]", E::None},
      {"unquoted bad escape", u"abc\\u12", false, nullptr, E::UnexpectedEnd},
      {"trailing commas", u"[1,2,]", true, u"[1,2]", E::None},
      {"empty element", u"[,]", false, u"[\"\"]", E::None},
      {"unquoted names with spaces", u"{a b:1}", false, u"{\"a b\":1}", E::None},
      {"bad array separator", u"[1 2]", false, nullptr, E::BadArraySeparator},
      {"missing colon", u"{\"a\" 1}", false, nullptr, E::MissingColon},
      {"bad member separator", u"{\"a\":1 \"b\":2}", false, nullptr, E::BadMemberSeparator},
      {"bad member name", u"{:1}", false, nullptr, E::BadMemberName},
      {"open array", u"[1,", false, nullptr, E::UnexpectedEnd},
      {"open object", u"{\"a\":", false, nullptr, E::UnexpectedEnd},
      {"block comment", u"/* c */ [/**/1 /* x */]", true, u"[1]", E::None},
      {"comment closed by two stars stays open", u"/* c **/ 1", false, nullptr, E::UnexpectedEnd},
      {"three stars close", u"/* c ***/ 1", false, u"1", E::None},
      {"line comment", u"// c\n{// d\n\"a\"//e\n://f\n1}", false, u"{\"a\":1}", E::None},
      {"line comment to the end", u"// only", false, nullptr, E::UnexpectedEnd},
      {"bad comment start", u"/x", false, nullptr, E::BadCommentStart},
      {"parenthesis skipped", u"(1)", false, u"1", E::None},
      {"whitespace BS FF", u"\b\f[\b1\f]", true, u"[1]", E::None},
      {"NUL escaped in text", u"\"\\u0000x\"", false, u"\"\\u0000x\"", E::None},
      {"non-ASCII as it is", u"[\"\u00E9\u4E2D\"]", false, u"[\"\u00E9\u4E2D\"]", E::None},
      {"number kinds", u"[1,-0,1.5,1.0001,1.00001,1e2,-2E-1]", true, u"[1,0,1.5,1.0001,1.00001,100,-0.2]",
       E::None},
  };
  for (const auto& c : cases) {
    TJsonError error{};
    // Every case is read with partial set and no root, so only strict varies between rows.
    TJsonPtr v = ParseJson(c.in, c.strict, true, {}, &error);
    EXPECT_EQ(error, c.error) << c.label;
    if (c.json) {
      ASSERT_TRUE(v) << c.label;
      EXPECT_EQ(Utf8(v->ToJsonText()), Utf8(c.json)) << c.label;
    } else {
      EXPECT_FALSE(v) << c.label;
    }
  }
}

// Currency stores the value times 10000 as an integer: 1.5 is 15000 and 1.2345 is 12345. A fifth
// fraction digit or an exponent makes a Double instead, with 1E400 becoming infinity and 1e-400
// becoming 0.
TEST(JsonReader, NumberKinds) {
  struct Case {
    const char16_t* in;
    TJsonKind kind;
    int64_t integer;
    double real;
  } cases[] = {
      {u"12", TJsonKind::Integer, 12, 0},
      {u"-7", TJsonKind::Integer, -7, 0},
      {u"1.5", TJsonKind::Currency, 15000, 0},
      {u"-0.5", TJsonKind::Currency, -5000, 0},
      {u"1.", TJsonKind::Currency, 10000, 0},
      {u"1.2345", TJsonKind::Currency, 12345, 0},
      {u"1.23456", TJsonKind::Double, 0, 1.23456},
      {u"5e-1", TJsonKind::Double, 0, 0.5},
      {u"1E400", TJsonKind::Double, 0, std::numeric_limits<double>::infinity()},
      {u"1e-400", TJsonKind::Double, 0, 0.0},
  };
  for (const auto& c : cases) {
    // Strict and not partial: every row is standard JSON with nothing after it.
    TJsonPtr v = ParseJson(c.in, true, false);
    ASSERT_TRUE(v) << Utf8(c.in);
    EXPECT_EQ(v->Kind(), c.kind) << Utf8(c.in);
    // Integer and Currency are both compared through AsInteger, so a Currency is checked by its
    // scaled value.
    if (c.kind == TJsonKind::Double)
      EXPECT_EQ(v->AsDouble(), c.real) << Utf8(c.in);
    else
      EXPECT_EQ(v->AsInteger(), c.integer) << Utf8(c.in);
  }
}

TEST(JsonReader, DuplicateNamesKeepTheLaterValue) {
  TJsonPtr root = Parse(u"{\"a\":1,\"b\":2,'a':\"late\"}");
  ASSERT_TRUE(root);
  // Two members, not three: the second "a" replaces the first even though its quotes differ.
  EXPECT_EQ(root->Members()->Count(), 2u);
  EXPECT_EQ(root->ReadString(u"a"), u"late");
}

TEST(JsonReader, MemberHashAndIterationOrder) {
  // These three expectations fit h = h * 129 + unit + 0x9E370001, starting from 0. For "a" (0x61)
  // that is 0x9E370001 + 0x61 = 0x9E370062, and "ab" applies the step once more with 0x62.
  EXPECT_EQ(JsonNameHash(u""), 0u);
  EXPECT_EQ(JsonNameHash(u"a"), 0x9E370062u);
  EXPECT_EQ(JsonNameHash(u"ab"), 0x9E370062u * 129u + 0x62u + 0x9E370001u);

  // Larger hashes come first, whatever the order in the text.
  std::vector<UString> names = {u"status", u"info", u"data",    u"newver",  u"downloadurl",
                                u"tipmsg", u"logo", u"logomd5", u"upgrade", u"nowuse",
                                u"a",      u"b",    u"z"};
  // Every member is followed by a comma, including the last; the lenient reader accepts the
  // trailing one.
  UString text = u"{";
  for (const auto& n : names) text += u"\"" + n + u"\":0,";
  text += u"}";
  TJsonPtr root = Parse(text);
  ASSERT_TRUE(root);
  std::vector<UString> seen;
  // ForEach visits members in stored order, so seen records that order directly.
  root->Members()->ForEach([&](const UString& name, const TJsonPtr&) { seen.push_back(name); });
  std::vector<UString> expected = names;
  std::sort(expected.begin(), expected.end(),
            [](const UString& x, const UString& y) { return JsonNameHash(x) > JsonNameHash(y); });
  EXPECT_EQ(seen, expected);

  // Equal hashes (97*129+226 == 98*129+97) come in ascending name order.
  const UString first = u"a\u00E2", second = u"ba";
  // This guards the test's premise: the tie order below means nothing unless the two hashes really
  // are equal.
  ASSERT_EQ(JsonNameHash(first), JsonNameHash(second));
  root = Parse(u"{\"ba\":2,\"a\u00E2\":1}");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->ToJsonText(), u"{\"a\u00E2\":1,\"ba\":2}");
  // Both names are still found separately despite sharing a hash.
  EXPECT_EQ(root->ReadInteger(first), 1);
  EXPECT_EQ(root->ReadInteger(second), 2);
}

// 5000 members force the table to grow several times. Every seventh member is then put again with
// a negated value, which must replace it rather than add one.
TEST(JsonReader, ManyMembersStayFindableAndOrdered) {
  TJsonPtr object = TJsonValue::NewObject();
  for (int i = 0; i < 5000; ++i)
    object->Put(u"m" + AsciiToUtf16(std::to_string(i)), TJsonValue::NewInteger(i));
  for (int i = 0; i < 5000; i += 7)
    object->Put(u"m" + AsciiToUtf16(std::to_string(i)), TJsonValue::NewInteger(-i));
  ASSERT_EQ(object->Members()->Count(), 5000u);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(object->ReadInteger(u"m" + AsciiToUtf16(std::to_string(i))), i % 7 ? i : -i) << i;
  // Starting at the largest hash lets the first member pass; after that each hash must not exceed
  // the previous one, so descending order survives growth and replacement.
  uint32_t last = 0xFFFFFFFFu;
  size_t count = 0;
  object->Members()->ForEach([&](const UString& name, const TJsonPtr&) {
    EXPECT_LE(JsonNameHash(name), last) << Utf8(name);
    last = JsonNameHash(name);
    ++count;
  });
  EXPECT_EQ(count, 5000u);
}

TEST(JsonReader, JsonTextEscapesCyclesAndMethods) {
  TJsonPtr v = Parse(u"[\"q\\\"b\\\\s\\/n\\u0000t\\tc\\u0001\"]");
  ASSERT_TRUE(v);
  // The writer escapes the quote, backslash, slash and NUL, but writes the tab and the 0x01 unit
  // raw.
  EXPECT_EQ(v->ToJsonText(), UString(u"[\"q\\\"b\\\\s\\/n\\u0000t\tc\u0001\"]"));

  // A cycle built by hand is cut where it leads back; methods are left out; a missing
  // member value is written as null.
  TJsonPtr list = TJsonValue::NewArray();
  TJsonPtr object = TJsonValue::NewObject();
  list->Append(TJsonValue::NewInteger(1));
  // The list now holds itself, and the object below holds both the list and itself, so every path
  // through them leads back.
  list->Append(list);
  list->Append(object);
  list->Append(TJsonValue::NewMethod([](const TJsonPtr&) { return TJsonPtr(); }));
  object->Put(u"back", list);
  object->Put(u"self", object);
  object->Put(u"none", TJsonPtr());
  object->Put(u"call", TJsonValue::NewMethod([](const TJsonPtr& a) { return a; }));
  // Traced from the list: 1 is written, the list itself is cut, and the object is written with
  // "back" and "self" cut because they lead back. The method element is dropped, leaving
  // [1,{"none":null}].
  EXPECT_EQ(list->ToJsonText(), u"[1,{\"none\":null}]");
  // From the object: "back" writes the list as [1], because the list's self-reference and its
  // element leading back to the object are both cut, and the method is dropped.
  EXPECT_EQ(object->ToJsonText(), u"{\"none\":null,\"back\":[1]}");  // "none" hashes larger
  EXPECT_EQ(object->ToText(), object->ToJsonText());
  // An object coerces to true, as {} does in the coercion table.
  EXPECT_TRUE(object->ToBoolean());
  // Emptying both containers removes the links that form the cycles.
  list->Clear();
  object->Clear();
}

TEST(JsonReader, NumbersIgnoreTheLocale) {
  // A locale with a decimal comma, where the machine has one: reading and writing numbers
  // must not change with it.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "German_Germany.1252", "French"})
    if (std::setlocale(LC_ALL, name)) break;
  // Parsed while the decimal-comma locale is active, so both reading and writing below run under
  // it.
  TJsonPtr v = ParseJson(u"[0.5e0,1.25,-0.123456,1e300]", true, false);
  // The text is written before the locale is restored so that writing is also tested under it.
  UString text = v ? v->ToJsonText() : UString();
  // Restored before any ASSERT, because a failing ASSERT returns early and would leave the locale
  // set for later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(v);
  EXPECT_EQ(text, u"[0.5,1.25,-0.123456,1e+300]");
  // The double itself must be exactly 0.5; a reader that used the locale could stop at the dot or
  // misread it.
  EXPECT_EQ((*v->Items())[0]->AsDouble(), 0.5);
}
