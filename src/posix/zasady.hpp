#ifndef ZASADY_HPP
#define ZASADY_HPP

#include <termios.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): timespec is POSIX, not C++

#include <chrono>

// The pause's rules as plain functions over values, with no terminal and no clock,
// so that each can be tried with any settings and any times.

// The settings with no line editing, echo, signal keys, flow control or input that
// a carriage return, a line feed or a break would not give as a byte.
termios surowe(termios ustawienia);
// `zastane` with what another program changed on top: the flags and keys in which
// `teraz` differs from lampka's own settings, `nasze`.
termios scal(const termios& zastane, const termios& nasze, const termios& teraz);
// Whether every setting that surowe() sets still has the value it gives.
bool wciazSurowe(const termios& teraz);
// Whether two settings agree in every flag and key. Lampka never sets a speed.
bool takieSame(const termios& a, const termios& b);

using Zegar = std::chrono::steady_clock;
// The time from `teraz` until `chwila`, as ppoll and pselect take it: none once it
// has passed.
timespec doChwili(Zegar::time_point teraz, Zegar::time_point chwila);

#endif
