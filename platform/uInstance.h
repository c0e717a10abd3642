// Process-wide objects: the owner (the program's start-up code, or a test) holds each one and
// registers it while it lives; the object's own unit hands it out through an accessor that
// reads the registration, so that no lower unit needs to know who made it.
#pragma once

#include <memory>
#include <stdexcept>

namespace velmora {

template <class T>
class TProcessObject;

// The registered instance of T: null before its owner made it and again from the start of
// its destruction on. Main thread.
template <class T>
class TProcessInstance {
 public:
  static T* Get() noexcept { return FInstance; }

 private:
  friend class TProcessObject<T>;
  static inline T* FInstance = nullptr;
};

// Owns one T and registers it as the process-wide instance for as long as it lives. The
// registration ends before the object is destroyed, so the object's destructor, and anything
// it calls, already sees no instance. There is one instance at a time: making a second
// raises std::logic_error (and destroys the object handed in). Main thread.
template <class T>
class TProcessObject {
 public:
  explicit TProcessObject(std::unique_ptr<T> object) : FObject(std::move(object)) {
    if (!FObject) throw std::logic_error("a process-wide object needs an object");
    if (TProcessInstance<T>::FInstance) throw std::logic_error("the process-wide object exists already");
    TProcessInstance<T>::FInstance = FObject.get();
  }
  ~TProcessObject() {
    if (TProcessInstance<T>::FInstance == FObject.get()) TProcessInstance<T>::FInstance = nullptr;
    FObject.reset();
  }
  TProcessObject(const TProcessObject&) = delete;
  TProcessObject& operator=(const TProcessObject&) = delete;

  T* Get() const noexcept { return FObject.get(); }
  T* operator->() const noexcept { return FObject.get(); }

 private:
  std::unique_ptr<T> FObject;
};

}  // namespace velmora
