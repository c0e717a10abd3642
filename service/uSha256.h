// SHA-256 (FIPS 180-4) computed in-process: the check-in's machine text and the update
// signer's key fingerprint need it once each, where setting up a system hash provider would
// cost more than the hashing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

std::array<uint8_t, 32> Sha256(std::string_view bytes);
// Lower-case hexadecimal of the digest.
std::string Sha256Hex(std::string_view bytes);

}  // namespace velmora
