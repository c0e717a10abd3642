// Reference counting on both sides of the engine boundary: engine-created objects (counted,
// and listed by kind while alive) and program objects the engine holds (counted per object),
// so that cef_shutdown can say what is still held.
//
// One rule both ways: `self` is never counted; an object passed as an argument carries a
// reference the caller added for the callee, who releases it; an object returned carries a
// reference for the caller. The engine's own holds on its objects go through TRef and are
// counted apart from the references it gave out, so a release by the program of a reference
// it was never given (or once too often) is seen. On the real engine that frees the object
// under the engine's own holds and the process ends; here the process ends at once
// (journal: "[fatal] [ref] release never given: <kind>", exit code kUseAfterFreeExitCode).
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "uCefCapi.h"

namespace velmora {

// The exit code of a process ended by a release the engine never gave: the access violation
// that the use after free would raise.
constexpr unsigned kUseAfterFreeExitCode = 0xC0000005u;

// Non-template part of every engine object. The count starts at 1: the creator owns that
// first reference and usually hands it to the program. At 0 the object deletes itself. Every
// live object is counted under its kind name ("browser", "frame", "request", ...).
class TEngineObjectBase {
 public:
  TEngineObjectBase(const TEngineObjectBase&) = delete;
  TEngineObjectBase& operator=(const TEngineObjectBase&) = delete;

  int AddRefObj();
  int ReleaseObj();
  int RefCount() const { return FRefs.load(); }
  // Holds of the engine's own code (TRef): taking over a reference, and giving one back.
  void HoldAdopted() { ++FHeld; }
  void DropHeld();
  // A release through the record's function pointer: the program giving back a reference.
  // One it was never given ends the process.
  int ReleaseFromProgram();
  const char* Kind() const { return FKind; }

  // The engine object behind a base, or nullptr when the struct is not the engine's.
  static TEngineObjectBase* FromBase(cef_base_t* base);
  static bool IsEngineObject(const cef_base_t* base);

 protected:
  explicit TEngineObjectBase(const char* kind);
  virtual ~TEngineObjectBase();
  static void InitBase(cef_base_t* base, std::size_t size);

 private:
  std::atomic<int> FRefs{1};
  std::atomic<int> FHeld{0};  // of FRefs, those held by the engine's own TRefs
  const char* FKind;
};

// An engine object exposing the C struct CStruct (which begins with cef_base_t). A derived
// class fills the struct's function pointers in its constructor and finds itself again in
// them with SelfOf<Derived>(self). The back pointer sits just before the struct.
template <class CStruct>
class TEngineObject : public TEngineObjectBase {
  static_assert(alignof(CStruct) <= alignof(void*), "engine structs are pointer-aligned");

 public:
  CStruct* Struct() { return &FBox.c; }
  // A new reference for the caller (the program or another engine object).
  CStruct* NewRef() {
    AddRefObj();
    return Struct();
  }

  template <class Derived>
  static Derived* SelfOf(CStruct* s) {
    return s ? static_cast<Derived*>(static_cast<TEngineObject*>(FromBase(&s->base))) : nullptr;
  }
  // For a callback's `self`, which is never null (no null check to confuse the compiler).
  template <class Derived>
  static Derived& Self(CStruct* s) {
    return *static_cast<Derived*>(static_cast<TEngineObject*>(
        *reinterpret_cast<TEngineObjectBase**>(reinterpret_cast<char*>(s) - sizeof(void*))));
  }
  template <class Derived>
  static Derived* SelfOf(const CStruct* s) {
    return SelfOf<Derived>(const_cast<CStruct*>(s));
  }

 protected:
  explicit TEngineObject(const char* kind) : TEngineObjectBase(kind) {
    FBox.self = this;
    std::memset(&FBox.c, 0, sizeof(CStruct));
    InitBase(&FBox.c.base, sizeof(CStruct));
  }

 private:
  struct {
    TEngineObjectBase* self;
    CStruct c;
  } FBox;
};

// A reference handed over or dropped raw (not through a TRef). Null-safe, any thread. For an
// engine object these count directly; for a program object they go through its base and the
// engine's table of program objects it holds.
void AddRef(cef_base_t* obj);
void Release(cef_base_t* obj);
// The engine's own holds, used by TRef: Hold adds a reference, AdoptHeld takes over one that
// the caller owns, DropHeld gives one back.
void HoldRef(cef_base_t* obj);
void AdoptHeldRef(cef_base_t* obj);
void DropHeldRef(cef_base_t* obj);
// Counts a reference the engine was given (an argument the program added a reference to
// before handing it over, or a getter's result) without adding another.
void AdoptProgramRef(cef_base_t* obj);
template <class T>
void AdoptProgramRef(T* obj) {
  AdoptProgramRef(reinterpret_cast<cef_base_t*>(obj));
}
template <class T>
void AddRef(T* obj) {
  AddRef(reinterpret_cast<cef_base_t*>(obj));
}
template <class T>
void Release(T* obj) {
  Release(reinterpret_cast<cef_base_t*>(obj));
}

// A method of a program record, or nullptr when the record lacks it: null, or lying beyond
// the record's base.size (a program built against an older, shorter record).
template <class S, class F>
F Method(const S* s, F S::*member) {
  if (!s) return nullptr;
  const auto at = reinterpret_cast<const char*>(&(s->*member)) - reinterpret_cast<const char*>(s);
  if (static_cast<std::size_t>(at) + sizeof(F) > s->base.size) return nullptr;
  return s->*member;
}

// Owner of one reference to a reference-counted struct (engine's or program's). Rule: Adopt
// takes over a reference the caller already owns (a getter's result); Share adds one.
template <class T>
class TRef {
 public:
  TRef() = default;
  static TRef Adopt(T* p) {
    AdoptHeldRef(Base(p));
    return TRef(p);
  }
  static TRef Share(T* p) {
    HoldRef(Base(p));
    return TRef(p);
  }
  TRef(const TRef& o) : FPtr(o.FPtr) { HoldRef(Base(FPtr)); }
  TRef(TRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TRef& operator=(TRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TRef() { DropHeldRef(Base(FPtr)); }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // A new reference for handing across the boundary.
  T* NewRef() const {
    AddRef(FPtr);
    return FPtr;
  }
  void Reset() { DropHeldRef(Base(std::exchange(FPtr, nullptr))); }

 private:
  explicit TRef(T* p) : FPtr(p) {}
  static cef_base_t* Base(T* p) { return reinterpret_cast<cef_base_t*>(p); }
  T* FPtr = nullptr;
};

template <class S, class F>
F Method(const TRef<S>& s, F S::*member) {
  return Method(s.Get(), member);
}

// "[ref] still held: <kind> x N" per kind of live engine object and per kind of program object
// still held ("program object"), or the single line "[ref] none held".
std::vector<std::string> HeldReferenceReport();

}  // namespace velmora
