// Counting of live engine objects by kind and of program objects held by the engine.
#include "eRef.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "eJournal.h"

namespace velmora {
namespace {

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
// Function-local statics: objects may be released while other statics are torn down.
std::map<std::string, int>& LiveKinds() {
  static auto* m = new std::map<std::string, int>();
  return *m;
}
std::map<cef_base_t*, int>& HeldProgramObjects() {
  static auto* m = new std::map<cef_base_t*, int>();
  return *m;
}

TEngineObjectBase* BackPointer(cef_base_t* base) {
  return *reinterpret_cast<TEngineObjectBase**>(reinterpret_cast<char*>(base) - sizeof(void*));
}

int CEF_CALLBACK EngineAddRef(cef_base_t* self) {
  return BackPointer(self)->AddRefObj();
}
int CEF_CALLBACK EngineRelease(cef_base_t* self) {
  return BackPointer(self)->ReleaseFromProgram();
}
int CEF_CALLBACK EngineGetRefct(cef_base_t* self) {
  return BackPointer(self)->RefCount();
}

}  // namespace

TEngineObjectBase::TEngineObjectBase(const char* kind) : FKind(kind) {
  std::lock_guard<std::mutex> lock(TableLock());
  ++LiveKinds()[FKind];
}

TEngineObjectBase::~TEngineObjectBase() {
  std::lock_guard<std::mutex> lock(TableLock());
  auto it = LiveKinds().find(FKind);
  if (it != LiveKinds().end() && --it->second == 0) LiveKinds().erase(it);
}

int TEngineObjectBase::AddRefObj() {
  return ++FRefs;
}

int TEngineObjectBase::ReleaseObj() {
  int n = --FRefs;
  if (n == 0) delete this;
  return n;
}

void TEngineObjectBase::DropHeld() {
  --FHeld;
  ReleaseObj();
}

int TEngineObjectBase::ReleaseFromProgram() {
  int refs = FRefs.load();
  while (true) {
    // Every reference beyond the engine's own holds is one the program was given.
    if (refs - FHeld.load() <= 0) {
      // The real engine has no such check: the count drops below its own holds, the object
      // is freed under them and the process ends on the next use. Here it ends at once, with
      // the access violation's code, so that the fault shows where it is made.
      Journal(std::string("[fatal] [ref] release never given: ") + FKind);
      TerminateProcess(GetCurrentProcess(), kUseAfterFreeExitCode);
      return refs;
    }
    if (FRefs.compare_exchange_weak(refs, refs - 1)) break;
  }
  if (refs - 1 == 0) delete this;
  return refs - 1;
}

void TEngineObjectBase::InitBase(cef_base_t* base, std::size_t size) {
  base->size = size;
  base->add_ref = &EngineAddRef;
  base->release = &EngineRelease;
  base->get_refct = &EngineGetRefct;
}

bool TEngineObjectBase::IsEngineObject(const cef_base_t* base) {
  return base && base->add_ref == &EngineAddRef;
}

TEngineObjectBase* TEngineObjectBase::FromBase(cef_base_t* base) {
  return IsEngineObject(base) ? BackPointer(base) : nullptr;
}

void AddRef(cef_base_t* obj) {
  if (!obj) return;
  if (TEngineObjectBase* e = TEngineObjectBase::FromBase(obj)) {
    e->AddRefObj();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(TableLock());
    ++HeldProgramObjects()[obj];
  }
  obj->add_ref(obj);
}

void Release(cef_base_t* obj) {
  if (!obj) return;
  if (TEngineObjectBase* e = TEngineObjectBase::FromBase(obj)) {
    e->ReleaseObj();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = HeldProgramObjects().find(obj);
    if (it != HeldProgramObjects().end() && --it->second <= 0) HeldProgramObjects().erase(it);
  }
  // Outside the lock: the last release runs the program's destructor, which may call us.
  obj->release(obj);
}

void HoldRef(cef_base_t* obj) {
  if (!obj) return;
  if (TEngineObjectBase* e = TEngineObjectBase::FromBase(obj)) {
    e->AddRefObj();
    e->HoldAdopted();
    return;
  }
  AddRef(obj);
}

void AdoptHeldRef(cef_base_t* obj) {
  if (!obj) return;
  if (TEngineObjectBase* e = TEngineObjectBase::FromBase(obj)) {
    e->HoldAdopted();
    return;
  }
  AdoptProgramRef(obj);
}

void DropHeldRef(cef_base_t* obj) {
  if (!obj) return;
  if (TEngineObjectBase* e = TEngineObjectBase::FromBase(obj)) {
    e->DropHeld();
    return;
  }
  Release(obj);
}

void AdoptProgramRef(cef_base_t* obj) {
  if (!obj || TEngineObjectBase::IsEngineObject(obj)) return;
  std::lock_guard<std::mutex> lock(TableLock());
  ++HeldProgramObjects()[obj];
}

std::vector<std::string> HeldReferenceReport() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(TableLock());
  for (const auto& [kind, n] : LiveKinds())
    if (n > 0) lines.push_back("[ref] still held: " + kind + " x " + std::to_string(n));
  int program = 0;
  for (const auto& [obj, n] : HeldProgramObjects()) program += n;
  if (program > 0) lines.push_back("[ref] still held: program object x " + std::to_string(program));
  if (lines.empty()) lines.push_back("[ref] none held");
  return lines;
}

}  // namespace velmora
