// The connect dialog: which computer to connect to, typed in or picked from the recent hosts.
//
// On OK it writes host and port into the engine itself and closes with mrOk; the main window then
// connects. Cancel leaves the engine untouched. Its one instance lives from start-up to the end of the
// program and keeps the port box's text between openings.
#pragma once

#include "ui/VornDialog.h"

#include <memory>

namespace Ui {
class ConnectDlg;
}
class QListWidgetItem;
class QMenu;
class QAction;
class TRecentHosts;
class TVNCProto;

class TConnectDlg : public TVornDialog {
    Q_OBJECT

  public:
    // The port used when the port box holds no number.
    static constexpr int DefaultPort = 5900;
    // At most this many characters after the colon of a recent host line go into the port box.
    static constexpr int MaxPortTextLength = 10;

    TConnectDlg(TVNCProto* engine, TRecentHosts* recentHosts, QWidget* parent = nullptr);
    ~TConnectDlg() override;

    // Fills the recent hosts list, empties the host box and gives it the focus; runs once per opening.
    void FormShow();
    void FormActivate() override;
    void FormClose() override;

    // The port a port box text stands for: a decimal or "$"-hexadecimal number, otherwise DefaultPort.
    static int PortFromText(const QString& text);
    // Host and port text of a recent host line ("host:port"), split at the last colon so that an IPv6
    // host keeps its own colons; a line without a colon is all host.
    static std::pair<QString, QString> SplitHostLine(const QString& line);

    std::unique_ptr<Ui::ConnectDlg> ui;
    QMenu* mnuRecentHosts = nullptr;
    QAction* mnuRemoveHost = nullptr;
    bool bOnShowDone = false;

  public slots:
    void cmdOKClick();
    void lstRecentHostsClick();
    void mnuRemoveHostClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Letters are kept out of the port box; true when the key press was discarded.
    bool txtPortKeyUp(const QKeyEvent* event);
    void FillRecentHosts();

    TVNCProto* vncCli;
    TRecentHosts* RecentHosts;
};
