// Commands of a window, in the manner of a user-interface framework's action list: each has
// a caption and an enabled state that its linked controls and menu items show, an execute
// handler, and an update handler that runs whenever the message loop goes idle.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "uForms.h"

namespace velmora {

class TAction {
 public:
  explicit TAction(AnsiString name, AnsiString caption, bool enabled = true)
      : FName(std::move(name)), FCaption(std::move(caption)), FEnabled(enabled) {}

  const AnsiString& Name() const { return FName; }
  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& caption);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);

  // Runs OnExecute when the command is enabled; returns whether it ran.
  bool Execute();
  // Runs OnUpdate, then brings linked windows that were created after the last change (a
  // hidden button's window comes later than its command) to the command's state.
  void Update();

  // A control that shows this command (a speed button): it takes the enabled state, and the
  // caption too unless keepCaption; clicking it executes the command.
  void Link(TWinControl* control, bool keepCaption = false);
  // A menu item that shows this command.
  void LinkMenu(HMENU menu, UINT id) {
    FMenuItems.push_back({menu, id});
    SyncMenu();
  }

  std::function<void()> OnExecute;
  std::function<void(TAction&)> OnUpdate;

 private:
  void Sync();
  void SyncMenu();
  void SyncWindowStates();
  AnsiString FName;
  AnsiString FCaption;
  bool FEnabled;
  struct TLinked {
    TWinControl* Control;
    bool KeepCaption;
  };
  std::vector<TLinked> FControls;
  std::vector<std::pair<HMENU, UINT>> FMenuItems;
};

class TActionList {
 public:
  TActionList();
  ~TActionList();
  TActionList(const TActionList&) = delete;
  TActionList& operator=(const TActionList&) = delete;

  TAction* Add(const AnsiString& name, const AnsiString& caption, bool enabled = true);
  TAction* Find(const AnsiString& name) const;
  const std::vector<std::unique_ptr<TAction>>& Actions() const { return FActions; }
  // Runs every command's update handler (the idle handler calls it).
  void UpdateAll();

 private:
  std::vector<std::unique_ptr<TAction>> FActions;
  int FIdleId = 0;
};

}  // namespace velmora
