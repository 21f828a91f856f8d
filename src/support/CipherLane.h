#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/crypto/AesCbc.h"
#include "platform/FileSystem.h"

namespace klaxo {

// Error domain of a cipher or digest that failed (the library could not get
// memory).
inline constexpr const char* kCryptoErrorDomain = "klaxo.crypto";

// One piece of a file as the cipher's lane read it: consecutive slices, the
// last of the file possibly short. Another lane (the digest) reads the
// slices after the cipher is done with them. The buffers are kept from piece
// to piece, so a long file costs no allocation after the first piece.
class PlainPiece {
 public:
  // The slices read, in order; none at the end of the file.
  std::vector<std::string>::const_iterator begin() const { return slices_.begin(); }
  std::vector<std::string>::const_iterator end() const { return slices_.begin() + static_cast<std::ptrdiff_t>(used_); }
  bool empty() const { return used_ == 0; }

 private:
  friend class CipherLane;
  std::vector<std::string> slices_;
  std::size_t used_ = 0;
};

// Encrypts a file into another a slice at a time: each slice is read,
// encrypted and written while it is still in the processor's cache, so the
// bytes cross memory about once, and nothing is zero-filled only to be
// overwritten.
class CipherLane {
 public:
  // Slices of 256 KiB: read, encrypted and written well inside a core's
  // cache; 16 to a piece, enough that the lanes meet rarely.
  static constexpr std::size_t kSliceBytes = std::size_t{256} << 10;
  static constexpr std::size_t kSlicesPerPiece = 16;

  CipherLane(platform::InputFile& in, platform::OutputFile& out, crypto::AesCbc cipher);

  // Reads the next piece into `plain` (empty at the end of the file) and
  // writes its encryption out.
  std::optional<Error> encryptPiece(PlainPiece& plain);
  // Writes the last block (the padding) and closes the output.
  std::optional<Error> finish();

 private:
  platform::InputFile& in_;
  platform::OutputFile& out_;
  crypto::AesCbc cipher_;
  std::string encrypted_;  // one slice's output
};

}  // namespace klaxo
