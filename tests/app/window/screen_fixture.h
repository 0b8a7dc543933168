#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <functional>

#include "tests/app/window/service_fixture.h"

namespace service_test {

// The window on a real X server; without one the tests skip.
class ScreenTest : public ServiceTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X display: run the suite through scripts/test, or export the "
                            "DISPLAY printed by 'scripts/xvfb-sandbox env'";
        }
        ServiceTest::SetUp();
    }

    // Runs the event loop until the condition holds, for at most the given time.
    static bool RunUntil(const std::function<bool()>& condition, int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return condition();
    }
};

}  // namespace service_test
