/*
 * Hands one paint turn back and forth between two processes through a pair of semaphores. The host
 * writes the frame and posts start; the companion copies it, and posts finish only when it calls
 * companionPaint again, so a finish also covers its work between the two calls. Each side drains
 * the signal it will wait for before it posts the other. open() takes the block as it finds it, so
 * create() must have returned first.
 */
#include "boost_paint_peer.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/interprocess_semaphore.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>
#include <chrono>
#include <cstring>
#include <new>

#include "paint_peer_work.h"

namespace zemcom::bench {

namespace ipc = boost::interprocess;

namespace {

struct SharedPair {
  ipc::interprocess_mutex lock;
  ipc::interprocess_semaphore start{0};
  ipc::interprocess_semaphore finish{0};
  StatusBlock block{};
};

// Boost's timed waits take an absolute time of the system clock.
boost::posix_time::ptime in(std::chrono::milliseconds timeout) {
  // UTC, which Boost's timed waits compare with; local time would move the deadline by the zone's
  // offset.
  return boost::posix_time::microsec_clock::universal_time() +
         boost::posix_time::milliseconds(timeout.count());
}

using Lock = ipc::scoped_lock<ipc::interprocess_mutex>;

// Takes every start (or finish) signal nobody waited for.
void drain(ipc::interprocess_semaphore& semaphore) {
  // A semaphore counts its posts: five host turns without a companion leave start at 5, and five
  // waits would then return without a new frame.
  while (semaphore.try_wait()) {
  }
}

}  // namespace

struct BoostPaintPair::Mapped {
  std::string name;
  bool owner = false;
  ipc::shared_memory_object memory;
  ipc::mapped_region region;
  SharedPair* pair = nullptr;

  ~Mapped() {
    if (owner) ipc::shared_memory_object::remove(name.c_str());
  }
};

BoostPaintPair::BoostPaintPair(std::unique_ptr<Mapped> mapped) : mapped_(std::move(mapped)) {}
BoostPaintPair::~BoostPaintPair() = default;

std::unique_ptr<BoostPaintPair> BoostPaintPair::create(const std::string& name) {
  // A name left by a killed run would make create_only throw.
  ipc::shared_memory_object::remove(name.c_str());
  auto mapped = std::make_unique<Mapped>();
  mapped->name = name;
  mapped->memory = ipc::shared_memory_object(ipc::create_only, name.c_str(), ipc::read_write);
  // Set only once the memory is made, so a failed creation removes no one else's name.
  mapped->owner = true;
  mapped->memory.truncate(sizeof(SharedPair));
  mapped->region = ipc::mapped_region(mapped->memory, ipc::read_write);
  mapped->pair = new (mapped->region.get_address()) SharedPair;
  return std::unique_ptr<BoostPaintPair>(new BoostPaintPair(std::move(mapped)));
}

std::unique_ptr<BoostPaintPair> BoostPaintPair::open(const std::string& name) {
  auto mapped = std::make_unique<Mapped>();
  mapped->name = name;
  mapped->memory = ipc::shared_memory_object(ipc::open_only, name.c_str(), ipc::read_write);
  mapped->region = ipc::mapped_region(mapped->memory, ipc::read_write);
  mapped->pair = static_cast<SharedPair*>(mapped->region.get_address());
  return std::unique_ptr<BoostPaintPair>(new BoostPaintPair(std::move(mapped)));
}

bool BoostPaintPair::hostPaint(const PaintInfo& frame) {
  SharedPair& shared = *mapped_->pair;
  bool companionWaiting = false;
  {
    const Lock lock(shared.lock, in(kPeerLockTimeout));
    if (!lock) return false;
    publishFrameInto(shared.block, frame);
    companionWaiting = shared.block.companionWaiting != 0;
  }
  // Must come before the post: drained after it, this turn's own finish could be lost and the wait
  // would time out.
  drain(shared.finish);
  shared.start.post();
  // With no companion marked, true says only that the frame was published.
  return !companionWaiting || shared.finish.timed_wait(in(kPeerFinishTimeout));
}

std::int32_t BoostPaintPair::companionPaint(StatusBlock& snapshot) {
  SharedPair& shared = *mapped_->pair;
  const auto markWaiting = [&shared] {
    const Lock lock(shared.lock, in(kPeerLockTimeout));
    if (lock) shared.block.companionWaiting = 1;
  };
  markWaiting();
  drain(shared.start);
  shared.finish.post();
  while (!shared.start.timed_wait(in(kPeerWaitRenewal))) markWaiting();
  const Lock lock(shared.lock, in(kPeerLockTimeout));
  if (lock) std::memcpy(&snapshot, &shared.block, sizeof snapshot);
  return snapshot.changeCounter;
}

}  // namespace zemcom::bench
