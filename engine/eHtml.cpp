// The stand-in engine's HTML reader: a forgiving tokenizer and a tree builder that supplies
// HTML, HEAD and BODY the way browsers do, so DOM paths look like a real engine's.
#include "eHtml.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace velmora {
namespace {

// White space as HTML tokenizing counts it; used to skip between attributes, to spot blank text
// and to collapse runs in text output.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Characters accepted in a tag name; a '<' followed by anything else stays text. Attribute names
// are read by a looser rule in ParseHtml.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u':';
}

// ASCII-only case change: other letters pass unchanged, so names match without regard to case only
// in ASCII.
char16_t Upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
char16_t Lower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = Upper(c);
  return r;
}
std::u16string ToLower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = Lower(c);
  return r;
}

// A void element is never pushed on the open stack, even without "/>", so what follows it goes to
// its parent.
bool IsVoidElement(std::u16string_view n) {
  static const char16_t* const kVoid[] = {u"BR",   u"IMG", u"HR",    u"META",  u"LINK",   u"INPUT", u"AREA",
                                          u"BASE", u"COL", u"EMBED", u"PARAM", u"SOURCE", u"TRACK", u"WBR"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char16_t* v) { return n == v; });
}

// Elements that go into HEAD instead of BODY when they come before any body content (see
// CurrentFor).
bool IsHeadElement(std::u16string_view n) {
  return n == u"TITLE" || n == u"META" || n == u"LINK" || n == u"STYLE" || n == u"BASE" || n == u"SCRIPT";
}

// Elements whose content is text up to their own end tag.
bool IsRawTextElement(std::u16string_view n) {
  return n == u"SCRIPT" || n == u"STYLE";
}
// Read like raw text up to their own end tag, but with entities decoded.
bool IsEscapableRawText(std::u16string_view n) {
  return n == u"TITLE" || n == u"TEXTAREA";
}

// An open P (or LI, TD ...) ends when a block of the listed kinds starts, as in HTML.
bool ClosesParagraph(std::u16string_view n) {
  // TD, TH and TR do not close a P; BR is in the block list only for text output. Example:
  // "<p>a<div>" closes the P, so the DIV becomes its sibling.
  return IsBlockElement(n) && n != u"BR" && n != u"TD" && n != u"TH" && n != u"TR";
}

// Zero, values above U+10FFFF and surrogate values become U+FFFD. Example: U+1F600 gives 0xF600
// after the subtraction, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 +
// 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out += char16_t(0xFFFD);
  } else if (cp >= 0x10000) {
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  } else {
    out += char16_t(cp);
  }
}

// Takes tokens from ParseHtml and builds the tree under one Document node. HTML, HEAD and BODY are
// each made at most once, on demand, and kept out of FOpen, so repeated tags for them never nest.
class TTreeBuilder {
 public:
  TTreeBuilder() : FDoc(std::make_unique<THtmlNode>()) {
    FDoc->Kind = THtmlNodeKind::Document;
    FDoc->Name = u"#document";
  }

  void StartTag(std::u16string name, std::vector<std::pair<std::u16string, std::u16string>> attrs,
                bool selfClosing) {
    // A repeated HTML or BODY tag only adds attributes the element lacks; HEAD just makes sure the
    // element exists.
    if (name == u"HTML") {
      MergeAttrs(Html(), attrs);
      return;
    }
    if (name == u"HEAD") {
      Head();
      return;
    }
    if (name == u"BODY") {
      MergeAttrs(Body(), attrs);
      return;
    }
    THtmlNode* parent = CurrentFor(name);
    if (ClosesParagraph(name)) CloseOpen(u"P");
    if (name == u"LI") CloseOpen(u"LI");
    // A new cell closes the previous cell of its row but looks no further out than a TR or TABLE,
    // so an inner table's cells never close an outer table's cell.
    if (name == u"TD" || name == u"TH") CloseWithin({u"TD", u"TH"}, {u"TR", u"TABLE"});
    if (name == u"TR") CloseWithin({u"TR"}, {u"TABLE"});
    // Looked up again because the closes above may have popped the element that was current.
    parent = CurrentFor(name);
    auto node = std::make_unique<THtmlNode>();
    node->Name = std::move(name);
    node->Attrs = std::move(attrs);
    THtmlNode* added = parent->Append(std::move(node));
    // "/>" on a non-void element also leaves it unopened, so in "<div/>x" the text goes beside the
    // DIV, not inside it.
    if (!selfClosing && !IsVoidElement(added->Name)) FOpen.push_back(added);
  }

  void EndTag(const std::u16string& name) {
    // These end tags never pop anything; </head> only stops later head-only elements from going
    // into HEAD.
    if (name == u"HTML" || name == u"BODY" || name == u"HEAD") {
      if (name == u"HEAD") FHeadDone = true;
      return;
    }
    // Pop up to the matching open element; an end tag without one is ignored.
    for (size_t i = FOpen.size(); i-- > 0;) {
      if (FOpen[i]->Name == name) {
        FOpen.resize(i);
        return;
      }
    }
  }

  void Text(std::u16string text) {
    if (text.empty()) return;
    bool blank = std::all_of(text.begin(), text.end(), IsSpace);
    THtmlNode* parent;
    // Text before any open element and before BODY is dropped if blank; otherwise it creates BODY,
    // which also ends the head.
    if (FOpen.empty() && !FBody) {
      if (blank) return;  // white space between head elements belongs nowhere
      parent = Body();
    } else {
      parent = FOpen.empty() ? Body() : FOpen.back();
    }
    // Adjacent text runs merge into one node, for example text split by a comment.
    if (!parent->Children.empty() && parent->Children.back()->Kind == THtmlNodeKind::Text) {
      parent->Children.back()->Text += text;
      return;
    }
    auto node = std::make_unique<THtmlNode>();
    node->Kind = THtmlNodeKind::Text;
    node->Name = u"#text";
    node->Text = std::move(text);
    parent->Append(std::move(node));
  }

  // Content of SCRIPT/STYLE/TITLE/TEXTAREA goes straight into the element just opened.
  void RawText(std::u16string text) {
    // Called right after StartTag pushed the raw-text element, so FOpen.back() is that element;
    // empty content adds no node.
    if (FOpen.empty() || text.empty()) return;
    auto node = std::make_unique<THtmlNode>();
    node->Kind = THtmlNodeKind::Text;
    node->Name = u"#text";
    node->Text = std::move(text);
    FOpen.back()->Append(std::move(node));
  }

  void CloseCurrent() {
    if (!FOpen.empty()) FOpen.pop_back();
  }

  std::unique_ptr<THtmlNode> Finish() {
    // Makes sure BODY exists, so even empty input yields HTML, HEAD and BODY; the tree is moved
    // out, so a builder serves one parse only.
    Body();
    return std::move(FDoc);
  }

 private:
  THtmlNode* Html() {
    if (!FHtml) {
      auto node = std::make_unique<THtmlNode>();
      node->Name = u"HTML";
      FHtml = FDoc->Append(std::move(node));
    }
    return FHtml;
  }
  THtmlNode* Head() {
    if (!FHead) {
      auto node = std::make_unique<THtmlNode>();
      node->Name = u"HEAD";
      FHead = Html()->Append(std::move(node));
    }
    return FHead;
  }
  THtmlNode* Body() {
    if (!FBody) {
      // HEAD is made first so it precedes BODY among HTML's children, and the head counts as done
      // from here on.
      Head();
      FHeadDone = true;
      auto node = std::make_unique<THtmlNode>();
      node->Name = u"BODY";
      FBody = Html()->Append(std::move(node));
    }
    return FBody;
  }
  static void MergeAttrs(THtmlNode* node, std::vector<std::pair<std::u16string, std::u16string>>& attrs) {
    // An attribute already present keeps its value; the vector's pairs are moved from.
    for (auto& a : attrs)
      if (!node->Attr(a.first)) node->Attrs.push_back(std::move(a));
  }
  // Where a new element goes: head-only elements before the body go into HEAD.
  THtmlNode* CurrentFor(const std::u16string& name) {
    if (!FOpen.empty()) return FOpen.back();
    // Once BODY exists or </head> was seen, head-only elements such as TITLE go into the body.
    if (!FBody && !FHeadDone && IsHeadElement(name)) return Head();
    return Body();
  }
  // Closes the innermost open element named in names (and everything inside it), looking no
  // further out than the nearest element named in limits.
  void CloseWithin(std::initializer_list<std::u16string_view> names,
                   std::initializer_list<std::u16string_view> limits) {
    // Example: with [TABLE, TR, TD, B] open and a new TD, the scan passes B, finds TD at index 2
    // and leaves [TABLE, TR].
    for (size_t i = FOpen.size(); i-- > 0;) {
      for (auto n : names)
        if (FOpen[i]->Name == n) {
          FOpen.resize(i);
          return;
        }
      for (auto l : limits)
        if (FOpen[i]->Name == l) return;
    }
  }
  void CloseOpen(std::u16string_view name) {
    // Only the innermost open element of that name, and only if no table cell lies between.
    for (size_t i = FOpen.size(); i-- > 0;) {
      if (FOpen[i]->Name == name) {
        FOpen.resize(i);
        return;
      }
      // DIV also stops the search: with [P, DIV] open, a new block leaves the P open.
      if (FOpen[i]->Name == u"TABLE" || FOpen[i]->Name == u"TD" || FOpen[i]->Name == u"DIV") return;
    }
  }

  std::unique_ptr<THtmlNode> FDoc;
  THtmlNode* FHtml = nullptr;
  THtmlNode* FHead = nullptr;
  THtmlNode* FBody = nullptr;
  bool FHeadDone = false;
  // Raw pointers into FDoc's tree; nodes are never removed, so they stay valid until Finish moves
  // the tree out.
  std::vector<THtmlNode*> FOpen;  // open elements below HTML/HEAD/BODY
};

// Finds the end tag "</name" (any case) from pos; returns npos when there is none.
size_t FindEndTag(std::u16string_view src, size_t pos, std::u16string_view lowerName) {
  for (size_t i = src.find(u"</", pos); i != std::u16string_view::npos; i = src.find(u"</", i + 2)) {
    // A "</" too near the end to hold the name means no later one can either, so the search ends.
    if (i + 2 + lowerName.size() > src.size()) return std::u16string_view::npos;
    if (ToLower(src.substr(i + 2, lowerName.size())) == lowerName) {
      size_t after = i + 2 + lowerName.size();
      // The name must be followed by '>', white space or the end, so "</scripts" does not end a
      // SCRIPT.
      if (after == src.size() || src[after] == u'>' || IsSpace(src[after])) return i;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

const std::u16string* THtmlNode::Attr(std::u16string_view name) const {
  // Duplicate attributes are all kept in Attrs; the first match wins.
  for (const auto& a : Attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}

THtmlNode* THtmlNode::Append(std::unique_ptr<THtmlNode> child) {
  child->Parent = this;
  // The returned pointer stays valid when Children grows, since each node lives in its own
  // unique_ptr.
  Children.push_back(std::move(child));
  return Children.back().get();
}

bool IsBlockElement(std::u16string_view n) {
  static const char16_t* const kBlock[] = {
      u"P",      u"DIV",   u"H1", u"H2",    u"H3", u"H4",     u"H5",      u"H6",         u"PRE",
      u"UL",     u"OL",    u"LI", u"TABLE", u"TR", u"BR",     u"HR",      u"BLOCKQUOTE", u"FORM",
      u"IFRAME", u"TITLE", u"DL", u"DT",    u"DD", u"CENTER", u"ADDRESS", u"TD",         u"TH"};
  return std::any_of(std::begin(kBlock), std::end(kBlock), [&](const char16_t* v) { return n == v; });
}

std::u16string DecodeEntities(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
      continue;
    }
    size_t semi = text.find(u';', i);
    // An '&' with no ';' within ten characters is kept literally; "&amp;" has its ';' four
    // characters on.
    if (semi == std::u16string_view::npos || semi - i > 10) {
      out += text[i];
      continue;
    }
    std::u16string_view ent = text.substr(i + 1, semi - i - 1);
    bool ok = true;
    if (ent == u"lt")
      out += u'<';
    else if (ent == u"gt")
      out += u'>';
    else if (ent == u"amp")
      out += u'&';
    else if (ent == u"quot")
      out += u'"';
    else if (ent == u"apos")
      out += u'\'';
    else if (ent == u"nbsp")
      out += char16_t(0xA0);
    else if (ent.size() >= 2 && ent[0] == u'#') {
      bool hex = ent[1] == u'x' || ent[1] == u'X';
      uint32_t cp = 0;
      size_t start = hex ? 2 : 1;
      // "&#;" and "&#x;" have no digits and stay literal.
      ok = start < ent.size();
      for (size_t k = start; ok && k < ent.size(); ++k) {
        char16_t c = ent[k];
        int d = (c >= u'0' && c <= u'9')          ? c - u'0'
                : (hex && c >= u'a' && c <= u'f') ? c - u'a' + 10
                : (hex && c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                  : -1;
        if (d < 0)
          ok = false;
        else
          cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + d, 0x110000);
      }
      if (ok) AppendUtf16(out, cp);
    } else {
      ok = false;
    }
    // On success the scan jumps to the ';'; otherwise only the '&' is copied and scanning resumes
    // after it, so "&foo;" comes out unchanged.
    if (ok)
      i = semi;
    else
      out += text[i];
  }
  return out;
}

// One pass over the source: text is gathered and, entity-decoded, flushed to the builder before
// each tag, comment or declaration.
std::unique_ptr<THtmlNode> ParseHtml(std::u16string_view src) {
  TTreeBuilder tree;
  size_t i = 0;
  std::u16string text;
  auto flushText = [&] {
    if (!text.empty()) tree.Text(DecodeEntities(text));
    text.clear();
  };
  while (i < src.size()) {
    char16_t c = src[i];
    // A '<' that is the last character is text.
    if (c != u'<' || i + 1 >= src.size()) {
      text += c;
      ++i;
      continue;
    }
    char16_t n = src[i + 1];
    if (src.substr(i, 4) == u"<!--") {
      flushText();
      size_t end = src.find(u"-->", i + 4);
      // A comment without "-->" swallows the rest of the input.
      i = end == std::u16string_view::npos ? src.size() : end + 3;
      continue;
    }
    if (n == u'!' || n == u'?') {  // doctype, processing instruction
      flushText();
      size_t end = src.find(u'>', i);
      i = end == std::u16string_view::npos ? src.size() : end + 1;
      continue;
    }
    bool isEnd = n == u'/';
    size_t p = i + (isEnd ? 2 : 1);
    size_t nameStart = p;
    while (p < src.size() && IsNameChar(src[p])) ++p;
    if (p == nameStart) {  // "<" not starting a tag is text
      text += c;
      ++i;
      continue;
    }
    flushText();
    // Tag names are upper-cased and attribute names lower-cased; FindElement and the builder
    // compare against these forms.
    std::u16string name = ToUpper(src.substr(nameStart, p - nameStart));
    std::vector<std::pair<std::u16string, std::u16string>> attrs;
    bool selfClosing = false;
    // Attributes: name, name=value, name="value", name='value'.
    while (p < src.size() && src[p] != u'>') {
      if (IsSpace(src[p])) {
        ++p;
        continue;
      }
      // A '/' outside an attribute value marks the tag self-closing.
      if (src[p] == u'/') {
        selfClosing = true;
        ++p;
        continue;
      }
      size_t an = p;
      while (p < src.size() && !IsSpace(src[p]) && src[p] != u'=' && src[p] != u'>' && src[p] != u'/') ++p;
      std::u16string attrName = ToLower(src.substr(an, p - an));
      std::u16string value;
      while (p < src.size() && IsSpace(src[p])) ++p;
      if (p < src.size() && src[p] == u'=') {
        ++p;
        while (p < src.size() && IsSpace(src[p])) ++p;
        if (p < src.size() && (src[p] == u'"' || src[p] == u'\'')) {
          char16_t q = src[p++];
          size_t vs = p;
          while (p < src.size() && src[p] != q) ++p;
          value = DecodeEntities(src.substr(vs, p - vs));
          if (p < src.size()) ++p;
        } else {
          size_t vs = p;
          while (p < src.size() && !IsSpace(src[p]) && src[p] != u'>') ++p;
          value = DecodeEntities(src.substr(vs, p - vs));
        }
      }
      // End tags' attributes are read only to skip past them, then dropped.
      if (!attrName.empty() && !isEnd) attrs.emplace_back(std::move(attrName), std::move(value));
    }
    // A tag without '>' runs to the end of the input.
    i = p < src.size() ? p + 1 : src.size();
    if (isEnd) {
      tree.EndTag(name);
      continue;
    }
    tree.StartTag(name, std::move(attrs), selfClosing);
    // StartTag pushed the element and CloseCurrent pops it once its content is in. Example:
    // "<script>a</b></script>" gives the content "a</b>" verbatim.
    if (!selfClosing && (IsRawTextElement(name) || IsEscapableRawText(name))) {
      size_t end = FindEndTag(src, i, ToLower(name));
      size_t stop = end == std::u16string_view::npos ? src.size() : end;
      std::u16string_view content = src.substr(i, stop - i);
      tree.RawText(IsRawTextElement(name) ? std::u16string(content) : DecodeEntities(content));
      tree.CloseCurrent();
      if (end == std::u16string_view::npos) {
        i = src.size();
      } else {
        // Whatever follows the end tag's name up to '>' is skipped.
        size_t gt = src.find(u'>', end);
        i = gt == std::u16string_view::npos ? src.size() : gt + 1;
      }
    }
  }
  flushText();
  return tree.Finish();
}

THtmlNode* FindElement(THtmlNode& root, std::u16string_view upperName) {
  // Depth-first in document order, so the first match in the source wins; the name must be upper
  // case, as the parser stores it.
  if (root.Kind == THtmlNodeKind::Element && root.Name == upperName) return &root;
  for (auto& child : root.Children)
    if (THtmlNode* found = FindElement(*child, upperName)) return found;
  return nullptr;
}

namespace {
void CollectElements(THtmlNode& node, std::u16string_view upperName, std::vector<THtmlNode*>& out) {
  if (node.Kind == THtmlNodeKind::Element && node.Name == upperName) out.push_back(&node);
  for (auto& child : node.Children) CollectElements(*child, upperName, out);
}

void AppendCollapsed(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    // A run of white space becomes one space, and none is added at the start or after a newline or
    // tab. Example: "a \n b" gives "a b".
    if (IsSpace(c)) {
      if (!out.empty() && out.back() != u' ' && out.back() != u'\n' && out.back() != u'\t') out += u' ';
    } else {
      out += c;
    }
  }
}

void EndLine(std::u16string& out) {
  while (!out.empty() && out.back() == u' ') out.pop_back();
  // A newline is added only if the output is non-empty and does not already end in one, so nested
  // blocks never stack blank lines.
  if (!out.empty() && out.back() != u'\n') out += u'\n';
}

void CollectText(const THtmlNode& node, std::u16string& out, bool pre) {
  if (node.Kind == THtmlNodeKind::Text) {
    if (pre)
      out += node.Text;
    else
      AppendCollapsed(out, node.Text);
    return;
  }
  if (node.Kind == THtmlNodeKind::Element) {
    // HEAD, SCRIPT and STYLE add nothing to the visible text.
    if (node.Name == u"HEAD" || node.Name == u"SCRIPT" || node.Name == u"STYLE") return;
    if (node.Name == u"BR") {
      while (!out.empty() && out.back() == u' ') out.pop_back();
      out += u'\n';
      return;
    }
  }
  // Cells end with a tab and rows with a line. Example: "<tr><td>a<td>b</tr>" gives "a\tb\t", then
  // the row drops the last tab and ends the line: "a\tb\n".
  bool block = node.Kind == THtmlNodeKind::Element && IsBlockElement(node.Name);
  bool cell = node.IsElement(u"TD") || node.IsElement(u"TH");
  if (block && !cell) EndLine(out);
  // Inside PRE, text is copied verbatim for all descendants.
  bool childPre = pre || node.IsElement(u"PRE");
  for (const auto& child : node.Children) CollectText(*child, out, childPre);
  if (cell) {
    while (!out.empty() && out.back() == u' ') out.pop_back();
    out += u'\t';
  } else if (block) {
    if (node.IsElement(u"TR") && !out.empty() && out.back() == u'\t') out.pop_back();
    EndLine(out);
  }
}
}  // namespace

std::vector<THtmlNode*> FindElements(THtmlNode& root, std::u16string_view upperName) {
  std::vector<THtmlNode*> out;
  CollectElements(root, upperName, out);
  return out;
}

std::u16string DocumentTitle(THtmlNode& document) {
  // The first TITLE anywhere in the document is used; only its direct text children count, with
  // white space collapsed and trimmed.
  THtmlNode* title = FindElement(document, u"TITLE");
  if (!title) return {};
  std::u16string out;
  for (const auto& child : title->Children)
    if (child->Kind == THtmlNodeKind::Text) AppendCollapsed(out, child->Text);
  while (!out.empty() && out.back() == u' ') out.pop_back();
  if (!out.empty() && out.front() == u' ') out.erase(0, 1);
  return out;
}

std::u16string VisibleText(const THtmlNode& node) {
  std::u16string out;
  CollectText(node, out, false);
  while (!out.empty() && (out.back() == u'\n' || out.back() == u' ')) out.pop_back();
  size_t start = 0;
  while (start < out.size() && (out[start] == u'\n' || out[start] == u' ')) ++start;
  return out.substr(start);
}

}  // namespace velmora
