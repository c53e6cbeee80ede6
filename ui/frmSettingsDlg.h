// The settings dialog: the encodings offered, the colour mode, the JPEG quality and compression level,
// the target frame rate, clipboard sharing (and its UTF-8 path), the pointer over the remote desktop (a
// local pointer style, or the remote computer's pointer shape), the desktop's size (following the
// server's, or asking the server to follow the window's), full screen across all monitors, continuous
// updates, reconnecting, and encryption (only encrypted connections; the CA file that server
// certificates are checked against).
//
// Each opening starts from the stored options, so edits left by a cancelled opening are gone. OK stores
// and writes the options, applies the pointer at once and, while a connection is open, brings it in
// line (the session does that: the encodings are sent again, a changed colour mode switches the pixel
// format, and the frame thread gets its new interval). Cancel changes nothing. The dialog reaches the
// settings and the connection through the session it is given; its one instance lives from start-up to
// the end.
#pragma once

#include "ui/VornDialog.h"

#include <memory>

namespace Ui {
class SettingsDlg;
}
class TVNCRegSettings;
class TVNCSession;

class TSettingsDlg : public TVornDialog {
    Q_OBJECT

  public:
    // The last entry of the pointer list, after the pointer styles.
    static constexpr const char* RemotePointerCaption = "Remote computer's pointer";

    TSettingsDlg(TVNCSession* session, QWidget* parent = nullptr);
    ~TSettingsDlg() override;

    // Shows the stored options; runs once per opening.
    void FormShow();
    void FormActivate() override;
    void FormClose() override;

    std::unique_ptr<Ui::SettingsDlg> ui;
    bool bFormShowDone = false;

  public slots:
    void cmdOKClick();
    // Picks the CA file with a file dialog, starting in the folder of the one named.
    void cmdBrowseCAFileClick();

  private:
    // The index of the remote pointer's entry in the pointer list.
    int RemotePointerEntry() const;
    void StoreControls(TVNCRegSettings* settings) const;

    TVNCSession* FSession;
};
