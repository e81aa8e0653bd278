// A push button counts a key press once until the key is released. X repeats
// a held key as a release and a press with one timestamp; Qt marks some of
// those pairs as repeats and passes others on as real ones.

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct KeyStep {
    QEvent::Type type;
    unsigned long time;  // ms, as the X server stamps it
    bool autoRepeat;
};

constexpr auto Press = QEvent::KeyPress;
constexpr auto Release = QEvent::KeyRelease;

struct HeldKeyCase {
    const char* name;
    std::vector<KeyStep> steps;
    int clicks;
};

class ButtonKeyTest : public ::testing::TestWithParam<HeldKeyCase> {
protected:
    void SetUp() override
    {
        button = vcl::New<vcl::TButton>(form, form);
        button->OnClick = [this](vcl::TObject*) { ++clicks; };
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        button->Widget()->setFocus();
    }
    void TearDown() override { vcl::TObject::Free(form); }

    void Send(Qt::Key key, const QString& text, const KeyStep& step)
    {
        QKeyEvent event(step.type, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, text,
                        step.autoRepeat);
        event.setTimestamp(step.time);
        QCoreApplication::sendEvent(button->Widget(), &event);
    }

    vcl::TForm* form = vcl::New<vcl::TForm>(nullptr);
    vcl::TButton* button = nullptr;
    int clicks = 0;
};

TEST_P(ButtonKeyTest, EachKeyClicksOncePerPress)
{
    const struct {
        Qt::Key key;
        const char* text;
    } keys[] = {{Qt::Key_Space, " "}, {Qt::Key_Return, "\r"}, {Qt::Key_Enter, "\r"}};
    for (const auto& key : keys) {
        clicks = 0;
        for (const KeyStep& step : GetParam().steps) Send(key.key, key.text, step);
        EXPECT_EQ(clicks, GetParam().clicks) << QTest::toString(key.key);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeldKeys, ButtonKeyTest,
    ::testing::Values(HeldKeyCase{"APressAndItsRelease", {{Press, 1000, false}, {Release, 1100, false}}, 1},
                      HeldKeyCase{
                          "TwoPresses",
                          {{Press, 1000, false}, {Release, 1100, false}, {Press, 1200, false}, {Release, 1300, false}},
                          2},
                      // A release and a press with one time that Qt marks as a repeat.
                      HeldKeyCase{"RepeatsMarked",
                                  {{Press, 1000, false},
                                   {Release, 1660, true},
                                   {Press, 1660, true},
                                   {Release, 1700, true},
                                   {Press, 1700, true},
                                   {Release, 3000, false}},
                                  1},
                      // The same pairs that Qt passes on as a real release and press.
                      HeldKeyCase{"RepeatsTakenForRealOnes",
                                  {{Press, 1000, false},
                                   {Release, 1660, false},
                                   {Press, 1660, false},
                                   {Release, 1700, true},
                                   {Press, 1700, true},
                                   {Release, 1740, false},
                                   {Press, 1740, false},
                                   {Release, 3000, false}},
                                  1},
                      // A new press after a real release counts, however soon it comes.
                      HeldKeyCase{"APressOneMillisecondAfterARelease",
                                  {{Press, 1000, false},
                                   {Release, 1660, false},
                                   {Press, 1660, false},
                                   {Release, 2000, false},
                                   {Press, 2001, false},
                                   {Release, 2100, false}},
                                  2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
