#pragma once

#include <string_view>

namespace klaxo {

// Whether url may carry credentials or private data: https to any host, or
// plain http to a loopback address (localhost, 127.0.0.0/8 or [::1], with an
// optional port), which never leaves the machine. The scheme and host are
// compared without regard to case; a host after user info is the one judged.
// Callers add their own rules (no user info, no fragment, ...).
bool isHttpsOrLoopbackHttp(std::string_view url);

}  // namespace klaxo
