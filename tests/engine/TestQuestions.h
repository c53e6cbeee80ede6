// The engine's connection questions answered by lambdas, for tests:
//
//     TTestQuestions questions;
//     questions.Password = [&] { ++asked; return std::optional<QString>(kPassword); };
//     vnc.SetQuestions(&questions);
//
// An answer left unset behaves as a viewer without that question would: an empty password, a user
// name and a password filled through Password, a certificate that failed its check refused.
#pragma once

#include "engine/ConnectionQuestions.h"

#include <functional>
#include <optional>

namespace enginetest {

struct TTestQuestions : public TConnectionQuestions {
    std::function<std::optional<QString>()> Password;
    std::function<bool(QString& userName, QString& password)> Credentials;
    std::function<bool(const TTlsCertificateInfo&)> Certificate;

    std::optional<QString> AskPassword() override {
        return Password ? Password() : std::optional<QString>(QString());
    }
    bool AskCredentials(QString& userName, QString& password) override {
        if (Credentials) return Credentials(userName, password);
        if (!password.isEmpty()) return true;
        std::optional<QString> answer = AskPassword();
        if (!answer) return false;
        password = *answer;
        return true;
    }
    bool AcceptCertificate(const TTlsCertificateInfo& info) override {
        return Certificate && Certificate(info);
    }
};

} // namespace enginetest
