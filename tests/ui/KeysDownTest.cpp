// The keys-down table on its own: what each press and release sends, and what is let go of when the
// window loses the keyboard, with a send function that records and can fail like a lost connection.
#include "ui/KeysDown.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Sent = std::vector<std::pair<quint32, bool>>; // keysym, down

class KeysDownTest : public ::testing::Test {
  protected:
    TKeysDown keys{[this](quint32 keysym, bool bDown) {
        if (!bConnected) return false;
        sent.emplace_back(keysym, bDown);
        return true;
    }};
    Sent sent;
    bool bConnected = true;
    int iAsked = 0;
    // A keysym function that counts how often it is asked.
    TKeysDown::TKeysymOf Gives(quint32 keysym) {
        return [this, keysym] {
            ++iAsked;
            return keysym;
        };
    }
    Sent Take() { return std::exchange(sent, {}); }
};

TEST_F(KeysDownTest, HeldKeysRepeatAndReleaseTheirFirstKeysymWithoutAskingAgain) {
    keys.Press(38, Gives(0x61));   // a
    keys.Press(38, Gives(0x41));   // repeats after Shift went down: still a
    keys.Release(38, Gives(0x41)); // goes up as a
    keys.Release(38, Gives(0x41)); // a second release is not matched: it sends what it is
    EXPECT_EQ(Take(), (Sent{{0x61, true}, {0x61, true}, {0x61, false}, {0x41, false}}));
    EXPECT_EQ(iAsked, 2); // the first press and the unmatched release
    EXPECT_TRUE(keys.Empty());
}

TEST_F(KeysDownTest, KeysWithoutScanCodeOrKeysymOrConnectionAreNotRemembered) {
    keys.Press(0, Gives(0x62)); // synthetic: sent, not remembered
    keys.Press(123, Gives(0));  // no keysym: nothing
    bConnected = false;
    keys.Press(24, Gives(0x71)); // did not go out: no release owed
    bConnected = true;
    EXPECT_EQ(Take(), (Sent{{0x62, true}}));
    EXPECT_TRUE(keys.Empty());
    keys.ReleaseAll();
    EXPECT_EQ(Take(), Sent{});
    keys.Release(123, Gives(0)); // a release with no keysym sends nothing either
    EXPECT_EQ(Take(), Sent{});
}

TEST_F(KeysDownTest, ReleaseAllLetsGoOfEveryKeyOnceInScanCodeOrder) {
    keys.Press(108, Gives(0xFE03)); // AltGr
    keys.Press(24, Gives(0x40));    // @
    keys.Press(50, Gives(0xFFE1));  // Shift_L
    Take();
    keys.ReleaseAll();
    EXPECT_EQ(Take(), (Sent{{0x40, false}, {0xFFE1, false}, {0xFE03, false}}));
    EXPECT_TRUE(keys.Empty());
    // Once only; and a later release of one of them is unmatched.
    keys.ReleaseAll();
    EXPECT_EQ(Take(), Sent{});
    keys.Release(24, Gives(0x71));
    EXPECT_EQ(Take(), (Sent{{0x71, false}}));
}

TEST_F(KeysDownTest, ReleaseAllAndModifiersAddsBothShiftControlAndAltAfterTheKeys) {
    keys.Press(38, Gives(0x61));
    Take();
    keys.ReleaseAllAndModifiers();
    EXPECT_EQ(Take(), (Sent{{0x61, false},
                            {0xFFE1, false},
                            {0xFFE2, false},
                            {0xFFE3, false},
                            {0xFFE4, false},
                            {0xFFE9, false},
                            {0xFFEA, false}}));
}

TEST_F(KeysDownTest, ReleasesThatFailForgetTheKeysAndForgetSendsNothing) {
    keys.Press(38, Gives(0x61));
    keys.Press(24, Gives(0x71));
    Take();
    bConnected = false;
    keys.ReleaseAll(); // the connection is gone: nothing owed on the next one
    bConnected = true;
    keys.ReleaseAll();
    EXPECT_EQ(Take(), Sent{});

    keys.Press(38, Gives(0x61));
    Take();
    keys.Forget();
    EXPECT_TRUE(keys.Empty());
    keys.ReleaseAll();
    EXPECT_EQ(Take(), Sent{});
}

} // namespace
