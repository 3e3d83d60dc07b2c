// Coding many readings at once, on the CPUs this process may run on.
#include "guess/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace volkra::guess {
namespace {

// Pixel visits that pay for a thread: about a quarter of a millisecond of
// coding.
constexpr int64_t pixels_per_thread = 8192;
// What coding a reading costs beyond its pixels (clearing and pricing its
// counts), in pixel visits.
constexpr int64_t pixels_per_reading = 64;
// More threads than this gain little on one file.
constexpr size_t most_threads = 8;

size_t usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return size_t(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// While the helpers code a batch, the caller's thread is not cancelled (the
// wait for them would be a point where it could be): its frames hold what
// they read. A cancellation asked for meanwhile takes effect at the
// caller's next cancellation point.
class cancellation_held {
 public:
  cancellation_held() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~cancellation_held() { ::pthread_setcancelstate(old_, nullptr); }
  cancellation_held(const cancellation_held &) = delete;
  cancellation_held &operator=(const cancellation_held &) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace

reading_pool::~reading_pool() {
  const cancellation_held not_now;  // joining is a cancellation point too
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : helpers_) t.join();
}

void reading_pool::start(size_t wanted) {
  try {
    helpers_.reserve(wanted);
    while (helpers_.size() < wanted) helpers_.emplace_back([this] { serve(); });
  } catch (...) {
    // No memory or no thread: those started and this one do the work.
  }
}

void reading_pool::serve() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) return;
    seen = batch_;
    if (job_ == nullptr) continue;  // woken after its batch was over
    ++busy_;
    hold.unlock();
    work_through();
    hold.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void reading_pool::work_through() {
  for (size_t k = next_++; k < count_ && !failed_; k = next_++) {
    try {
      (*job_)(k);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) failure_ = std::current_exception();
      failed_ = true;
    }
  }
}

void reading_pool::for_each(size_t count, int64_t pixels_each,
                            const std::function<void(size_t)> &job) {
  const int64_t work = int64_t(count) * (std::max<int64_t>(pixels_each, 0) + pixels_per_reading);
  const size_t threads =
      std::min({usable_cpus(), most_threads, count, size_t(work / pixels_per_thread)});
  if (threads <= 1 || (helpers_.empty() && !on_main_thread())) {
    for (size_t k = 0; k < count; ++k) job(k);
    return;
  }
  const cancellation_held not_now;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    failed_ = false;
    failure_ = nullptr;
    ++batch_;
  }
  wake_.notify_all();
  // Started after the batch is posted, so that each starts on it at once.
  if (helpers_.size() < threads - 1) start(threads - 1);
  work_through();
  std::unique_lock<std::mutex> hold(lock_);
  done_.wait(hold, [&] { return busy_ == 0; });
  job_ = nullptr;
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace volkra::guess
