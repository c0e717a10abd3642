// The stand-in engine's HTML reader: the tree a browser would build, entities, titles and the
// visible text.
#include <gtest/gtest.h>

#include "eHtml.h"

using namespace velmora;

namespace {

// The tree as text: element names with their children in brackets, text in quotes.
std::string Shape(const THtmlNode& n) {
  // Text nodes print as quoted text with every non-ASCII unit as '?'. Elements print their name,
  // then their children in parentheses, recursively. Example: a BODY holding a P with text x gives
  // BODY(P("x")).
  std::string out;
  if (n.Kind == THtmlNodeKind::Text) {
    out += '"';
    for (char16_t c : n.Text) out += c < 128 ? char(c) : '?';
    return out + '"';
  }
  // Each UTF-16 unit of the name is cast straight to char, so only ASCII names print as written.
  for (char16_t c : n.Name) out += char(c);
  if (!n.Children.empty()) {
    out += '(';
    // A space goes before every child except the first.
    for (size_t i = 0; i < n.Children.size(); ++i) out += (i ? " " : "") + Shape(*n.Children[i]);
    out += ')';
  }
  return out;
}

// Uses the same per-unit mapping as the text branch of Shape; it is used for failure labels and
// name paths.
std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

}  // namespace

// Each source is parsed and its whole tree is compared as one Shape string, so any extra, missing
// or misplaced node fails the case. Expected names are upper case even where the source is lower
// or mixed case.
TEST(EngineHtml, BuildsTheTreeABrowserBuilds) {
  struct Case {
    const char* label;
    std::u16string source;
    std::string shape;
  } cases[] = {
      {"empty page still has html, head and body", u"", "#document(HTML(HEAD BODY))"},
      {"bare text goes into the body", u"hi", "#document(HTML(HEAD BODY(\"hi\")))"},
      {"title into head, rest into body", u"<title>T</title><p>x</p>",
       "#document(HTML(HEAD(TITLE(\"T\")) BODY(P(\"x\"))))"},
      {"full document, upper-case names",
       u"<!DOCTYPE html><HTML><head></head><Body><a href=x>l</a></body></html>",
       "#document(HTML(HEAD BODY(A(\"l\"))))"},
      {"a new paragraph closes the open one", u"<p>a<p>b", "#document(HTML(HEAD BODY(P(\"a\") P(\"b\"))))"},
      {"void elements take no children", u"a<br>b<img src=i>c",
       "#document(HTML(HEAD BODY(\"a\" BR \"b\" IMG \"c\")))"},
      {"stray end tag ignored", u"<div>a</span>b</div>", "#document(HTML(HEAD BODY(DIV(\"ab\"))))"},
      {"unclosed elements end with the page", u"<div><a href=x>t",
       "#document(HTML(HEAD BODY(DIV(A(\"t\")))))"},
      {"script text kept raw, not parsed", u"<script>if (a<b) x='</p>';</script>",
       "#document(HTML(HEAD(SCRIPT(\"if (a<b) x='</p>';\")) BODY))"},
      {"comments dropped", u"a<!-- <p>no</p> -->b", "#document(HTML(HEAD BODY(\"ab\")))"},
      {"a lone < is text", u"1 < 2", "#document(HTML(HEAD BODY(\"1 < 2\")))"},
      {"table cells close each other", u"<table><tr><td>1<td>2<tr><td>3</table>",
       "#document(HTML(HEAD BODY(TABLE(TR(TD(\"1\") TD(\"2\")) TR(TD(\"3\"))))))"},
      {"iframe is an element", u"<iframe src=\"/f\" name=n></iframe>", "#document(HTML(HEAD BODY(IFRAME)))"},
  };
  for (const auto& c : cases) {
    auto doc = ParseHtml(c.source);
    EXPECT_EQ(Shape(*doc), c.shape) << c.label;
  }
}

// Walks Parent links from A up to the document, prepending each name, so the string reads root
// first; the loop stops at the node whose Parent is null. Attr returns a pointer, null for an
// absent attribute.
TEST(EngineHtml, ParentsLeadToTheDocument) {
  auto doc = ParseHtml(u"<p><a href='/x' target=_blank>go</a></p>");
  THtmlNode* a = FindElement(*doc, u"A");
  ASSERT_NE(a, nullptr);
  std::string path;
  for (THtmlNode* n = a; n; n = n->Parent) path = "<" + Ascii(n->Name) + ">" + path;
  EXPECT_EQ(path, "<#document><HTML><BODY><P><A>");
  ASSERT_NE(a->Attr(u"href"), nullptr);
  EXPECT_EQ(*a->Attr(u"href"), u"/x");
  EXPECT_EQ(*a->Attr(u"target"), u"_blank");
  EXPECT_EQ(a->Attr(u"title"), nullptr);
}

// Named, decimal and hex references decode; a code point above U+FFFF becomes a surrogate pair,
// and a lone surrogate value becomes U+FFFD. Unknown names, a bare ampersand, a missing semicolon
// and empty numbers stay as written.
TEST(EngineHtml, Entities) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"a &lt; b &amp;&amp; c &gt; d", u"a < b && c > d"},
      {u"&quot;q&quot; &apos;", u"\"q\" '"},
      {u"&#65;&#x42;&#X43;", u"ABC"},
      {u"&#x1F600;", u"\xD83D\xDE00"},
      {u"&#xD800;", u"\xFFFD"},
      {u"&nosuch; & &amp", u"&nosuch; & &amp"},
      {u"&#;&#x;", u"&#;&#x;"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeEntities(c.in), c.out) << Ascii(c.in);
  // Attribute values are decoded as well as text.
  auto doc = ParseHtml(u"<a title=\"x &amp; y\">&lt;b&gt;</a>");
  EXPECT_EQ(*FindElement(*doc, u"A")->Attr(u"title"), u"x & y");
}

// In the title, whitespace runs collapse to one space and the ends are trimmed. Visible text
// leaves out style and script content and puts headings, paragraphs and br on separate lines. Pre
// keeps its spacing, and table cells are joined by tabs with each row on its own line.
TEST(EngineHtml, TitleAndVisibleText) {
  auto doc = ParseHtml(
      u"<html><head><title>  My \n Page </title><style>p{}</style></head><body>"
      u"<h1>Head</h1><p>one   two\nthree</p><pre>  keep\n   this</pre>"
      u"<table><tr><td>a</td><td>b</td></tr></table>x<br>y<script>z()</script></body></html>");
  EXPECT_EQ(DocumentTitle(*doc), u"My Page");
  EXPECT_EQ(VisibleText(*doc), u"Head\none two three\n  keep\n   this\na\tb\nx\ny");
  EXPECT_EQ(DocumentTitle(*ParseHtml(u"<p>no title</p>")), u"");
}

// The listing page is an empty skeleton followed by scripts placed after the closing html tag.
// ApplyListingScripts takes the title from start's argument and adds one table row per addRow
// call. Each link is the given base joined with the second argument; rows flagged 1 other than
// ".." get a trailing slash.
TEST(EngineHtml, ListingScriptsBuildTheRows) {
  const std::u16string page =
      u"<html><head><title id=\"title\"></title><script>function start(l){} function "
      u"addRow(){}</script></head>"
      u"<body><h1 id=\"header\"></h1><div id=\"parentDirText\"></div><table id=\"table\">"
      u"<tr class=\"header\"><td></td><td></td><td></td></tr></table></body></html>\r\n"
      u"<script>start(\"c:\\\\dir\\\\\");</script>\r\n"
      u"<script>addRow(\"..\",\"..\",1,\"0 B\",\"d0\");</script>\r\n"
      u"<script>addRow(\"sub\",\"sub\",1,\"0 B\",\"d1\");</script>\r\n"
      u"<script>addRow(\"a \\\"q\\\".txt\",\"a%20%22q%22.txt\",0,\"1.5 kB\",\"d2\");</script>\r\n"
      u"<script>addRow(\"\\u4E2D.txt\",\"%E4%B8%AD.txt\",0,\"3 B\",\"d3\");</script>\r\n";
  auto doc = ParseHtml(page);
  ApplyListingScripts(*doc, u"dcef://c/dir");
  EXPECT_EQ(DocumentTitle(*doc), u"Index of c:\\dir\\");
  std::vector<std::u16string> hrefs;
  for (THtmlNode* a : FindElements(*doc, u"A")) hrefs.push_back(*a->Attr(u"href"));
  EXPECT_EQ(hrefs,
            (std::vector<std::u16string>{u"dcef://c/dir/..", u"dcef://c/dir/sub/",
                                         u"dcef://c/dir/a%20%22q%22.txt", u"dcef://c/dir/%E4%B8%AD.txt"}));
  std::u16string text = VisibleText(*FindElement(*doc, u"TABLE"));
  EXPECT_EQ(text,
            u"Name\tSize\tLast Modified\n[Parent directory]\t\t\n"
            u"sub/\t\td1\na \"q\".txt\t1.5 kB\td2\n\u4E2D.txt\t3 B\td3");

  // A page with other scripts, or calls of other shapes, is left alone.
  auto other = ParseHtml(
      u"<title>T</title><table id=table></table><script>start(x);</script>"
      u"<script>addRow(\"a\",\"a\",0,\"1\");</script>");
  // start with a non-string argument and addRow with four arguments instead of five match neither
  // expected shape, so both the title and the table stay as parsed.
  ApplyListingScripts(*other, u"http://h/");
  EXPECT_EQ(DocumentTitle(*other), u"T");
  EXPECT_TRUE(FindElements(*other, u"A").empty());
}
