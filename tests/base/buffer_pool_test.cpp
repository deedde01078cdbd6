#include "base/buffer_pool.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

// Many threads borrowing from few buffers: never more loans at once than buffers, each buffer
// in one thread's hands at a time (what a thread writes into it is still there when it gives
// it back), and the same few buffers serve every loan.
TEST(BufferPool, LendsEachOfItsBuffersToOneThreadAtATime) {
  constexpr std::size_t buffers = 3;
  constexpr std::size_t threads = 12;
  constexpr int loans_each = 200;
  BufferPool pool(buffers);
  std::atomic<std::size_t> out{0};
  std::atomic<std::size_t> most_out{0};
  std::atomic<int> overwritten{0};
  std::vector<std::set<const std::uint8_t*>> seen(threads);
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int n = 0; n < loans_each; ++n) {
          BufferPool::Loan loan = pool.borrow();
          const std::size_t now = ++out;
          std::size_t most = most_out.load();
          while (now > most && !most_out.compare_exchange_weak(most, now)) {
          }
          ByteBuffer& buffer = loan.buffer();
          buffer.resize(4096);
          std::memset(buffer.data(), static_cast<int>(t), buffer.size());
          std::this_thread::yield();
          for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (buffer.data()[i] != static_cast<std::uint8_t>(t)) {
              ++overwritten;
              break;
            }
          }
          seen[t].insert(buffer.data());
          --out;
        }
      });
    }
  }
  EXPECT_LE(most_out.load(), buffers);
  EXPECT_EQ(overwritten.load(), 0);
  std::set<const std::uint8_t*> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_LE(all.size(), buffers);
}

}  // namespace
}  // namespace kelvaro::test
