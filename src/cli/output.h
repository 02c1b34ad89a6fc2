// Standard output of kestrova-cli, checked: every command's printf and std::cout go through one
// writer that remembers the first failed write, so that a full disk or a closed descriptor
// ends the command with "could not write the output: No space left on device (os error 28)"
// and exit status 1 instead of a silent success.
#pragma once

namespace kestrova::cli::output {

// Routes stdout and std::cout through the checked writer (line-buffered on a terminal, fully
// buffered elsewhere). Call once, first thing in main.
void install();

// The error number of the first write that failed, 0 while every write went through.
int error();

// After a command: flushes what is buffered; when any write failed, says so once on standard
// error and returns 1, else status.
int finish(int status);

// For a command that told of the failure in its own words: finish stays quiet about it (and
// still returns 1).
void mark_reported();

}  // namespace kestrova::cli::output
