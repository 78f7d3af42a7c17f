#pragma once
// The three scan parameters loaded from their boxes ("Set Lidar Param." and start-up).
// Limits: texts must be decimal numbers with "."; the first bad text stops the loading.
#include <string_view>

#include "common/state.h"

namespace pellox {

// OffsetAng (degrees), then MAX_DIST (m), then MIN_DIST (m), each from its box's text.
// A text that is not a number throws EConvertError ("\"abc\" is an invalid float"): the
// parameters before it keep their new values, that one and those after it their old ones.
void SetLidarParams(TState& st, std::string_view Edit_OffsetAng, std::string_view Ed_MAX_DIST,
                    std::string_view Ed_MIN_DIST);

}  // namespace pellox
