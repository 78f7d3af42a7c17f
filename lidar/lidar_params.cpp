/*
 * Parses three texts straight into the shared state, from which scan processing later reads its
 * range limits.
 */
#include "lidar/lidar_params.h"

#include "common/numtext.h"

namespace pellox {

void SetLidarParams(TState& st, std::string_view Edit_OffsetAng, std::string_view Ed_MAX_DIST,
                    std::string_view Ed_MIN_DIST) {
  st.OffsetAng = StrToFloat(Edit_OffsetAng);
  st.MAX_DIST = StrToFloat(Ed_MAX_DIST);
  st.MIN_DIST = StrToFloat(Ed_MIN_DIST);
}

}  // namespace pellox
