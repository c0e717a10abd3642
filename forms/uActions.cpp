// Commands and their list; updates run from the application's idle handler.
#include "uActions.h"

namespace velmora {

void TAction::SetCaption(const AnsiString& caption) {
  // An unchanged caption returns early, so the controls and menu items are not rewritten.
  if (caption == FCaption) return;
  FCaption = caption;
  Sync();
  SyncMenu();
}

void TAction::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  Sync();
  SyncMenu();
}

bool TAction::Execute() {
  // Returns false, running nothing, when the command is disabled or has no handler.
  if (!FEnabled || !OnExecute) return false;
  OnExecute();
  return true;
}

void TAction::Update() {
  if (OnUpdate) OnUpdate(*this);
  SyncWindowStates();
}

void TAction::SyncWindowStates() {
  for (auto& l : FControls)
    if (l.Control->HandleAllocated() && (IsWindowEnabled(l.Control->Handle()) != 0) != FEnabled)
      EnableWindow(l.Control->Handle(), FEnabled);
}

void TAction::Link(TWinControl* control, bool keepCaption) {
  FControls.push_back({control, keepCaption});
  // Replaces any OnClick the control already had.
  control->OnClick = [this] { Execute(); };
  Sync();
}

void TAction::Sync() {
  for (auto& l : FControls) {
    if (!l.KeepCaption) l.Control->SetText(FCaption);
    // Controls whose windows do not exist yet are skipped here; Update brings them to the
    // command's state later.
    if (l.Control->HandleAllocated()) EnableWindow(l.Control->Handle(), FEnabled);
  }
}

void TAction::SyncMenu() {
  for (auto& [menu, id] : FMenuItems) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (FEnabled ? MF_ENABLED : MF_GRAYED));
  }
}

TActionList::TActionList() {
  // The handler captures this, so the destructor must remove it before the list goes away.
  FIdleId = Application.AddIdleHandler([this] { UpdateAll(); });
}

TActionList::~TActionList() {
  Application.RemoveIdleHandler(FIdleId);
}

TAction* TActionList::Add(const AnsiString& name, const AnsiString& caption, bool enabled) {
  FActions.push_back(std::make_unique<TAction>(name, caption, enabled));
  // The pointer stays valid while the list lives, because each action is held by its own
  // unique_ptr.
  return FActions.back().get();
}

TAction* TActionList::Find(const AnsiString& name) const {
  // Returns the first action with that name, or nullptr when none has it.
  for (auto& a : FActions)
    if (a->Name() == name) return a.get();
  return nullptr;
}

void TActionList::UpdateAll() {
  for (auto& a : FActions) a->Update();
}

}  // namespace velmora
