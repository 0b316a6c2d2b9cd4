#include "platform/WindowVisibility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Without a display (or a window the display does not know) there is nothing that could be
// hidden, so the answer is "visible": animations keep running rather than freeze for good.
TEST (WindowVisibility, WithNothingToAskTheWindowCountsAsVisible)
{
    const char* display = std::getenv ("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv ("DISPLAY");

    EXPECT_TRUE (platform::isNativeWindowVisible (nullptr));
    EXPECT_TRUE (platform::isNativeWindowVisible ((void*) (std::uintptr_t) 0x7654321));

    if (display != nullptr)
        ::setenv ("DISPLAY", saved.c_str(), 1);
}
