#include <vector>

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/progress.h"
#include "app/gui/progresswindow.h"
#include "fixtures.h"

using namespace zandrel;
using apptest::TScriptedDialogs;

namespace {

TMyProgress* Window(TProgress& p)
{
    return dynamic_cast<TMyProgress*>(p.View());
}

}  // namespace

TEST(ProgressWindow, FourPagesThenClosesItself)
{
    TScriptedDialogs d;
    TProgress p(QtProgressFactory(nullptr), d);
    p.Begin(4, "导出word", true);
    ASSERT_NE(Window(p), nullptr);
    EXPECT_FALSE(Window(p)->isVisible());  // built hidden
    EXPECT_EQ(Window(p)->windowTitle(), QString::fromUtf8("导出word"));
    EXPECT_EQ(Window(p)->size(), QSize(326, 96));
    ASSERT_NE(Window(p)->CancelButton(), nullptr);
    EXPECT_EQ(Window(p)->CancelButton()->text(), QString::fromUtf8("取消"));
    EXPECT_EQ(Window(p)->CancelButton()->geometry(), QRect(246, 54, 62, 26));
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(p.Step(1));
        ASSERT_NE(Window(p), nullptr);
        EXPECT_TRUE(Window(p)->isVisible());
        seen.push_back(Window(p)->Bar()->value());
    }
    EXPECT_EQ(seen, (std::vector<int> {25, 50, 75}));
    EXPECT_FALSE(p.Step(1));
    EXPECT_FALSE(p.HasWindow());
    EXPECT_TRUE(d.shown.empty());
}

TEST(ProgressWindow, TwoLoopsOfThree)
{
    TScriptedDialogs d;
    TProgress p(QtProgressFactory(nullptr), d);
    p.Begin(6, "ppt", true);
    for (int i = 0; i < 3; ++i)
        p.Step(1);
    EXPECT_EQ(Window(p)->Bar()->value(), 50);
    for (int i = 0; i < 2; ++i)
        p.Step(1);
    EXPECT_EQ(Window(p)->Bar()->value(), 83);
    p.Step(1);
    EXPECT_FALSE(p.HasWindow());
}

TEST(ProgressWindow, StopAnsweredCancelKeepsRunningOnTop)
{
    TScriptedDialogs d;
    d.answers = {false};
    TProgress p(QtProgressFactory(nullptr), d);
    p.Begin(3, "x", true);
    p.Step(1);
    Window(p)->CancelButton()->click();
    ASSERT_EQ(d.shown.size(), 1u);
    EXPECT_EQ(d.shown[0].text, "你确定终止吗");
    EXPECT_EQ(d.shown[0].caption, "终止");
    EXPECT_TRUE(Window(p)->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(p.Step(1));
    EXPECT_TRUE(p.HasWindow());
    EXPECT_FALSE(p.StopRequested());
}

TEST(ProgressWindow, StopConfirmedTakesEffectAtTheFollowingStep)
{
    TScriptedDialogs d;
    d.answers = {true};
    TProgress p(QtProgressFactory(nullptr), d);
    p.Begin(10, "x", true);
    p.Step(1);
    // The click arrives while a step processes pending events.
    QPushButton* cancel = Window(p)->CancelButton();
    QTimer::singleShot(0, cancel, [cancel] { cancel->click(); });
    EXPECT_FALSE(p.Step(1));  // the flag was clear when this step began
    EXPECT_TRUE(p.StopRequested());
    EXPECT_TRUE(p.HasWindow());
    EXPECT_TRUE(p.Step(1));  // the next one reports it and frees the window
    EXPECT_FALSE(p.HasWindow());
    // A second loop after the stop stops too, until a new window is built.
    EXPECT_TRUE(p.Step(1));
    p.Begin(2, "y", false);
    EXPECT_FALSE(p.StopRequested());
    EXPECT_EQ(Window(p)->CancelButton(), nullptr);
}

TEST(ProgressWindow, ForwardersWithoutProgressDoNothing)
{
    SetProgress(nullptr);
    ProgressBegin(3, "x", true);
    EXPECT_FALSE(ProgressStep(1));
    ProgressEnd(true);
}

TEST(ProgressWindow, ZeroTotalCountsAsOne)
{
    TScriptedDialogs d;
    TProgress p(QtProgressFactory(nullptr), d);
    p.Begin(0, "x", false);
    EXPECT_FALSE(p.Step(1));
    EXPECT_FALSE(p.HasWindow());  // 1 of 1: done
}
