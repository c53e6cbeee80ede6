// The viewer as ssh's ask-password program: ssh starts it with its prompt ("Enter passphrase for key
// ...", "user@host's password:", a host key question) and reads the answer from its standard output.
// The answer is written there and nowhere else: never to a log, never kept.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class AskPassDlg;
}
class QLineEdit;
class QTextStream;

// The dialog: ssh's prompt above one line of input, OK and Cancel. A passphrase or password is typed
// unseen; the answer to a yes/no question is shown as it is typed.
class TAskPassDlg : public QDialog {
    Q_OBJECT

  public:
    explicit TAskPassDlg(const QString& prompt, QWidget* parent = nullptr);
    ~TAskPassDlg() override;

    QString Answer() const;
    QLineEdit* AnswerBox() const;
    // Whether ssh asks a question whose answer it expects to be seen (yes/no), not a secret.
    static bool AsksForVisibleAnswer(const QString& prompt);

  private:
    std::unique_ptr<Ui::AskPassDlg> ui;
};

// What ssh asks for, from its SSH_ASKPASS_PROMPT variable: an answer (unset), a yes/no confirmation
// ("confirm", whose answer is the exit code) or a notice that needs no answer ("none").
enum class TAskPassKind { Answer, Confirm, Notice };
TAskPassKind AskPassKindFromEnvironment();

// Shows the prompt and writes an accepted answer with a line feed to `out`. The exit code for ssh: 0
// for an answer or a yes, 1 for Cancel or a no.
int RunAskPass(const QString& prompt, TAskPassKind kind, QTextStream& out);
