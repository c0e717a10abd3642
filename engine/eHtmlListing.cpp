// Directory listing pages: the engine runs no scripts, but a listing page is a template
// followed by start("...") and addRow(...) calls. Recognising exactly those two calls, the
// reader builds the rows the template's functions would build, so such pages show and link.
#include <string>
#include <vector>

#include "eHtml.h"

namespace velmora {
namespace {

// Only these four characters count as blank; other white space ends a name or an unquoted
// argument.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Parses `name(arg, ...);` with string, number and boolean arguments. Strings keep their
// escapes \" \\ \/ \n \t \uXXXX decoded. False when the text is anything else.
bool ParseCall(const std::u16string& text, std::u16string& name, std::vector<std::u16string>& args,
               std::vector<bool>& quoted) {
  size_t i = 0, n = text.size();
  auto skip = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skip();
  size_t start = i;
  while (i < n && ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z'))) ++i;
  // The name is ASCII letters only, so a digit, underscore or dot before the parenthesis leaves a
  // name the '(' check then rejects.
  name = text.substr(start, i - start);
  skip();
  if (name.empty() || i >= n || text[i] != u'(') return false;
  ++i;
  args.clear();
  quoted.clear();
  for (;;) {
    skip();
    // An empty list is accepted only right after '('; in "f(1,)" the ')' after the comma is read
    // as an empty unquoted argument, which fails.
    if (i < n && text[i] == u')' && args.empty()) break;
    if (i >= n) return false;
    std::u16string value;
    // Pushed before the value is read, so on success quoted[k] tells whether args[k] was a string
    // literal.
    quoted.push_back(text[i] == u'"' || text[i] == u'\'');
    if (quoted.back()) {
      char16_t quote = text[i++];
      while (i < n && text[i] != quote) {
        char16_t c = text[i++];
        if (c != u'\\') {
          value += c;
          continue;
        }
        if (i >= n) return false;
        char16_t e = text[i++];
        if (e == u'n')
          value += u'\n';
        else if (e == u't')
          value += u'\t';
        else if (e == u'u' && i + 4 <= n) {
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            char16_t h = text[i++];
            int d = (h >= u'0' && h <= u'9')   ? h - u'0'
                    : (h >= u'a' && h <= u'f') ? h - u'a' + 10
                    : (h >= u'A' && h <= u'F') ? h - u'A' + 10
                                               : -1;
            if (d < 0) return false;
            v = v * 16 + d;
          }
          value += char16_t(v);
        } else {
          value += e;
        }
      }
      // A string with no closing quote rejects the call.
      if (i >= n) return false;
      ++i;
    } else {
      // Numbers and true/false are kept as raw text up to a comma, ')' or blank.
      size_t s = i;
      while (i < n && text[i] != u',' && text[i] != u')' && !IsBlank(text[i])) ++i;
      value = text.substr(s, i - s);
      if (value.empty()) return false;
    }
    args.push_back(value);
    skip();
    if (i < n && text[i] == u',') {
      ++i;
      continue;
    }
    if (i < n && text[i] == u')') break;
    return false;
  }
  ++i;
  skip();
  if (i < n && text[i] == u';') ++i;
  skip();
  // Anything after the one optional semicolon, such as a second call, rejects the whole script.
  return i == n;
}

// Depth first from node; the first element whose id matches wins.
THtmlNode* ById(THtmlNode& node, std::u16string_view id) {
  if (node.Kind == THtmlNodeKind::Element) {
    const std::u16string* v = node.Attr(u"id");
    if (v && *v == id) return &node;
  }
  for (auto& c : node.Children)
    if (THtmlNode* f = ById(*c, id)) return f;
  return nullptr;
}

// Replaces all children with one text node; a null element is ignored, so callers may pass a
// failed lookup directly.
void SetText(THtmlNode* element, const std::u16string& text) {
  if (!element) return;
  element->Children.clear();
  auto t = std::make_unique<THtmlNode>();
  t->Kind = THtmlNodeKind::Text;
  t->Name = u"#text";
  t->Text = text;
  element->Append(std::move(t));
}

THtmlNode* AddElement(THtmlNode* parent, const char16_t* name) {
  auto e = std::make_unique<THtmlNode>();
  e->Name = name;
  return parent->Append(std::move(e));
}

// "", "0" and "false" are false; any other text, such as "1" or "true", is true.
bool IsTrue(const std::u16string& v) {
  return !v.empty() && v != u"0" && v != u"false";
}

}  // namespace

void ApplyListingScripts(THtmlNode& document, const std::u16string& url) {
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> calls;
  for (THtmlNode* script : FindElements(document, u"SCRIPT")) {
    if (script->Children.empty()) continue;
    std::u16string name;
    std::vector<std::u16string> args;
    std::vector<bool> quoted;
    // Only a script's first child is read, which the parser makes its raw text.
    if (!ParseCall(script->Children.front()->Text, name, args, quoted)) continue;
    // A call is kept only with the argument shape the template expects: start with one string,
    // addRow with five arguments whose third, the directory flag, is unquoted.
    if ((name == u"start" && args.size() == 1 && quoted[0]) ||
        (name == u"addRow" && args.size() == 5 && quoted[0] && quoted[1] && !quoted[2] && quoted[3] &&
         quoted[4]))
      calls.emplace_back(name, args);
  }
  // A page is a listing only when its first recognised call is start; otherwise it is left
  // untouched.
  if (calls.empty() || calls.front().first != u"start") return;
  // The template's own texts, which its first script would put in place.
  struct TText {
    const char16_t* id;
    const char16_t* text;
  };
  for (TText t : {TText{u"parentDirText", u"[Parent directory]"}}) SetText(ById(document, t.id), t.text);
  THtmlNode* table = ById(document, u"table");
  if (table) {
    // The table's first TR is the header; its first three TD cells get the column names.
    THtmlNode* header = FindElement(*table, u"TR");
    if (header) {
      const char16_t* names[] = {u"Name", u"Size", u"Last Modified"};
      size_t k = 0;
      for (auto& cell : header->Children)
        if (cell->IsElement(u"TD") && k < 3) SetText(cell.get(), names[k++]);
    }
  }
  std::u16string root = url.substr(0, url.find_first_of(u"?#"));
  if (root.empty() || root.back() != u'/') root += u'/';
  for (const auto& [name, args] : calls) {
    if (name == u"start") {
      std::u16string title = u"Index of " + args[0];
      SetText(FindElement(document, u"TITLE"), title);
      SetText(ById(document, u"header"), title);
      continue;
    }
    // Without a table, rows are skipped but later start calls still set the title.
    if (!table || args[0] == u".") continue;
    bool dir = IsTrue(args[2]);
    std::u16string text = args[0], href = root + args[1], size = args[3], date = args[4];
    // The ".." row ignores its own link argument and links root + "..", with size and date blank.
    if (args[0] == u"..") {
      text = u"[Parent directory]";
      href = root + u"..";
      size.clear();
      date.clear();
    } else if (dir) {
      text += u"/";
      href += u"/";
      size.clear();
    }
    // Rows go directly under the table element, after its existing children, in call order.
    THtmlNode* row = AddElement(table, u"TR");
    THtmlNode* link = AddElement(AddElement(row, u"TD"), u"A");
    link->Attrs.emplace_back(u"href", href);
    SetText(link, text);
    SetText(AddElement(row, u"TD"), size);
    SetText(AddElement(row, u"TD"), date);
  }
}

}  // namespace velmora
