#pragma once
// What the driver tells of a line's setting outside a run: the line opened as
// a run opens it, nothing sent and nothing read, a terminal's settings put
// back at once, and a connection that the driver made closed cleanly.

#include "platform/linux/files/LineSetting.h"

struct LineFacts {
    bool Opens = false;
    int Error = 0;           // the errno of a failed open; 0 when it gave none
    const char* Kind = "";   // "device", "stdio", "socket" or "none"
    bool Telnet = false;     // the caller's own telnet connection
    bool Connected = false;  // a socket that the driver connected itself
    bool Terminal = false;   // a terminal that a run puts in raw mode
    bool Socket = false;
    bool Carrier = false;
    bool ModemLines = false;  // the carrier is DCD; false: modem lines unavailable
};

LineFacts DriverLineFacts(const LineSetting& setting);
