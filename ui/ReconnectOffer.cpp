/*
 * Builds the reconnect bar as a hidden child frame holding a stretching label and two buttons.
 * Offer fills the label and shows the bar near the parent's top. Reconnect hides the bar before
 * emitting ReconnectClicked, while Close only hides it.
 */
#include "ui/ReconnectOffer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

TReconnectOffer::TReconnectOffer(QWidget* parent) : QFrame(parent) {
    // The name matches the style sheet's selector, so the background and border reach this frame
    // and not the label, which is a QFrame too.
    setObjectName(QStringLiteral("pnlReconnectOffer"));
    setStyleSheet(QStringLiteral("QFrame#pnlReconnectOffer { background: #484848; border: 1px solid #1C1C1C; "
                                 "border-radius: 6px; } QLabel { color: white; }"));
    lblText = new QLabel(this);
    btnReconnect = new QPushButton(QStringLiteral("Reconnect"), this);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(lblText, 1);
    layout->addWidget(btnReconnect);
    layout->addWidget(btnClose);
    // The keyboard stays with the window: every key belongs to the remote desktop.
    for (QWidget* child : findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    connect(btnReconnect, &QPushButton::clicked, this, [this] {
        hide();
        emit ReconnectClicked();
    });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void TReconnectOffer::Offer(const QString& text) {
    QWidget* window = parentWidget();
    // A window nobody sees offers nothing.
    if (window && !window->isVisible()) return;
    lblText->setText(text);
    // Sized to the new text first, so the centring below uses its new width.
    adjustSize();
    if (window) move((window->width() - width()) / 2, 8);
    show();
    raise();
}

QString TReconnectOffer::Text() const {
    return lblText->text();
}
