#pragma once

#include "ui/JsonRecordList.h"

#include <QWidget>

#include <vector>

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

public slots:
    // Loads the JSON array in Memo1 into the table and its grid, replacing earlier rows.
    void Button1Click();

public:
    QPushButton* Button1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QTableWidget* DBGrid1 = nullptr;
    // The in-memory table the grid shows.
    std::vector<TJsonListRow> FDMemTable1;

private:
    void BuildForm();
    void ShowTable();
};

// The one test window, created fifth at start-up.
extern TPrehlad* Prehlad;
