#pragma once
// Lines that the driver connects to: a host that listens and waits for the
// door to connect back. Only the sysop's setting chooses the address.

// "HOST:PORT" (a name or an address; IPv6 addresses in brackets) or a socket
// path. The connected socket, or -1 when the connection cannot be made.
int ConnectTcp(const char* hostAndPort);
int ConnectUnix(const char* path);
