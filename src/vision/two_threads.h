// Work on a range of rows split in two: the second half on a thread of its own, the first on the
// caller's, joined before returning. For the pure image work of one request, while the event loop
// waits for it anyway; each half writes only its own rows.
#pragma once

#include <future>
#include <system_error>

namespace tarvik::vision {

// Calls work(begin, end) for [0, count / 2) here and [count / 2, count) on another thread; all of
// it here when `count` is below `least` or no thread can be started. An exception from either half
// comes out of this call once both are done.
template <typename Work>
void in_two_halves(int count, int least, Work&& work) {
  const int middle = count / 2;
  if (count < least || middle == 0) {
    work(0, count);
    return;
  }
  std::future<void> other;
  try {
    other = std::async(std::launch::async, [&] { work(middle, count); });
  } catch (const std::system_error&) {
    work(0, count);
    return;
  }
  try {
    work(0, middle);
  } catch (...) {
    other.wait();
    throw;
  }
  other.get();
}

}  // namespace tarvik::vision
