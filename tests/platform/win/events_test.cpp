/*
 * Exercises the Win32 event objects: auto-reset and manual-reset signalling, timed waits, an
 * infinite wait woken from another thread, and refusal of named events, foreign pointers, null
 * handles and closed handles.
 */
#include "win/winapi.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Events, AutoResetEventReleasesOneWaitAndResetsItself) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "a successful wait resets an auto-reset event";
    EXPECT_TRUE(CloseHandle(e));
}

TEST(Events, ManualResetEventStaysSignalledUntilReset) {
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
}

TEST(Events, WaitTimesOutAfterTheGivenTime) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e, 40), WAIT_TIMEOUT);
    // The cast keeps the elapsed time correct if the tick counter wraps between the two reads.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - start), 40u);
    CloseHandle(e);
}

TEST(Events, SetFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([e] {
        // The delay lets the main thread reach its infinite wait before the event is set.
        Sleep(20);
        SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(e);
}

TEST(Events, NamedEventsAndBadHandlesAreRefused) {
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Global\\name"), nullptr);
    int notAnEvent = 0;
    // This address never came from CreateEventA, so every call on it must fail.
    HANDLE bogus = &notAnEvent;
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_FALSE(ResetEvent(bogus));
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));

    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    // The handle's value is kept but its event is gone, so later calls refuse it.
    EXPECT_FALSE(SetEvent(e)) << "a closed handle is dead";
    EXPECT_FALSE(CloseHandle(e));
}

}  // namespace
