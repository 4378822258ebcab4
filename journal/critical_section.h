#pragma once
// A write sequence that a signal must not cut in half: while a CriticalSection lives, SIGTERM,
// SIGHUP, SIGINT and SIGQUIT are held back (blocked) for this process; one that arrives meanwhile
// is delivered when the outermost section ends, and then takes its normal course (the terminal's
// handler restores the screen and the program ends). So an undelete or a FAT write-back is never
// left with one FAT copy written and the next not.
//
// Sections nest: each restores the signal mask it found. Only the calling thread's mask changes;
// the programs have one thread.

#include <signal.h>

namespace platform {

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace platform
