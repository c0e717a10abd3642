// The window framework's core: window creation and dispatch, layout, and forms.
#include "uForms.h"

#include <algorithm>
#include <set>

namespace velmora {

namespace {

// The property that maps a window to its object; FromHandle reads it.
const char* const kControlProp = "VelmoraControl";

HINSTANCE Instance() {
  return GetModuleHandleA(nullptr);
}

// Our window classes share one procedure; each name is registered once per process.
void RegisterOwnClass(const AnsiString& name, UINT style, WNDPROC proc) {
  // Names already registered in this process. A class that already exists also counts as
  // registered, so later calls return before touching the system.
  static std::set<AnsiString> registered;
  if (registered.count(name)) return;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = name.c_str();
  // Backgrounds are painted by the objects (WM_ERASEBKGND), in their own colour.
  wc.hbrBackground = nullptr;
  if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseLastError("RegisterClassEx " + name);
  registered.insert(name);
}

}  // namespace

int TFontSpec::PointsToHeight(int points) {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  // A negative height asks the font mapper for the character height. For example, 9 points at 96
  // dpi gives -MulDiv(9, 96, 72) = -12.
  return -MulDiv(points, dpi, 72);
}

// ---- TWinControl -----------------------------------------------------------------------

TWinControl::TWinControl(TWinControl* parent) : FParent(parent) {
  if (FParent) {
    // The parent keeps a list of its children and, through its destructor, owns them.
    FParent->FControls.push_back(this);
    // The constructor of the concrete class has not run yet, so the window is made on the
    // first Handle() or when the parent's window is made, never here.
  }
}

TWinControl::~TWinControl() {
  DestroyHandle();
  while (!FControls.empty()) delete FControls.back();
  if (FParent) {
    // Removes this control so the parent never deletes or realigns a dead child.
    auto& siblings = FParent->FControls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

HWND TWinControl::Handle() {
  // Windows are made lazily: the first request creates the window, along with every child that has
  // no window yet.
  if (!FHandle) CreateWnd();
  return FHandle;
}

void TWinControl::DestroyHandle() {
  if (FHandle) DestroyWindow(FHandle);  // WM_NCDESTROY detaches this and every child
  FHandle = nullptr;
}

TWinControl* TWinControl::FromHandle(HWND wnd) {
  // Returns null for a null handle and for windows that never had the property.
  return wnd ? static_cast<TWinControl*>(GetPropA(wnd, kControlProp)) : nullptr;
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Caption = FText;
  params.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (FVisible ? WS_VISIBLE : 0);
  params.X = FLeft;
  params.Y = FTop;
  params.Width = FWidth;
  params.Height = FHeight;
  // Asking for the parent's handle may create the parent's window, and with it this control's
  // window.
  params.WndParent = FParent ? FParent->Handle() : nullptr;
  params.WinClassName = "VelmoraControl";
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  // CreateParams runs before this test on purpose: it may create the parent, whose CreateWnd
  // creates this window, so the test must come after it to avoid a second window.
  if (FHandle) return;  // the parent's creation already made this window
  HWND wnd;
  if (params.SystemClass) {
    wnd = CreateWindowExA(params.ExStyle, params.WinClassName.c_str(), params.Caption.c_str(), params.Style,
                          params.X, params.Y, params.Width, params.Height, params.WndParent, nullptr,
                          Instance(), nullptr);
    if (!wnd) RaiseLastError("CreateWindowEx " + params.WinClassName);
    Attach(wnd);
    // A system class is subclassed after creation, keeping its own procedure for DefaultHandler;
    // its creation messages go to that procedure only, never to WndProc.
    FDefWndProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StdWndProc)));
  } else {
    RegisterOwnClass(params.WinClassName, params.ClassStyle, &StdWndProc);
    // `this` rides along and is attached at WM_NCCREATE, so creation messages reach us.
    wnd = CreateWindowExA(params.ExStyle, params.WinClassName.c_str(), params.Caption.c_str(), params.Style,
                          params.X, params.Y, params.Width, params.Height, params.WndParent, nullptr,
                          Instance(), this);
    if (!wnd) RaiseLastError("CreateWindowEx " + params.WinClassName);
  }
  UpdateFont();
  // Iterates over a copy, because creating a child's window runs handlers that may change the list
  // of children.
  for (TWinControl* child : std::vector<TWinControl*>(FControls))
    if (!child->FHandle) child->CreateWnd();
  // Lays the children out once they all have windows.
  Realign();
}

void TWinControl::Attach(HWND wnd) {
  FHandle = wnd;
  // The user data serves StdWndProc and the property serves FromHandle; Detach removes both.
  SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(wnd, kControlProp, this);
}

void TWinControl::Detach() {
  HWND wnd = FHandle;
  if (!wnd) return;
  SetWindowLongPtrA(wnd, GWLP_USERDATA, 0);
  RemovePropA(wnd, kControlProp);
  if (FDefWndProc) {
    // Restores the original procedure of a subclassed system window, so messages after detaching
    // go to the system, not to StdWndProc.
    SetWindowLongPtrA(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefWndProc));
    FDefWndProc = nullptr;
  }
  FHandle = nullptr;
}

LRESULT CALLBACK TWinControl::StdWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TWinControl*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE (WM_GETMINMAXINFO, for one) find no object and get
  // DefWindowProcA.
  if (!self && msg == WM_NCCREATE) {
    self = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    if (self) self->Attach(wnd);
  }
  if (!self) return DefWindowProcA(wnd, msg, wParam, lParam);
  return self->Dispatch(msg, wParam, lParam);
}

LRESULT TWinControl::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  bool handled;
  // The one boundary between our handlers and the system: nothing unwinds into it.
  try {
    handled = WndProc(msg, wParam, lParam, result);
  } catch (...) {
    // An exception counts as handled with result 0, so the default handler does not run for a
    // message the handler failed on.
    Application.HandleCurrentException();
    handled = true;
    result = 0;
  }
  if (!handled) result = DefaultHandler(msg, wParam, lParam);
  // Detaching comes after the handler, so WM_NCDESTROY itself still reaches the object.
  if (msg == WM_NCDESTROY) Detach();
  return result;
}

LRESULT TWinControl::DefaultHandler(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (FDefWndProc) return CallWindowProcA(FDefWndProc, FHandle, msg, wParam, lParam);
  return DefWindowProcA(FHandle, msg, wParam, lParam);
}

bool TWinControl::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND:
      // System controls erase their own background through their own procedure.
      if (IsSystemClass()) return false;
      PaintBackground(reinterpret_cast<HDC>(wParam));
      result = 1;
      return true;
    case WM_SIZE:
    case WM_MOVE: {
      RECT r;
      GetWindowRect(FHandle, &r);
      // GetWindowRect gives screen coordinates; for a child window they are mapped into the
      // parent's client area, so FLeft and FTop match what SetBounds takes. A top-level window
      // keeps screen coordinates.
      if (HWND parent = GetParent(FHandle); parent && (GetWindowLongA(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      FLeft = r.left;
      FTop = r.top;
      FWidth = r.right - r.left;
      FHeight = r.bottom - r.top;
      if (msg == WM_SIZE) Realign();
      // Returns false so the default handler also sees the size or move.
      return false;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (OnMouseDown) {
        TMouseButton button = msg == WM_LBUTTONDOWN   ? TMouseButton::Left
                              : msg == WM_RBUTTONDOWN ? TMouseButton::Right
                                                      : TMouseButton::Middle;
        // The coordinates are cast to short so that points left of or above the client area come
        // out negative instead of as large positive values.
        OnMouseDown(this, button, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      }
      return false;
    case WM_CHAR:
      // Seen here rather than in a message loop of ours: the engine's pump takes keys off
      // the queue and dispatches them itself, past any loop's filtering.
      if (OnKeyPress) {
        char key = static_cast<char>(wParam);
        OnKeyPress(key);
        // Swallowed: the control never sees it.
        result = key == 0 ? 0 : DefaultHandler(msg, static_cast<unsigned char>(key), lParam);
        return true;
      }
      return false;
    case WM_COMMAND:
      // Buttons report clicks to their parent; the click belongs to the button object.
      if (lParam && HIWORD(wParam) == BN_CLICKED) {
        TWinControl* child = FromHandle(reinterpret_cast<HWND>(lParam));
        // Clicks on buttons without an OnClick go on to the default handling.
        if (child && child->OnClick) {
          child->OnClick();
          result = 0;
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

void TWinControl::PaintBackground(HDC dc) {
  RECT r;
  GetClientRect(FHandle, &r);
  COLORREF color = EffectiveColor();
  TGdiObject brush(CreateSolidBrush(color));
  // The brush is freed when the wrapper goes out of scope, after filling.
  FillRect(dc, &r, static_cast<HBRUSH>(brush.Get()));
}

AnsiString TWinControl::Text() const {
  // Without a window, or for controls whose text is not read back from the window, the stored text
  // is returned.
  if (!FHandle || !TextFromWindow()) return FText;
  int length = GetWindowTextLengthA(FHandle);
  // The buffer has one extra character for the terminator, and is cut to the count actually
  // copied; a failed read gives "".
  AnsiString text(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(FHandle, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

void TWinControl::SetText(const AnsiString& text) {
  FText = text;
  if (FHandle) WriteText(text);
}

void TWinControl::WriteText(const AnsiString& text) {
  SetWindowTextA(FHandle, text.c_str());
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (FHandle)
    SetWindowPos(FHandle, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  else
    Realign();
  // An aligned control makes its parent lay out again, unless the parent is already inside
  // Realign, which would otherwise recurse into itself.
  if (FParent && FAlign != TAlign::None && !FParent->FRealigning) FParent->Realign();
}

RECT TWinControl::ClientRect() {
  RECT r{0, 0, FWidth, FHeight};
  if (FHandle) GetClientRect(FHandle, &r);
  return r;
}

void TWinControl::SetVisible(bool visible) {
  // Showing a top-level control creates its window first, so ShowWindow below has a handle.
  if (visible && !FParent) Handle();  // a top-level window is made when first shown
  FVisible = visible;
  VisibleChanging(visible);
  if (FHandle) ShowWindow(FHandle, visible ? SW_SHOW : SW_HIDE);
  // A shown or hidden aligned control changes the space left for its siblings.
  if (FParent && FAlign != TAlign::None) FParent->Realign();
}

void TWinControl::VisibleChanging(bool) {}

void TWinControl::SetAlign(TAlign align) {
  FAlign = align;
  if (FParent) FParent->Realign();
}

void TWinControl::Realign() {
  // Child SetBounds calls come back here through the parent test in SetBounds; the flag stops that
  // recursion.
  if (FRealigning) return;
  FRealigning = true;
  RECT r = ClientRect();
  auto place = [&](TAlign which) {
    // A copy again, since SetBounds runs handlers that may change the children.
    for (TWinControl* c : std::vector<TWinControl*>(FControls)) {
      if (!c->FVisible || c->FAlign != which) continue;  // hidden controls take no space
      int w = r.right - r.left, h = c->FHeight;
      switch (which) {
        case TAlign::Top:
          c->SetBounds(r.left, r.top, w, h);
          r.top += h;
          break;
        case TAlign::Bottom:
          c->SetBounds(r.left, r.bottom - h, w, h);
          r.bottom -= h;
          break;
        case TAlign::Client:
          // Top controls are placed first, then Bottom, and Client takes what is left. For
          // example, with a client height of 300, a 30-high top bar and a 20-high bottom bar, a
          // Client control gets y 30 and height 250; its height never goes below 0.
          c->SetBounds(r.left, r.top, w, std::max<LONG>(r.bottom - r.top, 0));
          break;
        default:
          break;
      }
    }
  };
  place(TAlign::Top);
  place(TAlign::Bottom);
  place(TAlign::Client);
  FRealigning = false;
}

COLORREF TWinControl::EffectiveColor() const {
  // clDefault inherits the colour up the parent chain; a top-level control with no colour of its
  // own uses the button-face colour.
  if (FColor != clDefault) return FColor;
  if (FParent) return FParent->EffectiveColor();
  return GetSysColor(COLOR_BTNFACE);
}

void TWinControl::SetColor(COLORREF color) {
  FColor = color;
  if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

TFontSpec TWinControl::Font() const {
  // Without a font of its own, a control uses its parent's font, and the top of the chain its own
  // FFont.
  if (FOwnFont || !FParent) return FFont;
  return FParent->Font();
}

void TWinControl::SetFont(const TFontSpec& font) {
  FFont = font;
  FOwnFont = true;
  // Dropping the old font handle makes UpdateFont create one from the new spec.
  FFontHandle.Reset();
  if (FHandle) {
    UpdateFont();
    InvalidateRect(FHandle, nullptr, TRUE);
  }
}

HFONT TWinControl::FontHandle() const {
  if (FFontHandle) return static_cast<HFONT>(FFontHandle.Get());
  if (FParent) return FParent->FontHandle();
  // The stock font needs no freeing, unlike fonts created in UpdateFont.
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void TWinControl::UpdateFont() {
  if (FOwnFont && !FFontHandle) {
    // The font is created once per SetFont and then reused; controls without a font of their own
    // get their parent's handle below.
    FFontHandle.Reset(CreateFontA(FFont.Height, 0, 0, 0, FFont.Bold ? FW_BOLD : FW_NORMAL, 0, 0, 0,
                                  FFont.Charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, FFont.Name.c_str()));
  }
  if (FHandle) SendMessageA(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), FALSE);
}

void TWinControl::UpdateStyles() {
  if (!FHandle) return;
  TCreateParams params;
  CreateParams(params);
  DWORD visible = GetWindowLongA(FHandle, GWL_STYLE) & WS_VISIBLE;
  // The visibility the window has now is kept, since CreateParams builds WS_VISIBLE from FVisible,
  // which can be out of step with the window.
  SetWindowLongA(FHandle, GWL_STYLE, static_cast<LONG>((params.Style & ~WS_VISIBLE) | visible));
  SetWindowLongA(FHandle, GWL_EXSTYLE, static_cast<LONG>(params.ExStyle));
  // SWP_FRAMECHANGED makes the changed frame styles take effect; without it the old frame stays
  // until some other resize.
  SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// ---- TForm -----------------------------------------------------------------------------

TForm::TForm() : TWinControl(nullptr) {
  // A form starts hidden, at 100,100 with a size of 400 by 300, until it is shown.
  FVisible = false;
  FLeft = 100;
  FTop = 100;
  FWidth = 400;
  FHeight = 300;
}

TForm::~TForm() {
  // Tearing the main form down is not the user closing it: no quit message from here.
  if (Application.FMainForm == this) Application.FMainForm = nullptr;
  DestroyHandle();
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate();
}

void TForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Style = WS_CLIPCHILDREN | (FBorderStyle == TBorderStyle::Sizeable ? WS_OVERLAPPEDWINDOW : WS_POPUP);
  params.ExStyle = (FStayOnTop ? WS_EX_TOPMOST : 0) | (FAlphaBlend ? WS_EX_LAYERED : 0);
  // Forms are owned by the application window unless given another owner, so they show no task-bar
  // button of their own.
  params.WndParent = FWndParent ? FWndParent : Application.Handle();
  params.WinClassName = "VelmoraForm";
}

bool TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_CREATE:
      // A form made with alpha blending on gets its transparency as soon as the window exists.
      ApplyAlpha();
      // The caption (and Alt+Tab) shows the program's icon rather than the system's default.
      if (Application.Icon())
        SendMessageA(FHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Application.Icon()));
      if (Application.SmallIcon())
        SendMessageA(FHandle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Application.SmallIcon()));
      return false;
    case WM_CLOSE: {
      TCloseAction action = TCloseAction::Destroy;
      // OnClose may change the action; any action other than Hide or Destroy leaves the form as it
      // is.
      if (OnClose) OnClose(action);
      if (action == TCloseAction::Hide) Hide();
      if (action == TCloseAction::Destroy) DestroyWindow(FHandle);
      result = 0;
      return true;
    }
    case WM_DESTROY:
      if (Application.FMainForm == this) {
        Application.MainFormDestroyed();
        // Destroying the main form ends Run through Terminate.
        Application.Terminate();
      }
      return false;
    case WM_SYSCOMMAND:
      // The main form has no task-bar button of its own: minimising it minimises the program,
      // whose button is the application window's (a window it owns would otherwise shrink to
      // a caption at the bottom of the desktop). Without that button (a form never shown
      // through Run) the form minimises itself.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application.FMainForm == this && Application.FHandle &&
          IsWindowVisible(Application.FHandle)) {
        Application.Minimize();
        result = 0;
        return true;
      }
      return TWinControl::WndProc(msg, wParam, lParam, result);
    case WM_SHOWWINDOW:
      // FVisible follows the window even when it is shown or hidden by other means than
      // SetVisible.
      FVisible = wParam != 0;
      if (wParam && OnShow) OnShow();
      return false;
    case WM_SIZE:
      // The base handling runs first, so the size fields and the children's layout are up to date
      // when OnResize runs.
      TWinControl::WndProc(msg, wParam, lParam, result);
      if (OnResize) OnResize();
      return false;
    default:
      return TWinControl::WndProc(msg, wParam, lParam, result);
  }
}

void TForm::Close() {
  if (FHandle) SendMessageA(FHandle, WM_CLOSE, 0, 0);
}

void TForm::ShowNoActivate() {
  Handle();
  FVisible = true;
  ShowWindow(FHandle, SW_SHOWNOACTIVATE);
  // A form that stays on top is raised again, since showing it does not restore its place above
  // other windows.
  if (FStayOnTop) SetWindowPos(FHandle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::SetBorderStyle(TBorderStyle style) {
  FBorderStyle = style;
  UpdateStyles();
}

void TForm::SetStayOnTop(bool on) {
  FStayOnTop = on;
  if (FHandle)
    SetWindowPos(FHandle, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::SetAlphaBlend(bool on) {
  FAlphaBlend = on;
  // The styles come first, so the window has WS_EX_LAYERED before ApplyAlpha sets the opacity.
  UpdateStyles();
  ApplyAlpha();
}

void TForm::SetAlphaBlendValue(BYTE value) {
  FAlphaBlendValue = value;
  ApplyAlpha();
}

void TForm::ApplyAlpha() {
  // Without a window or with blending off, the value is only stored; WM_CREATE and SetAlphaBlend
  // apply it later.
  if (FHandle && FAlphaBlend) SetLayeredWindowAttributes(FHandle, 0, FAlphaBlendValue, LWA_ALPHA);
}

}  // namespace velmora
