// The process's own surroundings: its arguments and standard streams, whether a
// stream is a terminal, and turning an interrupt into a raised cancel flag.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace quarn::platform {

// The program's arguments as UTF-8, the program's own name first. On Windows they are
// taken from the UTF-16 command line, not from `argv` in the local code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes standard input and output carry bytes exactly (binary mode on Windows), and
// standard output and error UTF-8 exactly as written: on Windows a
// console shows them as UTF-8 and no line end is rewritten. A standard stream the caller
// closed (`>&-`) is held by a descriptor that refuses every transfer, so no file the
// program opens later can take its number and receive its output, and writing to it
// still fails. Call first in main.
void prepare_standard_streams();

// For a windowed program (no console of its own on Windows): standard error reaches the
// console of the program that started it, when the caller did not redirect it and has
// one; and a failed assertion or a crash writes to standard error instead of opening a
// modal box nobody may be there to close. Nothing to do on Linux. Call first in main.
void prepare_windowed_process();

// Whether standard error is a terminal that takes the progress line's control
// sequences (on Windows a console, switched to them when it can be).
bool stderr_is_terminal();
// Whether standard output is a terminal (or a console on Windows).
bool stdout_is_terminal();
// Whether standard input is a terminal (or a console on Windows): someone can answer.
bool stdin_is_terminal();

// The width of the terminal standard error is, in columns, or 0 when it is not a
// terminal or does not say. Re-read after the terminal was resized (SIGWINCH; on
// Windows the console buffer is asked each time).
int stderr_columns();

// From now on an interrupt (SIGINT and SIGTERM; Ctrl+C, Ctrl+Break and the console
// closing on Windows) only raises `flag`; it never ends the process, so a job always
// reaches its next safe point. The flag must outlive the process.
void cancel_on_interrupt(std::atomic<bool>& flag);

// Which request raised the flag first: a user's interrupt (SIGINT, Ctrl+C) or a
// request to end (SIGTERM, the console closing, log-off, shut-down).
enum class StopRequest { None, Interrupt, Terminate };
StopRequest stop_request();

}  // namespace quarn::platform
