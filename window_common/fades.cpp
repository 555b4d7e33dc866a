/*
 * Computes fade alpha sequences and popup heights, and waits by running a local event loop that a
 * single-shot timer quits.
 */
#include "window_common/fades.h"

#include <QTimer>

namespace pixavo::window_common {

std::vector<int> alphaSteps(int start, int step, int limit)
{
    std::vector<int> steps;
    if (step == 0) return steps;
    // A zero step returns empty, since the loop would never end; a start already past limit also
    // gives none.
    for (int alpha = start; step > 0 ? alpha <= limit : alpha >= limit; alpha += step) steps.push_back(alpha);
    return steps;
}

int popupHeightForAlpha(int alpha)
{
    return int(double(alpha) * 100.0 / 250.0);
}

void waitHandlingEvents(int ms, QEventLoop::ProcessEventsFlags flags)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(flags);
}

}  // namespace pixavo::window_common
