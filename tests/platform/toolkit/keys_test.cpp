/*
 * Checks the mapping between Qt key codes and Windows virtual-key codes in both directions: a
 * table of Qt key, keypad flag and expected code goes through VirtualKeyFromQt, and a few virtual
 * keys go through QtKeyFromVirtualKey and back.
 */
#include "toolkit/internal.h"

#include <Qt>

#include <gtest/gtest.h>

namespace {

// The keypad flag changes the result for one Qt key, so Key_Plus gives 0xBB on the main keyboard
// but 0x6B on the keypad, and Key_Exclam maps to the '1' key that types it.
TEST(VirtualKeys, QtKeysMapToWindowsCodes) {
    const struct {
        int qt;
        bool keypad;
        WORD vk;
    } table[] = {
        {Qt::Key_A, false, 'A'},        {Qt::Key_Z, false, 'Z'},         {Qt::Key_0, false, '0'},
        {Qt::Key_9, false, '9'},        {Qt::Key_F1, false, vcl::VK_F1}, {Qt::Key_F12, false, vcl::VK_F12},
        {Qt::Key_Escape, false, 27},    {Qt::Key_Return, false, 13},     {Qt::Key_Enter, true, 13},
        {Qt::Key_Space, false, 32},     {Qt::Key_Left, false, 0x25},     {Qt::Key_Up, false, 0x26},
        {Qt::Key_Right, false, 0x27},   {Qt::Key_Down, false, 0x28},     {Qt::Key_Plus, false, 0xBB},
        {Qt::Key_Minus, false, 0xBD},   {Qt::Key_Plus, true, 0x6B},      {Qt::Key_Minus, true, 0x6D},
        {Qt::Key_5, true, 0x65},        {Qt::Key_Shift, false, 0x10},    {Qt::Key_Delete, false, 0x2E},
        {Qt::Key_Exclam, false, '1'},   {Qt::Key_unknown, false, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.qt);
        EXPECT_EQ(vcl::VirtualKeyFromQt(row.qt, row.keypad), row.vk);
    }
}

TEST(VirtualKeys, ShortcutCodesRoundTrip) {
    for (WORD vk : {WORD('A'), WORD('Q'), WORD('7'), vcl::VK_F3, vcl::VK_F7, vcl::VK_ESCAPE, vcl::VK_RETURN, vcl::VK_SPACE}) {
        SCOPED_TRACE(vk);
        int qt = vcl::QtKeyFromVirtualKey(vk);
        ASSERT_NE(qt, 0);
        EXPECT_EQ(vcl::VirtualKeyFromQt(qt, false), vk);
    }
    // Zero names no key, so its reverse mapping must be zero too.
    EXPECT_EQ(vcl::QtKeyFromVirtualKey(0), 0);
}

}  // namespace
