#pragma once
// The HEIF family's rotation ('irot', anticlockwise quarter turns, applied first) and mirroring
// ('imir', applied after it) as the EXIF orientation that turns a picture the same way.

namespace pixavo::platform {

// `quarterTurns` 0..3 anticlockwise; `mirror` -1 for none, 0 for top and bottom exchanged,
// 1 for left and right exchanged.
inline int orientationOfRotationAndMirror(int quarterTurns, int mirror)
{
    // Rows: clockwise quarter turns 0..3; columns: no mirror, top-bottom, left-right.
    static constexpr int kOrientation[4][3] = {{1, 4, 2}, {6, 7, 5}, {3, 2, 4}, {8, 5, 7}};
    const int clockwise = (4 - (quarterTurns & 3)) & 3;
    return kOrientation[clockwise][mirror == 0 ? 1 : mirror == 1 ? 2 : 0];
}

}  // namespace pixavo::platform
