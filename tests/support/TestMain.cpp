// Test main for widget tests: Qt's offscreen platform and the layer's
// application object, set up once per process.

#include "support/QtTestSupport.h"
#include "vcl/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Whatever a test's watches were waiting for, they end with it.
class EndWatchesWithEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { testsupport::EndWatches(); }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests run in a freshly started copy of this program, never in a
    // fork of a process that holds a Qt application.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWatchesWithEachTest);
    vcl::ApplicationLifetime lifetime;
    vcl::Application->Initialize();
    return RUN_ALL_TESTS();
}
