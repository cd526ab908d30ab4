// Removing an incomplete output when the link ends abnormally: the record
// of the output's name and the signal handlers that use it.
#include "vy/vysignal.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "qel/qel.h"
#include "vy/vy.h"

namespace {

// The incomplete output's name, or null.
std::atomic<const char *> incomplete_output{nullptr};

constexpr int removal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Exit status of a link whose mapped input was cut short.
constexpr int truncated_input_status = 1;

void write_text(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t put = write(STDERR_FILENO, text, left);
    if (put <= 0)
      return;
    text += put;
    left -= static_cast<size_t>(put);
  }
}

void on_removal_signal(int sig) {
  vy_die_of_signal(sig);
}

// A fault inside a mapped input means the file was cut short under the
// link; any other fault is a crash, which still takes the output with it.
void on_bus_error(int sig, siginfo_t *info, void *) {
  const char *name = qel_mapped_input_name(info->si_addr);
  if (name == nullptr)
    vy_die_of_signal(sig);
  write_text(name);
  write_text(": File truncated\n");
  vy_remove_incomplete_output();
  _exit(truncated_input_status);
}

}  // namespace

void vy_output_incomplete(const char *name) {
  incomplete_output.store(name);
}

void vy_output_complete() {
  incomplete_output.store(nullptr);
}

void vy_remove_incomplete_output() {
  const char *name = incomplete_output.exchange(nullptr);
  struct stat st;
  if (name != nullptr && lstat(name, &st) == 0 && S_ISREG(st.st_mode))
    unlink(name);
}

void vy_die_of_signal(int sig) {
  vy_remove_incomplete_output();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  raise(sig);
  // The signal is blocked while its handler runs: letting it through ends
  // the process here.
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + sig);
}

void vy_install_signal_handlers() {
  for (int sig : removal_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_removal_signal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  struct sigaction bus;
  memset(&bus, 0, sizeof bus);
  bus.sa_sigaction = on_bus_error;
  bus.sa_flags = SA_SIGINFO;
  sigemptyset(&bus.sa_mask);
  sigaction(SIGBUS, &bus, nullptr);
}
