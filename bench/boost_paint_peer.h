// The paint turn as an integrator without this library would write it over Boost.Interprocess:
// a named shared memory holding the block, an interprocess mutex around every access to it and
// two interprocess semaphores for the start and the finish, every wait timed. Built only when
// Boost's headers are found (ZEMCOM_BENCH_BOOST_PEER); the declarations here name no Boost type.
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zemcom::bench {

class BoostPaintPair {
 public:
  // Creates the shared memory `name` (host side); it is removed when this object goes.
  static std::unique_ptr<BoostPaintPair> create(const std::string& name);
  // Opens the shared memory `name` that create() made (companion side).
  static std::unique_ptr<BoostPaintPair> open(const std::string& name);

  BoostPaintPair(const BoostPaintPair&) = delete;
  BoostPaintPair& operator=(const BoostPaintPair&) = delete;
  ~BoostPaintPair();

  // The host's paint call: publish under the lock, wake the companion and, while one takes
  // part, wait for its finish. False when the lock or the finish did not come in time.
  bool hostPaint(const PaintInfo& frame);

  // The companion's paint call: report the finish, wait for the next frame (renewing its mark
  // after each waiting time), copy the block under the lock; the change counter.
  std::int32_t companionPaint(StatusBlock& snapshot);

 private:
  struct Mapped;
  explicit BoostPaintPair(std::unique_ptr<Mapped> mapped);
  std::unique_ptr<Mapped> mapped_;
};

}  // namespace zemcom::bench
