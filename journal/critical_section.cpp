#include "journal/critical_section.h"

#include <pthread.h>

#include <initializer_list>

namespace platform {

namespace {

// The signals that end a program from outside and that the terminal catches to restore itself.
sigset_t deferredSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

}  // namespace

CriticalSection::CriticalSection() {
  const sigset_t set = deferredSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// A signal that came during the section is delivered here, before this returns.
CriticalSection::~CriticalSection() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace platform
