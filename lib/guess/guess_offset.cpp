// Guessing what a raw file holds when a header may come before the image:
// the ranking of raw_guess_rank, with readings that start a few bytes in.
#include "guess/guess.h"

#include "core/c_boundary.h"
#include "core/record.h"

#include <span>
#include <vector>

extern "C" int32_t raw_guess_rank_offsets(const uint8_t *data, int32_t size,
                                          const raw_guess_constraints *known,
                                          const raw_guess *named, int32_t max_offset,
                                          raw_guess *out, int32_t *offsets, int32_t max) {
  using namespace volkra::guess;
  if (!valid_request(data, size, known, named, out, max) || max_offset < 0)
    return volkra::refuse();
  if (size == 0 || max == 0) return 0;
  return volkra::guard(int32_t{-1}, [&] {
    const std::vector<reading> ranked = rank_readings(std::span<const uint8_t>(data, size_t(size)),
                                                      *known, named, max_offset, size_t(max));
    for (size_t k = 0; k < ranked.size(); ++k) {
      out[k] = ranked[k].guess;
      if (offsets != nullptr) offsets[k] = ranked[k].offset;
    }
    return int32_t(ranked.size());
  });
}
