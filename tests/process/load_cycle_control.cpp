// A library with nothing of zemcom in it, built as the real one is (the same compiler, its
// runtime linked the same way, the steady clock that the library reads): loaded and unloaded
// beside the real one, it shows what the compiler's runtime itself leaves behind per cycle. The
// 32-bit Windows runtime does leave something: its frame registration locks a mutex that is
// never destroyed, two handles a load. Only what the real library leaves beyond that is the
// library's.
#include <chrono>

extern "C" int zemcom_control_alive() {
  return std::chrono::steady_clock::now().time_since_epoch().count() != 0 ? 1 : 0;
}
