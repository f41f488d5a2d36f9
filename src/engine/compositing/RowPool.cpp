// The row pool's threads and jobs (RowPool.h), and the end of the BLAS
// threads that would otherwise spin on the cores it draws on.
#include "engine/compositing/RowPool.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace tremvalo {

// A few threads shared by every compositor of the process. A job is a set
// of bands; the calling thread works on its own job too, so a job always
// progresses even when every worker is busy with another compositor's job.
//
// Waking a worker and being told a job is done go through semaphores, never
// a condition variable: signalling a condition variable can wait until the
// waiters signalled before have been scheduled, and on a machine whose
// cores the decoders fill that is milliseconds, every band job. A caller
// only ever waits for its own bands.

namespace rows_detail {
namespace {

thread_local bool tInsideBand = false;
thread_local bool tBandsHere = false;

// The cores this process may run on (its affinity mask, as containers and
// taskset limit it), at least one.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Job {
  BandFn fn = nullptr;
  void* context = nullptr;
  int rows = 0;
  int bandRows = 1;
  int bands = 0;
  std::atomic<int> next{0};
  // Guarded by the pool's mutex: workers inside work(), and the caller's
  // semaphore once it waits for them.
  int helpers = 0;
  std::binary_semaphore* waiting = nullptr;
};

// Draws the job's bands not yet taken, each as a band, until none is left.
void work(Job& job) {
  const bool outer = tInsideBand;
  tInsideBand = true;
  for (int b = job.next.fetch_add(1); b < job.bands; b = job.next.fetch_add(1)) {
    const int begin = b * job.bandRows;
    job.fn(job.context, begin, std::min(job.rows, begin + job.bandRows));
  }
  tInsideBand = outer;
}

class RowPool {
 public:
  static RowPool& shared() {
    // Never destroyed: compositors may still render while statics go away.
    static RowPool* pool = new RowPool();
    return *pool;
  }

  void run(Job& job) {
    // As many sleepers woken as there are bands for them beside the
    // caller's own; the ones woken are no longer counted as sleeping, so
    // the next job wakes others.
    int wake;
    {
      std::lock_guard<std::mutex> g(mutex_);
      jobs_.push_back(&job);
      wake = std::min(sleepers_, job.bands - 1);
      sleepers_ -= wake;
    }
    if (wake > 0) wake_.release(wake);
    work(job);
    // Every band is taken; those a worker still draws are waited for.
    thread_local std::binary_semaphore finished{0};
    bool wait;
    {
      std::lock_guard<std::mutex> g(mutex_);
      wait = job.helpers > 0;
      if (wait)
        job.waiting = &finished;
      else
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    }
    if (!wait) return;
    finished.acquire();
    std::lock_guard<std::mutex> g(mutex_);
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }

 private:
  RowPool() {
    for (int i = 1; i < usableCores(); ++i) threads_.emplace_back([this] { loop(); });
  }

  // Under mutex_.
  Job* takeable() {
    for (Job* j : jobs_)
      if (j->next.load() < j->bands) return j;
    return nullptr;
  }

  // Workers sleep whenever there is nothing to take: a spinning worker
  // takes the core from the decoders and the encoder, which the machine
  // needs more than the few microseconds a wake-up costs.
  void loop() {
    pthread_setname_np(pthread_self(), "tremvalo-rows");
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
      Job* job = takeable();
      if (!job) {
        ++sleepers_;
        g.unlock();
        wake_.acquire();
        g.lock();
        continue;
      }
      ++job->helpers;
      g.unlock();
      work(*job);
      g.lock();
      // The job stays listed until its caller has seen this.
      if (--job->helpers == 0 && job->waiting) job->waiting->release();
    }
  }

  std::mutex mutex_;
  std::counting_semaphore<> wake_{0};
  std::vector<Job*> jobs_;
  int sleepers_ = 0;  // guarded by mutex_: workers asleep, or about to be, and not yet woken
  std::vector<std::thread> threads_;
};

}  // namespace

bool& drawsHere() { return tInsideBand; }
bool& drawsBandsHere() { return tBandsHere; }

// Enough for four bands a thread on sixteen cores.
constexpr int kMaxBands = 64;

void run(int rows, int minRowsPerBand, BandFn fn, void* context) {
  if (rows <= 0) return;
  const int minRows = std::max(1, minRowsPerBand);
  // A few bands per thread even out uneven rows (text, masks). Their
  // count does not follow the cores: where a band's rows decide which way
  // a pixel is drawn (the span a band composes), the picture is then the
  // same on every machine.
  const int bands = std::clamp(rows / minRows, 1, kMaxBands);
  if (bands <= 1 || tInsideBand) {
    fn(context, 0, rows);
    return;
  }
  Job job;
  job.fn = fn;
  job.context = context;
  job.rows = rows;
  job.bandRows = (rows + bands - 1) / bands;
  job.bands = (rows + job.bandRows - 1) / job.bandRows;
  if (tBandsHere)
    work(job);
  else
    RowPool::shared().run(job);
}

}  // namespace rows_detail

// The BLAS library that the image libraries bring in starts, as it loads,
// a thread per core that spins in sched_yield for its first tenth of a
// second (half a CPU second on eight cores), taking the cores from the
// decoders and the row pool; nothing on the rendering paths calls BLAS.
// Its threads are ended as soon as this executable's initialisers run
// (after every shared library's, before main), and it is left one thread,
// so a later call neither spins nor starts them again. Where the library
// is not loaded, nothing happens.
namespace {
__attribute__((constructor)) void endSpinningBlasThreads() {
  using SetThreads = void (*)(int);
  using Shutdown = int (*)();
  const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  const auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
  if (!setThreads || !shutdown) return;
  setThreads(1);
  shutdown();
}
}  // namespace

}  // namespace tremvalo
