#pragma once
// A README box as the user meets it in the tests of the box: placed in a shown, active window,
// with the keyboard.

#include "win/native/RichBox.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace Tessarine::Win::Native::Testing {

inline void ShowFocusedBox(QWidget& window, std::unique_ptr<RichBox>& box) {
    box = std::make_unique<RichBox>(&window);
    box->SetStyle(0x1D1D1F, 0xFFFFFF);
    box->Place(10, 10, 360, 260, true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    box->Widget()->setFocus();
}

} // namespace Tessarine::Win::Native::Testing
