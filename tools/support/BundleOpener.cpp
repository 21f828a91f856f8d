/*
 * Opens an encrypted log bundle and unpacks the archive inside it, extracting nothing until the
 * archive's SHA-512 has matched. openBundle first checks the layout, reads the small entries into
 * memory and decrypts the pass phrase, so a wrong key or malformed digest fails before the output
 * directory is touched. It then streams the large entry through decryption, hashing and writing in
 * one pass, reopens the result as a second ZIP archive and extracts it entry by entry. One
 * WriteBudget runs through both writing stages. Failures travel back as a Problem with a text for
 * the user.
 */
#include "BundleOpener.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <variant>

#include "ZipArchive.h"
#include "base/FileDescriptor.h"
#include "base/crypto/AesCbc.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Rsa.h"
#include "base/crypto/SaltedKey.h"

namespace klaxo::support {
namespace {

using Problem = BundleProblem;

// The bytes opening may still write, shared by the decryption and the
// extraction.
class WriteBudget {
 public:
  explicit WriteBudget(std::uint64_t limit) : limit_(limit) {}
  // False once the bytes written in all would pass the limit.
  bool spend(std::uint64_t bytes) {
    // spent_ never passes limit_, so the subtraction cannot wrap, while adding first could
    // overflow. With a limit of 100 and 90 spent, 11 more bytes are refused and 10 are accepted. A
    // refused amount is not charged.
    if (bytes > limit_ - spent_) return false;
    spent_ += bytes;
    return true;
  }
  Problem exceeded() const {
    return Problem{"opening the bundle would write more than " + std::to_string(limit_) +
                   " bytes (the decrypted archive and its entries together); --max-bytes raises the limit"};
  }

 private:
  std::uint64_t limit_;
  std::uint64_t spent_ = 0;
};

// The single top directory "<base>/" of the bundle and its four files.
std::variant<std::string, Problem> logsBaseOf(const ZipArchive& archive) {
  const auto& entries = archive.entries();
  if (entries.empty() || entries.size() > kMaxEntries) return Problem{"the bundle has no entries or too many"};
  std::set<std::string> names;
  std::string base;
  for (const auto& entry : entries) {
    names.insert(entry.name);
    // The first slash must also be the last character, so "logs-1/" gives the base "logs-1" and
    // "logs-1/sub/" does not. With two top directories the last one wins here, but the other then
    // makes the comparison with the expected names fail.
    if (entry.isDirectory() && entry.name.find('/') == entry.name.size() - 1)
      base = entry.name.substr(0, entry.name.size() - 1);
  }
  if (base.empty()) return Problem{"the bundle has no top directory"};
  const std::set<std::string> expected = {base + "/", base + "/" + base + ".sha256.zip.enc",
                                          base + "/" + base + ".zip.sha512", base + "/" + base + ".key.enc",
                                          base + "/" + base + "-header.txt"};
  if (names != expected) {
    return Problem{"the bundle does not hold exactly " + base +
                   "/ with its .sha256.zip.enc, .zip.sha512, "
                   ".key.enc and -header.txt files"};
  }
  return base;
}

// A small entry read whole; a problem when it is longer than `limit`.
std::variant<std::string, Problem> readSmall(const ZipArchive& archive, const std::string& name, std::size_t limit) {
  std::string bytes;
  std::string problem;
  const bool read = archive.read(
      name,
      [&](std::string_view piece) {
        if (piece.size() > limit - bytes.size()) return false;
        bytes.append(piece);
        return true;
      },
      problem);
  // A sink that stops the reading leaves problem empty, which tells an overlong entry from a ZIP
  // error.
  if (!read) return Problem{problem.empty() ? name + " is longer than expected" : problem};
  return bytes;
}

// True for an empty text as well, so the caller checks the length too. Uppercase is refused
// because the digest is later compared as plain text with lowercase output.
bool isLowercaseHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Decrypts the salted archive entry into `target`, hashing the plain bytes.
std::optional<Problem> decryptArchive(const ZipArchive& archive, const std::string& name, const std::string& passPhrase,
                                      const std::filesystem::path& target, std::string& digestHex,
                                      WriteBudget& budget) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return Problem{"cannot create " + target.string()};
  // Pieces may end anywhere, so the 16-byte header (the mark "Salted__" and 8 bytes of salt) is
  // gathered across calls, and cipher stays empty until it is complete.
  std::string header;
  std::optional<crypto::AesCbc> cipher;
  crypto::Sha512Stream digest;
  std::string plain;
  std::uint64_t total = 0;
  bool failed = false;
  bool overBudget = false;
  std::string problem;
  const bool read = archive.read(
      name,
      [&](std::string_view piece) {
        // Counts the encrypted bytes, header included. The assignments inside the returns below
        // set a flag and yield false, which stops the reading; the flags tell afterwards why.
        total += piece.size();
        if (total > kMaxEntryBytes) return !(failed = true);
        if (!cipher) {
          // Takes just what the header still lacks. With pieces of 10 and 20 bytes, the first
          // gives 10, the second 6, and its other 14 go on to the cipher.
          const auto take = std::min(piece.size(), 16 - header.size());
          header.append(piece.substr(0, take));
          piece.remove_prefix(take);
          if (header.size() < 16) return true;
          if (header.compare(0, 8, "Salted__") != 0) return !(failed = true);
          auto keyAndIv = crypto::deriveKeyAndIv(passPhrase, header.substr(8));
          if (keyAndIv) cipher = crypto::AesCbc::make(crypto::AesCbc::Direction::Decrypt, *keyAndIv);
          if (!cipher) return !(failed = true);
        }
        plain.clear();
        if (!cipher->update(piece, plain)) return !(failed = true);
        if (!budget.spend(plain.size())) return !(overBudget = true);
        digest.update(plain);
        out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
        return true;
      },
      problem);
  // Tested first, since a budget stop also makes read false with an empty problem and would
  // otherwise be reported as a wrong format.
  if (overBudget) return budget.exceeded();
  // cipher is still empty when the entry ended before 16 bytes, although the read itself
  // succeeded.
  if (!read || failed || !cipher) {
    return Problem{problem.empty() ? name + " is not an AES-256-CBC file in the salted format of openssl enc"
                                   : problem};
  }
  plain.clear();
  // Padding can be judged only at the end of the data. Bytes that come out here go through the
  // budget, the digest and the file like the pieces before them.
  if (!cipher->finish(plain)) return Problem{name + " does not decrypt with the pass phrase (bad padding)"};
  if (!budget.spend(plain.size())) return budget.exceeded();
  digest.update(plain);
  out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  // Closing flushes the stream's buffer, so a full disk may show only now; the stream state is
  // therefore tested after it.
  out.close();
  if (!out) return Problem{"cannot write " + target.string()};
  auto sum = digest.finish();
  if (!sum) return Problem{"the digest failed"};
  digestHex = crypto::lowercaseHex(*sum);
  return std::nullopt;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
    // call is repeated, and a result of 0 counts as failure, which keeps the loop from spinning.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Whether an entry name stays inside the output directory.
bool isSafeName(const std::string& name) {
  const std::filesystem::path path(name);
  if (name.empty() || path.is_absolute()) return false;
  // Compares whole path parts, so "a/../b" is refused while "a..b" passes.
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// Whether a folder between out and the entry's place is a symbolic link, which
// would carry the entry elsewhere.
bool passesThroughLink(const std::filesystem::path& out, const std::filesystem::path& relative) {
  auto path = out;
  std::error_code error;
  for (const auto& part : relative.parent_path()) {
    path /= part;
    // symlink_status looks at the link itself, not its target, and a part that does not exist yet
    // is no link. The out directory itself is not examined.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return true;
  }
  return false;
}

// Why an entry may not be written (a name outside, a clash with the decrypted
// archive or an entry before it, a link on the way); none when it may.
std::optional<Problem> refusal(const ZipArchive::Entry& entry, const std::filesystem::path& archivePath,
                               const std::filesystem::path& out, std::set<std::string>& written) {
  if (!isSafeName(entry.name)) return Problem{"the decrypted archive names a path outside: " + entry.name};
  // Normalising makes spellings of one path equal: "a/./b.log" and "a/b.log" both become
  // "a/b.log", so the second is caught as a duplicate below.
  const auto relative = std::filesystem::path(entry.name).lexically_normal();
  const auto archiveName = archivePath.filename();
  // The archive lies directly in out and is still being read, so neither a file nor a folder may
  // take its name.
  if (*relative.begin() == archiveName) {
    return Problem{"the decrypted archive holds an entry named like the archive itself: " + entry.name};
  }
  if (passesThroughLink(out, relative)) return Problem{"the entry " + entry.name + " would pass a symbolic link"};
  if (!entry.isDirectory() && !written.insert(relative.string()).second) {
    return Problem{"the decrypted archive holds " + entry.name + " more than once"};
  }
  return std::nullopt;
}

// Writes one entry's bytes to a new or replaced regular file (never through a
// symbolic link).
std::optional<Problem> extractFile(const ZipArchive& archive, const ZipArchive::Entry& entry,
                                   const std::filesystem::path& target, WriteBudget& budget) {
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  // O_NOFOLLOW covers only the last part of the path; refusal has checked the folders above it. A
  // file created here gets mode 0600, so other users cannot read the logs.
  FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return Problem{"cannot create " + target.string() + ": " + std::strerror(errno)};
  std::string problem;
  bool overBudget = false;
  bool writeFailed = false;
  const bool read = archive.read(
      entry.name,
      [&](std::string_view piece) {
        if (!budget.spend(piece.size())) return !(overBudget = true);
        writeFailed = !writeAll(file.get(), piece);
        return !writeFailed;
      },
      problem);
  if (overBudget) return budget.exceeded();
  if (!read || writeFailed || file.close() != 0) {
    return Problem{"cannot extract " + entry.name + (problem.empty() ? "" : ": " + problem)};
  }
  return std::nullopt;
}

std::optional<Problem> extractAll(const std::filesystem::path& archivePath, const std::filesystem::path& out,
                                  const OpenLimits& limits, WriteBudget& budget, std::vector<std::string>& extracted) {
  std::string problem;
  auto archive = ZipArchive::open(archivePath, problem);
  if (!archive) return Problem{"the decrypted archive: " + problem};
  if (archive->entries().size() > limits.maxEntries) {
    return Problem{"the decrypted archive has " + std::to_string(archive->entries().size()) +
                   " entries, more than the limit of " + std::to_string(limits.maxEntries) +
                   "; --max-entries raises it"};
  }
  std::set<std::string> written;
  for (const auto& entry : archive->entries()) {
    // Runs right before each write, so it sees the links and names present at that moment.
    if (auto refused = refusal(entry, archivePath, out, written)) return refused;
    const auto target = out / std::filesystem::path(entry.name).lexically_normal();
    if (entry.isDirectory()) {
      std::error_code error;
      std::filesystem::create_directories(target, error);
      continue;
    }
    if (auto failed = extractFile(*archive, entry, target, budget)) return failed;
    extracted.push_back(entry.name);
  }
  return std::nullopt;
}

}  // namespace

std::variant<OpenedBundle, BundleProblem> openBundle(const std::filesystem::path& bundle,
                                                     const std::string& privateKeyPem, const std::filesystem::path& out,
                                                     const OpenLimits& limits) {
  std::string problem;
  auto archive = ZipArchive::open(bundle, problem);
  if (!archive) return Problem{problem};
  auto base = logsBaseOf(*archive);
  if (auto* failed = std::get_if<Problem>(&base)) return *failed;
  OpenedBundle opened;
  opened.logsBase = std::get<std::string>(base);
  const auto prefix = opened.logsBase + "/" + opened.logsBase;

  auto keyFile = readSmall(*archive, prefix + ".key.enc", 4096);
  // A SHA-512 is 64 bytes, so 128 characters in hexadecimal; even a trailing newline makes 129 and
  // is refused.
  auto digestFile = readSmall(*archive, prefix + ".zip.sha512", 128);
  auto header = readSmall(*archive, prefix + "-header.txt", 1 << 20);
  for (auto* part : {&keyFile, &digestFile, &header}) {
    if (auto* failed = std::get_if<Problem>(part)) return *failed;
  }
  const auto& expectedDigest = std::get<std::string>(digestFile);
  if (expectedDigest.size() != 128 || !isLowercaseHex(expectedDigest)) {
    return Problem{"the .zip.sha512 file is not 128 lowercase hexadecimal characters"};
  }
  auto passPhrase = crypto::rsaPkcs1Decrypt(privateKeyPem, std::get<std::string>(keyFile));
  if (auto* failed = std::get_if<crypto::CryptoFailure>(&passPhrase)) {
    return Problem{"the pass phrase does not decrypt with this key: " + failed->description};
  }
  std::error_code error;
  std::filesystem::create_directories(out, error);
  if (error) return Problem{"cannot create " + out.string() + ": " + error.message()};
  opened.archive = out / (opened.logsBase + ".zip");
  WriteBudget budget(limits.maxTotalBytes);
  if (auto failed = decryptArchive(*archive, prefix + ".sha256.zip.enc", std::get<std::string>(passPhrase),
                                   opened.archive, opened.digestHex, budget)) {
    return *failed;
  }
  if (opened.digestHex != expectedDigest) return Problem{"the SHA-512 of the decrypted archive does not match"};
  if (auto failed = extractAll(opened.archive, out, limits, budget, opened.extracted)) return *failed;
  opened.header = std::get<std::string>(header);
  return opened;
}

}  // namespace klaxo::support
