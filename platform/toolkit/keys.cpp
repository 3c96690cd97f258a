// The virtual-key tables: key codes between Qt and Windows virtual keys.
#include "internal.h"

#include <utility>

namespace vcl {

namespace {
// One Qt key code and its virtual key. Both tables are searched linearly in both directions, so
// the first matching pair wins.
struct KeyPair {
    int qt;
    WORD vk;
};
// Several Qt keys share one virtual key (Tab and Backtab, Return and Enter, a symbol and its
// shifted symbol). VirtualKeyFromQt is therefore many-to-one, and QtKeyFromVirtualKey returns the
// first listed Qt key: 0xBA gives back Key_Semicolon, never Key_Colon.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},       {Qt::Key_Backtab, 0x09},   {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},     {Qt::Key_Shift, 0x10},     {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},       {Qt::Key_Pause, 0x13},     {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22},  {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},      {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},      {Qt::Key_Print, 0x2C},     {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F},      {Qt::Key_Meta, 0x5B},      {Qt::Key_Menu, 0x5D},      {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91}, {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA},    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Equal, 0xBB},     {Qt::Key_Comma, 0xBC},     {Qt::Key_Less, 0xBC},      {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD}, {Qt::Key_Period, 0xBE},   {Qt::Key_Greater, 0xBE},   {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},  {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},       {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteDbl, 0xDE},
};
// Keypad keys have codes of their own.
constexpr KeyPair kKeypad[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B}, {Qt::Key_Minus, 0x6D}, {Qt::Key_Period, 0x6E},
    {Qt::Key_Comma, 0x6E},    {Qt::Key_Slash, 0x6F}, {Qt::Key_Enter, 0x0D},
};
}  // namespace

// Keypad keys are tried first so they get their own codes. A keypad key missing from kKeypad falls
// through to the ordinary mapping. For example, Key_5 gives 0x65 with keypad set and '5' without
// it.
WORD VirtualKeyFromQt(int key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<WORD>(0x60 + (key - Qt::Key_0));
        for (const KeyPair& k : kKeypad)
            if (k.qt == key) return k.vk;
    }
    // Letters, digits and F keys map by offset from the start of their range: Key_C gives 'A'+2,
    // and Key_F3 gives VK_F1+2.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<WORD>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<WORD>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (key - Qt::Key_F1));
    // Shifted digits on a US layout arrive as their symbols; Windows reports the digit key.
    static constexpr std::pair<int, char> shiftedDigits[] = {
        {Qt::Key_Exclam, '1'},     {Qt::Key_At, '2'},        {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},    {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'},  {Qt::Key_ParenRight, '0'}};
    // A keypad asterisk has already returned above, so only a main-keyboard Key_Asterisk becomes
    // '8' here.
    for (const auto& [qt, digit] : shiftedDigits)
        if (qt == key) return static_cast<WORD>(digit);
    for (const KeyPair& k : kKeys)
        if (k.qt == key) return k.vk;
    // The result is 0 for any key in no range or table.
    return 0;
}

// This is the inverse mapping, with ranges first and then the tables.
int QtKeyFromVirtualKey(WORD vk) {
    if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
    if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F1 + 23) return Qt::Key_F1 + (vk - VK_F1);
    // Keypad digit codes come back as ordinary Qt digit keys, so the keypad distinction is lost:
    // 0x67 gives Key_7.
    if (vk >= 0x60 && vk <= 0x69) return Qt::Key_0 + (vk - 0x60);
    // kKeypad is searched before kKeys, so 0x0D gives Key_Enter rather than Key_Return, and 0x6E
    // gives Key_Period.
    for (const KeyPair& k : kKeypad)
        if (k.vk == vk) return k.qt;
    for (const KeyPair& k : kKeys)
        if (k.vk == vk) return k.qt;
    // Apply treats 0 as no shortcut.
    return 0;
}

}  // namespace vcl
