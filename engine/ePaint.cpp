// Page layout and painting: words wrapped into the view's width, links blue and underlined,
// headings larger, PRE in a fixed font, sub-frames laid out in place of their IFRAME. Zoom
// scales every font by 1.2 per level, as browsers step their zoom.
#include <algorithm>
#include <cmath>

#include "eBrowser.h"
#include "eFrame.h"
#include "eView.h"

namespace velmora {
namespace {

// The order matters: Node merges B, STRONG and TH with std::max, so kHeading (2) and kFixed (3)
// stay as they are inside a bold element, while kNormal (0) becomes kBold (1); kFontCount sizes
// TFonts::Font.
enum TFontKind { kNormal = 0, kBold, kHeading, kFixed, kFontCount };
// The blank border on the left, at the top and below the last line; words also wrap at kMargin
// short of the right edge.
const int kMargin = 8;
// Used both to indent a laid-out IFRAME and as the gap left after each table cell.
const int kFrameIndent = 16;

// The view's fonts at a zoom level; released with the object.
struct TFonts {
  HFONT Font[kFontCount] = {};
  // Each zoom level multiplies the size by 1.2: zoom 1 gives lround(19.2) = 19 px, zoom -1 gives
  // 13 px, and zoom -10 (2.58 → 3) is raised to the floor of 4.
  explicit TFonts(double zoom) {
    double scale = std::pow(1.2, zoom);
    int base = std::max(4, static_cast<int>(std::lround(16 * scale)));
    Font[kNormal] = Make(base, FW_NORMAL, L"Arial");
    Font[kBold] = Make(base, FW_BOLD, L"Arial");
    // Half as large again, in integer maths: a base of 19 gives 57 / 2 = 28.
    Font[kHeading] = Make(base * 3 / 2, FW_BOLD, L"Arial");
    Font[kFixed] = Make(base, FW_NORMAL, L"Courier New");
  }
  ~TFonts() {
    for (HFONT f : Font)
      if (f) DeleteObject(f);
  }
  static HFONT Make(int height, int weight, const wchar_t* face) {
    // A negative height asks GDI for that character height rather than that cell height.
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
  }
};

struct TStyle {
  int Font = kNormal;
  std::u16string Href, Target;
  bool Pre = false;
};

class TLayoutBuilder {
 public:
  // The width never drops below 36, so at least 20 px remain between the margins.
  TLayoutBuilder(HDC dc, int width, const TFonts& fonts)
      : FDC(dc), FWidth(std::max(width, 2 * kMargin + 20)), FFonts(fonts) {
    FX = FLeft = kMargin;
    FY = kMargin;
  }

  void Title(const std::u16string& title, THtmlNode* element, TFrame* frame) {
    if (title.empty()) return;
    TStyle s;
    s.Font = kHeading;
    Words(title, s, element, frame);
    NewLine(true);
  }

  // The style is taken by value, so what A, B or PRE sets reaches only this node's subtree.
  void Node(THtmlNode& node, TFrame* frame, TStyle style) {
    if (node.Kind == THtmlNodeKind::Text) {
      Words(node.Text, style, node.Parent, frame);
      return;
    }
    if (node.Kind == THtmlNodeKind::Element) {
      const std::u16string& n = node.Name;
      if (n == u"HEAD" || n == u"SCRIPT" || n == u"STYLE" || n == u"TITLE") return;
      if (n == u"BR") {
        NewLine(false, true);
        return;
      }
      if (n == u"A") {
        // The href is resolved against the URL of the frame that holds the link, so links inside
        // an IFRAME resolve against the child frame.
        if (const std::u16string* href = node.Attr(u"href")) style.Href = ResolveUrl(frame->Url(), *href);
        if (const std::u16string* target = node.Attr(u"target")) style.Target = *target;
      }
      if (n.size() == 2 && n[0] == u'H' && n[1] >= u'1' && n[1] <= u'6') style.Font = kHeading;
      if (n == u"B" || n == u"STRONG" || n == u"TH")
        style.Font = std::max(style.Font, static_cast<int>(kBold));
      if (n == u"PRE") {
        style.Font = kFixed;
        style.Pre = true;
      }
      // The child frame's tree is laid out inline and indented by kFrameIndent; with no child
      // frame or no tree, only the line breaks remain.
      if (n == u"IFRAME") {
        NewLine(false);
        if (TFrame* child = frame->ChildFor(&node); child && child->Tree()) {
          FLeft += kFrameIndent;
          FX = FLeft;
          Node(*child->Tree()->Root, child, TStyle{});
          FLeft -= kFrameIndent;
        }
        NewLine(true);
        return;
      }
    }
    bool block = node.Kind == THtmlNodeKind::Element && IsBlockElement(node.Name);
    bool cell = node.IsElement(u"TD") || node.IsElement(u"TH");
    // Block elements start and end on their own line; P and names beginning with 'H' also get the
    // 6 px gap.
    if (block && !cell) NewLine(node.IsElement(u"P") || node.Name[0] == u'H');
    for (auto& child : node.Children) Node(*child, frame, style);
    // Table cells do not break the line: each ends 16 px further right, so cells sit side by side.
    if (cell)
      FX += kFrameIndent;
    else if (block)
      NewLine(node.IsElement(u"P") || node.Name[0] == u'H');
  }

  // Flushes the last line before the height is read; this moves FOut out, so the builder is spent
  // afterwards.
  TLayout Take() {
    NewLine(false);
    FOut.Height = FY + kMargin;
    return std::move(FOut);
  }

 private:
  // Selects the font into the DC as it measures; an empty string measures 0 high, so the font's
  // tmHeight (or 16) is used instead.
  SIZE Measure(const std::u16string& text, int font) {
    SelectObject(FDC, FFonts.Font[font]);
    SIZE size{};
    GetTextExtentPoint32W(FDC, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()),
                          &size);
    if (size.cy == 0) {
      TEXTMETRICW tm{};
      GetTextMetricsW(FDC, &tm);
      size.cy = tm.tmHeight > 0 ? tm.tmHeight : 16;
    }
    return size;
  }

  void Add(const std::u16string& text, const TStyle& style, THtmlNode* element, TFrame* frame) {
    SIZE size = Measure(text, style.Font);
    // Wraps only when something is already on the line, so a word wider than the view still goes
    // on a line of its own; PRE never wraps.
    if (FX > FLeft && FX + size.cx > FWidth - kMargin && !style.Pre) NewLine(false);
    TLayoutItem item;
    item.Rect = RECT{FX, FY, FX + size.cx, FY + size.cy};
    item.Text = text;
    item.Font = style.Font;
    item.Element = element;
    item.Frame = frame;
    item.Href = style.Href;
    item.Target = style.Target;
    FOut.Items.push_back(std::move(item));
    FX += size.cx;
    FLineHeight = std::max<int>(FLineHeight, size.cy);
  }

  void Words(const std::u16string& text, const TStyle& style, THtmlNode* element, TFrame* frame) {
    // Each '\n' forces a line even when empty: "a\n\nb" gives "a", a blank line, then "b"; a
    // trailing '\r' is dropped.
    if (style.Pre) {
      size_t start = 0;
      while (start <= text.size()) {
        size_t nl = text.find(u'\n', start);
        std::u16string line =
            text.substr(start, nl == std::u16string::npos ? std::u16string::npos : nl - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        if (!line.empty()) Add(line, style, element, frame);
        if (nl == std::u16string::npos) break;
        NewLine(false, true);
        start = nl + 1;
      }
      return;
    }
    // A run of whitespace becomes one space width, and only when the line is not at its start; the
    // trailing one at 365 carries into the next text node, so "foo <b>bar</b>" keeps its space.
    int space = Measure(u" ", style.Font).cx;
    size_t i = 0;
    bool leadingSpace = false;
    while (i < text.size()) {
      size_t start = i;
      while (i < text.size() && !IsSpaceChar(text[i])) ++i;
      if (i > start) {
        if (leadingSpace && FX > FLeft) FX += space;
        Add(text.substr(start, i - start), style, element, frame);
        leadingSpace = false;
      }
      while (i < text.size() && IsSpaceChar(text[i])) {
        leadingSpace = true;
        ++i;
      }
    }
    if (leadingSpace && FX > FLeft) FX += space;
  }

  static bool IsSpaceChar(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

  // Advances by the tallest item on the line, or by the height of "X" for a forced empty line. A
  // gap adds 6 px once: after it FLastGap equals FY, so back-to-back gap calls add nothing, and
  // none comes before the first item.
  void NewLine(bool gap, bool force = false) {
    if (FX > FLeft || force) {
      FY += FLineHeight > 0 ? FLineHeight : Measure(u"X", kNormal).cy;
      FLineHeight = 0;
    }
    FX = FLeft;
    if (gap && !FOut.Items.empty() && FY - FLastGap > 0) {
      FY += 6;
      FLastGap = FY;
    }
  }

  HDC FDC;
  int FWidth;
  // Held by reference: the TFonts must outlive the builder.
  const TFonts& FFonts;
  int FX, FY, FLeft;
  int FLineHeight = 0;
  int FLastGap = 0;
  TLayout FOut;
};

}  // namespace

// The old font goes back into the DC before Take, but Take is evaluated before fonts is destroyed,
// so Measure can still use the font handles.
TLayout LayoutPage(TBrowser& browser, HDC dc, int width, double zoom) {
  TFonts fonts(zoom);
  HGDIOBJ old = SelectObject(dc, fonts.Font[kNormal]);
  TLayoutBuilder builder(dc, width, fonts);
  TFrame* main = browser.MainFrame();
  if (main && main->Tree()) {
    THtmlNode& root = *main->Tree()->Root;
    builder.Title(DocumentTitle(root), FindElement(root, u"TITLE"), main);
    builder.Node(root, main, TStyle{});
  }
  SelectObject(dc, old);
  return builder.Take();
}

void PaintPage(TBrowser& browser, HDC dc, const RECT& client, const TLayout& layout, double zoom) {
  TFonts fonts(zoom);
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(dc, &client, white);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, fonts.Font[kNormal]);
  HPEN linkPen = CreatePen(PS_SOLID, 1, RGB(0, 0, 238));
  for (const auto& item : layout.Items) {
    // Skips items lying wholly above or below the client rectangle; the layout is not clipped
    // sideways.
    if (item.Rect.top > client.bottom || item.Rect.bottom < client.top) continue;
    SelectObject(dc, fonts.Font[item.Font]);
    bool link = !item.Href.empty();
    SetTextColor(dc, link ? RGB(0, 0, 238) : RGB(0, 0, 0));
    TextOutW(dc, item.Rect.left, item.Rect.top, reinterpret_cast<const wchar_t*>(item.Text.c_str()),
             static_cast<int>(item.Text.size()));
    if (link) {
      HGDIOBJ oldPen = SelectObject(dc, linkPen);
      // The link underline runs one pixel above the item's bottom, in the same blue as the text.
      MoveToEx(dc, item.Rect.left, item.Rect.bottom - 1, nullptr);
      LineTo(dc, item.Rect.right, item.Rect.bottom - 1);
      SelectObject(dc, oldPen);
    }
  }
  SelectObject(dc, old);
  DeleteObject(linkPen);
}

// Returns the first item, in layout order, whose rectangle holds the point; right and bottom edges
// are exclusive.
const TLayoutItem* HitTest(const TLayout& layout, int x, int y) {
  for (const auto& item : layout.Items)
    if (x >= item.Rect.left && x < item.Rect.right && y >= item.Rect.top && y < item.Rect.bottom)
      return &item;
  return nullptr;
}

}  // namespace velmora
