#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "base/crypto/AesCbc.h"
#include "platform/FileSystem.h"

namespace klaxo {

// Error domain of a cipher or digest that failed (the library could not get
// memory).
inline constexpr const char* kCryptoErrorDomain = "klaxo.crypto";

// One piece of a file as the cipher's lane read it; the digest's lane reads
// it after the cipher is done with it. Where the platform maps files, the
// piece is a mapping of the file, so the bytes are never copied.
class PlainPiece {
 public:
  std::string_view bytes() const { return view_.bytes(); }
  // None at the end of the file.
  bool empty() const { return view_.empty(); }

 private:
  friend class CipherLane;
  platform::FileView view_;
};

// Encrypts a file into another a slice at a time: each slice is encrypted
// into a small buffer and written out while that buffer is still in the
// processor's cache, and nothing is zero-filled only to be overwritten.
class CipherLane {
 public:
  // Slices of 256 KiB stay well inside a core's cache; 16 to a piece, enough
  // that the lanes meet rarely.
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
