// The offer to reconnect after the connection dropped, when reconnecting is not automatic: a bar at
// the top of the window with the reason and two buttons. A part of the window, not a window of its
// own, so that it never takes the keyboard from the remote desktop or from a dialog the user has open.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

class TReconnectOffer : public QFrame {
    Q_OBJECT

  public:
    explicit TReconnectOffer(QWidget* parent);

    // Shows the bar with this text, centred at the top of the parent.
    void Offer(const QString& text);
    QString Text() const;
    QPushButton* ReconnectButton() const { return btnReconnect; }
    QPushButton* CloseButton() const { return btnClose; }

  signals:
    // The user asked for the connection again; the bar has hidden itself.
    void ReconnectClicked();

  private:
    QLabel* lblText = nullptr;
    QPushButton* btnReconnect = nullptr;
    QPushButton* btnClose = nullptr;
};
