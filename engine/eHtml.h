// A small HTML reader for the stand-in engine: turns page source into the element tree that
// the view paints, hit-tests and hands out as DOM. Plain C++, no Windows calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

enum class THtmlNodeKind { Document, Element, Text };

// One node of a page. The document owns its tree; Parent is a plain back pointer.
struct THtmlNode {
  THtmlNodeKind Kind = THtmlNodeKind::Element;
  std::u16string Name;  // upper-case tag ("BODY"), "#document" or "#text"
  std::vector<std::pair<std::u16string, std::u16string>> Attrs;  // names in lower case
  std::u16string Text;  // text of a text node (entities decoded); raw content of SCRIPT/STYLE
  THtmlNode* Parent = nullptr;
  std::vector<std::unique_ptr<THtmlNode>> Children;

  // The attribute's value, or nullptr when the element has none of that (lower-case) name.
  const std::u16string* Attr(std::u16string_view name) const;
  THtmlNode* Append(std::unique_ptr<THtmlNode> child);
  bool IsElement(std::u16string_view upperName) const {
    return Kind == THtmlNodeKind::Element && Name == upperName;
  }
};

// Parses a whole page. The result is always a document holding HTML, which holds HEAD and
// BODY, as a browser builds them even when the source leaves them out. Unknown tags become
// elements too; end tags that match nothing open are ignored; SCRIPT and STYLE content is
// kept as text and never interpreted.
std::unique_ptr<THtmlNode> ParseHtml(std::u16string_view source);

// Decodes the character references &lt; &gt; &amp; &quot; &apos; &nbsp; &#N; &#xN;.
// Anything else stays as written.
std::u16string DecodeEntities(std::u16string_view text);

// The first element of that tag name in document order (depth first), or nullptr.
THtmlNode* FindElement(THtmlNode& root, std::u16string_view upperName);
// Every element of that tag name in document order.
std::vector<THtmlNode*> FindElements(THtmlNode& root, std::u16string_view upperName);

// The document's title: the TITLE element's text with white space collapsed ("" without one).
std::u16string DocumentTitle(THtmlNode& document);

// The text a reader sees: text nodes outside HEAD, SCRIPT and STYLE, white space collapsed
// except inside PRE, a line break after each block element and BR, cells separated by a tab.
std::u16string VisibleText(const THtmlNode& node);

// A directory listing page (its template followed by start("...") and addRow(...) script
// calls, which this engine does not run) gets the rows those calls would add: the title and
// header "Index of <path>", and per entry a row with a link to the page URL plus the entry.
// Any other page is left as it is.
void ApplyListingScripts(THtmlNode& document, const std::u16string& url);

// True for the elements that start on a line of their own.
bool IsBlockElement(std::u16string_view upperName);

}  // namespace velmora
