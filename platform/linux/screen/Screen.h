#pragma once
// The operator's side: the local screen (Screen.cpp) and the local keyboard
// (Keyboard.cpp). Nothing here waits or looks at the caller's line.

#include <cstddef>
#include <cstdint>

#include "platform/linux/files/LineSetting.h"
#include "platform/linux/screen/ScreenFilter.h"

constexpr std::size_t ScreenBlock = 16384;                // the local screen is written once this much is gathered
constexpr std::size_t ScreenQueue = 2 * 3 * ScreenBlock;  // two blocks, as UTF-8
struct Screen {
    bool Ready = false;
    bool Enabled = true;  // off when standard output is the caller's line
    ScreenFilter Filter;  // what of the display the screen shows, and whether as UTF-8
    int Fd = 1;
    bool Socket = false;  // written with send(), which never waits
    bool Raw = false;     // a terminal whose output processing we turned off
    std::uint8_t Buffer[ScreenBlock];
    std::size_t Length = 0;
    std::size_t Counted = 0;  // bytes shown since the line was last serviced
    std::uint8_t Queue[ScreenQueue];
    std::size_t QueuePos = 0;
    std::size_t QueueLength = 0;
    long GoneAtUs = 0;  // when a wait first found the caller gone
};

struct Keyboard {
    bool Ready = false;
    int Fd = -1;  // standard input, when it is a terminal of our own
    bool Waiting = false;
};

// The local screen (Screen.cpp). Nothing here waits or looks at the line.
void SetUpScreen(Screen& screen);
void TakeScreenTerminal(Screen& screen);
// Filters what the screen has gathered into its queue; false when the queue
// has no room for it yet.
bool ScreenGather(Screen& screen);
// Writes what waits for the screen, as far as it takes it now.
void PushScreen(Screen& screen);
// The screen is given up for the rest of the run: what waits is dropped.
void ScreenGiveUp(Screen& screen);

// The local keyboard (Keyboard.cpp).
// The keyboard is standard input when it is a terminal of our own that is
// not the caller's line (lineIn is the line's input descriptor, or -1).
void SetUpKeyboard(Keyboard& keyboard, int lineIn, const LineSetting& setting);
void KeyboardFlush(Keyboard& keyboard);
