// The twelve edge directions, eight sample offsets each, the nearest first. Label 0 is vertical, 3 the
// down-right diagonal, 6 horizontal, 9 the down-left diagonal; the labels between step through the
// angles in order. The classification reads the first four or six, the directional filter up to eight.
#pragma once

#include <cstdint>

namespace xel::rawnr {

inline constexpr int kDirections = 12;

struct DirectionOffset {
  int8_t dx, dy;  // dx along the row, dy down the columns
};

inline constexpr DirectionOffset kEdgeDirectionOffsets[kDirections][8] = {
    {{0, -1}, {0, 1}, {0, -2}, {0, 2}, {0, -3}, {0, 3}, {0, -4}, {0, 4}},
    {{0, -1}, {0, 1}, {-1, -2}, {1, 2}, {-1, -3}, {1, 3}, {-1, -4}, {1, 4}},
    {{-1, -1}, {1, 1}, {-1, -2}, {1, 2}, {-2, -3}, {2, 3}, {-2, -4}, {2, 4}},
    {{-1, -1}, {1, 1}, {-2, -2}, {2, 2}, {-3, -3}, {3, 3}, {-4, -4}, {4, 4}},
    {{-1, -1}, {1, 1}, {-2, -1}, {2, 1}, {-3, -2}, {3, 2}, {-4, -2}, {4, 2}},
    {{-1, 0}, {1, 0}, {-2, -1}, {2, 1}, {-3, -1}, {3, 1}, {-4, -1}, {4, 1}},
    {{-1, 0}, {1, 0}, {-2, 0}, {2, 0}, {-3, 0}, {3, 0}, {-4, 0}, {4, 0}},
    {{1, 0}, {-1, 0}, {2, -1}, {-2, 1}, {3, -1}, {-3, 1}, {4, -1}, {-4, 1}},
    {{1, -1}, {-1, 1}, {2, -1}, {-2, 1}, {3, -2}, {-3, 2}, {4, -2}, {-4, 2}},
    {{1, -1}, {-1, 1}, {2, -2}, {-2, 2}, {3, -3}, {-3, 3}, {4, -4}, {-4, 4}},
    {{1, -1}, {-1, 1}, {1, -2}, {-1, 2}, {2, -3}, {-2, 3}, {2, -4}, {-2, 4}},
    {{0, -1}, {0, 1}, {1, -2}, {-1, 2}, {1, -3}, {-1, 3}, {1, -4}, {-1, 4}},
};

}  // namespace xel::rawnr
