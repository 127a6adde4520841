#pragma once

// The commands that follow the transcripts as they are written.
namespace tovik::cli {

// --status-line: one line about today for Claude Code's status line, from
// the JSON on standard input. Always status 0, nothing on standard error.
int runStatusLine();

// --today --watch: today's receipt, printed again (in place on a terminal,
// appended otherwise) whenever it changes, until interrupted.
int watchToday(bool markdown, bool json);

}  // namespace tovik::cli
