#include "ui/AskPassDlg.h"

#include "ui/VornUtils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

// The caption the dialog and its message boxes carry.
const QString AskPassTitle = QStringLiteral("SSH Authentication");

// Wide enough for ssh's prompt with a key's path on one line.
constexpr int PromptMinimumWidth = 360;

} // namespace

TAskPassDlg::TAskPassDlg(const QString& prompt, QWidget* parent) : QDialog(parent) {
    setWindowTitle(AskPassTitle);
    setWindowIcon(QIcon(QStringLiteral(":/icons/vornvnc.svg")));
    auto* layout = new QVBoxLayout(this);
    lblPrompt = new QLabel(prompt.trimmed(), this);
    lblPrompt->setTextFormat(Qt::PlainText);
    lblPrompt->setWordWrap(true);
    lblPrompt->setMinimumWidth(PromptMinimumWidth);
    edtAnswer = new QLineEdit(this);
    edtAnswer->setEchoMode(AsksForVisibleAnswer(prompt) ? QLineEdit::Normal : QLineEdit::Password);
    lblPrompt->setBuddy(edtAnswer);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(lblPrompt);
    layout->addWidget(edtAnswer);
    layout->addWidget(buttons);
    edtAnswer->setFocus();
}

QString TAskPassDlg::Answer() const {
    return edtAnswer->text();
}

bool TAskPassDlg::AsksForVisibleAnswer(const QString& prompt) {
    return prompt.contains(QLatin1String("(yes/no"));
}

TAskPassKind AskPassKindFromEnvironment() {
    const QString kind = qEnvironmentVariable("SSH_ASKPASS_PROMPT");
    if (kind == QLatin1String("confirm")) return TAskPassKind::Confirm;
    if (kind == QLatin1String("none")) return TAskPassKind::Notice;
    return TAskPassKind::Answer;
}

int RunAskPass(const QString& prompt, TAskPassKind kind, QTextStream& out) {
    switch (kind) {
    case TAskPassKind::Confirm:
        return QMessageBox::question(nullptr, AskPassTitle, prompt) == QMessageBox::Yes ? 0 : 1;
    case TAskPassKind::Notice:
        QMessageBox::information(nullptr, AskPassTitle, prompt);
        return 0;
    case TAskPassKind::Answer:
        break;
    }
    TAskPassDlg dialog(prompt);
    CenterOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted) return 1;
    out << dialog.Answer() << '\n';
    out.flush();
    // The dialog's box goes with it; the answer is not kept anywhere else.
    dialog.AnswerBox()->clear();
    return 0;
}
