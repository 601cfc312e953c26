#pragma once
// What the Linux layer and its tools share of the operator log: what the
// serial driver's stand-in tells it about a line that it cannot open, how
// the log file is opened, and where the system logger listens.

#include <fcntl.h>

#include <cstdint>

// The log file is appended to and never waited for; a final symbolic link
// is refused (ELOOP).
constexpr int LogFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
constexpr const char* LogSystemLoggerPath = "/dev/log";

// The detail of the failure (error is an errno value, or 0 for none).
void LogLineError(const char* what, int error);
// The port's line failed: the log gives the reason with the console's line.
void LogLineFailed(std::uint8_t port);
// Where "syslog" sends: LogSystemLoggerPath unless a test names another
// socket. Called before the first line.
void LogUseSystemLogger(const char* path);
