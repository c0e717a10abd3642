// The program's small window framework over plain Win32: the application object with its
// message loop, forms, the few child controls the windows use, and a window-bound timer.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uText.h"
#include "uWin32.h"

// Everything here belongs to the main thread (the one that called SetMainThread()); none of
// it may be touched from another thread. Window texts are the program's ANSI text ("A" APIs).
//
// Ownership: a control is created with `new` and given its parent; the parent owns it and
// deletes it when the parent itself is deleted (deleting a child earlier is fine too: it
// detaches itself). Forms are owned by whoever makes them: the application when made through
// Application.CreateForm, otherwise the caller's unique_ptr from TForm::New.
//
// Windows are created lazily: Handle() makes the window (and its parent's) when missing;
// children of a control get their windows when the parent's window is made. Every window we
// make carries its object; a late message after WM_NCDESTROY reaches nothing.
//
// Events are std::function fields, called with the object that raised them in mind (the
// closure captures what it needs). A subclass that wants a message of its own overrides
// WndProc and calls the base class for everything it does not handle.

namespace velmora {

class TWinControl;
class TForm;

// The parameters a window is created with; CreateParams may adjust them.
struct TCreateParams {
  AnsiString Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = CW_USEDEFAULT, Y = CW_USEDEFAULT, Width = CW_USEDEFAULT, Height = CW_USEDEFAULT;
  HWND WndParent = nullptr;
  // The window class: ours (registered once per name) or a system class ("EDIT", "BUTTON", ...)
  // when SystemClass is true; system-class windows are subclassed so that WndProc sees them.
  AnsiString WinClassName;
  bool SystemClass = false;
  UINT ClassStyle = CS_DBLCLKS;
};

enum class TAlign { None, Top, Bottom, Client };
enum class TMouseButton { Left, Right, Middle };
enum class TCloseAction { None, Hide, Destroy };
enum class TBorderStyle { Sizeable, None };

// A font description; controls make the GDI font from it when their window is made.
struct TFontSpec {
  AnsiString Name;  // face name, ANSI text; empty: the default GUI font
  int Height = 0;   // pixels; negative = character height (as in LOGFONT)
  bool Bold = false;
  BYTE Charset = DEFAULT_CHARSET;
  COLORREF Color = RGB(0, 0, 0);
  // Height for a size in points at the screen's logical resolution.
  static int PointsToHeight(int points);
};

inline constexpr COLORREF clDefault = CLR_INVALID;  // the system's button-face colour

using TNotifyEvent = std::function<void()>;
using TMouseEvent = std::function<void(TWinControl* sender, TMouseButton button, int x, int y)>;
using TKeyPressEvent = std::function<void(char& key)>;  // set key to 0 to swallow it

// Base of every window object: bounds, visibility, text, colour, font, children and layout.
class TWinControl {
 public:
  explicit TWinControl(TWinControl* parent);
  virtual ~TWinControl();
  TWinControl(const TWinControl&) = delete;
  TWinControl& operator=(const TWinControl&) = delete;

  HWND Handle();  // makes the window when missing
  bool HandleAllocated() const { return FHandle != nullptr; }
  void DestroyHandle();  // destroys the window, keeps the object
  TWinControl* Parent() const { return FParent; }
  const std::vector<TWinControl*>& Controls() const { return FControls; }

  AnsiString Text() const;
  void SetText(const AnsiString& text);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetBounds(int left, int top, int width, int height);
  RECT ClientRect();  // (0,0)-(client width, client height)

  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  void Realign();  // lays out the visible aligned children

  COLORREF Color() const { return FColor; }
  void SetColor(COLORREF color);
  // The colour actually painted: own colour, else the parent's, else the button face.
  COLORREF EffectiveColor() const;
  // Own font, else the parent's (children take it when their windows are made).
  TFontSpec Font() const;
  void SetFont(const TFontSpec& font);
  HFONT FontHandle() const;  // own font, else the parent's, else the GUI font

  // Looks up the control that owns a window we made (null for foreign windows).
  static TWinControl* FromHandle(HWND wnd);

  TMouseEvent OnMouseDown;
  TKeyPressEvent OnKeyPress;  // each character the control is sent (WM_CHAR), whoever dispatches it
  TNotifyEvent OnClick;       // buttons

 protected:
  virtual void CreateParams(TCreateParams& params);
  virtual void CreateWnd();
  // Returns true when handled, with the result in `result`; unhandled messages go to the
  // default procedure (or the system class's own).
  virtual bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Applies the styles CreateParams computes to an existing window.
  void UpdateStyles();
  LRESULT DefaultHandler(UINT msg, WPARAM wParam, LPARAM lParam);
  void PaintBackground(HDC dc);
  virtual void VisibleChanging(bool visible);
  // How the text reaches and leaves the window (system controls differ).
  virtual void WriteText(const AnsiString& text);
  virtual bool TextFromWindow() const { return true; }
  bool IsSystemClass() const { return FDefWndProc != nullptr; }

 private:
  friend class TForm;
  friend class TApplication;
  static LRESULT CALLBACK StdWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
  void Attach(HWND wnd);
  void Detach();
  void UpdateFont();

  TWinControl* FParent;
  std::vector<TWinControl*> FControls;
  HWND FHandle = nullptr;
  WNDPROC FDefWndProc = nullptr;  // the system class's procedure for subclassed windows
  AnsiString FText;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  TAlign FAlign = TAlign::None;
  COLORREF FColor = clDefault;
  TFontSpec FFont;
  bool FOwnFont = false;
  TGdiObject FFontHandle;
  TGdiObject FBrush;
  bool FRealigning = false;
};

// A top-level window of the program.
class TForm : public TWinControl {
 public:
  TForm();
  ~TForm() override;

  // Makes a form and then runs its OnCreate (DoCreate), so that the handler sees the whole
  // object. The window itself is made lazily (Handle(), Show()).
  template <typename T, typename... A>
  static std::unique_ptr<T> New(A&&... args) {
    std::unique_ptr<T> form(new T(std::forward<A>(args)...));
    form->DoCreate();
    return form;
  }

  AnsiString Caption() const { return Text(); }
  void SetCaption(const AnsiString& caption) { SetText(caption); }
  void Close();           // as WM_CLOSE: OnClose, then destroy/hide
  void ShowNoActivate();  // shows without taking activation

  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle style);
  bool StayOnTop() const { return FStayOnTop; }
  void SetStayOnTop(bool on);
  // Layered-window alpha blending; the value is kept while the window does not exist.
  bool AlphaBlend() const { return FAlphaBlend; }
  void SetAlphaBlend(bool on);
  BYTE AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(BYTE value);
  // The owner window of the form (default: the application window).
  void SetWndParent(HWND wnd) { FWndParent = wnd; }

  TNotifyEvent OnCreate;                              // once, from New/CreateForm, after construction
  TNotifyEvent OnShow;                                // each time the window becomes visible
  TNotifyEvent OnResize;                              // each size change of the window
  std::function<void(TCloseAction& action)> OnClose;  // may change the action (default Destroy)

 protected:
  virtual void DoCreate();
  void CreateParams(TCreateParams& params) override;
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  friend class TApplication;
  void ApplyAlpha();
  TBorderStyle FBorderStyle = TBorderStyle::Sizeable;
  bool FStayOnTop = false;
  bool FAlphaBlend = false;
  BYTE FAlphaBlendValue = 255;
  HWND FWndParent = nullptr;
};

// Child controls: thin wrappers over system classes and two painted classes of our own.
class TEdit : public TWinControl {  // single-line edit box
 public:
  explicit TEdit(TWinControl* parent);

 protected:
  void CreateParams(TCreateParams& params) override;
};

class TButton : public TWinControl {  // push button; OnClick on BN_CLICKED
 public:
  explicit TButton(TWinControl* parent);

 protected:
  void CreateParams(TCreateParams& params) override;
};

class TSpeedButton : public TButton {  // small flat button
 public:
  explicit TSpeedButton(TWinControl* parent);

 protected:
  void CreateParams(TCreateParams& params) override;
};

class TStatusBar : public TWinControl {  // status bar with one simple panel
 public:
  explicit TStatusBar(TWinControl* parent);
  AnsiString SimpleText() const { return Text(); }
  void SetSimpleText(const AnsiString& text) { SetText(text); }

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void WriteText(const AnsiString& text) override;
  bool TextFromWindow() const override { return false; }
};

class TPanel : public TWinControl {  // plain container painted in its colour, no bevel
 public:
  explicit TPanel(TWinControl* parent);

 protected:
  void CreateParams(TCreateParams& params) override;
};

// Text painted in the label's font and colour, centred both ways, wrapped at words.
class TLabel : public TWinControl {
 public:
  explicit TLabel(TWinControl* parent);

 protected:
  void CreateParams(TCreateParams& params) override;
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

// A timer bound to a message-only window of its own; OnTimer runs in the main thread's
// message loops (modal ones included). Disabled at first.
class TTimer {
 public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);
  UINT Interval() const { return FInterval; }
  void SetInterval(UINT ms);
  TNotifyEvent OnTimer;

 private:
  static LRESULT CALLBACK TimerWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Update();
  HWND FWindow = nullptr;
  bool FEnabled = false;
  UINT FInterval = 1000;
};

// The process's application object (single instance `Application`).
class TApplication {
 public:
  TApplication() = default;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Registers the window classes and makes the application window. Once.
  void Initialize();
  // The application window: owner of message boxes and of forms, and the window that carries
  // the program's one task-bar button. It is a captioned popup of no size with the program's
  // icon and the title as its text; it is shown (so that Windows gives it the button) while
  // the main form is shown through Run, and hidden again when the main form's window goes.
  // The forms it owns get no buttons of their own.
  HWND Handle() const { return FHandle; }
  // The window whose task-bar button stands for the program (task-bar progress goes there).
  HWND TaskbarWindow() const { return FHandle; }
  const AnsiString& Title() const { return FTitle; }
  void SetTitle(const AnsiString& title);  // the application window's text (the task bar's)
  // The program's icon (resource 1 of the executable) at the large and small system sizes;
  // null when the executable has none. Forms show it in their caption.
  HICON Icon() const { return FIcon; }
  HICON SmallIcon() const { return FSmallIcon; }

  // Minimising the program: the application window is minimised (its task-bar button shows
  // it so) and every window it owns is hidden; restoring the application window (from the
  // task bar, or Restore) shows them again as they were and activates the main form. The
  // main form's own minimise command comes here.
  void Minimize();
  void Restore();

  TForm* MainForm() const { return FMainForm; }
  // True once the main form's window has been destroyed (the program is closing), until
  // SetMainForm names a main form again. Nothing may make the main window anew then.
  bool MainFormClosed() const { return FMainFormClosed; }
  // Makes a form owned by the application (TForm::New, then its window); the first form so
  // made becomes the main form.
  template <typename T, typename... A>
  T* CreateForm(A&&... args) {
    std::unique_ptr<T> form = TForm::New<T>(std::forward<A>(args)...);
    T* raw = form.get();
    AdoptForm(std::move(form));
    return raw;
  }
  void SetMainForm(TForm* form) {
    FMainForm = form;
    FMainFormClosed = false;
  }
  // Destroys the forms made by CreateForm, newest first (tear-down before the services).
  void DestroyForms();

  bool ShowMainForm = true;
  // Runs the message loop until the main form's window is destroyed (or Terminate).
  void Run();
  // Dispatches every message waiting in the queue, then returns.
  void ProcessMessages();
  void Terminate();  // ends Run once the message in hand has been handled
  bool Terminated() const { return FTerminated; }

  // The standard error box: MessageBoxA(Handle(), text, Title, MB_ICONERROR). When
  // OnException is set it receives the text instead (tests).
  void HandleException(const std::exception& error);
  void HandleUnknownException();
  void HandleCurrentException();  // call inside a catch block
  std::function<void(const AnsiString& text)> OnException;

  // Called each time the loop finds the queue empty, before waiting.
  int AddIdleHandler(TNotifyEvent handler);
  void RemoveIdleHandler(int id);
  // Sees every message taken off the main thread's queue, before translation and dispatch,
  // whoever takes it: the application's loop, the engine's pump (which dispatches the
  // thread's messages itself) or a modal loop of the system. Returning true swallows it.
  // Needs Initialize (the thread's get-message hook).
  int AddMessageHook(std::function<bool(MSG&)> hook);
  void RemoveMessageHook(int id);

 private:
  friend class TForm;
  void AdoptForm(std::unique_ptr<TForm> form);
  void HandleMessage(MSG& msg);
  bool PreTranslate(MSG& msg);
  void DoIdle();
  void ShowErrorText(const AnsiString& text);
  static LRESULT CALLBACK AppWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam);
  void MainFormDestroyed();
  void ShowOwnedAgain();
  void ActivateLastPopup();

  HWND FHandle = nullptr;
  HICON FIcon = nullptr;
  HICON FSmallIcon = nullptr;
  // Runs PreTranslate for every message the main thread takes off its queue.
  HHOOK FGetMessageHook = nullptr;
  AnsiString FTitle;
  TForm* FMainForm = nullptr;
  bool FMainFormClosed = false;
  // The owned windows Minimize hid, in the order to show them again.
  std::vector<HWND> FHiddenByMinimize;
  std::vector<std::unique_ptr<TForm>> FForms;
  bool FTerminated = false;
  int FNextId = 1;
  std::vector<std::pair<int, TNotifyEvent>> FIdleHandlers;
  std::vector<std::pair<int, std::function<bool(MSG&)>>> FMessageHooks;
};

extern TApplication Application;

}  // namespace velmora

#endif  // _WIN32
