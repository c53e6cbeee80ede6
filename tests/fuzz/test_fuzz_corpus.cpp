// Replays every input kept in the fuzz corpora (the seeds and every input a fuzz run found) through the
// fuzz targets' own checks, so that the ordinary and the sanitizer builds keep them fixed.
//
// Seeds named "valid-..." are complete, well-formed streams: they must connect and be consumed to their
// end. Seeds named "reject-..." must be refused or end the update cycle. Other names are fuzzer finds;
// they only have to pass the checks.
#include "tests/fuzz/FuzzHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>

// Lets EXPECT_EQ print the harness's messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << qPrintable(s) << '"';
}
QT_END_NAMESPACE

namespace {

struct TCorpusInput {
    QString sName;
    QByteArray Bytes;
};

QList<TCorpusInput> CorpusOf(const char* target) {
    const QDir folder(QStringLiteral(VORN_FUZZ_CORPUS_DIR "/") + QLatin1String(target));
    QList<TCorpusInput> inputs;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << qPrintable(file.fileName());
        inputs.append({name, file.readAll()});
    }
    return inputs;
}

bool IsValidSeed(const TCorpusInput& input) {
    return input.sName.startsWith(QStringLiteral("valid-"));
}
bool IsRejectSeed(const TCorpusInput& input) {
    return input.sName.startsWith(QStringLiteral("reject-"));
}

TEST(FuzzCorpus, HandshakeInputsPassTheChecks) {
    const QList<TCorpusInput> inputs = CorpusOf("fuzz_handshake");
    ASSERT_FALSE(inputs.isEmpty());
    for (const TCorpusInput& input : inputs) {
        SCOPED_TRACE(qPrintable(input.sName));
        fuzzharness::THandshakeOutcome outcome;
        TVNCProto vnc;
        EXPECT_EQ(fuzzharness::CheckHandshakeInput(vnc, input.Bytes, &outcome), QString());
        if (IsValidSeed(input)) {
            EXPECT_TRUE(outcome.bConnected) << qPrintable(outcome.sFailureDetail);
            EXPECT_TRUE(outcome.bConnectedAfterEncodings);
            EXPECT_LE(outcome.iPasswordRequests, 1);
        }
        if (IsRejectSeed(input)) {
            EXPECT_FALSE(outcome.bConnected);
            EXPECT_FALSE(outcome.sFailureDetail.isEmpty() && outcome.sLastError.isEmpty())
                << "no reason given";
        }
    }
}

TEST(FuzzCorpus, VeNCryptInputsAreRefusedWithAReason) {
    const QList<TCorpusInput> inputs = CorpusOf("fuzz_vencrypt");
    ASSERT_FALSE(inputs.isEmpty());
    for (const TCorpusInput& input : inputs) {
        SCOPED_TRACE(qPrintable(input.sName));
        fuzzharness::THandshakeOutcome outcome;
        TVNCProto vnc;
        EXPECT_EQ(fuzzharness::CheckVeNCryptInput(vnc, input.Bytes, &outcome), QString());
        EXPECT_FALSE(outcome.bConnected);
        EXPECT_FALSE(outcome.sFailureDetail.isEmpty()) << "no reason given";
    }
}

// The update targets' inputs: each passes the checks; a valid seed is taken to its end, a reject seed
// ends the update cycle without a decoded update and without counting bytes that never came. `parse`
// gives the messages the input stands for; `check` runs the target's checks.
void CheckUpdatesCorpus(
    const char* target,
    const std::function<std::optional<fuzzharness::TUpdatesInput>(const QByteArray&)>& parse,
    const std::function<QString(TVNCProto&, TVNCProto&, const QByteArray&, fuzzharness::TUpdatesOutcome*)>&
        check) {
    const QList<TCorpusInput> inputs = CorpusOf(target);
    ASSERT_FALSE(inputs.isEmpty());
    for (const TCorpusInput& input : inputs) {
        SCOPED_TRACE(qPrintable(input.sName));
        fuzzharness::TUpdatesOutcome outcome;
        TVNCProto whole, cut;
        EXPECT_EQ(check(whole, cut, input.Bytes, &outcome), QString());
        const auto parsed = parse(input.Bytes);
        if (!parsed) continue;
        const qint64 messageBytes = parsed->Messages.size();
        // The handshake the harness plays (greeting 12, the security types 2, SecurityResult 4,
        // ServerInit 24 with the 4 bytes of "fuzz"), then every message byte the engine took.
        constexpr qint64 handshake = 12 + 2 + 4 + 24 + 4;
        if (IsValidSeed(input)) {
            EXPECT_TRUE(outcome.bConnected);
            EXPECT_EQ(outcome.iBytesReceived, handshake + messageBytes);
            EXPECT_GE(outcome.iFramesReceived, 1);
        }
        if (IsRejectSeed(input)) {
            EXPECT_TRUE(outcome.bConnected);
            EXPECT_LE(outcome.iBytesReceived, handshake + messageBytes) << "counted bytes that never came";
            EXPECT_EQ(outcome.iFramesReceived, 0) << "a reject seed was decoded";
        }
    }
}

TEST(FuzzCorpus, UpdatesInputsPassTheChecks) {
    CheckUpdatesCorpus(
        "fuzz_updates", fuzzharness::ParseUpdatesInput,
        [](TVNCProto& whole, TVNCProto& cut, const QByteArray& input, fuzzharness::TUpdatesOutcome* out) {
            return fuzzharness::CheckUpdatesInput(whole, cut, input, out);
        });
}

TEST(FuzzCorpus, CompressedInputsPassTheChecks) {
    using fuzzharness::TCompressedFamily;
    for (const auto& [target, family] : {std::pair{"fuzz_zrle", TCompressedFamily::Zrle},
                                         std::pair{"fuzz_tight", TCompressedFamily::Tight}}) {
        SCOPED_TRACE(target);
        CheckUpdatesCorpus(
            target,
            [family](const QByteArray& input) { return fuzzharness::ParseCompressedInput(family, input); },
            [family](TVNCProto& whole, TVNCProto& cut, const QByteArray& input,
                     fuzzharness::TUpdatesOutcome* out) {
                return fuzzharness::CheckCompressedInput(whole, cut, family, input, out);
            });
    }
}

// Valid seeds put text on the clipboard; reject seeds are dropped without touching it.
TEST(FuzzCorpus, ExtendedClipboardInputsPassTheChecks) {
    const QList<TCorpusInput> inputs = CorpusOf("fuzz_extclip");
    ASSERT_FALSE(inputs.isEmpty());
    for (const TCorpusInput& input : inputs) {
        SCOPED_TRACE(qPrintable(input.sName));
        fuzzharness::TUpdatesOutcome outcome;
        TVNCProto whole, cut;
        EXPECT_EQ(fuzzharness::CheckExtClipInput(whole, cut, input.Bytes, &outcome), QString());
        EXPECT_TRUE(outcome.bConnected);
        if (IsValidSeed(input)) {
            EXPECT_GE(outcome.iClipboardTexts, 1);
        }
        if (IsRejectSeed(input)) {
            EXPECT_EQ(outcome.iClipboardTexts, 0);
        }
    }
}

TEST(FuzzCorpus, SettingsInputsPassTheChecks) {
    const QList<TCorpusInput> inputs = CorpusOf("fuzz_settings");
    ASSERT_FALSE(inputs.isEmpty());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const TCorpusInput& input : inputs) {
        SCOPED_TRACE(qPrintable(input.sName));
        fuzzharness::TSettingsOutcome outcome;
        EXPECT_EQ(fuzzharness::CheckSettingsInput(input.Bytes, folder.path(), &outcome), QString());
        if (IsValidSeed(input)) {
            EXPECT_TRUE(outcome.bRead);
        }
    }
}

} // namespace
