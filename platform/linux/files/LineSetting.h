#pragma once
// The setting that names each port's line: FOSSIL_COM1 ... FOSSIL_COM4 hold
// a device path (a serial tty, a pseudo-terminal's slave, /dev/tty), "stdio",
// "socket:N", "telnet:N", "tcp:HOST:PORT", "unix:PATH" or "none"; unset means
// /dev/ttyS0 ... /dev/ttyS3. It is read in this one place, both to open the
// line and to tell which of the standard descriptors the line is.

#include <cstdint>
#include <string>

enum class LineSettingKind : std::uint8_t { Device, Stdio, Socket, Telnet, Tcp, Unix, None };

struct LineSetting {
    LineSettingKind Kind = LineSettingKind::Device;
    std::string Target;  // the device path, "HOST:PORT" or the socket path
    int Fd = -1;         // the descriptor of socket:N and telnet:N; -1 when N is no number
};

// The variable that holds the setting of a port (0 to 3): FOSSIL_COM1 ...
const char* LineSettingVariable(std::uint8_t port);
// The setting of a port (0 to 3), from the environment.
LineSetting LineSettingOf(std::uint8_t port);
// The setting that a value names; nullptr is the port's serial device.
LineSetting ParseLineSetting(const char* value, std::uint8_t port);

// True when the line that the setting names is the file or device behind
// descriptor fd: so it is for "stdio" and standard input or output, for a
// socket number that fd shares its socket with, for /dev/tty when fd is the
// controlling terminal, and for a path that names fd's device.
bool LineUsesDescriptor(const LineSetting& setting, int fd);

// True when both descriptors refer to the same file, terminal or device:
// two pseudo-terminal masters are the same only when they are of one pair.
bool SameFile(int a, int b);
// True when fd is a pseudo-terminal's master; number is then its pair's.
// Opening a master again, by any name, makes a new pair.
bool PtyMasterNumber(int fd, unsigned& number);
