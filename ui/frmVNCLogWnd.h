// The log window: a plain window that collects time-stamped lines for diagnosis while it is shown.
#pragma once

#include <QDateTime>
#include <QLocale>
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

    // Appends "[<time stamp>] - <message>" and scrolls to it; dropped while the window is hidden.
    void LogMsg(const QString& sMsg);

    // The time stamp of a line: the locale's short date, then, unless it is exactly midnight, a blank
    // and the locale's long time.
    static QString FormatTimeStamp(const QDateTime& when, const QLocale& locale);

    std::unique_ptr<Ui::VNCLogWnd> ui;

  public slots:
    void cmdClearClick();

  protected:
    void resizeEvent(QResizeEvent* event) override;
};
