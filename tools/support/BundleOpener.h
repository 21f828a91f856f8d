#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace klaxo::support {

// What opening a bundle produced.
struct OpenedBundle {
  std::string logsBase;
  std::string header;
  std::string digestHex;               // SHA-512 of the decrypted archive, verified
  std::filesystem::path archive;       // the decrypted first archive, <out>/<base>.zip
  std::vector<std::string> extracted;  // files extracted from it, relative to <out>
};

// A bundle that cannot be opened: what is wrong with it, for one line.
struct BundleProblem {
  std::string description;
};

// Longest entry of a bundle accepted, decrypted or not, and most entries.
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{4} << 30;
inline constexpr std::size_t kMaxEntries = 10000;

// What opening may write: the decrypted archive and every extracted byte
// together, and the entries of the decrypted archive. A bundle holds logs of
// a few MiB; a small bundle whose entries inflate without end stops here.
struct OpenLimits {
  std::uint64_t maxTotalBytes = std::uint64_t{512} << 20;
  std::size_t maxEntries = 1000;
};

// Opens a support bundle with the support team's private key: checks the
// layout (one directory <base>/ holding <base>.sha256.zip.enc,
// <base>.zip.sha512, <base>.key.enc and <base>-header.txt, nothing else),
// decrypts the pass phrase (RSA PKCS #1 v1.5) and the archive (AES-256-CBC,
// key and IV as `openssl enc -md sha256` derives them), verifies the SHA-512
// and extracts the archive (device information and logs) into `out`, which
// is created when missing. An entry that would land outside `out`, on the
// decrypted archive, on another entry or through a symbolic link is refused,
// and so is a bundle that would write more than `limits` allow.
std::variant<OpenedBundle, BundleProblem> openBundle(const std::filesystem::path& bundle,
                                                     const std::string& privateKeyPem, const std::filesystem::path& out,
                                                     const OpenLimits& limits = {});

}  // namespace klaxo::support
