#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The test window that lists JSON records in a grid; the program never shows it.
class TPrehlad : public QWidget {
    Q_OBJECT

public:
    explicit TPrehlad(QWidget* parent = nullptr);

    // Builds the controls on the first showing.
    void setVisible(bool visible) override;

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTableWidget* DBGrid1 = nullptr;

private:
    void BuildForm();
};

// The one test window, created fifth at start-up.
extern TPrehlad* Prehlad;
