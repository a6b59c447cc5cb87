#include "journal/journal_progress.h"

namespace pltrader {

// finish sets the flag under the mutex and then wakes every waiter. finished and
// wait_finished_until read the flag under the same mutex, and wait_finished_until sleeps until the
// flag is set or the deadline passes.
void JournalProgress::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
}

bool JournalProgress::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool JournalProgress::wait_finished_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return done_.wait_until(lock, deadline, [&] { return finished_; });
}

}  // namespace pltrader
