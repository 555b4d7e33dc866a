#pragma once
// Window fades: the alpha values (0 invisible … 255 opaque) a fade steps through, and waits that
// keep the GUI thread handling events.

#include <QEventLoop>

#include <vector>

namespace pixavo::window_common {

// start, start + step, … as long as the value stays within `limit` (≤ limit for a positive step,
// ≥ limit for a negative one).
std::vector<int> alphaSteps(int start, int step, int limit);

// The row popup's height at an alpha: trunc(alpha × 100 / 250), 0 … 100.
int popupHeightForAlpha(int alpha);

// Waits `ms` milliseconds while the GUI thread keeps handling events (those `flags` allow).
void waitHandlingEvents(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

}  // namespace pixavo::window_common
