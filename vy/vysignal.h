// Removing an incomplete output when the link ends abnormally.
//
// The link records the output's name once the file exists and clears it
// once the file is complete. A link killed by a signal (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE) removes the incomplete output and then dies of the same
// signal; a fault while reading a mapped input that shrank during the link
// (SIGBUS) reports "NAME: File truncated", removes the output and exits
// with status 1.
//
// Everything a signal handler calls here is async-signal-safe and works
// from any thread: the record is set before the handlers can see it and
// read with atomic loads, and nothing allocates, locks or uses stdio.
#pragma once

// The output `name` exists now and is incomplete. The name must live until
// the output is complete (the driver's names live for the whole run).
void vy_output_incomplete(const char *name);
// The output is complete: it stays, whatever ends the run.
void vy_output_complete();

// Removes the incomplete output, if there is one and it is an ordinary file;
// afterwards nothing is recorded. Async-signal-safe: a crash handler of its
// own (a plug-in's, say) can call it before ending the process.
void vy_remove_incomplete_output();

// Removes the incomplete output and ends the process by `sig` with its
// default action, as if no handler had caught it. Async-signal-safe.
[[noreturn]] void vy_die_of_signal(int sig);

// Installs the handlers: SIGINT, SIGTERM, SIGHUP and SIGPIPE (unless the
// run was started with the signal ignored) remove the incomplete output and
// re-raise; SIGBUS inside a mapped input reports it truncated.
void vy_install_signal_handlers();
