// The wrappers: one per object and side, living exactly as long as the other side holds it.
// A wrapper holds one reference to what it wraps and hands out counts of its own; handing an
// object back to the side it came from unwraps it instead of wrapping a wrapper.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "aAdapter.h"

namespace velmora::adapter {
namespace {

struct TWrapper {
  std::atomic<int> Refs{1};
  cef_base_t* Inner = nullptr;  // holds one reference while Refs > 0
  TSide Side = TSide::Program;  // the layout of Face
  const TKind* Kind = nullptr;
  // The face handed out, a copy of the kind's prototype; it must stay the last member.
  alignas(8) unsigned char Face[8];
};

constexpr size_t FaceOffset = offsetof(TWrapper, Face);

TWrapper* FromFace(const void* face) {
  return reinterpret_cast<TWrapper*>(static_cast<unsigned char*>(const_cast<void*>(face)) - FaceOffset);
}

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Every face ever handed out, dead ones too: a release of a dead face is reported, not
// followed into freed memory. Wrappers are small and the tests' runs short, so they are kept.
std::unordered_map<const void*, TWrapper*>& Faces() {
  static auto* m = new std::unordered_map<const void*, TWrapper*>();
  return *m;
}
// The live wrapper of an inner object, per side.
std::map<std::pair<const void*, TSide>, TWrapper*>& Live() {
  static auto* m = new std::map<std::pair<const void*, TSide>, TWrapper*>();
  return *m;
}

int CEF_CALLBACK AddRef(cef_base_t* self) {
  return FromFace(self)->Refs.fetch_add(1) + 1;
}

int CEF_CALLBACK Release(cef_base_t* self) {
  TWrapper* w = FromFace(self);
  int left = w->Refs.fetch_sub(1) - 1;
  if (left < 0) {
    w->Refs.fetch_add(1);
    Journal(std::string("[ref] release never given: ") + w->Kind->Name +
            (w->Side == TSide::Program ? " (engine object)" : " (program object)"));
    return 0;
  }
  if (left > 0) return left;
  cef_base_t* inner = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Live().find({w->Inner, w->Side});
    if (it != Live().end() && it->second == w) Live().erase(it);
    inner = w->Inner;
    w->Inner = nullptr;
  }
  if (inner) inner->release(inner);
  return 0;
}

int CEF_CALLBACK GetRefct(cef_base_t* self) {
  return FromFace(self)->Refs.load();
}

// A new reference on a live wrapper, unless its count has already reached zero.
bool TryAddRef(TWrapper* w) {
  int n = w->Refs.load();
  while (n > 0)
    if (w->Refs.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

}  // namespace

void* InnerOf(const void* face) {
  return FromFace(face)->Inner;
}

void ReleaseArg(void* object) {
  if (object) static_cast<cef_base_t*>(object)->release(static_cast<cef_base_t*>(object));
}

void* Cross(void* p, TSide want, const TKind& kind) {
  if (!p) return nullptr;
  auto* obj = static_cast<cef_base_t*>(p);
  cef_base_t* drop = nullptr;  // the reference p carried, when it is not passed on
  void* out = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto face = Faces().find(p);
    if (face != Faces().end() && face->second->Side != want && face->second->Inner) {
      // One of our faces going back where its object came from: the object itself.
      TWrapper* w = face->second;
      w->Inner->add_ref(w->Inner);
      out = w->Inner;
      drop = obj;
    } else {
      auto live = Live().find({p, want});
      if (live != Live().end() && TryAddRef(live->second)) {
        out = live->second->Face;
        drop = obj;
      } else {
        const size_t size = want == TSide::Program ? kind.ProgramSize : kind.EngineSize;
        void* mem = std::malloc(FaceOffset + size);
        if (!mem) throw std::bad_alloc();
        auto* w = new (mem) TWrapper();
        std::memcpy(w->Face, want == TSide::Program ? kind.ProgramFace : kind.EngineFace, size);
        auto* base = reinterpret_cast<cef_base_t*>(w->Face);
        base->size = size;
        base->add_ref = &AddRef;
        base->release = &Release;
        base->get_refct = &GetRefct;
        w->Inner = obj;
        w->Side = want;
        w->Kind = &kind;
        Faces()[w->Face] = w;
        Live()[{p, want}] = w;
        out = w->Face;
      }
    }
  }
  if (drop) drop->release(drop);
  return out;
}

void ReportHeldWrappers() {
  std::map<std::string, int> program, engine;
  {
    std::lock_guard<std::mutex> lock(Lock());
    for (const auto& [key, w] : Live()) {
      const int n = w->Refs.load();
      if (n <= 0) continue;
      (key.second == TSide::Program ? program : engine)[w->Kind->Name] += n;
    }
  }
  for (const auto& [kind, n] : program) Journal("[ref] still held: " + kind + " x " + std::to_string(n));
  for (const auto& [kind, n] : engine)
    Journal("[ref] the engine still holds: program " + kind + " x " + std::to_string(n));
  if (program.empty()) Journal("[ref] none held");
}

}  // namespace velmora::adapter
