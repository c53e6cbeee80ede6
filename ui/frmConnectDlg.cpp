#include "ui/frmConnectDlg.h"

#include "ui_frmConnectDlg.h"

#include "engine/VNCProto.h"
#include "settings/IniFile.h"
#include "settings/RecentHosts.h"
#include "ui/VornUtils.h"

#include <QKeyEvent>
#include <QMenu>

TConnectDlg::TConnectDlg(TVNCProto* engine, TRecentHosts* recentHosts, QWidget* parent)
    : TVornDialog(parent), ui(std::make_unique<Ui::ConnectDlg>()), vncCli(engine), RecentHosts(recentHosts) {
    ui->setupUi(this);

    mnuRecentHosts = new QMenu(this);
    mnuRemoveHost = mnuRecentHosts->addAction(QStringLiteral("Remove"));
    connect(mnuRemoveHost, &QAction::triggered, this, &TConnectDlg::mnuRemoveHostClick);
    connect(ui->lstRecentHosts, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        mnuRecentHosts->popup(ui->lstRecentHosts->viewport()->mapToGlobal(pos));
    });
    connect(ui->lstRecentHosts, &QListWidget::itemClicked, this, &TConnectDlg::lstRecentHostsClick);
    connect(ui->cmdOK, &QPushButton::clicked, this, &TConnectDlg::cmdOKClick);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    ui->txtPort->installEventFilter(this);
}

TConnectDlg::~TConnectDlg() = default;

void TConnectDlg::FormActivate() {
    // Later activations of the same opening (after the pop-up menu, after switching applications)
    // must not empty the host box again.
    if (!bOnShowDone) FormShow();
}

void TConnectDlg::FormShow() {
    FillRecentHosts();
    ui->txtServer->clear();
    ui->txtServer->setFocus();
    bOnShowDone = true;
}

void TConnectDlg::FormClose() {
    bOnShowDone = false;
}

void TConnectDlg::FillRecentHosts() {
    ui->lstRecentHosts->clear();
    for (qint32 i = 0; i < RecentHosts->Count(); ++i) {
        const THostItem item = RecentHosts->Get(i);
        ui->lstRecentHosts->addItem(item.sHostName + QLatin1Char(':') + QString::number(item.iPort));
    }
}

int TConnectDlg::PortFromText(const QString& text) {
    return ParseIniInteger(text).value_or(DefaultPort);
}

std::pair<QString, QString> TConnectDlg::SplitHostLine(const QString& line) {
    const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return {line, QString()};
    return {line.left(colon), line.mid(colon + 1, MaxPortTextLength)};
}

void TConnectDlg::cmdOKClick() {
    // The host goes in as typed; a wrong one fails in the connect that follows.
    vncCli->SetHost(ui->txtServer->text());
    // The setter ignores ports outside 0..65535, leaving the previous one in force.
    vncCli->SetPort(PortFromText(ui->txtPort->text()));
    done(QDialog::Accepted);
}

void TConnectDlg::lstRecentHostsClick() {
    const QList<QListWidgetItem*> selected = ui->lstRecentHosts->selectedItems();
    if (selected.isEmpty()) return;
    const auto [host, port] = SplitHostLine(selected.first()->text());
    ui->txtServer->setText(host);
    // A line without a colon has no port: the port box keeps what it holds.
    if (selected.first()->text().contains(QLatin1Char(':'))) ui->txtPort->setText(port);
}

void TConnectDlg::mnuRemoveHostClick() {
    const QList<QListWidgetItem*> selected = ui->lstRecentHosts->selectedItems();
    RecentHosts->Remove(selected.isEmpty() ? -1 : ui->lstRecentHosts->row(selected.first()));
    FillRecentHosts();
}

bool TConnectDlg::txtPortKeyUp(const QKeyEvent* event) {
    // Shortcuts (select all, copy, paste) still work; only a typed letter is kept out.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.size() != 1) return false;
    const QChar c = text.at(0);
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

bool TConnectDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->txtPort && event->type() == QEvent::KeyPress)
        return txtPortKeyUp(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}
