/*
 * Tests the shim's return values over a normal lifecycle, its error numbers under misuse, and its
 * locking under contention. Most misuse cases borrow a mutex from ErrorCheckingMutex, which is set
 * up by direct pthread calls so that misuse yields a defined error. The contention test runs
 * incrementMany in several threads over one SharedCounter and compares the total once all are
 * joined.
 */
#include "addons/mutex-shim/mutex_shim.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>

namespace {

TEST(MutexShim, FullLifecycleReturnsZeroFromEachCall) {
  pthread_mutex_t mutex;
  EXPECT_EQ(0, mutex_init(&mutex));
  EXPECT_EQ(0, mutex_lock(&mutex));
  EXPECT_EQ(0, mutex_unlock(&mutex));
  EXPECT_EQ(0, mutex_cleanup(&mutex));
}

// An error-checking mutex set up by the caller makes the POSIX calls fail on purpose.
class ErrorCheckingMutex {
 public:
  ErrorCheckingMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mutex_, &attr);
    // The attribute object is needed only during initialisation; destroying it does not affect the
    // mutex.
    pthread_mutexattr_destroy(&attr);
  }
  ~ErrorCheckingMutex() {
    // A test may leave the mutex locked, and a locked mutex must not be destroyed. If nobody holds
    // it, this unlock just returns EPERM, which is ignored.
    pthread_mutex_unlock(&mutex_);
    pthread_mutex_destroy(&mutex_);
  }
  ErrorCheckingMutex(const ErrorCheckingMutex&) = delete;
  ErrorCheckingMutex& operator=(const ErrorCheckingMutex&) = delete;
  pthread_mutex_t* get() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

TEST(MutexShim, PosixErrorNumbersReachTheCallerUnchanged) {
  {
    SCOPED_TRACE("relocking an error-checking mutex the thread holds");
    ErrorCheckingMutex m;
    ASSERT_EQ(0, mutex_lock(m.get()));
    EXPECT_EQ(EDEADLK, mutex_lock(m.get()));
  }
  {
    SCOPED_TRACE("unlocking an error-checking mutex nobody holds");
    ErrorCheckingMutex m;
    EXPECT_EQ(EPERM, mutex_unlock(m.get()));
  }
  {
    SCOPED_TRACE("unlocking an error-checking mutex another thread holds");
    ErrorCheckingMutex m;
    ASSERT_EQ(0, mutex_lock(m.get()));
    // -1 matches no errno value, so the check fails if the thread never stores a result.
    int fromOtherThread = -1;
    pthread_t other;
    struct Args {
      pthread_mutex_t* mutex;
      int* result;
    } args{m.get(), &fromOtherThread};
    pthread_create(
        &other, nullptr,
        [](void* p) -> void* {
          auto* a = static_cast<Args*>(p);
          *a->result = mutex_unlock(a->mutex);
          return nullptr;
        },
        &args);
    // The thread writes through pointers to this block's locals, so it must finish before the
    // result is read and the block ends.
    pthread_join(other, nullptr);
    EXPECT_EQ(EPERM, fromOtherThread);
  }
  {
    SCOPED_TRACE("destroying a mutex that is locked");
    pthread_mutex_t mutex;
    ASSERT_EQ(0, mutex_init(&mutex));
    ASSERT_EQ(0, mutex_lock(&mutex));
    EXPECT_EQ(EBUSY, mutex_cleanup(&mutex));
    // The refused destroy leaves the mutex intact, so it can still be unlocked and then destroyed.
    ASSERT_EQ(0, mutex_unlock(&mutex));
    EXPECT_EQ(0, mutex_cleanup(&mutex));
  }
}

// Threads that increment one counter only under the shim's lock; a lost update or a data race
// (reported under helgrind) means the shim does not really lock.
struct SharedCounter {
  pthread_mutex_t mutex;
  long value = 0;
};

constexpr int kThreads = 8;
constexpr int kIncrementsPerThread = 5000;

// Returns nullptr on success and its own non-null argument as the failure mark, which the join
// hands to the test.
void* incrementMany(void* arg) {
  auto* counter = static_cast<SharedCounter*>(arg);
  for (int i = 0; i < kIncrementsPerThread; ++i) {
    if (mutex_lock(&counter->mutex) != 0) return arg;
    ++counter->value;
    if (mutex_unlock(&counter->mutex) != 0) return arg;
  }
  return nullptr;
}

TEST(MutexShimThreads, ContendedCounterLosesNoIncrement) {
  SharedCounter counter;
  ASSERT_EQ(0, mutex_init(&counter.mutex));
  pthread_t threads[kThreads];
  for (auto& t : threads) ASSERT_EQ(0, pthread_create(&t, nullptr, incrementMany, &counter));
  for (auto& t : threads) {
    void* failed = nullptr;
    pthread_join(t, &failed);
    EXPECT_EQ(nullptr, failed);
  }
  // 8 threads times 5000 increments must give exactly 40000.
  EXPECT_EQ(long{kThreads} * kIncrementsPerThread, counter.value);
  EXPECT_EQ(0, mutex_cleanup(&counter.mutex));
}

}  // namespace
