// The log window: a plain window for diagnostic lines. Its text box and Clear button come with the log
// command; for now it is an empty window.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VNCLogWnd;
}

class TVNCLogWnd : public QWidget {
    Q_OBJECT

  public:
    explicit TVNCLogWnd(QWidget* parent = nullptr);
    ~TVNCLogWnd() override;

    std::unique_ptr<Ui::VNCLogWnd> ui;
};
