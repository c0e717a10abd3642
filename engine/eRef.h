// Reference counting on both sides of the engine boundary: engine-created objects (counted,
// and listed by kind while alive) and program objects the engine holds (counted per object),
// so that cef_shutdown can say what is still held.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../browser/uCefCapi.h"

namespace velmora {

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

// Counting of program objects the engine holds. Null-safe. For an engine object these just
// add or drop a reference. Any thread.
void AddRef(cef_base_t* obj);
void Release(cef_base_t* obj);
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

// Owner of one reference to a reference-counted struct (engine's or program's). Rule: Adopt
// takes over a reference the caller already owns (a getter's result); Share adds one.
template <class T>
class TRef {
 public:
  TRef() = default;
  static TRef Adopt(T* p) {
    AdoptProgramRef(p);
    return TRef(p);
  }
  static TRef Share(T* p) {
    AddRef(p);
    return TRef(p);
  }
  TRef(const TRef& o) : FPtr(o.FPtr) { AddRef(FPtr); }
  TRef(TRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TRef& operator=(TRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TRef() { Release(FPtr); }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // A new reference for handing across the boundary.
  T* NewRef() const {
    AddRef(FPtr);
    return FPtr;
  }
  void Reset() { Release(std::exchange(FPtr, nullptr)); }

 private:
  explicit TRef(T* p) : FPtr(p) {}
  T* FPtr = nullptr;
};

// "[ref] still held: <kind> x N" per kind of live engine object and per kind of program object
// still held ("program object"), or the single line "[ref] none held".
std::vector<std::string> HeldReferenceReport();

}  // namespace velmora
