/*
 * Gives a child process default signal actions and an empty signal mask, because ignored and
 * blocked signals would otherwise be inherited across exec. One form is attributes for
 * posix_spawn, the other acts on the calling process.
 */
#include "platform/linux/ChildSignals.h"

#include <signal.h>

namespace klaxo::platform::linux_adapter {
namespace {

constexpr int kDefaultedSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD};

sigset_t defaultedSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kDefaultedSignals) ::sigaddset(&set, signal);
  return set;
}

}  // namespace

ChildSignalDefaults::ChildSignalDefaults() {
  ::posix_spawnattr_init(&attributes_);
  sigset_t none;
  ::sigemptyset(&none);
  const sigset_t defaulted = defaultedSignals();
  ::posix_spawnattr_setsigmask(&attributes_, &none);
  ::posix_spawnattr_setsigdefault(&attributes_, &defaulted);
  ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

ChildSignalDefaults::~ChildSignalDefaults() { ::posix_spawnattr_destroy(&attributes_); }

// Changes the caller itself, so it belongs in a forked child before exec.
void restoreChildSignalDefaults() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (const int signal : kDefaultedSignals) ::sigaction(signal, &defaults, nullptr);
  // Unblocking comes last, so a signal held back until now meets the default action, not an
  // inherited handler.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace klaxo::platform::linux_adapter
