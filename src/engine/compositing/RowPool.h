#pragma once
// The row pool: per-pixel work split into bands of rows, drawn by a few
// threads that every compositor of the process shares (as many as the
// cores the process may run on, the calling thread counted). They start
// with the first call, sleep while there is nothing to take and are never
// ended: compositors may still render while statics go away.
//
// Threading contract
//   - parallelRows() may be called from any thread, from several at once:
//     each call is a job of its own, and a caller waits only for its own
//     bands. The calling thread draws bands of its job too, so a job
//     progresses even while every worker is busy with another one.
//   - The callable runs on several threads at once, each call on its own
//     band of rows; the bands cover the rows once, in no set order. The
//     call returns when every band is done, and what the bands wrote is
//     then seen by the caller.
//   - Inside a band, and on a thread where a RowsOnThisThread(true) is
//     alive, parallelRows() draws every band itself, on that thread: a
//     nested call never waits for the pool. Where a BandsOnThisThread(true)
//     is alive, it draws the bands it would hand out, one after another,
//     on that thread.
//   - The callable must not throw: its bands run on whichever thread takes
//     them.
#include <type_traits>

namespace tremvalo {

namespace rows_detail {
using BandFn = void (*)(void* context, int begin, int end);
void run(int rows, int minRowsPerBand, BandFn fn, void* context);
bool& drawsHere();
bool& drawsBandsHere();

// Sets one of this thread's flags while it lives (one set already stays
// set).
class ThreadFlag {
 public:
  ThreadFlag(bool& flag, bool set) : flag_(flag), outer_(flag) { flag_ = outer_ || set; }
  ~ThreadFlag() { flag_ = outer_; }
  ThreadFlag(const ThreadFlag&) = delete;
  ThreadFlag& operator=(const ThreadFlag&) = delete;

 private:
  bool& flag_;
  bool outer_;
};
}  // namespace rows_detail

// While one is alive (and `here`), parallelRows() on this thread draws every
// band itself, as it does inside a band. For work made of many small passes
// (a privacy blur's patch): on cores the decoders keep busy, handing out
// each pass's bands and waiting for the last of them costs more than
// drawing them.
class RowsOnThisThread : rows_detail::ThreadFlag {
 public:
  explicit RowsOnThisThread(bool here) : ThreadFlag(rows_detail::drawsHere(), here) {}
};

// While one is alive (and `alone`), parallelRows() on this thread draws the
// bands it would hand to the pool itself, in order, each as a band (calls
// inside it draw on this thread too): the same bands, so the same picture,
// without another thread. For a viewer's small frames on cores the
// decoders keep busy: a frame's jobs handed to the pool leave what they
// write (a reduced movie, the rows of a composed band) in other cores'
// caches for the next job to fetch, and wake workers that push a decoder
// thread off its core; drawn here, they stay in this core's cache.
class BandsOnThisThread : rows_detail::ThreadFlag {
 public:
  explicit BandsOnThisThread(bool alone) : ThreadFlag(rows_detail::drawsBandsHere(), alone) {}
};

// Calls fn(begin, end) for bands of rows covering [0, rows), spread across
// the cores; returns when all are done. Bands are at least minRowsPerBand
// rows (small pictures stay on the calling thread), and where they start
// follows from `rows` and minRowsPerBand alone, never from the number of
// cores. No allocation.
template <class F>
void parallelRows(int rows, F&& fn, int minRowsPerBand = 8) {
  using Fn = std::remove_reference_t<F>;
  rows_detail::run(
      rows, minRowsPerBand,
      [](void* c, int begin, int end) { (*static_cast<Fn*>(c))(begin, end); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace tremvalo
