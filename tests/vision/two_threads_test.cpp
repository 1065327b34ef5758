// Work split over two threads: every row once, and a failure in either half comes out once both
// halves are done.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "vision/two_threads.h"

namespace tarvik::vision {
namespace {

TEST(InTwoHalves, DoesEveryRowOnceInEitherHalf) {
  for (const int count : {0, 1, 63, 64, 65, 1000}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> done(static_cast<std::size_t>(count));
    std::atomic<int> calls = 0;
    in_two_halves(count, 64, [&](int first, int end) {
      ++calls;
      for (int row = first; row < end; ++row) ++done[static_cast<std::size_t>(row)];
    });
    for (int row = 0; row < count; ++row) EXPECT_EQ(done[static_cast<std::size_t>(row)], 1) << row;
    EXPECT_EQ(calls, count < 64 ? 1 : 2);
  }
}

TEST(InTwoHalves, AFailureInEitherHalfComesOutAfterBoth) {
  for (const bool first_half_fails : {true, false}) {
    SCOPED_TRACE(first_half_fails ? "first half" : "second half");
    std::atomic<int> finished = 0;
    EXPECT_THROW(in_two_halves(100, 64,
                               [&](int first, int) {
                                 if ((first == 0) == first_half_fails) {
                                   throw std::runtime_error("bad rows");
                                 }
                                 ++finished;
                               }),
                 std::runtime_error);
    EXPECT_EQ(finished, 1) << "the other half ran to its end";
  }
}

}  // namespace
}  // namespace tarvik::vision
