// Exported entry points: the companion's queries and click details.
//
// The copying queries return their record by value into storage that the caller provides
// (the platform ABI passes its address). The named result below is that storage itself, so
// on a wrong access word nothing writes it and it keeps what the caller left there. It must
// stay uninitialised: initialising it would write the caller's storage.
#include <zemcom/zemcom.h>

#include "exchange/click_details.h"
#include "exchange/companion_queries.h"
#include "exchange/export_support.h"

using zemcom::AccessWords;
using zemcom::Instance;
using zemcom::withInstance;
namespace queries = zemcom::queries;

extern "C" {

ZEM_API StatusBlock ZEM_CALL TARVEX_GetStatus_V01(uint32_t access1, uint32_t access2,
                                                  uint32_t access3) {
  StatusBlock result;
  withInstance([&](Instance& i) {
    queries::copyStatus(i, AccessWords{access1, access2, access3}, result);
  });
  return result;
}

ZEM_API MapInfo ZEM_CALL TARVEX_Get_Map_Info_V01(uint32_t access1, uint32_t access2,
                                                 uint32_t access3) {
  MapInfo result;
  withInstance([&](Instance& i) {
    queries::copyMapInfo(i, AccessWords{access1, access2, access3}, result);
  });
  return result;
}

ZEM_API PositionRecord ZEM_CALL TARVEX_Get_GPS_V01(uint32_t access1, uint32_t access2,
                                                   uint32_t access3) {
  PositionRecord result;
  withInstance([&](Instance& i) {
    queries::copyPosition(i, AccessWords{access1, access2, access3}, result);
  });
  return result;
}

ZEM_API ClickDetails ZEM_CALL TARVEX_Get_Click_Details(ClickRecord record) {
  return withInstance(ClickDetails{},
                      [&](Instance&) { return zemcom::click::splitClickDetails(record); });
}

}  // extern "C"
