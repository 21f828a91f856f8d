#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace klaxo::crypto {

// `count` bytes from the system's cryptographically secure generator; none
// when the generator fails.
std::optional<std::string> secureRandomBytes(std::size_t count);

// A new random (version 4) UUID in its canonical upper-case form, 36
// characters with hyphens; none when the generator fails.
std::optional<std::string> randomUuidText();

// Overwrites the bytes of a secret before its memory is released.
void cleanse(std::string& secret);

// Releases what the crypto library keeps for the calling thread (its random
// generators, its error queue). For work on a worker thread that may live
// as long as the process: the library frees that state only when a thread
// ends. The next use on the thread sets it up again.
void releaseThreadState();

}  // namespace klaxo::crypto
