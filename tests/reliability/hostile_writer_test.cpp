// A hostile process of the same user writes random values into every field of the shared block
// while a host and a companion run the whole exchange at full rate. They may see nonsense (that
// is the writer's doing), but neither may crash, report undefined behaviour (the sanitizer
// builds end a process at the first report), hang or spin.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <random>

#include "reliability/reliability_scale.h"
#include "reliability/resilience_support.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlockSize = 3184;
// Each peer paces itself at one operation a millisecond on each of its two threads; a thread
// that spun would use a whole processor.
constexpr double kMostProcessorShare = 0.6;

// Processor time that a process has used, in seconds (user and system).
double processorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  // Fields 14 and 15 are utime and stime, in clock ticks. The second field (the command) holds
  // no space here.
  unsigned long long ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class HostileWriterTest : public IsolatedObjects {};

TEST_F(HostileWriterTest, GarbageInEveryFieldCrashesHangsAndSpinsNothing) {
  Peer host(RESILIENCE_PEER, Side::host);
  Peer companion(RESILIENCE_PEER, Side::companion);
  ASSERT_TRUE(host.awaitReady(test::kStartAllowance) &&
              companion.awaitReady(test::kStartAllowance));

  const int fd = ::open((objectsDir() + "/zemdllmemfilemap").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* words = static_cast<std::uint32_t*>(mapped);

  const double hostBefore = processorSeconds(host.process().pid());
  const double companionBefore = processorSeconds(companion.process().pid());
  const auto duration = std::chrono::seconds(4) * reliabilityScale();
  const auto start = std::chrono::steady_clock::now();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> anyWord(0, kBlockSize / 4 - 1);
  // Besides uniform noise, values that sit at the edges of what a field can hold.
  const std::uint32_t edges[] = {0U,          1U,          2U,          0x7FFFFFFFU,
                                 0x80000000U, 0xFFFFFFFFU, 0x00010001U, 0x01010101U,
                                 0x0000FFFFU, 152U,        200U,        201U};
  std::uniform_int_distribution<std::size_t> anyEdge(0, std::size(edges) - 1);
  std::size_t writes = 0;
  while (std::chrono::steady_clock::now() - start < duration) {
    for (int i = 0; i < 1000; ++i, ++writes) {
      const std::uint32_t value =
          (writes & 1) != 0 ? static_cast<std::uint32_t>(random()) : edges[anyEdge(random)];
      std::atomic_ref<std::uint32_t>(words[anyWord(random)]).store(value);
    }
    std::this_thread::sleep_for(100us);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double hostShare = (processorSeconds(host.process().pid()) - hostBefore) / wall;
  const double companionShare =
      (processorSeconds(companion.process().pid()) - companionBefore) / wall;
  ::munmap(mapped, kBlockSize);

  // Both are alive and still at work: each makes progress within its longest time-out.
  const std::size_t paints = host.lines().paints.size();
  const std::size_t requests = companion.lines().requests.size();
  std::this_thread::sleep_for(7000ms);
  EXPECT_GT(host.lines().paints.size(), paints) << "the host hung";
  EXPECT_GT(companion.lines().requests.size(), requests) << "the companion hung";
  // A wait that runs out ends the peer: the last look at each.
  EXPECT_FALSE(host.process().wait(0ms)) << "the host ended";
  EXPECT_FALSE(companion.process().wait(0ms)) << "the companion ended";
  EXPECT_LT(hostShare, kMostProcessorShare) << "the host spun";
  EXPECT_LT(companionShare, kMostProcessorShare) << "the companion spun";
  std::printf(
      "[ figures ] hostile writer: %zu random writes in %.1f s; host used %.0f %% of a "
      "processor, companion %.0f %%; both alive and at work\n",
      writes, wall, hostShare * 100, companionShare * 100);
}

}  // namespace
}  // namespace zemcom::test
