#pragma once

#include <QWidget>

// The information window: docked to the right edge of the screen, hidden until the tray
// menu shows it.
class TFormInfo : public QWidget {
    Q_OBJECT

public:
    // Builds the window and docks it: 420 pixels wide, the screen's height, at the right edge.
    explicit TFormInfo(QWidget* parent = nullptr);

private:
    void FormCreate();
};

// The one information window, created sixth at start-up.
extern TFormInfo* FormInfo;
