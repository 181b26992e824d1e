// The three access words that guard a companion operation. Each guarded operation has a triple
// of its own (the ZEM_*_ACCESS_* constants of the public header); a companion built against
// another triple is refused the way that operation describes.
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>

namespace zemcom {

struct AccessWords {
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t third;

  friend constexpr bool operator==(const AccessWords&, const AccessWords&) = default;
};

inline constexpr AccessWords kPaintAccess{ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2,
                                          ZEM_PAINT_ACCESS_3};
inline constexpr AccessWords kStatusAccess{ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2,
                                           ZEM_STATUS_ACCESS_3};
inline constexpr AccessWords kMapInfoAccess{ZEM_MAPINFO_ACCESS_1, ZEM_MAPINFO_ACCESS_2,
                                            ZEM_MAPINFO_ACCESS_3};
inline constexpr AccessWords kGpsAccess{ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3};

}  // namespace zemcom
