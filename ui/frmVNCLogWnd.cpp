#include "ui/frmVNCLogWnd.h"

#include "ui_frmVNCLogWnd.h"

#include <QScrollBar>

namespace {
// The Clear button keeps its distance from the window's right edge as the window is resized.
constexpr int ClearButtonRightGap = 600 - 508;
} // namespace

TVNCLogWnd::TVNCLogWnd(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::VNCLogWnd>()) {
    ui->setupUi(this);
    // A window of its own, not a child drawn inside the main window.
    setWindowFlag(Qt::Window);
    // Over the text box, as in the form.
    ui->cmdClear->raise();
    connect(ui->cmdClear, &QPushButton::clicked, this, &TVNCLogWnd::cmdClearClick);
}

TVNCLogWnd::~TVNCLogWnd() = default;

QString TVNCLogWnd::FormatTimeStamp(const QDateTime& when, const QLocale& locale) {
    QString stamp = locale.toString(when.date(), QLocale::ShortFormat);
    if (when.time() != QTime(0, 0))
        stamp += QLatin1Char(' ') + locale.toString(when.time(), QLocale::LongFormat);
    return stamp;
}

void TVNCLogWnd::LogMsg(const QString& sMsg) {
    if (!isVisible()) return;
    const QString stamp = FormatTimeStamp(QDateTime::currentDateTime(), QLocale::system());
    ui->txtLog->appendPlainText(QLatin1Char('[') + stamp + QStringLiteral("] - ") + sMsg);
    QTextCursor end = ui->txtLog->textCursor();
    end.movePosition(QTextCursor::End);
    ui->txtLog->setTextCursor(end);
    ui->txtLog->ensureCursorVisible();
}

void TVNCLogWnd::cmdClearClick() {
    ui->txtLog->clear();
}

void TVNCLogWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ui->cmdClear->move(width() - ClearButtonRightGap, ui->cmdClear->y());
}
