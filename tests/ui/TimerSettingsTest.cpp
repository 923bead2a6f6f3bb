/*
 * Checks how the main window's two timers, file scanning and server exchange, take their intervals
 * from ScanTimeout in seconds and ScanServerTimeout in minutes. It also checks ApplyTimerInterval,
 * which sets a single QTimer. RestartTimers applies the settings, StopTimers halts both, and a
 * window made before the settings are loaded starts with both off.
 */
#include "UiFixture.h"

#include "ui/TimerSettings.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TimerSettingsTest : public UiFixture {};

TEST_F(TimerSettingsTest, MainWindowCreatedBeforeTheSettingsKeepsBothTimersOff)
{
    // The window is built without StartProgram, so no settings have been loaded yet.
    FormMain = new TFormMain();
    EXPECT_FALSE(FormMain->tmrScanFiles->isActive());
    EXPECT_FALSE(FormMain->tmrDownload->isActive());
}

TEST_F(TimerSettingsTest, SettingsGiveTheIntervalsAndZeroMeansOff)
{
    StartProgram();
    struct Case {
        int scanSeconds;
        int exchangeMinutes;
        bool scanRuns;
        int scanMs;
        bool exchangeRuns;
        int exchangeMs;
    };
    // Zero or a negative value turns a timer off. 35791 min × 60000 = 2147460000 ms still fits in
    // a 32-bit int, while 99999 min would not, so it is clamped to 2147483647.
    const Case cases[] = {
        {5, 2, true, 5000, true, 120000},
        {0, 0, false, 0, false, 0},
        {-3, -1, false, 0, false, 0},
        {1, 35791, true, 1000, true, 35791 * 60000},
        {60, 99999, true, 60000, true, 2147483647}, // clamped to fit 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scanSeconds) + " s, " + std::to_string(c.exchangeMinutes) + " min");
        ScanTimeout = c.scanSeconds;
        ScanServerTimeout = c.exchangeMinutes;
        FormMain->RestartTimers();
        EXPECT_EQ(FormMain->tmrScanFiles->isActive(), c.scanRuns);
        EXPECT_EQ(FormMain->tmrDownload->isActive(), c.exchangeRuns);
        if (c.scanRuns) {
            EXPECT_EQ(FormMain->tmrScanFiles->interval(), c.scanMs);
        }
        if (c.exchangeRuns) {
            EXPECT_EQ(FormMain->tmrDownload->interval(), c.exchangeMs);
        }
    }
    FormMain->StopTimers();
    EXPECT_FALSE(FormMain->tmrScanFiles->isActive());
    EXPECT_FALSE(FormMain->tmrDownload->isActive());
}

TEST(ApplyTimerInterval, RestartsOnlyWhenStoppedOrChanged)
{
    TestApplication();
    QTimer timer;
    ApplyTimerInterval(timer, 10000);
    ASSERT_TRUE(timer.isActive());
    // Let some time pass: the same interval must not restart the countdown.
    QEventLoop loop;
    QTimer::singleShot(120, &loop, &QEventLoop::quit);
    loop.exec();
    const int before = timer.remainingTime();
    ApplyTimerInterval(timer, 10000);
    // The same interval must leave remainingTime at or below before. A new 20000 ms interval
    // restarts the countdown, leaving more than 19000 ms, and 0 stops the timer.
    EXPECT_LE(timer.remainingTime(), before);
    ApplyTimerInterval(timer, 20000);
    EXPECT_GT(timer.remainingTime(), 19000);
    ApplyTimerInterval(timer, 0);
    EXPECT_FALSE(timer.isActive());
}

} // namespace
