/*
 * Applies a configured interval without restarting a timer already running at it.
 */
#include "ui/TimerSettings.h"

#include <QTimer>

void ApplyTimerInterval(QTimer& timer, int intervalMs)
{
    if (intervalMs <= 0) {
        timer.stop();
        return;
    }
    if (timer.isActive() && timer.interval() == intervalMs)
        return;
    timer.start(intervalMs);
}
