#pragma once

class QTimer;

// Gives a timer an interval the way the exchange timers expect: 0 stops it (a Qt timer of 0
// would fire continuously); a stopped timer or a new interval starts a full period; the same
// interval on a running timer changes nothing.
void ApplyTimerInterval(QTimer& timer, int intervalMs);
