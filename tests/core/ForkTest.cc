// A child made by fork while other threads use the core library: fork copies only the
// thread that calls it, so the child must find every lock of the library free (the record
// blocks' shared lists, the class registry) and do a spill's work as any thread would.
// Each case forks many times while busy threads take the lock in a tight loop, so that
// most forks fall while one of them holds it.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RootBridgeClassRegistry.h"
#include "core/records/Data.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/RecordBlocks.hh"
#include "core/records/Trigger.hh"
#include "core/services/JsonWrapper.hh"
#include "core/services/Squeak.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"

namespace ZANT {
namespace {

constexpr int kForks = 150;
constexpr int kBusyThreads = 4;
// A child that has not ended by then waits on a lock it will never get. Its work takes
// milliseconds; the limit is far beyond any slow machine or sanitized build.
constexpr std::chrono::seconds kHangLimit(30);

// Threads running `work` in a loop from construction to destruction.
class BusyThreads {
 public:
  BusyThreads(int count, const std::function<void()>& work) {
    for (int t = 0; t < count; ++t) {
      _threads.emplace_back([this, work] {
        while (!_stop.load(std::memory_order_relaxed)) work();
      });
    }
  }
  ~BusyThreads() {
    _stop = true;
    for (std::thread& thread : _threads) thread.join();
  }

 private:
  std::atomic<bool> _stop{false};
  std::vector<std::thread> _threads;
};

// How a child ended, as a failure message; empty where it exited with status 0.
std::string WaitForChild(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "killed by signal " + std::to_string(WTERMSIG(status));
}

// Forks kForks times; each child runs `child_work` and exits with what it returns. Stops
// at the first child that fails.
void ForkRepeatedly(const std::function<int()>& child_work) {
  for (int fork_number = 0; fork_number < kForks; ++fork_number) {
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) _exit(child_work());
    const std::string failure = WaitForChild(child);
    ASSERT_EQ("", failure) << "child " << fork_number << " of " << kForks;
  }
}

// In a build with AddressSanitizer the blocks come from the sanitizer's operator new,
// whose allocator (in the runtime of this compiler) keeps its own locks across a fork:
// a child of threads that allocate may wait on one of them, whatever this library does.
#define SKIP_WHERE_BLOCKS_COME_FROM_OPERATOR_NEW()                                         \
  if (!RecordBlocks::kFromSlabs) {                                                         \
    GTEST_SKIP() << "the blocks come from the sanitizer's allocator, whose locks a child " \
                    "may find held";                                                       \
  }

// More blocks of every size than a thread's own list holds, so that the shared lists and
// the slabs are reached; then freed again, beyond the bound of the thread's list.
void AllocateAndFreeEverySize(size_t count) {
  std::vector<void*> blocks(count);
  for (size_t size = 16; size <= RecordBlocks::kMaxSize; size += 16) {
    for (void*& block : blocks) block = RecordBlocks::Allocate(size);
    for (void* block : blocks) RecordBlocks::Free(block, size);
  }
}

// A spill's work: its text read, its records made, copied and deleted, a log line dropped.
int SpillWork() {
  const Json::Value document = JsonWrapper::StringToJson(
      R"({"spill_number": 4, "daq_event_type": "physics_event", "ratio": 0.25,
          "daq_data": {"trigger": [{"V1290": [{"part_event_number": 2}]},
                                   {"V1290": [{"part_event_number": 3}]}]}})");
  std::unique_ptr<Data> data(JsonCppSpillConverter().convert(&document));
  const Data copy(*data);
  data.reset();
  std::vector<std::unique_ptr<ReconEvent>> events;
  for (int i = 0; i < 3000; ++i) {
    events.emplace_back(new ReconEvent());
    events.back()->SetTOFEvent(new TOFEvent());
  }
  Squeak::mout(Squeak::debug) << "dropped below the threshold" << std::endl;
  return copy.GetSpill()->GetDAQData()->GetTriggerArray().size() == 2 ? 0 : 3;
}

TEST(Fork, ChildAllocatesRecordsWhileOtherThreadsUseTheSharedLists) {
  SKIP_WHERE_BLOCKS_COME_FROM_OPERATOR_NEW();
  // Each round of a busy thread takes the shared lock to refill its list and again to
  // hand blocks back.
  BusyThreads busy(kBusyThreads, [] { AllocateAndFreeEverySize(3 * 1024); });
  ForkRepeatedly([] {
    AllocateAndFreeEverySize(5000);
    return SpillWork();
  });
}

// The registry that the record library fills when it loads, looked up by name. The busy
// threads allocate nothing, so that this holds in every build.
TEST(Fork, ChildFindsRecordClassesWhileOtherThreadsUseTheRegistry) {
  RootBridge::ClassRegistry& registry = RootBridge::ClassRegistry::Instance();
  ASSERT_NE(nullptr, registry.Find("ZANT::Data"));
  const std::string name = "ZANT::Data";
  BusyThreads busy(kBusyThreads, [&registry, &name] {
    registry.Find(name);
    registry.Register(name, nullptr, nullptr);  // the first registration stays
  });
  ForkRepeatedly([&registry] {
    const RootBridge::ClassInfo* info = registry.Find("ZANT::Data");
    if (info == nullptr || info->make_default == nullptr) return 3;
    info->destroy(info->make_default());
    return registry.Names().empty() ? 4 : 0;
  });
}

// The fork made by a thread that is not the program's first, with records of its own on
// its list: the child's one thread is a copy of it.
TEST(Fork, ChildOfAnotherThreadAllocatesRecords) {
  SKIP_WHERE_BLOCKS_COME_FROM_OPERATOR_NEW();
  BusyThreads busy(kBusyThreads, [] { AllocateAndFreeEverySize(3 * 1024); });
  std::thread forker([] {
    AllocateAndFreeEverySize(100);
    ForkRepeatedly([] {
      AllocateAndFreeEverySize(5000);
      return SpillWork();
    });
  });
  forker.join();
}

// Threads that start and end while others fork: a thread hands its blocks to the shared
// lists as it ends, under the same lock.
TEST(Fork, ChildAllocatesRecordsWhileThreadsEnd) {
  SKIP_WHERE_BLOCKS_COME_FROM_OPERATOR_NEW();
  BusyThreads busy(kBusyThreads, [] {
    std::thread([] {
      std::vector<std::unique_ptr<Trigger>> triggers;
      for (int i = 0; i < 500; ++i) triggers.emplace_back(new Trigger());
    }).join();
  });
  ForkRepeatedly([] {
    AllocateAndFreeEverySize(5000);
    return 0;
  });
}

}  // namespace
}  // namespace ZANT
