// The byte streams a dcef:// response body is read from: the abstract stream and the
// memory stream that holds generated pages. Portable; the file stream is in ceffilescheme.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// A readable body of known size. One thread at a time.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Size() const = 0;
  // Copies up to count bytes from the current position; returns how many were copied
  // (0 at the end, and for a negative count).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
};

// A growable in-memory body; writes append at the end, reads start at Position().
class TMemoryStream : public TStream {
 public:
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  int32_t Read(void* buffer, int32_t count) override;
  void Write(std::string_view bytes) { FData.append(bytes); }
  void SetPosition(size_t pos) { FPosition = pos < FData.size() ? pos : FData.size(); }
  size_t Position() const { return FPosition; }
  const std::string& Data() const { return FData; }

 private:
  std::string FData;
  size_t FPosition = 0;
};

}  // namespace velmora
