// In-memory response bodies.
#include "uStream.h"

#include <cstring>

namespace velmora {

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  // Nothing is copied for a non-positive count, a null buffer or a position at the end; otherwise
  // the smaller of count and what remains is copied.
  if (count <= 0 || buffer == nullptr || FPosition >= FData.size()) return 0;
  size_t n = FData.size() - FPosition;
  if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return static_cast<int32_t>(n);
}

}  // namespace velmora
